#include "render/canvas.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "base/files.h"
#include "base/kvmath.h"
#include "render/text.h"

namespace kv::render {

namespace {

// Red sits in the lowest byte of a TColor and blue in the third: 0xFF8000 is full blue, about half
// green and no red.
double Red(TColor c) { return (c & 0xFF) / 255.0; }
double Green(TColor c) { return ((c >> 8) & 0xFF) / 255.0; }
double Blue(TColor c) { return ((c >> 16) & 0xFF) / 255.0; }

// Pictures larger than this are not decoded (a small file can claim a huge size).
constexpr uint64_t MaxPicturePixels = uint64_t{1} << 26;

}  // namespace

// --- TBitmap -------------------------------------------------------------------

TBitmapTooLarge::TBitmapTooLarge(int64_t Width, int64_t Height)
    : TRenderError("Immagine di " + std::to_string(Width) + " x " + std::to_string(Height) +
                   " pixel troppo grande (al massimo " + std::to_string(TBitmap::MaxSide) + " pixel per lato e " +
                   std::to_string(TBitmap::MaxPixels) + " pixel in tutto)") {}

TBitmap::TBitmap(int32_t Width, int32_t Height) { SetSize(Width, Height); }

TBitmap::~TBitmap() {
  if (FSurface) cairo_surface_destroy(FSurface);
}

// The source is left empty with zero size, so its destructor has nothing to release and the
// surface keeps a single owner.
TBitmap::TBitmap(TBitmap&& Other) noexcept
    : FSurface(std::exchange(Other.FSurface, nullptr)),
      FWidth(std::exchange(Other.FWidth, 0)),
      FHeight(std::exchange(Other.FHeight, 0)) {}

TBitmap& TBitmap::operator=(TBitmap&& Other) noexcept {
  if (this != &Other) {
    if (FSurface) cairo_surface_destroy(FSurface);
    FSurface = std::exchange(Other.FSurface, nullptr);
    FWidth = std::exchange(Other.FWidth, 0);
    FHeight = std::exchange(Other.FHeight, 0);
  }
  return *this;
}

// The bitmap draws straight into Data, which cairo neither copies nor frees, so the memory must
// outlive the bitmap. Pixels are 4 bytes each, and a Stride that cairo does not accept for the
// width ends in bad_alloc. Only the sides are limited here, as no pixels are allocated.
TBitmap TBitmap::Over(unsigned char* Data, int32_t Width, int32_t Height, int32_t Stride) {
  if (Width < 0 || Height < 0 || Width > MaxSide || Height > MaxSide) throw TBitmapTooLarge(Width, Height);
  TBitmap b;
  if (Width == 0 || Height == 0) return b;
  cairo_surface_t* s = cairo_image_surface_create_for_data(Data, CAIRO_FORMAT_RGB24, Width, Height, Stride);
  // Cairo reports failure through the status of the returned surface, not through a null pointer,
  // and even a failed surface has to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    throw std::bad_alloc();
  }
  b.FSurface = s;
  b.FWidth = Width;
  b.FHeight = Height;
  return b;
}

void TBitmap::SetSize(int32_t Width, int32_t Height) {
  // Checked before anything is released, so a refused size leaves the bitmap as it was. The
  // product is formed in 64 bits because two int32_t sides could overflow.
  if (Width < 0 || Height < 0 || Width > MaxSide || Height > MaxSide || int64_t{Width} * Height > MaxPixels) {
    throw TBitmapTooLarge(Width, Height);
  }
  // The old surface goes before the new one is made, so the two never take up memory together. Old
  // pixels are lost even when the size is unchanged, and a failed allocation leaves the bitmap
  // empty.
  if (FSurface) cairo_surface_destroy(FSurface);
  FSurface = nullptr;
  FWidth = FHeight = 0;
  if (Width == 0 || Height == 0) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, Width, Height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    throw std::bad_alloc();
  }
  FSurface = s;
  FWidth = Width;
  FHeight = Height;
}

TColor TBitmap::Pixel(int32_t X, int32_t Y) const {
  if (!FSurface || X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return clNone;
  // Pending drawing has to reach the memory before the pixels are read directly.
  cairo_surface_flush(FSurface);
  const unsigned char* row = cairo_image_surface_get_data(FSurface) + int64_t{Y} * cairo_image_surface_get_stride(FSurface);
  uint32_t v;
  std::memcpy(&v, row + int64_t{X} * 4, 4);
  // Cairo holds red in the third byte and TColor holds it in the first, so the two are swapped:
  // 0xFF8000 in the surface becomes 0x0080FF.
  return static_cast<TColor>(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
}

void TBitmap::Draw(int32_t X, int32_t Y, const TBitmap& Source) {
  if (!FSurface || !Source.FSurface || &Source == this) return;
  cairo_t* c = cairo_create(FSurface);
  cairo_set_source_surface(c, Source.FSurface, X, Y);
  cairo_paint(c);
  cairo_destroy(c);
}

bool TBitmap::SavePng(const std::string& FileName) const {
  return FSurface && cairo_surface_write_to_png(FSurface, FileName.c_str()) == CAIRO_STATUS_SUCCESS;
}

TBytes TBitmap::PngBytes() const {
  TBytes out;
  if (!FSurface) return out;
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<TBytes*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  // A failed write may already have appended some data, so the buffer is cleared: the result is a
  // whole PNG or nothing.
  if (cairo_surface_write_to_png_stream(FSurface, append, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

// --- TFont ---------------------------------------------------------------------

namespace {
// a * b / c rounded half away from zero.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // The product is formed in long double, where two int32_t factors cannot overflow. Truncation
  // after moving half a unit away from zero does the rounding.
  const long double v = static_cast<long double>(a) * b / c;
  return num::Trunc32(v < 0 ? v - 0.5L : v + 0.5L);
}
}  // namespace

// Points and pixels at 96 pixels per inch.
int32_t TFont::Size() const { return -MulDiv(Height, 72, 96); }
// Heights are negative for positive sizes. SetSize(10) gives 13.33, stored as -13, and Size()
// turns that into 9.75 and so back into 10.
void TFont::SetSize(int32_t Points) { Height = -MulDiv(Points, 96, 72); }

// --- TCairoImage -----------------------------------------------------------------

TCairoImage::~TCairoImage() { FreeImage(); }

void TCairoImage::FreeImage() {
  FBuffer.clear();
  // Clearing alone would keep the capacity, and picture files can be large.
  FBuffer.shrink_to_fit();
  if (FPNG) cairo_surface_destroy(FPNG);
  if (FSVG) g_object_unref(FSVG);
  FPNG = nullptr;
  FSVG = nullptr;
  FWidth = FHeight = 0;
}

void TCairoImage::LoadFromFile(const std::string& FileName) {
  // Emptied first, so each early return below leaves no picture instead of the previous one.
  FreeImage();
  // Searching for a dot or a slash keeps a dot in a folder name from counting: "dir.d/file" stops
  // at the slash and is refused, "a/b.PNG" gives ".png".
  const size_t dot = FileName.find_last_of("./");
  if (dot == std::string::npos || FileName[dot] != '.') return;
  const std::string ext = AsciiLower(std::string_view(FileName).substr(dot));
  if (ext != ".svg" && ext != ".png") return;
  if (!IsRegularFile(FileName)) return;  // a FIFO or a device would block the read
  TBytes bytes;
  try {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return;
  } catch (const std::ios_base::failure&) {
    return;  // a read error leaves the image empty
  }
  if (ext == ".svg") {
    LoadSVGFromBuffer(bytes.data(), bytes.size());
  } else {
    LoadPNGFromBuffer(bytes.data(), bytes.size());
  }
}

void TCairoImage::LoadPNGFromBuffer(const void* aBuffer, size_t aSize) {
  // The old bytes go before the new ones are copied, so aBuffer must not point into this image's
  // own buffer.
  FreeImage();
  const auto* p = static_cast<const uint8_t*>(aBuffer);
  FBuffer.assign(p, p + aSize);
  ParsePNG();
}

void TCairoImage::LoadSVGFromBuffer(const void* aBuffer, size_t aSize) {
  FreeImage();
  const auto* p = static_cast<const uint8_t*>(aBuffer);
  FBuffer.assign(p, p + aSize);
  ParseSVG();
}

void TCairoImage::Assign(const TCairoImage& Other) {
  if (&Other == this) return;
  // Decoding the bytes again gives this image its own surface or handle, so the two objects can be
  // freed independently.
  const TBytes bytes = Other.FBuffer;
  if (Other.IsSVG()) {
    LoadSVGFromBuffer(bytes.data(), bytes.size());
  } else if (Other.IsPNG()) {
    LoadPNGFromBuffer(bytes.data(), bytes.size());
  } else {
    FreeImage();
  }
}

namespace {
struct TPngCursor {
  const uint8_t* Next;
  size_t Left;
};

cairo_status_t ReadPngData(void* closure, unsigned char* data, unsigned int length) {
  auto* c = static_cast<TPngCursor*>(closure);
  // A short read counts as an error, since the callback has no way to report fewer bytes than were
  // asked for.
  if (c->Left < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, c->Next, length);
  c->Next += length;
  c->Left -= length;
  return CAIRO_STATUS_SUCCESS;
}

// The size a PNG header claims, 0 x 0 when the bytes are no PNG.
std::pair<uint64_t, uint64_t> PngHeaderSize(const TBytes& b) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The signature takes 8 bytes and the first chunk's length 4, so its type is at 12, the width at
  // 16 and the height at 20; 24 bytes cover them all.
  if (b.size() < 24 || std::memcmp(b.data(), sig, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    return (uint64_t{b[at]} << 24) | (uint64_t{b[at + 1]} << 16) | (uint64_t{b[at + 2]} << 8) | b[at + 3];
  };
  return {be32(16), be32(20)};
}
// Every chunk up to IEND lies within the bytes. The PNG library allocates
// what a chunk claims before reading it, so a tiny file could claim
// gigabytes; a file cut short is refused by the reader anyway.
bool PngChunksFit(const TBytes& b) {
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const uint64_t length = (uint64_t{b[at]} << 24) | (uint64_t{b[at + 1]} << 16) | (uint64_t{b[at + 2]} << 8) | b[at + 3];
    // The subtraction cannot wrap, because the loop condition guarantees at + 12 <= size. The 12
    // bytes are a chunk's length, type and checksum.
    if (length > b.size() - at - 12) return false;
    if (std::memcmp(b.data() + at + 4, "IEND", 4) == 0) return true;
    // The first chunk starts at 8, after the signature; with its 13 data bytes the next one starts
    // at 8 + 12 + 13 = 33.
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}
}  // namespace

void TCairoImage::ParsePNG() {
  const auto [w, h] = PngHeaderSize(FBuffer);
  // The order matters: both sides are bounded before they are multiplied, and the claimed size is
  // judged before cairo decodes anything.
  if (w == 0 || h == 0 || w > uint64_t(TBitmap::MaxSide) || h > uint64_t(TBitmap::MaxSide) ||
      w * h > MaxPicturePixels || !PngChunksFit(FBuffer)) {
    FreeImage();
    return;
  }
  TPngCursor cursor{FBuffer.data(), FBuffer.size()};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPngData, &cursor);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    FreeImage();
    return;
  }
  FPNG = s;
  FWidth = static_cast<uint32_t>(cairo_image_surface_get_width(s));
  FHeight = static_cast<uint32_t>(cairo_image_surface_get_height(s));
}

void TCairoImage::ParseSVG() {
  GError* error = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(FBuffer.data(), FBuffer.size(), &error);
  if (error) g_error_free(error);
  if (!h) {
    FreeImage();
    return;
  }
  gdouble w = 0, hh = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh)) {
    // Sizes in percent: the view box gives the size.
    gboolean hasW, hasH, hasViewBox;
    RsvgLength lw, lh;
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(h, &hasW, &lw, &hasH, &lh, &hasViewBox, &viewBox);
    if (hasViewBox) {
      // A drawing 100% wide with a view box of 200 by 100 units thus becomes 200 x 100 pixels.
      w = viewBox.width;
      hh = viewBox.height;
    }
  }
  // The handle is kept even when no usable size was found; Render and SaveAsPng then stop at the
  // zero width or height.
  FSVG = h;
  const auto side = [](gdouble v) {
    // NaN, infinite and non-positive sizes become 0. The limit applies before rounding so that the
    // result fits, and to each side separately, so an oversized drawing can change its
    // proportions. 12.5 rounds to 13.
    return std::isfinite(v) && v > 0 ? static_cast<uint32_t>(std::lround(std::min<gdouble>(v, TBitmap::MaxSide))) : 0u;
  };
  FWidth = side(w);
  FHeight = side(hh);
}

bool TCairoImage::SaveToFile(const std::string& FileName) const {
  if (FBuffer.empty()) return false;
  std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(FBuffer.data()), static_cast<std::streamsize>(FBuffer.size()));
  // Flushing before the test makes errors in the buffered writes show in the result.
  return static_cast<bool>(out.flush());
}

bool TCairoImage::SaveAsPng(const std::string& FileName) const {
  if (FileName.empty()) return false;
  // A PNG is written from its original bytes without encoding it again; an SVG is rendered at its
  // own pixel size on a transparent surface.
  if (IsPNG()) return SaveToFile(FileName);
  if (!IsSVG() || FWidth == 0 || FHeight == 0) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(FWidth), static_cast<int>(FHeight));
  bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_t* c = cairo_create(s);
    const RsvgRectangle viewport{0, 0, static_cast<double>(FWidth), static_cast<double>(FHeight)};
    rsvg_handle_render_document(FSVG, c, &viewport, nullptr);
    cairo_destroy(c);
    ok = cairo_surface_write_to_png(s, FileName.c_str()) == CAIRO_STATUS_SUCCESS;
  }
  cairo_surface_destroy(s);
  return ok;
}

namespace {
// Maps the picture's W x H units onto the inclusive pixel rectangle Rect;
// false when the rectangle is empty (a zero scale would leave the context
// unusable).
bool TransformToRect(cairo_t* cr, double Scale, const TRect& Rect, double W, double H) {
  // Both edges belong to the rectangle, hence the + 1: Left 10 and Right 19 are 10 pixels, and a
  // picture 20 units wide gets a factor of 0.5 at Scale 1. Dividing by Scale cancels the scaling
  // already on the context.
  const double sx = (int64_t{Rect.Right} - Rect.Left + 1) / (W * Scale);
  const double sy = (int64_t{Rect.Bottom} - Rect.Top + 1) / (H * Scale);
  if (sx == 0 || sy == 0) return false;
  // The move precedes the scaling, because Left and Top are in canvas pixels and not in picture
  // units.
  cairo_translate(cr, Rect.Left / Scale, Rect.Top / Scale);
  cairo_scale(cr, sx, sy);
  return true;
}
}  // namespace

void PaintScaledSurface(cairo_t* cr, double Scale, const TRect& Rect, cairo_surface_t* Surface) {
  if (!cr || !Surface || Scale <= 0 || cairo_surface_status(Surface) != CAIRO_STATUS_SUCCESS) return;
  const int w = cairo_image_surface_get_width(Surface), h = cairo_image_surface_get_height(Surface);
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  if (TransformToRect(cr, Scale, Rect, w, h)) {
    cairo_set_source_surface(cr, Surface, 0, 0);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

void TCairoImage::Render(cairo_t* cr, double Scale, const TRect& Rect) const {
  if (!cr || !HasImage() || FWidth == 0 || FHeight == 0 || Scale <= 0) return;
  if (FPNG) {
    PaintScaledSurface(cr, Scale, Rect, FPNG);
    return;
  }
  cairo_save(cr);
  if (TransformToRect(cr, Scale, Rect, FWidth, FHeight)) {
    // The viewport is the picture's own size; fitting it to the rectangle is left to the matrix
    // set above.
    const RsvgRectangle viewport{0, 0, static_cast<double>(FWidth), static_cast<double>(FHeight)};
    rsvg_handle_render_document(FSVG, cr, &viewport, nullptr);
  }
  cairo_restore(cr);
}

// --- TCairoCanvas ------------------------------------------------------------------

TCairoCanvas::TCairoCanvas() = default;

TCairoCanvas::TCairoCanvas(TBitmap& Target, TBitmap* DestBmp) : FTarget(&Target) {
  const int32_t w = Target.Width(), h = Target.Height();
  FPainted = {0, 0, w, h};
  if (DestBmp) {
    FBitmap = DestBmp;
  } else {
    FOwnBitmap = std::make_unique<TBitmap>(w, h);
    FBitmap = FOwnBitmap.get();
  }
  if (FBitmap->Empty()) return;  // nothing to draw on: measures text only
  cr = cairo_create(FBitmap->Surface());
  FScale = std::max(w, h);
  cairo_scale(cr, FScale, FScale);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_paint(cr);
}

TCairoCanvas::TCairoCanvas(TBitmap& Surface, int32_t Width, int32_t Height, TPoint Origin, const TRect& Clip)
    : FTarget(&Surface), FBitmap(&Surface), FPainted(Clip) {
  if (Surface.Empty()) return;
  // The device offset places the surface; drawing code that resets the
  // context's matrix keeps it, and the clip.
  cairo_surface_set_device_offset(Surface.Surface(), -Origin.X, -Origin.Y);
  cr = cairo_create(Surface.Surface());
  cairo_rectangle(cr, Clip.Left, Clip.Top, double(int64_t{Clip.Right} - Clip.Left),
                  double(int64_t{Clip.Bottom} - Clip.Top));
  cairo_clip(cr);
  FScale = std::max(Width, Height);
  cairo_scale(cr, FScale, FScale);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_paint(cr);
}

TCairoCanvas::~TCairoCanvas() {
  if (cr) {
    // The context must still exist here, because Repaint does nothing without one.
    Repaint();
    cairo_destroy(cr);
  }
}

TRect TCairoCanvas::ClipRect() const {
  return FTarget ? TRect{0, 0, FTarget->Width(), FTarget->Height()} : TRect{};
}

void TCairoCanvas::Repaint() {
  // A canvas drawing straight onto its target has nothing to copy.
  if (!cr || FBitmap == FTarget) return;
  cairo_surface_flush(FBitmap->Surface());
  FTarget->Draw(0, 0, *FBitmap);
}

void TCairoCanvas::ApplyPen() {
  const double w = Pen.Width / static_cast<double>(FScale);
  cairo_set_line_width(cr, w);
  // A zero dash length would put the context in an error state for good.
  if (Pen.Style == psSolid) {
    // The context remembers its dashes, so a solid pen has to remove those of an earlier one.
    cairo_set_dash(cr, nullptr, 0, 0);
  } else if (w > 0) {
    // Dash lengths are multiples of the line width: a dashed pen 2 pixels wide draws 6 pixels and
    // skips 6.
    const double dash[] = {3 * w, 3 * w};
    const double dot[] = {w, 3 * w};
    const double dashDot[] = {4 * w, 3 * w, w, 3 * w};
    const double dashDotDot[] = {4 * w, 3 * w, w, 3 * w, w, 3 * w};
    switch (Pen.Style) {
      case psDash: cairo_set_dash(cr, dash, 2, 0); break;
      case psDot: cairo_set_dash(cr, dot, 2, 0); break;
      case psDashDot: cairo_set_dash(cr, dashDot, 4, 0); break;
      case psDashDotDot: cairo_set_dash(cr, dashDotDot, 6, 0); break;
      default: break;
    }
  }
  cairo_set_source_rgb(cr, Red(Pen.Color), Green(Pen.Color), Blue(Pen.Color));
}

void TCairoCanvas::ApplyBrush() {
  // Black, and every value with the top bit set (system colours), fill black.
  if (Brush.Color <= 0) {
    cairo_set_source_rgb(cr, 0, 0, 0);
  } else {
    cairo_set_source_rgb(cr, Red(Brush.Color), Green(Brush.Color), Blue(Brush.Color));
  }
}

void TCairoCanvas::FillAndStroke(bool aStroke, bool aFill) {
  const bool stroke = aStroke && Pen.Style != psClear;
  const bool fill = aFill && Brush.Style != bsClear;
  // The fill goes first so that the outline, centred on the edge, is not half covered by it. The
  // path is preserved only when the stroke still needs it.
  if (fill) {
    ApplyBrush();
    if (stroke) {
      cairo_fill_preserve(cr);
    } else {
      cairo_fill(cr);
    }
  }
  if (stroke) {
    ApplyPen();
    cairo_stroke(cr);
  }
  // With nothing to draw the path is still dropped, or it would join the next shape.
  if (!fill && !stroke) cairo_new_path(cr);
}

// The pen position is the canvas's own, as on a platform canvas: shapes and
// text drawn between MoveTo and LineTo neither move it nor join it.
void TCairoCanvas::MoveTo(int32_t X, int32_t Y) { FPenPos = {X, Y}; }

void TCairoCanvas::LineTo(int32_t X, int32_t Y) {
  if (!cr || Pen.Style == psClear) return;
  ApplyPen();
  cairo_new_path(cr);
  cairo_move_to(cr, U(FPenPos.X), U(FPenPos.Y));
  cairo_line_to(cr, U(X), U(Y));
  cairo_stroke(cr);
  // The next LineTo continues from here. Each segment is stroked separately, so corners are not
  // joined and a dash pattern starts again at each point.
  FPenPos = {X, Y};
}

void TCairoCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (!cr || BothClear()) return;
  cairo_new_path(cr);
  cairo_rectangle(cr, U(X1), U(Y1), U(X2) - U(X1), U(Y2) - U(Y1));
  FillAndStroke(true, true);
}

void TCairoCanvas::FillRect(const TRect& Rect) {
  if (!cr || BothClear()) return;
  cairo_new_path(cr);
  cairo_rectangle(cr, U(Rect.Left), U(Rect.Top), U(Rect.Right) - U(Rect.Left), U(Rect.Bottom) - U(Rect.Top));
  // No outline is drawn whatever the pen, unlike Rectangle.
  FillAndStroke(false, true);
}

void TCairoCanvas::Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (!cr || BothClear()) return;
  const double cx = (U(X1) + U(X2)) / 2, cy = (U(Y1) + U(Y2)) / 2;
  double d = U(X2) - U(X1);
  // An ellipse without width is drawn one pixel wide, which also avoids dividing by zero in e / d.
  if (d == 0) d = U(1);
  const double e = U(Y2) - U(Y1);
  // A flat ellipse has no area, and scaling by zero would spoil the context.
  if (e == 0) return;
  cairo_new_path(cr);  // an arc would otherwise join a current point
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  // A circle of diameter d is squeezed to height e: 80 by 40 gives a factor of 0.5. The matrix is
  // restored before stroking, otherwise the outline would be squeezed too.
  cairo_scale(cr, 1, e / d);
  cairo_arc(cr, 0, 0, std::abs(d) / 2, 0, 2 * std::numbers::pi);
  cairo_restore(cr);
  FillAndStroke(true, true);
}

void TCairoCanvas::RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t /*Y3*/) {
  if (!cr || BothClear()) return;
  cairo_new_path(cr);
  // X3 is the diameter of the corners, so 20 gives a radius of 10. The corners are circular, as
  // the last parameter is ignored.
  const double x1 = U(X1), y1 = U(Y1), x2 = U(X2), y2 = U(Y2), r = U(X3) / 2;
  const double pi = std::numbers::pi;
  cairo_move_to(cr, x1 + r, y1);
  cairo_line_to(cr, x2 - r, y1);
  // With y growing downwards, cairo's angles run clockwise, so -pi/2 to 0 is the top right corner.
  // The outline goes on clockwise from there.
  cairo_arc(cr, x2 - r, y1 + r, r, -pi / 2, 0);
  cairo_line_to(cr, x2, y2 - r);
  cairo_arc(cr, x2 - r, y2 - r, r, 0, pi / 2);
  cairo_line_to(cr, x1 + r, y2);
  cairo_arc(cr, x1 + r, y2 - r, r, pi / 2, pi);
  cairo_line_to(cr, x1, y1 + r);
  cairo_arc(cr, x1 + r, y1 + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
  FillAndStroke(true, true);
}

void TCairoCanvas::Polygon(std::span<const TPoint> Points) {
  // Without a fill nothing is drawn, not even the outline.
  if (!cr || Points.empty() || Pen.Style == psClear || Brush.Style == bsClear) return;
  cairo_new_path(cr);
  cairo_move_to(cr, U(Points[0].X), U(Points[0].Y));
  for (size_t i = 1; i < Points.size(); ++i) cairo_line_to(cr, U(Points[i].X), U(Points[i].Y));
  cairo_close_path(cr);
  FillAndStroke(true, true);
}

namespace {

// A curve's stroke limited to what a canvas shows, drawn exactly as the whole.
//
// Cairo (1.16) strokes a curve by flattening it: it halves its four points
// (24.8 fixed point, halves rounded down) de Casteljau's way until each
// piece's inner points lie within the tolerance of its chord, and each piece
// gives the outline a point and the curve's direction there. A band of a
// large picture still flattened the whole of every curve that reaches into
// it. Here the same halving is repeated:
// - a curve none of whose pieces comes within a margin (for the pen, its
//   joins and the antialiasing) of the canvas's area is not stroked at all:
//   the outline along a piece lies within the margin of its chord;
// - otherwise the curve is handed over as consecutive pieces of that
//   halving, which cairo flattens into the same points, a piece whose points
//   all lie above or all below the rows shown (with the margin) as its chord.
//   Cairo drops the outline's edges above and below those rows before it
//   rasterises anything (edges beside the area, in its rows, still count for
//   the pixels in it, and are left as they are), so only the pieces' joins
//   could change the pixels: the curve is cut only where the pieces on both
//   sides of the cut, and those at its ends, lie outside the rows, and only
//   into pieces that cairo strokes rather than drops (each reaches into the
//   area).
// Points far enough out that cairo's fixed point would wrap them, and dashed
// pens (whose dashes follow the whole length), leave the curve whole.
class TCurveCut {
 public:
  struct TKnots {
    int32_t X[4], Y[4];  // in 1/256 pixel, the picture's coordinates
  };

  TCurveCut(const TRect& Area, int32_t PenWidth, double Tolerance, double MiterLimit)
      : FTolerance2(Tolerance * Tolerance) {
    const int64_t pen = std::max(PenWidth, 1);
    const int64_t margin = (static_cast<int64_t>(std::ceil(std::max(MiterLimit, 1.0) * pen)) + pen + 4) * 256;
    FMargin = margin;
    FTop = int64_t{Area.Top} * 256 - margin;
    FBottom = int64_t{Area.Bottom} * 256 + margin;
    FLeft = int64_t{Area.Left} * 256;
    FRight = int64_t{Area.Right} * 256;
    FAreaTop = int64_t{Area.Top} * 256;
    FAreaBottom = int64_t{Area.Bottom} * 256;
  }

  // Within the range cut here: cairo keeps these values as they are.
  static bool Fits(int32_t v) { return v >= -MaxPixels && v <= MaxPixels; }

  // The pieces to hand over: false for the curve whole; Pieces empty when
  // nothing of it can be seen.
  bool Cut(const TKnots& Curve, std::vector<std::pair<TKnots, bool>>& Pieces) const {
    Pieces.clear();
    if (Outside(Curve) || Far(Curve)) return true;
    if (Leaf(Curve) || !Drawn(Curve) || !Outside(FirstLeaf(Curve)) || !Outside(LastLeaf(Curve))) return false;
    Emit(Curve, Pieces);
    return Pieces.size() != 1 || !Pieces[0].second;
  }

 private:
  static constexpr int32_t MaxPixels = 1 << 21;

  static int32_t Half(int32_t a, int32_t b) { return a + ((b - a) >> 1); }
  // The two halves, as cairo's _de_casteljau makes them.
  static void Split(const TKnots& k, TKnots& l, TKnots& r) {
    const auto split = [](const int32_t* p, int32_t* a, int32_t* b) {
      const int32_t ab = Half(p[0], p[1]), bc = Half(p[1], p[2]), cd = Half(p[2], p[3]);
      const int32_t abbc = Half(ab, bc), bccd = Half(bc, cd), m = Half(abbc, bccd);
      a[0] = p[0], a[1] = ab, a[2] = abbc, a[3] = m;
      b[0] = m, b[1] = bccd, b[2] = cd, b[3] = p[3];
    };
    split(k.X, l.X, r.X);
    split(k.Y, l.Y, r.Y);
  }
  // Cairo's _cairo_spline_error_squared: how far the inner points lie from
  // the chord, squared, in pixels.
  static double Error2(const TKnots& k) {
    const auto px = [](int32_t v) { return static_cast<double>(v) / 256.0; };
    double bdx = px(k.X[1] - k.X[0]), bdy = px(k.Y[1] - k.Y[0]);
    double cdx = px(k.X[2] - k.X[0]), cdy = px(k.Y[2] - k.Y[0]);
    if (k.X[0] != k.X[3] || k.Y[0] != k.Y[3]) {
      const double dx = px(k.X[3] - k.X[0]), dy = px(k.Y[3] - k.Y[0]);
      const double v = dx * dx + dy * dy;
      // From the point to the nearest point of the chord.
      const auto offChord = [dx, dy, v](double& ex, double& ey) {
        const double u = ex * dx + ey * dy;
        if (u <= 0) return;
        if (u >= v) {
          ex -= dx;
          ey -= dy;
        } else {
          ex -= u / v * dx;
          ey -= u / v * dy;
        }
      };
      offChord(bdx, bdy);
      offChord(cdx, cdy);
    }
    return std::max(bdx * bdx + bdy * bdy, cdx * cdx + cdy * cdy);
  }
  bool Leaf(const TKnots& k) const { return Error2(k) < FTolerance2; }
  // Cairo strokes the piece as a curve, not as its chord (_cairo_spline_init).
  static bool Drawn(const TKnots& k) {
    const auto same = [&k](int i, int j) { return k.X[i] == k.X[j] && k.Y[i] == k.Y[j]; };
    if (same(0, 1) && same(2, 3)) return false;
    if (same(0, 1) && same(0, 2) && same(0, 3)) return false;
    return !same(2, 3) || !same(1, 3);
  }
  // All four points above or all below the rows shown, with the margin.
  bool Outside(const TKnots& k) const {
    const int32_t top = std::min({k.Y[0], k.Y[1], k.Y[2], k.Y[3]}), bottom = std::max({k.Y[0], k.Y[1], k.Y[2], k.Y[3]});
    return bottom <= FTop || top >= FBottom;
  }
  // Every piece the curve is flattened into lies beside, above or below
  // the area, with the margin: the stroke covers none of its pixels. The
  // outline along a flattened piece lies within the margin of its chord.
  bool Far(const TKnots& k) const {
    const int32_t left = std::min({k.X[0], k.X[1], k.X[2], k.X[3]}), right = std::max({k.X[0], k.X[1], k.X[2], k.X[3]});
    if (Outside(k) || right <= FLeft - FMargin || left >= FRight + FMargin) return true;
    if (Leaf(k)) return !ChordNear(k);
    TKnots l, r;
    Split(k, l, r);
    return Far(l) && Far(r);
  }
  // The chord from the first point to the last passes through the area
  // grown by the margin (Liang and Barsky's clipping of a segment to a box).
  bool ChordNear(const TKnots& k) const {
    const double x0 = k.X[0], y0 = k.Y[0], dx = double(k.X[3]) - k.X[0], dy = double(k.Y[3]) - k.Y[0];
    double t0 = 0, t1 = 1;
    const auto clip = [&t0, &t1](double p, double q) {
      if (p == 0) return q >= 0;
      const double t = q / p;
      if (p < 0) {
        t0 = std::max(t0, t);
      } else {
        t1 = std::min(t1, t);
      }
      return t0 <= t1;
    };
    return clip(-dx, x0 - double(FLeft - FMargin)) && clip(dx, double(FRight + FMargin) - x0) &&
           clip(-dy, y0 - double(FTop)) && clip(dy, double(FBottom) - y0);
  }
  // The points' box overlaps the area: cairo strokes the piece as a curve
  // (it drops a piece only when that box misses its own, larger bounds).
  bool Reaches(const TKnots& k) const {
    const int32_t left = std::min({k.X[0], k.X[1], k.X[2], k.X[3]}), right = std::max({k.X[0], k.X[1], k.X[2], k.X[3]});
    const int32_t top = std::min({k.Y[0], k.Y[1], k.Y[2], k.Y[3]}), bottom = std::max({k.Y[0], k.Y[1], k.Y[2], k.Y[3]});
    return right > FLeft && left < FRight && bottom > FAreaTop && top < FAreaBottom;
  }
  // The first (Last false) or the last piece cairo flattens the curve into.
  TKnots EndLeaf(TKnots k, bool Last) const {
    TKnots halves[2];
    while (!Leaf(k)) {
      Split(k, halves[0], halves[1]);
      k = halves[Last];
    }
    return k;
  }
  TKnots FirstLeaf(const TKnots& k) const { return EndLeaf(k, false); }
  TKnots LastLeaf(const TKnots& k) const { return EndLeaf(k, true); }
  // A piece is handed over whole (true) or as its chord (false), or cut
  // in two where the pieces beside the cut lie outside the rows.
  void Emit(const TKnots& k, std::vector<std::pair<TKnots, bool>>& Pieces) const {
    if (Outside(k)) {
      Pieces.emplace_back(k, false);
      return;
    }
    if (!Leaf(k)) {
      TKnots l, r;
      Split(k, l, r);
      const auto keeps = [this](const TKnots& half) { return Outside(half) || (Reaches(half) && Drawn(half)); };
      if (keeps(l) && keeps(r) && Outside(LastLeaf(l)) && Outside(FirstLeaf(r))) {
        Emit(l, Pieces);
        Emit(r, Pieces);
        return;
      }
    }
    Pieces.emplace_back(k, true);
  }

  double FTolerance2;
  int64_t FMargin, FTop, FBottom, FLeft, FRight, FAreaTop, FAreaBottom;
};

}  // namespace

void TCairoCanvas::PolyBezier(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                              int32_t y3) {
  if (!cr || Pen.Style == psClear) return;
  ApplyPen();
  cairo_new_path(cr);
  cairo_move_to(cr, U(x0), U(y0));
  const int32_t xs[4] = {x0, x1, x2, x3}, ys[4] = {y0, y1, y2, y3};
  const bool fits = std::all_of(std::begin(xs), std::end(xs), TCurveCut::Fits) &&
                    std::all_of(std::begin(ys), std::end(ys), TCurveCut::Fits);
  std::vector<std::pair<TCurveCut::TKnots, bool>> pieces;
  if (CutCurves && fits && Pen.Style == psSolid &&
      TCurveCut(FPainted, Pen.Width, cairo_get_tolerance(cr), cairo_get_miter_limit(cr))
          .Cut({{x0 * 256, x1 * 256, x2 * 256, x3 * 256}, {y0 * 256, y1 * 256, y2 * 256, y3 * 256}}, pieces)) {
    if (pieces.empty()) {
      cairo_new_path(cr);
      return;
    }
    const auto u = [this](int32_t v) { return v / 256.0 / FScale; };
    for (const auto& [k, curve] : pieces) {
      if (curve) {
        cairo_curve_to(cr, u(k.X[1]), u(k.Y[1]), u(k.X[2]), u(k.Y[2]), u(k.X[3]), u(k.Y[3]));
      } else {
        cairo_line_to(cr, u(k.X[3]), u(k.Y[3]));
      }
    }
  } else {
    cairo_curve_to(cr, U(x1), U(y1), U(x2), U(y2), U(x3), U(y3));
  }
  cairo_stroke(cr);
}

void TCairoCanvas::DrawImage(int32_t X, int32_t Y, const TCairoImage* Image) {
  if (!Image || !Image->HasImage()) return;
  // The rectangle includes its last pixel: X = 10 and a width of 32 give Right = 41.
  StretchDrawImage({X, Y, num::Sub(num::Add(X, static_cast<int32_t>(Image->Width())), 1),
                    num::Sub(num::Add(Y, static_cast<int32_t>(Image->Height())), 1)},
                   Image);
}

void TCairoCanvas::StretchDrawImage(const TRect& Rect, const TCairoImage* Image) {
  if (!cr || !Image || !Image->HasImage()) return;
  const int64_t w = int64_t{Rect.Right} - Rect.Left, h = int64_t{Rect.Bottom} - Rect.Top;
  if (w < 0 || h < 0 || w >= INT32_MAX || h >= INT32_MAX) return;
  PaintTiled({Rect.Left, Rect.Top, static_cast<int32_t>(Rect.Left + w + 1), static_cast<int32_t>(Rect.Top + h + 1)},
             Image, [&](cairo_t* c) { Image->Render(c, 1.0, {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}); });
}

namespace {
// Lets unique_ptr release cairo objects, also when a drawing callback throws.
struct TSurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct TContextRelease {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
}  // namespace

cairo_surface_t* TTileStore::Find(const void* Source, const TRect& Area, int32_t Margin, int64_t X,
                                  int64_t Y) const {
  for (const TKept& k : FKept)
    if (k.Source == Source && k.Area == Area && k.Margin == Margin && k.X == X && k.Y == Y) return k.Tile;
  return nullptr;
}

void TTileStore::Keep(const void* Source, const TRect& Area, int32_t Margin, int64_t X, int64_t Y, int64_t Bottom,
                      cairo_surface_t* Tile) {
  const size_t bytes = size_t(cairo_image_surface_get_stride(Tile)) * size_t(cairo_image_surface_get_height(Tile));
  if (FBytes + bytes > MaxBytes) return;
  FKept.push_back({Source, Area, Margin, X, Y, Bottom, cairo_surface_reference(Tile)});
  FBytes += bytes;
}

void TTileStore::Forget(int64_t Row) {
  std::erase_if(FKept, [&](const TKept& k) {
    if (k.Bottom > Row) return false;
    FBytes -= size_t(cairo_image_surface_get_stride(k.Tile)) * size_t(cairo_image_surface_get_height(k.Tile));
    cairo_surface_destroy(k.Tile);
    return true;
  });
}

void TTileStore::Clear() { Forget(std::numeric_limits<int64_t>::max()); }

void TCairoCanvas::PaintTiles(const TRect& Area, int32_t Margin, const void* Source,
                              const std::function<cairo_surface_t*(const TRect& Part)>& Tile) {
  if (!cr) return;
  const int64_t x0 = int64_t{Area.Left} - Margin, y0 = int64_t{Area.Top} - Margin;
  const int64_t x1 = int64_t{Area.Right} + Margin, y1 = int64_t{Area.Bottom} + Margin;
  if (x1 <= x0 || y1 <= y0) return;
  // The part of the grown area the canvas shows, in device pixels.
  double cx1, cy1, cx2, cy2;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
  cairo_restore(cr);
  const int64_t left = std::max<int64_t>(x0, static_cast<int64_t>(std::floor(cx1)));
  const int64_t top = std::max<int64_t>(y0, static_cast<int64_t>(std::floor(cy1)));
  const int64_t right = std::min<int64_t>(x1, static_cast<int64_t>(std::ceil(cx2)));
  const int64_t bottom = std::min<int64_t>(y1, static_cast<int64_t>(std::ceil(cy2)));
  if (left >= right || top >= bottom) return;
  for (int64_t y = y0 + (top - y0) / TileSide * TileSide; y < bottom; y += TileSide) {
    for (int64_t x = x0 + (left - x0) / TileSide * TileSide; x < right; x += TileSide) {
      const TRect part{static_cast<int32_t>(x - Area.Left), static_cast<int32_t>(y - Area.Top),
                       static_cast<int32_t>(std::min<int64_t>(x + TileSide, x1) - Area.Left),
                       static_cast<int32_t>(std::min<int64_t>(y + TileSide, y1) - Area.Top)};
      TTileStore* const store = Source ? Tiles : nullptr;
      cairo_surface_t* const kept = store ? store->Find(Source, Area, Margin, x, y) : nullptr;
      const std::unique_ptr<cairo_surface_t, TSurfaceRelease> tile(kept ? cairo_surface_reference(kept) : Tile(part));
      if (!tile || cairo_surface_status(tile.get()) != CAIRO_STATUS_SUCCESS) return;
      // A tile the next canvases also show is kept for them.
      if (store && !kept) {
        ++store->Made;
        if (y + (part.Bottom - part.Top) > bottom || x + (part.Right - part.Left) > right)
          store->Keep(Source, Area, Margin, x, y, y + (part.Bottom - part.Top), tile.get());
      }
      cairo_save(cr);
      cairo_identity_matrix(cr);
      cairo_new_path(cr);
      cairo_rectangle(cr, double(x), double(y), double(part.Right - part.Left), double(part.Bottom - part.Top));
      cairo_set_source_surface(cr, tile.get(), double(x), double(y));
      cairo_fill(cr);
      cairo_restore(cr);
    }
  }
}

void TCairoCanvas::PaintTiled(const TRect& Area, const void* Source, const std::function<void(cairo_t*)>& Draw) {
  PaintTiles(Area, 2, Source, [&](const TRect& part) -> cairo_surface_t* {
    std::unique_ptr<cairo_surface_t, TSurfaceRelease> tile(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, part.Right - part.Left, part.Bottom - part.Top));
    if (cairo_surface_status(tile.get()) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
    {
      const std::unique_ptr<cairo_t, TContextRelease> c(cairo_create(tile.get()));
      cairo_translate(c.get(), -part.Left, -part.Top);
      Draw(c.get());
    }
    cairo_surface_flush(tile.get());
    return tile.release();
  });
}

void TCairoCanvas::StretchDraw(const TRect& Rect, const TBitmap& Graphic) {
  if (!cr || Graphic.Empty()) return;
  // Right and Bottom are excluded here, unlike in StretchDrawImage. A 50 pixel bitmap in a
  // rectangle 100 wide with FScale 800 gives 0.0025, which the context's own scale turns into a
  // factor of 2.
  const double sx = (int64_t{Rect.Right} - Rect.Left) / (Graphic.Width() * double(FScale));
  const double sy = (int64_t{Rect.Bottom} - Rect.Top) / (Graphic.Height() * double(FScale));
  if (sx == 0 || sy == 0) return;
  cairo_save(cr);
  cairo_translate(cr, U(Rect.Left), U(Rect.Top));
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, Graphic.Surface(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void TCairoCanvas::TextOut(int32_t X, int32_t Y, std::string_view Text) {
  if (!cr) return;
  // A clear brush passes clNone as the background; otherwise the top byte of the colour is masked
  // off.
  DrawText(cr, X, Y, Font, Text, Brush.Style == bsClear ? clNone : (Brush.Color & 0xFFFFFF));
}

// Measuring needs only the font, so it also works on a canvas without a context.
int32_t TCairoCanvas::TextWidth(std::string_view Text) { return MeasureText(Font, Text).Width; }
int32_t TCairoCanvas::TextHeight(std::string_view Text) { return MeasureText(Font, Text).Height; }
int32_t TCairoCanvas::FontAscent() { return FontMetrics(Font).Ascent; }
int32_t TCairoCanvas::FontDescent() { return FontMetrics(Font).Descent; }

void TCairoCanvas::Failed(const std::string& what) {
  // A message already in the list is not added again, so repeated painting does not pile up
  // copies. Without a list it is dropped.
  if (Failures && std::find(Failures->begin(), Failures->end(), what) == Failures->end()) Failures->push_back(what);
}

}  // namespace kv::render
