// Element text operations through the map's shared rich-text editor.
#include "model/elements.h"
#include "model/globals.h"
#include "model/map.h"
#include "model/richedit.h"

namespace kv {

// Converts plain text to a stream by way of the shared editor, whose previous content is lost.
// Empty text or a missing editor gives an empty stream and leaves the editor alone.
TBytes TextToRVFStream(const std::string& text, const TTextParams& params, TRichViewEdit* editor,
                       bool keepBackground) {
  if (text.empty() || !editor) return {};
  editor->Clear();
  editor->InsertText(text);
  // The text must be in and selected before the format is applied, so that the format reaches all
  // of it. The flag is inverted on the way: keeping the background means not using the editor's.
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

// Objects and arrows hold their titles alike; these serve both.

// Title stream from the plain title with the element's own format.
template <class E>
void RebuildTitle(E& e, bool keepBackground) {
  e.TitleText.clear();
  // The user's upper-case setting is lent to the parameters for this conversion only and reset to
  // false afterwards, so it does not stay with the element.
  e.TitleParams.UpperCase = UserParams().TitleUpperCase;
  e.TitleText = TextToRVFStream(e.Title, e.TitleParams, EditorOf(e.Map), keepBackground);
  e.TitleParams.UpperCase = false;
  e.HasTitle = !e.Title.empty();
}

// Title from plain text with a given format.
template <class E>
void SetTitleOf(E& e, const std::string& aTitle, const TTextParams& style, bool useEditorBackground) {
  // The plain title, HasTitle and the cleared stream are settled before the editor is looked at.
  // Without an editor the element therefore keeps its title text but has an empty stream, and its
  // text area is not updated.
  e.Title = TrimBlanks(aTitle);
  e.HasTitle = !e.Title.empty();
  e.TitleText.clear();
  TRichViewEdit* editor = EditorOf(e.Map);
  if (e.Title.empty() || !editor) return;
  editor->Clear();
  // Here the format goes to the emptied editor before the text is inserted, the reverse of
  // TextToRVFStream.
  editor->ApplyTextParams(style, useEditorBackground);
  editor->InsertText(e.Title);
  editor->DeleteUnusedStyles(true, true, true);
  editor->Format();
  e.TitleText = editor->SaveRVFToStream();
  e.UpdateTextArea(true);
}

template <class E>
void CopyTextFormatOf(E& e, const E& other) {
  CopyTextFormat(other.TitleText, e.TitleText, EditorOf(e.Map));
  // A changed format can change the size of the text, so the area is updated after the stream.
  e.UpdateTextArea(true);
}

template <class E>
void SetTextColorOf(E& e, TColor color) {
  SetStreamTextColor(EditorOf(e.Map), e.TitleText, color);
  e.UpdateTextArea(true);
}

template <class E>
void ChangeFontOf(E& e, TFontStep step) {
  TRichViewEdit* editor = EditorOf(e.Map);
  // Without an editor this returns before the area update, unlike the format and colour helpers
  // above.
  if (!editor) return;
  editor->ChangeFontSizes(e.TitleText, step);
  e.UpdateTextArea(true);
}
}  // namespace

// ---------------------------------------------------------------------------
// Objects

void TMapObj::UpdateTitleStreamFromText() { RebuildTitle(*this, true); }

void TMapObj::SetTitle(const std::string& aTitle, const TTextParams& aObjStyle) {
  SetTitleOf(*this, aTitle, aObjStyle, false);
}

void TMapObj::AddDeep(const std::string& aDeep, const TTextParams& aObjStyle, bool aClearBefore) {
  const std::string t = TrimBlanks(aDeep);
  HasDeep = !t.empty();
  TRichViewEdit* editor = EditorOf(Map);
  if (t.empty() || !editor) return;
  // The present text is loaded first so that the new paragraph joins it and the save below writes
  // both. With aClearBefore the loaded text is dropped and only the new text is saved.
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
  // Tested before HasDeep is set, so a missing editor leaves the flag as it was; AddDeep sets it
  // first.
  if (!editor) return;
  const std::string t = TrimBlanks(clipboardText);
  HasDeep = !t.empty();
  if (t.empty()) return;
  editor->LoadRVFFromStream(DeepText);
  if (aClearBefore) editor->Clear();
  editor->ApplyTextParams(aObjStyle, false);
  // The trimmed copy only decides whether there is anything to add. The clipboard text goes in
  // untrimmed, so leading blanks survive, and two line ends follow it where AddDeep writes one.
  editor->InsertText(clipboardText + "\r\n\r\n");
  editor->Format();
  DeepText = editor->SaveRVFToStream();
}

void TMapObj::CopyTextFormatFrom(const TMapObj& Other) { CopyTextFormatOf(*this, Other); }
void TMapObj::SetTextColor(TColor aColor) { SetTextColorOf(*this, aColor); }
void TMapObj::ChangeFont(TFontStep step) { ChangeFontOf(*this, step); }

// ---------------------------------------------------------------------------
// Arrows

void TArrow::UpdateTitleStreamFromText() {
  // An empty title is finished here and does not reach RebuildTitle, so TitleParams stays
  // untouched.
  if (Title.empty()) {
    TitleText.clear();
    HasTitle = false;
    return;
  }
  RebuildTitle(*this, false);
}

void TArrow::SetTitle(const std::string& aTitle, const TTextParams& aArrStyle) {
  // Arrows use the editor's background and objects do not. UpdateTitleStreamFromText keeps to the
  // same split, since its false for keepBackground becomes true for useEditorBackground.
  SetTitleOf(*this, aTitle, aArrStyle, true);
}

void TArrow::CopyTextFormatFrom(const TArrow& Other) { CopyTextFormatOf(*this, Other); }
void TArrow::SetTextColor(TColor aColor) { SetTextColorOf(*this, aColor); }
void TArrow::ChangeFont(TFontStep step) { ChangeFontOf(*this, step); }

}  // namespace kv
