#include "render/jpeg.h"

#include <jpeglib.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kv::render {

namespace {

// libjpeg reports errors through a callback that must not return.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<TJpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->Message);
  std::longjmp(e->Jump, 1);
}

}  // namespace

TBytes EncodeJpeg(const TBitmap& Bitmap, int Quality) {
  if (Bitmap.Empty()) return {};
  cairo_surface_t* s = Bitmap.Surface();
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);

  jpeg_compress_struct cinfo{};
  TJpegError err{};
  cinfo.err = jpeg_std_error(&err.Manager);
  err.Manager.error_exit = OnJpegError;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Nothing below the setjmp owns C++ objects: the jump skips no destructor.
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    throw std::runtime_error(std::string("Codifica JPEG non riuscita: ") + err.Message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(Bitmap.Width());
  cinfo.image_height = static_cast<JDIMENSION>(Bitmap.Height());
  // Cairo's 24-bit pixels are 32-bit words 0x00RRGGBB: B, G, R, X in memory.
  static_assert(std::endian::native == std::endian::little, "pixel byte order");
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, Quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(data + static_cast<size_t>(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  TBytes bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

}  // namespace kv::render
