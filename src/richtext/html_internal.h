// Pieces shared by the HTML writer and reader: picture formats, the
// "name=value" properties of items, file-name checks and the characters an
// HTML page can hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

namespace kv::rv::html {

enum class TPictureFormat { Unknown, Bmp, Jpeg, Gif, Png, Wmf, Emf };

// The format of a picture file, from its first bytes.
TPictureFormat SniffPicture(const TBytes& data);
// File extension without the dot ("png", ...; "bin" for Unknown).
const char* PictureExtension(TPictureFormat format);
// Graphic class of a picture item ("TPngImage", ...; "" for Unknown).
const char* PictureClass(TPictureFormat format);

// Value of the first "name=value" line whose name matches (ASCII letters in
// any case).
std::optional<std::string> FindExtra(const std::vector<std::string>& extras, std::string_view name);

// A name that can be used as it is for a file inside a folder: no path parts,
// no drive, nothing a file system would change or treat specially.
bool IsSafeFileName(std::string_view name);

// Whether an HTML parser reads the character back as itself: control
// characters but blanks and line ends (C0, DEL, C1) and noncharacters become
// U+FFFD, whether written as they are or as character references.
bool HtmlHolds(char32_t cp);

}  // namespace kv::rv::html
