// Reading order and the structure tree derived from the arrows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv {

class TMap;
class TMapObj;
class TArrow;

// Item types of the reading order.
enum : int32_t { ritObject = 0, ritArrow = 1, ritPause = -1, ritStop = -2 };

enum TReadElementType { rtUnknown = 0, rtObject = 1, rtArrow = 2, rtPause = 3, rtStop = 4 };

TReadElementType ItemTypeToReadElement(int32_t type);

class TReadOrder {
 public:
  std::vector<int32_t> Item;      // list index of the element, -1 pause, -2 stop
  std::vector<int32_t> ID;        // element identifier (low 32 bits)
  std::vector<int32_t> ItemType;  // 0 object, 1 arrow, -1 pause, -2 stop
  std::vector<int32_t> Level;     // depth, 1 for a top-level object
  int32_t ReadStep = 0;  // the step of a presentation last shown; -1 before the first
  TMap* Map = nullptr;

  void Clear();
  void AddItem(int32_t aItem, int32_t aID, int32_t aType, int32_t aLevel);
  int32_t GetItem(int32_t ItemNo) const;
  int32_t GetItemID(int32_t ItemNo) const;
  int32_t GetItemType(int32_t ItemNo) const;
  int32_t GetItemLevel(int32_t ItemNo) const;
  int32_t Count() const { return static_cast<int32_t>(Item.size()); }
  void SetItemIndex(int32_t ItemNo, int32_t aIndex);
  void SetItemID(int32_t ItemNo, int32_t aID);
  void Delete(int32_t ItemNo);

  bool CanGoBack() const { return ReadStep >= 0; }
  bool CanGoAhead() const { return ReadStep < Count() - 1; }
  TReadElementType GetCurrentElement(TMapObj*& RefObj, TArrow*& RefArr) const;
  std::string CurrentElementText() const;
  std::string CurrentElementLangCode() const;

  // Read tags <-> order.
  void SetToObjects();
  void GetFromObjects();

  std::string Debug() const;

 private:
  bool Valid(int32_t ItemNo) const { return ItemNo >= 0 && ItemNo < Count(); }
};

// Element correspondence between a situation and its copy.
struct TElementRemap {
  std::unordered_map<const TMapObj*, TMapObj*> Objects;
  std::unordered_map<const TArrow*, TArrow*> Arrows;
  TMapObj* Map(TMapObj* o) const;
  TArrow* Map(TArrow* a) const;
};

class TStrucNode {
 public:
  TStrucNode() = default;
  ~TStrucNode();
  TStrucNode(const TStrucNode&) = delete;
  TStrucNode& operator=(const TStrucNode&) = delete;

  TMapObj* Owner = nullptr;                         // borrowed; none for the root
  std::vector<TArrow*> Relations;                    // borrowed; none for top-level children
  std::vector<std::unique_ptr<TStrucNode>> Children;

  void Clear();
  // Deep-copies the children; Owner and Relations are copied as they are, or
  // translated through `remap` when the copy belongs to another situation.
  void Assign(const TStrucNode& other, const TElementRemap* remap = nullptr);
  TStrucNode* AddTopRelation(TMapObj* aChild) { return AddRelation(nullptr, aChild); }
  TStrucNode* AddRelation(TArrow* aRelation, TMapObj* aChild);
};

// The arrows of a situation as structure relations, gathered once per AutoCreate.
struct TStrucRelations;

class TStructure {
 public:
  TStructure();
  TMap* Map = nullptr;
  bool HasStructure = false;
  bool Edited = false;
  std::unique_ptr<TStrucNode> Root;
  std::unique_ptr<TReadOrder> ReadOrder;

  void Assign(const TStructure& other, const TElementRemap* remap = nullptr);
  void AutoCreate();
  void SetDefaultReadOrder();

 private:
  void ResetTree();
  void ExpandNode(TStrucNode* N, const TStrucRelations& rel);
  void AddNodeToReadOrder(const TStrucNode* N, int32_t L);
};

}  // namespace kv
