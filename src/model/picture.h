// Pictures held by map objects. The model keeps a picture as an opaque
// holder; decoding, drawing and PNG export belong to the picture layer, which
// supplies the holders through a decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/filesink.h"
#include "model/types.h"

namespace kv {

// Bitmap, JPEG, GIF and metafile pictures form the platform family; PNG and
// SVG pictures the cairo family.
enum class TPictureFamily { Platform, Cairo };

class TElementPicture {
 public:
  virtual ~TElementPicture() = default;
  virtual TPictureFamily Family() const = 0;
  // Size in pixels; 0 x 0 for a picture that did not decode.
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // The picture in its own file format, as the legacy writer stores it;
  // empty when there is nothing to store.
  virtual TBytes FileBytes() const = 0;
  // The picture as the bytes of a PNG file. Ext is the upper-cased extension
  // of the object's image file name, which decides the conversion of a
  // platform picture (".GIF", ".BMP", ".JPG", ".JPEG", ".WMF"; any other:
  // false).
  virtual bool PngBytes(const std::string& Ext, TBytes& Out) const = 0;
  // Writes PngBytes as a file; the folder exists already.
  bool WritePng(const std::string& FileName, const std::string& Ext) const {
    TBytes png;
    return PngBytes(Ext, png) && WriteFileBytes(FileName, png.data(), png.size());
  }
  virtual std::unique_ptr<TElementPicture> Clone() const = 0;
};

// Turns embedded picture bytes into holders. Kind is the file extension with
// its dot, in upper case (".BMP", ".WMF", ".GIF", ".JPG", ".JPEG", ".PNG",
// ".SVG"). A kind without a decoder or bytes that do not decode give an empty
// picture of that family, never none.
class TPictureDecoder {
 public:
  virtual ~TPictureDecoder() = default;
  virtual std::unique_ptr<TElementPicture> Decode(const std::string& Kind, const TBytes& Bytes) const = 0;
};

// A picture whose bytes were not decoded: it keeps them, so that a save
// writes them again, and has no size. Used for bytes a decoder could not
// decode, then with their kind (".PNG") and, when the decoder said it, why
// ("scartata: …"); without a kind, for pictures made without a decoder.
class TUndecodedPicture : public TElementPicture {
 public:
  TUndecodedPicture(TPictureFamily family, TBytes bytes, std::string kind = {}, std::string problem = {})
      : FFamily(family), FBytes(std::move(bytes)), FKind(std::move(kind)), FProblem(std::move(problem)) {}
  const std::string& Kind() const { return FKind; }
  const std::string& Problem() const { return FProblem; }
  TPictureFamily Family() const override { return FFamily; }
  int32_t Width() const override { return 0; }
  int32_t Height() const override { return 0; }
  TBytes FileBytes() const override { return FBytes; }
  bool PngBytes(const std::string&, TBytes&) const override { return false; }
  std::unique_ptr<TElementPicture> Clone() const override {
    return std::make_unique<TUndecodedPicture>(FFamily, FBytes, FKind, FProblem);
  }

 private:
  TPictureFamily FFamily;
  TBytes FBytes;
  std::string FKind, FProblem;
};

// The family a picture kind belongs to: ".PNG" and ".SVG" are cairo pictures.
inline TPictureFamily PictureFamilyOf(const std::string& KindUpper) {
  return KindUpper == ".PNG" || KindUpper == ".SVG" ? TPictureFamily::Cairo : TPictureFamily::Platform;
}

// Whether a kind (in upper case) is one of those a map file stores its
// pictures as: ".BMP", ".WMF", ".GIF", ".JPG", ".JPEG", ".PNG", ".SVG".
inline bool IsStoredPictureKind(const std::string& KindUpper) {
  for (const char* k : {".BMP", ".WMF", ".GIF", ".JPG", ".JPEG", ".PNG", ".SVG"})
    if (KindUpper == k) return true;
  return false;
}

// A picture as a map file stores it, its kind (in upper case) and bytes, not
// decoded yet: the reader's holder, which the decoding step replaces with
// what the decoder makes of it. It has no size; a save writes the bytes
// again, or nothing for a kind no map file stores.
class TStoredPicture final : public TElementPicture {
 public:
  TStoredPicture(std::string kind, TBytes bytes) : FKind(std::move(kind)), FBytes(std::move(bytes)) {}
  const std::string& Kind() const { return FKind; }
  const TBytes& Bytes() const { return FBytes; }
  TPictureFamily Family() const override { return PictureFamilyOf(FKind); }
  int32_t Width() const override { return 0; }
  int32_t Height() const override { return 0; }
  TBytes FileBytes() const override { return IsStoredPictureKind(FKind) ? FBytes : TBytes{}; }
  bool PngBytes(const std::string&, TBytes&) const override { return false; }
  std::unique_ptr<TElementPicture> Clone() const override { return std::make_unique<TStoredPicture>(FKind, FBytes); }

 private:
  std::string FKind;
  TBytes FBytes;
};

}  // namespace kv
