// kvconv: converts legacy maps (.kv) into packages (.kvn) from the command line.
//
// Standard output carries the conversion log (or, with --json, a line of
// JSON for each map), standard error the texts a window would show in
// message boxes, why a map failed, what a package lacks, and the command's
// own errors (with --json, only what went wrong); on a terminal, a line at
// its bottom says how far a run is. Names are shown with their control
// characters escaped. An output that cannot be written (its reader gone)
// stops the run as Ctrl-C does.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "base/sysutil.h"
#include "converter/batch.h"
#include "converter/fsutil.h"
#include "converter/runreport.h"
#include "model/codepage.h"
#include "model/types.h"
#include "progress.h"

namespace {

using kv::Failed;
using kv::TResult;
using kv::converter::TBatchDriver;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const char* const Usage =
    "Uso: kvconv [OPZIONE]... PERCORSO...\n"
    "Converte le mappe concettuali del formato precedente (.kv) in pacchetti (.kvn).\n"
    "\n"
    "  PERCORSO è un file .kv, convertito accanto a sé (x.kv diventa x.kvn), o una\n"
    "  cartella, le cui mappe sono convertite nella cartella con lo stesso nome e\n"
    "  il suffisso _KVN, creata accanto a essa.\n"
    "\n"
    "Opzioni:\n"
    "  --list            elenca soltanto le mappe trovate sotto ogni cartella\n"
    "  --verify          rilegge ogni pacchetto scritto e lo confronta con la mappa;\n"
    "                    se differiscono la mappa non è convertita e il pacchetto\n"
    "                    precedente resta\n"
    "  --codepage NOME   code page delle mappe anteriori al formato 14 e dei file\n"
    "                    di testo del pacchetto (predefinita windows-1252); per\n"
    "                    esempio 1250, windows-1251, cp1253, iso-8859-15, koi8-r\n"
    "  -j, --jobs N      converte le mappe di una cartella con N processi di lavoro\n"
    "                    (da 1 a 256; predefinito: uno per processore disponibile,\n"
    "                    ma non più di uno per GB di memoria libera); il registro è\n"
    "                    lo stesso che con uno\n"
    "  --cpu-limit SECONDI\n"
    "                    secondi di calcolo che una mappa può prendere (da 1 a\n"
    "                    86400; predefinito 600): una mappa che li supera non è\n"
    "                    convertita, le altre sì\n"
    "  --memory-limit MB\n"
    "                    memoria di ogni processo di lavoro, in MB (da 256 a\n"
    "                    1048576; predefinito 8192): una mappa che la esaurisce non\n"
    "                    è convertita, le altre sì\n"
    "  --update          converte soltanto le mappe il cui pacchetto manca, è\n"
    "                    danneggiato o non è stato fatto dalla mappa com'è ora (nome,\n"
    "                    dimensione e data di modifica registrati nel pacchetto); le\n"
    "                    altre restano come sono («Già convertita»). Riprende una\n"
    "                    conversione interrotta\n"
    "  --report FILE     scrive alla fine (anche se interrotta) una pagina HTML con\n"
    "                    l'esito di ogni mappa, le anteprime e gli errori; FILE non\n"
    "                    può essere una mappa, un pacchetto o stare nella cartella\n"
    "                    dei pacchetti, e se c'è già deve essere un rapporto di kvconv\n"
    "  --json            al posto del registro scrive su standard output una riga JSON\n"
    "                    per ogni mappa e una riga finale con i totali\n"
    "  --help            mostra questo aiuto ed esce\n"
    "  --version         mostra la versione ed esce\n"
    "\n"
    "Stato di uscita: 0 se tutte le mappe sono state convertite, 1 se una mappa non\n"
    "è stata convertita o la conversione è stata interrotta, 2 per un uso errato o\n"
    "un percorso che non si può usare.\n";

kvconv::TProgressLine g_progress(stderr);

void WriteLine(std::FILE* f, const std::string& text) { g_progress.Write(f, text); }

// A line of the command's own on standard error, its names escaped.
void Say(const std::string& text) { WriteLine(stderr, "kvconv: " + kv::EscapedText(text)); }

class TConsoleListener : public kv::converter::TBatchListener {
 public:
  explicit TConsoleListener(bool json) : FJson(json) {}
  void Log(const std::string& line) override {
    if (!FJson) WriteLine(stdout, line);
  }
  void Message(const std::string& text) override { WriteLine(stderr, text); }
  // Standard error beside the lines of JSON says only what went wrong.
  void Information(const std::string& text) override {
    if (!FJson) WriteLine(stderr, text);
  }
  // Each failed map is named with why it failed, whatever the log says;
  // each warning with its map.
  void Reported(const kv::converter::TMapRecord& map) override {
    const kv::converter::TConversionReport& report = map.Report;
    if (report.Outcome() == kv::converter::TOutcome::Failed) {
      g_progress.Failed();
      Say(map.Source + ": " + report.Why());
    }
    for (const std::string& w : report.Warnings) Say(map.Source + ": avviso: " + w);
    if (FJson) WriteLine(stdout, kv::converter::MapJsonLine(map));
  }
  void Progress(int position, int maximum) override { g_progress.Progress(position, maximum); }
  // Said once, though a folder run searches again what its listing searched.
  void FolderSkipped(const std::string& folder, const std::string& reason) override {
    if (SkippedFolders.insert(folder).second) Say("cartella non letta: " + folder + ": " + reason);
  }
  void PackageWithoutMap(const std::string& package) override {
    Say("pacchetto senza mappa, lasciato com'era: " + package);
  }
  std::set<std::string> SkippedFolders;

 private:
  bool FJson;
};

TBatchDriver* g_driver = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

// The first Ctrl-C finishes the maps in progress and starts no new one; a
// second one, or SIGTERM, stops at once: the maps in progress fail, their
// workers killed, and the report is still written. One more ends the
// program.
extern "C" void OnInterrupt(int sig) {
  const bool stop = sig == SIGTERM || g_interrupted;
  g_interrupted = 1;
  if (g_driver && stop) g_driver->RequestStop();
  if (g_driver && !stop) g_driver->RequestCancel();
  if (!stop) return;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

// A closed output stops the run as an interrupt does; the other one, while
// it is open, says why.
void OutputClosed(std::FILE* stream, int error) {
  g_interrupted = 1;
  if (g_driver) g_driver->RequestCancel();
  if (stream == stdout) Say("impossibile scrivere su standard output: " + kv::SystemReason(error));
}

int UsageError(const std::string& message) {
  Say(message);
  WriteLine(stderr, "Usare «kvconv --help» per maggiori informazioni.");
  return ExitUsage;
}

// The absolute path of what `path` names, as the system resolves it: the
// folder part with its links and ".." followed, the last name kept as given
// (a link to a map or a folder stays where the user put it). A failure, with
// the system's reason, when the folder part cannot be resolved.
TResult<std::string> Resolve(const std::string& path) {
  const std::string trimmed = kv::WithoutTrailingSeparator(path);
  const size_t slash = trimmed.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : trimmed.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {  // "/", ".", "..", "x/.."
    folder = trimmed;
    name.clear();
  }
  char buf[PATH_MAX];
  if (!::realpath(folder.c_str(), buf)) return Failed(kv::SystemReason(errno));
  return name.empty() ? std::string(buf) : kv::JoinPath(buf, name);
}

struct TJob {
  std::string Path;  // absolute
  bool IsFolder = false;
};

// The job of one path argument, or why it cannot be converted.
TResult<TJob> CheckPath(const std::string& given, bool listOnly) {
  const TResult<std::string> resolved = Resolve(given);
  if (!resolved) return Failed(given + ": " + resolved.Why());
  TJob job;
  job.Path = *resolved;
  struct stat st {};
  if (::stat(job.Path.c_str(), &st) != 0) return Failed(given + ": " + kv::SystemReason(errno));
  job.IsFolder = S_ISDIR(st.st_mode);
  if (job.IsFolder) return job;
  if (!S_ISREG(st.st_mode)) return Failed(given + ": non è né un file né una cartella");
  const size_t slash = job.Path.find_last_of('/');
  if (!TBatchDriver::IsMapFileName(job.Path.substr(slash + 1))) return Failed(given + ": non è una mappa .kv");
  if (listOnly) return Failed("--list elenca le mappe di una cartella, e " + given + " è un file");
  return job;
}

// Checks the place of the report (`report`, resolved) of a run of `jobs`:
// done when the page may be written there, else why not. A map's or a
// package's name, the packages' folder of a folder to convert or a place
// inside it, and a file already there that is not a page of kvconv's are
// refused: whatever the run converts stays the user's.
TResult<> CheckReport(const std::string& given, const std::string& report, const std::vector<TJob>& jobs) {
  const std::string name = report.substr(report.find_last_of('/') + 1);
  const std::string extension =
      kv::AsciiLower(std::string_view(name).substr(std::min(name.rfind('.'), name.size())));
  if (extension == ".kv" || extension == ".kvn")
    return Failed("--report " + given + ": ha il nome di una mappa (.kv) o di un pacchetto (.kvn)");
  for (const TJob& job : jobs) {
    if (!job.IsFolder) continue;
    // The packages' folder as the run names it, and where it leads when it
    // is there.
    const std::string mirror = TBatchDriver::MirrorFolder(job.Path);
    std::vector<std::string> places = {mirror};
    char buf[PATH_MAX];
    if (::realpath(mirror.c_str(), buf)) places.emplace_back(buf);
    for (const std::string& place : places)
      if (report == place || report.rfind(place + "/", 0) == 0)
        return Failed("--report " + given + ": è " + (report == place ? "la" : "nella") + " cartella dei pacchetti " +
                      mirror);
  }
  if (const std::string problem = kv::converter::ReportPlaceProblem(report); !problem.empty())
    return Failed("--report " + given + ": " + problem);
  return {};
}

// A whole number from `low` to `high` (at most 9 digits).
bool ParseNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long n = std::stol(text);
  if (n < low || n > high) return false;
  value = n;
  return true;
}

// The bounds of the options that take a number.
constexpr long MaxJobs = 256;
constexpr long MinCpuLimit = 1, MaxCpuLimit = 86400;              // seconds
constexpr long MinMemoryLimit = 256, MaxMemoryLimit = 1L << 20;  // MB

}  // namespace

int main(int argc, char** argv) {
  // Messages and dates follow the user's locale; numbers never do.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  // A write to a pipe whose reader is gone fails, and the run stops as after
  // Ctrl-C, rather than the signal killing it midway.
  std::signal(SIGPIPE, SIG_IGN);
  g_progress.WhenClosed(OutputClosed);

  bool listOnly = false;
  bool verify = false;
  bool update = false;
  bool json = false;
  std::string reportFile;
  long jobCount = TBatchDriver::DefaultJobs();
  kv::converter::workerprotocol::TWorkerLimits limits;
  long cpuLimit = static_cast<long>(limits.CpuSecondsPerMap), memoryLimit = static_cast<long>(limits.MemoryBytes >> 20);
  std::string codePageName = "1252";
  std::vector<std::string> paths;
  // Whether the argument at `i` is the option `name` with its value:
  // "--name VALUE" (the next argument, which `i` moves to) or
  // "--name=VALUE", and for a short name "-j VALUE" or "-jVALUE". `missing`
  // says that no argument follows.
  int i = 1;
  std::string value;
  bool missing = false;
  const auto takes = [&](const std::string& name) {
    const std::string arg = argv[i];
    missing = false;
    if (arg == name) {
      missing = i + 1 >= argc;
      value = missing ? std::string() : argv[++i];
      return true;
    }
    const std::string joined = name.size() == 2 ? name : name + "=";
    if (arg.size() <= name.size() || arg.rfind(joined, 0) != 0) return false;
    value = arg.substr(joined.size());
    return true;
  };
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << Usage;
      return ExitOk;
    }
    if (arg == "--version") {
      std::cout << "kvconv " << KVCONV_VERSION << "\n";
      return ExitOk;
    }
    if (arg == "--list") {
      listOnly = true;
    } else if (arg == "--verify") {
      verify = true;
    } else if (arg == "--update") {
      update = true;
    } else if (arg == "--json") {
      json = true;
    } else if (takes("--report")) {
      if (missing || value.empty()) return UsageError("l'opzione --report richiede il nome del file");
      reportFile = value;
    } else if (takes("-j") || takes("--jobs")) {
      if (missing) return UsageError("l'opzione " + arg + " richiede un numero");  // arg is the option alone
      if (!ParseNumber(value, 1, MaxJobs, jobCount))
        return UsageError("numero di processi di lavoro non valido: " + value + " (da 1 a " +
                          std::to_string(MaxJobs) + ")");
    } else if (takes("--cpu-limit") || takes("--memory-limit")) {
      const bool cpu = arg.rfind("--cpu-limit", 0) == 0;
      if (missing) return UsageError("l'opzione " + arg + " richiede un numero");
      const long low = cpu ? MinCpuLimit : MinMemoryLimit, high = cpu ? MaxCpuLimit : MaxMemoryLimit;
      if (!ParseNumber(value, low, high, cpu ? cpuLimit : memoryLimit))
        return UsageError(std::string(cpu ? "limite di calcolo non valido: " : "limite di memoria non valido: ") +
                          value + " (da " + std::to_string(low) + " a " + std::to_string(high) +
                          (cpu ? " secondi)" : " MB)"));
    } else if (takes("--codepage")) {
      if (missing) return UsageError("l'opzione --codepage richiede il nome di una code page");
      codePageName = value;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) paths.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("opzione sconosciuta " + arg);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) return UsageError("nessuna mappa o cartella indicata");
  if (listOnly && (json || update || !reportFile.empty()))
    return UsageError("--list elenca soltanto: non si usa con --json, --update o --report");
  // The report goes where the path names it now, whatever the run changes.
  std::string reportPath;
  if (!reportFile.empty()) {
    const TResult<std::string> resolved = Resolve(reportFile);
    if (!resolved) return UsageError("--report " + reportFile + ": " + resolved.Why());
    reportPath = *resolved;
    struct stat st {};
    if (::stat(reportPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return UsageError("--report " + reportFile + ": è una cartella");
  }

  kv::converter::TConvertOptions options;
  options.CodePage = kv::TCodePage::Find(codePageName);
  if (!options.CodePage) return UsageError("code page sconosciuta o non supportata: " + codePageName);
  options.Separators = kv::converter::LocaleDateSeparators();
  options.Verify = verify;

  // Every path is checked before anything is converted.
  std::vector<TJob> jobs;
  for (const std::string& p : paths) {
    const TResult<TJob> job = CheckPath(p, listOnly);
    if (!job) return UsageError(job.Why());
    jobs.push_back(*job);
  }
  if (!reportPath.empty()) {
    if (const TResult<> place = CheckReport(reportFile, reportPath, jobs); !place) return UsageError(place.Why());
  }

  TConsoleListener listener(json);
  limits.CpuSecondsPerMap = static_cast<double>(cpuLimit);
  limits.MemoryBytes = static_cast<uint64_t>(memoryLimit) << 20;
  TBatchDriver driver(listener, options, static_cast<int>(jobCount), limits);
  driver.SetUpdate(update);
  g_driver = &driver;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);

  bool failed = false;
  size_t begun = 0;
  for (const TJob& job : jobs) {
    if (g_interrupted) {
      failed = true;
      break;
    }
    ++begun;
    if (!job.IsFolder) {
      failed |= !driver.ConvertSingleMap(job.Path);
      continue;
    }
    driver.ListMaps(job.Path);
    if (listOnly) continue;
    // A folder run forgets an earlier cancel: one asked for while listing
    // (Ctrl-C, a closed output) stops the command here, none of the
    // folder's maps begun.
    if (g_interrupted) {
      failed = true;
      --begun;
      break;
    }
    const kv::converter::TFolderRunResult r = driver.ConvertFolder(job.Path);
    failed |= r.Errors > 0 || r.Cancelled;
    if (r.Converted > 0 && !json) Say("pacchetti scritti in " + TBatchDriver::MirrorFolder(job.Path));
  }
  // The maps of a folder that could not be read were not converted.
  failed |= !listener.SkippedFolders.empty();
  g_driver = nullptr;
  g_progress.End();
  kv::converter::TRunRecord record = driver.Record();
  record.Cancelled |= g_interrupted != 0;
  // The paths an interrupt left unstarted: a map each, or the maps below.
  for (size_t j = begun; j < jobs.size(); ++j) {
    std::vector<std::string> maps;
    if (jobs[j].IsFolder) TBatchDriver::FindMaps(jobs[j].Path, jobs[j].Path, maps);
    record.NotStarted += jobs[j].IsFolder ? static_cast<int>(maps.size()) : 1;
  }
  if (json) WriteLine(stdout, kv::converter::SummaryJsonLine(record));
  if (!reportPath.empty()) {
    if (const kv::TResult<> written = kv::converter::WriteRunReport(reportPath, record, options.Separators)) {
      if (!json) Say("rapporto della conversione: " + reportPath);
    } else {
      Say("rapporto della conversione non scritto: " + written.Why());
      failed = true;
    }
  }
  return failed || g_interrupted ? ExitFailed : ExitOk;
}
