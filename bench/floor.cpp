// The floor of a folder run: the CPU time of the work no converter of these
// maps can avoid, measured on the packages a run wrote.
//
//   floor [--repeat R] [--scratch DIR] FOLDER
//
// For every package (.kvn) below FOLDER, in name order, it reads the entries
// and decodes preview.jpg and map.jpg into 32-bit pixels as the renderer
// leaves them (none of which is timed), then times, in CPU time of this
// process (user + system, CLOCK_PROCESS_CPUTIME_ID):
//   jpeg   libjpeg-turbo encoding both pictures, baseline at quality 90 from
//          B, G, R, X pixels, into memory (as src/render/jpeg.cpp does);
//   zip    deflating, at level 6, every entry the package holds deflated
//          (the two new JPEG files in place of the package's), raw deflate as
//          a ZIP holds it, with the CRC-32 every ZIP entry carries: once with
//          zlib, once with libdeflate (whole buffers, as kvconv deflates);
//   write  writing those compressed bytes, each entry's after its CRC, to a
//          new file in a scratch folder (open, write, close).
// Each package's work runs R times (default 5) with each deflater, and the
// cheapest pass of each counts: a floor with zlib and one with libdeflate.
// The report gives the figures of each package, then a last line
//   total ZLIB_SECONDS LIBDEFLATE_SECONDS PACKAGES
// with the sums of the packages' two floors, for scripts (bench/floor.sh).
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "packagefiles.h"

namespace {

namespace fs = std::filesystem;
using namespace kvbench;

constexpr int kJpegQuality = 90;  // as render::JpegQuality
constexpr int kDeflateLevel = 6;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The encoder's work as the converter does it: baseline, quality 90, into memory.
Bytes EncodeJpeg(const TPixels& p) {
  static_assert(std::endian::native == std::endian::little, "pixel byte order");
  jpeg_compress_struct cinfo{};
  TJpegError err{};
  cinfo.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = OnJpegError;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    Fail("JPEG encoding failed");
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(p.width);
  cinfo.image_height = static_cast<JDIMENSION>(p.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.data.data() + static_cast<size_t>(cinfo.next_scanline) *
                                                            static_cast<size_t>(p.stride));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

// The deflater of a pass: zlib, or libdeflate's compressor when given.
struct TDeflater {
  libdeflate_compressor* Libdeflate = nullptr;
};

// Raw deflate at level 6 with zlib, as a ZIP entry holds it.
Bytes DeflateZlib(const Bytes& in) {
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) Fail("deflate did not finish");
  return out;
}

// The same with libdeflate, the whole buffer at once.
Bytes DeflateLibdeflate(libdeflate_compressor* c, const Bytes& in) {
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
  const size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  if (n == 0) Fail("libdeflate did not finish");
  out.resize(n);
  return out;
}

struct TFigures {
  double jpeg = 0, zip = 0, write = 0;
  double Total() const { return jpeg + zip + write; }
  size_t jpegBytes = 0, zipBytes = 0;
};

// One timed pass over a package.
TFigures Pass(const std::vector<TEntry>& entries, const TPixels& preview, const TPixels& image,
              const std::string& outFile, const TDeflater& deflater) {
  TFigures f;
  const double t0 = CpuSeconds();
  const Bytes previewJpeg = EncodeJpeg(preview);
  const Bytes imageJpeg = EncodeJpeg(image);
  const double t1 = CpuSeconds();
  std::vector<Bytes> packed;
  std::vector<uint32_t> crcs;
  packed.reserve(entries.size());
  for (const TEntry& e : entries) {
    const Bytes& data = e.name == "preview.jpg" ? previewJpeg : e.name == "map.jpg" ? imageJpeg : e.data;
    if (deflater.Libdeflate) {
      crcs.push_back(libdeflate_crc32(0, data.data(), data.size()));
      packed.push_back(e.deflated ? DeflateLibdeflate(deflater.Libdeflate, data) : data);
    } else {
      crcs.push_back(static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
      packed.push_back(e.deflated ? DeflateZlib(data) : data);
    }
  }
  const double t2 = CpuSeconds();
  const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(outFile + ": " + std::strerror(errno));
  const auto put = [&](const void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, static_cast<const unsigned char*>(data) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(outFile + ": " + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
  };
  for (size_t i = 0; i < packed.size(); ++i) {  // each entry's CRC, then its bytes
    put(&crcs[i], sizeof crcs[i]);
    put(packed[i].data(), packed[i].size());
  }
  if (::close(fd) != 0) Fail(outFile + ": " + std::strerror(errno));
  const double t3 = CpuSeconds();
  f.jpeg = t1 - t0;
  f.zip = t2 - t1;
  f.write = t3 - t2;
  f.jpegBytes = previewJpeg.size() + imageJpeg.size();
  for (const Bytes& b : packed) f.zipBytes += b.size();
  return f;
}

const TEntry& Find(const std::vector<TEntry>& entries, const std::string& name, const fs::path& package) {
  for (const TEntry& e : entries)
    if (e.name == name) return e;
  Fail(package.string() + ": no " + name);
}

int Usage() {
  std::fprintf(stderr, "usage: floor [--repeat R] [--scratch DIR] FOLDER\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::string scratchParent = fs::temp_directory_path().string(), folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
      if (repeat < 1) return Usage();
    } else if (a == "--scratch" && i + 1 < argc) {
      scratchParent = argv[++i];
    } else if (folder.empty() && !a.empty() && a[0] != '-') {
      folder = a;
    } else {
      return Usage();
    }
  }
  if (folder.empty()) return Usage();
  std::string scratch;
  try {
    std::vector<fs::path> packages;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file() && e.path().extension() == ".kvn") packages.push_back(e.path());
    std::sort(packages.begin(), packages.end());
    if (packages.empty()) Fail(folder + ": no packages (.kvn)");

    std::string pattern = (fs::path(scratchParent) / "floor-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail(scratchParent + ": cannot make a scratch folder: " + std::strerror(errno));
    scratch = pattern;

    // zlib's floor, then libdeflate's; the compressor is made once, before
    // any pass.
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(kDeflateLevel), libdeflate_free_compressor);
    if (!compressor) Fail("libdeflate_alloc_compressor");
    const TDeflater deflaters[2] = {{}, {compressor.get()}};
    const char* const names[2] = {"zlib", "libdeflate"};

    std::printf("%-28s %11s %11s %11s %11s %8s %8s %8s %8s %8s\n", "package", "map.jpg", "bytes", "written",
                "written", "jpeg", "zip", "zip", "floor", "floor");
    std::printf("%-28s %11s %11s %11s %11s %8s %8s %8s %8s %8s\n", "", "pixels", "package", "zlib", "libdeflate",
                "ms CPU", "zlib", "libdefl.", "zlib", "libdefl.");
    TFigures sum[2];
    size_t packageBytes = 0;
    for (const fs::path& package : packages) {
      const std::vector<TEntry> entries = ReadEntries(package);
      const TPixels preview = DecodeJpeg(Find(entries, "preview.jpg", package).data, package.string() + ": preview.jpg");
      const TPixels image = DecodeJpeg(Find(entries, "map.jpg", package).data, package.string() + ": map.jpg");
      const std::string out = (fs::path(scratch) / package.filename()).string();
      TFigures best[2];
      for (int r = 0; r < repeat; ++r)
        for (int d = 0; d < 2; ++d) {
          const TFigures f = Pass(entries, preview, image, out, deflaters[d]);
          if (r == 0 || f.Total() < best[d].Total()) best[d] = f;
        }
      fs::remove(out);
      packageBytes += fs::file_size(package);
      std::printf("%-28s %5dx%-5d %11zu %11zu %11zu %8.2f %8.2f %8.2f %8.2f %8.2f\n", package.filename().c_str(),
                  image.width, image.height, static_cast<size_t>(fs::file_size(package)), best[0].zipBytes,
                  best[1].zipBytes, best[1].jpeg * 1e3, best[0].zip * 1e3, best[1].zip * 1e3, best[0].Total() * 1e3,
                  best[1].Total() * 1e3);
      for (int d = 0; d < 2; ++d) {
        sum[d].jpeg += best[d].jpeg;
        sum[d].zip += best[d].zip;
        sum[d].write += best[d].write;
        sum[d].zipBytes += best[d].zipBytes;
      }
    }
    fs::remove(scratch);
    const double n = static_cast<double>(packages.size());
    std::printf("per package, cheapest of %d passes; %.0f bytes in the packages:\n", repeat,
                static_cast<double>(packageBytes) / n);
    for (int d = 0; d < 2; ++d)
      std::printf("  %-10s %.2f ms CPU (jpeg %.2f, zip %.2f, write %.2f); %.0f bytes written\n", names[d],
                  sum[d].Total() * 1e3 / n, sum[d].jpeg * 1e3 / n, sum[d].zip * 1e3 / n, sum[d].write * 1e3 / n,
                  static_cast<double>(sum[d].zipBytes) / n);
    std::printf("total %.6f %.6f %zu\n", sum[0].Total(), sum[1].Total(), packages.size());
    return 0;
  } catch (const std::exception& ex) {
    if (!scratch.empty()) {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    }
    std::fprintf(stderr, "floor: %s\n", ex.what());
    return 1;
  }
}
