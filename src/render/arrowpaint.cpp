#include "render/arrowpaint.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "model/kvmath.h"
#include "model/map.h"
#include "render/arrowgeom.h"
#include "render/textdesc.h"

namespace kv::render {

using num::Div;
using num::Mid;
using num::Sub;

namespace {

TPoint DisplayCentre(const TMapObj& o) { return {Mid(o.Display.Area.x1, o.Display.Area.x2), Mid(o.Display.Area.y1, o.Display.Area.y2)}; }

// Where the line from the object's centre towards T leaves its border.
bool BorderPoint(const TMapObj& o, TPoint T, TPoint& R) {
  const TAreaInfo& d = o.Display;
  const TPoint c = DisplayCentre(o);
  if (o.Params.TextLayout == tlUnder || o.Params.TextLayout == tlOver) {
    return GetLineOnRectPoint(T.X, T.Y, c.X, c.Y, Div(Sub(d.Area.x2, d.Area.x1), 2), Div(Sub(d.Area.y2, d.Area.y1), 2),
                              0, R.X, R.Y);
  }
  int32_t lx, ly;
  if (o.Params.ObjType == otText) {
    lx = Div(std::abs(Sub(d.Area.x2, d.Area.x1)), 2);
    ly = Div(std::abs(Sub(d.Area.y2, d.Area.y1)), 2);
  } else {
    lx = Div(d.ImageWidth, 2);
    ly = Div(d.ImageHeight, 2);
  }
  if (o.Params.ObjType == otEllipse) return GetLineOnEllipsePoint(T.X, T.Y, c.X, c.Y, lx, ly, R.X, R.Y);
  const int32_t r = o.Params.ObjType == otRoundRect ? Div(std::min(lx, ly), 2) : 0;
  return GetLineOnRectPoint(T.X, T.Y, c.X, c.Y, lx, ly, r, R.X, R.Y);
}

TPoint ControlPoint(const TArrow& a) { return a.Map ? a.Map->GetScreenPoint(a.Params.CtrlP) : a.Params.CtrlP; }

}  // namespace

void UpdateDisplayInfo(TArrow& Arrow) {
  for (TMapObj* o : Arrow.Obj) {
    if (o) o->UpdateDisplayInfo();
  }
  Arrow.Valid = true;
  for (int i = 0; i < 2; ++i) {
    const TMapObj* o = Arrow.Obj[i];
    if (!o) continue;  // keeps the previous point of that end
    const TMapObj* other = Arrow.Obj[1 - i];
    TPoint target;
    if (Arrow.Params.Curve) {
      target = ControlPoint(Arrow);
    } else {
      target = other ? DisplayCentre(*other) : Arrow.Points[1 - i];
    }
    // The rectangle functions leave their result even when they fail.
    TPoint p = Arrow.Points[i];
    if (!BorderPoint(*o, target, p)) Arrow.Valid = false;
    Arrow.Points[i] = p;
  }
}

int32_t ArrowThickness(const TArrow& Arrow) {
  const TMap* m = Arrow.Map;
  const int32_t units = Arrow.Params.PenWidth > 0 ? num::Trunc32(Arrow.Params.PenWidth * 100 * 1.5L) : 150;
  return std::max(m ? m->Scale(units) : units, 1);
}

TKVBezierCurve ArrowCurve(const TArrow& Arrow) {
  TKVBezierCurve curve;
  if (Arrow.Map) curve.IntStepRadius = Arrow.Map->GrabSize;
  curve.SetPointsSEC(Arrow.Points[0], Arrow.Points[1], ControlPoint(Arrow));
  curve.Calculate();
  return curve;
}

void DrawTip(TCairoCanvas& Dest, TPoint P1, TPoint P2, int32_t T) {
  Dest.Brush.Style = bsSolid;
  Dest.Brush.Color = Dest.Pen.Color;
  Dest.Pen.Width = 1;
  Dest.Pen.Style = psSolid;
  const auto tip = TipPolygon(P1, P2, T);
  Dest.Polygon(tip);
}

void Paint(TArrow& Arrow, TCairoCanvas& Dest, bool DrawSel) {
  try {
    if (!Arrow.Valid) return;
    const int32_t thickness = ArrowThickness(Arrow);
    Dest.Brush.Style = bsClear;
    Dest.Pen.Style = Arrow.Params.PenWidth > 0 ? psSolid : psDash;
    Dest.Pen.Width = Arrow.Selected && DrawSel ? num::Mul(thickness, 2) : thickness;
    Dest.Pen.Color = Arrow.Params.PenColor;
    const TPoint S = Arrow.Points[0], E = Arrow.Points[1];
    const bool curved = Arrow.Params.Curve;
    TPoint C{}, M{};
    TKVBezierCurve curve;
    if (curved) {
      C = ControlPoint(Arrow);
      curve = ArrowCurve(Arrow);
      curve.Draw(&Dest);
      M = curve.GetMiddlePoint();
    } else {
      Dest.MoveTo(S.X, S.Y);
      Dest.LineTo(E.X, E.Y);
      M = {Mid(S.X, E.X), Mid(S.Y, E.Y)};
    }
    const auto* desc = dynamic_cast<const TTextDesc*>(Arrow.TextDesc.get());
    if (Arrow.HasTitle && desc && Arrow.Map) {
      const int32_t w = Arrow.Map->Scale(Arrow.TWidth), h = Arrow.Map->Scale(Arrow.THeight);
      const int32_t left = Sub(M.X, Div(w, 2)), top = Sub(M.Y, Div(h, 2));
      const TRect box{left, top, num::Add(left, w), num::Add(top, h)};
      if (curved) curve.SetTitleArea({box.Left, box.Top, box.Right, box.Bottom});
      PaintText(Dest, box, *desc, Arrow.Map->ZoomFactor);
    }
    const int32_t T = ArrowTipLength(thickness);
    if (Arrow.Params.ArrowType & atBackward) DrawTip(Dest, S, curved ? C : E, T);
    if (Arrow.Params.ArrowType & atForward) DrawTip(Dest, E, curved ? C : S, T);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
}

void GetCenter(TArrow& Arrow, int32_t& X, int32_t& Y) {
  UpdateDisplayInfo(Arrow);
  const TMap* m = Arrow.Map;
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
  LX = Arrow.TWidth;
  LY = Arrow.THeight;
}

void SetArrowCurve(TArrow& Arrow, bool aValue) {
  Arrow.Params.Curve = aValue;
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
