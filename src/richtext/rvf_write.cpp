// The RVF writer: the version record, then the background, style
// collections, document properties, layout and items of a document, in
// binary or text mode.
#include "richtext/rvf.h"

#include <algorithm>
#include <string>

#include "base/bytes.h"
#include "richtext/rvf_internal.h"
#include "richtext/stylestream.h"

namespace kv::rv {

using namespace rvf;

namespace {

// Builds a document as CRLF-ended header lines, each followed by the lines or block it announces.
// Run settles how item names are encoded first, because every non-text item depends on it, and
// then emits the sections in order; each helper appends to one shared buffer, so call order is
// file order. Headers that state SaveFormat() and the Payload after them follow the same Binary
// option and must stay paired. An instance serves one Run, since the buffer is moved out at the
// end, and it holds the options by reference.
class TWriter {
 public:
  TWriter(const TRVFWriteOptions& o) : FOpt(o), FAnsi(o.AnsiCodePage ? *o.AnsiCodePage : TCodePage::Default()) {}

  TBytes Run(const TRVFDocument& doc) {
    // Item names go out as 8-bit text (version 1.3.1) unless one of them
    // needs characters the code page lacks; then as UTF-8 (version 1.3.2).
    FUtf8Names = std::any_of(doc.Items.begin(), doc.Items.end(), [&](const TRVItem& it) {
      // A name that changes on the trip through the code page and back has lost characters. Text
      // items are left out of the test because WriteText stores them as UTF-16 anyway; one failing
      // name switches all names to UTF-8.
      return !it.IsText() && FAnsi.Decode(FAnsi.Encode(it.Text)) != it.Text;
    });
    Line(FUtf8Names ? "-8 1 3 2" : "-8 1 3 1");
    if (FOpt.SaveBackground && doc.Background) WriteBackground(*doc.Background);
    if (FOpt.SaveTextStyles) StyleRecord(dpTextStyles, WriteTextStyles(doc.Style.TextStyles));
    if (FOpt.SaveParaStyles) {
      StyleRecord(dpParaStyles, WriteParaStyles(doc.Style.ParaStyles));
      StyleRecord(dpListStyles, WriteListStyles(doc.Style.ListStyles));
    }
    if (FOpt.SaveDocProperties) {
      if (!doc.DocProperties.empty()) {
        Line("-9 " + std::to_string(doc.DocProperties.size()) + " 0 0 0 0 5");
        for (const std::string& s : doc.DocProperties) Line(Special(s));
      }
      // Unlike the properties above, this record is written even when there are no parameters, as
      // "-9 0 0 0 0 0 7" with no lines after it.
      Line("-9 " + std::to_string(doc.DocParameters.size()) + " 0 0 0 0 7");
      for (const std::string& s : doc.DocParameters) Line(Special(s));
    }
    if (FOpt.SaveLayout && doc.Layout) WriteLayout(*doc.Layout);
    for (const TRVItem& it : doc.Items) WriteItem(it);
    if (doc.TrailingCheckpoint) WriteCheckpoint(*doc.TrailingCheckpoint);
    return std::move(FOut);
  }

 private:
  const TRVFWriteOptions& FOpt;
  const TCodePage& FAnsi;
  TBytes FOut;
  bool FUtf8Names = false;

  void Raw(const std::string& s) { FOut.insert(FOut.end(), s.begin(), s.end()); }
  void Line(const std::string& s) {
    Raw(s);
    Raw("\r\n");
  }
  // The last line of a record: a binary block or a hex line.
  void Payload(const TBytes& data) {
    if (FOpt.Binary) {
      bytes::AppendLE32(FOut, static_cast<int32_t>(data.size()));
      FOut.insert(FOut.end(), data.begin(), data.end());
      return;
    }
    std::string hex;
    hex.reserve(data.size() * 2);
    for (uint8_t b : data) bytes::AppendHex(hex, b);
    Line(hex);
  }
  int32_t SaveFormat() const { return FOpt.Binary ? sfBinary : sfText; }

  // Text for a special string: UTF-8 with CR and LF as #1 and #2.
  static std::string Special(const std::string& s) {
    // A raw CR or LF would end the line early and shift everything counted after it, so both are
    // replaced; NUL characters are dropped.
    std::string out;
    for (char c : s) {
      if (c == '\r') out += '\x01';
      else if (c == '\n') out += '\x02';
      else if (c != '\0') out += c;
    }
    return out;
  }
  static std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : Special(s)) {
      out += c;
      // An inner quote is doubled, so a"b becomes "a""b" and the closing quote can still be told
      // apart.
      if (c == '"') out += '"';
    }
    return out + "\"";
  }
  // Names of non-text items: 8-bit text without line ends.
  std::string Name(const std::string& s) const {
    std::string out = FUtf8Names ? s : FAnsi.Encode(s);
    // Line ends are removed here, not mapped to control characters as in Special, so a name with a
    // line break comes back joined up.
    std::erase_if(out, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return out;
  }

  void StyleRecord(int32_t kind, const TBytes& payload) {
    Line("-9 2 0 0 " + std::to_string(SaveFormat()) + " 0 " + std::to_string(kind));
    Line("RVStyle");
    Payload(payload);
  }

  void WriteBackground(const TRVBackground& bg) {
    const std::string tail = std::to_string(bg.Style) + " " + std::to_string(bg.Color);
    if (bg.Bitmap.empty()) {
      // The data count is 0 here, so no class name or payload line may follow.
      Line("-7 0 -1 0 0 0 " + tail);
      return;
    }
    Line("-7 2 0 0 " + std::to_string(SaveFormat()) + " 0 " + tail);
    Line(bg.GraphicClass);
    Payload(bg.Bitmap);
  }

  void WriteLayout(const TRVLayout& l) {
    TBytes p;
    auto put = [&](int32_t v) { bytes::AppendLE32(p, v); };
    // This counts the bytes after the two leading integers: six integers and one byte make 25,
    // four integers make 16, so version 0 with page info gives 41. It has to change together with
    // the writes below.
    const int32_t size = (l.LayoutVersion == 0 ? 25 : 0) + (l.HasPageInfo ? 16 : 0);
    put(l.LayoutVersion);
    put(size);
    if (l.LayoutVersion == 0) {
      for (int32_t v : {l.LeftMargin, l.RightMargin, l.TopMargin, l.BottomMargin, l.MinTextWidth, l.MaxTextWidth}) put(v);
      p.push_back(l.BiDiMode);
    }
    if (l.HasPageInfo)
      for (int32_t v : {l.FirstParaAborted, l.LastParaAborted, l.FirstMarkerListNo, l.FirstMarkerLevel}) put(v);
    Line("-9 2 0 0 " + std::to_string(SaveFormat()) + " 0 3");
    // The blank line sits where style records have their class name; the data count of 2 includes
    // it.
    Line("");
    Payload(p);
  }

  void WriteCheckpoint(const TRVCheckpoint& cp) {
    Line("-2 1 0 0 0 " + cp.Tag + " " + (cp.RaiseEvent ? "1" : "0") + " " + (cp.Persistent ? "1" : "0"));
    Line(Special(cp.Name));
  }

  // ParaNo and options as stored: continuations as -1 with bit 0.
  std::string Placement(const TRVItem& it, uint8_t extraOptions = 0) const {
    // Three stored option bits are carried over and the rest dropped; text items add rvioUnicode
    // through extraOptions. The paragraph number is chosen from the filtered value, so a
    // continuation gets -1 whatever ParaNo holds.
    const uint8_t options = static_cast<uint8_t>((it.Options & (rvioSameAsPrev | rvioPageBreakBefore | rvioBR)) | extraOptions);
    const int32_t para = (options & rvioSameAsPrev) ? -1 : it.ParaNo;
    return std::to_string(para) + " " + std::to_string(options & 0x0F);
  }

  std::string Header(const TRVItem& it, int32_t dataCount, int32_t saveFormat, const std::string& tail) const {
    // The caller must write exactly dataCount lines or blocks after this header, since the count
    // is what announces them.
    return std::to_string(it.StyleNo) + " " + std::to_string(dataCount) + " " + Placement(it) + " " +
           std::to_string(saveFormat) + " " + it.Tag + " " + tail;
  }

  void WriteItem(const TRVItem& it) {
    if (it.Checkpoint) WriteCheckpoint(*it.Checkpoint);
    if (it.IsText()) {
      WriteText(it);
      return;
    }
    const int32_t extras = static_cast<int32_t>(it.Extras.size());
    switch (it.StyleNo) {
      case rvsBreak:
        Line(Header(it, extras, 0,
                    std::to_string(it.BreakColor) + " " + std::to_string(it.BreakStyle) + " " +
                        std::to_string(it.BreakWidth)));
        WriteExtras(it);
        return;
      case rvsPicture:
      case rvsHotPicture:
        if (!it.DataStored) {
          Line(Header(it, 1 + extras, sfNotStored, std::to_string(it.VAlign)));
          Line(Name(it.Text));
          WriteExtras(it);
          return;
        }
        // The 3 stands for the name, the graphic class and the payload. Extras go between class
        // and payload because the payload has to be the last part of the record.
        Line(Header(it, 3 + extras, SaveFormat(), std::to_string(it.VAlign)));
        Line(Name(it.Text));
        Line(it.GraphicClass);
        WriteExtras(it);
        Payload(it.Data);
        return;
      case rvsBullet:
      case rvsHotspot: {
        std::string tail = std::to_string(it.ImageListTag) + " " + std::to_string(it.ImageIndex);
        if (it.StyleNo == rvsHotspot) tail += " " + std::to_string(it.HotImageIndex);
        Line(Header(it, 1 + extras, 0, tail));
        Line(Name(it.Text));
        WriteExtras(it);
        return;
      }
      case rvsListMarker:
        Line(Header(it, extras, 0,
                    std::to_string(it.ListNo) + " " + std::to_string(it.Level) + " " + std::to_string(it.StartFrom) +
                        " " + (it.Reset ? "1" : "0")));
        WriteExtras(it);
        return;
      case rvsTab:
        Line(Header(it, extras, 0, std::to_string(it.TextStyleNo)));
        WriteExtras(it);
        return;
      default: {
        // Written back as read; a binary block only in binary mode.
        std::string tail;
        for (size_t i = 0; i < it.RawTail.size(); ++i) tail += (i ? " " : "") + it.RawTail[i];
        // The count is rebuilt from what is written below. With a block, the format follows the
        // current mode, because Payload may turn the block into hex; without one, the format that
        // was read is kept.
        const int32_t lines = static_cast<int32_t>(it.RawLines.size()) + (it.RawBinary ? 1 : 0);
        int32_t saveFormat = it.SaveFormat;
        if (it.RawBinary) saveFormat = SaveFormat();
        Line(Header(it, lines, saveFormat, tail));
        for (const std::string& l : it.RawLines) Line(l);
        if (it.RawBinary) Payload(*it.RawBinary);
        return;
      }
    }
  }

  void WriteExtras(const TRVItem& it) {
    for (const std::string& e : it.Extras) Line(Special(e));
  }

  // Text items are always written as UTF-16: binary runs ended by U+2029, or
  // hex lines in text mode.
  void WriteText(const TRVItem& it) {
    std::u16string units;
    size_t pos = 0;
    while (pos < it.Text.size()) {
      char32_t cp = NextCodePoint(it.Text, pos);
      if (cp == 0 || cp == 0x2029 || cp == '\r' || cp == '\n') continue;  // cannot stand in a line
      if (cp >= 0x10000) {
        cp -= 0x10000;
        // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
        // DE00.
        units += static_cast<char16_t>(0xD800 + (cp >> 10));
        units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        units += static_cast<char16_t>(cp);
      }
    }
    // The data count is 1, the run or hex line below. Binary mode states sfText here because the
    // units go out as a line ended by U+2029 (bytes 29 20), with neither a length prefix nor a
    // CRLF.
    std::string header = std::to_string(it.StyleNo) + " 1 " + Placement(it, rvioUnicode) + " " +
                         std::to_string(FOpt.Binary ? sfText : sfUnicodeHex) + " " + it.Tag;
    if (!it.Hint.empty()) header += " " + Quote(it.Hint);
    Line(header);
    if (FOpt.Binary) {
      for (char16_t u : units) {
        FOut.push_back(static_cast<uint8_t>(u & 0xFF));
        FOut.push_back(static_cast<uint8_t>(u >> 8));
      }
      FOut.push_back(0x29);
      FOut.push_back(0x20);
    } else {
      TBytes bytes;
      for (char16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
      }
      Payload(bytes);
    }
  }
};


}  // namespace

TBytes WriteRVF(const TRVFDocument& doc, const TRVFWriteOptions& options) { return TWriter(options).Run(doc); }

}  // namespace kv::rv
