// Cost propagation and 8.8 conversions in vector form. Every element takes the portable form's double
// operations in the same order (no fused multiply-add), two a step in 128-bit vectors, four with AVX;
// the processor's truncating conversion gives INT32_MIN where no 32-bit value exists, as the portable
// form does. Loads and stores are unaligned and never pass the last element.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/spare/cost_propagate.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

// Two 16-bit values widened to 32-bit lanes 0 and 1.
[[maybe_unused]] inline __m128i LoadTwoWords(const uint16_t* p) {
  int32_t x;
  std::memcpy(&x, p, 4);
  return _mm_unpacklo_epi16(_mm_cvtsi32_si128(x), _mm_setzero_si128());
}

// Elements i and i + 1 with 128-bit vectors only: the product by a 32x32-to-64-bit multiply (low half
// kept), the minimum by compare and select.
[[maybe_unused]] inline void PropagateTwo(int32_t* dst, const uint16_t* amounts, const int32_t* base,
                                          const uint16_t* second, const int32_t* scale, __m128d q) {
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base));
  const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(scale));
  const __m128i c = _mm_and_si128(LoadTwoWords(second), _mm_set1_epi32(0x3FFF));
  const __m128i wide = _mm_mul_epu32(_mm_unpacklo_epi32(b, b), _mm_unpacklo_epi32(s, s));
  const __m128i p = _mm_shuffle_epi32(wide, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i above = _mm_cmpgt_epi32(b, c);
  const __m128i m = _mm_or_si128(_mm_and_si128(above, c), _mm_andnot_si128(above, b));
  const __m128i n = _mm_sub_epi32(b, m);
  __m128d t = _mm_mul_pd(_mm_cvtepi32_pd(p), q);
  t = _mm_add_pd(t, _mm_cvtepi32_pd(LoadTwoWords(amounts)));
  t = _mm_mul_pd(t, _mm_cvtepi32_pd(n));
  t = _mm_div_pd(t, _mm_cvtepi32_pd(b));
  t = _mm_add_pd(t, _mm_set1_pd(0.5));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_cvttpd_epi32(t));
}

// One element, in the low lanes.
[[maybe_unused]] inline void PropagateOne(int32_t* dst, const uint16_t* amounts, const int32_t* base,
                                          const uint16_t* second, const int32_t* scale, __m128d q) {
  const int32_t b = *base;
  const auto p = static_cast<int32_t>(static_cast<uint32_t>(b) * static_cast<uint32_t>(*scale));
  const int32_t c = *second & 0x3FFF;
  const int32_t n = b - (b < c ? b : c);
  __m128d t = _mm_mul_sd(_mm_cvtsi32_sd(_mm_setzero_pd(), p), q);
  t = _mm_add_sd(t, _mm_cvtsi32_sd(_mm_setzero_pd(), *amounts));
  t = _mm_mul_sd(t, _mm_cvtsi32_sd(_mm_setzero_pd(), n));
  t = _mm_div_sd(t, _mm_cvtsi32_sd(_mm_setzero_pd(), b));
  t = _mm_add_sd(t, _mm_set_sd(0.5));
  *dst = _mm_cvttsd_si32(t);
}

#if defined(__AVX__)
template <bool kIntMoves>
[[maybe_unused]] inline __m128i LoadFour(const int32_t* p) {
  if constexpr (kIntMoves) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_castps_si128(_mm_loadu_ps(reinterpret_cast<const float*>(p)));
  }
}
#endif

}  // namespace

template <bool kIntMoves>
void PropagateCost(int32_t* dst, const uint16_t* amounts, const int32_t* base, const uint16_t* second,
                   const int32_t* scale, const double* factor, int32_t count) {
  const __m128d q = _mm_mul_pd(_mm_set1_pd(*factor), _mm_set1_pd(1.0 / 256));
  int32_t i = 0;
#if defined(__AVX__)
  const __m256d q4 = _mm256_set1_pd(_mm_cvtsd_f64(q));
  for (; i + 4 <= count; i += 4) {
    const __m128i b = LoadFour<kIntMoves>(base + i), s = LoadFour<kIntMoves>(scale + i);
    const __m128i a = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(amounts + i)));
    const __m128i c = _mm_and_si128(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + i))),
                                    _mm_set1_epi32(0x3FFF));
    const __m128i n = _mm_sub_epi32(b, _mm_min_epi32(b, c));
    __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_mullo_epi32(b, s)), q4);
    t = _mm256_add_pd(t, _mm256_cvtepi32_pd(a));
    t = _mm256_mul_pd(t, _mm256_cvtepi32_pd(n));
    t = _mm256_div_pd(t, _mm256_cvtepi32_pd(b));
    t = _mm256_add_pd(t, _mm256_set1_pd(0.5));
    const __m128i d = _mm256_cvttpd_epi32(t);
    if constexpr (kIntMoves) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), d);
    } else {
      _mm_storeu_ps(reinterpret_cast<float*>(dst + i), _mm_castsi128_ps(d));
    }
  }
#endif
  for (; i + 2 <= count; i += 2) PropagateTwo(dst + i, amounts + i, base + i, second + i, scale + i, q);
  if (i < count) PropagateOne(dst + i, amounts + i, base + i, second + i, scale + i, q);
}

// Groups of 8 (16 with AVX2) narrowed with signed saturation; the rest one at a time, saturated alike.
void DoubleToFixed88(int16_t* dst, const double* src, int32_t count) {
  int32_t i = 0;
#if defined(__AVX2__)
  const __m256d scale4 = _mm256_set1_pd(256.0);
  const auto four = [&](int32_t at) { return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(src + at), scale4)); };
  for (; i + 16 <= count; i += 16) {
    const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(four(i)), four(i + 4), 1);
    const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(four(i + 8)), four(i + 12), 1);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
  }
#else
  const __m128d scale2 = _mm_set1_pd(256.0);
  const auto two = [&](int32_t at) { return _mm_cvttpd_epi32(_mm_mul_pd(_mm_loadu_pd(src + at), scale2)); };
  for (; i + 8 <= count; i += 8) {
    const __m128i lo = _mm_unpacklo_epi64(two(i), two(i + 2)), hi = _mm_unpacklo_epi64(two(i + 4), two(i + 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; i < count; ++i) {
    const int32_t v = _mm_cvttsd_si32(_mm_mul_sd(_mm_set_sd(src[i]), _mm_set_sd(256.0)));
    dst[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);  // as the groups saturate
  }
}

// Each value into the top half of a 32-bit lane by a byte gather, then an arithmetic shift: the value
// sign-extended; groups of 8 (16 with AVX2).
void Fixed88ToDouble(double* dst, const int16_t* src, int32_t count) {
  int32_t i = 0;
#if defined(__SSSE3__)
  const __m128i low = _mm_setr_epi8(-1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7);
  const __m128i high = _mm_setr_epi8(-1, -1, 8, 9, -1, -1, 10, 11, -1, -1, 12, 13, -1, -1, 14, 15);
#if defined(__AVX2__)
  const __m256d step = _mm256_set1_pd(1.0 / 256);
  const auto eight = [&](__m128i v, double* out) {
    const __m128i a = _mm_srai_epi32(_mm_shuffle_epi8(v, low), 16), b = _mm_srai_epi32(_mm_shuffle_epi8(v, high), 16);
    _mm256_storeu_pd(out, _mm256_mul_pd(_mm256_cvtepi32_pd(a), step));
    _mm256_storeu_pd(out + 4, _mm256_mul_pd(_mm256_cvtepi32_pd(b), step));
  };
  for (; i + 16 <= count; i += 16) {
    eight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), dst + i);
    eight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)), dst + i + 8);
  }
#else
  const __m128d step = _mm_set1_pd(1.0 / 256);
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i a = _mm_srai_epi32(_mm_shuffle_epi8(v, low), 16), b = _mm_srai_epi32(_mm_shuffle_epi8(v, high), 16);
    _mm_storeu_pd(dst + i, _mm_mul_pd(_mm_cvtepi32_pd(a), step));
    _mm_storeu_pd(dst + i + 2, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(a, 8)), step));
    _mm_storeu_pd(dst + i + 4, _mm_mul_pd(_mm_cvtepi32_pd(b), step));
    _mm_storeu_pd(dst + i + 6, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(b, 8)), step));
  }
#endif
#endif
  for (; i < count; ++i)
    dst[i] = _mm_cvtsd_f64(_mm_mul_sd(_mm_cvtsi32_sd(_mm_setzero_pd(), src[i]), _mm_set_sd(1.0 / 256)));
}

}  // namespace ovx_h265e::OVX_SIMD_NS

// The kernels-only rows of the set being compiled.
#define H265E_KEEP_COST_ROW(name, need, portable, w, h, isa, ...) H265E_KEEP_##isa(__VA_ARGS__)
namespace ovx_h265e::OVX_SIMD_NS {
extern const AnyKernel kCostKernels[];
const AnyKernel kCostKernels[] = {H265E_COST_SPARE_ROWS(H265E_KEEP_COST_ROW) nullptr};
}  // namespace ovx_h265e::OVX_SIMD_NS
#undef H265E_KEEP_COST_ROW
