// Opening ZIP archives safely from several threads.
#pragma once

#include <zip.h>

#include <string>

namespace kv::package {

// zip_open, safe while other threads open archives too. libzip 1.7 fills two
// masks of what an archive's source must support on its first open in a
// process, one after the other and without a lock: an open on another
// thread between the two finds the first filled and the second not, so it
// takes a writable file for a read-only one, and every entry it then adds
// fails ("Read-only archive", error 25). Here the process's first open fills
// them alone, before any archive is opened.
zip_t* OpenZipArchive(const std::string& path, int flags, int* error);

}  // namespace kv::package
