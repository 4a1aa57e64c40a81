// Fuzzes the legacy map reader: any input must load or fail cleanly (titles
// laid out through the rich-text editor, as in a conversion), and a map that
// loads must survive the map's own table arrangement, a save and a reload.
#include <cstdint>
#include <cstdlib>

#include "legacy/legacyfile.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace legacy = kv::legacy;
  kv::rv::TRVEditor editor;
  kv::render::TRenderTitleLayout layout(&editor);
  kv::TMap map(false);
  map.RichEdit = &editor;
  map.TitleLayout = &layout;
  legacy::TMemInStream in(data, size);
  if (!legacy::LoadFromStream(*map.Situation, in)) return 0;
  map.ArrangeAllTables();

  legacy::TMemOutStream out;
  legacy::SaveToStream(*map.Situation, out, true);
  kv::TMap again(false);
  legacy::TMemInStream back(out.Data.data(), out.Data.size());
  if (!legacy::LoadFromStream(*again.Situation, back)) std::abort();
  if (again.Situation->Tables.size() != map.Situation->Tables.size()) std::abort();
  return 0;
}
