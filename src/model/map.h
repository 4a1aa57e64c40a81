// The map document: properties, view state, borrowed services and the
// situation it owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/situation.h"
#include "model/titlelayout.h"
#include "model/translator.h"
#include "model/types.h"
#include "model/view.h"

namespace kv {

// Services a map borrows from its creator; the converter sets only RichEdit.
class TRichViewEdit;
class TRichViewFrontEnd;

struct TMapProperties {
  std::string MapName;
  std::string Author;
  std::string ClassName;
  std::string Date;
  std::vector<std::string> Comments;
  std::string MapLanguage;
};

enum TViewMode { vmEditor, vmFullScreen, vmReadOrder };

class TUndoList;

class TMap {
 public:
  explicit TMap(bool CreateUndo);
  ~TMap();
  TMap(const TMap&) = delete;
  TMap& operator=(const TMap&) = delete;

  // --- public fields ---------------------------------------------------------
  std::string XmlExtraContent;
  TColor Background = clWhite;
  std::string MapRndId;
  bool RedrawEnabled = true;
  std::string AttachDir;
  TRichViewEdit* RichEdit = nullptr;
  TRichViewFrontEnd* RVFrontEnd = nullptr;
  // Measures titles for the box layout; borrowed, may be none.
  TTitleLayoutEngine* TitleLayout = nullptr;
  std::string name;
  std::string FileName;
  bool HasOwnName = false;
  std::unique_ptr<TSituation> Situation;
  long double ZoomFactor = 0.01L;
  bool ShowLinks = true;
  bool SelExists = false;
  bool Pointing = false;
  TMapProperties MapProps;
  // Identifiers of the package document being read.
  TMapLoadTranslator MLT;
  bool PropChanged = false;
  TViewMode ViewMode = vmEditor;
  bool DrawStrucLines = true;

  // --- design state ----------------------------------------------------------
  std::unique_ptr<TUndoList> UndoList;
  int32_t CenterX = 0, CenterY = 0;
  int32_t OffsetX = 0, OffsetY = 0;
  int32_t PointerX = 0, PointerY = 0;
  int32_t ImgSx = 8;
  long double MinZoom = 0.01L, MaxZoom = 0.01L;
  int32_t GrabSize = 8;
  TRect AddNodeHelperArea{2147483647, 2147483647, 2147483647, 2147483647};
  TRect RClickHelperArea{2147483647, 2147483647, 2147483647, 2147483647};

  // --- view transform: map units and pixels at ZoomFactor ------------------------
  // The editor's view (ZoomFactor, OffsetX, OffsetY) as a value; the
  // conversions below are those of TView.
  TView View() const { return {ZoomFactor, OffsetX, OffsetY}; }
  // A length in map units as pixels.
  int32_t Scale(int32_t Value) const { return View().Scale(Value); }
  int32_t GetScreenX(int32_t MapX) const { return View().GetScreenX(MapX); }
  int32_t GetScreenY(int32_t MapY) const { return View().GetScreenY(MapY); }
  int32_t GetMapX(int32_t ScreenX) const { return View().GetMapX(ScreenX); }
  int32_t GetMapY(int32_t ScreenY) const { return View().GetMapY(ScreenY); }
  TPoint GetScreenPoint(TPoint P) const { return View().GetScreenPoint(P); }
  TPoint GetMapPoint(TPoint P) const { return View().GetMapPoint(P); }

  // --- operations --------------------------------------------------------------
  static std::string GetMapName(const std::string& FileName);
  void UpdateMapName();
  bool IsEmpty() const;
  int32_t FindMaxTableID() const;
  void SaveUndoSituation();
  void SetSavePoint();
  bool IsAtSavePoint() const;
  void SetPointer(int32_t X, int32_t Y);

  // Selection as the editor keeps it.
  void ResetSelection();
  // The one selected object, none when zero or several are selected.
  TMapObj* GetSelectedObject() const;
  // Editor's new object: at the pointer, sized from the user defaults, first in
  // the list and selected.
  TMapObj* AddNewObject();

  // Tables.
  TTable* GetTable(int32_t ID) const;
  TMapObj* GetTableObject(int32_t TableID, int32_t TableRow, int32_t TableCol) const;
  void CreateTableObjects(TTable* Table);
  void ArrangeTableObjects(TTable* Table);
  void ArrangeAllTablesInSituation(TSituation* Sit);
  void ArrangeAllTables() { ArrangeAllTablesInSituation(Situation.get()); }
  void ForceRowColSize(TMapObj* MapObj);
  TTable* InsertNewTable(int32_t NumCols, int32_t NumRows);
  bool CanStartDrag() const { return true; }
  bool SelTabItemExists() const;
  void DeleteTable();
};

class TUndoList {
 public:
  explicit TUndoList(TMap* aMap) : Map(aMap) {}
  static constexpr int32_t MaxCopies = 10;

  TMap* Map = nullptr;
  int32_t UndoLevel = 0;
  int32_t LastSave = -1;
  std::vector<std::unique_ptr<TSituation>> Items;

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void AddSituation(const TSituation& CurrentSituation);
  void GetSituation(TSituation& CurrentSituation) const;
  bool CanUndo() const { return UndoLevel > 0; }
  bool CanRedo() const { return UndoLevel < Count() - 1; }
  void Undo(TSituation& CurrentSituation);
  void Redo(TSituation& CurrentSituation);
  void DiscardLastUndoSituation();
  void DiscardOldestUndoSituation();
};

}  // namespace kv
