/*
 * Joins and splits paths, lists, makes and deletes folders, and holds folders open by descriptor.
 * Depending on the function, a failure comes back as a value, is thrown as TSystemError or is
 * dropped. TOpenFolder splits a path into a root and the names below it; Walk opens these one at a
 * time, each through the descriptor before it. The constructor keeps the last descriptor, and
 * CheckInPlace walks again to see whether the names still lead to that folder.
 */
#include "base/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/sysutil.h"
#include "base/text.h"

namespace kv {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Failures land in ec and go no further, so part of the tree may remain without the caller
// knowing.
void DeleteFolderTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Zero stands for a failed stat as well as for an empty file.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string NotRegularReason(unsigned mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "è una cartella, non un file";
  return "non è un file regolare";
}

std::string RegularFileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SystemReason(errno);
  return NotRegularReason(st.st_mode);
}

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

namespace {

// Reads a folder's entries (without "." and ".."), in the order of the file
// system; false, with errno set, when the folder cannot be opened or read
// to its end.
template <typename Visit>
bool ReadFolder(const std::string& folder, Visit visit) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return false;
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems give no type. lstat keeps a link to a folder from counting as a folder,
    // just as DT_LNK does above.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    visit(name, isDir);
    // The visitor or the lstat may have set errno, which would pass for a read error at the end.
    errno = 0;
  }
  const int err = errno;  // readdir's, when it stopped early
  ::closedir(d);
  // closedir may change errno, and ListFolder builds its message from it.
  errno = err;
  return err == 0;
}

}  // namespace

TResult<std::vector<TDirEntry>> ListFolder(const std::string& folder) {
  std::vector<TDirEntry> out;
  if (!ReadFolder(folder, [&](const char* name, bool isDir) { out.push_back({name, isDir}); }))
    return Failed(SystemReason(errno));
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
  std::filesystem::create_directories(path, ec);
  if (ec) throw TSystemError(SysMessage("Impossibile creare la cartella", path, ec.value()));
  if (!FolderExists(path)) throw TSystemError(SysMessage("Impossibile creare la cartella", path, ENOTDIR));
}

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

TFd::~TFd() {
  if (FFd >= 0) ::close(FFd);
}

TFd& TFd::operator=(TFd&& other) noexcept {
  // Moving onto itself would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = std::exchange(other.FFd, -1);
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Open folders
//
// The descriptors are O_PATH ones: a folder is only searched and written in
// through them (openat, mkdirat, renameat, unlinkat, fstatat), which asks
// for no right to read it.

namespace {

// The folder `name` in the folder open as `parentFd` (named `shown` in
// messages), a link not followed; made there when missing and `make`.
TFd OpenBelow(int parentFd, const std::string& name, bool make, const std::string& shown) {
  int fd = ::openat(parentFd, name.c_str(), FolderPathFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && make) {
    // Made by another run meanwhile, it is opened all the same.
    if (::mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST)
      throw TSystemError(SysMessage("Impossibile creare la cartella", shown));
    // O_NOFOLLOW applies here again, so a link that appeared in the meantime is refused as well.
    fd = ::openat(parentFd, name.c_str(), FolderPathFlags | O_NOFOLLOW);
  }
  if (fd >= 0) return TFd(fd);
  // O_NOFOLLOW with O_DIRECTORY says ENOTDIR of a link too.
  const int err = errno;
  struct stat st {};
  if (err == ENOTDIR && ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    throw TSystemError("Impossibile scrivere in «" + shown + "»: è un collegamento simbolico, non una cartella");
  throw TSystemError(SysMessage(make ? "Impossibile creare la cartella" : "Impossibile aprire la cartella", shown, err));
}

// Inode numbers are unique only within a device, so both must match; a failed fstat counts as
// different.
bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

TOpenFolder::TOpenFolder(const std::string& path, const std::string& root) : TOpenFolder(path, root, true) {}

// For path "/out/a/b" and root "/out/", FRoot becomes "/out" and FBelow holds "a" and "b".
// "/outer" is not below "/out", as a slash must follow the prefix. A path not below the root stays
// whole in FRoot, with FBelow empty.
TOpenFolder::TOpenFolder(const std::string& path, const std::string& root, bool make) : FPath(path), FRoot(path) {
  const std::string base = WithoutTrailingSeparator(root);
  if (!base.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
      (base == "/" || path[base.size()] == '/')) {
    FRoot = base;
    for (size_t at = base.size(); at < path.size();) {
      const size_t end = std::min(path.find('/', at), path.size());
      if (end > at) FBelow.push_back(path.substr(at, end - at));
      at = end + 1;
    }
  }
  FFd = Walk(make);
}

// A link below the root or a missing right gives nullopt just as a missing folder does, and no
// folder is made.
std::optional<TOpenFolder> TOpenFolder::IfThere(const std::string& path, const std::string& root) {
  try {
    return TOpenFolder(path, root, false);
  } catch (const TSystemError&) {
    return std::nullopt;
  }
}

TFd TOpenFolder::Walk(bool make) const {
  if (make) ForceFolder(FRoot);
  // Links in FRoot itself are followed; only the names below it refuse them.
  TFd fd(::open(FRoot.empty() ? "." : FRoot.c_str(), FolderPathFlags));
  if (!fd) throw TSystemError(SysMessage("Impossibile aprire la cartella", FRoot));
  std::string shown = FRoot;
  for (const std::string& name : FBelow) {
    shown = JoinPath(shown, name);
    // This assignment closes the parent's descriptor, after the child has been opened through it.
    fd = OpenBelow(fd.Get(), name, make, shown);
  }
  return fd;
}

void TOpenFolder::CheckInPlace() const {
  // The temporary from Walk lives until the comparison ends, so its descriptor is still open. A
  // walk that fails throws its own error instead.
  if (!SameFile(Walk(false).Get(), FFd.Get()))
    throw TSystemError("Impossibile scrivere in «" + FPath + "»: la cartella è stata sostituita durante la conversione");
}

}  // namespace kv
