#include "package/zipwriter.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/files.h"
#include "base/sysutil.h"
#include "package/zipopen.h"

namespace kv::package {

namespace {

// The reason of a libzip failure in the user's language: the system's reason
// for failed file operations, otherwise the kind of failure.
std::string ZipReason(const zip_error_t* ze) {
  zip_error_t* e = const_cast<zip_error_t*>(ze);
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_MEMORY: throw std::bad_alloc();
    case ZIP_ER_EXISTS: return "il file esiste già";
    case ZIP_ER_ZLIB: return "errore di compressione";
    default: break;
  }
  if (zip_error_system_type(e) == ZIP_ET_SYS) return SystemReason(zip_error_code_system(e));
  return "errore della libreria ZIP (codice " + std::to_string(zip_error_code_zip(e)) + ")";
}

class TZipWriter {
 public:
  explicit TZipWriter(const std::string& archive) : FArchive(archive) {
    int err = 0;
    FZip = package::OpenZipArchive(archive, ZIP_CREATE | ZIP_EXCL, &err);
    if (!FZip) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      const std::string reason = ZipReason(&ze);
      zip_error_fini(&ze);
      throw TPackageError("Impossibile creare il pacchetto «" + archive + "»: " + reason);
    }
  }
  ~TZipWriter() {
    if (FZip) zip_discard(FZip);
  }
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  void AddFile(const std::string& path, const std::string& entry) {
    zip_source_t* src = zip_source_file(FZip, path.c_str(), 0, -1);
    if (!src) Fail("Impossibile leggere il file «" + path + "»");
    Add(src, entry);
  }
  // The bytes must live until the archive is closed.
  void AddBytes(const TBytes& bytes, const std::string& entry) {
    zip_source_t* src = zip_source_buffer(FZip, bytes.data(), bytes.size(), 0);
    if (!src) Fail("Impossibile preparare «" + entry + "»");
    Add(src, entry);
  }

  void Add(zip_source_t* src, const std::string& entry) {
    const zip_int64_t idx = zip_file_add(FZip, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      Fail("Impossibile aggiungere «" + entry + "» al pacchetto");
    }
    if (zip_set_file_compression(FZip, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
      Fail("Impossibile comprimere «" + entry + "»");
    // Whatever its source: a file's mode, or none for bytes in memory.
    if (zip_file_set_external_attributes(FZip, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t{S_IFREG | 0644} << 16) != 0)
      Fail("Impossibile aggiungere «" + entry + "» al pacchetto");
  }

  void SetComment(const std::string& comment) {
    if (comment.size() > package::MaxSourceStampBytes)
      throw TPackageError("Impossibile scrivere il commento del pacchetto: supera " +
                          std::to_string(package::MaxSourceStampBytes) + " byte");
    if (!comment.empty() &&
        zip_set_archive_comment(FZip, comment.data(), static_cast<zip_uint16_t>(comment.size())) != 0)
      Fail("Impossibile scrivere il commento del pacchetto");
  }

  void Close() {
    if (zip_close(FZip) != 0) {
      const std::string reason = ZipReason(zip_get_error(FZip));
      zip_discard(FZip);
      FZip = nullptr;
      std::remove(FArchive.c_str());
      throw TPackageError("Impossibile scrivere il pacchetto «" + FArchive + "»: " + reason);
    }
    FZip = nullptr;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) { throw TPackageError(what + ": " + ZipReason(zip_get_error(FZip))); }
  std::string FArchive;
  zip_t* FZip = nullptr;
};

// Files below `folder` in listing order, a sub-folder's files at its place.
void AddTree(TZipWriter& zip, const std::string& folder, const std::string& entryPrefix) {
  for (const TDirEntry& e : ListFolder(folder)) {
    const std::string path = JoinPath(folder, e.Name);
    if (e.IsDir)
      AddTree(zip, path, entryPrefix + e.Name + "/");
    else if (IsRegularFile(path))
      zip.AddFile(path, entryPrefix + e.Name);
  }
}

// Whether path a comes before path b in a listing of their folders: folder
// by folder, names in the order ListFolder gives them.
bool ListedBefore(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  for (;;) {
    const size_t ei = std::min(a.find('/', i), a.size()), ej = std::min(b.find('/', j), b.size());
    const std::string pa = a.substr(i, ei - i), pb = b.substr(j, ej - j);
    if (pa != pb) return FoldedNameLess(pa, pb);
    if (ei == a.size() || ej == b.size()) return ei == a.size() && ej != b.size();
    i = ei + 1;
    j = ej + 1;
  }
}

}  // namespace

void ZipPackage(const std::string& scratch, const std::string& archive, const TMemorySink* resources,
                const std::string& comment) {
  TZipWriter zip(archive);
  zip.SetComment(comment);
  for (const std::string& name : PackageHeadEntries) zip.AddFile(JoinPath(scratch, name), name);
  if (!resources) {
    AddTree(zip, JoinPath(scratch, "resources"), "resources/");
  } else {
    std::vector<const std::pair<std::string, TBytes>*> files;
    for (const auto& f : resources->Files()) files.push_back(&f);
    std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return ListedBefore(a->first, b->first); });
    for (const auto* f : files) zip.AddBytes(f->second, f->first);
  }
  zip.Close();
}

}  // namespace kv::package
