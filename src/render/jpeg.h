// JPEG files of renderings: baseline, colour, quality 90, encoded in memory.
#pragma once

#include "model/types.h"
#include "render/canvas.h"

namespace kv::render {

constexpr int JpegQuality = 90;

// The bitmap as a JPEG file; nothing for an empty bitmap. Throws
// std::runtime_error when the encoder fails.
TBytes EncodeJpeg(const TBitmap& Bitmap, int Quality = JpegQuality);

}  // namespace kv::render
