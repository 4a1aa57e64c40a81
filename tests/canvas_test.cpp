// The drawing canvas: surfaces, pen and brush rules, dashes, shapes, pictures,
// text and the bitmap it draws on. Pixels are read back from the bitmaps and
// checked where the result does not depend on antialiasing details: inside
// filled shapes, on wide strokes, and where nothing may be drawn at all.
#include "render/canvas.h"
#include "render/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cairo.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pixels.h"
#include "render/text.h"
#include "testutil.h"

namespace kv::render {
namespace {

using kvtest::Hex;
using kvtest::kBlue;
using kvtest::kGreen;
using kvtest::kRed;
using kvtest::kYellow;

// A TColor keeps red in its lowest byte, then green, then blue, so 0x00332211 gives 0x11, 0x22 and
// 0x33 here. The mask drops whatever the top byte holds, which also keeps a negative colour's
// channels between 0 and 255.
int Red(TColor c) { return c & 0xFF; }
int Green(TColor c) { return (c >> 8) & 0xFF; }
int Blue(TColor c) { return (c >> 16) & 0xFF; }

// The largest difference of the three channels.
int Distance(TColor a, TColor b) {
  // The channels are compared one by one and not summed: colours that are 8 off in all three
  // channels are at distance 8, not 24, so a tolerance means the same for each channel.
  return std::max({std::abs(Red(a) - Red(b)), std::abs(Green(a) - Green(b)), std::abs(Blue(a) - Blue(b))});
}

// The pixel at (X, Y) is Expected give or take Tolerance in every channel.
testing::AssertionResult IsColor(const TBitmap& Bmp, int32_t X, int32_t Y, TColor Expected, int Tolerance = 8) {
  const TColor got = Bmp.Pixel(X, Y);
  // A probe outside the bitmap reads as clNone and has to fail whatever the tolerance. Distance
  // masks the channels, so it could not tell that marker from an ordinary colour.
  if (got != clNone && Distance(got, Expected) <= Tolerance) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "pixel (" << X << ", " << Y << ") is " << Hex(got) << ", expected "
                                     << Hex(Expected);
}

// Zero tolerance: a pixel that an antialiased edge touches even faintly no longer passes as white.
testing::AssertionResult IsWhite(const TBitmap& Bmp, int32_t X, int32_t Y) { return IsColor(Bmp, X, Y, clWhite, 0); }

// Dark means that the channels average below 128, a sum below 384. Runs uses it to decide to which
// side a half-covered pixel at the end of a dash belongs.
bool Dark(TColor c) { return Red(c) + Green(c) + Blue(c) < 3 * 128; }

// Pixels in the rectangle [X1, X2) x [Y1, Y2) that are not white.
int CountInked(const TBitmap& Bmp, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  // Every pixel that differs from white counts as one, however faint, so the result is an area
  // touched and not an amount of ink. Callers keep the rectangle inside the bitmap, because clNone
  // is not white and would be counted too.
  int n = 0;
  for (int32_t y = Y1; y < Y2; ++y)
    for (int32_t x = X1; x < X2; ++x)
      if (Bmp.Pixel(x, y) != clWhite) ++n;
  return n;
}

// Every pixel of the bitmap is white.
bool AllWhite(const TBitmap& Bmp) { return CountInked(Bmp, 0, 0, Bmp.Width(), Bmp.Height()) == 0; }

// The pixel as cairo stores it in an RGB24 surface (0x00RRGGBB), read past
// TBitmap::Pixel so that the colour byte order is checked on its own.
uint32_t RawPixel(const TBitmap& Bmp, int32_t X, int32_t Y) {
  cairo_surface_t* s = Bmp.Surface();
  // Cairo may still hold drawing back from the pixel memory; the flush has to come before the data
  // pointer is read.
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + Y * cairo_image_surface_get_stride(s);
  uint32_t v;
  // Rows are found by the stride, which may be larger than four bytes times the width. The four
  // bytes are copied as one native 32-bit word, the form in which cairo defines its pixels, so the
  // result does not depend on the machine's byte order.
  std::memcpy(&v, row + X * 4, 4);
  // The top byte of an RGB24 pixel is unused and may hold anything, so it is removed before the
  // comparison.
  return v & 0xFFFFFF;
}

// A canvas drawing straight into its bitmap, so pixels can be read at any time.
struct TSheet {
  explicit TSheet(int32_t W = 200, int32_t H = 100) : Bmp(W, H), Canvas(Bmp, &Bmp) {}
  // The bitmap must stay declared before the canvas. Members are built in this order and destroyed
  // in reverse, so the canvas finds a finished bitmap when it starts and still has it when it
  // ends.
  TBitmap Bmp;
  TCairoCanvas Canvas;
};

// Sets all three pen properties at once, so nothing remains from an earlier pen; a call without a
// style goes back to solid after a dashed or clear one.
void SetPen(TCairoCanvas& C, TColor Color, int32_t Width, TPenStyle Style = psSolid) {
  C.Pen.Color = Color;
  C.Pen.Width = Width;
  C.Pen.Style = Style;
}

void SetBrush(TCairoCanvas& C, TColor Color, TBrushStyle Style = bsSolid) {
  C.Brush.Color = Color;
  C.Brush.Style = Style;
}

// --- picture bytes -----------------------------------------------------------------

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  // Cairo hands a PNG over in several pieces, so each call appends to the vector behind the
  // closure. The caller has to pass a TBytes and start with it empty.
  auto* out = static_cast<TBytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

TBytes SurfaceToPng(cairo_surface_t* s) {
  TBytes bytes;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns bytes. After a failure the caller gets whatever was written so far.
  EXPECT_EQ(cairo_surface_write_to_png_stream(s, AppendBytes, &bytes), CAIRO_STATUS_SUCCESS);
  return bytes;
}

// An opaque W x H PNG: the left half (W / 2 columns) in Left, the rest in Right.
TBytes MakePng(int W, int H, TColor Left, TColor Right) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* c = cairo_create(s);
  // Paints a full-height column band. Cairo takes channels from 0 to 1, hence the division by 255.
  // The surface starts out transparent, so the two bands together must cover the whole width to
  // make the picture opaque.
  const auto fill = [c](TColor col, int x, int w, int h) {
    cairo_set_source_rgb(c, Red(col) / 255.0, Green(col) / 255.0, Blue(col) / 255.0);
    cairo_rectangle(c, x, 0, w, h);
    cairo_fill(c);
  };
  fill(Left, 0, W / 2, H);
  // The right band takes the remainder, so an odd width leaves no gap: for W = 5 the left band has
  // 2 columns and the right one 3.
  fill(Right, W / 2, W - W / 2, H);
  cairo_destroy(c);
  TBytes bytes = SurfaceToPng(s);
  cairo_surface_destroy(s);
  return bytes;
}

TBytes MakePng(int W, int H, TColor Color) { return MakePng(W, H, Color, Color); }

// The size carries no unit, so it counts as pixels, and the rectangle covers the whole document.
// Fill goes into the markup as it is and may be a name or a hex colour.
std::string MakeSvg(int W, int H, const char* Fill) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(W) + "\" height=\"" +
         std::to_string(H) + "\"><rect x=\"0\" y=\"0\" width=\"" + std::to_string(W) + "\" height=\"" +
         std::to_string(H) + "\" fill=\"" + Fill + "\"/></svg>";
}

// Computes the CRC-32 that PNG stores after each chunk: it starts with all bits set, takes each
// byte lowest bit first and inverts the result at the end. A bit by bit loop is enough for the 17
// bytes it is given here.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // Subtracting the low bit from zero gives a mask of all ones when the bit is set and zero
    // otherwise, so the polynomial is applied only after a one bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the highest byte first, as PNG stores its numbers: the shifts are 24, 16, 8 and 0. The
// four bytes from At on must already exist, since the vector does not grow.
void PutBE32(TBytes& b, size_t At, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[At + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The PNG with its header changed to claim W x H pixels (the header's
// checksum made right again, so only the size is wrong).
TBytes WithClaimedSize(TBytes Png, uint32_t W, uint32_t H) {
  // After the 8-byte signature come the header chunk's length at 8 and its type at 12; width and
  // height follow at 16 and 20, and the checksum at 29. The vector must hold at least those 33
  // bytes.
  PutBE32(Png, 16, W);
  PutBE32(Png, 20, H);
  // The checksum covers the chunk's type and its 13 data bytes, 17 bytes from offset 12, and so
  // has to be computed after both sizes are written. Left stale, it would get the file refused for
  // its checksum and the size limit would go untested.
  PutBE32(Png, 29, Crc32(Png.data() + 12, 17));
  return Png;
}

// A file that cannot be opened gives no bytes, so a comparison with the expected contents fails
// instead of throwing.
TBytes ReadBytes(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// All the ways to ask an image whether it holds something must agree. A load that fails halfway
// could otherwise leave a size, a type or the bytes of the picture before it.
void ExpectEmpty(const TCairoImage& Image) {
  EXPECT_FALSE(Image.HasImage());
  EXPECT_FALSE(Image.IsPNG());
  EXPECT_FALSE(Image.IsSVG());
  EXPECT_EQ(Image.Width(), 0u);
  EXPECT_EQ(Image.Height(), 0u);
  EXPECT_TRUE(Image.Buffer().empty());
}

// --- surfaces -------------------------------------------------------------------------

TEST(CanvasSurface, NewCanvasPaintsItsSurfaceWhite) {
  TBitmap bmp(60, 40);
  ASSERT_TRUE(IsColor(bmp, 30, 20, clBlack, 0));  // a new bitmap is black
  TCairoCanvas c(bmp, &bmp);
  EXPECT_TRUE(AllWhite(bmp));
}

TEST(CanvasSurface, CanvasDestroyedWithoutDrawingLeavesWhiteOnTheTarget) {
  TBitmap target(60, 40);
  {
    TCairoCanvas c(target);
    EXPECT_TRUE(IsColor(target, 30, 20, clBlack, 0));  // the private bitmap is white, the target not yet
  }
  EXPECT_TRUE(AllWhite(target));
}

TEST(CanvasSurface, PrivateBitmapReachesTheTargetOnRepaintAndDestruction) {
  TBitmap target(60, 40);
  {
    TCairoCanvas c(target);
    // With the pen clear only the fill can leave colour, so the pixels around the rectangles stay
    // exactly white.
    SetPen(c, clBlack, 1, psClear);
    SetBrush(c, kBlue);
    c.FillRect({10, 10, 20, 20});
    EXPECT_TRUE(IsColor(target, 15, 15, clBlack, 0));
    c.Repaint();
    EXPECT_TRUE(IsColor(target, 15, 15, kBlue, 0));
    // Repaint copies the whole private bitmap and not only what was drawn: this pixel was black on
    // the target and turns white with it.
    EXPECT_TRUE(IsWhite(target, 30, 30));
    SetBrush(c, kRed);
    c.FillRect({30, 10, 40, 20});
    // The red rectangle is so far only in the private bitmap; the target still shows the white of
    // the last Repaint, and red arrives when the canvas is destroyed.
    EXPECT_TRUE(IsWhite(target, 35, 15));
  }
  EXPECT_TRUE(IsColor(target, 15, 15, kBlue, 0));
  EXPECT_TRUE(IsColor(target, 35, 15, kRed, 0));
}

TEST(CanvasSurface, DrawingWithADestinationBitmapGoesStraightIntoIt) {
  TBitmap bmp(60, 40);
  TCairoCanvas c(bmp, &bmp);
  SetBrush(c, kGreen);
  c.Pen.Style = psClear;
  c.Rectangle(10, 10, 30, 30);
  EXPECT_TRUE(IsColor(bmp, 20, 20, kGreen, 0));
  EXPECT_TRUE(IsWhite(bmp, 40, 20));
}

TEST(CanvasSurface, ScaleIsTheLargerSideAndOneUnitStaysOnePixel) {
  struct Case {
    int32_t W, H, Scale;
  };
  for (const Case& k : {Case{200, 50, 200}, Case{50, 200, 200}, Case{64, 64, 64}, Case{1, 30, 30}}) {
    SCOPED_TRACE(std::to_string(k.W) + " x " + std::to_string(k.H));
    TSheet s(k.W, k.H);
    EXPECT_EQ(s.Canvas.Scale(), k.Scale);
    EXPECT_EQ(s.Canvas.ClipRect(), (TRect{0, 0, k.W, k.H}));
    // The 1 x 30 sheet is only there for the scale and the clip rectangle; the pixel probes below
    // reach column 20 and would fall outside it.
    if (k.W < 30 || k.H < 30) continue;
    s.Canvas.Pen.Style = psClear;
    SetBrush(s.Canvas, kRed);
    s.Canvas.FillRect({10, 12, 20, 22});  // pixels 10..19 x 12..21
    EXPECT_TRUE(IsColor(s.Bmp, 10, 12, kRed, 2));
    EXPECT_TRUE(IsColor(s.Bmp, 19, 21, kRed, 2));
    EXPECT_TRUE(IsColor(s.Bmp, 9, 15, clWhite, 2));
    EXPECT_TRUE(IsColor(s.Bmp, 20, 15, clWhite, 2));
    EXPECT_TRUE(IsColor(s.Bmp, 15, 11, clWhite, 2));
    EXPECT_TRUE(IsColor(s.Bmp, 15, 22, clWhite, 2));
  }
}

// Every drawing call of a canvas without a surface does nothing.
void DrawEverything(TCairoCanvas& c, const TCairoImage& Image) {
  // Nothing is asserted here: the callers check that the canvas has no cairo context, and a method
  // that used it regardless would show as a crash. A new drawing method is covered only once it is
  // added to this list.
  c.MoveTo(1, 1);
  c.LineTo(10, 10);
  c.Rectangle(0, 0, 10, 10);
  c.FillRect({0, 0, 10, 10});
  c.Ellipse(0, 0, 10, 10);
  c.RoundRect(0, 0, 10, 10, 4, 4);
  const std::array<TPoint, 3> pts{TPoint{0, 0}, TPoint{10, 0}, TPoint{5, 5}};
  c.Polygon(pts);
  c.PolyBezier(0, 0, 3, 3, 6, 6, 9, 9);
  c.DrawImage(0, 0, &Image);
  c.StretchDrawImage({0, 0, 9, 9}, &Image);
  c.TextOut(0, 0, "Hello");
  c.Repaint();
}

TEST(CanvasSurface, MeasuringCanvasHasNoSurfaceAndStillMeasuresText) {
  TCairoImage image;
  const TBytes png = MakePng(4, 4, kRed);
  image.LoadPNGFromBuffer(png.data(), png.size());
  {
    TCairoCanvas c;
    EXPECT_EQ(c.Scale(), 0);
    EXPECT_EQ(c.Cairo(), nullptr);
    DrawEverything(c, image);
    c.Font.SetSize(12);
    // The font's name is left at its default, and the figures are those that Arial12Metrics
    // expects of Arial, so the default family has to measure like Arial.
    EXPECT_EQ(c.TextWidth("Hello"), 38);
    EXPECT_EQ(c.TextHeight("Hello"), 19);
  }
  {
    TBitmap empty;  // a canvas over an empty bitmap only measures as well
    TCairoCanvas c(empty);
    EXPECT_EQ(c.Scale(), 0);
    EXPECT_EQ(c.Cairo(), nullptr);
    DrawEverything(c, image);
    EXPECT_GT(c.TextWidth("Hello"), 0);
    EXPECT_TRUE(empty.Empty());
  }
}

// --- pen and brush ----------------------------------------------------------------------

struct TShapeCase {
  const char* Name;
  std::function<void(TCairoCanvas&)> Draw;
};

// Three shapes over (10, 10)-(50, 40) whose left side runs through (10, 25).
const std::vector<TShapeCase>& Shapes() {
  // Static, because the function returns a reference and the list has to outlive the call. The
  // RoundRect's third size of 10 makes corners of radius 5, so at row 25 its left side is straight
  // like the rectangle's.
  static const std::vector<TShapeCase> shapes{
      {"Rectangle", [](TCairoCanvas& c) { c.Rectangle(10, 10, 50, 40); }},
      {"Ellipse", [](TCairoCanvas& c) { c.Ellipse(10, 10, 50, 40); }},
      {"RoundRect", [](TCairoCanvas& c) { c.RoundRect(10, 10, 50, 40, 10, 10); }},
  };
  return shapes;
}

TEST(CanvasPenBrush, ClearPenOrBrushLeavesOutOutlineOrFill) {
  struct Case {
    TPenStyle Pen;
    TBrushStyle Brush;
    bool Outline, Fill;
  };
  const Case cases[] = {
      {psSolid, bsSolid, true, true},
      {psClear, bsSolid, false, true},
      {psSolid, bsClear, true, false},
      {psClear, bsClear, false, false},
  };
  for (const TShapeCase& shape : Shapes()) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(shape.Name) + " pen " + std::to_string(k.Pen) + " brush " + std::to_string(k.Brush));
      TSheet s(100, 60);
      // A pen of width 3 on the edge x = 10 reaches from 8.5 to 11.5, so it covers the whole of
      // pixel column 9. The ellipse's side bends away slightly there, which is why the outline is
      // given a tolerance of 40.
      SetPen(s.Canvas, kRed, 3, k.Pen);
      SetBrush(s.Canvas, kBlue, k.Brush);
      shape.Draw(s.Canvas);
      // The outline is centred on the shape's edge: pixel 9 lies under it, outside the fill.
      EXPECT_TRUE(IsColor(s.Bmp, 9, 25, k.Outline ? kRed : clWhite, k.Outline ? 40 : 0));
      EXPECT_TRUE(IsColor(s.Bmp, 30, 25, k.Fill ? kBlue : clWhite, 0));
      EXPECT_TRUE(IsWhite(s.Bmp, 70, 25));
      // An error in a cairo context is sticky: from then on it ignores every drawing call. The
      // status would show an error that pixels drawn earlier cannot.
      EXPECT_EQ(cairo_status(s.Canvas.Cairo()), CAIRO_STATUS_SUCCESS);
    }
  }
}

TEST(CanvasPenBrush, ShapeThatDrawsNothingLeavesNoPathForTheNextShape) {
  // Each of these draws nothing over (10, 10)-(50, 40); the rectangle that
  // follows must fill only itself.
  struct Case {
    const char* Name;
    TPenStyle Pen;
    TBrushStyle Brush;
    std::function<void(TCairoCanvas&)> Draw;
  };
  // The polygon cases capture this array by reference, so it has to live as long as the list of
  // cases.
  const std::array<TPoint, 3> tri{TPoint{10, 10}, TPoint{50, 10}, TPoint{30, 40}};
  const Case cases[] = {
      {"both clear rectangle", psClear, bsClear, [](TCairoCanvas& c) { c.Rectangle(10, 10, 50, 40); }},
      {"both clear ellipse", psClear, bsClear, [](TCairoCanvas& c) { c.Ellipse(10, 10, 50, 40); }},
      {"both clear roundrect", psClear, bsClear, [](TCairoCanvas& c) { c.RoundRect(10, 10, 50, 40, 8, 8); }},
      {"fill rect with clear brush", psSolid, bsClear, [](TCairoCanvas& c) { c.FillRect({10, 10, 50, 40}); }},
      {"polygon with clear brush", psSolid, bsClear, [&tri](TCairoCanvas& c) { c.Polygon(tri); }},
      {"polygon with clear pen", psClear, bsSolid, [&tri](TCairoCanvas& c) { c.Polygon(tri); }},
      {"line with clear pen", psClear, bsSolid,
       [](TCairoCanvas& c) {
         c.MoveTo(10, 25);
         c.LineTo(50, 25);
       }},
      {"bezier with clear pen", psClear, bsSolid, [](TCairoCanvas& c) { c.PolyBezier(10, 25, 20, 10, 40, 40, 50, 25); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TSheet s(100, 60);
    SetPen(s.Canvas, kRed, 3, k.Pen);
    SetBrush(s.Canvas, kBlue, k.Brush);
    k.Draw(s.Canvas);
    // Checked before the next shape is drawn, so that ink from the case itself is told apart from
    // a leftover path that only the later fill brings out.
    EXPECT_TRUE(AllWhite(s.Bmp));
    SetPen(s.Canvas, kRed, 1, psClear);
    SetBrush(s.Canvas, kGreen);
    s.Canvas.Rectangle(60, 10, 90, 40);
    EXPECT_TRUE(IsColor(s.Bmp, 75, 25, kGreen, 0));
    // Cairo keeps a path until it is filled, stroked or dropped, so one left behind would be
    // filled in green together with the rectangle. That rectangle starts at column 60; columns 0
    // to 57 must stay white.
    EXPECT_EQ(CountInked(s.Bmp, 0, 0, 58, 60), 0);
  }
}

TEST(CanvasPenBrush, PolygonIsFilledAndOutlined) {
  TSheet s(100, 60);
  SetPen(s.Canvas, kRed, 3);
  SetBrush(s.Canvas, kBlue);
  // Only the four corners are given. The side from (10, 50) back to (10, 10) has to be added by
  // the canvas, and the pixel at (9, 30) lies on that side.
  const std::array<TPoint, 4> quad{TPoint{10, 10}, TPoint{60, 10}, TPoint{60, 50}, TPoint{10, 50}};
  s.Canvas.Polygon(quad);
  EXPECT_TRUE(IsColor(s.Bmp, 35, 30, kBlue, 0));
  EXPECT_TRUE(IsColor(s.Bmp, 9, 30, kRed, 0));   // left side
  EXPECT_TRUE(IsColor(s.Bmp, 35, 50, kRed, 0));  // the closing side back to the start
  EXPECT_TRUE(IsWhite(s.Bmp, 80, 30));
}

TEST(CanvasPenBrush, SystemColourFillsBlackButStrokesInItsLowBytes) {
  struct Case {
    TColor Value, Fill, Stroke;
  };
  // The first four values have their top bit set. As a brush each of them fills black; as a pen
  // each keeps its low three bytes, so 0x800000FF strokes red and -1, whose bytes are all 0xFF,
  // strokes white. The last two are plain colours and come out the same both ways.
  const Case cases[] = {
      {static_cast<TColor>(0x80000005), clBlack, 0x000005},
      {static_cast<TColor>(0x800000FF), clBlack, kRed},
      {static_cast<TColor>(0xFF00FF00), clBlack, kGreen},
      {-1, clBlack, clWhite},
      {clBlack, clBlack, clBlack},
      {0x00C08040, 0x00C08040, 0x00C08040},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(Hex(k.Value));
    TSheet s(100, 60);
    SetPen(s.Canvas, k.Value, 1, psClear);
    SetBrush(s.Canvas, k.Value);
    s.Canvas.Rectangle(10, 10, 40, 40);
    EXPECT_TRUE(IsColor(s.Bmp, 25, 25, k.Fill, 1));
    // The fill was drawn with the pen clear, so the pen's colour shows here for the first time, on
    // a line well to the right of the filled square.
    SetPen(s.Canvas, k.Value, 6);
    s.Canvas.MoveTo(50, 30);
    s.Canvas.LineTo(90, 30);  // rows 27..32
    EXPECT_TRUE(IsColor(s.Bmp, 70, 30, k.Stroke, 1));
  }
}

TEST(CanvasPenBrush, ColourBytesAreRedGreenBlueFromTheLowByte) {
  struct Case {
    TColor Color;
    uint32_t Stored;  // as cairo keeps it: 0x00RRGGBB
  };
  // The last colour has three different bytes, so swapping any two channels would change the
  // stored value. The pure colours alone would not show how bytes between 0 and 255 are passed on.
  for (const Case& k : {Case{kRed, 0xFF0000}, Case{kGreen, 0x00FF00}, Case{kBlue, 0x0000FF},
                        Case{0x00332211, 0x112233}}) {
    SCOPED_TRACE(Hex(k.Color));
    TSheet s(40, 40);
    s.Canvas.Pen.Style = psClear;
    SetBrush(s.Canvas, k.Color);
    s.Canvas.FillRect({5, 5, 30, 30});
    EXPECT_EQ(RawPixel(s.Bmp, 15, 15), k.Stored);
    // Pixel must undo the swap that RawPixel shows: cairo stores 0x112233 and the canvas's colour
    // is 0x00332211. Had the canvas and Pixel the same mistake, this check would still pass, and
    // only the raw one would fail.
    EXPECT_EQ(s.Bmp.Pixel(15, 15), k.Color);
    SetPen(s.Canvas, k.Color, 4);
    s.Canvas.MoveTo(0, 36);
    // A line of width 4 on y = 36 covers rows 34 to 37, below the filled square, so row 35 shows
    // the colour of the pen and not of the brush.
    s.Canvas.LineTo(40, 36);
    EXPECT_EQ(RawPixel(s.Bmp, 20, 35), k.Stored);
  }
}

TEST(CanvasPenBrush, LaterShapesCoverEarlierOnes) {
  for (bool redFirst : {true, false}) {
    SCOPED_TRACE(redFirst ? "red first" : "blue first");
    TSheet s(100, 60);
    s.Canvas.Pen.Style = psClear;
    const auto red = [&] {
      SetBrush(s.Canvas, kRed);
      s.Canvas.Rectangle(10, 10, 50, 40);
    };
    const auto blue = [&] {
      SetBrush(s.Canvas, kBlue);
      s.Canvas.Ellipse(30, 20, 80, 50);
    };
    if (redFirst) {
      red();
      blue();
    } else {
      blue();
      red();
    }
    // The ellipse has its centre at (55, 35) and half axes of 25 and 15, so this pixel lies inside
    // both shapes and shows whichever came last. The next two probes each lie in one shape only
    // and must not depend on the order.
    EXPECT_TRUE(IsColor(s.Bmp, 45, 35, redFirst ? kBlue : kRed, 0));  // in both
    EXPECT_TRUE(IsColor(s.Bmp, 15, 15, kRed, 0));
    EXPECT_TRUE(IsColor(s.Bmp, 60, 40, kBlue, 0));
  }
}

// --- dashes ---------------------------------------------------------------------------

// Lengths of the alternating dark and light runs along row Y from X1 to X2
// (exclusive), starting with the first dark pixel.
std::vector<int> Runs(const TBitmap& Bmp, int32_t Y, int32_t X1, int32_t X2, int32_t* FirstDark) {
  // The leading light pixels are skipped, so entry 0 is a dark run and even entries stay dark. A
  // row without a dark pixel gives an empty list and sets FirstDark to X2.
  std::vector<int> runs;
  int32_t x = X1;
  while (x < X2 && !Dark(Bmp.Pixel(x, Y))) ++x;
  *FirstDark = x;
  bool dark = true;
  while (x < X2) {
    int n = 0;
    while (x < X2 && Dark(Bmp.Pixel(x, Y)) == dark) {
      ++n;
      ++x;
    }
    runs.push_back(n);
    dark = !dark;
  }
  return runs;
}

// Joins the runs with spaces for the failure messages, as in "9 9 9"; an empty list gives an empty
// string.
std::string Join(const std::vector<int>& v) {
  std::string s;
  for (int n : v) s += (s.empty() ? "" : " ") + std::to_string(n);
  return s;
}

TEST(CanvasDash, PenStylesDashInMultiplesOfTheWidth) {
  struct Case {
    TPenStyle Style;
    int32_t Width;
    std::vector<int> Pattern;  // dark, light, dark, ...
  };
  // The patterns are multiples of the pen's width: a dash is 3 widths and 4 in the dash-dot
  // styles, a dot is 1 and every gap is 3. So psDashDot at width 4 gives 16, 12, 4, 12.
  const Case cases[] = {
      {psDashDot, 3, {12, 9, 3, 9}},
      {psDash, 3, {9, 9}},
      {psDot, 3, {3, 9}},
      {psDashDotDot, 3, {12, 9, 3, 9, 3, 9}},
      {psDash, 2, {6, 6}},
      {psDashDot, 4, {16, 12, 4, 12}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("style " + std::to_string(k.Style) + " width " + std::to_string(k.Width));
    TSheet s(260, 40);
    SetPen(s.Canvas, clBlack, k.Width, k.Style);
    s.Canvas.MoveTo(10, 20);
    s.Canvas.LineTo(250, 20);
    int32_t first = 0;
    // Row 20 lies fully inside the stroke at each of these widths, so its runs are the lengths
    // along the line, with blending only at the ends of the dashes.
    const std::vector<int> runs = Runs(s.Bmp, 20, 0, 260, &first);
    EXPECT_NEAR(first, 10, 1);
    // Compare every run but the last dash, which the end of the line may cut
    // short, and the white after it.
    ASSERT_GE(runs.size(), 2 * k.Pattern.size() + 2) << Join(runs);
    // Every pattern has an even number of entries, so the modulo keeps dark runs on dark entries
    // through all repetitions. One pixel of leeway allows for a dash that ends inside a pixel.
    for (size_t i = 0; i + 2 < runs.size(); ++i) {
      EXPECT_NEAR(runs[i], k.Pattern[i % k.Pattern.size()], 1) << "run " << i << " of " << Join(runs);
    }
  }
}

TEST(CanvasDash, SolidPenAfterADashedOneDrawsAnUnbrokenLine) {
  TSheet s(260, 40);
  SetPen(s.Canvas, clBlack, 3, psDash);
  s.Canvas.MoveTo(10, 10);
  s.Canvas.LineTo(250, 10);
  SetPen(s.Canvas, clBlack, 3, psSolid);
  s.Canvas.MoveTo(10, 30);
  s.Canvas.LineTo(250, 30);
  int32_t first = 0;
  // The line runs from 10 to 250, which is 240 dark pixels, and the 10 columns up to 260 stay
  // white. A dash pattern still set in the context would break it into many runs.
  EXPECT_EQ(Runs(s.Bmp, 30, 0, 260, &first), (std::vector<int>{240, 10}));
  // Shows that the first line really was dashed, without which the check above would prove
  // nothing. At width 3 a dash and its gap take 18 pixels, which makes well over 20 runs in 240
  // pixels.
  EXPECT_GT(Runs(s.Bmp, 10, 0, 260, &first).size(), 10u);
}

TEST(CanvasDash, ZeroOrNegativeWidthWithADashedStyleKeepsTheCanvasUsable) {
  // Dash lengths follow from the pen's width, so width 0 would give a pattern of zeros and -2 a
  // negative one. Cairo rejects both and puts the context into an error state, after which nothing
  // more would be drawn.
  for (int32_t width : {0, -2}) {
    for (TPenStyle style : {psDash, psDot, psDashDot, psDashDotDot}) {
      SCOPED_TRACE("width " + std::to_string(width) + " style " + std::to_string(style));
      TSheet s(100, 60);
      SetPen(s.Canvas, kRed, width, style);
      SetBrush(s.Canvas, kBlue);
      s.Canvas.MoveTo(10, 10);
      s.Canvas.LineTo(90, 10);
      s.Canvas.Rectangle(10, 20, 40, 50);
      EXPECT_EQ(cairo_status(s.Canvas.Cairo()), CAIRO_STATUS_SUCCESS);
      EXPECT_TRUE(IsColor(s.Bmp, 25, 35, kBlue, 0));
      // A solid pen of ordinary width comes last, to show that neither the pattern nor an error of
      // the odd pen stays in the context.
      SetPen(s.Canvas, kGreen, 3);
      s.Canvas.MoveTo(50, 40);
      s.Canvas.LineTo(90, 40);
      EXPECT_TRUE(IsColor(s.Bmp, 70, 40, kGreen, 0));
    }
  }
}

// --- shapes ---------------------------------------------------------------------------

TEST(CanvasShape, RoundRectCornerRadiusIsHalfOfX3WhateverY3Is) {
  // 120 x 80 at (10, 10), X3 = 40: corners of radius 20 centred 20 pixels in.
  struct Probe {
    int32_t X, Y;
    bool Filled;
  };
  const Probe probes[] = {
      // Near every corner: a pixel 4.5 pixels in along the diagonal lies outside the
      // rounded shape (22 from the arc's centre), one 7.5 pixels in lies inside (17.7).
      {14, 14, false}, {17, 17, true},   {125, 14, false}, {122, 17, true},
      {14, 85, false}, {17, 82, true},   {125, 85, false}, {122, 82, true},
      {11, 11, false}, {128, 88, false}, {70, 11, true},   {11, 50, true},
      {128, 50, true}, {70, 88, true},   {70, 50, true},
  };
  std::vector<TColor> first;
  // The radius follows from X3 alone, so 0, which would give square corners, and 200, which is
  // more than the shape's height, must change nothing.
  for (int32_t y3 : {40, 0, 7, 200}) {
    SCOPED_TRACE("Y3 " + std::to_string(y3));
    TSheet s(140, 100);
    s.Canvas.Pen.Style = psClear;
    SetBrush(s.Canvas, kBlue);
    s.Canvas.RoundRect(10, 10, 130, 90, 40, y3);
    for (const Probe& p : probes) EXPECT_TRUE(IsColor(s.Bmp, p.X, p.Y, p.Filled ? kBlue : clWhite, 0));
    std::vector<TColor> pixels;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 140; ++x) pixels.push_back(s.Bmp.Pixel(x, y));
    // The picture of the first Y3 is kept and the other three are compared with it pixel by pixel,
    // which also catches changes at the antialiased edges that the probes avoid.
    if (first.empty()) {
      first = pixels;
    } else {
      EXPECT_TRUE(pixels == first) << "the picture changes with Y3";
    }
  }
}

TEST(CanvasShape, EllipseIsInscribedInItsRectangle) {
  TSheet s(100, 60);
  s.Canvas.Pen.Style = psClear;
  SetBrush(s.Canvas, kBlue);
  // The centre is (50, 30) and the half axes are 40 and 20. The white probes at (12, 12) and (87,
  // 47) lie inside the bounding rectangle but outside the curve, so a filled rectangle would fail
  // there.
  s.Canvas.Ellipse(10, 10, 90, 50);
  EXPECT_TRUE(IsColor(s.Bmp, 50, 30, kBlue, 0));
  EXPECT_TRUE(IsColor(s.Bmp, 12, 30, kBlue, 0));
  EXPECT_TRUE(IsColor(s.Bmp, 50, 12, kBlue, 0));
  EXPECT_TRUE(IsWhite(s.Bmp, 12, 12));
  EXPECT_TRUE(IsWhite(s.Bmp, 87, 47));
  EXPECT_TRUE(IsWhite(s.Bmp, 50, 8));
}

TEST(CanvasShape, EllipseWithoutWidthIsOnePixelWide) {
  TSheet s(100, 60);
  SetPen(s.Canvas, clBlack, 1);
  SetBrush(s.Canvas, clBlack);
  s.Canvas.Ellipse(50, 10, 50, 50);
  EXPECT_EQ(cairo_status(s.Canvas.Cairo()), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(CountInked(s.Bmp, 48, 25, 52, 35), 0);
  // The ellipse stands on x = 50 and the pen is one unit wide, so ink may appear from column 47 to
  // 52 only. Both sides are checked over the full height of the sheet.
  EXPECT_EQ(CountInked(s.Bmp, 0, 0, 47, 60), 0);
  EXPECT_EQ(CountInked(s.Bmp, 53, 0, 100, 60), 0);
  SetPen(s.Canvas, clBlack, 1, psClear);
  SetBrush(s.Canvas, kGreen);
  s.Canvas.Rectangle(60, 10, 90, 40);
  EXPECT_TRUE(IsColor(s.Bmp, 75, 25, kGreen, 0));
}

TEST(CanvasShape, EllipseWithoutHeightDrawsNothingAndLaterShapesStillDraw) {
  struct Case {
    int32_t X1, Y1, X2, Y2;
  };
  // All three have no height. The second has no width either, and the third also runs from right
  // to left, so a check on the width alone would not catch them.
  for (const Case& k : {Case{10, 30, 90, 30}, Case{40, 40, 40, 40}, Case{90, 20, 10, 20}}) {
    SCOPED_TRACE(std::to_string(k.X1) + "," + std::to_string(k.Y1) + "," + std::to_string(k.X2) + "," +
                 std::to_string(k.Y2));
    TSheet s(100, 60);
    SetPen(s.Canvas, kRed, 3);
    SetBrush(s.Canvas, kBlue);
    s.Canvas.Ellipse(k.X1, k.Y1, k.X2, k.Y2);
    EXPECT_TRUE(AllWhite(s.Bmp));
    EXPECT_EQ(cairo_status(s.Canvas.Cairo()), CAIRO_STATUS_SUCCESS);
    // Drawn with the pen and brush still set from the ellipse, so both outline and fill have to
    // work without any setting being renewed.
    s.Canvas.Rectangle(20, 10, 60, 50);
    EXPECT_TRUE(IsColor(s.Bmp, 40, 30, kBlue, 0));
    EXPECT_TRUE(IsColor(s.Bmp, 19, 30, kRed, 0));
    s.Canvas.MoveTo(70, 10);
    s.Canvas.LineTo(70, 50);
    EXPECT_TRUE(IsColor(s.Bmp, 70, 30, kRed, 0));
  }
}

TEST(CanvasShape, LineToContinuesFromItsEndPoint) {
  TSheet s(120, 80);
  SetPen(s.Canvas, kRed, 2);
  s.Canvas.MoveTo(10, 10);
  s.Canvas.LineTo(100, 10);
  s.Canvas.LineTo(100, 70);
  EXPECT_TRUE(IsColor(s.Bmp, 50, 10, kRed, 0));
  EXPECT_TRUE(IsColor(s.Bmp, 100, 40, kRed, 0));
  EXPECT_TRUE(IsWhite(s.Bmp, 55, 40));  // no line from (10, 10) to (100, 70)
}

TEST(CanvasShape, MoveToStartsANewLine) {
  TSheet s(120, 80);
  SetPen(s.Canvas, kRed, 2);
  s.Canvas.MoveTo(10, 10);
  s.Canvas.LineTo(60, 10);
  s.Canvas.MoveTo(10, 50);
  s.Canvas.LineTo(60, 50);
  EXPECT_TRUE(IsColor(s.Bmp, 30, 10, kRed, 0));
  EXPECT_TRUE(IsColor(s.Bmp, 30, 50, kRed, 0));
  EXPECT_EQ(CountInked(s.Bmp, 0, 15, 120, 45), 0);  // nothing joins the two lines
}

// The canvas has to keep its own line position while shapes build paths in the same cairo context,
// whose current point they move. LineTo must start from (10, 80) and not from where the shape
// ended.
TEST(CanvasShape, ShapesBetweenMoveToAndLineToAreNotJoinedByTheLine) {
  const std::function<void(TCairoCanvas&)> shapes[] = {
      [](TCairoCanvas& c) { c.Rectangle(100, 10, 150, 40); },
      [](TCairoCanvas& c) { c.Ellipse(100, 10, 150, 40); },
      [](TCairoCanvas& c) { c.RoundRect(100, 10, 150, 40, 10, 10); },
      [](TCairoCanvas& c) {
        const std::array<TPoint, 3> tri{TPoint{100, 10}, TPoint{150, 10}, TPoint{125, 40}};
        c.Polygon(tri);
      },
      [](TCairoCanvas& c) { c.PolyBezier(100, 10, 110, 40, 140, 40, 150, 10); },
  };
  for (size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE("shape " + std::to_string(i));
    TSheet s(160, 100);
    SetPen(s.Canvas, kRed, 2);
    SetBrush(s.Canvas, kBlue);
    s.Canvas.MoveTo(10, 80);
    shapes[i](s.Canvas);
    s.Canvas.LineTo(60, 80);
    // ASSERT, because the emptiness checked below means something only if the shape was drawn at
    // all.
    ASSERT_GT(CountInked(s.Bmp, 95, 5, 155, 45), 0);
    EXPECT_EQ(CountInked(s.Bmp, 0, 45, 160, 75), 0);  // nothing from the shape down to the line
    // A line starting at the shape instead of at (10, 80) would come in from the right and cross
    // this area beyond its end at x = 60.
    EXPECT_EQ(CountInked(s.Bmp, 61, 75, 160, 100), 0);
    EXPECT_EQ(CountInked(s.Bmp, 0, 0, 95, 45), 0);
  }
}

TEST(CanvasShape, LineToWithAClearPenDrawsNothing) {
  TSheet s(120, 80);
  SetPen(s.Canvas, kRed, 4, psClear);
  s.Canvas.MoveTo(10, 10);
  s.Canvas.LineTo(100, 10);
  s.Canvas.LineTo(100, 70);
  EXPECT_TRUE(AllWhite(s.Bmp));
}

TEST(CanvasShape, PolyBezierIsStrokedWithThePen) {
  // From (10, 50) over controls (40, 10) and (70, 10) to (100, 50): the curve's
  // middle is (55, 20).
  for (TPenStyle style : {psSolid, psClear}) {
    SCOPED_TRACE(style == psSolid ? "solid" : "clear");
    TSheet s(120, 80);
    SetPen(s.Canvas, kRed, 4, style);
    SetBrush(s.Canvas, kBlue);
    // At its middle a cubic curve weighs its points 1, 3, 3, 1 over 8: x = (10 + 120 + 210 + 100)
    // / 8 = 55 and y = (50 + 30 + 30 + 50) / 8 = 20.
    s.Canvas.PolyBezier(10, 50, 40, 10, 70, 10, 100, 50);
    if (style == psSolid) {
      EXPECT_TRUE(IsColor(s.Bmp, 55, 20, kRed, 20));
      EXPECT_TRUE(IsColor(s.Bmp, 11, 49, kRed, 100));
      EXPECT_TRUE(IsWhite(s.Bmp, 55, 40));  // stroked, not filled
      EXPECT_TRUE(IsWhite(s.Bmp, 40, 12));  // does not go to the control points
    } else {
      EXPECT_TRUE(AllWhite(s.Bmp));
    }
  }
}

// --- pictures -------------------------------------------------------------------------

TEST(CanvasImage, LoadsPngAndSvgBuffers) {
  const TBytes png = MakePng(100, 50, kRed);
  TCairoImage image;
  image.LoadPNGFromBuffer(png.data(), png.size());
  EXPECT_TRUE(image.IsPNG());
  EXPECT_FALSE(image.IsSVG());
  EXPECT_TRUE(image.HasImage());
  EXPECT_EQ(image.Width(), 100u);
  EXPECT_EQ(image.Height(), 50u);
  // The image keeps the file's bytes as they came, beside what it decoded, and they must match
  // exactly because saving writes them out again.
  EXPECT_EQ(image.Buffer(), png);

  struct Case {
    const char* Name;
    std::string Text;
    uint32_t W, H;
  };
  // The second document has no width or height of its own, so its size has to come from the view
  // box, 40 x 20.
  const Case cases[] = {
      {"pixel size", MakeSvg(64, 32, "#00ff00"), 64, 32},
      {"view box only",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 20\"><circle cx=\"20\" cy=\"10\" r=\"5\"/></svg>", 40,
       20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    image.LoadSVGFromBuffer(k.Text.data(), k.Text.size());  // replaces the PNG
    EXPECT_TRUE(image.IsSVG());
    EXPECT_FALSE(image.IsPNG());
    EXPECT_EQ(image.Width(), k.W);
    EXPECT_EQ(image.Height(), k.H);
    EXPECT_EQ(image.Buffer(), Bytes(k.Text));
  }
}

TEST(CanvasImage, UndecodableBytesLeaveTheImageEmpty) {
  const TBytes png = MakePng(100, 50, kRed);
  const std::string svg = MakeSvg(10, 10, "red");
  // A text chunk after the header that claims 1.6 GB: the PNG library would
  // allocate and clear that much before finding the file too short.
  TBytes hugeChunk(png.begin(), png.begin() + 33);
  // The first 33 bytes are the signature (8) and the whole header chunk (25). The length that
  // follows, 0x61000025, is 1627389989 bytes, of which only two are there.
  hugeChunk.insert(hugeChunk.end(), {0x61, 0x00, 0x00, 0x25, 't', 'E', 'X', 't', 'a', 'b'});
  struct Case {
    const char* Name;
    TBytes Bytes;
    bool AsSvg;
  };
  // The last 12 bytes of a PNG are its empty end chunk, so the file without them still has all its
  // pixels and is refused all the same. The cases without bytes may pass a null pointer, since an
  // empty vector need not have storage.
  const Case cases[] = {
      {"png with a chunk claiming 1.6 GB", hugeChunk, false},
      {"png cut to half", TBytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), false},
      {"png cut after its header", TBytes(png.begin(), png.begin() + 33), false},
      {"png signature only", TBytes(png.begin(), png.begin() + 8), false},
      {"png without its last chunk", TBytes(png.begin(), png.end() - 12), false},
      {"no bytes as png", TBytes{}, false},
      {"svg bytes as png", Bytes(svg), false},
      {"png bytes as svg", png, true},
      {"text as svg", Bytes("this is no picture"), true},
      {"svg cut short", Bytes(svg.substr(0, 30)), true},
      {"no bytes as svg", TBytes{}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TCairoImage image;
    // Loading a good picture first makes the check stricter: a failed load has to remove the old
    // picture and not merely add nothing.
    const TBytes good = MakePng(4, 4, kBlue);
    image.LoadPNGFromBuffer(good.data(), good.size());
    ASSERT_TRUE(image.HasImage());
    if (k.AsSvg) {
      image.LoadSVGFromBuffer(k.Bytes.data(), k.Bytes.size());
    } else {
      image.LoadPNGFromBuffer(k.Bytes.data(), k.Bytes.size());
    }
    ExpectEmpty(image);
    TSheet s(20, 20);
    s.Canvas.DrawImage(0, 0, &image);  // an empty image is skipped
    EXPECT_TRUE(AllWhite(s.Bmp));
  }
}

TEST(CanvasImage, PngClaimingTooManyPixelsIsNotDecoded) {
  // A real, decodable picture just over 2^26 pixels: 8193 x 8193 one-bit grey
  // compresses to a few kilobytes.
  cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_A1, 8193, 8193);
  ASSERT_EQ(cairo_surface_status(big), CAIRO_STATUS_SUCCESS);
  const TBytes bigPng = SurfaceToPng(big);
  cairo_surface_destroy(big);
  // Makes sure that the file is small, so that its refusal must come from the number of pixels and
  // not from the number of bytes.
  ASSERT_LT(bigPng.size(), 1u << 20);

  const TBytes small = MakePng(10, 10, kRed);
  struct Case {
    const char* Name;
    TBytes Bytes;
  };
  // The limits are separate: 40000 x 1 has few pixels but a side longer than a bitmap may have,
  // while 30000 x 30000 stays within the side and has 900 million pixels. The last height is the
  // largest 32-bit number and would turn negative in a signed integer.
  const Case cases[] = {
      {"8193 x 8193", bigPng},
      {"header claims 30000 x 30000", WithClaimedSize(small, 30000, 30000)},
      {"header claims 40000 x 1", WithClaimedSize(small, 40000, 1)},
      {"header claims 1 x 4294967295", WithClaimedSize(small, 1, 0xFFFFFFFFu)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TCairoImage image;
    image.LoadPNGFromBuffer(k.Bytes.data(), k.Bytes.size());
    ExpectEmpty(image);
  }
  // The header rewriting itself keeps a picture readable.
  TCairoImage same;
  // Claiming the true size must give back a file that loads. Were the offsets or the checksum
  // wrong, the rewritten files above would be refused for that reason and their cases would pass
  // without testing the limit.
  const TBytes rewritten = WithClaimedSize(small, 10, 10);
  same.LoadPNGFromBuffer(rewritten.data(), rewritten.size());
  EXPECT_TRUE(same.IsPNG());
  EXPECT_EQ(same.Width(), 10u);
}

// An SVG's own size is kept within a bitmap's largest side, however large
// the number it gives (past what an integer holds too).
TEST(CanvasImage, SvgSizeIsCappedAtTheLargestSide) {
  struct Case {
    const char* Width;
    uint32_t Expected;
  } cases[] = {{"120", 120}, {"40000", TBitmap::MaxSide}, {"3e30", TBitmap::MaxSide}, {"1e30in", TBitmap::MaxSide}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    // Only the width is varied. The height of 7 has to come through unchanged, so each side is
    // capped by itself and the picture is not scaled down as a whole.
    const std::string svg = std::string("<svg xmlns='http://www.w3.org/2000/svg' width='") + c.Width + "' height='7'/>";
    TCairoImage image;
    image.LoadSVGFromBuffer(svg.data(), svg.size());
    EXPECT_EQ(image.Width(), c.Expected);
    EXPECT_EQ(image.Height(), 7u);
  }
}

TEST(CanvasImage, LoadFromFileTakesPngAndSvgByExtensionInAnyCase) {
  kvtest::TempDir dir;
  const TBytes png = MakePng(30, 20, kRed);
  const std::string svg = MakeSvg(12, 8, "blue");
  kvtest::WriteFile(dir / "a.PNG", png);
  kvtest::WriteFile(dir / "b.png", png);
  kvtest::WriteFile(dir / "c.Svg", svg);
  kvtest::WriteFile(dir / "d.jpg", png);
  kvtest::WriteFile(dir / "e", png);
  kvtest::WriteFile(dir / "f.png.bak", png);
  kvtest::WriteFile(dir / "g.svg", png);  // the extension decides the parser
  struct Case {
    std::string Name;
    bool Png, Svg;
    uint32_t W, H;
  };
  // Only the last extension counts, so f.png.bak is no PNG, and the names without a known
  // extension stay empty although the bytes in them are a good PNG. The g.svg case fails in the
  // other way: it goes to the SVG parser, which cannot read it.
  const Case cases[] = {
      {"a.PNG", true, false, 30, 20}, {"b.png", true, false, 30, 20}, {"c.Svg", false, true, 12, 8},
      {"d.jpg", false, false, 0, 0},  {"e", false, false, 0, 0},      {"f.png.bak", false, false, 0, 0},
      {"g.svg", false, false, 0, 0},  {"missing.png", false, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TCairoImage image;
    const TBytes other = MakePng(4, 4, kBlue);
    image.LoadPNGFromBuffer(other.data(), other.size());
    image.LoadFromFile(dir / k.Name);  // empties the image first
    EXPECT_EQ(image.IsPNG(), k.Png);
    EXPECT_EQ(image.IsSVG(), k.Svg);
    EXPECT_EQ(image.Width(), k.W);
    EXPECT_EQ(image.Height(), k.H);
    if (k.Png) {
      EXPECT_EQ(image.Buffer(), png);
    } else if (k.Svg) {
      EXPECT_EQ(image.Buffer(), Bytes(svg));
    } else {
      EXPECT_TRUE(image.Buffer().empty());
    }
  }
}

// A folder or a FIFO named like a picture is no picture: the image is left
// empty, without an exception and without blocking on the FIFO.
TEST(CanvasImage, LoadFromFileOfAFolderOrFifoLeavesTheImageEmpty) {
  kvtest::TempDir dir;
  std::filesystem::create_directories(dir.path() / "pictures.png");
  // Nobody opens the other end of this FIFO, so an ordinary open for reading would wait for a
  // writer and the test would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "pipe.svg").c_str(), 0600), 0);
  const TBytes png = MakePng(4, 4, kBlue);
  for (const char* name : {"pictures.png", "pipe.svg"}) {
    TCairoImage image;
    image.LoadPNGFromBuffer(png.data(), png.size());
    EXPECT_NO_THROW(image.LoadFromFile(dir / name)) << name;
    ExpectEmpty(image);
  }
}

TEST(CanvasImage, DrawImageCoversExactlyItsOwnSize) {
  const TBytes png = MakePng(100, 50, kRed);
  const std::string svg = MakeSvg(100, 50, "#ff0000");
  for (bool asSvg : {false, true}) {
    SCOPED_TRACE(asSvg ? "svg" : "png");
    TCairoImage image;
    if (asSvg) {
      image.LoadSVGFromBuffer(svg.data(), svg.size());
    } else {
      image.LoadPNGFromBuffer(png.data(), png.size());
    }
    TSheet s(200, 100);
    s.Canvas.DrawImage(10, 20, &image);
    // A picture of 100 x 50 at (10, 20) ends at column 109 and row 69. These are its corner
    // pixels, and the list after it holds their neighbours just outside.
    for (auto [x, y] : std::initializer_list<std::pair<int32_t, int32_t>>{{10, 20}, {109, 20}, {10, 69}, {109, 69}, {60, 45}})
      EXPECT_TRUE(IsColor(s.Bmp, x, y, kRed, 2));
    for (auto [x, y] : std::initializer_list<std::pair<int32_t, int32_t>>{{9, 20}, {10, 19}, {110, 69}, {109, 70}, {110, 70}, {9, 19}})
      EXPECT_TRUE(IsColor(s.Bmp, x, y, clWhite, 2));
    // The exact count shows that no pixel inside is left white and that none outside is blended,
    // which the few probes above could miss.
    EXPECT_EQ(CountInked(s.Bmp, 0, 0, 200, 100), 100 * 50);
  }
}

TEST(CanvasImage, StretchDrawImageScalesIntoTheInclusiveRectangle) {
  // Left half red, right half blue, drawn at half size into (20, 10)-(69, 34).
  const TBytes png = MakePng(100, 50, kRed, kBlue);
  TCairoImage image;
  image.LoadPNGFromBuffer(png.data(), png.size());
  TSheet s(120, 60);
  // The right and bottom edges belong to the picture here, unlike in FillRect: 69 - 20 + 1 = 50
  // columns and 34 - 10 + 1 = 25 rows, exactly half of 100 x 50.
  s.Canvas.StretchDrawImage({20, 10, 69, 34}, &image);
  EXPECT_TRUE(IsColor(s.Bmp, 20, 10, kRed, 2));
  EXPECT_TRUE(IsColor(s.Bmp, 30, 20, kRed, 2));
  EXPECT_TRUE(IsColor(s.Bmp, 60, 20, kBlue, 2));
  EXPECT_TRUE(IsColor(s.Bmp, 69, 34, kBlue, 2));
  EXPECT_TRUE(IsColor(s.Bmp, 70, 20, clWhite, 2));
  EXPECT_TRUE(IsColor(s.Bmp, 40, 35, clWhite, 2));
  EXPECT_TRUE(IsColor(s.Bmp, 19, 20, clWhite, 2));
  EXPECT_TRUE(IsColor(s.Bmp, 40, 9, clWhite, 2));
  const int inked = CountInked(s.Bmp, 0, 0, 120, 60);
  // The leeway of 75 pixels equals one extra row and one extra column, the most that smoothing at
  // the border may add or take away.
  EXPECT_NEAR(inked, 50 * 25, 50 + 25);

  // Twice the size into (10, 10)-(209, 109) on a larger sheet. Enlarging
  // smooths the picture's border over a pixel on either side.
  TSheet big(240, 140);
  // 200 x 100 pixels with the colours meeting at column 110. The probes keep at least one pixel of
  // distance from the border and ten from the middle, where smoothing blends the colours.
  big.Canvas.StretchDrawImage({10, 10, 209, 109}, &image);
  EXPECT_TRUE(IsColor(big.Bmp, 12, 12, kRed, 2));
  EXPECT_TRUE(IsColor(big.Bmp, 100, 60, kRed, 2));
  EXPECT_TRUE(IsColor(big.Bmp, 120, 60, kBlue, 2));
  EXPECT_TRUE(IsColor(big.Bmp, 207, 107, kBlue, 2));
  EXPECT_TRUE(IsColor(big.Bmp, 211, 60, clWhite, 2));
  EXPECT_TRUE(IsColor(big.Bmp, 100, 111, clWhite, 2));
  EXPECT_TRUE(IsColor(big.Bmp, 8, 60, clWhite, 2));
  EXPECT_TRUE(IsColor(big.Bmp, 100, 8, clWhite, 2));

  // Missing and empty images are skipped.
  TCairoImage empty;
  TSheet none(40, 40);
  none.Canvas.StretchDrawImage({0, 0, 39, 39}, &empty);
  none.Canvas.StretchDrawImage({0, 0, 39, 39}, nullptr);
  none.Canvas.DrawImage(0, 0, nullptr);
  EXPECT_TRUE(AllWhite(none.Bmp));
}

TEST(CanvasImage, AssignCopiesThePictureAndItsBytes) {
  const TBytes png = MakePng(30, 20, kRed);
  const std::string svg = MakeSvg(12, 8, "blue");
  TCairoImage fromPng, fromSvg, empty;
  fromPng.LoadPNGFromBuffer(png.data(), png.size());
  fromSvg.LoadSVGFromBuffer(svg.data(), svg.size());

  TCairoImage copy;
  copy.Assign(fromPng);
  EXPECT_TRUE(copy.IsPNG());
  EXPECT_EQ(copy.Width(), 30u);
  EXPECT_EQ(copy.Height(), 20u);
  EXPECT_EQ(copy.Buffer(), png);

  copy.Assign(fromSvg);
  EXPECT_TRUE(copy.IsSVG());
  EXPECT_FALSE(copy.IsPNG());
  EXPECT_EQ(copy.Width(), 12u);
  EXPECT_EQ(copy.Height(), 8u);
  EXPECT_EQ(copy.Buffer(), Bytes(svg));

  // An Assign that released its own picture before copying would leave nothing to copy here.
  copy.Assign(copy);  // itself: unchanged
  EXPECT_TRUE(copy.IsSVG());
  EXPECT_EQ(copy.Buffer(), Bytes(svg));

  fromSvg.FreeImage();  // the copy owns its own picture
  ExpectEmpty(fromSvg);
  TSheet s(40, 40);
  // Drawn after the source was emptied: sharing the decoded picture without owning a part of it
  // would show here as a missing or broken drawing.
  s.Canvas.DrawImage(5, 5, &copy);
  EXPECT_TRUE(IsColor(s.Bmp, 10, 8, kBlue, 2));

  copy.Assign(empty);
  ExpectEmpty(copy);
}

TEST(CanvasImage, SaveToFileWritesTheLoadedBytes) {
  kvtest::TempDir dir;
  const TBytes png = MakePng(30, 20, kRed);
  const std::string svg = MakeSvg(12, 8, "blue");
  TCairoImage image;
  image.LoadPNGFromBuffer(png.data(), png.size());
  EXPECT_TRUE(image.SaveToFile(dir / "out.png"));
  EXPECT_EQ(ReadBytes(dir / "out.png"), png);

  image.LoadSVGFromBuffer(svg.data(), svg.size());
  EXPECT_TRUE(image.SaveToFile(dir / "out.svg"));
  EXPECT_EQ(ReadBytes(dir / "out.svg"), Bytes(svg));

  EXPECT_FALSE(image.SaveToFile(dir / "no/such/folder/out.svg"));  // no exception

  TCairoImage empty;
  // The refusal has to come before the file is opened, since opening it for writing would already
  // leave an empty file behind.
  EXPECT_FALSE(empty.SaveToFile(dir / "empty.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
}

TEST(CanvasImage, SaveAsPngWritesPngBytesOrRendersTheSvg) {
  kvtest::TempDir dir;
  const TBytes png = MakePng(30, 20, kRed);
  TCairoImage image;
  image.LoadPNGFromBuffer(png.data(), png.size());
  EXPECT_TRUE(image.SaveAsPng(dir / "a.png"));
  // A loaded PNG is written out byte for byte and not encoded again, so even its compression stays
  // the same.
  EXPECT_EQ(ReadBytes(dir / "a.png"), png);

  // A green band across the middle of a 64 x 32 document; the rest stays transparent.
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"32\">"
      "<rect x=\"16\" y=\"0\" width=\"32\" height=\"32\" fill=\"#00ff00\"/></svg>";
  image.LoadSVGFromBuffer(svg.data(), svg.size());
  EXPECT_TRUE(image.SaveAsPng(dir / "b.png"));
  cairo_surface_t* s = cairo_image_surface_create_from_png((dir / "b.png").c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 64);
  EXPECT_EQ(cairo_image_surface_get_height(s), 32);
  EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_ARGB32);
  cairo_surface_flush(s);
  // Reads one ARGB32 pixel as a native word with the alpha in the top byte. Cairo stores colours
  // multiplied by their alpha, so a fully transparent pixel is all zero and an opaque one has its
  // plain colour.
  const auto argb = [s](int x, int y) {
    uint32_t v;
    std::memcpy(&v, cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4, 4);
    return v;
  };
  EXPECT_EQ(argb(32, 16), 0xFF00FF00u);  // opaque green
  EXPECT_EQ(argb(2, 16), 0u);            // transparent
  EXPECT_EQ(argb(61, 16), 0u);
  cairo_surface_destroy(s);

  // An empty name or an empty image writes nothing.
  const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{});
  EXPECT_FALSE(image.SaveAsPng(""));
  TCairoImage empty;
  EXPECT_FALSE(empty.SaveAsPng(dir / "c.png"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), before);
}

// --- text -------------------------------------------------------------------------------

TEST(CanvasText, Arial12Metrics) {
  TCairoCanvas c;
  c.Font.Name = "Arial";
  c.Font.SetSize(12);
  EXPECT_EQ(c.TextWidth("Hello"), 38);
  EXPECT_EQ(c.TextWidth("M"), 13);
  EXPECT_EQ(c.TextWidth(""), 0);
  EXPECT_EQ(c.TextHeight("Hello"), 19);
  EXPECT_EQ(c.TextHeight(""), 19);
  // Ascent and descent have to add up to the height of the cell, so that rounding the two
  // separately cannot lose or gain a pixel against TextHeight.
  EXPECT_EQ(c.FontAscent() + c.FontDescent(), 19);
  EXPECT_GT(c.FontAscent(), c.FontDescent());
}

TEST(CanvasText, FontSizeAndHeight) {
  struct Case {
    int32_t Points, Height;
  };
  // The height is minus four thirds of the points, rounded: 10 points are 13.33 and give -13, 8
  // points are 10.67 and give -11. Size() has to find its way back, as 13 * 3 / 4 = 9.75 becomes
  // 10 again.
  for (const Case& k : {Case{12, -16}, Case{10, -13}, Case{8, -11}, Case{9, -12}, Case{24, -32}}) {
    SCOPED_TRACE(k.Points);
    TFont f;
    f.SetSize(k.Points);
    EXPECT_EQ(f.Height, k.Height);
    EXPECT_EQ(f.Size(), k.Points);
  }
  // A positive height is the cell.
  for (int32_t height : {18, 30, 7}) {
    SCOPED_TRACE(height);
    TCairoCanvas c;
    c.Font.Height = height;
    // With a positive height the line is exactly that high. A negative one leaves the cell larger
    // than the number: 12 points are -16, yet the text is 19 high.
    EXPECT_EQ(c.TextHeight("Hello"), height);
    EXPECT_EQ(c.FontAscent() + c.FontDescent(), height);
  }
}

TEST(CanvasText, BoldTextIsWider) {
  TCairoCanvas c;
  c.Font.SetSize(12);
  for (const char* text : {"Hello World", "Mississippi", "Bold text"}) {
    SCOPED_TRACE(text);
    c.Font.Style = 0;
    const int32_t regular = c.TextWidth(text);
    // The same canvas and words with only the style changed, so a width remembered without the
    // style would come out equal and fail.
    c.Font.Style = fsBold;
    EXPECT_GT(c.TextWidth(text), regular);
  }
}

TEST(CanvasText, UnknownFamiliesFallBack) {
  struct Case {
    const char* Family;
    const char* Face;
  };
  for (const Case& k : {Case{"No Such Font", "Liberation Sans"}, Case{"Arial", "Liberation Sans"},
                        Case{"Times New Roman", "Liberation Serif"}, Case{"Calibri", "Carlito"},
                        Case{"Tahoma", "Tahoma"}, Case{"Courier New", "Liberation Mono"}}) {
    EXPECT_EQ(ResolvedFamily(k.Family), k.Face) << k.Family;
  }
  // Measuring with an unknown family gives the fallback's widths.
  TCairoCanvas c;
  c.Font.SetSize(12);
  c.Font.Name = "No Such Font";
  // The same 38 as for Arial, because both names resolve to Liberation Sans.
  EXPECT_EQ(c.TextWidth("Hello"), 38);
}

TEST(CanvasText, TextOutStaysInsideItsCell) {
  for (const char* text : {"Hello", "Mjgq|", "W"}) {
    SCOPED_TRACE(text);
    TSheet s(200, 80);
    s.Canvas.Font.SetSize(12);
    // A solid brush would paint the whole cell and count as ink, hiding whether the letters
    // themselves stay inside.
    s.Canvas.Brush.Style = bsClear;
    const int32_t x = 20, y = 30;
    const int32_t w = s.Canvas.TextWidth(text), h = s.Canvas.TextHeight(text);
    s.Canvas.TextOut(x, y, text);
    // The ink inside the cell must equal that of the whole sheet, so a single faint pixel beyond
    // an edge is enough to fail. The second text has tall and hanging letters to reach both the
    // top and the bottom of the cell.
    const int inside = CountInked(s.Bmp, x, y, x + w, y + h);
    EXPECT_GT(inside, 10);
    EXPECT_EQ(CountInked(s.Bmp, 0, 0, 200, 80), inside) << "ink outside the cell " << w << " x " << h;
  }
}

// A text is laid out once in a font and kept: drawn again, also after
// more texts than a thread keeps, it draws the same pixels; the same words
// in another style or size are laid out on their own; and the kept texts
// stay within their bounds, in number and in length.
TEST(CanvasText, KeptLayoutsDrawTheSameAndStayBounded) {
  const auto draw = [](TFontStyles style, int32_t size) {
    TBitmap bmp(200, 60);
    {
      TCairoCanvas canvas(bmp, &bmp);
      canvas.Font.SetSize(size);
      canvas.Font.Style = style;
      canvas.Brush.Style = bsClear;
      canvas.TextOut(10, 10, "Keep Mjgq");
    }
    return bmp;
  };
  const auto same = [](const TBitmap& a, const TBitmap& b) {
    for (int32_t y = 0; y < a.Height(); ++y)
      for (int32_t x = 0; x < a.Width(); ++x)
        if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
  };
  // The underlined words come first on purpose: if layouts were kept by text alone, the plain
  // drawing that follows would take over the line below them.
  const TBitmap underlined = draw(fsUnderline, 12);
  const TBitmap plain = draw(0, 12);
  EXPECT_FALSE(same(plain, underlined)) << "the plain words are not the underlined ones";
  const TBitmap larger = draw(0, 16);
  EXPECT_GT(CountInked(larger, 0, 0, 200, 60), CountInked(plain, 0, 0, 200, 60));
  EXPECT_TRUE(same(draw(0, 12), plain)) << "drawn again from the kept layout";

  TFont font;
  font.SetSize(12);
  size_t most = 0;
  for (size_t i = 0; i < MaxTextLayouts + 100; ++i) {
    MeasureText(font, "w" + std::to_string(i));
    // The count is sampled after each text and its peak kept, because it may drop when old texts
    // are removed and the number at the end alone would not show how far it rose.
    most = std::max(most, KeptTextLayouts());
  }
  // The lower bound shows that texts are kept at all; a cache that stored nothing would pass the
  // upper bound alone.
  EXPECT_GT(most, MaxTextLayouts / 2);
  EXPECT_LE(most, MaxTextLayouts);
  EXPECT_TRUE(same(draw(0, 12), plain)) << "laid out again after the kept texts went";
  EXPECT_TRUE(same(draw(fsUnderline, 12), underlined));

  // A long text is laid out each time and not kept.
  const std::string longer(MaxKeptTextBytes + 1, 'x'), kept(MaxKeptTextBytes, 'y');
  const size_t before = KeptTextLayouts();
  const int32_t width = MeasureText(font, longer).Width;
  EXPECT_EQ(KeptTextLayouts(), before);
  EXPECT_GT(MeasureText(font, kept).Width, 0);
  EXPECT_EQ(KeptTextLayouts(), before + 1);
  TFont other = font;
  other.SetSize(20);
  // The long text is not kept, and its width still has to follow the font when the size changes.
  EXPECT_GT(MeasureText(other, longer).Width, width);
}

TEST(CanvasText, SolidBrushGivesTheTextABackground) {
  for (TBrushStyle style : {bsSolid, bsClear}) {
    SCOPED_TRACE(style == bsSolid ? "solid" : "clear");
    TSheet s(200, 80);
    s.Canvas.Font.SetSize(12);
    SetBrush(s.Canvas, kYellow, style);
    const int32_t x = 20, y = 30;
    const int32_t w = s.Canvas.TextWidth("Hello"), h = s.Canvas.TextHeight("Hello");
    s.Canvas.TextOut(x, y, "Hello");
    const TColor background = style == bsSolid ? kYellow : clWhite;
    EXPECT_TRUE(IsColor(s.Bmp, x, y, background, 0));
    // The background must be exactly w by h: its last column is x + w - 1 and its last row y + h -
    // 1. The four white probes below lie one pixel further out, one for each side.
    EXPECT_TRUE(IsColor(s.Bmp, x + w - 1, y, background, 0));
    EXPECT_TRUE(IsColor(s.Bmp, x + w - 1, y + h - 1, background, 0));
    EXPECT_TRUE(IsColor(s.Bmp, x, y + h - 1, background, 0));
    EXPECT_TRUE(IsWhite(s.Bmp, x - 1, y));
    EXPECT_TRUE(IsWhite(s.Bmp, x + w, y + h - 1));
    EXPECT_TRUE(IsWhite(s.Bmp, x, y + h));
    EXPECT_TRUE(IsWhite(s.Bmp, x, y - 1));
  }
}

TEST(CanvasText, TextAndShapesLandInCallOrder) {
  const int32_t x = 20, y = 20;
  {
    SCOPED_TRACE("rectangle after text");
    TSheet s(200, 80);
    s.Canvas.Font.SetSize(12);
    s.Canvas.Brush.Style = bsClear;
    s.Canvas.TextOut(x, y, "Hello");
    // The text must be visible before it is covered, or the check of the blue area would pass
    // without any text.
    ASSERT_GT(CountInked(s.Bmp, 0, 0, 200, 80), 0);
    s.Canvas.Pen.Style = psClear;
    SetBrush(s.Canvas, kBlue);
    s.Canvas.Rectangle(10, 10, 120, 60);
    for (int32_t py = 10; py < 60; ++py)
      for (int32_t px = 10; px < 120; ++px) ASSERT_TRUE(IsColor(s.Bmp, px, py, kBlue, 0));
  }
  {
    SCOPED_TRACE("text after rectangle");
    TSheet s(200, 80);
    s.Canvas.Pen.Style = psClear;
    SetBrush(s.Canvas, kBlue);
    s.Canvas.Rectangle(10, 10, 120, 60);
    s.Canvas.Font.SetSize(12);
    s.Canvas.Font.Color = kRed;
    s.Canvas.Brush.Style = bsClear;
    s.Canvas.TextOut(x, y, "Hello");
    const int32_t w = s.Canvas.TextWidth("Hello"), h = s.Canvas.TextHeight("Hello");
    int red = 0;
    for (int32_t py = y; py < y + h; ++py)
      for (int32_t px = x; px < x + w; ++px) {
        const TColor c = s.Bmp.Pixel(px, py);
        // Edge pixels of the letters are blends of red and blue; only pixels that are clearly red
        // count, so blue ones or faint traces do not pass for text.
        if (Red(c) > 200 && Blue(c) < 60 && Green(c) < 60) ++red;
      }
    EXPECT_GT(red, 10);
    EXPECT_TRUE(IsColor(s.Bmp, x, y, kBlue, 0));  // no background on the rectangle
    EXPECT_TRUE(IsColor(s.Bmp, 110, 50, kBlue, 0));
  }
}

TEST(CanvasText, TextOutDoesNotMoveTheLineStart) {
  // The text of the canvas is drawn apart from its lines: a line continues
  // from the last MoveTo/LineTo whatever text was drawn in between.
  for (TBrushStyle style : {bsClear, bsSolid}) {
    SCOPED_TRACE(style == bsSolid ? "solid" : "clear");
    TSheet s(200, 100);
    SetPen(s.Canvas, kRed, 2);
    SetBrush(s.Canvas, kYellow, style);
    s.Canvas.Font.SetSize(12);
    s.Canvas.MoveTo(10, 80);
    s.Canvas.TextOut(120, 10, "Hi");
    s.Canvas.LineTo(60, 80);
    EXPECT_TRUE(IsColor(s.Bmp, 35, 80, kRed, 0));
    // The text begins at row 10 and is 19 high, so it ends at row 28, with or without a
    // background, and the line covers rows 79 and 80. The band between them can only be inked by a
    // stroke joining the two.
    EXPECT_EQ(CountInked(s.Bmp, 0, 30, 200, 75), 0);  // nothing from the text down to the line
  }
}

TEST(CanvasText, ThreadsMeasureAndDrawLikeOneThread) {
  const std::vector<std::string> texts{"Hello", "M", "Mappa concettuale", "àèìòù", "0123456789", "W i W", ""};
  std::vector<TFont> fonts(3);
  fonts[0].SetSize(12);
  fonts[1].SetSize(10);
  fonts[1].Style = fsBold;
  fonts[2].Name = "Times New Roman";
  fonts[2].Height = 18;

  const auto measure = [&](TCairoCanvas& c) {
    std::vector<int32_t> r;
    for (const TFont& f : fonts) {
      c.Font = f;
      for (const std::string& t : texts) {
        r.push_back(c.TextWidth(t));
        r.push_back(c.TextHeight(t));
      }
    }
    return r;
  };
  const auto draw = [&](TBitmap& Bmp) {
    TCairoCanvas c(Bmp, &Bmp);
    c.Font = fonts[0];
    c.TextOut(5, 5, "Hello");
    c.Font = fonts[2];
    c.TextOut(5, 30, "Mappa");
  };
  const auto pixels = [](const TBitmap& Bmp) {
    std::vector<TColor> p;
    for (int32_t y = 0; y < Bmp.Height(); ++y)
      for (int32_t x = 0; x < Bmp.Width(); ++x) p.push_back(Bmp.Pixel(x, y));
    return p;
  };

  TCairoCanvas one;
  // The reference is measured and drawn on one thread before the others start. Afterwards it is
  // only read, so the threads can share it without a lock.
  const std::vector<int32_t> expected = measure(one);
  TBitmap ref(120, 60);
  draw(ref);
  const std::vector<TColor> refPixels = pixels(ref);
  ASSERT_FALSE(AllWhite(ref));

  // The threads only count their mismatches, and the checks follow after the join. That keeps
  // thousands of failures out of the report and the assertions on the main thread.
  std::atomic<int> wrongWidths{0}, wrongPictures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      TCairoCanvas c;
      TBitmap bmp(120, 60);
      for (int i = 0; i < 200; ++i) {
        if (measure(c) != expected) ++wrongWidths;
        if (i % 20 == 0) {
          // The bitmap is used again each time; the new canvas inside paints it white first, so no
          // text of the previous round stays in the comparison.
          draw(bmp);
          if (pixels(bmp) != refPixels) ++wrongPictures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrongWidths.load(), 0);
  EXPECT_EQ(wrongPictures.load(), 0);
}

// Hundreds of font sizes on several threads at once, as workers meet them
// (the preview of each map has a scale of its own): the glyphs go beyond
// the process-wide glyph cache, and fonts come and go while other threads
// measure and draw. Each thread must measure and draw as one alone does.
// (The crash this once caused shows in whole folder runs rather than here:
// bench/workers-stress.sh.)
TEST(CanvasText, ManyFontSizesOnSeveralThreads) {
  const std::string text = "Ciclo dell'acqua: àèìòù ÀÉ 0123456789 WMQ";
  const auto fontOf = [](int i) {
    TFont f;
    f.Name = i % 3 == 0 ? "Arial" : i % 3 == 1 ? "Times New Roman" : "Comic Sans MS";
    // Evaluated from left to right, i / 3 % 120 runs from 0 to 119, so 360 fonts give each of the
    // three families the heights -5 to -124. Font 359, for example, is Comic Sans MS at -124 in
    // bold.
    f.Height = -(5 + i / 3 % 120);
    f.Style = i % 2 ? fsBold : 0;
    return f;
  };
  constexpr int kFonts = 360;
  struct TRun {
    std::vector<int32_t> widths;
    std::vector<uint64_t> pictures;  // a digest of each font's picture
  };
  const auto run = [&](int from, TRun& r) {
    TCairoCanvas c;
    TBitmap bmp(200, 80);
    // Results are stored with the number of their font, because threads begin at different fonts
    // and their lists would otherwise differ in order alone.
    std::vector<std::pair<int, std::vector<int32_t>>> widths;
    std::vector<std::pair<int, uint64_t>> pictures;
    for (int k = 0; k < kFonts; ++k) {
      const int i = (from + k) % kFonts;
      // Word by word, as titles are measured, then the whole line drawn.
      c.Font = fontOf(i);
      // The reference points into the vector and is good only until the next emplace_back, which
      // comes in the next round.
      std::vector<int32_t>& w = widths.emplace_back(i, std::vector<int32_t>{}).second;
      for (const std::string& word : {std::string("Ciclo"), std::string("dell'acqua:"), std::string("àèìòù"),
                                      std::to_string(i), text})
        w.push_back(c.TextWidth(word));
      TCairoCanvas paint(bmp, &bmp);
      paint.Font = fontOf(i);
      paint.TextOut(2, 2, text);
      // Each pixel is mixed in by an exclusive or and a multiplication that wraps at 64 bits, so
      // the digest depends on the order of the pixels too. It stands in for the picture, of which
      // 360 per thread would otherwise have to be kept.
      uint64_t digest = 1469598103934665603u;
      for (int32_t y = 0; y < bmp.Height(); ++y)
        for (int32_t x = 0; x < bmp.Width(); ++x) digest = (digest ^ bmp.Pixel(x, y)) * 1099511628211u;
      pictures.emplace_back(i, digest);
    }
    // In the order of the fonts, whichever font the thread began with.
    std::sort(widths.begin(), widths.end());
    std::sort(pictures.begin(), pictures.end());
    for (const auto& [i, w] : widths) r.widths.insert(r.widths.end(), w.begin(), w.end());
    for (const auto& [i, d] : pictures) r.pictures.push_back(d);
  };
  TRun alone;
  run(0, alone);
  ASSERT_EQ(alone.pictures.size(), size_t{kFonts});
  ASSERT_NE(alone.widths[0], 0);
  TBitmap blank(200, 80);
  {
    TCairoCanvas paint(blank, &blank);  // painted white, no text
  }
  // The same start value, multiplier and pixel order as in the run above, so this is the digest of
  // a sheet on which no text was drawn. Any change there has to be made here as well.
  uint64_t white = 1469598103934665603u;
  for (int32_t y = 0; y < blank.Height(); ++y)
    for (int32_t x = 0; x < blank.Width(); ++x) white = (white ^ blank.Pixel(x, y)) * 1099511628211u;
  EXPECT_EQ(std::count(alone.pictures.begin(), alone.pictures.end(), white), 0) << "every font drew its text";
  // Given its full size before the threads start, so the elements never move and each thread can
  // write its own without a lock.
  std::vector<TRun> runs(4);
  std::vector<std::thread> threads;
  // The threads begin at fonts 0, 97, 194 and 291, so they use different fonts at the same moment.
  // The number t is captured by value because the loop goes on changing it while the threads
  // start.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { run(t * 97, runs[static_cast<size_t>(t)]); });
  for (std::thread& t : threads) t.join();
  for (const TRun& r : runs) {
    EXPECT_EQ(r.widths, alone.widths);
    EXPECT_EQ(r.pictures, alone.pictures);
  }
}

// --- bitmaps ----------------------------------------------------------------------------

TEST(CanvasBitmap, ZeroSideIsEmpty) {
  struct Case {
    int32_t W, H;
  };
  for (const Case& k : {Case{0, 10}, Case{10, 0}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(k.W) + " x " + std::to_string(k.H));
    TBitmap b(5, 5);
    b.SetSize(k.W, k.H);
    EXPECT_TRUE(b.Empty());
    // One side of zero empties the whole bitmap: both sides read 0 even where the other was given
    // as 10, and nothing of the earlier 5 x 5 picture remains.
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.Pixel(0, 0), clNone);
    EXPECT_FALSE(b.SavePng("/nonexistent/never.png"));
  }
  TBitmap b;
  EXPECT_TRUE(b.Empty());
}

TEST(CanvasBitmap, TooLargeSizesThrowNamingTheSize) {
  struct Case {
    int32_t W, H;
    const char* Text;
  };
  // There are two limits, one for a side and one for the number of pixels: 20000 x 20000 keeps
  // within the side but has 400 million pixels, while 40000 x 10 has few and is too wide.
  const Case cases[] = {
      {40000, 10, "40000 x 10"},
      {10, 40000, "10 x 40000"},
      {20000, 20000, "20000 x 20000"},
      {32767, 4097, "32767 x 4097"},  // 1 pixel side short, 2^27 pixels over
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Text);
    try {
      TBitmap b(k.W, k.H);
      // Reached only when the constructor did not throw. The message is checked in the handler,
      // which EXPECT_THROW would not allow.
      ADD_FAILURE() << "no exception";
    } catch (const TBitmapTooLarge& e) {
      EXPECT_NE(std::string(e.what()).find(k.Text), std::string::npos) << e.what();
    }
    TBitmap b;
    EXPECT_THROW(b.SetSize(k.W, k.H), TBitmapTooLarge);
  }
  // The largest sides cairo takes are fine when the pixel count is small.
  TBitmap wide(TBitmap::MaxSide, 1), tall(1, TBitmap::MaxSide);
  EXPECT_EQ(wide.Width(), 32767);
  EXPECT_EQ(tall.Height(), 32767);
}

TEST(CanvasBitmap, PixelOutsideIsNone) {
  TBitmap b(20, 10);
  EXPECT_EQ(b.Pixel(0, 0), clBlack);  // a new picture is black
  EXPECT_EQ(b.Pixel(19, 9), clBlack);
  struct Case {
    int32_t X, Y;
  };
  // The last case is the lowest 32-bit number, written as a subtraction because its digits without
  // the sign do not fit an int. The bounds have to be checked before the coordinate is used to
  // compute an address.
  for (const Case& k : {Case{-1, 0}, Case{0, -1}, Case{20, 0}, Case{0, 10}, Case{20, 10}, Case{-2147483647 - 1, 5}}) {
    EXPECT_EQ(b.Pixel(k.X, k.Y), clNone) << k.X << ", " << k.Y;
  }
}

TEST(CanvasBitmap, DrawCopiesAtTheOffsetAndSavePngWritesThePicture) {
  TBitmap src(10, 10), dest(40, 30);
  {
    TCairoCanvas c(src, &src);
    c.Pen.Style = psClear;
    SetBrush(c, kRed);
    c.FillRect({0, 0, 10, 10});
  }
  // A source of 10 x 10 placed at (15, 5) covers columns 15 to 24 and rows 5 to 14. Around it the
  // target keeps its black, since Draw paints nothing beyond the source.
  dest.Draw(15, 5, src);
  EXPECT_EQ(dest.Pixel(15, 5), kRed);
  EXPECT_EQ(dest.Pixel(24, 14), kRed);
  EXPECT_EQ(dest.Pixel(14, 5), clBlack);
  EXPECT_EQ(dest.Pixel(25, 14), clBlack);
  EXPECT_EQ(dest.Pixel(15, 15), clBlack);

  kvtest::TempDir dir;
  // ASSERT, since the loading below would only repeat the failure without a file. Reading the
  // picture back shows that a bitmap's PNG is one that TCairoImage accepts, with the same size.
  ASSERT_TRUE(dest.SavePng(dir / "d.png"));
  TCairoImage image;
  image.LoadFromFile(dir / "d.png");
  EXPECT_TRUE(image.IsPNG());
  EXPECT_EQ(image.Width(), 40u);
  EXPECT_EQ(image.Height(), 30u);
}

}  // namespace
}  // namespace kv::render

namespace {

// Ink of a line of text in a face: how much it darkens the white, summed
// over its pixels (a pixel drawn black counts 255 x 3).
int64_t TextInk(const std::string& family, kv::TFontStyles style) {
  using namespace kv::render;
  TBitmap b(700, 60);
  {
    // The canvas is needed for the white ground as well: a new bitmap is black, and every pixel
    // without text would count as full ink.
    TCairoCanvas canvas(b, &b);
    canvas.Font.Name = family;
    canvas.Font.SetSize(16);
    canvas.Font.Style = style;
    canvas.Brush.Style = bsClear;
    canvas.TextOut(10, 10, "Cartella delle mappe KV da convertire");
  }
  int64_t ink = 0;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const kv::TColor c = b.Pixel(x, y);
      // Adds how far the pixel is from white, 765 being 3 x 255: black adds 765, white nothing and
      // a middle grey of 128 adds 381. Partly covered pixels so count by their share, and strokes
      // that are only a little heavier still show.
      ink += 765 - (c & 0xFF) - (c >> 8 & 0xFF) - (c >> 16 & 0xFF);
    }
  return ink;
}

}  // namespace

// A bold title is visibly bold in every family the fonts file maps: it
// covers clearly more pixels than the regular one.
TEST(CanvasText, BoldInksClearlyMoreThanRegular) {
  for (const char* family : {"Arial", "Helvetica", "Times New Roman", "Courier New", "Calibri", "Cambria", "Tahoma",
                             "Verdana", "Comic Sans MS", "Georgia", "Trebuchet MS", "Segoe UI", "MS Sans Serif",
                             "Nessuna famiglia"}) {
    SCOPED_TRACE(family);
    const int64_t regular = TextInk(family, 0), bold = TextInk(family, kv::fsBold);
    ASSERT_GT(regular, 0);
    // Bold has to have more than a quarter more ink: for a regular sum of 1000 it needs at least
    // 1251. A bold that fell back to the regular face would give equal sums and fail.
    EXPECT_GT(bold, regular * 5 / 4) << "regular " << regular << ", bold " << bold;
  }
}
