// Text and bytes that know nothing of the map: byte strings, ASCII case,
// names ordered as Windows lists them, UTF-8 and its escaped forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using TBytes = std::vector<uint8_t>;

// ASCII letters in lower or upper case; other bytes unchanged.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string AsciiLower(std::string_view s);
// Orders names as the Windows file system lists them: ASCII letters compared
// in upper case, then byte by byte; names equal that way by their bytes.
bool FoldedNameLess(std::string_view a, std::string_view b);

// The text without leading and trailing blanks and control characters.
std::string TrimBlanks(const std::string& s);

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
