// Arrows at the map's current view: where they meet the borders of their
// objects, their line or curve, tips and title.
#pragma once

#include <cstdint>

#include "model/elements.h"
#include "model/view.h"
#include "render/bezier.h"
#include "render/canvas.h"

namespace kv::render {

// Where an arrow is drawn at a view: its border points in pixels and whether
// both exist.
struct TArrowDisplay {
  TPoint Points[2];
  bool Valid = false;
};

// The arrow at a view, written nowhere: where the line (or the curve, towards
// its control point) leaves each end object at that view; an end without an
// object keeps the arrow's own point (Points).
TArrowDisplay ArrowDisplayAt(const TArrow& Arrow, const TView& View);
// Refreshes both end objects' display values and computes the arrow's border
// points (Points) and whether they exist (Valid), at the map's view.
void UpdateDisplayInfo(TArrow& Arrow);

// Paints the arrow placed by Display at View when Display is valid; an error
// while painting it is dropped (running out of memory is not).
void Paint(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View, TCairoCanvas& Dest, bool DrawSel);
// The same with the arrow's own display values at its map's view.
void Paint(TArrow& Arrow, TCairoCanvas& Dest, bool DrawSel);
// The rows of pixels (From included, To excluded) that painting the arrow
// placed by Display may touch, with room to spare; none (From >= To) for an
// arrow that is not painted.
void PaintedRows(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View, int64_t& From, int64_t& To);
// A filled triangle of length T with its point at P1, opening towards P2.
void DrawTip(TCairoCanvas& Dest, TPoint P1, TPoint P2, int32_t T);
// The curve of a curved arrow through its border points and control point,
// in pixels, calculated: as Display places it at View, or as the arrow's own
// display values place it at its map's view.
TKVBezierCurve ArrowCurve(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View);
TKVBezierCurve ArrowCurve(const TArrow& Arrow);
// The arrow's middle point in map units (after UpdateDisplayInfo).
void GetCenter(TArrow& Arrow, int32_t& X, int32_t& Y);
// The title box size in map units (after UpdateDisplayInfo).
void GetSize(TArrow& Arrow, int32_t& LX, int32_t& LY);
// Switches the curve on (control point between the two objects' centres) or off.
void SetArrowCurve(TArrow& Arrow, bool aValue);
// The pen thickness in pixels at a view, and at the map's view.
int32_t ArrowThickness(const TArrow& Arrow, const TView& View);
int32_t ArrowThickness(const TArrow& Arrow);

}  // namespace kv::render
