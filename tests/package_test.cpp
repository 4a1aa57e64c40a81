// The element entries of the package document ("node", "edge", "table"),
// the element resources and the text collected for "text.txt".
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/map.h"
#include "package/document.h"
#include "package/elements.h"
#include "richtext/editor.h"
#include "testutil.h"

// The converter borrows no rich-text front end; a map that has one writes
// the plain detail texts too. Only its presence matters to the writer.
namespace kv {
class TRichViewFrontEnd {};
}  // namespace kv

namespace {

using namespace kv;
namespace fs = std::filesystem;
using kvtest::TempDir;

// A picture whose PNG is a small stand-in.
class FakePicture : public TElementPicture {
 public:
  // The size is reported exactly as given, so a picture without area can be made: FakePicture(0,
  // 5) exists but has no width.
  FakePicture(int32_t w, int32_t h) : FW(w), FH(h) {}
  TPictureFamily Family() const override { return TPictureFamily::Cairo; }
  int32_t Width() const override { return FW; }
  int32_t Height() const override { return FH; }
  TBytes FileBytes() const override { return {1, 2, 3}; }
  // The extension it is called with becomes part of the bytes, so a test can read the stored file
  // back and see what the writer passed. It does not fail, so a write that fails with this picture
  // fails for another reason.
  bool PngBytes(const std::string& Ext, TBytes& Out) const override {
    const std::string text = "png of " + Ext;
    Out.assign(text.begin(), text.end());
    return true;
  }
  std::unique_ptr<TElementPicture> Clone() const override { return std::make_unique<FakePicture>(FW, FH); }

 private:
  int32_t FW, FH;
};

// The one text format shared by the titles and detail texts that the tests build. Its background
// is clNone, so no background colour is asked for.
TTextParams TitleFormat() {
  TTextParams p;
  p.FontName = "Arial";
  p.Size = 12;
  p.Background = clNone;
  return p;
}

// Every file below the folder, as paths relative to it with "/".
std::set<std::string> FilesBelow(const fs::path& dir) {
  // A set makes the result independent of the order in which the file system lists entries. Empty
  // folders leave no trace in it, and a missing start folder throws instead of giving an empty
  // set.
  std::set<std::string> files;
  // fs::relative resolves symbolic links before it compares paths, so a link to a file elsewhere
  // is listed by its target, as a path that climbs out with "..", and not under its own name.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), dir).generic_string());
  return files;
}

// Names come back in document order, so comparing against a literal vector checks the order and
// the absence of extra attributes as well as the presence of the expected ones.
std::vector<std::string> AttributeNames(pugi::xml_node n) {
  std::vector<std::string> names;
  for (pugi::xml_attribute a : n.attributes()) names.push_back(a.name());
  return names;
}

// Child nodes of every kind are listed in document order. Text and CDATA children have no name in
// pugixml and would show up as empty strings.
std::vector<std::string> ChildNames(pugi::xml_node n) {
  std::vector<std::string> names;
  for (pugi::xml_node c : n.children()) names.push_back(c.name());
  return names;
}

// A missing node or attribute reads as "", the same as an empty one. Comparing with a non-empty
// value therefore also proves that the attribute exists, while comparing with "" does not.
std::string Attr(pugi::xml_node n, const char* name) { return n.attribute(name).value(); }

// The CDATA content of an element.
std::string CData(pugi::xml_node n) {
  // Several CDATA sections are joined into one string. Ordinary character data is skipped, so text
  // written outside a CDATA section makes the comparison fail.
  std::string s;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_cdata) s += c.value();
  return s;
}

// Each test gets a fresh fixture. It fills the model through the Add helpers, calls Write or
// TryWrite, then looks at the parsed document, the files in the temporary folder and the collected
// text. An element is found by its one-based position in its own list: the first object is "n001",
// the first arrow "e001", the first table "t001".
class PackageTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Serves two purposes: the helpers build rich-text streams with it, and the writer reaches it
  // through map.RichEdit. Its contents are therefore not stable across a write. It is declared
  // before the map so that it outlives the pointer held there.
  rv::TRVEditor editor;
  TRichViewFrontEnd frontEnd;
  TMap map{false};
  // A reference into the map, bound during construction, so it has to be declared after the map.
  TSituation& sit = *map.Situation;
  pugi::xml_document doc;
  // The writer appends here and nothing resets it between writes. A test that writes more than
  // once and checks the text has to clear it first.
  std::string text;  // collected for "text.txt"

  void SetUp() override { map.RichEdit = &editor; }

  // The situation owns the object and the returned pointer is borrowed. It survives later
  // additions, because the vector holds unique_ptrs, but not a clear of the list. An empty title
  // leaves the title fields untouched, which differs from a title that is present but has no text.
  TMapObj* AddObject(const std::string& title = "") {
    sit.Objects.push_back(std::make_unique<TMapObj>(&map));
    TMapObj* o = sit.Objects.back().get();
    o->Params.ObjType = otRectangle;
    if (!title.empty()) SetTitle(*o, title);
    return o;
  }
  // The ends are passed on unchecked, so null or an object that is not in the list is possible;
  // the test of failing edges depends on that.
  TArrow* AddArrow(TMapObj* from, TMapObj* to, const std::string& title = "") {
    sit.Arrows.push_back(std::make_unique<TArrow>(&map, from, to));
    TArrow* a = sit.Arrows.back().get();
    if (!title.empty()) SetTitle(*a, title);
    return a;
  }
  // The ID is what objects refer to in TableID. It has no influence on the identifier in the
  // document, which follows the position in the list.
  TTable* AddTable(int32_t id) {
    sit.Tables.push_back(std::make_unique<TTable>(&map));
    sit.Tables.back()->ID = id;
    return sit.Tables.back().get();
  }
  template <class E>
  void SetTitle(E& e, const std::string& title) {
    // The plain title, the flag and the rich-text stream are set together so that they agree.
    // Tests that need them to disagree assign the fields directly. Being a template, it serves
    // objects and arrows alike, as both have these three members.
    e.Title = title;
    e.HasTitle = true;
    e.TitleText = TextToRVFStream(title, TitleFormat(), &editor, true);
  }
  // Uses the fixture's own editor and not map.RichEdit, so a stream can still be built after a
  // test has taken the editor away from the map.
  TBytes RichText(const std::string& plain) { return TextToRVFStream(plain, TitleFormat(), &editor, true); }

  // One level below the temporary folder on purpose: a file that escapes the package still lands
  // inside the temporary folder, where FilesBelow(dir.path()) counts it.
  fs::path Package() const { return dir.path() / "pkg"; }
  fs::path Resource(const std::string& rel) const { return Package() / "resources" / rel; }

  // Writes the document into the package folder; false with the reason.
  bool TryWrite(std::string* error) {
    // Does nothing if the folder is already there, and brings it back for tests that remove the
    // package between two writes.
    fs::create_directories(Package());
    const kv::TResult<> saved =
        package::SaveToFileNova(sit, (Package() / "maindoc.graphml").string(), Package().string(), text, true, false);
    if (error) *error = saved.Why();
    return saved.Ok();
  }
  // Writes and parses the document back.
  void Write() {
    // A failed ASSERT leaves only this function, not the test that called it. Loading replaces the
    // previous contents of doc, so node handles taken before a second Write must not be used
    // afterwards.
    std::string error;
    ASSERT_TRUE(TryWrite(&error)) << error;
    ASSERT_TRUE(doc.load_file((Package() / "maindoc.graphml").c_str()));
  }

  // pugixml returns a null node for a missing child and accepts further calls on it, so an
  // incomplete document gives failed expectations here and not a crash.
  pugi::xml_node Graph() const { return doc.child("graphml").child("graph"); }
  // Looks only at direct children of the graph and returns a null node, which tests as false, when
  // no element has this identifier.
  pugi::xml_node Element(const char* name, const std::string& id) const {
    return Graph().find_child_by_attribute(name, "id", id.c_str());
  }
  pugi::xml_node Node(const std::string& id) const { return Element("node", id); }
  pugi::xml_node Edge(const std::string& id) const { return Element("edge", id); }
  pugi::xml_node Table(const std::string& id) const { return Element("table", id); }
};

// ---------------------------------------------------------------------------
// Nodes

TEST_F(PackageTest, NodeHoldsItsPartsInOrder) {
  // The parts that an object can lack are all switched on here, so that the list of child names
  // below shows the complete sequence. The front end is needed for "deeptext".
  map.RVFrontEnd = &frontEnd;
  TMapObj* o = AddObject("Titolo");
  o->TableID = 5;
  AddTable(5);
  o->SetCairoImage(std::make_unique<FakePicture>(4, 3));
  o->DeepText = RichText("dettaglio");
  o->HasDeep = true;
  o->AddLink(4, "WWW", "sito", "http://example.org/");
  Write();

  const pugi::xml_node node = Node("n001");
  ASSERT_TRUE(node);
  EXPECT_EQ(AttributeNames(node), std::vector<std::string>{"id"});
  EXPECT_EQ(ChildNames(node),
            (std::vector<std::string>{"nodedata", "nodetable", "geometry", "image", "titletext", "deeptext", "links"}));
  EXPECT_EQ(AttributeNames(node.child("nodedata")),
            (std::vector<std::string>{"objtype", "frame", "textlayout", "brushcolor", "pencolor", "penwidth",
                                      "children", "language", "deepfillcolor"}));
  EXPECT_EQ(AttributeNames(node.child("nodetable")), (std::vector<std::string>{"tableid", "tablerow", "tablecol"}));
  EXPECT_EQ(AttributeNames(node.child("geometry")),
            (std::vector<std::string>{"x", "y", "width", "height", "x1", "y1", "x2", "y2", "imgw", "imgh", "txtw",
                                      "txth"}));
  EXPECT_EQ(AttributeNames(node.child("image")),
            (std::vector<std::string>{"origname", "name", "transparent", "custom"}));
  EXPECT_EQ(AttributeNames(node.child("links").child("link")),
            (std::vector<std::string>{"id", "name", "type", "uri"}));
}

TEST_F(PackageTest, NodeDataValues) {
  TMapObj* o = AddObject();
  o->Params.ObjType = otEllipse;
  o->Params.FrameImage = true;
  o->Params.TextLayout = tlUnder;
  o->Params.BrushColor = clWhite;
  o->Params.PenColor = clNone;
  o->Params.PenWidth = 3;
  // Colours hold red in the lowest byte, while the document writes alpha, red, green, blue.
  // 0x123456 has red 56, green 34 and blue 12, hence "#FF563412" with full alpha in front.
  o->Params.DeepFillColor = 0x123456;
  o->ChildCnt = 4;
  o->SetLangCode("it_IT");
  Write();

  const pugi::xml_node data = Node("n001").child("nodedata");
  EXPECT_EQ(Attr(data, "objtype"), "ellipse");
  EXPECT_EQ(Attr(data, "frame"), "true");
  EXPECT_EQ(Attr(data, "textlayout"), "under");
  EXPECT_EQ(Attr(data, "brushcolor"), "#FFFFFFFF");
  // No colour is expressed by an alpha of zero, which keeps it apart from clWhite, whose alpha is
  // FF.
  EXPECT_EQ(Attr(data, "pencolor"), "#00FFFFFF");
  EXPECT_EQ(Attr(data, "penwidth"), "3");
  EXPECT_EQ(Attr(data, "children"), "4");
  EXPECT_EQ(Attr(data, "language"), "it_IT");
  EXPECT_EQ(Attr(data, "deepfillcolor"), "#FF563412");
}

TEST_F(PackageTest, ValueWordsOfNodes) {
  struct Case {
    int32_t objType, textLayout, penWidth;
    const char *objWord, *layoutWord, *penWord;
  };
  // Pen width 0 has the word "dash" and widths 1 to 4 are written as numbers. The last two rows
  // lie outside the known values on both sides and fall back to "roundrect", "inside" and "1".
  const std::vector<Case> cases = {
      {otImage, tlNone, 0, "image", "none", "dash"},
      {otRectangle, tlInside, 1, "rectangle", "inside", "1"},
      {otRoundRect, tlUnder, 2, "roundrect", "under", "2"},
      {otEllipse, tlOver, 4, "ellipse", "over", "4"},
      {otText, tlInside, 3, "text", "inside", "3"},
      {7, 9, 5, "roundrect", "inside", "1"},
      {-1, -1, -1, "roundrect", "inside", "1"},
  };
  for (const Case& c : cases) {
    TMapObj* o = AddObject();
    o->Params.ObjType = c.objType;
    o->Params.TextLayout = c.textLayout;
    o->Params.PenWidth = c.penWidth;
  }
  Write();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Ident takes the zero-based list position, so case 0 is looked up as "n001". This works
    // because the objects were added in the order of the cases.
    const pugi::xml_node data = Node(package::Ident('n', static_cast<int64_t>(i))).child("nodedata");
    EXPECT_EQ(Attr(data, "objtype"), cases[i].objWord);
    EXPECT_EQ(Attr(data, "textlayout"), cases[i].layoutWord);
    EXPECT_EQ(Attr(data, "penwidth"), cases[i].penWord);
  }
}

TEST_F(PackageTest, GeometryCentresTruncateTowardZero) {
  struct Case {
    TArea area;
    int32_t x, y, width, height;
  };
  // The centre is the sum of both edges divided by two with the fraction dropped: -5 + 0 gives -2,
  // where rounding down would give -3, and -7 + -2 = -9 gives -4. In the last case x1 + x2 wraps
  // to -2 and halves to -1, y1 + y2 is -1 and halves to 0, and y2 - y1 wraps to -1.
  const std::vector<Case> cases = {
      {{-5, -5, 0, 0}, -2, -2, 5, 5},
      {{0, 0, 5, 5}, 2, 2, 5, 5},
      {{-7, 1, -2, 4}, -4, 2, 5, 3},
      {{100, 200, 300, 500}, 200, 350, 200, 300},
      {{10, 10, 10, 10}, 10, 10, 0, 0},
      // 32-bit sums and differences wrap, as the model computes them.
      {{2147483647, -2147483647 - 1, 2147483647, 2147483647}, -1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    TMapObj* o = AddObject();
    // Four different numbers for the picture and text sizes, so that a mix-up between any two of
    // them shows up in the checks below.
    o->AreaInfo = {c.area, 11, 12, 13, 14};
  }
  Write();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const pugi::xml_node g = Node(package::Ident('n', static_cast<int64_t>(i))).child("geometry");
    EXPECT_EQ(Attr(g, "x"), std::to_string(c.x));
    EXPECT_EQ(Attr(g, "y"), std::to_string(c.y));
    EXPECT_EQ(Attr(g, "width"), std::to_string(c.width));
    EXPECT_EQ(Attr(g, "height"), std::to_string(c.height));
    EXPECT_EQ(Attr(g, "x1"), std::to_string(c.area.x1));
    EXPECT_EQ(Attr(g, "y1"), std::to_string(c.area.y1));
    EXPECT_EQ(Attr(g, "x2"), std::to_string(c.area.x2));
    EXPECT_EQ(Attr(g, "y2"), std::to_string(c.area.y2));
    EXPECT_EQ(Attr(g, "imgw"), "11");
    EXPECT_EQ(Attr(g, "imgh"), "12");
    EXPECT_EQ(Attr(g, "txtw"), "13");
    EXPECT_EQ(Attr(g, "txth"), "14");
  }
}

TEST_F(PackageTest, IdentifiersFollowListPositions) {
  // A thousand objects reach the point where the number outgrows its padding: three digits up to
  // "n999", then "n1000" with four.
  for (int i = 0; i < 1000; ++i) AddObject();
  Write();
  const std::vector<std::string> probes = {"n001", "n002", "n010", "n100", "n999", "n1000"};
  for (const std::string& id : probes) EXPECT_TRUE(Node(id)) << id;
  EXPECT_FALSE(Node("n000"));
  EXPECT_FALSE(Node("n1001"));
  // Writing leaves each object's zero-based list position in its index, one less than the number
  // in its identifier.
  for (int32_t i = 0; i < sit.ObjectCount(); ++i) EXPECT_EQ(sit.Objects[static_cast<size_t>(i)]->index, i);
  EXPECT_EQ(Attr(Graph().child("mapprops"), "nodes"), "1000");
  EXPECT_FALSE(fs::exists(Package() / "resources"));  // nothing to put there
}

TEST_F(PackageTest, ElementsStandInListOrderAfterTheStructure) {
  TMapObj* a = AddObject();
  TMapObj* b = AddObject();
  AddArrow(a, b);
  AddTable(0);
  Write();
  // Objects, arrows and tables are written one list after the other. The exact comparison also
  // shows that the graph has no further children.
  EXPECT_EQ(ChildNames(Graph()), (std::vector<std::string>{"mapprops", "structure", "node", "node", "edge", "table"}));
}

TEST_F(PackageTest, ObjectsNameTheirTableByPosition) {
  struct Case {
    int32_t tableID, row, col;
    const char* tableRef;  // nullptr: no "nodetable"
  };
  // TableID is looked up among the table IDs and the position of the match is written: ID 3
  // belongs to the second table, so it becomes "t002". With -1 the object stands in no table and
  // the element is left out. An unknown ID keeps the element, with "t000" and its row and column
  // unchanged.
  const std::vector<Case> cases = {
      {7, 1, 2, "t001"},
      {3, 2, 1, "t002"},   // the second table, whatever its ID
      {-1, -1, -1, nullptr},
      {99, 4, 5, "t000"},  // no such table
  };
  // The order of these two calls decides the expected references; swapping them would swap "t001"
  // and "t002".
  AddTable(7);
  AddTable(3);
  for (const Case& c : cases) {
    TMapObj* o = AddObject();
    o->TableID = c.tableID;
    o->TableRow = c.row;
    o->TableCol = c.col;
  }
  Write();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const pugi::xml_node t = Node(package::Ident('n', static_cast<int64_t>(i))).child("nodetable");
    if (!cases[i].tableRef) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(Attr(t, "tableid"), cases[i].tableRef);
    EXPECT_EQ(Attr(t, "tablerow"), std::to_string(cases[i].row));
    EXPECT_EQ(Attr(t, "tablecol"), std::to_string(cases[i].col));
  }
}

// ---------------------------------------------------------------------------
// Pictures

TEST_F(PackageTest, PicturesGoToTheNodesImageFolder) {
  struct Case {
    const char* imageFile;
    int32_t w, h;  // 0 x 0: no picture at all
    bool written;
  };
  const std::vector<Case> cases = {
      {"foto.jpg", 4, 3, true},
      {"", 0, 0, false},
      {"vuota.png", 0, 5, false},  // a picture without size
      // Names from the map are only recorded, never used as paths.
      {"../../../fuori.gif", 2, 2, true},
      {"C:\\Immagini\\..\\..\\x.bmp", 2, 2, true},
      {"/tmp/assoluto.png", 2, 2, true},
  };
  for (const Case& c : cases) {
    TMapObj* o = AddObject();
    o->Params.ObjType = otImage;
    o->Params.ImageFile = c.imageFile;
    o->Params.Transparent = true;
    // Only 0 x 0 means that no picture is set. The 0 x 5 case does get one, which checks that the
    // writer looks at the size and not just at the presence of a picture.
    if (c.w || c.h) o->SetCairoImage(std::make_unique<FakePicture>(c.w, c.h));
  }
  Write();

  std::set<std::string> expectedFiles = {"maindoc.graphml"};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string id = package::Ident('n', static_cast<int64_t>(i));
    const pugi::xml_node image = Node(id).child("image");
    if (!cases[i].written) {
      EXPECT_FALSE(image);
      // Not even the node's resource folder may appear, since a folder is created only when
      // something goes into it.
      EXPECT_FALSE(fs::exists(Resource(id)));
      continue;
    }
    ASSERT_TRUE(image);
    EXPECT_EQ(Attr(image, "origname"), cases[i].imageFile);
    // The path is built from the node's identifier and a fixed file name. The original name
    // survives only in "origname", so two nodes with equal file names cannot collide.
    EXPECT_EQ(Attr(image, "name"), "resources/" + id + "/image/image.png");
    EXPECT_EQ(Attr(image, "transparent"), "true");
    EXPECT_EQ(Attr(image, "custom"), "false");
    expectedFiles.insert("resources/" + id + "/image/image.png");
  }
  EXPECT_EQ(FilesBelow(dir.path() / "pkg"), expectedFiles);
  // The same count one level higher means that the names containing ".." put nothing next to the
  // package.
  EXPECT_EQ(FilesBelow(dir.path()).size(), expectedFiles.size());  // nothing beside the package
  // The picture is asked for PNG bytes with the original extension in capitals, so "foto.jpg"
  // arrives as ".JPG".
  EXPECT_EQ(kvtest::ReadFile(Resource("n001/image/image.png").string()), "png of .JPG");
}

// ---------------------------------------------------------------------------
// Titles and detail texts

TEST_F(PackageTest, NodeTitlesAsTextAndHtml) {
  // "]]>" would end a CDATA section early. The document gets a space before the ">", the HTML page
  // gets "&gt;", and the collected text keeps the characters as they are.
  AddObject("Primo ]]> titolo");
  TMapObj* empty = AddObject();
  // A title that is flagged but has no text still counts: it gets an element without content, a
  // page of its own and an empty line in the collected text.
  empty->HasTitle = true;  // a title without text
  AddObject();             // no title at all
  Write();

  EXPECT_EQ(CData(Node("n001").child("titletext")), "Primo ]] > titolo");
  const pugi::xml_node emptyTitle = Node("n002").child("titletext");
  ASSERT_TRUE(emptyTitle);
  EXPECT_FALSE(emptyTitle.first_child());
  EXPECT_FALSE(Node("n003").child("titletext"));

  EXPECT_NE(kvtest::ReadFile(Resource("n001/title/element.html").string()).find("Primo ]]&gt; titolo"),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(Resource("n002/title/element.html")));
  EXPECT_FALSE(fs::exists(Resource("n003")));
  EXPECT_EQ(text, "Primo ]]> titolo\r\n\r\n");
}

TEST_F(PackageTest, TitleThatDoesNotLoadIsRebuiltFromThePlainTitle) {
  // The loader has already taken in "Mezzo" when it meets the bad tail, so the half-loaded text
  // would be left in the editor and could reach the page if it were not discarded.
  TBytes halfRead = RichText("Mezzo");  // reads, then fails on what follows
  for (char c : std::string("\r\n-9 zz\r\n")) halfRead.push_back(static_cast<uint8_t>(c));
  struct Case {
    bool isArrow;
    std::string title;
    TBytes stream;
    std::string rebuilt;  // plain text of the stream afterwards
  };
  // The first two streams cannot be read from the start, the last two break off after valid text.
  // Objects and arrows must behave alike. With an empty plain title the rebuilt stream holds no
  // text either, not the part that was read.
  const std::vector<Case> cases = {
      {false, "Ricostruito", {'n', 'o', ' ', 'r', 'v', 'f'}, "Ricostruito"},
      {true, "Ricostruito", {'n', 'o', ' ', 'r', 'v', 'f'}, "Ricostruito"},
      {false, "", halfRead, ""},
      {true, "", halfRead, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.isArrow) + " " + c.title);
    TMapObj* o = AddObject();
    TArrow* a = c.isArrow ? AddArrow(o, o) : nullptr;
    (c.isArrow ? a->Title : o->Title) = c.title;
    // A reference into the element, because writing replaces an unreadable stream in the model
    // itself. The checks after Write look at that new stream.
    TBytes& stream = c.isArrow ? a->TitleText : o->TitleText;
    stream = c.stream;
    (c.isArrow ? a->HasTitle : o->HasTitle) = true;
    Write();
    const std::string html =
        kvtest::ReadFile(Resource(std::string(c.isArrow ? "e001" : "n001") + "/title/element.html").string());
    EXPECT_EQ(html.find("Ricostruito") != std::string::npos, !c.rebuilt.empty());
    EXPECT_EQ(html.find("rvf"), std::string::npos);
    EXPECT_EQ(html.find("Mezzo"), std::string::npos);
    // Writing leaves its own contents in the editor. If the stream is empty nothing is loaded
    // below, and without this call those leftovers would be compared.
    editor.Clear();
    if (!stream.empty()) {
      ASSERT_TRUE(editor.LoadRVFFromStream(stream));  // replaced by a loadable one
    }
    EXPECT_EQ(editor.GetFullTextNL(), c.rebuilt);
    // The arrows were made with pointers to the object, so they go first. Emptying both lists
    // restarts the numbering at 1, and removing the package keeps a page of one case from
    // satisfying the next.
    sit.Arrows.clear();
    sit.Objects.clear();
    fs::remove_all(Package());
  }
}

TEST_F(PackageTest, DetailTexts) {
  struct Case {
    bool withFrontEnd;
    bool loads;
    bool deepElement;
    std::string collected;
  };
  // The front end decides about the "deeptext" element and the collected text, while the HTML page
  // is written in each case. A stream that does not load still yields the element, without
  // content, and an empty line in the collected text.
  const std::vector<Case> cases = {
      {false, true, false, "T\r\n"},
      {true, true, true, "T\r\nRiga uno\r\nRiga due\r\n"},
      {true, false, true, "T\r\n\r\n"},  // exported empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collected);
    map.RVFrontEnd = c.withFrontEnd ? &frontEnd : nullptr;
    TMapObj* o = AddObject("T");
    o->DeepText = c.loads ? RichText("Riga uno\r\nRiga due") : TBytes{'x', 'y'};
    o->HasDeep = true;
    text.clear();
    Write();
    const pugi::xml_node deep = Node("n001").child("deeptext");
    EXPECT_EQ(bool(deep), c.deepElement);
    if (deep) {
      // Inside the document the lines are separated by "\n", in the collected text by "\r\n".
      EXPECT_EQ(CData(deep), c.loads ? "Riga uno\nRiga due" : "");
    }
    const std::string html = kvtest::ReadFile(Resource("n001/deep/element.html").string());
    EXPECT_EQ(html.find("Riga uno") != std::string::npos, c.loads);
    EXPECT_EQ(text, c.collected);
    sit.Objects.clear();
    fs::remove_all(Package());
  }
}

TEST_F(PackageTest, WithoutAnEditorNoHtmlIsWritten) {
  // Plain titles do not need the editor, so they still reach the document and the collected text.
  // The HTML pages do, so no resource folder is created.
  map.RichEdit = nullptr;
  TMapObj* o = AddObject("Titolo");
  o->DeepText = RichText("dettaglio");
  o->HasDeep = true;
  TArrow* a = AddArrow(o, o, "freccia");
  a->HasTitle = true;
  Write();
  EXPECT_EQ(CData(Node("n001").child("titletext")), "Titolo");
  EXPECT_FALSE(Node("n001").child("deeptext"));
  EXPECT_EQ(CData(Edge("e001").child("titletext")), "freccia");
  EXPECT_FALSE(fs::exists(Package() / "resources"));
  EXPECT_EQ(text, "Titolo\r\nfreccia\r\n");
}

TEST_F(PackageTest, DetailPicturesStayBesideTheirPage) {
  editor.Clear();
  editor.InsertText("Con figura");
  // One harmless name and four that point elsewhere if taken as paths: upwards, the parent folder
  // itself, a subfolder and an absolute path. Each picture carries its name in the "filename="
  // extra.
  for (const char* name : {"foto.png", "../fuori.png", "..", "sub/x.png", "/tmp/assoluto.png"}) {
    rv::TRVItem it;
    it.StyleNo = rv::rvsPicture;
    it.Options = rv::rvioSameAsPrev;
    it.GraphicClass = "TPNGObject";
    it.Data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
    it.Extras = {std::string("filename=") + name};
    editor.Document().Items.push_back(it);
  }
  // The stream has to be taken before Write, since the writer works with this same editor and
  // changes its contents.
  const TBytes deep = editor.SaveRVFToStream();
  TMapObj* o = AddObject();
  o->DeepText = deep;
  o->HasDeep = true;
  Write();
  const std::set<std::string> files = FilesBelow(Package());
  // Five separate picture files also mean that no two of the odd names were reduced to the same
  // file name.
  EXPECT_EQ(files.size(), 7u);  // the document, the page and its five pictures
  EXPECT_TRUE(files.count("resources/n001/deep/foto.png"));
  for (const std::string& f : files)
    EXPECT_TRUE(f == "maindoc.graphml" || f.rfind("resources/n001/deep/", 0) == 0) << f;
  EXPECT_EQ(FilesBelow(dir.path()).size(), files.size());
}

// ---------------------------------------------------------------------------
// Links

TEST_F(PackageTest, LinksAreNumberedPerNode) {
  const std::string recording = dir / "audio/voce.wav";
  kvtest::WriteFile(recording, "RIFF");
  const std::string document = dir / "docs/testo.txt";
  kvtest::WriteFile(document, "testo");
  struct Case {
    const char* type;
    std::string uri;
    std::string written;
  };
  // Only the exact type "Rec" with an existing regular file is shortened to its bare name. A
  // missing file, a folder, the type "rec" and a document keep the path as given.
  const std::vector<Case> first = {
      {"Rec", recording, "voce.wav"},
      {"Rec", dir / "audio/manca.wav", dir / "audio/manca.wav"},  // no such file
      {"Doc", document, document},
      {"rec", recording, recording},  // the type compares case-sensitively
      {"Rec", dir / "audio", dir / "audio"},  // a folder is no recording
  };
  const std::vector<Case> second = {
      {"WWW", "http://example.org/a?b=1&c=2", "http://example.org/a?b=1&c=2"},
      {"Rec", recording, "voce.wav"},
  };
  TMapObj* a = AddObject();
  for (const Case& c : first) a->AddLink(LinkTypeToIcon(c.type), c.type, std::string("l ") + c.type, c.uri);
  TMapObj* b = AddObject();
  for (const Case& c : second) b->AddLink(LinkTypeToIcon(c.type), c.type, std::string("m ") + c.type, c.uri);
  Write();

  std::string expectedText;
  for (const auto& [id, cases, prefix] :
       {std::tuple{"n001", &first, "l "}, std::tuple{"n002", &second, "m "}}) {
    const pugi::xml_node links = Node(id).child("links");
    ASSERT_TRUE(links);
    // Copied into a vector because the range of pugixml can only be walked, while the cases are
    // matched by index.
    std::vector<pugi::xml_node> items(links.children("link").begin(), links.children("link").end());
    ASSERT_EQ(items.size(), cases->size());
    for (size_t k = 0; k < items.size(); ++k) {
      const Case& c = (*cases)[k];
      SCOPED_TRACE(std::string(id) + " " + c.uri);
      // Numbers start at 1 again for the second node, so a link's id is unique only within its
      // node.
      EXPECT_EQ(Attr(items[k], "id"), std::to_string(k + 1));
      EXPECT_EQ(Attr(items[k], "name"), prefix + std::string(c.type));
      EXPECT_EQ(Attr(items[k], "type"), c.type);
      EXPECT_EQ(Attr(items[k], "uri"), c.written);
      // A link contributes two lines, its name and its address as written: for the first recording
      // that is "voce.wav" and not the full path.
      expectedText += prefix + std::string(c.type) + "\r\n" + c.written + "\r\n";
    }
  }
  EXPECT_EQ(text, expectedText);
  EXPECT_FALSE(fs::exists(Package() / "resources"));  // without an attachment folder nothing is copied
}

TEST_F(PackageTest, RecordingsAreCopiedIntoTheAttachmentFolderOnly) {
  const fs::path attach = dir.path() / "allegati";
  map.AttachDir = attach.string();
  // File names that hold separators of other systems: only their last part travels.
  struct Case {
    std::string file;     // created below the sources folder
    std::string written;  // "uri"; empty: the full path
    const char* copied;   // name in the attachment folder, nullptr: none
  };
  // On a POSIX file system these are ordinary names of single files. Cut at the last separator,
  // the second becomes "dentro.wav", the third and fourth become ".." and the last becomes empty.
  // Where no usable file name remains nothing is copied, and the link keeps the full path.
  const std::vector<Case> cases = {
      {"voce.wav", "voce.wav", "voce.wav"},
      {"C:\\rec\\..\\..\\dentro.wav", "dentro.wav", "dentro.wav"},
      {"x\\..", "", nullptr},
      {"D:..", "", nullptr},
      {"fine\\", "", nullptr},
  };
  TMapObj* o = AddObject();
  for (const Case& c : cases) {
    const std::string path = dir / ("sorgenti/" + c.file);
    kvtest::WriteFile(path, "audio " + c.file);
    o->AddLink(4, "Rec", c.file, path);
  }
  // A link left in the attachment folder is replaced, not written through.
  fs::create_directories(attach);
  kvtest::WriteFile(dir / "fuori/bersaglio.wav", "intatto");
  // The link has the name under which the first recording is stored. Copying through it would
  // overwrite the file in "fuori", which the checks at the end of the test compare with its
  // original text.
  fs::create_symlink(dir.path() / "fuori/bersaglio.wav", attach / "voce.wav");
  Write();

  const std::vector<pugi::xml_node> links(Node("n001").child("links").children("link").begin(),
                                          Node("n001").child("links").children("link").end());
  ASSERT_EQ(links.size(), cases.size());
  std::set<std::string> copied;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.file);
    const std::string full = dir / ("sorgenti/" + c.file);
    EXPECT_EQ(Attr(links[k], "uri"), c.written.empty() ? full : c.written);
    if (!c.copied) continue;
    copied.insert(c.copied);
    EXPECT_EQ(kvtest::ReadFile((attach / c.copied).string()), "audio " + c.file);
  }
  // Compares the complete set, so a copy made under an unexpected name fails the test as well.
  EXPECT_EQ(FilesBelow(attach), copied);
  EXPECT_FALSE(fs::is_symlink(attach / "voce.wav"));
  EXPECT_EQ(kvtest::ReadFile(dir / "fuori/bersaglio.wav"), "intatto");
  EXPECT_EQ(FilesBelow(dir.path() / "fuori"), std::set<std::string>{"bersaglio.wav"});
}

TEST_F(PackageTest, RecordingAlreadyInTheAttachmentFolderStays) {
  // Source and destination are the same file here. An existing destination is otherwise replaced,
  // so the writer has to notice this or it could lose the recording.
  const fs::path attach = dir.path() / "allegati";
  const std::string inside = (attach / "voce.wav").string();
  kvtest::WriteFile(inside, "audio");
  AddObject()->AddLink(4, "Rec", "voce", inside);
  // The folder must exist, because a path through "altro/.." cannot be resolved otherwise.
  fs::create_directories(dir.path() / "altro");
  map.AttachDir = (dir.path() / "altro" / ".." / "allegati").string();  // the same folder spelled otherwise
  Write();
  EXPECT_EQ(Attr(Node("n001").child("links").child("link"), "uri"), "voce.wav");
  EXPECT_EQ(kvtest::ReadFile(inside), "audio");
}

TEST(BareFileName, SplitsAtEverySeparator) {
  struct Case {
    const char *path, *name;
  };
  // Slash, backslash and colon all separate. A trailing separator gives an empty name, and ".." is
  // returned unchanged, so a caller that builds a path from the result has to rule out both.
  const std::vector<Case> cases = {
      {"voce.wav", "voce.wav"}, {"/a/b/voce.wav", "voce.wav"}, {"C:\\a\\voce.wav", "voce.wav"},
      {"C:voce.wav", "voce.wav"}, {"a/b\\", ""},                {"x\\..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(package::BareFileName(c.path), c.name) << c.path;
}

// ---------------------------------------------------------------------------
// Edges

TEST_F(PackageTest, EdgeAttributesAndWords) {
  struct Case {
    int32_t arrowType;
    const char *directed, *type;
    int32_t penWidth;
    const char* penWord;
  };
  // Only atNone makes an edge undirected. The last row holds an unknown arrow type and pen width,
  // which fall back to "forward" and "1".
  const std::vector<Case> cases = {
      {atNone, "false", "none", 0, "dash"},      {atForward, "true", "forward", 1, "1"},
      {atBackward, "true", "backward", 4, "4"},  {atBoth, "true", "both", 2, "2"},
      {6, "true", "forward", 9, "1"},
  };
  TMapObj* first = AddObject();
  AddObject();
  TMapObj* third = AddObject();
  for (const Case& c : cases) {
    // Runs from the third object back to the first, so that source and target differ in value and
    // from the order in the list.
    TArrow* a = AddArrow(third, first);
    a->Params.ArrowType = c.arrowType;
    a->Params.PenWidth = c.penWidth;
    // Red in the lowest byte, which the document writes as "#FFFF0000".
    a->Params.PenColor = 0x0000FF;
    a->Params.DrawOver = true;
    // Set for just one case, so both "true" and "false" are seen in "curve".
    a->Params.Curve = c.arrowType == atBoth;
    a->Params.CtrlP = {-12, 34};
    a->SetLangCode("de_DE");
  }
  Write();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const pugi::xml_node edge = Edge(package::Ident('e', static_cast<int64_t>(i)));
    ASSERT_TRUE(edge);
    EXPECT_EQ(AttributeNames(edge), (std::vector<std::string>{"id", "directed", "source", "target"}));
    EXPECT_EQ(Attr(edge, "directed"), c.directed);
    EXPECT_EQ(Attr(edge, "source"), "n003");
    EXPECT_EQ(Attr(edge, "target"), "n001");
    EXPECT_EQ(ChildNames(edge), std::vector<std::string>{"edgedata"});  // no title
    const pugi::xml_node data = edge.child("edgedata");
    EXPECT_EQ(AttributeNames(data), (std::vector<std::string>{"type", "pencolor", "penwidth", "drawover", "curve",
                                                              "ctrlpx", "ctrlpy", "language"}));
    EXPECT_EQ(Attr(data, "type"), c.type);
    EXPECT_EQ(Attr(data, "pencolor"), "#FFFF0000");
    EXPECT_EQ(Attr(data, "penwidth"), c.penWord);
    EXPECT_EQ(Attr(data, "drawover"), "true");
    EXPECT_EQ(Attr(data, "curve"), c.arrowType == atBoth ? "true" : "false");
    EXPECT_EQ(Attr(data, "ctrlpx"), "-12");
    EXPECT_EQ(Attr(data, "ctrlpy"), "34");
    EXPECT_EQ(Attr(data, "language"), "de_DE");
  }
  EXPECT_FALSE(fs::exists(Package() / "resources"));
}

TEST_F(PackageTest, EdgeTitleAndItsPage) {
  TMapObj* a = AddObject();
  TMapObj* b = AddObject();
  AddArrow(a, b);
  // The arrow without a title before it still takes "e001". Numbers follow the list and not the
  // titles, so this one is "e002" and there is no resource folder for the first.
  AddArrow(b, a, "causa");
  Write();
  const pugi::xml_node edge = Edge("e002");
  EXPECT_EQ(ChildNames(edge), (std::vector<std::string>{"edgedata", "titletext"}));
  EXPECT_EQ(CData(edge.child("titletext")), "causa");
  EXPECT_EQ(Attr(edge, "source"), "n002");
  EXPECT_EQ(Attr(edge, "target"), "n001");
  EXPECT_NE(kvtest::ReadFile(Resource("e002/title/element.html").string()).find("causa"), std::string::npos);
  EXPECT_FALSE(fs::exists(Resource("e001")));
  EXPECT_EQ(text, "causa\r\n");
}

TEST_F(PackageTest, EdgeToAnObjectOutsideTheMapFailsTheDocument) {
  TMapObj* inside = AddObject();
  TMapObj outside(&map);
  // The index equals that of the object in the list, so the index alone cannot tell them apart;
  // the writer has to find out that this object is not the one at that position.
  outside.index = 0;  // as if written in another document
  AddArrow(inside, &outside);
  std::string error;
  EXPECT_FALSE(TryWrite(&error));
  EXPECT_NE(error.find("e001"), std::string::npos) << error;

  sit.Arrows.clear();
  // A missing source is the second way to fail. The list was emptied, so this arrow is "e001"
  // again.
  AddArrow(nullptr, inside);
  error.clear();
  EXPECT_FALSE(TryWrite(&error));
  EXPECT_NE(error.find("e001"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// Tables

TEST_F(PackageTest, TableElements) {
  TTable* t1 = AddTable(42);
  t1->nRows = 1;
  t1->nCols = 2;
  t1->Top = -10;
  t1->Left = 20;
  t1->Width = 200;
  t1->Height = 40;
  t1->DispX = 3;
  t1->DispY = 4;
  t1->ColWidth = {120, 80};
  t1->RowHeight = {40};
  TTable* t2 = AddTable(0);
  // The counts are written as they stand while the width and height lists are empty. "columns" and
  // "rows" must still be there, just without children.
  t2->nRows = 3;  // counts are not checked against the lists
  t2->nCols = 3;
  Write();

  const pugi::xml_node first = Table("t001");
  EXPECT_EQ(ChildNames(first), (std::vector<std::string>{"tabledata", "columns", "rows"}));
  const pugi::xml_node data = first.child("tabledata");
  EXPECT_EQ(AttributeNames(data),
            (std::vector<std::string>{"rows", "cols", "top", "left", "width", "height", "dispx", "dispy"}));
  const std::vector<std::string> values = {"1", "2", "-10", "20", "200", "40", "3", "4"};
  std::vector<std::string> got;
  for (pugi::xml_attribute a : data.attributes()) got.push_back(a.value());
  EXPECT_EQ(got, values);
  std::vector<std::string> columns, rows;
  // Each entry is flattened to one string, such as "column 1 120", so a single comparison covers
  // element name, numbering from 1, size and order.
  for (pugi::xml_node c : first.child("columns").children())
    columns.push_back(std::string(c.name()) + " " + Attr(c, "id") + " " + Attr(c, "width"));
  for (pugi::xml_node r : first.child("rows").children())
    rows.push_back(std::string(r.name()) + " " + Attr(r, "id") + " " + Attr(r, "height"));
  EXPECT_EQ(columns, (std::vector<std::string>{"column 1 120", "column 2 80"}));
  EXPECT_EQ(rows, std::vector<std::string>{"row 1 40"});

  const pugi::xml_node second = Table("t002");
  ASSERT_TRUE(second);
  EXPECT_EQ(Attr(second.child("tabledata"), "rows"), "3");
  EXPECT_TRUE(second.child("columns"));
  EXPECT_FALSE(second.child("columns").first_child());
  EXPECT_TRUE(second.child("rows"));
  EXPECT_FALSE(second.child("rows").first_child());
  EXPECT_EQ(text, "");
}

// ---------------------------------------------------------------------------
// The collected text and failures

TEST_F(PackageTest, CollectedTextFollowsTheElementOrder) {
  map.RVFrontEnd = &frontEnd;
  // Text that is already there must stay in front, which shows that the writer appends.
  text = "prima\r\n";
  TMapObj* a = AddObject("Alfa");
  a->DeepText = RichText("dettaglio di alfa");
  a->HasDeep = true;
  a->AddLink(0, "WWW", "sito", "http://example.org/");
  TMapObj* b = AddObject("Beta");
  AddArrow(a, b, "collega");
  AddArrow(b, a, "ritorna");
  AddTable(1)->ColWidth = {10};
  Write();
  // For each node come title, detail text and links before the next node starts; the edges follow
  // after the last node. The table adds nothing.
  EXPECT_EQ(text,
            "prima\r\n"
            "Alfa\r\ndettaglio di alfa\r\nsito\r\nhttp://example.org/\r\n"
            "Beta\r\n"
            "collega\r\nritorna\r\n");
}

// The resource that cannot be stored fails the document, named with its
// element: the title's page, or the picture's file, which goes before the
// title.
TEST_F(PackageTest, ResourceFolderThatCannotBeCreatedFailsTheDocument) {
  struct TCase {
    const char* what;
    bool picture;
    std::string failed;  // how the reason starts
    std::string text;    // what was collected before the failure, and stays
  };
  // Pictures are stored before titles. With a picture the write stops before the title is
  // collected and the text stays empty; without one "Titolo" is already collected when its page
  // fails.
  const TCase cases[] = {
      {"title", false, "titolo di n001 non esportato: impossibile creare la cartella", "Titolo\r\n"},
      {"picture", true, "immagine di n001 non esportata: impossibile creare la cartella", ""},
  };
  fs::create_directories(Package());
  // A regular file occupies the name of the resource folder, so creating a folder there fails
  // whatever rights the test runs with.
  kvtest::WriteFile((Package() / "resources").string(), "un file, non una cartella");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    sit.Clear();
    text.clear();
    TMapObj* o = AddObject("Titolo");
    if (c.picture) o->SetCairoImage(std::make_unique<FakePicture>(4, 3));
    std::string error;
    EXPECT_FALSE(TryWrite(&error));
    // Only the start of the message is fixed by the test; what follows it is left open.
    EXPECT_EQ(error.substr(0, c.failed.size()), c.failed) << error;
    EXPECT_NE(error.find("n001"), std::string::npos) << error;
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
