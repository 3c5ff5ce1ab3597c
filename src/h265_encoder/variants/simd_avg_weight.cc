// Weighted pixel averages. The 16-bit body widens both sources and multiplies them by the weight and its
// complement (low 16 bits of each product, which is exact for weights -64..128); the byte-pair body
// interleaves the sources and multiplies each pair by the pair (weight, 64 - weight) in one unsigned-by-
// signed multiply-add, exact for weights -63..127. Rows go in groups of `kStep` pixels, then the tail of 8
// and 4, so every row is read and written for exactly its width; each group is read before it is written.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/variants/average_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)

namespace {

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v, int n) {
  if (n == 16) return _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  if (n == 8) return _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

struct Words {
  Words(int32_t weight)
      : w(_mm_set1_epi16(static_cast<int16_t>(weight))),
        v(_mm_sub_epi16(_mm_set1_epi16(64), w)),
        round(_mm_set1_epi16(32)) {}
  // Eight pixels (or fewer, in the low lanes) to eight 16-bit results.
  __m128i Blend8(__m128i a, __m128i b) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s =
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), v));
    return _mm_srai_epi16(_mm_add_epi16(s, round), 6);
  }
  __m128i w, v, round;
};

#if defined(OVX_SIMD_ISA_ssse3)
struct Pairs {
  Pairs(int32_t weight)
      : pair(_mm_set1_epi16(
            static_cast<int16_t>((weight & 0xFF) | ((64u - static_cast<uint32_t>(weight)) & 0xFF) << 8))),
        round(_mm_set1_epi16(32)) {}
  __m128i Blend8(__m128i a, __m128i b) const {
    return _mm_srai_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), pair), round), 6);
  }
  __m128i pair, round;
};
#endif

template <class Body>
inline void Group(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, const Body& body) {
  if (n == 16) {
    const __m128i ra = Load16(a), rb = Load16(b);
    const __m128i lo = body.Blend8(ra, rb), hi = body.Blend8(_mm_srli_si128(ra, 8), _mm_srli_si128(rb, 8));
    return Store(dst, _mm_packus_epi16(lo, hi), 16);
  }
  const __m128i r = n == 8 ? body.Blend8(Load8(a), Load8(b)) : body.Blend8(Load4(a), Load4(b));
  Store(dst, _mm_packus_epi16(r, r), n);
}

template <int W, int kStep, class Body>
void WeightCore(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src0, ptrdiff_t src0_stride, const uint8_t* src1,
                ptrdiff_t src1_stride, int32_t weight, int32_t height) {
  const Body body(weight);
  for (int32_t y = 0; y < height; ++y, dst += dst_stride, src0 += src0_stride, src1 += src1_stride) {
    int x = 0;
    for (; x + kStep <= W; x += kStep) Group(dst + x, src0 + x, src1 + x, kStep, body);
    for (; x + 8 <= W; x += 8) Group(dst + x, src0 + x, src1 + x, 8, body);
    for (; x < W; x += 4) Group(dst + x, src0 + x, src1 + x, 4, body);
  }
}

}  // namespace

#endif

#define H265E_DEFINE_PIXEL_AVG_WEIGHT(name, w, body, step)                                                       \
  void name(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src0, ptrdiff_t src0_stride, const uint8_t* src1, \
            ptrdiff_t src1_stride, int32_t weight, int32_t height) {                                             \
    WeightCore<w, step, body>(dst, dst_stride, src0, src0_stride, src1, src1_stride, weight, height);            \
  }
#define H265E_PIXEL_AVG_WEIGHT_IN_sse2_sse2 H265E_DEFINE_PIXEL_AVG_WEIGHT
#define H265E_PIXEL_AVG_WEIGHT_IN_sse2_ssse3(name, w, body, step)
#define H265E_PIXEL_AVG_WEIGHT_IN_ssse3_sse2(name, w, body, step)
#define H265E_PIXEL_AVG_WEIGHT_IN_ssse3_ssse3 H265E_DEFINE_PIXEL_AVG_WEIGHT
#if defined(OVX_SIMD_ISA_sse2)
#define H265E_PIXEL_AVG_WEIGHT_ROW(name, need, isa, w, body, step) \
  H265E_PIXEL_AVG_WEIGHT_IN_sse2_##isa(name, w, body, step)
H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(H265E_PIXEL_AVG_WEIGHT_ROW)
#elif defined(OVX_SIMD_ISA_ssse3)
#define H265E_PIXEL_AVG_WEIGHT_ROW(name, need, isa, w, body, step) \
  H265E_PIXEL_AVG_WEIGHT_IN_ssse3_##isa(name, w, body, step)
H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(H265E_PIXEL_AVG_WEIGHT_ROW)
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
