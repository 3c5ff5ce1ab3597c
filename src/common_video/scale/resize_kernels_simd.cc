// Vector forms of the scaler's row kernels, compiled for SSE2, SSSE3 and SSE4.1.
#include <immintrin.h>

#include <algorithm>

#include "common_video/scale/resize_kernels.h"
#include "simd/scalar.h"

namespace ovx_engine::resize::OVX_SIMD_NS {
namespace v = ovx::simd::OVX_SIMD_NS;

#if defined(OVX_SIMD_ISA_sse2)
void ResizeVertFilter(const int16_t* const* rows, uint8_t* dst, const int16_t* coef8, int taps, int width) {
  const __m128i round = _mm_set1_epi16(8);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int j = 0; j < taps; ++j) {
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef8 + 8 * j));
      // The upper half of the signed product is the plain form's (row * c) >> 16; the sums stay far inside
      // 16 bits for any bank whose weights add up to one.
      lo = _mm_add_epi16(lo, _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + x)), k));
      hi = _mm_add_epi16(hi, _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + x + 8)), k));
    }
    lo = _mm_srai_epi16(_mm_add_epi16(lo, round), 4);
    hi = _mm_srai_epi16(_mm_add_epi16(hi, round), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
  }
  for (; x < width; ++x) {
    int32_t sum = 0;
    for (int j = 0; j < taps; ++j) sum += (rows[j][x] * coef8[8 * j]) >> 16;
    dst[x] = static_cast<uint8_t>(v::Clamp((sum + 8) >> 4, 0, 255));
  }
}

void ResizeVertCopy(const int16_t* const* rows, uint8_t* dst, const int16_t*, int, int width) {
  const __m128i round = _mm_set1_epi16(32);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x + 8));
    // Saturating adds: a sample near the 16-bit limit must still clamp to 255, not wrap.
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst + x),
        _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(a, round), 6), _mm_srai_epi16(_mm_adds_epi16(b, round), 6)));
  }
  for (; x < width; ++x) dst[x] = static_cast<uint8_t>(v::Clamp((rows[0][x] + 32) >> 6, 0, 255));
}
#endif

#if defined(OVX_SIMD_ISA_sse41) || defined(OVX_SIMD_ISA_ssse3)
// The one-tap copy is 1:1 whenever it is chosen, but positions are honoured all the same. The SSSE3 form
// widens with SSE2 instructions only.
void ResizeHorzCopy(const uint8_t* src, int16_t* dst, const int16_t*, const int32_t* pos, int out_w, int) {
  int x = 0;
  for (; x + 16 <= out_w; x += 16) {
    if (pos[2 * x] != x || pos[2 * (x + 15)] != x + 15) break;
#if defined(OVX_SIMD_ISA_sse41)
    // Each half widened straight from memory.
    const __m128i lo = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
    const __m128i hi = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x + 8)));
#else
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
#endif
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_slli_epi16(lo, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 8), _mm_slli_epi16(hi, 6));
  }
  for (; x < out_w; ++x) dst[x] = static_cast<int16_t>(src[pos[2 * x]] * 64);
}
#endif

#if defined(OVX_SIMD_ISA_sse2)
// Gathers kStep samples of one row into a register, two at a time, and stores them at once.
template <int kStep>
void Nearest(const uint8_t* src, uint8_t* dst, const int32_t* pos_h, const int32_t* pos_v, int out_w, int out_h,
             ptrdiff_t src_stride, ptrdiff_t dst_stride) {
  for (int y = 0; y < out_h; ++y) {
    const uint8_t* s = src + pos_v[2 * y] * src_stride;
    uint8_t* d = dst + y * dst_stride;
    int x = 0;
    for (; x + kStep <= out_w; x += kStep) {
      const int32_t* p = pos_h + 2 * x;
      __m128i v = _mm_setzero_si128();
      v = _mm_insert_epi16(v, s[p[0]] | (s[p[2]] << 8), 0);
      v = _mm_insert_epi16(v, s[p[4]] | (s[p[6]] << 8), 1);
      v = _mm_insert_epi16(v, s[p[8]] | (s[p[10]] << 8), 2);
      v = _mm_insert_epi16(v, s[p[12]] | (s[p[14]] << 8), 3);
      if constexpr (kStep == 16) {
        v = _mm_insert_epi16(v, s[p[16]] | (s[p[18]] << 8), 4);
        v = _mm_insert_epi16(v, s[p[20]] | (s[p[22]] << 8), 5);
        v = _mm_insert_epi16(v, s[p[24]] | (s[p[26]] << 8), 6);
        v = _mm_insert_epi16(v, s[p[28]] | (s[p[30]] << 8), 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), v);
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), v);
      }
    }
    for (; x < out_w; ++x) d[x] = s[pos_h[2 * x]];
  }
}

void ResizeNearest8(const uint8_t* src, uint8_t* dst, const int32_t* pos_h, const int32_t* pos_v, int out_w, int out_h,
                    ptrdiff_t src_stride, ptrdiff_t dst_stride) {
  Nearest<8>(src, dst, pos_h, pos_v, out_w, out_h, src_stride, dst_stride);
}
void ResizeNearest16(const uint8_t* src, uint8_t* dst, const int32_t* pos_h, const int32_t* pos_v, int out_w, int out_h,
                     ptrdiff_t src_stride, ptrdiff_t dst_stride) {
  Nearest<16>(src, dst, pos_h, pos_v, out_w, out_h, src_stride, dst_stride);
}
#endif

#if defined(OVX_SIMD_ISA_sse41) || defined(OVX_SIMD_ISA_ssse3)
namespace {

// Eight bytes widened to 16 bits: SSE4.1 extends them with zeros in one move, SSSE3 interleaves them with zero.
inline __m128i Widen(__m128i bytes) {
#if defined(OVX_SIMD_ISA_sse41)
  return _mm_cvtepu8_epi16(bytes);
#else
  return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
#endif
}

// Sum over one output's group of kGroup taps (kGroup 0: tap_stride, a multiple of 8), in four lanes.
template <int kGroup>
__m128i GroupSums(const uint8_t* s, const int16_t* k, int tap_stride) {
  if constexpr (kGroup == 4) {
    int32_t four;
    __builtin_memcpy(&four, s, 4);
    const __m128i px = Widen(_mm_cvtsi32_si128(four));
    return _mm_madd_epi16(px, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k)));
  } else {
    const int n = kGroup == 0 ? tap_stride : kGroup;
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < n; j += 8) {
      const __m128i px = Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + j)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + j))));
    }
    return acc;
  }
}

template <int kGroup>
void Horz(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w, int tap_stride) {
  const int stride = kGroup == 0 ? tap_stride : kGroup;
  const __m128i round = _mm_set1_epi32(128);
  int x = 0;
  if constexpr (kGroup == 4) {
    // Two outputs a multiply-add: the groups of x and x + 1 share a register, and their coefficients lie one
    // after the other; one pair add folds four outputs.
    auto pair = [&](int i) {
      int32_t a, b;
      __builtin_memcpy(&a, src + pos[2 * i], 4);
      __builtin_memcpy(&b, src + pos[2 * (i + 1)], 4);
#if defined(OVX_SIMD_ISA_sse41)
      const __m128i px = Widen(_mm_insert_epi32(_mm_cvtsi32_si128(a), b, 1));
#else
      const __m128i px = Widen(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
#endif
      return _mm_madd_epi16(px,
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + static_cast<ptrdiff_t>(i) * 4)));
    };
    for (; x + 4 <= out_w; x += 4) {
      const __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(pair(x), pair(x + 2)), round), 8);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packs_epi32(v, v));
    }
  }
  // Four outputs a step: their lane sums are folded with pair adds into one register.
  for (; x + 4 <= out_w; x += 4) {
    __m128i s[4];
    for (int i = 0; i < 4; ++i) {
      s[i] = GroupSums<kGroup>(src + pos[2 * (x + i)], coef + static_cast<ptrdiff_t>(x + i) * stride, stride);
    }
    const __m128i sums = _mm_hadd_epi32(_mm_hadd_epi32(s[0], s[1]), _mm_hadd_epi32(s[2], s[3]));
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(sums, round), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packs_epi32(v, v));
  }
  for (; x < out_w; ++x) {
    const uint8_t* s = src + pos[2 * x];
    const int16_t* k = coef + static_cast<ptrdiff_t>(x) * stride;
    int32_t sum = 0;
    for (int j = 0; j < stride; ++j) sum += s[j] * k[j];
    dst[x] = static_cast<int16_t>(v::Clamp((sum + 128) >> 8, -32768, 32767));
  }
}

}  // namespace

void ResizeHorz4(const uint8_t* s, int16_t* d, const int16_t* c, const int32_t* p, int w, int t) {
  Horz<4>(s, d, c, p, w, t);
}
void ResizeHorz8(const uint8_t* s, int16_t* d, const int16_t* c, const int32_t* p, int w, int t) {
  Horz<8>(s, d, c, p, w, t);
}
void ResizeHorz16(const uint8_t* s, int16_t* d, const int16_t* c, const int32_t* p, int w, int t) {
  Horz<16>(s, d, c, p, w, t);
}
void ResizeHorz24(const uint8_t* s, int16_t* d, const int16_t* c, const int32_t* p, int w, int t) {
  Horz<24>(s, d, c, p, w, t);
}
void ResizeHorz32(const uint8_t* s, int16_t* d, const int16_t* c, const int32_t* p, int w, int t) {
  Horz<32>(s, d, c, p, w, t);
}
void ResizeHorzN(const uint8_t* s, int16_t* d, const int16_t* c, const int32_t* p, int w, int t) {
  Horz<0>(s, d, c, p, w, t);
}
#endif

}  // namespace ovx_engine::resize::OVX_SIMD_NS
