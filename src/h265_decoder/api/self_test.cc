/*
 * Adds up the bytes of four constant CABAC tables and compares the total with a stored one.
 */
#include "h265_decoder/api/self_test.h"

#include <array>

#include "h265_common/cabac_contexts.h"
#include "h265_common/cabac_tables.h"

namespace ovx_h265d {
namespace {

// The byte sum of the tables below as the standard gives them.
constexpr uint32_t kEntropyTablesSum = 95394;

// T must be the table type itself: for a pointer, sizeof would cover only the pointer.
template <typename T>
std::span<const uint8_t> BytesOf(const T& table) {
  return {reinterpret_cast<const uint8_t*>(&table), sizeof(table)};
}

}  // namespace

uint32_t ByteSum(std::span<const std::span<const uint8_t>> tables) {
  uint32_t sum = 0;
  for (const auto table : tables) {
    const volatile uint8_t* bytes = table.data();
    for (size_t i = 0; i < table.size(); ++i) sum += bytes[i];
  }
  return sum;
}

// The order of the tables does not affect the sum, but a changed entry or a further table needs a
// new kEntropyTablesSum.
bool EntropyTablesIntact() {
  const std::array tables = {BytesOf(ovx_h265::kContextInitValues), BytesOf(ovx_h265::kRangeTabLps),
                             BytesOf(ovx_h265::kTransIdxLps), BytesOf(ovx_h265::kTransIdxMps)};
  return ByteSum(tables) == kEntropyTablesSum;
}

}  // namespace ovx_h265d
