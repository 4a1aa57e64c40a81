// JPEG files of renderings: baseline, colour, quality 90, encoded in memory,
// from a whole bitmap or band by band.
#pragma once

#include <cstdint>
#include <memory>

#include "model/types.h"
#include "render/canvas.h"

namespace kv::render {

constexpr int JpegQuality = 90;
// The largest side a JPEG file can have.
constexpr int32_t MaxJpegSide = 65500;

// Encodes a picture whose rows come band by band, top to bottom: Begin,
// then Rows until every row is given, then Finish. Throws
// std::runtime_error when the encoder fails (a size over MaxJpegSide, more
// rows than the picture has, Finish too early);
// the writer can then begin again.
class TJpegWriter final : public TRowSink {
 public:
  explicit TJpegWriter(int Quality = JpegQuality);
  ~TJpegWriter() override;
  TJpegWriter(const TJpegWriter&) = delete;
  TJpegWriter& operator=(const TJpegWriter&) = delete;

  void Begin(int32_t Width, int32_t Height) override;
  void Rows(const unsigned char* Data, int64_t Stride, int32_t Count) override;
  // The file; the writer is ready to begin again.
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
