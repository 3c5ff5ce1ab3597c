// The encoder's spare chroma motion compensation from an interleaved U, V plane into two blocks.
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstdint>

#include "h264_encoder/dsp/simd_kernels.h"
#include "h264_encoder/spare/simd_spare_pieces.h"
#include "h264_encoder/spare/spare_kernels.h"

namespace ovx_h264e::OVX_SIMD_NS {
#if defined(OVX_SIMD_ISA_sse2)
namespace {

// U (even bytes) and V (odd bytes) of 8 pairs as 16-bit lanes.
inline void SplitPairs(__m128i bytes, __m128i& u, __m128i& v) {
  u = _mm_and_si128(bytes, _mm_set1_epi16(0x00FF));
  v = _mm_srli_epi16(bytes, 8);
}

// One source row's horizontal sums (8 - dx) p_k + dx p_(k+1) for U and V, 8 columns (4 or 2 used); the row's
// pairs 0..8 come from 16 bytes at the row and, for 8 columns, 8 more at byte 16.
template <int kCols>
void ChromaRowSums(const uint8_t* row, __m128i wx0, __m128i wx1, __m128i& hu, __m128i& hv) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  __m128i next = _mm_srli_si128(lo, 2);
  if constexpr (kCols == 8) next = _mm_or_si128(next, _mm_slli_si128(Load8(row + 16), 14));
  __m128i u0, v0, u1, v1;
  SplitPairs(lo, u0, v0);
  SplitPairs(next, u1, v1);
  hu = _mm_add_epi16(_mm_mullo_epi16(u0, wx0), _mm_mullo_epi16(u1, wx1));
  hv = _mm_add_epi16(_mm_mullo_epi16(v0, wx0), _mm_mullo_epi16(v1, wx1));
}

template <int kCols>
void ChromaSse2(uint8_t* du, uint8_t* dv, int ds, const uint8_t* s, int ss, int dx, int dy, int h) {
  const __m128i wx0 = _mm_set1_epi16(static_cast<int16_t>(8 - dx)), wx1 = _mm_set1_epi16(static_cast<int16_t>(dx));
  const __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(8 - dy)), wy1 = _mm_set1_epi16(static_cast<int16_t>(dy));
  const __m128i bias = _mm_set1_epi16(32);
  const auto sums = [&](const uint8_t* row, __m128i& hu, __m128i& hv) { ChromaRowSums<kCols>(row, wx0, wx1, hu, hv); };
  __m128i uu, uv;
  sums(s, uu, uv);
  do {
    s += ss;
    __m128i lu, lv;
    sums(s, lu, lv);
    const auto out = [&](__m128i up, __m128i low) {
      const __m128i v =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(up, wy0), _mm_mullo_epi16(low, wy1)), bias), 6);
      return _mm_packus_epi16(v, v);
    };
    const __m128i ru = out(uu, lu), rv = out(uv, lv);
    if constexpr (kCols == 8) {
      Store8(du, ru);
      Store8(dv, rv);
    } else {
      Store4(du, ru);
      Store4(dv, rv);
    }
    uu = lu;
    uv = lv;
    du += ds;
    dv += ds;
  } while (--h > 0);
}

}  // namespace

// The table's MMX2 chroma kernel under the name the SSE2 form continues in.
void McChromaUv_Mmx2(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                     int mvy, int width, int height) {
  McChroma(dst_u, dst_v, dst_stride, src, src_stride, mvx, mvy, width, height);
}

void AvcEncMcChromaUv_Sse2(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                           int mvy, int width, int height) {
  // Blocks below 4 wide are the MMX2 kernel's: its 2-wide path writes each plane's two samples only.
  if (width < 4) return McChromaUv_Mmx2(dst_u, dst_v, dst_stride, src, src_stride, mvx, mvy, width, height);
  const uint8_t* s = src + (mvy >> 3) * src_stride + 2 * (mvx >> 3);
  if (width == 4)
    ChromaSse2<4>(dst_u, dst_v, dst_stride, s, src_stride, mvx & 7, mvy & 7, height);
  else
    ChromaSse2<8>(dst_u, dst_v, dst_stride, s, src_stride, mvx & 7, mvy & 7, height);
}
#endif

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx) || defined(OVX_SIMD_ISA_avx2)
namespace {

inline __m128i PairShuffle() { return _mm_setr_epi8(0, 2, 2, 4, 4, 6, 6, 8, 1, 3, 3, 5, 5, 7, 7, 9); }

// The byte weights (A, B) of the upper row and (C, D) of the lower row in every 16-bit lane.
inline void ChromaWeights(int dx, int dy, __m128i& top, __m128i& bottom) {
  const int k = 255 * dx + 8;
  top = _mm_set1_epi16(static_cast<int16_t>((8 - dy) * k));
  bottom = _mm_set1_epi16(static_cast<int16_t>(dy * k));
}

// Four columns of U and V of one output row from the shuffled pairs of its upper and lower source rows.
[[maybe_unused]] inline __m128i ChromaCols4(__m128i up, __m128i low, __m128i top, __m128i bottom) {
  const __m128i v = _mm_add_epi16(_mm_maddubs_epi16(up, top), _mm_maddubs_epi16(low, bottom));
  return _mm_mulhrs_epi16(v, _mm_set1_epi16(512));
}

// kAligned: every load from the address rounded down to 8 bytes, the shuffle raised by the offset.
template <bool kAligned>
void ChromaShuffle(uint8_t* du, uint8_t* dv, int ds, const uint8_t* s, int ss, int dx, int dy, int width, int h) {
  __m128i top, bottom;
  ChromaWeights(dx, dy, top, bottom);
  __m128i shuffle = PairShuffle();
  const uint8_t* base = s;
  if constexpr (kAligned) {
    const int offset = static_cast<int>(reinterpret_cast<uintptr_t>(s) & 7);
    const __m128i adjust = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(AvcEncMcChromaUvAdjTab[offset / 2]));
    shuffle = _mm_add_epi8(shuffle, _mm_unpacklo_epi64(adjust, adjust));
    base = s - offset;
  }
  const auto load = [&](const uint8_t* p) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shuffle);
  };
  if (width <= 4) {
    __m128i r0 = load(base);
    do {
      const __m128i r1 = load(base + ss), r2 = load(base + 2 * ss);
      const __m128i a = ChromaCols4(r0, r1, top, bottom), b = ChromaCols4(r1, r2, top, bottom);
      const __m128i packed = _mm_packus_epi16(a, b);  // row r U, row r V, row r + 1 U, row r + 1 V
      Store4(du, packed);
      Store4(dv, _mm_srli_si128(packed, 4));
      Store4(du + ds, _mm_srli_si128(packed, 8));
      Store4(dv + ds, _mm_srli_si128(packed, 12));
      r0 = r2;
      base += 2 * ss;
      du += 2 * ds;
      dv += 2 * ds;
      h -= 2;
    } while (h > 0);
    return;
  }
  __m128i u0 = load(base), u1 = load(base + 8);
  do {
    for (int row = 0; row < 2; ++row) {
      base += ss;
      const __m128i l0 = load(base), l1 = load(base + 8);
      const __m128i packed = _mm_packus_epi16(ChromaCols4(u0, l0, top, bottom), ChromaCols4(u1, l1, top, bottom));
      const __m128i ordered = _mm_shuffle_epi32(packed, 0xD8);  // U0..U7, V0..V7
      Store8(du, ordered);
      Store8(dv, _mm_srli_si128(ordered, 8));
      u0 = l0;
      u1 = l1;
      du += ds;
      dv += ds;
    }
    h -= 2;
  } while (h > 0);
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_ssse3)
void AvcEncMcChromaUv_Ssse3(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                            int mvy, int width, int height) {
  ChromaShuffle<false>(dst_u, dst_v, dst_stride, src + (mvy >> 3) * src_stride + 2 * (mvx >> 3), src_stride, mvx & 7,
                       mvy & 7, width, height);
}
void AvcEncMcChromaUvAlign8_Ssse3(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride,
                                  int mvx, int mvy, int width, int height) {
  ChromaShuffle<true>(dst_u, dst_v, dst_stride, src + (mvy >> 3) * src_stride + 2 * (mvx >> 3), src_stride, mvx & 7,
                      mvy & 7, width, height);
}
#endif
#if defined(OVX_SIMD_ISA_avx)
void AvcEncMcChromaUv_Avx(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                          int mvy, int width, int height) {
  ChromaShuffle<false>(dst_u, dst_v, dst_stride, src + (mvy >> 3) * src_stride + 2 * (mvx >> 3), src_stride, mvx & 7,
                       mvy & 7, width, height);
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
void AvcEncMcChromaUv_Avx2(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                           int mvy, int width, int height) {
  const uint8_t* s = src + (mvy >> 3) * src_stride + 2 * (mvx >> 3);
  __m128i top128, bottom128;
  ChromaWeights(mvx & 7, mvy & 7, top128, bottom128);
  const __m256i top = _mm256_broadcastsi128_si256(top128), bottom = _mm256_broadcastsi128_si256(bottom128);
  const __m256i shuffle = _mm256_broadcastsi128_si256(PairShuffle()), round = _mm256_set1_epi16(512);
  const auto rows = [&](const uint8_t* a, const uint8_t* b) {
    return _mm256_shuffle_epi8(_mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))),
                               shuffle);
  };
  const auto filter = [&](__m256i up, __m256i low) {
    return _mm256_mulhrs_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(up, top), _mm256_maddubs_epi16(low, bottom)),
                               round);
  };
  if (width <= 4) {
    do {
      const __m256i v = filter(rows(s, s + src_stride), rows(s + src_stride, s + 2 * src_stride));
      const __m256i packed = _mm256_packus_epi16(v, v);
      const __m128i r0 = _mm256_castsi256_si128(packed), r1 = _mm256_extracti128_si256(packed, 1);
      Store4(dst_u, r0);
      Store4(dst_v, _mm_srli_si128(r0, 4));
      Store4(dst_u + dst_stride, r1);
      Store4(dst_v + dst_stride, _mm_srli_si128(r1, 4));
      s += 2 * src_stride;
      dst_u += 2 * dst_stride;
      dst_v += 2 * dst_stride;
      height -= 2;
    } while (height > 0);
  } else {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i up = rows(s, s + 8);
    do {
      for (int row = 0; row < 2; ++row) {
        s += src_stride;
        const __m256i low = rows(s, s + 8);
        const __m256i v = filter(up, low);
        // Low half U0-3 V0-3, high half U4-7 V4-7: the lane order puts U0..U7 before V0..V7.
        const __m256i ordered = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
        const __m128i lo = _mm256_castsi256_si128(ordered);
        Store8(dst_u, lo);
        Store8(dst_v, _mm_srli_si128(lo, 8));
        up = low;
        dst_u += dst_stride;
        dst_v += dst_stride;
      }
      height -= 2;
    } while (height > 0);
  }
  _mm256_zeroupper();
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
