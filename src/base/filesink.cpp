/*
 * Stores files by relative path, on disk or in memory, behind one Put. On disk, WriteFileBytes
 * does the writing and its errno becomes the failure's text; in memory, a map from path to
 * position finds the entry to replace.
 */
#include "base/filesink.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/sysutil.h"

namespace kv {

namespace fs = std::filesystem;

bool WriteFileBytes(const std::string& Path, const void* Data, size_t Size) {
  std::FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) return false;
  const bool written = Size == 0 || std::fwrite(Data, 1, Size, f) == Size;
  // fclose may change errno, so a failed write's reason is kept and put back after it.
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written) errno = err;
  if (written && closed) return true;
  const int why = errno;
  // A partly written file is removed; remove may set errno too, hence the copy around it.
  std::remove(Path.c_str());
  errno = why;
  return false;
}

TResult<> TFolderSink::Put(const std::string& RelPath, const void* Data, size_t Size) {
  const fs::path path = fs::path(FRoot) / RelPath;
  if (FMakeFolders) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Failed(SysMessage("impossibile creare la cartella", path.parent_path().string(), ec.value()));
  }
  errno = 0;
  if (WriteFileBytes(path.string(), Data, Size)) return {};
  return Failed(errno ? SysMessage("file", path.string(), errno) : "file «" + path.string() + "» non scritto");
}

TResult<> TMemorySink::Put(const std::string& RelPath, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  if (auto it = FIndex.find(RelPath); it != FIndex.end()) {
    // Only the bytes change: the entry keeps its place, so the positions in FIndex stay right.
    FFiles[it->second].second.assign(p, p + Size);
    return {};
  }
  FIndex.emplace(RelPath, FFiles.size());
  FFiles.emplace_back(RelPath, TBytes(p, p + Size));
  return {};
}

}  // namespace kv
