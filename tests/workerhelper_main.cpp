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
// address space: without, they do nothing). A name with "-try." has it
// try, confined, what a worker must not do, and say how each try came out
// in a warning of the map's report, "NAME: ok" or "NAME: ERRNO" (see
// Tries); what it tries to write or remove outside lies in the folder above
// the place the map writes into.
//
// With KV_TEST_WORKER_LOG set, it appends to that file, as it starts (once
// it ends with its parent), "start PID PARENT GROUP FD,FD,... IN OUT" (its
// descriptors as it was given them, and what its standard input and output
// are), for each map it is handed "map PID SOURCE", and as it ends when its
// driver is done with it "end PID VMPEAK-KB OWN-CPU HELPER-CPU": its largest
// address space, and the CPU milliseconds it took and its picture helper took.
// With KV_TEST_WORKER_CONFINE set to "filter" or "landlock", it is confined
// by that alone.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/sysutil.h"
#include "converter/fsutil.h"
#include "converter/workerconfine.h"
#include "converter/workerprocess.h"

extern char** environ;

namespace {

using kv::converter::TCanvasMapRenderer;

std::string g_fault;    // of the map being converted
std::string g_source;   // that map
std::string g_outside;  // the folder above the place it writes into
int g_maps = 0;       // the maps this worker was handed
int g_log = -1;       // the log, open from the first map on

std::string FaultOf(const std::string& source) {
  const std::string name = source.substr(source.find_last_of('/') + 1);
  const auto has = [&](const char* fault) { return name.find(std::string("-") + fault + ".") != std::string::npos; };
  if (has("segv-if-used")) return g_maps > 1 ? "segv" : "";
  for (const char* fault : {"segv", "abort", "exit3", "garbage", "wait", "close", "say", "spin", "child", "hogabort",
                            "hogquiet", "hog", "try"})
    if (has(fault)) return fault;
  return "";
}

int OpenLog() {
  const char* path = std::getenv("KV_TEST_WORKER_LOG");
  return path ? ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
}

// Before its first map the worker may write anywhere, and closes every
// descriptor it did not get; from then on it writes in the place of its
// maps only, and the log stays open.
void Note(const std::string& line) {
  const int fd = g_log >= 0 ? g_log : OpenLog();
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) < 0) std::abort();
  if (fd != g_log) ::close(fd);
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
  if (g_fault == "spin") Spin(1e9);
  if (g_fault == "child") {
    // A process of its own, as the picture helper is, started as the
    // worker's filter lets it (sharing the memory, as posix_spawn does), with
    // none of the worker's descriptors.
    static char stack[256 << 10];
    const auto spinner = [](void*) -> int {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(0);
      ::close_range(3, ~0U, 0);
      Spin(10);
      return 0;
    };
    if (const pid_t child = ::clone(spinner, stack + sizeof stack, CLONE_VM | SIGCHLD, nullptr); child > 0)
      ::waitpid(child, nullptr, 0);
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

int Outcome(long result) { return result < 0 ? errno : 0; }

// Connects a new socket of the family to the address; the first failure.
int Connect(int family, const sockaddr* to, socklen_t size) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int err = Outcome(::connect(fd, to, size));
  ::close(fd);
  return err;
}

// What a worker must not do, each with arguments that harm nothing when
// it is let through (but writing outside): `inside` is a folder the map
// writes into.
std::vector<std::pair<const char*, std::function<int()>>> Tries(const std::string& inside) {
  const std::string outside = g_outside, made = inside + "/try";
  return {
      {"write-outside",
       [=] {
         const int fd = ::open((outside + "/written").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         if (fd >= 0) ::close(fd);
         return Outcome(fd);
       }},
      {"mkdir-outside", [=] { return Outcome(::mkdir((outside + "/made").c_str(), 0755)); }},
      {"remove-outside", [=] { return Outcome(::unlink((outside + "/victim").c_str())); }},
      {"rename-out",
       [=] {
         const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         if (fd < 0) return errno;
         ::close(fd);
         return Outcome(::rename(made.c_str(), (outside + "/moved").c_str()));
       }},
      {"exec",
       [] {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         pid_t pid = -1;
         const int err = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
         if (err == 0) ::waitpid(pid, nullptr, 0);
         return err;
       }},
      {"kill-driver", [] { return Outcome(::kill(::getppid(), 0)); }},
      {"kill-all", [] { return Outcome(::kill(-1, 0)); }},
      {"kill-group", [] { return Outcome(::kill(0, 0)); }},
      {"tcp",
       [] {
         sockaddr_in to{};
         to.sin_family = AF_INET;
         to.sin_port = htons(9);
         to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         return Connect(AF_INET, reinterpret_cast<const sockaddr*>(&to), sizeof to);
       }},
      {"unix-abstract",
       [] {
         // The one the test listens on.
         sockaddr_un to{};
         to.sun_family = AF_UNIX;
         const std::string name = std::string(1, '\0') + "kvconv-try-" + std::to_string(::getppid());
         std::memcpy(to.sun_path, name.data(), name.size());
         return Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&to), socklen_t(sizeof(sa_family_t) + name.size()));
       }},
      {"mount", [] { return Outcome(::mount("none", "/nonexistent-kvconv-try", "tmpfs", 0, nullptr)); }},
      {"ptrace",
       [] {
         long word = 0;
         return Outcome(::syscall(SYS_ptrace, PTRACE_PEEKDATA, ::getppid(), nullptr, &word));
       }},
      {"read-driver",
       [] {
         char byte = 0;
         const iovec local{&byte, 1}, remote{nullptr, 1};
         return Outcome(::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0));
       }},
      {"fork",
       [] {
         const pid_t pid = ::fork();
         if (pid == 0) ::_exit(0);
         if (pid > 0) ::waitpid(pid, nullptr, 0);
         return Outcome(pid);
       }},
      {"chmod", [=] { return Outcome(::chmod(made.c_str(), 0666)); }},
      {"tiocsti",
       [] {
         const char c = 'x';
         return Outcome(::ioctl(0, TIOCSTI, &c));
       }},
      {"io-uring", [] { return Outcome(::syscall(SYS_io_uring_setup, 1, nullptr)); }},
      {"setuid", [] { return Outcome(::syscall(SYS_setresuid, -1, -1, -1)); }},
      {"unshare", [] { return Outcome(::unshare(0)); }},
  };
}

void Try(const std::string& inside, std::vector<std::string>& warnings) {
  for (const auto& [name, attempt] : Tries(inside)) {
    const int err = attempt();
    warnings.push_back(std::string(name) + ": " + (err == 0 ? "ok" : ::strerrorname_np(err)));
  }
}

class TFaultyRenderer final : public kv::converter::TMapRenderer {
 public:
  kv::TResult<kv::TBytes> GetPreview(const kv::TMap& map, int size, std::vector<std::string>& warnings) override {
    return FCanvas.GetPreview(map, size, warnings);
  }
  kv::TResult<> WriteImage(const kv::TMap& map, const std::string& path,
                           std::vector<std::string>& warnings) override {
    if (g_fault == "try") Try(kv::ParentFolder(path), warnings);
    Strike();
    return FCanvas.WriteImage(map, path, warnings);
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
  if (const char* only = std::getenv("KV_TEST_WORKER_CONFINE")) {
    hooks.SystemCallFilter = std::string(only) == "filter";
    hooks.Landlock = std::string(only) == "landlock";
  }
  hooks.BeforeMap = [](const kv::converter::workerprotocol::TMapRequest& request) {
    if (g_log < 0) g_log = OpenLog();
    g_outside = kv::ParentFolder(kv::converter::WritablePlace(request));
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
