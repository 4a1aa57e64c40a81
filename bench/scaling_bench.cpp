// How the work grows with the input. Each benchmark reports its time per
// input item ("per_item", constant when the work is linear) and fits a
// complexity (a small RMS means the fit holds).
//
//   LoadTables     loading a map of N tables
//   ArrangeVast    arranging a map of N tables of 2^20 x 2^20 empty cells
//                  (a 88-byte record each)
//   FolderRun      a folder run over N maps side by side in one folder
//
// Run: ./build/bench/scaling_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "converter/batch.h"
#include "kvbuilder.h"
#include "legacy/legacyfile.h"

namespace {

namespace fs = std::filesystem;

// Time per input item, and the size for the complexity fit.
void PerItem(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

std::vector<uint8_t> TablesMap(int64_t n, int32_t lines) {
  kvtest::EmptyMap m;
  for (int64_t i = 0; i < n; ++i) {
    kvtest::EmptyMap::Table t;
    t.id = static_cast<int32_t>(i);
    t.rows = t.cols = lines;
    m.tables.push_back(t);
  }
  return m.Build().data;
}

void LoadTables(benchmark::State& state) {
  const std::vector<uint8_t> file = TablesMap(state.range(0), 2);
  for (auto _ : state) {
    kv::TMap map(false);
    kv::legacy::TMemInStream in(file.data(), file.size());
    if (!kv::legacy::LoadFromStream(*map.Situation, in).Ok()) state.SkipWithError("load failed");
  }
  PerItem(state);
}
BENCHMARK(LoadTables)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void ArrangeVast(benchmark::State& state) {
  const std::vector<uint8_t> file = TablesMap(state.range(0), 1 << 20);
  kv::TMap map(false);
  kv::legacy::TMemInStream in(file.data(), file.size());
  if (!kv::legacy::LoadFromStream(*map.Situation, in).Ok()) state.SkipWithError("load failed");
  for (auto _ : state) map.ArrangeAllTables();
  PerItem(state);
}
// Fitted freely: the budget keeps this flat, O(1), however many tables come.
BENCHMARK(ArrangeVast)->RangeMultiplier(4)->Range(4, 256)->Unit(benchmark::kMillisecond)->Complexity();

class TQuiet : public kv::converter::TBatchListener {
  void Log(const std::string&) override {}
  void Message(const std::string&) override {}
};

void FolderRun(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("kvconv_scaling_" + std::to_string(::getpid()));
  const fs::path maps = root / "maps";
  fs::create_directories(maps);
  const std::vector<uint8_t> file = kvtest::EmptyMap{}.Build().data;
  for (int64_t i = 0; i < state.range(0); ++i) {
    std::FILE* f = std::fopen((maps / ("map" + std::to_string(i) + ".kv")).c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  TQuiet quiet;
  kv::converter::TBatchDriver driver(quiet, {});
  for (auto _ : state) {
    const kv::converter::TFolderRunResult r = driver.ConvertFolder(maps.string());
    if (r.Errors) state.SkipWithError("a map failed");
  }
  fs::remove_all(root);
  PerItem(state);
}
BENCHMARK(FolderRun)->RangeMultiplier(2)->Range(500, 4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
