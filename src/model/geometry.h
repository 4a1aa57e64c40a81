// Rectangle helpers of the box layout and of painting.
#pragma once

#include <cstdint>

#include "model/types.h"

namespace kv {

// Swaps corners so that x1 <= x2 and y1 <= y2.
void NormalizeArea(TArea& A);
// The largest rectangle of aspect W : H inside R, centred in it (a picture
// smaller than R is enlarged); (0, 0, 10, 10) for an empty R or a W or H of 0.
TRect FitRect(int32_t W, int32_t H, const TRect& R);
// R scaled about its centre by factor.
TRect ShrinkRect(const TRect& R, double factor);

}  // namespace kv
