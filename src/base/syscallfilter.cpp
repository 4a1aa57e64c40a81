/*
 * Builds a classic BPF program for seccomp, instruction by instruction, and installs it on the
 * calling process. The constructor checks the architecture and leaves the call number in the
 * accumulator. Each rule compares that number and either ends in a verdict or skips to the next
 * rule with the number still loaded. The first verdict reached wins, so the order of the rules
 * matters, and Install comes last because it appends the final allow.
 */
#include "base/syscallfilter.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace kv {

namespace {

#if defined(__x86_64__)
constexpr uint32_t OwnArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t OwnArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t OwnArch = 0;  // no filter on other machines
#endif

}  // namespace

const std::initializer_list<long> NetworkCalls = {SYS_socket, SYS_connect, SYS_bind,
                                                  SYS_listen, SYS_accept,  SYS_accept4};

const std::initializer_list<long> OtherProcessCalls = {
    SYS_ptrace,      SYS_process_vm_readv, SYS_process_vm_writev, SYS_pidfd_getfd,       SYS_tkill,
    SYS_pidfd_send_signal, SYS_unshare,    SYS_setns,             SYS_io_uring_setup,    SYS_io_uring_enter,
    SYS_io_uring_register};

// The calls under the x86-64 condition are older forms for which AArch64 has no numbers, so naming
// them there would not compile.
const std::initializer_list<long> FileAttributeCalls = {
    SYS_symlinkat, SYS_linkat,      SYS_fchmod,       SYS_fchmodat,       SysFchmodat2,
    SYS_fchown,    SYS_fchownat,    SYS_truncate,     SYS_mknodat,        SYS_setxattr,
    SYS_lsetxattr, SYS_fsetxattr,   SysSetxattrat,    SYS_removexattr,    SYS_lremovexattr,
    SYS_fremovexattr, SysRemovexattrat, SysFileSetattr, SYS_utimensat,    SYS_name_to_handle_at,
    SYS_open_by_handle_at,
#if defined(__x86_64__)
    SYS_symlink,   SYS_link,        SYS_chmod,        SYS_chown,          SYS_lchown,
    SYS_mknod,     SYS_utime,       SYS_utimes,       SYS_futimesat,
#endif
};

const std::initializer_list<long> FileMakingCalls = {SYS_unlinkat, SYS_renameat, SYS_renameat2, SYS_mkdirat,
#if defined(__x86_64__)
                                                     SYS_creat,    SYS_unlink,   SYS_rename,    SYS_mkdir,
                                                     SYS_rmdir,
#endif
};

const std::initializer_list<long> ProgramCalls = {SYS_execve, SYS_execveat};

const std::initializer_list<long> ForkCalls = {
#if defined(__x86_64__)
    SYS_fork, SYS_vfork,
#endif
};

const std::initializer_list<long> AdministratorCalls = {
    SYS_mount,         SYS_umount2,         SYS_pivot_root,     SYS_chroot,     SYS_open_tree,
    SysOpenTreeAttr,   SYS_move_mount,      SYS_fsopen,         SYS_fsconfig,   SYS_fsmount,
    SYS_fspick,        SYS_mount_setattr,   SYS_reboot,         SYS_init_module, SYS_finit_module,
    SYS_delete_module, SYS_kexec_load,      SYS_kexec_file_load, SYS_swapon,    SYS_swapoff,
    SYS_sethostname,   SYS_setdomainname,   SYS_vhangup,        SYS_bpf,        SYS_perf_event_open,
    SYS_fanotify_init, SYS_keyctl,          SYS_add_key,        SYS_request_key, SYS_userfaultfd,
    SYS_quotactl,      SYS_quotactl_fd,     SYS_acct,           SYS_settimeofday, SYS_clock_settime,
    SYS_clock_adjtime, SYS_adjtimex,        SYS_syslog,         SYS_setuid,     SYS_setgid,
    SYS_setreuid,      SYS_setregid,        SYS_setresuid,      SYS_setresgid,  SYS_setgroups,
    SYS_setfsuid,      SYS_setfsgid,        SYS_capset,
#if defined(__x86_64__)
    SYS_iopl,          SYS_ioperm,
#endif
};

TSyscallFilter::TSyscallFilter() {
  Load(offsetof(seccomp_data, arch));
  // Jump counts are instructions to skip: a match skips the kill, anything else falls into it.
  // This precedes the rules because one number means different calls on different architectures.
  Jump(BPF_JMP | BPF_JEQ | BPF_K, OwnArch, 1, 0);
  Stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  Load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  // The x32 calls use other numbers.
  Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
  // Numbers from 0x40000000 up fall into this refusal; lower ones jump over it.
  Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
#endif
}

bool TSyscallFilter::Available() { return OwnArch != 0; }

void TSyscallFilter::Load(uint32_t offset) { Stmt(BPF_LD | BPF_W | BPF_ABS, offset); }

void TSyscallFilter::Stmt(uint16_t code, uint32_t k) { F.push_back(BPF_STMT(code, k)); }

void TSyscallFilter::Jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { F.push_back(BPF_JUMP(code, k, jt, jf)); }

uint32_t TSyscallFilter::ArgLow(int arg) {
  // Each argument takes 8 bytes with its low half first, so argument 2 is read 16 bytes after the
  // start of args.
  return uint32_t(offsetof(seccomp_data, args) + sizeof(uint64_t) * size_t(arg));  // little-endian machines
}

void TSyscallFilter::Refuse(long nr, int err) {
  // An equal number falls into the refusal; another skips that one instruction.
  Jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1);
  Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(err));
}

void TSyscallFilter::Refuse(std::initializer_list<long> calls, int err) {
  for (long nr : calls) Refuse(nr, err);
}

void TSyscallFilter::RefuseWhen(long nr, int arg, uint16_t test, uint32_t k, bool refuseWhen, int err) {
  // Another call skips the four instructions below and keeps its number loaded. For this call the
  // load replaces the number with the argument, so the rule must end in a verdict, and later rules
  // for the same call are not reached.
  Jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 4);
  Load(ArgLow(arg));
  // With refuseWhen true, a test that holds falls into the refusal and one that fails skips to the
  // allow; with false the two are swapped.
  Jump(BPF_JMP | test | BPF_K, k, refuseWhen ? 0 : 1, refuseWhen ? 1 : 0);
  Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(err));
  Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
}

void TSyscallFilter::RefuseWhenAny(long nr, int arg, std::initializer_list<TTest> tests, int err) {
  // The call, its argument, each test jumping to the refusal, then the
  // call let through, then the refusal.
  const uint8_t n = static_cast<uint8_t>(tests.size());
  // The load, the n tests, the allow and the refusal make the n + 3 instructions another call
  // skips.
  Jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, uint8_t(n + 3));
  Load(ArgLow(arg));
  uint8_t left = n;
  // A test that holds skips the remaining tests and the allow. With two tests the first skips 2
  // instructions and the second 1, both landing on the refusal; a test that fails goes on to the
  // next line.
  for (const TTest& t : tests) Jump(BPF_JMP | t.Test | BPF_K, t.K, left--, 0);
  Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(err));
}

void TSyscallFilter::RefuseNewProcesses(uint32_t allowed) {
  Refuse(ForkCalls, EPERM);
  // clone3 keeps its flags in memory behind a pointer, which a filter cannot read. ENOSYS, unlike
  // EPERM, makes glibc fall back to clone.
  Refuse(SYS_clone3, ENOSYS);
  // clone's flags are its argument 0; a call that has no bit of `allowed` is refused.
  RefuseWhen(SYS_clone, 0, BPF_JSET, allowed, false, EPERM);
}

bool TSyscallFilter::Install() {
  // With OwnArch 0 the architecture check would match no real machine and kill the process at its
  // next call.
  if (!Available()) return false;
  Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog prog{static_cast<unsigned short>(F.size()), F.data()};
  // The kernel takes a filter from an unprivileged process only once this is set. It cannot be
  // undone, so it stays set even if the filter is then not installed.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
}

}  // namespace kv
