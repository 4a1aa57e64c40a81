#include "render/jpeg.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <stdexcept>
#include <string>

namespace kv::render {

namespace {

// libjpeg reports errors through a callback that must not return.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<TJpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->Message);
  std::longjmp(e->Jump, 1);
}

// The file grows in a byte vector a chunk at a time, or goes to an open
// file through a buffer of that size.
constexpr size_t OutputChunk = 256 * 1024;

struct TDestination {
  jpeg_destination_mgr Manager;
  TBytes* Out;        // the file in memory, or the buffer for File
  std::FILE* File;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TDestination*>(cinfo->dest);
  bool failed = false;
  try {
    d->Out->clear();
    d->Out->resize(OutputChunk);
  } catch (...) {
    failed = true;
  }
  if (failed) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  d->Manager.next_output_byte = d->Out->data();
  d->Manager.free_in_buffer = d->Out->size();
}

// Writes the first `size` bytes of the buffer to the file.
void WriteBuffer(j_compress_ptr cinfo, TDestination* d, size_t size) {
  if (size > 0 && std::fwrite(d->Out->data(), 1, size, d->File) != size) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The whole chunk is full.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TDestination*>(cinfo->dest);
  if (d->File) {
    WriteBuffer(cinfo, d, d->Out->size());
    d->Manager.next_output_byte = d->Out->data();
    d->Manager.free_in_buffer = d->Out->size();
    return TRUE;
  }
  const size_t used = d->Out->size();
  bool failed = false;
  try {
    d->Out->resize(used + OutputChunk);
  } catch (...) {
    failed = true;
  }
  if (failed) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  d->Manager.next_output_byte = d->Out->data() + used;
  d->Manager.free_in_buffer = OutputChunk;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TDestination*>(cinfo->dest);
  const size_t used = d->Out->size() - d->Manager.free_in_buffer;
  if (d->File) {
    WriteBuffer(cinfo, d, used);
    if (std::fflush(d->File) != 0) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->Out->clear();
  } else {
    d->Out->resize(used);
  }
}

}  // namespace

struct TJpegWriter::TState {
  jpeg_compress_struct Info{};
  TJpegError Error{};
  TDestination Destination{};
  TBytes Out;
  bool Started = false;
  // Row pointers of the band being written.
  static constexpr int MaxRowsAtOnce = 64;
  JSAMPROW RowPointers[MaxRowsAtOnce];

  TState() {
    Info.err = jpeg_std_error(&Error.Manager);
    Error.Manager.error_exit = OnJpegError;
    jpeg_create_compress(&Info);
    Destination.Manager.init_destination = InitDestination;
    Destination.Manager.empty_output_buffer = EmptyOutputBuffer;
    Destination.Manager.term_destination = TermDestination;
    Destination.Out = &Out;
    Destination.File = nullptr;
    Info.dest = &Destination.Manager;
  }
  ~TState() { jpeg_destroy_compress(&Info); }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  // After an error: the encoder is ready to begin again.
  [[noreturn]] void Fail() {
    jpeg_abort_compress(&Info);
    Started = false;
    Out.clear();
    Out.shrink_to_fit();
    throw TRenderError(std::string("Codifica JPEG non riuscita: ") + Error.Message);
  }
};

// Every libjpeg call below happens after a setjmp in the same function, and
// no C++ object with a destructor lives between the two: the jump skips none.

TJpegWriter::TJpegWriter(int Quality) : FQuality(Quality), FState(std::make_unique<TState>()) {}

TJpegWriter::~TJpegWriter() = default;

void TJpegWriter::WriteTo(std::FILE* File) { FState->Destination.File = File; }

void TJpegWriter::Begin(int32_t Width, int32_t Height) {
  TState& s = *FState;
  if (setjmp(s.Error.Jump)) s.Fail();
  if (s.Started) jpeg_abort_compress(&s.Info);
  s.Started = false;
  s.Info.image_width = static_cast<JDIMENSION>(Width);
  s.Info.image_height = static_cast<JDIMENSION>(Height);
  // Cairo's 24-bit pixels are 32-bit words 0x00RRGGBB: B, G, R, X in memory.
  static_assert(std::endian::native == std::endian::little, "pixel byte order");
  s.Info.input_components = 4;
  s.Info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&s.Info);
  jpeg_set_quality(&s.Info, FQuality, TRUE);
  jpeg_start_compress(&s.Info, TRUE);
  s.Started = true;
}

void TJpegWriter::Rows(const unsigned char* Data, int64_t Stride, int32_t Count) {
  TState& s = *FState;
  if (!s.Started || Count < 0 || Count > static_cast<int64_t>(s.Info.image_height) - s.Info.next_scanline) {
    std::snprintf(s.Error.Message, sizeof s.Error.Message, "righe non attese");
    s.Fail();
  }
  if (setjmp(s.Error.Jump)) s.Fail();
  for (int32_t done = 0; done < Count;) {
    const int32_t n = std::min<int32_t>(Count - done, TState::MaxRowsAtOnce);
    for (int32_t i = 0; i < n; ++i) s.RowPointers[i] = const_cast<JSAMPROW>(Data + (done + i) * Stride);
    const auto written = static_cast<int32_t>(jpeg_write_scanlines(&s.Info, s.RowPointers, static_cast<JDIMENSION>(n)));
    if (written <= 0) ERREXIT(&s.Info, JERR_BAD_STATE);  // never for a destination in memory
    done += written;
  }
}

TBytes TJpegWriter::Finish() {
  TState& s = *FState;
  if (!s.Started || s.Info.next_scanline < s.Info.image_height) {
    std::snprintf(s.Error.Message, sizeof s.Error.Message, "righe mancanti");
    s.Fail();
  }
  if (setjmp(s.Error.Jump)) s.Fail();
  jpeg_finish_compress(&s.Info);
  s.Started = false;
  TBytes out;
  out.swap(s.Out);
  return out;
}

TBytes EncodeJpeg(const TBitmap& Bitmap, int Quality) {
  if (Bitmap.Empty()) return {};
  cairo_surface_t* s = Bitmap.Surface();
  cairo_surface_flush(s);
  TJpegWriter writer(Quality);
  writer.Begin(Bitmap.Width(), Bitmap.Height());
  writer.Rows(cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s), Bitmap.Height());
  return writer.Finish();
}

}  // namespace kv::render
