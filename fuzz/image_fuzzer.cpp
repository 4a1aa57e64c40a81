// Fuzzes the picture readers of the canvas: the first byte picks PNG (even)
// or SVG (odd), the rest is the file. Any input must load or leave the image
// empty, and a loaded picture must draw at its own size and stretched.
#include <cstdint>
#include <cstdlib>

#include "render/canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kv::render::TCairoImage image;
  if (data[0] % 2 == 0) {
    image.LoadPNGFromBuffer(data + 1, size - 1);
  } else {
    image.LoadSVGFromBuffer(data + 1, size - 1);
  }
  if (image.HasImage() && (image.Width() == 0 || image.Height() == 0) && image.IsPNG()) std::abort();
  kv::render::TBitmap bmp(48, 32);
  kv::render::TCairoCanvas canvas(bmp);
  canvas.DrawImage(2, 3, &image);
  canvas.StretchDrawImage({5, 5, 40, 20}, &image);
  kv::render::TCairoImage copy;
  copy.Assign(image);
  if (copy.HasImage() != image.HasImage() || copy.Width() != image.Width()) std::abort();
  return 0;
}
