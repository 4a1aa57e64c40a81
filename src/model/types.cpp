/*
 * Translates the model's integer codes to the words of the package document and back, and brings
 * language codes to a fixed length. Both directions of a pair fall back to the same default, so an
 * unknown number and an unknown word end up as the same valid choice. The functions hold no state
 * and report no error.
 */
#include "model/types.h"

#include "model/globals.h"

namespace kv {

// Copies field by field because two members must keep the target's values; a field added to
// TTextParams is not copied until it is listed here.
void TTextParamsClass::Assign(const TTextParamsClass& other) {
  const TTextParams& o = other.Params;
  Params.FontName = o.FontName;
  Params.Size = o.Size;
  Params.Style = o.Style;
  Params.UpperCase = o.UpperCase;
  Params.Alignment = o.Alignment;
  Params.Foreground = o.Foreground;
  Params.Background = o.Background;
}

std::string ObjTypeToStr(int32_t v) {
  switch (v) {
    case otImage: return "image";
    case otRectangle: return "rectangle";
    case otRoundRect: return "roundrect";
    case otEllipse: return "ellipse";
    case otText: return "text";
    default: return "roundrect";
  }
}

int32_t StrToObjType(const std::string& s) {
  if (s == "image") return otImage;
  if (s == "rectangle") return otRectangle;
  if (s == "roundrect") return otRoundRect;
  if (s == "ellipse") return otEllipse;
  if (s == "text") return otText;
  return otRoundRect;
}

std::string TextLayoutToStr(int32_t v) {
  switch (v) {
    case tlNone: return "none";
    case tlInside: return "inside";
    case tlUnder: return "under";
    case tlOver: return "over";
    default: return "inside";
  }
}

int32_t StrToTextLayout(const std::string& s) {
  if (s == "none") return tlNone;
  if (s == "inside") return tlInside;
  if (s == "under") return tlUnder;
  if (s == "over") return tlOver;
  return tlInside;
}

std::string PenWidthToStr(int32_t v) {
  if (v == 0) return "dash";
  // A width outside 0 to 4 does not survive the round trip: 7 is written as "1" and read back as
  // 1.
  if (v >= 1 && v <= 4) return std::string(1, static_cast<char>('0' + v));
  return "1";
}

int32_t StrToPenWidth(const std::string& s) {
  if (s == "dash") return 0;
  // The length test comes first, so s[0] exists and a longer text such as "12" falls through to 1.
  if (s.size() == 1 && s[0] >= '1' && s[0] <= '4') return s[0] - '0';
  return 1;
}

std::string ArrowTypeToStr(int32_t v) {
  switch (v) {
    case atNone: return "none";
    case atForward: return "forward";
    case atBackward: return "backward";
    case atBoth: return "both";
    default: return "forward";
  }
}

int32_t StrToArrowType(const std::string& s) {
  if (s == "none") return atNone;
  if (s == "forward") return atForward;
  if (s == "backward") return atBackward;
  if (s == "both") return atBoth;
  return atForward;
}

// Unknown types share icon 0 with "WWW". The comparison heeds case, so "doc" gives 0 and not 1.
int32_t LinkTypeToIcon(const std::string& lType) {
  if (lType == "WWW") return 0;
  if (lType == "Doc") return 1;
  if (lType == "Img") return 2;
  if (lType == "Aud") return 3;
  if (lType == "Rec") return 4;
  if (lType == "Map") return 5;
  if (lType == "Mth") return 7;
  return 0;
}

namespace {
// Byte length of the first n characters of a UTF-8 string.
size_t Utf8Prefix(const std::string& s, size_t n) {
  // Each round takes one byte and then its continuation bytes (binary 10xxxxxx), so a cut never
  // splits a character. With n = 1, a two-byte "é" gives 2. A string shorter than n gives its
  // whole length.
  size_t pos = 0;
  for (size_t chars = 0; pos < s.size() && chars < n; ++chars) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  }
  return pos;
}

size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

// Counts characters, not bytes: "it" becomes "it___" and "en-US-x" becomes "en-US". Padding comes
// last so that a short default code is filled up too.
std::string NormalizeLangCode(const std::string& value) {
  std::string code = value.substr(0, Utf8Prefix(value, 5));
  if (code.empty()) code = DefaultLangCode();
  for (size_t n = Utf8Length(code); n < 5; ++n) code += '_';
  return code;
}

}  // namespace kv
