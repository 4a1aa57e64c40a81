// Reading and writing rich-text streams: records, text encodings, paragraphs,
// lists, pictures, styles and malformed input.
#include <gtest/gtest.h>

#include "richtext/rvf.h"
#include "rvfbuilder.h"

namespace {

using namespace kv::rv;
using kvtest::Dfm;
using kvtest::FromHex;
using kvtest::RvfBytes;

// Runs ReadRVF over the builder's bytes and passes back its verdict. When error is given it gets
// info.Error on success too, so one string can serve several calls. A null cp leaves the choice of
// code page for 8-bit text to the reader's default.
bool Read(const RvfBytes& b, TRVFDocument& doc, std::string* error = nullptr, const kv::TCodePage* cp = nullptr) {
  TRVFReadOptions opt;
  opt.AnsiCodePage = cp;
  TRVFReadInfo info;
  const bool ok = ReadRVF(b.data.data(), b.size(), doc, opt, &info);
  if (error) *error = info.Error;
  return ok;
}

// The five properties of an item that most layout checks need, in the order the expected lists are
// written. The two flags come from the item's own methods: a new paragraph is {true, true}, a line
// break inside a paragraph {false, true}, a continuation {false, false}.
struct ItemView {
  int32_t style, para;
  std::string text;
  bool newParagraph, newLine;
  bool operator==(const ItemView&) const = default;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// ItemView; a failed comparison then prints readable items instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const ItemView& v) {
  return os << "{" << v.style << "," << v.para << ",\"" << v.text << "\"," << v.newParagraph << "," << v.newLine
            << "}";
}

// Flattens the items into views so that a whole document can be compared with one EXPECT_EQ. Tags,
// hints, picture data and checkpoints are left out and need checks of their own.
std::vector<ItemView> Items(const TRVFDocument& doc) {
  std::vector<ItemView> out;
  for (const TRVItem& it : doc.Items) out.push_back({it.StyleNo, it.ParaNo, it.Text, it.StartsParagraph(), it.IsFromNewLine()});
  return out;
}

// The worked example of a text-style collection: "Normal" (Arial) and
// "Heading" (Arial 14 bold, blue), both Unicode.
const std::string kTwoTextStyles =
    "0E01095374796C654E616D6506064E6F726D616C08466F6E744E616D650605417269616C07556E69636F6465090001095374796C654E616D"
    "65060748656164696E6708466F6E744E616D650605417269616C0453697A65020E055374796C650B066673426F6C640005436F6C6F720706"
    "636C426C756507556E69636F6465090000";

// Every stream here must give the same single item, whatever its encoding, line ends or version.
// The sizes pin down the bytes the builder makes, so that a builder error is not mistaken for a
// reader error.
TEST(RvfRead, HelloWorldInEveryEncoding) {
  struct Case {
    const char* name;
    RvfBytes bytes;
    size_t size;  // expected stream size, 0 to skip
  };
  std::vector<Case> cases;
  // An item header reads: style, number of lines, paragraph style, options, data mode, tag. Option
  // 8 marks Unicode text. The size adds up as 10 bytes for the version line, 13 for the header, 22
  // for eleven UTF-16 units and 2 for the line end: 47.
  cases.push_back({"binary, UTF-16", RvfBytes{}.Line("-8 1 3 1").Line("0 1 0 8 0 0").Utf16Line(u"Hello world"), 47});
  cases.push_back({"binary, UTF-16, empty document parameters",
                   RvfBytes{}.Line("-8 1 3 1").Line("-9 0 0 0 0 0 7").Line("0 1 0 8 0 0").Utf16Line(u"Hello world"),
                   63});
  // Data mode 3 stores the UTF-16 bytes as hex digits, low byte first: "4800" is H. Eleven
  // characters take 44 digits, so the stream has 10 + 13 + 44 + 2 = 69 bytes.
  cases.push_back({"text mode, UTF-16 hex",
                   RvfBytes{}.Line("-8 1 3 1").Line("0 1 0 8 3 0").Line("480065006C006C006F00200077006F0072006C006400"),
                   69});
  cases.push_back({"8-bit text", RvfBytes{}.Line("-8 1 3").Line("0 1 0 0 0 0").Line("Hello world"), 34});
  cases.push_back({"no version record (1.0, no options field)", RvfBytes{}.Line("0 1 0 0 0").Line("Hello world"), 0});
  // A bare LF is accepted as a line end as long as the data is 8-bit text; MalformedStreamsFail
  // shows that it is refused in front of UTF-16 or a binary block.
  cases.push_back({"lone LF line ends", RvfBytes{}.Raw("-8 1 3\n0 1 0 0 0 0\nHello world\n"), 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.size) {
      EXPECT_EQ(c.bytes.size(), c.size);
    }
    TRVFDocument doc;
    std::string error;
    ASSERT_TRUE(Read(c.bytes, doc, &error)) << error;
    EXPECT_EQ(Items(doc), (std::vector<ItemView>{{0, 0, "Hello world", true, true}}));
  }
}

// No version record is required: zero bytes are a successful read with no items, not an error.
TEST(RvfRead, EmptyStreamIsAnEmptyDocument) {
  TRVFDocument doc;
  EXPECT_TRUE(Read(RvfBytes{}, doc));
  EXPECT_TRUE(doc.Items.empty());
}

TEST(RvfRead, AnsiTextUsesTheCharsetOfItsStyle) {
  // Style 0 Russian, style 1 Greek, style 2 default charset.
  Dfm styles;
  // One collection holds the three styles; their positions in it are the style numbers that the
  // item headers below refer to.
  styles.Collection();
  styles.Item().Name("Charset").Ident("RUSSIAN_CHARSET").Name("FontName").String("Arial").End();
  styles.Item().Name("Charset").Ident("GREEK_CHARSET").Name("FontName").String("Arial").End();
  styles.Item().Name("FontName").String("Arial").End();
  styles.End();
  RvfBytes b;
  // A -9 record carries document data and its last number says which kind: 1 is the text styles.
  // Its two lines are the name RVStyle1 and the collection, which data mode 2 stores as a binary
  // block.
  b.Line("-8 1 3").Line("-9 2 0 0 2 0 1").Line("RVStyle1").Block(styles.bytes);
  b.Line("0 1 0 0 0 0").Line("\xCF\xF0\xE8\xE2\xE5\xF2");
  b.Line("1 1 0 0 0 0").Line("\xE1\xE5\xE3");
  b.Line("2 1 0 0 0 0").Line("\xE8\xE9");
  struct Case {
    const char* codePage;
    std::string third;
  };
  // Only the style with the default charset follows the caller's code page: byte E8 is è in
  // Windows-1252 but č in Windows-1250, while E9 is é in both. The Russian and Greek items must
  // come out the same in both rounds.
  for (const Case& c : {Case{nullptr, "èé"}, Case{"1250", "čé"}}) {
    TRVFDocument doc;
    std::string error;
    // Keeps the code page alive while Read works with the raw pointer taken from it.
    const auto cp = c.codePage ? kv::TCodePage::Find(c.codePage) : nullptr;
    ASSERT_TRUE(Read(b, doc, &error, cp.get())) << error;
    ASSERT_EQ(doc.Items.size(), 3u);
    EXPECT_EQ(doc.Items[0].Text, "Привет");
    EXPECT_EQ(doc.Items[1].Text, "αεγ");
    EXPECT_EQ(doc.Items[2].Text, c.third);
  }
}

TEST(RvfRead, UnicodeTextWithSurrogatesAndEmptyLines) {
  RvfBytes b;
  // A line end stored inside UTF-16 text is dropped: item texts never hold one.
  b.Line("-8 1 3 1").Line("0 3 0 8 0 0").Utf16Line(u"Città \U0001F600").Utf16Line(u"").Utf16Line(u"fi\r\nne");
  TRVFDocument doc;
  ASSERT_TRUE(Read(b, doc));
  // One record of three lines: three paragraphs.
  EXPECT_EQ(Items(doc), (std::vector<ItemView>{{0, 0, "Città 😀", true, true}, {0, 0, "", true, true},
                                              {0, 0, "fine", true, true}}));
}

TEST(RvfRead, HexTextDropsCharactersThatCannotStandInAnItem) {
  // "a", NUL, "b", U+2029, "c", CR, LF as hex UTF-16.
  TRVFDocument doc;
  // The digits are UTF-16 units with the low byte first, so 2920 is U+2029, the paragraph
  // separator. Of the seven units only a, b and c may reach the item.
  ASSERT_TRUE(Read(RvfBytes{}.Line("-8 1 3 1").Line("0 1 0 8 3 0").Line("610000006200292063000D000A00"), doc));
  ASSERT_EQ(doc.Items.size(), 1u);
  EXPECT_EQ(doc.Items[0].Text, "abc");
}

TEST(RvfRead, ParagraphsLinesAndContinuations) {
  RvfBytes b;
  b.Line("-8 1 3 1");
  b.Line("0 1 0 8 0 0").Utf16Line(u"Primo ");
  // Options 9 is 8 (Unicode) plus 1 (same paragraph as the item before). The paragraph style -1 is
  // resolved to that of the paragraph it continues, here 0.
  b.Line("1 1 -1 9 0 0").Utf16Line(u"grassetto");      // continues the paragraph
  // Options 12 is 8 (Unicode) plus 4 (line break). The header asks for paragraph style 1, but the
  // item stays in the running paragraph and so gets 0.
  b.Line("0 1 1 12 0 0").Utf16Line(u"a capo");         // new line in the paragraph
  b.Line("0 1 1 8 0 0").Utf16Line(u"secondo");         // new paragraph, style 1
  // A break has no data lines, hence the line count 0; its own values follow the tag, and the 255
  // is the colour checked at the end.
  b.Line("-1 0 0 0 0 0 255 0 1");                       // a break
  b.Line("0 1 -1 9 0 0").Utf16Line(u"dopo la riga");    // -1 after a break starts a paragraph
  b.Line("0 1 3 12 0 0").Utf16Line(u"riga");            // BR right after... a paragraph start, ParaNo 3
  TRVFDocument doc;
  std::string error;
  ASSERT_TRUE(Read(b, doc, &error)) << error;
  EXPECT_EQ(Items(doc), (std::vector<ItemView>{
                            {0, 0, "Primo ", true, true},
                            {1, 0, "grassetto", false, false},
                            {0, 0, "a capo", false, true},  // a line break takes its paragraph's number
                            {0, 1, "secondo", true, true},
                            {rvsBreak, 0, "", true, true},
                            {0, 0, "dopo la riga", true, true},
                            {0, 0, "riga", false, true},
                        }));
  EXPECT_EQ(doc.Items[4].BreakColor, 255);
}

TEST(RvfRead, ListMarkersAndStyles) {
  Dfm lists;
  // The levels are a collection nested inside the list style, so each needs its own End. The
  // format string is stored as hex digits: 25 73 2E are the characters "%s.".
  lists.Collection().Item().Name("StyleName").String("Elenco").Name("Levels").Collection();
  lists.Item().Name("ListType").Ident("rvlstDecimal").Name("FormatStringCode").String("25732E").End();
  lists.End().Name("LstID").Int32(12345).End().End();
  Dfm paras;
  paras.Collection().Item().End().Item().Name("Alignment").Ident("rvaCenter").Name("Tabs").Collection().End().End().End();
  RvfBytes b;
  b.Line("-8 1 3 1");
  // Kind 2 holds the paragraph styles and kind 4 the list styles. The markers and the item below
  // use paragraph style 1, the centred one, which is why the collection starts with an empty item.
  b.Line("-9 2 0 0 2 0 2").Line("RVStyle1").Block(paras.bytes);
  b.Line("-9 2 0 0 2 0 4").Line("RVStyle1").Block(lists.bytes);
  b.Line("0 1 0 8 0 0").Utf16Line(u"Introduzione");
  // A marker has no data lines either. The last two numbers are the value to start from and the
  // reset flag: 1 and 0 here, 5 and 1 in the second marker, which is the one checked at the end.
  b.Line("-11 0 1 0 0 0 0 0 1 0");
  b.Line("0 1 -1 9 0 0").Utf16Line(u"voce uno");
  b.Line("-11 0 1 0 0 0 0 0 5 1");  // a marker that ends its paragraph
  TRVFDocument doc;
  std::string error;
  ASSERT_TRUE(Read(b, doc, &error)) << error;
  ASSERT_EQ(doc.Style.ListStyles.size(), 1u);
  EXPECT_EQ(doc.Style.ListStyles[0].StyleName, "Elenco");
  EXPECT_EQ(doc.Style.ListStyles[0].LstID, 12345);
  ASSERT_EQ(doc.Style.ListStyles[0].Levels.size(), 1u);
  EXPECT_EQ(doc.Style.ListStyles[0].Levels[0].ListType, rvlstDecimal);
  EXPECT_EQ(doc.Style.ListStyles[0].Levels[0].FormatString, "%s.");
  ASSERT_EQ(doc.Style.ParaStyles.size(), 2u);
  EXPECT_EQ(doc.Style.ParaStyles[1].Alignment, rvaCenter);
  // The last marker gets an empty text item after it.
  EXPECT_EQ(Items(doc), (std::vector<ItemView>{{0, 0, "Introduzione", true, true},
                                              {rvsListMarker, 1, "", true, true},
                                              {0, 1, "voce uno", false, false},
                                              {rvsListMarker, 1, "", true, true},
                                              {0, 1, "", false, false}}));
  EXPECT_EQ(doc.Items[3].StartFrom, 5);
  EXPECT_TRUE(doc.Items[3].Reset);
}

TEST(RvfRead, PicturesInBinaryAndHex) {
  // The reader keeps picture bytes as they are and does not decode them, so this need not be a
  // real bitmap. It holds a zero and ends with CR LF, which would be lost if a block were read as
  // text up to a line end.
  const std::vector<uint8_t> bmp = {'B', 'M', 1, 2, 3, 0, 0x0D, 0x0A};
  struct Case {
    const char* name;
    RvfBytes bytes;
  };
  std::vector<Case> cases;
  {
    RvfBytes b;
    b.Line("-8 1 3 1").Line("0 1 0 8 0 0").Utf16Line(u"prima");
    // The line count 5 covers the name, the graphic class, two extra properties and the data.
    // Options 1 puts the picture in the paragraph of the text before it, and the last number is
    // the vertical alignment.
    b.Line("-3 5 -1 1 2 0 1").Line("foto").Line("TBitmap").Line("filename=gatto.bmp").Line("width=32").Block(bmp);
    cases.push_back({"binary with extras", b});
  }
  {
    RvfBytes b;
    b.Line("-8 1 3 1").Line("0 1 0 8 0 0").Utf16Line(u"prima");
    // The same record with data mode 0, where the picture is a line of hex digits instead of a
    // binary block. Both forms must give an identical item.
    b.Line("-3 5 -1 1 0 0 1").Line("foto").Line("TBitmap").Line("filename=gatto.bmp").Line("width=32").HexLine(bmp);
    cases.push_back({"hex with extras", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFDocument doc;
    std::string error;
    ASSERT_TRUE(Read(c.bytes, doc, &error)) << error;
    ASSERT_EQ(doc.Items.size(), 2u);
    const TRVItem& pic = doc.Items[1];
    EXPECT_EQ(pic.StyleNo, rvsPicture);
    EXPECT_EQ(pic.Text, "foto");
    EXPECT_EQ(pic.GraphicClass, "TBitmap");
    EXPECT_EQ(pic.Extras, (std::vector<std::string>{"filename=gatto.bmp", "width=32"}));
    EXPECT_EQ(pic.Data, bmp);
    EXPECT_EQ(pic.VAlign, 1);
    EXPECT_FALSE(pic.StartsParagraph());
  }
}

TEST(RvfRead, StyleCollectionsAndDefaults) {
  RvfBytes b;
  // Data mode 0 takes the style collection as one line of hex digits, where mode 2 takes a binary
  // block.
  b.Line("-8 1 3 1").Line("-9 2 0 0 0 0 1").Line("RVStyle1").Line(kTwoTextStyles);
  b.Line("1 1 0 8 0 0").Utf16Line(u"Titolo");
  TRVFDocument doc;
  ASSERT_TRUE(Read(b, doc));
  ASSERT_EQ(doc.Style.TextStyles.size(), 2u);
  const TFontInfo& normal = doc.Style.TextStyles[0];
  EXPECT_EQ(normal.StyleName, "Normal");
  EXPECT_EQ(normal.Size, 10);  // omitted: the constructor's value
  EXPECT_EQ(normal.Color, clWindowText);
  EXPECT_EQ(normal.BackColor, kv::clNone);
  EXPECT_TRUE(normal.Unicode);
  const TFontInfo& heading = doc.Style.TextStyles[1];
  EXPECT_EQ(heading.Size, 14);
  EXPECT_EQ(heading.Style, kv::fsBold);
  // A TColor has red in its lowest byte and blue in its highest, so 0xFF0000 is blue.
  EXPECT_EQ(heading.Color, 0xFF0000);
  EXPECT_EQ(doc.Items[0].StyleNo, 1);
}

TEST(RvfRead, UnknownStylePropertiesAreSkippedAndReported) {
  Dfm styles;
  // The unknown properties stand between two known ones on purpose. To skip a value the reader
  // must still work out its length from its type, or Size after it would be read from the wrong
  // place.
  styles.Collection().Item().Name("FontName").String("Verdana").Name("FutureThing").Int8(7);
  // A list value: it goes on to its end marker, so skipping it means walking over the elements
  // inside.
  styles.Name("FutureList").Byte(0x01).Int8(1).String("x").End();
  styles.Name("Size").Int8(16).End().End();
  RvfBytes b;
  b.Line("-8 1 3 1").Line("-9 2 0 0 2 0 1").Line("RVStyle1").Block(styles.bytes);
  TRVFDocument doc;
  TRVFReadInfo info;
  // Calls ReadRVF directly because the Read helper passes on only the error text, not the
  // UnknownProperties flag.
  ASSERT_TRUE(ReadRVF(b.data.data(), b.size(), doc, {}, &info)) << info.Error;
  EXPECT_TRUE(info.UnknownProperties);
  ASSERT_EQ(doc.Style.TextStyles.size(), 1u);
  EXPECT_EQ(doc.Style.TextStyles[0].FontName, "Verdana");
  EXPECT_EQ(doc.Style.TextStyles[0].Size, 16);
}

TEST(RvfRead, DocumentRecords) {
  std::vector<uint8_t> layout;
  auto put = [&](int32_t v) {
    // Appends the value as four bytes, lowest first; the shift is done on an unsigned copy.
    for (int i = 0; i < 4; ++i) layout.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  };
  // The first two values are the layout's version and the size of what follows: six numbers of
  // four bytes and the final byte make 25. A field added here must raise that size too.
  put(0), put(25), put(7), put(8), put(9), put(10), put(0), put(500);
  layout.push_back(2);
  RvfBytes b;
  b.Line("-8 1 3 1");
  b.Line("-7 0 -1 0 0 0 0 65535");
  b.Line("-9 2 0 0 2 0 3").Line("").Block(layout);
  // Bytes 1 and 2 stand for CR and LF inside a property, which itself must fit on one line. The
  // literal is split because "\x02b" would be read as a single hex escape.
  b.Line("-9 2 0 0 0 0 5").Line("Author=Anna").Line("a\x01\x02" "b");
  b.Line("-9 1 0 0 0 0 7").Line("ZoomPercent=150");
  // No kind 42 is known to the reader. It must use the line count to step over all three lines, or
  // "future" would be taken for the next record's header.
  b.Line("-9 3 0 0 0 0 42").Line("future").Line("kinds").Line("skipped");
  // A checkpoint makes no item of its own: it is attached to the next item read. The one at the
  // end of the stream has no item after it and becomes TrailingCheckpoint.
  b.Line("-2 1 0 0 0 0 1 0").Line("inizio");
  b.Line("0 1 0 8 0 0").Utf16Line(u"testo");
  b.Line("-2 1 0 0 0 0").Line("fine");
  TRVFDocument doc;
  std::string error;
  ASSERT_TRUE(Read(b, doc, &error)) << error;
  ASSERT_TRUE(doc.Background);
  EXPECT_EQ(doc.Background->Color, 65535);
  ASSERT_TRUE(doc.Layout);
  EXPECT_EQ(doc.Layout->LeftMargin, 7);
  EXPECT_EQ(doc.Layout->MaxTextWidth, 500);
  EXPECT_EQ(doc.Layout->BiDiMode, 2);
  EXPECT_EQ(doc.DocProperties, (std::vector<std::string>{"Author=Anna", "a\r\nb"}));
  EXPECT_EQ(doc.DocParameters, (std::vector<std::string>{"ZoomPercent=150"}));
  ASSERT_EQ(doc.Items.size(), 1u);
  ASSERT_TRUE(doc.Items[0].Checkpoint);
  EXPECT_EQ(doc.Items[0].Checkpoint->Name, "inizio");
  EXPECT_TRUE(doc.Items[0].Checkpoint->RaiseEvent);
  ASSERT_TRUE(doc.TrailingCheckpoint);
  EXPECT_EQ(doc.TrailingCheckpoint->Name, "fine");
}

TEST(RvfRead, UnknownItemsAreKeptAndWrittenBack) {
  const std::vector<uint8_t> tableStream = {'T', 'P', 'F', '0', 0, 1, 2};
  RvfBytes b;
  b.Line("-8 1 3 1");
  b.Line("0 1 0 8 0 0").Utf16Line(u"prima");
  // A table's contents are not interpreted; the block is kept in RawBinary, zero bytes included.
  // The blank at the end of the header is deliberate and must be accepted.
  b.Line("-60 3 0 0 2 0 ").Line("").Line("1").Block(tableStream);
  // An item type the reader does not know: its six lines are kept as RawLines, empty ones too, so
  // that the writer can put them back unchanged.
  b.Line("-200 6 0 0 0 0 0").Line("etichetta").Line("0").Line("0").Line("0").Line("no-protect").Line("");
  b.Line("0 1 0 8 0 0").Utf16Line(u"dopo");
  TRVFDocument doc;
  std::string error;
  ASSERT_TRUE(Read(b, doc, &error)) << error;
  ASSERT_EQ(doc.Items.size(), 4u);
  EXPECT_EQ(doc.Items[1].StyleNo, rvsTable);
  ASSERT_TRUE(doc.Items[1].RawBinary);
  EXPECT_EQ(*doc.Items[1].RawBinary, tableStream);
  EXPECT_EQ(doc.Items[2].RawLines.size(), 6u);
  // Written and read again, the same document.
  const kv::TBytes out = WriteRVF(doc);
  TRVFDocument again;
  ASSERT_TRUE(ReadRVF(out.data(), out.size(), again));
  EXPECT_EQ(again.Items, doc.Items);
}

TEST(RvfRead, QuotedStyleNamesAndTags) {
  RvfBytes b;
  b.Line("-8 1 3 1").Line("-9 2 0 0 0 0 1").Line("RVStyle1").Line(kTwoTextStyles);
  // A header may name its style instead of numbering it; "Heading" is found at position 1. A
  // doubled quote stands for one quote inside a quoted field, and the tag is kept in its quoted
  // form.
  b.Line("\"Heading\" 1 0 8 0 \"a \"\"tag\"\"\"").Utf16Line(u"uno");
  // A style name that is not in the collection falls back to style 0 and does not fail the read.
  // The field after the tag is the hint, which unlike the tag is kept without its quotes.
  b.Line("\"Missing\" 1 0 8 0 0 \"suggerimento\"").Utf16Line(u"due");
  TRVFDocument doc;
  std::string error;
  ASSERT_TRUE(Read(b, doc, &error)) << error;
  ASSERT_EQ(doc.Items.size(), 2u);
  EXPECT_EQ(doc.Items[0].StyleNo, 1);
  EXPECT_EQ(doc.Items[0].Tag, "\"a \"\"tag\"\"\"");
  EXPECT_EQ(doc.Items[1].StyleNo, 0);
  EXPECT_EQ(doc.Items[1].Hint, "suggerimento");
}

TEST(RvfRead, MalformedStreamsFail) {
  struct Case {
    const char* name;
    RvfBytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"header ends early", RvfBytes{}.Line("-8 1 3 1").Line("0 1 0")});
  cases.push_back({"not a number", RvfBytes{}.Line("-8 1 3 1").Line("0 x 0 8 0 0")});
  cases.push_back({"negative line count", RvfBytes{}.Line("-8 1 3 1").Line("0 -2 0 8 0 0")});
  cases.push_back({"missing data lines", RvfBytes{}.Line("-8 1 3").Line("0 3 0 0 0 0").Line("one")});
  // A UTF-16 unit needs four digits, and three do not even make whole bytes.
  cases.push_back({"odd hex", RvfBytes{}.Line("-8 1 3 1").Line("0 1 0 8 3 0").Line("480")});
  cases.push_back({"bad hex digit", RvfBytes{}.Line("-8 1 3 1").Line("0 1 0 8 3 0").Line("4G00")});
  cases.push_back({"UTF-16 after a bare LF", RvfBytes{}.Raw("-8 1 3 1\r\n0 1 0 8 0 0\n").Utf16Line(u"x")});
  cases.push_back({"block longer than the stream",
                   RvfBytes{}.Line("-8 1 3 1").Line("-3 3 0 0 2 0 0").Line("").Line("TBitmap").Raw("\x10\0\0\0abc")});
  cases.push_back({"negative block length",
                   RvfBytes{}.Line("-8 1 3 1").Line("-3 3 0 0 2 0 0").Line("").Line("TBitmap").Raw("\xFF\xFF\xFF\xFF")});
  cases.push_back({"binary after a bare LF",
                   RvfBytes{}.Line("-8 1 3 1").Line("-3 3 0 0 2 0 0").Line("").Raw("TBitmap\n").Block({1})});
  // A collection must begin with the byte 0E, as kTwoTextStyles does.
  cases.push_back({"style collection without 0x0E",
                   RvfBytes{}.Line("-8 1 3 1").Line("-9 2 0 0 2 0 1").Line("RVStyle1").Block({0x01, 0x00, 0x00})});
  cases.push_back({"style record without payload", RvfBytes{}.Line("-8 1 3 1").Line("-9 1 0 0 2 0 1").Line("x")});
  cases.push_back({"unterminated quote", RvfBytes{}.Line("-8 1 3 1").Line("\"Heading 1 0 8 0 0")});
  // The count is the largest 32-bit signed number while one line follows: it must end in an error
  // and not be trusted as an amount to read.
  cases.push_back({"huge line count", RvfBytes{}.Line("-8 1 3").Line("0 2147483647 0 0 0 0").Line("a")});
  // A layout record claims version 0 and size 0: shorter than any layout.
  cases.push_back({"short layout record",
                   RvfBytes{}.Line("-8 1 3 1").Line("-9 2 0 0 2 0 3").Line("").Block(std::vector<uint8_t>(8, 0))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFDocument doc;
    std::string error;
    EXPECT_FALSE(Read(c.bytes, doc, &error));
    // A failed read must also say why; an empty message would leave callers with nothing to
    // report.
    EXPECT_FALSE(error.empty());
  }
}

// Streams of version 1.2 already carry the item options (and the tag after
// them) in every item header.
TEST(RvfRead, Version12HeadersCarryTheItemOptions) {
  RvfBytes b;
  // The sixth field, 5, is the tag of the first item. In the second header, options 4 is a line
  // break, so "def" starts a new line but no paragraph.
  b.Line("-8 1 2").Line("0 1 0 0 0 5").Line("abc").Line("0 1 0 4 0 0").Line("def");
  TRVFDocument doc;
  std::string error;
  ASSERT_TRUE(Read(b, doc, &error)) << error;
  ASSERT_EQ(doc.Items.size(), 2u);
  EXPECT_EQ(doc.Items[0].Tag, "5");
  EXPECT_EQ(Items(doc), (std::vector<ItemView>{{0, 0, "abc", true, true}, {0, 0, "def", false, true}}));
}

// A document with a bit of everything the writer knows.
TRVFDocument SampleDocument() {
  TRVFDocument doc;
  doc.Style.TextStyles.resize(2);
  doc.Style.TextStyles[0].Unicode = true;
  doc.Style.TextStyles[1].FontName = "Times New Roman";
  doc.Style.TextStyles[1].Size = 18;
  doc.Style.TextStyles[1].Style = kv::fsItalic | kv::fsUnderline;
  doc.Style.TextStyles[1].Color = 0x0000FF;
  doc.Style.TextStyles[1].BackColor = 0xFFFF00;
  doc.Style.TextStyles[1].SubSuperScriptType = kv::rvsssSuperScript;
  doc.Style.TextStyles[1].Unicode = true;
  doc.Style.ParaStyles.resize(2);
  doc.Style.ParaStyles[1].Alignment = rvaRight;
  doc.Style.ListStyles.resize(1);
  doc.Style.ListStyles[0].HasLstID = true;
  doc.Style.ListStyles[0].LstID = 77;
  doc.Style.ListStyles[0].Levels.resize(1);
  doc.Background = TRVBackground{};
  doc.Background->Color = clWindow;
  doc.Layout = TRVLayout{};
  doc.DocParameters = {"Units=1"};
  auto text = [](int32_t style, int32_t para, uint8_t options, const std::string& t) {
    TRVItem it;
    // Sets only what a text item needs; the other fields keep their defaults, which the round trip
    // compares as well.
    it.StyleNo = style, it.ParaNo = para, it.Options = options, it.Text = t;
    return it;
  };
  doc.Items.push_back(text(0, 0, 0, "Città \"alta\" 😀"));
  doc.Items.push_back(text(1, 0, rvioSameAsPrev, "corsivo"));
  doc.Items.push_back(text(0, 0, rvioBR, "a capo"));
  doc.Items.push_back(text(0, 1, 0, ""));
  TRVItem marker;
  // The text "voce" comes after this marker on purpose: the reader adds an empty text item after a
  // marker that ends its paragraph, and the document would then not read back equal.
  marker.StyleNo = rvsListMarker, marker.ParaNo = 1, marker.StartFrom = 3, marker.Reset = true;
  doc.Items.push_back(marker);
  doc.Items.push_back(text(0, 1, rvioSameAsPrev, "voce"));
  TRVItem tab;
  tab.StyleNo = rvsTab, tab.ParaNo = 1, tab.Options = rvioSameAsPrev, tab.TextStyleNo = 1;
  doc.Items.push_back(tab);
  TRVItem pic;
  pic.StyleNo = rvsPicture, pic.ParaNo = 1, pic.Options = rvioSameAsPrev, pic.Text = "img";
  // The data holds CR LF in the middle, so a reader that looked for a line end in the binary block
  // would cut it short.
  pic.GraphicClass = "TJPEGImage", pic.Data = {0xFF, 0xD8, 0xFF, 0x0D, 0x0A, 0x29, 0x20}, pic.Extras = {"filename=a.jpg"};
  pic.Checkpoint = TRVCheckpoint{"cp", "0", false, true};
  doc.Items.push_back(pic);
  TRVItem brk;
  brk.StyleNo = rvsBreak, brk.BreakColor = 0x123456, brk.BreakWidth = 2;
  doc.Items.push_back(brk);
  doc.Items.push_back(text(0, 0, 0, "fine"));
  // The hint contains quotes, so the writer has to double them for the header to be read back
  // correctly.
  doc.Items.back().Hint = "suggerimento \"x\"";
  return doc;
}

// The document is compared part by part after a write and a read, once with binary blocks and once
// in text mode. A new kind of data is covered only once it is in SampleDocument and has a
// comparison here.
TEST(RvfWrite, ReadsBackIdenticallyInBothModes) {
  const TRVFDocument doc = SampleDocument();
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text mode");
    TRVFWriteOptions opt;
    opt.Binary = binary;
    const kv::TBytes bytes = WriteRVF(doc, opt);
    TRVFDocument back;
    TRVFReadInfo info;
    ASSERT_TRUE(ReadRVF(bytes.data(), bytes.size(), back, {}, &info)) << info.Error;
    EXPECT_EQ(back.Style, doc.Style);
    EXPECT_EQ(back.Items, doc.Items);
    EXPECT_EQ(back.Background, doc.Background);
    EXPECT_EQ(back.Layout, doc.Layout);
    EXPECT_EQ(back.DocParameters, doc.DocParameters);
    // Writing again gives the same bytes.
    EXPECT_EQ(WriteRVF(back, opt), bytes);
  }
}

TEST(RvfWrite, ItemNamesOutsideTheCodePageUseUtf8) {
  struct Case {
    std::string name;
    const char* version;
  };
  // The fourth number of the version record tells how item names are encoded: 1 for the code page,
  // 2 for UTF-8. "Città" fits the code page; the Japanese name does not and switches the whole
  // stream to 2.
  for (const Case& c : {Case{"Città", "-8 1 3 1\r\n"}, Case{"写真", "-8 1 3 2\r\n"}}) {
    SCOPED_TRACE(c.name);
    TRVFDocument doc;
    TRVItem pic;
    pic.StyleNo = rvsPicture, pic.Text = c.name, pic.GraphicClass = "TBitmap", pic.Data = {'B', 'M'};
    doc.Items.push_back(pic);
    const kv::TBytes bytes = WriteRVF(doc);
    // The version record is exactly ten bytes: eight characters and CR LF.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), c.version);
    TRVFDocument back;
    ASSERT_TRUE(ReadRVF(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.Items.at(0).Text, c.name);
  }
}

TEST(RvfWrite, MinimalDocumentLayout) {
  TRVFDocument doc;
  TRVItem it;
  it.Text = "Hello world";
  doc.Items.push_back(it);
  TRVFWriteOptions opt;
  // With both style collections off, what remains is the version, the document parameters and the
  // item. The parameters record is written even when empty, with a line count of 0.
  opt.SaveTextStyles = opt.SaveParaStyles = false;
  const kv::TBytes bytes = WriteRVF(doc, opt);
  RvfBytes expected;
  expected.Line("-8 1 3 1").Line("-9 0 0 0 0 0 7").Line("0 1 0 8 0 0").Utf16Line(u"Hello world");
  EXPECT_EQ(bytes, expected.data);
  // 10 + 16 + 13 + 22 + 2 bytes: the same stream as the second case of HelloWorldInEveryEncoding,
  // so reader and writer are held to one layout.
  EXPECT_EQ(bytes.size(), 63u);
}

TEST(RvfRead, TruncatedStreamsNeverReadPastTheEnd) {
  const TRVFDocument doc = SampleDocument();
  const kv::TBytes full = WriteRVF(doc);
  // Tries every shorter length from 0 up, so each field, line and block is cut at each of its
  // bytes.
  for (size_t n = 0; n < full.size(); ++n) {
    // Copied so that a read past the end lands outside the buffer.
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    TRVFDocument part;
    // The result is not checked, because a cut between two records can leave a valid shorter
    // stream while others fail. What matters is that the call returns and stays inside the buffer.
    ReadRVF(cut.data(), cut.size(), part);
    // The sample has ten items, so no cut may yield more than eleven; the spare one leaves room
    // for an empty text added after a marker.
    EXPECT_LE(part.Items.size(), doc.Items.size() + 1) << n;
  }
}

}  // namespace
