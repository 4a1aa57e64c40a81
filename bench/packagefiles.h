// Reading the packages a run wrote, for the benchmark tools: their entries
// and their JPEG pictures decoded as the renderer drew them.
#pragma once

#include <cstdio>
#include <csetjmp>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// After <cstdio>: the header uses FILE.
#include <jpeglib.h>

namespace kvbench {

using Bytes = std::vector<unsigned char>;

[[noreturn]] inline void Fail(const std::string& what) { throw std::runtime_error(what); }

struct TEntry {
  std::string name;
  bool deflated = false;
  Bytes data;  // unpacked
};

// Every file entry of the package, unpacked, in the archive's order.
std::vector<TEntry> ReadEntries(const std::filesystem::path& package);

// libjpeg's errors end in a jump back to the caller.
struct TJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
void OnJpegError(j_common_ptr cinfo);

// A decoded picture: 4 bytes a pixel, B, G, R, X, rows of stride bytes (as a
// cairo RGB24 surface).
struct TPixels {
  int width = 0, height = 0, stride = 0;
  Bytes data;
};

// Fails with `what` when the file does not decode.
TPixels DecodeJpeg(const Bytes& file, const std::string& what);

}  // namespace kvbench
