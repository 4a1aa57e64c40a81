// Temporary folders, files and package contents for tests.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvbuilder.h"

extern char** environ;

namespace kvtest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("kvtest_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  fs::path path_;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A valid empty legacy map, or a file that is no map at all.
inline void WriteMapFile(const std::string& path, bool valid = true) {
  if (valid)
    WriteFile(path, EmptyMap{}.Build().data);
  else
    WriteFile(path, std::string("broken"));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Entries of a ZIP archive in stored order, with their contents; empty when
// the archive cannot be opened.
inline std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    out.emplace_back(st.name, data);
  }
  zip_close(z);
  return out;
}

// How many times a piece of text occurs in a text (overlaps counted).
inline size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Names of the entries of a folder (not recursive), sorted.
inline std::vector<std::string> FolderNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every path below `dir` (links not followed), sorted; a folder's ends in
// "/".
inline std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// The argument vector of a program to start: its path, then the
// arguments, then the null pointer.
class TArgv {
 public:
  TArgv(const std::string& program, const std::vector<std::string>& args) : FWords{program} {
    FWords.insert(FWords.end(), args.begin(), args.end());
    for (std::string& w : FWords) FPointers.push_back(w.data());
    FPointers.push_back(nullptr);
  }
  TArgv(const TArgv&) = delete;
  TArgv& operator=(const TArgv&) = delete;
  char* const* Get() const { return FPointers.data(); }

 private:
  std::vector<std::string> FWords;
  std::vector<char*> FPointers;
};

// What the program on a pseudo-terminal writes to it until it has ended;
// the master side is closed then.
inline std::string ReadTerminal(int master) {
  std::string screen;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) screen.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the program has ended
  }
  ::close(master);
  return screen;
}

// Starts `program` with the one argument on a new pseudo-terminal that
// stops the background jobs that write to it (stty tostop); `master`
// receives the terminal's master side. -1 when it cannot start.
inline pid_t StartOnStoppingTerminal(const std::string& program, const std::string& arg, int& master) {
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    termios t{};
    ::tcgetattr(0, &t);
    t.c_lflag |= TOSTOP;
    ::tcsetattr(0, TCSANOW, &t);
    ::execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Where a program a test starts writes its standard output or error: the
// file of that name, made anew, or a descriptor of the test's (a pipe).
struct TOutput {
  TOutput(std::string path) : Path(std::move(path)) {}
  TOutput(const char* path) : Path(path) {}
  static TOutput Descriptor(int fd) {
    TOutput o("");
    o.Fd = fd;
    return o;
  }
  std::string Path;
  int Fd = -1;
};

// Waits until `done` holds, looking every millisecond, for at most a
// minute (only a hang reaches it); whether it holds.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Opens the FIFO for writing once a reader has it open (a map that waits
// for the test: it is under way then); -1 when `waiting` (when given) says
// there is no more reason to wait, or nothing came in a minute.
inline int OpenWhenRead(const std::string& fifo, const std::function<bool()>& waiting = {}) {
  int fd = -1;
  WaitUntil([&] {
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 || errno != ENXIO || (waiting && !waiting());
  });
  return fd;
}

#ifdef KVCONV_EXE
// Starts kvconv (or the program `exe`) with the arguments in `cwd`, its
// standard output and error going where told, in a process group of its
// own as a shell starts a job (its ID is the group's); -1 when it cannot
// start.
inline pid_t SpawnKvconv(const std::vector<std::string>& args, const std::string& cwd, const TOutput& out,
                         const TOutput& err, const std::string& exe = KVCONV_EXE) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const auto& [output, fd] : {std::pair<const TOutput*, int>{&out, 1}, {&err, 2}}) {
    if (output->Fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, output->Fd, fd);
    else
      posix_spawn_file_actions_addopen(&actions, fd, output->Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  const TArgv argv(exe, args);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.Get(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

#ifdef TEST_PICTURE_HELPER
// kvconv in `dir`, with the tests' picture helper beside it: the helper it
// starts. Returns the copy of kvconv.
inline std::string KvconvWithTestHelper(const TempDir& dir) {
  fs::create_directories(dir / "bin");
  fs::copy_file(KVCONV_EXE, dir / "bin/kvconv");
  fs::copy_file(TEST_PICTURE_HELPER, dir / "bin/kvconv-picture");
  return dir / "bin/kvconv";
}

#ifdef TEST_WORKER
// kvconv in `dir` with the tests' worker (see workerhelper_main.cpp) and
// picture helper beside it: the ones it starts. Returns the copy of kvconv.
inline std::string KvconvWithTestWorker(const TempDir& dir) {
  const std::string kvconv = KvconvWithTestHelper(dir);
  fs::copy_file(TEST_WORKER, dir / "bin/kvconv-worker");
  return kvconv;
}
#endif

// Opens the FIFO the helper waits on (a picture of the kind ".WAIT" names
// it) once the helper has it open, which shows that the map is under way;
// -1 when the program `pid` ended first, or nothing came in a minute.
inline int OpenWaitingFifo(const std::string& fifo, pid_t pid) {
  return OpenWhenRead(fifo, [pid] { return ::waitpid(pid, nullptr, WNOHANG) == 0; });
}
#endif
#endif

}  // namespace kvtest
