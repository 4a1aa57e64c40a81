// What a package was made from, as the package keeps it: the map's size and
// last-write time as the conversion found them on opening the map, and the
// map's file name. Written as the package ZIP's archive comment, where no
// reader looks (readers go by the entries, their names and their order).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::package {

struct TSourceStamp {
  uint64_t Size = 0;
  // The last write, as the system keeps it: seconds since 1970 (negative
  // before) and the nanoseconds of that second.
  int64_t Seconds = 0;
  uint32_t Nanoseconds = 0;
  std::string Name;  // the map's file name, its bytes as they are

  bool operator==(const TSourceStamp&) const = default;
};

// The stamp of the map at `path` whose stat or fstat is `st`; its name is
// the path's last part.
TSourceStamp SourceStampOf(const struct stat& st, const std::string& path);

// The stamp as one line of text, version 1:
//   kvconv-source 1 size=24576 mtime=1767225600.123456789 name=lezione1.kv
// the name in its exact escaped form (EscapedText with TEscape::Exact), so
// that the line is valid UTF-8 and gives back every byte of the name.
std::string SourceStampText(const TSourceStamp& stamp);

// A ZIP comment holds at most this many bytes.
constexpr size_t MaxSourceStampBytes = 65535;

// The stamp the text is; none unless the text is a whole stamp of version
// 1, of at most MaxSourceStampBytes, with every field in its place.
std::optional<TSourceStamp> ParseSourceStamp(std::string_view text);

}  // namespace kv::package
