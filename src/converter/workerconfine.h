// The confinement of a worker process (kvconv-worker), which reads
// untrusted maps: a system-call filter from the start, and Landlock from
// its first map on.
//
// The filter refuses what converting never needs, whatever the arguments:
// the network (a socket other than a pair of AF_UNIX ones), looking into or
// signalling other processes (the driver, a process group, every process),
// new processes other than threads and posix_spawn's, changing files' modes,
// owners, links and times, io_uring, namespaces and the administrator's
// calls. A filter sees no paths, though: which files are written, which
// program is executed and which process a pid names beyond the driver it
// cannot tell. Landlock confines those: writes (making, writing, renaming,
// removing) to the one folder the worker's maps write into, executing to
// the picture helper, signals and abstract unix sockets to the worker's own
// processes, and TCP altogether. Reading stays free: maps, fonts and the
// libraries' configuration are anywhere.
#pragma once

#include <sys/types.h>

#include <string>

#include "converter/workerprotocol.h"

namespace kv::converter {

// Installs the worker's filter (`driver` is its parent's pid); false when
// it could not be installed, true too on a machine without filters.
bool InstallWorkerFilter(pid_t driver);

// The Landlock ABI of the running kernel; 0 without Landlock.
int LandlockAbi();

// The folder a map's conversion writes into, as a worker is confined to it:
// the package root of a folder run (the mirror folder), else the package's
// own folder ("" for the current one).
std::string WritablePlace(const workerprotocol::TMapRequest& request);

// Confines the process with Landlock: writes below `place`, made when
// missing as a conversion would make it, executing `helper` only (with its
// ELF interpreter), no signals or abstract unix sockets beyond its own
// domain, no TCP. Landlock only ever tightens: the process keeps this place
// for good. Confines nothing (true) on a kernel without a Landlock that can
// rename across folders (ABI 2); false when `place` cannot be made (the
// conversion then fails as it would have, and a later map may confine).
bool ConfineWithLandlock(const std::string& place, const std::string& helper);

}  // namespace kv::converter
