// Renders the two pictures of a map of 1000 objects (titles, every fifth a
// picture) and 1000 arrows, as a package holds them.
//
// Run: ./build/bench/export_bench
//   BM_ExportPreviewAndImage  preview (200 pixels) and full image, JPEG included
//   BM_EncodeJpegOnly         libjpeg-turbo encoding the same two bitmaps: the floor
//   BM_ImageWhole             the full image drawn on one bitmap, then encoded
//   BM_ImageBands/R           the full image drawn in bands of R rows (0: the
//                             renderer's choice) by a context kept between maps
// so the share of JPEG encoding is BM_EncodeJpegOnly / BM_ExportPreviewAndImage,
// and BM_ImageBands / BM_ImageWhole the cost of drawing in bands.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "images/decoder.h"
#include "images/painter.h"
#include "model/map.h"
#include "render/arrowpaint.h"
#include "render/canvas.h"
#include "render/jpeg.h"
#include "render/mapexport.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace {

using namespace kv;

// The 40 by 25 grid gives the 1000 objects. Each is 8000 by 5000 map units at a pitch of 12000, so
// gaps of 4000 across and 7000 down stay between neighbours.
constexpr int32_t kCols = 40, kRows = 25, kSpacing = 12000;

TBytes PicturePng() {
  render::TBitmap bmp(64, 48);
  {
    // The canvas lives in this inner block only, so it is destroyed before PngBytes reads the
    // bitmap.
    render::TCairoCanvas c(bmp, &bmp);
    c.Brush.Color = 0x3080E0;
    c.Ellipse(4, 4, 60, 44);
  }
  return bmp.PngBytes();
}

// The constructor builds the whole map, so a benchmark that makes one before its timing loop does
// not time the building. The map keeps plain pointers to the editor and layout members, so they
// must outlive it.
class TExportMap {
 public:
  TExportMap() : layout(&editor) {
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
    const TBytes png = PicturePng();
    TTextParams p;
    p.FontName = "Arial";
    p.Size = 10;
    p.Background = clNone;
    for (int32_t i = 0; i < kCols * kRows; ++i) {
      auto o = std::make_unique<TMapObj>(&map);
      const bool picture = i % 5 == 0;
      // Multiples of 5 become pictures, 200 in all. The others cycle through types 1 to 3: object
      // 1 gets 2, object 2 gets 3 and object 3 gets 1.
      o->Params.ObjType = picture ? otImage : 1 + i % 3;
      o->Params.TextLayout = picture ? tlUnder : tlInside;
      o->Params.BrushColor = 0xE0F0FF;
      o->Params.PenColor = 0x804000;
      o->Params.PenWidth = 1;
      // Objects fill the grid row by row: object 41 is in column 1, row 1, so its area runs from
      // (12000, 12000) to (20000, 17000).
      const int32_t x = (i % kCols) * kSpacing, y = (i / kCols) * kSpacing;
      o->AreaInfo.Area = {x, y, x + 8000, y + 5000};
      o->AreaInfo.ImageWidth = 8000;
      o->AreaInfo.ImageHeight = 5000;
      // The same PNG bytes are decoded anew for each picture object.
      if (picture) o->SetCairoImage(decoder.Decode(".PNG", png));
      o->TitleText = TextToRVFStream("Concetto " + std::to_string(i), p, &editor, true);
      o->HasTitle = true;
      o->UpdateTextArea(true);
      map.Situation->Objects.push_back(std::move(o));
    }
    auto& objs = map.Situation->Objects;
    // Arrows need a second loop because each one points to the next object, which must exist
    // already. The remainder closes the chain: object 999 leads back to object 0.
    for (int32_t i = 0; i < kCols * kRows; ++i) {
      auto a = std::make_unique<TArrow>(&map, objs[i].get(), objs[(i + 1) % (kCols * kRows)].get());
      a->Params.ArrowType = atForward;
      a->Params.PenWidth = 1;
      // Arrows with an odd index are curved, which makes 500 of the 1000.
      if (i % 2) render::SetArrowCurve(*a, true);
      map.Situation->Arrows.push_back(std::move(a));
    }
  }

  rv::TRVEditor editor;
  render::TRenderTitleLayout layout;
  images::TImageDecoder decoder;
  images::TPicturePainter painter;
  // Declared last, the map is destroyed first, while the editor and layout it points to still
  // exist.
  TMap map{false};
};

void BM_ExportPreviewAndImage(benchmark::State& state) {
  TExportMap m;
  size_t imageBytes = 0;
  for (auto _ : state) {
    const TResult<TBytes> preview = render::GetPreview(m.map, 200, &m.painter);
    const TResult<render::TMapImage> image = render::GetImage(m.map, &m.painter);
    if (!preview || !image) {
      // If the preview succeeded, the image must be the one that failed, so its reason is
      // reported.
      state.SkipWithError((preview ? image.Why() : preview.Why()).c_str());
      break;
    }
    imageBytes = image->Jpeg.size();
  }
  state.counters["image_kB"] = static_cast<double>(imageBytes) / 1024;
}

void BM_EncodeJpegOnly(benchmark::State& state) {
  TExportMap m;
  render::TBitmap preview, image;
  // Both bitmaps are drawn once, ahead of the loop, so that only their encoding is timed.
  if (!render::ExportToBitmap(m.map, 0, 200, nullptr, preview, &m.painter) ||
      !render::ExportToBitmap(m.map, 2.0L, 0, nullptr, image, &m.painter)) {
    state.SkipWithError("the map is not drawn");
    return;
  }
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from discarding an encoding whose result is otherwise
    // unused.
    benchmark::DoNotOptimize(render::EncodeJpeg(preview));
    benchmark::DoNotOptimize(render::EncodeJpeg(image));
  }
  state.counters["pixels_M"] = (double(image.Width()) * image.Height() + double(preview.Width()) * preview.Height()) / 1e6;
}

void BM_ImageWhole(benchmark::State& state) {
  TExportMap m;
  render::TBitmap image;
  for (auto _ : state) {
    // Drawing and encoding are both inside the timed loop, while the bitmap is declared outside it
    // and passed again on each iteration.
    if (const TResult<> drawn = render::ExportToBitmap(m.map, 2.0L, 0, nullptr, image, &m.painter); !drawn) {
      state.SkipWithError(drawn.Why().c_str());
      break;
    }
    benchmark::DoNotOptimize(render::EncodeJpeg(image));
  }
  state.counters["pixels_M"] = double(image.Width()) * image.Height() / 1e6;
}

void BM_ImageBands(benchmark::State& state) {
  TExportMap m;
  render::TRenderContext context;
  // The band height comes from the registered argument and is set before the loop, so all
  // iterations of a run share one context and one height.
  context.BandRows = static_cast<int32_t>(state.range(0));
  size_t imageBytes = 0;
  for (auto _ : state) {
    const TResult<render::TMapImage> image = context.Image(m.map, &m.painter);
    if (!image) {
      state.SkipWithError(image.Why().c_str());
      break;
    }
    imageBytes = image->Jpeg.size();
  }
  state.counters["image_kB"] = static_cast<double>(imageBytes) / 1024;
}

BENCHMARK(BM_ExportPreviewAndImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageBands)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJpegOnly)->Unit(benchmark::kMillisecond);

}  // namespace

// This defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
