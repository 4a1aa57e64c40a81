/*
 * Wraps system calls for paths, file checks, descriptor transfers and helper processes. Failures
 * come back as return values, either a short count, false, 0 or a text to show to the user, and
 * not as error codes to look up.
 */
#include "model/sysutil.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kv {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The error_code overload does not throw for file system errors, and the code is dropped, so a
// failed removal goes unreported.
void DeleteFolderTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// An empty file and a failed stat both give 0.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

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

std::string NotRegularReason(unsigned mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "è una cartella, non un file";
  return "non è un file regolare";
}

std::string RegularFileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SystemReason(errno);
  return NotRegularReason(st.st_mode);
}

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// Looks beside the running program first, then at the two fixed paths, either of which may be
// null. The bare name is the last resort and is returned unchecked.
std::string HelperProgramPath(const std::string& name, const char* installed, const char* built) {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n > 0) {
    // readlink adds no terminator, so the string is cut to the length it reports.
    self.resize(static_cast<size_t>(n));
    // The slash is kept: /opt/x/bin/prog gives /opt/x/bin/, to which the name is appended
    // directly.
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

// A result below size means end of input or a read error; the bytes read so far are in the buffer.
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
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. The descriptor
    // must be a socket, as send accepts nothing else.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

THelperSpawnAttributes::THelperSpawnAttributes() {
  posix_spawnattr_init(&FAttributes);
  sigset_t none, reset;
  sigemptyset(&none);
  // Blocked and ignored signals would otherwise be inherited by the spawned program.
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXCPU, SIGXFSZ, SIGCHLD, SIGABRT})
    sigaddset(&reset, sig);
  posix_spawnattr_setsigmask(&FAttributes, &none);
  posix_spawnattr_setsigdefault(&FAttributes, &reset);
  // Group 0 puts the child in a new process group of its own, numbered by its process ID.
  posix_spawnattr_setpgroup(&FAttributes, 0);
  // Without these flags posix_spawn ignores the mask, defaults and group set above.
  posix_spawnattr_setflags(&FAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

THelperSpawnAttributes::~THelperSpawnAttributes() { posix_spawnattr_destroy(&FAttributes); }

// Expects the wait status of a process that has ended. Death by signal 9 reads "segnale 9
// (SIGKILL)"; a signal without a known abbreviation shows its number alone.
std::string ProcessEndText(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::sigabbrev_np(sig);
    return "segnale " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "uscita con stato " + std::to_string(WEXITSTATUS(status));
}

}  // namespace kv
