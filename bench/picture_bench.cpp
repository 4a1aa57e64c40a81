// The cost of decoding pictures in the confined helper instead of in this
// process: CPU time of both processes together, per picture.
//
// Run: ./build/bench/picture_bench
//   BM_Decode/<kind>/0   decoded in this process
//   BM_Decode/<kind>/1   decoded in the helper (the helper's CPU time counted)
//   BM_SvgCell/<0|1>     an SVG document drawn into a 400 x 300 cell
//   BM_HelperStart       starting a helper and its first (tiny) picture
// The difference between /1 and /0 is the cost per picture of the helper.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <string>

#include "images/cairopicture.h"
#include "images/decoder.h"
#include "images/sandbox.h"
#include "render/canvas.h"

namespace {

using namespace kv;

double CpuOf(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU time of this process and of the helper while it runs.
class TCpu {
 public:
  explicit TCpu(const images::TPictureSandbox* sandbox) : FSandbox(sandbox) {}
  double Now() {
    double t = CpuOf(CLOCK_PROCESS_CPUTIME_ID);
    if (FSandbox && FSandbox->HelperPid() > 0) {
      clockid_t c;
      if (clock_getcpuclockid(FSandbox->HelperPid(), &c) == 0) t += CpuOf(c);
    }
    return t;
  }

 private:
  const images::TPictureSandbox* FSandbox;
};

TBytes BitmapOf(int w, int h, bool png) {
  render::TBitmap bmp(w, h);
  {
    render::TCairoCanvas c(bmp, &bmp);
    c.Brush.Color = 0x3080E0;
    c.Ellipse(4, 4, w - 4, h - 4);
  }
  if (png) return bmp.PngBytes();
  // A 24-bit BMP of the same pixels.
  TBytes b{'B', 'M'};
  auto put32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&b](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  const uint32_t row = (uint32_t(w) * 3 + 3) / 4 * 4;
  put32(54 + row * uint32_t(h));
  put32(0);
  put32(54);
  put32(40);
  put32(uint32_t(w));
  put32(uint32_t(h));
  put16(1);
  put16(24);
  put32(0);
  put32(row * uint32_t(h));
  put32(2835);
  put32(2835);
  put32(0);
  put32(0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const TColor c = bmp.Pixel(x, y);
      b.push_back(uint8_t(c >> 16));
      b.push_back(uint8_t(c >> 8));
      b.push_back(uint8_t(c));
    }
    for (uint32_t pad = uint32_t(w) * 3; pad < row; ++pad) b.push_back(0);
  }
  return b;
}

const std::string Svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='150'>"
    "<defs><linearGradient id='g'><stop offset='0' stop-color='#f00'/><stop offset='1' stop-color='#00f'/>"
    "</linearGradient></defs><rect x='10' y='10' width='180' height='100' rx='12' fill='url(#g)'/>"
    "<circle cx='100' cy='60' r='30' fill='#ff0' stroke='#000'/>"
    "<text x='20' y='140' font-family='Liberation Sans' font-size='20'>Cellula</text></svg>";

struct TKind {
  const char* Kind;
  TBytes Bytes;
};

const TKind& KindAt(int64_t i) {
  static const TKind kinds[] = {
      {".BMP", BitmapOf(200, 150, false)}, {".PNG", BitmapOf(200, 150, true)}, {".SVG", TBytes(Svg.begin(), Svg.end())}};
  return kinds[i];
}

void BM_Decode(benchmark::State& state) {
  const TKind& k = KindAt(state.range(0));
  const bool helper = state.range(1) != 0;
  const auto sandbox = images::TPictureSandbox::Create();
  const images::TImageDecoder local;
  const TPictureDecoder& decoder = helper ? static_cast<const TPictureDecoder&>(*sandbox) : local;
  decoder.Decode(k.Kind, k.Bytes);  // the helper is started before timing
  TCpu cpu(helper ? sandbox.get() : nullptr);
  for (auto _ : state) {
    const double t0 = cpu.Now();
    auto pic = decoder.Decode(k.Kind, k.Bytes);
    benchmark::DoNotOptimize(pic);
    state.SetIterationTime(cpu.Now() - t0);
  }
  state.SetLabel(std::string(k.Kind + 1) + (helper ? " in the helper" : " in this process"));
}
BENCHMARK(BM_Decode)->ArgsProduct({{0, 1, 2}, {0, 1}})->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SvgCell(benchmark::State& state) {
  const bool helper = state.range(0) != 0;
  const auto sandbox = images::TPictureSandbox::Create();
  const TBytes svg(Svg.begin(), Svg.end());
  const auto pic = helper ? sandbox->Decode(".SVG", svg) : images::TImageDecoder().Decode(".SVG", svg);
  const auto* cairoPic = dynamic_cast<const images::TCairoPicture*>(pic.get());
  render::TBitmap target(420, 320);
  TCpu cpu(helper ? sandbox.get() : nullptr);
  for (auto _ : state) {
    const double t0 = cpu.Now();
    render::TCairoCanvas canvas(target, &target);
    cairoPic->Draw(canvas, TRect{10, 10, 409, 309});
    state.SetIterationTime(cpu.Now() - t0);
  }
  state.SetLabel(helper ? "in the helper" : "in this process");
}
BENCHMARK(BM_SvgCell)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HelperStart(benchmark::State& state) {
  const TBytes tiny = BitmapOf(8, 8, false);
  for (auto _ : state) {
    const double t0 = CpuOf(CLOCK_PROCESS_CPUTIME_ID);
    const auto sandbox = images::TPictureSandbox::Create();
    sandbox->Decode(".BMP", tiny);
    state.SetIterationTime(TCpu(sandbox.get()).Now() - t0);
  }
}
BENCHMARK(BM_HelperStart)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
