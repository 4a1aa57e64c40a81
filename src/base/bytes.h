// Byte-level helpers shared by the stored formats: little-endian integers
// and hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"

namespace kv::bytes {

inline int32_t LoadLE32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

inline void StoreLE32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

inline void AppendLE32(TBytes& out, int32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  out.insert(out.end(), b, b + 4);
}

// Value of a hexadecimal digit (either case); -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Upper-case digit of the low four bits.
inline char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

// Two upper-case digits per byte.
inline void AppendHex(std::string& out, uint8_t b) {
  out += HexDigit(b >> 4);
  out += HexDigit(b);
}

}  // namespace kv::bytes
