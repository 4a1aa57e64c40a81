// GIF pictures through giflib: the first frame, on the logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "images/decoder.h"

namespace kv::images {

namespace {

// A cursor over bytes it does not own; they and the cursor must outlive the giflib handle that
// reads through it.
struct TReader {
  const uint8_t* Next;
  size_t Left;
};

// giflib's read callback. At the end of the data it returns fewer bytes than asked, which giflib
// takes as a read error; a negative length copies nothing.
int ReadGif(GifFileType* gif, GifByteType* buf, int length) {
  auto* r = static_cast<TReader*>(gif->UserData);
  const size_t n = std::min(r->Left, static_cast<size_t>(std::max(length, 0)));
  std::memcpy(buf, r->Next, n);
  r->Next += n;
  r->Left -= n;
  return static_cast<int>(n);
}

struct TGifCloser {
  void operator()(GifFileType* g) const {
    int error = 0;
    DGifCloseFile(g, &error);
  }
};
using TGifFile = std::unique_ptr<GifFileType, TGifCloser>;

struct TSurfaceCloser {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using TSurface = std::unique_ptr<cairo_surface_t, TSurfaceCloser>;

// cairo's ARGB32 holds premultiplied colour, but at full alpha the components stay as they are:
// red 0x12, green 0x34, blue 0x56 give 0xFF123456.
uint32_t Opaque(const GifColorType& c) { return 0xFF000000u | uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue; }
// Red goes in the low byte here, the reverse of Opaque: the same colour gives 0x563412.
TColor ToColor(const GifColorType& c) { return TColor(c.Red) | TColor(c.Green) << 8 | TColor(c.Blue) << 16; }

// Skips the sub-blocks of an extension; keeps the graphic control block.
bool ReadExtension(GifFileType* gif, GraphicsControlBlock& gcb, bool& haveGcb) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  // block[0] is the sub-block's length and the data starts after it. If several control blocks
  // come before the frame, the last one decides.
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
    haveGcb = DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK;
  }
  while (block) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TPlatformPicture> DecodeGif(const TBytes& Bytes) {
  auto empty = [] { return std::make_unique<TPlatformPicture>(); };
  const std::optional<TPictureSize> header = GifHeaderSize(Bytes);
  if (!header) return empty();
  // Declared before the giflib handle, so it is destroyed after it.
  TReader reader{Bytes.data(), Bytes.size()};
  int error = 0;
  TGifFile gif(DGifOpen(&reader, ReadGif, &error));
  if (!gif) return empty();

  GraphicsControlBlock gcb{};
  bool haveGcb = false;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return empty();
    if (type == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(gif.get(), gcb, haveGcb)) return empty();
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      break;
    } else {
      return empty();  // the file ends without a frame
    }
  }
  if (DGifGetImageDesc(gif.get()) != GIF_OK) return empty();
  const GifImageDesc& frame = gif->Image;
  // The frame's own palette takes precedence over the screen's.
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || map->ColorCount <= 0) return empty();
  // A screen of no size takes the size of its first frame.
  int64_t w = header->Width, h = header->Height;
  // A frame 50 wide at left 10 gives a screen 60 wide, so the frame fits whole.
  if (w == 0 || h == 0) {
    w = int64_t{frame.Left} + frame.Width;
    h = int64_t{frame.Top} + frame.Height;
  }
  // The frame is checked as well as the screen because it may be the larger one, and the line
  // buffer and row order are sized from it.
  if (!PictureSizeAllowed(w, h) || !PictureSizeAllowed(frame.Width, frame.Height)) return empty();

  const int transparentIndex = haveGcb ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
  // A transparent index beyond the palette counts as no transparency, which also keeps the palette
  // lookup for TransparentColor in range.
  const bool transparent = transparentIndex >= 0 && transparentIndex < map->ColorCount;
  // Outside the frame: transparent, or the screen's background colour.
  uint32_t outside = 0xFFFFFFFFu;
  if (!transparent && gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount)
    outside = Opaque(gif->SColorMap->Colors[gif->SBackGroundColor]);
  if (transparent) outside = 0;

  TSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return empty();
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface.get()));
  for (int64_t y = 0; y < h; ++y) std::fill_n(reinterpret_cast<uint32_t*>(data + size_t(y) * stride), w, outside);

  // Rows in file order; interlaced frames store every 8th row from 0, every
  // 8th from 4, every 4th from 2, then every 2nd from 1.
  std::vector<int> order;
  order.reserve(static_cast<size_t>(frame.Height));
  if (frame.Interlace) {
    // For 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int r = start[pass]; r < frame.Height; r += step[pass]) order.push_back(r);
  } else {
    for (int r = 0; r < frame.Height; ++r) order.push_back(r);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  for (int r : order) {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) return empty();  // cut short or damaged
    const int64_t y = int64_t{frame.Top} + r;
    // Goes on rather than stopping: in an interlaced frame a later line may belong higher up, and
    // lines must be read in file order.
    if (y >= h) continue;
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int i = 0; i < frame.Width; ++i) {
      const int64_t x = int64_t{frame.Left} + i;
      if (x >= w) break;
      const int index = line[static_cast<size_t>(i)];
      if (transparent && index == transparentIndex) {
        row[x] = 0;
      } else {
        // An index past the end of the palette is drawn opaque black instead of being looked up.
        row[x] = index < map->ColorCount ? Opaque(map->Colors[index]) : 0xFF000000u;
      }
    }
  }
  // The pixels were written behind cairo's back, so it must be told before it uses the surface
  // again.
  cairo_surface_mark_dirty(surface.get());

  TPlatformPixels px;
  px.Kind = TPlatformKind::Gif;
  px.Transparent = transparent;
  px.TransparentColor = transparent ? ToColor(map->Colors[transparentIndex]) : clNone;
  // The guard lets go of the surface here, so it is not destroyed on return; on the earlier
  // failure paths the guard frees it.
  px.Surface = surface.release();
  return std::make_unique<TPlatformPicture>(px, Bytes);
}

}  // namespace kv::images
