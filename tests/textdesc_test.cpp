// Titles as measured words: splitting, measuring, line breaking, alignment
// and painting. Documents come from a fake editor so that each case sets up
// exactly the items it needs; widths come from the real fonts.
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>
#include <vector>

#include "fakeeditor.h"
#include "model/map.h"
#include "render/canvas.h"
#include "render/text.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace kv::render {
namespace {

using kvtest::FakeEditor;
using kvtest::FakeItem;

// Width and cell of a text in Arial at a point size, in map units.
int32_t ArialWidth(const std::string& s, int32_t points) {
  // Only the size is set, so the expected widths rest on the face a new TFont starts with being
  // the one the documents are laid out in.
  TFont f;
  f.SetSize(points);
  // Measuring gives pixels and a map unit is a hundredth of one, hence the factor: 19 pixels are
  // 1900 units.
  return MeasureText(f, s).Width * 100;
}
// Unlike ArialWidth, the metrics come back unscaled; a caller comparing them with item fields
// multiplies by 100 itself.
TFontMetrics ArialMetrics(int32_t points) {
  TFont f;
  f.SetSize(points);
  return FontMetrics(f);
}

// Fixture for whole documents: a case may change the editor's styles or paragraphs first, then
// calls Load, then Format, and reads the item and line lists.
class TextDescTest : public ::testing::Test {
 protected:
  // Declared before desc, so it is destroyed after it; the description loads its documents through
  // this editor.
  FakeEditor editor;

  // The document of these items, loaded and measured.
  TTextDesc& Load(const std::vector<FakeItem>& items) {
    editor.Docs["doc"] = items;
    // A second Load destroys the previous description, so a reference returned earlier must not be
    // used after it.
    desc = std::make_unique<TTextDesc>(&editor);
    desc->LoadStream(FakeEditor::Stream("doc"));
    return *desc;
  }
  std::unique_ptr<TTextDesc> desc;
};

TEST(TextDescWords, SplitKeepsTheSpaceThatEndsAWord) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // One space closes a word, and further spaces open the next one: the double space after "lead"
  // gives "  lead " and " and ". Spaces left after the last word are dropped, unless the whole
  // text is spaces. A tab does not separate words, yet a text of nothing but a tab has no words at
  // all.
  const std::vector<Case> cases = {
      {"", {}},
      {"one", {"one"}},
      {"two words", {"two ", "words"}},
      {"   ", {"   "}},
      {"  lead  and  doubled  ", {"  lead ", " and ", " doubled "}},
      {"end ", {"end "}},
      {"\t", {}},
      {"a\tb c", {"a\tb ", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWords(c.text, ' '), c.words) << "\"" << c.text << "\"";
}

TEST(TextDescWords, ReducedSizeOfSubAndSuperscriptIsJustBelowThreeFifths) {
  // Strictly below three fifths: 12 gives 7.2 and so 7, while 10 gives exactly 6 and so 5. Zero
  // stays zero and does not go negative.
  const std::vector<std::pair<int32_t, int32_t>> cases = {{10, 5}, {15, 8}, {20, 11}, {12, 7}, {5, 2}, {1, 0}, {0, 0}};
  for (const auto& [size, reduced] : cases) {
    TTextParams p;
    p.Size = size;
    p.TextPosition = rvsssSubscript;
    EXPECT_EQ(ItemPointSize(p), reduced) << size;
    p.TextPosition = rvsssSuperScript;
    EXPECT_EQ(ItemPointSize(p), reduced) << size;
    p.TextPosition = rvsssNormal;
    EXPECT_EQ(ItemPointSize(p), size) << size;
  }
}

TEST_F(TextDescTest, EmptyTextHasNoSizeAndPaintsNothing) {
  TTextDesc& d = Load({});
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.Format(100000).Width, 0);
  EXPECT_EQ(d.TextH, 0);
  TBitmap bmp(50, 50);
  {
    // Cairo may hold drawing back until its surface is flushed or finished, so the canvas leaves
    // its scope before the pixels are read.
    TCairoCanvas c(bmp);
    PaintText(c, {0, 0, 50, 50}, d, 0.01L);
  }
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 50; ++x) ASSERT_EQ(bmp.Pixel(x, y), clWhite);
  }
}

TEST_F(TextDescTest, UnreadableStreamLaysOutWhatTheEditorHolds) {
  TTextDesc d(&editor);
  d.LoadStream(FakeEditor::Stream("no such document"));
  EXPECT_EQ(d.Count(), 0);
  // A description without an editor is valid: loading leaves it empty and formatting gives no
  // height. TextDescFormat relies on this too.
  TTextDesc none(nullptr);
  none.LoadStream(FakeEditor::Stream("doc"));
  EXPECT_EQ(none.Format(1000).Height, 0);
}

TEST_F(TextDescTest, ItemsOfSpecialParagraphs) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> items;
    std::string measured;  // what the single item is measured as
  };
  const std::vector<Case> cases = {
      {"empty paragraph: measured as M", "", {""}, "M"},
      {"three spaces: one item", "   ", {"   "}, "   "},
      {"control characters only", "\t", {""}, "M"},
  };
  for (const Case& c : cases) {
    TTextDesc& d = Load({{c.text}});
    EXPECT_EQ(d.ItemText, c.items) << c.what;
    ASSERT_EQ(d.Count(), 1) << c.what;
    EXPECT_EQ(d.ItemWidth[0], ArialWidth(c.measured, 12)) << c.what;
    EXPECT_EQ(d.ItemHeight[0], 1900) << c.what;  // Arial 12: ascent 15 + descent 4
    EXPECT_EQ(d.ItemAscent[0], 1500) << c.what;
    EXPECT_EQ(d.ItemDescent[0], 400) << c.what;
    // The largest width stands for no wrapping, so a further line could come only from a paragraph
    // break.
    d.Format(2147483647);
    EXPECT_EQ(d.LineCount(), 1) << c.what << ": the empty item keeps the line open";
    EXPECT_EQ(d.TextH, 1900) << c.what;
  }
}

TEST_F(TextDescTest, WordsWrapWithinTheWidth) {
  TTextDesc& d = Load({{"Mappa concettuale"}});
  ASSERT_EQ(d.ItemText, (std::vector<std::string>{"Mappa ", "concettuale"}));
  // The words are added up one by one, as the layout measures them; measuring the whole string at
  // once could give another width. The space ending "Mappa " counts in the first.
  const int32_t first = ArialWidth("Mappa ", 12), both = first + ArialWidth("concettuale", 12);
  EXPECT_EQ(d.ItemWidth[0], first);

  // The limit is inclusive: a line exactly as wide as the space stays whole, and one unit less,
  // below, breaks it.
  TTextSize one = d.Format(both);
  EXPECT_EQ(one.Width, both);
  EXPECT_EQ(one.Height, 1900);
  EXPECT_EQ(d.ItemX[1], first);

  TTextSize two = d.Format(both - 1);
  EXPECT_EQ(d.LineCount(), 2);
  EXPECT_EQ(two.Height, 2 * 1900);
  EXPECT_EQ(d.ItemLineNo, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(d.ItemX[1], 0);
  EXPECT_EQ(d.ItemY[1], 1900);
  EXPECT_EQ(two.Width, std::max(first, ArialWidth("concettuale", 12)));
}

// Format on hand-set item sizes: the arithmetic of lines, baselines and alignment.
class TextDescFormat : public ::testing::Test {
 protected:
  TTextDesc d{nullptr};
  // Rows are appended, not replaced, so a case calls this once on its fresh fixture. The descent
  // is not given but derived: height 1900 with ascent 1500 leaves 400.
  void Items(const std::vector<std::vector<int32_t>>& rows) {  // width, height, ascent, new line, alignment
    for (const auto& r : rows) {
      TTextParams p;
      p.Alignment = static_cast<uint8_t>(r[4]);
      d.ItemText.push_back("w");
      d.ItemStyle.push_back(TTextParamsClass{p});
      d.ItemWidth.push_back(r[0]);
      d.ItemHeight.push_back(r[1]);
      d.ItemAscent.push_back(r[2]);
      d.ItemDescent.push_back(r[1] - r[2]);
      d.ItemNL.push_back(r[3]);
      // The item lists are parallel by index, so those without a hand-set value need an entry for
      // each item as well.
      for (auto* l : {&d.ItemOffset, &d.ItemFontH, &d.ItemLineNo, &d.ItemX, &d.ItemY}) l->push_back(0);
    }
  }
};

TEST_F(TextDescFormat, CentredAndRightLinesAlignWithinTheWidestLine) {
  // Alignment works within the widest line, 5001, not the million offered. A line of 3000 leaves
  // 2001 free: centred it starts at 1000, the half rounded down, and right-aligned at 2001.
  Items({{5001, 100, 80, 0, taLeftJustify}, {3000, 100, 80, 1, taCenter}, {3000, 100, 80, 1, taRightJustify}});
  d.Format(1000000);
  EXPECT_EQ(d.TextW, 5001);
  EXPECT_EQ(d.ItemX, (std::vector<int32_t>{0, 1000, 2001}));
}

TEST_F(TextDescFormat, NarrowWidthIsRaisedToTheNarrowestItem) {
  Items({{4000, 100, 80, 0, 0}, {2000, 200, 150, 0, 0}, {3000, 100, 80, 0, 0}});
  // The width of 10 is raised to 2000, the narrowest item. No two items fit together in that, so
  // each takes a line of its own.
  d.Format(10);
  // The first item is wider than 2000: an empty line of no height comes first.
  EXPECT_EQ(d.LineW, (std::vector<int32_t>{0, 4000, 2000, 3000}));
  EXPECT_EQ(d.LineH, (std::vector<int32_t>{0, 100, 200, 100}));
  EXPECT_EQ(d.ItemLineNo, (std::vector<int32_t>{1, 2, 3}));
  // The empty first line has no line before it to borrow a height from, so the first item still
  // starts at 0.
  EXPECT_EQ(d.ItemY, (std::vector<int32_t>{0, 100, 300}));
  EXPECT_EQ(d.TextH, 400);
}

TEST_F(TextDescFormat, ItemsOfOneLineShareTheBaseline) {
  Items({{1000, 1900, 1500, 0, 0}, {2000, 3700, 3000, 0, 0}, {500, 1900, 1500, 1, 0}});
  d.Format(1000000);
  // The tallest ascent, 3000, sets the baseline of the first line: the item with ascent 1500 drops
  // by 1500 to meet it. The line is 3000 + 700 high, which is where the next one starts.
  EXPECT_EQ(d.ItemY, (std::vector<int32_t>{1500, 0, 3700}));
  EXPECT_EQ(d.LineA, (std::vector<int32_t>{3000, 1500}));
  EXPECT_EQ(d.LineD, (std::vector<int32_t>{700, 400}));
}

TEST_F(TextDescFormat, EmptyLineTakesTheHeightOfTheLastLine) {
  Items({{1000, 300, 200, 0, 0}, {0, 0, 0, 1, 0}, {1000, 500, 400, 1, 0}});
  d.Format(1000000);
  // A line of no height adds the height of the line before it.
  EXPECT_EQ(d.LineH, (std::vector<int32_t>{300, 0, 500}));
  // The empty line starts at 300 and borrows another 300, putting the last item at 600; its 500
  // make the total 1100, although the empty line's own LineH stays 0.
  EXPECT_EQ(d.ItemY, (std::vector<int32_t>{0, 300, 600}));
  EXPECT_EQ(d.TextH, 1100);
}

TEST_F(TextDescFormat, HeightOfVeryManyLinesStopsAtTheLargestNumber) {
  // Three lines of a billion each and an empty one taking the last height:
  // four billion, more than 32 bits hold.
  Items({{1000, 1000000000, 800000000, 0, 0},
         {1000, 1000000000, 800000000, 1, 0},
         {0, 0, 0, 1, 0},
         {1000, 1000000000, 900000000, 1, 0}});
  const TTextSize size = d.Format(1000000);
  EXPECT_EQ(size.Height, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(d.TextH, std::numeric_limits<int32_t>::max());
  // The limit applies to the running sum only; the heights of single lines are kept as they are.
  EXPECT_EQ(d.LineH, (std::vector<int32_t>{1000000000, 1000000000, 0, 1000000000}));
  // Items below the largest height start at it.
  EXPECT_EQ(d.ItemY, (std::vector<int32_t>{0, 1000000000, 2000000000, std::numeric_limits<int32_t>::max()}));
}

TEST_F(TextDescTest, BulletOncePerListMarker) {
  // The list texts use this second style, so that the bullet's font can be told apart from that of
  // the text it precedes.
  editor.TextStyles.push_back(FakeEditor::Arial(12));
  editor.TextStyles[1].FontName = "Times New Roman";
  TTextDesc& d = Load({{"intro"},
                      {"", -11, 0, true, 1},          // the marker item of the first list paragraph
                      {"first item", 1, 0, false, 1},  // its text: same marker
                      {"", -11, 0, true, 3},
                      {"second", 1, 0, false, 3}});
  // Marker 1 is carried by two items but gives one bullet; marker 3 is another number and gives a
  // second. The marker item's own empty text stays as an item after its bullet.
  EXPECT_EQ(d.ItemText, (std::vector<std::string>{"intro", "\xE2\x80\xA2 ", "", "first ", "item", "\xE2\x80\xA2 ", "",
                                                  "second"}));
  // The paragraph break sits on the bullet and not on the empty item behind it; otherwise the
  // bullet would end the line above its text.
  EXPECT_EQ(d.ItemNL, (std::vector<int32_t>{0, 1, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(d.ItemStyle[1].Params.FontName, "Arial");
  EXPECT_TRUE(d.ItemStyle[1].Params.StartBullet);
  EXPECT_FALSE(d.ItemStyle[3].Params.StartBullet);
  EXPECT_EQ(d.ItemStyle[3].Params.FontName, "Times New Roman");
  d.Format(2147483647);
  EXPECT_EQ(d.LineCount(), 3);
}

TEST_F(TextDescTest, SubscriptIsMeasuredSmallerAndShiftedDown) {
  editor.TextStyles = {FakeEditor::Arial(10), FakeEditor::Arial(10), FakeEditor::Arial(10)};
  editor.TextStyles[1].TextPosition = rvsssSubscript;
  editor.TextStyles[2].TextPosition = rvsssSuperScript;
  TTextDesc& d = Load({{"H"}, {"2", 1}, {"n", 2}});
  const TFontMetrics full = ArialMetrics(10), small = ArialMetrics(5);
  EXPECT_EQ(d.ItemFontH, (std::vector<int32_t>{10, 5, 5}));
  EXPECT_EQ(d.ItemWidth[1], ArialWidth("2", 5));
  EXPECT_EQ(d.ItemOffset[0], 0);
  // The reduced text moves down until the bottom of its cell meets that of full-size text; the
  // superscript, next, moves up until the tops meet. Positive offsets point down.
  EXPECT_EQ(d.ItemOffset[1], (full.Descent - small.Descent) * 100);
  EXPECT_EQ(d.ItemOffset[2], (small.Ascent - full.Ascent) * 100);
  EXPECT_GT(d.ItemOffset[1], 0);
  EXPECT_LT(d.ItemOffset[2], 0);
}

TEST_F(TextDescTest, AllCapsFollowTheLocaleForEveryLetter) {
  editor.TextStyles[0].UpperCase = true;
  // The accented letters take two bytes each in UTF-8, so capitalising byte by byte would miss
  // them. The width must be that of the capitals, not of the text as typed.
  TTextDesc& d = Load({{"perché è così"}});
  EXPECT_EQ(d.ItemText, (std::vector<std::string>{"PERCHÉ ", "È ", "COSÌ"}));
  EXPECT_EQ(d.ItemWidth[0], ArialWidth("PERCHÉ ", 12));
}

TEST_F(TextDescTest, AlignmentComesFromTheParagraph) {
  // The editor numbers right before centre, and its fourth value, for which there is no
  // counterpart here, is laid out as left.
  editor.ParaAlignments = {0, 1, 2, 3};
  TTextDesc& d = Load({{"a", 0, 0}, {"b", 0, 1, true}, {"c", 0, 2, true}, {"d", 0, 3, true}});
  std::vector<int32_t> got;
  for (const auto& s : d.ItemStyle) got.push_back(s.Params.Alignment);
  EXPECT_EQ(got, (std::vector<int32_t>{taLeftJustify, taRightJustify, taCenter, taLeftJustify}));
}

TEST_F(TextDescTest, PaintDrawsInsideTheTextBoxOnly) {
  editor.TextStyles[0].Foreground = 0x0000FF;  // red
  editor.TextStyles[0].Background = 0x00FF00;  // green behind the text
  TTextDesc& d = Load({{"Mappa concettuale"}});
  d.Format(2147483647);
  TBitmap bmp(300, 80);
  {
    TCairoCanvas c(bmp);
    // Only the left and top corner places the text: a rectangle with zero right and bottom does
    // not clip it.
    PaintText(c, {20, 30, 0, 0}, d, 0.01L);
    // The cell of 12-point text at zoom one is 18 pixels high.
    EXPECT_EQ(c.Font.Height, 18);
  }
  const int32_t right = 20 + d.TextW / 100, bottom = 30 + 18;
  int inside = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 300; ++x) {
      const TColor p = bmp.Pixel(x, y);
      // The bounds include one spare pixel on the right and the row at the bottom edge, to allow
      // for rounding.
      const bool in = x >= 20 && x <= right + 1 && y >= 30 && y <= bottom;
      if (!in) {
        ASSERT_EQ(p, clWhite) << x << "," << y;
      }
      if (in && p != clWhite) ++inside;
    }
  }
  EXPECT_GT(inside, 300);
  EXPECT_EQ(bmp.Pixel(21, 31), 0x00FF00);  // the background colour fills the cell
}

TEST_F(TextDescTest, PaintScalesWithTheZoom) {
  TTextDesc& d = Load({{"Mappa"}});
  d.Format(2147483647);
  // Gives the rightmost column holding any ink, or -1 when nothing was painted. The text is
  // formatted once, outside, since the layout is in map units and does not depend on the zoom.
  auto inkWidth = [&](long double zoom) {
    TBitmap bmp(400, 100);
    {
      TCairoCanvas c(bmp);
      PaintText(c, {0, 0, 0, 0}, d, zoom);
    }
    int last = -1;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 400; ++x) {
        if (bmp.Pixel(x, y) != clWhite) last = std::max(last, x);
      }
    }
    return last;
  };
  const int one = inkWidth(0.01L), two = inkWidth(0.02L);
  EXPECT_GT(one, 30);
  // Glyphs drawn at twice the size are not exactly twice as wide, hence the tolerance of a few
  // pixels.
  EXPECT_NEAR(two, 2 * one, 6);
}

// The whole path: a title written by the real editor, laid out for a text object.
TEST(TitleLayout, TextObjectBoxIsItsTitle) {
  // Editor, layout and map are declared in the order they refer to each other, so that each
  // outlives what points to it.
  rv::TRVEditor editor;
  TRenderTitleLayout layout(&editor);
  TMap map(false);
  map.RichEdit = &editor;
  map.TitleLayout = &layout;
  TMapObj o(&map);
  o.Params.ObjType = otText;
  o.Params.TextLayout = tlInside;
  // The box starts far larger than the title; the update must shrink it to the text around the
  // same centre, 10000 by 5000.
  o.AreaInfo.Area = {0, 0, 20000, 10000};
  TTextParams p = FakeEditor::Arial(12);
  o.TitleText = TextToRVFStream("Mappa concettuale", p, &editor, false);
  o.HasTitle = true;
  o.UpdateTextArea(true);
  const int32_t w = ArialWidth("Mappa ", 12) + ArialWidth("concettuale", 12);
  EXPECT_EQ(o.AreaInfo.TextWidth, w);
  EXPECT_EQ(o.AreaInfo.TextHeight, 1900);
  EXPECT_EQ(o.AreaInfo.Area, (TArea{10000 - w / 2, 5000 - 950, 10000 + w / 2, 5000 + 950}));
  auto* desc = dynamic_cast<TTextDesc*>(o.TextDesc.get());
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->TextW, w);

  TMapObj copy(&map);
  copy.Assign(o);
  auto* copied = dynamic_cast<TTextDesc*>(copy.TextDesc.get());
  ASSERT_NE(copied, nullptr);
  // The copy must own a layout of its own with the same items, so that formatting one object
  // leaves the other's untouched.
  EXPECT_NE(copied, desc);
  EXPECT_EQ(copied->ItemText, desc->ItemText);
}

}  // namespace
}  // namespace kv::render
