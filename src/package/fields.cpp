/*
 * Describes each attribute of the package document as a row of small functions: one makes the
 * text, one reads it back, one gives the model value. The rows are built by macros where the
 * pattern repeats and by hand where a field needs more, and are handed out as spans in the order
 * they are written. Object and arrow parameters are read into a separate set with a mask of
 * changes, the other fields mostly straight into their owner. Text and value may differ on
 * purpose: a recording's "uri" text is its bare file name, while its value keeps the whole path.
 */
#include "package/fields.h"

#include "base/kvmath.h"
#include "model/globals.h"
#include "package/elements.h"
#include "package/xmlutils.h"

namespace kv::package {

using xml::BoolToXmlStr;
using xml::ColorToXmlStr;
using xml::XmlStrToBool;
using xml::XmlStrToColor;

// Takes the whole string or nothing: "12a", " 12", "" and a lone "-" all give `def`, as does a
// number outside 32 bits. Leading zeros and a plus sign are accepted, so "+007" is 7.
int32_t ParseInt(const std::string& s, int32_t def) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i == s.size()) return def;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return def;
    v = v * 10 + (s[i] - '0');
    // Tested at each digit, so v cannot overflow 64 bits however long the text is. The limit is
    // one above the largest int32_t to let "-2147483648" through; the same digits without the
    // minus are turned down after the sign is applied.
    if (v > 2147483648LL) return def;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return def;
  return static_cast<int32_t>(v);
}

// With ImageWidth -5 and x2 200, the edge moves by 1000 - (-5) = 1005 to 1205 and the width
// becomes 1000. Image and text widths share x2, and the heights share y2, so if both are negative
// the edge moves twice. Zero is left as it is.
void FixNegativeSizes(TAreaInfo& a) {
  const auto fix = [](int32_t& v, int32_t& edge) {
    if (v >= 0) return;
    // The edge must move before v is overwritten, since the step is worked out from the old
    // negative size.
    edge = num::Add(edge, num::Sub(1000, v));
    v = 1000;
  };
  fix(a.ImageWidth, a.Area.x2);
  fix(a.ImageHeight, a.Area.y2);
  fix(a.TextWidth, a.Area.x2);
  fix(a.TextHeight, a.Area.y2);
}

// The last line gets its line end too, so an empty last line survives: "a" and "" give "a", CR LF,
// CR LF, which CommentLines splits into the same two lines. An empty list gives an empty text.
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
    // Only a backslash directly followed by "n" is replaced, and both characters are used up. A
    // backslash before anything else, or at the very end, stays in the text.
    if (decoded[i] == '\\' && i + 1 < decoded.size() && decoded[i + 1] == 'n') {
      s += "\r\n";
      ++i;
    } else {
      s += decoded[i];
    }
  }
  std::vector<std::string> lines;
  size_t b = 0;
  // Each pass takes the text up to the next break, so two breaks in a row give an empty line
  // between them. A final break sets b to the end of the text, which stops the loop without
  // another line; an empty text gives no lines at all.
  while (b < s.size()) {
    size_t e = s.find_first_of("\r\n", b);
    if (e == std::string::npos) e = s.size();
    lines.push_back(s.substr(b, e - b));
    // CR LF counts as one break. Without this step the LF would be found on the next pass and add
    // an empty line after each line.
    if (e < s.size() && s[e] == '\r' && e + 1 < s.size() && s[e + 1] == '\n') ++e;
    b = e + 1;
  }
  return lines;
}

std::string FieldValueText(const TFieldValue& v) {
  // The alternatives are tried one after another, and the lines are what remains, so a type added
  // to TFieldValue needs its own test before the last step. Lines end in LF here, unlike the CR LF
  // of CommentsText, as this text is for showing and not for the document.
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "sì" : "no";
  if (const auto* t = std::get_if<std::string>(&v)) return *t;
  std::string s;
  for (const std::string& l : std::get<std::vector<std::string>>(v)) s += l + "\n";
  return s;
}

// Takes the item as the order stores it; the other form is for a caller that has worked out the
// element's position itself.
TReadItem ReadItemAt(const TReadOrder& order, int32_t k) { return ReadItemAt(order, k, order.GetItem(k)); }

// k counts from 0 and the number written from 1. Ref stays empty, because writing makes the
// reference from Type and Item.
TReadItem ReadItemAt(const TReadOrder& order, int32_t k, int32_t item) {
  return {k + 1, order.GetItemType(k), item, order.GetItemLevel(k), {}};
}

namespace {

std::string Int(int64_t v) { return std::to_string(v); }

using R = TReadBack;

// Object and arrow parameters: read into the parameters the reader applies.
#define KV_PARAM(Field, Owner, Reading, xml, member, caption, text, parse)                                \
  Field {                                                                                                 \
    xml, #member, caption, [](const Owner& o) { return text(o.Params.member); },                          \
        [](Reading& r, const std::string& s) {                                                            \
          r.Params.member = parse(s);                                                                     \
          r.Mask.Change_##member = true;                                                                  \
        },                                                                                                \
        [](const Owner& o) { return FieldValueOf(o.Params.member); }, R::Written,                         \
        [](const Reading& r) { return FieldValueOf(r.Params.member); }                                    \
  }
// Serves the image table as well, since TImageField and TNodeDataField are the same type. `member`
// is used three ways: as a member of Params, as the name shown, and pasted into Change_ for the
// mask, so a parameter without such a flag in the mask cannot use it.
#define KV_OBJ_PARAM(xml, member, caption, text, parse) \
  KV_PARAM(TNodeDataField, TMapObj, TNodeReading, xml, member, caption, text, parse)
// Works only for a plain member name: a part of a member, such as CtrlP.X, has no flag of its own
// in the mask, so the control point is written out by hand below.
#define KV_ARROW_PARAM(xml, member, caption, text, parse) \
  KV_PARAM(TEdgeDataField, TArrow, TEdgeReading, xml, member, caption, text, parse)

// Most rows fill Params and Mask and so take effect when the reader applies them. "children" and
// "language" go directly into the object, which is why they have no function for the value read.
const TNodeDataField NodeData[] = {
    KV_OBJ_PARAM("objtype", ObjType, "tipo", ObjTypeToStr, StrToObjType),
    KV_OBJ_PARAM("frame", FrameImage, "cornice", BoolToXmlStr, XmlStrToBool),
    KV_OBJ_PARAM("textlayout", TextLayout, "posizione del titolo", TextLayoutToStr, StrToTextLayout),
    KV_OBJ_PARAM("brushcolor", BrushColor, "colore di sfondo", ColorToXmlStr, XmlStrToColor),
    KV_OBJ_PARAM("pencolor", PenColor, "colore del bordo", ColorToXmlStr, XmlStrToColor),
    KV_OBJ_PARAM("penwidth", PenWidth, "spessore del bordo", PenWidthToStr, StrToPenWidth),
    {"children", "ChildCnt", "figli", [](const TMapObj& o) { return Int(o.ChildCnt); },
     [](TNodeReading& r, const std::string& s) { r.Obj.ChildCnt = ParseInt(s, 0); },
     [](const TMapObj& o) { return FieldValueOf(o.ChildCnt); }, R::Written},
    {"language", "LangCode", "lingua", [](const TMapObj& o) { return o.LangCode(); },
     [](TNodeReading& r, const std::string& s) { r.Obj.SetLangCode(s); },
     [](const TMapObj& o) { return FieldValueOf(o.LangCode()); }, R::Written},
    {"deepfillcolor", "DeepFillColor", "colore del dettaglio",
     [](const TMapObj& o) { return ColorToXmlStr(o.Params.DeepFillColor); },
     [](TNodeReading& r, const std::string& s) {
       // A missing attribute arrives as an empty text and takes the user's default colour instead
       // of being parsed. The mask is set in both cases, so the default is applied too and does
       // not leave the object's former colour.
       r.Params.DeepFillColor = s.empty() ? UserParams().MapObj.DeepFillColor : XmlStrToColor(s);
       r.Mask.Change_DeepFillColor = true;
     },
     [](const TMapObj& o) { return FieldValueOf(o.Params.DeepFillColor); }, R::Written,
     [](const TNodeReading& r) { return FieldValueOf(r.Params.DeepFillColor); }},
};

// A box value; a size may give the least number it holds.
#define KV_AREA(xml, member, caption, value, ...)                                                    \
  TGeometryField {                                                                                   \
    xml, #member, caption, [](const TAreaInfo& a) { return Int(value); },                            \
        [](TAreaInfo& a, const std::string& s) { value = ParseInt(s, 0); },                          \
        [](const TAreaInfo& a) { return FieldValueOf(value); },                                      \
        R::Written __VA_OPT__(, nullptr, __VA_ARGS__)                                                \
  }
// `value` is a calculation on `a` that cannot be assigned to, so the row has no reading function.
// `member` is given as a string here, because no member of that name is used.
#define KV_AREA_DERIVED(xml, member, caption, value)                                          \
  TGeometryField {                                                                            \
    xml, member, caption, [](const TAreaInfo& a) { return Int(value); }, nullptr,             \
        [](const TAreaInfo& a) { return FieldValueOf(value); }, R::NotCarried                 \
  }

// The corners are what a reader gets the box from; centre, width and height are worked out from
// them for other readers, as with x1 100 and x2 300, which give the width 200. The 0 on the two
// text sizes becomes the row's Least; the other rows set no lower limit.
const TGeometryField Geometry[] = {
    KV_AREA_DERIVED("x", "CentreX", "centro x", num::Mid(a.Area.x1, a.Area.x2)),
    KV_AREA_DERIVED("y", "CentreY", "centro y", num::Mid(a.Area.y1, a.Area.y2)),
    KV_AREA_DERIVED("width", "Width", "larghezza", num::Sub(a.Area.x2, a.Area.x1)),
    KV_AREA_DERIVED("height", "Height", "altezza", num::Sub(a.Area.y2, a.Area.y1)),
    KV_AREA("x1", x1, "x1", a.Area.x1),
    KV_AREA("y1", y1, "y1", a.Area.y1),
    KV_AREA("x2", x2, "x2", a.Area.x2),
    KV_AREA("y2", y2, "y2", a.Area.y2),
    KV_AREA("imgw", ImageWidth, "larghezza della figura", a.ImageWidth),
    KV_AREA("imgh", ImageHeight, "altezza della figura", a.ImageHeight),
    KV_AREA("txtw", TextWidth, "larghezza del testo", a.TextWidth, 0),
    KV_AREA("txth", TextHeight, "altezza del testo", a.TextHeight, 0),
};

// Read into the same TNodeReading as the node data, so "transparent" and "custom" join that
// object's parameters and mask. The "name" row depends on the object's index: with index 0 it
// gives "resources/n001/image/image.png".
const TImageField Image[] = {
    // The picture's own name is only recorded: its file has a fixed name.
    {"origname", "ImageFile", "nome dell'immagine", [](const TMapObj& o) { return o.Params.ImageFile; }, nullptr,
     [](const TMapObj& o) { return FieldValueOf(o.Params.ImageFile); }, R::NotCarried},
    // The resource's place, which the reader finds by the node's identifier.
    {"name", "image.png", "file dell'immagine",
     [](const TMapObj& o) { return ImageResource(Ident('n', o.index)); }, nullptr, nullptr, R::Derived},
    KV_OBJ_PARAM("transparent", Transparent, "trasparenza", BoolToXmlStr, XmlStrToBool),
    KV_OBJ_PARAM("custom", CustomImg, "immagine personalizzata", BoolToXmlStr, XmlStrToBool),
};

// Holds what describes the arrow itself. The identifier, the direction and the two ends are not
// rows here; WriteEdge writes them on the "edge" element.
const TEdgeDataField EdgeData[] = {
    KV_ARROW_PARAM("type", ArrowType, "tipo", ArrowTypeToStr, StrToArrowType),
    KV_ARROW_PARAM("pencolor", PenColor, "colore", ColorToXmlStr, XmlStrToColor),
    KV_ARROW_PARAM("penwidth", PenWidth, "spessore", PenWidthToStr, StrToPenWidth),
    KV_ARROW_PARAM("drawover", DrawOver, "sopra gli oggetti", BoolToXmlStr, XmlStrToBool),
    KV_ARROW_PARAM("curve", Curve, "curva", BoolToXmlStr, XmlStrToBool),
    {"ctrlpx", "CtrlP.X", "punto di controllo x", [](const TArrow& a) { return Int(a.Params.CtrlP.X); },
     [](TEdgeReading& r, const std::string& s) {
       // Both coordinates set the one flag Change_CtrlP, so the point is applied as a whole. A
       // missing coordinate reads as 0 and still sets the flag.
       r.Params.CtrlP.X = ParseInt(s, 0);
       r.Mask.Change_CtrlP = true;
     },
     [](const TArrow& a) { return FieldValueOf(a.Params.CtrlP.X); }, R::Written},
    {"ctrlpy", "CtrlP.Y", "punto di controllo y", [](const TArrow& a) { return Int(a.Params.CtrlP.Y); },
     [](TEdgeReading& r, const std::string& s) {
       r.Params.CtrlP.Y = ParseInt(s, 0);
       r.Mask.Change_CtrlP = true;
     },
     [](const TArrow& a) { return FieldValueOf(a.Params.CtrlP.Y); }, R::Written},
    {"language", "LangCode", "lingua", [](const TArrow& a) { return a.LangCode(); },
     [](TEdgeReading& r, const std::string& s) { r.Arrow.SetLangCode(s); },
     [](const TArrow& a) { return FieldValueOf(a.LangCode()); }, R::Written},
};

// Fields read straight into the member the owner holds.
#define KV_INT(Field, Owner, xml, member, caption, def)                                              \
  Field {                                                                                            \
    xml, #member, caption, [](const Owner& o) { return Int(o.member); },                             \
        [](Owner& o, const std::string& s) { o.member = ParseInt(s, def); },                         \
        [](const Owner& o) { return FieldValueOf(o.member); }, R::Written                            \
  }
// A missing or unreadable number gives 0 for a table, whereas a node's row and column fall back to
// -1 and a read item's level to 1, the same values their structures start with.
#define KV_TABLE(xml, member, caption) KV_INT(TTableDataField, TTable, xml, member, caption, 0)

// A table that is not in the situation is written as "t000", which reads
// back as no table, like a read item whose element is gone.
const TNodeTableField NodeTable[] = {
    {"tableid", "Table", "tabella", [](const TNodeTable& t) { return Ident('t', t.Table); },
     [](TNodeTable& t, const std::string& s) { t.Ref = s; }, nullptr, R::Derived},
    KV_INT(TNodeTableField, TNodeTable, "tablerow", TableRow, "riga della tabella", -1),
    KV_INT(TNodeTableField, TNodeTable, "tablecol", TableCol, "colonna della tabella", -1),
};

// The counts and the box only; the single column widths and row heights are written by WriteTable
// outside these rows.
const TTableDataField TableData[] = {
    KV_TABLE("rows", nRows, "righe"),           KV_TABLE("cols", nCols, "colonne"),
    KV_TABLE("top", Top, "alto"),               KV_TABLE("left", Left, "sinistra"),
    KV_TABLE("width", Width, "larghezza"),      KV_TABLE("height", Height, "altezza"),
    KV_TABLE("dispx", DispX, "spostamento x"),  KV_TABLE("dispy", DispY, "spostamento y"),
};

// The text goes both ways unchanged, and a missing one empties the member.
#define KV_TEXT(Field, Owner, xml, member, caption)                                                  \
  Field {                                                                                            \
    xml, #member, caption, [](const Owner& o) { return o.member; },                                  \
        [](Owner& o, const std::string& s) { o.member = s; },                                        \
        [](const Owner& o) { return FieldValueOf(o.member); }, R::Written                            \
  }

// A link to a recording on this computer travels as its file name (the
// writer copies the file beside the package).
const TLinkField Link[] = {
    KV_TEXT(TLinkField, TLink, "name", name, "nome del collegamento"),
    {"type", "lType", "tipo del collegamento", [](const TLink& l) { return l.lType; },
     [](TLink& l, const std::string& s) {
       l.lType = s;
       // The icon has no row of its own, so it has to be set again from the type here; otherwise a
       // link read from a package would keep the icon it had before.
       l.Icon = LinkTypeToIcon(s);
     },
     [](const TLink& l) { return FieldValueOf(l.lType); }, R::Written},
    {"uri", "URI", "indirizzo del collegamento", [](const TLink& l) { return WrittenLinkUri(l); },
     [](TLink& l, const std::string& s) { l.URI = s; }, [](const TLink& l) { return FieldValueOf(l.URI); }, R::Written},
};

// "comments" is the one row that is not a single text: its lines are joined for writing and split
// again on reading, and a missing text gives an empty list.
const TMapPropertyField MapProperty[] = {
    KV_TEXT(TMapPropertyField, TMapProperties, "mapname", MapName, "nome della mappa"),
    KV_TEXT(TMapPropertyField, TMapProperties, "author", Author, "autore"),
    KV_TEXT(TMapPropertyField, TMapProperties, "classname", ClassName, "classe"),
    KV_TEXT(TMapPropertyField, TMapProperties, "date", Date, "data"),
    {"comments", "Comments", "commenti", [](const TMapProperties& p) { return CommentsText(p.Comments); },
     [](TMapProperties& p, const std::string& s) { p.Comments = CommentLines(s); },
     [](const TMapProperties& p) { return FieldValueOf(p.Comments); }, R::Written},
    KV_TEXT(TMapPropertyField, TMapProperties, "maplanguage", MapLanguage, "lingua della mappa"),
};

// Differs from KV_INT in more than the text: the value stays a truth value, so FieldValueText
// shows "sì" or "no" and not a number.
#define KV_BOOL(Field, Owner, xml, member, caption)                                                  \
  Field {                                                                                            \
    xml, #member, caption, [](const Owner& o) { return BoolToXmlStr(o.member); },                    \
        [](Owner& o, const std::string& s) { o.member = XmlStrToBool(s); },                          \
        [](const Owner& o) { return FieldValueOf(o.member); }, R::Written                            \
  }

const TStructureField Structure[] = {
    KV_BOOL(TStructureField, TStructure, "hasstructure", HasStructure, "struttura presente"),
    KV_BOOL(TStructureField, TStructure, "edited", Edited, "struttura modificata"),
};

// A type outside the four known ones is written as "pause", which is also what ReadItemTypeOf
// makes of a word it does not know.
std::string ReadItemType(int32_t type) {
  switch (type) {
    case ritStop: return "stop";
    case ritObject: return "node";
    case ritArrow: return "edge";
    default: return "pause";
  }
}

// Only "stop" must match exactly. The first letter decides the rest, so the type word "node" and a
// reference such as "n003" both give an object, "edge" and "e012" an arrow, and an empty text a
// pause.
int32_t ReadItemTypeOf(const std::string& s) {
  if (s == "stop") return ritStop;
  if (s.starts_with('n')) return ritObject;
  if (s.starts_with('e')) return ritArrow;
  return ritPause;
}

// An item names its element by the element's identifier; a pause or a stop
// names itself.
std::string ReadItemRef(const TReadItem& i) {
  // Position 2 of an object gives "n003". An element that is gone has position -1 and gives "n000"
  // or "e000", so the item keeps its place in the order.
  switch (i.Type) {
    case ritObject: return Ident('n', i.Item);
    case ritArrow: return Ident('e', i.Item);
    default: return ReadItemType(i.Type);
  }
}

// Reading "item" only stores the reference in Ref and leaves Item at -1 until the reader resolves
// it. "type" is read from its own attribute, not worked out from the reference.
const TReadItemField ReadItem[] = {
    {"id", "Number", "numero", [](const TReadItem& i) { return Int(i.Number); },
     [](TReadItem& i, const std::string& s) { i.Number = ParseInt(s, 0); },
     [](const TReadItem& i) { return FieldValueOf(i.Number); }, R::NotCarried},
    {"item", "Item", "elemento", ReadItemRef, [](TReadItem& i, const std::string& s) { i.Ref = s; },
     [](const TReadItem& i) { return FieldValueOf(i.Item); }, R::Derived},
    {"type", "ItemType", "tipo", [](const TReadItem& i) { return ReadItemType(i.Type); },
     [](TReadItem& i, const std::string& s) { i.Type = ReadItemTypeOf(s); },
     [](const TReadItem& i) { return FieldValueOf(i.Type); }, R::Written},
    KV_INT(TReadItemField, TReadItem, "level", Level, "livello", 1),
};

#undef KV_PARAM
#undef KV_OBJ_PARAM
#undef KV_AREA
#undef KV_AREA_DERIVED
#undef KV_ARROW_PARAM
#undef KV_INT
#undef KV_TABLE
#undef KV_TEXT
#undef KV_BOOL

}  // namespace

// Each of these functions covers its whole array, so a row added above is written without a change
// here. The arrays live as long as the program, and so the spans, which TFieldTables takes as its
// defaults, may be copied freely.
std::span<const TNodeDataField> NodeDataFields() { return NodeData; }
std::span<const TNodeTableField> NodeTableFields() { return NodeTable; }
std::span<const TGeometryField> GeometryFields() { return Geometry; }
std::span<const TImageField> ImageFields() { return Image; }
std::span<const TEdgeDataField> EdgeDataFields() { return EdgeData; }
std::span<const TTableDataField> TableDataFields() { return TableData; }
// The link's "id" is not among the rows: WriteLinks counts it from 1 within each node.
std::span<const TLinkField> LinkFields() { return Link; }
std::span<const TMapPropertyField> MapPropertyFields() { return MapProperty; }
std::span<const TStructureField> StructureFields() { return Structure; }
std::span<const TReadItemField> ReadItemFields() { return ReadItem; }

}  // namespace kv::package
