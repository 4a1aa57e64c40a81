// The seccomp filters of the converter's helper processes (the picture
// helper, the workers), which handle untrusted maps and pictures: a BPF
// program that refuses calls by their numbers and by the low 32 bits of an
// argument. A filter sees numbers only, never a path: which file a call
// opens, which program it runs, which process a number names it cannot
// tell (see workerconfine.h for what confines those).
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kv {

// Calls newer than the system headers may know, by their numbers (the same
// on every machine since 424).
constexpr long SysFchmodat2 = 452, SysSetxattrat = 463, SysRemovexattrat = 466, SysOpenTreeAttr = 467,
               SysFileSetattr = 469;

// The calls either helper is refused, in groups.
// Sockets of the network (socketpair apart).
extern const std::initializer_list<long> NetworkCalls;
// Looking into other processes, new namespaces, io_uring (which makes
// calls the filter never sees), signals by thread or descriptor.
extern const std::initializer_list<long> OtherProcessCalls;
// Changing what files are rather than what they hold: modes, owners,
// attributes, times, links, devices, and opening by handle.
extern const std::initializer_list<long> FileAttributeCalls;
// Making, renaming and removing files and folders.
extern const std::initializer_list<long> FileMakingCalls;
// Running another program.
extern const std::initializer_list<long> ProgramCalls;
// New processes by the old calls, which show no flags (x86-64 only; empty
// elsewhere).
extern const std::initializer_list<long> ForkCalls;
// The administrator's calls (the converter may run as root): mounts,
// modules, the clock, keys, BPF, identities...
extern const std::initializer_list<long> AdministratorCalls;

class TSyscallFilter {
 public:
  // A filter for this machine's calls: one of another architecture kills
  // the process, an x32 call is refused.
  TSyscallFilter();
  // Whether this machine has filters (x86-64, AArch64).
  static bool Available();

  void Refuse(long nr, int err);
  void Refuse(std::initializer_list<long> calls, int err);
  // The call nr is refused when a test of its argument (low 32 bits) comes
  // out as `refuseWhen`, else let through: BPF_JSET (has one of the bits k)
  // or BPF_JEQ (equals k).
  void RefuseWhen(long nr, int arg, uint16_t test, uint32_t k, bool refuseWhen, int err);
  struct TTest {
    uint16_t Test;  // BPF_JSET or BPF_JEQ
    uint32_t K;
  };
  // The call nr is refused when any of the tests of its argument holds,
  // else let through.
  void RefuseWhenAny(long nr, int arg, std::initializer_list<TTest> tests, int err);

  // Refuses new processes but those that clone with `allowed` (a flag of
  // clone's): glibc uses clone when clone3 is missing, whose flags can be
  // looked at, and the old calls without flags are refused.
  void RefuseNewProcesses(uint32_t allowed);

  // Lets the rest through, sets no_new_privs and installs the filter, which
  // binds this process and every one it starts; false when it could not.
  bool Install();

 private:
  void Load(uint32_t offset);
  void Stmt(uint16_t code, uint32_t k);
  void Jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf);
  static uint32_t ArgLow(int arg);
  std::vector<sock_filter> F;
};

}  // namespace kv
