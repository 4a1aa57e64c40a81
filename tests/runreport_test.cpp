// The record of a run and what it becomes: the report page, JSON lines, and
// the quick check that tells an up-to-date package from one to convert again.
#include <gtest/gtest.h>
#include <glib.h>
#include <gumbo.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "converter/batch.h"
#include "converter/fsutil.h"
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
  // The nearest element above `n` with that tag, or null.
  static const GumboNode* Ancestor(const GumboNode* n, GumboTag tag) {
    for (n = n->parent; n; n = n->parent)
      if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag) return n;
    return nullptr;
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

// A map's row as a reader sees it: its id and class, the text of each cell
// (preview, map, outcome, package, objects, arrows, pictures, time), and
// whether it shows a picture.
struct TRow {
  std::string Id, Class;
  std::vector<std::string> Cells;
  bool Preview = false;
};

std::vector<TRow> Rows(const Page& page) {
  std::vector<TRow> rows;
  for (const GumboNode* tr : page.Elements(GUMBO_TAG_TR)) {
    if (Page::Attr(tr, "id").empty()) continue;
    TRow row{Page::Attr(tr, "id"), Page::Attr(tr, "class"), {}, false};
    for (unsigned i = 0; i < tr->v.element.children.length; ++i) {
      const GumboNode* td = static_cast<const GumboNode*>(tr->v.element.children.data[i]);
      if (td->type == GUMBO_NODE_ELEMENT && td->v.element.tag == GUMBO_TAG_TD) row.Cells.push_back(Page::Text(td));
    }
    page.Walk([&](const GumboNode* n) {
      if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_IMG &&
          Page::Ancestor(n, GUMBO_TAG_TR) == tr)
        row.Preview = true;
    });
    rows.push_back(row);
  }
  return rows;
}

// The rows of the totals' table: what each heading says.
std::vector<std::pair<std::string, std::string>> Totals(const Page& page) {
  std::vector<std::pair<std::string, std::string>> totals;
  for (const GumboNode* tr : page.Elements(GUMBO_TAG_TR)) {
    const GumboNode* table = Page::Ancestor(tr, GUMBO_TAG_TABLE);
    if (!table || Page::Attr(table, "class") != "totals") continue;
    std::vector<std::string> cells;
    for (unsigned i = 0; i < tr->v.element.children.length; ++i)
      cells.push_back(Page::Text(static_cast<const GumboNode*>(tr->v.element.children.data[i])));
    if (cells.size() == 2) totals.emplace_back(cells[0], cells[1]);
  }
  return totals;
}

// The headings of the page's second and third levels, in order.
std::vector<std::string> Headings(const Page& page) {
  std::vector<std::string> headings;
  page.Walk([&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_ELEMENT && (n->v.element.tag == GUMBO_TAG_H2 || n->v.element.tag == GUMBO_TAG_H3))
      headings.push_back(Page::Text(n));
  });
  return headings;
}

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
  // not UTF-8 with its byte shown as an escape).
  std::vector<std::string> names, classes;
  for (const GumboNode* tr : page.Elements(GUMBO_TAG_TR)) {
    if (Page::Attr(tr, "id").empty()) continue;
    classes.push_back(Page::Attr(tr, "class"));
    const GumboNode* nameCell = static_cast<const GumboNode*>(tr->v.element.children.data[1]);
    names.push_back(Page::Text(static_cast<const GumboNode*>(nameCell->v.element.children.data[0])));
  }
  const std::string tricky = fs::path(kTrickyName).filename().string();
  EXPECT_EQ(names, (std::vector<std::string>{tricky, "perch\\xe9.kv", "rotta.kv"}));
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
// are, counted apart and shown with their previews; a package whose map
// changed since, cut short or missing is made again.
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
  const kv::TResult<> cut = TBatchDriver::PackageUpToDate(maps + "/sub/" + kLatin1Name, latin);
  EXPECT_FALSE(cut);
  EXPECT_NE(cut.Why().find("non è un archivio ZIP leggibile"), std::string::npos) << cut.Why();
  const kv::converter::TFolderRunResult again = update.ConvertFolder(maps);
  EXPECT_EQ(again.Converted, 2);
  EXPECT_EQ(again.UpToDate, 0);
  EXPECT_TRUE(TBatchDriver::PackageUpToDate(maps + "/sub/" + kLatin1Name, latin));
  fs::remove(latin);
  const kv::TResult<> gone = TBatchDriver::PackageUpToDate(maps + "/sub/" + kLatin1Name, latin);
  EXPECT_FALSE(gone);
  EXPECT_EQ(gone.Why(), "il pacchetto non c'è");
}

// The bytes of the entry's data as the archive stores them: where they
// begin and how many they are (from its local header, the first place its
// name appears).
std::pair<size_t, size_t> StoredData(const std::string& zip, const std::string& entry) {
  const size_t name = zip.find(entry);
  const auto u16 = [&](size_t at) { return size_t(uint8_t(zip[at])) | size_t(uint8_t(zip[at + 1])) << 8; };
  const size_t header = name - 30, size = u16(header + 18) | u16(header + 20) << 16;
  return {name + entry.size() + u16(header + 28), size};
}

// The quick check reads the central directory and every entry: a package
// cut short, overwritten at its start, with a picture damaged, without its
// head entries or without what it was made from, empty or no ZIP at all is
// found out; a whole one passes.
// A run killed in a folder leaves its scratch folder there; the next run
// that updates removes it, even when every map of that folder is up to
// date and none is converted there again.
TEST(RunReport, UpdateSweepsFoldersWhoseMapsAreUpToDate) {
  using kv::converter::TScratchFolder;
  TempDir tmp;
  kvtest::WriteFile(tmp / "maps/a.kv", EmptyMap{}.Build().data);
  kvtest::WriteFile(tmp / "maps/classe/b.kv", EmptyMap{}.Build().data);
  const std::string mirror = tmp / "maps_KVN";
  {
    Quiet quiet;
    TBatchDriver first(quiet, {});
    ASSERT_EQ(first.ConvertFolder(tmp / "maps").Converted, 2);
  }
  std::vector<std::string> stale;
  for (const std::string& folder : {mirror, mirror + "/classe"}) {
    stale.push_back(folder + "/" + TScratchFolder::Prefix + "dead01");
    kvtest::WriteFile(stale.back() + "/" + TScratchFolder::MarkerName, std::string());
    kvtest::WriteFile(stale.back() + "/maindoc.graphml", std::string("<graphml/>"));
  }
  Quiet quiet;
  TBatchDriver update(quiet, {});
  update.SetUpdate(true);
  const kv::converter::TFolderRunResult r = update.ConvertFolder(tmp / "maps");
  EXPECT_EQ(r.UpToDate, 2);
  EXPECT_EQ(r.Converted, 0);
  for (const std::string& s : stale) EXPECT_FALSE(fs::exists(s)) << s;
}

TEST(RunReport, QuickCheckFindsBrokenPackages) {
  TempDir tmp;
  EmptyMap red;
  red.objects = {kvtest::RedSquare(0, 0, 12000)};
  kvtest::WriteFile(tmp / "m.kv", red.Build().data);
  Quiet quiet;
  TBatchDriver driver(quiet, {});
  ASSERT_TRUE(driver.ConvertSingleMap(tmp / "m.kv"));
  const std::string whole = kvtest::ReadFile(tmp / "m.kvn");
  ASSERT_GT(whole.size(), 200u);
  std::string corrupt = whole;  // the first entry's compressed bytes changed
  for (size_t i = 60; i < 80; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  std::string damagedImage = whole;  // bytes in the middle of map.jpg changed
  const auto [image, imageBytes] = StoredData(whole, "map.jpg");
  ASSERT_GT(imageBytes, 100u);
  for (size_t i = image + imageBytes / 2; i < image + imageBytes / 2 + 8; ++i)
    damagedImage[i] = static_cast<char>(damagedImage[i] ^ 0x5A);
  // The package with its comment changed, and an archive holding only a
  // readme with the package's comment.
  const auto rewritten = [&](const std::function<void(zip_t*)>& change) {
    fs::copy_file(tmp / "m.kvn", tmp / "changed.kvn", fs::copy_options::overwrite_existing);
    int err = 0;
    zip_t* z = zip_open((tmp / "changed.kvn").c_str(), 0, &err);
    EXPECT_NE(z, nullptr);
    if (!z) return std::string();
    change(z);
    EXPECT_EQ(zip_close(z), 0);
    return kvtest::ReadFile(tmp / "changed.kvn");
  };
  std::string stamp;
  const std::string readme = rewritten([&](zip_t* z) {
    int length = 0;
    stamp = zip_get_archive_comment(z, &length, ZIP_FL_ENC_RAW);
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) zip_delete(z, static_cast<zip_uint64_t>(i));
    zip_file_add(z, "readme.txt", zip_source_buffer(z, "leggimi", 7, 0), 0);
  });
  ASSERT_EQ(stamp.rfind("kvconv-source 1 size=", 0), 0u) << stamp;
  const std::string unstamped = rewritten([](zip_t* z) { zip_set_archive_comment(z, nullptr, 0); });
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
      // Damaged deflated bytes inflate to a wrong checksum or a wrong length.
      {"the full image damaged", damagedImage, "la voce «map.jpg» "},
      {"a readme with the package's comment", readme, "la voce «maindoc.graphml» manca o non è al suo posto"},
      {"without what it was made from", unstamped, "non dice da quale mappa è stato fatto"},
      {"empty file", "", "non è un archivio ZIP leggibile"},
      {"no entries", emptyZip, "archivio vuoto"},
      {"not a ZIP", "a text file", "non è un archivio ZIP leggibile"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::WriteFile(tmp / "p.kvn", c.bytes);
    const kv::TResult<kv::package::TSourceStamp> checked = kv::package::QuickCheckPackage(tmp / "p.kvn");
    const std::string& problem = checked.Why();
    if (!c.problem) {
      EXPECT_TRUE(checked) << problem;
    } else {
      EXPECT_FALSE(checked);
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_EQ(problem.rfind("Pacchetto non valido: ", 0), 0u) << problem;
    }
  }
  EXPECT_NE(kv::package::QuickCheckPackage(tmp / "missing.kvn").Why().find("Impossibile aprire il pacchetto"),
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
  EXPECT_EQ(failedLine["path"], "/a/perch\\xe9.kv");
  EXPECT_EQ(failedLine["package"], "/a/perch\\xe9.kvn");
  EXPECT_EQ(failedLine["outcome"], "failed");
  EXPECT_EQ(failedLine["error"], "File KV non trovato: /a/perch\xEF\xBF\xBD.kv");
  EXPECT_EQ(failedLine["reason"], failed.Report.Reason);
  EXPECT_EQ(failedLine["warnings"], nlohmann::json::array());
  EXPECT_EQ(failedLine["milliseconds"], 12);

  const std::string line = kv::converter::MapJsonLine(converted);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto convertedLine = nlohmann::json::parse(line);
  EXPECT_EQ(convertedLine["path"], R"(/a/"quoted"\\back\tslash\u0001.kv)");
  EXPECT_EQ(convertedLine["package"], R"(/a/"quoted"\\back\tslash\u0001.kvn)");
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
  EXPECT_EQ(summary["not_started"], 0);
  EXPECT_EQ(summary["unread_folders"][0]["path"], "/a/chiusa");
  EXPECT_EQ(summary["unread_folders"][0]["reason"], "Permission denied");
  EXPECT_EQ(summary["cancelled"], true);
  EXPECT_EQ(summary["milliseconds"], 4321);
}

// Sizes and times as a person reads them, at the edges of their units:
// sizes rounded to a tenth of a decimal unit (what rounds to a thousand
// kilobytes is a megabyte), times cut to the unit shown, as a clock shows
// them, with seconds carried into minutes and minutes into hours. The
// totals say when the run began in the user's time zone, how long it took
// and how many maps went which way.
TEST(RunReport, SizesAndTimesAtTheEdgesOfTheirUnits) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 byte"},          {999, "999 byte"},        {1000, "1,0 kB"},         {1023, "1,0 kB"},
      {1024, "1,0 kB"},       {1049, "1,0 kB"},         {1050, "1,1 kB"},         {12349, "12,3 kB"},
      {12350, "12,4 kB"},     {99950, "100,0 kB"},      {999949, "999,9 kB"},     {999950, "1,0 MB"},
      {999999, "1,0 MB"},     {1000000, "1,0 MB"},      {1049999, "1,0 MB"},      {1050000, "1,1 MB"},
      {4149999, "4,1 MB"},    {4150000, "4,2 MB"},      {123456789012, "123456,8 MB"},
  };
  const std::pair<int64_t, const char*> times[] = {
      {0, "0 ms"},
      {999, "999 ms"},
      {1000, "1,0 s"},
      {1099, "1,0 s"},
      {1100, "1,1 s"},
      {12480, "12,4 s"},
      {59500, "59,5 s"},
      {59999, "59,9 s"},
      {60000, "1 min 00 s"},
      {65999, "1 min 05 s"},
      {185000, "3 min 05 s"},
      {3599999, "59 min 59 s"},
      {3600000, "1 h 00 min"},
      {3720000, "1 h 02 min"},
      {(25 * 3600 + 61) * int64_t{1000}, "25 h 01 min"},
  };
  kv::converter::TRunRecord run;
  run.Folders = {"/r"};
  const auto add = [&](uint64_t bytes, int64_t ms) {
    kv::converter::TMapRecord m;
    m.Source = "/r/m" + std::to_string(run.Maps.size() + 1) + ".kv";
    m.Package = "/r_KVN/m" + std::to_string(run.Maps.size() + 1) + ".kvn";  // not there: no preview
    m.Report.PackageBytes = bytes;
    m.Report.Milliseconds = ms;
    run.Maps.push_back(m);
  };
  for (const auto& [bytes, text] : sizes) add(bytes, 0);
  for (const auto& [ms, text] : times) add(0, ms);
  run.Started = 1044140706;  // 1 February 2003, 23:05:06 UTC
  run.Milliseconds = 185000;

  const char* const zone = std::getenv("TZ");
  const std::string savedZone = zone ? zone : "";
  ::setenv("TZ", "CET-1", 1);  // an hour east of UTC, without summer time
  ::tzset();
  const std::string html = kv::converter::RunReportHtml(run, {'-', '.'});
  if (zone) ::setenv("TZ", savedZone.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();

  const Page page(html);
  const std::vector<TRow> rows = Rows(page);
  ASSERT_EQ(rows.size(), std::size(sizes) + std::size(times));
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].Cells.size(), 8u) << rows[i].Id;
  for (size_t i = 0; i < std::size(sizes); ++i)
    EXPECT_EQ(rows[i].Cells[3], sizes[i].second) << sizes[i].first << " bytes";
  for (size_t i = 0; i < std::size(times); ++i)
    EXPECT_EQ(rows[std::size(sizes) + i].Cells[7], times[i].second) << times[i].first << " ms";

  const std::string count = std::to_string(rows.size());
  EXPECT_EQ(Totals(page), (std::vector<std::pair<std::string, std::string>>{
                              {"Cartella", "/r"},
                              {"Pacchetti in", "/r_KVN"},
                              {"Iniziata", "02-02-2003 00.05.06"},
                              {"Durata", "3 min 05 s"},
                              {"Mappe", count + ": " + count + " convertite, 0 non convertite"},
                          }));
  // No failures, no folder left unread: no lists of them.
  EXPECT_EQ(Headings(page), (std::vector<std::string>{"Mappe", "/r"}));
}

// A converted map's row shows its package's preview and what the package
// holds: its objects, its arrows and its pictures, leaving out a picture
// that did not load. A map that failed shows nothing of the package an
// earlier run left: no preview, no size, no counts, only why it failed.
TEST(RunReport, RowsShowWhatThePackageHolds) {
  TempDir tmp;
  const std::string maps = tmp / "maps";
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\x86\xA0\0\x01\x86\xA0\x08\x02\0\0\0", 29) +
                          std::string(4, '\0');  // claims 100000 x 100000 pixels
  // A shape, a bitmap and a picture refused, with an arrow.
  kvtest::WriteFile(maps + "/figure.kv", kvtest::MapWithPicture(".PNG", png).Build().data);
  EmptyMap red;
  red.objects = {kvtest::RedSquare(0, 0, 12000)};
  kvtest::WriteFile(maps + "/rotta.kv", red.Build().data);
  {
    Quiet quiet;
    TBatchDriver first(quiet, {});
    first.ConvertFolder(maps);
    ASSERT_EQ(first.Record().Count(TOutcome::Converted), 2);
  }
  kvtest::WriteMapFile(maps + "/rotta.kv", false);
  Quiet quiet;
  TBatchDriver driver(quiet, {});
  driver.ConvertFolder(maps);
  kv::converter::TRunRecord run = driver.Record();
  ASSERT_EQ(run.Maps.size(), 2u);
  ASSERT_EQ(run.Maps[1].Report.Outcome(), TOutcome::Failed);
  const kv::TResult<kv::TBytes> earlier = kv::package::ReadPackageEntry(run.Maps[1].Package, "preview.jpg", 1 << 20);
  ASSERT_TRUE(earlier) << earlier.Why();
  ASSERT_FALSE(earlier->empty()) << "the earlier package, with its preview, stays";
  // A map that fails once it was read (its package could not be written)
  // has its counts.
  run.Maps[1].Report.Objects = 5;
  run.Maps[1].Report.Arrows = 2;
  run.Maps[1].Report.Pictures = 1;

  const std::vector<TRow> rows = Rows(Page(kv::converter::RunReportHtml(run, {'/', ':'})));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].Cells.size(), 8u);
  EXPECT_EQ(rows[0].Class, "converted");
  EXPECT_TRUE(rows[0].Preview);
  EXPECT_EQ(rows[0].Cells[2], "convertita");
  // The package's size in kilobytes, to the nearest tenth.
  std::smatch kb;
  ASSERT_TRUE(std::regex_match(rows[0].Cells[3], kb, std::regex("(\\d+),(\\d) kB"))) << rows[0].Cells[3];
  EXPECT_LE(std::abs(std::stod(kb[1].str() + "." + kb[2].str()) * 1000 - double(fs::file_size(run.Maps[0].Package))),
            50.0)
      << rows[0].Cells[3];
  EXPECT_EQ(std::vector<std::string>(rows[0].Cells.begin() + 4, rows[0].Cells.begin() + 7),
            (std::vector<std::string>{"3", "1", "1"}))
      << "objects, arrows, pictures";
  ASSERT_EQ(rows[1].Cells.size(), 8u);
  EXPECT_EQ(rows[1].Class, "failed");
  EXPECT_FALSE(rows[1].Preview) << "the earlier package's preview";
  EXPECT_EQ(rows[1].Cells[2], "non convertita");
  EXPECT_EQ(std::vector<std::string>(rows[1].Cells.begin() + 3, rows[1].Cells.begin() + 7),
            (std::vector<std::string>{"", "", "", ""}))
      << "size, objects, arrows, pictures";
  EXPECT_NE(rows[1].Cells[1].find("firma errata"), std::string::npos) << rows[1].Cells[1];
  EXPECT_FALSE(rows[1].Cells[7].empty()) << "its time";

  // The JSON line counts the same pictures.
  const auto line = nlohmann::json::parse(kv::converter::MapJsonLine(driver.Record().Maps[0]));
  EXPECT_EQ(line["objects"], 3);
  EXPECT_EQ(line["arrows"], 1);
  EXPECT_EQ(line["pictures"], 1);
}

// A preview is embedded whole up to a megabyte; a larger one is left out.
TEST(RunReport, PreviewOverAMegabyteIsLeftOut) {
  TempDir tmp;
  kv::converter::TRunRecord run;
  for (const size_t bytes : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
    const std::string package = tmp / ("p" + std::to_string(bytes) + ".kvn");
    const std::string preview(bytes, '\x5A');
    int error = 0;
    zip_t* z = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    ASSERT_GE(zip_file_add(z, "preview.jpg", zip_source_buffer(z, preview.data(), preview.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    kv::converter::TMapRecord m;
    m.Source = tmp / ("m" + std::to_string(bytes) + ".kv");
    m.Package = package;
    run.Maps.push_back(m);
  }
  const Page page(kv::converter::RunReportHtml(run, {'/', ':'}));
  const std::vector<TRow> rows = Rows(page);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].Preview);
  EXPECT_FALSE(rows[1].Preview);
  const std::vector<const GumboNode*> images = page.Elements(GUMBO_TAG_IMG);
  ASSERT_EQ(images.size(), 1u);
  const std::vector<uint8_t> shown =
      Base64Decode(Page::Attr(images[0], "src").substr(std::string("data:image/jpeg;base64,").size()));
  EXPECT_EQ(shown, std::vector<uint8_t>(size_t{1} << 20, 0x5A));
}

// Each folder heads its own maps: a sub-folder's maps are under its own
// heading, and so are another folder's; a folder whose maps come again
// after a sub-folder's is named again. The totals name every folder of the
// runs.
TEST(RunReport, EachFolderHeadsItsOwnMaps) {
  TempDir tmp;
  const std::string one = tmp / "uno", two = tmp / "due";
  for (const std::string& m : {one + "/a.kv", one + "/b/c.kv", one + "/d.kv", two + "/a.kv"}) kvtest::WriteMapFile(m);
  Quiet quiet;
  TBatchDriver driver(quiet, {});
  driver.ConvertFolder(one);
  driver.ConvertFolder(two);
  const Page page(kv::converter::RunReportHtml(driver.Record(), {'/', ':'}));
  // Each heading of a folder and the names of the maps in the table below it.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  page.Walk([&](const GumboNode* n) {
    if (n->type != GUMBO_NODE_ELEMENT) return;
    if (n->v.element.tag == GUMBO_TAG_H3) groups.push_back({Page::Text(n), {}});
    if (n->v.element.tag != GUMBO_TAG_TR || Page::Attr(n, "id").empty()) return;
    if (groups.empty()) groups.push_back({"(no heading)", {}});
    const GumboNode* nameCell = static_cast<const GumboNode*>(n->v.element.children.data[1]);
    groups.back().second.push_back(Page::Text(nameCell));
  });
  using TGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(groups, (TGroups{{one, {"a.kv"}}, {one + "/b", {"c.kv"}}, {one, {"d.kv"}}, {two, {"a.kv"}}}));
  EXPECT_EQ(page.Elements(GUMBO_TAG_TABLE).size(), 5u)
      << "the totals and a table under each heading";
  const auto totals = Totals(page);
  ASSERT_GE(totals.size(), 4u);
  EXPECT_EQ(std::vector(totals.begin(), totals.begin() + 4),
            (std::vector<std::pair<std::string, std::string>>{
                {"Cartella", one}, {"Pacchetti in", one + "_KVN"}, {"Cartella", two}, {"Pacchetti in", two + "_KVN"}}));
}

// The packages a folder run found without their maps are listed on the page
// under a heading of their own, each path as it is with what a terminal or
// HTML would act on shown escaped; a run that found none has no such list.
TEST(RunReport, PackagesWithoutMapsAreListed) {
  TempDir tmp;
  const std::string maps = tmp / "maps", mirror = tmp / "maps_KVN";
  kvtest::WriteMapFile(maps + "/a.kv");
  const std::vector<std::string> names = {"/vecchia.kvn", "/sub/<b>rossa\x1B[31m.kvn", "/" + kLatin1Name + "n"};
  for (const std::string& n : names) kvtest::WriteFile(mirror + n, std::string("pacchetto"));
  Quiet quiet;
  TBatchDriver driver(quiet, {});
  driver.ConvertFolder(maps);
  const std::string heading = "Pacchetti senza mappa, lasciati com'erano";
  const Page page(kv::converter::RunReportHtml(driver.Record(), {'/', ':'}));
  const std::vector<std::string> headings = Headings(page);
  const auto at = std::find(headings.begin(), headings.end(), heading);
  ASSERT_NE(at, headings.end());
  EXPECT_LT(at - headings.begin(), std::find(headings.begin(), headings.end(), "Mappe") - headings.begin());
  std::vector<std::string> listed;
  for (const GumboNode* li : page.Elements(GUMBO_TAG_LI)) listed.push_back(Page::Text(li));
  EXPECT_EQ(listed, (std::vector<std::string>{mirror + "/perch\\xe9.kvn", mirror + "/sub/<b>rossa\\u001b[31m.kvn",
                                              mirror + "/vecchia.kvn"}));
  EXPECT_TRUE(page.Elements(GUMBO_TAG_B).empty()) << "a file name became markup";

  fs::remove_all(mirror);
  TBatchDriver again(quiet, {});
  again.ConvertFolder(maps);
  const std::vector<std::string> none = Headings(Page(kv::converter::RunReportHtml(again.Record(), {'/', ':'})));
  EXPECT_EQ(std::find(none.begin(), none.end(), heading), none.end());
}

// Every character a JSON string may not hold as it is comes escaped (each
// control character, the quote, the backslash), in every text of a line;
// the line parses back to the same texts.
TEST(RunReport, JsonLinesEscapeWhatAStringCannotHold) {
  std::vector<std::string> texts;
  for (int c = 0; c < 0x20; ++c) texts.emplace_back(1, static_cast<char>(c));
  for (const char* t : {"\"", "\\", "/", "\x7F", "\xE2\x80\xA8", "\xC3\xA9"}) texts.emplace_back(t);
  for (const std::string& t : texts) {
    SCOPED_TRACE("U+" + std::to_string(static_cast<unsigned char>(t[0])));
    kv::converter::TMapRecord map;
    map.Source = "/a/x" + t + "y.kv";
    map.Package = map.Source + "n";
    map.Report.Error = "errore " + t;
    map.Report.Reason = t + " motivo";
    map.Report.Warnings = {t};
    kv::converter::TRunRecord run;
    run.SkippedFolders = {{"/a/" + t, "motivo " + t}};
    for (const std::string& line : {kv::converter::MapJsonLine(map), kv::converter::SummaryJsonLine(run)})
      EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                0)
          << line;
    nlohmann::json parsed, summary;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(kv::converter::MapJsonLine(map)));
    // The names in their exact forms, which give the bytes back.
    for (const auto& [field, name] : {std::pair{"path", map.Source}, {"package", map.Package}}) {
      std::string bytes;
      EXPECT_TRUE(kv::UnescapeText(parsed[field].get<std::string>(), bytes)) << parsed[field];
      EXPECT_EQ(bytes, name) << field;
    }
    EXPECT_EQ(parsed["error"], map.Report.Error);
    EXPECT_EQ(parsed["reason"], map.Report.Reason);
    EXPECT_EQ(parsed["warnings"], nlohmann::json::array({t}));
    ASSERT_NO_THROW(summary = nlohmann::json::parse(kv::converter::SummaryJsonLine(run)));
    std::string folder;
    EXPECT_TRUE(kv::UnescapeText(summary["unread_folders"][0]["path"].get<std::string>(), folder));
    EXPECT_EQ(folder, run.SkippedFolders[0].Path);
    EXPECT_EQ(summary["unread_folders"][0]["reason"], run.SkippedFolders[0].Reason);
  }
}

// The page replaces an earlier one only whole; a page that cannot be
// written says why and leaves nothing behind.
TEST(RunReport, PageIsWrittenWholeOrNotAtAll) {
  TempDir tmp;
  kv::converter::TRunRecord run;
  run.Folders = {"/earlier"};
  const kv::TResult<> first = kv::converter::WriteRunReport(tmp / "report.html", run, {'/', ':'});
  ASSERT_TRUE(first) << first.Why();
  ASSERT_NE(kvtest::ReadFile(tmp / "report.html").find("/earlier"), std::string::npos);
  run.Folders.clear();
  const kv::TResult<> again = kv::converter::WriteRunReport(tmp / "report.html", run, {'/', ':'});
  ASSERT_TRUE(again) << again.Why();
  EXPECT_EQ(kvtest::ReadFile(tmp / "report.html").find("/earlier"), std::string::npos) << "the earlier page stays";
  EXPECT_NE(kvtest::ReadFile(tmp / "report.html").find("Nessuna mappa."), std::string::npos);
  EXPECT_EQ(kvtest::ReadFile(tmp / "report.html").find("Iniziata"), std::string::npos) << "no run began";
  EXPECT_EQ(kvtest::FolderNames(tmp.path()), std::vector<std::string>{"report.html"});

  const kv::TResult<> missing = kv::converter::WriteRunReport(tmp / "missing/report.html", run, {'/', ':'});
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.Why().find("Impossibile creare il file"), std::string::npos) << missing.Why();
  fs::create_directories(tmp.path() / "folder.html");
  const kv::TResult<> folder = kv::converter::WriteRunReport(tmp / "folder.html", run, {'/', ':'});
  EXPECT_FALSE(folder);
  EXPECT_NE(folder.Why().find("Impossibile scrivere il file"), std::string::npos) << folder.Why();
  EXPECT_EQ(kvtest::FolderNames(tmp.path()), (std::vector<std::string>{"folder.html", "report.html"}));
}

// A cancel from the first map's record (on one worker, before another map
// starts; on three, while other maps may be under way or done, and are then
// reported): the totals, the page and the summary count the maps handled,
// and say how many the cancel left unstarted, as the final box does; the
// log says nothing of them.
TEST(RunReport, CancelSaysHowManyMapsWereNotStarted) {
  for (const int jobs : {1, 3}) {
    SCOPED_TRACE(std::to_string(jobs) + " workers");
    TempDir tmp;
    const std::string maps = tmp / "maps";
    for (int i = 1; i <= 8; ++i) kvtest::WriteMapFile(maps + "/m" + std::to_string(i) + ".kv");
    struct TCancelling : Quiet {
      std::vector<std::string> messages;
      TBatchDriver* Driver = nullptr;
      void Reported(const kv::converter::TMapRecord&) override { Driver->RequestCancel(); }
      void Message(const std::string& text) override { messages.push_back(text); }
    } listener;
    TBatchDriver driver(listener, {}, jobs);
    listener.Driver = &driver;
    driver.ConvertFolder(maps);
    const kv::converter::TRunRecord& run = driver.Record();
    const int handled = static_cast<int>(run.Maps.size());
    // On several workers, as many as were begun before the cancel.
    if (jobs == 1) {
      EXPECT_EQ(handled, 1);
    }
    EXPECT_TRUE(run.Cancelled);
    EXPECT_EQ(run.NotStarted, 8 - handled);
    EXPECT_EQ(run.Count(TOutcome::Converted), handled);
    EXPECT_EQ(listener.messages, std::vector<std::string>{"Conversione INTERROTTA dall'utente!\nMappe non avviate: " +
                                                          std::to_string(8 - handled)});
    // The log as it was: each map handled, and the stop.
    const auto converted = [](const std::string& l) { return l.rfind("Conversione effettuata correttamente", 0) == 0; };
    EXPECT_EQ(std::count_if(listener.log.begin(), listener.log.end(), converted), handled);
    ASSERT_GE(listener.log.size(), 3u);
    EXPECT_EQ(std::vector(listener.log.end() - 3, listener.log.end()),
              (std::vector<std::string>{std::string(30, '-'), "Conversione INTERROTTA dall'utente!",
                                        std::string(30, '-')}));

    const auto totals = Totals(Page(kv::converter::RunReportHtml(run, {'/', ':'})));
    ASSERT_GE(totals.size(), 2u);
    EXPECT_EQ(std::vector(totals.end() - 2, totals.end()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Mappe", std::to_string(handled) + ": " + std::to_string(handled) + " convertite, 0 non convertite"},
                  {"Mappe non avviate", std::to_string(8 - handled)}}));
    const auto summary = nlohmann::json::parse(kv::converter::SummaryJsonLine(run));
    EXPECT_EQ(summary["maps"], handled);
    EXPECT_EQ(summary["converted"], handled);
    EXPECT_EQ(summary["not_started"], 8 - handled);
    EXPECT_EQ(summary["cancelled"], true);
  }
}

// The page is written where nothing is, or over an empty file or a page the
// converter wrote (its head names kvconv as its generator), and nowhere
// else: a file of the user's, a link (to whatever it leads, or to
// nothing), a folder or a FIFO stays as it was, and the reason names what
// is there. Nothing is left beside it.
TEST(RunReport, PageReplacesNothingButAnEarlierPage) {
  kv::converter::TRunRecord run;
  run.Folders = {"/nuova"};
  const std::string earlier = kv::converter::RunReportHtml({}, {'/', ':'});
  ASSERT_NE(earlier.find("<meta name=\"generator\" content=\"kvconv "), std::string::npos);
  const std::string users = "<!DOCTYPE html><html><head><meta name=\"generator\" content=\"altro\"></head></html>";
  const std::string refused = "c'è già un file che non è un rapporto di kvconv";
  const std::string link = "è un collegamento simbolico";
  // What is put at the place, and the reason the page is refused ("" for a
  // page written).
  const struct {
    const char* Name;
    std::function<void(const TempDir&, const std::string&)> Make;
    std::string Problem;
  } cases[] = {
      {"nothing", [](const TempDir&, const std::string&) {}, ""},
      {"an empty file", [](const TempDir&, const std::string& p) { kvtest::WriteFile(p, std::string()); }, ""},
      {"an earlier page", [&](const TempDir&, const std::string& p) { kvtest::WriteFile(p, earlier); }, ""},
      {"a text of the user's", [](const TempDir&, const std::string& p) { kvtest::WriteFile(p, std::string("x")); },
       refused},
      {"a page of another program", [&](const TempDir&, const std::string& p) { kvtest::WriteFile(p, users); },
       refused},
      // A page that names kvconv only beyond its head: not in what is read.
      {"the generator late in a file",
       [&](const TempDir&, const std::string& p) { kvtest::WriteFile(p, std::string(4096, ' ') + earlier); },
       refused},
      {"a link to a file of the user's",
       [](const TempDir& t, const std::string& p) {
         kvtest::WriteFile(t / "mio.txt", std::string("mio"));
         fs::create_symlink("mio.txt", p);
       },
       link},
      {"a link to an earlier page",
       [&](const TempDir& t, const std::string& p) {
         kvtest::WriteFile(t / "mio.txt", earlier);
         fs::create_symlink("mio.txt", p);
       },
       link},
      {"a link to nothing", [](const TempDir&, const std::string& p) { fs::create_symlink("mio.txt", p); }, link},
      {"a folder", [](const TempDir&, const std::string& p) { fs::create_directory(p); }, "è una cartella"},
      {"a FIFO", [](const TempDir&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "non è un file regolare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir tmp;
    const std::string place = tmp / "rapporto.html";
    c.Make(tmp, place);
    const auto before = kvtest::FolderNames(tmp.path());
    const std::string mine = fs::exists(tmp / "mio.txt") ? kvtest::ReadFile(tmp / "mio.txt") : "";
    const std::string there = fs::is_regular_file(fs::symlink_status(place)) ? kvtest::ReadFile(place) : "";
    const std::string problem = kv::converter::ReportPlaceProblem(place);
    EXPECT_EQ(problem.substr(0, c.Problem.size()), c.Problem);
    EXPECT_EQ(problem.empty(), c.Problem.empty()) << problem;
    const kv::TResult<> written = kv::converter::WriteRunReport(place, run, {'/', ':'});
    EXPECT_EQ(written.Ok(), c.Problem.empty()) << written.Why();
    if (written) {
      EXPECT_NE(kvtest::ReadFile(place).find("/nuova"), std::string::npos);
      EXPECT_EQ(kvtest::FolderNames(tmp.path()), std::vector<std::string>{"rapporto.html"});
      continue;
    }
    EXPECT_EQ(written.Why(), "Impossibile scrivere il file «" + place + "»: " + problem);
    EXPECT_EQ(kvtest::FolderNames(tmp.path()), before);
    const fs::file_status status = fs::symlink_status(place);
    if (fs::is_regular_file(status)) {
      EXPECT_EQ(kvtest::ReadFile(place), there);
    }
    if (fs::is_symlink(status)) {
      EXPECT_EQ(fs::read_symlink(place), "mio.txt");
    }
    if (!mine.empty()) {
      EXPECT_EQ(kvtest::ReadFile(tmp / "mio.txt"), mine);
    }
  }
}

// The code points of a page HTML forbids: control characters other than
// tab, line feed and carriage return, DEL, C1 controls and noncharacters;
// one U+FFFD stands for each piece that is not UTF-8. Decoded by GLib.
std::vector<uint32_t> ForbiddenCodePoints(const std::string& page) {
  std::vector<uint32_t> found;
  const char* end = page.data() + page.size();
  for (const char* p = page.data(); p < end;) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      found.push_back(0xFFFD);
      ++p;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F) ||
        (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
      found.push_back(c);
    p = g_utf8_next_char(p);
  }
  return found;
}

// Whatever a damaged map or a file name holds, the page holds no character
// HTML forbids, nor a byte that is not UTF-8: each is shown as an escape,
// in every text the page shows (the folders, the folders not read and why,
// the failures and their reasons, the names, the warnings, the date), and
// the page passes a strict HTML parser.
TEST(RunReport, PageShowsForbiddenCharactersAsEscapes) {
  std::string bad;
  for (int c = 0; c < 0x20; ++c) bad += static_cast<char>(c);
  bad += "\x7F";
  for (char32_t c = 0x80; c <= 0x9F; ++c) kv::AppendUtf8(bad, c);
  for (char32_t c = 0xFDD0; c <= 0xFDEF; ++c) kv::AppendUtf8(bad, c);
  for (char32_t plane = 0; plane <= 0x10; ++plane) {
    kv::AppendUtf8(bad, plane << 16 | 0xFFFE);
    kv::AppendUtf8(bad, plane << 16 | 0xFFFF);
  }
  bad += "\xFF\xC3";  // not UTF-8
  ASSERT_EQ(bad.size(), 32u + 1 + 32 * 2 + 32 * 3 + 2 * 3 + 2 * 16 * 4 + 2);

  kv::converter::TRunRecord run;
  run.Folders = {"/r" + bad};
  run.SkippedFolders = {{"/r" + bad + "/chiusa" + bad, "motivo" + bad}};
  run.Cancelled = true;
  run.Started = 1044140706;
  kv::converter::TMapRecord reason, error, warned;
  for (kv::converter::TMapRecord* m : {&reason, &error, &warned}) {
    m->Folder = run.Folders[0];
    m->Name = "/" + bad + "/m" + bad + ".kv";
    m->Source = m->Folder + m->Name;
    m->Package = m->Source + "n";  // not there: no preview
  }
  reason.Report.Error = "errore";
  reason.Report.Reason = "motivo" + bad;
  error.Report.Error = "errore" + bad;
  warned.Report.Warnings = {"avviso" + bad, bad};
  run.Maps = {reason, error, warned};

  const std::string html = kv::converter::RunReportHtml(run, {'\x04', '\x1b'});
  EXPECT_EQ(ForbiddenCodePoints(html), std::vector<uint32_t>{});
  // Shown, as the log shows them.
  for (const char* shown : {"\\u0000", "\\u0004", "\\u007f", "\\u009f", "\\ufdd0", "\\uffff", "\\udbff\\udfff",
                            "\\xff\\xc3", "\\u00042003"})
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  const Page page(html);
  const std::vector<TRow> rows = Rows(page);
  ASSERT_EQ(rows.size(), 3u);
  const std::string visible = kv::EscapedText(bad);
  EXPECT_EQ(rows[2].Cells[1], "m" + visible + ".kv" + "avviso" + visible + visible);
  EXPECT_EQ(Headings(page),
            (std::vector<std::string>{"Cartelle non lette (le mappe che contengono non sono state cercate)",
                                      "Mappe non convertite", "Mappe", "/r" + visible + "/" + visible}));

  // A strict parser refuses a page with any parse error.
  TempDir tmp;
  kvtest::WriteFile(tmp / "rapporto.html", html);
  const std::string command = std::string(HTML5LIB_PYTHON) +
                              " -c 'import html5lib, sys; html5lib.HTMLParser(strict=True).parse(open(sys.argv[1], "
                              "\"rb\").read())' '" + (tmp / "rapporto.html") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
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
  const kv::TResult<> written = kv::converter::WriteRunReport(page, driver.Record(), {'/', ':'});
  ASSERT_TRUE(written) << written.Why();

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
