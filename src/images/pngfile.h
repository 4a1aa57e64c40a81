// PNG files written from 8-bit RGB pixels, optionally with one colour that
// is transparent (a tRNS chunk), as a picture with a transparent colour is
// stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/types.h"

namespace kv::images {

// Three bytes a pixel (red, green, blue), rows top to bottom without padding.
struct TRgbPixels {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Data;
};

// The pixels as the bytes of a PNG file. With a TransparentColor other than
// clNone every pixel of exactly that colour is transparent. False for empty
// pixels.
bool EncodePng(const TRgbPixels& Pixels, TBytes& Out, TColor TransparentColor = clNone);

}  // namespace kv::images
