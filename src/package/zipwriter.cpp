// The package ZIP is written here, not through libzip.
//
// Every entry is deflated at the normal level (6) by libdeflate, which does
// the work of zlib's level 6 in about a third of its time, to a size no
// larger. libzip 1.7 could take the deflated bytes as they are (a source
// whose stat gives the method, the sizes and the CRC), but it writes nothing
// before zip_close: the deflated bytes of every entry would have to stay in
// memory until the last one was made, a whole package at once, and which of
// them it copies unchanged would rest on how it reads a source's stat. Here
// an entry goes to the file as soon as it is deflated, through two buffers
// that the next entry uses again, and what the format asks is little: a
// local header before each entry's data, the central directory, its end
// record with the comment, and ZIP64 fields for what does not fit.
// libdeflate deflates whole buffers only: an entry larger than
// TZipSettings::WholeEntryBytes (a huge map.jpg or picture) streams through
// zlib's deflate at the same level instead, a piece at a time, so that no
// entry costs twice its size in memory.
#include "package/zipwriter.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "base/files.h"
#include "base/sysutil.h"

namespace kv::package {

namespace {

// The normal level: general-purpose flag bits 1 and 2 clear.
constexpr int DeflateLevel = 6;
constexpr uint16_t MethodDeflate = 8;
constexpr uint16_t FlagUtf8Name = 0x0800;
constexpr uint16_t NeedsDeflate = 20, NeedsZip64 = 45;
// Made on Unix (the high byte, 3: what the external attributes mean), by a
// writer of version 6.3 of the format, as libzip says.
constexpr uint16_t MadeBy = 3 << 8 | 63;
constexpr uint32_t RegularFile0644 = uint32_t{S_IFREG | 0644} << 16;
constexpr uint32_t LocalHeaderSignature = 0x04034b50, CentralHeaderSignature = 0x02014b50,
                   EndSignature = 0x06054b50, Zip64EndSignature = 0x06064b50, Zip64LocatorSignature = 0x07064b50;
constexpr uint16_t Zip64Tag = 0x0001;
constexpr uint64_t Max16 = 0xFFFF, Max32 = 0xFFFFFFFF;
// A streamed entry's pieces; the file's buffer for headers and small entries.
constexpr size_t StreamPieceBytes = size_t{1} << 20;
constexpr size_t FileBufferBytes = size_t{256} << 10;

// A little-endian field of `bytes` bytes appended to a record.
void Put(TBytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Put(TBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The MS-DOS date (high half) and time (low half) of a moment in local time,
// as ZIP tools write it; the years it cannot hold as its first or last day.
uint32_t DosDateTime(std::time_t moment) {
  std::tm tm{};
  if (!localtime_r(&moment, &tm) || tm.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1 January 1980
  if (tm.tm_year > 80 + 127) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  const auto date = static_cast<uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  const auto time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

// UTF-8 names are flagged as such unless they are ASCII, as libzip did.
uint16_t NameFlags(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
             ? FlagUtf8Name
             : 0;
}

// What the headers of one entry say.
struct TEntryHead {
  std::string_view Name;
  uint32_t DosTime = 0, Crc = 0;
  uint64_t Size = 0, Packed = 0, Offset = 0;
  // The local header gives both sizes in a ZIP64 field (decided before the
  // data of a streamed entry, from the most it may take).
  bool LocalZip64 = false;
};

TBytes LocalHeader(const TEntryHead& h) {
  TBytes b;
  b.reserve(30 + h.Name.size() + 20);
  Put(b, LocalHeaderSignature, 4);
  Put(b, h.LocalZip64 ? NeedsZip64 : NeedsDeflate, 2);
  Put(b, NameFlags(h.Name), 2);
  Put(b, MethodDeflate, 2);
  Put(b, h.DosTime, 4);
  Put(b, h.Crc, 4);
  Put(b, h.LocalZip64 ? Max32 : h.Packed, 4);
  Put(b, h.LocalZip64 ? Max32 : h.Size, 4);
  Put(b, h.Name.size(), 2);
  Put(b, h.LocalZip64 ? 20 : 0, 2);
  Put(b, h.Name);
  if (h.LocalZip64) {
    Put(b, Zip64Tag, 2);
    Put(b, 16, 2);
    Put(b, h.Size, 8);
    Put(b, h.Packed, 8);
  }
  return b;
}

// Appends the entry's central directory header: a size or the offset from
// `zip64From` on goes into the ZIP64 field, in the order the format gives.
void PutCentralHeader(TBytes& b, const TEntryHead& h, uint64_t zip64From) {
  const bool bigSize = h.Size >= zip64From, bigPacked = h.Packed >= zip64From, bigOffset = h.Offset >= zip64From;
  const int extra = 8 * (int{bigSize} + int{bigPacked} + int{bigOffset});
  Put(b, CentralHeaderSignature, 4);
  Put(b, MadeBy, 2);
  Put(b, h.LocalZip64 || extra > 0 ? NeedsZip64 : NeedsDeflate, 2);
  Put(b, NameFlags(h.Name), 2);
  Put(b, MethodDeflate, 2);
  Put(b, h.DosTime, 4);
  Put(b, h.Crc, 4);
  Put(b, bigPacked ? Max32 : h.Packed, 4);
  Put(b, bigSize ? Max32 : h.Size, 4);
  Put(b, h.Name.size(), 2);
  Put(b, extra > 0 ? 4 + extra : 0, 2);
  Put(b, 0, 2);  // comment
  Put(b, 0, 2);  // disk
  Put(b, 0, 2);  // internal attributes
  Put(b, RegularFile0644, 4);
  Put(b, bigOffset ? Max32 : h.Offset, 4);
  Put(b, h.Name);
  if (extra > 0) {
    Put(b, Zip64Tag, 2);
    Put(b, static_cast<uint64_t>(extra), 2);
    if (bigSize) Put(b, h.Size, 8);
    if (bigPacked) Put(b, h.Packed, 8);
    if (bigOffset) Put(b, h.Offset, 8);
  }
}

// Memory for bytes, grown when an entry needs more and kept for the next.
class TBuffer {
 public:
  uint8_t* Get(size_t size) {
    if (size > FSize) {
      FData.reset();  // the old and the new one never both
      FData.reset(new uint8_t[size]);
      FSize = size;
    }
    return FData.get();
  }

 private:
  std::unique_ptr<uint8_t[]> FData;
  size_t FSize = 0;
};

// The archive's file, written through a buffer; removed unless finished.
class TArchiveFile {
 public:
  explicit TArchiveFile(const std::string& path) : FPath(path) {
    FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FFd < 0) {
      if (errno == EEXIST) throw TPackageError("Impossibile creare il pacchetto «" + path + "»: il file esiste già");
      throw TPackageError(SysMessage("Impossibile creare il pacchetto", path));
    }
  }
  ~TArchiveFile() {
    if (FFd < 0) return;
    ::close(FFd);
    ::unlink(FPath.c_str());
  }
  TArchiveFile(const TArchiveFile&) = delete;
  TArchiveFile& operator=(const TArchiveFile&) = delete;

  // Where the next byte goes.
  uint64_t Offset() const { return FOffset; }

  void Write(const void* data, size_t size) {
    if (FBuffered + size > FileBufferBytes) Flush();
    if (size >= FileBufferBytes) {
      WriteOut(data, size);
    } else {
      std::copy_n(static_cast<const uint8_t*>(data), size, FBuffer.Get(FileBufferBytes) + FBuffered);
      FBuffered += size;
    }
    FOffset += size;
  }
  void Write(const TBytes& bytes) { Write(bytes.data(), bytes.size()); }

  // Writes `bytes` again at `offset`, over as many written before.
  void Rewrite(uint64_t offset, const TBytes& bytes) {
    Flush();
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::pwrite(FFd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail();
      done += static_cast<size_t>(n);
    }
  }

  void Finish() {
    Flush();
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(FPath.c_str());
      Fail(err);
    }
  }

 private:
  void Flush() {
    WriteOut(FBuffer.Get(FileBufferBytes), FBuffered);
    FBuffered = 0;
  }
  void WriteOut(const void* data, size_t size) {
    if (!WriteFully(FFd, data, size)) Fail();
  }
  [[noreturn]] void Fail(int err = errno) { throw TPackageError(SysMessage("Impossibile scrivere il pacchetto", FPath, err)); }

  std::string FPath;
  int FFd = -1;
  uint64_t FOffset = 0;
  TBuffer FBuffer;
  size_t FBuffered = 0;
};

[[noreturn]] void FailCompressing(std::string_view entry) {
  throw TPackageError("Impossibile comprimere «" + std::string(entry) + "»: errore di compressione");
}

class TZipWriter {
 public:
  TZipWriter(const std::string& archive, const TZipSettings& settings)
      : FFile(archive), FSettings(settings), FNow(DosDateTime(std::time(nullptr))) {}
  ~TZipWriter() {
    if (FStreamReady) deflateEnd(&FStream);
  }
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  void AddFile(const std::string& path, const std::string& entry) {
    const TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.Get(), &st) != 0) throw TPackageError(SysMessage("Impossibile leggere il file", path));
    const auto size = static_cast<uint64_t>(st.st_size);
    // Read as far as the size it had when opened.
    const auto read = [&](uint8_t* to, size_t bytes) {
      errno = 0;
      const size_t got = ReadFully(file.Get(), to, bytes);
      if (got < bytes && errno != 0) throw TPackageError(SysMessage("Impossibile leggere il file", path));
      return got;
    };
    TEntryHead h = Begin(entry, DosDateTime(st.st_mtim.tv_sec));
    if (size <= FSettings.WholeEntryBytes) {
      uint8_t* in = FIn.Get(static_cast<size_t>(size));
      AddWhole(h, in, read(in, static_cast<size_t>(size)));
    } else {
      AddStreamed(h, size, [&](size_t most) {
        uint8_t* in = FIn.Get(StreamPieceBytes);
        return std::span<const uint8_t>(in, read(in, most));
      });
    }
  }

  // The bytes are not kept.
  void AddBytes(const TBytes& bytes, const std::string& entry) {
    TEntryHead h = Begin(entry, FNow);
    if (bytes.size() <= FSettings.WholeEntryBytes) {
      AddWhole(h, bytes.data(), bytes.size());
    } else {
      size_t at = 0;
      AddStreamed(h, bytes.size(), [&](size_t most) {
        const std::span<const uint8_t> piece(bytes.data() + at, most);
        at += most;
        return piece;
      });
    }
  }

  // The central directory and its end, with the comment; the archive is
  // whole then.
  void Close(const std::string& comment) {
    const uint64_t directoryOffset = FFile.Offset(), directoryBytes = FCentral.size();
    const bool bigCount = FCount >= FSettings.Zip64Entries, bigOffset = directoryOffset >= FSettings.Zip64Bytes,
               bigSize = directoryBytes >= FSettings.Zip64Bytes;
    TBytes& b = FCentral;
    if (bigCount || bigOffset || bigSize) {
      const uint64_t recordOffset = directoryOffset + directoryBytes;
      Put(b, Zip64EndSignature, 4);
      Put(b, 44, 8);  // the record's bytes after this field
      Put(b, MadeBy, 2);
      Put(b, NeedsZip64, 2);
      Put(b, 0, 4);  // this disk
      Put(b, 0, 4);  // the directory's disk
      Put(b, FCount, 8);
      Put(b, FCount, 8);
      Put(b, directoryBytes, 8);
      Put(b, directoryOffset, 8);
      Put(b, Zip64LocatorSignature, 4);
      Put(b, 0, 4);  // the disk of the record
      Put(b, recordOffset, 8);
      Put(b, 1, 4);  // disks
    }
    Put(b, EndSignature, 4);
    Put(b, 0, 2);  // this disk
    Put(b, 0, 2);  // the directory's disk
    Put(b, bigCount ? Max16 : FCount, 2);
    Put(b, bigCount ? Max16 : FCount, 2);
    Put(b, bigSize ? Max32 : directoryBytes, 4);
    Put(b, bigOffset ? Max32 : directoryOffset, 4);
    Put(b, comment.size(), 2);
    Put(b, comment);
    FFile.Write(b);
    FFile.Finish();
  }

 private:
  TEntryHead Begin(const std::string& entry, uint32_t dosTime) {
    if (entry.size() > Max16)
      throw TPackageError("Impossibile aggiungere «" + entry + "» al pacchetto: il nome supera " +
                          std::to_string(Max16) + " byte");
    TEntryHead h;
    h.Name = entry;
    h.DosTime = dosTime;
    h.Offset = FFile.Offset();
    return h;
  }

  // Deflated at once by libdeflate.
  void AddWhole(TEntryHead& h, const uint8_t* data, size_t size) {
    if (!FCompressor) {
      FCompressor.reset(libdeflate_alloc_compressor(DeflateLevel));
      if (!FCompressor) throw std::bad_alloc();  // the level is valid: memory is all it lacks
    }
    const size_t bound = libdeflate_deflate_compress_bound(FCompressor.get(), size);
    uint8_t* out = FOut.Get(bound);
    const size_t packed = libdeflate_deflate_compress(FCompressor.get(), data, size, out, bound);
    if (packed == 0) FailCompressing(h.Name);
    h.Crc = libdeflate_crc32(0, data, size);
    h.Size = size;
    h.Packed = packed;
    h.LocalZip64 = h.Size >= FSettings.Zip64Bytes || h.Packed >= FSettings.Zip64Bytes;
    FFile.Write(LocalHeader(h));
    FFile.Write(out, packed);
    End(h);
  }

  // Deflated by zlib a piece at a time: `next(most)` gives the next piece
  // of the entry's `size` bytes, at most `most` of them, empty at their end.
  template <typename TNext>
  void AddStreamed(TEntryHead& h, uint64_t size, TNext next) {
    if (!FStreamReady) {
      // The parameters are valid: memory is all it may lack.
      if (deflateInit2(&FStream, DeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
      FStreamReady = true;
    } else if (deflateReset(&FStream) != Z_OK) {
      FailCompressing(h.Name);
    }
    // The most the entry may take decides the local header, written again
    // with the sizes and the CRC at the end.
    h.LocalZip64 = size >= FSettings.Zip64Bytes || deflateBound(&FStream, size) >= FSettings.Zip64Bytes;
    FFile.Write(LocalHeader(h));
    uint8_t* out = FOut.Get(StreamPieceBytes);
    uint32_t crc = 0;
    uint64_t taken = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      const std::span<const uint8_t> piece =
          taken < size ? next(static_cast<size_t>(std::min<uint64_t>(StreamPieceBytes, size - taken)))
                       : std::span<const uint8_t>();
      taken += piece.size();
      crc = libdeflate_crc32(crc, piece.data(), piece.size());
      FStream.next_in = const_cast<uint8_t*>(piece.data());
      FStream.avail_in = static_cast<uInt>(piece.size());
      const int flush = piece.empty() || taken == size ? Z_FINISH : Z_NO_FLUSH;
      do {
        FStream.next_out = out;
        FStream.avail_out = static_cast<uInt>(StreamPieceBytes);
        status = deflate(&FStream, flush);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) FailCompressing(h.Name);
        FFile.Write(out, StreamPieceBytes - FStream.avail_out);
      } while (FStream.avail_out == 0);
      if (flush == Z_FINISH && status != Z_STREAM_END) FailCompressing(h.Name);
    }
    h.Crc = crc;
    h.Size = taken;
    h.Packed = FStream.total_out;
    FFile.Rewrite(h.Offset, LocalHeader(h));
    End(h);
  }

  void End(const TEntryHead& h) {
    PutCentralHeader(FCentral, h, FSettings.Zip64Bytes);
    ++FCount;
  }

  struct TFreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };

  TArchiveFile FFile;
  const TZipSettings FSettings;
  const uint32_t FNow;  // the time of entries from memory
  std::unique_ptr<libdeflate_compressor, TFreeCompressor> FCompressor;
  z_stream FStream{};
  bool FStreamReady = false;
  TBuffer FIn, FOut;
  TBytes FCentral;
  uint64_t FCount = 0;
};

// Files below `folder` in listing order, a sub-folder's files at its place.
void AddTree(TZipWriter& zip, const std::string& folder, const std::string& entryPrefix) {
  // A folder that cannot be read adds nothing.
  const TResult<std::vector<TDirEntry>> entries = ListFolder(folder);
  if (!entries) return;
  for (const TDirEntry& e : *entries) {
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
                const std::string& comment, const TZipSettings& settings) {
  if (comment.size() > package::MaxSourceStampBytes)
    throw TPackageError("Impossibile scrivere il commento del pacchetto: supera " +
                        std::to_string(package::MaxSourceStampBytes) + " byte");
  TZipWriter zip(archive, settings);
  for (const std::string& name : PackageHeadEntries) zip.AddFile(JoinPath(scratch, name), name);
  if (!resources) {
    AddTree(zip, JoinPath(scratch, "resources"), "resources/");
  } else {
    std::vector<const std::pair<std::string, TBytes>*> files;
    for (const auto& f : resources->Files()) files.push_back(&f);
    std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return ListedBefore(a->first, b->first); });
    for (const auto* f : files) zip.AddBytes(f->second, f->first);
  }
  zip.Close(comment);
}

}  // namespace kv::package
