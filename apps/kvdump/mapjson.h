// A loaded map as JSON, for looking at what a legacy file holds.
#pragma once

#include <string>

#include "model/map.h"
#include "model/richedit.h"

namespace kvdump {

// The map's properties, objects, arrows, tables, structure and reading
// order; texts as plain text through the editor.
std::string MapJson(const kv::TMap& Map, kv::TRichViewEdit& Editor);

}  // namespace kvdump
