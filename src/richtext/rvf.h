// Reading and writing RichView Format (RVF) streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/codepage.h"
#include "richtext/document.h"

namespace kv::rv {

struct TRVFReadOptions {
  // Code page of 8-bit text whose style names no charset; Windows-1252 when none.
  const TCodePage* AnsiCodePage = nullptr;
};

struct TRVFReadInfo {
  std::string Error;               // why the stream was rejected
  bool UnknownProperties = false;  // a style collection held properties we skip
};

// Reads a whole RVF stream (binary or text mode) into doc: items are appended
// to doc.Items; style collections found in the stream replace the document's
// (a stored collection that is empty replaces nothing); background, layout,
// document properties and parameters are taken over. Returns false for a
// malformed or truncated stream; what was read before stays in doc. Never
// reads outside [data, data + size) and never allocates from an unchecked
// length.
bool ReadRVF(const uint8_t* data, size_t size, TRVFDocument& doc, const TRVFReadOptions& options = {},
             TRVFReadInfo* info = nullptr);

struct TRVFWriteOptions {
  bool Binary = true;  // binary blocks and UTF-16 text; hex lines otherwise
  bool SaveBackground = true;
  bool SaveTextStyles = true;
  bool SaveParaStyles = true;  // paragraph and list styles
  bool SaveLayout = true;
  bool SaveDocProperties = true;
  // Code page of item names of non-text items (written as 8-bit text).
  const TCodePage* AnsiCodePage = nullptr;
};

// Writes version 1.3.1 (1.3.2 when an item name needs UTF-8): the version record, then (as the options say)
// background, text styles, paragraph and list styles, document properties and
// parameters, layout, then the items.
TBytes WriteRVF(const TRVFDocument& doc, const TRVFWriteOptions& options = {});

// Text of a charset-tagged 8-bit string as UTF-8 (charset per the font
// charset numbers; DEFAULT_CHARSET and unknown ones use `ansi`).
std::string DecodeCharsetText(const std::string& bytes, int32_t charset, const TCodePage& ansi);

}  // namespace kv::rv
