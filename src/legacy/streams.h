// Byte streams for the legacy reader and writer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::legacy {

// The legacy layer's failure: a map file that cannot be opened, read or
// written, the message saying why.
class TLegacyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stored file that is not a well-formed legacy map.
class TFormatError : public TLegacyError {
 public:
  using TLegacyError::TLegacyError;
};

class TInStream {
 public:
  virtual ~TInStream() = default;
  // Reads exactly n bytes or throws TFormatError.
  virtual void ReadExact(void* buf, size_t n) = 0;
  virtual uint64_t Position() const = 0;
  virtual uint64_t Size() const = 0;
  virtual void Seek(uint64_t pos) = 0;
  uint64_t Remaining() const { return Size() - Position(); }
};

class TMemInStream : public TInStream {
 public:
  TMemInStream(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  void ReadExact(void* buf, size_t n) override;
  uint64_t Position() const override { return FPos; }
  uint64_t Size() const override { return FSize; }
  void Seek(uint64_t pos) override;

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

class TFileInStream : public TInStream {
 public:
  // Throws std::runtime_error when the file cannot be opened.
  explicit TFileInStream(const std::string& path);
  ~TFileInStream() override;
  TFileInStream(const TFileInStream&) = delete;
  TFileInStream& operator=(const TFileInStream&) = delete;
  void ReadExact(void* buf, size_t n) override;
  uint64_t Position() const override { return FPos; }
  uint64_t Size() const override { return FSize; }
  void Seek(uint64_t pos) override;
  // What the system said of the file when it was opened (fstat).
  const struct stat& Opened() const { return FOpened; }

 private:
  std::FILE* FFile = nullptr;
  struct stat FOpened {};
  uint64_t FSize = 0;
  uint64_t FPos = 0;
};

class TOutStream {
 public:
  virtual ~TOutStream() = default;
  virtual void Write(const void* buf, size_t n) = 0;
};

class TMemOutStream : public TOutStream {
 public:
  void Write(const void* buf, size_t n) override;
  std::vector<uint8_t> Data;
};

class TFileOutStream : public TOutStream {
 public:
  // Throws std::runtime_error when the file cannot be created.
  explicit TFileOutStream(const std::string& path);
  ~TFileOutStream() override;
  TFileOutStream(const TFileOutStream&) = delete;
  TFileOutStream& operator=(const TFileOutStream&) = delete;
  void Write(const void* buf, size_t n) override;
  // Flushes and closes; throws when the data could not be written.
  void Close();

 private:
  std::FILE* FFile = nullptr;
  std::string FPath;
};

}  // namespace kv::legacy
