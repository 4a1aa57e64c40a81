#include "render/arrowgeom.h"

#include <algorithm>
#include <cmath>

#include "base/kvmath.h"

namespace kv::render {

using num::Add;
using num::Div;
using num::Mul;
using num::Round32;
using num::Sub;

namespace {

// |v| as a 32-bit value: INT32_MIN stays INT32_MIN, as the CPU gives it.
int32_t Abs32(int32_t v) { return num::Wrap32(v < 0 ? -int64_t{v} : int64_t{v}); }

// dy / dx of two wrapped differences; dx must be nonzero.
long double Slope(int32_t dy, int32_t dx) {
  return static_cast<long double>(dy) / static_cast<long double>(dx);
}

}  // namespace

bool SolveEquation(long double a, long double B, long double C, long double& x1, long double& x2) {
  if (a == 0) return false;  // not a quadratic
  const long double D = B * B - 4 * a * C;
  if (!(D >= 0)) return false;  // negative or NaN
  const long double s = std::sqrt(D);
  const long double r2 = (s - B) / (2 * a), r1 = (-B - s) / (2 * a);
  if (!std::isfinite(r1) || !std::isfinite(r2)) return false;
  x1 = r1;
  x2 = r2;
  return true;
}

bool GetLineOnCirclePoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t CX, int32_t CY,
                           int32_t R, int32_t& AX, int32_t& AY, int32_t& BX, int32_t& BY) {
  // The line is taken as y = m x + b; a vertical one has no slope and is refused.
  // x2 - x1 wraps to a nonzero value whenever x2 != x1.
  if (x2 == x1) return false;
  const long double m = Slope(Sub(y2, y1), Sub(x2, x1));
  // v = m u + b in coordinates relative to the centre.
  const long double b = Sub(CX, x1) * m - Sub(CY, y1);
  const long double r = R;
  long double u1 = 0, u2 = 0;
  if (!SolveEquation(m * m + 1, 2 * m * b, b * b - r * r, u1, u2)) return false;
  AX = Add(CX, Round32(u1));
  AY = Add(CY, Round32(m * u1 + b));
  BX = Add(CX, Round32(u2));
  BY = Add(CY, Round32(m * u2 + b));
  return true;
}

namespace {
// A target level with the centre or straight above or below it meets the
// shape at the middle of that side.
bool AxisEdgePoint(int32_t PX, int32_t PY, int32_t CX, int32_t CY, int32_t LX, int32_t LY, int32_t& RX,
                   int32_t& RY) {
  if (PY == CY) {
    RX = PX < CX ? Sub(CX, LX) : Add(CX, LX);
    RY = CY;
    return true;
  }
  if (PX == CX) {
    RX = CX;
    RY = PY < CY ? Sub(CY, LY) : Add(CY, LY);
    return true;
  }
  return false;
}
}  // namespace

bool GetLineOnEllipsePoint(int32_t PX, int32_t PY, int32_t CX, int32_t CY, int32_t LX, int32_t LY,
                           int32_t& RX, int32_t& RY) {
  if (AxisEdgePoint(PX, PY, CX, CY, LX, LY, RX, RY)) return true;
  const long double m = Slope(Sub(PY, CY), Sub(PX, CX));  // PX != CX here
  const long double lx2 = static_cast<long double>(LX) * LX;
  const long double ly2 = static_cast<long double>(LY) * LY;
  const long double d = ly2 + lx2 * m * m;
  if (d == 0) return false;
  const long double xx = lx2 * ly2 / d;
  if (!(xx >= 0)) return false;
  const long double x = std::sqrt(xx);
  const int32_t ox = Round32(x), oy = Round32(m * x);
  if (PX < CX) {
    RX = Sub(CX, ox);
    RY = Sub(CY, oy);
  } else {
    RX = Add(CX, ox);
    RY = Add(CY, oy);
  }
  return true;
}

bool GetLineOnRectPoint(int32_t PX, int32_t PY, int32_t CX, int32_t CY, int32_t LX, int32_t LY,
                        int32_t R, int32_t& RX, int32_t& RY) {
  if (AxisEdgePoint(PX, PY, CX, CY, LX, LY, RX, RY)) return true;
  const int32_t sx = PX < CX ? -1 : 1, sy = PY < CY ? -1 : 1;
  // Both distances are nonzero here (a nonzero difference stays nonzero when wrapped).
  const int32_t dx = Abs32(Sub(PX, CX)), dy = Abs32(Sub(PY, CY));
  RX = Add(CX, Div(Mul(Mul(sx, LY), dx), dy));
  const bool horizontal = sx < 0 ? RX >= Sub(CX, LX) : RX <= Add(CX, LX);
  if (horizontal) {
    RY = Add(CY, Mul(sy, LY));
  } else {
    RY = Add(CY, Div(Mul(Mul(sy, LX), dy), dx));
    RX = Add(CX, Mul(sx, LX));
  }
  if (R == 0) return true;
  const bool corner =
      horizontal ? Abs32(Sub(RX, CX)) > Sub(LX, R) : Abs32(Sub(RY, CY)) > Sub(LY, R);
  if (!corner) return true;
  // On the arc of the corner circle; its centre stands as the result if the line misses.
  RX = Add(CX, Mul(sx, Sub(LX, R)));
  RY = Add(CY, Mul(sy, Sub(LY, R)));
  int32_t ax = 0, ay = 0, bx = 0, by = 0;
  if (!GetLineOnCirclePoints(CX, CY, PX, PY, RX, RY, R, ax, ay, bx, by)) return false;
  RX = PX < CX ? ax : bx;
  RY = PX < CX ? ay : by;
  return true;
}

std::array<TPoint, 3> TipPolygon(TPoint P1, TPoint P2, int32_t T) {
  constexpr long double kSpread = 0.3490658503988659L;  // 20 degrees
  // Direction from P1 to P2 as the unit vector (sin a, cos a).
  const long double a = std::atan2(static_cast<long double>(Sub(P2.X, P1.X)),
                                   static_cast<long double>(Sub(P2.Y, P1.Y)));
  const long double t = T;
  const auto corner = [&](long double angle) {
    return TPoint{Add(P1.X, Round32(t * std::sin(angle))), Add(P1.Y, Round32(t * std::cos(angle)))};
  };
  return {corner(a - kSpread), P1, corner(a + kSpread)};
}

int32_t ArrowTipLength(int32_t Thickness) { return std::max(Mul(Thickness, 8), int32_t{3}); }

}  // namespace kv::render
