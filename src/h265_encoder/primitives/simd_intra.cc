// The planar predictions of the fixed split-reference table in vector form: every sample in 16-bit lanes,
// eight a step (the 4x4 block takes the low half and stores four bytes a row). The largest weighted sum,
// 126 * 255 + 32 for a 32x32 block, stays below 32768.
#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {
constexpr int Log2(int n) { return n <= 1 ? 0 : 1 + Log2(n / 2); }
}  // namespace

template <int N>
void IntraPlanarAboveLeft(const uint8_t* above, const uint8_t* left, ptrdiff_t dst_stride, uint8_t* dst) {
  constexpr int kShift = Log2(N) + 1;
  constexpr int kGroups = (N + 7) / 8;
  const __m128i zero = _mm_setzero_si128();
  const __m128i bottom_left = _mm_set1_epi16(left[N]);
  __m128i top[kGroups], left_weight[kGroups], base[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    uint8_t row[8] = {};
    std::memcpy(row, above + 8 * g, N < 8 ? N : 8);
    alignas(16) int16_t lw[8], rw[8];
    for (int i = 0; i < 8; ++i) {
      const int x = 8 * g + i;
      lw[i] = static_cast<int16_t>(N - 1 - x);
      rw[i] = static_cast<int16_t>((x + 1) * above[N] + N);
    }
    top[g] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    left_weight[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(lw));
    base[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(rw));
  }
  for (int y = 0; y < N; ++y) {
    const __m128i l = _mm_set1_epi16(left[y]);
    const __m128i below = _mm_mullo_epi16(bottom_left, _mm_set1_epi16(static_cast<int16_t>(y + 1)));
    const __m128i up_weight = _mm_set1_epi16(static_cast<int16_t>(N - 1 - y));
    uint8_t* out = dst + y * dst_stride;
    for (int g = 0; g < kGroups; ++g) {
      __m128i v = _mm_add_epi16(base[g], _mm_mullo_epi16(left_weight[g], l));
      v = _mm_add_epi16(v, _mm_add_epi16(_mm_mullo_epi16(up_weight, top[g]), below));
      const __m128i p = _mm_packus_epi16(_mm_srli_epi16(v, kShift), zero);
      if constexpr (N == 4) {
        const int32_t word = _mm_cvtsi128_si32(p);
        std::memcpy(out, &word, 4);
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * g), p);
      }
    }
  }
}

template void IntraPlanarAboveLeft<4>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraPlanarAboveLeft<8>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraPlanarAboveLeft<16>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraPlanarAboveLeft<32>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);

}  // namespace ovx_h265e::OVX_SIMD_NS
