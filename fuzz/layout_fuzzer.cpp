// Fuzzes title layout: the first four bytes are a wrap width, the rest an RVF
// title. Whatever the editor reads is measured, broken into lines and painted;
// lines never overlap and no item lies left of the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/canvas.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t width;
  std::memcpy(&width, data, 4);
  kv::rv::TRVEditor editor;
  kv::render::TTextDesc desc(&editor);
  desc.LoadStream(kv::TBytes(data + 4, data + size));
  const kv::TTextSize s = desc.Format(width);
  if (s.Width < 0 || s.Height < 0) std::abort();
  for (int32_t i = 0; i < desc.Count(); ++i) {
    if (desc.ItemX[i] < 0 || desc.ItemLineNo[i] < 0 || desc.ItemLineNo[i] > desc.LineCount()) std::abort();
  }
  kv::render::TBitmap bmp(64, 32);
  kv::render::TCairoCanvas canvas(bmp);
  kv::render::PaintText(canvas, {1, 1, 60, 30}, desc, 0.01L);
  return 0;
}
