// The content of a map: objects, arrows, tables, structure and reading order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/elements.h"
#include "model/readorder.h"
#include "model/table.h"

namespace kv {

class TMap;

class TSituation {
 public:
  explicit TSituation(TMap* aMap);
  ~TSituation();
  TSituation(const TSituation&) = delete;
  TSituation& operator=(const TSituation&) = delete;

  // Editor clipboard of one copied arrow title.
  std::unique_ptr<TBytes> ArrowTextStream;
  std::string ArrowTitle;
  TMapObj* ObjectCopySource = nullptr;

  std::vector<std::unique_ptr<TMapObj>> Objects;  // first lies on top
  std::vector<std::unique_ptr<TArrow>> Arrows;
  std::vector<std::unique_ptr<TTable>> Tables;
  std::unique_ptr<TStructure> Structure;
  std::vector<TMapObj*> ObjRefs;  // read-tag look-up, indexed by tag number
  std::vector<int32_t> TagIdxs;

  TMap* Map() const { return FMap; }
  void SetMap(TMap* Value);
  void Clear();
  void Assign(const TSituation& Other);
  bool IsEmpty() const;

  int32_t ObjectCount() const { return static_cast<int32_t>(Objects.size()); }
  int32_t ArrowCount() const { return static_cast<int32_t>(Arrows.size()); }
  int32_t IndexOfObject(const TMapObj* o) const;
  int32_t IndexOfArrow(const TArrow* a) const;

  TMapObj* GetObjectByID(int32_t UniqueID) const;
  TArrow* GetArrowByID(int32_t UniqueID) const;
  // List positions by ID, the first element of each ID, for look-ups in bulk;
  // look up the 32-bit identifier sign-extended, as GetObjectByID compares it.
  std::unordered_map<int64_t, int32_t> ObjectIndexesByID() const;
  std::unordered_map<int64_t, int32_t> ArrowIndexesByID() const;
  TMapObj* GetObjectByTableInfo(int32_t TableID, int32_t Row, int32_t Col) const;
  static TMapObj* GetSourceObj(const std::vector<TMapObj*>& ObjList, int32_t SourceIndex);
  bool TableExists(int32_t ID) const;
  int32_t GetMaxTableID() const;
  int64_t GetFreeObjectID() const;
  int64_t GetFreeArrowID() const;
  // Removes the element at that list position and its reading-order items and
  // hands it to the caller. A position outside the list throws std::out_of_range.
  std::unique_ptr<TMapObj> DeleteObject(int32_t nObj);
  std::unique_ptr<TArrow> DeleteArrow(int32_t nArr);
  // The index of the element each read item names (by its ID), -2 for a
  // stop and -1 for none: what IDsToIndexes puts in the read order.
  std::vector<int32_t> ReadOrderIndexes() const;
  void IDsToIndexes();
  void IndexesToIDs();
  int32_t CountSelectedObjects() const;
  int32_t CountObjectsSelected() const { return CountSelectedObjects(); }
  int32_t CountSelected() const { return CountObjectsSelected(); }
  int32_t CountSelectedArrows() const;
  int32_t CountArrowsSelected() const { return CountSelectedArrows(); }

  // Read tags.
  int32_t GetMaxReadSeq() const;
  TMapObj* GetObjectWithReadOrder(int32_t index, int32_t& TagIndex) const;
  void DecreaseSeqIndexes(int32_t MoreThan);
  void IncreaseSeqIndexes(int32_t MoreOrEqualThan);
  void RenumSeqIndexes();
  void ArrangeSeqIndexes();
  void UpdateSeqTags();
  void ClearSeqTags();
  void MakeTagRefsList();
 private:
  TMap* FMap = nullptr;  // borrowed; may be none
};

// The step after a map file is read and its pictures decoded: every object,
// then every arrow, gets its title's stream when only the plain title was
// stored and its box laid out around its title (through the map's title
// layout; without one a titled box keeps its stored size) and its picture,
// whose size decides how much of a picture's cell a title under or over it
// gives back.
void LayOutTitles(TSituation& sit);

}  // namespace kv
