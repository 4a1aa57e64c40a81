// Painting of map objects: shape, frame, fill, picture and title, at a view
// (or at the map's current view: call TMapObj::UpdateDisplayInfo first).
#pragma once

#include <cstdint>
#include <memory>

#include "model/elements.h"
#include "model/view.h"
#include "render/canvas.h"
#include "render/textdesc.h"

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

// Paints the object placed by Display (its box in pixels at View, see
// TMapObj::DisplayAt); a part (the shape or picture, the title) that fails
// to paint is left out and told to Dest.Failed, and painting goes on
// (running out of memory does not). Title, when given, is the object's
// title placed at Display and View (PlaceTitle), laid out once for many
// paintings.
void Paint(const TMapObj& Obj, const TAreaInfo& Display, const TView& View, TCairoCanvas& Dest,
           const TObjectPictures* Pictures = nullptr, const TPlacedText* Title = nullptr);
// The same with the object's own display values at its map's view.
void Paint(TMapObj& Obj, TCairoCanvas& Dest, bool DrawSel, const TObjectPictures* Pictures = nullptr);
// The object's title placed at Display and View for painting; null when it
// draws no title.
std::unique_ptr<TPlacedText> PlaceTitle(const TMapObj& Obj, const TAreaInfo& Display, const TView& View);
// The rows of pixels (From included, To excluded) that painting the object
// at Display may touch, with room to spare; none (From >= To) for nothing.
// Title is its title placed there (PlaceTitle), when it has one.
void PaintedRows(const TMapObj& Obj, const TAreaInfo& Display, const TView& View, const TPlacedText* Title,
                 int64_t& From, int64_t& To);
void PaintedRows(const TMapObj& Obj, const TAreaInfo& Display, const TView& View, int64_t& From, int64_t& To);
// The picture, or else the shape, alone, fitted and centred in Dest.
void PaintToBitmap(const TMapObj& Obj, TBitmap& Dest, const TObjectPictures* Pictures = nullptr);

// The rectangle of the picture or shape in pixels, for the object at Display
// or at its own display values.
TRect PictureCell(const TMapObj& Obj, const TAreaInfo& Display);
TRect PictureCell(const TMapObj& Obj);
// The outline pen of shapes and picture frames at a view, or at the map's view.
void SetOutlinePen(const TMapObj& Obj, const TView& View, TCairoCanvas& Dest);
void SetOutlinePen(const TMapObj& Obj, TCairoCanvas& Dest);
// Where the object's title is drawn for the object at Display (its left and
// top edges, and its laid-out size); false when it draws no title.
bool TitleBox(const TMapObj& Obj, const TAreaInfo& Display, TRect& Box);

}  // namespace kv::render
