// The sample maps of examples/, written with the model, the rich-text engine
// and the legacy writer (and one old version byte by byte).
#pragma once

#include <cstdint>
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

// The largest square picture the picture limits let a map's picture have
// (8192 x 8192 is 2^26 pixels, MaxPicturePixels of src/images).
constexpr int32_t LargestPictureSide = 8192;
// The longest title a user might write: a long essay pasted into one object.
constexpr int LongestTitleWords = 20000;

// Writes a map of four picture objects, each shown 20000 map units a side:
// a BMP (24 bits a pixel), a JPEG and a PNG of a scene with a photograph's
// grain, and an SVG document, all of `side` x `side` pixels.
void WritePicturesMap(int side, const std::string& file);
// Writes a map of an object whose title is `words` words of prose in
// paragraphs, and an arrow titled with a sentence to a second object.
void WriteLongTitleMap(int words, const std::string& file);
// Writes the map of WriteLargeMap(count) with, below its grid, the pictures
// of WritePicturesMap(LargestPictureSide) and the title of
// WriteLongTitleMap(LongestTitleWords).
void WriteLargestMap(int count, const std::string& file);
// Writes a map of 100 objects and `count` curved arrows among them whose
// control points lie within 1000 map units of (INT32_MAX, INT32_MIN).
void WriteFarCurvesMap(int count, const std::string& file);

}  // namespace kvgen
