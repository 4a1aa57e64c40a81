// The kvdump support tool: JSON dump, RVF to HTML, HTML to RVF.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>

#include "converter/pipeline.h"
#include "richtext/rvf.h"
#include "rvfbuilder.h"
#include "testutil.h"

namespace {

using kvtest::TempDir;
namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

Result Kvdump(const TempDir& tmp, const std::vector<std::string>& args) {
  // A command that blocks fails the test instead of hanging it (the bound
  // is far beyond what any command takes on a slow machine).
  std::string cmd = "timeout 300 '" KVDUMP_EXE "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + (tmp / ".out") + "' 2>'" + (tmp / ".err") + "'";
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = kvtest::ReadFile(tmp / ".out");
  r.err = kvtest::ReadFile(tmp / ".err");
  return r;
}

kvtest::RvfBytes SmallDocument() {
  kvtest::RvfBytes b;
  b.Line("-8 1 3 1").Line("0 1 0 8 0 0").Utf16Line(u"Ciao \"mondo\"").Line("0 1 0 12 0 0").Utf16Line(u"riga");
  return b;
}

TEST(Kvdump, DumpsTheDocumentAsJson) {
  TempDir tmp;
  kvtest::WriteFile(tmp / "t.rvf", SmallDocument().data);
  const Result r = Kvdump(tmp, {"rvf", tmp / "t.rvf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"textStyles\": [\n"
            "    {\"FontName\": \"Arial\", \"Size\": 12, \"Color\": -16777208, \"BackColor\": 536870911, \"Style\": [], "
            "\"AllCaps\": false, \"SubSuperScriptType\": \"rvsssNormal\", \"Charset\": 1, \"Unicode\": true, "
            "\"StyleName\": \"Normal text\"}\n"
            "  ],\n"
            "  \"paraStyles\": [\n"
            "    {\"Alignment\": \"rvaLeft\", \"StyleName\": \"Normal Paragraph\"}\n"
            "  ],\n"
            "  \"items\": [\n"
            "    {\"kind\": \"text\", \"text\": \"Ciao \\\"mondo\\\"\", \"style\": 0, \"para\": 0, \"newParagraph\": true, "
            "\"newLine\": true, \"listMarker\": -1},\n"
            "    {\"kind\": \"text\", \"text\": \"riga\", \"style\": 0, \"para\": 0, \"newParagraph\": false, "
            "\"newLine\": true, \"listMarker\": -1}\n"
            "  ]\n"
            "}\n");
}

TEST(Kvdump, ConvertsBetweenRvfAndHtml) {
  TempDir tmp;
  kvtest::WriteFile(tmp / "t.rvf", SmallDocument().data);
  ASSERT_EQ(Kvdump(tmp, {"rvf-html", tmp / "t.rvf", tmp / "out"}).status, 0);
  ASSERT_TRUE(fs::is_regular_file(tmp.path() / "out/element.html"));
  ASSERT_EQ(Kvdump(tmp, {"html-rvf", tmp / "out/element.html", tmp / "back.rvf"}).status, 0);
  const std::string back = kvtest::ReadFile(tmp / "back.rvf");
  kv::rv::TRVFDocument doc;
  ASSERT_TRUE(kv::rv::ReadRVF(reinterpret_cast<const uint8_t*>(back.data()), back.size(), doc));
  ASSERT_EQ(doc.Items.size(), 2u);
  EXPECT_EQ(doc.Items[0].Text, "Ciao \"mondo\"");
  EXPECT_EQ(doc.Items[1].Text, "riga");
}

TEST(Kvdump, LaysTheTitleOutWithinAWidth) {
  TempDir tmp;
  kvtest::WriteFile(tmp / "t.rvf", SmallDocument().data);
  struct Case {
    std::string width;
    size_t lines;
    const char* secondWordLine;
  };
  // "Ciao " and "\"mondo\"" share a line when there is room; "riga" is a new
  // line. A width below every word is raised to the narrowest one ("riga"),
  // which leaves a first line of nothing before the wider "Ciao ".
  for (const Case& c : {Case{"2147483647", 2, "\"ItemLineNo\": 0"}, Case{"1000", 4, "\"ItemLineNo\": 2"}}) {
    const Result r = Kvdump(tmp, {"layout", tmp / "t.rvf", c.width});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"TextW\": ", 0), 0u) << r.out;
    EXPECT_EQ(kvtest::Count(r.out, "\"LineW\""), c.lines) << r.out;
    EXPECT_EQ(kvtest::Count(r.out, "\"text\""), 3u) << r.out;
    const size_t second = r.out.find("\"text\": \"\\\"mondo\\\"\"");
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.secondWordLine, second), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"ItemFontH\": 12"), std::string::npos);
  }
}

TEST(Kvdump, PrintsALoadedMap) {
  TempDir tmp;
  // An old map: titles become rich text, widths of old units are converted.
  const Result r = Kvdump(tmp, {"kv", KV_EXAMPLES "/storia/Medioevo.kv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kvtest::Count(r.out, "\"index\": "), 5u);
  EXPECT_EQ(kvtest::Count(r.out, "\"from\": 0, \"to\": "), 4u);
  EXPECT_NE(r.out.find("\"MapName\": \"Medioevo\""), std::string::npos);
  // The plain title beside the text of the title document.
  EXPECT_NE(r.out.find("\"HasTitle\": true, \"Title\": \"Feudalesimo\", \"title\": \"Feudalesimo\""),
            std::string::npos);
  EXPECT_NE(r.out.find("\"title\": \"si basa sul\""), std::string::npos);
  EXPECT_EQ(kvtest::Count(r.out, "\"PenWidth\": 1,"), 9u);
  EXPECT_EQ(kvtest::Count(r.out, "\"LangCode\": \"it-IT\""), 9u);
  EXPECT_NE(r.out.find("\"readOrder\": [{\"Number\": 1, \"Item\": 0, \"ItemType\": 0, \"Level\": 1}"), std::string::npos);
  kvtest::WriteFile(tmp / "cut.kv", kvtest::ReadFile(KV_EXAMPLES "/storia/Medioevo.kv").substr(0, 300));
  const Result bad = Kvdump(tmp, {"kv", tmp / "cut.kv"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("cut.kv: "), std::string::npos) << bad.err;
}

TEST(Kvdump, ExportsTheRenderings) {
  TempDir tmp;
  const Result r = Kvdump(tmp, {"export", KV_EXAMPLES "/scienze/biologia/Cellula.KV", tmp / "cell"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"cell-preview.jpg", "cell-map.jpg"}) {
    const std::string jpeg = kvtest::ReadFile(tmp / name);
    ASSERT_GT(jpeg.size(), 1000u) << name;
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << name;
  }
  EXPECT_EQ(Kvdump(tmp, {"export", tmp / "missing.kv", tmp / "x"}).status, 1);
}

// A picture that does not load is named on standard error, by its object,
// when the map is dumped or its renderings are exported.
TEST(Kvdump, NamesAPictureThatDoesNotLoad) {
  TempDir tmp;
  kvtest::WriteFile(tmp / "m.kv", kvtest::MapWithPicture(".JPG", "not a JPEG").Build().data);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"kv", tmp / "m.kv"},
                                               {"export", tmp / "m.kv", tmp / "m"}}) {
    SCOPED_TRACE(args.front());
    const Result r = Kvdump(tmp, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kvdump: avviso: oggetto 3: immagine «figura.JPG» non caricata: non decodificabile; "
                     "il pacchetto ne è privo\n");
  }
}

TEST(Kvdump, PaintsTheDemonstration) {
  TempDir tmp;
  const Result r = Kvdump(tmp, {"paint-demo", tmp / "demo.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string png = kvtest::ReadFile(tmp / "demo.png");
  ASSERT_GT(png.size(), 10000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_NE(Kvdump(tmp, {"paint-demo", tmp / "no/such/folder/demo.png"}).status, 0);
}

TEST(Kvdump, FailuresAndUsage) {
  TempDir tmp;
  kvtest::WriteFile(tmp / "bad.rvf", std::string("-8 1 3 1\r\n0 5 0 0 0 0\r\nuna\r\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named = {};  // what the message names: the input when empty
  };
  std::vector<Case> cases = {
      {{"rvf", tmp / "bad.rvf"}, 1},
      {{"rvf", tmp / "missing.rvf"}, 1},
      {{"html-rvf", tmp / "missing.html", tmp / "x.rvf"}, 1},
      {{"--codepage", "nope", "rvf", tmp / "bad.rvf"}, 1},
      {{"layout", tmp / "bad.rvf", "1000"}, 1},
      {{"layout", tmp / "missing.rvf", "1000"}, 1},
      {{"layout", tmp / "bad.rvf", "-5"}, 1, "-5"},
      {{"layout", tmp / "bad.rvf", "99999999999"}, 1, "99999999999"},
      {{"layout", tmp / "bad.rvf"}, 2},
      {{"rvf"}, 2},
      {{"frobnicate", "x"}, 2},
  };
  // Inputs that are no regular file: each command refuses them with a reason
  // and never reads from them (a FIFO would block).
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  fs::create_directories(tmp.path() / "folder");
  for (const std::string input : {"folder", "pipe"})
    for (const std::vector<std::string>& args : {std::vector<std::string>{"rvf", tmp / input},
                                                 {"rvf-html", tmp / input, tmp / "out"},
                                                 {"html-rvf", tmp / input, tmp / "x.rvf"},
                                                 {"layout", tmp / input, "1000"}})
      cases.push_back({args, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Result r = Kvdump(tmp, c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(r.err.rfind("kvdump: ", 0), 0u);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      if (!c.named.empty()) {
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
      } else if (c.args.size() > 1 && c.args[0] != "--codepage") {
        EXPECT_NE(r.err.find(c.args[1] + ": "), std::string::npos) << "the reason names the input";
      }
    }
  }
}

}  // namespace

namespace {

// Plain titles with their line ends as XML reads them: CR LF becomes LF.
std::string TitlesAsXmlReadsThem(std::string json) {
  static const std::string key = "\"Title\": \"";
  for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
    at += key.size();
    for (; at < json.size() && json[at] != '"'; ++at) {
      if (json[at] != '\\') continue;
      if (json.compare(at, 4, "\\r\\n") == 0) json.erase(at, 2);
      ++at;  // the escaped character
    }
  }
  return json;
}

// A dump without what a package does not carry back: title fonts, detail
// texts (HTML only), the shape colours of text objects (kept in their title
// format), pictures' file names, kinds and bytes (all PNG files there), and
// CR LF in plain titles.
std::string WithoutPackageLosses(const std::string& dump) {
  const std::string json = TitlesAsXmlReadsThem(dump);
  static const std::regex font(R"(\s*"TitleFont": \{[^}]*\},)");
  static const std::regex deep(R"(, "HasDeep": (true|false), "deep": "(\\.|[^"\\])*")");
  static const std::regex textColours(R"(("ObjType": 4, "FrameImage": (true|false), "TextLayout": -?\d+), "BrushColor": -?\d+, "PenColor": -?\d+)");
  static const std::regex file(R"(, "ImageFile": "(\\.|[^"\\])*")");
  static const std::regex picture(R"("family": "\w+", ("width": \d+, "height": \d+), "bytes": \d+)");
  std::string s = std::regex_replace(json, font, "");
  s = std::regex_replace(s, file, "");
  s = std::regex_replace(s, picture, "$1");
  s = std::regex_replace(s, deep, "");
  return std::regex_replace(s, textColours, "$1");
}

TEST(Kvdump, PackageReadsBackAsTheMap) {
  TempDir tmp;
  int maps = 0;
  for (const auto& e : fs::recursive_directory_iterator(KV_EXAMPLES)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    const std::string kv = tmp / (std::to_string(maps) + ".kv");
    const std::string kvn = tmp / (std::to_string(maps++) + ".kvn");
    fs::copy_file(e.path(), kv);
    ASSERT_EQ(kv::converter::ConvertMap(kv, kvn, {}).Error, "");
    const Result a = Kvdump(tmp, {"kv", kv});
    const Result b = Kvdump(tmp, {"kvn", kvn});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(a.out, b.out);  // fonts and detail texts stay behind
    EXPECT_EQ(WithoutPackageLosses(a.out), WithoutPackageLosses(b.out));
  }
  EXPECT_GE(maps, 5);
  const Result bad = Kvdump(tmp, {"kvn", tmp / "0.kv"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Pacchetto non valido"), std::string::npos) << bad.err;
}

}  // namespace
