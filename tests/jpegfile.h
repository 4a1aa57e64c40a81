// A JPEG file decoded by libjpeg at any size (the picture decoder of maps
// stops at its picture limits).
#pragma once

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

struct TJpegPixels {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;  // three bytes a pixel, row after row
  // 0xAARRGGBB, opaque; 0 outside.
  uint32_t Argb(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
    const uint8_t* p = &Rgb[(size_t(y) * size_t(Width) + size_t(x)) * 3];
    return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

// Empty (0 x 0) when the bytes are no JPEG file.
inline TJpegPixels DecodeJpegFile(const std::string& bytes) {
  struct TError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
  };
  TJpegPixels out;
  jpeg_decompress_struct c{};
  TError err{};
  c.err = jpeg_std_error(&err.Manager);
  err.Manager.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<TError*>(info->err)->Jump, 1); };
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&c);
    return {};
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  out.Width = static_cast<int32_t>(c.output_width);
  out.Height = static_cast<int32_t>(c.output_height);
  out.Rgb.resize(size_t(out.Width) * size_t(out.Height) * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &out.Rgb[size_t(c.output_scanline) * size_t(out.Width) * 3];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

}  // namespace kvtest
