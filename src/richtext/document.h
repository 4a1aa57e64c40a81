// A rich-text document in memory: the style sheet, the items in order and
// the document-level records of RichView Format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "richtext/styles.h"

namespace kv::rv {

// Record types of the items that are not text (a text item's StyleNo is its
// text style, >= 0).
enum : int32_t {
  rvsBreak = -1,
  rvsCheckpoint = -2,
  rvsPicture = -3,
  rvsHotspot = -4,
  rvsComponent = -5,
  rvsBullet = -6,
  rvsBack = -7,
  rvsVersionInfo = -8,
  rvsDocProperty = -9,
  rvsHotPicture = -10,
  rvsListMarker = -11,
  rvsTab = -12,
  rvsTable = -60,
  rvsLabel = -200,
  rvsSequence = -202,
  rvsFootnote = -203,
  rvsEndnote = -204,
  rvsNoteReference = -205,
};
// A text style number meaning "the paragraph's default text style".
constexpr int32_t rvsDefStyle = 2147483647;

// Item options.
constexpr uint8_t rvioSameAsPrev = 1;       // continues the previous item's paragraph
constexpr uint8_t rvioPageBreakBefore = 2;  // the paragraph starts a new page
constexpr uint8_t rvioBR = 4;               // starts a new line inside the paragraph
constexpr uint8_t rvioUnicode = 8;          // text stored as UTF-16

struct TRVCheckpoint {
  std::string Name;
  std::string Tag = "0";
  bool RaiseEvent = false;
  bool Persistent = false;
  bool operator==(const TRVCheckpoint&) const = default;
};

struct TRVItem {
  int32_t StyleNo = 0;  // >= 0: text style; < 0: item kind (rvs... above)
  int32_t ParaNo = 0;   // paragraph style, the same for every item of a paragraph
  uint8_t Options = 0;  // rvio... bits; rvioUnicode only while text is stored
  std::string Tag = "0";
  // Text items: the text (UTF-8). Other items: the item's name.
  std::string Text;
  std::string Hint;  // hint (tooltip) of a text item
  std::optional<TRVCheckpoint> Checkpoint;  // checkpoint attached to this item
  // "name=value" extra-property lines of non-text items.
  std::vector<std::string> Extras;
  // Pictures (rvsPicture, rvsHotPicture), controls (rvsComponent).
  std::string GraphicClass;
  TBytes Data;
  bool DataStored = true;  // false: the picture is supplied by name when loading
  int32_t VAlign = 0;
  // List markers.
  int32_t ListNo = 0, Level = 0, StartFrom = 1;
  bool Reset = false;
  // Tabs and labels: the text style that gives their font.
  int32_t TextStyleNo = 0;
  // Breaks.
  TColor BreakColor = clNone;
  int32_t BreakStyle = 0;
  int32_t BreakWidth = 1;
  // Bullets and hotspots.
  int32_t ImageListTag = 0, ImageIndex = 0, HotImageIndex = 0;
  // Every other kind, kept as read so that it can be written back: the header
  // fields after the tag, the data lines and the binary block (if any).
  int32_t SaveFormat = 0;
  std::vector<std::string> RawTail;
  std::vector<std::string> RawLines;
  std::optional<TBytes> RawBinary;

  bool IsText() const { return StyleNo >= 0; }
  // Starts a paragraph (not a continuation, not a line break in one).
  bool StartsParagraph() const { return (Options & (rvioSameAsPrev | rvioBR)) == 0; }
  // Starts a line: a paragraph start or a line break.
  bool IsFromNewLine() const { return (Options & rvioSameAsPrev) == 0; }
  bool operator==(const TRVItem&) const = default;
};

// Document background: a colour and optionally a bitmap.
struct TRVBackground {
  int32_t Style = 0;  // 0 colour only, 1 stretched, 2 tiled, ...
  TColor Color = clNone;
  std::string GraphicClass;  // "TBitmap" when there is a bitmap
  TBytes Bitmap;             // a BMP file
  bool operator==(const TRVBackground&) const = default;
};

// Margins and widths of the view, in standard pixels.
struct TRVLayout {
  int32_t LayoutVersion = 0;
  int32_t LeftMargin = 5, RightMargin = 5, TopMargin = 5, BottomMargin = 5;
  int32_t MinTextWidth = 0, MaxTextWidth = 0;
  uint8_t BiDiMode = 0;
  // Page-fragment fields, present when HasPageInfo.
  bool HasPageInfo = false;
  int32_t FirstParaAborted = 0, LastParaAborted = 0, FirstMarkerListNo = -1, FirstMarkerLevel = 0;
  bool operator==(const TRVLayout&) const = default;
};

struct TRVFDocument {
  TRVStyle Style;
  std::vector<TRVItem> Items;
  std::optional<TRVBackground> Background;
  std::optional<TRVLayout> Layout;
  std::vector<std::string> DocProperties;  // strings of the property list
  std::vector<std::string> DocParameters;  // "Key=Value" page setup lines
  int32_t Units = 0;                       // 0 pixels, 1 twips, 2 EMU
  std::optional<TRVCheckpoint> TrailingCheckpoint;
  bool operator==(const TRVFDocument&) const = default;
};

}  // namespace kv::rv
