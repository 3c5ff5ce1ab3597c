#pragma once
// OVX_SANITIZER_ALLOCATOR is defined where a sanitizer's allocator stands in for the C library's (AddressSanitizer,
// ThreadSanitizer), which keeps none of its arenas, caches or counts.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVX_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVX_SANITIZER_ALLOCATOR 1
#endif
#endif
