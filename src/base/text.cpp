/*
 * Turns text between its raw bytes, its code points and a printable escaped form, and orders and
 * trims names. NextCodePoint is the one decoder: SanitizeUtf8 and EscapedText step through their
 * input with it and copy well-formed characters as the bytes they were. AppendUtf8 is the matching
 * encoder, used for replacements and for the code points UnescapeText reads. No state is kept
 * between calls, and malformed input is reported in the result, not by an exception.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/bytes.h"

namespace kv {

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

// A shorter name goes before a longer one it begins. Folding to upper case matters for the signs
// between the two alphabets: '_' (0x5F) comes after "Z" and so also after "z". The last comparison
// leaves only identical names equal, so "A.kv" and "a.kv" keep a fixed order.
bool FoldedNameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared unsigned: where char is signed, the bytes of accented letters would be negative and
    // come before the ASCII ones.
    const auto x = static_cast<unsigned char>(AsciiUpper(a[i])), y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// A text of blanks only gives an empty one, as b stops at e. The casts keep UTF-8 bytes from 0x80
// up, which a signed char would count as below ' '.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

void AppendUtf8(std::string& out, char32_t cp) {
  // A surrogate or a value past the last code point has no UTF-8 form; replacing it keeps the
  // output well formed whatever the caller passes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For U+20AC: 0x20AC >> 12 is 2, giving E2; the middle six bits are 2, giving 82; the low six
    // are 0x2C, giving AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The caller must see to it that pos is below s.size(), since the first byte is read unchecked.
// Every path advances pos, so a loop over a text always ends.
char32_t NextCodePoint(std::string_view s, size_t& pos, bool* malformed) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto bad = [&] {
    ++pos;
    if (malformed) *malformed = true;
    return char32_t{0xFFFD};
  };
  if (malformed) *malformed = false;
  const unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len;
  char32_t cp;
  // The smallest code point that needs this length; a lower one is an overlong form. C0 80 would
  // decode to 0, below 0x80, and is refused.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return bad();
  }
  // Only the lead byte is passed over, so E2 82 at the end of a text gives two replacements, one
  // for each byte.
  if (pos + len > s.size()) return bad();
  for (int i = 1; i < len; ++i) {
    const unsigned char cc = byte(pos + i);
    // The byte that breaks a sequence is not consumed: in E2 41 the 'A' is decoded by the next
    // call.
    if ((cc & 0xC0) != 0x80) return bad();
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad();
  pos += len;
  return cp;
}

std::string SanitizeUtf8(const char* data, size_t size) {
  const std::string_view in(data, size);
  std::string out;
  out.reserve(size);
  size_t pos = 0;
  while (pos < in.size()) {
    const size_t start = pos;
    bool malformed;
    const char32_t cp = NextCodePoint(in, pos, &malformed);
    if (malformed)
      AppendUtf8(out, cp);
    else
      out.append(in.substr(start, pos - start));
  }
  return out;
}

namespace {

bool ShownEscaped(char32_t cp) {
  // The last test catches the final two code points of each plane, such as U+FFFE and U+1FFFF, as
  // the mask ignores the plane and the lowest bit.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

void AppendEscape(std::string& out, char32_t cp) {
  char buf[16];
  if (cp > 0xFFFF) {  // as JSON writes it: a surrogate pair
    cp -= 0x10000;
    std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", unsigned(0xD800 + (cp >> 10)), unsigned(0xDC00 + (cp & 0x3FF)));
  } else {
    std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
  }
  out += buf;
}

// The value of `count` hex digits at s[pos]; -1 when they are not there.
long HexValue(std::string_view s, size_t pos, size_t count) {
  if (pos + count > s.size()) return -1;
  long v = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = bytes::HexDigitValue(s[pos + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string EscapedText(std::string_view s, TEscape form) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    bool malformed;
    const char32_t cp = NextCodePoint(s, pos, &malformed);
    // The flag and not the value decides: a U+FFFD really in the text is copied as it is. A
    // malformed step covers one byte, so s[start] is all there is to show.
    if (malformed) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[start]));
      out += buf;
    } else if (cp == '\\' && form == TEscape::Exact) {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (ShownEscaped(cp)) {
      AppendEscape(out, cp);
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

// The result is built apart and moved at the end, so `bytes` is unchanged when the form is
// refused.
bool UnescapeText(std::string_view s, std::string& bytes) {
  std::string out;
  for (size_t pos = 0; pos < s.size();) {
    if (s[pos] != '\\') {
      out += s[pos++];
      continue;
    }
    if (pos + 1 >= s.size()) return false;
    const char kind = s[pos + 1];
    pos += 2;
    switch (kind) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        const long v = HexValue(s, pos, 2);
        if (v < 0) return false;
        out += static_cast<char>(v);
        pos += 2;
        break;
      }
      case 'u': {
        long v = HexValue(s, pos, 4);
        if (v < 0) return false;
        pos += 4;
        if (v >= 0xD800 && v <= 0xDBFF) {
          const long low = s.substr(pos, 2) == "\\u" ? HexValue(s, pos + 2, 4) : -1;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          pos += 6;
        }
        AppendUtf8(out, static_cast<char32_t>(v));
        break;
      }
      default:
        return false;
    }
  }
  bytes = std::move(out);
  return true;
}

}  // namespace kv
