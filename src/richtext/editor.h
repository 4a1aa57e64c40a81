// The rich-text editor that maps borrow: one document, its style sheet, a
// caret at the end of the document, RVF in and out, HTML export and import.
// One editor per converter; it is not shared between threads.
#pragma once

#include <memory>
#include <string>

#include "model/codepage.h"
#include "model/richedit.h"
#include "richtext/document.h"

namespace kv::rv {

// List identifier of the editor's "DefStyle" list style.
constexpr int32_t DefaultListID = 1030032681;

// The size in points of the editor's normal text.
constexpr int32_t NormalTextSize = 12;

// The editor's own style sheet: "Normal text" (Arial 12, Unicode), "Normal
// Paragraph" and the list style "DefStyle" without levels.
TRVStyle DefaultStyleSheet();

class TRVEditor : public TRichViewEdit {
 public:
  // `ansi`: code page of 8-bit text in streams (Windows-1252 when none).
  explicit TRVEditor(std::shared_ptr<const TCodePage> ansi = nullptr);

  const TRVFDocument& Document() const { return FDoc; }
  TRVFDocument& Document() { return FDoc; }
  // Why the last LoadRVFFromStream failed.
  const std::string& LastError() const { return FLastError; }

  void Clear() override;
  bool LoadRVFFromStream(const TBytes& stream) override;
  std::vector<TReplacedFontSize> ReplacedFontSizes() const override { return FReplacedSizes; }
  TBytes SaveRVFToStream() override;
  void Format() override;
  void InsertText(const std::string& text) override;
  void SelectAll() override;
  void DeleteUnusedStyles(bool textStyles, bool paraStyles, bool listStyles) override;
  std::string GetFullTextNL() const override;
  bool IsEmptyDocument() const override;
  TColor BackgroundColor() const override;

  void ApplyTextParams(const TTextParams& params, bool useEditorBackground) override;
  void CopyTextFormat(const TBytes& source, TBytes& target) override;
  void SetStreamTextColor(TBytes& stream, TColor color) override;
  void ChangeFontSizes(TBytes& stream, TFontStep step) override;

  int32_t ItemCount() const override { return static_cast<int32_t>(FDoc.Items.size()); }
  std::string GetItemText(int32_t i) const override;
  int32_t GetItemStyle(int32_t i) const override;
  int32_t GetItemPara(int32_t i) const override;
  bool IsFromNewLine(int32_t i) const override;
  int32_t GetListMarkerInfo(int32_t i) const override;
  TTextParams GetTextStyleParams(int32_t s) const override;
  int32_t GetParaAlignment(int32_t p) const override;

  bool SaveHTML(const std::string& fileName, bool itemImageFileNames) override;
  TResult<> SaveHTMLTo(TFileSink& sink, const std::string& relPath, bool itemImageFileNames) override;
  bool ImportElementHtml(const std::string& fileName) override;

  // Sub- and superscript text styles grow by half (halves to even): HTML
  // import stores them at the size a browser shows them.
  void ScaleSubSuperScriptFonts();
  // Font size step of BiggerFont / SmallerFont for a size in points.
  static int32_t FontStep(int32_t size, bool bigger);

 private:
  bool ValidItem(int32_t i) const { return i >= 0 && i < ItemCount(); }
  // Item references beyond the style sheet fall back to the first style.
  void NormalizeStyleRefs();
  // Gives every text style a size that an exported page carries and reads
  // back as itself, noting the replaced sizes of the items' styles.
  void ReplaceUncarriedFontSizes();
  void UpdateCaretStyles();

  std::shared_ptr<const TCodePage> FAnsi;
  TRVFDocument FDoc;
  int32_t FCurTextStyle = 0;
  int32_t FCurParaStyle = 0;
  std::string FLastError;
  std::vector<TReplacedFontSize> FReplacedSizes;
};

}  // namespace kv::rv
