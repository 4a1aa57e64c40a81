// PNG files written from 8-bit RGB pixels, optionally with one colour that
// is transparent (a tRNS chunk), as a picture with a transparent colour is
// stored; and from cairo surfaces, as cairo itself would write them.
#pragma once

#include <cairo.h>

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

// The row filters libpng may use: one for every row, or (Adaptive) the one
// of all five that looks best for each row, trying them all.
enum class TPngFilters { None, Sub, Up, Paeth, Adaptive };
// zlib's strategies.
enum class TPngStrategy { Default, Filtered, Rle };

// How the pixels are compressed. The bytes of the file change with it, the
// pixels, bit depth, colour type and transparency never do.
struct TPngCompression {
  int Level = 6;  // zlib's 0 to 9
  TPngStrategy Strategy = TPngStrategy::Filtered;
  TPngFilters Filters = TPngFilters::Adaptive;
};

// libpng's own defaults (zlib level 6, every filter tried on every row),
// with which cairo writes its PNG files too.
inline constexpr TPngCompression LibpngDefaults{};
// Pictures drawn with areas of one colour: their runs found by zlib's
// fastest matching, rows unfiltered.
inline constexpr TPngCompression DrawingCompression{1, TPngStrategy::Default, TPngFilters::None};
// Photographs: each byte told by its difference from the Paeth prediction of
// its neighbours, and runs of those.
inline constexpr TPngCompression PhotoCompression{1, TPngStrategy::Rle, TPngFilters::Paeth};

// The pixels as the bytes of a PNG file. With a TransparentColor other than
// clNone every pixel of exactly that colour is transparent. False for empty
// pixels. Without a compression, the one of DrawingCompression and
// PhotoCompression that packs a sample of the rows (an eighth of them, in
// bands from top to bottom) smaller.
bool EncodePng(const TRgbPixels& Pixels, TBytes& Out, TColor TransparentColor = clNone);
bool EncodePng(const TRgbPixels& Pixels, TBytes& Out, TColor TransparentColor, const TPngCompression& Compression);

// An ARGB32 or RGB24 surface as the bytes of the PNG file that
// cairo_surface_write_to_png writes of it: 8-bit RGB when every pixel is
// opaque, else 8-bit RGBA with the colours unpremultiplied as cairo does it,
// and a white background colour (bKGD). False for an empty surface or one of
// another format. The compression as for EncodePng.
bool EncodeSurfacePng(cairo_surface_t* Surface, TBytes& Out);
bool EncodeSurfacePng(cairo_surface_t* Surface, TBytes& Out, const TPngCompression& Compression);

}  // namespace kv::images
