// Plain records and value tables of the map model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace kv {

// Colour values: red in the low byte, green in the second, blue in the third.
using TColor = int32_t;
constexpr TColor clNone = 0x1FFFFFFF;  // no fill, no frame, no background
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlack = 0;

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TPoint&) const = default;
};

// Pixel rectangle: left, top, right, bottom.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRect&) const = default;
};

struct TArea {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const TArea&) const = default;
};

struct TAreaInfo {
  TArea Area;
  int32_t ImageWidth = 0, ImageHeight = 0;
  int32_t TextWidth = 0, TextHeight = 0;
  bool operator==(const TAreaInfo&) const = default;
};

// Object types.
enum : int32_t { otImage = 0, otRectangle = 1, otRoundRect = 2, otEllipse = 3, otText = 4 };
// Title layouts.
enum : int32_t { tlNone = 0, tlInside = 1, tlUnder = 2, tlOver = 3 };
// Arrow types (bit 1: tip at Obj[1], bit 2: tip at Obj[0]).
enum : int32_t { atNone = 0, atForward = 1, atBackward = 2, atBoth = 3 };

struct TObjParams {
  int32_t ObjType = 0;
  int32_t TextLayout = 0;
  TColor BrushColor = 0;
  TColor PenColor = 0;
  int32_t PenWidth = 0;
  std::string ImageFile;
  bool Transparent = false;
  bool FrameImage = false;
  bool CustomImg = false;
  TColor DeepFillColor = 0;
  bool operator==(const TObjParams&) const = default;
};

struct TObjParamsMask {
  bool Change_ObjType = false;
  bool Change_TextLayout = false;
  bool Change_BrushColor = false;
  bool Change_PenColor = false;
  bool Change_PenWidth = false;
  bool Change_ImageFile = false;
  bool Change_Transparent = false;
  bool Change_CustomImg = false;
  bool Change_FrameImage = false;
  bool Change_DeepFillColor = false;
};

struct TArrowParams {
  int32_t ArrowType = 0;
  TColor PenColor = 0;
  int32_t PenWidth = 0;
  bool DrawOver = false;
  bool Curve = false;
  TPoint CtrlP;
  bool operator==(const TArrowParams&) const = default;
};

struct TArrowParamsMask {
  bool Change_ArrowType = false;
  bool Change_PenColor = false;
  bool Change_PenWidth = false;
  bool Change_DrawOver = false;
  bool Change_Curve = false;
  bool Change_CtrlP = false;
};

// Font style set: one bit per style, stored as one byte in the legacy file.
using TFontStyles = uint8_t;
constexpr TFontStyles fsBold = 1 << 0;
constexpr TFontStyles fsItalic = 1 << 1;
constexpr TFontStyles fsUnderline = 1 << 2;
constexpr TFontStyles fsStrikeOut = 1 << 3;

enum TAlignment : uint8_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
enum TRVSubSuperScriptType : uint8_t { rvsssNormal = 0, rvsssSubscript = 1, rvsssSuperScript = 2 };

struct TTextParams {
  std::string FontName;
  int32_t Size = 0;
  TFontStyles Style = 0;
  bool UpperCase = false;
  uint8_t Alignment = taLeftJustify;  // raw stored value; 0 left, 1 right, 2 centre
  TColor Foreground = 0;
  TColor Background = 0;
  bool StartBullet = false;
  TRVSubSuperScriptType TextPosition = rvsssNormal;
  bool operator==(const TTextParams&) const = default;
};

// Wraps one TTextParams; Assign leaves StartBullet and TextPosition alone.
class TTextParamsClass {
 public:
  TTextParams Params;
  void Assign(const TTextParamsClass& other);
};

// Word forms used by the package document; words compare case-sensitively.
std::string ObjTypeToStr(int32_t v);
int32_t StrToObjType(const std::string& s);
std::string TextLayoutToStr(int32_t v);
int32_t StrToTextLayout(const std::string& s);
std::string PenWidthToStr(int32_t v);
int32_t StrToPenWidth(const std::string& s);
std::string ArrowTypeToStr(int32_t v);
int32_t StrToArrowType(const std::string& s);
int32_t LinkTypeToIcon(const std::string& lType);

// Language codes: cut to five characters, empty replaced by the default code,
// padded with "_" to five.
std::string NormalizeLangCode(const std::string& value);

}  // namespace kv
