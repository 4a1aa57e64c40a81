// Files and folders: paths, what a path leads to, the entries of a folder,
// and folders opened once and then used through their descriptors.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kv {

// A folder the system would not make or open, a link where a folder was
// asked for, or a folder no longer at its place: the message says which and
// why, in the user's language.
class TSystemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `name` inside `folder` ("" for none: `name` itself).
std::string JoinPath(const std::string& folder, const std::string& name);
// Removes a folder with everything in it; links are removed, not followed.
void DeleteFolderTree(const std::string& path);
struct TDirEntry {
  std::string Name;
  bool IsDir = false;  // a real folder, not a link to one
};

// The entries of a folder without "." and "..", ordered the way the Windows
// file system lists them (FoldedNameLess); when the folder cannot be read, a
// failure with the system's reason.
TResult<std::vector<TDirEntry>> ListFolder(const std::string& folder);

// The size of a file in bytes; 0 when it cannot be known.
uint64_t FileSize(const std::string& path);

// Why `path` is not a regular file one can read (links followed): empty when
// it is one; otherwise the system's reason (no such file, a loop of links,
// no permission...) or what it is instead (a folder, a FIFO or a device).
std::string RegularFileProblem(const std::string& path);
// The same for a file mode already known (st_mode of stat or fstat).
std::string NotRegularReason(unsigned mode);
inline bool IsRegularFile(const std::string& path) { return RegularFileProblem(path).empty(); }

// Whether the file may be run by this process.
bool IsExecutable(const std::string& path);

bool FolderExists(const std::string& path);  // a folder (links followed)

// Creates the folder and its missing parents; throws TSystemError.
void ForceFolder(const std::string& path);
// The folder part of a path ("" for a bare name), without trailing separator.
std::string ParentFolder(const std::string& path);
// The path without trailing separators ("/" stays).
std::string WithoutTrailingSeparator(std::string path);

// A file descriptor closed when it goes (which also drops its locks).
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd();
  TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TFd& operator=(TFd&& other) noexcept;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }

 private:
  int FFd;
};

// A folder opened once and then used through its descriptor only: what is
// made, written, renamed or removed in it stays in it, whatever takes its
// path meanwhile.
class TOpenFolder {
 public:
  // Opens the folder `path` ("" for the current one), making what is
  // missing of it. `root`, when `path` lies below it, is taken as the
  // system resolves it (a link followed: the user may point it at another
  // disk), and so is the whole of `path` when it does not; each folder below
  // `root` is opened from the one above it without following a link, and
  // made there when missing, so that a link below `root` is refused,
  // whoever made it and whenever. Throws TSystemError.
  explicit TOpenFolder(const std::string& path, const std::string& root = {});
  // The folder when it is there and opens as the constructor would open it;
  // makes nothing.
  static std::optional<TOpenFolder> IfThere(const std::string& path, const std::string& root = {});

  int Fd() const { return FFd.Get(); }
  const std::string& Path() const { return FPath; }
  // Throws TSystemError unless the path, opened again the same way, still
  // leads to this folder: a folder replaced meanwhile (by a link, say) is
  // refused, though nothing written here went there.
  void CheckInPlace() const;

 private:
  TOpenFolder(const std::string& path, const std::string& root, bool make);
  // Opens the root, then each folder below it; makes what is missing when
  // `make`.
  TFd Walk(bool make) const;

  std::string FPath, FRoot;
  std::vector<std::string> FBelow;  // the folders below the root, in order
  TFd FFd;
};

// How TOpenFolder opens a folder: O_PATH, to search and write in it
// through the descriptor only, which asks for no right to read it.
inline constexpr int FolderPathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace kv
