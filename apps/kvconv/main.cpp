// kvconv: converts legacy maps (.kv) into packages (.kvn) from the command line.
//
// Standard output carries the conversion log, standard error the texts a
// window would show in message boxes and the command's own errors.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "converter/batch.h"
#include "converter/fsutil.h"

namespace {

using kv::converter::TBatchDriver;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const char* const Usage =
    "Usage: kvconv [OPTION]... PATH...\n"
    "Convert legacy concept maps (.kv) into packages (.kvn).\n"
    "\n"
    "  PATH is a .kv file, converted beside itself (x.kv -> x.kvn), or a folder,\n"
    "  whose maps are converted into the folder named after it with \"_KVN\" beside it.\n"
    "\n"
    "Options:\n"
    "  --list            only list the maps found below each folder\n"
    "  --codepage NAME   single-byte code page of maps older than format 14 and of\n"
    "                    the package's text files (default windows-1252); for\n"
    "                    example 1250, windows-1251, cp1253, iso-8859-15, koi8-r\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every map converted, 1 when a map failed or the run was\n"
    "interrupted, 2 for bad usage or a path that does not exist.\n";

class TConsoleListener : public kv::converter::TBatchListener {
 public:
  void Log(const std::string& line) override {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void Message(const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
  }
};

TBatchDriver* g_driver = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

// First interrupt: finish the current map and stop; a second one ends the program.
extern "C" void OnInterrupt(int sig) {
  g_interrupted = 1;
  if (g_driver) g_driver->RequestCancel();
  std::signal(sig, SIG_DFL);
}

int UsageError(const std::string& message) {
  std::cerr << "kvconv: " << message << "\nTry 'kvconv --help' for more information.\n";
  return ExitUsage;
}

// An absolute, normalised path without trailing separator.
std::string Absolute(const std::string& path) {
  std::string s = std::filesystem::absolute(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_TIME, "");

  bool listOnly = false;
  std::string codePageName = "1252";
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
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
    } else if (arg == "--codepage" || arg.rfind("--codepage=", 0) == 0) {
      if (arg == "--codepage") {
        if (++i >= argc) return UsageError("option '--codepage' needs a code page name");
        codePageName = argv[i];
      } else {
        codePageName = arg.substr(std::string("--codepage=").size());
      }
    } else if (arg == "--") {
      for (++i; i < argc; ++i) paths.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) return UsageError("no map file or folder given");

  kv::converter::TConvertOptions options;
  options.CodePage = kv::TCodePage::Find(codePageName);
  if (!options.CodePage) return UsageError("unknown or unsupported code page '" + codePageName + "'");
  options.Separators = kv::converter::LocaleDateSeparators();

  // Every path is checked before anything is converted.
  std::vector<std::pair<std::string, bool>> jobs;  // absolute path, is a folder
  for (const std::string& p : paths) {
    const std::string abs = Absolute(p);
    if (kv::converter::FolderExists(abs)) {
      jobs.emplace_back(abs, true);
    } else if (kv::converter::FileExists(abs)) {
      if (!TBatchDriver::IsMapFileName(std::filesystem::path(abs).filename().string())) return UsageError("'" + p + "' is not a .kv map file");
      if (listOnly) return UsageError("--list takes folders, and '" + p + "' is a file");
      jobs.emplace_back(abs, false);
    } else {
      return UsageError("'" + p + "' does not exist");
    }
  }

  TConsoleListener listener;
  TBatchDriver driver(listener, options);
  g_driver = &driver;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);

  bool failed = false;
  for (const auto& [path, isFolder] : jobs) {
    if (g_interrupted) {
      failed = true;
      break;
    }
    if (!isFolder) {
      failed |= !driver.ConvertSingleMap(path);
      continue;
    }
    driver.ListMaps(path);
    if (listOnly) continue;
    const kv::converter::TFolderRunResult r = driver.ConvertFolder(path);
    failed |= r.Errors > 0 || r.Cancelled;
  }
  g_driver = nullptr;
  return failed || g_interrupted ? ExitFailed : ExitOk;
}
