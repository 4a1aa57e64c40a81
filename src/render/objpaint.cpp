#include "render/objpaint.h"

#include <algorithm>
#include <new>

#include "model/geometry.h"
#include "model/kvmath.h"
#include "model/map.h"
#include "render/textdesc.h"

namespace kv::render {

using num::Add;
using num::Div;
using num::Mid;
using num::Sub;

namespace {

int32_t ScaleOf(const TMapObj& o, int32_t v) { return o.Map ? o.Map->Scale(v) : v; }
long double ZoomOf(const TMapObj& o) { return o.Map ? o.Map->ZoomFactor : 0.01L; }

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
      const int32_t s = Div(std::min(Sub(R.Right, R.Left), Sub(R.Bottom, R.Top)), 2);
      Dest.RoundRect(R.Left, R.Top, R.Right, R.Bottom, s, s);
      break;
    }
    case otEllipse: Dest.Ellipse(R.Left, R.Top, R.Right, R.Bottom); break;
    default: break;
  }
}

void PaintTitle(const TMapObj& o, TCairoCanvas& Dest) {
  const auto* desc = dynamic_cast<const TTextDesc*>(o.TextDesc.get());
  if (!o.HasTitle || o.Params.TextLayout == tlNone || !desc) return;
  const TAreaInfo& d = o.Display;
  const int32_t left = Sub(Mid(d.Area.x1, d.Area.x2), Div(d.TextWidth, 2));
  int32_t top;
  switch (o.Params.TextLayout) {
    case tlUnder: top = Sub(d.Area.y2, d.TextHeight); break;
    case tlOver: top = d.Area.y1; break;
    default: top = Sub(Mid(d.Area.y1, d.Area.y2), Div(d.TextHeight, 2)); break;
  }
  PaintText(Dest, {left, top, Add(left, d.TextWidth), Add(top, d.TextHeight)}, *desc, ZoomOf(o));
}

}  // namespace

TRect PictureCell(const TMapObj& Obj) {
  const TAreaInfo& d = Obj.Display;
  TRect r;
  r.Left = Sub(Mid(d.Area.x1, d.Area.x2), Div(d.ImageWidth, 2));
  r.Top = Obj.Params.TextLayout == tlOver ? Add(d.Area.y1, d.TextHeight) : d.Area.y1;
  r.Right = Add(r.Left, d.ImageWidth);
  r.Bottom = Add(r.Top, d.ImageHeight);
  return r;
}

void SetOutlinePen(const TMapObj& Obj, TCairoCanvas& Dest) {
  if (Obj.Params.PenColor == clNone) {
    Dest.Pen.Style = psClear;
    return;
  }
  if (Obj.Params.PenWidth > 0) {
    Dest.Pen.Width = ScaleOf(Obj, num::Mul(Obj.Params.PenWidth, 200));
    Dest.Pen.Style = psSolid;
  } else {
    Dest.Pen.Width = ScaleOf(Obj, 100);
    Dest.Pen.Style = psDash;
  }
  Dest.Pen.Width = std::max(Dest.Pen.Width, 1);
  Dest.Pen.Color = Obj.Params.PenColor;
}

void Paint(TMapObj& Obj, TCairoCanvas& Dest, bool /*DrawSel*/, const TObjectPictures* Pictures) {
  try {
    const TRect cell = PictureCell(Obj);
    SetOutlinePen(Obj, Dest);
    int32_t pw = 0, ph = 0;
    const bool picture = Obj.Params.ObjType == otImage && Pictures && Pictures->PictureSize(Obj, pw, ph);
    if (!picture) {
      SetShapeBrush(Obj, Dest);
      DrawShape(Obj.Params.ObjType, Dest, cell);
    } else {
      TRect target = cell;
      if (Obj.Params.FrameImage) {
        SetShapeBrush(Obj, Dest);
        const TArea& a = Obj.Display.Area;
        if (Dest.Pen.Style != psClear || Dest.Brush.Style != bsClear) Dest.Rectangle(a.x1, a.y1, a.x2, a.y2);
        target = ShrinkRect(cell, 0.9);
      }
      Pictures->DrawPicture(Obj, Dest, FitRect(pw, ph, target));
    }
    PaintTitle(Obj, Dest);
    // Links markers and selection marks belong to the editor's view.
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
}

void PaintToBitmap(const TMapObj& Obj, TBitmap& Dest, const TObjectPictures* Pictures) {
  try {
    TCairoCanvas c(Dest);
    const int32_t W = Dest.Width(), H = Dest.Height();
    int32_t pw = 0, ph = 0;
    const bool picture = Pictures && Pictures->PictureSize(Obj, pw, ph);
    if (!picture) {
      pw = Obj.AreaInfo.ImageWidth;
      ph = Obj.AreaInfo.ImageHeight;
    }
    if (pw <= 0 || ph <= 0) return;
    const long double ratio = static_cast<long double>(pw) / ph;
    pw = W;
    ph = num::Round32(W / ratio);
    if (ph > H) {
      ph = H;
      pw = num::Round32(H * ratio);
    }
    const int32_t left = Sub(Div(W, 2), Div(pw, 2)), top = Sub(Div(H, 2), Div(ph, 2));
    const TRect target{left, top, Sub(Add(left, pw), 1), Sub(Add(top, ph), 1)};
    if (picture) {
      c.Pen.Style = psClear;
      c.Brush.Style = bsClear;
      Pictures->DrawPicture(Obj, c, target);
    } else if (Obj.Params.ObjType == otText) {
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
  } catch (...) {
  }
}

}  // namespace kv::render
