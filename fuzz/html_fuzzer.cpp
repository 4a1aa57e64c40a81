// Fuzzes the HTML reader: any input must import into a document with a
// default style sheet; the result must export, and the export must import
// again into the same paragraphs, lines, texts, list markers and formats.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "richtext/html.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;
using namespace kv::rv;

// Two empty folders for the run: the base of the input (it has no pictures)
// and the target of the export.
struct TFolders {
  fs::path Root, Base, Out;
  TFolders() {
    Root = fs::temp_directory_path() / ("kv_html_fuzz_" + std::to_string(::getpid()));
    Base = Root / "base";
    Out = Root / "out";
    fs::create_directories(Base);
    fs::create_directories(Out);
  }
  ~TFolders() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

const TFolders& Folders() {
  static const TFolders folders;
  return folders;
}

bool IsScript(const TRVFDocument& doc, int32_t styleNo) {
  return doc.Style.TextStyles.at(static_cast<size_t>(styleNo)).SubSuperScriptType != rvsssNormal;
}

// The structure and text of a document, with the text style of every item
// whose size survives (sub- and superscripts shrink on every import).
std::string Outline(const TRVFDocument& doc) {
  std::string s;
  for (const TRVItem& it : doc.Items) {
    if (it.StartsParagraph())
      s += "\n[P" + std::to_string(it.ParaNo) + "]";
    else if (it.Options & rvioBR)
      s += "[BR]";
    else
      s += "|";
    if (it.IsText()) {
      s += IsScript(doc, it.StyleNo) ? std::string("s") : std::to_string(it.StyleNo);
      s += ":" + it.Text;
    } else if (it.StyleNo == rvsTab) {
      s += IsScript(doc, it.TextStyleNo) ? std::string("s") : std::to_string(it.TextStyleNo);
      s += ":TAB";
    } else if (it.StyleNo == rvsListMarker) {
      s += "LIST" + std::to_string(it.ListNo) + "/" + std::to_string(it.Level);
    } else {
      s += "ITEM" + std::to_string(it.StyleNo);
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TFolders& folders = Folders();
  TRVFDocument doc;
  doc.Style.TextStyles.emplace_back();
  doc.Style.ParaStyles.emplace_back();
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!ImportHtml(input, folders.Base.string(), doc).Ok()) std::abort();
  if (!doc.Items.empty() && !doc.Items[0].StartsParagraph()) std::abort();

  const kv::TResult<std::string> html = ExportHtml(doc, folders.Out.string(), {});
  if (!html) std::abort();
  TRVFDocument again;
  again.Style = doc.Style;
  if (!ImportHtml(*html, folders.Out.string(), again).Ok()) std::abort();
  if (Outline(again) != Outline(doc)) std::abort();
  return 0;
}
