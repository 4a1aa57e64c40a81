#include "converter/workerconfine.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/sanitizer.h"
#include "base/syscallfilter.h"
#include "converter/fsutil.h"

namespace kv::converter {

// --- the filter -------------------------------------------------------------------

bool InstallWorkerFilter(pid_t driver) {
  if (!TSyscallFilter::Available()) return true;
  TSyscallFilter f;
  // The picture helper's socket is a pair, which connects nothing else.
  f.Refuse(NetworkCalls, EPERM);
  for (long nr : OtherProcessCalls) {
#ifdef KV_ADDRESS_SANITIZER
    // The leak checker's thread stops the worker's one thread (whose id is
    // the pid) with ptrace as the worker ends.
    if (nr == SYS_ptrace) {
      f.RefuseWhen(nr, 1, BPF_JEQ, uint32_t(::getpid()), false, EPERM);
      continue;
    }
#endif
    f.Refuse(nr, EPERM);
  }
  // Packages are files made as any new file is (0666 less the umask) in a
  // folder made 0700 or 0777 less the umask: no mode or owner is changed,
  // no link made.
  f.Refuse(FileAttributeCalls, EPERM);
  f.Refuse(AdministratorCalls, EPERM);
  // Threads and posix_spawn's process (CLONE_VM | CLONE_VFORK) share the
  // worker's memory; a fork does not.
  f.RefuseNewProcesses(CLONE_VM);
  // Signals neither to a process group (0, below -1) nor to every process
  // (-1), nor to the driver: to itself and its picture helper.
  const TSyscallFilter::TTest none{BPF_JEQ, 0}, negative{BPF_JSET, 0x80000000u},
      parent{BPF_JEQ, uint32_t(driver)};
  for (long nr : {SYS_kill, SYS_tgkill, SYS_rt_sigqueueinfo, SYS_rt_tgsigqueueinfo})
    f.RefuseWhenAny(nr, 0, {none, negative, parent}, EPERM);
  // No typing into a terminal it may have as standard error.
  f.RefuseWhen(SYS_ioctl, 1, BPF_JEQ, uint32_t(TIOCSTI), true, EPERM);
  return f.Install();
}

// --- Landlock ---------------------------------------------------------------------

namespace {

// What headers older than the kernel may lack.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

// The ruleset as ABI 6 knows it; older kernels take a shorter one.
struct TRulesetAttr {
  uint64_t HandledFs = 0, HandledNet = 0, Scoped = 0;
};

int CreateRuleset(const TRulesetAttr* attr, size_t size, uint32_t flags) {
  return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

bool AddPathRule(int ruleset, const std::string& path, uint64_t allowed, int flags) {
  const TFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC | flags));
  if (!fd) return false;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = allowed;
  rule.parent_fd = fd.Get();
  return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// The ELF interpreter a program names (PT_INTERP), which execve opens for
// executing too; "" for none.
std::string ElfInterpreter(const std::string& program) {
  const TFd fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  Elf64_Ehdr h{};
  if (!fd || ::pread(fd.Get(), &h, sizeof h, 0) != ssize_t(sizeof h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 ||
      h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_phentsize != sizeof(Elf64_Phdr))
    return {};
  for (unsigned i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr p{};
    if (::pread(fd.Get(), &p, sizeof p, off_t(h.e_phoff + i * sizeof p)) != ssize_t(sizeof p)) return {};
    if (p.p_type != PT_INTERP || p.p_filesz == 0 || p.p_filesz > 4096) continue;
    std::string path(p.p_filesz, '\0');
    if (::pread(fd.Get(), path.data(), path.size(), off_t(p.p_offset)) != ssize_t(path.size())) return {};
    return path.substr(0, path.find('\0'));
  }
  return {};
}

}  // namespace

int LandlockAbi() {
  const int abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? abi : 0;
}

std::string WritablePlace(const workerprotocol::TMapRequest& request) {
  return request.PackageRoot.empty() ? ParentFolder(request.Package) : WithoutTrailingSeparator(request.PackageRoot);
}

bool ConfineWithLandlock(const std::string& place, const std::string& helper) {
  // ABI 1 refuses every rename into another folder, which is how a
  // package takes its place.
  const int abi = LandlockAbi();
  if (abi < 2) return true;
  // The mirror folder is made by a folder run's first conversion.
  const std::string folder = place.empty() ? "." : place;
  try {
    ForceFolder(folder);
  } catch (const TSystemError&) {
    return false;
  }
  const uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                          LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                          LANDLOCK_ACCESS_FS_REFER | (abi >= 3 ? LANDLOCK_ACCESS_FS_TRUNCATE : 0);
  TRulesetAttr attr;
  attr.HandledFs = writes | LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                   LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 4) attr.HandledNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
  if (abi >= 6) attr.Scoped = LANDLOCK_SCOPE_SIGNAL | LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
  const size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(uint64_t) : sizeof(uint64_t);
  const auto failed = [](const char* what) {
    std::fprintf(stderr, "kvconv-worker: Landlock non applicato (%s): %s\n", what, std::strerror(errno));
    return true;
  };
  const TFd ruleset(CreateRuleset(&attr, size, 0));
  if (!ruleset) return failed("landlock_create_ruleset");
  // Nothing is made or changed but below the place, nothing written there
  // is executed, nothing is executed but the helper (and its loader).
  if (!AddPathRule(ruleset.Get(), folder, writes, O_DIRECTORY)) return failed(folder.c_str());
  for (const std::string& program : {helper, ElfInterpreter(helper)}) {
    if (!program.empty()) AddPathRule(ruleset.Get(), program, LANDLOCK_ACCESS_FS_EXECUTE, 0);
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("PR_SET_NO_NEW_PRIVS");
  if (::syscall(SYS_landlock_restrict_self, ruleset.Get(), 0) != 0) return failed("landlock_restrict_self");
  return true;
}

}  // namespace kv::converter
