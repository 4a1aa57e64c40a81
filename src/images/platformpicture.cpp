/*
 * Keeps a decoded surface and the file bytes it came from in one constant block, which clones
 * share instead of copying. An empty picture has width 0 and a null surface, so the pixel readers
 * test Empty() first. Export runs from PngBytes to PngPixels, which picks background and key
 * colour by file extension, then to Rendered, which blends the premultiplied pixels onto that
 * background, and last to EncodePng.
 */
#include "images/platformpicture.h"

#include <cstring>

namespace kv::images {

// Owns the surface handed in. The constructor either keeps an ARGB32 surface of positive size or
// drops everything, so a width above 0 tells the readers that there are pixels to read.
struct TPlatformPicture::TData {
  TPlatformPixels Pixels;
  TBytes Source;
  int32_t Width = 0, Height = 0;

  TData(TPlatformPixels p, TBytes s) : Pixels(p), Source(std::move(s)) {
    if (Pixels.Surface && cairo_surface_status(Pixels.Surface) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_format(Pixels.Surface) == CAIRO_FORMAT_ARGB32) {
      Width = cairo_image_surface_get_width(Pixels.Surface);
      Height = cairo_image_surface_get_height(Pixels.Surface);
    }
    if (Width <= 0 || Height <= 0) {
      // Nothing decoded: an empty picture keeps neither pixels nor bytes.
      if (Pixels.Surface) cairo_surface_destroy(Pixels.Surface);
      // Clears the pointer just destroyed, which the destructor would otherwise release a second
      // time.
      Pixels = TPlatformPixels{};
      Source.clear();
      Width = Height = 0;
    }
  }
  ~TData() {
    if (Pixels.Surface) cairo_surface_destroy(Pixels.Surface);
  }
  // Two copies would each release the same surface reference.
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;
};

TPlatformPicture::TPlatformPicture() : FData(std::make_shared<const TData>(TPlatformPixels{}, TBytes{})) {}

TPlatformPicture::TPlatformPicture(TPlatformPixels Pixels, TBytes Source)
    : FData(std::make_shared<const TData>(Pixels, std::move(Source))) {}

int32_t TPlatformPicture::Width() const { return FData->Width; }
int32_t TPlatformPicture::Height() const { return FData->Height; }
TBytes TPlatformPicture::FileBytes() const { return FData->Source; }
TPlatformKind TPlatformPicture::Kind() const { return FData->Pixels.Kind; }
bool TPlatformPicture::Transparent() const { return FData->Pixels.Transparent; }
TColor TPlatformPicture::TransparentColor() const { return FData->Pixels.TransparentColor; }
cairo_surface_t* TPlatformPicture::Surface() const { return FData->Pixels.Surface; }

std::unique_ptr<TElementPicture> TPlatformPicture::Clone() const {
  auto copy = std::make_unique<TPlatformPicture>();
  copy->FData = FData;
  return copy;
}

namespace {
// Checks no bounds; Argb does so before calling. The pixel is a native-endian word with alpha in
// its top byte.
uint32_t PixelAt(cairo_surface_t* s, int32_t x, int32_t y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s));
  uint32_t v;
  std::memcpy(&v, row + size_t(x) * 4, 4);
  return v;
}
}  // namespace

uint32_t TPlatformPicture::Argb(int32_t X, int32_t Y) const {
  if (Empty() || X < 0 || Y < 0 || X >= Width() || Y >= Height()) return 0;
  const uint32_t v = PixelAt(Surface(), X, Y);
  const uint32_t a = v >> 24;
  if (a == 0) return 0;
  // Undoes the premultiplication, rounded: a channel of 64 under alpha 128 gives (64 * 255 + 64) /
  // 128 = 128. Alpha 0 has returned already, so the division is defined.
  auto un = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
  return (a << 24) | (un((v >> 16) & 0xFF) << 16) | (un((v >> 8) & 0xFF) << 8) | un(v & 0xFF);
}

TRgbPixels TPlatformPicture::Rendered(TColor Background) const {
  TRgbPixels out;
  if (Empty()) return out;
  out.Width = Width();
  out.Height = Height();
  out.Data.resize(size_t(out.Width) * size_t(out.Height) * 3);
  // TColor has red in its lowest byte: 0x210B12 splits into 18, 11 and 33.
  const uint32_t bg[3] = {uint32_t(Background) & 0xFF, (uint32_t(Background) >> 8) & 0xFF,
                          (uint32_t(Background) >> 16) & 0xFF};
  // A premultiplied colour over the background is the colour plus what
  // shows of the background under its alpha, which the table holds for each
  // alpha and channel.
  uint8_t under[256][3];
  // For alpha 128 on a background of 255 the entry is (127 * 255 + 127) / 255 = 127, and
  // premultiplied white, 128, brings it to 255. An entry is at most 255 - alpha, so the sums below
  // fit a byte while no channel exceeds its alpha.
  for (uint32_t a = 0; a < 256; ++a)
    for (int i = 0; i < 3; ++i) under[a][i] = static_cast<uint8_t>(((255 - a) * bg[i] + 127) / 255);
  cairo_surface_t* s = Surface();
  // cairo may hold drawing back; it has to be flushed before the pixels are read directly.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(s));
  uint8_t* p = out.Data.data();
  for (int32_t y = 0; y < out.Height; ++y) {
    const unsigned char* row = data + size_t(y) * stride;
    for (int32_t x = 0; x < out.Width; ++x, p += 3) {
      uint32_t v;
      std::memcpy(&v, row + size_t(x) * 4, 4);
      const uint8_t* add = under[v >> 24];
      p[0] = static_cast<uint8_t>(((v >> 16) & 0xFF) + add[0]);
      p[1] = static_cast<uint8_t>(((v >> 8) & 0xFF) + add[1]);
      p[2] = static_cast<uint8_t>((v & 0xFF) + add[2]);
    }
  }
  return out;
}

bool TPlatformPicture::PngPixels(const std::string& Ext, TRgbPixels& Pixels, TColor& Key) const {
  if (Empty() || Ext.empty()) return false;
  std::string e = Ext;
  for (char& c : e) c = AsciiUpper(c);
  // Transparent pixels show the colour they stand for.
  const TColor own = Transparent() ? TransparentColor() : clWhite;
  if (e == ".GIF") {
    // A picture of another kind exported as .GIF comes out opaque, its transparent pixels filled
    // with the own colour.
    const bool keep = Kind() == TPlatformKind::Gif && Transparent();
    Pixels = Rendered(own);
    Key = keep ? TransparentColor() : clNone;
    return true;
  }
  if (e == ".BMP" || e == ".JPG" || e == ".JPEG") {
    Pixels = Rendered(own);
    Key = clNone;
    return true;
  }
  if (e == ".WMF") {
    Pixels = Rendered(MetafileKeyColor);
    Key = MetafileKeyColor;
    return true;
  }
  return false;
}

bool TPlatformPicture::PngBytes(const std::string& Ext, TBytes& Out) const {
  TRgbPixels pixels;
  TColor key = clNone;
  return PngPixels(Ext, pixels, key) && EncodePng(pixels, Out, key);
}

}  // namespace kv::images
