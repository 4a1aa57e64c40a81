/*
 * Rebuilds a map's situation from the GraphML document and the resource files of an unpacked
 * package. The text is brought to UTF-8, parsed and checked against the limits of TReadOptions
 * before any element is created; then tables, nodes, edges, reading order and extras are loaded in
 * that order. The order matters because each loader records its element's identifier in the map's
 * MLT, and later elements resolve their references there. Field tables drive the parsing of
 * attributes, while titles and deep texts pass through the map's rich-text editor. Failures inside
 * are thrown and reach the callers of the Load...Text and Load...Nova entry points as a TResult.
 */
#include "package/reader.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <system_error>

#include "base/kvmath.h"
#include "base/sysutil.h"
#include "model/globals.h"
#include "package/elements.h"
#include "package/error.h"
#include "package/fields.h"
#include "package/xmlutils.h"

namespace kv::package {

namespace fs = std::filesystem;

using xml::FindNode;
using xml::FindNodes;
using xml::GetAttrValue;
using xml::XmlStrToColor;

namespace {

int32_t AttrInt(pugi::xml_node n, const char* name, int32_t def) { return ParseInt(GetAttrValue(n, name), def); }
TColor AttrColor(pugi::xml_node n, const char* name) { return XmlStrToColor(GetAttrValue(n, name)); }

// Every field of the table that the reader reads, from the element's
// attributes (a missing one reads as its default).
template <class Field, class Reading>
void ReadFields(std::span<const Field> fields, pugi::xml_node element, Reading& reading) {
  for (const Field& f : fields)
    if (f.Read) f.Read(reading, GetAttrValue(element, f.Xml));
}

std::string Decoded(pugi::xml_node n) { return xml::DecodeEntities(xml::GetNodeText(n, 2)); }

// Starts at byte 2, past the byte-order mark, and takes two bytes a turn; an odd byte left at the
// end is dropped.
std::string FromUtf16(const std::string& b, bool bigEndian) {
  std::string out;
  out.reserve(b.size());
  // Needs i + 1 < b.size(). The casts to uint8_t keep bytes from 0x80 up from being sign-extended
  // into the other half.
  auto unit = [&](size_t i) {
    const auto hi = static_cast<uint8_t>(b[bigEndian ? i : i + 1]), lo = static_cast<uint8_t>(b[bigEndian ? i + 1 : i]);
    return static_cast<uint32_t>(hi << 8 | lo);
  };
  for (size_t i = 2; i + 1 < b.size(); i += 2) {
    uint32_t c = unit(i);
    // A high surrogate is paired only if two more bytes follow; one at the very end falls to the
    // branch below and becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
      const uint32_t d = unit(i + 2);
      if (d >= 0xDC00 && d < 0xE000) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        i += 2;
      } else {
        // The unit after a lone high surrogate is not consumed, so D800 0041 gives U+FFFD and then
        // "A".
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, static_cast<char32_t>(c));
  }
  return out;
}

// Whole file, refused above `limit` bytes; a missing file gives the empty text.
std::string ReadFileText(const std::string& path, size_t limit) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  if (!fs::is_regular_file(path, ec)) throw TPackageError("«" + path + "» non è un file");
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw TPackageError("impossibile leggere «" + path + "»");
  // Tested before the string is allocated, so an oversized file costs no memory.
  if (size > limit) throw TPackageError("il documento «" + path + "» è troppo grande");
  std::ifstream f(path, std::ios::binary);
  std::string s(static_cast<size_t>(size), '\0');
  // A file that has shrunk since its size was taken gives fewer bytes than asked, which counts as
  // a failure rather than as a shorter document.
  if (!f.read(s.data(), static_cast<std::streamsize>(size))) throw TPackageError("impossibile leggere «" + path + "»");
  return s;
}

// Properties are child elements, not attributes, so ReadFields does not serve here. Read is called
// without a test: every entry of MapPropertyFields must have one.
void ReadMapProps(TMap* map, pugi::xml_node graph) {
  pugi::xml_node props = FindNode(graph, "./mapprops");
  if (!props || !map) return;
  for (const TMapPropertyField& f : MapPropertyFields())
    f.Read(map->MapProps, xml::DecodeEntities(xml::GetChildrenText(props, f.Xml, 2)));
}

// Runs after nodes and edges, whose identifiers must already be in `mlt`. Without a readorder
// element the situation's present order is left alone; with one, even an empty one, it is
// replaced.
void ReadStructure(TSituation& sit, const TMapLoadTranslator& mlt, pugi::xml_node graph) {
  pugi::xml_node structure = FindNode(graph, "./structure");
  if (!structure) return;
  ReadFields(StructureFields(), structure, *sit.Structure);
  pugi::xml_node order = FindNode(structure, "./readorder");
  if (!order) return;
  TReadOrder& ro = *sit.Structure->ReadOrder;
  ro.Clear();
  for (pugi::xml_node ri : order.children("readitem")) {
    TReadItem item;
    ReadFields(ReadItemFields(), ri, item);
    // Ref is looked up only once the whole item is read, because its type decides whether it names
    // an object or an arrow. Items of other types keep the Item that TReadItem starts with.
    if (item.Type == ritObject) item.Item = mlt.GetObjectIndex(item.Ref);
    if (item.Type == ritArrow) item.Item = mlt.GetArrowIndex(item.Ref);
    ro.AddItem(item.Item, item.Number, item.Type, item.Level);
  }
}

void ReadExtra(TMap* map, pugi::xml_node graph) {
  if (!map) return;
  pugi::xml_node extra = FindNode(graph, "./extra");
  // The whole element is also kept as text; of its contents only the background colour is
  // interpreted here, and a missing one leaves the map's colour unchanged.
  map->XmlExtraContent = xml::NodeToXmlText(extra);
  if (pugi::xml_node bg = FindNode(extra, "./background")) map->Background = AttrColor(bg, "color");
}

// An identifier that names one folder: no separator, not "." or "..".
bool PlainName(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The unsigned type matters: as signed chars the bytes of a non-ASCII UTF-8 letter would be
  // negative, hence below 0x20, and the identifier would be refused.
  for (unsigned char c : id)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
  return true;
}

void ReadSituation(TSituation& sit, const std::string& fileText, const std::string& MapTmpDir,
                   const TReadOptions& options) {
  TMap* map = sit.Map();
  TMapLoadTranslator ownMlt;
  TMapLoadTranslator& mlt = map ? map->MLT : ownMlt;
  // Identifiers of a document read earlier must not resolve references of this one.
  mlt.Clear();
  if (fileText.size() > options.MaxDocumentBytes) throw TPackageError("il documento è troppo grande");
  std::string text = DocumentText(fileText);
  // Elements below the root are read in no namespace.
  if (text.find("<graph xmlns=\"\"") == std::string::npos) {
    // 7 is the length of "<graph ", so <graph id="G"> becomes <graph xmlns="" id="G">.
    const size_t at = text.find("<graph ");
    if (at != std::string::npos) text.insert(at + 7, "xmlns=\"\" ");
  }
  std::unique_ptr<pugi::xml_document> doc;
  try {
    if (!xml::ParseXmlText(text, doc)) throw TPackageError("documento XML non leggibile");
  } catch (const xml::TXmlParseError& e) {
    throw TPackageError(std::string("documento XML non valido: ") + e.what());
  }
  pugi::xml_node root = xml::GetDocumentElement(doc.get());
  pugi::xml_node graph = FindNode(root, "./graph");
  if (!graph) throw TPackageError("il documento non contiene il grafo della mappa");

  // Counts just the direct children of the graph, the same ones the loops below turn into
  // elements.
  size_t elements = 0;
  for (pugi::xml_node n : graph.children()) {
    const std::string_view name = n.name();
    if (name == "node" || name == "edge" || name == "table") ++elements;
  }
  // With the defaults, 1,000,000 bytes would allow 7812 elements, so the floor of 100000 holds; 64
  // MiB allow 524288. An ElementBytes of 0 counts as 1, to avoid dividing by zero.
  const size_t allowed = std::max(options.MaxElements, fileText.size() / std::max<size_t>(options.ElementBytes, 1));
  if (elements > allowed)
    throw TPackageError("il documento ha troppi elementi per la sua dimensione (" + std::to_string(elements) +
                             ", al massimo " + std::to_string(allowed) + ")");

  ReadMapProps(map, graph);
  int32_t k = 0;
  // Tables come first because a node resolves its nodetable reference while it loads. `k` restarts
  // at 0 for each kind and the edges use it to index sit.Objects, so the lists must be empty on
  // entry.
  for (pugi::xml_node n : graph.children("table")) {
    auto table = std::make_unique<TTable>(map);
    LoadTableFromFileNova(*table, k++, n, map);
    sit.Tables.push_back(std::move(table));
  }
  k = 0;
  for (pugi::xml_node n : graph.children("node")) {
    auto obj = std::make_unique<TMapObj>(map);
    LoadObjectFromFileNova(*obj, k++, n, MapTmpDir, options);
    // Added only once loaded: if the loader throws, the unfinished object is destroyed and the
    // earlier ones stay.
    sit.Objects.push_back(std::move(obj));
  }
  k = 0;
  for (pugi::xml_node n : graph.children("edge")) {
    const int32_t s = mlt.GetObjectIndex(GetAttrValue(n, "source"));
    const int32_t t = mlt.GetObjectIndex(GetAttrValue(n, "target"));
    const std::string id = GetAttrValue(n, "id");
    // Checked before the casts to size_t, which would turn a negative index into a huge one. The
    // arrow takes plain pointers to its two objects; sit.Objects owns them, and growth of the list
    // does not move them.
    if (s < 0 || s >= sit.ObjectCount() || t < 0 || t >= sit.ObjectCount())
      throw TPackageError("la freccia «" + id + "» collega un oggetto che non è nella mappa");
    auto arrow = std::make_unique<TArrow>(map, sit.Objects[static_cast<size_t>(s)].get(),
                                          sit.Objects[static_cast<size_t>(t)].get());
    LoadArrowFromFileNova(*arrow, k++, n, MapTmpDir);
    sit.Arrows.push_back(std::move(arrow));
  }
  ReadStructure(sit, mlt, graph);
  ReadExtra(map, graph);
  sit.IndexesToIDs();
}


// The editor's document after importing the file, as RVF; none without an
// editor or file.
bool ImportHtml(TMap* map, const std::string& file, TBytes& rvf) {
  // On false `rvf` is untouched. An empty `file` is how ResourceFile reports a resource it did not
  // find.
  if (!map || !map->RichEdit || file.empty()) return false;
  map->RichEdit->ImportElementHtml(file);
  rvf = map->RichEdit->SaveRVFToStream();
  return true;
}

}  // namespace

std::string DocumentText(const std::string& b) {
  if (b.starts_with("\xEF\xBB\xBF")) return b.substr(3);
  // The UTF-16 text is passed with its mark, which FromUtf16 skips itself.
  if (b.starts_with("\xFF\xFE")) return FromUtf16(b, false);
  if (b.starts_with("\xFE\xFF")) return FromUtf16(b, true);
  return b;
}

std::string ResourceFile(const std::string& MapTmpDir, const std::string& id, const std::string& relative) {
  if (MapTmpDir.empty() || !PlainName(id)) return {};
  std::error_code ec;
  const fs::path root = fs::canonical(MapTmpDir, ec);
  if (ec) return {};
  // The weak form accepts a path that does not exist; whether a regular file is there is tested
  // last.
  const fs::path file = fs::weakly_canonical(root / "resources" / id / relative, ec);
  if (ec) return {};
  // Compares whole path components after links are resolved. With root /tmp/p, a file in
  // /tmp/p/resources gives "resources/...", while one in /tmp/pq gives "../pq/..." and is refused,
  // though its text begins like the root.
  const fs::path inside = file.lexically_relative(root);
  if (inside.empty() || inside == "." || *inside.begin() == "..") return {};
  if (!fs::is_regular_file(file, ec) || ec) return {};
  return file.string();
}

void LoadTableFromFileNova(TTable& t, int32_t aIndex, pugi::xml_node node, TMap* map) {
  // Registered before the early return below, so a table without tabledata can still be referred
  // to by nodes.
  if (map) map->MLT.AddTable(GetAttrValue(node, "id"), aIndex);
  pugi::xml_node data = FindNode(node, "./tabledata");
  if (!data) return;
  ReadFields(TableDataFields(), data, t);
  for (pugi::xpath_node c : FindNodes(node, "./columns/column")) t.ColWidth.push_back(AttrInt(c.node(), "width", 0));
  for (pugi::xpath_node r : FindNodes(node, "./rows/row")) t.RowHeight.push_back(AttrInt(r.node(), "height", 0));
}

void LoadObjectFromFileNova(TMapObj& obj, int32_t aIndex, pugi::xml_node node, const std::string& MapTmpDir,
                            const TReadOptions& options) {
  TMap* map = obj.Map;
  obj.index = aIndex;
  const std::string id = GetAttrValue(node, "id");
  if (map) map->MLT.AddObject(id, aIndex);
  // The mask starts empty and marks the parameters the document sets; Apply at the end takes both
  // together.
  TNodeReading reading{obj, obj.Params, {}};
  TObjParams& p = reading.Params;
  TObjParamsMask& m = reading.Mask;

  if (pugi::xml_node d = FindNode(node, "./nodedata")) ReadFields(NodeDataFields(), d, reading);
  if (pugi::xml_node t = FindNode(node, "./nodetable")) {
    TNodeTable cell;
    ReadFields(NodeTableFields(), t, cell);
    obj.TableID = map ? map->MLT.GetTableIndex(cell.Ref) : -1;
    obj.TableRow = cell.TableRow;
    obj.TableCol = cell.TableCol;
  }
  if (pugi::xml_node g = FindNode(node, "./geometry")) {
    TAreaInfo& a = obj.AreaInfo;
    ReadFields(GeometryFields(), g, a);
    FixNegativeSizes(a);
  }
  if (pugi::xml_node im = FindNode(node, "./image")) {
    const std::string file = ResourceFile(MapTmpDir, id, ImageFileName);
    if (!file.empty()) {
      // The file name is recorded even if the picture is then not decoded.
      p.ImageFile = file;
      m.Change_ImageFile = true;
    }
    ReadFields(ImageFields(), im, reading);
    if (!file.empty() && options.Pictures) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(file, ec);
      // The document limit also bounds the picture's buffer. A picture that is too large or cannot
      // be read raises no error here: the object just gets none.
      if (!ec && size <= options.MaxDocumentBytes) {
        std::ifstream f(file, std::ios::binary);
        TBytes bytes(static_cast<size_t>(size));
        if (f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
          obj.SetCairoImage(options.Pictures->Decode(".PNG", bytes));
      }
    }
  }
  if (pugi::xml_node tt = FindNode(node, "./titletext")) {
    // The element alone makes a title, even when its HTML resource is missing; a deep text below
    // counts only if its document was imported.
    obj.HasTitle = true;
    obj.Title = Decoded(tt);
    ImportHtml(map, ResourceFile(MapTmpDir, id, "title/element.html"), obj.TitleText);
  }
  if (FindNode(node, "./deeptext")) {
    if (ImportHtml(map, ResourceFile(MapTmpDir, id, "deep/element.html"), obj.DeepText)) obj.HasDeep = true;
  }
  if (pugi::xml_node links = FindNode(node, "./links")) {
    for (pugi::xml_node l : links.children("link")) {
      auto link = std::make_unique<TLink>();
      ReadFields(LinkFields(), l, *link);
      obj.Links.push_back(std::move(link));
    }
  }
  // Done last, when fields, geometry and picture are in place. ExpectObject in readback.cpp ends
  // with the same two calls, so a change of these steps must be made there too.
  obj.Apply(p, m);
  obj.CompressYArea();
}

void LoadArrowFromFileNova(TArrow& arrow, int32_t aIndex, pugi::xml_node node, const std::string& MapTmpDir) {
  TMap* map = arrow.Map;
  const std::string id = GetAttrValue(node, "id");
  if (map) map->MLT.AddArrow(id, aIndex);
  TEdgeReading reading{arrow, arrow.Params, {}};
  if (pugi::xml_node d = FindNode(node, "./edgedata")) ReadFields(EdgeDataFields(), d, reading);
  if (pugi::xml_node tt = FindNode(node, "./titletext")) {
    arrow.HasTitle = true;
    arrow.Title = Decoded(tt);
    ImportHtml(map, ResourceFile(MapTmpDir, id, "title/element.html"), arrow.TitleText);
  }
  // ExpectArrow mirrors this ending: parameters first, then the text area, with the title already
  // set.
  arrow.Apply(reading.Params, reading.Mask);
  arrow.UpdateTextArea(true);
}

TResult<> LoadSituationFromText(TSituation& sit, const std::string& text, const std::string& MapTmpDir,
                                const TReadOptions& options) {
  return Guarded([&] { ReadSituation(sit, text, MapTmpDir, options); });
}

TResult<> LoadSituationFromFileNova(TSituation& sit, const std::string& FileName, const std::string& MapTmpDir,
                                    const TReadOptions& options) {
  return Guarded([&] {
    // ReadSituation clears this too, but reading the file may throw before it is reached, and old
    // identifiers would then remain.
    if (sit.Map()) sit.Map()->MLT.Clear();
    ReadSituation(sit, ReadFileText(FileName, options.MaxDocumentBytes), MapTmpDir, options);
  });
}

TResult<> LoadMapFromFileNova(TMap& map, const std::string& aGMLFileName, const std::string& aMapFileName,
                              const std::string& aMapTmpDir, bool aIsModel, const TReadOptions& options) {
  TResult<> ok = LoadSituationFromFileNova(*map.Situation, aGMLFileName, aMapTmpDir, options);
  // A model leaves the map's file name and own name as they were.
  if (!aIsModel) {
    map.FileName = aMapFileName;
    map.name = TMap::GetMapName(map.FileName);
    map.HasOwnName = true;
  }
  map.ArrangeAllTables();
  // Fills in the user's language only if the document gave none, and before the undo state is
  // saved, so that state already holds the language and the arranged tables.
  if (map.MapProps.MapLanguage.empty()) map.MapProps.MapLanguage = UserParams().SpellCheck.LangCode;
  map.SaveUndoSituation();
  return ok;
}

}  // namespace kv::package
