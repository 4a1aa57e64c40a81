// The legacy single-file map format (".kv"), all twenty versions.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "legacy/streams.h"
#include "model/codepage.h"
#include "model/map.h"

namespace kv::legacy {

// Version bytes 0..19 stand for kvFmtVersion001..kvFmtVersion020.
enum TKVFormatVersion : uint8_t {
  kvFmtVersion001 = 0, kvFmtVersion002, kvFmtVersion003, kvFmtVersion004, kvFmtVersion005,
  kvFmtVersion006, kvFmtVersion007, kvFmtVersion008, kvFmtVersion009, kvFmtVersion010,
  kvFmtVersion011, kvFmtVersion012, kvFmtVersion013, kvFmtVersion014, kvFmtVersion015,
  kvFmtVersion016, kvFmtVersion017, kvFmtVersion018, kvFmtVersion019, kvFmtVersion020
};
constexpr uint8_t LatestVersion = kvFmtVersion020;
constexpr uint8_t SaveVersion = kvFmtVersion016;      // ordinary save (byte 15)
constexpr uint8_t AutoSaveVersion = kvFmtVersion020;  // automatic save (byte 19)
constexpr char Magic[4] = {'K', 'V', 'X', 0x1A};

struct TLoadOptions {
  // Code page of the strings of files older than version 14; Windows-1252 when none.
  const TCodePage* AnsiCodePage = nullptr;
};

// Reads the primitive encodings of one load. Every length is checked against
// the bytes that remain; a bad one throws TFormatError.
class TRecordReader {
 public:
  TRecordReader(TInStream& in, uint8_t version, const TCodePage& ansi) : FIn(in), FVersion(version), FAnsi(ansi) {}

  uint8_t Version() const { return FVersion; }
  TInStream& Stream() { return FIn; }
  int32_t ReadInt32();
  uint8_t ReadByte();
  // n raw bytes taken as text in the ANSI code page.
  std::string ReadAnsiChars(size_t n);
  // int32 byte count, then the bytes: code page text before version 14, UTF-8 after.
  std::string ReadString();
  // int32 size n (at most width), then n bytes over the first n bytes of the field.
  void ReadSized(void* field, size_t width);
  void ReadSized(int32_t& v);
  void ReadSized(bool& v);
  void ReadSized(uint8_t& v);
  // int32 size, then the bytes as they are.
  void ReadBlock(TBytes& out);

 private:
  int32_t ReadLength(const char* what);
  TInStream& FIn;
  uint8_t FVersion;
  const TCodePage& FAnsi;
};

class TRecordWriter {
 public:
  explicit TRecordWriter(TOutStream& out) : FOut(out) {}
  void WriteInt32(int32_t v);
  void WriteByte(uint8_t v);
  void WriteString(const std::string& utf8);
  // The bytes as they are, without a size.
  void WriteBytes(const void* data, size_t n);
  void WriteSized(const void* field, size_t width);
  void WriteSized(int32_t v);
  void WriteSized(bool v);
  void WriteSized(uint8_t v);
  void WriteBlock(const TBytes& data);

 private:
  TOutStream& FOut;
};

// Reads a whole legacy file into the situation (emptied first). A failure,
// saying why, when the file is missing, is not a legacy map, is of a newer
// version or fails to read. What was read before an error stays.
// The reader only reads: each picture stays as its stored kind and bytes
// (TStoredPicture) and each title as the file has it, boxes as stored. A
// map is whole once its pictures are decoded (images::DecodePictures) and
// then its titles laid out (LayOutTitles), in that order.
// `opened` (when given) receives what the system said of the file once it
// was open, before any of it was read.
TResult<> LoadFromFile(TSituation& sit, const std::string& FileName, const TLoadOptions& options = {},
                       struct stat* opened = nullptr);
TResult<> LoadFromStream(TSituation& sit, TInStream& in, const TLoadOptions& options = {});

// Writes version 19 (AutoSave) or 15. False only when the file cannot be
// created; other write errors throw.
bool SaveToFile(TSituation& sit, const std::string& FileName, bool AutoSave);
void SaveToStream(TSituation& sit, TOutStream& out, bool AutoSave);

// Table record (file versions 13 and later).
void LoadTableFromStream(TTable& table, TRecordReader& in);
void SaveTableToStream(const TTable& table, TRecordWriter& out);

// Object record, read into a newly created object. The embedded picture is
// kept as stored. The writer stores the deep fill colour only when AutoSave
// (version 19 rather than 15).
void LoadFromStream(TMapObj& obj, TRecordReader& in);
void SaveToStream(const TMapObj& obj, TRecordWriter& out, bool AutoSave);

// Arrow record, read into an arrow created with its two end objects. The
// writer stores the full parameters (curve and control point) only when
// AutoSave.
void LoadFromStream(TArrow& arrow, TRecordReader& in);
void SaveToStream(const TArrow& arrow, TRecordWriter& out, bool AutoSave);

// Link record, the same in every version.
void LoadFromStream(TLink& link, TRecordReader& in);
void SaveToStream(const TLink& link, TRecordWriter& out, bool AutoSave);

// Language code of the numbers that versions 9 to 14 store.
std::string LangCodeOfNumber(int32_t number);

// The map's own load and save: the situation's, then naming (and on saving
// the save point). The loaded map's pictures, titles and tables are then
// the caller's steps: decoding, title layout, ArrangeAllTables.
TResult<> LoadMapFromFile(TMap& map, const std::string& FileName, const TLoadOptions& options = {});
bool SaveMapToFile(TMap& map, const std::string& FileName, bool AutoSave);

}  // namespace kv::legacy
