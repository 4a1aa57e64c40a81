// What the record of a run becomes for people (one HTML page) and for
// programs (JSON lines).
#pragma once

#include <string>

#include "base/result.h"
#include "converter/batch.h"

namespace kv::converter {

// What a window's folder run names its page after: its packages' folder
// ("maps_KVN" gives "maps_KVN-rapporto.html"), so that the runs of two
// folders side by side keep their own pages.
constexpr const char* ReportFileSuffix = "-rapporto.html";
// Where the page of a run of the folder `root` goes: beside its packages'
// folder, named after it.
std::string RunReportPath(const std::string& root);

// Why the page may not be written at `file`: empty when nothing is there, or
// an empty file, or a page the converter wrote (its head names kvconv as its
// generator); otherwise what is there instead (a link, a folder, a file of
// the user's) or the system's reason.
std::string ReportPlaceProblem(const std::string& file);

// The run as one HTML page that needs nothing else to be read: styles
// inline, each package's preview embedded, no script, nothing fetched.
// Failures come first, each linked to its map's row; the maps follow in the
// log's order, under the folder that holds them.
std::string RunReportHtml(const TRunRecord& run, const TDateSeparators& separators);

// Writes the page to `file`, replacing an earlier one only by a whole page
// and nothing but what ReportPlaceProblem lets it replace, looked at again
// as the page is moved into place; a failure says why it could not be
// written.
TResult<> WriteRunReport(const std::string& file, const TRunRecord& run, const TDateSeparators& separators);

// A map's record as one line of JSON (without its line end): path, package,
// outcome ("converted", "failed", "skipped"), error, reason, warnings,
// counts, bytes, milliseconds. The path and the package are the names'
// exact forms (EscapedText, TEscape::Exact): valid UTF-8 that gives back
// every byte of the name.
std::string MapJsonLine(const TMapRecord& map);
// The run's totals as one line of JSON (without its line end), with the
// maps a cancel left unstarted and the folders that could not be read
// (their paths in their exact forms).
std::string SummaryJsonLine(const TRunRecord& run);

}  // namespace kv::converter
