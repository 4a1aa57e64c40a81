// The worker of the tests: converts as kvconv-worker does, and fails as a
// map's file name asks, while the map's package is being written (its
// scratch folder made, its full image about to be drawn): a name with
// "-segv." crashes the worker with SIGSEGV, "-abort." aborts it, "-exit3."
// ends it with exit(3), "-garbage." has it send bytes that are no report
// and stop (SIGSTOP) until it is killed, "-wait." has it wait for the test
// (it reads the FIFO named as the map with ".fifo" appended to its end),
// "-close." has it close its socket and wait for ever, "-say." has it write
// a line on standard error, as a library's message, and "-segv-if-used." crashes a worker that converted another map before,
// not a fresh one.
//
// With KV_TEST_WORKER_LOG set, it appends to that file, as it starts (once
// it ends with its parent), "start PID PARENT GROUP FD,FD,... IN OUT" (its
// descriptors as it was given them, and what its standard input and output
// are), for each map it is handed "map PID SOURCE", and as it ends when its
// driver is done with it "end PID VMPEAK-KB OWN-CPU HELPER-CPU": its largest
// address space, and the CPU milliseconds it took and its picture helper took.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "converter/workerprocess.h"
#include "model/sysutil.h"

namespace {

using kv::converter::TCanvasMapRenderer;

std::string g_fault;   // of the map being converted
std::string g_source;  // that map
int g_maps = 0;       // the maps this worker was handed

std::string FaultOf(const std::string& source) {
  const std::string name = source.substr(source.find_last_of('/') + 1);
  const auto has = [&](const char* fault) { return name.find(std::string("-") + fault + ".") != std::string::npos; };
  if (has("segv-if-used")) return g_maps > 1 ? "segv" : "";
  for (const char* fault : {"segv", "abort", "exit3", "garbage", "wait", "close", "say"})
    if (has(fault)) return fault;
  return "";
}

void Note(const std::string& line) {
  const char* path = std::getenv("KV_TEST_WORKER_LOG");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) < 0) std::abort();
  ::close(fd);
}

std::string Target(int fd) {
  char target[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n > 0 ? std::string(target, size_t(n)) : "-";
}

// The descriptors open as the worker starts.
std::string Descriptors() {
  std::string list;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d)) continue;
      list += (list.empty() ? "" : ",") + std::string(e->d_name);
    }
    ::closedir(d);
  }
  return list;
}

// The largest address space the worker had, in kB (VmPeak); 0 when it
// cannot be read.
long PeakKb() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmPeak: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// The CPU time (user and system) of RUSAGE_SELF or RUSAGE_CHILDREN, in
// milliseconds (a whole number, whatever the locale's decimal point).
long CpuMilliseconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

void Strike() {
  if (g_fault == "segv") {
    // The sanitizers' handlers would turn the crash into an exit.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (g_fault == "abort") std::abort();
  if (g_fault == "exit3") std::exit(3);
  if (g_fault == "garbage") {
    const char junk[64] = "no report";
    kv::SendFully(0, junk, sizeof junk);
    std::raise(SIGSTOP);
  }
  if (g_fault == "say") std::fprintf(stderr, "a message from a library\n");
  if (g_fault == "close") {
    ::close(0);
    for (;;) ::pause();
  }
  if (g_fault == "wait") {
    const int fd = ::open((g_source + ".fifo").c_str(), O_RDONLY | O_CLOEXEC);
    char buf[64];
    while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
}

class TFaultyRenderer final : public kv::converter::TMapRenderer {
 public:
  kv::TBytes GetPreview(const kv::TMap& map, int size, std::vector<std::string>& warnings) override {
    return FCanvas.GetPreview(map, size, warnings);
  }
  void WriteImage(const kv::TMap& map, const std::string& path, std::vector<std::string>& warnings) override {
    Strike();
    FCanvas.WriteImage(map, path, warnings);
  }

 private:
  TCanvasMapRenderer FCanvas;
};

}  // namespace

int main(int argc, char** argv) {
  TFaultyRenderer renderer;
  kv::converter::TWorkerHooks hooks;
  hooks.Started = [] {
    Note("start " + std::to_string(::getpid()) + " " + std::to_string(::getppid()) + " " +
         std::to_string(::getpgrp()) + " " + Descriptors() + " " + Target(0) + " " + Target(1));
  };
  hooks.Renderer = &renderer;
  hooks.BeforeMap = [](const kv::converter::workerprotocol::TMapRequest& request) {
    ++g_maps;
    g_fault = FaultOf(request.Source);
    g_source = request.Source;
    Note("map " + std::to_string(::getpid()) + " " + request.Source);
  };
  const int status = kv::converter::WorkerMain(argc, argv, hooks);
  // (The picture helper has ended with the worker's sandbox, and was waited
  // for.)
  char end[128];
  std::snprintf(end, sizeof end, "end %d %ld %ld %ld", int(::getpid()), PeakKb(), CpuMilliseconds(RUSAGE_SELF),
                CpuMilliseconds(RUSAGE_CHILDREN));
  Note(end);
  return status;
}
