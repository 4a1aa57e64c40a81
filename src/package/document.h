// The package document "maindoc.graphml" and its resource folder.
#pragma once

#include <string>

#include "base/filesink.h"
#include "model/map.h"
#include "package/fields.h"

namespace kv::package {

constexpr const char* GraphMLNamespace = "http://graphml.graphdrawing.org/xmlns/graphml";
constexpr const char* XsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Writes the document to FileName and the element resources below MapTmpDir,
// and appends the elements' plain texts to Text; the situation stays as it
// is. Returns false on any failure
// (error says which); what was written so far stays. Running out of memory
// throws std::bad_alloc.
bool SaveToFileNova(const TSituation& sit, const std::string& FileName, const std::string& MapTmpDir, std::string& Text,
                    bool Exporting, bool AsModel, std::string* error = nullptr);
// The same with the resources ("resources/...") stored in Files, and the
// element data written with `fields`.
bool SaveToFileNova(const TSituation& sit, const std::string& FileName, TFileSink& Files, std::string& Text,
                    bool Exporting, bool AsModel, std::string* error = nullptr, const TFieldTables& fields = {});

// The map's own save: the situation's, then, unless exporting or saving as a
// model, the map takes the name of the map file and marks itself saved.
bool SaveMapToFileNova(TMap& map, const std::string& aGMLFileName, const std::string& aMapFileName,
                       const std::string& aMapTmpDir, std::string& Text, bool Exporting, bool AsModel);

}  // namespace kv::package
