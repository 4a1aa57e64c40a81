/*
 * Keeps one document in memory and edits it through its items and the style sheet that those items
 * index by number. Loading a stream or importing a page replaces the items, repairs their style
 * numbers and then sets the caret's styles, because later code indexes the sheet with them.
 * CopyTextFormat, SetStreamTextColor and ChangeFontSizes load their streams into this same
 * document, so what the editor held before is lost.
 */
#include "richtext/editor.h"

#include <filesystem>

#include <algorithm>

#include "base/files.h"
#include "base/kvmath.h"
#include "richtext/html.h"
#include "richtext/rvf.h"

namespace kv::rv {

TRVStyle DefaultStyleSheet() {
  TRVStyle s;
  TFontInfo text;
  text.StyleName = "Normal text";
  text.FontName = "Arial";
  text.Size = NormalTextSize;
  text.Unicode = true;
  s.TextStyles.push_back(text);
  TParaInfo para;
  para.StyleName = "Normal Paragraph";
  s.ParaStyles.push_back(para);
  TRVListInfo list;
  list.StyleName = "DefStyle";
  list.HasLstID = true;
  list.LstID = DefaultListID;
  s.ListStyles.push_back(list);
  return s;
}

TRVEditor::TRVEditor(std::shared_ptr<const TCodePage> ansi) : FAnsi(std::move(ansi)) {
  FDoc.Style = DefaultStyleSheet();
  TRVBackground bg;
  bg.Color = clWindow;
  FDoc.Background = bg;
  FDoc.Layout = TRVLayout{};
}

// Drops the content only: style sheet, background and layout stay in FDoc. CopyTextFormat and
// ImportElementHtml depend on that, since both go on using the sheet after this call.
void TRVEditor::Clear() {
  FDoc.Items.clear();
  FDoc.TrailingCheckpoint.reset();
  FCurTextStyle = 0;
  FCurParaStyle = 0;
}

void TRVEditor::NormalizeStyleRefs() {
  const auto textCount = static_cast<int32_t>(FDoc.Style.TextStyles.size());
  const auto paraCount = static_cast<int32_t>(FDoc.Style.ParaStyles.size());
  const auto listCount = static_cast<int32_t>(FDoc.Style.ListStyles.size());
  for (TRVItem& it : FDoc.Items) {
    // The paragraph number has to be corrected first, as the next step indexes ParaStyles with it.
    if (it.ParaNo < 0 || it.ParaNo >= paraCount) it.ParaNo = 0;
    if (it.StyleNo == rvsDefStyle) {
      // The paragraph style supplies the text style here. With 3 text styles, a DefStyleNo of 2
      // gives 2, while -1 or 5 gives 0.
      const int32_t def = FDoc.Style.ParaStyles.empty() ? -1 : FDoc.Style.ParaStyles[it.ParaNo].DefStyleNo;
      it.StyleNo = def >= 0 && def < textCount ? def : 0;
    }
    if (it.IsText() && it.StyleNo >= textCount) it.StyleNo = 0;
    if (it.StyleNo == rvsTab && (it.TextStyleNo < 0 || it.TextStyleNo >= textCount)) it.TextStyleNo = 0;
    if (it.StyleNo == rvsListMarker && (it.ListNo < 0 || it.ListNo >= listCount)) it.ListNo = listCount > 0 ? 0 : -1;
  }
}

void TRVEditor::UpdateCaretStyles() {
  FCurTextStyle = 0;
  FCurParaStyle = 0;
  if (FDoc.Items.empty()) return;
  const TRVItem& last = FDoc.Items.back();
  // Other items leave the caret at text style 0, since their StyleNo names a kind of item, not a
  // text style.
  if (last.IsText()) FCurTextStyle = last.StyleNo;
  FCurParaStyle = last.ParaNo;
}

// The repairs run even when reading fails, so that the items that did arrive can be indexed. Their
// order matters: style 0 must exist before NormalizeStyleRefs falls back to it,
// ReplaceUncarriedFontSizes needs valid references to see which styles are used, and the caret
// copies the final numbers.
bool TRVEditor::LoadRVFFromStream(const TBytes& stream) {
  Clear();
  FLastError.clear();
  TRVFReadOptions options;
  options.AnsiCodePage = FAnsi.get();
  TRVFReadInfo info;
  const bool ok = ReadRVF(stream.data(), stream.size(), FDoc, options, &info);
  if (!ok) FLastError = info.Error;
  // A style sheet needs at least one text and one paragraph style.
  if (FDoc.Style.TextStyles.empty()) FDoc.Style.TextStyles.push_back(DefaultStyleSheet().TextStyles[0]);
  if (FDoc.Style.ParaStyles.empty()) FDoc.Style.ParaStyles.push_back(DefaultStyleSheet().ParaStyles[0]);
  NormalizeStyleRefs();
  ReplaceUncarriedFontSizes();
  UpdateCaretStyles();
  return ok;
}

// A size of 0 or below becomes the size of the editor's normal text (an
// exported page would state no size for it, and its text would read back
// at whatever size the reader's normal text has); a size past the largest
// that import gives becomes the largest, as it reads back.
void TRVEditor::ReplaceUncarriedFontSizes() {
  FReplacedSizes.clear();
  auto& styles = FDoc.Style.TextStyles;
  std::vector<bool> used(styles.size());
  for (const TRVItem& it : FDoc.Items) {
    const int32_t s = it.StyleNo == rvsTab ? it.TextStyleNo : it.StyleNo;
    if ((it.IsText() || it.StyleNo == rvsTab) && s >= 0 && static_cast<size_t>(s) < used.size())
      used[static_cast<size_t>(s)] = true;
  }
  for (size_t i = 0; i < styles.size(); ++i) {
    TFontInfo& f = styles[i];
    if (f.Size >= HtmlMinFontSize && f.Size <= HtmlMaxFontSize) continue;
    // With the limits 1 and 1638, a size of 0 or -3 becomes 12, and 2000 becomes 1638.
    const TReplacedFontSize r{f.Size, f.Size < HtmlMinFontSize ? NormalTextSize : HtmlMaxFontSize};
    f.Size = r.Used;
    // Unused styles are corrected too, but only replacements in styles that items use are
    // reported, and the same pair only once.
    if (used[i] && std::find(FReplacedSizes.begin(), FReplacedSizes.end(), r) == FReplacedSizes.end())
      FReplacedSizes.push_back(r);
  }
}

TBytes TRVEditor::SaveRVFToStream() {
  TRVFWriteOptions options;
  options.AnsiCodePage = FAnsi.get();
  return WriteRVF(FDoc, options);
}

// Line layout belongs to the title layout; the editor keeps no lines.
void TRVEditor::Format() {}

// There is at least one piece whatever the text, so an empty text in an empty document still
// creates one empty text item.
void TRVEditor::InsertText(const std::string& text) {
  // Pieces between line ends; each line end starts a new paragraph.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // A CR LF pair counts as one line end. "a\r\nb" gives "a" and "b"; "a\n" gives "a" and an
      // empty piece, which becomes an empty paragraph.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      pieces.emplace_back();
    } else {
      pieces.back() += text[i];
    }
  }
  std::vector<TRVItem>& items = FDoc.Items;
  for (size_t k = 0; k < pieces.size(); ++k) {
    // The first piece continues the caret's paragraph: into the caret's text
    // item when it has the current style, else as a new item of it.
    if (k == 0 && !items.empty()) {
      TRVItem& last = items.back();
      if (last.IsText() && last.StyleNo == FCurTextStyle) {
        last.Text += pieces[0];
        continue;
      }
      TRVItem it;
      it.StyleNo = FCurTextStyle;
      // The new item stays in the last item's paragraph, so FCurParaStyle is not used. The number
      // is read before push_back, which may move the items and leave `last` dangling.
      it.ParaNo = last.ParaNo;
      it.Options = rvioSameAsPrev;
      it.Text = pieces[0];
      items.push_back(std::move(it));
      continue;
    }
    TRVItem it;
    it.StyleNo = FCurTextStyle;
    it.ParaNo = FCurParaStyle;
    it.Text = pieces[k];
    items.push_back(std::move(it));
  }
}

// The selection ends at the document's end, where the caret already is.
void TRVEditor::SelectAll() {}

// Each pass marks the styles in use, maps old numbers to new ones, closes the gaps and rewrites
// the references. A reference left out of its pass would point at a different style afterwards.
void TRVEditor::DeleteUnusedStyles(bool textStyles, bool paraStyles, bool listStyles) {
  // Items kept as raw records may refer to styles from inside; then nothing
  // of that document can be renumbered safely.
  for (const TRVItem& it : FDoc.Items)
    if (!it.RawLines.empty() || it.RawBinary) return;

  // Old number to new number, with -1 for a dropped style: used {yes, no, yes} gives {0, -1, 1}.
  auto keepMap = [](const std::vector<bool>& used) {
    std::vector<int32_t> map(used.size(), -1);
    int32_t next = 0;
    for (size_t i = 0; i < used.size(); ++i)
      if (used[i]) map[i] = next++;
    return map;
  };
  auto remap = [](const std::vector<int32_t>& map, int32_t ref) {
    return ref >= 0 && static_cast<size_t>(ref) < map.size() ? map[static_cast<size_t>(ref)] : ref;
  };
  // Works in place: `out` never runs ahead of `i`, so no style is overwritten before it is read.
  auto prune = [](auto& styles, const std::vector<bool>& used) {
    size_t out = 0;
    for (size_t i = 0; i < styles.size(); ++i)
      if (used[i]) styles[out++] = styles[i];
    styles.resize(out);
  };

  TRVStyle& st = FDoc.Style;
  if (textStyles && !st.TextStyles.empty()) {
    std::vector<bool> used(st.TextStyles.size());
    // Number 0 stays even when unused, because NormalizeStyleRefs falls back to it and
    // CopyTextFormat writes to it.
    for (size_t i = 0; i < used.size(); ++i) used[i] = i == 0 || st.TextStyles[i].Standard;
    auto mark = [&](int32_t s) {
      if (s >= 0 && static_cast<size_t>(s) < used.size()) used[static_cast<size_t>(s)] = true;
    };
    for (const TRVItem& it : FDoc.Items) {
      if (it.IsText()) mark(it.StyleNo);
      if (it.StyleNo == rvsTab) mark(it.TextStyleNo);
    }
    mark(FCurTextStyle);
    const std::vector<int32_t> map = keepMap(used);
    prune(st.TextStyles, used);
    for (TRVItem& it : FDoc.Items) {
      if (it.IsText()) it.StyleNo = remap(map, it.StyleNo);
      if (it.StyleNo == rvsTab) it.TextStyleNo = remap(map, it.TextStyleNo);
    }
    // NextStyleNo and DefStyleNo do not count as use; one that names a dropped style becomes -1.
    // For DefStyleNo, NormalizeStyleRefs reads that as no default.
    for (TFontInfo& f : st.TextStyles) f.NextStyleNo = remap(map, f.NextStyleNo);
    for (TParaInfo& p : st.ParaStyles) p.DefStyleNo = remap(map, p.DefStyleNo);
    FCurTextStyle = remap(map, FCurTextStyle);
  }
  if (paraStyles && !st.ParaStyles.empty()) {
    std::vector<bool> used(st.ParaStyles.size());
    for (size_t i = 0; i < used.size(); ++i) used[i] = i == 0 || st.ParaStyles[i].Standard;
    for (const TRVItem& it : FDoc.Items)
      if (it.ParaNo >= 0 && static_cast<size_t>(it.ParaNo) < used.size()) used[static_cast<size_t>(it.ParaNo)] = true;
    if (FCurParaStyle >= 0 && static_cast<size_t>(FCurParaStyle) < used.size()) used[static_cast<size_t>(FCurParaStyle)] = true;
    const std::vector<int32_t> map = keepMap(used);
    prune(st.ParaStyles, used);
    for (TRVItem& it : FDoc.Items) it.ParaNo = remap(map, it.ParaNo);
    for (TParaInfo& p : st.ParaStyles) p.NextParaNo = remap(map, p.NextParaNo);
    FCurParaStyle = remap(map, FCurParaStyle);
  }
  if (listStyles && !st.ListStyles.empty()) {
    std::vector<bool> used(st.ListStyles.size());
    // Unlike the other two passes, this one does not keep number 0, so the list styles may end up
    // empty.
    for (size_t i = 0; i < used.size(); ++i) used[i] = st.ListStyles[i].Standard;
    for (const TRVItem& it : FDoc.Items)
      if (it.StyleNo == rvsListMarker && it.ListNo >= 0 && static_cast<size_t>(it.ListNo) < used.size())
        used[static_cast<size_t>(it.ListNo)] = true;
    const std::vector<int32_t> map = keepMap(used);
    prune(st.ListStyles, used);
    for (TRVItem& it : FDoc.Items)
      if (it.StyleNo == rvsListMarker) it.ListNo = remap(map, it.ListNo);
  }
}

std::string TRVEditor::GetFullTextNL() const {
  std::string s;
  for (size_t i = 0; i < FDoc.Items.size(); ++i) {
    const TRVItem& it = FDoc.Items[i];
    if (i > 0 && it.IsFromNewLine()) s += "\r\n";
    if (it.IsText()) s += it.Text;
    else if (it.StyleNo == rvsTab) s += '\t';
  }
  return s;
}

bool TRVEditor::IsEmptyDocument() const {
  const auto& items = FDoc.Items;
  if (items.empty()) return true;
  const bool oneLine = std::none_of(items.begin() + 1, items.end(), [](const TRVItem& it) { return it.IsFromNewLine(); });
  return oneLine && items[0].IsText() && items[0].Text.empty();
}

TColor TRVEditor::BackgroundColor() const { return ResolveColor(FDoc.Background ? FDoc.Background->Color : clWindow); }

// Edits the style that the last item uses, not the item itself, so other text with the same style
// number changes too. A StyleNo outside the text styles changes nothing.
void TRVEditor::ApplyTextParams(const TTextParams& params, bool useEditorBackground) {
  if (FDoc.Items.empty()) return;  // no current item
  const int32_t s = FDoc.Items.back().StyleNo;
  TRVStyle& st = FDoc.Style;
  if (s < 0 || static_cast<size_t>(s) >= st.TextStyles.size()) return;
  TFontInfo& f = st.TextStyles[static_cast<size_t>(s)];
  f.FontName = params.FontName;
  f.Size = params.Size;
  f.Style = params.Style;
  f.StyleEx = params.UpperCase ? rvfsAllCaps : 0;
  f.Color = params.Foreground;
  const TColor editorBackground = FDoc.Background ? FDoc.Background->Color : clWindow;
  f.BackColor = useEditorBackground && params.Background == clNone ? editorBackground : params.Background;
  // The paragraph style of the same number; a missing one ends the change here.
  if (static_cast<size_t>(s) >= st.ParaStyles.size()) return;
  TParaInfo& p = st.ParaStyles[static_cast<size_t>(s)];
  switch (params.Alignment) {
    case taLeftJustify: p.Alignment = rvaLeft; break;
    case taRightJustify: p.Alignment = rvaRight; break;
    case taCenter: p.Alignment = rvaCenter; break;
    default: break;
  }
}

// Rebuilds `target` as plain text in the font and paragraph style of the first item of `source`.
// The early returns leave `target` as it was, for example when `source` has no items or starts
// with something other than text.
void TRVEditor::CopyTextFormat(const TBytes& source, TBytes& target) {
  if (!LoadRVFFromStream(source) || FDoc.Items.empty()) return;
  const TRVItem& first = FDoc.Items.front();
  if (!first.IsText() || static_cast<size_t>(first.StyleNo) >= FDoc.Style.TextStyles.size()) return;
  // Copied by value, because loading `target` replaces the document they come from.
  const TFontInfo font = FDoc.Style.TextStyles[static_cast<size_t>(first.StyleNo)];
  const TParaInfo para = FDoc.Style.ParaStyles[static_cast<size_t>(first.ParaNo)];
  if (!LoadRVFFromStream(target)) return;
  const std::string text = IsEmptyDocument() ? std::string() : GetFullTextNL();
  Clear();
  // Clear has set the caret to style 0 in both collections, so InsertText puts the whole text into
  // the two styles replaced here.
  FDoc.Style.TextStyles[0] = font;
  FDoc.Style.ParaStyles[0] = para;
  if (!text.empty()) InsertText(text);
  Format();
  target = SaveRVFToStream();
}

void TRVEditor::SetStreamTextColor(TBytes& stream, TColor color) {
  LoadRVFFromStream(stream);
  for (TFontInfo& f : FDoc.Style.TextStyles) f.Color = color;
  Format();
  stream = SaveRVFToStream();
}

// Bounds are strict going up and inclusive going down, so that on the usual sizes a step down
// undoes a step up: 12 grows by 2 to 14, and 14 shrinks by 2 to 12. Other sizes need not return:
// 19 grows to 21, which shrinks by 4 to 17. Growth stops from 96 on, shrinking at 8 and below.
int32_t TRVEditor::FontStep(int32_t size, bool bigger) {
  if (bigger) {
    if (size < 12) return 1;
    if (size < 20) return 2;
    if (size < 36) return 4;
    if (size < 72) return 12;
    if (size < 96) return 24;
    return 0;
  }
  if (size <= 8) return 0;
  if (size <= 12) return 1;
  if (size <= 20) return 2;
  if (size <= 36) return 4;
  if (size <= 72) return 12;
  return 24;
}

void TRVEditor::ChangeFontSizes(TBytes& stream, TFontStep step) {
  LoadRVFFromStream(stream);
  for (TFontInfo& f : FDoc.Style.TextStyles) {
    switch (step) {
      case TFontStep::Bigger: f.Size = num::Add(f.Size, FontStep(f.Size, true)); break;
      case TFontStep::Smaller: f.Size = num::Sub(f.Size, FontStep(f.Size, false)); break;
      // Each style is switched by its own flag, so a document that mixes both forms is swapped,
      // not made uniform.
      case TFontStep::ToggleCase: f.StyleEx = (f.StyleEx & rvfsAllCaps) ? 0 : rvfsAllCaps; break;
    }
  }
  DeleteUnusedStyles(true, true, true);
  Format();
  stream = SaveRVFToStream();
}

std::string TRVEditor::GetItemText(int32_t i) const {
  if (!ValidItem(i)) return {};
  return FDoc.Items[static_cast<size_t>(i)].Text;
}

int32_t TRVEditor::GetItemStyle(int32_t i) const { return ValidItem(i) ? FDoc.Items[static_cast<size_t>(i)].StyleNo : 0; }

int32_t TRVEditor::GetItemPara(int32_t i) const { return ValidItem(i) ? FDoc.Items[static_cast<size_t>(i)].ParaNo : 0; }

bool TRVEditor::IsFromNewLine(int32_t i) const {
  return ValidItem(i) && FDoc.Items[static_cast<size_t>(i)].IsFromNewLine();
}

// Returns the index of the marker item, not a list number, or -1. The walk goes back to the
// paragraph's start, past line breaks inside it: with a marker at 4 and text at 5 and 6, asking
// for 6 gives 4.
int32_t TRVEditor::GetListMarkerInfo(int32_t i) const {
  if (!ValidItem(i)) return -1;
  int32_t start = i;
  while (start > 0 && !FDoc.Items[static_cast<size_t>(start)].StartsParagraph()) --start;
  return FDoc.Items[static_cast<size_t>(start)].StyleNo == rvsListMarker ? start : -1;
}

TTextParams TRVEditor::GetTextStyleParams(int32_t s) const {
  TTextParams p;
  const auto& styles = FDoc.Style.TextStyles;
  if (s < 0 || static_cast<size_t>(s) >= styles.size()) s = 0;
  if (styles.empty()) return p;
  const TFontInfo& f = styles[static_cast<size_t>(s)];
  p.FontName = f.FontName;
  p.Size = f.Size;
  p.Style = f.Style;
  p.UpperCase = (f.StyleEx & rvfsAllCaps) != 0;
  p.Foreground = ResolveColor(f.Color);
  p.Background = ResolveColor(f.BackColor);
  p.TextPosition = f.SubSuperScriptType;
  return p;
}

int32_t TRVEditor::GetParaAlignment(int32_t p) const {
  const auto& styles = FDoc.Style.ParaStyles;
  if (p < 0 || static_cast<size_t>(p) >= styles.size()) return rvaLeft;
  return styles[static_cast<size_t>(p)].Alignment;
}

// The path is split so that the pictures land beside the page. The reason for a failure is dropped
// here; SaveHTMLTo returns it.
bool TRVEditor::SaveHTML(const std::string& fileName, bool itemImageFileNames) {
  const std::filesystem::path path(fileName);
  TFolderSink sink(path.has_parent_path() ? path.parent_path().string() : ".");
  return SaveHTMLTo(sink, path.filename().string(), itemImageFileNames).Ok();
}

TResult<> TRVEditor::SaveHTMLTo(TFileSink& sink, const std::string& relPath, bool itemImageFileNames) {
  THtmlExportOptions options;
  options.UseItemImageFileNames = itemImageFileNames;
  options.Background = BackgroundColor();
  return SaveHtmlTo(FDoc, sink, relPath, options);
}

// Meant to run once per import: a subscript stored at 8 becomes 12, and a second run would make it
// 18.
void TRVEditor::ScaleSubSuperScriptFonts() {
  for (TFontInfo& f : FDoc.Style.TextStyles)
    if (f.SubSuperScriptType != rvsssNormal) f.Size = num::Round32(f.Size * 1.5L);
}

// A missing file is refused before Clear, so the current document survives that case. The caret is
// set last, when pruning has given the styles their final numbers.
bool TRVEditor::ImportElementHtml(const std::string& fileName) {
  if (!IsRegularFile(fileName)) return false;
  Clear();
  const bool ok = ImportHtmlFile(fileName, FDoc).Ok();
  NormalizeStyleRefs();
  DeleteUnusedStyles(true, true, true);
  ScaleSubSuperScriptFonts();
  Format();
  UpdateCaretStyles();
  return ok;
}

}  // namespace kv::rv
