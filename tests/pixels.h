// Colours and pixel searches for the painting tests.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "render/canvas.h"

namespace kvtest {

using kv::TColor;

constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kYellow = 0x00FFFF;

inline std::string Hex(TColor c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06X", static_cast<unsigned>(c));
  return buf;
}

inline int32_t Channel(TColor c, int shift) { return (c >> shift) & 0xFF; }
// Clearly drawn: some channel well away from white.
inline bool IsInk(TColor c) { return Channel(c, 0) < 192 || Channel(c, 8) < 192 || Channel(c, 16) < 192; }
// Within a few steps per channel: for pixels on a curved edge, where the
// antialiased coverage may miss full by a hair.
inline bool Near(TColor c, TColor expected, int32_t tolerance = 8) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(Channel(c, shift) - Channel(expected, shift)) > tolerance) return false;
  }
  return true;
}

// The bounding box of the pixels accepted by isInk.
struct InkBox {
  int32_t Left = INT32_MAX, Top = INT32_MAX, Right = -1, Bottom = -1;
  int32_t Count = 0;
};
inline InkBox FindInk(const kv::render::TBitmap& b, const std::function<bool(TColor)>& isInk) {
  InkBox r;
  for (int32_t y = 0; y < b.Height(); ++y) {
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (!isInk(b.Pixel(x, y))) continue;
      ++r.Count;
      r.Left = std::min(r.Left, x);
      r.Right = std::max(r.Right, x);
      r.Top = std::min(r.Top, y);
      r.Bottom = std::max(r.Bottom, y);
    }
  }
  return r;
}
inline int32_t CountNonWhite(const kv::render::TBitmap& b) {
  return FindInk(b, [](TColor c) { return c != kv::clWhite; }).Count;
}

}  // namespace kvtest
