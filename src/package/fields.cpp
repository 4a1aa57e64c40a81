#include "package/fields.h"

#include "model/globals.h"
#include "model/kvmath.h"
#include "package/elements.h"
#include "package/xmlutils.h"

namespace kv::package {

using xml::BoolToXmlStr;
using xml::ColorToXmlStr;
using xml::XmlStrToBool;
using xml::XmlStrToColor;

int32_t ParseInt(const std::string& s, int32_t def) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i == s.size()) return def;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return def;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return def;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return def;
  return static_cast<int32_t>(v);
}

void FixNegativeSizes(TAreaInfo& a) {
  const auto fix = [](int32_t& v, int32_t& edge) {
    if (v >= 0) return;
    edge = num::Add(edge, num::Sub(1000, v));
    v = 1000;
  };
  fix(a.ImageWidth, a.Area.x2);
  fix(a.ImageHeight, a.Area.y2);
  fix(a.TextWidth, a.Area.x2);
  fix(a.TextHeight, a.Area.y2);
}

std::string CommentsText(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Backslash-"n" is a line break; the text is split into lines as a string
// list takes a text (CR LF, CR or LF; no empty line after a final break).
std::vector<std::string> CommentLines(const std::string& decoded) {
  std::string s;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] == '\\' && i + 1 < decoded.size() && decoded[i + 1] == 'n') {
      s += "\r\n";
      ++i;
    } else {
      s += decoded[i];
    }
  }
  std::vector<std::string> lines;
  size_t b = 0;
  while (b < s.size()) {
    size_t e = s.find_first_of("\r\n", b);
    if (e == std::string::npos) e = s.size();
    lines.push_back(s.substr(b, e - b));
    if (e < s.size() && s[e] == '\r' && e + 1 < s.size() && s[e + 1] == '\n') ++e;
    b = e + 1;
  }
  return lines;
}

namespace {

std::string Int(int64_t v) { return std::to_string(v); }

using R = TReadBack;

// Object and arrow parameters: read into the parameters the reader applies.
#define KV_PARAM(Field, Owner, Reading, xml, member, text, parse)                                         \
  Field {                                                                                                 \
    xml, #member, [](const Owner& o) { return text(o.Params.member); },                                   \
        [](Reading& r, const std::string& s) {                                                            \
          r.Params.member = parse(s);                                                                     \
          r.Mask.Change_##member = true;                                                                  \
        },                                                                                                \
        R::Written, [](const std::string& s) { return text(parse(s)); }                                   \
  }
#define KV_OBJ_PARAM(xml, member, text, parse) KV_PARAM(TNodeDataField, TMapObj, TNodeReading, xml, member, text, parse)
#define KV_ARROW_PARAM(xml, member, text, parse) \
  KV_PARAM(TEdgeDataField, TArrow, TEdgeReading, xml, member, text, parse)

const TNodeDataField NodeData[] = {
    KV_OBJ_PARAM("objtype", ObjType, ObjTypeToStr, StrToObjType),
    KV_OBJ_PARAM("frame", FrameImage, BoolToXmlStr, XmlStrToBool),
    KV_OBJ_PARAM("textlayout", TextLayout, TextLayoutToStr, StrToTextLayout),
    KV_OBJ_PARAM("brushcolor", BrushColor, ColorToXmlStr, XmlStrToColor),
    KV_OBJ_PARAM("pencolor", PenColor, ColorToXmlStr, XmlStrToColor),
    KV_OBJ_PARAM("penwidth", PenWidth, PenWidthToStr, StrToPenWidth),
    {"children", "ChildCnt", [](const TMapObj& o) { return Int(o.ChildCnt); },
     [](TNodeReading& r, const std::string& s) { r.Obj.ChildCnt = ParseInt(s, 0); }, R::Written},
    {"language", "LangCode", [](const TMapObj& o) { return o.LangCode(); },
     [](TNodeReading& r, const std::string& s) { r.Obj.SetLangCode(s); }, R::Written},
    {"deepfillcolor", "DeepFillColor", [](const TMapObj& o) { return ColorToXmlStr(o.Params.DeepFillColor); },
     [](TNodeReading& r, const std::string& s) {
       r.Params.DeepFillColor = s.empty() ? UserParams().MapObj.DeepFillColor : XmlStrToColor(s);
       r.Mask.Change_DeepFillColor = true;
     },
     R::Written},
};

#define KV_AREA(xml, member, value)                                                                  \
  TGeometryField {                                                                                   \
    xml, #member, [](const TAreaInfo& a) { return Int(value); },                                     \
        [](TAreaInfo& a, const std::string& s) { value = ParseInt(s, 0); }, R::Written               \
  }
#define KV_AREA_DERIVED(xml, member, value) \
  TGeometryField { xml, member, [](const TAreaInfo& a) { return Int(value); }, nullptr, R::NotCarried }

const TGeometryField Geometry[] = {
    KV_AREA_DERIVED("x", "centre x", num::Mid(a.Area.x1, a.Area.x2)),
    KV_AREA_DERIVED("y", "centre y", num::Mid(a.Area.y1, a.Area.y2)),
    KV_AREA_DERIVED("width", "width", num::Sub(a.Area.x2, a.Area.x1)),
    KV_AREA_DERIVED("height", "height", num::Sub(a.Area.y2, a.Area.y1)),
    KV_AREA("x1", x1, a.Area.x1),
    KV_AREA("y1", y1, a.Area.y1),
    KV_AREA("x2", x2, a.Area.x2),
    KV_AREA("y2", y2, a.Area.y2),
    KV_AREA("imgw", ImageWidth, a.ImageWidth),
    KV_AREA("imgh", ImageHeight, a.ImageHeight),
    KV_AREA("txtw", TextWidth, a.TextWidth),
    KV_AREA("txth", TextHeight, a.TextHeight),
};

const TImageField Image[] = {
    // The picture's own name is only recorded: its file has a fixed name.
    {"origname", "ImageFile", [](const TMapObj& o) { return o.Params.ImageFile; }, nullptr, R::NotCarried},
    // The resource's place, which the reader finds by the node's identifier.
    {"name", "image.png", [](const TMapObj& o) { return ImageResource(Ident('n', o.index)); },
     nullptr, R::Derived},
    KV_OBJ_PARAM("transparent", Transparent, BoolToXmlStr, XmlStrToBool),
    KV_OBJ_PARAM("custom", CustomImg, BoolToXmlStr, XmlStrToBool),
};

const TEdgeDataField EdgeData[] = {
    KV_ARROW_PARAM("type", ArrowType, ArrowTypeToStr, StrToArrowType),
    KV_ARROW_PARAM("pencolor", PenColor, ColorToXmlStr, XmlStrToColor),
    KV_ARROW_PARAM("penwidth", PenWidth, PenWidthToStr, StrToPenWidth),
    KV_ARROW_PARAM("drawover", DrawOver, BoolToXmlStr, XmlStrToBool),
    KV_ARROW_PARAM("curve", Curve, BoolToXmlStr, XmlStrToBool),
    {"ctrlpx", "CtrlP.X", [](const TArrow& a) { return Int(a.Params.CtrlP.X); },
     [](TEdgeReading& r, const std::string& s) {
       r.Params.CtrlP.X = ParseInt(s, 0);
       r.Mask.Change_CtrlP = true;
     },
     R::Written},
    {"ctrlpy", "CtrlP.Y", [](const TArrow& a) { return Int(a.Params.CtrlP.Y); },
     [](TEdgeReading& r, const std::string& s) {
       r.Params.CtrlP.Y = ParseInt(s, 0);
       r.Mask.Change_CtrlP = true;
     },
     R::Written},
    {"language", "LangCode", [](const TArrow& a) { return a.LangCode(); },
     [](TEdgeReading& r, const std::string& s) { r.Arrow.SetLangCode(s); }, R::Written},
};

#define KV_TABLE(xml, member)                                                                        \
  TTableDataField {                                                                                  \
    xml, #member, [](const TTable& t) { return Int(t.member); },                                     \
        [](TTable& t, const std::string& s) { t.member = ParseInt(s, 0); }, R::Written               \
  }

const TTableDataField TableData[] = {
    KV_TABLE("rows", nRows),   KV_TABLE("cols", nCols),     KV_TABLE("top", Top),     KV_TABLE("left", Left),
    KV_TABLE("width", Width),  KV_TABLE("height", Height),  KV_TABLE("dispx", DispX), KV_TABLE("dispy", DispY),
};

#undef KV_PARAM
#undef KV_OBJ_PARAM
#undef KV_AREA
#undef KV_AREA_DERIVED
#undef KV_ARROW_PARAM
#undef KV_TABLE

}  // namespace

std::span<const TNodeDataField> NodeDataFields() { return NodeData; }
std::span<const TGeometryField> GeometryFields() { return Geometry; }
std::span<const TImageField> ImageFields() { return Image; }
std::span<const TEdgeDataField> EdgeDataFields() { return EdgeData; }
std::span<const TTableDataField> TableDataFields() { return TableData; }

}  // namespace kv::package
