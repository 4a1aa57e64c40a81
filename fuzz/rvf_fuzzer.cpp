// Fuzzes the rich-text stream reader: any input must load or fail cleanly; a
// document that loads must write and read back to the same items (and the
// same bytes when written again), and survive the editor's load, style
// clean-up and save.
#include <cstdint>
#include <cstdlib>

#include "richtext/editor.h"
#include "richtext/rvf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::rv::TRVFDocument doc;
  if (kv::rv::ReadRVF(data, size, doc)) {
    const kv::TBytes written = kv::rv::WriteRVF(doc);
    kv::rv::TRVFDocument again;
    if (!kv::rv::ReadRVF(written.data(), written.size(), again)) std::abort();
    // Items come back as they were; styles may gain what the writer always
    // stores (a list identifier), so the second write must equal the first.
    if (!(again.Items == doc.Items)) std::abort();
    if (kv::rv::WriteRVF(again) != written) std::abort();
  }
  kv::rv::TRVEditor editor;
  editor.LoadRVFFromStream(kv::TBytes(data, data + size));
  editor.DeleteUnusedStyles(true, true, true);
  const kv::TBytes saved = editor.SaveRVFToStream();
  kv::rv::TRVEditor second;
  if (!second.LoadRVFFromStream(saved)) std::abort();
  return 0;
}
