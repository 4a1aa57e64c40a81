/*
 * Reads and writes a concept map in a versioned little-endian binary format: a magic number, a
 * version byte, map properties, record counts, then objects, arrows, tables and the reading
 * structure. TRecordReader and TRecordWriter supply the primitives, and the version byte decides
 * which fields the reader expects, so the two sides must agree field by field and in the same
 * order. Objects come before arrows because an arrow refers to its ends by position in the object
 * list. Format errors travel as exceptions inside the reader and reach callers of the load
 * functions as a TResult.
 */
#include "legacy/legacyfile.h"

#include <cstring>
#include <unordered_map>

#include "base/bytes.h"
#include "base/files.h"
#include "base/sysutil.h"
#include "model/globals.h"

// Version gates below are written on the version byte (0..19).

namespace kv::legacy {

namespace {

constexpr size_t BlockChunk = 8192;
using bytes::LoadLE32;
using bytes::StoreLE32;

}  // namespace

// ---------------------------------------------------------------------------
// Primitive reads

int32_t TRecordReader::ReadInt32() {
  uint8_t b[4];
  FIn.ReadExact(b, 4);
  return LoadLE32(b);
}

uint8_t TRecordReader::ReadByte() {
  uint8_t b;
  FIn.ReadExact(&b, 1);
  return b;
}

// No length precedes this text in the file: the caller supplies the byte count, and the bytes go
// through the ANSI code page whatever the version.
std::string TRecordReader::ReadAnsiChars(size_t n) {
  std::string bytes(n, '\0');
  FIn.ReadExact(bytes.data(), n);
  return FAnsi.Decode(bytes);
}

// Checks a length against the bytes left before a caller allocates for it, so a corrupt length
// cannot request a huge buffer. With 40 bytes left, a length of 100 throws, while 40 passes;
// `what` names the item in the message.
int32_t TRecordReader::ReadLength(const char* what) {
  const int32_t n = ReadInt32();
  if (n < 0) throw TFormatError(std::string("lunghezza negativa di ") + what);
  if (static_cast<uint64_t>(n) > FIn.Remaining()) throw TFormatError(std::string(what) + " va oltre la fine del file");
  return n;
}

// Text before version 14 is in the ANSI code page; from 14 on it is UTF-8, which still goes
// through SanitizeUtf8 because the file's bytes may be malformed.
std::string TRecordReader::ReadString() {
  const int32_t n = ReadLength("un testo");
  std::string bytes(static_cast<size_t>(n), '\0');
  FIn.ReadExact(bytes.data(), bytes.size());
  if (FVersion < 14) return FAnsi.Decode(bytes);
  return SanitizeUtf8(bytes.data(), bytes.size());
}

// The stored value may be shorter than the field: just its first n bytes are replaced and the rest
// keep what the caller put there. A longer value throws before the field is touched.
void TRecordReader::ReadSized(void* field, size_t width) {
  const int32_t n = ReadLength("un valore");
  if (static_cast<size_t>(n) > width) throw TFormatError("un valore è più grande del suo campo");
  FIn.ReadExact(field, static_cast<size_t>(n));
}

// The current value is laid out in little-endian order first, so a short value replaces its low
// bytes on any host. If v is 300 (0x012C) and the file holds the single byte 5, the result is
// 0x0105, or 261; a length of zero leaves v as it was.
void TRecordReader::ReadSized(int32_t& v) {
  uint8_t b[4];
  StoreLE32(b, v);
  ReadSized(b, 4);
  v = LoadLE32(b);
}

void TRecordReader::ReadSized(uint8_t& v) { ReadSized(&v, 1); }

// Goes through a byte because storing anything but 0 or 1 directly in a bool would be undefined;
// any nonzero byte becomes true, and a length of zero keeps the present value.
void TRecordReader::ReadSized(bool& v) {
  uint8_t b = v ? 1 : 0;
  ReadSized(&b, 1);
  v = b != 0;
}

// Replaces the content of `out`, copying through a fixed stack buffer: a block of 20000 bytes
// arrives as 8192, 8192 and 3616. An empty block leaves `out` empty.
void TRecordReader::ReadBlock(TBytes& out) {
  const int32_t n = ReadLength("un blocco");
  out.clear();
  out.reserve(static_cast<size_t>(n));
  uint8_t buf[BlockChunk];
  for (size_t left = static_cast<size_t>(n); left > 0;) {
    const size_t chunk = left < BlockChunk ? left : BlockChunk;
    FIn.ReadExact(buf, chunk);
    out.insert(out.end(), buf, buf + chunk);
    left -= chunk;
  }
}

// ---------------------------------------------------------------------------
// Primitive writes

void TRecordWriter::WriteInt32(int32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  FOut.Write(b, 4);
}

void TRecordWriter::WriteByte(uint8_t v) { FOut.Write(&v, 1); }

void TRecordWriter::WriteString(const std::string& utf8) {
  WriteInt32(static_cast<int32_t>(utf8.size()));
  FOut.Write(utf8.data(), utf8.size());
}

void TRecordWriter::WriteBytes(const void* data, size_t n) { FOut.Write(data, n); }

// Writes the full width as the length prefix, the counterpart of ReadSized, which accepts lengths
// up to that width.
void TRecordWriter::WriteSized(const void* field, size_t width) {
  WriteInt32(static_cast<int32_t>(width));
  FOut.Write(field, width);
}

void TRecordWriter::WriteSized(int32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  WriteSized(b, 4);
}

void TRecordWriter::WriteSized(uint8_t v) { WriteSized(&v, 1); }
void TRecordWriter::WriteSized(bool v) { WriteSized(static_cast<uint8_t>(v ? 1 : 0)); }

void TRecordWriter::WriteBlock(const TBytes& data) {
  WriteInt32(static_cast<int32_t>(data.size()));
  FOut.Write(data.data(), data.size());
}

// ---------------------------------------------------------------------------
// Table record

void LoadTableFromStream(TTable& t, TRecordReader& in) {
  // Tables entered the format at version 13, so for older versions nothing is consumed and the
  // table stays unchanged.
  if (in.Version() < 13) return;
  for (int32_t* f : {&t.ID, &t.nRows, &t.nCols, &t.Top, &t.Left, &t.Width, &t.Height, &t.DispX, &t.DispY})
    in.ReadSized(*f);
  // Every entry takes at least four bytes, so the lists grow only as far as
  // the file really goes.
  for (std::vector<int32_t>* list : {&t.RowHeight, &t.ColWidth}) {
    list->clear();
    // Starts at zero because ReadSized keeps the bytes a short value does not cover; the same
    // holds for `v` below.
    int32_t count = 0;
    in.ReadSized(count);
    for (int32_t i = 0; i < count; ++i) {
      int32_t v = 0;
      in.ReadSized(v);
      list->push_back(v);
    }
  }
}

// The field order here must stay the same as in LoadTableFromStream, since nothing in the record
// identifies a field.
void SaveTableToStream(const TTable& t, TRecordWriter& out) {
  for (int32_t v : {t.ID, t.nRows, t.nCols, t.Top, t.Left, t.Width, t.Height, t.DispX, t.DispY}) out.WriteSized(v);
  for (const std::vector<int32_t>* list : {&t.RowHeight, &t.ColWidth}) {
    out.WriteSized(static_cast<int32_t>(list->size()));
    for (int32_t v : *list) out.WriteSized(v);
  }
}

// ---------------------------------------------------------------------------
// Whole file

namespace {

// Runs one record reader; an error in it names the record.
template <class Read>
void ReadRecord(const char* what, int32_t i, int32_t count, Read read) {
  try {
    read();
  } catch (const TFormatError& e) {
    // Positions are shown from one: an error at index 2 of 10 objects begins "nell'oggetto 3 di
    // 10: ". Exceptions of other types pass through unchanged.
    throw TFormatError(std::string(what) + " " + std::to_string(i + 1) + " di " + std::to_string(count) + ": " +
                       e.what());
  }
}

void ReadFile(TSituation& sit, TInStream& in, const TCodePage& ansi) {
  char magic[4];
  if (in.Size() < sizeof magic) throw TFormatError("non è una mappa del formato precedente (file troppo corto)");
  in.ReadExact(magic, sizeof magic);
  if (std::memcmp(magic, Magic, sizeof magic) != 0)
    throw TFormatError("non è una mappa del formato precedente (firma errata)");
  uint8_t v;
  in.ReadExact(&v, 1);
  if (v > LatestVersion)
    throw TFormatError("versione del formato " + std::to_string(v) + " più recente di quelle conosciute (0-19)");
  TRecordReader r(in, v, ansi);

  TMap* map = sit.Map();
  TMapProperties unbound;
  // Without a map the properties still have to be read, to move the stream on to the counts, so
  // they land in a local that is discarded.
  TMapProperties& props = map ? map->MapProps : unbound;
  if (v >= 1) {
    props.MapName = r.ReadString();
    props.Author = r.ReadString();
    props.ClassName = r.ReadString();
    props.Date = r.ReadString();
    const int32_t comments = r.ReadInt32();
    for (int32_t i = 0; i < comments; ++i) props.Comments.push_back(r.ReadString());
  }
  if (v >= 19) props.MapLanguage = r.ReadString();

  // All the counts stand together ahead of the first record. A negative count simply makes its
  // loop run zero times.
  const int32_t objects = r.ReadInt32();
  const int32_t arrows = r.ReadInt32();
  const int32_t tables = v >= 13 ? r.ReadInt32() : 0;
  // Every record takes bytes of the file, so the lists grow only as far as
  // the file really goes.
  for (int32_t i = 0; i < objects; ++i) {
    auto obj = std::make_unique<TMapObj>(map);
    ReadRecord("nell'oggetto", i, objects, [&] { LoadFromStream(*obj, r); });
    sit.Objects.push_back(std::move(obj));
  }
  for (int32_t i = 0; i < arrows; ++i) {
    const int32_t first = r.ReadInt32();
    const int32_t second = r.ReadInt32();
    // All objects are loaded by now, so both positions can be checked before they index the list.
    // With 5 objects, 0 to 4 are accepted.
    if (first < 0 || first >= sit.ObjectCount() || second < 0 || second >= sit.ObjectCount())
      throw TFormatError("un estremo di una freccia è fuori dall'elenco degli oggetti");
    auto arrow = std::make_unique<TArrow>(map, sit.Objects[first].get(), sit.Objects[second].get());
    ReadRecord("nella freccia", i, arrows, [&] { LoadFromStream(*arrow, r); });
    sit.Arrows.push_back(std::move(arrow));
  }
  for (int32_t i = 0; i < tables; ++i) {
    // The record sets every field, so the table is made unbound: a new
    // table's search for the highest ID would make loading quadratic.
    auto t = std::make_unique<TTable>(nullptr);
    LoadTableFromStream(*t, r);
    t->Map = map;
    sit.Tables.push_back(std::move(t));
  }
  if (v >= 5) {
    TStructure& st = *sit.Structure;
    st.HasStructure = r.ReadByte() != 0;
    if (v >= 10) st.Edited = r.ReadByte() != 0;
    const int32_t items = r.ReadInt32();
    for (int32_t i = 0; i < items; ++i) {
      const int32_t index = r.ReadInt32();
      const int32_t type = r.ReadInt32();
      // Items had no level before version 6, and those files get level 0.
      const int32_t level = v >= 6 ? r.ReadInt32() : 0;
      st.ReadOrder->AddItem(index, -1, type, level);
    }
    // Runs once all items are in, as the counterpart of the IDsToIndexes call that precedes
    // writing them.
    sit.IndexesToIDs();
  }
}

}  // namespace

// Clears the situation first so that loaded records never mix with earlier ones. ReadFile throws
// on bad input, and Guarded turns that into the result; without a code page in the options the
// default one is used.
TResult<> LoadFromStream(TSituation& sit, TInStream& in, const TLoadOptions& options) {
  sit.Clear();
  const TCodePage& ansi = options.AnsiCodePage ? *options.AnsiCodePage : TCodePage::Default();
  return Guarded([&] { ReadFile(sit, in, ansi); });
}

TResult<> LoadFromFile(TSituation& sit, const std::string& FileName, const TLoadOptions& options,
                       struct stat* opened) {
  sit.Clear();
  if (std::string problem = RegularFileProblem(FileName); !problem.empty()) return Failed(std::move(problem));
  try {
    TFileInStream in(FileName);
    // Filled as soon as the file is open, so the caller has it even if the content then fails to
    // load; if opening fails it is left untouched.
    if (opened) *opened = in.Opened();
    return LoadFromStream(sit, in, options);
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

// Writes the layout ReadFile expects. The table of positions spares a search of the list for every
// arrow end: with objects A, B, C, an arrow from C to A is stored as 2, 0. An end that is not in
// the list throws std::logic_error, by which time part of the output has been written.
void SaveToStream(TSituation& sit, TOutStream& out, bool AutoSave) {
  // Arrows store their end objects as positions in the object list.
  std::unordered_map<const TMapObj*, int32_t> positions;
  positions.reserve(sit.Objects.size());
  for (size_t i = 0; i < sit.Objects.size(); ++i) positions.emplace(sit.Objects[i].get(), static_cast<int32_t>(i));
  auto positionOf = [&](const TMapObj* o) {
    const auto it = positions.find(o);
    if (it == positions.end()) throw std::logic_error("una freccia collega un oggetto che non è nella mappa");
    return it->second;
  };
  TRecordWriter w(out);
  out.Write(Magic, sizeof Magic);
  // The version byte must match the fields that follow: the language is written just for an
  // autosave, and the reader expects it from version 19 on, so AutoSaveVersion must reach 19 and
  // SaveVersion must stay below it.
  w.WriteByte(AutoSave ? AutoSaveVersion : SaveVersion);
  const TMap* map = sit.Map();
  const TMapProperties unbound;
  const TMapProperties& props = map ? map->MapProps : unbound;
  w.WriteString(props.MapName);
  w.WriteString(props.Author);
  w.WriteString(props.ClassName);
  w.WriteString(props.Date);
  w.WriteInt32(static_cast<int32_t>(props.Comments.size()));
  for (const std::string& c : props.Comments) w.WriteString(c);
  if (AutoSave) w.WriteString(props.MapLanguage);
  w.WriteInt32(sit.ObjectCount());
  w.WriteInt32(sit.ArrowCount());
  w.WriteInt32(static_cast<int32_t>(sit.Tables.size()));
  for (const auto& o : sit.Objects) SaveToStream(*o, w, AutoSave);
  for (const auto& a : sit.Arrows) {
    w.WriteInt32(positionOf(a->Obj[0]));
    w.WriteInt32(positionOf(a->Obj[1]));
    SaveToStream(*a, w, AutoSave);
  }
  for (const auto& t : sit.Tables) SaveTableToStream(*t, w);
  const TStructure& st = *sit.Structure;
  w.WriteByte(st.HasStructure ? 1 : 0);
  w.WriteByte(st.Edited ? 1 : 0);
  const TReadOrder& ro = *st.ReadOrder;
  w.WriteInt32(ro.Count());
  // Must come before the loop, which writes the converted entries.
  sit.IDsToIndexes();
  for (int32_t i = 0; i < ro.Count(); ++i) {
    w.WriteInt32(ro.Item[i]);
    w.WriteInt32(ro.ItemType[i]);
    w.WriteInt32(ro.Level[i]);
  }
}

// False means the file could not be opened; exceptions thrown while writing or closing are not
// caught here.
bool SaveToFile(TSituation& sit, const std::string& FileName, bool AutoSave) {
  std::unique_ptr<TFileOutStream> out;
  try {
    out = std::make_unique<TFileOutStream>(FileName);
  } catch (const TLegacyError&) {
    return false;
  }
  SaveToStream(sit, *out, AutoSave);
  out->Close();
  return true;
}

TResult<> LoadMapFromFile(TMap& map, const std::string& FileName, const TLoadOptions& options) {
  TResult<> ok = LoadFromFile(*map.Situation, FileName, options);
  map.name = TMap::GetMapName(FileName);
  map.FileName = FileName;
  map.HasOwnName = true;
  // Files before version 19 carry no language, so the user's spell-check language fills the gap; a
  // language read from the file is kept.
  if (map.MapProps.MapLanguage.empty()) map.MapProps.MapLanguage = UserParams().SpellCheck.LangCode;
  return ok;
}

bool SaveMapToFile(TMap& map, const std::string& FileName, bool AutoSave) {
  if (!SaveToFile(*map.Situation, FileName, AutoSave)) return false;
  // An autosave leaves the map's name, path and save point alone, so the map still belongs to the
  // file the user chose.
  if (!AutoSave) {
    map.name = TMap::GetMapName(FileName);
    map.FileName = FileName;
    // Accepts both separators, so "maps/rete.x" and "maps\rete.x" both give "rete.x"; a name
    // without a separator is used whole.
    const size_t slash = FileName.find_last_of("/\\");
    map.MapProps.MapName = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    map.HasOwnName = true;
    map.SetSavePoint();
  }
  return true;
}

}  // namespace kv::legacy
