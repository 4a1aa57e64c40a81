#include "package/xmlutils.h"

#include "base/sysutil.h"
#include "model/codepage.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string_view>

namespace kv::xml {

namespace {

namespace fs = std::filesystem;

// Declaration, comments, processing instructions and a DOCTYPE are kept so
// that a document survives a parse/format round trip; whitespace-only text
// nodes are dropped (no parse_ws_pcdata), CDATA sections stay CDATA nodes.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string::size_type pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The text with every character that XML 1.0 does not allow removed: control
// characters other than TAB, LF and CR, and U+FFFE / U+FFFF. Bytes that do not
// form valid UTF-8 (surrogates included) become U+FFFD, so that the output is
// always well-formed.
std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    bool malformed;
    const char32_t cp = NextCodePoint(s, pos, &malformed);
    if (malformed) {
      out += kReplacementChar;
    } else if ((cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r') && cp != 0xFFFE && cp != 0xFFFF) {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

void AppendEscapedText(std::string& out, std::string_view raw) {
  for (char ch : Sanitize(raw)) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += ch;
    }
  }
}

// Attribute values also escape the quote and the white-space characters a
// parser would otherwise normalise to blanks.
void AppendEscapedAttr(std::string& out, std::string_view raw) {
  for (char ch : Sanitize(raw)) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default: out += ch;
    }
  }
}

bool IsXmlSpaceOnly(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Text that is empty or blank after cleaning would not survive a parse; it
// is left out so that a built tree and its re-read form print alike.
bool IsWritten(pugi::xml_node n) {
  switch (n.type()) {
    case pugi::node_element:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
    case pugi::node_doctype:
      return true;
    case pugi::node_pcdata:
      return !IsXmlSpaceOnly(Sanitize(n.value()));
    default:
      return false;
  }
}

// Nodes that start a line of their own inside an element.
bool IsBlock(pugi::xml_node n) {
  const auto t = n.type();
  return t == pugi::node_element || t == pugi::node_cdata || t == pugi::node_comment;
}

pugi::xml_node FirstWritten(pugi::xml_node parent) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (IsWritten(c)) return c;
  return {};
}

pugi::xml_node NextWritten(pugi::xml_node n) {
  for (pugi::xml_node c = n.next_sibling(); c; c = c.next_sibling())
    if (IsWritten(c)) return c;
  return {};
}

bool HasBlockChild(pugi::xml_node element) {
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
    if (IsBlock(c)) return true;
  return false;
}

void NewLine(std::string& out, int level) {
  out += kLineEnd;
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Line ends as a parser hands them over: CR LF and a lone CR become LF.
std::string ParsedLineEnds(std::string v) {
  if (v.find('\r') == std::string::npos) return v;
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\r') {
      out += v[i];
    } else {
      out += '\n';
      if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// Leaves are written as a parser will read them back (line ends of text,
// CDATA and comments normalised), so that formatting the parsed text gives
// the same text again (text beside child elements aside, which gains the
// indentation).
void WriteLeaf(std::string& out, pugi::xml_node n, int level) {
  switch (n.type()) {
    case pugi::node_pcdata:
      AppendEscapedText(out, ParsedLineEnds(n.value()));
      break;
    case pugi::node_cdata: {
      // "]]>" cannot stand inside a section: it is split across two, which
      // a parser reads as two sections, each on its own line.
      const std::string v = ParsedLineEnds(Sanitize(n.value()));
      size_t from = 0;
      for (size_t split; (split = v.find("]]>", from)) != std::string::npos; from = split + 2) {
        out += "<![CDATA[";
        out.append(v, from, split + 2 - from);
        out += "]]>";
        NewLine(out, level);
      }
      out += "<![CDATA[";
      out.append(v, from, std::string::npos);
      out += "]]>";
      break;
    }
    case pugi::node_comment: {
      std::string v = ParsedLineEnds(Sanitize(n.value()));
      while (v.find("--") != std::string::npos) ReplaceAll(v, "--", "- -");
      if (!v.empty() && v.back() == '-') v += ' ';
      out += "<!--";
      out += v;
      out += "-->";
      break;
    }
    case pugi::node_pi: {
      std::string v = Sanitize(n.value());
      ReplaceAll(v, "?>", "? >");
      out += "<?";
      out += n.name();
      if (!v.empty()) {
        out += ' ';
        out += v;
      }
      out += "?>";
      break;
    }
    case pugi::node_doctype:
      out += "<!DOCTYPE ";
      out += Sanitize(n.value());
      out += '>';
      break;
    default:
      break;
  }
}

void WriteStartTag(std::string& out, pugi::xml_node element) {
  out += '<';
  out += element.name();
  for (pugi::xml_attribute a : element.attributes()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendEscapedAttr(out, a.value());
    out += '"';
  }
}

// Hands over the text written so far (and empties it); lets a large document
// go to its file piece by piece instead of as one text.
using TDrain = std::function<void(std::string&)>;
constexpr std::size_t kDrainSize = std::size_t{1} << 20;

// Writes top and everything below it, indented. Iterative, so that deeply
// nested input cannot exhaust the stack.
void WriteSubtree(std::string& out, pugi::xml_node top, const TDrain& drain) {
  pugi::xml_node cur = top;
  int level = 0;
  for (;;) {
    if (drain && out.size() >= kDrainSize) drain(out);
    if (cur.type() == pugi::node_element) {
      WriteStartTag(out, cur);
      if (pugi::xml_node first = FirstWritten(cur)) {
        out += '>';
        cur = first;
        ++level;
        if (IsBlock(cur)) NewLine(out, level);
        continue;
      }
      out += "/>";
    } else {
      WriteLeaf(out, cur, level);
    }
    // Move on to the next sibling, closing the elements that are finished.
    for (;;) {
      if (cur == top) return;
      if (pugi::xml_node next = NextWritten(cur)) {
        cur = next;
        if (IsBlock(cur)) NewLine(out, level);
        break;
      }
      cur = cur.parent();
      --level;
      if (HasBlockChild(cur)) NewLine(out, level);
      out += "</";
      out += cur.name();
      out += '>';
    }
  }
}

void WriteDeclaration(std::string& out, pugi::xml_node decl) {
  // The attributes in the order XML requires; version is mandatory.
  const pugi::xml_attribute version = decl.attribute("version");
  out += "<?xml version=\"";
  AppendEscapedAttr(out, version ? version.value() : "1.0");
  out += '"';
  for (const char* name : {"encoding", "standalone"}) {
    if (pugi::xml_attribute a = decl.attribute(name)) {
      out += ' ';
      out += name;
      out += "=\"";
      AppendEscapedAttr(out, a.value());
      out += '"';
    }
  }
  out += "?>";
}

// The document as text: one top-level node per line, the layout described in
// the header.
void Serialize(const pugi::xml_document& doc, std::string& out, const TDrain& drain) {
  bool first = true;
  const auto separate = [&] {
    if (!first) out += kLineEnd;
    first = false;
  };
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_declaration) {
      separate();
      WriteDeclaration(out, c);
      break;
    }
  }
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    // Character data is not allowed outside the root element.
    const auto t = c.type();
    if (t == pugi::node_declaration || t == pugi::node_pcdata || t == pugi::node_cdata) continue;
    separate();
    WriteSubtree(out, c, drain);
  }
}

std::string NodeStepName(pugi::xml_node node) {
  switch (node.type()) {
    case pugi::node_element: return node.name();
    case pugi::node_pcdata: return "text()";
    case pugi::node_cdata: return "CDATASection()";
    case pugi::node_comment: return "comment()";
    case pugi::node_doctype: return "DocumentType()";
    case pugi::node_pi: return std::string("processing-instruction(\"") + node.name() + "\")";
    default: return {};
  }
}

void CopyChildNodes(pugi::xml_node from, pugi::xml_node to) {
  for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) to.append_copy(c);
}

struct NamedEntity {
  std::string_view name;  // with '&' and ';'
  std::string_view utf8;
};

// Applied in this order; "&amp;" first, "&nbsp;" last.
constexpr NamedEntity kEntities[] = {
    {"&amp;", "&"},
    {"&quot;", "\""},
    {"&apos;", "'"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    // U+00A1 .. U+00BF without the soft hyphen
    {"&iexcl;", "\u00A1"},
    {"&cent;", "\u00A2"},
    {"&pound;", "\u00A3"},
    {"&curren;", "\u00A4"},
    {"&yen;", "\u00A5"},
    {"&brvbar;", "\u00A6"},
    {"&sect;", "\u00A7"},
    {"&uml;", "\u00A8"},
    {"&copy;", "\u00A9"},
    {"&ordf;", "\u00AA"},
    {"&laquo;", "\u00AB"},
    {"&not;", "\u00AC"},
    {"&reg;", "\u00AE"},
    {"&macr;", "\u00AF"},
    {"&deg;", "\u00B0"},
    {"&plusmn;", "\u00B1"},
    {"&sup2;", "\u00B2"},
    {"&sup3;", "\u00B3"},
    {"&acute;", "\u00B4"},
    {"&micro;", "\u00B5"},
    {"&para;", "\u00B6"},
    {"&middot;", "\u00B7"},
    {"&cedil;", "\u00B8"},
    {"&sup1;", "\u00B9"},
    {"&ordm;", "\u00BA"},
    {"&raquo;", "\u00BB"},
    {"&frac14;", "\u00BC"},
    {"&frac12;", "\u00BD"},
    {"&frac34;", "\u00BE"},
    {"&iquest;", "\u00BF"},
    {"&times;", "\u00D7"},
    {"&divide;", "\u00F7"},
    // U+00C0 .. U+00FF without U+00D7 and U+00F7
    {"&Agrave;", "\u00C0"},
    {"&Aacute;", "\u00C1"},
    {"&Acirc;", "\u00C2"},
    {"&Atilde;", "\u00C3"},
    {"&Auml;", "\u00C4"},
    {"&Aring;", "\u00C5"},
    {"&AElig;", "\u00C6"},
    {"&Ccedil;", "\u00C7"},
    {"&Egrave;", "\u00C8"},
    {"&Eacute;", "\u00C9"},
    {"&Ecirc;", "\u00CA"},
    {"&Euml;", "\u00CB"},
    {"&Igrave;", "\u00CC"},
    {"&Iacute;", "\u00CD"},
    {"&Icirc;", "\u00CE"},
    {"&Iuml;", "\u00CF"},
    {"&ETH;", "\u00D0"},
    {"&Ntilde;", "\u00D1"},
    {"&Ograve;", "\u00D2"},
    {"&Oacute;", "\u00D3"},
    {"&Ocirc;", "\u00D4"},
    {"&Otilde;", "\u00D5"},
    {"&Ouml;", "\u00D6"},
    {"&Oslash;", "\u00D8"},
    {"&Ugrave;", "\u00D9"},
    {"&Uacute;", "\u00DA"},
    {"&Ucirc;", "\u00DB"},
    {"&Uuml;", "\u00DC"},
    {"&Yacute;", "\u00DD"},
    {"&THORN;", "\u00DE"},
    {"&szlig;", "\u00DF"},
    {"&agrave;", "\u00E0"},
    {"&aacute;", "\u00E1"},
    {"&acirc;", "\u00E2"},
    {"&atilde;", "\u00E3"},
    {"&auml;", "\u00E4"},
    {"&aring;", "\u00E5"},
    {"&aelig;", "\u00E6"},
    {"&ccedil;", "\u00E7"},
    {"&egrave;", "\u00E8"},
    {"&eacute;", "\u00E9"},
    {"&ecirc;", "\u00EA"},
    {"&euml;", "\u00EB"},
    {"&igrave;", "\u00EC"},
    {"&iacute;", "\u00ED"},
    {"&icirc;", "\u00EE"},
    {"&iuml;", "\u00EF"},
    {"&eth;", "\u00F0"},
    {"&ntilde;", "\u00F1"},
    {"&ograve;", "\u00F2"},
    {"&oacute;", "\u00F3"},
    {"&ocirc;", "\u00F4"},
    {"&otilde;", "\u00F5"},
    {"&ouml;", "\u00F6"},
    {"&oslash;", "\u00F8"},
    {"&ugrave;", "\u00F9"},
    {"&uacute;", "\u00FA"},
    {"&ucirc;", "\u00FB"},
    {"&uuml;", "\u00FC"},
    {"&yacute;", "\u00FD"},
    {"&thorn;", "\u00FE"},
    {"&yuml;", "\u00FF"},
    {"&nbsp;", "\u00A0"},
};
static_assert(std::size(kEntities) == 100);

// A pair of hexadecimal digits; anything else (also a missing pair) is 0.
int HexPair(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const std::string pair = s.substr(pos, 2);
  int v = 0;
  for (char ch : pair) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else return 0;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

// --- building ---------------------------------------------------------------

pugi::xml_node AddElement(pugi::xml_document* doc, pugi::xml_node parent, const std::string& name) {
  if (!doc || !parent) return {};
  return parent.append_child(name.c_str());
}

pugi::xml_node AddCDataElement(pugi::xml_document* doc, pugi::xml_node parent, const std::string& name,
                               const std::string& text) {
  pugi::xml_node element = AddElement(doc, parent, name);
  if (!element) return element;
  // In the order CDataReadBack applies the rules: dropping a character may
  // join a "]]>", which is then written split.
  std::string value = text;
  ReplaceAll(value, "]]>", "]] >");
  value = Sanitize(value);
  if (value.empty()) return element;
  pugi::xml_node section = element.append_child(pugi::node_cdata);
  if (!section || !section.set_value(value.data(), value.size())) throw std::bad_alloc();
  return element;
}

std::string CDataReadBack(const std::string& text) {
  std::string value = text;
  ReplaceAll(value, "]]>", "]] >");
  // Sections split at "]]>" read back joined.
  return DecodeEntities(ParsedLineEnds(Sanitize(value)));
}

std::string AttributeReadBack(const std::string& value) { return Sanitize(value); }

std::string XmlLineEnds(const std::string& text) { return ParsedLineEnds(text); }

pugi::xml_attribute AddAttribute(pugi::xml_document* doc, pugi::xml_node element, const std::string& name,
                                 const std::string& value) {
  if (!doc || !element) return {};
  pugi::xml_attribute attr = element.attribute(name.c_str());
  if (!attr) attr = element.append_attribute(name.c_str());
  const std::string held = Sanitize(value);
  attr.set_value(held.data(), held.size());
  return attr;
}

std::string ColorToXmlStr(TColor color) {
  if (color == clNone) return "#00FFFFFF";
  const auto v = static_cast<uint32_t>(color);
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "#FF%02X%02X%02X", static_cast<unsigned>(v & 0xFF),
                              static_cast<unsigned>((v >> 8) & 0xFF), static_cast<unsigned>((v >> 16) & 0xFF));
  if (n != 9) return "#FF000000";
  return buf;
}

std::string BoolToXmlStr(bool value) { return value ? "true" : "false"; }

std::string ElementNumber(int64_t n) {
  std::string digits = std::to_string(n);
  if (n >= 0 && digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

TResult<> SaveXmlDocument(pugi::xml_document* doc, const std::string& fileName, const std::string& extra) {
  if (!doc || !GetDocumentElement(doc)) return Failed("documento senza elemento radice");
  if (fileName.empty()) return Failed("nome del file mancante");
  try {
    const fs::path target(fileName);
    const fs::path temp = target.parent_path() / "$$$temp.tmp";
    if (fs::exists(temp)) fs::remove(temp);

    // The formatted text is already what a reader sees (no blank text,
    // normalised line ends), so the document is formatted once, straight
    // into the file unless extra content has to be merged into the text.
    std::string text;
    if (!extra.empty()) {
      text = FormatXml(*doc);
      const auto pos = text.find("<extra/>");
      if (pos != std::string::npos) text.replace(pos, 8, extra);
      std::unique_ptr<pugi::xml_document> merged;
      try {
        if (!ParseXmlText(text, merged)) return Failed("il contenuto aggiuntivo non è XML valido");
      } catch (const TXmlParseError& e) {
        return Failed(std::string("il contenuto aggiuntivo non è XML valido: ") + e.what());
      }
      text = NodeToXmlText(GetDocumentElement(merged.get()));
    }

    std::FILE* f = std::fopen(fileName.c_str(), "wb");
    if (!f) return Failed(SysMessage("impossibile creare il file", fileName));
    bool ok = true;
    const auto write = [&](std::string_view piece) {
      ok = ok && (piece.empty() || std::fwrite(piece.data(), 1, piece.size(), f) == piece.size());
    };
    write("\xEF\xBB\xBF");
    if (extra.empty()) {
      Serialize(*doc, text, [&](std::string& piece) {
        write(piece);
        piece.clear();
      });
    }
    write(text);
    write(kLineEnd);
    const int err = errno;
    if (std::fclose(f) != 0) return Failed(SysMessage("impossibile scrivere il file", fileName));
    if (!ok) return Failed(SysMessage("impossibile scrivere il file", fileName, err));
    return {};
  } catch (const std::bad_alloc&) {
    throw;  // not a failure of the file: the caller reports it
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

std::string FormatXml(const pugi::xml_document& doc) {
  std::string out;
  Serialize(doc, out, nullptr);
  return out;
}

// --- parsing and selecting ----------------------------------------------------

std::unique_ptr<pugi::xml_document> LoadXmlDocument(const std::string& text) {
  auto doc = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = doc->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!result)
    throw TXmlParseError("XML parse error at offset " + std::to_string(result.offset) + ": " + result.description());
  return doc;
}

bool ParseXmlText(const std::string& text, std::unique_ptr<pugi::xml_document>& doc) {
  doc = LoadXmlDocument(text);
  return doc != nullptr;
}

pugi::xml_node GetDocumentElement(const pugi::xml_document* doc) {
  if (!doc) return {};
  for (pugi::xml_node c = doc->first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

pugi::xpath_node_set FindNodes(pugi::xml_node node, const std::string& xpath) {
  if (!node) return {};
  try {
    pugi::xpath_node_set nodes = node.select_nodes(xpath.c_str());
    nodes.sort();
    return nodes;
  } catch (const pugi::xpath_exception&) {
    return {};  // an expression that is not a node set selects nothing
  }
}

pugi::xml_node FindNode(pugi::xml_node node, const std::string& xpath) {
  const pugi::xpath_node_set nodes = FindNodes(node, xpath);
  if (nodes.empty()) return {};
  return nodes.first().node();
}

std::string GetNodeText(pugi::xml_node node, int mode) {
  std::string text;
  const bool withText = mode == 0 || mode == 2;
  const bool withCData = mode == 1 || mode == 2;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if ((c.type() == pugi::node_pcdata && withText) || (c.type() == pugi::node_cdata && withCData)) text += c.value();
  }
  return text;
}

std::string GetChildrenText(pugi::xml_node node, const std::string& childName, int mode) {
  if (!node || childName.empty()) return {};
  std::string text;
  for (const pugi::xpath_node& n : FindNodes(node, "./" + childName)) text += GetNodeText(n.node(), mode);
  return text;
}

std::string GetAttrValue(pugi::xml_node node, const std::string& name) {
  if (!node) return {};
  return node.attribute(name.c_str()).value();
}

TColor XmlStrToColor(const std::string& s) {
  if (s == "#0") return clNone;
  if (s.size() == 9 && s.starts_with("#00")) return clNone;
  const bool hasHash = s.starts_with('#');
  const std::string rgb = s.size() == 9 ? "#" + s.substr(3) : s;
  const std::size_t p = hasHash ? 1 : 0;
  const int red = HexPair(rgb, p), green = HexPair(rgb, p + 2), blue = HexPair(rgb, p + 4);
  return red + green * 256 + blue * 65536;
}

bool XmlStrToBool(const std::string& s) { return s == "true"; }

std::string DecodeEntities(const std::string& s) {
  std::string text = s;
  if (text.find('&') == std::string::npos) return text;
  for (const NamedEntity& e : kEntities) ReplaceAll(text, e.name, e.utf8);
  return text;
}

std::string NodeToXmlText(pugi::xml_node element) {
  if (!element) return {};
  // A root of the same name and without attributes; a node that is no element
  // has no usable name and fails to parse here.
  const auto doc = LoadXmlDocument("<" + NodeStepName(element) + "/>");
  CopyChildNodes(element, GetDocumentElement(doc.get()));
  return FormatXml(*doc);
}

}  // namespace kv::xml
