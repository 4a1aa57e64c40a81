// The attributes of the package document's elements, one table per kind of
// element data: what each is called, which model member it holds, its text
// form and how that text is read, and how the field comes back when the
// package is read. The writer and the reader work from these tables, so a
// field is described once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/map.h"

namespace kv::package {

// How a field comes back when its package is read.
enum class TReadBack {
  Written,     // as its text form reads back
  Derived,     // the reader computes it again from other fields
  NotCarried,  // written for other readers; this reader does not read it
};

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

// One attribute. The writer writes Text(owner); the reader calls Read with
// the attribute's text ("" when it is missing, which reads as the field's
// default); a field without Read is not read.
template <class Owner, class Reading>
struct TAttribute {
  const char* Xml;     // the attribute's name
  const char* Member;  // the model member it holds (kvdump's name)
  std::string (*Text)(const Owner&);
  void (*Read)(Reading&, const std::string& text);
  TReadBack ReadBack;
  // The text form of the value a text reads as (a value outside the field's
  // table reads as its default); null when every text form reads as itself.
  std::string (*Normal)(const std::string& text) = nullptr;
};

using TNodeDataField = TAttribute<TMapObj, TNodeReading>;
using TGeometryField = TAttribute<TAreaInfo, TAreaInfo>;
using TImageField = TAttribute<TMapObj, TNodeReading>;
using TEdgeDataField = TAttribute<TArrow, TEdgeReading>;
using TTableDataField = TAttribute<TTable, TTable>;

// "nodedata", "geometry", "image" (of an object whose position the writer
// has set), "edgedata" and "tabledata", each in the order written.
std::span<const TNodeDataField> NodeDataFields();
std::span<const TGeometryField> GeometryFields();
std::span<const TImageField> ImageFields();
std::span<const TEdgeDataField> EdgeDataFields();
std::span<const TTableDataField> TableDataFields();

// The tables a document is written with: the format's own, or (in tests) a
// copy with one field written wrong, which reading back must catch.
struct TFieldTables {
  std::span<const TNodeDataField> NodeData = NodeDataFields();
  std::span<const TGeometryField> Geometry = GeometryFields();
  std::span<const TImageField> Image = ImageFields();
  std::span<const TEdgeDataField> EdgeData = EdgeDataFields();
  std::span<const TTableDataField> TableData = TableDataFields();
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
