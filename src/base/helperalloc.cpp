// The helper programs' allocation functions: glibc's own, noting every
// allocation that fails (NoteAllocationFailure, sysutil.h). Some libraries
// go on without the memory they asked for and give a picture with parts
// missing: the picture helper drops a picture whose decoding or drawing saw
// an allocation fail, a worker fails its map. Linked into the helper
// programs only, never into kvconv or its window.
#include <cerrno>
#include <cstddef>

#include "base/sanitizer.h"
#include "base/sysutil.h"

#ifndef KV_SANITIZER_MEMORY  // the sanitizer has its own allocator

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);

namespace {
// `p` is what was given for `asked`, whether any memory was asked for.
void* Noted(void* p, bool asked) {
  if (!p && asked) kv::NoteAllocationFailure();
  return p;
}
}  // namespace

void* malloc(size_t size) { return Noted(__libc_malloc(size), size > 0); }
// (count * size may wrap to 0, which glibc refuses.)
void* calloc(size_t count, size_t size) { return Noted(__libc_calloc(count, size), count > 0 && size > 0); }
void* realloc(void* p, size_t size) { return Noted(__libc_realloc(p, size), size > 0); }
void* reallocarray(void* p, size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return Noted(nullptr, true);
  }
  return realloc(p, bytes);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t size) { return Noted(__libc_memalign(alignment, size), size > 0); }
void* aligned_alloc(size_t alignment, size_t size) { return Noted(__libc_memalign(alignment, size), size > 0); }
void* valloc(size_t size) { return Noted(__libc_valloc(size), size > 0); }
void* pvalloc(size_t size) { return Noted(__libc_pvalloc(size), size > 0); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = Noted(__libc_memalign(alignment, size), size > 0);
  if (!p && size > 0) return ENOMEM;
  *out = p;
  return 0;
}
}

#endif
