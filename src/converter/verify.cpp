/*
 * Finds the first point where two maps disagree and words it as one Italian phrase. CompareMaps
 * goes from the cheap to the detailed: properties, list lengths, tables, objects, arrows, then the
 * structure with its reading order. One TDiff is passed through it all; once it holds a text,
 * later checks change nothing, so the order of the checks decides which difference is told.
 * Elements are paired by list position, and references between them are turned into positions too,
 * because the two maps number their elements differently.
 */
#include "converter/verify.h"

#include <sstream>
#include <unordered_map>

namespace kv::converter {

namespace {

// Words a value for the message. Being an exact match, this template takes an int32_t before the
// bool overload below can, so 1 prints as 1 and not as sì.
template <class T>
std::string Str(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}
std::string Str(const std::string& v) { return "«" + v + "»"; }
std::string Str(bool v) { return v ? "sì" : "no"; }
// {10, 20} becomes "[10, 20]" and an empty vector "[]"; elements go back through Str, so strings
// in a list keep their quotes.
template <class T>
std::string Str(const std::vector<T>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + Str(v[i]);
  return s + "]";
}

// Collects the first difference only.
class TDiff {
 public:
  // Both values must have the same type, or T cannot be deduced. Check("righe", 3, 4) stores
  // "righe: scritto 3, riletto 4".
  template <class T>
  void Check(const std::string& what, const T& written, const T& read) {
    // A stored text contains fixed words and so is never empty; that lets an empty FText stand for
    // "no difference yet".
    if (!FText.empty() || written == read) return;
    FText = what + ": scritto " + Str(written) + ", riletto " + Str(read);
  }
  bool Found() const { return !FText.empty(); }
  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

std::string ObjName(size_t i) { return "oggetto " + std::to_string(i + 1); }
std::string ArrowName(size_t i) { return "freccia " + std::to_string(i + 1); }

// Table ID -> list position, the first table of an ID.
std::unordered_map<int32_t, int32_t> TablePositions(const TSituation& sit) {
  std::unordered_map<int32_t, int32_t> m;
  // emplace leaves an existing key alone: IDs 7, 9, 7 give 7 -> 0 and 9 -> 1.
  for (size_t i = 0; i < sit.Tables.size(); ++i) m.emplace(sit.Tables[i]->ID, static_cast<int32_t>(i));
  return m;
}

// Gives -1 for an ID that no table has, the value CompareMaps also passes for an object outside
// tables, so the two cases compare as equal.
int32_t Position(const std::unordered_map<int32_t, int32_t>& m, int32_t id) {
  const auto it = m.find(id);
  return it == m.end() ? -1 : it->second;
}

void CompareObject(TDiff& d, const std::string& n, const TMapObj& w, const TMapObj& r, int32_t wTable,
                   int32_t rTable) {
  const TObjParams& p = w.Params;
  const TObjParams& q = r.Params;
  d.Check(n + ", tipo", p.ObjType, q.ObjType);
  d.Check(n + ", posizione del titolo", p.TextLayout, q.TextLayout);
  d.Check(n + ", colore di sfondo", p.BrushColor, q.BrushColor);
  d.Check(n + ", colore del bordo", p.PenColor, q.PenColor);
  // Either side's type would do here: if they differ, the first check has already recorded it and
  // these two change nothing.
  if (q.ObjType == otText) {  // a text object keeps its colours in its title format
    d.Check(n + ", colore di sfondo del testo", w.TitleParams.Background, r.TitleParams.Background);
    d.Check(n + ", colore del testo", w.TitleParams.Foreground, r.TitleParams.Foreground);
  }
  d.Check(n + ", spessore del bordo", p.PenWidth, q.PenWidth);
  d.Check(n + ", cornice", p.FrameImage, q.FrameImage);
  d.Check(n + ", colore del dettaglio", p.DeepFillColor, q.DeepFillColor);
  // Transparency, the custom image flag and the sizes count only when the written object has a
  // picture with both sides above zero.
  const bool picture = w.GetPicture() && w.GetPicture()->Width() > 0 && w.GetPicture()->Height() > 0;
  if (picture) {
    d.Check(n + ", trasparenza", p.Transparent, q.Transparent);
    d.Check(n + ", immagine personalizzata", p.CustomImg, q.CustomImg);
    d.Check(n + ", immagine", true, r.GetPicture() != nullptr);
    // The check above records a lost picture but does not leave the function, so the pointer must
    // still be tested before its sizes are read.
    if (r.GetPicture()) {
      d.Check(n + ", larghezza dell'immagine", w.GetPicture()->Width(), r.GetPicture()->Width());
      d.Check(n + ", altezza dell'immagine", w.GetPicture()->Height(), r.GetPicture()->Height());
    }
  }
  const TAreaInfo& a = w.AreaInfo;
  const TAreaInfo& b = r.AreaInfo;
  d.Check(n + ", x1", a.Area.x1, b.Area.x1);
  d.Check(n + ", y1", a.Area.y1, b.Area.y1);
  d.Check(n + ", x2", a.Area.x2, b.Area.x2);
  d.Check(n + ", y2", a.Area.y2, b.Area.y2);
  d.Check(n + ", larghezza della figura", a.ImageWidth, b.ImageWidth);
  d.Check(n + ", altezza della figura", a.ImageHeight, b.ImageHeight);
  d.Check(n + ", larghezza del testo", a.TextWidth, b.TextWidth);
  d.Check(n + ", altezza del testo", a.TextHeight, b.TextHeight);
  d.Check(n + ", titolo presente", w.HasTitle, r.HasTitle);
  d.Check(n + ", titolo", w.Title, r.Title);
  d.Check(n + ", lingua", w.LangCode(), r.LangCode());
  d.Check(n + ", figli", w.ChildCnt, r.ChildCnt);
  d.Check(n + ", tabella", wTable, rTable);
  // Row and column mean something only inside a table; at -1 they are left out.
  if (wTable >= 0) {
    d.Check(n + ", riga della tabella", w.TableRow, r.TableRow);
    d.Check(n + ", colonna della tabella", w.TableCol, r.TableCol);
  }
  d.Check(n + ", numero di collegamenti", w.Links.size(), r.Links.size());
  // A count mismatch is already recorded and keeps the loop from starting: 3 links written and 2
  // read report the count, not a link.
  for (size_t k = 0; k < w.Links.size() && k < r.Links.size() && !d.Found(); ++k) {
    const std::string l = n + ", collegamento " + std::to_string(k + 1);
    d.Check(l + ", tipo", w.Links[k]->lType, r.Links[k]->lType);
    d.Check(l + ", nome", w.Links[k]->name, r.Links[k]->name);
    d.Check(l + ", indirizzo", w.Links[k]->URI, r.Links[k]->URI);
  }
}

// w0 and w1 are the positions of the written arrow's ends in its own map's object list, r0 and r1
// those of the read arrow, origin first.
void CompareArrow(TDiff& d, const std::string& n, const TArrow& w, const TArrow& r, int32_t w0, int32_t w1,
                  int32_t r0, int32_t r1) {
  d.Check(n + ", origine", w0, r0);
  d.Check(n + ", destinazione", w1, r1);
  d.Check(n + ", tipo", w.Params.ArrowType, r.Params.ArrowType);
  d.Check(n + ", colore", w.Params.PenColor, r.Params.PenColor);
  d.Check(n + ", spessore", w.Params.PenWidth, r.Params.PenWidth);
  d.Check(n + ", sopra gli oggetti", w.Params.DrawOver, r.Params.DrawOver);
  d.Check(n + ", curva", w.Params.Curve, r.Params.Curve);
  d.Check(n + ", punto di controllo x", w.Params.CtrlP.X, r.Params.CtrlP.X);
  d.Check(n + ", punto di controllo y", w.Params.CtrlP.Y, r.Params.CtrlP.Y);
  d.Check(n + ", titolo presente", w.HasTitle, r.HasTitle);
  d.Check(n + ", titolo", w.Title, r.Title);
  d.Check(n + ", lingua", w.LangCode(), r.LangCode());
}

// The reading order's element references as list positions.
int32_t ItemPosition(const TSituation& sit, const TReadOrder& ro, int32_t i,
                     const std::unordered_map<int64_t, int32_t>& objects,
                     const std::unordered_map<int64_t, int32_t>& arrows) {
  const auto& m = ro.GetItemType(i) == ritObject ? objects : arrows;
  if (ro.GetItemType(i) != ritObject && ro.GetItemType(i) != ritArrow) return -1;
  (void)sit;
  // Each ID is looked up in its own map's index: written ID 40 and read ID 3 agree when both
  // elements are third in their lists, as both give 2.
  const auto it = m.find(ro.GetItemID(i));
  return it == m.end() ? -1 : it->second;
}

}  // namespace

// Both maps need a Situation with a Structure and a ReadOrder: these are dereferenced without a
// test.
std::string CompareMaps(const TMap& written, const TMap& read) {
  TDiff d;
  const TMapProperties& p = written.MapProps;
  const TMapProperties& q = read.MapProps;
  d.Check("nome della mappa", p.MapName, q.MapName);
  d.Check("autore", p.Author, q.Author);
  d.Check("classe", p.ClassName, q.ClassName);
  d.Check("data", p.Date, q.Date);
  d.Check("commenti", p.Comments, q.Comments);
  d.Check("lingua della mappa", p.MapLanguage, q.MapLanguage);

  const TSituation& ws = *written.Situation;
  const TSituation& rs = *read.Situation;
  d.Check("numero di oggetti", ws.Objects.size(), rs.Objects.size());
  d.Check("numero di frecce", ws.Arrows.size(), rs.Arrows.size());
  d.Check("numero di tabelle", ws.Tables.size(), rs.Tables.size());
  // The loops below use one index for both maps' lists, so unequal lengths must end the comparison
  // here; otherwise the read map's lists could be indexed past their end.
  if (d.Found()) return d.Text();

  for (size_t i = 0; i < ws.Tables.size() && !d.Found(); ++i) {
    const TTable& a = *ws.Tables[i];
    const TTable& b = *rs.Tables[i];
    const std::string n = "tabella " + std::to_string(i + 1);
    d.Check(n + ", righe", a.nRows, b.nRows);
    d.Check(n + ", colonne", a.nCols, b.nCols);
    d.Check(n + ", alto", a.Top, b.Top);
    d.Check(n + ", sinistra", a.Left, b.Left);
    d.Check(n + ", larghezza", a.Width, b.Width);
    d.Check(n + ", altezza", a.Height, b.Height);
    d.Check(n + ", larghezze delle colonne", a.ColWidth, b.ColWidth);
    d.Check(n + ", altezze delle righe", a.RowHeight, b.RowHeight);
  }
  const auto wTables = TablePositions(ws), rTables = TablePositions(rs);
  for (size_t i = 0; i < ws.Objects.size() && !d.Found(); ++i) {
    const TMapObj& w = *ws.Objects[i];
    const TMapObj& r = *rs.Objects[i];
    CompareObject(d, ObjName(i), w, r, w.TableID >= 0 ? Position(wTables, w.TableID) : -1,
                  r.TableID >= 0 ? Position(rTables, r.TableID) : -1);
  }
  for (size_t i = 0; i < ws.Arrows.size() && !d.Found(); ++i) {
    const TArrow& w = *ws.Arrows[i];
    const TArrow& r = *rs.Arrows[i];
    CompareArrow(d, ArrowName(i), w, r, ws.IndexOfObject(w.Obj[0]), ws.IndexOfObject(w.Obj[1]),
                 rs.IndexOfObject(r.Obj[0]), rs.IndexOfObject(r.Obj[1]));
  }
  if (d.Found()) return d.Text();

  d.Check("struttura presente", ws.Structure->HasStructure, rs.Structure->HasStructure);
  d.Check("struttura modificata", ws.Structure->Edited, rs.Structure->Edited);
  const TReadOrder& a = *ws.Structure->ReadOrder;
  const TReadOrder& b = *rs.Structure->ReadOrder;
  d.Check("voci dell'ordine di lettura", a.Count(), b.Count());
  const auto wo = ws.ObjectIndexesByID(), wa = ws.ArrowIndexesByID();
  const auto ro = rs.ObjectIndexesByID(), ra = rs.ArrowIndexesByID();
  // Items are paired by their place in the order, so two different elements swapped at places 2
  // and 3 are reported at "voce 2".
  for (int32_t i = 0; i < a.Count() && i < b.Count() && !d.Found(); ++i) {
    const std::string n = "ordine di lettura, voce " + std::to_string(i + 1);
    d.Check(n + ", tipo", a.GetItemType(i), b.GetItemType(i));
    d.Check(n + ", livello", a.GetItemLevel(i), b.GetItemLevel(i));
    d.Check(n + ", elemento", ItemPosition(ws, a, i, wo, wa), ItemPosition(rs, b, i, ro, ra));
  }
  return d.Text();
}

}  // namespace kv::converter
