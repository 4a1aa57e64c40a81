/*
 * Turns packed RGB pixels into the bytes of a PNG file in memory. EncodePng checks the sizes,
 * prepares row pointers and the optional key colour, and creates the libpng structures; EmitPng
 * then makes the calls that can fail, and AppendData collects their output in a local buffer. An
 * error in EmitPng comes back through setjmp as false, so EncodePng still destroys the structures
 * afterwards.
 */
#include "images/pngfile.h"

#include <png.h>

#include <new>

namespace kv::images {

namespace {

void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

// Receives the TBytes given to png_set_write_fn as its io pointer.
void AppendData(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<TBytes*>(png_get_io_ptr(png));
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");  // no exception crosses libpng
  }
}
void NoFlush(png_structp) {}

// The libpng calls proper. libpng reports errors by a long jump back into
// this frame, which therefore holds nothing that needs destruction.
bool EmitPng(png_structp png, png_infop info, TBytes* out, png_uint_32 w, png_uint_32 h, png_bytepp rows,
             const png_color_16* transparent) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendData, NoFlush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (transparent) png_set_tRNS(png, info, nullptr, 0, transparent);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool EncodePng(const TRgbPixels& Pixels, TBytes& Out, TColor TransparentColor) {
  const int32_t w = Pixels.Width, h = Pixels.Height;
  // The data must hold exactly three bytes a pixel, since libpng reads whole rows: 2 x 3 pixels
  // need 18 bytes.
  if (w <= 0 || h <= 0 || Pixels.Data.size() != size_t(w) * size_t(h) * 3) return false;
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  auto* base = const_cast<png_bytep>(Pixels.Data.data());  // libpng does not write through row pointers
  for (int32_t y = 0; y < h; ++y) rows[y] = base + size_t(y) * size_t(w) * 3;
  png_color_16 key{};
  if (TransparentColor != clNone) {
    // Red is the lowest byte of a TColor: 0x210B12 gives red 18, green 11, blue 33.
    key.red = static_cast<png_uint_16>(TransparentColor & 0xFF);
    key.green = static_cast<png_uint_16>((TransparentColor >> 8) & 0xFF);
    key.blue = static_cast<png_uint_16>((TransparentColor >> 16) & 0xFF);
  }
  TBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = png && info &&
                  EmitPng(png, info, &out, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), rows.data(),
                          TransparentColor != clNone ? &key : nullptr);
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  // Out changes only on success; a half-written file goes away with the local buffer.
  if (ok) Out = std::move(out);
  return ok;
}

}  // namespace kv::images
