// The converter's error, and the scratch folders it writes a package in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"

namespace kv::converter {

// A failed step of a conversion; the message says what failed and why.
class TConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Remembers the folders a run has swept for stale scratch folders, so that
// each is swept once per run however many maps it receives. Thread-safe.
class TScratchSweeps {
 public:
  // Sweeps the folder open as `parentFd` unless this run swept it already.
  void SweepOnce(int parentFd);

 private:
  std::mutex FLock;
  std::set<std::pair<dev_t, ino_t>> FSwept;
};

// A scratch folder of the converter's own inside `parent`. From the moment it
// is made until after it is gone, the run that made it holds a lock on the
// folder itself, and inside it a marker file, locked too, tells that it is a
// scratch folder of ours. A sweep removes the scratch folders whose locks it
// can take (left by a killed run: the system drops the locks of a process
// that dies), also those a killed run left without their marker, if they hold
// nothing but what a conversion writes there.
//
// Everything a scratch folder does in its parent (the sweep, making and
// removing the folder) goes through the parent's descriptor, and everything
// written inside it through its own.
class TScratchFolder {
 public:
  // Removes stale scratch folders in `parent` (once per run when `sweeps` is
  // given, else now), then creates a new one.
  explicit TScratchFolder(const TOpenFolder& parent, TScratchSweeps* sweeps = nullptr);
  // The same in the folder `parent` as the system resolves it.
  explicit TScratchFolder(const std::string& parent, TScratchSweeps* sweeps = nullptr);
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  // The folder's path through its descriptor (/proc/self/fd/N): what is
  // written there stays in it, whatever takes the place of its parent.
  const std::string& Path() const { return FPath; }
  int Fd() const { return FDirFd; }
  // `text` with the folder named by its place, as the user knows it,
  // wherever it names it by Path().
  std::string Shown(std::string text) const;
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
  // The same in the folder open as `parentFd`.
  static void Sweep(int parentFd);

 private:
  TFd FParentFd;
  std::string FName;   // in the parent; empty once the folder is gone
  std::string FPath;   // through the folder's descriptor
  std::string FShown;  // by its place
  int FDirFd = -1;   // the folder, locked while the folder lives
  int FLockFd = -1;  // the marker, locked
};

}  // namespace kv::converter
