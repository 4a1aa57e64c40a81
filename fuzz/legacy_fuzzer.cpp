// Fuzzes the legacy map reader: any input must load or fail cleanly, and a
// map that loads must survive its titles' layout, the map's own table
// arrangement, a save and a reload. The reader reads only, so no editor,
// picture decoder or text shaper is built: titles are measured by a plain
// engine of this file (each byte of a title's stream a unit-wide word, lines
// a unit high), which drives the boxes' growth as the real layout does; the
// real line breaking is the layout target's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "legacy/legacyfile.h"

namespace {

class TPlainTitle final : public kv::TTitleLayout {
 public:
  explicit TPlainTitle(size_t words) : FWords(static_cast<int64_t>(words)) {}
  kv::TTextSize Format(int32_t Width) override {
    constexpr int64_t unit = 100, largest = std::numeric_limits<int32_t>::max();
    const int64_t perLine = std::max<int64_t>(Width / unit, 1);
    const int64_t lines = FWords == 0 ? 0 : (FWords + perLine - 1) / perLine;
    return {static_cast<int32_t>(std::min(std::min(FWords, perLine) * unit, largest)),
            static_cast<int32_t>(std::min(lines * unit, largest))};
  }
  std::unique_ptr<kv::TTitleLayout> Clone() const override { return std::make_unique<TPlainTitle>(*this); }

 private:
  int64_t FWords;
};

class TPlainTitles final : public kv::TTitleLayoutEngine {
 public:
  std::unique_ptr<kv::TTitleLayout> LoadTitle(const kv::TBytes& titleText) override {
    return std::make_unique<TPlainTitle>(titleText.size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace legacy = kv::legacy;
  TPlainTitles titles;
  kv::TMap map(false);
  map.TitleLayout = &titles;
  legacy::TMemInStream in(data, size);
  if (!legacy::LoadFromStream(*map.Situation, in).Ok()) return 0;
  kv::LayOutTitles(*map.Situation);
  map.ArrangeAllTables();

  legacy::TMemOutStream out;
  legacy::SaveToStream(*map.Situation, out, true);
  kv::TMap again(false);
  legacy::TMemInStream back(out.Data.data(), out.Data.size());
  if (!legacy::LoadFromStream(*again.Situation, back).Ok()) std::abort();
  if (again.Situation->Tables.size() != map.Situation->Tables.size()) std::abort();
  return 0;
}
