// The RVF reader: the character sets of 8-bit text, the byte-level scanner,
// record headers and the records of a stream into a document.
#include "base/sysutil.h"
#include "richtext/rvf.h"

#include <iconv.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

#include "base/bytes.h"
#include "richtext/rvf_internal.h"
#include "richtext/stylestream.h"

namespace kv::rv {

using namespace rvf;

namespace {

// Thrown through Fail from any depth of the parse. Nothing in between catches it, so it unwinds to
// ReadRVF, which turns it into the error text and a false result.
class TRVFError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& why) { throw TRVFError(why); }

// ---------------------------------------------------------------------------
// Character sets

const char* CharsetCodePage(int32_t charset) {
  // Null means "no page of its own" and makes DecodeCharsetText use the caller's page. Charset 1
  // takes that path, while charset 0 is pinned to CP1252 whatever the caller's page is.
  switch (charset) {
    case 0: return "CP1252";
    case 161: return "CP1253";
    case 162: return "CP1254";
    case 177: return "CP1255";
    case 178: return "CP1256";
    case 186: return "CP1257";
    case 204: return "CP1251";
    case 238: return "CP1250";
    case 222: return "CP874";
    case 163: return "CP1258";
    case 128: return "CP932";
    case 134: return "CP936";
    case 129: return "CP949";
    case 136: return "CP950";
    default: return nullptr;
  }
}

// Multi-byte code pages go through iconv; undecodable bytes become U+FFFD.
std::string IconvDecode(const std::string& bytes, const char* codePage) {
  // If iconv cannot open the conversion, the result is an empty string, not an exception, so
  // reading goes on.
  iconv_t cd = iconv_open("UTF-8", codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  char buf[1024];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* outp = buf;
    size_t outLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    // Appended before the result is checked, because a failing call may already have converted the
    // bytes ahead of the bad one.
    out.append(buf, static_cast<size_t>(outp - buf));
    // E2BIG only means the 1024-byte buffer is full, and the next turn goes on with it emptied.
    // Any other error stands on a bad or cut-off sequence: one byte is given up for one U+FFFD,
    // which guarantees progress, and the last iconv call resets the shift state before going on.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      AppendUtf8(out, 0xFFFD);
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// Tries three sources in order: the caller's page for charsets without one, then the built-in
// single-byte tables, then iconv for pages TCodePage does not find.
std::string DecodeCharsetText(const std::string& bytes, int32_t charset, const TCodePage& ansi) {
  const char* cp = CharsetCodePage(charset);
  if (!cp) return ansi.Decode(bytes);
  if (auto single = TCodePage::Find(cp)) return single->Decode(bytes);
  return IconvDecode(bytes, cp);
}

namespace {

// ---------------------------------------------------------------------------
// Reading

TBytes HexDecode(const std::string& line) {
  // Digits are taken in pairs, so an odd count can never be whole bytes. An empty line passes and
  // gives an empty array; "4F" gives 4 * 16 + 15 = 79.
  if (line.size() % 2 != 0) Fail("odd number of hex digits");
  TBytes out;
  out.reserve(line.size() / 2);
  for (size_t i = 0; i < line.size(); i += 2) {
    const int hi = bytes::HexDigitValue(line[i]), lo = bytes::HexDigitValue(line[i + 1]);
    if (hi < 0 || lo < 0) Fail("bad hex digit");
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// UTF-16LE units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const uint8_t* p, size_t units) {
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char32_t u = static_cast<char32_t>(p[2 * i] | p[2 * i + 1] << 8);
    // The bound on i + 1 keeps the look-ahead inside the buffer when a high surrogate is the last
    // unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t lo = static_cast<char32_t>(p[2 * i + 2] | p[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
        // i skips the low half, which would otherwise be written again as an unpaired surrogate.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, u);
  }
  return out;
}

// The byte-level scanner of an RVF stream.
class TScanner {
 public:
  // Keeps only a pointer to the caller's bytes, so they must outlive the scanner.
  TScanner(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

  bool AtEnd() const { return FPos >= FSize; }

  // A text line: up to CR, LF or NUL; then one CR and one LF are skipped (a
  // NUL is skipped alone). With crlf, the line must end with exactly CR LF.
  std::string Line(bool crlf = false) {
    // Having no bytes left is an error, unlike an empty line. A last line that simply runs to the
    // end of the stream without a line end is accepted.
    if (AtEnd()) Fail("stream ends inside a record");
    const size_t start = FPos;
    while (FPos < FSize && FData[FPos] != '\r' && FData[FPos] != '\n' && FData[FPos] != 0) ++FPos;
    std::string line(reinterpret_cast<const char*>(FData + start), FPos - start);
    if (crlf) {
      // A binary block starts right after this line, so its first byte must not be taken for part
      // of the line end. A block of 10 bytes starts with the byte 0A, which the lenient skipping
      // below would swallow after a lone CR.
      if (FSize - FPos < 2 || FData[FPos] != '\r' || FData[FPos + 1] != '\n')
        Fail("line before binary data does not end with CR LF");
      FPos += 2;
      return line;
    }
    // Noted before FPos moves, while the line end is still ahead. The crlf branch returns earlier
    // and leaves the flag as it was, so it speaks only for the last lenient read.
    FEndedCRLF = FSize - FPos >= 2 && FData[FPos] == '\r' && FData[FPos + 1] == '\n';
    if (FPos < FSize && FData[FPos] == 0) {
      ++FPos;
      return line;
    }
    // The order matters: CR LF counts as one line end, but LF CR ends this line at the LF and
    // leaves the CR to end an empty line after it.
    if (FPos < FSize && FData[FPos] == '\r') ++FPos;
    if (FPos < FSize && FData[FPos] == '\n') ++FPos;
    return line;
  }

  // Whether the last line read ended with exactly CR LF.
  bool EndedCRLF() const { return FEndedCRLF; }

  // Int32 length, then that many bytes.
  TBytes Block() {
    // The length is compared with the bytes left before anything is allocated, so a huge or
    // negative length fails without costing memory. A length of 5 with 3 bytes left fails; a
    // length of 0 gives an empty block.
    if (FSize - FPos < 4) Fail("stream ends inside a block length");
    const int32_t n = bytes::LoadLE32(FData + FPos);
    FPos += 4;
    if (n < 0 || static_cast<size_t>(n) > FSize - FPos) Fail("block longer than the stream");
    TBytes out(FData + FPos, FData + FPos + n);
    FPos += static_cast<size_t>(n);
    return out;
  }

  // UTF-16LE units up to U+2029, U+0000 or the end; the separator is consumed.
  std::string UnicodeLine() {
    if (AtEnd()) Fail("stream ends inside a record");
    const size_t start = FPos;
    // Units are counted from the start of the line, not from an even address or offset, since the
    // header before it can have any length.
    while (FSize - FPos >= 2) {
      const uint16_t u = static_cast<uint16_t>(FData[FPos] | FData[FPos + 1] << 8);
      if (u == 0x2029 || u == 0) break;
      FPos += 2;
    }
    std::string text = Utf16ToUtf8(FData + start, (FPos - start) / 2);
    // Two bytes left here can only mean that the loop stopped at a separator. Otherwise the text
    // ran to the end of the stream, with at most one byte over.
    if (FSize - FPos >= 2) FPos += 2;  // the separator
    else FPos = FSize;                 // a dangling odd byte ends the stream
    return text;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  // Never passes FSize; every unsigned FSize - FPos above depends on that, as it would otherwise
  // wrap to a huge count.
  size_t FPos = 0;
  bool FEndedCRLF = false;
};

// Splits a header line into tokens: integers or double-quoted strings with
// doubled quotes; tokens are separated by single spaces.
class THeader {
 public:
  // Copies the line, so the header can still be parsed after more lines have been taken from the
  // scanner.
  explicit THeader(const std::string& line) : FLine(line) {}

  // Also moves past spaces. NextIsQuoted and Token rely on this to stand on the first character of
  // a token, so it cannot become const.
  bool AtEnd() {
    while (FPos < FLine.size() && FLine[FPos] == ' ') ++FPos;
    return FPos >= FLine.size();
  }
  bool NextIsQuoted() {
    AtEnd();
    return FPos < FLine.size() && FLine[FPos] == '"';
  }
  // A raw token (quoted strings keep their quotes).
  std::string Token() {
    if (AtEnd()) Fail("header ends early");
    const size_t start = FPos;
    if (FLine[FPos] == '"') {
      ++FPos;
      for (;;) {
        if (FPos >= FLine.size()) Fail("unterminated quoted string");
        if (FLine[FPos] == '"') {
          // A doubled quote is part of the string, a single one ends it. The quotes stay in the
          // token so that callers can tell a style named "3" from style number 3.
          if (FPos + 1 < FLine.size() && FLine[FPos + 1] == '"') {
            FPos += 2;
            continue;
          }
          ++FPos;
          break;
        }
        ++FPos;
      }
    } else {
      while (FPos < FLine.size() && FLine[FPos] != ' ') ++FPos;
    }
    return FLine.substr(start, FPos - start);
  }
  int32_t Int() { return ParseInt(Token()); }
  // The fallback covers only a header that ends early, as shorter records do. A token that is
  // there but is not a number still fails.
  int32_t IntOr(int32_t fallback) { return AtEnd() ? fallback : Int(); }
  // The rest of the line as tokens.
  std::vector<std::string> Rest() {
    std::vector<std::string> out;
    while (!AtEnd()) out.push_back(Token());
    return out;
  }

  static int32_t ParseInt(const std::string& t) {
    int32_t v = 0;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    const auto r = std::from_chars(b, e, v);
    // The whole token must be a number that fits 32 bits: "12x", "+5", an empty token and
    // 3000000000 are all refused.
    if (r.ec != std::errc() || r.ptr != e || t.empty()) Fail("bad number \"" + t + "\"");
    return v;
  }
  // The value of a quoted token ("" doubled quotes undone).
  static std::string Unquote(const std::string& t) {
    std::string out;
    // Starts after the opening quote and stops before the closing one. At an inner quote it copies
    // one and steps over its twin, so "a""b" gives a"b.
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      out += t[i];
      if (t[i] == '"') ++i;
    }
    return out;
  }

 private:
  std::string FLine;
  size_t FPos = 0;
};

class TReader {
 public:
  TReader(const uint8_t* data, size_t size, TRVFDocument& doc, const TRVFReadOptions& options, TRVFReadInfo* info)
      : FIn(data, size),
        FDoc(doc),
        FAnsi(options.AnsiCodePage ? *options.AnsiCodePage : TCodePage::Default()),
        FInfo(info),
        FFirstItem(doc.Items.size()) {}

  void Run() {
    while (!FIn.AtEnd()) ReadRecord();
    // Runs only after the last record, because the fix-ups need to see the item that follows. When
    // a record fails, this step is skipped and the items already added keep the state AddItem gave
    // them.
    FinishParagraphs();
    // A checkpoint belongs to the item after it; one that is still pending here had no such item.
    if (FPendingCheckpoint) FDoc.TrailingCheckpoint = FPendingCheckpoint;
  }

 private:
  // Version 1.0 until a version record says otherwise.
  int32_t FVersion = 1, FSubVersion = 0, FSubSubVersion = 0;
  TScanner FIn;
  TRVFDocument& FDoc;
  const TCodePage& FAnsi;
  TRVFReadInfo* FInfo;
  size_t FFirstItem;  // items before this one were there before the load
  // Set by a checkpoint record and moved onto the next item by AddItem.
  std::optional<TRVCheckpoint> FPendingCheckpoint;

  // The three version tests use the latest version record read, so they affect only the records
  // after it. At 1.3.1 strings are already UTF-8 while item names are still 8-bit; names follow at
  // 1.3.2.
  bool HasOptionsField() const { return FVersion > 1 || (FVersion == 1 && FSubVersion >= 2); }
  bool Utf8Strings() const { return FVersion > 1 || (FVersion == 1 && (FSubVersion > 3 || (FSubVersion == 3 && FSubSubVersion >= 1))); }
  bool Utf8Names() const { return FVersion > 1 || (FVersion == 1 && (FSubVersion > 3 || (FSubVersion == 3 && FSubSubVersion >= 2))); }

  // A special string: 8-bit or UTF-8 by version, with #1 and #2 standing for CR and LF.
  std::string Special(const std::string& raw) const {
    std::string s = Utf8Strings() ? SanitizeUtf8(raw.data(), raw.size()) : FAnsi.Decode(raw);
    // Replacing single bytes is sound in UTF-8, where bytes below 0x80 never occur inside a longer
    // sequence. It has to follow decoding, so that only real characters #1 and #2 are changed.
    for (char& c : s) {
      if (c == '\x01') c = '\r';
      else if (c == '\x02') c = '\n';
    }
    return s;
  }

  // Item names of non-text items: 8-bit text, UTF-8 from version 1.3.2 on
  // (falling back to 8-bit text for bytes that are not UTF-8).
  std::string Name(const std::string& raw) const {
    if (Utf8Names()) {
      const std::string clean = SanitizeUtf8(raw.data(), raw.size());
      // Sanitizing leaves valid UTF-8 unchanged, so any difference shows that the name was not
      // UTF-8.
      if (clean == raw) return clean;
    }
    return FAnsi.Decode(raw);
  }

  // Resolves a style reference: a number, or a quoted style name (first match, else 0).
  template <class List>
  int32_t StyleRef(const std::string& token, const List& styles) const {
    // A number is returned without a range check and may be negative or beyond the list, so
    // callers must check it before indexing. A name is looked up among the styles known at this
    // moment, so a style collection must come before the records that name its styles.
    if (token.empty() || token[0] != '"') return THeader::ParseInt(token);
    const std::string name = Special(THeader::Unquote(token));
    for (size_t i = 0; i < styles.size(); ++i)
      if (styles[i].StyleName == name) return static_cast<int32_t>(i);
    return 0;
  }

  void ReadRecord() {
    const std::string line = FIn.Line();
    // Must be fetched before another line is read, since each lenient read overwrites the flag.
    const bool endedCRLF = FIn.EndedCRLF();
    if (line.empty()) return;  // tolerate blank lines between records
    THeader h(line);
    const std::string first = h.Token();
    // Zero and above is a text style; negative numbers select the kind of record. The token cannot
    // be empty here, because a line of spaces alone already fails in Token.
    const int32_t styleNo = first[0] == '"' ? StyleRef(first, FDoc.Style.TextStyles) : THeader::ParseInt(first);
    // A version record has none of the common fields that follow, so it must be handled before
    // they are parsed.
    if (styleNo == rvsVersionInfo) {
      FVersion = h.Int();
      FSubVersion = h.Int();
      FSubSubVersion = h.IntOr(0);
      return;
    }
    TRVItem item;
    const int32_t dataCount = h.Int();
    if (dataCount < 0) Fail("negative line count");
    // A negative number means that the item continues the current paragraph; AddItem resolves it.
    item.ParaNo = StyleRef(h.Token(), FDoc.Style.ParaStyles);
    // Option bits above the four known ones are ignored.
    if (HasOptionsField()) item.Options = static_cast<uint8_t>(h.Int() & 0x0F);
    const int32_t saveFormat = h.Int();
    item.Tag = h.Token();  // kept as written (a quoted tag with its quotes)
    item.StyleNo = styleNo;
    const bool binary = saveFormat == sfBinary;

    if (styleNo >= 0) {
      // Text goes its own way because one record can yield several items, or none.
      ReadText(item, h, dataCount, saveFormat, endedCRLF);
      return;
    }
    switch (styleNo) {
      case rvsCheckpoint: {
        TRVCheckpoint cp;
        cp.Tag = item.Tag;
        cp.RaiseEvent = h.IntOr(0) != 0;
        cp.Persistent = h.IntOr(0) != 0;
        // Every data line is consumed, though only the first is used; otherwise the rest would be
        // parsed as record headers.
        for (int32_t i = 0; i < dataCount; ++i) {
          const std::string l = FIn.Line();
          if (i == 0) cp.Name = Special(l);
        }
        // Adds no item. A second checkpoint before the next item replaces this one.
        FPendingCheckpoint = cp;
        return;
      }
      case rvsBack: ReadBackground(h, dataCount, binary); return;
      case rvsDocProperty: ReadDocProperty(h, dataCount, binary); return;
      case rvsBreak:
        item.BreakColor = h.IntOr(clNone);
        item.BreakStyle = h.IntOr(0);
        item.BreakWidth = h.IntOr(1);
        ReadExtras(item, dataCount);
        break;
      case rvsPicture:
      case rvsHotPicture:
        item.VAlign = h.IntOr(0);
        ReadPicture(item, dataCount, saveFormat);
        break;
      case rvsBullet:
      case rvsHotspot:
        item.ImageListTag = h.IntOr(0);
        item.ImageIndex = h.IntOr(0);
        // A hotspot without its own hot image falls back to the normal one: a header tail of "5 2"
        // gives list tag 5, image 2 and hot image 2.
        item.HotImageIndex = styleNo == rvsHotspot ? h.IntOr(item.ImageIndex) : item.ImageIndex;
        if (dataCount > 0) item.Text = Name(FIn.Line());
        // With no data lines the count is -1, and ReadExtras then reads nothing.
        ReadExtras(item, dataCount - 1);
        break;
      case rvsListMarker:
        item.ListNo = h.AtEnd() ? 0 : StyleRef(h.Token(), FDoc.Style.ListStyles);
        item.Level = h.IntOr(0);
        item.StartFrom = h.IntOr(1);
        item.Reset = h.IntOr(0) != 0;
        ReadExtras(item, dataCount);
        break;
      case rvsTab:
        item.TextStyleNo = h.AtEnd() ? 0 : StyleRef(h.Token(), FDoc.Style.TextStyles);
        ReadExtras(item, dataCount);
        break;
      default:
        // Kept as read: header tail, data lines, and the last line as a
        // binary block when the record says binary.
        item.SaveFormat = saveFormat;
        item.RawTail = h.Rest();
        for (int32_t i = 0; i < dataCount; ++i) {
          if (binary && i == dataCount - 1) {
            item.RawBinary = FIn.Block();
          } else {
            item.RawLines.push_back(FIn.Line(binary && i == dataCount - 2));
          }
        }
        // The decoded name is an additional copy; RawLines keeps the first line undecoded.
        if (styleNo == rvsComponent && !item.RawLines.empty()) item.Text = Name(item.RawLines[0]);
        break;
    }
    AddItem(std::move(item));
  }

  void ReadExtras(TRVItem& item, int32_t count) {
    for (int32_t i = 0; i < count; ++i) item.Extras.push_back(Special(FIn.Line()));
  }

  void ReadPicture(TRVItem& item, int32_t dataCount, int32_t saveFormat) {
    const bool binary = saveFormat == sfBinary;
    if (dataCount < 1) Fail("picture without data lines");
    item.Text = Name(FIn.Line());
    // A picture that is not stored has no class line and no data line, so everything after the
    // name is extras.
    if (saveFormat == sfNotStored) {
      item.DataStored = false;
      ReadExtras(item, dataCount - 1);
      return;
    }
    if (dataCount < 3) Fail("picture record too short");
    item.GraphicClass = FIn.Line(binary && dataCount == 3);
    // The stored lines are name, class, extras and data, which leaves dataCount - 3 extras. With 5
    // lines there are two, and the one at i = 1 stands before the binary block and must end with
    // CR LF. With 3 lines there are none, so the class line takes over that duty.
    for (int32_t i = 0; i < dataCount - 3; ++i) item.Extras.push_back(Special(FIn.Line(binary && i == dataCount - 4)));
    item.Data = binary ? FIn.Block() : HexDecode(FIn.Line());
  }

  void ReadText(TRVItem proto, THeader& h, int32_t lines, int32_t saveFormat, bool headerEndedCRLF) {
    if (!h.AtEnd() && h.NextIsQuoted()) proto.Hint = Special(THeader::Unquote(h.Token()));
    const bool unicode = (proto.Options & rvioUnicode) != 0;
    // UTF-16 lines follow a header that ends with exactly CR LF.
    if (unicode && saveFormat != sfUnicodeHex && lines > 0 && !headerEndedCRLF)
      Fail("text header before UTF-16 lines does not end with CR LF");
    // Each line becomes its own item, copied from proto with the same tag, hint and paragraph
    // reference. With a paragraph number of 0 or more every line goes through AddItem's
    // new-paragraph branch; with a negative one the lines join up.
    for (int32_t i = 0; i < lines; ++i) {
      TRVItem item = proto;
      if (unicode && saveFormat == sfUnicodeHex) {
        const TBytes bytes = HexDecode(FIn.Line());
        // Halving the byte count drops an odd last byte.
        item.Text = Utf16ToUtf8(bytes.data(), bytes.size() / 2);
      } else if (unicode) {
        item.Text = FIn.UnicodeLine();
      } else {
        const size_t s = static_cast<size_t>(item.StyleNo);
        // StyleNo is not negative here, but it may lie beyond the styles. Charset 1 then leads
        // DecodeCharsetText to the caller's page.
        const int32_t charset = s < FDoc.Style.TextStyles.size() ? FDoc.Style.TextStyles[s].Charset : 1;
        item.Text = DecodeCharsetText(FIn.Line(), charset, FAnsi);
      }
      // Line ends, NUL and the paragraph separator cannot stand inside an item's text.
      std::erase_if(item.Text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
      // These three bytes are U+2029 in UTF-8. UnicodeLine already stops at that character, so it
      // can only come from hex lines or decoded 8-bit text.
      for (size_t at; (at = item.Text.find("\xE2\x80\xA9")) != std::string::npos;) item.Text.erase(at, 3);
      AddItem(std::move(item));
    }
  }

  void ReadBackground(THeader& h, int32_t dataCount, bool binary) {
    TRVBackground bg;
    bg.Style = h.IntOr(0);
    bg.Color = h.IntOr(clNone);
    // Only a record with at least two lines carries an image: class, then data. Further lines are
    // read and dropped to reach the next record.
    if (dataCount >= 2) {
      bg.GraphicClass = FIn.Line(binary);
      bg.Bitmap = binary ? FIn.Block() : HexDecode(FIn.Line());
      for (int32_t i = 2; i < dataCount; ++i) FIn.Line();
    } else {
      for (int32_t i = 0; i < dataCount; ++i) FIn.Line();
    }
    // Assigned only once the record has been read in full, so a failure on the way keeps the
    // earlier background.
    FDoc.Background = bg;
  }

  TBytes Payload(bool binary) { return binary ? FIn.Block() : HexDecode(FIn.Line()); }

  void ReadDocProperty(THeader& h, int32_t dataCount, bool binary) {
    const int32_t kind = h.IntOr(0);
    switch (kind) {
      case dpTextStyles:
      case dpParaStyles:
      case dpListStyles: {
        if (dataCount != 2) Fail("style record without its two lines");
        FIn.Line(binary);  // name of the writer's style sheet, not used
        const TBytes payload = Payload(binary);
        ReadStyles(kind, payload);
        return;
      }
      case dpLayout: {
        if (dataCount != 2) Fail("layout record without its two lines");
        FIn.Line(binary);
        ReadLayout(Payload(binary));
        return;
      }
      case dpDocProperties:
        // The record replaces the list, so one with no lines empties it.
        FDoc.DocProperties.clear();
        for (int32_t i = 0; i < dataCount; ++i) FDoc.DocProperties.push_back(Special(FIn.Line()));
        return;
      case dpDocParameters:
        FDoc.DocParameters.clear();
        for (int32_t i = 0; i < dataCount; ++i) FDoc.DocParameters.push_back(Special(FIn.Line()));
        return;
      case dpUnits:
        for (int32_t i = 0; i < dataCount; ++i) {
          const std::string l = FIn.Line();
          if (i == 0) FDoc.Units = THeader::ParseInt(l);
        }
        return;
      default:
        // Markers of a page fragment, extra documents and kinds we do not
        // know: skipped, the last line binary when the record says so.
        for (int32_t i = 0; i < dataCount; ++i) {
          // A block has to be skipped by its length, because its bytes may contain line ends or
          // NULs.
          if (binary && i == dataCount - 1) FIn.Block();
          else FIn.Line(binary && i == dataCount - 2);
        }
        return;
    }
  }

  void ReadStyles(int32_t kind, const TBytes& payload) {
    TStyleReadInfo si;
    bool ok = false;
    if (kind == dpTextStyles) {
      std::vector<TFontInfo> styles;
      ok = ReadTextStyles(payload.data(), payload.size(), FAnsi, styles, &si);
      // Parsed into a local list first, so neither a failed nor an empty collection touches the
      // document's styles. New text styles take effect at once: later text records take their
      // charset from them.
      if (ok && !styles.empty()) FDoc.Style.TextStyles = std::move(styles);
    } else if (kind == dpParaStyles) {
      std::vector<TParaInfo> styles;
      ok = ReadParaStyles(payload.data(), payload.size(), FAnsi, styles, &si);
      if (ok && !styles.empty()) FDoc.Style.ParaStyles = std::move(styles);
    } else {
      std::vector<TRVListInfo> styles;
      ok = ReadListStyles(payload.data(), payload.size(), FAnsi, styles, &si);
      if (ok && !styles.empty()) FDoc.Style.ListStyles = std::move(styles);
    }
    if (!ok) Fail("style collection: " + si.Error);
    // Only ever set, so one collection with skipped properties is enough to mark the whole load.
    if (si.UnknownProperties && FInfo) FInfo->UnknownProperties = true;
  }

  void ReadLayout(const TBytes& p) {
    // Does no bounds check itself; each use has to follow a size test.
    auto i32 = [&](size_t at) { return bytes::LoadLE32(p.data() + at); };
    if (p.size() < 8) Fail("layout record too short");
    TRVLayout l;
    l.LayoutVersion = i32(0);
    const int32_t size = i32(4);
    // The size counts the bytes after the 8-byte head. Once it passes, end lies within the
    // payload, and checks against end are enough.
    if (size < 0 || static_cast<size_t>(size) > p.size() - 8) Fail("layout size beyond its record");
    size_t at = 8;
    const size_t end = 8 + static_cast<size_t>(size);
    if (l.LayoutVersion == 0) {
      // Version 0 starts with six 32-bit numbers and one byte, 24 + 1 = 25.
      if (size < 25) Fail("layout record too short");
      l.LeftMargin = i32(at), l.RightMargin = i32(at + 4), l.TopMargin = i32(at + 8), l.BottomMargin = i32(at + 12);
      l.MinTextWidth = i32(at + 16), l.MaxTextWidth = i32(at + 20);
      l.BiDiMode = p[at + 24];
      at += 25;
    }
    // Page data is four 32-bit numbers, 16 bytes, and is optional. In version 0 a size of 25 has
    // none and 41 has it; other versions skip the margins and look for it right at the start.
    // Bytes after it are ignored.
    if (end - at >= 16) {
      l.HasPageInfo = true;
      l.FirstParaAborted = i32(at), l.LastParaAborted = i32(at + 4);
      l.FirstMarkerListNo = i32(at + 8), l.FirstMarkerLevel = i32(at + 12);
    }
    FDoc.Layout = l;
  }

  bool IsFullWidth(const TRVItem& it) const { return it.StyleNo == rvsBreak || it.StyleNo == rvsTable; }

  // Paragraph rules applied as items arrive.
  void AddItem(TRVItem item) {
    // The UTF-16 bit only says how text was stored (and means nothing elsewhere).
    item.Options = static_cast<uint8_t>(item.Options & ~rvioUnicode);
    const bool first = FDoc.Items.size() == FFirstItem;
    // The test of first also guards back(), which must not be called on an empty list.
    const bool afterFullWidth = !first && IsFullWidth(FDoc.Items.back());
    if (item.ParaNo < 0) {
      // An item can only continue a paragraph that this load has begun and that a break or table
      // has not closed. Otherwise it becomes a fresh start in paragraph 0 and keeps its page-break
      // bit.
      if (!first && !afterFullWidth) {
        item.Options = static_cast<uint8_t>((item.Options | rvioSameAsPrev) & ~(rvioBR | rvioPageBreakBefore));
        item.ParaNo = FDoc.Items.back().ParaNo;
      } else {
        item.Options = static_cast<uint8_t>(item.Options & ~(rvioSameAsPrev | rvioBR));
        item.ParaNo = 0;
      }
    } else {
      item.Options = static_cast<uint8_t>(item.Options & ~rvioSameAsPrev);
      // The line-break bit stays only on an item that follows ordinary content of this load and is
      // itself neither full-width nor a list marker.
      if (first || afterFullWidth || IsFullWidth(item) || item.StyleNo == rvsListMarker)
        item.Options = static_cast<uint8_t>(item.Options & ~rvioBR);
    }
    if (FPendingCheckpoint) {
      item.Checkpoint = FPendingCheckpoint;
      FPendingCheckpoint.reset();
    }
    FDoc.Items.push_back(std::move(item));
  }

  // Every item of a paragraph takes the paragraph number of its first item;
  // a marker that ends its paragraph gets an empty text item after it.
  void FinishParagraphs() {
    std::vector<TRVItem>& items = FDoc.Items;
    int32_t para = 0;
    // Starts at the first loaded item, so paragraphs that were in the document before are not
    // renumbered.
    for (size_t i = FFirstItem; i < items.size(); ++i) {
      if (items[i].StartsParagraph()) para = items[i].ParaNo;
      else items[i].ParaNo = para;
    }
    for (size_t i = FFirstItem; i < items.size(); ++i) {
      if (items[i].StyleNo != rvsListMarker) continue;
      // A marker followed by an item of the same paragraph already has content.
      if (i + 1 < items.size() && !items[i + 1].StartsParagraph()) continue;
      TRVItem empty;
      empty.StyleNo = 0;
      empty.ParaNo = items[i].ParaNo;
      empty.Options = rvioSameAsPrev;
      // Inserting may move the whole vector, so the loop works with indexes and asks for the size
      // again on each turn. The new item is visited next and passed over, as it is not a marker.
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, empty);
    }
  }
};

}  // namespace

// No exception derived from std::exception leaves this function. info->Error is written only on
// failure and is not cleared on success, so the return value decides.
bool ReadRVF(const uint8_t* data, size_t size, TRVFDocument& doc, const TRVFReadOptions& options, TRVFReadInfo* info) {
  try {
    TReader reader(data, size, doc, options, info);
    reader.Run();
    return true;
  } catch (const std::bad_alloc&) {
    if (info) info->Error = OutOfMemoryText;
  } catch (const std::exception& e) {
    if (info) info->Error = e.what();
  }
  return false;
}

}  // namespace kv::rv
