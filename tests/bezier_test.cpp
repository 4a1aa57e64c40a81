// The Bezier curve of curved arrows: control point from a text point, the
// middle point, the flattened points list, hit tests and drawing.
#include "render/bezier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "render/canvas.h"

namespace kv::render {
namespace {

// The limits of the coordinate type. Differences and squares taken from them do not fit in 32
// bits, which is what the tests using them probe.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Reads through GetPoint rather than Px and Py, so that a whole list can be compared with a vector
// in one step.
std::vector<TPoint> Points(const TPointsList& l) {
  std::vector<TPoint> r;
  for (int32_t i = 0; i < l.Count(); ++i) r.push_back(l.GetPoint(i));
  return r;
}

// The radius is set before Calculate because both the number of points and the hit tolerance come
// from it. The template argument lets the arrow tests build a TKVBezierCurve the same way.
template <class Curve = TBezierCurve>
Curve MakeCurve(TPoint S, TPoint E, TPoint C, int32_t Radius = 3) {
  Curve c;
  c.IntStepRadius = Radius;
  c.SetPointsSEC(S, E, C);
  c.Calculate();
  return c;
}

// ---- points list ----

TEST(BezierPointsList, ToleranceSetterIgnoresZeroAndNegatives) {
  TPointsList l;
  EXPECT_EQ(l.Tolerance(), 2);
  struct Case {
    int32_t Set, Expected;
  };
  // All cases act on one list, so each expectation depends on the one before: 5 survives 0, -3 and
  // kMin, then 1 replaces it and survives -1.
  for (const Case& c : {Case{5, 5}, Case{0, 5}, Case{-3, 5}, Case{kMin, 5}, Case{1, 1}, Case{-1, 1}}) {
    l.SetTolerance(c.Set);
    EXPECT_EQ(l.Tolerance(), c.Expected) << "after setting " << c.Set;
  }
}

// An index outside the list gives (0,0), which is also a valid point, so a caller that must tell
// them apart has to look at Count.
TEST(BezierPointsList, GetPointOutOfRangeIsOrigin) {
  TPointsList l;
  EXPECT_EQ(l.GetPoint(0), (TPoint{0, 0}));
  l.AddPoint(7, 8);
  l.AddPoint(TPoint{9, 10});
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.GetPoint(0), (TPoint{7, 8}));
  EXPECT_EQ(l.GetPoint(1), (TPoint{9, 10}));
  EXPECT_EQ(l.GetPoint(2), (TPoint{0, 0}));
  EXPECT_EQ(l.GetPoint(-1), (TPoint{0, 0}));
  EXPECT_EQ(l.GetPoint(kMin), (TPoint{0, 0}));
}

TEST(BezierPointsList, HitDistanceIsStrictlyBelowTolerance) {
  struct Case {
    int32_t Tolerance;
    TPoint Probe;
    bool Hit;
  };
  // The limit itself is outside: (13,14) is 3 and 4 away from (10,10), a distance of exactly 5,
  // and misses, while (13,13) at 4.24 hits. For (kMin,kMin) the squared distance is above 2^63, so
  // a sum wrapped round in a signed 64-bit integer would be negative and pass for a hit.
  const Case cases[] = {
      {5, {10, 10}, true},  {5, {14, 10}, true},  {5, {15, 10}, false}, {5, {10, 5}, false},
      {5, {13, 14}, false}, {5, {7, 6}, false},   {5, {13, 13}, true},  {5, {6, 13}, false}, {5, {7, 13}, true},
      {1, {10, 10}, true},  {1, {11, 10}, false}, {2, {11, 11}, true},  {2, {12, 10}, false},
      {5, {kMax, kMax}, false}, {5, {kMin, kMin}, false},
  };
  for (const Case& c : cases) {
    TPointsList l;
    l.SetTolerance(c.Tolerance);
    l.AddPoint(10, 10);
    SCOPED_TRACE(testing::Message() << "tolerance " << c.Tolerance << " probe (" << c.Probe.X << ","
                                    << c.Probe.Y << ")");
    // With a single point, index 0 is start, middle (1 / 2 = 0) and end at once, so all four tests
    // must agree.
    EXPECT_EQ(l.HitTest(c.Probe), c.Hit);
    EXPECT_EQ(l.HitStart(c.Probe), c.Hit);
    EXPECT_EQ(l.HitMidPoint(c.Probe), c.Hit);
    EXPECT_EQ(l.HitEnd(c.Probe), c.Hit);
  }
}

TEST(BezierPointsList, EmptyListIsNeverHit) {
  TPointsList l;
  // The wide tolerance matters because GetPoint answers (0,0) on an empty list: a hit test that
  // relied on it without checking the count would report a hit here.
  l.SetTolerance(1000);
  for (TPoint p : {TPoint{0, 0}, TPoint{1, 1}}) {
    EXPECT_FALSE(l.HitTest(p));
    EXPECT_FALSE(l.HitStart(p));
    EXPECT_FALSE(l.HitMidPoint(p));
    EXPECT_FALSE(l.HitEnd(p));
  }
}

// Points (0,0), (10,0), (20,0)...: only the point at index i is near (10 i, 0).
TEST(BezierPointsList, StartMiddleAndEndIndexes) {
  for (int32_t count = 1; count <= 6; ++count) {
    TPointsList l;
    for (int32_t i = 0; i < count; ++i) l.AddPoint(10 * i, 0);
    for (int32_t i = 0; i < count; ++i) {
      // The probe is 1.41 from its own point, below the default tolerance of 2, and about 9 from
      // the nearest neighbour, so only one index can answer.
      const TPoint p{10 * i + 1, 1};
      SCOPED_TRACE(testing::Message() << "count " << count << " index " << i);
      EXPECT_TRUE(l.HitTest(p));
      EXPECT_EQ(l.HitStart(p), i == 0);
      // The middle is the point at count / 2, the later of the two central ones when the count is
      // even: index 2 of 4. With two points it is also the end.
      EXPECT_EQ(l.HitMidPoint(p), i == count / 2);
      EXPECT_EQ(l.HitEnd(p), i == count - 1);
    }
    // Hits are measured to the stored points, not to the segments between them; (5,0) is 5 away
    // from the nearest.
    EXPECT_FALSE(l.HitTest(TPoint{5, 0})) << "between two points, count " << count;
  }
}

TEST(BezierPointsList, AssignCopiesAndClearKeepsTolerance) {
  TPointsList a, b;
  a.SetTolerance(7);
  a.AddPoint(1, 2);
  a.AddPoint(3, 4);
  b.AddPoint(9, 9);
  // Replaces the point b already had instead of appending to it, and takes over the tolerance.
  b.Assign(a);
  EXPECT_EQ(b.Tolerance(), 7);
  EXPECT_EQ(Points(b), (std::vector<TPoint>{{1, 2}, {3, 4}}));
  b.Clear();
  EXPECT_EQ(b.Count(), 0);
  EXPECT_TRUE(b.Px.empty() && b.Py.empty());
  EXPECT_EQ(b.Tolerance(), 7);
  // The lists share no storage: clearing b leaves both points of a.
  EXPECT_EQ(a.Count(), 2);
}

// ---- curve geometry ----

TEST(BezierCurve, Defaults) {
  TBezierCurve c;
  EXPECT_EQ(c.IntStepRadius, 3);
  EXPECT_EQ(c.PDistRatio, 0);
  EXPECT_TRUE(c.ShowCurve);
  EXPECT_FALSE(c.ShowBuild || c.ShowControlPoint || c.ShowBasePoints || c.ShowMidPoints);
  // Points appear only with Calculate; a new curve has none, and its tolerance is the list's own
  // default.
  EXPECT_EQ(c.PointsList().Count(), 0);
  EXPECT_EQ(c.PointsList().Tolerance(), 2);
  EXPECT_EQ(c.GetStartPoint(), (TPoint{}));
  EXPECT_EQ(c.GetMiddlePoint(), (TPoint{}));
}

// With a PDistRatio of 0 both inner points of the cubic fall on the control point. The exact
// middle is then (S + 6C + E) / 8, here y = 240 / 8 = 30.
TEST(BezierCurve, InnerPointsAndMiddlePoint) {
  const TBezierCurve c = MakeCurve({0, 0}, {100, 0}, {50, 40});
  EXPECT_EQ(c.GetStartPoint(), (TPoint{0, 0}));
  EXPECT_EQ(c.GetEndPoint(), (TPoint{100, 0}));
  EXPECT_EQ(c.GetControlPoint(), (TPoint{50, 40}));
  EXPECT_EQ(c.GetBezierPoint(0), (TPoint{0, 0}));
  EXPECT_EQ(c.GetBezierPoint(1), (TPoint{50, 40}));
  EXPECT_EQ(c.GetBezierPoint(2), (TPoint{50, 40}));
  EXPECT_EQ(c.GetBezierPoint(3), (TPoint{100, 0}));
  // (37.5, 30) and (62.5, 30) round to 38 and 62, whose midpoint is 50.
  EXPECT_EQ(c.GetMiddlePoint(), (TPoint{50, 30}));
}

// S = E = (0, 0): the middle point is built from midpoints of 0 and C, each
// rounded, halves to the even neighbour.
TEST(BezierCurve, MiddlePointRoundsHalvesToEven) {
  struct Case {
    TPoint C, Middle;
  };
  // The first rounding is of C / 2, the second of the average of that result and C. For 5 this
  // gives 2.5 -> 2 and (2 + 5) / 2 = 3.5 -> 4. The two halves of the curve are equal here, so the
  // last midpoint adds no rounding.
  const Case cases[] = {
      {{1, 0}, {0, 0}},    // 0.5 -> 0, then 0.5 -> 0
      {{5, 0}, {4, 0}},    // 2.5 -> 2, then 3.5 -> 4
      {{-5, 0}, {-4, 0}},  // -2.5 -> -2, then -3.5 -> -4
      {{0, -3}, {0, -2}},  // -1.5 -> -2, then -2.5 -> -2
      {{3, 7}, {2, 6}},    // 1.5 -> 2, 2.5 -> 2; 3.5 -> 4, 5.5 -> 6
  };
  for (const Case& c : cases) {
    const TBezierCurve b = MakeCurve({0, 0}, {0, 0}, c.C);
    EXPECT_EQ(b.GetMiddlePoint(), c.Middle) << "C = (" << c.C.X << "," << c.C.Y << ")";
  }
}

TEST(BezierCurve, ControlPointFromTextPoint) {
  struct Case {
    TPoint S, E, T, C;
  };
  // The control point is T plus a third of the way from the chord midpoint to T, the inverse of
  // the middle point formula. In the first row the midpoint is (50,0), so y = 30 + 30 / 3 = 40.
  // When T lies on the midpoint, the control point does too.
  const Case cases[] = {
      {{0, 0}, {100, 0}, {50, 30}, {50, 40}},
      {{0, 0}, {0, 0}, {5, -5}, {6, -6}},
      // chord midpoint (-50, -3) by halving toward zero; (-10, -7) div 3 = (-3, -2)
      {{0, 0}, {-101, -7}, {-60, -10}, {-63, -12}},
      {{10, 20}, {30, 60}, {20, 40}, {20, 40}},
  };
  for (const Case& c : cases) {
    TBezierCurve b;
    b.SetPointsSET(c.S, c.E, c.T);
    EXPECT_EQ(b.GetControlPoint(), c.C);
    EXPECT_EQ(b.GetStartPoint(), c.S);
    EXPECT_EQ(b.GetEndPoint(), c.E);

    TBezierCurve t;
    // Both ends are in place before SetPointT, because the control point is derived from their
    // chord.
    t.SetPointS(c.S);
    t.SetPointE(c.E);
    t.SetPointT(c.T);
    EXPECT_EQ(t.GetControlPoint(), c.C);
    // The text point comes back as it was given, without Calculate. Working it out from the
    // rounded control point could move it: in the second row C = (6,-6) would lead to 3, then 4.5
    // -> 4, and not to 5.
    EXPECT_EQ(t.GetMiddlePoint(), c.T);
  }
}

// Here no division leaves a remainder, so the point survives the way to the control point (50,40)
// and back through Calculate.
TEST(BezierCurve, TextPointRoundTripsThroughMiddlePoint) {
  TBezierCurve b;
  b.SetPointsSET({0, 0}, {100, 0}, {50, 30});
  b.Calculate();
  EXPECT_EQ(b.GetMiddlePoint(), (TPoint{50, 30}));
}

TEST(BezierCurve, PDistRatioSpreadsInnerPointsAlongTheChord) {
  struct Case {
    TPoint E;
    long double Ratio;
    TPoint P1, P2;
  };
  // The offset is the ratio times the chord, cut toward zero, then subtracted from C for P1 and
  // added for P2. For a chord of (100,10) and 0.25 it is (25,2), giving (25,48) and (75,52). One
  // offset serves both sides, so the two points stay symmetric about C.
  const Case cases[] = {
      {{100, 10}, 0.25L, {25, 48}, {75, 52}},     // offsets 25 and 2.5 -> 2
      {{-100, -10}, 0.25L, {75, 52}, {25, 48}},   // -2.5 truncates to -2
      {{100, 10}, 0.375L, {13, 47}, {87, 53}},    // 37.5 -> 37, 3.75 -> 3
      {{-100, -10}, 0.375L, {87, 53}, {13, 47}},  // -37.5 -> -37, -3.75 -> -3
      {{100, 10}, 0, {50, 50}, {50, 50}},
  };
  for (const Case& c : cases) {
    TBezierCurve b;
    b.PDistRatio = c.Ratio;
    b.SetPointsSEC({0, 0}, c.E, {50, 50});
    b.Calculate();
    EXPECT_EQ(b.GetBezierPoint(1), c.P1);
    EXPECT_EQ(b.GetBezierPoint(2), c.P2);
  }
}

// ---- flattening ----

TEST(BezierCurve, PointCountFollowsStepRadius) {
  struct Case {
    TPoint S, E, C;
    int32_t Radius, Count, Tolerance;
  };
  const TPoint S{0, 0}, E{200, 0}, C{100, 0};  // L = 100
  // The counts follow n = 1.5 L / radius rounded down, plus one point: radius 7 gives 150 / 7 =
  // 21.4, so 22 points. At 150 one step is left, and at 151 none, so the list is empty. A radius
  // of zero or less also gives no points and leaves the tolerance at its default of 2.
  const Case cases[] = {
      {S, E, C, 3, 51, 3},   {S, E, C, 4, 38, 4},      {S, E, C, 6, 26, 6},   {S, E, C, 7, 22, 7},
      {S, E, C, 9, 17, 9},   {S, E, C, 12, 13, 12},    {S, E, C, 150, 2, 150}, {S, E, C, 151, 0, 151},
      {S, E, C, 0, 0, 2},    {S, E, C, -3, 0, 2},      {S, E, C, kMin, 0, 2},
      // L is the longer of |SC| and |EC| (here 100), not the chord (143)
      {{0, 0}, {30, 140}, {30, 40}, 3, 51, 3},
      {{30, 140}, {0, 0}, {30, 40}, 3, 51, 3},
  };
  for (const Case& c : cases) {
    const TBezierCurve b = MakeCurve(c.S, c.E, c.C, c.Radius);
    SCOPED_TRACE(testing::Message() << "radius " << c.Radius << " E (" << c.E.X << "," << c.E.Y << ")");
    const TPointsList& l = b.PointsList();
    ASSERT_EQ(l.Count(), c.Count);
    EXPECT_EQ(l.Px.size(), l.Py.size());
    EXPECT_EQ(l.Tolerance(), c.Tolerance);
    // The ends must be exact, not merely near, since they are where the arrow meets S and E.
    if (c.Count > 0) {
      EXPECT_EQ(l.GetPoint(0), c.S);
      EXPECT_EQ(l.GetPoint(c.Count - 1), c.E);
    }
  }
}

// Each interpolation adds a rounded increment to a whole point, so rounding happens at every
// level. For y in the first curve: 0 + 2 = 2 and 3 - 2 = 1, then 2 + 0 = 2 and 3 - 1 = 2, against
// an exact 2.25.
TEST(BezierCurve, FlattenedPointsRoundEachStep) {
  // n = 2; at t = 1/2 the steps are 1.5 -> 2, -1.5 -> -2, 0.5 -> 0, 1 and 1.
  EXPECT_EQ(Points(MakeCurve({0, 0}, {6, 0}, {3, 3}).PointsList()),
            (std::vector<TPoint>{{0, 0}, {3, 2}, {6, 0}}));
  const std::vector<TPoint> line = Points(MakeCurve({0, 0}, {200, 0}, {100, 0}).PointsList());
  ASSERT_EQ(line.size(), 51u);
  // Equal steps of t do not give equal distances: x advances by about 6 at the ends of this line
  // and by 3 around its middle.
  EXPECT_EQ(std::vector<TPoint>(line.begin(), line.begin() + 4),
            (std::vector<TPoint>{{0, 0}, {6, 0}, {12, 0}, {17, 0}}));
  EXPECT_EQ(std::vector<TPoint>(line.begin() + 23, line.begin() + 28),
            (std::vector<TPoint>{{94, 0}, {97, 0}, {100, 0}, {103, 0}, {106, 0}}));
}

// With all three points together L is 0 and so is the number of steps. The middle point is still
// computed, but with no stored points even a probe on the spot misses.
TEST(BezierCurve, DegenerateCurveHasNoPoints) {
  const TBezierCurve b = MakeCurve({5, 5}, {5, 5}, {5, 5});
  EXPECT_EQ(b.PointsList().Count(), 0);
  EXPECT_EQ(b.GetMiddlePoint(), (TPoint{5, 5}));
  EXPECT_FALSE(b.HitTest({5, 5}));
  const TPointsList& l = b.PointsList();
  EXPECT_FALSE(l.HitStart({5, 5}) || l.HitMidPoint({5, 5}) || l.HitEnd({5, 5}));
}

// The number of steps is capped, so huge coordinates or tiny radii never
// build more than MaxSteps + 1 points.
TEST(BezierCurve, StepCountIsCapped) {
  struct Case {
    int32_t Leg, Radius;
    int32_t Count;
  };
  // S and E coincide, so L equals the leg. A leg of 200000 reaches the cap exactly and 200002
  // would need 100001 steps. For kMax with radius 1 the uncapped count is about 3.2 billion,
  // beyond 32 bits.
  const Case cases[] = {
      {199998, 3, 99999 + 1}, {200000, 3, 100000 + 1}, {200002, 3, 100000 + 1}, {kMax, 1, 100000 + 1},
  };
  // The expected counts are written as numbers, so a changed cap stops the build here.
  static_assert(TBezierCurve::MaxSteps == 100000);
  for (const Case& c : cases) {
    const TBezierCurve b = MakeCurve({0, 0}, {0, 0}, {c.Leg, 0}, c.Radius);
    EXPECT_EQ(b.PointsList().Count(), c.Count) << "leg " << c.Leg;
  }
}

TEST(BezierCurve, HugeCoordinatesStayInRange) {
  // The x distance from S to E is 2^32 - 1, twice the range of int32_t, so the differences need a
  // wider type.
  const TPoint S{kMin, kMin}, E{kMax, kMin}, C{0, kMax};
  const TBezierCurve b = MakeCurve(S, E, C, 1);
  const TPointsList& l = b.PointsList();
  ASSERT_EQ(l.Count(), TBezierCurve::MaxSteps + 1);
  EXPECT_EQ(l.GetPoint(0), S);
  EXPECT_EQ(l.GetPoint(l.Count() - 1), E);
  // x runs from S to E without wrapping round; y never passes the middle point's
  for (int32_t i = 1; i < l.Count(); ++i) ASSERT_GE(l.Px[i], l.Px[i - 1]) << "index " << i;
  // midpoints of the exact sums: (-2^30, -0.5 -> 0), (2^30 - 0.5 -> 2^30, 0), ...
  EXPECT_EQ(b.GetMiddlePoint(), (TPoint{0, 1073741824}));
  // The curve peaks at its middle, where y is 2^30; a larger value would betray a wrong sign or an
  // overflow.
  for (int32_t y : l.Py) ASSERT_LE(y, 1073741824);
  // The tolerance is 1 and the limit is excluded, so on whole coordinates only the identical point
  // hits. The flattened list must therefore contain the middle point itself.
  EXPECT_TRUE(b.HitTest(b.GetMiddlePoint()));
}

TEST(BezierCurve, RefreshRecalculatesWithoutCanvas) {
  TBezierCurve b = MakeCurve({0, 0}, {100, 0}, {50, 40});
  b.SetPointC({50, -40});
  // A null canvas is accepted, and Refresh afterwards still recalculates, with nothing to draw on.
  b.Draw(nullptr);
  b.Refresh();
  EXPECT_EQ(b.GetMiddlePoint(), (TPoint{50, -30}));
  EXPECT_EQ(b.PointsList().Count(), 33);  // L = 64.03, n = 32
}

TEST(BezierCurve, AssignCopiesPointsListAndSettings) {
  TBezierCurve a;
  a.PDistRatio = 0.25L;
  a.IntStepRadius = 7;
  a.ShowCurve = false;
  a.ShowBuild = a.ShowMidPoints = true;
  a.SetPointsSEC({0, 0}, {100, 10}, {50, 50});
  a.Calculate();

  // The target starts with other points, another radius and a flag the source lacks, so each check
  // below needs a real copy. ShowControlPoint must go back to false.
  TBezierCurve b = MakeCurve({9, 9}, {1, 1}, {3, 3});
  b.ShowControlPoint = true;
  b.Assign(a);
  EXPECT_EQ(b.GetStartPoint(), a.GetStartPoint());
  EXPECT_EQ(b.GetEndPoint(), a.GetEndPoint());
  EXPECT_EQ(b.GetControlPoint(), a.GetControlPoint());
  EXPECT_EQ(b.GetMiddlePoint(), a.GetMiddlePoint());
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(b.GetBezierPoint(i), a.GetBezierPoint(i));
  EXPECT_EQ(b.PDistRatio, 0.25L);
  EXPECT_EQ(b.IntStepRadius, 7);
  EXPECT_FALSE(b.ShowCurve);
  EXPECT_TRUE(b.ShowBuild && b.ShowMidPoints);
  EXPECT_FALSE(b.ShowControlPoint || b.ShowBasePoints);
  EXPECT_EQ(b.PointsList().Tolerance(), 7);
  EXPECT_EQ(b.PointsList().Px, a.PointsList().Px);
  EXPECT_EQ(b.PointsList().Py, a.PointsList().Py);
  // Keeps the two comparisons above from passing on empty lists.
  EXPECT_GT(b.PointsList().Count(), 0);
}

// ---- curve of an arrow ----

TEST(BezierKVCurve, TitleAreaAndHasTitle) {
  TKVBezierCurve c;
  EXPECT_FALSE(c.HasTitle());
  EXPECT_EQ(c.TitleArea(), (TArea{}));
  // Setting an area turns the title on by itself.
  c.SetTitleArea({1, 2, 3, 4});
  EXPECT_TRUE(c.HasTitle());
  EXPECT_EQ(c.TitleArea(), (TArea{1, 2, 3, 4}));
  // Switching on a title that is already on keeps its area, while switching it off erases the area
  // as well.
  c.SetHasTitle(true);
  EXPECT_EQ(c.TitleArea(), (TArea{1, 2, 3, 4}));
  c.SetHasTitle(false);
  EXPECT_FALSE(c.HasTitle());
  EXPECT_EQ(c.TitleArea(), (TArea{}));
  // An empty area still counts as a title: HasTitle is a state of its own and is not worked out
  // from the size of the area.
  c.SetTitleArea({});
  EXPECT_TRUE(c.HasTitle());
}

TEST(BezierKVCurve, AssignCopiesTitle) {
  TKVBezierCurve a = MakeCurve<TKVBezierCurve>({0, 0}, {100, 0}, {50, 40});
  a.SetTitleArea({1, 2, 3, 4});
  TKVBezierCurve b;
  TBezierCurve& base = b;
  // Called through the base class on purpose: the title must travel with the curve even when the
  // caller knows only TBezierCurve.
  base.Assign(a);
  EXPECT_TRUE(b.HasTitle());
  EXPECT_EQ(b.TitleArea(), (TArea{1, 2, 3, 4}));
  EXPECT_EQ(b.GetMiddlePoint(), (TPoint{50, 30}));

  // Assigning a fresh curve takes away the title and the points of the previous one.
  b.Assign(TKVBezierCurve{});
  EXPECT_FALSE(b.HasTitle());
  EXPECT_EQ(b.TitleArea(), (TArea{}));
  EXPECT_EQ(b.GetMiddlePoint(), (TPoint{}));
}

struct HitCase {
  TPoint Probe;
  TBCElement Expected;
};

// The probe is printed with a failure, since one call runs many of them.
void ExpectHits(const TKVBezierCurve& c, std::initializer_list<HitCase> cases) {
  for (const HitCase& h : cases)
    EXPECT_EQ(c.HitTest(h.Probe), h.Expected) << "probe (" << h.Probe.X << "," << h.Probe.Y << ")";
}

// A straight curve from (0,0) to (200,0): 51 points (0,0), (6,0), (12,0) ...
// (97,0), (100,0), (103,0) ... (194,0), (200,0); tolerance 3.
TEST(BezierKVCurve, HitTestOrder) {
  TKVBezierCurve c = MakeCurve<TKVBezierCurve>({0, 0}, {200, 0}, {100, 0});
  // Start, middle and end are tried before the curve in general. (97,0) is 3 from the middle
  // point, so it is not a middle hit, but it is a stored point itself and counts as curve. (0,3)
  // is exactly at the tolerance and misses.
  ExpectHits(c, {{{0, 0}, bcStart},    {{2, 2}, bcStart},      {{0, 3}, bcNone},   {{-3, 0}, bcNone},
                 {{100, 0}, bcMidPoint}, {{100, 2}, bcMidPoint}, {{100, -3}, bcNone}, {{97, 0}, bcCurve},
                 {{200, 0}, bcEnd},    {{199, -1}, bcEnd},     {{6, 1}, bcCurve},  {{50, 10}, bcNone}});

  c.SetTitleArea({-5, -5, 5, 5});  // over the start point
  // The title comes before everything else and its edges belong to it, all corners tried here
  // included. (6,0) is just outside, where the curve takes over again.
  ExpectHits(c, {{{0, 0}, bcText}, {{-5, -5}, bcText}, {{5, 5}, bcText}, {{5, -5}, bcText},
                 {{6, 0}, bcCurve}, {{5, 6}, bcNone}, {{-6, 0}, bcNone}, {{100, 0}, bcMidPoint}});
  c.SetTitleArea({90, -10, 110, 10});  // over the middle point
  ExpectHits(c, {{{100, 0}, bcText}, {{110, 10}, bcText}, {{0, 0}, bcStart}, {{111, 11}, bcNone}});
  // Without the title the middle point can be reached again, and the old area no longer catches
  // (100,5).
  c.SetHasTitle(false);
  ExpectHits(c, {{{100, 0}, bcMidPoint}, {{100, 5}, bcNone}});
}

TEST(BezierKVCurve, OverlappingEndsResolveInOrder) {
  // Two points (0,0) and (4,0); Count div 2 = 1, so the middle is the end point.
  TKVBezierCurve c = MakeCurve<TKVBezierCurve>({0, 0}, {4, 0}, {2, 0});
  ASSERT_EQ(c.PointsList().Count(), 2);
  // (2,0) is equally far from both points and the start wins. (3,0) is out of reach of the start,
  // and the middle is asked before the end, so with two points bcEnd does not come up.
  ExpectHits(c, {{{1, 0}, bcStart}, {{2, 0}, bcStart}, {{3, 0}, bcMidPoint}, {{4, 0}, bcMidPoint}});
  // Tolerance 12 around (0,0) and (20,0).
  c = MakeCurve<TKVBezierCurve>({0, 0}, {20, 0}, {10, 0}, 12);
  ASSERT_EQ(c.PointsList().Count(), 2);
  // The order of the tests decides, not the distance: (11,0) is 11 from the start and 9 from the
  // other point, yet it is a start hit.
  ExpectHits(c, {{{10, 0}, bcStart}, {{11, 0}, bcStart}, {{12, 0}, bcMidPoint}, {{32, 0}, bcNone}});
}

// The title does not depend on the flattened points, so it remains the only thing to hit when
// there are none.
TEST(BezierKVCurve, DegenerateCurveHitsOnlyTitle) {
  TKVBezierCurve c = MakeCurve<TKVBezierCurve>({5, 5}, {5, 5}, {5, 5});
  ExpectHits(c, {{{5, 5}, bcNone}, {{6, 5}, bcNone}});
  c.SetTitleArea({0, 0, 10, 10});
  ExpectHits(c, {{{5, 5}, bcText}, {{11, 5}, bcNone}});
}

// ---- drawing ----

bool Dark(TColor c) { return (c & 0xFF) < 128 && ((c >> 8) & 0xFF) < 128 && ((c >> 16) & 0xFF) < 128; }
// Some pixel around (X, Y) is clearly green.
bool GreenNear(const TBitmap& bmp, int32_t X, int32_t Y) {
  // A 3 by 3 square allows for thin lines that smoothing or rounding moves by a pixel.
  for (int32_t y = Y - 1; y <= Y + 1; ++y)
    for (int32_t x = X - 1; x <= X + 1; ++x) {
      const TColor c = bmp.Pixel(x, y);
      const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
      // Green must lead both other channels by more than 40, which rules out white, black and
      // grey, where the three are equal.
      if (g > r + 40 && g > b + 40) return true;
    }
  return false;
}

// S (10,80), E (190,80), C (100,0): the curve passes (100,20) and stays well
// below the control point.
TEST(BezierDraw, CurveIsStrokedWithThePen) {
  TBitmap bmp(200, 100);
  TKVBezierCurve c = MakeCurve<TKVBezierCurve>({10, 80}, {190, 80}, {100, 0});
  ASSERT_EQ(c.GetMiddlePoint(), (TPoint{100, 20}));
  {
    // The inner block ends the life of the canvas before the bitmap is read, here and in the tests
    // below.
    TCairoCanvas canvas(bmp);
    canvas.Pen.Width = 3;
    c.Draw(&canvas);
  }
  EXPECT_TRUE(Dark(bmp.Pixel(100, 20)));
  EXPECT_TRUE(Dark(bmp.Pixel(11, 79)));
  // The probes lie near the control point, inside the bend and below the ends: the path must be
  // stroked, not filled or closed.
  for (TPoint p : {TPoint{100, 3}, TPoint{100, 50}, TPoint{100, 95}})
    EXPECT_EQ(bmp.Pixel(p.X, p.Y), clWhite) << p.X << "," << p.Y;
}

TEST(BezierDraw, HiddenCurveDrawsNothing) {
  TBitmap bmp(200, 100);
  TBezierCurve c = MakeCurve({10, 80}, {190, 80}, {100, 0});
  // The overlays are off by default, so with the curve hidden too nothing is left to draw.
  c.ShowCurve = false;
  {
    TCairoCanvas canvas(bmp);
    canvas.Pen.Width = 3;
    c.Draw(&canvas);
  }
  for (int32_t y = 0; y < 100; y += 5)
    for (int32_t x = 0; x < 200; x += 5) ASSERT_EQ(bmp.Pixel(x, y), clWhite) << x << "," << y;
}

TEST(BezierDraw, OverlaysRestorePenAndBrush) {
  TBitmap bmp(200, 100);
  TBezierCurve c = MakeCurve({10, 80}, {190, 80}, {100, 0});
  c.ShowBuild = c.ShowBasePoints = c.ShowControlPoint = c.ShowMidPoints = true;
  {
    TCairoCanvas canvas(bmp);
    // Colour, style and width all differ from a plain pen, so an overlay that changed one of them
    // without putting it back would show.
    canvas.Pen = {0x0000FF, pmCopy, psDash, 5};
    canvas.Brush = {0x00FFFF, bsSolid};
    c.Draw(&canvas);
    EXPECT_EQ(canvas.Pen.Color, 0x0000FF);
    EXPECT_EQ(canvas.Pen.Style, psDash);
    EXPECT_EQ(canvas.Pen.Width, 5);
    EXPECT_EQ(canvas.Brush.Color, 0x00FFFF);
    EXPECT_EQ(canvas.Brush.Style, bsSolid);
  }
  EXPECT_EQ(bmp.Pixel(100, 60), clWhite);
}

TEST(BezierDraw, ConstructionLinesAreGreen) {
  TBitmap bmp(200, 100);
  TBezierCurve c = MakeCurve({10, 80}, {190, 80}, {100, 0});
  // The curve itself passes through (100,20), one of the probes, and its dark stroke could hide
  // the green line there.
  c.ShowCurve = false;
  c.ShowBuild = true;
  {
    TCairoCanvas canvas(bmp);
    c.Draw(&canvas);
  }
  // The first midpoint is (55,40), half way from S to the control point, so (32,60) lies half way
  // along that first stretch.
  EXPECT_TRUE(GreenNear(bmp, 32, 60));   // control polygon, between S and the first midpoint
  EXPECT_TRUE(GreenNear(bmp, 145, 40));  // control polygon through the third midpoint
  EXPECT_TRUE(GreenNear(bmp, 100, 20));  // second-level midpoints (78, 20) to (122, 20)
  EXPECT_EQ(bmp.Pixel(100, 80), clWhite);  // the chord is not drawn
  EXPECT_EQ(bmp.Pixel(100, 50), clWhite);
}

// Circles of radius 8 around the flattened points, 5 or 6 pixels apart.
TEST(BezierDraw, MidPointCirclesAreOutlines) {
  TBitmap bmp(200, 100);
  // The last argument is the step radius, and the circles are drawn with that same radius.
  TBezierCurve c = MakeCurve({10, 80}, {190, 80}, {100, 0}, 8);
  c.ShowCurve = false;
  c.ShowMidPoints = true;
  {
    TCairoCanvas canvas(bmp);
    canvas.Brush = {0x00FFFF, bsSolid};
    c.Draw(&canvas);
  }
  // Eight pixels above and eight to the left of S, so both probes are on the rim of the first
  // circle.
  EXPECT_TRUE(GreenNear(bmp, 10, 72));
  EXPECT_TRUE(GreenNear(bmp, 2, 80));
  // The brush colour has no blue, so a filled circle would bring this channel down to 0 at its
  // centre, while bare paper keeps it high.
  EXPECT_GT((bmp.Pixel(10, 80) >> 16) & 0xFF, 200) << "circle filled with the brush";
  EXPECT_EQ(bmp.Pixel(100, 50), clWhite);
}

TEST(BezierDraw, RefreshAndAssignUseTheLastCanvas) {
  TBitmap bmp(200, 100);
  {
    TCairoCanvas canvas(bmp);
    canvas.Pen.Width = 3;
    // Both curves live inside the block of the canvas, because they keep a reference to it for a
    // later Refresh.
    TBezierCurve a = MakeCurve({10, 80}, {190, 80}, {100, 0});
    a.ShowCurve = false;
    a.Draw(&canvas);  // remembers the canvas, draws nothing
    TBezierCurve b;
    // The remembered canvas is copied along with the settings, so b can draw although its own Draw
    // is not called.
    b.Assign(a);
    b.ShowCurve = true;
    b.SetPointsSEC({10, 20}, {190, 20}, {100, 100});
    b.Refresh();  // middle point (100, 80)
    EXPECT_EQ(b.GetMiddlePoint(), (TPoint{100, 80}));
  }
  EXPECT_TRUE(Dark(bmp.Pixel(100, 80)));
  // The middle of the curve that a kept hidden, and of b's chord: neither may leave a mark.
  EXPECT_EQ(bmp.Pixel(100, 20), clWhite);
}

}  // namespace
}  // namespace kv::render
