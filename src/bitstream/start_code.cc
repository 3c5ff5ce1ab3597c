/*
 * Splits a byte stream at its start codes. Next finds one code, then the one after it to get the
 * unit's end, and leaves position_ on that second code, so the following call finds it again.
 */
#include "bitstream/start_code.h"

#include <cstring>

namespace ovx_bitstream {

std::optional<StartCode> FindStartCode(std::span<const uint8_t> data, size_t from) {
  const size_t size = data.size();
  if (size < 3) return std::nullopt;
  const uint8_t* base = data.data();
  size_t i = from;
  while (i + 3 <= size) {
    // Skip quickly to the next 0x01 that could end a start code.
    const void* one = std::memchr(base + i + 2, 0x01, size - (i + 2));
    if (one == nullptr) return std::nullopt;
    const size_t pos = static_cast<size_t>(static_cast<const uint8_t*>(one) - base);  // index of the 0x01
    if (base[pos - 1] == 0 && base[pos - 2] == 0) {
      const size_t start = pos - 2;
      // The extra zero counts only at or after `from`, so a zero before the search start never
      // joins the code.
      if (start >= from + 1 && base[start - 1] == 0) return StartCode{start - 1, 4};
      return StartCode{start, 3};
    }
    // The next search begins at i + 2, the byte just after this 0x01.
    i = pos - 1;
  }
  return std::nullopt;
}

std::span<const uint8_t> TrimTrailingZeros(std::span<const uint8_t> unit) {
  size_t n = unit.size();
  while (n > 0 && unit[n - 1] == 0) --n;
  return unit.first(n);
}

std::optional<NalUnitView> NalUnitSplitter::Next() {
  while (position_ < stream_.size()) {
    const auto first = FindStartCode(stream_, position_);
    if (!first) {
      position_ = stream_.size();
      return std::nullopt;
    }
    const size_t begin = first->payload();
    const auto next = FindStartCode(stream_, begin);
    const size_t end = next ? next->offset : stream_.size();
    position_ = end;
    const auto bytes = TrimTrailingZeros(stream_.subspan(begin, end - begin));
    // Nothing but zeros followed this code; position_ has already moved to `end`, so the loop
    // advances.
    if (bytes.empty()) continue;
    return NalUnitView{first->offset, first->length, bytes};
  }
  return std::nullopt;
}

}  // namespace ovx_bitstream
