// An element title laid out as words: read from its RVF document through the
// map's rich-text editor, split into items (one per word, each with its own
// font and colours), measured, broken into lines within a width, aligned, and
// painted at any zoom. Lengths are map units at zoom one (a pixel is 100).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/richedit.h"
#include "model/titlelayout.h"
#include "model/types.h"
#include "render/canvas.h"

namespace kv::render {

class TTextDesc : public TTitleLayout {
 public:
  // Bound to the map's shared editor (borrowed; may be none: no items).
  explicit TTextDesc(TRichViewEdit* aRichEdit);

  // Replaces the text and measures its items; lines come with Format.
  void LoadStream(const TBytes& aTextStream);
  void SaveStream(TBytes& aTextStream) const { aTextStream = TextStream; }
  TTextSize Format(int32_t LX) override;
  void AssignFrom(const TTextDesc& Other);
  std::unique_ptr<TTitleLayout> Clone() const override;

  int32_t Count() const { return static_cast<int32_t>(ItemText.size()); }
  int32_t LineCount() const { return static_cast<int32_t>(LineW.size()); }

  TBytes TextStream;
  std::vector<std::string> ItemText;
  std::vector<TTextParamsClass> ItemStyle;
  std::vector<int32_t> ItemWidth, ItemHeight, ItemAscent, ItemDescent, ItemOffset, ItemFontH;
  std::vector<int32_t> ItemLineNo, ItemNL, ItemX, ItemY;
  std::vector<int32_t> LineW, LineH, LineA, LineD;
  int32_t TextW = 0, TextH = 0;

 private:
  struct TItemSize {
    int32_t Width = 0, Height = 0, Ascent = 0, Descent = 0;
  };
  void ClearItems();
  void ClearLines();
  void ParseItems();
  void AddItem(const std::string& Text, const TTextParams& Params, int32_t NL);
  void MeasureItems();
  TItemSize MeasureItem(int32_t Index, bool Full);

  TRichViewEdit* RichEdit = nullptr;
  TCairoCanvas CairoCanvas;  // measures only
};

// Splits S at the delimiter, each word keeping the delimiter that ends it;
// leading and doubled delimiters stay at the front of the next word, a final
// run after the last word is dropped, and an S of delimiters only is one word.
std::vector<std::string> SplitWords(const std::string& S, char Delimiter);

// The point size an item is drawn and measured with: Trunc(Size x 0.6) for
// sub- and superscript (0.6 as the nearest double, the product exact).
int32_t ItemPointSize(const TTextParams& Params);

// A formatted title placed with its top-left corner at Rect's at a zoom:
// each item's drawn size and cell, and the rows of pixels it may touch (its
// cell and the ink of its glyphs), found once for any number of paintings.
// Painting a band of a picture visits only the items that reach
// into it: a title of very many lines costs each band its own lines. Holds
// a pointer to TextDesc, which must outlive it.
class TPlacedText {
 public:
  TPlacedText(const TRect& Rect, const TTextDesc& TextDesc, long double Zoom);
  // Draws the items whose rows, with the antialiasing beside them, reach
  // into what Dest can change (its PaintedArea), whole and in their order.
  void Paint(TCairoCanvas& Dest) const;
  // Widens [Top, Bottom) to the rows painting may touch.
  void Rows(int64_t& Top, int64_t& Bottom) const;

  // Rows beside an item's that its antialiasing may touch.
  static constexpr int64_t Spare = 2;

 private:
  struct TItem {
    int64_t Top, Bottom;  // rows, Top included
    int32_t X, Y;         // the cell's top-left corner
    int32_t Height;       // the cell's height: the drawn font's
  };
  // Items are looked up in runs of this many: for each run, the lowest row
  // reached by it and the runs after it, and the highest by it and the runs
  // before it.
  static constexpr size_t RunItems = 32;
  const TTextDesc* FTextDesc;
  std::vector<TItem> FItems;
  std::vector<int64_t> FTopFrom, FBottomUpTo;
};

// Draws a formatted title with its top-left corner at Rect's.
void PaintText(TCairoCanvas& Dest, const TRect& Rect, const TTextDesc& TextDesc, long double Zoom);

// Lays titles out through one map's editor.
class TRenderTitleLayout : public TTitleLayoutEngine {
 public:
  explicit TRenderTitleLayout(TRichViewEdit* aRichEdit) : RichEdit(aRichEdit) {}
  std::unique_ptr<TTitleLayout> LoadTitle(const TBytes& titleText) override;

 private:
  TRichViewEdit* RichEdit;
};

}  // namespace kv::render
