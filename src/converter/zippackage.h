// Packing a scratch folder into a package ZIP.
#pragma once

#include <string>
#include <vector>

namespace kv::converter {

// Names of the entries a package starts with, in order.
extern const std::vector<std::string> PackageHeadEntries;

// Writes the ZIP archive at `archive` (which must not exist): the head
// entries from `scratch`, then every file below scratch/resources, deflated.
// Throws TConvertError; a failed archive is not left behind.
void ZipPackage(const std::string& scratch, const std::string& archive);

}  // namespace kv::converter
