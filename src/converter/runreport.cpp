/*
 * Turns the record of a finished or interrupted run into a web page for people and into JSON lines
 * for programs. The page is built whole in memory as one string, with each map's preview embedded,
 * so it needs no other file beside it. Writing it goes through a scratch file and a rename, and a
 * file already at the place is replaced only if it is empty or carries the generator mark that the
 * page builder puts in its head. The builder and that check therefore depend on each other: the
 * mark has to stay near the start of the page.
 */
#include "converter/runreport.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "base/markup.h"
#include "base/sysutil.h"
#include "converter/fsutil.h"
#include "model/codepage.h"
#include "package/unpack.h"

namespace kv::converter {

namespace {

// A preview larger than this is not embedded (the converter's are a few
// kilobytes).
constexpr uint64_t MaxThumbnailBytes = 1 << 20;

// What the page's head says of who wrote it, and how much of a file is read
// to find it there.
const std::string Generator = "<meta name=\"generator\" content=\"kvconv";
constexpr size_t GeneratorWithin = 4096;

// Text for the page: every character HTML forbids (control characters,
// noncharacters) and each byte that is not UTF-8 shown as an escape
// ("\u0004", "\xff"), the characters HTML gives a meaning to escaped.
std::string Html(const std::string& text) {
  // The order matters: bytes are first made visible as plain text, then that text is escaped as
  // markup. Names, reasons and warnings go through here before they join the page, as they may
  // hold characters such as '<' or '&'.
  std::string out;
  AppendEscapedMarkup(out, EscapedText(text, TEscape::Visible));
  return out;
}

// A name in a JSON line: its exact form, which gives back every byte.
std::string JsonName(const std::string& name) { return Json(EscapedText(name, TEscape::Exact)); }

// "850 ms", "12,4 s", "3 min 05 s", "1 h 02 min": a decimal comma, as the
// rest of the system writes numbers for people.
std::string Duration(int64_t ms) {
  // Values are cut, not rounded, so a time never shows as a full next unit: 59999 ms gives "59,9
  // s", not "60,0 s". 12450 ms gives s = 12 and 450 / 100 = 4, so "12,4 s"; 3725 s gives 1 h and
  // 125 / 60 = 2, so "1 h 02 min".
  char buf[64];
  const int64_t s = ms / 1000;
  if (ms < 1000)
    std::snprintf(buf, sizeof buf, "%lld ms", static_cast<long long>(ms));
  else if (s < 60)
    std::snprintf(buf, sizeof buf, "%lld,%lld s", static_cast<long long>(s), static_cast<long long>(ms % 1000 / 100));
  else if (s < 3600)
    std::snprintf(buf, sizeof buf, "%lld min %02lld s", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld h %02lld min", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  return buf;
}

// "850 byte", "12,3 kB", "4,1 MB".
std::string Size(uint64_t bytes) {
  char buf[64];
  if (bytes < 1000) {
    std::snprintf(buf, sizeof buf, "%llu byte", static_cast<unsigned long long>(bytes));
  } else {
    // Rounded to a tenth of its unit: what rounds to a thousand kilobytes
    // is a megabyte.
    const bool mega = bytes >= 999950;
    // Adding half a tenth before the division rounds to the nearest tenth. 12345 bytes give 12395
    // / 100 = 123, shown as "12,3 kB"; 999949 give 9999, "999,9 kB"; 999950 would give "1000,0
    // kB", so they count as mega: 1049950 / 100000 = 10, "1,0 MB".
    const uint64_t tenths = (bytes + (mega ? 50000 : 50)) / (mega ? 100000 : 100);
    std::snprintf(buf, sizeof buf, "%llu,%llu %s", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10), mega ? "MB" : "kB");
  }
  return buf;
}

const char* OutcomeText(TOutcome outcome) {
  switch (outcome) {
    case TOutcome::Converted: return "convertita";
    case TOutcome::Failed: return "non convertita";
    case TOutcome::Skipped: return "già convertita";
  }
  return "";
}

// These names are keys, not wording: the page uses them as row classes, which the style sheet's
// tr.failed, tr.skipped and tr.converted rules match, and the JSON lines give them as the outcome.
// A change here must be made in the style sheet too, and alters what readers of the JSON see.
const char* OutcomeName(TOutcome outcome) {
  switch (outcome) {
    case TOutcome::Converted: return "converted";
    case TOutcome::Failed: return "failed";
    case TOutcome::Skipped: return "skipped";
  }
  return "";
}

// The folder that holds the map, and its file name.
std::pair<std::string, std::string> FolderAndFile(const TMapRecord& m) {
  // An empty parent becomes ".", so the folder is never empty and the heading made from it always
  // has text.
  const std::string folder = ParentFolder(m.Source);
  const size_t slash = m.Source.find_last_of('/');
  return {folder.empty() ? "." : folder, m.Source.substr(slash == std::string::npos ? 0 : slash + 1)};
}

// The package's preview as an image the page holds, or "" when there is
// none to show.
std::string Thumbnail(const TMapRecord& m) {
  // A failed conversion leaves an earlier package where it was, and its preview would be shown
  // beside a failure it does not belong to. A skipped map does show the preview of the package it
  // kept.
  if (m.Report.Outcome() == TOutcome::Failed) return {};
  const TResult<TBytes> jpeg = package::ReadPackageEntry(m.Package, "preview.jpg", MaxThumbnailBytes);
  if (!jpeg || jpeg->empty()) return {};
  // GLib allocates the encoded text, so g_free has to release it. Base64 uses no character with a
  // meaning in HTML, so the text goes into the attribute unescaped.
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(jpeg->data(), jpeg->size()), g_free);
  return "<img src=\"data:image/jpeg;base64," + std::string(base64.get()) + "\" alt=\"\">";
}

// The class names are shared with the markup in RunReportHtml. With the fixed table layout the
// widths come from the col elements; the map's column has none and takes the room that is left.
constexpr const char* Style = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 14px; color: #222; margin: 24px; }
h1 { font-size: 22px; margin: 0 0 12px; }
h2 { font-size: 17px; margin: 28px 0 8px; }
h3 { font-size: 14px; margin: 20px 0 6px; color: #444; word-break: break-all; }
table { border-collapse: collapse; }
.totals th { text-align: left; padding: 2px 16px 2px 0; font-weight: normal; color: #555; }
.totals td { padding: 2px 0; word-break: break-all; }
.stopped { background: #fff3cd; border: 1px solid #e0c060; padding: 8px 12px; }
.failures li { margin: 4px 0; }
.failures a, .maps a { color: #0b57a4; }
.maps { width: 100%; table-layout: fixed; }
.maps col.thumb { width: 140px; } .maps col.outcome { width: 120px; } .maps col.size { width: 90px; }
.maps col.count { width: 72px; } .maps col.time { width: 80px; }
.maps th { text-align: left; font-weight: normal; color: #555; border-bottom: 2px solid #ccc; padding: 4px 8px; }
.maps td { border-bottom: 1px solid #ddd; padding: 6px 8px; vertical-align: top; }
.maps td.n { text-align: right; white-space: nowrap; }
.maps img { max-width: 120px; max-height: 90px; border: 1px solid #ccc; display: block; }
.maps .name { font-weight: bold; word-break: break-all; }
.maps .why { color: #a40000; margin-top: 4px; }
.maps ul { margin: 4px 0 0; padding-left: 18px; color: #7a5a00; }
tr.failed { background: #fdecea; }
tr.skipped { color: #666; }
.outcome { white-space: nowrap; }
tr.failed .outcome { color: #a40000; font-weight: bold; }
tr.converted .outcome { color: #1e7a1e; }
)";

}  // namespace

std::string RunReportPath(const std::string& root) { return TBatchDriver::MirrorFolder(root) + ReportFileSuffix; }

// Says why a report may not be written at this place, or returns an empty string when it may:
// nothing is there, or an empty file, or a page with the generator mark. Any doubt, such as a file
// that cannot be read, counts as a reason to refuse.
std::string ReportPlaceProblem(const std::string& file) {
  struct stat st {};
  // lstat looks at a link itself, not its target, which the next test needs. ENOENT is the one
  // error that means a free place.
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? std::string() : SystemReason(errno);
  if (S_ISLNK(st.st_mode)) return "è un collegamento simbolico, attraverso il quale il rapporto non si scrive";
  if (!S_ISREG(st.st_mode)) return NotRegularReason(st.st_mode);
  // Opened without following a link, nor waiting for a writer, should one
  // be put in the file's place meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemReason(errno);
  std::string head(GeneratorWithin, '\0');
  size_t got = 0;
  int err = 0;
  // One read may return less than asked, so it goes on until the buffer is full or the file ends.
  // An interrupted read is tried again, and an error is kept in err because close may change
  // errno.
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (err != 0) return SystemReason(err);
  // Drops the zero padding of a short file, so that only bytes really read are searched. The mark
  // ends before the version number, so a page written by another version is recognised too.
  head.resize(got);
  if (got == 0 || head.find(Generator) != std::string::npos) return {};
  return "c'è già un file che non è un rapporto di kvconv, e non viene sostituito";
}

// Builds the page from the record, opening the packages of maps that did not fail to fetch their
// previews. Maps appear in the record's order, with a new heading at each change of folder, so
// maps of one folder must be adjacent to share one table.
std::string RunReportHtml(const TRunRecord& run, const TDateSeparators& separators) {
  const int converted = run.Count(TOutcome::Converted), failed = run.Count(TOutcome::Failed),
            skipped = run.Count(TOutcome::Skipped);
  // Put ahead of the long style sheet so that it falls within the bytes ReportPlaceProblem reads;
  // further down, the next run would refuse to replace this page. The constant leaves its
  // attribute open, and the version and closing quote complete it.
  std::string page = "<!DOCTYPE html>\n<html lang=\"it\">\n<head>\n<meta charset=\"utf-8\">\n" + Generator + " " +
                     KVCONV_VERSION + "\">\n";
  page += "<title>Rapporto di conversione</title>\n<style>" + std::string(Style) + "</style>\n</head>\n<body>\n";
  page += "<h1>Rapporto di conversione</h1>\n";
  if (run.Cancelled)
    page += "<p class=\"stopped\">Conversione INTERROTTA prima della fine: le mappe che seguono sono quelle trattate "
            "prima dell'interruzione.</p>\n";

  page += "<table class=\"totals\">\n";
  for (const std::string& folder : run.Folders) {
    page += "<tr><th>Cartella</th><td>" + Html(folder) + "</td></tr>\n";
    page += "<tr><th>Pacchetti in</th><td>" + Html(TBatchDriver::MirrorFolder(folder)) + "</td></tr>\n";
  }
  if (run.Started != 0) {  // a command stopped before its first run has none
    std::tm started{};
    const std::time_t t = run.Started;
    // The reentrant form fills a local struct, so other threads converting times do not disturb
    // it.
    localtime_r(&t, &started);
    page += "<tr><th>Iniziata</th><td>" + Html(FormatDateTime(started, separators)) + "</td></tr>\n";
  }
  page += "<tr><th>Durata</th><td>" + Duration(run.Milliseconds) + "</td></tr>\n";
  // The first number counts all the maps in the record, the others split it by outcome: "12: 10
  // convertite, 1 non convertite, 1 già convertite".
  page += "<tr><th>Mappe</th><td>" + std::to_string(run.Maps.size()) + ": " + std::to_string(converted) +
          " convertite, " + std::to_string(failed) + " non convertite";
  if (skipped > 0) page += ", " + std::to_string(skipped) + " già convertite";
  page += "</td></tr>\n";
  if (run.Cancelled) page += "<tr><th>Mappe non avviate</th><td>" + std::to_string(run.NotStarted) + "</td></tr>\n";
  page += "</table>\n";

  if (!run.SkippedFolders.empty()) {
    page += "<h2>Cartelle non lette (le mappe che contengono non sono state cercate)</h2>\n<ul>\n";
    for (const TSkippedFolder& f : run.SkippedFolders)
      page += "<li>" + Html(f.Path) + ": " + Html(f.Reason) + "</li>\n";
    page += "</ul>\n";
  }
  if (!run.PackagesWithoutMaps.empty()) {
    page += "<h2>Pacchetti senza mappa, lasciati com'erano</h2>\n<ul>\n";
    for (const std::string& p : run.PackagesWithoutMaps) page += "<li>" + Html(p) + "</li>\n";
    page += "</ul>\n";
  }
  if (failed > 0) {
    page += "<h2>Mappe non convertite</h2>\n<ol class=\"failures\">\n";
    for (size_t i = 0; i < run.Maps.size(); ++i) {
      const TMapRecord& m = run.Maps[i];
      if (m.Report.Outcome() != TOutcome::Failed) continue;
      // The anchor is the map's place among all maps, not among the failures, and must match the
      // row id written below. A failure at index 4 links to "#m5" even when it is first in this
      // list.
      page += "<li><a href=\"#m" + std::to_string(i + 1) + "\">" + Html(m.Name) + "</a>: " +
              Html(m.Report.Why()) + "</li>\n";
    }
    page += "</ol>\n";
  }

  page += "<h2>Mappe</h2>\n";
  std::string folder;
  bool open = false;
  for (size_t i = 0; i < run.Maps.size(); ++i) {
    const TMapRecord& m = run.Maps[i];
    const auto [where, file] = FolderAndFile(m);
    // The open flag starts the first table and tells whether an earlier one needs closing before
    // the next.
    if (!open || where != folder) {
      if (open) page += "</tbody>\n</table>\n";
      folder = where;
      open = true;
      page += "<h3>" + Html(folder) + "</h3>\n<table class=\"maps\">\n<colgroup><col class=\"thumb\"><col>"
              "<col class=\"outcome\"><col class=\"size\"><col class=\"count\"><col class=\"count\">"
              "<col class=\"count\"><col class=\"time\"></colgroup>\n<thead><tr><th>Anteprima</th><th>Mappa</th>"
              "<th>Esito</th><th>Pacchetto</th><th>Oggetti</th><th>Frecce</th><th>Immagini</th><th>Tempo</th></tr>"
              "</thead>\n<tbody>\n";
    }
    const TConversionReport& r = m.Report;
    const TOutcome outcome = r.Outcome();
    const bool counted = outcome == TOutcome::Converted;
    // The counts stay blank unless the map was converted in this run, since a 0 would read as a
    // map with nothing in it.
    const auto number = [&](int n) { return "<td class=\"n\">" + (counted ? std::to_string(n) : "") + "</td>"; };
    page += "<tr id=\"m" + std::to_string(i + 1) + "\" class=\"" + OutcomeName(outcome) + "\">";
    page += "<td>" + Thumbnail(m) + "</td>";
    page += "<td><div class=\"name\">" + Html(file) + "</div>";
    if (outcome == TOutcome::Failed) page += "<div class=\"why\">" + Html(r.Why()) + "</div>";
    if (!r.Warnings.empty()) {
      page += "<ul>";
      for (const std::string& w : r.Warnings) page += "<li>" + Html(w) + "</li>";
      page += "</ul>";
    }
    page += "</td><td class=\"outcome\">" + std::string(OutcomeText(outcome)) + "</td>";
    // A skipped map shows the size of the package it kept; a failed one shows none.
    page += "<td class=\"n\">" + (outcome == TOutcome::Failed ? std::string() : Size(r.PackageBytes)) + "</td>";
    page += number(r.Objects) + number(r.Arrows) + number(r.Pictures);
    page += "<td class=\"n\">" + Duration(r.Milliseconds) + "</td></tr>\n";
  }
  if (open) page += "</tbody>\n</table>\n";
  if (run.Maps.empty()) page += "<p>Nessuna mappa.</p>\n";
  page += "</body>\n</html>\n";
  return page;
}

// Reports TConvertError and lack of memory as a failed result instead of throwing them. On the
// failures handled after the scratch file is made, that file is removed first.
TResult<> WriteRunReport(const std::string& file, const TRunRecord& run, const TDateSeparators& separators) {
  try {
    // Built before any file is created, so running out of memory here leaves nothing on disk.
    const std::string page = RunReportHtml(run, separators);
    // Written beside its place and renamed over it: a page is whole or not there.
    // Made as any new file is (0666 less the umask), under a name of this
    // process's own.
    static std::atomic<unsigned> serial{0};
    // The process number and the counter, atomic because threads share it, keep writers apart:
    // "x.part-812-1", then "x.part-812-2". Being in the same folder as the report, the file can be
    // renamed into place without a copy.
    const std::string scratch = file + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw TConvertError(SysMessage("Impossibile creare il file", scratch));
    const bool written = WriteFully(fd, page.data(), page.size());
    // Kept at once, as close may overwrite the reason the write failed.
    const int err = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      // The message is composed before the unlink, which could change errno. It names the report,
      // not the scratch file.
      const std::string message = SysMessage("Impossibile scrivere il file", file, !written ? err : errno);
      ::unlink(scratch.c_str());
      throw TConvertError(message);
    }
    // Callers build the message as the argument, so errno is read before the unlink in here can
    // change it.
    const auto fail = [&](const std::string& message) {
      ::unlink(scratch.c_str());
      throw TConvertError(message);
    };
    // What is at the place is looked at as the page is moved there, however
    // long the run took: into an empty place only while it stays empty; over
    // a file only once it is known to be a page of the converter's (or empty).
    if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
      // A file system that cannot refuse to replace says EINVAL.
      if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) fail(SysMessage("Impossibile scrivere il file", file));
      // Reached when something is at the place, or when the system cannot do the exclusive rename.
      // In the second case the place may be empty, which gives no problem, and the plain rename
      // below does the move.
      const std::string problem = ReportPlaceProblem(file);
      if (!problem.empty()) fail("Impossibile scrivere il file «" + file + "»: " + problem);
      if (std::rename(scratch.c_str(), file.c_str()) != 0) fail(SysMessage("Impossibile scrivere il file", file));
    }
    return {};
  } catch (const TConvertError& e) {
    return Failed(e.what());
  } catch (const std::bad_alloc&) {
    return Failed(OutOfMemoryText);
  }
}

// One map as a JSON object on a single line, without a line end. Paths use the exact escape so
// that a program can recover their bytes. Unlike on the page, the counts are written whatever the
// outcome.
std::string MapJsonLine(const TMapRecord& map) {
  const TConversionReport& r = map.Report;
  std::string line = "{\"path\": " + JsonName(map.Source) + ", \"package\": " + JsonName(map.Package) +
                     ", \"outcome\": \"" + OutcomeName(r.Outcome()) + "\"";
  // An empty text becomes null, so a reader can test for a failure without comparing strings. A
  // map that did not load has both: the error with the path, and the reader's reason.
  line += ", \"error\": " + (r.Error.empty() ? std::string("null") : Json(r.Error));
  line += ", \"reason\": " + (r.Reason.empty() ? std::string("null") : Json(r.Reason));
  line += ", \"warnings\": [";
  for (size_t i = 0; i < r.Warnings.size(); ++i) line += (i ? ", " : "") + Json(r.Warnings[i]);
  line += "], \"objects\": " + std::to_string(r.Objects) + ", \"arrows\": " + std::to_string(r.Arrows) +
          ", \"pictures\": " + std::to_string(r.Pictures) + ", \"bytes\": " + std::to_string(r.PackageBytes) +
          ", \"milliseconds\": " + std::to_string(r.Milliseconds) + "}";
  return line;
}

// The "summary" key, which map lines lack, tells this object from theirs when both are read from
// one stream. Here not_started is always written, while the page shows it only for a cancelled
// run.
std::string SummaryJsonLine(const TRunRecord& run) {
  std::string line = "{\"summary\": true, \"maps\": " + std::to_string(run.Maps.size()) +
                     ", \"converted\": " + std::to_string(run.Count(TOutcome::Converted)) +
                     ", \"failed\": " + std::to_string(run.Count(TOutcome::Failed)) +
                     ", \"skipped\": " + std::to_string(run.Count(TOutcome::Skipped)) +
                     ", \"not_started\": " + std::to_string(run.NotStarted) + ", \"unread_folders\": [";
  for (size_t i = 0; i < run.SkippedFolders.size(); ++i)
    line += std::string(i ? ", " : "") + "{\"path\": " + JsonName(run.SkippedFolders[i].Path) +
            ", \"reason\": " + Json(run.SkippedFolders[i].Reason) + "}";
  line += "], \"cancelled\": " + std::string(Bool(run.Cancelled)) +
          ", \"milliseconds\": " + std::to_string(run.Milliseconds) + "}";
  return line;
}

}  // namespace kv::converter
