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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
                 "usage: kvgen readorder|tables|vast|folder|maps|classroom|large|corners N PATH | kvgen examples|versions DIR\n");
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
  kvtest::EmptyMap m;
  if (kind == "readorder") {
    m.hasStructure = true;
    m.items.assign(static_cast<size_t>(n), {0, -1, 0});
  } else if (kind == "tables") {
    m = Tables(n, 2);
  } else if (kind == "vast") {
    m = Tables(n, kv::MaxArrangedLines);
  } else if (kind == "maps") {
    kvgen::WriteBenchMaps(n, path);
    return 0;
  } else if (kind == "classroom") {
    kvgen::WriteClassroomMaps(n, path);
    return 0;
  } else if (kind == "large") {
    kvgen::WriteLargeMap(n, path);
    return 0;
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
