// Comparing a map read back from its package with what a correct package of
// the map reads back as (readback.h).
#pragma once

#include <string>

#include "base/result.h"
#include "model/map.h"

namespace kv::package {

// The first difference between the expected map and the one read back from
// the package, in the user's language, as a failure; done when they agree.
// Compared:
// the lists, the element parameters, geometry, titles as text, links, table
// membership, pictures' sizes, the structure with its reading order and the
// map properties. Element IDs (new on reading), title fonts and detail texts
// (a package carries them only as HTML) are not.
TResult<> CompareMaps(const TMap& expected, const TMap& read);

}  // namespace kv::package
