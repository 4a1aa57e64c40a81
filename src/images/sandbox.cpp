#include "images/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "base/files.h"
#include "base/sysutil.h"
#include "images/pictureprotocol.h"
#include "images/platformpicture.h"

extern char** environ;

namespace kv::images {

namespace proto = protocol;

namespace {

// The bounds, as a user reads them in a refusal.
std::string LimitsText(const TSandboxLimits& l) {
  // The shift by 20 turns bytes into whole megabytes: the default of 1 << 30 bytes reads 1024 MB.
  return "limiti: " + FormatSeconds(l.CpuSeconds) + " s di calcolo, " + std::to_string(l.MemoryBytes >> 20) +
         " MB di memoria";
}

// ".SVG" becomes "SVG"; a lone dot or a kind without a leading dot stays as it is.
std::string KindName(const std::string& kind) { return kind.size() > 1 && kind[0] == '.' ? kind.substr(1) : kind; }

// The variables the helper is given: what the libraries inside need to find
// fonts and their configuration, the locale, and the sanitizers' options.
std::vector<std::string> HelperEnvironment() {
  static const char* const keep[] = {"HOME",          "LANG",           "LANGUAGE",       "LC_ALL",
                                     "LC_CTYPE",      "LC_MESSAGES",    "XDG_DATA_HOME",  "XDG_DATA_DIRS",
                                     "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CACHE_HOME", "FONTCONFIG_FILE",
                                     "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                     "LSAN_OPTIONS",  "TSAN_OPTIONS"};
  std::vector<std::string> env;
  for (const char* name : keep) {
    // A variable that is not set is left out rather than passed as an empty one, which a library
    // could read differently.
    if (const char* v = ::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  // SVG filters would otherwise start a thread per core.
  env.emplace_back("RAYON_NUM_THREADS=1");
  return env;
}

// The steady clock does not jump when the system time is set, so a clock change cannot trip the
// wall limit.
double Elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// What Exchange sends, in this order: the raw header, Kind, then the bytes of Data. The lengths in
// Header must match the two that follow. Data is borrowed, so the caller's bytes have to live
// until Ask returns, a second attempt included.
struct TPictureSandbox::TRequestParts {
  proto::TRequest Header;
  std::string Kind;
  const TBytes* Data = nullptr;
};

// What Exchange fills in: Reply byte by byte from the socket, then Reason and Pixels, both sized
// from Reply. Pixels stays null when the reply announces none.
struct TPictureSandbox::TAnswer {
  proto::TReply Reply;
  std::string Reason;
  TSurfacePtr Pixels;
};

std::string TPictureSandbox::DefaultHelperPath() {
#ifndef KV_PICTURE_HELPER_INSTALLED
#define KV_PICTURE_HELPER_INSTALLED nullptr
#endif
#ifndef KV_PICTURE_HELPER_BUILT
#define KV_PICTURE_HELPER_BUILT nullptr
#endif
  return HelperProgramPath("kvconv-picture", KV_PICTURE_HELPER_INSTALLED, KV_PICTURE_HELPER_BUILT);
}

TPictureSandbox::TPictureSandbox(const TSandboxLimits& Limits, std::string HelperPath)
    : FLimits(Limits), FHelperPath(std::move(HelperPath)) {}

std::shared_ptr<TPictureSandbox> TPictureSandbox::Create(const TSandboxLimits& Limits, std::string HelperPath) {
  // The constructor is private, which std::make_shared could not reach. The object must be owned
  // by a shared_ptr because Decode calls shared_from_this for SVG pictures.
  return std::shared_ptr<TPictureSandbox>(new TPictureSandbox(Limits, std::move(HelperPath)));
}

TPictureSandbox::~TPictureSandbox() {
  // SVG renderers own a share of the sandbox, so this runs only after the last of them is gone.
  std::lock_guard<std::mutex> hold(FLock);
  Stop();
}

pid_t TPictureSandbox::HelperPid() const {
  std::lock_guard<std::mutex> hold(FLock);
  return FPid;
}

TSandboxReport TPictureSandbox::TakeReport() {
  std::lock_guard<std::mutex> hold(FLock);
  TSandboxReport r = std::move(FReport);
  // A moved-from report has unspecified contents; the assignment makes the new record really
  // empty.
  FReport = {};
  return r;
}

std::string TPictureSandbox::Unavailable() const {
  std::lock_guard<std::mutex> hold(FLock);
  return FReport.Unavailable;
}

void TPictureSandbox::Report(std::vector<std::string>& List, std::string Text) const {
  // Equal texts are kept once, so two pictures of the same kind dropped for the same reason make
  // one entry.
  for (const std::string& t : List) {
    if (t == Text) return;
  }
  List.push_back(std::move(Text));
}

TResult<> TPictureSandbox::Start() const {
  if (!IsExecutable(FHelperPath))
    return Failed(SysMessage("impossibile avviare il programma delle immagini", FHelperPath, errno));
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return Failed("impossibile avviare il programma delle immagini: " + SystemReason(errno));
  // Room for a picture's pixels in one go, rather than a switch between
  // the processes for every few kilobytes.
  const int buffer = 1 << 20;
  for (int fd : sv) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  // A process group of its own: Ctrl-C on the terminal stops the run after
  // the current map, which still needs its pictures.
  const THelperSpawnAttributes attr;

  const std::string parent = std::to_string(::getpid());
  const std::string memory = std::to_string(FLimits.MemoryBytes);
  // The helper's own backstop on CPU time over its whole life; the sandbox
  // replaces it long before (see Ask).
  const std::string lifetimeCpu = std::to_string(static_cast<long>(std::ceil(FLimits.CpuSeconds)) * 30 + 60);
  std::vector<char*> argv = {const_cast<char*>(FHelperPath.c_str()), const_cast<char*>("--serve"),
                             const_cast<char*>(parent.c_str()), const_cast<char*>(memory.c_str()),
                             const_cast<char*>(lifetimeCpu.c_str()), nullptr};
  std::vector<std::string> env = HelperEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, FHelperPath.c_str(), &actions, attr.Get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (err != 0) {
    ::close(sv[0]);
    return Failed(SysMessage("impossibile avviare il programma delle immagini", FHelperPath, err));
  }
  ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  FPid = pid;
  FSocket = sv[0];
  FJobs = 0;
  FHasCpuClock = ::clock_getcpuclockid(pid, &FCpuClock) == 0;
  return {};
}

// May be called with no helper running, and more than once: both fields go back to -1, and each
// step checks its own field first.
void TPictureSandbox::Stop() const {
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
  // The check matters because kill with -1 would signal every process this user may signal.
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    // Waiting reaps the killed process so that no zombie stays behind; a wait interrupted by a
    // signal is repeated.
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  FPid = -1;
}

// How the helper ended, reaping it; called once its socket reported the end.
std::string TPictureSandbox::Ended() const {
  int status = 0;
  pid_t r = 0;
  // The socket closes as the process ends; give it a moment to be reaped.
  for (int i = 0; i < 200; ++i) {
    // Up to 200 tries with 5 ms between them make about one second. WNOHANG keeps a helper that
    // closed its socket but still runs from blocking the converter here.
    r = ::waitpid(FPid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) break;
    ::usleep(5000);
  }
  std::string what;
  if (r == FPid && WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // The abbreviation comes without its prefix and is null for an unknown number: signal 11 reads
    // "segnale 11, SIGSEGV".
    const char* name = ::sigabbrev_np(sig);
    what = "il programma delle immagini si è interrotto (segnale " + std::to_string(sig) +
           (name ? std::string(", SIG") + name : std::string()) + ")";
  } else if (r == FPid && WIFEXITED(status)) {
    what = "il programma delle immagini è terminato (stato " + std::to_string(WEXITSTATUS(status)) + ")";
  } else {
    what = "il programma delle immagini ha chiuso la comunicazione";
  }
  // A reaped process ID may be given to another process, so it is forgotten before Stop, which
  // then only closes the socket. A helper still running keeps its ID and is killed there.
  if (r == FPid) FPid = -1;
  Stop();
  return what;
}

namespace {


// Reads into `to` what the socket has; false at its end or on an error.
bool ReadSome(int fd, uint8_t* to, size_t want, size_t& got) {
  const ssize_t n = ::recv(fd, to, want, 0);
  if (n > 0) {
    got += static_cast<size_t>(n);
    return true;
  }
  // Nothing to read yet counts as success with got unchanged, and the caller polls again. A result
  // of 0 is the end of the stream.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  return false;
}

// Checks the reply header before any of its sizes is used to allocate or read. The request decides
// what fits, so a well-formed reply to another question is refused too.
bool ReplyFits(const proto::TReply& r, const proto::TRequest& q) {
  if (r.Magic != proto::ReplyMagic || r.Status > proto::stRefused || r.Family > proto::fmCairo ||
      r.ReasonLength > proto::MaxReasonLength || r.PixelsWidth < 0 || r.PixelsHeight < 0)
    return false;
  // One positive side is enough to count as pixels, so that 5 x 0 goes on to PictureSizeAllowed
  // and is refused there.
  const bool pixels = r.PixelsWidth > 0 || r.PixelsHeight > 0;
  if (pixels && (r.Status != proto::stDone || !PictureSizeAllowed(r.PixelsWidth, r.PixelsHeight))) return false;
  if (r.Status != proto::stDone) return true;
  // A drawing must have exactly the size of the part asked for: left 0, right 100, top 200, bottom
  // 300 needs 100 x 100 pixels.
  if (q.Op == proto::opRenderSvg)
    return r.PixelsWidth == q.PartRight - q.PartLeft && r.PixelsHeight == q.PartBottom - q.PartTop;
  if (r.Family == proto::fmCairo && r.Svg) {
    // A document's size is capped like the canvas's, its pixels only drawn
    // within the picture limits.
    return r.Width > 0 && r.Height > 0 && r.Width <= render::TBitmap::MaxSide &&
           r.Height <= render::TBitmap::MaxSide && (!pixels || (r.PixelsWidth == r.Width && r.PixelsHeight == r.Height));
  }
  // Decode casts this number to TPlatformKind, so values outside the enumeration, and Empty, stop
  // here.
  if (r.Family == proto::fmPlatform &&
      (r.PlatformKind < uint32_t(TPlatformKind::Bitmap) || r.PlatformKind > uint32_t(TPlatformKind::Metafile)))
    return false;
  // Pictures other than SVG must come with pixels, at the full size the reply states.
  return pixels && r.PixelsWidth == r.Width && r.PixelsHeight == r.Height;
}

}  // namespace

// One request and its answer within the limits: Done with the answer, Ended
// when the helper ended (crashed) or broke the protocol, Limit when it was
// stopped for going over a limit. Why says what happened.
TPictureSandbox::TExchange TPictureSandbox::Exchange(const TRequestParts& Request, TAnswer& Answer,
                                                     std::string& Why) const {
  const auto started = std::chrono::steady_clock::now();
  timespec cpu0{};
  if (FHasCpuClock) ::clock_gettime(FCpuClock, &cpu0);
  const auto cpuUsed = [&]() {
    timespec now{};
    if (!FHasCpuClock || ::clock_gettime(FCpuClock, &now) != 0) return 0.0;
    return double(now.tv_sec - cpu0.tv_sec) + double(now.tv_nsec - cpu0.tv_nsec) / 1e9;
  };

  // What goes out: the header, the kind, the data.
  const std::pair<const uint8_t*, size_t> out[] = {
      {reinterpret_cast<const uint8_t*>(&Request.Header), sizeof Request.Header},
      {reinterpret_cast<const uint8_t*>(Request.Kind.data()), Request.Kind.size()},
      {Request.Data ? Request.Data->data() : nullptr, Request.Data ? Request.Data->size() : 0}};
  size_t part = 0, sent = 0;
  // What comes back: the header, then the reason and the pixels.
  size_t headerGot = 0, reasonGot = 0, pixelsGot = 0, pixelsSize = 0;
  bool haveHeader = false;
  uint8_t* pixels = nullptr;

  for (;;) {
    while (part < std::size(out) && sent == out[part].second) {
      ++part;
      sent = 0;
    }
    const bool done = part == std::size(out) && haveHeader && reasonGot == Answer.Reason.size() && pixelsGot == pixelsSize;
    if (done) break;

    pollfd p{FSocket, short(POLLIN | (part < std::size(out) ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) {
      Why = "comunicazione con il programma delle immagini non riuscita: " + SystemReason(errno);
      Stop();
      return TExchange::Ended;
    }
    if (ready > 0 && (p.revents & POLLOUT) && part < std::size(out)) {
      const ssize_t n = ::send(FSocket, out[part].first + sent, out[part].second - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Why = Ended();
        return TExchange::Ended;
      }
    }
    if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      bool alive;
      if (!haveHeader) {
        alive = ReadSome(FSocket, reinterpret_cast<uint8_t*>(&Answer.Reply) + headerGot,
                         sizeof Answer.Reply - headerGot, headerGot);
        if (alive && headerGot == sizeof Answer.Reply) {
          if (!ReplyFits(Answer.Reply, Request.Header)) {
            Why = "risposta non valida del programma delle immagini";
            Stop();
            return TExchange::Ended;
          }
          haveHeader = true;
          Answer.Reason.resize(Answer.Reply.ReasonLength);
          if (Answer.Reply.PixelsWidth > 0) {
            Answer.Pixels.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Answer.Reply.PixelsWidth,
                                                           Answer.Reply.PixelsHeight));
            if (cairo_surface_status(Answer.Pixels.get()) != CAIRO_STATUS_SUCCESS ||
                cairo_image_surface_get_stride(Answer.Pixels.get()) != Answer.Reply.PixelsWidth * 4) {
              Why = "memoria insufficiente per l'immagine";
              Stop();
              return TExchange::Limit;
            }
            pixels = cairo_image_surface_get_data(Answer.Pixels.get());
            pixelsSize = size_t(Answer.Reply.PixelsWidth) * size_t(Answer.Reply.PixelsHeight) * 4;
          }
        }
      } else if (reasonGot < Answer.Reason.size()) {
        alive = ReadSome(FSocket, reinterpret_cast<uint8_t*>(Answer.Reason.data()) + reasonGot,
                         Answer.Reason.size() - reasonGot, reasonGot);
      } else {
        alive = ReadSome(FSocket, pixels + pixelsGot, pixelsSize - pixelsGot, pixelsGot);
      }
      if (!alive) {
        Why = Ended();
        return TExchange::Ended;
      }
    }
    if (cpuUsed() > FLimits.CpuSeconds) {
      Why = "elaborazione oltre il limite di " + FormatSeconds(FLimits.CpuSeconds) + " s di calcolo";
      Stop();
      return TExchange::Limit;
    }
    if (Elapsed(started) > FLimits.WallSeconds) {
      Why = "nessuna risposta entro " + FormatSeconds(FLimits.WallSeconds) + " s";
      Stop();
      return TExchange::Limit;
    }
  }
  if (Answer.Pixels) cairo_surface_mark_dirty(Answer.Pixels.get());
  return TExchange::Done;
}

TPictureSandbox::TAsk TPictureSandbox::Ask(const TRequestParts& Request, TAnswer& Answer, std::string& Why) const {
  // A helper that has used much CPU time is replaced before its own
  // lifetime limit could end it in the middle of a picture.
  if (FPid > 0 && FHasCpuClock) {
    timespec used{};
    if (::clock_gettime(FCpuClock, &used) == 0 && used.tv_sec > static_cast<long>(FLimits.CpuSeconds * 15 + 30))
      Stop();
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (FPid < 0) {
      if (const TResult<> started = Start(); !started) {
        FReport.Unavailable = started.Why();
        return TAsk::Unavailable;
      }
    }
    const bool fresh = FJobs == 0;
    ++FJobs;
    Answer = TAnswer{};
    const TExchange r = Exchange(Request, Answer, Why);
    if (r == TExchange::Done) {
      if (Answer.Reply.Status != proto::stRefused) return TAsk::Done;
      // The helper gave up on this picture (out of memory): it is not
      // asked again.
      Why = Answer.Reason.empty() ? "rifiutata dal programma delle immagini" : Answer.Reason;
      Stop();
      break;
    }
    if (r == TExchange::Limit) return TAsk::Dropped;  // the reason names the limit
    // A helper that had served other pictures may have ended for what they
    // left behind; a fresh one gives the verdict on this picture.
    if (fresh) break;
  }
  // A crash may be the memory limit reached inside a library.
  Why += " (" + LimitsText(FLimits) + ")";
  return TAsk::Dropped;
}

namespace {

std::unique_ptr<TElementPicture> EmptyOf(TPictureFamily family) {
  if (family == TPictureFamily::Cairo) return std::make_unique<TCairoPicture>();
  return std::make_unique<TPlatformPicture>();
}

// Draws an SVG document through the sandbox.
class TSandboxSvgRenderer final : public TSvgRenderer {
 public:
  TSandboxSvgRenderer(std::shared_ptr<const TPictureSandbox> Sandbox, TBytes Svg)
      : FSandbox(std::move(Sandbox)), FSvg(std::move(Svg)) {}
  // A document that could not be drawn at a cell size is not asked for at
  // that size again: a large picture is drawn in many parts, band by band.
  TSurfacePtr RenderPart(int32_t CellW, int32_t CellH, const TRect& Part) const override {
    {
      // The lock covers the lookup only and is released before the drawing, which can take
      // seconds. Two threads may therefore both try the same size once.
      std::lock_guard<std::mutex> hold(FLock);
      if (FFailed.count({CellW, CellH})) return nullptr;
    }
    TSurfacePtr pixels = FSandbox->RenderSvg(FSvg, CellW, CellH, Part);
    if (!pixels) {
      std::lock_guard<std::mutex> hold(FLock);
      // The cell size is the key, not the part: one failed band of an 800 x 600 cell ends the
      // attempts for its other bands too.
      FFailed.insert({CellW, CellH});
    }
    return pixels;
  }

 private:
  std::shared_ptr<const TPictureSandbox> FSandbox;
  TBytes FSvg;
  mutable std::mutex FLock;
  mutable std::set<std::pair<int32_t, int32_t>> FFailed;
};

}  // namespace

std::unique_ptr<TElementPicture> TPictureSandbox::Decode(const std::string& Kind, const TBytes& Bytes) const {
  std::string kind = Kind;
  for (char& c : kind) c = AsciiUpper(c);
  const TPictureFamily family = PictureFamilyOf(kind);
  if (kind.size() > proto::MaxKindLength) return EmptyOf(family);
  TRequestParts rq;
  rq.Header.Op = proto::opDecode;
  rq.Header.KindLength = static_cast<uint32_t>(kind.size());
  rq.Header.DataLength = Bytes.size();
  rq.Kind = kind;
  rq.Data = &Bytes;
  TAnswer a;
  {
    std::lock_guard<std::mutex> hold(FLock);
    std::string why;
    const TAsk asked = Ask(rq, a, why);
    if (asked == TAsk::Dropped) {
      Report(FReport.Dropped, "immagine " + KindName(kind) + " scartata: " + why);
      return std::make_unique<TUndecodedPicture>(family, TBytes{}, kind, "scartata: " + why);
    }
    if (asked != TAsk::Done) return EmptyOf(family);
  }
  const proto::TReply& r = a.Reply;
  const TPictureFamily replied = r.Family == proto::fmCairo ? TPictureFamily::Cairo : TPictureFamily::Platform;
  if (r.Status != proto::stDone) return EmptyOf(replied);
  if (replied == TPictureFamily::Platform) {
    TPlatformPixels px;
    px.Kind = static_cast<TPlatformKind>(r.PlatformKind);
    px.Surface = a.Pixels.release();
    px.Transparent = r.Transparent != 0;
    px.TransparentColor = static_cast<TColor>(r.TransparentColor);
    return std::make_unique<TPlatformPicture>(px, Bytes);
  }
  if (!r.Svg) return TCairoPicture::FromDecodedPng(Bytes, std::move(a.Pixels));
  return TCairoPicture::FromDecodedSvg(Bytes, r.Width, r.Height, std::move(a.Pixels),
                                       std::make_shared<const TSandboxSvgRenderer>(shared_from_this(), Bytes));
}

TSurfacePtr TPictureSandbox::RenderSvg(const TBytes& Svg, int32_t CellW, int32_t CellH, const TRect& Part) const {
  if (CellW <= 0 || CellH <= 0 || Part.Left < 0 || Part.Top < 0 || Part.Right > CellW || Part.Bottom > CellH ||
      !PictureSizeAllowed(int64_t{Part.Right} - Part.Left, int64_t{Part.Bottom} - Part.Top))
    return nullptr;
  TRequestParts rq;
  rq.Header.Op = proto::opRenderSvg;
  rq.Header.KindLength = 4;
  rq.Header.DataLength = Svg.size();
  rq.Header.CellWidth = CellW;
  rq.Header.CellHeight = CellH;
  rq.Header.PartLeft = Part.Left;
  rq.Header.PartTop = Part.Top;
  rq.Header.PartRight = Part.Right;
  rq.Header.PartBottom = Part.Bottom;
  rq.Kind = ".SVG";
  rq.Data = &Svg;
  TAnswer a;
  std::lock_guard<std::mutex> hold(FLock);
  std::string why;
  const TAsk asked = Ask(rq, a, why);
  if (asked == TAsk::Dropped) Report(FReport.NotDrawn, "immagine SVG non disegnata: " + why);
  if (asked != TAsk::Done) return nullptr;
  if (a.Reply.Status != proto::stDone) return nullptr;
  return std::move(a.Pixels);
}

}  // namespace kv::images
