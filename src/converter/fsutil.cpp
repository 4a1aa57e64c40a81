#include "converter/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "model/types.h"

namespace kv::converter {

namespace fs = std::filesystem;

namespace {

// Reads a folder's entries (without "." and ".."), in the order of the file
// system; false when the folder cannot be opened.
template <typename Visit>
bool ReadFolder(const std::string& folder, Visit visit) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return false;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    visit(name, isDir);
  }
  ::closedir(d);
  return true;
}

}  // namespace

std::vector<TDirEntry> ListFolder(const std::string& folder) {
  std::vector<TDirEntry> out;
  ReadFolder(folder, [&](const char* name, bool isDir) { out.push_back({name, isDir}); });
  std::sort(out.begin(), out.end(),
            [](const TDirEntry& a, const TDirEntry& b) { return FoldedNameLess(a.Name, b.Name); });
  return out;
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ForceFolder(const std::string& path) {
  if (path.empty() || FolderExists(path)) return;
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw TConvertError(SysMessage("Impossibile creare la cartella", path, ec.value()));
  if (!FolderExists(path)) throw TConvertError(SysMessage("Impossibile creare la cartella", path, ENOTDIR));
}

void DeleteFolderTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// ---------------------------------------------------------------------------
// Scratch folders

namespace {

constexpr const char* NewMarkerName = ".kvconv-scratch.new";

// Takes the lock of a marker file; -1 when another live run holds it or the
// file cannot be opened.
int TryLock(const std::string& marker, int flags) {
  const int fd = ::open(marker.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

void TScratchSweeps::SweepOnce(const std::string& parent) {
  std::lock_guard<std::mutex> hold(FLock);
  if (FSwept.insert(parent).second) TScratchFolder::Sweep(parent);
}

void TScratchFolder::Sweep(const std::string& parent) {
  const size_t prefixLength = std::char_traits<char>::length(Prefix);
  std::vector<std::string> stale;
  ReadFolder(parent, [&](const char* name, bool isDir) {
    if (isDir && std::char_traits<char>::compare(name, Prefix, prefixLength) == 0 &&
        std::char_traits<char>::length(name) > prefixLength)
      stale.push_back(JoinPath(parent, name));
  });
  for (const std::string& dir : stale) {
    // Only folders carrying our marker are ours; a held lock means in use.
    const int fd = TryLock(JoinPath(dir, MarkerName), O_RDWR | O_NOFOLLOW);
    if (fd < 0) continue;
    DeleteFolderTree(dir);
    ::close(fd);
  }
}

TScratchFolder::TScratchFolder(const std::string& parent, TScratchSweeps* sweeps) {
  if (sweeps)
    sweeps->SweepOnce(parent);
  else
    Sweep(parent);
  std::string templ = JoinPath(parent, std::string(Prefix) + "XXXXXX");
  if (!::mkdtemp(templ.data()))
    throw TConvertError(SysMessage("Impossibile creare una cartella temporanea in", parent));
  FPath = templ;
  // The marker is created and locked under another name and takes the name
  // sweeps look for only then, so no sweep ever finds it unlocked.
  const std::string fresh = JoinPath(FPath, NewMarkerName);
  FLockFd = TryLock(fresh, O_RDWR | O_CREAT | O_EXCL);
  if (FLockFd < 0 || ::rename(fresh.c_str(), JoinPath(FPath, MarkerName).c_str()) != 0) {
    const int err = errno;
    Remove();
    throw TConvertError(SysMessage("Impossibile creare la cartella temporanea", templ, err));
  }
}

TScratchFolder::~TScratchFolder() { Remove(); }

void TScratchFolder::Remove() {
  if (FPath.empty()) return;
  DeleteFolderTree(FPath);
  FPath.clear();
  if (FLockFd >= 0) ::close(FLockFd);
  FLockFd = -1;
}

}  // namespace kv::converter
