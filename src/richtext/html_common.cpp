/*
 * Small helpers for pictures, item properties and characters in HTML. A picture's format is told
 * from its leading bytes, not from a name, and that format then selects the file extension or
 * class name. The other functions look up "name=value" properties and decide which file names and
 * code points a page may use.
 */
#include <cstring>

#include "base/bytes.h"
#include "model/codepage.h"
#include "richtext/html_internal.h"

namespace kv::rv::html {

namespace {

bool StartsWith(const TBytes& d, const char* magic, size_t len, size_t at = 0) {
  return d.size() >= at + len && std::memcmp(d.data() + at, magic, len) == 0;
}

}  // namespace

// Data too short for a signature does not match it, so empty or cut-off input ends as Unknown.
TPictureFormat SniffPicture(const TBytes& d) {
  if (StartsWith(d, "\x89PNG\r\n\x1A\n", 8)) return TPictureFormat::Png;
  if (StartsWith(d, "\xFF\xD8\xFF", 3)) return TPictureFormat::Jpeg;
  if (StartsWith(d, "GIF87a", 6) || StartsWith(d, "GIF89a", 6)) return TPictureFormat::Gif;
  if (StartsWith(d, "BM", 2) && d.size() >= 14) return TPictureFormat::Bmp;
  // Placeable metafile, then a plain one: type 1 or 2, header of 9 words,
  // version 0x100 or 0x300.
  if (StartsWith(d, "\xD7\xCD\xC6\x9A", 4)) return TPictureFormat::Wmf;
  if (d.size() >= 18 && (d[0] == 1 || d[0] == 2) && d[1] == 0 && d[2] == 9 && d[3] == 0 && d[4] == 0 &&
      (d[5] == 1 || d[5] == 3))
    return TPictureFormat::Wmf;
  // Enhanced metafile: the header record (type 1) with " EMF" at offset 40.
  if (d.size() >= 44 && bytes::LoadLE32(d.data()) == 1 && StartsWith(d, " EMF", 4, 40)) return TPictureFormat::Emf;
  return TPictureFormat::Unknown;
}

// An unrecognised picture still gets an extension, so the writer can name it, for example
// "image1.bin".
const char* PictureExtension(TPictureFormat format) {
  switch (format) {
    case TPictureFormat::Bmp: return "bmp";
    case TPictureFormat::Jpeg: return "jpg";
    case TPictureFormat::Gif: return "gif";
    case TPictureFormat::Png: return "png";
    case TPictureFormat::Wmf: return "wmf";
    case TPictureFormat::Emf: return "emf";
    case TPictureFormat::Unknown: break;
  }
  return "bin";
}

const char* PictureClass(TPictureFormat format) {
  switch (format) {
    case TPictureFormat::Bmp: return "TBitmap";
    case TPictureFormat::Jpeg: return "TJPEGImage";
    case TPictureFormat::Gif: return "TGIFImage";
    case TPictureFormat::Png: return "TPngImage";
    case TPictureFormat::Wmf:
    case TPictureFormat::Emf: return "TMetafile";
    case TPictureFormat::Unknown: break;
  }
  return "";
}

// The first match wins, and case is ignored for ASCII letters in the name. Only the first '='
// separates, so "alt=a=b" gives "a=b"; lines without one are skipped.
std::optional<std::string> FindExtra(const std::vector<std::string>& extras, std::string_view name) {
  const std::string want = AsciiLower(name);
  for (const std::string& line : extras) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (AsciiLower(std::string_view(line).substr(0, eq)) == want) return line.substr(eq + 1);
  }
  return std::nullopt;
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name == "." || name == ".." || name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    // strchr would also find the terminating zero of its list, but a zero byte has already been
    // refused by the test above.
    if (std::strchr("/\\:*?\"<>|", c) != nullptr) return false;
  }
  // Windows drops trailing dots and blanks, which would merge names.
  if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
  if (SanitizeUtf8(name.data(), name.size()) != name) return false;
  // Device names, with or without an extension.
  std::string stem = AsciiLower(name.substr(0, name.find('.')));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  for (const char* d : kDevices)
    if (stem == d) return false;
  // Exactly four characters before the first dot: "COM1.txt" is refused, "com10" is accepted.
  if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '0' &&
      stem[3] <= '9')
    return false;
  return true;
}

bool HtmlHolds(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r';
  if (cp >= 0x7F && cp <= 0x9F) return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  // The mask ignores the lowest bit and the plane, so one test rejects the last two code points of
  // every plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  return (cp & 0xFFFE) != 0xFFFE && cp <= 0x10FFFF;
}

}  // namespace kv::rv::html
