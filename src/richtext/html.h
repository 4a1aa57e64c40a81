// HTML export and import of rich-text documents.
//
// Export writes one self-contained UTF-8 file with inline CSS; pictures go to
// files beside it. Import rebuilds paragraphs, character formats, list
// bullets and pictures from such a file (and from other reasonable HTML).
#pragma once

#include <cstdint>
#include <string>

#include "base/filesink.h"
#include "base/result.h"
#include "richtext/document.h"

namespace kv::rv {

// The font sizes, in points, that import gives text: a page's sizes are held
// within them. A text style of another size has no HTML form that reads
// back as it.
constexpr int32_t HtmlMinFontSize = 1;
constexpr int32_t HtmlMaxFontSize = 1638;

struct THtmlExportOptions {
  // Pictures keep their own file name (the item's "filename" property) where
  // they have one; otherwise, and always without this option, they get
  // generated names.
  bool UseItemImageFileNames = false;
  // Colour of the page behind the text (a real colour; clNone for none).
  TColor Background = clNone;
};

// The HTML text of the document. Pictures are written into `folder` (which
// must exist) and referenced by their bare file names. A failure, saying
// which, when a picture file cannot be written.
TResult<std::string> ExportHtml(const TRVFDocument& doc, const std::string& folder,
                                const THtmlExportOptions& options);
// ExportHtml, then the text is written to fileName; the pictures go to its folder.
TResult<> SaveHtmlFile(const TRVFDocument& doc, const std::string& fileName, const THtmlExportOptions& options);
// The same into a sink: the page at relPath, its pictures beside it.
TResult<> SaveHtmlTo(const TRVFDocument& doc, TFileSink& sink, const std::string& relPath,
                     const THtmlExportOptions& options);

// Replaces the document's items with the content of the HTML text. Styles
// are found in, or appended to, doc.Style (new ones are not Standard).
// Pictures are read from files named relative to `folder`, never from outside
// it. Text inside subscript and superscript is stored at two thirds of its
// size (halves to even), as an HTML renderer shows it; the caller scales it
// back (x1.5, halves to even), which restores even sizes and multiples of 3
// exactly. A failure only when the text cannot be parsed at all.
TResult<> ImportHtml(const std::string& html, const std::string& folder, TRVFDocument& doc);
// The same for a file, its pictures named relative to its folder; a failure,
// saying why, when it cannot be read.
TResult<> ImportHtmlFile(const std::string& fileName, TRVFDocument& doc);

}  // namespace kv::rv
