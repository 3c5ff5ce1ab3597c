// Two-to-one downscales: pair means of a 256-byte run and exactly rounded 2x2 means of a 64x64 block.
#include <immintrin.h>

#include "h265_encoder/spare/pixel_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_ssse3)

namespace {

inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Even bytes to the low half, odd bytes to the high half.
inline __m128i EvenBytes(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
}

// Eight outputs in the low half from 16 bytes of each of two rows: the mean of the two rounded pair
// means, less one where both roundings went up and the halves differ in parity, which is the exact
// (a + b + c + d + 2) >> 2.
inline __m128i QuadMeans(__m128i upper, __m128i lower) {
  const __m128i one = _mm_set1_epi8(1);
  const __m128i p1 = _mm_srli_epi16(upper, 8), p3 = _mm_srli_epi16(lower, 8);
  const __m128i s = _mm_avg_epu8(upper, p1), t = _mm_avg_epu8(lower, p3);
  const __m128i r = _mm_avg_epu8(s, t);
  const __m128i odd = _mm_or_si128(_mm_xor_si128(upper, p1), _mm_xor_si128(lower, p3));
  const __m128i e = _mm_and_si128(_mm_and_si128(odd, _mm_xor_si128(s, t)), one);
  return EvenBytes(_mm_sub_epi8(r, e));
}

}  // namespace

// Each byte averaged with its right neighbour; the even lanes hold the pair means.
void DownscaleRow256x1_Ssse3(uint8_t* dst, const uint8_t* src) {
  for (int k = 0; k < 256; k += 32) {
    const __m128i a = LoadU(src + k), b = LoadU(src + k + 16);
    const __m128i ma = EvenBytes(_mm_avg_epu8(a, _mm_srli_si128(a, 1)));
    const __m128i mb = EvenBytes(_mm_avg_epu8(b, _mm_srli_si128(b, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k / 2), _mm_unpacklo_epi64(ma, mb));
  }
}

void DownscaleBlock64x64_Ssse3(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  for (int y = 0; y < 32; ++y, src += 2 * src_stride, dst += 32) {
    __m128i half[4];
    for (int c = 0; c < 4; ++c) half[c] = QuadMeans(LoadU(src + 16 * c), LoadU(src + src_stride + 16 * c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(half[0], half[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpacklo_epi64(half[2], half[3]));
  }
}

#endif

#if defined(OVX_SIMD_ISA_avx2)

// Pair sums by a multiply-add with bytes 1, halved with rounding by an average with zero; the in-lane
// pack is put back in order by a quarter permutation.
void DownscaleRow256x1_Avx2(uint8_t* dst, const uint8_t* src) {
  const __m256i ones = _mm256_set1_epi8(1), zero = _mm256_setzero_si256();
  for (int k = 0; k < 256; k += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k + 32));
    const __m256i sa = _mm256_avg_epu16(_mm256_maddubs_epi16(a, ones), zero);
    const __m256i sb = _mm256_avg_epu16(_mm256_maddubs_epi16(b, ones), zero);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sa, sb), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k / 2), packed);
  }
  _mm256_zeroupper();
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
