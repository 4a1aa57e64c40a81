// HTML writer. The layout, one block per line:
//
//   <!DOCTYPE html>
//   <html>
//   <head>
//   <meta charset="utf-8">
//   <title></title>
//   </head>
//   <body style="background-color:#RRGGBB">      (plain <body> without a background)
//   <p style="margin:0;text-align:left"><span style="...">text</span><br>...</p>
//   <ul data-list="0" style="margin-top:0;margin-bottom:0">
//   <li style="margin:0;text-align:left">...</li>
//   </ul>
//   <hr>
//   </body>
//   </html>
//
// Every text run is a span with its whole character format, so the reader
// never depends on inherited formats; text spans keep their blanks with
// white-space:pre-wrap, tab spans hold one tab with white-space:pre. A line
// without content (an empty paragraph, an empty line after a line break) is
// written as a <br> inside a span of the line's format; a browser shows such
// a trailing <br> as an empty line, and the reader turns it back into an
// empty text item of that format.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/bytes.h"
#include "base/markup.h"
#include "model/codepage.h"
#include "richtext/html.h"
#include "richtext/html_internal.h"

namespace kv::rv {

namespace fs = std::filesystem;
using namespace html;

namespace {

// Deepest list level written as nested lists.
constexpr int32_t kMaxListLevel = 8;

// Text of an item as it can stand in HTML: valid UTF-8, line ends as blanks,
// other control characters (but tabs) and paragraph separators dropped.
std::string CleanText(std::string_view text) {
  const std::string valid = SanitizeUtf8(text.data(), text.size());
  std::string out;
  size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t cp = NextCodePoint(valid, pos);
    if (cp == '\r' || cp == '\n') {
      if (cp == '\r' && pos < valid.size() && valid[pos] == '\n') ++pos;
      out += ' ';
    } else if ((cp < 0x20 && cp != '\t') || cp == 0x7F || cp == 0x2029) {
      continue;
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

std::string HexColor(TColor c) {
  const uint32_t v = static_cast<uint32_t>(c);
  const uint8_t rgb[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
  std::string s = "#";
  for (uint8_t b : rgb) bytes::AppendHex(s, b);
  return s;
}

// A colour that can be written, or none (clNone, clDefault, anything that is
// still not RGB after resolving).
std::optional<std::string> CssColor(TColor c) {
  const TColor r = ResolveColor(c);
  if (r == clNone || r == clDefault || (static_cast<uint32_t>(r) & 0xFF000000u) != 0) return std::nullopt;
  return HexColor(r);
}

// A font name as a quoted CSS string, of the characters a page holds.
std::string CssString(std::string_view s) {
  const std::string text = CleanText(s);
  std::string out = "'";
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = NextCodePoint(text, pos);
    if (cp == '\t' || !HtmlHolds(cp)) continue;
    if (cp == '\'' || cp == '\\') out += '\\';
    AppendUtf8(out, cp);
  }
  out += '\'';
  return out;
}

// Digits only, as width and height attributes must be.
std::optional<std::string> Dimension(const std::optional<std::string>& v) {
  if (!v || v->empty() || v->size() > 9) return std::nullopt;
  for (char c : *v)
    if (c < '0' || c > '9') return std::nullopt;
  return *v;
}

// A file name as the src of an image: percent-encoded where a URL would
// read a character differently.
std::string UrlEncode(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    const bool plain = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("-._~!$&'()*+,;=@", c) != nullptr;
    if (plain && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      bytes::AppendHex(out, c);
    }
  }
  return out;
}

bool IsPicture(const TRVItem& it) {
  return (it.StyleNo == rvsPicture || it.StyleNo == rvsHotPicture) && !it.Data.empty();
}

class THtmlWriter {
 public:
  // Pictures go into `sink` below `folder` ("" or a relative folder
  // ending in "/").
  THtmlWriter(const TRVFDocument& doc, TFileSink& sink, const std::string& folder, const THtmlExportOptions& options,
              const std::set<std::string>& reserved)
      : FDoc(doc), FSink(sink), FFolder(folder), FOptions(options), FTaken(reserved) {}

  TResult<std::string> Run();

 private:
  const TRVFDocument& FDoc;
  TFileSink& FSink;
  std::string FFolder;
  const THtmlExportOptions& FOptions;
  std::set<std::string> FTaken;  // picture names in lower case
  int FGenerated = 0;
  std::string FOut;

  // Open lists, outermost first.
  struct TOpenList {
    int32_t ListNo;
    const char* Tag;
    bool ItemOpen;
  };
  std::vector<TOpenList> FLists;

  const TFontInfo& Font(int32_t styleNo, int32_t paraNo) const;
  const TRVListLevel* ListLevel(int32_t listNo, int32_t level) const;
  std::string SpanStyle(const TFontInfo& f, const char* whiteSpace) const;
  void OpenSpan(const TFontInfo& f, const char* whiteSpace);
  void CloseSpan(const TFontInfo& f);
  bool HasContent(const TRVItem& it) const;
  std::string ParaStyle(int32_t paraNo) const;
  void CloseLists(size_t keep);
  void OpenListItem(const TRVItem& marker, int32_t paraNo);
  TResult<> WriteParagraph(size_t first, size_t end);
  TResult<> WritePicture(const TRVItem& it);
  std::string PictureName(const TRVItem& it, TPictureFormat format);
  std::string Reserve(const std::string& name);
};

const TFontInfo& THtmlWriter::Font(int32_t styleNo, int32_t paraNo) const {
  static const TFontInfo kDefault;
  const auto& styles = FDoc.Style.TextStyles;
  if (styleNo == rvsDefStyle) {
    styleNo = 0;
    if (paraNo >= 0 && static_cast<size_t>(paraNo) < FDoc.Style.ParaStyles.size() &&
        FDoc.Style.ParaStyles[paraNo].DefStyleNo >= 0)
      styleNo = FDoc.Style.ParaStyles[paraNo].DefStyleNo;
  }
  if (styleNo >= 0 && static_cast<size_t>(styleNo) < styles.size()) return styles[styleNo];
  return kDefault;
}

const TRVListLevel* THtmlWriter::ListLevel(int32_t listNo, int32_t level) const {
  if (listNo < 0 || static_cast<size_t>(listNo) >= FDoc.Style.ListStyles.size()) return nullptr;
  const auto& levels = FDoc.Style.ListStyles[listNo].Levels;
  if (levels.empty()) return nullptr;
  return &levels[std::min<size_t>(static_cast<size_t>(level), levels.size() - 1)];
}

std::string THtmlWriter::SpanStyle(const TFontInfo& f, const char* whiteSpace) const {
  std::string s;
  auto add = [&](const std::string& decl) {
    if (!s.empty()) s += ';';
    s += decl;
  };
  if (!f.FontName.empty()) add("font-family:" + CssString(f.FontName));
  if (f.Size > 0) add("font-size:" + std::to_string(f.Size) + "pt");
  if (auto c = CssColor(f.Color)) add("color:" + *c);
  if (auto c = CssColor(f.BackColor)) add("background-color:" + *c);
  if (f.Style & fsBold) add("font-weight:bold");
  if (f.Style & fsItalic) add("font-style:italic");
  if (f.Style & (fsUnderline | fsStrikeOut)) {
    std::string d = "text-decoration:";
    if (f.Style & fsUnderline) d += "underline";
    if ((f.Style & fsUnderline) && (f.Style & fsStrikeOut)) d += ' ';
    if (f.Style & fsStrikeOut) d += "line-through";
    add(d);
  }
  if (f.StyleEx & rvfsAllCaps) add("text-transform:uppercase");
  if (f.SubSuperScriptType == rvsssSubscript) add("vertical-align:sub");
  if (f.SubSuperScriptType == rvsssSuperScript) add("vertical-align:super");
  add(std::string("white-space:") + whiteSpace);
  return s;
}

void THtmlWriter::OpenSpan(const TFontInfo& f, const char* whiteSpace) {
  if (f.SubSuperScriptType == rvsssSubscript) FOut += "<sub>";
  if (f.SubSuperScriptType == rvsssSuperScript) FOut += "<sup>";
  FOut += "<span style=\"";
  AppendEscapedMarkup(FOut, SpanStyle(f, whiteSpace));
  FOut += "\">";
}

void THtmlWriter::CloseSpan(const TFontInfo& f) {
  FOut += "</span>";
  if (f.SubSuperScriptType == rvsssSubscript) FOut += "</sub>";
  if (f.SubSuperScriptType == rvsssSuperScript) FOut += "</sup>";
}

// Whether the item writes anything visible.
bool THtmlWriter::HasContent(const TRVItem& it) const {
  if (it.IsText()) return !CleanText(it.Text).empty();
  return it.StyleNo == rvsTab || IsPicture(it);
}

std::string THtmlWriter::ParaStyle(int32_t paraNo) const {
  TRVAlignment a = rvaLeft;
  if (paraNo >= 0 && static_cast<size_t>(paraNo) < FDoc.Style.ParaStyles.size())
    a = FDoc.Style.ParaStyles[paraNo].Alignment;
  static const char* const kAlign[] = {"left", "right", "center", "justify"};
  return std::string("margin:0;text-align:") + (a <= rvaJustify ? kAlign[a] : "left");
}

void THtmlWriter::CloseLists(size_t keep) {
  while (FLists.size() > keep) {
    if (FLists.back().ItemOpen) FOut += "</li>";
    FOut += "</";
    FOut += FLists.back().Tag;
    FOut += '>';
    FLists.pop_back();
    // Between the items of a list blanks do not count; inside an open item
    // of the enclosing list they would be text.
    if (FLists.empty()) FOut += '\n';
  }
}

void THtmlWriter::OpenListItem(const TRVItem& marker, int32_t paraNo) {
  const int32_t level = std::clamp(marker.Level, 0, kMaxListLevel);
  if (!FLists.empty() && FLists.front().ListNo != marker.ListNo) CloseLists(0);
  CloseLists(static_cast<size_t>(level) + 1);
  if (FLists.size() == static_cast<size_t>(level) + 1 && FLists.back().ItemOpen) {
    FOut += "</li>\n";
    FLists.back().ItemOpen = false;
  }
  while (FLists.size() < static_cast<size_t>(level) + 1) {
    const TRVListLevel* lv = ListLevel(marker.ListNo, static_cast<int32_t>(FLists.size()));
    const TRVListType type = lv ? lv->ListType : rvlstBullet;
    const bool numbered = !(type == rvlstBullet || type == rvlstPicture || type == rvlstImageList ||
                            type == rvlstUnicodeBullet);
    const char* tag = numbered ? "ol" : "ul";
    FOut += '<';
    FOut += tag;
    // The list's number lets a reader with the same style sheet pick the
    // same list among several of one type.
    if (lv) FOut += " data-list=\"" + std::to_string(marker.ListNo) + "\"";
    switch (type) {
      case rvlstLowerAlpha: FOut += " type=\"a\""; break;
      case rvlstUpperAlpha: FOut += " type=\"A\""; break;
      case rvlstLowerRoman: FOut += " type=\"i\""; break;
      case rvlstUpperRoman: FOut += " type=\"I\""; break;
      default: break;
    }
    FOut += " style=\"margin-top:0;margin-bottom:0";
    if (type == rvlstDecimalLeadingZero) FOut += ";list-style-type:decimal-leading-zero";
    if (type == rvlstLowerGreek) FOut += ";list-style-type:lower-greek";
    FOut += "\">\n";
    FLists.push_back({marker.ListNo, tag, false});
  }
  FOut += "<li";
  if (marker.Reset) FOut += " value=\"" + std::to_string(marker.StartFrom) + "\"";
  FOut += " style=\"" + ParaStyle(paraNo) + "\">";
  FLists.back().ItemOpen = true;
}

TResult<> THtmlWriter::WriteParagraph(size_t first, size_t end) {
  const auto& items = FDoc.Items;
  const int32_t paraNo = items[first].ParaNo;
  const bool listItem = items[first].StyleNo == rvsListMarker;
  if (listItem) {
    OpenListItem(items[first], paraNo);
  } else {
    CloseLists(0);
    FOut += "<p style=\"" + ParaStyle(paraNo) + "\">";
  }
  size_t lineStart = first;
  while (lineStart < end) {
    size_t lineEnd = lineStart + 1;
    while (lineEnd < end && !items[lineEnd].IsFromNewLine()) ++lineEnd;
    bool content = false;
    for (size_t k = lineStart; k < lineEnd && !content; ++k) content = HasContent(items[k]);
    if (content) {
      for (size_t k = lineStart; k < lineEnd; ++k) {
        const TRVItem& it = items[k];
        if (!HasContent(it)) continue;
        if (it.IsText()) {
          const TFontInfo& f = Font(it.StyleNo, paraNo);
          OpenSpan(f, "pre-wrap");
          AppendEscapedMarkup(FOut, CleanText(it.Text));
          CloseSpan(f);
        } else if (it.StyleNo == rvsTab) {
          const TFontInfo& f = Font(it.TextStyleNo, paraNo);
          OpenSpan(f, "pre");
          FOut += '\t';
          CloseSpan(f);
        } else if (TResult<> written = WritePicture(it); !written) {
          return written;
        }
      }
      if (lineEnd < end) FOut += "<br>";
    } else {
      // The <br> that ends an empty line carries the line's format.
      const TRVItem* text = nullptr;
      for (size_t k = lineStart; k < lineEnd && !text; ++k)
        if (items[k].IsText()) text = &items[k];
      if (text) {
        const TFontInfo& f = Font(text->StyleNo, paraNo);
        OpenSpan(f, "pre-wrap");
        FOut += "<br>";
        CloseSpan(f);
      } else {
        FOut += "<br>";
      }
    }
    lineStart = lineEnd;
  }
  if (!listItem) FOut += "</p>\n";
  return {};
}

std::string THtmlWriter::Reserve(const std::string& name) {
  FTaken.insert(AsciiLower(name));
  return name;
}

std::string THtmlWriter::PictureName(const TRVItem& it, TPictureFormat format) {
  if (FOptions.UseItemImageFileNames) {
    const std::optional<std::string> own = FindExtra(it.Extras, "filename");
    if (own && IsSafeFileName(*own)) {
      if (!FTaken.count(AsciiLower(*own))) return Reserve(*own);
      // Another picture has this name already: number the copies.
      const size_t dot = own->rfind('.');
      const std::string stem = dot == std::string::npos || dot == 0 ? *own : own->substr(0, dot);
      const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : own->substr(dot);
      for (int n = 2;; ++n) {
        const std::string candidate = stem + "_" + std::to_string(n) + ext;
        if (!FTaken.count(AsciiLower(candidate)) && IsSafeFileName(candidate)) return Reserve(candidate);
      }
    }
  }
  for (;;) {
    const std::string candidate = "image" + std::to_string(++FGenerated) + "." + PictureExtension(format);
    if (!FTaken.count(AsciiLower(candidate))) return Reserve(candidate);
  }
}

TResult<> THtmlWriter::WritePicture(const TRVItem& it) {
  const TPictureFormat format = SniffPicture(it.Data);
  const std::string name = PictureName(it, format);
  if (TResult<> put = FSink.Put(FFolder + name, it.Data.data(), it.Data.size()); !put) return put;
  FOut += "<img src=\"";
  AppendEscapedMarkup(FOut, UrlEncode(name));
  FOut += '"';
  if (auto w = Dimension(FindExtra(it.Extras, "width"))) FOut += " width=\"" + *w + "\"";
  if (auto h = Dimension(FindExtra(it.Extras, "height"))) FOut += " height=\"" + *h + "\"";
  if (auto alt = FindExtra(it.Extras, "alt")) {
    FOut += " alt=\"";
    AppendEscapedMarkup(FOut, CleanText(*alt));
    FOut += '"';
  }
  FOut += '>';
  return {};
}

TResult<std::string> THtmlWriter::Run() {
  FOut = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title></title>\n</head>\n";
  if (auto bg = CssColor(FOptions.Background))
    FOut += "<body style=\"background-color:" + *bg + "\">\n";
  else
    FOut += "<body>\n";

  const auto& items = FDoc.Items;
  size_t i = 0;
  while (i < items.size()) {
    if (items[i].StyleNo == rvsBreak) {
      CloseLists(0);
      FOut += "<hr>\n";
      ++i;
      continue;
    }
    // A paragraph runs to the next paragraph start; a break inside one
    // ends it as well.
    size_t end = i + 1;
    while (end < items.size() && !items[end].StartsParagraph() && items[end].StyleNo != rvsBreak) ++end;
    if (TResult<> written = WriteParagraph(i, end); !written) return written;
    i = end;
  }
  CloseLists(0);
  FOut += "</body>\n</html>\n";
  return std::move(FOut);
}

TResult<std::string> ExportHtmlReserving(const TRVFDocument& doc, TFileSink& sink, const std::string& folder,
                                         const THtmlExportOptions& options, const std::set<std::string>& reserved) {
  THtmlWriter writer(doc, sink, folder, options, reserved);
  return writer.Run();
}

}  // namespace

TResult<std::string> ExportHtml(const TRVFDocument& doc, const std::string& folder,
                                const THtmlExportOptions& options) {
  TFolderSink sink(folder.empty() ? "." : folder, false);
  return ExportHtmlReserving(doc, sink, "", options, {});
}

TResult<> SaveHtmlTo(const TRVFDocument& doc, TFileSink& sink, const std::string& relPath,
                     const THtmlExportOptions& options) {
  const size_t slash = relPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : relPath.substr(0, slash + 1);
  // A picture must not take the name of the page itself.
  std::set<std::string> reserved;
  if (relPath.size() > folder.size()) reserved.insert(AsciiLower(relPath.substr(folder.size())));
  const TResult<std::string> html = ExportHtmlReserving(doc, sink, folder, options, reserved);
  if (!html) return html.Failure();
  return sink.Put(relPath, html->data(), html->size());
}

TResult<> SaveHtmlFile(const TRVFDocument& doc, const std::string& fileName, const THtmlExportOptions& options) {
  const fs::path path(fileName);
  TFolderSink sink(path.parent_path().empty() ? "." : path.parent_path().string());
  return SaveHtmlTo(doc, sink, path.filename().string(), options);
}

}  // namespace kv::rv
