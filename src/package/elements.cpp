/*
 * Turns the objects, arrows and tables of one situation into child elements of a graph node, and
 * sends pictures and HTML to a file sink on the way. WriteNode stores each object's position in
 * the object itself, and WriteEdge later checks and uses it, so nodes come before edges. Most
 * attributes come from the field tables, while identifiers, titles, edge ends and the columns and
 * rows of tables are written directly. One rich-text editor, borrowed from the map, is loaded
 * afresh for each title and detail text. A failure throws and leaves in the document what was
 * already added.
 */
#include "package/elements.h"

#include <cerrno>
#include <system_error>

#include "base/files.h"
#include "base/kvmath.h"
#include "base/sysutil.h"
#include "package/error.h"
#include "package/fields.h"
#include "package/xmlutils.h"

namespace kv::package {

namespace fs = std::filesystem;

using xml::AddAttribute;
using xml::AddCDataElement;
using xml::AddElement;
using xml::BoolToXmlStr;
using xml::ColorToXmlStr;

namespace {

std::string Int(int64_t v) { return std::to_string(v); }

// A folder that already exists is no error to create_directories, so this can be called for each
// attachment; missing parents are made too.
void MakeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw TPackageError(SysMessage("impossibile creare la cartella", folder.string(), ec.value()));
}



}  // namespace

std::string Ident(char letter, int64_t position) {
  std::string s(1, letter);
  s += xml::ElementNumber(position + 1);
  return s;
}

std::string ImageResource(const std::string& id) { return "resources/" + id + "/" + ImageFileName; }

// The last of the three separators counts, so "C:a.wav" gives "a.wav". A path ending in a
// separator gives an empty name, which WrittenLinkUri turns down.
std::string BareFileName(const std::string& path) {
  const size_t sep = path.find_last_of("/\\:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Keeps doc, sit, fields, Files and Text by pointer or reference, so they must outlive the writer.
// The table positions are taken once, here: a table added to the situation or moved in its list
// afterwards is not noticed.
TElementWriter::TElementWriter(pugi::xml_document* doc, pugi::xml_node graph, const TSituation& sit,
                               const TFieldTables& fields, TFileSink& Files, std::string& Text)
    : FDoc(doc), FGraph(graph), FSit(sit), FFiles(Files), FText(&Text), FFields(fields) {
  // Without a map the three members stay empty: no HTML files, no detail text and no copied
  // recordings.
  if (const TMap* map = sit.Map()) {
    FEditor = map->RichEdit;
    FPlainDeepText = map->RVFrontEnd != nullptr;
    FAttachDir = map->AttachDir;
  }
  // An object names its table by ID; the first table of an ID is the one.
  for (size_t i = 0; i < sit.Tables.size(); ++i) FTablePositions.emplace(sit.Tables[i]->ID, static_cast<int32_t>(i));
}

// ---------------------------------------------------------------------------
// Nodes

void TElementWriter::WriteNode(TMapObj& obj, int32_t aIndex) {
  // Set before the parts are written: the image fields build the resource name from obj.index, and
  // NodeRef later finds the object through it.
  obj.index = aIndex;
  const std::string id = Ident('n', aIndex);
  pugi::xml_node node = AddElement(FDoc, FGraph, "node");
  AddAttribute(FDoc, node, "id", id);
  WriteNodeData(node, obj);
  // A negative TableID leaves the element out altogether. An ID that no table of the situation has
  // still gets one, with position -1 and so the reference "t000".
  if (obj.TableID >= 0) WriteNodeTable(node, obj);
  WriteGeometry(node, obj.AreaInfo);
  WriteImage(node, obj, id);
  if (obj.HasTitle) WriteTitle(node, obj, id);
  if (obj.HasDeep && FEditor) WriteDeepText(node, obj, id);
  if (!obj.Links.empty()) WriteLinks(node, obj);
}

void TElementWriter::WriteNodeData(pugi::xml_node node, const TMapObj& obj) {
  pugi::xml_node data = AddElement(FDoc, node, "nodedata");
  for (const TNodeDataField& f : FFields.NodeData) AddAttribute(FDoc, data, f.Xml, f.Text(obj));
}

void TElementWriter::WriteNodeTable(pugi::xml_node node, const TMapObj& obj) {
  const auto it = FTablePositions.find(obj.TableID);
  const TNodeTable cell{it == FTablePositions.end() ? -1 : it->second, obj.TableRow, obj.TableCol, {}};
  pugi::xml_node table = AddElement(FDoc, node, "nodetable");
  for (const TNodeTableField& f : FFields.NodeTable) AddAttribute(FDoc, table, f.Xml, f.Text(cell));
}

void TElementWriter::WriteGeometry(pugi::xml_node node, const TAreaInfo& info) {
  pugi::xml_node g = AddElement(FDoc, node, "geometry");
  for (const TGeometryField& f : FFields.Geometry) AddAttribute(FDoc, g, f.Xml, f.Text(info));
}

void TElementWriter::WriteImage(pugi::xml_node node, const TMapObj& obj, const std::string& id) {
  // The file has a fixed name: the picture's own name is only recorded.
  TBytes png;
  if (!obj.GetPngBytes(png)) return;
  const std::string file = ImageResource(id);
  // Stored before the element is added, so a file the sink refuses leaves no "image" element
  // without its picture.
  if (const TResult<> put = FFiles.Put(file, png.data(), png.size()); !put)
    throw TPackageError("immagine di " + id + " non esportata: " + put.Why());
  pugi::xml_node image = AddElement(FDoc, node, "image");
  for (const TImageField& f : FFields.Image) AddAttribute(FDoc, image, f.Xml, f.Text(obj));
}

// Objects and arrows write their titles alike.
template <class E>
void TElementWriter::WriteTitle(pugi::xml_node parent, E& element, const std::string& id) {
  // The plain title and its collected line need no editor, so they come before the test that ends
  // the method for a map without one.
  AddCDataElement(FDoc, parent, "titletext", element.Title);
  Collect(element.Title);
  if (!FEditor) return;
  FEditor->Clear();
  if (!FEditor->LoadRVFFromStream(element.TitleText)) {
    // Rebuilt from the plain title through the same editor, which then
    // holds it; with nothing to rebuild, the half-read stream is dropped.
    element.UpdateTitleStreamFromText();
    if (element.TitleText.empty()) FEditor->Clear();
  }
  FEditor->Format();
  ExportHtml(ResourceFolder(id) + "title/", false, "titolo di " + id);
}

// Needs an editor, which WriteNode has tested. The HTML is written in any case, the "deeptext"
// element and the collected line only with FPlainDeepText. Both take their text from the editor
// after loading, so a stream that does not load gives an empty text there as well.
void TElementWriter::WriteDeepText(pugi::xml_node node, TMapObj& obj, const std::string& id) {
  FEditor->Clear();
  if (!FEditor->LoadRVFFromStream(obj.DeepText)) FEditor->Clear();  // exported empty
  FEditor->Format();
  ExportHtml(ResourceFolder(id) + "deep/", true, "testo di dettaglio di " + id);
  if (!FPlainDeepText) return;
  const std::string text = FEditor->GetFullTextNL();
  AddCDataElement(FDoc, node, "deeptext", text);
  Collect(text);
}

void TElementWriter::WriteLinks(pugi::xml_node node, const TMapObj& obj) {
  pugi::xml_node links = AddElement(FDoc, node, "links");
  for (size_t k = 0; k < obj.Links.size(); ++k) {
    const TLink& link = *obj.Links[k];
    pugi::xml_node l = AddElement(FDoc, links, "link");
    AddAttribute(FDoc, l, "id", Int(static_cast<int64_t>(k) + 1));
    for (const TLinkField& f : FFields.Link) AddAttribute(FDoc, l, f.Xml, f.Text(link));
    Collect(link.name);
    // Does more than collect: LinkUri is also what copies a recording to the attachment folder.
    // The "uri" attribute above comes from WrittenLinkUri, which copies nothing, so without this
    // call the document would name a file that was not put there.
    Collect(LinkUri(link));
  }
}

// Only a "Rec" link whose file exists at this moment is shortened: "/maps/rec/a.wav" becomes
// "a.wav". Other links, and a recording whose file is not found, keep their address unchanged.
// `travels` is cleared first, so that each early return reports false.
std::string WrittenLinkUri(const TLink& link, bool* travels) {
  if (travels) *travels = false;
  if (link.lType != "Rec" || !IsRegularFile(link.URI)) return link.URI;
  const std::string name = BareFileName(link.URI);
  if (name.empty() || name == "." || name == "..") return link.URI;  // no name of its own to travel under
  if (travels) *travels = true;
  return name;
}

std::string TElementWriter::LinkUri(const TLink& link) {
  bool travels = false;
  const std::string uri = WrittenLinkUri(link, &travels);
  // With no attachment folder the bare name is still returned, but no file is copied.
  if (travels && !FAttachDir.empty()) CopyAttachment(link.URI, uri);
  return uri;
}

void TElementWriter::CopyAttachment(const std::string& source, const std::string& name) {
  // `name` holds no separator and is neither "." nor "..": the copy stays in
  // the attachment folder.
  const fs::path target = fs::path(FAttachDir) / name;
  // Compares the spelling of the paths only; the equivalent test below finds the same file under
  // another spelling or through a link.
  if (target == fs::path(source)) return;
  MakeFolder(target.parent_path());
  std::error_code ec;
  if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) return;
  // A link in the folder is replaced, not followed out of it.
  if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
  // Whatever the probes above left in ec says nothing about the copy; from here on only
  // copy_file's own result decides.
  ec.clear();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) throw TPackageError("registrazione non copiata: " + SysMessage("file", target.string(), ec.value()));
}

// ---------------------------------------------------------------------------
// Edges

void TElementWriter::WriteEdge(TArrow& arrow, int32_t aIndex) {
  const std::string id = Ident('e', aIndex);
  pugi::xml_node edge = AddElement(FDoc, FGraph, "edge");
  AddAttribute(FDoc, edge, "id", id);
  AddAttribute(FDoc, edge, "directed", BoolToXmlStr(arrow.Params.ArrowType != atNone));
  AddAttribute(FDoc, edge, "source", NodeRef(arrow.Obj[0], id));
  AddAttribute(FDoc, edge, "target", NodeRef(arrow.Obj[1], id));
  WriteEdgeData(edge, arrow);
  if (arrow.HasTitle) WriteTitle(edge, arrow, id);
}

void TElementWriter::WriteEdgeData(pugi::xml_node edge, const TArrow& arrow) {
  pugi::xml_node data = AddElement(FDoc, edge, "edgedata");
  for (const TEdgeDataField& f : FFields.EdgeData) AddAttribute(FDoc, data, f.Xml, f.Text(arrow));
}

// Accepts an end only if its index is in range and that very object stands there. The pointer test
// turns down an object of another situation whose index happens to fit, and an index left from an
// earlier list. A null end throws too.
std::string TElementWriter::NodeRef(const TMapObj* obj, const std::string& edgeId) const {
  // The node writer left each object its position; an end that is not one of
  // the situation's objects would make a document that does not read back.
  const bool listed = obj && obj->index >= 0 && obj->index < FSit.ObjectCount() &&
                      FSit.Objects[static_cast<size_t>(obj->index)].get() == obj;
  if (!listed) throw TPackageError("la freccia " + edgeId + " collega un oggetto che non è nella mappa");
  return Ident('n', obj->index);
}

// ---------------------------------------------------------------------------
// Tables

void TElementWriter::WriteTable(const TTable& t, int32_t aIndex) {
  // aIndex must be the table's position in the situation's list: nodes refer to tables through
  // FTablePositions, so the first table has to be "t001" in both places.
  pugi::xml_node table = AddElement(FDoc, FGraph, "table");
  AddAttribute(FDoc, table, "id", Ident('t', aIndex));
  pugi::xml_node data = AddElement(FDoc, table, "tabledata");
  for (const TTableDataField& f : FFields.TableData) AddAttribute(FDoc, data, f.Xml, f.Text(t));
  pugi::xml_node columns = AddElement(FDoc, table, "columns");
  // Columns, and rows below, follow the lengths of the two size lists, not the "cols" and "rows"
  // counts written in "tabledata".
  for (size_t k = 0; k < t.ColWidth.size(); ++k) {
    pugi::xml_node c = AddElement(FDoc, columns, "column");
    AddAttribute(FDoc, c, "id", Int(static_cast<int64_t>(k) + 1));
    AddAttribute(FDoc, c, "width", Int(t.ColWidth[k]));
  }
  pugi::xml_node rows = AddElement(FDoc, table, "rows");
  for (size_t k = 0; k < t.RowHeight.size(); ++k) {
    pugi::xml_node r = AddElement(FDoc, rows, "row");
    AddAttribute(FDoc, r, "id", Int(static_cast<int64_t>(k) + 1));
    AddAttribute(FDoc, r, "height", Int(t.RowHeight[k]));
  }
}

// ---------------------------------------------------------------------------
// HTML files

void TElementWriter::ExportHtml(const std::string& folder, bool itemImageFileNames, const std::string& what) {
  // Saves whatever the editor holds at the moment, so the caller must have loaded and formatted
  // it. `folder` ends in "/", and `what` only opens the error message.
  const std::string file = folder + "element.html";
  if (const TResult<> saved = FEditor->SaveHTMLTo(FFiles, file, itemImageFileNames); !saved)
    throw TPackageError(what + " non esportato: " + saved.Why());
}

}  // namespace kv::package
