/*
 * Reads and writes values in Delphi's binary component stream format, and prints a collection as
 * readable text. Each value is a type byte followed by its payload, with numbers stored low byte
 * first. The reader is a cursor over borrowed bytes. Its first error sticks and makes later
 * bounds-checked reads fail, so callers can chain calls and look at the error once. Lists and
 * collections are walked with a Begin call followed by Next calls until more is false, and every
 * value announced in between has to be consumed. The writer picks compact encodings that the
 * reader understands, and identifier tables shared by both turn colours, charsets and cursors into
 * names.
 */
#include "richtext/delphistream.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/bytes.h"

namespace kv::rv {

namespace {

struct TNamedValue {
  std::string_view Name;
  int32_t Value;
};

// System colours carry 0xFF in the top byte and are negative as int32_t: SysColor(5) is
// 0xFF000005, or -16777211.
constexpr int32_t SysColor(int index) { return static_cast<int32_t>(0xFF000000u | static_cast<uint32_t>(index)); }

// The names Delphi writes, in the order it searches them.
constexpr std::array kColors = {
    TNamedValue{"clBlack", 0x000000},
    TNamedValue{"clMaroon", 0x000080},
    TNamedValue{"clGreen", 0x008000},
    TNamedValue{"clOlive", 0x008080},
    TNamedValue{"clNavy", 0x800000},
    TNamedValue{"clPurple", 0x800080},
    TNamedValue{"clTeal", 0x808000},
    TNamedValue{"clGray", 0x808080},
    TNamedValue{"clSilver", 0xC0C0C0},
    TNamedValue{"clRed", 0x0000FF},
    TNamedValue{"clLime", 0x00FF00},
    TNamedValue{"clYellow", 0x00FFFF},
    TNamedValue{"clBlue", 0xFF0000},
    TNamedValue{"clFuchsia", 0xFF00FF},
    TNamedValue{"clAqua", 0xFFFF00},
    TNamedValue{"clWhite", 0xFFFFFF},
    TNamedValue{"clMoneyGreen", 0xC0DCC0},
    TNamedValue{"clSkyBlue", 0xF0CAA6},
    TNamedValue{"clCream", 0xF0FBFF},
    TNamedValue{"clMedGray", 0xA4A0A0},
    TNamedValue{"clNone", 0x1FFFFFFF},
    TNamedValue{"clDefault", 0x20000000},
    TNamedValue{"clScrollBar", SysColor(0)},
    TNamedValue{"clBackground", SysColor(1)},
    TNamedValue{"clActiveCaption", SysColor(2)},
    TNamedValue{"clInactiveCaption", SysColor(3)},
    TNamedValue{"clMenu", SysColor(4)},
    TNamedValue{"clWindow", SysColor(5)},
    TNamedValue{"clWindowFrame", SysColor(6)},
    TNamedValue{"clMenuText", SysColor(7)},
    TNamedValue{"clWindowText", SysColor(8)},
    TNamedValue{"clCaptionText", SysColor(9)},
    TNamedValue{"clActiveBorder", SysColor(10)},
    TNamedValue{"clInactiveBorder", SysColor(11)},
    TNamedValue{"clAppWorkSpace", SysColor(12)},
    TNamedValue{"clHighlight", SysColor(13)},
    TNamedValue{"clHighlightText", SysColor(14)},
    TNamedValue{"clBtnFace", SysColor(15)},
    TNamedValue{"clBtnShadow", SysColor(16)},
    TNamedValue{"clGrayText", SysColor(17)},
    TNamedValue{"clBtnText", SysColor(18)},
    TNamedValue{"clInactiveCaptionText", SysColor(19)},
    TNamedValue{"clBtnHighlight", SysColor(20)},
    TNamedValue{"cl3DDkShadow", SysColor(21)},
    TNamedValue{"cl3DLight", SysColor(22)},
    TNamedValue{"clInfoText", SysColor(23)},
    TNamedValue{"clInfoBk", SysColor(24)},
    TNamedValue{"clHotLight", SysColor(26)},
    TNamedValue{"clGradientActiveCaption", SysColor(27)},
    TNamedValue{"clGradientInactiveCaption", SysColor(28)},
    TNamedValue{"clMenuHighlight", SysColor(29)},
    TNamedValue{"clMenuBar", SysColor(30)},
};
// Accepted when reading, never written.
constexpr std::array kColorAliases = {
    TNamedValue{"clLtGray", 0xC0C0C0},
    TNamedValue{"clDkGray", 0x808080},
};

// Values without an entry here are written as plain integers by WriteCharset.
constexpr std::array kCharsets = {
    TNamedValue{"ANSI_CHARSET", 0},         TNamedValue{"DEFAULT_CHARSET", 1},
    TNamedValue{"SYMBOL_CHARSET", 2},       TNamedValue{"MAC_CHARSET", 77},
    TNamedValue{"SHIFTJIS_CHARSET", 128},   TNamedValue{"HANGEUL_CHARSET", 129},
    TNamedValue{"JOHAB_CHARSET", 130},      TNamedValue{"GB2312_CHARSET", 134},
    TNamedValue{"CHINESEBIG5_CHARSET", 136}, TNamedValue{"GREEK_CHARSET", 161},
    TNamedValue{"TURKISH_CHARSET", 162},    TNamedValue{"HEBREW_CHARSET", 177},
    TNamedValue{"ARABIC_CHARSET", 178},     TNamedValue{"BALTIC_CHARSET", 186},
    TNamedValue{"RUSSIAN_CHARSET", 204},    TNamedValue{"THAI_CHARSET", 222},
    TNamedValue{"EASTEUROPE_CHARSET", 238}, TNamedValue{"OEM_CHARSET", 255},
};
// Lazarus names Vietnamese; Delphi writes 163 as a number.
constexpr std::array kCharsetAliases = {
    TNamedValue{"VIETNAMESE_CHARSET", 163},
};

constexpr std::array kCursors = {
    TNamedValue{"crDefault", 0},      TNamedValue{"crNone", -1},       TNamedValue{"crArrow", -2},
    TNamedValue{"crCross", -3},       TNamedValue{"crIBeam", -4},      TNamedValue{"crSizeNESW", -6},
    TNamedValue{"crSizeNS", -7},      TNamedValue{"crSizeNWSE", -8},   TNamedValue{"crSizeWE", -9},
    TNamedValue{"crUpArrow", -10},    TNamedValue{"crHourGlass", -11}, TNamedValue{"crDrag", -12},
    TNamedValue{"crNoDrop", -13},     TNamedValue{"crHSplit", -14},    TNamedValue{"crVSplit", -15},
    TNamedValue{"crMultiDrag", -16},  TNamedValue{"crSQLWait", -17},   TNamedValue{"crNo", -18},
    TNamedValue{"crAppStart", -19},   TNamedValue{"crHelp", -20},      TNamedValue{"crHandPoint", -21},
    TNamedValue{"crSizeAll", -22},
};
// Shares -22 with crSizeAll. As aliases are not searched when writing, that value goes out as
// crSizeAll.
constexpr std::array kCursorAliases = {
    TNamedValue{"crSize", -22},
};

// Looks through the main names first and then the aliases, ignoring ASCII case. An unknown name
// gives nullopt, which callers can tell from a legitimate 0 such as clBlack.
template <size_t N, size_t M>
std::optional<int32_t> FromIdent(std::string_view name, const std::array<TNamedValue, N>& names,
                                 const std::array<TNamedValue, M>& aliases) {
  for (const auto& n : names)
    if (SameName(n.Name, name)) return n.Value;
  for (const auto& n : aliases)
    if (SameName(n.Name, name)) return n.Value;
  return std::nullopt;
}

// An empty view means that the value has no name, and the writer then falls back to a number. The
// views refer to string literals and stay valid for the whole run.
template <size_t N>
std::string_view ToIdent(int32_t value, const std::array<TNamedValue, N>& names) {
  for (const auto& n : names)
    if (n.Value == value) return n.Name;
  return {};
}

}  // namespace

std::optional<TColor> ColorFromIdent(std::string_view name) { return FromIdent(name, kColors, kColorAliases); }
std::string_view ColorIdent(TColor c) { return ToIdent(c, kColors); }
std::optional<int32_t> CharsetFromIdent(std::string_view name) { return FromIdent(name, kCharsets, kCharsetAliases); }
std::string_view CharsetIdent(int32_t charset) { return ToIdent(charset, kCharsets); }
std::optional<int32_t> CursorFromIdent(std::string_view name) { return FromIdent(name, kCursors, kCursorAliases); }
std::string_view CursorIdent(int32_t cursor) { return ToIdent(cursor, kCursors); }

// Folds the ASCII letters alone, independent of the locale; bytes from 0x80 up must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, pos);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
      // 0x200, give 0xDE00.
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // Joins a high surrogate with the low one after it and consumes both: 0xD83D and 0xDE00 give
    // U+1F600 again. The bound is tested first, so a high surrogate at the very end counts as a
    // lone one.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

// Converts the 80-bit x87 format: a 64-bit mantissa with an explicit leading bit, then 15 exponent
// bits and a sign. For 1.0 the mantissa is 2^63 and the exponent 16383, so the scale is 2^-63 and
// the product is 1. Precision beyond a double is rounded away, and values beyond its range become
// infinity or zero.
double DecodeExtended(const uint8_t bytes[10]) {
  uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = mantissa << 8 | bytes[i];
  const unsigned signExp = static_cast<unsigned>(bytes[8]) | static_cast<unsigned>(bytes[9]) << 8;
  const bool negative = signExp & 0x8000;
  const int exponent = static_cast<int>(signExp & 0x7FFF);
  double v;
  if (exponent == 0x7FFF) {
    // The shift drops the explicit leading bit; a zero fraction means infinity, anything else is
    // not a number.
    v = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else {
    // Denormals have exponent 0 but scale like exponent 1.
    v = std::ldexp(static_cast<double>(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
  }
  return negative ? -v : v;
}

std::optional<int64_t> TDelphiValue::IntegerIn(int64_t lo, int64_t hi) const {
  // An unsigned value above the int64_t range is stored wrapped in Int, so it is refused before
  // Int is compared.
  if (Kind != TValueKind::Integer || IntUnsigned || Int < lo || Int > hi) return std::nullopt;
  return Int;
}

// ---------------------------------------------------------------------------
// Reader

TDelphiReader::TDelphiReader(const uint8_t* data, size_t size, const TCodePage& ansi)
    : FData(data), FSize(data ? size : 0), FAnsi(ansi) {}

// Keeps the first error, with the offset where it arose, since later ones merely follow from it.
// Returns false so that callers can write return Fail(...).
bool TDelphiReader::Fail(const std::string& why) {
  if (FError.empty()) FError = why + " at offset " + std::to_string(FPos);
  return false;
}

// The gate before payload reads. It also fails once an error is set, and it compares with what
// remains instead of adding to FPos, which could overflow.
bool TDelphiReader::Need(size_t n) {
  if (!Ok()) return false;
  if (n > Remaining()) return Fail("unexpected end of data (" + std::to_string(n) + " bytes needed)");
  return true;
}

// Limits nesting, because ReadValue recurses through nested lists and deep input would use up the
// stack. The matching Leave comes when NextItem or NextListValue consumes the end marker.
bool TDelphiReader::Enter() {
  if (FDepth >= kMaxDepth) return Fail("lists nested too deeply");
  ++FDepth;
  return true;
}

// Does no bounds check; callers must have asked Need(n) first. The bytes 34 12 give 0x1234.
uint64_t TDelphiReader::ReadLE(size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | FData[FPos + i];
  FPos += n;
  return v;
}

bool TDelphiReader::PeekByte(uint8_t& b) {
  if (!Need(1)) return false;
  b = FData[FPos];
  return true;
}

bool TDelphiReader::ReadByte(uint8_t& b) {
  if (!Need(1)) return false;
  b = FData[FPos++];
  return true;
}

// One length byte, then that many bytes, kept as they are without decoding.
bool TDelphiReader::ReadShortString(std::string& s) {
  uint8_t n;
  if (!ReadByte(n) || !Need(n)) return false;
  s.assign(reinterpret_cast<const char*>(FData + FPos), n);
  FPos += n;
  return true;
}

bool TDelphiReader::ReadLength(uint32_t& n, size_t unit) {
  if (!Need(4)) return false;
  const int32_t len = static_cast<int32_t>(static_cast<uint32_t>(ReadLE(4)));
  if (len < 0) return Fail("negative length " + std::to_string(len));
  // The product is formed in 64 bits so that it cannot wrap. Checking here, before the caller
  // allocates, keeps a false length from asking for huge memory.
  if (static_cast<uint64_t>(len) * unit > Remaining())
    return Fail("length " + std::to_string(len) + " exceeds the remaining data");
  n = static_cast<uint32_t>(len);
  return true;
}

bool TDelphiReader::ReadUtf16(std::string& text) {
  uint32_t n;
  if (!ReadLength(n, 2)) return false;
  // The length counts 16-bit units, not bytes.
  std::u16string units(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(ReadLE(2));
  text = Utf16ToUtf8(units);
  return true;
}

// Reads the type byte and then the payload that belongs to it. Lists and collections are skipped
// whole and leave just their kind in v; to see their contents, a caller peeks at the type and uses
// BeginList or BeginCollection instead. On failure v may be partly filled.
bool TDelphiReader::ReadValue(TDelphiValue& v, bool stringExpected) {
  v = TDelphiValue{};
  uint8_t type;
  if (!ReadByte(type)) return false;
  v.Type = type;
  const auto integer = [&](size_t n) {
    if (!Need(n)) return false;
    const uint64_t raw = ReadLE(n);
    const unsigned shift = static_cast<unsigned>(64 - 8 * n);
    v.Kind = TValueKind::Integer;
    // Shifting up and back copies the sign bit: the single byte 0xFE with a shift of 56 gives -2.
    v.Int = static_cast<int64_t>(raw << shift) >> shift;  // sign extension
    return true;
  };
  const auto bytes = [&](uint32_t n) {
    const char* p = reinterpret_cast<const char*>(FData + FPos);
    FPos += n;
    return std::string_view(p, n);
  };
  switch (type) {
    case vaNull:
      v.Kind = TValueKind::Null;
      return true;
    case vaList:
      v.Kind = TValueKind::List;
      // Enter comes first, because the skipping ends in NextListValue, which calls Leave.
      return Enter() && SkipListBody();
    case vaInt8:
      return integer(1);
    case vaInt16:
      return integer(2);
    case vaInt32:
      return integer(4);
    case vaInt64:
      return integer(8);
    case vaQWord: {
      if (!Need(8)) return false;
      const uint64_t raw = ReadLE(8);
      v.Kind = TValueKind::Integer;
      v.Int = static_cast<int64_t>(raw);
      // Values above the int64_t maximum turn negative in Int, and this flag tells readers to take
      // them as unsigned.
      v.IntUnsigned = raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      return true;
    }
    case vaExtended:
      if (!Need(10)) return false;
      v.Kind = TValueKind::Float;
      v.Float = DecodeExtended(FData + FPos);
      FPos += 10;
      return true;
    case vaSingle: {
      if (!Need(4)) return false;
      const uint32_t raw = static_cast<uint32_t>(ReadLE(4));
      float f;
      std::memcpy(&f, &raw, sizeof f);
      v.Kind = TValueKind::Float;
      v.Float = f;
      return true;
    }
    case vaCurrency:
      if (!integer(8)) return false;
      v.Kind = TValueKind::Float;
      // Currency is stored as an integer count of ten-thousandths: 12500 means 1.25.
      v.Float = static_cast<double>(v.Int) / 10000.0;
      // Int was just the carrier of the raw value; clearing it leaves Float as the one result.
      v.Int = 0;
      return true;
    case vaDouble:
      // This type byte alone does not say what follows. The caller knows whether a string belongs
      // here: then it is a length and UTF-16 units, otherwise the 8 bytes of a double, read as for
      // a date.
      if (stringExpected) {
        v.Kind = TValueKind::String;
        return ReadUtf16(v.Text);
      }
      [[fallthrough]];
    case vaDate: {
      if (!Need(8)) return false;
      const uint64_t raw = ReadLE(8);
      std::memcpy(&v.Float, &raw, sizeof raw);
      v.Kind = TValueKind::Float;
      return true;
    }
    case vaString: {
      uint8_t n;
      if (!ReadByte(n) || !Need(n)) return false;
      const std::string_view s = bytes(n);
      v.Kind = TValueKind::String;
      // Short and long strings hold bytes in the ANSI code page given to the constructor, while
      // Text is UTF-8.
      v.Text = FAnsi.Decode(s.data(), s.size());
      return true;
    }
    case vaLString: {
      uint32_t n;
      if (!ReadLength(n, 1)) return false;
      const std::string_view s = bytes(n);
      v.Kind = TValueKind::String;
      v.Text = FAnsi.Decode(s.data(), s.size());
      return true;
    }
    case vaUTF8String: {
      uint32_t n;
      if (!ReadLength(n, 1)) return false;
      const std::string_view s = bytes(n);
      v.Kind = TValueKind::String;
      v.Text = SanitizeUtf8(s.data(), s.size());
      return true;
    }
    case vaWString:
      v.Kind = TValueKind::String;
      return ReadUtf16(v.Text);
    case vaIdent:
      v.Kind = TValueKind::Ident;
      return ReadShortString(v.Text);
    case vaFalse:
    case vaTrue:
      v.Kind = TValueKind::Boolean;
      // The two types differ just in this flag; no payload follows.
      v.Int = type == vaTrue;
      return true;
    case vaNil:
      v.Kind = TValueKind::Nil;
      return true;
    case vaBinary: {
      uint32_t n;
      if (!ReadLength(n, 1)) return false;
      v.Kind = TValueKind::Binary;
      v.Bytes.assign(FData + FPos, FData + FPos + n);
      FPos += n;
      return true;
    }
    case vaSet:
      v.Kind = TValueKind::Set;
      for (;;) {
        std::string name;
        if (!ReadShortString(name)) return false;
        // An empty name ends the set.
        if (name.empty()) return true;
        v.Names.push_back(std::move(name));
      }
    case vaCollection:
      v.Kind = TValueKind::Collection;
      return Enter() && SkipCollectionBody();
    default:
      // Steps back onto the type byte, so that the offset in the message points at it.
      --FPos;
      return Fail("unknown value type " + std::to_string(type));
  }
}

bool TDelphiReader::SkipValue(bool stringExpected) {
  TDelphiValue v;
  return ReadValue(v, stringExpected);
}

// Expects the opening byte to be consumed and Enter to have been called. SkipValue may come back
// here for a list inside the list.
bool TDelphiReader::SkipListBody() {
  for (;;) {
    bool more;
    if (!NextListValue(more)) return false;
    if (!more) return true;
    if (!SkipValue()) return false;
  }
}

// The outer loop goes through the items, the inner one through the name and value pairs of each.
bool TDelphiReader::SkipCollectionBody() {
  for (;;) {
    bool more;
    if (!NextItem(more)) return false;
    if (!more) return true;
    for (;;) {
      std::string name;
      if (!NextProperty(name, more)) return false;
      if (!more) break;
      if (!SkipValue()) return false;
    }
  }
}

bool TDelphiReader::BeginCollection() {
  uint8_t b;
  // Peeks before consuming, so a mismatch is reported at the offset of the wrong byte.
  if (!PeekByte(b)) return false;
  if (b != vaCollection) return Fail("collection expected");
  ++FPos;
  return Enter();
}

// Moves to the next item or past the end of the collection. An item is an optional integer index,
// a vaList byte and then properties for NextProperty. The previous item's properties must be read
// to their end first, or the bytes seen here belong to them.
bool TDelphiReader::NextItem(bool& more) {
  uint8_t b;
  // The index is optional, so one left over from the previous item must not show.
  FItemIndex.reset();
  if (!PeekByte(b)) return false;
  if (b == vaNull) {
    ++FPos;
    Leave();
    more = false;
    return true;
  }
  if (b == vaInt8 || b == vaInt16 || b == vaInt32) {
    TDelphiValue index;
    if (!ReadValue(index)) return false;
    FItemIndex = index.Int;
    if (!PeekByte(b)) return false;
  }
  // This byte opens the item's properties. It does not count as nesting: the zero that closes them
  // is consumed by NextProperty, which does not call Leave.
  if (b != vaList) return Fail("collection item expected");
  ++FPos;
  more = true;
  return true;
}

bool TDelphiReader::NextProperty(std::string& name, bool& more) {
  uint8_t b;
  if (!PeekByte(b)) return false;
  // A zero byte is an empty name and ends the properties. After any other name the caller must
  // read or skip the value before calling again.
  if (b == 0) {
    ++FPos;
    more = false;
    return true;
  }
  more = true;
  return ReadShortString(name);
}

bool TDelphiReader::BeginList() {
  uint8_t b;
  if (!PeekByte(b)) return false;
  if (b != vaList) return Fail("list expected");
  ++FPos;
  return Enter();
}

bool TDelphiReader::NextListValue(bool& more) {
  uint8_t b;
  if (!PeekByte(b)) return false;
  // The type byte of a further value stays unread, so the caller can pass straight to ReadValue,
  // BeginList or BeginCollection.
  more = b != vaNull;
  if (!more) {
    ++FPos;
    Leave();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writer

void TDelphiWriter::WriteLE(uint64_t v, size_t n) {
  // The lowest byte goes first, and bits above n bytes are cut off: 0x1234 in two bytes becomes 34
  // 12. For a negative number this keeps the two's complement that ReadValue extends again.
  for (size_t i = 0; i < n; ++i) FData.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void TDelphiWriter::WriteShortString(std::string_view s) {
  // The length has to fit in one byte, so a longer text is cut to 255 bytes.
  if (s.size() > 255) s = s.substr(0, 255);
  WriteByte(static_cast<uint8_t>(s.size()));
  FData.insert(FData.end(), s.begin(), s.end());
}

// Takes the smallest type that holds the value: 127 needs one byte of payload, 128 two and 40000
// four.
void TDelphiWriter::WriteInteger(int64_t v) {
  if (v >= -128 && v <= 127) {
    WriteByte(vaInt8);
    WriteLE(static_cast<uint64_t>(v), 1);
  } else if (v >= -32768 && v <= 32767) {
    WriteByte(vaInt16);
    WriteLE(static_cast<uint64_t>(v), 2);
  } else if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
    WriteByte(vaInt32);
    WriteLE(static_cast<uint64_t>(v), 4);
  } else {
    WriteByte(vaInt64);
    WriteLE(static_cast<uint64_t>(v), 8);
  }
}

void TDelphiWriter::WriteIdent(std::string_view ident) {
  WriteByte(vaIdent);
  WriteShortString(ident);
}

void TDelphiWriter::WriteString(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Plain ASCII goes out under the ANSI string types, with a one-byte length up to 255 bytes and a
  // four-byte length beyond.
  if (ascii) {
    if (utf8.size() <= 255) {
      WriteByte(vaString);
      WriteByte(static_cast<uint8_t>(utf8.size()));
    } else {
      WriteByte(vaLString);
      WriteLE(utf8.size(), 4);
    }
    FData.insert(FData.end(), utf8.begin(), utf8.end());
    return;
  }
  const std::u16string units = Utf8ToUtf16(utf8);
  // The way through UTF-16 and back replaces malformed input, so both forms below hold the same
  // text.
  const std::string clean = Utf16ToUtf8(units);
  // Chooses the shorter form, and UTF-16 on a tie. One accented Latin letter takes 2 bytes either
  // way and goes out as UTF-16; with an ASCII letter before it, 3 bytes against 4 favour UTF-8.
  // The length written counts bytes for UTF-8 but units for UTF-16.
  if (clean.size() < 2 * units.size()) {
    WriteByte(vaUTF8String);
    WriteLE(clean.size(), 4);
    FData.insert(FData.end(), clean.begin(), clean.end());
  } else {
    WriteByte(vaWString);
    WriteLE(units.size(), 4);
    for (char16_t u : units) WriteLE(u, 2);
  }
}

// The members are closed by an empty name, so an empty member would end the set early for the
// reader.
void TDelphiWriter::WriteSet(const std::vector<std::string_view>& members) {
  WriteByte(vaSet);
  for (std::string_view m : members) WriteShortString(m);
  WriteByte(0);
}

void TDelphiWriter::WriteBinary(const uint8_t* data, size_t size) {
  WriteByte(vaBinary);
  WriteLE(size, 4);
  // With size 0 the data pointer is not used.
  if (size) FData.insert(FData.end(), data, data + size);
}

// A colour with a name is written as an identifier, others as a number, so a reader of the
// property must accept both kinds.
void TDelphiWriter::WriteColor(TColor c) {
  if (const std::string_view name = ColorIdent(c); !name.empty())
    WriteIdent(name);
  else
    WriteInteger(c);
}

void TDelphiWriter::WriteCharset(int32_t charset) {
  if (const std::string_view name = CharsetIdent(charset); !name.empty())
    WriteIdent(name);
  else
    WriteInteger(charset);
}

void TDelphiWriter::WriteCursor(int32_t cursor) {
  if (const std::string_view name = CursorIdent(cursor); !name.empty())
    WriteIdent(name);
  else
    WriteInteger(cursor);
}

// ---------------------------------------------------------------------------
// Text dump

namespace {

// Walks a collection through the reader and appends its text form to Out. Collection and Value
// call each other for nested contents, passing the indentation down. They return false at the
// first read error and leave the text written so far in Out.
class TDumper {
 public:
  TDumper(TDelphiReader& r, std::string& out) : R(r), Out(out) {}

  bool Collection(int indent) {
    if (!R.BeginCollection()) return false;
    Out += '<';
    for (;;) {
      bool more;
      if (!R.NextItem(more)) return false;
      if (!more) break;
      // Items stand two columns in from their collection and properties four, and a nested
      // collection starts from its property's column.
      Line(indent + 2);
      Out += "item";
      if (R.ItemIndex()) Out += " [" + std::to_string(*R.ItemIndex()) + "]";
      for (;;) {
        std::string name;
        if (!R.NextProperty(name, more)) return false;
        if (!more) break;
        Line(indent + 4);
        Out += SanitizeUtf8(name.data(), name.size());
        Out += " = ";
        if (!Value(indent + 4)) return false;
      }
      Line(indent + 2);
      Out += "end";
    }
    Out += '>';
    return true;
  }

 private:
  void Line(int indent) {
    Out += '\n';
    Out.append(static_cast<size_t>(indent), ' ');
  }

  // Writes a Pascal string literal: printable ASCII within quotes, a quote doubled, and other
  // characters as # and their code outside the quotes. The text it's followed by a character of
  // code 233 becomes 'it''s'#233.
  void Quoted(const std::string& utf8) {
    if (utf8.empty()) {
      Out += "''";
      return;
    }
    bool inQuotes = false;
    size_t pos = 0;
    while (pos < utf8.size()) {
      const size_t start = pos;
      const char32_t cp = NextCodePoint(utf8, pos);
      if (cp >= 0x20 && cp < 0x7F) {
        if (!inQuotes) Out += '\'';
        inQuotes = true;
        if (cp == '\'') Out += '\'';
        Out.append(utf8, start, pos - start);
      } else {
        if (inQuotes) Out += '\'';
        inQuotes = false;
        Out += '#' + std::to_string(static_cast<uint32_t>(cp));
      }
    }
    if (inQuotes) Out += '\'';
  }

  void Number(double d, const char* suffix) {
    char buf[64];
    // Gives the shortest digits that read back as the same double, independent of the locale; the
    // buffer is ample for that.
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    Out.append(buf, res.ptr);
    Out += suffix;
  }

  // Looks at the type before reading, because ReadValue would skip the contents of a list or
  // collection that the dump has to show.
  bool Value(int indent) {
    uint8_t type;
    if (!R.PeekByte(type)) return false;
    if (type == vaCollection) return Collection(indent);
    if (type == vaList) {
      if (!R.BeginList()) return false;
      Out += '(';
      for (;;) {
        bool more;
        if (!R.NextListValue(more)) return false;
        if (!more) break;
        Line(indent + 2);
        if (!Value(indent + 2)) return false;
      }
      Out += ')';
      return true;
    }
    TDelphiValue v;
    // Passing true settles the ambiguous type byte as a string, since the dump does not know which
    // properties hold numbers.
    if (!R.ReadValue(v, true)) return false;
    switch (v.Kind) {
      case TValueKind::Null:
        Out += "Null";
        break;
      case TValueKind::Nil:
        Out += "nil";
        break;
      case TValueKind::Boolean:
        Out += v.Int ? "True" : "False";
        break;
      case TValueKind::Integer:
        // Casting back to unsigned restores a value above the int64_t range that Int holds
        // wrapped.
        Out += v.IntUnsigned ? std::to_string(static_cast<uint64_t>(v.Int)) : std::to_string(v.Int);
        break;
      case TValueKind::Float:
        // The suffix keeps the stored type visible; extended values have none.
        Number(v.Float, v.Type == vaSingle ? "s" : v.Type == vaCurrency ? "c" : v.Type == vaDate ? "d" : "");
        break;
      case TValueKind::String:
        Quoted(v.Text);
        break;
      case TValueKind::Ident:
        Out += SanitizeUtf8(v.Text.data(), v.Text.size());
        break;
      case TValueKind::Set:
        Out += '[';
        for (size_t i = 0; i < v.Names.size(); ++i) {
          if (i) Out += ", ";
          Out += SanitizeUtf8(v.Names[i].data(), v.Names[i].size());
        }
        Out += ']';
        break;
      case TValueKind::Binary:
        Out += '{';
        for (size_t i = 0; i < v.Bytes.size(); ++i) {
          // Starts a new line before the first byte and after each 32 bytes.
          if (i % 32 == 0) Line(indent + 2);
          bytes::AppendHex(Out, v.Bytes[i]);
        }
        Out += '}';
        break;
      case TValueKind::List:
      case TValueKind::Collection:
        break;  // handled above
    }
    return true;
  }

  // Both are borrowed, so the reader and the string must outlive the dumper.
  TDelphiReader& R;
  std::string& Out;
};

}  // namespace

TResult<std::string> DumpDelphiCollection(const uint8_t* data, size_t size, const TCodePage& ansi) {
  TDelphiReader r(data, size, ansi);
  std::string out;
  TDumper dumper(r, out);
  // On failure the partial text is dropped and the reader's first error is returned. Bytes after
  // the end of the collection are not looked at.
  if (!dumper.Collection(0)) return Failed(r.Error());
  out += '\n';
  return out;
}

}  // namespace kv::rv
