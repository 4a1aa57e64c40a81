// Packing a scratch folder into a package ZIP.
#pragma once

#include <string>
#include <vector>

#include "model/filesink.h"

namespace kv::converter {

// Names of the entries a package starts with, in order.
extern const std::vector<std::string> PackageHeadEntries;

// Writes the ZIP archive at `archive` (which must not exist): the head
// entries from `scratch`, then the resources, deflated: every file below
// scratch/resources, or, when given, the files of `resources` (paths
// "resources/..."), in the order a listing of their folders would give.
// Throws TConvertError; a failed archive is not left behind.
void ZipPackage(const std::string& scratch, const std::string& archive, const TMemorySink* resources = nullptr);

}  // namespace kv::converter
