// Multi-candidate SADs. The SSE3 forms keep two 32-bit half-row sums per candidate in the lanes the byte
// SAD leaves; the others take the family's SadN template, whose sums are 32 bits wide for every size.
#include <immintrin.h>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/spare/sad_multi_variants.h"
#include "simd/sad.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse3)

namespace {

// Candidate rows in groups of four at 0, 1, 2 and 3 strides; source rows 64 bytes apart.
template <int H, int N>
void SadX16Lddqu(const uint8_t* fenc, const uint8_t* const* cand, ptrdiff_t stride, int32_t* results) {
  // The row loop below has a fixed count of four, so a height of 6 would read rows 6 and 7 beyond
  // the block.
  static_assert(H % 4 == 0, "rows in groups of four");
  __m128i acc[N];
  for (int n = 0; n < N; ++n) acc[n] = _mm_setzero_si128();
  // Row y0 + r of a candidate lies at base + offsets[r], since base grows by four strides a group.
  // With y0 = 4 and r = 2 that is 4 + 2 strides, the start of row 6. All candidates share these
  // offsets, so they must share one stride.
  const ptrdiff_t offsets[4] = {0, stride, 2 * stride, 3 * stride};
  ptrdiff_t base = 0;
  for (int y0 = 0; y0 < H; y0 += 4, base += 4 * stride) {
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      // This load requires a 16-byte aligned address and faults otherwise, so fenc must be aligned
      // and kSourceStride must keep each later row aligned. The row is loaded once and compared
      // with all N candidates.
      const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(fenc + kSourceStride * (y0 + r)));
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) {
        // Candidates may start at any byte address, hence the unaligned load.
        const __m128i c = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(cand[n] + base + offsets[r]));
        // Each half row adds at most 8 * 255 = 2040 to its lane, so sixteen rows reach 32640 at
        // most.
        acc[n] = _mm_add_epi32(acc[n], _mm_sad_epu8(s, c));
      }
    }
  }
  // The high lane's sum is added to the low one: half sums of 1200 and 900 give 2100. The results
  // are written only here, one per candidate in array order, replacing what the caller had there.
  for (int n = 0; n < N; ++n) results[n] = _mm_cvtsi128_si32(_mm_add_epi32(acc[n], _mm_unpackhi_epi64(acc[n], acc[n])));
}

}  // namespace

// The array keeps the parameter order, so results[0] belongs to cand0 and results[2] to cand2; the
// caller provides room for three values.
void SadX316x16_Sse3(const uint8_t* fenc, const uint8_t* cand0, const uint8_t* cand1, const uint8_t* cand2,
                     ptrdiff_t stride, int32_t* results) {
  const uint8_t* const cand[3] = {cand0, cand1, cand2};
  SadX16Lddqu<16, 3>(fenc, cand, stride, results);
}
void SadX316x8_Sse3(const uint8_t* fenc, const uint8_t* cand0, const uint8_t* cand1, const uint8_t* cand2,
                    ptrdiff_t stride, int32_t* results) {
  const uint8_t* const cand[3] = {cand0, cand1, cand2};
  SadX16Lddqu<8, 3>(fenc, cand, stride, results);
}
// Same loop with a fourth accumulator, so results needs room for four values.
void SadX416x16_Sse3(const uint8_t* fenc, const uint8_t* cand0, const uint8_t* cand1, const uint8_t* cand2,
                     const uint8_t* cand3, ptrdiff_t stride, int32_t* results) {
  const uint8_t* const cand[4] = {cand0, cand1, cand2, cand3};
  SadX16Lddqu<16, 4>(fenc, cand, stride, results);
}
void SadX416x8_Sse3(const uint8_t* fenc, const uint8_t* cand0, const uint8_t* cand1, const uint8_t* cand2,
                    const uint8_t* cand3, ptrdiff_t stride, int32_t* results) {
  const uint8_t* const cand[4] = {cand0, cand1, cand2, cand3};
  SadX16Lddqu<8, 4>(fenc, cand, stride, results);
}

#endif

#if defined(OVX_SIMD_ISA_avx) || defined(OVX_SIMD_ISA_avx2)

namespace {

// Gathers the separate candidate pointers into the array that SadN takes. Only the candidates'
// stride is a parameter; the source block must be laid out with kSourceStride.
template <int W, int H>
void SadX3Of(const uint8_t* fenc, const uint8_t* cand0, const uint8_t* cand1, const uint8_t* cand2, ptrdiff_t stride,
             int32_t* results) {
  const uint8_t* const cand[3] = {cand0, cand1, cand2};
  ovx::simd::OVX_SIMD_NS::SadN<W, H, 3>(fenc, kSourceStride, cand, stride, results);
}
template <int W, int H>
void SadX4Of(const uint8_t* fenc, const uint8_t* cand0, const uint8_t* cand1, const uint8_t* cand2,
             const uint8_t* cand3, ptrdiff_t stride, int32_t* results) {
  const uint8_t* const cand[4] = {cand0, cand1, cand2, cand3};
  ovx::simd::OVX_SIMD_NS::SadN<W, H, 4>(fenc, kSourceStride, cand, stride, results);
}

}  // namespace

#endif

// The generated body calls SadX3Of, which is defined for the AVX and AVX2 builds alone, so the
// macro can be expanded only under those conditions.
#define H265E_SADX3_OF(name, w, h)                                                                              \
  void name(const uint8_t* fenc, const uint8_t* cand0, const uint8_t* cand1, const uint8_t* cand2, ptrdiff_t s, \
            int32_t* results) {                                                                                 \
    SadX3Of<w, h>(fenc, cand0, cand1, cand2, s, results);                                                       \
  }
#define H265E_SADX4_OF(name, w, h)                                                                 \
  void name(const uint8_t* fenc, const uint8_t* cand0, const uint8_t* cand1, const uint8_t* cand2, \
            const uint8_t* cand3, ptrdiff_t s, int32_t* results) {                                 \
    SadX4Of<w, h>(fenc, cand0, cand1, cand2, cand3, s, results);                                   \
  }

#if defined(OVX_SIMD_ISA_avx)
// In these names the first digit is the number of candidates and the rest is the block size:
// SadX38x16 compares three candidates at 8x16.
H265E_SADX3_OF(SadX38x16_Avx, 8, 16)
H265E_SADX3_OF(SadX38x8_Avx, 8, 8)
H265E_SADX3_OF(SadX38x4_Avx, 8, 4)
H265E_SADX4_OF(SadX48x8_Avx, 8, 8)
#endif

#if defined(OVX_SIMD_ISA_avx2)
H265E_SADX4_OF(SadX416x12_Avx2, 16, 12)
H265E_SADX4_OF(SadX432x24_Avx2, 32, 24)
H265E_SADX4_OF(SadX432x8_Avx2, 32, 8)
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
