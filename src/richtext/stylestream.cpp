/*
 * Converts text, paragraph and list styles to and from Delphi's streamed collection format. Each
 * style class has one property table that drives both directions: WriteProps walks it and leaves
 * out values equal to the defaults, while ReadItems starts from a default object and looks up each
 * name it meets. Properties that need more than a plain field go around the tables, through
 * ReadExtraProperty on reading and through WriteLevel and WriteListStyles on writing. Tabs and
 * list levels are nested collections handled by the same templates. A read returns false when the
 * stream itself cannot be followed; values it can step over but not use just raise a flag.
 */
#include "richtext/stylestream.h"

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/bytes.h"
#include "base/kvmath.h"
#include "richtext/delphistream.h"

namespace kv::rv {

namespace {

// The limits are held as 64-bit values so that a number is range-checked before it is narrowed to
// its field.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kUInt32Max = std::numeric_limits<uint32_t>::max();

// WriteLevel leaves out a format string equal to this one, so a reader then gets whatever a new
// level starts with.
const std::string kDefaultFormatString = "\xC2\xB7";  // U+00B7

// ---------------------------------------------------------------------------
// Identifier lists, in declaration order (ordinal = index, set bit = index).

using TNames = std::span<const std::string_view>;

// The position in each list is the stored value, so inserting or reordering names changes the
// meaning of existing data. Here fsUnderline has index 2 and therefore bit value 4.
constexpr std::string_view kFontStyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
constexpr std::string_view kHoverEffectNames[] = {"rvheUnderline"};
constexpr std::string_view kStyleExNames[] = {"rvfsOverline", "rvfsAllCaps"};
constexpr std::string_view kBiDiNames[] = {"rvbdUnspecified", "rvbdLeftToRight", "rvbdRightToLeft"};
constexpr std::string_view kSubSuperNames[] = {"rvsssNormal", "rvsssSubscript", "rvsssSuperScript"};
// The length of a set's list also decides which bits WriteProps keeps: these 13 names give the
// mask 0x1FFF, and a new flag is not written until its name is added.
constexpr std::string_view kProtectionNames[] = {
    "rvprStyleProtect",     "rvprStyleSplitProtect", "rvprModifyProtect", "rvprDeleteProtect", "rvprConcateProtect",
    "rvprRVFInsertProtect", "rvprDoNotAutoSwitch",   "rvprParaStartProtect", "rvprSticking",  "rvprSticking2",
    "rvprSticking3",        "rvprStickToTop",        "rvprStickToBottom"};
constexpr std::string_view kTextOptionNames[] = {"rvteoHTMLCode", "rvteoRTFCode", "rvteoHidden"};
constexpr std::string_view kUnderlineNames[] = {
    "rvutNormal",          "rvutThick",           "rvutDouble",      "rvutDotted",
    "rvutThickDotted",     "rvutDashed",          "rvutThickDashed", "rvutLongDashed",
    "rvutThickLongDashed", "rvutDashDotted",      "rvutThickDashDotted", "rvutDashDotDotted",
    "rvutThickDashDotDotted"};
constexpr std::string_view kAlignmentNames[] = {"rvaLeft", "rvaRight", "rvaCenter", "rvaJustify"};
constexpr std::string_view kBorderStyleNames[] = {"rvbNone",   "rvbSingle",      "rvbDouble",
                                                  "rvbTriple", "rvbThickInside", "rvbThickOutside"};
constexpr std::string_view kLineSpacingNames[] = {"rvlsPercent", "rvlsSpaceBetween", "rvlsLineHeightAtLeast",
                                                  "rvlsLineHeightExact"};
constexpr std::string_view kParaOptionNames[] = {"rvpaoNoWrap",           "rvpaoReadOnly",
                                                 "rvpaoStyleProtect",     "rvpaoDoNotWantReturns",
                                                 "rvpaoKeepLinesTogether", "rvpaoKeepWithNext",
                                                 "rvpaoWidowOrphanControl"};
constexpr std::string_view kTabAlignNames[] = {"rvtaLeft", "rvtaRight", "rvtaCenter"};
constexpr std::string_view kListTypeNames[] = {
    "rvlstBullet",     "rvlstPicture",    "rvlstImageList",        "rvlstDecimal",
    "rvlstLowerAlpha", "rvlstUpperAlpha", "rvlstLowerRoman",       "rvlstUpperRoman",
    "rvlstImageListCounter", "rvlstUnicodeBullet", "rvlstDecimalLeadingZero", "rvlstLowerGreek"};
constexpr std::string_view kMarkerAlignNames[] = {"rvmaLeft", "rvmaRight", "rvmaCenter"};
constexpr std::string_view kLevelOptionNames[] = {"rvloContinuous", "rvloLevelReset", "rvloLegalStyleNumbering"};
constexpr std::string_view kPitchNames[] = {"fpDefault", "fpVariable", "fpFixed"};
constexpr std::string_view kQualityNames[] = {"fqDefault",     "fqDraft",       "fqProof",
                                              "fqNonAntialiased", "fqAntialiased", "fqClearType",
                                              "fqClearTypeNatural"};

// ---------------------------------------------------------------------------
// Property tables. One table per class serves both directions: the writer
// walks it in declaration order, the reader looks names up in it.

enum class TKind : uint8_t { Int, UInt, Bool, Str, Color, Charset, Cursor, Enum, Set, Binary, Coll };
constexpr uint8_t kAlways = 1;    // written even when equal to the default
constexpr uint8_t kFontPart = 2;  // a list level's Font.*: only when the level has a font

// One context is passed down through nested collections, so an unusable value inside a tab or list
// level is reported for the whole read. Unknown is raised and not lowered again.
struct TReadCtx {
  const TCodePage& Ansi;
  bool Unknown = false;
};

// One row of a property table. Kind decides which accessors are filled in: Get and Set for
// numbers, enums and sets, GetStr and Str for strings, GetBin and Bin for binary data, ReadColl
// and WriteColl for collections. The others stay null, so code must switch on Kind before it calls
// one.
template <class T>
struct TProp {
  std::string_view Name;
  TKind Kind = TKind::Int;
  uint8_t Flags = 0;
  TNames Names{};
  // Every numeric kind travels as int64_t, which is wide enough for both signed and unsigned
  // 32-bit fields.
  int64_t (*Get)(const T&) = nullptr;
  void (*Set)(T&, int64_t) = nullptr;
  const std::string& (*GetStr)(const T&) = nullptr;
  std::string& (*Str)(T&) = nullptr;
  const TBytes& (*GetBin)(const T&) = nullptr;
  TBytes& (*Bin)(T&) = nullptr;
  bool (*ReadColl)(TDelphiReader&, T&, TReadCtx&) = nullptr;
  void (*WriteColl)(TDelphiWriter&, const T&) = nullptr;
};

// The setter narrows without a check, so ApplyProp has to test the range first. Designated
// initialisers must follow the member order of TProp, and the lambdas must stay without captures
// to convert to function pointers.
#define KV_NUM(T, name, kind, field, flags, names)                                     \
  TProp<T> {                                                                           \
    .Name = name, .Kind = kind, .Flags = flags, .Names = names,                        \
    .Get = [](const T& s) { return static_cast<int64_t>(s.field); },                   \
    .Set = [](T& s, int64_t v) { s.field = static_cast<decltype(s.field)>(v); }        \
  }
#define KV_STR(T, name, field, flags)                                                  \
  TProp<T> {                                                                           \
    .Name = name, .Kind = TKind::Str, .Flags = flags,                                  \
    .GetStr = [](const T& s) -> const std::string& { return s.field; },                \
    .Str = [](T& s) -> std::string& { return s.field; }                                \
  }
#define KV_BIN(T, name, field)                                                         \
  TProp<T> {                                                                           \
    .Name = name, .Kind = TKind::Binary,                                               \
    .GetBin = [](const T& s) -> const TBytes& { return s.field; },                     \
    .Bin = [](T& s) -> TBytes& { return s.field; }                                     \
  }
#define KV_COLL(T, name, read, write) \
  TProp<T> { .Name = name, .Kind = TKind::Coll, .ReadColl = read, .WriteColl = write }
// The fields shared by text, paragraph and list styles. The last row has no trailing comma, so the
// place of use supplies it.
#define KV_COMMON(T)                                                  \
  KV_NUM(T, "BaseStyleNo", TKind::Int, BaseStyleNo, 0, {}),           \
  KV_STR(T, "StyleName", StyleName, kAlways),                         \
  KV_NUM(T, "Standard", TKind::Bool, Standard, 0, {}),                \
  KV_NUM(T, "StyleTemplateId", TKind::Int, StyleTemplateId, 0, {})

// Declared ahead because the paragraph and list tables take the addresses of these functions,
// while their bodies need the tables.
bool ReadTabs(TDelphiReader& r, TParaInfo& p, TReadCtx& ctx);
void WriteTabs(TDelphiWriter& w, const TParaInfo& p);
bool ReadLevels(TDelphiReader& r, TRVListInfo& l, TReadCtx& ctx);
void WriteLevels(TDelphiWriter& w, const TRVListInfo& l);

// The table is built on the first call and shared afterwards. Row order is the order on the
// stream. StyleName, FontName and Unicode are written even at their defaults; the others appear
// when they differ.
const std::vector<TProp<TFontInfo>>& TextProps() {
  using T = TFontInfo;
  static const std::vector<TProp<T>> props = {
      KV_COMMON(T),
      KV_NUM(T, "Charset", TKind::Charset, Charset, 0, {}),
      KV_STR(T, "FontName", FontName, kAlways),
      KV_NUM(T, "Size", TKind::Int, Size, 0, {}),
      KV_NUM(T, "Style", TKind::Set, Style, 0, kFontStyleNames),
      KV_NUM(T, "VShift", TKind::Int, VShift, 0, {}),
      KV_NUM(T, "Color", TKind::Color, Color, 0, {}),
      KV_NUM(T, "BackColor", TKind::Color, BackColor, 0, {}),
      KV_NUM(T, "HoverBackColor", TKind::Color, HoverBackColor, 0, {}),
      KV_NUM(T, "HoverColor", TKind::Color, HoverColor, 0, {}),
      KV_NUM(T, "HoverEffects", TKind::Set, HoverEffects, 0, kHoverEffectNames),
      KV_NUM(T, "StyleEx", TKind::Set, StyleEx, 0, kStyleExNames),
      KV_NUM(T, "Jump", TKind::Bool, Jump, 0, {}),
      KV_NUM(T, "JumpCursor", TKind::Cursor, JumpCursor, 0, {}),
      KV_NUM(T, "CharScale", TKind::Int, CharScale, 0, {}),
      KV_NUM(T, "CharSpacing", TKind::Int, CharSpacing, 0, {}),
      KV_NUM(T, "BiDiMode", TKind::Enum, BiDiMode, 0, kBiDiNames),
      KV_NUM(T, "SubSuperScriptType", TKind::Enum, SubSuperScriptType, 0, kSubSuperNames),
      KV_NUM(T, "Language", TKind::UInt, Language, 0, {}),
      KV_NUM(T, "Protection", TKind::Set, Protection, 0, kProtectionNames),
      KV_NUM(T, "Options", TKind::Set, Options, 0, kTextOptionNames),
      KV_NUM(T, "UnderlineType", TKind::Enum, UnderlineType, 0, kUnderlineNames),
      KV_NUM(T, "UnderlineColor", TKind::Color, UnderlineColor, 0, {}),
      KV_NUM(T, "HoverUnderlineColor", TKind::Color, HoverUnderlineColor, 0, {}),
      KV_NUM(T, "NextStyleNo", TKind::Int, NextStyleNo, 0, {}),
      KV_NUM(T, "Unicode", TKind::Bool, Unicode, kAlways, {}),
  };
  return props;
}

const std::vector<TProp<TRVTabInfo>>& TabProps() {
  using T = TRVTabInfo;
  // Position is forced out, so a tab at the default position still states where it is.
  static const std::vector<TProp<T>> props = {
      KV_NUM(T, "Align", TKind::Enum, Align, 0, kTabAlignNames),
      KV_NUM(T, "Position", TKind::Int, Position, kAlways, {}),
      KV_STR(T, "Leader", Leader, 0),
  };
  return props;
}

const std::vector<TProp<TParaInfo>>& ParaProps() {
  using T = TParaInfo;
  // Dotted names are flat strings on the stream, while the field argument reaches into the nested
  // structs. Each dotted row is therefore compared with its default and omitted on its own.
  static const std::vector<TProp<T>> props = {
      KV_COMMON(T),
      KV_NUM(T, "FirstIndent", TKind::Int, FirstIndent, 0, {}),
      KV_NUM(T, "LeftIndent", TKind::Int, LeftIndent, 0, {}),
      KV_NUM(T, "RightIndent", TKind::Int, RightIndent, 0, {}),
      KV_NUM(T, "SpaceBefore", TKind::Int, SpaceBefore, 0, {}),
      KV_NUM(T, "SpaceAfter", TKind::Int, SpaceAfter, 0, {}),
      KV_NUM(T, "Alignment", TKind::Enum, Alignment, 0, kAlignmentNames),
      KV_NUM(T, "Border.Width", TKind::Int, Border.Width, 0, {}),
      KV_NUM(T, "Border.InternalWidth", TKind::Int, Border.InternalWidth, 0, {}),
      KV_NUM(T, "Border.Color", TKind::Color, Border.Color, 0, {}),
      KV_NUM(T, "Border.Style", TKind::Enum, Border.Style, 0, kBorderStyleNames),
      KV_NUM(T, "Border.VisibleBorders.Left", TKind::Bool, Border.VisibleBorders.Left, 0, {}),
      KV_NUM(T, "Border.VisibleBorders.Right", TKind::Bool, Border.VisibleBorders.Right, 0, {}),
      KV_NUM(T, "Border.VisibleBorders.Top", TKind::Bool, Border.VisibleBorders.Top, 0, {}),
      KV_NUM(T, "Border.VisibleBorders.Bottom", TKind::Bool, Border.VisibleBorders.Bottom, 0, {}),
      KV_NUM(T, "Border.BorderOffsets.Left", TKind::Int, Border.BorderOffsets.Left, 0, {}),
      KV_NUM(T, "Border.BorderOffsets.Right", TKind::Int, Border.BorderOffsets.Right, 0, {}),
      KV_NUM(T, "Border.BorderOffsets.Top", TKind::Int, Border.BorderOffsets.Top, 0, {}),
      KV_NUM(T, "Border.BorderOffsets.Bottom", TKind::Int, Border.BorderOffsets.Bottom, 0, {}),
      KV_NUM(T, "Background.Color", TKind::Color, Background.Color, 0, {}),
      KV_NUM(T, "Background.BorderOffsets.Left", TKind::Int, Background.BorderOffsets.Left, 0, {}),
      KV_NUM(T, "Background.BorderOffsets.Right", TKind::Int, Background.BorderOffsets.Right, 0, {}),
      KV_NUM(T, "Background.BorderOffsets.Top", TKind::Int, Background.BorderOffsets.Top, 0, {}),
      KV_NUM(T, "Background.BorderOffsets.Bottom", TKind::Int, Background.BorderOffsets.Bottom, 0, {}),
      KV_NUM(T, "LineSpacing", TKind::Int, LineSpacing, 0, {}),
      KV_NUM(T, "LineSpacingType", TKind::Enum, LineSpacingType, 0, kLineSpacingNames),
      KV_NUM(T, "Options", TKind::Set, Options, 0, kParaOptionNames),
      KV_NUM(T, "BiDiMode", TKind::Enum, BiDiMode, 0, kBiDiNames),
      KV_NUM(T, "OutlineLevel", TKind::Int, OutlineLevel, 0, {}),
      KV_COLL(T, "Tabs", ReadTabs, WriteTabs),
      KV_NUM(T, "NextParaNo", TKind::Int, NextParaNo, 0, {}),
      KV_NUM(T, "DefStyleNo", TKind::Int, DefStyleNo, 0, {}),
  };
  return props;
}

// The format strings, ILTag and Font.Size have no row here: ReadExtraProperty takes them on
// reading. The Font.* rows carry kFontPart, which ties them to HasFont in both directions.
const std::vector<TProp<TRVListLevel>>& LevelProps() {
  using T = TRVListLevel;
  static const std::vector<TProp<T>> props = {
      KV_NUM(T, "ListType", TKind::Enum, ListType, 0, kListTypeNames),
      KV_NUM(T, "StartFrom", TKind::Int, StartFrom, 0, {}),
      KV_NUM(T, "ImageIndex", TKind::Int, ImageIndex, 0, {}),
      KV_NUM(T, "LeftIndent", TKind::Int, LeftIndent, 0, {}),
      KV_NUM(T, "FirstIndent", TKind::Int, FirstIndent, 0, {}),
      KV_NUM(T, "MarkerIndent", TKind::Int, MarkerIndent, 0, {}),
      KV_NUM(T, "MarkerAlignment", TKind::Enum, MarkerAlignment, 0, kMarkerAlignNames),
      KV_BIN(T, "Picture.Data", PictureData),
      KV_NUM(T, "Font.Charset", TKind::Charset, Font.Charset, kFontPart, {}),
      KV_NUM(T, "Font.Color", TKind::Color, Font.Color, kFontPart, {}),
      KV_NUM(T, "Font.Height", TKind::Int, Font.Height, kFontPart, {}),
      KV_STR(T, "Font.Name", Font.Name, kFontPart),
      KV_NUM(T, "Font.Orientation", TKind::Int, Font.Orientation, kFontPart, {}),
      KV_NUM(T, "Font.Pitch", TKind::Enum, Font.Pitch, kFontPart, kPitchNames),
      KV_NUM(T, "Font.Style", TKind::Set, Font.Style, kFontPart, kFontStyleNames),
      KV_NUM(T, "Font.Quality", TKind::Enum, Font.Quality, kFontPart, kQualityNames),
      KV_NUM(T, "Options", TKind::Set, Options, 0, kLevelOptionNames),
  };
  return props;
}

// LstID is missing from this table because a list without one gets a value derived from its
// position, which a plain getter cannot see.
const std::vector<TProp<TRVListInfo>>& ListProps() {
  using T = TRVListInfo;
  static const std::vector<TProp<T>> props = {
      KV_COMMON(T),
      KV_COLL(T, "Levels", ReadLevels, WriteLevels),
      KV_NUM(T, "OneLevelPreview", TKind::Bool, OneLevelPreview, 0, {}),
  };
  return props;
}

#undef KV_NUM
#undef KV_STR
#undef KV_BIN
#undef KV_COLL
#undef KV_COMMON

// ---------------------------------------------------------------------------
// Value conversions

std::optional<int64_t> AsBool(const TDelphiValue& v) {
  // Numbers are refused: a boolean or the identifiers True and False are accepted, and the caller
  // flags anything else.
  if (v.Kind == TValueKind::Boolean) return v.Int;
  if (v.Kind == TValueKind::Ident) {
    if (SameName(v.Text, "True")) return 1;
    if (SameName(v.Text, "False")) return 0;
  }
  return std::nullopt;
}

// An identifier is looked up and does not fall through to the number test when it is unknown.
// Colours pass the unsigned maximum as hi, so 4278190085 and -16777211 are both accepted; they are
// the same 32 bits, 0xFF000005.
std::optional<int64_t> AsNamed(const TDelphiValue& v, std::optional<int32_t> (*fromIdent)(std::string_view),
                               int64_t hi) {
  if (v.Kind == TValueKind::Ident) {
    if (const auto n = fromIdent(v.Text)) return *n;
    return std::nullopt;
  }
  return v.IntegerIn(kInt32Min, hi);
}

// The result is the index in the list. A number is not accepted in place of a name, and nullopt
// keeps "no match" apart from index 0.
std::optional<int64_t> AsEnum(const TDelphiValue& v, TNames names) {
  if (v.Kind != TValueKind::Ident) return std::nullopt;
  for (size_t i = 0; i < names.size(); ++i)
    if (SameName(names[i], v.Text)) return static_cast<int64_t>(i);
  return std::nullopt;
}

// Members not in `names` are dropped and reported through `unknown`.
std::optional<int64_t> AsSet(const TDelphiValue& v, TNames names, bool& unknown) {
  // The names fsBold and fsUnderline give bits 1 and 4, so 5. An empty set gives 0, which is a
  // real value that clears the field, unlike nullopt, which leaves it alone.
  if (v.Kind != TValueKind::Set) return std::nullopt;
  int64_t bits = 0;
  for (const std::string& m : v.Names) {
    bool found = false;
    for (size_t i = 0; i < names.size() && !found; ++i)
      if (SameName(names[i], m)) {
        bits |= int64_t{1} << i;
        found = true;
      }
    unknown = unknown || !found;
  }
  return bits;
}

// Groups of `digits` hex digits, most significant first.
template <class Unit>
std::optional<std::basic_string<Unit>> FromHex(std::string_view hex, size_t digits) {
  // A length that is not a multiple of the group size rejects the whole string, as does one bad
  // digit, so no partial text is returned. With four digits "00B7" is one unit, with two it is the
  // bytes 00 and B7. Empty input gives an empty string.
  if (hex.size() % digits) return std::nullopt;
  std::basic_string<Unit> out;
  out.reserve(hex.size() / digits);
  for (size_t i = 0; i < hex.size(); i += digits) {
    uint32_t v = 0;
    for (size_t k = 0; k < digits; ++k) {
      const int d = bytes::HexDigitValue(hex[i + k]);
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    out += static_cast<Unit>(v);
  }
  return out;
}

template <class Unit>
std::string ToHex(const std::basic_string<Unit>& units, size_t digits) {
  std::string out;
  out.reserve(units.size() * digits);
  for (Unit u : units) {
    // Going through the unsigned type keeps a char above 0x7F from being sign-extended where char
    // is signed.
    const uint32_t v = static_cast<std::make_unsigned_t<Unit>>(u);
    // The index runs down from the highest digit, which gives the order FromHex expects: 0xB7 with
    // four digits becomes 00B7.
    for (size_t k = digits; k-- > 0;) out += bytes::HexDigit(v >> (4 * k));
  }
  return out;
}

// n / 2 rounded to the nearest integer, halves to even.
std::optional<int32_t> HalfToEven(double n) {
  // NaN and infinity are sorted out before the conversion to an integer, which has no defined
  // result for them. An input of 25 means 12.5 and gives 12, while 27 means 13.5 and gives 14.
  if (!std::isfinite(n)) return std::nullopt;
  const int64_t r = num::Round(n / 2.0L);
  if (r < kInt32Min || r > kInt32Max) return std::nullopt;
  return static_cast<int32_t>(r);
}

// Font height in pixels at 96 DPI for a size in points (MulDiv rounding).
std::optional<int32_t> HeightOfSize(int64_t size) {
  // Rounding works on the magnitude, so both signs round alike, and the result takes the opposite
  // sign of the size. Size 10 gives 960, then (960 + 36) / 72 = 13, so -13; size -10 gives 13. The
  // product is formed in 64 bits because a 32-bit size times 96 can exceed 32 bits.
  const int64_t n = size * 96;
  const int64_t q = (n < 0 ? -n + 36 : n + 36) / 72;
  const int64_t height = n < 0 ? q : -q;
  if (height < kInt32Min || height > kInt32Max) return std::nullopt;
  return static_cast<int32_t>(height);
}

// A fixed non-zero list identity for list styles that have none.
int32_t DefaultLstID(size_t index) {
  // Depends on the position alone, so writing the same lists again gives the same numbers. Index 0
  // hashes to 0x9E3645DF and, with the top bit removed, becomes 0x1E3645DF. The mask keeps the
  // result non-negative, and a zero is replaced by 1.
  uint32_t h = static_cast<uint32_t>(index + 1) * 0x9E3779B1u;
  h ^= h >> 15;
  const int32_t id = static_cast<int32_t>(h & 0x7FFFFFFFu);
  return id ? id : 1;
}

// ---------------------------------------------------------------------------
// Reading

// What an item collects until its end.
struct TItemState {
  // Held back until the item is complete, so that it overrides Size whether Size came before or
  // after it.
  std::optional<int32_t> SizeFromDouble;
  bool HaveFormatStringCodeW = false;
};

template <class T>
bool ReadItems(TDelphiReader& r, const std::vector<TProp<T>>& props, TReadCtx& ctx, std::vector<T>& out);

template <class T>
const TProp<T>* FindProp(const std::vector<TProp<T>>& props, std::string_view name) {
  // A null result means the table has no such property; ReadItems then flags it and skips its
  // value.
  for (const auto& p : props)
    if (SameName(p.Name, name)) return &p;
  return nullptr;
}

template <class T>
bool ApplyProp(TDelphiReader& r, const TProp<T>& p, T& item, TReadCtx& ctx) {
  // Collections are handed over before ReadValue runs, because ReadNested has to see the type byte
  // itself.
  if (p.Kind == TKind::Coll) return p.ReadColl(r, item, ctx);
  TDelphiValue v;
  // False means the stream could not be read and ends the whole read. A value that was read but
  // does not fit returns true further down, with the position already past it.
  if (!r.ReadValue(v, p.Kind == TKind::Str)) return false;
  std::optional<int64_t> n;
  switch (p.Kind) {
    case TKind::Int:
      n = v.IntegerIn(kInt32Min, kInt32Max);
      break;
    case TKind::UInt:
      // Negative numbers are allowed because WriteProps stores unsigned fields as signed 32-bit
      // integers: 0xFFFFFFFF is written as -1 and becomes 0xFFFFFFFF again in the field.
      n = v.IntegerIn(kInt32Min, kUInt32Max);
      break;
    case TKind::Bool:
      n = AsBool(v);
      break;
    case TKind::Color:
      n = AsNamed(v, ColorFromIdent, kUInt32Max);
      break;
    case TKind::Charset:
      n = AsNamed(v, CharsetFromIdent, kInt32Max);
      break;
    case TKind::Cursor:
      n = AsNamed(v, CursorFromIdent, kInt32Max);
      break;
    case TKind::Enum:
      n = AsEnum(v, p.Names);
      break;
    case TKind::Set:
      // Unknown members raise the flag inside AsSet, yet the known ones still produce a value that
      // is stored.
      n = AsSet(v, p.Names, ctx.Unknown);
      break;
    case TKind::Str:
      if (v.Kind == TValueKind::String) {
        // Strings and binary data are moved straight into the field and return here, since the
        // numeric result below does not apply to them.
        p.Str(item) = std::move(v.Text);
        return true;
      }
      break;
    case TKind::Binary:
      if (v.Kind == TValueKind::Binary) {
        p.Bin(item) = std::move(v.Bytes);
        return true;
      }
      break;
    // Already handled at the top; the case keeps the switch complete for every kind.
    case TKind::Coll:
      break;
  }
  if (n)
    p.Set(item, *n);
  else
    ctx.Unknown = true;  // a value of the wrong type or an unknown name: keep the current value
  return true;
}

// Reads a string-valued pseudo-property; nullopt (and flagged) when the
// value is not a string.
std::optional<std::string> ReadStringValue(TDelphiReader& r, TReadCtx& ctx, bool& ok) {
  // There are two ways to get nullopt: ok is false when the stream failed, and true when the value
  // was read but was not a string. Callers return ok so that just the first case stops the read.
  TDelphiValue v;
  ok = r.ReadValue(v, true);
  if (!ok) return std::nullopt;
  if (v.Kind != TValueKind::String) {
    ctx.Unknown = true;
    return std::nullopt;
  }
  return std::move(v.Text);
}

std::optional<int64_t> ReadIntValue(TDelphiReader& r, TReadCtx& ctx, bool& ok, int64_t lo, int64_t hi) {
  TDelphiValue v;
  ok = r.ReadValue(v);
  if (!ok) return std::nullopt;
  // A number outside lo to hi counts as unusable, not as a stream failure: it is flagged, ok stays
  // true and the caller keeps its current value.
  const auto n = v.IntegerIn(lo, hi);
  if (!n) ctx.Unknown = true;
  return n;
}

// Properties that are not in the tables: read-only legacy ones, the
// defined (pseudo) properties and ignored bookkeeping. Sets `handled`.
template <class T>
bool ReadExtraProperty(TDelphiReader& r, std::string_view name, T& item, TReadCtx& ctx, TItemState& st, bool& handled) {
  // Assumed true so that each branch can return directly; the last lines reset it when no name
  // matched. The return value says whether the stream is still readable, not whether the name was
  // known.
  handled = true;
  [[maybe_unused]] bool ok = true;
  if constexpr (std::is_same_v<T, TFontInfo>) {
    if (SameName(name, "SingleSymbols")) {
      TDelphiValue v;
      if (!r.ReadValue(v)) return false;
      if (const auto b = AsBool(v)) {
        // An old boolean expressed through two protection flags. True adds them, false clears
        // nothing, and a Protection property read later replaces the whole set.
        if (*b) item.Protection |= rvprStyleProtect | rvprDoNotAutoSwitch;
      } else {
        ctx.Unknown = true;
      }
      return true;
    }
    if (SameName(name, "SizeDouble")) {
      TDelphiValue v;
      if (!r.ReadValue(v)) return false;
      std::optional<int32_t> size;
      // The stream holds twice the size, so 21 means 10.5 and is stored as 10. Integers marked
      // unsigned and values of other kinds leave the size alone and raise the flag.
      if (v.Kind == TValueKind::Integer && !v.IntUnsigned)
        size = HalfToEven(static_cast<double>(v.Int));
      else if (v.Kind == TValueKind::Float)
        size = HalfToEven(v.Float);
      if (size)
        st.SizeFromDouble = size;
      else
        ctx.Unknown = true;
      return true;
    }
  }
  if constexpr (std::is_same_v<T, TFontInfo> || std::is_same_v<T, TParaInfo>) {
    // Consumed without effect, so that these names do not count as unknown properties.
    if (SameName(name, "ModifiedProperties") || SameName(name, "ModifiedProperties1") ||
        SameName(name, "ModifiedProperties2"))
      return r.SkipValue();
  }
  if constexpr (std::is_same_v<T, TRVListInfo>) {
    if (SameName(name, "LstID")) {
      const auto id = ReadIntValue(r, ctx, ok, kInt32Min, kInt32Max);
      // HasLstID is set just for a usable number. Without it WriteListStyles makes up an identity
      // from the list's position.
      if (id) {
        item.HasLstID = true;
        item.LstID = static_cast<int32_t>(*id);
      }
      return ok;
    }
  }
  if constexpr (std::is_same_v<T, TRVListLevel>) {
    if (SameName(name, "ILTag")) {
      const auto tag = ReadIntValue(r, ctx, ok, kInt32Min, kInt32Max);
      // The same pattern as LstID: WriteLevel writes the tag back when HasILTag says that one was
      // read.
      if (tag) {
        item.HasILTag = true;
        item.ILTag = static_cast<int32_t>(*tag);
      }
      return ok;
    }
    // The names are easy to mix up. FormatStringCode and FormatStringCodeW both fill FormatString,
    // the first from code page bytes and the second from UTF-16 units; FormatStringWCode fills the
    // separate FormatStringW.
    const bool code = SameName(name, "FormatStringCode");
    const bool codeW = SameName(name, "FormatStringCodeW");
    const bool wCode = SameName(name, "FormatStringWCode");
    if (code || codeW || wCode) {
      const auto hex = ReadStringValue(r, ctx, ok);
      // With no string to decode, ok tells whether to stop or to carry on after an unsuitable
      // value.
      if (!hex) return ok;
      if (code) {
        const auto bytes = FromHex<char>(*hex, 2);
        if (!bytes)
          ctx.Unknown = true;
        else if (!st.HaveFormatStringCodeW)  // the Unicode form wins whatever the order
          item.FormatString = ctx.Ansi.Decode(*bytes);
      } else {
        const auto units = FromHex<char16_t>(*hex, 4);
        if (!units) {
          ctx.Unknown = true;
        } else if (codeW) {
          item.FormatString = Utf16ToUtf8(*units);
          // Set after the hex has decoded, so a damaged Unicode form does not block the code page
          // form that may follow.
          st.HaveFormatStringCodeW = true;
        } else {
          item.FormatStringW = Utf16ToUtf8(*units);
        }
      }
      return true;
    }
    const bool plain = SameName(name, "FormatString");
    if (plain || SameName(name, "FormatStringW")) {
      auto text = ReadStringValue(r, ctx, ok);
      if (text) (plain ? item.FormatString : item.FormatStringW) = std::move(*text);
      return ok;
    }
    if (SameName(name, "Font.Size")) {
      // The mere presence of the property gives the level a font, even if its value turns out
      // unusable. The size is kept as a height, so 10 is stored as -13.
      item.HasFont = true;
      const auto size = ReadIntValue(r, ctx, ok, kInt32Min, kInt32Max);
      if (size) {
        if (const auto height = HeightOfSize(*size))
          item.Font.Height = *height;
        else
          ctx.Unknown = true;
      }
      return ok;
    }
    if (SameName(name, "ImageList")) return r.SkipValue();  // replaced by ILTag in documents
  }
  handled = false;
  return true;
}

template <class T>
bool ReadItems(TDelphiReader& r, const std::vector<TProp<T>>& props, TReadCtx& ctx, std::vector<T>& out) {
  // Items are appended as they are completed, so after a failure out may hold the first few.
  // ReadNested and ReadPayload therefore pass a temporary vector.
  if (!r.BeginCollection()) return false;
  for (;;) {
    bool more;
    if (!r.NextItem(more)) return false;
    if (!more) return true;
    // Each item starts from its defaults. This is what makes the omissions in WriteProps work: a
    // property missing from the stream keeps its default value.
    T item;
    TItemState st;
    for (;;) {
      std::string name;
      // Reuses the flag of the outer loop: here false means the end of this item's properties, and
      // the next pass asks again for a further item.
      if (!r.NextProperty(name, more)) return false;
      if (!more) break;
      bool handled;
      // Asked before the table, so a name handled there does not reach FindProp.
      if (!ReadExtraProperty(r, name, item, ctx, st, handled)) return false;
      if (handled) continue;
      const TProp<T>* p = FindProp(props, name);
      if (!p) {
        ctx.Unknown = true;
        // The value has to be stepped over, or its bytes would be taken for the next property
        // name.
        if (!r.SkipValue()) return false;
        continue;
      }
      if constexpr (std::is_same_v<T, TRVListLevel>) {
        // One Font.* property is enough to give the level a font. WriteProps relies on this flag
        // when it decides whether to write these rows.
        if (p->Flags & kFontPart) item.HasFont = true;
      }
      if (!ApplyProp(r, *p, item, ctx)) return false;
    }
    if constexpr (std::is_same_v<T, TFontInfo>) {
      // Applied after the last property, so it replaces a Size read at any point in the item.
      if (st.SizeFromDouble) item.Size = *st.SizeFromDouble;
    }
    out.push_back(std::move(item));
  }
}

// A nested collection property. Like Delphi, an empty collection in the
// stream leaves the current items alone.
template <class T>
bool ReadNested(TDelphiReader& r, const std::vector<TProp<T>>& props, TReadCtx& ctx, std::vector<T>& target) {
  uint8_t b;
  // Peeking leaves the type byte in place: BeginCollection needs it, and SkipValue needs it to
  // know what it is skipping.
  if (!r.PeekByte(b)) return false;
  if (b != vaCollection) {
    ctx.Unknown = true;
    return r.SkipValue();
  }
  // A failure part way through leaves the target's items as they were.
  std::vector<T> items;
  if (!ReadItems(r, props, ctx, items)) return false;
  if (!items.empty()) target = std::move(items);
  return true;
}

bool ReadTabs(TDelphiReader& r, TParaInfo& p, TReadCtx& ctx) { return ReadNested(r, TabProps(), ctx, p.Tabs); }
bool ReadLevels(TDelphiReader& r, TRVListInfo& l, TReadCtx& ctx) {
  return ReadNested(r, LevelProps(), ctx, l.Levels);
}

template <class T>
bool ReadPayload(const uint8_t* data, size_t size, const TCodePage& ansi, const std::vector<TProp<T>>& props,
                 std::vector<T>& out, TStyleReadInfo* info) {
  TStyleReadInfo scratch;
  // Callers may pass null when they do not want details; the local object then takes the messages.
  TStyleReadInfo& inf = info ? *info : scratch;
  if (!data || size == 0) {
    inf.Error = "empty style collection";
    return false;
  }
  // Tested before a reader is set up, so other data gets a message of its own instead of a general
  // parse failure.
  if (data[0] != vaCollection) {
    inf.Error = "style collection does not start with 0x0E";
    return false;
  }
  TDelphiReader r(data, size, ansi);
  TReadCtx ctx{ansi};
  std::vector<T> items;
  const bool ok = ReadItems(r, props, ctx, items);
  // Reported for failed reads too. The flag is raised but not cleared, so one info object used for
  // several reads gathers their results.
  if (ctx.Unknown) inf.UnknownProperties = true;
  if (!ok) {
    inf.Error = r.Error().empty() ? "malformed style collection" : r.Error();
    return false;
  }
  // The caller's vector is replaced on success alone; after a failure it still holds what it held
  // before.
  out = std::move(items);
  return true;
}

// ---------------------------------------------------------------------------
// Writing

// Properties in table order, omitting values equal to the declared default
// (taken from a default-constructed object, except for kAlways entries).
// `force` names one property to write even at its default.
template <class T>
void WriteProps(TDelphiWriter& w, const T& s, const std::vector<TProp<T>>& props, bool withFont = true,
                std::string_view force = {}) {
  // One default object per style type, built on first use. Changing a default in the type changes
  // which values are omitted here, and also what existing data without that property reads back
  // as.
  static const T def{};
  for (const auto& p : props) {
    if ((p.Flags & kFontPart) && !withFont) continue;
    // An empty force matches no row, since every table entry has a name.
    const bool always = (p.Flags & kAlways) || p.Name == force;
    switch (p.Kind) {
      case TKind::Coll:
        // Written without a comparison, even with no items. On reading, such an empty collection
        // leaves the items already there.
        w.WriteName(p.Name);
        p.WriteColl(w, s);
        continue;
      case TKind::Str:
        if (always || p.GetStr(s) != p.GetStr(def)) {
          w.WriteName(p.Name);
          w.WriteString(p.GetStr(s));
        }
        continue;
      case TKind::Binary:
        if (always || p.GetBin(s) != p.GetBin(def)) {
          w.WriteName(p.Name);
          w.WriteBinary(p.GetBin(s).data(), p.GetBin(s).size());
        }
        continue;
      default:
        break;
    }
    int64_t v = p.Get(s);
    int64_t d = p.Get(def);
    if (p.Kind == TKind::Set) {
      // Bits without a name cannot be written, so they are removed from both sides before the
      // comparison. Four names give the mask 15, and a value that differs from its default in
      // higher bits alone counts as equal.
      const int64_t mask = (int64_t{1} << p.Names.size()) - 1;
      v &= mask;
      d &= mask;
    }
    // This has to come before WriteName, because a name without a value would break the stream. It
    // also outranks kAlways and force.
    if (p.Kind == TKind::Enum && (v < 0 || v >= static_cast<int64_t>(p.Names.size()))) continue;  // no name
    if (!always && v == d) continue;
    w.WriteName(p.Name);
    switch (p.Kind) {
      case TKind::Int:
        w.WriteInteger(v);
        break;
      case TKind::UInt:
        // Values from 0x80000000 up become negative here; the reader's lower limit for unsigned
        // kinds accepts them again.
        w.WriteInteger(static_cast<int32_t>(static_cast<uint32_t>(v)));
        break;
      case TKind::Bool:
        w.WriteBoolean(v != 0);
        break;
      case TKind::Color:
        w.WriteColor(static_cast<TColor>(v));
        break;
      case TKind::Charset:
        w.WriteCharset(static_cast<int32_t>(v));
        break;
      case TKind::Cursor:
        w.WriteCursor(static_cast<int32_t>(v));
        break;
      case TKind::Enum:
        w.WriteIdent(p.Names[static_cast<size_t>(v)]);
        break;
      case TKind::Set: {
        std::vector<std::string_view> members;
        // Goes through the bits from lowest to highest, so members are listed in declaration
        // order: 5 in a font style becomes fsBold, fsUnderline.
        for (size_t i = 0; i < p.Names.size(); ++i)
          if (v & (int64_t{1} << i)) members.push_back(p.Names[i]);
        w.WriteSet(members);
        break;
      }
      // Collections, strings and binary data have already moved on to the next row in the first
      // switch.
      default:
        break;
    }
  }
}

void WriteTabs(TDelphiWriter& w, const TParaInfo& p) {
  w.BeginCollection();
  for (const TRVTabInfo& tab : p.Tabs) {
    w.BeginItem();
    WriteProps(w, tab, TabProps());
    // EndList closes whatever list is open: inside the loop the item's properties, after it the
    // collection. Each BeginItem and BeginCollection needs its own.
    w.EndList();
  }
  w.EndList();
}

void WriteLevel(TDelphiWriter& w, const TRVListLevel& level) {
  // A font object holding only defaults still has to show up, or it would
  // be lost: its height marks it.
  const bool bareFont = level.HasFont && level.Font == TRVMarkerFont{};
  // Without a font the Font.* rows are left out altogether. With a font that equals the defaults,
  // the height is forced out, and reading that one name sets HasFont again.
  WriteProps(w, level, LevelProps(), level.HasFont, bareFont ? "Font.Height" : "");
  if (level.HasILTag) {
    w.WriteName("ILTag");
    w.WriteInteger(level.ILTag);
  }
  // An empty string is the omitted state here, while FormatString below has a middle dot as its
  // default.
  if (!level.FormatStringW.empty()) {
    w.WriteName("FormatStringWCode");
    w.WriteString(ToHex(Utf8ToUtf16(level.FormatStringW), 4));
  }
  // Written in both forms: "A." becomes 412E and 0041002E. The code page form can lose characters,
  // but ReadExtraProperty prefers the Unicode one, so the text survives.
  if (level.FormatString != kDefaultFormatString) {
    w.WriteName("FormatStringCode");
    w.WriteString(ToHex(TCodePage::Default().Encode(level.FormatString), 2));
    w.WriteName("FormatStringCodeW");
    w.WriteString(ToHex(Utf8ToUtf16(level.FormatString), 4));
  }
}

void WriteLevels(TDelphiWriter& w, const TRVListInfo& l) {
  w.BeginCollection();
  for (const TRVListLevel& level : l.Levels) {
    w.BeginItem();
    WriteLevel(w, level);
    w.EndList();
  }
  w.EndList();
}

}  // namespace

bool ReadTextStyles(const uint8_t* data, size_t size, const TCodePage& ansi, std::vector<TFontInfo>& out,
                    TStyleReadInfo* info) {
  return ReadPayload(data, size, ansi, TextProps(), out, info);
}

bool ReadParaStyles(const uint8_t* data, size_t size, const TCodePage& ansi, std::vector<TParaInfo>& out,
                    TStyleReadInfo* info) {
  return ReadPayload(data, size, ansi, ParaProps(), out, info);
}

bool ReadListStyles(const uint8_t* data, size_t size, const TCodePage& ansi, std::vector<TRVListInfo>& out,
                    TStyleReadInfo* info) {
  return ReadPayload(data, size, ansi, ListProps(), out, info);
}

TBytes WriteTextStyles(const std::vector<TFontInfo>& styles) {
  TDelphiWriter w;
  // Opened even for an empty vector, so the result is a valid collection without items and not
  // zero bytes, which ReadPayload refuses.
  w.BeginCollection();
  for (const TFontInfo& s : styles) {
    w.BeginItem();
    WriteProps(w, s, TextProps());
    w.EndList();
  }
  w.EndList();
  return w.Take();
}

TBytes WriteParaStyles(const std::vector<TParaInfo>& styles) {
  TDelphiWriter w;
  w.BeginCollection();
  for (const TParaInfo& s : styles) {
    w.BeginItem();
    WriteProps(w, s, ParaProps());
    w.EndList();
  }
  w.EndList();
  return w.Take();
}

TBytes WriteListStyles(const std::vector<TRVListInfo>& styles) {
  TDelphiWriter w;
  w.BeginCollection();
  for (size_t i = 0; i < styles.size(); ++i) {
    const TRVListInfo& s = styles[i];
    w.BeginItem();
    WriteProps(w, s, ListProps());
    w.WriteName("LstID");
    // A stored identity is kept, even if it is zero; a missing one depends on the index, so moving
    // such a list gives it a different number.
    w.WriteInteger(s.HasLstID ? s.LstID : DefaultLstID(i));
    w.EndList();
  }
  w.EndList();
  return w.Take();
}

std::string DumpCollection(const uint8_t* data, size_t size) {
  TResult<std::string> dump = DumpDelphiCollection(data, size, TCodePage::Default());
  // A failed dump gives an empty string, and the reason for the failure is dropped.
  return dump ? std::move(*dump) : std::string();
}

}  // namespace kv::rv
