// Comparing a map read back from its package with the map that was written.
#pragma once

#include <string>

#include "model/map.h"

namespace kv::converter {

// The first difference between the written map and the one read back from
// its package, in the user's language; empty when they agree. Compared:
// the lists, the element parameters, geometry, titles as text, links, table
// membership, pictures' sizes, the structure with its reading order and the
// map properties. Element IDs (new on reading), title fonts and detail texts
// (a package carries them only as HTML) are not; titles are compared with
// their line ends as XML reads them (LF), language codes normalised.
std::string CompareMaps(const TMap& written, const TMap& read);

}  // namespace kv::converter
