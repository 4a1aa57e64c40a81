#include "images/pictureservice.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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

#include "images/cairopicture.h"
#include "images/pictureprotocol.h"
#include "images/platformpicture.h"
#include "model/sanitizer.h"
#include "model/sysutil.h"


namespace kv::images {

namespace proto = protocol;

namespace {

// --- confinement ----------------------------------------------------------------

// Sets the limit, or keeps a lower one the helper was started with.
void Limit(int resource, rlim_t value) {
  if (!LowerLimit(resource, value)) std::fprintf(stderr, "kvconv-picture: setrlimit: %s\n", std::strerror(errno));
}

#if defined(__x86_64__)
constexpr uint32_t OwnArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t OwnArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t OwnArch = 0;  // no filter on other machines
#endif

// Calls newer than the system headers may know, by their numbers (the same
// on every machine since 424).
constexpr long SysFchmodat2 = 452, SysSetxattrat = 463, SysRemovexattrat = 466, SysOpenTreeAttr = 467,
               SysFileSetattr = 469;

// A seccomp filter that refuses what decoding never needs: the network, new
// processes and programs, writing or changing files, signals to others, and
// the administrator's calls (the converter may run as root).
class TFilter {
 public:
  void Load(uint32_t offset) { Stmt(BPF_LD | BPF_W | BPF_ABS, offset); }
  void Stmt(uint16_t code, uint32_t k) { F.push_back(BPF_STMT(code, k)); }
  void Jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { F.push_back(BPF_JUMP(code, k, jt, jf)); }
  void Refuse(long nr, int err) {
    Jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1);
    Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(err));
  }
  // The call nr is refused when a test of its argument (low 32 bits) comes
  // out as `refuseWhen`, else let through: BPF_JSET (has one of the bits k)
  // or BPF_JEQ (equals k).
  void RefuseWhen(long nr, int arg, uint16_t test, uint32_t k, bool refuseWhen, int err) {
    Jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 4);
    Load(ArgLow(arg));
    Jump(BPF_JMP | test | BPF_K, k, refuseWhen ? 0 : 1, refuseWhen ? 1 : 0);
    Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(err));
    Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  }
  static uint32_t ArgLow(int arg) {
    return uint32_t(offsetof(seccomp_data, args) + sizeof(uint64_t) * size_t(arg));  // little-endian machines
  }
  std::vector<sock_filter> F;
};

bool InstallFilter() {
  if (OwnArch == 0) return false;
  TFilter f;
  f.Load(offsetof(seccomp_data, arch));
  f.Jump(BPF_JMP | BPF_JEQ | BPF_K, OwnArch, 1, 0);
  f.Stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  f.Load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  // The x32 calls use other numbers.
  f.Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
  f.Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
#endif
  const long refused[] = {
      // the network
      SYS_socket, SYS_socketpair, SYS_connect, SYS_bind, SYS_listen, SYS_accept, SYS_accept4,
      // other programs and processes
      SYS_execve, SYS_execveat, SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev, SYS_pidfd_getfd, SYS_tkill,
      SYS_pidfd_send_signal, SYS_unshare, SYS_setns, SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register,
      // files changed
      SYS_unlinkat, SYS_renameat, SYS_renameat2, SYS_mkdirat, SYS_symlinkat, SYS_linkat, SYS_fchmod, SYS_fchmodat,
      SysFchmodat2, SYS_fchown, SYS_fchownat, SYS_truncate, SYS_mknodat, SYS_setxattr, SYS_lsetxattr, SYS_fsetxattr,
      SysSetxattrat, SYS_removexattr, SYS_lremovexattr, SYS_fremovexattr, SysRemovexattrat, SysFileSetattr,
      SYS_utimensat, SYS_name_to_handle_at, SYS_open_by_handle_at,
      // the administrator's calls
      SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot, SYS_open_tree, SysOpenTreeAttr, SYS_move_mount, SYS_fsopen,
      SYS_fsconfig, SYS_fsmount, SYS_fspick, SYS_mount_setattr, SYS_reboot, SYS_init_module, SYS_finit_module,
      SYS_delete_module, SYS_kexec_load, SYS_kexec_file_load, SYS_swapon, SYS_swapoff, SYS_sethostname,
      SYS_setdomainname, SYS_vhangup, SYS_bpf, SYS_perf_event_open, SYS_fanotify_init, SYS_keyctl, SYS_add_key,
      SYS_request_key, SYS_userfaultfd, SYS_quotactl, SYS_quotactl_fd, SYS_acct, SYS_settimeofday, SYS_clock_settime,
      SYS_clock_adjtime, SYS_adjtimex, SYS_syslog, SYS_setuid, SYS_setgid, SYS_setreuid, SYS_setregid, SYS_setresuid,
      SYS_setresgid, SYS_setgroups, SYS_setfsuid, SYS_setfsgid, SYS_capset,
#if defined(__x86_64__)
      SYS_fork, SYS_vfork, SYS_creat, SYS_unlink, SYS_rename, SYS_mkdir, SYS_rmdir, SYS_symlink, SYS_link,
      SYS_chmod, SYS_chown, SYS_lchown, SYS_mknod, SYS_utime, SYS_utimes, SYS_futimesat, SYS_iopl, SYS_ioperm,
#endif
  };
  for (long nr : refused) f.Refuse(nr, EPERM);
  // glibc starts threads with clone when clone3 is missing, whose flags
  // can be looked at: threads yes, processes no.
  f.Refuse(SYS_clone3, ENOSYS);
  f.RefuseWhen(SYS_clone, 0, BPF_JSET, CLONE_THREAD, false, EPERM);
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
  f.Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);

  sock_fprog prog{static_cast<unsigned short>(f.F.size()), f.F.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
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
      r.Reason = "memoria esaurita";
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
  // The helper ends with the converter, even one killed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // In a process group of its own, it is a background job to the terminal
  // that may be its standard error: one that stops background jobs writing
  // to it (stty tostop) would stop the helper at a library's message.
  std::signal(SIGTTOU, SIG_IGN);
  if (::getppid() != parent) return 1;
  // Nothing but the socket (standard input) and standard error, where the
  // libraries' messages go, also those they print on standard output.
  ::dup2(2, 1);
  ::close_range(3, ~0U, 0);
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
