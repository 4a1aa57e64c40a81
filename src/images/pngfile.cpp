/*
 * Encodes RGB pixels and cairo surfaces as PNG files in memory through libpng. EncodeRgb and
 * EncodeSurface check their input and describe it as a TPngImage, whose Row function delivers the
 * rows one at a time. WritePng settles the compression, by encoding a sample of the rows twice if
 * the caller named none, and WriteRows owns the libpng structures around EmitPng, which makes the
 * calls that may jump. The caller's Out is replaced only after a complete encoding.
 */
#include "images/pngfile.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <new>

namespace kv::images {

namespace {

// libpng requires that an error handler does not return. The 1 becomes the result of setjmp in
// EmitPng, which then returns false.
void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

void AppendData(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<TBytes*>(png_get_io_ptr(png));
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");  // no exception crosses libpng
  }
}
// Memory needs no flushing, but a null pointer in its place would select libpng's default, which
// treats the I/O pointer as a FILE.
void NoFlush(png_structp) {}

int ZlibStrategy(TPngStrategy s) {
  switch (s) {
    case TPngStrategy::Filtered: return Z_FILTERED;
    case TPngStrategy::Rle: return Z_RLE;
    case TPngStrategy::Default: break;
  }
  return Z_DEFAULT_STRATEGY;
}

int LibpngFilters(TPngFilters f) {
  switch (f) {
    case TPngFilters::None: return PNG_FILTER_NONE;
    case TPngFilters::Sub: return PNG_FILTER_SUB;
    case TPngFilters::Up: return PNG_FILTER_UP;
    case TPngFilters::Paeth: return PNG_FILTER_PAETH;
    case TPngFilters::Adaptive: break;
  }
  return PNG_ALL_FILTERS;
}

// 8-bit rows of one colour type and the chunks beside them.
struct TPngImage {
  png_uint_32 Width = 0, Height = 0;
  int ColorType = PNG_COLOR_TYPE_RGB;
  // The bytes of row Y, valid until the next call.
  std::function<const uint8_t*(png_uint_32 Y)> Row;
  // Both colours are borrowed from the calling encoder's frame and have to outlive the WritePng
  // call.
  const png_color_16* Transparent = nullptr;  // tRNS, or none
  const png_color_16* Background = nullptr;   // bKGD, or none
};

// The libpng calls proper, writing the rows Ys of the image one below the
// other. libpng reports errors by a long jump back into this frame, which
// therefore holds nothing that needs destruction.
bool EmitPng(png_structp png, png_infop info, TBytes* out, const TPngImage& image, const std::vector<png_uint_32>& ys,
             const TPngCompression& compression) {
  // Has to come before the calls below, since an error in any of them jumps back here. By then the
  // output may hold part of a file, which WriteRows throws away.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendData, NoFlush);
  png_set_compression_level(png, compression.Level);
  png_set_compression_strategy(png, ZlibStrategy(compression.Strategy));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, LibpngFilters(compression.Filters));
  // The height is the number of rows listed, not image.Height, so a sample becomes a complete,
  // shorter PNG.
  png_set_IHDR(png, info, image.Width, static_cast<png_uint_32>(ys.size()), 8, image.ColorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Both chunks have to be set before png_write_info, which writes them ahead of the pixel data.
  if (image.Transparent) png_set_tRNS(png, info, nullptr, 0, image.Transparent);
  if (image.Background) png_set_bKGD(png, info, image.Background);
  png_write_info(png, info);
  // libpng does not write through the row pointer.
  for (const png_uint_32 y : ys) png_write_row(png, const_cast<png_bytep>(image.Row(y)));
  png_write_end(png, nullptr);
  return true;
}

bool WriteRows(const TPngImage& image, const std::vector<png_uint_32>& ys, TBytes& Out,
               const TPngCompression& compression) {
  // Collects the file apart from Out, which therefore keeps its old content on failure.
  TBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = png && info && EmitPng(png, info, &out, image, ys, compression);
  // Reached after a libpng error too, because EmitPng turns the jump into a plain return; both
  // structures are freed here in either case.
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  if (ok) Out = std::move(out);
  return ok;
}

// Bands of four rows, one in every 32 rows: an eighth of the picture, from
// top to bottom.
constexpr png_uint_32 SampleBand = 4, SampleEvery = 32;

bool WritePng(const TPngImage& image, TBytes& Out, const TPngCompression* compression) {
  std::vector<png_uint_32> rows(image.Height), sample;
  for (png_uint_32 y = 0; y < image.Height; ++y) {
    rows[y] = y;
    // A picture of 64 rows gives rows 0 to 3 and 32 to 35, 8 in all. Row 0 is in the sample of any
    // picture that has rows, so the trial files are not empty.
    if (y % SampleEvery < SampleBand) sample.push_back(y);
  }
  if (compression) return WriteRows(image, rows, Out, *compression);
  TBytes drawing, photo;
  if (!WriteRows(image, sample, drawing, DrawingCompression) || !WriteRows(image, sample, photo, PhotoCompression))
    return false;
  // A tie goes to DrawingCompression. The whole picture is encoded anew, as the trial files hold
  // just the sampled rows.
  return WriteRows(image, rows, Out, photo.size() < drawing.size() ? PhotoCompression : DrawingCompression);
}

bool EncodeRgb(const TRgbPixels& Pixels, TBytes& Out, TColor TransparentColor, const TPngCompression* Compression) {
  const int32_t w = Pixels.Width, h = Pixels.Height;
  // The exact size is what lets Row compute its pointers without checking them.
  if (w <= 0 || h <= 0 || Pixels.Data.size() != size_t(w) * size_t(h) * 3) return false;
  png_color_16 key{};
  if (TransparentColor != clNone) {
    // The key is compared with samples of the file's own depth, so the 8-bit values go into the
    // 16-bit fields unscaled.
    key.red = static_cast<png_uint_16>(TransparentColor & 0xFF);
    key.green = static_cast<png_uint_16>((TransparentColor >> 8) & 0xFF);
    key.blue = static_cast<png_uint_16>((TransparentColor >> 16) & 0xFF);
  }
  TPngImage image;
  image.Width = static_cast<png_uint_32>(w);
  image.Height = static_cast<png_uint_32>(h);
  image.Row = [&](png_uint_32 y) { return Pixels.Data.data() + size_t(y) * size_t(w) * 3; };
  image.Transparent = TransparentColor != clNone ? &key : nullptr;
  return WritePng(image, Out, Compression);
}

bool EncodeSurface(cairo_surface_t* Surface, TBytes& Out, const TPngCompression* Compression) {
  // The data, stride and size calls below work on image surfaces only.
  if (!Surface || cairo_surface_status(Surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(Surface) != CAIRO_SURFACE_TYPE_IMAGE)
    return false;
  const cairo_format_t format = cairo_image_surface_get_format(Surface);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return false;
  cairo_surface_flush(Surface);
  const int32_t w = cairo_image_surface_get_width(Surface), h = cairo_image_surface_get_height(Surface);
  if (w <= 0 || h <= 0) return false;
  const unsigned char* data = cairo_image_surface_get_data(Surface);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(Surface));
  // cairo writes RGB when no pixel lets anything through, RGBA otherwise.
  bool opaque = true;
  // RGB24 skips the scan and counts as opaque, because its top byte is undefined. For ARGB32 the
  // first pixel with alpha below 255 ends it.
  for (int32_t y = 0; y < h && opaque && format == CAIRO_FORMAT_ARGB32; ++y) {
    const unsigned char* from = data + size_t(y) * stride;
    for (int32_t x = 0; x < w && opaque; ++x) {
      uint32_t v;
      std::memcpy(&v, from + 4 * size_t(x), 4);
      opaque = v >> 24 == 0xFF;
    }
  }
  // One buffer serves each row in turn. That suffices because EmitPng passes a row to libpng
  // before it asks for the next.
  std::vector<uint8_t> row(size_t(w) * (opaque ? 3 : 4));
  TPngImage image;
  image.Width = static_cast<png_uint_32>(w);
  image.Height = static_cast<png_uint_32>(h);
  image.ColorType = opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
  image.Row = [&](png_uint_32 y) {
    const unsigned char* from = data + size_t(y) * stride;
    uint8_t* p = row.data();
    for (int32_t x = 0; x < w; ++x, from += 4) {
      uint32_t v;
      std::memcpy(&v, from, 4);
      // Shifting the word gives PNG's order of red, green, blue whatever the machine's byte order.
      const uint32_t c[3] = {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
      const uint32_t a = v >> 24;
      // The test of opaque keeps the undefined top byte of RGB24 from being taken for an alpha.
      if (opaque || a == 0xFF) {
        for (uint32_t ch : c) *p++ = static_cast<uint8_t>(ch);
        if (!opaque) *p++ = 0xFF;
        continue;
      }
      // Unpremultiplied as cairo does it, rounded, a colour over its alpha
      // cut to 8 bits; nothing but zeros where the alpha is 0.
      for (uint32_t ch : c) *p++ = a == 0 ? 0 : static_cast<uint8_t>((ch * 255 + a / 2) / a);
      *p++ = static_cast<uint8_t>(a);
    }
    return static_cast<const uint8_t*>(row.data());
  };
  // The fields are palette index, red, green, blue and gray; for RGB and RGBA files the three
  // colours count, with 255 as full intensity at 8 bits.
  const png_color_16 white{0, 255, 255, 255, 255};
  image.Background = &white;
  return WritePng(image, Out, Compression);
}

}  // namespace

bool EncodePng(const TRgbPixels& Pixels, TBytes& Out, TColor TransparentColor) {
  // The null compression makes WritePng choose by sampling, at the cost of two trial encodings.
  return EncodeRgb(Pixels, Out, TransparentColor, nullptr);
}
bool EncodePng(const TRgbPixels& Pixels, TBytes& Out, TColor TransparentColor, const TPngCompression& Compression) {
  return EncodeRgb(Pixels, Out, TransparentColor, &Compression);
}
bool EncodeSurfacePng(cairo_surface_t* Surface, TBytes& Out) { return EncodeSurface(Surface, Out, nullptr); }
bool EncodeSurfacePng(cairo_surface_t* Surface, TBytes& Out, const TPngCompression& Compression) {
  return EncodeSurface(Surface, Out, &Compression);
}

}  // namespace kv::images
