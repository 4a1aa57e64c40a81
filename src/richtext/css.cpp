// The CSS values the HTML reader takes from style attributes and from the
// presentational attributes that spell the same things.
#include "richtext/css.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/bytes.h"
#include "base/kvmath.h"
#include "model/codepage.h"
#include "richtext/html_internal.h"

namespace kv::rv::css {

using html::HtmlHolds;

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the same characters, so it lives no longer than the text passed in.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsCssSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsCssSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsHex(char c) { return bytes::HexDigitValue(c) >= 0; }

// Collects characters in cur and closes a declaration at each semicolon outside strings and
// brackets. "color: red; background: url(a;b)" gives (color, red) and (background, url(a;b)).
// Pairs keep their order and repeats are kept, so the caller decides which one wins.
std::vector<std::pair<std::string, std::string>> ParseDeclarations(std::string_view css) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string cur;
  char quote = 0;
  int depth = 0;
  auto finish = [&]() {
    // The first colon splits, so further colons stay in the value. A piece without a colon is
    // dropped.
    const size_t colon = cur.find(':');
    if (colon != std::string::npos) {
      const std::string name = AsciiLower(Trim(std::string_view(cur).substr(0, colon)));
      std::string_view value = Trim(std::string_view(cur).substr(colon + 1));
      // The suffix is 10 characters long, and the size test keeps the subtraction from wrapping.
      // "red !important" is reduced to "red".
      if (value.size() >= 10 && AsciiLower(value.substr(value.size() - 10)) == "!important")
        value = Trim(value.substr(0, value.size() - 10));
      if (!name.empty()) out.emplace_back(name, std::string(value));
    }
    cur.clear();
  };
  for (size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (quote) {
      cur += c;
      // The character after a backslash is taken along unseen, so an escaped quote does not end
      // the string.
      if (c == '\\' && i + 1 < css.size()) {
        cur += css[++i];
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const size_t end = css.find("*/", i + 2);
      // Stops on the closing slash, which the loop's own increment then passes. A comment without
      // an end swallows the rest.
      i = end == std::string_view::npos ? css.size() : end + 1;
    } else if (c == ';' && depth == 0) {
      finish();
    } else {
      if (c == '"' || c == '\'') quote = c;
      if (c == '(') ++depth;
      // A stray closing bracket leaves depth at 0; a negative depth would keep later semicolons
      // from splitting.
      if (c == ')' && depth > 0) --depth;
      cur += c;
    }
  }
  // The last declaration needs no semicolon after it.
  finish();
  return out;
}

namespace {

// Appends the character of a CSS escape starting after the backslash at
// s[i]; advances i past it.
void AppendCssEscape(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size()) return;
  if (IsHex(s[i])) {
    uint32_t cp = 0;
    size_t n = 0;
    // At most six hex digits belong to one escape, and one blank after them is its terminator.
    // After the backslash, "41 B" gives "A" and leaves i at the "B".
    while (i < s.size() && n < 6 && IsHex(s[i])) {
      cp = cp * 16 + static_cast<uint32_t>(bytes::HexDigitValue(s[i]));
      ++i;
      ++n;
    }
    if (i < s.size() && IsCssSpace(s[i])) ++i;
    // Zero, surrogates and values past the Unicode range cannot stand as characters and become
    // U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    AppendUtf8(out, cp);
  } else if (s[i] == '\n' || s[i] == '\r' || s[i] == '\f') {
    ++i;  // an escaped line end continues the string
  } else {
    out += s[i++];
  }
}

// Font names keep printable characters only, without outer blanks: what a
// CSS escape spells and a page could not hold goes too.
std::string CleanFontName(std::string_view name) {
  // Repaired first, so that the loop below walks well-formed UTF-8.
  const std::string valid = SanitizeUtf8(name.data(), name.size());
  std::string out;
  size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t cp = NextCodePoint(valid, pos);
    if (cp < 0x20 || cp == 0x2029 || !HtmlHolds(cp)) continue;
    // At most 255 bytes, cut between characters.
    std::string one;
    AppendUtf8(one, cp);
    if (out.size() + one.size() > 255) break;
    out += one;
  }
  return std::string(Trim(out));
}

}  // namespace

// Takes either a quoted name or the words up to the first comma. The generic names at the end are
// mapped for unquoted values alone: a quoted "serif" stays a font of that name. An empty result
// means that no family was given.
std::string FirstFamily(std::string_view value) {
  std::string_view v = Trim(value);
  std::string name;
  if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
    const char q = v[0];
    size_t i = 1;
    while (i < v.size() && v[i] != q) {
      if (v[i] == '\\') {
        ++i;
        AppendCssEscape(v, i, name);
      } else {
        name += v[i++];
      }
    }
    return CleanFontName(name);
  }
  // Unquoted: identifiers up to the comma, blanks between them collapsed.
  bool blank = false;
  for (size_t i = 0; i < v.size() && v[i] != ',';) {
    if (IsCssSpace(v[i])) {
      blank = true;
      ++i;
      continue;
    }
    // A blank is written when the next character arrives, so blanks before the comma leave no
    // trace and runs shrink to one.
    if (blank && !name.empty()) name += ' ';
    blank = false;
    if (v[i] == '\\') {
      ++i;
      AppendCssEscape(v, i, name);
    } else {
      name += v[i++];
    }
  }
  const std::string lower = AsciiLower(name);
  if (lower == "serif") return "Times New Roman";
  if (lower == "sans-serif") return "Arial";
  if (lower == "monospace") return kMonospace;
  if (lower == "inherit" || lower == "initial" || lower == "unset") return std::string();
  return CleanFontName(name);
}

namespace {

// Reads a number at the very start of s and sets used to the characters it took, so the caller
// finds the unit behind it. "2em" gives 2 with used at 1: an "e" without digits after it is not an
// exponent. On failure used is left alone.
std::optional<double> ParseNumber(std::string_view s, size_t& used) {
  double v = 0;
  const char* b = s.data();
  // std::from_chars does not accept a plus sign, so it is stepped over; used still counts it.
  if (!s.empty() && s[0] == '+') ++b;
  const auto r = std::from_chars(b, s.data() + s.size(), v);
  if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  used = static_cast<size_t>(r.ptr - s.data());
  return v;
}

// Names must be in lower case, because ParseColor lowers its input before comparing.
struct TNamedColor {
  const char* Name;
  TColor Color;
};
constexpr TNamedColor kNamedColors[] = {
    {"aqua", Rgb(0, 255, 255)},     {"black", Rgb(0, 0, 0)},         {"blue", Rgb(0, 0, 255)},
    {"fuchsia", Rgb(255, 0, 255)},  {"gray", Rgb(128, 128, 128)},    {"grey", Rgb(128, 128, 128)},
    {"green", Rgb(0, 128, 0)},      {"lime", Rgb(0, 255, 0)},        {"maroon", Rgb(128, 0, 0)},
    {"navy", Rgb(0, 0, 128)},       {"olive", Rgb(128, 128, 0)},     {"orange", Rgb(255, 165, 0)},
    {"purple", Rgb(128, 0, 128)},   {"red", Rgb(255, 0, 0)},         {"silver", Rgb(192, 192, 192)},
    {"teal", Rgb(0, 128, 128)},     {"white", Rgb(255, 255, 255)},   {"yellow", Rgb(255, 255, 0)},
    {"cyan", Rgb(0, 255, 255)},     {"magenta", Rgb(255, 0, 255)},   {"brown", Rgb(165, 42, 42)},
    {"pink", Rgb(255, 192, 203)},   {"gold", Rgb(255, 215, 0)},      {"violet", Rgb(238, 130, 238)},
    {"indigo", Rgb(75, 0, 130)},    {"darkred", Rgb(139, 0, 0)},     {"darkgreen", Rgb(0, 100, 0)},
    {"darkblue", Rgb(0, 0, 139)},   {"lightgray", Rgb(211, 211, 211)}, {"lightgrey", Rgb(211, 211, 211)},
    {"darkgray", Rgb(169, 169, 169)}, {"darkgrey", Rgb(169, 169, 169)},
};

}  // namespace

// Tries the hex forms, then rgb() and rgba(), then the names. Opacity is dropped: a fourth or
// eighth hex digit and the fourth argument of rgba() do not reach the result.
std::optional<TColor> ParseColor(std::string_view value, bool bareHex) {
  const std::string s = AsciiLower(Trim(value));
  std::string_view hex;
  if (!s.empty() && s[0] == '#') {
    hex = std::string_view(s).substr(1);
  } else if (bareHex && s.size() == 6 && std::all_of(s.begin(), s.end(), IsHex)) {
    hex = s;
  }
  if (!hex.empty()) {
    if (!std::all_of(hex.begin(), hex.end(), IsHex)) return std::nullopt;
    int c[3];
    if (hex.size() == 3 || hex.size() == 4) {
      // Multiplying by 17 doubles the digit: "f" gives 255 and "8" gives 136, so "#f80" is (255,
      // 136, 0).
      for (int k = 0; k < 3; ++k) c[k] = bytes::HexDigitValue(hex[k]) * 17;
    } else if (hex.size() == 6 || hex.size() == 8) {
      for (int k = 0; k < 3; ++k) c[k] = bytes::HexDigitValue(hex[2 * k]) * 16 + bytes::HexDigitValue(hex[2 * k + 1]);
    } else {
      return std::nullopt;
    }
    return Rgb(c[0], c[1], c[2]);
  }
  if (s.rfind("rgb(", 0) == 0 || s.rfind("rgba(", 0) == 0) {
    const size_t open = s.find('('), close = s.find(')');
    if (close == std::string::npos || close < open) return std::nullopt;
    std::string_view args = std::string_view(s).substr(open + 1, close - open - 1);
    int c[3];
    // Blanks and commas are skipped alike before each number, so both "1, 2, 3" and "1 2 3" are
    // read.
    for (int k = 0; k < 3; ++k) {
      while (!args.empty() && (IsCssSpace(args[0]) || args[0] == ',')) args.remove_prefix(1);
      size_t used = 0;
      const std::optional<double> v = ParseNumber(args, used);
      if (!v) return std::nullopt;
      args.remove_prefix(used);
      double x = *v;
      if (!args.empty() && args[0] == '%') {
        // 20% becomes 51.
        x = x * 255.0 / 100.0;
        args.remove_prefix(1);
      }
      // Clamped before rounding, so 300 counts as 255 and -5 as 0.
      c[k] = static_cast<int>(num::Round(std::clamp(x, 0.0, 255.0)));
    }
    return Rgb(c[0], c[1], c[2]);
  }
  if (s == "transparent") return clNone;
  for (const TNamedColor& n : kNamedColors)
    if (s == n.Name) return n.Color;
  return std::nullopt;
}

// Relative sizes refer to parent, and rem to root, both in points. With a parent of 12, "1.5em"
// gives 18. A number without a unit, or with one not listed here, gives nullopt.
std::optional<double> ParseFontSize(std::string_view value, double parent, double root) {
  const std::string s = AsciiLower(Trim(value));
  static const std::pair<const char*, double> kKeywords[] = {
      {"xx-small", 6.75}, {"x-small", 7.5}, {"small", 9.75},     {"medium", 12},
      {"large", 13.5},    {"x-large", 18},  {"xx-large", 24},    {"xxx-large", 36}};
  std::optional<double> pt;
  for (const auto& [word, size] : kKeywords)
    if (s == word) pt = size;
  if (s == "smaller") pt = parent / 1.2;
  if (s == "larger") pt = parent * 1.2;
  if (!pt) {
    size_t used = 0;
    const std::optional<double> v = ParseNumber(s, used);
    if (!v) return std::nullopt;
    const std::string_view unit = std::string_view(s).substr(used);
    // Points per unit: 16px is 16 x 0.75 = 12 points.
    static const std::pair<const char*, double> kUnits[] = {
        {"pt", 1}, {"px", 0.75}, {"pc", 12}, {"in", 72}, {"cm", 72 / 2.54}, {"mm", 72 / 25.4}, {"q", 72 / 101.6}};
    for (const auto& [name, factor] : kUnits)
      if (unit == name) pt = *v * factor;
    if (unit == "em") pt = *v * parent;
    if (unit == "ex") pt = *v * parent / 2;
    if (unit == "rem") pt = *v * root;
    if (unit == "%") pt = *v * parent / 100;
  }
  // Zero and negative sizes are refused rather than raised to the minimum; other sizes are
  // clamped.
  if (!pt || !std::isfinite(*pt) || *pt <= 0) return std::nullopt;
  return std::clamp(*pt, kMinFontSize, kMaxFontSize);
}

std::optional<TRVAlignment> ParseAlign(std::string_view value) {
  const std::string s = AsciiLower(Trim(value));
  if (s == "left" || s == "start") return rvaLeft;
  if (s == "right" || s == "end") return rvaRight;
  if (s == "center" || s == "middle" || s == "-webkit-center") return rvaCenter;
  if (s == "justify") return rvaJustify;
  return std::nullopt;
}

// Goes through the words until one is recognised, so "inside square" passes over "inside" and
// gives a bullet. The flag is written for the word none and otherwise left as it was, so the
// caller must initialise it and pass a valid pointer.
std::optional<TRVListType> ParseListType(std::string_view value, bool* none) {
  std::string_view rest = Trim(value);
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !IsCssSpace(rest[end])) ++end;
    const std::string w = AsciiLower(rest.substr(0, end));
    rest = Trim(rest.substr(end));
    if (w == "none") {
      *none = true;
      return std::nullopt;
    }
    if (w == "disc" || w == "circle" || w == "square") return rvlstBullet;
    if (w == "decimal") return rvlstDecimal;
    if (w == "decimal-leading-zero") return rvlstDecimalLeadingZero;
    if (w == "lower-alpha" || w == "lower-latin") return rvlstLowerAlpha;
    if (w == "upper-alpha" || w == "upper-latin") return rvlstUpperAlpha;
    if (w == "lower-roman") return rvlstLowerRoman;
    if (w == "upper-roman") return rvlstUpperRoman;
    if (w == "lower-greek") return rvlstLowerGreek;
  }
  return std::nullopt;
}

// Text after the digits is ignored: "12px" gives 12. 2000000 is held to 1000000, but a number too
// large for long long gives nullopt.
std::optional<int32_t> ParseInt(std::string_view value) {
  std::string_view s = Trim(value);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  long long v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  return static_cast<int32_t>(std::clamp<long long>(v, -1000000, 1000000));
}

std::optional<std::string> ParseDimension(std::string_view value) {
  const std::string_view s = Trim(value);
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  // Nine digits at most, so the number the text spells fits in 32 bits.
  if (n == 0 || n > 9) return std::nullopt;
  return std::string(s.substr(0, n));
}

}  // namespace kv::rv::css
