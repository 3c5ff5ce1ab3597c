// SSE2 explicit weighted prediction: eight samples at a time, each product and its rounding term made
// by one multiply-add of 16-bit pairs into 32 bits; columns beyond a multiple of 8 take the scalar form.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "h265_decoder/kernels/simd_kernels.h"
#include "simd/scalar.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace v = ovx::simd::OVX_SIMD_NS;
namespace {

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline uint8_t Clip8(int v) { return static_cast<uint8_t>(v::Clamp(v, 0, 255)); }

// The eight 32-bit sums of pairs (x[i], y[i]) times (wx, wy), shifted right, as eight samples.
inline __m128i Pack8(__m128i lo, __m128i hi) {
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

void WeightedUni(int log2_denom, int weight, int offset, uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src,
                 int src_stride, int w, int h, bool offset_form) {
  const int log2_wd = log2_denom + 6;
  const int round = 1 << (log2_wd - 1);
  // What a prediction in offset form lacks, times its weight: beyond 16 bits, so added in 32.
  const int restore = offset_form ? kOffsetForm * weight : 0;
  const __m128i restore4 = _mm_set1_epi32(restore);
  // (src * weight + round) >> log2_wd as src * weight + 1 * round.
  const __m128i factors = _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(round) << 16) | static_cast<uint16_t>(static_cast<int16_t>(weight))));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i shift = _mm_cvtsi32_si128(log2_wd);
  const __m128i off = _mm_set1_epi32(offset);
  for (int j = 0; j < h; ++j) {
    const int16_t* s = src + j * src_stride;
    uint8_t* d = dst + j * dst_stride;
    int i = 0;
    for (; i + 8 <= w; i += 8) {
      const __m128i v = Load(s + i);
      __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(v, one), factors);
      __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(v, one), factors);
      lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, restore4), shift), off);
      hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, restore4), shift), off);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), Pack8(lo, hi));
    }
    for (; i < w; ++i) d[i] = Clip8(((s[i] * weight + round + restore) >> log2_wd) + offset);
  }
}

void WeightedBi(int log2_denom, int w0, int w1, int o0, int o1, uint8_t* dst, ptrdiff_t dst_stride, const int16_t* a,
                const int16_t* b, int src_stride, int w, int h, bool a_offset_form, bool b_offset_form) {
  const int log2_wd = log2_denom + 6;
  // The offsets and rounding, and what predictions in offset form lack, times their weights.
  const int bias =
      ((o0 + o1 + 1) << log2_wd) + (a_offset_form ? kOffsetForm * w0 : 0) + (b_offset_form ? kOffsetForm * w1 : 0);
  const __m128i factors = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16) |
                                                              static_cast<uint16_t>(static_cast<int16_t>(w0))));
  const __m128i add = _mm_set1_epi32(bias);
  const __m128i shift = _mm_cvtsi32_si128(log2_wd + 1);
  for (int j = 0; j < h; ++j) {
    const int16_t* pa = a + j * src_stride;
    const int16_t* pb = b + j * src_stride;
    uint8_t* d = dst + j * dst_stride;
    int i = 0;
    for (; i + 8 <= w; i += 8) {
      const __m128i va = Load(pa + i);
      const __m128i vb = Load(pb + i);
      __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), factors);
      __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), factors);
      lo = _mm_sra_epi32(_mm_add_epi32(lo, add), shift);
      hi = _mm_sra_epi32(_mm_add_epi32(hi, add), shift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), Pack8(lo, hi));
    }
    for (; i < w; ++i) d[i] = Clip8((pa[i] * w0 + pb[i] * w1 + bias) >> (log2_wd + 1));
  }
}

}  // namespace

void InstallWeightedUni(H265D_KERNEL_TABLE& table) { SetWeightedUni(table, &WeightedUni); }
void InstallWeightedBi(H265D_KERNEL_TABLE& table) { SetWeightedBi(table, &WeightedBi); }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
