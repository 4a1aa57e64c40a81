// The full image (map.jpg's drawing) of two maps whose elements reach into
// every band, drawn in the renderer's bands against the same drawing in the
// tallest bands a context draws (TRenderContext::BandRows as large as it may
// be: TBitmap::MaxSide - BlockSide rows, 16383, fewer than either picture's
// height, and the pictures are too large for one bitmap).
//
//   BM_DrawInBands/longtitle/N   kvgen longtitle N: an object whose title is
//                                N words (103 x 65500 pixels for 200000)
//   BM_DrawInBands/farcurves/N   kvgen farcurves N: N curved arrows whose
//                                control points lie as far as the format's
//                                numbers go (31622 x 31623 pixels)
//
// And the full image of maps with pictures drawn in the renderer's bands,
// the pictures' tiles kept from band to band against the same drawing with
// every tile made afresh in each band it reaches (TRenderContext::
// KeepTiles): counters kept_s, afresh_s and ratio = kept_s / afresh_s.
//
//   BM_DrawPictures/classroom   a kvgen classroom map (four pictures,
//                               about 2160 x 1100 pixels)
//   BM_DrawPictures/pictures    kvgen's pictures map of 1500-pixel pictures
//                               drawn at 8 (not 2): each 1600 pixels a side,
//                               across seven bands
//
// Each iteration draws the picture both ways on this thread, the rows going
// nowhere (no JPEG encoding), with contexts that drew it once already (their
// band memory grown), and times each drawing in the thread's CPU time: the
// counters bands_s and tallest_s are the CPU seconds of one drawing, and
// ratio = bands_s / tallest_s the cost of the normal bands.
//
// Run: ./build/bench/bands_bench
// (the tallest bands of the far curves' picture take 2 GB of memory)
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "examplemaps.h"
#include "images/decoder.h"
#include "images/painter.h"
#include "legacy/legacyfile.h"
#include "model/map.h"
#include "model/situation.h"
#include "render/mapexport.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace {

using namespace kv;
namespace fs = std::filesystem;

// Throws the rows away, keeping the picture's size.
class TNoSink : public render::TRowSink {
 public:
  void Begin(int32_t W, int32_t H) override { Width = W, Height = H; }
  void Rows(const unsigned char* Data, int64_t, int32_t) override { benchmark::DoNotOptimize(Data); }
  int32_t Width = 0, Height = 0;
};

// A map written by kvgen's writer and read back as the converter reads it
// (no pictures to decode), its titles laid out.
class TWrittenMap {
 public:
  TWrittenMap(void (*Write)(int, const std::string&), int N, bool Pictures = false) : layout(&editor) {
    const fs::path file = fs::temp_directory_path() / ("kvconv_bands_" + std::to_string(::getpid()) + ".kv");
    Write(N, file.string());
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
    Loaded = legacy::LoadFromFile(*map.Situation, file.string());
    fs::remove(file);
    LayOutTitles(*map.Situation);
    if (Pictures) images::DecodePictures(*map.Situation, images::TImageDecoder());
  }
  rv::TRVEditor editor;
  images::TPicturePainter painter;
  render::TRenderTitleLayout layout;
  TMap map{false};
  TResult<> Loaded;
};

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Draws the map with contexts A and B in turn, each once first (its band
// memory grows once, as a worker's does on its first map: not timed), then
// once an iteration: the CPU seconds of one drawing by each. False when the
// map is not drawn (the state says why).
bool TimeBoth(benchmark::State& state, const TMap& Map, long double Scale, const render::TObjectPictures* Pictures,
              render::TRenderContext& A, render::TRenderContext& B, TNoSink& Sink, double& SecondsA,
              double& SecondsB) {
  if (!A.DrawBands(Map, Scale, nullptr, Pictures, Sink) || !B.DrawBands(Map, Scale, nullptr, Pictures, Sink)) {
    state.SkipWithError("the map is not drawn");
    return false;
  }
  double inA = 0, inB = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    const TResult<render::TMapImage> a = A.DrawBands(Map, Scale, nullptr, Pictures, Sink);
    const double t1 = ThreadSeconds();
    const TResult<render::TMapImage> b = B.DrawBands(Map, Scale, nullptr, Pictures, Sink);
    const double t2 = ThreadSeconds();
    if (!a || !b) {
      state.SkipWithError((a ? b.Why() : a.Why()).c_str());
      return false;
    }
    inA += t1 - t0;
    inB += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  SecondsA = inA / n;
  SecondsB = inB / n;
  state.counters["width"] = Sink.Width;
  state.counters["height"] = Sink.Height;
  return true;
}

void DrawInBands(benchmark::State& state, void (*Write)(int, const std::string&)) {
  TWrittenMap m(Write, static_cast<int>(state.range(0)));
  if (!m.Loaded) {
    state.SkipWithError(m.Loaded.Why().c_str());
    return;
  }
  render::TRenderContext bands, tallest;
  tallest.BandRows = render::TBitmap::MaxSide;  // as many as a band may have
  TNoSink sink;
  double inBands = 0, inTallest = 0;
  if (!TimeBoth(state, m.map, 2.0L, nullptr, bands, tallest, sink, inBands, inTallest)) return;
  state.counters["bands_s"] = inBands;
  state.counters["tallest_s"] = inTallest;
  state.counters["ratio"] = inTallest > 0 ? inBands / inTallest : 0;
  state.counters["band_rows"] = bands.RowsOfBand(sink.Width);
  state.counters["tallest_rows"] = tallest.RowsOfBand(sink.Width);
}

void DrawPictures(benchmark::State& state, void (*Write)(int, const std::string&), int N, long double Scale) {
  TWrittenMap m(Write, N, true);
  if (!m.Loaded) {
    state.SkipWithError(m.Loaded.Why().c_str());
    return;
  }
  render::TRenderContext kept, afresh;
  afresh.KeepTiles = false;
  TNoSink sink;
  double inKept = 0, inAfresh = 0;
  if (!TimeBoth(state, m.map, Scale, &m.painter, kept, afresh, sink, inKept, inAfresh)) return;
  state.counters["kept_s"] = inKept;
  state.counters["afresh_s"] = inAfresh;
  state.counters["ratio"] = inAfresh > 0 ? inKept / inAfresh : 0;
  // The tiles one drawing makes.
  state.counters["tiles"] = static_cast<double>(kept.Tiles.Made) / (static_cast<double>(state.iterations()) + 1);
}

// One classroom map written to File.
void WriteClassroomMap(int, const std::string& File) {
  const fs::path folder = File + ".d";
  kvgen::WriteClassroomMaps(1, folder.string());
  fs::copy_file(folder / "lezione0.kv", File, fs::copy_options::overwrite_existing);
  fs::remove_all(folder);
}

BENCHMARK_CAPTURE(DrawPictures, classroom, WriteClassroomMap, 0, 2.0L)->Unit(benchmark::kMillisecond);
// Drawn at four times the full image's scale: each picture 1600 pixels a side.
BENCHMARK_CAPTURE(DrawPictures, pictures, kvgen::WritePicturesMap, 1500, 8.0L)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(DrawInBands, longtitle, kvgen::WriteLongTitleMap)
    ->Arg(200000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(DrawInBands, farcurves, kvgen::WriteFarCurvesMap)
    ->Arg(100)
    ->Arg(5000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
