// A map holding every kind of element the renderings draw: objects of every
// type and title layout, titles of several lines, with backgrounds and with
// marks stacked high above their letters, pictures of both families (PNG,
// transparent PNG, SVG, JPEG, BMP; framed or not), straight and curved
// arrows with tips at either end, titled, dashed, thick, selected and drawn
// over the objects. Laid out on a grid so that a 2x image is about
// 1100 x 900 pixels and most elements reach across several rows of bands.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "images/decoder.h"
#include "images/painter.h"
#include "model/map.h"
#include "render/arrowpaint.h"
#include "render/canvas.h"
#include "render/jpeg.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace kvtest {

class TRichMap {
 public:
  TRichMap() : layout(&editor) {
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
    Build();
  }

  kv::rv::TRVEditor editor;
  kv::render::TRenderTitleLayout layout;
  kv::images::TImageDecoder decoder;
  kv::images::TPicturePainter painter;
  kv::TMap map{false};

  static kv::TTextParams Font(int32_t size, kv::TColor color = kv::clBlack, kv::TFontStyles style = 0,
                              kv::TColor background = kv::clNone, const char* face = "Arial") {
    kv::TTextParams p;
    p.FontName = face;
    p.Size = size;
    p.Style = style;
    p.Foreground = color;
    p.Background = background;
    return p;
  }

  template <class E>
  void Title(E& e, const std::string& text, const kv::TTextParams& font) {
    e.Title = text;
    e.TitleParams = font;
    e.TitleText = kv::TextToRVFStream(text, font, &editor, true);
    e.HasTitle = true;
    e.UpdateTextArea(true);
  }

  kv::TMapObj& Object(int32_t type, int32_t layoutKind, int32_t x, int32_t y, int32_t w, int32_t h,
                      const std::string& title, const kv::TTextParams& font, kv::TColor brush = 0xE0F0FF,
                      kv::TColor pen = 0x804000, int32_t penWidth = 1) {
    auto o = std::make_unique<kv::TMapObj>(&map);
    o->Params.ObjType = type;
    o->Params.TextLayout = layoutKind;
    o->Params.BrushColor = brush;
    o->Params.PenColor = pen;
    o->Params.PenWidth = penWidth;
    o->AreaInfo.Area = {x - w / 2, y - h / 2, x + w / 2, y + h / 2};
    o->AreaInfo.ImageWidth = w;
    o->AreaInfo.ImageHeight = h;
    kv::TMapObj& ref = *o;
    map.Situation->Objects.push_back(std::move(o));
    if (!title.empty()) Title(ref, title, font);
    return ref;
  }

  kv::TArrow& Arrow(kv::TMapObj& from, kv::TMapObj& to, int32_t type, kv::TColor pen = 0x303030,
                    int32_t penWidth = 1) {
    auto a = std::make_unique<kv::TArrow>(&map, &from, &to);
    a->Params.ArrowType = type;
    a->Params.PenColor = pen;
    a->Params.PenWidth = penWidth;
    kv::TArrow& ref = *a;
    map.Situation->Arrows.push_back(std::move(a));
    return ref;
  }

  // A drawing of a disc on a tinted square.
  static kv::render::TBitmap Drawing(int32_t w, int32_t h, kv::TColor back, kv::TColor disc) {
    kv::render::TBitmap bmp(w, h);
    kv::render::TCairoCanvas c(bmp, &bmp);
    c.Brush.Color = back;
    c.Pen.Style = kv::render::psClear;
    c.Rectangle(0, 0, w, h);
    c.Brush.Color = disc;
    c.Pen.Style = kv::render::psSolid;
    c.Pen.Color = 0x202020;
    c.Pen.Width = 2;
    c.Ellipse(w / 6, h / 6, w * 5 / 6, h * 5 / 6);
    return bmp;
  }

  // A PNG file of a half-transparent ring.
  static kv::TBytes TransparentPng() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 90, 70);
    cairo_t* c = cairo_create(s);
    cairo_set_source_rgba(c, 0.8, 0.1, 0.3, 0.6);
    cairo_set_line_width(c, 12);
    cairo_arc(c, 45, 35, 25, 0, 6.3);
    cairo_stroke(c);
    cairo_destroy(c);
    kv::TBytes out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
          auto* b = static_cast<kv::TBytes*>(closure);
          b->insert(b->end(), data, data + length);
          return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
  }

  // A 24-bit BMP file of the bitmap.
  static kv::TBytes Bmp(const kv::render::TBitmap& bmp) {
    const int32_t w = bmp.Width(), h = bmp.Height(), row = (w * 3 + 3) / 4 * 4;
    kv::TBytes b;
    auto u16 = [&](uint32_t v) {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    b.push_back('B');
    b.push_back('M');
    u32(uint32_t(54 + row * h));
    u32(0);
    u32(54);
    u32(40);
    u32(uint32_t(w));
    u32(uint32_t(h));
    u16(1);
    u16(24);
    u32(0);
    u32(uint32_t(row * h));
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (int32_t y = h - 1; y >= 0; --y) {
      for (int32_t x = 0; x < w; ++x) {
        const kv::TColor c = bmp.Pixel(x, y);
        b.push_back(uint8_t(c >> 16));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
      }
      for (int32_t p = w * 3; p < row; ++p) b.push_back(0);
    }
    return b;
  }

  void Picture(kv::TMapObj& o, const std::string& kind, const kv::TBytes& bytes) {
    auto picture = decoder.Decode(kind, bytes);
    if (picture->Family() == kv::TPictureFamily::Cairo) {
      o.SetCairoImage(std::move(picture));
    } else {
      o.SetVCLImage(std::move(picture));
    }
  }

 private:
  void Build() {
    using namespace kv;
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='120'>"
        "<defs><radialGradient id='g'><stop offset='0' stop-color='#f8e0ff'/><stop offset='1' "
        "stop-color='#a040c0'/></radialGradient></defs><ellipse cx='80' cy='60' rx='75' ry='55' fill='#d0f0c0' "
        "stroke='#408040'/><circle cx='80' cy='60' r='25' fill='url(#g)'/><text x='58' y='115' "
        "font-size='12'>cellula</text></svg>";
    struct Pic {
      std::string kind;
      TBytes bytes;
    };
    const std::vector<Pic> pictures = {
        {".PNG", Drawing(120, 90, 0xF0F8FF, 0xC060A0).PngBytes()},
        {".SVG", TBytes(svg.begin(), svg.end())},
        {".JPG", render::EncodeJpeg(Drawing(120, 80, 0xE0FFE0, 0x3080E0))},
        {".BMP", Bmp(Drawing(100, 100, 0xFFFFFF, 0xE0A040))},
        {".PNG", TransparentPng()},
    };
    // Row 0: shapes with titles inside, of several lines, fonts and backgrounds.
    // Accents stacked high above a letter (the face stacks them), dots below one.
    std::string marks = "a";
    for (int i = 0; i < 12; ++i) marks += "\xCC\x81";
    marks += " g";
    for (int i = 0; i < 6; ++i) marks += "\xCC\xA3";
    Object(otRectangle, tlInside, 8000, 8000, 13000, 7000, "Rettangolo\r\ndi due righe", Font(12, 0x400000, fsBold));
    Object(otRoundRect, tlInside, 26000, 9000, 12000, 8000, "Sfondo giallo", Font(14, clBlack, fsItalic, 0x80FFFF),
           0xD0FFD0, 0x006000, 3);
    Object(otEllipse, tlInside, 44000, 7000, 14000, 9000, "Ellisse " + marks,
           Font(16, 0x800000, fsUnderline, clNone, "DejaVu Sans"));
    Object(otText, tlInside, 60000, 10000, 12000, 5000, "Solo testo\r\nsottolineato", Font(11, 0x006000, fsUnderline),
           0xFFFFFF, clNone);
    // Row 1: pictures, titles under and over them, framed or not.
    for (size_t i = 0; i < pictures.size(); ++i) {
      const int32_t x = 7000 + static_cast<int32_t>(i) * 14000, y = 25000 + static_cast<int32_t>(i % 2) * 3000;
      TMapObj& o = Object(otImage, i % 2 ? tlOver : tlUnder, x, y, 11000, 9000, "Immagine " + std::to_string(i),
                          Font(10, clBlack, fsBold));
      o.Params.FrameImage = i % 2 == 1;
      Picture(o, pictures[i].kind, pictures[i].bytes);
    }
    // Row 2: a dashed outline, a thick one, no outline, a title above nothing.
    Object(otRectangle, tlUnder, 9000, 40000, 12000, 7000, "Tratteggiato", Font(9), 0xF0F0F0, 0x000080, 0);
    Object(otEllipse, tlOver, 27000, 41000, 12000, 8000, "Spesso", Font(13, 0x000080, fsBold), 0xC0C0FF, 0x400040, 6);
    Object(otRoundRect, tlInside, 45000, 39000, 10000, 6000, "", Font(9), 0xFFC0C0, clNone);
    Object(otRectangle, tlNone, 62000, 42000, 9000, 9000, "", Font(9), clNone, 0x008080, 2);
    auto& o = map.Situation->Objects;
    auto at = [&](size_t i) -> TMapObj& { return *o[i]; };
    // Arrows: every tip, curves bulging across many rows, titles, dashes, thickness, selection, drawn over.
    TArrow& a1 = Arrow(at(0), at(1), atForward);
    Title(a1, "porta a", Font(9, 0x000080, fsItalic));
    Arrow(at(1), at(2), atBackward, 0xC00000, 2);
    TArrow& a3 = Arrow(at(2), at(3), atBoth, 0x008000, 0);
    Title(a3, "tratteggiata\r\ncon due righe", Font(8));
    TArrow& c1 = Arrow(at(0), at(6), atForward, 0x800080, 1);
    render::SetArrowCurve(c1, true);
    c1.Params.CtrlP.X -= 9000;
    Title(c1, "curva", Font(10, 0x800080));
    TArrow& c2 = Arrow(at(3), at(12), atBoth, 0x004080, 3);
    render::SetArrowCurve(c2, true);
    c2.Params.CtrlP.X += 14000;
    c2.Params.CtrlP.Y += 5000;
    TArrow& over = Arrow(at(9), at(2), atForward, 0x0000C0, 4);
    over.Params.DrawOver = true;
    Title(over, "sopra " + marks, Font(11, 0x0000C0, fsBold, 0xE0E0E0, "DejaVu Sans"));
    TArrow& sel = Arrow(at(4), at(11), atBackward, 0x008080, 1);
    sel.Selected = true;
    Arrow(at(5), at(10), atBoth, 0x404040, 1);
    TArrow& up = Arrow(at(12), at(1), atForward, 0x606000, 2);
    render::SetArrowCurve(up, true);
    up.Params.CtrlP.Y -= 30000;
    Arrow(at(7), at(8), atNone, 0x202020, 1);
  }
};

}  // namespace kvtest
