// What the tests of the batch driver and its workers share: a listener
// that records what a run reports, the maps and packages they look at, and
// what the tests' worker notes.
#pragma once

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "converter/batch.h"
#include "testutil.h"

namespace kvtest::batch {

using kv::converter::TBatchDriver;
namespace fs = std::filesystem;

inline const std::string kRule(30, '-');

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

// A map with something to draw, so that its conversion renders images.
inline void WriteDrawnMap(const std::string& path) {
  kvtest::EmptyMap m;
  m.objects = {kvtest::RedSquare(0, 0, 1000)};
  kvtest::WriteFile(path, m.Build().data);
}

// The names of a package's entries; none when it cannot be read.
inline std::vector<std::string> EntryNames(const std::string& package) {
  std::vector<std::string> names;
  for (const auto& e : kvtest::ZipEntries(package)) names.push_back(e.first);
  return names;
}

inline const std::vector<std::string> kPackageEntries = {"maindoc.graphml", "properties.ini", "text.txt", "preview.jpg",
                                                  "map.jpg"};

// The paths below `dir` (links not followed) of scratch folders.
inline std::vector<std::string> ScratchFolders(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& path : kvtest::Tree(dir))
    if (path.find(".kvconv-scratch-") != std::string::npos && path.back() == '/') found.push_back(path);
  return found;
}

// The error of each map of a run that failed, by the map's path below the
// folder.
inline std::map<std::string, std::string> Failures(const TBatchDriver& driver) {
  std::map<std::string, std::string> out;
  for (const auto& m : driver.Record().Maps)
    if (m.Report.Outcome() == kv::converter::TOutcome::Failed) out[m.Name] = m.Report.Error;
  return out;
}

// What the tests' worker noted (see workerhelper_main.cpp): how each worker
// started, the maps handed to each, in order, and what each that ended of
// itself had taken.
struct TWorkerLog {
  struct TStart {
    int Pid = 0, Parent = 0, Group = 0;
    std::string Descriptors, In, Out;
  };
  std::vector<TStart> Starts;
  std::vector<std::pair<int, std::string>> Maps;  // the worker, the map's path below the folder
  struct TEnd {
    int Pid = 0;
    uint64_t PeakBytes = 0;  // the worker's address space at its largest (VmPeak)
    double OwnCpu = 0, HelperCpu = 0;  // seconds: the worker's, and its ended children's (its picture helper)
  };
  std::vector<TEnd> Ends;
};

// Has the tests' workers note what they do in a file while it lives, and
// reads it.
class TNotedWorkers {
 public:
  explicit TNotedWorkers(std::string path) : FPath(std::move(path)) {
    ::setenv("KV_TEST_WORKER_LOG", FPath.c_str(), 1);
  }
  ~TNotedWorkers() { ::unsetenv("KV_TEST_WORKER_LOG"); }
  // Map paths are given below `root`.
  TWorkerLog Read(const std::string& root = "") const {
    TWorkerLog log;
    std::istringstream in(kvtest::ReadFile(FPath));
    for (std::string kind; in >> kind;) {
      if (kind == "start") {
        TWorkerLog::TStart s;
        in >> s.Pid >> s.Parent >> s.Group >> s.Descriptors >> s.In >> s.Out;
        log.Starts.push_back(s);
      } else if (kind == "end") {
        TWorkerLog::TEnd e;
        long ownMs = 0, helperMs = 0;
        in >> e.Pid >> e.PeakBytes >> ownMs >> helperMs;
        e.PeakBytes <<= 10;
        e.OwnCpu = double(ownMs) / 1000;
        e.HelperCpu = double(helperMs) / 1000;
        log.Ends.push_back(e);
      } else {
        int pid = 0;
        std::string source;
        in >> pid;
        std::getline(in >> std::ws, source);
        log.Maps.emplace_back(pid, source.rfind(root, 0) == 0 ? source.substr(root.size()) : source);
      }
    }
    return log;
  }

 private:
  std::string FPath;
};

// The maps of a run as its workers were handed them: for each map, the
// workers it went to, in order, each as the number of maps it had been
// handed before.
inline std::map<std::string, std::vector<int>> Handed(const TWorkerLog& log) {
  std::map<int, int> before;
  std::map<std::string, std::vector<int>> handed;
  for (const auto& [pid, map] : log.Maps) handed[map].push_back(before[pid]++);
  return handed;
}

// The log of a folder run whose maps all convert but those failed (by
// their paths below the folder, with their errors).
inline std::vector<std::string> FolderRunLog(const std::vector<std::string>& maps,
                                      const std::map<std::string, std::string>& failed) {
  const std::string count = std::to_string(maps.size());
  std::vector<std::string> log = {"Inizio conversione..."};
  for (size_t i = 0; i < maps.size(); ++i) {
    log.push_back(std::to_string(i + 1) + "/" + count + " ----------------------------------");
    log.push_back("Conversione della mappa " + maps[i]);
    const auto f = failed.find(maps[i]);
    log.push_back(f == failed.end() ? "Conversione effettuata correttamente: " + maps[i] + "n"
                                    : "ERRORE nella conversione: \"" + f->second + "\" nel file: " + maps[i] + "n");
  }
  log.insert(log.end(), {kRule, "Conversione terminata con " + std::to_string(failed.size()) + " errore/i.", kRule});
  return log;
}

}  // namespace kvtest::batch
