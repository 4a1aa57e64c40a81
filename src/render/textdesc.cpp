/*
 * Turns a title's rich-text stream into word items, measures them, breaks them into lines and
 * paints them. LoadStream fills the item vectors through the borrowed editor and measures each
 * item on a private canvas. Format then gives the items their line, position and alignment, and
 * can be called again with another width without parsing anew. TPlacedText scales a formatted
 * title to pixels and paints the part a canvas needs. The Item vectors are parallel: one index
 * means the same word in each of them. Format has to run between loading and placing, because
 * loading leaves all positions at zero.
 */
#include "render/textdesc.h"

#include <glib.h>

#include <algorithm>
#include <limits>

#include "base/kvmath.h"
#include "render/text.h"

namespace kv::render {

namespace {

constexpr TFontStyles ItemFontStyles = fsBold | fsItalic | fsUnderline;

// Upper case by the user's locale, for every letter (not only ASCII).
std::string LocaleUpper(const std::string& s) {
  // g_utf8_strup requires valid UTF-8, so malformed text is returned unchanged.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  gchar* up = g_utf8_strup(s.data(), static_cast<gssize>(s.size()));
  std::string out = up;
  g_free(up);
  return out;
}

uint8_t ItemAlignment(int32_t paraAlignment) {
  switch (paraAlignment) {
    case 1: return taRightJustify;
    case 2: return taCenter;
    default: return taLeftJustify;  // left and justified
  }
}

bool IsSubOrSuper(const TTextParams& p) { return p.TextPosition != rvsssNormal; }

// Sets the canvas font to an item's face at a point size.
void SetItemFont(TCairoCanvas& c, const TTextParams& p) {
  c.Font.Name = p.FontName;
  c.Font.Style = p.Style & ItemFontStyles;
  c.Font.Color = p.Foreground;
}

}  // namespace

int32_t ItemPointSize(const TTextParams& Params) {
  // Size 10 as a subscript gives 5, not 6: the product is a hair under 6 and truncation drops the
  // fraction.
  if (!IsSubOrSuper(Params)) return Params.Size;
  // 0.6 is the double just below it; the product with the size is exact in long double.
  return num::Trunc32(static_cast<long double>(Params.Size) * 0.6);
}

std::vector<std::string> SplitWords(const std::string& S, char Delimiter) {
  std::vector<std::string> words;
  if (S.empty()) return words;
  if (S.find_first_not_of(Delimiter) == std::string::npos) return {S};
  std::string w;
  for (const char ch : S) {
    // A delimiter ends a word once the word holds something other than blanks. "a  b" gives "a "
    // and " b": the second blank finds w empty and so opens the next word.
    if (ch == Delimiter && !TrimBlanks(w).empty()) {
      w += ch;
      words.push_back(std::move(w));
      // A moved-from string has unspecified contents, so it is cleared before the next word.
      w.clear();
    } else {
      w += ch;
    }
  }
  if (!TrimBlanks(w).empty()) words.push_back(std::move(w));
  return words;
}

TTextDesc::TTextDesc(TRichViewEdit* aRichEdit) : RichEdit(aRichEdit) {}

void TTextDesc::ClearItems() {
  ItemText.clear();
  ItemStyle.clear();
  for (auto* list : {&ItemWidth, &ItemHeight, &ItemAscent, &ItemDescent, &ItemOffset, &ItemFontH, &ItemLineNo,
                     &ItemNL, &ItemX, &ItemY}) {
    list->clear();
  }
}

void TTextDesc::ClearLines() {
  LineW.clear();
  LineH.clear();
  LineA.clear();
  LineD.clear();
  TextW = TextH = 0;
  // The item vectors keep their length here and are just zeroed, since Format writes them by
  // index.
  std::fill(ItemX.begin(), ItemX.end(), 0);
  std::fill(ItemY.begin(), ItemY.end(), 0);
  std::fill(ItemLineNo.begin(), ItemLineNo.end(), 0);
}

void TTextDesc::LoadStream(const TBytes& aTextStream) {
  // The order matters. ParseItems reads TextStream, and both it and MeasureItems append, so the
  // item vectors must be empty first and measuring must follow parsing exactly once.
  ClearItems();
  ClearLines();
  TextStream = aTextStream;
  ParseItems();
  MeasureItems();
}

void TTextDesc::AddItem(const std::string& Text, const TTextParams& Params, int32_t NL) {
  ItemText.push_back(Text);
  ItemStyle.push_back(TTextParamsClass{Params});
  ItemNL.push_back(NL);
  ItemX.push_back(0);
  ItemY.push_back(0);
  ItemLineNo.push_back(0);
}

void TTextDesc::ParseItems() {
  // Without an editor there are no items, and Format then returns a size of zero by zero.
  if (!RichEdit) return;
  RichEdit->Clear();
  RichEdit->LoadRVFFromStream(TextStream);  // whatever the editor holds afterwards is laid out
  RichEdit->DeleteUnusedStyles(true, true, true);
  RichEdit->Format();
  int32_t lastMarker = -1;
  const int32_t count = RichEdit->ItemCount();
  for (int32_t i = 0; i < count; ++i) {
    std::vector<std::string> words = SplitWords(RichEdit->GetItemText(i), ' ');
    // An item without words still yields one empty word, so that an empty paragraph keeps a line
    // of its own.
    if (words.empty()) words.emplace_back();
    const int32_t s = std::max(RichEdit->GetItemStyle(i), 0);
    TTextParams base = RichEdit->GetTextStyleParams(s);
    base.Style &= ItemFontStyles;
    base.Alignment = ItemAlignment(RichEdit->GetParaAlignment(RichEdit->GetItemPara(i)));
    for (size_t j = 0; j < words.size(); ++j) {
      TTextParams p = base;
      const int32_t marker = RichEdit->GetListMarkerInfo(i);
      // A bullet goes before the first word that carries a new marker. Items with markers 4, 4, 5
      // get bullets at the first and the third; -1 means no marker and does not reset lastMarker.
      p.StartBullet = marker != -1 && marker != lastMarker;
      if (p.StartBullet) lastMarker = marker;
      const std::string word = p.UpperCase ? LocaleUpper(words[j]) : words[j];
      // A break belongs to the first word of an editor item. The very first item gets none, as its
      // line is already open.
      const int32_t nl = i > 0 && j == 0 && (RichEdit->IsFromNewLine(i) || p.StartBullet) ? 1 : 0;
      if (p.StartBullet) {
        TTextParams bullet = p;
        bullet.FontName = "Arial";
        AddItem("\xE2\x80\xA2 ", bullet, nl);
        // The bullet has taken over the break, so the word gets 0 and follows it on the same line
        // if the width allows.
        AddItem(word, p, 0);
      } else {
        AddItem(word, p, nl);
      }
    }
  }
}

// Measures one item with the canvas font set to its face. Full takes the nominal size instead of
// the reduced one of sub- and superscript. Pixels are multiplied by 100, so 7 pixels become 700;
// an index out of range gives zeros.
TTextDesc::TItemSize TTextDesc::MeasureItem(int32_t Index, bool Full) {
  if (Index < 0 || Index >= Count()) return {};
  const TTextParams& p = ItemStyle[static_cast<size_t>(Index)].Params;
  SetItemFont(CairoCanvas, p);
  CairoCanvas.Font.SetSize(Full ? p.Size : ItemPointSize(p));
  const std::string& s = ItemText[static_cast<size_t>(Index)];
  // Empty text is measured as "M", which gives an empty line its height.
  const std::string_view text = s.empty() ? std::string_view("M") : std::string_view(s);
  return {num::Mul(CairoCanvas.TextWidth(text), 100), num::Mul(CairoCanvas.TextHeight(text), 100),
          num::Mul(CairoCanvas.FontAscent(), 100), num::Mul(CairoCanvas.FontDescent(), 100)};
}

void TTextDesc::MeasureItems() {
  const int32_t n = Count();
  for (int32_t i = 0; i < n; ++i) {
    const TItemSize m = MeasureItem(i, false);
    const TTextParams& p = ItemStyle[static_cast<size_t>(i)].Params;
    int32_t offset = 0;
    // A positive offset moves the item down. With descents of 300 at full size and 200 reduced, a
    // subscript drops by 100 and its descent ends where full-size text's would. With ascents of
    // 900 and 500, a superscript gets 500 - 900 = -400 and its top meets the full-size top.
    if (p.TextPosition == rvsssSubscript) {
      offset = num::Sub(MeasureItem(i, true).Descent, m.Descent);
    } else if (p.TextPosition == rvsssSuperScript) {
      offset = num::Sub(m.Ascent, MeasureItem(i, true).Ascent);
    }
    ItemWidth.push_back(m.Width);
    ItemHeight.push_back(m.Height);
    ItemAscent.push_back(m.Ascent);
    ItemDescent.push_back(m.Descent);
    ItemOffset.push_back(offset);
    ItemFontH.push_back(ItemPointSize(p));
  }
}

TTextSize TTextDesc::Format(int32_t LX) {
  ClearLines();
  const int32_t n = Count();
  // A width below the narrowest item is raised to it, so at least that item fits on a line.
  if (n > 0) LX = std::max(LX, *std::min_element(ItemWidth.begin(), ItemWidth.end()));
  int32_t w = 0, h = 0, a = 0, d = 0, lastH = 0, lineNo = 0, first = 0;
  auto closeLine = [&](int32_t end) {
    LineW.push_back(w);
    LineH.push_back(h);
    LineA.push_back(a);
    LineD.push_back(d);
    TextW = std::max(TextW, w);
    // The height of a title of very many lines stops at the largest the
    // format holds instead of wrapping.
    if (h > 0) {
      TextH = num::AddClamped(TextH, h);
      lastH = h;
    } else {
      TextH = num::AddClamped(TextH, lastH);
    }
    // Items of one line share the baseline of its tallest ascent.
    for (int32_t k = first; k < end; ++k) ItemY[k] = num::AddClamped(ItemY[k], num::Sub(a, ItemAscent[k]));
    w = h = a = d = 0;
    ++lineNo;
    first = end;
  };
  for (int32_t i = 0; i < n; ++i) {
    if (w == 0) first = i;
    // For widths 300, 400 and 500 within 800, the third would reach 1200 and starts a new line.
    // The sum is taken in 64 bits so that it cannot overflow. Closing must come before the
    // assignments below, since it resets w and advances lineNo and TextH.
    if (ItemNL[i] == 1 || int64_t{w} + ItemWidth[i] > LX) closeLine(i);
    ItemX[i] = w;
    ItemLineNo[i] = lineNo;
    ItemY[i] = TextH;
    w = num::Add(w, ItemWidth[i]);
    h = std::max(h, ItemHeight[i]);
    a = std::max(a, ItemAscent[i]);
    d = std::max(d, ItemDescent[i]);
  }
  if (w > 0) closeLine(n);
  // Lines align within the widest line, not within LX.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t line = ItemLineNo[i];
    // A last line of zero width is not closed and has no entry in LineW, so its items are skipped.
    if (line < 0 || line >= LineCount()) continue;
    // In a text 900 wide, a line of 500 leaves 400: right alignment shifts its items by 400,
    // centring by 200.
    const int32_t room = num::Sub(TextW, LineW[line]);
    const uint8_t align = ItemStyle[i].Params.Alignment;
    if (align == taRightJustify) {
      ItemX[i] = num::Add(ItemX[i], room);
    } else if (align == taCenter) {
      ItemX[i] = num::Add(ItemX[i], num::Div(room, 2));
    }
  }
  return {TextW, TextH};
}

// Copies everything but the measuring canvas, of which each object has its own. A field added to
// the class must be added here too, or Clone loses it.
void TTextDesc::AssignFrom(const TTextDesc& Other) {
  if (&Other == this) return;
  RichEdit = Other.RichEdit;
  TextStream = Other.TextStream;
  ItemText = Other.ItemText;
  ItemStyle = Other.ItemStyle;
  ItemWidth = Other.ItemWidth;
  ItemHeight = Other.ItemHeight;
  ItemAscent = Other.ItemAscent;
  ItemDescent = Other.ItemDescent;
  ItemOffset = Other.ItemOffset;
  ItemFontH = Other.ItemFontH;
  ItemLineNo = Other.ItemLineNo;
  ItemNL = Other.ItemNL;
  ItemX = Other.ItemX;
  ItemY = Other.ItemY;
  LineW = Other.LineW;
  LineH = Other.LineH;
  LineA = Other.LineA;
  LineD = Other.LineD;
  TextW = Other.TextW;
  TextH = Other.TextH;
}

std::unique_ptr<TTitleLayout> TTextDesc::Clone() const {
  auto copy = std::make_unique<TTextDesc>(RichEdit);
  copy->AssignFrom(*this);
  return copy;
}

namespace {

// A length in map units at zoom one, as pixels at Zoom x 100.
int32_t ItemPixels(int32_t v, long double z) { return num::Wrap32(num::Trunc(v * z) / 100); }

// The font item i is drawn in with a cell Height pixels tall: its face and colour.
TFont DrawnItemFont(const TTextDesc& TextDesc, size_t i, int32_t Height) {
  const TTextParams& p = TextDesc.ItemStyle[i].Params;
  TFont f;
  f.Name = p.FontName;
  f.Style = p.Style & ItemFontStyles;
  f.Color = p.Foreground;
  f.Height = Height;
  return f;
}

}  // namespace

TPlacedText::TPlacedText(const TRect& Rect, const TTextDesc& TextDesc, long double Zoom) : FTextDesc(&TextDesc) {
  const long double z = Zoom * 100;
  const size_t n = static_cast<size_t>(std::max(TextDesc.Count(), 0));
  FItems.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // A cell one and a half times the scaled point size, its top as the
    // line's baseline puts it.
    const int32_t height = std::max(num::Div(num::Mul(num::Round32(TextDesc.ItemFontH[i] * z), 3), 2), 1);
    const TFont font = DrawnItemFont(TextDesc, i, height);
    const int32_t top =
        num::Add(num::Add(Rect.Top, ItemPixels(TextDesc.ItemY[i], z)), ItemPixels(TextDesc.ItemOffset[i], z));
    const std::string& s = TextDesc.ItemText[i];
    const TTextRows rows = render::TextRows(font, s);
    // Centred in the width it was measured with: differences between the
    // measuring and the drawing size go to both sides.
    const int32_t x = num::Add(num::Add(Rect.Left, ItemPixels(TextDesc.ItemX[i], z)),
                               num::Div(num::Sub(ItemPixels(TextDesc.ItemWidth[i], z), MeasureText(font, s).Width), 2));
    FItems.push_back({int64_t{top} + rows.Top, int64_t{top} + rows.Bottom, x, top, height});
  }
  // Rounds up: 33 items need two runs, and no items need none.
  const size_t runs = (n + RunItems - 1) / RunItems;
  FTopFrom.assign(runs, std::numeric_limits<int64_t>::max());
  FBottomUpTo.assign(runs, std::numeric_limits<int64_t>::min());
  for (size_t i = 0; i < n; ++i) {
    FTopFrom[i / RunItems] = std::min(FTopFrom[i / RunItems], FItems[i].Top);
    FBottomUpTo[i / RunItems] = std::max(FBottomUpTo[i / RunItems], FItems[i].Bottom);
  }
  // Rows of neighbouring items need not be in order, so a running maximum forward and a running
  // minimum backward make both vectors ascending, as the binary searches in Paint require. Bottoms
  // 40, 35, 60 become 40, 40, 60; tops 0, 25, 20 become 0, 20, 20.
  for (size_t r = 1; r < runs; ++r) FBottomUpTo[r] = std::max(FBottomUpTo[r], FBottomUpTo[r - 1]);
  for (size_t r = runs; r-- > 1;) FTopFrom[r - 1] = std::min(FTopFrom[r - 1], FTopFrom[r]);
}

void TPlacedText::Paint(TCairoCanvas& Dest) const {
  // Items whose rows (with the antialiasing beside them) lie wholly above
  // or below what the canvas can change are not drawn; the runs before the
  // first that reaches below the area's top, and from the first that lies
  // wholly below its bottom, are not visited.
  const TRect& area = Dest.PaintedArea();
  const int64_t from = int64_t{area.Top} - Spare, to = int64_t{area.Bottom} + Spare;
  const size_t first = static_cast<size_t>(
      std::upper_bound(FBottomUpTo.begin(), FBottomUpTo.end(), from) - FBottomUpTo.begin());
  // The search starts at first, so last cannot come before it.
  const size_t last = static_cast<size_t>(
      std::lower_bound(FTopFrom.begin() + static_cast<std::ptrdiff_t>(first), FTopFrom.end(), to) - FTopFrom.begin());
  const size_t end = std::min(last * RunItems, FItems.size());
  for (size_t i = first * RunItems; i < end; ++i) {
    const TItem& item = FItems[i];
    // A run that reaches the area may still hold items outside it, so each item is tested as well.
    if (item.Bottom <= from || item.Top >= to) continue;
    const TTextParams& p = FTextDesc->ItemStyle[i].Params;
    Dest.Font = DrawnItemFont(*FTextDesc, i, item.Height);
    if (p.Background == clNone) {
      Dest.Brush.Style = bsClear;
    } else {
      Dest.Brush.Style = bsSolid;
      Dest.Brush.Color = p.Background;
    }
    Dest.TextOut(item.X, item.Y, FTextDesc->ItemText[i]);
  }
}

void TPlacedText::Rows(int64_t& Top, int64_t& Bottom) const {
  if (FItems.empty()) return;
  // After the passes in the constructor, the first entry is the lowest top of all items and the
  // last entry the highest bottom.
  Top = std::min(Top, FTopFrom.front());
  Bottom = std::max(Bottom, FBottomUpTo.back());
}

void PaintText(TCairoCanvas& Dest, const TRect& Rect, const TTextDesc& TextDesc, long double Zoom) {
  TPlacedText(Rect, TextDesc, Zoom).Paint(Dest);
}

std::unique_ptr<TTitleLayout> TRenderTitleLayout::LoadTitle(const TBytes& titleText) {
  // The title comes back measured but without lines; the caller has to call Format on it.
  auto desc = std::make_unique<TTextDesc>(RichEdit);
  desc->LoadStream(titleText);
  return desc;
}

}  // namespace kv::render
