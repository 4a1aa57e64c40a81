// Single-byte code pages: decoding of legacy strings and encoding of the
// package's text files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/text.h"

namespace kv {

class TCodePage {
 public:
  // The code page for a user-given name ("1252", "cp1252", "windows-1252",
  // "iso-8859-15", "koi8-r", ...); none when the name is not a single-byte
  // code page known here. Tables are built once per name and shared.
  static std::shared_ptr<const TCodePage> Find(const std::string& name);
  // Windows-1252, the default ANSI code page.
  static const TCodePage& Default();

  const std::string& Name() const { return FName; }
  // Bytes in this code page to UTF-8. Bytes the code page leaves undefined
  // stand for the code point of the same value.
  std::string Decode(const char* data, size_t size) const;
  std::string Decode(const std::string& bytes) const { return Decode(bytes.data(), bytes.size()); }
  // UTF-8 to this code page; characters it lacks (and malformed UTF-8) become "?".
  std::string Encode(const std::string& utf8) const;

 private:
  std::string FName;
  std::array<char32_t, 256> FToUnicode{};
  std::unordered_map<char32_t, uint8_t> FFromUnicode;
};

}  // namespace kv
