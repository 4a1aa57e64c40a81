// kvdump: support tool for rich-text streams.
//
//   kvdump rvf FILE             the document as JSON
//   kvdump rvf-html FILE DIR    DIR/element.html (and its pictures)
//   kvdump html-rvf FILE OUT    imports an HTML file and writes RVF to OUT
//   kvdump kv FILE.kv           the loaded map as JSON
//   kvdump kvn FILE.kvn         the map read from a package, as JSON
//   kvdump export FILE.kv OUT   OUT-preview.jpg and OUT-map.jpg, as a package holds them
//   kvdump layout FILE WIDTH    the title laid out within WIDTH map units, as JSON
//   kvdump paint-demo OUT.png   objects and arrows of every kind, painted
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/sysutil.h"
#include "converter/pipeline.h"
#include "images/decoder.h"
#include "images/painter.h"
#include "images/sandbox.h"
#include "legacy/legacyfile.h"
#include "mapjson.h"
#include "package/unpack.h"
#include "paintdemo.h"
#include "render/mapexport.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace {

using kv::rv::TRVEditor;

const char* const Usage =
    "Uso: kvdump [--codepage NOME] COMANDO FILE...\n"
    "Mostra come il convertitore legge mappe, pacchetti e testi delle mappe: in\n"
    "JSON, o in file da guardare.\n"
    "\n"
    "Comandi:\n"
    "  rvf FILE                  il documento RVF in JSON\n"
    "  rvf-html FILE CARTELLA    il documento RVF come CARTELLA/element.html\n"
    "  html-rvf FILE.html OUT    importa l'HTML e scrive l'RVF in OUT\n"
    "  kv FILE.kv                la mappa letta, in JSON\n"
    "  kvn FILE.kvn              la mappa letta dal pacchetto, in JSON\n"
    "  export FILE.kv PREFISSO   PREFISSO-preview.jpg e PREFISSO-map.jpg\n"
    "  layout FILE LARGHEZZA     il titolo impaginato in LARGHEZZA unità\n"
    "  paint-demo OUT.png        oggetti e frecce di ogni tipo, dipinti\n"
    "\n"
    "Opzioni:\n"
    "  --codepage NOME   code page delle mappe anteriori al formato 14 (predefinita\n"
    "                    windows-1252)\n"
    "  --help            mostra questo aiuto ed esce\n"
    "  --version         mostra la versione ed esce\n"
    "\n"
    "Stato di uscita: 0 se il comando è riuscito, 1 se un file non si legge o non\n"
    "si scrive, 2 per un uso errato.\n";

// Returns the exit status for a failed command, so that callers in main can report and leave in
// one statement.
int Fail(const std::string& why) {
  std::cerr << "kvdump: " << why << "\n";
  return 1;
}

// Reads a regular file whole; otherwise the reason. A FIFO or a device is
// refused without reading from it, so nothing can block.
bool ReadAll(const std::string& path, kv::TBytes& out, std::string& reason) {
  // O_NONBLOCK keeps open itself from waiting for a writer when the path is a FIFO. The file's
  // type is then asked of the descriptor, not of the path, so the file checked is the very one
  // read even if the path is replaced meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = kv::SystemReason(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) reason = kv::SystemReason(errno);
  if (ok && !S_ISREG(st.st_mode)) {
    ok = false;
    reason = kv::NotRegularReason(st.st_mode);
  }
  uint8_t buf[65536];
  // A read may deliver less than the buffer holds, so only 0 means the end of the file, and one
  // interrupted by a signal is tried again. Bytes are appended: `out` has to come in empty, and
  // after an error it may hold the beginning of the file.
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      reason = kv::SystemReason(errno);
    } else if (n == 0) {
      break;
    } else {
      out.insert(out.end(), buf, buf + n);
    }
  }
  ::close(fd);
  return ok;
}

using kv::Bool;
using kv::Json;

// The set bits of the style mask as a JSON array, in a fixed order: bold with underline gives
// ["fsBold", "fsUnderline"], and no bits give []. The names are quoted here by hand because they
// need no escaping.
std::string StyleNames(kv::TFontStyles s) {
  std::vector<std::string> names;
  if (s & kv::fsBold) names.push_back("\"fsBold\"");
  if (s & kv::fsItalic) names.push_back("\"fsItalic\"");
  if (s & kv::fsUnderline) names.push_back("\"fsUnderline\"");
  if (s & kv::fsStrikeOut) names.push_back("\"fsStrikeOut\"");
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + "]";
}

const char* SubSuper(kv::TRVSubSuperScriptType t) {
  switch (t) {
    case kv::rvsssSubscript: return "rvsssSubscript";
    case kv::rvsssSuperScript: return "rvsssSuperScript";
    default: return "rvsssNormal";
  }
}

// A value outside the named ones is shown as rvaLeft, so the output can't tell it from a real left
// alignment.
const char* AlignmentName(int32_t a) {
  switch (a) {
    case kv::rv::rvaRight: return "rvaRight";
    case kv::rv::rvaCenter: return "rvaCenter";
    case kv::rv::rvaJustify: return "rvaJustify";
    default: return "rvaLeft";
  }
}

// Text is tested first, because the switch knows only the special style numbers. Both picture
// styles share one name, which DumpJson relies on to add the picture fields.
const char* Kind(const kv::rv::TRVItem& it) {
  if (it.IsText()) return "text";
  switch (it.StyleNo) {
    case kv::rv::rvsPicture:
    case kv::rv::rvsHotPicture: return "picture";
    case kv::rv::rvsListMarker: return "listmarker";
    case kv::rv::rvsBreak: return "break";
    case kv::rv::rvsTab: return "tab";
    default: return "other";
  }
}

std::string DumpJson(const TRVEditor& ed) {
  const kv::rv::TRVFDocument& doc = ed.Document();
  std::ostringstream o;
  o << "{\n  \"textStyles\": [";
  // In each of the three arrays the separator is written before every element but the first, so
  // there is no trailing comma and an empty array stays valid JSON.
  for (size_t i = 0; i < doc.Style.TextStyles.size(); ++i) {
    const kv::rv::TFontInfo& f = doc.Style.TextStyles[i];
    o << (i ? "," : "") << "\n    {\"FontName\": " << Json(f.FontName) << ", \"Size\": " << f.Size
      << ", \"Color\": " << f.Color << ", \"BackColor\": " << f.BackColor << ", \"Style\": " << StyleNames(f.Style)
      << ", \"AllCaps\": " << Bool(f.StyleEx & kv::rv::rvfsAllCaps)
      << ", \"SubSuperScriptType\": \"" << SubSuper(f.SubSuperScriptType) << "\", \"Charset\": " << f.Charset
      << ", \"Unicode\": " << Bool(f.Unicode) << ", \"StyleName\": " << Json(f.StyleName) << "}";
  }
  o << "\n  ],\n  \"paraStyles\": [";
  for (size_t i = 0; i < doc.Style.ParaStyles.size(); ++i) {
    const kv::rv::TParaInfo& p = doc.Style.ParaStyles[i];
    o << (i ? "," : "") << "\n    {\"Alignment\": \"" << AlignmentName(p.Alignment) << "\", \"StyleName\": "
      << Json(p.StyleName) << "}";
  }
  o << "\n  ],\n  \"items\": [";
  // The index serves both the document's item list and the editor's queries, so the two must
  // number the items alike. Style, paragraph and line starts are asked of the editor; the rest is
  // read from the item itself.
  for (int32_t i = 0; i < ed.ItemCount(); ++i) {
    const kv::rv::TRVItem& it = doc.Items[static_cast<size_t>(i)];
    o << (i ? "," : "") << "\n    {\"kind\": \"" << Kind(it) << "\"";
    if (it.IsText()) o << ", \"text\": " << Json(it.Text);
    o << ", \"style\": " << ed.GetItemStyle(i) << ", \"para\": " << ed.GetItemPara(i)
      << ", \"newParagraph\": " << Bool(it.StartsParagraph()) << ", \"newLine\": " << Bool(ed.IsFromNewLine(i))
      << ", \"listMarker\": " << ed.GetListMarkerInfo(i);
    if (it.StyleNo == kv::rv::rvsListMarker) o << ", \"listNo\": " << it.ListNo << ", \"level\": " << it.Level;
    // The comparison is with a std::string so that characters are compared, not the addresses of
    // two literals. Only the size of the picture's data is given, which keeps the output readable.
    if (Kind(it) == std::string("picture"))
      o << ", \"graphicClass\": " << Json(it.GraphicClass) << ", \"bytes\": " << it.Data.size();
    // Items that aren't text keep their name in the same field that holds the text of a text item,
    // hence the different key. An empty name is left out.
    if (!it.IsText() && !it.Text.empty()) o << ", \"name\": " << Json(it.Text);
    o << "}";
  }
  o << "\n  ]\n}\n";
  return o.str();
}

// The line arrays of `d` run in parallel, as do the item arrays: one index picks all the values of
// a line or of an item. ItemLineNo ties an item to its line. Numbers are written as the layout
// holds them, without conversion.
std::string LayoutJson(const kv::render::TTextDesc& d) {
  std::ostringstream o;
  o << "{\"TextW\": " << d.TextW << ", \"TextH\": " << d.TextH << ",\n \"lines\": [";
  for (int32_t i = 0; i < d.LineCount(); ++i) {
    o << (i ? "," : "") << "\n  {\"LineW\": " << d.LineW[i] << ", \"LineH\": " << d.LineH[i]
      << ", \"LineA\": " << d.LineA[i] << ", \"LineD\": " << d.LineD[i] << "}";
  }
  o << "],\n \"items\": [";
  for (int32_t i = 0; i < d.Count(); ++i) {
    o << (i ? "," : "") << "\n  {\"text\": " << Json(d.ItemText[i]) << ", \"ItemX\": " << d.ItemX[i]
      << ", \"ItemY\": " << d.ItemY[i] << ", \"ItemWidth\": " << d.ItemWidth[i] << ", \"ItemHeight\": "
      << d.ItemHeight[i] << ", \"ItemAscent\": " << d.ItemAscent[i] << ", \"ItemDescent\": " << d.ItemDescent[i]
      << ", \"ItemOffset\": " << d.ItemOffset[i] << ", \"ItemFontH\": " << d.ItemFontH[i]
      << ", \"ItemLineNo\": " << d.ItemLineNo[i] << ", \"ItemNL\": " << d.ItemNL[i] << "}";
  }
  o << "]}\n";
  return o.str();
}

// A width in map units: a whole number from 0 to 2147483647.
bool ParseWidth(const std::string& s, int32_t& width) {
  // At most ten digits are let through, so stoll can neither throw nor overflow: the largest
  // value, 9999999999, fits a long long. The limit is then tested before narrowing: 2147483647
  // passes and 2147483648 doesn't. Signs and spaces are refused, and leading zeros count towards
  // the ten.
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const long long v = std::stoll(s);
  if (v > 2147483647LL) return false;
  width = static_cast<int32_t>(v);
  return true;
}

// A map read as a conversion reads it: titles laid out, pictures decoded.
struct TDumpMap {
  // The map keeps plain pointers to the caller's editor and to the layout held here, so the editor
  // must outlive this object.
  explicit TDumpMap(TRVEditor& editor) : layout(&editor) {
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
  }
  // What the package or map lacks because a picture went over the picture
  // limits, on standard error (a legacy map's pictures each named by its
  // object, see Loaded).
  ~TDumpMap() {
    // The report is taken in the destructor so that the warnings appear on every way out of a
    // command, also when loading or rendering fails. The members are still alive while this body
    // runs.
    const kv::images::TSandboxReport report = sandbox->TakeReport();
    if (!report.Unavailable.empty()) std::cerr << "kvdump: avviso: immagini non decodificate: " << report.Unavailable << "\n";
    for (const auto* list : {&report.Dropped, &report.NotDrawn}) {
      // Loaded has already named the objects whose pictures were dropped, so listing them here
      // would report them twice. Without a call to Loaded, as for a package, both lists are
      // printed.
      if (list == &report.Dropped && namedPictures) continue;
      for (const std::string& w : *list) std::cerr << "kvdump: avviso: " << w << "\n";
    }
  }
  // Says which objects of the loaded legacy map lack their pictures, and why.
  void Loaded() {
    std::vector<std::string> missing;
    kv::converter::WarnOfMissingPictures(*map.Situation, missing);
    for (const std::string& w : missing) std::cerr << "kvdump: avviso: " << w << "\n";
    namedPictures = true;
  }
  bool namedPictures = false;
  // Members are destroyed in reverse order, so the map goes first, before the layout it points to
  // and the sandbox its pictures were decoded with. Keep `map` last.
  kv::render::TRenderTitleLayout layout;
  const std::shared_ptr<kv::images::TPictureSandbox> sandbox = kv::images::TPictureSandbox::Create();
  kv::TMap map{false};
};

}  // namespace

int main(int argc, char** argv) {
  // Messages follow the user's locale; numbers never do.
  std::setlocale(LC_ALL, "");
  // LC_ALL sets the numeric category too, so this has to come second.
  std::setlocale(LC_NUMERIC, "C");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::shared_ptr<const kv::TCodePage> cp;
  // The option is recognised only in first place and with a value. It is then removed, so the
  // commands below count their arguments as if it had not been given. With nothing after it, the
  // list is left empty and the usage message follows.
  if (args.size() >= 2 && args[0] == "--codepage") {
    cp = kv::TCodePage::Find(args[1]);
    if (!cp) return Fail("code page sconosciuta: " + args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  // Help that was asked for goes to standard output with status 0; a call without a command is
  // misuse, so the same text goes to standard error with status 2.
  if (args.empty() || args[0] == "--help") {
    (args.empty() ? std::cerr : std::cout) << Usage;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "kvdump " << KVCONV_VERSION << "\n";
    return 0;
  }
  // A reference into `args`, valid because the list isn't changed from here on.
  const std::string& cmd = args[0];
  // `cp` is null when no code page was chosen. Every command but paint-demo works through this one
  // editor.
  TRVEditor editor(cp);
  if ((cmd == "rvf" && args.size() == 2) || (cmd == "rvf-html" && args.size() == 3)) {
    kv::TBytes data;
    std::string reason;
    if (!ReadAll(args[1], data, reason)) return Fail(args[1] + ": " + reason);
    if (!editor.LoadRVFFromStream(data)) return Fail(args[1] + ": documento RVF non valido: " + editor.LastError());
    if (cmd == "rvf") {
      std::cout << DumpJson(editor);
      return 0;
    }
    // The error code form keeps a failure from throwing. It isn't examined: a directory that could
    // not be made shows up when the file in it can't be written.
    std::error_code ec;
    std::filesystem::create_directories(args[2], ec);
    const std::string out = (std::filesystem::path(args[2]) / "element.html").string();
    if (!editor.SaveHTML(out, true)) return Fail("impossibile scrivere " + out);
    return 0;
  }
  if ((cmd == "kv" && args.size() == 2) || (cmd == "export" && args.size() == 3)) {
    // Tested before the loader opens the file, so that a directory or a device gets a plain
    // reason.
    if (const std::string problem = kv::RegularFileProblem(args[1]); !problem.empty())
      return Fail(args[1] + ": " + problem);
    TDumpMap dump(editor);
    kv::TMap& map = dump.map;
    kv::legacy::TLoadOptions options;
    // The loader gets a plain pointer; `cp` keeps the code page alive until main returns.
    options.AnsiCodePage = cp ? cp.get() : nullptr;
    if (const kv::TResult<> loaded = kv::legacy::LoadMapFromFile(map, args[1], options); !loaded)
      return Fail(args[1] + ": " + loaded.Why());
    // Loading alone doesn't finish the map: pictures are decoded, titles laid out and tables
    // arranged before anything is printed or painted. The warnings come after decoding, since only
    // then is it known which pictures are missing.
    kv::images::DecodePictures(*map.Situation, *dump.sandbox);
    kv::LayOutTitles(*map.Situation);
    map.ArrangeAllTables();
    dump.Loaded();
    if (cmd == "kv") {
      std::cout << kvdump::MapJson(map, editor);
      return 0;
    }
    const kv::images::TPicturePainter painter;
    // What each rendering could not paint is said, naming the element.
    kv::render::TRenderContext render;
    // Both images are rendered in memory before either file is opened, so a rendering that fails
    // leaves no output behind.
    const kv::TResult<kv::TBytes> preview = render.Preview(map, 200, &painter);
    if (!preview) return Fail(args[1] + ": " + preview.Why());
    for (const std::string& f : render.Failures) std::cerr << "kvdump: avviso: anteprima: " << f << "\n";
    const kv::TResult<kv::render::TMapImage> drawn = render.Image(map, &painter);
    if (!drawn) return Fail(args[1] + ": " + drawn.Why());
    const kv::TBytes& image = drawn->Jpeg;
    for (const std::string& f : render.Failures) std::cerr << "kvdump: avviso: immagine della mappa: " << f << "\n";
    if (!drawn->Note.empty()) std::cerr << "kvdump: avviso: " << drawn->Note << "\n";
    // The pairs hold pointers, so the image bytes aren't copied; `preview` and `drawn` own them
    // and outlive the loop. With the prefix "a" the files are a-preview.jpg and a-map.jpg. If the
    // second can't be written, the first stays.
    for (const auto& [suffix, bytes] : {std::pair{"-preview.jpg", &*preview}, std::pair{"-map.jpg", &image}}) {
      const std::string out = args[2] + suffix;
      std::ofstream f(out, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      // The flush pushes buffered bytes out now, so that a full disk is noticed here and not in
      // the destructor, which reports nothing.
      if (!f.flush()) return Fail(kv::SysMessage("impossibile scrivere", out));
    }
    return 0;
  }
  if (cmd == "kvn" && args.size() == 2) {
    if (const std::string problem = kv::RegularFileProblem(args[1]); !problem.empty())
      return Fail(args[1] + ": " + problem);
    TDumpMap dump(editor);
    kv::TMap& map = dump.map;
    kv::package::TReadOptions options;
    // The package reader is handed the sandbox directly, so there is no separate decoding step as
    // for a legacy map. `dump` owns it and prints what it reports at the end.
    options.Pictures = dump.sandbox.get();
    if (const kv::TResult<> read = kv::package::ReadPackage(map, args[1], options); !read) return Fail(read.Why());
    std::cout << kvdump::MapJson(map, editor);
    return 0;
  }
  if (cmd == "layout" && args.size() == 3) {
    int32_t width = 0;
    // The width is checked before the file is read, so a bad number is reported even when the file
    // is missing too.
    if (!ParseWidth(args[2], width)) return Fail("larghezza non valida: " + args[2]);
    kv::TBytes data;
    std::string reason;
    if (!ReadAll(args[1], data, reason)) return Fail(args[1] + ": " + reason);
    // The editor loads the stream first, as this gives a reason when the document isn't valid; the
    // layout then reads the same bytes for itself.
    if (!editor.LoadRVFFromStream(data)) return Fail(args[1] + ": documento RVF non valido: " + editor.LastError());
    kv::render::TTextDesc desc(&editor);
    desc.LoadStream(data);
    desc.Format(width);
    std::cout << LayoutJson(desc);
    return 0;
  }
  if (cmd == "paint-demo" && args.size() == 2) {
    std::string reason;
    if (!kvdump::PaintDemo(args[1], reason)) return Fail(reason);
    return 0;
  }
  if (cmd == "html-rvf" && args.size() == 3) {
    if (const std::string problem = kv::RegularFileProblem(args[1]); !problem.empty())
      return Fail(args[1] + ": " + problem);
    if (!editor.ImportElementHtml(args[1])) return Fail(args[1] + ": impossibile importare il file HTML");
    // The output file is opened only after the import has succeeded and the RVF is in memory, so a
    // failed import leaves an existing file untouched.
    const kv::TBytes rvf = editor.SaveRVFToStream();
    std::ofstream f(args[2], std::ios::binary);
    f.write(reinterpret_cast<const char*>(rvf.data()), static_cast<std::streamsize>(rvf.size()));
    if (!f) return Fail(kv::SysMessage("impossibile scrivere", args[2]));
    return 0;
  }
  // Reached by an unknown command and by a known one with the wrong number of arguments, since
  // each test above checks both together.
  std::cerr << Usage;
  return 2;
}
