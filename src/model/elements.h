// Map objects, arrows, links and read tags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/picture.h"
#include "model/richedit.h"
#include "model/titlelayout.h"
#include "model/types.h"
#include "model/view.h"

namespace kv {

class TMap;

// Common base through which an object or an arrow is referred to alike.
class TMapElement {
 public:
  virtual ~TMapElement() = default;
};

class TLink {
 public:
  int32_t Icon = -1;
  std::string lType;
  std::string name;
  std::string URI;

  void Assign(const TLink& other) { *this = other; }
};

// One read tag: tag number `index` marks the object as the index-th one read.
// Offsets are map units relative to the object's top-left corner.
class TReadSeq {
 public:
  int32_t index = -1;
  int32_t TX = 0, TY = 0;
  int32_t AX = 0, AY = 0;
  int32_t DX = 0, DY = 0;
};

class TReadSeqs {
 public:
  std::vector<std::unique_ptr<TReadSeq>> Tags;

  void Clear() { Tags.clear(); }
  TReadSeq* AddSeq(int32_t aIndex);
  // Frees the tag at list position aIndex; ignored when out of range.
  void DeleteSeq(int32_t aIndex);
  // Removes that tag from the list and hands it back to the caller.
  std::unique_ptr<TReadSeq> DeleteSeq(TReadSeq* aTag);
  bool HasReadTag(int32_t aIndex) const;
  TReadSeq* GetItem(int32_t aIndex) const;
  // Sorts the tag numbers, merges consecutive ones and lays the tags out;
  // true when a tag was removed.
  bool Arrange();
  int32_t Count() const { return static_cast<int32_t>(Tags.size()); }
};

class TMapObj : public TMapElement {
 public:
  explicit TMapObj(TMap* aMap);
  ~TMapObj() override;
  TMapObj(const TMapObj&) = delete;
  TMapObj& operator=(const TMapObj&) = delete;

  // --- fields -------------------------------------------------------------
  TMap* Map = nullptr;  // borrowed
  int32_t DispX = 0, DispY = 0;
  int32_t ChildCnt = 0;
  int32_t SourceIndex = -1;

  int64_t ID = 0;
  int32_t index = -1;
  int32_t ImageIndex = -1;
  TAreaInfo AreaInfo;
  TAreaInfo Display;
  TObjParams Params;
  std::string OrigImageFile;
  std::string Title;
  TTextParams TitleParams;
  TBytes TitleText;  // RVF document of the title
  TBytes DeepText;   // RVF document of the detail text
  std::unique_ptr<TTitleLayout> TextDesc;  // the title as last laid out
  bool Selected = false;
  std::vector<std::unique_ptr<TLink>> Links;
  bool Visited = false;
  int32_t nVisits = 0;
  bool HasTitle = false;
  // The title is only its plain text and style, as the oldest map files
  // store it: laying out the titles makes its stream first.
  bool TitleStreamPending = false;
  bool HasDeep = false;
  int32_t TableID = -1, TableRow = -1, TableCol = -1;
  TReadSeqs ReadSeqs;

  // --- type, layout and geometry -------------------------------------------
  void SetObjType(int32_t Value);
  void SetTextLayout(int32_t Value);
  void SetUpperCase(bool Value);
  void SetImageFileName(const std::string& Value);
  // The picture: at most one, of either family; attaching one drops the other.
  void SetVCLImage(std::unique_ptr<TElementPicture> Value);
  void SetCairoImage(std::unique_ptr<TElementPicture> Value);
  bool HasImage() const { return Picture != nullptr; }
  const TElementPicture* GetPicture() const { return Picture.get(); }
  // Writes the picture as a PNG file (creating its folder); false, writing
  // nothing, without a picture of positive size or a conversion for it.
  bool SaveImageAsPng(const std::string& FileName) const;
  // The picture as a PNG file's bytes, converted by the extension of its
  // file name (".BMP" without one); false without a usable picture.
  bool GetPngBytes(TBytes& Out) const;
  // Re-centres the box on the picture cell after a picture was attached.
  void FitAreaToImage();
  // Sizes the cell of a picture object to the picture's natural size: 100
  // map units a pixel, 100 / 0.9 when framed.
  void OptimizeImageSize();
  // OptimizeImageSize when the cell is within 5 pixels of the natural size.
  void CheckToMantainOriginalImageSize();
  void SetCustomImage(bool Value) { Params.CustomImg = Value; }
  void Move(int32_t dx, int32_t dy);
  void MoveTopLeftTo(int32_t X, int32_t Y);
  void MoveCenterTo(int32_t X, int32_t Y);
  void GetCenter(int32_t& X, int32_t& Y) const;
  void GetSize(int32_t& LX, int32_t& LY) const;
  void Apply(const TObjParams& NewParams, const TObjParamsMask& Mask);

  // Title layout: sizes the box around the title (see layout.cpp).
  void UpdateTextArea(bool FitText);
  void Resize(TArea Start, TArea Dest);
  void CompressYArea();
  // Display: the box in pixels at the map's current view.
  void UpdateDisplayInfo();
  // The box in pixels at a view, written nowhere.
  TAreaInfo DisplayAt(const TView& View) const;

  // --- texts and language --------------------------------------------------
  // Replaces the texts; a null stream leaves that text as it is.
  void SetText(const std::string& aTitle, const TBytes* aTitleText, bool aHasTitle, const TBytes* aDeepText,
               bool aHasDeep, const std::string& aLangCode);
  TBytes& GetTitleText() { return TitleText; }
  TBytes& GetDeepText() { return DeepText; }
  void SetLangCode(const std::string& Value);
  // The code exactly as a stored file gives it, without normalisation.
  void SetStoredLangCode(const std::string& Value) { FLangCode = Value; }
  const std::string& LangCode() const { return FLangCode; }
  // Rich-text operations through the map's editor (nothing without one).
  void SetTitle(const std::string& aTitle, const TTextParams& aObjStyle);
  void AddDeep(const std::string& aDeep, const TTextParams& aObjStyle, bool aClearBefore);
  // The clipboard's plain text is passed in by the caller.
  void AddDeepFromClipboard(const std::string& clipboardText, const TTextParams& aObjStyle, bool aClearBefore);
  void UpdateTitleStreamFromText();
  void CopyTextFormatFrom(const TMapObj& Other);
  void SetTextColor(TColor aColor);
  void BiggerFont() { ChangeFont(TFontStep::Bigger); }
  void SmallerFont() { ChangeFont(TFontStep::Smaller); }
  void ToggleCase() { ChangeFont(TFontStep::ToggleCase); }

  // --- copies and look -----------------------------------------------------
  void Assign(const TMapObj& Other);
  void CopyFormatFrom(const TMapObj* Other);
  TColor GetForeColor() const;
  TColor GetBackColor() const;
  bool GetBackVisible() const;
  TColor GetDeepFillColor() const { return Params.DeepFillColor; }
  int32_t GetNodeCFType() const;

  // --- links ---------------------------------------------------------------
  void AddLink(int32_t lIcon, const std::string& lType, const std::string& name, const std::string& URI);
  void AddWebLink(const std::string& url);
  void AddDocLink(const std::string& name, const std::string& FileName);
  void AddMapLink(const std::string& MapFileName);
  bool IsLinkPresent(const std::string& lType, const std::string& URI) const;
  bool IsWebLinkPresent(const std::string& url) const { return IsLinkPresent("WWW", url); }
  bool IsMapLinkPresent(const std::string& MapFileName) const { return IsLinkPresent("Map", MapFileName); }
  int32_t GetFormulaIndex() const;
  bool HasFormula() const { return GetFormulaIndex() >= 0; }
  std::string GetFormula() const;
  void SetFormula(const std::string& formula);
  void DeleteFormula();

 private:
  std::string FLangCode;
  std::unique_ptr<TElementPicture> Picture;
  bool InTable() const { return TableID >= 0; }
  void ArrangeOwnTable();
  void ChangeFont(TFontStep step);
};

class TArrow : public TMapElement {
 public:
  TArrow(TMap* aMap, TMapObj* aObj1, TMapObj* aObj2);
  ~TArrow() override;
  TArrow(const TArrow&) = delete;
  TArrow& operator=(const TArrow&) = delete;

  TMap* Map = nullptr;                      // borrowed
  TMapObj* Obj[2] = {nullptr, nullptr};     // borrowed end objects
  int32_t TWidth = 0, THeight = 0;          // title box, map units

  int64_t ID = 0;
  TPoint Points[2];
  bool Valid = false;
  bool Selected = false;
  std::string Title;
  TTextParams TitleParams;
  TBytes TitleText;
  std::unique_ptr<TTitleLayout> TextDesc;  // the title as last laid out
  bool HasTitle = false;
  bool TitleStreamPending = false;  // as an object's
  TArrowParams Params;
  bool Visited = false;
  int32_t nVisits = 0;
  int32_t DispX = 0, DispY = 0;

  void Apply(const TArrowParams& NewParams, const TArrowParamsMask& Mask);
  void SetUpperCase(bool Value);
  // Replaces the title; a null stream gives an empty one.
  void SetText(const std::string& aTitle, const TBytes* aTitleText, bool aHasTitle, const std::string& aLangCode);
  TBytes& GetTitleText() { return TitleText; }
  void SetLangCode(const std::string& Value);
  // The code exactly as a stored file gives it, without normalisation.
  void SetStoredLangCode(const std::string& Value) { FLangCode = Value; }
  const std::string& LangCode() const { return FLangCode; }
  // Copies everything but the end objects, which stay those of the constructor.
  void Assign(const TArrow& Other);
  void CopyFormatFrom(const TArrow* Other);
  // Sizes the title box (TWidth, THeight) from the laid-out title.
  void UpdateTextArea(bool FitText);
  // Rich-text operations through the map's editor (nothing without one).
  void SetTitle(const std::string& aTitle, const TTextParams& aArrStyle);
  void UpdateTitleStreamFromText();
  void CopyTextFormatFrom(const TArrow& Other);
  void SetTextColor(TColor aColor);
  void BiggerFont() { ChangeFont(TFontStep::Bigger); }
  void SmallerFont() { ChangeFont(TFontStep::Smaller); }
  void ToggleCase() { ChangeFont(TFontStep::ToggleCase); }

 private:
  std::string FLangCode;
  void ChangeFont(TFontStep step);
};

}  // namespace kv
