// Lays out and paints a map of 500 titled objects and 500 arrows (half of
// them curved, every fourth titled), at zoom one.
//
// Run: ./build/bench/render_bench
// The "element" counters give the time per element (object or arrow):
//   BM_LayoutTitles    titles parsed, measured and broken into lines
//   BM_PaintShapes     one painting pass without titles (shapes, lines, tips)
//   BM_PaintMap        the whole painting pass, titles drawn too
// so text drawing costs BM_PaintMap - BM_PaintShapes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "model/map.h"
#include "render/arrowpaint.h"
#include "render/canvas.h"
#include "render/mappaint.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace {

using namespace kv;

// Objects are 8000 by 5000, so a cell of 12000 leaves gaps of 4000 across and 7000 down, and
// neighbours never overlap.
constexpr int32_t kCols = 25, kRows = 20, kSpacing = 12000;
// Each object is the source of exactly one arrow, hence the factor two: 25 * 20 * 2 = 1000
// elements.
constexpr int kElements = kCols * kRows * 2;

class TBenchMap {
 public:
  explicit TBenchMap(bool titles) : layout(&editor) {
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
    const char* const texts[] = {"Concetto", "La fotosintesi clorofilliana", "Ciclo dell'acqua\r\nevaporazione",
                                 "Rivoluzione francese (1789)", "Città e comuni nel Medioevo"};
    for (int32_t i = 0; i < kCols * kRows; ++i) {
      auto o = std::make_unique<TMapObj>(&map);
      o->Params.ObjType = 1 + i % 4;  // rectangle, roundrect, ellipse, text
      o->Params.TextLayout = 1 + i % 3;
      o->Params.BrushColor = 0xE0F0FF;
      o->Params.PenColor = 0x804000;
      o->Params.PenWidth = 1;
      const int32_t x = (i % kCols) * kSpacing, y = (i / kCols) * kSpacing;
      o->AreaInfo.Area = {x, y, x + 8000, y + 5000};
      o->AreaInfo.ImageWidth = 8000;
      o->AreaInfo.ImageHeight = 5000;
      TTextParams p;
      p.FontName = i % 2 ? "Arial" : "Times New Roman";
      p.Size = 9 + i % 4;
      p.Background = clNone;
      o->TitleText = TextToRVFStream(texts[i % 5], p, &editor, false);
      // The title stream is stored in both modes; only this flag tells the untitled map from the
      // titled one.
      o->HasTitle = titles;
      map.Situation->Objects.push_back(std::move(o));
    }
    auto& objs = map.Situation->Objects;
    // Arrows need a second loop because they point at their target object, which may come later in
    // the list.
    for (int32_t i = 0; i < kCols * kRows; ++i) {
      // Links to the right-hand neighbour; the last column goes one row down instead, and the
      // modulo wraps the bottom corner: 3 goes to 4, 24 to 49, 499 to 24.
      TMapObj* to = objs[(i % kCols + 1 < kCols ? i + 1 : (i + kCols) % (kCols * kRows))].get();
      auto a = std::make_unique<TArrow>(&map, objs[i].get(), to);
      a->Params.ArrowType = i % 4;
      a->Params.PenWidth = i % 3;
      a->Params.PenColor = 0x303030;
      // Odd arrows are curved, while titles go to multiples of four, so a titled arrow is always
      // straight.
      if (i % 2) {
        render::SetArrowCurve(*a, true);
        a->Params.CtrlP.Y -= 3000;
      }
      if (titles && i % 4 == 0) {
        TTextParams p;
        p.FontName = "Arial";
        p.Size = 8;
        p.Background = clNone;
        a->TitleText = TextToRVFStream("relazione", p, &editor, false);
        a->HasTitle = true;
      }
      map.Situation->Arrows.push_back(std::move(a));
    }
  }

  void Layout() {
    for (auto& o : map.Situation->Objects) o->UpdateTextArea(true);
    for (auto& a : map.Situation->Arrows) a->UpdateTextArea(true);
  }

  // Centres the view on the grid, at 150000, 120000. The canvas is built anew on each call, so its
  // set-up counts in the measured time.
  void Paint(render::TBitmap& bmp) {
    map.CenterX = kCols * kSpacing / 2;
    map.CenterY = kRows * kSpacing / 2;
    render::TCairoCanvas canvas(bmp, &bmp);
    render::PaintElements(map, render::CenteredView(map, bmp.Width(), bmp.Height()), canvas);
  }

 private:
  rv::TRVEditor editor;
  render::TRenderTitleLayout layout;

 public:
  // Declared after the editor and the layout because it keeps raw pointers to both: members are
  // destroyed in reverse order, so the map goes first.
  TMap map{false};
};

// The rate counter scales with the iterations and the inversion turns it into seconds per element:
// a pass of 5 ms shows as 5 us.
void PerElement(benchmark::State& state) {
  state.counters["element"] =
      benchmark::Counter(kElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LayoutTitles(benchmark::State& state) {
  TBenchMap m(true);
  for (auto _ : state) m.Layout();
  PerElement(state);
}

void Paint(benchmark::State& state, bool titles) {
  TBenchMap m(titles);
  // Laid out once before the timed loop, so that the passes measure painting alone.
  m.Layout();
  // One pixel stands for 100 map units, plus a margin of 20: 3020 by 2420 pixels. All passes share
  // this bitmap, which keeps its allocation out of the timing.
  render::TBitmap bmp(kCols * kSpacing / 100 + 20, kRows * kSpacing / 100 + 20);
  for (auto _ : state) m.Paint(bmp);
  PerElement(state);
}

void BM_PaintShapes(benchmark::State& state) { Paint(state, false); }
void BM_PaintMap(benchmark::State& state) { Paint(state, true); }

BENCHMARK(BM_LayoutTitles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
