// The map's renderings: extent, preview and full image sizes and placement,
// painting order, view state, JPEG settings and the size limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/map.h"
#include "pixels.h"
#include "render/arrowpaint.h"
#include "render/jpeg.h"
#include "render/mapexport.h"

namespace kv::render {
namespace {

using kvtest::FindInk;
using kvtest::InkBox;
using kvtest::kBlue;
using kvtest::kRed;
using kvtest::Near;

class MapExportTest : public ::testing::Test {
 protected:
  TMap map{false};
  TArea e_;

  TMapObj& Add(TArea area, int32_t type = otRectangle, TColor brush = kRed, TColor pen = clNone) {
    auto o = std::make_unique<TMapObj>(&map);
    o->Params.ObjType = type;
    o->Params.TextLayout = tlNone;
    o->Params.BrushColor = brush;
    o->Params.PenColor = pen;
    o->AreaInfo.Area = area;
    o->AreaInfo.ImageWidth = area.x2 - area.x1;
    o->AreaInfo.ImageHeight = area.y2 - area.y1;
    map.Situation->Objects.push_back(std::move(o));
    return *map.Situation->Objects.back();
  }
  TArrow& Connect(TMapObj& a, TMapObj& b) {
    auto arrow = std::make_unique<TArrow>(&map, &a, &b);
    arrow->Params.ArrowType = atNone;
    arrow->Params.PenWidth = 3;
    arrow->Params.PenColor = kBlue;
    map.Situation->Arrows.push_back(std::move(arrow));
    return *map.Situation->Arrows.back();
  }
};

TEST_F(MapExportTest, EmptyMapHasNoPictureAndNoExtent) {
  TArea e{1, 2, 3, 4};
  GetMaxExtent(map, e);
  EXPECT_EQ(e, TArea{});
  TBitmap out(5, 5);
  EXPECT_TRUE(ExportToBitmap(map, 2.0L, 0, nullptr, out, nullptr));
  EXPECT_EQ(out.Width(), 5);  // left as it was
  const TResult<TBytes> jpeg = GetPreview(map, 200, nullptr);
  ASSERT_TRUE(jpeg) << jpeg.Why();
  EXPECT_TRUE(jpeg->empty());
}

TEST_F(MapExportTest, ExtentTakesObjectsArrowsCurvesAndTitles) {
  TMapObj& a = Add({0, 0, 10000, 5000});
  TMapObj& b = Add({20000, 0, 30000, 5000});
  GetMaxExtent(map, e_);
  EXPECT_EQ(e_, (TArea{0, 0, 30000, 5000}));
  map.ViewMode = vmReadOrder;
  GetMaxExtent(map, e_);
  EXPECT_EQ(e_.x1, -6700);
  map.ViewMode = vmEditor;
  // A curve bulging far above the objects, and a title box around its middle.
  TArrow& arrow = Connect(a, b);
  SetArrowCurve(arrow, true);
  arrow.Params.CtrlP.Y = -40000;
  arrow.HasTitle = true;
  arrow.TWidth = 50000;
  arrow.THeight = 2000;
  GetMaxExtent(map, e_);
  EXPECT_LT(e_.y1, -25000);
  EXPECT_LE(e_.x1, 15000 - 25000);
  EXPECT_GE(e_.x2, 15000 + 25000);
}

TEST_F(MapExportTest, PreviewFitsTheLongerSideAndFullImageIsTwiceZoomOne) {
  Add({0, 0, 20000, 10000});
  map.ZoomFactor = 0.013L;
  map.CenterX = 77;
  map.CenterY = -5;
  struct Case {
    const char* what;
    long double scale;
    int32_t size;
    int32_t width, height;
    InkBox extent;  // where the red rectangle lands
  };
  const Case cases[] = {
      {"preview", 0, 200, 200, 100, {6, 3, 196, 98, 0}},
      {"full image", 2.0L, 0, 420, 220, {11, 11, 411, 211, 0}},
  };
  for (const Case& c : cases) {
    TBitmap out;
    ASSERT_TRUE(ExportToBitmap(map, c.scale, c.size, nullptr, out, nullptr)) << c.what;
    EXPECT_EQ(out.Width(), c.width) << c.what;
    EXPECT_EQ(out.Height(), c.height) << c.what;
    const InkBox red = FindInk(out, [](TColor p) { return Near(p, kRed, 40); });
    // Antialiasing may spread the edges by a pixel.
    EXPECT_NEAR(red.Left, c.extent.Left, 1) << c.what;
    EXPECT_NEAR(red.Top, c.extent.Top, 1) << c.what;
    EXPECT_NEAR(red.Right, c.extent.Right, 1) << c.what;
    EXPECT_NEAR(red.Bottom, c.extent.Bottom, 1) << c.what;
    // The view is as it was before.
    EXPECT_EQ(map.ZoomFactor, 0.013L) << c.what;
    EXPECT_EQ(map.CenterX, 77) << c.what;
    EXPECT_EQ(map.CenterY, -5) << c.what;
  }
}

TEST_F(MapExportTest, TallMapGetsAPreviewExactlySizeHigh) {
  Add({0, 0, 3000, 17000});
  TBitmap out;
  ASSERT_TRUE(ExportToBitmap(map, 0, 200, nullptr, out, nullptr));
  EXPECT_EQ(out.Height(), 200);
  EXPECT_EQ(out.Width(), 35);  // Trunc(3000 / 17000 * 200)
}

TEST_F(MapExportTest, EarlierObjectsLieOnTopAndDrawOverArrowsAboveAll) {
  Add({0, 0, 10000, 10000}, otRectangle, kRed);
  TMapObj& from = Add({5000, 0, 15000, 10000}, otRectangle, kBlue);
  TMapObj& to = Add({30000, 0, 40000, 10000}, otRectangle, kvtest::kGreen);
  Add({20000, 0, 25000, 10000}, otRectangle, clWhite, clBlack);  // lies in the arrow's path
  TArrow& arrow = Connect(from, to);
  arrow.Params.PenColor = kvtest::kYellow;
  TBitmap out;
  ASSERT_TRUE(ExportToBitmap(map, 2.0L, 0, nullptr, out, nullptr));
  // Image x of map x at zoom 0.02 with the extent starting at pixel 11.
  auto px = [](int32_t mapX) { return 11 + mapX / 50; };
  EXPECT_TRUE(Near(out.Pixel(px(7500), 100), kRed)) << "the first object covers the second";
  EXPECT_TRUE(Near(out.Pixel(px(12500), 100), kBlue));
  EXPECT_TRUE(Near(out.Pixel(px(17500), 111), kvtest::kYellow, 60)) << "the arrow between the boxes";
  EXPECT_EQ(out.Pixel(px(22500), 111), clWhite) << "under the object in its path";
  arrow.Params.DrawOver = true;
  ASSERT_TRUE(ExportToBitmap(map, 2.0L, 0, nullptr, out, nullptr));
  EXPECT_TRUE(Near(out.Pixel(px(22500), 111), kvtest::kYellow, 60)) << "drawn over it";
}

// The size in a JPEG file's baseline frame header.
std::pair<int32_t, int32_t> JpegSize(const TBytes& jpeg) {
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
  }
  return {0, 0};
}

TEST_F(MapExportTest, TooLargeBitmapFailsWithAReasonTheImageIsDrawnSmaller) {
  Add({0, 0, 10000, 10000});
  Add({-2000000000, 0, -1999990000, 200000000});
  map.CenterX = 12;
  TBitmap out;
  const TResult<> tooLarge = ExportToBitmap(map, 2.0L, 0, nullptr, out, nullptr);
  EXPECT_FALSE(tooLarge);
  EXPECT_NE(tooLarge.Why().find("16384"), std::string::npos) << tooLarge.Why();
  EXPECT_TRUE(out.Empty());
  EXPECT_EQ(map.CenterX, 12);
  // The full image is drawn in bands, at the largest scale within the JPEG
  // format's side: 65500 x (2e8 x 65480 / 2000010000 + 20) pixels.
  const TResult<TMapImage> image = GetImage(map, nullptr);
  ASSERT_TRUE(image) << image.Why();
  EXPECT_EQ(JpegSize(image->Jpeg), (std::pair<int32_t, int32_t>{65500, 6568}));
  EXPECT_EQ(image->Note.rfind("immagine della mappa ridotta al 0,1% della scala (65500 x 6568 pixel): ", 0), 0u)
      << image->Note;
  EXPECT_EQ(map.CenterX, 12);
  // The preview fits any extent: 200 x Trunc(2e8 / 2000010000 * 200) = 19 pixels here.
  const TResult<TBytes> preview = GetPreview(map, 200, nullptr);
  ASSERT_TRUE(preview) << preview.Why();
  EXPECT_FALSE(preview->empty());
  EXPECT_TRUE(ExportToBitmap(map, 0, 200, nullptr, out, nullptr));
  EXPECT_EQ(out.Width(), 200);
  EXPECT_EQ(out.Height(), 19);
}

TEST(Jpeg, BaselineColourAtQualityNinety) {
  TBitmap bmp(40, 20);
  {
    TCairoCanvas c(bmp, &bmp);
    c.Brush.Color = kRed;
    c.Pen.Style = psClear;
    c.Rectangle(0, 0, 20, 20);
  }
  const TBytes jpeg = EncodeJpeg(bmp);
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // Markers: a baseline frame (SOF0) with three components, no progressive one.
  bool baseline = false, progressive = false;
  int components = 0, lumaDc = -1;
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    if (jpeg[i + 1] == 0xC0) {
      baseline = true;
      components = jpeg[i + 9];
    }
    if (jpeg[i + 1] == 0xC2) progressive = true;
    if (jpeg[i + 1] == 0xDB && lumaDc < 0) lumaDc = jpeg[i + 5];
  }
  EXPECT_TRUE(baseline);
  EXPECT_FALSE(progressive);
  EXPECT_EQ(components, 3);
  // The first luminance quantiser: 16 in the standard table, scaled to 3 at quality 90.
  EXPECT_EQ(lumaDc, 3);
  EXPECT_TRUE(EncodeJpeg(TBitmap()).empty());
}

}  // namespace
}  // namespace kv::render
