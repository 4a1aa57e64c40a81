// Text measuring and drawing with Pango: 96 pixels per inch, hinted metrics
// (whole-pixel advances, ascents and descents), fonts found through the
// converter's own font configuration. Each thread has its own font map and
// context; measuring and drawing use the same ones.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/canvas.h"

namespace kv::render {

struct TTextExtent {
  int32_t Width = 0;
  int32_t Height = 0;  // the font's cell: ascent + descent
};

struct TFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
};

// Rows of pixels relative to a cell's top: Top included, Bottom excluded.
struct TTextRows {
  int32_t Top = 0;
  int32_t Bottom = 0;
};

TTextExtent MeasureText(const TFont& Font, std::string_view Text);
// The rows DrawText may touch with the cell's top at 0: the cell, and the
// ink of the glyphs (marks stacked on a letter may rise far above it).
TTextRows TextRows(const TFont& Font, std::string_view Text);
TFontMetrics FontMetrics(const TFont& Font);
// Draws Text with its cell's top-left corner at (X, Y) in device pixels,
// over a rectangle of Background unless that is clNone.
void DrawText(cairo_t* cr, int32_t X, int32_t Y, const TFont& Font, std::string_view Text, TColor Background);

// Each thread lays a text out once in a font and keeps it for measuring and
// drawing it again, at most MaxTextLayouts texts of up to MaxKeptTextBytes
// each; how many it keeps now.
constexpr size_t MaxTextLayouts = 4096;
constexpr size_t MaxKeptTextBytes = 256;
size_t KeptTextLayouts();

// The face the font configuration picks for a family name (for tests and
// diagnostics).
std::string ResolvedFamily(const std::string& Family);

}  // namespace kv::render
