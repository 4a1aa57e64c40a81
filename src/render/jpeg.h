// JPEG files of renderings: baseline, colour, quality 90, encoded in memory,
// from a whole bitmap or band by band.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "model/types.h"
#include "render/canvas.h"

namespace kv::render {

constexpr int JpegQuality = 90;
// The largest side a JPEG file can have.
constexpr int32_t MaxJpegSide = 65500;

// Encodes a picture whose rows come band by band, top to bottom: Begin,
// then Rows until every row is given, then Finish. The file grows in memory,
// or is written to an open file as it grows (WriteTo before Begin). Throws
// std::runtime_error when the encoder fails (a size over MaxJpegSide, more
// rows than the picture has, Finish too early, a file that cannot be
// written); the writer can then begin again.
class TJpegWriter final : public TRowSink {
 public:
  explicit TJpegWriter(int Quality = JpegQuality);
  ~TJpegWriter() override;
  TJpegWriter(const TJpegWriter&) = delete;
  TJpegWriter& operator=(const TJpegWriter&) = delete;

  // Where the next files go: File (left open), or memory when null.
  void WriteTo(std::FILE* File);
  void Begin(int32_t Width, int32_t Height) override;
  void Rows(const unsigned char* Data, int64_t Stride, int32_t Count) override;
  // The file when it was made in memory (nothing for one written to a
  // file); the writer is ready to begin again.
  TBytes Finish();

 private:
  struct TState;
  int FQuality;
  std::unique_ptr<TState> FState;
};

// The bitmap as a JPEG file; nothing for an empty bitmap. Throws
// std::runtime_error when the encoder fails.
TBytes EncodeJpeg(const TBitmap& Bitmap, int Quality = JpegQuality);

}  // namespace kv::render
