// Element text operations through the map's shared rich-text editor.
#include "model/elements.h"
#include "model/globals.h"
#include "model/map.h"
#include "model/richedit.h"

namespace kv {

TBytes TextToRVFStream(const std::string& text, const TTextParams& params, TRichViewEdit* editor,
                       bool keepBackground) {
  if (text.empty() || !editor) return {};
  editor->Clear();
  editor->InsertText(text);
  editor->SelectAll();
  editor->ApplyTextParams(params, !keepBackground);
  editor->Format();
  return editor->SaveRVFToStream();
}

void ApplyTextParams(TRichViewEdit* editor, const TTextParams& params, bool useEditorBackground) {
  if (editor) editor->ApplyTextParams(params, useEditorBackground);
}

void CopyTextFormat(const TBytes& source, TBytes& target, TRichViewEdit* editor) {
  if (editor) editor->CopyTextFormat(source, target);
}

void SetStreamTextColor(TRichViewEdit* editor, TBytes& stream, TColor color) {
  if (editor) editor->SetStreamTextColor(stream, color);
}

namespace {
TRichViewEdit* EditorOf(const TMap* map) { return map ? map->RichEdit : nullptr; }

// Builds a title stream from plain text with a given format (SetTitle).
TBytes TitleFromPlainText(TRichViewEdit* editor, const std::string& title, const TTextParams& style,
                          bool useEditorBackground) {
  editor->Clear();
  editor->ApplyTextParams(style, useEditorBackground);
  editor->InsertText(title);
  editor->DeleteUnusedStyles(true, true, true);
  editor->Format();
  return editor->SaveRVFToStream();
}
}  // namespace

// ---------------------------------------------------------------------------
// Objects

void TMapObj::UpdateTitleStreamFromText() {
  TitleText.clear();
  TitleParams.UpperCase = UserParams().TitleUpperCase;
  TitleText = TextToRVFStream(Title, TitleParams, EditorOf(Map), true);
  TitleParams.UpperCase = false;
  HasTitle = !Title.empty();
}

void TMapObj::SetTitle(const std::string& aTitle, const TTextParams& aObjStyle) {
  Title = TrimBlanks(aTitle);
  HasTitle = !Title.empty();
  TitleText.clear();
  TRichViewEdit* editor = EditorOf(Map);
  if (Title.empty() || !editor) return;
  TitleText = TitleFromPlainText(editor, Title, aObjStyle, false);
  UpdateTextArea(true);
}

void TMapObj::AddDeep(const std::string& aDeep, const TTextParams& aObjStyle, bool aClearBefore) {
  const std::string t = TrimBlanks(aDeep);
  HasDeep = !t.empty();
  TRichViewEdit* editor = EditorOf(Map);
  if (t.empty() || !editor) return;
  editor->LoadRVFFromStream(DeepText);
  if (aClearBefore) editor->Clear();
  editor->ApplyTextParams(aObjStyle, false);
  editor->InsertText(t + "\r\n");
  editor->DeleteUnusedStyles(true, true, true);
  editor->Format();
  DeepText = editor->SaveRVFToStream();
}

void TMapObj::AddDeepFromClipboard(const std::string& clipboardText, const TTextParams& aObjStyle,
                                   bool aClearBefore) {
  TRichViewEdit* editor = EditorOf(Map);
  if (!editor) return;
  const std::string t = TrimBlanks(clipboardText);
  HasDeep = !t.empty();
  if (t.empty()) return;
  editor->LoadRVFFromStream(DeepText);
  if (aClearBefore) editor->Clear();
  editor->ApplyTextParams(aObjStyle, false);
  editor->InsertText(clipboardText + "\r\n\r\n");
  editor->Format();
  DeepText = editor->SaveRVFToStream();
}

void TMapObj::CopyTextFormatFrom(const TMapObj& Other) {
  CopyTextFormat(Other.TitleText, TitleText, EditorOf(Map));
  UpdateTextArea(true);
}

void TMapObj::SetTextColor(TColor aColor) {
  SetStreamTextColor(EditorOf(Map), TitleText, aColor);
  UpdateTextArea(true);
}

void TMapObj::ChangeFont(TFontStep step) {
  TRichViewEdit* editor = EditorOf(Map);
  if (!editor) return;
  editor->ChangeFontSizes(TitleText, step);
  UpdateTextArea(true);
}

// ---------------------------------------------------------------------------
// Arrows

void TArrow::UpdateTitleStreamFromText() {
  if (Title.empty()) {
    TitleText.clear();
    HasTitle = false;
    return;
  }
  TitleText.clear();
  TitleParams.UpperCase = UserParams().TitleUpperCase;
  TitleText = TextToRVFStream(Title, TitleParams, EditorOf(Map), false);
  TitleParams.UpperCase = false;
  HasTitle = true;
}

void TArrow::SetTitle(const std::string& aTitle, const TTextParams& aArrStyle) {
  Title = TrimBlanks(aTitle);
  HasTitle = !Title.empty();
  TitleText.clear();
  TRichViewEdit* editor = EditorOf(Map);
  if (Title.empty() || !editor) return;
  TitleText = TitleFromPlainText(editor, Title, aArrStyle, true);
  UpdateTextArea(true);
}

void TArrow::CopyTextFormatFrom(const TArrow& Other) {
  CopyTextFormat(Other.TitleText, TitleText, EditorOf(Map));
  UpdateTextArea(true);
}

void TArrow::SetTextColor(TColor aColor) {
  SetStreamTextColor(EditorOf(Map), TitleText, aColor);
  UpdateTextArea(true);
}

void TArrow::ChangeFont(TFontStep step) {
  TRichViewEdit* editor = EditorOf(Map);
  if (!editor) return;
  editor->ChangeFontSizes(TitleText, step);
  UpdateTextArea(true);
}

}  // namespace kv
