// The messages between the batch driver and its worker processes
// (kvconv-worker), over a stream socket: once, as the worker starts, the
// settings of the conversions as values; then for each map a request and,
// from the worker, the map's report. Both ends are the same build on the
// same machine, so numbers travel in the machine's own byte order. Each
// message is written and read in one place here, every length checked
// against its bound before anything is allocated for it: a message that
// breaks a bound, ends early or is not the one expected is refused with
// the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "converter/pipeline.h"

namespace kv::converter::workerprotocol {

constexpr uint32_t SettingsMagic = 0x4B565753;  // "KVWS"
constexpr uint32_t MapMagic = 0x4B56574D;       // "KVWM"
constexpr uint32_t ReportMagic = 0x4B565752;    // "KVWR"
// Changes whenever a message changes.
constexpr uint32_t Version = 2;

// The longest name (a code page's, a locale's) either end accepts.
constexpr uint32_t MaxNameLength = 4096;
// The longest path (a map's, a package's, a program's).
constexpr uint32_t MaxPathLength = 1 << 20;
// The longest text of a report (its error, its reason, a warning); a
// longer one is cut, and ends in "…".
constexpr uint32_t MaxTextLength = 1 << 20;
// The most warnings of a report, and the most bytes of its texts together;
// the warnings beyond give way to one that counts them.
constexpr uint32_t MaxWarnings = 1 << 20;
constexpr uint64_t MaxReportLength = uint64_t{64} << 20;

// Followed by the code page's name, the locale and the picture helper's
// path.
struct TSettingsHeader {
  uint32_t Magic = SettingsMagic;
  uint32_t Version = workerprotocol::Version;
  uint32_t CodePageLength = 0, LocaleLength = 0, PictureHelperLength = 0;
  char DateSeparator = '/', TimeSeparator = ':';
  uint8_t Verify = 0, Reserved = 0;
  uint64_t MemoryBytes = 0;
};
static_assert(sizeof(TSettingsHeader) == 32);

// Followed by the source's path, the package's and the package root.
struct TMapHeader {
  uint32_t Magic = MapMagic;
  uint32_t SourceLength = 0, PackageLength = 0, PackageRootLength = 0;
  uint32_t Update = 0, SweepOncePerRun = 0;
  uint64_t Run = 0;
};
static_assert(sizeof(TMapHeader) == 32);

// Followed by the error, the reason, then each warning as its length
// (uint32_t) and its bytes.
struct TReportHeader {
  uint32_t Magic = ReportMagic;
  uint32_t Skipped = 0;
  int32_t Objects = 0, Arrows = 0, Pictures = 0;
  uint32_t ErrorLength = 0, ReasonLength = 0, WarningCount = 0;
  uint64_t PackageBytes = 0;
  int64_t Milliseconds = 0;
};
static_assert(sizeof(TReportHeader) == 48);

// What every conversion of a worker shares, sent once as it starts.
struct TWorkerSettings {
  // The code page by its name (TCodePage::Name); empty for the default.
  std::string CodePage;
  // The driver's locale, as setlocale(LC_ALL, nullptr) gives it: the
  // worker's texts (the system's reasons) are in the same language.
  std::string Locale;
  // The picture helper the worker starts (see images/sandbox.h).
  std::string PictureHelper;
  TDateSeparators Separators;
  bool Verify = false;
  // The worker's address space (TWorkerLimits::MemoryBytes), 0 for none.
  uint64_t MemoryBytes = 0;
};

// The bounds of a worker, well above what any real map comes near: the
// largest maps the benches make (5,000 objects and arrows, the largest
// pictures, the longest titles) take under a minute of CPU and under 2 GiB
// (bench/largest-maps.sh).
struct TWorkerLimits {
  // The CPU time one map may take, its worker's and its picture helper's
  // together: the driver watches it, and ends a worker that goes beyond.
  double CpuSecondsPerMap = 600;
  // The worker's address space, its libraries included (the worker sets it;
  // not in builds with a sanitizer, whose shadow memory it would refuse).
  uint64_t MemoryBytes = uint64_t{8} << 30;
};

// How a worker ends when an allocation failed while it converted a map: it
// sends no report, since what it made is not trusted to be whole.
constexpr int ExitMemoryExhausted = 86;

// One map to convert.
struct TMapRequest {
  std::string Source, Package;
  std::string PackageRoot;  // TConvertSettings::PackageRoot
  // A run that updates: a package up to date is kept (see
  // TBatchDriver::PackageUpToDate).
  bool Update = false;
  // The worker sweeps each package folder of the run numbered Run once
  // (see TScratchSweeps); without, every conversion sweeps its folder.
  bool SweepOncePerRun = false;
  uint64_t Run = 0;
};

// What a read gave.
enum class TRead {
  Done,     // the message, whole and within its bounds
  Ended,    // nothing: the other end closed before the message began
  Refused,  // a message cut short, over a bound or of another kind: `why` says
};

// Where messages are read from: a socket, or bytes in memory (the tests').
class TMessageSource {
 public:
  explicit TMessageSource(int fd) : FFd(fd) {}
  explicit TMessageSource(std::string_view bytes) : FBytes(bytes) {}
  // Reads up to `size` bytes; fewer only at the end.
  size_t Read(void* to, size_t size);

 private:
  int FFd = -1;
  std::string_view FBytes;
};

// The bytes of each message. A request whose paths are over their bound
// has none (empty): it cannot be sent. A report's texts are cut to their
// bounds, and its warnings beyond theirs counted by one warning.
std::string EncodeSettings(const TWorkerSettings& settings);
std::string EncodeRequest(const TMapRequest& request);
std::string EncodeReport(const TConversionReport& report);

TRead ReadSettings(TMessageSource& from, TWorkerSettings& settings, std::string& why);
TRead ReadRequest(TMessageSource& from, TMapRequest& request, std::string& why);
TRead ReadReport(TMessageSource& from, TConversionReport& report, std::string& why);

}  // namespace kv::converter::workerprotocol
