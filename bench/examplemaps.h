// The sample maps of examples/, written with the model, the rich-text engine
// and the legacy writer (and one old version byte by byte).
#pragma once

#include <string>

namespace kvgen {

// Writes the sample maps below folder, replacing files of the same names.
void WriteExamples(const std::string& folder);
// Writes a map of every format version (0 to 19) into folder, each with a
// shape, a bitmap and a BMP, JPEG, PNG or SVG picture, titles and an arrow.
void WriteVersionMaps(const std::string& folder);
// Writes `count` maps of 50 titled objects and 60 arrows into folder.
void WriteBenchMaps(int count, const std::string& folder);
// Writes `count` classroom maps into folder (format version 19): 40 titled
// objects, four pictures (BMP, JPEG, PNG, SVG) and 50 arrows, a third of
// them curved and titled; the full image of each is about 2160 x 1100 pixels.
void WriteClassroomMaps(int count, const std::string& folder);
// Writes a map of `count` titled objects and `count` arrows spread over a
// full image of about 32 x count x 1000 pixels (162 million for 5000).
void WriteLargeMap(int count, const std::string& file);

}  // namespace kvgen
