// Writes synthetic legacy maps for the benchmarks.
//
//   kvgen readorder N FILE   a map whose reading order holds N pauses
//   kvgen tables N FILE      a map of N tables of 2 x 2 cells
//   kvgen vast N FILE        a map of N tables of 2^20 x 2^20 empty cells
//   kvgen folder N DIR       N small maps side by side in DIR
//   kvgen examples DIR       the sample maps of examples/
//   kvgen versions DIR       a map of every format version with a picture
//   kvgen maps N DIR         N maps of 50 titled objects and 60 arrows in DIR
//   kvgen classroom N DIR    N lesson maps of 40 titled objects, 4 pictures and 50 arrows in DIR
//   kvgen large N FILE       a map of N titled objects and N arrows whose full
//                            image has about 32 x N thousand pixels
//   kvgen corners N FILE     two small objects at opposite corners of a square
//                            of N map units (a full image of N / 50 + 260
//                            pixels a side, nearly all white)
//   kvgen pictures SIDE FILE a map of a BMP, a JPEG, a PNG and an SVG picture of
//                            SIDE x SIDE pixels (8192: the largest the picture
//                            limits allow)
//   kvgen longtitle N FILE   a map of an object whose title is N words of prose
//   kvgen largest N FILE     the map of `large N` with the pictures of
//                            `pictures 8192` and the title of `longtitle 20000`
//   kvgen farcurves N FILE   N curved arrows whose control points lie near
//                            (INT32_MAX, INT32_MIN)
//   kvgen objects N FILE     a map of N small objects with plain titles, on a
//                            square grid
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "examplemaps.h"
#include "kvbuilder.h"
#include "model/table.h"
#include "model/types.h"

namespace {

bool Save(const std::string& path, const kvtest::KvBytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

kvtest::EmptyMap Tables(int n, int32_t lines) {
  kvtest::EmptyMap m;
  for (int i = 0; i < n; ++i) {
    kvtest::EmptyMap::Table t;
    t.id = i;
    t.rows = t.cols = lines;
    m.tables.push_back(t);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 3 && (std::string(argv[1]) == "examples" || std::string(argv[1]) == "versions"))) {
    std::fprintf(stderr,
                 "usage: kvgen readorder|tables|vast|folder|maps|classroom|large|corners|pictures|longtitle|largest|"
                 "farcurves|objects N PATH | kvgen examples|versions DIR\n");
    return 2;
  }
  const std::string kind = argv[1];
  if (kind == "examples" && argc == 3) {
    kvgen::WriteExamples(argv[2]);
    return 0;
  }
  if (kind == "versions" && argc == 3) {
    kvgen::WriteVersionMaps(argv[2]);
    return 0;
  }
  const int n = std::atoi(argv[2]);
  const std::string path = argv[3];
  // The kinds the map makers of examplemaps write themselves.
  static const std::map<std::string, void (*)(int, const std::string&)> writers = {
      {"maps", kvgen::WriteBenchMaps},        {"classroom", kvgen::WriteClassroomMaps},
      {"large", kvgen::WriteLargeMap},        {"pictures", kvgen::WritePicturesMap},
      {"longtitle", kvgen::WriteLongTitleMap}, {"largest", kvgen::WriteLargestMap},
      {"farcurves", kvgen::WriteFarCurvesMap},
  };
  if (const auto writer = writers.find(kind); writer != writers.end()) {
    writer->second(n, path);
    return 0;
  }
  kvtest::EmptyMap m;
  if (kind == "readorder") {
    m.hasStructure = true;
    m.items.assign(static_cast<size_t>(n), {0, -1, 0});
  } else if (kind == "tables") {
    m = Tables(n, 2);
  } else if (kind == "vast") {
    m = Tables(n, kv::MaxArrangedLines);
  } else if (kind == "objects") {
    const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(n))));
    for (int i = 0; i < n; ++i) {
      kvtest::ObjectRecord o = kvtest::RedSquare((i % side) * 9000, (i / side) * 9000, 6000);
      o.textLayout = kv::tlInside;
      o.brushColor = 0xF0E0C0;
      o.titleFields = {"Arial", 9, 0, false, 0, 0x402000, kv::clNone, "Voce " + std::to_string(i)};
      o.hasTitle = true;  // an empty title stream: the title is made from the plain text
      m.objects.push_back(std::move(o));
    }
  } else if (kind == "corners") {
    for (const int32_t at : {0, n}) m.objects.push_back(kvtest::RedSquare(at, at, 12000));
  } else if (kind == "folder") {
    std::filesystem::create_directories(path);
    m.author = "Benchmark";
    const kvtest::KvBytes bytes = m.Build();
    for (int i = 0; i < n; ++i)
      if (!Save(path + "/map" + std::to_string(i) + ".kv", bytes)) return 1;
    return 0;
  } else {
    std::fprintf(stderr, "kvgen: unknown kind %s\n", kind.c_str());
    return 2;
  }
  return Save(path, m.Build()) ? 0 : 1;
}
