// The title layout that the model asks for when it sizes an element box.
//
// The model knows the geometry around a title (margins, layouts, growth
// steps); measuring the title itself is the rich-text layout's job, which is
// plugged in here. Without an engine, a titled element keeps the box it has.
#pragma once

#include <cstdint>

#include "model/types.h"

namespace kv {

struct TTextSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

class TTitleLayoutEngine {
 public:
  virtual ~TTitleLayoutEngine() = default;
  // Lays the RVF title out with the given wrap width in map units and
  // returns the size of the laid-out text in map units. Returns false when the
  // title cannot be laid out.
  virtual bool FormatTitle(const TBytes& titleText, int32_t wrapWidth, TTextSize& size) = 0;
};

}  // namespace kv
