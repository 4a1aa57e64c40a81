// Builds RichView Format streams byte by byte for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

class RvfBytes {
 public:
  std::vector<uint8_t> data;

  // Bytes as they are.
  RvfBytes& Raw(const std::string& bytes) {
    for (char c : bytes) data.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  // A text line ended by CR LF.
  RvfBytes& Line(const std::string& bytes) { return Raw(bytes).Raw("\r\n"); }
  // UTF-16LE of a UTF-16 string, then the paragraph separator.
  RvfBytes& Utf16Line(const std::u16string& text) {
    for (char16_t u : text) {
      data.push_back(static_cast<uint8_t>(u & 0xFF));
      data.push_back(static_cast<uint8_t>(u >> 8));
    }
    data.push_back(0x29);
    data.push_back(0x20);
    return *this;
  }
  // Int32 length, then the bytes.
  RvfBytes& Block(const std::vector<uint8_t>& bytes) {
    const auto n = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Upper-case hex of the bytes as one line.
  RvfBytes& HexLine(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : bytes) {
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    return Line(hex);
  }
  size_t size() const { return data.size(); }
};

// Bytes of a hex string ("0E01...").
inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(v(hex[i]) * 16 + v(hex[i + 1])));
  return out;
}

// Delphi property-stream pieces for hand-made style collections.
struct Dfm {
  std::vector<uint8_t> bytes;
  Dfm& Byte(uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  Dfm& Short(const std::string& s) {
    bytes.push_back(static_cast<uint8_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Dfm& Name(const std::string& s) { return Short(s); }
  Dfm& String(const std::string& s) { return Byte(0x06).Short(s); }
  Dfm& Ident(const std::string& s) { return Byte(0x07).Short(s); }
  Dfm& Int8(int8_t v) { return Byte(0x02).Byte(static_cast<uint8_t>(v)); }
  Dfm& Int32(int32_t v) {
    Byte(0x04);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Dfm& True() { return Byte(0x09); }
  Dfm& False() { return Byte(0x08); }
  Dfm& Set(const std::vector<std::string>& members) {
    Byte(0x0B);
    for (const auto& m : members) Short(m);
    return Byte(0x00);
  }
  Dfm& Collection() { return Byte(0x0E); }
  Dfm& Item() { return Byte(0x01); }
  Dfm& End() { return Byte(0x00); }
};

}  // namespace kvtest
