// The conversion pipeline: package contents, text files, failures and the
// scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <optional>
#include <csignal>
#include <thread>

#include "converter/fsutil.h"
#include "converter/pipeline.h"
#include "package/zipwriter.h"
#include "images/decoder.h"
#include "jpegfile.h"
#include "kvbuilder.h"
#include "render/canvas.h"
#include "render/objpaint.h"
#include "testutil.h"

namespace {

using kv::converter::ConvertMap;
using kv::converter::TConvertOptions;
using kvtest::EmptyMap;
using kvtest::TempDir;
using kvtest::Tree;
namespace fs = std::filesystem;

const std::vector<std::string> kPackageEntries = {"maindoc.graphml", "properties.ini", "text.txt", "preview.jpg",
                                                  "map.jpg"};

std::string Crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

std::map<std::string, std::string> Entries(const std::string& package) {
  std::map<std::string, std::string> m;
  for (auto& [name, data] : kvtest::ZipEntries(package)) m[name] = data;
  return m;
}

std::vector<std::string> EntryNames(const std::string& package) {
  std::vector<std::string> names;
  for (auto& e : kvtest::ZipEntries(package)) names.push_back(e.first);
  return names;
}

// Everything in the folder but the given names.
std::vector<std::string> Leftovers(const fs::path& dir, std::vector<std::string> expected) {
  std::vector<std::string> extra;
  for (const std::string& n : kvtest::FolderNames(dir))
    if (std::find(expected.begin(), expected.end(), n) == expected.end()) extra.push_back(n);
  return extra;
}

TEST(ConvertMap, DocumentOfAnEmptyMapIsByteExact) {
  TempDir dir;
  EmptyMap m;
  m.version = 19;
  m.mapName = "Città";
  m.author = "Anna";
  m.date = "01/02/2003";
  m.comments = {"uno", "due ]]> tre"};
  m.language = "it-IT";
  m.hasStructure = true;
  m.items = {{-2, -2, 1}, {-1, -1, 0}};
  m.tables.push_back({4, 1, 2, 10, 20, 300, 400, 0, 0, {40}, {120, 80}});
  kvtest::WriteFile(dir / "a.kv", m.Build().data);
  ASSERT_EQ(ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error, "");

  const std::string expected =
      "\xEF\xBB\xBF" +
      Crlf({
          R"(<?xml version="1.0" encoding="UTF-8"?>)",
          R"(<graphml xmlns="http://graphml.graphdrawing.org/xmlns/graphml" )"
          R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
          R"(xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns/graphml">)",
          R"(  <graph xmlns="" id="map" edgedefault="directed">)",
          R"(    <mapprops nodes="0" edges="0" tables="1">)",
          R"(      <mapname>)",
          R"(        <![CDATA[Città]]>)",
          R"(      </mapname>)",
          R"(      <author>)",
          R"(        <![CDATA[Anna]]>)",
          R"(      </author>)",
          R"(      <classname/>)",
          R"(      <date>)",
          R"(        <![CDATA[01/02/2003]]>)",
          R"(      </date>)",
          R"(      <comments>)",
          // Line breaks inside a text come back as LF from the document round trip.
          "        <![CDATA[uno\ndue ]] > tre\n]]>",
          R"(      </comments>)",
          R"(      <maplanguage>)",
          R"(        <![CDATA[it-IT]]>)",
          R"(      </maplanguage>)",
          R"(    </mapprops>)",
          R"(    <structure hasstructure="true" edited="false">)",
          R"(      <readorder count="2">)",
          R"(        <readitem id="1" item="stop" type="stop" level="1"/>)",
          R"(        <readitem id="2" item="pause" type="pause" level="0"/>)",
          R"(      </readorder>)",
          R"(    </structure>)",
          R"(    <table id="t001">)",
          R"(      <tabledata rows="1" cols="2" top="10" left="20" width="300" height="400" dispx="0" dispy="0"/>)",
          R"(      <columns>)",
          R"(        <column id="1" width="120"/>)",
          R"(        <column id="2" width="80"/>)",
          R"(      </columns>)",
          R"(      <rows>)",
          R"(        <row id="1" height="40"/>)",
          R"(      </rows>)",
          R"(    </table>)",
          R"(  </graph>)",
          R"(</graphml>)",
      });
  EXPECT_EQ(Entries(dir / "a.kvn")["maindoc.graphml"], expected);
}

TEST(ConvertMap, EmptyMapsOfEveryVersionMakeCompletePackages) {
  for (uint8_t v = 0; v <= 19; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    TempDir dir;
    EmptyMap m;
    m.version = v;
    m.author = "Mario";
    kvtest::WriteFile(dir / "m.kv", m.Build().data);
    ASSERT_EQ(ConvertMap(dir / "m.kv", dir / "m.kvn", {}).Error, "");
    EXPECT_EQ(EntryNames(dir / "m.kvn"), kPackageEntries);
    auto e = Entries(dir / "m.kvn");
    EXPECT_EQ(e["text.txt"], "\r\n");
    EXPECT_EQ(e["preview.jpg"], "");
    EXPECT_EQ(e["map.jpg"], "");
    EXPECT_NE(e["properties.ini"].find(v >= 1 ? "\r\nuser=Mario\r\n" : "\r\nuser=\r\n"), std::string::npos);
    const std::string& doc = e["maindoc.graphml"];
    EXPECT_EQ(doc.rfind("\xEF\xBB\xBF<?xml", 0), 0u);
    EXPECT_EQ(doc.substr(doc.size() - 12), "</graphml>\r\n");
    EXPECT_NE(doc.find(v >= 5 ? "<structure hasstructure=\"false\"" : "<readorder count=\"0\"/>"), std::string::npos);
    EXPECT_EQ(Leftovers(dir.path(), {"m.kv", "m.kvn"}), std::vector<std::string>{});
  }
}

// A map of every version with a titled shape, a picture and an arrow converts whole.
TEST(ConvertMap, WholeMapsOfEveryVersionConvert) {
  for (uint8_t v = 0; v <= 19; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    TempDir dir;
    const EmptyMap m = kvtest::WholeMap(v);
    kvtest::WriteFile(dir / "m.kv", m.Build().data);
    ASSERT_EQ(ConvertMap(dir / "m.kv", dir / "m.kvn", {}).Error, "");
    auto e = Entries(dir / "m.kvn");
    const std::string& doc = e["maindoc.graphml"];
    EXPECT_NE(doc.find("<node id=\"n001\""), std::string::npos);
    EXPECT_NE(doc.find("<node id=\"n002\""), std::string::npos);
    EXPECT_NE(doc.find("<edge id=\"e001\" directed=\"true\" source=\"n001\" target=\"n002\""), std::string::npos);
    EXPECT_NE(e["text.txt"].find("Acqua"), std::string::npos);
    EXPECT_EQ(e["resources/n002/image/image.png"].substr(1, 3), "PNG");
    EXPECT_EQ(e["preview.jpg"].substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(e["map.jpg"].substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(Leftovers(dir.path(), {"m.kv", "m.kvn"}), std::vector<std::string>{});
  }
}

// Whether each channel of an ARGB pixel is within the tolerance of the
// expected one (JPEG moves colours a little).
::testing::AssertionResult NearArgb(uint32_t argb, uint32_t expected, int tolerance = 24) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>(argb >> shift & 0xFF), b = static_cast<int>(expected >> shift & 0xFF);
    if (std::abs(a - b) > tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "%08X, not near %08X", argb, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// A red and a blue filled rectangle far apart: the preview fits the map into
// 200 pixels, the full image is twice the 1:1 scale plus 20 pixels, and both
// show each rectangle in its own colour where it lies.
TEST(ConvertMap, RenderingsShowTheMapAtTheirSizes) {
  auto rect = [](int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour) {
    kvtest::ObjectRecord o;
    o.area[0] = x1;
    o.area[1] = y1;
    o.area[2] = x2;
    o.area[3] = y2;
    o.area[4] = x2 - x1;
    o.area[5] = y2 - y1;
    o.objType = kv::otRectangle;
    o.textLayout = kv::tlNone;
    o.brushColor = o.penColor = colour;  // colours are stored 0x00BBGGRR
    o.titleFields.fontName = "Arial";
    return o;
  };
  TempDir dir;
  EmptyMap m;
  m.objects = {rect(0, 0, 12000, 12000, 0x0000FF), rect(28000, 5100, 40000, 17100, 0xFF0000)};
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  ASSERT_EQ(ConvertMap(dir / "m.kv", dir / "m.kvn", {}).Error, "");
  auto e = Entries(dir / "m.kvn");
  // The extent is 40000 x 17100 map units, centred on (20000, 8550).
  struct Rendering {
    const char* entry;
    int32_t width, height;
    long double zoom;  // pixels per map unit
  };
  const Rendering renderings[] = {
      // Fitted into 200 pixels with a 5 % margin; the height is Trunc(17100 / 40000 x 200).
      {"preview.jpg", 200, 85, 0.95L * 200 / 40000},
      // 40000 x 2 / 100 + 20 by 17100 x 2 / 100 + 20.
      {"map.jpg", 820, 362, 0.02L},
  };
  for (const Rendering& r : renderings) {
    SCOPED_TRACE(r.entry);
    const std::string& jpeg = e[r.entry];
    const auto pic = kv::images::DecodeJpeg(kv::TBytes(jpeg.begin(), jpeg.end()));
    ASSERT_EQ(pic->Width(), r.width);
    ASSERT_EQ(pic->Height(), r.height);
    auto at = [&](int32_t x, int32_t y) {
      return pic->Argb(static_cast<int32_t>(r.width / 2 + (x - 20000) * r.zoom),
                       static_cast<int32_t>(r.height / 2 + (y - 8550) * r.zoom));
    };
    EXPECT_TRUE(NearArgb(at(6000, 6000), 0xFFFF0000)) << "inside the red rectangle";
    EXPECT_TRUE(NearArgb(at(34000, 11100), 0xFF0000FF)) << "inside the blue rectangle";
    EXPECT_TRUE(NearArgb(at(20000, 2000), 0xFFFFFFFF)) << "between them";
  }
}

// A filled square 12000 map units wide, its top-left corner at (x1, 0).
kvtest::ObjectRecord Square(int32_t x1, int32_t colour, int32_t height = 12000) {
  kvtest::ObjectRecord o;
  o.area[0] = x1;
  o.area[2] = x1 + 12000;
  o.area[3] = height;
  o.area[4] = 12000;
  o.area[5] = height;
  o.objType = kv::otRectangle;
  o.textLayout = kv::tlNone;
  o.brushColor = o.penColor = colour;
  o.titleFields.fontName = "Arial";
  return o;
}

// A long timeline: two boxes 878,000 map units apart make a full image of
// 18020 x 120 pixels, over what one bitmap may hold but within a JPEG's
// sides: it is drawn at full scale.
TEST(ConvertMap, LongTimelineIsDrawnAtFullScale) {
  TempDir dir;
  EmptyMap m;
  m.objects = {Square(0, 0x0000FF, 5000), Square(888'000, 0xFF0000, 5000)};
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  const auto report = ConvertMap(dir / "m.kv", dir / "m.kvn", {});
  ASSERT_EQ(report.Error, "");
  const std::vector<std::string>& warnings = report.Warnings;
  EXPECT_EQ(warnings, std::vector<std::string>{});
  auto e = Entries(dir / "m.kvn");
  const kvtest::TJpegPixels pic = kvtest::DecodeJpegFile(e["map.jpg"]);
  ASSERT_EQ(pic.Width, 18020);
  ASSERT_EQ(pic.Height, 120);
  // 10 pixels of margin, 240 x 100 pixels a box.
  EXPECT_TRUE(NearArgb(pic.Argb(130, 60), 0xFFFF0000)) << "the red box";
  EXPECT_TRUE(NearArgb(pic.Argb(18020 - 130, 60), 0xFF0000FF)) << "the blue box";
  EXPECT_TRUE(NearArgb(pic.Argb(9010, 60), 0xFFFFFFFF)) << "between them";
  EXPECT_GT(kvtest::DecodeJpegFile(e["preview.jpg"]).Width, 0);
}

TEST(ConvertMap, FullImageOverTheSideLimitIsDrawnSmallerWithAWarning) {
  // Two squares 4 million map units apart: at twice the 1:1 scale the image
  // would be 80260 pixels wide, over the 65500 a JPEG file may have.
  TempDir dir;
  EmptyMap m;
  m.objects = {Square(0, 0x0000FF), Square(4'000'000, 0xFF0000)};
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  const auto report = ConvertMap(dir / "m.kv", dir / "m.kvn", {});
  ASSERT_EQ(report.Error, "");
  const std::vector<std::string>& warnings = report.Warnings;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "immagine della mappa ridotta al 81,6% della scala (65500 x 216 pixel): la mappa disegnata sarebbe di "
            "80260 x 260 pixel, oltre il limite di 65500 pixel per lato e 1000 milioni di pixel");
  auto e = Entries(dir / "m.kvn");
  const std::string& jpeg = e["map.jpg"];
  const kvtest::TJpegPixels pic = kvtest::DecodeJpegFile(jpeg);
  ASSERT_EQ(pic.Width, 65500);
  ASSERT_EQ(pic.Height, 216);
  // Both squares at their places: 10 pixels of margin, 196 pixels a square.
  EXPECT_TRUE(NearArgb(pic.Argb(108, 108), 0xFFFF0000)) << "the red square";
  EXPECT_TRUE(NearArgb(pic.Argb(65500 - 108, 108), 0xFF0000FF)) << "the blue square";
  EXPECT_TRUE(NearArgb(pic.Argb(32750, 108), 0xFFFFFFFF)) << "between them";
  EXPECT_TRUE(NearArgb(pic.Argb(3, 108), 0xFFFFFFFF)) << "the margin";
}

// A renderer that cannot draw the pictures it is told to fail on.
class TFailingRenderer : public kv::converter::TMapRenderer {
 public:
  bool FailPreview = false, FailImage = false;
  bool BlockImage = false;  // a folder stands where the full image goes
  bool RunOutOfMemory = false;  // as the full image is drawn
  kv::TResult<kv::TBytes> GetPreview(const kv::TMap& map, int size, std::vector<std::string>& warnings) override {
    if (FailPreview) return kv::Failed("anteprima impossibile");
    return FReal.GetPreview(map, size, warnings);
  }
  kv::TResult<> WriteImage(const kv::TMap& map, const std::string& path,
                           std::vector<std::string>& warnings) override {
    if (BlockImage) fs::create_directory(path);
    if (RunOutOfMemory) throw std::bad_alloc();
    if (!FailImage) return FReal.WriteImage(map, path, warnings);
    kvtest::WriteFile(path, "half a JPEG");
    return kv::Failed("immagine impossibile");
  }

 private:
  kv::converter::TCanvasMapRenderer FReal;
};

// A picture that cannot be drawn leaves its entry empty and the map
// converts, with a warning saying why; everything else is in the package.
TEST(ConvertMap, PictureThatCannotBeDrawnLeavesItsEntryEmpty) {
  struct TCase {
    bool preview, image;
    std::vector<std::string> warnings;
  };
  const TCase cases[] = {
      {true, false, {"il pacchetto non ha l'anteprima: anteprima impossibile"}},
      {false, true, {"il pacchetto non ha l'immagine della mappa: immagine impossibile"}},
      {true, true,
       {"il pacchetto non ha l'anteprima: anteprima impossibile",
        "il pacchetto non ha l'immagine della mappa: immagine impossibile"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.preview) + std::to_string(c.image));
    TempDir dir;
    EmptyMap m;
    m.objects = {Square(0, 0x0000FF)};
    kvtest::WriteFile(dir / "m.kv", m.Build().data);
    TFailingRenderer renderer;
    renderer.FailPreview = c.preview;
    renderer.FailImage = c.image;
    TConvertOptions options;
    options.Renderer = &renderer;
    options.Verify = true;
    const auto report = ConvertMap(dir / "m.kv", dir / "m.kvn", options);
    ASSERT_EQ(report.Error, "");
    const std::vector<std::string>& warnings = report.Warnings;
    EXPECT_EQ(warnings, c.warnings);
    auto e = Entries(dir / "m.kvn");
    EXPECT_EQ(e["preview.jpg"].empty(), c.preview);
    EXPECT_EQ(e["map.jpg"].empty(), c.image);
    if (!c.image) {
      EXPECT_EQ(kvtest::DecodeJpegFile(e["map.jpg"]).Width, 260);
    }
    EXPECT_NE(e["maindoc.graphml"].find("<node id=\"n001\">"), std::string::npos);
  }
}

// Running out of memory fails the map with the one text for it, the
// earlier package kept and no scratch folder left.
TEST(ConvertMap, RunningOutOfMemoryFailsTheMapSayingSo) {
  TempDir dir;
  EmptyMap m;
  m.objects = {Square(0, 0x0000FF)};
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  kvtest::WriteFile(dir / "m.kvn", std::string("earlier package"));
  TFailingRenderer renderer;
  renderer.RunOutOfMemory = true;
  TConvertOptions options;
  options.Renderer = &renderer;
  EXPECT_EQ(ConvertMap(dir / "m.kv", dir / "m.kvn", options).Error, "memoria esaurita");
  EXPECT_EQ(kvtest::ReadFile(dir / "m.kvn"), "earlier package");
  EXPECT_EQ(kvtest::FolderNames(dir.path()), (std::vector<std::string>{"m.kv", "m.kvn"}));
}

// Pictures whose drawing fails.
class TBrokenPictures : public kv::render::TObjectPictures {
 public:
  bool PictureSize(const kv::TMapObj& obj, int32_t& w, int32_t& h) const override {
    w = h = 2;
    return obj.GetPicture() != nullptr;
  }
  void DrawPicture(const kv::TMapObj&, kv::render::TCairoCanvas&, const kv::TRect&) const override {
    throw std::runtime_error("pennello rotto");
  }
};

// A picture that fails to paint is left out of both renderings and the map
// converts; a warning names the object and the reason, once a rendering.
TEST(ConvertMap, PictureThatFailsToPaintIsNamed) {
  TempDir dir;
  kvtest::WriteFile(dir / "m.kv", kvtest::MapWithPicture(".BMP", [] {
                                    const kvtest::KvBytes b = kvtest::SmallBmp();
                                    return std::string(b.data.begin(), b.data.end());
                                  }()).Build().data);
  const TBrokenPictures broken;
  TConvertOptions options;
  options.PicturePainter = &broken;
  const auto report = ConvertMap(dir / "m.kv", dir / "m.kvn", options);
  ASSERT_EQ(report.Error, "");
  const std::vector<std::string>& warnings = report.Warnings;
  // In the order they are painted: the last object lies below the others.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "anteprima: oggetto 3: immagine non disegnata: pennello rotto",
                          "anteprima: oggetto 2: immagine non disegnata: pennello rotto",
                          "immagine della mappa: oggetto 3: immagine non disegnata: pennello rotto",
                          "immagine della mappa: oggetto 2: immagine non disegnata: pennello rotto",
                      }));
  auto e = Entries(dir / "m.kvn");
  EXPECT_GT(kvtest::DecodeJpegFile(e["map.jpg"]).Width, 0);
  EXPECT_GT(kvtest::DecodeJpegFile(e["preview.jpg"]).Width, 0);
}

// A picture refused for the size its header claims, or bytes that do not
// decode, leave the package without the picture: a warning names the
// object, the picture's file and why, and the map converts.
// The pictures are decoded before the boxes are laid out: a picture's size
// decides how much of its cell a picture under its title's place gives back.
// An unframed square picture in a cell twice as tall as wide, its layout
// "under", keeps the height of the picture alone.
TEST(ConvertMap, PicturesAreDecodedBeforeTheBoxesAreLaidOut) {
  TempDir dir;
  EmptyMap m = kvtest::WholeMap(19);
  kvtest::ObjectRecord& picture = m.objects[1];
  const int32_t area[8] = {20000, 0, 24000, 8000, 4000, 8000, 0, 0};
  std::copy(std::begin(area), std::end(area), picture.area);
  picture.textLayout = kv::tlUnder;
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  const kv::images::TImageDecoder decoder;
  TConvertOptions options;
  options.PictureDecoder = &decoder;
  ASSERT_EQ(ConvertMap(dir / "m.kv", dir / "m.kvn", options).Error, "");
  // The package's own geometry of the object, as written (a reader lays the
  // box out again).
  const std::string doc = Entries(dir / "m.kvn")["maindoc.graphml"];
  const size_t node = doc.find("<node id=\"n002\"");
  ASSERT_NE(node, std::string::npos);
  const std::string written = doc.substr(node, doc.find("</node>", node) - node);
  EXPECT_NE(written.find("imgw=\"4000\""), std::string::npos) << written;
  EXPECT_NE(written.find("imgh=\"4000\""), std::string::npos) << "the unused half of the cell is given back\n"
                                                              << written;
  EXPECT_NE(written.find("y2=\"4000\""), std::string::npos) << written;
}

TEST(ConvertMap, PictureThatDoesNotLoadIsNamed) {
  kvtest::KvBytes bmp;  // a header claiming 100000 x 100000 pixels
  bmp.Raw("BM").Int(70).Int(0).Int(54).Int(40).Int(100000).Int(100000).Byte(1).Byte(0).Byte(24).Byte(0).Int(0);
  bmp.Int(16).Int(2835).Int(2835).Int(0).Int(0).Raw(std::string(16, '\0'));
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\x86\xA0\0\x01\x86\xA0\x08\x02\0\0\0", 29) +
                          std::string(4, '\0');
  const std::string limits = "oltre il limite di 32767 pixel per lato e 67 milioni di pixel";
  struct TCase {
    const char* kind;
    std::string bytes, why;
  };
  const TCase cases[] = {
      {".BMP", std::string(bmp.data.begin(), bmp.data.end()), "dichiara 100000 x 100000 pixel, " + limits},
      {".PNG", png, "dichiara 100000 x 100000 pixel, " + limits},
      {".JPG", "not a JPEG at all", "non decodificabile"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    kvtest::WriteFile(dir / "m.kv", kvtest::MapWithPicture(c.kind, c.bytes).Build().data);
    const auto report = ConvertMap(dir / "m.kv", dir / "m.kvn", {});
    ASSERT_EQ(report.Error, "");
    const std::vector<std::string>& warnings = report.Warnings;
    EXPECT_EQ(warnings, std::vector<std::string>{std::string("oggetto 3: immagine «figura") + c.kind +
                                                 "» non caricata: " + c.why + "; il pacchetto ne è privo"});
    auto e = Entries(dir / "m.kvn");
    EXPECT_EQ(e.count("resources/n003/image/image.png"), 0u);
    EXPECT_EQ(e.count("resources/n002/image/image.png"), 1u) << "the other picture is there";
  }
}

TEST(ConvertMap, PropertiesFile) {
  TempDir dir;
  EmptyMap m;
  m.version = 13;
  m.author = "Jos\xE9 \x80";  // Windows-1252 bytes
  kvtest::WriteFile(dir / "a.kv", m.Build().data);
  // Last written at 10:15:37 local time.
  std::tm tm{};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 10;
  tm.tm_min = 15;
  tm.tm_sec = 37;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.kv").c_str(), times, 0), 0);

  ASSERT_EQ(ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error, "");
  EXPECT_EQ(Entries(dir / "a.kvn")["properties.ini"],
            Crlf({"[Info]", "version=2", "docname=", "maindoc=maindoc.graphml", "type=map/kvn",
                  "preview=preview.jpg", "date=04/03/2021 10:15:36", "user=Jos\xE9 \x80", "[Contents]",
                  "text=text.txt", "[Attachments]", "0=map.jpg", ""}));
}

TEST(ConvertMap, TextFilesUseTheChosenCodePage) {
  struct Case {
    const char* codePage;
    std::string author;  // UTF-8, stored in a version-19 map
    std::string userLine;
  };
  const std::vector<Case> cases = {
      {"1252", "Zoë", "user=Zo\xEB"},
      {"1252", "Žaneta 日本", "user=\x8E" "aneta ??"},
      {"1251", "Дмитрий", "user=\xC4\xEC\xE8\xF2\xF0\xE8\xE9"},
      {"1251", "Zoë", "user=Zo?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.author);
    TempDir dir;
    EmptyMap m;
    m.author = c.author;
    kvtest::WriteFile(dir / "a.kv", m.Build().data);
    TConvertOptions opt;
    opt.CodePage = kv::TCodePage::Find(c.codePage);
    ASSERT_EQ(ConvertMap(dir / "a.kv", dir / "a.kvn", opt).Error, "");
    EXPECT_NE(Entries(dir / "a.kvn")["properties.ini"].find("\r\n" + c.userLine + "\r\n"), std::string::npos);
  }
}

TEST(ConvertMap, DateTextFollowsTheSeparators) {
  // Each field keeps its width.
  const struct {
    int Year, Month, Day, Hour, Minute, Second;
    kv::converter::TDateSeparators Separators;
    std::string Text;
  } cases[] = {
      {1999, 12, 31, 23, 5, 9, {'/', ':'}, "31/12/1999 23:05:09"},
      {1999, 12, 31, 23, 5, 9, {'-', '.'}, "31-12-1999 23.05.09"},
      {2003, 2, 1, 4, 0, 0, {'/', ':'}, "01/02/2003 04:00:00"},
  };
  for (const auto& c : cases) {
    std::tm tm{};
    tm.tm_year = c.Year - 1900;
    tm.tm_mon = c.Month - 1;
    tm.tm_mday = c.Day;
    tm.tm_hour = c.Hour;
    tm.tm_min = c.Minute;
    tm.tm_sec = c.Second;
    EXPECT_EQ(kv::converter::FormatDateTime(tm, c.Separators), c.Text);
  }
}

struct FailingSource {
  const char* name;
  std::vector<uint8_t> bytes;  // empty: no file at all
  const char* reason;          // found in the report's reason
};

TEST(ConvertMap, MapsThatDoNotLoadFailWithoutLeftovers) {
  EmptyMap good;
  std::vector<uint8_t> truncated = good.Build().data;
  truncated.resize(truncated.size() - 3);
  std::vector<uint8_t> newer = good.Build().data;
  newer[4] = 20;
  const std::vector<FailingSource> cases = {
      {"missing file", {}, "No such file or directory"},
      {"wrong header", {'M', 'Z', 0x90, 0, 3, 0, 0, 0}, "firma errata"},
      {"version 20", newer, "versione del formato 20"},
      {"truncated", truncated, "finisce a metà di un campo"},
  };
  for (const FailingSource& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir / "maps/a.kv";
    fs::create_directories(dir.path() / "maps");
    if (!c.bytes.empty()) kvtest::WriteFile(source, c.bytes);
    const std::string package = dir / "out/deeper/a.kvn";
    const auto report = ConvertMap(source, package, {});
    EXPECT_EQ(report.Error, "File KV non trovato: " + source);
    // The log's text says only "not found": the report says why.
    EXPECT_NE(report.Reason.find(c.reason), std::string::npos) << report.Reason;
    // The package folder exists, holds nothing; the source folder is untouched.
    EXPECT_TRUE(fs::is_directory(dir.path() / "out/deeper"));
    EXPECT_EQ(kvtest::FolderNames(dir.path() / "out/deeper"), std::vector<std::string>{});
    EXPECT_EQ(kvtest::FolderNames(dir.path() / "maps"),
              c.bytes.empty() ? std::vector<std::string>{} : std::vector<std::string>{"a.kv"});
  }
}

TEST(ConvertMap, FailedConversionKeepsTheEarlierPackage) {
  TempDir dir;
  kvtest::WriteFile(dir / "a.kv", EmptyMap{}.Build().data);
  ASSERT_EQ(ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error, "");
  const std::string earlier = kvtest::ReadFile(dir / "a.kvn");

  kvtest::WriteFile(dir / "a.kv", std::string("not a map"));
  EXPECT_NE(ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error, "");
  EXPECT_EQ(kvtest::ReadFile(dir / "a.kvn"), earlier);

  // A successful conversion replaces it.
  EmptyMap renamed;
  renamed.author = "Nuovo";
  kvtest::WriteFile(dir / "a.kv", renamed.Build().data);
  ASSERT_EQ(ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error, "");
  EXPECT_NE(Entries(dir / "a.kvn")["properties.ini"].find("user=Nuovo"), std::string::npos);
  EXPECT_EQ(Leftovers(dir.path(), {"a.kv", "a.kvn"}), std::vector<std::string>{});
}

TEST(ConvertMap, WriteFailureSaysWhatFailed) {
  TempDir dir;
  kvtest::WriteFile(dir / "a.kv", EmptyMap{}.Build().data);
  // A folder stands where the package should go.
  fs::create_directories(dir.path() / "a.kvn" / "inside");
  const std::string error = ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error;
  EXPECT_NE(error.find(dir / "a.kvn"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(dir.path() / "a.kvn" / "inside"));
  EXPECT_EQ(Leftovers(dir.path(), {"a.kv", "a.kvn"}), std::vector<std::string>{});

  // A file stands where the package folder should go.
  kvtest::WriteFile(dir / "blocker", std::string("x"));
  const std::string folderError = ConvertMap(dir / "a.kv", dir / "blocker/sub/a.kvn", {}).Error;
  EXPECT_NE(folderError.find(dir / "blocker"), std::string::npos) << folderError;
}

// A failure inside the scratch folder names the folder by its place, as the
// user knows it, not by the descriptor the conversion writes through.
TEST(ConvertMap, FailureInTheScratchFolderNamesItsPlace) {
  TempDir dir;
  EmptyMap m;
  m.objects = {kvtest::RedSquare(0, 0, 1000)};
  kvtest::WriteFile(dir / "a.kv", m.Build().data);
  TFailingRenderer renderer;
  renderer.BlockImage = true;
  TConvertOptions options;
  options.Renderer = &renderer;
  const std::string error = ConvertMap(dir / "a.kv", dir / "a.kvn", options).Error;
  const std::string start = "Impossibile creare il file «" + (dir / ".kvconv-scratch-");
  const std::string end = "/map.jpg»: " + std::string(std::strerror(EISDIR));
  ASSERT_EQ(error.size(), start.size() + 6 + end.size()) << error;
  EXPECT_EQ(error.substr(0, start.size()), start);
  EXPECT_EQ(error.substr(start.size() + 6), end);
  EXPECT_EQ(Leftovers(dir.path(), {"a.kv"}), std::vector<std::string>{});
}

TEST(ConvertMap, ScratchFoldersOfKilledRunsAreRemovedOthersKept) {
  using kv::converter::TScratchFolder;
  TempDir dir;
  kvtest::WriteFile(dir / "a.kv", EmptyMap{}.Build().data);
  // Left by a killed run: marker present, nobody holds it.
  const std::string stale = dir / (std::string(TScratchFolder::Prefix) + "dead01");
  kvtest::WriteFile(stale + "/" + TScratchFolder::MarkerName, std::string());
  kvtest::WriteFile(stale + "/maindoc.graphml", std::string("old"));
  // Held by a live run.
  const std::string live = dir / (std::string(TScratchFolder::Prefix) + "live01");
  kvtest::WriteFile(live + "/" + TScratchFolder::MarkerName, std::string());
  const int fd = ::open((live + "/" + TScratchFolder::MarkerName).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Look-alikes that are not ours.
  const std::string unmarked = dir / (std::string(TScratchFolder::Prefix) + "user");
  kvtest::WriteFile(unmarked + "/notes.txt", std::string("mine"));
  kvtest::WriteFile(dir / "tmp/keep.txt", std::string("user data"));

  ASSERT_EQ(ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error, "");
  ::close(fd);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(kvtest::ReadFile(unmarked + "/notes.txt"), "mine");
  EXPECT_EQ(kvtest::ReadFile(dir / "tmp/keep.txt"), "user data");
  // Files of the stale folder never reach the new package.
  EXPECT_EQ(EntryNames(dir / "a.kvn"), kPackageEntries);
}

// Scratch folders as runs leave them, for the sweep tests: the entries to
// make inside (a name ending in "/" is a folder, "name->target" a link).
void MakeEntries(const std::string& folder, const std::vector<std::string>& entries) {
  fs::create_directories(folder);
  for (const std::string& e : entries) {
    if (const size_t arrow = e.find("->"); arrow != std::string::npos)
      fs::create_symlink(e.substr(arrow + 2), folder + "/" + e.substr(0, arrow));
    else if (e.back() == '/')
      fs::create_directories(folder + "/" + e);
    else
      kvtest::WriteFile(folder + "/" + e, std::string("x"));
  }
}

// What a conversion writes into its scratch folder before the package
// replaces anything (the marker aside).
const std::vector<std::string> kScratchContent = {
    "maindoc.graphml", "properties.ini", "text.txt",        "preview.jpg",
    "map.jpg",         "resources/n001/title/element.html", "resources/n002/image/image.png",
    "package.kvn.part", "package.kvn.part.a1B2c3"};

std::vector<std::string> With(std::vector<std::string> entries, const std::vector<std::string>& more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

// Each state a killed run (or a killed sweep) can leave a scratch folder in
// is removed by the next run's sweep, also without the marker.
TEST(ScratchFolder, SweepRemovesWhatKilledRunsLeave) {
  using kv::converter::TScratchFolder;
  const std::string marker = TScratchFolder::MarkerName, fresh = TScratchFolder::NewMarkerName;
  struct Case {
    const char* what;
    std::string name;  // after the prefix
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"content without marker, as a removal that took the marker first left it", "Ab3dE9", kScratchContent},
      {"part of the content without marker", "zz0099", {"map.jpg", "resources/n004/title/", "resources/e001/"}},
      {"empty, as a kill right after mkdtemp left it", "Q7wErT", {}},
      {"an unlocked fresh marker only", "a1b2c3", {fresh}},
      {"an unlocked marker with content", "XYZxyz", With(kScratchContent, {marker})},
      {"an unlocked marker only", "000000", {marker}},
      {"a verifying run's read-back without marker", "Vr1fy0",
       With(kScratchContent, {"kvconv-read-Zx81Qa/maindoc.graphml", "kvconv-read-Zx81Qa/resources/n002/"})},
      // The marker makes a folder ours whatever its name and content.
      {"an unlocked marker in a folder of another name", "dead01-old", {marker, "notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    kvtest::WriteFile(dir / "a.kv", EmptyMap{}.Build().data);
    MakeEntries(dir / (TScratchFolder::Prefix + c.name), c.entries);
    ASSERT_EQ(ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error, "");
    EXPECT_EQ(kvtest::FolderNames(dir.path()), (std::vector<std::string>{"a.kv", "a.kvn"}));
    EXPECT_EQ(EntryNames(dir / "a.kvn"), kPackageEntries);
  }
}

// A lock held on a scratch folder or its marker, released when it goes.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Folders a live run owns, and folders of the prefix that are not ours, are
// left as they are, every file in them.
TEST(ScratchFolder, SweepKeepsLiveAndForeignFolders) {
  using kv::converter::TScratchFolder;
  const std::string marker = TScratchFolder::MarkerName, fresh = TScratchFolder::NewMarkerName;
  enum Hold { kNone, kFolder, kMarker, kFresh };
  struct Case {
    const char* what;
    std::string name;  // after the prefix
    std::vector<std::string> entries;
    Hold hold;
  };
  const std::vector<Case> cases = {
      {"folder locked, content without marker", "Ab3dE9", kScratchContent, kFolder},
      {"folder locked, empty (a run between mkdtemp and its marker)", "Ab3dE9", {}, kFolder},
      {"folder locked, unlocked marker", "Ab3dE9", With(kScratchContent, {marker}), kFolder},
      {"marker locked (a run that locks no folder)", "Ab3dE9", With(kScratchContent, {marker}), kMarker},
      {"fresh marker locked (a run that locks no folder)", "Ab3dE9", {fresh}, kFresh},
      {"a user's file among our names", "Ab3dE9", {"maindoc.graphml", "notes.txt"}, kNone},
      {"a user's folder", "Ab3dE9", {"photos/"}, kNone},
      {"a link where our file would be", "Ab3dE9", {"map.jpg->/etc/hostname"}, kNone},
      {"resources as a file", "Ab3dE9", {"resources"}, kNone},
      {"a marker that is a folder", "Ab3dE9", {marker + "/"}, kNone},
      {"libzip's name with five characters", "Ab3dE9", {"package.kvn.part.a1B2c"}, kNone},
      {"a name mkdtemp does not make, empty", "user", {}, kNone},
      {"seven characters, empty", "Ab3dE9x", {}, kNone},
      {"a character mkdtemp does not use, our files", "Ab3d-9", {"maindoc.graphml"}, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    kvtest::WriteFile(dir / "a.kv", EmptyMap{}.Build().data);
    const std::string folder = dir / (TScratchFolder::Prefix + c.name);
    MakeEntries(folder, c.entries);
    const std::vector<std::string> before = Tree(folder);
    const std::string held = c.hold == kFolder   ? folder
                             : c.hold == kMarker ? folder + "/" + marker
                             : c.hold == kFresh  ? folder + "/" + fresh
                                                 : std::string();
    std::optional<HeldLock> lock;
    if (!held.empty()) {
      lock.emplace(held);
      ASSERT_TRUE(lock->locked());
    }
    ASSERT_EQ(ConvertMap(dir / "a.kv", dir / "a.kvn", {}).Error, "");
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(Tree(folder), before);
    EXPECT_EQ(EntryNames(dir / "a.kvn"), kPackageEntries);
    if (lock) {
      // Once its owner lets go, the folder is a leftover like any other.
      lock.reset();
      TScratchFolder::Sweep(dir.path().string());
      EXPECT_FALSE(fs::exists(folder));
    }
  }
}

// The lock of a folder is its owner's while that process lives: a run
// killed with SIGKILL loses it, and the next sweep removes its folder.
TEST(ScratchFolder, OwnerKilledReleasesItsFolder) {
  using kv::converter::TScratchFolder;
  TempDir dir;
  const std::string folder = dir / (std::string(TScratchFolder::Prefix) + "K1ll3d");
  MakeEntries(folder, kScratchContent);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 'y');
  const std::vector<std::string> before = Tree(folder);
  TScratchFolder::Sweep(dir.path().string());
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Tree(folder), before);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  TScratchFolder::Sweep(dir.path().string());
  EXPECT_FALSE(fs::exists(folder));
}

// Conversions running side by side in one folder, each sweeping it for
// stale scratch folders, never take each other's folder away.
TEST(ConvertMap, ManyConversionsAtOnceInOneFolder) {
  constexpr int kThreads = 4, kMaps = 400;
  TempDir dir;
  for (int i = 0; i < kMaps; ++i) kvtest::WriteFile(dir / ("m" + std::to_string(i) + ".kv"), EmptyMap{}.Build().data);
  std::vector<std::string> errors(kMaps);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < kMaps; i += kThreads) {
        const std::string src = dir / ("m" + std::to_string(i) + ".kv");
        errors[static_cast<size_t>(i)] = ConvertMap(src, src + "n", {}).Error;
      }
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < kMaps; ++i) {
    EXPECT_EQ(errors[static_cast<size_t>(i)], "") << i;
    EXPECT_EQ(EntryNames(dir / ("m" + std::to_string(i) + ".kvn")), kPackageEntries) << i;
  }
  EXPECT_EQ(kvtest::FolderNames(dir.path()).size(), size_t{2 * kMaps});
}

// The race itself: folders made while other threads sweep without pause. A
// folder becomes visible to sweeps only once its marker is locked.
TEST(ScratchFolder, SurvivesSweepsRunningAtTheSameTime) {
  using kv::converter::TScratchFolder;
  TempDir dir;
  std::atomic<bool> done{false};
  std::atomic<int> lost{0};
  std::vector<std::thread> sweepers, makers;
  for (int t = 0; t < 2; ++t)
    sweepers.emplace_back([&] {
      while (!done) TScratchFolder::Sweep(dir.path().string());
    });
  for (int t = 0; t < 3; ++t)
    makers.emplace_back([&] {
      for (int i = 0; i < 1500; ++i) {
        TScratchFolder scratch(dir.path().string());
        const std::string file = scratch.Path() + "/probe";
        std::FILE* f = std::fopen(file.c_str(), "w");
        if (!f || std::fclose(f) != 0 || !fs::exists(file)) ++lost;
      }
    });
  for (auto& th : makers) th.join();
  done = true;
  for (auto& th : sweepers) th.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(kvtest::FolderNames(dir.path()), std::vector<std::string>{});
}

// Every entry of a package, the resources too, is a regular file its owner
// may write and everyone read, as Unix makes it; the archive's comment says
// what the package was made from: the map's size, last-write time and name.
TEST(ConvertMap, EveryEntryIsAPlainFileAndTheCommentNamesTheMap) {
  TempDir dir;
  const std::string map = dir / "Lezione di prova.kv";
  kvtest::WriteFile(map, kvtest::WholeMap(19).Build().data);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1767225600, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, map.c_str(), times, 0), 0);
  ASSERT_EQ(ConvertMap(map, map + "n", {}).Error, "");
  int err = 0;
  zip_t* z = zip_open((map + "n").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  const zip_int64_t count = zip_get_num_entries(z, 0);
  std::vector<std::string> resources;
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (name.rfind("resources/", 0) == 0) resources.push_back(name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes), 0);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX) << name;
    EXPECT_EQ(attributes >> 16, 0100644u) << name;
  }
  EXPECT_EQ(resources.size(), 2u) << "the title and the picture";
  int length = 0;
  const char* comment = zip_get_archive_comment(z, &length, ZIP_FL_ENC_RAW);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(std::string(comment, static_cast<size_t>(length)),
            "kvconv-source 1 size=" + std::to_string(fs::file_size(map)) +
                " mtime=1767225600.123456789 name=Lezione di prova.kv");
  zip_discard(z);
}

// The archive's comment fits a ZIP's field, or no archive is written.
TEST(ZipPackage, CommentTooLongForTheArchiveLeavesNone) {
  TempDir dir;
  for (const std::string& head : kv::package::PackageHeadEntries) kvtest::WriteFile(dir / ("s/" + head), head);
  EXPECT_NO_THROW(kv::package::ZipPackage(dir / "s", dir / "longest.kvn", nullptr, std::string(65535, 'a')));
  EXPECT_EQ(kvtest::ZipEntries(dir / "longest.kvn").size(), kv::package::PackageHeadEntries.size());
  try {
    kv::package::ZipPackage(dir / "s", dir / "p.kvn", nullptr, std::string(65536, 'a'));
    ADD_FAILURE() << "written";
  } catch (const kv::package::TPackageError& e) {
    EXPECT_EQ(std::string(e.what()), "Impossibile scrivere il commento del pacchetto: supera 65535 byte");
  }
  EXPECT_FALSE(fs::exists(dir / "p.kvn"));
}

// Resources kept in memory go into the ZIP in the order the file search
// finds them in a folder: folder by folder, names in the listing's order
// (letter case folded, digits compared as characters).
TEST(ZipPackage, ResourcesFromMemoryInTheOrderOfAFolderListing) {
  const std::vector<std::string> names = {
      "resources/n999/title/element.html", "resources/n1000/title/element.html", "resources/N003/deep/element.html",
      "resources/n002/title/Image10.png",  "resources/n002/title/image2.png",    "resources/n002/title/element.html",
      "resources/e001/title/element.html", "resources/n002/image/image.png",     "resources/n002/deep/a_b.png",
      "resources/n002/deep/a-b.png",       "resources/n002/deep/a.b.png",        "resources/n010/title/element.html"};
  TempDir dir;
  kv::TFolderSink onDisk((dir / "disk").c_str());
  kv::TMemorySink inMemory;
  for (const std::string& n : names) {
    const kv::TResult<> written = onDisk.Put(n, n.data(), n.size()), kept = inMemory.Put(n, n.data(), n.size());
    ASSERT_TRUE(written) << written.Why();
    ASSERT_TRUE(kept) << kept.Why();
  }
  for (const std::string& head : kv::package::PackageHeadEntries) {
    kvtest::WriteFile(dir / ("disk/" + head), head);
    kvtest::WriteFile(dir / ("memory/" + head), head);
  }
  kv::package::ZipPackage(dir / "disk", dir / "disk.kvn");
  kv::package::ZipPackage(dir / "memory", dir / "memory.kvn", &inMemory);
  const auto fromDisk = kvtest::ZipEntries(dir / "disk.kvn"), fromMemory = kvtest::ZipEntries(dir / "memory.kvn");
  ASSERT_EQ(fromDisk.size(), names.size() + kv::package::PackageHeadEntries.size());
  EXPECT_EQ(fromMemory, fromDisk);
}

}  // namespace
