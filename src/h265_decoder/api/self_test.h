#pragma once
#include <cstdint>
#include <span>

namespace ovx_h265d {

// The sum of the bytes of `tables`, read one by one from memory, so that the compiler cannot work it
// out from the tables' definitions.
uint32_t ByteSum(std::span<const std::span<const uint8_t>> tables);

// Whether the entropy decoder's constant tables (the context initialisation values and the state
// transition and range tables) still hold what was built: damaged tables would decode every stream
// to garbage without an error, so creating a decoder checks them first.
bool EntropyTablesIntact();

}  // namespace ovx_h265d
