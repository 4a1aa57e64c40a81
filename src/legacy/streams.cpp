/*
 * Byte streams for the legacy reader and writer, over memory or over a C file handle. The input
 * streams test each read and seek against the size taken at construction and move their position
 * only once the step has succeeded, so a request past the end throws TFormatError with the
 * position unchanged. A file that cannot be opened, created or written raises TLegacyError with
 * its path.
 */
#include "legacy/streams.h"

#include <cstring>

#include "base/sysutil.h"

namespace kv::legacy {

namespace {
[[noreturn]] void Truncated() { throw TFormatError("il file finisce a metà di un campo"); }
}  // namespace

void TMemInStream::ReadExact(void* buf, size_t n) {
  // FPos never exceeds FSize, so the subtraction cannot wrap, while FPos + n could for a huge n
  // read from a damaged file.
  if (n > FSize - FPos) Truncated();
  if (n) std::memcpy(buf, FData + FPos, n);
  FPos += n;
}

void TMemInStream::Seek(uint64_t pos) {
  if (pos > FSize) Truncated();
  FPos = static_cast<size_t>(pos);
}

TFileInStream::TFileInStream(const std::string& path) {
  FFile = std::fopen(path.c_str(), "rb");
  if (!FFile) throw TLegacyError(SysMessage("impossibile aprire", path));
  if (::fstat(::fileno(FFile), &FOpened) != 0 || std::fseek(FFile, 0, SEEK_END) != 0) {
    // A destructor does not run for a constructor that throws, so the handle must be closed here.
    std::fclose(FFile);
    throw TLegacyError(SysMessage("impossibile leggere", path));
  }
  const long size = std::ftell(FFile);
  if (size < 0 || std::fseek(FFile, 0, SEEK_SET) != 0) {
    std::fclose(FFile);
    throw TLegacyError(SysMessage("impossibile leggere", path));
  }
  FSize = static_cast<uint64_t>(size);
}

TFileInStream::~TFileInStream() {
  if (FFile) std::fclose(FFile);
}

void TFileInStream::ReadExact(void* buf, size_t n) {
  if (n > FSize - FPos) Truncated();
  if (n && std::fread(buf, 1, n, FFile) != n) Truncated();
  FPos += n;
}

void TFileInStream::Seek(uint64_t pos) {
  if (pos > FSize) Truncated();
  if (std::fseek(FFile, static_cast<long>(pos), SEEK_SET) != 0) Truncated();
  FPos = pos;
}

void TMemOutStream::Write(const void* buf, size_t n) {
  const auto* p = static_cast<const uint8_t*>(buf);
  Data.insert(Data.end(), p, p + n);
}

TFileOutStream::TFileOutStream(const std::string& path) : FPath(path) {
  FFile = std::fopen(path.c_str(), "wb");
  if (!FFile) throw TLegacyError(SysMessage("impossibile creare", path));
}

TFileOutStream::~TFileOutStream() {
  if (FFile) std::fclose(FFile);
}

void TFileOutStream::Write(const void* buf, size_t n) {
  if (n && std::fwrite(buf, 1, n, FFile) != n) throw TLegacyError(SysMessage("impossibile scrivere", FPath));
}

void TFileOutStream::Close() {
  std::FILE* f = FFile;
  // Cleared before fclose, so that the destructor does not close the handle again when this
  // throws.
  FFile = nullptr;
  if (std::fclose(f) != 0) throw TLegacyError(SysMessage("impossibile scrivere", FPath));
}

}  // namespace kv::legacy
