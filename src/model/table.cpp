/*
 * Manages tables whose cells are ordinary map objects marked with a table ID and a row and column
 * counted from 1. A table holds no pointers to its cells and finds them by scanning the objects of
 * the map's situation. Inserting or deleting a line renumbers the cells, adjusts the count and
 * ends in ArrangeTableObjects, which measures the cells, derives row and column sizes and places
 * everything from Left and Top. A small list of ID pairs translates between old and new table IDs.
 */
#include "model/table.h"

#include <algorithm>
#include <unordered_set>

#include "base/kvmath.h"
#include "model/map.h"

namespace kv {

using num::Add;
using num::Sub;

TTable::TTable(TMap* aMap) : Map(aMap) {
  // Without a map the table keeps its default ID and position.
  if (aMap) {
    ID = Add(aMap->FindMaxTableID(), 1);
    Left = aMap->PointerX;
    Top = aMap->PointerY;
  }
}

void TTable::Assign(const TTable& other) {
  Map = other.Map;
  ID = other.ID;
  Top = other.Top;
  Left = other.Left;
  Width = other.Width;
  Height = other.Height;
  DispX = other.DispX;
  DispY = other.DispY;
  nRows = other.nRows;
  nCols = other.nCols;
  RowHeight = other.RowHeight;
  ColWidth = other.ColWidth;
}

TMapObj* TTable::GetCell(int32_t row, int32_t col) const {
  if (!Map) return nullptr;
  for (const auto& o : Map->Situation->Objects)
    if (o->TableID == ID && o->TableRow == row && o->TableCol == col) return o.get();
  return nullptr;
}

TMapObj* TTable::CreateCellObject(int32_t row, int32_t col) {
  if (!Map) return nullptr;
  TMapObj* o = Map->AddNewObject();
  TObjParams p = o->Params;
  TObjParamsMask m;
  p.ObjType = otRectangle;
  m.Change_ObjType = true;
  // Only a title under or over the object is moved inside; other layouts stay as they are.
  if (o->Params.TextLayout == tlUnder || o->Params.TextLayout == tlOver) {
    p.TextLayout = tlInside;
    m.Change_TextLayout = true;
  }
  o->Apply(p, m);
  o->TableID = ID;
  o->TableRow = row;
  o->TableCol = col;
  return o;
}

void TTable::CreateCellObjects() {
  if (!Map) return;
  for (int32_t r = 1; r <= nRows; ++r)
    for (int32_t c = 1; c <= nCols; ++c) CreateCellObject(r, c);
}

void TTable::ArrangeTableObjects() {
  std::vector<TMapObj*> objects;
  if (Map)
    for (const auto& o : Map->Situation->Objects)
      if (o->TableID == ID) objects.push_back(o.get());
  ArrangeTableObjects(objects);
}

void TTable::ArrangeTableObjects(const std::vector<TMapObj*>& objects) {
  // Row and column lists have the table's own size; a table whose counts no
  // real map could hold is left as it is rather than allocating for them.
  if (nRows > MaxArrangedLines || nCols > MaxArrangedLines) return;
  // Negative counts are treated as 0, which gives empty lists.
  const size_t rows = static_cast<size_t>(std::max(nRows, 0));
  const size_t cols = static_cast<size_t>(std::max(nCols, 0));
  struct Cell {
    TMapObj* obj;
    size_t r, c;
    int32_t w, h;
  };
  // The first object of the situation in each cell, as GetCell finds it.
  std::vector<Cell> cells;
  std::unordered_set<uint64_t> seen;
  for (TMapObj* o : objects) {
    if (o->TableID != ID || o->TableRow < 1 || o->TableCol < 1) continue;
    if (o->TableRow > nRows || o->TableCol > nCols) continue;
    const size_t r = static_cast<size_t>(o->TableRow - 1), c = static_cast<size_t>(o->TableCol - 1);
    // The key numbers the cells row by row and is unique because c is below cols: with 3 columns,
    // row 2 column 3 gives 1 * 3 + 2 = 5. A second object in the same cell is neither measured nor
    // moved.
    if (!seen.insert(uint64_t{r} * cols + c).second) continue;
    const TArea& a = o->AreaInfo.Area;
    // The stored sizes include the gap, so rows and columns can be stacked without adding it
    // again.
    cells.push_back({o, r, c, Add(Sub(a.x2, a.x1), CellGapX), Add(Sub(a.y2, a.y1), CellGapY)});
  }
  RowHeight.assign(rows, 0);
  ColWidth.assign(cols, 0);
  std::vector<int32_t> rowSum(rows, 0), colSum(cols, 0);
  // The largest cell decides for its whole line: heights of 40 and 60 in one row make that row 60
  // high.
  for (const Cell& k : cells) {
    RowHeight[k.r] = std::max(RowHeight[k.r], k.h);
    ColWidth[k.c] = std::max(ColWidth[k.c], k.w);
    rowSum[k.r] = Add(rowSum[k.r], k.w);
    colSum[k.c] = Add(colSum[k.c], k.h);
  }
  Width = 0;
  for (int32_t s : rowSum) Width = std::max(Width, s);
  int32_t total = 0;
  for (int32_t h : RowHeight) total = Add(total, h);
  Height = total;
  for (int32_t s : colSum) Height = std::max(Height, s);
  // Top-left corner of every row and column.
  std::vector<int32_t> rowTop(rows), colLeft(cols);
  int32_t y = Top;
  for (size_t r = 0; r < rows; ++r) {
    rowTop[r] = y;
    y = Add(y, RowHeight[r]);
  }
  // Each column starts where the previous one ends: Left 10 with widths 110 and 90 gives corners
  // at 10 and 120.
  int32_t x = Left;
  for (size_t c = 0; c < cols; ++c) {
    colLeft[c] = x;
    x = Add(x, ColWidth[c]);
  }
  for (const Cell& k : cells) {
    const int32_t cx = colLeft[k.c], cy = rowTop[k.r];
    k.obj->MoveTopLeftTo(cx, cy);
    // Read after the move, so that Resize starts from the area at the new corner. The target area
    // leaves out the gap that was added when measuring.
    const TArea start = k.obj->AreaInfo.Area;
    k.obj->Resize(start, TArea{cx, cy, Sub(Add(cx, ColWidth[k.c]), CellGapX), Sub(Add(cy, RowHeight[k.r]), CellGapY)});
  }
}

// Existing cells are shifted before the new ones are created, otherwise the new line would be
// shifted as well. Inserting at 2 in a table of 3 rows turns rows 2 and 3 into 3 and 4; a number
// just past the count appends without shifting.
void TTable::InsertLine(bool isRow, int32_t num) {
  int32_t& count = isRow ? nRows : nCols;
  if (Map && num <= count)
    for (const auto& o : Map->Situation->Objects) {
      int32_t& line = isRow ? o->TableRow : o->TableCol;
      if (o->TableID == ID && line >= num) line = Add(line, 1);
    }
  const int32_t across = isRow ? nCols : nRows;
  for (int32_t k = 1; k <= across; ++k) isRow ? CreateCellObject(num, k) : CreateCellObject(k, num);
  // Has to come before arranging, which skips cells beyond the counts.
  count = Add(count, 1);
  ArrangeTableObjects();
}

void TTable::AddRow(int32_t RowNum) { InsertLine(true, RowNum); }
void TTable::AddColumn(int32_t ColNum) { InsertLine(false, ColNum); }

void TTable::DeleteLine(bool isRow, int32_t num) {
  if (Map) {
    TSituation& sit = *Map->Situation;
    // Runs backwards because DeleteObject takes entries out of the list being walked.
    for (int32_t i = sit.ObjectCount() - 1; i >= 0; --i) {
      TMapObj* o = sit.Objects[i].get();
      if (o->TableID != ID) continue;
      int32_t& line = isRow ? o->TableRow : o->TableCol;
      if (line == num) {
        // Keeps the removed cell alive until the arrows joined to it have been found by pointer
        // and deleted; it is freed at the end of this block.
        std::unique_ptr<TMapObj> gone = sit.DeleteObject(i);
        for (int32_t j = sit.ArrowCount() - 1; j >= 0; --j) {
          const TArrow* a = sit.Arrows[j].get();
          if (a->Obj[0] == gone.get() || a->Obj[1] == gone.get()) sit.DeleteArrow(j);
        }
      } else if (line > num) {
        line = Sub(line, 1);
      }
    }
  }
  int32_t& count = isRow ? nRows : nCols;
  count = Sub(count, 1);
  ArrangeTableObjects();
}

void TTable::DeleteRow(int32_t RowNum) { DeleteLine(true, RowNum); }
void TTable::DeleteColumn(int32_t ColNum) { DeleteLine(false, ColNum); }

void TTable::AdaptRowHeight() {
  // Also guards the division below against a count of zero.
  if (nRows <= 0) return;
  // Shares the current table height equally: 300 over 4 rows gives 75. Cells keep their top edge,
  // and the arranging that follows closes up the rows.
  const int32_t h = num::Div(Height, nRows);
  if (Map)
    for (const auto& o : Map->Situation->Objects)
      if (o->TableID == ID) o->AreaInfo.Area.y2 = Add(o->AreaInfo.Area.y1, h);
  ArrangeTableObjects();
}

void TTable::AdaptColWidth() {
  if (nCols <= 0) return;
  const int32_t w = num::Div(Width, nCols);
  if (Map)
    for (const auto& o : Map->Situation->Objects)
      if (o->TableID == ID) o->AreaInfo.Area.x2 = Add(o->AreaInfo.Area.x1, w);
  ArrangeTableObjects();
}

// Stores where inside the table the pointer took hold, relative to the top-left corner: X 130 with
// Left 100 gives DispX 30.
void TTable::StartTableDrag(int32_t X, int32_t Y) {
  DispX = Sub(X, Left);
  DispY = Sub(Y, Top);
}

// Moves the origin only; cells take their new places when ArrangeTableObjects next runs.
void TTable::MoveTableBy(int32_t DX, int32_t DY) {
  Left = Add(Left, DX);
  Top = Add(Top, DY);
}

void TTable::UpdateTableOrigin() {
  // The largest value lets any cell lower it. With no map or no cells, both coordinates stay at
  // 2147483647.
  Left = Top = 2147483647;
  if (!Map) return;
  for (const auto& o : Map->Situation->Objects) {
    if (o->TableID != ID) continue;
    Left = std::min(Left, o->AreaInfo.Area.x1);
    Top = std::min(Top, o->AreaInfo.Area.y1);
  }
}

TTabID* TTabIDs::Add(int32_t OldID, int32_t NewID) {
  auto t = std::make_unique<TTabID>();
  t->OldID = OldID;
  t->NewID = NewID;
  IDs.push_back(std::move(t));
  // The list keeps ownership. The pointer survives later additions, since each pair is allocated
  // separately.
  return IDs.back().get();
}

// With repeated old IDs the pair added first wins; null means the ID has no pair.
TTabID* TTabIDs::GetNewID(int32_t OldID) const {
  for (const auto& t : IDs)
    if (t->OldID == OldID) return t.get();
  return nullptr;
}

TTabID* TTabIDs::GetOldID(int32_t NewID) const {
  for (const auto& t : IDs)
    if (t->NewID == NewID) return t.get();
  return nullptr;
}

}  // namespace kv
