// Whether this build runs under a sanitizer with an allocator and shadow
// memory of its own (AddressSanitizer, ThreadSanitizer), which an
// address-space limit or a replaced malloc would break.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

#if defined(KV_ADDRESS_SANITIZER) || defined(KV_THREAD_SANITIZER)
#define KV_SANITIZER_MEMORY 1
#endif
