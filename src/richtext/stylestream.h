// Style collections as stored in rich-text documents: the Delphi component
// property stream written for the TextStyles, ParaStyles and ListStyles
// collections (a bare collection value starting with 0x0E).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/codepage.h"
#include "richtext/styles.h"

namespace kv::rv {

struct TStyleReadInfo {
  std::string Error;               // why a read failed
  bool UnknownProperties = false;  // some properties were skipped
};

// Each reader parses one collection payload into new items (constructor
// defaults, then the stored properties). 8-bit strings (vaString, vaLString)
// are decoded with `ansi`. Returns false for a malformed payload; never reads
// outside [data, data + size).
bool ReadTextStyles(const uint8_t* data, size_t size, const TCodePage& ansi, std::vector<TFontInfo>& out,
                    TStyleReadInfo* info = nullptr);
bool ReadParaStyles(const uint8_t* data, size_t size, const TCodePage& ansi, std::vector<TParaInfo>& out,
                    TStyleReadInfo* info = nullptr);
bool ReadListStyles(const uint8_t* data, size_t size, const TCodePage& ansi, std::vector<TRVListInfo>& out,
                    TStyleReadInfo* info = nullptr);

// The collection payloads as a Delphi 2009+ build writes them: properties in
// declaration order, defaults omitted, Unicode always written, Tabs and
// Levels always written, LstID for list styles.
TBytes WriteTextStyles(const std::vector<TFontInfo>& styles);
TBytes WriteParaStyles(const std::vector<TParaInfo>& styles);
TBytes WriteListStyles(const std::vector<TRVListInfo>& styles);

// A readable dump of a collection payload in the form-file text syntax
// ("item ... end"), for support tools; empty when the payload is malformed.
std::string DumpCollection(const uint8_t* data, size_t size);

}  // namespace kv::rv
