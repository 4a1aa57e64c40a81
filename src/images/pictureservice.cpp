#include "images/pictureservice.h"

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/sanitizer.h"
#include "base/syscallfilter.h"
#include "base/sysutil.h"
#include "images/cairopicture.h"
#include "images/pictureprotocol.h"
#include "images/platformpicture.h"


namespace kv::images {

namespace proto = protocol;

namespace {

// --- confinement ----------------------------------------------------------------

// Sets the limit, or keeps a lower one the helper was started with.
void Limit(int resource, rlim_t value) {
  if (!LowerLimit(resource, value)) std::fprintf(stderr, "kvconv-picture: setrlimit: %s\n", std::strerror(errno));
}

// A seccomp filter that refuses what decoding never needs: the network, new
// processes and programs, writing or changing files, signals to others, and
// the administrator's calls (the converter may run as root).
bool InstallFilter() {
  if (!TSyscallFilter::Available()) return false;
  TSyscallFilter f;
  f.Refuse(NetworkCalls, EPERM);
  f.Refuse(SYS_socketpair, EPERM);
  f.Refuse(ProgramCalls, EPERM);
  f.Refuse(OtherProcessCalls, EPERM);
  f.Refuse(FileMakingCalls, EPERM);
  f.Refuse(FileAttributeCalls, EPERM);
  f.Refuse(AdministratorCalls, EPERM);
  // Threads yes, processes no.
  f.RefuseNewProcesses(CLONE_THREAD);
  // Files are opened for reading only (the fonts of SVG texts).
  const uint32_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
  f.RefuseWhen(SYS_openat, 2, BPF_JSET, writing, true, EACCES);
  f.Refuse(SYS_openat2, ENOSYS);
#if defined(__x86_64__)
  f.RefuseWhen(SYS_open, 1, BPF_JSET, writing, true, EACCES);
#endif
  // Signals only to itself (abort raises one).
  const uint32_t self = uint32_t(::getpid());
  for (long nr : {SYS_kill, SYS_tgkill, SYS_rt_sigqueueinfo, SYS_rt_tgsigqueueinfo})
    f.RefuseWhen(nr, 0, BPF_JEQ, self, false, EPERM);
  // No typing into a terminal it may have as standard error.
  f.RefuseWhen(SYS_ioctl, 1, BPF_JEQ, uint32_t(TIOCSTI), true, EPERM);
  return f.Install();
}

void Confine(rlim_t memory, rlim_t lifetimeCpu) {
  Limit(RLIMIT_CORE, 0);
  Limit(RLIMIT_CPU, lifetimeCpu);
  Limit(RLIMIT_NOFILE, 256);
#ifndef KV_SANITIZER_MEMORY
  Limit(RLIMIT_AS, memory);
#else
  (void)memory;
#endif
  if (!InstallFilter()) std::fprintf(stderr, "kvconv-picture: system call filter not available\n");
}

// --- requests and replies -----------------------------------------------------------

bool ReadAll(int fd, void* to, size_t size) { return ReadFully(fd, to, size) == size; }

struct TResult {
  proto::TReply Reply;
  std::string Reason;
  cairo_surface_t* Pixels = nullptr;  // borrowed from the picture answered
};

bool Send(int fd, const TResult& r) {
  proto::TReply reply = r.Reply;
  reply.ReasonLength = static_cast<uint32_t>(std::min<size_t>(r.Reason.size(), proto::MaxReasonLength));
  if (r.Pixels) {
    cairo_surface_flush(r.Pixels);
    reply.PixelsWidth = cairo_image_surface_get_width(r.Pixels);
    reply.PixelsHeight = cairo_image_surface_get_height(r.Pixels);
  }
  if (!SendFully(fd, &reply, sizeof reply) || !SendFully(fd, r.Reason.data(), reply.ReasonLength)) return false;
  if (!r.Pixels) return true;
  const uint8_t* data = cairo_image_surface_get_data(r.Pixels);
  const size_t row = size_t(reply.PixelsWidth) * 4, stride = size_t(cairo_image_surface_get_stride(r.Pixels));
  // ARGB32 rows have no padding: the pixels go in one piece.
  if (stride == row) return SendFully(fd, data, row * size_t(reply.PixelsHeight));
  for (int32_t y = 0; y < reply.PixelsHeight; ++y) {
    if (!SendFully(fd, data + size_t(y) * stride, row)) return false;
  }
  return true;
}

// The SVG document last decoded or drawn, kept parsed for the drawings that
// follow its decoding.
struct TSvgCache {
  TBytes Bytes;
  std::shared_ptr<const TElementPicture> Holder;
  const TCairoPicture* Picture = nullptr;
};

// Answers one decoding; `kept` holds the picture the reply's pixels belong to.
TResult DecodeOne(const TPictureDecoder& decoder, const std::string& kind, TBytes& data,
                  std::shared_ptr<const TElementPicture>& kept, TSvgCache& cache) {
  TResult r;
  kept = decoder.Decode(kind, data);
  const TElementPicture* pic = kept.get();
  r.Reply.Family = pic && pic->Family() == TPictureFamily::Cairo ? proto::fmCairo : proto::fmPlatform;
  if (!pic || pic->Width() <= 0 || pic->Height() <= 0) return r;
  r.Reply.Width = pic->Width();
  r.Reply.Height = pic->Height();
  if (const auto* p = dynamic_cast<const TPlatformPicture*>(pic)) {
    r.Reply.Status = proto::stDone;
    r.Reply.PlatformKind = static_cast<uint32_t>(p->Kind());
    r.Reply.Transparent = p->Transparent();
    r.Reply.TransparentColor = static_cast<uint32_t>(p->TransparentColor());
    r.Pixels = p->Surface();
  } else if (const auto* c = dynamic_cast<const TCairoPicture*>(pic)) {
    r.Reply.Status = proto::stDone;
    r.Reply.Svg = c->IsSvg();
    r.Pixels = c->Pixels();
    if (c->IsSvg()) cache = {std::move(data), kept, c};
  } else {
    r.Reply.Status = proto::stRefused;
    r.Reason = "decodificatore sconosciuto";
  }
  return r;
}

TResult RenderOne(const proto::TRequest& q, TBytes& data, TSurfacePtr& drawn, TSvgCache& cache) {
  TResult r;
  r.Reply.Family = proto::fmCairo;
  r.Reply.Svg = 1;
  if (!cache.Picture || cache.Bytes != data) {
    std::shared_ptr<const TElementPicture> pic = TCairoPicture::FromSvg(data);
    cache = {std::move(data), pic, static_cast<const TCairoPicture*>(pic.get())};
  }
  const TSvgRenderer* renderer = cache.Picture->Renderer();
  if (!renderer) return r;
  drawn = renderer->RenderPart(q.CellWidth, q.CellHeight, TRect{q.PartLeft, q.PartTop, q.PartRight, q.PartBottom});
  if (!drawn) return r;
  r.Reply.Status = proto::stDone;
  r.Reply.Width = cache.Picture->Width();
  r.Reply.Height = cache.Picture->Height();
  r.Pixels = drawn.get();
  return r;
}

[[noreturn]] void Serve(int fd, const TPictureDecoder& decoder) {
  TSvgCache cache;
  for (;;) {
    proto::TRequest q;
    // The converter closing the socket ends the helper; nothing is left to
    // clean up, so it ends at once.
    if (!ReadAll(fd, &q, sizeof q)) ::_exit(0);
    if (q.Magic != proto::RequestMagic || q.KindLength > proto::MaxKindLength ||
        (q.Op != proto::opDecode && q.Op != proto::opRenderSvg))
      ::_exit(3);
    std::string kind(q.KindLength, '\0');
    if (!ReadAll(fd, kind.data(), kind.size())) ::_exit(0);
    TResult r;
    std::shared_ptr<const TElementPicture> kept;
    TSurfacePtr drawn;
    bool fatal = false;
    try {
      TBytes data(static_cast<size_t>(q.DataLength));
      if (!ReadAll(fd, data.data(), data.size())) ::_exit(0);
      r = q.Op == proto::opDecode ? DecodeOne(decoder, kind, data, kept, cache) : RenderOne(q, data, drawn, cache);
    } catch (const std::exception&) {  // out of memory, in all likelihood
      fatal = true;
    }
    // A picture that saw an allocation fail is not trusted to be whole, and
    // the helper with its memory spent ends.
    if (fatal || TakeAllocationFailure()) {
      r = TResult{};
      r.Reply.Status = proto::stRefused;
      r.Reason = OutOfMemoryText;
      fatal = true;
    }
    if (!Send(fd, r) || fatal) ::_exit(0);
    kept.reset();
    drawn.reset();
  }
}

}  // namespace

int PictureHelperMain(int argc, char** argv, const TPictureDecoder& Decoder) {
  if (argc != 5 || std::strcmp(argv[1], "--serve") != 0) {
    std::fprintf(stderr, "kvconv-picture: decodes the pictures of maps for kvconv, which starts it\n");
    return 2;
  }
  const long parent = std::strtol(argv[2], nullptr, 10);
  const unsigned long long memory = std::strtoull(argv[3], nullptr, 10);
  const unsigned long long lifetimeCpu = std::strtoull(argv[4], nullptr, 10);
  if (!EndWithParent(parent)) return 1;
  KeepOnlySocketAndStandardError();
  // One malloc arena: every thread's arena would reserve address space.
  // Pictures' buffers come from the heap and stay there for the next one,
  // rather than fresh pages from the system for every picture.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  Confine(static_cast<rlim_t>(memory), static_cast<rlim_t>(lifetimeCpu));
  Serve(0, Decoder);
}

}  // namespace kv::images
