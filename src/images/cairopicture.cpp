#include "images/cairopicture.h"

#include "images/platformpicture.h"

namespace kv::images {

std::unique_ptr<TCairoPicture> TCairoPicture::FromPng(const TBytes& Bytes) {
  auto p = std::make_unique<TCairoPicture>();
  p->FImage.LoadPNGFromBuffer(Bytes.data(), Bytes.size());
  return p;
}

std::unique_ptr<TCairoPicture> TCairoPicture::FromSvg(const TBytes& Bytes) {
  auto p = std::make_unique<TCairoPicture>();
  p->FImage.LoadSVGFromBuffer(Bytes.data(), Bytes.size());
  return p;
}

bool TCairoPicture::WritePng(const std::string& FileName, const std::string& /*Ext*/) const {
  // An SVG document may be as large as it likes; its rendering is bounded
  // like every other decoded picture.
  if (FImage.IsSVG() && !PictureSizeAllowed(FImage.Width(), FImage.Height())) return false;
  return FImage.SaveAsPng(FileName);
}

std::unique_ptr<TElementPicture> TCairoPicture::Clone() const {
  auto copy = std::make_unique<TCairoPicture>();
  copy->FImage.Assign(FImage);
  return copy;
}

}  // namespace kv::images
