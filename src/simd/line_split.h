#pragma once
// Cache-line handling of SAD against candidates in a reference plane, shared by the codecs' kernel sets.
// On processors whose line size picks the kernel form, a candidate row that straddles a line is slow to
// load. The crossing test looks only at the candidate's first row: when the pitch is a multiple of the
// line, every row below it starts at the same line offset.
//
// The 8-wide test (mask L - 1, bound L - 8) flags the offsets where 8 bytes from the start cross a line;
// the 16-wide test leaves out address bit 3 (mask L - 1 without bit 3, bound L - 16), so that it flags
// exactly the offsets where one of the two 8-byte halves of a row does: offsets L - 16 and L - 8 pass.
//
// This header holds no vector code, so the tables' own sources may include it; the rebuilding of a
// crossing row from aligned loads is in line_join.h.
#include <cstdint>

namespace ovx::simd::line_split {

template <int W, int kLine>
constexpr uintptr_t kMask = W == 16 ? (kLine - 1) & ~uintptr_t{8} : kLine - 1;
template <int W, int kLine>
constexpr uintptr_t kBound = kLine - (W == 16 ? 16 : 8);

template <uintptr_t kMask, uintptr_t kBound>
static inline bool Crosses(const uint8_t* p) {
  return (reinterpret_cast<uintptr_t>(p) & kMask) > kBound;
}

// The multi-candidate wrappers: when no candidate crosses, the whole call goes to the multi-candidate
// kernel `kDirect`, which writes all the results; otherwise every result, crossing or not, comes from
// the one-candidate kernel `kSingle` against a source of pitch `kSrcStride`. Both give the same sums.
// The three-candidate form writes results 0 to 2 only on the second path.
template <uintptr_t kMask, uintptr_t kBound, auto kDirect, auto kSingle, int kSrcStride = 16>
void SadX3(const uint8_t* src, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t cost[4]) {
  if (!Crosses<kMask, kBound>(r0) && !Crosses<kMask, kBound>(r1) && !Crosses<kMask, kBound>(r2))
    return kDirect(src, r0, r1, r2, stride, cost);
  cost[0] = kSingle(src, kSrcStride, r0, stride);
  cost[1] = kSingle(src, kSrcStride, r1, stride);
  cost[2] = kSingle(src, kSrcStride, r2, stride);
}

template <uintptr_t kMask, uintptr_t kBound, auto kDirect, auto kSingle, int kSrcStride = 16>
void SadX4(const uint8_t* src, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int stride,
           int32_t cost[4]) {
  if (!Crosses<kMask, kBound>(r0) && !Crosses<kMask, kBound>(r1) && !Crosses<kMask, kBound>(r2) &&
      !Crosses<kMask, kBound>(r3))
    return kDirect(src, r0, r1, r2, r3, stride, cost);
  cost[0] = kSingle(src, kSrcStride, r0, stride);
  cost[1] = kSingle(src, kSrcStride, r1, stride);
  cost[2] = kSingle(src, kSrcStride, r2, stride);
  cost[3] = kSingle(src, kSrcStride, r3, stride);
}

}  // namespace ovx::simd::line_split
