// Pixel statistics on 16-bit sum lanes and 32-bit square lanes. The 8-wide forms put two rows in one
// 128-bit register; the MMX2 forms keep their data in the low 64 bits. Every sum lane stays far below
// 32767, so the sums are widened once at the end. The pixel-sum difference is the shared one, in 32 bits.
#include <immintrin.h>
#if defined(OVX_SIMD_ISA_xop)
#include <x86intrin.h>
#endif

#include <cstring>

#include "h265_encoder/primitives/simd_var_core.h"
#include "h265_encoder/spare/stats_variants.h"
#include "simd/sea.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

[[maybe_unused]] inline __m128i L32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
[[maybe_unused]] inline __m128i L64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
[[maybe_unused]] inline __m128i L128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Two 8-pixel rows, the first in the low half.
[[maybe_unused]] inline __m128i Rows2(const uint8_t* p, ptrdiff_t stride) {
  return _mm_unpacklo_epi64(L64(p), L64(p + stride));
}

[[maybe_unused]] inline uint32_t HSum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x55));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
// The signed 16-bit lanes widened and added.
[[maybe_unused]] inline int32_t HSum16(__m128i v) {
  return static_cast<int32_t>(HSum32(_mm_madd_epi16(v, _mm_set1_epi16(1))));
}

#if defined(OVX_SIMD_ISA_xop)
// The XOP folds: groups of four words and pairs of doublewords into 64-bit sums, then the two low halves.
inline int32_t XopSum16(__m128i v) {
  const __m128i q = _mm_haddq_epi16(v);
  return _mm_cvtsi128_si32(_mm_add_epi32(q, _mm_unpackhi_epi64(q, q)));
}
inline uint32_t XopSum32(__m128i v) {
  const __m128i q = _mm_haddq_epi32(v);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(q, _mm_unpackhi_epi64(q, q))));
}
#endif

// How a difference form turns pixels into 16-bit values: four bytes unpacked against zero (MMX2), even
// and odd columns split by a mask and a shift (SSE2), or the two blocks' bytes interleaved and
// multiplied-added against (+1, -1) (SSSE3, XOP, and under AVX2 two rows a 256-bit register).
enum class Widen { kUnpack, kSplit, kPairs };

#if defined(OVX_SIMD_ISA_avx2)
inline __m128i Fold256(__m256i v, bool words) {
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  return words ? _mm_add_epi16(lo, hi) : _mm_add_epi32(lo, hi);
}
#endif

// ---- Difference variance ----

template <int H>
[[maybe_unused]] uint32_t DiffVarEnd(int32_t sum, uint32_t sq, uint32_t* ssd) {
  constexpr int kLog2Pixels = H == 8 ? 6 : 7;
  *ssd = sq;
  return sq - ((static_cast<uint32_t>(sum) * static_cast<uint32_t>(sum)) >> kLog2Pixels);
}

// The differences a - b in 16-bit sum lanes and their squares in 32-bit lanes, widened kWiden's way.
template <int H, Widen kWiden, bool kXopFold>
[[maybe_unused]] uint32_t DiffVar(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb, uint32_t* ssd) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero, sq = zero;
  const auto add = [&](__m128i d) {
    sum = _mm_add_epi16(sum, d);
    sq = _mm_add_epi32(sq, _mm_madd_epi16(d, d));
  };
  if constexpr (kWiden == Widen::kUnpack) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < 8; x += 4)
        add(_mm_sub_epi16(_mm_unpacklo_epi8(L32(a + y * sa + x), zero), _mm_unpacklo_epi8(L32(b + y * sb + x), zero)));
  } else if constexpr (kWiden == Widen::kSplit) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (int y = 0; y < H; y += 2) {
      const __m128i va = Rows2(a + y * sa, sa), vb = Rows2(b + y * sb, sb);
      add(_mm_sub_epi16(_mm_and_si128(va, low), _mm_and_si128(vb, low)));
      add(_mm_sub_epi16(_mm_srli_epi16(va, 8), _mm_srli_epi16(vb, 8)));
    }
  } else {
    static_assert(kWiden == Widen::kPairs);
#if defined(OVX_SIMD_ISA_avx2)
    // Rows y and y + 1 in the two halves; only the low 8 bytes of each half take part.
    const __m256i signs = _mm256_set1_epi16(static_cast<int16_t>(0xFF01));
    __m256i sum256 = _mm256_setzero_si256(), sq256 = sum256;
    for (int y = 0; y < H; y += 2) {
      const __m256i va = _mm256_inserti128_si256(_mm256_castsi128_si256(L64(a + y * sa)), L64(a + (y + 1) * sa), 1);
      const __m256i vb = _mm256_inserti128_si256(_mm256_castsi128_si256(L64(b + y * sb)), L64(b + (y + 1) * sb), 1);
      const __m256i d = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), signs);
      sum256 = _mm256_add_epi16(sum256, d);
      sq256 = _mm256_add_epi32(sq256, _mm256_madd_epi16(d, d));
    }
    sum = Fold256(sum256, true);
    sq = Fold256(sq256, false);
#elif defined(__SSSE3__)
    const __m128i signs = _mm_set1_epi16(static_cast<int16_t>(0xFF01));
    for (int y = 0; y < H; ++y) add(_mm_maddubs_epi16(_mm_unpacklo_epi8(L64(a + y * sa), L64(b + y * sb)), signs));
#endif
  }
#if defined(OVX_SIMD_ISA_xop)
  if constexpr (kXopFold) return DiffVarEnd<H>(XopSum16(sum), XopSum32(sq), ssd);
#endif
  return DiffVarEnd<H>(HSum16(sum), HSum32(sq), ssd);
}

// ---- Interleaved chroma SSD ----

// One step of differences: the even bytes' squares into u, the odd bytes' into v, in 32-bit lanes.
struct UvLanes {
  __m128i u, v;
};

[[maybe_unused]] inline void UvStep(UvLanes& acc, __m128i a, __m128i b) {
  const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  const __m128i du = _mm_and_si128(d, _mm_set1_epi16(0x00FF)), dv = _mm_srli_epi16(d, 8);
#if defined(OVX_SIMD_ISA_xop)
  acc.u = _mm_maddd_epi16(du, du, acc.u);
  acc.v = _mm_maddd_epi16(dv, dv, acc.v);
#else
  acc.u = _mm_add_epi32(acc.u, _mm_madd_epi16(du, du));
  acc.v = _mm_add_epi32(acc.v, _mm_madd_epi16(dv, dv));
#endif
}

// A row's 32-bit lanes added into the two 64-bit totals.
[[maybe_unused]] inline void UvRowEnd(const UvLanes& row, __m128i& total_u, __m128i& total_v) {
  const __m128i zero = _mm_setzero_si128();
  total_u = _mm_add_epi64(total_u, _mm_add_epi64(_mm_unpacklo_epi32(row.u, zero), _mm_unpackhi_epi32(row.u, zero)));
  total_v = _mm_add_epi64(total_v, _mm_add_epi64(_mm_unpacklo_epi32(row.v, zero), _mm_unpackhi_epi32(row.v, zero)));
}

[[maybe_unused]] inline uint64_t Sum64(__m128i v) {
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
  return lanes[0] + lanes[1];
}

// kStep bytes a step: 8 (MMX2, low halves) or 16.
template <int kStep>
[[maybe_unused]] void SsdInterleavedUv(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb, int32_t width,
                                       int32_t height, uint64_t* ssd_u, uint64_t* ssd_v) {
  __m128i total_u = _mm_setzero_si128(), total_v = total_u;
  for (int y = 0; y < height; ++y) {
    UvLanes row{_mm_setzero_si128(), _mm_setzero_si128()};
    const uint8_t* ra = a + y * sa;
    const uint8_t* rb = b + y * sb;
    for (int x = 0; x < 2 * width; x += kStep) {
      if constexpr (kStep == 8)
        UvStep(row, L64(ra + x), L64(rb + x));
      else
        UvStep(row, L128(ra + x), L128(rb + x));
    }
    UvRowEnd(row, total_u, total_v);
  }
  *ssd_u = Sum64(total_u);
  *ssd_v = Sum64(total_v);
}

}  // namespace

// Each entry is its family's template at the entry's size and widening.
#define H265E_DIFF_VAR_DEFINE(NAME, H, WIDEN, XOP_FOLD)                                          \
  uint32_t NAME(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb, uint32_t* ssd) { \
    return DiffVar<H, Widen::WIDEN, XOP_FOLD>(a, sa, b, sb, ssd);                                \
  }
// The block sums are the encoder's one variance body; under XOP it folds with the horizontal adds.
#define H265E_VAR_LOOP_DEFINE(NAME, W, H, WIDEN) \
  uint64_t NAME(const uint8_t* pix, ptrdiff_t stride) { return VarBlock<W, H, VarWiden::WIDEN>(pix, stride); }
#define H265E_SSD_UV_DEFINE(NAME, STEP)                                                                    \
  void NAME(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb, int32_t width, int32_t height, \
            uint64_t* ssd_u, uint64_t* ssd_v) {                                                            \
    SsdInterleavedUv<STEP>(a, sa, b, sb, width, height, ssd_u, ssd_v);                                     \
  }

#if defined(OVX_SIMD_ISA_sse2)
uint32_t PixelSumDiffW8_Sse2(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b,
                             int32_t height) {
  return ovx::simd::OVX_SIMD_NS::sea::PixelSumDiffW8<false>(a, stride_a, b, stride_b, height);
}
H265E_DIFF_VAR_DEFINE(DiffVar8x8_Mmx2, 8, kUnpack, false)
H265E_DIFF_VAR_DEFINE(DiffVar8x16_Mmx2, 16, kUnpack, false)
H265E_DIFF_VAR_DEFINE(DiffVar8x8_Sse2, 8, kSplit, false)
H265E_DIFF_VAR_DEFINE(DiffVar8x16_Sse2, 16, kSplit, false)
H265E_VAR_LOOP_DEFINE(VarLoop16x16_Mmx2, 16, 16, kUnpack)
H265E_VAR_LOOP_DEFINE(VarLoop8x16_Mmx2, 8, 16, kUnpack)
H265E_VAR_LOOP_DEFINE(VarLoop8x8_Mmx2, 8, 8, kUnpack)
H265E_VAR_LOOP_DEFINE(VarLoop16x16_Sse2, 16, 16, kSplit)
H265E_VAR_LOOP_DEFINE(VarLoop8x16_Sse2, 8, 16, kSplit)
H265E_VAR_LOOP_DEFINE(VarLoop8x8_Sse2, 8, 8, kSplit)
H265E_SSD_UV_DEFINE(SsdInterleavedUv_Mmx2, 8)
H265E_SSD_UV_DEFINE(SsdInterleavedUv_Sse2, 16)
#endif

#if defined(OVX_SIMD_ISA_ssse3)
uint32_t PixelSumDiffW8_Ssse3(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b,
                              int32_t height) {
  return ovx::simd::OVX_SIMD_NS::sea::PixelSumDiffW8<true>(a, stride_a, b, stride_b, height);
}
H265E_DIFF_VAR_DEFINE(DiffVar8x8_Ssse3, 8, kPairs, false)
H265E_DIFF_VAR_DEFINE(DiffVar8x16_Ssse3, 16, kPairs, false)
#endif

#if defined(OVX_SIMD_ISA_avx)
H265E_VAR_LOOP_DEFINE(VarLoop16x16_Avx, 16, 16, kSplit)
H265E_VAR_LOOP_DEFINE(VarLoop8x16_Avx, 8, 16, kSplit)
H265E_VAR_LOOP_DEFINE(VarLoop8x8_Avx, 8, 8, kSplit)
H265E_SSD_UV_DEFINE(SsdInterleavedUv_Avx, 16)
#endif

#if defined(OVX_SIMD_ISA_xop)
H265E_DIFF_VAR_DEFINE(DiffVar8x8_Xop, 8, kPairs, true)
H265E_DIFF_VAR_DEFINE(DiffVar8x16_Xop, 16, kPairs, true)
H265E_VAR_LOOP_DEFINE(VarLoop16x16_Xop, 16, 16, kSplit)
H265E_VAR_LOOP_DEFINE(VarLoop8x16_Xop, 8, 16, kSplit)
H265E_VAR_LOOP_DEFINE(VarLoop8x8_Xop, 8, 8, kSplit)
H265E_SSD_UV_DEFINE(SsdInterleavedUv_Xop, 16)
#endif

#if defined(OVX_SIMD_ISA_avx2)
H265E_DIFF_VAR_DEFINE(DiffVar8x8_Avx2, 8, kPairs, false)
H265E_DIFF_VAR_DEFINE(DiffVar8x16_Avx2, 16, kPairs, false)
H265E_VAR_LOOP_DEFINE(VarLoop16x16_Avx2, 16, 16, kZeroExtend)

// 32 bytes a step; a row whose byte count leaves 16 over ends in one 16-byte step, so nothing past the
// row is read.
void SsdInterleavedUv_Avx2(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb, int32_t width,
                           int32_t height, uint64_t* ssd_u, uint64_t* ssd_v) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  __m128i total_u = _mm_setzero_si128(), total_v = total_u;
  const int bytes = 2 * width;
  for (int y = 0; y < height; ++y) {
    const uint8_t* ra = a + y * sa;
    const uint8_t* rb = b + y * sb;
    __m256i u = _mm256_setzero_si256(), v = u;
    int x = 0;
    for (; x + 32 <= bytes; x += 32) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + x));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + x));
      const __m256i d = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
      const __m256i du = _mm256_and_si256(d, low), dv = _mm256_srli_epi16(d, 8);
      u = _mm256_add_epi32(u, _mm256_madd_epi16(du, du));
      v = _mm256_add_epi32(v, _mm256_madd_epi16(dv, dv));
    }
    UvLanes row{Fold256(u, false), Fold256(v, false)};
    if (x < bytes) UvStep(row, L128(ra + x), L128(rb + x));
    UvRowEnd(row, total_u, total_v);
  }
  *ssd_u = Sum64(total_u);
  *ssd_v = Sum64(total_v);
}
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
