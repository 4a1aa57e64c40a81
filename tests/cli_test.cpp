// The kvconv command: arguments, exit status, standard output and error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <regex>
#include <thread>

#include "base/sanitizer.h"
#include "jpegfile.h"
#include "kvbuilder.h"
#include "testutil.h"
#include "model/codepage.h"
#include "model/types.h"
#include "progress.h"


namespace {

using kvtest::EmptyMap;
using kvtest::SpawnKvconv;
using kvtest::TempDir;
namespace fs = std::filesystem;

struct CmdResult {
  int status = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs kvconv with the arguments in `cwd`, in the given locale.
// `as` is a command that runs kvconv as another user, or "".
// `exe` is the program run in kvconv's place (a copy of it).
CmdResult Kvconv(const TempDir& tmp, const std::vector<std::string>& args, const std::string& cwd = "",
                 const std::string& locale = "C", const std::string& as = "", const std::string& exe = KVCONV_EXE) {
  std::string cmd = "cd " + Quote(cwd.empty() ? tmp.path().string() : cwd) + " && LC_ALL=" + Quote(locale) + " " +
                    as + Quote(exe);
  for (const auto& a : args) cmd += " " + Quote(a);
  const std::string out = tmp / ".out", err = tmp / ".err";
  cmd += " >" + Quote(out) + " 2>" + Quote(err);
  CmdResult r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = kvtest::ReadFile(out);
  r.err = kvtest::ReadFile(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Each check of the arguments refuses its case with its own words, before
// anything is converted.
TEST(Kvconv, UsageErrorsExitWithTwoAndConvertNothing) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "good.kv");
  kvtest::WriteFile(tmp / "notes.txt", std::string("x"));
  const std::string noFile = std::strerror(ENOENT);
  const auto noJobs = [](const std::string& value) {
    return "numero di processi di lavoro non valido: " + value + " (da 1 a 256)";
  };
  const auto noCpu = [](const std::string& value) {
    return "limite di calcolo non valido: " + value + " (da 1 a 86400 secondi)";
  };
  const auto noMemory = [](const std::string& value) {
    return "limite di memoria non valido: " + value + " (da 256 a 1048576 MB)";
  };
  const std::string listOnly = "--list elenca soltanto: non si usa con --json, --update o --report";
  const std::string noReport = "l'opzione --report richiede il nome del file";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "nessuna mappa o cartella indicata"},
      {{"--bogus", "good.kv"}, "opzione sconosciuta --bogus"},
      {{"-x", "good.kv"}, "opzione sconosciuta -x"},
      {{"--update=yes", "good.kv"}, "opzione sconosciuta --update=yes"},
      {{"good.kv", "missing.kv"}, "missing.kv: " + noFile},
      {{"notes.txt"}, "notes.txt: non è una mappa .kv"},
      {{"--codepage", "utf-8", "good.kv"}, "code page sconosciuta o non supportata: utf-8"},
      {{"--codepage=", "good.kv"}, "code page sconosciuta o non supportata: "},
      {{"--codepage", "1250", "--codepage", "bogus", "good.kv"}, "code page sconosciuta o non supportata: bogus"},
      {{"--codepage"}, "l'opzione --codepage richiede il nome di una code page"},
      {{"--list", "good.kv"}, "--list elenca le mappe di una cartella, e good.kv è un file"},
      {{"--list", "--json", "."}, listOnly},
      {{"--list", "--update", "."}, listOnly},
      {{"--list", "--report", "r.html", "."}, listOnly},
      {{"-j", "0", "good.kv"}, noJobs("0")},
      {{"-j", "257", "good.kv"}, noJobs("257")},
      {{"-j257", "good.kv"}, noJobs("257")},
      {{"--jobs=many", "good.kv"}, noJobs("many")},
      {{"-j", "", "good.kv"}, noJobs("")},
      {{"--jobs=", "good.kv"}, noJobs("")},
      {{"-j", "-1", "good.kv"}, noJobs("-1")},
      {{"-j", "+4", "good.kv"}, noJobs("+4")},
      {{"-j", " 4", "good.kv"}, noJobs(" 4")},
      {{"-j", "4x", "good.kv"}, noJobs("4x")},
      {{"-j=4", "good.kv"}, noJobs("=4")},
      {{"-j", "99999999999", "good.kv"}, noJobs("99999999999")},
      {{"--jobs=4294967297", "good.kv"}, noJobs("4294967297")},
      {{"-j", "--json", "good.kv"}, noJobs("--json")},
      {{"-j", "4", "-j", "0", "good.kv"}, noJobs("0")},
      {{"--cpu-limit", "0", "good.kv"}, noCpu("0")},
      {{"--cpu-limit=86401", "good.kv"}, noCpu("86401")},
      {{"--cpu-limit", "1.5", "good.kv"}, noCpu("1.5")},
      {{"--cpu-limit=", "good.kv"}, noCpu("")},
      {{"good.kv", "--cpu-limit"}, "l'opzione --cpu-limit richiede un numero"},
      {{"--memory-limit", "255", "good.kv"}, noMemory("255")},
      {{"--memory-limit=1048577", "good.kv"}, noMemory("1048577")},
      {{"--memory-limit", "8G", "good.kv"}, noMemory("8G")},
      {{"good.kv", "--memory-limit"}, "l'opzione --memory-limit richiede un numero"},
      {{"--cpu-limits=5", "good.kv"}, "opzione sconosciuta --cpu-limits=5"},
      {{"good.kv", "--jobs"}, "l'opzione --jobs richiede un numero"},
      {{"good.kv", "-j"}, "l'opzione -j richiede un numero"},
      {{"good.kv", "--report"}, noReport},
      {{"--report=", "good.kv"}, noReport},
      {{"--report", "", "good.kv"}, noReport},
      {{"--report", "missing/r.html", "good.kv"}, "--report missing/r.html: " + noFile},
      {{"--report", ".", "good.kv"}, "--report .: è una cartella"},
      // A name's control characters are shown, not sent to the terminal.
      {{"a\nb.kv"}, "a\\nb.kv: " + noFile},
      {{"\x1b[2J\xff.kv"}, "\\u001b[2J\\xff.kv: " + noFile},
      {{"--codepage", "\x1b]0;x\x07", "good.kv"}, "code page sconosciuta o non supportata: \\u001b]0;x\\u0007"},
  };
  for (const auto& [args, message] : cases) {
    std::string joined;
    for (const auto& a : args) joined += "«" + a + "» ";
    SCOPED_TRACE(joined);
    const CmdResult r = Kvconv(tmp, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvconv: " + message + "\nUsare «kvconv --help» per maggiori informazioni.\n");
    EXPECT_FALSE(fs::exists(tmp / "good.kvn"));
  }
}

// After "--" every argument is a path, though it looks like an option.
TEST(Kvconv, DoubleDashEndsTheOptions) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "-j.kv");
  EXPECT_EQ(Kvconv(tmp, {"-j.kv"}).status, 2);
  const CmdResult r = Kvconv(tmp, {"--", "-j.kv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(tmp / "-j.kvn"));
}

TEST(Kvconv, HelpAndVersion) {
  TempDir tmp;
  const CmdResult help = Kvconv(tmp, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Uso: kvconv"), std::string::npos);
  // The range of the number of workers, as a wrong number is told it.
  const size_t jobs = help.out.find("  -j, --jobs N ");
  ASSERT_NE(jobs, std::string::npos) << help.out;
  EXPECT_NE(help.out.substr(jobs, help.out.find("\n  -", jobs + 1) - jobs).find("(da 1 a 256;"), std::string::npos)
      << help.out;
  const CmdResult version = Kvconv(tmp, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kvconv ", 0), 0u);
}

TEST(Kvconv, SingleMapConvertsBesideItself) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "maps/Piano.kv");
  const CmdResult r = Kvconv(tmp, {"maps/Piano.kv"});
  EXPECT_EQ(r.status, 0);
  const std::string abs = (tmp.path() / "maps/Piano.kv").string();
  EXPECT_EQ(r.out, "Conversione effettuata correttamente: " + abs + "\n" + std::string(30, '-') + "\n");
  EXPECT_EQ(r.err, "Conversione della mappa terminata con successo\n");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps/Piano.kvn"));
}

TEST(Kvconv, FolderRunReportsFailuresWithStatusOne) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "maps/a.kv");
  kvtest::WriteMapFile(tmp / "maps/sub/b.kv", false);
  const CmdResult r = Kvconv(tmp, {"maps/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Sotto la cartella selezionata: " + (tmp.path() / "maps").string() + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("Mappa: /sub/b.kv\n"), std::string::npos);
  EXPECT_NE(r.out.find("Conversione effettuata correttamente: /a.kvn\n"), std::string::npos);
  EXPECT_NE(r.out.find("nel file: /sub/b.kvn\n"), std::string::npos);
  // Standard error says why the map failed and where the packages went.
  const std::string maps = (tmp.path() / "maps").string();
  EXPECT_EQ(r.err, "kvconv: " + maps + "/sub/b.kv: non è una mappa del formato precedente (firma errata)\n"
                   "Conversione terminata con 1 errore/i.\n"
                   "kvconv: pacchetti scritti in " + maps + "_KVN\n");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps_KVN/a.kvn"));
  EXPECT_FALSE(fs::exists(tmp.path() / "maps_KVN/sub/b.kvn"));

  // All good now: status 0.
  kvtest::WriteMapFile(tmp / "maps/sub/b.kv");
  EXPECT_EQ(Kvconv(tmp, {"maps"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps_KVN/sub/b.kvn"));
}

// A sub-folder the user may not read is left out of the run, as the log
// has it ("trovate 1 mappe"), but standard error names it with the reason
// and the run fails; a run that writes no package does not say it wrote
// them. Run as a user without the right to read the folder (root may read
// anything: it runs kvconv as nobody).
TEST(Kvconv, UnreadableFolderIsNamedAndFailsTheRun) {
  TempDir tmp;
  const std::string maps = (tmp.path() / "maps").string();
  kvtest::WriteMapFile(maps + "/a.kv");
  kvtest::WriteMapFile(maps + "/sub/b.kv");
  kvtest::WriteMapFile(tmp / "broken/c.kv", false);
  std::string as;
  if (::geteuid() == 0) {
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    for (const std::string& d : {tmp.path().string(), maps, (tmp.path() / "broken").string()})
      fs::permissions(d, fs::perms::all);
  }
  fs::permissions(maps + "/sub", fs::perms::none);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"maps"}, {"--list", "maps"}}) {
    SCOPED_TRACE(args.front());
    const CmdResult r = Kvconv(tmp, args, "", "C", as);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("sono state trovate 1 mappe da convertire\n"), std::string::npos) << r.out;
    const std::string named = "kvconv: cartella non letta: " + maps + "/sub: Permission denied\n";
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(named), r.err.rfind(named)) << "said once";
    EXPECT_EQ(r.err.find("pacchetti scritti") != std::string::npos, args.size() == 1) << r.err;
  }
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps_KVN/a.kvn"));
  fs::permissions(maps + "/sub", fs::perms::owner_all);

  const CmdResult none = Kvconv(tmp, {"broken"}, "", "C", as);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err.find("pacchetti scritti"), std::string::npos) << none.err;
}

// Standard error names each map with what its package lacks and each
// failed map with why it failed, though the log on standard output keeps
// its own lines.
TEST(Kvconv, WarningsAndFailuresAreNamedOnStandardError) {
  TempDir tmp;
  const std::string maps = (tmp.path() / "maps").string();
  kvtest::WriteFile(maps + "/picture.kv", kvtest::MapWithPicture(".PNG", kvtest::HugePng()).Build().data);
  EmptyMap wide;  // 4 million map units wide: over the JPEG side limit at full scale
  wide.objects = {kvtest::RedSquare(0, 0, 12000), kvtest::RedSquare(4'000'000, 0, 12000)};
  kvtest::WriteFile(maps + "/wide.kv", wide.Build().data);
  kvtest::WriteMapFile(maps + "/sub/blocked.kv");
  kvtest::WriteFile(tmp / "maps_KVN/sub", std::string("a file where its package folder would go"));

  const CmdResult r = Kvconv(tmp, {"maps"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Conversione effettuata correttamente: /picture.kvn\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Conversione effettuata correttamente: /wide.kvn\n"), std::string::npos) << r.out;
  const std::string lines[] = {
      "kvconv: " + maps + "/picture.kv: avviso: oggetto 3: immagine «figura.PNG» non caricata: dichiara 100000 x "
      "100000 pixel, oltre il limite di 32767 pixel per lato e 67 milioni di pixel; il pacchetto ne è privo\n",
      "kvconv: " + maps + "/sub/blocked.kv: Impossibile creare la cartella «" + maps + "_KVN/sub»: Not a directory\n",
      "kvconv: " + maps + "/wide.kv: avviso: immagine della mappa ridotta al ",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = r.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << r.err;
    if (found != std::string::npos) at = found;
  }
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps_KVN/wide.kvn"));
}

// A mirror folder that cannot be made (a file has its name) fails the map
// with why, in the worker that was to be confined to it as in the
// conversion itself, rather than ending that worker.
TEST(Kvconv, AMirrorFolderThatCannotBeMadeFailsTheMapWithWhy) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "maps/a.kv");
  kvtest::WriteFile(tmp / "maps_KVN", std::string("a file where the mirror folder would go"));
  const std::string why = "Impossibile creare la cartella «" + (tmp / "maps_KVN") + "»: Not a directory";

  const CmdResult r = Kvconv(tmp, {"maps"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERRORE nella conversione: \"" + why + "\" nel file: /a.kvn\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kvconv: " + (tmp / "maps/a.kv") + ": " + why + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(kvtest::ReadFile(tmp / "maps_KVN"), "a file where the mirror folder would go");
}

// Every way of giving the number of workers converts the folder with the
// same standard output and error as one worker.
TEST(Kvconv, WorkersWriteTheSameLog) {
  TempDir tmp;
  for (int i = 1; i <= 7; ++i) kvtest::WriteMapFile(tmp / ("maps/m" + std::to_string(i) + ".kv"), i % 3 != 0);
  const CmdResult one = Kvconv(tmp, {"-j", "1", "maps"});
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.out.find("Conversione terminata con 2 errore/i."), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-j", "3", "maps"}, {"-j4", "maps"}, {"--jobs=2", "maps"}, {"--jobs", "5", "maps"},
        {"maps"}}) {
    SCOPED_TRACE(args.front());
    const CmdResult r = Kvconv(tmp, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, one.out);
    EXPECT_EQ(r.err, one.err);
  }
}

// The workers of a run that reads its packages back (--verify; libzip
// writes none of them) open their first packages at once, each in a
// process of its own, whose archives are opened on one thread. libzip fills
// two masks on the first open of a process, one after the other; a
// preloaded library would hold that first open between the two until
// another thread's open has returned, so that an open of another thread
// taken for a read-only one would fail its map every time rather than now
// and then: no process of the run opens archives on two threads.
TEST(Kvconv, WorkersOpenTheirFirstArchivesAtOnce) {
  TempDir tmp;
  const std::vector<std::string> maps = {"a.kv", "b.kv", "sub/c.kv", "sub/deeper/d.kv"};
  for (const std::string& m : maps) kvtest::WriteMapFile(tmp / ("maps/" + m));
  // In the mirror folder, where the workers may write.
  const std::string counts = tmp / "maps_KVN/counts/of";
  fs::create_directories(tmp / "maps_KVN/counts");
  // A sanitizer's runtime then comes after the preloaded library.
  const std::string preload = "env LD_PRELOAD=" + Quote(ZIP_OPEN_HOLD) + " KV_ZIP_OPEN_HOLD_COUNTS=" + Quote(counts) +
                              " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
  const CmdResult r = Kvconv(tmp, {"--verify", "-j", "4", "maps"}, "", "C", preload);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Conversione terminata con 0 errore/i."), std::string::npos) << r.out;
  for (const std::string& m : maps) {
    const auto entries = kvtest::ZipEntries(tmp / ("maps_KVN/" + m + "n"));
    ASSERT_FALSE(entries.empty()) << m;
    EXPECT_EQ(entries.front().first, "maindoc.graphml") << m;
  }
  // The library took libzip's place in each process that opened archives:
  // it saw every package opened, and the masks filled, each process's on
  // one thread.
  int opens = 0;
  const std::vector<std::string> processes = kvtest::FolderNames(tmp / "maps_KVN/counts");
  EXPECT_GE(processes.size(), 1u);
  for (const std::string& process : processes) {
    SCOPED_TRACE(process);
    int n = 0, writeMasks = 0, threads = 0;
    EXPECT_EQ(std::sscanf(kvtest::ReadFile(tmp / ("maps_KVN/counts/" + process)).c_str(),
                          "opens %d write masks %d threads %d", &n, &writeMasks, &threads),
              3);
    EXPECT_GE(writeMasks, 1);
    EXPECT_EQ(threads, 1);
    opens += n;
  }
  EXPECT_EQ(opens, 4);
}

// A map with something to draw: the tests' worker fails while drawing.
void WriteDrawnMap(const std::string& path) {
  EmptyMap m;
  m.objects = {kvtest::RedSquare(0, 0, 1000)};
  kvtest::WriteFile(path, m.Build().data);
}

// Maps that end their workers (a crash, an abort, an exit) fail each with
// how its worker ended, in the log, on standard error and in the report,
// as any failure, with the same log on one worker as on two, and exit 1;
// the other maps convert. A run that updates afterwards converts those maps
// only, and fails them alone again.
TEST(Kvconv, MapsThatEndTheirWorkersFailAloneAndUpdateTriesThemAgain) {
  TempDir tmp;
  const std::string kvconv = kvtest::KvconvWithTestWorker(tmp);
  const std::string maps = tmp / "maps";
  const std::vector<std::pair<std::string, std::string>> faulty = {
      {"/b-segv.kv", "la conversione si è interrotta: segnale 11 (SIGSEGV)"},
      {"/c-abort.kv", "la conversione si è interrotta: segnale 6 (SIGABRT)"},
      {"/sub/d-exit3.kv", "la conversione si è interrotta: uscita con stato 3"}};
  for (const char* name : {"/a.kv", "/b-segv.kv", "/c-abort.kv", "/sub/d-exit3.kv", "/z.kv"})
    WriteDrawnMap(maps + name);
  const CmdResult one = Kvconv(tmp, {"-j", "1", "maps"}, "", "C", "", kvconv);
  const CmdResult two = Kvconv(tmp, {"-j", "2", "--report", "rapporto.html", "maps"}, "", "C", "", kvconv);
  for (const CmdResult* r : {&one, &two}) {
    SCOPED_TRACE(r == &one ? "one worker" : "two workers");
    EXPECT_EQ(r->status, 1);
    EXPECT_NE(r->out.find("Conversione terminata con 3 errore/i."), std::string::npos) << r->out;
    for (const auto& [map, why] : faulty) {
      EXPECT_NE(r->out.find("ERRORE nella conversione: \"" + why + "\" nel file: " + map + "n\n"), std::string::npos)
          << r->out;
      EXPECT_NE(r->err.find("kvconv: " + maps + map + ": " + why + "\n"), std::string::npos) << r->err;
    }
  }
  EXPECT_EQ(two.out, one.out);
  const std::string page = kvtest::ReadFile(tmp / "rapporto.html");
  for (const auto& [map, why] : faulty)
    EXPECT_NE(page.find(map + "</a>: " + why + "</li>"), std::string::npos) << map;
  EXPECT_EQ(kvtest::Tree(tmp / "maps_KVN"), (std::vector<std::string>{"a.kvn", "sub/", "z.kvn"}));

  const CmdResult update = Kvconv(tmp, {"--update", "-j", "2", "maps"}, "", "C", "", kvconv);
  EXPECT_EQ(update.status, 1);
  std::vector<std::string> converted, kept;
  std::istringstream lines(update.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string keptLine = "Già convertita: ";
    if (line.rfind(keptLine, 0) == 0) kept.push_back(line.substr(keptLine.size()));
    if (line.rfind("ERRORE nella conversione: ", 0) == 0) converted.push_back(line);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"/a.kvn", "/z.kvn"}));
  ASSERT_EQ(converted.size(), faulty.size());
  for (size_t i = 0; i < faulty.size(); ++i)
    EXPECT_EQ(converted[i], "ERRORE nella conversione: \"" + faulty[i].second + "\" nel file: " + faulty[i].first + "n");
  EXPECT_NE(update.out.find("Mappe già convertite, lasciate come erano: 2"), std::string::npos) << update.out;
}

TEST(Kvconv, ListOnlyListsAndWritesNothing) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "maps/a.kv");
  kvtest::WriteMapFile(tmp / "maps/z/b.KV");
  const CmdResult r = Kvconv(tmp, {"--list", "maps"});
  EXPECT_EQ(r.status, 0);
  const std::string rule(30, '-');
  EXPECT_EQ(r.out, rule + "\nSotto la cartella selezionata: " + (tmp.path() / "maps").string() +
                       "\nsono state trovate 2 mappe da convertire\n"
                       "(nella cartella selezionata e nelle sottocartelle)\n" +
                       rule + "\nMappa: /a.kv\nMappa: /z/b.KV\n" + rule + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(tmp.path() / "maps_KVN"));
}

TEST(Kvconv, CodePageOptionDecodesOldMaps) {
  TempDir tmp;
  EmptyMap m;
  m.version = 10;
  m.author = "\xC0\xED\xED\xE0";  // "Анна" in Windows-1251
  kvtest::WriteFile(tmp / "a.kv", m.Build().data);
  ASSERT_EQ(Kvconv(tmp, {"--codepage", "windows-1251", "a.kv"}).status, 0);
  std::string doc;
  for (auto& [name, data] : kvtest::ZipEntries(tmp / "a.kvn"))
    if (name == "maindoc.graphml") doc = data;
  EXPECT_NE(doc.find("<![CDATA[Анна]]>"), std::string::npos);
}

// A map that does not load is logged as not found, as the window logs it;
// the reader's own reason goes to standard error beside it.
TEST(Kvconv, ReasonOfALoadFailureGoesToStandardError) {
  TempDir tmp;
  EmptyMap v20;
  v20.version = 20;
  const std::vector<uint8_t> full = EmptyMap{}.Build().data;
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"zero.kv", {}, "non è una mappa del formato precedente (file troppo corto)"},
      {"v20.kv", v20.Build().data, "versione del formato 20 più recente di quelle conosciute (0-19)"},
      {"cut.kv", std::vector<uint8_t>(full.begin(), full.end() - 3), "il file finisce a metà di un campo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    kvtest::WriteFile(tmp / c.file, c.bytes);
    const CmdResult r = Kvconv(tmp, {c.file});
    const std::string abs = tmp / c.file;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERRORE nella conversione: \"File KV non trovato: " + abs + "\""), std::string::npos);
    EXPECT_EQ(r.err, "kvconv: " + abs + ": " + c.reason + "\n" +
                         "Si è verificato un errore nella conversione della mappa: \"File KV non trovato: " + abs +
                         "\"\n");
  }
  if (::geteuid() != 0) {  // root reads every file
    kvtest::WriteFile(tmp / "locked.kv", full);
    ::chmod((tmp / "locked.kv").c_str(), 0);
    EXPECT_NE(Kvconv(tmp, {"locked.kv"}).err.find(": " + std::string(std::strerror(EACCES)) + "\n"),
              std::string::npos);
  }
}

// Paths that cannot be converted are refused before anything starts, each
// with its own reason.
TEST(Kvconv, PathsThatAreNoMapSayWhy) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "good.kv");
  ASSERT_EQ(::mkfifo((tmp / "pipe.kv").c_str(), 0600), 0);
  fs::create_symlink("loop.kv", tmp.path() / "loop.kv");
  kvtest::WriteFile(tmp / "notes.txt", std::string("x"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing.kv", std::strerror(ENOENT)},
      {"loop.kv", std::strerror(ELOOP)},
      {"pipe.kv", "non è né un file né una cartella"},
      {"notes.txt", "non è una mappa .kv"},
      {"nowhere/a.kv", std::strerror(ENOENT)},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const CmdResult r = Kvconv(tmp, {"good.kv", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "kvconv: " + path + ": " + reason);
    EXPECT_FALSE(fs::exists(tmp.path() / "good.kvn"));
  }
}

// The system's reasons come in the user's language, beside the command's own
// Italian texts (where the machine has an Italian locale).
TEST(Kvconv, SystemReasonsFollowTheLocale) {
  if (!std::setlocale(LC_MESSAGES, "it_IT.UTF-8")) GTEST_SKIP() << "no it_IT.UTF-8 locale here";
  std::setlocale(LC_MESSAGES, "C");
  TempDir tmp;
  const CmdResult r = Kvconv(tmp, {"manca.kv"}, "", "it_IT.UTF-8");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kvconv: manca.kv: File o directory non esistente\n"
                   "Usare «kvconv --help» per maggiori informazioni.\n");
}

// "lnk/../a.kv" names the a.kv beside the folder lnk points to, as the
// system resolves it, not the a.kv beside lnk.
TEST(Kvconv, PathsAreResolvedAsTheSystemDoes) {
  TempDir tmp;
  EmptyMap real;
  real.author = "vero";
  kvtest::WriteFile(tmp / "real/a.kv", real.Build().data);
  kvtest::WriteMapFile(tmp / "a.kv");
  fs::create_directories(tmp.path() / "real/sub");
  fs::create_directory_symlink("real/sub", tmp.path() / "lnk");
  const CmdResult r = Kvconv(tmp, {"lnk/../a.kv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "real/a.kvn"));
  EXPECT_FALSE(fs::exists(tmp.path() / "a.kvn"));
  EXPECT_NE(r.out.find("Conversione effettuata correttamente: " + (tmp / "real/a.kv") + "\n"), std::string::npos);

  // A link to a map or to a folder stays where the user put it.
  fs::create_symlink("real/a.kv", tmp.path() / "link.kv");
  EXPECT_EQ(Kvconv(tmp, {"link.kv"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "link.kvn"));
  fs::create_directory_symlink("real", tmp.path() / "maps");
  EXPECT_EQ(Kvconv(tmp, {"maps"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps_KVN/a.kvn"));
}

// Running out of memory fails the map with its own text and the bound that
// applied (the lower one kvconv was started with), leaves the earlier
// package and no scratch folder behind.
TEST(Kvconv, OutOfMemoryFailsTheMapCleanly) {
#ifdef KV_SANITIZER_MEMORY
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
  TempDir tmp;
  EmptyMap huge;
  huge.items.assign(1000000, {0, -1, 0});
  kvtest::WriteFile(tmp / "huge.kv", huge.Build().data);
  kvtest::WriteFile(tmp / "huge.kvn", std::string("earlier package"));
  const std::string cmd = "cd " + Quote(tmp.path().string()) + " && ulimit -v 150000 && LC_ALL=C " +
                          Quote(KVCONV_EXE) + " huge.kv >" + Quote(tmp / ".out") + " 2>/dev/null";
  const int raw = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
  EXPECT_NE(kvtest::ReadFile(tmp / ".out")
                .find("ERRORE nella conversione: \"la conversione si è interrotta: memoria esaurita: limite di 146 MB\""),
            std::string::npos)
      << kvtest::ReadFile(tmp / ".out");
  fs::remove(tmp / ".out");
  EXPECT_EQ(kvtest::ReadFile(tmp / "huge.kvn"), "earlier package");
  EXPECT_EQ(kvtest::FolderNames(tmp.path()), (std::vector<std::string>{"huge.kv", "huge.kvn"}));
}

// Under a limit on the address space too small for the band's guard, the
// full image is still drawn, band by band, within the limit.
TEST(Kvconv, LargeImageUnderAnAddressSpaceLimit) {
#ifdef KV_SANITIZER_MEMORY
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
  // Two squares whose image is 16260 x 9260 pixels: 600 MB as one bitmap.
  TempDir tmp;
  EmptyMap m;
  m.objects = {kvtest::RedSquare(0, 0, 12000), kvtest::RedSquare(800000, 450000, 12000)};
  kvtest::WriteFile(tmp / "big.kv", m.Build().data);
  const std::string cmd = "cd " + Quote(tmp.path().string()) + " && ulimit -v 300000 && LC_ALL=C " +
                          Quote(KVCONV_EXE) + " big.kv >" + Quote(tmp / ".out") + " 2>&1";
  const int raw = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << kvtest::ReadFile(tmp / ".out");
  std::string jpeg;
  for (auto& [name, data] : kvtest::ZipEntries(tmp / "big.kvn"))
    if (name == "map.jpg") jpeg = std::move(data);
  const kvtest::TJpegPixels pic = kvtest::DecodeJpegFile(jpeg);
  ASSERT_EQ(pic.Width, 16260);
  ASSERT_EQ(pic.Height, 9260);
  EXPECT_EQ(pic.Argb(130, 130) & 0xF0F0F0, 0xF00000u) << "the first square";
  EXPECT_EQ(pic.Argb(16130, 9130) & 0xF0F0F0, 0xF00000u) << "the second square";
  EXPECT_EQ(pic.Argb(8000, 4600), 0xFFFFFFFFu) << "between them";
}

// A map of `count` small titled shapes: each title is a resource folder of
// the package, so that the scratch folder holds a tree to remove.
kvtest::EmptyMap TitledShapes(int count) {
  kvtest::EmptyMap m;
  for (int i = 0; i < count; ++i) {
    kvtest::ObjectRecord o;
    const int32_t x = (i % 6) * 1500, y = (i / 6) * 800;
    o.area[0] = x;
    o.area[1] = y;
    o.area[2] = x + 1200;
    o.area[3] = y + 600;
    o.area[4] = 1200;
    o.area[5] = 600;
    o.brushColor = 0xFFFF;
    o.titleFields = {"Arial", 10, 0, false, 0, 0, 0x1FFFFFFF, "Titolo " + std::to_string(i)};
    o.hasTitle = true;
    m.objects.push_back(o);
  }
  return m;
}

// The packages below `mirror` that differ from `reference` (the maps are
// alike, so are their packages, but for the date of the map), or are missing.
std::vector<std::string> BadPackages(const std::string& mirror, const std::vector<std::string>& packages,
                                     const std::vector<std::pair<std::string, std::string>>& reference) {
  std::vector<std::string> bad;
  for (const std::string& package : packages) {
    const auto entries = kvtest::ZipEntries(mirror + "/" + package);
    bool same = entries.size() == reference.size();
    for (size_t i = 0; same && i < entries.size(); ++i)
      same = entries[i].first == reference[i].first &&
             (entries[i].first == "properties.ini" || entries[i].second == reference[i].second);
    if (!same) bad.push_back(package);
  }
  return bad;
}

// While it lives, this process adopts what the programs it starts leave
// when they are killed: kvconv's workers and their picture helpers, which
// end with kvconv a moment after it. Reap() waits for them, so that a run
// that follows finds none of their scratch folders still locked.
class TSubreaper {
 public:
  TSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~TSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  static void Reap() {
    for (;;) {
      if (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) continue;
      break;
    }
  }
};

// A folder run killed with SIGKILL at growing moments, from its first
// milliseconds to about the length of a whole run (so that kills land in
// every step: starting, sweeping, making a scratch folder, writing, packing,
// replacing the package, removing the folder), then run once to its end: no
// scratch folder is left anywhere, and every package is whole at all times.
TEST(Kvconv, RunsKilledAtAnyMomentLeaveNoScratchFolders) {
  constexpr int kMaps = 24, kTitles = 12, kKills = 30;
  const TSubreaper subreaper;
  TempDir tmp;
  const std::vector<uint8_t> bytes = TitledShapes(kTitles).Build().data;
  const std::vector<std::string> folders = {"", "sub/", "sub/deeper/", "other/"};
  std::vector<std::string> packages;
  for (int i = 0; i < kMaps; ++i) {
    const std::string rel = folders[static_cast<size_t>(i) % folders.size()] + "m" + std::to_string(i) + ".kv";
    kvtest::WriteFile(tmp / ("maps/" + rel), bytes);
    packages.push_back(rel + "n");
  }
  std::sort(packages.begin(), packages.end());
  const std::string maps = tmp / "maps", mirror = tmp / "maps_KVN";
  const auto runToEnd = [&] {
    const pid_t pid = SpawnKvconv({maps}, tmp.path(), "/dev/null", "/dev/null");
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };

  // A whole run gives the packages every later run replaces, and the length
  // the kills spread over.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runToEnd());
  const double wholeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const auto reference = kvtest::ZipEntries(mirror + "/" + packages[0]);
  ASSERT_EQ(reference.size(), size_t{5 + kTitles});
  const std::vector<std::string> head = {"maindoc.graphml", "properties.ini", "text.txt", "preview.jpg", "map.jpg"};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(reference[i].first, head[i]);
  EXPECT_EQ(reference[5].first, "resources/n001/title/element.html");
  EXPECT_NE(reference[0].second.find("Titolo " + std::to_string(kTitles - 1)), std::string::npos);
  ASSERT_EQ(BadPackages(mirror, packages, reference), std::vector<std::string>{});

  // Delays growing by a constant factor from 2 ms to the length of that run.
  int kills = 0;
  std::string delays;
  for (int k = 0; k < kKills; ++k) {
    const double ms = 2 * std::pow(std::max(wholeMs, 4.0) / 2, k / double(kKills - 1));
    const pid_t pid = SpawnKvconv({maps}, tmp.path(), "/dev/null", "/dev/null");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(std::llround(ms * 1000)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    TSubreaper::Reap();
    if (WIFSIGNALED(status)) {
      ++kills;
      delays += " " + std::to_string(std::lround(ms));
    }
    // An earlier package stays whole until its new one replaces it whole.
    EXPECT_EQ(BadPackages(mirror, packages, reference), std::vector<std::string>{}) << "killed at " << ms << " ms";
  }
  RecordProperty("whole_run_ms", std::to_string(std::lround(wholeMs)));
  RecordProperty("kills_at_ms", delays);
  // Most runs are killed before their end (the last ones may end first).
  EXPECT_GE(kills, kKills / 2) << "killed at" << delays << " ms of " << wholeMs;

  ASSERT_TRUE(runToEnd());
  std::vector<std::string> scratch, files;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    const std::string rel = fs::relative(e.path(), tmp.path()).string();
    if (e.path().filename().string().rfind(".kvconv-scratch", 0) == 0) scratch.push_back(rel);
    if (!e.is_directory() && rel.rfind("maps_KVN/", 0) == 0) files.push_back(rel.substr(9));
  }
  EXPECT_EQ(scratch, std::vector<std::string>{}) << kills << " kills at" << delays << " ms";
  // Nothing but the packages in the mirror tree, each whole.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, packages);
  EXPECT_EQ(BadPackages(mirror, packages, reference), std::vector<std::string>{});
}

// Each line of the text parsed as JSON.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<std::string> Outcomes(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> outcomes;
  for (const auto& l : lines)
    if (!l.contains("summary")) outcomes.push_back(l["outcome"]);
  return outcomes;
}

// With --json, standard output is a line of JSON for each map and one with
// the totals, and the exit status is as without it; --update leaves maps
// whose packages are up to date as they are, in folders and one by one.
TEST(Kvconv, JsonLinesAndUpdatingRuns) {
  TempDir tmp;
  const std::string maps = tmp / "maps";
  kvtest::WriteMapFile(maps + "/a.kv");
  kvtest::WriteMapFile(maps + "/sub/b.kv");
  kvtest::WriteMapFile(maps + "/sub/c.kv", false);

  CmdResult r = Kvconv(tmp, {"--json", "maps"});
  EXPECT_EQ(r.status, 1);
  std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(Outcomes(lines), (std::vector<std::string>{"converted", "converted", "failed"}));
  EXPECT_EQ(lines[0]["path"], maps + "/a.kv");
  EXPECT_EQ(lines[0]["package"], maps + "_KVN/a.kvn");
  EXPECT_EQ(lines[0]["bytes"], fs::file_size(maps + "_KVN/a.kvn"));
  EXPECT_EQ(lines[2]["error"], "File KV non trovato: " + maps + "/sub/c.kv");
  EXPECT_EQ(lines[2]["reason"], "non è una mappa del formato precedente (firma errata)");
  EXPECT_EQ(lines[3]["summary"], true);
  EXPECT_EQ(lines[3]["converted"], 2);
  EXPECT_EQ(lines[3]["failed"], 1);
  EXPECT_EQ(lines[3]["cancelled"], false);
  // Standard error says what went wrong, and nothing else.
  EXPECT_EQ(r.err, "kvconv: " + maps + "/sub/c.kv: non è una mappa del formato precedente (firma errata)\n");

  r = Kvconv(tmp, {"--json", "--update", "maps"});
  EXPECT_EQ(r.status, 1) << "the map that fails still fails";
  lines = JsonLines(r.out);
  EXPECT_EQ(Outcomes(lines), (std::vector<std::string>{"skipped", "skipped", "failed"}));
  EXPECT_EQ(lines.back()["skipped"], 2);

  kvtest::WriteMapFile(maps + "/sub/c.kv");
  r = Kvconv(tmp, {"--update", "maps"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* line : {"Già convertita: /a.kvn\n", "Già convertita: /sub/b.kvn\n",
                                  "Conversione effettuata correttamente: /sub/c.kvn\n",
                                  "Conversione terminata con 0 errore/i.\nMappe già convertite, lasciate come erano: 2\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in:\n" << r.out;

  // Maps given one by one, as a job of several machines gives them.
  r = Kvconv(tmp, {"--json", "--update", "maps/a.kv", "maps/sub/b.kv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Outcomes(JsonLines(r.out)), (std::vector<std::string>{"converted", "converted"}));
  r = Kvconv(tmp, {"--json", "--update", "maps/a.kv", "maps/sub/b.kv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Outcomes(JsonLines(r.out)), (std::vector<std::string>{"skipped", "skipped"}));
  EXPECT_EQ(r.err, "");
}

// A folder run names on standard error each package whose map is no longer
// in the folder (renamed, removed), what a terminal would act on shown
// escaped, and leaves it as it was; its log and its exit status are those
// of a folder that never had those maps.
TEST(Kvconv, PackagesOfRenamedMapsAreNamedAndLeftAlone) {
  TempDir renamed, fresh;
  kvtest::WriteMapFile(renamed / "maps/a.kv");
  kvtest::WriteMapFile(renamed / "maps/sub/c\x1B[1m.kv");
  ASSERT_EQ(Kvconv(renamed, {"maps"}).status, 0);
  fs::rename(renamed / "maps/a.kv", renamed / "maps/b.kv");
  fs::remove(renamed / "maps/sub/c\x1B[1m.kv");
  const std::string old = kvtest::ReadFile(renamed / "maps_KVN/a.kvn");
  kvtest::WriteMapFile(fresh / "maps/b.kv");
  fs::create_directories(fresh / "maps/sub");
  // The output with the folder's path taken out.
  const auto relative = [](std::string text, const TempDir& dir) {
    const std::string path = dir.path().string();
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
      text.replace(at, path.size(), "<dir>");
    return text;
  };
  const std::string told = "kvconv: pacchetto senza mappa, lasciato com'era: ";
  const std::string named = told + renamed / "maps_KVN/a.kvn" + "\n" + told +
                            renamed / "maps_KVN/sub/c\\u001b[1m.kvn" + "\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"maps"}, {"--update", "maps"}}) {
    SCOPED_TRACE(args.front());
    const CmdResult r = Kvconv(renamed, args), expected = Kvconv(fresh, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(relative(r.out, renamed), relative(expected.out, fresh));
    EXPECT_EQ(r.out.find("senza mappa"), std::string::npos);
    ASSERT_EQ(r.err.rfind(named, 0), 0u) << r.err;
    EXPECT_EQ(relative(r.err.substr(named.size()), renamed), relative(expected.err, fresh));
    EXPECT_TRUE(kvtest::ReadFile(renamed / "maps_KVN/a.kvn") == old) << "the package was changed";
  }
}

// Two maps whose names differ only in bytes that are not UTF-8 keep their
// own lines through the README's merge of several machines' JSON lines
// (run as the README writes it, with jq): one machine converts both, another
// finds the first up to date, and the merge counts one of each. Each line is
// valid UTF-8 (the parser refuses any other), and each name's exact form
// gives back its bytes.
TEST(Kvconv, JsonNamesKeepApartThroughTheReadmesMerge) {
  TempDir tmp;
  const std::vector<std::string> maps = {"mappe/x\xff.kv", "mappe/x\xfe.kv"};
  for (const std::string& m : maps) kvtest::WriteMapFile(tmp / m);
  const CmdResult first = Kvconv(tmp, {"--json", maps[0], maps[1]});
  const CmdResult again = Kvconv(tmp, {"--json", "--update", maps[0]});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(again.status, 0) << again.err;
  const std::vector<nlohmann::json> lines = JsonLines(first.out);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < maps.size(); ++i) {
    for (const auto& [field, name] : {std::pair{"path", tmp / maps[i]}, {"package", tmp / (maps[i] + "n")}}) {
      std::string bytes;
      EXPECT_TRUE(kv::UnescapeText(lines[i][field].get<std::string>(), bytes)) << lines[i][field];
      EXPECT_EQ(bytes, name);
    }
  }
  EXPECT_EQ(Outcomes(JsonLines(again.out)), std::vector<std::string>{"skipped"});

  // The machines' outputs, in the order the shell lists them.
  kvtest::WriteFile(tmp / "esiti-1.jsonl", first.out);
  kvtest::WriteFile(tmp / "esiti-2.jsonl", again.out);
  std::string merge;
  std::istringstream readme(kvtest::ReadFile(KV_README));
  for (std::string line; std::getline(readme, line);)
    if (line.find("cat esiti-*.jsonl | jq ") != std::string::npos) merge = line.substr(line.find_first_not_of(' '));
  ASSERT_FALSE(merge.empty()) << "no merge in the README";
  const std::string command = "cd " + Quote(tmp.path().string()) + " && " + merge + " > merged.json";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(nlohmann::json::parse(kvtest::ReadFile(tmp / "merged.json")),
            nlohmann::json({{"converted", 1}, {"skipped", 1}}));
}

// A run stopped with Ctrl-C finishes the map in progress and still writes
// its report, which says that the run was interrupted and holds the maps
// done before.
TEST(Kvconv, ReportIsWrittenWhenTheRunIsInterrupted) {
  constexpr int kMaps = 40;
  TempDir tmp;
  const std::vector<uint8_t> bytes = TitledShapes(12).Build().data;
  for (int i = 0; i < kMaps; ++i) kvtest::WriteFile(tmp / ("maps/m" + std::to_string(i) + ".kv"), bytes);
  const std::string out = tmp / "out.txt", err = tmp / "err.txt";
  const pid_t pid = SpawnKvconv({"-j1", "--report", "rapporto.html", "maps"}, tmp.path(), out, err);
  ASSERT_GT(pid, 0);
  // Interrupted once the first map is done.
  kvtest::WaitUntil(
      [&] { return kvtest::ReadFile(out).find("Conversione effettuata correttamente") != std::string::npos; });
  // Ctrl-C on a terminal: to the whole process group.
  ::kill(-pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string log = kvtest::ReadFile(out);
  ASSERT_NE(log.find("Conversione INTERROTTA dall'utente!"), std::string::npos) << log;
  const std::string page = kvtest::ReadFile(tmp / "rapporto.html");
  EXPECT_NE(page.find("Conversione INTERROTTA prima della fine"), std::string::npos);
  // A row for each map converted, as many as the log says.
  const size_t converted = kvtest::Count(log, "Conversione effettuata"), rows = kvtest::Count(page, "<tr id=\"m");
  EXPECT_GE(converted, 1u);
  EXPECT_LT(converted, size_t{kMaps});
  EXPECT_EQ(rows, converted);
  // The maps the interrupt left are counted apart.
  EXPECT_NE(page.find("<tr><th>Mappe non avviate</th><td>" + std::to_string(kMaps - converted) + "</td></tr>"),
            std::string::npos);
  EXPECT_NE(kvtest::ReadFile(err).find("kvconv: rapporto della conversione: " + (tmp / "rapporto.html") + "\n"),
            std::string::npos);
}

// Starts kvconv (or the program `exe`) in `cwd` with standard error on a
// pseudo-terminal `columns` wide, its controlling terminal, and standard
// output going to the file `out`, in the C locale; -1 when it cannot start.
// `master` receives the terminal's other side.
pid_t StartOnTerminal(const std::string& cwd, const std::vector<std::string>& args, const std::string& out,
                      unsigned short columns, int& master, const std::string& exe = KVCONV_EXE) {
  const kvtest::TArgv argv(exe, args);
  char* const env[] = {const_cast<char*>("LC_ALL=C"), nullptr};
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(exe.c_str(), argv.Get(), env);
    ::_exit(127);
  }
  return pid;
}

// The exit status of the program `pid`, -1 when it did not exit.
int ExitStatus(pid_t pid) {
  int raw = 0;
  return ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The same, for a program that should end by itself: one still running
// after a minute is killed, with its group, and the status is -2.
int ExitStatusOfAnEndingProgram(pid_t pid) {
  int raw = 0;
  pid_t got = 0;
  kvtest::WaitUntil([&] { return (got = ::waitpid(pid, &raw, WNOHANG)) != 0; });
  if (got == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ::kill(-pid, SIGKILL);
  ExitStatus(pid);
  return -2;
}

// Runs kvconv in `cwd` with standard error on a terminal `columns` wide and
// standard output going to the file `out`, in the C locale. Returns what the
// terminal received; `status` is the exit status, -1 when it did not exit.
std::string KvconvOnTerminal(const std::string& cwd, const std::vector<std::string>& args, const std::string& out,
                             unsigned short columns, int& status) {
  int master = -1;
  status = -1;
  const pid_t pid = StartOnTerminal(cwd, args, out, columns, master);
  if (pid < 0) return {};
  const std::string screen = kvtest::ReadTerminal(master);
  status = ExitStatus(pid);
  return screen;
}

// What a terminal received, taken apart: the progress line as drawn each
// time (what comes after an erasure and before the next, on no line of its
// own), and what stays on the terminal.
struct TTerminalText {
  std::vector<std::string> Drawn;
  std::string Kept;
};

TTerminalText SplitProgress(const std::string& screen) {
  TTerminalText text;
  const std::string erase = "\r\033[K";
  for (size_t at = 0; at < screen.size();) {
    const size_t next = screen.find(erase, at);
    const std::string piece = screen.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (!piece.empty() && piece.find('\n') == std::string::npos) text.Drawn.push_back(piece);
    else text.Kept += piece;
    if (next == std::string::npos) break;
    at = next + erase.size();
  }
  return text;
}

// On a terminal, standard error ends with a line saying how far the run is,
// updated in place and cut to the terminal's width, and taken away at the
// end; the log on standard output is the same as without it, and nothing
// of it is written when standard error is not a terminal.
TEST(Kvconv, ProgressLineOnlyOnATerminal) {
  constexpr int kMaps = 8;
  constexpr unsigned short kColumns = 40;
  TempDir tmp;
  const std::vector<uint8_t> bytes = TitledShapes(6).Build().data;
  for (int i = 0; i < kMaps; ++i) kvtest::WriteFile(tmp / ("maps/m" + std::to_string(i) + ".kv"), bytes);
  kvtest::WriteMapFile(tmp / "maps/rotta.kv", false);
  const CmdResult redirected = Kvconv(tmp, {"-j1", "maps"});
  EXPECT_EQ(redirected.err.find('\r'), std::string::npos);
  EXPECT_EQ(redirected.err.find("mappe ·"), std::string::npos);

  const std::string out = tmp / "out.txt";
  int status = -1;
  const std::string screen = KvconvOnTerminal(tmp.path(), {"-j1", "maps"}, out, kColumns, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvtest::ReadFile(out), redirected.out);

  const TTerminalText terminal = SplitProgress(screen);
  const std::vector<std::string>& drawn = terminal.Drawn;
  ASSERT_FALSE(drawn.empty()) << screen;
  std::set<int> done;
  for (const std::string& line : drawn) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("^(\\d+)/9 mappe"))) << line;
    done.insert(std::stoi(m[1]));
    size_t chars = 0;
    for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
    EXPECT_LT(chars, size_t{kColumns}) << line;
  }
  EXPECT_EQ(done, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_NE(std::find_if(drawn.begin(), drawn.end(),
                         [](const std::string& l) { return l.find("1 errore") != std::string::npos; }),
            drawn.end())
      << "the failed map is counted";
  // The terminal keeps exactly what standard error says without the line,
  // in the terminal's line ends.
  std::string expected;
  for (char c : redirected.err) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(terminal.Kept, expected);
  // Taken away before the run's last words, and not drawn again.
  const std::string erase = "\r\033[K";
  const std::string last = screen.substr(screen.rfind(erase) + erase.size());
  EXPECT_EQ(last.rfind("Conversione terminata con 1 errore/i.\r\n", 0), 0u) << last;
}

// What the progress line says from the times a run measured: the maps
// done, the errors, the time so far and, from the first map done to the
// last, the time left at the pace so far, to the nearest second; seconds
// carried into minutes and minutes into hours.
TEST(ProgressLine, SaysHowFarARunIsAndTheTimeLeft) {
  struct TCase {
    int done, total, errors;
    long elapsed;
    const char* text;
  };
  const TCase cases[] = {
      {0, 60, 0, 0, "0/60 mappe · 0:00"},
      {0, 60, 0, 59, "0/60 mappe · 0:59"},  // no pace yet
      {6, 60, 0, 60, "6/60 mappe · 1:00 · ancora circa 9:00"},
      {59, 60, 0, 59, "59/60 mappe · 0:59 · ancora circa 0:01"},
      {60, 60, 0, 75, "60/60 mappe · 1:15"},
      {2, 3, 0, 1, "2/3 mappe · 0:01 · ancora circa 0:01"},  // half a second left: up
      {5, 6, 0, 2, "5/6 mappe · 0:02 · ancora circa 0:00"},  // 0.4 s left: down
      {1, 2, 1, 59, "1/2 mappe · 1 errore · 0:59 · ancora circa 0:59"},
      {3, 5, 2, 90, "3/5 mappe · 2 errori · 1:30 · ancora circa 1:00"},
      {1, 61, 0, 59, "1/61 mappe · 0:59 · ancora circa 59:00"},
      {1, 61, 0, 60, "1/61 mappe · 1:00 · ancora circa 1:00:00"},
      {1, 2, 0, 3599, "1/2 mappe · 59:59 · ancora circa 59:59"},
      {1, 2, 0, 3600, "1/2 mappe · 1:00:00 · ancora circa 1:00:00"},
      {1, 2, 0, 36061, "1/2 mappe · 10:01:01 · ancora circa 10:01:01"},
      {1, 200, 0, 3725, "1/200 mappe · 1:02:05 · ancora circa 205:54:35"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(kvconv::TProgressLine::Text(c.done, c.total, c.errors, c.elapsed), c.text)
        << c.done << "/" << c.total << ", " << c.errors << " errors, " << c.elapsed << " s";
}

// Several folders in one command: each folder's run counts its own failures,
// in its last words and on the progress line; the exit status and the
// totals count them all.
TEST(Kvconv, EachFolderCountsItsOwnFailures) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "rotte/a.kv", false);
  kvtest::WriteMapFile(tmp / "rotte/b.kv");
  for (const char* m : {"buone/a.kv", "buone/b.kv", "buone/c.kv"}) kvtest::WriteMapFile(tmp / m);
  const std::vector<std::string> args = {"-j1", "rotte", "buone"};
  const CmdResult r = Kvconv(tmp, args);
  EXPECT_EQ(r.status, 1);
  const size_t one = r.out.find("Conversione terminata con 1 errore/i.\n"),
               none = r.out.find("Conversione terminata con 0 errore/i.\n");
  EXPECT_NE(one, std::string::npos) << r.out;
  EXPECT_NE(none, std::string::npos) << r.out;
  EXPECT_LT(one, none);
  EXPECT_EQ(kvtest::Count(r.out, "Conversione terminata con "), 2u);

  std::vector<std::string> json = args;
  json.insert(json.begin(), "--json");
  const CmdResult lines = Kvconv(tmp, json);
  const auto summary = nlohmann::json::parse(lines.out.substr(lines.out.rfind('\n', lines.out.size() - 2) + 1));
  EXPECT_EQ(summary["maps"], 5);
  EXPECT_EQ(summary["converted"], 4);
  EXPECT_EQ(summary["failed"], 1);

  int status = -1;
  const TTerminalText terminal = SplitProgress(KvconvOnTerminal(tmp.path(), args, tmp / "out.txt", 80, status));
  EXPECT_EQ(status, 1);
  // The first folder's a.kv fails first: its line counts it once b.kv is
  // under way; the second folder's line counts none.
  size_t first = 0, second = 0;
  for (const std::string& line : terminal.Drawn) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("^(\\d)/([23]) mappe( · 1 errore)? · \\d+:\\d\\d"))) << line;
    if (m[2] == "2" && m[1] == "1") {
      ++first;
      EXPECT_TRUE(m[3].matched) << line;
    } else if (m[2] == "3") {
      ++second;
      EXPECT_FALSE(m[3].matched) << line;
    }
  }
  EXPECT_GT(first, 0u);
  EXPECT_GT(second, 0u);
}

// A report that cannot be written fails the command, though every map was
// converted, and standard error says why; nothing of it is left behind. A
// place that cannot even be looked at (a name too long) is refused before
// anything is converted.
TEST(Kvconv, ReportThatCannotBeWrittenFailsTheRun) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "maps/a.kv");
  const std::string tooLong = std::string(300, 'r') + ".html";
  const CmdResult refused = Kvconv(tmp, {"--report", tooLong, "maps"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "kvconv: --report " + tooLong + ": " + std::strerror(ENAMETOOLONG) +
                             "\nUsare «kvconv --help» per maggiori informazioni.\n");
  EXPECT_EQ(kvtest::FolderNames(tmp.path()), (std::vector<std::string>{"maps"}));

  const CmdResult r = Kvconv(tmp, {"--report", "/proc/rapporto.html", "maps"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kvconv: rapporto della conversione non scritto: Impossibile creare il file"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_regular_file(tmp / "maps_KVN/a.kvn"));
  EXPECT_EQ(kvtest::FolderNames(tmp.path()), (std::vector<std::string>{"maps", "maps_KVN"}));
  const CmdResult written = Kvconv(tmp, {"--report", "rapporto.html", "maps"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_NE(kvtest::ReadFile(tmp / "rapporto.html").find("1: 1 convertite, 0 non convertite<"), std::string::npos);
}

// A report that would take the place of what the run converts, writes or
// holds is refused before anything is converted: a map's or a package's
// name in any letter case, the packages' folder of a folder given or a place
// inside it (also where a link in its place leads), a file of the user's,
// a link. What is there stays as it is. A new name, an empty file and an
// earlier report are written.
TEST(Kvconv, ReportNeverTakesTheUsersFiles) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "r/lezione1.kv");
  kvtest::WriteMapFile(tmp / "nuova/a.kv");
  kvtest::WriteMapFile(tmp / "altre/a.kv");
  fs::create_directories(tmp / "r_KVN");  // an earlier run's, emptied
  fs::create_directories(tmp / "deposito");
  fs::create_directory_symlink("deposito", tmp / "altre_KVN");
  kvtest::WriteFile(tmp / "note.html", std::string("le mie note"));
  fs::create_symlink("note.html", tmp / "collegamento.html");
  const std::string named = ": ha il nome di una mappa (.kv) o di un pacchetto (.kvn)";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--report", "r/lezione1.kv", "r"}, "--report r/lezione1.kv" + named},
      {{"--report", "r/Lezione2.KV", "r"}, "--report r/Lezione2.KV" + named},
      {{"--report", "r/lezione1.kvn", "r/lezione1.kv"}, "--report r/lezione1.kvn" + named},
      {{"--report", "pacchetto.kVn", "r"}, "--report pacchetto.kVn" + named},
      {{"--report", "r_KVN/rapporto.html", "r"},
       "--report r_KVN/rapporto.html: è nella cartella dei pacchetti " + (tmp / "r_KVN")},
      {{"--report", "nuova_KVN", "r", "nuova"}, "--report nuova_KVN: è la cartella dei pacchetti " + (tmp / "nuova_KVN")},
      {{"--report", "deposito/rapporto.html", "altre"},
       "--report deposito/rapporto.html: è nella cartella dei pacchetti " + (tmp / "altre_KVN")},
      {{"--report", "note.html", "r"},
       "--report note.html: c'è già un file che non è un rapporto di kvconv, e non viene sostituito"},
      {{"--report", "collegamento.html", "r"},
       "--report collegamento.html: è un collegamento simbolico, attraverso il quale il rapporto non si scrive"},
  };
  const auto before = kvtest::FolderNames(tmp.path());
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args[1]);
    const CmdResult r = Kvconv(tmp, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvconv: " + message + "\nUsare «kvconv --help» per maggiori informazioni.\n");
    EXPECT_EQ(kvtest::FolderNames(tmp.path()), before);
    const std::pair<const char*, std::vector<std::string>> untouched[] = {
        {"r", {"lezione1.kv"}}, {"r_KVN", {}}, {"deposito", {}}};
    for (const auto& [folder, names] : untouched) EXPECT_EQ(kvtest::FolderNames(tmp / folder), names) << folder;
    EXPECT_EQ(kvtest::ReadFile(tmp / "note.html"), "le mie note");
    EXPECT_EQ(fs::read_symlink(tmp / "collegamento.html"), "note.html");
  }

  kvtest::WriteFile(tmp / "vuoto.html", std::string());
  for (const char* report : {"rapporto.html", "rapporto.html", "vuoto.html"}) {
    SCOPED_TRACE(report);
    const CmdResult r = Kvconv(tmp, {"--report", report, "r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(kvtest::ReadFile(tmp / report).find("1: 1 convertite, 0 non convertite<"), std::string::npos);
  }
}

// A folder run of 200 maps killed with SIGKILL at several moments, each
// time resumed with --update, and then run with --update to its end: every
// package is whole, no scratch folder is left, and no package finished
// before a kill is made again (the same file, untouched, to the end).
TEST(Kvconv, KilledRunsResumeWithUpdate) {
  constexpr int kMaps = 200;
  const TSubreaper subreaper;
  TempDir tmp;
  const std::vector<uint8_t> bytes = TitledShapes(4).Build().data;
  std::vector<std::string> packages;
  for (int i = 0; i < kMaps; ++i) {
    const std::string rel = (i % 3 == 0 ? "" : i % 3 == 1 ? "classe1/" : "classe2/gruppo/") + std::string("m") +
                            std::to_string(i) + ".kv";
    kvtest::WriteFile(tmp / ("maps/" + rel), bytes);
    packages.push_back(rel + "n");
  }
  std::sort(packages.begin(), packages.end());
  const std::string maps = tmp / "maps", mirror = tmp / "maps_KVN";
  kvtest::WriteFile(tmp / "one/m.kv", bytes);
  ASSERT_EQ(Kvconv(tmp, {"one/m.kv"}).status, 0);
  const auto reference = kvtest::ZipEntries(tmp / "one/m.kvn");
  ASSERT_EQ(reference.size(), 9u);

  // Each package as it was first seen whole: its file and write time.
  std::map<std::string, std::pair<ino_t, timespec>> seen;
  const auto look = [&] {
    for (const std::string& p : packages) {
      struct stat st {};
      if (::stat((mirror + "/" + p).c_str(), &st) != 0) continue;
      const auto [it, added] = seen.try_emplace(p, st.st_ino, st.st_mtim);
      EXPECT_TRUE(it->second.first == st.st_ino && it->second.second.tv_sec == st.st_mtim.tv_sec &&
                  it->second.second.tv_nsec == st.st_mtim.tv_nsec)
          << p << " was made again";
    }
  };
  // Each run is killed once it has made a few more packages than the runs
  // before it, as the test sees them appear, so that every kill lands inside
  // a run, after its first packages and long before its last, whatever the
  // machine's speed.
  std::string kills;
  size_t before = 0;
  for (const size_t more : {1, 3, 10, 20, 40}) {
    const pid_t pid = SpawnKvconv({"--update", "maps"}, tmp.path(), "/dev/null", "/dev/null");
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    for (look(); seen.size() < before + more && !ended; look()) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      TSubreaper::Reap();
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "a run ended before its kill, after " << seen.size() - before << " packages";
    look();
    ASSERT_LT(seen.size(), size_t{kMaps});
    kills += " " + std::to_string(seen.size() - before);
    before = seen.size();
    // What a kill leaves is whole, or not there.
    for (const auto& [p, file] : seen) EXPECT_EQ(BadPackages(mirror, {p}, reference), std::vector<std::string>{});
  }
  RecordProperty("packages_made_between_kills", kills);

  const CmdResult last = Kvconv(tmp, {"--update", "maps"});
  EXPECT_EQ(last.status, 0) << last.err;
  look();
  const size_t kept = kvtest::Count(last.out, "Già convertita: "), made = kvtest::Count(last.out, "Conversione effettuata");
  EXPECT_EQ(kept, before);
  EXPECT_EQ(kept + made, size_t{kMaps});
  EXPECT_EQ(BadPackages(mirror, packages, reference), std::vector<std::string>{});
  std::vector<std::string> scratch, files;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    const std::string rel = fs::relative(e.path(), tmp.path()).string();
    if (e.path().filename().string().rfind(".kvconv-scratch", 0) == 0) scratch.push_back(rel);
    if (!e.is_directory() && rel.rfind("maps_KVN/", 0) == 0) files.push_back(rel.substr(9));
  }
  EXPECT_EQ(scratch, std::vector<std::string>{});
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, packages);
}

// A terminal as kvconv drives one, to see what a person would: characters
// on rows `columns` wide, wrapped at the edge (the cursor waits past the
// last column until the next character comes), the line end, the carriage
// return, ESC[K (erase to the end of the row) and ESC[A (up a row).
// Narrowed or widened, it wraps its lines anew, as most terminals do.
class TTerminal {
 public:
  explicit TTerminal(size_t columns) : FColumns(columns) {}

  void Resize(size_t columns) {
    FColumns = columns;
    FPending = FOffset > 0 && FOffset % FColumns == 0 && FOffset == Line().size();
  }
  void Feed(const std::string& bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
      if (bytes[pos] == '\033') {
        pos = Escape(bytes, pos);
        continue;
      }
      const char32_t c = kv::NextCodePoint(bytes, pos);
      if (c == '\r') {
        FOffset = Row() * FColumns;
        FPending = false;
      } else if (c == '\n') {
        Down();
      } else {
        Put(c);
      }
    }
  }
  // The lines it shows, without the blanks that end them; the cursor's line
  // is the last.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const std::u32string& l : FLines) {
      std::string text;
      for (char32_t c : l.substr(0, l.find_last_not_of(U' ') + 1)) kv::AppendUtf8(text, c);
      lines.push_back(text);
    }
    return lines;
  }
  bool CursorAtStartOfLastLine() const { return FLine + 1 == FLines.size() && FOffset == 0; }
  std::vector<std::string> Unknown;  // escape sequences it does not know

 private:
  std::u32string& Line() { return FLines[FLine]; }
  size_t Rows(const std::u32string& line) const { return std::max<size_t>(1, (line.size() + FColumns - 1) / FColumns); }
  size_t Row() const { return FPending ? FOffset / FColumns - 1 : FOffset / FColumns; }
  size_t Column() const { return FPending ? FColumns - 1 : FOffset % FColumns; }
  void Put(char32_t c) {
    std::u32string& line = Line();
    if (line.size() < FOffset) line.resize(FOffset, U' ');
    if (FOffset < line.size()) line[FOffset] = c;
    else line += c;
    FPending = ++FOffset % FColumns == 0;
  }
  void Down() {
    const size_t column = Column();
    if (Row() + 1 < Rows(Line())) {
      FOffset = (Row() + 1) * FColumns + column;
    } else {
      if (++FLine == FLines.size()) FLines.emplace_back();
      FOffset = column;
    }
    FPending = false;
  }
  void Up() {
    const size_t column = Column();
    if (Row() > 0) {
      FOffset = (Row() - 1) * FColumns + column;
    } else if (FLine > 0) {
      --FLine;
      FOffset = (Rows(Line()) - 1) * FColumns + column;
    }
    FPending = false;
  }
  void EraseRow() {
    std::u32string& line = Line();
    const size_t from = Row() * FColumns + Column(), to = (Row() + 1) * FColumns;
    if (to >= line.size()) line.resize(std::min(from, line.size()));
    else if (from < line.size()) line.replace(from, to - from, to - from, U' ');
    FPending = false;
  }
  size_t Escape(const std::string& bytes, size_t pos) {
    size_t end = pos + 1;
    if (end < bytes.size() && bytes[end] == '[')
      for (++end; end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';');)
        ++end;
    const std::string sequence = bytes.substr(pos, end + 1 - pos);
    if (sequence == "\033[K") EraseRow();
    else if (sequence == "\033[A") Up();
    else Unknown.push_back(sequence);
    return end + 1;
  }

  size_t FColumns;
  std::vector<std::u32string> FLines{U""};
  size_t FLine = 0, FOffset = 0;  // the cursor: its line, and where in it
  bool FPending = false;          // past the last column of its row
};

// The lines of a text as a terminal shows them: the last one, after the
// text's last line end, empty.
std::vector<std::string> ShownLines(const std::string& text) {
  std::vector<std::string> lines{""};
  for (char c : text) {
    if (c == '\n') lines.emplace_back();
    else lines.back() += c;
  }
  return lines;
}

// The terminal itself: each case of wrapping, erasing and going up, and a
// line narrowed over several rows and widened again.
TEST(Terminal, WrapsErasesAndRewraps) {
  struct TCase {
    size_t Columns;
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  const TCase cases[] = {
      {10, "abc\r\n", {"abc", ""}},
      {10, "abc\rx", {"xbc"}},
      {10, "abc\r\033[K", {""}},
      {4, "abcdef\r\033[K", {"abcd"}},  // the second row only
      {4, "abcdef\r\033[K\033[A\033[K", {""}},
      {4, "abcd\r\033[K", {""}},  // the cursor waits on the first row
      {4, "abcde", {"abcde"}},
      {4, "ab\r\nabcdefghij\r\033[K\033[A\033[K", {"ab", "abcd"}},
      {4, "ab\r\ncd\033[Ax", {"abx", "cd"}},
      {4, "\033[2J", {""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(kv::EscapedText(c.Bytes));
    TTerminal terminal(c.Columns);
    terminal.Feed(c.Bytes);
    EXPECT_EQ(terminal.Lines(), c.Lines);
    EXPECT_EQ(terminal.Unknown.empty(), c.Bytes.find("[2J") == std::string::npos);
  }
  TTerminal terminal(20);
  terminal.Feed("una riga\r\n0123456789abcdef");
  terminal.Resize(5);  // four rows now, the cursor on the last
  terminal.Feed("\r\033[K\033[A\033[K\033[A\033[K");
  EXPECT_EQ(terminal.Lines(), (std::vector<std::string>{"una riga", "01234"}));
  terminal.Resize(20);
  terminal.Feed("!");
  EXPECT_EQ(terminal.Lines(), (std::vector<std::string>{"una riga", "01234!"}));
}

// How many columns the progress line takes, and how many rows a line takes
// once the terminal is narrower than it.
TEST(ProgressLine, RoomAndRows) {
  EXPECT_EQ(kvconv::TProgressLine::Room(0), std::string::npos);
  EXPECT_EQ(kvconv::TProgressLine::Room(1), 1u);
  EXPECT_EQ(kvconv::TProgressLine::Room(2), 1u);
  EXPECT_EQ(kvconv::TProgressLine::Room(80), 79u);
  const struct {
    size_t Length;
    int Columns, Rows;
  } cases[] = {{0, 80, 1}, {79, 80, 1}, {80, 80, 1}, {81, 80, 2}, {37, 7, 6}, {35, 7, 5}, {5, 1, 5}, {40, 0, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(kvconv::TProgressLine::Rows(c.Length, c.Columns), c.Rows) << c.Length << " on " << c.Columns;
}

// Reads what the program on the terminal writes up to `marker`; returns
// what came before it.
std::string ReadTerminalUntil(int master, char marker) {
  std::string got;
  for (char c;;) {
    const ssize_t n = ::read(master, &c, 1);
    if (n == 1 && c == marker) break;
    if (n == 1) got += c;
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return got;
}

// Writes `marker` on the terminal, after all its program has written so far.
void MarkTerminal(int master, char marker) {
  const int slave = ::open(::ptsname(master), O_WRONLY | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_EQ(::write(slave, &marker, 1), 1);
  ::close(slave);
}

// A folder of maps, the second of which waits in the test's picture helper
// until the test lets it go (its picture names the FIFO); the others, and
// the first, convert at once, or those after the second fail at once.
// Returns the folder.
std::string WaitingMaps(const TempDir& dir, const std::string& fifo, int maps, bool laterFail = false) {
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int i = 0; i < maps; ++i) {
    const std::string name = std::string("maps/m") + (i < 10 ? "0" : "") + std::to_string(i) + ".kv";
    if (i == 1) kvtest::WriteFile(dir / name, kvtest::MapWithPicture(".WAIT", fifo).Build().data);
    else kvtest::WriteMapFile(dir / name, i < 2 || !laterFail);
  }
  return dir / "maps";
}

// What the terminal keeps when a run's progress line is on it as the
// terminal is narrowed (to one column, too) or widened, or Ctrl-C is
// pressed: the lines the run wrote on standard error and nothing of the
// progress line, the cursor at the start of an empty line for the shell's
// prompt.
TEST(Kvconv, ProgressLineLeavesNothingBehind) {
  const struct {
    const char* Name;
    size_t Columns;  // after the change; 0: Ctrl-C
  } cases[] = {{"narrowed", 7}, {"narrowed to one column", 1}, {"widened", 100}, {"Ctrl-C", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string kvconv = kvtest::KvconvWithTestHelper(dir), fifo = dir / "fifo";
    const std::string maps = WaitingMaps(dir, fifo, 5);
    int master = -1;
    const pid_t pid = StartOnTerminal(dir.path(), {"-j1", "maps"}, dir / "out.txt", 60, master, kvconv);
    ASSERT_GT(pid, 0);
    const int fd = kvtest::OpenWaitingFifo(fifo, pid);
    ASSERT_GE(fd, 0) << "the second map never began";
    // All the run wrote until it began the second map, and the line on.
    MarkTerminal(master, '\1');
    TTerminal terminal(60);
    terminal.Feed(ReadTerminalUntil(master, '\1'));
    ASSERT_TRUE(std::regex_match(terminal.Lines().back(), std::regex("1/5 mappe · 0:\\d\\d · ancora circa .*")))
        << terminal.Lines().back();
    if (c.Columns > 0) {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = static_cast<unsigned short>(c.Columns);
      ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
      terminal.Resize(c.Columns);
    } else {
      ::kill(-pid, SIGINT);  // the whole group, as the terminal sends it
    }
    ::close(fd);
    terminal.Feed(kvtest::ReadTerminal(master));
    EXPECT_EQ(ExitStatus(pid), c.Columns > 0 ? 0 : 1);
    EXPECT_EQ(terminal.Unknown, std::vector<std::string>{});
    EXPECT_TRUE(terminal.CursorAtStartOfLastLine());
    const std::vector<std::string> lines = terminal.Lines();
    if (c.Columns > 0) {
      EXPECT_EQ(lines, ShownLines("Conversione terminata con 0 errore/i.\nkvconv: pacchetti scritti in " + maps +
                                  "_KVN\n"));
    } else {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Conversione INTERROTTA dall'utente!"), lines.end());
      for (const std::string& line : lines) EXPECT_EQ(line.find("/5"), std::string::npos) << line;
      EXPECT_EQ(lines.back(), "");
    }
  }
}

// On a terminal one column wide, the progress line is one character, and
// leaves nothing behind.
TEST(Kvconv, ProgressLineFitsOneColumn) {
  TempDir tmp;
  for (int i = 0; i < 4; ++i) kvtest::WriteMapFile(tmp / ("maps/m" + std::to_string(i) + ".kv"), i != 2);
  const CmdResult redirected = Kvconv(tmp, {"-j1", "maps"});
  int status = -1;
  const std::string screen = KvconvOnTerminal(tmp.path(), {"-j1", "maps"}, tmp / "out.txt", 1, status);
  EXPECT_EQ(status, 1);
  const TTerminalText text = SplitProgress(screen);
  ASSERT_FALSE(text.Drawn.empty()) << kv::EscapedText(screen);
  for (const std::string& drawn : text.Drawn) EXPECT_EQ(kv::EscapedText(drawn).size(), 1u) << kv::EscapedText(drawn);
  TTerminal terminal(1);
  terminal.Feed(screen);
  EXPECT_EQ(terminal.Lines(), ShownLines(redirected.err));
  EXPECT_TRUE(terminal.CursorAtStartOfLastLine());
}

// A pipe that kvconv's standard output goes to, whose reader is the test.
struct TOutputPipe {
  int Read = -1, Write = -1;
  TOutputPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) Read = fds[0], Write = fds[1];
  }
  ~TOutputPipe() {
    CloseRead();
    CloseWrite();
  }
  // Holds as little as the system lets a pipe hold (a page); returns how
  // many bytes it holds.
  int HoldLittle() {
    ::fcntl(Write, F_SETPIPE_SZ, 4096);
    return ::fcntl(Write, F_GETPIPE_SZ);
  }
  // Reads the first line written to it and closes its reading end, as
  // `head -1` does; returns the line.
  std::string HeadLine() {
    std::string line;
    for (char c; ::read(Read, &c, 1) == 1 && c != '\n';) line += c;
    CloseRead();
    return line;
  }
  void CloseRead() {
    if (Read >= 0) ::close(Read);
    Read = -1;
  }
  void CloseWrite() {
    if (Write >= 0) ::close(Write);
    Write = -1;
  }
};

// The scratch folders left below `folder`.
std::vector<std::string> ScratchFolders(const std::string& folder) {
  std::vector<std::string> scratch;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().rfind(".kvconv-scratch", 0) == 0) scratch.push_back(e.path().string());
  return scratch;
}

// The packages below `folder`, sorted.
std::vector<std::string> PackagesBelow(const std::string& folder) {
  std::vector<std::string> packages;
  if (!fs::exists(folder)) return packages;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().extension() == ".kvn") packages.push_back(fs::relative(e.path(), folder).string());
  std::sort(packages.begin(), packages.end());
  return packages;
}

// An output whose reader is gone (`kvconv ... | head -1`, or `| tee` that
// Ctrl-C ended with kvconv) stops the run as Ctrl-C does: the map in
// progress finishes and no other begins, the report is written, and kvconv
// exits with 1, not killed by the signal of the closed pipe; standard
// error, when it is not the one closed, says it once. The test reads a line
// as the second map is being converted, and closes its end.
TEST(Kvconv, AClosedOutputStopsTheRunAsCtrlCDoes) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool Interrupt;  // Ctrl-C before the output closes
    bool Stderr;     // standard error is the pipe, and the maps after the second fail
  } cases[] = {
      {"log", {"-j1"}, false, false},
      {"json lines", {"-j1", "--json"}, false, false},
      {"Ctrl-C, then the output closes", {"-j1"}, true, false},
      {"standard error", {"-j1"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string kvconv = kvtest::KvconvWithTestHelper(dir), fifo = dir / "fifo";
    const std::string maps = WaitingMaps(dir, fifo, 20, c.Stderr);
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--report", "rapporto.html", "maps"});
    TOutputPipe pipe;
    const kvtest::TOutput piped = kvtest::TOutput::Descriptor(pipe.Write);
    const std::string other = dir / "other.txt";
    const pid_t pid = c.Stderr ? SpawnKvconv(args, dir.path(), other, piped, kvconv)
                               : SpawnKvconv(args, dir.path(), piped, other, kvconv);
    ASSERT_GT(pid, 0);
    pipe.CloseWrite();
    const int fd = kvtest::OpenWaitingFifo(fifo, pid);
    ASSERT_GE(fd, 0) << "the second map never began";
    if (c.Interrupt) {
      ::kill(-pid, SIGINT);
    } else if (!c.Stderr) {
      const std::string line = pipe.HeadLine();
      if (c.Args.back() == "--json") EXPECT_EQ(nlohmann::json::parse(line)["path"], maps + "/m00.kv");
      else EXPECT_EQ(line, std::string(30, '-'));
    }
    pipe.CloseRead();
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(PackagesBelow(maps + "_KVN"), (std::vector<std::string>{"m00.kvn", "m01.kvn"}));
    EXPECT_EQ(ScratchFolders(maps + "_KVN"), std::vector<std::string>{});
    const std::string page = kvtest::ReadFile(dir / "rapporto.html");
    EXPECT_NE(page.find("Conversione INTERROTTA prima della fine"), std::string::npos);
    // The maps converted, and the one that failed.
    EXPECT_EQ(kvtest::Count(page, "<tr id=\"m"), c.Stderr ? 3u : 2u);
    if (!c.Stderr) {
      const std::string err = kvtest::ReadFile(other);
      EXPECT_EQ(kvtest::Count(err, "kvconv: impossibile scrivere su standard output: " +
                                       std::string(std::strerror(EPIPE)) + "\n"),
                1u)
          << err;
    }
  }
}

// The output closed while the maps are listed: the run does not begin.
// The listing is longer than the pipe holds, so that it is still being
// written when the test, having read its first line, closes its end.
TEST(Kvconv, AnOutputClosedWhileListingStartsNoRun) {
  TempDir dir;
  TOutputPipe out;
  const int room = out.HoldLittle();
  ASSERT_GT(room, 0);
  // Each map's line of the listing ("Mappa: /m1234.kv") is over 10 bytes.
  const int count = room / 10;
  for (int i = 0; i < count; ++i) kvtest::WriteMapFile(dir / ("maps/m" + std::to_string(i) + ".kv"));
  const pid_t pid =
      SpawnKvconv({"-j1", "--report", "rapporto.html", "maps"}, dir.path(), kvtest::TOutput::Descriptor(out.Write),
                  dir / "err.txt");
  ASSERT_GT(pid, 0);
  out.CloseWrite();
  EXPECT_EQ(out.HeadLine(), std::string(30, '-'));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(PackagesBelow(dir / "maps_KVN"), std::vector<std::string>{});
  const std::string page = kvtest::ReadFile(dir / "rapporto.html");
  EXPECT_NE(page.find("Conversione INTERROTTA prima della fine"), std::string::npos);
  EXPECT_NE(page.find("<th>Mappe non avviate</th><td>" + std::to_string(count) + "<"), std::string::npos);
}

// Many workers, and an output that holds a page (the run cannot write it
// all before the test has read its line): the maps begun finish and leave
// no scratch folder, each in the report.
TEST(Kvconv, AClosedOutputLeavesNoScratchFolders) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json lines" : "log");
    TempDir dir;
    TOutputPipe out;
    const int room = out.HoldLittle();
    ASSERT_GT(room, 0);
    // Each map writes more than 50 bytes, in the log and in JSON.
    const int count = room / 50;
    const std::vector<uint8_t> bytes = TitledShapes(4).Build().data;
    for (int i = 0; i < count; ++i) kvtest::WriteFile(dir / ("maps/m" + std::to_string(i) + ".kv"), bytes);
    std::vector<std::string> args = {"-j", "4", "--report", "rapporto.html", "maps"};
    if (json) args.insert(args.begin(), "--json");
    const pid_t pid = SpawnKvconv(args, dir.path(), kvtest::TOutput::Descriptor(out.Write), dir / "err.txt");
    ASSERT_GT(pid, 0);
    out.CloseWrite();
    EXPECT_FALSE(out.HeadLine().empty());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string mirror = dir / "maps_KVN";
    EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
    const std::string page = kvtest::ReadFile(dir / "rapporto.html");
    EXPECT_NE(page.find("Conversione INTERROTTA prima della fine"), std::string::npos);
    EXPECT_EQ(kvtest::Count(page, "<tr id=\"m"), PackagesBelow(mirror).size());
  }
}

// With --json, standard error says what went wrong (why a map failed, what
// a package lacks, the command's own errors) and nothing else: not that
// maps were converted, where the packages or the report went, a run's
// totals.
TEST(Kvconv, JsonKeepsStandardErrorForWhatWentWrong) {
  TempDir tmp;
  const std::string maps = tmp / "maps";
  kvtest::WriteMapFile(maps + "/a.kv");
  kvtest::WriteMapFile(maps + "/b.kv", false);
  kvtest::WriteFile(maps + "/c.kv", kvtest::MapWithPicture(".PNG", kvtest::HugePng()).Build().data);
  kvtest::WriteMapFile(tmp / "one.kv");
  const std::string failed = "kvconv: " + maps + "/b.kv: non è una mappa del formato precedente (firma errata)\n";
  const std::string lacks = "kvconv: " + maps + "/c.kv: avviso: oggetto 3: immagine «figura.PNG» non caricata: "
                            "dichiara 100000 x 100000 pixel, oltre il limite di 32767 pixel per lato e 67 milioni di "
                            "pixel; il pacchetto ne è privo\n";
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{"--json", "one.kv"}, ""},
      {{"--json", "--update", "one.kv"}, ""},
      {{"--json", "maps/b.kv"},
       failed + "Si è verificato un errore nella conversione della mappa: \"File KV non trovato: " + maps + "/b.kv\"\n"},
      {{"--json", "--report", "rapporto.html", "maps"}, failed + lacks},
      {{"--json", "-j", "0", "maps"},
       "kvconv: numero di processi di lavoro non valido: 0 (da 1 a 256)\n"
       "Usare «kvconv --help» per maggiori informazioni.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[1]);
    EXPECT_EQ(Kvconv(tmp, c.Args).err, c.Err);
  }
  // The same run without --json says it all.
  const CmdResult r = Kvconv(tmp, {"--report", "rapporto.html", "maps"});
  for (const char* said :
       {"Conversione terminata con 1 errore/i.", "kvconv: pacchetti scritti in ", "kvconv: rapporto della conversione: "})
    EXPECT_NE(r.err.find(said), std::string::npos) << said;
}

// A name with a line end, a terminal's escape sequence or a byte that is
// not UTF-8 is shown with them escaped wherever it is printed: in the log,
// in the texts of the message boxes and on standard error, with the
// reasons that hold it; each line stays one line, and no control character
// reaches the output.
TEST(Kvconv, NamesAreShownWithTheirControlCharactersEscaped) {
  TempDir tmp;
  const std::string maps = tmp / "mappe\tA", shown = tmp / "mappe\\tA";
  kvtest::EmptyMap picture = kvtest::MapWithPicture(".PNG", kvtest::HugePng());
  picture.objects[2].imageFile = "\x1b[2Jfigura.PNG";
  kvtest::WriteFile(maps + "/fig.kv", picture.Build().data);
  kvtest::WriteMapFile(maps + "/\x1b[31mrosso.kv");
  kvtest::WriteMapFile(maps + "/a\nb.kv");
  kvtest::WriteMapFile(maps + "/x\xff.kv", false);
  const std::string rule(30, '-');
  std::vector<CmdResult> runs;

  runs.push_back(Kvconv(tmp, {"-j1", "--report", "r\x1b[5m.html", maps}));
  EXPECT_EQ(runs.back().out,
            rule + "\nSotto la cartella selezionata: " + shown + "\nsono state trovate 4 mappe da convertire\n"
                   "(nella cartella selezionata e nelle sottocartelle)\n" + rule + "\n"
                   "Mappa: /\\u001b[31mrosso.kv\nMappa: /a\\nb.kv\nMappa: /fig.kv\nMappa: /x\\xff.kv\n" + rule + "\n"
                   "Inizio conversione...\n"
                   "1/4 ----------------------------------\nConversione della mappa /\\u001b[31mrosso.kv\n"
                   "Conversione effettuata correttamente: /\\u001b[31mrosso.kvn\n"
                   "2/4 ----------------------------------\nConversione della mappa /a\\nb.kv\n"
                   "Conversione effettuata correttamente: /a\\nb.kvn\n"
                   "3/4 ----------------------------------\nConversione della mappa /fig.kv\n"
                   "Conversione effettuata correttamente: /fig.kvn\n"
                   "4/4 ----------------------------------\nConversione della mappa /x\\xff.kv\n"
                   "ERRORE nella conversione: \"File KV non trovato: " + shown + "/x\\xff.kv\" nel file: /x\\xff.kvn\n" +
                   rule + "\nConversione terminata con 1 errore/i.\n" + rule + "\n");
  const std::vector<std::string> err = ShownLines(runs.back().err);
  ASSERT_EQ(err.size(), 6u) << runs.back().err;
  EXPECT_EQ(err[0].rfind("kvconv: " + shown + "/fig.kv: avviso: oggetto 3: immagine «\\u001b[2Jfigura.PNG» non caricata", 0),
            0u);
  EXPECT_EQ(err[1], "kvconv: " + shown + "/x\\xff.kv: non è una mappa del formato precedente (firma errata)");
  EXPECT_EQ(err[2], "Conversione terminata con 1 errore/i.");
  EXPECT_EQ(err[3], "kvconv: pacchetti scritti in " + shown + "_KVN");
  EXPECT_EQ(err[4], "kvconv: rapporto della conversione: " + (tmp / "r\\u001b[5m.html"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "r\x1b[5m.html"));

  runs.push_back(Kvconv(tmp, {"-j1", "--update", maps}));
  EXPECT_NE(runs.back().out.find("\nGià convertita: /a\\nb.kvn\n"), std::string::npos) << runs.back().out;

  const std::string one = maps + "/a\nb.kv", oneShown = shown + "/a\\nb.kv";
  runs.push_back(Kvconv(tmp, {one}));
  EXPECT_EQ(runs.back().out, "Conversione effettuata correttamente: " + oneShown + "\n" + rule + "\n");
  runs.push_back(Kvconv(tmp, {"--update", one}));
  EXPECT_EQ(runs.back().out, "Già convertita: " + oneShown + "\n" + rule + "\n");
  runs.push_back(Kvconv(tmp, {maps + "/x\xff.kv"}));
  const std::string why = "File KV non trovato: " + shown + "/x\\xff.kv";
  EXPECT_EQ(runs.back().out, "ERRORE nella conversione: \"" + why + "\" nel file: " + shown + "/x\\xff.kv\n" + rule + "\n");
  EXPECT_EQ(runs.back().err, "kvconv: " + shown + "/x\\xff.kv: non è una mappa del formato precedente (firma errata)\n"
                             "Si è verificato un errore nella conversione della mappa: \"" + why + "\"\n");

  for (const CmdResult& r : runs)
    for (const std::string& text : {r.out, r.err})
      EXPECT_EQ(text.find_first_of("\x1b\t\r\xff"), std::string::npos) << text;
}

// A worker writes on standard error as the driver does: on a terminal that
// stops background jobs that write to it (stty tostop), though the worker
// is one, and to a pipe whose reader is gone, where the write fails; the
// map converts.
TEST(Kvconv, AWorkerWritesOnAStandardErrorThatStopsItOrIsClosed) {
  TempDir dir;
  const std::string kvconv = kvtest::KvconvWithTestWorker(dir), map = dir / "m-say.kv";
  WriteDrawnMap(map);
  int master = -1;
  const pid_t pid = kvtest::StartOnStoppingTerminal(kvconv, map, master);
  ASSERT_GE(pid, 0);
  const std::string screen = kvtest::ReadTerminal(master);
  EXPECT_EQ(ExitStatus(pid), 0) << screen;
  EXPECT_NE(screen.find("a message from a library\r\n"), std::string::npos) << screen;
  EXPECT_EQ(kvtest::ZipEntries(map + "n").size(), 5u);

  fs::remove(map + "n");
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  ::close(pipe[0]);
  const pid_t closed = SpawnKvconv({map}, dir.path(), "/dev/null", kvtest::TOutput::Descriptor(pipe[1]), kvconv);
  ::close(pipe[1]);
  ASSERT_GT(closed, 0);
  ExitStatus(closed);
  EXPECT_EQ(kvtest::ZipEntries(map + "n").size(), 5u);
}

// The children of the process `pid` (of all its threads).
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream in(kvtest::ReadFile(task.path() / "children"));
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

// Whether the process `pid` has ended (a zombie has).
bool Ended(pid_t pid) {
  const std::string stat = kvtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// kvconv with the tests' worker, converting the maps m00.kv, m01-wait.kv
// (with a picture: its picture helper runs) and m02.kv of the folder
// "maps" with the arguments given, caught while the second map waits for
// the test: its worker, and that worker's picture helper.
struct TWaitingRun {
  pid_t Pid = -1;
  int Fifo = -1;  // holds the map while open
  std::vector<pid_t> Workers, Helpers;
};

void StartWaitingRun(const TempDir& dir, const std::vector<std::string>& args, const std::string& out,
                     const std::string& err, TWaitingRun& run) {
  const std::string kvconv = kvtest::KvconvWithTestWorker(dir);
  const std::string maps = dir / "maps", waiting = maps + "/m01-wait.kv", fifo = waiting + ".fifo";
  WriteDrawnMap(maps + "/m00.kv");
  kvtest::WriteFile(waiting, kvtest::WholeMap(19).Build().data);
  WriteDrawnMap(maps + "/m02.kv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  run.Pid = SpawnKvconv(args, dir.path(), out, err, kvconv);
  ASSERT_GT(run.Pid, 0);
  run.Fifo = kvtest::OpenWaitingFifo(fifo, run.Pid);
  ASSERT_GE(run.Fifo, 0) << "the second map never began";
  run.Workers = Children(run.Pid);
  ASSERT_EQ(run.Workers.size(), 1u);
  run.Helpers = Children(run.Workers[0]);
  ASSERT_EQ(run.Helpers.size(), 1u);
}

// kvconv killed with SIGKILL in the middle of a map: its worker, and the
// worker's picture helper, end with it, though the worker waits for the
// test; the next run removes the scratch folder the worker left.
TEST(Kvconv, AWorkerEndsWithItsDriverKilled) {
  TempDir dir;
  TWaitingRun run;
  ASSERT_NO_FATAL_FAILURE(StartWaitingRun(dir, {"-j1", "maps"}, "/dev/null", "/dev/null", run));
  ::kill(run.Pid, SIGKILL);
  EXPECT_EQ(ExitStatus(run.Pid), -1);
  kvtest::WaitUntil([&] { return Ended(run.Workers[0]) && Ended(run.Helpers[0]); });
  EXPECT_TRUE(Ended(run.Workers[0]));
  EXPECT_TRUE(Ended(run.Helpers[0]));
  ::close(run.Fifo);
  std::vector<std::string> left;
  for (const std::string& path : kvtest::Tree(dir / "maps_KVN"))
    if (path.find(".kvconv-scratch-") != std::string::npos && path.back() == '/') left.push_back(path);
  EXPECT_EQ(left.size(), 1u);
  // The waiting map gone, the run converts the others into that folder.
  fs::remove(dir / "maps/m01-wait.kv");
  EXPECT_EQ(Kvconv(dir, {"maps"}).status, 0);
  EXPECT_EQ(kvtest::Tree(dir / "maps_KVN"), (std::vector<std::string>{"m00.kvn", "m02.kvn"}));
}

// Maps beyond the bounds set on the command line (a map that loops for
// ever, one that eats memory) fail alone with the bound, in the log, on
// standard error and in the report, and exit 1; the bounds at their
// extremes are taken. A run that updates afterwards tries them alone again.
TEST(Kvconv, MapsBeyondTheBoundsGivenFailAlone) {
  TempDir tmp;
  const std::string kvconv = kvtest::KvconvWithTestWorker(tmp);
  const std::string maps = tmp / "maps";
  std::vector<std::pair<std::string, std::string>> faulty = {
      {"/b-spin.kv", "la conversione si è interrotta: oltre il limite di 2 s di calcolo"}};
#ifndef KV_SANITIZER_MEMORY  // no bound of the address space under a sanitizer
  faulty.emplace_back("/c-hog.kv", "la conversione si è interrotta: memoria esaurita: limite di 1024 MB");
#endif
  std::vector<std::string> expectedTree = {"a.kvn", "z.kvn"};
  WriteDrawnMap(maps + "/a.kv");
  WriteDrawnMap(maps + "/z.kv");
  for (const auto& [map, why] : faulty) WriteDrawnMap(maps + map);
  const CmdResult r = Kvconv(tmp, {"-j", "2", "--cpu-limit", "2", "--memory-limit=1024", "--report", "r.html", "maps"},
                             "", "C", "", kvconv);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Conversione terminata con " + std::to_string(faulty.size()) + " errore/i."), std::string::npos)
      << r.out;
  const std::string page = kvtest::ReadFile(tmp / "r.html");
  for (const auto& [map, why] : faulty) {
    EXPECT_NE(r.out.find("ERRORE nella conversione: \"" + why + "\" nel file: " + map + "n\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("kvconv: " + maps + map + ": " + why + "\n"), std::string::npos) << r.err;
    EXPECT_NE(page.find(map + "</a>: " + why + "</li>"), std::string::npos) << map;
  }
  EXPECT_EQ(kvtest::Tree(tmp / "maps_KVN"), expectedTree);

  const CmdResult update = Kvconv(tmp, {"--update", "--cpu-limit=2", "--memory-limit", "1024", "maps"}, "", "C", "", kvconv);
  EXPECT_EQ(update.status, 1);
  EXPECT_NE(update.out.find("Mappe già convertite, lasciate come erano: 2"), std::string::npos) << update.out;
  for (const auto& [map, why] : faulty)
    EXPECT_NE(update.out.find("ERRORE nella conversione: \"" + why + "\" nel file: " + map + "n\n"), std::string::npos)
        << update.out;
  // The bounds at their extremes.
  EXPECT_EQ(Kvconv(tmp, {"--cpu-limit", "86400", "--memory-limit", "1048576", "maps/a.kv"}, "", "C", "", kvconv).status,
            0);
  EXPECT_EQ(Kvconv(tmp, {"--cpu-limit=1", "--memory-limit=256", "maps/z.kv"}, "", "C", "", kvconv).status, 0);
}

// Whether the signal is pending for the process as a whole (sent to it and
// not yet taken by one of its threads).
bool SignalPending(pid_t pid, int sig) {
  std::istringstream status(kvtest::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// A second Ctrl-C, or SIGTERM, stops a run at once, sent to kvconv's group
// as a terminal sends it: the map in progress (waiting for the test, in its
// picture helper) fails saying it was stopped, its earlier package kept;
// its worker and the worker's picture helper are gone, and no scratch
// folder is left; no map after it is begun; the log and the report say
// the run was interrupted, and kvconv exits 1.
TEST(Kvconv, ASecondCtrlCOrSigtermStopsARunAtOnce) {
  const std::pair<const char*, std::vector<int>> cases[] = {{"two Ctrl-C", {SIGINT, SIGINT}}, {"SIGTERM", {SIGTERM}}};
  for (const auto& [what, signals] : cases) {
    SCOPED_TRACE(what);
    TempDir dir;
    kvtest::WriteFile(dir / "maps_KVN/m01-wait.kvn", std::string("earlier package"));
    TWaitingRun run;
    ASSERT_NO_FATAL_FAILURE(StartWaitingRun(dir, {"-j1", "--report", "r.html", "maps"}, dir / "out.txt",
                                            dir / "err.txt", run));
    const pid_t pid = run.Pid;
    for (int sig : signals) {
      ::kill(-pid, sig);  // the whole group, as the terminal sends it
      // Taken before the next is sent (two pending would be one).
      kvtest::WaitUntil([&] { return !SignalPending(pid, sig); });
    }
    EXPECT_EQ(ExitStatusOfAnEndingProgram(pid), 1);
    ::close(run.Fifo);
    // The worker was waited for; its helper ends with it, a moment later.
    EXPECT_TRUE(Ended(run.Workers[0]));
    EXPECT_TRUE(kvtest::WaitUntil([&] { return Ended(run.Helpers[0]); }));
    const std::string out = kvtest::ReadFile(dir / "out.txt");
    EXPECT_NE(out.find("Conversione effettuata correttamente: /m00.kvn\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERRORE nella conversione: \"la conversione è stata fermata prima della fine\" nel file: "
                       "/m01-wait.kvn\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Conversione della mappa /m02.kv"), std::string::npos) << out;
    EXPECT_NE(out.find("Conversione INTERROTTA dall'utente!"), std::string::npos) << out;
    EXPECT_NE(kvtest::ReadFile(dir / "r.html").find("Conversione INTERROTTA prima della fine"), std::string::npos);
    EXPECT_EQ(kvtest::ReadFile(dir / "maps_KVN/m01-wait.kvn"), "earlier package");
    EXPECT_EQ(kvtest::Tree(dir / "maps_KVN"), (std::vector<std::string>{"m00.kvn", "m01-wait.kvn"}));
  }
}

}  // namespace
