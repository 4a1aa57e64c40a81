#include "converter/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>
#include <utility>

#include "base/sysutil.h"
#include "package/unpack.h"

namespace kv::converter {

// ---------------------------------------------------------------------------
// Scratch folders
//
// The run that makes a scratch folder locks the folder itself (flock on the
// folder opened read-only) right after making it and keeps the lock until the
// folder is gone. A sweep removes a scratch folder only while it holds that
// lock itself, so never one a live run owns: the system drops a lock when its
// owner dies, and a run that finds its fresh folder already locked (a sweep
// came between its making and the lock) leaves it to that sweep and makes
// another. The marker file, locked too, is kept: it says the folder is ours,
// and its lock keeps the sweeps of runs that know no folder lock away.

namespace {

// A try is lost only to a sweep that lists the parent folder between the
// making and the lock, which each sweep does about once. Sweeps without
// pause (the stress test) took up to seven tries in a row.
constexpr int kCreateTries = 64;

// Takes the lock of an open file or folder without waiting: 1 when taken,
// 0 when someone holds it, -1 when the file system cannot lock it.
int TryFlock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
  return errno == EWOULDBLOCK ? 0 : -1;
}

// Takes the lock of a marker file; -1 when another live run holds it or the
// file cannot be opened (errno says why).
int TryLock(int dirFd, const char* marker, int flags) {
  const int fd = ::openat(dirFd, marker, flags | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The entries of the folder open as `dirFd` (without "." and ".."), with
// their types as lstat gives them (links not followed); false when the
// folder cannot be read.
bool ReadFolderAt(int dirFd, std::vector<std::pair<std::string, mode_t>>& entries) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return false;
  DIR* d = ::fdopendir(listFd);
  if (!d) {
    ::close(listFd);
    return false;
  }
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    mode_t type = 0;
    switch (e->d_type) {
      case DT_DIR: type = S_IFDIR; break;
      case DT_REG: type = S_IFREG; break;
      case DT_LNK: type = S_IFLNK; break;
      default: {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = st.st_mode & S_IFMT;
      }
    }
    entries.emplace_back(name, type);
  }
  ::closedir(d);
  return true;
}

// Removes everything inside the folder open as `dirFd` but the entry named
// `keep` (none when null); links are removed, not followed.
void RemoveContent(int dirFd, const char* keep) {
  std::vector<std::pair<std::string, mode_t>> entries;
  ReadFolderAt(dirFd, entries);
  for (const auto& [name, type] : entries) {
    if (keep && name == keep) continue;
    if (type == S_IFDIR) {
      const TFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) RemoveContent(sub.Get(), nullptr);
      ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dirFd, name.c_str(), 0);
    }
  }
}

// A character mkdtemp puts in place of the X's of its template.
bool IsTemplateChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `name` is `stem` followed by the six characters of mkdtemp or mkstemp.
bool IsTemporaryName(std::string_view name, std::string_view stem) {
  return name.size() == stem.size() + 6 && name.substr(0, stem.size()) == stem &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(), IsTemplateChar);
}

// Whether an entry at the top of a scratch folder is one a conversion writes
// there: the package's files and resources, the part file (first written by
// libzip under the part's name plus a dot and six characters) and the marker.
bool IsConversionEntry(const std::string& name, mode_t type) {
  if (type == S_IFDIR) return name == "resources" || IsTemporaryName(name, package::TUnpackedPackage::Prefix);
  if (type != S_IFREG) return false;
  if (name == TScratchFolder::MarkerName || name == TScratchFolder::NewMarkerName || name == TScratchFolder::PartName)
    return true;
  const std::vector<std::string>& head = package::PackageHeadEntries;
  if (std::find(head.begin(), head.end(), name) != head.end()) return true;
  return IsTemporaryName(name, std::string(TScratchFolder::PartName) + ".");
}

// Whether a folder without a marker is a scratch folder a killed run left:
// named as ours are named, holding nothing but what a conversion writes.
bool LooksLikeScratch(const std::string& name, int dirFd) {
  if (!IsTemporaryName(name, TScratchFolder::Prefix)) return false;
  std::vector<std::pair<std::string, mode_t>> entries;
  if (!ReadFolderAt(dirFd, entries)) return false;
  return std::all_of(entries.begin(), entries.end(),
                     [](const auto& e) { return IsConversionEntry(e.first, e.second); });
}

// Removes the scratch folder `name` in the folder open as `parentFd` if no
// live run owns it.
void SweepFolder(int parentFd, const std::string& name) {
  const TFd dir(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  // A held folder lock: a live run owns the folder, or another sweep is
  // removing it. Where the file system cannot lock folders, only a marker
  // whose lock is free shows that no live run owns it.
  const int dirLock = TryFlock(dir.Get());
  if (dirLock == 0) return;
  // The folder is still there and still at its place: its run may have
  // removed it between our opening it and taking the lock.
  struct stat held {}, there {};
  if (::fstat(dir.Get(), &held) != 0 || held.st_nlink == 0 ||
      ::fstatat(parentFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != held.st_dev ||
      there.st_ino != held.st_ino)
    return;
  const TFd marker(TryLock(dir.Get(), TScratchFolder::MarkerName, O_RDWR | O_NOFOLLOW));
  if (!marker) {
    // Held by a live run, or not a marker of ours.
    if (errno != ENOENT || dirLock != 1) return;
    // Without its marker (a run killed while making or removing the folder)
    // only a folder that cannot be anything but ours is removed.
    if (!LooksLikeScratch(name, dir.Get())) return;
  }
  // A fresh marker still held: a run that knows no folder lock is making it.
  const TFd fresh(TryLock(dir.Get(), TScratchFolder::NewMarkerName, O_RDWR | O_NOFOLLOW));
  if (!fresh && errno != ENOENT) return;
  // Content first, then the marker, then the folder: a sweep killed halfway
  // leaves a folder the next sweep still knows.
  RemoveContent(dir.Get(), TScratchFolder::MarkerName);
  ::unlinkat(dir.Get(), TScratchFolder::MarkerName, 0);
  ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Makes a folder of a new name, `stem` followed by six characters as
// mkdtemp's, in the folder open as `parentFd`; returns the name, or an
// empty one with errno set.
std::string MakeTemporaryFolder(int parentFd, const std::string& stem) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // As mkdtemp, a taken name is tried again with other characters.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += kChars[generator() % (sizeof kChars - 1)];
    if (::mkdirat(parentFd, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

void TScratchSweeps::SweepOnce(int parentFd) {
  struct stat st {};
  if (::fstat(parentFd, &st) != 0) return TScratchFolder::Sweep(parentFd);
  std::lock_guard<std::mutex> hold(FLock);
  if (FSwept.insert({st.st_dev, st.st_ino}).second) TScratchFolder::Sweep(parentFd);
}

void TScratchFolder::Sweep(const std::string& parent) {
  const TFd dir(::open(parent.empty() ? "." : parent.c_str(), FolderPathFlags));
  if (dir) Sweep(dir.Get());
}

void TScratchFolder::Sweep(int parentFd) {
  const size_t prefixLength = std::char_traits<char>::length(Prefix);
  std::vector<std::pair<std::string, mode_t>> entries;
  ReadFolderAt(parentFd, entries);
  for (const auto& [name, type] : entries)
    if (type == S_IFDIR && name.size() > prefixLength && name.compare(0, prefixLength, Prefix) == 0)
      SweepFolder(parentFd, name);
}

TScratchFolder::TScratchFolder(const std::string& parent, TScratchSweeps* sweeps)
    : TScratchFolder(TOpenFolder(parent), sweeps) {}

TScratchFolder::TScratchFolder(const TOpenFolder& parent, TScratchSweeps* sweeps)
    : FParentFd(::fcntl(parent.Fd(), F_DUPFD_CLOEXEC, 0)) {
  if (!FParentFd) throw TConvertError(SysMessage("Impossibile creare una cartella temporanea in", parent.Path()));
  if (sweeps)
    sweeps->SweepOnce(FParentFd.Get());
  else
    Sweep(FParentFd.Get());
  int err = 0;
  for (int attempt = 0; attempt < kCreateTries && FName.empty(); ++attempt) {
    const std::string name = MakeTemporaryFolder(FParentFd.Get(), Prefix);
    if (name.empty()) throw TConvertError(SysMessage("Impossibile creare una cartella temporanea in", parent.Path()));
    const int fd = ::openat(FParentFd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Gone already: a sweep found it before we could lock it.
      err = errno;
      if (err == ENOENT) continue;
      throw TConvertError(SysMessage("Impossibile creare la cartella temporanea", JoinPath(parent.Path(), name), err));
    }
    // A sweep holding the lock removes the folder; one that held it has
    // removed it (the lock is then on a folder no longer there). Either
    // way the folder is not ours to use. A file system that cannot lock
    // folders leaves the marker alone to keep the folder.
    struct stat st {};
    if (TryFlock(fd) == 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      err = EEXIST;
      ::close(fd);
      continue;
    }
    FName = name;
    FDirFd = fd;
  }
  if (FName.empty())
    throw TConvertError(SysMessage("Impossibile creare una cartella temporanea in", parent.Path(), err));
  FPath = "/proc/self/fd/" + std::to_string(FDirFd);
  FShown = JoinPath(parent.Path(), FName);
  // The marker is created and locked under another name and takes the name
  // sweeps look for only then, so no sweep ever finds it unlocked.
  FLockFd = TryLock(FDirFd, NewMarkerName, O_RDWR | O_CREAT | O_EXCL);
  if (FLockFd < 0 || ::renameat(FDirFd, NewMarkerName, FDirFd, MarkerName) != 0) {
    err = errno;
    const std::string shown = FShown;
    Remove();
    throw TConvertError(SysMessage("Impossibile creare la cartella temporanea", shown, err));
  }
}

TScratchFolder::~TScratchFolder() { Remove(); }

std::string TScratchFolder::Shown(std::string text) const {
  if (FPath.empty()) return text;
  for (size_t at = text.find(FPath); at != std::string::npos; at = text.find(FPath, at + FShown.size()))
    text.replace(at, FPath.size(), FShown);
  return text;
}

void TScratchFolder::Remove() {
  if (FName.empty()) return;
  // The folder lock is held until the folder is gone.
  RemoveContent(FDirFd, MarkerName);
  ::unlinkat(FDirFd, MarkerName, 0);
  ::unlinkat(FParentFd.Get(), FName.c_str(), AT_REMOVEDIR);
  FName.clear();
  FPath.clear();
  if (FLockFd >= 0) ::close(FLockFd);
  FLockFd = -1;
  ::close(FDirFd);
  FDirFd = -1;
}

}  // namespace kv::converter
