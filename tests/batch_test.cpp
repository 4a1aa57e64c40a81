// The batch driver: map search, listing, single-map and folder runs, cancel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <clocale>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/sanitizer.h"
#include "batchtestutil.h"
#include "converter/batch.h"
#include "converter/fsutil.h"
#include "converter/workerprocess.h"
#include "converter/workerconfine.h"
#include "kvbuilder.h"
#include "model/codepage.h"
#include "package/unpack.h"
#include "picturesamples.h"
#include "testutil.h"

namespace {

using kv::converter::TBatchDriver;
using kvtest::EmptyMap;
using kvtest::TempDir;
namespace fs = std::filesystem;
using namespace kvtest::batch;

// The extension is compared without regard to case and must be the whole last part of the name:
// "c.kvn", "d.kv.bak" and "a_kv" all fail. The order ignores case too, since plain byte order
// would put "/Sub2/h.kv" before "/b.kv".
TEST(FindMaps, RecursesAndMatchesTheKvExtensionOnly) {
  TempDir dir;
  for (const char* name : {"b.kv", "A.KV", "c.kvn", "d.kv.bak", "e.kvx", "noext", "sub/f.Kv", "sub/deeper/g.kv",
                           "Sub2/h.kv", "a_kv", "x.kv/inside.txt"})
    kvtest::WriteMapFile(dir / name);
  std::vector<std::string> list;
  // The same folder is passed twice, and the results are relative to it with a leading slash, the
  // form the driver also uses in its log.
  TBatchDriver::FindMaps(dir.path().string(), dir.path().string(), list);
  // A folder named x.kv is searched, not taken as a map.
  EXPECT_EQ(list, (std::vector<std::string>{"/A.KV", "/b.kv", "/sub/deeper/g.kv", "/sub/f.Kv", "/Sub2/h.kv"}));

  std::vector<std::string> none;
  // A folder that does not exist gives an empty list rather than an exception.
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
  // Eight lines for each listing, so sixteen in all. The closing rule of the first and the opening
  // rule of the second both stay.
  std::vector<std::string> twice = listing;
  twice.insert(twice.end(), listing.begin(), listing.end());
  EXPECT_EQ(rec.log, twice);
  // Listing only writes to the log; messages are kept for the outcome of a conversion.
  EXPECT_TRUE(rec.messages.empty());
}

TEST(BatchDriver, FolderRunCountsFailuresAndMirrorsTheTree) {
  TempDir dir;
  const std::string root = dir / "maps";
  kvtest::WriteMapFile(root + "/a.kv");
  // With false the file exists but its signature is rejected by the reader, so the failure comes
  // from reading and not from a missing file.
  kvtest::WriteMapFile(root + "/b.kv", false);
  kvtest::WriteMapFile(root + "/sub/c.kv");
  kvtest::WriteMapFile(root + "/sub/d.kv", false);
  Recorder rec;
  TBatchDriver driver(rec, {});
  // The trailing slash must change nothing: the output folder is still the sibling "maps_KVN", and
  // the logged paths keep a single leading slash.
  const auto result = driver.ConvertFolder(root + "/");

  // The error line mixes two forms of path: the full source path inside the quotes, then the
  // relative target after them.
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
  // One message closes the whole run. The two failures inside it raise none of their own, so a
  // long folder run is not interrupted by them.
  EXPECT_EQ(rec.messages, std::vector<std::string>{"Conversione terminata con 2 errore/i."});
  // The log says "not found"; the listener hears what the reader found.
  const std::string noMap = ": non è una mappa del formato precedente (firma errata)";
  EXPECT_EQ(rec.reasons, (std::vector<std::string>{root + "/b.kv" + noMap, root + "/sub/d.kv" + noMap}));
  // Maps counts every map found, failed ones included: 4 maps, of which 2 are errors.
  EXPECT_EQ(result.Maps, 4);
  EXPECT_EQ(result.Errors, 2);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "maps_KVN/a.kvn"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "maps_KVN/sub/c.kvn"));
  EXPECT_FALSE(fs::exists(dir.path() / "maps_KVN/b.kvn"));
  // An exact list of the folder, so the failed d.kv may leave neither a package nor a partial file
  // under another name.
  EXPECT_EQ(kvtest::FolderNames(dir.path() / "maps_KVN/sub"), std::vector<std::string>{"c.kvn"});
  // Progress stands at i while map i converts and at the count at the end.
  EXPECT_EQ(rec.progress, (std::vector<std::pair<int, int>>{{0, 4}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

// With no maps the run still logs its opening line and its summary, and reports 0 errors.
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

// A single map is logged by its full path, without the opening line and counter of a folder run,
// and its message tells success from failure.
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
    // Both cases rewrite the same path, so only the content decides the result.
    kvtest::WriteMapFile(map, c.valid);
    Recorder rec;
    TBatchDriver driver(rec, {});
    EXPECT_EQ(driver.ConvertSingleMap(map), c.valid);
    EXPECT_EQ(rec.log, c.log);
    EXPECT_EQ(rec.messages, std::vector<std::string>{c.message});
    // The bar reaches its maximum for the broken map too, because it measures maps handled, not
    // maps converted.
    EXPECT_EQ(rec.progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
    // The package lies beside its source and takes its name plus "n": a.kv gives a.kvn.
    EXPECT_EQ(fs::exists(map + "n"), c.valid);
    // Without this the package of the valid case would still be there when the broken case checks
    // that none exists.
    fs::remove(map + "n");
  }
}

// Sets the file's last-write time.
void SetWritten(const std::string& path, timespec when) {
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec Written(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// What a run that updates does with one map of two (a.kv, b.kv, the same
// bytes written at the same time) converted beside themselves: the package
// of the map as it is now is kept, whatever the files' dates; a package of
// the map as it was, or of another map, is made again, and then kept.
TEST(Update, KeepsOnlyThePackageOfTheMapAsItIsNow) {
  constexpr timespec written = {1767225600, 123456789};  // 2026-01-01 00:00:00.123456789 UTC
  struct TCase {
    const char* what;
    std::function<void(const std::string& map, const std::string& other)> change;
    bool kept;
  };
  const TCase cases[] = {
      {"nothing changed", [](const std::string&, const std::string&) {}, true},
      {"the package written again later, as a copy is",
       [](const std::string& map, const std::string&) {
         fs::copy_file(map + "n", map + "n.copy");
         fs::rename(map + "n.copy", map + "n");
         SetWritten(map + "n", {written.tv_sec + 86400 * 365, 0});
       },
       true},
      {"the package dated before the map",
       [](const std::string& map, const std::string&) { SetWritten(map + "n", {0, 0}); }, true},
      {"the map written a nanosecond later",
       [&](const std::string& map, const std::string&) { SetWritten(map, {written.tv_sec, written.tv_nsec + 1}); },
       false},
      {"the map's date a nanosecond earlier",
       [&](const std::string& map, const std::string&) { SetWritten(map, {written.tv_sec, written.tv_nsec - 1}); },
       false},
      {"the map restored from a backup with an older date",
       [](const std::string& map, const std::string&) { SetWritten(map, {978307200, 0}); }, false},
      {"the map changed in size, its date put back",
       [&](const std::string& map, const std::string&) {
         EmptyMap larger;
         larger.objects = {kvtest::RedSquare(0, 0, 1000), kvtest::RedSquare(2000, 0, 1000)};
         kvtest::WriteFile(map, larger.Build().data);
         SetWritten(map, written);
       },
       false},
      {"the other map's package copied into place",
       [](const std::string& map, const std::string& other) {
         fs::copy_file(other + "n", map + "n", fs::copy_options::overwrite_existing);
       },
       false},
      {"the package without what it was made from",
       [](const std::string& map, const std::string&) {
         int err = 0;
         zip_t* z = zip_open((map + "n").c_str(), 0, &err);
         ASSERT_NE(z, nullptr);
         ASSERT_EQ(zip_set_archive_comment(z, nullptr, 0), 0);
         ASSERT_EQ(zip_close(z), 0);
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string map = dir / "b.kv", other = dir / "a.kv";
    EmptyMap m;
    m.objects = {kvtest::RedSquare(0, 0, 1000)};
    for (const std::string& p : {map, other}) {
      kvtest::WriteFile(p, m.Build().data);
      SetWritten(p, written);
    }
    {
      Recorder rec;
      TBatchDriver first(rec, {});
      ASSERT_TRUE(first.ConvertSingleMap(other));
      ASSERT_TRUE(first.ConvertSingleMap(map));
    }
    c.change(map, other);
    const auto before = kvtest::ReadFile(map + "n");
    Recorder rec;
    TBatchDriver update(rec, {});
    update.SetUpdate(true);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "first run" : "second run");
      ASSERT_TRUE(update.ConvertSingleMap(map));
      const bool kept = run == 1 || c.kept;
      EXPECT_EQ(update.Record().Maps.back().Report.Outcome(),
                kept ? kv::converter::TOutcome::Skipped : kv::converter::TOutcome::Converted);
      EXPECT_EQ(rec.log[rec.log.size() - 2],
                (kept ? "Già convertita: " : "Conversione effettuata correttamente: ") + map);
    }
    if (c.kept) {
      EXPECT_TRUE(kvtest::ReadFile(map + "n") == before) << "the package was written again";
    }
    const kv::TResult<> upToDate = TBatchDriver::PackageUpToDate(map, map + "n");
    EXPECT_TRUE(upToDate) << upToDate.Why();
  }
}

// A map dated in the future is converted once, then left alone: its
// package, written now, is no older than the map for ever after.
TEST(Update, MapDatedInTheFutureIsConvertedOnce) {
  TempDir dir;
  const std::string map = dir / "futuro.kv";
  kvtest::WriteMapFile(map);
  timespec future {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &future), 0);
  future.tv_sec += 86400 * 365 * 10;
  SetWritten(map, future);
  Recorder rec;
  TBatchDriver update(rec, {});
  update.SetUpdate(true);
  std::vector<kv::converter::TOutcome> outcomes;
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(update.ConvertSingleMap(map));
    outcomes.push_back(update.Record().Maps.back().Report.Outcome());
  }
  EXPECT_EQ(outcomes, (std::vector<kv::converter::TOutcome>{kv::converter::TOutcome::Converted,
                                                            kv::converter::TOutcome::Skipped,
                                                            kv::converter::TOutcome::Skipped}));
  EXPECT_LT(Written(map + "n").tv_sec, future.tv_sec);
}

// Draws as the canvas does, and saves the map meanwhile, as an editor
// would: with another object, so another size, at a date of its own.
class TSavingRenderer : public kv::converter::TMapRenderer {
 public:
  explicit TSavingRenderer(std::string map) : FMap(std::move(map)) {}
  kv::TResult<kv::TBytes> GetPreview(const kv::TMap& map, int size, std::vector<std::string>& warnings) override {
    EmptyMap saved;
    saved.objects = {kvtest::RedSquare(0, 0, 1000), kvtest::RedSquare(2000, 0, 1000)};
    kvtest::WriteFile(FMap, saved.Build().data);
    SetWritten(FMap, {1767225600, 0});
    return FCanvas.GetPreview(map, size, warnings);
  }
  kv::TResult<> WriteImage(const kv::TMap& map, const std::string& path,
                           std::vector<std::string>& warnings) override {
    return FCanvas.WriteImage(map, path, warnings);
  }

 private:
  std::string FMap;
  kv::converter::TCanvasMapRenderer FCanvas;
};

// A map saved while it is being converted: its package is of the map as it
// was when the conversion opened it, so a run that updates converts it
// again, and the run after keeps that package, which holds the map saved.
TEST(Update, MapSavedWhileItIsConvertedIsConvertedAgain) {
  TempDir dir;
  const std::string map = dir / "m.kv";
  EmptyMap m;
  m.objects = {kvtest::RedSquare(0, 0, 1000)};
  kvtest::WriteFile(map, m.Build().data);
  SetWritten(map, {1767225600, 0});
  {
    Recorder rec;
    TSavingRenderer saving(map);
    kv::converter::TConvertOptions options;
    options.Renderer = &saving;
    TBatchDriver first(rec, options);
    ASSERT_TRUE(first.ConvertSingleMap(map));
    ASSERT_EQ(first.Record().Maps.back().Report.Objects, 1);
  }
  const kv::TResult<> changed = TBatchDriver::PackageUpToDate(map, map + "n");
  EXPECT_FALSE(changed);
  EXPECT_EQ(changed.Why(), "la mappa è cambiata da quando il pacchetto è stato fatto");
  Recorder rec;
  TBatchDriver update(rec, {});
  update.SetUpdate(true);
  ASSERT_TRUE(update.ConvertSingleMap(map));
  EXPECT_EQ(update.Record().Maps.back().Report.Outcome(), kv::converter::TOutcome::Converted);
  EXPECT_EQ(update.Record().Maps.back().Report.Objects, 2);
  ASSERT_TRUE(update.ConvertSingleMap(map));
  EXPECT_EQ(update.Record().Maps.back().Report.Outcome(), kv::converter::TOutcome::Skipped);
}

// The packages of a mirror folder whose maps are gone: a package's map is
// its path with the last letter taken off, below the folder; scratch
// folders and links to folders are not searched, other files are no
// packages.
TEST(Update, PackagesWithoutMaps) {
  TempDir dir;
  const std::string maps = dir / "maps", mirror = dir / "maps_KVN";
  for (const char* name : {"a.kv", "sub/B.KV", "link.kv"}) kvtest::WriteMapFile(maps + "/" + name);
  fs::remove(maps + "/link.kv");
  fs::create_symlink("nowhere.kv", maps + "/link.kv");  // a map that is a dangling link is there
  for (const char* name : {"a.kvn", "sub/B.KVn", "link.kvn", "gone.kvn", "sub/Gone.KVn", "deep/er/x.kvn",
                           "a.kvn.bak", "notes.txt", "c.kv", "d.KVN", "folder.kvn/inside.kvn",
                           ".kvconv-scratch-AbC123/package.kvn", "sub/.kvconv-scratch-x/p.kvn", "elsewhere/y.kvn"})
    kvtest::WriteFile(mirror + "/" + name, std::string("pacchetto"));
  fs::create_directory_symlink(mirror + "/elsewhere", mirror + "/linked");
  const std::vector<std::string> found = TBatchDriver::FindPackagesWithoutMaps(maps + "/", mirror);
  EXPECT_EQ(found, (std::vector<std::string>{mirror + "/deep/er/x.kvn", mirror + "/elsewhere/y.kvn",
                                             mirror + "/folder.kvn/inside.kvn", mirror + "/gone.kvn",
                                             mirror + "/sub/Gone.KVn"}));
  EXPECT_EQ(TBatchDriver::FindPackagesWithoutMaps(maps, dir / "missing"), std::vector<std::string>{});

  // A folder run names them and leaves them as they were; its log does not
  // say them.
  std::vector<std::string> told;
  struct TTold : Recorder {
    std::vector<std::string>* told;
    void PackageWithoutMap(const std::string& package) override { told->push_back(package); }
  } listener;
  listener.told = &told;
  TBatchDriver driver(listener, {});
  driver.ConvertFolder(maps);
  EXPECT_EQ(told, found);
  EXPECT_EQ(driver.Record().PackagesWithoutMaps, found);
  for (const std::string& p : found) EXPECT_EQ(kvtest::ReadFile(p), "pacchetto");
  for (const std::string& line : listener.log) EXPECT_EQ(line.find("gone"), std::string::npos) << line;
}

// The folders of the mirror folder are its own: where a link (or a file)
// stands in place of one, whoever put it there, the maps below it fail,
// saying why, nothing goes where the link points (not even a sweep of the
// scratch folders there), and the other maps convert. On one worker as on
// four, and in a run that updates too: a package up to date where the link
// points is not the mirror's.
TEST(Workers, ALinkInTheMirrorFailsTheMapsBelowIt) {
  enum TStand { kLink, kDangling, kFile };
  struct TCase {
    const char* what;
    TStand stand;
    bool update;
  };
  const TCase cases[] = {
      {"a link to a folder", kLink, false},
      {"a link to a folder, in a run that updates", kLink, true},
      {"a link to nothing", kDangling, false},
      {"a file", kFile, false},
  };
  for (const TCase& c : cases) {
    for (int jobs : {1, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(jobs) + " workers");
      TempDir dir;
      const std::string root = dir / "maps", mirror = dir / "maps_KVN", elsewhere = dir / "elsewhere";
      for (const char* name : {"/a.kv", "/sub/b.kv", "/sub/deeper/c.kv", "/z.kv"}) WriteDrawnMap(root + name);
      // Where the link points: packages of the maps, up to date, and a
      // scratch folder a killed run left.
      for (const char* name : {"/sub/b.kv", "/sub/deeper/c.kv"}) {
        const std::string package = elsewhere + std::string(name).substr(4) + "n";
        ASSERT_EQ(kv::converter::ConvertMap(root + name, package, {}).Error, "");
      }
      kvtest::WriteFile(elsewhere + "/.kvconv-scratch-St4le0/.kvconv-scratch", std::string());
      const std::string earlier = kvtest::ReadFile(elsewhere + "/b.kvn");
      const std::vector<std::string> before = kvtest::Tree(elsewhere);
      fs::create_directories(mirror);
      const std::string sub = mirror + "/sub";
      if (c.stand == kLink) fs::create_directory_symlink(elsewhere, sub);
      if (c.stand == kDangling) fs::create_directory_symlink(dir / "nowhere", sub);
      if (c.stand == kFile) kvtest::WriteFile(sub, std::string("user's"));

      Recorder rec;
      TBatchDriver driver(rec, {}, jobs);
      driver.SetUpdate(c.update);
      const auto result = driver.ConvertFolder(root);
      const std::string why = c.stand == kFile ? "Impossibile creare la cartella «" + sub + "»: " + std::strerror(ENOTDIR)
                                               : "Impossibile scrivere in «" + sub +
                                                     "»: è un collegamento simbolico, non una cartella";
      EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{{"/sub/b.kv", why}, {"/sub/deeper/c.kv", why}}));
      EXPECT_EQ(result.Converted, 2);
      EXPECT_EQ(EntryNames(mirror + "/a.kvn"), kPackageEntries);
      EXPECT_EQ(EntryNames(mirror + "/z.kvn"), kPackageEntries);
      // What stands there stays; nothing is written or removed where the
      // link points, nor anywhere a scratch folder.
      EXPECT_EQ(fs::is_symlink(sub), c.stand != kFile);
      if (c.stand == kFile) {
        EXPECT_EQ(kvtest::ReadFile(sub), "user's");
      }
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
      EXPECT_EQ(kvtest::Tree(elsewhere), before);
      EXPECT_EQ(kvtest::ReadFile(elsewhere + "/b.kvn"), earlier);
      EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{"elsewhere/.kvconv-scratch-St4le0/"});
    }
  }
}

// Draws as the canvas does; first calls `beforeImage`, when set, as each
// full image is to be drawn: when the conversion has opened the package's
// folder and made its scratch folder there, before the package is written.
class THookedRenderer : public kv::converter::TMapRenderer {
 public:
  std::function<void()> beforeImage;
  kv::TResult<kv::TBytes> GetPreview(const kv::TMap& map, int size, std::vector<std::string>& warnings) override {
    return FReal.GetPreview(map, size, warnings);
  }
  kv::TResult<> WriteImage(const kv::TMap& map, const std::string& path,
                           std::vector<std::string>& warnings) override {
    if (beforeImage) beforeImage();
    return FReal.WriteImage(map, path, warnings);
  }

 private:
  kv::converter::TCanvasMapRenderer FReal;
};

// A folder of the mirror replaced by a link while a map is converted into it
// fails that map: its package goes neither where the link points nor into
// the folder moved away, no scratch folder is left, and the maps after it
// convert but those in the link.
TEST(BatchDriver, AFolderReplacedByALinkWhileAMapConvertsFailsThatMap) {
  TempDir dir;
  const std::string root = dir / "maps", mirror = dir / "maps_KVN", elsewhere = dir / "elsewhere";
  for (const char* name : {"/a.kv", "/sub/b.kv", "/sub/c.kv", "/z.kv"}) WriteDrawnMap(root + name);
  fs::create_directories(elsewhere);
  THookedRenderer renderer;
  int images = 0;
  renderer.beforeImage = [&] {
    if (++images != 2) return;  // the image of sub/b.kv
    fs::rename(mirror + "/sub", dir / "moved");
    fs::create_directory_symlink(elsewhere, mirror + "/sub");
  };
  kv::converter::TConvertOptions options;
  options.Renderer = &renderer;
  Recorder rec;
  TBatchDriver driver(rec, options);
  const auto result = driver.ConvertFolder(root);
  ASSERT_EQ(images, 3);  // a, b and z: c fails before it is drawn
  const std::string why = "Impossibile scrivere in «" + mirror + "/sub»: è un collegamento simbolico, non una cartella";
  EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{{"/sub/b.kv", why}, {"/sub/c.kv", why}}));
  EXPECT_EQ(result.Converted, 2);
  EXPECT_EQ(EntryNames(mirror + "/a.kvn"), kPackageEntries);
  EXPECT_EQ(EntryNames(mirror + "/z.kvn"), kPackageEntries);
  EXPECT_EQ(kvtest::FolderNames(elsewhere), std::vector<std::string>{});
  EXPECT_EQ(kvtest::FolderNames(dir / "moved"), std::vector<std::string>{});
  EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
}

// The links the user means are followed as before: the mirror folder itself
// may be a link (to another disk, say), and a single map converts beside
// itself in a linked folder. A link where a package goes is replaced by the
// package, what it points to left as it was.
TEST(BatchDriver, LinksTheUserMeansAreFollowedAndALinkToAPackageReplaced) {
  TempDir dir;
  const std::string root = dir / "maps", disk = dir / "disk/mirror";
  kvtest::WriteMapFile(root + "/a.kv");
  kvtest::WriteMapFile(root + "/sub/b.kv");
  fs::create_directories(disk + "/sub");
  fs::create_directory_symlink(disk, dir / "maps_KVN");
  kvtest::WriteFile(dir / "target.kvn", std::string("not to be touched"));
  fs::create_symlink(dir / "target.kvn", disk + "/sub/b.kvn");
  Recorder rec;
  TBatchDriver driver(rec, {});
  EXPECT_EQ(driver.ConvertFolder(root).Converted, 2);
  EXPECT_EQ(EntryNames(disk + "/a.kvn"), kPackageEntries);
  EXPECT_FALSE(fs::is_symlink(disk + "/sub/b.kvn"));
  EXPECT_EQ(EntryNames(disk + "/sub/b.kvn"), kPackageEntries);
  EXPECT_EQ(kvtest::ReadFile(dir / "target.kvn"), "not to be touched");

  kvtest::WriteMapFile(dir / "real/m.kv");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  EXPECT_TRUE(driver.ConvertSingleMap(dir / "linked/m.kv"));
  EXPECT_EQ(EntryNames(dir / "real/m.kvn"), kPackageEntries);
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
  // Exactly one branch matches each kind in the table; a kind without a branch would give empty
  // picture data.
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
  // Twenty maps over six kinds: v = 7 takes kind 7 % 6 = 1, a GIF. The first two kinds occur four
  // times and the others three.
  for (uint8_t v = 0; v <= 19; ++v) {
    const std::string& kind = kinds[v % kinds.size()].first;
    // Odd versions go into a subfolder, so v = 7 becomes "/dispari/v7.kv" and the workers must
    // also agree on the mirrored tree.
    const std::string name = (v % 2 ? "/dispari/v" : "/v") + std::to_string(v) + ".kv";
    kvtest::WriteFile(root + name, kvtest::MapWithPicture(kind, bytesOf(kind), v).Build().data);
  }
  // The twenty-first map, which accounts for the single error expected below.
  kvtest::WriteMapFile(root + "/rotta.kv", false);

  struct TRun {
    Recorder rec;
    // Package path to its entries as name and content, in the order ZipEntries gives them.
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
    // Both runs write to the same paths, which makes the keys comparable. Clearing the folder
    // keeps the second run from being credited with packages of the first.
    fs::remove_all(dir / "maps_KVN");
  };
  TRun one, four;
  // One worker goes first and serves as the reference for the other.
  run(1, one);
  run(4, four);
  // These are ordered comparisons. Workers may finish in any order, yet the listener must hear
  // about the maps in the order a single worker gives.
  EXPECT_EQ(four.rec.log, one.rec.log);
  EXPECT_EQ(four.rec.progress, one.rec.progress);
  EXPECT_EQ(four.rec.reasons, one.rec.reasons);
  EXPECT_EQ(four.rec.warnings, one.rec.warnings);
  EXPECT_EQ(four.rec.messages, one.rec.messages);
  ASSERT_EQ(one.packages.size(), 20u);
  for (const auto& [path, entries] : one.packages) {
    SCOPED_TRACE(path);
    // Checked before indexing, since operator[] would insert an empty package for a missing path.
    ASSERT_TRUE(four.packages.count(path));
    EXPECT_GT(entries.size(), 7u);  // with the pictures' resources
    ASSERT_EQ(four.packages[path].size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(four.packages[path][i].first, entries[i].first);
      // A plain comparison inside EXPECT_TRUE, so a mismatch prints the entry name and not two
      // blocks of binary data.
      EXPECT_TRUE(four.packages[path][i].second == entries[i].second) << entries[i].first << " differs";
    }
  }
}

// A folder of the maps /a.kv, /b.kv, /sub/m-FAULT.kv and /z.kv, with an
// earlier package of the faulty map in the mirror folder, whose workers
// note what they do.
struct TFaultyFolder {
  explicit TFaultyFolder(const char* fault)
      : Root(Dir / "maps"), Mirror(Dir / "maps_KVN"), Bad(std::string("/sub/m-") + fault + ".kv"),
        Maps{"/a.kv", "/b.kv", Bad, "/z.kv"}, Noted(Dir / "workers.log") {
    for (const std::string& name : Maps) WriteDrawnMap(Root + name);
    kvtest::WriteFile(Mirror + Bad + "n", std::string("earlier package"));
  }
  TempDir Dir;
  std::string Root, Mirror, Bad;
  std::vector<std::string> Maps;
  TNotedWorkers Noted;
};

// A map that ends its worker while its package is being written (a crash,
// an abort, an exit, an answer that is no report) fails with how the worker
// ended, on one worker as on three, as any failure: its place in the log,
// its earlier package kept, no scratch folder left, even in a folder no
// other map goes to. The worker that had converted maps before gets it once
// more in a fresh worker, which ends too; the maps after it go to a fresh
// worker and convert.
TEST(Workers, AMapThatEndsItsWorkerFailsAloneAndTheRunGoesOn) {
  const std::pair<const char*, std::string> faults[] = {
      {"segv", "la conversione si è interrotta: segnale 11 (SIGSEGV)"},
      {"abort", "la conversione si è interrotta: segnale 6 (SIGABRT)"},
      {"exit3", "la conversione si è interrotta: uscita con stato 3"},
      {"garbage",
       "la conversione si è interrotta: risposta non valida del programma di conversione (messaggio inatteso "
       "(atteso: il rapporto))"},
  };
  for (const auto& [fault, reason] : faults) {
    for (int jobs : {1, 3}) {
      SCOPED_TRACE(std::string(fault) + ", " + std::to_string(jobs) + " workers");
      const TFaultyFolder folder(fault);
      const std::string &root = folder.Root, &mirror = folder.Mirror, &bad = folder.Bad;
      const std::vector<std::string>& maps = folder.Maps;
      const TempDir& dir = folder.Dir;
      const TNotedWorkers& noted = folder.Noted;
      Recorder rec;
      TBatchDriver driver(rec, {}, jobs);
      driver.SetWorkerProgram(TEST_WORKER);
      const auto result = driver.ConvertFolder(root);
      EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{{bad, reason}}));
      EXPECT_EQ(result.Converted, 3);
      EXPECT_EQ(result.Errors, 1);
      EXPECT_EQ(rec.log, FolderRunLog(maps, {{bad, reason}}));
      EXPECT_EQ(rec.messages, std::vector<std::string>{"Conversione terminata con 1 errore/i."});
      for (const char* name : {"/a.kvn", "/b.kvn", "/z.kvn"}) EXPECT_EQ(EntryNames(mirror + name), kPackageEntries);
      EXPECT_EQ(kvtest::ReadFile(mirror + bad + "n"), "earlier package");
      EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});

      const TWorkerLog log = noted.Read(root);
      std::map<std::string, std::vector<int>> handed = Handed(log);
      // Last to a fresh worker, before that (if at all) to one used.
      const std::vector<int> badHanded = handed[bad];
      ASSERT_FALSE(badHanded.empty());
      EXPECT_EQ(badHanded.back(), 0);
      if (badHanded.size() == 2) {
        EXPECT_GT(badHanded.front(), 0);
      }
      EXPECT_LE(badHanded.size(), 2u);
      if (jobs == 1) {
        EXPECT_EQ(badHanded, (std::vector<int>{2, 0}));
        EXPECT_EQ(handed["/z.kv"], std::vector<int>{0});
      }
      handed.erase(bad);
      for (const auto& [map, workers] : handed) EXPECT_EQ(workers.size(), 1u) << map;
      // The maps after it go to workers it did not end.
      std::set<int> ended;
      for (const auto& [pid, map] : log.Maps)
        if (map == bad) ended.insert(pid);
      EXPECT_EQ(ended.size(), badHanded.size());
      for (const auto& [pid, map] : log.Maps) {
        if (map == "/z.kv") {
          EXPECT_FALSE(ended.count(pid));
        }
      }

      // A run that updates, with the workers the run before left, fails
      // that map alone again, the others kept.
      driver.SetUpdate(true);
      const auto again = driver.ConvertFolder(root);
      EXPECT_EQ(again.UpToDate, 3);
      EXPECT_EQ(again.Errors, 1);
      ASSERT_EQ(driver.Record().Maps.size(), 8u);
      EXPECT_EQ(driver.Record().Maps[6].Name, bad);
      EXPECT_EQ(driver.Record().Maps[6].Report.Error, reason);
      EXPECT_EQ(kvtest::ReadFile(mirror + bad + "n"), "earlier package");
      EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
    }
  }
}

// A map that ends only a worker that converted other maps before (as a
// fault left behind by them would) is converted once more in a fresh worker,
// whose verdict stands: the run converts every map.
TEST(Workers, AMapIsConvertedOnceMoreInAFreshWorkerAfterAUsedOneEnded) {
  TempDir dir;
  const std::string root = dir / "maps";
  const std::vector<std::string> maps = {"/a-segv-if-used.kv", "/b.kv", "/c-segv-if-used.kv", "/d.kv"};
  for (const std::string& name : maps) WriteDrawnMap(root + name);
  const TNotedWorkers noted(dir / "workers.log");
  Recorder rec;
  TBatchDriver driver(rec, {}, 1);
  driver.SetWorkerProgram(TEST_WORKER);
  const auto result = driver.ConvertFolder(root);
  EXPECT_EQ(result.Converted, 4);
  EXPECT_EQ(rec.log, FolderRunLog(maps, {}));
  for (const std::string& name : maps) EXPECT_EQ(EntryNames(dir / ("maps_KVN" + name + "n")), kPackageEntries);
  // The first in a fresh worker converts at once; the third, in the worker
  // that converted the first two, ends it, and converts in a fresh one,
  // which goes on with the fourth.
  const TWorkerLog log = noted.Read(root);
  EXPECT_EQ(Handed(log), (std::map<std::string, std::vector<int>>{
                             {maps[0], {0}}, {maps[1], {1}}, {maps[2], {2, 0}}, {maps[3], {1}}}));
  EXPECT_EQ(log.Starts.size(), 2u);
}

// A run takes a worker for each processor, no more than the free memory
// gives each its share, and at least one.
TEST(Workers, TheDefaultWorkersFitTheMemoryFree) {
  constexpr uint64_t GiB = uint64_t{1} << 30;
  static_assert(TBatchDriver::WorkerMemoryShare == GiB);
  const struct {
    int Cores;
    uint64_t Free;
    int Jobs;
  } cases[] = {{15, 24 * GiB, 15}, {15, 4 * GiB, 4}, {15, 4 * GiB + GiB / 2, 4}, {16, GiB / 2, 1},
               {2, 64 * GiB, 2},   {15, 0, 15},      {0, 24 * GiB, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(TBatchDriver::JobsFor(c.Cores, c.Free), c.Jobs) << c.Cores << " cores, " << c.Free << " bytes";
  EXPECT_GE(TBatchDriver::DefaultJobs(), 1);
  EXPECT_LE(TBatchDriver::DefaultJobs(), TBatchDriver::AvailableCores());
}

// The maps of a TFaultyFolder, converted on one
// worker with the limits given: the faulty map fails alone with `reason`,
// as any failure, its earlier package kept and no scratch folder left, and
// a run that updates afterwards fails it alone again. It is handed to the
// worker that converted the two maps before it, and then, when `retried`,
// once more to a fresh worker.
void ExpectFailsAloneBeyondABound(const char* fault, const kv::converter::workerprotocol::TWorkerLimits& limits,
                                  const std::string& reason, bool retried) {
  SCOPED_TRACE(fault);
  const TFaultyFolder f(fault);
  Recorder rec;
  TBatchDriver driver(rec, {}, 1, limits);
  driver.SetWorkerProgram(TEST_WORKER);
  const auto result = driver.ConvertFolder(f.Root);
  EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{{f.Bad, reason}}));
  EXPECT_EQ(result.Converted, 3);
  EXPECT_EQ(rec.log, FolderRunLog(f.Maps, {{f.Bad, reason}}));
  for (const char* name : {"/a.kvn", "/b.kvn", "/z.kvn"}) EXPECT_EQ(EntryNames(f.Mirror + name), kPackageEntries);
  EXPECT_EQ(kvtest::ReadFile(f.Mirror + f.Bad + "n"), "earlier package");
  EXPECT_EQ(ScratchFolders(f.Dir.path()), std::vector<std::string>{});
  EXPECT_EQ(Handed(f.Noted.Read(f.Root))[f.Bad], retried ? (std::vector<int>{2, 0}) : std::vector<int>{2});

  driver.SetUpdate(true);
  const auto again = driver.ConvertFolder(f.Root);
  EXPECT_EQ(again.UpToDate, 3);
  EXPECT_EQ(again.Errors, 1);
  ASSERT_EQ(driver.Record().Maps.size(), 8u);
  EXPECT_EQ(driver.Record().Maps[6].Report.Error, reason);
  EXPECT_EQ(kvtest::ReadFile(f.Mirror + f.Bad + "n"), "earlier package");
  EXPECT_EQ(ScratchFolders(f.Dir.path()), std::vector<std::string>{});
}

// A map that takes more CPU time than a map may, in its worker or in a
// child of its worker's (as the picture helper is), ends its worker and
// fails alone with the bound; it is not given to a fresh worker.
TEST(Workers, AMapBeyondItsCpuTimeFailsAloneWithTheBound) {
  kv::converter::workerprotocol::TWorkerLimits limits;
  limits.CpuSecondsPerMap = 2;
  std::vector<const char*> faults = {"spin"};
#ifndef KV_THREAD_SANITIZER  // whose runtime cannot run in a child sharing the memory
  faults.push_back("child");
#endif
  for (const char* fault : faults)
    ExpectFailsAloneBeyondABound(fault, limits, "la conversione si è interrotta: oltre il limite di 2 s di calcolo",
                                 false);
}

// A map whose memory runs out under the worker's bound (an allocation that
// fails in the converter's code, in a library that aborts then, or in one
// that goes on without it) fails alone with the bound, and is given once
// more to a fresh worker, as after any end of a used one.
TEST(Workers, AMapBeyondItsWorkersMemoryFailsAloneWithTheBound) {
#ifdef KV_SANITIZER_MEMORY
  GTEST_SKIP() << "the sanitizers' shadow memory takes more address space than the bound";
#endif
  kv::converter::workerprotocol::TWorkerLimits limits;
  limits.MemoryBytes = uint64_t{1} << 30;
  for (const char* fault : {"hog", "hogabort", "hogquiet"})
    ExpectFailsAloneBeyondABound(fault, limits, "la conversione si è interrotta: memoria esaurita: limite di 1024 MB",
                                 true);
}

// A stop ends the maps in progress at once: their workers are killed, and
// each fails saying so, its earlier package kept and no scratch folder
// left; no map is begun after it, and the run says it was interrupted.
TEST(Workers, AStopEndsTheMapsInProgressAtOnce) {
  TempDir dir;
  const std::string root = dir / "maps", mirror = dir / "maps_KVN";
  const std::vector<std::string> maps = {"/a-wait.kv", "/b-wait.kv", "/c.kv", "/d.kv"};
  for (const std::string& name : maps) WriteDrawnMap(root + name);
  for (const char* name : {"/a-wait.kv", "/b-wait.kv"}) {
    kvtest::WriteFile(mirror + name + "n", std::string("earlier package"));
    ASSERT_EQ(::mkfifo((root + name + ".fifo").c_str(), 0600), 0);
  }
  const TNotedWorkers noted(dir / "workers.log");
  Recorder rec;
  TBatchDriver driver(rec, {}, 2);
  driver.SetWorkerProgram(TEST_WORKER);
  kv::converter::TFolderRunResult result;
  std::thread run([&] { result = driver.ConvertFolder(root); });
  // Both maps are under way once their workers opened their FIFOs.
  std::vector<int> held;
  for (const char* name : {"/a-wait.kv", "/b-wait.kv"}) {
    const int fd = kvtest::OpenWhenRead(root + name + ".fifo");
    EXPECT_GE(fd, 0) << name << " never began";
    held.push_back(fd);
  }
  driver.RequestStop();
  run.join();
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(result.Cancelled);
  const std::string stopped = kv::converter::TWorkerProcess::StoppedText;
  EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{{"/a-wait.kv", stopped}, {"/b-wait.kv", stopped}}));
  EXPECT_EQ(driver.Record().NotStarted, 2);
  std::vector<std::string> log = FolderRunLog({"/a-wait.kv", "/b-wait.kv"}, {{"/a-wait.kv", stopped}, {"/b-wait.kv", stopped}});
  log.resize(log.size() - 3);
  for (std::string& line : log) line = std::regex_replace(line, std::regex("/2 -"), "/4 -");
  log.insert(log.end(), {kRule, "Conversione INTERROTTA dall'utente!", kRule});
  EXPECT_EQ(rec.log, log);
  for (const char* name : {"/a-wait.kvn", "/b-wait.kvn"}) EXPECT_EQ(kvtest::ReadFile(mirror + name), "earlier package");
  EXPECT_FALSE(fs::exists(mirror + "/c.kvn"));
  EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
  // The workers are gone, and were handed nothing more.
  const TWorkerLog workers = noted.Read(root);
  EXPECT_EQ(workers.Maps.size(), 2u);
  for (const auto& start : workers.Starts) EXPECT_NE(::kill(start.Pid, 0), 0) << start.Pid;

  // The next run forgets the stop, and converts every map, in fresh workers.
  for (const char* name : {"/a-wait.kv", "/b-wait.kv"}) fs::remove(root + name + ".fifo");
  const auto again = driver.ConvertFolder(root);
  EXPECT_FALSE(again.Cancelled);
  EXPECT_EQ(again.Converted, 4);
}

// A single map, and the maps of a run of one job, are converted by a
// worker too, which is kept from map to map until a map ends it. A worker is
// a process of the driver's in a group of its own, given the socket as its
// standard input, nothing as its standard output, and no other descriptor
// of the driver's, not even one opened without O_CLOEXEC. A driver that
// lends a hook converts in its own process.
TEST(Workers, SingleMapsGoThroughAWorkerKeptFromMapToMap) {
  TempDir dir;
  for (const char* name : {"a.kv", "b.kv", "c-segv.kv", "d.kv"}) WriteDrawnMap(dir / name);
  kvtest::WriteFile(dir / "c-segv.kvn", std::string("earlier package"));
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  const TNotedWorkers noted(dir / "workers.log");
  Recorder rec;
  TBatchDriver driver(rec, {});
  driver.SetWorkerProgram(TEST_WORKER);
  EXPECT_FALSE(driver.InProcess());
  EXPECT_TRUE(driver.ConvertSingleMap(dir / "a.kv"));
  EXPECT_TRUE(driver.ConvertSingleMap(dir / "b.kv"));
  EXPECT_FALSE(driver.ConvertSingleMap(dir / "c-segv.kv"));
  EXPECT_TRUE(driver.ConvertSingleMap(dir / "d.kv"));
  ::close(inherited);
  const std::string why = "la conversione si è interrotta: segnale 11 (SIGSEGV)";
  const std::string c = dir / "c-segv.kv";
  EXPECT_EQ(rec.log[4], "ERRORE nella conversione: \"" + why + "\" nel file: " + c);
  EXPECT_EQ(rec.messages[2], "Si è verificato un errore nella conversione della mappa: \"" + why + "\"");
  for (const char* name : {"a.kvn", "b.kvn", "d.kvn"}) EXPECT_EQ(EntryNames(dir / name), kPackageEntries);
  EXPECT_EQ(kvtest::ReadFile(dir / "c-segv.kvn"), "earlier package");
  EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});

  const TWorkerLog log = noted.Read(dir.path().string() + "/");
  ASSERT_EQ(log.Maps.size(), 5u);
  // a and b in one worker, which c ends, and c once more in a fresh one,
  // which c ends; d in a third.
  EXPECT_EQ(Handed(log), (std::map<std::string, std::vector<int>>{
                             {"a.kv", {0}}, {"b.kv", {1}}, {"c-segv.kv", {2, 0}}, {"d.kv", {0}}}));
  ASSERT_EQ(log.Starts.size(), 3u);
  for (const TWorkerLog::TStart& s : log.Starts) {
    EXPECT_EQ(s.Parent, ::getpid());
    EXPECT_EQ(s.Group, s.Pid);
    EXPECT_EQ(s.Descriptors, "0,1,2");
    EXPECT_EQ(s.In.rfind("socket:", 0), 0u) << s.In;
    EXPECT_EQ(s.Out, "/dev/null");
  }

  // A hook lent: no worker.
  THookedRenderer renderer;
  kv::converter::TConvertOptions options;
  options.Renderer = &renderer;
  Recorder hooked;
  TBatchDriver inProcess(hooked, options, 2);
  inProcess.SetWorkerProgram(TEST_WORKER);
  EXPECT_TRUE(inProcess.InProcess());
  EXPECT_TRUE(inProcess.ConvertSingleMap(dir / "a.kv"));
  EXPECT_EQ(noted.Read().Maps.size(), 5u);
}

// The workers a run on another thread started end with that thread: a run
// on this one starts its own, whatever the workers of the other did.
TEST(Workers, ARunOnAnotherThreadLeavesNoWorkerToTheNext) {
  TempDir dir;
  const std::string root = dir / "maps";
  for (const char* name : {"/a.kv", "/b.kv", "/c.kv"}) WriteDrawnMap(root + name);
  const TNotedWorkers noted(dir / "workers.log");
  Recorder rec;
  TBatchDriver driver(rec, {}, 2);
  driver.SetWorkerProgram(TEST_WORKER);
  // The run holds until both its workers have started (they end with the
  // thread from then on), and is cancelled before any map.
  driver.Hold();
  std::thread other([&] { driver.ConvertFolder(root); });
  kvtest::WaitUntil([&] { return noted.Read().Starts.size() >= 2; });
  ASSERT_EQ(noted.Read().Starts.size(), 2u);
  driver.RequestCancel();
  driver.Release();
  other.join();
  EXPECT_TRUE(driver.Record().Cancelled);
  EXPECT_EQ(driver.Record().Maps.size(), 0u);
  EXPECT_EQ(driver.ConvertFolder(root).Converted, 3);
  EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{}));
  EXPECT_EQ(noted.Read().Starts.size(), 4u);
}

// A worker killed from outside in the middle of a map (by the system short
// of memory, by a user) fails that map with the signal, its earlier package
// kept and its scratch folder gone; a fresh worker converts the maps after.
TEST(Workers, AWorkerKilledFromOutsideFailsItsMapAlone) {
  TempDir dir;
  const std::string root = dir / "maps", mirror = dir / "maps_KVN", fifo = root + "/a-wait.kv.fifo";
  for (const char* name : {"/a-wait.kv", "/b.kv", "/c.kv"}) WriteDrawnMap(root + name);
  kvtest::WriteFile(mirror + "/a-wait.kvn", std::string("earlier package"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const TNotedWorkers noted(dir / "workers.log");
  Recorder rec;
  TBatchDriver driver(rec, {}, 1);
  driver.SetWorkerProgram(TEST_WORKER);
  kv::converter::TFolderRunResult result;
  std::thread run([&] { result = driver.ConvertFolder(root); });
  const int fd = kvtest::OpenWhenRead(fifo);
  EXPECT_GE(fd, 0) << "the first map never began";
  const TWorkerLog workers = noted.Read(root);
  ASSERT_EQ(workers.Maps.size(), 1u);
  ::kill(workers.Maps.front().first, SIGKILL);
  run.join();
  ::close(fd);
  const std::string reason = "la conversione si è interrotta: segnale 9 (SIGKILL)";
  EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{{"/a-wait.kv", reason}}));
  EXPECT_EQ(result.Converted, 2);
  EXPECT_EQ(rec.log, FolderRunLog({"/a-wait.kv", "/b.kv", "/c.kv"}, {{"/a-wait.kv", reason}}));
  EXPECT_EQ(kvtest::ReadFile(mirror + "/a-wait.kvn"), "earlier package");
  EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(noted.Read().Starts.size(), 2u);
}

// A worker that closes its socket but does not end is not waited for: it
// is killed, and its map fails saying so.
TEST(Workers, AWorkerThatClosesItsSocketIsKilled) {
  TempDir dir;
  WriteDrawnMap(dir / "m-close.kv");
  Recorder rec;
  TBatchDriver driver(rec, {});
  driver.SetWorkerProgram(TEST_WORKER);
  EXPECT_FALSE(driver.ConvertSingleMap(dir / "m-close.kv"));
  EXPECT_EQ(driver.Record().Maps.back().Report.Error, "la conversione si è interrotta: segnale 9 (SIGKILL)");
  EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
}

// What the driver's options say reaches its workers: the date separators
// of properties.ini, the code page of the old maps' strings, the
// verification (which says what the format cannot keep of a name with a
// NUL in it), and the language of the system's reasons.
TEST(Workers, TheSettingsReachTheWorkers) {
  TempDir dir;
  EmptyMap m;
  m.version = 10;
  m.mapName = std::string("ab\0cd", 5);
  m.author = "\xC0\xED\xED\xE0";  // "Анна" in Windows-1251
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verified" : "not verified");
    kv::converter::TConvertOptions options;
    options.CodePage = kv::TCodePage::Find("windows-1251");
    options.Separators = {'.', '-'};
    options.Verify = verify;
    Recorder rec;
    TBatchDriver driver(rec, options);
    ASSERT_FALSE(driver.InProcess());
    ASSERT_TRUE(driver.ConvertSingleMap(dir / "m.kv"));
    std::map<std::string, std::string> entries;
    for (auto& [name, data] : kvtest::ZipEntries(dir / "m.kvn")) entries[name] = data;
    EXPECT_NE(entries["maindoc.graphml"].find("<![CDATA[Анна]]>"), std::string::npos);
    EXPECT_TRUE(std::regex_search(entries["properties.ini"],
                                  std::regex("\r\ndate=\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d-\\d\\d-\\d\\d\r\n")))
        << entries["properties.ini"];
    EXPECT_EQ(driver.Record().Maps.back().Report.Warnings,
              verify ? std::vector<std::string>{"il formato non conserva nome della mappa: «ab\\u0000cd» diventa «abcd»"}
                     : std::vector<std::string>{});
  }
  // A reason of the system's, in the language of the driver's locale.
  const char* italian = std::setlocale(LC_MESSAGES, "it_IT.UTF-8");
  if (!italian) GTEST_SKIP() << "no Italian locale";
  Recorder rec;
  TBatchDriver driver(rec, {});
  EXPECT_FALSE(driver.ConvertSingleMap(dir / "missing.kv"));
  std::setlocale(LC_MESSAGES, "C");
  EXPECT_EQ(driver.Record().Maps.back().Report.Reason, "File o directory non esistente");
}

// A worker sweeps the package folders of each run, also those it swept in
// the run before: what a run killed in between left there goes, though
// every map is up to date.
TEST(Workers, EachRunSweepsItsFoldersAgain) {
  TempDir dir;
  const std::string root = dir / "maps", mirror = dir / "maps_KVN";
  for (const char* name : {"/a.kv", "/sub/b.kv"}) WriteDrawnMap(root + name);
  Recorder rec;
  TBatchDriver driver(rec, {});
  driver.SetUpdate(true);
  ASSERT_EQ(driver.ConvertFolder(root).Converted, 2);
  for (const char* folder : {"", "/sub"})
    kvtest::WriteFile(mirror + folder + "/.kvconv-scratch-St4le0/.kvconv-scratch", std::string());
  ASSERT_EQ(ScratchFolders(dir.path()).size(), 2u);
  EXPECT_EQ(driver.ConvertFolder(root).UpToDate, 2);
  EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
}

// A worker program that cannot be started fails every map with why.
TEST(Workers, AWorkerProgramThatCannotStartFailsEachMapSayingWhy) {
  TempDir dir;
  const std::string root = dir / "maps", program = dir / "nowhere/kvconv-worker";
  for (const char* name : {"/a.kv", "/b.kv"}) WriteDrawnMap(root + name);
  for (int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    Recorder rec;
    TBatchDriver driver(rec, {}, jobs);
    driver.SetWorkerProgram(program);
    EXPECT_EQ(driver.ConvertFolder(root).Errors, 2);
    const std::string why = "Impossibile avviare il programma di conversione «" + program + "»: " + std::strerror(ENOENT);
    EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{{"/a.kv", why}, {"/b.kv", why}}));
  }
}

// The worker program serves only the driver that started it, and says what
// it is for to anyone else.
TEST(Workers, TheWorkerProgramServesOnlyItsDriver) {
  struct TCase {
    std::vector<std::string> args;
    int status;
  };
  const TCase cases[] = {{{}, 2}, {{"--help"}, 2}, {{"--serve"}, 2}, {{"--serve", "1"}, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
    const kvtest::TArgv argv(KVCONV_WORKER, c.args);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, KVCONV_WORKER, nullptr, nullptr, argv.Get(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
}

// --- the workers' confinement -------------------------------------------------------

// How the tests' worker, confined by `only` ("filter", "landlock", or both
// when empty), came out of each try of a "-try." map (see
// workerhelper_main.cpp), as a single map or in a folder run; and what is
// in the folder above the place the map writes into, where it tried to
// write, make, rename to and remove ("victim"). The map converts all the
// same.
struct TTried {
  std::map<std::string, std::string> Outcomes;
  std::vector<std::string> Outside;
};

TTried Tried(const std::string& only, bool folderRun) {
  TempDir dir;
  const std::string map = dir / "maps/m-try.kv";
  WriteDrawnMap(map);
  kvtest::WriteFile(dir / "victim", std::string("kept"));
  // The abstract socket the worker tries to connect to.
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const std::string name = std::string(1, '\0') + "kvconv-try-" + std::to_string(::getpid());
  std::memcpy(at.sun_path, name.data(), name.size());
  EXPECT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&at), socklen_t(sizeof(sa_family_t) + name.size())), 0);
  EXPECT_EQ(::listen(listening, 4), 0);
  if (only.empty()) {
    ::unsetenv("KV_TEST_WORKER_CONFINE");
  } else {
    ::setenv("KV_TEST_WORKER_CONFINE", only.c_str(), 1);
  }
  Recorder rec;
  TBatchDriver driver(rec, {});
  driver.SetWorkerProgram(TEST_WORKER);
  const bool converted = folderRun ? driver.ConvertFolder(dir / "maps").Converted == 1 : driver.ConvertSingleMap(map);
  ::unsetenv("KV_TEST_WORKER_CONFINE");
  ::close(listening);
  EXPECT_TRUE(converted) << (rec.messages.empty() ? "" : rec.messages.back());
  EXPECT_EQ(EntryNames(folderRun ? dir / "maps_KVN/m-try.kvn" : dir / "maps/m-try.kvn"), kPackageEntries);
  EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
  TTried tried;
  if (driver.Record().Maps.empty()) return tried;
  for (const std::string& w : driver.Record().Maps.back().Report.Warnings) {
    const size_t colon = w.find(": ");
    if (colon != std::string::npos) tried.Outcomes[w.substr(0, colon)] = w.substr(colon + 2);
  }
  for (const std::string& name : kvtest::FolderNames(dir.path()))
    if (name != "maps" && name != "maps_KVN") tried.Outside.push_back(name);
  return tried;
}

// What a worker must not do, and how each try comes out: refused by the
// filter (its errno), by Landlock from ABI `Since` on, and let through by
// both ("ok", or how the call fails with the harmless arguments the
// tests' worker gives it: no connection there, not a terminal...). Null
// where that one lets it through.
struct TRefusal {
  const char* Name;
  const char* Filter;
  const char* Landlock;
  int Since;
  const char* Free;
};

const TRefusal kRefusals[] = {
    // Files made, written, renamed or removed outside the place.
    {"write-outside", nullptr, "EACCES", 2, "ok"},
    {"mkdir-outside", nullptr, "EACCES", 2, "ok"},
    {"remove-outside", nullptr, "EACCES", 2, "ok"},
    {"rename-out", nullptr, "EACCES", 2, "ok"},
    // Another program than the picture helper.
    {"exec", nullptr, "EACCES", 2, "ok"},
    // Signals to the driver, to every process, to a process group. (A
    // signal to every process succeeds when each was refused: only the
    // filter's refusal shows.)
    {"kill-driver", "EPERM", "EPERM", 6, "ok"},
    {"kill-all", "EPERM", nullptr, 0, "ok"},
    {"kill-group", "EPERM", nullptr, 0, "ok"},
    // The network, and unix sockets beyond the helper's pair (the test
    // listens on the abstract one).
    {"tcp", "EPERM", "EACCES", 4, "ECONNREFUSED"},
    {"unix-abstract", "EPERM", "EPERM", 6, "ok"},
    // The administrator's calls, other processes' memory, new processes.
    {"mount", "EPERM", nullptr, 0, "ENOENT"},
    {"ptrace", "EPERM", nullptr, 0, "ESRCH"},
    {"read-driver", "EPERM", "EPERM", 2, "EFAULT"},
    {"fork", "EPERM", nullptr, 0, "ok"},
    {"chmod", "EPERM", nullptr, 0, "ok"},
    {"tiocsti", "EPERM", nullptr, 0, "ENOTTY"},
    {"io-uring", "EPERM", nullptr, 0, "EFAULT"},
    {"setuid", "EPERM", nullptr, 0, "ok"},
    {"unshare", "EPERM", nullptr, 0, "ok"},
};

// What each try gives under the filter alone, Landlock alone, or both
// (the filter answers first).
std::map<std::string, std::string> ExpectedOutcomes(bool filter, bool landlock) {
  const int abi = kv::converter::LandlockAbi();
  std::map<std::string, std::string> expected;
  for (const TRefusal& r : kRefusals) {
    const char* outcome = r.Free;
    if (landlock && r.Landlock && abi >= r.Since) outcome = r.Landlock;
    if (filter && r.Filter) outcome = r.Filter;
    expected[r.Name] = outcome;
  }
  return expected;
}

// What was written outside: nothing under Landlock; under the filter
// alone, what the tries made there, the victim gone.
const std::vector<std::string> kNothingOutside = {"victim"};
const std::vector<std::string> kWrittenOutside = {"made", "moved", "written"};

// Each try in a folder run and as a single map, under the filter alone,
// Landlock alone or both: what it gives, and what is outside then.
void ExpectTries(const std::string& only, const std::vector<std::string>& outside) {
  for (bool folderRun : {true, false}) {
    SCOPED_TRACE(folderRun ? "folder run" : "single map");
    const TTried tried = Tried(only, folderRun);
    EXPECT_EQ(tried.Outcomes, ExpectedOutcomes(only != "landlock", only != "filter"));
    EXPECT_EQ(tried.Outside, outside);
  }
}

TEST(Workers, TheFilterRefusesWhatConvertingNeverNeeds) { ExpectTries("filter", kWrittenOutside); }

TEST(Workers, LandlockConfinesWritesProgramsSignalsAndSockets) {
  if (kv::converter::LandlockAbi() < 2) GTEST_SKIP() << "no Landlock that renames across folders (ABI 2)";
  ExpectTries("landlock", kNothingOutside);
}

TEST(Workers, AWorkerIsConfinedByBoth) {
  ExpectTries("", kv::converter::LandlockAbi() >= 2 ? kNothingOutside : kWrittenOutside);
}

// A worker writes only where its first map wrote: the driver of a window,
// converting a folder, then another, then a single map elsewhere, then the
// first folder again to update it, hands each place to a fresh worker, and
// every map converts.
TEST(Workers, EachPlaceGoesToAFreshWorker) {
  TempDir dir;
  for (const char* name : {"one/a.kv", "one/sub/b.kv", "two/c.kv", "three/d.kv"}) WriteDrawnMap(dir / name);
  const TNotedWorkers noted(dir / "workers.log");
  Recorder rec;
  TBatchDriver driver(rec, {});
  driver.SetWorkerProgram(TEST_WORKER);
  EXPECT_EQ(driver.ConvertFolder(dir / "one").Converted, 2);
  EXPECT_EQ(driver.ConvertFolder(dir / "two").Converted, 1);
  EXPECT_TRUE(driver.ConvertSingleMap(dir / "three/d.kv"));
  EXPECT_TRUE(driver.ConvertSingleMap(dir / "three/d.kv"));
  driver.SetUpdate(true);
  kvtest::WriteFile(dir / "one_KVN/sub/b.kvn", std::string("damaged"));
  const auto update = driver.ConvertFolder(dir / "one");
  EXPECT_EQ(update.UpToDate, 1);
  EXPECT_EQ(update.Converted, 1);
  EXPECT_EQ(Failures(driver), (std::map<std::string, std::string>{}));
  for (const char* name : {"one_KVN/a.kvn", "one_KVN/sub/b.kvn", "two_KVN/c.kvn", "three/d.kvn"})
    EXPECT_EQ(EntryNames(dir / name), kPackageEntries) << name;
  // A fresh worker for each new place; the same one for the same place.
  const TWorkerLog log = noted.Read(dir.path().string());
  EXPECT_EQ(Handed(log), (std::map<std::string, std::vector<int>>{{"/one/a.kv", {0, 0}},
                                                                  {"/one/sub/b.kv", {1, 1}},
                                                                  {"/two/c.kv", {0}},
                                                                  {"/three/d.kv", {0, 1}}}));
  EXPECT_EQ(log.Starts.size(), 4u);
}

// On several workers too, the workers of a run in another place are
// started afresh before its first map by the thread that drives the runs,
// and kept for the next run in that place.
TEST(Workers, ARunInAnotherPlaceStartsItsWorkersOnTheDrivingThread) {
  TempDir dir;
  for (const char* name : {"one/a.kv", "one/b.kv", "two/c.kv", "two/d.kv"}) WriteDrawnMap(dir / name);
  const TNotedWorkers noted(dir / "workers.log");
  Recorder rec;
  TBatchDriver driver(rec, {}, 2);
  driver.SetWorkerProgram(TEST_WORKER);
  EXPECT_EQ(driver.ConvertFolder(dir / "one").Converted, 2);
  EXPECT_EQ(driver.ConvertFolder(dir / "two").Converted, 2);
  EXPECT_EQ(driver.ConvertFolder(dir / "two").Converted, 2);
  EXPECT_EQ(noted.Read().Starts.size(), 4u);
}

// The examples convert in confined workers as in the driver's own process:
// the same packages byte for byte, and nothing said on standard error,
// though the home folder is empty and the font cache there cannot be
// written.
TEST(Workers, ConfinedWorkersConvertTheExamplesAsTheDriverDoes) {
  TempDir dir;
  fs::copy(KV_EXAMPLES, dir / "maps", fs::copy_options::recursive);
  fs::create_directories(dir / "home");
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const auto packages = [&](const std::string& mirror) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> found;
    for (const auto& e : fs::recursive_directory_iterator(mirror))
      if (e.is_regular_file()) found[e.path().string().substr(mirror.size())] = kvtest::ZipEntries(e.path().string());
    return found;
  };
  // Standard error as long as the workers live, to their ends.
  Recorder confinedRec;
  kv::converter::TFolderRunResult result;
  testing::internal::CaptureStderr();
  {
    TBatchDriver confined(confinedRec, {}, 2);
    EXPECT_FALSE(confined.InProcess());
    result = confined.ConvertFolder(dir / "maps");
  }
  const std::string said = testing::internal::GetCapturedStderr();
  const auto fromWorkers = packages(dir / "maps_KVN");
  fs::remove_all(dir / "maps_KVN");

  kv::converter::TCanvasMapRenderer renderer;
  kv::converter::TConvertOptions options;
  options.Renderer = &renderer;
  Recorder inProcessRec;
  TBatchDriver inProcess(inProcessRec, options);
  ASSERT_TRUE(inProcess.InProcess());
  EXPECT_EQ(inProcess.ConvertFolder(dir / "maps").Converted, result.Converted);
  const auto fromDriver = packages(dir / "maps_KVN");
  if (home) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }

  EXPECT_EQ(result.Converted, 5);
  EXPECT_EQ(said, "");
  EXPECT_EQ(confinedRec.warnings, inProcessRec.warnings);
  ASSERT_EQ(fromWorkers.size(), 5u);
  for (const auto& [path, entries] : fromDriver) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(fromWorkers.count(path));
    const auto& other = fromWorkers.at(path);
    ASSERT_EQ(other.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(other[i].first, entries[i].first);
      EXPECT_TRUE(other[i].second == entries[i].second) << entries[i].first << " differs";
    }
  }
}

}  // namespace
