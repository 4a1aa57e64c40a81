// Arrows on the canvas: border points at the current view, pen thickness,
// straight and curved lines, tips, the middle point, the curve switch and the
// title. The border geometry itself is covered in arrowgeom_test.cpp; here
// the objects and the map view feed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/map.h"
#include "render/arrowgeom.h"
#include "render/arrowpaint.h"
#include "render/canvas.h"
#include "pixels.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace kv::render {
namespace {

using kvtest::Channel;
using kvtest::FindInk;
using kvtest::Hex;
using kvtest::InkBox;
using kvtest::IsInk;
using kvtest::kBlue;
using kvtest::kRed;

// Any clearly drawn pixel within one pixel of (x, y).
bool InkNear(const TBitmap& b, int32_t x, int32_t y) {
  // The 3 x 3 block absorbs rounding and soft edges: a curve whose computed point lies one pixel
  // off its drawn line still counts as found.
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if (IsInk(b.Pixel(x + dx, y + dy))) return true;
    }
  }
  return false;
}

// Two pixels well inside the tip of length T at P1 opening towards P2, one
// on each side of its axis: three quarters along it, clear of a line up to
// 3 pixels thick drawn along the axis.
std::vector<TPoint> InTip(TPoint P1, TPoint P2, int32_t T) {
  // P1 and P2 must differ, because the direction is divided by its length.
  const double dx = P2.X - P1.X, dy = P2.Y - P1.Y, len = std::hypot(dx, dy);
  const double ux = dx / len, uy = dy / len;
  // The tip's sides open 20 degrees from its axis, so at distance a its half-width is 0.36 * a and
  // an offset of 0.22 * a stays inside. With T = 24, a is 18 and o is 3.96, while the tip is 6.5
  // wide on each side there and a 3 pixel line reaches just 1.5.
  const double a = 0.75 * T, o = 0.22 * a;
  std::vector<TPoint> r;
  for (int side : {-1, 1}) {
    const double x = P1.X + a * ux - side * o * uy, y = P1.Y + a * uy + side * o * ux;
    // floor picks the pixel that contains the point, also for negative coordinates, where a plain
    // cast would round toward zero. For P1 (60, 60), P2 (240, 60) and T = 24 the result is (78,
    // 56) and (78, 63).
    r.push_back({static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y))});
  }
  return r;
}

// Shared fixture: a map, objects built straight from map-unit boxes, and arrows between them. The
// fixture owns the objects and hands out plain pointers. An arrow belongs to the test that made
// it, so it is gone before the objects and the map it refers to.
class ArrowPaintTest : public ::testing::Test {
 protected:
  TMap map{false};
  std::vector<std::unique_ptr<TMapObj>> objects;

  // An object whose shape fills its box.
  TMapObj* Obj(int32_t type, TArea area, int32_t layout = tlNone) {
    auto o = std::make_unique<TMapObj>(&map);
    o->Params.ObjType = type;
    o->Params.TextLayout = layout;
    o->HasTitle = false;
    // The shape's size is set equal to the box. A test that needs room for a title beside the
    // shape lowers ImageHeight afterwards.
    o->AreaInfo = {area, area.x2 - area.x1, area.y2 - area.y1, 0, 0};
    objects.push_back(std::move(o));
    // The pointer stays good while more objects are added: a growing vector moves the unique_ptrs,
    // not the objects they own.
    return objects.back().get();
  }
  // Gives a straight, untitled arrow unless the test changes it. Either end may be null, which the
  // tests of loose ends and of pen thickness use.
  std::unique_ptr<TArrow> Arrow(TMapObj* from, TMapObj* to, int32_t type = atNone, TColor pen = kBlue,
                                int32_t penWidth = 1) {
    auto a = std::make_unique<TArrow>(&map, from, to);
    a->Params.ArrowType = type;
    a->Params.PenColor = pen;
    a->Params.PenWidth = penWidth;
    a->Params.Curve = false;
    a->Params.CtrlP = {0, 0};
    a->HasTitle = false;
    return a;
  }
  static void PaintArrow(TBitmap& bmp, TArrow& a, bool drawSel = false) {
    // The canvas lives only for this call, so it is already destroyed when the caller reads pixels
    // from the bitmap.
    TCairoCanvas c(bmp);
    Paint(a, c, drawSel);
  }
};

// Two 40 x 40 pixel rectangles side by side at zoom one: A (20, 40)-(60, 80)
// and B (240, 40)-(280, 80), centres (40, 60) and (260, 60).
constexpr TArea kLeft{2000, 4000, 6000, 8000};
// Map units, not pixels: at the fixture's starting zoom factor of 0.01 and zero offsets, 24000
// lands on pixel 240.
constexpr TArea kRight{24000, 4000, 28000, 8000};

// --- border points --------------------------------------------------------------

TEST_F(ArrowPaintTest, BorderPointsOnTheFacingEdges) {
  struct Case {
    const char* what;
    long double zoom;
    int32_t ox, oy;
    TArea a, b;
    TPoint p0, p1;
  };
  // Pixels are (map - offset) * zoom. In the last row A's right edge is (6000 - 1000) * 0.02 = 100
  // and its centre row (6000 - 2000) * 0.02 = 80. In the diagonal row the centres are (40, 60) and
  // (160, 120), so 20 pixels across to the side edge means 10 down: (60, 70).
  const std::vector<Case> cases = {
      {"side by side", 0.01L, 0, 0, kLeft, kRight, {60, 60}, {240, 60}},
      {"reversed", 0.01L, 0, 0, kRight, kLeft, {240, 60}, {60, 60}},
      {"one above the other", 0.01L, 0, 0, kLeft, {2000, 20000, 6000, 24000}, {40, 80}, {40, 200}},
      {"diagonal: side edges", 0.01L, 0, 0, kLeft, {14000, 10000, 18000, 14000}, {60, 70}, {140, 110}},
      {"double zoom with offsets", 0.02L, 1000, 2000, kLeft, kRight, {100, 80}, {460, 80}},
  };
  for (const Case& c : cases) {
    map.ZoomFactor = c.zoom;
    map.OffsetX = c.ox;
    map.OffsetY = c.oy;
    auto a = Arrow(Obj(otRectangle, c.a), Obj(otRectangle, c.b));
    // Cleared first, so that a true value afterwards can only come from UpdateDisplayInfo.
    a->Valid = false;
    UpdateDisplayInfo(*a);
    EXPECT_TRUE(a->Valid) << c.what;
    EXPECT_EQ(a->Points[0], c.p0) << c.what;
    EXPECT_EQ(a->Points[1], c.p1) << c.what;
  }
}

TEST_F(ArrowPaintTest, UpdateDisplayInfoRefreshesTheEndObjects) {
  TMapObj* a = Obj(otRectangle, kLeft);
  TMapObj* b = Obj(otRectangle, kRight);
  auto arrow = Arrow(a, b);
  UpdateDisplayInfo(*arrow);
  EXPECT_EQ(b->Display.Area, (TArea{240, 40, 280, 80}));
  // Only the zoom changes here, and no object is updated directly. The halved boxes below
  // therefore show that updating the arrow recomputes both end objects before it takes border
  // points from them; stale boxes would give (60, 60) and (240, 60) again.
  map.ZoomFactor = 0.005L;
  UpdateDisplayInfo(*arrow);
  EXPECT_EQ(a->Display, (TAreaInfo{{10, 20, 30, 40}, 20, 20, 0, 0}));
  EXPECT_EQ(b->Display.Area, (TArea{120, 20, 140, 40}));
  EXPECT_EQ(arrow->Points[0], (TPoint{30, 30}));
  EXPECT_EQ(arrow->Points[1], (TPoint{120, 30}));
}

TEST_F(ArrowPaintTest, BorderPointByObjectTypeAndLayout) {
  // The far end: ellipse centred (100, 100) with half axes 50 and 25; the
  // arrow comes from an object centred (200, 150).
  struct Case {
    const char* what;
    int32_t type, layout;
    TPoint p1;
  };
  // One direction tells the shapes apart. The target lies 100 across and 50 down, the same slope
  // as the half axes 50 and 25. The ellipse is met at 50 / sqrt(2) = 35.4 and 25 / sqrt(2) = 17.7
  // from the centre, which rounds to (135, 118), while the rectangle is left exactly through its
  // corner (150, 125).
  const std::vector<Case> cases = {
      {"ellipse border", otEllipse, tlNone, {135, 118}},
      {"ellipse, title inside", otEllipse, tlInside, {135, 118}},
      {"rectangle border", otRectangle, tlNone, {150, 125}},
      {"picture: rectangle border", otImage, tlNone, {150, 125}},
  };
  for (const Case& c : cases) {
    TMapObj* from = Obj(otRectangle, {18000, 13000, 22000, 17000});
    TMapObj* to = Obj(c.type, {5000, 7500, 15000, 12500}, c.layout);
    auto a = Arrow(from, to);
    UpdateDisplayInfo(*a);
    EXPECT_TRUE(a->Valid) << c.what;
    EXPECT_EQ(a->Points[1], c.p1) << c.what;
  }
}

TEST_F(ArrowPaintTest, RoundRectEndMeetsTheCornerArc) {
  // Roundrect centred on the screen origin, half sizes 60 x 40 (corner radius
  // 20); the other object is centred (100, 80).
  map.OffsetX = 10000;
  // With both offsets at 10000 the round rectangle spans (-60, -40) to (60, 40) in pixels, so
  // screen coordinates equal distances from its centre.
  map.OffsetY = 10000;
  TMapObj* round = Obj(otRoundRect, {4000, 6000, 16000, 14000});
  TMapObj* other = Obj(otRectangle, {19000, 17000, 21000, 19000});
  auto a = Arrow(round, other);
  UpdateDisplayInfo(*a);
  EXPECT_TRUE(a->Valid);
  EXPECT_EQ(a->Points[0], (TPoint{48, 38}));
  // The same object with sharp corners is the control case. The line towards (100, 80) meets the
  // bottom edge y = 40 at x = 50. That is past x = 40, where the corner arc begins, so the rounded
  // shape has to pull the point in to (48, 38).
  round->Params.ObjType = otRectangle;
  UpdateDisplayInfo(*a);
  EXPECT_EQ(a->Points[0], (TPoint{50, 40}));
}

TEST_F(ArrowPaintTest, TitleAboveOrBelowUsesTheWholeBox) {
  // Box (140, 40)-(180, 100), centre (160, 70), shape 40 x 40; the arrow
  // comes straight from below.
  struct Case {
    const char* what;
    int32_t type, layout;
    TPoint p1;
  };
  const std::vector<Case> cases = {
      {"title under: box edge", otRectangle, tlUnder, {160, 100}},
      {"title over: box edge", otRectangle, tlOver, {160, 100}},
      {"ellipse with title under: box edge", otEllipse, tlUnder, {160, 100}},
      {"no title area: shape edge", otRectangle, tlNone, {160, 90}},
      {"title inside: shape edge", otRectangle, tlInside, {160, 90}},
      {"ellipse, title inside: shape edge", otEllipse, tlInside, {160, 90}},
      {"text object: box edge", otText, tlInside, {160, 100}},
  };
  for (const Case& c : cases) {
    TMapObj* from = Obj(otRectangle, {14000, 18000, 18000, 22000});
    TMapObj* to = Obj(c.type, {14000, 4000, 18000, 10000}, c.layout);
    // The box stays 60 pixels high while the shape shrinks to 40. Both are measured from the box's
    // centre row 70: the whole box ends at 70 + 30 = 100, the shape alone at 70 + 20 = 90. The
    // layout and the object type decide which of the two the arrow meets.
    to->AreaInfo.ImageHeight = 4000;
    auto a = Arrow(from, to);
    UpdateDisplayInfo(*a);
    EXPECT_TRUE(a->Valid) << c.what;
    EXPECT_EQ(a->Points[1], c.p1) << c.what;
    EXPECT_EQ(a->Points[0], (TPoint{160, 180})) << c.what;
  }
}

TEST_F(ArrowPaintTest, MissingEndObjectKeepsItsPreviousPoint) {
  TMapObj* a = Obj(otRectangle, kLeft);
  {
    auto arrow = Arrow(a, nullptr);
    // A point well away from the object, which no border computation for this box would give, so
    // finding it unchanged shows that the null end was not written.
    arrow->Points[1] = {123, 45};
    UpdateDisplayInfo(*arrow);
    EXPECT_EQ(arrow->Points[1], (TPoint{123, 45}));
  }
  {
    auto arrow = Arrow(nullptr, a);
    arrow->Points[0] = {-7, 300};
    UpdateDisplayInfo(*arrow);
    EXPECT_EQ(arrow->Points[0], (TPoint{-7, 300}));
  }
  {
    auto arrow = Arrow(nullptr, nullptr);
    arrow->Points[0] = {1, 2};
    arrow->Points[1] = {3, 4};
    UpdateDisplayInfo(*arrow);
    EXPECT_EQ(arrow->Points[0], (TPoint{1, 2}));
    EXPECT_EQ(arrow->Points[1], (TPoint{3, 4}));
  }
}

TEST_F(ArrowPaintTest, UncomputableBorderPointMakesTheArrowInvalid) {
  // An ellipse of no size has no border towards an oblique target.
  TMapObj* flat = Obj(otEllipse, {10000, 10000, 10000, 10000});
  // Its centre (260, 60) differs from the ellipse's (100, 100) in both directions, and that
  // matters: for a target level with or straight above the centre, the edge-midpoint rule still
  // yields a point even at size zero.
  TMapObj* other = Obj(otRectangle, kRight);
  auto a = Arrow(flat, other, atBoth);
  // Set to true so that the update itself has to withdraw it. Painting must then leave out the
  // tips asked for by atBoth as well as the line.
  a->Valid = true;
  UpdateDisplayInfo(*a);
  EXPECT_FALSE(a->Valid);
  TBitmap bmp(300, 150);
  PaintArrow(bmp, *a);
  EXPECT_EQ(FindInk(bmp, [](TColor p) { return p != clWhite; }).Count, 0);
}

// --- pen ----------------------------------------------------------------------------

TEST_F(ArrowPaintTest, ThicknessByPenWidthAndZoom) {
  struct Case {
    long double zoom;
    int32_t penWidth, thickness;
  };
  // The rows fit 150 * zoom * PenWidth, with a width of 0 counted as 1, rounded to the nearest
  // whole number with halves going to the even one, and at least 1. At zoom 0.01 width 1 gives 1.5
  // and becomes 2, while width 3 gives 4.5 and becomes 4.
  const std::vector<Case> cases = {
      {0.01L, 1, 2}, {0.01L, 2, 3}, {0.01L, 3, 4}, {0.01L, 0, 2},
      {0.02L, 1, 3}, {0.02L, 2, 6}, {0.02L, 3, 9}, {0.02L, 0, 3},
      {0.001L, 1, 1}, {0.001L, 0, 1}, {0.002L, 3, 1},  // at least 1
      {0.1L, 2, 30},
  };
  for (const Case& c : cases) {
    map.ZoomFactor = c.zoom;
    auto a = Arrow(nullptr, nullptr, atNone, kBlue, c.penWidth);
    EXPECT_EQ(ArrowThickness(*a), c.thickness)
        << "zoom " << static_cast<double>(c.zoom) << " PenWidth " << c.penWidth;
  }
}

TEST_F(ArrowPaintTest, LineWidthAndColour) {
  // Horizontal line at y = 60 from x = 60 to 240.
  struct Case {
    const char* what;
    int32_t penWidth;
    bool selected, drawSel;
    int32_t top, bottom;  // rows fully in the pen colour
  };
  // A line centred on y = 60 covers half its thickness on each side: 2 pixels fill rows 59 and 60,
  // 4 pixels fill rows 58 to 61. The selection doubles the thickness only when the caller also
  // passes drawSel, as the last two rows show.
  const std::vector<Case> cases = {
      {"PenWidth 1: 2 pixels", 1, false, false, 59, 60},
      {"PenWidth 3: 4 pixels", 3, false, false, 58, 61},
      {"selected, not drawn as such", 1, true, false, 59, 60},
      {"selected and drawn as such: twice as thick", 1, true, true, 58, 61},
  };
  for (const Case& c : cases) {
    auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kRight), atNone, kRed, c.penWidth);
    a->Selected = c.selected;
    UpdateDisplayInfo(*a);
    TBitmap bmp(300, 150);
    PaintArrow(bmp, *a, c.drawSel);
    for (int32_t y = c.top; y <= c.bottom; ++y) {
      EXPECT_EQ(Hex(bmp.Pixel(150, y)), Hex(kRed)) << c.what << " row " << y;
    }
    // The row directly next to the line is left unchecked, since it may carry a soft edge; the
    // second row out has to be pure white.
    EXPECT_EQ(bmp.Pixel(150, c.top - 2), clWhite) << c.what;
    EXPECT_EQ(bmp.Pixel(150, c.bottom + 2), clWhite) << c.what;
    // Only the line: from one border point to the other.
    const InkBox ink = FindInk(bmp, [](TColor p) { return p != clWhite; });
    EXPECT_GE(ink.Left, 58) << c.what;
    EXPECT_LE(ink.Right, 241) << c.what;
  }
}

TEST_F(ArrowPaintTest, PenWidthZeroIsDashed) {
  // At this zoom both widths give a thickness of 2, so the pen style is what the two runs differ
  // in.
  for (int32_t penWidth : {0, 1}) {
    auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kRight), atNone, clBlack, penWidth);
    UpdateDisplayInfo(*a);
    TBitmap bmp(300, 150);
    PaintArrow(bmp, *a);
    int ink = 0, white = 0;
    // The samples stay 20 pixels clear of both border points, on one of the two rows the line
    // fills. A pale pixel at the end of a dash may count as neither ink nor white, so the two
    // counts need not add up to 140.
    for (int32_t x = 80; x < 220; ++x) {
      const TColor p = bmp.Pixel(x, 60);
      if (p == clWhite) ++white;
      if (IsInk(p)) ++ink;
    }
    EXPECT_GT(ink, 30) << "PenWidth " << penWidth;
    if (penWidth == 0) {
      EXPECT_GT(white, 30) << "dashed";
    } else {
      EXPECT_EQ(white, 0) << "solid";
    }
  }
}

// --- tips ---------------------------------------------------------------------------

TEST_F(ArrowPaintTest, DrawTipFillsATriangleInThePenColour) {
  TBitmap bmp(150, 150);
  {
    TCairoCanvas c(bmp);
    // Pen and brush start out unlike what a tip needs: dashed, 5 wide, with a clear brush. The
    // checks after the call show that DrawTip sets them itself and leaves them changed, so code
    // that draws after a tip must set its own pen and brush again.
    c.Pen = {kRed, pmCopy, psDash, 5};
    c.Brush.Style = bsClear;
    DrawTip(c, {100, 100}, {0, 100}, 16);
    EXPECT_EQ(c.Brush.Style, bsSolid);
    EXPECT_EQ(c.Brush.Color, kRed);
    EXPECT_EQ(c.Pen.Width, 1);
    EXPECT_EQ(c.Pen.Style, psSolid);
  }
  // Corners (85, 95) and (85, 105).
  EXPECT_EQ(Hex(bmp.Pixel(90, 100)), Hex(kRed));
  EXPECT_EQ(Hex(bmp.Pixel(88, 98)), Hex(kRed));
  EXPECT_EQ(Hex(bmp.Pixel(88, 101)), Hex(kRed));
  EXPECT_EQ(bmp.Pixel(80, 100), clWhite);   // beyond the tip's length
  // At x = 90 the tip is 10 pixels from its point and 10 * tan(20 degrees) = 3.6 wide on each
  // side, so it covers about y = 96.4 to 103.6.
  EXPECT_EQ(bmp.Pixel(90, 94), clWhite);    // outside its 20 degrees
  EXPECT_EQ(bmp.Pixel(90, 106), clWhite);
  EXPECT_EQ(bmp.Pixel(103, 100), clWhite);  // nothing past the point
  const InkBox ink = FindInk(bmp, [](TColor p) { return p != clWhite; });
  // The triangle's corners span x = 85 to 100 and y = 95 to 105; the bounds allow a pixel or two
  // more for the outline drawn around it.
  EXPECT_GE(ink.Left, 83);
  EXPECT_LE(ink.Right, 101);
  EXPECT_GE(ink.Top, 93);
  EXPECT_LE(ink.Bottom, 106);
}

TEST_F(ArrowPaintTest, TipsAtTheEndsTheArrowTypeAsksFor) {
  // PenWidth 2: thickness 3, tips 24 long. S = (60, 60), E = (240, 60).
  struct Case {
    const char* what;
    int32_t type;
    bool atStart, atEnd;
  };
  const std::vector<Case> cases = {
      {"none", atNone, false, false},
      {"forward: at the end object", atForward, false, true},
      {"backward: at the start object", atBackward, true, false},
      {"both", atBoth, true, true},
  };
  const TPoint S{60, 60}, E{240, 60};
  for (const Case& c : cases) {
    auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kRight), c.type, kBlue, 2);
    UpdateDisplayInfo(*a);
    // The sample pixels are computed from S and E, so the colour checks mean nothing if the border
    // points move; hence ASSERT here.
    ASSERT_EQ(a->Points[0], S);
    ASSERT_EQ(a->Points[1], E);
    TBitmap bmp(300, 150);
    PaintArrow(bmp, *a);
    // The samples (78, 56) and (78, 63) lie beside the 3 pixel line, so they stay white when the
    // start has no tip even though the line runs between them.
    for (TPoint p : InTip(S, E, 24)) {
      EXPECT_EQ(Hex(bmp.Pixel(p.X, p.Y)), Hex(c.atStart ? kBlue : clWhite)) << c.what << " start " << p.X << "," << p.Y;
    }
    for (TPoint p : InTip(E, S, 24)) {
      EXPECT_EQ(Hex(bmp.Pixel(p.X, p.Y)), Hex(c.atEnd ? kBlue : clWhite)) << c.what << " end " << p.X << "," << p.Y;
    }
    // Tips never reach past the border points.
    const InkBox ink = FindInk(bmp, [](TColor p) { return p != clWhite; });
    EXPECT_GE(ink.Left, 58) << c.what;
    EXPECT_LE(ink.Right, 241) << c.what;
  }
}

TEST_F(ArrowPaintTest, InvalidArrowPaintsNothing) {
  for (int32_t type : {atNone, atBoth}) {
    auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kRight), type, kBlue, 2);
    UpdateDisplayInfo(*a);
    // Cleared after the update, so the points are good and the flag alone has to stop the
    // painting.
    a->Valid = false;
    TBitmap bmp(300, 150);
    PaintArrow(bmp, *a);
    EXPECT_EQ(FindInk(bmp, [](TColor p) { return p != clWhite; }).Count, 0) << type;
  }
}

// --- curves -------------------------------------------------------------------------

// A and B (20, 40)-(60, 80) and (220, 40)-(260, 80); control point (140, 200)
// in pixels. Border points (54, 80) and (226, 80); the curve's middle point
// is (140, 170).
constexpr TArea kCurveRight{22000, 4000, 26000, 8000};
constexpr TPoint kCtrl{14000, 20000};

TEST_F(ArrowPaintTest, CurvedArrowAimsItsBorderPointsAtTheControlPoint) {
  auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kCurveRight));
  a->Params.Curve = true;
  a->Params.CtrlP = kCtrl;
  UpdateDisplayInfo(*a);
  EXPECT_TRUE(a->Valid);
  // From A's centre (40, 60) the control point lies 100 across and 140 down. The bottom edge, 20
  // down, is reached after 20 * 100 / 140 = 14 pixels across, giving (54, 80). Aimed at the other
  // object's centre, as a straight arrow is, the point would be (60, 60).
  EXPECT_EQ(a->Points[0], (TPoint{54, 80}));
  EXPECT_EQ(a->Points[1], (TPoint{226, 80}));
  const TKVBezierCurve curve = ArrowCurve(*a);
  EXPECT_EQ(curve.GetStartPoint(), (TPoint{54, 80}));
  EXPECT_EQ(curve.GetEndPoint(), (TPoint{226, 80}));
  EXPECT_EQ(curve.GetControlPoint(), (TPoint{140, 200}));
  // The value fits a cubic curve with both inner control points at C: (80 + 6 * 200 + 80) / 8 =
  // 170. A quadratic curve through the same three points would give 140, so the two must not be
  // swapped.
  EXPECT_EQ(curve.GetMiddlePoint(), (TPoint{140, 170}));
  EXPECT_EQ(curve.IntStepRadius, map.GrabSize);
}

TEST_F(ArrowPaintTest, CurveMiddleIsTheCurvesMiddlePointWithoutItsPointsList) {
  // Near control points and the farthest the format's numbers go, at the
  // map's view and at a view of a small scale.
  const TPoint controls[] = {kCtrl, {-30000, 2000}, {INT32_MAX - 7, INT32_MIN + 3}, {INT32_MIN, INT32_MAX}};
  // The far control points make the two ways of finding the middle agree on huge scaled
  // coordinates as well, where a difference in rounding or overflow handling would show.
  for (const TPoint ctrl : controls) {
    auto a = Arrow(Obj(otRectangle, kLeft), Obj(otEllipse, kCurveRight));
    a->Params.Curve = true;
    a->Params.CtrlP = ctrl;
    for (const TView& view : {map.View(), TView::Centred(0.0002L, 0, 0, 3000, 2000)}) {
      SCOPED_TRACE(std::to_string(ctrl.X) + "," + std::to_string(ctrl.Y) + " at " + std::to_string(double(view.ZoomFactor)));
      // The display is computed for the given view rather than the map's current one. The same
      // view has to go into the next two calls, because the border points in d are pixels of that
      // view.
      const TArrowDisplay d = ArrowDisplayAt(*a, view);
      const TKVBezierCurve curve = ArrowCurve(*a, d, view);
      EXPECT_EQ(CurveMiddle(*a, d, view), curve.GetMiddlePoint());
      EXPECT_GT(curve.PointsList().Count(), 0) << "the hit tests' curve has its points";
    }
  }
}

TEST_F(ArrowPaintTest, CurvedArrowIsDrawnThroughTheCurveWithTipsTowardsTheControlPoint) {
  auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kCurveRight), atBoth, kBlue, 2);
  a->Params.Curve = true;
  a->Params.CtrlP = kCtrl;
  UpdateDisplayInfo(*a);
  // C is kCtrl in pixels at zoom 0.01.
  const TPoint S = a->Points[0], E = a->Points[1], C{140, 200};
  TBitmap bmp(300, 250);
  PaintArrow(bmp, *a);
  EXPECT_TRUE(InkNear(bmp, 140, 170)) << "the curve's middle point";
  EXPECT_EQ(bmp.Pixel(140, 80), clWhite) << "the chord's midpoint";
  EXPECT_EQ(bmp.Pixel(140, 199), clWhite) << "the control point is not on the curve";
  for (TPoint p : InTip(S, C, 24)) {
    EXPECT_EQ(Hex(bmp.Pixel(p.X, p.Y)), Hex(kBlue)) << "start tip towards C " << p.X << "," << p.Y;
  }
  for (TPoint p : InTip(E, C, 24)) {
    EXPECT_EQ(Hex(bmp.Pixel(p.X, p.Y)), Hex(kBlue)) << "end tip towards C " << p.X << "," << p.Y;
  }
  // The tip towards C points 54 degrees below the chord and spans about 34 to 74 degrees. These
  // samples lie about 12 degrees either side of the chord, so they would be coloured only if the
  // tip were aimed at the other end.
  for (TPoint p : InTip(S, E, 24)) {
    EXPECT_EQ(bmp.Pixel(p.X, p.Y), clWhite) << "no tip along the chord at the start " << p.X << "," << p.Y;
  }
  for (TPoint p : InTip(E, S, 24)) {
    EXPECT_EQ(bmp.Pixel(p.X, p.Y), clWhite) << "no tip along the chord at the end " << p.X << "," << p.Y;
  }
}

// --- middle point, size, curve switch ---------------------------------------------

TEST_F(ArrowPaintTest, CenterInMapUnits) {
  // Zoom 0.02, offsets (1000, 2000): A (20, 40)-(100, 120), B (260, 40)-(340, 120).
  map.ZoomFactor = 0.02L;
  map.OffsetX = 1000;
  map.OffsetY = 2000;
  struct Case {
    const char* what;
    bool curve;
    TPoint ctrl;
    TPoint centre;
  };
  // The result is converted back from pixels: map = pixel / zoom + offset. The straight arrow's
  // middle (180, 80) becomes 180 / 0.02 + 1000 = 10000 and 80 / 0.02 + 2000 = 6000. The curve's
  // middle row 240 becomes 14000.
  const std::vector<Case> cases = {
      {"straight: between the facing edges", false, {0, 0}, {10000, 6000}},
      {"straight: the control point is ignored", false, {10000, 16000}, {10000, 6000}},
      // Border points (84, 120) and (276, 120), control point (180, 280):
      // middle point (180, 240).
      {"curved: the curve's middle point", true, {10000, 16000}, {10000, 14000}},
  };
  for (const Case& c : cases) {
    auto a = Arrow(Obj(otRectangle, {2000, 4000, 6000, 8000}), Obj(otRectangle, {14000, 4000, 18000, 8000}));
    a->Params.Curve = c.curve;
    a->Params.CtrlP = c.ctrl;
    // GetCenter has to refresh the border points itself; a caller need not run UpdateDisplayInfo
    // first.
    a->Valid = false;
    int32_t x = -1, y = -1;
    GetCenter(*a, x, y);
    EXPECT_EQ((TPoint{x, y}), c.centre) << c.what;
    EXPECT_TRUE(a->Valid) << c.what << ": display refreshed";
  }
}

TEST_F(ArrowPaintTest, SizeIsTheTitleBox) {
  auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kRight));
  // Arbitrary values that have nothing to do with the line's length. GetSize hands them back
  // unchanged, in map units, even though HasTitle is false, and refreshes the display on the way.
  a->TWidth = 4321;
  a->THeight = 1234;
  int32_t w = 0, h = 0;
  GetSize(*a, w, h);
  EXPECT_EQ(w, 4321);
  EXPECT_EQ(h, 1234);
  EXPECT_TRUE(a->Valid);
  EXPECT_EQ(a->Points[1], (TPoint{240, 60}));
}

TEST_F(ArrowPaintTest, CurveSwitchPlacesTheControlPointBetweenTheCentres) {
  struct Case {
    const char* what;
    TArea a, b;
    TPoint ctrl;
  };
  // The control point is half the sum of the two centres. The diagonal boxes have centres (2000,
  // 1000) and (12000, 22000), giving (7000, 11500). In the last row -5001 / 2 becomes -2500, where
  // rounding down would give -2501.
  const std::vector<Case> cases = {
      {"side by side", kLeft, kRight, {15000, 6000}},
      {"diagonal", {0, 0, 4000, 2000}, {10000, 20000, 14000, 24000}, {7000, 11500}},
      {"odd sums truncate toward zero", {-5001, -3001, -5001, -3001}, {0, 0, 0, 0}, {-2500, -1500}},
  };
  for (const Case& c : cases) {
    auto a = Arrow(Obj(otRectangle, c.a), Obj(otRectangle, c.b));
    // A leftover value, so that switching the curve on has to overwrite it rather than keep it.
    a->Params.CtrlP = {99, 99};
    SetArrowCurve(*a, true);
    EXPECT_TRUE(a->Params.Curve) << c.what;
    EXPECT_EQ(a->Params.CtrlP, c.ctrl) << c.what;
    SetArrowCurve(*a, false);
    EXPECT_FALSE(a->Params.Curve) << c.what;
    EXPECT_EQ(a->Params.CtrlP, (TPoint{0, 0})) << c.what;
  }
  // With one end missing there are no two centres to average: the curve is still switched on, but
  // its control point goes to (0, 0).
  auto loose = Arrow(Obj(otRectangle, kLeft), nullptr);
  loose->Params.CtrlP = {99, 99};
  SetArrowCurve(*loose, true);
  EXPECT_TRUE(loose->Params.Curve);
  EXPECT_EQ(loose->Params.CtrlP, (TPoint{0, 0}));
}

TEST_F(ArrowPaintTest, SwitchedOnCurvePassesNearTheMidpointOfTheCentres) {
  // A control point on the chord gives a straight curve.
  auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kRight));
  SetArrowCurve(*a, true);
  int32_t x = 0, y = 0;
  GetCenter(*a, x, y);
  EXPECT_EQ(y, 6000);
  // The tolerance of 100 map units is one pixel at zoom 0.01, enough for the rounding of the
  // border points on the way to pixels and back.
  EXPECT_NEAR(x, 15000, 100);
}

// --- titles -------------------------------------------------------------------------

class ArrowPaintTitleTest : public ArrowPaintTest {
 protected:
  // Declared before the layout, which is constructed with its address.
  rv::TRVEditor editor;
  TRenderTitleLayout layout{&editor};

  // Gives the map the editor and the title layout before any arrow is made, so that titles can be
  // measured and painted.
  void SetUp() override {
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
  }
};

TEST_F(ArrowPaintTitleTest, TitleIsCentredOnTheMiddlePoint) {
  struct Case {
    const char* what;
    bool curve;
    TPoint middle;
    bool transparent;  // the title's words have no background colour
  };
  const std::vector<Case> cases = {
      {"straight", false, {150, 60}, true},
      {"curved", true, {140, 170}, true},
      {"straight, words on white", false, {150, 60}, false},
      {"curved, words on white", true, {140, 170}, false},
  };
  for (const Case& c : cases) {
    auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, c.curve ? kCurveRight : kRight), atNone, kRed, 1);
    a->Params.Curve = c.curve;
    a->Params.CtrlP = kCtrl;
    TTextParams p;
    p.FontName = "Arial";
    p.Size = 12;
    p.Foreground = clBlack;
    p.Background = clNone;
    // Without keeping the background the words take the editor's white.
    a->TitleText = TextToRVFStream("Freccia", p, &editor, c.transparent);
    a->HasTitle = true;
    // Measures the title into TWidth and THeight, so the text and HasTitle have to be set first.
    // The checks that follow ask for more than 30 x 10 pixels, because an empty title would make
    // the position checks below meaningless.
    a->UpdateTextArea(true);
    ASSERT_GT(a->TWidth, 3000) << c.what;
    ASSERT_GT(a->THeight, 1000) << c.what;
    UpdateDisplayInfo(*a);
    TBitmap bmp(300, 250);
    PaintArrow(bmp, *a);
    // Black text over a red line: only the text lowers the red channel.
    const InkBox ink = FindInk(bmp, [](TColor px) { return Channel(px, 0) < 128; });
    ASSERT_GT(ink.Count, 20) << c.what;
    // The box is centred on the middle point by halving its scaled size; the ink is then compared
    // with that box, with one pixel of slack at the left and top.
    const int32_t w = map.Scale(a->TWidth), h = map.Scale(a->THeight);
    const int32_t left = c.middle.X - w / 2, top = c.middle.Y - h / 2;
    EXPECT_GE(ink.Left, left - 1) << c.what;
    EXPECT_LE(ink.Right, left + w) << c.what;
    EXPECT_GE(ink.Top, top - 1) << c.what;
    EXPECT_LE(ink.Bottom, top + h) << c.what;
    // The letters need not fill their box evenly, so their centre may be a few pixels off the
    // box's.
    EXPECT_NEAR((ink.Left + ink.Right) / 2, c.middle.X, 3) << c.what;
    EXPECT_LT(ink.Top, c.middle.Y) << c.what;
    EXPECT_GT(ink.Bottom, c.middle.Y) << c.what;
    // Nothing but the words' own background is painted behind the title: the
    // line at the middle point shows between transparent letters only.
    int32_t lineInBox = 0;
    for (int32_t y = c.middle.Y - 1; y <= c.middle.Y; ++y) {
      for (int32_t x = left + 2; x < left + w * 9 / 10; ++x) {
        const TColor px = bmp.Pixel(x, y);
        // Strong red with little green and blue is bare line; black letters, white background and
        // most blends between them fail the test.
        if (Channel(px, 0) > 200 && Channel(px, 8) < 60 && Channel(px, 16) < 60) ++lineInBox;
      }
    }
    if (c.transparent) {
      EXPECT_GT(lineInBox, 0) << c.what;
    } else {
      EXPECT_EQ(lineInBox, 0) << c.what;
    }
    // Beside the box the straight line is drawn as usual.
    if (!c.curve) {
      // Checked for the straight arrow alone, because the curve is not on row 60 beside its title.
      EXPECT_EQ(Hex(bmp.Pixel(left - 3, 60)), Hex(kRed)) << c.what;
    }
  }
}

TEST_F(ArrowPaintTitleTest, NoTitleWhenNotTitled) {
  auto a = Arrow(Obj(otRectangle, kLeft), Obj(otRectangle, kRight), atNone, kRed, 1);
  TTextParams p;
  p.FontName = "Arial";
  p.Size = 12;
  p.Background = clNone;
  a->TitleText = TextToRVFStream("Freccia", p, &editor, false);  // words on white
  a->HasTitle = true;
  a->UpdateTextArea(true);
  // The flag is dropped only after measuring, so the text and its size are still there and nothing
  // but HasTitle can keep the title from being painted.
  a->HasTitle = false;
  UpdateDisplayInfo(*a);
  TBitmap bmp(300, 150);
  PaintArrow(bmp, *a);
  EXPECT_EQ(FindInk(bmp, [](TColor px) { return Channel(px, 0) < 128; }).Count, 0);
  // The words have an opaque white background, so a title painted by mistake would also cover the
  // line at its middle point.
  EXPECT_EQ(Hex(bmp.Pixel(150, 60)), Hex(kRed));
}

}  // namespace
}  // namespace kv::render
