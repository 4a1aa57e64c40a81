// Reading packages back: documents, element resources, hostile packages and
// verified conversions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "base/filesink.h"
#include "base/kvmath.h"
#include "converter/fsutil.h"
#include "converter/pipeline.h"
#include "images/decoder.h"
#include "kvbuilder.h"
#include "model/codepage.h"
#include "package/document.h"
#include "package/fields.h"
#include "package/reader.h"
#include "package/sourcestamp.h"
#include "package/unpack.h"
#include "richtext/editor.h"
#include "testutil.h"

namespace {

using kv::TMap;
using kvtest::TempDir;
namespace fs = std::filesystem;

// The root puts everything in the GraphML namespace, and the graph element below resets it to the
// empty one. They are separate strings so that a case can join Head to a graph that inherits the
// namespace, or leave Head out altogether.
const std::string Head = "<?xml version=\"1.0\"?><graphml xmlns=\"http://graphml.graphdrawing.org/xmlns/graphml\">";
const std::string Graph = "<graph xmlns=\"\" id=\"map\">";
const std::string Tail = "</graph></graphml>";

// Wraps elements into a complete document. The body is inserted as it stands, without escaping, so
// the cases can also pass entities, CDATA sections and dangling references.
std::string Doc(const std::string& body) { return Head + Graph + body + Tail; }

// Reads into the Situation the map already owns. When an error string is given it is overwritten
// on success as well, with whatever Why() returns then, so a caller can reuse it between reads.
bool Read(TMap& map, const std::string& text, const std::string& dir = "", std::string* error = nullptr) {
  const kv::TResult<> read = kv::package::LoadSituationFromText(*map.Situation, text, dir);
  if (error) *error = read.Why();
  return read.Ok();
}

// ---------------------------------------------------------------------------
// Documents

struct TDocCase {
  const char* name;
  std::string text;
  // Run only once the text has been read without error, so it may index straight into the objects
  // and arrows the text declares.
  std::function<void(const TMap&)> check;
};

// at() throws on an index out of range, so a case that read fewer objects than expected fails as a
// test instead of reading past the end of the vector.
const kv::TMapObj& Obj(const TMap& m, size_t i) { return *m.Situation->Objects.at(i); }
// Dereferences both Structure and ReadOrder, so it may be used only on a map where both are set.
const kv::TReadOrder& Order(const TMap& m) { return *m.Situation->Structure->ReadOrder; }

TEST(PackageReader, DocumentCases) {
  // The second id is in capitals while the edge and the reading-order items further down say n002.
  // Those references resolve only if ids are compared without regard to case.
  const std::string twoNodes = "<node id=\"n001\"><nodedata objtype=\"rectangle\"/></node><node id=\"N002\"/>";
  // Each row is a document the reader must accept, with the check for what it turned into. Rows
  // that hold odd values, such as an unknown edge type or a level that is no number, fix the
  // fallback the reader takes in place of an error.
  const std::vector<TDocCase> cases = {
      {"graph without empty namespace", Head + "<graph id=\"map\">" + twoNodes + Tail,
       [](const TMap& m) { EXPECT_EQ(m.Situation->ObjectCount(), 2); }},
      {"root without namespace", "<graphml><graph id=\"m\">" + twoNodes + Tail,
       [](const TMap& m) { EXPECT_EQ(Obj(m, 0).Params.ObjType, kv::otRectangle); }},
      {"readitem types by first letter, Stop is a pause",
       Doc(twoNodes + "<edge id=\"e001\" source=\"n002\" target=\"n001\"/><structure hasstructure=\"true\">"
                      "<readorder><readitem type=\"nothing\" item=\"n002\" level=\"3\"/>"
                      "<readitem type=\"Stop\"/><readitem type=\"stop\"/><readitem type=\"edge\" item=\"E001\"/>"
                      "<readitem type=\"node\" item=\"n009\" level=\"x\"/></readorder></structure>"),
       [](const TMap& m) {
         const kv::TReadOrder& ro = Order(m);
         // All five items keep their place, including the last, which refers to a node that does
         // not exist. It stays with index and ID -1, so the positions of the other items do not
         // shift.
         ASSERT_EQ(ro.Count(), 5);
         EXPECT_EQ(ro.GetItemType(0), kv::ritObject);
         EXPECT_EQ(ro.GetItem(0), 1);  // "N002", letters compared without case
         EXPECT_EQ(ro.GetItemLevel(0), 3);
         // The case of the first letter matters here, unlike in ids: "Stop" is a pause and "stop"
         // is a stop. The first item's type "nothing" counts as a node only because it begins with
         // n.
         EXPECT_EQ(ro.GetItemType(1), kv::ritPause);
         EXPECT_EQ(ro.GetItemType(2), kv::ritStop);
         EXPECT_EQ(ro.GetItemType(3), kv::ritArrow);
         // The order refers to an arrow by its ID, narrowed to 32 bits, so the arrow's own ID goes
         // through Wrap32 before the two are compared.
         EXPECT_EQ(ro.GetItemID(3), kv::num::Wrap32(m.Situation->Arrows[0]->ID));
         EXPECT_EQ(ro.GetItem(4), -1);
         EXPECT_EQ(ro.GetItemID(4), -1);
         // The level "x" is no number and falls back to 1, while the first item's "3" is read as
         // given.
         EXPECT_EQ(ro.GetItemLevel(4), 1);
         EXPECT_TRUE(m.Situation->Structure->HasStructure);
       }},
      {"comments with backslash-n, entities inside CDATA",
       Doc("<mapprops><mapname><![CDATA[a &amp;lt; b]]></mapname><comments><![CDATA[uno\\ndue\r\ntre\r\n]]>"
           "</comments></mapprops><node id=\"n1\"><titletext><![CDATA[x &amp;lt; y]]></titletext></node>"),
       [](const TMap& m) {
         // An XML parser leaves entities inside CDATA alone, so the reader undoes them itself,
         // through two levels: "&amp;lt;" becomes "&lt;" and then "<". The title below goes the
         // same way.
         EXPECT_EQ(m.MapProps.MapName, "a < b");
         // Two separators split the comments: the two characters backslash and n, and a real line
         // break. The text "uno\ndue", break, "tre", break gives three lines; the break at the end
         // does not add an empty fourth one.
         EXPECT_EQ(m.MapProps.Comments, (std::vector<std::string>{"uno", "due", "tre"}));
         EXPECT_EQ(Obj(m, 0).Title, "x < y");
       }},
      {"entity text for less-than in CDATA", Doc("<node id=\"n1\"><titletext><![CDATA[1 &lt; 2]]></titletext></node>"),
       [](const TMap& m) {
         // With a single level of escaping the result is the same "<", so both spellings of a
         // less-than sign in CDATA read alike.
         EXPECT_EQ(Obj(m, 0).Title, "1 < 2");
         EXPECT_TRUE(Obj(m, 0).HasTitle);
       }},
      {"two tables are IDs 0 and 1",
       Doc("<table id=\"t001\"><tabledata rows=\"1\" cols=\"2\"/><columns><column width=\"5\"/><column width=\"7\"/>"
           "</columns></table><table id=\"t002\"/><node id=\"n1\"><nodetable tableid=\"t002\" tablecol=\"0\"/></node>"
           "<node id=\"n2\"><nodetable tableid=\"T001\" tablerow=\"1\" tablecol=\"1\"/></node>"
           "<node id=\"n3\"><nodetable tableid=\"t404\"/></node>"),
       [](const TMap& m) {
         // Tables are numbered from 0 in document order, whatever their id says: t001 is 0 and
         // t002 is 1. Nodes are then tied to that number, with the id compared without case (T001
         // finds table 0).
         ASSERT_EQ(m.Situation->Tables.size(), 2u);
         EXPECT_EQ(m.Situation->Tables[0]->ID, 0);
         EXPECT_EQ(m.Situation->Tables[1]->ID, 1);
         EXPECT_EQ(m.Situation->Tables[0]->ColWidth, (std::vector<int32_t>{5, 7}));
         EXPECT_EQ(Obj(m, 0).TableID, 1);
         EXPECT_EQ(Obj(m, 0).TableRow, -1);  // missing tablerow
         EXPECT_EQ(Obj(m, 1).TableID, 0);
         // A node that names an unknown table is still read; it just belongs to none, which is -1
         // and not 0, because 0 is the first table.
         EXPECT_EQ(Obj(m, 2).TableID, -1);
       }},
      {"defaults of missing attributes", Doc("<node id=\"n1\"><nodedata/><geometry/></node>"),
       [](const TMap& m) {
         // The elements are present but have no attributes, so these are the values the reader
         // supplies by itself. An empty geometry leaves the area as a default TArea.
         EXPECT_EQ(Obj(m, 0).Params.TextLayout, kv::tlInside);
         EXPECT_EQ(Obj(m, 0).Params.PenWidth, 1);
         EXPECT_EQ(Obj(m, 0).AreaInfo.Area, kv::TArea{});
       }},
      {"negative sizes become 1000",
       Doc("<node id=\"n1\"><geometry x1=\"0\" y1=\"0\" x2=\"5000\" y2=\"3000\" imgw=\"-200\" imgh=\"10\" "
           "txtw=\"20\" txth=\"-1\"/></node>"),
       [](const TMap& m) {
         EXPECT_EQ(Obj(m, 0).AreaInfo.ImageWidth, 1000);
         // Replacing the width widens the area by the same amount: the picture goes from -200 to
         // 1000, a growth of 1200, so x2 moves from 5000 to 6200.
         EXPECT_EQ(Obj(m, 0).AreaInfo.Area.x2, 6200);
         EXPECT_EQ(Obj(m, 0).AreaInfo.TextHeight, 1000);
       }},
      {"edge types and links",
       Doc("<node id=\"n1\"><links><link name=\"a\" type=\"Mth\" uri=\"x\"/><link type=\"???\"/></links></node>"
           "<edge id=\"e1\" source=\"n1\" target=\"n1\"><edgedata type=\"both\" ctrlpx=\"3\" curve=\"true\"/>"
           "</edge><edge id=\"e2\" source=\"n1\" target=\"n1\"><edgedata type=\"sideways\"/></edge>"),
       [](const TMap& m) {
         ASSERT_EQ(Obj(m, 0).Links.size(), 2u);
         EXPECT_EQ(Obj(m, 0).Links[0]->Icon, 7);
         EXPECT_EQ(Obj(m, 0).Links[1]->Icon, 0);
         EXPECT_EQ(m.Situation->Arrows[0]->Params.ArrowType, kv::atBoth);
         EXPECT_TRUE(m.Situation->Arrows[0]->Params.Curve);
         EXPECT_EQ(m.Situation->Arrows[0]->Params.CtrlP.X, 3);
         // An edge type outside the known words does not fail the document; the arrow points
         // forward.
         EXPECT_EQ(m.Situation->Arrows[1]->Params.ArrowType, kv::atForward);
       }},
      {"extra content and background",
       Doc("<extra><background color=\"#FF0000FF\"/></extra>"),
       [](const TMap& m) {
         // The eight digits are alpha, red, green and blue, so FF 00 00 FF is opaque blue. A
         // TColor has red in its low byte and blue in its high one, hence 0xFF0000.
         EXPECT_EQ(m.Background, 0xFF0000);
         // Besides being interpreted, the content of the extra element is kept as XML text, so the
         // background element must be found there too.
         EXPECT_NE(m.XmlExtraContent.find("<background"), std::string::npos);
       }},
  };
  for (const TDocCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map for each case, so nothing read by one row can satisfy the check of the next.
    TMap map(false);
    std::string error;
    // An assertion and not an expectation: the checks index into what was read, and after a failed
    // read there may be nothing to index.
    ASSERT_TRUE(Read(map, c.text, "", &error)) << error;
    c.check(map);
  }
}

TEST(PackageReader, BadDocumentsFail) {
  // A million bare nodes of 7 bytes each make about 7 MB. The XML is well formed, so only the
  // bound on the number of elements for a document of this size can refuse it.
  std::string huge = Head + Graph;
  for (int i = 0; i < 1000000; ++i) huge += "<node/>";
  huge += Tail;
  // The second string is a part of the error that must appear: the parser's complaint, the word
  // for a graph that is not there, the id of the edge whose target n7 does not exist, or the
  // excess of elements.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<graphml><graph><node", "XML"},
      {"", "XML"},
      {"<graphml/>", "grafo"},
      {Doc("<node id=\"n1\"/><edge id=\"e1\" source=\"n1\" target=\"n7\"/>"), "e1"},
      {huge, "troppi elementi"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(why);
    TMap map(false);
    std::string error;
    EXPECT_FALSE(Read(map, text, "", &error));
    EXPECT_NE(error.find(why), std::string::npos) << error;
    // Even the document whose edge is at fault must leave no arrow behind: an arrow without its
    // target would be a trap for code that walks the map later.
    EXPECT_EQ(map.Situation->Arrows.size(), 0u);
  }
}

// The element count of a document is bounded by its size, not by a number a
// package the writer made can pass: 100,001 objects read back, while the
// same number of bare elements in a document a fortieth the size do not.
TEST(PackageReader, ElementsAreBoundedByTheDocumentsSize) {
  // One more than 100,000, so a fixed limit at that round number would be noticed.
  constexpr size_t kObjects = 100001;
  TMap written(false);
  for (size_t i = 0; i < kObjects; ++i) {
    auto obj = std::make_unique<kv::TMapObj>(&written);
    // Gives each object a value of its own. The last one read back must hold 100,000, which shows
    // that the order survived as well as the count.
    obj->ChildCnt = static_cast<int32_t>(i);
    written.Situation->Objects.push_back(std::move(obj));
  }
  TempDir dir;
  kv::TMemorySink resources;
  std::string text, error;
  const kv::TResult<> saved =
      kv::package::SaveToFileNova(*written.Situation, dir / "maindoc.graphml", resources, text, true, false);
  ASSERT_TRUE(saved) << saved.Why();
  TMap back(false);
  const kv::TResult<> read =
      kv::package::LoadSituationFromFileNova(*back.Situation, dir / "maindoc.graphml", dir.path().string());
  ASSERT_TRUE(read) << read.Why();
  ASSERT_EQ(back.Situation->Objects.size(), kObjects);
  // The braces reject a narrowing conversion, but kObjects - 1 is a constant that fits 32 bits, so
  // this compiles. A count beyond the range of int32_t would stop the build instead of wrapping.
  EXPECT_EQ(back.Situation->Objects.back()->ChildCnt, int32_t{kObjects - 1});

  std::string bare = Head + Graph;
  for (size_t i = 0; i < kObjects; ++i) bare += "<node/>";
  bare += Tail;
  // Makes sure the comparison means something. The bare document is about 700,000 bytes (100,001
  // times 7), so the written one has to exceed 28 million, or some 280 bytes for each object. If
  // the writer became much terser this fails before the refusal is tested.
  ASSERT_LT(bare.size() * 40, fs::file_size(dir / "maindoc.graphml"));
  TMap refused(false);
  EXPECT_FALSE(Read(refused, bare, "", &error));
  EXPECT_NE(error.find("troppi elementi"), std::string::npos) << error;
  // The refusal must come without leaving a part of the objects in the map.
  EXPECT_EQ(refused.Situation->Objects.size(), 0u);
}

// ---------------------------------------------------------------------------
// Element resources

TEST(PackageReader, ResourcesOfElements) {
  TempDir dir;
  const fs::path pkg = dir / "pkg";
  // n1 gets a detail text but no title folder and no image.png, while n2 gets only a title. Each
  // expectation below depends on what is on disk and on what the document says about it.
  fs::create_directories(pkg / "resources/n1/deep");
  kvtest::WriteFile(pkg / "resources/n1/deep/element.html", std::string("<p>dettaglio</p>"));
  fs::create_directories(pkg / "resources/n2/title");
  kvtest::WriteFile(pkg / "resources/n2/title/element.html", std::string("<p>rich</p>"));
  fs::create_directories(dir / "etc/title");
  kvtest::WriteFile(dir / "etc/title/element.html", std::string("<p>fuori</p>"));
  kvtest::WriteFile(dir / "etc/image.png", std::string("x"));
  kv::rv::TRVEditor editor;
  TMap map(false);
  // The map receives only the address of the editor, which is declared first and therefore
  // outlives it. The editor is set before reading because the HTML of the resources has to become
  // rich text, which the last lines load back through the same editor.
  map.RichEdit = &editor;
  // The id n1 occurs twice on purpose. Both nodes share the folder that holds a detail text, but
  // only the last has a deeptext element, so the two differ in what the document says and not in
  // what is on disk.
  const std::string text = Doc(
      "<node id=\"n1\"><image transparent=\"true\" custom=\"true\"/><titletext><![CDATA[t]]></titletext></node>"
      "<node id=\"n2\"><titletext><![CDATA[t]]></titletext></node>"
      "<node id=\"../etc\"><titletext><![CDATA[t]]></titletext><image/></node>"
      "<node id=\"n1\"><deeptext/></node>");
  std::string error;
  ASSERT_TRUE(Read(map, text, pkg.string(), &error)) << error;
  const auto& objs = map.Situation->Objects;
  // Missing image.png: no picture, flags kept; no deeptext element: no detail.
  EXPECT_FALSE(objs[0]->HasImage());
  // The flags come from the attributes of the image element, so they are set although there is no
  // picture file to apply them to.
  EXPECT_TRUE(objs[0]->Params.Transparent);
  EXPECT_TRUE(objs[0]->Params.CustomImg);
  EXPECT_FALSE(objs[0]->HasDeep);
  // The plain title is there, but without a title folder for n1 there is no rich text. The next
  // object has the same plain title and a folder, and gets one.
  EXPECT_TRUE(objs[0]->TitleText.empty());
  EXPECT_FALSE(objs[1]->TitleText.empty());
  // An identifier that leaves the package reads nothing outside it.
  EXPECT_TRUE(objs[2]->TitleText.empty());
  EXPECT_EQ(objs[2]->Params.ImageFile, "");
  // Same folder as the first object, but here the element is present. DeepText is a stream the
  // editor can load, and its text is the paragraph of element.html without the markup.
  EXPECT_TRUE(objs[3]->HasDeep);
  editor.LoadRVFFromStream(objs[3]->DeepText);
  EXPECT_EQ(editor.GetFullTextNL(), "dettaglio");
}

TEST(PackageReader, ResourceFileStaysInside) {
  TempDir dir;
  fs::create_directories(dir / "p/resources/n1");
  kvtest::WriteFile(dir / "p/resources/n1/a", std::string("x"));
  kvtest::WriteFile(dir / "secret", std::string("x"));
  // The link's own path lies inside the element's folder and holds no "..", so comparing path
  // strings would accept it. It is refused only if the target it resolves to is looked at.
  fs::create_symlink(dir / "secret", dir / "p/resources/n1/link");
  const std::string p = (dir / "p");
  // The ordinary case comes first: an existing file gives a path. Without it, a function that
  // always answered with the empty string would pass the rest of the test.
  EXPECT_NE(kv::package::ResourceFile(p, "n1", "a"), "");
  // Ids that climb, ids that start from the root, and the empty one and ".", which would name the
  // resources folder itself instead of an element's folder within it.
  for (const char* id : {"..", "../..", "../../etc", "/etc", "n1/..", "", "."})
    EXPECT_EQ(kv::package::ResourceFile(p, id, "a"), "") << id;
  EXPECT_EQ(kv::package::ResourceFile(p, "n1", "link"), "");
}

// ---------------------------------------------------------------------------
// Hostile packages

// A ZIP with the given entries; `link` entries are marked as symbolic links.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
              const std::string& link = "") {
  // Assertions may be used here because the function returns void. A failed one leaves only this
  // function, so the calling test goes on with an incomplete archive or none.
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    // The last argument 0 means libzip neither copies nor frees the bytes. It reads them when the
    // archive is closed, so the strings in entries must stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << name;
    // The default link name is empty, which matches no named entry. The Unix file type and
    // permissions belong in the upper 16 bits of the external attributes, hence the shift.
    if (name == link)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  // Closing is what writes the file, so errors in the entries' data show up here and not when they
  // are added.
  ASSERT_EQ(zip_close(z), 0);
}

// Produces `size` zero bytes without holding them.
zip_int64_t Zeros(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  // The state is the count of bytes still to deliver, owned by the caller. It is not reset on
  // open, so the source can be read through only once.
  auto* left = static_cast<zip_uint64_t*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: return 0;
    // Delivers as much as was asked for or what is left, whichever is smaller. Once the count is 0
    // this returns 0, which libzip takes as the end of the data.
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min(len, *left);
      std::memset(data, 0, n);
      *left -= n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    // The structure is initialised with no field marked as valid, so libzip is not told the size
    // in advance. The return value must be the size of the structure, not 0.
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return 0;
    case ZIP_SOURCE_FREE: return 0;
    // Announces the commands answered above, with -1 ending the list. Seeking is not among them,
    // so libzip has to treat the data as a stream.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

// Points TMPDIR at a folder of its own for the length of each test, so that whatever unpacking
// leaves behind can be seen by listing that folder. The variable belongs to the whole process, so
// tests with this fixture must not run in parallel threads of one process.
class HostilePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the pointer getenv returns may stop being valid when setenv changes
    // the variable below.
    FOldTmp = old ? old : "";
    FHadTmp = old != nullptr;
    // The folder has to exist before TMPDIR names it, since unpacking creates its own folder
    // inside it.
    fs::create_directories(FDir / "tmp");
    ::setenv("TMPDIR", (FDir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset is removed again instead of being set to the empty string; FHadTmp
    // exists to tell the two apart.
    if (FHadTmp)
      ::setenv("TMPDIR", FOldTmp.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // The error of reading the package; no temporary folder is left.
  std::string ReadError(const std::string& archive) {
    // Uses expectations only, so the error text is returned even if the package was read or a
    // folder was left, and the caller's own checks still run.
    TMap map(false);
    const kv::TResult<> read = kv::package::ReadPackage(map, archive);
    EXPECT_FALSE(read);
    EXPECT_EQ(kvtest::FolderNames(FDir / "tmp"), std::vector<std::string>{});
    return read.Why();
  }
  // Constructed before SetUp changes TMPDIR and destroyed after TearDown has restored it.
  TempDir FDir;
  std::string FOldTmp;
  bool FHadTmp = false;
};

// An entry of an archive written byte by byte, for what libzip will not
// write: a name it refuses, headers that lie, a local header that differs
// from the central directory.
struct TRawEntry {
  // Not explicit and with defaults, so a table can write {"a"} for a stored file holding the byte
  // x. The remaining fields are set afterwards by the few entries that need to lie.
  TRawEntry(std::string n, std::string d = "x", uint16_t m = 0) : name(std::move(n)), data(std::move(d)), method(m) {}
  std::string name;
  std::string data;  // as stored
  // As in the ZIP format: 0 is stored and 8 is deflated. The data is written as given in either
  // case; the number alone does not compress anything.
  uint16_t method;
  uint16_t flags = 0;  // 1: encrypted; 0x800: the name is UTF-8
  std::optional<std::string> plain;  // what the data unpacks to, when it differs from it
  std::optional<uint32_t> crc;       // declared; otherwise the true one
  std::optional<uint64_t> size;      // declared unpacked size; beyond 32 bits in a Zip64 field
  std::optional<std::string> localName;
  std::string extra;  // extra fields of both headers
  // Written only to the central directory, where the type bits tell a regular file from a symbolic
  // link.
  uint32_t mode = S_IFREG | 0644;
};

// The checksum ZIP uses, computed bit by bit without a table. An empty string gives 0, because the
// initial ones are inverted at the end.
uint32_t Crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // 0 - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a bit that is shifted out as 1.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Appends the low bytes of a number, lowest first, as ZIP headers want them. For example
// 0x04034b50 in 4 bytes becomes 50 4B 03 04, which begins with "PK". Higher bits that do not fit
// are dropped without notice.
void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
}

// Lays the archive out in the usual order: for each entry a local header with its data, then the
// central directory, then the end record. Nothing is checked for consistency, so an entry's
// declared size, checksum or second name reaches the file as given.
std::string RawZip(const std::vector<TRawEntry>& entries, const std::string& comment = "") {
  std::string local, central;
  for (const TRawEntry& e : entries) {
    // The checksum and the unpacked size describe what comes out, so for compressed data they are
    // taken from plain and not from the stored bytes.
    const std::string plain = e.plain.value_or(e.data);
    const uint64_t size = e.size.value_or(plain.size());
    // All ones in a 32-bit size field means "look in the Zip64 field", so the value 0xFFFFFFFF
    // itself already needs that field.
    const bool zip64 = size >= 0xFFFFFFFFu;
    std::string extra = e.extra;
    if (zip64) {
      // Field 0x0001 with 16 bytes of content: the unpacked size, then the stored one, 8 bytes
      // each and in this order. The header offset is not included because its own 32-bit field
      // stays in use.
      Put(extra, 0x0001, 2);
      Put(extra, 16, 2);
      Put(extra, size, 8);
      Put(extra, e.data.size(), 8);
    }
    const std::string localName = e.localName.value_or(e.name);
    // The run of fields that both headers share, from the version needed to the length of the
    // extra fields. The name is a parameter because the two headers may carry different ones; its
    // length has to match the name appended later.
    auto common = [&](std::string& out, const std::string& name) {
      Put(out, 20, 2);  // version needed
      Put(out, e.flags, 2);
      Put(out, e.method, 2);
      Put(out, 0, 2);     // time
      // Day 1 in the low five bits and month 1 in the next four. A plain 0 would mean day 0 of
      // month 0, which is no date.
      Put(out, 0x21, 2);  // date
      Put(out, e.crc.value_or(Crc32(plain)), 4);
      Put(out, zip64 ? 0xFFFFFFFFu : e.data.size(), 4);
      Put(out, zip64 ? 0xFFFFFFFFu : size, 4);
      Put(out, name.size(), 2);
      Put(out, extra.size(), 2);
    };
    // Taken before the local header is appended: the central directory has to point at the
    // header's first byte.
    const size_t offset = local.size();
    Put(local, 0x04034b50, 4);
    common(local, localName);
    local += localName + extra + e.data;
    Put(central, 0x02014b50, 4);
    // The high byte 3 says the entry was made under Unix, which is what gives the mode in the
    // external attributes below its meaning.
    Put(central, 0x031E, 2);  // made by: Unix
    common(central, e.name);
    Put(central, 0, 2);  // comment
    Put(central, 0, 2);  // disk
    Put(central, 0, 2);  // internal attributes
    Put(central, static_cast<uint64_t>(e.mode) << 16, 4);
    Put(central, offset, 4);
    central += e.name + extra;
  }
  // The local part starts at byte 0, so its length is also the offset of the central directory
  // that the end record declares.
  std::string out = local + central;
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);  // disks
  Put(out, entries.size(), 2);
  Put(out, entries.size(), 2);
  Put(out, central.size(), 4);
  Put(out, local.size(), 4);
  Put(out, comment.size(), 2);
  return out + comment;
}

// The entry deflated, as one stored block of the deflate format.
TRawEntry Deflated(const std::string& name, const std::string& text) {
  std::string stream(1, '\x01');
  Put(stream, text.size(), 2);
  Put(stream, ~text.size() & 0xFFFF, 2);
  TRawEntry e{name, stream + text, 8};
  // Lets RawZip declare the size and checksum of the text instead of those of the stream, which is
  // 5 bytes longer. A test that wants a false size sets it on the returned entry.
  e.plain = text;
  return e;
}

// The Info-ZIP extra field that spells the name in UTF-8.
std::string UnicodePath(const std::string& raw, const std::string& name) {
  // The content is a version byte, the checksum of the name in the header, and the UTF-8 name: 5
  // bytes plus the name, so 12 for "../evil". The checksum ties the field to the header's name, so
  // raw must be exactly the name of the entry that carries it.
  std::string f;
  Put(f, 0x7075, 2);
  Put(f, 5 + name.size(), 2);
  f += '\x01';
  Put(f, Crc32(raw), 4);
  return f + name;
}

// An archive libzip writes, deflating every entry.
std::string LibZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is read into memory before the temporary folder goes out of scope.
  TempDir dir;
  WriteZip(dir / "z.zip", entries);
  return kvtest::ReadFile(dir / "z.zip");
}

// What a folder holds below it: files with their bytes, folders as "name/".
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).string();
    // Links are tested first, because is_directory and is_regular_file on a directory entry follow
    // them and would report the target instead.
    if (e.is_symlink()) tree[rel] = "(a link)";
    else if (e.is_directory()) tree[rel + "/"] = "";
    else tree[rel] = e.is_regular_file() ? kvtest::ReadFile(e.path()) : "(not a file)";
  }
  return tree;
}

// "top/1/2/.../(n-1)/": the start of a name that makes n folders.
std::string Folders(const std::string& top, int n) {
  // The top folder counts as the first, so n = 1 gives "top/" and n = 3 gives "top/1/2/".
  std::string s = top + "/";
  for (int i = 1; i < n; ++i) s += std::to_string(i) + "/";
  return s;
}

// What names Folders(top, n) + "f" unpack to, each file holding "x".
std::map<std::string, std::string> FolderTrees(const std::vector<std::pair<std::string, int>>& names) {
  std::map<std::string, std::string> tree;
  for (const auto& [top, n] : names) {
    // Every leading part of the name is a folder of its own in the tree. A name with n = 24
    // therefore stands for 24 folders and one file, 25 things created.
    for (int i = 1; i <= n; ++i) tree[Folders(top, i)] = "";
    tree[Folders(top, n) + "f"] = "x";
  }
  return tree;
}

// Every check of the unpacking, each with an archive it refuses (the
// reason the user reads) and, where the check has a bound or could refuse
// too much, one it lets through (what it unpacks to).
TEST_F(HostilePackage, RefusedEntries) {
  const std::string archive = FDir / "p.kvn";
  const std::string refused = "Pacchetto non valido: ";
  const std::string unreadable = refused + "«" + archive + "» non è un archivio ZIP leggibile";
  const std::string doc = Doc("");
  auto control = [&](const std::string& name) {
    return refused + "la voce «" + name + "» contiene caratteri di controllo";
  };
  auto dots = [&](const std::string& name) { return refused + "la voce «" + name + "» contiene \"..\""; };
  auto absolute = [&](const std::string& name) { return refused + "la voce «" + name + "» ha un percorso assoluto"; };
  auto repeated = [&](const std::string& name) { return refused + "la voce «" + name + "» è ripetuta"; };
  // Exactly one mebibyte of zeros. Without its first byte it leaves room for one byte more under
  // the limit of 1 MiB, which the two rows about bytes use: one more passes, two more do not.
  const std::string mib = std::string(1 << 20, '\0');
  TRawEntry damaged{"a", "hello"};
  damaged.crc = 1;
  TRawEntry link{"resources/n1/title", "/etc"};
  link.mode = S_IFLNK | 0777;
  TRawEntry encrypted{"a"};
  encrypted.flags = 1;
  TRawEntry shrunk{"a"};
  shrunk.method = 1;
  // The stream inflates to 110 bytes but the headers say 3, while the checksum is that of the full
  // text. Only comparing the lengths can tell what is wrong.
  TRawEntry longer = Deflated("a", std::string(110, 'a'));  // declares fewer bytes than it holds
  longer.size = 3;
  TRawEntry shorter = Deflated("a", "hello");  // declares more
  shorter.size = 300;
  TRawEntry beyondAll{"b", "hello"};  // with the first entry's byte, its size wraps round to 0
  // UINT64_MAX plus the single byte of the entry before it is 0 in 64 bits, so a plain sum of the
  // declared sizes would pass a limit of any size.
  beyondAll.size = UINT64_MAX;
  TRawEntry twoMiB{"b"};
  twoMiB.size = 2u << 20;
  // The central directory names the document while the local header names a path outside. A reader
  // that believed the other header would write to a different place.
  TRawEntry elsewhere{"maindoc.graphml", doc};
  elsewhere.localName = "../evil";
  // The byte FF never occurs in UTF-8, yet the flag 0x800 promises that the name is UTF-8.
  TRawEntry notUtf8{"a\xFF"};
  notUtf8.flags = 0x800;
  TRawEntry utf8{"resources/n1/citt\xC3\xA0.txt"};
  utf8.flags = 0x800;
  // The header says just "ab", and the harmful spelling stands only in the extra field. The name
  // that gets checked has to be the one that is finally used.
  TRawEntry spelledDots{"ab"};
  spelledDots.extra = UnicodePath("ab", "../evil");
  TRawEntry spelledDel{"ab"};
  spelledDel.extra = UnicodePath("ab", "a\x7F");

  // EntryBytes 0 and UnpackRatio 0 switch off the growth with the archive's size. Otherwise the
  // bounds in these cases would move with the few bytes the archive happens to take.
  kv::package::TUnpackLimits three;  // three entries or folders, whatever the size
  three.MaxEntries = 3;
  three.EntryBytes = 0;
  // Two names of 24 folders and a file each create 2 x 25 = 50 things, the exact limit; making the
  // second one a folder deeper gives 51.
  kv::package::TUnpackLimits fifty = three;
  fifty.MaxEntries = 50;
  // Three files under resources/n1 and resources/n2 need three folders, so six things in all.
  // Counting the folders again for each file would give nine and refuse a correct archive.
  kv::package::TUnpackLimits six = three;
  six.MaxEntries = 6;
  kv::package::TUnpackLimits oneMiB;  // 1 MiB unpacked, whatever the size
  oneMiB.MaxTotalBytes = 1 << 20;
  oneMiB.UnpackRatio = 0;

  struct TCase {
    const char* what;
    std::string bytes;
    std::string error;  // what the refusal says, or how it begins; empty: it unpacks
    std::map<std::string, std::string> unpacked = {};
    kv::package::TUnpackLimits limits = {};
  };
  // Refusals sit next to the nearest archive that must pass, so a check that is too strict fails
  // as well. A name without the UTF-8 flag is taken as code page 437: byte 85 is an a with a grave
  // accent there and is unpacked as C3 A0.
  const std::vector<TCase> cases = {
      // Names
      {"\"..\" first", LibZip({{"maindoc.graphml", doc}, {"../evil", "x"}}), dots("../evil")},
      {"\"..\" further in", LibZip({{"maindoc.graphml", doc}, {"resources/../../evil", "x"}}),
       dots("resources/../../evil")},
      {"\"..\" between backslashes", LibZip({{"maindoc.graphml", doc}, {"resources\\..\\evil", "x"}}),
       dots("resources\\..\\evil")},
      {"absolute", LibZip({{"maindoc.graphml", doc}, {"/tmp/evil", "x"}}), absolute("/tmp/evil")},
      {"absolute with a backslash", RawZip({{"\\evil"}}), absolute("\\evil")},
      {"absolute with a drive", LibZip({{"maindoc.graphml", doc}, {"C:/evil", "x"}}), absolute("C:/evil")},
      {"no name", RawZip({{""}}), refused + "voce senza nome"},
      {"tab, the lowest control character libzip gives", RawZip({{"a\tb"}}), control("a\tb")},
      {"carriage return", RawZip({{"a\rb"}}), control("a\rb")},
      {"DEL", RawZip({{"resources/n1/a\x7F"}}), control("resources/n1/a\x7F")},
      {"space and tilde", RawZip({{"a b~"}}), "", {{"a b~", "x"}}},
      {"UTF-8", RawZip({utf8}), "",
       {{"resources/", ""}, {"resources/n1/", ""}, {"resources/n1/citt\xC3\xA0.txt", "x"}}},
      {"code page 437, unpacked as UTF-8", RawZip({{"citt\x85"}}), "", {{"citt\xC3\xA0", "x"}}},
      {"marked UTF-8 but not", RawZip({notUtf8}), unreadable},
      {"\"..\" in the UTF-8 spelling of the name", RawZip({spelledDots}), dots("../evil")},
      {"DEL in the UTF-8 spelling of the name", RawZip({spelledDel}), control("a\x7F")},
      {"as deep as allowed", RawZip({{Folders("a", 32) + "f"}}), "", FolderTrees({{"a", 32}})},
      {"a folder deeper", RawZip({{Folders("a", 33) + "f"}}),
       refused + "la voce «" + Folders("a", 33) + "f» è annidata in più di 32 cartelle"},
      {"a part too long for the file system", RawZip({{std::string(300, 'a')}}), "Impossibile creare il file «"},
      {"symbolic link", RawZip({{"maindoc.graphml", doc}, link}),
       refused + "la voce «resources/n1/title» è un collegamento"},
      // The same file twice
      {"\"./\" before the name", RawZip({{"maindoc.graphml", doc}, {"./maindoc.graphml", Doc("<node id=\"n1\"/>")}}),
       repeated("./maindoc.graphml")},
      {"an empty part", RawZip({{"resources/n1/a"}, {"resources//n1/a"}}), repeated("resources//n1/a")},
      {"a \".\" part", RawZip({{"resources/n1/a"}, {"resources/./n1/a"}}), repeated("resources/./n1/a")},
      {"backslashes", RawZip({{"resources/n1/a"}, {"resources\\n1\\a"}}), repeated("resources\\n1\\a")},
      {"the same name", RawZip({{"a"}, {"a"}}), unreadable},
      {"a folder, then a file", RawZip({{"a/", ""}, {"a"}}), repeated("a")},
      {"a file, then a folder", RawZip({{"a"}, {"a/b"}}), refused + "impossibile creare la cartella «"},
      {"a folder, then its files", RawZip({{"resources/", ""}, {"resources/n1/a"}, {"resources/n1/b"}}), "",
       {{"resources/", ""}, {"resources/n1/", ""}, {"resources/n1/a", "x"}, {"resources/n1/b", "x"}}},
      // Limits
      {"as many entries as allowed", RawZip({{"a"}, {"b"}, {"c"}}), "", {{"a", "x"}, {"b", "x"}, {"c", "x"}}, three},
      {"an entry more", RawZip({{"a"}, {"b"}, {"c"}, {"d"}}),
       refused + "troppe voci nell'archivio (al massimo 3)", {}, three},
      {"as many folders and files as allowed", RawZip({{Folders("a", 24) + "f"}, {Folders("b", 24) + "f"}}), "",
       FolderTrees({{"a", 24}, {"b", 24}}), fifty},
      {"a folder more", RawZip({{Folders("a", 24) + "f"}, {Folders("b", 25) + "f"}}),
       refused + "l'archivio crea troppe cartelle e file (al massimo 50)", {}, fifty},
      {"folders made once", RawZip({{"resources/n1/a"}, {"resources/n1/b"}, {"resources/n2/a"}}), "",
       {{"resources/", ""}, {"resources/n1/", ""}, {"resources/n2/", ""}, {"resources/n1/a", "x"},
        {"resources/n1/b", "x"}, {"resources/n2/a", "x"}}, six},
      {"as many bytes as allowed", LibZip({{"a", mib.substr(1)}, {"b", "x"}}), "",
       {{"a", mib.substr(1)}, {"b", "x"}}, oneMiB},
      {"a byte more", LibZip({{"a", mib.substr(1)}, {"b", "xy"}}),
       refused + "il contenuto decompresso supera 1 MiB", {}, oneMiB},
      {"declared sizes checked before any entry is read", RawZip({damaged, twoMiB}),
       refused + "il contenuto decompresso supera 1 MiB", {}, oneMiB},
      {"declared sizes that wrap round", RawZip({{"a"}, beyondAll}),
       refused + "il contenuto decompresso supera 512 MiB"},
      // Contents
      {"wrong checksum", RawZip({damaged}), refused + "la voce «a» è danneggiata"},
      {"encrypted", RawZip({encrypted}), refused + "impossibile leggere la voce «a»"},
      {"a compression method libzip lacks", RawZip({shrunk}), refused + "impossibile leggere la voce «a»"},
      {"more bytes than declared", RawZip({longer}), refused + "la voce «a» non ha la lunghezza dichiarata"},
      {"fewer bytes than declared", RawZip({shorter}), refused + "la voce «a» non ha la lunghezza dichiarata"},
      {"deflated as declared", RawZip({Deflated("a", "hello")}), "", {{"a", "hello"}}},
      // Archives
      {"a local header naming another file", RawZip({elsewhere}), unreadable},
      {"no ZIP", "not a zip", unreadable},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::WriteFile(archive, c.bytes);
    if (c.error.empty()) {
      try {
        // Unpacks directly instead of going through ReadPackage, since most of these archives hold
        // no document to read. The folder lasts as long as this object, which is gone before the
        // temporary folder is listed below.
        const kv::package::TUnpackedPackage unpacked(archive, c.limits);
        EXPECT_EQ(Tree(unpacked.Path()), c.unpacked);
        // Nothing in it for other users.
        for (const auto& e : fs::recursive_directory_iterator(unpacked.Path()))
          EXPECT_EQ(e.symlink_status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
              << e.path();
      } catch (const kv::package::TPackageError& e) {
        // Turned into an ordinary failure so that the remaining cases still run under their own
        // trace.
        ADD_FAILURE() << e.what();
      }
    } else {
      // Refusals go through the call the program uses, so the text compared is the one the user
      // gets.
      TMap map(false);
      const kv::TResult<> read = kv::package::ReadPackage(map, archive, {}, c.limits);
      EXPECT_FALSE(read);
      // Compares only the beginning, because some messages go on with a path that changes from run
      // to run.
      EXPECT_EQ(read.Why().substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(kvtest::FolderNames(FDir / "tmp"), std::vector<std::string>{});
    // The places where the names with "..", the absolute one and the local header's would end up
    // if they were followed from a folder within tmp. They are checked for every case, whatever it
    // was meant to show.
    EXPECT_FALSE(fs::exists(FDir / "evil"));
    EXPECT_FALSE(fs::exists(FDir.path() / "tmp" / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
}

// What the document of an unpacked package may hold.
TEST_F(HostilePackage, DocumentsOfUnpackedPackages) {
  const std::string archive = FDir / "p.kvn";
  // The archive itself is in order, so the error must come from the document inside it, after
  // unpacking. ReadError also checks that the folder is removed on this path.
  WriteZip(archive, {{"maindoc.graphml", "<graphml><graph"}});
  const std::string error = ReadError(archive);
  EXPECT_NE(error.find("XML"), std::string::npos) << error;
  // An identifier that climbs out names no resource.
  WriteZip(archive, {{"maindoc.graphml", Doc("<node id=\"../../etc\"/>")}});
  TMap map(false);
  const kv::TResult<> read = kv::package::ReadPackage(map, archive);
  // Such an id is no reason to refuse the package: the node is read like any other and counted.
  EXPECT_TRUE(read) << read.Why();
  EXPECT_EQ(map.Situation->ObjectCount(), 1);
  EXPECT_EQ(kvtest::FolderNames(FDir / "tmp"), std::vector<std::string>{});
}

// The reading of one entry (the previews of the run's report) gives the
// entry's bytes whole, or none and why.
TEST_F(HostilePackage, OneEntryReadsWholeOrNotAtAll) {
  const std::string archive = FDir / "p.kvn";
  TRawEntry damaged{"preview.jpg", "hello"};
  damaged.crc = 1;
  TRawEntry encrypted{"preview.jpg"};
  encrypted.flags = 1;
  // Asked for with 200 bytes allowed, more than the 110 it really holds, so the refusal has to
  // come from the false length and not from the caller's limit. The shorter one is likewise asked
  // for with its full declared 300.
  TRawEntry longer = Deflated("preview.jpg", std::string(110, 'a'));
  longer.size = 3;
  TRawEntry shorter = Deflated("preview.jpg", "hello");
  shorter.size = 300;
  struct TCase {
    const char* what;
    std::string bytes;
    // The bound is inclusive: 5 allows the five bytes of "hello", 4 does not.
    uint64_t maxBytes;
    std::string read;  // the bytes, or why there are none
    bool ok;
  };
  const TCase cases[] = {
      {"as large as asked", RawZip({{"map.jpg"}, {"preview.jpg", "hello"}}), 5, "hello", true},
      {"deflated", RawZip({Deflated("preview.jpg", "hello")}), 5, "hello", true},
      {"larger than asked", RawZip({{"preview.jpg", "hello"}}), 4, "la voce «preview.jpg» supera 4 byte", false},
      {"missing", RawZip({{"map.jpg"}}), 5, "il pacchetto non ha la voce «preview.jpg»", false},
      {"wrong checksum", RawZip({damaged}), 5, "la voce «preview.jpg» è danneggiata", false},
      {"encrypted", RawZip({encrypted}), 5, "impossibile leggere la voce «preview.jpg»", false},
      {"more bytes than declared", RawZip({longer}), 200, "la voce «preview.jpg» non ha la lunghezza dichiarata",
       false},
      {"fewer bytes than declared", RawZip({shorter}), 300, "la voce «preview.jpg» non ha la lunghezza dichiarata",
       false},
      {"no ZIP", "not a zip", 5, "Pacchetto non valido: «" + archive + "» non è un archivio ZIP leggibile", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::WriteFile(archive, c.bytes);
    const kv::TResult<kv::TBytes> bytes = kv::package::ReadPackageEntry(archive, "preview.jpg", c.maxBytes);
    EXPECT_EQ(bytes.Ok(), c.ok);
    // One column serves both outcomes: the bytes if there are any, otherwise the reason. It is
    // compared even when the flag above is wrong, so the failure shows what came back.
    EXPECT_EQ(bytes ? std::string(bytes->begin(), bytes->end()) : bytes.Why(), c.read);
  }
}

// A stamp gives back what it was made of, its name's bytes included, as one
// line of valid UTF-8.
TEST(SourceStamp, WrittenAndReadBack) {
  using kv::package::TSourceStamp;
  const auto stamp = [](uint64_t size, int64_t seconds, uint32_t nanoseconds, const std::string& name) {
    TSourceStamp s;
    s.Size = size;
    s.Seconds = seconds;
    s.Nanoseconds = nanoseconds;
    s.Name = name;
    return s;
  };
  struct TCase {
    TSourceStamp stamp;
    std::string text;  // empty: not compared
  };
  const std::vector<TCase> cases = {
      {stamp(24576, 1767225600, 123456789, "lezione1.kv"),
       "kvconv-source 1 size=24576 mtime=1767225600.123456789 name=lezione1.kv"},
      {stamp(0, 0, 0, "a.kv"), "kvconv-source 1 size=0 mtime=0.000000000 name=a.kv"},
      {stamp(1, -86400, 999999999, "prima del 1970.kv"),
       "kvconv-source 1 size=1 mtime=-86400.999999999 name=prima del 1970.kv"},
      {stamp(UINT64_MAX, INT64_MAX, 5, "x.kv"), ""},
      {stamp(7, INT64_MIN, 0, "x.kv"), ""},
      {stamp(7, 1, 1, "perch\xE9 name=a\\b\n\x1B.KV"),
       "kvconv-source 1 size=7 mtime=1.000000001 name=perch\\xe9 name=a\\\\b\\n\\u001b.KV"},
      {stamp(7, 1, 1, "citt\xC3\xA0 \xE2\x80\x8B.kv"), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.stamp.Name);
    const std::string text = kv::package::SourceStampText(c.stamp);
    // Rows with no expected text still go through everything below: they fix that the values
    // survive, not how they are spelled.
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    // SanitizeUtf8 returning the text unchanged is the test that it was valid UTF-8 to begin with.
    EXPECT_EQ(kv::SanitizeUtf8(text.data(), text.size()), text);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    const std::optional<TSourceStamp> back = kv::package::ParseSourceStamp(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, c.stamp);
  }
}

// Only a whole stamp of the first version reads, of at most what a ZIP
// comment holds; every other text gives none.
TEST(SourceStamp, OnlyAWholeStampParses) {
  const std::string start = "kvconv-source 1 size=24576 mtime=1767225600.123456789 name=";
  // Filled up to exactly the greatest length with a letter that needs no escape, so one byte of
  // text is one byte of name.
  const std::string longest = start + std::string(kv::package::MaxSourceStampBytes - start.size(), 'a');
  // Each text departs in one point from a stamp that would parse. The two numbers beyond 64 bits
  // are the first that do not fit: 2 to the 64th for the unsigned size, 2 to the 63rd for the
  // signed seconds. The nanoseconds need exactly nine digits.
  const std::pair<const char*, std::string> refused[] = {
      {"empty", ""},
      {"another version", "kvconv-source 2 size=1 mtime=1.000000000 name=a.kv"},
      {"another header", "Kvconv-source 1 size=1 mtime=1.000000000 name=a.kv"},
      {"a space first", " kvconv-source 1 size=1 mtime=1.000000000 name=a.kv"},
      {"no size", "kvconv-source 1 mtime=1.000000000 name=a.kv"},
      {"a size with a sign", "kvconv-source 1 size=+1 mtime=1.000000000 name=a.kv"},
      {"a negative size", "kvconv-source 1 size=-1 mtime=1.000000000 name=a.kv"},
      {"a size beyond 64 bits", "kvconv-source 1 size=18446744073709551616 mtime=1.000000000 name=a.kv"},
      {"seconds beyond 64 bits", "kvconv-source 1 size=1 mtime=9223372036854775808.000000000 name=a.kv"},
      {"no nanoseconds", "kvconv-source 1 size=1 mtime=1 name=a.kv"},
      {"eight digits of nanoseconds", "kvconv-source 1 size=1 mtime=1.00000000 name=a.kv"},
      {"ten digits of nanoseconds", "kvconv-source 1 size=1 mtime=1.0000000000 name=a.kv"},
      {"a sign in the nanoseconds", "kvconv-source 1 size=1 mtime=1.-00000001 name=a.kv"},
      {"a letter in the nanoseconds", "kvconv-source 1 size=1 mtime=1.12345678x name=a.kv"},
      {"two spaces", "kvconv-source 1 size=1  mtime=1.000000000 name=a.kv"},
      {"no name", "kvconv-source 1 size=1 mtime=1.000000000"},
      {"an empty name", "kvconv-source 1 size=1 mtime=1.000000000 name="},
      {"a name escaped wrong", "kvconv-source 1 size=1 mtime=1.000000000 name=a\\q.kv"},
      {"a name cut in its escape", "kvconv-source 1 size=1 mtime=1.000000000 name=a\\x4"},
      {"a byte more than a comment holds", longest + "a"},
  };
  for (const auto& [what, text] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(kv::package::ParseSourceStamp(text).has_value());
  }
  // The longest stamp itself must parse, which shows that the last refused text fails for its one
  // extra byte alone.
  const auto longestBack = kv::package::ParseSourceStamp(longest);
  ASSERT_TRUE(longestBack.has_value());
  EXPECT_EQ(longestBack->Name.size(), longest.size() - start.size());
}

// The quick check of a package: the head entries in their order, every
// entry read whole within the limits, and a stamp in the archive's comment.
TEST_F(HostilePackage, QuickCheckOfPackages) {
  const std::string archive = FDir / "p.kvn";
  const kv::package::TSourceStamp stamp{24576, 1767225600, 123456789, "lezione1.kv"};
  const std::string comment = kv::package::SourceStampText(stamp);
  // The order is part of what is checked: these five come first, and resources follow. The rows
  // below address them by position, 0 for the document up to 4 for map.jpg, with the resource at
  // 5.
  const std::vector<TRawEntry> heads = {{"maindoc.graphml", Doc("")}, {"properties.ini", "[Info]"},
                                        {"text.txt", "testo"},       {"preview.jpg", "jpeg"},
                                        {"map.jpg", "jpeg, larger"}};
  const TRawEntry resource{"resources/n1/image/image.png", "png"};
  uint64_t total = resource.data.size();
  for (const TRawEntry& e : heads) total += e.data.size();
  // The package with its entries changed.
  const auto package = [&](const std::function<void(std::vector<TRawEntry>&)>& change, const std::string& note) {
    std::vector<TRawEntry> entries = heads;
    entries.push_back(resource);
    change(entries);
    return RawZip(entries, note);
  };
  const auto as = [](const std::function<void(std::vector<TRawEntry>&)>& change) { return change; };
  const auto same = as([](std::vector<TRawEntry>&) {});
  kv::package::TUnpackLimits exactly;  // what the entries unpack to, whatever the size
  // The sum of the contents and nothing to spare, with the ratio at 0 so that the archive's own
  // size does not raise it.
  exactly.MaxTotalBytes = total;
  exactly.UnpackRatio = 0;
  kv::package::TUnpackLimits byteLess = exactly;
  // The entries are read in order and share one allowance. When the resource's turn comes, all but
  // its 3 bytes are used up, and with one byte less only 2 are left, which is the number the
  // message states.
  byteLess.MaxTotalBytes = total - 1;
  const std::string refused = "Pacchetto non valido: «" + archive + "»: ";
  struct TCase {
    const char* what;
    std::string bytes;
    std::string problem;  // after `refused`; empty: it passes
    kv::package::TUnpackLimits limits = {};
  };
  // Two kinds of message need the allowance worked out: the resource that declares 2 to the 40th
  // bytes is measured against the default total less what the five head entries took. A wrong
  // order is reported with the name that was expected at the first position that does not match.
  const std::vector<TCase> cases = {
      {"as the converter writes it", package(same, comment), ""},
      {"deflated", package(as([](auto& es) { for (TRawEntry& e : es) e = Deflated(e.name, e.data); }), comment), ""},
      {"as many bytes as the limits allow", package(same, comment), "", exactly},
      {"a byte more", package(same, comment), "la voce «resources/n1/image/image.png» supera 2 byte", byteLess},
      {"a readme only", RawZip({{"readme.txt", "leggimi"}}, comment),
       "la voce «maindoc.graphml» manca o non è al suo posto"},
      {"the head entries only", RawZip(heads, comment), ""},
      {"without map.jpg", package(as([](auto& es) { es.erase(es.begin() + 4); }), comment),
       "la voce «map.jpg» manca o non è al suo posto"},
      {"two head entries swapped", package(as([](auto& es) { std::swap(es[1], es[2]); }), comment),
       "la voce «properties.ini» manca o non è al suo posto"},
      {"a resource first", package(as([](auto& es) { std::rotate(es.begin(), es.end() - 1, es.end()); }), comment),
       "la voce «maindoc.graphml» manca o non è al suo posto"},
      {"the document longer than it declares",
       package(as([](auto& es) {
                 // Deflated builds a new entry, so the false size can be set only after it.
                 // Deflating matters because the stream then ends where the data really ends,
                 // whatever length the headers declare.
                 es[0] = Deflated(es[0].name, es[0].data);
                 es[0].size = 3;
               }),
               comment),
       "la voce «maindoc.graphml» non ha la lunghezza dichiarata"},
      {"the document shorter than it declares",
       package(as([](auto& es) {
                 es[0] = Deflated(es[0].name, es[0].data);
                 es[0].size = es[0].plain->size() + 1;
               }),
               comment),
       "la voce «maindoc.graphml» non ha la lunghezza dichiarata"},
      {"map.jpg damaged", package(as([](auto& es) { es[4].crc = 1; }), comment), "la voce «map.jpg» è danneggiata"},
      {"a resource damaged", package(as([](auto& es) { es[5].crc = 1; }), comment),
       "la voce «resources/n1/image/image.png» è danneggiata"},
      {"a resource declaring more than the archive may unpack to",
       package(as([](auto& es) { es[5].size = uint64_t{1} << 40; }), comment),
       "la voce «resources/n1/image/image.png» supera " +
           std::to_string(kv::package::TUnpackLimits{}.MaxTotalBytes - (total - resource.data.size())) + " byte"},
      {"no comment", package(same, ""), "non dice da quale mappa è stato fatto"},
      {"a comment that is no stamp", package(same, "creato con un altro programma"),
       "non dice da quale mappa è stato fatto"},
      {"a stamp cut short", package(same, comment.substr(0, comment.size() - 3) + "\\x"),
       "non dice da quale mappa è stato fatto"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::WriteFile(archive, c.bytes);
    const kv::TResult<kv::package::TSourceStamp> found = kv::package::QuickCheckPackage(archive, c.limits);
    EXPECT_EQ(found.Ok(), c.problem.empty());
    // Covers both outcomes in one comparison: the exact message for a refusal, and an empty reason
    // for a package that passes.
    EXPECT_EQ(found.Why(), c.problem.empty() ? "" : refused + c.problem);
    // The stamp may be looked at only when there is one. It has to be equal to the one the comment
    // was made from, which shows that the quick check returns what it found there.
    if (found) {
      EXPECT_EQ(*found, stamp);
    }
  }
}

// What the limits allow grows with the archive, and a sum too large for
// 64 bits allows everything rather than wrapping round to almost nothing.
TEST(UnpackLimits, GrowWithTheArchive) {
  constexpr uint64_t MiB = 1 << 20;
  struct TCase {
    uint64_t maxEntries, entryBytes, maxTotal, ratio, archive;
    uint64_t entries, unpacked;
  };
  // Each limit is the larger of its fixed part and the part that grows. For 1000 bytes the fixed
  // ones win; for 64 MiB, division by 76 gives 883,011 entries and 16 times the size gives 1024
  // MiB. In the fourth row 2 to the 63rd times 2 would wrap to 0, so the answer has to stop at
  // UINT64_MAX.
  const TCase cases[] = {
      {200000, 76, 512 * MiB, 16, 1000, 200000, 512 * MiB},
      {200000, 76, 512 * MiB, 16, 64 * MiB, 64 * MiB / 76, 1024 * MiB},
      {3, 0, MiB, 0, 64 * MiB, 3, MiB},  // nothing grows
      {3, 1, MiB, uint64_t{1} << 63, 2, 3, UINT64_MAX},
      {3, 1, MiB, UINT64_MAX, 1, 3, UINT64_MAX},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.archive);
    const kv::package::TUnpackLimits limits{c.maxEntries, c.entryBytes, c.maxTotal, c.ratio};
    EXPECT_EQ(limits.EntriesFor(c.archive), c.entries);
    EXPECT_EQ(limits.UnpackedBytesFor(c.archive), c.unpacked);
  }
}

TEST_F(HostilePackage, ZipBombOfOneGibibyte) {
  const std::string archive = (FDir / "bomb.kvn");
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  // Zeros counts this down while the archive is being closed, so it has to stay alive until then.
  zip_uint64_t left = zip_uint64_t{1} << 30;
  zip_source_t* s = zip_source_function(z, Zeros, &left);
  ASSERT_GE(zip_file_add(z, "maindoc.graphml", s, 0), 0);
  ASSERT_EQ(zip_close(z), 0);
  // Confirms that the test has the shape it needs: deflate shrinks zeros about a thousandfold, so
  // a gibibyte fits in a very small file.
  EXPECT_LT(fs::file_size(archive), 4u << 20);
  const std::string error = ReadError(archive);
  EXPECT_NE(error.find("supera 512 MiB"), std::string::npos) << error;
  // Entries that claim less than they hold are stopped while unpacking.
  TMap map(false);
  kv::package::TUnpackLimits limits;
  limits.MaxTotalBytes = 1 << 20;
  EXPECT_NE(kv::package::ReadPackage(map, archive, {}, limits).Why().find("supera"), std::string::npos);
  // Back to the defaults, so the limit on bytes set above cannot be what refuses the archive this
  // time.
  limits = {};
  limits.MaxEntries = 0;
  // The archive's size divided by 2 to the 40th is 0, and the fixed part is 0 too, so not even the
  // single entry is allowed.
  limits.EntryBytes = uint64_t{1} << 40;  // fewer than one entry for its size
  EXPECT_NE(kv::package::ReadPackage(map, archive, {}, limits).Why().find("troppe voci"), std::string::npos);
}

// The limits on entries and unpacked bytes grow with the archive's size, so
// that a large package the converter wrote always unpacks.
TEST_F(HostilePackage, LimitsGrowWithTheArchive) {
  std::string noise(100000, '\0');
  uint32_t x = 12345;
  // The high byte of a linear congruential generator, whose arithmetic wraps in 32 bits. The fixed
  // start makes the bytes the same in every run, and they keep the archive at about 200 KB, while
  // c.bin, all zeros, takes almost nothing.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);  // does not compress
  const std::string archive = FDir / "big.kvn";
  WriteZip(archive, {{"maindoc.graphml", Doc("<node id=\"n1\"/>")}, {"resources/n1/a.bin", noise},
                     {"resources/n1/b.bin", noise}, {"resources/n1/c.bin", std::string(100000, '\0')}});
  kv::package::TUnpackLimits limits;
  // Both fixed limits are far below what the archive holds, four entries and 300 KB. Reading
  // succeeds only through the share that grows with the archive's size.
  limits.MaxEntries = 1;
  limits.MaxTotalBytes = 1024;
  TMap map(false);
  const kv::TResult<> read = kv::package::ReadPackage(map, archive, {}, limits);
  EXPECT_TRUE(read) << read.Why();
  EXPECT_EQ(map.Situation->Objects.size(), 1u);
  // With a ratio of 1 the allowance is the size of the archive itself, about 200 KB, and the
  // unpacked 300 KB no longer fit.
  limits.UnpackRatio = 1;  // 300 KB unpacked from an archive of about 200 KB
  EXPECT_NE(kv::package::ReadPackage(map, archive, {}, limits).Why().find("supera"), std::string::npos);
}

// Goes from the highest byte down, shifting earlier ones up. The cast to uint8_t keeps a byte of
// 80 or more from being extended with its sign. The four bytes have to lie within the string;
// there is no check.
uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}
// The counterpart of Le32: overwrites four bytes where they stand, so the length of the archive
// and the offsets within it stay valid.
void PutLe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// An entry whose headers declare 10 bytes but which inflates to 2 MiB passes
// the check of the declared sizes and is stopped while it is unpacked.
TEST_F(HostilePackage, EntryLyingAboutItsSizeIsStoppedWhileUnpacking) {
  const std::string archive = (FDir / "liar.kvn");
  // libzip keeps only a pointer to these bytes until the archive is closed, so the string has to
  // outlive zip_close.
  const std::string zeros(2u << 20, '\0');
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  ASSERT_GE(zip_file_add(z, "maindoc.graphml", zip_source_buffer(z, zeros.data(), zeros.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(z), 0);
  // The uncompressed size in the local header (offset 22) and in the
  // central directory entry (offset 24).
  std::string bytes = kvtest::ReadFile(archive);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  ASSERT_NE(central, std::string::npos);
  // Makes sure the two offsets really hold the size before anything is overwritten. If libzip laid
  // the headers out differently, the test would stop here instead of damaging some other field.
  ASSERT_EQ(Le32(bytes, 22), zeros.size());
  ASSERT_EQ(Le32(bytes, central + 24), zeros.size());
  // Both copies are changed alike. If only one were, the two headers would contradict each other
  // and the archive could be refused for that instead of for its contents.
  PutLe32(bytes, 22, 10);
  PutLe32(bytes, central + 24, 10);
  kvtest::WriteFile(archive, bytes);
  {
    int e = 0;
    // Opened with the consistency check, so this shows that libzip finds nothing wrong in the
    // patched headers and believes the 10 bytes. The refusal below can therefore come only from
    // counting while unpacking.
    zip_t* patched = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &e);
    ASSERT_NE(patched, nullptr) << "the patched archive must still open";
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(patched, 0, 0, &st), 0);
    EXPECT_EQ(st.size, 10u);
    zip_discard(patched);
  }
  kv::package::TUnpackLimits limits;
  // Lies between the two sizes: the declared 10 bytes pass, the real 2 MiB do not.
  limits.MaxTotalBytes = 1 << 20;
  TMap map(false);
  const std::string error = kv::package::ReadPackage(map, archive, {}, limits).Why();
  EXPECT_NE(error.find("Pacchetto non valido: il contenuto decompresso supera 1 MiB"), std::string::npos) << error;
  EXPECT_EQ(kvtest::FolderNames(FDir / "tmp"), std::vector<std::string>{});
  // The same refusal seen one level lower, where it is an exception and not a result. A
  // constructor that throws leaves no object to clean up later, so the partly filled folder has to
  // be gone already when the next line looks.
  EXPECT_THROW({ const kv::package::TUnpackedPackage unpacked(archive, limits); }, kv::package::TPackageError);
  EXPECT_EQ(kvtest::FolderNames(FDir / "tmp"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Verified conversions

TEST(VerifiedConversion, ExampleMapsReadBack) {
  TempDir dir;
  kv::converter::TConvertOptions options;
  options.Verify = true;
  int maps = 0;
  // Every regular file below the examples folder is taken as a map and has to convert, so a file
  // of another kind placed there would fail the test.
  for (const auto& e : fs::recursive_directory_iterator(KV_EXAMPLES)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    // Numbered instead of named after the map, so that maps with equal names in different folders
    // do not overwrite each other's package.
    const std::string out = (dir / (std::to_string(maps++) + ".kvn"));
    const auto report = kv::converter::ConvertMap(e.path().string(), out, options);
    EXPECT_EQ(report.Error, "");
    const std::vector<std::string>& warnings = report.Warnings;
    EXPECT_TRUE(fs::exists(out));
    // Titles of several lines read back with LF line ends: no loss to report.
    EXPECT_EQ(warnings, std::vector<std::string>{});
  }
  // Guards against passing for want of work: with an empty examples folder the loop would check
  // nothing.
  EXPECT_GE(maps, 5);
}

TEST(VerifiedConversion, MapsOfEveryVersionReadBack) {
  for (uint8_t v = 0; v <= 19; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    TempDir dir;
    kvtest::EmptyMap m = kvtest::WholeMap(v);
    m.mapName = "Mappa";
    m.author = "Autore";
    m.comments = {"uno", "due"};
    m.hasStructure = true;
    // One item of each of three kinds: the second object at level 2, the first arrow, and a pause,
    // which refers to no element and so has index -1.
    m.items = {{1, kv::ritObject, 2}, {0, kv::ritArrow, 1}, {-1, kv::ritPause, 1}};
    kvtest::WriteFile(dir / "m.kv", m.Build().data);
    kv::converter::TConvertOptions options;
    options.Verify = true;
    ASSERT_EQ(kv::converter::ConvertMap(dir / "m.kv", dir / "m.kvn", options).Error, "");
    // Read back as kvdump does: the picture comes back at its size.
    kv::rv::TRVEditor editor;
    const kv::images::TImageDecoder decoder;
    TMap back(false);
    back.RichEdit = &editor;
    kv::package::TReadOptions read;
    // The options hold just the address, so the decoder has to live until the package has been
    // read. It is there so that the picture is decoded and its width can be compared below.
    read.Pictures = &decoder;
    const kv::TResult<> reread = kv::package::ReadPackage(back, dir / "m.kvn", read);
    ASSERT_TRUE(reread) << reread.Why();
    ASSERT_EQ(back.Situation->ObjectCount(), 2);
    // Asserted because the next line dereferences the picture.
    ASSERT_TRUE(back.Situation->Objects[1]->HasImage());
    EXPECT_EQ(back.Situation->Objects[1]->GetPicture()->Width(), 2);
    // Version 0 does not carry an author, so the one set above is lost when the map file is built;
    // from version 1 on it comes through.
    EXPECT_EQ(back.MapProps.Author, v >= 1 ? "Autore" : "");
  }
}

// Writes the map as dir/m.kv and converts it with --verify into dir/m.kvn.
kv::converter::TConversionReport ConvertVerified(const TempDir& dir, const kvtest::EmptyMap& m) {
  // The folder belongs to the caller, so the package can still be examined after this returns.
  // Existing files of these names are replaced.
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  kv::converter::TConvertOptions options;
  options.Verify = true;
  return kv::converter::ConvertMap(dir / "m.kv", dir / "m.kvn", options);
}

// A writer that writes one field wrong: reading back catches it, names the
// field and both values, and no package replaces the earlier one.
TEST(VerifiedConversion, DifferenceFailsAndKeepsTheEarlierPackage) {
  TempDir dir;
  kvtest::EmptyMap m;
  m.objects = {kvtest::RedSquare(0, 0, 4000)};
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  // Content no conversion would produce, so any write to the target, even a partial one, shows up
  // in the comparison below.
  kvtest::WriteFile(dir / "m.kvn", std::string("earlier"));
  std::vector<kv::package::TNodeDataField> nodeData(kv::package::NodeDataFields().begin(),
                                                    kv::package::NodeDataFields().end());
  // Changes the test's own copy of the table, found by its XML name. The writer now puts 3 for
  // every object, while the map holds 1, which is the pair of values the error has to state.
  for (auto& f : nodeData)
    if (std::string(f.Xml) == "penwidth") f.Text = [](const kv::TMapObj&) { return std::string("3"); };
  kv::package::TFieldTables planted;
  planted.NodeData = nodeData;
  kv::converter::TConvertOptions options;
  options.Verify = true;
  // Only the address is passed on, so the planted tables have to stay alive for the length of the
  // conversion.
  options.Fields = &planted;
  const std::string error = kv::converter::ConvertMap(dir / "m.kv", dir / "m.kvn", options).Error;
  EXPECT_NE(error.find("Verifica del pacchetto non riuscita"), std::string::npos) << error;
  EXPECT_NE(error.find("oggetto 1, spessore del bordo: scritto 1, riletto 3"), std::string::npos) << error;
  EXPECT_EQ(kvtest::ReadFile(dir / "m.kvn"), "earlier");
  // The same map without the planted field converts over the earlier file. This shows that the
  // failure came from the altered field and from nothing else in the map.
  options.Fields = nullptr;
  EXPECT_EQ(kv::converter::ConvertMap(dir / "m.kv", dir / "m.kvn", options).Error, "");
}

// Maps whose packages are right although they do not read back field for
// field as written: each passes --verify.
TEST(VerifiedConversion, CorrectPackagesOfUnusualMapsPass) {
  using kvtest::EmptyMap;
  using kvtest::ObjectRecord;
  // Elements 0 to 3 of the area are the corners, 4 and 5 the size of the picture, here as large as
  // the box. The type is a parameter because some cases need a text object.
  const auto titled = [](const std::string& title, int32_t type = 1) {
    ObjectRecord o;
    o.objType = type;
    o.area[0] = o.area[1] = 0;
    o.area[2] = 9000, o.area[3] = 4000;
    o.area[4] = 9000, o.area[5] = 4000;
    o.titleFields = {"Arial", 12, 0, false, 0, 0, kv::clNone, title};
    o.hasTitle = true;
    return o;
  };
  const kvtest::KvBytes bmp = kvtest::SmallBmp();
  struct TCase {
    const char* name;
    std::function<void(EmptyMap&)> make;
  };
  const std::vector<TCase> cases = {
      {"odd image width, no title",
       [](EmptyMap& m) {
         ObjectRecord o = kvtest::RedSquare(1000, 1000, 8001);
         // The picture's width is odd, so halving it is not exact, and the right edge is set to
         // match it: 1000 + 8001.
         o.area[2] = 1000 + 8001;
         m.objects = {o};
       }},
      {"text object holding a picture",
       [&](EmptyMap& m) {
         ObjectRecord o = titled("testo", kv::otText);
         o.picture = std::string(bmp.data.begin(), bmp.data.end());
         o.kind = ".BMP";
         o.imageFile = "foto.bmp";
         m.objects = {o};
       }},
      {"text object without a title",
       [&](EmptyMap& m) {
         ObjectRecord o = titled("", kv::otText);
         o.hasTitle = false;
         m.objects = {o};
       }},
      {"title wider than its box",
       [&](EmptyMap& m) {
         ObjectRecord o = titled("Un titolo molto più lungo della sua scatola, su una riga sola");
         // Narrows both the box and the picture width to 2000, far less than one line of this
         // title needs.
         o.area[2] = 2000, o.area[4] = 2000;
         m.objects = {o};
       }},
      {"entities and markup in a title", [&](EmptyMap& m) { m.objects = {titled("a &amp; b ]]> <c>")}; }},
      {"tab and control characters in a title",
       [&](EmptyMap& m) { m.objects = {titled(std::string("a\tb\x01c\x1F"))}; }},
      {"comment with a line break, markup in the names",
       [&](EmptyMap& m) {
         // The sequence that closes a CDATA section stands in a comment and in the map's name,
         // where written as it is it would end the section early.
         m.comments = {"prima riga", "seconda ]]> riga"};
         m.mapName = "mappa ]]> &amp;";
         m.author = "autore <x>";
         m.objects = {titled("x")};
       }},
      {"values outside their tables",
       [&](EmptyMap& m) {
         ObjectRecord o = titled("x");
         // Each number lies outside what its field knows, and the arrow below has two more. The
         // package holds replacements for them, which must count as expected changes and not as
         // errors of the writer.
         o.objType = 9, o.textLayout = 7, o.penWidth = 99;
         ObjectRecord p = kvtest::RedSquare(20000, 0, 3000);
         p.brushColor = -5;
         m.objects = {o, p};
         EmptyMap::Arrow a{0, 1, {}};
         a.record.arrowType = 12;
         a.record.penWidth = -3;
         a.record.titleFields.fontName = "Arial";
         m.arrows = {a};
       }},
      {"negative picture size",
       [&](EmptyMap& m) {
         ObjectRecord o = kvtest::RedSquare(0, 0, 4000);
         o.area[4] = -400;
         m.objects = {o};
       }},
  };
  // Nine maps in four versions, so 36 conversions, each in a folder of its own.
  for (const uint8_t version : {3, 10, 13, 19}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
      TempDir dir;
      EmptyMap m;
      m.version = version;
      c.make(m);
      const auto report = ConvertVerified(dir, m);
      EXPECT_EQ(report.Error, "");
      EXPECT_TRUE(fs::exists(dir / "m.kvn"));
      // Warnings are allowed here, but each has to stay on one line, even when the value it quotes
      // contains a line break.
      for (const std::string& w : report.Warnings) EXPECT_EQ(w.find('\n'), std::string::npos) << w;
    }
  }
}

// What the format cannot hold passes, with a warning naming the element, the
// field and both values.
TEST(VerifiedConversion, WhatTheFormatCannotHoldIsAWarning) {
  using kvtest::EmptyMap;
  const auto titled = [](const std::string& title) {
    kvtest::ObjectRecord o;
    o.titleFields = {"Arial", 12, 0, false, 0, 0, kv::clNone, title};
    o.hasTitle = true;
    return o;
  };
  struct TCase {
    const char* name;
    std::function<void(EmptyMap&)> make;
    // Only the part that differs between cases; the common beginning is added in the comparison at
    // the end.
    std::string warning;
  };
  // The replacements can be followed by hand. A colour keeps its low 24 bits, so -5 becomes
  // 16777216 - 5 = 16777211. "]]>" gets a space because it would close the CDATA section, and an
  // entity is undone on reading. In the comments row the warning itself doubles backslashes and
  // shows line breaks as \n, so a typed backslash and n is seen turning into a real break.
  const std::vector<TCase> cases = {
      {"]]> in a title", [&](EmptyMap& m) { m.objects = {titled("a ]]> b")}; },
       "oggetto 1, titolo: «a ]]> b» diventa «a ]] > b»"},
      {"]]> in an arrow title",
       [&](EmptyMap& m) {
         m.objects = {titled("x"), titled("y")};
         EmptyMap::Arrow a{0, 1, {}};
         a.record.titleFields = {"Arial", 9, 0, false, 0, 0, kv::clNone, "a ]]> b"};
         a.record.hasTitle = true;
         m.arrows = {a};
       },
       "freccia 1, titolo: «a ]]> b» diventa «a ]] > b»"},
      {"an entity in a title", [&](EmptyMap& m) { m.objects = {titled("a &amp; b")}; },
       "oggetto 1, titolo: «a &amp; b» diventa «a & b»"},
      {"]]> in the author", [&](EmptyMap& m) { m.author = "x]]>"; }, "autore: «x]]>» diventa «x]] >»"},
      {"a backslash and n in a comment", [&](EmptyMap& m) { m.comments = {"a\\nb"}; },
       "commenti: «a\\\\nb\\n» diventa «a\\nb\\n»"},
      {"an object type outside the table",
       [&](EmptyMap& m) {
         m.objects = {titled("x")};
         m.objects[0].objType = 9;
       },
       "oggetto 1, tipo: «9» diventa «2»"},
      {"a pen width outside the table (5: wider pens are old units, read as 200ths)",
       [&](EmptyMap& m) {
         m.objects = {titled("x")};
         m.objects[0].penWidth = 5;
       },
       "oggetto 1, spessore del bordo: «5» diventa «1»"},
      {"a colour outside the table",
       [&](EmptyMap& m) {
         m.objects = {titled("x")};
         m.objects[0].brushColor = -5;
       },
       "oggetto 1, colore di sfondo: «-5» diventa «16777211»"},
      {"an arrow type outside the table",
       [&](EmptyMap& m) {
         m.objects = {titled("x"), titled("y")};
         EmptyMap::Arrow a{0, 1, {}};
         a.record.arrowType = 12;
         a.record.titleFields.fontName = "Arial";
         m.arrows = {a};
       },
       "freccia 1, tipo: «12» diventa «1»"},
      {"a reading-order type outside the table",
       [&](EmptyMap& m) {
         m.objects = {titled("x")};
         m.hasStructure = true;
         // The second item's type 5 is the one reported, as "voce 2": the messages count from 1,
         // while the indexes in the records count from 0.
         m.items = {{0, kv::ritObject, 1}, {0, 5, 1}};
       },
       "ordine di lettura, voce 2, tipo: «5» diventa «-1»"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EmptyMap m;
    c.make(m);
    const auto report = ConvertVerified(dir, m);
    ASSERT_EQ(report.Error, "");
    // Compares the whole list, so the loss must be reported exactly once and nothing else in the
    // map may raise a warning.
    EXPECT_EQ(report.Warnings, std::vector<std::string>{"il formato non conserva " + c.warning});
  }
}

}  // namespace
