#include "package/readback.h"

#include <filesystem>
#include <span>
#include <unordered_map>

#include "base/filesink.h"
#include "base/sysutil.h"
#include "model/codepage.h"
#include "package/error.h"
#include "package/elements.h"
#include "package/fields.h"
#include "package/xmlutils.h"

namespace kv::package {

namespace {

// Records what a text form changes on its way through the package.
class TLosses {
 public:
  TLosses(std::vector<std::string>& out, std::vector<std::string>& outOfRange) : FOut(out), FOutOfRange(outOfRange) {}
  // A text through the XML text rules.
  std::string Text(const std::string& what, const std::string& value, std::string (*readBack)(const std::string&)) {
    std::string back = readBack(value);
    Note(what, value, back);
    return back;
  }
  // Line ends becoming LF, as XML reads them, is no loss.
  void Note(const std::string& what, const std::string& written, const std::string& back) {
    const std::string a = xml::XmlLineEnds(written), b = xml::XmlLineEnds(back);
    if (a != b) FOut.push_back(what + ": «" + Shown(a) + "» diventa «" + Shown(b) + "»");
  }
  // A number of a field that takes no number below `least`.
  void Range(const std::string& what, const TFieldValue& value, int64_t least) {
    const auto* n = std::get_if<int64_t>(&value);
    if (n && *n < least) FOutOfRange.push_back(what + ": " + std::to_string(*n) + ", meno di " + std::to_string(least));
  }

 private:
  std::vector<std::string>& FOut;
  std::vector<std::string>& FOutOfRange;

  // Line ends, tabs and the characters XML cannot hold (a NUL too) visible,
  // and a backslash doubled, to tell them from it: a value keeps to one line
  // of the log and shows what was dropped.
  static std::string Shown(const std::string& s) { return EscapedText(s, TEscape::Exact); }
};

// The title document as the reader imports it: the writer's HTML of it,
// imported by the same editor.
class TTitleRoundTrip {
 public:
  TTitleRoundTrip(TRichViewEdit* editor, std::string folder) : FEditor(editor), FFolder(std::move(folder)) {}

  TBytes operator()(const TBytes& written) const {
    if (!FEditor || FFolder.empty()) return written;
    FEditor->Clear();
    if (!FEditor->LoadRVFFromStream(written)) FEditor->Clear();
    FEditor->Format();
    TFolderSink sink(FFolder);
    if (const TResult<> saved = FEditor->SaveHTMLTo(sink, "element.html", false); !saved)
      throw TPackageError("titolo non esportato per la verifica: " + saved.Why());
    FEditor->ImportElementHtml((std::filesystem::path(FFolder) / "element.html").string());
    return FEditor->SaveRVFToStream();
  }

 private:
  TRichViewEdit* FEditor;
  std::string FFolder;
};

std::string ObjName(size_t i) { return "oggetto " + std::to_string(i + 1); }
std::string ArrowName(size_t i) { return "freccia " + std::to_string(i + 1); }

// Every field that the reader reads, from the text form the writer gives
// `written` as the reader sees it (`xmlText`: through the XML rules of an
// attribute or of a text element). A value that reads back as another is a
// loss; a text that reads back as another text form too (a number or a
// truth value is compared as a value: a text form may change, as a link to
// a recording travels as its file name). A field the reader does not read
// loses only what XML cannot hold.
template <class Field, class Owner, class Reading>
void ReadFieldsOf(std::span<const Field> fields, const Owner& written, Reading& reading, TLosses& losses,
                  const std::string& element, std::string (*xmlText)(const std::string&) = xml::AttributeReadBack) {
  for (const Field& f : fields) {
    const std::string what = element.empty() ? f.Caption : element + ", " + f.Caption;
    // A text that this reader does not read is written for other readers,
    // and loses what XML cannot hold for them.
    const std::string text = losses.Text(what, f.Text(written), xmlText);
    if (f.Value) losses.Range(what, f.Value(written), f.Least);
    if (!f.Read) continue;
    f.Read(reading, text);
    if (f.ReadValue) losses.Note(what, FieldValueText(f.Value(written)), FieldValueText(f.ReadValue(reading)));
    if constexpr (std::is_same_v<Owner, Reading>) {
      if (f.ReadBack != TReadBack::Written || !f.Value) continue;
      const TFieldValue value = f.Value(written);
      if (std::holds_alternative<int64_t>(value) || std::holds_alternative<bool>(value))
        losses.Note(what, FieldValueText(value), FieldValueText(f.Value(reading)));
      else
        losses.Note(what, text, f.Text(reading));
    }
  }
}

void ExpectTable(const TTable& w, TMap& map, TLosses& losses, size_t i) {
  auto t = std::make_unique<TTable>(&map);
  TTable& e = *t;
  map.Situation->Tables.push_back(std::move(t));
  ReadFieldsOf(TableDataFields(), w, e, losses, "tabella " + std::to_string(i + 1));
  e.ColWidth = w.ColWidth;
  e.RowHeight = w.RowHeight;
}

void ExpectObject(const TMapObj& w, size_t i, TMap& map, const std::unordered_map<int32_t, int32_t>& tables,
                  const TTitleRoundTrip& titles, TLosses& losses) {
  auto owned = std::make_unique<TMapObj>(&map);
  TMapObj& e = *owned;
  map.Situation->Objects.push_back(std::move(owned));
  e.index = static_cast<int32_t>(i);
  const std::string name = ObjName(i);
  TNodeReading reading{e, e.Params, {}};
  // The node data as its reader sees it; the parameters it leaves in
  // `reading` are applied at the end.
  ReadFieldsOf(NodeDataFields(), w, reading, losses, name);
  if (w.TableID >= 0) {
    const auto it = tables.find(w.TableID);
    const int32_t position = it == tables.end() ? -1 : it->second;
    TNodeTable cell;
    ReadFieldsOf(NodeTableFields(), TNodeTable{position, w.TableRow, w.TableCol, {}}, cell, losses, name);
    // The reference names the same table in the package.
    e.TableID = position;
    e.TableRow = cell.TableRow;
    e.TableCol = cell.TableCol;
  }
  ReadFieldsOf(GeometryFields(), w.AreaInfo, e.AreaInfo, losses, name);
  FixNegativeSizes(e.AreaInfo);
  const TElementPicture* picture = w.GetPicture();
  if (picture && picture->Width() > 0 && picture->Height() > 0) {
    ReadFieldsOf(ImageFields(), w, reading, losses, name);
    reading.Params.ImageFile = ImageResource(Ident('n', static_cast<int64_t>(i)));
    reading.Mask.Change_ImageFile = true;
    e.SetCairoImage(picture->Clone());
  }
  if (w.HasTitle) {
    e.HasTitle = true;
    e.Title = losses.Text(name + ", titolo", w.Title, xml::CDataReadBack);
    e.TitleText = titles(w.TitleText);
  }
  e.HasDeep = w.HasDeep;
  for (const auto& l : w.Links) {
    auto link = std::make_unique<TLink>();
    ReadFieldsOf(LinkFields(), *l, *link, losses, name);
    e.Links.push_back(std::move(link));
  }
  e.Apply(reading.Params, reading.Mask);
  e.CompressYArea();
}

void ExpectArrow(const TArrow& w, size_t i, const TSituation& ws, TMap& map, const TTitleRoundTrip& titles,
                 TLosses& losses) {
  TSituation& es = *map.Situation;
  const int32_t from = ws.IndexOfObject(w.Obj[0]), to = ws.IndexOfObject(w.Obj[1]);
  if (from < 0 || to < 0) return;  // not written: the writer refuses such a map
  auto owned = std::make_unique<TArrow>(&map, es.Objects[static_cast<size_t>(from)].get(),
                                        es.Objects[static_cast<size_t>(to)].get());
  TArrow& e = *owned;
  es.Arrows.push_back(std::move(owned));
  const std::string name = ArrowName(i);
  TEdgeReading reading{e, e.Params, {}};
  ReadFieldsOf(EdgeDataFields(), w, reading, losses, name);
  if (w.HasTitle) {
    e.HasTitle = true;
    e.Title = losses.Text(name + ", titolo", w.Title, xml::CDataReadBack);
    e.TitleText = titles(w.TitleText);
  }
  e.Apply(reading.Params, reading.Mask);
  e.UpdateTextArea(true);
}

}  // namespace

TExpectedReadBack ExpectedReadBack(const TMap& written, const std::string& folder) {
  TExpectedReadBack out;
  out.Map = std::make_unique<TMap>(false);
  TMap& map = *out.Map;
  map.RichEdit = written.RichEdit;
  map.TitleLayout = written.TitleLayout;
  TLosses losses(out.Losses, out.OutOfRange);
  const TTitleRoundTrip titles(written.RichEdit, folder);

  ReadFieldsOf(MapPropertyFields(), written.MapProps, map.MapProps, losses, "", xml::CDataReadBack);

  const TSituation& ws = *written.Situation;
  std::unordered_map<int32_t, int32_t> tables;  // table ID -> position, the first of an ID
  for (size_t i = 0; i < ws.Tables.size(); ++i) {
    tables.emplace(ws.Tables[i]->ID, static_cast<int32_t>(i));
    ExpectTable(*ws.Tables[i], map, losses, i);
  }
  for (size_t i = 0; i < ws.Objects.size(); ++i) ExpectObject(*ws.Objects[i], i, map, tables, titles, losses);
  for (size_t i = 0; i < ws.Arrows.size(); ++i) ExpectArrow(*ws.Arrows[i], i, ws, map, titles, losses);

  TSituation& es = *map.Situation;
  ReadFieldsOf(StructureFields(), *ws.Structure, *es.Structure, losses, "");
  const TReadOrder& wo = *ws.Structure->ReadOrder;
  TReadOrder& eo = *es.Structure->ReadOrder;
  eo.Clear();
  const std::vector<int32_t> indexes = ws.ReadOrderIndexes();
  for (int32_t k = 0; k < wo.Count(); ++k) {
    const TReadItem w = ReadItemAt(wo, k, indexes[static_cast<size_t>(k)]);
    TReadItem e;
    ReadFieldsOf(ReadItemFields(), w, e, losses, "ordine di lettura, voce " + std::to_string(k + 1));
    // The item's reference names the same element in the package.
    const bool element = e.Type == ritObject || e.Type == ritArrow;
    eo.AddItem(element ? w.Item : -1, e.Number, e.Type, e.Level);
  }
  es.IndexesToIDs();
  return out;
}

}  // namespace kv::package
