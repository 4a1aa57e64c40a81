// Packing a scratch folder into a package ZIP.
#pragma once

#include <string>
#include <vector>

#include "base/filesink.h"
#include "package/unpack.h"

namespace kv::package {

// Writes the ZIP archive at `archive` (which must not exist): the head
// entries from `scratch`, then the resources, deflated: every file below
// scratch/resources, or, when given, the files of `resources` (paths
// "resources/..."), in the order a listing of their folders would give.
// Every entry is a regular file that its owner may write and everyone read
// (0644), as Unix makes it. `comment` is the archive's comment (the source
// stamp of a package). Throws TPackageError; a failed archive is not left
// behind.
void ZipPackage(const std::string& scratch, const std::string& archive, const TMemorySink* resources = nullptr,
                const std::string& comment = {});

}  // namespace kv::package
