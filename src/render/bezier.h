// Curved arrows: one cubic Bezier segment from a start point S to an end point
// E, shaped by a single control point C. The curve computes its four Bezier
// points, its middle point (where an arrow's title sits) and a flattened list
// of points for hit testing. All coordinates are integer display pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "model/types.h"

namespace kv::render {

class TCairoCanvas;

// Points along a curve, tested against a hit distance in pixels.
class TPointsList {
 public:
  std::vector<int32_t> Px, Py;

  int32_t Tolerance() const { return FTolerance; }
  // Values <= 0 are ignored.
  void SetTolerance(int32_t Value) {
    if (Value > 0) FTolerance = Value;
  }

  void Assign(const TPointsList& Other) { *this = Other; }
  void Clear();
  void AddPoint(int32_t ax, int32_t ay);
  void AddPoint(TPoint P) { AddPoint(P.X, P.Y); }
  // (0, 0) for an index out of range.
  TPoint GetPoint(int32_t idx) const;
  int32_t Count() const { return static_cast<int32_t>(Px.size()); }

  // A point is hit when its Euclidean distance to P is below Tolerance.
  // An empty list is never hit.
  bool HitTest(TPoint P) const;      // any point
  bool HitStart(TPoint P) const;     // the first point
  bool HitMidPoint(TPoint P) const;  // the point at Count div 2
  bool HitEnd(TPoint P) const;       // the last point

 private:
  bool HitAt(int32_t idx, TPoint P) const;
  int32_t FTolerance = 2;
};

class TBezierCurve {
 public:
  // At most this many steps when flattening, so that a curve with huge
  // coordinates or a tiny step radius holds at most MaxSteps + 1 points.
  static constexpr int64_t MaxSteps = 100000;

  TBezierCurve() = default;
  TBezierCurve(const TBezierCurve&) = default;
  TBezierCurve& operator=(const TBezierCurve&) = default;
  virtual ~TBezierCurve() = default;

  // Inner points lie this fraction of the chord before and after C; 0 puts
  // both on C.
  long double PDistRatio = 0;
  // Flattening step radius and hit distance.
  int32_t IntStepRadius = 3;
  bool ShowCurve = true;
  // Construction overlays.
  bool ShowBuild = false, ShowControlPoint = false, ShowBasePoints = false, ShowMidPoints = false;

  // Copies the canvas reference, all points, the points list, PDistRatio,
  // the show flags and IntStepRadius.
  virtual void Assign(const TBezierCurve& Other);

  void SetPointsSEC(TPoint aPStart, TPoint aPEnd, TPoint aCtrlP);
  // S and E, then C such that the middle point comes near the text point.
  void SetPointsSET(TPoint aPStart, TPoint aPEnd, TPoint aTextP);
  void SetPointS(TPoint P) { aP[0] = P; }
  void SetPointE(TPoint P) { aP[3] = P; }
  void SetPointC(TPoint P) { cP = P; }
  void SetPointT(TPoint aTextP);

  // Inner points, middle point and points list; call after any change of S, E or C.
  void Calculate();
  // Draws with the canvas's pen; nothing for a null canvas.
  void Draw(TCairoCanvas* Dest);
  // Calculate, then Draw on the canvas of the last Draw.
  void Refresh();

  TPoint GetStartPoint() const { return aP[0]; }
  TPoint GetEndPoint() const { return aP[3]; }
  TPoint GetControlPoint() const { return cP; }
  TPoint GetMiddlePoint() const { return Pt; }
  // The four points of the drawn cubic: S, two inner points, E.
  TPoint GetBezierPoint(int32_t idx) const { return idx >= 0 && idx < 4 ? aP[idx] : TPoint{}; }
  const TPointsList& PointsList() const { return FPointsList; }

  // P is within tolerance of a flattened point.
  bool HitTest(TPoint P) const { return FPointsList.HitTest(P); }

 private:
  void CtrlFromText(TPoint T);
  void Flatten();
  void DrawCross(TPoint P, int32_t Index, bool Label);

  TCairoCanvas* FCairoCanvas = nullptr;  // not owned
  TPoint cP;
  TPoint aP[4];
  TPoint PA1, PA2, PA3, PB1, PB2, Pt;
  TPointsList FPointsList;
};

enum TBCElement { bcNone, bcStart, bcMidPoint, bcEnd, bcCurve, bcText };

// The curve of an arrow, with the arrow's title box.
class TKVBezierCurve : public TBezierCurve {
 public:
  // Also copies the title box when Other is a TKVBezierCurve.
  void Assign(const TBezierCurve& Other) override;

  bool HasTitle() const { return FHasTitle; }
  // false also zeroes the title box.
  void SetHasTitle(bool Value);
  const TArea& TitleArea() const { return FTitleArea; }
  // Also sets HasTitle.
  void SetTitleArea(const TArea& Value);

  // The title box (edges included) first, then start, middle and end point,
  // then the curve.
  TBCElement HitTest(TPoint TestPoint) const;

 private:
  bool FHasTitle = false;
  TArea FTitleArea;
};

}  // namespace kv::render
