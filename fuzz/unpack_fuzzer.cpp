// Fuzzes package unpacking (ZIP bytes in, files out): any archive must unpack
// or be refused cleanly, and so must the quick check and the reading of one
// entry. What unpacks stays inside its folder, within the
// limits, holds only folders and plain files, and is gone with the package
// object; a refused archive leaves nothing behind. The bytes, and the
// comment of an archive the quick check takes, are read as a source stamp
// too: a stamp that reads is written and read back to the same stamp.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "package/sourcestamp.h"
#include "package/unpack.h"

namespace {

namespace fs = std::filesystem;

// A private folder for the whole run: the archive, and the temporary folder
// the packages are unpacked into (TMPDIR points there).
struct TPlace {
  fs::path Root, Archive, Temp;
  TPlace() {
    std::string templ = (fs::temp_directory_path() / "kvconv-unpack-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    Root = templ;
    Archive = Root / "package.kvn";
    Temp = Root / "tmp";
    fs::create_directory(Temp);
    ::setenv("TMPDIR", Temp.c_str(), 1);
  }
  ~TPlace() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

// A stamp written and read back is the same stamp.
void WritesBack(const kv::package::TSourceStamp& stamp) {
  const auto back = kv::package::ParseSourceStamp(kv::package::SourceStampText(stamp));
  if (!back || !(*back == stamp)) std::abort();
}

bool Inside(const fs::path& p, const fs::path& folder) {
  const std::string s = p.string(), f = folder.string() + "/";
  return s.compare(0, f.size(), f) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPlace place;
  {
    std::ofstream out(place.Archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  kv::package::TUnpackLimits limits;
  limits.MaxEntries = 64;
  limits.MaxTotalBytes = 1 << 20;
  fs::path unpacked;
  try {
    const kv::package::TUnpackedPackage package(place.Archive.string(), limits);
    unpacked = fs::canonical(package.Path());
    if (!Inside(unpacked, fs::canonical(place.Temp))) std::abort();
    uint64_t made = 0, bytes = 0;  // files and folders; the files' bytes
    for (const auto& e : fs::recursive_directory_iterator(unpacked)) {
      const fs::file_status st = e.symlink_status();
      if (fs::is_regular_file(st)) {
        bytes += fs::file_size(e.path());
      } else if (!fs::is_directory(st)) {
        std::abort();  // a link, a device, a FIFO...
      }
      ++made;
      if (!Inside(fs::weakly_canonical(e.path()), unpacked)) std::abort();
    }
    if (made > limits.EntriesFor(size) || bytes > limits.UnpackedBytesFor(size)) std::abort();
  } catch (const kv::package::TPackageError&) {
  }
  // The quick check and the reading of one entry say why they refuse, and
  // read no more than they may.
  if (const auto stamp = kv::package::QuickCheckPackage(place.Archive.string())) {
    WritesBack(*stamp);
  } else if (stamp.Why().empty()) {
    std::abort();
  }
  if (const auto read = kv::package::ParseSourceStamp(std::string_view(reinterpret_cast<const char*>(data), size)))
    WritesBack(*read);
  if (const auto entry = kv::package::ReadPackageEntry(place.Archive.string(), "preview.jpg", 1 << 16)) {
    if (entry->size() > (1 << 16)) std::abort();
  } else if (entry.Why().empty()) {
    std::abort();
  }
  // Nothing stays behind, and nothing was written beside the folder.
  if (!fs::is_empty(place.Temp)) std::abort();
  for (const auto& e : fs::directory_iterator(place.Root))
    if (e.path() != place.Archive && e.path() != place.Temp) std::abort();
  return 0;
}
