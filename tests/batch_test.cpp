// The batch driver: map search, listing, single-map and folder runs, cancel.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "converter/batch.h"
#include "kvbuilder.h"
#include "picturesamples.h"
#include "testutil.h"

namespace {

using kv::converter::TBatchDriver;
using kvtest::EmptyMap;
using kvtest::TempDir;
namespace fs = std::filesystem;

const std::string kRule(30, '-');

// Records everything the driver reports.
class Recorder : public kv::converter::TBatchListener {
 public:
  std::vector<std::string> log, messages, reasons;
  std::vector<std::pair<int, int>> progress;
  std::function<void(const std::string&)> onLog;

  void Log(const std::string& line) override {
    log.push_back(line);
    if (onLog) onLog(line);
  }
  void Message(const std::string& text) override { messages.push_back(text); }
  void Reported(const kv::converter::TMapRecord& map) override {
    if (!map.Report.Reason.empty()) reasons.push_back(map.Source + ": " + map.Report.Reason);
    for (const std::string& w : map.Report.Warnings) warnings.push_back(map.Source + ": " + w);
  }
  void Progress(int position, int maximum) override { progress.emplace_back(position, maximum); }
  std::vector<std::string> warnings;
};

TEST(FindMaps, RecursesAndMatchesTheKvExtensionOnly) {
  TempDir dir;
  for (const char* name : {"b.kv", "A.KV", "c.kvn", "d.kv.bak", "e.kvx", "noext", "sub/f.Kv", "sub/deeper/g.kv",
                           "Sub2/h.kv", "a_kv", "x.kv/inside.txt"})
    kvtest::WriteMapFile(dir / name);
  std::vector<std::string> list;
  TBatchDriver::FindMaps(dir.path().string(), dir.path().string(), list);
  // A folder named x.kv is searched, not taken as a map.
  EXPECT_EQ(list, (std::vector<std::string>{"/A.KV", "/b.kv", "/sub/deeper/g.kv", "/sub/f.Kv", "/Sub2/h.kv"}));

  std::vector<std::string> none;
  TBatchDriver::FindMaps(dir / "missing", dir / "missing", none);
  EXPECT_TRUE(none.empty());
}

TEST(BatchDriver, ListingLines) {
  TempDir dir;
  kvtest::WriteMapFile(dir / "a.kv");
  kvtest::WriteMapFile(dir / "sub/b.kv");
  Recorder rec;
  TBatchDriver driver(rec, {});
  const std::string root = dir.path().string();
  driver.ListMaps(root);
  driver.ListMaps(root);  // a second listing is appended
  const std::vector<std::string> listing = {kRule,
                                            "Sotto la cartella selezionata: " + root,
                                            "sono state trovate 2 mappe da convertire",
                                            "(nella cartella selezionata e nelle sottocartelle)",
                                            kRule,
                                            "Mappa: /a.kv",
                                            "Mappa: /sub/b.kv",
                                            kRule};
  std::vector<std::string> twice = listing;
  twice.insert(twice.end(), listing.begin(), listing.end());
  EXPECT_EQ(rec.log, twice);
  EXPECT_TRUE(rec.messages.empty());
}

TEST(BatchDriver, FolderRunCountsFailuresAndMirrorsTheTree) {
  TempDir dir;
  const std::string root = dir / "maps";
  kvtest::WriteMapFile(root + "/a.kv");
  kvtest::WriteMapFile(root + "/b.kv", false);
  kvtest::WriteMapFile(root + "/sub/c.kv");
  kvtest::WriteMapFile(root + "/sub/d.kv", false);
  Recorder rec;
  TBatchDriver driver(rec, {});
  const auto result = driver.ConvertFolder(root + "/");

  const std::string bad = "ERRORE nella conversione: \"File KV non trovato: ";
  EXPECT_EQ(rec.log, (std::vector<std::string>{
                         "Inizio conversione...",
                         "1/4 ----------------------------------",
                         "Conversione della mappa /a.kv",
                         "Conversione effettuata correttamente: /a.kvn",
                         "2/4 ----------------------------------",
                         "Conversione della mappa /b.kv",
                         bad + root + "/b.kv\" nel file: /b.kvn",
                         "3/4 ----------------------------------",
                         "Conversione della mappa /sub/c.kv",
                         "Conversione effettuata correttamente: /sub/c.kvn",
                         "4/4 ----------------------------------",
                         "Conversione della mappa /sub/d.kv",
                         bad + root + "/sub/d.kv\" nel file: /sub/d.kvn",
                         kRule,
                         "Conversione terminata con 2 errore/i.",
                         kRule,
                     }));
  EXPECT_EQ(rec.messages, std::vector<std::string>{"Conversione terminata con 2 errore/i."});
  // The log says "not found"; the listener hears what the reader found.
  const std::string noMap = ": non è una mappa del formato precedente (firma errata)";
  EXPECT_EQ(rec.reasons, (std::vector<std::string>{root + "/b.kv" + noMap, root + "/sub/d.kv" + noMap}));
  EXPECT_EQ(result.Maps, 4);
  EXPECT_EQ(result.Errors, 2);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "maps_KVN/a.kvn"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "maps_KVN/sub/c.kvn"));
  EXPECT_FALSE(fs::exists(dir.path() / "maps_KVN/b.kvn"));
  EXPECT_EQ(kvtest::FolderNames(dir.path() / "maps_KVN/sub"), std::vector<std::string>{"c.kvn"});
  // Progress stands at i while map i converts and at the count at the end.
  EXPECT_EQ(rec.progress, (std::vector<std::pair<int, int>>{{0, 4}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

TEST(BatchDriver, EmptyFolderRun) {
  TempDir dir;
  Recorder rec;
  TBatchDriver driver(rec, {});
  EXPECT_EQ(driver.ConvertFolder(dir.path().string()).Errors, 0);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"Inizio conversione...", kRule, "Conversione terminata con 0 errore/i.",
                                               kRule}));
}

TEST(BatchDriver, CancelFinishesTheCurrentMapAndStops) {
  TempDir dir;
  const std::string root = dir / "maps";
  for (int i = 1; i <= 5; ++i) kvtest::WriteMapFile(root + "/m" + std::to_string(i) + ".kv");
  Recorder rec;
  TBatchDriver driver(rec, {});
  rec.onLog = [&](const std::string& line) {
    if (line == "Conversione della mappa /m3.kv") driver.RequestCancel();
  };
  const auto result = driver.ConvertFolder(root);
  EXPECT_TRUE(result.Cancelled);
  const std::vector<std::string> tail(rec.log.end() - 5, rec.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Conversione della mappa /m3.kv",
                                            "Conversione effettuata correttamente: /m3.kvn", kRule,
                                            "Conversione INTERROTTA dall'utente!", kRule}));
  EXPECT_EQ(rec.messages, std::vector<std::string>{"Conversione INTERROTTA dall'utente!\nMappe non avviate: 2"});
  EXPECT_EQ(kvtest::FolderNames(dir.path() / "maps_KVN"), (std::vector<std::string>{"m1.kvn", "m2.kvn", "m3.kvn"}));
  // The bar keeps its last position.
  EXPECT_EQ(rec.progress.back(), std::make_pair(2, 5));
  // A new run starts without the old request.
  Recorder again;
  TBatchDriver fresh(again, {});
  fresh.RequestCancel();
  EXPECT_FALSE(fresh.ConvertFolder(root).Cancelled);
}

TEST(BatchDriver, SingleMapRuns) {
  struct Case {
    bool valid;
    std::vector<std::string> log;
    std::string message;
  };
  TempDir dir;
  const std::string map = dir / "a.kv";
  const std::vector<Case> cases = {
      {true, {"Conversione effettuata correttamente: " + map, kRule}, "Conversione della mappa terminata con successo"},
      {false,
       {"ERRORE nella conversione: \"File KV non trovato: " + map + "\" nel file: " + map, kRule},
       "Si è verificato un errore nella conversione della mappa: \"File KV non trovato: " + map + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valid ? "valid map" : "broken map");
    kvtest::WriteMapFile(map, c.valid);
    Recorder rec;
    TBatchDriver driver(rec, {});
    EXPECT_EQ(driver.ConvertSingleMap(map), c.valid);
    EXPECT_EQ(rec.log, c.log);
    EXPECT_EQ(rec.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(rec.progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
    EXPECT_EQ(fs::exists(map + "n"), c.valid);
    fs::remove(map + "n");
  }
}

// A folder of titled maps of every version, each with a picture of every
// kind in turn, and a broken map converts on four workers as on one: the same
// log, progress, reasons and messages, and packages whose entries are the
// same byte for byte.
TEST(Workers, FourWorkersConvertAsOne) {
  using namespace kvtest::pictures;
  REQUIRE_CONVERT();
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {".BMP", "bmp"}, {".GIF", "gif"}, {".JPG", "jpeg"}, {".WMF", "wmf"}, {".PNG", "png"}, {".SVG", "svg"}};
  const auto bytesOf = [](const std::string& kind) {
    kv::TBytes b;
    if (kind == ".BMP") b = MakeWithConvert(Halves + " -type TrueColor", "BMP3");
    if (kind == ".GIF") b = MakeWithConvert(Halves + " -transparent blue", "GIF");
    if (kind == ".JPG") b = MakeWithConvert(Halves, "JPEG");
    if (kind == ".WMF") b = SampleWmf().Build();
    if (kind == ".PNG") b = MakeWithConvert(Halves, "PNG");
    if (kind == ".SVG") b = Bytes(SvgText);
    return std::string(b.begin(), b.end());
  };
  TempDir dir;
  const std::string root = dir / "maps";
  for (uint8_t v = 0; v <= 19; ++v) {
    const std::string& kind = kinds[v % kinds.size()].first;
    const std::string name = (v % 2 ? "/dispari/v" : "/v") + std::to_string(v) + ".kv";
    kvtest::WriteFile(root + name, kvtest::MapWithPicture(kind, bytesOf(kind), v).Build().data);
  }
  kvtest::WriteMapFile(root + "/rotta.kv", false);

  struct TRun {
    Recorder rec;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> packages;
  };
  const auto run = [&](int jobs, TRun& r) {
    TBatchDriver driver(r.rec, {}, jobs);
    EXPECT_EQ(driver.Jobs(), jobs);
    const auto result = driver.ConvertFolder(root);
    EXPECT_EQ(result.Maps, 21);
    EXPECT_EQ(result.Errors, 1);
    for (const auto& e : fs::recursive_directory_iterator(dir / "maps_KVN")) {
      if (e.is_regular_file()) r.packages[e.path().string()] = kvtest::ZipEntries(e.path().string());
    }
    fs::remove_all(dir / "maps_KVN");
  };
  TRun one, four;
  run(1, one);
  run(4, four);
  EXPECT_EQ(four.rec.log, one.rec.log);
  EXPECT_EQ(four.rec.progress, one.rec.progress);
  EXPECT_EQ(four.rec.reasons, one.rec.reasons);
  EXPECT_EQ(four.rec.warnings, one.rec.warnings);
  EXPECT_EQ(four.rec.messages, one.rec.messages);
  ASSERT_EQ(one.packages.size(), 20u);
  for (const auto& [path, entries] : one.packages) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(four.packages.count(path));
    EXPECT_GT(entries.size(), 7u);  // with the pictures' resources
    ASSERT_EQ(four.packages[path].size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(four.packages[path][i].first, entries[i].first);
      EXPECT_TRUE(four.packages[path][i].second == entries[i].second) << entries[i].first << " differs";
    }
  }
}

}  // namespace
