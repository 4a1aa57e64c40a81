// The CSS values the HTML reader takes from style attributes (and from the
// presentational attributes that spell the same things): declarations,
// font families and sizes, colours, alignments, list types and numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/types.h"
#include "richtext/html.h"
#include "richtext/styles.h"

namespace kv::rv::css {

// The font sizes, in points, that the reader gives text.
constexpr double kMinFontSize = HtmlMinFontSize, kMaxFontSize = HtmlMaxFontSize;
// The font that the generic family monospace and the tags of code become.
constexpr const char* kMonospace = "Courier New";

constexpr TColor Rgb(int r, int g, int b) { return TColor(r | (g << 8) | (b << 16)); }

bool IsCssSpace(char c);
// The value without the CSS blanks around it.
std::string_view Trim(std::string_view s);
bool IsHex(char c);

// Declarations of a style attribute as (lower-case name, value) pairs.
// Comments are dropped; semicolons inside strings and brackets do not split.
std::vector<std::pair<std::string, std::string>> ParseDeclarations(std::string_view css);

// The first family of a font-family list (or of a face attribute).
std::string FirstFamily(std::string_view value);

// A colour value; clNone for "transparent". bareHex accepts "ff0000" as the
// color attribute of <font> does.
std::optional<TColor> ParseColor(std::string_view value, bool bareHex = false);

// A CSS font-size in points, within kMinFontSize..kMaxFontSize.
std::optional<double> ParseFontSize(std::string_view value, double parent, double root);

std::optional<TRVAlignment> ParseAlign(std::string_view value);

// list-style-type words; none gives nullopt with *none set.
std::optional<TRVListType> ParseListType(std::string_view value, bool* none);

// An integer attribute, held within -1000000..1000000.
std::optional<int32_t> ParseInt(std::string_view value);

// Leading digits of a width or height attribute ("120", "120px").
std::optional<std::string> ParseDimension(std::string_view value);

}  // namespace kv::rv::css
