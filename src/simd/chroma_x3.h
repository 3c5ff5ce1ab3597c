#pragma once
// The three-mode 8x8 chroma-style intra costs (DC, horizontal, vertical, in that order) of a source block
// at any row stride against predictions from an edge buffer of 32-byte rows: the row above and the
// column to the left of the block. The predictions are those of chroma_pred_c.h; the SAD form measures
// them in registers, the SATD form in a local buffer, so neither writes the edge buffer.
#include "simd/hadamard.h"
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

namespace chroma_x3 {
constexpr ptrdiff_t kS = 32;
// The DC prediction's upper and lower rows: its four quadrant values in 4-byte runs.
inline void DcRows(const uint8_t* rec, V128& upper, V128& lower) {
  int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
  for (int i = 0; i < 4; ++i) {
    t0 += rec[i - kS];
    t1 += rec[4 + i - kS];
    l0 += rec[i * kS - 1];
    l1 += rec[(4 + i) * kS - 1];
  }
  upper = UnpackLo32(Splat8((t0 + l0 + 4) >> 3), Splat8((t1 + 2) >> 2));
  lower = UnpackLo32(Splat8((l1 + 2) >> 2), Splat8((t1 + l1 + 4) >> 3));
}
}  // namespace chroma_x3

template <ptrdiff_t kSrcStride>
inline void ChromaSadX3(const uint8_t* enc, const uint8_t* rec, int32_t cost[3]) {
  const V128 zero{_mm_setzero_si128()};
  const V128 top = Load64(rec - chroma_x3::kS);
  // The eight left neighbours as bytes; the sums of each half of the top row and of the left column
  // from one SAD each (the first four in the low half, the last four in the high half).
  const auto pack4 = [rec](int y) {
    return static_cast<int>(rec[y * chroma_x3::kS - 1] | rec[(y + 1) * chroma_x3::kS - 1] << 8 |
                            rec[(y + 2) * chroma_x3::kS - 1] << 16 |
                            static_cast<uint32_t>(rec[(y + 3) * chroma_x3::kS - 1]) << 24);
  };
  const __m128i left = _mm_unpacklo_epi32(_mm_cvtsi32_si128(pack4(0)), _mm_cvtsi32_si128(pack4(4)));
  const __m128i tsum = _mm_sad_epu8(_mm_unpacklo_epi32(top.v, zero.v), zero.v);
  const __m128i lsum = _mm_sad_epu8(_mm_unpacklo_epi32(left, zero.v), zero.v);
  const int t0 = _mm_cvtsi128_si32(tsum), t1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(tsum, tsum));
  const int l0 = _mm_cvtsi128_si32(lsum), l1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(lsum, lsum));
  const int d0 = (t0 + l0 + 4) >> 3, d1 = (t1 + 2) >> 2, d2 = (l1 + 2) >> 2, d3 = (t1 + l1 + 4) >> 3;
  // Each byte spread to a run by interleaving with itself: 4-byte runs of the quadrant DCs, and the
  // left neighbours of rows 2k and 2k + 1 as two 8-byte runs.
  const __m128i dcs = _mm_cvtsi32_si128(static_cast<int>(d0 | d1 << 8 | d2 << 16 | static_cast<uint32_t>(d3) << 24));
  const __m128i dc4 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(dcs, dcs), _mm_unpacklo_epi8(dcs, dcs));
  const V128 vert{_mm_unpacklo_epi64(top.v, top.v)}, dc_top{_mm_shuffle_epi32(dc4, 0x44)},
      dc_bottom{_mm_shuffle_epi32(dc4, 0xEE)};
  const __m128i pairs = _mm_unpacklo_epi8(left, left);
  const __m128i quads[2] = {_mm_unpacklo_epi16(pairs, pairs), _mm_unpackhi_epi16(pairs, pairs)};
  const V128 hor[4] = {{_mm_unpacklo_epi32(quads[0], quads[0])},
                       {_mm_unpackhi_epi32(quads[0], quads[0])},
                       {_mm_unpacklo_epi32(quads[1], quads[1])},
                       {_mm_unpackhi_epi32(quads[1], quads[1])}};
#if defined(__AVX2__)
  // Four rows a register, two in each half: rows 0-3 take the upper quadrant DCs, rows 4-7 the lower.
  const __m256i vert4 = _mm256_broadcastsi128_si256(vert.v);
  __m256i sv = _mm256_setzero_si256(), sh = sv, sd = sv;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; y += 4) {
    const uint8_t* e = enc + y * kSrcStride;
    const __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(Load64x2(e, e + kSrcStride).v),
                                                 Load64x2(e + 2 * kSrcStride, e + 3 * kSrcStride).v, 1);
    const __m256i left4 = _mm256_inserti128_si256(_mm256_castsi128_si256(hor[y / 2].v), hor[y / 2 + 1].v, 1);
    sv = _mm256_add_epi32(sv, _mm256_sad_epu8(rows, vert4));
    sh = _mm256_add_epi32(sh, _mm256_sad_epu8(rows, left4));
    sd = _mm256_add_epi32(sd, _mm256_sad_epu8(rows, _mm256_broadcastsi128_si256((y < 4 ? dc_top : dc_bottom).v)));
  }
  cost[0] = HSumSad(V256{sd});
  cost[1] = HSumSad(V256{sh});
  cost[2] = HSumSad(V256{sv});
#else
  V128 sv = zero, sh = zero, sd = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; y += 2) {
    const V128 row = Load64x2(enc + y * kSrcStride, enc + (y + 1) * kSrcStride);
    sv = AddSad(sv, row, vert);
    sh = AddSad(sh, row, hor[y / 2]);
    sd = AddSad(sd, row, y < 4 ? dc_top : dc_bottom);
  }
  cost[0] = HSumSad(sd);
  cost[1] = HSumSad(sh);
  cost[2] = HSumSad(sv);
#endif
}

template <ptrdiff_t kSrcStride>
inline void ChromaSatdX3(const uint8_t* enc, const uint8_t* rec, int32_t cost[3]) {
  // Order DC, horizontal, vertical; the DC prediction takes its four quadrant values.
  alignas(16) uint8_t pred[3][16 * 16];
  V128 upper, lower;
  chroma_x3::DcRows(rec, upper, lower);
  const V128 top = Load64(rec - chroma_x3::kS);
  for (int y = 0; y < 8; ++y) {
    Store64(pred[0] + y * 8, y < 4 ? upper : lower);
    Store64(pred[1] + y * 8, Splat8(rec[y * chroma_x3::kS - 1]));
    Store64(pred[2] + y * 8, top);
  }
  for (int m = 0; m < 3; ++m) cost[m] = Satd<8, 8>(enc, kSrcStride, pred[m], 8);
}

}  // namespace ovx::simd::OVX_SIMD_NS
