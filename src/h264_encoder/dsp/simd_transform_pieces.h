#pragma once
// Pieces that several transform kernels share: the 8-point forward transform on 16-bit lanes and the
// DC-only additions of a row of 4x4 blocks (the inverse butterflies, which the decoder shares, are in
// h264_common/inverse_transform_lanes.h). Only for sources compiled by ovx_simd_sources.
#include <cstdint>

#include "h264_common/inverse_transform_lanes.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace transform_pieces {
namespace v = ovx::simd::OVX_SIMD_NS;
using ovx_h264::OVX_SIMD_NS::InverseTransform4Lanes;
using ovx_h264::OVX_SIMD_NS::InverseTransform8Lanes;
using ovx_h264::OVX_SIMD_NS::Lanes16;

// 4x4 transforms on two blocks side by side: lanes 0-3 hold the left block, lanes 4-7 the right one
// (in each 128-bit half of a 256-bit vector, which then holds the two pairs of a 16-wide row).
template <class V>
inline void ForwardCore(V& x0, V& x1, V& x2, V& x3) {
  const V s03 = v::Add16(x0, x3), d03 = v::Sub16(x0, x3), s12 = v::Add16(x1, x2), d12 = v::Sub16(x1, x2);
  x0 = v::Add16(s03, s12);
  x1 = v::Add16(v::Add16(d03, d03), d12);
  x2 = v::Sub16(s03, s12);
  x3 = v::Sub16(d03, v::Add16(d12, d12));
}
#if defined(__AVX2__)
// Two block pairs, one in each 128-bit half (rows in r[0..3], lanes 0-3 the left block of a pair, 4-7
// the right one), stored as four 16-value blocks: the low pair to lo[0..1], the high pair to hi[0..1].
inline void StoreBlockPairs(const v::V256 r[4], int16_t (*lo)[16], int16_t (*hi)[16]) {
  const v::V256 q[4] = {v::UnpackLo64(r[0], r[1]), v::UnpackLo64(r[2], r[3]), v::UnpackHi64(r[0], r[1]),
                        v::UnpackHi64(r[2], r[3])};
  OVX_SIMD_UNROLL
  for (int b = 0; b < 2; ++b) {  // left, right block of each pair
    v::Store128(lo[b], v::Lo128(q[2 * b]));
    v::Store128(lo[b] + 8, v::Lo128(q[2 * b + 1]));
    v::Store128(hi[b], v::Hi128(q[2 * b]));
    v::Store128(hi[b] + 8, v::Hi128(q[2 * b + 1]));
  }
}
inline void ForwardBlockPairs(v::V256 r[4], int16_t (*lo)[16], int16_t (*hi)[16]) {
  ForwardCore(r[0], r[1], r[2], r[3]);
  v::Transpose4x4Words(r[0], r[1], r[2], r[3]);
  ForwardCore(r[0], r[1], r[2], r[3]);
  StoreBlockPairs(r, lo, hi);
}
// The four 4x4 blocks of a 16x4 strip: the pair at column 0 in the low halves, the one at column 8 in
// the high halves; the left pair's blocks to left[0..1], the right pair's to right[0..1].
inline void SubDctStrip16x4(int16_t (*left)[16], int16_t (*right)[16], const uint8_t* enc, const uint8_t* rec) {
  v::V256 r[4];
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) r[i] = v::LoadDiff(v::V256{}, enc + i * kEncStride, rec + i * kRecStride);
  ForwardBlockPairs(r, left, right);
}
// Row y of the top 8-sample half of an 8x8 area and row y + 4 of its bottom half, widened to 16 bits
// in the low and the high half.
inline v::V256 RowsTopBottom8(const uint8_t* p, int stride) {
  return {_mm256_cvtepu8_epi16(v::Load64x2(p, p + 4 * stride).v)};
}
// The four 4x4 blocks of an 8x8 area: the top pair in the low halves, the bottom pair in the high ones.
inline void SubDct8x8Area(int16_t (*dct)[16], const uint8_t* enc, const uint8_t* rec) {
  v::V256 r[4];
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i)
    r[i] = v::Sub16(RowsTopBottom8(enc + i * kEncStride, kEncStride), RowsTopBottom8(rec + i * kRecStride, kRecStride));
  ForwardBlockPairs(r, dct, dct + 2);
}
#endif

// The 8-point forward transform of each lane of x[0..7], the half and quarter terms rounded as the C
// form rounds them.
template <class V>
inline void Dct8Lanes(V x[8]) {
  const V s07 = v::Add16(x[0], x[7]), s16 = v::Add16(x[1], x[6]), s25 = v::Add16(x[2], x[5]),
          s34 = v::Add16(x[3], x[4]);
  const V d07 = v::Sub16(x[0], x[7]), d16 = v::Sub16(x[1], x[6]), d25 = v::Sub16(x[2], x[5]),
          d34 = v::Sub16(x[3], x[4]);
  const V a0 = v::Add16(s07, s34), a1 = v::Add16(s16, s25), a2 = v::Sub16(s07, s34), a3 = v::Sub16(s16, s25);
  const V a4 = v::Add16(v::Add16(d16, d25), v::Add16(d07, v::Sra16(d07, 1)));
  const V a5 = v::Sub16(v::Sub16(d07, d34), v::Add16(d25, v::Sra16(d25, 1)));
  const V a6 = v::Sub16(v::Add16(d07, d34), v::Add16(d16, v::Sra16(d16, 1)));
  const V a7 = v::Add16(v::Sub16(d16, d25), v::Add16(d34, v::Sra16(d34, 1)));
  x[0] = v::Add16(a0, a1);
  x[1] = v::Add16(a4, v::Sra16(a7, 2));
  x[2] = v::Add16(a2, v::Sra16(a3, 1));
  x[3] = v::Add16(a5, v::Sra16(a6, 2));
  x[4] = v::Sub16(a0, a1);
  x[5] = v::Sub16(a6, v::Sra16(a5, 2));
  x[6] = v::Sub16(v::Sra16(a2, 1), a3);
  x[7] = v::Sub16(v::Sra16(a4, 2), a7);
}

// DC-only transforms. A 4x4 block's offset (dc + 32) >> 6 is applied as a saturating add of its
// positive part and a saturating subtract of its negative part, which clips exactly as the C form
// does for every 16-bit DC; the offsets of one row of blocks are spread to 4-byte runs.
//
// Offsets of the n (2 or 4) DCs at dc, as bytes in 4-byte runs: the positive and the negative parts.
template <int n>
inline void DcRuns(const int16_t* dc, __m128i& pos, __m128i& neg) {
  __m128i d = n == 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dc))
                     : _mm_cvtsi32_si128(static_cast<int>(static_cast<uint16_t>(dc[0]) |
                                                          static_cast<uint32_t>(static_cast<uint16_t>(dc[1])) << 16));
#if defined(__SSSE3__)
  // (d + 32) >> 6 as a rounding multiply by 512, exact for every 16-bit d; a byte shuffle spreads the runs.
  d = _mm_mulhrs_epi16(d, _mm_set1_epi16(512));
  const auto runs = [](__m128i w) {
    return _mm_shuffle_epi8(_mm_packus_epi16(w, w), _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
  };
#else
  // (d + 32) >> 6 without the sum: d >> 6, plus one where bit 5 (the rounding half) is set.
  d = _mm_add_epi16(_mm_srai_epi16(d, 6), _mm_and_si128(_mm_srli_epi16(d, 5), _mm_set1_epi16(1)));
  const auto runs = [](__m128i w) {
    const __m128i b = _mm_packus_epi16(w, w);
    const __m128i b2 = _mm_unpacklo_epi8(b, b);
    return _mm_unpacklo_epi16(b2, b2);
  };
#endif
  pos = runs(d);
  neg = runs(_mm_sub_epi16(_mm_setzero_si128(), d));
}

// Eight rows: two rows of four 4x4 blocks, dc[0..7] in raster order.
inline void AddDc16x8(uint8_t* rec, const int16_t* dc) {
  for (int by = 0; by < 2; ++by) {
    __m128i pos, neg;
    DcRuns<4>(dc + 4 * by, pos, neg);
    for (int y = 0; y < 4; ++y) {
      uint8_t* p = rec + (4 * by + y) * kRecStride;
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_subs_epu8(_mm_adds_epu8(r, pos), neg));
    }
  }
}

}  // namespace transform_pieces
}  // namespace ovx_h264e::OVX_SIMD_NS
