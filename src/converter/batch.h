// The batch driver: listing, single-map and folder runs with their log.
// The command line and the window both drive conversions through it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "converter/pipeline.h"

namespace kv::converter {

// Where the driver reports; every call happens on the driving thread.
class TBatchListener {
 public:
  virtual ~TBatchListener() = default;
  // One line of the log.
  virtual void Log(const std::string& line) = 0;
  // A text the user is shown in a message box.
  virtual void Message(const std::string& text) = 0;
  // Why the map at `source` failed, when its log line does not say it (a map
  // that does not load is logged as not found, whatever the reader found).
  virtual void FailureReason(const std::string& source, const std::string& reason) { (void)source, (void)reason; }
  // What the package of the map at `source` lacks, one text each (a picture
  // dropped for going over the picture limits).
  virtual void Warning(const std::string& source, const std::string& text) { (void)source, (void)text; }
  virtual void Progress(int position, int maximum) { (void)position, (void)maximum; }
  // Lets a window repaint and take a cancel click.
  virtual void ProcessMessages() {}
};

struct TFolderRunResult {
  int Maps = 0;
  int Errors = 0;
  bool Cancelled = false;
};

class TBatchDriver {
 public:
  // Without a rich-text editor or a picture sandbox in the options, the
  // driver lends every map one of its own.
  TBatchDriver(TBatchListener& listener, TConvertOptions options);
  ~TBatchDriver();

  static constexpr const char* Rule = "------------------------------";
  static constexpr const char* MirrorSuffix = "_KVN";

  // Appends the legacy maps below `folder` to `list`, as paths relative to
  // `root` beginning with the separator ("/a.kv", "/sub/b.kv").
  static void FindMaps(const std::string& root, const std::string& folder, std::vector<std::string>& list);
  // A legacy map's file name: the extension ".kv" in any letter case.
  static bool IsMapFileName(const std::string& name);
  // The mirror folder a folder run writes into.
  static std::string MirrorFolder(const std::string& root);
  // The package path of a map file: the path with "n" appended.
  static std::string PackagePath(const std::string& source) { return source + "n"; }

  // Searches the folder and logs the listing; returns the relative paths.
  std::vector<std::string> ListMaps(const std::string& folder);
  // Converts one map beside itself; true on success.
  bool ConvertSingleMap(const std::string& file);
  // Converts every map below root into the mirror folder.
  TFolderRunResult ConvertFolder(const std::string& root);

  // Asks a running folder run to stop before its next map. Safe from any
  // thread and from a signal handler.
  void RequestCancel() { FCancelRequested.store(true); }
  bool CancelRequested() const { return FCancelRequested.load(); }

 private:
  // ConvertMap, passing on the reason of a load failure.
  std::string Convert(const std::string& source, const std::string& package, const TConvertOptions& options);

  TBatchListener& FListener;
  TConvertOptions FOptions;
  std::unique_ptr<TRichViewEdit> FEditor;
  std::shared_ptr<images::TPictureSandbox> FSandbox;
  std::atomic<bool> FCancelRequested{false};
};

}  // namespace kv::converter
