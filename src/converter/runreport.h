// What the record of a run becomes for people (one HTML page) and for
// programs (JSON lines).
#pragma once

#include <string>

#include "converter/batch.h"

namespace kv::converter {

// The page a window's folder run writes beside its packages' folder.
constexpr const char* ReportFileName = "rapporto-conversione.html";
// Where the page of a run of the folder `root` goes: beside its packages'
// folder.
std::string RunReportPath(const std::string& root);

// The run as one HTML page that needs nothing else to be read: styles
// inline, each package's preview embedded, no script, nothing fetched.
// Failures come first, each linked to its map's row; the maps follow in the
// log's order, under the folder that holds them.
std::string RunReportHtml(const TRunRecord& run, const TDateSeparators& separators);

// Writes the page to `file`, replacing an earlier one only by a whole page;
// false, with why, when it cannot be written.
bool WriteRunReport(const std::string& file, const TRunRecord& run, const TDateSeparators& separators,
                    std::string* why = nullptr);

// A map's record as one line of JSON (without its line end): path, package,
// outcome ("converted", "failed", "skipped"), error, reason, warnings,
// counts, bytes, milliseconds.
std::string MapJsonLine(const TMapRecord& map);
// The run's totals as one line of JSON (without its line end).
std::string SummaryJsonLine(const TRunRecord& run);

}  // namespace kv::converter
