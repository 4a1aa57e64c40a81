// The pictures stored in maps are untrusted input, and the libraries that
// decode them bound a picture's pixels but not their own work: an SVG
// document can keep a text shaper busy for minutes and take gigabytes. So
// every picture of a map is decoded, and every SVG document drawn, in a
// helper process of our own (the program kvconv-picture) under limits of CPU
// time and memory, with no network, no new processes and no file writes. A
// picture over a limit, or one that makes the helper crash, is dropped like
// any picture that does not decode; the map goes on, and the refusal is
// reported.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "images/cairopicture.h"
#include "model/picture.h"

namespace kv::images {

struct TSandboxLimits {
  // CPU time for one picture decoded or one SVG document drawn.
  double CpuSeconds = 2;
  // The helper's whole address space, its libraries included (not applied
  // in builds with AddressSanitizer or ThreadSanitizer, whose shadow memory
  // it would refuse).
  uint64_t MemoryBytes = uint64_t{1} << 30;
  // How long one answer may take, however little CPU the helper is given.
  double WallSeconds = 30;
};

// What went wrong since the last look.
struct TSandboxReport {
  // Pictures dropped, one text each ("immagine SVG scartata: …"); each such
  // picture also comes back as a TUndecodedPicture saying why.
  std::vector<std::string> Dropped;
  // SVG documents not drawn at a size ("immagine SVG non disegnata: …").
  std::vector<std::string> NotDrawn;
  // Why the helper could not be started, when it could not: then every
  // picture asked for was lost.
  std::string Unavailable;
};

// The converter's side: decodes pictures through the helper, starting it
// when first needed and again after it ended. Thread-safe; one request at a
// time goes to the helper.
class TPictureSandbox final : public TPictureDecoder, public std::enable_shared_from_this<TPictureSandbox> {
 public:
  static std::shared_ptr<TPictureSandbox> Create(const TSandboxLimits& Limits = {},
                                                 std::string HelperPath = DefaultHelperPath());
  ~TPictureSandbox() override;
  TPictureSandbox(const TPictureSandbox&) = delete;
  TPictureSandbox& operator=(const TPictureSandbox&) = delete;

  // A picture as the in-process decoder gives it; an SVG picture keeps a
  // reference to this sandbox, which draws it at other sizes.
  std::unique_ptr<TElementPicture> Decode(const std::string& Kind, const TBytes& Bytes) const override;
  // The part Part of the SVG document scaled into a cell of CellW x CellH
  // pixels (see TSvgRenderer); null when it cannot be drawn.
  TSurfacePtr RenderSvg(const TBytes& Svg, int32_t CellW, int32_t CellH, const TRect& Part) const;

  // What went wrong since the last call, which starts a new record.
  TSandboxReport TakeReport();
  // Why the helper could not be started since the last TakeReport; empty
  // when it could.
  std::string Unavailable() const;
  const TSandboxLimits& Limits() const { return FLimits; }
  const std::string& HelperPath() const { return FHelperPath; }
  // The helper's process ID while one runs, else -1 (for tests).
  pid_t HelperPid() const;

  // The installed helper: beside the running program, in ../libexec/kvconv/
  // from it, in the installation's libexec folder, else the one built with
  // this tree.
  static std::string DefaultHelperPath();

 private:
  TPictureSandbox(const TSandboxLimits& Limits, std::string HelperPath);
  struct TAnswer;
  struct TRequestParts;
  // What an answer gave: the picture, the picture dropped (`Why` says why),
  // or no helper to ask.
  enum class TAsk { Done, Dropped, Unavailable };
  // One exchange: the answer, the helper ended (or broke the protocol), or
  // a limit reached.
  enum class TExchange { Done, Ended, Limit };
  TAsk Ask(const TRequestParts& Request, TAnswer& Answer, std::string& Why) const;
  TExchange Exchange(const TRequestParts& Request, TAnswer& Answer, std::string& Why) const;
  // Starts a helper, or says why it could not.
  TResult<> Start() const;
  void Stop() const;
  std::string Ended() const;
  void Report(std::vector<std::string>& List, std::string Text) const;

  const TSandboxLimits FLimits;
  const std::string FHelperPath;
  mutable std::mutex FLock;
  mutable pid_t FPid = -1;
  mutable int FSocket = -1;
  mutable int FJobs = 0;
  mutable clockid_t FCpuClock{};
  mutable bool FHasCpuClock = false;
  mutable TSandboxReport FReport;
};

}  // namespace kv::images
