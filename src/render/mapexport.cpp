#include "render/mapexport.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "model/kvmath.h"
#include "render/arrowpaint.h"
#include "render/jpeg.h"
#include "render/mappaint.h"

namespace kv::render {

using num::Mid;
using num::Round32;

namespace {

void Widen(TArea& a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  a.x1 = std::min(a.x1, x1);
  a.y1 = std::min(a.y1, y1);
  a.x2 = std::max(a.x2, x2);
  a.y2 = std::max(a.y2, y2);
}

void WidenByArrow(TMap& Map, TArrow& a, TArea& e) {
  UpdateDisplayInfo(a);
  int32_t mx[2], my[2];
  for (int i = 0; i < 2; ++i) {
    mx[i] = Map.GetMapX(a.Points[i].X);
    my[i] = Map.GetMapY(a.Points[i].Y);
    Widen(e, mx[i], my[i], mx[i], my[i]);
  }
  int32_t cx = Mid(mx[0], mx[1]), cy = Mid(my[0], my[1]);
  if (a.Params.Curve) {
    const TPoint m = ArrowCurve(a).GetMiddlePoint();
    cx = Map.GetMapX(m.X);
    cy = Map.GetMapY(m.Y);
    Widen(e, cx, cy, cx, cy);
  }
  if (a.HasTitle) {
    const int32_t hw = num::Div(a.TWidth, 2), hh = num::Div(a.THeight, 2);
    Widen(e, num::Sub(cx, hw), num::Sub(cy, hh), num::Add(cx, hw), num::Add(cy, hh));
  }
}

// Puts zoom and centre back when an export ends, however it ends.
class TViewGuard {
 public:
  explicit TViewGuard(TMap& m) : Map(m), Zoom(m.ZoomFactor), CX(m.CenterX), CY(m.CenterY) {}
  ~TViewGuard() {
    Map.CenterX = CX;
    Map.CenterY = CY;
    Map.ZoomFactor = Zoom;
  }
  TViewGuard(const TViewGuard&) = delete;
  TViewGuard& operator=(const TViewGuard&) = delete;

 private:
  TMap& Map;
  long double Zoom;
  int32_t CX, CY;
};

std::string TooLarge(int64_t w, int64_t h) {
  return "la mappa disegnata sarebbe di " + std::to_string(w) + " x " + std::to_string(h) +
         " pixel, oltre il limite di " + std::to_string(MaxExportSide) + " pixel per lato e " +
         std::to_string(MaxExportPixels / 1000000) + " milioni di pixel";
}

bool Fail(std::string* Error, const std::string& why) {
  if (Error) *Error = why;
  return false;
}

}  // namespace

void GetMaxExtent(TMap& Map, TArea& MaxExtent) {
  MaxExtent = {};
  TSituation& sit = *Map.Situation;
  if (sit.Objects.empty()) return;
  TArea e{2147483647, 2147483647, -2147483647, -2147483647};
  for (const auto& o : sit.Objects) {
    const TArea& a = o->AreaInfo.Area;
    Widen(e, a.x1, a.y1, a.x2, a.y2);
  }
  if (Map.ViewMode == vmReadOrder) e.x1 = num::Sub(e.x1, 6700);
  for (const auto& a : sit.Arrows) WidenByArrow(Map, *a, e);
  MaxExtent = e;
}

void PaintDirectCore(TMap& Map, TBitmap& Dest, const TRect& DestRect, const TObjectPictures* Pictures) {
  Map.OffsetX = num::Sub(Map.CenterX, Round32((int64_t{DestRect.Right} - DestRect.Left + 2) / Map.ZoomFactor / 2));
  Map.OffsetY = num::Sub(Map.CenterY, Round32((int64_t{DestRect.Bottom} - DestRect.Top + 2) / Map.ZoomFactor / 2));
  // Drawn straight into the bitmap, which the canvas first paints white.
  TCairoCanvas canvas(Dest, &Dest);
  PaintElements(Map, canvas, Pictures);
}

bool ExportToBitmap(TMap& Map, long double Scale, int32_t Size, const TCairoImage* Stamp, TBitmap& Out,
                    const TObjectPictures* Pictures, std::string* Error) {
  if (Map.Situation->Objects.empty()) return true;
  TViewGuard view(Map);
  try {
    TArea e;
    GetMaxExtent(Map, e);
    const int64_t W = int64_t{e.x2} - e.x1, H = int64_t{e.y2} - e.y1;
    int64_t width, height, sw = 0, sh = 0;
    long double zoom;
    if (Scale > 0) {
      const int64_t pw = num::Round(Scale * W), ph = num::Round(Scale * H);
      width = num::Round(pw / 100.0L) + 20;
      height = num::Round(ph / 100.0L) + 20;
      if (Stamp && Stamp->Height() > 0) {
        sh = num::Trunc(height * 0.05L);
        sw = num::Trunc(static_cast<long double>(sh) / Stamp->Height() * Stamp->Width());
        height += sh;
      }
      zoom = Scale / 100;
    } else {
      // A map of no width or height has nothing to fit: no picture.
      if (W <= 0 || H <= 0) return true;
      const double zx = static_cast<double>(Size * 0.95L / W), zy = static_cast<double>(Size * 0.95L / H);
      if (zx < zy) {
        zoom = zx;
        width = Size;
        height = num::Trunc(static_cast<long double>(H) / W * Size);
      } else {
        zoom = zy;
        width = num::Trunc(static_cast<long double>(W) / H * Size);
        height = Size;
      }
    }
    if (width < 0 || height < 0 || width > MaxExportSide || height > MaxExportSide ||
        width * height > MaxExportPixels) {
      return Fail(Error, TooLarge(width, height));
    }
    Map.ZoomFactor = zoom;
    Map.CenterX = Mid(e.x1, e.x2);
    Map.CenterY = Mid(e.y1, e.y2);
    TBitmap bmp(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    PaintDirectCore(Map, bmp, {0, 0, w, static_cast<int32_t>(h - sh)}, Pictures);
    if (Stamp && sh > 0) {
      TCairoCanvas canvas(bmp, &bmp);
      canvas.StretchDrawImage({static_cast<int32_t>(w - sw), static_cast<int32_t>(h - sh), w, h}, Stamp);
    }
    Out.SetSize(w, h);
    Out.Draw(0, 0, bmp);
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& ex) {
    return Fail(Error, ex.what());
  }
}

namespace {
bool Jpeg(TMap& Map, long double Scale, int32_t Size, const TObjectPictures* Pictures, TBytes& Out,
          std::string* Error) {
  Out.clear();
  TBitmap bmp;
  if (!ExportToBitmap(Map, Scale, Size, nullptr, bmp, Pictures, Error)) return false;
  try {
    Out = EncodeJpeg(bmp);
  } catch (const std::runtime_error& ex) {
    return Fail(Error, ex.what());
  }
  return true;
}
}  // namespace

bool GetPreview(TMap& Map, int32_t Size, const TObjectPictures* Pictures, TBytes& Jpeg, std::string* Error) {
  return render::Jpeg(Map, 0, Size, Pictures, Jpeg, Error);
}

bool GetImage(TMap& Map, const TObjectPictures* Pictures, TBytes& Jpeg, std::string* Error) {
  return render::Jpeg(Map, 2.0L, 0, Pictures, Jpeg, Error);
}

void RecalcOffsets(TMap& Map, const TRect& DestRect) {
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
  GetMaxExtent(Map, e);
  const long double W = static_cast<long double>(e.x2) - e.x1, H = static_cast<long double>(e.y2) - e.y1;
  long double z = std::min((static_cast<long double>(ClipRect.Right) - ClipRect.Left - 10) / W,
                           (static_cast<long double>(ClipRect.Bottom) - ClipRect.Top - 10) / H);
  if (Max1to1 && z > 0.01L) z = 0.01L;
  z = std::min(std::max(z, Map.MinZoom), Map.MaxZoom);
  Map.ZoomFactor = z;
  Map.CenterX = Mid(e.x1, e.x2);
  Map.CenterY = Mid(e.y1, e.y2);
  return true;
}

}  // namespace kv::render
