// The style sheet of a rich-text document: numbered text, paragraph and
// list styles, with every property and its default as the style classes
// declare them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/types.h"

namespace kv::rv {

// System colours are $FF000000 + index; they resolve to fixed RGB values.
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
// Index $0F is 15, so ResolveColor returns entry 15 of its table, which is RGB 240, 240, 240.
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
// The top byte is $20 and not $FF, so ResolveColor hands this value back unchanged, and a caller
// that needs a real colour still has to handle it.
constexpr TColor clDefault = 0x20000000;

// A real RGB colour for any colour value: system colours become their
// standard Windows colours, clNone and clDefault stay as they are.
TColor ResolveColor(TColor c);

// Streams hold these enumerations as identifiers, not as numbers. stylestream.cpp uses the value
// as an index into a list of names, so a new member must go to the same place in both: rvaCenter
// is 2 and has to stay the third name.
enum TRVAlignment : uint8_t { rvaLeft = 0, rvaRight, rvaCenter, rvaJustify };
enum TRVBiDiMode : uint8_t { rvbdUnspecified = 0, rvbdLeftToRight, rvbdRightToLeft };
enum TRVUnderlineType : uint8_t {
  rvutNormal = 0, rvutThick, rvutDouble, rvutDotted, rvutThickDotted, rvutDashed, rvutThickDashed,
  rvutLongDashed, rvutThickLongDashed, rvutDashDotted, rvutThickDashDotted, rvutDashDotDotted, rvutThickDashDotDotted
};
// Decides how TParaInfo::LineSpacing is read: with rvlsPercent the number is a percentage, so the
// default pair means 100 percent.
enum TRVLineSpacingType : uint8_t { rvlsPercent = 0, rvlsSpaceBetween, rvlsLineHeightAtLeast, rvlsLineHeightExact };
enum TRVBorderStyle : uint8_t { rvbNone = 0, rvbSingle, rvbDouble, rvbTriple, rvbThickInside, rvbThickOutside };
enum TRVTabAlign : uint8_t { rvtaLeft = 0, rvtaRight, rvtaCenter };
enum TRVListType : uint8_t {
  rvlstBullet = 0, rvlstPicture, rvlstImageList, rvlstDecimal, rvlstLowerAlpha, rvlstUpperAlpha, rvlstLowerRoman,
  rvlstUpperRoman, rvlstImageListCounter, rvlstUnicodeBullet, rvlstDecimalLeadingZero, rvlstLowerGreek
};
enum TRVMarkerAlignment : uint8_t { rvmaLeft = 0, rvmaRight, rvmaCenter };

// Set members are bits in declaration order.
constexpr uint32_t rvfsOverline = 1u << 0, rvfsAllCaps = 1u << 1;           // StyleEx
constexpr uint32_t rvheUnderline = 1u << 0;                                  // HoverEffects
constexpr uint32_t rvteoHTMLCode = 1u << 0, rvteoRTFCode = 1u << 1, rvteoHidden = 1u << 2;  // Options (text)
// The first two bits are the default of TRVListLevel::Options, 1 | 2 = 3, so a level with exactly
// these options is written without an Options property.
constexpr uint32_t rvloContinuous = 1u << 0, rvloLevelReset = 1u << 1, rvloLegalStyleNumbering = 1u << 2;
// Protection (text)
constexpr uint32_t rvprStyleProtect = 1u << 0, rvprStyleSplitProtect = 1u << 1, rvprModifyProtect = 1u << 2,
                   rvprDeleteProtect = 1u << 3, rvprConcateProtect = 1u << 4, rvprRVFInsertProtect = 1u << 5,
                   rvprDoNotAutoSwitch = 1u << 6, rvprParaStartProtect = 1u << 7, rvprSticking = 1u << 8,
                   rvprSticking2 = 1u << 9, rvprSticking3 = 1u << 10, rvprStickToTop = 1u << 11,
                   rvprStickToBottom = 1u << 12;
// Options (paragraph)
constexpr uint32_t rvpaoNoWrap = 1u << 0, rvpaoReadOnly = 1u << 1, rvpaoStyleProtect = 1u << 2,
                   rvpaoDoNotWantReturns = 1u << 3, rvpaoKeepLinesTogether = 1u << 4, rvpaoKeepWithNext = 1u << 5,
                   rvpaoWidowOrphanControl = 1u << 6;

// Properties common to the three kinds of style.
struct TCustomRVInfo {
  // The initialisers of the style structs are part of the stream format. The writer leaves out
  // most values that equal them and the reader starts from a default-constructed item, so changing
  // one changes what existing streams mean.
  int32_t BaseStyleNo = -1;
  std::string StyleName;
  bool Standard = true;
  int32_t StyleTemplateId = -1;
  bool operator==(const TCustomRVInfo&) const = default;
};

// A text style.
struct TFontInfo : TCustomRVInfo {
  // The base class leaves the name empty, so each kind of style sets its own. The name is written
  // even when it is still this default.
  TFontInfo() { StyleName = "Font Style"; }
  int32_t Charset = 1;  // DEFAULT_CHARSET
  std::string FontName = "Arial";
  int32_t Size = 10;  // points
  TFontStyles Style = 0;
  int32_t VShift = 0;
  TColor Color = clWindowText;
  TColor BackColor = clNone;
  TColor HoverBackColor = clNone;
  TColor HoverColor = clNone;
  uint32_t HoverEffects = 0;
  uint32_t StyleEx = 0;
  bool Jump = false;
  int32_t JumpCursor = 101;
  int32_t CharScale = 100;
  int32_t CharSpacing = 0;
  TRVBiDiMode BiDiMode = rvbdUnspecified;
  TRVSubSuperScriptType SubSuperScriptType = rvsssNormal;
  uint32_t Language = 0;
  uint32_t Protection = 0;
  uint32_t Options = 0;
  TRVUnderlineType UnderlineType = rvutNormal;
  TColor UnderlineColor = clNone;
  TColor HoverUnderlineColor = clNone;
  int32_t NextStyleNo = -1;
  bool Unicode = false;  // absent from a stream: written by an ANSI build
  bool operator==(const TFontInfo&) const = default;
};

// Members run Left, Right, Top, Bottom, so the initialiser {1, 2, 3, 4} gives Right = 2 and Top =
// 3, unlike the left, top, right, bottom order of a Windows RECT.
struct TRVRect {
  int32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
  bool operator==(const TRVRect&) const = default;
};

// All four sides start as visible, so a stream names only the sides that are hidden.
struct TRVBooleanRect {
  bool Left = true, Right = true, Top = true, Bottom = true;
  bool operator==(const TRVBooleanRect&) const = default;
};

struct TRVBorder {
  int32_t Width = 1;
  int32_t InternalWidth = 1;
  TColor Color = clWindowText;
  TRVBorderStyle Style = rvbNone;
  TRVBooleanRect VisibleBorders;
  TRVRect BorderOffsets;
  bool operator==(const TRVBorder&) const = default;
};

struct TRVBackgroundRect {
  TColor Color = clNone;
  TRVRect BorderOffsets;
  bool operator==(const TRVBackgroundRect&) const = default;
};

struct TRVTabInfo {
  TRVTabAlign Align = rvtaLeft;
  int32_t Position = 0;
  std::string Leader;
  bool operator==(const TRVTabInfo&) const = default;
};

// A paragraph style.
struct TParaInfo : TCustomRVInfo {
  TParaInfo() { StyleName = "Paragraph Style"; }
  int32_t FirstIndent = 0;
  int32_t LeftIndent = 0;
  int32_t RightIndent = 0;
  int32_t SpaceBefore = 0;
  int32_t SpaceAfter = 0;
  TRVAlignment Alignment = rvaLeft;
  TRVBorder Border;
  TRVBackgroundRect Background;
  int32_t LineSpacing = 100;
  TRVLineSpacingType LineSpacingType = rvlsPercent;
  uint32_t Options = 0;
  TRVBiDiMode BiDiMode = rvbdUnspecified;
  int32_t OutlineLevel = 0;
  std::vector<TRVTabInfo> Tabs;
  int32_t NextParaNo = -1;
  int32_t DefStyleNo = -1;
  bool operator==(const TParaInfo&) const = default;
};

// Font of list markers; Height is negative pixels at 96 DPI (8 pt = -11).
struct TRVMarkerFont {
  int32_t Charset = 1;
  TColor Color = clWindowText;
  int32_t Height = -11;
  std::string Name = "Arial";
  int32_t Orientation = 0;
  uint8_t Pitch = 0;  // fpDefault, fpVariable, fpFixed
  TFontStyles Style = 0;
  uint8_t Quality = 0;  // fqDefault ...
  bool operator==(const TRVMarkerFont&) const = default;
};

struct TRVListLevel {
  TRVListType ListType = rvlstBullet;
  int32_t StartFrom = 1;
  int32_t ImageIndex = 0;
  std::string FormatString = "\xC2\xB7";  // U+00B7, UTF-8
  // Kept apart from FormatString: it has a stream property of its own, FormatStringWCode, which is
  // not written when this is empty.
  std::string FormatStringW;              // UTF-8
  int32_t LeftIndent = 0;
  int32_t FirstIndent = 10;
  int32_t MarkerIndent = 0;
  TRVMarkerAlignment MarkerAlignment = rvmaLeft;
  TBytes PictureData;  // "Picture.Data" as stored; empty when none
  // Guards Font: while it is false the writer skips the Font.* properties, whatever Font holds.
  // The reader sets it as soon as it meets one of them.
  bool HasFont = false;
  TRVMarkerFont Font;
  uint32_t Options = rvloContinuous | rvloLevelReset;
  // Tells a stored tag of 0 from no tag at all; the writer emits ILTag only when this is set.
  bool HasILTag = false;
  int32_t ILTag = 0;
  bool operator==(const TRVListLevel&) const = default;
};

// A list style.
struct TRVListInfo : TCustomRVInfo {
  TRVListInfo() { StyleName = "List Style"; }
  std::vector<TRVListLevel> Levels;
  bool OneLevelPreview = false;
  // When false, LstID is ignored and WriteListStyles writes an identity computed from the style's
  // position. Reading that stream back gives true here, so the result does not compare equal to
  // the original.
  bool HasLstID = false;
  int32_t LstID = 0;
  bool operator==(const TRVListInfo&) const = default;
};

// Equality goes element by element, so the same styles in another order make a different sheet.
struct TRVStyle {
  std::vector<TFontInfo> TextStyles;
  std::vector<TParaInfo> ParaStyles;
  std::vector<TRVListInfo> ListStyles;
  bool operator==(const TRVStyle&) const = default;
};

}  // namespace kv::rv
