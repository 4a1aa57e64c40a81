// The package ZIP as other programs read it back: libzip, Python's zipfile
// and Info-ZIP's unzip; entries deflated whole or streamed, ZIP64 fields,
// and the failures of the writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/sanitizer.h"
#include "base/sysutil.h"
#include "package/zipwriter.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using kv::package::PackageHeadEntries;
using kv::package::TPackageError;
using kv::package::TZipSettings;
using kvtest::TempDir;

struct TFile {
  std::string Name, Bytes;
};

// Bytes no deflate makes smaller.
std::string Incompressible(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Text as maps hold it.
std::string Prose(size_t size) {
  std::string s;
  for (int line = 0; s.size() < size; ++line) s += "Concetto " + std::to_string(line) + ": la fotosintesi clorofilliana\r\n";
  s.resize(size);
  return s;
}

const std::string Stamp = "kvconv-source 1 size=1234 mtime=1767225600.123456789 name=Città.kv";

// The head entries (in their order) and the resources (in the order of a
// folder listing, as the writer puts them): an empty entry, a one-byte one,
// incompressible ones, a name that is not ASCII, from files and from
// memory, some over 64 KiB.
struct TPackageFiles {
  std::vector<TFile> Head = {{"maindoc.graphml", Prose(200000)},
                             {"properties.ini", Prose(300)},
                             {"text.txt", ""},
                             {"preview.jpg", "\xFF"},
                             {"map.jpg", Incompressible(300000, 1)}};
  std::vector<TFile> Resources = {{"resources/n001/image/Città.png", Incompressible(100000, 2)},
                                  {"resources/n001/title/element.html", Prose(5000)},
                                  {"resources/n002/title/element.html", ""}};

  std::vector<TFile> All() const {
    std::vector<TFile> all = Head;
    all.insert(all.end(), Resources.begin(), Resources.end());
    return all;
  }
  // The head entries in `scratch`, the resources in memory.
  void Write(const std::string& scratch, kv::TMemorySink& sink) const {
    for (const TFile& f : Head) kvtest::WriteFile(scratch + "/" + f.Name, f.Bytes);
    for (const TFile& f : Resources) {
      const kv::TResult<> put = sink.Put(f.Name, f.Bytes.data(), f.Bytes.size());
      ASSERT_TRUE(put) << put.Why();
    }
  }
};

// What a reader says of an entry.
struct TReadEntry {
  std::string Name, Bytes;
  int Method = -1, Flags = -1, Needed = -1, System = -1;
  uint32_t Mode = 0;
  uint64_t Packed = 0, Offset = 0;
  bool LocalZip64 = false;  // the local header's sizes in a ZIP64 field
};
struct TReadArchive {
  std::string Comment;
  std::vector<TReadEntry> Entries;
};

// The archive as libzip reads it, every local header checked against its
// central directory header (ZIP_CHECKCONS), every entry read whole (its
// CRC-32 checked at its end).
TReadArchive ReadWithLibzip(const std::string& archive) {
  TReadArchive read;
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) {
    ADD_FAILURE() << "libzip does not open it: error " << err;
    return read;
  }
  int length = 0;
  if (const char* comment = zip_get_archive_comment(z, &length, ZIP_FL_ENC_RAW))
    read.Comment.assign(comment, static_cast<size_t>(length));
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    TReadEntry e;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0) {
      ADD_FAILURE() << "no stat of entry " << i;
      break;
    }
    e.Name = st.name;
    e.Method = st.comp_method;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z, i, 0, &opsys, &attributes);
    e.System = opsys;
    e.Mode = attributes >> 16;
    e.Bytes.resize(static_cast<size_t>(st.size) + 1);  // one more: no byte comes beyond the size
    if (zip_file_t* f = zip_fopen_index(z, i, 0)) {
      const zip_int64_t n = zip_fread(f, e.Bytes.data(), e.Bytes.size());
      e.Bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
      if (n < 0) ADD_FAILURE() << e.Name << ": " << zip_strerror(z) << " " << zip_file_strerror(f);
      zip_fclose(f);
    } else {
      ADD_FAILURE() << e.Name << ": " << zip_strerror(z);
    }
    read.Entries.push_back(e);
  }
  zip_discard(z);
  return read;
}

// The output of a command, and its exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {out, -1};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The archive as Python's zipfile reads it (tests/readzip.py: testzip, the
// local headers compared with the central directory); the entries' bytes
// only `withBytes`.
TReadArchive ReadWithPython(const std::string& archive, const TempDir& dir, bool withBytes = true) {
  TReadArchive read;
  const std::string out = withBytes ? dir / "python" : "-";
  if (withBytes) fs::create_directories(out);
  const auto [json, status] = RunCommand("'" PYTHON3_EXE "' '" KV_READZIP "' '" + archive + "' '" + out + "'");
  if (status != 0) {
    ADD_FAILURE() << "Python's zipfile does not read it back";
    return read;
  }
  const nlohmann::json doc = nlohmann::json::parse(json);
  read.Comment = doc["comment"];
  for (size_t i = 0; i < doc["entries"].size(); ++i) {
    const nlohmann::json& j = doc["entries"][i];
    TReadEntry e;
    e.Name = j["name"];
    e.Method = j["method"];
    e.Flags = j["flags"];
    e.Needed = j["needed"];
    e.System = j["system"];
    e.Mode = j["mode"];
    e.Packed = j["packed"];
    e.Offset = j["offset"];
    e.LocalZip64 = j["local_zip64"];
    if (withBytes) e.Bytes = kvtest::ReadFile(out + "/" + std::to_string(i));
    read.Entries.push_back(e);
  }
  if (withBytes) fs::remove_all(out);
  return read;
}

// Whether the end of the archive holds the ZIP64 end record's locator.
bool HasZip64End(const std::string& archive, size_t commentBytes) {
  const std::string bytes = kvtest::ReadFile(archive);
  const size_t end = 22 + commentBytes, locator = 20;
  return bytes.size() >= end + locator && bytes.compare(bytes.size() - end - locator, 4, "PK\x06\x07") == 0;
}

struct TCase {
  const char* What;
  TZipSettings Settings;
  bool Zip64End;  // the archive ends with the ZIP64 end record
};

// Every entry's bytes come back from each reader, in the order written,
// deflated at the normal level, as a regular file 0644 made on Unix, its name
// flagged UTF-8 when it is not ASCII; the comment is the source stamp.
TEST(ZipPackage, ReadsBackWithLibzipPythonAndUnzip) {
  const TCase cases[] = {
      {"each entry deflated whole", {}, false},
      {"entries over 64 KiB streamed", {.WholeEntryBytes = 64 << 10}, false},
      {"sizes and offsets from 1000 bytes in ZIP64 fields", {.Zip64Bytes = 1000}, true},
      {"streamed, in ZIP64 fields", {.WholeEntryBytes = 64 << 10, .Zip64Bytes = 1000}, true},
      {"8 entries and more counted in the ZIP64 end record", {.Zip64Entries = 8}, true},
  };
  const TPackageFiles files;
  const std::vector<TFile> expected = files.All();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    kv::TMemorySink sink;
    files.Write(dir / "scratch", sink);
    const std::string archive = dir / "p.kvn";
    kv::package::ZipPackage(dir / "scratch", archive, &sink, Stamp, c.Settings);

    const auto [said, status] = RunCommand("'" UNZIP_EXE "' -tq '" + archive + "' 2>&1");
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("No errors detected"), std::string::npos) << said;
    EXPECT_EQ(HasZip64End(archive, Stamp.size()), c.Zip64End);

    const TReadArchive libzip = ReadWithLibzip(archive), python = ReadWithPython(archive, dir);
    for (const TReadArchive* read : {&libzip, &python}) {
      SCOPED_TRACE(read == &libzip ? "libzip" : "zipfile");
      EXPECT_EQ(read->Comment, Stamp);
      ASSERT_EQ(read->Entries.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        const TReadEntry& e = read->Entries[i];
        EXPECT_EQ(e.Name, expected[i].Name);
        EXPECT_TRUE(e.Bytes == expected[i].Bytes) << e.Name << ": " << e.Bytes.size() << " bytes back of "
                                                  << expected[i].Bytes.size();
        EXPECT_EQ(e.Method, ZIP_CM_DEFLATE) << e.Name;
        EXPECT_EQ(e.System, ZIP_OPSYS_UNIX) << e.Name;
        EXPECT_EQ(e.Mode, 0100644u) << e.Name;
      }
    }
    ASSERT_EQ(python.Entries.size(), expected.size());
    for (const TReadEntry& e : python.Entries) {
      // Bits 1 and 2 clear: the normal level; bit 11: a UTF-8 name.
      const bool ascii = std::all_of(e.Name.begin(), e.Name.end(), [](char ch) { return ch > 0; });
      EXPECT_EQ(e.Flags, ascii ? 0 : 0x800) << e.Name;
      const uint64_t largest = std::max({e.Bytes.size(), e.Packed, e.Offset});
      EXPECT_EQ(e.Needed, largest >= c.Settings.Zip64Bytes ? 45 : 20) << e.Name;
      // A size that the 32-bit field cannot hold is in the local header's
      // ZIP64 field (which a streamed entry may have for the most it could
      // take).
      if (std::max(e.Bytes.size(), e.Packed) >= c.Settings.Zip64Bytes) {
        EXPECT_TRUE(e.LocalZip64) << e.Name;
      }
      if (c.Settings.Zip64Bytes == TZipSettings().Zip64Bytes) {
        EXPECT_FALSE(e.LocalZip64) << e.Name;
      }
    }
  }
}

// From 65535 entries on, the count goes into the ZIP64 end record.
TEST(ZipPackage, EntriesBeyondTheSixteenBitCount) {
  TempDir dir;
  for (const std::string& head : PackageHeadEntries) kvtest::WriteFile(dir / ("scratch/" + head), head);
  kv::TMemorySink sink;
  const size_t resources = 0xFFFF - PackageHeadEntries.size();
  for (size_t i = 0; i < resources; ++i) {
    const std::string name = "resources/n" + std::to_string(100000 + i) + "/title/element.html";
    const kv::TResult<> put = sink.Put(name, name.data(), name.size());
    ASSERT_TRUE(put) << put.Why();
  }
  const std::string archive = dir / "p.kvn";
  kv::package::ZipPackage(dir / "scratch", archive, &sink, Stamp);
  EXPECT_TRUE(HasZip64End(archive, Stamp.size()));
  const auto [said, status] = RunCommand("'" UNZIP_EXE "' -tq '" + archive + "' 2>&1");
  EXPECT_EQ(status, 0) << said;
  const TReadArchive libzip = ReadWithLibzip(archive), python = ReadWithPython(archive, dir, false);
  for (const TReadArchive* read : {&libzip, &python}) {
    ASSERT_EQ(read->Entries.size(), size_t{0xFFFF});
    EXPECT_EQ(read->Entries.back().Name, "resources/n165529/title/element.html");
    EXPECT_EQ(read->Comment, Stamp);
  }
  EXPECT_EQ(libzip.Entries.front().Bytes, PackageHeadEntries.front());
  EXPECT_EQ(libzip.Entries.back().Bytes, libzip.Entries.back().Name);
}

// What a failed writing says, and that it leaves no archive (an archive
// there before stays as it was).
TEST(ZipPackage, FailuresSayWhyAndLeaveNoArchive) {
  struct TFailure {
    const char* What;
    std::function<void(const TempDir&, kv::TMemorySink&)> Arrange;
    std::string Archive;  // in the test's folder
    std::function<std::string(const TempDir&)> Says;
    std::string Comment = Stamp;
  };
  const std::string longName = "resources/" + std::string(0x10000 - 10, 'a');
  const TFailure failures[] = {
      {"the archive exists",
       [](const TempDir& d, kv::TMemorySink&) { kvtest::WriteFile(d / "p.kvn", "earlier"); }, "p.kvn",
       [](const TempDir& d) { return "Impossibile creare il pacchetto «" + d / "p.kvn" + "»: il file esiste già"; }},
      {"its folder is missing", [](const TempDir&, kv::TMemorySink&) {}, "missing/p.kvn",
       [](const TempDir& d) { return kv::SysMessage("Impossibile creare il pacchetto", d / "missing/p.kvn", ENOENT); }},
      {"a head entry is missing", [](const TempDir& d, kv::TMemorySink&) { fs::remove(d / "scratch/text.txt"); },
       "p.kvn", [](const TempDir& d) { return kv::SysMessage("Impossibile leggere il file", d / "scratch/text.txt", ENOENT); }},
      {"a head entry is a folder",
       [](const TempDir& d, kv::TMemorySink&) {
         fs::remove(d / "scratch/map.jpg");
         fs::create_directory(d / "scratch/map.jpg");
       },
       "p.kvn", [](const TempDir& d) { return kv::SysMessage("Impossibile leggere il file", d / "scratch/map.jpg", EISDIR); }},
      {"a name longer than the ZIP's field",
       [&](const TempDir&, kv::TMemorySink& sink) {
         const kv::TResult<> put = sink.Put(longName, "x", 1);
         ASSERT_TRUE(put) << put.Why();
       },
       "p.kvn",
       [&](const TempDir&) { return "Impossibile aggiungere «" + longName + "» al pacchetto: il nome supera 65535 byte"; }},
      {"a comment longer than the ZIP's field", [](const TempDir&, kv::TMemorySink&) {}, "p.kvn",
       [](const TempDir&) { return std::string("Impossibile scrivere il commento del pacchetto: supera 65535 byte"); },
       std::string(65536, 'c')},
  };
  const TPackageFiles files;
  for (const TFailure& f : failures) {
    SCOPED_TRACE(f.What);
    TempDir dir;
    kv::TMemorySink sink;
    files.Write(dir / "scratch", sink);
    f.Arrange(dir, sink);
    const std::string archive = dir / f.Archive;
    const bool existed = fs::exists(archive);
    try {
      kv::package::ZipPackage(dir / "scratch", archive, &sink, f.Comment);
      ADD_FAILURE() << "written";
    } catch (const TPackageError& e) {
      const std::string said = e.what(), expected = f.Says(dir);
      EXPECT_TRUE(said == expected) << said.substr(0, 200) << "\ninstead of\n" << expected.substr(0, 200);
    }
    if (existed)
      EXPECT_EQ(kvtest::ReadFile(archive), "earlier");
    else
      EXPECT_FALSE(fs::exists(archive));
    const std::vector<std::string> left = existed ? std::vector<std::string>{"p.kvn", "scratch"}
                                                  : std::vector<std::string>{"scratch"};
    EXPECT_EQ(kvtest::FolderNames(dir.path()), left);
  }
  // The longest name the field holds is written.
  TempDir dir;
  kv::TMemorySink sink;
  files.Write(dir / "scratch", sink);
  const std::string longest = longName.substr(0, 0xFFFF);
  const kv::TResult<> put = sink.Put(longest, "x", 1);
  ASSERT_TRUE(put) << put.Why();
  kv::package::ZipPackage(dir / "scratch", dir / "p.kvn", &sink, Stamp);
  const TReadArchive read = ReadWithLibzip(dir / "p.kvn");
  EXPECT_TRUE(std::any_of(read.Entries.begin(), read.Entries.end(), [&](const TReadEntry& e) { return e.Name == longest; }));
}

// Runs `write` in a child process after `limit`: what it threw ("" for
// nothing, "bad_alloc" for running out of memory).
std::string InChild(const std::function<void()>& limit, const std::function<void()>& write) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    std::string said;
    limit();
    try {
      write();
    } catch (const TPackageError& e) {
      said = e.what();
    } catch (const std::bad_alloc&) {
      said = "bad_alloc";
    }
    (void)!::write(pipe[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended: " + kv::ProcessEndText(status);
  return said;
}

// A file that cannot grow (the disk full, a file size limit) fails the
// package with the system's reason, whether the entry was deflated whole or
// streamed, and leaves no archive.
TEST(ZipPackage, WriteFailureSaysWhy) {
  for (const uint64_t whole : {uint64_t{64} << 20, uint64_t{4096}}) {
    SCOPED_TRACE(whole);
    TempDir dir;
    kv::TMemorySink sink;
    TPackageFiles().Write(dir / "scratch", sink);
    const std::string archive = dir / "p.kvn";
    const std::string said = InChild(
        [] {
          std::signal(SIGXFSZ, SIG_IGN);
          const rlimit bytes{100000, 100000};
          ::setrlimit(RLIMIT_FSIZE, &bytes);
        },
        [&] { kv::package::ZipPackage(dir / "scratch", archive, &sink, Stamp, {.WholeEntryBytes = whole}); });
    EXPECT_EQ(said, kv::SysMessage("Impossibile scrivere il pacchetto", archive, EFBIG));
    EXPECT_FALSE(fs::exists(archive));
  }
}

// Running out of memory while deflating, whole (libdeflate) or streamed
// (zlib), is std::bad_alloc, and leaves no archive. In a new process (one
// that has freed nothing it could reuse), the address space is limited to
// what it has, and every allocation of 64 KiB or more maps memory of its
// own: the deflater's tables are the first to want some.
TEST(ZipPackage, RunningOutOfMemoryIsBadAlloc) {
#ifdef KV_SANITIZER_MEMORY
  GTEST_SKIP() << "the sanitizer's allocator maps memory of its own";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const uint64_t whole : {uint64_t{64} << 20, uint64_t{0}}) {
    SCOPED_TRACE(whole);
    const auto write = [whole] {
      TempDir dir;
      for (const std::string& head : PackageHeadEntries) kvtest::WriteFile(dir / ("scratch/" + head), head);
      const std::string archive = dir / "p.kvn";
      ::mallopt(M_MMAP_THRESHOLD, 64 << 10);
      uint64_t kib = 0;
      {
        std::ifstream status("/proc/self/status");
        for (std::string word; status >> word;)
          if (word == "VmSize:" && status >> kib) break;
      }
      const rlimit bytes{kib << 10, kib << 10};
      ::setrlimit(RLIMIT_AS, &bytes);
      try {
        kv::package::ZipPackage(dir / "scratch", archive, nullptr, Stamp, {.WholeEntryBytes = whole});
        std::fputs("written", stderr);
      } catch (const std::bad_alloc&) {
        std::fputs(fs::exists(archive) ? "bad_alloc, the archive left" : "bad_alloc", stderr);
      } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
      }
      std::fflush(stderr);
      ::_exit(0);
    };
    EXPECT_EXIT(write(), testing::ExitedWithCode(0), "^bad_alloc$");
  }
}

}  // namespace
