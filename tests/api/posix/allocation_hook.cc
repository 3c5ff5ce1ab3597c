// The program's operator new, which the shared library takes in place of the C++ runtime's. Without a
// sanitizer the program also takes the C library's allocators and its anonymous page maps in the library's
// place, as the Windows hook takes the DLL's imports: the codec libraries, NetATE and the large blocks
// allocate through those, not through operator new. (A sanitizer keeps the C allocators as its own.)
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "api/allocation_hook.h"

// The replacements below pair malloc with free themselves; the compiler sees only their inlined halves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVX_HOOK_C_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVX_HOOK_C_ALLOCATOR 0
#endif
#endif
#ifndef OVX_HOOK_C_ALLOCATOR
#define OVX_HOOK_C_ALLOCATOR 1
#endif

#if OVX_HOOK_C_ALLOCATOR
// The C library's own entries, which its malloc forwards to.
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t align, std::size_t n);
}
#endif

namespace {

#if OVX_HOOK_C_ALLOCATOR
void* Refused() {
  errno = ENOMEM;
  return nullptr;
}
#endif

void* Allocate(std::size_t n, std::size_t align) {
  if (ovx_test::RefuseAllocation()) return nullptr;
  if (n == 0) n = 1;
#if OVX_HOOK_C_ALLOCATOR
  // Straight to the C library: through malloc the refusal would be asked twice.
  return align <= alignof(std::max_align_t) ? __libc_malloc(n) : __libc_memalign(align, n);
#else
  if (align <= alignof(std::max_align_t)) return std::malloc(n);
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(align, (n + align - 1) / align * align);
#endif
}

}  // namespace

bool ovx_test::InstallAllocationHook() { return true; }

#if OVX_HOOK_C_ALLOCATOR
extern "C" {

void* malloc(std::size_t n) { return ovx_test::RefuseAllocation() ? Refused() : __libc_malloc(n); }
void* calloc(std::size_t count, std::size_t n) {
  return ovx_test::RefuseAllocation() ? Refused() : __libc_calloc(count, n);
}
// A refused reallocation leaves the block as it was, as the C library's does.
void* realloc(void* p, std::size_t n) {
  return n != 0 && ovx_test::RefuseAllocation() ? Refused() : __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
  return ovx_test::RefuseAllocation() ? Refused() : __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  if (ovx_test::RefuseAllocation()) return ENOMEM;
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

// Anonymous maps are memory the program asks for; maps of files are not.
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  if ((flags & MAP_ANONYMOUS) != 0 && ovx_test::RefuseAllocation()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  const long result = syscall(SYS_mmap, address, length, protection, flags, fd, offset);
  return reinterpret_cast<void*>(result);
}

}  // extern "C"
#endif

void* operator new(std::size_t n) {
  if (void* p = Allocate(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = Allocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
