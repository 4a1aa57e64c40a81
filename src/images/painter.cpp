/*
 * Measures an object's picture and draws it by its runtime type: a cairo picture draws itself,
 * while a platform picture goes through StretchDrawPicture, which fills the target with a scaled
 * surface pattern.
 */
#include "images/painter.h"

#include "images/cairopicture.h"

namespace kv::images {

bool TPicturePainter::PictureSize(const TMapObj& Obj, int32_t& W, int32_t& H) const {
  const TElementPicture* p = Obj.GetPicture();
  if (!p) return false;
  W = p->Width();
  H = p->Height();
  return true;
}

void TPicturePainter::DrawPicture(const TMapObj& Obj, render::TCairoCanvas& Dest, const TRect& Target) const {
  const TElementPicture* p = Obj.GetPicture();
  // A dynamic_cast of null gives null, so an object without a picture passes both tests and draws
  // nothing.
  if (const auto* cairoPicture = dynamic_cast<const TCairoPicture*>(p)) {
    cairoPicture->Draw(Dest, Target);
  } else if (const auto* platform = dynamic_cast<const TPlatformPicture*>(p)) {
    Dest.Pen.Mode = render::pmCopy;
    Dest.Pen.Style = render::psClear;
    Dest.Brush.Style = render::bsClear;
    StretchDrawPicture(Dest, Target, *platform);
  }
}

void StretchDrawPicture(render::TCairoCanvas& Dest, const TRect& Rect, const TPlatformPicture& Picture) {
  if (!Dest.Cairo() || Picture.Empty() || Dest.Scale() <= 0) return;
  // Widened before subtracting so that extreme coordinates cannot overflow; both extents are
  // divisors below, hence the check.
  const double w = double(int64_t{Rect.Right} - Rect.Left), h = double(int64_t{Rect.Bottom} - Rect.Top);
  if (w <= 0 || h <= 0) return;
  Dest.PaintTiled(Rect, &Picture, [&](cairo_t* cr) {
    // The pattern maps the rectangle onto the picture's pixels.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(Picture.Surface());
    cairo_matrix_t m;
    // Pattern matrices run from target to source: a picture 20 wide in a 100-wide rectangle scales
    // by 0.2, so x = 50 samples column 10.
    cairo_matrix_init_scale(&m, Picture.Width() / w, Picture.Height() / h);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    // Edge pixels repeat outward, so the border is not blended with nothing.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    // The context holds its own reference to the source, so this releases only ours.
    cairo_pattern_destroy(pattern);
  });
}

}  // namespace kv::images
