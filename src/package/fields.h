// The fields of the package document's elements, one table per kind of
// element data: what each is called in the document, in the model and to the
// user, its text form and how that text is read, the model value it holds,
// and how the field comes back when the package is read. The writer, the
// reader, the read-back comparison and kvdump work from these tables, so a
// field is described once.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/filesink.h"
#include "model/map.h"

namespace pugi {
class xml_node;
}

namespace kv::package {

// How a field comes back when its package is read.
enum class TReadBack {
  Written,     // as its text form reads back
  Derived,     // the reader computes it again from other fields
  NotCarried,  // written for other readers; this reader does not read it
};

// A field's value in the model, as compared and dumped.
using TFieldValue = std::variant<int64_t, bool, std::string, std::vector<std::string>>;

// A model value as a field value: a truth value, a number of any integer or
// enumeration type, a text or lines.
template <class T>
TFieldValue FieldValueOf(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return v;
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    return static_cast<int64_t>(v);
  else
    return v;
}

// The value as the user reads it: a number, "sì" or "no", the text, or the
// lines each followed by a line end.
std::string FieldValueText(const TFieldValue& v);

// What the reader fills for an object's node data: its parameters are
// applied all at once after reading, as the model applies an edit.
struct TNodeReading {
  TMapObj& Obj;
  TObjParams Params;
  TObjParamsMask Mask;
};

struct TEdgeReading {
  TArrow& Arrow;
  TArrowParams Params;
  TArrowParamsMask Mask;
};

// One item of a reading order as it is written: its number (from 1), its
// type, the element's position (for objects and arrows) and level. `Ref` is
// the item's reference as read ("n003", "stop"), which the reader resolves.
struct TReadItem {
  int32_t Number = 0;
  int32_t Type = ritPause;
  int32_t Item = -1;
  int32_t Level = 1;
  std::string Ref;
};
TReadItem ReadItemAt(const TReadOrder& order, int32_t k);
// The same naming the element at `item` (TSituation::ReadOrderIndexes).
TReadItem ReadItemAt(const TReadOrder& order, int32_t k, int32_t item);

// An object's place in a table as it is written: the table's list position
// (-1 for a table that is not in the situation), the row and the column.
// `Ref` is the table's reference as read ("t001"), which the reader resolves.
struct TNodeTable {
  int32_t Table = -1;
  int32_t TableRow = -1;
  int32_t TableCol = -1;
  std::string Ref;
};

// One attribute (or, for the map's properties, one text element). The
// writer writes Text(owner); the reader calls Read with its text ("" when it
// is missing, which reads as the field's default); a field without Read is
// not read. Value is the model value the field holds, null for a field that
// holds none of its own.
template <class Owner, class Reading>
struct TAttribute {
  const char* Xml;      // the attribute's name
  const char* Member;   // the model member it holds (kvdump's name)
  const char* Caption;  // the field in the user's language
  std::string (*Text)(const Owner&);
  void (*Read)(Reading&, const std::string& text);
  TFieldValue (*Value)(const Owner&);
  TReadBack ReadBack;
  // The value a reading that is not the owner holds once the field is read
  // (an object's parameters, applied later): a value outside the field's
  // table reads as its default. Null where the reading is the owner.
  TFieldValue (*ReadValue)(const Reading&) = nullptr;
  // The smallest number a correct package holds in the field: a text's
  // size, which the layout makes, is never negative (a reader would take
  // another size for it).
  int64_t Least = std::numeric_limits<int64_t>::min();
};

using TNodeDataField = TAttribute<TMapObj, TNodeReading>;
using TNodeTableField = TAttribute<TNodeTable, TNodeTable>;
using TGeometryField = TAttribute<TAreaInfo, TAreaInfo>;
using TImageField = TAttribute<TMapObj, TNodeReading>;
using TEdgeDataField = TAttribute<TArrow, TEdgeReading>;
using TTableDataField = TAttribute<TTable, TTable>;
using TLinkField = TAttribute<TLink, TLink>;
using TMapPropertyField = TAttribute<TMapProperties, TMapProperties>;
using TStructureField = TAttribute<TStructure, TStructure>;
using TReadItemField = TAttribute<TReadItem, TReadItem>;

// "nodedata", "nodetable", "geometry", "image" (of an object whose position
// the writer has set), "edgedata", "tabledata", "link", the text elements of
// "mapprops", "structure" and "readitem", each in the order written.
std::span<const TNodeDataField> NodeDataFields();
std::span<const TNodeTableField> NodeTableFields();
std::span<const TGeometryField> GeometryFields();
std::span<const TImageField> ImageFields();
std::span<const TEdgeDataField> EdgeDataFields();
std::span<const TTableDataField> TableDataFields();
std::span<const TLinkField> LinkFields();
std::span<const TMapPropertyField> MapPropertyFields();
std::span<const TStructureField> StructureFields();
std::span<const TReadItemField> ReadItemFields();

// The tables a document is written with: the format's own, or (in tests) a
// copy with one field written wrong, which reading back must catch.
struct TFieldTables {
  std::span<const TNodeDataField> NodeData = NodeDataFields();
  std::span<const TNodeTableField> NodeTable = NodeTableFields();
  std::span<const TGeometryField> Geometry = GeometryFields();
  std::span<const TImageField> Image = ImageFields();
  std::span<const TEdgeDataField> EdgeData = EdgeDataFields();
  std::span<const TTableDataField> TableData = TableDataFields();
  std::span<const TLinkField> Link = LinkFields();
  std::span<const TMapPropertyField> MapProperty = MapPropertyFields();
  std::span<const TStructureField> Structure = StructureFields();
  std::span<const TReadItemField> ReadItem = ReadItemFields();
  // None for the format's own; in tests, a value the writer writes outside
  // the tables (an identifier or a reference by one, a title, a table's
  // columns and rows, a resource) written wrong: called with the document's
  // "graph" element and the resources once the document is built, before it
  // is saved.
  std::function<void(pugi::xml_node graph, TFileSink& resources)> Planted;
};

// A decimal integer, optionally signed, within 32 bits; otherwise `def`.
int32_t ParseInt(const std::string& text, int32_t def);

// The negative sizes a reader meets become 1000, the box growing by the
// difference.
void FixNegativeSizes(TAreaInfo& area);

// The map's comments as one text (a line end after each line), and that
// text split into lines again as the reader splits it (backslash-"n" is a
// line break too).
std::string CommentsText(const std::vector<std::string>& lines);
std::vector<std::string> CommentLines(const std::string& decoded);

}  // namespace kv::package
