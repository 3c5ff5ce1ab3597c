#pragma once
// The three-mode luma intra SADs of 4x4 and 8x8 blocks (vertical, horizontal, DC, in that order) with both
// neighbours available, over a source block of any fixed stride. The 4x4 form takes its neighbours from a
// reconstruction of 32-byte rows (the block's top-left sample at `rec`); the 8x8 form from an edge array
// holding the left neighbours bottom to top at 7..14 and the top neighbours at 16..23, as the caller left
// them (filtered or not). The predictions are formed in registers and never written.
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

namespace intra_x3 {
constexpr ptrdiff_t kRec = 32;
// Four 4-byte runs of the bytes a, b, c and d.
inline V128 Runs4(int a, int b, int c, int d) {
  const auto run = [](int x) { return static_cast<int>(static_cast<uint32_t>(x) * 0x01010101u); };
  return {_mm_setr_epi32(run(a), run(b), run(c), run(d))};
}
}  // namespace intra_x3

// The four source rows in one register; DC = (T + L + 4) >> 3.
template <ptrdiff_t kSrcStride>
inline void LumaSadX3_4x4(const uint8_t* enc, const uint8_t* rec, int32_t cost[3]) {
  using intra_x3::kRec;
  const V128 row = Load32x4(enc, kSrcStride);
  uint32_t top;
  std::memcpy(&top, rec - kRec, 4);
  const int l0 = rec[-1], l1 = rec[kRec - 1], l2 = rec[2 * kRec - 1], l3 = rec[3 * kRec - 1];
  const int sum = HSumSad(SadU8(Load32(rec - kRec), V128{_mm_setzero_si128()})) + l0 + l1 + l2 + l3;
  const V128 vert{_mm_set1_epi32(static_cast<int>(top))};
  cost[0] = HSumSad(SadU8(row, vert));
  cost[1] = HSumSad(SadU8(row, intra_x3::Runs4(l0, l1, l2, l3)));
  cost[2] = HSumSad(SadU8(row, Splat8((sum + 4) >> 3)));
}

// Two source rows a register; DC = (T + L + 8) >> 4.
template <ptrdiff_t kSrcStride>
inline void LumaSadX3_8x8(const uint8_t* enc, const uint8_t* edge, int32_t cost[3]) {
  const V128 zero{_mm_setzero_si128()};
  const V128 top = Load64(edge + 16);
  const int sum = HSumSad(SadU8(Load64(edge + 7), zero)) + HSumSad(SadU8(top, zero));
  const V128 vert{_mm_unpacklo_epi64(top.v, top.v)}, dc = Splat8((sum + 8) >> 4);
  V128 sv = zero, sh = zero, sd = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; y += 2) {
    const V128 row = Load64x2(enc + y * kSrcStride, enc + (y + 1) * kSrcStride);
    const int a = edge[14 - y], b = edge[13 - y];
    sv = AddSad(sv, row, vert);
    sh = AddSad(sh, row, intra_x3::Runs4(a, a, b, b));
    sd = AddSad(sd, row, dc);
  }
  cost[0] = HSumSad(sv);
  cost[1] = HSumSad(sh);
  cost[2] = HSumSad(sd);
}

}  // namespace ovx::simd::OVX_SIMD_NS
