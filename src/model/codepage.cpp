/*
 * Builds conversion tables for single-byte code pages with iconv and translates text to and from
 * UTF-8 through them. A user-given name is first reduced to one canonical iconv name, which is
 * also the cache key, so different spellings share the same tables. Once the tables exist,
 * converting text no longer needs iconv.
 */
#include "model/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "base/text.h"

namespace kv {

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
  // A prefix is dropped only when nothing but digits follows: "windows-1252" becomes "1252", while
  // "cp-x" stays whole and matches nothing below.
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
      // Going through a number drops leading zeros, so "iso-8859-01" and "iso-8859-1" give the
      // same cache key.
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
  // Held until the return, so two threads asking for the same new page build its tables once.
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = cache.find(canon); it != cache.end()) return it->second;

  // Naming the byte order keeps iconv from writing a byte order mark, so one character is exactly
  // four bytes, lowest first.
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
    // Back to the initial state, so that a byte that failed cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    char32_t u = static_cast<char32_t>(b);
    // The table takes iconv's answer only when the byte was consumed and gave exactly one
    // character. Otherwise the byte keeps its own value: a rejected 0x81 becomes U+0081.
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
  // Without the unsigned cast, bytes from 0x80 up would be negative indexes where char is signed.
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
