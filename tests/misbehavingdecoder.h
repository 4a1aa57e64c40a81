// A picture decoder with kinds of its own that crash, loop, sleep, eat
// memory, try what a confined picture helper must not do, answer for the
// helper or wait for the test, beside the real kinds. The picture helper's
// tests run it in a helper of their own (picturehelper_main.cpp) and in the
// test process, where nothing stops it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "helpertries.h"
#include "images/decoder.h"
#include "images/pictureprotocol.h"
#include "images/platformpicture.h"

namespace kvtest {

class TMisbehavingDecoder final : public kv::TPictureDecoder {
 public:
  std::unique_ptr<kv::TElementPicture> Decode(const std::string& Kind, const kv::TBytes& Bytes) const override {
    if (Kind == ".ABORT") std::abort();
    if (Kind == ".SPIN") {
      volatile unsigned long turns = 0;
      for (;;) turns = turns + 1;
    }
    if (Kind == ".SLEEP") {
      for (;;) ::pause();
    }
    if (Kind == ".HOG") {
      // Memory taken page by page until there is no more (or 64 GiB).
      std::vector<std::unique_ptr<char[]>> kept;
      for (int i = 0; i < 1024; ++i) {
        kept.emplace_back(new char[size_t{64} << 20]);
        std::memset(kept.back().get(), 1, size_t{64} << 20);
      }
      return Marker();
    }
    // Each of these gives the marker picture when what it tries works.
    if (Kind == ".NET") {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      if (fd < 0) return Empty();
      ::close(fd);
      return Marker();
    }
    if (Kind == ".WRITE") {
      const std::string path(Bytes.begin(), Bytes.end());
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) return Empty();
      ::close(fd);
      return Marker();
    }
    if (Kind == ".FORK") {
      const pid_t pid = ::fork();
      if (pid < 0) return Empty();
      if (pid == 0) ::_exit(0);
      ::waitpid(pid, nullptr, 0);
      return Marker();
    }
    if (Kind == ".EXEC") {
      // A program that is not there: refused (EPERM) before it is looked for.
      char* const argv[] = {const_cast<char*>("kv-no-such-program"), nullptr};
      ::execve("/nonexistent/kv-no-such-program", argv, argv + 1);
      return errno == EPERM ? Empty() : Marker();
    }
    if (Kind == ".SIGNAL") return ::kill(::getppid(), 0) == 0 ? Marker() : Empty();
    // One of the tries of helpertries.h, named by the bytes, which go on
    // after a line end with the name of a file; the picture says what the
    // try gave (Outcome).
    if (Kind == ".TRY") {
      const std::string text(Bytes.begin(), Bytes.end());
      const size_t end = text.find('\n');
      const std::string name = text.substr(0, end), file = end == std::string::npos ? "" : text.substr(end + 1);
      for (const THelperTry& t : FilterTries()) {
        if (name != t.Name) continue;
        errno = 0;
        return Outcome(t.Run(file) < 0 ? errno : 0);
      }
      return Empty();
    }
    if (Kind == ".ALLOC") {
      const std::string name(Bytes.begin(), Bytes.end());
      for (const TAllocationTry& t : AllocationTries()) {
        if (name != t.Name) continue;
        errno = 0;
        return Outcome(t.Run());
      }
      return Empty();
    }
    // Answers of its own on the helper's socket (standard input): the bytes
    // are answers, each after its length (4 bytes); the first answers this
    // request, each next one the next request. Then the helper ends.
    if (Kind == ".REPLY") {
      bool first = true;
      for (size_t at = 0; at + 4 <= Bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, Bytes.data() + at, 4);
        at += 4;
        if (size > Bytes.size() - at || (!first && !SkipRequest(0)) || !Send(0, Bytes.data() + at, size)) break;
        at += size;
        first = false;
      }
      ::_exit(0);
    }
    // Waits for the test: opens the FIFO the bytes name, which is there
    // once the test opens it too, and reads to its end, then gives the
    // marker picture.
    if (Kind == ".WAIT") {
      const std::string path(Bytes.begin(), Bytes.end());
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) return Empty();
      char buf[64];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
      return Marker();
    }
    // A library's message on standard error, and a picture.
    if (Kind == ".SAY") {
      std::fprintf(stderr, "a message from a library\n");
      return Marker();
    }
    return FReal.Decode(Kind, Bytes);
  }

  // A 1 x 1 picture: what the tries above give when they work.
  static std::unique_ptr<kv::TElementPicture> Marker() { return Outcome(0); }
  // What a try gave, as the width of a picture one pixel high: 1 when it
  // worked, else 1 + its errno.
  static std::unique_ptr<kv::TElementPicture> Outcome(int err) {
    kv::images::TPlatformPixels px;
    px.Kind = kv::images::TPlatformKind::Bitmap;
    px.Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1 + err, 1);
    return std::make_unique<kv::images::TPlatformPicture>(px, kv::TBytes{1});
  }
  static std::unique_ptr<kv::TElementPicture> Empty() { return std::make_unique<kv::images::TPlatformPicture>(); }

 private:
  static bool Send(int fd, const uint8_t* p, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  static bool Skip(int fd, uint64_t size) {
    char buf[4096];
    while (size > 0) {
      const ssize_t n = ::read(fd, buf, size < sizeof buf ? size_t(size) : sizeof buf);
      if (n <= 0) return false;
      size -= static_cast<uint64_t>(n);
    }
    return true;
  }
  // Reads a request of the converter and what follows it.
  static bool SkipRequest(int fd) {
    kv::images::protocol::TRequest q;
    size_t got = 0;
    while (got < sizeof q) {
      const ssize_t n = ::read(fd, reinterpret_cast<char*>(&q) + got, sizeof q - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return Skip(fd, q.KindLength) && Skip(fd, q.DataLength);
  }

  kv::images::TImageDecoder FReal;
};

}  // namespace kvtest
