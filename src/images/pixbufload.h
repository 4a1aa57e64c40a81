// Decoding through gdk-pixbuf loaders fed from memory (inside the picture
// layer only).
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>

#include "model/types.h"

namespace kv::images {

// Decodes the bytes with the gdk-pixbuf loader named Type ("bmp", "jpeg"),
// which must deliver a picture of Width x Height pixels, as the file's header
// claims. Returns an opaque ARGB32 surface (any alpha channel dropped), or
// null on any error.
cairo_surface_t* LoadWithPixbuf(const char* Type, const uint8_t* Data, size_t Size, int32_t Width, int32_t Height);

}  // namespace kv::images
