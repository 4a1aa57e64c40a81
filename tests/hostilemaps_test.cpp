// Maps made to take minutes of CPU or gigabytes of memory fail alone within
// the bounds of the workers: each kind, made small enough to take a few
// seconds, is first converted alone with the default bounds, measuring what
// it takes; then, in a folder with two ordinary maps, on two workers, with
// a bound set from that measurement, it fails with the bound in its reason
// and the others convert, as with any failure. A map of a kind no longer
// heavy (a faster converter) is said so, with its measurement: skipped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/sanitizer.h"
#include "batchtestutil.h"
#include "converter/workerprotocol.h"
#include "kvbuilder.h"
#include "model/types.h"
#include "rvfbuilder.h"
#include "testutil.h"

namespace {

using namespace kvtest::batch;
using kv::converter::workerprotocol::TWorkerLimits;
using kvtest::EmptyMap;
using kvtest::ObjectRecord;
using kvtest::TempDir;

// CPU seconds (user and system) of the children of this process that ended
// and were waited for, theirs included.
double ChildrenCpu() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A rectangle of `w` x `h` map units at (x, y), its title inside it in
// Arial 11, given as plain text (the title stream made from it) unless a
// stream is given.
ObjectRecord Titled(int32_t x, int32_t y, int32_t w, int32_t h, const std::string& title,
                    const std::string& stream = {}) {
  ObjectRecord o = kvtest::RedSquare(x, y, w);
  o.area[3] = y + h;
  o.area[5] = h;
  o.textLayout = kv::tlInside;
  o.brushColor = 0xF0E0C0;
  o.titleFields = {"Arial", 11, 0, false, 0, 0x402000, kv::clNone, title};
  o.titleText = stream;
  o.hasTitle = true;
  return o;
}

void WriteMap(const std::string& path, const EmptyMap& m) { kvtest::WriteFile(path, m.Build().data); }

// Words of prose, `count` in all, sentences of ten.
std::string Words(int count) {
  static const char* const vocabulary[] = {"la", "pioggia", "scende", "sul", "suolo", "e", "nutre", "le",
                                           "radici", "delle", "piante", "verdi", "che", "crescono"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += i % 10 == 0 ? ". " : " ";
    text += vocabulary[(i * 7 + i / 13) % 14];
  }
  return text + ".";
}

// How the items of a title stream follow one another.
enum class TItems { Words, Lines, Paragraphs };

// One object whose title stream holds `count` text items, each a word: in
// one paragraph, each on a line of its own in one paragraph, or each a
// paragraph of its own.
void ManyItems(const std::string& path, int count, TItems items) {
  static const char* const starts[] = {"0 1 -1 0 0 0", "0 1 1 0 0 0", "0 1 0 0 0 0"};
  kvtest::RvfBytes rvf;
  rvf.Line("-8 1 3");
  std::string plain;
  for (int i = 0; i < count; ++i) {
    const std::string word = "voce" + std::to_string(i) + " ";
    rvf.Line(i == 0 ? "0 1 0 0 0 0" : starts[int(items)]).Line(word);
    plain += word;
  }
  EmptyMap m;
  m.objects = {Titled(0, 0, 30000, 20000, plain, std::string(rvf.data.begin(), rvf.data.end()))};
  WriteMap(path, m);
}

// One object whose title is a page of prose `words` long, in one item.
void LongTitle(const std::string& path, int words) {
  const std::string text = Words(words);
  kvtest::RvfBytes rvf;
  rvf.Line("-8 1 3").Line("0 1 0 0 0 0").Line(text);
  EmptyMap m;
  m.objects = {Titled(0, 0, 30000, 20000, text, std::string(rvf.data.begin(), rvf.data.end()))};
  WriteMap(path, m);
}

// Two objects and `count` curved arrows between them whose control points
// lie near (INT32_MAX, INT32_MIN).
void FarCurves(const std::string& path, int count) {
  EmptyMap m;
  m.objects = {Titled(0, 0, 12000, 6000, "Nodo 1"), Titled(30000, 0, 12000, 6000, "Nodo 2")};
  for (int i = 0; i < count; ++i) {
    EmptyMap::Arrow a{0, 1, {}};
    a.record.points[0] = 6000, a.record.points[1] = 3000, a.record.points[2] = 36000, a.record.points[3] = 3000;
    a.record.curve = true;
    a.record.ctrlX = INT32_MAX - 37 * i;
    a.record.ctrlY = INT32_MIN + 53 * i;
    a.record.titleFields.fontName = "Arial";
    m.arrows.push_back(a);
  }
  WriteMap(path, m);
}

// `count` picture objects, each an SVG document of `circles` blurred
// circles, each document other than the others.
void BlurredPictures(const std::string& path, int count, int circles) {
  EmptyMap m;
  for (int p = 0; p < count; ++p) {
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='500' height='500'><filter id='b'>"
        "<feGaussianBlur stdDeviation='" + std::to_string(8 + p) + "'/></filter>";
    for (int c = 0; c < circles; ++c)
      svg += "<circle cx='" + std::to_string((c * 97 + p * 13) % 500) + "' cy='" +
             std::to_string((c * 61 + p * 29) % 500) + "' r='" + std::to_string(50 + c % 7 * 10) +
             "' fill='#" + std::to_string(100000 + (c * 7919 + p) % 800000) + "' filter='url(#b)'/>";
    svg += "</svg>";
    ObjectRecord o = kvtest::RedSquare((p % 10) * 5000, (p / 10) * 5000, 4000);
    o.objType = kv::otImage;
    o.picture = svg;
    o.kind = ".SVG";
    o.imageFile = "sfocata" + std::to_string(p) + ".svg";
    m.objects.push_back(o);
  }
  WriteMap(path, m);
}

// A map whose name is `bytes` long, nearly all of it a hole of the file
// (zeros the disk does not hold).
void LongName(const std::string& path, uint32_t bytes) {
  EmptyMap m;
  m.mapName = "N";
  const std::vector<uint8_t> data = m.Build().data;
  // Signature and version, the name's length, then its first byte.
  const size_t nameAt = 5 + 4;
  std::vector<uint8_t> head(data.begin(), data.begin() + nameAt);
  for (int i = 0; i < 4; ++i) head[5 + size_t(i)] = uint8_t(bytes >> (8 * i));
  const std::vector<uint8_t> tail(data.begin() + nameAt + 1, data.end());
  fs::create_directories(fs::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(nameAt + bytes)), ssize_t(tail.size()));
  ::close(fd);
}

// `count` small titled objects on a square grid.
void ManyObjects(const std::string& path, int count) {
  const int side = int(std::ceil(std::sqrt(count)));
  EmptyMap m;
  for (int i = 0; i < count; ++i) m.objects.push_back(Titled((i % side) * 900, (i / side) * 900, 600, 400, "V"));
  WriteMap(path, m);
}

enum class TBound { Cpu, Memory };

struct THostileCase {
  const char* Name;  // of the test
  TBound Bound;
  std::function<void(const std::string&)> Write;
  // The map's CPU is in its picture helper, not in its worker.
  bool InHelper = false;
};

std::ostream& operator<<(std::ostream& out, const THostileCase& c) { return out << c.Name; }

// What a run of the maps of a folder on one of the tests' workers took.
struct TCost {
  double Cpu = 0;        // seconds, the worker's and its picture helper's
  double WorkerCpu = 0;  // the worker's alone
  uint64_t PeakBytes = 0;
};

// Converts the maps of `root` with the default bounds on one of the tests'
// workers (which notes what it took), into a mirror removed afterwards.
TCost Measure(const TempDir& dir, const std::string& root, std::vector<std::string>& warnings) {
  static int run = 0;
  const TNotedWorkers noted(dir / ("measured" + std::to_string(++run) + ".log"));
  Recorder rec;
  {
    TBatchDriver driver(rec, {}, 1);
    driver.SetWorkerProgram(TEST_WORKER);
    EXPECT_EQ(driver.ConvertFolder(root).Errors, 0) << ::testing::PrintToString(Failures(driver));
  }
  fs::remove_all(root + "_KVN");
  warnings = rec.warnings;
  const TWorkerLog log = noted.Read();
  EXPECT_EQ(log.Ends.size(), 1u);
  TCost cost;
  for (const TWorkerLog::TEnd& e : log.Ends) {
    cost.Cpu += e.OwnCpu + e.HelperCpu;
    cost.WorkerCpu += e.OwnCpu;
    cost.PeakBytes = std::max(cost.PeakBytes, e.PeakBytes);
  }
  return cost;
}

class HostileMaps : public ::testing::TestWithParam<THostileCase> {};

TEST_P(HostileMaps, FailsAloneWithinItsBound) {
  const THostileCase& c = GetParam();
#ifdef KV_SANITIZER_MEMORY
  if (c.Bound == TBound::Memory) GTEST_SKIP() << "the workers' memory is not bounded under a sanitizer";
#endif
  TempDir dir;
  const std::string root = dir / "maps", mirror = dir / "maps_KVN", hostile = "/ostile.kv";
  const std::vector<std::string> maps = {"/a.kv", hostile, "/z.kv"};
  c.Write(dir / ("alone" + hostile));
  if (HasFatalFailure()) return;
  WriteDrawnMap(dir / "ordinary/a.kv");
  WriteDrawnMap(dir / "ordinary/z.kv");
  // What the map takes alone, and what the ordinary maps take.
  std::vector<std::string> warnings;
  const TCost heavy = Measure(dir, dir / "alone", warnings);
  if (c.InHelper) {
    // Every picture was drawn: none over the helper's own bounds.
    EXPECT_EQ(warnings, std::vector<std::string>{});
  }
  const TCost ordinary = Measure(dir, dir / "ordinary", warnings);
  ASSERT_FALSE(HasFailure());
  std::printf("measured: the map alone %.2f s of CPU (%.2f s in its worker), %llu MB; the two ordinary maps %.2f s, "
              "%llu MB\n",
              heavy.Cpu, heavy.WorkerCpu, static_cast<unsigned long long>(heavy.PeakBytes >> 20), ordinary.Cpu,
              static_cast<unsigned long long>(ordinary.PeakBytes >> 20));

  TWorkerLimits limits;
  std::string reason = "la conversione si è interrotta: ";
  if (c.Bound == TBound::Cpu) {
    // A third of what it takes, well above the ordinary maps' cost.
    const double bound = std::floor(heavy.Cpu / 3 * 100) / 100;
    if (heavy.Cpu < 0.5 || bound < 5 * ordinary.Cpu)
      GTEST_SKIP() << "the map is no longer heavy: " << heavy.Cpu << " s of CPU, the ordinary maps " << ordinary.Cpu
                   << " s";
    if (c.InHelper) {
      // Its worker alone would not reach the bound: the helper's CPU counts.
      ASSERT_LT(heavy.WorkerCpu, bound) << "the worker's own CPU, against a bound of " << bound << " s";
    }
    limits.CpuSecondsPerMap = bound;
    std::ostringstream text;
    text << "oltre il limite di " << bound << " s di calcolo";
    reason += text.str();
  } else {
    // Halfway between what the ordinary maps take and what it takes.
    constexpr uint64_t MB = 1 << 20;
    if (heavy.PeakBytes < ordinary.PeakBytes + 128 * MB)
      GTEST_SKIP() << "the map is no longer heavy: " << (heavy.PeakBytes >> 20) << " MB, the ordinary maps "
                   << (ordinary.PeakBytes >> 20) << " MB";
    limits.MemoryBytes = (ordinary.PeakBytes + heavy.PeakBytes) / 2 / MB * MB;
    reason += "memoria esaurita: limite di " + std::to_string(limits.MemoryBytes / MB) + " MB";
  }

  // In a folder with the ordinary maps, on two workers, with its earlier
  // package.
  fs::create_directories(root);
  fs::rename(dir / ("alone" + hostile), root + hostile);
  for (const char* name : {"/a.kv", "/z.kv"}) fs::rename(dir / ("ordinary" + std::string(name)), root + name);
  kvtest::WriteFile(mirror + hostile + "n", std::string("earlier package"));
  Recorder rec;
  const double before = ChildrenCpu();
  kv::converter::TFolderRunResult result;
  std::map<std::string, std::string> failures;
  {
    TBatchDriver driver(rec, {}, 2, limits);
    result = driver.ConvertFolder(root);
    failures = Failures(driver);
  }
  const double spent = ChildrenCpu() - before;
  EXPECT_EQ(failures, (std::map<std::string, std::string>{{hostile, reason}}));
  EXPECT_EQ(result.Converted, 2);
  EXPECT_EQ(result.Errors, 1);
  EXPECT_EQ(rec.log, FolderRunLog(maps, {{hostile, reason}}));
  EXPECT_EQ(rec.messages, std::vector<std::string>{"Conversione terminata con 1 errore/i."});
  for (const char* name : {"/a.kvn", "/z.kvn"}) EXPECT_EQ(EntryNames(mirror + name), kPackageEntries);
  EXPECT_EQ(kvtest::ReadFile(mirror + hostile + "n"), "earlier package");
  EXPECT_EQ(ScratchFolders(dir.path()), std::vector<std::string>{});
  if (c.Bound == TBound::Cpu) {
    // Stopped at its bound, far from its end.
    EXPECT_LT(spent, limits.CpuSecondsPerMap + (heavy.Cpu - limits.CpuSecondsPerMap) / 2 + ordinary.Cpu);
  }
}

// Each made to take a few seconds here (at full size, minutes or
// gigabytes).
INSTANTIATE_TEST_SUITE_P(
    Kinds, HostileMaps,
    ::testing::Values(
        THostileCase{"TitleOfManyWords", TBound::Cpu, [](const std::string& p) { LongTitle(p, 8000); }},
        THostileCase{"TitleOfManyLines", TBound::Cpu, [](const std::string& p) { ManyItems(p, 12000, TItems::Lines); }},
        THostileCase{"TitleOfManyItems", TBound::Cpu, [](const std::string& p) { ManyItems(p, 5000, TItems::Words); }},
        THostileCase{"TitleOfManyParagraphs", TBound::Cpu,
                     [](const std::string& p) { ManyItems(p, 12000, TItems::Paragraphs); }},
        THostileCase{"CurvesToTheFarCorner", TBound::Cpu, [](const std::string& p) { FarCurves(p, 1); }},
        THostileCase{"BlurredPictures", TBound::Cpu, [](const std::string& p) { BlurredPictures(p, 6, 40); }, true},
        THostileCase{"LongMapName", TBound::Memory, [](const std::string& p) { LongName(p, 256u << 20); }},
        THostileCase{"ManyObjects", TBound::Memory, [](const std::string& p) { ManyObjects(p, 30000); }}),
    [](const ::testing::TestParamInfo<THostileCase>& info) { return std::string(info.param.Name); });

}  // namespace
