// Bitmap, JPEG, GIF and metafile pictures, decoded into pixels: the platform
// family of element pictures.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "images/pngfile.h"
#include "model/picture.h"
#include "model/types.h"

namespace kv::images {

// The graphic a platform picture holds.
enum class TPlatformKind { Empty, Bitmap, Jpeg, Gif, Metafile };

// Metafiles are drawn onto this colour, which then stands for "nothing drawn"
// (red 18, green 11, blue 33).
constexpr TColor MetafileKeyColor = 0x210B12;

// The largest pictures decoded; a header claiming more is refused before
// anything is allocated.
constexpr int32_t MaxPictureSide = 32767;
constexpr int64_t MaxPicturePixels = int64_t{1} << 26;
inline bool PictureSizeAllowed(int64_t W, int64_t H) {
  return W > 0 && H > 0 && W <= MaxPictureSide && H <= MaxPictureSide && W * H <= MaxPicturePixels;
}
// A metafile is played onto a page of its size, which is slow for large
// pages (several passes over every pixel): a smaller budget for the page.
constexpr int64_t MaxMetafilePixels = int64_t{1} << 24;

// The decoded pixels of a platform picture and what drawing and PNG export
// need to know about its transparency.
struct TPlatformPixels {
  TPlatformKind Kind = TPlatformKind::Empty;
  // ARGB32 (premultiplied); alpha 0 where the picture is transparent: the
  // transparent colour of a GIF, the parts of a metafile nothing was drawn on.
  cairo_surface_t* Surface = nullptr;
  // A GIF with a transparent colour; every metafile.
  bool Transparent = false;
  // The colour transparent pixels have in the rendered bitmap: the GIF's
  // transparent palette entry, the metafile key colour.
  TColor TransparentColor = clNone;
};

class TPlatformPicture final : public TElementPicture {
 public:
  // An empty picture (size 0, no bytes).
  TPlatformPicture();
  // Takes the surface of Pixels; Source is the file the pixels came from.
  TPlatformPicture(TPlatformPixels Pixels, TBytes Source);

  TPictureFamily Family() const override { return TPictureFamily::Platform; }
  int32_t Width() const override;
  int32_t Height() const override;
  TBytes FileBytes() const override;
  // ".GIF": the rendered bitmap, a transparent GIF keeping its transparent
  // colour; ".BMP", ".JPG", ".JPEG": the rendered bitmap, opaque; ".WMF": the
  // picture drawn on the key colour, which is transparent; any other: false.
  bool PngBytes(const std::string& Ext, TBytes& Out) const override;
  // What PngBytes writes for Ext: the pixels and the colour that is
  // transparent (clNone for none); false when it writes nothing.
  bool PngPixels(const std::string& Ext, TRgbPixels& Pixels, TColor& Key) const;
  std::unique_ptr<TElementPicture> Clone() const override;

  bool Empty() const { return Width() == 0; }
  TPlatformKind Kind() const;
  bool Transparent() const;
  TColor TransparentColor() const;
  // The pixels as drawn; null for an empty picture.
  cairo_surface_t* Surface() const;
  // The pixel at (X, Y) as 0xAARRGGBB, not premultiplied; 0 outside.
  uint32_t Argb(int32_t X, int32_t Y) const;
  // The picture drawn on a bitmap filled with Background.
  TRgbPixels Rendered(TColor Background) const;

 private:
  struct TData;
  std::shared_ptr<const TData> FData;  // shared by clones; never changed
};

}  // namespace kv::images
