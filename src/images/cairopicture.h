// PNG and SVG pictures: the cairo family of element pictures.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "model/picture.h"
#include "model/types.h"
#include "render/canvas.h"

namespace kv::images {

struct TSurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
// An owned cairo image surface.
using TSurfacePtr = std::unique_ptr<cairo_surface_t, TSurfaceRelease>;

// Draws an SVG document, or a part of it, into pixels.
class TSvgRenderer {
 public:
  virtual ~TSvgRenderer() = default;
  // The part Part (pixels of the cell, right and bottom edges excluded) of
  // the document scaled into a cell of CellW x CellH pixels, as an ARGB32
  // surface of Part's size; null when it cannot be drawn.
  virtual TSurfacePtr RenderPart(int32_t CellW, int32_t CellH, const TRect& Part) const = 0;
};

class TCairoPicture final : public TElementPicture {
 public:
  TCairoPicture();  // empty
  // The bytes parsed as a PNG or an SVG file in this process (trusted bytes
  // only: maps' pictures are decoded in the picture helper, see sandbox.h);
  // bytes that do not parse give an empty picture (size 0).
  static std::unique_ptr<TCairoPicture> FromPng(const TBytes& Bytes);
  static std::unique_ptr<TCairoPicture> FromSvg(const TBytes& Bytes);
  // A picture from parts decoded elsewhere. A PNG picture: its file bytes
  // and decoded pixels. An SVG picture: its file bytes, document size, the
  // document drawn at that size (null when it is too large to draw) and what
  // draws it at other sizes.
  static std::unique_ptr<TCairoPicture> FromDecodedPng(TBytes Source, TSurfacePtr Pixels);
  static std::unique_ptr<TCairoPicture> FromDecodedSvg(TBytes Source, int32_t Width, int32_t Height,
                                                       TSurfacePtr Pixels, std::shared_ptr<const TSvgRenderer> Renderer);

  TPictureFamily Family() const override { return TPictureFamily::Cairo; }
  int32_t Width() const override;
  int32_t Height() const override;
  // The bytes the picture was parsed from.
  TBytes FileBytes() const override;
  // A PNG picture is written as it was read, an SVG one as drawn at its
  // document size, in the colour type cairo would write it with
  // (EncodeSurfacePng); Ext does not matter.
  bool PngBytes(const std::string& Ext, TBytes& Out) const override;
  std::unique_ptr<TElementPicture> Clone() const override;

  bool IsSvg() const;
  // The picture's pixels at its own size: a PNG picture's decoded pixels, an
  // SVG document drawn at its size; null for an empty picture or a document
  // too large to draw.
  cairo_surface_t* Pixels() const;
  // The renderer of an SVG picture; null otherwise.
  const TSvgRenderer* Renderer() const;
  // Draws the picture scaled into the inclusive pixel rectangle Target. An
  // SVG document is drawn afresh at that size, only where the canvas shows it.
  void Draw(render::TCairoCanvas& Dest, const TRect& Target) const;

 private:
  struct TData;
  std::shared_ptr<const TData> FData;  // shared by clones; never changed
};

// The document drawn at its own size when that size is within the picture
// limits, else null.
TSurfacePtr RenderWholeSvg(const TSvgRenderer& Renderer, int32_t Width, int32_t Height);

}  // namespace kv::images
