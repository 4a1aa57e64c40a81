// Integer and rounding rules shared by the model, the readers and the layout.
//
// Coordinates are 32-bit integers that wrap on overflow (the stored files can
// hold any value), while the lengths a layout adds up are held at the bounds;
// halving truncates toward zero, Round goes to the nearest integer with
// halves to even, Trunc drops the fraction, and products with fractional
// constants are formed in long double before rounding.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kv::num {

// Wraps a wide result to 32 bits (two's complement), as 32-bit CPU arithmetic does.
constexpr int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

constexpr int32_t Add(int32_t a, int32_t b) { return Wrap32(int64_t{a} + b); }
constexpr int32_t Sub(int32_t a, int32_t b) { return Wrap32(int64_t{a} - b); }
constexpr int32_t Mul(int32_t a, int32_t b) { return Wrap32(int64_t{a} * b); }

// Integer division truncating toward zero; INT32_MIN div -1 wraps instead of trapping.
// Division by zero is a programming error and returns 0.
constexpr int32_t Div(int32_t a, int32_t b) {
  if (b == 0) return 0;
  return Wrap32(int64_t{a} / b);
}

// A wide result within 32 bits: past them, the nearest bound. For sums of
// lengths (a title's height) that may not wrap to the other sign.
constexpr int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
constexpr int32_t AddClamped(int32_t a, int32_t b) { return Clamp32(int64_t{a} + b); }

// (a + b) div 2 with the 32-bit sum.
constexpr int32_t Mid(int32_t a, int32_t b) { return Div(Add(a, b), 2); }

namespace detail {
inline int64_t ClampToInt64(long double v) {
  constexpr long double lo = static_cast<long double>(std::numeric_limits<int64_t>::min());
  constexpr long double hi = static_cast<long double>(std::numeric_limits<int64_t>::max());
  if (std::isnan(v)) return 0;
  if (v <= lo) return std::numeric_limits<int64_t>::min();
  if (v >= hi) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}
}  // namespace detail

// Drops the fraction (toward zero).
inline int64_t Trunc(long double v) { return detail::ClampToInt64(std::truncl(v)); }

// Nearest integer, halves to the even neighbour; independent of the FPU mode.
inline int64_t Round(long double v) {
  if (std::isnan(v)) return 0;
  long double f = std::floor(v);
  const long double d = v - f;
  if (d > 0.5L) {
    f += 1;
  } else if (d == 0.5L) {
    if (std::fmod(f, 2.0L) != 0) f += 1;
  }
  return detail::ClampToInt64(f);
}

// 32-bit results of the two rules, for fields that hold Integer values.
inline int32_t Round32(long double v) { return Wrap32(Round(v)); }
inline int32_t Trunc32(long double v) { return Wrap32(Trunc(v)); }

// value x factor in extended precision, truncated.
inline int64_t MulTrunc(int64_t value, long double factor) {
  return Trunc(static_cast<long double>(value) * factor);
}

}  // namespace kv::num
