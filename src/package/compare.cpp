/*
 * Walks two maps in step and answers with the first difference as a message, or with success.
 * CompareMaps feeds pairs of values to one TDiff, which keeps the first mismatch and ignores later
 * ones, so the order of the checks decides what is reported. List sizes are settled first, because
 * the later loops use one index for both maps. References between elements are compared as list
 * positions, since IDs need not match between the two maps.
 */
#include "package/compare.h"

#include <span>
#include <unordered_map>

#include "package/fields.h"

namespace kv::package {

namespace {

// Puts strings in quotation marks, so that an empty text or a blank at either end shows in the
// message. A list of strings is quoted item by item, as in [«a», «b»].
std::string Shown(const TFieldValue& v) {
  if (std::holds_alternative<std::string>(v)) return "«" + FieldValueText(v) + "»";
  if (const auto* lines = std::get_if<std::vector<std::string>>(&v)) {
    std::string s = "[";
    for (size_t i = 0; i < lines->size(); ++i) s += (i ? ", «" : "«") + (*lines)[i] + "»";
    return s + "]";
  }
  return FieldValueText(v);
}

// Collects the first difference only.
class TDiff {
 public:
  // Values of different variant alternatives count as different, even when they would print alike.
  // Once a difference is held, nothing is compared or formatted any more.
  void Check(const std::string& what, const TFieldValue& written, const TFieldValue& read) {
    if (!FText.empty() || written == read) return;
    FText = what + ": scritto " + Shown(written) + ", riletto " + Shown(read);
  }
  // Takes plain values such as int, bool or string and wraps them for the check above. Both
  // arguments must have the same type, or T cannot be deduced. For TFieldValue and lists of
  // int32_t the non-template overloads win.
  template <class T>
  void Check(const std::string& what, const T& written, const T& read) {
    Check(what, FieldValueOf(written), FieldValueOf(read));
  }
  void Check(const std::string& what, const std::vector<int32_t>& written, const std::vector<int32_t>& read) {
    if (!FText.empty() || written == read) return;
    const auto list = [](const std::vector<int32_t>& v) {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
      return s + "]";
    };
    FText = what + ": scritto " + list(written) + ", riletto " + list(read);
  }
  // Every field of the table that a package carries as written.
  template <class Field, class Owner>
  void Fields(std::span<const Field> fields, const std::string& element, const Owner& written, const Owner& read) {
    // Skips fields that a package does not carry as written and fields without a getter. An empty
    // element name, used for properties of the whole map, leaves the caption alone as the label.
    for (const Field& f : fields)
      if (f.ReadBack == TReadBack::Written && f.Value)
        Check(element.empty() ? f.Caption : element + ", " + f.Caption, f.Value(written), f.Value(read));
  }
  bool Found() const { return !FText.empty(); }
  // The first difference, as the comparison's answer.
  TResult<> Verdict() const { return Found() ? Failed(FText) : TResult<>{}; }

 private:
  // Empty means that no difference was found; a recorded message is never empty, as it holds at
  // least the fixed words.
  std::string FText;
};

// Messages count from 1, while the lists count from 0.
std::string ObjName(size_t i) { return "oggetto " + std::to_string(i + 1); }
std::string ArrowName(size_t i) { return "freccia " + std::to_string(i + 1); }

// Table ID -> list position, the first table of an ID.
std::unordered_map<int32_t, int32_t> TablePositions(const TSituation& sit) {
  std::unordered_map<int32_t, int32_t> m;
  // emplace leaves an existing entry alone, so when two tables share an ID the lower position
  // stays.
  for (size_t i = 0; i < sit.Tables.size(); ++i) m.emplace(sit.Tables[i]->ID, static_cast<int32_t>(i));
  return m;
}

int32_t Position(const std::unordered_map<int32_t, int32_t>& m, int32_t id) {
  const auto it = m.find(id);
  // An ID that no table has gives -1, the same value the caller uses for an object outside any
  // table, so the two compare as equal.
  return it == m.end() ? -1 : it->second;
}

void CompareObject(TDiff& d, const std::string& n, const TMapObj& w, const TMapObj& r, int32_t wTable,
                   int32_t rTable) {
  d.Fields(NodeDataFields(), n, w, r);
  if (r.Params.ObjType == otText) {  // a text object keeps its colours in its title format
    d.Check(n + ", colore di sfondo del testo", w.TitleParams.Background, r.TitleParams.Background);
    d.Check(n + ", colore del testo", w.TitleParams.Foreground, r.TitleParams.Foreground);
  }
  const TElementPicture* picture = w.GetPicture();
  // Pictures are compared only if the written object has one with a positive size. Their
  // dimensions are checked, not their pixels.
  if (picture && picture->Width() > 0 && picture->Height() > 0) {
    d.Fields(ImageFields(), n, w, r);
    d.Check(n + ", immagine", true, r.GetPicture() != nullptr);
    // The check above only records a missing picture and does not leave the function, so the
    // pointer needs its own test before use.
    if (r.GetPicture()) {
      d.Check(n + ", larghezza dell'immagine", picture->Width(), r.GetPicture()->Width());
      d.Check(n + ", altezza dell'immagine", picture->Height(), r.GetPicture()->Height());
    }
  }
  d.Fields(GeometryFields(), n, w.AreaInfo, r.AreaInfo);
  d.Check(n + ", titolo presente", w.HasTitle, r.HasTitle);
  d.Check(n + ", titolo", w.Title, r.Title);
  d.Check(n + ", tabella", wTable, rTable);
  // Row and column are compared only for an object inside a table. The records carry list
  // positions in place of table IDs.
  if (wTable >= 0)
    d.Fields(NodeTableFields(), n, TNodeTable{wTable, w.TableRow, w.TableCol, {}},
             TNodeTable{rTable, r.TableRow, r.TableCol, {}});
  d.Check(n + ", numero di collegamenti", w.Links.size(), r.Links.size());
  // A differing number of links has already set Found(), so the loop then does not start;
  // otherwise it ends at the first link that differs.
  for (size_t k = 0; k < w.Links.size() && k < r.Links.size() && !d.Found(); ++k)
    d.Fields(LinkFields(), n + ", collegamento " + std::to_string(k + 1), *w.Links[k], *r.Links[k]);
}

void CompareArrow(TDiff& d, const std::string& n, const TArrow& w, const TArrow& r, int32_t w0, int32_t w1,
                  int32_t r0, int32_t r1) {
  // The ends arrive as positions of the objects in their own map's list, which makes them
  // comparable although the object IDs may differ.
  d.Check(n + ", origine", w0, r0);
  d.Check(n + ", destinazione", w1, r1);
  d.Fields(EdgeDataFields(), n, w, r);
  d.Check(n + ", titolo presente", w.HasTitle, r.HasTitle);
  d.Check(n + ", titolo", w.Title, r.Title);
}

// The reading order's element references as list positions.
int32_t ItemPosition(const TReadOrder& ro, int32_t i, const std::unordered_map<int64_t, int32_t>& objects,
                     const std::unordered_map<int64_t, int32_t>& arrows) {
  const int32_t type = ro.GetItemType(i);
  // An item that is neither object nor arrow gives -1, and so does one whose element is not in the
  // list.
  if (type != ritObject && type != ritArrow) return -1;
  const auto& m = type == ritObject ? objects : arrows;
  const auto it = m.find(ro.GetItemID(i));
  return it == m.end() ? -1 : it->second;
}

}  // namespace

TResult<> CompareMaps(const TMap& written, const TMap& read) {
  TDiff d;
  d.Fields(MapPropertyFields(), "", written.MapProps, read.MapProps);

  const TSituation& ws = *written.Situation;
  const TSituation& rs = *read.Situation;
  d.Check("numero di oggetti", ws.Objects.size(), rs.Objects.size());
  d.Check("numero di frecce", ws.Arrows.size(), rs.Arrows.size());
  d.Check("numero di tabelle", ws.Tables.size(), rs.Tables.size());
  // Must come before the loops below: they index both maps with the same i and would run past the
  // end of the shorter list.
  if (d.Found()) return d.Verdict();

  // Found() in the condition only saves work; further checks would not replace the message.
  for (size_t i = 0; i < ws.Tables.size() && !d.Found(); ++i) {
    const TTable& a = *ws.Tables[i];
    const TTable& b = *rs.Tables[i];
    const std::string n = "tabella " + std::to_string(i + 1);
    d.Fields(TableDataFields(), n, a, b);
    d.Check(n + ", larghezze delle colonne", a.ColWidth, b.ColWidth);
    d.Check(n + ", altezze delle righe", a.RowHeight, b.RowHeight);
  }
  const auto wTables = TablePositions(ws), rTables = TablePositions(rs);
  for (size_t i = 0; i < ws.Objects.size() && !d.Found(); ++i) {
    const TMapObj& w = *ws.Objects[i];
    const TMapObj& r = *rs.Objects[i];
    // A negative TableID means no table and is not looked up. Each side uses its own map's
    // positions, so table ID 7 in one map and 12 in the other agree if both are, say, the second
    // table.
    CompareObject(d, ObjName(i), w, r, w.TableID >= 0 ? Position(wTables, w.TableID) : -1,
                  r.TableID >= 0 ? Position(rTables, r.TableID) : -1);
  }
  for (size_t i = 0; i < ws.Arrows.size() && !d.Found(); ++i) {
    const TArrow& w = *ws.Arrows[i];
    const TArrow& r = *rs.Arrows[i];
    CompareArrow(d, ArrowName(i), w, r, ws.IndexOfObject(w.Obj[0]), ws.IndexOfObject(w.Obj[1]),
                 rs.IndexOfObject(r.Obj[0]), rs.IndexOfObject(r.Obj[1]));
  }
  if (d.Found()) return d.Verdict();

  d.Fields(StructureFields(), "", *ws.Structure, *rs.Structure);
  const TReadOrder& a = *ws.Structure->ReadOrder;
  const TReadOrder& b = *rs.Structure->ReadOrder;
  d.Check("voci dell'ordine di lettura", a.Count(), b.Count());
  // Built once per map and not per item, so each reading order entry costs one lookup.
  const auto wo = ws.ObjectIndexesByID(), wa = ws.ArrowIndexesByID();
  const auto ro = rs.ObjectIndexesByID(), ra = rs.ArrowIndexesByID();
  // Both counts bound the index, although unequal counts have already set Found() above.
  for (int32_t i = 0; i < a.Count() && i < b.Count() && !d.Found(); ++i) {
    const std::string n = "ordine di lettura, voce " + std::to_string(i + 1);
    d.Fields(ReadItemFields(), n, ReadItemAt(a, i), ReadItemAt(b, i));
    d.Check(n + ", elemento", ItemPosition(a, i, wo, wa), ItemPosition(b, i, ro, ra));
  }
  return d.Verdict();
}

}  // namespace kv::package
