// Text inside HTML or XML markup.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Appends the text with the characters markup gives a meaning to escaped
// (&, <, > and the double quote, so that it may also stand in a quoted
// attribute value).
inline void AppendEscapedMarkup(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace kv
