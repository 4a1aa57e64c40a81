// The record of a run and what it becomes: the report page, JSON lines, and
// the quick check that tells an up-to-date package from one to convert again.
#include <gtest/gtest.h>
#include <glib.h>
#include <gumbo.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "converter/batch.h"
#include "converter/runreport.h"
#include "jpegfile.h"
#include "kvbuilder.h"
#include "package/unpack.h"
#include "picturesamples.h"
#include "testutil.h"

namespace {

using kv::converter::TBatchDriver;
using kv::converter::TOutcome;
using kvtest::EmptyMap;
using kvtest::TempDir;
namespace fs = std::filesystem;

class Quiet : public kv::converter::TBatchListener {
 public:
  std::vector<std::string> log;
  void Log(const std::string& line) override { log.push_back(line); }
  void Message(const std::string&) override {}
};

// A name with every character HTML gives a meaning to, and one with bytes
// that are not UTF-8.
const std::string kTrickyName = "<b>Tom & \"Jerry\"</b>'s <script>.kv";
const std::string kLatin1Name = std::string("perch\xE9.kv");

// A folder with a red square map under a tricky name, a map in a
// sub-folder, and a file that is no map.
void WriteFolder(const TempDir& tmp) {
  EmptyMap red;
  red.objects = {kvtest::RedSquare(0, 0, 12000)};
  kvtest::WriteFile(tmp / ("maps/" + kTrickyName), red.Build().data);  // '/' inside goes into a sub-folder
  kvtest::WriteFile(tmp / ("maps/sub/" + kLatin1Name), red.Build().data);
  kvtest::WriteMapFile(tmp / "maps/sub/rotta.kv", false);
}

// The parsed page, its nodes walked depth first.
class Page {
 public:
  explicit Page(const std::string& html) : FHtml(html), FOutput(gumbo_parse(FHtml.c_str())) {}
  ~Page() { gumbo_destroy_output(&kGumboDefaultOptions, FOutput); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void Walk(const std::function<void(const GumboNode*)>& visit) const { Walk(FOutput->root, visit); }
  std::vector<const GumboNode*> Elements(GumboTag tag) const {
    std::vector<const GumboNode*> found;
    Walk([&](const GumboNode* n) {
      if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag) found.push_back(n);
    });
    return found;
  }
  static std::string Attr(const GumboNode* n, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
    return a ? a->value : "";
  }
  static std::string Text(const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) return n->v.text.text;
    if (n->type != GUMBO_NODE_ELEMENT) return {};
    std::string text;
    for (unsigned i = 0; i < n->v.element.children.length; ++i)
      text += Text(static_cast<const GumboNode*>(n->v.element.children.data[i]));
    return text;
  }
  // The element with that id, or null.
  const GumboNode* ById(const std::string& id) const {
    const GumboNode* found = nullptr;
    Walk([&](const GumboNode* n) {
      if (!found && n->type == GUMBO_NODE_ELEMENT && Attr(n, "id") == id) found = n;
    });
    return found;
  }

 private:
  static void Walk(const GumboNode* n, const std::function<void(const GumboNode*)>& visit) {
    visit(n);
    if (n->type != GUMBO_NODE_ELEMENT) return;
    for (unsigned i = 0; i < n->v.element.children.length; ++i)
      Walk(static_cast<const GumboNode*>(n->v.element.children.data[i]), visit);
  }
  std::string FHtml;
  GumboOutput* FOutput;
};

std::vector<uint8_t> Base64Decode(const std::string& text) {
  gsize size = 0;
  guchar* data = g_base64_decode(text.c_str(), &size);
  std::vector<uint8_t> bytes(data, data + size);
  g_free(data);
  return bytes;
}

// A page that needs nothing but itself: every name from a map or a path
// comes back as the same text (none becomes markup), no script, every
// picture embedded, every link inside the page; failures first, each
// linked to its row, with the reader's reason; previews are the packages'
// own.
TEST(RunReport, PageHoldsEveryMapEscapedWithItsPreview) {
  TempDir tmp;
  WriteFolder(tmp);
  Quiet quiet;
  TBatchDriver driver(quiet, {});
  const std::string maps = tmp / "maps";
  driver.ConvertFolder(maps);
  const kv::converter::TRunRecord& run = driver.Record();
  ASSERT_EQ(run.Maps.size(), 3u);
  EXPECT_EQ(run.Count(TOutcome::Converted), 2);
  EXPECT_EQ(run.Count(TOutcome::Failed), 1);

  const std::string html = kv::converter::RunReportHtml(run, {'/', ':'});
  const Page page(html);
  EXPECT_TRUE(page.Elements(GUMBO_TAG_SCRIPT).empty());
  EXPECT_TRUE(page.Elements(GUMBO_TAG_B).empty()) << "a file name became markup";
  page.Walk([&](const GumboNode* n) {
    if (n->type != GUMBO_NODE_ELEMENT) return;
    for (const char* attr : {"src", "href"}) {
      const std::string v = Page::Attr(n, attr);
      EXPECT_TRUE(v.empty() || v.rfind("data:image/jpeg;base64,", 0) == 0 || v.rfind("#", 0) == 0) << v;
    }
  });

  // The rows, in the log's order, named as the files are (the name that is
  // not UTF-8 with U+FFFD in place of its byte).
  std::vector<std::string> names, classes;
  for (const GumboNode* tr : page.Elements(GUMBO_TAG_TR)) {
    if (Page::Attr(tr, "id").empty()) continue;
    classes.push_back(Page::Attr(tr, "class"));
    const GumboNode* nameCell = static_cast<const GumboNode*>(tr->v.element.children.data[1]);
    names.push_back(Page::Text(static_cast<const GumboNode*>(nameCell->v.element.children.data[0])));
  }
  const std::string tricky = fs::path(kTrickyName).filename().string();
  EXPECT_EQ(names, (std::vector<std::string>{tricky, "perch\xEF\xBF\xBD.kv", "rotta.kv"}));
  EXPECT_EQ(classes, (std::vector<std::string>{"converted", "converted", "failed"}));
  EXPECT_NE(html.find("<h3>" + maps + "/&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;</h3>"), std::string::npos);

  // The failures come first, each linked to its row, saying why.
  const std::vector<const GumboNode*> links = page.Elements(GUMBO_TAG_A);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(Page::Text(links[0]), "/sub/rotta.kv");
  const GumboNode* row = page.ById(Page::Attr(links[0], "href").substr(1));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Page::Attr(row, "class"), "failed");
  EXPECT_NE(Page::Text(row).find("non è una mappa del formato precedente"), std::string::npos) << Page::Text(row);
  EXPECT_LT(html.find("Mappe non convertite"), html.find("<h2>Mappe</h2>"));

  // Each converted map shows its package's own preview: a red square.
  const std::vector<const GumboNode*> images = page.Elements(GUMBO_TAG_IMG);
  ASSERT_EQ(images.size(), 2u);
  for (size_t i = 0; i < images.size(); ++i) {
    const std::vector<uint8_t> jpeg =
        Base64Decode(Page::Attr(images[i], "src").substr(std::string("data:image/jpeg;base64,").size()));
    const auto entries = kvtest::ZipEntries(run.Maps[i].Package);
    ASSERT_EQ(entries[3].first, "preview.jpg");
    EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), entries[3].second);
    const kvtest::TJpegPixels pic = kvtest::DecodeJpegFile(std::string(jpeg.begin(), jpeg.end()));
    ASSERT_GT(pic.Width, 0);
    EXPECT_EQ(pic.Argb(pic.Width / 2, pic.Height / 2) & 0xF0F0F0, 0xF00000u);
  }
  EXPECT_NE(html.find("3: 2 convertite, 1 non convertite"), std::string::npos);
  EXPECT_EQ(html.find("INTERROTTA"), std::string::npos);
}

// A run that updates: maps whose packages are up to date are left as they
// are, counted apart and shown with their previews; a package that is
// older than its map, cut short or missing is made again.
TEST(RunReport, UpdateLeavesUpToDatePackagesAlone) {
  TempDir tmp;
  WriteFolder(tmp);
  const std::string maps = tmp / "maps", mirror = tmp / "maps_KVN";
  {
    Quiet quiet;
    TBatchDriver first(quiet, {});
    first.ConvertFolder(maps);
  }
  const std::string tricky = mirror + "/" + kTrickyName + "n", latin = mirror + "/sub/" + kLatin1Name + "n";
  struct stat before {};
  ASSERT_EQ(::stat(tricky.c_str(), &before), 0);

  Quiet quiet;
  TBatchDriver update(quiet, {});
  update.SetUpdate(true);
  const kv::converter::TFolderRunResult r = update.ConvertFolder(maps);
  EXPECT_EQ(r.UpToDate, 2);
  EXPECT_EQ(r.Converted, 0);
  EXPECT_EQ(r.Errors, 1);
  struct stat after {};
  ASSERT_EQ(::stat(tricky.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an up-to-date package was written again";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const std::string rel = "/" + kTrickyName;
  EXPECT_NE(std::find(quiet.log.begin(), quiet.log.end(), "Già convertita: " + rel + "n"), quiet.log.end());
  EXPECT_NE(std::find(quiet.log.begin(), quiet.log.end(), "Mappe già convertite, lasciate come erano: 2"),
            quiet.log.end());
  const std::string html = kv::converter::RunReportHtml(update.Record(), {'/', ':'});
  EXPECT_NE(html.find("3: 0 convertite, 1 non convertite, 2 già convertite"), std::string::npos);
  EXPECT_EQ(Page(html).Elements(GUMBO_TAG_IMG).size(), 2u);
  EXPECT_GT(update.Record().Maps[0].Report.PackageBytes, 0u);

  // The map changed after its package; the other package cut short.
  const timespec later[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (maps + "/" + kTrickyName).c_str(), later, 0), 0);
  fs::resize_file(latin, fs::file_size(latin) / 2);
  std::string why;
  EXPECT_FALSE(TBatchDriver::PackageUpToDate(maps + "/sub/" + kLatin1Name, latin, &why));
  EXPECT_NE(why.find("non è un archivio ZIP leggibile"), std::string::npos) << why;
  const kv::converter::TFolderRunResult again = update.ConvertFolder(maps);
  EXPECT_EQ(again.Converted, 2);
  EXPECT_EQ(again.UpToDate, 0);
  EXPECT_TRUE(TBatchDriver::PackageUpToDate(maps + "/sub/" + kLatin1Name, latin));
  fs::remove(latin);
  EXPECT_FALSE(TBatchDriver::PackageUpToDate(maps + "/sub/" + kLatin1Name, latin, &why));
  EXPECT_EQ(why, "il pacchetto non c'è");
}

// The quick check reads the central directory and the first entry: a
// package cut short, overwritten at its start, empty or no ZIP at all is
// found out; a whole one passes.
TEST(RunReport, QuickCheckFindsBrokenPackages) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "m.kv");
  Quiet quiet;
  TBatchDriver driver(quiet, {});
  ASSERT_TRUE(driver.ConvertSingleMap(tmp / "m.kv"));
  const std::string whole = kvtest::ReadFile(tmp / "m.kvn");
  ASSERT_GT(whole.size(), 200u);
  std::string corrupt = whole;  // the first entry's compressed bytes changed
  for (size_t i = 60; i < 80; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  const std::string emptyZip("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  struct TCase {
    const char* name;
    std::string bytes;
    const char* problem;  // found in the reason; null: it passes
  };
  const TCase cases[] = {
      {"whole", whole, nullptr},
      {"cut in half", whole.substr(0, whole.size() / 2), "non è un archivio ZIP leggibile"},
      {"last byte missing", whole.substr(0, whole.size() - 1), "non è un archivio ZIP leggibile"},
      {"first entry damaged", corrupt, "maindoc.graphml"},
      {"empty file", "", "non è un archivio ZIP leggibile"},
      {"no entries", emptyZip, "archivio vuoto"},
      {"not a ZIP", "a text file", "non è un archivio ZIP leggibile"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::WriteFile(tmp / "p.kvn", c.bytes);
    const std::string problem = kv::package::QuickPackageProblem(tmp / "p.kvn");
    if (!c.problem) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_EQ(problem.rfind("Pacchetto non valido: ", 0), 0u) << problem;
    }
  }
  EXPECT_NE(kv::package::QuickPackageProblem(tmp / "missing.kvn").find("Impossibile aprire il pacchetto"),
            std::string::npos);
}

// Each map's line and the summary are JSON any parser reads, with the
// values of the record, whatever bytes a file name holds.
TEST(RunReport, JsonLinesParseWithTheRecordsValues) {
  kv::converter::TMapRecord failed;
  failed.Source = "/a/" + kLatin1Name;
  failed.Package = failed.Source + "n";
  failed.Report.Error = "File KV non trovato: " + failed.Source;
  failed.Report.Reason = "il file finisce a metà di un campo";
  failed.Report.Milliseconds = 12;
  kv::converter::TMapRecord converted;
  converted.Source = "/a/\"quoted\"\\back\tslash\x01.kv";
  converted.Package = converted.Source + "n";
  converted.Report.Warnings = {"oggetto 3: immagine «figura.PNG» non caricata", "riga\nseconda"};
  converted.Report.Objects = 4;
  converted.Report.Arrows = 3;
  converted.Report.Pictures = 1;
  converted.Report.PackageBytes = 123456789012;
  converted.Report.Milliseconds = 850;

  const auto failedLine = nlohmann::json::parse(kv::converter::MapJsonLine(failed));
  EXPECT_EQ(failedLine["path"], "/a/perch\xEF\xBF\xBD.kv");
  EXPECT_EQ(failedLine["outcome"], "failed");
  EXPECT_EQ(failedLine["error"], "File KV non trovato: /a/perch\xEF\xBF\xBD.kv");
  EXPECT_EQ(failedLine["reason"], failed.Report.Reason);
  EXPECT_EQ(failedLine["warnings"], nlohmann::json::array());
  EXPECT_EQ(failedLine["milliseconds"], 12);

  const std::string line = kv::converter::MapJsonLine(converted);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto convertedLine = nlohmann::json::parse(line);
  EXPECT_EQ(convertedLine["path"], converted.Source);
  EXPECT_EQ(convertedLine["package"], converted.Package);
  EXPECT_EQ(convertedLine["outcome"], "converted");
  EXPECT_TRUE(convertedLine["error"].is_null());
  EXPECT_TRUE(convertedLine["reason"].is_null());
  EXPECT_EQ(convertedLine["warnings"], nlohmann::json(converted.Report.Warnings));
  EXPECT_EQ(convertedLine["objects"], 4);
  EXPECT_EQ(convertedLine["arrows"], 3);
  EXPECT_EQ(convertedLine["pictures"], 1);
  EXPECT_EQ(convertedLine["bytes"], 123456789012);

  kv::converter::TRunRecord run;
  run.Maps = {failed, converted, converted};
  run.Maps[2].Report.Skipped = true;
  run.SkippedFolders = {{"/a/chiusa", "Permission denied"}};
  run.Cancelled = true;
  run.Milliseconds = 4321;
  EXPECT_EQ(nlohmann::json::parse(kv::converter::MapJsonLine(run.Maps[2]))["outcome"], "skipped");
  const auto summary = nlohmann::json::parse(kv::converter::SummaryJsonLine(run));
  EXPECT_EQ(summary["summary"], true);
  EXPECT_EQ(summary["maps"], 3);
  EXPECT_EQ(summary["converted"], 1);
  EXPECT_EQ(summary["failed"], 1);
  EXPECT_EQ(summary["skipped"], 1);
  EXPECT_EQ(summary["unread_folders"][0]["path"], "/a/chiusa");
  EXPECT_EQ(summary["unread_folders"][0]["reason"], "Permission denied");
  EXPECT_EQ(summary["cancelled"], true);
  EXPECT_EQ(summary["milliseconds"], 4321);
}

// The page replaces an earlier one only whole; a page that cannot be
// written says why and leaves nothing behind.
TEST(RunReport, PageIsWrittenWholeOrNotAtAll) {
  TempDir tmp;
  kv::converter::TRunRecord run;
  kvtest::WriteFile(tmp / "report.html", std::string("earlier"));
  std::string why;
  ASSERT_TRUE(kv::converter::WriteRunReport(tmp / "report.html", run, {'/', ':'}, &why)) << why;
  EXPECT_NE(kvtest::ReadFile(tmp / "report.html").find("Nessuna mappa."), std::string::npos);
  EXPECT_EQ(kvtest::ReadFile(tmp / "report.html").find("Iniziata"), std::string::npos) << "no run began";
  EXPECT_EQ(kvtest::FolderNames(tmp.path()), std::vector<std::string>{"report.html"});

  EXPECT_FALSE(kv::converter::WriteRunReport(tmp / "missing/report.html", run, {'/', ':'}, &why));
  EXPECT_NE(why.find("Impossibile creare il file"), std::string::npos) << why;
  fs::create_directories(tmp.path() / "folder.html");
  EXPECT_FALSE(kv::converter::WriteRunReport(tmp / "folder.html", run, {'/', ':'}, &why));
  EXPECT_NE(why.find("Impossibile scrivere il file"), std::string::npos) << why;
  EXPECT_EQ(kvtest::FolderNames(tmp.path()), (std::vector<std::string>{"folder.html", "report.html"}));
}

// The page as a person sees it: headless Chromium (no network, a profile of
// its own) draws the report of a run over the example maps with a map that
// fails and one whose picture is refused. The failure's row is tinted,
// the previews are drawn in their column. The picture is left in the
// build folder as report.png (docs/report.png is a copy of it).
TEST(RunReport, BrowserDrawsThePage) {
  TempDir tmp;
  const std::string maps = tmp / "esempi";
  fs::copy(KV_EXAMPLES, maps, fs::copy_options::recursive);
  kvtest::WriteMapFile(maps + "/storia/Crociate.kv", false);
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\x86\xA0\0\x01\x86\xA0\x08\x02\0\0\0", 29) +
                          std::string(4, '\0');  // claims 100000 x 100000 pixels
  kvtest::WriteFile(maps + "/scienze/Fotosintesi.kv", kvtest::MapWithPicture(".PNG", png).Build().data);
  Quiet quiet;
  TBatchDriver driver(quiet, {});
  driver.ConvertFolder(maps);
  ASSERT_EQ(driver.Record().Count(TOutcome::Failed), 1);
  const std::string page = tmp / "rapporto-conversione.html";
  ASSERT_TRUE(kv::converter::WriteRunReport(page, driver.Record(), {'/', ':'}));

  const std::string shot = tmp / "report.png";
  const std::string command = std::string(CHROMIUM_EXE) +
                              " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                              " --disable-background-networking --disable-component-update --disable-sync"
                              " --hide-scrollbars --user-data-dir='" + (tmp / "profile") +
                              "' --window-size=1100,1500 --screenshot='" + shot + "' 'file://" + page +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto pic = kvtest::pictures::ReadPng(shot);
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->Width, 1100);
  ASSERT_EQ(pic->Height, 1500);
  int tinted = 0, inThumbnails = 0;
  for (int y = 0; y < pic->Height; ++y) {
    for (int x = 0; x < pic->Width; ++x) {
      const uint32_t c = pic->At(x, y);
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      tinted += std::abs(r - 0xFD) <= 2 && std::abs(g - 0xEC) <= 2 && std::abs(b - 0xEA) <= 2;
      // Coloured ink inside the previews' column (the page's own texts are
      // grey, black, green or red, and none lies there).
      inThumbnails += x >= 24 && x < 160 && std::max({r, g, b}) - std::min({r, g, b}) > 60;
    }
  }
  EXPECT_GT(tinted, 20000) << "the failed map's row";
  EXPECT_GT(inThumbnails, 2000) << "the previews";
  fs::copy_file(shot, std::string(KV_BUILD_DIR) + "/report.png", fs::copy_options::overwrite_existing);
}

}  // namespace
