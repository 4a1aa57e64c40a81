/*
 * Finds where an arrow meets its end objects, lays out its line or curve, tips and title in
 * pixels, and paints the result. Data flows one way: border points become a TArrowDisplay,
 * LayOutArrow turns that into a TArrowLayout, and Paint and PaintedRows both work from the layout,
 * so the rows reported match what is drawn. Functions given a view leave the arrow unchanged.
 * Those without one read the Points and Valid stored in the arrow, so UpdateDisplayInfo has to run
 * first whenever the arrow, its objects or the view have changed.
 */
#include "render/arrowpaint.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "base/kvmath.h"
#include "model/map.h"
#include "render/arrowgeom.h"
#include "render/textdesc.h"

namespace kv::render {

using num::Div;
using num::Mid;
using num::Sub;

namespace {

TPoint DisplayCentre(const TAreaInfo& d) { return {Mid(d.Area.x1, d.Area.x2), Mid(d.Area.y1, d.Area.y2)}; }

// Where the line from the object's centre towards T leaves its border, the
// object being at d in pixels.
bool BorderPoint(const TMapObj& o, const TAreaInfo& d, TPoint T, TPoint& R) {
  const TPoint c = DisplayCentre(d);
  // With the text under or over the image, the border is the whole display area with sharp
  // corners, whatever the ObjType.
  if (o.Params.TextLayout == tlUnder || o.Params.TextLayout == tlOver) {
    return GetLineOnRectPoint(T.X, T.Y, c.X, c.Y, Div(Sub(d.Area.x2, d.Area.x1), 2), Div(Sub(d.Area.y2, d.Area.y1), 2),
                              0, R.X, R.Y);
  }
  int32_t lx, ly;
  if (o.Params.ObjType == otText) {
    // The difference is made positive before halving, so an area with swapped corners still gives
    // half sizes that are not negative.
    lx = Div(std::abs(Sub(d.Area.x2, d.Area.x1)), 2);
    ly = Div(std::abs(Sub(d.Area.y2, d.Area.y1)), 2);
  } else {
    lx = Div(d.ImageWidth, 2);
    ly = Div(d.ImageHeight, 2);
  }
  if (o.Params.ObjType == otEllipse) return GetLineOnEllipsePoint(T.X, T.Y, c.X, c.Y, lx, ly, R.X, R.Y);
  // The corner radius is half the shorter half axis: an 80 by 40 image gives lx 40, ly 20 and a
  // radius of 10.
  const int32_t r = o.Params.ObjType == otRoundRect ? Div(std::min(lx, ly), 2) : 0;
  return GetLineOnRectPoint(T.X, T.Y, c.X, c.Y, lx, ly, r, R.X, R.Y);
}

// The border points with the end objects at Ends (none for an end without an
// object) and the control point at Ctrl, in pixels.
TArrowDisplay BorderPoints(const TArrow& Arrow, const TAreaInfo* const Ends[2], TPoint Ctrl) {
  TArrowDisplay d;
  d.Points[0] = Arrow.Points[0];
  d.Points[1] = Arrow.Points[1];
  d.Valid = true;
  for (int i = 0; i < 2; ++i) {
    const TMapObj* o = Arrow.Obj[i];
    if (!o) continue;  // keeps the previous point of that end
    // Null when the opposite end has no object; Ends is read only for an end that has one, so the
    // caller must fill both arrays in step.
    const TAreaInfo* other = Arrow.Obj[1 - i] ? Ends[1 - i] : nullptr;
    TPoint target;
    if (Arrow.Params.Curve) {
      target = Ctrl;
    } else {
      // Without an object at the other end, its point is still the arrow's own, since the loop
      // moves only ends with objects. The result therefore does not depend on which end is handled
      // first.
      target = other ? DisplayCentre(*other) : d.Points[1 - i];
    }
    // The rectangle functions leave their result even when they fail.
    TPoint p = d.Points[i];
    // One end without a border point makes the whole arrow invalid, yet the other end is still
    // computed and stored.
    if (!BorderPoint(*o, *Ends[i], target, p)) d.Valid = false;
    d.Points[i] = p;
  }
  return d;
}

// The view an element of no map is painted at: map units are pixels.
TView ViewOf(const TArrow& a) { return a.Map ? a.Map->View() : TView{1.0L, 0, 0}; }

TArrowDisplay OwnDisplay(const TArrow& a) { return {{a.Points[0], a.Points[1]}, a.Valid}; }

// The curve as painting draws it: its points without the flattened list,
// which only hit tests use.
TKVBezierCurve PaintedCurve(const TArrowDisplay& Display, TPoint Ctrl) {
  TKVBezierCurve curve;
  curve.IntStepRadius = 0;
  curve.SetPointsSEC(Display.Points[0], Display.Points[1], Ctrl);
  curve.Calculate();
  return curve;
}

// The title box centred on the middle point M; false without a title to draw
// (an arrow of no map has none laid out for a zoom).
bool TitleBox(const TArrow& Arrow, TPoint M, const TView& View, TRect& Box) {
  // The cast also fails for a null TextDesc. PlaceTitle relies on this test for its unchecked
  // static_cast.
  if (!Arrow.HasTitle || !dynamic_cast<const TTextDesc*>(Arrow.TextDesc.get()) || !Arrow.Map) return false;
  const int32_t w = View.Scale(Arrow.TWidth), h = View.Scale(Arrow.THeight);
  // Halves truncate, so an odd size puts the spare pixel right and below: width 5 around M.X 100
  // gives 98 to 103.
  const int32_t left = Sub(M.X, Div(w, 2)), top = Sub(M.Y, Div(h, 2));
  Box = {left, top, num::Add(left, w), num::Add(top, h)};
  return true;
}

}  // namespace

TArrowDisplay ArrowDisplayAt(const TArrow& Arrow, const TView& View) {
  TAreaInfo ends[2];
  const TAreaInfo* endsAt[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!Arrow.Obj[i]) continue;
    ends[i] = Arrow.Obj[i]->DisplayAt(View);
    endsAt[i] = &ends[i];
  }
  return BorderPoints(Arrow, endsAt, View.GetScreenPoint(Arrow.Params.CtrlP));
}

// Both objects are refreshed before any border point is computed, because a straight arrow aims
// each end at the centre of the other object.
void UpdateDisplayInfo(TArrow& Arrow) {
  const TAreaInfo* ends[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (TMapObj* o = Arrow.Obj[i]) {
      o->UpdateDisplayInfo();
      ends[i] = &o->Display;
    }
  }
  const TArrowDisplay d = BorderPoints(Arrow, ends, ViewOf(Arrow).GetScreenPoint(Arrow.Params.CtrlP));
  Arrow.Points[0] = d.Points[0];
  Arrow.Points[1] = d.Points[1];
  Arrow.Valid = d.Valid;
}

int32_t ArrowThickness(const TArrow& Arrow, const TView& View) {
  // Widths count in steps of 150 map units: PenWidth 2 gives 300. A width of zero or less is as
  // thick as width 1, and Paint tells it apart by dashes.
  const int32_t units = Arrow.Params.PenWidth > 0 ? num::Trunc32(Arrow.Params.PenWidth * 100 * 1.5L) : 150;
  // At least one pixel, however far the view is zoomed out.
  return std::max(View.Scale(units), 1);
}

int32_t ArrowThickness(const TArrow& Arrow) { return ArrowThickness(Arrow, ViewOf(Arrow)); }

TKVBezierCurve ArrowCurve(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View) {
  TKVBezierCurve curve;
  // Set before Calculate; an arrow of no map keeps the curve's default.
  if (Arrow.Map) curve.IntStepRadius = Arrow.Map->GrabSize;
  curve.SetPointsSEC(Display.Points[0], Display.Points[1], View.GetScreenPoint(Arrow.Params.CtrlP));
  curve.Calculate();
  return curve;
}

TKVBezierCurve ArrowCurve(const TArrow& Arrow) { return ArrowCurve(Arrow, OwnDisplay(Arrow), ViewOf(Arrow)); }

TPoint CurveMiddle(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View) {
  return PaintedCurve(Display, View.GetScreenPoint(Arrow.Params.CtrlP)).GetMiddlePoint();
}

// The arrow as the user counts it: "freccia 2".
static std::string ArrowName(const TArrow& Arrow) {
  // The arrow is looked up by address and counted from 1. One that is not in the situation's list
  // gets the bare word.
  const TSituation* sit = Arrow.Map ? Arrow.Map->Situation.get() : nullptr;
  if (sit)
    for (size_t i = 0; i < sit->Arrows.size(); ++i)
      if (sit->Arrows[i].get() == &Arrow) return "freccia " + std::to_string(i + 1);
  return "freccia";
}

namespace {
// The rows a tip's triangle may touch: filled and outlined one pixel wide,
// its mitred corners reaching a few pixels past its points.
void TipRows(const std::array<TPoint, 3>& Tip, int64_t& From, int64_t& To) {
  // The range starts inverted so that the first point replaces both limits. Points at rows 10, 15
  // and 20 give 2 to 29, with To excluded; 64-bit sums keep coordinates near the 32-bit limits
  // from wrapping.
  From = std::numeric_limits<int64_t>::max();
  To = std::numeric_limits<int64_t>::min();
  for (const TPoint& p : Tip) {
    From = std::min<int64_t>(From, int64_t{p.Y} - 8);
    To = std::max<int64_t>(To, int64_t{p.Y} + 9);
  }
}

// A filled tip triangle in the pen colour.
void DrawTip(TCairoCanvas& Dest, const std::array<TPoint, 3>& Tip) {
  Dest.Brush.Style = bsSolid;
  // The fill takes the pen's colour at this moment, so the pen must be set beforehand. Brush and
  // pen are left changed, which is why Paint sets them again for each arrow.
  Dest.Brush.Color = Dest.Pen.Color;
  Dest.Pen.Width = 1;
  Dest.Pen.Style = psSolid;
  Dest.Polygon(Tip);
}
}  // namespace

void DrawTip(TCairoCanvas& Dest, TPoint P1, TPoint P2, int32_t T) { DrawTip(Dest, TipPolygon(P1, P2, T)); }

TArrowLayout LayOutArrow(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View) {
  TArrowLayout l;
  l.Valid = Display.Valid;
  // An invalid layout keeps a TipCount of 0, and its other fields are not to be used.
  if (!l.Valid) return l;
  l.Thickness = ArrowThickness(Arrow, View);
  const TPoint S = Display.Points[0], E = Display.Points[1];
  l.Curved = Arrow.Params.Curve;
  TPoint C{};
  if (l.Curved) {
    C = View.GetScreenPoint(Arrow.Params.CtrlP);
    const TKVBezierCurve curve = PaintedCurve(Display, C);
    for (int32_t i = 0; i < 4; ++i) l.Points[i] = curve.GetBezierPoint(i);
    l.Middle = curve.GetMiddlePoint();
  } else {
    // A line fills only entries 0 and 3; the inner two are read only when Curved is set.
    l.Points[0] = S;
    l.Points[3] = E;
    l.Middle = {Mid(S.X, E.X), Mid(S.Y, E.Y)};
  }
  const int32_t T = ArrowTipLength(l.Thickness);
  // ArrowType is a set of bits, so both tips may be present, filling Tips exactly. On a curve a
  // tip opens towards the control point rather than the other end. Thickness 2 gives tips 16
  // pixels long.
  if (Arrow.Params.ArrowType & atBackward) l.Tips[l.TipCount++] = TipPolygon(S, l.Curved ? C : E, T);
  if (Arrow.Params.ArrowType & atForward) l.Tips[l.TipCount++] = TipPolygon(E, l.Curved ? C : S, T);
  return l;
}

std::unique_ptr<TPlacedText> PlaceTitle(const TArrow& Arrow, const TArrowLayout& Layout, const TView& View) {
  TRect box;
  if (!Layout.Valid || !TitleBox(Arrow, Layout.Middle, View, box)) return nullptr;
  return std::make_unique<TPlacedText>(box, *static_cast<const TTextDesc*>(Arrow.TextDesc.get()), View.ZoomFactor);
}

void Paint(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View, TCairoCanvas& Dest, bool DrawSel) {
  Paint(Arrow, LayOutArrow(Arrow, Display, View), View, Dest, DrawSel);
}

void Paint(const TArrow& Arrow, const TArrowLayout& Layout, const TView& View, TCairoCanvas& Dest, bool DrawSel,
           const TPlacedText* Title) {
  try {
    if (!Layout.Valid) return;
    const int32_t thickness = Layout.Thickness;
    Dest.Brush.Style = bsClear;
    Dest.Pen.Style = Arrow.Params.PenWidth > 0 ? psSolid : psDash;
    // Selection doubles only the stroke; the tips keep the size laid out from the plain thickness.
    Dest.Pen.Width = Arrow.Selected && DrawSel ? num::Mul(thickness, 2) : thickness;
    Dest.Pen.Color = Arrow.Params.PenColor;
    const TPoint* P = Layout.Points;
    if (Layout.Curved) {
      Dest.PolyBezier(P[0].X, P[0].Y, P[1].X, P[1].Y, P[2].X, P[2].Y, P[3].X, P[3].Y);
    } else {
      Dest.MoveTo(P[0].X, P[0].Y);
      Dest.LineTo(P[3].X, P[3].Y);
    }
    // A title that fails is reported on its own, and the tips are still drawn.
    try {
      if (Title) {
        Title->Paint(Dest);
      } else if (const auto placed = PlaceTitle(Arrow, Layout, View)) {
        placed->Paint(Dest);
      }
    } catch (const std::bad_alloc&) {
      // This handler must come before the one for std::exception, its base class, or running out
      // of memory would be reported as a drawing failure and painting would go on.
      throw;
    } catch (const std::exception& e) {
      Dest.Failed(ArrowName(Arrow) + ": titolo non disegnato: " + e.what());
    }
    // A tip drawn only where it may touch what the canvas can change.
    const TRect& area = Dest.PaintedArea();
    for (int32_t i = 0; i < Layout.TipCount; ++i) {
      int64_t from, to;
      TipRows(Layout.Tips[i], from, to);
      // Both ranges exclude their end: a tip covering rows 2 to 29 is skipped when the area starts
      // at 29.
      if (from < area.Bottom && to > area.Top) DrawTip(Dest, Layout.Tips[i]);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    Dest.Failed(ArrowName(Arrow) + ": non disegnata: " + e.what());
  }
}

void Paint(TArrow& Arrow, TCairoCanvas& Dest, bool DrawSel) {
  Paint(Arrow, OwnDisplay(Arrow), ViewOf(Arrow), Dest, DrawSel);
}

void PaintedRows(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View, int64_t& From, int64_t& To) {
  const TArrowLayout layout = LayOutArrow(Arrow, Display, View);
  // The temporary title lives until the call returns, so the bare pointer stays valid throughout.
  PaintedRows(layout, PlaceTitle(Arrow, layout, View).get(), From, To);
}

void PaintedRows(const TArrowLayout& Layout, const TPlacedText* Title, int64_t& From, int64_t& To) {
  From = To = 0;
  if (!Layout.Valid) return;
  // The line or the curve (which stays within its four points), stroked at
  // up to twice the thickness (a selected arrow) and antialiased.
  int64_t top = std::min(Layout.Points[0].Y, Layout.Points[3].Y), bottom = std::max(Layout.Points[0].Y, Layout.Points[3].Y);
  if (Layout.Curved) {
    for (const TPoint& p : Layout.Points) {
      top = std::min<int64_t>(top, p.Y);
      bottom = std::max<int64_t>(bottom, p.Y);
    }
  }
  // Thickness 3 gives a margin of 14, so a line from row 10 to 20 reports -4 to 35. Changing the
  // selected width in Paint means checking this margin too.
  const int64_t margin = 4 * int64_t{Layout.Thickness} + 2;
  From = top - margin;
  To = bottom + margin + 1;
  for (int32_t i = 0; i < Layout.TipCount; ++i) {
    int64_t from, to;
    TipRows(Layout.Tips[i], from, to);
    From = std::min(From, from);
    To = std::max(To, to);
  }
  if (Title) {
    int64_t ttop = std::numeric_limits<int64_t>::max(), tbottom = std::numeric_limits<int64_t>::min();
    Title->Rows(ttop, tbottom);
    // A title that leaves the inverted starting range untouched adds no rows.
    if (ttop < tbottom) {
      From = std::min(From, ttop - TPlacedText::Spare);
      To = std::max(To, tbottom + TPlacedText::Spare);
    }
  }
}

void GetCenter(TArrow& Arrow, int32_t& X, int32_t& Y) {
  UpdateDisplayInfo(Arrow);
  const TMap* m = Arrow.Map;
  // Without a map X and Y are not written and keep the caller's values.
  if (!m) return;
  if (Arrow.Params.Curve) {
    const TPoint mid = ArrowCurve(Arrow).GetMiddlePoint();
    X = m->GetMapX(mid.X);
    Y = m->GetMapY(mid.Y);
  } else {
    X = Mid(m->GetMapX(Arrow.Points[0].X), m->GetMapX(Arrow.Points[1].X));
    Y = Mid(m->GetMapY(Arrow.Points[0].Y), m->GetMapY(Arrow.Points[1].Y));
  }
}

void GetSize(TArrow& Arrow, int32_t& LX, int32_t& LY) {
  UpdateDisplayInfo(Arrow);
  // The title size is kept in map units; TitleBox scales it to pixels for a view.
  LX = Arrow.TWidth;
  LY = Arrow.THeight;
}

void SetArrowCurve(TArrow& Arrow, bool aValue) {
  Arrow.Params.Curve = aValue;
  // The curve starts out flat, with its control point midway between the centres. If an end has no
  // object the arrow is still marked curved, but the control point is the map's origin. Points and
  // Valid are not updated here, so UpdateDisplayInfo must follow before they are used.
  if (aValue && Arrow.Obj[0] && Arrow.Obj[1]) {
    int32_t x0, y0, x1, y1;
    Arrow.Obj[0]->GetCenter(x0, y0);
    Arrow.Obj[1]->GetCenter(x1, y1);
    Arrow.Params.CtrlP = {Mid(x0, x1), Mid(y0, y1)};
  } else {
    Arrow.Params.CtrlP = {0, 0};
  }
}

}  // namespace kv::render
