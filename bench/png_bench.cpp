// The CPU of writing element pictures as PNG files, in one run: as the
// converter writes them now against libpng's defaults (zlib level 6, every
// row filter tried on every row), with which they were written before and
// with which cairo writes an SVG picture. The pictures are those of a
// classroom map (kvgen classroom: a BMP, a JPEG and an SVG drawing) and of a
// map of photographs with a grain (kvgen pictures, 300 pixels a side).
//
// Run: ./build/bench/png_bench
//   BM_PictureToPng/<map>/<kind>/before  libpng's defaults (an SVG picture:
//                                        cairo_surface_write_to_png_stream)
//   BM_PictureToPng/<map>/<kind>/now     TElementPicture::PngBytes
//   BM_Rendered/<map>/<kind>             the pixels a platform picture is
//                                        written from, drawn on its background
// CPU time per picture. Counters: png_bytes, the file; zip_bytes, the file
// deflated again at level 6, as a package holds it.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "examplemaps.h"
#include "images/cairopicture.h"
#include "images/decoder.h"
#include "images/platformpicture.h"
#include "images/pngfile.h"
#include "legacy/legacyfile.h"
#include "model/map.h"
#include "model/situation.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

struct TPicture {
  std::string Name;  // "<map>/<kind>"
  std::string Ext;
  std::shared_ptr<const TElementPicture> Picture;
};

// The pictures of the map kvgen writes with Write, decoded in this process;
// the PNG pictures aside (they are written as they were read).
void AddPicturesOf(const std::string& map, void (*write)(const fs::path&), std::vector<TPicture>& out) {
  const fs::path dir = fs::temp_directory_path() / ("png_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "map.kv";
  write(file);
  TMap m(false);
  const bool loaded = static_cast<bool>(legacy::LoadMapFromFile(m, file.string()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!loaded) return;
  images::DecodePictures(*m.Situation, images::TImageDecoder());
  for (auto& obj : m.Situation->Objects) {
    const TElementPicture* pic = obj->GetPicture();
    const std::string& file = obj->Params.ImageFile;
    if (!pic || pic->Width() <= 0 || file.find('.') == std::string::npos) continue;
    std::string ext = file.substr(file.rfind('.'));
    for (char& c : ext) c = AsciiUpper(c);
    if (ext == ".PNG") continue;
    out.push_back({map + "/" + ext.substr(1), ext, std::shared_ptr<const TElementPicture>(pic->Clone())});
  }
}

size_t DeflatedSize(const TBytes& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  std::vector<unsigned char> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<unsigned char*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

// The file as written before: libpng's defaults, or cairo's writer.
bool PngBefore(const TPicture& p, TBytes& out) {
  if (const auto* svg = dynamic_cast<const images::TCairoPicture*>(p.Picture.get())) {
    out.clear();
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
      static_cast<TBytes*>(closure)->insert(static_cast<TBytes*>(closure)->end(), data, data + length);
      return CAIRO_STATUS_SUCCESS;
    };
    return cairo_surface_write_to_png_stream(svg->Pixels(), append, &out) == CAIRO_STATUS_SUCCESS;
  }
  images::TRgbPixels pixels;
  TColor key = clNone;
  const auto& platform = dynamic_cast<const images::TPlatformPicture&>(*p.Picture);
  return platform.PngPixels(p.Ext, pixels, key) && images::EncodePng(pixels, out, key, images::LibpngDefaults);
}

void BM_PictureToPng(benchmark::State& state, const TPicture& p, bool now) {
  TBytes png;
  for (auto _ : state) {
    const bool ok = now ? p.Picture->PngBytes(p.Ext, png) : PngBefore(p, png);
    if (!ok) state.SkipWithError("no PNG file");
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
  state.counters["zip_bytes"] = static_cast<double>(DeflatedSize(png));
}

void BM_Rendered(benchmark::State& state, const images::TPlatformPicture& p) {
  for (auto _ : state) {
    images::TRgbPixels pixels = p.Rendered(clWhite);
    benchmark::DoNotOptimize(pixels.Data.data());
  }
  state.counters["pixels"] = double(p.Width()) * p.Height();
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<TPicture> pictures;
  AddPicturesOf("classroom", [](const fs::path& f) {
    kvgen::WriteClassroomMaps(1, f.parent_path().string());
    fs::rename(f.parent_path() / "lezione0.kv", f);
  }, pictures);
  AddPicturesOf("photographs", [](const fs::path& f) { kvgen::WritePicturesMap(300, f.string()); }, pictures);
  for (const TPicture& p : pictures) {
    benchmark::RegisterBenchmark(("BM_PictureToPng/" + p.Name + "/before").c_str(), BM_PictureToPng, p, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_PictureToPng/" + p.Name + "/now").c_str(), BM_PictureToPng, p, true)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const TPicture& p : pictures)
    if (const auto* platform = dynamic_cast<const images::TPlatformPicture*>(p.Picture.get()))
      benchmark::RegisterBenchmark(("BM_Rendered/" + p.Name).c_str(), BM_Rendered, *platform)
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
