/*
 * Decides, one candidate at a time, which positions stay below the threshold, as the plain
 * counterpart of the vector forms. Explicit instantiations at the end supply the three sum counts.
 */
#include <algorithm>

#include "h265_encoder/spare/sea_variants.h"

namespace ovx_h265e {

template <int kSums>
int32_t SeaFilterC(const int32_t* block_sums, const uint16_t* sums, int32_t delta, const uint16_t* costs, int16_t* list,
                   int32_t width, int32_t threshold) {
  const auto distance = [](uint16_t s, int32_t e) {
    // The difference wraps at 16 bits and the shorter way round is taken: s = 2 and e = 65535 give
    // d = 3, hence 3, not 65533.
    const auto d = static_cast<uint16_t>(s - static_cast<uint16_t>(e));
    return std::min<int>(d, 65536 - d);
  };
  const uint32_t limit = static_cast<uint16_t>(threshold);
  int32_t count = 0;
  for (int i = 0; i < width; ++i) {
    int ads = distance(sums[i], block_sums[0]);
    if (kSums == 4) ads += distance(sums[i + 8], block_sums[1]);
    if (kSums >= 2) ads += distance(sums[i + delta], block_sums[kSums == 4 ? 2 : 1]);
    if (kSums == 4) ads += distance(sums[i + delta + 8], block_sums[3]);
    // The cast drops carries before the cost goes in: 65540 becomes 4, and a cost of 10 makes 14.
    const uint32_t total = std::min<uint32_t>(65535, static_cast<uint16_t>(ads) + costs[i]);
    if (total < limit) list[count++] = static_cast<int16_t>(i);
  }
  return count;
}

template int32_t SeaFilterC<1>(const int32_t*, const uint16_t*, int32_t, const uint16_t*, int16_t*, int32_t, int32_t);
template int32_t SeaFilterC<2>(const int32_t*, const uint16_t*, int32_t, const uint16_t*, int16_t*, int32_t, int32_t);
template int32_t SeaFilterC<4>(const int32_t*, const uint16_t*, int32_t, const uint16_t*, int16_t*, int32_t, int32_t);

}  // namespace ovx_h265e
