// Delphi component property streams (the binary form of form files):
// a bounded reader of every value type, a writer that encodes values the way
// Delphi 2009 and later do, the identifier tables of named integers
// (colours, font charsets, cursors) and a form-file-like text dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/codepage.h"
#include "model/types.h"

namespace kv::rv {

// The value-type byte in front of every value.
enum TValueType : uint8_t {
  vaNull = 0x00,
  vaList = 0x01,
  vaInt8 = 0x02,
  vaInt16 = 0x03,
  vaInt32 = 0x04,
  vaExtended = 0x05,
  vaString = 0x06,
  vaIdent = 0x07,
  vaFalse = 0x08,
  vaTrue = 0x09,
  vaBinary = 0x0A,
  vaSet = 0x0B,
  vaLString = 0x0C,
  vaNil = 0x0D,
  vaCollection = 0x0E,
  vaSingle = 0x0F,
  vaCurrency = 0x10,
  vaDate = 0x11,
  vaWString = 0x12,
  vaInt64 = 0x13,
  vaUTF8String = 0x14,
  vaDouble = 0x15,  // Delphi; Free Pascal uses 0x15 for vaUString (UTF-16)
  vaQWord = 0x16,   // Free Pascal only
};

// What a decoded value holds.
enum class TValueKind : uint8_t {
  Null,        // vaNull
  Nil,         // vaNil
  Boolean,     // vaFalse / vaTrue: Int is 0 or 1
  Integer,     // vaInt8/16/32/64, vaQWord: Int (see IntUnsigned)
  Float,       // vaExtended, vaSingle, vaCurrency, vaDate, vaDouble: Float
  String,      // vaString, vaLString, vaWString, vaUTF8String, FPC vaUString: Text in UTF-8
  Ident,       // vaIdent: Text as stored
  Set,         // vaSet: Names as stored
  Binary,      // vaBinary: Bytes
  List,        // vaList: contents skipped
  Collection,  // vaCollection: contents skipped
};

struct TDelphiValue {
  uint8_t Type = vaNull;  // the value-type byte as found
  TValueKind Kind = TValueKind::Null;
  int64_t Int = 0;
  bool IntUnsigned = false;  // a vaQWord above INT64_MAX: Int holds its bits
  double Float = 0;
  std::string Text;
  std::vector<std::string> Names;
  TBytes Bytes;

  // The integer value when it is an integer within [lo, hi].
  std::optional<int64_t> IntegerIn(int64_t lo, int64_t hi) const;
};

// Reads values from a byte range. Every read checks the bytes that remain;
// the first failure is recorded and makes all later reads fail. Lists and
// collections nest at most kMaxDepth deep.
class TDelphiReader {
 public:
  static constexpr int kMaxDepth = 64;

  TDelphiReader(const uint8_t* data, size_t size, const TCodePage& ansi);

  bool Ok() const { return FError.empty(); }
  const std::string& Error() const { return FError; }
  size_t Position() const { return FPos; }
  size_t Remaining() const { return FSize - FPos; }
  // Records a failure (the first one wins) at the current position; returns false.
  bool Fail(const std::string& why);

  bool PeekByte(uint8_t& b);
  bool ReadByte(uint8_t& b);
  // A short string: one length byte and that many bytes, as stored.
  bool ReadShortString(std::string& s);

  // Reads one complete value. Lists and collections are skipped (their
  // kind is reported). 0x15 is read as Free Pascal's vaUString when
  // `stringExpected`, otherwise as Delphi's 8-byte vaDouble.
  bool ReadValue(TDelphiValue& v, bool stringExpected = false);
  bool SkipValue(bool stringExpected = false);

  // Structured reading of a collection: BeginCollection consumes 0x0E;
  // NextItem then either ends the collection (more = false, at 0x00) or
  // consumes an optional integer and the 0x01 that opens an item;
  // NextProperty either ends the item (more = false, at 0x00) or reads a
  // property name. The value after each name must be read or skipped.
  bool BeginCollection();
  bool NextItem(bool& more);
  bool NextProperty(std::string& name, bool& more);

  // Structured reading of a list: BeginList consumes 0x01; NextListValue
  // either ends the list (more = false, at 0x00) or leaves the next value
  // to be read.
  bool BeginList();
  bool NextListValue(bool& more);

  // The value of a collection item's optional leading integer, if the last
  // NextItem met one.
  const std::optional<int64_t>& ItemIndex() const { return FItemIndex; }

 private:
  bool Need(size_t n);
  bool Enter();
  void Leave() { --FDepth; }
  uint64_t ReadLE(size_t n);  // after Need(n)
  bool ReadLength(uint32_t& n, size_t unit);
  bool ReadUtf16(std::string& text);
  bool SkipListBody();
  bool SkipCollectionBody();

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  const TCodePage& FAnsi;
  int FDepth = 0;
  std::string FError;
  std::optional<int64_t> FItemIndex;
};

// Builds a property stream.
class TDelphiWriter {
 public:
  const TBytes& Data() const { return FData; }
  TBytes Take() { return std::move(FData); }

  void WriteByte(uint8_t b) { FData.push_back(b); }
  // A short string; longer input is cut to 255 bytes.
  void WriteShortString(std::string_view s);
  void WriteName(std::string_view name) { WriteShortString(name); }

  // The smallest of vaInt8 / vaInt16 / vaInt32 / vaInt64 that holds v.
  void WriteInteger(int64_t v);
  void WriteBoolean(bool v) { WriteByte(v ? vaTrue : vaFalse); }
  void WriteIdent(std::string_view ident);
  // UTF-8 text: pure ASCII as vaString (up to 255 bytes) or vaLString;
  // otherwise vaUTF8String when that is shorter than UTF-16, else vaWString.
  // Malformed UTF-8 is written as U+FFFD.
  void WriteString(std::string_view utf8);
  void WriteSet(const std::vector<std::string_view>& members);
  void WriteBinary(const uint8_t* data, size_t size);
  // Named values as identifiers, other values as integers.
  void WriteColor(TColor c);
  void WriteCharset(int32_t charset);
  void WriteCursor(int32_t cursor);

  void BeginCollection() { WriteByte(vaCollection); }
  void BeginItem() { WriteByte(vaList); }
  void EndList() { WriteByte(vaNull); }

 private:
  void WriteLE(uint64_t v, size_t n);
  TBytes FData;
};

// Identifier tables. Lookups by name ignore case; the name of a value is
// the one Delphi writes (aliases are only read).
std::optional<TColor> ColorFromIdent(std::string_view name);
std::string_view ColorIdent(TColor c);  // empty when the value has no name
std::optional<int32_t> CharsetFromIdent(std::string_view name);
std::string_view CharsetIdent(int32_t charset);
std::optional<int32_t> CursorFromIdent(std::string_view name);
std::string_view CursorIdent(int32_t cursor);

// ASCII case-insensitive equality, as Delphi compares property names.
bool SameName(std::string_view a, std::string_view b);

// UTF-8 to UTF-16 code units (malformed input gives U+FFFD) and back
// (unpaired surrogates give U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(const std::u16string& units);

// The value of an x87 80-bit extended number (10 bytes, little-endian).
double DecodeExtended(const uint8_t bytes[10]);

// A collection value (starting with 0x0E) in the text syntax of form files:
// "<", "item" ... "end", ">"; strings quoted with #nnn for other characters,
// sets in brackets, binary data in braces. 8-bit strings are decoded with
// `ansi`. When malformed, a failure with the reader's error.
TResult<std::string> DumpDelphiCollection(const uint8_t* data, size_t size, const TCodePage& ansi);

}  // namespace kv::rv
