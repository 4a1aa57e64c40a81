/*
 * Makes the entries of a package in a scratch folder and has them zipped. The steps of
 * WritePackage depend on their order: saving the document also fills the text and the resources
 * that later steps use, and the ZIP comes last because it takes what the folder and the memory
 * sink hold by then. Failures leave as TPackageError, with the files made so far still in the
 * folder.
 */
#include "package/writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/filesink.h"
#include "base/sysutil.h"
#include "package/document.h"
#include "package/error.h"
#include "package/zipwriter.h"

namespace kv::package {

std::string FormatDateTime(const std::tm& tm, const TDateSeparators& sep) {
  // tm counts months from 0 and years from 1900: tm_mon 0 and tm_year 126 print as 01 and 2026.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d %02d%c%02d%c%02d", tm.tm_mday, sep.Date, tm.tm_mon + 1, sep.Date,
                tm.tm_year + 1900, tm.tm_hour, sep.Time, tm.tm_min, sep.Time, tm.tm_sec);
  return buf;
}

std::string SourceDateText(const std::string& source, const TDateSeparators& sep) {
  struct stat st {};
  std::tm tm{};
  if (::stat(source.c_str(), &st) == 0) {
    const std::time_t t = st.st_mtim.tv_sec;
    localtime_r(&t, &tm);
    tm.tm_sec &= ~1;  // file times keep even seconds only
  } else {
    // Reached whenever stat fails, whatever the cause; odd seconds stay here.
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &tm);
  }
  return FormatDateTime(tm, sep);
}

std::string BuildPropertiesText(const std::string& source, const TSituation& sit, const TDateSeparators& sep) {
  const TMap* map = sit.Map();
  const std::string author = map ? map->MapProps.Author : std::string();
  const char* const lines[] = {"[Info]",          "version=2",     "docname=",      "maindoc=maindoc.graphml",
                               "type=map/kvn",    "preview=preview.jpg"};
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\r\n";
  text += "date=" + SourceDateText(source, sep) + "\r\n";
  text += "user=" + author + "\r\n";
  // The text already ends in CR LF and WriteTextFile adds another, so the file closes with an
  // empty line.
  text += "[Contents]\r\ntext=text.txt\r\n[Attachments]\r\n0=map.jpg\r\n";
  return text;
}

namespace {

void WriteBytes(const std::string& path, const char* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw TPackageError(SysMessage("Impossibile creare il file", path));
  // With size 0 `data` is not touched and may be null, which makes an empty file.
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  const int err = errno;
  // fclose comes first in the condition, so the file is closed even after a failed write, and an
  // error in flushing the last bytes is noticed too. The write's errno was saved because fclose
  // may change it.
  if (std::fclose(f) != 0 || !ok) throw TPackageError(SysMessage("Impossibile scrivere il file", path, ok ? errno : err));
}

}  // namespace

void WriteTextFile(const std::string& path, const std::string& text, const TCodePage& cp) {
  const std::string bytes = cp.Encode(text) + "\r\n";
  WriteBytes(path, bytes.data(), bytes.size());
}

void WritePackage(const TMap& map, const std::string& folder, const std::string& archive, const TPackageParts& parts) {
  const TSituation& sit = *map.Situation;
  const TCodePage& cp = parts.CodePage ? *parts.CodePage : TCodePage::Default();
  // The resources stay in memory until they go into the ZIP: written to
  // files and read back they would cost more than the whole rest of the
  // package.
  std::string text;
  TMemorySink resources;
  const TFieldTables formatFields;
  constexpr bool Exporting = true, AsModel = false;
  if (const TResult<> saved = SaveToFileNova(sit, JoinPath(folder, "maindoc.graphml"), resources, text, Exporting,
                                             AsModel, parts.Fields ? *parts.Fields : formatFields);
      !saved)
    throw TPackageError("Impossibile scrivere il documento della mappa: " + saved.Why());
  WriteTextFile(JoinPath(folder, "text.txt"), text, cp);
  WriteTextFile(JoinPath(folder, "properties.ini"), BuildPropertiesText(parts.Source, sit, parts.Separators), cp);
  const std::string image = JoinPath(folder, "map.jpg");
  // When nothing was drawn, the empty file also replaces whatever a failed drawing left, so
  // "map.jpg" is there in either case.
  if (!parts.DrawImage || !parts.DrawImage(image)) WriteBytes(image, nullptr, 0);
  WriteBytes(JoinPath(folder, "preview.jpg"), reinterpret_cast<const char*>(parts.Preview.data()),
             parts.Preview.size());
  ZipPackage(folder, archive, &resources, parts.Stamp);
}

}  // namespace kv::package
