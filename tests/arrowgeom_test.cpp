// Arrow border points on ellipses, rectangles and rounded rectangles, the
// quadratic and circle helpers behind them, and the tip triangle.
#include "render/arrowgeom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/kvmath.h"

namespace kv::render {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// ---- SolveEquation ----

struct QuadCase {
  long double a, B, C;
  bool ok;
  long double x1, x2;
};

TEST(ArrowGeomSolve, RootsAndRefusals) {
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const std::vector<QuadCase> cases = {
      {1, -3, 2, true, 1, 2},      // two roots, smaller first
      {2, 0, -8, true, -2, 2},
      {1, 2, 1, true, -1, -1},     // double root
      {1, 0, 0, true, 0, 0},
      {-1, 0, 4, true, 2, -2},     // negative a: the formulas swap the order
      {1, 0, 1, false, 0, 0},      // negative discriminant
      {1, 1, 1, false, 0, 0},
      {0, 1, 1, false, 0, 0},      // not a quadratic
      {nan, 1, 1, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "x^2 + " << c.B << "x + " << c.C);
    long double x1 = 99, x2 = 99;
    ASSERT_EQ(SolveEquation(c.a, c.B, c.C, x1, x2), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(x1, c.x1);
    EXPECT_EQ(x2, c.x2);
    if (c.a > 0) {
      EXPECT_LE(x1, x2);
    }
  }
}

TEST(ArrowGeomSolve, RootsSatisfyTheEquation) {
  // Irrational roots of a > 0 equations, ordered and solving the equation.
  const long double cases[][3] = {{1.64L, 19.2L, -256}, {3, -7, -11}, {0.25L, 10, -3}};
  for (const auto& c : cases) {
    long double x1 = 0, x2 = 0;
    ASSERT_TRUE(SolveEquation(c[0], c[1], c[2], x1, x2));
    EXPECT_LT(x1, x2);
    for (long double x : {x1, x2}) {
      const long double scale = std::fabs(c[0] * x * x) + std::fabs(c[1] * x) + std::fabs(c[2]);
      EXPECT_NEAR(static_cast<double>((c[0] * x * x + c[1] * x + c[2]) / scale), 0.0, 1e-12);
    }
  }
}

// ---- GetLineOnCirclePoints ----

struct CircleCase {
  int32_t x1, y1, x2, y2, CX, CY, R;
  bool ok;
  TPoint A, B;
};

TEST(ArrowGeomCircle, Crossings) {
  const std::vector<CircleCase> cases = {
      {-3, 0, 10, 0, 0, 0, 5, true, {-5, 0}, {5, 0}},           // horizontal diameter
      {0, 0, 100, 80, 40, 20, 20, true, {20, 16}, {48, 38}},    // oblique chord, A left of B
      {100, 80, 0, 0, 40, 20, 20, true, {20, 16}, {48, 38}},    // direction does not matter
      {-9, 5, 9, 5, 0, 0, 5, true, {0, 5}, {0, 5}},             // tangent
      {0, 0, 10, 0, 0, 100, 5, false, {}, {}},                  // misses
      {7, 0, 7, 50, 7, 20, 10, false, {}, {}},                  // vertical: refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line (" << c.x1 << "," << c.y1 << ")-(" << c.x2 << ","
                                    << c.y2 << ") circle (" << c.CX << "," << c.CY << ") r " << c.R);
    TPoint a{-1, -1}, b{-1, -1};
    ASSERT_EQ(GetLineOnCirclePoints(c.x1, c.y1, c.x2, c.y2, c.CX, c.CY, c.R, a.X, a.Y, b.X, b.Y),
              c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a, c.A);
    EXPECT_EQ(b, c.B);
  }
}

// ---- Border points: ellipse and rectangle ----

struct BorderCase {
  int32_t PX, PY, CX, CY, LX, LY, R;
  bool ok;
  TPoint Result;
};

void CheckEllipse(const std::vector<BorderCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ellipse (" << c.CX << "," << c.CY << ") " << c.LX << "x"
                                    << c.LY << " to (" << c.PX << "," << c.PY << ")");
    TPoint r{-1, -1};
    ASSERT_EQ(GetLineOnEllipsePoint(c.PX, c.PY, c.CX, c.CY, c.LX, c.LY, r.X, r.Y), c.ok);
    if (c.ok) {
      EXPECT_EQ(r, c.Result);
    }
  }
}

void CheckRect(const std::vector<BorderCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rect (" << c.CX << "," << c.CY << ") " << c.LX << "x"
                                    << c.LY << " r " << c.R << " to (" << c.PX << "," << c.PY
                                    << ")");
    TPoint r{-1, -1};
    ASSERT_EQ(GetLineOnRectPoint(c.PX, c.PY, c.CX, c.CY, c.LX, c.LY, c.R, r.X, r.Y), c.ok);
    EXPECT_EQ(r, c.Result);
  }
}

TEST(ArrowGeomEllipse, ObliqueTargetsInAllQuadrants) {
  CheckEllipse({
      {200, 150, 100, 100, 50, 25, 0, true, {135, 118}},
      {0, 50, 100, 100, 50, 25, 0, true, {65, 82}},
      {200, 50, 100, 100, 50, 25, 0, true, {135, 82}},
      {0, 150, 100, 100, 50, 25, 0, true, {65, 118}},
      {160, 130, 100, 100, 50, 25, 0, true, {135, 118}},  // only the direction counts
      {200, 125, 100, 100, 50, 25, 0, true, {145, 111}},  // 44.72 rounds up
      {200, 200, 100, 100, 50, 50, 0, true, {135, 135}},  // circle
  });
}

TEST(ArrowGeomEllipse, AxisTargetsGiveEdgeMidpoints) {
  CheckEllipse({
      {300, 100, 100, 100, 50, 25, 0, true, {150, 100}},
      {-5, 100, 100, 100, 50, 25, 0, true, {50, 100}},
      {100, -7, 100, 100, 50, 25, 0, true, {100, 75}},
      {100, 999, 100, 100, 50, 25, 0, true, {100, 125}},
      {100, 100, 100, 100, 50, 25, 0, true, {150, 100}},  // the centre itself: right side
  });
}

TEST(ArrowGeomEllipse, DegenerateSizes) {
  CheckEllipse({
      {10, 20, 0, 0, 0, 0, 0, false, {}},       // a point: no direction off the axes
      {10, 0, 0, 0, 0, 0, 0, true, {0, 0}},     // on an axis the midpoint rule still applies
      {10, 20, 0, 0, 0, 30, 0, true, {0, 0}},   // flat ellipses collapse to the centre
      {10, 20, 0, 0, 30, 0, 0, true, {0, 0}},
  });
}

TEST(ArrowGeomRect, SharpCorners) {
  CheckRect({
      {300, 150, 100, 100, 50, 25, 0, true, {150, 112}},  // right edge
      {120, 200, 100, 100, 50, 25, 0, true, {105, 125}},  // bottom edge
      {-100, 50, 100, 100, 50, 25, 0, true, {50, 88}},    // left edge, truncated toward the centre
      {80, 0, 100, 100, 50, 25, 0, true, {95, 75}},       // top edge
      {200, 150, 100, 100, 50, 25, 0, true, {150, 125}},  // exactly through the corner
      {79, 200, 100, 100, 50, 25, 0, true, {95, 125}},    // -525 div 100 = -5, not -6
      {121, 200, 100, 100, 50, 25, 0, true, {105, 125}},
  });
}

TEST(ArrowGeomRect, AxisTargetsGiveEdgeMidpoints) {
  for (int32_t R : {0, 12}) {
    SCOPED_TRACE(R);
    CheckRect({
        {300, 100, 100, 100, 50, 25, R, true, {150, 100}},
        {-5, 100, 100, 100, 50, 25, R, true, {50, 100}},
        {100, -7, 100, 100, 50, 25, R, true, {100, 75}},
        {100, 999, 100, 100, 50, 25, R, true, {100, 125}},
    });
  }
}

TEST(ArrowGeomRect, RoundedCorners) {
  CheckRect({
      {100, 80, 0, 0, 60, 40, 20, true, {48, 38}},  // top/bottom point (50, 40) in the corner zone
      {-100, 80, 0, 0, 60, 40, 20, true, {-48, 38}},
      {100, -80, 0, 0, 60, 40, 20, true, {48, -38}},
      {-100, -80, 0, 0, 60, 40, 20, true, {-48, -38}},
      {100, 50, 0, 0, 60, 40, 20, true, {58, 29}},   // side point (60, 30) in the corner zone
      {10, 80, 0, 0, 60, 40, 20, true, {5, 40}},     // straight stretch of the bottom edge
      {100, 20, 0, 0, 60, 40, 20, true, {60, 12}},   // straight stretch of the right edge
      // Truncated to where an arc starts (x = 40.99, y = 20.99): still the straight stretch.
      {4099, 4000, 0, 0, 60, 40, 20, true, {40, 40}},
      {6000, 2099, 0, 0, 60, 40, 20, true, {60, 20}},
      {300, 280, 200, 200, 60, 40, 20, true, {248, 238}},  // same shape elsewhere
  });
}

TEST(ArrowGeomRect, LineMissingTheCornerCircle) {
  // The truncated edge point (-2, -5) is taken as the top edge, but the real ray
  // meets y = -5 at x = -2.83, past the corner, and passes outside the corner
  // circle around (-1, -4): the result is that circle's centre and false.
  CheckRect({
      {-17, -30, 0, 0, 2, 5, 1, false, {-1, -4}},
      {17, -30, 0, 0, 2, 5, 1, false, {1, -4}},
      {-17, 30, 0, 0, 2, 5, 1, false, {-1, 4}},
      {17, 30, 0, 0, 2, 5, 1, false, {1, 4}},
      {-17, -32, 0, 0, 2, 5, 1, true, {-2, -4}},  // slightly steeper: hits the arc
  });
}

// ---- Tips ----

struct TipCase {
  TPoint P2;
  int32_t T;
  TPoint First, Second;
};

TEST(ArrowGeomTip, CornersByDirection) {
  const TPoint P1{100, 100};
  const std::vector<TipCase> cases = {
      {{0, 100}, 16, {85, 95}, {85, 105}},     // coming from the left
      {{200, 100}, 16, {115, 105}, {115, 95}}, // from the right
      {{100, 0}, 16, {105, 85}, {95, 85}},     // from above
      {{100, 200}, 16, {95, 115}, {105, 115}}, // from below
      {{100, 100}, 16, {95, 115}, {105, 115}}, // no direction: atan2(0, 0) = 0
      {{200, 200}, 100, {142, 191}, {191, 142}},
      {{0, 100}, 0, {100, 100}, {100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "towards (" << c.P2.X << "," << c.P2.Y << ") T " << c.T);
    const auto poly = TipPolygon(P1, c.P2, c.T);
    EXPECT_EQ(poly[0], c.First);
    EXPECT_EQ(poly[1], P1);
    EXPECT_EQ(poly[2], c.Second);
  }
}

TEST(ArrowGeomTip, Length) {
  const int32_t cases[][2] = {{0, 3}, {1, 8}, {2, 16}, {3, 24}, {-1, 3}, {kMax, 3}};
  for (const auto& c : cases) EXPECT_EQ(ArrowTipLength(c[0]), c[1]) << "thickness " << c[0];
}

// ---- Extreme coordinates: 32-bit wrapping, never undefined behaviour ----

TEST(ArrowGeomExtreme, WrappedDifferences) {
  // kMin - kMax wraps to 1: the target looks one pixel away.
  CheckEllipse({{kMin, kMin, kMax, kMax, 10, 10, 0, true, {kMax - 7, kMax - 7}}});
  CheckRect({
      {kMin, kMin + 5, kMax, kMax, 10, 10, 5, true, {kMax - 1, kMax - 10}},
      {kMax, 0, kMax, kMax, 10, 10, 0, true, {kMax, kMax - 10}},
      {0, kMax, kMax, kMax, 10, 10, 0, true, {kMax - 10, kMax}},
      {5, 0, 0, 0, kMax, kMax, 0, true, {kMax, 0}},
      {5, 5, 0, 0, kMax, kMax, 0, true, {429496728, kMax}},  // kMax * 5 wraps before div 5
  });
  TPoint a, b;
  ASSERT_TRUE(GetLineOnCirclePoints(kMin, kMin, kMax, kMax, 0, 0, kMax, a.X, a.Y, b.X, b.Y));
  EXPECT_EQ(a, (TPoint{-1518500249, -1518500249}));
  EXPECT_EQ(b, (TPoint{1518500249, 1518500249}));
  const auto tip = TipPolygon({kMax, kMax}, {kMin, kMax}, 16);  // wraps: P2 is to the right
  EXPECT_EQ(tip[0], (TPoint{kMin + 14, kMin + 4}));
  EXPECT_EQ(tip[2], (TPoint{kMin + 14, kMax - 5}));
}

TEST(ArrowGeomExtreme, SweepOfLimitValues) {
  const int32_t v[] = {kMin, kMin + 1, -46341, -1, 0, 1, 46341, kMax - 1, kMax};
  for (int32_t c : v) {
    for (int32_t p : v) {
      for (int32_t l : v) {
        for (int32_t r : v) {
          TPoint e, q, a, b;
          GetLineOnEllipsePoint(p, r, c, l, l, r, e.X, e.Y);
          GetLineOnRectPoint(p, r, c, l, l, r, r, q.X, q.Y);
          GetLineOnRectPoint(p, c, r, l, l, l, r, q.X, q.Y);
          GetLineOnCirclePoints(c, l, p, r, c, p, r, a.X, a.Y, b.X, b.Y);
          EXPECT_EQ(TipPolygon({c, p}, {l, r}, ArrowTipLength(r))[1], (TPoint{c, p}));
        }
        // Level targets give the side midpoint on both shapes, whatever the sizes.
        const int32_t want = p < c ? num::Sub(c, l) : num::Add(c, l);
        TPoint e, q;
        ASSERT_TRUE(GetLineOnEllipsePoint(p, c, c, c, l, l, e.X, e.Y));
        ASSERT_TRUE(GetLineOnRectPoint(p, c, c, c, l, l, l, q.X, q.Y));
        EXPECT_EQ(e, (TPoint{want, c}));
        EXPECT_EQ(q, (TPoint{want, c}));
      }
    }
  }
}

}  // namespace
}  // namespace kv::render
