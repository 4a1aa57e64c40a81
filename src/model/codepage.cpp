#include "model/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "model/types.h"

namespace kv {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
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
  if (pos + len > s.size()) return bad();
  for (int i = 1; i < len; ++i) {
    const unsigned char cc = byte(pos + i);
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hex digits at s[pos]; -1 when they are not there.
long HexValue(std::string_view s, size_t pos, size_t count) {
  if (pos + count > s.size()) return -1;
  long v = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = HexDigit(s[pos + i]);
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

namespace {

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The iconv name for a user-given code page name; empty when not accepted.
std::string CanonicalName(const std::string& given) {
  static const char* const windowsPages[] = {"874",  "1250", "1251", "1252", "1253", "1254",
                                             "1255", "1256", "1257", "1258", "437",  "850",
                                             "852",  "866"};
  std::string s = AsciiLower(given);
  for (const char* prefix : {"windows-", "windows", "cp-", "cp"}) {
    const std::string p = prefix;
    if (s.rfind(p, 0) == 0 && AllDigits(s.substr(p.size()))) {
      s = s.substr(p.size());
      break;
    }
  }
  if (AllDigits(s)) {
    for (const char* w : windowsPages)
      if (s == w) return "CP" + s;
    return {};
  }
  for (const char* prefix : {"iso-8859-", "iso8859-", "iso_8859-"}) {
    const std::string p = prefix;
    if (s.rfind(p, 0) == 0 && AllDigits(s.substr(p.size()))) {
      const int n = std::stoi(s.substr(p.size()));
      if (n >= 1 && n <= 16 && n != 12) return "ISO-8859-" + std::to_string(n);
      return {};
    }
  }
  if (s == "latin1") return "ISO-8859-1";
  if (s == "koi8-r" || s == "koi8r") return "KOI8-R";
  if (s == "koi8-u" || s == "koi8u") return "KOI8-U";
  return {};
}

}  // namespace

std::shared_ptr<const TCodePage> TCodePage::Find(const std::string& name) {
  const std::string canon = CanonicalName(name);
  if (canon.empty()) return nullptr;
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const TCodePage>> cache;
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = cache.find(canon); it != cache.end()) return it->second;

  iconv_t cd = iconv_open("UTF-32LE", canon.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto cp = std::make_shared<TCodePage>();
  cp->FName = canon;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    char32_t u = static_cast<char32_t>(b);
    if (r != static_cast<size_t>(-1) && inLeft == 0 && sizeof out - outLeft == 4)
      u = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    cp->FToUnicode[b] = u;
  }
  iconv_close(cd);
  // The first byte wins where two bytes share a character.
  for (int b = 255; b >= 0; --b) cp->FFromUnicode[cp->FToUnicode[b]] = static_cast<uint8_t>(b);
  cache[canon] = cp;
  return cp;
}

const TCodePage& TCodePage::Default() {
  static const std::shared_ptr<const TCodePage> cp = Find("1252");
  return *cp;
}

std::string TCodePage::Decode(const char* data, size_t size) const {
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) AppendUtf8(out, FToUnicode[static_cast<unsigned char>(data[i])]);
  return out;
}

std::string TCodePage::Encode(const std::string& utf8) const {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    bool malformed;
    const char32_t cp = NextCodePoint(utf8, pos, &malformed);
    auto it = malformed ? FFromUnicode.end() : FFromUnicode.find(cp);
    out += it == FFromUnicode.end() ? '?' : static_cast<char>(it->second);
  }
  return out;
}

}  // namespace kv
