#pragma once
// Makes the shipped library's allocations fail on demand. Each allocation the library makes first asks
// RefuseAllocation, which the test defines; when it answers true the allocation fails as it would with the
// memory gone (a null pointer, or std::bad_alloc from operator new).
//
// Linux: the test program's operator new, which the shared library shares. Windows: the DLL keeps its own
// C++ runtime, so its imports of the C library's allocators and of VirtualAlloc are pointed at the test's.
namespace ovx_test {

bool RefuseAllocation();  // defined by the test
// Call once before the first engine call; false when the hook could not be put in place.
bool InstallAllocationHook();

}  // namespace ovx_test
