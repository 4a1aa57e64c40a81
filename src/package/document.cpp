/*
 * Builds the GraphML document of a situation as a tree in memory and saves it at the end, while
 * the element resources go to a file sink. SaveMapToFileNova calls SaveToFileNova, which runs
 * BuildAndSave and turns its exceptions into a failed result. The parts follow a fixed order: map
 * properties, structure, nodes, edges, tables, then the extra content. One element writer serves
 * all nodes, edges and tables, as edges depend on what it learned from the nodes.
 */
#include "package/document.h"

#include <cerrno>

#include "base/sysutil.h"
#include "package/error.h"
#include "package/elements.h"
#include "package/fields.h"
#include "package/xmlutils.h"

namespace kv::package {

using xml::AddAttribute;
using xml::AddCDataElement;
using xml::AddElement;
using xml::BoolToXmlStr;

namespace {

std::string Int(int64_t v) { return std::to_string(v); }

void WriteMapProps(pugi::xml_document* doc, pugi::xml_node graph, const TSituation& sit, const TFieldTables& fields) {
  pugi::xml_node props = AddElement(doc, graph, "mapprops");
  AddAttribute(doc, props, "nodes", Int(sit.ObjectCount()));
  AddAttribute(doc, props, "edges", Int(sit.ArrowCount()));
  AddAttribute(doc, props, "tables", Int(static_cast<int64_t>(sit.Tables.size())));
  const TMap* map = sit.Map();
  // Stands in when the situation belongs to no map, so the property elements are still written,
  // with default values. It must live as long as the reference p below.
  const TMapProperties unbound;
  const TMapProperties& p = map ? map->MapProps : unbound;
  for (const TMapPropertyField& f : fields.MapProperty) AddCDataElement(doc, props, f.Xml, f.Text(p));
}

void WriteStructure(pugi::xml_document* doc, pugi::xml_node graph, const TSituation& sit, const TFieldTables& fields) {
  const TStructure& st = *sit.Structure;
  pugi::xml_node structure = AddElement(doc, graph, "structure");
  for (const TStructureField& f : fields.Structure) AddAttribute(doc, structure, f.Xml, f.Text(st));
  const TReadOrder& ro = *st.ReadOrder;
  pugi::xml_node order = AddElement(doc, structure, "readorder");
  // An empty reading order still gets its element, with a count of 0 and no items.
  AddAttribute(doc, order, "count", Int(ro.Count()));
  // Each item names its element by its position, as the element is written.
  const std::vector<int32_t> indexes = sit.ReadOrderIndexes();
  for (int32_t k = 0; k < ro.Count(); ++k) {
    // The index list runs parallel to the reading order: entry k is the position of the element
    // that item k names.
    const TReadItem item = ReadItemAt(ro, k, indexes[static_cast<size_t>(k)]);
    pugi::xml_node ri = AddElement(doc, order, "readitem");
    for (const TReadItemField& f : fields.ReadItem) AddAttribute(doc, ri, f.Xml, f.Text(item));
  }
}

void BuildAndSave(const TSituation& sit, const std::string& FileName, TFileSink& Files, std::string& Text, bool AsModel,
                  const TFieldTables& fields) {
  std::unique_ptr<pugi::xml_document> owned;
  // Parsing a minimal text gives the document its root element, which is fetched again below.
  if (!xml::ParseXmlText("<graphml/>", owned)) throw TPackageError("documento XML non creato");
  pugi::xml_document* doc = owned.get();
  // Prepended, because an XML declaration must stand before the root element.
  pugi::xml_node decl = doc->prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = xml::GetDocumentElement(doc);
  AddAttribute(doc, root, "xmlns", GraphMLNamespace);
  AddAttribute(doc, root, "xmlns:xsi", XsiNamespace);
  AddAttribute(doc, root, "xsi:schemaLocation", GraphMLNamespace);
  pugi::xml_node graph = AddElement(doc, root, "graph");
  // An empty xmlns takes the graph and its descendants out of the default namespace declared on
  // the root.
  AddAttribute(doc, graph, "xmlns", "");
  AddAttribute(doc, graph, "id", "map");
  AddAttribute(doc, graph, "edgedefault", "directed");
  WriteMapProps(doc, graph, sit, fields);
  // A model has no structure element at all, not an empty one.
  if (!AsModel) WriteStructure(doc, graph, sit, fields);
  // Nodes first: every object learns its position, by which edges name it.
  TElementWriter elements(doc, graph, sit, fields, Files, Text);
  // The index passed along is the position by which the reading order and the edges refer to the
  // object, so the nodes must be written in list order.
  for (int32_t i = 0; i < sit.ObjectCount(); ++i) elements.WriteNode(*sit.Objects[static_cast<size_t>(i)], i);
  for (int32_t i = 0; i < sit.ArrowCount(); ++i) elements.WriteEdge(*sit.Arrows[static_cast<size_t>(i)], i);
  for (size_t i = 0; i < sit.Tables.size(); ++i) elements.WriteTable(*sit.Tables[i], static_cast<int32_t>(i));
  const TMap* map = sit.Map();
  // The extra text does not enter the tree: an empty "extra" element is added and the text is
  // handed to the save call. Without text there is no such element.
  const std::string extra = map ? map->XmlExtraContent : std::string();
  if (!extra.empty()) AddElement(doc, graph, "extra");
  // Optional hook, run after all other content and before saving, so what it adds to the graph
  // still reaches the file.
  if (fields.Planted) fields.Planted(graph, Files);
  // A failed save becomes an exception, so it leaves by the same route as a failure while the tree
  // is built.
  if (const TResult<> saved = xml::SaveXmlDocument(doc, FileName, extra); !saved) throw TPackageError(saved.Why());
}

}  // namespace

TResult<> SaveToFileNova(const TSituation& sit, const std::string& FileName, const std::string& MapTmpDir,
                         std::string& Text, bool Exporting, bool AsModel) {
  // Lives until the call below has returned, which covers all writing of resources.
  TFolderSink files(MapTmpDir);
  return SaveToFileNova(sit, FileName, files, Text, Exporting, AsModel);
}

TResult<> SaveToFileNova(const TSituation& sit, const std::string& FileName, TFileSink& Files, std::string& Text,
                         bool /*Exporting*/, bool AsModel, const TFieldTables& fields) {
  // std::bad_alloc derives from std::exception, so its handler must come first or running out of
  // memory would be returned as an ordinary failure.
  try {
    BuildAndSave(sit, FileName, Files, Text, AsModel, fields);
    return {};
  } catch (const std::bad_alloc&) {
    throw;  // not a failure of the document: the caller reports it
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

bool SaveMapToFileNova(TMap& map, const std::string& aGMLFileName, const std::string& aMapFileName,
                       const std::string& aMapTmpDir, std::string& Text, bool Exporting, bool AsModel) {
  // On failure the map keeps its name and save state, and the reason is dropped, since the caller
  // gets only a bool. Text may already have grown.
  if (!SaveToFileNova(*map.Situation, aGMLFileName, aMapTmpDir, Text, Exporting, AsModel)) return false;
  // Exporting matters only here; the document itself is written the same way with or without it.
  if (!Exporting && !AsModel) {
    map.FileName = aMapFileName;
    // Each step uses the one before: the name is derived from the new FileName and then copied
    // into the map properties.
    map.name = TMap::GetMapName(map.FileName);
    map.MapProps.MapName = map.name;
    map.HasOwnName = true;
    map.SetSavePoint();
  }
  return true;
}

}  // namespace kv::package
