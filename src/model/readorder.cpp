/*
 * Turns the arrows of a map into a tree of objects and flattens that tree into a linear reading
 * order. AutoCreate gathers the relations, hangs the starting objects under the root and expands
 * them; SetDefaultReadOrder then walks the tree and lists arrows and objects by ID, after which
 * the situation is asked to turn IDs into indexes. The Visited flags on the map's objects steer
 * the expansion, so ResetTree has to clear them first. SetToObjects and GetFromObjects convert
 * between the order and the sequence numbers kept on the objects themselves. Trees are walked with
 * explicit stacks, so their depth does not use up the call stack.
 */
#include "model/readorder.h"

#include <algorithm>
#include <unordered_set>

#include "base/kvmath.h"
#include "model/globals.h"
#include "model/map.h"

namespace kv {

TReadElementType ItemTypeToReadElement(int32_t type) {
  switch (type) {
    case ritObject: return rtObject;
    case ritArrow: return rtArrow;
    case ritPause: return rtPause;
    case ritStop: return rtStop;
    default: return rtUnknown;
  }
}

namespace {
// The read order lists hold 32-bit IDs, so element IDs are narrowed here before they are stored.
int32_t Low32(int64_t id) { return num::Wrap32(id); }
// A read order or structure may have no map; callers then get null and skip the work that needs a
// situation.
TSituation* SituationOf(const TMap* map) { return map ? map->Situation.get() : nullptr; }
}  // namespace

// ---------------------------------------------------------------------------
// TReadOrder

void TReadOrder::Clear() {
  Item.clear();
  ID.clear();
  ItemType.clear();
  Level.clear();
}

// The four lists run in parallel: position n in each describes the same item. Whatever adds or
// removes an item must touch all four.
void TReadOrder::AddItem(int32_t aItem, int32_t aID, int32_t aType, int32_t aLevel) {
  Item.push_back(aItem);
  ID.push_back(aID);
  ItemType.push_back(aType);
  Level.push_back(aLevel);
}

// The getters answer -1 for an invalid position, the same value that stands for an item without an
// index or ID.
int32_t TReadOrder::GetItem(int32_t n) const { return Valid(n) ? Item[n] : -1; }
int32_t TReadOrder::GetItemID(int32_t n) const { return Valid(n) ? ID[n] : -1; }
int32_t TReadOrder::GetItemType(int32_t n) const { return Valid(n) ? ItemType[n] : -1; }
int32_t TReadOrder::GetItemLevel(int32_t n) const { return Valid(n) ? Level[n] : -1; }

void TReadOrder::SetItemIndex(int32_t n, int32_t aIndex) {
  if (Valid(n)) Item[n] = aIndex;
}

void TReadOrder::SetItemID(int32_t n, int32_t aID) {
  if (Valid(n)) ID[n] = aID;
}

void TReadOrder::Delete(int32_t n) {
  if (!Valid(n)) return;
  Item.erase(Item.begin() + n);
  ID.erase(ID.begin() + n);
  ItemType.erase(ItemType.begin() + n);
  Level.erase(Level.begin() + n);
}

TReadElementType TReadOrder::GetCurrentElement(TMapObj*& RefObj, TArrow*& RefArr) const {
  RefObj = nullptr;
  RefArr = nullptr;
  // The element is looked up by its ID, so a stale index in Item does no harm here. At most one of
  // the two references is set, and both stay null for pauses, stops and unknown IDs.
  const TReadElementType kind = ItemTypeToReadElement(GetItemType(ReadStep));
  const TSituation* sit = SituationOf(Map);
  if (sit && kind == rtObject) RefObj = sit->GetObjectByID(GetItemID(ReadStep));
  if (sit && kind == rtArrow) RefArr = sit->GetArrowByID(GetItemID(ReadStep));
  return kind;
}

std::string TReadOrder::CurrentElementText() const {
  TMapObj* o;
  TArrow* a;
  GetCurrentElement(o, a);
  if (o) return o->Title;
  if (a) return a->Title;
  return {};
}

std::string TReadOrder::CurrentElementLangCode() const {
  TMapObj* o;
  TArrow* a;
  GetCurrentElement(o, a);
  if (o) return o->LangCode();
  if (a) return a->LangCode();
  return DefaultLangCode();
}

void TReadOrder::SetToObjects() {
  TSituation* sit = SituationOf(Map);
  if (!sit) return;
  for (auto& o : sit->Objects) o->ReadSeqs.Clear();
  int32_t k = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    // Arrows and items with an unusable index take no number. For the order A, arrow, B, A, object
    // A is given 1 and 3 and B is given 2.
    if (ItemType[i] != ritObject || Item[i] < 0 || Item[i] >= sit->ObjectCount()) continue;
    sit->Objects[Item[i]]->ReadSeqs.AddSeq(++k);
  }
}

void TReadOrder::GetFromObjects() {
  Clear();
  TSituation* sit = SituationOf(Map);
  if (!sit) return;
  std::vector<TMapObj*> placed;
  std::vector<const TArrow*> used;
  // If several objects carry the same number, the first in the object list wins.
  auto findObjectWithTag = [&](int32_t k) -> TMapObj* {
    for (const auto& o : sit->Objects)
      if (o->ReadSeqs.HasReadTag(k)) return o.get();
    return nullptr;
  };
  // The direction of the arrow is ignored, and only the first arrow joining the pair is found.
  auto findArrowBetween = [&](const TMapObj* a, const TMapObj* b) -> TArrow* {
    if (!a || !b) return nullptr;
    for (const auto& r : sit->Arrows)
      if ((r->Obj[0] == a && r->Obj[1] == b) || (r->Obj[0] == b && r->Obj[1] == a)) return r.get();
    return nullptr;
  };
  // Numbers are followed from 1 up to the first gap, so objects numbered 1, 2 and 4 yield only the
  // first two.
  for (int32_t k = 1;; ++k) {
    TMapObj* o = findObjectWithTag(k);
    if (!o) break;
    // Arrows joining the new object to those already placed are listed just before it. With A, B,
    // C numbered 1 to 3 and arrows A-B and A-C, the result is A, A-B, B, A-C, C.
    for (TMapObj* p : placed) {
      TArrow* r = findArrowBetween(p, o);
      // Keeps an arrow from being listed again when an object with several numbers comes up a
      // second time.
      if (r && std::find(used.begin(), used.end(), r) == used.end()) {
        used.push_back(r);
        AddItem(sit->IndexOfArrow(r), Low32(r->ID), ritArrow, 0);
      }
    }
    AddItem(sit->IndexOfObject(o), Low32(o->ID), ritObject, 0);
    placed.push_back(o);
  }
}

std::string TReadOrder::Debug() const {
  const TSituation* sit = SituationOf(Map);
  std::string s = "Count= " + std::to_string(Count()) + "\r\n";
  for (int32_t i = 0; i < Count(); ++i) {
    std::string title;
    // Item may still be -1 or out of date, so it is checked against the list; the text then stays
    // empty.
    if (sit && ItemType[i] == ritObject && Item[i] >= 0 && Item[i] < sit->ObjectCount())
      title = sit->Objects[Item[i]]->Title;
    if (sit && ItemType[i] == ritArrow && Item[i] >= 0 && Item[i] < sit->ArrowCount())
      title = sit->Arrows[Item[i]]->Title;
    s += std::to_string(i) + ": Item=" + std::to_string(Item[i]) + ", ID=" + std::to_string(ID[i]) +
         ", Type=" + std::to_string(ItemType[i]) + ", Lev=" + std::to_string(Level[i]) + " text=\"" + title +
         "\"\r\n";
  }
  return s;
}

// ---------------------------------------------------------------------------
// TStrucNode

TMapObj* TElementRemap::Map(TMapObj* o) const {
  auto it = Objects.find(o);
  // An element without an entry maps to itself, so a partial remap leaves the others pointing
  // where they did.
  return it == Objects.end() ? o : it->second;
}

TArrow* TElementRemap::Map(TArrow* a) const {
  auto it = Arrows.find(a);
  return it == Arrows.end() ? a : it->second;
}

TStrucNode::~TStrucNode() {
  // Long chains are freed without recursing once per level.
  std::vector<std::unique_ptr<TStrucNode>> pending = std::move(Children);
  while (!pending.empty()) {
    std::unique_ptr<TStrucNode> n = std::move(pending.back());
    pending.pop_back();
    // The children are moved out before n is destroyed at the end of the turn, so its own
    // destructor finds nothing left to free.
    for (auto& c : n->Children) pending.push_back(std::move(c));
    n->Children.clear();
  }
}

void TStrucNode::Clear() {
  Relations.clear();
  // The children are detached first and freed when gone leaves scope, each through the destructor
  // above. Owner is kept.
  std::vector<std::unique_ptr<TStrucNode>> gone = std::move(Children);
  Children.clear();
}

void TStrucNode::Assign(const TStrucNode& other, const TElementRemap* remap) {
  Clear();
  // Pairs of target and source nodes still to copy. The nodes live on the heap, so their addresses
  // hold while the Children vectors grow. The source must not be this node or lie below it, as
  // Clear has already emptied it.
  std::vector<std::pair<TStrucNode*, const TStrucNode*>> work{{this, &other}};
  while (!work.empty()) {
    auto [dst, src] = work.back();
    work.pop_back();
    dst->Owner = remap ? remap->Map(src->Owner) : src->Owner;
    dst->Relations.clear();
    for (TArrow* r : src->Relations) dst->Relations.push_back(remap && r ? remap->Map(r) : r);
    for (const auto& c : src->Children) {
      dst->Children.push_back(std::make_unique<TStrucNode>());
      work.emplace_back(dst->Children.back().get(), c.get());
    }
  }
}

TStrucNode* TStrucNode::AddRelation(TArrow* aRelation, TMapObj* aChild) {
  // Relations[i] is the arrow that leads to Children[i], so both lists must grow together;
  // AddNodeToReadOrder reads them by the same index.
  Relations.push_back(aRelation);
  auto n = std::make_unique<TStrucNode>();
  n->Owner = aChild;
  Children.push_back(std::move(n));
  return Children.back().get();
}

// ---------------------------------------------------------------------------
// TStructure

TStructure::TStructure() : Root(std::make_unique<TStrucNode>()), ReadOrder(std::make_unique<TReadOrder>()) {}

void TStructure::Assign(const TStructure& other, const TElementRemap* remap) {
  Map = other.Map;
  HasStructure = other.HasStructure;
  Edited = other.Edited;
  Root->Assign(*other.Root, remap);
  TReadOrder& ro = *ReadOrder;
  ro.Clear();
  const TReadOrder& src = *other.ReadOrder;
  for (int32_t i = 0; i < src.Count(); ++i) ro.AddItem(src.Item[i], src.ID[i], src.ItemType[i], src.Level[i]);
  const TSituation* sit = SituationOf(Map);
  // The first item is always kept, so a shorter list has nothing to drop.
  if (!sit || ro.Count() < 2) return;
  const auto objects = sit->ObjectIndexesByID();
  const auto arrows = sit->ArrowIndexesByID();
  // Every item but the first whose element is gone is dropped. Erasing them
  // one at a time would shift the lists once per item; the survivors are
  // gathered in one pass instead.
  std::vector<bool> keep(static_cast<size_t>(ro.Count()), true);
  bool any = false;
  for (int32_t i = ro.Count() - 1; i >= 1; --i) {
    const int64_t id = ro.ID[i];
    // Only objects and arrows are checked against the situation; pauses, stops and other types
    // stay.
    if ((ro.ItemType[i] == ritObject && !objects.count(id)) || (ro.ItemType[i] == ritArrow && !arrows.count(id))) {
      keep[static_cast<size_t>(i)] = false;
      any = true;
    }
  }
  if (!any) return;
  TReadOrder kept;
  for (int32_t i = 0; i < ro.Count(); ++i)
    if (keep[static_cast<size_t>(i)]) kept.AddItem(ro.Item[i], ro.ID[i], ro.ItemType[i], ro.Level[i]);
  // Only the lists are replaced, so the other fields of the read order, such as ReadStep, keep
  // their values.
  ro.Item = std::move(kept.Item);
  ro.ID = std::move(kept.ID);
  ro.ItemType = std::move(kept.ItemType);
  ro.Level = std::move(kept.Level);
}

// Per object, the arrows that lead away from it with the object each leads
// to, in arrow list order (what CollectChildren finds for the object), and the
// objects that some arrow points at.
struct TStrucRelations {
  std::unordered_map<const TMapObj*, std::vector<std::pair<TArrow*, TMapObj*>>> Children;
  std::unordered_set<const TMapObj*> Targets;
};

namespace {

// A result of 0 means no relation, 1 a fixed direction and 2 an arrow that can be followed from
// either end.
struct RelationEnds {
  int32_t result = 0;
  TMapObj* from = nullptr;
  TMapObj* to = nullptr;
};

RelationEnds GetRelationEnds(const TMapObj* O, const TArrow* a) {
  if (!a) return {};
  switch (a->Params.ArrowType) {
    // An arrow without tips still counts as leading from its first end to its second. O matters
    // only for atBoth, where it picks the starting end.
    case atNone:
    case atForward: return {1, a->Obj[0], a->Obj[1]};
    case atBackward: return {1, a->Obj[1], a->Obj[0]};
    case atBoth: return a->Obj[0] == O ? RelationEnds{2, a->Obj[0], a->Obj[1]} : RelationEnds{2, a->Obj[1], a->Obj[0]};
    default: return {};
  }
}

// Walks the arrows once. An arrow is a relation of object O when
// GetRelationEnds(O, arrow) gives 1 or 2 with O as its from-object: for the
// types 0, 1 and 2 that is one fixed end, for type 3 either end.
void GatherRelations(const TSituation& sit, TStrucRelations& rel) {
  for (const auto& p : sit.Arrows) {
    TArrow* a = p.get();
    // Type 1 makes the second end a target, type 2 the first, type 3 both and type 0 neither. An
    // object reached only by arrows without tips is therefore a child and still a candidate for
    // the top level.
    const int32_t type = a->Params.ArrowType;
    // IsArrowTarget: a tip at the first end (bit 1) or at the second (bit 0).
    if (a->Obj[0] && (type & 2)) rel.Targets.insert(a->Obj[0]);
    if (a->Obj[1] && (type & 1)) rel.Targets.insert(a->Obj[1]);
    if (type == atBoth) {
      const RelationEnds first = GetRelationEnds(a->Obj[0], a);
      if (first.from) rel.Children[first.from].emplace_back(a, first.to);
      // An arrow that starts and ends at the same object would otherwise be listed twice for it.
      if (a->Obj[1] != a->Obj[0]) {
        const RelationEnds second = GetRelationEnds(a->Obj[1], a);
        if (second.from) rel.Children[second.from].emplace_back(a, second.to);
      }
    } else {
      // These types have a fixed direction, so no object needs to be passed.
      const RelationEnds e = GetRelationEnds(nullptr, a);
      if (e.result == 1 && e.from) rel.Children[e.from].emplace_back(a, e.to);
    }
  }
}

}  // namespace

void TStructure::ResetTree() {
  Root = std::make_unique<TStrucNode>();
  if (TSituation* sit = SituationOf(Map)) {
    // ExpandNode refuses objects already marked, so marks left by an earlier build would cut the
    // new tree short.
    for (auto& o : sit->Objects) o->Visited = false;
    for (auto& a : sit->Arrows) a->Visited = false;
  }
  Edited = false;
  HasStructure = false;
}

void TStructure::ExpandNode(TStrucNode* N, const TStrucRelations& rel) {
  // Visits a node: false when its object was already expanded elsewhere.
  auto enter = [&](TStrucNode* n) {
    if (!n->Owner || n->Owner->Visited) return false;
    // Marked before its children are visited, which ends cycles: for A to B to A, the second A
    // becomes a node without children. An object reached by several paths gets a node on each, but
    // only the first one visited is expanded.
    n->Owner->Visited = true;
    if (const auto it = rel.Children.find(n->Owner); it != rel.Children.end())
      for (const auto& [arrow, child] : it->second) n->AddRelation(arrow, child);
    return true;
  };
  // Depth first, children in order, without recursion.
  if (!enter(N)) return;
  std::vector<std::pair<TStrucNode*, size_t>> stack{{N, 0}};
  while (!stack.empty()) {
    TStrucNode* n = stack.back().first;
    const size_t i = stack.back().second;
    if (i >= n->Children.size()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the child is pushed, because back() then refers to the child's entry.
    stack.back().second = i + 1;
    TStrucNode* child = n->Children[i].get();
    if (enter(child)) stack.emplace_back(child, 0);
  }
}

void TStructure::AutoCreate() {
  // ResetTree clears Edited, so the flag is saved here and put back at the end.
  const bool wasEdited = Edited;
  ResetTree();
  TSituation* sit = SituationOf(Map);
  if (sit) {
    TStrucRelations rel;
    GatherRelations(*sit, rel);
    std::vector<TMapObj*> candidates;
    for (const auto& o : sit->Objects)
      if (!rel.Targets.count(o.get())) candidates.push_back(o.get());
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) Root->AddTopRelation(*it);
    // Expansion order matters: where several starting objects reach the same object, the first one
    // expanded gets its subtree.
    for (size_t i = Root->Children.size(); i-- > 0;) ExpandNode(Root->Children[i].get(), rel);
    // The last object not yet visited becomes the next top-level child. An
    // object once visited stays so, so the search never needs to look past
    // the position where it last stopped.
    for (size_t pos = sit->Objects.size(); pos > 0;) {
      // This picks up objects that no starting object reaches, such as a cycle. If A and B point
      // at each other, neither is a candidate; with B last in the list, B goes to the top level
      // and A below it. ExpandNode marks the object, so the next turn moves on.
      TMapObj* o = sit->Objects[pos - 1].get();
      if (o->Visited)
        --pos;
      else
        ExpandNode(Root->AddTopRelation(o), rel);
    }
  }
  HasStructure = true;
  Edited = wasEdited;
}

void TStructure::AddNodeToReadOrder(const TStrucNode* N, int32_t L) {
  std::vector<std::pair<const TStrucNode*, size_t>> stack{{N, 0}};
  // Grows and shrinks with stack and holds the level given to the children of each node on it.
  std::vector<int32_t> levels{L};
  while (!stack.empty()) {
    const TStrucNode* n = stack.back().first;
    const size_t i = stack.back().second;
    const int32_t level = levels.back();
    if (i >= n->Children.size()) {
      stack.pop_back();
      levels.pop_back();
      continue;
    }
    stack.back().second = i + 1;
    const TArrow* r = n->Relations[i];
    const TStrucNode* child = n->Children[i].get();
    // The arrow comes right before the object it leads to, at the same level. The index is -1
    // until IDsToIndexes runs, and a missing arrow gets ID -1.
    ReadOrder->AddItem(-1, r ? Low32(r->ID) : -1, ritArrow, level);
    ReadOrder->AddItem(-1, child->Owner ? Low32(child->Owner->ID) : -1, ritObject, level);
    stack.emplace_back(child, 0);
    levels.push_back(num::Add(level, 1));
  }
}

void TStructure::SetDefaultReadOrder() {
  ReadOrder->Clear();
  if (!Root) return;
  for (const auto& c : Root->Children) {
    // Top-level objects have no arrow before them. For A to B to C the levels are A 1, arrow and B
    // 2, arrow and C 3.
    ReadOrder->AddItem(-1, c->Owner ? Low32(c->Owner->ID) : -1, ritObject, 1);
    AddNodeToReadOrder(c.get(), 2);
  }
  // Has to come last, once all items are listed. UpdateMapName depends on it, since it uses the
  // first item's index and gives up on a negative one.
  if (TSituation* sit = SituationOf(Map)) sit->IDsToIndexes();
}

}  // namespace kv
