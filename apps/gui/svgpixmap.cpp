/*
 * Draws an SVG with librsvg straight into the memory of a QImage and returns it as a pixmap.
 * Failures give a null pixmap.
 */
#include "svgpixmap.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <QFile>
#include <QImage>
#include <cmath>

namespace kv::gui {

QPixmap RenderSvg(const QString& path, QSize box) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || box.isEmpty()) return {};
  const QByteArray data = file.readAll();
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.constData()), data.size(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return {};
  }
  double w = 0, h = 0;
  // Without a usable size of its own, the picture takes the box's.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || w <= 0 || h <= 0) {
    w = box.width();
    h = box.height();
  }
  // The tighter side decides: 200 by 100 in a 64 by 64 box gives 0.32, so 64 by 32.
  const double scale = std::min(box.width() / w, box.height() / h);
  // A very thin picture may round to 0, and an image needs at least one pixel each way.
  const int pw = std::max(1, static_cast<int>(std::lround(w * scale)));
  const int ph = std::max(1, static_cast<int>(std::lround(h * scale)));
  // cairo's ARGB32 is Qt's premultiplied ARGB32: same layout in native order.
  QImage image(pw, ph, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // The surface borrows the image's pixels, so it is destroyed before they are used.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, pw, ph, image.bytesPerLine());
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(pw), static_cast<double>(ph)};
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (error) g_error_free(error);
  g_object_unref(handle);
  return ok ? QPixmap::fromImage(image) : QPixmap();
}

}  // namespace kv::gui
