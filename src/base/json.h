// Pieces of JSON text.
#pragma once

#include <cstdio>
#include <string>

#include "base/text.h"

namespace kv {

// S as a JSON string, quotes included; bytes that are not UTF-8 (a file
// name may have them) become U+FFFD, so the text is always valid JSON.
inline std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : SanitizeUtf8(s.data(), s.size())) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

inline const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace kv
