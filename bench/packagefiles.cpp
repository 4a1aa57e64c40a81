/*
 * Unpacks a ZIP package into memory and turns JPEG data into 32-bit pixels. ReadEntries hands out
 * the entries, and the data of one of them can go to DecodeJpeg. Failures reach the caller as
 * exceptions from Fail; a libjpeg error first jumps back into DecodeJpeg through OnJpegError and
 * is thrown from there.
 */
#include "packagefiles.h"

#include <zip.h>

namespace kvbench {

namespace fs = std::filesystem;

std::vector<TEntry> ReadEntries(const fs::path& package) {
  int err = 0;
  zip_t* z = zip_open(package.c_str(), ZIP_RDONLY, &err);
  if (!z) Fail(package.string() + ": not a readable ZIP archive (libzip error " + std::to_string(err) + ")");
  std::vector<TEntry> entries;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) Fail(package.string() + ": unreadable entry");
    TEntry e;
    e.name = st.name;
    e.deflated = st.comp_method == ZIP_CM_DEFLATE;
    // The deflated flag can tell only two methods apart, so an entry packed in another way is
    // refused.
    if (!e.deflated && st.comp_method != ZIP_CM_STORE)
      Fail(package.string() + ": " + e.name + " is neither deflated nor stored");
    e.data.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) Fail(package.string() + ": cannot open " + e.name);
    // An empty entry is not read; got = 0 then matches its size below.
    const zip_int64_t got = st.size ? zip_fread(f, e.data.data(), st.size) : 0;
    zip_fclose(f);
    if (got != static_cast<zip_int64_t>(st.size)) Fail(package.string() + ": cannot read " + e.name);
    // Names ending in a slash are folders and are left out.
    if (!e.name.empty() && e.name.back() != '/') entries.push_back(std::move(e));
  }
  zip_close(z);
  return entries;
}

// The cast holds because manager is the first member of TJpegError, so both share one address.
void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1); }

TPixels DecodeJpeg(const Bytes& file, const std::string& what) {
  jpeg_decompress_struct cinfo{};
  TJpegError err{};
  cinfo.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = OnJpegError;
  TPixels p;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    Fail(what + ": not a JPEG file libjpeg can decode");
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Must stand between these calls: reading the header sets a default colour space, and starting
  // the decompressor fixes the output format.
  cinfo.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);
  p.width = static_cast<int>(cinfo.output_width);
  p.height = static_cast<int>(cinfo.output_height);
  p.stride = p.width * 4;
  p.data.resize(static_cast<size_t>(p.stride) * static_cast<size_t>(p.height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = p.data.data() + static_cast<size_t>(cinfo.output_scanline) * static_cast<size_t>(p.stride);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return p;
}

}  // namespace kvbench
