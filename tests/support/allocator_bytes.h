#pragma once
// What the C library's allocator holds for the program: a block that the engine takes from the system itself
// does not count, one carved out of a thread's arena or mapped by the allocator does.
#include <cstdint>
#include <optional>

namespace ovx_test {

// Bytes in use in the allocator's arenas and in its own mapped blocks; none where the allocator cannot tell
// (not glibc, or a sanitizer's allocator in its place).
std::optional<uint64_t> AllocatorBytesInUse();

}  // namespace ovx_test
