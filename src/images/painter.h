// Painting of element pictures into map renderings.
#pragma once

#include <cstdint>

#include "images/platformpicture.h"
#include "render/canvas.h"
#include "render/objpaint.h"

namespace kv::images {

// The picture layer's side of object painting: the size of an object's
// picture and its drawing into a target rectangle.
class TPicturePainter final : public render::TObjectPictures {
 public:
  // True for every object that holds a picture, with its pixel size (0 x 0
  // for a picture that did not decode, which then draws nothing).
  bool PictureSize(const TMapObj& Obj, int32_t& W, int32_t& H) const override;
  // A cairo picture is drawn through the canvas into the inclusive rectangle
  // Target; a platform picture is stretched into Target (its right and bottom
  // edges excluded) with its transparent parts left out.
  void DrawPicture(const TMapObj& Obj, render::TCairoCanvas& Dest, const TRect& Target) const override;
};

// Stretches the picture into Rect (right and bottom edges excluded), smoothly
// filtered, keeping what lies under its transparent pixels.
void StretchDrawPicture(render::TCairoCanvas& Dest, const TRect& Rect, const TPlatformPicture& Picture);

}  // namespace kv::images
