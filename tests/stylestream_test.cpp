// Unit tests of the style-sheet streams: the Delphi property-stream reader
// and writer, the text, paragraph and list style collections, identifier
// tables, malformed input and round trips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/codepage.h"
#include "richtext/delphistream.h"
#include "richtext/styles.h"
#include "richtext/stylestream.h"

namespace kv::rv {
namespace {

// ---------------------------------------------------------------------------
// Building payloads by hand.

class S {
 public:
  S() = default;
  S(std::initializer_list<int> raw) { Raw(raw); }

  // Keeps the low eight bits of each int, so negative numbers and values above 127 can be given
  // directly. Like the other builders it returns the object itself, which lets a payload be
  // written as one chain in stream order.
  S& Raw(std::initializer_list<int> raw) {
    for (int x : raw) B.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  // Adds the characters alone, with neither a type code nor a length. Tests that use it must
  // supply both by hand, which is also how they announce a length that does not match the data.
  S& Bytes(std::string_view s) {
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
  S& Add(const S& other) {
    B.insert(B.end(), other.B.begin(), other.B.end());
    return *this;
  }
  // Writes n bytes, lowest byte first, for n from 1 to 8. Negative arguments arrive sign-extended
  // to 64 bits, so cutting them to n bytes keeps the two's complement form: -13 with n = 1 gives
  // F3.
  S& LE(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) B.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The length takes a single byte, so s may hold at most 255 characters; 256 would be stored as 0
  // and shift everything after it. Longer texts go through LStr or Utf8, whose length takes four
  // bytes.
  S& Short(std::string_view s) {
    B.push_back(static_cast<uint8_t>(s.size()));
    return Bytes(s);
  }
  S& Name(std::string_view s) { return Short(s); }
  S& I8(int v) { return Raw({vaInt8}).LE(static_cast<uint64_t>(v), 1); }
  S& I16(int v) { return Raw({vaInt16}).LE(static_cast<uint64_t>(v), 2); }
  S& I32(int64_t v) { return Raw({vaInt32}).LE(static_cast<uint64_t>(v), 4); }
  S& I64(int64_t v) { return Raw({vaInt64}).LE(static_cast<uint64_t>(v), 8); }
  S& Str(std::string_view s) { return Raw({vaString}).Short(s); }
  S& LStr(std::string_view s) { return Raw({vaLString}).LE(s.size(), 4).Bytes(s); }
  S& Utf8(std::string_view s) { return Raw({vaUTF8String}).LE(s.size(), 4).Bytes(s); }
  // The count is in UTF-16 code units, not bytes, so a character outside the basic plane counts as
  // two. The type can be replaced because code 0x15 is read with the same layout.
  S& WStr(std::u16string_view s, int type = vaWString) {
    Raw({type}).LE(s.size(), 4);
    for (char16_t u : s) LE(u, 2);
    return *this;
  }
  S& Ident(std::string_view s) { return Raw({vaIdent}).Short(s); }
  S& True() { return Raw({vaTrue}); }
  S& False() { return Raw({vaFalse}); }
  // A set has no member count. Its members are short strings and a zero length byte ends them, so
  // an empty set is just the type code and one zero, and an empty member name would end the set
  // early.
  S& Set(std::initializer_list<std::string_view> members) {
    Raw({vaSet});
    for (auto m : members) Short(m);
    return Raw({0});
  }
  S& Bin(std::string_view data) { return Raw({vaBinary}).LE(data.size(), 4).Bytes(data); }
  S& Coll() { return Raw({vaCollection}); }
  // Collection items and plain list values open with the same byte. That is why tests also use
  // Item() and End() to build a list such as (1, a) as a property value.
  S& Item() { return Raw({vaList}); }
  // The same zero byte closes an item's properties, a list and a collection, so nested structures
  // need one End() for each open level, innermost first.
  S& End() { return Raw({vaNull}); }

  // Public so that tests can hand the finished bytes to a reader or compare them with a writer's
  // output.
  TBytes B;
};

// A collection with one item holding `props`.
TBytes One(const S& props) { return S().Coll().Item().Add(props).End().End().B; }

// Turns two hex digits at a time into a byte: "0E01" gives 0E, 01. An odd last digit is dropped,
// and std::stoi throws if a pair does not start with a hex digit.
TBytes FromHex(std::string_view hex) {
  TBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The lookup runs on the first call and the static keeps its result, so case tables can hold the
// address of the returned page while the test runs.
const TCodePage& Cp1251() {
  static const auto cp = TCodePage::Find("1251");
  return *cp;
}

// Reads a payload that must hold exactly one item.
template <class T>
bool ReadAny(const TBytes& b, std::vector<T>& out, TStyleReadInfo* info, const TCodePage& cp) {
  // The branch has to be chosen at compile time: out has a different element type in each
  // instantiation, and a plain if would also compile the two calls that do not match it. Types
  // other than the first two go to the list reader.
  if constexpr (std::is_same_v<T, TFontInfo>)
    return ReadTextStyles(b.data(), b.size(), cp, out, info);
  else if constexpr (std::is_same_v<T, TParaInfo>)
    return ReadParaStyles(b.data(), b.size(), cp, out, info);
  else
    return ReadListStyles(b.data(), b.size(), cp, out, info);
}

// Reads b and returns its single item. A failed read or a wrong item count is recorded as a test
// failure and gives a default T, so the caller's remaining checks still run without indexing an
// empty vector.
template <class T>
T ReadOne(const TBytes& b, TStyleReadInfo* info = nullptr, const TCodePage& cp = TCodePage::Default()) {
  std::vector<T> out;
  TStyleReadInfo local;
  // Callers that do not care about the flags still get a place for the error text, which the check
  // below prints when the read fails.
  if (!info) info = &local;
  const bool ok = ReadAny(b, out, info, cp);
  EXPECT_TRUE(ok) << info->Error;
  EXPECT_EQ(out.size(), 1u);
  return ok && out.size() == 1 ? out[0] : T{};
}

// Writes the styles, reads them back and returns the result for the caller to compare. It also
// requires that nothing was flagged as unknown, so a property name emitted by the writer but not
// recognised by the reader fails here even if the values happen to match.
template <class T>
std::vector<T> RoundTrip(const std::vector<T>& in) {
  TBytes b;
  if constexpr (std::is_same_v<T, TFontInfo>) b = WriteTextStyles(in);
  if constexpr (std::is_same_v<T, TParaInfo>) b = WriteParaStyles(in);
  if constexpr (std::is_same_v<T, TRVListInfo>) b = WriteListStyles(in);
  std::vector<T> out;
  TStyleReadInfo info;
  EXPECT_TRUE(ReadAny(b, out, &info, TCodePage::Default())) << info.Error;
  EXPECT_FALSE(info.UnknownProperties);
  return out;
}

// ---------------------------------------------------------------------------
// The worked example: two text styles, 129 bytes.

constexpr std::string_view kExampleHex =
    "0E01095374796C654E616D6506064E6F726D616C08466F6E744E616D650605417269616C07556E69636F6465090001095374796C654E616D"
    "65060748656164696E6708466F6E744E616D650605417269616C0453697A65020E055374796C650B066673426F6C640005436F6C6F72070"
    "6636C426C756507556E69636F6465090000";

// Leaves FontName in both styles, and Size in the first, at their constructor values. Comparing
// with the decoded payload therefore also checks those defaults.
std::vector<TFontInfo> ExampleStyles() {
  TFontInfo normal;
  normal.StyleName = "Normal";
  normal.Unicode = true;
  TFontInfo heading;
  heading.StyleName = "Heading";
  heading.Size = 14;
  heading.Style = fsBold;
  // Colours keep red in the lowest byte and blue in the third, so blue is 0xFF0000 and red is
  // 0x0000FF.
  heading.Color = 0xFF0000;  // clBlue
  heading.Unicode = true;
  return {normal, heading};
}

TEST(StyleStream, WorkedExampleReads) {
  const TBytes b = FromHex(kExampleHex);
  ASSERT_EQ(b.size(), 129u);
  std::vector<TFontInfo> out;
  TStyleReadInfo info;
  ASSERT_TRUE(ReadTextStyles(b.data(), b.size(), TCodePage::Default(), out, &info)) << info.Error;
  EXPECT_FALSE(info.UnknownProperties);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].StyleName, "Normal");
  EXPECT_EQ(out[0].FontName, "Arial");
  // The first item stores no Size, as the dump test below shows, so this 10 is the constructor
  // value.
  EXPECT_EQ(out[0].Size, 10);
  EXPECT_TRUE(out[0].Unicode);
  EXPECT_EQ(out[1].StyleName, "Heading");
  EXPECT_EQ(out[1].Size, 14);
  EXPECT_EQ(out[1].Style, fsBold);
  EXPECT_EQ(out[1].Color, 0xFF0000);
  EXPECT_EQ(out, ExampleStyles());
}

// The comparison is byte for byte, so it fixes the order of the properties and the choice of value
// types as well as the values themselves.
TEST(StyleStream, WorkedExampleWrites) { EXPECT_EQ(WriteTextStyles(ExampleStyles()), FromHex(kExampleHex)); }

// Checks the text form of the same payload: names and values appear in stream order, nested levels
// are indented by two spaces, and the closing bracket sits on the line of the last end.
TEST(StyleStream, WorkedExampleDump) {
  const TBytes b = FromHex(kExampleHex);
  EXPECT_EQ(DumpCollection(b.data(), b.size()),
            "<\n"
            "  item\n"
            "    StyleName = 'Normal'\n"
            "    FontName = 'Arial'\n"
            "    Unicode = True\n"
            "  end\n"
            "  item\n"
            "    StyleName = 'Heading'\n"
            "    FontName = 'Arial'\n"
            "    Size = 14\n"
            "    Style = [fsBold]\n"
            "    Color = clBlue\n"
            "    Unicode = True\n"
            "  end>\n");
}

TEST(StyleStream, DumpNestedValues) {
  // Puts several kinds of value into one item. In the Leader text the accented letter leaves the
  // quotes and becomes #233, its character code, while quotes inside the text are doubled; the
  // three quotes at its end are one doubled quote and the closing one.
  const TBytes b = One(S().Name("Tabs").Coll().Item().Name("Position").I8(64).End().End()
                           .Name("Leader").Utf8("Caf\xC3\xA9 'x'")
                           .Name("Data").Bin("\x01\xAB")
                           .Name("L").Item().I8(1).Ident("a").End()
                           .Name("E").Set({}));
  EXPECT_EQ(DumpCollection(b.data(), b.size()),
            "<\n"
            "  item\n"
            "    Tabs = <\n"
            "      item\n"
            "        Position = 64\n"
            "      end>\n"
            "    Leader = 'Caf'#233' ''x'''\n"
            "    Data = {\n"
            "      01AB}\n"
            "    L = (\n"
            "      1\n"
            "      a)\n"
            "    E = []\n"
            "  end>\n");
  // A collection without items is printed on one line, not as an opening and a closing bracket on
  // separate lines.
  const TBytes empty = S().Coll().End().B;
  EXPECT_EQ(DumpCollection(empty.data(), empty.size()), "<>\n");
  // The payload stops after a property name, with no value and no closing bytes. The dump then
  // returns an empty string and not the part it had already understood.
  const TBytes bad = S().Coll().Item().Name("X").B;
  EXPECT_EQ(DumpCollection(bad.data(), bad.size()), "");
}

// ---------------------------------------------------------------------------
// Paragraph and list fragments.

TEST(StyleStream, ParagraphFragments) {
  // Lengths and type codes are spelled out instead of using Name and Ident, so a mistake in those
  // helpers cannot hide one in the reader. 0x0C is the 12 characters of "Border.Style", 0x07 is
  // the identifier type and 0x09 the 9 characters of "rvbSingle".
  const S border = S().Raw({0x0C}).Bytes("Border.Style").Raw({0x07, 0x09}).Bytes("rvbSingle")
                       .Raw({0x19}).Bytes("Border.VisibleBorders.Top").Raw({0x08});
  // The chained calls change the object they are called on, so the constant fragment is copied
  // first. The value of Tabs is 0E 00, a collection closed at once.
  TParaInfo p = ReadOne<TParaInfo>(One(S(border).Raw({0x04}).Bytes("Tabs").Raw({0x0E, 0x00})));
  EXPECT_EQ(p.Border.Style, rvbSingle);
  EXPECT_FALSE(p.Border.VisibleBorders.Top);
  // Left is not in the payload. It must keep its default of true, which shows that setting one
  // side does not disturb the others.
  EXPECT_TRUE(p.Border.VisibleBorders.Left);
  EXPECT_TRUE(p.Tabs.empty());

  // One tab written by hand: 0E opens the collection, 01 the item, 08 is the length of "Position",
  // and 02 40 is a one-byte integer of 64. The two zeros close the item and then the collection.
  p = ReadOne<TParaInfo>(One(S().Raw({0x04}).Bytes("Tabs").Raw({0x0E, 0x01, 0x08}).Bytes("Position")
                                 .Raw({0x02, 0x40, 0x00, 0x00})));
  ASSERT_EQ(p.Tabs.size(), 1u);
  EXPECT_EQ(p.Tabs[0].Position, 64);
  EXPECT_EQ(p.Tabs[0].Align, rvtaLeft);
}

TEST(StyleStream, ListFragments) {
  // The height byte F3 is signed: 243 - 256 = -13. The two format properties hold the same text as
  // hex digits, two per byte in FormatStringCode and four per UTF-16 unit in FormatStringCodeW, so
  // "%" is 25 in one and 0025 in the other.
  const S level = S().Raw({0x08}).Bytes("ListType").Raw({0x07, 0x0C}).Bytes("rvlstDecimal")
                      .Raw({0x0B}).Bytes("Font.Height").Raw({0x02, 0xF3})
                      .Raw({0x10}).Bytes("FormatStringCode").Raw({0x06, 0x06}).Bytes("25732E")
                      .Raw({0x11}).Bytes("FormatStringCodeW").Raw({0x06, 0x0C}).Bytes("00250073002E");
  // The four bytes after type 04 are stored lowest first, so 78 56 34 12 reads as 0x12345678.
  // LstID comes after Levels because the same bytes are compared with the writer's output at the
  // end of the test.
  const S list = S().Name("StyleName").Str("Numbers").Name("Levels").Coll().Item().Add(level).End().End()
                     .Raw({0x05}).Bytes("LstID").Raw({0x04, 0x78, 0x56, 0x34, 0x12});
  const TRVListInfo l = ReadOne<TRVListInfo>(One(list));
  ASSERT_EQ(l.Levels.size(), 1u);
  const TRVListLevel& lv = l.Levels[0];
  EXPECT_EQ(lv.ListType, rvlstDecimal);
  EXPECT_EQ(lv.FormatString, "%s.");
  EXPECT_TRUE(lv.HasFont);
  EXPECT_EQ(lv.Font.Height, -13);
  EXPECT_TRUE(l.HasLstID);
  EXPECT_EQ(l.LstID, 0x12345678);

  // The writer produces exactly these fragments in this order.
  EXPECT_EQ(WriteListStyles({l}), One(list));
}

// ---------------------------------------------------------------------------
// Defaults.

TEST(StyleStream, OmittedPropertiesGiveConstructorValues) {
  // One item without properties, so whatever the readers return comes from the constructors.
  const TBytes empty = S().Coll().Item().End().End().B;
  EXPECT_EQ(ReadOne<TFontInfo>(empty), TFontInfo{});
  EXPECT_EQ(ReadOne<TParaInfo>(empty), TParaInfo{});
  EXPECT_EQ(ReadOne<TRVListInfo>(empty), TRVListInfo{});
  // The comparisons above would still pass if a constructor value were changed, because both sides
  // would change together. The literal checks from here on pin the values that an absent property
  // stands for in stored streams.
  const TFontInfo f = ReadOne<TFontInfo>(empty);
  EXPECT_EQ(f.StyleName, "Font Style");
  EXPECT_EQ(f.FontName, "Arial");
  EXPECT_EQ(f.Color, clWindowText);
  EXPECT_EQ(f.JumpCursor, 101);
  EXPECT_FALSE(f.Unicode);
  EXPECT_EQ(ReadOne<TParaInfo>(empty).StyleName, "Paragraph Style");
  const TRVListInfo l = ReadOne<TRVListInfo>(empty);
  EXPECT_EQ(l.StyleName, "List Style");
  // A missing identifier is told apart by this flag and not by a special LstID value, since 0 can
  // also be stored.
  EXPECT_FALSE(l.HasLstID);

  // The level is present but empty, so its defaults come from the level's own constructor. They
  // include a middle dot as format string and a non-empty option set.
  const TRVListInfo withLevel = ReadOne<TRVListInfo>(One(S().Name("Levels").Coll().Item().End().End()));
  ASSERT_EQ(withLevel.Levels.size(), 1u);
  EXPECT_EQ(withLevel.Levels[0], TRVListLevel{});
  EXPECT_EQ(withLevel.Levels[0].FormatString, "\xC2\xB7");
  EXPECT_EQ(withLevel.Levels[0].FirstIndent, 10);
  EXPECT_EQ(withLevel.Levels[0].Options, rvloContinuous | rvloLevelReset);

  // An empty collection is a successful read with no styles, unlike empty input, which is an
  // error.
  std::vector<TFontInfo> none;
  const TBytes emptyColl = S().Coll().End().B;
  ASSERT_TRUE(ReadTextStyles(emptyColl.data(), emptyColl.size(), TCodePage::Default(), none));
  EXPECT_TRUE(none.empty());
}

// Some properties are written even at their default: StyleName, FontName and Unicode for a text
// style, StyleName and Tabs for a paragraph style, StyleName, Levels and LstID for a list. Values
// a reader can restore from its constructor are left out.
TEST(StyleStream, DefaultsAreNotWritten) {
  EXPECT_EQ(WriteTextStyles({TFontInfo{}}),
            One(S().Name("StyleName").Str("Font Style").Name("FontName").Str("Arial").Name("Unicode").False()));
  EXPECT_EQ(WriteParaStyles({TParaInfo{}}),
            One(S().Name("StyleName").Str("Paragraph Style").Name("Tabs").Coll().End()));
  TRVListInfo l;
  // Without a given identifier the writer makes one up, and the expected bytes could not be stated
  // simply. 300 does not fit a signed byte, so a two-byte integer is expected below.
  l.HasLstID = true;
  l.LstID = 300;
  l.Levels.resize(1);
  EXPECT_EQ(WriteListStyles({l}), One(S().Name("StyleName").Str("List Style").Name("Levels").Coll().Item().End().End()
                                          .Name("LstID").I16(300)));
  EXPECT_EQ(WriteTextStyles({}), S().Coll().End().B);
}

// The fields are set in another order than they are expected in, so the output order must come
// from the writer. The row also mixes named values with plain ones: BackColor and JumpCursor
// become identifiers, while HoverColor and Charset have no name to write and become integers of
// the smallest width that fits.
TEST(StyleStream, WriterEdgeCases) {
  TFontInfo f;
  f.StyleName.clear();  // written as an empty string: absence would mean "Font Style"
  f.Standard = false;
  f.Charset = 163;  // no name in Delphi's table
  f.HoverColor = 16747146;
  f.BackColor = static_cast<TColor>(0xFF00000F);
  f.JumpCursor = -21;
  EXPECT_EQ(WriteTextStyles({f}), One(S().Name("StyleName").Str("").Name("Standard").False()
                                          .Name("Charset").I16(163).Name("FontName").Str("Arial")
                                          .Name("BackColor").Ident("clBtnFace").Name("HoverColor").I32(16747146)
                                          .Name("JumpCursor").Ident("crHandPoint").Name("Unicode").False()));
}

// ---------------------------------------------------------------------------
// Named integers.

TEST(StyleStream, Colors) {
  struct Case {
    S Value;
    TColor Expected;
    bool Unknown;
  };
  // Names are matched without regard to case. A system colour may also come as a number: -16777208
  // has the bit pattern 0xFF000008, and 0xFF000005 in a 64-bit value is above the signed 32-bit
  // range but is still taken as that pattern. Unknown names and strings leave the default
  // clWindowText and set the flag.
  const Case cases[] = {
      {S().Ident("clBlue"), 0xFF0000, false},
      {S().Ident("CLRED"), 0x0000FF, false},
      {S().Ident("clNone"), clNone, false},
      {S().Ident("clDefault"), clDefault, false},
      {S().Ident("clWindow"), clWindow, false},
      {S().Ident("clBtnFace"), clBtnFace, false},
      {S().Ident("clHighlight"), static_cast<TColor>(0xFF00000D), false},
      {S().Ident("clMenuBar"), static_cast<TColor>(0xFF00001E), false},
      {S().Ident("clLtGray"), 0xC0C0C0, false},
      {S().Ident("clDkGray"), 0x808080, false},
      {S().Ident("clMoneyGreen"), 0xC0DCC0, false},
      {S().I8(5), 5, false},
      {S().I16(0x1234), 0x1234, false},
      {S().I32(16747146), 16747146, false},
      {S().I32(-16777208), clWindowText, false},
      {S().I64(0xFF000005), clWindow, false},
      {S().Ident("clChartreuse"), clWindowText, true},
      {S().Str("clBlue"), clWindowText, true},
  };
  for (const Case& c : cases) {
    TStyleReadInfo info;
    const TFontInfo f = ReadOne<TFontInfo>(One(S().Name("Color").Add(c.Value)), &info);
    EXPECT_EQ(f.Color, c.Expected);
    EXPECT_EQ(info.UnknownProperties, c.Unknown);
  }
  // Property names are matched without regard to case too, including the part after the dot.
  // Border and background colours accept both names and numbers.
  const TParaInfo p = ReadOne<TParaInfo>(One(S().Name("border.color").Ident("clRed").Name("Background.Color").I32(0x00F0F0F0)));
  EXPECT_EQ(p.Border.Color, 0x0000FF);
  EXPECT_EQ(p.Background.Color, 0x00F0F0F0);
}

TEST(StyleStream, ColorIdentifiersWritten) {
  struct Case {
    TColor Value;
    std::string_view Ident;
  };
  // An empty name marks a colour without an identifier. 0xC0C0C0 and 0x808080 can be read under
  // two names each, and the rows fix which one is written: clSilver and clGray, not clLtGray and
  // clDkGray.
  const Case cases[] = {{0, "clBlack"},          {0xFF0000, "clBlue"},     {0xC0C0C0, "clSilver"},
                        {0x808080, "clGray"},    {clNone, "clNone"},       {clDefault, "clDefault"},
                        {clWindow, "clWindow"},  {static_cast<TColor>(0xFF00001A), "clHotLight"},
                        {0x123456, ""},          {static_cast<TColor>(0xFF000019), ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(ColorIdent(c.Value), c.Ident);
    TDelphiWriter w;
    w.WriteColor(c.Value);
    // Both unnamed colours in the table need 32 bits, so the expected integer is the four-byte
    // form. The system one is negative as a signed number and keeps its bit pattern.
    TBytes expected = c.Ident.empty() ? S().I32(c.Value).B : S().Ident(c.Ident).B;
    EXPECT_EQ(w.Data(), expected);
  }
}

TEST(StyleStream, Charsets) {
  struct Case {
    S Value;
    int32_t Expected;
    bool Unknown;
  };
  // 163 is stored in two bytes because one signed byte would read as 163 - 256 = -93. The unknown
  // name leaves the default charset 1 and sets the flag.
  const Case cases[] = {
      {S().Ident("RUSSIAN_CHARSET"), 204, false}, {S().Ident("ansi_charset"), 0, false},
      {S().Ident("OEM_CHARSET"), 255, false},     {S().Ident("VIETNAMESE_CHARSET"), 163, false},
      {S().I16(163), 163, false},                 {S().I8(2), 2, false},
      {S().Ident("KLINGON_CHARSET"), 1, true},
  };
  for (const Case& c : cases) {
    TStyleReadInfo info;
    EXPECT_EQ(ReadOne<TFontInfo>(One(S().Name("Charset").Add(c.Value)), &info).Charset, c.Expected);
    EXPECT_EQ(info.UnknownProperties, c.Unknown);
  }
  EXPECT_EQ(CharsetIdent(238), "EASTEUROPE_CHARSET");
  // Reading and writing are not symmetric here: VIETNAMESE_CHARSET is accepted as 163, but 163 has
  // no name to write and goes out as a number.
  EXPECT_EQ(CharsetIdent(163), "");
  // The marker font of a list level understands the same charset names, and setting a single font
  // property is enough to mark the level as having a font.
  const TRVListInfo l = ReadOne<TRVListInfo>(
      One(S().Name("Levels").Coll().Item().Name("Font.Charset").Ident("SYMBOL_CHARSET").End().End()));
  ASSERT_EQ(l.Levels.size(), 1u);
  EXPECT_EQ(l.Levels[0].Font.Charset, 2);
  EXPECT_TRUE(l.Levels[0].HasFont);
}

TEST(StyleStream, Cursors) {
  struct Case {
    S Value;
    int32_t Expected;
  };
  // crSize is read as -22, the same number as crSizeAll, so after a rewrite the property appears
  // as crSizeAll. Numbers without a name, such as 101, stay numbers.
  const Case cases[] = {{S().Ident("crHandPoint"), -21}, {S().Ident("crSize"), -22}, {S().Ident("crDefault"), 0},
                        {S().I8(101), 101},              {S().I8(106), 106}};
  for (const Case& c : cases) EXPECT_EQ(ReadOne<TFontInfo>(One(S().Name("JumpCursor").Add(c.Value))).JumpCursor, c.Expected);
  EXPECT_EQ(CursorIdent(-22), "crSizeAll");
  EXPECT_EQ(CursorIdent(101), "");
}

TEST(StyleStream, ResolveColor) {
  struct Case {
    TColor In, Out;
  };
  // System colours, with 0xFF in the top byte, map to fixed RGB values, and an index outside the
  // table gives black. Plain colours, clNone and clDefault come back unchanged, so callers must
  // still handle those two after resolving.
  const Case cases[] = {
      {clWindowText, 0},
      {clWindow, 0xFFFFFF},
      {clBtnFace, 0x00F0F0F0},
      {static_cast<TColor>(0xFF00000D), 0xD77800},  // clHighlight
      {static_cast<TColor>(0xFF000018), 0xE1FFFF},  // clInfoBk
      {static_cast<TColor>(0xFF00001A), 0xCC6600},  // clHotLight
      {static_cast<TColor>(0xFF00001E), 0xF0F0F0},  // clMenuBar
      {static_cast<TColor>(0xFF000063), 0},         // no such index
      {0x123456, 0x123456},
      {clNone, clNone},
      {clDefault, clDefault},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveColor(c.In), c.Out) << std::hex << c.In;
}

// ---------------------------------------------------------------------------
// Value encodings.

TEST(StyleStream, IntegerWidthsRead) {
  struct Case {
    S Value;
    int32_t Expected;
    bool Unknown;
  };
  // 10 is the default Size, so it marks the values that were refused. A number beyond 32 bits is
  // refused rather than cut, which would turn 2^40 into 0, and an all-ones quad word is not taken
  // as -1. Strings and floating values are refused even when they hold a whole number.
  const Case cases[] = {
      {S().I8(14), 14, false},
      {S().I8(-5), -5, false},
      {S().I16(300), 300, false},
      {S().I16(-30000), -30000, false},
      {S().I32(100000), 100000, false},
      {S().I32(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min(), false},
      {S().I64(7), 7, false},
      {S().I64(int64_t{1} << 40), 10, true},
      {S().Raw({vaQWord}).LE(9, 8), 9, false},
      {S().Raw({vaQWord}).LE(~uint64_t{0}, 8), 10, true},
      {S().Str("12"), 10, true},
      {S().Raw({vaExtended}).LE(0, 8).LE(0, 2), 10, true},
  };
  for (const Case& c : cases) {
    TStyleReadInfo info;
    EXPECT_EQ(ReadOne<TFontInfo>(One(S().Name("Size").Add(c.Value)), &info).Size, c.Expected);
    EXPECT_EQ(info.UnknownProperties, c.Unknown);
  }
}

TEST(StyleStream, IntegerWidthsWritten) {
  struct Case {
    int64_t Value;
    uint8_t Type;
    size_t Size;
  };
  // The rows sit on both sides of the width limits, for example 127 in one byte and 128 in two.
  // Size includes the type byte, so a one-byte integer takes 2 bytes and an eight-byte one takes
  // 9.
  const Case cases[] = {{0, vaInt8, 2},          {127, vaInt8, 2},           {-128, vaInt8, 2},
                        {128, vaInt16, 3},       {-129, vaInt16, 3},         {32767, vaInt16, 3},
                        {-32768, vaInt16, 3},    {32768, vaInt32, 5},        {-32769, vaInt32, 5},
                        {2147483647, vaInt32, 5}, {-2147483648LL, vaInt32, 5}, {2147483648LL, vaInt64, 9}};
  for (const Case& c : cases) {
    TDelphiWriter w;
    w.WriteInteger(c.Value);
    ASSERT_EQ(w.Data().size(), c.Size) << c.Value;
    EXPECT_EQ(w.Data()[0], c.Type) << c.Value;
    // Reading the bytes back proves that they mean the same number, and zero remaining bytes
    // proves that the type code and the number of data bytes agree.
    TDelphiReader r(w.Data().data(), w.Data().size(), TCodePage::Default());
    TDelphiValue v;
    ASSERT_TRUE(r.ReadValue(v));
    EXPECT_EQ(v.Int, c.Value);
    EXPECT_EQ(r.Remaining(), 0u);
  }
}

TEST(StyleStream, StringCodesRead) {
  struct Case {
    S Value;
    const TCodePage* Cp;
    std::string Expected;
  };
  // The ANSI forms are decoded with the given code page, while wide and UTF-8 strings do not
  // depend on it. A lone surrogate or an invalid UTF-8 byte becomes U+FFFD and the text around it
  // survives. Some literals are split because a following "b" would otherwise be taken as part of
  // the hex escape.
  const Case cases[] = {
      {S().Str("\xCF\xF0\xE8\xE2\xE5\xF2"), &Cp1251(), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {S().Str("Caf\xE9"), &TCodePage::Default(), "Caf\xC3\xA9"},
      {S().LStr(std::string(300, 'x')), &TCodePage::Default(), std::string(300, 'x')},
      {S().LStr("\xC0\xE1"), &Cp1251(), "\xD0\x90\xD0\xB1"},
      {S().WStr(u"\u0416\u20AC"), &TCodePage::Default(), "\xD0\x96\xE2\x82\xAC"},
      {S().WStr(u"\xD83D\xDE00"), &TCodePage::Default(), "\xF0\x9F\x98\x80"},
      {S().WStr(u"a\xD800" u"b"), &TCodePage::Default(), "a\xEF\xBF\xBD" "b"},
      {S().Utf8("\xE6\xBC\xA2"), &TCodePage::Default(), "\xE6\xBC\xA2"},
      {S().Utf8("a\xFF"), &TCodePage::Default(), "a\xEF\xBF\xBD"},
      {S().WStr(u"Fpc \u00B7", 0x15), &TCodePage::Default(), "Fpc \xC2\xB7"},
      {S().Str(""), &TCodePage::Default(), ""},
  };
  for (const Case& c : cases) {
    TStyleReadInfo info;
    EXPECT_EQ(ReadOne<TFontInfo>(One(S().Name("FontName").Add(c.Value)), &info, *c.Cp).FontName, c.Expected);
    EXPECT_FALSE(info.UnknownProperties);
  }
}

TEST(StyleStream, StringCodesWritten) {
  struct Case {
    std::string Text;
    uint8_t Type;
  };
  // ASCII text uses the short form up to 255 characters and the long form from 256. Other text
  // goes out as UTF-16 or UTF-8, whichever needs fewer bytes, and a tie goes to UTF-16. The choice
  // does not depend on a code page, so the text survives on any system.
  const Case cases[] = {
      {"Arial", vaString},
      {std::string(255, 'a'), vaString},
      {std::string(256, 'a'), vaLString},
      {"\xC2\xB7", vaWString},                                     // 2 bytes either way
      {"Caf\xC3\xA9", vaUTF8String},                               // 5 < 8
      {"\xD0\x9F\xD1\x80\xD0\xB8", vaWString},                     // 6 = 6
      {"\xD0\x9F\xD1\x80\xD0\xB8 ab", vaUTF8String},               // 9 < 12
      {"\xE6\xBC\xA2\xE5\xAD\x97", vaWString},                     // 6 > 4
      {"\xF0\x9F\x98\x80", vaWString},                             // 4 = 4
  };
  for (const Case& c : cases) {
    TDelphiWriter w;
    w.WriteString(c.Text);
    ASSERT_FALSE(w.Data().empty());
    EXPECT_EQ(w.Data()[0], c.Type) << c.Text;
    TDelphiReader r(w.Data().data(), w.Data().size(), TCodePage::Default());
    TDelphiValue v;
    ASSERT_TRUE(r.ReadValue(v, true));
    EXPECT_EQ(v.Text, c.Text);
    EXPECT_EQ(r.Remaining(), 0u);
  }
  // Checks the whole encoding and not just the type code: a count of 1, for one UTF-16 unit, and
  // then the two bytes B7 00.
  TDelphiWriter w;
  w.WriteString("\xC2\xB7");
  EXPECT_EQ(w.Data(), (S().WStr(u"\u00B7").B));
}

TEST(StyleStream, FloatValues) {
  struct Case {
    S Value;
    double Expected;
  };
  // An extended value has a 64-bit mantissa with an explicit leading bit, then 16 bits of sign and
  // exponent biased by 16383. For -2.5 the mantissa is 1.25 and 0xC000 holds the sign and exponent
  // 16384, giving -1.25 * 2. Currency is an integer scaled by 10000, so 25000 reads as 2.5, and a
  // date is stored as a double.
  const Case cases[] = {
      {S().Raw({vaExtended}).LE(0x8000000000000000ULL, 8).LE(0x3FFF, 2), 1.0},
      {S().Raw({vaExtended}).LE(0xA000000000000000ULL, 8).LE(0xC000, 2), -2.5},
      {S().Raw({vaExtended}).LE(0, 8).LE(0, 2), 0.0},
      {S().Raw({vaSingle}).LE(0x3FC00000, 4), 1.5},
      {S().Raw({vaCurrency}).LE(25000, 8), 2.5},
      {S().Raw({vaDate}).LE(0x4000000000000000ULL, 8), 2.0},
      {S().Raw({vaDouble}).LE(0x4008000000000000ULL, 8), 3.0},
  };
  for (const Case& c : cases) {
    TDelphiReader r(c.Value.B.data(), c.Value.B.size(), TCodePage::Default());
    TDelphiValue v;
    ASSERT_TRUE(r.ReadValue(v));
    EXPECT_EQ(v.Kind, TValueKind::Float);
    EXPECT_EQ(v.Float, c.Expected);
    EXPECT_EQ(r.Remaining(), 0u);
  }
}

TEST(StyleStream, Sets) {
  struct Case {
    S Value;
    TFontStyles Expected;
    bool Unknown;
  };
  // An unknown member is dropped and flagged, but the known ones beside it are kept. A lone
  // identifier is not accepted in place of a set, so Style stays empty.
  const Case cases[] = {
      {S().Set({"fsBold", "fsItalic"}), fsBold | fsItalic, false},
      {S().Set({}), 0, false},
      {S().Set({"FSSTRIKEOUT", "fsunderline"}), fsStrikeOut | fsUnderline, false},
      {S().Set({"fsBold", "fsShadow"}), fsBold, true},
      {S().Ident("fsBold"), 0, true},
  };
  for (const Case& c : cases) {
    TStyleReadInfo info;
    TFontInfo f = ReadOne<TFontInfo>(One(S().Name("Style").Add(c.Value)), &info);
    EXPECT_EQ(f.Style, c.Expected);
    EXPECT_EQ(info.UnknownProperties, c.Unknown);
  }
  // Several set properties share one item, so member names must be looked up in the table of their
  // own property and a set must end exactly where the next name begins.
  const TFontInfo f = ReadOne<TFontInfo>(One(S().Name("Protection").Set({"rvprStyleProtect", "rvprStickToBottom"})
                                                 .Name("StyleEx").Set({"rvfsAllCaps"})
                                                 .Name("Options").Set({"rvteoHidden"})
                                                 .Name("HoverEffects").Set({"rvheUnderline"})));
  EXPECT_EQ(f.Protection, rvprStyleProtect | rvprStickToBottom);
  EXPECT_EQ(f.StyleEx, rvfsAllCaps);
  EXPECT_EQ(f.Options, rvteoHidden);
  EXPECT_EQ(f.HoverEffects, rvheUnderline);
  const TParaInfo p = ReadOne<TParaInfo>(One(S().Name("Options").Set({"rvpaoKeepWithNext", "rvpaoWidowOrphanControl"})));
  EXPECT_EQ(p.Options, rvpaoKeepWithNext | rvpaoWidowOrphanControl);
  // A list level's options default to a non-empty set; [] must be kept.
  const TRVListInfo l = ReadOne<TRVListInfo>(One(S().Name("Levels").Coll().Item().Name("Options").Set({}).End().End()));
  ASSERT_EQ(l.Levels.size(), 1u);
  EXPECT_EQ(l.Levels[0].Options, 0u);
}

TEST(StyleStream, BooleansAndEnums) {
  struct Case {
    S Props;
    TRVAlignment Alignment;
    bool Standard;
    bool Unknown;
  };
  // Enumerations are accepted by name, not by number. Booleans may be the true and false codes or
  // the identifier False. A value that cannot be used leaves the field as it was, so in the last
  // row the earlier rvaRight survives the bad duplicate.
  const Case cases[] = {
      {S().Name("Alignment").Ident("rvaCenter"), rvaCenter, true, false},
      {S().Name("ALIGNMENT").Ident("RVAJUSTIFY"), rvaJustify, true, false},
      {S().Name("Alignment").Ident("rvaDistribute"), rvaLeft, true, true},
      {S().Name("Alignment").I8(2), rvaLeft, true, true},
      {S().Name("Standard").False(), rvaLeft, false, false},
      {S().Name("Standard").Ident("False"), rvaLeft, false, false},
      {S().Name("Standard").Ident("Maybe"), rvaLeft, true, true},
      {S().Name("Alignment").Ident("rvaRight").Name("Alignment").Ident("bogus"), rvaRight, true, true},
  };
  for (const Case& c : cases) {
    TStyleReadInfo info;
    const TParaInfo p = ReadOne<TParaInfo>(One(c.Props), &info);
    EXPECT_EQ(p.Alignment, c.Alignment);
    EXPECT_EQ(p.Standard, c.Standard);
    EXPECT_EQ(info.UnknownProperties, c.Unknown);
  }
}

// ---------------------------------------------------------------------------
// Unknown and extra properties.

TEST(StyleStream, UnknownPropertiesAreSkipped) {
  // A reader that skips an unknown property has to know the exact length of its value. The rows
  // cover nested collections and lists, binary data, wide and UTF-8 text and the wider numbers,
  // because a wrong length for one of them would make the next name start in the wrong place.
  const S unknownValues[] = {
      S().I32(5),
      S().Str("text"),
      S().Bin(std::string(40, '\x07')),
      S().Coll().Item().Name("A").I8(1).Name("Inner").Coll().I8(3).Item().Name("B").Bin("xyz").End().End().End()
          .Item().End().End(),
      S().Item().I8(1).Str("s").Item().Set({"a"}).End().End(),
      S().Raw({vaExtended}).LE(0, 8).LE(0, 2),
      S().Raw({vaDouble}).LE(0x3FF0000000000000ULL, 8),
      S().Raw({vaNil}),
      S().Raw({vaCurrency}).LE(1, 8),
      S().WStr(u"wide"),
      S().Utf8("utf8"),
      S().I64(1),
      S().Raw({vaQWord}).LE(1, 8),
  };
  for (const S& value : unknownValues) {
    TStyleReadInfo info;
    const TFontInfo f =
        ReadOne<TFontInfo>(One(S().Name("Size").I8(12).Name("ParaStyleTemplateId").Add(value).Name("Color").Ident("clRed")), &info);
    // Size stands before the unknown property and Color after it. Color arriving intact shows that
    // the whole value was stepped over and nothing more.
    EXPECT_TRUE(info.UnknownProperties);
    EXPECT_EQ(f.Size, 12);
    EXPECT_EQ(f.Color, 0x0000FF);
  }
  // Nothing unknown: no flag.
  TStyleReadInfo info;
  ReadOne<TFontInfo>(One(S().Name("Size").I8(12)), &info);
  EXPECT_FALSE(info.UnknownProperties);
}

TEST(StyleStream, IgnoredBookkeeping) {
  TStyleReadInfo info;
  // These names are recognised but carry nothing the model stores, so they must neither change a
  // field nor raise the unknown flag. Ordinary skipping would raise it.
  const TFontInfo f = ReadOne<TFontInfo>(
      One(S().Name("ModifiedProperties").Set({"rvfiFontName"}).Name("ModifiedProperties1").Set({"rvfiSize"})
              .Name("ModifiedProperties2").Set({"rvfiCustom"})),
      &info);
  EXPECT_FALSE(info.UnknownProperties);
  EXPECT_EQ(f, TFontInfo{});
  const TParaInfo p = ReadOne<TParaInfo>(One(S().Name("ModifiedProperties1").Set({"rvpiTabs"})), &info);
  EXPECT_FALSE(info.UnknownProperties);
  EXPECT_EQ(p, TParaInfo{});
  // A component reference of a list level is dropped quietly.
  const TRVListInfo l = ReadOne<TRVListInfo>(One(S().Name("Levels").Coll().Item().Name("ImageList").Ident("il").End().End()), &info);
  EXPECT_FALSE(info.UnknownProperties);
  ASSERT_EQ(l.Levels.size(), 1u);
}

TEST(StyleStream, SingleSymbols) {
  struct Case {
    S Props;
    uint32_t Protection;
  };
  // SingleSymbols has no field of its own. True adds two bits to Protection, and the last row
  // shows that bits read before it are kept.
  const Case cases[] = {
      {S().Name("SingleSymbols").True(), rvprStyleProtect | rvprDoNotAutoSwitch},
      {S().Name("SingleSymbols").False(), 0},
      {S().Name("Protection").Set({"rvprDeleteProtect"}).Name("SingleSymbols").True(),
       rvprDeleteProtect | rvprStyleProtect | rvprDoNotAutoSwitch},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOne<TFontInfo>(One(c.Props)).Protection, c.Protection);
}

TEST(StyleStream, SizeDouble) {
  struct Case {
    S Props;
    int32_t Size;
  };
  // SizeDouble counts half points. Halving rounds a tie to the even number: 21 gives 10.5 and then
  // 10, while 23 gives 11.5 and then 12. When both properties are present SizeDouble wins in
  // either order: 25 gives 12 although Size says 40. The extended row is 1.4375 * 2^4 = 23.
  const Case cases[] = {
      {S().Name("SizeDouble").I8(20), 10},
      {S().Name("SizeDouble").I8(21), 10},  // 10.5 -> 10
      {S().Name("SizeDouble").I8(23), 12},  // 11.5 -> 12
      {S().Name("SizeDouble").I8(27), 14},  // 13.5 -> 14
      {S().Name("SizeDouble").I8(29), 14},  // 14.5 -> 14
      {S().Name("SizeDouble").I8(-3), -2},
      {S().Name("SizeDouble").I8(1), 0},
      {S().Name("SizeDouble").I8(25).Name("Size").I8(40), 12},
      {S().Name("Size").I8(40).Name("SizeDouble").I8(25), 12},
      {S().Name("SizeDouble").Raw({vaExtended}).LE(0xB800000000000000ULL, 8).LE(0x4003, 2), 12},  // 23.0
      {S().Name("SizeDouble").Str("21"), 10},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOne<TFontInfo>(One(c.Props)).Size, c.Size);
}

TEST(StyleStream, FormatStrings) {
  struct Case {
    S Props;
    const TCodePage* Cp;
    std::string FormatString;
    std::string FormatStringW;
    bool Unknown;
  };
  const TCodePage* ansi = &TCodePage::Default();
  // Two similar names go to different fields: FormatStringCodeW fills FormatString, while
  // FormatStringWCode fills FormatStringW. FormatStringCode holds code page bytes as hex and loses
  // to FormatStringCodeW in either order. An odd digit count, a non-hex digit or a number leaves
  // the default middle dot and sets the flag, but an empty string is a valid empty format.
  const Case cases[] = {
      {S(), ansi, "\xC2\xB7", "", false},
      {S().Name("FormatStringCode").Str("25732E"), ansi, "%s.", "", false},
      {S().Name("FormatStringCode").Str("cff0e8"), &Cp1251(), "\xD0\x9F\xD1\x80\xD0\xB8", "", false},
      {S().Name("FormatStringCode").Str("95"), ansi, "\xE2\x80\xA2", "", false},
      {S().Name("FormatStringCodeW").Str("2022"), ansi, "\xE2\x80\xA2", "", false},
      {S().Name("FormatStringCode").Str("41").Name("FormatStringCodeW").Str("0042"), ansi, "B", "", false},
      {S().Name("FormatStringCodeW").Str("0042").Name("FormatStringCode").Str("41"), ansi, "B", "", false},
      {S().Name("FormatStringCodeW").Str("D83DDE00"), ansi, "\xF0\x9F\x98\x80", "", false},
      {S().Name("FormatStringCode").Str(""), ansi, "", "", false},
      {S().Name("FormatStringWCode").Str("25B2"), ansi, "\xC2\xB7", "\xE2\x96\xB2", false},
      {S().Name("FormatString").WStr(u"%0:s.%1:s."), ansi, "%0:s.%1:s.", "", false},
      {S().Name("FormatStringW").Str("x"), ansi, "\xC2\xB7", "x", false},
      {S().Name("FormatStringCode").Str("2"), ansi, "\xC2\xB7", "", true},
      {S().Name("FormatStringCodeW").Str("00G1"), ansi, "\xC2\xB7", "", true},
      {S().Name("FormatStringCode").I8(1), ansi, "\xC2\xB7", "", true},
  };
  for (const Case& c : cases) {
    TStyleReadInfo info;
    const TRVListInfo l =
        ReadOne<TRVListInfo>(One(S().Name("Levels").Coll().Item().Add(c.Props).End().End()), &info, *c.Cp);
    ASSERT_EQ(l.Levels.size(), 1u);
    EXPECT_EQ(l.Levels[0].FormatString, c.FormatString);
    EXPECT_EQ(l.Levels[0].FormatStringW, c.FormatStringW);
    EXPECT_EQ(info.UnknownProperties, c.Unknown);
  }
}

TEST(StyleStream, FormatStringsWritten) {
  // The identifier is fixed so that the expected bytes do not depend on a generated one.
  TRVListInfo l;
  l.HasLstID = true;
  l.LstID = 1;
  TRVListLevel lv;
  // This text is written twice: as code page bytes, where the bullet is 95, and as UTF-16 units,
  // where it is 2022. The second copy keeps characters that the code page lacks, and the reader
  // prefers it.
  lv.FormatString = "\xE2\x80\xA2 %s";  // bullet is 0x95 in Windows-1252
  lv.FormatStringW = "\xE2\x96\xB2";
  l.Levels = {lv};
  EXPECT_EQ(WriteListStyles({l}),
            One(S().Name("StyleName").Str("List Style").Name("Levels").Coll().Item()
                    .Name("FormatStringWCode").Str("25B2")
                    .Name("FormatStringCode").Str("95202573")
                    .Name("FormatStringCodeW").Str("2022002000250073")
                    .End().End().Name("LstID").I8(1)));
}

TEST(StyleStream, LstID) {
  struct Case {
    S Props;
    bool Has;
    int32_t Id;
    bool Unknown;
  };
  // HasLstID becomes true once an integer has been read, including a negative one. A string is
  // refused, so the flag stays false and the identifier stays 0.
  const Case cases[] = {
      {S(), false, 0, false},
      {S().Name("LstID").I32(123456789), true, 123456789, false},
      {S().Name("lstid").I8(-3), true, -3, false},
      {S().Name("LstID").Str("7"), false, 0, true},
  };
  for (const Case& c : cases) {
    TStyleReadInfo info;
    const TRVListInfo l = ReadOne<TRVListInfo>(One(c.Props), &info);
    EXPECT_EQ(l.HasLstID, c.Has);
    EXPECT_EQ(l.LstID, c.Id);
    EXPECT_EQ(info.UnknownProperties, c.Unknown);
  }
}

TEST(StyleStream, LstIDWrittenWhenMissing) {
  // The three lists are equal, so identifiers that differ cannot come from a list's content alone.
  // Writing twice must still give the same bytes, which rules out random numbers or the clock.
  const std::vector<TRVListInfo> lists(3);
  const TBytes first = WriteListStyles(lists);
  EXPECT_EQ(first, WriteListStyles(lists));  // reproducible
  std::vector<TRVListInfo> back;
  ASSERT_TRUE(ReadListStyles(first.data(), first.size(), TCodePage::Default(), back));
  ASSERT_EQ(back.size(), 3u);
  for (const TRVListInfo& l : back) {
    // A generated identifier is stored like a given one, so after reading the lists can no longer
    // be told from lists that had their own.
    EXPECT_TRUE(l.HasLstID);
    EXPECT_NE(l.LstID, 0);
  }
  EXPECT_NE(back[0].LstID, back[1].LstID);
  EXPECT_NE(back[1].LstID, back[2].LstID);
}

TEST(StyleStream, Tabs) {
  // The third item follows an integer, which a collection may place before an item and which does
  // not affect the tab. Its negative position is kept, and the second item relies on the defaults
  // for alignment and leader.
  const S tabs = S().Name("Tabs").Coll()
                     .Item().Name("Align").Ident("rvtaRight").Name("Position").I16(300).Name("Leader").Str(".").End()
                     .Item().Name("Position").I8(0).End()
                     .I8(7).Item().Name("Align").Ident("rvtaCenter").Name("Position").I8(-5).Name("Leader").WStr(u"\u2026").End()
                     .End();
  const TParaInfo p = ReadOne<TParaInfo>(One(tabs));
  ASSERT_EQ(p.Tabs.size(), 3u);
  EXPECT_EQ(p.Tabs[0], (TRVTabInfo{rvtaRight, 300, "."}));
  EXPECT_EQ(p.Tabs[1], (TRVTabInfo{rvtaLeft, 0, ""}));
  EXPECT_EQ(p.Tabs[2], (TRVTabInfo{rvtaCenter, -5, "\xE2\x80\xA6"}));

  // As in Delphi, a later empty collection keeps the items, a non-empty one replaces them.
  EXPECT_EQ(ReadOne<TParaInfo>(One(S(tabs).Name("Tabs").Coll().End())).Tabs.size(), 3u);
  // The replacement holds one item, so a reader that appended would return 4 tabs here and not 1.
  EXPECT_EQ(ReadOne<TParaInfo>(One(S(tabs).Name("Tabs").Coll().Item().Name("Position").I8(1).End().End())).Tabs.size(), 1u);

  // Not a collection: skipped and flagged.
  TStyleReadInfo info;
  EXPECT_TRUE(ReadOne<TParaInfo>(One(S().Name("Tabs").I8(1)), &info).Tabs.empty());
  EXPECT_TRUE(info.UnknownProperties);

  // Position is written even at 0.
  TParaInfo q;
  q.StyleName = "T";
  // A default tab writes its position but neither alignment nor leader, so a tab at 0 still has
  // one property in the stream.
  q.Tabs = {TRVTabInfo{}};
  EXPECT_EQ(WriteParaStyles({q}),
            One(S().Name("StyleName").Str("T").Name("Tabs").Coll().Item().Name("Position").I8(0).End().End()));
}

TEST(StyleStream, MarkerFont) {
  struct Case {
    S Props;
    int32_t Height;
    std::string Name;
    bool HasFont;
  };
  // Font.Size is in points and is turned into a negative height in pixels at 96 per inch: 10 * 96
  // / 72 = 13.3 gives -13, and 8 gives -11. That -11 equals the default height, yet HasFont is
  // set, because it follows from the property being present and not from a changed value.
  const Case cases[] = {
      {S(), -11, "Arial", false},
      {S().Name("Font.Height").I8(-13), -13, "Arial", true},
      {S().Name("font.height").I8(-16).Name("Font.Name").Str("Symbol"), -16, "Symbol", true},
      {S().Name("Font.Size").I8(10), -13, "Arial", true},
      {S().Name("Font.Size").I8(12), -16, "Arial", true},
      {S().Name("Font.Size").I8(8), -11, "Arial", true},
      {S().Name("Font.Style").Set({"fsBold"}), -11, "Arial", true},
  };
  for (const Case& c : cases) {
    const TRVListInfo l = ReadOne<TRVListInfo>(One(S().Name("Levels").Coll().Item().Add(c.Props).End().End()));
    ASSERT_EQ(l.Levels.size(), 1u);
    EXPECT_EQ(l.Levels[0].Font.Height, c.Height);
    EXPECT_EQ(l.Levels[0].Font.Name, c.Name);
    EXPECT_EQ(l.Levels[0].HasFont, c.HasFont);
  }
}

TEST(StyleStream, OptionalIntegerBeforeItems) {
  // Covers the three integer widths before an item and an item with no integer. The numbers 0,
  // 1000 and 70000 do not act as indexes: the styles come back in stream order and no gaps are
  // created.
  const TBytes b = S().Coll()
                       .I8(0).Item().Name("StyleName").Str("a").End()
                       .I16(1000).Item().Name("StyleName").Str("b").End()
                       .I32(70000).Item().Name("StyleName").Str("c").End()
                       .Item().Name("StyleName").Str("d").End()
                       .End().B;
  std::vector<TFontInfo> out;
  ASSERT_TRUE(ReadTextStyles(b.data(), b.size(), TCodePage::Default(), out));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].StyleName, "a");
  EXPECT_EQ(out[1].StyleName, "b");
  EXPECT_EQ(out[2].StyleName, "c");
  EXPECT_EQ(out[3].StyleName, "d");
  // The readers drop the number, but the dump shows it, so it can still be inspected.
  EXPECT_NE(DumpCollection(b.data(), b.size()).find("item [1000]"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Malformed payloads.

template <class T>
bool Reads(const TBytes& b, std::string* error = nullptr) {
  std::vector<T> out;
  TStyleReadInfo info;
  const bool ok = ReadAny(b, out, &info, TCodePage::Default());
  // A failed read has to explain itself, so each malformed input tried through this helper also
  // checks that the error text is filled.
  if (!ok) {
    EXPECT_FALSE(info.Error.empty());
  }
  if (error) *error = info.Error;
  return ok;
}

TEST(StyleStream, WrongFirstByte) {
  // A payload must open with the collection code 0x0E. The rows try no bytes at all, other type
  // codes, the signature of a Delphi form stream, and 0x0F, which is one above the right code.
  const TBytes cases[] = {{}, {0x01, 0x00}, {0x00}, {'T', 'P', 'F', '0'}, {0x0F, 0x00}};
  for (const TBytes& b : cases) {
    EXPECT_FALSE(Reads<TFontInfo>(b));
    EXPECT_FALSE(Reads<TParaInfo>(b));
    EXPECT_FALSE(Reads<TRVListInfo>(b));
    EXPECT_EQ(DumpCollection(b.data(), b.size()), "");
  }
  std::vector<TFontInfo> out;
  // A null pointer with length 0 must be refused like any other empty input.
  EXPECT_FALSE(ReadTextStyles(nullptr, 0, TCodePage::Default(), out));
}

TBytes FullList() {
  TRVListInfo l;
  l.StyleName = "Outline";
  l.HasLstID = true;
  l.LstID = 77;
  // The levels hold identifiers, texts, integers and binary data, so the truncation test can cut
  // the payload inside different kinds of value.
  TRVListLevel a;
  a.ListType = rvlstDecimal;
  a.FormatString = "%0:s.";
  a.HasFont = true;
  a.Font.Height = -13;
  a.PictureData = {1, 2, 3};
  TRVListLevel b;
  b.HasILTag = true;
  b.ILTag = 5;
  b.FormatStringW = "\xE2\x80\xA2";
  l.Levels = {a, b};
  return WriteListStyles({l});
}

TBytes FullPara() {
  TParaInfo p;
  p.Border.Style = rvbDouble;
  p.Border.VisibleBorders.Top = false;
  p.Tabs = {TRVTabInfo{rvtaRight, 100, "-"}, TRVTabInfo{rvtaLeft, 200, ""}};
  // The second, default paragraph lets a cut fall exactly between two items, where the items read
  // so far are complete but the collection is not closed.
  return WriteParaStyles({p, TParaInfo{}});
}

TEST(StyleStream, TruncatedPayloadsFail) {
  const TBytes example = FromHex(kExampleHex);
  const TBytes list = FullList();
  const TBytes para = FullPara();
  // A proper prefix can never be valid, since the last byte of the payload is the one that closes
  // the outer collection. Starting at n = 0 includes the empty payload.
  for (size_t n = 0; n < example.size(); ++n)
    EXPECT_FALSE(Reads<TFontInfo>(TBytes(example.begin(), example.begin() + static_cast<ptrdiff_t>(n)))) << n;
  for (size_t n = 0; n < para.size(); ++n)
    EXPECT_FALSE(Reads<TParaInfo>(TBytes(para.begin(), para.begin() + static_cast<ptrdiff_t>(n)))) << n;
  for (size_t n = 0; n < list.size(); ++n)
    EXPECT_FALSE(Reads<TRVListInfo>(TBytes(list.begin(), list.begin() + static_cast<ptrdiff_t>(n)))) << n;
  // The complete payloads must read, otherwise the loops above would pass for a reason that has
  // nothing to do with the cuts.
  EXPECT_TRUE(Reads<TFontInfo>(example));
  EXPECT_TRUE(Reads<TParaInfo>(para));
  EXPECT_TRUE(Reads<TRVListInfo>(list));
}

TEST(StyleStream, BadLengthsAndTypesFail) {
  // Lengths have to be compared with the bytes that remain before anything is allocated or copied.
  // 0x40000000 UTF-16 units would need 0x80000000 bytes, past a signed 32-bit size. Two units
  // after "abc" take in the first closing zero as well, which leaves the collection without its
  // end.
  const S cases[] = {
      S().Raw({vaLString}).LE(0x7FFFFFFF, 4).Bytes("abc"),
      S().Raw({vaLString}).LE(0xFFFFFFFF, 4),
      S().Raw({vaUTF8String}).LE(0x10000000, 4),
      S().Raw({vaWString}).LE(0x40000000, 4).Bytes("ab"),
      S().Raw({vaWString}).LE(2, 4).Bytes("abc"),
      S().Raw({0x15}).LE(0x7FFFFFF0, 4),
      S().Raw({vaBinary}).LE(0x7FFFFFFF, 4),
      S().Raw({vaBinary}).LE(0x80000000, 4),
      S().Raw({vaString, 200}).Bytes("short"),
      S().Raw({vaIdent, 9}).Bytes("rvb"),
      S().Raw({vaSet, 3}).Bytes("ab"),
      S().Raw({0x17}),
      S().Raw({0xFF}),
      S().Raw({vaExtended}).LE(0, 4),
  };
  for (const S& value : cases) {
    std::string error;
    EXPECT_FALSE(Reads<TFontInfo>(One(S().Name("FontName").Add(value)), &error));
    // The same value under an unknown name goes through skipping instead of decoding, which has to
    // refuse the bad length or type too.
    EXPECT_FALSE(Reads<TFontInfo>(One(S().Name("Unknown").Add(value))));
  }
  // Items must open with 0x01; names must fit.
  EXPECT_FALSE(Reads<TFontInfo>(S().Coll().Raw({vaInt8, 0, vaInt8}).End().B));
  // A string stands where an item or the closing zero is expected.
  EXPECT_FALSE(Reads<TFontInfo>(S().Coll().Str("x").End().B));
  // The name claims 50 characters, but only "Size" and two closing bytes follow.
  EXPECT_FALSE(Reads<TFontInfo>(S().Coll().Item().Raw({50}).Bytes("Size").End().End().B));
  EXPECT_FALSE(Reads<TParaInfo>(One(S().Name("Tabs").Coll().Str("x").End())));
}

TEST(StyleStream, DeepNestingFails) {
  // Builds one property whose value is a list within a list, depth levels deep, with a closing
  // byte for each level.
  const auto lists = [](int depth) {
    S s;
    s.Name("Deep");
    for (int i = 0; i < depth; ++i) s.Item();
    for (int i = 0; i < depth; ++i) s.End();
    return One(s);
  };
  // Nests through real items, so each step adds a name, a collection and an item and needs two
  // closing bytes. The item is not counted as a level of its own: kMaxDepth - 1 such steps are
  // still accepted below.
  const auto collections = [](int depth) {
    S s;
    for (int i = 0; i < depth; ++i) s.Name("Deep").Coll().Item();
    for (int i = 0; i < depth; ++i) s.End().End();
    return One(s);
  };
  // The outer collection counts as one level.
  EXPECT_TRUE(Reads<TFontInfo>(lists(TDelphiReader::kMaxDepth - 1)));
  EXPECT_FALSE(Reads<TFontInfo>(lists(TDelphiReader::kMaxDepth)));
  // A depth this far beyond the limit shows that reading stops at the limit. A reader that kept
  // recursing could use up the stack before it reached the end.
  EXPECT_FALSE(Reads<TFontInfo>(lists(100000)));
  EXPECT_TRUE(Reads<TParaInfo>(collections(TDelphiReader::kMaxDepth - 1)));
  EXPECT_FALSE(Reads<TParaInfo>(collections(TDelphiReader::kMaxDepth)));
  EXPECT_FALSE(Reads<TRVListInfo>(collections(50000)));
  const TBytes deep = lists(100000);
  EXPECT_EQ(DumpCollection(deep.data(), deep.size()), "");
}

TEST(StyleStream, ReaderStopsAtFirstError) {
  // The type promises a two-byte integer, but a single byte follows.
  const TBytes b = {vaInt16, 1};
  TDelphiReader r(b.data(), b.size(), TCodePage::Default());
  TDelphiValue v;
  EXPECT_FALSE(r.ReadValue(v));
  EXPECT_FALSE(r.Ok());
  // Saved so that the later failure can be compared with it. The message has to name the position,
  // which is what lets a broken stream be located.
  const std::string first = r.Error();
  EXPECT_NE(first.find("offset"), std::string::npos);
  uint8_t byte;
  // Once it has failed, the reader refuses further reads and keeps its first message, so callers
  // may check for errors after a series of reads and still see the original cause.
  EXPECT_FALSE(r.ReadByte(byte));
  EXPECT_EQ(r.Error(), first);
}

// ---------------------------------------------------------------------------
// Round trips.

TFontInfo RichText() {
  // A field left at its default may be omitted by the writer, and its round trip would then prove
  // little. A newly supported property should be added here with a value that differs from the
  // constructor's.
  TFontInfo f;
  f.BaseStyleNo = 3;
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  f.StyleName = "\xC3\x9C" "berschrift 1";
  f.Standard = false;
  f.StyleTemplateId = 7;
  f.Charset = 204;
  f.FontName = "Times New Roman";
  f.Size = 72;
  f.Style = fsBold | fsItalic | fsUnderline | fsStrikeOut;
  f.VShift = -33;
  f.Color = 0x123456;
  f.BackColor = clWhite;
  f.HoverBackColor = static_cast<TColor>(0xFF00000D);
  f.HoverColor = clDefault;
  f.HoverEffects = rvheUnderline;
  f.StyleEx = rvfsOverline | rvfsAllCaps;
  f.Jump = true;
  f.JumpCursor = -21;
  f.CharScale = 150;
  f.CharSpacing = -100000;
  f.BiDiMode = rvbdRightToLeft;
  f.SubSuperScriptType = rvsssSuperScript;
  // The top bit is set, so the value lies above the signed 32-bit range and must come back
  // unchanged.
  f.Language = 0x80000409u;
  f.Protection = 0x1FFF;
  f.Options = rvteoHTMLCode | rvteoRTFCode | rvteoHidden;
  f.UnderlineType = rvutThickDashDotDotted;
  f.UnderlineColor = 0;
  f.HoverUnderlineColor = -1;
  f.NextStyleNo = 0;
  f.Unicode = true;
  return f;
}

TEST(StyleStream, TextStylesRoundTrip) {
  std::vector<TFontInfo> styles = {TFontInfo{}, RichText()};
  TFontInfo f;
  // Both names have non-empty defaults, so an empty one has to be written out or the read would
  // bring the default back.
  f.StyleName.clear();
  f.FontName.clear();
  styles.push_back(f);
  f.StyleName = "\xE6\xBC\xA2\xE5\xAD\x97";
  // 300 characters are too long for the short string form and force the one with a four-byte
  // length.
  f.FontName = std::string(300, 'F');
  f.Charset = 163;
  f.Language = 1033;
  f.Size = -1;
  // The smallest 32-bit value has no positive counterpart, so this row would expose code that
  // negates a colour or narrows it.
  f.Color = std::numeric_limits<int32_t>::min();
  styles.push_back(f);
  const std::vector<TFontInfo> example = ExampleStyles();
  styles.insert(styles.end(), example.begin(), example.end());
  EXPECT_EQ(RoundTrip(styles), styles);
}

TEST(StyleStream, ParaStylesRoundTrip) {
  TParaInfo p;
  p.BaseStyleNo = 0;
  p.StyleName = "Body";
  p.Standard = false;
  p.StyleTemplateId = 12;
  p.FirstIndent = -20;
  p.LeftIndent = 40;
  p.RightIndent = 1440;
  p.SpaceBefore = 5;
  p.SpaceAfter = 70000;
  p.Alignment = rvaJustify;
  // The four offsets are all different, so a mix-up of sides in reading or writing would show in
  // the comparison. The background below does the same with negative values.
  p.Border = {3, 2, 0xFF0000, rvbThickOutside, {false, true, false, true}, {1, 2, 3, 4}};
  p.Background = {clBtnFace, {-1, -2, -3, -4}};
  p.LineSpacing = 12;
  p.LineSpacingType = rvlsLineHeightExact;
  p.Options = 0x7F;
  p.BiDiMode = rvbdLeftToRight;
  p.OutlineLevel = 9;
  // The positions run downwards, 500, 0, -3, so the comparison also proves that tabs keep their
  // order and are not sorted.
  p.Tabs = {{rvtaCenter, 500, "\xE2\x80\xA6"}, {rvtaLeft, 0, ""}, {rvtaRight, -3, "_-"}};
  p.NextParaNo = 4;
  p.DefStyleNo = 2;
  TParaInfo q;
  q.StyleName.clear();
  // Sides are visible by default, so all four have to be written as false to come back hidden.
  q.Border.VisibleBorders = {false, false, false, false};
  const std::vector<TParaInfo> styles = {TParaInfo{}, p, q};
  EXPECT_EQ(RoundTrip(styles), styles);
}

TEST(StyleStream, ListStylesRoundTrip) {
  TRVListLevel a;
  a.ListType = rvlstLowerGreek;
  a.StartFrom = 0;
  a.ImageIndex = 4;
  a.FormatString = "%0:s.%1:s.";
  a.FormatStringW = "\xE2\x96\xB2";
  a.LeftIndent = 24;
  a.FirstIndent = -24;
  a.MarkerIndent = 3;
  a.MarkerAlignment = rvmaCenter;
  // The binary data contains zero bytes, which must not end it. Its length comes from the stored
  // count alone.
  a.PictureData = {7, 'T', 'B', 'i', 't', 'm', 'a', 'p', 0, 0, 0, 0};
  a.HasFont = true;
  a.Font = {0, 0x0000FF, -20, "Wingdings", 900, 2, fsBold | fsItalic, 6};
  a.Options = rvloLegalStyleNumbering;
  a.HasILTag = true;
  a.ILTag = -9;
  TRVListLevel b;  // a font object holding defaults only
  // HasFont must come back true although no font value differs from its default, so the writer has
  // to emit at least one font property for such a level.
  b.HasFont = true;
  // The default is a middle dot, so an empty text is a value of its own and has to be written.
  b.FormatString = "";
  TRVListLevel c;
  c.FormatString = "\xF0\x9F\x98\x80 \xD0\x96";
  c.ListType = rvlstUnicodeBullet;
  c.Options = 0;
  TRVListInfo l;
  l.BaseStyleNo = 1;
  l.StyleName = "Mixed";
  l.Standard = false;
  l.StyleTemplateId = 3;
  l.Levels = {a, b, c, TRVListLevel{}};
  l.OneLevelPreview = true;
  l.HasLstID = true;
  l.LstID = -5;
  TRVListInfo empty;
  empty.HasLstID = true;
  // Zero together with HasLstID is a given identifier. The writer must keep it and not replace it
  // with a generated one, which would not be zero.
  empty.LstID = 0;
  const std::vector<TRVListInfo> styles = {l, empty};
  EXPECT_EQ(RoundTrip(styles), styles);
}

TEST(StyleStream, ReadWriteReadIsStable) {
  // What a reader accepts from a foreign writer survives a write and a read.
  const TBytes foreign =
      One(S().Name("Levels").Coll().I8(0).Item().Name("Font.Size").I8(12).Name("FormatStringCode").Str("B7B7")
              .Name("Bogus").I8(1).End().End()
              .Name("StyleName").LStr("L"));
  // The point size is held as a pixel height from here on, and the unknown property is gone. The
  // second read inside RoundTrip must therefore find nothing unknown.
  const TRVListInfo first = ReadOne<TRVListInfo>(foreign);
  std::vector<TRVListInfo> second = RoundTrip(std::vector<TRVListInfo>{first});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].HasLstID);
  // The payload had no identifier, so the writer added one. That is the one expected difference,
  // and it is undone here so that the rest can be compared as a whole.
  second[0].HasLstID = first.HasLstID;
  second[0].LstID = first.LstID;
  EXPECT_EQ(second[0], first);
  EXPECT_EQ(first.Levels.at(0).FormatString, "\xC2\xB7\xC2\xB7");
}

}  // namespace
}  // namespace kv::rv
