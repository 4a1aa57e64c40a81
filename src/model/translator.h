// Identifiers of a package document to list positions, while it is read.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "model/types.h"

namespace kv {

class TMapLoadTranslator {
 public:
  virtual ~TMapLoadTranslator() = default;

  void Clear() {
    FObjects.clear();
    FArrows.clear();
    FTables.clear();
  }
  void AddObject(const std::string& aId, int32_t aIndex) { Add(FObjects, aId, aIndex); }
  void AddArrow(const std::string& aId, int32_t aIndex) { Add(FArrows, aId, aIndex); }
  void AddTable(const std::string& aId, int32_t aIndex) { Add(FTables, aId, aIndex); }
  // The position registered first for the identifier, letters compared
  // without case; -1 when there is none.
  int32_t GetObjectIndex(const std::string& aID) const { return Get(FObjects, aID); }
  int32_t GetArrowIndex(const std::string& aID) const { return Get(FArrows, aID); }
  int32_t GetTableIndex(const std::string& aID) const { return Get(FTables, aID); }

 private:
  using TList = std::unordered_map<std::string, int32_t>;
  static void Add(TList& list, const std::string& id, int32_t index) { list.emplace(AsciiLower(id), index); }
  static int32_t Get(const TList& list, const std::string& id) {
    const auto it = list.find(AsciiLower(id));
    return it == list.end() ? -1 : it->second;
  }
  TList FObjects, FArrows, FTables;
};

}  // namespace kv
