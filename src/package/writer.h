// Writing a package: the document and its resources, "properties.ini",
// "text.txt", the two JPEG entries and the ZIP that holds them (the reader
// is ReadPackage, reader.h and unpack.h).
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "base/bytes.h"
#include "model/codepage.h"
#include "model/map.h"
#include "package/fields.h"

namespace kv::package {

struct TDateSeparators {
  char Date = '/';
  char Time = ':';
};

// "dd/mm/yyyy hh:nn:ss" with the given separators.
std::string FormatDateTime(const std::tm& tm, const TDateSeparators& sep);
// The date line's value for a source file: its last-write time in local
// time at two-second resolution, or now when the file does not exist.
std::string SourceDateText(const std::string& source, const TDateSeparators& sep);
// The text of "properties.ini" (UTF-8; encoded when written).
std::string BuildPropertiesText(const std::string& source, const TSituation& sit, const TDateSeparators& sep);
// Writes the text in the code page followed by CR LF; throws TPackageError.
void WriteTextFile(const std::string& path, const std::string& text, const TCodePage& cp);

// What a package holds beside what the map itself gives.
struct TPackageParts {
  // The map's file (the date in "properties.ini"), and the separators of
  // that date.
  std::string Source;
  TDateSeparators Separators;
  // The code page of "properties.ini" and "text.txt".
  const TCodePage* CodePage = nullptr;
  // The entries "preview.jpg" and "map.jpg": the preview's bytes, and what
  // draws the map's image into the file it is given (an image too large to
  // hold in memory is drawn band by band), true when it drew it. An entry
  // without its picture is empty.
  TBytes Preview;
  std::function<bool(const std::string& file)> DrawImage;
  // The archive's comment (SourceStampText).
  std::string Stamp;
  // The element data is written with these tables; without, with the
  // format's own.
  const TFieldTables* Fields = nullptr;
};

// Writes the package of `map` at `archive` (which must not exist), its
// entries made first in `folder` (a scratch folder the caller removes),
// the resources kept in memory until they go into the ZIP. The map stays as
// it is. Throws TPackageError, and what DrawImage throws; running out of
// memory throws std::bad_alloc.
void WritePackage(const TMap& map, const std::string& folder, const std::string& archive, const TPackageParts& parts);

}  // namespace kv::package
