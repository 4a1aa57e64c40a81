// Where arrows meet the borders of their objects, and the shape of their tips.
//
// Pure pixel geometry: integer coordinates wrap as 32-bit values, halvings and
// divisions truncate toward zero, real values are long double and are rounded
// to the nearest integer with halves to even.
#pragma once

#include <array>
#include <cstdint>

#include "model/types.h"

namespace kv::render {

// Real roots of a*x^2 + B*x + C = 0, x1 = (-B - sqrt(D)) / 2a, x2 = (sqrt(D) - B) / 2a
// (x1 <= x2 for a > 0). False for a negative (or NaN) discriminant and for a = 0.
bool SolveEquation(long double a, long double B, long double C, long double& x1, long double& x2);

// The two points where the line through (x1, y1) and (x2, y2) crosses the circle
// of centre (CX, CY) and radius R, ordered by X. False when the line misses the
// circle and for a vertical line (x1 = x2), which is never asked for.
bool GetLineOnCirclePoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t CX, int32_t CY,
                           int32_t R, int32_t& AX, int32_t& AY, int32_t& BX, int32_t& BY);

// Where the ray from the centre (CX, CY) towards (PX, PY) leaves the ellipse of
// half axes LX, LY. False for a zero-size ellipse and a target off both axes.
bool GetLineOnEllipsePoint(int32_t PX, int32_t PY, int32_t CX, int32_t CY, int32_t LX, int32_t LY,
                           int32_t& RX, int32_t& RY);

// The same for the rectangle of half sizes LX, LY with corner radius R (0: sharp
// corners). False when the ray through a corner zone misses the corner circle;
// RX, RY then hold that circle's centre.
bool GetLineOnRectPoint(int32_t PX, int32_t PY, int32_t CX, int32_t CY, int32_t LX, int32_t LY,
                        int32_t R, int32_t& RX, int32_t& RY);

// The tip triangle with its point at P1, opening towards P2, of length T and
// 20 degrees on either side: {first corner, P1, second corner}.
std::array<TPoint, 3> TipPolygon(TPoint P1, TPoint P2, int32_t T);

// Tip length for a line of that thickness: 8 times it, at least 3.
int32_t ArrowTipLength(int32_t Thickness);

}  // namespace kv::render
