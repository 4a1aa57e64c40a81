/*
 * Opens package archives with libzip and unpacks them into a temporary folder, checks them in
 * place, or reads a single entry into memory. Unpacking makes two passes: the first judges names,
 * links and declared sizes before anything is written, the second writes the files and counts the
 * bytes that really come out. Failures while unpacking travel as TPackageError, which ReadPackage
 * turns into a failed result. QuickCheckPackage and ReadPackageEntry share ReadEntry instead,
 * which writes nothing to disk and hands its reason back in a string.
 */
#include "package/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/sysutil.h"
#include "package/zipopen.h"

namespace kv::package {

namespace {

constexpr const char* Refused = "Pacchetto non valido: ";

// The archive is only read, so it is let go with zip_discard, which drops the handle without
// writing anything back.
struct TZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct TFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Splits at both kinds of slash and keeps empty parts: "a/b/" gives "a", "b" and "". Even an empty
// name gives one part, so callers may use back() and end() - 1 without a check.
std::vector<std::string> NameParts(const std::string& name) {
  std::vector<std::string> parts;
  size_t b = 0;
  // With <= a separator at the very end still yields its empty part: for "a/" the second round
  // starts at 2, the size, and adds "".
  while (b <= name.size()) {
    size_t e = name.find_first_of("/\\", b);
    if (e == std::string::npos) e = name.size();
    parts.push_back(name.substr(b, e - b));
    b = e + 1;
  }
  return parts;
}

// True when the folder is new, false when it was there.
bool MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  // lstat does not follow links, so a link standing at this path is refused even when it points to
  // a folder.
  if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  throw TPackageError(SysMessage(std::string(Refused) + "impossibile creare la cartella", path));
}

// Opens the archive for reading, checking its central directory; null, with
// why, when it cannot.
std::unique_ptr<zip_t, TZipCloser> OpenArchive(const std::string& archive, std::string& why) {
  int err = 0;
  std::unique_ptr<zip_t, TZipCloser> zip(OpenZipArchive(archive, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!zip) {
    // These three codes mean the file itself could not be opened or read, so the message is the
    // system's; any other code is put down to the archive's content.
    why = err == ZIP_ER_OPEN || err == ZIP_ER_NOENT || err == ZIP_ER_READ
              ? SysMessage("Impossibile aprire il pacchetto", archive)
              : std::string(Refused) + "«" + archive + "» non è un archivio ZIP leggibile";
  }
  return zip;
}

// Reads the entry at `index` whole, into `bytes` when given, its length into
// `length` when given; libzip checks its checksum at its end. An entry that
// declares more than `maxBytes`, or gives more or fewer bytes than it
// declares, is refused.
bool ReadEntry(zip_t* zip, zip_uint64_t index, uint64_t maxBytes, TBytes* bytes, std::string& why,
               uint64_t* length = nullptr) {
  const char* raw = zip_get_name(zip, index, 0);
  const std::string name = raw ? raw : "";
  zip_stat_t st;
  if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    why = "voce illeggibile nell'archivio";
    return false;
  }
  if (st.size > maxBytes) {
    why = "la voce «" + name + "» supera " + std::to_string(maxBytes) + " byte";
    return false;
  }
  std::unique_ptr<zip_file_t, TFileCloser> in(zip_fopen_index(zip, index, 0));
  if (!in) {
    why = "impossibile leggere la voce «" + name + "»";
    return false;
  }
  if (bytes) bytes->clear();
  // Read in pieces, never more than declared and a byte: what an entry
  // declares costs no memory before its bytes come.
  std::vector<uint8_t> piece(64 * 1024);
  uint64_t total = 0;
  for (;;) {
    // Asking for one byte more than declared shows an entry that is too long. With 10 declared,
    // the first read asks for up to 11; after 10 have come the next asks for 1 and gets 0 at a
    // proper end.
    const uint64_t room = st.size + 1 - total;
    const zip_int64_t n = zip_fread(in.get(), piece.data(), std::min<uint64_t>(piece.size(), room));
    if (n < 0) {
      why = "la voce «" + name + "» è danneggiata";
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > st.size) break;
    if (bytes) bytes->insert(bytes->end(), piece.begin(), piece.begin() + n);
  }
  // Catches both cases: an entry that ended early, and one that left the loop above with a byte
  // too many. `bytes` may then hold part of the entry, so callers must go by the result.
  if (total != st.size) {
    why = "la voce «" + name + "» non ha la lunghezza dichiarata";
    return false;
  }
  if (length) *length = total;
  return true;
}

}  // namespace

std::string EntryNameProblem(const std::string& name) {
  if (name.empty()) return "voce senza nome";
  // A colon in second place counts as a drive letter, so "C:\x" is refused, and so is a plain
  // "a:b".
  if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
    return "la voce «" + name + "» ha un percorso assoluto";
  // Read as unsigned, the bytes of UTF-8 letters are 0x80 and above; as signed chars they would be
  // negative and fall under 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "la voce «" + name + "» contiene caratteri di controllo";
  const std::vector<std::string> parts = NameParts(name);
  // Only a whole part counts: "a..b" passes, while "a\..\b" is refused because NameParts splits at
  // backslashes too.
  for (const std::string& part : parts)
    if (part == "..") return "la voce «" + name + "» contiene \"..\"";
  // Each folder of a name is made, or found, from the top: a name of
  // thousands of folders would cost its entry millions of steps.
  const size_t folders = static_cast<size_t>(
      std::count_if(parts.begin(), parts.end() - 1, [](const std::string& p) { return !p.empty() && p != "."; }));
  // The last part is not a folder to count, nor are empty parts and ".": "a/./b//c.txt" lies in 2
  // folders. Unpack skips the same parts when it makes the folders.
  if (folders > MaxFolderDepth)
    return "la voce «" + name + "» è annidata in più di " + std::to_string(MaxFolderDepth) + " cartelle";
  return {};
}

TUnpackedPackage::TUnpackedPackage(const std::string& archive, const TUnpackLimits& limits,
                                   const std::string& within) {
  std::error_code ec;
  std::string base = within.empty() ? std::filesystem::temp_directory_path(ec).string() : within;
  // `ec` can only be set when no folder was given; a given one is used as it is.
  if (ec || base.empty()) base = "/tmp";
  std::string templ = JoinPath(base, std::string(Prefix) + "XXXXXX");
  // mkdtemp puts the final name into `templ` in place, so FPath can be set only after it.
  if (!::mkdtemp(templ.data())) throw TPackageError(SysMessage("Impossibile creare la cartella temporanea", templ));
  FPath = templ;
  try {
    Unpack(archive, limits);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the half-filled
    // folder has to go here.
    DeleteFolderTree(FPath);
    throw;
  }
}

TUnpackedPackage::~TUnpackedPackage() { DeleteFolderTree(FPath); }

// With the defaults the size begins to count above 15,200,000 bytes (200000 * 76); an archive
// twice as long may hold 400000 entries. A zero EntryBytes leaves MaxEntries alone and avoids the
// division.
uint64_t TUnpackLimits::EntriesFor(uint64_t archiveBytes) const {
  return std::max(MaxEntries, EntryBytes == 0 ? 0 : archiveBytes / EntryBytes);
}

uint64_t TUnpackLimits::UnpackedBytesFor(uint64_t archiveBytes) const {
  // Tested by division, since the product itself could wrap round to a small limit; when it does
  // not fit, the limit is UINT64_MAX. With the defaults an archive of 100 MiB may unpack to 1600
  // MiB, and one up to 32 MiB to 512 MiB.
  const bool fits = UnpackRatio == 0 || archiveBytes <= UINT64_MAX / UnpackRatio;
  return std::max(MaxTotalBytes, fits ? archiveBytes * UnpackRatio : UINT64_MAX);
}

// Needs FPath to exist already. It throws at the first problem and leaves what it has written to
// the constructor, which removes it.
void TUnpackedPackage::Unpack(const std::string& archive, const TUnpackLimits& limits) {
  std::string why;
  const auto zip = OpenArchive(archive, why);
  if (!zip) throw TPackageError(why);
  const uint64_t archiveBytes = FileSize(archive);
  const uint64_t maxEntries = limits.EntriesFor(archiveBytes);
  const uint64_t maxTotal = limits.UnpackedBytesFor(archiveBytes);
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || static_cast<uint64_t>(count) > maxEntries)
    throw TPackageError(std::string(Refused) + "troppe voci nell'archivio (al massimo " + std::to_string(maxEntries) +
                        ")");
  // Every entry is checked before any is unpacked.
  uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw TPackageError(std::string(Refused) + "voce illeggibile nell'archivio");
    const std::string name = st.name;
    if (const std::string problem = EntryNameProblem(name); !problem.empty())
      throw TPackageError(std::string(Refused) + problem);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    // For entries made on Unix the upper 16 bits of the attributes are the file mode: 0xA1FF0000
    // gives 0xA1FF, whose type bits are those of a link.
    if (zip_file_get_external_attributes(zip.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK)
      throw TPackageError(std::string(Refused) + "la voce «" + name + "» è un collegamento");
    // Compared before it is added, so that no size wraps the sum round.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > maxTotal - declared)
      throw TPackageError(std::string(Refused) + "il contenuto decompresso supera " + std::to_string(maxTotal >> 20) +
                          " MiB");
    // The sum never passes maxTotal, so the subtraction above cannot go below zero. An entry that
    // declares no size is left to the second pass.
    if (st.valid & ZIP_STAT_SIZE) declared += st.size;
  }
  uint64_t total = 0;
  // The folders the names make count with the files: a long name of short
  // parts makes a folder every two bytes.
  uint64_t made = 0;
  const auto oneMore = [&] {
    // Exactly maxEntries are allowed. Only folders that are new count, so 1000 files in one folder
    // make 1001.
    if (++made > maxEntries)
      throw TPackageError(std::string(Refused) + "l'archivio crea troppe cartelle e file (al massimo " +
                          std::to_string(maxEntries) + ")");
  };
  std::vector<char> buf(65536);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    const std::string name = raw ? raw : "";
    std::vector<std::string> parts = NameParts(name);
    // An empty last part marks a folder entry: for "a/b/" the loop below makes both "a" and "a/b",
    // and there is no file to write.
    const bool isDir = parts.back().empty();
    std::string path = FPath;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      if (parts[k].empty() || parts[k] == ".") continue;
      path = JoinPath(path, parts[k]);
      if (MakeDir(path)) oneMore();
    }
    if (isDir || parts.back() == ".") continue;
    oneMore();
    path = JoinPath(path, parts.back());
    std::unique_ptr<zip_file_t, TFileCloser> in(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
    if (!in) throw TPackageError(std::string(Refused) + "impossibile leggere la voce «" + name + "»");
    // O_EXCL refuses a path that is already there, so two entries that end at the same file, such
    // as "a/b" and "a//b", are reported as repeated instead of one replacing the other.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) throw TPackageError(std::string(Refused) + "la voce «" + name + "» è ripetuta");
      throw TPackageError(SysMessage("Impossibile creare il file", path));
    }
    bool ok = true;
    std::string why;
    uint64_t got = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) {
        // Failures in this loop break instead of throwing, so that the descriptor is closed first;
        // the reason is put together at once, before close can change errno.
        ok = false;
        why = std::string(Refused) + "la voce «" + name + "» è danneggiata";
        break;
      }
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
      total += static_cast<uint64_t>(n);
      // Counts the bytes that really came, over all entries and before they are written, so a size
      // declared too small does not get past the limit.
      if (total > maxTotal) {
        ok = false;
        why = std::string(Refused) + "il contenuto decompresso supera " + std::to_string(maxTotal >> 20) + " MiB";
        break;
      }
      if (!WriteFully(fd, buf.data(), static_cast<size_t>(n))) {
        ok = false;
        why = SysMessage("Impossibile scrivere il file", path);
        break;
      }
    }
    ::close(fd);
    if (!ok) throw TPackageError(why);
    // libzip finds a wrong length of a stored entry, not of a deflated one.
    zip_stat_t st;
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size != got)
      throw TPackageError(std::string(Refused) + "la voce «" + name + "» non ha la lunghezza dichiarata");
  }
}

// The unpacked folder lives only inside the try block, so nothing may read from it after the
// return. Exceptions other than the two caught here pass on to the caller.
TResult<> ReadPackage(TMap& map, const std::string& archive, const TReadOptions& options,
                      const TUnpackLimits& limits, bool documentOnly, const std::string& within) {
  try {
    TUnpackedPackage unpacked(archive, limits, within);
    const std::string doc = JoinPath(unpacked.Path(), "maindoc.graphml");
    const TResult<> read = documentOnly ? LoadSituationFromFileNova(*map.Situation, doc, unpacked.Path(), options)
                                        : LoadMapFromFileNova(map, doc, archive, unpacked.Path(), false, options);
    if (!read) return Failed("Impossibile leggere il documento del pacchetto «" + archive + "»: " + read.Why());
    return {};
  } catch (const TPackageError& e) {
    return Failed(e.what());
  } catch (const std::bad_alloc&) {
    return Failed(OutOfMemoryText);
  }
}

// The order matters: QuickCheckPackage compares each name with the archive's entry at the same
// index.
const std::vector<std::string> PackageHeadEntries = {"maindoc.graphml", "properties.ini", "text.txt", "preview.jpg",
                                                     "map.jpg"};

TResult<TSourceStamp> QuickCheckPackage(const std::string& archive, const TUnpackLimits& limits) {
  std::string why;
  const auto zip = OpenArchive(archive, why);
  if (!zip) return Failed(why);
  const std::string refused = std::string(Refused) + "«" + archive + "»";
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count <= 0) return Failed(refused + " è un archivio vuoto");
  // The head entries in their order, the document first.
  for (size_t i = 0; i < PackageHeadEntries.size(); ++i) {
    // An archive with fewer entries than this list gives null here and is refused with the first
    // name it lacks.
    const char* name = static_cast<zip_int64_t>(i) < count ? zip_get_name(zip.get(), i, 0) : nullptr;
    if (!name || name != PackageHeadEntries[i])
      return Failed(refused + ": la voce «" + PackageHeadEntries[i] + "» manca o non è al suo posto");
  }
  // Every entry whole: a package cut short loses its end, one overwritten
  // its start, and a damaged picture shows nowhere else. Together they may
  // unpack to as much as the whole package may.
  uint64_t left = limits.UnpackedBytesFor(FileSize(archive));
  for (zip_int64_t i = 0; i < count; ++i) {
    uint64_t length = 0;
    if (!ReadEntry(zip.get(), static_cast<zip_uint64_t>(i), left, nullptr, why, &length))
      return Failed(refused + ": " + why);
    left -= length;
  }
  int commentBytes = 0;
  // The raw flag gives the comment's bytes without conversion, as ParseSourceStamp needs them;
  // their number comes separately.
  const char* comment = zip_get_archive_comment(zip.get(), &commentBytes, ZIP_FL_ENC_RAW);
  const std::optional<TSourceStamp> found =
      comment ? ParseSourceStamp(std::string_view(comment, static_cast<size_t>(std::max(commentBytes, 0))))
              : std::nullopt;
  if (!found) return Failed(refused + ": non dice da quale mappa è stato fatto");
  return *found;
}

TResult<TBytes> ReadPackageEntry(const std::string& archive, const std::string& entry, uint64_t maxBytes) {
  std::string why;
  const auto zip = OpenArchive(archive, why);
  if (!zip) return Failed(why);
  // Without flags the name must match exactly, case and folders included.
  const zip_int64_t index = zip_name_locate(zip.get(), entry.c_str(), 0);
  if (index < 0) return Failed("il pacchetto non ha la voce «" + entry + "»");
  TBytes bytes;
  if (!ReadEntry(zip.get(), static_cast<zip_uint64_t>(index), maxBytes, &bytes, why))
    return Failed(why);
  return bytes;
}

}  // namespace kv::package
