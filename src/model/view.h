// A view of a map: the zoom (pixels per map unit) and the map point shown at
// the top-left pixel, with the conversions between map units and pixels.
//
// Painting takes a view as a value; the map keeps its own view (TMap's
// ZoomFactor, OffsetX, OffsetY) for the editor and converts through this
// type, so both round alike: a map length times the zoom is rounded (halves
// to even), a pixel length over the zoom too, and the offsets are added and
// subtracted as wrapping 32-bit values.
#pragma once

#include <cstdint>

#include "base/kvmath.h"
#include "model/types.h"

namespace kv {

struct TView {
  long double ZoomFactor = 0.01L;
  int32_t OffsetX = 0, OffsetY = 0;

  // A length in map units as pixels.
  int32_t Scale(int32_t Value) const { return num::Round32(Value * ZoomFactor); }
  int32_t GetScreenX(int32_t MapX) const { return num::Round32(num::Sub(MapX, OffsetX) * ZoomFactor); }
  int32_t GetScreenY(int32_t MapY) const { return num::Round32(num::Sub(MapY, OffsetY) * ZoomFactor); }
  int32_t GetMapX(int32_t ScreenX) const { return num::Add(num::Round32(ScreenX / ZoomFactor), OffsetX); }
  int32_t GetMapY(int32_t ScreenY) const { return num::Add(num::Round32(ScreenY / ZoomFactor), OffsetY); }
  TPoint GetScreenPoint(TPoint P) const { return {GetScreenX(P.X), GetScreenY(P.Y)}; }
  TPoint GetMapPoint(TPoint P) const { return {GetMapX(P.X), GetMapY(P.Y)}; }

  // The view at Zoom that puts the map point (CenterX, CenterY) in the middle
  // of a target of Width x Height pixels.
  static TView Centred(long double Zoom, int32_t CenterX, int32_t CenterY, int64_t Width, int64_t Height) {
    return {Zoom, num::Sub(CenterX, num::Round32((Width + 2) / Zoom / 2)),
            num::Sub(CenterY, num::Round32((Height + 2) / Zoom / 2))};
  }

  bool operator==(const TView&) const = default;
};

}  // namespace kv
