// Fuzzes the element picture decoders: the first byte picks the kind (".BMP",
// ".JPG", ".JPEG", ".GIF", ".WMF", ".PNG", ".SVG" or one nothing decodes), the
// rest is the file. Any input must decode or give an empty picture; a picture
// must export with every conversion and draw into a canvas.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "images/decoder.h"
#include "images/painter.h"
#include "model/elements.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kinds[] = {".BMP", ".JPG", ".JPEG", ".GIF", ".WMF", ".PNG", ".SVG", ".TIF"};
  const std::string kind = kinds[data[0] % 8];
  const kv::TBytes bytes(data + 1, data + size);
  std::unique_ptr<kv::TElementPicture> picture = kv::images::TImageDecoder().Decode(kind, bytes);
  if (!picture || picture->Family() != kv::PictureFamilyOf(kind)) std::abort();
  const int64_t w = picture->Width(), h = picture->Height();
  if (w < 0 || h < 0) std::abort();
  if (picture->Family() == kv::TPictureFamily::Platform) {
    // A platform picture is all there or not at all.
    if ((w > 0) != (h > 0)) std::abort();
    if (w == 0 && !picture->FileBytes().empty()) std::abort();
    if (w > 0 && picture->FileBytes() != bytes) std::abort();
  }

  // Export, keeping the runs short: large pictures are decoded but not written.
  static const std::string file = "/tmp/kv_picture_fuzz_" + std::to_string(::getpid()) + ".png";
  if (w * h <= (int64_t{1} << 20)) {
    for (const char* ext : {".GIF", ".BMP", ".JPEG", ".WMF", ".PNG"}) {
      const bool written = picture->WritePng(file, ext);
      if (written && (w == 0 || h == 0)) std::abort();
      std::remove(file.c_str());
    }
  }

  kv::TMapObj obj(nullptr);
  obj.Params.ObjType = kv::otImage;
  const bool cairo = picture->Family() == kv::TPictureFamily::Cairo;
  if (cairo) {
    obj.SetCairoImage(picture->Clone());
  } else {
    obj.SetVCLImage(picture->Clone());
  }
  kv::images::TPicturePainter painter;
  int32_t pw = -1, ph = -1;
  if (!painter.PictureSize(obj, pw, ph) || pw != w || ph != h) std::abort();
  kv::render::TBitmap bmp(48, 32);
  {
    kv::render::TCairoCanvas canvas(bmp);
    painter.DrawPicture(obj, canvas, {2, 3, 40, 25});
    painter.DrawPicture(obj, canvas, {30, 30, 20, 20});  // an empty, mirrored target
  }
  kv::render::TBitmap thumb(16, 16);
  kv::render::PaintToBitmap(obj, thumb, &painter);
  return 0;
}
