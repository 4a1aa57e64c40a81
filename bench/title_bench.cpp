// Parses and exports typical element titles: RVF in, HTML out.
//
// Run: ./build/bench/title_bench  (per-title time = reported time / 10000)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "richtext/editor.h"
#include "richtext/html.h"

namespace {

constexpr int kTitles = 10000;

// Titles as a map holds them: one or two short paragraphs, one or two styles.
std::vector<kv::TBytes> MakeTitles() {
  // One editor serves all the titles, so its set-up is not repeated for each.
  kv::rv::TRVEditor editor;
  const char* const texts[] = {"Concetto", "La fotosintesi clorofilliana", "Ciclo dell'acqua\r\nevaporazione",
                               "Rivoluzione francese (1789)", "Città e comuni nel Medioevo"};
  std::vector<kv::TBytes> titles;
  // The fields cycle at different lengths: title 7 gets the third text, Arial, size 17, style bits
  // 3, alignment 1 and foreground 0x80. The combinations repeat after 120 titles.
  for (int i = 0; i < kTitles; ++i) {
    kv::TTextParams p;
    p.FontName = i % 2 ? "Arial" : "Times New Roman";
    p.Size = 10 + i % 8;
    p.Style = static_cast<kv::TFontStyles>(i % 4);
    p.Alignment = static_cast<uint8_t>(i % 3);
    p.Foreground = 0x000080 * (i % 3);
    p.Background = kv::clNone;
    titles.push_back(kv::TextToRVFStream(texts[i % 5], p, &editor, true));
  }
  return titles;
}

void BM_ParseAndExportTitles(benchmark::State& state) {
  // Made before the timed loop, so building the streams does not count.
  const std::vector<kv::TBytes> titles = MakeTitles();
  const std::string folder = std::filesystem::temp_directory_path().string();
  kv::rv::TRVEditor editor;
  kv::rv::THtmlExportOptions options;
  options.Background = kv::clWhite;
  for (auto _ : state) {
    for (const kv::TBytes& t : titles) {
      editor.LoadRVFFromStream(t);
      const kv::TResult<std::string> html = kv::rv::ExportHtml(editor.Document(), folder, options);
      // Without this the compiler could drop work whose result nobody reads.
      benchmark::DoNotOptimize(html);
    }
  }
  // Each iteration handles the whole set, so the rate comes out in titles and not in passes.
  state.SetItemsProcessed(state.iterations() * kTitles);
}
BENCHMARK(BM_ParseAndExportTitles)->Unit(benchmark::kMillisecond);

// Adds file writing to the parse and export: each title is saved under its index, 0.html to
// 9999.html.
void BM_ParseExportAndWriteTitles(benchmark::State& state) {
  const std::vector<kv::TBytes> titles = MakeTitles();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kv_title_bench";
  kv::rv::TRVEditor editor;
  for (auto _ : state) {
    // One new file per title, as a package gets one per element.
    state.PauseTiming();
    // Files of the pass before are removed off the clock; left there, they would be overwritten
    // instead of created.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    state.ResumeTiming();
    for (size_t i = 0; i < titles.size(); ++i) {
      editor.LoadRVFFromStream(titles[i]);
      editor.SaveHTML((dir / (std::to_string(i) + ".html")).string(), false);
    }
  }
  // The loop clears the folder only before a pass, so the last pass's files are still there.
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kTitles);
}
BENCHMARK(BM_ParseExportAndWriteTitles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
