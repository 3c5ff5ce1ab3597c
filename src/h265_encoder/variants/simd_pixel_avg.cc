// Bi-prediction averages of two 8-bit predictions. The plain bodies form the rounded mean with the byte
// average, two rows a step (both rows of a piece are loaded before either is stored, so a destination
// that is one of the sources at its own stride gives the same block): the Mmx2 bodies in 8-byte pieces
// on the low half of an SSE2 register (a 4-byte piece ends the widths 4 and 12), the Sse2 bodies in
// 16-byte pieces with the second prediction as an aligned operand and aligned stores. The per-size
// entries choose the body: the weighted one for any weight but 32, else the aligned plain body when the
// second prediction lies on a 16-byte boundary and the entry has one. The AVX2 weighted bodies multiply
// the interleaved byte pairs by the signed weight pair and round with a multiply-high by 512.
#include <immintrin.h>

#include <cstring>
#include <string_view>

#include "h265_encoder/variants/pixel_avg_variants.h"

// Keeps a row's definition in the object of its own instruction set.
#define H265E_PAVG_GLUE_(a, b, c) a##b##_##c
#define H265E_PAVG_GLUE(a, b, c) H265E_PAVG_GLUE_(a, b, c)
#define H265E_PAVG_ONLY(isa) H265E_PAVG_GLUE(H265E_PAVG_ONLY_, OVX_SIMD_NS, isa)
#define H265E_PAVG_ONLY_sse2_sse2(...) __VA_ARGS__
#define H265E_PAVG_ONLY_sse2_ssse3(...)
#define H265E_PAVG_ONLY_sse2_avx2(...)
#define H265E_PAVG_ONLY_ssse3_sse2(...)
#define H265E_PAVG_ONLY_ssse3_ssse3(...) __VA_ARGS__
#define H265E_PAVG_ONLY_ssse3_avx2(...)
#define H265E_PAVG_ONLY_avx2_sse2(...)
#define H265E_PAVG_ONLY_avx2_ssse3(...)
#define H265E_PAVG_ONLY_avx2_avx2(...) __VA_ARGS__

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2)

namespace {

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadA(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// The rows r and r + 1 of a body: `piece` averages and stores one piece of both rows at column x.
template <class Piece>
inline void RowPairs(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                     int32_t height, Piece piece) {
  do {
    piece(dst, ds, a, sa, b, sb);
    dst += 2 * ds, a += 2 * sa, b += 2 * sb;
    height -= 2;
  } while (height > 0);
}

// Pieces of 8 bytes at any alignment, and one of 4 where the width ends in one.
template <int W>
void MmxBody(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
             int32_t height) {
  RowPairs(dst, ds, a, sa, b, sb, height,
           [](uint8_t* d, ptrdiff_t ds2, const uint8_t* p, ptrdiff_t sp, const uint8_t* q, ptrdiff_t sq) {
             int x = 0;
             for (; x + 8 <= W; x += 8) {
               const __m128i r0 = _mm_avg_epu8(Load8(p + x), Load8(q + x));
               const __m128i r1 = _mm_avg_epu8(Load8(p + sp + x), Load8(q + sq + x));
               Store8(d + x, r0);
               Store8(d + ds2 + x, r1);
             }
             if constexpr (W % 8 == 4) {
               const __m128i r0 = _mm_avg_epu8(Load4(p + x), Load4(q + x));
               const __m128i r1 = _mm_avg_epu8(Load4(p + sp + x), Load4(q + sq + x));
               Store4(d + x, r0);
               Store4(d + ds2 + x, r1);
             }
           });
}

// Pieces of 16 bytes: the second prediction read as an aligned operand, aligned stores.
template <int W>
void Sse2Body(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
              int32_t height) {
  RowPairs(dst, ds, a, sa, b, sb, height,
           [](uint8_t* d, ptrdiff_t ds2, const uint8_t* p, ptrdiff_t sp, const uint8_t* q, ptrdiff_t sq) {
             for (int x = 0; x < W; x += 16) {
               const __m128i r0 = _mm_avg_epu8(LoadU(p + x), LoadA(q + x));
               const __m128i r1 = _mm_avg_epu8(LoadU(p + sp + x), LoadA(q + sq + x));
               StoreA(d + x, r0);
               StoreA(d + ds2 + x, r1);
             }
           });
}

}  // namespace

void PixelAvgCoreW4_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                         const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<4>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW8_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                         const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<8>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW12_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<12>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW16_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<16>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW24_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<24>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW32_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<32>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW48_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<48>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW64_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<64>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}

// Rows r and r + 1 in the two halves of one register.
void PixelAvgCoreW8_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                         const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  RowPairs(dst, dst_stride, src1, src1_stride, src2, src2_stride, height,
           [](uint8_t* d, ptrdiff_t ds, const uint8_t* p, ptrdiff_t sp, const uint8_t* q, ptrdiff_t sq) {
             const __m128i r =
                 _mm_avg_epu8(_mm_unpacklo_epi64(Load8(p), Load8(p + sp)), _mm_unpacklo_epi64(Load8(q), Load8(q + sq)));
             Store8(d, r);
             Store8(d + ds, _mm_unpackhi_epi64(r, r));
           });
}

// One 16-byte piece a row, the second prediction as an aligned operand; the first 8 results are stored.
void PixelAvgCoreW8Aligned_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                                const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  RowPairs(dst, dst_stride, src1, src1_stride, src2, src2_stride, height,
           [](uint8_t* d, ptrdiff_t ds, const uint8_t* p, ptrdiff_t sp, const uint8_t* q, ptrdiff_t sq) {
             const __m128i r0 = _mm_avg_epu8(LoadU(p), LoadA(q));
             const __m128i r1 = _mm_avg_epu8(LoadU(p + sp), LoadA(q + sq));
             Store8(d, r0);
             Store8(d + ds, r1);
           });
}

void PixelAvgCoreW16_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  Sse2Body<16>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW32_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  Sse2Body<32>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW48_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  Sse2Body<48>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW64_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  Sse2Body<64>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}

#endif

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)

namespace {

// An entry: the weighted body for any weight but 32 (all 32 bits compared), else the aligned plain body
// when the entry has one and the second prediction lies on a 16-byte boundary, else the other.
template <int H, bool kChooses, PixelAvgCoreFn kAligned, PixelAvgCoreFn kAny, PixelAvgWeightCoreFn kWeighted>
inline void Entry(uint8_t* dst, ptrdiff_t ds, const uint8_t* src1, ptrdiff_t s1, const uint8_t* src2, ptrdiff_t s2,
                  int32_t weight) {
  if (weight != 32) return kWeighted(dst, ds, src1, s1, src2, s2, weight, H);
  if constexpr (kChooses) {
    if ((reinterpret_cast<uintptr_t>(src2) & 15) == 0) return kAligned(dst, ds, src1, s1, src2, s2, H);
  }
  kAny(dst, ds, src1, s1, src2, s2, H);
}

}  // namespace

#define H265E_DEFINE_PIXEL_AVG(name, need, isa, w, h, aligned, any, weighted)                                     \
  H265E_PAVG_ONLY(isa)                                                                                            \
  (void name(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride, const uint8_t* src2, \
             ptrdiff_t src2_stride, int32_t weight) {                                                             \
    Entry<h, std::string_view(#aligned) != #any, &sse2::aligned, &sse2::any, &isa::weighted>(                     \
        dst, dst_stride, src1, src1_stride, src2, src2_stride, weight);                                           \
  })
H265E_VARIANT_PIXEL_AVG_ROWS(H265E_DEFINE_PIXEL_AVG)
#undef H265E_DEFINE_PIXEL_AVG

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

// The weight pair (low byte of the weight, 64 minus it modulo 256) in every 16-bit lane, src1's factor
// first as the interleave puts src1's byte first; the multiply-high by 512 is (x + 32) >> 6 for every
// 16-bit x.
template <int W>
void WeightAvx2(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                int32_t weight, int32_t height) {
  const uint32_t w8 = static_cast<uint32_t>(weight) & 0xFF;
  const __m256i pair = _mm256_set1_epi16(static_cast<int16_t>((w8 + ((64 - w8) << 8)) & 0xFFFF));
  const __m256i round = _mm256_set1_epi16(512);
  const auto group = [&](uint8_t* d, const uint8_t* p, const uint8_t* q) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, y), pair), round);
    const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, y), pair), round);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), _mm256_packus_epi16(lo, hi));
  };
  do {
    for (int x = 0; x < W; x += 32) {
      group(dst + x, a + x, b + x);
      group(dst + ds + x, a + sa + x, b + sb + x);
    }
    dst += 2 * ds, a += 2 * sa, b += 2 * sb;
    height -= 2;
  } while (height > 0);
  _mm256_zeroupper();
}

}  // namespace

void PixelAvgWeightCoreW32_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                                const uint8_t* src2, ptrdiff_t src2_stride, int32_t weight, int32_t height) {
  WeightAvx2<32>(dst, dst_stride, src1, src1_stride, src2, src2_stride, weight, height);
}
void PixelAvgWeightCoreW64_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                                const uint8_t* src2, ptrdiff_t src2_stride, int32_t weight, int32_t height) {
  WeightAvx2<64>(dst, dst_stride, src1, src1_stride, src2, src2_stride, weight, height);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
