// Arrows at the map's current view: where they meet the borders of their
// objects, their line or curve, tips and title.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "model/elements.h"
#include "model/view.h"
#include "render/bezier.h"
#include "render/canvas.h"
#include "render/textdesc.h"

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

// An arrow placed by Display at View, laid out for painting: its thickness,
// its line or curve, the middle point its title sits on and its tips, found
// once for any number of paintings (the bands of a picture).
struct TArrowLayout {
  bool Valid = false;  // Display was valid: the arrow is painted
  bool Curved = false;
  int32_t Thickness = 0;
  // The curve's four Bezier points; a line's ends are the first and the last.
  TPoint Points[4];
  TPoint Middle;
  // The tips drawn: the backward one first.
  int32_t TipCount = 0;
  std::array<TPoint, 3> Tips[2];
};
TArrowLayout LayOutArrow(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View);
// The arrow's title placed on the layout's middle point for painting; null
// without one to draw.
std::unique_ptr<TPlacedText> PlaceTitle(const TArrow& Arrow, const TArrowLayout& Layout, const TView& View);

// Paints the arrow placed by Display at View when Display is valid; an error
// while painting it is dropped (running out of memory is not).
void Paint(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View, TCairoCanvas& Dest, bool DrawSel);
// The same laid out at View; Title, when given, is its title placed there
// (PlaceTitle).
void Paint(const TArrow& Arrow, const TArrowLayout& Layout, const TView& View, TCairoCanvas& Dest, bool DrawSel,
           const TPlacedText* Title = nullptr);
// The same with the arrow's own display values at its map's view.
void Paint(TArrow& Arrow, TCairoCanvas& Dest, bool DrawSel);
// The rows of pixels (From included, To excluded) that painting the arrow
// placed by Display may touch, with room to spare; none (From >= To) for an
// arrow that is not painted.
void PaintedRows(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View, int64_t& From, int64_t& To);
// The same laid out, with its title placed (null without one).
void PaintedRows(const TArrowLayout& Layout, const TPlacedText* Title, int64_t& From, int64_t& To);
// A filled triangle of length T with its point at P1, opening towards P2.
void DrawTip(TCairoCanvas& Dest, TPoint P1, TPoint P2, int32_t T);
// The curve of a curved arrow through its border points and control point,
// in pixels, calculated: as Display places it at View, or as the arrow's own
// display values place it at its map's view.
TKVBezierCurve ArrowCurve(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View);
TKVBezierCurve ArrowCurve(const TArrow& Arrow);
// The middle point of a curved arrow's curve (where its title sits) as
// Display places it at View, in pixels: ArrowCurve's, without the flattened
// list of hit tests (up to TBezierCurve::MaxSteps points to compute).
TPoint CurveMiddle(const TArrow& Arrow, const TArrowDisplay& Display, const TView& View);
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
