/*
 * Converts one map, or the maps below a folder into a mirror folder, on a fixed set of workers. A
 * worker runs either in this process, when the caller lends a hook, or as a process of its own.
 * ConvertFolder pairs each map with its package and hands the pairs to ConvertAll, which spreads
 * them over threads and reports them in list order on the calling thread. ConvertMapOn takes one
 * map down the path its worker has, so PrepareWorkers must run first: it is what makes the worker
 * processes. The stop flag with its event and the count of holds reach into a run from outside,
 * and FRecord gathers the results of successive runs.
 */
#include "converter/batch.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/sysutil.h"
#include "converter/fsutil.h"
#include "converter/workerconfine.h"
#include "converter/workerprocess.h"
#include "images/sandbox.h"
#include "model/codepage.h"
#include "package/unpack.h"
#include "richtext/editor.h"

namespace kv::converter {

// The last dot decides and case does not count: "a.KV" is a map, "a.kv.bak" is not.
bool TBatchDriver::IsMapFileName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && AsciiLower(std::string_view(name).substr(dot)) == ".kv";
}

// One lane of conversions, used by one thread at a time. Either Context is filled, or Process is;
// ConvertMapOn chooses by whether Process is set.
struct TBatchDriver::TWorker {
  // In the driver's process: the conversions' context.
  std::unique_ptr<TRichViewEdit> Editor;
  std::shared_ptr<images::TPictureSandbox> Sandbox;
  std::unique_ptr<TMapRenderer> Renderer;
  // Points to the objects above or to those the caller lent, which the worker does not own and
  // which must outlive it.
  TWorkerContext Context;
  // Else the worker process, made when first needed.
  std::unique_ptr<TWorkerProcess> Process;
};

namespace {

// One lent hook is enough to keep all the workers in this process, as the settings and requests
// sent to a worker process carry none.
bool LendsHook(const TConvertOptions& o) {
  return o.PictureDecoder || o.PicturePainter || o.Fields || o.RichEdit || o.TitleLayout || o.Renderer || o.Sandbox;
}

}  // namespace

// The event is non-blocking because ConvertFolder empties it by reading until a read fails; a
// blocking one would hang there.
TBatchDriver::TBatchDriver(TBatchListener& listener, TConvertOptions options, int jobs,
                           workerprotocol::TWorkerLimits limits)
    : FListener(listener), FSettings(options), FInProcess(LendsHook(options)),
      FWorkerProgram(TWorkerProcess::DefaultProgram()), FStopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FLimits(limits) {
  // There is at least one worker, even for zero or negative `jobs`: ConvertAll and
  // ConvertSingleMap use FWorkers.front() without a check.
  for (int w = 0; w < std::max(jobs, 1); ++w) {
    auto worker = std::make_unique<TWorker>();
    if (!FInProcess) {
      FWorkers.push_back(std::move(worker));
      continue;
    }
    // Only the first worker takes the lent context. The others start from an empty one and get an
    // editor and a renderer of their own, so that threads do not share the lent ones.
    if (w == 0) worker->Context = options;
    if (!worker->Context.RichEdit) {
      worker->Editor = std::make_unique<rv::TRVEditor>(FSettings.CodePage);
      worker->Context.RichEdit = worker->Editor.get();
    }
    if (!worker->Context.Renderer) {
      worker->Renderer = std::make_unique<TCanvasMapRenderer>(FSettings.PicturePainter);
      worker->Context.Renderer = worker->Renderer.get();
    }
    // A lent decoder takes the sandbox's place, so none is made then.
    if (!worker->Context.Sandbox && !FSettings.PictureDecoder) {
      worker->Sandbox = images::TPictureSandbox::Create();
      worker->Context.Sandbox = worker->Sandbox.get();
    }
    FWorkers.push_back(std::move(worker));
  }
}

// The affinity mask counts only the processors this process may run on, as under taskset. The
// fallback may answer 0 when the number is unknown, hence the lower bound of 1.
int TBatchDriver::AvailableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int TBatchDriver::DefaultJobs() {
  const int cores = AvailableCores();
  uint64_t free = 0;
  // The "e" opens the file close-on-exec, so a program started meanwhile does not inherit it. When
  // the file or its line is missing, `free` stays 0 and JobsFor goes by the processors alone.
  if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) free = uint64_t{kb} << 10;
    std::fclose(f);
  }
  return JobsFor(cores, free);
}

// One job for each whole WorkerMemoryShare of free memory, but no more than the processors: with 8
// processors, room for three and a half shares gives 3 jobs, and room for half a share still gives
// 1.
int TBatchDriver::JobsFor(int cores, uint64_t freeBytes) {
  // Without a figure of the memory, the processors alone.
  if (freeBytes == 0) return std::max(cores, 1);
  return static_cast<int>(std::clamp<uint64_t>(freeBytes / WorkerMemoryShare, 1, uint64_t(std::max(cores, 1))));
}

TBatchDriver::~TBatchDriver() {
  // The workers end together: each is told before any is waited for.
  for (const auto& w : FWorkers)
    if (w->Process) w->Process->Close();
  // The worker processes were handed the stop event by SetStop, so they go before its descriptor
  // is closed.
  FWorkers.clear();
  if (FStopEvent >= 0) ::close(FStopEvent);
}

// Does no more than an atomic store and a write, so that a signal handler can call it. The flag is
// set first: whoever the event wakes finds it set. The event stays readable until it is read,
// which ConvertFolder does at its start.
void TBatchDriver::RequestStop() {
  FCancelRequested.store(true);
  const uint64_t one = 1;
  if (FStopEvent >= 0) (void)!::write(FStopEvent, &one, sizeof one);
}

// Makes, places and starts the first `count` worker processes, before any map is given out. With
// in-process workers there is nothing to do. Processes are kept between runs: a later call starts
// again only one that no longer runs.
void TBatchDriver::PrepareWorkers(int count, const TConvertSettings& run, const std::string& package) {
  if (FInProcess) return;
  workerprotocol::TMapRequest first;
  first.Package = package;
  first.PackageRoot = run.PackageRoot;
  // Worked out once, from the first map's package and the run's PackageRoot, and given to every
  // worker prepared here.
  const std::string place = WritablePlace(first);
  workerprotocol::TWorkerSettings settings;
  // An empty name stands for no code page chosen.
  settings.CodePage = FSettings.CodePage ? FSettings.CodePage->Name() : std::string();
  settings.PictureHelper = images::TPictureSandbox::DefaultHelperPath();
  settings.Separators = FSettings.Separators;
  settings.Verify = FSettings.Verify;
  // A lower bound the driver was started with stays the workers'.
  settings.MemoryBytes = std::min(FLimits.MemoryBytes, HardLimit(RLIMIT_AS));
  for (int w = 0; w < count && w < Jobs(); ++w) {
    // A reference into the worker, so the process made here stays with it. The settings count only
    // when the process object is first made, while the place is given anew at each preparation.
    std::unique_ptr<TWorkerProcess>& process = FWorkers[size_t(w)]->Process;
    if (!process) {
      process = std::make_unique<TWorkerProcess>(FWorkerProgram, settings, FLimits.CpuSecondsPerMap);
      process->SetStop(FStopEvent);
    }
    process->Disown();
    process->PrepareFor(place);
    // One that cannot start fails each of its maps, saying why.
    if (!process->Running()) (void)process->Start();
  }
}

void TBatchDriver::SettleWorkers() {
  for (const auto& w : FWorkers)
    if (w->Process) w->Process->Disown();
}

// Goes depth first and adds the maps below `folder` to `list`, as paths relative to `root` that
// begin with "/". A folder that cannot be read is noted with its reason and the search goes on
// with the others.
void TBatchDriver::FindMaps(const std::string& root, const std::string& folder, std::vector<std::string>& list,
                            std::vector<TSkippedFolder>* skipped) {
  const std::string base = WithoutTrailingSeparator(root);
  const TResult<std::vector<TDirEntry>> entries = ListFolder(folder);
  if (!entries) {
    if (skipped) skipped->push_back({folder, entries.Why()});
    return;
  }
  for (const TDirEntry& e : *entries) {
    const std::string path = JoinPath(folder, e.Name);
    if (e.IsDir) {
      std::vector<std::string> sub;
      FindMaps(root, path, sub, skipped);
      list.insert(list.end(), sub.begin(), sub.end());
    } else if (IsMapFileName(e.Name)) {
      // With the base "/m", "/m/a/b.kv" becomes "/a/b.kv". The base "/" is itself the leading
      // slash, so nothing is cut there; cutting it would lose the slash ConvertFolder counts on
      // when it appends the path to a folder.
      list.push_back(path.size() > base.size() ? path.substr(base == "/" ? 0 : base.size()) : path);
    }
  }
}

// The listener hears of the unreadable folders once the whole search is over. `skipped` may be
// null; otherwise its former content is replaced, not added to.
std::vector<std::string> TBatchDriver::SearchMaps(const std::string& folder, std::vector<TSkippedFolder>* skipped) {
  std::vector<std::string> list;
  std::vector<TSkippedFolder> found;
  FindMaps(folder, folder, list, &found);
  for (const TSkippedFolder& f : found) FListener.FolderSkipped(f.Path, f.Reason);
  if (skipped) *skipped = std::move(found);
  return list;
}

std::string TBatchDriver::MirrorFolder(const std::string& root) { return WithoutTrailingSeparator(root) + MirrorSuffix; }

// The log and the boxes show names, and reasons that hold them, escaped
// (EscapedText): a name's line end or a terminal's escape sequence shows
// as text, on the name's own line, and does not reach the terminal.
std::vector<std::string> TBatchDriver::ListMaps(const std::string& folder) {
  // Nothing is converted here. Only the lines logged are escaped: the list returned keeps the
  // exact bytes, with which the files can be opened.
  const std::vector<std::string> list = SearchMaps(folder);
  FListener.Log(Rule);
  FListener.Log("Sotto la cartella selezionata: " + EscapedText(folder));
  FListener.Log("sono state trovate " + std::to_string(list.size()) + " mappe da convertire");
  FListener.Log("(nella cartella selezionata e nelle sottocartelle)");
  FListener.Log(Rule);
  for (const std::string& m : list) FListener.Log("Mappa: " + EscapedText(m));
  FListener.Log(Rule);
  return list;
}

// Counts over the whole record, which ConvertSingleMap and ConvertFolder keep adding to, and not
// over the last run alone.
int TRunRecord::Count(TOutcome outcome) const {
  return static_cast<int>(
      std::count_if(Maps.begin(), Maps.end(), [&](const TMapRecord& m) { return m.Report.Outcome() == outcome; }));
}

// A failure here is an answer, not an error: it says why the package must be made again. The
// package is checked before the map is looked at, so a damaged one is refused whatever the state
// of its map.
TResult<> TBatchDriver::PackageUpToDate(const std::string& source, const std::string& package) {
  if (!IsRegularFile(package)) return Failed("il pacchetto non c'è");
  const TResult<package::TSourceStamp> made = package::QuickCheckPackage(package);
  if (!made) return made.Failure();
  // The map as it is now against what the package was made from.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return Failed(SysMessage("Impossibile esaminare la mappa", source));
  const package::TSourceStamp now = package::SourceStampOf(st, source);
  // Compared on its own first, so that a package made from another map gets that reason and not
  // the one about a changed map.
  if (now.Name != made->Name)
    return Failed("il pacchetto è stato fatto da un'altra mappa («" + EscapedText(made->Name) + "»)");
  if (now != *made) return Failed("la mappa è cambiata da quando il pacchetto è stato fatto");
  return {};
}

namespace {

// Adds the packages without maps below the mirror's folder `rel` ("" for
// the mirror itself, "/sub" for a folder in it) to `found`.
void SearchPackagesWithoutMaps(const std::string& root, const std::string& mirror, const std::string& rel,
                               std::vector<std::string>& found) {
  // No package is found in a folder that cannot be read.
  const TResult<std::vector<TDirEntry>> entries = ListFolder(mirror + rel);
  if (!entries) return;
  for (const TDirEntry& e : *entries) {
    const std::string path = rel + "/" + e.Name;
    if (e.IsDir) {
      // Scratch folders are passed over: what lies in them is not reported as a package.
      if (e.Name.rfind(TScratchFolder::Prefix, 0) != 0) SearchPackagesWithoutMaps(root, mirror, path, found);
      continue;
    }
    // A package's name is its map's with "n" appended.
    if (!e.Name.ends_with('n') || !TBatchDriver::IsMapFileName(e.Name.substr(0, e.Name.size() - 1)))
      continue;
    struct stat st {};
    // Only the final "n" is dropped: "/sub/a.kvn" in the mirror is looked up as "/sub/a.kv" below
    // the root.
    const std::string map = root + path.substr(0, path.size() - 1);
    // lstat counts a link as a map even when its target is gone. Only ENOENT and ENOTDIR (a folder
    // on the way is now a file) show that the map is missing; after another error, such as a
    // refused access, the package is not reported.
    if (::lstat(map.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) found.push_back(mirror + path);
  }
}

}  // namespace

// The trailing separators go because the relative paths begin with one. A mirror that does not
// exist yet gives an empty list.
std::vector<std::string> TBatchDriver::FindPackagesWithoutMaps(const std::string& root, const std::string& mirror) {
  std::vector<std::string> found;
  SearchPackagesWithoutMaps(WithoutTrailingSeparator(root), WithoutTrailingSeparator(mirror), "", found);
  return found;
}

TConversionReport TBatchDriver::ConvertOrKeep(const std::string& source, const std::string& package,
                                              const TConvertOptions& options, bool update) {
  // A package is up to date only where the conversion would write it: not
  // through a link below the mirror folder.
  const std::optional<TOpenFolder> folder =
      update ? TOpenFolder::IfThere(ParentFolder(package), options.PackageRoot) : std::nullopt;
  // Without `update`, or when the package's folder is not there, there is nothing to keep and the
  // map is converted at once.
  if (folder) {
    const auto start = std::chrono::steady_clock::now();
    // What a killed run left in the folder goes even when none of its maps
    // is converted again.
    if (options.Sweeps) options.Sweeps->SweepOnce(folder->Fd());
    // The reason is dropped: whatever keeps the package from being found up to date, the answer is
    // to convert the map.
    if (PackageUpToDate(source, package)) {
      TConversionReport kept;
      kept.Skipped = true;
      kept.PackageBytes = FileSize(package);
      kept.Milliseconds = MillisecondsSince(start);
      return kept;
    }
  }
  return ConvertMap(source, package, options);
}

// Runs on the thread that has this worker, at the same time as calls for other workers, so it only
// reads the driver's own members.
TConversionReport TBatchDriver::ConvertMapOn(TWorker& worker, const TConvertSettings& settings, const std::string& source,
                                        const std::string& package) const {
  // The worker finds a package up to date too: it reads the package, a file
  // that may be damaged in any way, with libzip.
  if (worker.Process) {
    workerprotocol::TMapRequest request;
    request.Source = source;
    request.Package = package;
    request.PackageRoot = settings.PackageRoot;
    request.Update = FUpdate;
    // The sweeps object lives in this process and cannot be sent. The worker gets a yes or no and
    // the run's number instead, which tells this run from an earlier one it served.
    request.SweepOncePerRun = settings.Sweeps != nullptr;
    request.Run = FRuns;
    return worker.Process->ConvertMap(request);
  }
  TConvertOptions options;
  // The options are put together from their two bases: the settings shared by the whole run and
  // the context that belongs to this worker.
  static_cast<TConvertSettings&>(options) = settings;
  static_cast<TWorkerContext&>(options) = worker.Context;
  return ConvertOrKeep(source, package, options, FUpdate);
}

// Holds are counted, so several may overlap and the conversions go on only when each has been
// released. A map already being converted is not interrupted.
void TBatchDriver::Hold() {
  std::lock_guard<std::mutex> hold(FHoldLock);
  ++FHolds;
}

void TBatchDriver::Release() {
  {
    std::lock_guard<std::mutex> hold(FHoldLock);
    // Kept from going below zero: at -1 the next Hold would only bring the count to 0 and hold
    // nothing.
    FHolds = std::max(FHolds - 1, 0);
  }
  // All are woken, as every worker thread and the thread that runs the conversion may be waiting.
  FHoldReleased.notify_all();
}

// A cancel ends the wait even while holds remain, so callers look at CancelRequested afterwards
// before they start anything.
void TBatchDriver::WaitWhileHeld() {
  // A cancel may come from a signal handler, which cannot notify: it is
  // looked at every tenth of a second.
  std::unique_lock<std::mutex> hold(FHoldLock);
  while (FHolds > 0 && !CancelRequested()) FHoldReleased.wait_for(hold, std::chrono::milliseconds(100));
}

// Gives how many maps were reported, which are the first ones of the list. `begin` and `end` are
// called in pairs on the calling thread only, so they may touch the driver's state without a lock.
int TBatchDriver::ConvertAll(const std::vector<std::pair<std::string, std::string>>& maps,
                             const TConvertSettings& settings, const std::function<void(int)>& begin,
                             const std::function<void(int, const TConversionReport&)>& end) {
  const int count = static_cast<int>(maps.size());
  const auto convert = [&](TWorker& w, int i) {
    return ConvertMapOn(w, settings, maps[size_t(i)].first, maps[size_t(i)].second);
  };
  int done = 0;
  // One worker or one map needs no threads. Here `begin` comes before its map is converted; with
  // threads it comes when the outcome is ready to be reported.
  if (FWorkers.size() == 1 || count <= 1) {
    if (count > 0) PrepareWorkers(1, settings, maps.front().second);
    for (; done < count; ++done) {
      WaitWhileHeld();
      if (CancelRequested()) break;
      begin(done);
      end(done, convert(*FWorkers.front(), done));
    }
    return done;
  }
  // The workers take the maps in list order; their outcomes are reported
  // here in the same order, as one worker would report them. A cancel
  // starts no new map; the maps begun are finished and reported.
  std::mutex lock;
  std::condition_variable changed;
  // One slot for each map, filled in whatever order the maps finish: when the third is done before
  // the second, it waits in its slot until the second has been reported.
  std::vector<std::optional<TConversionReport>> outcomes(size_t(count), std::nullopt);
  int next = 0;
  const int started = std::min<int>(static_cast<int>(FWorkers.size()), count);
  PrepareWorkers(started, settings, maps.front().second);
  // Set in full before any thread starts. Were it counted up by the threads, the wait below could
  // see 0 while no map had been taken yet and end the run. From here on it changes only under
  // `lock`.
  int running = started;
  std::vector<std::thread> threads;
  for (int w = 0; w < started; ++w) {
    threads.emplace_back([&, worker = FWorkers[size_t(w)].get()] {
      for (;;) {
        // Waited for without `lock`, so that held workers do not keep another from handing in its
        // outcome.
        WaitWhileHeld();
        int i;
        {
          std::lock_guard<std::mutex> hold(lock);
          // The cancel is looked at and the index taken under one lock, so each map goes to one
          // worker and none is taken once the reporting loop has seen the cancel.
          if (next >= count || CancelRequested()) {
            --running;
            break;
          }
          i = next++;
        }
        // Converted with the lock released; otherwise the workers would go one at a time.
        TConversionReport o = convert(*worker, i);
        std::lock_guard<std::mutex> hold(lock);
        outcomes[size_t(i)] = std::move(o);
        changed.notify_all();
      }
      // A thread that leaves brings no outcome, yet the loop below may be waiting for `running` to
      // reach 0.
      changed.notify_all();
    });
  }
  for (; done < count; ++done) {
    TConversionReport o;
    {
      std::unique_lock<std::mutex> hold(lock);
      // Ends when the outcome is there, or when this map was not taken and will not be. After a
      // cancel with next at 5 and done at 3, the maps 3 and 4 are still awaited and reported, and
      // the loop ends at 5.
      changed.wait(hold, [&] { return outcomes[size_t(done)] || (done >= next && (running == 0 || CancelRequested())); });
      if (!outcomes[size_t(done)]) break;
      // Moved out and the slot emptied, so that the reports of a long run do not pile up here. The
      // lock is released before the callbacks, and a slow listener does not hold up the workers.
      o = std::move(*outcomes[size_t(done)]);
      outcomes[size_t(done)].reset();
    }
    begin(done);
    end(done, o);
  }
  // The threads use this function's locals by reference, so they must end before it returns, and
  // before SettleWorkers touches the processes they use.
  for (std::thread& t : threads) t.join();
  SettleWorkers();
  return done;
}

// The listener is told first, as the move leaves `map` without its content.
void TBatchDriver::Keep(TMapRecord map) {
  FListener.Reported(map);
  FRecord.Maps.push_back(std::move(map));
}

// The package goes to PackagePath(file), not into a mirror folder. True also for a package found
// up to date and left as it was.
bool TBatchDriver::ConvertSingleMap(const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  // Set by the first run only, while the milliseconds add up: one record covers all the runs of
  // this driver.
  if (FRecord.Started == 0) FRecord.Started = std::time(nullptr);
  FListener.Progress(0, 1);
  FListener.ProcessMessages();
  const std::string package = PackagePath(file);
  PrepareWorkers(1, FSettings, package);
  const TConversionReport report = ConvertMapOn(*FWorkers.front(), FSettings, file, package);
  Keep({file, package, "", file, report});
  FRecord.Milliseconds += MillisecondsSince(start);
  FListener.Progress(1, 1);
  FListener.ProcessMessages();
  switch (report.Outcome()) {
    case TOutcome::Skipped:
      FListener.Log("Già convertita: " + EscapedText(file));
      FListener.Log(Rule);
      FListener.Information("La mappa è già convertita: il suo pacchetto è aggiornato");
      return true;
    case TOutcome::Converted:
      FListener.Log("Conversione effettuata correttamente: " + EscapedText(file));
      FListener.Log(Rule);
      FListener.Information("Conversione della mappa terminata con successo");
      return true;
    case TOutcome::Failed:
      break;
  }
  FListener.Log("ERRORE nella conversione: \"" + EscapedText(report.Error) + "\" nel file: " + EscapedText(file));
  FListener.Log(Rule);
  FListener.Message("Si è verificato un errore nella conversione della mappa: \"" + EscapedText(report.Error) + "\"");
  return false;
}

TFolderRunResult TBatchDriver::ConvertFolder(const std::string& root) {
  const auto start = std::chrono::steady_clock::now();
  if (FRecord.Started == 0) FRecord.Started = std::time(nullptr);
  FCancelRequested.store(false);
  // One read takes the event's whole count and the next fails, which ends the loop. A stop left
  // from an earlier run would otherwise still be signalled to the workers in this one.
  for (uint64_t stops; ::read(FStopEvent, &stops, sizeof stops) > 0;) {
  }
  const std::string base = WithoutTrailingSeparator(root);
  const std::string mirror = MirrorFolder(root);
  // Every package folder of the run is swept for stale scratch folders once.
  TScratchSweeps sweeps;
  // Sent with each request, so that a worker process kept from the last run can tell that a new
  // one has begun.
  ++FRuns;
  // A copy, because Sweeps points to a local of this call: left in FSettings it would dangle once
  // the run is over.
  TConvertSettings settings = FSettings;
  settings.Sweeps = &sweeps;
  settings.PackageRoot = mirror;
  TFolderRunResult result;
  std::vector<TSkippedFolder> skipped;
  const std::vector<std::string> list = SearchMaps(base, &skipped);
  result.SkippedFolders = static_cast<int>(skipped.size());
  FRecord.Folders.push_back(base);
  FRecord.SkippedFolders.insert(FRecord.SkippedFolders.end(), skipped.begin(), skipped.end());
  // These packages are reported and recorded only; nothing here removes them.
  for (const std::string& package : FindPackagesWithoutMaps(base, mirror)) {
    FListener.PackageWithoutMap(package);
    FRecord.PackagesWithoutMaps.push_back(package);
  }
  const int count = static_cast<int>(list.size());
  std::vector<std::pair<std::string, std::string>> maps;
  // For the base "/m" and "/a/b.kv", the source is "/m/a/b.kv" and the package has the same place
  // below the mirror. `maps` and `list` share their indexes, on which the two callbacks rely.
  for (const std::string& rel : list) maps.emplace_back(base + rel, PackagePath(mirror + rel));
  result.Maps = count;
  FListener.Progress(0, count);
  FListener.Log("Inizio conversione...");
  const auto begin = [&](int i) {
    FListener.Progress(i, count);
    FListener.ProcessMessages();
    FListener.Log(std::to_string(i + 1) + "/" + std::to_string(count) + " ----------------------------------");
    FListener.Log("Conversione della mappa " + EscapedText(list[size_t(i)]));
  };
  const auto end = [&](int i, const TConversionReport& report) {
    const std::string& rel = list[size_t(i)];
    Keep({maps[size_t(i)].first, maps[size_t(i)].second, base, rel, report});
    switch (report.Outcome()) {
      case TOutcome::Failed:
        FListener.Log("ERRORE nella conversione: \"" + EscapedText(report.Error) + "\" nel file: " +
                      EscapedText(PackagePath(rel)));
        ++result.Errors;
        break;
      case TOutcome::Skipped:
        FListener.Log("Già convertita: " + EscapedText(PackagePath(rel)));
        ++result.UpToDate;
        break;
      case TOutcome::Converted:
        FListener.Log("Conversione effettuata correttamente: " + EscapedText(PackagePath(rel)));
        ++result.Converted;
        break;
    }
    FListener.ProcessMessages();
  };
  const int done = ConvertAll(maps, settings, begin, end);
  // A hold still in force after the last map also delays the closing messages, and a cancel made
  // during it is seen by the test that follows.
  WaitWhileHeld();
  FRecord.Milliseconds += MillisecondsSince(start);
  if (CancelRequested()) {
    result.Cancelled = FRecord.Cancelled = true;
    // Maps begun before the cancel were finished and reported, so they are not counted: with 10
    // maps and 7 reported, 3 were not started. A cancel after the last map gives 0, yet the run
    // still counts as cancelled.
    FRecord.NotStarted += count - done;
    FListener.Log(Rule);
    FListener.Log("Conversione INTERROTTA dall'utente!");
    FListener.Log(Rule);
    // The box, not the log, says what the run left undone.
    FListener.Message("Conversione INTERROTTA dall'utente!\nMappe non avviate: " + std::to_string(count - done));
  } else {
    FListener.Progress(count, count);
    FListener.ProcessMessages();
    std::string summary = "Conversione terminata con " + std::to_string(result.Errors) + " errore/i.";
    FListener.Log(Rule);
    FListener.Log(summary);
    // Without an update run no package is kept, so the count would always be 0 and is left out.
    if (FUpdate) {
      const std::string kept = "Mappe già convertite, lasciate come erano: " + std::to_string(result.UpToDate);
      FListener.Log(kept);
      summary += "\n" + kept;
    }
    FListener.Log(Rule);
    FListener.Information(summary);
  }
  return result;
}

}  // namespace kv::converter
