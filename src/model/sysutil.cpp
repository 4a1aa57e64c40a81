/*
 * Joins paths, asks the system about files, deletes folder trees and words errors for the user.
 * RegularFileProblem takes the failure path through SystemReason and otherwise leaves the verdict
 * to NotRegularReason, so an empty string means a regular file.
 */
#include "model/sysutil.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace kv {

std::string JoinPath(const std::string& folder, const std::string& name) {
  // "/a" and "/a/" joined with "b" both give "/a/b".
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

void DeleteFolderTree(const std::string& path) {
  // The error_code overload reports failures in ec, which is dropped, so the caller learns nothing
  // of them.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string SystemReason(int err) {
  char buf[256];
  // The GNU strerror_r: thread-safe, and it returns the text.
  return strerror_r(err, buf, sizeof buf);
}

std::string SysMessage(std::string_view what, std::string_view path, int err) {
  std::string s(what);
  s += " «";
  s += path;
  s += "»: ";
  s += SystemReason(err);
  return s;
}

std::string NotRegularReason(unsigned mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "è una cartella, non un file";
  return "non è un file regolare";
}

std::string RegularFileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SystemReason(errno);
  return NotRegularReason(st.st_mode);
}

}  // namespace kv
