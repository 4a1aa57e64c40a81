/*
 * Turns a map into pictures: it measures the extent in map units, derives a frame from it (picture
 * size, stamp box, view) and paints through that frame. ExportToBitmap paints on one bitmap, while
 * DrawBands paints strip by strip into a reused buffer and hands each strip to a row sink, which
 * is the JPEG writer when an image file is wanted. Both check the size first, but the former
 * refuses a picture that is too large where the latter looks for a smaller scale. Standard
 * exceptions raised while drawing become failed results, except running out of memory, which is
 * passed on. The last functions work out offsets, visible areas and zoom for the editor from a
 * window rectangle.
 */
#include "render/mapexport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "base/kvmath.h"
#include "render/arrowpaint.h"

namespace kv::render {

using num::Mid;
using num::Round32;

namespace {

// Expects x1 <= x2 and y1 <= y2, since each corner is compared only with its own side; a single
// point is passed as both corners.
void Widen(TArea& a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  a.x1 = std::min(a.x1, x1);
  a.y1 = std::min(a.y1, y1);
  a.x2 = std::max(a.x2, x2);
  a.y2 = std::max(a.y2, y2);
}

// The arrow's ends are known as display points of this view, so they are converted back to map
// units before they widen e. This is why the extent depends on the view.
void WidenByArrow(const TArrow& a, const TView& View, TArea& e) {
  const TArrowDisplay d = ArrowDisplayAt(a, View);
  int32_t mx[2], my[2];
  for (int i = 0; i < 2; ++i) {
    mx[i] = View.GetMapX(d.Points[i].X);
    my[i] = View.GetMapY(d.Points[i].Y);
    Widen(e, mx[i], my[i], mx[i], my[i]);
  }
  int32_t cx = Mid(mx[0], mx[1]), cy = Mid(my[0], my[1]);
  // A curve bulges beyond the line between its ends, so its middle widens the extent too. It also
  // replaces the straight middle as the centre of the title's box below.
  if (a.Params.Curve) {
    const TPoint m = CurveMiddle(a, d, View);
    cx = View.GetMapX(m.X);
    cy = View.GetMapY(m.Y);
    Widen(e, cx, cy, cx, cy);
  }
  if (a.HasTitle) {
    const int32_t hw = num::Div(a.TWidth, 2), hh = num::Div(a.THeight, 2);
    Widen(e, num::Sub(cx, hw), num::Sub(cy, hh), num::Add(cx, hw), num::Add(cy, hh));
  }
}

std::string TooLarge(int64_t w, int64_t h, int64_t side, int64_t pixels) {
  return "la mappa disegnata sarebbe di " + std::to_string(w) + " x " + std::to_string(h) +
         " pixel, oltre il limite di " + std::to_string(side) + " pixel per lato e " +
         std::to_string(pixels / 1000000) + " milioni di pixel";
}

// The frame at Scale / 100 pixels per map unit.
void ScaleFrame(const TArea& e, long double Scale, const TCairoImage* Stamp, TRenderFrame& f) {
  // Subtracted in 64 bits, because the two ends of an extent can lie further apart than an int32_t
  // can hold.
  const int64_t W = int64_t{e.x2} - e.x1, H = int64_t{e.y2} - e.y1;
  const int64_t pw = num::Round(Scale * W), ph = num::Round(Scale * H);
  f = {};
  f.Scale = Scale;
  // An extent of 10000 x 5500 at Scale 2 gives pw = 20000 and ph = 11000, so the picture is 220 x
  // 130 with its margin of 10 pixels a side.
  f.Width = num::Round(pw / 100.0L) + 20;
  f.Height = num::Round(ph / 100.0L) + 20;
  if (Stamp && Stamp->Height() > 0) {
    // The stamp's height is taken from the picture before it grows, and its width keeps the
    // stamp's proportions. With 130 rows and a 128 x 64 stamp, the box is 12 x 6 and the picture
    // becomes 136 rows high.
    f.StampHeight = num::Trunc(f.Height * 0.05L);
    f.StampWidth = num::Trunc(static_cast<long double>(f.StampHeight) / Stamp->Height() * Stamp->Width());
    f.Height += f.StampHeight;
  }
  // Centred in the height without the stamp's strip, so the map keeps its place above the stamp.
  f.View = TView::Centred(Scale / 100, Mid(e.x1, e.x2), Mid(e.y1, e.y2), f.Width, f.Height - f.StampHeight);
}

bool Within(const TRenderFrame& f, int64_t side, int64_t pixels) {
  // The sides are tested before the product: once both are within a 32-bit limit, Width * Height
  // cannot overflow 64 bits.
  return f.Width >= 0 && f.Height >= 0 && f.Width <= side && f.Height <= side && f.Width * f.Height <= pixels;
}

// A percentage with one decimal, in the Italian way (37,5).
std::string Percent(long double v) {
  // Cut, not rounded: 37.56 gives 375 tenths and the text 37,5.
  const int64_t tenths = num::Trunc(v * 10);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

// The stamp drawn in its corner of the canvas.
void DrawStamp(TCairoCanvas& Canvas, const TRenderFrame& f, const TCairoImage* Stamp) {
  // A fitted preview leaves StampHeight at 0, so it gets no stamp even when one is passed.
  if (!Stamp || f.StampHeight <= 0) return;
  Canvas.StretchDrawImage({static_cast<int32_t>(f.Width - f.StampWidth), static_cast<int32_t>(f.Height - f.StampHeight),
                           static_cast<int32_t>(f.Width), static_cast<int32_t>(f.Height)},
                          Stamp);
}

}  // namespace

void GetMaxExtent(const TMap& Map, const TView& View, TArea& MaxExtent) {
  MaxExtent = {};
  const TSituation& sit = *Map.Situation;
  if (sit.Objects.empty()) return;
  // Starts inside out, so that the first object replaces all four sides. The return above ensures
  // there is at least one.
  TArea e{2147483647, 2147483647, -2147483647, -2147483647};
  for (const auto& o : sit.Objects) {
    const TArea& a = o->AreaInfo.Area;
    Widen(e, a.x1, a.y1, a.x2, a.y2);
  }
  if (Map.ViewMode == vmReadOrder) e.x1 = num::Sub(e.x1, 6700);
  for (const auto& a : sit.Arrows) WidenByArrow(*a, View, e);
  MaxExtent = e;
}

void GetMaxExtent(const TMap& Map, TArea& MaxExtent) { GetMaxExtent(Map, Map.View(), MaxExtent); }

void PaintDirectCore(const TMap& Map, const TRenderFrame& Frame, TBitmap& Dest, const TObjectPictures* Pictures,
                     const TCairoImage* Stamp, std::vector<std::string>* Failures) {
  // Drawn straight into the bitmap, which the canvas first paints white.
  TCairoCanvas canvas(Dest, &Dest);
  canvas.Failures = Failures;
  PaintElements(Map, Frame.View, canvas, Pictures);
  // Drawn after the elements so that it lies over them.
  DrawStamp(canvas, Frame, Stamp);
}

bool FrameRendering(const TArea& E, long double Scale, int32_t Size, const TCairoImage* Stamp, TRenderFrame& Frame) {
  if (Scale > 0) {
    ScaleFrame(E, Scale, Stamp, Frame);
    return true;
  }
  const int64_t W = int64_t{E.x2} - E.x1, H = int64_t{E.y2} - E.y1;
  // A map of no width or height has nothing to fit: no picture.
  if (W <= 0 || H <= 0) return false;
  TRenderFrame& f = Frame;
  f = {};
  long double zoom;
  // Fitting to 95 % of Size leaves a border. An extent of 8000 x 4000 with Size 400 gives zx =
  // 0.0475 and zy = 0.095; the smaller one wins, the picture is 400 x 200 and the map covers 380 x
  // 190 of it.
  const double zx = static_cast<double>(Size * 0.95L / W), zy = static_cast<double>(Size * 0.95L / H);
  if (zx < zy) {
    zoom = zx;
    f.Width = Size;
    f.Height = num::Trunc(static_cast<long double>(H) / W * Size);
  } else {
    zoom = zy;
    f.Width = num::Trunc(static_cast<long double>(W) / H * Size);
    f.Height = Size;
  }
  f.View = TView::Centred(zoom, Mid(E.x1, E.x2), Mid(E.y1, E.y2), f.Width, f.Height);
  return true;
}

long double FitScale(const TArea& E, long double Scale, const TCairoImage* Stamp, int32_t MaxSide, int64_t MaxPixels) {
  TRenderFrame f;
  ScaleFrame(E, Scale, Stamp, f);
  if (Within(f, MaxSide, MaxPixels)) return Scale;
  // The size grows with the scale: halve the interval between a scale that
  // fits and one that does not until they meet. Zero fits unless the limits
  // leave no room for the margin.
  long double lo = 0, hi = Scale;
  ScaleFrame(E, lo, Stamp, f);
  if (!Within(f, MaxSide, MaxPixels)) return 0;
  for (int i = 0; i < 256; ++i) {
    const long double mid = lo + (hi - lo) / 2;
    // Stops when no long double is left between lo and hi; the loop's count is only an upper
    // bound.
    if (mid <= lo || mid >= hi) break;
    ScaleFrame(E, mid, Stamp, f);
    (Within(f, MaxSide, MaxPixels) ? lo : hi) = mid;
  }
  return lo;
}

TResult<> ExportToBitmap(const TMap& Map, long double Scale, int32_t Size, const TCairoImage* Stamp, TBitmap& Out,
                         const TObjectPictures* Pictures, std::vector<std::string>* Failures) {
  if (Map.Situation->Objects.empty()) return {};
  try {
    TArea e;
    GetMaxExtent(Map, e);
    TRenderFrame f;
    if (!FrameRendering(e, Scale, Size, Stamp, f)) return {};
    if (!Within(f, MaxExportSide, MaxExportPixels))
      return Failed(TooLarge(f.Width, f.Height, MaxExportSide, MaxExportPixels));
    TBitmap bmp(static_cast<int32_t>(f.Width), static_cast<int32_t>(f.Height));
    PaintDirectCore(Map, f, bmp, Pictures, Stamp, Failures);
    // Out is replaced only once painting has succeeded, so a failure leaves the caller's bitmap as
    // it was.
    Out = std::move(bmp);
    return {};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& ex) {
    return Failed(ex.what());
  }
}

// --- TRenderContext ------------------------------------------------------------------

struct TRenderContext::TBandMemory {
  // Address space for GuardBytes that may not be touched, then OpenBytes for
  // the spare rows drawn and thrown away above a band and the band itself:
  // a surface reaching up from the band to the top of its block can touch
  // nothing but them. When the address space is too small for the guard
  // (a limit on it), there is only the open part.
  static constexpr int32_t Spare = 2;

  size_t GuardBytes = 0, OpenBytes = 0;
  bool Guarded = false;
  unsigned char* Open = nullptr;

  TBandMemory(size_t guardBytes, size_t openBytes, bool guard) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Both sizes are rounded up to whole pages (10000 bytes become 12288 with pages of 4096),
    // which puts Open on a page boundary, as mprotect requires.
    GuardBytes = guard ? (guardBytes + page - 1) / page * page : 0;
    OpenBytes = (openBytes + page - 1) / page * page;
    if (GuardBytes > 0) {
      Size = GuardBytes + OpenBytes;
      // Reserves addresses only; the mprotect below then opens the end of the range for the band.
      Base = ::mmap(nullptr, Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (Base != MAP_FAILED) {
        Open = static_cast<unsigned char*>(Base) + GuardBytes;
        if (::mprotect(Open, OpenBytes, PROT_READ | PROT_WRITE) == 0) {
          Guarded = true;
          return;
        }
        ::munmap(Base, Size);
      }
      // Reached when either call failed. GuardBytes goes back to 0 to describe the plain mapping
      // made next, so a later guarded picture finds it too small and tries again.
      GuardBytes = 0;
    }
    Size = OpenBytes;
    Base = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Base == MAP_FAILED) throw std::bad_alloc();
    Open = static_cast<unsigned char*>(Base);
  }
  ~TBandMemory() { ::munmap(Base, Size); }
  TBandMemory(const TBandMemory&) = delete;
  TBandMemory& operator=(const TBandMemory&) = delete;

 private:
  void* Base = MAP_FAILED;
  size_t Size = 0;
};

// Defined here, where TBandMemory is complete, as the unique_ptr holding it needs.
TRenderContext::TRenderContext() = default;
TRenderContext::~TRenderContext() = default;

int32_t TRenderContext::RowsOfBand(int32_t Width) const {
  if (BandRows > 0) return std::min(BandRows, TBitmap::MaxSide - BlockSide);
  // A row takes 4 bytes a pixel. A width of 16384 gives 65536 bytes and 256 rows, a width of 65500
  // gives 262000 bytes and 64 rows. The lower bound of 4 keeps the divisor positive when cairo
  // rejects the width with -1.
  const int64_t stride = std::max<int64_t>(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, std::max(Width, 1)), 4);
  return static_cast<int32_t>(std::clamp<int64_t>(BandBytes / stride, 16, MaxBandRows));
}

TResult<TMapImage> TRenderContext::DrawBands(const TMap& Map, long double Scale, const TCairoImage* Stamp,
                                             const TObjectPictures* Pictures, TRowSink& Sink) {
  TMapImage drawn;
  Failures.clear();
  if (Map.Situation->Objects.empty()) return drawn;
  // The elements are forgotten however the drawing ends.
  struct TForget {
    TMapScene& Scene;
    TTileStore& Tiles;
    ~TForget() {
      Scene.Clear();
      Tiles.Clear();
    }
  } forget{FScene, Tiles};
  try {
    TArea e;
    GetMaxExtent(Map, e);
    TRenderFrame f;
    ScaleFrame(e, Scale, Stamp, f);
    if (!Within(f, MaxSide, MaxPixels)) {
      const TRenderFrame full = f;
      const long double fitted = FitScale(e, Scale, Stamp, MaxSide, MaxPixels);
      if (!(fitted > 0)) return Failed(TooLarge(full.Width, full.Height, MaxSide, MaxPixels));
      ScaleFrame(e, fitted, Stamp, f);
      // The note gives the scale reached against the one asked: 0.75 instead of 2 reads 37,5%.
      drawn.Note = "immagine della mappa ridotta al " + Percent(fitted / Scale * 100) + "% della scala (" +
                   std::to_string(f.Width) + " x " + std::to_string(f.Height) + " pixel): " +
                   TooLarge(full.Width, full.Height, MaxSide, MaxPixels);
    }
    const auto w = static_cast<int32_t>(f.Width), h = static_cast<int32_t>(f.Height);
    // At least 1, since block is a divisor below; block and rows together stay within the side a
    // bitmap may have.
    const int32_t block = std::clamp(BlockSide, 1, TBitmap::MaxSide - 1);
    const int32_t rows = std::clamp(RowsOfBand(w), 1, TBitmap::MaxSide - block);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
    if (stride <= 0) return Failed(TooLarge(w, h, MaxSide, MaxPixels));
    // The memory grows to what the largest picture so far needed and is kept:
    // its band pages are not cleared again for the next map.
    const size_t openBytes = static_cast<size_t>(TBandMemory::Spare + rows) * static_cast<size_t>(stride);
    const size_t guardBytes = static_cast<size_t>(std::min(block, h)) * static_cast<size_t>(stride);
    if (!FBand || FBand->OpenBytes < openBytes || (Guard && FBand->GuardBytes < guardBytes)) {
      // Neither part shrinks when only the other must grow. The old memory is released before the
      // new is mapped, so the two never exist together.
      const size_t open = std::max(openBytes, FBand ? FBand->OpenBytes : 0);
      const size_t guard = std::max(guardBytes, FBand ? FBand->GuardBytes : 0);
      FBand.reset();
      FBand = std::make_unique<TBandMemory>(guard, open, Guard);
    }
    // Both are asked, because Guard may be switched off while memory made with a guard is still
    // held.
    const bool guarded = Guard && FBand->Guarded;
    unsigned char* const band = FBand->Open + static_cast<size_t>(TBandMemory::Spare) * static_cast<size_t>(stride);
    // Placed once for all bands, after the scale is settled; the row range found for each element
    // lets Paint skip those a band does not reach.
    FScene.Place(Map, f.View, true);
    Sink.Begin(w, h);
    // Bands stay within a row of blocks, each block drawn through a surface
    // that reaches from the block's top-left corner to the band's bottom
    // (without the guard, from the first spare row: cairo then computes in
    // pixels offset by that row, and the band's pixels may differ from those
    // of one bitmap by a level where shapes meet at slanted angles).
    // Cairo rasterises the first row of a clip in finer steps than it may
    // other rows: the clip begins a few spare rows above the band, whose
    // pixels are thrown away.
    for (int32_t top = 0; top < h;) {
      const int32_t blockTop = top / block * block;
      // A band ends early at the picture's bottom or at its block's edge. With blocks of 16384
      // rows and bands of 100, the one at row 16300 gets 84 rows, and the next starts a new block
      // with no spare rows above it.
      const int32_t n = std::min({rows, h - top, blockTop + block - top});
      const int32_t from = std::max(blockTop, top - TBandMemory::Spare);
      const int32_t originTop = guarded ? blockTop : from;
      // No later band starts above this row, as from never goes back.
      Tiles.Forget(from);
      for (int32_t left = 0; left < w; left += block) {
        const int32_t cols = std::min(block, w - left);
        // Chosen so that picture row top always falls on band. With the guard, top = 512 in the
        // first block puts origin 512 rows before it, in memory that must not be touched; the clip
        // starts at from, which is no earlier than the first open row.
        unsigned char* origin = band - static_cast<int64_t>(top - originTop) * stride + int64_t{left} * 4;
        TBitmap surface = TBitmap::Over(origin, cols, top - originTop + n, stride);
        TCairoCanvas canvas(surface, w, h, {left, originTop}, {left, from, left + cols, top + n});
        canvas.Failures = &Failures;
        canvas.CutCurves = CutCurves;
        canvas.Tiles = KeepTiles ? &Tiles : nullptr;
        FScene.Paint(canvas, Pictures, from, top + n);
        // Repeated for every block, after its elements; the clip keeps only the part that falls
        // there.
        DrawStamp(canvas, f, Stamp);
      }
      // Only the band's own rows are passed on, without the spare ones. The next turn draws over
      // this buffer, so the sink must be done with them when it returns.
      Sink.Rows(band, stride, n);
      top += n;
    }
    return drawn;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& ex) {
    return Failed(ex.what());
  }
}

TResult<TMapImage> TRenderContext::EncodeImage(const TMap& Map, const TObjectPictures* Pictures, std::FILE* File) {
  // Must come before DrawBands, which calls the writer's Begin.
  FJpeg.WriteTo(File);
  TResult<TMapImage> drawn = DrawBands(Map, 2.0L, nullptr, Pictures, FJpeg);
  // For a map without objects DrawBands returns before Begin, so there is no file to finish.
  if (!drawn || Map.Situation->Objects.empty()) return drawn;
  try {
    drawn->Jpeg = FJpeg.Finish();
  } catch (const TRenderError& ex) {
    return Failed(ex.what());
  }
  return drawn;
}

TResult<TMapImage> TRenderContext::Image(const TMap& Map, const TObjectPictures* Pictures) {
  return EncodeImage(Map, Pictures, nullptr);
}

TResult<TMapImage> TRenderContext::Image(const TMap& Map, const TObjectPictures* Pictures, std::FILE* File) {
  // EncodeImage takes null to mean memory, so a missing file is refused here instead of quietly
  // changing where the image goes.
  if (!File) return Failed("nessun file in cui scrivere l'immagine");
  return EncodeImage(Map, Pictures, File);
}

TResult<TBytes> TRenderContext::Preview(const TMap& Map, int32_t Size, const TObjectPictures* Pictures) {
  Failures.clear();
  TBitmap bmp;
  // Scale 0 selects the fitted frame. A map with nothing to draw leaves bmp empty, and EncodeJpeg
  // then returns no bytes.
  if (const TResult<> drawn = ExportToBitmap(Map, 0, Size, nullptr, bmp, Pictures, &Failures); !drawn) return drawn;
  try {
    return EncodeJpeg(bmp);
  } catch (const TRenderError& ex) {
    return Failed(ex.what());
  }
}

TResult<TBytes> GetPreview(const TMap& Map, int32_t Size, const TObjectPictures* Pictures) {
  // The context lasts for this call only, and its Failures go with it; a caller that needs them
  // must keep a context of its own.
  return TRenderContext().Preview(Map, Size, Pictures);
}

TResult<TMapImage> GetImage(const TMap& Map, const TObjectPictures* Pictures) {
  return TRenderContext().Image(Map, Pictures);
}

void RecalcOffsets(TMap& Map, const TRect& DestRect) {
  // The rectangle includes its last pixel, hence the + 1: 0 to 799 is 800 pixels. At a zoom of
  // 0.01 that spans 80000 map units, so the offset lies 40000 before the centre. ZoomFactor must
  // not be 0.
  const int64_t w = int64_t{DestRect.Right} - DestRect.Left + 1, h = int64_t{DestRect.Bottom} - DestRect.Top + 1;
  Map.OffsetX = num::Sub(Map.CenterX, Round32(w / Map.ZoomFactor / 2));
  Map.OffsetY = num::Sub(Map.CenterY, Round32(h / Map.ZoomFactor / 2));
}

namespace {
TRect ClipExtent(const TMap& Map, const TRect& DestRect, long double zoom) {
  const int64_t w = int64_t{DestRect.Right} - DestRect.Left + 1, h = int64_t{DestRect.Bottom} - DestRect.Top + 1;
  TRect r;
  r.Left = num::Sub(Map.CenterX, Round32(w / zoom / 2));
  r.Top = num::Sub(Map.CenterY, Round32(h / zoom / 2));
  // Measured from Left, not from the centre, so rounding the half width does not alter the full
  // width.
  r.Right = num::Add(r.Left, Round32(w / zoom));
  r.Bottom = num::Add(r.Top, Round32(h / zoom));
  return r;
}
}  // namespace

TRect GetClipExtent(const TMap& Map, const TRect& DestRect) { return ClipExtent(Map, DestRect, Map.ZoomFactor); }
TRect GetClipExtentAtZoomOne(const TMap& Map, const TRect& DestRect) { return ClipExtent(Map, DestRect, 0.01L); }

bool SetBestZoom(TMap& Map, const TRect& ClipRect, bool Max1to1) {
  if (Map.Situation->Objects.empty()) {
    Map.ZoomFactor = 0.01L;
    Map.PointerX = Map.PointerY = 0;
    Map.CenterX = Map.CenterY = 0;
    return true;
  }
  TArea e;
  // The extent is taken at the map's view as it stands before the zoom changes below.
  GetMaxExtent(Map, e);
  const long double W = static_cast<long double>(e.x2) - e.x1, H = static_cast<long double>(e.y2) - e.y1;
  // Pixels per map unit on the tighter side, less 10 pixels: a rectangle 810 wide and an extent of
  // 160000 give 0.005.
  long double z = std::min((static_cast<long double>(ClipRect.Right) - ClipRect.Left - 10) / W,
                           (static_cast<long double>(ClipRect.Bottom) - ClipRect.Top - 10) / H);
  if (Max1to1 && z > 0.01L) z = 0.01L;
  // The map's own limits come last, so a MinZoom above 0.01 overrides the 1:1 cap, and MaxZoom
  // overrides both.
  z = std::min(std::max(z, Map.MinZoom), Map.MaxZoom);
  Map.ZoomFactor = z;
  Map.CenterX = Mid(e.x1, e.x2);
  Map.CenterY = Mid(e.y1, e.y2);
  return true;
}

}  // namespace kv::render
