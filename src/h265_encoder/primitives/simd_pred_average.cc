// Bi-prediction averages and the pixel-to-intermediate conversion.
//
// The average of two intermediates is (a + b + 16448) >> 7 clipped, 16448 = 64 + 2 * 8192. In 16-bit
// lanes: the saturating sum changes no output (any sum of 16192 or more gives 255 and any of -16321 or
// less gives 0 either way), the rounding multiply-high by 256 is (s + 64) >> 7 for every 16-bit s, adding
// 128 afterwards puts the two offsets back, and the unsigned pack is the clip. Exact for every input.
// Blocks eight wide go two rows to a register.
//
// The conversion is p * 64 - 8192 on pixels widened to 16 bits; from SSSE3 to SSE4.1 it is a byte
// multiply-add.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/interp_constants.h"
#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__AVX2__)

namespace {

inline __m256i Average16(__m256i a, __m256i b) {
  const __m256i t = _mm256_mulhrs_epi16(_mm256_adds_epi16(a, b), _mm256_set1_epi16(256));
  return _mm256_add_epi16(t, _mm256_set1_epi16(128));
}
[[maybe_unused]] inline __m128i Average8(__m128i a, __m128i b) {
  const __m128i t = _mm_mulhrs_epi16(_mm_adds_epi16(a, b), _mm_set1_epi16(256));
  return _mm_add_epi16(t, _mm_set1_epi16(128));
}
inline __m256i LoadRows8(const int16_t* p, ptrdiff_t stride) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

}  // namespace

template <int W, int H>
void AverageIntermediates(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride,
                          ptrdiff_t dst_stride) {
  static_assert(W % 4 == 0 && W >= 8, "blocks at least eight wide, in groups of four");
  if constexpr (W == 8) {
    static_assert(H % 2 == 0);
    for (int y = 0; y < H; y += 2, a += 2 * a_stride, b += 2 * b_stride, dst += 2 * dst_stride) {
      const __m256i u = Average16(LoadRows8(a, a_stride), LoadRows8(b, b_stride));
      const __m256i packed = _mm256_packus_epi16(u, u);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dst_stride), _mm256_extracti128_si256(packed, 1));
    }
  } else {
    for (int y = 0; y < H; ++y, a += a_stride, b += b_stride, dst += dst_stride) {
      int x = 0;
      for (; x + 16 <= W; x += 16) {
        const __m256i u = Average16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(u, u), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(packed));
      }
      if constexpr (W % 16 >= 8) {
        const __m128i u = Average8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(u, u));
        x += 8;
      }
      if constexpr (W % 8 == 4) {
        const __m128i u = Average8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + x)));
        const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(u, u));
        std::memcpy(dst + x, &four, 4);
      }
    }
  }
}

template <int W, int H>
void ConvertToIntermediates(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride) {
  static_assert(W % 16 == 0, "sixteen pixels a step");
  const __m256i offset = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g_IntermediateOffsetWords));
  for (int y = 0; y < H; ++y, src += src_stride, dst += dst_stride) {
    for (int x = 0; x < W; x += 16) {
      const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_sub_epi16(_mm256_slli_epi16(p, 6), offset));
    }
  }
}

#else

// 128-bit conversion, eight pixels a step. From SSSE3 on the pixel bytes beside the byte 128, multiplied
// and added with (64, -64), give 64 p - 8192 (the pair sums lie within -8192..8128, so the multiply-add
// never saturates); SSE2 widens with zeros, shifts left by 6 and subtracts 8192. Rows of eight or more
// take one 8-byte load per eight pixels, four independent rows a turn; blocks four wide or narrower take
// two rows to a register and read exactly their own pixels.
template <int W, int H>
void ConvertToIntermediates(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride) {
#if defined(__SSSE3__)
  const __m128i bias = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g_Bias128Bytes));
  const __m128i mul = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g_PixelToShortMulBytes));
  const auto convert = [&](__m128i pixels) { return _mm_maddubs_epi16(_mm_unpacklo_epi8(pixels, bias), mul); };
#else
  const __m128i zero = _mm_setzero_si128();
  const __m128i offset = _mm_load_si128(reinterpret_cast<const __m128i*>(g_InterpOffset));
  const auto convert = [&](__m128i pixels) {
    return _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(pixels, zero), 6), offset);
  };
#endif
  const auto load8 = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  if constexpr (W >= 8) {
    static_assert(W % 8 == 0 && H % 4 == 0);
    const ptrdiff_t s3 = 3 * src_stride, d3 = 3 * dst_stride;
    for (int y = 0; y < H; y += 4, src += 4 * src_stride, dst += 4 * dst_stride) {
#pragma GCC unroll 8
      for (int x = 0; x < W; x += 8) {
        const __m128i r0 = convert(load8(src + x)), r1 = convert(load8(src + src_stride + x));
        const __m128i r2 = convert(load8(src + 2 * src_stride + x)), r3 = convert(load8(src + s3 + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), r0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + dst_stride + x), r1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * dst_stride + x), r2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + d3 + x), r3);
      }
    }
  } else {
    static_assert((W == 4 || W == 2) && H % 2 == 0);
#pragma GCC unroll 4
    for (int y = 0; y < H; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      __m128i pixels;  // row y in the low bytes, row y + 1 beside it
      if constexpr (W == 4) {
        int32_t r0, r1;
        std::memcpy(&r0, src, 4);
        std::memcpy(&r1, src + src_stride, 4);
#if defined(__SSE4_1__)
        pixels = _mm_insert_epi32(_mm_cvtsi32_si128(r0), r1, 1);
#else
        pixels = _mm_unpacklo_epi32(_mm_cvtsi32_si128(r0), _mm_cvtsi32_si128(r1));
#endif
      } else {
        uint16_t r0, r1;
        std::memcpy(&r0, src, 2);
        std::memcpy(&r1, src + src_stride, 2);
        pixels = _mm_cvtsi32_si128(static_cast<int32_t>(r0 | (static_cast<uint32_t>(r1) << 16)));
      }
      const __m128i v = convert(pixels);
      if constexpr (W == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dst_stride), _mm_unpackhi_epi64(v, v));
      } else {
        const int32_t lo = _mm_cvtsi128_si32(v), hi = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
        std::memcpy(dst, &lo, 4);
        std::memcpy(dst + dst_stride, &hi, 4);
      }
    }
  }
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kPredAverageKernels)
