// Where a writer puts the files it makes, by paths relative to a root: a
// folder on disk, or memory (a package's resources, kept until they go into
// the ZIP).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace kv {

// Writes the bytes as the whole file at Path (whose folder exists); false,
// leaving no file and with errno set, when it cannot be written.
bool WriteFileBytes(const std::string& Path, const void* Data, size_t Size);

class TFileSink {
 public:
  virtual ~TFileSink() = default;
  // Stores a file at RelPath ("a/b/c.ext"), replacing one stored there; a
  // failure says what could not be stored, in the user's language.
  virtual TResult<> Put(const std::string& RelPath, const void* Data, size_t Size) = 0;
};

// Files in a folder on disk; the folders on a file's path are made as
// needed, or (without MakeFolders) must exist.
class TFolderSink final : public TFileSink {
 public:
  explicit TFolderSink(std::string Root, bool MakeFolders = true) : FRoot(std::move(Root)), FMakeFolders(MakeFolders) {}
  TResult<> Put(const std::string& RelPath, const void* Data, size_t Size) override;

 private:
  std::string FRoot;
  bool FMakeFolders;
};

// Files kept in memory, in the order they were first stored.
class TMemorySink final : public TFileSink {
 public:
  TResult<> Put(const std::string& RelPath, const void* Data, size_t Size) override;
  const std::vector<std::pair<std::string, TBytes>>& Files() const { return FFiles; }

 private:
  std::vector<std::pair<std::string, TBytes>> FFiles;
  std::unordered_map<std::string, size_t> FIndex;
};

}  // namespace kv
