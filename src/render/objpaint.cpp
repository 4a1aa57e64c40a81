/*
 * Draws a single map object onto a canvas from its display values: the shape or picture first,
 * then the title over it. Both Paint overloads end in PaintObject, which takes its geometry from
 * PictureCell and its title from a placed text or from TitleBox. PaintedRows predicts the rows
 * touched from the same cell, outline width and title, so a change to what is painted must be
 * matched there. The canvas's pen and brush are the shared state: they are set before a shape is
 * drawn, and DrawShape reads them. PaintToBitmap goes its own way, fitting the picture or shape
 * into a bitmap without a title.
 */
#include "render/objpaint.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/kvmath.h"
#include "model/geometry.h"
#include "model/map.h"
#include "render/textdesc.h"

namespace kv::render {

using num::Add;
using num::Div;
using num::Mid;
using num::Sub;

namespace {

// The view an object of no map is painted at: map units are pixels, but a
// title is drawn at zoom one.
TView ViewOf(const TMapObj& o) { return o.Map ? o.Map->View() : TView{1.0L, 0, 0}; }
long double TitleZoomOf(const TMapObj& o) { return o.Map ? o.Map->ZoomFactor : 0.01L; }

void SetShapeBrush(const TMapObj& o, TCairoCanvas& Dest) {
  if (o.Params.BrushColor == clNone) {
    Dest.Brush.Style = bsClear;
  } else {
    Dest.Brush.Style = bsSolid;
    Dest.Brush.Color = o.Params.BrushColor;
  }
}

// Rectangle, rounded rectangle or ellipse over R; other types have no shape.
void DrawShape(int32_t type, TCairoCanvas& Dest, const TRect& R) {
  if (Dest.Pen.Style == psClear && Dest.Brush.Style == bsClear) return;
  switch (type) {
    case otRectangle: Dest.Rectangle(R.Left, R.Top, R.Right, R.Bottom); break;
    case otRoundRect: {
      // The corner size is half the shorter side: a 100 by 40 cell gets 20, so its short ends are
      // fully round.
      const int32_t s = Div(std::min(Sub(R.Right, R.Left), Sub(R.Bottom, R.Top)), 2);
      Dest.RoundRect(R.Left, R.Top, R.Right, R.Bottom, s, s);
      break;
    }
    case otEllipse: Dest.Ellipse(R.Left, R.Top, R.Right, R.Bottom); break;
    default: break;
  }
}

// The title placed at d and a zoom; null without one to draw.
std::unique_ptr<TPlacedText> PlaceTitleAt(const TMapObj& o, const TAreaInfo& d, long double Zoom) {
  TRect box;
  if (!TitleBox(o, d, box)) return nullptr;
  // The static_cast relies on TitleBox having returned true, which it does only after its
  // dynamic_cast to TTextDesc succeeded.
  return std::make_unique<TPlacedText>(box, *static_cast<const TTextDesc*>(o.TextDesc.get()), Zoom);
}

}  // namespace

bool TitleBox(const TMapObj& Obj, const TAreaInfo& Display, TRect& Box) {
  const auto* desc = dynamic_cast<const TTextDesc*>(Obj.TextDesc.get());
  if (!Obj.HasTitle || Obj.Params.TextLayout == tlNone || !desc) return false;
  const TAreaInfo& d = Display;
  const int32_t left = Sub(Mid(d.Area.x1, d.Area.x2), Div(d.TextWidth, 2));
  int32_t top;
  // With the box from y 10 to 110 and a title 20 high, tlUnder puts the title's top at 90, tlOver
  // at 10, and other layouts centre it at 50.
  switch (Obj.Params.TextLayout) {
    case tlUnder: top = Sub(d.Area.y2, d.TextHeight); break;
    case tlOver: top = d.Area.y1; break;
    default: top = Sub(Mid(d.Area.y1, d.Area.y2), Div(d.TextHeight, 2)); break;
  }
  Box = {left, top, Add(left, d.TextWidth), Add(top, d.TextHeight)};
  return true;
}

TRect PictureCell(const TMapObj& Obj, const TAreaInfo& Display) {
  const TAreaInfo& d = Display;
  TRect r;
  r.Left = Sub(Mid(d.Area.x1, d.Area.x2), Div(d.ImageWidth, 2));
  // A title over the picture takes the top of the box, so the cell starts below it; in other
  // layouts the cell starts at the box's top edge.
  r.Top = Obj.Params.TextLayout == tlOver ? Add(d.Area.y1, d.TextHeight) : d.Area.y1;
  r.Right = Add(r.Left, d.ImageWidth);
  r.Bottom = Add(r.Top, d.ImageHeight);
  return r;
}

TRect PictureCell(const TMapObj& Obj) { return PictureCell(Obj, Obj.Display); }

namespace {
// The outline's width in pixels; 0 without an outline.
int32_t OutlineWidth(const TMapObj& Obj, const TView& View) {
  if (Obj.Params.PenColor == clNone) return 0;
  // A positive pen width counts 200 map units per step, so 3 gives 600; zero or less gives 100.
  // The result is at least one pixel, which keeps the outline visible at small zooms.
  return std::max(View.Scale(Obj.Params.PenWidth > 0 ? num::Mul(Obj.Params.PenWidth, 200) : 100), 1);
}
}  // namespace

void SetOutlinePen(const TMapObj& Obj, const TView& View, TCairoCanvas& Dest) {
  if (Obj.Params.PenColor == clNone) {
    Dest.Pen.Style = psClear;
    return;
  }
  Dest.Pen.Width = OutlineWidth(Obj, View);
  Dest.Pen.Style = Obj.Params.PenWidth > 0 ? psSolid : psDash;
  Dest.Pen.Color = Obj.Params.PenColor;
}

void SetOutlinePen(const TMapObj& Obj, TCairoCanvas& Dest) { SetOutlinePen(Obj, ViewOf(Obj), Dest); }

namespace {

// The object as the user counts it: "oggetto 3".
std::string ObjectName(const TMapObj& Obj) {
  const int32_t i = Obj.Map ? Obj.Map->Situation->IndexOfObject(&Obj) : -1;
  return i >= 0 ? "oggetto " + std::to_string(i + 1) : std::string("oggetto");
}

// Paints one part of an object; a part that fails is left out and said
// ("oggetto 3: titolo non disegnato: ...").
template <class F>
void PaintPart(const TMapObj& Obj, TCairoCanvas& Dest, const char* failed, F&& paint) {
  try {
    paint();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    Dest.Failed(ObjectName(Obj) + ": " + failed + ": " + e.what());
  }
}

void PaintObject(const TMapObj& Obj, const TAreaInfo& Display, const TView& View, long double TitleZoom,
                 TCairoCanvas& Dest, const TObjectPictures* Pictures, const TPlacedText* Title) {
  PaintPart(Obj, Dest, "immagine non disegnata", [&] {
    const TRect cell = PictureCell(Obj, Display);
    SetOutlinePen(Obj, View, Dest);
    int32_t pw = 0, ph = 0;
    // PictureSize is asked only for otImage with Pictures given, so a true result also guarantees
    // that Pictures may be dereferenced below.
    const bool picture = Obj.Params.ObjType == otImage && Pictures && Pictures->PictureSize(Obj, pw, ph);
    if (!picture) {
      SetShapeBrush(Obj, Dest);
      DrawShape(Obj.Params.ObjType, Dest, cell);
    } else {
      TRect target = cell;
      if (Obj.Params.FrameImage) {
        SetShapeBrush(Obj, Dest);
        // The frame goes round the object's whole box, title included, while the picture shrinks
        // within its own cell to leave a gap.
        const TArea& a = Display.Area;
        if (Dest.Pen.Style != psClear || Dest.Brush.Style != bsClear) Dest.Rectangle(a.x1, a.y1, a.x2, a.y2);
        target = ShrinkRect(cell, 0.9);
      }
      Pictures->DrawPicture(Obj, Dest, FitRect(pw, ph, target));
    }
  });
  PaintPart(Obj, Dest, "titolo non disegnato", [&] {
    if (Title) {
      Title->Paint(Dest);
    } else if (const auto placed = PlaceTitleAt(Obj, Display, TitleZoom)) {
      placed->Paint(Dest);
    }
  });
  // Links markers and selection marks belong to the editor's view.
}

}  // namespace

void Paint(const TMapObj& Obj, const TAreaInfo& Display, const TView& View, TCairoCanvas& Dest,
           const TObjectPictures* Pictures, const TPlacedText* Title) {
  PaintObject(Obj, Display, View, View.ZoomFactor, Dest, Pictures, Title);
}

void Paint(TMapObj& Obj, TCairoCanvas& Dest, bool /*DrawSel*/, const TObjectPictures* Pictures) {
  // The title's zoom is passed apart from the view because the two differ for an object with no
  // map: 0.01 against 1.0.
  PaintObject(Obj, Obj.Display, ViewOf(Obj), TitleZoomOf(Obj), Dest, Pictures, nullptr);
}

std::unique_ptr<TPlacedText> PlaceTitle(const TMapObj& Obj, const TAreaInfo& Display, const TView& View) {
  return PlaceTitleAt(Obj, Display, View.ZoomFactor);
}

void PaintedRows(const TMapObj& Obj, const TAreaInfo& Display, const TView& View, int64_t& From, int64_t& To) {
  // The temporary title lives until the call it is passed to has returned, so the raw pointer
  // stays valid throughout.
  PaintedRows(Obj, Display, View, PlaceTitle(Obj, Display, View).get(), From, To);
}

void PaintedRows(const TMapObj& Obj, const TAreaInfo& Display, const TView& View, const TPlacedText* Title,
                 int64_t& From, int64_t& To) {
  // The shape or picture lies in its cell, a frame on the box; outlines of
  // any width are stroked on those edges and antialiased.
  const TRect cell = PictureCell(Obj, Display);
  // An outline 3 pixels wide gives a margin of 8, so edges at 10 and 110 yield From 2 and To 119,
  // the last one excluded. Working in 64 bits keeps the margin from overflowing near the 32-bit
  // limits.
  const int64_t margin = 2 * int64_t{OutlineWidth(Obj, View)} + 2;
  From = std::min({int64_t{cell.Top}, int64_t{cell.Bottom}, int64_t{Display.Area.y1}, int64_t{Display.Area.y2}}) - margin;
  To = std::max({int64_t{cell.Top}, int64_t{cell.Bottom}, int64_t{Display.Area.y1}, int64_t{Display.Area.y2}}) + margin + 1;
  if (Title) {
    int64_t top = std::numeric_limits<int64_t>::max(), bottom = std::numeric_limits<int64_t>::min();
    Title->Rows(top, bottom);
    // A title that reports no rows leaves the range of the shape unchanged.
    if (top < bottom) {
      From = std::min(From, top - TPlacedText::Spare);
      To = std::max(To, bottom + TPlacedText::Spare);
    }
  }
}

void PaintToBitmap(const TMapObj& Obj, TBitmap& Dest, const TObjectPictures* Pictures) {
  // Declared outside the try block so that the handler can still report through it.
  TCairoCanvas c(Dest);
  try {
    const int32_t W = Dest.Width(), H = Dest.Height();
    int32_t pw = 0, ph = 0;
    const bool picture = Pictures && Pictures->PictureSize(Obj, pw, ph);
    if (!picture) {
      pw = Obj.AreaInfo.ImageWidth;
      ph = Obj.AreaInfo.ImageHeight;
    }
    // Without a positive size nothing is painted; this also protects the division by ph.
    if (pw <= 0 || ph <= 0) return;
    const long double ratio = static_cast<long double>(pw) / ph;
    // Full width is tried first, then full height if that is too tall. In a 64 by 64 bitmap, a 200
    // by 100 picture becomes 64 by 32; a 100 by 200 one would be 128 high, so it becomes 32 by 64.
    pw = W;
    ph = num::Round32(W / ratio);
    if (ph > H) {
      ph = H;
      pw = num::Round32(H * ratio);
    }
    const int32_t left = Sub(Div(W, 2), Div(pw, 2)), top = Sub(Div(H, 2), Div(ph, 2));
    // The right and bottom edges are pulled in by one pixel so that an outline on them falls
    // inside the bitmap: the 64 by 32 case gives 0, 16, 63, 47.
    const TRect target{left, top, Sub(Add(left, pw), 1), Sub(Add(top, ph), 1)};
    if (picture) {
      c.Pen.Style = psClear;
      c.Brush.Style = bsClear;
      Pictures->DrawPicture(Obj, c, target);
    } else if (Obj.Params.ObjType == otText) {
      // A text object has no shape in DrawShape, so a plain rectangle with the default pen and
      // brush stands for it.
      c.Pen = TCairoPen{};
      c.Brush = TCairoBrush{};
      c.Rectangle(target.Left, target.Top, target.Right, target.Bottom);
    } else {
      SetOutlinePen(Obj, c);
      SetShapeBrush(Obj, c);
      DrawShape(Obj.Params.ObjType, c, target);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    c.Failed(ObjectName(Obj) + ": immagine non disegnata: " + e.what());
  }
}

}  // namespace kv::render
