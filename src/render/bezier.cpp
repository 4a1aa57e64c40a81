// Bezier curve of curved arrows.
//
// Integer-only steps wrap at 32 bits and halve or third toward zero, as the
// rest of the model does. Steps written with a division by a real number are
// formed in long double from the exact operands and rounded (halves to even)
// only at the end, so their results stay between the points they combine.
#include "render/bezier.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "base/kvmath.h"
#include "render/canvas.h"

namespace kv::render {

namespace {

constexpr TColor kGreen = 0x008000;
constexpr TColor kBlue = 0xFF0000;
constexpr int32_t kCross = 3;  // half the arm length of a point mark

long double Dist(TPoint P, TPoint Q) {
  const long double dx = static_cast<long double>(P.X) - Q.X;
  const long double dy = static_cast<long double>(P.Y) - Q.Y;
  return std::sqrt(dx * dx + dy * dy);
}

TPoint Midpoint(TPoint P, TPoint Q) {
  return {num::Round32((static_cast<long double>(P.X) + Q.X) / 2),
          num::Round32((static_cast<long double>(P.Y) + Q.Y) / 2)};
}

}  // namespace

// ---- TPointsList ----

void TPointsList::Clear() {
  Px.clear();
  Py.clear();
}

void TPointsList::AddPoint(int32_t ax, int32_t ay) {
  Px.push_back(ax);
  Py.push_back(ay);
}

TPoint TPointsList::GetPoint(int32_t idx) const {
  if (idx < 0 || idx >= Count()) return {};
  return {Px[idx], Py[idx]};
}

bool TPointsList::HitAt(int32_t idx, TPoint P) const {
  if (idx < 0 || idx >= Count()) return false;
  // Squares of integers below 2^33 and of the tolerance are exact in long
  // double, so the comparison is exact where it matters.
  const long double dx = static_cast<long double>(Px[idx]) - P.X;
  const long double dy = static_cast<long double>(Py[idx]) - P.Y;
  const long double tol = FTolerance;
  return dx * dx + dy * dy < tol * tol;
}

bool TPointsList::HitTest(TPoint P) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (HitAt(i, P)) return true;
  return false;
}

bool TPointsList::HitStart(TPoint P) const { return HitAt(0, P); }
bool TPointsList::HitMidPoint(TPoint P) const { return HitAt(Count() / 2, P); }
bool TPointsList::HitEnd(TPoint P) const { return HitAt(Count() - 1, P); }

// ---- TBezierCurve ----

void TBezierCurve::Assign(const TBezierCurve& Other) { TBezierCurve::operator=(Other); }

void TBezierCurve::SetPointsSEC(TPoint aPStart, TPoint aPEnd, TPoint aCtrlP) {
  aP[0] = aPStart;
  aP[3] = aPEnd;
  cP = aCtrlP;
}

void TBezierCurve::SetPointsSET(TPoint aPStart, TPoint aPEnd, TPoint aTextP) {
  aP[0] = aPStart;
  aP[3] = aPEnd;
  CtrlFromText(aTextP);
}

void TBezierCurve::SetPointT(TPoint aTextP) {
  Pt = aTextP;
  CtrlFromText(aTextP);
}

// C from the point where the middle of the curve should lie: the middle of
// S, C, C, E sits 3/4 of the way from the chord's midpoint to C.
void TBezierCurve::CtrlFromText(TPoint T) {
  const TPoint M{num::Mid(aP[3].X, aP[0].X), num::Mid(aP[3].Y, aP[0].Y)};
  cP = {num::Add(T.X, num::Div(num::Sub(T.X, M.X), 3)), num::Add(T.Y, num::Div(num::Sub(T.Y, M.Y), 3))};
}

void TBezierCurve::Calculate() {
  const int32_t dx = num::Sub(aP[3].X, aP[0].X), dy = num::Sub(aP[3].Y, aP[0].Y);
  const int32_t ox = num::Trunc32(dx * PDistRatio), oy = num::Trunc32(dy * PDistRatio);
  aP[1] = {num::Sub(cP.X, ox), num::Sub(cP.Y, oy)};
  aP[2] = {num::Add(cP.X, ox), num::Add(cP.Y, oy)};
  // de Casteljau at t = 1/2
  PA1 = Midpoint(aP[0], aP[1]);
  PA2 = Midpoint(aP[1], aP[2]);
  PA3 = Midpoint(aP[2], aP[3]);
  PB1 = Midpoint(PA1, PA2);
  PB2 = Midpoint(PA2, PA3);
  Pt = Midpoint(PB1, PB2);
  Flatten();
}

// n + 1 points from S to E, n steps of about IntStepRadius / 1.5 along the
// longer leg to C. n is capped at MaxSteps: coordinates may be anywhere in
// the 32-bit range, and a list of billions of points would only exhaust memory.
void TBezierCurve::Flatten() {
  FPointsList.Clear();
  FPointsList.SetTolerance(IntStepRadius);
  if (IntStepRadius <= 0) return;
  const long double L = std::max(Dist(aP[0], cP), Dist(aP[3], cP));
  const int64_t n = std::min(num::Trunc(L / (IntStepRadius / 1.5L)), MaxSteps);
  if (n <= 0) return;
  FPointsList.Px.reserve(n + 1);
  FPointsList.Py.reserve(n + 1);
  for (int64_t q = 0; q <= n; ++q) {
    auto Lerp = [n, q](TPoint P, TPoint Q) {
      auto f = [n, q](int32_t a, int32_t b) {
        return num::Add(a, num::Round32((static_cast<long double>(b) - a) / n * q));
      };
      return TPoint{f(P.X, Q.X), f(P.Y, Q.Y)};
    };
    const TPoint Q0 = Lerp(aP[0], aP[1]), Q1 = Lerp(aP[1], aP[2]), Q2 = Lerp(aP[2], aP[3]);
    FPointsList.AddPoint(Lerp(Lerp(Q0, Q1), Lerp(Q1, Q2)));
  }
}

void TBezierCurve::Refresh() {
  Calculate();
  Draw(FCairoCanvas);
}

// A small cross at P, labelled "P<Index>=(x,y)" when Label is set.
void TBezierCurve::DrawCross(TPoint P, int32_t Index, bool Label) {
  TCairoCanvas& c = *FCairoCanvas;
  c.MoveTo(num::Sub(P.X, kCross), P.Y);
  c.LineTo(num::Add(P.X, kCross), P.Y);
  c.MoveTo(P.X, num::Sub(P.Y, kCross));
  c.LineTo(P.X, num::Add(P.Y, kCross));
  if (Label)
    c.TextOut(num::Add(P.X, kCross + 2), num::Add(P.Y, kCross + 2),
              "P" + std::to_string(Index) + "=(" + std::to_string(P.X) + "," + std::to_string(P.Y) + ")");
}

void TBezierCurve::Draw(TCairoCanvas* Dest) {
  FCairoCanvas = Dest;
  if (!Dest) return;
  if (ShowCurve) Dest->PolyBezier(aP[0].X, aP[0].Y, aP[1].X, aP[1].Y, aP[2].X, aP[2].Y, aP[3].X, aP[3].Y);
  if (!ShowBuild && !ShowBasePoints && !ShowControlPoint && !ShowMidPoints) return;

  const TCairoPen SavedPen = Dest->Pen;
  const TCairoBrush SavedBrush = Dest->Brush;
  Dest->Brush.Style = bsClear;  // circles and labels without a background
  auto SetPen = [Dest](TColor Color) {
    Dest->Pen.Color = Color;
    Dest->Pen.Style = psSolid;
    Dest->Pen.Width = 1;
  };
  auto Polyline = [Dest](std::initializer_list<TPoint> Points) {
    Dest->MoveTo(Points.begin()->X, Points.begin()->Y);
    for (auto p = Points.begin() + 1; p != Points.end(); ++p) Dest->LineTo(p->X, p->Y);
  };

  if (ShowBuild) {
    SetPen(kGreen);
    Polyline({aP[0], aP[1], aP[2], aP[3]});
    Polyline({PA1, PA2, PA3});
    Polyline({PB1, PB2});
  }
  if (ShowMidPoints) {
    SetPen(kGreen);
    const int32_t r = IntStepRadius;
    for (int32_t i = 0; i < FPointsList.Count(); ++i) {
      const TPoint p = FPointsList.GetPoint(i);
      Dest->Ellipse(num::Sub(p.X, r), num::Sub(p.Y, r), num::Add(p.X, r), num::Add(p.Y, r));
    }
  }
  if (ShowControlPoint) {
    SetPen(SavedPen.Color);
    DrawCross(cP, 0, false);
  }
  if (ShowBasePoints) {
    SetPen(SavedPen.Color);
    DrawCross(Pt, -1, true);
    SetPen(kBlue);
    for (int32_t i = 0; i < 4; ++i) DrawCross(aP[i], i, true);
  }
  Dest->Pen = SavedPen;
  Dest->Brush = SavedBrush;
}

// ---- TKVBezierCurve ----

void TKVBezierCurve::Assign(const TBezierCurve& Other) {
  TBezierCurve::Assign(Other);
  if (auto k = dynamic_cast<const TKVBezierCurve*>(&Other)) {
    FHasTitle = k->FHasTitle;
    FTitleArea = k->FTitleArea;
  }
}

void TKVBezierCurve::SetHasTitle(bool Value) {
  FHasTitle = Value;
  if (!Value) FTitleArea = {};
}

void TKVBezierCurve::SetTitleArea(const TArea& Value) {
  FTitleArea = Value;
  FHasTitle = true;
}

TBCElement TKVBezierCurve::HitTest(TPoint TestPoint) const {
  const TArea& a = FTitleArea;
  const TPoint& p = TestPoint;
  if (FHasTitle && p.X >= a.x1 && p.X <= a.x2 && p.Y >= a.y1 && p.Y <= a.y2) return bcText;
  const TPointsList& l = PointsList();
  if (l.HitStart(p)) return bcStart;
  if (l.HitMidPoint(p)) return bcMidPoint;
  if (l.HitEnd(p)) return bcEnd;
  if (l.HitTest(p)) return bcCurve;
  return bcNone;
}

}  // namespace kv::render
