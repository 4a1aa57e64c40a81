// What the operating system says, in the user's language, and the processes
// of the converter's helper programs: how they start, their limits, their
// descriptors and their allocations.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kv {

// The system's text for an error number, in the language of the user's
// LC_MESSAGES locale once the program has adopted it.
std::string SystemReason(int err);

// "<what> «<path>»: <system reason>".
std::string SysMessage(std::string_view what, std::string_view path, int err = errno);

// The path of one of the converter's helper programs (kvconv-picture,
// kvconv-worker): beside the running program, in ../libexec/kvconv/ from
// it, at `installed` (the installation's libexec folder), at `built` (the
// one built with this tree), else its bare name. Either may be null.
std::string HelperProgramPath(const std::string& name, const char* installed, const char* built);

// Reads from the descriptor until `size` bytes came, its end or an error
// (an interrupted read goes on); how many bytes came.
size_t ReadFully(int fd, void* to, size_t size);
// Sends the bytes on the socket, without a SIGPIPE when the other end is
// gone; false when they could not all go.
bool SendFully(int fd, const void* from, size_t size);
// Writes the bytes to the descriptor (an interrupted write goes on); false,
// errno saying why, when they could not all be written.
bool WriteFully(int fd, const void* from, size_t size);

// Running out of memory, as every part of the converter says it.
inline constexpr const char* OutOfMemoryText = "memoria esaurita";

// Runs `step`; when it throws, a failure saying why: its message, or
// OutOfMemoryText.
TResult<> Guarded(const std::function<void()>& step);

// Whether an allocation failed in this process (since the last take). Only
// the helper programs note failures: their allocation functions are glibc's
// own, noting each one that fails (helperalloc.cpp, linked into them and
// never into kvconv or its window). Some libraries go on without the memory
// they asked for and give a picture or a package with parts missing, so
// what saw an allocation fail is not trusted to be whole. Safe from any
// thread and from a signal handler.
void NoteAllocationFailure();
bool AllocationFailed();
bool TakeAllocationFailure();

// The start of a helper program of the converter's, which its parent runs
// in a process group of its own: it ends with that parent, even a killed
// one; false when the parent `parent` is gone already (the helper has
// another one then, and ends at once). A background job to the terminal
// its standard error may be, it is not stopped by a write there (stty
// tostop).
bool EndWithParent(long parent);
// Closes every descriptor but the socket (standard input) and standard
// error, where the libraries' messages go, also those they print on
// standard output.
void KeepOnlySocketAndStandardError();

// The attributes (posix_spawn) a helper program of the converter's starts
// with: no signal blocked, those a converter handles or ignores at their
// defaults, and a process group of its own, so that Ctrl-C on the terminal
// reaches the converter only, which then finishes the maps in progress.
class THelperSpawnAttributes {
 public:
  THelperSpawnAttributes();
  ~THelperSpawnAttributes();
  THelperSpawnAttributes(const THelperSpawnAttributes&) = delete;
  THelperSpawnAttributes& operator=(const THelperSpawnAttributes&) = delete;
  const posix_spawnattr_t* Get() const { return &FAttributes; }

 private:
  posix_spawnattr_t FAttributes;
};

// Sets a limit of the process (setrlimit, soft and hard) to `value`, or
// keeps the lower hard limit it was started with; false when it cannot.
bool LowerLimit(int resource, uint64_t value);
// The hard limit of the process (getrlimit) on the resource; UINT64_MAX
// for none.
uint64_t HardLimit(int resource);

// The CPU time (user and system, in seconds) the process has taken with its
// children: those running, and those ended that it waited for. Negative when
// it cannot be read (the process is gone). Linux only: from /proc.
double ProcessTreeCpuSeconds(pid_t pid);

// Milliseconds from `start` until now.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start);
// Seconds as a user reads them ("2", "0.5").
std::string FormatSeconds(double seconds);

// How a process ended, from the status waitpid gave: "segnale 11
// (SIGSEGV)", "uscita con stato 3".
std::string ProcessEndText(int status);

}  // namespace kv
