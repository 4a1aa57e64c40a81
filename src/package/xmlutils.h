// Helpers between the package writers/readers and the XML DOM (pugixml).
//
// Every routine tolerates a missing document or node (a null pugi handle) and
// then does nothing or returns nothing / empty text / false.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/result.h"
#include "model/types.h"
#include "package/error.h"

namespace kv::xml {

// A text that is not well-formed XML: one of the package layer's failures.
class TXmlParseError : public package::TPackageError {
 public:
  using package::TPackageError::TPackageError;
};

// --- building ---------------------------------------------------------------

// New element appended as the last child of parent; null when doc or parent is missing.
pugi::xml_node AddElement(pugi::xml_document* doc, pugi::xml_node parent, const std::string& name);
// AddElement, then a CDATA section with the text ("]]>" written as "]] >",
// then the characters XML cannot hold dropped); an empty text gives an empty
// element. The document holds a text as it is written: a NUL, which would
// end the text there, is dropped as well.
pugi::xml_node AddCDataElement(pugi::xml_document* doc, pugi::xml_node parent, const std::string& name,
                               const std::string& text);
// What the text of such an element reads back as (GetNodeText of both
// kinds, then DecodeEntities): "]]>" as "]] >", line ends as LF, characters
// XML cannot hold dropped, entities decoded.
std::string CDataReadBack(const std::string& text);
// Line ends as XML reads them: CR LF and CR become LF.
std::string XmlLineEnds(const std::string& text);
// What an attribute value reads back as: characters XML cannot hold dropped.
std::string AttributeReadBack(const std::string& value);
// Sets (or replaces) an attribute, the characters XML cannot hold (a NUL too)
// dropped; attributes keep the order in which they were first set.
pugi::xml_attribute AddAttribute(pugi::xml_document* doc, pugi::xml_node element, const std::string& name,
                                 const std::string& value);
// "#AARRGGBB": "#00FFFFFF" for clNone, "#FF" + RRGGBB otherwise.
std::string ColorToXmlStr(TColor color);
std::string BoolToXmlStr(bool value);
// Zero-padded element number of an identifier: 1 -> "001", 1234 -> "1234".
std::string ElementNumber(int64_t n);

// Writes the document: a UTF-8 BOM, the pretty-printed text, CR LF. With a
// non-empty extra text, the first "<extra/>" is replaced by it and the result
// re-serialised from its root element. A failure says why; running out of
// memory throws std::bad_alloc.
TResult<> SaveXmlDocument(pugi::xml_document* doc, const std::string& fileName, const std::string& extra);

// The pretty-printed text of a document: declaration line (when present),
// two spaces of indentation per level, CR LF line ends, no line end after the
// root element's end tag.
std::string FormatXml(const pugi::xml_document& doc);

// --- parsing and selecting ----------------------------------------------------

// Parses text; whitespace-only text nodes are not kept. Throws TXmlParseError.
std::unique_ptr<pugi::xml_document> LoadXmlDocument(const std::string& text);
// LoadXmlDocument; true when a document was obtained. Parse errors propagate.
bool ParseXmlText(const std::string& text, std::unique_ptr<pugi::xml_document>& doc);
// The first child of the document that is an element.
pugi::xml_node GetDocumentElement(const pugi::xml_document* doc);
// XPath relative to the node; an empty set when the node is missing or the
// expression fails.
pugi::xpath_node_set FindNodes(pugi::xml_node node, const std::string& xpath);
pugi::xml_node FindNode(pugi::xml_node node, const std::string& xpath);
// Concatenated values of the node's direct children: mode 0 text nodes,
// 1 CDATA sections, 2 both.
std::string GetNodeText(pugi::xml_node node, int mode);
// GetNodeText of every child "./name", in document order.
std::string GetChildrenText(pugi::xml_node node, const std::string& childName, int mode);
std::string GetAttrValue(pugi::xml_node node, const std::string& name);
TColor XmlStrToColor(const std::string& s);
// True exactly for "true".
bool XmlStrToBool(const std::string& s);
// Replaces the fixed table of 100 named entities, in table order.
std::string DecodeEntities(const std::string& s);
// The element with all its children but without its own attributes, as
// formatted XML without declaration; empty for a missing element.
std::string NodeToXmlText(pugi::xml_node element);

}  // namespace kv::xml
