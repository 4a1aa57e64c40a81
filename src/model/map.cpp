/*
 * Holds the editable map and its undo history. The map owns one current situation (objects,
 * arrows, tables), while the undo list holds separate copies of it. Operations that record undo,
 * such as InsertNewTable, change the situation first and store a copy last, so the newest copy
 * contains the finished change. Undo and Redo move UndoLevel and assign the copy found there back
 * to the situation passed in. Whether the map is unsaved follows from comparing that level with
 * the one noted at the last save.
 */
#include "model/map.h"

#include <chrono>
#include <ctime>
#include <random>
#include <unordered_map>

#include "base/kvmath.h"
#include "model/globals.h"

namespace kv {

namespace {

std::string RandomDigits(int n) {
  // The clock value is mixed with a random_device value, so two maps created in the same tick can
  // still get different digits.
  std::mt19937 gen(static_cast<std::mt19937::result_type>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count() ^ std::random_device{}()));
  std::uniform_int_distribution<int> digit(0, 9);
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + digit(gen));
  return s;
}

// Today's date in the locale's short date form.
std::string TodayShortDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit, which makes the result an empty string and
  // leaves buf unread.
  const size_t n = std::strftime(buf, sizeof buf, "%x", &tm);
  return std::string(buf, n);
}

// Splits at a separator, dropping empty pieces.
std::vector<std::string> SplitNonEmpty(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  // After a trailing separator pos equals s.size(), which ends in an empty piece that is dropped.
  // The separator must not be empty, because pos advances by its length. "a\r\n\r\nb" split at
  // "\r\n" gives "a" and "b".
  while (pos <= s.size()) {
    const size_t next = s.find(sep, pos);
    const size_t end = next == std::string::npos ? s.size() : next;
    if (end > pos) out.push_back(s.substr(pos, end - pos));
    if (next == std::string::npos) break;
    pos = next + sep.size();
  }
  return out;
}

}  // namespace

TMap::TMap(bool CreateUndo) {
  XmlExtraContent.clear();
  Background = clWhite;
  MapRndId = RandomDigits(8);
  RedrawEnabled = true;
  MapProps.MapName = name;
  MapProps.Date = TodayShortDate();
  MapProps.MapLanguage = UserParams().SpellCheck.LangCode;
  // Both limits start at 0.01 and move ten steps of 1.25 apart, a factor of about 9.31: roughly
  // 0.00107 to 0.0931.
  for (int i = 0; i < 10; ++i) {
    MinZoom /= 1.25L;
    MaxZoom *= 1.25L;
  }
  // Both must exist before SaveUndoSituation and SetSavePoint, which dereference them. UndoLevel
  // is 0 with or without a first copy, so a new map starts at its save point.
  UndoList = std::make_unique<TUndoList>(this);
  Situation = std::make_unique<TSituation>(this);
  if (CreateUndo) SaveUndoSituation();
  ZoomFactor = 0.01L;
  SetPointer(0, 0);
  SetSavePoint();
}

TMap::~TMap() {
  // Left to the compiler, members die in reverse order of declaration, UndoList before Situation.
  // The explicit resets free the current situation first and then its copies, while the map's
  // other members still exist.
  Situation.reset();
  UndoList.reset();
}

std::string TMap::GetMapName(const std::string& FileName) {
  std::string n = FileName;
  const size_t slash = n.find_last_of("/\\:");
  if (slash != std::string::npos) n = n.substr(slash + 1);
  const size_t dot = n.rfind('.');
  if (dot != std::string::npos) n = n.substr(0, dot);
  // Drops a 13-character prefix, so "AutoSave_123_Plan" becomes "Plan"; a name of 13 characters or
  // fewer becomes empty.
  if (n.find("AutoSave_") != std::string::npos) n = n.size() > 13 ? n.substr(13, 999) : std::string();
  return n;
}

void TMap::UpdateMapName() {
  TSituation& sit = *Situation;
  if (sit.Objects.empty()) return;
  TStructure& st = *sit.Structure;
  // An edited structure keeps its own reading order. Otherwise tree and order are rebuilt, tree
  // first, because the default order is read off the tree. The early returns leave the name
  // unchanged.
  if (!st.Edited) {
    st.AutoCreate();
    st.SetDefaultReadOrder();
  }
  const TReadOrder& ro = *st.ReadOrder;
  if (ro.Count() == 0) return;
  const int32_t idx = ro.GetItem(0);
  if (idx < 0 || idx >= sit.ObjectCount()) return;
  const std::string& title = sit.Objects[idx]->Title;
  if (title.empty()) return;
  const std::vector<std::string> lines = SplitNonEmpty(title, "\r\n");
  if (lines.empty()) return;
  const std::vector<std::string> words = SplitNonEmpty(lines[0], " ");
  std::string n;
  // At most four words are joined by single spaces, so "The  quick brown fox jumps" gives "The
  // quick brown fox".
  for (size_t i = 0; i < words.size() && i < 4; ++i) n += (i ? " " : "") + words[i];
  name = n;
}

bool TMap::IsEmpty() const { return Situation->IsEmpty(); }

int32_t TMap::FindMaxTableID() const { return Situation->GetMaxTableID(); }

void TMap::SaveUndoSituation() { UndoList->AddSituation(*Situation); }

void TMap::SetSavePoint() { UndoList->LastSave = UndoList->UndoLevel; }

// Undoing back to the saved level counts as saved again. Property edits are tracked apart from the
// level, by PropChanged.
bool TMap::IsAtSavePoint() const { return UndoList->LastSave == UndoList->UndoLevel && !PropChanged; }

void TMap::SetPointer(int32_t X, int32_t Y) {
  PointerX = X;
  PointerY = Y;
  Pointing = true;
}

void TMap::ResetSelection() {
  for (auto& o : Situation->Objects) o->Selected = false;
  for (auto& a : Situation->Arrows) a->Selected = false;
  SelExists = false;
}

TMapObj* TMap::GetSelectedObject() const {
  TMapObj* found = nullptr;
  for (const auto& o : Situation->Objects) {
    if (!o->Selected) continue;
    if (found) return nullptr;
    found = o.get();
  }
  return found;
}

TMapObj* TMap::AddNewObject() {
  auto o = std::make_unique<TMapObj>(this);
  const TUserParams& up = UserParams();
  o->AreaInfo.Area = TArea{PointerX, PointerY, num::Add(PointerX, up.ObjWidth), num::Add(PointerY, up.ObjHeight)};
  o->AreaInfo.ImageWidth = up.ObjWidth;
  o->AreaInfo.ImageHeight = up.ObjHeight;
  o->Selected = true;
  SelExists = true;
  // Inserting at the front moves each existing object up one index, so positions stored earlier,
  // such as a read order's Item values, no longer match. The pointer is fetched again because o
  // has been moved from.
  Situation->Objects.insert(Situation->Objects.begin(), std::move(o));
  return Situation->Objects.front().get();
}

TTable* TMap::GetTable(int32_t ID) const {
  for (const auto& t : Situation->Tables)
    if (t->ID == ID) return t.get();
  return nullptr;
}

TMapObj* TMap::GetTableObject(int32_t TableID, int32_t TableRow, int32_t TableCol) const {
  const TTable* t = GetTable(TableID);
  return t ? t->GetCell(TableRow, TableCol) : nullptr;
}

void TMap::CreateTableObjects(TTable* Table) {
  if (Table) Table->CreateCellObjects();
}

void TMap::ArrangeTableObjects(TTable* Table) {
  if (!Table) return;
  TMapObj* sel = GetSelectedObject();
  // The selected cell passes its size to its row and column before the table is laid out, so the
  // layout works from the new sizes.
  if (sel && sel->TableID == Table->ID) ForceRowColSize(sel);
  Table->ArrangeTableObjects();
}

void TMap::ArrangeAllTablesInSituation(TSituation* Sit) {
  if (!Sit) return;
  // The cell objects of every table, found in one pass over the objects.
  std::unordered_map<int32_t, std::vector<TMapObj*>> cells;
  for (const auto& o : Situation->Objects)
    if (o->TableID >= 0) cells[o->TableID].push_back(o.get());
  // A table costs its rows, its columns and its cell objects. Real maps stay
  // far below this budget (a table's lines are filled by its objects); the
  // tables of a file that declares vast empty grids are arranged only as far
  // as the budget goes, and the rest keep their stored sizes.
  int64_t budget = ArrangeBudgetBase + 4 * static_cast<int64_t>(Situation->Objects.size());
  TMapObj* sel = GetSelectedObject();
  static const std::vector<TMapObj*> none;
  for (const auto& t : Sit->Tables) {
    const auto found = cells.find(t->ID);
    const std::vector<TMapObj*>& objects = found == cells.end() ? none : found->second;
    const int64_t cost = int64_t{std::max(t->nRows, 0)} + std::max(t->nCols, 0) + static_cast<int64_t>(objects.size());
    // A table of 3 rows, 4 columns and 12 cell objects costs 19. One that is too dear is skipped
    // without ending the loop, as a smaller one further on may still fit.
    if (cost > budget) continue;
    budget -= cost;
    if (sel && sel->TableID == t->ID) ForceRowColSize(sel);
    t->ArrangeTableObjects(objects);
  }
}

void TMap::ForceRowColSize(TMapObj* MapObj) {
  if (!MapObj || MapObj->TableID < 0) return;
  // Taken as a copy because the loop also reaches MapObj itself. Cells of the same row take its
  // vertical extent and cells of the same column its horizontal one, each keeping its other
  // extent.
  const TArea ref = MapObj->AreaInfo.Area;
  for (const auto& o : Situation->Objects) {
    if (o->TableID != MapObj->TableID) continue;
    TArea& a = o->AreaInfo.Area;
    if (o->TableRow == MapObj->TableRow) {
      const TArea start = a;
      o->Resize(start, TArea{a.x1, ref.y1, a.x2, ref.y2});
    } else if (o->TableCol == MapObj->TableCol) {
      const TArea start = a;
      o->Resize(start, TArea{ref.x1, a.y1, ref.x2, a.y2});
    }
  }
}

TTable* TMap::InsertNewTable(int32_t NumCols, int32_t NumRows) {
  auto t = std::make_unique<TTable>(this);
  t->nCols = NumCols;
  t->nRows = NumRows;
  TTable* table = t.get();
  Situation->Tables.push_back(std::move(t));
  table->CreateCellObjects();
  table->ArrangeTableObjects();
  ResetSelection();
  SaveUndoSituation();
  return table;
}

bool TMap::SelTabItemExists() const {
  const TMapObj* o = GetSelectedObject();
  return o && o->TableID >= 0;
}

void TMap::DeleteTable() {
  TTable* table = nullptr;
  if (const TMapObj* sel = GetSelectedObject()) {
    table = sel->TableID >= 0 ? GetTable(sel->TableID) : nullptr;
  } else {
    // Several objects selected: they must all be cells of one table.
    int32_t id = -1;
    // True while the selected objects seen so far share one table. A loose object or a second
    // table clears it and ends the search.
    bool one = false;
    for (const auto& o : Situation->Objects) {
      if (!o->Selected) continue;
      if (o->TableID < 0 || (one && o->TableID != id)) {
        one = false;
        id = -1;
        break;
      }
      id = o->TableID;
      one = true;
    }
    if (one) {
      table = GetTable(id);
      // The selection must cover every cell of that table.
      for (const auto& o : Situation->Objects)
        if (o->TableID == id && !o->Selected) table = nullptr;
    }
  }
  // Without a table nothing changes and no undo copy is stored. The loop below relies on
  // DeleteColumn lowering nCols.
  if (!table) return;
  while (table->nCols > 0) table->DeleteColumn(1);
  ResetSelection();
  SaveUndoSituation();
}

// ---------------------------------------------------------------------------
// TUndoList

void TUndoList::AddSituation(const TSituation& CurrentSituation) {
  while (UndoLevel < Count() - 1) Items.erase(Items.begin() + UndoLevel + 1);
  // Removing the oldest copy shifts the rest down by one, so LastSave follows. A save point at 0
  // becomes -1, a level Undo cannot reach.
  if (Count() == MaxCopies) {
    Items.erase(Items.begin());
    --LastSave;
  }
  auto copy = std::make_unique<TSituation>(Map);
  copy->Assign(CurrentSituation);
  Items.push_back(std::move(copy));
  // With 5 copies and UndoLevel 2, copies 3 and 4 were removed above and the new one lands at
  // index 3, leaving nothing to redo.
  UndoLevel = Count() - 1;
}

void TUndoList::GetSituation(TSituation& CurrentSituation) const {
  if (UndoLevel >= 0 && UndoLevel < Count()) CurrentSituation.Assign(*Items[UndoLevel]);
}

void TUndoList::Undo(TSituation& CurrentSituation) {
  // At level 0 the oldest copy is simply assigned again.
  if (UndoLevel > 0) --UndoLevel;
  GetSituation(CurrentSituation);
}

void TUndoList::Redo(TSituation& CurrentSituation) {
  if (UndoLevel < Count() - 1) ++UndoLevel;
  GetSituation(CurrentSituation);
}

void TUndoList::DiscardLastUndoSituation() {
  if (!Items.empty()) Items.pop_back();
}

void TUndoList::DiscardOldestUndoSituation() {
  // At least two copies always remain after a removal, and both levels shift with the list.
  if (Count() < 3) return;
  Items.erase(Items.begin());
  --LastSave;
  --UndoLevel;
}

}  // namespace kv
