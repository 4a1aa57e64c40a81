/*
 * Wraps the system calls needed to run helper processes: finding their program, preparing their
 * start, moving bytes to and from them, limiting them and measuring their CPU time. EndWithParent,
 * KeepOnlySocketAndStandardError and LowerLimit act on the process that calls them. Errors, exit
 * statuses and exceptions become text for the user. One flag, shared by the whole process,
 * remembers that an allocation failed.
 */
#include "base/sysutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/files.h"

namespace kv {

std::string SystemReason(int err) {
  char buf[256];
  // The GNU strerror_r: thread-safe, and it returns the text.
  return strerror_r(err, buf, sizeof buf);
}

std::string SysMessage(std::string_view what, std::string_view path, int err) {
  std::string s(what);
  s += " «";
  s += path;
  s += "»: ";
  s += SystemReason(err);
  return s;
}

// Looks beside the running program, then in libexec next to its folder, then at the two given
// paths, skipping null ones. If none can be run the bare name comes back, so a result does not
// prove that the program exists.
std::string HelperProgramPath(const std::string& name, const char* installed, const char* built) {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n > 0) {
    // readlink adds no terminating zero; the length it returns cuts the buffer to the path.
    self.resize(static_cast<size_t>(n));
    const std::string dir = self.substr(0, self.find_last_of('/') + 1);
    for (const std::string& candidate : {dir + name, dir + "../libexec/kvconv/" + name}) {
      if (IsExecutable(candidate)) return candidate;
    }
  }
  for (const char* path : {installed, built}) {
    if (path && IsExecutable(path)) return path;
  }
  return name;
}

// A pipe or socket may give less than asked, so reading goes on until the size, the end or an
// error. A smaller count means one of the last two, without telling which.
size_t ReadFully(int fd, void* to, size_t size) {
  auto* p = static_cast<uint8_t*>(to);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool SendFully(int fd, const void* from, size_t size) {
  const auto* p = static_cast<const uint8_t*>(from);
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE; send works on sockets
    // only.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Takes any descriptor, but a pipe without a reader raises SIGPIPE here unless the signal is
// ignored or blocked.
bool WriteFully(int fd, const void* from, size_t size) {
  const auto* p = static_cast<const uint8_t*>(from);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A started program inherits blocked and ignored signals, so it gets an empty mask and default
// actions for these. Group 0 gives it a process group of its own, which a Ctrl-C at the terminal
// does not reach.
THelperSpawnAttributes::THelperSpawnAttributes() {
  posix_spawnattr_init(&FAttributes);
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXCPU, SIGXFSZ, SIGCHLD, SIGABRT})
    sigaddset(&reset, sig);
  posix_spawnattr_setsigmask(&FAttributes, &none);
  posix_spawnattr_setsigdefault(&FAttributes, &reset);
  posix_spawnattr_setpgroup(&FAttributes, 0);
  posix_spawnattr_setflags(&FAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

THelperSpawnAttributes::~THelperSpawnAttributes() { posix_spawnattr_destroy(&FAttributes); }

bool EndWithParent(long parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A process in a background group may be stopped by this signal when it writes to the terminal.
  std::signal(SIGTTOU, SIG_IGN);
  // Checked after the request above: a parent already gone by then sends no signal, but its pid no
  // longer matches.
  return ::getppid() == parent;
}

// Descriptor 0 is left alone and 1 becomes a copy of 2, so text printed to standard output goes to
// standard error. All from 3 up are closed, including those the caller still uses.
void KeepOnlySocketAndStandardError() {
  ::dup2(2, 1);
  ::close_range(3, ~0U, 0);
}

uint64_t HardLimit(int resource) {
  rlimit l{};
  // No limit and an unreadable one both give the maximum, so LowerLimit then uses the value it was
  // asked for.
  if (::getrlimit(resource, &l) != 0 || l.rlim_max == RLIM_INFINITY) return UINT64_MAX;
  return l.rlim_max;
}

bool LowerLimit(int resource, uint64_t value) {
  // Raising a hard limit needs privilege, so a value above it is cut to it: 8 GB asked under a
  // hard limit of 4 GB sets 4 GB.
  const rlim_t to = static_cast<rlim_t>(std::min(value, HardLimit(resource)));
  const rlimit l{to, to};
  return ::setrlimit(resource, &l) == 0;
}

namespace {

// The clock ticks of /proc/PID/stat's user and system times with those of
// the ended children waited for; -1 when it cannot be read.
long long StatTicks(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  char buf[1024];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  // The name, in parentheses, may hold anything: the fields follow the
  // last parenthesis, from the third (the state) on; the times are the
  // 14th to the 17th.
  const char* fields = std::strrchr(buf, ')');
  long long user = 0, system = 0, childrenUser = 0, childrenSystem = 0;
  // The starred conversions skip eleven fields, the 3rd to the 13th.
  if (!fields || std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld %lld %lld", &user,
                             &system, &childrenUser, &childrenSystem) != 4)
    return -1;
  return user + system + childrenUser + childrenSystem;
}

// The same, with the running children of each of its threads and theirs.
long long TreeTicks(pid_t pid, int depth) {
  long long ticks = StatTicks(pid);
  // A process at depth 9 is still counted, but its children are not.
  if (ticks < 0 || depth > 8) return ticks;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return ticks;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::FILE* f = std::fopen((tasks + "/" + e->d_name + "/children").c_str(), "re");
    // A thread may end after it was listed; it is passed over.
    if (!f) continue;
    // A child that has ended meanwhile gives -1, which counts as 0 rather than lowering the sum.
    for (long child; std::fscanf(f, "%ld", &child) == 1;) ticks += std::max(TreeTicks(pid_t(child), depth + 1), 0LL);
    std::fclose(f);
  }
  ::closedir(d);
  return ticks;
}

}  // namespace

double ProcessTreeCpuSeconds(pid_t pid) {
  const long long ticks = TreeTicks(pid, 0);
  // With 100 ticks a second, 250 ticks give 2.5; -1 means the process itself could not be read.
  return ticks < 0 ? -1 : static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string FormatSeconds(double seconds) {
  char buf[32];
  // Trailing zeros are dropped: 30.0 gives 30 and 2.5 stays 2.5.
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

// Takes a wait status of an ended process: one killed by signal 9 gives "segnale 9 (SIGKILL)".
std::string ProcessEndText(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::sigabbrev_np(sig);
    return "segnale " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "uscita con stato " + std::to_string(WEXITSTATUS(status));
}

// bad_alloc is caught first because it is a std::exception too and would otherwise give the
// library's own wording. Anything thrown that is not a std::exception passes through.
TResult<> Guarded(const std::function<void()>& step) {
  try {
    step();
    return {};
  } catch (const std::bad_alloc&) {
    return Failed(OutOfMemoryText);
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

namespace {
std::atomic<bool> GAllocationFailed{false};
}  // namespace

void NoteAllocationFailure() { GAllocationFailed.store(true, std::memory_order_relaxed); }
bool AllocationFailed() { return GAllocationFailed.load(std::memory_order_relaxed); }
// Reads and clears in one step, so a failure noted by another thread in between is not lost.
bool TakeAllocationFailure() { return GAllocationFailed.exchange(false); }

}  // namespace kv
