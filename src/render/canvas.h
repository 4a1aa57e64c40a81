// The drawing surface of map painting: a canvas with pen, brush and font whose
// shapes are drawn, antialiased, by cairo and whose text is drawn and measured
// by Pango on the same surface, in call order.
//
// Coordinates are integer device pixels. The cairo context is scaled by the
// larger side of the target (`Scale`) and every coordinate and length handed
// to cairo is divided by it, so one canvas unit stays one pixel.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

struct _RsvgHandle;  // librsvg's parsed SVG document

namespace kv::render {

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenMode { pmCopy, pmNot, pmXor };
enum TBrushStyle { bsSolid, bsClear };

// A 24-bit picture in memory (a cairo RGB24 image surface). Sizes past cairo's
// limit or the memory budget are refused with TBitmapTooLarge.
class TBitmap {
 public:
  TBitmap() = default;  // empty: 0 x 0
  TBitmap(int32_t Width, int32_t Height);
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  TBitmap(TBitmap&& Other) noexcept;
  TBitmap& operator=(TBitmap&& Other) noexcept;

  // A picture drawn in memory the caller owns and keeps while the picture
  // lives: Height rows of Stride bytes (at least 4 x Width, a multiple of 4)
  // from Data, left as they are.
  static TBitmap Over(unsigned char* Data, int32_t Width, int32_t Height, int32_t Stride);

  // Replaces the picture with a new one of that size, all black.
  void SetSize(int32_t Width, int32_t Height);
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return FSurface == nullptr; }
  // The colour at (X, Y) as a TColor (red in the low byte); clNone outside.
  TColor Pixel(int32_t X, int32_t Y) const;
  // Copies Source onto this picture with its top-left corner at (X, Y).
  void Draw(int32_t X, int32_t Y, const TBitmap& Source);
  // Writes a PNG file; false when it cannot be written.
  bool SavePng(const std::string& FileName) const;
  // The picture as the bytes of a PNG file; empty for an empty bitmap.
  TBytes PngBytes() const;
  cairo_surface_t* Surface() const { return FSurface; }

  // The largest side cairo accepts and the largest number of pixels we allocate.
  static constexpr int32_t MaxSide = 32767;
  static constexpr int64_t MaxPixels = int64_t{1} << 27;  // 512 MiB at 4 bytes a pixel

 private:
  cairo_surface_t* FSurface = nullptr;
  int32_t FWidth = 0, FHeight = 0;
};

// Takes the rows of a picture band by band, top to bottom: Begin with the
// picture's size, then Rows with the next Count rows, Stride bytes apart
// from Data, each as wide as the picture in the pixels of a TBitmap (32-bit
// words 0x00RRGGBB).
class TRowSink {
 public:
  virtual ~TRowSink() = default;
  virtual void Begin(int32_t Width, int32_t Height) = 0;
  virtual void Rows(const unsigned char* Data, int64_t Stride, int32_t Count) = 0;
};

// The painter's failure: what could not be drawn or encoded, the message
// saying why.
class TRenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when a bitmap would be larger than cairo or the memory budget allows.
class TBitmapTooLarge : public TRenderError {
 public:
  TBitmapTooLarge(int64_t Width, int64_t Height);
};

struct TCairoPen {
  TColor Color = clBlack;
  TPenMode Mode = pmCopy;  // kept for callers; cairo does not use it
  TPenStyle Style = psSolid;
  int32_t Width = 1;
};

struct TCairoBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

// The text font: Height > 0 is the cell height in pixels (ascent + descent),
// Height < 0 the character (em) height in pixels. Size reads and writes the
// height in points at 96 pixels per inch, as -Height.
struct TFont {
  std::string Name = "Arial";
  int32_t Height = -11;  // 8 points
  TFontStyles Style = 0;
  TColor Color = clBlack;

  int32_t Size() const;
  void SetSize(int32_t Points);
};

// A PNG or SVG picture that the canvas can draw at any size.
class TCairoImage {
 public:
  TCairoImage() = default;
  ~TCairoImage();
  TCairoImage(const TCairoImage&) = delete;
  TCairoImage& operator=(const TCairoImage&) = delete;

  // Empties the image; loads a ".png" or ".svg" file (extension in any case).
  void LoadFromFile(const std::string& FileName);
  void LoadPNGFromBuffer(const void* aBuffer, size_t aSize);
  void LoadSVGFromBuffer(const void* aBuffer, size_t aSize);
  void Assign(const TCairoImage& Other);
  // Writes the bytes the picture was loaded from; false when there are none or
  // the file cannot be written.
  bool SaveToFile(const std::string& FileName) const;
  // A PNG picture is written as loaded, an SVG one rendered at its own size.
  bool SaveAsPng(const std::string& FileName) const;
  // Draws the picture scaled into the inclusive pixel rectangle Rect on a
  // context scaled by Scale.
  void Render(cairo_t* cr, double Scale, const TRect& Rect) const;
  void FreeImage();

  bool HasImage() const { return IsSVG() || IsPNG(); }
  bool IsSVG() const { return FSVG != nullptr; }
  bool IsPNG() const { return FPNG != nullptr; }
  uint32_t Width() const { return FWidth; }
  uint32_t Height() const { return FHeight; }
  const TBytes& Buffer() const { return FBuffer; }
  // The decoded pixels of a PNG picture; null for an SVG one.
  cairo_surface_t* PngSurface() const { return FPNG; }

 private:
  void ParseSVG();
  void ParsePNG();
  ::_RsvgHandle* FSVG = nullptr;
  cairo_surface_t* FPNG = nullptr;
  uint32_t FWidth = 0, FHeight = 0;
  TBytes FBuffer;
};

// Paints the whole image surface scaled into the inclusive pixel rectangle
// Rect of a context scaled by Scale (1 for pixels).
void PaintScaledSurface(cairo_t* cr, double Scale, const TRect& Rect, cairo_surface_t* Surface);

// Tiles of pictures kept from one band of an image to the next: a tile that
// a band shows only in part is made once and laid again, the same pixels, in
// each band it reaches, rather than made whole again for every band. Each
// tile is known by what it is drawn from (Source: the picture, which must
// stay alive and unchanged while the store keeps its tiles), the area the
// picture fills, the margin and the tile's corner.
class TTileStore {
 public:
  TTileStore() = default;
  ~TTileStore() { Clear(); }
  TTileStore(const TTileStore&) = delete;
  TTileStore& operator=(const TTileStore&) = delete;

  // The tile kept for that picture and corner, or null.
  cairo_surface_t* Find(const void* Source, const TRect& Area, int32_t Margin, int64_t X, int64_t Y) const;
  // Keeps a reference to Tile, whose last row is above Bottom, while the
  // tiles kept stay within MaxBytes.
  void Keep(const void* Source, const TRect& Area, int32_t Margin, int64_t X, int64_t Y, int64_t Bottom,
            cairo_surface_t* Tile);
  // Lets go of the tiles ending at or above Row: the bands go on below it.
  void Forget(int64_t Row);
  void Clear();
  size_t Kept() const { return FKept.size(); }
  static constexpr size_t MaxBytes = size_t{64} << 20;
  // The tiles made while this store was the canvases' (kept or not).
  int64_t Made = 0;

 private:
  struct TKept {
    const void* Source;
    TRect Area;
    int32_t Margin;
    int64_t X, Y, Bottom;
    cairo_surface_t* Tile;
  };
  std::vector<TKept> FKept;
  size_t FBytes = 0;
};

class TCairoCanvas {
 public:
  // A canvas that only measures text: Scale 0, drawing does nothing.
  TCairoCanvas();
  // Draws into Target: on a private bitmap of Target's size painted white,
  // copied onto Target when the canvas is destroyed (or by Repaint); or,
  // with DestBmp, directly on DestBmp (which must be as large as Target).
  explicit TCairoCanvas(TBitmap& Target, TBitmap* DestBmp = nullptr);
  // Draws the part Clip of a Width x Height picture directly on Surface,
  // which holds the picture's pixels from Origin on (its top-left pixel is
  // the picture's pixel Origin); paints Clip white first and touches nothing
  // outside it. Coordinates are the whole picture's; with Origin at 0, 0,
  // cairo computes as on one bitmap of the whole picture.
  TCairoCanvas(TBitmap& Surface, int32_t Width, int32_t Height, TPoint Origin, const TRect& Clip);
  ~TCairoCanvas();
  TCairoCanvas(const TCairoCanvas&) = delete;
  TCairoCanvas& operator=(const TCairoCanvas&) = delete;

  TCairoPen Pen;
  TCairoBrush Brush;
  TFont Font;
  // What could not be painted, one text each ("oggetto 3: immagine non
  // disegnata: ..."), kept once; painting goes on. Null: not kept.
  std::vector<std::string>* Failures = nullptr;
  void Failed(const std::string& what);

  int32_t Scale() const { return FScale; }
  cairo_t* Cairo() const { return cr; }
  TRect ClipRect() const;
  // The part of the picture, in its coordinates, that drawing can change:
  // the clip of a canvas drawing a part, else the whole target.
  const TRect& PaintedArea() const { return FPainted; }

  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void FillRect(const TRect& Rect);
  void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  // Corners are quarter circles of radius X3 / 2; Y3 is not used.
  void RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
  void Polygon(std::span<const TPoint> Points);
  // A curve through four points, stroked with the pen. A solid pen strokes
  // only what can reach what the canvas shows (PaintedArea), into the same
  // pixels as the whole curve; CutCurves false strokes the whole, to
  // compare.
  void PolyBezier(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
  bool CutCurves = true;
  // The image at its own size with its top-left corner at (X, Y).
  void DrawImage(int32_t X, int32_t Y, const TCairoImage* Image);
  // The image scaled into the inclusive rectangle Rect.
  void StretchDrawImage(const TRect& Rect, const TCairoImage* Image);
  // Draws a bitmap scaled into Rect (its right and bottom edges excluded).
  void StretchDraw(const TRect& Rect, const TBitmap& Graphic);

  // Pictures are laid on the canvas in tiles anchored at their own corner,
  // each tile drawn on a surface of its own and laid down unscaled: cairo
  // samples a scaled picture slightly differently for each part of the
  // target it fills, so this way the pixels of a picture do not depend on
  // which part of it the canvas shows (a band of a larger picture).
  static constexpr int32_t TileSide = 512;
  // Lays the tiles of Area (device pixels, right and bottom edges excluded)
  // grown by Margin on every side that the canvas shows: Tile gives each one
  // for its part Part of Area (Area's corner at 0, 0; edges excluded), an
  // image surface of Part's size that the canvas then owns, or null to leave
  // that part and the ones after it out. With Tiles and a Source (what the
  // tiles are drawn from), a tile reaching beyond what the canvas shows is
  // kept there for the next canvases, and one kept is laid again.
  void PaintTiles(const TRect& Area, int32_t Margin, const void* Source,
                  const std::function<cairo_surface_t*(const TRect& Part)>& Tile);
  // Lays what Draw draws, with Area's corner at 0, 0 in pixels, on tiles of
  // Area grown by two pixels for the edges' smoothing.
  void PaintTiled(const TRect& Area, const void* Source, const std::function<void(cairo_t*)>& Draw);
  // Where the tiles of pictures are kept from one canvas to the next (the
  // bands of one image); null makes every tile afresh, to compare.
  TTileStore* Tiles = nullptr;

  // Text with its cell's top-left corner at (X, Y), in Font, on the brush
  // colour when the brush is solid.
  void TextOut(int32_t X, int32_t Y, std::string_view Text);
  int32_t TextWidth(std::string_view Text);
  int32_t TextHeight(std::string_view Text);
  // Ascent and descent of Font in whole pixels.
  int32_t FontAscent();
  int32_t FontDescent();

  // Copies everything drawn so far onto the target.
  void Repaint();

 private:
  void ApplyPen();
  void ApplyBrush();
  void FillAndStroke(bool aStroke, bool aFill);
  bool BothClear() const { return Pen.Style == psClear && Brush.Style == bsClear; }
  double U(int32_t v) const { return v / static_cast<double>(FScale); }

  TBitmap* FTarget = nullptr;
  TBitmap* FBitmap = nullptr;
  std::unique_ptr<TBitmap> FOwnBitmap;
  cairo_t* cr = nullptr;
  int32_t FScale = 0;
  TPoint FPenPos;
  TRect FPainted{};
};

}  // namespace kv::render
