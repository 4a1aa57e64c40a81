// Legacy map files at file level: versions, properties, tables, reading order,
// malformed input and the writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "kvbuilder.h"
#include "legacy/legacyfile.h"

namespace {

using kv::TMap;
using kvtest::EmptyMap;
using kvtest::KvBytes;
namespace legacy = kv::legacy;

// Reads a file image into the map and returns whether the read succeeded. Titles are laid out
// after a failed read too, because whatever was read before the error stays in the map; the
// malformed files therefore also exercise that step on half-filled maps.
bool Load(TMap& map, const KvBytes& bytes, std::string* error = nullptr,
          const kv::TCodePage* cp = nullptr) {
  // The stream is given a pointer and a size, so the bytes have to stay alive and unchanged until
  // the read is done.
  legacy::TMemInStream in(bytes.data.data(), bytes.size());
  legacy::TLoadOptions opt;
  // Null selects the default code page for old strings.
  opt.AnsiCodePage = cp;
  const kv::TResult<> read = legacy::LoadFromStream(*map.Situation, in, opt);
  if (error) *error = read.Why();
  kv::LayOutTitles(*map.Situation);
  return read.Ok();
}

// The autoSave flag also chooses the format: an automatic save writes version 19 and an ordinary
// one version 15, which has no language field.
std::vector<uint8_t> Save(TMap& map, bool autoSave) {
  legacy::TMemOutStream out;
  legacy::SaveToStream(*map.Situation, out, autoSave);
  return out.Data;
}

// Sets the same content whatever the version, and Build stores what that version has room for.
// Tests can thus read one map through all versions and see which fields survive.
EmptyMap FullMap(uint8_t version) {
  EmptyMap m;
  m.version = version;
  m.mapName = "Piano";
  m.author = "Anna";
  m.className = "3B";
  m.date = "01/02/2003";
  m.comments = {"prima", "", "terza"};
  m.language = "it-IT";
  m.hasStructure = true;
  m.edited = true;
  // Each item holds an element index, a type and a level. These two are a stop and a pause, which
  // need no object or arrow to exist in the map.
  m.items = {{0, -2, 1}, {5, -1, 2}};
  // In order: ID, rows, columns, top, left, width, height, the two displacements, then the row
  // heights and the column widths. All values differ, so two fields read in the wrong order would
  // show.
  m.tables.push_back({7, 2, 3, 100, 200, 3000, 4000, 5, 6, {10, 20}, {30, 40, 50}});
  return m;
}

// What each version stores of the same map.
TEST(LegacyFile, EveryVersionReadsItsOwnFields) {
  for (uint8_t v = 0; v <= 19; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    TMap map(false);
    // A new map already carries a date. Version 0 has no property fields, so that date must
    // survive the load, and it is taken beforehand for comparison.
    const std::string todaysDate = map.MapProps.Date;
    std::string error;
    // The reason is streamed into the message, and the test stops here on failure because the
    // checks below index into tables and items.
    ASSERT_TRUE(Load(map, FullMap(v).Build(), &error)) << error;
    const kv::TMapProperties& p = map.MapProps;
    const kv::TSituation& sit = *map.Situation;
    if (v >= 1) {
      EXPECT_EQ(p.MapName, "Piano");
      EXPECT_EQ(p.Author, "Anna");
      EXPECT_EQ(p.ClassName, "3B");
      EXPECT_EQ(p.Date, "01/02/2003");
      EXPECT_EQ(p.Comments, (std::vector<std::string>{"prima", "", "terza"}));
    } else {
      EXPECT_EQ(p.Author, "");
      EXPECT_EQ(p.Date, todaysDate);
      EXPECT_TRUE(p.Comments.empty());
    }
    EXPECT_EQ(p.MapLanguage, v >= 19 ? "it-IT" : "");
    ASSERT_EQ(sit.Tables.size(), v >= 13 ? 1u : 0u);
    if (v >= 13) {
      const kv::TTable& t = *sit.Tables[0];
      EXPECT_EQ(t.ID, 7);
      EXPECT_EQ(t.nRows, 2);
      EXPECT_EQ(t.nCols, 3);
      EXPECT_EQ(t.Top, 100);
      EXPECT_EQ(t.Left, 200);
      EXPECT_EQ(t.Width, 3000);
      EXPECT_EQ(t.Height, 4000);
      EXPECT_EQ(t.DispX, 5);
      EXPECT_EQ(t.DispY, 6);
      EXPECT_EQ(t.RowHeight, (std::vector<int32_t>{10, 20}));
      EXPECT_EQ(t.ColWidth, (std::vector<int32_t>{30, 40, 50}));
      // The table must point to the map it was loaded into.
      EXPECT_EQ(t.Map, &map);
    }
    const kv::TStructure& st = *sit.Structure;
    // The reading structure exists from version 5 and its edited mark from version 10, while item
    // levels came in between with version 6. Each threshold is checked on its own because a field
    // read one version too early shifts all that follows it.
    EXPECT_EQ(st.HasStructure, v >= 5);
    EXPECT_EQ(st.Edited, v >= 10);
    const kv::TReadOrder& ro = *st.ReadOrder;
    ASSERT_EQ(ro.Count(), v >= 5 ? 2 : 0);
    if (v >= 5) {
      // A stop and a pause; levels only from version 6 on.
      EXPECT_EQ(ro.GetItemType(0), kv::ritStop);
      EXPECT_EQ(ro.GetItemID(0), -2);
      EXPECT_EQ(ro.GetItemType(1), kv::ritPause);
      EXPECT_EQ(ro.GetItemID(1), -1);
      EXPECT_EQ(ro.GetItem(1), 5);
      EXPECT_EQ(ro.GetItemLevel(0), v >= 6 ? 1 : 0);
      EXPECT_EQ(ro.GetItemLevel(1), v >= 6 ? 2 : 0);
    }
  }
}

// Version 0 is the four signature bytes, the version byte and two zero counts of four bytes, 13 in
// all. Version 19 adds five empty strings at 4 bytes each, the comment and table counts, two flag
// bytes and the item count: 13 + 20 + 8 + 2 + 4 = 47.
TEST(LegacyFile, EmptyFilesHaveTheirDocumentedSizes) {
  EmptyMap v0;
  v0.version = 0;
  EXPECT_EQ(v0.Build().size(), 13u);
  EmptyMap v19;
  v19.version = 19;
  EXPECT_EQ(v19.Build().size(), 47u);

  TMap map(false);
  // A new map has today's date, which would add bytes to the output, so the properties are blanked
  // to match the builder's empty map.
  map.MapProps = {};
  EXPECT_EQ(Save(map, true).size(), 47u);
  EXPECT_EQ(Save(map, true), v19.Build().data);
  EmptyMap v15;
  v15.version = 15;
  // Comparing whole files checks the order of the fields and the version byte, which a matching
  // size alone would not.
  EXPECT_EQ(Save(map, false), v15.Build().data);
}

// In the first case E0 and 80 are single bytes that the default code page turns into a letter and
// the euro sign. With code page 1251 the bytes C4 E5 become two Cyrillic letters. From version 14
// on the same letters are stored as UTF-8, and a stray FF is replaced by the three bytes of
// U+FFFD.
TEST(LegacyFile, StringsBeforeVersion14UseTheAnsiCodePage) {
  struct Case {
    uint8_t version;
    std::string stored;
    const char* codePage;  // null: the default
    std::string expected;
  };
  const std::vector<Case> cases = {
      {13, "Citt\xE0 \x80", nullptr, "Città €"},
      {13, "\xC4\xE5", "1251", "Де"},
      {14, "Citt\xC3\xA0", nullptr, "Città"},                // UTF-8 from version 14 on
      {14, "Citt\xC3\xA0", "1251", "Città"},                 // the code page no longer matters
      {19, "bad \xFF end", nullptr, "bad \xEF\xBF\xBD end"},  // malformed UTF-8 made safe
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EmptyMap m;
    m.version = c.version;
    m.author = c.stored;
    TMap map(false);
    // Kept in a variable because Load receives just the raw pointer, so the code page must live
    // until the read has finished.
    const auto cp = c.codePage ? kv::TCodePage::Find(c.codePage) : nullptr;
    ASSERT_TRUE(Load(map, m.Build(), nullptr, cp.get()));
    EXPECT_EQ(map.MapProps.Author, c.expected);
  }
}

TEST(LegacyFile, Utf8StringLengthCountsBytes) {
  KvBytes b;
  // The name is one letter but two bytes. A reader that took the length as a number of letters
  // would stop one byte early and misread every field after it. The four zeros are the counts of
  // comments, objects, arrows and tables.
  b.Raw(std::string("KVX\x1A", 4)).Byte(14).Str("\xC3\xA8").Str("").Str("").Str("").Int(0).Int(0).Int(0).Int(0);
  b.Byte(0).Byte(0).Int(0);
  TMap map(false);
  std::string error;
  ASSERT_TRUE(Load(map, b, &error)) << error;
  EXPECT_EQ(map.MapProps.MapName, "è");
}

struct BadFile {
  const char* name;
  KvBytes bytes;
  const char* reason;  // the reader's reason
};

// A version-13 map with one table record; `id` writes the record's ID field.
KvBytes TableMap(const std::function<void(KvBytes&)>& id) {
  // Apart from the ID written by the callback the file is complete and valid, so a failure can
  // only come from the ID field.
  KvBytes b;
  b.Raw(std::string("KVX\x1A", 4)).Byte(13).Str("").Str("").Str("").Str("").Int(0).Int(0).Int(0).Int(1);
  id(b);
  // The eight numeric fields after the ID, followed by zero row heights and zero column widths.
  // The last three values are the two structure flags and the item count.
  for (int i = 0; i < 8; ++i) b.SizedInt(0);
  b.SizedInt(0).SizedInt(0);
  b.Byte(0).Byte(0).Int(0);
  return b;
}

std::vector<BadFile> BadFiles() {
  const std::string magic("KVX\x1A", 4);
  // The messages are compared word for word, so a changed wording in the reader has to be repeated
  // here.
  const char* const shortFile = "non è una mappa del formato precedente (file troppo corto)";
  const char* const truncated = "il file finisce a metà di un campo";
  std::vector<BadFile> cases;
  cases.push_back({"empty file", KvBytes{}, shortFile});
  cases.push_back({"short magic", KvBytes{}.Raw("KVX"), shortFile});
  // Thirteen bytes is the size of a complete empty version 0 map, so the length is not at fault
  // and the signature must be what is reported.
  cases.push_back({"wrong magic", KvBytes{}.Raw("KVY\x1A").Byte(0).Int(0).Int(0),
                   "non è una mappa del formato precedente (firma errata)"});
  cases.push_back({"version 20", KvBytes{}.Raw(magic).Byte(20).Int(0).Int(0),
                   "versione del formato 20 più recente di quelle conosciute (0-19)"});
  // The file ends right after the version byte and the reason is still the version, so an unknown
  // version is refused before any further field is read.
  cases.push_back({"version 255", KvBytes{}.Raw(magic).Byte(255),
                   "versione del formato 255 più recente di quelle conosciute (0-19)"});
  cases.push_back({"negative string length", KvBytes{}.Raw(magic).Byte(1).Int(-1), "lunghezza negativa di un testo"});
  cases.push_back({"string past the end", KvBytes{}.Raw(magic).Byte(1).Int(1000).Raw("abc"),
                   "un testo va oltre la fine del file"});
  // The count promises over two billion comments with no data behind it. The load has to end with
  // the missing data as its reason and not by preparing room for that many entries.
  cases.push_back({"huge comment count", KvBytes{}.Raw(magic).Byte(1).Str("").Str("").Str("").Str("").Int(0x7FFFFFFF),
                   truncated});
  // With no objects in the list even index 0 is out of range, so both the empty list and the
  // negative index below must be caught.
  cases.push_back({"arrow without objects", KvBytes{}.Raw(magic).Byte(0).Int(0).Int(1).Int(0).Int(0),
                   "un estremo di una freccia è fuori dall'elenco degli oggetti"});
  cases.push_back({"arrow end index negative", KvBytes{}.Raw(magic).Byte(0).Int(0).Int(1).Int(-1).Int(0),
                   "un estremo di una freccia è fuori dall'elenco degli oggetti"});
  // An error inside an object record carries the object's number and the total in front of the
  // reason.
  cases.push_back({"object count without its record", KvBytes{}.Raw(magic).Byte(0).Int(1).Int(0),
                   "nell'oggetto 1 di 1: il file finisce a metà di un campo"});
  KvBytes tableTooWide;
  tableTooWide.Raw(magic).Byte(13).Str("").Str("").Str("").Str("").Int(0).Int(0).Int(0).Int(1).Int(5).Raw("12345");
  cases.push_back({"sized value wider than its field", tableTooWide, "un valore è più grande del suo campo"});
  // Eight bytes over a four-byte field, the rest of the file complete: only
  // the width check stands between this record and the stack.
  cases.push_back({"table ID stored in eight bytes", TableMap([](KvBytes& b) { b.Int(8).Int(1).Int(2); }),
                   "un valore è più grande del suo campo"});
  KvBytes tableNegative;
  tableNegative.Raw(magic).Byte(13).Str("").Str("").Str("").Str("").Int(0).Int(0).Int(0).Int(1).Int(-4);
  cases.push_back({"negative sized value", tableNegative, "lunghezza negativa di un valore"});
  KvBytes rowCount;
  rowCount.Raw(magic).Byte(13).Str("").Str("").Str("").Str("").Int(0).Int(0).Int(0).Int(1);
  // Nine valid fields come first, so the reader reaches the row count. Its width is right and only
  // its value is absurd, so it takes the missing entries to end the read.
  for (int i = 0; i < 9; ++i) rowCount.SizedInt(0);
  rowCount.SizedInt(0x7FFFFFFF).SizedInt(1);
  cases.push_back({"row count beyond the data", rowCount, truncated});
  KvBytes items;
  // The item count times four bytes is 0x100000000, which wraps to zero in 32 bits. A size check
  // made in 32-bit arithmetic would let this count through.
  items.Raw(magic).Byte(5).Str("").Str("").Str("").Str("").Int(0).Int(0).Int(0).Byte(1).Int(0x40000000).Int(0).Int(0);
  cases.push_back({"read items beyond the data", items, truncated});
  return cases;
}

TEST(LegacyFile, MalformedFilesFailWithTheirReason) {
  for (const BadFile& c : BadFiles()) {
    SCOPED_TRACE(c.name);
    TMap map(false);
    std::string error;
    EXPECT_FALSE(Load(map, c.bytes, &error));
    EXPECT_EQ(error, c.reason);
  }
}

// Integers are little-endian in all four bytes: values of every byte order
// that tests of small numbers would not tell apart.
TEST(LegacyFile, IntegersUseAllFourBytesLittleEndian) {
  EmptyMap m;
  m.version = 13;
  // The value 65536 has its single set bit in the third byte, so a reader of 16 bits would give
  // zero. 0x00030002 would come out as 0x00020003 if the two halves were swapped, and the negative
  // value covers the sign.
  m.tables.push_back({0x7F010203, 2, 1, 0x01020304, -0x01020304, 70000, 0x00030002, 0, 0, {0x00030002, 65536}, {-2}});
  m.items = {{0x00010002, -1, 0x03000000}};
  TMap map(false);
  std::string error;
  ASSERT_TRUE(Load(map, m.Build(), &error)) << error;
  const kv::TTable& t = *map.Situation->Tables.at(0);
  EXPECT_EQ(t.ID, 0x7F010203);
  EXPECT_EQ(t.Top, 0x01020304);
  EXPECT_EQ(t.Left, -0x01020304);
  EXPECT_EQ(t.Width, 70000);
  EXPECT_EQ(t.Height, 0x00030002);
  EXPECT_EQ(t.RowHeight, (std::vector<int32_t>{0x00030002, 65536}));
  EXPECT_EQ(t.ColWidth, (std::vector<int32_t>{-2}));
  EXPECT_EQ(map.Situation->Structure->ReadOrder->Level.at(0), 0x03000000);
  // And the writer stores them the same way.
  KvBytes again;
  // Loading the saved bytes again shows that writer and reader agree; together with the checks
  // above on bytes made by the builder, a shared mistake in byte order cannot hide.
  again.data = Save(map, true);
  TMap back(false);
  ASSERT_TRUE(Load(back, again, &error)) << error;
  EXPECT_EQ(back.Situation->Tables.at(0)->Top, 0x01020304);
  EXPECT_EQ(back.Situation->Tables.at(0)->RowHeight, t.RowHeight);
}

// Cuts the file at each length from nothing up to one byte short. Each of these must fail, so no
// field at the end may be treated as optional. The chosen versions end differently: without a
// structure, with one, with tables before it, and with the language.
TEST(LegacyFile, EveryTruncationOfAValidFileFails) {
  for (uint8_t v : {0, 5, 13, 19}) {
    const KvBytes full = FullMap(v).Build();
    for (size_t n = 0; n < full.size(); ++n) {
      KvBytes cut;
      cut.data.assign(full.data.begin(), full.data.begin() + static_cast<std::ptrdiff_t>(n));
      TMap map(false);
      EXPECT_FALSE(Load(map, cut)) << "version " << int(v) << " cut at " << n;
    }
  }
}

TEST(LegacyFile, Version20LeavesTheSituationEmpty) {
  TMap map(false);
  KvBytes b;
  b.Raw(std::string("KVX\x1A", 4)).Byte(20).Int(0).Int(0);
  EXPECT_FALSE(Load(map, b));
  // The refusal comes before anything is put into the situation, so the map is still usable as an
  // empty one.
  EXPECT_TRUE(map.Situation->IsEmpty());
  EXPECT_TRUE(map.Situation->Tables.empty());
}

TEST(LegacyFile, WhatWasReadBeforeAnErrorStays) {
  EmptyMap m = FullMap(13);
  m.tables.push_back(m.tables[0]);
  KvBytes b = m.Build();
  // Cut inside the second table record.
  b.data.resize(b.size() - 2 - 4 * 8 - 40);
  TMap map(false);
  EXPECT_FALSE(Load(map, b));
  EXPECT_EQ(map.MapProps.Author, "Anna");
  // The first table is complete and stays; the one that was being read when the data ended is not
  // added.
  EXPECT_EQ(map.Situation->Tables.size(), 1u);
}

TEST(LegacyFile, ReadItemsResolveAgainstTheLists) {
  EmptyMap m;
  m.version = 6;
  // The second number is the item type. Types 0 and 1 refer to elements, and there are none here,
  // so their IDs become -1. A pause also has the ID -1, so the ID alone does not tell it from an
  // unresolved item; the type does. An unknown type such as 7 is kept as stored, again with the ID
  // -1.
  m.items = {{0, 0, 1}, {0, 1, 2}, {-1, -1, 0}, {3, -2, 0}, {2, 7, 0}};
  TMap map(false);
  ASSERT_TRUE(Load(map, m.Build()));
  const kv::TReadOrder& ro = *map.Situation->Structure->ReadOrder;
  ASSERT_EQ(ro.Count(), 5);
  // No objects or arrows: element items cannot resolve.
  EXPECT_EQ(ro.GetItemID(0), -1);
  EXPECT_EQ(ro.GetItemID(1), -1);
  EXPECT_EQ(ro.GetItemID(2), -1);
  EXPECT_EQ(ro.GetItemID(3), -2);
  EXPECT_EQ(ro.GetItemID(4), -1);
  EXPECT_EQ(ro.GetItemType(4), 7);
}

// A record has eleven fixed values, each stored as a four-byte length and four bytes of data,
// which makes 88. Every row height and column width adds another 8, so one row and two columns add
// 24.
TEST(LegacyFile, TableRecords) {
  struct Case {
    const char* name;
    EmptyMap::Table table;
    size_t recordSize;
  };
  const std::vector<Case> cases = {
      {"no rows and columns", {3, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}}, 88},
      {"two columns one row", {0, 1, 2, -5, 7, 200, 40, 1, 2, {40}, {120, 80}}, 88 + 3 * 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyMap m;
    m.version = 15;
    // Built with the table count already in place, so the difference in size is the record alone.
    const size_t without = m.Build().size();
    m.tables = {c.table};
    const KvBytes file = m.Build();
    EXPECT_EQ(file.size() - without, c.recordSize);
    TMap map(false);
    ASSERT_TRUE(Load(map, file));
    map.MapProps = {};
    // The writer gives back the same record.
    EXPECT_EQ(Save(map, false), file.data);
  }
}

TEST(LegacyFile, TableCountsOfZeroOrLessAddNothing) {
  const std::string magic("KVX\x1A", 4);
  for (int32_t count : {0, -1, -100}) {
    KvBytes b;
    b.Raw(magic).Byte(13).Str("").Str("").Str("").Str("").Int(0).Int(0).Int(0).Int(1);
    for (int i = 0; i < 9; ++i) b.SizedInt(i);
    // A count below zero is accepted and means no entries, unlike a negative length, which is an
    // error. No entries follow here, so a reader that took even one would eat into the structure
    // bytes and fail.
    b.SizedInt(count).SizedInt(count);
    b.Byte(0).Byte(0).Int(0);
    TMap map(false);
    std::string error;
    ASSERT_TRUE(Load(map, b, &error)) << error;
    ASSERT_EQ(map.Situation->Tables.size(), 1u);
    EXPECT_TRUE(map.Situation->Tables[0]->RowHeight.empty());
    EXPECT_TRUE(map.Situation->Tables[0]->ColWidth.empty());
  }
}

TEST(LegacyFile, ShortSizedValuesReplaceOnlyTheirBytes) {
  const std::string magic("KVX\x1A", 4);
  KvBytes b;
  b.Raw(magic).Byte(13).Str("").Str("").Str("").Str("").Int(0).Int(0).Int(0).Int(1);
  b.Int(1).Byte(9);  // ID stored in one byte
  for (int i = 0; i < 8; ++i) b.SizedInt(0);
  // A length of zero is followed by no data at all, so the counts keep the zero they start with.
  b.Int(0).Int(0);  // zero-size counts: no entries
  b.Byte(0).Byte(0).Int(0);
  TMap map(false);
  std::string error;
  ASSERT_TRUE(Load(map, b, &error)) << error;
  // A new table starts with the next free ID (0 here), of which byte 0 is replaced.
  EXPECT_EQ(map.Situation->Tables[0]->ID, 9);
}

// Both kinds of save must carry properties, tables, item types, levels and the edited mark. The
// language is the one difference: version 15 has no field for it, so it comes back empty after an
// ordinary save.
TEST(LegacyFile, SaveAndLoadKeepTheMap) {
  TMap source(false);
  ASSERT_TRUE(Load(source, FullMap(19).Build()));
  for (bool autoSave : {false, true}) {
    SCOPED_TRACE(autoSave ? "automatic save" : "ordinary save");
    const std::vector<uint8_t> bytes = Save(source, autoSave);
    // The version byte follows directly after the four signature bytes.
    EXPECT_EQ(bytes[4], autoSave ? 19 : 15);
    KvBytes file;
    file.data = bytes;
    TMap copy(false);
    ASSERT_TRUE(Load(copy, file));
    EXPECT_EQ(copy.MapProps.Author, "Anna");
    EXPECT_EQ(copy.MapProps.Comments, source.MapProps.Comments);
    EXPECT_EQ(copy.MapProps.MapLanguage, autoSave ? "it-IT" : "");
    ASSERT_EQ(copy.Situation->Tables.size(), 1u);
    EXPECT_EQ(copy.Situation->Tables[0]->ColWidth, source.Situation->Tables[0]->ColWidth);
    const kv::TReadOrder& a = *source.Situation->Structure->ReadOrder;
    const kv::TReadOrder& b = *copy.Situation->Structure->ReadOrder;
    EXPECT_EQ(b.ItemType, a.ItemType);
    EXPECT_EQ(b.Level, a.Level);
    EXPECT_TRUE(copy.Situation->Structure->Edited);
  }
}

TEST(LegacyFile, FilesOnDisk) {
  // The process number in the folder name keeps test runs that go on at the same time out of each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("kv_legacy_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "m.kv").string();

  TMap map(false);
  // Nothing has been written yet, so this load must fail and give a reason. The same path is saved
  // and read back further down.
  const kv::TResult<> missing = legacy::LoadFromFile(*map.Situation, path);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.Why().empty());
  EXPECT_FALSE(legacy::LoadFromFile(*map.Situation, dir.string())) << "a folder is no map";

  map.MapProps.Author = "Zoë";
  ASSERT_TRUE(legacy::SaveToFile(*map.Situation, path, false));
  TMap back(false);
  const kv::TResult<> loaded = legacy::LoadFromFile(*back.Situation, path);
  ASSERT_TRUE(loaded) << loaded.Why();
  EXPECT_EQ(back.MapProps.Author, "Zoë");
  // The parent folder does not exist. Saving reports failure and does not create it.
  EXPECT_FALSE(legacy::SaveToFile(*map.Situation, (dir / "missing" / "m.kv").string(), false));

  // The map's own load names the map after the file.
  TMap named(false);
  ASSERT_TRUE(legacy::LoadMapFromFile(named, path).Ok());
  // The name is the file name without its extension, and it counts as the map's own. The saving
  // call below instead stores the full file name, extension included, in the map's properties.
  EXPECT_EQ(named.name, "m");
  EXPECT_TRUE(named.HasOwnName);
  ASSERT_TRUE(legacy::SaveMapToFile(named, path, false));
  EXPECT_EQ(named.MapProps.MapName, "m.kv");
  std::filesystem::remove_all(dir);
}

}  // namespace
