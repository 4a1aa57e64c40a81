// Pictures for the picture tests: made by ImageMagick or built from the
// formats' records, and read back.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/platformpicture.h"
#include "model/picture.h"
#include "model/types.h"
#include "testutil.h"

namespace kvtest::pictures {

using kv::TBytes;
using kv::TColor;
using kv::TElementPicture;
using kv::images::TPlatformPicture;
using kvtest::TempDir;

// Colours as 0xAARRGGBB.
inline constexpr uint32_t aRed = 0xFFFF0000, aBlue = 0xFF0000FF, aLime = 0xFF00FF00, aWhite = 0xFFFFFFFF,
                   aBlack = 0xFF000000;
// Same 0xAARRGGBB order as above: red 12, green 0B, blue 21 in hex.
inline constexpr uint32_t aKey = 0xFF120B21;  // the metafile key colour, opaque

// The shift is a bit position, not an index: 0 blue, 8 green, 16 red, 24 alpha.
inline int Ch(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }
// Alpha is compared as well as the colours, and a difference equal to the tolerance still passes.
inline bool NearArgb(uint32_t a, uint32_t b, int tolerance) {
  for (int s : {0, 8, 16, 24})
    if (std::abs(Ch(a, s) - Ch(b, s)) > tolerance) return false;
  return true;
}
inline std::string HexArgb(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}
// TColor keeps red in its low byte, so red and blue trade places: 0x0000FF becomes 0xFFFF0000.
// Bits above the low 24 are dropped and alpha is set to full.
inline uint32_t OpaqueOf(TColor c) {
  return 0xFF000000u | uint32_t(c & 0xFF) << 16 | (uint32_t(c) & 0xFF00) | ((uint32_t(c) >> 16) & 0xFF);
}

// The static local starts the shell once per process; later calls reuse the answer.
inline bool HaveConvert() {
  static const bool have = std::system("convert -version >/dev/null 2>&1") == 0;
  return have;
}

// Runs ImageMagick's convert with Args writing Format:file; the file's bytes.
inline TBytes MakeWithConvert(const std::string& args, const std::string& format) {
  TempDir dir;
  const std::string out = dir / "picture";
  // The output name has no extension, so the "format:" prefix is what picks the encoder. The name
  // is quoted for the shell, args are not: they carry their own quotes.
  const std::string cmd = "convert " + args + " " + format + ":'" + out + "' 2>/dev/null";
  // A failed run yields empty bytes rather than a test failure, so callers must check for an empty
  // result.
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string s = kvtest::ReadFile(out);
  return TBytes(s.begin(), s.end());
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// be expanded in the test body itself.
#define REQUIRE_CONVERT() \
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed"

// 32 x 16: the left half red, the right half blue.
inline const std::string Halves = "-size 32x16 xc:red -fill blue -draw 'rectangle 16,0 31,15'";

// A PNG file read back through cairo.
struct TPngBack {
  int Width = 0, Height = 0;
  // Rows from the top down with no padding between them, which At relies on.
  std::vector<uint32_t> Px;  // 0xAARRGGBB, not premultiplied
  bool Trns = false;         // has a tRNS chunk
  // Stays -1 when the file is too short to hold the header byte.
  int ColorType = -1;
  // x and y must lie inside the picture; the index is not checked.
  uint32_t At(int x, int y) const { return Px[size_t(y) * size_t(Width) + size_t(x)]; }
};

inline std::optional<TPngBack> ReadPng(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo hands back an error surface instead of null, and that one has to be destroyed
  // too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  TPngBack p;
  p.Width = cairo_image_surface_get_width(s);
  p.Height = cairo_image_surface_get_height(s);
  // In cairo's RGB24 format the top byte is undefined, so only ARGB32 pixels take their alpha from
  // it.
  const bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p.Height; ++y) {
    for (int x = 0; x < p.Width; ++x) {
      uint32_t v;
      // cairo stores a pixel as a native-endian 32-bit word, so copying it whole gives 0xAARRGGBB
      // on any machine. Rows are stride bytes apart, which can be more than Width * 4.
      std::memcpy(&v, data + y * stride + x * 4, 4);
      uint32_t a = alpha ? v >> 24 : 255;
      // A fully transparent pixel has no colour to recover, and dividing by its alpha would be a
      // division by zero.
      if (a == 0) {
        p.Px.push_back(0);
        continue;
      }
      // Undoes the premultiplication, rounded to nearest: with a = 128 a stored 64 gives (16320 +
      // 64) / 128 = 128.
      auto un = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
      p.Px.push_back(a << 24 | un((v >> 16) & 0xFF) << 16 | un((v >> 8) & 0xFF) << 8 | un(v & 0xFF));
    }
  }
  cairo_surface_destroy(s);
  // The surface keeps neither the chunks nor the colour type of the file, so both are looked up in
  // the raw bytes.
  const std::string raw = kvtest::ReadFile(path);
  p.Trns = raw.find("tRNS") != std::string::npos;
  // Offset 25 is 8 bytes of signature, 8 of chunk length and name, 4 of width, 4 of height and 1
  // of bit depth.
  if (raw.size() > 25) p.ColorType = static_cast<unsigned char>(raw[25]);
  return p;
}

inline uint16_t LE16(const TBytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
inline uint32_t LE32(const TBytes& b, size_t at) { return LE16(b, at) | uint32_t{LE16(b, at + 2)} << 16; }
// Only the low 16 bits are written; higher ones are dropped, which Put32 and the negative values
// cast by callers rely on.
inline void Put16(TBytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(TBytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A BMP file with a BITMAPINFOHEADER.
inline TBytes BuildBmp(int32_t w, int32_t h, uint16_t bits, uint32_t compression, const std::vector<uint32_t>& palette,
                const TBytes& data) {
  TBytes b{'B', 'M'};
  // File header, info header, then 4 bytes per palette entry: two colours put the pixels at 62.
  // The data must already have its rows padded to 4 bytes.
  const uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
  Put32(b, offset + uint32_t(data.size()));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, uint32_t(w));
  // A negative height keeps its two's complement bits, which is how BMP marks rows stored from the
  // top down.
  Put32(b, uint32_t(h));
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, compression);
  Put32(b, uint32_t(data.size()));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, uint32_t(palette.size()));
  Put32(b, 0);
  for (uint32_t c : palette) Put32(b, c);  // 0x00RRGGBB is stored blue, green, red, 0
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Bits per pixel and compression of a BMP (core or info header).
inline std::pair<int, int> BmpFormat(const TBytes& b) {
  // The info header's compression field ends at byte 34. A core header, 12 bytes long, has its bit
  // count at 24 and no compression field, hence the 0 below.
  if (b.size() < 34) return {-1, -1};
  if (LE32(b, 14) == 12) return {LE16(b, 24), 0};
  return {LE16(b, 28), static_cast<int>(LE32(b, 30))};
}

// A placeable metafile built from its records.
class TWmf {
 public:
  int16_t Left = 0, Top = 0, Right = 960, Bottom = 720;
  uint16_t Inch = 1440;
  uint16_t Objects = 4;

  // Sizes count 16-bit words: two for the size itself, one for the function, then one per
  // parameter. Parameters go in file order, the reverse of the GDI call's.
  TWmf& Rec(uint16_t function, std::initializer_list<int32_t> params) {
    Put32(FRecords, uint32_t(3 + params.size()));
    Put16(FRecords, function);
    for (int32_t p : params) Put16(FRecords, uint32_t(p) & 0xFFFF);
    return *this;
  }
  TWmf& Raw(const TBytes& record) {
    FRecords.insert(FRecords.end(), record.begin(), record.end());
    return *this;
  }
  TBytes Build(bool withEof = true) const {
    TBytes body = FRecords;
    // The end record is three words with function 0; leaving it out makes a metafile that stops
    // without one.
    if (withEof) {
      Put32(body, 3);
      Put16(body, 0);
    }
    TBytes b;
    Put32(b, 0x9AC6CDD7u);
    Put16(b, 0);
    for (int16_t v : {Left, Top, Right, Bottom}) Put16(b, uint16_t(v));
    Put16(b, Inch);
    Put32(b, 0);
    uint16_t sum = 0;
    // The checksum is the XOR of the ten words before it, so it must be taken before anything else
    // is appended.
    for (size_t i = 0; i < 20; i += 2) sum ^= LE16(b, i);
    Put16(b, sum);
    Put16(b, 1);  // on disk
    Put16(b, 9);
    Put16(b, 0x0300);
    // File size in words: the 9 of this header plus the records, without the placeable header.
    Put32(b, uint32_t(9 + body.size() / 2));
    Put16(b, Objects);
    Put32(b, 16);
    Put16(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }

 private:
  TBytes FRecords;
};

// Record functions and values used below.
enum : uint16_t {
  SetMapMode = 0x0103,
  SetWindowOrg = 0x020B,
  SetWindowExt = 0x020C,
  CreatePen = 0x02FA,
  CreateBrush = 0x02FC,
  SelectObject = 0x012D,
  Rectangle = 0x041B,
  DibStretchBlt = 0x0B41,
};
// A colour takes two parameter words in a brush record, the low word first.
inline int32_t Lo(uint32_t rgb) { return int32_t(rgb & 0xFFFF); }
inline int32_t Hi(uint32_t rgb) { return int32_t(rgb >> 16); }

// 960 x 720 units at 1440 a inch (64 x 48 pixels): a white strip along the
// left edge (0 to 150), a red rectangle (300, 200)-(800, 600), nothing else.
inline TWmf SampleWmf() {
  // Objects take the lowest free slot as they are created: the pen is 0, the white brush 1 and the
  // red brush 2, which are the numbers selected below.
  TWmf w;
  w.Rec(SetMapMode, {8})  // anisotropic
      .Rec(SetWindowOrg, {0, 0})
      .Rec(SetWindowExt, {720, 960})
      .Rec(CreatePen, {5, 0, 0, 0, 0})  // a null pen
      .Rec(SelectObject, {0})
      .Rec(CreateBrush, {0, Lo(0xFFFFFF), Hi(0xFFFFFF), 0})
      .Rec(SelectObject, {1})
      .Rec(Rectangle, {720, 150, 0, 0})  // bottom, right, top, left
      .Rec(CreateBrush, {0, Lo(0x0000FF), Hi(0x0000FF), 0})  // red (COLORREF 0x00BBGGRR)
      .Rec(SelectObject, {2})
      .Rec(Rectangle, {600, 800, 200, 300});
  return w;
}

inline std::unique_ptr<TPlatformPicture> AsPlatform(std::unique_ptr<TElementPicture> p) {
  // Ownership moves only after the cast succeeds; on a mismatch p still owns the picture and
  // destroys it.
  auto* raw = dynamic_cast<TPlatformPicture*>(p.get());
  if (!raw) return nullptr;
  p.release();
  return std::unique_ptr<TPlatformPicture>(raw);
}

inline TBytes Cut(const TBytes& b, size_t n) {
  // A length past the end copies the whole input instead of running over it.
  return TBytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(std::min(n, b.size())));
}

inline const std::string SvgText =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
    "<defs><linearGradient id='g'><stop offset='0' stop-color='#ff0000'/>"
    "<stop offset='1' stop-color='#0000ff'/></linearGradient></defs>"
    "<rect width='40' height='14' fill='url(#g)'/>"
    "<text x='1' y='19' font-family='Liberation Sans' font-size='8' fill='#000'>Ab</text></svg>";
inline TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

}  // namespace kvtest::pictures
