/*
 * Turns a loaded map into one JSON text, streaming its sections in a fixed order: properties,
 * objects, arrows, tables, then the structure with its reading order. Small helpers return JSON
 * fragments, and the field tables supply many of the keys and values, while fonts, links, pictures
 * and rich texts are added by hand. The pass over the objects also fills an index from object
 * pointer to position, which the later pass over the arrows needs to name their ends. The caller's
 * one editor converts the rich texts in turn, so its content is overwritten.
 */
#include "mapjson.h"

#include <sstream>
#include <unordered_map>

#include "base/json.h"
#include "base/kvmath.h"
#include "package/fields.h"

namespace kvdump {

namespace {

using namespace kv;

// Replaces whatever the editor holds, so nothing may rely on its earlier content. Empty bytes
// return before the editor is touched.
std::string PlainText(TRichViewEdit& editor, const TBytes& rvf) {
  if (rvf.empty()) return {};
  editor.Clear();
  editor.LoadRVFFromStream(rvf);
  return editor.GetFullTextNL();
}

// int{} makes the stream write Style and Alignment as numbers; a byte-wide type would otherwise
// come out as a character.
std::string Font(const TTextParams& p) {
  std::ostringstream o;
  o << "{\"FontName\": " << Json(p.FontName) << ", \"Size\": " << p.Size << ", \"Style\": " << int{p.Style}
    << ", \"UpperCase\": " << Bool(p.UpperCase) << ", \"Alignment\": " << int{p.Alignment}
    << ", \"Foreground\": " << p.Foreground << ", \"Background\": " << p.Background << "}";
  return o.str();
}

// The picture's cell in map units: as wide as the picture, centred, above a
// title over it.
std::string ImageCell(const TMapObj& o) {
  // With an area from x 0 to 100 and a picture 40 wide, the centre 50 less 20 gives left 30 and
  // right 70. A title laid over the picture pushes the top down by TextHeight: y1 10 and
  // TextHeight 5 give 15.
  const TAreaInfo& a = o.AreaInfo;
  const int32_t left = num::Sub(num::Mid(a.Area.x1, a.Area.x2), num::Div(a.ImageWidth, 2));
  const int32_t top = o.Params.TextLayout == tlOver ? num::Add(a.Area.y1, a.TextHeight) : a.Area.y1;
  std::ostringstream s;
  s << "[" << left << ", " << top << ", " << num::Add(left, a.ImageWidth) << ", " << num::Add(top, a.ImageHeight)
    << "]";
  return s.str();
}

std::string Picture(const TMapObj& o) {
  const TElementPicture* p = o.GetPicture();
  if (!p) return "null";
  std::ostringstream s;
  s << "{\"family\": \"" << (p->Family() == TPictureFamily::Cairo ? "cairo" : "platform")
    << "\", \"width\": " << p->Width() << ", \"height\": " << p->Height() << ", \"bytes\": " << p->FileBytes().size()
    << "}";
  return s.str();
}

// The three scalar kinds are tried first; what is left has to be the list of strings, as std::get
// throws for another alternative. An empty list gives "[]".
std::string JsonValue(const package::TFieldValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&v)) return Bool(*b);
  if (const auto* t = std::get_if<std::string>(&v)) return Json(*t);
  std::string s = "[";
  const auto& lines = std::get<std::vector<std::string>>(v);
  for (size_t i = 0; i < lines.size(); ++i) s += (i ? ", " : "") + Json(lines[i]);
  return s + "]";
}

// Every field of the table that holds a model value, as `"Member": value`,
// each after a comma.
template <class Field, class Owner>
std::string Fields(std::span<const Field> fields, const Owner& owner) {
  // Fields without a Value reader are skipped. A caller that opens a JSON object with the result
  // cuts the leading ", " with substr(2), which throws on an empty string, so such a table has to
  // yield at least one field.
  std::string s;
  for (const Field& f : fields)
    if (f.Value) s += std::string(", \"") + f.Member + "\": " + JsonValue(f.Value(owner));
  return s;
}

template <typename T>
std::string List(const std::vector<T>& v) {
  std::ostringstream s;
  s << "[";
  for (size_t i = 0; i < v.size(); ++i) s << (i ? ", " : "") << v[i];
  s << "]";
  return s.str();
}

}  // namespace

std::string MapJson(const TMap& Map, TRichViewEdit& Editor) {
  const TSituation& sit = *Map.Situation;
  std::ostringstream o;
  // Each list of fields starts with a comma; the first one is dropped.
  o << "{\n  \"properties\": {" << Fields(package::MapPropertyFields(), Map.MapProps).substr(2)
    << "},\n  \"objects\": [";
  std::unordered_map<const TMapObj*, size_t> index;
  for (size_t i = 0; i < sit.Objects.size(); ++i) {
    const TMapObj& ob = *sit.Objects[i];
    index[&ob] = i;
    // "Title" is the stored plain string and "title" the text taken out of the rich text, so the
    // two keys differ only in case and may differ in content.
    o << (i ? "," : "") << "\n    {\"index\": " << i << Fields(package::NodeDataFields(), ob)
      << Fields(package::ImageFields(), ob) << ",\n     \"geometry\": {"
      << Fields(package::GeometryFields(), ob.AreaInfo).substr(2) << "}, \"imageCell\": " << ImageCell(ob)
      << ", \"picture\": " << Picture(ob) << ",\n     \"TitleFont\": " << Font(ob.TitleParams)
      << ",\n     \"HasTitle\": " << Bool(ob.HasTitle) << ", \"Title\": " << Json(ob.Title)
      << ", \"title\": " << Json(PlainText(Editor, ob.TitleText)) << ", \"HasDeep\": " << Bool(ob.HasDeep)
      << ", \"deep\": " << Json(PlainText(Editor, ob.DeepText)) << ",\n     \"links\": [";
    for (size_t k = 0; k < ob.Links.size(); ++k) {
      const TLink& l = *ob.Links[k];
      o << (k ? ", " : "") << "{\"Icon\": " << l.Icon << Fields(package::LinkFields(), l) << "}";
    }
    // The temporary only carries row and column to the field table; the id is written from the
    // object itself, not from the temporary's -1.
    o << "], \"TableID\": " << ob.TableID
      << Fields(package::NodeTableFields(), package::TNodeTable{-1, ob.TableRow, ob.TableCol, {}}) << "}";
  }
  o << "\n  ],\n  \"arrows\": [";
  for (size_t i = 0; i < sit.Arrows.size(); ++i) {
    const TArrow& ar = *sit.Arrows[i];
    auto end = [&](const TMapObj* ob) {
      // An end that is null or not among the map's objects is written as null instead of a
      // position.
      const auto it = index.find(ob);
      return it == index.end() ? std::string("null") : std::to_string(it->second);
    };
    o << (i ? "," : "") << "\n    {\"from\": " << end(ar.Obj[0]) << ", \"to\": " << end(ar.Obj[1])
      << Fields(package::EdgeDataFields(), ar) << ",\n     \"TitleFont\": " << Font(ar.TitleParams)
      << ",\n     \"HasTitle\": " << Bool(ar.HasTitle) << ", \"Title\": " << Json(ar.Title)
      << ", \"title\": " << Json(PlainText(Editor, ar.TitleText)) << ", \"TWidth\": " << ar.TWidth
      << ", \"THeight\": " << ar.THeight << "}";
  }
  o << "\n  ],\n  \"tables\": [";
  for (size_t i = 0; i < sit.Tables.size(); ++i) {
    const TTable& t = *sit.Tables[i];
    o << (i ? "," : "") << "\n    {\"ID\": " << t.ID << Fields(package::TableDataFields(), t)
      << ", \"RowHeight\": " << List(t.RowHeight) << ", \"ColWidth\": " << List(t.ColWidth) << "}";
  }
  const TStructure& st = *sit.Structure;
  const TReadOrder& ro = *st.ReadOrder;
  o << "\n  ],\n  \"structure\": {" << Fields(package::StructureFields(), st).substr(2) << ", \"readOrder\": [";
  for (int32_t i = 0; i < ro.Count(); ++i)
    o << (i ? ", " : "") << "{" << Fields(package::ReadItemFields(), package::ReadItemAt(ro, i)).substr(2) << "}";
  o << "]}\n}\n";
  return o.str();
}

}  // namespace kvdump
