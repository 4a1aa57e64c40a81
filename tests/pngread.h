// PNG files read as they are stored, through libpng without any conversion:
// the header's size, bit depth and colour type, the palette, the
// transparency (tRNS) and background (bKGD) chunks and the rows of samples
// once unfiltered and decompressed. Two files that hold the same picture
// compare equal whatever their filters and compression. For the tests and
// for bench/samepackages.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

struct TPngContents {
  uint32_t Width = 0, Height = 0;
  int BitDepth = 0, ColorType = 0;
  std::vector<int> Palette;     // red, green, blue of each entry
  std::vector<int> Trns;        // each palette entry's alpha, or the colour key (red, green, blue / grey)
  bool HasTrns = false;
  std::vector<int> Background;  // bKGD: palette index, red, green, blue, grey
  std::vector<uint8_t> Rows;    // the samples, row after row, as the header lays them out
};

namespace detail {

struct TSource {
  const uint8_t* Data;
  size_t Size, At;
};
inline void ReadFromSource(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<TSource*>(png_get_io_ptr(png));
  if (length > s->Size - s->At) png_error(png, "cut");
  std::memcpy(out, s->Data + s->At, length);
  s->At += length;
}
inline void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void Quiet(png_structp, png_const_charp) {}

// The libpng calls proper; an error jumps back here, where nothing needs
// destruction.
inline bool Read(png_structp png, png_infop info, TSource* source, TPngContents* c, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, ReadFromSource);
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &c->Width, &c->Height, &c->BitDepth, &c->ColorType, &interlace, nullptr, nullptr);
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries) & PNG_INFO_PLTE)
    for (int i = 0; i < entries; ++i)
      c->Palette.insert(c->Palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
  png_bytep alphas = nullptr;
  int count = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(png, info, &alphas, &count, &key) & PNG_INFO_tRNS) {
    c->HasTrns = true;
    if (c->ColorType == PNG_COLOR_TYPE_PALETTE)
      c->Trns.assign(alphas, alphas + count);
    else if (c->ColorType == PNG_COLOR_TYPE_GRAY)
      c->Trns = {key->gray};
    else
      c->Trns = {key->red, key->green, key->blue};
  }
  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) & PNG_INFO_bKGD) {
    c->Background = {background->index, background->red, background->green, background->blue, background->gray};
  }
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  c->Rows.resize(rowBytes * c->Height);
  rows->resize(c->Height);
  for (uint32_t y = 0; y < c->Height; ++y) (*rows)[y] = c->Rows.data() + rowBytes * y;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace detail

// None when the bytes are no whole PNG file.
inline std::optional<TPngContents> ReadPngContents(const uint8_t* data, size_t size) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return std::nullopt;
  detail::TSource source{data, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::Fail, detail::Quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  TPngContents c;
  std::vector<png_bytep> rows;
  const bool ok = png && info && detail::Read(png, info, &source, &c, &rows);
  if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok) return std::nullopt;
  return c;
}
template <class TByteVector>
std::optional<TPngContents> ReadPngContents(const TByteVector& bytes) {
  return ReadPngContents(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// What differs between two pictures, "" when nothing does: their sizes, bit
// depths, colour types, palettes, transparency, background colours, the
// samples (how many bytes of them differ, and the first).
inline std::string PngDifference(const TPngContents& a, const TPngContents& b) {
  const auto pair = [](auto x, auto y) { return std::to_string(x) + " against " + std::to_string(y); };
  const auto list = [](const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return "(" + s + ")";
  };
  std::string out;
  const auto say = [&out](const std::string& s) { out += (out.empty() ? "" : "; ") + s; };
  if (a.Width != b.Width || a.Height != b.Height)
    say("size " + std::to_string(a.Width) + " x " + std::to_string(a.Height) + " against " + std::to_string(b.Width) +
        " x " + std::to_string(b.Height));
  if (a.BitDepth != b.BitDepth) say("bit depth " + pair(a.BitDepth, b.BitDepth));
  if (a.ColorType != b.ColorType) say("colour type " + pair(a.ColorType, b.ColorType));
  if (a.Palette != b.Palette) say("palette of " + pair(a.Palette.size() / 3, b.Palette.size() / 3) + " entries");
  if (a.HasTrns != b.HasTrns || a.Trns != b.Trns)
    say("tRNS " + (a.HasTrns ? list(a.Trns) : "none") + " against " + (b.HasTrns ? list(b.Trns) : "none"));
  if (a.Background != b.Background) say("bKGD " + list(a.Background) + " against " + list(b.Background));
  if (out.empty() && a.Rows != b.Rows) {
    size_t first = a.Rows.size(), count = 0;
    for (size_t i = 0; i < a.Rows.size() && i < b.Rows.size(); ++i)
      if (a.Rows[i] != b.Rows[i] && count++ == 0) first = i;
    say(std::to_string(count) + " bytes of samples differ, the first at " + std::to_string(first));
  }
  return out;
}

}  // namespace kvtest
