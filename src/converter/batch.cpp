#include "converter/batch.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "converter/fsutil.h"
#include "images/sandbox.h"
#include "richtext/editor.h"

namespace kv::converter {

bool TBatchDriver::IsMapFileName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && AsciiLower(std::string_view(name).substr(dot)) == ".kv";
}

struct TBatchDriver::TWorker {
  std::unique_ptr<TRichViewEdit> Editor;
  std::shared_ptr<images::TPictureSandbox> Sandbox;
  std::unique_ptr<TMapRenderer> Renderer;
  TWorkerContext Context;
};

TBatchDriver::TBatchDriver(TBatchListener& listener, TConvertOptions options, int jobs)
    : FListener(listener), FSettings(options) {
  for (int w = 0; w < std::max(jobs, 1); ++w) {
    auto worker = std::make_unique<TWorker>();
    if (w == 0) worker->Context = options;
    if (!worker->Context.RichEdit) {
      worker->Editor = std::make_unique<rv::TRVEditor>(FSettings.CodePage);
      worker->Context.RichEdit = worker->Editor.get();
    }
    if (!worker->Context.Renderer) {
      worker->Renderer = std::make_unique<TCanvasMapRenderer>(FSettings.Pictures);
      worker->Context.Renderer = worker->Renderer.get();
    }
    if (!worker->Context.Sandbox && !FSettings.PictureDecoder) {
      worker->Sandbox = images::TPictureSandbox::Create();
      worker->Context.Sandbox = worker->Sandbox.get();
    }
    FWorkers.push_back(std::move(worker));
  }
}

int TBatchDriver::AvailableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

TBatchDriver::~TBatchDriver() = default;

void TBatchDriver::FindMaps(const std::string& root, const std::string& folder, std::vector<std::string>& list,
                            std::vector<TSkippedFolder>* skipped) {
  const std::string base = WithoutTrailingSeparator(root);
  std::string why;
  const std::vector<TDirEntry> entries = ListFolder(folder, &why);
  if (!why.empty() && skipped) skipped->push_back({folder, why});
  for (const TDirEntry& e : entries) {
    const std::string path = JoinPath(folder, e.Name);
    if (e.IsDir) {
      std::vector<std::string> sub;
      FindMaps(root, path, sub, skipped);
      list.insert(list.end(), sub.begin(), sub.end());
    } else if (IsMapFileName(e.Name)) {
      list.push_back(path.size() > base.size() ? path.substr(base == "/" ? 0 : base.size()) : path);
    }
  }
}

std::vector<std::string> TBatchDriver::SearchMaps(const std::string& folder, int* skippedFolders) {
  std::vector<std::string> list;
  std::vector<TSkippedFolder> skipped;
  FindMaps(folder, folder, list, &skipped);
  for (const TSkippedFolder& f : skipped) FListener.FolderSkipped(f.Path, f.Reason);
  if (skippedFolders) *skippedFolders = static_cast<int>(skipped.size());
  return list;
}

std::string TBatchDriver::MirrorFolder(const std::string& root) { return WithoutTrailingSeparator(root) + MirrorSuffix; }

std::vector<std::string> TBatchDriver::ListMaps(const std::string& folder) {
  const std::vector<std::string> list = SearchMaps(folder);
  FListener.Log(Rule);
  FListener.Log("Sotto la cartella selezionata: " + folder);
  FListener.Log("sono state trovate " + std::to_string(list.size()) + " mappe da convertire");
  FListener.Log("(nella cartella selezionata e nelle sottocartelle)");
  FListener.Log(Rule);
  for (const std::string& m : list) FListener.Log("Mappa: " + m);
  FListener.Log(Rule);
  return list;
}

TConversionReport TBatchDriver::Convert(const TWorker& worker, const TConvertSettings& settings,
                                        const std::string& source, const std::string& package) const {
  TConvertOptions options;
  static_cast<TConvertSettings&>(options) = settings;
  static_cast<TWorkerContext&>(options) = worker.Context;
  return ConvertMap(source, package, options);
}

void TBatchDriver::Hold() {
  std::lock_guard<std::mutex> hold(FHoldLock);
  ++FHolds;
}

void TBatchDriver::Release() {
  {
    std::lock_guard<std::mutex> hold(FHoldLock);
    FHolds = std::max(FHolds - 1, 0);
  }
  FHoldReleased.notify_all();
}

void TBatchDriver::WaitWhileHeld() {
  // A cancel may come from a signal handler, which cannot notify: it is
  // looked at every tenth of a second.
  std::unique_lock<std::mutex> hold(FHoldLock);
  while (FHolds > 0 && !CancelRequested()) FHoldReleased.wait_for(hold, std::chrono::milliseconds(100));
}

int TBatchDriver::ConvertAll(const std::vector<std::pair<std::string, std::string>>& maps,
                             const TConvertSettings& settings, const std::function<void(int)>& begin,
                             const std::function<void(int, const TConversionReport&)>& end) {
  const int count = static_cast<int>(maps.size());
  const auto convert = [&](const TWorker& w, int i) {
    return Convert(w, settings, maps[size_t(i)].first, maps[size_t(i)].second);
  };
  const auto finish = [&](int i, const TConversionReport& report) {
    FListener.Reported(maps[size_t(i)].first, report);
    end(i, report);
  };
  int done = 0;
  if (FWorkers.size() == 1 || count <= 1) {
    for (; done < count; ++done) {
      WaitWhileHeld();
      if (CancelRequested()) break;
      begin(done);
      finish(done, convert(*FWorkers.front(), done));
    }
    return done;
  }
  // The workers take the maps in list order; their outcomes are reported
  // here in the same order, as one worker would report them. A cancel
  // starts no new map; the maps begun are finished and reported.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::optional<TConversionReport>> outcomes(size_t(count), std::nullopt);
  int next = 0;
  const int started = std::min<int>(static_cast<int>(FWorkers.size()), count);
  int running = started;
  std::vector<std::thread> threads;
  for (int w = 0; w < started; ++w) {
    threads.emplace_back([&, worker = FWorkers[size_t(w)].get()] {
      for (;;) {
        WaitWhileHeld();
        int i;
        {
          std::lock_guard<std::mutex> hold(lock);
          if (next >= count || CancelRequested()) {
            --running;
            break;
          }
          i = next++;
        }
        TConversionReport o = convert(*worker, i);
        std::lock_guard<std::mutex> hold(lock);
        outcomes[size_t(i)] = std::move(o);
        changed.notify_all();
      }
      changed.notify_all();
    });
  }
  for (; done < count; ++done) {
    TConversionReport o;
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return outcomes[size_t(done)] || (done >= next && (running == 0 || CancelRequested())); });
      if (!outcomes[size_t(done)]) break;
      o = std::move(*outcomes[size_t(done)]);
      outcomes[size_t(done)].reset();
    }
    begin(done);
    finish(done, o);
  }
  for (std::thread& t : threads) t.join();
  return done;
}

bool TBatchDriver::ConvertSingleMap(const std::string& file) {
  FListener.Progress(0, 1);
  FListener.ProcessMessages();
  const TConversionReport report = Convert(*FWorkers.front(), FSettings, file, PackagePath(file));
  FListener.Reported(file, report);
  const std::string& error = report.Error;
  FListener.Progress(1, 1);
  FListener.ProcessMessages();
  if (error.empty()) {
    FListener.Log("Conversione effettuata correttamente: " + file);
    FListener.Log(Rule);
    FListener.Message("Conversione della mappa terminata con successo");
    return true;
  }
  FListener.Log("ERRORE nella conversione: \"" + error + "\" nel file: " + file);
  FListener.Log(Rule);
  FListener.Message("Si è verificato un errore nella conversione della mappa: \"" + error + "\"");
  return false;
}

TFolderRunResult TBatchDriver::ConvertFolder(const std::string& root) {
  FCancelRequested.store(false);
  const std::string base = WithoutTrailingSeparator(root);
  const std::string mirror = MirrorFolder(root);
  // Every package folder of the run is swept for stale scratch folders once.
  TScratchSweeps sweeps;
  TConvertSettings settings = FSettings;
  settings.Sweeps = &sweeps;
  TFolderRunResult result;
  const std::vector<std::string> list = SearchMaps(base, &result.SkippedFolders);
  const int count = static_cast<int>(list.size());
  std::vector<std::pair<std::string, std::string>> maps;
  for (const std::string& rel : list) maps.emplace_back(base + rel, PackagePath(mirror + rel));
  result.Maps = count;
  FListener.Progress(0, count);
  FListener.Log("Inizio conversione...");
  const auto begin = [&](int i) {
    FListener.Progress(i, count);
    FListener.ProcessMessages();
    FListener.Log(std::to_string(i + 1) + "/" + std::to_string(count) + " ----------------------------------");
    FListener.Log("Conversione della mappa " + list[size_t(i)]);
  };
  const auto end = [&](int i, const TConversionReport& report) {
    const std::string& rel = list[size_t(i)];
    const std::string& error = report.Error;
    if (!error.empty()) {
      FListener.Log("ERRORE nella conversione: \"" + error + "\" nel file: " + PackagePath(rel));
      ++result.Errors;
    } else {
      FListener.Log("Conversione effettuata correttamente: " + PackagePath(rel));
      ++result.Converted;
    }
    FListener.ProcessMessages();
  };
  ConvertAll(maps, settings, begin, end);
  WaitWhileHeld();
  if (CancelRequested()) {
    result.Cancelled = true;
    FListener.Log(Rule);
    FListener.Log("Conversione INTERROTTA dall'utente!");
    FListener.Log(Rule);
    FListener.Message("Conversione INTERROTTA dall'utente!");
  } else {
    FListener.Progress(count, count);
    FListener.ProcessMessages();
    const std::string summary = "Conversione terminata con " + std::to_string(result.Errors) + " errore/i.";
    FListener.Log(Rule);
    FListener.Log(summary);
    FListener.Log(Rule);
    FListener.Message(summary);
  }
  return result;
}

}  // namespace kv::converter
