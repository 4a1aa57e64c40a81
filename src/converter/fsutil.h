// File-system helpers of the converter.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/sysutil.h"

namespace kv::converter {

// A failed step of a conversion; the message says what failed and why.
class TConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDirEntry {
  std::string Name;
  bool IsDir = false;  // a real folder, not a link to one
};

// The entries of a folder without "." and "..", ordered the way the Windows
// file system lists them (FoldedNameLess); empty when the folder cannot be
// read, and then `error` (when given) receives the system's reason.
std::vector<TDirEntry> ListFolder(const std::string& folder, std::string* error = nullptr);

bool FolderExists(const std::string& path);  // a folder (links followed)
// Milliseconds from `start` until now.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start);

// Creates the folder and its missing parents; throws TConvertError.
void ForceFolder(const std::string& path);
// The folder part of a path ("" for a bare name), without trailing separator.
std::string ParentFolder(const std::string& path);
// The path without trailing separators ("/" stays).
std::string WithoutTrailingSeparator(std::string path);

// Remembers the folders a run has swept for stale scratch folders, so that
// each is swept once per run however many maps it receives. Thread-safe.
class TScratchSweeps {
 public:
  void SweepOnce(const std::string& parent);

 private:
  std::mutex FLock;
  std::set<std::string> FSwept;
};

// A scratch folder of the converter's own inside `parent`. From the moment it
// is made until after it is gone, the run that made it holds a lock on the
// folder itself, and inside it a marker file, locked too, tells that it is a
// scratch folder of ours. A sweep removes the scratch folders whose locks it
// can take (left by a killed run: the system drops the locks of a process
// that dies), also those a killed run left without their marker, if they hold
// nothing but what a conversion writes there.
class TScratchFolder {
 public:
  // Removes stale scratch folders in `parent` (once per run when `sweeps` is
  // given, else now), then creates a new one.
  explicit TScratchFolder(const std::string& parent, TScratchSweeps* sweeps = nullptr);
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // Removes the folder now (also done by the destructor): its content, then
  // the marker, then the folder.
  void Remove();

  static constexpr const char* Prefix = ".kvconv-scratch-";
  static constexpr const char* MarkerName = ".kvconv-scratch";
  // The marker while it is being made: created and locked under this name,
  // it takes MarkerName only then.
  static constexpr const char* NewMarkerName = ".kvconv-scratch.new";
  // The package, complete in the scratch folder before it replaces anything.
  static constexpr const char* PartName = "package.kvn.part";
  // Removes the scratch folders in `parent` that no live run holds.
  static void Sweep(const std::string& parent);

 private:
  std::string FPath;
  int FDirFd = -1;   // the folder, locked while the folder lives
  int FLockFd = -1;  // the marker, locked
};

}  // namespace kv::converter
