// Preloaded into a converter process (LD_PRELOAD), this library holds the
// process's first archive open at the moment libzip fills, on its first
// open, the two masks of what a source must support: after the mask of
// reading, before the mask of writing. The other threads' opens wait until
// the first is held there, then go on, and the first goes on once one of
// them has returned. A process in which opening archives from several
// threads at once is safe converts every map all the same. A process
// whose archives are opened on one thread is not held: no other open began
// when its first is at that moment.
//
// libzip calls zip_source_make_command_bitmap through its procedure linkage
// table, so the definition here takes the place of its own; it does what
// the manual says the function does. At exit a process that opened
// archives writes to the file named by KV_ZIP_OPEN_HOLD_COUNTS, followed by
// a dot and its process ID, how many opens and masks of writing it saw (so
// that a test knows it took libzip's place) and on how many threads.
#include <dlfcn.h>
#include <zip.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::mutex lock;
std::condition_variable changed;
bool firstStarted = false;  // an open has begun
std::thread::id first;      // the thread of that open
bool firstHeld = false;     // it waits between the two masks
bool firstDone = false;     // it returned
bool otherStarted = false;   // an open of another thread began
bool otherReturned = false;  // an open of another thread returned
int opens = 0, writeMasks = 0;
std::set<std::thread::id> threads;  // that opened archives

struct TCounts {
  ~TCounts() {
    const char* path = std::getenv("KV_ZIP_OPEN_HOLD_COUNTS");
    if (!path || opens == 0) return;
    if (std::FILE* f = std::fopen((path + ("." + std::to_string(::getpid()))).c_str(), "w")) {
      std::fprintf(f, "opens %d write masks %d threads %zu\n", opens, writeMasks, threads.size());
      std::fclose(f);
    }
  }
} counts;

// Only a hang is bounded: the first open waits for another thread this long
// at most.
constexpr auto kSafety = std::chrono::seconds(120);

using TZipOpen = zip_t* (*)(const char*, int, int*);

}  // namespace

extern "C" zip_t* zip_open(const char* path, int flags, int* error) {
  static const auto real = reinterpret_cast<TZipOpen>(::dlsym(RTLD_NEXT, "zip_open"));
  bool isFirst = false;
  {
    std::unique_lock<std::mutex> hold(lock);
    ++opens;
    threads.insert(std::this_thread::get_id());
    if (!firstStarted) {
      firstStarted = isFirst = true;
      first = std::this_thread::get_id();
    } else {
      if (std::this_thread::get_id() != first) otherStarted = true;
      // The others begin once the first is held, or has returned without
      // filling the masks (another open filled them earlier).
      changed.wait_for(hold, kSafety, [] { return firstHeld || firstDone; });
    }
  }
  zip_t* archive = real(path, flags, error);
  {
    std::lock_guard<std::mutex> hold(lock);
    (isFirst ? firstDone : otherReturned) = true;
  }
  changed.notify_all();
  return archive;
}

extern "C" zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t cmd0, ...) {
  zip_int64_t bitmap = ZIP_SOURCE_MAKE_COMMAND_BITMASK(cmd0);
  va_list ap;
  va_start(ap, cmd0);
  for (int cmd; (cmd = va_arg(ap, int)) >= 0;) bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(cmd);
  va_end(ap);
  if (cmd0 == ZIP_SOURCE_BEGIN_WRITE) {
    std::unique_lock<std::mutex> hold(lock);
    ++writeMasks;
    if (firstStarted && !firstHeld && otherStarted && std::this_thread::get_id() == first) {
      firstHeld = true;
      changed.notify_all();
      changed.wait_for(hold, kSafety, [] { return otherReturned; });
    }
  }
  return bitmap;
}
