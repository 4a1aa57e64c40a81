// The full image drawn in bands: pixel for pixel the image drawn on one
// bitmap, for every band height and tile width, the JPEG file the same
// bytes; the rows found for each element before painting hold all it
// paints; larger maps are drawn at the largest scale within the limits; and
// rendering leaves the map as it found it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "converter/fsutil.h"
#include "converter/pipeline.h"
#include "images/decoder.h"
#include "legacy/legacyfile.h"
#include "legacy/streams.h"
#include "picturesamples.h"
#include "pixels.h"
#include "render/mapexport.h"
#include "render/text.h"
#include "richmap.h"
#include "testutil.h"

namespace kv::render {
namespace {

// Collects the rows handed on band by band into one bitmap.
class TBitmapSink : public TRowSink {
 public:
  // Starting over here lets one sink take a second picture: the write position and the list of
  // band heights return to nothing, and the bitmap takes the new size.
  void Begin(int32_t Width, int32_t Height) override {
    Picture.SetSize(Width, Height);
    Next = 0;
    Bands.clear();
  }
  void Rows(const unsigned char* Data, int64_t Stride, int32_t Count) override {
    // A band past the last row would make the copy below write outside the bitmap. The assertion
    // returns from this method only, so drawing goes on and Next stays short of the true count.
    ASSERT_LE(Next + Count, Picture.Height());
    cairo_surface_t* s = Picture.Surface();
    // Cairo must finish pending drawing before its pixel memory is touched directly, and must be
    // told afterwards through mark_dirty that the memory changed.
    cairo_surface_flush(s);
    unsigned char* to = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Source and target rows are stepped by their own strides, which may differ, and just the 4
    // bytes of each visible pixel are copied, so padding at the row ends is left alone.
    for (int32_t i = 0; i < Count; ++i)
      std::memcpy(to + int64_t{Next + i} * stride, Data + i * Stride, size_t(Picture.Width()) * 4);
    cairo_surface_mark_dirty(s);
    Next += Count;
    // The height of each band is kept so that a test can check how many bands came, not just that
    // the rows add up.
    Bands.push_back(Count);
  }
  TBitmap Picture;
  int32_t Next = 0;
  std::vector<int32_t> Bands;
};

// Where two pictures first differ (the colour bytes of each pixel), empty
// when they are the same.
std::string Difference(const TBitmap& a, const TBitmap& b) {
  // Different sizes are reported at once, since the loops below read both pictures at the
  // coordinates of a.
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return "sizes " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " and " +
           std::to_string(b.Width()) + "x" + std::to_string(b.Height());
  int64_t differing = 0;
  std::string first;
  for (int32_t y = 0; y < a.Height(); ++y) {
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TColor p = a.Pixel(x, y), q = b.Pixel(x, y);
      if (p == q) continue;
      // The post-increment counts each differing pixel, while the text is built for the first one
      // alone, found row by row from the top.
      if (differing++ == 0)
        first = "at " + std::to_string(x) + "," + std::to_string(y) + ": " + kvtest::Hex(p) + " and " + kvtest::Hex(q);
    }
  }
  return differing ? std::to_string(differing) + " pixels differ, first " + first : "";
}

// The pixels of two pictures of one size whose colours differ by more than
// tolerance in a channel.
int64_t CountApart(const TBitmap& a, const TBitmap& b, int32_t tolerance) {
  // With tolerance 0 this counts each pixel that differs at all; the tests use larger values to
  // let slight differences in edge shading pass.
  int64_t apart = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) apart += !kvtest::Near(a.Pixel(x, y), b.Pixel(x, y), tolerance);
  return apart;
}

// The rows holding anything but white.
void InkRows(const TBitmap& b, int64_t& From, int64_t& To) {
  // The limits start crossed, so an all-white picture leaves From greater than To. Callers assert
  // From < To before using them.
  From = INT64_MAX;
  To = INT64_MIN;
  for (int32_t y = 0; y < b.Height(); ++y) {
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (b.Pixel(x, y) == clWhite) continue;
      From = std::min<int64_t>(From, y);
      // To is one past the last inked row: ink in rows 3 to 5 gives From 3 and To 6, so To - From
      // is the number of rows spanned.
      To = std::max<int64_t>(To, y + 1);
      // One inked pixel settles the row, so the rest of it need not be read.
      break;
    }
  }
}

class BandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rich = new kvtest::TRichMap;
    whole = new TBitmap;
    const TResult<> drawn = ExportToBitmap(rich->map, 2.0L, 0, nullptr, *whole, &rich->painter);
    ASSERT_TRUE(drawn) << drawn.Why();
  }
  static void TearDownTestSuite() {
    delete whole;
    delete rich;
    whole = nullptr;
    rich = nullptr;
  }
  static kvtest::TRichMap* rich;
  static TBitmap* whole;  // the full image drawn on one bitmap
};
kvtest::TRichMap* BandsTest::rich = nullptr;
TBitmap* BandsTest::whole = nullptr;

TEST_F(BandsTest, TheMapReachesAcrossManyBands) {
  // The test map itself: large enough, and every picture drawn.
  EXPECT_GT(whole->Width(), 1000);
  EXPECT_GT(whole->Height(), 800);
  // At least a tenth of the pixels must carry ink, otherwise comparing two nearly blank pictures
  // would prove little.
  EXPECT_GT(kvtest::CountNonWhite(*whole), whole->Width() * whole->Height() / 10);
  for (const auto& o : rich->map.Situation->Objects) {
    if (o->Params.ObjType != otImage) continue;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(rich->painter.PictureSize(*o, w, h));
    EXPECT_GT(w, 0) << "every picture decodes";
  }
}

TEST_F(BandsTest, DrawnInBandsIsTheImageDrawnWhole) {
  // One row a band puts a band edge through every title, tip and picture.
  for (const int32_t rows : {1, 2, 7, 16, 37, 64, 255, 0}) {
    SCOPED_TRACE("rows " + std::to_string(rows));
    TRenderContext context;
    context.BandRows = rows;
    TBitmapSink sink;
    const TResult<TMapImage> drawn = context.DrawBands(rich->map, 2.0L, nullptr, &rich->painter, sink);
    ASSERT_TRUE(drawn) << drawn.Why();
    EXPECT_EQ(drawn->Note, "");
    const int32_t n = context.RowsOfBand(whole->Width());
    EXPECT_EQ(sink.Bands.size(), size_t((whole->Height() + n - 1) / n));
    EXPECT_EQ(sink.Next, whole->Height());
    EXPECT_EQ(Difference(sink.Picture, *whole), "");
  }
}

TEST_F(BandsTest, BlocksOfALargerPictureDoNotDependOnTheBands) {
  // A picture larger than a block is drawn block by block, each as a picture
  // of its own placed there: not quite as on one bitmap, but the same for any
  // band height, and a block's edge cuts no element.
  TBitmap reference;
  for (const int32_t block : {300, 512}) {
    for (const int32_t rows : {0, 1, 7, 64, 300}) {
      SCOPED_TRACE("block " + std::to_string(block) + ", rows " + std::to_string(rows));
      TRenderContext context;
      context.BlockSide = block;
      context.BandRows = rows;
      TBitmapSink sink;
      const TResult<TMapImage> drawn = context.DrawBands(rich->map, 2.0L, nullptr, &rich->painter, sink);
      ASSERT_TRUE(drawn) << drawn.Why();
      if (rows == 0) {
        reference = std::move(sink.Picture);
        EXPECT_LT(CountApart(reference, *whole, 32), int64_t{whole->Width()} * whole->Height() / 1000)
            << "close to the picture drawn whole";
        continue;
      }
      EXPECT_EQ(Difference(sink.Picture, reference), "");
    }
  }
}

TEST_F(BandsTest, WithoutTheGuardBandsAreDrawnNearlyAsOnOneBitmap) {
  // As when the process may not have the address space for the guard.
  for (const int32_t rows : {7, 0}) {
    SCOPED_TRACE(rows);
    TRenderContext context;
    context.Guard = false;
    context.BandRows = rows;
    TBitmapSink sink;
    const TResult<TMapImage> drawn = context.DrawBands(rich->map, 2.0L, nullptr, &rich->painter, sink);
    ASSERT_TRUE(drawn) << drawn.Why();
    EXPECT_EQ(CountApart(sink.Picture, *whole, 16), 0);
    EXPECT_LT(CountApart(sink.Picture, *whole, 0), int64_t{whole->Width()} * whole->Height() / 1000);
  }
}

TEST_F(BandsTest, TheImageFileIsTheWholeImageEncoded) {
  const TBytes reference = EncodeJpeg(*whole);
  const auto expected = images::DecodeJpeg(reference);
  ASSERT_EQ(expected->Width(), whole->Width());
  for (int32_t rows : {13, 0}) {
    SCOPED_TRACE(rows);
    TRenderContext context;
    context.BandRows = rows;
    const TResult<TMapImage> drawn = context.Image(rich->map, &rich->painter);
    ASSERT_TRUE(drawn) << drawn.Why();
    const TBytes& jpeg = drawn->Jpeg;
    const auto got = images::DecodeJpeg(jpeg);
    ASSERT_EQ(got->Width(), expected->Width());
    ASSERT_EQ(got->Height(), expected->Height());
    int64_t differing = 0;
    for (int32_t y = 0; y < got->Height(); ++y)
      for (int32_t x = 0; x < got->Width(); ++x) differing += got->Argb(x, y) != expected->Argb(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(jpeg, reference) << "the same rows make the same file";
  }
  // Written to a file as it is encoded: the same bytes.
  kvtest::TempDir dir;
  const std::string path = dir / "map.jpg";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  TRenderContext context;
  const TResult<TMapImage> drawn = context.Image(rich->map, &rich->painter, f);
  EXPECT_TRUE(drawn) << drawn.Why();
  EXPECT_TRUE(drawn->Jpeg.empty()) << "the file has the bytes";
  ASSERT_EQ(std::fclose(f), 0);
  const std::string written = kvtest::ReadFile(path);
  EXPECT_EQ(TBytes(written.begin(), written.end()), reference);
}

TEST_F(BandsTest, AnImageThatCannotBeWrittenFailsWithTheReason) {
  converter::TCanvasMapRenderer renderer(&rich->painter);
  std::vector<std::string> warnings;
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {{"/dev/full", "Impossibile scrivere il file «/dev/full»: "},
                        {"/nonexistent/map.jpg", "Impossibile creare il file «/nonexistent/map.jpg»: "}};
  for (const Case& c : cases) {
    try {
      const TResult<> drawn = renderer.WriteImage(rich->map, c.path, warnings);
      ADD_FAILURE() << c.path << " written: " << drawn.Why();
    } catch (const converter::TConvertError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
  // The renderer goes on with the next map.
  kvtest::TempDir dir;
  const TResult<> drawn = renderer.WriteImage(rich->map, dir / "map.jpg", warnings);
  EXPECT_TRUE(drawn) << drawn.Why();
  EXPECT_EQ(kvtest::ReadFile(dir / "map.jpg").size(), EncodeJpeg(*whole).size());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(BandsTest, AContextDrawsMapAfterMapAsAFreshOne) {
  // The band buffer, the placed elements and the encoder are kept between
  // maps: a small map after a large one, then the large one again.
  kvtest::TRichMap small;
  small.map.Situation->Arrows.clear();
  small.map.Situation->Objects.resize(2);
  TRenderContext context, fresh;
  const TResult<TMapImage> a = context.Image(rich->map, &rich->painter);
  const TResult<TMapImage> b = context.Image(small.map, &small.painter);
  const TResult<TMapImage> c = context.Image(rich->map, &rich->painter);
  const TResult<TMapImage> d = fresh.Image(small.map, &small.painter);
  for (const auto* drawn : {&a, &b, &c, &d}) ASSERT_TRUE(*drawn) << drawn->Why();
  EXPECT_EQ(a->Jpeg, c->Jpeg);
  EXPECT_EQ(b->Jpeg, d->Jpeg);
  EXPECT_NE(a->Jpeg, b->Jpeg);
}

TEST_F(BandsTest, EachElementPaintsWithinTheRowsFoundForIt) {
  TArea e;
  GetMaxExtent(rich->map, e);
  TRenderFrame f;
  // The same extent and scale as the full image, so the elements are placed and sized as they are
  // when the whole map is drawn.
  ASSERT_TRUE(FrameRendering(e, 2.0L, 0, nullptr, f));
  const TView view = f.View;
  TBitmap alone(static_cast<int32_t>(f.Width), static_cast<int32_t>(f.Height));
  // Compares the rows foretold for an element with the rows it really inked. Both ranges exclude
  // their end, so the foretold one must start no later and end no earlier.
  auto check = [&](const std::string& what, int64_t from, int64_t to, int64_t height) {
    int64_t inkFrom, inkTo;
    InkRows(alone, inkFrom, inkTo);
    ASSERT_LT(inkFrom, inkTo) << what << " paints something";
    EXPECT_LE(from, inkFrom) << what;
    EXPECT_GE(to, inkTo) << what;
    // Room to spare, not the whole picture: bands far from an element skip it.
    EXPECT_LT(to - from, (inkTo - inkFrom) + height / 4) << what;
  };
  const auto& objects = rich->map.Situation->Objects;
  for (size_t i = 0; i < objects.size(); ++i) {
    const TMapObj& o = *objects[i];
    const TAreaInfo d = o.DisplayAt(view);
    {
      // The canvas lives in a scope of its own, so it is finished with the bitmap before the
      // pixels are read.
      TCairoCanvas canvas(alone, &alone);
      Paint(o, d, view, canvas, &rich->painter);
    }
    int64_t from, to;
    // The rows are worked out from the same display values and view that were just used for
    // painting; with others the two ranges could not be compared.
    PaintedRows(o, d, view, from, to);
    check("object " + std::to_string(i), from, to, f.Height);
  }
  const auto& arrows = rich->map.Situation->Arrows;
  for (size_t i = 0; i < arrows.size(); ++i) {
    const TArrow& a = *arrows[i];
    const TArrowDisplay d = ArrowDisplayAt(a, view);
    // An arrow without a valid display has nothing to measure, so each arrow of the map is
    // required to have one.
    ASSERT_TRUE(d.Valid);
    {
      TCairoCanvas canvas(alone, &alone);
      Paint(a, d, view, canvas, true);
    }
    int64_t from, to;
    PaintedRows(a, d, view, from, to);
    check("arrow " + std::to_string(i), from, to, f.Height);
  }
}

// --- what each band lays out and draws ---------------------------------------------------

// The rows of Source from Top to Bottom (excluded) copied onto Dest.
void CopyRows(const TBitmap& Source, TBitmap& Dest, int32_t Top, int32_t Bottom) {
  cairo_surface_flush(Source.Surface());
  cairo_surface_flush(Dest.Surface());
  const unsigned char* from = cairo_image_surface_get_data(Source.Surface());
  unsigned char* to = cairo_image_surface_get_data(Dest.Surface());
  const int stride = cairo_image_surface_get_stride(Dest.Surface());
  std::memcpy(to + int64_t{Top} * stride, from + int64_t{Top} * stride, size_t(Bottom - Top) * size_t(stride));
  cairo_surface_mark_dirty(Dest.Surface());
}

// A curve's four points and pen.
struct TCurve {
  TPoint P[4];
  int32_t Pen;
};

// The curve drawn on a picture band by band as the full image draws it:
// each band through a surface from the picture's top, clipped to the band
// and two spare rows above it (drawn and thrown away); a band of Rows rows
// or, with Rows 0, the picture on one bitmap. Cut: curves stroked only where
// the band can show them.
TBitmap CurveInBands(const TCurve& c, int32_t Width, int32_t Height, int32_t Rows, bool Cut) {
  TBitmap picture(Width, Height);
  const auto draw = [&](TCairoCanvas& canvas) {
    canvas.CutCurves = Cut;
    canvas.Pen.Width = c.Pen;
    canvas.Pen.Color = 0x603010;
    canvas.PolyBezier(c.P[0].X, c.P[0].Y, c.P[1].X, c.P[1].Y, c.P[2].X, c.P[2].Y, c.P[3].X, c.P[3].Y);
  };
  if (Rows == 0) {
    TCairoCanvas canvas(picture, &picture);
    draw(canvas);
    return picture;
  }
  TBitmap scratch(Width, Height);
  cairo_surface_flush(scratch.Surface());
  for (int32_t top = 0; top < Height; top += Rows) {
    const int32_t bottom = std::min(top + Rows, Height);
    TBitmap surface = TBitmap::Over(cairo_image_surface_get_data(scratch.Surface()), Width, bottom,
                                    cairo_image_surface_get_stride(scratch.Surface()));
    {
      TCairoCanvas canvas(surface, Width, Height, {0, 0}, {0, std::max(top - 2, 0), Width, bottom});
      draw(canvas);
    }
    cairo_surface_mark_dirty(scratch.Surface());
    CopyRows(scratch, picture, top, bottom);
  }
  return picture;
}

TEST(CurveBands, ACurveStrokedWhereABandShowsItIsTheWholeCurve) {
  // Curves reaching far out of a 240 x 400 picture (control points up to a
  // million pixels away, some beyond what is cut), crossing it, looping
  // back into it, barely touching it, or lying out of it near its rows,
  // stroked in bands cut in any place, and on one bitmap (which cuts what
  // lies above and below the picture): each the same pixels as the whole
  // curve stroked, band for band.
  constexpr int32_t W = 240, H = 400;
  std::vector<TCurve> curves = {
      {{{20, 380}, {4000000, -4000000}, {4000000, -4000000}, {30, 385}}, 1},  // beyond the cut's range
      {{{20, 380}, {90000, -70000}, {90000, -70000}, {25, 384}}, 1},         // a needle to far away and back
      {{{10, 10}, {300, 900000}, {-200, -900000}, {230, 390}}, 3},          // far both ways
      {{{-50, 200}, {120, -3000}, {120, 3000}, {290, 200}}, 5},             // across, bulging out
      {{{120, -900}, {-400, 200}, {700, 200}, {120, 1300}}, 2},             // in from above, out below
      {{{-600, 100}, {-500, 100}, {-400, 300}, {-300, 300}}, 4},            // beside the picture, in its rows
      {{{20, 395}, {20, 395}, {5000, -8000}, {230, 395}}, 6},               // an end's point on its control point
      {{{100, 50}, {100, 50}, {100, 50}, {100, 50}}, 2},                    // a point
      {{{200, -20}, {210, 420}, {30, 420}, {40, -20}}, 9},                  // a wide loop
      {{{0, 399}, {1000, 399}, {-1000, 399}, {239, 399}}, 3},               // flat along the last row
      // Ends in the picture, the curve out of it for nearly all its length.
      {{{117, 250}, {124, -1900000}, {131, -1900000}, {140, 260}}, 3},
      {{{31, 100}, {-3001, 1700001}, {5003, 1700001}, {57, 90}}, 1},
      {{{200, 300}, {1900001, 299}, {1900001, 313}, {210, 310}}, 5},
      {{{103, 29}, {781159, -1777174}, {-821205, -1738527}, {77, 19}}, 3},
  };
  uint32_t seed = 12345;
  const auto next = [&seed](int32_t range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
  };
  for (int i = 0; i < 24; ++i) {
    const int32_t far = i % 3 == 0 ? 20000 : i % 3 == 1 ? 400000 : 1500;
    curves.push_back({{{W / 2 + next(160), H / 2 + next(260)},
                       {next(far), next(far)},
                       {next(far), next(far)},
                       {W / 2 + next(160), H / 2 + next(260)}},
                      1 + (i % 7)});
  }
  for (size_t i = 0; i < curves.size(); ++i) {
    for (const int32_t rows : {0, 1, 3, 16, 37, 130}) {
      SCOPED_TRACE("curve " + std::to_string(i) + ", rows " + std::to_string(rows));
      const TBitmap whole = CurveInBands(curves[i], W, H, rows, false);
      EXPECT_EQ(Difference(CurveInBands(curves[i], W, H, rows, true), whole), "");
    }
  }
}

// A title of many lines, drawn words of three faces and sizes, and below
// it a second title on an arrow: both reach across many bands.
TEST(TitleBands, DrawnInBandsIsTheImageDrawnWhole) {
  kvtest::TRichMap m;
  m.map.Situation->Arrows.clear();
  m.map.Situation->Objects.clear();
  std::string words;
  for (int i = 0; i < 1200; ++i) {
    words += i == 0 ? "" : i % 13 == 12 ? "\r\n" : " ";
    words += i % 5 ? "parola" : i % 3 ? "Voce" : "gj";
  }
  TMapObj& notes = m.Object(otRectangle, tlInside, 0, 0, 24000, 9000, words,
                            kvtest::TRichMap::Font(9, 0x402000, 0, 0xF0FFF0));
  TMapObj& other = m.Object(otEllipse, tlInside, 9000, 0, 6000, 4000, "Altro", kvtest::TRichMap::Font(10));
  TArrow& titled = m.Arrow(other, notes, atForward, 0x005000, 1);
  m.Title(titled, words.substr(0, 900), kvtest::TRichMap::Font(12, 0x005000, fsItalic, clNone, "DejaVu Sans"));
  TBitmap whole;
  const TResult<> drawn = ExportToBitmap(m.map, 2.0L, 0, nullptr, whole, nullptr);
  ASSERT_TRUE(drawn) << drawn.Why();
  ASSERT_GT(whole.Height(), 1500) << "the titles reach across many bands";
  // Band heights that cut the lines (about 18 rows apart) in the middle,
  // and through every word.
  for (const int32_t rows : {1, 3, 5, 11, 0}) {
    SCOPED_TRACE("rows " + std::to_string(rows));
    TRenderContext context;
    context.BandRows = rows;
    TBitmapSink sink;
    const TResult<TMapImage> banded = context.DrawBands(m.map, 2.0L, nullptr, nullptr, sink);
    ASSERT_TRUE(banded) << banded.Why();
    EXPECT_EQ(Difference(sink.Picture, whole), "");
  }
}

// Curved arrows whose control points lie far from their ends, each crossing
// most bands of the picture: stroked in each band only where it can show
// them, the same pixels as stroked whole in every band.
TEST(CurveBands, CurvesOfAMapCutToEachBandAreTheWholeCurves) {
  kvtest::TRichMap m;
  m.map.Situation->Arrows.clear();
  m.map.Situation->Objects.clear();
  TMapObj& a = m.Object(otRectangle, tlInside, 0, 0, 6000, 4000, "Uno", kvtest::TRichMap::Font(10));
  TMapObj& b = m.Object(otEllipse, tlInside, 30000, -20000, 6000, 4000, "Due", kvtest::TRichMap::Font(10));
  TMapObj& c = m.Object(otRoundRect, tlInside, 25000, 30000, 6000, 4000, "Tre", kvtest::TRichMap::Font(10));
  struct Far {
    TMapObj* from;
    TMapObj* to;
    TPoint ctrl;
    int32_t pen;
  };
  const Far far[] = {{&a, &b, {70'000, -60'000}, 1}, {&b, &c, {-50'000, 20'000}, 3}, {&c, &a, {20'000, 80'000}, 2},
                     {&a, &c, {-40'000, -35'000}, 5}, {&b, &a, {-30'000, 5'000}, 8}};
  for (const Far& f : far) {
    TArrow& arrow = m.Arrow(*f.from, *f.to, atBoth, 0x500050, f.pen);
    render::SetArrowCurve(arrow, true);
    arrow.Params.CtrlP = f.ctrl;
  }
  // Blocks of 300 pixels a side: each also shows the curves' pieces beside it.
  struct Case {
    int32_t rows, block;
  };
  const Case cases[] = {{1, MaxExportSide}, {4, MaxExportSide}, {9, MaxExportSide}, {33, MaxExportSide},
                        {0, MaxExportSide}, {7, 300},           {0, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + ", block " + std::to_string(c.block));
    TBitmapSink cut, whole;
    TRenderContext context;
    context.BandRows = c.rows;
    context.BlockSide = c.block;
    const TResult<TMapImage> a1 = context.DrawBands(m.map, 2.0L, nullptr, nullptr, cut);
    context.CutCurves = false;
    const TResult<TMapImage> a2 = context.DrawBands(m.map, 2.0L, nullptr, nullptr, whole);
    ASSERT_TRUE(a1 && a2);
    ASSERT_GT(whole.Picture.Height(), 1500) << "the curves reach across many bands";
    EXPECT_EQ(Difference(cut.Picture, whole.Picture), "");
  }
}

// --- pictures across bands and tiles ---------------------------------------------------

// Pictures of every kind, each larger than a tile and reaching across tile
// and band edges, scaled up from small files and down from large ones: BMP,
// JPEG, PNG, transparent PNG, SVG, transparent GIF and WMF, with the SVG a
// second time at another size from the same corner (the same picture, other
// tiles).
class PictureBandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    namespace pics = kvtest::pictures;
    m = new kvtest::TRichMap;
    m->map.Situation->Arrows.clear();
    m->map.Situation->Objects.clear();
    struct Pic {
      const char* kind;
      TBytes bytes;
      int32_t w, h;  // in pixels of the image at scale 2 (50 units each)
    };
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='150'><defs><linearGradient id='g'>"
        "<stop offset='0' stop-color='#ff0000'/><stop offset='1' stop-color='#0000ff'/></linearGradient></defs>"
        "<rect x='4' y='6' width='110' height='100' fill='url(#g)' stroke='#204020' stroke-width='3'/>"
        "<circle cx='60' cy='120' r='24' fill='#e0c020'/><text x='8' y='146' font-size='14'>Ab</text></svg>";
    // Boxes of the pictures' proportions, so that each fills its box.
    std::vector<Pic> pictures = {
        {".BMP", kvtest::TRichMap::Bmp(kvtest::TRichMap::Drawing(90, 70, 0xFFFFFF, 0xE0A040)), 700, 544},
        {".JPG", EncodeJpeg(kvtest::TRichMap::Drawing(1500, 1300, 0xE0FFE0, 0x3080E0)), 640, 555},
        {".PNG", kvtest::TRichMap::Drawing(1300, 1100, 0xF0F8FF, 0xC060A0).PngBytes(), 650, 550},
        {".PNG", kvtest::TRichMap::TransparentPng(), 700, 544},
        {".SVG", pics::Bytes(svg), 560, 700},
        {".WMF", pics::SampleWmf().Build(), 720, 540},
    };
    if (pics::HaveConvert())
      pictures.push_back({".GIF",
                          pics::MakeWithConvert(
                              "-size 80x60 xc:orange -fill navy -draw 'circle 40,30 40,5' -transparent orange", "GIF"),
                          720, 540});
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Pic& p = pictures[i];
      // Two columns of cells 720 pixels apart, the second shifted down.
      const int32_t x = 17000 + int32_t(i % 2) * 36000, y = 15000 + int32_t(i / 2) * 36000 + int32_t(i % 2) * 5000;
      TMapObj& o = m->Object(otImage, tlNone, x, y, p.w * 50, p.h * 50, "", kvtest::TRichMap::Font(9));
      o.Params.FrameImage = false;
      m->Picture(o, p.kind, p.bytes);
      ASSERT_GT(o.GetPicture() ? o.GetPicture()->Width() : 0, 0) << p.kind << " decodes";
      if (std::string(p.kind) == ".SVG") {
        // The same picture, smaller, from the same corner.
        const TArea& a = o.AreaInfo.Area;
        TMapObj& again = m->Object(otImage, tlNone, a.x1 + 9000, a.y1 + 11250, 18000, 22500, "",
                                   kvtest::TRichMap::Font(9));
        again.Params.FrameImage = false;
        again.SetCairoImage(o.GetPicture()->Clone());
      }
    }
    whole = new TBitmap;
    const TResult<> drawn = ExportToBitmap(m->map, 2.0L, 0, nullptr, *whole, &m->painter);
    ASSERT_TRUE(drawn) << drawn.Why();
  }
  static void TearDownTestSuite() {
    delete whole;
    delete m;
    whole = nullptr;
    m = nullptr;
  }
  // The image drawn in bands of Rows rows, its tiles kept or not; Made: the
  // tiles made.
  static TBitmap InBands(int32_t Rows, bool Keep, int64_t* Made = nullptr) {
    TRenderContext context;
    context.BandRows = Rows;
    context.KeepTiles = Keep;
    // The most tiles kept at the end of a band.
    struct TWatched : TBitmapSink {
      const TTileStore* Store = nullptr;
      size_t Most = 0;
      void Rows(const unsigned char* Data, int64_t Stride, int32_t Count) override {
        Most = std::max(Most, Store->Kept());
        TBitmapSink::Rows(Data, Stride, Count);
      }
    } sink;
    sink.Store = &context.Tiles;
    const TResult<TMapImage> drawn = context.DrawBands(m->map, 2.0L, nullptr, &m->painter, sink);
    EXPECT_TRUE(drawn) << drawn.Why();
    // Only the tiles of the pictures a band reaches into: three at most (a
    // band may end in one of a column and begin the next), each two tiles
    // wide, and the smaller one.
    EXPECT_LE(sink.Most, 7u);
    EXPECT_EQ(context.Tiles.Kept(), 0u) << "no tile kept after the image";
    EXPECT_EQ(context.Failures, std::vector<std::string>{});
    if (Made) *Made = context.Tiles.Made;
    return std::move(sink.Picture);
  }
  static kvtest::TRichMap* m;
  static TBitmap* whole;
};
kvtest::TRichMap* PictureBandsTest::m = nullptr;
TBitmap* PictureBandsTest::whole = nullptr;

TEST_F(PictureBandsTest, TilesKeptFromBandToBandAreTheTilesMadeInEachBand) {
  ASSERT_GT(whole->Width(), 2 * TCairoCanvas::TileSide);
  ASSERT_GT(whole->Height(), 3 * TCairoCanvas::TileSide);
  EXPECT_GT(kvtest::CountNonWhite(*whole), int64_t{whole->Width()} * whole->Height() / 4) << "the pictures drawn";
  // Made afresh in every band, the pictures do not depend on the bands, and
  // are what one bitmap shows.
  const TBitmap reference = InBands(7, false);
  EXPECT_EQ(Difference(reference, *whole), "");
  for (const int32_t rows : {64, 256}) {
    SCOPED_TRACE("made in every band, rows " + std::to_string(rows));
    EXPECT_EQ(Difference(InBands(rows, false), reference), "");
  }
  for (const int32_t rows : {1, 3, 7, 64, 256}) {
    SCOPED_TRACE("kept, rows " + std::to_string(rows));
    EXPECT_EQ(Difference(InBands(rows, true), reference), "");
  }
}

TEST_F(PictureBandsTest, EachTileIsMadeOnceHoweverThinTheBands) {
  int64_t once = 0;
  (void)InBands(256, true, &once);
  // Every picture but the smaller one is two tiles wide and two high, or more.
  EXPECT_GE(once, 4 * int64_t(m->map.Situation->Objects.size() - 1) + 1);
  for (const int32_t rows : {1, 3, 7, 64}) {
    SCOPED_TRACE(rows);
    int64_t made = 0;
    (void)InBands(rows, true, &made);
    EXPECT_EQ(made, once);
  }
}

TEST(TileStore, KeepsWhatFitsAndLetsGoOfTilesAboveTheRow) {
  TTileStore store;
  const int a = 0, b = 0;
  const TRect area{10, 20, 900, 900};
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
  store.Keep(&a, area, 2, 8, 18, 530, tile);
  store.Keep(&a, area, 2, 520, 18, 530, tile);
  store.Keep(&a, area, 2, 8, 530, 902, tile);
  EXPECT_EQ(store.Find(&a, area, 2, 8, 18), tile);
  EXPECT_EQ(store.Find(&a, area, 2, 8, 530), tile);
  // Another picture, area, margin or corner has no tile kept.
  EXPECT_EQ(store.Find(&b, area, 2, 8, 18), nullptr);
  EXPECT_EQ(store.Find(&a, {10, 20, 800, 900}, 2, 8, 18), nullptr);
  EXPECT_EQ(store.Find(&a, area, 0, 8, 18), nullptr);
  EXPECT_EQ(store.Find(&a, area, 2, 9, 18), nullptr);
  store.Forget(529);
  EXPECT_EQ(store.Kept(), 3u) << "row 529 is still in the first tiles";
  store.Forget(530);
  EXPECT_EQ(store.Kept(), 1u);
  EXPECT_EQ(store.Find(&a, area, 2, 8, 18), nullptr);
  EXPECT_EQ(store.Find(&a, area, 2, 8, 530), tile);
  // No more than MaxBytes kept.
  const size_t fit = TTileStore::MaxBytes / (size_t(cairo_image_surface_get_stride(tile)) * 512);
  for (size_t i = 0; i < fit + 5; ++i) store.Keep(&b, area, 2, int64_t(i), 0, 1000, tile);
  EXPECT_EQ(store.Kept(), fit);
  store.Clear();
  EXPECT_EQ(store.Kept(), 0u);
  EXPECT_EQ(cairo_surface_get_reference_count(tile), 1u) << "the store let go of every reference";
  cairo_surface_destroy(tile);
}

TEST(BandRows, MarksStackedOnALetterReachOutOfTheCell) {
  struct Case {
    const char* face;
    std::string text;
    int32_t above, below;  // at least so many rows out of the cell
  };
  std::string up = "a", down = "g";
  for (int i = 0; i < 8; ++i) up += "\xCC\x81";  // acute accents
  for (int i = 0; i < 4; ++i) down += "\xCC\xA3";  // dots below
  const Case cases[] = {
      {"Arial", "abc", 0, 0},
      {"DejaVu Sans", up, 10, 0},
      {"Arial", down, 0, 2},
      {"DejaVu Sans", down, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.face) + " " + c.text);
    TFont font;
    font.Name = c.face;
    font.Height = -20;
    const int32_t cell = FontMetrics(font).Ascent + FontMetrics(font).Descent;
    // Rows are counted from the top of the cell: Top is 0 or negative, and Bottom equals the cell
    // height or exceeds it. Ten rows above the cell means a Top of -10 or less.
    const TTextRows r = TextRows(font, c.text);
    EXPECT_LE(r.Top, -c.above);
    EXPECT_GE(r.Bottom, cell + c.below);
    // A 0 in the table means that the text stays inside the cell on that side, so there the value
    // must be exact and not merely large enough.
    if (c.above == 0) {
      EXPECT_EQ(r.Top, 0);
    }
    if (c.below == 0) {
      EXPECT_EQ(r.Bottom, cell);
    }
    // What drawing the text touches lies within those rows.
    TBitmap b(200, 120);
    {
      TCairoCanvas canvas(b, &b);
      canvas.Font = font;
      canvas.Brush.Style = bsClear;
      // The cell starts at row 50, leaving space above for the stacked accents. The same 50 is
      // added to Top and Bottom below to turn them into bitmap rows.
      canvas.TextOut(20, 50, c.text);
    }
    int64_t from, to;
    InkRows(b, from, to);
    ASSERT_LT(from, to);
    EXPECT_LE(50 + r.Top, from);
    EXPECT_GE(50 + r.Bottom, to);
  }
}

TEST_F(BandsTest, TheStampIsDrawnInItsCornerOverTheMap) {
  TCairoImage stamp;
  const TBytes png = kvtest::TRichMap::Drawing(80, 40, 0x00FF00, 0xFF0000).PngBytes();
  stamp.LoadPNGFromBuffer(png.data(), png.size());
  TBitmap stamped;
  const TResult<> drawn = ExportToBitmap(rich->map, 2.0L, 0, &stamp, stamped, &rich->painter);
  ASSERT_TRUE(drawn) << drawn.Why();
  // 5 % more height, the stamp in the bottom-right corner, the map above.
  const int32_t sh = static_cast<int32_t>(whole->Height() * 0.05);
  ASSERT_EQ(stamped.Height(), whole->Height() + sh);
  EXPECT_TRUE(kvtest::Near(stamped.Pixel(stamped.Width() - 3, stamped.Height() - 3), 0x00FF00, 30));
  int64_t same = 0;
  for (int32_t y = 0; y < whole->Height(); y += 3)
    for (int32_t x = 0; x < whole->Width() / 2; x += 3) same += stamped.Pixel(x, y) == whole->Pixel(x, y);
  EXPECT_GT(same, 0.9 * (whole->Height() / 3) * (whole->Width() / 6)) << "the map is still there";
  EXPECT_GT(kvtest::CountNonWhite(stamped), kvtest::CountNonWhite(*whole));
  for (int32_t rows : {5, 0}) {
    TRenderContext context;
    context.BandRows = rows;
    TBitmapSink sink;
    const TResult<TMapImage> banded = context.DrawBands(rich->map, 2.0L, &stamp, &rich->painter, sink);
    ASSERT_TRUE(banded) << banded.Why();
    EXPECT_EQ(Difference(sink.Picture, stamped), "") << rows;
  }
}

TEST(FitScale, LargestScaleWithinTheLimits) {
  struct Case {
    const char* what;
    TArea extent;
    int32_t side;
    int64_t pixels;
  };
  // The "too tall" extent spans 3,000,000,000 units, more than a 32-bit integer holds, so
  // differences must be taken in a wider type. In "small limits" the pixel count decides: a 2:1
  // map 1000 wide would be 500 high, 500,000 pixels against 200,000 allowed.
  const Case cases[] = {
      {"fits as it is", {0, 0, 100000, 50000}, 65500, 1'000'000'000},
      {"too wide", {0, 0, 4'000'000, 10000}, 65500, 1'000'000'000},
      {"too tall", {-5000, -2'000'000'000, 5000, 1'000'000'000}, 65500, 1'000'000'000},
      {"too many pixels", {0, 0, 3'000'000, 3'000'000}, 65500, 1'000'000'000},
      {"small limits", {0, 0, 200000, 100000}, 1000, 200'000},
      {"a point", {7, 7, 7, 7}, 20, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The scale asked for is an upper bound: a map that fits keeps 2.0, and a small one is not
    // enlarged to fill the limits.
    const long double s = FitScale(c.extent, 2.0L, nullptr, c.side, c.pixels);
    ASSERT_GT(s, 0);
    ASSERT_LE(s, 2.0L);
    TRenderFrame f;
    ASSERT_TRUE(FrameRendering(c.extent, s, 0, nullptr, f));
    EXPECT_LE(f.Width, c.side);
    EXPECT_LE(f.Height, c.side);
    EXPECT_LE(f.Width * f.Height, c.pixels);
    // At 2.0 the cap was reached and there is no larger scale to try. Below it, the next
    // representable long double must already break a limit, so the result is exact to the last
    // bit.
    if (s < 2.0L) {
      // A hair larger does not fit.
      ASSERT_TRUE(FrameRendering(c.extent, std::nextafter(s, 3.0L), 0, nullptr, f));
      EXPECT_TRUE(f.Width > c.side || f.Height > c.side || f.Width * f.Height > c.pixels);
    }
  }
  // No room even for the margin.
  EXPECT_EQ(FitScale({0, 0, 1000, 1000}, 2.0L, nullptr, 19, 1'000'000), 0);
}

TEST_F(BandsTest, AMapOverTheLimitsIsDrawnSmallerAndSaysSo) {
  struct Case {
    const char* what;
    int32_t side;
    int64_t pixels;
  };
  const Case cases[] = {{"side", 600, 100'000'000}, {"pixels", 65500, 300'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRenderContext context;
    context.MaxSide = c.side;
    context.MaxPixels = c.pixels;
    context.BandRows = 50;
    TBitmapSink sink;
    const TResult<TMapImage> drawn = context.DrawBands(rich->map, 2.0L, nullptr, &rich->painter, sink);
    ASSERT_TRUE(drawn) << drawn.Why();
    const std::string& note = drawn->Note;
    EXPECT_EQ(note.rfind("immagine della mappa ridotta al ", 0), 0u) << note;
    EXPECT_NE(note.find(std::to_string(whole->Width()) + " x " + std::to_string(whole->Height())), std::string::npos)
        << note;
    EXPECT_LE(sink.Picture.Width(), c.side);
    EXPECT_LE(int64_t{sink.Picture.Width()} * sink.Picture.Height(), c.pixels);
    // The map drawn whole at the largest scale that fits.
    TArea e;
    GetMaxExtent(rich->map, e);
    const long double s = FitScale(e, 2.0L, nullptr, c.side, c.pixels);
    TBitmap reference;
    const TResult<> fitted = ExportToBitmap(rich->map, s, 0, nullptr, reference, &rich->painter);
    ASSERT_TRUE(fitted) << fitted.Why();
    EXPECT_EQ(Difference(sink.Picture, reference), "");
  }
  TRenderContext none;
  none.MaxSide = 10;
  TBitmapSink sink;
  const TResult<TMapImage> refused = none.DrawBands(rich->map, 2.0L, nullptr, &rich->painter, sink);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.Why().find("oltre il limite di 10 pixel per lato"), std::string::npos) << refused.Why();
}

TEST(JpegWriter, RowsMustComeAsTheFileExpectsThem) {
  TBitmap band(30, 8);
  cairo_surface_flush(band.Surface());
  // The memory holds 8 rows, so no entry in the bands lists below may exceed 8; a larger one would
  // read past the bitmap.
  const unsigned char* rows = cairo_image_surface_get_data(band.Surface());
  const int stride = cairo_image_surface_get_stride(band.Surface());
  struct Case {
    const char* what;
    int32_t width, height;
    std::vector<int32_t> bands;  // rows given each time
    bool ok;
  };
  // The rows given must add up to the height exactly: 8 + 1 + 3 + 8 = 20 passes, 8 + 8 + 5 = 21 is
  // one too many, and 8 + 8 = 16 leaves four missing, which shows only at Finish.
  const Case cases[] = {
      {"rows in bands of any size", 30, 20, {8, 1, 3, 8}, true},
      {"one row too many", 30, 20, {8, 8, 5}, false},
      {"rows missing at the end", 30, 20, {8, 8}, false},
      {"wider than a JPEG file may be", MaxJpegSide + 1, 2, {}, false},
      {"the widest", MaxJpegSide, 1, {}, true},
      {"no rows at all", 30, 0, {}, false},
  };
  TJpegWriter writer;  // one writer for every case: it begins again after a failure
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = true;
    TBytes jpeg;
    try {
      writer.Begin(c.width, c.height);
      if (c.width == MaxJpegSide) {
        // The shared band is just 30 pixels wide, so the widest image needs a row of its own. With
        // a single row the stride is never stepped, so 0 will do.
        std::vector<unsigned char> wide(size_t(c.width) * 4, 0xFF);
        writer.Rows(wide.data(), 0, 1);
      }
      for (int32_t n : c.bands) writer.Rows(rows, stride, n);
      jpeg = writer.Finish();
    } catch (const std::runtime_error& e) {
      ok = false;
      // Whichever call refuses, the message opens with the same words, so the cases need not say
      // whether Begin, Rows or Finish threw.
      EXPECT_EQ(std::string(e.what()).rfind("Codifica JPEG non riuscita: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ok, c.ok);
    // The widest image is not decoded again; for it, encoding without an error is enough.
    if (ok && c.width < 100) {
      const auto pic = images::DecodeJpeg(jpeg);
      EXPECT_EQ(pic->Width(), c.width);
      EXPECT_EQ(pic->Height(), c.height);
    }
  }
}

// --- rendering leaves the map as it found it ------------------------------------------

// What painting could write into a map: its view, the elements' display
// values and border points, and everything a saved file holds.
struct TMapState {
  long double Zoom;
  int32_t CenterX, CenterY, OffsetX, OffsetY;
  bool ShowLinks;
  std::vector<TAreaInfo> Display;
  std::vector<std::pair<TPoint, TPoint>> Points;
  std::vector<bool> Valid;
  // The saved bytes catch changes in fields that are not listed above by name.
  TBytes Saved;

  static TMapState Of(TMap& map) {
    // The values are matched to the members by position, so a member added or moved above must be
    // added or moved here as well. The four empty ones are filled below.
    TMapState s{map.ZoomFactor, map.CenterX, map.CenterY, map.OffsetX, map.OffsetY, map.ShowLinks, {}, {}, {}, {}};
    for (const auto& o : map.Situation->Objects) s.Display.push_back(o->Display);
    for (const auto& a : map.Situation->Arrows) {
      s.Points.emplace_back(a->Points[0], a->Points[1]);
      s.Valid.push_back(a->Valid);
    }
    legacy::TMemOutStream out;
    legacy::SaveToStream(*map.Situation, out, true);
    s.Saved = out.Data;
    return s;
  }
};

TEST(Rendering, LeavesTheMapAsItFoundIt) {
  kvtest::TRichMap m;
  TMap& map = m.map;
  // A view and display values as an editor or a file leaves them.
  map.ZoomFactor = 0.013L;
  map.CenterX = 777;
  map.CenterY = -55;
  map.OffsetX = 123;
  map.OffsetY = -4567;
  for (size_t i = 0; i < map.Situation->Objects.size(); ++i)
    map.Situation->Objects[i]->Display = {{int32_t(i), 2, 3, 4}, 5, 6, 7, 8};
  for (size_t i = 0; i < map.Situation->Arrows.size(); ++i) {
    TArrow& a = *map.Situation->Arrows[i];
    a.Points[0] = {int32_t(i) * 10, -3};
    a.Points[1] = {44, int32_t(i)};
    a.Valid = i % 2;
  }
  (void)TMapState::Of(map);  // a first save settles what saving sets
  const TMapState before = TMapState::Of(map);

  struct Step {
    const char* what;
    std::function<bool()> run;
  };
  TBitmap bmp;
  TArea e;
  std::string why;
  // A step's answer: its reason kept for the trace.
  const auto done = [&why](const auto& result) {
    why = result.Why();
    return result.Ok();
  };
  TRenderContext context;
  converter::TCanvasMapRenderer renderer(&m.painter);
  std::vector<std::string> warnings;
  kvtest::TempDir dir;
  const std::string image = dir / "map.jpg";
  const Step steps[] = {
      {"GetPreview", [&] { return done(GetPreview(map, 200, &m.painter)); }},
      {"GetImage", [&] { return done(GetImage(map, &m.painter)); }},
      {"ExportToBitmap, preview", [&] { return done(ExportToBitmap(map, 0, 200, nullptr, bmp, &m.painter)); }},
      {"ExportToBitmap, full", [&] { return done(ExportToBitmap(map, 2.0L, 0, nullptr, bmp, &m.painter)); }},
      {"a context's image", [&] { return done(context.Image(map, &m.painter)); }},
      {"the converter's renderer",
       [&] { return done(renderer.GetPreview(map, 200, warnings)) && done(renderer.WriteImage(map, image, warnings)); }},
      {"GetMaxExtent", [&] { return GetMaxExtent(map, e), true; }},
      {"PaintElements",
       [&] {
         TCairoCanvas canvas(bmp, &bmp);
         PaintElements(map, CenteredView(map, bmp.Width(), bmp.Height()), canvas, &m.painter);
         return true;
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(s.run()) << why;
    const TMapState after = TMapState::Of(map);
    EXPECT_EQ(after.Zoom, before.Zoom);
    EXPECT_EQ(after.CenterX, before.CenterX);
    EXPECT_EQ(after.CenterY, before.CenterY);
    EXPECT_EQ(after.OffsetX, before.OffsetX);
    EXPECT_EQ(after.OffsetY, before.OffsetY);
    EXPECT_EQ(after.ShowLinks, before.ShowLinks);
    EXPECT_EQ(after.Display, before.Display);
    EXPECT_EQ(after.Points, before.Points);
    EXPECT_EQ(after.Valid, before.Valid);
    EXPECT_EQ(after.Saved, before.Saved) << "the map saves as before";
  }
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace kv::render
