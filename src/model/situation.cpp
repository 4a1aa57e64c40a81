/*
 * Owns the objects, arrows and tables of a situation and keeps the references to them in step. The
 * reading order names elements both by 32-bit ID and by list index, and two routines translate one
 * form into the other. Read tags are numbers carried by the objects; they are renumbered without
 * gaps, then indexed by number in ObjRefs and TagIdxs. Those two lists are snapshots with borrowed
 * pointers, so they have to be rebuilt after objects or tags change.
 */
#include "model/situation.h"

#include <algorithm>
#include <stdexcept>

#include "base/kvmath.h"
#include "model/map.h"

namespace kv {

namespace {
// Look-ups take a 32-bit identifier and compare it sign-extended.
bool SameID(int64_t id, int32_t wanted) { return id == int64_t{wanted}; }
}  // namespace

TSituation::TSituation(TMap* aMap) : Structure(std::make_unique<TStructure>()), FMap(aMap) {
  Structure->Map = aMap;
  Structure->ReadOrder->Map = aMap;
}

TSituation::~TSituation() {
  Clear();
  Structure.reset();
}

void TSituation::SetMap(TMap* Value) {
  FMap = Value;
  for (auto& o : Objects) o->Map = Value;
  for (auto& a : Arrows) a->Map = Value;
}

void TSituation::Clear() {
  // Arrows borrow objects: free them first.
  Arrows.clear();
  Objects.clear();
  Tables.clear();
  ObjRefs.clear();
  TagIdxs.clear();
}

// Objects are copied before arrows because each new arrow is built from the copies of its two
// ends. The remap filled on the way lets the structure tree be translated last. Other must be a
// different situation, since the lists here are emptied before it is read.
void TSituation::Assign(const TSituation& Other) {
  Clear();
  TElementRemap remap;
  for (const auto& src : Other.Objects) {
    auto o = std::make_unique<TMapObj>(FMap);
    o->Assign(*src);
    remap.Objects[src.get()] = o.get();
    Objects.push_back(std::move(o));
  }
  for (const auto& src : Other.Arrows) {
    // The copies of the end objects, found through the copy map rather than
    // by searching the object list once per arrow.
    const auto i = remap.Objects.find(src->Obj[0]);
    const auto j = remap.Objects.find(src->Obj[1]);
    // A null end is not in the map either, so it throws too. The elements copied up to then stay
    // in the lists.
    if (i == remap.Objects.end() || j == remap.Objects.end())
      throw std::logic_error("arrow joins objects outside its situation");
    auto a = std::make_unique<TArrow>(FMap, i->second, j->second);
    a->Assign(*src);
    remap.Arrows[src.get()] = a.get();
    Arrows.push_back(std::move(a));
  }
  for (const auto& src : Other.Tables) {
    // Assign sets every field, the map included; an unbound table skips the
    // search for the highest ID.
    auto t = std::make_unique<TTable>(nullptr);
    t->Assign(*src);
    Tables.push_back(std::move(t));
  }
  // The copied tree must point at this situation's elements, not the source's.
  Structure->Assign(*Other.Structure, &remap);
}

// Tables do not count here, but a copied arrow title held in ArrowTextStream does.
bool TSituation::IsEmpty() const { return Objects.empty() && Arrows.empty() && !ArrowTextStream; }

int32_t TSituation::IndexOfObject(const TMapObj* o) const {
  for (size_t i = 0; i < Objects.size(); ++i)
    if (Objects[i].get() == o) return static_cast<int32_t>(i);
  return -1;
}

int32_t TSituation::IndexOfArrow(const TArrow* a) const {
  for (size_t i = 0; i < Arrows.size(); ++i)
    if (Arrows[i].get() == a) return static_cast<int32_t>(i);
  return -1;
}

// The first match in list order wins. An element ID beyond 32 bits is never found: 4294967295 does
// not match -1, which sign-extends to -1.
TMapObj* TSituation::GetObjectByID(int32_t UniqueID) const {
  for (const auto& o : Objects)
    if (SameID(o->ID, UniqueID)) return o.get();
  return nullptr;
}

TArrow* TSituation::GetArrowByID(int32_t UniqueID) const {
  for (const auto& a : Arrows)
    if (SameID(a->ID, UniqueID)) return a.get();
  return nullptr;
}

namespace {
template <class List>
std::unordered_map<int64_t, int32_t> IndexesByID(const List& list) {
  std::unordered_map<int64_t, int32_t> m;
  m.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) m.emplace(list[i]->ID, static_cast<int32_t>(i));  // first one wins
  return m;
}

int32_t FindIndex(const std::unordered_map<int64_t, int32_t>& m, int32_t id) {
  const auto it = m.find(int64_t{id});
  return it == m.end() ? -1 : it->second;
}
}  // namespace

std::unordered_map<int64_t, int32_t> TSituation::ObjectIndexesByID() const { return IndexesByID(Objects); }
std::unordered_map<int64_t, int32_t> TSituation::ArrowIndexesByID() const { return IndexesByID(Arrows); }

TMapObj* TSituation::GetObjectByTableInfo(int32_t TableID, int32_t Row, int32_t Col) const {
  for (const auto& o : Objects)
    if (o->TableID == TableID && o->TableRow == Row && o->TableCol == Col) return o.get();
  return nullptr;
}

TMapObj* TSituation::GetSourceObj(const std::vector<TMapObj*>& ObjList, int32_t SourceIndex) {
  for (TMapObj* o : ObjList)
    if (o && o->SourceIndex == SourceIndex) return o;
  return nullptr;
}

bool TSituation::TableExists(int32_t ID) const {
  return std::any_of(Tables.begin(), Tables.end(), [&](const auto& t) { return t->ID == ID; });
}

int32_t TSituation::GetMaxTableID() const {
  int32_t m = -1;
  for (const auto& t : Tables) m = std::max(m, t->ID);
  return m;
}

namespace {
template <class List>
int64_t FreeID(const List& list) {
  // Starting from -1 makes the first ID of an empty list 0. Gaps are not reused: IDs 0, 3 and 7
  // give 8.
  int64_t m = -1;
  for (const auto& e : list) m = std::max(m, e->ID);
  return m + 1;
}

// Removes every reading-order item of that type naming the element.
void RemoveReadItems(TReadOrder& ro, int32_t type, int64_t id) {
  // Runs backwards so that a deletion shifts only items already checked.
  for (int32_t i = ro.Count() - 1; i >= 0; --i)
    if (ro.ItemType[i] == type && int64_t{ro.ID[i]} == id) ro.Delete(i);
}
}  // namespace

int64_t TSituation::GetFreeObjectID() const { return FreeID(Objects); }
int64_t TSituation::GetFreeArrowID() const { return FreeID(Arrows); }

// The reading order is cleaned first, while the ID can still be read through the list. Arrows
// joined to the object stay behind with pointers to it, so the caller has to remove them before it
// lets the returned object go, as TTable::DeleteLine does.
std::unique_ptr<TMapObj> TSituation::DeleteObject(int32_t nObj) {
  if (nObj < 0 || nObj >= ObjectCount()) throw std::out_of_range("object list index out of bounds");
  RemoveReadItems(*Structure->ReadOrder, ritObject, Objects[nObj]->ID);
  std::unique_ptr<TMapObj> o = std::move(Objects[nObj]);
  Objects.erase(Objects.begin() + nObj);
  return o;
}

std::unique_ptr<TArrow> TSituation::DeleteArrow(int32_t nArr) {
  if (nArr < 0 || nArr >= ArrowCount()) throw std::out_of_range("arrow list index out of bounds");
  RemoveReadItems(*Structure->ReadOrder, ritArrow, Arrows[nArr]->ID);
  std::unique_ptr<TArrow> a = std::move(Arrows[nArr]);
  Arrows.erase(Arrows.begin() + nArr);
  return a;
}

std::vector<int32_t> TSituation::ReadOrderIndexes() const {
  const TReadOrder& ro = *Structure->ReadOrder;
  // The -1 set here is what remains for pauses, unknown types and IDs that match no element.
  std::vector<int32_t> indexes(static_cast<size_t>(std::max(ro.Count(), 0)), -1);
  if (indexes.empty()) return indexes;
  // The maps are built once per call, so a long reading order does not search the lists again for
  // each item.
  const auto objects = ObjectIndexesByID();
  const auto arrows = ArrowIndexesByID();
  for (int32_t i = 0; i < ro.Count(); ++i) {
    int32_t& index = indexes[static_cast<size_t>(i)];
    switch (ro.ItemType[i]) {
      case ritObject: index = FindIndex(objects, ro.ID[i]); break;
      case ritArrow: index = FindIndex(arrows, ro.ID[i]); break;
      case ritStop: index = -2; break;
      default: break;
    }
  }
  return indexes;
}

void TSituation::IDsToIndexes() {
  TReadOrder& ro = *Structure->ReadOrder;
  const std::vector<int32_t> indexes = ReadOrderIndexes();
  for (int32_t i = 0; i < ro.Count(); ++i) ro.Item[i] = indexes[static_cast<size_t>(i)];
}

// The reverse of IDsToIndexes, reading Item and writing ID. An index outside its list becomes ID
// -1, so Item must match the current lists when this runs.
void TSituation::IndexesToIDs() {
  TReadOrder& ro = *Structure->ReadOrder;
  for (int32_t i = 0; i < ro.Count(); ++i) {
    const int32_t idx = ro.Item[i];
    switch (ro.ItemType[i]) {
      case ritObject: ro.ID[i] = idx >= 0 && idx < ObjectCount() ? num::Wrap32(Objects[idx]->ID) : -1; break;
      case ritArrow: ro.ID[i] = idx >= 0 && idx < ArrowCount() ? num::Wrap32(Arrows[idx]->ID) : -1; break;
      case ritStop: ro.ID[i] = -2; break;
      default: ro.ID[i] = -1; break;
    }
  }
}

int32_t TSituation::CountSelectedObjects() const {
  return static_cast<int32_t>(std::count_if(Objects.begin(), Objects.end(), [](const auto& o) { return o->Selected; }));
}

int32_t TSituation::CountSelectedArrows() const {
  return static_cast<int32_t>(std::count_if(Arrows.begin(), Arrows.end(), [](const auto& a) { return a->Selected; }));
}

// ---------------------------------------------------------------------------
// Read tags

int32_t TSituation::GetMaxReadSeq() const {
  // Starting from 0 means that a situation without tags reports 0, never a negative number.
  int32_t m = 0;
  for (const auto& o : Objects)
    for (const auto& t : o->ReadSeqs.Tags) m = std::max(m, t->index);
  return m;
}

TMapObj* TSituation::GetObjectWithReadOrder(int32_t index, int32_t& TagIndex) const {
  for (const auto& o : Objects) {
    for (int32_t i = 0; i < o->ReadSeqs.Count(); ++i) {
      if (o->ReadSeqs.Tags[i]->index == index) {
        TagIndex = i;
        return o.get();
      }
    }
  }
  TagIndex = -1;
  return nullptr;
}

void TSituation::DecreaseSeqIndexes(int32_t MoreThan) {
  for (auto& o : Objects)
    for (auto& t : o->ReadSeqs.Tags)
      if (t->index > MoreThan) t->index = num::Sub(t->index, 1);
}

// Opens a free number: tags 1, 2, 3 with argument 2 become 1, 3, 4, and 2 can be given out.
void TSituation::IncreaseSeqIndexes(int32_t MoreOrEqualThan) {
  for (auto& o : Objects)
    for (auto& t : o->ReadSeqs.Tags)
      if (t->index >= MoreOrEqualThan) t->index = num::Add(t->index, 1);
}

// Closes gaps from 1 upwards. When number k is missing, the higher tags drop by one and k is tried
// again, with m following the new maximum. Tags 1 and 4 become 1 and 3, then 1 and 2. Tags sharing
// a number go on sharing it, and tags of 0 or below are untouched.
void TSituation::RenumSeqIndexes() {
  int32_t m = GetMaxReadSeq();
  int32_t k = 1;
  while (k <= m) {
    int32_t tagIndex;
    if (GetObjectWithReadOrder(k, tagIndex)) {
      ++k;
    } else {
      DecreaseSeqIndexes(k);
      --m;
    }
  }
}

// A true result from Arrange may mean new gaps, so the numbers are closed up and walked again
// until a whole pass reports no change.
void TSituation::ArrangeSeqIndexes() {
  bool removed;
  do {
    removed = false;
    RenumSeqIndexes();
    const int32_t m = GetMaxReadSeq();
    for (int32_t k = 1; k <= m; ++k) {
      int32_t tagIndex;
      if (TMapObj* o = GetObjectWithReadOrder(k, tagIndex))
        if (o->ReadSeqs.Arrange()) removed = true;
    }
  } while (removed);
}

// Unlike ArrangeSeqIndexes this does not renumber; the look-up is rebuilt last so that it reflects
// the arranged tags.
void TSituation::UpdateSeqTags() {
  for (auto& o : Objects) o->ReadSeqs.Arrange();
  MakeTagRefsList();
}

void TSituation::ClearSeqTags() {
  ObjRefs.clear();
  TagIdxs.clear();
  for (auto& o : Objects) o->ReadSeqs.Clear();
}

// Entry k answers for tag number k, so the lists have one entry more than the highest number: tags
// 1 and 3 give four entries, with 0 and 2 left at null and 2147483647. If two tags share a number
// the later object in the list wins here, whereas GetObjectWithReadOrder returns the first.
void TSituation::MakeTagRefsList() {
  const int32_t m = GetMaxReadSeq();
  ObjRefs.assign(static_cast<size_t>(m) + 1, nullptr);
  TagIdxs.assign(static_cast<size_t>(m) + 1, 2147483647);
  for (const auto& o : Objects) {
    for (int32_t i = 0; i < o->ReadSeqs.Count(); ++i) {
      const int32_t k = o->ReadSeqs.Tags[i]->index;
      if (k < 0 || k > m) continue;  // only numbers 0..max have an entry
      ObjRefs[k] = o.get();
      TagIdxs[k] = i;
    }
  }
}

}  // namespace kv
