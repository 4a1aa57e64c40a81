// Decoding of the pictures embedded in map objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "images/cairopicture.h"
#include "images/platformpicture.h"
#include "model/picture.h"

namespace kv {
class TSituation;
}

namespace kv::images {

// Decodes in this process, by kind: ".BMP", ".JPG" and ".JPEG" through
// gdk-pixbuf, ".GIF" through giflib, ".WMF" through libwmf, ".PNG" and ".SVG"
// as cairo pictures; any other kind gives an empty platform picture. Bytes
// that do not decode, or whose header claims a picture larger than the
// limits, give an empty picture. The pictures of maps are decoded by the
// picture helper with this decoder (see sandbox.h), not by the converter.
class TImageDecoder final : public TPictureDecoder {
 public:
  std::unique_ptr<TElementPicture> Decode(const std::string& Kind, const TBytes& Bytes) const override;
};

// The platform decoders, each giving an empty picture for bytes it cannot
// decode.
std::unique_ptr<TPlatformPicture> DecodeBitmap(const TBytes& Bytes);
std::unique_ptr<TPlatformPicture> DecodeJpeg(const TBytes& Bytes);
std::unique_ptr<TPlatformPicture> DecodeGif(const TBytes& Bytes);
std::unique_ptr<TPlatformPicture> DecodeMetafile(const TBytes& Bytes);

// Picture sizes as the headers claim them, read without decoding; none when
// the header is not there or not valid.
struct TPictureSize {
  int64_t Width = 0;
  int64_t Height = 0;
  bool operator==(const TPictureSize&) const = default;
};
std::optional<TPictureSize> BitmapHeaderSize(const TBytes& Bytes);
std::optional<TPictureSize> JpegHeaderSize(const TBytes& Bytes);
std::optional<TPictureSize> GifHeaderSize(const TBytes& Bytes);
// A metafile's size in pixels: the placeable header's box at 96 pixels per inch.
std::optional<TPictureSize> MetafileSize(const TBytes& Bytes);
std::optional<TPictureSize> PngHeaderSize(const TBytes& Bytes);

// The decoding step of a map just read: each object's stored picture
// (TStoredPicture) goes through the decoder, in the order of the objects, and
// is replaced by what the decoder makes of it. Bytes that gave an empty
// picture stay as a TUndecodedPicture with their kind and, when the decoder
// said it, why; a decoder that gives nothing leaves an empty picture.
void DecodePictures(TSituation& Sit, const TPictureDecoder& Decoder);

// Why bytes of a kind gave no picture, in the user's language: the size its
// header claims when that is over the limits, else that they do not decode.
std::string RefusalReason(const std::string& Kind, const TBytes& Bytes);

}  // namespace kv::images
