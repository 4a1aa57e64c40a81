#include "package/zipopen.h"

#include <mutex>

namespace kv::package {

namespace {

// Opens an empty archive in memory once: the masks are filled on that open,
// whether it succeeds or not. A failure leaves nothing to report here: the
// open that follows fails for the same reason and says so.
void FillMasksOfFirstOpen() {
  zip_error_t error;
  zip_error_init(&error);
  if (zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error)) {
    if (zip_t* archive = zip_open_from_source(source, 0, &error))
      zip_discard(archive);  // frees the source with it
    else
      zip_source_free(source);
  }
  zip_error_fini(&error);
}

}  // namespace

zip_t* OpenZipArchive(const std::string& path, int flags, int* error) {
  static std::once_flag filled;
  std::call_once(filled, FillMasksOfFirstOpen);
  return zip_open(path.c_str(), flags, error);
}

}  // namespace kv::package
