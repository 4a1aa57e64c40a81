// One painting pass over a map's elements at its current view: display values
// first, then arrows drawn under the objects, the objects (the first of the
// list ends on top), and the arrows drawn over them.
#pragma once

#include "model/map.h"
#include "render/canvas.h"
#include "render/objpaint.h"

namespace kv::render {

// The view offsets that put (CenterX, CenterY) in the middle of a target of
// the given pixel size.
void CenterView(TMap& Map, int32_t Width, int32_t Height);
void PaintElements(TMap& Map, TCairoCanvas& Dest, const TObjectPictures* Pictures = nullptr);

}  // namespace kv::render
