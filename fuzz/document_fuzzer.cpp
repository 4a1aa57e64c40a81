// Fuzzes the package document reader: any text must read or fail cleanly
// (titles laid out through the rich-text editor, as when a package is read),
// and a map that reads must hold only arrows between its own objects and
// reading-order items that name its own elements.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package/reader.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::rv::TRVEditor editor;
  kv::render::TRenderTitleLayout layout(&editor);
  kv::TMap map(false);
  map.RichEdit = &editor;
  map.TitleLayout = &layout;
  kv::package::TReadOptions options;
  options.MaxElements = 2000;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!kv::package::LoadSituationFromText(*map.Situation, text, "", options)) return 0;
  map.ArrangeAllTables();
  const kv::TSituation& sit = *map.Situation;
  for (const auto& a : sit.Arrows)
    if (sit.IndexOfObject(a->Obj[0]) < 0 || sit.IndexOfObject(a->Obj[1]) < 0) std::abort();
  const kv::TReadOrder& ro = *sit.Structure->ReadOrder;
  for (int32_t i = 0; i < ro.Count(); ++i) {
    const int32_t item = ro.GetItem(i);
    const int32_t limit = ro.GetItemType(i) == kv::ritObject ? sit.ObjectCount() : sit.ArrowCount();
    if (ro.GetItemType(i) >= 0 && (item < -1 || item >= limit)) std::abort();
  }
  return 0;
}
