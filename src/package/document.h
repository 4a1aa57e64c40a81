// The package document "maindoc.graphml" and its resource folder.
#pragma once

#include <string>

#include "base/filesink.h"
#include "base/result.h"
#include "model/map.h"
#include "package/fields.h"

namespace kv::package {

constexpr const char* GraphMLNamespace = "http://graphml.graphdrawing.org/xmlns/graphml";
constexpr const char* XsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Writes the document to FileName and the element resources below MapTmpDir,
// and appends the elements' plain texts to Text; the situation stays as it
// is. A failure says which part could not be written; what was written so
// far stays. Running out of memory throws std::bad_alloc.
TResult<> SaveToFileNova(const TSituation& sit, const std::string& FileName, const std::string& MapTmpDir,
                         std::string& Text, bool Exporting, bool AsModel);
// The same with the resources ("resources/...") stored in Files, and the
// element data written with `fields`.
TResult<> SaveToFileNova(const TSituation& sit, const std::string& FileName, TFileSink& Files, std::string& Text,
                         bool Exporting, bool AsModel, const TFieldTables& fields = {});

// The map's own save: the situation's, then, unless exporting or saving as a
// model, the map takes the name of the map file and marks itself saved.
bool SaveMapToFileNova(TMap& map, const std::string& aGMLFileName, const std::string& aMapFileName,
                       const std::string& aMapTmpDir, std::string& Text, bool Exporting, bool AsModel);

}  // namespace kv::package
