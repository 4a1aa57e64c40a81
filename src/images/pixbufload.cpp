/*
 * Decodes a picture held in memory with a gdk-pixbuf loader and copies it into an opaque cairo
 * surface. LoadWithPixbuf feeds the loader and closes it, while OnSizePrepared compares the
 * announced size with the claimed one and leaves its verdict in a shared TExpected. Only a picture
 * of exactly the claimed size reaches ToOpaqueSurface, and the caller owns the surface that comes
 * back.
 */
#include "images/pixbufload.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <climits>

#include "images/platformpicture.h"

namespace kv::images {

namespace {

struct TExpected {
  int Width, Height;
  // Once set it stays set, so a later matching announcement does not undo it.
  bool Mismatch = false;
};

// The loader announces the size it found before it allocates the picture.
void OnSizePrepared(GdkPixbufLoader*, int w, int h, gpointer data) {
  auto* e = static_cast<TExpected*>(data);
  if (w != e->Width || h != e->Height) e->Mismatch = true;
}

cairo_surface_t* ToOpaqueSurface(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb);
  // The copy below reads three bytes of each pixel, which holds only for 8-bit RGB with at least
  // three channels.
  if (gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8 ||
      channels < (gdk_pixbuf_get_has_alpha(pb) ? 4 : 3))
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  const size_t srcStride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pb));
  unsigned char* dst = cairo_image_surface_get_data(s);
  const size_t dstStride = static_cast<size_t>(cairo_image_surface_get_stride(s));
  for (int y = 0; y < h; ++y) {
    const guchar* p = src + size_t(y) * srcStride;
    auto* q = reinterpret_cast<uint32_t*>(dst + size_t(y) * dstStride);
    // Full alpha makes premultiplying unnecessary: the bytes 10 20 30 (hex) become 0xFF102030.
    // Stepping by channels skips an alpha byte.
    for (int x = 0; x < w; ++x, p += channels) q[x] = 0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  // Cairo has to be told of pixels written behind its back.
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

cairo_surface_t* LoadWithPixbuf(const char* Type, const uint8_t* Data, size_t Size, int32_t Width, int32_t Height) {
  if (!PictureSizeAllowed(Width, Height) || Size == 0 || Size > size_t(INT_MAX)) return nullptr;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(Type, &error);
  if (!loader) {
    if (error) g_error_free(error);
    return nullptr;
  }
  // The handler gets this local's address, so all loading must end before the function returns.
  TExpected expected{Width, Height};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &expected);
  // A write that fails closes the loader itself; closing finishes the
  // decoding otherwise.
  bool ok = gdk_pixbuf_loader_write(loader, Data, Size, &error);
  if (error) {
    g_error_free(error);
    // A GError must be null again before its address goes to another call.
    error = nullptr;
  }
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, &error);
    if (error) g_error_free(error);
  }
  cairo_surface_t* surface = nullptr;
  // The pixbuf belongs to the loader, so its pixels are copied before the loader is released.
  GdkPixbuf* pb = ok && !expected.Mismatch ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pb && gdk_pixbuf_get_width(pb) == Width && gdk_pixbuf_get_height(pb) == Height) surface = ToOpaqueSurface(pb);
  g_object_unref(loader);
  return surface;
}

}  // namespace kv::images
