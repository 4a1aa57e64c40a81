// Windows metafiles through libwmf.
//
// A metafile is drawn at the size its placeable header gives, at 96 pixels
// per inch, onto a bitmap filled with the key colour. libwmf's renderer (its
// gd device, the one its gdk-pixbuf loader drives) starts from an opaque
// white page and maps the bounds of what is drawn to the whole picture, so
// the metafile handed to it gets records of our own that fill its window
// with the key colour: what the file draws lands on the key colour, and the
// window (not the bounds of the drawing) fills the picture. The fill goes
// after the records that set up the file's mapping, so that it is drawn in
// the file's own coordinates; a file that sets no window gets the placeable
// box as its window. Every record is checked to lie within the file before
// libwmf sees it, and bitmaps embedded in records must be within the picture
// limits.
//
// The gd device is driven here rather than through the gdk-pixbuf loader:
// the loader never frees the page it has libwmf draw on (one page per
// metafile decoded), while the device's PNG output to memory does. The PNG
// is read back with cairo.
#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "images/decoder.h"

namespace kv::images {

namespace {

constexpr uint32_t PlaceableKey = 0x9AC6CDD7u;
constexpr size_t PlaceableSize = 22;
constexpr size_t HeaderSize = 18;  // nine words

uint32_t LE16(const TBytes& b, size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; }
uint32_t LE32(const TBytes& b, size_t at) { return LE16(b, at) | LE16(b, at + 2) << 16; }
int32_t SignedWord(const TBytes& b, size_t at) { return static_cast<int16_t>(LE16(b, at)); }

void Put16(TBytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(TBytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Set16(TBytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(TBytes& b, size_t at, uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}

// Record functions.
enum : uint32_t {
  mfEOF = 0x0000,
  mfSaveDC = 0x001E,
  mfRestoreDC = 0x0127,
  mfSelectObject = 0x012D,
  mfDeleteObject = 0x01F0,
  mfSetWindowOrg = 0x020B,
  mfSetWindowExt = 0x020C,
  mfSetViewportOrg = 0x020D,
  mfSetViewportExt = 0x020E,
  mfSetMapMode = 0x0103,
  mfSetBkMode = 0x0102,
  mfSetRop2 = 0x0104,
  mfSetRelAbs = 0x0105,
  mfSetPolyFillMode = 0x0106,
  mfSetStretchBltMode = 0x0107,
  mfSetTextCharExtra = 0x0108,
  mfSetTextAlign = 0x012E,
  mfSetBkColor = 0x0201,
  mfSetTextColor = 0x0209,
  mfSetMapperFlags = 0x0231,
  mfCreateBrushIndirect = 0x02FC,
  mfPatBlt = 0x061D,
  // records that carry a bitmap
  mfBitBlt = 0x0922,
  mfStretchBlt = 0x0B23,
  mfCreatePatternBrush = 0x01F9,
  mfDibBitBlt = 0x0940,
  mfDibStretchBlt = 0x0B41,
  mfStretchDib = 0x0F43,
  mfSetDibToDev = 0x0D33,
  mfDibCreatePatternBrush = 0x0142,
};

// A device-independent bitmap at Offset of the record (BITMAPCOREHEADER or
// BITMAPINFOHEADER and later): its size must be within the limits.
bool DibAllowed(const TBytes& b, size_t at, size_t end) {
  if (at + 4 > end) return false;
  const uint32_t size = LE32(b, at);
  int64_t w, h;
  if (size == 12) {
    if (at + 12 > end) return false;
    w = LE16(b, at + 4);
    h = LE16(b, at + 6);
  } else {
    if (size < 16 || at + 12 > end) return false;
    w = static_cast<int32_t>(LE32(b, at + 4));
    h = static_cast<int32_t>(LE32(b, at + 8));
    if (h < 0) h = -h;
  }
  return PictureSizeAllowed(w, h);
}

// A device-dependent bitmap (Bitmap16) at Offset: type, width, height, ...
bool Bitmap16Allowed(const TBytes& b, size_t at, size_t end) {
  if (at + 10 > end) return false;
  return PictureSizeAllowed(SignedWord(b, at + 2), SignedWord(b, at + 4));
}

// Checks one record's embedded bitmap; records without one pass.
bool RecordAllowed(const TBytes& b, size_t at, size_t words, uint32_t function) {
  const size_t end = at + words * 2;
  const size_t params = at + 6;
  // Without a bitmap the blits are as long as their function's high byte
  // says, plus the record's own three words.
  const bool bare = words == (function >> 8) + 3;
  switch (function) {
    case mfDibBitBlt: return bare || DibAllowed(b, params + 16, end);
    case mfDibStretchBlt: return bare || DibAllowed(b, params + 20, end);
    case mfStretchDib: return DibAllowed(b, params + 22, end);
    case mfSetDibToDev: return DibAllowed(b, params + 18, end);
    case mfDibCreatePatternBrush: {
      if (params + 4 > end) return false;
      // Style 3 (BS_PATTERN) carries a device-dependent bitmap.
      return LE16(b, params) == 3 ? Bitmap16Allowed(b, params + 4, end) : DibAllowed(b, params + 4, end);
    }
    case mfBitBlt: return bare || Bitmap16Allowed(b, params + 16, end);
    case mfStretchBlt: return bare || Bitmap16Allowed(b, params + 20, end);
    case mfCreatePatternBrush: return Bitmap16Allowed(b, params, end);
    default: return true;
  }
}

// Records that take a slot of the object table.
bool CreatesObject(uint32_t function) {
  switch (function) {
    case 0x00F7:  // palette
    case 0x00F8:  // brush
    case 0x0142:  // pattern brush from a device-independent bitmap
    case 0x01F9:  // pattern brush
    case 0x02FA:  // pen
    case 0x02FB:  // font
    case 0x02FC:  // brush
    case 0x02FD:  // bitmap
    case 0x06FE:  // bitmap
    case 0x06FF: return true;  // region
    default: return false;
  }
}

// Records that only set up the device context; the fill goes after them.
bool SetsUpOnly(uint32_t function) {
  switch (function) {
    case mfSetMapMode:
    case mfSetWindowOrg:
    case mfSetWindowExt:
    case mfSetViewportOrg:
    case mfSetViewportExt:
    case mfSetBkMode:
    case mfSetRop2:
    case mfSetRelAbs:
    case mfSetPolyFillMode:
    case mfSetStretchBltMode:
    case mfSetTextCharExtra:
    case mfSetTextAlign:
    case mfSetBkColor:
    case mfSetTextColor:
    case mfSetMapperFlags: return true;
    default: return false;
  }
}

struct TLayout {
  size_t RecordsEnd = 0;  // just after the end-of-file record
  size_t FillAt = 0;      // the first record after the set-up
  size_t LargestRecord = 0;  // in words
  size_t Creations = 0;      // records that create an object
  // The window at that point: the file's, or the placeable box.
  bool FileWindow = false;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

// The placeable header, the metafile header and every record, up to and
// including the end-of-file record; none when anything does not fit.
std::optional<TLayout> ReadLayout(const TBytes& b) {
  if (b.size() < PlaceableSize + HeaderSize || LE32(b, 0) != PlaceableKey) return std::nullopt;
  TLayout l;
  l.Left = SignedWord(b, 6);
  l.Top = SignedWord(b, 8);
  l.Width = SignedWord(b, 10) - l.Left;
  l.Height = SignedWord(b, 12) - l.Top;
  // The box becomes the window extent of the fill, a signed 16-bit value.
  if (l.Width > 32767 || l.Height > 32767) return std::nullopt;
  const size_t h = PlaceableSize;
  const uint32_t type = LE16(b, h), headerWords = LE16(b, h + 2);
  if ((type != 1 && type != 2) || headerWords != 9) return std::nullopt;
  size_t at = h + HeaderSize;
  bool setUp = true, orgSet = false, extSet = false;
  int32_t orgX = 0, orgY = 0, extX = 0, extY = 0;
  for (;;) {
    if (at + 6 > b.size()) return std::nullopt;  // cut short: no end-of-file record
    const size_t words = LE32(b, at);
    const uint32_t function = LE16(b, at + 4);
    if (words < 3 || words > (b.size() - at) / 2) return std::nullopt;
    if (!RecordAllowed(b, at, words, function)) return std::nullopt;
    l.LargestRecord = std::max(l.LargestRecord, words);
    if (CreatesObject(function)) ++l.Creations;
    if (setUp && !SetsUpOnly(function)) {
      setUp = false;
      l.FillAt = at;
    }
    if (setUp && words >= 5 && (function == mfSetWindowOrg || function == mfSetWindowExt)) {
      // Parameters y, x.
      (function == mfSetWindowOrg ? orgY : extY) = SignedWord(b, at + 6);
      (function == mfSetWindowOrg ? orgX : extX) = SignedWord(b, at + 8);
      (function == mfSetWindowOrg ? orgSet : extSet) = true;
    }
    at += words * 2;
    if (function == mfEOF) break;
  }
  l.RecordsEnd = at;
  if (orgSet || extSet) {
    l.FileWindow = true;
    if (orgSet) {
      l.Left = orgX;
      l.Top = orgY;
    }
    if (extSet) {
      l.Width = extX;
      l.Height = extY;
    }
  }
  return l;
}

void Record(TBytes& out, uint32_t function, std::initializer_list<uint32_t> params) {
  Put32(out, static_cast<uint32_t>(3 + params.size()));
  Put16(out, function);
  for (uint32_t p : params) Put16(out, p & 0xFFFF);
}

// The metafile with the key colour fill after its set-up records.
TBytes KeyedMetafile(const TBytes& b, const TLayout& l) {
  TBytes fill;
  if (!l.FileWindow) {
    Record(fill, mfSetWindowOrg, {uint32_t(l.Top), uint32_t(l.Left)});
    Record(fill, mfSetWindowExt, {uint32_t(l.Height), uint32_t(l.Width)});
  }
  // The window as a rectangle, whichever way its axes run.
  auto span = [](int32_t org, int32_t ext, int32_t& from, int32_t& size) {
    const int64_t a = org, z = int64_t{org} + ext;
    from = static_cast<int32_t>(std::clamp<int64_t>(std::min(a, z), -32768, 32767));
    size = static_cast<int32_t>(std::clamp<int64_t>(std::max(a, z) - from, 0, 32767));
  };
  int32_t x, y, w, hh;
  span(l.Left, l.Width, x, w);
  span(l.Top, l.Height, y, hh);
  const uint32_t key = static_cast<uint32_t>(MetafileKeyColor);
  Record(fill, mfSaveDC, {});
  // A solid brush of the key colour in object slot 0, which the file's first
  // object takes again once the brush is deleted.
  Record(fill, mfCreateBrushIndirect, {0, key & 0xFFFF, key >> 16, 0});
  Record(fill, mfSelectObject, {0});
  Record(fill, mfPatBlt, {0x0021, 0x00F0, uint32_t(hh), uint32_t(w), uint32_t(y), uint32_t(x)});  // PATCOPY
  Record(fill, mfRestoreDC, {0xFFFF});
  Record(fill, mfDeleteObject, {0});

  TBytes out;
  out.reserve(l.RecordsEnd + fill.size());
  const auto begin = b.begin();
  out.insert(out.end(), begin, begin + static_cast<ptrdiff_t>(l.FillAt));
  out.insert(out.end(), fill.begin(), fill.end());
  out.insert(out.end(), begin + static_cast<ptrdiff_t>(l.FillAt), begin + static_cast<ptrdiff_t>(l.RecordsEnd));
  // Header: size in words; object table large enough for every object the
  // file creates and the fill's brush, whatever the file claims; largest
  // record, which libwmf allocates its record buffer for: the real one.
  const size_t h = PlaceableSize;
  Set32(out, h + 6, static_cast<uint32_t>((out.size() - h) / 2));
  const size_t objects = std::min<size_t>(std::max<size_t>(LE16(out, h + 10), l.Creations + 1), 0xFFFF);
  Set16(out, h + 10, static_cast<uint32_t>(objects));
  Set32(out, h + 12, static_cast<uint32_t>(std::max<size_t>(l.LargestRecord, 9)));
  return out;
}

}  // namespace

std::optional<TPictureSize> MetafileSize(const TBytes& b) {
  if (b.size() < PlaceableSize || LE32(b, 0) != PlaceableKey) return std::nullopt;
  const int64_t inch = LE16(b, 14);
  const int64_t w = int64_t{SignedWord(b, 10)} - SignedWord(b, 6), h = int64_t{SignedWord(b, 12)} - SignedWord(b, 8);
  if (inch == 0 || w <= 0 || h <= 0) return std::nullopt;
  // Rounded to the nearest pixel.
  const int64_t pw = (w * 96 + inch / 2) / inch, ph = (h * 96 + inch / 2) / inch;
  if (pw <= 0 || ph <= 0) return std::nullopt;
  return TPictureSize{pw, ph};
}

namespace {

struct TPngSink {
  TBytes Png;
  size_t Read = 0;
};

int WriteToSink(void* context, char* buffer, int length) {
  auto* sink = static_cast<TPngSink*>(context);
  if (length > 0) sink->Png.insert(sink->Png.end(), buffer, buffer + length);
  return length;
}

cairo_status_t ReadFromSink(void* closure, unsigned char* data, unsigned int length) {
  auto* sink = static_cast<TPngSink*>(closure);
  if (sink->Png.size() - sink->Read < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, sink->Png.data() + sink->Read, length);
  sink->Read += length;
  return CAIRO_STATUS_SUCCESS;
}

struct TWmfApi {
  wmfAPI* Api = nullptr;
  ~TWmfApi() {
    if (Api) wmf_api_destroy(Api);
  }
};

// Plays the metafile onto a W x H page; the page as PNG, empty on failure.
TBytes PlayMetafile(TBytes& wmf, int32_t w, int32_t h) {
  TPngSink sink;
  TWmfApi api;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  const unsigned long flags =
      WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&api.Api, flags, &options) != wmf_E_None || !api.Api) return {};
  wmf_gd_t* device = WMF_GD_GetData(api.Api);
  if (!(device->flags & WMF_GD_SUPPORTS_PNG)) return {};
  device->type = wmf_gd_png;
  device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
  device->sink.context = &sink;
  device->sink.function = WriteToSink;
  if (wmf_mem_open(api.Api, wmf.data(), static_cast<long>(wmf.size())) != wmf_E_None) return {};
  wmfD_Rect bounds{};
  const bool scanned = wmf_scan(api.Api, 0, &bounds) == wmf_E_None;
  // The page maps these bounds onto its pixels; they must have an extent.
  const double bw = double(bounds.BR.x) - bounds.TL.x, bh = double(bounds.BR.y) - bounds.TL.y;
  if (!scanned || !std::isfinite(bw) || !std::isfinite(bh) || !(bw > 0) || !(bh > 0)) {
    wmf_mem_close(api.Api);
    return {};
  }
  device->bbox = bounds;
  device->width = static_cast<unsigned int>(w);
  device->height = static_cast<unsigned int>(h);
  const bool played = wmf_play(api.Api, 0, &bounds) == wmf_E_None;
  wmf_mem_close(api.Api);
  if (!played) return {};
  return std::move(sink.Png);
}

// The played page with the key colour made transparent.
cairo_surface_t* PageSurface(TBytes png, int32_t w, int32_t h) {
  TPngSink source{std::move(png), 0};
  cairo_surface_t* page = cairo_image_surface_create_from_png_stream(ReadFromSink, &source);
  if (cairo_surface_status(page) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(page) != w ||
      cairo_image_surface_get_height(page) != h) {
    cairo_surface_destroy(page);
    return nullptr;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(page);
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(page);
  const bool alpha = cairo_image_surface_get_format(page) == CAIRO_FORMAT_ARGB32;
  const uint32_t key = (uint32_t(MetafileKeyColor) & 0xFF) << 16 | (uint32_t(MetafileKeyColor) & 0xFF00) |
                       ((uint32_t(MetafileKeyColor) >> 16) & 0xFF);
  const unsigned char* from = cairo_image_surface_get_data(page);
  unsigned char* to = cairo_image_surface_get_data(s);
  const size_t fromStride = size_t(cairo_image_surface_get_stride(page));
  const size_t toStride = size_t(cairo_image_surface_get_stride(s));
  for (int32_t y = 0; y < h; ++y) {
    const auto* p = reinterpret_cast<const uint32_t*>(from + size_t(y) * fromStride);
    auto* q = reinterpret_cast<uint32_t*>(to + size_t(y) * toStride);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = alpha ? p[x] : (p[x] | 0xFF000000u);
      q[x] = (v & 0xFFFFFF) == key && v >> 24 == 0xFF ? 0 : v;
    }
  }
  cairo_surface_mark_dirty(s);
  cairo_surface_destroy(page);
  return s;
}

}  // namespace

std::unique_ptr<TPlatformPicture> DecodeMetafile(const TBytes& Bytes) {
  auto empty = [] { return std::make_unique<TPlatformPicture>(); };
  const std::optional<TPictureSize> size = MetafileSize(Bytes);
  if (!size || !PictureSizeAllowed(size->Width, size->Height) ||
      int64_t{size->Width} * size->Height > MaxMetafilePixels) {
    return empty();
  }
  const std::optional<TLayout> layout = ReadLayout(Bytes);
  if (!layout) return empty();
  TBytes keyed = KeyedMetafile(Bytes, *layout);
  const int32_t w = static_cast<int32_t>(size->Width), h = static_cast<int32_t>(size->Height);
  TBytes page = PlayMetafile(keyed, w, h);
  if (page.empty()) return empty();
  TPlatformPixels px;
  px.Kind = TPlatformKind::Metafile;
  px.Transparent = true;
  px.TransparentColor = MetafileKeyColor;
  px.Surface = PageSurface(std::move(page), w, h);
  if (!px.Surface) return empty();
  return std::make_unique<TPlatformPicture>(px, Bytes);
}

}  // namespace kv::images
