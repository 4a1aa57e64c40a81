// HTML export and import of rich-text documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "richtext/html.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;
using namespace kv::rv;

// Binary mode matters: the PNG signature holds a CR LF pair, which a text stream may change on
// some platforms.
void WriteBytes(const fs::path& p, const TBytes& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector and no exception, so a missing picture shows
// up as a byte mismatch in the comparing test.
TBytes ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& p) {
  const TBytes b = ReadBytes(p);
  return std::string(b.begin(), b.end());
}

// Collects the names of the direct entries, folders included, without descending. A set is used
// because directory_iterator gives entries in no fixed order, so two folders can be compared
// directly.
std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Pads `head` up to `total` bytes, each added byte being `fill` plus its own offset, modulo 256.
// PngBytes() has an 8-byte head and fill 1, so its padding runs 9, 10, ... 40. Another fill gives
// other bytes under the same signature, which lets a test tell two pictures of one format apart. A
// head already as long as `total` comes back unchanged.
TBytes Bytes(std::string_view head, size_t total, uint8_t fill) {
  TBytes b(head.begin(), head.end());
  while (b.size() < total) b.push_back(static_cast<uint8_t>(fill + b.size()));
  return b;
}

// Small files with the signatures of each picture format.
TBytes PngBytes(uint8_t fill = 1) { return Bytes(std::string_view("\x89PNG\r\n\x1A\n", 8), 40, fill); }
TBytes JpegBytes() { return Bytes("\xFF\xD8\xFF\xE0", 32, 7); }
TBytes GifBytes() { return Bytes("GIF89a", 30, 3); }
TBytes BmpBytes() { return Bytes("BM", 60, 5); }
TBytes WmfBytes() { return Bytes("\xD7\xCD\xC6\x9A", 50, 9); }
// EMF is the one format here whose mark is not at the start: the header opens with record type 1
// in little-endian order and has " EMF" at offset 40. The buffer must therefore reach well past
// the first bytes for the format to be recognised.
TBytes EmfBytes() {
  TBytes b(88, 0);
  b[0] = 1;
  b[40] = ' ';
  b[41] = 'E';
  b[42] = 'M';
  b[43] = 'F';
  return b;
}

// Colours are held as 0xBBGGRR, so 0x0000FF is red. The defaults stand for the system's text
// colour and for no background. Unicode is set because styles added by an import carry it too, as
// ReadsCharacterFormats checks.
TFontInfo Font(const std::string& name, int size, TFontStyles style = 0, TColor color = clWindowText,
               TColor back = clNone) {
  TFontInfo f;
  f.FontName = name;
  f.Size = size;
  f.Style = style;
  f.Color = color;
  f.BackColor = back;
  f.Unicode = true;
  return f;
}

// Makes a list style with one level per type given, in that order, so the position in `types` is
// the level number that a marker refers to. Everything else in a level keeps its default.
TRVListInfo List(std::vector<TRVListType> types) {
  TRVListInfo l;
  for (TRVListType t : types) {
    TRVListLevel lv;
    lv.ListType = t;
    l.Levels.push_back(lv);
  }
  return l;
}

// Indexes into the TextStyles that SampleStyles pushes, in the same order. Adding or moving a
// style there means changing this list too, or the documents silently use other formats.
enum : int32_t { kPlain, kBoldRed, kItalicUnderBack, kStrikeCaps, kSub, kSuper, kMono, kBig };
// Indexes into ParaStyles as SampleStyles fills them, not values of TRVAlignment: the alignments
// are numbered in another order, as the letters in Describe show.
enum : int32_t { kLeft, kCenter, kRight, kJustify };
// Indexes into ListStyles: one bullet level, one decimal level, and a style with two levels, a
// Unicode bullet outside and lower-case roman inside.
enum : int32_t { kBullets, kNumbers, kNested };

// A style sheet with one text style per kind of format the round trip must keep.
TRVStyle SampleStyles() {
  TRVStyle s;
  s.TextStyles.push_back(Font("Arial", 10));
  // Red, since the low byte is the red one: PinsTheLayout expects this style to be written as
  // #FF0000.
  s.TextStyles.push_back(Font("Times New Roman", 12, fsBold, 0x0000FF));
  s.TextStyles.push_back(Font("Verdana", 14, fsItalic | fsUnderline, 0x804020, 0x00FFFF));
  TFontInfo caps = Font("Arial", 8, fsStrikeOut, 0x008000);
  caps.StyleEx = rvfsAllCaps;
  s.TextStyles.push_back(caps);
  // Script styles need sizes that survive the trip. The import takes two thirds, rounded, and
  // ScaleSubSuperScriptFonts multiplies by 1.5: 10 becomes 7 and then 10 again, and 16 becomes 11
  // and then 16. An 11 would become 7 and come back as 10.
  TFontInfo sub = Font("Arial", 10);
  sub.SubSuperScriptType = rvsssSubscript;
  s.TextStyles.push_back(sub);
  TFontInfo super = Font("Georgia", 16, fsBold, 0xFF0000);
  super.SubSuperScriptType = rvsssSuperScript;
  s.TextStyles.push_back(super);
  s.TextStyles.push_back(Font("Courier New", 11, fsUnderline | fsStrikeOut, clWindowText, 0xC0C0C0));
  // Both kinds of quote and a comma in one name: in a font-family value the quotes could end the
  // string and the comma could start a second family, so the name returns whole only if it is
  // quoted and escaped.
  s.TextStyles.push_back(Font("O'Brien \"Sans\", Bold", 20, fsBold | fsItalic));
  for (TRVAlignment a : {rvaLeft, rvaCenter, rvaRight, rvaJustify}) {
    TParaInfo p;
    p.Alignment = a;
    s.ParaStyles.push_back(p);
  }
  s.ListStyles.push_back(List({rvlstBullet}));
  s.ListStyles.push_back(List({rvlstDecimal}));
  s.ListStyles.push_back(List({rvlstUnicodeBullet, rvlstLowerRoman}));
  return s;
}

// Builds the items of a document paragraph by paragraph.
class DocBuilder {
 public:
  // Every built document carries the full sample style sheet, whether or not its items use it, so
  // the style, paragraph and list constants above are valid in each.
  DocBuilder() { doc_.Style = SampleStyles(); }
  // Adds no item by itself: it marks the next one as the start of a paragraph in style `paraNo`.
  // Two calls in a row leave just the second, so an empty paragraph has to be spelled as Para
  // followed by an empty Text.
  DocBuilder& Para(int32_t paraNo) {
    para_ = paraNo;
    next_ = 0;
    return *this;
  }
  // Marks the next item as the start of a new line in the same paragraph. Two calls in a row still
  // give one break, so an empty line needs an empty Text between them, and a Para called
  // afterwards cancels the mark.
  DocBuilder& Br() {
    next_ = rvioBR;
    return *this;
  }
  DocBuilder& Text(int32_t style, const std::string& text) {
    TRVItem it;
    it.StyleNo = style;
    it.Text = text;
    return Add(it);
  }
  // StyleNo is taken by the kind of item, rvsTab, so the text format of a tab travels in
  // TextStyleNo. FormatOf is given that field for tabs.
  DocBuilder& Tab(int32_t style) {
    TRVItem it;
    it.StyleNo = rvsTab;
    it.TextStyleNo = style;
    return Add(it);
  }
  // Belongs right after Para: the marker is then the item that starts the paragraph, and the text
  // after it continues the same line. Levels count from 0.
  DocBuilder& Marker(int32_t list, int32_t level) {
    TRVItem it;
    it.StyleNo = rvsListMarker;
    it.ListNo = list;
    it.Level = level;
    return Add(it);
  }
  // `extras` are "name=value" strings such as "width=20" or "filename=photo.png", kept in the
  // order given. GraphicClass stays unset, so after an import any class found there was supplied
  // by the import.
  DocBuilder& Picture(const TBytes& data, std::vector<std::string> extras = {}) {
    TRVItem it;
    it.StyleNo = rvsPicture;
    it.Data = data;
    it.Extras = std::move(extras);
    return Add(it);
  }
  // A rule starts its own paragraph whatever came before, hence the reset of next_. Add then
  // leaves next_ at "same as previous", so text after a rule needs a Para first; another Rule
  // resets it by itself.
  DocBuilder& Rule() {
    TRVItem it;
    it.StyleNo = rvsBreak;
    next_ = 0;
    Add(it);
    return *this;
  }
  // Returns a copy, so the builder can go on being used afterwards.
  TRVFDocument Build() const { return doc_; }

 private:
  // The pending option in next_ is used by one item and then falls back to "same as previous".
  // This is why Para and Br affect just the item that follows them.
  DocBuilder& Add(TRVItem it) {
    // A rule gets paragraph style 0 even after a centred paragraph, since that is what the import
    // gives it and the round trip compares paragraph numbers.
    it.ParaNo = it.StyleNo == rvsBreak ? 0 : para_;
    it.Options = next_;
    next_ = rvioSameAsPrev;
    doc_.Items.push_back(std::move(it));
    return *this;
  }
  TRVFDocument doc_;
  int32_t para_ = 0;
  uint8_t next_ = 0;
};

// What the caller does after an import: sub- and superscript sizes times
// 1.5, halves to even.
void ScaleSubSuperScriptFonts(TRVFDocument& doc) {
  for (TFontInfo& f : doc.Style.TextStyles) {
    if (f.SubSuperScriptType == rvsssNormal) continue;
    // Whole-number arithmetic for size times 1.5. Size 7 gives 21, then 10, which is even and
    // stays: 10.5 went to 10. Size 9 gives 27, then 13, which is odd and goes up: 13.5 became 14.
    const int32_t triple = 3 * f.Size;
    int32_t q = triple / 2;
    if (triple % 2 != 0 && q % 2 != 0) ++q;
    f.Size = q;
  }
}

std::string FormatOf(const TRVFDocument& doc, int32_t styleNo) {
  // An index outside the style sheet becomes "?", so a wrong style number shows as a readable
  // difference and does not read past the vector.
  if (styleNo < 0 || static_cast<size_t>(styleNo) >= doc.Style.TextStyles.size()) return "?";
  const TFontInfo& f = doc.Style.TextStyles[styleNo];
  // The font name is joined on afterwards and not printed into the buffer, so a long name cannot
  // be cut by the 64 bytes. Colours are resolved first, so a system colour and the plain colour it
  // stands for compare equal.
  char buf[64];
  std::snprintf(buf, sizeof buf, " %d s%d c%06X b%08X caps%d sss%d", f.Size, f.Style,
                static_cast<unsigned>(ResolveColor(f.Color)), static_cast<unsigned>(ResolveColor(f.BackColor)),
                (f.StyleEx & rvfsAllCaps) ? 1 : 0, f.SubSuperScriptType);
  return f.FontName + buf;
}

// Everything the round trip keeps, item by item.
std::vector<std::string> Content(const TRVFDocument& doc) {
  // Style numbers are deliberately left out: a sub- or superscript comes back under a new number
  // with the same format. Comparing one string per item also makes a failing test print the item
  // that differs.
  std::vector<std::string> out;
  for (const TRVItem& it : doc.Items) {
    std::string s = "opt" + std::to_string(it.Options) + " align" +
                    std::to_string(doc.Style.ParaStyles.at(static_cast<size_t>(it.ParaNo)).Alignment) + " ";
    if (it.IsText()) {
      s += "text '" + it.Text + "' " + FormatOf(doc, it.StyleNo);
    } else if (it.StyleNo == rvsTab) {
      s += "tab " + FormatOf(doc, it.TextStyleNo);
    } else if (it.StyleNo == rvsListMarker) {
      // The at() calls throw on a list or level number that does not exist, which fails the test
      // at once.
      s += "marker list" + std::to_string(it.ListNo) + " level" + std::to_string(it.Level) + " type" +
           std::to_string(doc.Style.ListStyles.at(static_cast<size_t>(it.ListNo)).Levels.at(it.Level).ListType);
    } else if (it.StyleNo == rvsPicture) {
      // Size and hash stand in for the bytes to keep failure messages short. The hash is good for
      // comparing within one run, which is all that is done with it. Extras are not listed,
      // because the import adds a "filename=" entry that the original may lack.
      s += "picture " + std::to_string(it.Data.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>()(std::string(it.Data.begin(), it.Data.end())));
    } else {
      s += "kind " + std::to_string(it.StyleNo);
    }
    out.push_back(s);
  }
  return out;
}

// `build` is a plain function pointer, which lambdas without captures convert to, so a document is
// built when its test runs and not while the table is being initialised.
struct RoundTripCase {
  const char* name;
  TRVFDocument (*build)();
};

// The order matters in one place: IsDeterministic takes entry 5, the one with pictures. New cases
// go at the end, or that index has to follow.
const RoundTripCase kRoundTrips[] = {
    {"paragraphs, alignments and formats",
     [] {
       return DocBuilder()
           .Para(kLeft).Text(kPlain, "Plain text, ").Text(kBoldRed, "bold red").Text(kPlain, " and more.")
           .Para(kCenter).Text(kItalicUnderBack, "italic underlined on a background")
           .Para(kRight).Text(kStrikeCaps, "struck out in capitals").Text(kMono, "mono u+s")
           .Para(kJustify).Text(kBig, "a font name with quotes and a comma")
           .Build();
     }},
    {"sub- and superscripts of even sizes",
     [] {
       // Sizes 10 and 16 are used here because they return unchanged after being reduced by the
       // import and enlarged by the test, as worked out in SampleStyles.
       return DocBuilder()
           .Para(kLeft).Text(kPlain, "H").Text(kSub, "2").Text(kPlain, "O and E=mc").Text(kSuper, "2")
           .Build();
     }},
    {"line breaks and empty paragraphs",
     [] {
       // Empty texts carry a format of their own, and here they stand as a whole paragraph, as a
       // line in the middle and as the last line. The last is the delicate one, as the import
       // drops a single <br> at the end of a paragraph.
       return DocBuilder()
           .Para(kLeft).Text(kPlain, "first line").Br().Text(kBoldRed, "second line")
           .Para(kCenter).Text(kPlain, "")
           .Para(kLeft).Text(kBoldRed, "")
           .Para(kLeft).Text(kPlain, "before an empty line").Br().Text(kItalicUnderBack, "").Br().Text(kPlain, "after")
           .Para(kRight).Text(kPlain, "ends with an empty line").Br().Text(kStrikeCaps, "")
           .Para(kLeft).Text(kPlain, "")
           .Build();
     }},
    {"blanks, tabs, markup characters and non-ASCII text",
     [] {
       // Double blanks and blanks at the ends would collapse under normal HTML rules, so they
       // depend on the white-space style that the export writes. The literal is split after \x9F
       // because the letter e is a hexadecimal digit and would be read as part of the escape.
       return DocBuilder()
           .Para(kLeft).Text(kPlain, "  two  blanks  ").Tab(kBoldRed).Text(kPlain, " <a href=\"x\">&amp;</a> ")
           .Para(kLeft).Tab(kPlain).Text(kPlain, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xC2\xA0nbsp")
           .Build();
     }},
    {"lists",
     [] {
       // Covers the points where lists must open and close: bullets followed directly by numbers,
       // an item with a second line, an empty item, plain text between lists, and a level that
       // goes in and comes out again.
       return DocBuilder()
           .Para(kLeft).Text(kPlain, "before")
           .Para(kLeft).Marker(kBullets, 0).Text(kPlain, "bullet one")
           .Para(kCenter).Marker(kBullets, 0).Text(kBoldRed, "bullet two").Br().Text(kPlain, "second line")
           .Para(kLeft).Marker(kBullets, 0).Text(kPlain, "")
           .Para(kLeft).Marker(kNumbers, 0).Text(kPlain, "number one")
           .Para(kLeft).Marker(kNumbers, 0).Text(kPlain, "number two")
           .Para(kLeft).Text(kPlain, "between")
           .Para(kLeft).Marker(kNested, 0).Text(kPlain, "outer")
           .Para(kLeft).Marker(kNested, 1).Text(kPlain, "inner roman")
           .Para(kLeft).Marker(kNested, 1).Text(kPlain, "inner again")
           .Para(kLeft).Marker(kNested, 0).Text(kPlain, "outer again")
           .Build();
     }},
    {"pictures and rules",
     [] {
       // Two rules in a row and pictures at the start of a paragraph, after a line break and
       // between texts. The alt text contains quotes, which have to be escaped in the attribute
       // for the tag to stay whole.
       return DocBuilder()
           .Para(kLeft).Text(kPlain, "pictures:").Picture(PngBytes(), {"width=20", "height=10", "alt=a \"png\""})
           .Picture(JpegBytes()).Picture(GifBytes())
           .Rule()
           .Para(kCenter).Picture(BmpBytes()).Br().Picture(WmfBytes()).Text(kPlain, " and ").Picture(EmfBytes())
           .Rule()
           .Rule()
           .Para(kLeft).Text(kPlain, "end")
           .Build();
     }},
};

TEST(HtmlRoundTrip, KeepsParagraphsFormatsListsAndPictures) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    const TRVFDocument original = c.build();
    kvtest::TempDir dir;
    const std::string file = (dir.path() / "element.html").string();
    const TResult<> saved = SaveHtmlFile(original, file, {});
    ASSERT_TRUE(saved) << saved.Why();

    // The import starts from the original style sheet, so existing formats can be matched and keep
    // their numbers. With an empty sheet the style number checks below would mean nothing.
    TRVFDocument back;
    back.Style = original.Style;
    const TResult<> read = ImportHtmlFile(file, back);
    ASSERT_TRUE(read) << read.Why();
    // Has to come before the comparison: a subscript of 10 points is read back as 7 and is 10
    // again only after this step.
    ScaleSubSuperScriptFonts(back);
    EXPECT_EQ(Content(back), Content(original));
    // The style sheet is only extended.
    ASSERT_GE(back.Style.TextStyles.size(), original.Style.TextStyles.size());
    for (size_t i = 0; i < original.Style.TextStyles.size(); ++i) {
      TFontInfo f = back.Style.TextStyles[i];
      // The scaling went over the whole sheet, including the styles copied from the original: the
      // unused subscript style of size 10 is now 15, so it cannot be compared.
      if (f.SubSuperScriptType != rvsssNormal) continue;  // scaled above
      EXPECT_EQ(f, original.Style.TextStyles[i]) << i;
    }
    // Formats that exist are found again, not duplicated: only the two
    // scaled styles are new.
    size_t scriptStyles = 0;
    // Counts items and not distinct styles, so the sum is an upper limit: two subscripts in the
    // same format count twice but need one new style.
    for (const TRVItem& it : original.Items)
      if (it.IsText() && original.Style.TextStyles[it.StyleNo].SubSuperScriptType != rvsssNormal) ++scriptStyles;
    EXPECT_LE(back.Style.TextStyles.size(), original.Style.TextStyles.size() + scriptStyles);
    EXPECT_EQ(back.Style.ParaStyles, original.Style.ParaStyles);
    EXPECT_EQ(back.Style.ListStyles, original.Style.ListStyles);
    // Same style numbers for everything but sub- and superscripts.
    ASSERT_EQ(back.Items.size(), original.Items.size());
    for (size_t i = 0; i < original.Items.size(); ++i) {
      const TRVItem& a = original.Items[i];
      const TRVItem& b = back.Items[i];
      EXPECT_EQ(a.ParaNo, b.ParaNo) << i;
      // Sub- and superscripts are left out because their reduced size does not match the original
      // style, so the import gives them a new number.
      if (a.IsText() && original.Style.TextStyles[a.StyleNo].SubSuperScriptType == rvsssNormal) {
        EXPECT_EQ(a.StyleNo, b.StyleNo) << i;
      }
      if (a.StyleNo == rvsListMarker) {
        EXPECT_EQ(a.ListNo, b.ListNo) << i;
      }
    }
  }
}

// Here the extras themselves must survive, in content and order, which Content does not compare.
// That works because every picture has its own file name and the export is told to use it.
TEST(HtmlRoundTrip, PicturesKeepTheirOwnNamesAndProperties) {
  const TRVFDocument original =
      DocBuilder()
          .Para(kLeft)
          .Picture(PngBytes(), {"filename=photo.png", "width=120", "height=80", "alt=A photo"})
          .Picture(JpegBytes(), {"filename=other.jpg"})
          .Build();
  kvtest::TempDir dir;
  THtmlExportOptions options;
  // Without this option the first file would be called image1.png and "filename=photo.png" would
  // not come back.
  options.UseItemImageFileNames = true;
  const TResult<> saved = SaveHtmlFile(original, (dir.path() / "element.html").string(), options);
  ASSERT_TRUE(saved) << saved.Why();
  TRVFDocument back;
  back.Style = original.Style;
  const TResult<> read = ImportHtmlFile((dir.path() / "element.html").string(), back);
  ASSERT_TRUE(read) << read.Why();
  ASSERT_EQ(back.Items.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.Items[i].Data, original.Items[i].Data);
    EXPECT_EQ(back.Items[i].Extras, original.Items[i].Extras);
  }
  // The builder set no class, so both names were worked out by the import.
  EXPECT_EQ(back.Items[0].GraphicClass, "TPngImage");
  EXPECT_EQ(back.Items[1].GraphicClass, "TJPEGImage");
}

// Compares the page character for character, so a change in attribute order, spacing or line ends
// fails here even when a browser would show the same thing. Such a change has to be made in the
// expected text too.
TEST(HtmlExport, PinsTheLayout) {
  const TRVFDocument doc = DocBuilder()
                               .Para(kLeft).Text(kPlain, "Hello, <World> & \"you\"").Br().Text(kBoldRed, "x")
                               .Para(kCenter).Text(kSub, "s").Tab(kPlain)
                               .Para(kRight).Text(kItalicUnderBack, "")
                               .Rule()
                               .Para(kLeft).Marker(kNumbers, 0).Text(kStrikeCaps, "item")
                               .Build();
  kvtest::TempDir dir;
  THtmlExportOptions options;
  // Yellow, written with blue in the high byte, so the page must say #FFFF00 and not #00FFFF.
  options.Background = 0x00FFFF;
  const TResult<std::string> html = ExportHtml(doc, dir.path().string(), options);
  ASSERT_TRUE(html) << html.Why();
  // The values follow from SampleStyles: colour 0x804020 is written #204080 with its bytes
  // reversed, and data-list="1" is the index of kNumbers. The subscript is written at its full
  // 10pt; it is reduced on import.
  const std::string expected =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<title></title>\n"
      "</head>\n"
      "<body style=\"background-color:#FFFF00\">\n"
      "<p style=\"margin:0;text-align:left\">"
      "<span style=\"font-family:'Arial';font-size:10pt;color:#000000;white-space:pre-wrap\">"
      "Hello, &lt;World&gt; &amp; &quot;you&quot;</span><br>"
      "<span style=\"font-family:'Times New Roman';font-size:12pt;color:#FF0000;font-weight:bold;"
      "white-space:pre-wrap\">x</span></p>\n"
      "<p style=\"margin:0;text-align:center\">"
      "<sub><span style=\"font-family:'Arial';font-size:10pt;color:#000000;vertical-align:sub;"
      "white-space:pre-wrap\">s</span></sub>"
      "<span style=\"font-family:'Arial';font-size:10pt;color:#000000;white-space:pre\">\t</span></p>\n"
      "<p style=\"margin:0;text-align:right\">"
      "<span style=\"font-family:'Verdana';font-size:14pt;color:#204080;background-color:#FFFF00;"
      "font-style:italic;text-decoration:underline;white-space:pre-wrap\"><br></span></p>\n"
      "<hr>\n"
      "<ol data-list=\"1\" style=\"margin-top:0;margin-bottom:0\">\n"
      "<li style=\"margin:0;text-align:left\">"
      "<span style=\"font-family:'Arial';font-size:8pt;color:#008000;text-decoration:line-through;"
      "text-transform:uppercase;white-space:pre-wrap\">item</span></li></ol>\n"
      "</body>\n"
      "</html>\n";
  EXPECT_EQ(*html, expected);
  // ExportHtml returns the page as text and writes none itself. With no pictures in the document
  // the folder must stay empty.
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(HtmlExport, IsDeterministic) {
  // Entry 5 is the document with pictures and rules, the one whose export also writes files.
  const TRVFDocument doc = kRoundTrips[5].build();
  kvtest::TempDir a, b;
  const TResult<std::string> first = ExportHtml(doc, a.path().string(), {});
  const TResult<std::string> second = ExportHtml(doc, b.path().string(), {});
  // Exports again into the first folder, where the pictures now exist already. The names must not
  // change because of files found there, nor because of the folder's path, which the second export
  // checks.
  const TResult<std::string> third = ExportHtml(doc, a.path().string(), {});
  ASSERT_TRUE(first && second && third) << first.Why() << second.Why() << third.Why();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(*first, *third);
  EXPECT_EQ(FilesIn(a.path()), FilesIn(b.path()));
}

// One document per case, with one paragraph holding all its pictures. `expected` lists the names
// in picture order, as they should appear both in the page and on disk.
struct PictureNameCase {
  const char* name;
  bool useOwnNames;
  std::vector<std::vector<std::string>> extras;  // one entry per picture
  std::vector<std::string> expected;             // file names, in order
};

// Names are compared without regard to case and the page's own name counts as taken: pic.png,
// PIC.png and pic.png become pic.png, PIC_2.png and pic_3.png, each keeping its spelling. A name
// that is not a plain file name is not repaired but replaced whole by a generated one, so
// "../escape.png" gives image1.png and not escape.png.
const PictureNameCase kPictureNames[] = {
    {"own name", true, {{"filename=photo.png"}}, {"photo.png"}},
    {"own name without the option", false, {{"filename=photo.png"}}, {"image1.png"}},
    {"no own name", true, {{"width=3"}}, {"image1.png"}},
    {"same own name twice", true, {{"filename=pic.png"}, {"filename=PIC.png"}, {"filename=pic.png"}},
     {"pic.png", "PIC_2.png", "pic_3.png"}},
    {"generated name taken by an own name", true, {{"filename=image1.png"}, {}}, {"image1.png", "image2.png"}},
    {"the page's own name", true, {{"filename=element.html"}}, {"element_2.html"}},
    {"parent folder", true, {{"filename=../escape.png"}}, {"image1.png"}},
    {"dot dot", true, {{"filename=.."}}, {"image1.png"}},
    {"dot dot inside", true, {{"filename=a..b.png"}}, {"image1.png"}},
    {"subfolder", true, {{"filename=sub/x.png"}}, {"image1.png"}},
    {"backslash", true, {{"filename=sub\\x.png"}}, {"image1.png"}},
    {"absolute", true, {{"filename=/tmp/x.png"}}, {"image1.png"}},
    {"drive letter", true, {{"filename=C:x.png"}}, {"image1.png"}},
    {"empty", true, {{"filename="}}, {"image1.png"}},
    {"control character", true, {{std::string("filename=a\x01.png")}}, {"image1.png"}},
    {"device name", true, {{"filename=nul.png"}}, {"image1.png"}},
    {"trailing dot", true, {{"filename=x.png."}}, {"image1.png"}},
};

TEST(HtmlExport, NamesPictureFiles) {
  for (const PictureNameCase& c : kPictureNames) {
    SCOPED_TRACE(c.name);
    DocBuilder b;
    b.Para(kLeft);
    std::vector<TBytes> data;
    for (size_t i = 0; i < c.extras.size(); ++i) {
      // Fills of 0, 10 and 20 give pictures with different bytes, so the last check notices two
      // files swapped or one overwritten by another.
      data.push_back(PngBytes(static_cast<uint8_t>(i * 10)));
      b.Picture(data.back(), c.extras[i]);
    }
    kvtest::TempDir parent;
    // The page goes one level below the temporary folder, so a file written through "../" lands in
    // `parent`, where it can be seen.
    const fs::path dir = parent.path() / "out";
    fs::create_directories(dir);
    THtmlExportOptions options;
    options.UseItemImageFileNames = c.useOwnNames;
    const TResult<> saved = SaveHtmlFile(b.Build(), (dir / "element.html").string(), options);
    ASSERT_TRUE(saved) << saved.Why();

    const std::string html = ReadText(dir / "element.html");
    std::vector<std::string> srcs;
    // Relies on src being the first attribute of the tag, as the export writes it. The matches
    // come in page order, which is the order of the pictures.
    const std::regex src("<img src=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), src); it != std::sregex_iterator(); ++it)
      srcs.push_back((*it)[1]);
    EXPECT_EQ(srcs, c.expected);
    std::set<std::string> files(c.expected.begin(), c.expected.end());
    files.insert("element.html");
    EXPECT_EQ(FilesIn(dir), files);
    // Nothing may appear beside the output folder; this is what the "../escape.png" case is for.
    EXPECT_EQ(FilesIn(parent.path()), std::set<std::string>{"out"});
    for (size_t i = 0; i < c.expected.size() && i < data.size(); ++i)
      EXPECT_EQ(ReadBytes(dir / c.expected[i]), data[i]) << c.expected[i];
  }
}

TEST(HtmlExport, ExtensionFollowsTheBytes) {
  // The last entry matches no signature and must still be written, under the extension .bin.
  const std::pair<TBytes, const char*> cases[] = {
      {PngBytes(), "image1.png"}, {JpegBytes(), "image1.jpg"}, {GifBytes(), "image1.gif"},
      {BmpBytes(), "image1.bmp"}, {WmfBytes(), "image1.wmf"},  {EmfBytes(), "image1.emf"},
      {Bytes("not a picture", 20, 0), "image1.bin"},
  };
  for (const auto& [bytes, name] : cases) {
    SCOPED_TRACE(name);
    TRVFDocument doc = DocBuilder().Para(kLeft).Picture(bytes).Build();
    // Every case gets the PNG class, wrong for all but the first, so the test fails if the
    // extension is taken from the class and not from the bytes.
    doc.Items[0].GraphicClass = "TPngImage";  // only a hint
    kvtest::TempDir dir;
    const TResult<std::string> html = ExportHtml(doc, dir.path().string(), {});
    ASSERT_TRUE(html) << html.Why();
    // The tag must close right after src: a picture without extras gets no width, height or alt.
    EXPECT_NE(html->find(std::string("<img src=\"") + name + "\">"), std::string::npos);
    EXPECT_EQ(ReadBytes(dir.path() / name), bytes);
  }
}

TEST(HtmlExport, ReportsAPictureThatCannotBeWritten) {
  const TRVFDocument doc = DocBuilder().Para(kLeft).Picture(PngBytes()).Build();
  kvtest::TempDir dir;
  // The folder does not exist and ExportHtml is expected not to make it, so writing the picture
  // fails and the reason must name the file.
  const TResult<std::string> html = ExportHtml(doc, (dir.path() / "missing").string(), {});
  EXPECT_FALSE(html);
  EXPECT_NE(html.Why().find("image1.png"), std::string::npos) << html.Why();
}

// A page whose folder cannot be made is not written, and the failure names
// the folder.
TEST(HtmlExport, ReportsAPageThatCannotBeWritten) {
  const TRVFDocument doc = DocBuilder().Para(kLeft).Text(kPlain, "x").Build();
  kvtest::TempDir dir;
  // A regular file stands where a folder is needed, so making "sub" below it fails whatever rights
  // the tests run with. The temporary stream is closed at the end of the statement, before the
  // export runs.
  std::ofstream(dir.path() / "file") << "not a folder";
  const TResult<> saved = SaveHtmlFile(doc, (dir.path() / "file" / "sub" / "element.html").string(), {});
  EXPECT_FALSE(saved);
  EXPECT_NE(saved.Why().find("impossibile creare la cartella"), std::string::npos) << saved.Why();
  EXPECT_NE(saved.Why().find((dir.path() / "file" / "sub").string()), std::string::npos) << saved.Why();
}

// A compact picture of the imported items: paragraphs separated by " ¶ ",
// lines by " / ", items by "|"; alignment letter first, "•" and "#" for
// bullet and numbered markers (with the level), "→" for tabs.
std::string Describe(const TRVFDocument& doc) {
  std::string out;
  for (size_t i = 0; i < doc.Items.size(); ++i) {
    const TRVItem& it = doc.Items[i];
    if (it.StartsParagraph()) {
      if (i > 0) out += " \xC2\xB6 ";
      // Indexed by the alignment value, so the letters must follow the numbering of TRVAlignment:
      // left, right, centre, justify. This is not the order of kLeft and the constants next to it.
      out += "LRCJ"[doc.Style.ParaStyles.at(static_cast<size_t>(it.ParaNo)).Alignment];
      out += ':';
    } else if (it.Options & rvioBR) {
      out += " / ";
    } else {
      out += '|';
    }
    if (it.IsText()) {
      out += it.Text;
    } else if (it.StyleNo == rvsTab) {
      out += "\xE2\x86\x92";
    } else if (it.StyleNo == rvsListMarker) {
      const TRVListType t = doc.Style.ListStyles.at(static_cast<size_t>(it.ListNo)).Levels.at(it.Level).ListType;
      // Any type other than the plain bullet is shown as "#", a Unicode bullet included.
      out += t == rvlstBullet ? "\xE2\x80\xA2" : "#";
      out += std::to_string(it.Level);
    } else if (it.StyleNo == rvsBreak) {
      out += "<hr>";
    } else if (it.StyleNo == rvsPicture) {
      // Expects the first extra to be the file name, which the import puts ahead of width, height
      // and alt. A picture without extras throws here.
      out += "[" + it.Extras.at(0) + "]";
    }
    // An item that continues a paragraph must have the paragraph number of the item before it. One
    // that starts a paragraph is compared with itself and passes.
    EXPECT_EQ(it.ParaNo, doc.Items[i].StartsParagraph() ? it.ParaNo : doc.Items[i - 1].ParaNo);
  }
  return out;
}

// Starts from a sheet with one text style, Arial 10, and one left-aligned paragraph style, so text
// without formatting should come back with both numbers 0. EXPECT is used and not ASSERT because
// ASSERT returns without a value, which a function returning a document cannot do.
TRVFDocument Imported(const std::string& html, const std::string& folder = std::string()) {
  TRVFDocument doc;
  doc.Style.TextStyles.push_back(Font("Arial", 10));
  doc.Style.ParaStyles.push_back(TParaInfo());
  const TResult<> read = ImportHtml(html, folder, doc);
  EXPECT_TRUE(read) << read.Why();
  return doc;
}

struct StructureCase {
  const char* html;
  const char* expected;
};

// Blanks collapse across tags: in "a<b> b </b> c" the bold item keeps both of its blanks and the
// one before c is dropped, giving "a| b |c". A single <br> at the end of a paragraph closes the
// line without adding one, so "trailing<br>" is one line while "empty line<br><br>" has an empty
// second line. A newline just before </pre> is dropped in the same way, and tabs become items of
// their own.
const StructureCase kStructure[] = {
    {"", ""},
    {"<p></p><div> </div>", ""},
    {"plain", "L:plain"},
    {"<p>  many   blanks\n\tand\r\nlines  </p>", "L:many blanks and lines"},
    {"<p>a <b>bold</b> <i>word</i></p>", "L:a |bold| |word"},
    {"<p>a<b> b </b> c</p>", "L:a| b |c"},
    {"<p>one</p>\n<p>two</p>", "L:one \xC2\xB6 L:two"},
    {"<div>a<p>b</p>c</div>", "L:a \xC2\xB6 L:b \xC2\xB6 L:c"},
    {"<p>line<br>next <br> last</p>", "L:line / next / last"},
    {"<p>trailing<br></p>", "L:trailing"},
    {"<p>empty line<br><br></p>", "L:empty line / "},
    {"<p><br></p>", "L:"},
    {"<p><br><br>x</p>", "L: /  / x"},
    {"<pre>  keep\tthis\n\nblock\n</pre>", "L:  keep|\xE2\x86\x92|this /  / block"},
    {"<p style=\"white-space:pre-line\">a  b\nc</p>", "L:a b / c"},
    {"<p>&lt;&amp;&gt; &quot;&#x41;&#66;&eacute;&nbsp;x&copy;</p>", "L:<&> \"AB\xC3\xA9\xC2\xA0x\xC2\xA9"},
    {"<p>a\xE2\x80\xA9" "b</p>", "L:ab"},
    {"<p align=\"center\">c</p><p style=\"text-align: right\">r</p><div align=justify>j</div>",
     "C:c \xC2\xB6 R:r \xC2\xB6 J:j"},
    {"<center><p>in center</p></center>", "C:in center"},
    {"<div style=\"text-align:right\">a<p>b</p></div>", "R:a \xC2\xB6 R:b"},
    {"<h1>Title</h1>text", "L:Title \xC2\xB6 L:text"},
    {"<ul><li>a</li><li>b</li></ul>", "L:\xE2\x80\xA2" "0|a \xC2\xB6 L:\xE2\x80\xA2" "0|b"},
    {"<ol><li>one<ol><li>nested</li></ol></li><li></li></ol>", "L:#0|one \xC2\xB6 L:#1|nested \xC2\xB6 L:#0|"},
    {"<ul><li><p>para in item</p></li></ul>", "L:\xE2\x80\xA2" "0|para in item"},
    {"<ul style=\"list-style-type:none\"><li>no marker</li></ul>", "L:no marker"},
    {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>",
     "L:a \xC2\xB6 L:b \xC2\xB6 C:c"},
    {"<p>x</p><hr><p>y</p>", "L:x \xC2\xB6 L:<hr> \xC2\xB6 L:y"},
    {"<blockquote>q</blockquote>", "L:q"},
    {"<head><title>no</title><style>p{}</style></head><body><script>no</script>yes<!-- no --></body>", "L:yes"},
    {"<p>a<span style=\"display:none\">hidden</span><span hidden>hidden</span>b</p>", "L:a|b"},
    {"<p>text<img src=\"missing.png\">more</p>", "L:text|more"},
};

TEST(HtmlImport, BuildsParagraphsLinesAndText) {
  for (const StructureCase& c : kStructure) {
    SCOPED_TRACE(c.html);
    const TRVFDocument doc = Imported(c.html);
    EXPECT_EQ(Describe(doc), c.expected);
    if (!doc.Items.empty()) {
      EXPECT_TRUE(doc.Items[0].StartsParagraph());
    }
    for (const TRVItem& it : doc.Items) {
      // The length is given explicitly because the set of characters includes a NUL, at which a
      // plain literal would end.
      EXPECT_EQ(it.Text.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
      // U+2029, the paragraph separator: paragraphs are expressed by items, so it must not remain
      // inside a text.
      EXPECT_EQ(it.Text.find("\xE2\x80\xA9"), std::string::npos);
    }
  }
}

// What one text item should look like after the import. The expectations assume the starting sheet
// of Imported, so whatever a case does not mention stays Arial, 10 points, black and without
// background.
struct FormatCase {
  const char* html;
  const char* text;  // the item to look at
  const char* font;
  // Whole points. 16px gives 12, at three quarters of a point per pixel; 1.5em inside 20pt gives
  // 30; 150% of the default 10 gives 15, and so does h2.
  int32_t size;
  // Weight 700 sets bold and 600 does not, so the limit lies above 600.
  TFontStyles style;
  TColor color;
  // Compared unresolved, so clNone means that no background was set. A background on the body
  // belongs to the page and must not reach the text.
  TColor back;
  bool caps;
  // Script text is read at two thirds of its size, rounded: 12 gives 8, 10 gives 7, 14 gives 9. A
  // <sub> with vertical-align:sub inside it is reduced once, so 14 gives 9 and not 6.
  TRVSubSuperScriptType script;
};

constexpr TColor kBlack = 0;
// Blue is the high byte and red the low one, so the CSS colour #123456 is expected as 0x563412.
constexpr TColor kRed = 0x0000FF;

const FormatCase kFormats[] = {
    {"<p>x</p>", "x", "Arial", 10, 0, kBlack, clNone, false, rvsssNormal},
    {"<b>x</b>", "x", "Arial", 10, fsBold, kBlack, clNone, false, rvsssNormal},
    {"<strong><em>x</em></strong>", "x", "Arial", 10, fsBold | fsItalic, kBlack, clNone, false, rvsssNormal},
    {"<i><u>x</u></i>", "x", "Arial", 10, fsItalic | fsUnderline, kBlack, clNone, false, rvsssNormal},
    {"<ins><s>x</s></ins>", "x", "Arial", 10, fsUnderline | fsStrikeOut, kBlack, clNone, false, rvsssNormal},
    {"<strike>x</strike><del>y</del>", "y", "Arial", 10, fsStrikeOut, kBlack, clNone, false, rvsssNormal},
    {"<code>x</code>", "x", "Courier New", 10, 0, kBlack, clNone, false, rvsssNormal},
    {"<tt>x</tt>", "x", "Courier New", 10, 0, kBlack, clNone, false, rvsssNormal},
    {"<font face=\"Georgia, serif\" size=\"5\" color=\"maroon\">x</font>", "x", "Georgia", 18, 0, 0x000080, clNone,
     false, rvsssNormal},
    {"<font size=\"+1\" color=\"#00ff00\">x</font>", "x", "Arial", 14, 0, 0x00FF00, clNone, false, rvsssNormal},
    {"<body style=\"font-family:Verdana;font-size:14pt;background-color:red\"><p style=\"color:red\">"
     "a<span style=\"font-weight:bold\">x</span></p></body>",
     "x", "Verdana", 14, fsBold, kRed, clNone, false, rvsssNormal},
    {"<p style=\"font-family: 'Times New Roman', serif; font-size: 16px\">x</p>", "x", "Times New Roman", 12, 0,
     kBlack, clNone, false, rvsssNormal},
    {"<p style=\"font-family:sans-serif\">x</p>", "x", "Arial", 10, 0, kBlack, clNone, false, rvsssNormal},
    {"<p style=\"font-size:20pt\"><span style=\"font-size:1.5em\">x</span></p>", "x", "Arial", 30, 0, kBlack, clNone,
     false, rvsssNormal},
    {"<p style=\"font-size:150%\">x</p>", "x", "Arial", 15, 0, kBlack, clNone, false, rvsssNormal},
    {"<p style=\"font-size:large\">x</p>", "x", "Arial", 14, 0, kBlack, clNone, false, rvsssNormal},
    {"<p style=\"font-size:x-small\">x</p>", "x", "Arial", 8, 0, kBlack, clNone, false, rvsssNormal},
    {"<p style=\"color:navy;background-color:#0f0\">x</p>", "x", "Arial", 10, 0, 0x800000, 0x00FF00, false,
     rvsssNormal},
    // "transparent" is no colour of its own, not black.
    {"<p style=\"background-color:#0f0\">a<span style=\"background-color:transparent\">x</span></p>", "x", "Arial",
     10, 0, kBlack, clNone, false, rvsssNormal},
    {"<p style=\"color:rgb(1, 2, 3);background-color:rgb(100%,0%,0%)\">x</p>", "x", "Arial", 10, 0, 0x030201,
     kRed, false, rvsssNormal},
    {"<p style=\"color:#123456\">x</p>", "x", "Arial", 10, 0, 0x563412, clNone, false, rvsssNormal},
    {"<p style=\"color:Teal\">x</p>", "x", "Arial", 10, 0, 0x808000, clNone, false, rvsssNormal},
    {"<p style=\"color:fuchsia\"><span style=\"color:bogus\">x</span></p>", "x", "Arial", 10, 0, 0xFF00FF, clNone,
     false, rvsssNormal},
    {"<p style=\"font-weight:700;font-style:oblique;text-decoration:underline line-through\">x</p>", "x", "Arial",
     10, fsBold | fsItalic | fsUnderline | fsStrikeOut, kBlack, clNone, false, rvsssNormal},
    {"<b><span style=\"font-weight:normal\">x</span></b>", "x", "Arial", 10, 0, kBlack, clNone, false, rvsssNormal},
    {"<p style=\"font-weight:600\">x</p>", "x", "Arial", 10, 0, kBlack, clNone, false, rvsssNormal},
    {"<p style=\"text-transform:uppercase\">x</p>", "x", "Arial", 10, 0, kBlack, clNone, true, rvsssNormal},
    {"<p style=\"font-size:12pt\">H<sub>x</sub>O</p>", "x", "Arial", 8, 0, kBlack, clNone, false, rvsssSubscript},
    {"<p>E<sup style=\"font-size:10pt\">x</sup></p>", "x", "Arial", 7, 0, kBlack, clNone, false,
     rvsssSuperScript},
    {"<p><span style=\"vertical-align:super;font-size:9pt\">x</span></p>", "x", "Arial", 6, 0, kBlack, clNone,
     false, rvsssSuperScript},
    {"<p><sub><span style=\"vertical-align:sub;font-size:14pt\">x</span></sub></p>", "x", "Arial", 9, 0, kBlack,
     clNone, false, rvsssSubscript},
    {"<h2>x</h2>", "x", "Arial", 15, fsBold, kBlack, clNone, false, rvsssNormal},
    {"<p style='font-family:\"A\\27 s\\\\\", x'>x</p>", "x", "A's\\", 10, 0, kBlack, clNone, false, rvsssNormal},
    {"<p style=\"color:red !important; /* note; */ font-size:11pt\">x</p>", "x", "Arial", 11, 0, kRed, clNone,
     false, rvsssNormal},
    // Escapes of what a page cannot hold (C1 controls, noncharacters) spell nothing.
    {"<p style=\"font-family:'A\\99 B\\FDD0 C\\FFFE D\\1FFFF E\\A0 F'\">x</p>", "x", "ABCDE\u00A0F", 10, 0, kBlack,
     clNone, false, rvsssNormal},
};

TEST(HtmlImport, ReadsCharacterFormats) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.html);
    const TRVFDocument doc = Imported(c.html);
    const TRVItem* item = nullptr;
    // The last text that matches wins. Cases with several items pick theirs by its text, as the
    // one with <del> does by looking for "y".
    for (const TRVItem& it : doc.Items)
      if (it.IsText() && it.Text == c.text) item = &it;
    ASSERT_NE(item, nullptr);
    const TFontInfo& f = doc.Style.TextStyles.at(static_cast<size_t>(item->StyleNo));
    EXPECT_EQ(f.FontName, c.font);
    EXPECT_EQ(f.Size, c.size);
    EXPECT_EQ(f.Style, c.style);
    // The default text colour is a system colour and has to be resolved before it can equal black.
    EXPECT_EQ(ResolveColor(f.Color), c.color);
    EXPECT_EQ(f.BackColor, c.back);
    EXPECT_EQ((f.StyleEx & rvfsAllCaps) != 0, c.caps);
    EXPECT_EQ(f.SubSuperScriptType, c.script);
    // Style 0 is the one Imported supplied; higher numbers were added by the import, which must
    // mark them as not standard and as Unicode.
    if (item->StyleNo > 0) {
      EXPECT_FALSE(f.Standard);
      EXPECT_TRUE(f.Unicode);
    }
  }
}

// What an import reads, the export writes so that the next import reads it
// again: font names included, whatever their escapes spelled.
TEST(HtmlRoundTrip, AnImportExportsAndImportsTheSame) {
  // The escapes spell C1 controls, noncharacters, a no-break space, an apostrophe, a backslash and
  // a private-use character. The second page is the extreme case: its whole name is one control,
  // which spells nothing. In CSS the blank after the hexadecimal digits ends the escape and is not
  // part of the name.
  const char* const pages[] = {
      "<p style=\"font-family:'\\99 Ti\\FDD0 me\\A0 s'\">x<span style=\"font-family:B\\9F\\FFFF c\">y</span></p>",
      "<p style=\"font-family:'\\80'\">x</p>",
      "<p style=\"font-family:'A\\27 s\\5C\\E000'\">x</p>",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const TRVFDocument first = Imported(page);
    kvtest::TempDir dir;
    const TResult<std::string> html = ExportHtml(first, dir.path().string(), {});
    ASSERT_TRUE(html) << html.Why();
    TRVFDocument again;
    // The second import gets the sheet left by the first, so a font name that came back even
    // slightly changed would add a style and fail the size check.
    again.Style = first.Style;
    const TResult<> read = ImportHtml(*html, dir.path().string(), again);
    ASSERT_TRUE(read) << read.Why();
    // Every format is found again, none added.
    EXPECT_EQ(again.Style.TextStyles.size(), first.Style.TextStyles.size()) << *html;
    EXPECT_EQ(Content(again), Content(first));
  }
}

TEST(HtmlImport, ReusesAndExtendsTheStyleSheet) {
  TRVFDocument doc;
  doc.Style = SampleStyles();
  const TRVStyle before = doc.Style;
  // An item already in the document must be gone afterwards. If it stayed, the count below would
  // be 7.
  doc.Items.push_back(TRVItem());  // replaced
  const TResult<> read = ImportHtml(
      "<p style=\"text-align:right\"><span style=\"font-family:'Times New Roman';font-size:12pt;color:#FF0000;"
      "font-weight:bold\">known</span> <b>new</b></p><p>plain</p><ol type=\"i\"><li>roman</li></ol>",
      "", doc);
  ASSERT_TRUE(read) << read.Why();
  // The six items are "known", the blank, "new", "plain", the list marker and "roman".
  ASSERT_EQ(doc.Items.size(), 6u);
  EXPECT_EQ(doc.Items[0].StyleNo, kBoldRed);
  EXPECT_EQ(doc.Items[0].ParaNo, kRight);
  // The blank between the two tags lies outside both, so it is an item of its own in the default
  // format.
  EXPECT_EQ(doc.Items[1].StyleNo, kPlain);
  // Bold Arial 10 in black is not among the samples, so it is appended and its number is the old
  // size of the sheet. The other formats are found again.
  EXPECT_EQ(doc.Items[2].StyleNo, static_cast<int32_t>(before.TextStyles.size()));
  EXPECT_EQ(doc.Items[3].StyleNo, kPlain);
  EXPECT_EQ(doc.Items[3].ParaNo, kLeft);
  EXPECT_EQ(doc.Items[4].StyleNo, rvsListMarker);
  // kNested has a lower roman level, but as its second one. A list that is roman at its first
  // level matches no sample style, so one is added.
  EXPECT_EQ(doc.Items[4].ListNo, static_cast<int32_t>(before.ListStyles.size()));
  ASSERT_EQ(doc.Style.TextStyles.size(), before.TextStyles.size() + 1);
  ASSERT_EQ(doc.Style.ListStyles.size(), before.ListStyles.size() + 1);
  EXPECT_EQ(doc.Style.ListStyles.back().Levels.size(), 1u);
  EXPECT_EQ(doc.Style.ListStyles.back().Levels[0].ListType, rvlstLowerRoman);
  for (size_t i = 0; i < before.TextStyles.size(); ++i) EXPECT_EQ(doc.Style.TextStyles[i], before.TextStyles[i]);
  EXPECT_EQ(doc.Style.ParaStyles, before.ParaStyles);
  const TFontInfo& added = doc.Style.TextStyles.back();
  EXPECT_EQ(added.StyleName, "Font Style");
  EXPECT_FALSE(added.Standard);
  EXPECT_EQ(added.Style, fsBold);

  // A new alignment appends a paragraph style.
  TRVFDocument left;
  // A sheet with a single left-aligned paragraph style and no text styles at all, so the centred
  // paragraph has nothing to match and must become style 1.
  left.Style.ParaStyles.push_back(TParaInfo());
  const TResult<> centred = ImportHtml("<p align=center>c</p>", "", left);
  ASSERT_TRUE(centred) << centred.Why();
  ASSERT_EQ(left.Style.ParaStyles.size(), 2u);
  EXPECT_EQ(left.Style.ParaStyles[1].Alignment, rvaCenter);
  EXPECT_FALSE(left.Style.ParaStyles[1].Standard);
  EXPECT_EQ(left.Items.at(0).ParaNo, 1);
}

TEST(HtmlImport, ReadsListAttributes) {
  const TRVFDocument doc = Imported("<ol start=\"3\"><li>a</li><li value=\"7\">b</li><li>c</li></ol>");
  // Marker and text alternate, so the markers are items 0, 2 and 4. The first restarts at 3
  // because of the list's start, the second at 7 because of its own value, and the third has no
  // Reset and simply counts on.
  ASSERT_EQ(doc.Items.size(), 6u);
  EXPECT_TRUE(doc.Items[0].Reset);
  EXPECT_EQ(doc.Items[0].StartFrom, 3);
  EXPECT_TRUE(doc.Items[2].Reset);
  EXPECT_EQ(doc.Items[2].StartFrom, 7);
  EXPECT_FALSE(doc.Items[4].Reset);
  EXPECT_EQ(doc.Style.ListStyles.at(doc.Items[0].ListNo).Levels.at(0).ListType, rvlstDecimal);
}

// A folder with pictures inside, a picture beside it and links of both kinds.
class PictureFolder {
 public:
  // `root` is declared before the two paths, and members are initialised in that order, so it
  // exists when they are built from it.
  PictureFolder() : inside(root.path() / "doc"), outside(root.path() / "outside") {
    fs::create_directories(inside / "sub");
    fs::create_directories(outside);
    WriteBytes(inside / "ok.png", PngBytes());
    WriteBytes(inside / "my pic.gif", GifBytes());
    WriteBytes(inside / "sub" / "in.jpg", JpegBytes());
    WriteBytes(inside / "notes.txt", Bytes("plain text", 20, 0));
    // A real picture signature with bytes of its own: when it is refused, the cause is where it
    // lies and not what it holds.
    WriteBytes(outside / "secret.png", PngBytes(99));
    // The error code overloads keep the constructor from throwing where links cannot be made.
    // `links` then stays false and the cases that need them are left out. Each call resets `ec`,
    // so its result has to be gathered before the next one.
    std::error_code ec;
    fs::create_symlink(outside / "secret.png", inside / "link.png", ec);
    links = !ec;
    // A link whose target also lies inside the folder: unlike the other two it must be followed.
    fs::create_symlink(inside / "ok.png", inside / "alias.png", ec);
    links = links && !ec;
    fs::create_directory_symlink(outside, inside / "dirlink", ec);
    links = links && !ec;
    std::ofstream(inside / "big.png", std::ios::binary) << "\x89PNG\r\n\x1A\n";
    // Grows the 8-byte signature to one byte more than 64 MiB, so the format is right and only the
    // size can be the reason for refusing it. Resizing avoids writing that many bytes.
    fs::resize_file(inside / "big.png", (uintmax_t(64) << 20) + 1);
  }
  kvtest::TempDir root;
  fs::path inside, outside;
  bool links = false;
};

TEST(HtmlImport, ReadsPicturesOnlyFromInsideTheFolder) {
  PictureFolder folder;
  // An absolute path to a picture that does exist, so the refusal cannot come from a missing file.
  const std::string secret = (folder.outside / "secret.png").string();
  struct Case {
    std::string src;
    // When accepted, this is the last part of the path after decoding: "sub/in.jpg" gives
    // "in.jpg". A link keeps its own name, not that of its target.
    const char* name;  // nullptr: refused
    bool needsLinks;
  };
  // The query and fragment are cut off and percent signs decoded before the path is judged, so
  // "%2E%2E/" is refused just as "../" is. Any ".." is refused, even in "sub/../ok.png", which
  // would end up inside the folder again. A folder, a text file and an incomplete escape such as
  // "ok%2" give no picture either.
  const Case cases[] = {
      {"ok.png", "ok.png", false},
      {"./ok.png", "ok.png", false},
      {" ok.png?v=1#top", "ok.png", false},
      {"my%20pic.gif", "my pic.gif", false},
      {"sub/in.jpg", "in.jpg", false},
      {"alias.png", "alias.png", true},
      {"../outside/secret.png", nullptr, false},
      {"sub/../ok.png", nullptr, false},
      {"%2E%2E/outside/secret.png", nullptr, false},
      {secret, nullptr, false},
      {"//host/share/x.png", nullptr, false},
      {"file://" + secret, nullptr, false},
      {"http://example.com/ok.png", nullptr, false},
      {"data:image/png;base64,iVBORw0KGgo=", nullptr, false},
      {"C:\\ok.png", nullptr, false},
      {"sub\\in.jpg", nullptr, false},
      {"link.png", nullptr, true},
      {"dirlink/secret.png", nullptr, true},
      {"missing.png", nullptr, false},
      {"notes.txt", nullptr, false},
      {"big.png", nullptr, false},
      {"sub", nullptr, false},
      {"", nullptr, false},
      {"ok%2", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    if (c.needsLinks && !folder.links) continue;
    // The attributes also test their own reading: the unit of "12px" is dropped, an unquoted 7 is
    // accepted, and the line break in alt becomes a blank.
    const TRVFDocument doc = Imported("<p>a<img src=\"" + c.src + "\" width=\"12px\" height=7 alt=\"x\ny\">b</p>",
                                      folder.inside.string());
    std::vector<const TRVItem*> pictures;
    for (const TRVItem& it : doc.Items)
      if (it.StyleNo == rvsPicture) pictures.push_back(&it);
    if (!c.name) {
      EXPECT_TRUE(pictures.empty());
      // A refused picture leaves no item and no error, but the texts around it stay two items
      // although their format is the same.
      EXPECT_EQ(Describe(doc), "L:a|b");
      continue;
    }
    ASSERT_EQ(pictures.size(), 1u);
    const std::vector<std::string> extras = {std::string("filename=") + c.name, "width=12", "height=7", "alt=x y"};
    EXPECT_EQ(pictures[0]->Extras, extras);
    EXPECT_FALSE(pictures[0]->GraphicClass.empty());
    // The picture stands between two texts, so it continues their line and starts no paragraph.
    EXPECT_EQ(pictures[0]->Options, rvioSameAsPrev);
  }
  // The bytes are the file's.
  const TRVFDocument doc = Imported("<img src=\"sub/in.jpg\">", folder.inside.string());
  ASSERT_EQ(doc.Items.size(), 1u);
  EXPECT_EQ(doc.Items[0].Data, JpegBytes());
  EXPECT_EQ(doc.Items[0].GraphicClass, "TJPEGImage");
  EXPECT_TRUE(doc.Items[0].StartsParagraph());
}

TEST(HtmlImport, ImportHtmlFileReadsPicturesBesideTheFile) {
  PictureFolder folder;
  // No folder is passed to the import: it has to take the one the page lies in. The second picture
  // exists but is outside it, so one item is expected.
  std::ofstream(folder.inside / "element.html") << "<p><img src=\"ok.png\"><img src=\"../outside/secret.png\"></p>";
  TRVFDocument doc;
  const TResult<> read = ImportHtmlFile((folder.inside / "element.html").string(), doc);
  ASSERT_TRUE(read) << read.Why();
  ASSERT_EQ(doc.Items.size(), 1u);
  EXPECT_EQ(doc.Items[0].Data, PngBytes());
  EXPECT_EQ(doc.Items[0].GraphicClass, "TPngImage");
  const TResult<> missing = ImportHtmlFile((folder.inside / "none.html").string(), doc);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.Why().empty());
  // A folder in place of the page must be reported as a failure and not read as an empty document.
  EXPECT_FALSE(ImportHtmlFile(folder.inside.string(), doc));
}

}  // namespace
