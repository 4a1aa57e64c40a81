// Box layout of objects around their titles, and the arrow title box.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/kvmath.h"
#include "model/elements.h"
#include "model/geometry.h"
#include "model/map.h"
#include "model/richedit.h"
#include "model/situation.h"

namespace kv {

using num::Add;
using num::Div;
using num::Mid;
using num::Round32;
using num::Sub;

namespace {

constexpr int32_t NoWrap = 2147483647;
constexpr int32_t MinResizeSide = 4000;
// The largest half size of a box whose sizes the format's 32-bit numbers
// hold: the growth loop stops there.
constexpr int32_t MaxHalfSize = std::numeric_limits<int32_t>::max() / 2;
const long double Sqrt2 = std::sqrt(2.0L);

TTitleLayoutEngine* EngineOf(const TMap* map) { return map ? map->TitleLayout : nullptr; }

// A half size grown by ten percent. Sizes of 1 to 4 (and -1 to -4) round back
// to themselves, so they take a step of one instead: the growth always ends.
int32_t Grow(int32_t v) {
  const int32_t next = Round32(v * 1.1L);
  return next == v ? Add(v, 1) : next;
}

}  // namespace

void TMapObj::UpdateTextArea(bool FitText) {
  TArea& a = AreaInfo.Area;
  const int32_t cx = Mid(a.x1, a.x2);
  const int32_t cy = Mid(a.y1, a.y2);
  if (Params.TextLayout == tlNone || !HasTitle) {
    a.x1 = Sub(cx, Div(AreaInfo.ImageWidth, 2));
    a.x2 = Add(cx, Div(AreaInfo.ImageWidth, 2));
    a.y2 = Add(a.y1, AreaInfo.ImageHeight);
    AreaInfo.TextWidth = AreaInfo.TextHeight = 0;
    return;
  }
  // A layout value of no known kind leaves the box as it is.
  if (Params.TextLayout != tlInside && Params.TextLayout != tlUnder && Params.TextLayout != tlOver &&
      Params.ObjType != otText) {
    return;
  }
  // The title cannot be measured without a layout engine: keep the stored box.
  TTitleLayoutEngine* engine = EngineOf(Map);
  if (!engine) return;
  TextDesc = engine->LoadTitle(TitleText);
  if (!TextDesc) return;
  TTextSize ts;
  if (Params.ObjType == otText) {
    ts = TextDesc->Format(NoWrap);
    AreaInfo.TextWidth = AreaInfo.ImageWidth = ts.Width;
    AreaInfo.TextHeight = AreaInfo.ImageHeight = ts.Height;
    a.x1 = Sub(cx, Div(ts.Width, 2));
    a.x2 = Add(cx, Div(ts.Width, 2));
    a.y1 = Sub(cy, Div(ts.Height, 2));
    a.y2 = Add(cy, Div(ts.Height, 2));
    return;
  }
  if (Params.TextLayout == tlUnder || Params.TextLayout == tlOver) {
    ts = TextDesc->Format(Sub(a.x2, a.x1));
    AreaInfo.TextWidth = ts.Width;
    AreaInfo.TextHeight = ts.Height;
    const int32_t g = Div(std::max(AreaInfo.ImageWidth, AreaInfo.TextWidth), 2);
    a.x1 = Sub(cx, g);
    a.x2 = Add(cx, g);
    a.y2 = num::AddClamped(Add(a.y1, AreaInfo.ImageHeight), AreaInfo.TextHeight);
    return;
  }

  int32_t l = Div(Sub(a.x2, a.x1), 2);
  int32_t h = Div(Sub(a.y2, a.y1), 2);
  int32_t m = 0;
  const bool ellipse = Params.ObjType == otEllipse;
  const bool boxed = Params.ObjType == otImage || Params.ObjType == otRectangle || Params.ObjType == otRoundRect;
  if (boxed) {
    m = Div(std::min(l, h), 8);
    l = Sub(l, m);
    h = Sub(h, m);
  } else if (ellipse) {
    l = Round32(l / Sqrt2);
    h = Round32(h / Sqrt2);
  }
  // The inner half sizes grow only so far that the whole box, with its
  // margin or around its ellipse, keeps within the format's numbers: a title
  // taller than that leaves the box at the largest size.
  int32_t limit = MaxHalfSize;
  if (boxed) limit = Sub(limit, std::max(m, 0));
  else if (ellipse) limit = num::Trunc32(limit / Sqrt2);
  const auto misfits = [](int32_t half, int32_t text) { return 2 * int64_t{half} < text; };
  const auto grows = [&](int32_t half, int32_t text) { return misfits(half, text) && std::abs(int64_t{half}) < limit; };
  auto fits = [&] { return !misfits(l, AreaInfo.TextWidth) && !misfits(h, AreaInfo.TextHeight); };
  auto format = [&] {
    ts = TextDesc->Format(num::Mul(l, 2));
    AreaInfo.TextWidth = ts.Width;
    AreaInfo.TextHeight = ts.Height;
  };
  format();
  if (fits()) return;
  if (FitText) {
    do {
      if (l == 0) l = 1000;
      if (h == 0) h = 1000;
      if (misfits(l, AreaInfo.TextWidth)) l = std::clamp(Grow(l), -limit, limit);
      if (misfits(h, AreaInfo.TextHeight)) h = std::clamp(Grow(h), -limit, limit);
      format();
    } while (grows(l, AreaInfo.TextWidth) || grows(h, AreaInfo.TextHeight));
  }
  if (boxed) {
    l = Add(l, m);
    h = Add(h, m);
  } else if (ellipse) {
    l = Round32(l * Sqrt2);
    h = Round32(h * Sqrt2);
  }
  a.x1 = Sub(cx, l);
  a.x2 = Add(cx, l);
  a.y1 = Sub(cy, h);
  a.y2 = Add(cy, h);
  AreaInfo.ImageWidth = num::Mul(l, 2);
  AreaInfo.ImageHeight = num::Mul(h, 2);
}

void NormalizeArea(TArea& A) {
  if (A.x1 > A.x2) std::swap(A.x1, A.x2);
  if (A.y1 > A.y2) std::swap(A.y1, A.y2);
}

TRect FitRect(int32_t W, int32_t H, const TRect& R) {
  const int64_t rw = int64_t{R.Right} - R.Left, rh = int64_t{R.Bottom} - R.Top;
  if (rw <= 0 || rh <= 0 || W == 0 || H == 0) return {0, 0, 10, 10};
  // The larger ratio names the side that limits the picture. For 200 x 100 in a square of 100, fx
  // is 2 and fy is 1, so the width is filled, the height is 100 / 2 = 50 and top is 50 - 25 = 25.
  const long double fx = static_cast<long double>(W) / rw, fy = static_cast<long double>(H) / rh;
  if (fx > fy) {
    const int32_t e = num::Trunc32(H / fx);
    const int32_t top = Sub(Mid(R.Top, R.Bottom), Div(e, 2));
    // The far edge is top plus the full height, so an odd height does not lose a unit to the
    // halving.
    return {R.Left, top, R.Right, Add(top, e)};
  }
  const int32_t e = num::Trunc32(W / fy);
  const int32_t left = Sub(Mid(R.Left, R.Right), Div(e, 2));
  return {left, R.Top, Add(left, e), R.Bottom};
}

// Works from the centre and half sides in long double and truncates only the results: 0 to 100
// with a factor of 0.5 becomes 25 to 75.
TRect ShrinkRect(const TRect& R, double factor) {
  const long double cx = (static_cast<long double>(R.Left) + R.Right) / 2;
  const long double cy = (static_cast<long double>(R.Top) + R.Bottom) / 2;
  const long double hw = (static_cast<long double>(R.Right) - R.Left) * factor / 2;
  const long double hh = (static_cast<long double>(R.Bottom) - R.Top) * factor / 2;
  return {num::Trunc32(cx - hw), num::Trunc32(cy - hh), num::Trunc32(cx + hw), num::Trunc32(cy + hh)};
}

namespace {

// |dest / start| for one side, 1 for a start side of zero.
long double SideScale(int32_t destSide, int32_t startSide) {
  if (startSide == 0) return 1.0L;
  return std::fabs(static_cast<long double>(destSide) / startSide);
}
}  // namespace

// Moves the box as Start is moved onto Dest: its distance from Start's corner is scaled and added
// to Dest's corner. With Start from 0 to 10000 and Dest from 5000 to 25000, sx is 2 and an x1 of
// 1000 becomes 7000. When Start is the object's own area, the box lands on Dest.
void TMapObj::Resize(TArea Start, TArea Dest) {
  const bool titled = HasTitle && Params.TextLayout != tlNone;
  if (titled && !EngineOf(Map)) return;  // keep the stored box until titles can be measured
  NormalizeArea(Start);
  NormalizeArea(Dest);
  // A short side is extended right or down before the scales are taken from it, so the scales
  // already include the minimum.
  if (Sub(Dest.x2, Dest.x1) < MinResizeSide) Dest.x2 = Add(Dest.x1, MinResizeSide);
  if (Sub(Dest.y2, Dest.y1) < MinResizeSide) Dest.y2 = Add(Dest.y1, MinResizeSide);
  const long double sx = SideScale(Sub(Dest.x2, Dest.x1), Sub(Start.x2, Start.x1));
  const long double sy = SideScale(Sub(Dest.y2, Dest.y1), Sub(Start.y2, Start.y1));
  TArea& a = AreaInfo.Area;
  a.x1 = Add(Round32(sx * Sub(a.x1, Start.x1)), Dest.x1);
  a.x2 = Add(Round32(sx * Sub(a.x2, Start.x1)), Dest.x1);
  a.y1 = Add(Round32(sy * Sub(a.y1, Start.y1)), Dest.y1);
  a.y2 = Add(Round32(sy * Sub(a.y2, Start.y1)), Dest.y1);
  // Needed again because a box smaller than Start can end up below the minimum although Dest does
  // not.
  if (Sub(a.x2, a.x1) < MinResizeSide) a.x2 = Add(a.x1, MinResizeSide);
  if (Sub(a.y2, a.y1) < MinResizeSide) a.y2 = Add(a.y1, MinResizeSide);
  if (titled) {
    if (Params.ObjType == otText) {
      UpdateTextArea(true);
    } else {
      // The picture part is scaled by itself and the box rebuilt from it, without the height of a
      // title.
      AreaInfo.ImageWidth = Round32(sx * AreaInfo.ImageWidth);
      AreaInfo.ImageHeight = Round32(sy * AreaInfo.ImageHeight);
      const int32_t c = Mid(a.x1, a.x2);
      a.x1 = Sub(c, Div(AreaInfo.ImageWidth, 2));
      // The right side takes the odd unit: a width of 5001 puts 2500 left of c and 2501 right of
      // it.
      a.x2 = Sub(Add(c, AreaInfo.ImageWidth), Div(AreaInfo.ImageWidth, 2));
      a.y2 = Add(a.y1, AreaInfo.ImageHeight);
    }
    SetTextLayout(Params.TextLayout);
  } else {
    AreaInfo.ImageWidth = Sub(a.x2, a.x1);
    AreaInfo.ImageHeight = Sub(a.y2, a.y1);
  }
  CompressYArea();
}

// Only an unframed picture with its title under or over it has height to give
// back: the part of its cell that the fitted picture leaves empty. A picture
// that did not decode has no size to fit and keeps its cell.
void TMapObj::CompressYArea() {
  const bool under = Params.TextLayout == tlUnder, over = Params.TextLayout == tlOver;
  if (Params.ObjType != otImage || Params.FrameImage || InTable() || !(under || over) || !Picture) return;
  const int32_t w = Picture->Width(), h = Picture->Height();
  if (w <= 0 || h <= 0) return;
  const int32_t top = over ? AreaInfo.TextHeight : 0;
  const TRect cell{0, top, AreaInfo.ImageWidth, Add(top, AreaInfo.ImageHeight)};
  const TRect fitted = FitRect(w, h, cell);
  // A 200 x 100 picture in a cell of 12800 x 8000 is fitted to a height of 6400, so 1600 units
  // come off both the picture part and the bottom of the box. A picture limited by its height
  // gives back nothing.
  const int32_t unused = Sub(Sub(cell.Bottom, cell.Top), Sub(fitted.Bottom, fitted.Top));
  AreaInfo.ImageHeight = Sub(AreaInfo.ImageHeight, unused);
  AreaInfo.Area.y2 = Sub(AreaInfo.Area.y2, unused);
  UpdateDisplayInfo();
}

void TMapObj::FitAreaToImage() {
  const int32_t w = Picture ? Picture->Width() : 0, h = Picture ? Picture->Height() : 0;
  if (h == 0 || w == 0) return;  // no aspect ratio to fit
  TAreaInfo& ai = AreaInfo;
  TArea& a = ai.Area;
  const int32_t cx = Mid(a.x1, a.x2);
  int32_t cy = Mid(a.y1, a.y2);
  // Moves cy from the centre of the whole box to that of the picture part: with a title 2000 high
  // under it, the picture's centre lies 1000 above the box's.
  if (Params.TextLayout == tlUnder) cy = Sub(cy, Div(ai.TextHeight, 2));
  if (Params.TextLayout == tlOver) cy = Add(cy, Div(ai.TextHeight, 2));
  a.x1 = Sub(cx, Div(ai.ImageWidth, 2));
  a.y1 = Sub(cy, Div(ai.ImageHeight, 2));
  a.x2 = Add(a.x1, ai.ImageWidth);
  a.y2 = Add(a.y1, ai.ImageHeight);
  if (Params.TextLayout == tlUnder) a.y2 = Add(Add(a.y1, ai.ImageHeight), ai.TextHeight);
  if (Params.TextLayout == tlOver) a.y1 = Sub(Sub(cy, Div(ai.ImageHeight, 2)), ai.TextHeight);
  UpdateTextArea(true);
}

void TMapObj::OptimizeImageSize() {
  if (Params.ObjType != otImage) return;
  const int32_t w = Picture ? Picture->Width() : 0, h = Picture ? Picture->Height() : 0;
  if (w > 0 && h > 0) {
    // The natural size is 100 map units per pixel. A framed picture is painted at 90 %, so its
    // cell is made larger: 90 pixels need about 10000 units, not 9000.
    double tw = w * 100.0, th = h * 100.0;
    if (Params.FrameImage) {
      tw = tw / 0.9;
      th = th / 0.9;
    }
    const long double dw = tw - AreaInfo.ImageWidth, dh = th - AreaInfo.ImageHeight;
    TArea& a = AreaInfo.Area;
    // Half the difference goes to each side, which keeps the centre and the height a title already
    // takes in the box.
    a.x1 = num::Trunc32(a.x1 - dw / 2);
    a.x2 = num::Trunc32(a.x2 + dw / 2);
    a.y1 = num::Trunc32(a.y1 - dh / 2);
    a.y2 = num::Trunc32(a.y2 + dh / 2);
    AreaInfo.ImageWidth = num::Trunc32(AreaInfo.ImageWidth + dw);
    AreaInfo.ImageHeight = num::Trunc32(AreaInfo.ImageHeight + dh);
  }
  UpdateTextArea(true);
}

// The cell compared with the natural size is the picture's own part: 90 % of
// an unframed cell, as painting frames only framed pictures at 90 %.
void TMapObj::CheckToMantainOriginalImageSize() {
  if (Params.ObjType != otImage || !Picture) return;
  const int32_t w = Picture->Width(), h = Picture->Height();
  if (w <= 0 || h <= 0) return;
  int32_t cw = AreaInfo.ImageWidth, ch = AreaInfo.ImageHeight;
  if (!Params.FrameImage) {
    cw = num::Trunc32(cw * 0.9L);
    ch = num::Trunc32(ch * 0.9L);
  }
  // Both sides must be less than 500 units, five picture pixels, from the natural size: for 100
  // pixels, cw may be 9501 to 10499. The 64-bit product cannot overflow.
  if (std::abs(int64_t{w} * 100 - cw) < 500 && std::abs(int64_t{h} * 100 - ch) < 500) OptimizeImageSize();
}

void TMapObj::UpdateDisplayInfo() {
  if (Map) Display = DisplayAt(Map->View());
}

// Changes nothing in the object, so it can serve any view, not only the map's own that
// UpdateDisplayInfo stores in Display.
TAreaInfo TMapObj::DisplayAt(const TView& View) const {
  const TArea& a = AreaInfo.Area;
  TAreaInfo d;
  d.Area = {View.GetScreenX(a.x1), View.GetScreenY(a.y1), View.GetScreenX(a.x2), View.GetScreenY(a.y2)};
  d.ImageWidth = View.Scale(AreaInfo.ImageWidth);
  d.ImageHeight = View.Scale(AreaInfo.ImageHeight);
  d.TextWidth = View.Scale(AreaInfo.TextWidth);
  d.TextHeight = View.Scale(AreaInfo.TextHeight);
  return d;
}

void LayOutTitles(TSituation& sit) {
  for (const auto& o : sit.Objects) {
    if (o->TitleStreamPending) {
      o->UpdateTitleStreamFromText();
      o->TitleStreamPending = false;
    }
    o->UpdateTextArea(true);
    o->CompressYArea();
    if (o->Params.ObjType == otText) o->Resize(o->AreaInfo.Area, o->AreaInfo.Area);
  }
  for (const auto& a : sit.Arrows) {
    if (a->TitleStreamPending) {
      // The title format as read, upper case included.
      a->TitleText = TextToRVFStream(a->Title, a->TitleParams, a->Map ? a->Map->RichEdit : nullptr, false);
      a->TitleStreamPending = false;
    }
    a->UpdateTextArea(true);
  }
}

void TArrow::UpdateTextArea(bool FitText) {
  if (!FitText) return;
  TTitleLayoutEngine* engine = EngineOf(Map);
  if (!engine) return;
  TextDesc = engine->LoadTitle(TitleText);
  if (!TextDesc) return;
  const TTextSize ts = TextDesc->Format(NoWrap);
  TWidth = num::Clamp32(num::Trunc(ts.Width * 1.03L));
  THeight = num::Clamp32(num::Trunc(ts.Height * 1.07L));
}

}  // namespace kv
