// Tables: a grid of map objects that name their table, row and column.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class TMap;
class TMapObj;

constexpr int32_t CellGapX = 380;
constexpr int32_t CellGapY = 380;
// Largest row or column count that an arrangement lays out.
constexpr int32_t MaxArrangedLines = 1 << 20;
// Lines (rows and columns) and cells that arranging all tables of a
// situation lays out beyond four per map object.
constexpr int64_t ArrangeBudgetBase = int64_t{2} * MaxArrangedLines;

class TTable {
 public:
  explicit TTable(TMap* aMap);

  int32_t Top = 0, Left = 0;
  int32_t DispX = 0, DispY = 0;
  TMap* Map = nullptr;  // borrowed
  int32_t ID = 0;
  int32_t nRows = 0, nCols = 0;
  int32_t Width = 0, Height = 0;
  std::vector<int32_t> RowHeight;  // entry r - 1 is row r, gap included
  std::vector<int32_t> ColWidth;   // entry c - 1 is column c, gap included

  void Assign(const TTable& other);
  TMapObj* GetCell(int32_t row, int32_t col) const;
  TMapObj* CreateCellObject(int32_t row, int32_t col);
  void CreateCellObjects();
  void ArrangeTableObjects();
  // The same arrangement over a list the caller collected: this table's cell
  // objects in situation order (other objects in it are ignored).
  void ArrangeTableObjects(const std::vector<TMapObj*>& objects);
  void AddRow(int32_t RowNum);
  void AddRowAtEnd() { AddRow(nRows + 1); }
  void AddColumn(int32_t ColNum);
  void AddColumnAtEnd() { AddColumn(nCols + 1); }
  void DeleteRow(int32_t RowNum);
  void DeleteColumn(int32_t ColNum);
  void AdaptRowHeight();
  void AdaptColWidth();
  void StartTableDrag(int32_t X, int32_t Y);
  void MoveTableBy(int32_t DX, int32_t DY);
  void UpdateTableOrigin();

 private:
  // Inserts or deletes row `num` (isRow) or column `num`.
  void InsertLine(bool isRow, int32_t num);
  void DeleteLine(bool isRow, int32_t num);
};

// Table identifiers translated while cells are pasted into another situation.
class TTabID {
 public:
  int32_t OldID = -1;
  int32_t NewID = -1;
  int32_t MinC = 2147483647, MaxC = -2147483647;
  int32_t MinR = 2147483647, MaxR = -2147483647;
};

class TTabIDs {
 public:
  std::vector<std::unique_ptr<TTabID>> IDs;
  TTabID* Add(int32_t OldID, int32_t NewID);
  TTabID* GetNewID(int32_t OldID) const;
  TTabID* GetOldID(int32_t NewID) const;
};

}  // namespace kv
