// The DLL's imports of malloc, calloc, realloc and _aligned_malloc from the C library and of VirtualAlloc
// (which its large blocks and picture stores commit with) are pointed at functions of the test that ask
// first. Everything the DLL allocates goes through one of them: its C++ runtime's operator new calls malloc.
#include <windows.h>

#include <malloc.h>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "api/allocation_hook.h"

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using AlignedMallocFn = void* (*)(size_t, size_t);
using VirtualAllocFn = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);

MallocFn real_malloc = nullptr;
CallocFn real_calloc = nullptr;
ReallocFn real_realloc = nullptr;
AlignedMallocFn real_aligned_malloc = nullptr;
VirtualAllocFn real_virtual_alloc = nullptr;

void* HookMalloc(size_t n) { return ovx_test::RefuseAllocation() ? nullptr : real_malloc(n); }
void* HookCalloc(size_t count, size_t n) { return ovx_test::RefuseAllocation() ? nullptr : real_calloc(count, n); }
// A size of 0 frees the block, which never fails.
void* HookRealloc(void* block, size_t n) {
  return n != 0 && ovx_test::RefuseAllocation() ? nullptr : real_realloc(block, n);
}
void* HookAlignedMalloc(size_t n, size_t align) {
  return ovx_test::RefuseAllocation() ? nullptr : real_aligned_malloc(n, align);
}
// Only what commits memory: a reservation takes address space, not memory.
LPVOID WINAPI HookVirtualAlloc(LPVOID at, SIZE_T n, DWORD type, DWORD protect) {
  if ((type & MEM_COMMIT) != 0 && ovx_test::RefuseAllocation()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return real_virtual_alloc(at, n, type, protect);
}

struct Replacement {
  const char* name;
  void* hook;
  void** real;
};

// Points each import slot of `module` named in `replacements` at its hook, keeping what it held.
int Patch(HMODULE module, const Replacement* replacements, size_t count) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return 0;
  int patched = 0;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    const DWORD lookup = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + lookup);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), replacements[i].name) != 0) continue;
        DWORD old = 0;
        if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) break;
        *replacements[i].real = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<decltype(slots->u1.Function)>(replacements[i].hook);
        VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
        ++patched;
      }
    }
  }
  return patched;
}

}  // namespace

bool ovx_test::InstallAllocationHook() {
  static const bool installed = [] {
    HMODULE module = GetModuleHandleW(L"ovx_video_engine.dll");
    if (module == nullptr) return false;
    const Replacement replacements[] = {
        {"malloc", reinterpret_cast<void*>(&HookMalloc), reinterpret_cast<void**>(&real_malloc)},
        {"calloc", reinterpret_cast<void*>(&HookCalloc), reinterpret_cast<void**>(&real_calloc)},
        {"realloc", reinterpret_cast<void*>(&HookRealloc), reinterpret_cast<void**>(&real_realloc)},
        {"_aligned_malloc", reinterpret_cast<void*>(&HookAlignedMalloc),
         reinterpret_cast<void**>(&real_aligned_malloc)},
        {"VirtualAlloc", reinterpret_cast<void*>(&HookVirtualAlloc), reinterpret_cast<void**>(&real_virtual_alloc)},
    };
    // malloc, calloc and realloc at least; the others where the DLL imports them.
    return Patch(module, replacements, std::size(replacements)) >= 3 && real_malloc && real_calloc && real_realloc;
  }();
  return installed;
}
