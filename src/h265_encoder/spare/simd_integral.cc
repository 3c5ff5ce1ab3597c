// Integral-plane rows and their block-sum conversions. The forms named after MMX work on 64-bit vectors
// in the low half of SSE2 registers, so they leave no MMX state behind.
#include <immintrin.h>

#include "h265_encoder/spare/integral_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

[[maybe_unused]] inline __m128i LoadA(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
[[maybe_unused]] inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
[[maybe_unused]] inline void StoreA(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

}  // namespace

#if defined(OVX_SIMD_ISA_sse2)

namespace {

inline __m128i Ld64(const uint16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void St64(uint16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void IntegralBlock8_Mmx(uint16_t* row, ptrdiff_t pitch) {
  const uint16_t* r8 = row + 8 * pitch;
  for (ptrdiff_t x = 0; x < pitch; x += 8) {
    const __m128i a = _mm_sub_epi16(Ld64(r8 + x), Ld64(row + x));
    const __m128i b = _mm_sub_epi16(Ld64(r8 + x + 4), Ld64(row + x + 4));
    St64(row + x, a);
    St64(row + x + 4, b);
  }
}

void IntegralBlock8_Sse2(uint16_t* row, ptrdiff_t pitch) {
  const uint16_t* r8 = row + 8 * pitch;
  for (ptrdiff_t x = 0; x < pitch; x += 16) {
    const __m128i a = _mm_sub_epi16(LoadA(r8 + x), LoadA(row + x));
    const __m128i b = _mm_sub_epi16(LoadA(r8 + x + 8), LoadA(row + x + 8));
    StoreA(row + x, a);
    StoreA(row + x + 8, b);
  }
}

// From the end of the row to its start, 4 entries a step; the x+4 neighbours of rows y and y+8 are the
// values the step before loaded (first: the 4 entries after the row's end), taken before its store.
void IntegralBlock4_Mmx(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch) {
  const uint16_t* r4 = row + 4 * pitch;
  const uint16_t* r8 = row + 8 * pitch;
  __m128i n0 = Ld64(row + pitch), n8 = Ld64(r8 + pitch);
  for (ptrdiff_t x = pitch - 4; x >= 0; x -= 4) {
    const __m128i a0 = Ld64(row + x), a8 = Ld64(r8 + x);
    St64(sum4 + x, _mm_sub_epi16(Ld64(r4 + x), a0));
    St64(row + x, _mm_sub_epi16(_mm_add_epi16(a8, n8), _mm_add_epi16(a0, n0)));
    n0 = a0;
    n8 = a8;
  }
}

namespace {

// Forward walk, 8 entries a step; Next4 forms entries x+4 to x+11 from the step's vector and the one after.
template <class Next4>
inline void Block4Forward(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch, Next4 next4) {
  const uint16_t* r4 = row + 4 * pitch;
  const uint16_t* r8 = row + 8 * pitch;
  for (ptrdiff_t x = 0; x < pitch; x += 8) {
    const __m128i a0 = LoadA(row + x), a8 = LoadA(r8 + x);
    const __m128i n0 = next4(a0, LoadA(row + x + 8)), n8 = next4(a8, LoadA(r8 + x + 8));
    StoreA(sum4 + x, _mm_sub_epi16(LoadA(r4 + x), a0));
    StoreA(row + x, _mm_sub_epi16(_mm_add_epi16(a8, n8), _mm_add_epi16(a0, n0)));
  }
}

}  // namespace

void IntegralBlock4_Sse2(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch) {
  Block4Forward(row, sum4, pitch, [](__m128i a, __m128i b) {
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
  });
}

#endif

#if defined(OVX_SIMD_ISA_ssse3)

void IntegralBlock4_Ssse3(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch) {
  const uint16_t* r4 = row + 4 * pitch;
  const uint16_t* r8 = row + 8 * pitch;
  for (ptrdiff_t x = 0; x < pitch; x += 8) {
    const __m128i a0 = LoadA(row + x), a8 = LoadA(r8 + x);
    const __m128i n0 = _mm_alignr_epi8(LoadA(row + x + 8), a0, 8);
    const __m128i n8 = _mm_alignr_epi8(LoadA(r8 + x + 8), a8, 8);
    StoreA(sum4 + x, _mm_sub_epi16(LoadA(r4 + x), a0));
    StoreA(row + x, _mm_sub_epi16(_mm_add_epi16(a8, n8), _mm_add_epi16(a0, n0)));
  }
}

#endif

#if defined(OVX_SIMD_ISA_sse41) || defined(OVX_SIMD_ISA_avx)

namespace {

// 16 entries a step from the 32 samples at x (two aligned loads): the 4-sample windows come from the
// multiple SAD against zero, at x (bytes 0 to 10 of a vector) and at x+4 (bytes 4 to 14).
template <int kWindow, bool kAlignedAbove>
inline void RowStep128(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch) {
  const __m128i z = _mm_setzero_si128();
  for (ptrdiff_t x = 0; x < pitch; x += 16) {
    const __m128i a = LoadA(pix + x), b = LoadA(pix + x + 16);
    const __m128i c = _mm_alignr_epi8(b, a, 8);
    __m128i lo = _mm_mpsadbw_epu8(a, z, 0), hi = _mm_mpsadbw_epu8(c, z, 0);
    if constexpr (kWindow == 8) {
      lo = _mm_add_epi16(lo, _mm_mpsadbw_epu8(a, z, 4));
      hi = _mm_add_epi16(hi, _mm_mpsadbw_epu8(c, z, 4));
    }
    const uint16_t* above = row + x - pitch;
    const __m128i u0 = kAlignedAbove ? LoadA(above) : LoadU(above);
    const __m128i u1 = kAlignedAbove ? LoadA(above + 8) : LoadU(above + 8);
    StoreA(row + x, _mm_add_epi16(u0, lo));
    StoreA(row + x + 8, _mm_add_epi16(u1, hi));
  }
}

}  // namespace

#endif

#if defined(OVX_SIMD_ISA_sse41)

void IntegralRow4_Sse4(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch) { RowStep128<4, true>(row, pix, pitch); }
void IntegralRow8_Sse4(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch) { RowStep128<8, true>(row, pix, pitch); }

#endif

#if defined(OVX_SIMD_ISA_avx)

void IntegralRow8_Avx(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch) { RowStep128<8, false>(row, pix, pitch); }

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

inline __m256i Widen16(const uint8_t* p) { return _mm256_cvtepu8_epi16(LoadU(p)); }

// 32 entries a step: the windows as sums of widened sample runs one sample apart, each run 16 wide; the
// 8-sample window adds the 4-sample window 4 samples on. Samples up to pitch + 7 are read.
template <int kWindow>
inline void RowStep256(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch) {
  for (ptrdiff_t x = 0; x < pitch; x += 32) {
    __m256i w[2];
    for (int h = 0; h < 2; ++h) {
      const uint8_t* p = pix + x + 16 * h;
      __m256i s = _mm256_add_epi16(_mm256_add_epi16(Widen16(p), Widen16(p + 1)),
                                   _mm256_add_epi16(Widen16(p + 2), Widen16(p + 3)));
      if constexpr (kWindow == 8)
        s = _mm256_add_epi16(s, _mm256_add_epi16(_mm256_add_epi16(Widen16(p + 4), Widen16(p + 5)),
                                                 _mm256_add_epi16(Widen16(p + 6), Widen16(p + 7))));
      w[h] = s;
    }
    const uint16_t* above = row + x - pitch;
    for (int h = 0; h < 2; ++h) {
      const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 16 * h));
      _mm256_store_si256(reinterpret_cast<__m256i*>(row + x + 16 * h), _mm256_add_epi16(u, w[h]));
    }
  }
  _mm256_zeroupper();
}

inline __m256i Load256A(const uint16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i Load256U(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store256A(uint16_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

}  // namespace

void IntegralRow4_Avx2(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch) { RowStep256<4>(row, pix, pitch); }
void IntegralRow8_Avx2(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch) { RowStep256<8>(row, pix, pitch); }

void IntegralBlock8_Avx2(uint16_t* row, ptrdiff_t pitch) {
  const uint16_t* r8 = row + 8 * pitch;
  for (ptrdiff_t x = 0; x < pitch; x += 32) {
    const __m256i a = _mm256_sub_epi16(Load256A(r8 + x), Load256A(row + x));
    const __m256i b = _mm256_sub_epi16(Load256A(r8 + x + 16), Load256A(row + x + 16));
    Store256A(row + x, a);
    Store256A(row + x + 16, b);
  }
  _mm256_zeroupper();
}

// The x+4 neighbours are one unaligned load 8 bytes into the step, made before the step's store.
void IntegralBlock4_Avx2(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch) {
  const uint16_t* r4 = row + 4 * pitch;
  const uint16_t* r8 = row + 8 * pitch;
  for (ptrdiff_t x = 0; x < pitch; x += 16) {
    const __m256i a0 = Load256A(row + x), n0 = Load256U(row + x + 4);
    const __m256i a8 = Load256U(r8 + x), n8 = Load256U(r8 + x + 4);
    Store256A(sum4 + x, _mm256_sub_epi16(Load256A(r4 + x), a0));
    Store256A(row + x, _mm256_sub_epi16(_mm256_add_epi16(a8, n8), _mm256_add_epi16(a0, n0)));
  }
  _mm256_zeroupper();
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
