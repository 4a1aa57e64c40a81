// The worker of the tests: converts as kvconv-worker does, and fails as a
// map's file name asks, while the map's package is being written (its
// scratch folder made, its full image about to be drawn): a name with
// "-segv." crashes the worker with SIGSEGV, "-abort." aborts it, "-exit3."
// ends it with exit(3), "-garbage." has it send bytes that are no report
// and stop (SIGSTOP) until it is killed, "-wait." has it wait for the test
// (it reads the FIFO named as the map with ".fifo" appended to its end),
// "-close." has it close its socket and wait for ever, "-say." has it write
// a line on standard error, as a library's message, "-segv-if-used."
// crashes a worker that converted another map before, not a fresh one,
// "-spin." loops for ever, "-child." waits for a child process that spins
// (for ten seconds of CPU, then ends), "-hog." allocates memory until an
// allocation fails, and "-hogabort." asks for all the memory the worker may
// have at once and aborts when it cannot have it, as a library does,
// "-hogquiet." allocates until an allocation fails and goes on without the
// memory, as some libraries do (the last three only under a bound of the
// address space: without, they do nothing).
//
// With KV_TEST_WORKER_LOG set, it appends to that file, as it starts (once
// it ends with its parent), "start PID PARENT GROUP FD,FD,... IN OUT" (its
// descriptors as it was given them, and what its standard input and output
// are), and for each map it is handed "map PID SOURCE".
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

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
  for (const char* fault : {"segv", "abort", "exit3", "garbage", "wait", "close", "say", "spin", "child", "hogabort",
                            "hogquiet", "hog"})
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

void Spin(double seconds) {
  timespec used{};
  for (unsigned long i = 0;; ++i) {
    asm volatile("" : "+r"(i));  // not a loop the compiler may take away
    if (i % (1 << 20) == 0 && ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0 && used.tv_sec >= seconds) return;
  }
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
  if (g_fault == "spin") Spin(1e9);
  if (g_fault == "child") {
    if (const pid_t child = ::fork(); child == 0) {
      // As the picture helper: none of the worker's descriptors.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(0);
      ::close_range(3, ~0U, 0);
      Spin(10);
      ::_exit(0);
    } else if (child > 0) {
      ::waitpid(child, nullptr, 0);
    }
  }
  const uint64_t memory = kv::HardLimit(RLIMIT_AS);
  if (g_fault == "hogabort" && memory != UINT64_MAX) {
    void* all = std::malloc(memory);
    if (!all) std::abort();
    std::free(all);
  }
  if (g_fault == "hogquiet" && memory != UINT64_MAX) {
    std::vector<std::unique_ptr<char[]>> taken;
    try {
      for (;;) taken.emplace_back(new char[16 << 20]);
    } catch (const std::bad_alloc&) {
      // Goes on with less.
    }
  }
  if (g_fault == "hog" && memory != UINT64_MAX) {
    std::vector<std::unique_ptr<char[]>> taken;
    for (;;) {
      taken.emplace_back(new char[16 << 20]);
      std::memset(taken.back().get(), 1, 16 << 20);
    }
  }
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
  return kv::converter::WorkerMain(argc, argv, hooks);
}
