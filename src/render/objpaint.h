// Painting of map objects: shape, frame, fill, picture and title, at the
// map's current view (call TMapObj::UpdateDisplayInfo first).
#pragma once

#include <cstdint>

#include "model/elements.h"
#include "render/canvas.h"

namespace kv::render {

// The pictures of map objects, supplied by the picture layer. An object
// without a picture paints its shape.
class TObjectPictures {
 public:
  virtual ~TObjectPictures() = default;
  // The pixel size of the object's picture; false when it has none.
  virtual bool PictureSize(const TMapObj& Obj, int32_t& W, int32_t& H) const = 0;
  // Draws the picture scaled into Target (a rectangle of its own aspect).
  virtual void DrawPicture(const TMapObj& Obj, TCairoCanvas& Dest, const TRect& Target) const = 0;
};

// Paints the object; an error while painting it is dropped so that the next
// object is painted (running out of memory is not).
void Paint(TMapObj& Obj, TCairoCanvas& Dest, bool DrawSel, const TObjectPictures* Pictures = nullptr);
// The picture, or else the shape, alone, fitted and centred in Dest.
void PaintToBitmap(const TMapObj& Obj, TBitmap& Dest, const TObjectPictures* Pictures = nullptr);

// The rectangle of the picture or shape in pixels.
TRect PictureCell(const TMapObj& Obj);
// The outline pen of shapes and picture frames.
void SetOutlinePen(const TMapObj& Obj, TCairoCanvas& Dest);

}  // namespace kv::render
