#include "converter/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kv::converter {

namespace fs = std::filesystem;

std::string SysMessage(const std::string& what, const std::string& path, int err) {
  return what + " \"" + path + "\": " + std::strerror(err);
}

std::string SysMessage(const std::string& what, const std::string& path) { return SysMessage(what, path, errno); }

namespace {
std::string FoldCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}
}  // namespace

std::vector<TDirEntry> ListFolder(const std::string& folder) {
  std::vector<TDirEntry> out;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool isDir = ::lstat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.push_back({name, isDir});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const TDirEntry& a, const TDirEntry& b) {
    const std::string fa = FoldCase(a.Name), fb = FoldCase(b.Name);
    return fa != fb ? fa < fb : a.Name < b.Name;
  });
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ForceFolder(const std::string& path) {
  if (path.empty() || FolderExists(path)) return;
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec || !FolderExists(path))
    throw TConvertError("Impossibile creare la cartella \"" + path + "\": " + (ec ? ec.message() : "non è una cartella"));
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

// ---------------------------------------------------------------------------
// Scratch folders

namespace {
// Takes the lock of a marker file; -1 when another live run holds it or the
// file cannot be opened.
int TryLock(const std::string& marker, int flags) {
  const int fd = ::open(marker.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

void TScratchFolder::Sweep(const std::string& parent) {
  for (const TDirEntry& e : ListFolder(parent)) {
    if (!e.IsDir || e.Name.rfind(Prefix, 0) != 0) continue;
    const std::string dir = JoinPath(parent, e.Name);
    // Only folders carrying our marker are ours; a held lock means in use.
    const int fd = TryLock(JoinPath(dir, MarkerName), O_RDWR | O_NOFOLLOW);
    if (fd < 0) continue;
    DeleteFolderTree(dir);
    ::close(fd);
  }
}

TScratchFolder::TScratchFolder(const std::string& parent) {
  Sweep(parent);
  std::string templ = JoinPath(parent, std::string(Prefix) + "XXXXXX");
  if (!::mkdtemp(templ.data())) throw TConvertError(SysMessage("Impossibile creare la cartella temporanea in", parent));
  FPath = templ;
  FLockFd = TryLock(JoinPath(FPath, MarkerName), O_RDWR | O_CREAT | O_EXCL);
  if (FLockFd < 0) {
    const int err = errno;
    DeleteFolderTree(FPath);
    throw TConvertError(SysMessage("Impossibile creare la cartella temporanea", FPath, err));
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
