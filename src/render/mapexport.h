// The two renderings of a map: a preview whose longer side is a given number
// of pixels, and the whole map at twice the 1:1 scale with a narrow margin.
//
// Rendering reads the map and writes nothing into it: the view is a value
// made for the rendering (see TView). The preview is drawn on one bitmap;
// the full image is drawn in horizontal bands into one band-sized buffer,
// each band handed on (to the JPEG encoder) before the next is drawn, so its
// memory does not grow with its size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/map.h"
#include "model/view.h"
#include "render/canvas.h"
#include "render/jpeg.h"
#include "render/mappaint.h"
#include "render/objpaint.h"

namespace kv::render {

// The largest rendering drawn on one bitmap (the preview, ExportToBitmap): a
// side and a pixel count (400 MB of pixels).
constexpr int32_t MaxExportSide = 16384;
constexpr int64_t MaxExportPixels = 100'000'000;
// The largest full image: the JPEG format's side, and a pixel count that
// bounds the time it takes (about 2 s of CPU time for an image nearly all
// white); a larger map is drawn at the largest scale that fits.
constexpr int32_t MaxImageSide = MaxJpegSide;
constexpr int64_t MaxImagePixels = 1'000'000'000;

// The map's extent in map units at a view (by default the map's own):
// objects, arrow ends, curve middles and arrow titles; (0, 0, 0, 0) without
// objects.
void GetMaxExtent(const TMap& Map, const TView& View, TArea& MaxExtent);
void GetMaxExtent(const TMap& Map, TArea& MaxExtent);

// Where a rendering puts the map: the picture's size, the stamp's box in the
// bottom-right corner (0 x 0 without one) and the view.
struct TRenderFrame {
  int64_t Width = 0, Height = 0;
  int64_t StampWidth = 0, StampHeight = 0;
  long double Scale = 0;  // pixels per 100 map units; 0 for a fitted preview
  TView View;
};

// One painting pass of the whole map into Dest (as large as the frame) at
// the frame's view, the stamp (when given) in its box (links markers hidden).
// What could not be painted goes to `Failures` (when given).
void PaintDirectCore(const TMap& Map, const TRenderFrame& Frame, TBitmap& Dest, const TObjectPictures* Pictures,
                     const TCairoImage* Stamp = nullptr, std::vector<std::string>* Failures = nullptr);

// The frame of a rendering of the map's extent E (found at the map's view):
// with Scale > 0 at Scale / 100 pixels per map unit plus 20 pixels, the
// stamp (when given) below taking 5 % more height; otherwise fitted so that
// its longer side is Size pixels. False when there is nothing to draw (a
// preview of a map of no width or height).
bool FrameRendering(const TArea& E, long double Scale, int32_t Size, const TCairoImage* Stamp, TRenderFrame& Frame);

// The largest scale up to Scale at which a rendering of the extent E fits
// within MaxSide pixels a side and MaxPixels in all.
long double FitScale(const TArea& E, long double Scale, const TCairoImage* Stamp, int32_t MaxSide, int64_t MaxPixels);

// Renders the whole map into Out on one bitmap (see FrameRendering). Stamp,
// when given, goes into the bottom-right corner (scale mode). A map without
// objects leaves Out as it is. A failure says why the rendering cannot be
// made (over MaxExportSide or MaxExportPixels).
TResult<> ExportToBitmap(const TMap& Map, long double Scale, int32_t Size, const TCairoImage* Stamp, TBitmap& Out,
                         const TObjectPictures* Pictures, std::vector<std::string>* Failures = nullptr);

// A drawing of the whole map: its JPEG (empty for a map without objects, or
// when it went elsewhere as it was drawn) and, when it was drawn at a smaller
// scale than asked, a note saying so.
struct TMapImage {
  TBytes Jpeg;
  std::string Note;
};

// What a worker keeps from one rendering to the next: the band buffer, the
// placed elements and the JPEG encoder. One per thread.
//
// A band is drawn through a cairo surface that starts at the picture's top
// (its rows above the band lie in memory no one may touch), clipped to the
// band and a few spare rows above it: cairo computes in the whole picture's
// pixels and draws exactly what it would draw on one bitmap. Cairo surfaces have at most 32767 pixels a
// side, so a larger picture is drawn in blocks of BlockSide x BlockSide
// pixels, each as if it were a picture of its own placed there.
class TRenderContext {
 public:
  TRenderContext();
  ~TRenderContext();
  TRenderContext(const TRenderContext&) = delete;
  TRenderContext& operator=(const TRenderContext&) = delete;

  // The full image's limits (tests make them small).
  int32_t MaxSide = MaxImageSide;
  int64_t MaxPixels = MaxImagePixels;
  // Rows of a band: 0 chooses them from the width (about BandBytes a band,
  // MaxBandRows at most).
  int32_t BandRows = 0;
  static constexpr int64_t BandBytes = 16 << 20;
  static constexpr int32_t MaxBandRows = 256;
  // The side of the blocks: a picture up to this size is drawn as on one
  // bitmap (every picture ExportToBitmap draws).
  int32_t BlockSide = MaxExportSide;
  // Draw through surfaces reaching up to the top of the block, over address
  // space no one may touch (as much as the whole picture's pixels up to a
  // block's height; none is used). Without it, or when the process may not
  // have that much address space, each band is drawn as a picture of its
  // own placed there: its edges may differ from one bitmap's by a level
  // where shapes meet at slanted angles.
  bool Guard = true;
  // Curves stroked only where each band can show them (TCairoCanvas::
  // CutCurves); false strokes each whole in every band, to compare.
  bool CutCurves = true;
  // The tiles of pictures made once and kept while the bands reach them
  // (TCairoCanvas::Tiles); false makes them whole again in every band, to
  // compare.
  bool KeepTiles = true;
  // Where they are kept while an image is drawn (empty between images).
  TTileStore Tiles;

  // What the last rendering could not paint, one text each naming the
  // element ("oggetto 3: immagine non disegnata: ..."); the rest was painted.
  std::vector<std::string> Failures;

  // Draws the whole map in bands into Sink as ExportToBitmap would draw it
  // on one bitmap, at a smaller scale when it would go over MaxSide or
  // MaxPixels (the note then says so). The drawing's JPEG stays empty: its
  // rows went to Sink. A map without objects draws nothing. A failure says
  // why it cannot be drawn.
  TResult<TMapImage> DrawBands(const TMap& Map, long double Scale, const TCairoImage* Stamp,
                               const TObjectPictures* Pictures, TRowSink& Sink);
  // map.jpg: the whole map at twice the 1:1 scale, banded, in memory or
  // written to File as it is encoded (File then holds as much as was
  // written; see ferror when it fails; the drawing's JPEG stays empty);
  // nothing for a map without objects.
  TResult<TMapImage> Image(const TMap& Map, const TObjectPictures* Pictures);
  TResult<TMapImage> Image(const TMap& Map, const TObjectPictures* Pictures, std::FILE* File);
  // preview.jpg: the map fitted into Size pixels, on one bitmap.
  TResult<TBytes> Preview(const TMap& Map, int32_t Size, const TObjectPictures* Pictures);

  // The rows of the bands of a picture of that width.
  int32_t RowsOfBand(int32_t Width) const;

 private:
  // The band's memory, kept between renderings and grown as needed.
  struct TBandMemory;
  std::unique_ptr<TBandMemory> FBand;
  TMapScene FScene;
  TJpegWriter FJpeg;
  TResult<TMapImage> EncodeImage(const TMap& Map, const TObjectPictures* Pictures, std::FILE* File);
};

// The renderings as JPEG files with a context of their own; empty for a map
// without objects.
TResult<TBytes> GetPreview(const TMap& Map, int32_t Size, const TObjectPictures* Pictures);
TResult<TMapImage> GetImage(const TMap& Map, const TObjectPictures* Pictures);

// View helpers of the editor.
void RecalcOffsets(TMap& Map, const TRect& DestRect);
TRect GetClipExtent(const TMap& Map, const TRect& DestRect);
TRect GetClipExtentAtZoomOne(const TMap& Map, const TRect& DestRect);
bool SetBestZoom(TMap& Map, const TRect& ClipRect, bool Max1to1);

}  // namespace kv::render
