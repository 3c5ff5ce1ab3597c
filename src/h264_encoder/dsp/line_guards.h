#pragma once
// Line-split guards of the three- and four-candidate SAD entries. On processors whose cache line size
// decides between kernel forms, a candidate row that straddles a line is slow to load; a guard looks at
// where each candidate starts and either hands the call on to the multi-candidate kernel or takes every
// sum from the single-candidate kernel of that line size. Both paths give the same sums.
//
// Only the first row is tested: the rows below it start at the same line offset when the stride is a
// multiple of the line. The 8-wide test (mask L - 1, bound L - 8) flags the offsets where 8 bytes from
// the start cross a line; the 16-wide test (mask L - 1 without bit 3, bound L - 16) flags those where
// one of the two 8-byte halves of a row does, so offset L - 8 passes.
#include <cstdint>

#include "h264_encoder/dsp/dsp_table.h"

namespace ovx_h264e::line_guard {

// The rows give each guard its mask and bound: 0x17, 0x10 and 0x1F, 0x18 for 16- and 8-wide blocks on
// 32-byte lines, 0x37, 0x30 and 0x3F, 0x38 on 64-byte lines.
template <uintptr_t kMask, uintptr_t kBound>
inline bool Splits(const uint8_t* p) {
  return (reinterpret_cast<uintptr_t>(p) & kMask) > kBound;
}

// Three candidates: the fallback writes entries 0 to 2 only.
template <uintptr_t kMask, uintptr_t kBound, CmpX3Fn kDirect, PixelCmpFn kSingle>
void SadX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t cost[4]) {
  if (!Splits<kMask, kBound>(r0) && !Splits<kMask, kBound>(r1) && !Splits<kMask, kBound>(r2))
    return kDirect(enc, r0, r1, r2, stride, cost);
  cost[0] = kSingle(enc, kEncStride, r0, stride);
  cost[1] = kSingle(enc, kEncStride, r1, stride);
  cost[2] = kSingle(enc, kEncStride, r2, stride);
}

template <uintptr_t kMask, uintptr_t kBound, CmpX4Fn kDirect, PixelCmpFn kSingle>
void SadX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int stride,
           int32_t cost[4]) {
  if (!Splits<kMask, kBound>(r0) && !Splits<kMask, kBound>(r1) && !Splits<kMask, kBound>(r2) &&
      !Splits<kMask, kBound>(r3))
    return kDirect(enc, r0, r1, r2, r3, stride, cost);
  cost[0] = kSingle(enc, kEncStride, r0, stride);
  cost[1] = kSingle(enc, kEncStride, r1, stride);
  cost[2] = kSingle(enc, kEncStride, r2, stride);
  cost[3] = kSingle(enc, kEncStride, r3, stride);
}

}  // namespace ovx_h264e::line_guard
