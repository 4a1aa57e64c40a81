/*
 * Checks the XML helpers from single values up to whole files: colours, flags and numbers as text,
 * entity decoding, tree building, formatting, parsing, selecting and saving. Many of the tests
 * build a tree with the Add functions, print it with FormatXml, parse the text again and compare
 * what the getters return, so a change to the writer or to the parser can break the same test.
 * Layout is compared byte for byte, CR LF included. Nodes are pugixml handles into a document, so
 * the document has to outlive them. The saving tests work in a temporary directory made for each
 * test and removed after it.
 */
#include "package/xmlutils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kv::xml {
namespace {

namespace fs = std::filesystem;

// The UTF-8 byte order mark. SaveXmlDocument puts it before the text and LoadXmlDocument accepts
// it, but FormatXml does not produce it.
const std::string kBom = "\xEF\xBB\xBF";

// Binary mode keeps CR LF as two bytes on platforms that would translate it. A file that cannot be
// opened gives an empty string, so the comparison in the caller fails.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A document with the declaration used by the package writer.
std::unique_ptr<pugi::xml_document> NewDocument(const std::string& rootName, pugi::xml_node* root) {
  // The node handed back through `root` points into this document, so the caller must keep the
  // returned pointer for as long as it uses the node. The declaration is appended first because
  // children are printed in order.
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node decl = doc->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  *root = doc->append_child(rootName.c_str());
  return doc;
}

// ---------------------------------------------------------------------------
// Value texts

TEST(XmlValues, ColorToXmlStr) {
  struct Case {
    TColor color;
    const char* text;
  };
  // The text runs alpha, red, green, blue, while the number holds red in its low byte. 0x123456 is
  // therefore blue 12, green 34, red 56 and prints as 56 34 12 after the alpha FF. An alpha of 00
  // is kept for clNone.
  const std::vector<Case> cases = {
      {clNone, "#00FFFFFF"},
      {0, "#FF000000"},
      {255, "#FFFF0000"},                             // red in the low byte
      {0x00FF00, "#FF00FF00"},                        // green
      {0xFF0000, "#FF0000FF"},                        // blue in the third byte
      {0x808080, "#FF808080"},
      {0x123456, "#FF563412"},                        // byte order reversed
      {0x0A123456, "#FF563412"},                      // high byte ignored
      {static_cast<TColor>(0xFFABCDEF), "#FFEFCDAB"},  // negative value
      {0x0000000A, "#FF0A0000"},                      // upper case, two digits
  };
  for (const Case& c : cases) EXPECT_EQ(ColorToXmlStr(c.color), c.text) << "color " << c.color;
}

TEST(XmlValues, XmlStrToColor) {
  struct Case {
    std::string text;
    TColor color;
  };
  // The reverse of the table above, with the rules for irregular text. 16711680 is 0xFF0000, which
  // is blue at full strength. In "#80563412" the alpha is passed over and 56, 34, 12 become the
  // low, middle and high byte, 0x123456. The no-colour value comes from "#0" or from an alpha of
  // 00 in the nine-character form.
  const std::vector<Case> cases = {
      {"#0", clNone},
      {"#00FFFFFF", clNone},
      {"#00123456", clNone},    // alpha 00 wins over the colour digits
      {"#FF0000FF", 16711680},  // blue
      {"0000FF", 16711680},     // without "#"
      {"#0000FF", 16711680},    // seven characters
      {"#FFFF0000", 255},
      {"#FF808080", 0x808080},
      {"#80563412", 0x123456},  // any alpha other than 00 is ignored
      {"#ff8000", 0x0080FF},    // lower-case digits
      {"", 0},                  // empty: black, not the no-colour value
      {"#", 0},
      {"#GG00FF", 0xFF0000},    // an invalid pair counts 0, the others still count
      {"#FFZZ00", 0x0000FF},
      {"garbage!", 0},
      {"#00", 0},               // three characters: not the no-colour form
  };
  for (const Case& c : cases) EXPECT_EQ(XmlStrToColor(c.text), c.color) << "text \"" << c.text << "\"";
}

TEST(XmlValues, ColorRoundTrip) {
  // clNone and 0xFFFFFF give the same colour digits and differ in the alpha alone, so a reader
  // that dropped the alpha would turn "no colour" into white.
  for (TColor c : {clNone, clBlack, clWhite, TColor{255}, TColor{0x010203}, TColor{0xFEDCBA}})
    EXPECT_EQ(XmlStrToColor(ColorToXmlStr(c)), c) << "color " << c;
}

TEST(XmlValues, Booleans) {
  EXPECT_EQ(BoolToXmlStr(true), "true");
  EXPECT_EQ(BoolToXmlStr(false), "false");
  struct Case {
    const char* text;
    bool value;
  };
  // The match is exact: no trimming, no other case, and "1" counts as false although XML Schema
  // also allows it for a boolean.
  const std::vector<Case> cases = {{"true", true},   {"True", false}, {"TRUE", false}, {"", false},
                                   {"false", false}, {"1", false},    {" true", false}, {"true ", false}};
  for (const Case& c : cases) EXPECT_EQ(XmlStrToBool(c.text), c.value) << "text \"" << c.text << "\"";
}

TEST(XmlValues, ElementNumber) {
  struct Case {
    int64_t n;
    const char* text;
  };
  // Zeros fill the number up to three digits; longer numbers keep their length. Negative numbers
  // get no zeros, so -1 stays "-1".
  const std::vector<Case> cases = {
      {0, "000"},   {1, "001"},     {42, "042"},   {99, "099"},
      {100, "100"}, {999, "999"},   {1000, "1000"}, {1234, "1234"},
      {-1, "-1"},   {-123, "-123"}, {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(ElementNumber(c.n), c.text) << "n " << c.n;
}

// ---------------------------------------------------------------------------
// Entities

TEST(XmlEntities, DecodeCases) {
  struct Case {
    std::string in, out;
  };
  // Decoding goes through a table entry by entry, and the order shows in the result: "&amp;nbsp;"
  // first becomes "&nbsp;" and then, when that later entry has its turn, U+00A0. Moving "&amp;" to
  // another place in the table would change these cases.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"", ""},
      {"&amp;&quot;&apos;&lt;&gt;", "&\"'<>"},
      {"a &amp;lt; b", "a < b"},            // "&amp;" goes first, its result is decoded again later
      {"&amp;amp;", "&amp;"},               // but never twice by the same entry
      {"&amp;nbsp;", "\u00A0"},
      {"&times;&divide;", "\u00D7\u00F7"},
      {"&AElig;&aelig;&ETH;&eth;", "\u00C6\u00E6\u00D0\u00F0"},  // case-sensitive names
      {"&NBSP;&Amp;", "&NBSP;&Amp;"},       // wrong case stays
      {"&shy;", "&shy;"},                   // the soft hyphen has no entry
      {"&euro;&hellip;", "&euro;&hellip;"},  // names outside the table stay
      {"&amp", "&amp"},                     // no semicolon
      {"x&eacute;y&eacute;z", "x\u00E9y\u00E9z"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEntities(c.in), c.out) << "input \"" << c.in << "\"";
}

// Every Latin-1 name from U+00A0 to U+00FF except the soft hyphen decodes to
// its character; listed here in code order, independent of the decoder's table.
TEST(XmlEntities, AllLatin1Names) {
  // The index is the distance from U+00A0, so the order carries the meaning and a missing name
  // would shift those after it. The null at index 13 stands for 0xAD, the soft hyphen.
  const char* const names[96] = {
      "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
      "ordf",   "laquo",  "not",    nullptr,  "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
      "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
      "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
      "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
      "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
      "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
      "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
      "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
      "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
  for (int i = 0; i < 96; ++i) {
    if (!names[i]) continue;
    const unsigned cp = 0xA0 + static_cast<unsigned>(i);
    // Code points from 0xA0 to 0xFF take two bytes in UTF-8. For 0xE9 the first is 0xC0 | 3 = 0xC3
    // and the second 0x80 | 0x29 = 0xA9.
    const std::string utf8{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    // The angle brackets around the entity must stay, which shows that the replacement takes
    // exactly the name with its "&" and ";".
    EXPECT_EQ(DecodeEntities(std::string("<&") + names[i] + ";>"), "<" + utf8 + ">") << names[i];
  }
}

// ---------------------------------------------------------------------------
// Building

TEST(XmlBuild, AddElementAppendsAsLastChild) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("root");
  EXPECT_TRUE(AddElement(&doc, root, "a"));
  pugi::xml_node b = AddElement(&doc, root, "b");
  ASSERT_TRUE(b);
  EXPECT_STREQ(b.name(), "b");
  EXPECT_EQ(root.last_child(), b);
  EXPECT_STREQ(root.first_child().name(), "a");

  // A null document or a null parent gives a null node and leaves the tree alone, so the count
  // below is still 2.
  EXPECT_FALSE(AddElement(nullptr, root, "c"));
  EXPECT_FALSE(AddElement(&doc, pugi::xml_node(), "c"));
  EXPECT_EQ(std::distance(root.begin(), root.end()), 2);
}

TEST(XmlBuild, AddCDataElement) {
  struct Case {
    std::string text, stored;
  };
  // A blank goes between "]]" and ">" so that the text cannot close its own section. In "]]]>>"
  // the terminator starts at the second bracket, which gives "]]] >>". This changes the value for
  // good: reading back returns the blank too.
  const std::vector<Case> cases = {
      {"Title", "Title"},
      {"a]]>b", "a]] >b"},
      {"]]>]]>", "]] >]] >"},
      {"]]]>>", "]]] >>"},
      {"<b>&amp;</b>", "<b>&amp;</b>"},  // stored as it is
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("root");
    pugi::xml_node e = AddCDataElement(&doc, root, "title", c.text);
    ASSERT_TRUE(e);
    ASSERT_EQ(e.first_child().type(), pugi::node_cdata) << c.text;
    // First and last child are the same node, so the text sits in one section and was not split.
    EXPECT_EQ(e.first_child(), e.last_child());
    EXPECT_EQ(std::string(e.first_child().value()), c.stored);
  }
}

TEST(XmlBuild, EmptyCDataTextGivesEmptyElement) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("root");
  pugi::xml_node e = AddCDataElement(&doc, root, "author", "");
  ASSERT_TRUE(e);
  // Empty text adds no CDATA node at all. That is why the element prints in its short form and not
  // as an empty section on a line of its own.
  EXPECT_FALSE(e.first_child());
  EXPECT_EQ(FormatXml(doc), "<root>\r\n  <author/>\r\n</root>");
  EXPECT_FALSE(AddCDataElement(nullptr, root, "x", "text"));
}

TEST(XmlBuild, AddAttributeReplacesInPlace) {
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("e");
  AddAttribute(&doc, e, "b", "1");
  AddAttribute(&doc, e, "a", "2");
  // "b" was set first and keeps its place when set again, as attributes print in the order in
  // which they were added.
  pugi::xml_attribute again = AddAttribute(&doc, e, "b", "3");
  EXPECT_STREQ(again.value(), "3");

  std::vector<std::string> seen;
  for (pugi::xml_attribute a : e.attributes()) seen.push_back(std::string(a.name()) + "=" + a.value());
  EXPECT_EQ(seen, (std::vector<std::string>{"b=3", "a=2"}));

  EXPECT_FALSE(AddAttribute(nullptr, e, "c", "x"));
  EXPECT_FALSE(AddAttribute(&doc, pugi::xml_node(), "c", "x"));
  EXPECT_FALSE(e.attribute("c"));
}

// ---------------------------------------------------------------------------
// Formatting

TEST(XmlFormat, LayoutIsByteExact) {
  pugi::xml_node root;
  auto doc = NewDocument("graphml", &root);
  AddAttribute(doc.get(), root, "xmlns", "http://example.org/graphml");
  AddAttribute(doc.get(), root, "b", "1");
  AddAttribute(doc.get(), root, "a", "x");
  // Set a second time, "b" prints with the new value but still before "a".
  AddAttribute(doc.get(), root, "b", "2");
  pugi::xml_node graph = AddElement(doc.get(), root, "graph");
  AddAttribute(doc.get(), graph, "id", "map");
  AddCDataElement(doc.get(), graph, "mapname", "My map");
  AddCDataElement(doc.get(), graph, "author", "");
  pugi::xml_node note = AddElement(doc.get(), graph, "note");
  // The value is set unescaped; turning "<", "&" and ">" into entities is the work of FormatXml.
  note.append_child(pugi::node_pcdata).set_value("1 < 2 & 3 > 2");
  graph.append_child(pugi::node_comment).set_value(" c ");
  pugi::xml_node mixed = AddElement(doc.get(), graph, "mixed");
  mixed.append_child(pugi::node_pcdata).set_value("t");
  AddElement(doc.get(), mixed, "b");
  mixed.append_child(pugi::node_pcdata).set_value("u");

  // Two blanks of indentation per level and CR LF between lines. A CDATA section, a comment and an
  // element start a line, while plain text continues the line it is on, as in "<mixed>t" and
  // "<b/>u". After the root there is no line end; SaveXmlDocument adds it.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<graphml xmlns=\"http://example.org/graphml\" b=\"2\" a=\"x\">\r\n"
      "  <graph id=\"map\">\r\n"
      "    <mapname>\r\n"
      "      <![CDATA[My map]]>\r\n"
      "    </mapname>\r\n"
      "    <author/>\r\n"
      "    <note>1 &lt; 2 &amp; 3 &gt; 2</note>\r\n"
      "    <!-- c -->\r\n"
      "    <mixed>t\r\n"
      "      <b/>u\r\n"
      "    </mixed>\r\n"
      "  </graph>\r\n"
      "</graphml>";
  EXPECT_EQ(FormatXml(*doc), expected);
}

TEST(XmlFormat, DeclarationAndTopLevelNodes) {
  struct Case {
    std::string source, formatted;
  };
  // The declaration is printed as it was read, with double quotes, and no encoding is added where
  // there was none. An instruction inside an element stays on the line, while at the top level it
  // gets its own.
  const std::vector<Case> cases = {
      {"<r/>", "<r/>"},
      {"<?xml version=\"1.0\"?><r/>", "<?xml version=\"1.0\"?>\r\n<r/>"},
      {"<?xml version='1.0' standalone='yes'?><r/>", "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<r/>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><r/>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<r/>"},
      {"<!--head--><?pi data?><r><?inner x?></r>", "<!--head-->\r\n<?pi data?>\r\n<r><?inner x?></r>"},
      {"<!DOCTYPE r><r/>", "<!DOCTYPE r>\r\n<r/>"},
      {"<r>  <a>\n  </a>  </r>", "<r>\r\n  <a/>\r\n</r>"},  // blank text is not written
  };
  for (const Case& c : cases) EXPECT_EQ(FormatXml(*LoadXmlDocument(c.source)), c.formatted) << c.source;
}

// Text that a parser would drop (blank, or blank once forbidden characters
// are gone) is not written, so a built tree prints like its re-read form.
TEST(XmlFormat, BlankTextIsNotWritten) {
  // The last two hold control characters: "\x01" has nothing left once it is dropped, and " \x02 "
  // is left with two blanks. The emptiness check therefore has to come after the dropping.
  for (const char* blank : {" ", " \t\r\n ", "\x01", " \x02 "}) {
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("e");
    e.append_child(pugi::node_pcdata).set_value(blank);
    AddElement(&doc, e, "k").append_child(pugi::node_pcdata).set_value(blank);
    EXPECT_EQ(FormatXml(doc), "<e>\r\n  <k/>\r\n</e>");
  }
}

TEST(XmlFormat, EscapedValuesReadBackUnchanged) {
  // "&amp;" has to come back as these five characters, so its ampersand must be escaped again in
  // the attribute. "\n" and "  padded  " would be lost if the writer or the parser took them for
  // layout.
  const std::vector<std::string> values = {
      "plain", "a&b", "<tag>", "say \"hi\"", "it's", "line1\r\nline2", "tab\there", "\n", "  padded  ", "&amp;",
  };
  for (const std::string& v : values) {
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("e");
    AddAttribute(&doc, e, "v", v);
    AddCDataElement(&doc, e, "c", v);
    const std::string text = FormatXml(doc);
    auto back = LoadXmlDocument(text);
    pugi::xml_node root = GetDocumentElement(back.get());
    EXPECT_EQ(GetAttrValue(root, "v"), v);
    // Inside character data a parser turns CR LF into LF.
    std::string cdata = v;
    // Removes the CR, so "line1\r\nline2" becomes "line1\nline2". One replacement is enough, as no
    // value here holds CR LF twice.
    if (auto pos = cdata.find("\r\n"); pos != std::string::npos) cdata.erase(pos, 1);
    EXPECT_EQ(GetChildrenText(root, "c", 1), cdata);
  }
}

TEST(XmlFormat, TextEscaping) {
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("e");
  AddAttribute(&doc, e, "q", "\"<&>\r\n\t");
  e.append_child(pugi::node_pcdata).set_value("a\"b'<&>");
  // Line ends and tabs in an attribute are written as character references, because a parser turns
  // the bare characters into blanks. Quotes need escaping in the attribute but stay as they are in
  // text.
  EXPECT_EQ(FormatXml(doc), "<e q=\"&quot;&lt;&amp;&gt;&#13;&#10;&#9;\">a\"b'&lt;&amp;&gt;</e>");
}

TEST(XmlFormat, ForbiddenCharactersAreDropped) {
  struct Case {
    std::string value, kept;
  };
  // The literals are split after an escape because \x takes every hexadecimal digit that follows:
  // "\x01b" would be one character, not 0x01 and "b".
  const std::vector<Case> cases = {
      {std::string("a\x01" "b\x08" "c\x0B" "d\x0C" "e\x1F" "f"), "abcdef"},
      {"keep\ttab", "keep\ttab"},
      {"U+FFFE\xEF\xBF\xBE U+FFFF\xEF\xBF\xBF end", "U+FFFE U+FFFF end"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid UTF-8 stays
      {"\x7F\xC2\x85", "\x7F\xC2\x85"},  // allowed in XML 1.0
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("e");
    AddAttribute(&doc, e, "v", c.value);
    AddCDataElement(&doc, e, "c", c.value);
    pugi::xml_node t = AddElement(&doc, e, "t");
    t.append_child(pugi::node_pcdata).set_value(c.value.data(), c.value.size());

    const std::string text = FormatXml(doc);
    // The loop variable is unsigned so that bytes of 0x80 and above, part of valid UTF-8, do not
    // turn negative and count as below 0x20.
    for (unsigned char ch : text)
      EXPECT_FALSE(ch < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') << "control byte " << int(ch);
    EXPECT_EQ(text.find("\xEF\xBF\xBE"), std::string::npos);
    EXPECT_EQ(text.find("\xEF\xBF\xBF"), std::string::npos);

    auto back = LoadXmlDocument(text);
    pugi::xml_node root = GetDocumentElement(back.get());
    EXPECT_EQ(GetAttrValue(root, "v"), c.kept);
    EXPECT_EQ(GetChildrenText(root, "c", 1), c.kept);
    // The same value went in as attribute, CDATA and plain text. Mode 0 reads the plain text and
    // mode 1 the CDATA, so the three ways of writing are checked apart.
    EXPECT_EQ(GetChildrenText(root, "t", 0), c.kept);
  }
}

// A NUL is dropped like the other characters XML cannot hold, the text
// after it kept; what is written reads back as the read-back rules say,
// also where dropping a character joins a "]]>".
TEST(XmlFormat, TextAfterANulIsWritten) {
  using namespace std::string_literals;
  struct Case {
    std::string value, attribute, cdata;
  };
  // The s suffix keeps the NULs, which a plain literal would end at. In "a]]\0>b" there is no
  // "]]>" when the text is added, so no blank goes in, and the terminator appears once the NUL is
  // dropped; the writer must still give well-formed text. In "a]]>\0b" it was there from the start
  // and gets the blank.
  const std::vector<Case> cases = {
      {"ab\0cd"s, "abcd", "abcd"},
      {"\0"s, "", ""},
      {"\0\0x\0"s, "x", "x"},
      {"a]]\0>b"s, "a]]>b", "a]]>b"},
      {"a]]>\0b"s, "a]]>b", "a]] >b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("e");
    AddAttribute(&doc, e, "v", c.value);
    AddCDataElement(&doc, e, "c", c.value);
    auto back = LoadXmlDocument(FormatXml(doc));
    pugi::xml_node root = GetDocumentElement(back.get());
    EXPECT_EQ(GetAttrValue(root, "v"), c.attribute);
    // AttributeReadBack and CDataReadBack tell from the value alone what a reader will get. They
    // must follow each change to the escaping, so they are held against the real round trip.
    EXPECT_EQ(AttributeReadBack(c.value), c.attribute);
    EXPECT_EQ(DecodeEntities(GetChildrenText(root, "c", 2)), c.cdata);
    EXPECT_EQ(CDataReadBack(c.value), c.cdata);
  }
}

TEST(XmlFormat, MalformedUtf8IsReplaced) {
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("e");
  // A stray continuation byte, a truncated sequence and an encoded surrogate.
  e.append_child(pugi::node_pcdata).set_value("a\x80" "b\xC3" "c\xED\xA0\x80" "d");
  const std::string text = FormatXml(doc);
  // Each byte that cannot be decoded becomes its own U+FFFD: one for the stray 0x80, one for the
  // 0xC3 cut short, and three for the surrogate's ED A0 80. The letters around them stay.
  EXPECT_EQ(text, "<e>a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "d</e>");
}

TEST(XmlFormat, CDataContainingTerminatorIsSplit) {
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("e");
  // The node is added directly, so AddCDataElement has put no blank into the terminator and the
  // writer has to deal with it.
  e.append_child(pugi::node_cdata).set_value("x]]>y");
  const std::string text = FormatXml(doc);
  // Two sections, each on its own line, as they read back.
  EXPECT_EQ(text, "<e>\r\n  <![CDATA[x]]]]>\r\n  <![CDATA[>y]]>\r\n</e>");
  // Split as "x]]" and ">y", the value comes back whole because mode 1 joins the sections. The
  // parsed document is a temporary that lives to the end of this statement, long enough for the
  // node taken from it.
  EXPECT_EQ(GetNodeText(GetDocumentElement(LoadXmlDocument(text).get()), 1), "x]]>y");
}

TEST(XmlFormat, CommentsAndInstructionsStayWellFormed) {
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("e");
  // XML allows neither "--" inside a comment nor "-" at its end, so a blank follows the hyphen in
  // both places. The "?>" in the instruction below is parted in the same way.
  e.append_child(pugi::node_comment).set_value("a--b-");
  pugi::xml_node pi = e.append_child(pugi::node_pi);
  pi.set_name("p");
  pi.set_value("x?>y");
  const std::string text = FormatXml(doc);
  // Instructions, like text, get no line of their own.
  EXPECT_EQ(text, "<e>\r\n  <!--a- -b- --><?p x? >y?>\r\n</e>");
  EXPECT_NO_THROW(LoadXmlDocument(text));
}

// ---------------------------------------------------------------------------
// Parsing and selecting

TEST(XmlParse, MalformedTextThrows) {
  // Besides broken tags, a text without a root element counts as malformed: the empty one, blanks,
  // bare words and a lone declaration.
  const std::vector<std::string> bad = {"", "   ", "no xml", "<a>", "<a></b>", "<a x=1/>", "<?xml version=\"1.0\"?>"};
  for (const std::string& text : bad) {
    EXPECT_THROW(LoadXmlDocument(text), TXmlParseError) << text;
    std::unique_ptr<pugi::xml_document> doc;
    // ParseXmlText also throws on bad input; a caller that looks just at its return value would
    // not catch this.
    EXPECT_THROW(ParseXmlText(text, doc), TXmlParseError) << text;
  }
}

TEST(XmlParse, KeepsCDataDropsBlankText) {
  std::unique_ptr<pugi::xml_document> doc;
  ASSERT_TRUE(ParseXmlText("<r>\r\n  <t>\r\n    <![CDATA[ v ]]>\r\n  </t>\r\n  <u> x </u>\r\n</r>", doc));
  pugi::xml_node r = GetDocumentElement(doc.get());
  ASSERT_TRUE(r);
  // The line ends and blanks between the elements are gone, which leaves <t> and <u>. Code that
  // walks the children relies on this.
  EXPECT_EQ(std::distance(r.begin(), r.end()), 2);
  pugi::xml_node t = r.child("t");
  EXPECT_EQ(t.first_child().type(), pugi::node_cdata);
  // The blanks around the section were dropped as well, so the indentation that the writer puts
  // around CDATA does not become part of the value.
  EXPECT_EQ(t.first_child(), t.last_child());
  EXPECT_EQ(GetNodeText(t, 1), " v ");            // CDATA value unchanged
  EXPECT_EQ(GetNodeText(r.child("u"), 0), " x ");  // non-blank text keeps its blanks
}

TEST(XmlParse, AcceptsByteOrderMark) {
  auto doc = LoadXmlDocument(kBom + "<?xml version=\"1.0\"?><r a=\"\xC3\xA9\"/>");
  EXPECT_EQ(GetAttrValue(GetDocumentElement(doc.get()), "a"), "\xC3\xA9");
}

TEST(XmlParse, GetDocumentElement) {
  // Everything XML allows before the root stands here: the search must pass the declaration, the
  // document type, the comment and the instruction and stop at the first element.
  auto doc = LoadXmlDocument("<?xml version=\"1.0\"?><!DOCTYPE root><!--c--><?pi x?><root/>");
  pugi::xml_node root = GetDocumentElement(doc.get());
  ASSERT_TRUE(root);
  EXPECT_STREQ(root.name(), "root");
  EXPECT_FALSE(GetDocumentElement(nullptr));
  pugi::xml_document empty;
  EXPECT_FALSE(GetDocumentElement(&empty));
}

// A small tree shared by the selecting tests and parsed anew for each. It has a <t> below <u>,
// which must not count as a child of the root, and a last <t> that mixes text, CDATA, an element
// and a comment. root_ points into doc_, so doc_ has to stay alive with it.
class XmlSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = LoadXmlDocument(
        "<table id=\"t1\">"
        "<columns><column w=\"1\"/><column w=\"2\"/></columns>"
        "<t>a</t>"
        "<u><t>nested</t></u>"
        "<t><![CDATA[b]]></t>"
        "<t>c<![CDATA[d]]><x>inner</x>e<!--skip--></t>"
        "</table>");
    root_ = GetDocumentElement(doc_.get());
  }
  std::unique_ptr<pugi::xml_document> doc_;
  pugi::xml_node root_;
};

TEST_F(XmlSelect, FindNodes) {
  pugi::xpath_node_set columns = FindNodes(root_, "./columns/column");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_STREQ(columns[0].node().attribute("w").value(), "1");
  EXPECT_STREQ(columns[1].node().attribute("w").value(), "2");

  // Relative to the node, not to the document.
  pugi::xml_node cols = root_.child("columns");
  EXPECT_EQ(FindNodes(cols, "./column").size(), 2u);
  EXPECT_EQ(FindNodes(cols, "./t").size(), 0u);

  // A null node, an expression that does not parse and one that yields a number give an empty set;
  // no exception reaches the caller.
  EXPECT_TRUE(FindNodes(pugi::xml_node(), "./columns").empty());
  EXPECT_TRUE(FindNodes(root_, "./[[").empty());      // syntax error
  EXPECT_TRUE(FindNodes(root_, "count(t)").empty());  // not a node set
}

TEST_F(XmlSelect, FindNode) {
  pugi::xml_node first = FindNode(root_, "./columns/column");
  // Two columns match, and the first in document order is returned.
  ASSERT_TRUE(first);
  EXPECT_STREQ(first.attribute("w").value(), "1");
  EXPECT_FALSE(FindNode(root_, "./missing"));
  EXPECT_FALSE(FindNode(root_, "]]"));
  EXPECT_FALSE(FindNode(pugi::xml_node(), "."));
}

TEST_F(XmlSelect, GetNodeTextModes) {
  pugi::xml_node last = root_.last_child();
  struct Case {
    int mode;
    const char* text;
  };
  // Direct children only: the text inside <x> never counts.
  const std::vector<Case> cases = {{0, "ce"}, {1, "d"}, {2, "cde"}};
  for (const Case& c : cases) EXPECT_EQ(GetNodeText(last, c.mode), c.text) << "mode " << c.mode;
  EXPECT_EQ(GetNodeText(pugi::xml_node(), 2), "");
}

TEST_F(XmlSelect, GetChildrenText) {
  struct Case {
    std::string name;
    int mode;
    const char* text;
  };
  // The texts of the direct children with that name are joined in document order: in mode 0 "a"
  // and "ce", in mode 1 "b" and "d", in mode 2 "a", "b" and "cde". The <t> inside <u> adds
  // nothing. A name that makes no valid path, such as "" or "[", gives empty text.
  const std::vector<Case> cases = {
      {"t", 0, "ace"}, {"t", 1, "bd"}, {"t", 2, "abcde"}, {"missing", 2, ""}, {"", 2, ""}, {"[", 2, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetChildrenText(root_, c.name, c.mode), c.text) << c.name << " mode " << c.mode;
  EXPECT_EQ(GetChildrenText(pugi::xml_node(), "t", 2), "");
}

TEST_F(XmlSelect, GetAttrValue) {
  EXPECT_EQ(GetAttrValue(root_, "id"), "t1");
  // XML names are case-sensitive, and an attribute that is absent reads the same as an empty one.
  EXPECT_EQ(GetAttrValue(root_, "ID"), "");
  EXPECT_EQ(GetAttrValue(root_, "missing"), "");
  EXPECT_EQ(GetAttrValue(pugi::xml_node(), "id"), "");
}

TEST(XmlNodeText, ElementWithoutItsAttributes) {
  auto doc = LoadXmlDocument(
      "<?xml version=\"1.0\"?><root><extra a=\"1\" b=\"2\"><item k=\"v\">text</item><![CDATA[raw]]>"
      "<empty/></extra></root>");
  pugi::xml_node extra = GetDocumentElement(doc.get()).child("extra");
  // The attributes of the element itself are left out, those of its children stay, and the
  // indentation starts at zero however deep the node sits in its document.
  EXPECT_EQ(NodeToXmlText(extra),
            "<extra>\r\n"
            "  <item k=\"v\">text</item>\r\n"
            "  <![CDATA[raw]]>\r\n"
            "  <empty/>\r\n"
            "</extra>");
  // The source keeps its attributes and children.
  EXPECT_EQ(GetAttrValue(extra, "a"), "1");
  EXPECT_EQ(std::distance(extra.begin(), extra.end()), 3);

  EXPECT_EQ(NodeToXmlText(extra.child("empty")), "<empty/>");
  EXPECT_EQ(NodeToXmlText(pugi::xml_node()), "");
}

// ---------------------------------------------------------------------------
// Saving

class XmlSave : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Clock and random number together keep test runs that share the temporary directory from
    // using the same name.
    dir_ = fs::temp_directory_path() /
           ("kvconv_xml_test_" + std::to_string(stamp) + "_" + std::to_string(rd()));
    // create_directories returns true only when it made a directory, so a name already taken fails
    // the test instead of mixing two sets of files.
    ASSERT_TRUE(fs::create_directories(dir_));
    file_ = dir_ / "maindoc.graphml";
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail a test that has passed.
    fs::remove_all(dir_, ec);
  }

  // graphml (with attributes) > graph > title (CDATA) and an optional extra.
  std::unique_ptr<pugi::xml_document> SampleDocument(bool withExtra) {
    pugi::xml_node root;
    auto doc = NewDocument("graphml", &root);
    AddAttribute(doc.get(), root, "xmlns", "http://example.org/graphml");
    pugi::xml_node graph = AddElement(doc.get(), root, "graph");
    AddAttribute(doc.get(), graph, "id", "map");
    AddCDataElement(doc.get(), graph, "title", "T");
    // The empty <extra/> marks the place where SaveXmlDocument puts its third argument.
    if (withExtra) AddElement(doc.get(), graph, "extra");
    return doc;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(XmlSave, WritesBomLayoutAndFinalLineEnd) {
  auto doc = SampleDocument(false);
  ASSERT_TRUE(SaveXmlDocument(doc.get(), file_.string(), ""));
  // Compared with the output of FormatXml, the file has the byte order mark in front and one more
  // CR LF at the end.
  EXPECT_EQ(ReadBytes(file_), kBom +
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "<graphml xmlns=\"http://example.org/graphml\">\r\n"
                                  "  <graph id=\"map\">\r\n"
                                  "    <title>\r\n"
                                  "      <![CDATA[T]]>\r\n"
                                  "    </title>\r\n"
                                  "  </graph>\r\n"
                                  "</graphml>\r\n");
}

TEST_F(XmlSave, ReplacesExistingFileAndRemovesTemporaryFile) {
  // A file left under this name beside the target must neither stop the save nor remain after it.
  const fs::path temp = dir_ / "$$$temp.tmp";
  WriteBytes(temp, "left over");
  // Longer than the new document, so an overwrite that did not shorten the file would leave a tail
  // of "x" behind.
  WriteBytes(file_, std::string(4096, 'x'));
  auto doc = SampleDocument(false);
  ASSERT_TRUE(SaveXmlDocument(doc.get(), file_.string(), ""));
  EXPECT_FALSE(fs::exists(temp));
  const std::string bytes = ReadBytes(file_);
  EXPECT_EQ(bytes.substr(0, 3), kBom);
  EXPECT_TRUE(bytes.ends_with("</graphml>\r\n"));
  // Looks for eleven "x" in a row, since single ones also occur in the document itself, as in
  // "xmlns".
  EXPECT_EQ(bytes.find('x' + std::string(10, 'x')), std::string::npos);
}

TEST_F(XmlSave, ExtraReplacesPlaceholder) {
  auto doc = SampleDocument(true);
  // The argument is parsed as XML and not pasted as text: the new element is indented to its
  // depth, and its entity comes out escaped again.
  ASSERT_TRUE(SaveXmlDocument(doc.get(), file_.string(), "<custom a=\"1\"><v>x &amp; y</v><e/></custom>"));
  // The root is re-serialised: no declaration, no root attributes.
  EXPECT_EQ(ReadBytes(file_), kBom +
                                  "<graphml>\r\n"
                                  "  <graph id=\"map\">\r\n"
                                  "    <title>\r\n"
                                  "      <![CDATA[T]]>\r\n"
                                  "    </title>\r\n"
                                  "    <custom a=\"1\">\r\n"
                                  "      <v>x &amp; y</v>\r\n"
                                  "      <e/>\r\n"
                                  "    </custom>\r\n"
                                  "  </graph>\r\n"
                                  "</graphml>\r\n");
}

TEST_F(XmlSave, ExtraWithoutPlaceholderStillReserialisesRoot) {
  auto doc = SampleDocument(false);
  // With no placeholder the extra content is left out and the save still succeeds. The text
  // differs from a plain save because an extra that is not empty is enough to drop the declaration
  // and the root's attributes.
  ASSERT_TRUE(SaveXmlDocument(doc.get(), file_.string(), "<custom/>"));
  EXPECT_EQ(ReadBytes(file_), kBom +
                                  "<graphml>\r\n"
                                  "  <graph id=\"map\">\r\n"
                                  "    <title>\r\n"
                                  "      <![CDATA[T]]>\r\n"
                                  "    </title>\r\n"
                                  "  </graph>\r\n"
                                  "</graphml>\r\n");
}

TEST_F(XmlSave, OnlyFirstPlaceholderIsReplaced) {
  pugi::xml_node root;
  auto doc = NewDocument("r", &root);
  AddElement(doc.get(), root, "extra");
  AddElement(doc.get(), root, "extra");
  // Both placeholders are direct children of the root; the second is printed as an ordinary empty
  // element.
  ASSERT_TRUE(SaveXmlDocument(doc.get(), file_.string(), "<x/>"));
  EXPECT_EQ(ReadBytes(file_), kBom + "<r>\r\n  <x/>\r\n  <extra/>\r\n</r>\r\n");
}

// Each failure says why; a file that cannot be written gives the system's
// reason (a full disk: /dev/full).
TEST_F(XmlSave, FailuresSayWhy) {
  auto doc = SampleDocument(true);
  pugi::xml_document empty;  // no root element
  struct TCase {
    pugi::xml_document* doc;
    std::string file, extra, why;
  };
  // The parent directory does not exist, and saving does not create it.
  const std::string missing = (dir_ / "missing" / "doc.graphml").string();
  // The offset 169 counts from the start of the whole document with the extra put in, not from the
  // start of the extra. "<broken" stands at 158 to 164, a line end and two blanks follow, and at
  // 169 the parser meets "</graph>" while still inside the start tag. A change to the sample
  // document or to the layout moves this number.
  const TCase cases[] = {
      {nullptr, file_.string(), "", "documento senza elemento radice"},
      {&empty, file_.string(), "", "documento senza elemento radice"},
      {doc.get(), "", "", "nome del file mancante"},
      {doc.get(), missing, "", "impossibile creare il file «" + missing + "»: No such file or directory"},
      {doc.get(), file_.string(), "<broken",
       "il contenuto aggiuntivo non è XML valido: XML parse error at offset 169: Error parsing start element tag"},
      {doc.get(), "/dev/full", "", "impossibile scrivere il file «/dev/full»: No space left on device"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.why);
    const kv::TResult<> saved = SaveXmlDocument(c.doc, c.file, c.extra);
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.Why(), c.why);
  }
  // The cases aimed at file_ fail on the content, and none of them may leave a file there.
  EXPECT_FALSE(fs::exists(file_));
}

// The written text is what a reader sees: parsing it and formatting the
// result gives the same text again, whatever the built tree held (blank text,
// CR LF and lone CR in text, CDATA and comments, "]]>" inside CDATA). Only
// text beside child elements gains the indentation on a second pass.
TEST_F(XmlSave, WrittenTextIsAFixedPointOfParsing) {
  pugi::xml_node root;
  auto doc = NewDocument("r", &root);
  AddAttribute(doc.get(), root, "a", "x\r\ny\rz");
  pugi::xml_node blank = AddElement(doc.get(), root, "blank");
  blank.append_child(pugi::node_pcdata).set_value(" \t ");
  AddElement(doc.get(), root, "crlf").append_child(pugi::node_pcdata).set_value("a\r\nb\rc");
  AddCDataElement(doc.get(), root, "cdata", "p\r\nq\rr");
  // Added as a raw CDATA node, so the terminators reach the writer, which has to split the section
  // twice and also turn the lone CR into LF.
  AddElement(doc.get(), root, "split").append_child(pugi::node_cdata).set_value("1]]>2\r]]>3");
  AddElement(doc.get(), root, "note").append_child(pugi::node_comment).set_value("c\r\nd\re");
  ASSERT_TRUE(SaveXmlDocument(doc.get(), file_.string(), ""));

  const std::string written = ReadBytes(file_);
  ASSERT_TRUE(written.starts_with(kBom));
  // Takes off the three bytes of the mark and the final CR LF, neither of which FormatXml
  // produces; with them the comparison below could not hold.
  const std::string text = written.substr(kBom.size(), written.size() - kBom.size() - 2);
  EXPECT_EQ(FormatXml(*LoadXmlDocument(text)), text);
  EXPECT_EQ(text.find("<blank>"), std::string::npos);
  // A parser would turn CR LF and a lone CR into LF, so the writer does it beforehand; otherwise
  // the second pass would print another text.
  EXPECT_NE(text.find("<crlf>a\nb\nc</crlf>"), std::string::npos);
  EXPECT_NE(text.find("a=\"x&#13;&#10;y&#13;z\""), std::string::npos);  // attributes keep their line ends
}

// What the package reader sees: the CDATA values come back unchanged (after
// dropping characters XML cannot hold), attributes too.
TEST_F(XmlSave, WrittenFileReadsBack) {
  const std::string title = std::string("Line 1\r\nLine \"2\" & <3> ]]> \x01\x02") + "\xC3\xA4";
  // What is left of the title: CR LF has become LF, the terminator has its blank, and the two
  // control characters are gone while the blank before them stays.
  const std::string cleanTitle = "Line 1\nLine \"2\" & <3> ]] > \xC3\xA4";
  pugi::xml_node root;
  auto doc = NewDocument("graphml", &root);
  pugi::xml_node graph = AddElement(doc.get(), root, "graph");
  // The tab and the quote survive through escaping; 0x1B is dropped because XML 1.0 has no way to
  // write it.
  AddAttribute(doc.get(), graph, "name", "a\tb\"c\x1B");
  AddCDataElement(doc.get(), graph, "mapname", title);
  ASSERT_TRUE(SaveXmlDocument(doc.get(), file_.string(), ""));

  auto back = LoadXmlDocument(ReadBytes(file_));
  pugi::xml_node g = FindNode(GetDocumentElement(back.get()), "./graph");
  ASSERT_TRUE(g);
  EXPECT_EQ(GetAttrValue(g, "name"), "a\tb\"c");
  // CR LF inside CDATA is normalised to LF by any XML parser.
  EXPECT_EQ(GetChildrenText(g, "mapname", 1), cleanTitle);
  // Mode 2 also takes plain text, so the same result shows that the line ends and indentation
  // around the section were not read as part of the value.
  EXPECT_EQ(GetChildrenText(g, "mapname", 2), cleanTitle);
}

}  // namespace
}  // namespace kv::xml
