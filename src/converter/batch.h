// The batch driver: listing, single-map and folder runs with their log.
// The command line and the window both drive conversions through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "converter/pipeline.h"
#include "converter/workerprotocol.h"

namespace kv::converter {

// A folder that a search could not read, and the system's reason.
struct TSkippedFolder {
  std::string Path, Reason;
};

// One map of a run, as the run keeps it.
struct TMapRecord {
  std::string Source, Package;
  // The folder of a folder run, empty for a single map; the map as the log
  // names it: its path below the folder ("/sub/a.kv"), or a single map's
  // path.
  std::string Folder, Name;
  TConversionReport Report;
};

// What a driver did, from its first run on: what a report of the runs is
// made of.
struct TRunRecord {
  std::vector<std::string> Folders;  // the folders converted, in order
  std::vector<TSkippedFolder> SkippedFolders;
  // The packages in the folders' mirror folders whose maps are gone (a map
  // renamed or removed), left as they were.
  std::vector<std::string> PackagesWithoutMaps;
  std::vector<TMapRecord> Maps;  // in the log's order
  bool Cancelled = false;
  // The maps found that a cancel left unstarted: they are in no count
  // above.
  int NotStarted = 0;
  std::time_t Started = 0;    // when the first run began
  int64_t Milliseconds = 0;   // the runs' time together
  int Count(TOutcome outcome) const;
};

// Where the driver reports; every call happens on the driving thread.
class TBatchListener {
 public:
  virtual ~TBatchListener() = default;
  // One line of the log.
  virtual void Log(const std::string& line) = 0;
  // A text the user is shown in a message box.
  virtual void Message(const std::string& text) = 0;
  // A message box that only informs (a map converted, a run's totals),
  // which one who follows the run otherwise may go without; shown as the
  // others unless the listener says otherwise.
  virtual void Information(const std::string& text) { Message(text); }
  // The record of a map done, before its log line: its report's reason
  // says why a map failed when the log line does not (a map that does not
  // load is logged as not found, whatever the reader found); its warnings
  // say what the package lacks.
  virtual void Reported(const TMapRecord& map) { (void)map; }
  virtual void Progress(int position, int maximum) { (void)position, (void)maximum; }
  // A folder below a searched one that could not be read, and the system's
  // reason: the maps in it are not found (the log does not say it).
  virtual void FolderSkipped(const std::string& folder, const std::string& reason) { (void)folder, (void)reason; }
  // A package in a folder run's mirror folder whose map is not in the
  // folder (renamed or removed): it is left as it was (the log does not say
  // it).
  virtual void PackageWithoutMap(const std::string& package) { (void)package; }
  // Lets a window repaint and take a cancel click.
  virtual void ProcessMessages() {}
};

struct TFolderRunResult {
  int Maps = 0;       // found
  int Converted = 0;  // with their packages written
  int Errors = 0;
  int UpToDate = 0;        // left as they were (a run that updates)
  int SkippedFolders = 0;  // that could not be read
  bool Cancelled = false;
};

class TBatchDriver {
 public:
  // Folder runs convert on `jobs` workers, each a process of its own (the
  // program kvconv-worker, see workerprocess.h) with a rich-text editor, a
  // picture sandbox and a renderer kept from map to map; a single map goes
  // to a worker too, so that no map is converted in the driver's process. A
  // map that ends its worker fails alone, with how the worker ended, and a
  // fresh worker takes the maps that remain. The workers are started when a
  // run first needs them, on the thread that drives it, and kept for the
  // driver's next runs.
  //
  // Only a driver whose options lend a hook (of the settings, a picture
  // decoder, a painter of pictures or field tables; of the context, an
  // editor, a title layout, a renderer or a sandbox: what tests lend)
  // converts in its own process instead, as the workers would: `jobs`
  // threads, each with a context of its own, the first taking what the
  // options lend and the others never; with one job the maps are converted
  // on the driving thread.
  //
  // Each map may take `limits.CpuSecondsPerMap` of CPU in its worker, and
  // each worker `limits.MemoryBytes` of memory: a map beyond fails alone,
  // with the bound in its reason.
  TBatchDriver(TBatchListener& listener, TConvertOptions options, int jobs = 1,
               workerprotocol::TWorkerLimits limits = {});
  ~TBatchDriver();

  // The worker program its workers run (TWorkerProcess::DefaultProgram()
  // unless told otherwise); for the runs to come.
  void SetWorkerProgram(std::string program) { FWorkerProgram = std::move(program); }
  // Whether the maps are converted in the driver's own process (the options
  // lend a hook).
  bool InProcess() const { return FInProcess; }

  // The number of processors this process may run on (at least 1).
  static int AvailableCores();
  // The workers a run takes unless told: one per processor available, but
  // no more than the memory the machine has free (MemAvailable) gives each
  // WorkerMemoryShare, and at least one: JobsFor(cores, free memory).
  static int DefaultJobs();
  static int JobsFor(int cores, uint64_t freeBytes);
  // Half of what the largest maps the benches make take in one worker, 25
  // times what a classroom map takes: workers that all convert such maps at
  // once still fit.
  static constexpr uint64_t WorkerMemoryShare = uint64_t{1} << 30;
  int Jobs() const { return static_cast<int>(FWorkers.size()); }

  static constexpr const char* Rule = "------------------------------";
  static constexpr const char* MirrorSuffix = "_KVN";

  // Appends the legacy maps below `folder` to `list`, as paths relative to
  // `root` beginning with the separator ("/a.kv", "/sub/b.kv").
  // A folder that cannot be read adds nothing; it goes into `skipped` (when
  // given) with the system's reason.
  static void FindMaps(const std::string& root, const std::string& folder, std::vector<std::string>& list,
                       std::vector<TSkippedFolder>* skipped = nullptr);
  // A legacy map's file name: the extension ".kv" in any letter case.
  static bool IsMapFileName(const std::string& name);
  // The mirror folder a folder run writes into.
  static std::string MirrorFolder(const std::string& root);
  // The package path of a map file: the path with "n" appended.
  static std::string PackagePath(const std::string& source) { return source + "n"; }

  // Searches the folder and logs the listing; returns the relative paths.
  // Folders that cannot be read go to the listener's FolderSkipped.
  std::vector<std::string> ListMaps(const std::string& folder);
  // Converts one map beside itself; true on success (and when updating a
  // map whose package is up to date).
  bool ConvertSingleMap(const std::string& file);
  // Converts every map below root into the mirror folder.
  TFolderRunResult ConvertFolder(const std::string& root);

  // From now on, maps whose packages are up to date are left as they are
  // (see PackageUpToDate).
  void SetUpdate(bool update) { FUpdate = update; }
  // Whether the package is a whole package the converter wrote (see
  // QuickCheckPackage) made from the map as it is now, or why not: its stamp
  // gives the map's file name, size and last-write time (to the nanosecond)
  // as they are now, whatever the package's own dates.
  static TResult<> PackageUpToDate(const std::string& source, const std::string& package);
  // Converts the map with the options, or, when `update` is set and its
  // package is up to date where the conversion would write it, keeps it
  // (sweeping the package's folder first): what a worker does with each
  // map.
  static TConversionReport ConvertOrKeep(const std::string& source, const std::string& package,
                                         const TConvertOptions& options, bool update);
  // The packages below `mirror` whose maps are not below `root` at their
  // places; links to folders and scratch folders are not searched.
  static std::vector<std::string> FindPackagesWithoutMaps(const std::string& root, const std::string& mirror);

  // What the driver did so far.
  const TRunRecord& Record() const { return FRecord; }

  // Asks a running folder run to stop before its next map. Safe from any
  // thread and from a signal handler.
  void RequestCancel() { FCancelRequested.store(true); }
  bool CancelRequested() const { return FCancelRequested.load(); }
  // Asks a run to stop at once: the maps in progress end with their
  // workers, which are killed, and fail (TWorkerProcess::StoppedText); their
  // scratch folders go, and the packages they would replace stay. A driver
  // that converts in its own process finishes them, as at a cancel. Safe
  // from any thread and from a signal handler; a folder run forgets it, as
  // a cancel.
  void RequestStop();

  // While held (a window asks whether to stop), a folder run starts no new
  // map and does not end: the maps in progress are finished, and the run
  // goes on when every hold is released, or stops at a cancel. Safe from
  // any thread.
  void Hold();
  void Release();

 private:
  struct TWorker;
  // Converts a map on a worker (or finds its package up to date); touches
  // nothing of the driver's but the worker.
  TConversionReport ConvertMapOn(TWorker& worker, const TConvertSettings& settings, const std::string& source,
                            const std::string& package) const;
  // On the driving thread, before the first `count` workers convert maps
  // that write where `package` goes: their processes are this thread's,
  // running and confined to that place (one that another thread started
  // ends with that thread).
  void PrepareWorkers(int count, const TConvertSettings& settings, const std::string& package);
  // On the driving thread, after: the processes other threads started
  // (after a worker ended) are stopped.
  void SettleWorkers();
  // Converts the maps (source, package) on the workers, until a cancel
  // stops the run; on the driving thread, in list order, calls `begin` and
  // then `end` with its report for each map converted. With one worker,
  // `begin` comes before the map is converted. Returns how many maps were
  // converted.
  int ConvertAll(const std::vector<std::pair<std::string, std::string>>& maps, const TConvertSettings& settings,
                 const std::function<void(int)>& begin,
                 const std::function<void(int, const TConversionReport&)>& end);

  // FindMaps from `folder`, each folder skipped told to the listener.
  std::vector<std::string> SearchMaps(const std::string& folder, std::vector<TSkippedFolder>* skipped = nullptr);
  // Returns once no hold is left or a cancel is asked for.
  void WaitWhileHeld();
  // Keeps the map's record and hands it to the listener.
  void Keep(TMapRecord map);

  TBatchListener& FListener;
  TConvertSettings FSettings;
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  bool FInProcess = false;
  std::string FWorkerProgram;
  uint64_t FRuns = 0;  // the folder runs begun
  bool FUpdate = false;
  TRunRecord FRecord;
  std::atomic<bool> FCancelRequested{false};
  // Readable once a stop is asked for (an eventfd).
  int FStopEvent = -1;
  workerprotocol::TWorkerLimits FLimits;
  std::mutex FHoldLock;
  std::condition_variable FHoldReleased;
  int FHolds = 0;  // under FHoldLock
};

}  // namespace kv::converter
