// Arrows at the map's current view: where they meet the borders of their
// objects, their line or curve, tips and title.
#pragma once

#include <cstdint>

#include "model/elements.h"
#include "render/bezier.h"
#include "render/canvas.h"

namespace kv::render {

// Refreshes both end objects' display values and computes the arrow's border
// points (Points) and whether they exist (Valid).
void UpdateDisplayInfo(TArrow& Arrow);
// Paints a valid arrow; an error while painting it is dropped (running out of
// memory is not).
void Paint(TArrow& Arrow, TCairoCanvas& Dest, bool DrawSel);
// A filled triangle of length T with its point at P1, opening towards P2.
void DrawTip(TCairoCanvas& Dest, TPoint P1, TPoint P2, int32_t T);
// The curve of a curved arrow through its border points and control point,
// in pixels, calculated.
TKVBezierCurve ArrowCurve(const TArrow& Arrow);
// The arrow's middle point in map units (after UpdateDisplayInfo).
void GetCenter(TArrow& Arrow, int32_t& X, int32_t& Y);
// The title box size in map units (after UpdateDisplayInfo).
void GetSize(TArrow& Arrow, int32_t& LX, int32_t& LY);
// Switches the curve on (control point between the two objects' centres) or off.
void SetArrowCurve(TArrow& Arrow, bool aValue);
// The pen thickness in pixels.
int32_t ArrowThickness(const TArrow& Arrow);

}  // namespace kv::render
