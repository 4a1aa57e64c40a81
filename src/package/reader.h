// Reading an unpacked package folder back into a map: "maindoc.graphml" and
// the element resources below "resources".
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "model/map.h"
#include "model/picture.h"

namespace kv::package {

struct TReadOptions {
  // Decodes resources/<id>/image/image.png; without one an object records
  // the file name and gets no picture.
  const TPictureDecoder* Pictures = nullptr;
  // A document may hold as many nodes, edges and tables together as its
  // size allows at ElementBytes bytes each (the smallest element the writer
  // makes, an untitled edge, takes more), and MaxElements whatever its size:
  // a small document cannot make the reader build gigabytes, and any package
  // the writer made reads back. More elements are refused before any is
  // created; larger documents are refused unread.
  size_t MaxElements = 100000;
  size_t ElementBytes = 128;
  size_t MaxDocumentBytes = size_t{256} << 20;
};

// Reads the document into the situation, appending to its lists. A failure
// says why; what was appended before it stays.
TResult<> LoadSituationFromFileNova(TSituation& sit, const std::string& FileName, const std::string& MapTmpDir,
                                    const TReadOptions& options = {});
// The same for a document given as text (its bytes as the file holds them).
TResult<> LoadSituationFromText(TSituation& sit, const std::string& text, const std::string& MapTmpDir,
                                const TReadOptions& options = {});

// Reads the situation, then finishes the map (name, tables, language, undo)
// whatever the result, and returns the result.
TResult<> LoadMapFromFileNova(TMap& map, const std::string& aGMLFileName, const std::string& aMapFileName,
                              const std::string& aMapTmpDir, bool aIsModel, const TReadOptions& options = {});

// One element each; the object, arrow or table is new and belongs to the
// situation's map. Throw std::runtime_error for an element that cannot be read.
void LoadObjectFromFileNova(TMapObj& obj, int32_t aIndex, pugi::xml_node node, const std::string& MapTmpDir,
                            const TReadOptions& options = {});
void LoadArrowFromFileNova(TArrow& arrow, int32_t aIndex, pugi::xml_node node, const std::string& MapTmpDir);
void LoadTableFromFileNova(TTable& table, int32_t aIndex, pugi::xml_node node, TMap* map);

// The resource file `relative` (e.g. "title/element.html") of the element
// `id`, when the identifier is a plain name and the regular file lies inside
// the package folder after links are resolved; empty otherwise.
std::string ResourceFile(const std::string& MapTmpDir, const std::string& id, const std::string& relative);

// Text of a file as the document reader sees it: a UTF-8 or UTF-16
// byte-order mark decides the encoding; the result is UTF-8 without mark.
std::string DocumentText(const std::string& bytes);

}  // namespace kv::package
