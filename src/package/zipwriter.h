// Packing a scratch folder into a package ZIP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/filesink.h"
#include "package/unpack.h"

namespace kv::package {

// How the entries are deflated and from where the archive needs ZIP64
// fields. The defaults are what every package is written with; tests lower
// them to reach the other paths with small files.
struct TZipSettings {
  // An entry of at most this many bytes is deflated whole in memory (its
  // bytes and its deflated bytes, in two buffers the next entry uses again);
  // a larger one streams through a piece at a time, at the same level.
  uint64_t WholeEntryBytes = uint64_t{64} << 20;
  // A size or an offset from this value on does not fit the 32-bit field of
  // the ZIP format and goes into a ZIP64 field; so does an entry count from
  // Zip64Entries on, beyond the 16-bit field.
  uint64_t Zip64Bytes = 0xFFFFFFFF;
  uint64_t Zip64Entries = 0xFFFF;
};

// Writes the ZIP archive at `archive` (which must not exist): the head
// entries from `scratch`, then the resources, deflated at the normal level
// (6): every file below scratch/resources, or, when given, the files of
// `resources` (paths "resources/..."), in the order a listing of their
// folders would give. Names are UTF-8 (and flagged so when they are not
// ASCII). Every entry is a regular file that its owner may write and
// everyone read (0644), as Unix makes it. `comment` is the archive's comment
// (the source stamp of a package). Throws TPackageError, or std::bad_alloc
// when memory runs out; a failed archive is not left behind.
void ZipPackage(const std::string& scratch, const std::string& archive, const TMemorySink* resources = nullptr,
                const std::string& comment = {}, const TZipSettings& settings = {});

}  // namespace kv::package
