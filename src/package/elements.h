// The element entries of the package document: one "node" per map object,
// one "edge" per arrow and one "table" per table, the objects' and arrows'
// resource files below "resources", and their plain texts for "text.txt".
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "base/filesink.h"
#include "model/map.h"
#include "package/fields.h"

namespace kv::package {

// Element identifier: a letter and the list position + 1 ("n001", "e012",
// "t1000"); position -1 (an element that is gone) gives "n000".
std::string Ident(char letter, int64_t position);

// The last part of a path, split at "/", "\" and ":" alike (the maps come
// from Windows, the files they name may live here): "C:\doc\a.wav" -> "a.wav".
std::string BareFileName(const std::string& path);

// An element's picture, below its resource folder, and its name in the
// package.
constexpr const char* ImageFileName = "image/image.png";
std::string ImageResource(const std::string& id);

// The address a link is written with: a recording that is a file travels
// with the map under its bare name (`travels` then true).
std::string WrittenLinkUri(const TLink& link, bool* travels = nullptr);

// Writes the elements of one situation into the "graph" element of one
// document. Nodes must be written before edges: an edge names its objects by
// the position the node writer stores in them.
//
// Every failure (a resource folder or file that cannot be written, an arrow
// whose object is not in the situation) throws std::runtime_error saying in
// the user's language what failed.
class TElementWriter {
 public:
  // The resource files go into `Files`, below "resources/".
  TElementWriter(pugi::xml_document* doc, pugi::xml_node graph, const TSituation& sit, const TFieldTables& fields,
                 TFileSink& Files, std::string& Text);

  void WriteNode(TMapObj& obj, int32_t aIndex);
  void WriteEdge(TArrow& arrow, int32_t aIndex);
  void WriteTable(const TTable& table, int32_t aIndex);

 private:
  // Node parts, in the order they stand in the element.
  void WriteNodeData(pugi::xml_node node, const TMapObj& obj);
  void WriteNodeTable(pugi::xml_node node, const TMapObj& obj);
  void WriteGeometry(pugi::xml_node node, const TAreaInfo& info);
  void WriteImage(pugi::xml_node node, const TMapObj& obj, const std::string& id);
  template <class E>
  void WriteTitle(pugi::xml_node parent, E& element, const std::string& id);
  void WriteDeepText(pugi::xml_node node, TMapObj& obj, const std::string& id);
  void WriteLinks(pugi::xml_node node, const TMapObj& obj);

  // Edge parts.
  void WriteEdgeData(pugi::xml_node edge, const TArrow& arrow);
  std::string NodeRef(const TMapObj* obj, const std::string& edgeId) const;

  // The "uri" written for a link; copies a recorded file to the map's
  // attachment folder where it has one.
  std::string LinkUri(const TLink& link);
  void CopyAttachment(const std::string& source, const std::string& name);

  // An element's resource folder in the sink, ending in "/".
  static std::string ResourceFolder(const std::string& id) { return "resources/" + id + "/"; }
  // The editor's document as element.html in `folder`.
  void ExportHtml(const std::string& folder, bool itemImageFileNames, const std::string& what);
  // Appends one line to the text collected for "text.txt".
  void Collect(const std::string& line) { *FText += line + "\r\n"; }

  pugi::xml_document* FDoc;
  pugi::xml_node FGraph;
  const TSituation& FSit;
  TFileSink& FFiles;
  TRichViewEdit* FEditor = nullptr;  // the map's; none: no HTML files
  bool FPlainDeepText = false;       // the map has a rich-text front end
  std::string FAttachDir;
  std::string* FText;
  const TFieldTables& FFields;
  std::unordered_map<int32_t, int32_t> FTablePositions;  // table ID -> list position
};

}  // namespace kv::package
