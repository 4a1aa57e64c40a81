#include "converter/batch.h"

#include "converter/fsutil.h"
#include "images/sandbox.h"
#include "richtext/editor.h"

namespace kv::converter {

bool TBatchDriver::IsMapFileName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && AsciiLower(std::string_view(name).substr(dot)) == ".kv";
}

TBatchDriver::TBatchDriver(TBatchListener& listener, TConvertOptions options)
    : FListener(listener), FOptions(std::move(options)) {
  if (!FOptions.RichEdit) {
    FEditor = std::make_unique<rv::TRVEditor>(FOptions.CodePage);
    FOptions.RichEdit = FEditor.get();
  }
  if (!FOptions.Sandbox && !FOptions.PictureDecoder) {
    FSandbox = images::TPictureSandbox::Create();
    FOptions.Sandbox = FSandbox.get();
  }
}

TBatchDriver::~TBatchDriver() = default;

void TBatchDriver::FindMaps(const std::string& root, const std::string& folder, std::vector<std::string>& list) {
  const std::string base = WithoutTrailingSeparator(root);
  for (const TDirEntry& e : ListFolder(folder)) {
    const std::string path = JoinPath(folder, e.Name);
    if (e.IsDir) {
      std::vector<std::string> sub;
      FindMaps(root, path, sub);
      list.insert(list.end(), sub.begin(), sub.end());
    } else if (IsMapFileName(e.Name)) {
      list.push_back(path.size() > base.size() ? path.substr(base == "/" ? 0 : base.size()) : path);
    }
  }
}

std::string TBatchDriver::MirrorFolder(const std::string& root) { return WithoutTrailingSeparator(root) + MirrorSuffix; }

std::vector<std::string> TBatchDriver::ListMaps(const std::string& folder) {
  std::vector<std::string> list;
  FindMaps(folder, folder, list);
  FListener.Log(Rule);
  FListener.Log("Sotto la cartella selezionata: " + folder);
  FListener.Log("sono state trovate " + std::to_string(list.size()) + " mappe da convertire");
  FListener.Log("(nella cartella selezionata e nelle sottocartelle)");
  FListener.Log(Rule);
  for (const std::string& m : list) FListener.Log("Mappa: " + m);
  FListener.Log(Rule);
  return list;
}

std::string TBatchDriver::Convert(const std::string& source, const std::string& package,
                                  const TConvertOptions& options) {
  std::string reason;
  std::vector<std::string> warnings;
  const std::string error = ConvertMap(source, package, options, &reason, &warnings);
  if (!reason.empty()) FListener.FailureReason(source, reason);
  for (const std::string& w : warnings) FListener.Warning(source, w);
  return error;
}

bool TBatchDriver::ConvertSingleMap(const std::string& file) {
  FListener.Progress(0, 1);
  FListener.ProcessMessages();
  const std::string error = Convert(file, PackagePath(file), FOptions);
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
  TConvertOptions options = FOptions;
  options.Sweeps = &sweeps;
  std::vector<std::string> list;
  FindMaps(base, base, list);
  const int count = static_cast<int>(list.size());
  TFolderRunResult result;
  result.Maps = count;
  FListener.Progress(0, count);
  FListener.Log("Inizio conversione...");
  for (int i = 0; i < count && !CancelRequested(); ++i) {
    FListener.Progress(i, count);
    FListener.ProcessMessages();
    const std::string& rel = list[static_cast<size_t>(i)];
    FListener.Log(std::to_string(i + 1) + "/" + std::to_string(count) + " ----------------------------------");
    FListener.Log("Conversione della mappa " + rel);
    const std::string error = Convert(base + rel, PackagePath(mirror + rel), options);
    if (!error.empty()) {
      FListener.Log("ERRORE nella conversione: \"" + error + "\" nel file: " + PackagePath(rel));
      ++result.Errors;
    } else {
      FListener.Log("Conversione effettuata correttamente: " + PackagePath(rel));
    }
    FListener.ProcessMessages();
  }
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
