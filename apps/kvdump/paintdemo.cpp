/*
 * Builds a sample map in memory, with Italian captions, and renders it to a PNG. Build lays out a
 * grid of object types against title layouts, then a row of pen and brush cases, then five rows of
 * arrow pairs. Paint sizes a bitmap to that grid, draws the map and saves it. The editor, the
 * title layout and the map live together in one TDemo, and the map points at the other two. Build
 * has to run once before Paint, since a second run would append the same elements again.
 */
#include "paintdemo.h"

#include <memory>
#include <string>

#include "model/map.h"
#include "render/arrowpaint.h"
#include "render/canvas.h"
#include "render/mappaint.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace kvdump {

namespace {

using namespace kv;

constexpr int32_t Column = 17000, Row = 13000;  // map units: 170 x 130 pixels at zoom one

TTextParams Font(int32_t size, TColor color = clBlack) {
  TTextParams p;
  p.FontName = "Arial";
  p.Size = size;
  p.Foreground = color;
  p.Background = clNone;
  return p;
}

class TDemo {
 public:
  TDemo() : layout(&editor) {
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
    map.ZoomFactor = 0.01L;
  }

  // Here (x, y) is the top left corner of a box of 10000 x 6000 units, 100 x 60 pixels at zoom
  // one. An empty title leaves the text and its flag untouched. The reference stays good while
  // further objects are added, since the list moves owning pointers and not the objects.
  TMapObj& Object(int32_t type, int32_t textLayout, int32_t x, int32_t y, const std::string& title,
                  TColor brush = 0xE0F0FF, TColor pen = 0x804000, int32_t penWidth = 1) {
    auto o = std::make_unique<TMapObj>(&map);
    o->Params.ObjType = type;
    o->Params.TextLayout = textLayout;
    o->Params.BrushColor = brush;
    o->Params.PenColor = pen;
    o->Params.PenWidth = penWidth;
    o->AreaInfo.Area = {x, y, x + 10000, y + 6000};
    o->AreaInfo.ImageWidth = 10000;
    o->AreaInfo.ImageHeight = 6000;
    if (!title.empty()) {
      o->TitleText = TextToRVFStream(title, Font(type == otText ? 12 : 9), &editor, false);
      o->HasTitle = true;
      o->UpdateTextArea(true);
    }
    map.Situation->Objects.push_back(std::move(o));
    return *map.Situation->Objects.back();
  }

  // Both ends must already belong to this map, because the arrow is built on their addresses.
  TArrow& Arrow(TMapObj& from, TMapObj& to, int32_t type, TColor pen = 0x303030, int32_t penWidth = 1,
                const std::string& title = {}) {
    auto a = std::make_unique<TArrow>(&map, &from, &to);
    a->Params.ArrowType = type;
    a->Params.PenColor = pen;
    a->Params.PenWidth = penWidth;
    if (!title.empty()) {
      a->TitleText = TextToRVFStream(title, Font(8, 0x000080), &editor, false);
      a->HasTitle = true;
      a->UpdateTextArea(true);
    }
    map.Situation->Arrows.push_back(std::move(a));
    return *map.Situation->Arrows.back();
  }

  void Label(int32_t x, int32_t y, const std::string& text) { Object(otText, tlInside, x, y, text); }

  void Build() {
    const char* layouts[] = {"senza titolo", "dentro", "sotto", "sopra"};
    const char* types[] = {"rettangolo", "arrotondato", "ellisse", "testo", "immagine"};
    for (int32_t l = 0; l < 4; ++l) Label(Column * (l + 1), 0, layouts[l]);
    for (int32_t t = 0; t < 5; ++t) {
      const int32_t y = Row * t + 4000;
      Label(0, y, types[t]);
      for (int32_t l = 0; l < 4; ++l) {
        std::string title = l == 0 ? "" : "Titolo di prova su due righe";
        if (t == 3) title = l == 0 ? "Testo" : layouts[l];  // a text object is one unwrapped text
        // The loop index is passed as the layout value itself, and t + 1 gives types 1 to 3 for
        // the first three rows. The order of both caption arrays is therefore tied to those
        // constants.
        Object(t == 4 ? otImage : (t == 3 ? otText : t + 1), l, Column * (l + 1), y, title);
      }
    }
    // Pens and brushes.
    const int32_t y = Row * 5 + 4000;
    Label(0, y, "penne");
    Object(otRectangle, tlInside, Column, y, "penna assente", 0xC0FFC0, clNone);
    Object(otRoundRect, tlInside, Column * 2, y, "riempimento assente", clNone, 0x0000C0, 2);
    Object(otEllipse, tlInside, Column * 3, y, "niente", clNone, clNone);
    Object(otRectangle, tlInside, Column * 4, y, "tratteggio", 0xFFFFFF, 0x000000, 0);
    Object(otEllipse, tlInside, Column * 5, y, "spessa", 0xC0E0FF, 0x006000, 3);
    // Arrows: pairs of objects side by side.
    struct Kind {
      const char* name;
      int32_t type, penWidth;
      bool curve, titled, over;
    };
    const Kind kinds[] = {
        {"avanti", atForward, 1, false, false, false},  {"indietro", atBackward, 1, false, false, false},
        {"doppia", atBoth, 1, false, false, false},     {"nessuna", atNone, 1, false, false, false},
        {"spessa", atForward, 3, false, false, false},  {"tratteggio", atForward, 0, false, false, false},
        {"curva", atForward, 1, true, false, false},    {"curva doppia", atBoth, 2, true, true, false},
        {"con titolo", atForward, 1, false, true, false}, {"sopra", atForward, 2, false, false, true},
    };
    for (int32_t k = 0; k < 10; ++k) {
      const Kind& kind = kinds[k];
      // Two pairs share a row: k = 7 gives row 9 and the right half, so ay = 121000 and ax =
      // 51000.
      const int32_t ay = Row * (6 + k / 2) + 4000, ax = (k % 2) * Column * 3;
      Label(ax, ay, kind.name);
      TMapObj& from = Object(otEllipse, tlInside, ax + Column, ay - 1000, "da");
      TMapObj& to = Object(otRoundRect, tlInside, ax + Column * 2 + 2000, ay + 1000, "a");
      TArrow& a = Arrow(from, to, kind.type, kind.over ? 0x0000C0 : 0x303030, kind.penWidth,
                        kind.titled ? "relazione" : "");
      a.Params.DrawOver = kind.over;
      if (kind.curve) {
        render::SetArrowCurve(a, true);
        a.Params.CtrlP.Y -= 6000;
      }
      if (kind.over) {
        // A third object under the arrow's path shows that it is drawn over.
        Object(otRectangle, tlNone, ax + Column + 8000, ay + 1000, "", 0xA0A0A0, clNone);
      }
    }
  }

  bool Paint(const std::string& fileName, std::string& reason) {
    // At 100 units a pixel this is 1060 x 1510 pixels. The centre (49000, 71500) leaves 4000 units
    // free to the left of the grid's origin and above it. Another row in Build means changing the
    // 11 in both formulas.
    render::TBitmap bmp(Column * 6 / 100 + 40, (Row * 11 + 4000) / 100 + 40);
    map.CenterX = Column * 3 - 2000;
    map.CenterY = (Row * 11 + 4000) / 2 - 2000;
    {
      // The block ends the canvas before the bitmap is saved.
      render::TCairoCanvas canvas(bmp);
      render::PaintElements(map, render::CenteredView(map, bmp.Width(), bmp.Height()), canvas);
    }
    if (!bmp.SavePng(fileName)) {
      reason = "impossibile scrivere " + fileName;
      return false;
    }
    return true;
  }

 private:
  // The map borrows the addresses of editor and layout. Both are declared ahead of it, so they are
  // built first and destroyed after it; keep this order.
  rv::TRVEditor editor;
  render::TRenderTitleLayout layout;
  TMap map{false};
};

}  // namespace

bool PaintDemo(const std::string& FileName, std::string& reason) {
  TDemo demo;
  demo.Build();
  return demo.Paint(FileName, reason);
}

}  // namespace kvdump
