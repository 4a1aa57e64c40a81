// The shared rich-text editor and the element text operations built on it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "model/map.h"
#include "richtext/editor.h"
#include "richtext/rvf.h"
#include "rvfbuilder.h"

namespace {

using namespace kv;
using rv::TRVEditor;
using rv::TRVItem;

// Builds the text parameters that the tests hand to an editor or an element. Fields not set here,
// such as TextPosition, keep their TTextParams defaults. The last two colours come in the order
// foreground, background, and `upper` asks for all capitals.
TTextParams Params(const std::string& font, int32_t size, TFontStyles style, uint8_t alignment, TColor fg, TColor bg,
                   bool upper = false) {
  TTextParams p;
  p.FontName = font;
  p.Size = size;
  p.Style = style;
  p.Alignment = alignment;
  p.Foreground = fg;
  p.Background = bg;
  p.UpperCase = upper;
  return p;
}

// Reads a stream into a fresh document (no editor involved).
rv::TRVFDocument Parse(const TBytes& bytes) {
  rv::TRVFDocument doc;
  // EXPECT, not ASSERT: the ASSERT macros return without a value, which a function returning a
  // document cannot do. A failed read is therefore recorded as a test failure and the document is
  // still returned, so callers that index into it check its item count first where that count
  // matters.
  EXPECT_TRUE(rv::ReadRVF(bytes.data(), bytes.size(), doc));
  return doc;
}

TEST(Editor, StartsWithItsOwnStyleSheet) {
  TRVEditor ed;
  const rv::TRVStyle& st = ed.Document().Style;
  // The size checks are ASSERTs because the lines after them index element 0.
  ASSERT_EQ(st.TextStyles.size(), 1u);
  EXPECT_EQ(st.TextStyles[0].StyleName, "Normal text");
  EXPECT_EQ(st.TextStyles[0].FontName, "Arial");
  EXPECT_EQ(st.TextStyles[0].Size, 12);
  EXPECT_TRUE(st.TextStyles[0].Unicode);
  ASSERT_EQ(st.ParaStyles.size(), 1u);
  EXPECT_EQ(st.ParaStyles[0].StyleName, "Normal Paragraph");
  ASSERT_EQ(st.ListStyles.size(), 1u);
  EXPECT_EQ(st.ListStyles[0].StyleName, "DefStyle");
  EXPECT_EQ(st.ListStyles[0].LstID, 1030032681);
  // The default list style comes without levels, so a test that wants a list level has to add one,
  // as ItemInterface does.
  EXPECT_TRUE(st.ListStyles[0].Levels.empty());
  EXPECT_EQ(ed.BackgroundColor(), clWhite);
}

TEST(Editor, TextToRVFStreamChangesTheSharedStyleSheetInPlace) {
  TRVEditor ed;
  // TextToRVFStream writes the parameters into the style sheet of the editor it is given and then
  // returns a stream that carries that sheet. The line break in the text splits it into two items,
  // the second opening a paragraph of its own.
  const TBytes first = TextToRVFStream("Due righe\r\nseconda", Params("Times New Roman", 14, fsBold, taCenter, 0xFF, clNone),
                                       &ed, true);
  rv::TRVFDocument doc = Parse(first);
  ASSERT_EQ(doc.Items.size(), 2u);
  EXPECT_EQ(doc.Items[0].Text, "Due righe");
  EXPECT_EQ(doc.Items[1].Text, "seconda");
  EXPECT_TRUE(doc.Items[1].StartsParagraph());
  // This reference points into `doc`, which is assigned anew further down, so it must not be read
  // after that assignment.
  const rv::TFontInfo& f = doc.Style.TextStyles[0];
  EXPECT_EQ(f.FontName, "Times New Roman");
  EXPECT_EQ(f.Size, 14);
  EXPECT_EQ(f.Style, fsBold);
  EXPECT_EQ(f.Color, 0xFF);
  EXPECT_EQ(f.BackColor, clNone);  // kept: keep-background
  EXPECT_EQ(doc.Style.ParaStyles[0].Alignment, rv::rvaCenter);
  // The editor's own sheet changed too, and stays changed.
  EXPECT_EQ(ed.Document().Style.TextStyles[0].FontName, "Times New Roman");

  // Without keep-background a missing background becomes the editor's.
  const TBytes second = TextToRVFStream("x", Params("Arial", 9, fsItalic | fsStrikeOut, taRightJustify, 0, clNone, true),
                                        &ed, false);
  doc = Parse(second);
  EXPECT_EQ(doc.Style.TextStyles[0].BackColor, rv::clWindow);
  // The `upper` argument arrives as the all-capitals flag in StyleEx, while italic and strike-out
  // stay in the ordinary Style bits. Both are compared for equality, so a stray extra bit would
  // fail the test.
  EXPECT_EQ(doc.Style.TextStyles[0].StyleEx, rv::rvfsAllCaps);
  EXPECT_EQ(doc.Style.TextStyles[0].Style, fsItalic | fsStrikeOut);
  EXPECT_EQ(doc.Style.ParaStyles[0].Alignment, rv::rvaRight);

  // An empty text and a null editor each give an empty stream instead of one holding an empty
  // document.
  EXPECT_TRUE(TextToRVFStream("", Params("Arial", 9, 0, 0, 0, 0), &ed, true).empty());
  EXPECT_TRUE(TextToRVFStream("x", Params("Arial", 9, 0, 0, 0, 0), nullptr, true).empty());
}

TEST(Editor, ApplyTextParamsNeedsACurrentItemAndStopsAtAMissingParagraphStyle) {
  TRVEditor ed;
  // Clear removes the items but leaves the style sheet, so the editor still has a text style 0 to
  // look at, yet no current item whose style could be changed.
  ed.Clear();
  ed.ApplyTextParams(Params("Courier New", 30, 0, taCenter, 1, 2), false);
  EXPECT_EQ(ed.Document().Style.TextStyles[0].FontName, "Arial");  // nothing happened

  // Text style 1 has no paragraph style 1: the font changes, nothing else.
  rv::TRVFDocument doc;
  doc.Style = rv::DefaultStyleSheet();
  // The sheet now has text styles 0 and 1 but only paragraph style 0, which is the mismatch this
  // test needs.
  doc.Style.TextStyles.push_back(doc.Style.TextStyles[0]);
  TRVItem it;
  it.StyleNo = 1;
  it.Text = "x";
  doc.Items.push_back(it);
  ASSERT_TRUE(ed.LoadRVFFromStream(rv::WriteRVF(doc)));
  ed.ApplyTextParams(Params("Courier New", 30, 0, taCenter, 1, 2), false);
  EXPECT_EQ(ed.Document().Style.TextStyles[1].FontName, "Courier New");
  // The background belongs to the text style, so it changes along with the font. It is 2 as
  // passed, since only a missing background (clNone) is replaced by the editor's.
  EXPECT_EQ(ed.Document().Style.TextStyles[1].BackColor, 2);
  // Centring was asked for, but paragraph style 0 is not used as a substitute for the missing one
  // and stays left-aligned.
  EXPECT_EQ(ed.Document().Style.ParaStyles[0].Alignment, rv::rvaLeft);
}

TEST(Editor, UnknownTextStylesLoadAsStyleZero) {
  // A stream without style records whose items name styles 3 and 0.
  kvtest::RvfBytes b;
  b.Line("-8 1 3 1").Line("3 1 5 8 0 0").Utf16Line(u"uno").Line("0 1 -1 9 0 0").Utf16Line(u"due");
  TRVEditor ed;
  ASSERT_TRUE(ed.LoadRVFFromStream(b.data));
  ASSERT_EQ(ed.ItemCount(), 2);
  // Style 3 does not exist in the loaded sheet. The load succeeds all the same and the item comes
  // out with style 0, so its number can be used to look up a style.
  EXPECT_EQ(ed.GetItemStyle(0), 0);
  EXPECT_EQ(ed.GetItemPara(0), 0);
  EXPECT_EQ(ed.GetItemText(1), "due");
  EXPECT_FALSE(ed.IsFromNewLine(1));
}

TEST(Editor, MalformedStreamKeepsWhatWasRead) {
  kvtest::RvfBytes b;
  // The two item headers differ only in their second number, 1 and then 2, while a single text
  // line follows each. Reading therefore fails within the second item.
  b.Line("-8 1 3 1").Line("0 1 0 8 0 0").Utf16Line(u"letto").Line("0 2 0 8 0 0").Utf16Line(u"mezzo");
  TRVEditor ed;
  EXPECT_FALSE(ed.LoadRVFFromStream(b.data));
  EXPECT_FALSE(ed.LastError().empty());
  // A false result does not mean an empty editor: the item at which reading stopped is counted
  // too, and the complete one before it keeps its text.
  EXPECT_EQ(ed.ItemCount(), 2);
  EXPECT_EQ(ed.GetItemText(0), "letto");
}

TEST(Editor, ItemInterface) {
  rv::TRVFDocument doc;
  doc.Style = rv::DefaultStyleSheet();
  // The default list style has no levels, so one is added before a list marker item is put in the
  // document.
  doc.Style.ListStyles[0].Levels.resize(1);
  auto add = [&](int32_t style, uint8_t options, const std::string& text) {
    TRVItem it;
    it.StyleNo = style, it.Options = options, it.Text = text;
    doc.Items.push_back(it);
  };
  add(0, 0, "primo");
  add(rv::rvsListMarker, 0, "");
  add(0, rv::rvioSameAsPrev, "voce");
  add(0, rv::rvioBR, "a capo");
  add(0, 0, "dopo");
  TRVEditor ed;
  ASSERT_TRUE(ed.LoadRVFFromStream(rv::WriteRVF(doc)));
  // Item 1 is the marker and reports its own index. Items 2 and 3 belong to the same paragraph,
  // because a line break does not end it, so they report 1 as well. Item 4 opens a new paragraph
  // and is back to -1.
  const std::vector<int32_t> markers = {-1, 1, 1, 1, -1};
  // Only item 2 continues the line before it. Item 3 follows a line break, which counts as a new
  // line although it is not a new paragraph.
  const std::vector<bool> newLines = {true, true, false, true, true};
  for (int32_t i = 0; i < ed.ItemCount(); ++i) {
    EXPECT_EQ(ed.GetListMarkerInfo(i), markers[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(ed.IsFromNewLine(i), newLines[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(ed.GetItemStyle(1), rv::rvsListMarker);
  // An index past the last item gives the same answer as an item without a marker.
  EXPECT_EQ(ed.GetListMarkerInfo(99), -1);
  // The marker adds no text of its own, but it starts a line, so the break before "voce" comes
  // from it. No break follows the last item.
  EXPECT_EQ(ed.GetFullTextNL(), "primo\r\nvoce\r\na capo\r\ndopo");
  const TTextParams p = ed.GetTextStyleParams(0);
  EXPECT_EQ(p.FontName, "Arial");
  EXPECT_EQ(p.Size, 12);
  EXPECT_EQ(p.Foreground, clBlack);  // clWindowText resolved
  EXPECT_EQ(p.Background, clNone);
}

TEST(Editor, FontStepsFollowTheSizeThresholds) {
  // The size to start from and the sizes expected after one step up and one step down.
  struct Case {
    int32_t size, bigger, smaller;
  };
  // Going up, the step depends on the starting size: 1 below 12, 2 from 12, 4 from 20, 12 from 36,
  // 24 from 72 and none from 96. Going down, a size on a threshold still takes the smaller step:
  // 20 loses 2 and gives 18, while 21 loses 4 and gives 17. Sizes of 8 or less do not shrink. The
  // upper limit looks at the starting size and not at the result, so 95 becomes 119.
  const std::vector<Case> cases = {{6, 7, 6},    {8, 9, 8},    {9, 10, 8},   {11, 12, 10}, {12, 14, 11},
                                   {13, 15, 11}, {19, 21, 17}, {20, 24, 18}, {21, 25, 17}, {35, 39, 31},
                                   {36, 48, 32}, {37, 49, 25}, {71, 83, 59}, {72, 96, 60}, {73, 97, 49},
                                   {95, 119, 71}, {96, 96, 72}, {200, 200, 176}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TRVEditor ed;
    TBytes stream = TextToRVFStream("x", Params("Arial", c.size, 0, 0, 0, clNone), &ed, true);
    // ChangeFontSizes rewrites the stream it is given, so each direction works on its own copy and
    // both start from c.size.
    TBytes bigger = stream, smaller = stream;
    ed.ChangeFontSizes(bigger, TFontStep::Bigger);
    ed.ChangeFontSizes(smaller, TFontStep::Smaller);
    EXPECT_EQ(Parse(bigger).Style.TextStyles[0].Size, c.bigger);
    EXPECT_EQ(Parse(smaller).Style.TextStyles[0].Size, c.smaller);
  }
}

TEST(Editor, ToggleCaseColourAndCopiedFormat) {
  TRVEditor ed;
  TBytes source = TextToRVFStream("modello", Params("Georgia", 20, fsUnderline, taCenter, 0x00FF00, clNone), &ed, true);
  // Making this stream changes the editor's sheet again, but `source` keeps its Georgia 20 because
  // each stream carries its own styles. The target starts in capitals, so the first toggle below
  // has a flag to remove.
  TBytes target = TextToRVFStream("copia\r\ndue", Params("Arial", 8, 0, taLeftJustify, 0, clNone, true), &ed, true);

  TBytes toggled = target;
  ed.ChangeFontSizes(toggled, TFontStep::ToggleCase);
  EXPECT_EQ(Parse(toggled).Style.TextStyles[0].StyleEx, 0u);
  ed.ChangeFontSizes(toggled, TFontStep::ToggleCase);
  EXPECT_EQ(Parse(toggled).Style.TextStyles[0].StyleEx, rv::rvfsAllCaps);

  TBytes coloured = target;
  ed.SetStreamTextColor(coloured, 0x123456);
  for (const rv::TFontInfo& f : Parse(coloured).Style.TextStyles) EXPECT_EQ(f.Color, 0x123456);

  // The first stream gives the format and the second is rewritten in place: it keeps its own two
  // texts and takes over font, size and paragraph alignment.
  ed.CopyTextFormat(source, target);
  const rv::TRVFDocument copied = Parse(target);
  ASSERT_EQ(copied.Items.size(), 2u);
  EXPECT_EQ(copied.Items[0].Text, "copia");
  EXPECT_EQ(copied.Items[1].Text, "due");
  EXPECT_EQ(copied.Style.TextStyles[0].FontName, "Georgia");
  EXPECT_EQ(copied.Style.TextStyles[0].Size, 20);
  EXPECT_EQ(copied.Style.ParaStyles[0].Alignment, rv::rvaCenter);

  // A source that does not load leaves the target as it was.
  TBytes untouched = target;
  ed.CopyTextFormat(TBytes{'x', 'y'}, untouched);
  EXPECT_EQ(untouched, target);
}

TEST(Editor, DeleteUnusedStylesKeepsStandardOnesAndRenumbers) {
  rv::TRVFDocument doc;
  doc.Style = rv::DefaultStyleSheet();
  for (int i = 1; i <= 3; ++i) {
    rv::TFontInfo f;
    // The sizes 11, 12 and 13 tell the added styles apart once they have been renumbered.
    f.Size = 10 + i;
    f.Standard = i == 1;  // style 1 is standard, 2 and 3 are not
    doc.Style.TextStyles.push_back(f);
    rv::TParaInfo p;
    p.Standard = false;
    p.Alignment = rv::rvaRight;
    doc.Style.ParaStyles.push_back(p);
  }
  rv::TRVListInfo unused;
  unused.Standard = false;
  doc.Style.ListStyles.push_back(unused);
  TRVItem it;
  // Text style 3 and paragraph style 2 are the only added styles in use, so both have a removable
  // style in front of them and must be renumbered.
  it.StyleNo = 3, it.ParaNo = 2, it.Text = "usa lo stile 3";
  doc.Items.push_back(it);
  TRVEditor ed;
  ASSERT_TRUE(ed.LoadRVFFromStream(rv::WriteRVF(doc)));
  ed.DeleteUnusedStyles(true, true, true);
  const rv::TRVStyle& st = ed.Document().Style;
  ASSERT_EQ(st.TextStyles.size(), 3u);  // 0, standard 1, used 3
  EXPECT_EQ(st.TextStyles[2].Size, 13);
  // Text style 2 is gone, so the former 3 is now 2. Paragraph styles 1 and 3 are gone, so the
  // former 2 is now 1. The item has to follow both moves, or it would point at the wrong style or
  // past the end.
  EXPECT_EQ(ed.GetItemStyle(0), 2);
  ASSERT_EQ(st.ParaStyles.size(), 2u);  // 0 and used 2
  EXPECT_EQ(ed.GetItemPara(0), 1);
  EXPECT_EQ(st.ListStyles.size(), 1u);  // "DefStyle" is standard
}

TEST(Editor, TwoEditorsInTwoThreadsDoNotShareStyles) {
  // Sized before the threads start and never resized. Each thread writes only its own element, so
  // no lock is needed.
  std::vector<std::string> fonts(2);
  auto work = [&](int n) {
    TRVEditor ed;
    const std::string font = n ? "Verdana" : "Tahoma";
    for (int i = 0; i < 200; ++i) {
      const TBytes s = TextToRVFStream("t" + std::to_string(i), Params(font, 10 + n, 0, 0, 0, clNone), &ed, true);
      fonts[static_cast<size_t>(n)] = Parse(s).Style.TextStyles[0].FontName;
      // Stopping at the first wrong font leaves it in place for the checks after the joins; a
      // later round could otherwise overwrite it with the right one.
      if (fonts[static_cast<size_t>(n)] != font) return;
    }
  };
  std::thread a(work, 0), b(work, 1);
  // Both threads must have ended before `fonts` is read, and before it goes out of scope, since
  // `work` holds it by reference.
  a.join();
  b.join();
  EXPECT_EQ(fonts[0], "Tahoma");
  EXPECT_EQ(fonts[1], "Verdana");
}

TEST(Editor, HtmlExportAndImportGiveBackTheDocument) {
  // Two styles (one superscript of even size), two paragraph alignments, a
  // continuation and a line break.
  rv::TRVFDocument doc;
  doc.Style = rv::DefaultStyleSheet();
  rv::TFontInfo sup = doc.Style.TextStyles[0];
  sup.StyleName = "Apice";
  sup.FontName = "Times New Roman";
  sup.Size = 14;
  sup.Style = fsBold | fsStrikeOut;
  sup.Color = 0x0000FF;
  sup.BackColor = 0x00FFFF;
  sup.SubSuperScriptType = rvsssSuperScript;
  doc.Style.TextStyles.push_back(sup);
  rv::TParaInfo right;
  right.Alignment = rv::rvaRight;
  doc.Style.ParaStyles.push_back(right);
  auto add = [&](int32_t style, int32_t para, uint8_t options, const std::string& text) {
    TRVItem it;
    it.StyleNo = style, it.ParaNo = para, it.Options = options, it.Text = text;
    doc.Items.push_back(it);
  };
  add(0, 0, 0, "E = mc");
  add(1, 0, rv::rvioSameAsPrev, "2");
  add(0, 1, 0, "a destra");
  // The ampersand and the angle brackets have a meaning in HTML, so this text comes back whole
  // only if export and import treat them as plain characters.
  add(0, 1, rv::rvioBR, "& a capo <tag>");

  // The process id keeps test programs running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("kv_editor_html_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "element.html").string();
  TRVEditor source;
  ASSERT_TRUE(source.LoadRVFFromStream(rv::WriteRVF(doc)));
  ASSERT_TRUE(source.SaveHTML(file, false));
  TRVEditor back;
  ASSERT_TRUE(back.ImportElementHtml(file));
  std::filesystem::remove_all(dir);

  // The loop below uses one index for both editors, so the counts must agree first.
  ASSERT_EQ(back.ItemCount(), source.ItemCount());
  for (int32_t i = 0; i < source.ItemCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.GetItemText(i), source.GetItemText(i));
    EXPECT_EQ(back.IsFromNewLine(i), source.IsFromNewLine(i));
    // Alignments and text styles are compared by what they contain, each looked up through its own
    // editor. The import may number its styles differently from the source without failing the
    // test.
    EXPECT_EQ(back.GetParaAlignment(back.GetItemPara(i)), source.GetParaAlignment(source.GetItemPara(i)));
    const TTextParams a = back.GetTextStyleParams(back.GetItemStyle(i));
    const TTextParams b = source.GetTextStyleParams(source.GetItemStyle(i));
    EXPECT_EQ(a.FontName, b.FontName);
    EXPECT_EQ(a.Size, b.Size);
    EXPECT_EQ(a.Style, b.Style);
    EXPECT_EQ(a.Foreground, b.Foreground);
    EXPECT_EQ(a.Background, b.Background);
    EXPECT_EQ(a.TextPosition, b.TextPosition);
  }
  // The rich text survives a further RVF round trip unchanged.
  TRVEditor again;
  ASSERT_TRUE(again.LoadRVFFromStream(back.SaveRVFToStream()));
  EXPECT_EQ(again.Document().Items, back.Document().Items);
}

// ---------------------------------------------------------------------------
// Element text operations of the model

class ElementTexts : public ::testing::Test {
 protected:
  // Declared before `map`, so it is destroyed after it: the map holds a plain pointer to this
  // editor.
  TRVEditor editor;
  TMap map{false};
  // GoogleTest builds a new fixture for each test, so changes to the editor's style sheet do not
  // carry over from one to the next.
  void SetUp() override { map.RichEdit = &editor; }
};

TEST_F(ElementTexts, TitlesRebuiltFromPlainText) {
  TMapObj obj(&map);
  obj.Title = "Oggetto";
  obj.TitleParams = Params("Arial", 16, fsBold, taCenter, 0, clNone, true);
  obj.UpdateTitleStreamFromText();
  EXPECT_TRUE(obj.HasTitle);
  EXPECT_FALSE(obj.TitleParams.UpperCase);  // reset after the conversion
  rv::TRVFDocument doc = Parse(obj.TitleText);
  EXPECT_EQ(doc.Items.at(0).Text, "Oggetto");
  EXPECT_EQ(doc.Style.TextStyles[0].BackColor, clNone);  // objects keep clNone
  EXPECT_EQ(doc.Style.TextStyles[0].StyleEx, 0u);        // the user default, not the record's flag

  TArrow arrow(&map, &obj, &obj);
  arrow.Title = "relazione";
  arrow.TitleParams = Params("Arial", 10, 0, taLeftJustify, 0, clNone);
  arrow.UpdateTitleStreamFromText();
  EXPECT_TRUE(arrow.HasTitle);
  EXPECT_EQ(Parse(arrow.TitleText).Style.TextStyles[0].BackColor, rv::clWindow);  // arrows take the editor's

  for (bool isArrow : {false, true}) {
    TMapObj empty(&map);
    TArrow emptyArrow(&map, &empty, &empty);
    if (isArrow) {
      // Leftover bytes show that an element without a title has its old stream cleared, not merely
      // left unused.
      emptyArrow.TitleText = {1, 2, 3};
      emptyArrow.UpdateTitleStreamFromText();
      EXPECT_TRUE(emptyArrow.TitleText.empty());
      EXPECT_FALSE(emptyArrow.HasTitle);
    } else {
      empty.TitleText = {1, 2, 3};
      empty.UpdateTitleStreamFromText();
      EXPECT_TRUE(empty.TitleText.empty());
      EXPECT_FALSE(empty.HasTitle);
    }
  }
}

TEST_F(ElementTexts, SetTitleAndAddDeep) {
  TMapObj obj(&map);
  // Blanks, tabs and line breaks are trimmed at both ends, while the space inside the title stays.
  // The stream is built from the trimmed text.
  obj.SetTitle("  \tTitolo nuovo \r\n", Params("Verdana", 11, fsItalic, taRightJustify, 5, 6));
  EXPECT_EQ(obj.Title, "Titolo nuovo");
  EXPECT_TRUE(obj.HasTitle);
  EXPECT_EQ(Parse(obj.TitleText).Items.at(0).Text, "Titolo nuovo");

  // The last argument chooses between adding to the existing notes (false) and replacing them
  // (true). Each note is followed by a line break, the last one included.
  obj.AddDeep("prima nota", Params("Arial", 10, 0, 0, 0, clNone), false);
  obj.AddDeep("seconda nota", Params("Arial", 10, 0, 0, 0, clNone), false);
  EXPECT_TRUE(obj.HasDeep);
  editor.LoadRVFFromStream(obj.DeepText);
  EXPECT_EQ(editor.GetFullTextNL(), "prima nota\r\nseconda nota\r\n");
  obj.AddDeep("sola", Params("Arial", 10, 0, 0, 0, clNone), true);
  editor.LoadRVFFromStream(obj.DeepText);
  EXPECT_EQ(editor.GetFullTextNL(), "sola\r\n");
  // A text of blanks alone counts as no note. Since it replaces what was there, the element ends
  // up without any.
  obj.AddDeep("   ", Params("Arial", 10, 0, 0, 0, clNone), true);
  EXPECT_FALSE(obj.HasDeep);
}

TEST_F(ElementTexts, NothingHappensWithoutAnEditor) {
  // Undoes what SetUp did, leaving the map without an editor.
  map.RichEdit = nullptr;
  TMapObj obj(&map);
  obj.TitleText = {9, 9};
  obj.SetTitle("titolo", Params("Arial", 10, 0, 0, 0, clNone));
  EXPECT_TRUE(obj.TitleText.empty());  // the stream is renewed, but nothing is built
  obj.TitleText = {9, 9};
  obj.BiggerFont();
  obj.SetTextColor(5);
  // The extra parentheses keep the macro from reading the comma inside the braces as one between
  // its arguments.
  EXPECT_EQ(obj.TitleText, (TBytes{9, 9}));
}

}  // namespace
