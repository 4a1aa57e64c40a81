// The title layout that the model asks for when it sizes an element box.
//
// The model knows the geometry around a title (margins, layouts, growth
// steps); breaking the title into lines and measuring it is the rich-text
// layout's job, which is plugged in here. Each titled element keeps its laid
// out title for painting. Without an engine, a titled element keeps the box it
// has.
#pragma once

#include <cstdint>
#include <memory>

#include "model/types.h"

namespace kv {

struct TTextSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// A title read into words and measured, ready to be broken into lines.
class TTitleLayout {
 public:
  virtual ~TTitleLayout() = default;
  // Breaks the title into lines no wider than Width map units (a wider word
  // gets a line of its own) and returns the size of the text in map units;
  // a size the format's 32-bit numbers cannot hold is the largest they do.
  virtual TTextSize Format(int32_t Width) = 0;
  virtual std::unique_ptr<TTitleLayout> Clone() const = 0;
};

class TTitleLayoutEngine {
 public:
  virtual ~TTitleLayoutEngine() = default;
  // Reads an RVF title; a stream the editor cannot read gives whatever it
  // held afterwards (possibly nothing: a text of size 0 x 0).
  virtual std::unique_ptr<TTitleLayout> LoadTitle(const TBytes& titleText) = 0;
};

}  // namespace kv
