// Map objects on the canvas: rectangle helpers, the view transform, display
// values, picture cell, outline pen, shapes, pictures (through a fake picture
// layer), titles and thumbnails. Pixels are probed where the result does not
// depend on antialiasing: the middle of a fill, clear white where nothing may
// be drawn, rows fully covered by a pen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/geometry.h"
#include "model/map.h"
#include "render/canvas.h"
#include "render/objpaint.h"
#include "pixels.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace kv::render {
namespace {

using kvtest::Channel;
using kvtest::CountNonWhite;
using kvtest::FindInk;
using kvtest::Hex;
using kvtest::InkBox;
using kvtest::IsInk;
using kvtest::kBlue;
using kvtest::kGreen;
using kvtest::kRed;
using kvtest::kYellow;
using kvtest::Near;

// A picture layer whose pictures are plain colour blocks; remembers where it
// was asked to draw.
class FakePictures : public TObjectPictures {
 public:
  // When false, PictureSize returns before touching aW and aH, so the caller's variables keep
  // whatever they held and the size must not be read.
  bool Has = true;
  int32_t W = 200, H = 100;
  TColor Color = kGreen;
  // Mutable because the layer is handed out as a const reference and DrawPicture is const. One
  // entry is added per call, so tests can check both how often a picture was asked for and the
  // exact target.
  mutable std::vector<TRect> Drawn;

  bool PictureSize(const TMapObj&, int32_t& aW, int32_t& aH) const override {
    if (!Has) return false;
    aW = W;
    aH = H;
    return true;
  }
  // Records the target before drawing, so the call is counted even when a derived class throws
  // afterwards. The brush of the canvas is changed and not put back: whoever draws next on the
  // same canvas has to set its own brush.
  void DrawPicture(const TMapObj&, TCairoCanvas& Dest, const TRect& Target) const override {
    Drawn.push_back(Target);
    Dest.Brush.Style = bsSolid;
    Dest.Brush.Color = Color;
    Dest.FillRect(Target);
  }
};

// A picture layer that fails while drawing.
template <class E>
class ThrowingPictures : public FakePictures {
 public:
  // Draws the whole block first and throws last. When the exception leaves, Drawn already holds
  // one entry and the green pixels are already on the canvas, which the thumbnail test at the end
  // relies on. E needs a constructor that takes a string literal.
  void DrawPicture(const TMapObj& o, TCairoCanvas& Dest, const TRect& Target) const override {
    FakePictures::DrawPicture(o, Dest, Target);
    throw E("picture failed");
  }
};
class BadAlloc : public std::bad_alloc {
 public:
  // std::bad_alloc has no constructor taking a message, so this one swallows the text to let
  // ThrowingPictures be instantiated. Deriving from std::bad_alloc keeps it catchable under that
  // type.
  explicit BadAlloc(const char*) {}
};

class ObjPaintTest : public ::testing::Test {
 protected:
  // Objects keep a pointer to this map and take their zoom and offsets from it. Each test gets a
  // fresh fixture, so a zoom set in one test does not reach the next. At the initial view 100 map
  // units make one pixel: 2000 lands on pixel 20.
  TMap map{false};

  // An object whose shape fills its box, without title, at the current view.
  std::unique_ptr<TMapObj> Make(int32_t type, TArea area, TColor brush, TColor pen, int32_t penWidth = 1) {
    auto o = std::make_unique<TMapObj>(&map);
    o->Params.ObjType = type;
    o->Params.TextLayout = tlNone;
    o->Params.BrushColor = brush;
    o->Params.PenColor = pen;
    o->Params.PenWidth = penWidth;
    o->Params.FrameImage = false;
    o->HasTitle = false;
    // The picture size equals the box and the text size is zero, so nothing is reserved for a
    // title and the shape takes the whole box. The display values are derived from this and from
    // the map's current zoom, so a test that changes either of them afterwards has to call
    // UpdateDisplayInfo again before painting.
    o->AreaInfo = {area, area.x2 - area.x1, area.y2 - area.y1, 0, 0};
    o->UpdateDisplayInfo();
    return o;
  }

  // Paints in list order on one shared canvas, so a later object lies over an earlier one. The
  // canvas is local and destroyed on return, which means callers probe the bitmap only after
  // drawing has ended.
  static void PaintAll(TBitmap& bmp, const std::vector<TMapObj*>& objs, const TObjectPictures* pics = nullptr) {
    TCairoCanvas c(bmp);
    for (TMapObj* o : objs) Paint(*o, c, false, pics);
  }
};

// --- rectangle helpers -------------------------------------------------------

TEST(ObjPaintRects, FitRectKeepsTheProportionsAndCentres) {
  struct Case {
    const char* what;
    int32_t w, h;
    TRect r, expected;
  };
  // The picture takes the full width or height and the other side follows from its proportions.
  // The position is the centre of the target minus half the size, each division truncated: 3 x 1
  // in 100 x 100 gives height 33, top 50 - 16 = 34 and bottom 67. Halving the free space instead,
  // (100 - 33) / 2, would give 33. In the negative case the centre -101 / 2 becomes -50 and the
  // top -50 - 25 = -75.
  const std::vector<Case> cases = {
      {"wide picture in a square: full width, vertically centred", 200, 100, {0, 0, 100, 100}, {0, 25, 100, 75}},
      {"tall picture in a square: full height, horizontally centred", 100, 200, {0, 0, 100, 100}, {25, 0, 75, 100}},
      {"small picture is enlarged", 10, 5, {0, 0, 100, 100}, {0, 25, 100, 75}},
      {"same proportions fill the target", 50, 50, {10, 20, 110, 120}, {10, 20, 110, 120}},
      {"moved target", 200, 100, {50, 10, 150, 110}, {50, 35, 150, 85}},
      {"height truncated, odd half", 3, 1, {0, 0, 100, 100}, {0, 34, 100, 67}},
      {"negative target: halving truncates toward zero", 202, 101, {-101, -101, 0, 0}, {-101, -75, 0, -25}},
      {"wide target", 100, 100, {0, 0, 300, 100}, {100, 0, 200, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(FitRect(c.w, c.h, c.r), c.expected) << c.what;
}

// Without a positive target and a positive picture size there are no proportions to keep. The
// answer is then a fixed square at the origin, not at the target: the first case starts at (10,
// 10) and still expects (0, 0)-(10, 10).
TEST(ObjPaintRects, FitRectDegenerateInputsGiveTheDefaultSquare) {
  struct Case {
    const char* what;
    int32_t w, h;
    TRect r;
  };
  const std::vector<Case> cases = {
      {"empty width", 200, 100, {10, 10, 10, 100}},
      {"empty height", 200, 100, {10, 10, 100, 10}},
      {"reversed target", 200, 100, {100, 100, 0, 0}},
      {"picture of zero width", 0, 100, {0, 0, 100, 100}},
      {"picture of zero height", 200, 0, {0, 0, 100, 100}},
      {"nothing at all", 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(FitRect(c.w, c.h, c.r), (TRect{0, 0, 10, 10})) << c.what;
}

TEST(ObjPaintRects, ShrinkRectAboutTheCentre) {
  struct Case {
    TRect r;
    double f;
    TRect expected;
  };
  // Each edge is computed as centre plus or minus half the side times the factor, and truncated on
  // its own. In the second case the centre is (130, 115) and the half side 105 x 0.9 = 94.5,
  // giving 35.5, 20.5, 224.5 and 209.5 before truncation. The framed picture test further down
  // uses the same rectangle.
  const std::vector<Case> cases = {
      {{0, 0, 110, 50}, 0.9, {5, 2, 104, 47}},          // 5.5, 2.5, 104.5, 47.5 truncated
      {{25, 10, 235, 220}, 0.9, {35, 20, 224, 209}},
      {{-110, -50, 0, 0}, 0.9, {-104, -47, -5, -2}},    // toward zero on the negative side
      {{0, 0, 100, 100}, 0.75, {12, 12, 87, 87}},
      {{-100, -100, 0, 0}, 0.75, {-87, -87, -12, -12}},
      {{10, 10, 20, 20}, 1.0, {10, 10, 20, 20}},
      {{0, 0, 100, 100}, 0.5, {25, 25, 75, 75}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShrinkRect(c.r, c.f), c.expected)
        << c.r.Left << "," << c.r.Top << "," << c.r.Right << "," << c.r.Bottom << " x " << c.f;
  }
}

TEST(ObjPaintRects, NormalizeAreaOrdersTheCorners) {
  const std::vector<std::pair<TArea, TArea>> cases = {
      {{0, 0, 10, 20}, {0, 0, 10, 20}},
      {{10, 0, 0, 20}, {0, 0, 10, 20}},
      {{0, 20, 10, 0}, {0, 0, 10, 20}},
      {{10, 20, -5, -7}, {-5, -7, 10, 20}},
  };
  // Bound by value because NormalizeArea swaps the corners in place and the table is const. The
  // two axes are ordered independently: the second case swaps only x, the third only y.
  for (auto [a, expected] : cases) {
    NormalizeArea(a);
    EXPECT_EQ(a, expected);
  }
}

// --- view transform and display values ---------------------------------------

TEST(ObjPaintView, ScaleAndScreenAndMapCoordinates) {
  struct Case {
    long double zoom;
    int32_t ox, oy;
    int32_t mapX, mapY, screenX, screenY;
  };
  // A screen coordinate is the map coordinate minus the offset, times the zoom. In the second row
  // (12000 - 1000) x 0.01 = 110 and (3400 + 2000) x 0.01 = 54. In the last row -20.6 becomes -21
  // and 20.4 becomes 20.
  const std::vector<Case> cases = {
      {0.01L, 0, 0, 12000, 3400, 120, 34},
      {0.01L, 1000, -2000, 12000, 3400, 110, 54},
      {0.02L, 500, 500, 10500, 5500, 200, 100},
      {0.02L, 0, 0, -1030, 1020, -21, 20},  // rounded to the nearest pixel
  };
  for (const Case& c : cases) {
    TMap map(false);
    map.ZoomFactor = c.zoom;
    map.OffsetX = c.ox;
    map.OffsetY = c.oy;
    EXPECT_EQ(map.GetScreenX(c.mapX), c.screenX);
    EXPECT_EQ(map.GetScreenY(c.mapY), c.screenY);
    EXPECT_EQ(map.GetScreenPoint({c.mapX, c.mapY}), (TPoint{c.screenX, c.screenY}));
  }
  TMap map(false);
  map.ZoomFactor = 0.02L;
  map.OffsetX = 1000;
  map.OffsetY = -3000;
  // The way back divides by the zoom and then adds the offset: 100 / 0.02 + 1000 = 6000, and 5000
  // - 3000 = 2000 for y.
  EXPECT_EQ(map.GetMapX(100), 6000);
  EXPECT_EQ(map.GetMapY(100), 2000);
  EXPECT_EQ(map.GetMapX(-7), 650);  // -350 + 1000
  EXPECT_EQ(map.GetMapPoint({100, 100}), (TPoint{6000, 2000}));
  // Scale converts lengths, so the offset of 1000 set above must not enter: 10000 x 0.02 = 200.
  // Rounding is symmetric about zero, 20.6 to 21 and -20.6 to -21.
  EXPECT_EQ(map.Scale(10000), 200);
  EXPECT_EQ(map.Scale(1030), 21);
  EXPECT_EQ(map.Scale(-1030), -21);
  map.ZoomFactor = 0.03L;
  EXPECT_EQ(map.GetMapX(7), 1233);  // 233.3 + 1000
}

TEST_F(ObjPaintTest, UpdateDisplayInfoFollowsZoomAndOffsets) {
  struct Case {
    long double zoom;
    int32_t ox, oy;
    TAreaInfo expected;
  };
  // Offsets move the box but leave sizes alone. In the third row x1 is (1000 - 500) x 0.02 = 10
  // and y1 is (2000 + 1000) x 0.02 = 60, while the picture size is simply 10000 x 0.02 by 5000 x
  // 0.02.
  const std::vector<Case> cases = {
      {0.01L, 0, 0, {{10, 20, 110, 70}, 100, 50, 30, 15}},
      {0.01L, -1000, 500, {{20, 15, 120, 65}, 100, 50, 30, 15}},
      {0.02L, 500, -1000, {{10, 60, 210, 160}, 200, 100, 60, 30}},
      {0.02L, 0, 0, {{20, 40, 220, 140}, 200, 100, 60, 30}},
  };
  auto o = Make(otRectangle, {1000, 2000, 11000, 7000}, kRed, clBlack);
  o->AreaInfo.TextWidth = 3000;
  o->AreaInfo.TextHeight = 1500;
  // The map values are the source and the display values are derived from them. If
  // UpdateDisplayInfo wrote back into AreaInfo, rounding errors would pile up with each change of
  // zoom, so the loop compares against this snapshot after each call.
  const TAreaInfo before = o->AreaInfo;
  for (const Case& c : cases) {
    map.ZoomFactor = c.zoom;
    map.OffsetX = c.ox;
    map.OffsetY = c.oy;
    o->UpdateDisplayInfo();
    EXPECT_EQ(o->Display, c.expected) << "zoom " << static_cast<double>(c.zoom) << " offset " << c.ox << "," << c.oy;
    EXPECT_EQ(o->AreaInfo, before);
  }
}

TEST_F(ObjPaintTest, UpdateDisplayInfoRoundsEachValue) {
  map.ZoomFactor = 0.01L;
  auto o = Make(otRectangle, {1040, 1060, 5960, 3340}, kRed, clBlack);
  o->AreaInfo.ImageWidth = 4940;
  o->AreaInfo.ImageHeight = 2260;
  o->AreaInfo.TextWidth = 1249;
  o->AreaInfo.TextHeight = 1251;
  o->UpdateDisplayInfo();
  // The edges 10.4, 10.6, 59.6 and 33.4 are rounded one by one, and so are the sizes 49.4, 22.6,
  // 12.49 and 12.51. The display box ends up 50 pixels wide around a picture 49 wide, so a box
  // width and a picture width that belong together may differ by a pixel.
  EXPECT_EQ(o->Display, (TAreaInfo{{10, 11, 60, 33}, 49, 23, 12, 13}));
}

// --- picture cell and outline pen --------------------------------------------

TEST_F(ObjPaintTest, PictureCellByLayout) {
  struct Case {
    int32_t layout;
    int32_t imageWidth;
    TRect expected;
  };
  // Display box (10, 20)-(130, 160): centre x 70; picture 80 x 60, title 40 high.
  const std::vector<Case> cases = {
      {tlNone, 80, {30, 20, 110, 80}},
      {tlInside, 80, {30, 20, 110, 80}},
      {tlUnder, 80, {30, 20, 110, 80}},
      {tlOver, 80, {30, 60, 110, 120}},
      {tlUnder, 81, {30, 20, 111, 80}},  // odd width: the extra pixel goes right
      {tlOver, 81, {30, 60, 111, 120}},
  };
  // The cell is centred on the box: left is 70 - 80 / 2 = 30. A width of 81 also halves to 40, so
  // the left edge stays at 30 and the right one moves to 111. Only tlOver pushes the cell down by
  // the title height, 20 + 40 = 60; the other layouts start at the top of the box.
  for (const Case& c : cases) {
    TMapObj o(&map);
    o.Params.TextLayout = c.layout;
    // Display is written directly, without UpdateDisplayInfo, so the result depends on these pixel
    // values alone and not on the map's zoom.
    o.Display = {{10, 20, 130, 160}, c.imageWidth, 60, 100, 40};
    EXPECT_EQ(PictureCell(o), c.expected) << "layout " << c.layout << " width " << c.imageWidth;
  }
}

TEST_F(ObjPaintTest, OutlinePenWidthStyleAndColour) {
  struct Case {
    const char* what;
    long double zoom;
    int32_t penWidth;
    TColor color;
    TPenStyle style;
    int32_t width;  // checked unless the pen is clear
  };
  // The expected widths follow 200 x zoom x PenWidth for solid pens, so PenWidth 1 at 0.01 gives 2
  // and at 0.02 gives 4. PenWidth 0 means a dashed pen of 100 x zoom. Neither goes below one
  // pixel: 0.002 x 200 = 0.4 still gives 1. The colour clNone overrides both and clears the pen.
  const std::vector<Case> cases = {
      {"PenWidth 1 at zoom one: 2 pixels", 0.01L, 1, kBlue, psSolid, 2},
      {"PenWidth 2", 0.01L, 2, kBlue, psSolid, 4},
      {"PenWidth 3", 0.01L, 3, kBlue, psSolid, 6},
      {"PenWidth 0: dashed 1 pixel", 0.01L, 0, kBlue, psDash, 1},
      {"PenWidth 1 at double zoom", 0.02L, 1, kRed, psSolid, 4},
      {"PenWidth 0 at double zoom", 0.02L, 0, kRed, psDash, 2},
      {"tiny zoom keeps 1 pixel", 0.002L, 1, kRed, psSolid, 1},
      {"tiny zoom, dashed", 0.001L, 0, kRed, psDash, 1},
      {"no colour: no outline", 0.01L, 1, clNone, psClear, 0},
      {"no colour, dashed width: no outline", 0.01L, 0, clNone, psClear, 0},
  };
  for (const Case& c : cases) {
    map.ZoomFactor = c.zoom;
    auto o = Make(otRectangle, {0, 0, 1000, 1000}, kYellow, c.color, c.penWidth);
    TCairoCanvas canvas;  // measuring canvas: holds pen and brush, draws nothing
    // Starts from a pen whose colour, style and width appear in none of the cases, so a property
    // that SetOutlinePen forgot to set would show up as a leftover.
    canvas.Pen = {clBlack, pmCopy, psDot, 7};
    SetOutlinePen(*o, canvas);
    EXPECT_EQ(canvas.Pen.Style, c.style) << c.what;
    // A clear pen draws no line, so its width and colour are left open.
    if (c.style == psClear) continue;
    EXPECT_EQ(canvas.Pen.Width, c.width) << c.what;
    EXPECT_EQ(canvas.Pen.Color, c.color) << c.what;
  }
}

// --- shapes ------------------------------------------------------------------

// All boxes below: map units (2000, 2000)-(14000, 10000), 120 x 80 pixels at
// (20, 20)-(140, 100) at zoom one.
constexpr TArea kBox{2000, 2000, 14000, 10000};

TEST_F(ObjPaintTest, ShapesAreFilledWithTheBrushColour) {
  struct Case {
    const char* what;
    int32_t type;
    TColor brush, pen;
    TColor middle;       // (80, 60)
    TColor nearCorner;   // (22, 22): inside the box, outside rounded or elliptic shapes
    bool outline;        // top edge (80, 19)-(80, 20) in the pen colour
  };
  const std::vector<Case> cases = {
      {"rectangle", otRectangle, kRed, kBlue, kRed, kRed, true},
      {"roundrect", otRoundRect, kRed, kBlue, kRed, clWhite, true},
      {"ellipse", otEllipse, kRed, kBlue, kRed, clWhite, true},
      {"rectangle without brush", otRectangle, clNone, kBlue, clWhite, clWhite, true},
      {"roundrect without brush", otRoundRect, clNone, kBlue, clWhite, clWhite, true},
      {"ellipse without brush", otEllipse, clNone, kBlue, clWhite, clWhite, true},
      {"rectangle without pen", otRectangle, kGreen, clNone, kGreen, kGreen, false},
      {"ellipse without pen", otEllipse, kGreen, clNone, kGreen, clWhite, false},
  };
  for (const Case& c : cases) {
    auto o = Make(c.type, kBox, c.brush, c.pen, 1);
    TBitmap bmp(200, 150);
    PaintAll(bmp, {o.get()});
    EXPECT_EQ(Hex(bmp.Pixel(80, 60)), Hex(c.middle)) << c.what;
    // (22, 22) lies past the outline, which covers only rows and columns 19 and 20 here. In the
    // rounded rectangle it is about 24.7 pixels from the corner circle centre (40, 40), beyond the
    // radius of 20 plus half the pen, so it stays white there.
    EXPECT_EQ(Hex(bmp.Pixel(22, 22)), Hex(c.nearCorner)) << c.what;
    // Nothing outside the box and the pen.
    for (TPoint p : {TPoint{80, 16}, TPoint{80, 103}, TPoint{16, 60}, TPoint{143, 60}, TPoint{5, 5}, TPoint{190, 140}}) {
      EXPECT_EQ(bmp.Pixel(p.X, p.Y), clWhite) << c.what << " at " << p.X << "," << p.Y;
    }
    const TColor fill = c.brush == clNone ? clWhite : c.brush;
    // Column 80 is the middle of the box, the one place where the top of the ellipse runs level
    // and can be probed like a straight edge. It still bends slightly, hence Near and not an exact
    // comparison.
    if (c.outline) {
      // A 2-pixel pen on the edge y = 20 covers rows 19 and 20.
      EXPECT_TRUE(Near(bmp.Pixel(80, 19), c.pen)) << c.what << " " << Hex(bmp.Pixel(80, 19));
      EXPECT_TRUE(Near(bmp.Pixel(80, 20), c.pen)) << c.what << " " << Hex(bmp.Pixel(80, 20));
      EXPECT_TRUE(Near(bmp.Pixel(80, 18), clWhite)) << c.what << " " << Hex(bmp.Pixel(80, 18));
      EXPECT_TRUE(Near(bmp.Pixel(80, 21), fill)) << c.what << " " << Hex(bmp.Pixel(80, 21));
    } else {
      // The edge y = 20 is the border between pixel rows 19 and 20. Without a pen the fill begins
      // exactly at row 20, so row 19 must be untouched.
      EXPECT_EQ(bmp.Pixel(80, 19), clWhite) << c.what;
      EXPECT_TRUE(Near(bmp.Pixel(80, 20), fill)) << c.what << " " << Hex(bmp.Pixel(80, 20));
    }
  }
}

TEST_F(ObjPaintTest, NoPenAndNoBrushDrawNothing) {
  for (int32_t type : {otRectangle, otRoundRect, otEllipse}) {
    auto o = Make(type, kBox, clNone, clNone);
    TBitmap bmp(200, 150);
    PaintAll(bmp, {o.get()});
    EXPECT_EQ(CountNonWhite(bmp), 0) << "type " << type;
  }
}

TEST_F(ObjPaintTest, RoundRectCornersHaveAQuarterOfTheShorterSideAsRadius) {
  // 120 x 80 pixels: corner radius 20, corner circles centred 20 pixels in
  // from both edges. Without a pen only the fill is seen.
  auto o = Make(otRoundRect, kBox, kRed, clNone);
  TBitmap bmp(200, 150);
  PaintAll(bmp, {o.get()});
  struct Corner {
    TPoint centre;  // of the corner circle
    int sx, sy;     // direction towards the box corner
  };
  const Corner corners[] = {{{40, 40}, -1, -1}, {{120, 40}, 1, -1}, {{40, 80}, -1, 1}, {{120, 80}, 1, 1}};
  for (const Corner& k : corners) {
    // Pixel whose centre lies d pixels from the circle centre along the diagonal.
    auto along = [&](double d) {
      const double off = d / std::sqrt(2.0);
      return TPoint{static_cast<int32_t>(std::floor(k.centre.X + k.sx * off)),
                    static_cast<int32_t>(std::floor(k.centre.Y + k.sy * off))};
    };
    // The probes sit 2.5 pixels on either side of the radius, enough to avoid half covered pixels.
    // For the top left corner, 17.5 gives pixel (27, 27), 22.5 gives (24, 24) and 26.5 gives (21,
    // 21). A radius of 40 would leave (27, 27) white and a radius of 10 would fill (24, 24), so
    // mixing up radius and diameter fails either way.
    const TPoint inside = along(17.5), outside = along(22.5), corner = along(26.5);
    EXPECT_EQ(Hex(bmp.Pixel(inside.X, inside.Y)), Hex(kRed)) << inside.X << "," << inside.Y;
    EXPECT_EQ(Hex(bmp.Pixel(outside.X, outside.Y)), Hex(clWhite)) << outside.X << "," << outside.Y;
    EXPECT_EQ(Hex(bmp.Pixel(corner.X, corner.Y)), Hex(clWhite)) << corner.X << "," << corner.Y;
  }
  // The straight edges start where the arcs end.
  EXPECT_EQ(Hex(bmp.Pixel(41, 20)), Hex(kRed));
  // The arcs end at x = 120 and y = 80, so columns and rows 118 and 78 already belong to the
  // straight edges. The fill touches the box edge there.
  EXPECT_EQ(Hex(bmp.Pixel(118, 20)), Hex(kRed));
  EXPECT_EQ(Hex(bmp.Pixel(20, 41)), Hex(kRed));
  EXPECT_EQ(Hex(bmp.Pixel(20, 78)), Hex(kRed));
}

TEST_F(ObjPaintTest, DashedAndSolidOutlines) {
  struct Case {
    const char* what;
    int32_t penWidth;
    bool gaps;
  };
  for (const Case& c : {Case{"PenWidth 0: dashed", 0, true}, Case{"PenWidth 1: solid", 1, false}}) {
    auto o = Make(otRectangle, kBox, clNone, clBlack, c.penWidth);
    TBitmap bmp(200, 150);
    PaintAll(bmp, {o.get()});
    int ink = 0, white = 0;
    // Stays 10 pixels away from the box corners at 20 and 140, so the vertical edges cannot add
    // ink. White counts only pixels left completely clear, which makes the zero expected for the
    // solid line mean that it has no gap in 100 columns.
    for (int32_t x = 30; x < 130; ++x) {
      const TColor p = bmp.Pixel(x, 20);
      if (p == clWhite) ++white;
      if (IsInk(p)) ++ink;
    }
    EXPECT_GT(ink, 20) << c.what;
    if (c.gaps) {
      EXPECT_GT(white, 20) << c.what;
      // 1 pixel wide: rows 18 and 21 stay clear.
      for (int32_t x = 30; x < 130; ++x) {
        // ASSERT stops at the first stray pixel instead of reporting up to a hundred columns.
        ASSERT_EQ(bmp.Pixel(x, 18), clWhite) << c.what << " x " << x;
        ASSERT_EQ(bmp.Pixel(x, 21), clWhite) << c.what << " x " << x;
      }
    } else {
      EXPECT_EQ(white, 0) << c.what;
    }
  }
}

TEST_F(ObjPaintTest, ImageAndTextObjectsWithoutPictureDrawNoShape) {
  FakePictures none;
  none.Has = false;
  struct Case {
    const char* what;
    int32_t type;
    const TObjectPictures* pics;
  };
  const std::vector<Case> cases = {
      {"image, no picture layer", otImage, nullptr},
      {"image, layer without picture", otImage, &none},
      {"text, no picture layer", otText, nullptr},
      {"text, layer without picture", otText, &none},
  };
  for (const Case& c : cases) {
    // Brush and pen are both set, so a blank bitmap shows that these two types never fall back to
    // drawing the shape when no picture is available.
    auto o = Make(c.type, kBox, kRed, clBlack, 1);
    TBitmap bmp(200, 150);
    PaintAll(bmp, {o.get()}, c.pics);
    EXPECT_EQ(CountNonWhite(bmp), 0) << c.what;
  }
}

TEST_F(ObjPaintTest, OnlyImageObjectsShowTheirPicture) {
  // This layer does offer a picture, so an empty Drawn means that the object type alone kept the
  // rectangle from asking for it.
  FakePictures pics;
  auto o = Make(otRectangle, kBox, kRed, clNone);
  TBitmap bmp(200, 150);
  PaintAll(bmp, {o.get()}, &pics);
  EXPECT_TRUE(pics.Drawn.empty());
  EXPECT_EQ(Hex(bmp.Pixel(80, 60)), Hex(kRed));
}

TEST_F(ObjPaintTest, LaterPaintedObjectCoversTheEarlierOne) {
  // First in the list (a) and second (b) overlap in (80, 60)-(120, 100).
  auto a = Make(otRectangle, {2000, 2000, 12000, 10000}, kRed, clNone);
  auto b = Make(otRectangle, {8000, 6000, 18000, 14000}, kBlue, clNone);
  struct Case {
    const char* what;
    std::vector<TMapObj*> order;
    TColor overlap;
  };
  const std::vector<Case> cases = {
      {"last to first: the first object on top", {b.get(), a.get()}, kRed},
      {"first to last: the last object on top", {a.get(), b.get()}, kBlue},
  };
  // In pixels a covers (20, 20)-(120, 100) and b covers (80, 60)-(180, 140). Beside the overlap
  // the loop probes a point only in a, one only in b and one in neither, so swapping the order may
  // change the overlap and nothing else.
  for (const Case& c : cases) {
    TBitmap bmp(200, 150);
    PaintAll(bmp, c.order);
    EXPECT_EQ(Hex(bmp.Pixel(100, 80)), Hex(c.overlap)) << c.what;
    EXPECT_EQ(Hex(bmp.Pixel(40, 40)), Hex(kRed)) << c.what;
    EXPECT_EQ(Hex(bmp.Pixel(150, 120)), Hex(kBlue)) << c.what;
    EXPECT_EQ(Hex(bmp.Pixel(150, 40)), Hex(clWhite)) << c.what;
  }
}

// --- pictures ------------------------------------------------------------------

TEST_F(ObjPaintTest, PictureIsFittedIntoItsCell) {
  struct Case {
    const char* what;
    int32_t layout;
    int32_t pw, ph;
    TRect target;
  };
  // Box (20, 20)-(120, 160) with a picture cell of 100 x 100 and a title of 40.
  const std::vector<Case> cases = {
      {"wide picture, title under", tlUnder, 200, 100, {20, 45, 120, 95}},
      {"wide picture, title over", tlOver, 200, 100, {20, 85, 120, 135}},
      {"tall picture, title under", tlUnder, 50, 100, {45, 20, 95, 120}},
      {"small square picture is enlarged", tlUnder, 25, 25, {20, 20, 120, 120}},
  };
  for (const Case& c : cases) {
    auto o = Make(otImage, {2000, 2000, 12000, 16000}, kYellow, clBlack);
    o->Params.TextLayout = c.layout;
    // Replaces the sizes set by Make: 10000 for the picture plus 4000 for the title is the box
    // height of 14000. HasTitle stays false, so no text is painted, yet the text height still
    // moves the cell down for tlOver. The wide picture then has its centre at y = 110 and covers
    // 85 to 135.
    o->AreaInfo.ImageWidth = 10000;
    o->AreaInfo.ImageHeight = 10000;
    o->AreaInfo.TextWidth = 10000;
    o->AreaInfo.TextHeight = 4000;
    o->UpdateDisplayInfo();
    FakePictures pics;
    pics.W = c.pw;
    pics.H = c.ph;
    TBitmap bmp(200, 200);
    PaintAll(bmp, {o.get()}, &pics);
    ASSERT_EQ(pics.Drawn.size(), 1u) << c.what;
    EXPECT_EQ(pics.Drawn[0], c.target) << c.what;
    const TRect& t = c.target;
    EXPECT_EQ(Hex(bmp.Pixel((t.Left + t.Right) / 2, (t.Top + t.Bottom) / 2)), Hex(kGreen)) << c.what;
    // Without a frame nothing but the picture is drawn: no shape, no fill.
    EXPECT_EQ(FindInk(bmp, [](TColor p) { return p != clWhite && p != kGreen; }).Count, 0) << c.what;
    const InkBox ink = FindInk(bmp, [](TColor p) { return p == kGreen; });
    // InkBox holds the last inked column and row, while TRect ends one past them, hence the added
    // ones. The comparison proves that the green block has exactly the requested size and is not
    // clipped.
    EXPECT_EQ((TRect{ink.Left, ink.Top, ink.Right + 1, ink.Bottom + 1}), t) << c.what;
  }
}

// A framed image object: box (10, 10)-(250, 300) in pixels, picture cell
// 210 x 210, title 80 high; the picture is 378 x 189.
std::unique_ptr<TMapObj> FramedObject(TMap& map, int32_t textLayout, TColor brush, TColor pen) {
  auto o = std::make_unique<TMapObj>(&map);
  o->Params.ObjType = otImage;
  o->Params.TextLayout = textLayout;
  o->Params.FrameImage = true;
  o->Params.BrushColor = brush;
  o->Params.PenColor = pen;
  o->Params.PenWidth = 1;
  // Picture cell and title together fill the height, 21000 + 8000 = 29000. The box is 24000 wide
  // and the cell only 21000, which leaves 15 pixels on each side, so a frame along the box can be
  // told from one along the cell.
  o->AreaInfo = {{1000, 1000, 25000, 30000}, 21000, 21000, 24000, 8000};
  o->UpdateDisplayInfo();
  return o;
}

TEST_F(ObjPaintTest, FramedPictureAtNinetyPercentInsideAFrameAroundTheWholeBox) {
  // Title under: cell (25, 10)-(235, 220), 90 % of it (35, 20)-(224, 209),
  // the picture fills that width and is vertically centred.
  struct Case {
    const char* what;
    TColor brush, pen;
  };
  const std::vector<Case> cases = {
      {"filled frame", kYellow, clBlack},
      {"frame without fill", clNone, clBlack},
      {"fill without frame line", kYellow, clNone},
      {"neither: no frame", clNone, clNone},
  };
  for (const Case& c : cases) {
    auto o = FramedObject(map, tlUnder, c.brush, c.pen);
    FakePictures pics;
    pics.W = 378;
    pics.H = 189;
    TBitmap bmp(320, 320);
    PaintAll(bmp, {o.get()}, &pics);
    ASSERT_EQ(pics.Drawn.size(), 1u) << c.what;
    // Within the 189 x 189 target the height is 189 x 189 / 378 = 94.5, cut to 94. The centre (20
    // + 209) / 2 is cut to 114, so the top is 114 - 47 = 67 and the bottom 161. The same target is
    // expected in all four cases: the shrinking follows from FrameImage and not from whether a
    // frame is visible.
    EXPECT_EQ(pics.Drawn[0], (TRect{35, 67, 224, 161})) << c.what;
    EXPECT_EQ(Hex(bmp.Pixel(130, 114)), Hex(kGreen)) << c.what;
    const TColor fill = c.brush == clNone ? clWhite : c.brush;
    // The fill covers the cell around the picture, the rest of the box and the title area.
    EXPECT_EQ(Hex(bmp.Pixel(130, 40)), Hex(fill)) << c.what;   // cell, above the picture
    EXPECT_EQ(Hex(bmp.Pixel(17, 150)), Hex(fill)) << c.what;   // box, left of the cell
    EXPECT_EQ(Hex(bmp.Pixel(130, 260)), Hex(fill)) << c.what;  // title area
    // The frame line runs along the display box, not along the cell.
    const TColor line = c.pen == clNone ? fill : c.pen;
    for (TPoint p : {TPoint{130, 10}, TPoint{130, 299}, TPoint{10, 150}, TPoint{249, 150}}) {
      EXPECT_EQ(Hex(bmp.Pixel(p.X, p.Y)), Hex(line)) << c.what << " at " << p.X << "," << p.Y;
    }
    // The cell ends at y = 220, so a 2-pixel line along it would cover rows 219 and 220.
    EXPECT_EQ(Hex(bmp.Pixel(130, 219)), Hex(fill)) << c.what << ": no line along the cell";
    for (TPoint p : {TPoint{130, 7}, TPoint{130, 303}, TPoint{7, 150}, TPoint{252, 150}}) {
      EXPECT_EQ(bmp.Pixel(p.X, p.Y), clWhite) << c.what << " at " << p.X << "," << p.Y;
    }
  }
}

TEST_F(ObjPaintTest, FramedPictureWithTitleOver) {
  // The cell and the 90 % target sit below the title; the frame still
  // encloses the title.
  auto o = FramedObject(map, tlOver, kYellow, clBlack);
  FakePictures pics;
  pics.W = 378;
  pics.H = 189;
  TBitmap bmp(320, 320);
  PaintAll(bmp, {o.get()}, &pics);
  ASSERT_EQ(pics.Drawn.size(), 1u);
  // The title pushes the cell down by 80 pixels to (25, 90)-(235, 300). Its shrunk version runs
  // from y = 100 to 289 and has its centre at 194, so the picture spans 194 - 47 = 147 to 241,
  // exactly 80 lower than with the title under.
  EXPECT_EQ(pics.Drawn[0], (TRect{35, 147, 224, 241}));
  EXPECT_EQ(Hex(bmp.Pixel(130, 50)), Hex(kYellow));  // title area inside the frame
  EXPECT_EQ(Hex(bmp.Pixel(130, 10)), Hex(clBlack));
  EXPECT_EQ(Hex(bmp.Pixel(130, 299)), Hex(clBlack));
}

TEST_F(ObjPaintTest, AFailingPictureSpoilsOnlyItsOwnObject) {
  ThrowingPictures<std::runtime_error> pics;
  auto broken = Make(otImage, {2000, 2000, 12000, 12000}, kYellow, clBlack);
  auto next = Make(otRectangle, {14000, 2000, 18000, 6000}, kRed, clNone);
  TBitmap bmp(200, 150);
  // The failure must be caught for each object separately. A handler around the whole list would
  // also hide it, but the second object would then be missing.
  EXPECT_NO_THROW(PaintAll(bmp, {broken.get(), next.get()}, &pics));
  // The rectangle never asks the picture layer, so the single entry comes from the broken image.
  EXPECT_EQ(pics.Drawn.size(), 1u);
  EXPECT_EQ(Hex(bmp.Pixel(160, 40)), Hex(kRed));
}

TEST_F(ObjPaintTest, RunningOutOfMemoryIsNotSwallowed) {
  // std::bad_alloc is itself a std::exception, so a handler that forgives failing pictures by that
  // base class would take this one along. Both painting paths are checked, because each has to let
  // it through.
  ThrowingPictures<BadAlloc> pics;
  auto o = Make(otImage, {2000, 2000, 12000, 12000}, kYellow, clBlack);
  TBitmap bmp(200, 150);
  EXPECT_THROW(PaintAll(bmp, {o.get()}, &pics), std::bad_alloc);
  TBitmap thumb(50, 50);
  EXPECT_THROW(PaintToBitmap(*o, thumb, &pics), std::bad_alloc);
}

// --- titles --------------------------------------------------------------------

class ObjPaintTitleTest : public ObjPaintTest {
 protected:
  rv::TRVEditor editor;
  // Declared after the editor because it is built with the editor's address; members are destroyed
  // in reverse order, so the layout also goes first.
  TRenderTitleLayout layout{&editor};

  void SetUp() override {
    // Must happen before Titled is called, since the title is laid out while the object is being
    // built. The map is only given addresses; editor and layout remain members of the fixture.
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
  }

  // A titled shape without pen and fill unless given, laid out and displayed.
  std::unique_ptr<TMapObj> Titled(int32_t type, int32_t textLayout, TColor brush = clNone) {
    auto o = Make(type, {4000, 2000, 16000, 8000}, brush, clNone);
    TTextParams p;
    p.FontName = "Arial";
    p.Size = 12;
    p.Foreground = clBlack;
    p.Background = clNone;
    o->TitleText = TextToRVFStream("Titolo", p, &editor, true);  // transparent words
    o->HasTitle = true;
    o->Params.TextLayout = textLayout;
    // The order matters. Text, HasTitle and TextLayout must be in place before the title is
    // measured, and the measured size must be in AreaInfo before UpdateDisplayInfo turns it into
    // pixels. Swapping the two calls would leave the display text size at the zero set by Make.
    o->UpdateTextArea(true);
    o->UpdateDisplayInfo();
    return o;
  }
};

TEST_F(ObjPaintTitleTest, TextIsPaintedOnlyInsideItsTextBox) {
  for (int32_t textLayout : {tlUnder, tlOver, tlInside}) {
    auto o = Titled(otRectangle, textLayout);
    const TAreaInfo& d = o->Display;
    // Guards against an empty text box, for which the position checks below would say nothing. The
    // real size depends on the font, so the limits come from Display and not from fixed numbers.
    ASSERT_GT(d.TextWidth, 20) << textLayout;
    ASSERT_GT(d.TextHeight, 10) << textLayout;
    // Recomputes the expected text box independently of the painter. It is centred horizontally in
    // each layout; vertically it is centred for tlInside, sits on the bottom edge for tlUnder and
    // on the top edge for tlOver.
    const int32_t left = (d.Area.x1 + d.Area.x2) / 2 - d.TextWidth / 2;
    int32_t top = (d.Area.y1 + d.Area.y2) / 2 - d.TextHeight / 2;
    if (textLayout == tlUnder) top = d.Area.y2 - d.TextHeight;
    if (textLayout == tlOver) top = d.Area.y1;
    TBitmap bmp(250, 150);
    PaintAll(bmp, {o.get()});
    const InkBox ink = FindInk(bmp, IsInk);
    ASSERT_GT(ink.Count, 20) << textLayout;
    EXPECT_GE(ink.Left, left - 1) << textLayout;
    EXPECT_LE(ink.Right, left + d.TextWidth) << textLayout;
    EXPECT_GE(ink.Top, top - 1) << textLayout;
    EXPECT_LE(ink.Bottom, top + d.TextHeight) << textLayout;
    // Centred on the box horizontally (the word is left-aligned in its own width).
    EXPECT_NEAR((ink.Left + ink.Right) / 2, (d.Area.x1 + d.Area.x2) / 2, 3) << textLayout;
    // Title and picture must not overlap when the title is under or over. With tlInside the text
    // lies within the cell on purpose, so there is nothing to compare.
    const TRect cell = PictureCell(*o);
    if (textLayout == tlUnder) {
      EXPECT_GE(ink.Top, cell.Bottom - 1);
    }
    if (textLayout == tlOver) {
      EXPECT_LE(ink.Bottom, cell.Top);
    }
  }
}

TEST_F(ObjPaintTitleTest, TitleIsPaintedOverTheFill) {
  auto o = Titled(otRectangle, tlInside, kYellow);
  TBitmap bmp(250, 150);
  PaintAll(bmp, {o.get()});
  // Black text on yellow: only the text lowers the red channel.
  const InkBox ink = FindInk(bmp, [](TColor p) { return Channel(p, 0) < 128; });
  EXPECT_GT(ink.Count, 20);
  const TAreaInfo& d = o->Display;
  EXPECT_GT(ink.Left, d.Area.x1);
  EXPECT_LT(ink.Right, d.Area.x2);
  // Three pixels in from the corner, away from the centred text, the fill must be unchanged.
  EXPECT_EQ(Hex(bmp.Pixel(d.Area.x1 + 3, d.Area.y1 + 3)), Hex(kYellow));
  // The words have no background of their own: the fill shows between them.
  int32_t fillInText = 0;
  for (int32_t y = ink.Top; y <= ink.Bottom; ++y) {
    // Adds one for each pixel of exactly the fill colour. The limits are inclusive because InkBox
    // stores the last inked row and column. A title that painted its own background would cover
    // these pixels and push the count towards zero.
    for (int32_t x = ink.Left; x <= ink.Right; ++x) fillInText += bmp.Pixel(x, y) == kYellow;
  }
  EXPECT_GT(fillInText, ink.Count / 2);
}

TEST_F(ObjPaintTitleTest, NoTextWithoutATitleLayoutOrTitle) {
  {
    auto o = Titled(otRectangle, tlUnder);
    o->Params.TextLayout = tlNone;  // the laid-out title stays, the layout says none
    TBitmap bmp(250, 150);
    PaintAll(bmp, {o.get()});
    EXPECT_EQ(CountNonWhite(bmp), 0) << "layout none";
  }
  {
    auto o = Titled(otRectangle, tlUnder);
    // Only the flag is cleared. The text and its measured size stay in the object, so painting has
    // to look at HasTitle and must not judge by the text size.
    o->HasTitle = false;
    TBitmap bmp(250, 150);
    PaintAll(bmp, {o.get()});
    EXPECT_EQ(CountNonWhite(bmp), 0) << "no title";
  }
}

TEST_F(ObjPaintTitleTest, TextObjectShowsOnlyItsText) {
  auto o = Titled(otText, tlInside, kRed);
  o->Params.PenColor = clBlack;
  TBitmap bmp(250, 150);
  PaintAll(bmp, {o.get()});
  const InkBox ink = FindInk(bmp, IsInk);
  ASSERT_GT(ink.Count, 20);
  // The object carries a red brush, so a single red pixel would mean that its box had been filled
  // like a shape.
  EXPECT_EQ(FindInk(bmp, [](TColor p) { return p == kRed; }).Count, 0);  // no fill
  const TAreaInfo& d = o->Display;
  EXPECT_GE(ink.Left, d.Area.x1 - 1);
  EXPECT_LE(ink.Right, d.Area.x2 + 1);
  EXPECT_GE(ink.Top, d.Area.y1 - 1);
  EXPECT_LE(ink.Bottom, d.Area.y2 + 1);
}

// --- thumbnails ------------------------------------------------------------------

TEST_F(ObjPaintTest, PaintToBitmapFitsTheShapeCentred) {
  struct Case {
    const char* what;
    int32_t type;
    int32_t iw, ih;  // shape size in map units
    int32_t bw, bh;  // bitmap size
    TRect target;    // inclusive
  };
  // The targets follow the arithmetic of FitRect with one taken off the right and bottom: 30000 x
  // 10000 in 100 x 100 gives height 33 and the rectangle (0, 34)-(100, 67), written here as (0,
  // 34)-(99, 66).
  const std::vector<Case> cases = {
      {"wide rectangle in a square", otRectangle, 20000, 10000, 100, 100, {0, 25, 99, 74}},
      {"tall rectangle in a square", otRectangle, 10000, 20000, 100, 100, {25, 0, 74, 99}},
      {"square in a wide bitmap", otRectangle, 5000, 5000, 200, 100, {50, 0, 149, 99}},
      {"rounded height", otRectangle, 30000, 10000, 100, 100, {0, 34, 99, 66}},
      {"ellipse", otEllipse, 20000, 10000, 100, 100, {0, 25, 99, 74}},
      {"roundrect", otRoundRect, 20000, 10000, 100, 100, {0, 25, 99, 74}},
  };
  for (const Case& c : cases) {
    auto o = Make(c.type, {0, 0, 1, 1}, kRed, clNone);
    // Thumbnails go by the picture size alone. The one-unit box is a dummy, and UpdateDisplayInfo
    // is not called again, so a painter that read Area or Display would miss the target.
    o->AreaInfo.ImageWidth = c.iw;
    o->AreaInfo.ImageHeight = c.ih;
    TBitmap bmp(c.bw, c.bh);  // starts black
    PaintToBitmap(*o, bmp);
    const TRect& t = c.target;
    const int32_t cx = (t.Left + t.Right) / 2, cy = (t.Top + t.Bottom) / 2;
    EXPECT_EQ(Hex(bmp.Pixel(cx, cy)), Hex(kRed)) << c.what;
    // The bitmap begins black and both corners lie outside the target in each case, so white here
    // shows that the page was cleared first.
    EXPECT_EQ(bmp.Pixel(0, 0), clWhite) << c.what;
    EXPECT_EQ(bmp.Pixel(c.bw - 1, c.bh - 1), clWhite) << c.what;
    if (c.type == otRectangle) {
      // The fill covers the target without its last column and row.
      const InkBox ink = FindInk(bmp, [](TColor p) { return p != clWhite; });
      EXPECT_EQ((TRect{ink.Left, ink.Top, ink.Right + 1, ink.Bottom + 1}), t) << c.what;
    } else {
      EXPECT_EQ(bmp.Pixel(t.Left + 1, t.Top + 1), clWhite) << c.what << ": rounded corner";
      EXPECT_EQ(Hex(bmp.Pixel(t.Left + 1, cy)), Hex(kRed)) << c.what;
      EXPECT_EQ(Hex(bmp.Pixel(cx, t.Top + 1)), Hex(kRed)) << c.what;
    }
  }
}

TEST_F(ObjPaintTest, PaintToBitmapOutlinesWithTheObjectPen) {
  // Pins the zoom because the pen width depends on it even in a thumbnail: PenWidth 1 at 0.01 is 2
  // pixels, regardless of how much the shape itself was scaled down.
  map.ZoomFactor = 0.01L;
  auto o = Make(otRectangle, {0, 0, 1, 1}, clNone, kBlue, 1);
  o->AreaInfo.ImageWidth = 20000;
  o->AreaInfo.ImageHeight = 10000;
  TBitmap bmp(100, 100);
  PaintToBitmap(*o, bmp);
  // Target (0, 25)-(99, 74), 2-pixel pen: rows 24 and 25 on the top edge.
  EXPECT_EQ(Hex(bmp.Pixel(50, 24)), Hex(kBlue));
  EXPECT_EQ(Hex(bmp.Pixel(50, 25)), Hex(kBlue));
  EXPECT_EQ(bmp.Pixel(50, 23), clWhite);
  EXPECT_EQ(bmp.Pixel(50, 50), clWhite);
}

TEST_F(ObjPaintTest, PaintToBitmapTextObjectIsAWhiteRectangleOutlinedInBlack) {
  // Brush, pen colour and pen width are all set to values that must be ignored. PenWidth 3 would
  // give a 6-pixel line over rows 22 to 27 at the top edge, which is why those two rows are
  // expected to be white below.
  auto o = Make(otText, {0, 0, 1, 1}, kRed, kBlue, 3);
  o->AreaInfo.ImageWidth = 20000;
  o->AreaInfo.ImageHeight = 10000;
  TBitmap bmp(100, 100);
  PaintToBitmap(*o, bmp);
  // Target (0, 25)-(99, 74), outlined by a 1-pixel black pen.
  EXPECT_EQ(bmp.Pixel(50, 50), clWhite);
  EXPECT_EQ(bmp.Pixel(50, 10), clWhite);
  EXPECT_EQ(bmp.Pixel(50, 22), clWhite);
  EXPECT_EQ(bmp.Pixel(50, 27), clWhite);
  // A 1-pixel line centred on a pixel border can spread over the two neighbouring rows as grey.
  // The probes therefore ask for ink with equal channels on both rows, not for pure black.
  for (TPoint p : {TPoint{50, 24}, TPoint{50, 25}, TPoint{50, 73}, TPoint{50, 74}, TPoint{99, 50}}) {
    const TColor c = bmp.Pixel(p.X, p.Y);
    EXPECT_TRUE(IsInk(c)) << p.X << "," << p.Y << " " << Hex(c);
    EXPECT_EQ(Channel(c, 0), Channel(c, 16)) << p.X << "," << p.Y << ": grey, neither red nor blue";
  }
  EXPECT_EQ(FindInk(bmp, [](TColor p) { return p != clWhite && (Channel(p, 0) != Channel(p, 8) || Channel(p, 8) != Channel(p, 16)); }).Count, 0);
}

TEST_F(ObjPaintTest, PaintToBitmapOfAPicture) {
  struct Case {
    const char* what;
    int32_t pw, ph, bw, bh;
    TRect target;
  };
  const std::vector<Case> cases = {
      {"tall picture", 50, 100, 100, 100, {25, 0, 74, 99}},
      {"wide picture, rounded height", 300, 100, 100, 100, {0, 34, 99, 66}},
      {"exact proportions", 300, 100, 90, 30, {0, 0, 89, 29}},
  };
  for (const Case& c : cases) {
    auto o = Make(otImage, {0, 0, 1, 1}, kRed, clBlack, 1);
    // Taken from these values the proportions would be 7 : 1 and the target only 14 pixels high,
    // far from any expected one.
    o->AreaInfo.ImageWidth = 7000;  // the picture's own size wins
    o->AreaInfo.ImageHeight = 1000;
    FakePictures pics;
    pics.W = c.pw;
    pics.H = c.ph;
    TBitmap bmp(c.bw, c.bh);
    PaintToBitmap(*o, bmp, &pics);
    ASSERT_EQ(pics.Drawn.size(), 1u) << c.what;
    // The layer gets the target with right and bottom already reduced by one: a 300 x 100 picture
    // that fits a 90 x 30 bitmap exactly is asked to draw into (0, 0)-(89, 29).
    EXPECT_EQ(pics.Drawn[0], c.target) << c.what;
    EXPECT_EQ(Hex(bmp.Pixel((c.target.Left + c.target.Right) / 2, (c.target.Top + c.target.Bottom) / 2)), Hex(kGreen))
        << c.what;
    // Red brush and black pen are set on the object, so this also shows that no shape is drawn
    // behind or around the picture.
    EXPECT_EQ(FindInk(bmp, [](TColor p) { return p != clWhite && p != kGreen; }).Count, 0) << c.what;
  }
}

TEST_F(ObjPaintTest, PaintToBitmapWithNothingToDrawLeavesItWhite) {
  FakePictures none;
  none.Has = false;
  struct Case {
    const char* what;
    int32_t type;
    int32_t iw, ih;
    const TObjectPictures* pics;
  };
  // FitRect answers a zero size with its default square of 10 x 10. A shape without width or
  // height must not appear as such a square in the thumbnail.
  const std::vector<Case> cases = {
      {"image without picture layer", otImage, 20000, 10000, nullptr},
      {"image without picture", otImage, 20000, 10000, &none},
      {"rectangle of no width", otRectangle, 0, 10000, nullptr},
      {"rectangle of no height", otRectangle, 20000, 0, nullptr},
  };
  for (const Case& c : cases) {
    auto o = Make(c.type, {0, 0, 1, 1}, kRed, clBlack, 1);
    o->AreaInfo.ImageWidth = c.iw;
    o->AreaInfo.ImageHeight = c.ih;
    TBitmap bmp(60, 40);  // starts black
    EXPECT_NO_THROW(PaintToBitmap(*o, bmp, c.pics)) << c.what;
    // All 2400 pixels start black, so a count of zero requires the page to be whitened even when
    // there is nothing to put on it.
    EXPECT_EQ(CountNonWhite(bmp), 0) << c.what;
  }
}

TEST_F(ObjPaintTest, PaintToBitmapSurvivesAFailingPicture) {
  ThrowingPictures<std::runtime_error> failing;
  auto o = Make(otImage, {0, 0, 1, 1}, kRed, clBlack, 1);
  TBitmap bmp(60, 40);  // starts black
  // Unlike the out of memory case above, an ordinary picture failure must stay inside
  // PaintToBitmap.
  EXPECT_NO_THROW(PaintToBitmap(*o, bmp, &failing));
  ASSERT_EQ(failing.Drawn.size(), 1u);
  // The canvas still hands over its white page with what was drawn before the failure.
  EXPECT_EQ(FindInk(bmp, [](TColor p) { return p != clWhite && p != kGreen; }).Count, 0);
  // The 200 x 100 picture is fitted to 60 x 30 pixels, so the middle of the bitmap lies well
  // inside the block drawn before the throw.
  EXPECT_EQ(Hex(bmp.Pixel(30, 20)), Hex(kGreen));
}

}  // namespace
}  // namespace kv::render
