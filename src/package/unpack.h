// Unpacking a package ZIP into a private temporary folder, and reading a
// package into a map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/map.h"
#include "package/error.h"
#include "package/reader.h"
#include "package/sourcestamp.h"

namespace kv::package {

// An archive may hold as many entries as its size allows at EntryBytes each
// (the headers every entry has take more), and MaxEntries whatever its size;
// the files and the folders their names make count together against the
// same number. Its entries may unpack to UnpackRatio times its size
// together, and to MaxTotalBytes whatever its size. A package the converter
// wrote always passes; a small archive cannot fill the disk.
struct TUnpackLimits {
  uint64_t MaxEntries = 200000;
  uint64_t EntryBytes = 76;
  uint64_t MaxTotalBytes = uint64_t{512} << 20;  // all entries together, unpacked
  uint64_t UnpackRatio = 16;

  // What an archive of that many bytes may hold.
  uint64_t EntriesFor(uint64_t archiveBytes) const;
  uint64_t UnpackedBytesFor(uint64_t archiveBytes) const;
};

// The package unpacked into a new folder only this user can read, removed
// with everything in it when the object goes. Entries with an absolute name,
// a ".." part, too many folders, a link, or beyond the limits refuse the
// whole package: the constructor throws TPackageError saying why, and leaves
// nothing behind.
class TUnpackedPackage {
 public:
  // The folder is made in `within`, or in the system's temporary folder.
  explicit TUnpackedPackage(const std::string& archive, const TUnpackLimits& limits = {},
                            const std::string& within = "");
  ~TUnpackedPackage();
  TUnpackedPackage(const TUnpackedPackage&) = delete;
  TUnpackedPackage& operator=(const TUnpackedPackage&) = delete;

  const std::string& Path() const { return FPath; }
  // The folder's name: this and six characters of mkdtemp.
  static constexpr const char* Prefix = "kvconv-read-";

 private:
  void Unpack(const std::string& archive, const TUnpackLimits& limits);
  std::string FPath;
};

// Why an entry name may not be unpacked; empty when it may. A name lies in at
// most MaxFolderDepth folders (a package the converter wrote has 3).
constexpr size_t MaxFolderDepth = 32;
std::string EntryNameProblem(const std::string& name);

// Unpacks the package and reads it into the new map (the temporary folder
// is gone afterwards); a failure says why. With
// `documentOnly` the map is not finished after reading (tables keep the
// sizes the document gives them). The package is unpacked in `within`, or in
// the system's temporary folder.
TResult<> ReadPackage(TMap& map, const std::string& archive, const TReadOptions& options = {},
                      const TUnpackLimits& limits = {}, bool documentOnly = false, const std::string& within = "");

// Names of the entries a package starts with, in order.
extern const std::vector<std::string> PackageHeadEntries;

// The source stamp of the archive when it is a whole package the converter
// wrote, or why it is not, found without unpacking it: its central directory
// is read, its first entries are the head entries in their order, every
// entry is read whole (its checksum and its length checked; together within
// what the limits let the archive unpack to), and its comment is a source
// stamp.
TResult<TSourceStamp> QuickCheckPackage(const std::string& archive, const TUnpackLimits& limits = {});

// The bytes of the entry `entry` of the archive, when it has one of at most
// `maxBytes` that reads whole; otherwise why not.
TResult<TBytes> ReadPackageEntry(const std::string& archive, const std::string& entry, uint64_t maxBytes);

}  // namespace kv::package
