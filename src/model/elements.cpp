/*
 * Implements the objects and arrows of a map and the numbered tags of a reading sequence. The
 * setters of an object lean on each other: SetObjType decides whether picture data survives,
 * SetTextLayout rebuilds the box from the stored image or text size, and Apply runs them in an
 * order in which later steps see the type already chosen. Replacing a title stream ends in
 * UpdateTextArea, and SetText on an object also rearranges the table that holds it.
 */
#include "model/elements.h"

#include <algorithm>
#include <filesystem>

#include "base/kvmath.h"
#include "model/globals.h"
#include "model/map.h"

namespace kv {

using num::Add;
using num::Div;
using num::Mid;
using num::Sub;

// ---------------------------------------------------------------------------
// TMapObj

TMapObj::TMapObj(TMap* aMap) {
  ID = TakeNextElementID();
  index = -1;
  ImageIndex = -1;
  Map = aMap;
  Params = UserParams().MapObj;
  TitleText.clear();
  HasTitle = false;
  DeepText.clear();
  HasDeep = false;
  // Params already holds this type. The call is made for its side effects: for a plain shape it
  // clears the picture name and the custom flag, and the two calls after it then work from the
  // cleared values.
  SetObjType(Params.ObjType);
  SetImageFileName(Params.ImageFile);
  SetCustomImage(Params.CustomImg);
  Title.clear();
  TitleParams = UserParams().TextTitle;
  SetTextLayout(tlInside);
  DispX = DispY = ChildCnt = 0;
  Selected = false;
  SourceIndex = -1;
  Visited = false;
  nVisits = 0;
  SetLangCode(DefaultLangCode());
  TableID = TableRow = TableCol = -1;
  OrigImageFile.clear();
  Params.DeepFillColor = UserParams().MapObj.DeepFillColor;
}

TMapObj::~TMapObj() = default;

void TMapObj::SetObjType(int32_t Value) {
  // Without a title the change to otText is refused, and type and picture stay as they were. The
  // legacy loader writes the stored type into Params before calling this, while HasTitle is still
  // false, so a stored text object returns here with its box untouched.
  if (Value == otText && !HasTitle) return;
  Params.ObjType = Value;
  if (Value == otImage) return;
  // The layout is set again for its effect on the box, which takes the size of the text.
  if (Value == otText) SetTextLayout(Params.TextLayout);
  // Leaving otImage loses the picture for good: switching back to otImage does not restore the
  // name or the image.
  Params.ImageFile.clear();
  Params.CustomImg = false;
  Picture.reset();
}

bool TMapObj::GetPngBytes(TBytes& Out) const {
  if (!Picture || Picture->Width() <= 0 || Picture->Height() <= 0) return false;
  // The extension tells the picture how to produce its PNG. "photo.jpg" gives ".JPG". In
  // "a.b/photo" the last separator found is the slash, so the dot in the folder name is ignored
  // and ".BMP" stands.
  std::string ext = ".BMP";
  const std::string& name = Params.ImageFile;
  const size_t dot = name.find_last_of("./\\");
  if (dot != std::string::npos && name[dot] == '.') ext = name.substr(dot);
  for (char& c : ext) c = AsciiUpper(c);
  return Picture->PngBytes(ext, Out);
}

bool TMapObj::SaveImageAsPng(const std::string& FileName) const {
  TBytes png;
  if (!GetPngBytes(png)) return false;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(FileName).parent_path();
  // A folder that cannot be created is not reported here; the caller gets the result of
  // WriteFileBytes.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  return WriteFileBytes(FileName, png.data(), png.size());
}

// Both image setters fill the same Picture member, so the later call replaces what the earlier one
// stored.
void TMapObj::SetVCLImage(std::unique_ptr<TElementPicture> Value) { Picture = std::move(Value); }

void TMapObj::SetCairoImage(std::unique_ptr<TElementPicture> Value) { Picture = std::move(Value); }

void TMapObj::SetTextLayout(int32_t Value) {
  // A text object consists of its title, so hiding the title is refused and the old layout and box
  // stay.
  if (Params.ObjType == otText && Value == tlNone) return;
  Params.TextLayout = Value;
  TArea& a = AreaInfo.Area;
  const int32_t cx = Mid(a.x1, a.x2);
  if (Params.ObjType == otText) {
    const int32_t cy = Mid(a.y1, a.y2);
    const int32_t tw = AreaInfo.TextWidth, th = AreaInfo.TextHeight;
    // Both edges use the same half, so the width is exactly tw even when it is odd: with cx 10, tw
    // 5 and a half of 2, the edges are 8 and 13.
    a.x1 = Sub(cx, Div(tw, 2));
    a.x2 = Sub(Add(cx, tw), Div(tw, 2));
    a.y1 = Sub(cy, Div(th, 2));
    a.y2 = Sub(Add(cy, th), Div(th, 2));
    // The text size becomes the image size too, so a later layout as a shape starts from the box
    // the text had.
    AreaInfo.ImageWidth = tw;
    AreaInfo.ImageHeight = th;
  } else {
    // A shape keeps its horizontal centre and its top edge; only the sides and the bottom move. A
    // box from x 0 to 100 with its top at 20, an image width of 60 and a height of 40 becomes x 20
    // to 80, y 20 to 60.
    const int32_t iw = AreaInfo.ImageWidth;
    a.x1 = Sub(cx, Div(iw, 2));
    a.x2 = Sub(Add(cx, iw), Div(iw, 2));
    a.y2 = Add(a.y1, AreaInfo.ImageHeight);
  }
  if (HasTitle) UpdateTextArea(true);
}

void TMapObj::SetUpperCase(bool Value) {
  TitleParams.UpperCase = Value;
  UpdateTextArea(true);
}

// Without an image library the name is only recorded; the picture embedded in
// a stored record stays as it is.
void TMapObj::SetImageFileName(const std::string& Value) { Params.ImageFile = Value; }

void TMapObj::Move(int32_t dx, int32_t dy) {
  TArea& a = AreaInfo.Area;
  a.x1 = Add(a.x1, dx);
  a.x2 = Add(a.x2, dx);
  a.y1 = Add(a.y1, dy);
  a.y2 = Add(a.y2, dy);
}

void TMapObj::MoveTopLeftTo(int32_t X, int32_t Y) {
  const TArea& a = AreaInfo.Area;
  Move(Sub(X, a.x1), Sub(Y, a.y1));
}

void TMapObj::MoveCenterTo(int32_t X, int32_t Y) {
  const TArea& a = AreaInfo.Area;
  // Half the size is taken off the target to get the top left corner: a box of 40 by 20 centred on
  // (100, 100) starts at (80, 90).
  MoveTopLeftTo(Sub(X, Div(Sub(a.x2, a.x1), 2)), Sub(Y, Div(Sub(a.y2, a.y1), 2)));
}

void TMapObj::GetCenter(int32_t& X, int32_t& Y) const {
  X = Mid(AreaInfo.Area.x1, AreaInfo.Area.x2);
  Y = Mid(AreaInfo.Area.y1, AreaInfo.Area.y2);
}

void TMapObj::GetSize(int32_t& LX, int32_t& LY) const {
  LX = Sub(AreaInfo.Area.x2, AreaInfo.Area.x1);
  LY = Sub(AreaInfo.Area.y2, AreaInfo.Area.y1);
}

// Changes only the parameters the mask names. It works on copies because a change of type can add
// a layout change the caller did not ask for. The type must be set first, since layout, colours
// and frame are all treated according to the resulting Params.ObjType.
void TMapObj::Apply(const TObjParams& NewParams, const TObjParamsMask& Mask) {
  TObjParams P = NewParams;
  TObjParamsMask M = Mask;
  // Switching a shape to a picture: no image library is ever installed, so
  // the library flag is false and an "inside" layout moves the title under.
  if (Params.ObjType != otImage && M.Change_ObjType && P.ObjType == otImage && !M.Change_TextLayout) {
    if (Params.TextLayout == tlInside) {
      P.TextLayout = tlUnder;
      M.Change_TextLayout = true;
    }
  }
  if (M.Change_ObjType) {
    // Inside a table an object is either a picture or a rectangle, so a request for another type,
    // text included, becomes otRectangle.
    if (InTable() && P.ObjType != otImage)
      SetObjType(otRectangle);
    else
      SetObjType(P.ObjType);
  }
  if (M.Change_TextLayout) {
    // This looks at the type after the change above, so a shape turned into a picture by the same
    // call can still take its title under or over. For a shape in a table those two layouts are
    // silently ignored.
    const bool shapeInTable = InTable() && Params.ObjType != otImage;
    if (!(shapeInTable && (P.TextLayout == tlUnder || P.TextLayout == tlOver))) SetTextLayout(P.TextLayout);
  }
  // The file name and the custom flag must follow SetObjType, which clears both for a shape and
  // would wipe values set earlier.
  if (M.Change_ImageFile) SetImageFileName(P.ImageFile);
  if (M.Change_CustomImg) Params.CustomImg = P.CustomImg;
  if (M.Change_PenWidth) Params.PenWidth = P.PenWidth;
  if (M.Change_DeepFillColor) Params.DeepFillColor = P.DeepFillColor;
  if (M.Change_Transparent) Params.Transparent = P.Transparent;
  if (Params.ObjType == otText) {
    // A text object draws no shape, so the brush and pen colours go to the background and
    // foreground of its title.
    if (M.Change_BrushColor) TitleParams.Background = P.BrushColor;
    if (M.Change_PenColor) TitleParams.Foreground = P.PenColor;
  } else {
    // A picture in a table is framed whatever the mask or the new parameters say.
    if (Params.ObjType == otImage && InTable()) Params.FrameImage = true;
    else if (M.Change_FrameImage) Params.FrameImage = P.FrameImage;
    if (M.Change_BrushColor) Params.BrushColor = P.BrushColor;
    if (M.Change_PenColor) Params.PenColor = P.PenColor;
  }
  CompressYArea();
}

void TMapObj::SetText(const std::string& aTitle, const TBytes* aTitleText, bool aHasTitle, const TBytes* aDeepText,
                      bool aHasDeep, const std::string& aLangCode) {
  Title = TrimBlanks(aTitle);
  // A null stream means "leave as is": TitleText and HasTitle keep their values although Title has
  // already been replaced. The deep text below follows the same rule.
  if (aTitleText) {
    TitleText = *aTitleText;
    HasTitle = aHasTitle;
    UpdateTextArea(true);
  }
  if (aDeepText) {
    DeepText = *aDeepText;
    HasDeep = aHasDeep;
  }
  SetLangCode(aLangCode);
  ArrangeOwnTable();
}

void TMapObj::ArrangeOwnTable() {
  if (!InTable() || !Map) return;
  TTable* t = Map->GetTable(TableID);
  if (!t) return;
  // ForceRowColSize runs between two arrangements, so it starts from an arranged table and the
  // second pass takes up the sizes it changes.
  t->ArrangeTableObjects();
  Map->ForceRowColSize(this);
  t->ArrangeTableObjects();
}

void TMapObj::SetLangCode(const std::string& Value) { FLangCode = NormalizeLangCode(Value); }

// Makes this object a deep copy with the same ID; Map, index and the visit marks stay its own.
// Fields are copied directly because SetObjType and SetTextLayout could drop the picture or
// rebuild the box. Other must be a different object, since Links is cleared before it is copied.
void TMapObj::Assign(const TMapObj& Other) {
  ID = Other.ID;
  ImageIndex = Other.ImageIndex;
  ChildCnt = Other.ChildCnt;
  AreaInfo = Other.AreaInfo;
  Display = Other.Display;
  Params = Other.Params;
  Title = Other.Title;
  TitleParams = Other.TitleParams;
  TitleText = Other.TitleText;
  TextDesc = Other.TextDesc ? Other.TextDesc->Clone() : nullptr;
  Picture = Other.Picture ? Other.Picture->Clone() : nullptr;
  HasTitle = Other.HasTitle;
  TitleStreamPending = Other.TitleStreamPending;
  Selected = Other.Selected;
  DispX = Other.DispX;
  DispY = Other.DispY;
  Links.clear();
  for (const auto& l : Other.Links) Links.push_back(std::make_unique<TLink>(*l));
  DeepText = Other.DeepText;
  HasDeep = Other.HasDeep;
  SetLangCode(Other.FLangCode);
  TableID = Other.TableID;
  TableRow = Other.TableRow;
  TableCol = Other.TableCol;
}

void TMapObj::CopyFormatFrom(const TMapObj* Other) {
  if (!Other) return;
  const int32_t a = GetNodeCFType();
  const int32_t b = Other->GetNodeCFType();
  TObjParams P = Params;
  TObjParamsMask M;
  if (b == 1 && (a == 1 || a == 2)) {
    P.Transparent = Other->Params.Transparent;
    P.ImageFile = Other->Params.ImageFile;
    P.CustomImg = Other->Params.CustomImg;
    P.TextLayout = Other->Params.TextLayout;
    M.Change_Transparent = M.Change_ImageFile = M.Change_CustomImg = M.Change_TextLayout = true;
  }
  // The type is copied only when neither object is a picture. Otherwise Apply would reach
  // SetObjType and a picture receiving the format of a shape would lose its image.
  if (b == 2 && (a == 1 || a == 2)) {
    P.ObjType = Other->Params.ObjType;
    M.Change_ObjType = true;
  }
  P.BrushColor = Other->Params.BrushColor;
  P.PenColor = Other->Params.PenColor;
  P.PenWidth = Other->Params.PenWidth;
  P.FrameImage = InTable() ? true : Other->Params.FrameImage;
  M.Change_BrushColor = M.Change_PenColor = M.Change_PenWidth = M.Change_FrameImage = true;
  Apply(P, M);
}

namespace {
// Text and unframed pictures have neither outline nor fill. The three getters below share this
// test, so the colours are clNone exactly when the background is reported invisible.
bool DrawsNoShape(const TObjParams& p) {
  return (p.ObjType == otImage && !p.FrameImage) || p.ObjType == otText;
}
}  // namespace

TColor TMapObj::GetForeColor() const { return DrawsNoShape(Params) ? clNone : Params.PenColor; }
TColor TMapObj::GetBackColor() const { return DrawsNoShape(Params) ? clNone : Params.BrushColor; }
bool TMapObj::GetBackVisible() const { return !DrawsNoShape(Params); }

// Picture objects would be 1 when the image library flags their file; no
// library is installed here.
int32_t TMapObj::GetNodeCFType() const { return Params.ObjType == otImage ? 0 : 2; }

void TMapObj::AddLink(int32_t lIcon, const std::string& lType, const std::string& name, const std::string& URI) {
  auto l = std::make_unique<TLink>();
  l->Icon = lIcon;
  l->lType = lType;
  l->name = name;
  l->URI = URI;
  Links.push_back(std::move(l));
}

void TMapObj::AddWebLink(const std::string& url) { AddLink(0, "WWW", url, url); }
void TMapObj::AddDocLink(const std::string& name, const std::string& FileName) { AddLink(1, "Doc", name, FileName); }
void TMapObj::AddMapLink(const std::string& MapFileName) { AddLink(5, "Map", MapFileName, MapFileName); }

// The type must match exactly, the target without regard to ASCII case: a "Map" link to
// "Maps/A.kv" is found as "maps/a.kv", but not under the type "map".
bool TMapObj::IsLinkPresent(const std::string& lType, const std::string& URI) const {
  const std::string want = AsciiLower(URI);
  return std::any_of(Links.begin(), Links.end(),
                     [&](const auto& l) { return l->lType == lType && AsciiLower(l->URI) == want; });
}

// A formula is kept as an ordinary link of type "Mth" with its text in URI. The first such link
// counts, and -1 means there is none.
int32_t TMapObj::GetFormulaIndex() const {
  for (size_t i = 0; i < Links.size(); ++i)
    if (Links[i]->lType == "Mth") return static_cast<int32_t>(i);
  return -1;
}

std::string TMapObj::GetFormula() const {
  const int32_t i = GetFormulaIndex();
  return i >= 0 ? Links[i]->URI : std::string();
}

void TMapObj::SetFormula(const std::string& formula) {
  const int32_t i = GetFormulaIndex();
  // Replacing the text in place keeps repeated calls from piling up formula links.
  if (i >= 0)
    Links[i]->URI = formula;
  else
    AddLink(7, "Mth", "Formula", formula);
}

void TMapObj::DeleteFormula() {
  const int32_t i = GetFormulaIndex();
  if (i >= 0) Links.erase(Links.begin() + i);
}

// ---------------------------------------------------------------------------
// TArrow

TArrow::TArrow(TMap* aMap, TMapObj* aObj1, TMapObj* aObj2) {
  ID = TakeNextElementID();
  Map = aMap;
  Obj[0] = aObj1;
  Obj[1] = aObj2;
  Params = UserParams().Arrow;
  TitleParams = UserParams().TextArrow;
  SetLangCode(UserParams().SpellCheck.LangCode);
}

TArrow::~TArrow() = default;

void TArrow::Apply(const TArrowParams& NewParams, const TArrowParamsMask& Mask) {
  if (Mask.Change_ArrowType) Params.ArrowType = NewParams.ArrowType;
  // clNone is never taken over, so an arrow always keeps its previous colour in that case.
  if (Mask.Change_PenColor && NewParams.PenColor != clNone) Params.PenColor = NewParams.PenColor;
  if (Mask.Change_PenWidth) Params.PenWidth = NewParams.PenWidth;
  if (Mask.Change_DrawOver) Params.DrawOver = NewParams.DrawOver;
  if (Mask.Change_Curve) Params.Curve = NewParams.Curve;
  if (Mask.Change_CtrlP) Params.CtrlP = NewParams.CtrlP;
}

void TArrow::SetUpperCase(bool Value) {
  TitleParams.UpperCase = Value;
  UpdateTextArea(true);
}

void TArrow::SetText(const std::string& aTitle, const TBytes* aTitleText, bool aHasTitle,
                     const std::string& aLangCode) {
  Title = aTitle;
  // Unlike TMapObj::SetText, a null stream here empties the stored one.
  TitleText = aTitleText ? *aTitleText : TBytes{};
  HasTitle = aHasTitle;
  UpdateTextArea(true);
  SetLangCode(aLangCode);
}

void TArrow::SetLangCode(const std::string& Value) { FLangCode = NormalizeLangCode(Value); }

// Map and the two end objects are not copied, so the arrow stays attached to the objects it was
// created with, though its end points come from Other.
void TArrow::Assign(const TArrow& Other) {
  ID = Other.ID;
  Points[0] = Other.Points[0];
  Points[1] = Other.Points[1];
  Params = Other.Params;
  Valid = Other.Valid;
  Selected = Other.Selected;
  Title = Other.Title;
  TitleParams = Other.TitleParams;
  TitleText = Other.TitleText;
  TextDesc = Other.TextDesc ? Other.TextDesc->Clone() : nullptr;
  HasTitle = Other.HasTitle;
  TitleStreamPending = Other.TitleStreamPending;
  TWidth = Other.TWidth;
  THeight = Other.THeight;
  SetLangCode(Other.FLangCode);
  DispX = Other.DispX;
  DispY = Other.DispY;
  UpdateTextArea(true);
}

void TArrow::CopyFormatFrom(const TArrow* Other) {
  if (!Other) return;
  TArrowParamsMask M;
  // Only colour and width travel; arrow type, curve and control point belong to the particular
  // arrow and stay.
  M.Change_PenColor = M.Change_PenWidth = true;
  Apply(Other->Params, M);
}

// ---------------------------------------------------------------------------
// TReadSeqs

TReadSeq* TReadSeqs::AddSeq(int32_t aIndex) {
  auto t = std::make_unique<TReadSeq>();
  t->index = aIndex;
  t->TX = t->TY = t->AX = t->AY = t->DX = t->DY = 0;
  Tags.push_back(std::move(t));
  // The list owns the tag. The pointer survives growth of the list, but not the tag's removal,
  // which Arrange may also cause.
  return Tags.back().get();
}

// Here aIndex is a position in the list, as in GetItem, whereas HasReadTag looks for the number a
// tag carries. A position out of range is ignored.
void TReadSeqs::DeleteSeq(int32_t aIndex) {
  if (aIndex >= 0 && aIndex < Count()) Tags.erase(Tags.begin() + aIndex);
}

// Ownership passes to the caller, so the tag is destroyed if the result is dropped. Null means the
// tag was not in the list.
std::unique_ptr<TReadSeq> TReadSeqs::DeleteSeq(TReadSeq* aTag) {
  for (auto it = Tags.begin(); it != Tags.end(); ++it) {
    if (it->get() == aTag) {
      std::unique_ptr<TReadSeq> t = std::move(*it);
      Tags.erase(it);
      return t;
    }
  }
  return nullptr;
}

bool TReadSeqs::HasReadTag(int32_t aIndex) const {
  return std::any_of(Tags.begin(), Tags.end(), [&](const auto& t) { return t->index == aIndex; });
}

TReadSeq* TReadSeqs::GetItem(int32_t aIndex) const {
  return aIndex >= 0 && aIndex < Count() ? Tags[aIndex].get() : nullptr;
}

// Sorts the numbers, thins out consecutive ones and gives the remaining tags fresh positions; the
// result tells whether a tag was removed. Numbers move between tags, so a pointer held from before
// may now carry another number.
bool TReadSeqs::Arrange() {
  // Selection sort of the numbers only; every tag keeps its offsets.
  for (size_t i = 0; i + 1 < Tags.size(); ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < Tags.size(); ++j)
      if (Tags[j]->index < Tags[best]->index) best = j;
    if (best != i) std::swap(Tags[i]->index, Tags[best]->index);
  }
  bool removed = false;
  for (size_t i = 0; i + 1 < Tags.size();) {
    // After a removal i stays put, so the next tag is compared with the same number: 3, 4, 5, 6
    // becomes 3, 5. Equal numbers are both kept.
    if (Tags[i + 1]->index == num::Add(Tags[i]->index, 1)) {
      Tags.erase(Tags.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      removed = true;
    } else {
      ++i;
    }
  }
  for (size_t i = 0; i < Tags.size(); ++i) {
    TReadSeq& t = *Tags[i];
    t.TX = -1600;
    // Tags are stacked 3200 apart, at 1600, 4800, 8000 and so on. The product is formed in 64 bits
    // before it is wrapped to 32.
    t.TY = num::Wrap32(1600LL * (2 * static_cast<int64_t>(i) + 1));
    t.AX = -5600;
    t.AY = t.TY;
  }
  return removed;
}

}  // namespace kv
