// Compares the packages two builds of the converter wrote for the same maps.
//
//   samepackages OLD_FOLDER NEW_FOLDER
//
// For every package (.kvn) below OLD_FOLDER, the package at the same place
// below NEW_FOLDER must hold the same entries in the same order, each with
// the same bytes, except:
//   - the conversion time in properties.ini ("date=" of [Info]);
//   - the JPEG pictures (preview.jpg, map.jpg), whose bytes may differ when
//     their pixels do not: they are decoded and compared pixel by pixel, and
//     the report gives the pixels that differ and the largest difference of
//     a channel;
//   - the PNG pictures (the elements' image.png), whose bytes may differ with
//     their compression: they are read back through libpng without any
//     conversion and must have the same size, bit depth, colour type,
//     palette, transparency (tRNS), background colour (bKGD) and every
//     sample; the report says what differs.
// Each package gets a line; the last line sums them up, with the PNG
// pictures that hold the same pixels in other bytes. The exit status is 0
// when every package is the same in this sense (JPEG and PNG pixels equal
// too), 1 when some differ, 2 when a package cannot be read or is missing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "packagefiles.h"
#include "pngread.h"

namespace {

namespace fs = std::filesystem;
using namespace kvbench;

bool EndsWith(const std::string& name, const char* end) {
  const size_t n = std::char_traits<char>::length(end);
  return name.size() > n && name.compare(name.size() - n, n, end) == 0;
}
bool IsJpeg(const std::string& name) { return EndsWith(name, ".jpg"); }
bool IsPng(const std::string& name) { return EndsWith(name, ".png"); }

// The text with the line that gives the conversion time left out.
std::string WithoutDate(const Bytes& data) {
  std::string out, line;
  const std::string text(data.begin(), data.end());
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    line = text.substr(from, end - from);
    if (line.rfind("date=", 0) != 0) out += line;
    from = end;
  }
  return out;
}

struct TPixelDiff {
  std::string sizes;  // "W x H against W x H" when they differ
  long long pixels = 0;  // pixels that differ
  int level = 0;         // the largest difference of a channel
  int left = 0, top = 0, right = -1, bottom = -1;  // the box around them
  int width = 0, height = 0;
};

TPixelDiff ComparePixels(const TPixels& a, const TPixels& b) {
  TPixelDiff d;
  if (a.width != b.width || a.height != b.height) {
    d.sizes = std::to_string(a.width) + " x " + std::to_string(a.height) + " against " + std::to_string(b.width) +
              " x " + std::to_string(b.height);
    return d;
  }
  d.width = a.width, d.height = a.height;
  for (int y = 0; y < a.height; ++y) {
    const unsigned char* pa = a.data.data() + static_cast<size_t>(y) * static_cast<size_t>(a.stride);
    const unsigned char* pb = b.data.data() + static_cast<size_t>(y) * static_cast<size_t>(b.stride);
    for (int x = 0; x < a.width; ++x) {
      int most = 0;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(pa[4 * x + c] - pb[4 * x + c]));
      if (most == 0) continue;
      if (d.pixels++ == 0) d.left = d.right = x, d.top = d.bottom = y;
      d.left = std::min(d.left, x), d.right = std::max(d.right, x);
      d.top = std::min(d.top, y), d.bottom = std::max(d.bottom, y);
      d.level = std::max(d.level, most);
    }
  }
  return d;
}

// Compares one package; returns the differences as text ("" when the same)
// and counts in otherBytes the PNG pictures of the same pixels in other bytes.
std::string ComparePackage(const fs::path& oldFile, const fs::path& newFile, size_t& otherBytes) {
  const std::vector<TEntry> a = ReadEntries(oldFile), b = ReadEntries(newFile);
  std::string out;
  const auto say = [&out](const std::string& s) { out += (out.empty() ? "" : "; ") + s; };
  std::vector<std::string> na, nb;
  for (const TEntry& e : a) na.push_back(e.name);
  for (const TEntry& e : b) nb.push_back(e.name);
  if (na != nb) say("the entries differ (" + std::to_string(na.size()) + " against " + std::to_string(nb.size()) + ")");
  for (const TEntry& ea : a) {
    const auto eb = std::find_if(b.begin(), b.end(), [&](const TEntry& e) { return e.name == ea.name; });
    if (eb == b.end()) {
      say(ea.name + " is missing");
      continue;
    }
    if (ea.data == eb->data) continue;
    if (IsJpeg(ea.name) && (ea.data.empty() || eb->data.empty())) {
      say(ea.name + " is empty in one of them");
      continue;
    }
    if (IsJpeg(ea.name)) {
      const TPixelDiff d = ComparePixels(DecodeJpeg(ea.data, oldFile.string() + ": " + ea.name),
                                         DecodeJpeg(eb->data, newFile.string() + ": " + ea.name));
      if (!d.sizes.empty()) {
        say(ea.name + ": the picture's size differs (" + d.sizes + ")");
      } else if (d.pixels > 0) {
        say(ea.name + ": " + std::to_string(d.pixels) + " pixels differ, by up to " + std::to_string(d.level) +
            ", within " + std::to_string(d.left) + "," + std::to_string(d.top) + " - " + std::to_string(d.right) +
            "," + std::to_string(d.bottom) + " of " + std::to_string(d.width) + " x " + std::to_string(d.height));
      }
      continue;
    }
    if (IsPng(ea.name)) {
      const auto pa = kvtest::ReadPngContents(ea.data), pb = kvtest::ReadPngContents(eb->data);
      if (!pa || !pb) {
        say(ea.name + " is no PNG file in " +
            (!pa && !pb ? "either package" : pa ? "the new package" : "the old package"));
      } else if (const std::string d = kvtest::PngDifference(*pa, *pb); !d.empty()) {
        say(ea.name + ": " + d);
      } else {
        ++otherBytes;
      }
      continue;
    }
    if (ea.name == "properties.ini" && WithoutDate(ea.data) == WithoutDate(eb->data)) continue;
    say(ea.name + " differs (" + std::to_string(ea.data.size()) + " against " + std::to_string(eb->data.size()) +
        " bytes)");
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: samepackages OLD_FOLDER NEW_FOLDER\n");
    return 2;
  }
  const fs::path oldRoot = argv[1], newRoot = argv[2];
  try {
    std::vector<fs::path> packages;
    for (const auto& e : fs::recursive_directory_iterator(oldRoot))
      if (e.is_regular_file() && e.path().extension() == ".kvn") packages.push_back(fs::relative(e.path(), oldRoot));
    std::sort(packages.begin(), packages.end());
    if (packages.empty()) Fail(oldRoot.string() + ": no packages (.kvn)");
    size_t same = 0, differ = 0, otherBytes = 0;
    for (const fs::path& rel : packages) {
      if (!fs::is_regular_file(newRoot / rel)) Fail((newRoot / rel).string() + ": missing");
      const std::string diff = ComparePackage(oldRoot / rel, newRoot / rel, otherBytes);
      std::printf("%-40s %s\n", rel.c_str(), diff.empty() ? "same" : diff.c_str());
      ++(diff.empty() ? same : differ);
    }
    std::printf("%zu packages: %zu the same, %zu differ (PNG pictures: %zu the same pixels, other bytes)\n",
                packages.size(), same, differ, otherBytes);
    return differ == 0 ? 0 : 1;
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "samepackages: %s\n", ex.what());
    return 2;
  }
}
