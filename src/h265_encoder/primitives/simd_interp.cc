// The 16x16 luma vertical filter in vector form: two source rows interleaved byte by byte, multiplied with
// a pair of taps into 16-bit lanes (unsigned pixels times signed taps), four pairs added. The total lies in
// -6120..22440, so no lane wraps; rounding, the shift by 6 and the clip are a rounding multiply-high or a
// shift and an unsigned saturating pack. Filter indices 1 to 3 only. Loads and stores are unaligned.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSSE3__) && !defined(__AVX2__)

namespace {
// For each filter index, four vectors of the tap pairs (c[2j], c[2j + 1]) repeated eight times; index 0
// has no filter.
struct PairVectors {
  alignas(16) int8_t v[4][4][16];
  constexpr PairVectors() : v{} {
    constexpr const auto& kTaps = g_LumaInterpCoeff;
    for (int f = 1; f < 4; ++f) {
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 16; ++i) v[f][j][i] = kTaps[f][2 * j + (i & 1)];
    }
  }
};
constexpr PairVectors kPairs;
}  // namespace

void InterpLumaVert16x16(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                         int32_t coeff_idx) {
  __m128i pair[4];
  for (int j = 0; j < 4; ++j) pair[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs.v[coeff_idx][j]));
  // (x * 512 + 16384) >> 15 is (x + 32) >> 6 for every 16-bit x.
  const __m128i round = _mm_set1_epi16(512);
  const auto row8 = [&](int y, int x0) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * src_stride + x0));
  };
  for (int y = 0; y < 16; ++y) {
    for (int x0 = 0; x0 < 16; x0 += 8) {
      __m128i sum = _mm_setzero_si128();
      for (int j = 0; j < 4; ++j) {
        const __m128i rows = _mm_unpacklo_epi8(row8(y - 3 + 2 * j, x0), row8(y - 2 + 2 * j, x0));
        sum = _mm_add_epi16(sum, _mm_maddubs_epi16(rows, pair[j]));
      }
      const __m128i out = _mm_mulhrs_epi16(sum, round);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dst_stride + x0), _mm_packus_epi16(out, out));
    }
  }
}

#endif

#if defined(__AVX2__)

namespace {
// Eight taps per filter index. Index 3 leaves out its leading zero tap (its window starts one row lower)
// and ends with a zero; index 1 ends with its own zero tap.
struct TapRows {
  alignas(8) int8_t v[4][8];
  constexpr TapRows() : v{} {
    for (int f = 1; f < 4; ++f) {
      const int first = f == 3 ? 1 : 0;
      for (int k = first; k < 8; ++k) v[f][k - first] = g_LumaInterpCoeff[f][k];
    }
  }
};
constexpr TapRows kTapRows;
}  // namespace

void InterpLumaVert16x16(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                         int32_t coeff_idx) {
  __m256i pair[4];
  for (int j = 0; j < 4; ++j) {
    int16_t p;
    std::memcpy(&p, &kTapRows.v[coeff_idx][2 * j], 2);
    pair[j] = _mm256_set1_epi16(p);
  }
  const __m256i round = _mm256_set1_epi16(32);
  // The window: seven rows for indices 1 and 3 (the eighth tap is zero), eight for index 2.
  const uint8_t* s = src - (coeff_idx == 3 ? 2 : 3) * src_stride;
  const bool eight = coeff_idx == 2;
  // Each row as 16 bytes with its low 8 in the low half and its high 8 in the high half, so that the byte
  // interleave of two rows holds columns 0 to 7 in the low half and 8 to 15 in the high half.
  const auto load = [&](int r) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + r * src_stride));
    return _mm256_permute4x64_epi64(_mm256_castsi128_si256(x), 0x50);
  };
  __m256i w[8];
  for (int r = 0; r < 6; ++r) w[r] = load(r);
  if (eight) w[6] = load(6);
  for (int y = 0; y < 16; ++y) {
    __m256i seventh, last;
    if (eight) {
      w[7] = load(y + 7);
      seventh = w[6];
      last = w[7];
    } else {
      w[6] = load(y + 6);
      seventh = w[6];
      last = _mm256_setzero_si256();
    }
    __m256i sum = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(w[0], w[1]), pair[0]);
    sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(w[2], w[3]), pair[1]));
    sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(w[4], w[5]), pair[2]));
    sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(seventh, last), pair[3]));
    const __m256i out = _mm256_srai_epi16(_mm256_add_epi16(sum, round), 6);
    const __m256i packed = _mm256_packus_epi16(out, out);  // columns 0-7 low, 8-15 high
    const __m128i row = _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dst_stride), row);
    // Slide the window by one row.
    const int n = eight ? 8 : 7;
    for (int r = 0; r + 1 < n; ++r) w[r] = w[r + 1];
  }
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kInterpKernels)
