// The two renderings of a map: a preview whose longer side is a given number
// of pixels, and the whole map at twice the 1:1 scale with a narrow margin.
#pragma once

#include <cstdint>
#include <string>

#include "model/map.h"
#include "render/canvas.h"
#include "render/objpaint.h"

namespace kv::render {

// The largest rendering made: a side and a pixel count (400 MB of pixels).
constexpr int32_t MaxExportSide = 16384;
constexpr int64_t MaxExportPixels = 100'000'000;

// The map's extent in map units at the current view: objects, arrow ends,
// curve middles and arrow titles; (0, 0, 0, 0) without objects.
void GetMaxExtent(TMap& Map, TArea& MaxExtent);

// One painting pass of the whole map into Dest, the map's centre in the
// middle of DestRect (the export's view: links markers hidden).
void PaintDirectCore(TMap& Map, TBitmap& Dest, const TRect& DestRect, const TObjectPictures* Pictures);

// Renders the whole map into Out: with Scale > 0 at Scale / 100 pixels per
// map unit plus 20 pixels; otherwise fitted so that its longer side is Size
// pixels. Stamp, when given, goes into the bottom-right corner (scale mode).
// A map without objects leaves Out as it is. False with the reason when the
// rendering cannot be made; the view state is restored either way.
bool ExportToBitmap(TMap& Map, long double Scale, int32_t Size, const TCairoImage* Stamp, TBitmap& Out,
                    const TObjectPictures* Pictures, std::string* Error);

// The renderings as JPEG files; empty (and true) for a map without objects.
bool GetPreview(TMap& Map, int32_t Size, const TObjectPictures* Pictures, TBytes& Jpeg, std::string* Error);
bool GetImage(TMap& Map, const TObjectPictures* Pictures, TBytes& Jpeg, std::string* Error);

// View helpers of the editor.
void RecalcOffsets(TMap& Map, const TRect& DestRect);
TRect GetClipExtent(const TMap& Map, const TRect& DestRect);
TRect GetClipExtentAtZoomOne(const TMap& Map, const TRect& DestRect);
bool SetBestZoom(TMap& Map, const TRect& ClipRect, bool Max1to1);

}  // namespace kv::render
