#include "images/decoder.h"

#include <algorithm>
#include <iterator>

#include "images/pixbufload.h"
#include "model/situation.h"

namespace kv::images {

namespace {

// No bounds check here or in the two readers below: the caller must already have checked that the
// bytes exist.
uint32_t LE16(const TBytes& b, size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; }
uint32_t BE16(const TBytes& b, size_t at) { return uint32_t{b[at]} << 8 | uint32_t{b[at + 1]}; }
// The result is sign-extended, so 0xFFFFFFFF reads as -1. Callers that need an unsigned field mask
// it with 0xFFFFFFFF afterwards.
int64_t LE32s(const TBytes& b, size_t at) {
  return static_cast<int32_t>(LE16(b, at) | LE16(b, at + 2) << 16);
}

std::unique_ptr<TPlatformPicture> FromPixbuf(const char* type, TPlatformKind kind, const TBytes& bytes,
                                              const std::optional<TPictureSize>& size) {
  if (!size || !PictureSizeAllowed(size->Width, size->Height)) return std::make_unique<TPlatformPicture>();
  TPlatformPixels px;
  px.Kind = kind;
  px.Surface = LoadWithPixbuf(type, bytes.data(), bytes.size(), static_cast<int32_t>(size->Width),
                              static_cast<int32_t>(size->Height));
  if (!px.Surface) return std::make_unique<TPlatformPicture>();
  return std::make_unique<TPlatformPicture>(px, bytes);
}

}  // namespace

std::optional<TPictureSize> BitmapHeaderSize(const TBytes& b) {
  // 26 bytes are the 14-byte file header and the 12-byte core header, the smallest one accepted.
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const int64_t infoSize = LE32s(b, 14);
  int64_t w, h;
  if (infoSize == 12) {
    w = LE16(b, 18);
    h = LE16(b, 20);
  } else if (infoSize >= 16 && b.size() >= 30) {
    w = LE32s(b, 18);
    h = LE32s(b, 22);
    // h is already 64 bits wide, so negating even the lowest 32-bit value does not overflow.
    if (h < 0) h = -h;  // rows stored top to bottom
  } else {
    return std::nullopt;
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  return TPictureSize{w, h};
}

std::optional<TPictureSize> JpegHeaderSize(const TBytes& b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  size_t at = 2;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame header
    if (at + 2 > b.size()) return std::nullopt;
    // The length counts its own two bytes but not the marker: with a length of 16 at offset 4, the
    // next marker is at 20.
    const size_t length = BE16(b, at);
    if (length < 2 || at + length > b.size()) return std::nullopt;
    // C4, C8 and CC lie in the range of the frame markers but are not frame headers (C4 holds
    // Huffman tables), so they are skipped by their length.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Seven bytes cover the length, the sample precision, the height and the width, which are
      // read just below.
      if (length < 7) return std::nullopt;
      const int64_t h = BE16(b, at + 3), w = BE16(b, at + 5);
      if (w == 0 || h == 0) return std::nullopt;  // a height given later (DNL) is not supported
      return TPictureSize{w, h};
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<TPictureSize> GifHeaderSize(const TBytes& b) {
  if (b.size() < 13 || b[0] != 'G' || b[1] != 'I' || b[2] != 'F' || b[3] != '8' || (b[4] != '7' && b[4] != '9') ||
      b[5] != 'a')
    return std::nullopt;
  // A zero side is passed on, as DecodeGif then takes the size from the first frame.
  return TPictureSize{LE16(b, 6), LE16(b, 8)};
}

namespace {
// Whether the file holds all the pixel data its header announces: a bitmap
// cut short is refused, as reading it would run out of data.
bool BitmapDataComplete(const TBytes& b, const TPictureSize& size) {
  // Relies on BitmapHeaderSize having accepted the bytes, which guarantees the first 26.
  const int64_t infoSize = LE32s(b, 14);
  const bool core = infoSize == 12;
  const size_t fields = core ? 26 : 38;
  if (b.size() < fields) return false;
  const int64_t bits = LE16(b, core ? 24 : 28);
  // A colour count given in the header must fit in the file too: the palette
  // follows the headers, and a decoder makes room for it before reading it.
  if (!core && infoSize >= 36 && b.size() >= 50) {
    const int64_t colors = LE32s(b, 46) & 0xFFFFFFFF;
    // With a 40-byte header and 256 colours the file must hold at least 14 + 40 + 1024 = 1078
    // bytes.
    if (14 + infoSize + colors * 4 > static_cast<int64_t>(b.size())) return false;
  }
  const int64_t compression = core ? 0 : LE32s(b, 30);
  const int64_t imageSize = core ? 0 : LE32s(b, 34) & 0xFFFFFFFF;
  // A pixel offset that points into the headers is raised to their end.
  const int64_t offset = std::max<int64_t>(LE32s(b, 10) & 0xFFFFFFFF, 14 + infoSize);
  int64_t need = 0;
  if (compression == 0 || compression == 3 || compression == 6) {
    // A row of 3 pixels at 24 bits has 72 bits: (72 + 31) / 32 = 3 words, so 12 bytes. Ten such
    // rows need 120.
    need = (size.Width * bits + 31) / 32 * 4 * size.Height;  // rows padded to four bytes
  } else if (compression == 1 || compression == 2) {
    need = imageSize;  // run-length data: its stored size, when given
  }
  return offset + need <= static_cast<int64_t>(b.size());
}
}  // namespace

std::unique_ptr<TPlatformPicture> DecodeBitmap(const TBytes& Bytes) {
  std::optional<TPictureSize> size = BitmapHeaderSize(Bytes);
  // The limits are tested first so that the row arithmetic works on bounded sizes. A size over
  // them stays set here and is refused in FromPixbuf.
  if (size && PictureSizeAllowed(size->Width, size->Height) && !BitmapDataComplete(Bytes, *size)) size.reset();
  return FromPixbuf("bmp", TPlatformKind::Bitmap, Bytes, size);
}

namespace {
// Whether the markers run on to the end-of-image marker: a JPEG image cut
// short is refused rather than shown in part.
bool JpegComplete(const TBytes& b) {
  // Starts after the two opening bytes, which JpegHeaderSize has already checked.
  size_t at = 2;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF) return false;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (at + 2 > b.size()) return false;
    const size_t length = BE16(b, at);
    if (length < 2 || at + length > b.size()) return false;
    at += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data runs to the next marker other than a stuffed zero
    // or a restart marker.
    while (at + 1 < b.size()) {
      // Stops on the 0xFF itself, so the outer loop reads the marker that follows, be it another
      // scan, a table or the end. Of two 0xFF in a row the first is passed over as fill.
      if (b[at] == 0xFF && b[at + 1] != 0x00 && b[at + 1] != 0xFF && (b[at + 1] < 0xD0 || b[at + 1] > 0xD7)) break;
      ++at;
    }
  }
  return false;
}
}  // namespace

std::unique_ptr<TPlatformPicture> DecodeJpeg(const TBytes& Bytes) {
  std::optional<TPictureSize> size = JpegHeaderSize(Bytes);
  if (size && !JpegComplete(Bytes)) size.reset();
  return FromPixbuf("jpeg", TPlatformKind::Jpeg, Bytes, size);
}

std::optional<TPictureSize> PngHeaderSize(const TBytes& b) {
  static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes reach to the end of the height: signature 8, chunk length 4, chunk type 4, width 4,
  // height 4.
  if (b.size() < 24 || !std::equal(std::begin(signature), std::end(signature), b.begin())) return std::nullopt;
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
  return TPictureSize{int64_t{BE16(b, 16)} << 16 | BE16(b, 18), int64_t{BE16(b, 20)} << 16 | BE16(b, 22)};
}

// Kinds without a header reader here, such as ".SVG", leave the size unset and get the general
// message.
std::string RefusalReason(const std::string& Kind, const TBytes& Bytes) {
  std::string kind = Kind;
  for (char& c : kind) c = AsciiUpper(c);
  std::optional<TPictureSize> size;
  if (kind == ".BMP") size = BitmapHeaderSize(Bytes);
  if (kind == ".JPG" || kind == ".JPEG") size = JpegHeaderSize(Bytes);
  if (kind == ".GIF") size = GifHeaderSize(Bytes);
  if (kind == ".WMF") size = MetafileSize(Bytes);
  if (kind == ".PNG") size = PngHeaderSize(Bytes);
  if (size && !PictureSizeAllowed(size->Width, size->Height))
    return "dichiara " + std::to_string(size->Width) + " x " + std::to_string(size->Height) +
           " pixel, oltre il limite di " + std::to_string(MaxPictureSide) + " pixel per lato e " +
           std::to_string(MaxPicturePixels / 1'000'000) + " milioni di pixel";
  return "non decodificabile";
}

std::unique_ptr<TElementPicture> TImageDecoder::Decode(const std::string& Kind, const TBytes& Bytes) const {
  std::string kind = Kind;
  // Upper-casing makes ".jpg" and ".JPG" choose the same decoder; the leading dot is part of the
  // kind.
  for (char& c : kind) c = AsciiUpper(c);
  if (kind == ".PNG") return TCairoPicture::FromPng(Bytes);
  if (kind == ".SVG") return TCairoPicture::FromSvg(Bytes);
  if (kind == ".BMP") return DecodeBitmap(Bytes);
  if (kind == ".JPG" || kind == ".JPEG") return DecodeJpeg(Bytes);
  if (kind == ".GIF") return DecodeGif(Bytes);
  if (kind == ".WMF") return DecodeMetafile(Bytes);
  return std::make_unique<TPlatformPicture>();
}

namespace {

std::unique_ptr<TElementPicture> DecodeStored(const TStoredPicture& Stored, const TPictureDecoder& Decoder) {
  const std::string& kind = Stored.Kind();
  std::unique_ptr<TElementPicture> picture = Decoder.Decode(kind, Stored.Bytes());
  // A decoder that gives nothing leaves an empty picture.
  if (!picture) return std::make_unique<TUndecodedPicture>(PictureFamilyOf(kind), TBytes{});
  // Bytes that gave an empty picture (they do not decode, or claim a size
  // over the limits) are kept with their kind and the decoder's reason: the
  // picture is known to be missing.
  if ((picture->Width() <= 0 || picture->Height() <= 0) && picture->FileBytes().empty()) {
    const auto* refused = dynamic_cast<const TUndecodedPicture*>(picture.get());
    std::string problem = refused ? refused->Problem() : std::string();
    picture = std::make_unique<TUndecodedPicture>(picture->Family(), Stored.Bytes(), kind, std::move(problem));
  }
  return picture;
}

}  // namespace

void DecodePictures(TSituation& Sit, const TPictureDecoder& Decoder) {
  for (const auto& o : Sit.Objects) {
    const auto* stored = dynamic_cast<const TStoredPicture*>(o->GetPicture());
    if (!stored) continue;
    std::unique_ptr<TElementPicture> picture = DecodeStored(*stored, Decoder);
    if (PictureFamilyOf(stored->Kind()) == TPictureFamily::Cairo)
      o->SetCairoImage(std::move(picture));
    else
      o->SetVCLImage(std::move(picture));
  }
}

}  // namespace kv::images
