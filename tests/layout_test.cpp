// Box layout of map objects around their titles, Resize, and the arrow title
// box. Titles are measured by a fake layout engine whose text size is a
// function of the wrap width.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/map.h"

namespace kv {
namespace {

// The largest 32-bit value, used as the wrap width that leaves a title on its natural lines. Text
// objects and arrow titles are expected to ask for this width, while shapes and pictures ask for a
// width taken from their box.
constexpr int32_t kNoWrap = 2147483647;

// Stands in for the title measurer and records what it is asked, so a test can check both the
// resulting box and the exact sequence of wrap widths that led to it. Tests change Size and Fail
// between calls. The layouts read Size through a pointer to the engine, so a change also reaches
// layouts handed out earlier.
class FakeEngine : public TTitleLayoutEngine {
 public:
  std::function<TTextSize(int32_t)> Size = [](int32_t) { return TTextSize{1000, 500}; };
  std::vector<int32_t> Wraps;  // every wrap width asked for
  bool Fail = false;           // no title can be read

  // Holds a plain pointer to its engine and does not own it, so the engine must outlive the
  // layouts it hands out.
  class Layout : public TTitleLayout {
   public:
    explicit Layout(FakeEngine* e) : engine(e) {}
    TTextSize Format(int32_t wrapWidth) override {
      // Recorded before the size is computed, so Wraps keeps the order of the requests, including
      // those whose result turned out too large for the box.
      engine->Wraps.push_back(wrapWidth);
      return engine->Size(wrapWidth);
    }
    // The copy shares the engine, so widths asked of a clone land in the same Wraps list as those
    // asked of the original.
    std::unique_ptr<TTitleLayout> Clone() const override { return std::make_unique<Layout>(engine); }
    FakeEngine* engine;
  };

  // The title bytes are ignored: the size depends on the wrap width alone. A null result is how
  // the engine reports a title it cannot read.
  std::unique_ptr<TTitleLayout> LoadTitle(const TBytes&) override {
    if (Fail) return nullptr;
    return std::make_unique<Layout>(this);
  }

  // Makes the text size independent of the wrap width, like a single unbreakable word: a wider
  // wrap does not make it shorter, so only a larger box can make it fit.
  void Fixed(int32_t w, int32_t h) {
    Size = [w, h](int32_t) { return TTextSize{w, h}; };
  }
};

class LayoutTest : public ::testing::Test {
 protected:
  TMap map{false};
  FakeEngine engine;

  // The map gets a plain pointer to the fixture's engine. Tests may set it back to null to see how
  // objects behave without one.
  void SetUp() override { map.TitleLayout = &engine; }

  // An object with the given look and box; the shape fills the box.
  std::unique_ptr<TMapObj> MakeObject(int32_t type, int32_t layout, TArea area, bool titled = true) {
    auto o = std::make_unique<TMapObj>(&map);
    o->Params.ObjType = type;
    o->Params.TextLayout = layout;
    o->AreaInfo.Area = area;
    o->AreaInfo.ImageWidth = area.x2 - area.x1;
    o->AreaInfo.ImageHeight = area.y2 - area.y1;
    o->HasTitle = titled;
    // One byte is enough, because the fake engine does not look at the content.
    if (titled) o->TitleText = {'t'};
    // Clearing here lets a loop over cases compare Wraps with the requests of the current object
    // alone, without widths left over from the previous case.
    engine.Wraps.clear();
    return o;
  }
};

// The margin is a sixteenth of the shorter side, taken off at both ends: 10000 / 16 = 625, so
// 20000 - 2 * 625 = 18750, and for the tall box 10000 - 1250 = 8750. The ellipse uses its
// inscribed rectangle instead: 10000 / sqrt 2 gives a half width of 7071 and a wrap of 14142. The
// odd box gives 18750 too, as its half width is cut to 10000 before the margin comes off.
TEST_F(LayoutTest, InsideLayoutWrapsWithinTheMargin) {
  struct Case {
    const char* what;
    int32_t type;
    TArea area;
    int32_t wrap;
  };
  const std::vector<Case> cases = {
      {"rectangle: margin 625", otRectangle, {0, 0, 20000, 10000}, 18750},
      {"roundrect", otRoundRect, {0, 0, 20000, 10000}, 18750},
      {"picture", otImage, {0, 0, 20000, 10000}, 18750},
      {"ellipse: inscribed rectangle", otEllipse, {0, 0, 20000, 10000}, 14142},
      {"tall rectangle", otRectangle, {0, 0, 10000, 20000}, 8750},
      {"odd box", otRectangle, {0, 0, 20001, 10001}, 18750},
      {"unknown type: no margin", 5, {0, 0, 20000, 10000}, 20000},
  };
  for (const Case& c : cases) {
    auto o = MakeObject(c.type, tlInside, c.area);
    o->UpdateTextArea(true);
    EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{c.wrap})) << c.what;
    // The title fits: the box stays exactly as it was.
    EXPECT_EQ(o->AreaInfo.Area, c.area) << c.what;
    EXPECT_EQ(o->AreaInfo.TextWidth, 1000) << c.what;
    EXPECT_EQ(o->AreaInfo.TextHeight, 500) << c.what;
  }
}

TEST_F(LayoutTest, FitTextGrowsByTenPercentSteps) {
  // One long word 30000 wide; inner half width 10000 after a margin of 1000.
  engine.Fixed(30000, 1000);
  auto o = MakeObject(otRectangle, tlInside, {0, 0, 22000, 16000});
  o->UpdateTextArea(true);
  // The half width grows 10000, 11000, 12100, 13310, 14641, 16105, and each wrap is twice that.
  // Growth ends at 32210, the first width that holds the 30000 wide word. The height stays as it
  // was because 1000 already fits in twice the inner half height of 7000.
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{20000, 22000, 24200, 26620, 29282, 32210}));
  // Half width 16105 plus the margin, around the old centre (11000, 8000).
  EXPECT_EQ(o->AreaInfo.Area, (TArea{-6105, 0, 28105, 16000}));
  EXPECT_EQ(o->AreaInfo.ImageWidth, 34210);
  EXPECT_EQ(o->AreaInfo.ImageHeight, 16000);
  EXPECT_EQ(o->AreaInfo.TextWidth, 30000);
  EXPECT_EQ(o->AreaInfo.TextHeight, 1000);
}

// The title is measured once and may stick out of the box: the text width is stored as 30000
// although the box is 22000 wide. The box is rebuilt from whole half sizes, 11000 and 8000, around
// its centre, so an odd size loses one unit. With fitting on, a box whose title fits keeps its odd
// size.
TEST_F(LayoutTest, WithoutFitTextTheBoxIsOnlyRecentred) {
  engine.Fixed(30000, 1000);
  auto o = MakeObject(otRectangle, tlInside, {0, 0, 22001, 16001});
  o->UpdateTextArea(false);
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{20000}));
  EXPECT_EQ(o->AreaInfo.Area, (TArea{0, 0, 22000, 16000}));
  EXPECT_EQ(o->AreaInfo.ImageWidth, 22000);
  EXPECT_EQ(o->AreaInfo.ImageHeight, 16000);
  EXPECT_EQ(o->AreaInfo.TextWidth, 30000);
}

TEST_F(LayoutTest, FitTextStartsAnEmptyBoxAtHalfSizes1000) {
  engine.Fixed(1500, 500);
  auto o = MakeObject(otRectangle, tlInside, {0, 0, 0, 0});
  o->UpdateTextArea(true);
  // The first request is for the empty box itself, at width 0. The 1500 wide title does not fit,
  // and ten percent of zero would grow nothing, so the half sizes jump to 1000 and the second wrap
  // is 2000. The margin of an empty box is zero, which leaves the result at exactly 1000 on each
  // side of the centre.
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{0, 2000}));
  EXPECT_EQ(o->AreaInfo.Area, (TArea{-1000, -1000, 1000, 1000}));
  EXPECT_EQ(o->AreaInfo.ImageWidth, 2000);
  EXPECT_EQ(o->AreaInfo.ImageHeight, 2000);
}

TEST_F(LayoutTest, FitTextGrowsTinyAndInvertedBoxesToo) {
  // Half sizes of 1 to 4 round back to themselves when grown by ten percent;
  // an inverted box has negative half sizes. The growth must still end.
  engine.Fixed(3000, 1000);
  for (const TArea area : {TArea{0, 0, 2, 2}, TArea{0, 0, 8, 6}, TArea{0, 0, 4, 2}, TArea{10, 10, 4, 2}}) {
    auto o = MakeObject(otRectangle, tlInside, area);
    o->UpdateTextArea(true);
    const TArea& a = o->AreaInfo.Area;
    EXPECT_GE(a.x2 - a.x1, 3000) << area.x2;
    EXPECT_GE(a.y2 - a.y1, 1000) << area.x2;
    // A limit on the number of requests, so that growth which drags on for hundreds of steps is
    // reported as well as a wrong size. A half size of 4 times 1.1 is 4.4 and rounds back to 4; 5
    // gives 5.5 and is the first that moves by itself.
    EXPECT_LT(engine.Wraps.size(), 200u) << area.x2;
  }
}

TEST_F(LayoutTest, FitTextGrowsBothSidesUntilAWiderWrapLowersTheText) {
  // A word 3000 wide; below that wrap width the title takes 4000 in height.
  engine.Size = [](int32_t wrap) { return wrap < 3000 ? TTextSize{3000, 4000} : TTextSize{3000, 1000}; };
  auto o = MakeObject(otRectangle, tlInside, {0, 0, 2284, 2284});  // half sizes 1000 inside
  o->UpdateTextArea(true);
  // Both half sizes start at 1142 - 142 = 1000 and grow together, since the title is too wide and
  // too high at once. At a half width of 1610 the wrap of 3220 passes 3000 and the height drops to
  // 1000, so growth stops there, well before the half height of 2000 that the taller text would
  // have needed.
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{2000, 2200, 2420, 2662, 2928, 3220}));
  // The centre is 1142 and the half size 1610 plus the margin of 142, that is 1752, which gives
  // -610 and 2894 on both axes.
  EXPECT_EQ(o->AreaInfo.Area, (TArea{-610, -610, 2894, 2894}));
  EXPECT_EQ(o->AreaInfo.TextHeight, 1000);
}

TEST_F(LayoutTest, FitTextOnAnEllipsePutsTheInscribedRectangleBack) {
  engine.Fixed(15000, 1000);
  auto o = MakeObject(otEllipse, tlInside, {0, 0, 20000, 10000});
  o->UpdateTextArea(true);
  // The inscribed half width is 7071, whose wrap of 14142 is too narrow for 15000. One step of ten
  // percent gives 7778 and a wrap of 15556, which fits.
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{14142, 15556}));
  // l = Round(7778 * sqrt 2) = 11000, h = Round(3536 * sqrt 2) = 5001.
  EXPECT_EQ(o->AreaInfo.Area, (TArea{-1000, -1, 21000, 10001}));
  EXPECT_EQ(o->AreaInfo.ImageWidth, 22000);
  EXPECT_EQ(o->AreaInfo.ImageHeight, 10002);
}

// The title wraps at the picture's width, and the box takes the wider of the two and the sum of
// their heights, 1500 + 700 = 2200. A wider title spreads the box evenly around the old centre:
// 1000 plus and minus 1500 gives -500 to 2500. The top edge stays put, and under and over give the
// same box.
TEST_F(LayoutTest, UnderAndOverStackPictureAndTitle) {
  struct Case {
    const char* what;
    int32_t layout;
    TArea area;
    int32_t textW;
    TArea expected;
  };
  const std::vector<Case> cases = {
      {"title wider, under", tlUnder, {0, 0, 2000, 1500}, 3000, {-500, 0, 2500, 2200}},
      {"title wider, over", tlOver, {0, 0, 2000, 1500}, 3000, {-500, 0, 2500, 2200}},
      {"picture wider", tlUnder, {0, 0, 5000, 1500}, 3000, {0, 0, 5000, 2200}},
      {"odd picture width", tlOver, {0, 0, 2001, 1500}, 1000, {0, 0, 2000, 2200}},
  };
  for (const Case& c : cases) {
    engine.Fixed(c.textW, 700);
    auto o = MakeObject(otImage, c.layout, c.area);
    o->UpdateTextArea(false);
    EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{c.area.x2 - c.area.x1})) << c.what;
    EXPECT_EQ(o->AreaInfo.Area, c.expected) << c.what;
    EXPECT_EQ(o->AreaInfo.TextWidth, c.textW) << c.what;
    EXPECT_EQ(o->AreaInfo.TextHeight, 700) << c.what;
    // The picture keeps its own width even where the box differs from it: with 2001 the box is
    // built from two halves of 1000 and ends up 2000 wide, while ImageWidth stays 2001.
    EXPECT_EQ(o->AreaInfo.ImageWidth, c.area.x2 - c.area.x1) << c.what;
  }
}

// Centred on (1000, 1000) with half sizes 3001 div 2 = 1500 and 1001 div 2 = 500, the box is 3000
// by 1000. The picture and text sizes keep the odd measured values, so they may exceed the box by
// one unit. The old box size has no influence, only its centre.
TEST_F(LayoutTest, TextObjectIsExactlyItsText) {
  engine.Fixed(3001, 1001);
  auto o = MakeObject(otText, tlInside, {0, 0, 2000, 2000});
  o->UpdateTextArea(false);
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{kNoWrap}));
  EXPECT_EQ(o->AreaInfo.Area, (TArea{-500, 500, 2500, 1500}));
  EXPECT_EQ(o->AreaInfo.ImageWidth, 3001);
  EXPECT_EQ(o->AreaInfo.TextWidth, 3001);
  EXPECT_EQ(o->AreaInfo.ImageHeight, 1001);
  EXPECT_EQ(o->AreaInfo.TextHeight, 1001);
}

TEST_F(LayoutTest, WithoutTitleAreaTheBoxIsThePicture) {
  struct Case {
    const char* what;
    bool titled;
    int32_t layout;
  };
  const std::vector<Case> cases = {
      {"layout none", true, tlNone}, {"no title, inside", false, tlInside}, {"no title, under", false, tlUnder}};
  for (const Case& c : cases) {
    auto o = MakeObject(otRectangle, c.layout, {0, 0, 200, 50}, c.titled);
    o->AreaInfo.ImageWidth = 101;
    o->AreaInfo.ImageHeight = 30;
    // Values other than zero, so that the zeros expected below show a reset and not just untouched
    // fields.
    o->AreaInfo.TextWidth = o->AreaInfo.TextHeight = 5;
    o->UpdateTextArea(true);
    EXPECT_TRUE(engine.Wraps.empty()) << c.what;
    // Both halves are ImageWidth div 2.
    EXPECT_EQ(o->AreaInfo.Area, (TArea{50, 0, 150, 30})) << c.what;
    EXPECT_EQ(o->AreaInfo.TextWidth, 0) << c.what;
    EXPECT_EQ(o->AreaInfo.TextHeight, 0) << c.what;
  }
}

// A title that cannot be measured leaves the old box and text size alone, whether the engine fails
// to read it or there is no engine at all. The odd sizes would reveal a recentring, and the 7
// would reveal a text width overwritten with zero.
TEST_F(LayoutTest, TitledBoxKeptWhenTheTitleCannotBeMeasured) {
  auto o = MakeObject(otRectangle, tlInside, {0, 0, 20001, 10001});
  o->AreaInfo.TextWidth = 7;
  engine.Fail = true;
  o->UpdateTextArea(true);
  EXPECT_EQ(o->AreaInfo.Area, (TArea{0, 0, 20001, 10001}));
  EXPECT_EQ(o->AreaInfo.TextWidth, 7);
  map.TitleLayout = nullptr;
  o->UpdateTextArea(true);
  // Even a resize to a frame of about twice the width and four times the height changes nothing
  // for a titled shape while its title cannot be measured.
  o->Resize({0, 0, 20001, 10001}, {0, 0, 40000, 40000});
  EXPECT_EQ(o->AreaInfo.Area, (TArea{0, 0, 20001, 10001}));
  EXPECT_EQ(o->AreaInfo.TextWidth, 7);
}

// Both setters lay the title out again by themselves, with no call to UpdateTextArea. The title of
// 6000 is wider than the picture of 4000, so the box reaches 3000 to each side of the centre at
// 2000 and adds the title's 1000 to the height.
TEST_F(LayoutTest, SetTextLayoutAndUpperCaseRelayTheTitle) {
  engine.Fixed(6000, 1000);
  auto o = MakeObject(otImage, tlInside, {0, 0, 4000, 4000});
  o->SetTextLayout(tlUnder);
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{4000}));
  EXPECT_EQ(o->AreaInfo.Area, (TArea{-1000, 0, 5000, 5000}));
  engine.Wraps.clear();
  o->SetUpperCase(true);
  EXPECT_TRUE(o->TitleParams.UpperCase);
  EXPECT_EQ(engine.Wraps.size(), 1u);
}

// Each edge is mapped from the start frame to the destination frame, with a separate scale for
// each axis, and a side that ends up below 4000 is widened to that from its left or top edge. In
// the rounding case 3 * 1.5 = 4.5 goes to 4 and 4005 * 1.5 = 6007.5 goes to 6008. In the moved
// case both frames have the same size, so the box just shifts by 50000 and 60000.
TEST_F(LayoutTest, ResizeWithoutTitle) {
  struct Case {
    const char* what;
    TArea box, start, dest, expected;
  };
  const std::vector<Case> cases = {
      {"shrunk box widened to 4000", {0, 0, 1000, 1000}, {0, 0, 10000, 10000}, {0, 0, 5000, 5000}, {0, 0, 4000, 4000}},
      {"small frame widened to 4000",
       {0, 0, 10000, 10000},
       {0, 0, 10000, 10000},
       {100, 200, 2100, 1200},
       {100, 200, 4100, 4200}},
      {"start of zero width scales by 1",
       {5, 0, 5, 10000},
       {5, 0, 5, 10000},
       {100, 0, 9000, 20000},
       {100, 0, 4100, 20000}},
      {"reversed frames are normalised",
       {0, 0, 5000, 5000},
       {10000, 10000, 0, 0},
       {20000, 20000, 0, 0},
       {0, 0, 10000, 10000}},
      {"halves round to even", {3, 3, 4005, 4005}, {0, 0, 4000, 4000}, {0, 0, 6000, 6000}, {4, 4, 6008, 6008}},
      {"moved",
       {2000, 3000, 8000, 9000},
       {0, 0, 10000, 10000},
       {50000, 60000, 60000, 70000},
       {52000, 63000, 58000, 69000}},
  };
  for (const Case& c : cases) {
    auto o = MakeObject(otRectangle, tlInside, c.box, false);
    o->Resize(c.start, c.dest);
    EXPECT_EQ(o->AreaInfo.Area, c.expected) << c.what;
    // Without a title the picture fills the whole box, so its size must follow the edges after
    // rounding and widening.
    EXPECT_EQ(o->AreaInfo.ImageWidth, c.expected.x2 - c.expected.x1) << c.what;
    EXPECT_EQ(o->AreaInfo.ImageHeight, c.expected.y2 - c.expected.y1) << c.what;
  }
}

TEST_F(LayoutTest, ResizeTitledShapeScalesThePictureAndRelaysTheTitle) {
  auto o = MakeObject(otRectangle, tlInside, {0, 0, 10000, 10000});
  o->Resize({0, 0, 10000, 10000}, {1000, 0, 21000, 5000});
  EXPECT_EQ(o->AreaInfo.Area, (TArea{1000, 0, 21000, 5000}));
  EXPECT_EQ(o->AreaInfo.ImageWidth, 20000);
  EXPECT_EQ(o->AreaInfo.ImageHeight, 5000);
  // The margin comes from the box after scaling: 5000 / 16 is cut to 312, and 2 * (10000 - 312) =
  // 19376. This shows that the title is measured after the scaling and not before it.
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{19376}));

  // Title under a picture: the picture part scales, the title is laid out again.
  engine.Fixed(6000, 2000);
  auto p = MakeObject(otImage, tlUnder, {0, 0, 6000, 6000});
  p->AreaInfo.ImageWidth = 4000;
  p->AreaInfo.ImageHeight = 4000;
  p->Resize({0, 0, 6000, 6000}, {0, 0, 12000, 12000});
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{8000}));
  // The box scales to 0..12000 and gives the centre 6000. The picture scales from 4000 to 8000 and
  // is wider than the title, so the box runs from 2000 to 10000. Its height is 8000 plus the
  // unscaled title height of 2000, not the scaled 12000.
  EXPECT_EQ(p->AreaInfo.Area, (TArea{2000, 0, 10000, 10000}));
  EXPECT_EQ(p->AreaInfo.ImageWidth, 8000);
  EXPECT_EQ(p->AreaInfo.ImageHeight, 8000);
  EXPECT_EQ(p->AreaInfo.TextHeight, 2000);
}

// The frame doubles both sides to 6000 by 2000, and the height is then widened to the minimum of
// 4000. That puts the centre at (13000, 12000), and the text at its measured 3000 by 1000 is
// placed around it. So a resize moves a text object without stretching it.
TEST_F(LayoutTest, ResizeTextObjectKeepsItsTextSize) {
  engine.Fixed(3000, 1000);
  auto o = MakeObject(otText, tlInside, {0, 0, 3000, 1000});
  o->Resize({0, 0, 3000, 1000}, {10000, 10000, 16000, 12000});
  EXPECT_EQ(o->AreaInfo.Area, (TArea{11500, 11500, 14500, 12500}));
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{kNoWrap, kNoWrap}));
}

// A title as tall or as wide as the format's numbers go (its layout holds
// a larger one at the largest): the box grows as far as they allow and no
// further, each of its sizes a number they hold, and the growth ends.
TEST_F(LayoutTest, TitleAtTheLargestSizeGrowsTheBoxToTheLargestSize) {
  // With a title inside, the box is built from two equal halves, so its largest side is even: 2 *
  // 1073741823 = 2147483646, one less than this value. With the title under or over the picture
  // the height is a plain sum and can reach the odd maximum itself.
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* what;
    int32_t type, layout;
    TTextSize text;
    int64_t width, height;  // of the box grown
  };
  const std::vector<Case> cases = {
      {"rectangle, tall title", otRectangle, tlInside, {1000, kLargest}, 8000, kLargest - 1},
      {"rectangle, wide title", otRectangle, tlInside, {kLargest, 1000}, kLargest - 1, 4000},
      {"rectangle, both", otRectangle, tlInside, {kLargest, kLargest}, kLargest - 1, kLargest - 1},
      {"round rectangle", otRoundRect, tlInside, {1000, kLargest}, 8000, kLargest - 1},
      {"picture, title inside", otImage, tlInside, {1000, kLargest}, 8000, kLargest - 1},
      {"ellipse", otEllipse, tlInside, {kLargest, kLargest}, kLargest - 1, kLargest - 1},
      {"picture, title under", otImage, tlUnder, {1000, kLargest}, 8000, kLargest},
      {"picture, title over", otImage, tlOver, {1000, kLargest}, 8000, kLargest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.Fixed(c.text.Width, c.text.Height);
    auto o = MakeObject(c.type, c.layout, {0, 0, 8000, 4000});
    o->UpdateTextArea(true);
    const TAreaInfo& a = o->AreaInfo;
    // Growing by ten percent from an inner half height of 1750 to 1073741823 takes about 140
    // steps, so 400 leaves room while still catching growth that does not settle.
    EXPECT_LT(engine.Wraps.size(), 400u);
    // Subtracted in 64 bits, so that edges far apart on both sides of zero cannot overflow the
    // test's own arithmetic.
    EXPECT_EQ(int64_t{a.Area.x2} - a.Area.x1, c.width);
    EXPECT_EQ(int64_t{a.Area.y2} - a.Area.y1, c.height);
    // An overflow in the picture size would typically show as a negative number.
    EXPECT_GE(a.ImageWidth, 0);
    EXPECT_GE(a.ImageHeight, 0);
    EXPECT_EQ(a.TextWidth, c.text.Width);
    EXPECT_EQ(a.TextHeight, c.text.Height);
  }
}

// With false an arrow does not measure its title at all, so the box stays at its initial zero.
// With true the measured size is enlarged by 3 percent in width and 7 percent in height and cut to
// whole units: 1271.02 gives 1271 and 487.92 gives 487. At the largest size the enlarged value
// would not fit 32 bits and is held at the maximum.
TEST_F(LayoutTest, ArrowTitleBox) {
  engine.Fixed(1234, 456);
  TMapObj a(&map), b(&map);
  TArrow r(&map, &a, &b);
  r.UpdateTextArea(false);
  EXPECT_TRUE(engine.Wraps.empty());
  EXPECT_EQ(r.TWidth, 0);
  r.UpdateTextArea(true);
  EXPECT_EQ(engine.Wraps, (std::vector<int32_t>{kNoWrap}));
  EXPECT_EQ(r.TWidth, 1271);  // Trunc(1234 * 1.03)
  EXPECT_EQ(r.THeight, 487);  // Trunc(456 * 1.07), not rounded up
  // A title at the format's largest size keeps a box of the largest size.
  engine.Fixed(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max());
  r.UpdateTextArea(true);
  EXPECT_EQ(r.TWidth, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(r.THeight, std::numeric_limits<int32_t>::max());
  engine.Fixed(100, 100);
  const TBytes title{'x'};
  // Setting the text measures the new title at once: 100 by 100 becomes 103 by 107 without a
  // separate call to UpdateTextArea.
  r.SetText("x", &title, true, "");
  EXPECT_EQ(r.TWidth, 103);
  EXPECT_EQ(r.THeight, 107);
  // With no engine left the copy cannot measure anything, so the sizes expected below can only
  // have come from the source arrow.
  map.TitleLayout = nullptr;
  TArrow copy(&map, &b, &a);
  copy.Assign(r);
  EXPECT_EQ(copy.TWidth, 103);
  EXPECT_EQ(copy.THeight, 107);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A decoded picture of a given pixel size.
class SizedPicture : public TElementPicture {
 public:
  // The layout code under test needs just the pixel size, so the file bytes are empty and PNG
  // output reports failure. A size of 0 x 0 plays the part of a picture that did not decode.
  SizedPicture(int32_t w, int32_t h) : W(w), H(h) {}
  TPictureFamily Family() const override { return TPictureFamily::Platform; }
  int32_t Width() const override { return W; }
  int32_t Height() const override { return H; }
  TBytes FileBytes() const override { return {}; }
  bool PngBytes(const std::string&, TBytes&) const override { return false; }
  std::unique_ptr<TElementPicture> Clone() const override { return std::make_unique<SizedPicture>(W, H); }
  int32_t W, H;
};

// A picture of 200 x 100 in a cell 10000 wide needs a height of 5000, so the other 5000 are taken
// off both the cell and the bottom of the box. A tall picture already uses the full height and
// gives nothing back. A frame, a table or a title inside the shape keeps the cell as it is.
TEST(CompressYArea, UnframedPictureGivesBackTheHeightItLeavesEmpty) {
  struct Case {
    const char* what;
    int32_t layout;
    int32_t w, h;  // picture pixels; 0 x 0: did not decode
    bool framed, inTable;
    int32_t imageHeight;  // after
  };
  const Case cases[] = {
      {"wide picture, title under", tlUnder, 200, 100, false, false, 5000},
      {"wide picture, title over", tlOver, 200, 100, false, false, 5000},
      {"tall picture keeps the cell", tlUnder, 100, 200, false, false, 10000},
      {"framed", tlUnder, 200, 100, true, false, 10000},
      {"in a table", tlUnder, 200, 100, false, true, 10000},
      {"title inside", tlInside, 200, 100, false, false, 10000},
      {"picture that did not decode", tlUnder, 0, 0, false, false, 10000},
  };
  for (const Case& c : cases) {
    TMap map(false);
    TMapObj o(&map);
    o.Params.ObjType = otImage;
    o.Params.TextLayout = c.layout;
    o.Params.FrameImage = c.framed;
    if (c.inTable) o.TableID = 1;
    // The cell's 10000 and the title's 2000 together make up the box height of 12000, so whatever
    // the cell loses the box must lose too.
    o.AreaInfo = {{0, 0, 10000, 12000}, 10000, 10000, 8000, 2000};
    o.SetVCLImage(std::make_unique<SizedPicture>(c.w, c.h));
    o.CompressYArea();
    EXPECT_EQ(o.AreaInfo.ImageHeight, c.imageHeight) << c.what;
    // The bottom edge moves up by exactly what the cell gave back: 12000 - (10000 - 5000) = 7000
    // for the wide picture, and by nothing where the cell is kept.
    EXPECT_EQ(o.AreaInfo.Area.y2, 12000 - (10000 - c.imageHeight)) << c.what;
    EXPECT_EQ(o.AreaInfo.Area.y1, 0) << c.what;
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A pixel counts as 100 map units, so 90 x 45 pixels become 9000 x 4500 without a frame. A framed
// cell is made larger so that the picture fills 90 percent of it: 9000 / 0.9 = 10000. The growth
// is shared between opposite edges; in the odd case the 199 extra units fall as 100 left and 99
// right, but as 99 up and 100 down.
TEST(PictureSize, OptimizeToTheNaturalSize) {
  struct Case {
    const char* what;
    int32_t type;
    bool framed;
    int32_t w, h;
    TAreaInfo before, after;
  };
  const Case cases[] = {
      {"framed 90 x 45", otImage, true, 90, 45,
       {{0, 0, 4000, 2000}, 4000, 2000, 0, 0}, {{-3000, -1500, 7000, 3500}, 10000, 5000, 0, 0}},
      {"unframed 90 x 45", otImage, false, 90, 45,
       {{0, 0, 4000, 2000}, 4000, 2000, 0, 0}, {{-2500, -1250, 6500, 3250}, 9000, 4500, 0, 0}},
      {"odd growth truncates each edge", otImage, false, 3, 3,
       {{0, 0, 101, 101}, 101, 101, 0, 0}, {{-100, -99, 200, 201}, 300, 300, 0, 0}},
      {"rectangle: nothing changes", otRectangle, false, 90, 45,
       {{0, 0, 4000, 2000}, 4000, 2000, 7, 7}, {{0, 0, 4000, 2000}, 4000, 2000, 7, 7}},
      {"picture that did not decode", otImage, false, 0, 0,
       {{0, 0, 4000, 2000}, 4000, 2000, 0, 0}, {{0, 0, 4000, 2000}, 4000, 2000, 0, 0}},
  };
  for (const Case& c : cases) {
    TMap map(false);
    TMapObj o(&map);
    o.Params.ObjType = c.type;
    o.Params.TextLayout = tlNone;
    o.Params.FrameImage = c.framed;
    o.AreaInfo = c.before;
    o.SetVCLImage(std::make_unique<SizedPicture>(c.w, c.h));
    o.OptimizeImageSize();
    // Compares the whole record, so the rectangle's text sizes of 7 must survive as well as its
    // edges and picture size.
    EXPECT_EQ(o.AreaInfo, c.after) << c.what;
  }
}

// The cell is brought to the natural size when it lies within 5 pixels of
// it: an unframed cell counts at 90 % (truncated), a framed one as it is.
TEST(PictureSize, CellNearTheNaturalSizeIsOptimized) {
  struct Case {
    const char* what;
    int32_t type;
    int32_t w, h;  // picture pixels; 0 x 0: did not decode, -1: no picture
    bool framed;
    int32_t cellWidth, cellHeight;
    bool optimized;
  };
  // 40 x 30 pixels: 4000 x 3000 map units.
  const Case cases[] = {
      {"unframed, 90 % of the cell one unit short", otImage, 40, 30, false, 4444, 3333, true},
      {"unframed, width 499 short", otImage, 40, 30, false, 3890, 3333, true},     // 3501
      {"unframed, width 500 short", otImage, 40, 30, false, 3889, 3333, false},    // 3500.1
      {"unframed, width truncated to 500 short", otImage, 41, 30, false, 4001, 3333, false},  // 3600.9
      {"unframed, width 499 over", otImage, 40, 30, false, 4999, 3333, true},      // 4499.1
      {"unframed, width 500 over", otImage, 40, 30, false, 5000, 3333, false},     // 4500
      {"unframed, height 499 short", otImage, 40, 30, false, 4444, 2779, true},    // 2501.1
      {"unframed, height 500 short", otImage, 40, 30, false, 4444, 2778, false},   // 2500.2
      {"unframed, height 500 over", otImage, 40, 30, false, 4444, 3889, false},    // 3500.1
      {"unframed, wide cell counts at 90 %", otImage, 40, 30, false, 4600, 3333, true},  // 4140
      {"framed, wide cell counts whole", otImage, 40, 30, true, 4600, 3333, false},
      {"framed, 499 short on both", otImage, 40, 30, true, 3501, 2501, true},
      {"framed, width 500 short", otImage, 40, 30, true, 3500, 3000, false},
      {"framed, height 500 over", otImage, 40, 30, true, 4000, 3500, false},
      {"framed, height 499 over", otImage, 40, 30, true, 4000, 3499, true},
      {"rectangle", otRectangle, 40, 30, false, 4444, 3333, false},
      {"picture that did not decode", otImage, 0, 0, false, 4444, 3333, false},
      {"no picture", otImage, -1, -1, false, 4444, 3333, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMap map(false);
    // Fills both objects from the same case, so that any difference between them afterwards comes
    // from the one call that differs.
    auto make = [&](TMapObj& o) {
      o.Params.ObjType = c.type;
      o.Params.TextLayout = tlNone;
      o.Params.FrameImage = c.framed;
      // A box that does not fit the cell: any optimization moves its edges.
      o.AreaInfo = {{0, 0, 9000, 9000}, c.cellWidth, c.cellHeight, 0, 0};
      // With -1 no picture is set at all, which is a different state from a picture of 0 x 0 that
      // is present but did not decode.
      if (c.w >= 0) o.SetVCLImage(std::make_unique<SizedPicture>(c.w, c.h));
    };
    // The twin is optimized unconditionally and serves as the expected result. The test therefore
    // checks the decision alone; the numbers an optimization yields are covered by the test before
    // it. A difference of exactly 500 units, five pixels, already counts as too far.
    TMapObj o(&map), twin(&map);
    make(o);
    make(twin);
    const TAreaInfo before = o.AreaInfo;
    twin.OptimizeImageSize();
    o.CheckToMantainOriginalImageSize();
    if (c.optimized) {
      // If optimizing changed nothing, the comparison that follows would hold even when the check
      // had done nothing.
      ASSERT_NE(twin.AreaInfo, before) << "the optimization must show";
      EXPECT_EQ(o.AreaInfo, twin.AreaInfo);
    } else {
      EXPECT_EQ(o.AreaInfo, before);
    }
  }
}

// With a title the cell of 2000 and the title of 1000 add up to the 3000 the box already has, so
// it stays. Without one the cell alone is centred in the old box: 1500 minus and plus 1000 gives
// 500 to 2500.
TEST(PictureSize, FitAreaCentresTheCellAboveOrBelowTheTitle) {
  struct Case {
    int32_t layout;
    TArea after;
  };
  // Box 0..1000 x 0..3000, cell 1000 x 2000, title 1000 high; without a
  // layout engine the title keeps its size.
  const Case cases[] = {{tlUnder, {0, 0, 1000, 3000}}, {tlOver, {0, 0, 1000, 3000}}, {tlNone, {0, 500, 1000, 2500}}};
  for (const Case& c : cases) {
    TMap map(false);
    TMapObj o(&map);
    o.Params.ObjType = otImage;
    o.Params.TextLayout = c.layout;
    o.HasTitle = c.layout != tlNone;
    o.AreaInfo = {{0, 0, 1000, 3000}, 1000, 2000, 1000, 1000};
    // The picture has the same 1 to 2 proportions as the cell, so its shape gives no reason to
    // change the cell.
    o.SetVCLImage(std::make_unique<SizedPicture>(10, 20));
    o.FitAreaToImage();
    EXPECT_EQ(o.AreaInfo.Area, c.after) << c.layout;
  }
  TMap map(false);
  TMapObj empty(&map);
  empty.AreaInfo = {{5, 5, 9, 9}, 1, 1, 0, 0};
  empty.FitAreaToImage();
  EXPECT_EQ(empty.AreaInfo.Area, (TArea{5, 5, 9, 9})) << "no picture: no change";
}

}  // namespace
}  // namespace kv
