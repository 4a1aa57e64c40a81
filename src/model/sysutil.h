// What the operating system says about files, in the user's language.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The system's text for an error number, in the language of the user's
// LC_MESSAGES locale once the program has adopted it.
std::string SystemReason(int err);

// `name` inside `folder` ("" for none: `name` itself).
std::string JoinPath(const std::string& folder, const std::string& name);
// Removes a folder with everything in it; links are removed, not followed.
void DeleteFolderTree(const std::string& path);
// The size of a file in bytes; 0 when it cannot be known.
uint64_t FileSize(const std::string& path);

// "<what> «<path>»: <system reason>".
std::string SysMessage(std::string_view what, std::string_view path, int err = errno);

// Why `path` is not a regular file one can read (links followed): empty when
// it is one; otherwise the system's reason (no such file, a loop of links,
// no permission...) or what it is instead (a folder, a FIFO or a device).
std::string RegularFileProblem(const std::string& path);
// The same for a file mode already known (st_mode of stat or fstat).
std::string NotRegularReason(unsigned mode);
inline bool IsRegularFile(const std::string& path) { return RegularFileProblem(path).empty(); }

}  // namespace kv
