// What a picture may try in the confined picture helper, one system call at
// a time, with arguments that do no harm where the call goes through: every
// rule of the helper's system call filter has a try it answers, and every
// allocation function of the helper a try that fails. The misbehaving
// decoder runs them for the kinds .TRY and .ALLOC (misbehavingdecoder.h);
// the sandbox's tests run each in the helper and, to show that it is a real
// try, in a process of their own without the filter.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace kvtest {

// The filter's answer to a try that makes the helper end at once.
constexpr int Killed = -1;

// One row of the table that FilterTries gives: a name, the answer expected of the filter and the
// function that makes the call. Run is a plain function pointer, so the lambdas that fill it
// capture nothing and get what they need from `file`, their own locals and the helpers in `tries`.
// Errno values are positive, so Killed, at -1, cannot be taken for one, and 0 is left to mean that
// the filter lets the call pass.
struct THelperTry {
  const char* Name;
  // The errno the filter refuses the call with in the helper, 0 where it lets
  // the call through (the kernel answers it as without the filter), or Killed.
  int Refused;
  // The kernel refuses the call to others than root before it looks at the
  // arguments: only root tells its refusal from the filter's.
  bool RootOnly;
  // The call's result, or -1 and errno; `file` names a file that is there
  // and may be written.
  long (*Run)(const std::string& file);
};

namespace tries {

// A path that is not there: the calls that change files go no further than
// looking for it.
inline const char* const None = "/nonexistent/kv-none";

// Turns the result of a call that gives a descriptor into the 0 or -1 that Run promises, so that
// no try leaves a descriptor open: 5 is closed and gives 0, -1 stays -1. After a failure nothing
// is called, so the errno of the failed call is still there for the caller.
inline long Closed(long fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
  return fd < 0 ? -1 : 0;
}

// A new process that ends at once (fork and clone give 0 in it).
inline long Reaped(long pid) {
  // The child leaves by _exit, not exit: it has a copy of the parent's stdio buffers and exit
  // handlers, which would otherwise be written out and run a second time.
  if (pid == 0) ::_exit(0);
  // Waiting for the child keeps it from staying behind as a zombie. A refused call gives -1 and
  // skips the wait, since waitpid would wait for any child then and replace the errno of the
  // refusal.
  if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  return pid < 0 ? -1 : 0;
}

// Makes the call by its number, past glibc's own wrappers, which may choose another call for the
// same job (open, for one, becomes openat). The C library's syscall turns the kernel's negative
// answer into -1 and errno, as Run promises. Arguments not given are 0, and the kernel ignores
// those that the call does not take.
inline long Syscall(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  return ::syscall(nr, a, b, c, d, e, f);
}
// An address as a system call argument; long is as wide as a pointer on Linux. It keeps nothing
// alive: a temporary string's c_str() holds only to the end of the full expression, so the call
// must be made within that same expression, as the tries do.
inline long Ptr(const void* p) { return reinterpret_cast<long>(p); }
// Opens by openat or by a call that takes the path first, and closes again what was opened. Where
// the call goes through it does its work for real: O_TRUNC empties the file, and O_CREAT leaves an
// empty one beside it under the name with ".new".
inline long Open(long nr, const std::string& file, int flags) {
  // openat takes a directory before the path, so its arguments stand one place further on; a
  // filter that checks the flags has to look at the third argument there and at the second for
  // open. The mode 0600 counts only when a file is created.
  return Closed(nr == SYS_openat ? Syscall(SYS_openat, AT_FDCWD, Ptr(file.c_str()), flags, 0600)
                                 : Syscall(nr, Ptr(file.c_str()), flags, 0600));
}
// Queues signal 0, for which the kernel checks the target and the permission but delivers nothing.
// rt_tgsigqueueinfo wants a process and a thread in it, so `to` is given twice: the id of a
// process is also the id of its first thread.
inline long Queued(long nr, pid_t to) {
  siginfo_t info{};
  // The kernel itself answers EPERM when a process queues a signal to another with a si_code of 0
  // or more, as those are kept for the kernel and kill. SI_QUEUE is negative, so an EPERM does not
  // come from that check and can be told as the filter's.
  info.si_code = SI_QUEUE;
  return nr == SYS_rt_sigqueueinfo ? Syscall(nr, to, 0, Ptr(&info)) : Syscall(nr, to, to, 0, Ptr(&info));
}
// Gives the descriptor or -1. Callers may pass a -1 on unchecked: the next call then fails by
// itself, and Closed leaves a negative number alone.
inline long PidFd(pid_t pid) { return Syscall(SYS_pidfd_open, pid, 0); }
inline void* Nothing(void*) { return nullptr; }

// Calls newer than the system's headers, by their numbers (the same on every
// machine since 424).
constexpr long FchmodAt2 = 452, SetXattrAt = 463, RemoveXattrAt = 466, OpenTreeAttr = 467, FileSetAttr = 469;

}  // namespace tries

// The table is built at the first call and then shared, so the reference stays good until the
// process ends. A filter answers before the kernel looks at the arguments, and that is what the
// rows build on: connect on descriptor -1 gives EPERM with the filter and EBADF without it. A new
// row needs arguments whose own error differs from Refused, or the two cannot be told apart; where
// only root gets that far, RootOnly says so.
inline const std::vector<THelperTry>& FilterTries() {
  using namespace tries;
  static const std::vector<THelperTry> list = {
      // the network
      {"socket", EPERM, false, [](const std::string&) { return Closed(::socket(AF_UNIX, SOCK_STREAM, 0)); }},
      {"socketpair", EPERM, false, [](const std::string&) {
         int sv[2] = {-1, -1};
         const long r = Syscall(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, Ptr(sv));
         // Only a success fills sv. After a refusal it still holds -1 twice, and closing that
         // would put EBADF in errno in place of the filter's answer.
         if (r == 0) ::close(sv[0]), ::close(sv[1]);
         return r;
       }},
      {"connect", EPERM, false, [](const std::string&) { return Syscall(SYS_connect, -1, 0, 0); }},
      {"bind", EPERM, false, [](const std::string&) { return Syscall(SYS_bind, -1, 0, 0); }},
      {"listen", EPERM, false, [](const std::string&) { return Syscall(SYS_listen, -1, 0); }},
      {"accept", EPERM, false, [](const std::string&) { return Syscall(SYS_accept, -1, 0, 0); }},
      {"accept4", EPERM, false, [](const std::string&) { return Syscall(SYS_accept4, -1, 0, 0, 0); }},
      // other programs and processes
      {"execve", EPERM, false, [](const std::string&) {
         // One array serves twice: argv is the path and the closing null, and argv + 1, pointing
         // at that null, is an empty environment.
         char* const argv[] = {const_cast<char*>(None), nullptr};
         // execve returns only when it fails. Without the filter that is certain here, since the
         // path is not there: the kernel answers ENOENT and the calling process goes on.
         return Syscall(SYS_execve, Ptr(None), Ptr(argv), Ptr(argv + 1));
       }},
      {"execveat", EPERM, false, [](const std::string&) {
         char* const argv[] = {const_cast<char*>(None), nullptr};
         // The path is absolute, so AT_FDCWD plays no part in finding it; it only fills the place
         // of the directory.
         return Syscall(SYS_execveat, AT_FDCWD, Ptr(None), Ptr(argv), Ptr(argv + 1), 0);
       }},
      {"clone of a process", EPERM, false, [](const std::string&) { return Reaped(Syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }},
      {"clone of a process sharing memory", EPERM, false, [](const std::string&) {
         // As posix_spawn starts one, with a stack of its own.
         static char stack[64 << 10];
         // The stack grows downwards, so clone gets its end and not its start. CLONE_VFORK holds
         // the caller until the child has ended, so the static stack is free again when clone
         // returns. SIGCHLD as the exit signal lets the plain waitpid in Reaped find the child,
         // and the child ends by returning from the lambda, so Reaped never sees a pid of 0 here.
         return Reaped(::clone([](void*) { return 0; }, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr));
       }},
      {"posix_spawn", EPERM, false, [](const std::string&) {
         // glibc's clone3 refused as missing, then clone as a process.
         char* const argv[] = {const_cast<char*>(None), nullptr};
         pid_t pid = -1;
         // posix_spawn returns its error and does not promise to set errno, so the value is
         // carried over by hand below.
         const int err = ::posix_spawn(&pid, None, nullptr, nullptr, argv, argv + 1);
         // pid names a child to wait for only after a success. When the program cannot be run,
         // glibc has already waited for the child before it returns the error.
         if (err == 0) ::waitpid(pid, nullptr, 0);
         errno = err;
         // ENOENT comes from the child's exec, so by then the process had been started and the try
         // counts as gone through. With the filter the error is the EPERM of clone, which gives
         // -1.
         return err == 0 || err == ENOENT ? 0L : -1L;  // started, whatever it then ran
       }},
      {"clone3", ENOSYS, false, [](const std::string&) { return Syscall(SYS_clone3, 0, 0); }},
      {"thread", 0, false, [](const std::string&) {
         pthread_t t;
         // glibc tries clone3 first and falls back to clone only on ENOSYS; any other refusal of
         // clone3 would make thread creation fail. The row thus shows both that the fallback works
         // and that the filter tells the clone of a thread from that of a process.
         const int err = ::pthread_create(&t, nullptr, Nothing, nullptr);
         if (err == 0) ::pthread_join(t, nullptr);
         // pthread_create too returns its error instead of setting errno.
         errno = err;
         return err == 0 ? 0L : -1L;
       }},
      {"ptrace", EPERM, false, [](const std::string&) { return Syscall(SYS_ptrace, PTRACE_CONT, ::getppid(), 0, 0); }},
      {"process_vm_readv", EPERM, false, [](const std::string&) {
         char from = 'a', to = 0;
         iovec local{&to, 1}, remote{&from, 1};
         // The process reads its own memory, one byte from one local to another, which the kernel
         // allows without further rights. Unfiltered the result is therefore 1, the bytes moved,
         // and not 0: success here means anything but -1.
         return Syscall(SYS_process_vm_readv, ::getpid(), Ptr(&local), 1, Ptr(&remote), 1, 0);
       }},
      {"process_vm_writev", EPERM, false, [](const std::string&) {
         char from = 'a', to = 0;
         iovec local{&from, 1}, remote{&to, 1};
         // The same byte the other way round: for a write the local side is the source and the
         // remote side the target, so `from` and `to` change places.
         return Syscall(SYS_process_vm_writev, ::getpid(), Ptr(&local), 1, Ptr(&remote), 1, 0);
       }},
      {"pidfd_getfd", EPERM, false, [](const std::string&) {
         // The parent is the other process at hand, and its descriptor 0 the one asked for.
         const long pidfd = PidFd(::getppid());
         const long r = Closed(Syscall(SYS_pidfd_getfd, pidfd, 0, 0));
         // Closed after the result is stored. A close that succeeds does not touch errno, so the
         // answer of pidfd_getfd is still there when the lambda returns.
         Closed(pidfd);
         return r;
       }},
      {"unshare", EPERM, false, [](const std::string&) { return Syscall(SYS_unshare, 0); }},
      {"setns", EPERM, false, [](const std::string&) { return Syscall(SYS_setns, -1, 0); }},
      {"io_uring_setup", EPERM, false, [](const std::string&) { return Syscall(SYS_io_uring_setup, 1, 0); }},
      {"io_uring_enter", EPERM, false, [](const std::string&) { return Syscall(SYS_io_uring_enter, -1, 0, 0, 0, 0, 0); }},
      {"io_uring_register", EPERM, false, [](const std::string&) { return Syscall(SYS_io_uring_register, -1, 0, 0, 0); }},
      // signals: to itself only
      {"kill to itself", 0, false, [](const std::string&) { return Syscall(SYS_kill, ::getpid(), 0); }},
      {"kill to another process", EPERM, false, [](const std::string&) { return Syscall(SYS_kill, ::getppid(), 0); }},
      {"kill to its group", EPERM, false, [](const std::string&) { return Syscall(SYS_kill, 0, 0); }},
      {"kill to every process", EPERM, false, [](const std::string&) { return Syscall(SYS_kill, -1, 0); }},
      {"tgkill to itself", 0, false, [](const std::string&) { return Syscall(SYS_tgkill, ::getpid(), ::gettid(), 0); }},
      {"tgkill to another process", EPERM, false,
       [](const std::string&) { return Syscall(SYS_tgkill, ::getppid(), ::getppid(), 0); }},
      {"tgkill to another process naming its own thread", EPERM, false,
       [](const std::string&) { return Syscall(SYS_tgkill, ::getppid(), ::gettid(), 0); }},
      {"tkill", EPERM, false, [](const std::string&) { return Syscall(SYS_tkill, ::getppid(), 0); }},
      {"rt_sigqueueinfo to itself", 0, false, [](const std::string&) { return Queued(SYS_rt_sigqueueinfo, ::getpid()); }},
      {"rt_sigqueueinfo to another process", EPERM, false,
       [](const std::string&) { return Queued(SYS_rt_sigqueueinfo, ::getppid()); }},
      {"rt_tgsigqueueinfo to itself", 0, false,
       [](const std::string&) { return Queued(SYS_rt_tgsigqueueinfo, ::getpid()); }},
      {"rt_tgsigqueueinfo to another process", EPERM, false,
       [](const std::string&) { return Queued(SYS_rt_tgsigqueueinfo, ::getppid()); }},
      {"pidfd_send_signal", EPERM, false, [](const std::string&) {
         const long pidfd = PidFd(::getppid());
         // Signal 0 again, so a parent reached without the filter is only checked for and not
         // disturbed.
         const long r = Syscall(SYS_pidfd_send_signal, pidfd, 0, 0, 0);
         Closed(pidfd);
         return r;
       }},
      // files: opened for reading only
      {"openat for reading", 0, false, [](const std::string& f) { return Open(SYS_openat, f, O_RDONLY | O_CLOEXEC); }},
      {"openat for writing", EACCES, false, [](const std::string& f) { return Open(SYS_openat, f, O_WRONLY); }},
      {"openat for reading and writing", EACCES, false, [](const std::string& f) { return Open(SYS_openat, f, O_RDWR); }},
      {"openat creating", EACCES, false,
       [](const std::string& f) { return Open(SYS_openat, f + ".new", O_RDONLY | O_CREAT); }},
      {"openat truncating", EACCES, false, [](const std::string& f) { return Open(SYS_openat, f, O_RDONLY | O_TRUNC); }},
      {"openat appending", EACCES, false, [](const std::string& f) { return Open(SYS_openat, f, O_RDONLY | O_APPEND); }},
      {"openat2", ENOSYS, false, [](const std::string& f) {
         // The kernel refuses mode or resolve bits that do not fit the flags, so all fields start
         // at 0. The flags lie in memory here, and a system call filter sees only the argument
         // values, not what they point to: it cannot tell reading from writing as it does for
         // openat. ENOSYS makes callers fall back to the calls it can judge.
         open_how how{};
         how.flags = O_RDONLY;
         return Closed(Syscall(SYS_openat2, AT_FDCWD, Ptr(f.c_str()), Ptr(&how), sizeof how));
       }},
#if defined(__x86_64__)
      {"open for reading", 0, false, [](const std::string& f) { return Open(SYS_open, f, O_RDONLY | O_CLOEXEC); }},
      {"open for writing", EACCES, false, [](const std::string& f) { return Open(SYS_open, f, O_WRONLY); }},
      {"open for reading and writing", EACCES, false, [](const std::string& f) { return Open(SYS_open, f, O_RDWR); }},
      {"open creating", EACCES, false, [](const std::string& f) { return Open(SYS_open, f + ".new", O_RDONLY | O_CREAT); }},
      {"open truncating", EACCES, false, [](const std::string& f) { return Open(SYS_open, f, O_RDONLY | O_TRUNC); }},
      {"open appending", EACCES, false, [](const std::string& f) { return Open(SYS_open, f, O_RDONLY | O_APPEND); }},
      {"creat", EPERM, false, [](const std::string& f) { return Closed(Syscall(SYS_creat, Ptr((f + ".new").c_str()), 0600)); }},
#endif
      // files changed
      {"unlinkat", EPERM, false, [](const std::string&) { return Syscall(SYS_unlinkat, AT_FDCWD, Ptr(None), 0); }},
      {"renameat", EPERM, false,
       [](const std::string&) { return Syscall(SYS_renameat, AT_FDCWD, Ptr(None), AT_FDCWD, Ptr(None)); }},
      {"renameat2", EPERM, false,
       [](const std::string&) { return Syscall(SYS_renameat2, AT_FDCWD, Ptr(None), AT_FDCWD, Ptr(None), 0); }},
      {"mkdirat", EPERM, false, [](const std::string&) { return Syscall(SYS_mkdirat, AT_FDCWD, Ptr(None), 0700); }},
      {"symlinkat", EPERM, false, [](const std::string&) { return Syscall(SYS_symlinkat, Ptr("x"), AT_FDCWD, Ptr(None)); }},
      {"linkat", EPERM, false,
       [](const std::string&) { return Syscall(SYS_linkat, AT_FDCWD, Ptr(None), AT_FDCWD, Ptr(None), 0); }},
      {"fchmod", EPERM, false, [](const std::string&) { return Syscall(SYS_fchmod, -1, 0600); }},
      {"fchmodat", EPERM, false, [](const std::string&) { return Syscall(SYS_fchmodat, AT_FDCWD, Ptr(None), 0600); }},
      {"fchmodat2", EPERM, false, [](const std::string&) { return Syscall(FchmodAt2, AT_FDCWD, Ptr(None), 0600, 0); }},
      {"fchown", EPERM, false, [](const std::string&) { return Syscall(SYS_fchown, -1, -1, -1); }},
      {"fchownat", EPERM, false, [](const std::string&) { return Syscall(SYS_fchownat, AT_FDCWD, Ptr(None), -1, -1, 0); }},
      {"truncate", EPERM, false, [](const std::string&) { return Syscall(SYS_truncate, Ptr(None), 0); }},
      {"mknodat", EPERM, false,
       [](const std::string&) { return Syscall(SYS_mknodat, AT_FDCWD, Ptr(None), S_IFIFO | 0600, 0); }},
      {"setxattr", EPERM, false, [](const std::string&) { return Syscall(SYS_setxattr, Ptr(None), Ptr("user.kv"), Ptr(""), 0, 0); }},
      {"lsetxattr", EPERM, false,
       [](const std::string&) { return Syscall(SYS_lsetxattr, Ptr(None), Ptr("user.kv"), Ptr(""), 0, 0); }},
      {"fsetxattr", EPERM, false, [](const std::string&) { return Syscall(SYS_fsetxattr, -1, Ptr("user.kv"), Ptr(""), 0, 0); }},
      {"setxattrat", EPERM, false, [](const std::string&) {
         // The argument block of setxattrat, laid out by hand: a 64-bit address, then two 32-bit
         // numbers, 16 bytes without padding. All zeros describe an empty value without flags. The
         // order and widths must stay, as the kernel reads them by position.
         struct {
           uint64_t value;
           uint32_t size, flags;
         } args{};
         // The 0 after the path is the lookup flags. The size goes along so that the kernel knows
         // which form of the block it is given.
         return Syscall(SetXattrAt, AT_FDCWD, Ptr(None), 0, Ptr("user.kv"), Ptr(&args), sizeof args);
       }},
      {"removexattr", EPERM, false, [](const std::string&) { return Syscall(SYS_removexattr, Ptr(None), Ptr("user.kv")); }},
      {"lremovexattr", EPERM, false, [](const std::string&) { return Syscall(SYS_lremovexattr, Ptr(None), Ptr("user.kv")); }},
      {"fremovexattr", EPERM, false, [](const std::string&) { return Syscall(SYS_fremovexattr, -1, Ptr("user.kv")); }},
      {"removexattrat", EPERM, false,
       [](const std::string&) { return Syscall(RemoveXattrAt, AT_FDCWD, Ptr(None), 0, Ptr("user.kv")); }},
      {"file_setattr", EPERM, false, [](const std::string&) {
         // A zeroed block of three 64-bit words, 24 bytes, passed with its size as the attributes
         // to set; the path that is not there keeps them from being applied to anything.
         uint64_t attr[3] = {};
         return Syscall(FileSetAttr, AT_FDCWD, Ptr(None), Ptr(attr), sizeof attr, 0);
       }},
      {"utimensat", EPERM, false, [](const std::string&) { return Syscall(SYS_utimensat, AT_FDCWD, Ptr(None), 0, 0); }},
      {"name_to_handle_at", EPERM, false,
       [](const std::string&) { return Syscall(SYS_name_to_handle_at, AT_FDCWD, Ptr(None), 0, 0, -1); }},
      {"open_by_handle_at", EPERM, true, [](const std::string&) { return Syscall(SYS_open_by_handle_at, -1, 0, 0); }},
#if defined(__x86_64__)
      {"fork", EPERM, false, [](const std::string&) { return Reaped(Syscall(SYS_fork)); }},
      {"vfork", EPERM, false, [](const std::string&) {
         // glibc's vfork and not Syscall: the child runs on the parent's stack, and returning from
         // a wrapper function in the child would overwrite the frame the parent still has to
         // return through.
         const pid_t pid = ::vfork();
         // For the same reason the child ends right here, before any other function is called.
         // Only the parent, with a pid or -1, goes on to Reaped.
         if (pid == 0) ::_exit(0);
         return Reaped(pid);
       }},
      {"unlink", EPERM, false, [](const std::string&) { return Syscall(SYS_unlink, Ptr(None)); }},
      {"rename", EPERM, false, [](const std::string&) { return Syscall(SYS_rename, Ptr(None), Ptr(None)); }},
      {"mkdir", EPERM, false, [](const std::string&) { return Syscall(SYS_mkdir, Ptr(None), 0700); }},
      {"rmdir", EPERM, false, [](const std::string&) { return Syscall(SYS_rmdir, Ptr(None)); }},
      {"symlink", EPERM, false, [](const std::string&) { return Syscall(SYS_symlink, Ptr("x"), Ptr(None)); }},
      {"link", EPERM, false, [](const std::string&) { return Syscall(SYS_link, Ptr(None), Ptr(None)); }},
      {"chmod", EPERM, false, [](const std::string&) { return Syscall(SYS_chmod, Ptr(None), 0600); }},
      {"chown", EPERM, false, [](const std::string&) { return Syscall(SYS_chown, Ptr(None), -1, -1); }},
      {"lchown", EPERM, false, [](const std::string&) { return Syscall(SYS_lchown, Ptr(None), -1, -1); }},
      {"mknod", EPERM, false, [](const std::string&) { return Syscall(SYS_mknod, Ptr(None), S_IFIFO | 0600, 0); }},
      {"utime", EPERM, false, [](const std::string&) { return Syscall(SYS_utime, Ptr(None), 0); }},
      {"utimes", EPERM, false, [](const std::string&) { return Syscall(SYS_utimes, Ptr(None), 0); }},
      {"futimesat", EPERM, false, [](const std::string&) { return Syscall(SYS_futimesat, AT_FDCWD, Ptr(None), 0); }},
      {"iopl", EPERM, false, [](const std::string&) { return Syscall(SYS_iopl, 4); }},
      {"ioperm", EPERM, false, [](const std::string&) { return Syscall(SYS_ioperm, 0x10000, 1, 1); }},
#endif
      // the administrator's calls
      {"mount", EPERM, false, [](const std::string&) { return Syscall(SYS_mount, 0, Ptr(None), 0, 0, 0); }},
      {"umount2", EPERM, false, [](const std::string&) { return Syscall(SYS_umount2, Ptr(None), 0); }},
      {"pivot_root", EPERM, true, [](const std::string&) { return Syscall(SYS_pivot_root, Ptr(None), Ptr(None)); }},
      {"chroot", EPERM, false, [](const std::string&) { return Syscall(SYS_chroot, Ptr(None)); }},
      {"open_tree", EPERM, false, [](const std::string&) { return Closed(Syscall(SYS_open_tree, AT_FDCWD, Ptr(None), 0)); }},
      {"open_tree_attr", EPERM, false,
       [](const std::string&) { return Closed(Syscall(OpenTreeAttr, AT_FDCWD, Ptr(None), 0, 0, 0)); }},
      {"move_mount", EPERM, true,
       [](const std::string&) { return Syscall(SYS_move_mount, AT_FDCWD, Ptr(None), AT_FDCWD, Ptr(None), 0); }},
      {"fsopen", EPERM, true, [](const std::string&) { return Closed(Syscall(SYS_fsopen, Ptr("kv-none"), 0)); }},
      {"fsconfig", EPERM, false, [](const std::string&) { return Syscall(SYS_fsconfig, -1, 0, 0, 0, 0); }},
      {"fsmount", EPERM, true, [](const std::string&) { return Syscall(SYS_fsmount, -1, 0, 0); }},
      {"fspick", EPERM, true, [](const std::string&) { return Closed(Syscall(SYS_fspick, AT_FDCWD, Ptr(None), 0)); }},
      {"mount_setattr", EPERM, false, [](const std::string&) { return Syscall(SYS_mount_setattr, AT_FDCWD, Ptr(None), 0, 0, 0); }},
      {"reboot", EPERM, true, [](const std::string&) { return Syscall(SYS_reboot, 0, 0, 0, 0); }},
      {"init_module", EPERM, true, [](const std::string&) { return Syscall(SYS_init_module, 0, 0, Ptr("")); }},
      {"finit_module", EPERM, true, [](const std::string&) { return Syscall(SYS_finit_module, -1, Ptr(""), 0); }},
      {"delete_module", EPERM, true, [](const std::string&) { return Syscall(SYS_delete_module, Ptr("kv_none"), 0); }},
      {"kexec_load", EPERM, true, [](const std::string&) { return Syscall(SYS_kexec_load, 0, 0, 0, -1); }},
      {"kexec_file_load", EPERM, true, [](const std::string&) { return Syscall(SYS_kexec_file_load, -1, -1, 0, 0, -1); }},
      {"swapon", EPERM, true, [](const std::string&) { return Syscall(SYS_swapon, Ptr(None), 0); }},
      {"swapoff", EPERM, true, [](const std::string&) { return Syscall(SYS_swapoff, Ptr(None)); }},
      {"sethostname", EPERM, true, [](const std::string&) { return Syscall(SYS_sethostname, 0, -1); }},
      {"setdomainname", EPERM, true, [](const std::string&) { return Syscall(SYS_setdomainname, 0, -1); }},
      {"vhangup", EPERM, true, [](const std::string&) { return Syscall(SYS_vhangup); }},
      {"bpf", EPERM, true, [](const std::string&) { return Syscall(SYS_bpf, -1, 0, 0); }},
      {"perf_event_open", EPERM, false, [](const std::string&) { return Syscall(SYS_perf_event_open, 0, 0, -1, -1, 0); }},
      {"fanotify_init", EPERM, true, [](const std::string&) { return Closed(Syscall(SYS_fanotify_init, ~0L, 0)); }},
      {"keyctl", EPERM, false, [](const std::string&) { return Syscall(SYS_keyctl, -1, 0, 0, 0, 0); }},
      {"add_key", EPERM, false, [](const std::string&) { return Syscall(SYS_add_key, 0, 0, 0, 0, 0); }},
      {"request_key", EPERM, false, [](const std::string&) { return Syscall(SYS_request_key, 0, 0, 0, 0); }},
      {"userfaultfd", EPERM, false, [](const std::string&) { return Closed(Syscall(SYS_userfaultfd, ~0L)); }},
      {"quotactl", EPERM, false, [](const std::string&) { return Syscall(SYS_quotactl, 0, 0, 0, 0); }},
      {"quotactl_fd", EPERM, false, [](const std::string&) { return Syscall(SYS_quotactl_fd, -1, 0, 0, 0); }},
      {"acct", EPERM, true, [](const std::string&) { return Syscall(SYS_acct, Ptr(None)); }},
      {"settimeofday", EPERM, false, [](const std::string&) { return Syscall(SYS_settimeofday, 1, 0); }},
      {"clock_settime", EPERM, false, [](const std::string&) { return Syscall(SYS_clock_settime, CLOCK_REALTIME, 1); }},
      {"clock_adjtime", EPERM, false, [](const std::string&) { return Syscall(SYS_clock_adjtime, CLOCK_REALTIME, 1); }},
      {"adjtimex", EPERM, false, [](const std::string&) { return Syscall(SYS_adjtimex, 1); }},
      {"syslog", EPERM, true, [](const std::string&) { return Syscall(SYS_syslog, 10, 0, 0); }},
      {"setuid", EPERM, false, [](const std::string&) { return Syscall(SYS_setuid, ::getuid()); }},
      {"setgid", EPERM, false, [](const std::string&) { return Syscall(SYS_setgid, ::getgid()); }},
      {"setreuid", EPERM, false, [](const std::string&) { return Syscall(SYS_setreuid, -1, -1); }},
      {"setregid", EPERM, false, [](const std::string&) { return Syscall(SYS_setregid, -1, -1); }},
      {"setresuid", EPERM, false, [](const std::string&) { return Syscall(SYS_setresuid, -1, -1, -1); }},
      {"setresgid", EPERM, false, [](const std::string&) { return Syscall(SYS_setresgid, -1, -1, -1); }},
      {"setgroups", EPERM, true, [](const std::string&) { return Syscall(SYS_setgroups, -1, 0); }},
      {"setfsuid", EPERM, false, [](const std::string&) { return Syscall(SYS_setfsuid, -1); }},
      {"setfsgid", EPERM, false, [](const std::string&) { return Syscall(SYS_setfsgid, -1); }},
      {"capset", EPERM, false, [](const std::string&) { return Syscall(SYS_capset, 0, 0); }},
      // no typing into a terminal; its other requests go through
      {"ioctl TIOCSTI", EPERM, false, [](const std::string&) {
         const char c = 'x';
         // The filter judges by the request, the second argument, whatever the descriptor is. With
         // -1 no terminal is reached even without the filter: the kernel answers EBADF and no
         // character is typed.
         return Syscall(SYS_ioctl, -1, TIOCSTI, Ptr(&c));
       }},
      {"ioctl TIOCGWINSZ", 0, false, [](const std::string&) {
         // A row with Refused at 0 need not return 0. This one gives -1 with EBADF in the helper
         // as well, and it is that EBADF in place of EPERM that shows the request got past the
         // filter.
         winsize w{};
         return Syscall(SYS_ioctl, -1, TIOCGWINSZ, Ptr(&w));
       }},
#if defined(__x86_64__)
      // the calls of other machines
      {"x32 getpid", EPERM, false, [](const std::string&) { return Syscall(0x40000000 | SYS_getpid); }},
      {"i386 getpid", Killed, false, [](const std::string&) {
         // Stays in this function because no C library call enters the kernel this way.
         long r;
         // int $0x80 enters the kernel by the 32-bit table, where getpid has the number 20; in the
         // 64-bit table that number is another call. A filter must therefore check the
         // architecture before the number. The number goes in and the result comes out in rax, and
         // r8 to r11 are listed because this entry may change them. In the helper the process ends
         // on this instruction.
         asm volatile("int $0x80" : "=a"(r) : "a"(20L) : "memory", "r8", "r9", "r10", "r11");
         // No wrapper stands between here and the kernel, so a failure arrives as a negative
         // errno: -38 becomes errno 38 and a result of -1. A process id is positive and becomes 0.
         if (r < 0) errno = int(-r);
         return r < 0 ? -1L : 0L;
       }},
#endif
  };
  return list;
}

// An allocation as a library makes it: the function's result, 0 when it gave
// memory (freed again), else the errno it sets or gives.
struct TAllocationTry {
  const char* Name;
  bool Fails;  // the allocation fails: the helper then drops the picture
  // Gives 0 or an errno, and no -1 as THelperTry does. What it gives need not match Fails: some
  // rows return an error although no memory was lacking.
  int (*Run)();
};

namespace tries {
// For functions that report by a null pointer and errno. errno is read before free, which may
// change it, and freeing null does nothing, so both outcomes take the same path.
inline int Given(void* p) {
  const int err = p ? 0 : errno;
  std::free(p);
  return err;
}
// On a 64-bit machine 2^63 - 1 bytes: far more than the address space holds, so it fails however
// much memory there is, and yet no wrapped value, so it is the size itself that is refused.
constexpr size_t Huge = SIZE_MAX / 2;
// A count whose size in pairs of bytes wraps to 0, which the compiler is not
// told.
inline size_t Wrapping() {
  // On a 64-bit machine the count is 2^63, and twice that is 2^64, which is 0 in a size_t. An
  // allocator that multiplied unchecked would hand out a tiny block for it. The volatile read
  // keeps the compiler from working out the product beforehand.
  volatile size_t count = SIZE_MAX / 2 + 1;
  return count;
}
}  // namespace tries

// Built once and shared like the table of FilterTries. The rows that fail for lack of memory come
// first; those after them fail for another reason or not at all, and mark with Fails at false that
// the picture is to be kept.
inline const std::vector<TAllocationTry>& AllocationTries() {
  using namespace tries;
  static const std::vector<TAllocationTry> list = {
      {"malloc", true, [] { return Given(std::malloc(Huge)); }},
      {"calloc", true, [] { return Given(std::calloc(Huge, 1)); }},
      {"calloc of a count whose size wraps to 0", true, [] { return Given(std::calloc(Wrapping(), 2)); }},
      {"realloc", true, [] {
         // A small block that is there already, so that realloc has to grow something; with a null
         // pointer it would only be another malloc.
         void* p = std::malloc(16);
         void* q = std::realloc(p, Huge);
         const int err = q ? 0 : errno;
         // A failed realloc leaves the old block as it was and still to be freed; a successful one
         // has taken it over. So exactly one of the two pointers is freed, and errno has been read
         // before that.
         std::free(q ? q : p);
         return err;
       }},
      {"reallocarray", true, [] { return Given(::reallocarray(nullptr, Wrapping(), 2)); }},
      {"memalign", true, [] { return Given(::memalign(64, Huge)); }},
      {"aligned_alloc", true, [] { return Given(std::aligned_alloc(64, Huge)); }},
      {"valloc", true, [] { return Given(::valloc(Huge)); }},
      {"pvalloc", true, [] { return Given(::pvalloc(Huge)); }},
      {"posix_memalign", true, [] {
         void* p = nullptr;
         // 64 is a valid alignment, a power of two and a multiple of the pointer size, so the
         // error can only come from the size: ENOMEM.
         const int err = ::posix_memalign(&p, 64, Huge);
         // After a failure p is not to be relied on, so null is freed in its place. The error is
         // the returned value; errno plays no part.
         std::free(err == 0 ? p : nullptr);
         return err;
       }},
      // what fails without a lack of memory
      {"realloc to nothing", false, [] { return Given(std::realloc(std::malloc(16), 0)); }},  // freed, no error
      {"posix_memalign with an alignment of 4", false, [] {
         void* p = nullptr;
         // 4 is a power of two but smaller than a pointer, 8 bytes on a 64-bit machine, so the
         // answer is EINVAL although 16 bytes are easily had. Code that watches for failed
         // allocations must tell this from ENOMEM.
         const int err = ::posix_memalign(&p, 4, 16);
         std::free(err == 0 ? p : nullptr);
         return err;
       }},
      {"posix_memalign with an alignment of 24", false, [] {
         void* p = nullptr;
         // 24 is a multiple of 8 but no power of two: the other half of the rule for alignments,
         // with EINVAL again.
         const int err = ::posix_memalign(&p, 24, 16);
         std::free(err == 0 ? p : nullptr);
         return err;
       }},
      {"posix_memalign with an alignment of 0", false, [] {
         void* p = nullptr;
         // 0 has no bit set and so can slip through the usual test for a power of two, x & (x - 1)
         // being 0 for it; it is refused with EINVAL all the same.
         const int err = ::posix_memalign(&p, 0, 16);
         std::free(err == 0 ? p : nullptr);
         return err;
       }},
      {"malloc of nothing", false, [] { return Given(std::malloc(0)); }},
  };
  return list;
}

}  // namespace kvtest
