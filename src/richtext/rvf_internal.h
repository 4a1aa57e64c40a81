// Pieces of the RVF stream shared by its reader and its writer: the kinds of
// document-property records and the ways a record's data lines are stored.
#pragma once

#include <cstdint>

namespace kv::rv::rvf {

// Document-property sub-kinds.
enum : int32_t {
  dpTextStyles = 1,
  dpParaStyles = 2,
  dpLayout = 3,
  dpListStyles = 4,
  dpDocProperties = 5,
  dpPrevMarkers = 6,
  dpDocParameters = 7,
  dpExtraDocument = 8,
  dpUnits = 9
};

// How a record's data lines are stored.
enum : int32_t { sfText = 0, sfNotStored = 1, sfBinary = 2, sfUnicodeHex = 3 };

}  // namespace kv::rv::rvf
