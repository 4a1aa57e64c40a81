// The messages between the converter and its picture helper: one request,
// then one reply, over a stream socket. Both ends are the same build on the
// same machine, so numbers travel in the machine's own byte order.
#pragma once

#include <cstdint>
#include <string>

#include "model/types.h"

namespace kv::images::protocol {

constexpr uint32_t RequestMagic = 0x4B565051;  // "KVPQ"
constexpr uint32_t ReplyMagic = 0x4B565052;    // "KVPR"

enum TOp : uint32_t {
  opDecode = 1,     // decode the bytes as a picture of the kind
  opRenderSvg = 2,  // draw a part of an SVG document scaled into a cell
};

// Followed by KindLength bytes of kind and DataLength bytes of data.
struct TRequest {
  uint32_t Magic = RequestMagic;
  uint32_t Op = opDecode;
  uint32_t KindLength = 0;
  uint32_t Reserved = 0;
  uint64_t DataLength = 0;
  // opRenderSvg: the cell's size and the part drawn (right and bottom
  // edges excluded), in pixels of the cell.
  int32_t CellWidth = 0, CellHeight = 0;
  int32_t PartLeft = 0, PartTop = 0, PartRight = 0, PartBottom = 0;
};
static_assert(sizeof(TRequest) == 48);

enum TStatus : uint32_t {
  stDone = 0,       // decoded or drawn; the pixels follow
  stEmpty = 1,      // the bytes do not decode, or the part cannot be drawn
  stRefused = 2,    // the helper gave up (the reason follows)
};

enum TFamily : uint32_t { fmPlatform = 0, fmCairo = 1 };

// Followed by ReasonLength bytes of reason and PixelsWidth x PixelsHeight
// pixels of four bytes (ARGB32 premultiplied, rows without padding).
struct TReply {
  uint32_t Magic = ReplyMagic;
  uint32_t Status = stEmpty;
  uint32_t Family = fmPlatform;
  uint32_t PlatformKind = 0;  // TPlatformKind
  uint32_t Transparent = 0;
  uint32_t TransparentColor = 0;
  uint32_t Svg = 0;
  uint32_t ReasonLength = 0;
  // The picture's size (an SVG document's own size).
  int32_t Width = 0, Height = 0;
  int32_t PixelsWidth = 0, PixelsHeight = 0;
};
static_assert(sizeof(TReply) == 48);

// The longest kind and reason texts either end accepts.
constexpr uint32_t MaxKindLength = 16;
constexpr uint32_t MaxReasonLength = 1024;

}  // namespace kv::images::protocol
