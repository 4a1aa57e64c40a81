// PNG and SVG pictures held as a cairo image: the cairo family of element
// pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/picture.h"
#include "render/canvas.h"

namespace kv::images {

class TCairoPicture final : public TElementPicture {
 public:
  TCairoPicture() = default;  // empty
  // The bytes parsed as a PNG or an SVG file; bytes that do not parse give an
  // empty picture (size 0).
  static std::unique_ptr<TCairoPicture> FromPng(const TBytes& Bytes);
  static std::unique_ptr<TCairoPicture> FromSvg(const TBytes& Bytes);

  TPictureFamily Family() const override { return TPictureFamily::Cairo; }
  int32_t Width() const override { return static_cast<int32_t>(FImage.Width()); }
  int32_t Height() const override { return static_cast<int32_t>(FImage.Height()); }
  // The bytes the picture was parsed from.
  TBytes FileBytes() const override { return FImage.Buffer(); }
  // A PNG picture is written as it was read, an SVG one rendered at its
  // document size; Ext does not matter.
  bool WritePng(const std::string& FileName, const std::string& Ext) const override;
  std::unique_ptr<TElementPicture> Clone() const override;

  const render::TCairoImage& Image() const { return FImage; }

 private:
  render::TCairoImage FImage;
};

}  // namespace kv::images
