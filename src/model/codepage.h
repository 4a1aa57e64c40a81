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

// UTF-8 helpers.
void AppendUtf8(std::string& out, char32_t cp);
// Replaces malformed sequences by U+FFFD.
std::string SanitizeUtf8(const char* data, size_t size);
// Decodes one code point at pos (advancing it). A malformed sequence (bad
// lead or continuation byte, cut short, overlong, surrogate) gives U+FFFD,
// advances by one byte and sets *malformed.
char32_t NextCodePoint(std::string_view s, size_t& pos, bool* malformed = nullptr);

// How EscapedText shows a text.
enum class TEscape {
  // For people (a log line, a message, a page): every character a terminal
  // or HTML would act on or refuse is shown as JSON writes it ("\n",
  // "\u001b"), each byte that is not UTF-8 as "\xff"; a backslash stays
  // as it is.
  Visible,
  // The same, and a backslash is doubled, so that the form is valid UTF-8
  // and gives back the exact bytes (UnescapeText): a name's exact form.
  Exact,
};
// The text with its control characters (C0, DEL, C1), the code points
// HTML forbids (noncharacters) and its bytes that are not UTF-8 escaped;
// every other character as it is.
std::string EscapedText(std::string_view s, TEscape form = TEscape::Visible);
// The bytes an Exact form stands for; false when `s` is not such a form.
bool UnescapeText(std::string_view s, std::string& bytes);

}  // namespace kv
