/*
 * Holds decoded PNG and SVG pictures, gives their pixels and PNG bytes, and draws them on a
 * canvas. The factories check their parts and build a fresh TData, which is not changed once a
 * picture holds it, so clones can share it. A PNG is drawn by scaling its decoded pixels, an SVG
 * by asking its TSvgRenderer for the tiles needed at the target size. Parts that do not pass the
 * checks give an empty picture of size 0 rather than null or an exception of its own.
 */
#include "images/cairopicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "images/platformpicture.h"
#include "images/pngfile.h"

namespace kv::images {

// Width 0 marks the empty picture. Pixels may be null beside a valid size when an SVG has no
// usable drawing at its own size; Renderer is set for SVG pictures and null for PNG ones.
struct TCairoPicture::TData {
  bool Svg = false;
  TBytes Source;
  int32_t Width = 0, Height = 0;
  TSurfacePtr Pixels;
  std::shared_ptr<const TSvgRenderer> Renderer;
};

namespace {

// Draws an SVG document parsed in this process.
class TLocalSvgRenderer final : public TSvgRenderer {
 public:
  explicit TLocalSvgRenderer(const TBytes& Svg) { FImage.LoadSVGFromBuffer(Svg.data(), Svg.size()); }
  int32_t Width() const { return static_cast<int32_t>(FImage.Width()); }
  int32_t Height() const { return static_cast<int32_t>(FImage.Height()); }

  // The size limit applies to the part, not to the cell, so a cell too large to draw whole can
  // still be drawn in pieces. The part must lie inside the cell.
  TSurfacePtr RenderPart(int32_t CellW, int32_t CellH, const TRect& Part) const override {
    if (CellW <= 0 || CellH <= 0 || Part.Left < 0 || Part.Top < 0 || Part.Right > CellW || Part.Bottom > CellH ||
        !PictureSizeAllowed(int64_t{Part.Right} - Part.Left, int64_t{Part.Bottom} - Part.Top))
      return nullptr;
    TSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Part.Right - Part.Left, Part.Bottom - Part.Top));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_t* cr = cairo_create(s.get());
    // Moves the part's corner to the surface's origin while the document keeps the scale of the
    // whole cell. For a cell of 1000 x 800 and the part {256, 0, 512, 256}, the surface is 256 x
    // 256 and cell column 256 lands in its column 0, so neighbouring parts join.
    cairo_translate(cr, -Part.Left, -Part.Top);
    {
      // One document is not drawn by two threads at once.
      std::lock_guard<std::mutex> hold(FLock);
      // Render is given inclusive edges, hence the - 1: a cell 1000 wide runs from 0 to 999.
      FImage.Render(cr, 1.0, TRect{0, 0, CellW - 1, CellH - 1});
    }
    cairo_destroy(cr);
    // Finishes pending drawing, as cairo asks before a surface's pixels are read directly.
    cairo_surface_flush(s.get());
    return s;
  }

 private:
  render::TCairoImage FImage;
  mutable std::mutex FLock;
};

}  // namespace

TSurfacePtr RenderWholeSvg(const TSvgRenderer& Renderer, int32_t Width, int32_t Height) {
  if (!PictureSizeAllowed(Width, Height)) return nullptr;
  return Renderer.RenderPart(Width, Height, TRect{0, 0, Width, Height});
}

// An empty picture has a TData too, so FData is not null and the accessors need no check.
TCairoPicture::TCairoPicture() : FData(std::make_shared<const TData>()) {}

std::unique_ptr<TCairoPicture> TCairoPicture::FromPng(const TBytes& Bytes) {
  render::TCairoImage image;
  image.LoadPNGFromBuffer(Bytes.data(), Bytes.size());
  cairo_surface_t* s = image.PngSurface();
  if (!s) return std::make_unique<TCairoPicture>();
  // The extra reference is the one TSurfacePtr later releases; it keeps the pixels alive once
  // `image` is gone at the end of this function.
  return FromDecodedPng(Bytes, TSurfacePtr(cairo_surface_reference(s)));
}

std::unique_ptr<TCairoPicture> TCairoPicture::FromSvg(const TBytes& Bytes) {
  auto renderer = std::make_shared<const TLocalSvgRenderer>(Bytes);
  const int32_t w = renderer->Width(), h = renderer->Height();
  if (w <= 0 || h <= 0) return std::make_unique<TCairoPicture>();
  // Null when the document is over the size limits; the picture is still made, and Draw works
  // through the renderer.
  TSurfacePtr pixels = RenderWholeSvg(*renderer, w, h);
  return FromDecodedSvg(Bytes, w, h, std::move(pixels), std::move(renderer));
}

std::unique_ptr<TCairoPicture> TCairoPicture::FromDecodedPng(TBytes Source, TSurfacePtr Pixels) {
  auto p = std::make_unique<TCairoPicture>();
  // Cairo reports a failed creation by a surface in an error state rather than by null, so both
  // are checked.
  if (!Pixels || cairo_surface_status(Pixels.get()) != CAIRO_STATUS_SUCCESS) return p;
  auto d = std::make_shared<TData>();
  d->Width = cairo_image_surface_get_width(Pixels.get());
  d->Height = cairo_image_surface_get_height(Pixels.get());
  if (d->Width <= 0 || d->Height <= 0) return p;
  d->Source = std::move(Source);
  d->Pixels = std::move(Pixels);
  p->FData = std::move(d);
  return p;
}

std::unique_ptr<TCairoPicture> TCairoPicture::FromDecodedSvg(TBytes Source, int32_t Width, int32_t Height,
                                                             TSurfacePtr Pixels,
                                                             std::shared_ptr<const TSvgRenderer> Renderer) {
  auto p = std::make_unique<TCairoPicture>();
  if (Width <= 0 || Height <= 0 || !Renderer) return p;
  auto d = std::make_shared<TData>();
  d->Svg = true;
  d->Source = std::move(Source);
  d->Width = Width;
  d->Height = Height;
  // Pixels that are missing, in error or of another size are dropped without refusing the picture:
  // it can still be drawn by its renderer, but Pixels() is then null and PngBytes gives false.
  if (Pixels && cairo_surface_status(Pixels.get()) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(Pixels.get()) == Width && cairo_image_surface_get_height(Pixels.get()) == Height)
    d->Pixels = std::move(Pixels);
  d->Renderer = std::move(Renderer);
  p->FData = std::move(d);
  return p;
}

int32_t TCairoPicture::Width() const { return FData->Width; }
int32_t TCairoPicture::Height() const { return FData->Height; }
TBytes TCairoPicture::FileBytes() const { return FData->Source; }
bool TCairoPicture::IsSvg() const { return FData->Svg; }
// The surface stays owned by the shared data: it lives as long as this picture or a clone of it,
// and the caller must not destroy it.
cairo_surface_t* TCairoPicture::Pixels() const { return FData->Pixels.get(); }
const TSvgRenderer* TCairoPicture::Renderer() const { return FData->Renderer.get(); }

bool TCairoPicture::PngBytes(const std::string& /*Ext*/, TBytes& Out) const {
  // True of an empty picture and of an SVG without a drawing at its own size.
  if (!FData->Pixels) return false;
  if (!FData->Svg) {
    Out = FData->Source;
    return !Out.empty();
  }
  return EncodeSurfacePng(FData->Pixels.get(), Out);
}

std::unique_ptr<TElementPicture> TCairoPicture::Clone() const {
  auto copy = std::make_unique<TCairoPicture>();
  copy->FData = FData;
  return copy;
}

void TCairoPicture::Draw(render::TCairoCanvas& Dest, const TRect& Target) const {
  if (!Dest.Cairo() || Dest.Scale() <= 0 || FData->Width <= 0) return;
  // Canvas units are device pixels: the cell spans Target, its right and
  // bottom edges included.
  const int64_t cellW = int64_t{Target.Right} - Target.Left + 1, cellH = int64_t{Target.Bottom} - Target.Top + 1;
  // Sizes are computed in 64 bits, as Right - Left + 1 can overflow 32; past this check they fit
  // the casts to int32_t below.
  if (cellW <= 0 || cellH <= 0 || cellW >= INT32_MAX || cellH >= INT32_MAX) return;
  // `area` excludes its right and bottom edges, while Target and the rectangle for
  // PaintScaledSurface include them. Target {10, 20, 109, 69} gives a cell of 100 x 50, the area
  // {10, 20, 110, 70} and the scaled rectangle {0, 0, 99, 49}.
  const TRect area{Target.Left, Target.Top, static_cast<int32_t>(Target.Left + cellW),
                   static_cast<int32_t>(Target.Top + cellH)};
  if (!FData->Svg) {
    cairo_surface_t* pixels = FData->Pixels.get();
    Dest.PaintTiled(area, FData.get(), [&](cairo_t* c) {
      render::PaintScaledSurface(c, 1.0, {0, 0, static_cast<int32_t>(cellW - 1), static_cast<int32_t>(cellH - 1)},
                                 pixels);
    });
    return;
  }
  // A document is drawn afresh at the cell's size, a tile at a time, only
  // where the canvas shows it; a document that cannot be drawn is left out.
  Dest.PaintTiles(area, 0, FData.get(), [&](const TRect& part) -> cairo_surface_t* {
    // `part` is passed on as pixels of the whole cell. release() gives up ownership, so the
    // surface is no longer freed here; null stands for a part that could not be drawn.
    return FData->Renderer->RenderPart(static_cast<int32_t>(cellW), static_cast<int32_t>(cellH), part).release();
  });
}

}  // namespace kv::images
