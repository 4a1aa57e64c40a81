// The rich-text editor a map borrows from its creator. The model converts,
// reformats, measures and exports element texts only through it; the
// rich-text engine supplies the implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/filesink.h"
#include "base/result.h"
#include "model/types.h"

namespace kv {

// How every text style of the editor's style sheet changes at once.
enum class TFontStep { Bigger, Smaller, ToggleCase };

// A font size of a text that a stream held and the editor replaced on
// loading it: the size its text is laid out and exported with instead.
struct TReplacedFontSize {
  int32_t Held = 0;
  int32_t Used = 0;
  bool operator==(const TReplacedFontSize&) const = default;
};

class TRichViewEdit {
 public:
  virtual ~TRichViewEdit() = default;

  // --- the document ---------------------------------------------------------
  // Empties the document; the style sheet stays as it is.
  virtual void Clear() = 0;
  // Replaces the document with an RVF stream. Style collections in the
  // stream replace the style sheet's; items of unknown text styles take
  // style 0; a text style of a size that no exported page carries (0 and
  // below, or past the largest) takes one that does. False for a malformed
  // stream (the editor then holds what was read).
  virtual bool LoadRVFFromStream(const TBytes& stream) = 0;
  // The sizes of the document's text that the last LoadRVFFromStream
  // replaced, each once, in the order of the style sheet.
  virtual std::vector<TReplacedFontSize> ReplacedFontSizes() const = 0;
  // The document as RVF, with the editor's save settings.
  virtual TBytes SaveRVFToStream() = 0;
  virtual void Format() = 0;
  // Inserts text at the caret with the current text and paragraph style;
  // CR LF (or a lone CR or LF) starts a new paragraph.
  virtual void InsertText(const std::string& text) = 0;
  virtual void SelectAll() = 0;
  virtual void DeleteUnusedStyles(bool textStyles, bool paraStyles, bool listStyles) = 0;
  // The whole text, paragraphs separated by CR LF.
  virtual std::string GetFullTextNL() const = 0;
  // No lines, or one line whose first item is empty.
  virtual bool IsEmptyDocument() const = 0;
  // The editor's background as a real colour.
  virtual TColor BackgroundColor() const = 0;

  // --- operations on the shared style sheet ----------------------------------
  // Text style s of the current item (none: nothing happens) takes the
  // format; paragraph style s takes the alignment. With useEditorBackground,
  // a Background of clNone becomes the editor's background colour.
  virtual void ApplyTextParams(const TTextParams& params, bool useEditorBackground) = 0;
  // Gives Target's text the text and paragraph style of Source's first item.
  virtual void CopyTextFormat(const TBytes& source, TBytes& target) = 0;
  // Sets the colour of every text style and saves the stream again.
  virtual void SetStreamTextColor(TBytes& stream, TColor color) = 0;
  // Loads the stream, changes every text style, drops unused styles, saves.
  virtual void ChangeFontSizes(TBytes& stream, TFontStep step) = 0;

  // --- items, as the title layout reads them ----------------------------------
  virtual int32_t ItemCount() const = 0;
  virtual std::string GetItemText(int32_t i) const = 0;
  virtual int32_t GetItemStyle(int32_t i) const = 0;  // text style, or the (negative) kind
  virtual int32_t GetItemPara(int32_t i) const = 0;
  virtual bool IsFromNewLine(int32_t i) const = 0;
  // Index of the list marker of the item's paragraph, -1 when none.
  virtual int32_t GetListMarkerInfo(int32_t i) const = 0;
  // Text style s as title parameters (font, size, style, all caps, colours,
  // sub/superscript; colours resolved to real ones, clNone kept).
  virtual TTextParams GetTextStyleParams(int32_t s) const = 0;
  // Alignment of paragraph style p: 0 left, 1 right, 2 centre, 3 justify.
  virtual int32_t GetParaAlignment(int32_t p) const = 0;

  // --- HTML --------------------------------------------------------------------
  // Exports the document to one UTF-8 HTML file with inline CSS; pictures go
  // beside it (under their own file names with itemImageFileNames).
  virtual bool SaveHTML(const std::string& fileName, bool itemImageFileNames) = 0;
  // The same into a sink: the page at relPath, its pictures beside it; a
  // failure says what could not be stored.
  virtual TResult<> SaveHTMLTo(TFileSink& sink, const std::string& relPath, bool itemImageFileNames) = 0;
  // Replaces the document with an HTML file, then drops unused styles,
  // scales sub/superscript fonts by 1.5 and formats.
  virtual bool ImportElementHtml(const std::string& fileName) = 0;
};

// Unit routines over the editor; without an editor they do nothing.

// Plain text to a new RVF stream with the given title format: clear, insert,
// select all, ApplyTextParams, format, save. Empty text (or no editor) gives
// an empty stream.
TBytes TextToRVFStream(const std::string& text, const TTextParams& params, TRichViewEdit* editor,
                       bool keepBackground);
void ApplyTextParams(TRichViewEdit* editor, const TTextParams& params, bool useEditorBackground);
void CopyTextFormat(const TBytes& source, TBytes& target, TRichViewEdit* editor);
void SetStreamTextColor(TRichViewEdit* editor, TBytes& stream, TColor color);

}  // namespace kv
