// One painting pass over a map's elements at a view: display values first,
// then arrows drawn under the objects, the objects (the first of the list
// ends on top), and the arrows drawn over them. Painting writes nothing into
// the map or its elements.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "model/map.h"
#include "model/view.h"
#include "render/arrowpaint.h"
#include "render/canvas.h"
#include "render/objpaint.h"

namespace kv::render {

// The view that puts the map's centre (CenterX, CenterY) in the middle of a
// target of the given pixel size, at the map's zoom.
TView CenteredView(const TMap& Map, int32_t Width, int32_t Height);

// A map's elements placed at a view, each with the rows of pixels its
// painting may touch: one placing serves the many bands of a large image.
// Holds pointers into the map until cleared or placed again.
class TMapScene {
 public:
  // Places the map's elements at View; with Rows, also lays them out for
  // painting (arrows' lines, curves and tips, titles placed word by word)
  // and finds the rows each may touch, so that each band paints only what
  // reaches into it and lays out nothing again. Without Rows, painting lays
  // each element out as it paints it.
  void Place(const TMap& Map, const TView& View, bool Rows);
  // Paints the elements in painting order; with the rows found, only those
  // that may touch rows From to To (excluded).
  void Paint(TCairoCanvas& Dest, const TObjectPictures* Pictures, int64_t From = std::numeric_limits<int64_t>::min(),
             int64_t To = std::numeric_limits<int64_t>::max()) const;
  // Forgets the elements and frees what was laid out for them (titles of
  // any length), keeping the room the elements took.
  void Clear();
  const TView& View() const { return FView; }

 private:
  struct TObjectAt {
    const TMapObj* Obj;
    TAreaInfo Display;
    int64_t Top, Bottom;
    std::unique_ptr<TPlacedText> Title;  // with the rows, when it has one
  };
  struct TArrowAt {
    const TArrow* Arrow;
    TArrowDisplay Display;
    int64_t Top, Bottom;
    TArrowLayout Layout;  // with the rows
    std::unique_ptr<TPlacedText> Title;
  };
  TView FView;
  bool FLaidOut = false;
  std::vector<TObjectAt> FObjects;
  std::vector<TArrowAt> FArrows;
};

void PaintElements(const TMap& Map, const TView& View, TCairoCanvas& Dest, const TObjectPictures* Pictures = nullptr);

}  // namespace kv::render
