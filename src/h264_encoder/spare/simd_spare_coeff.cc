// The encoder's spare coefficient kernels: denoising, decimation scores and level extraction. The masks of
// nonzero and large levels come from saturating packs to bytes, which keep every nonzero 16-bit level nonzero
// and every level outside -1..1 outside it.
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstdint>

#include "h264_encoder/spare/spare_coeff_kernels.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace {

[[maybe_unused]] inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
[[maybe_unused]] inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
[[maybe_unused]] inline __m128i Load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

// Bit p set where byte p of `bytes` is zero.
[[maybe_unused]] inline uint32_t ZeroBytes(__m128i bytes) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

// Leading zeros of a nonzero word: by the bit scan of the highest set bit, or by LZCNT.
[[maybe_unused]] inline int ClzScan(uint32_t x) { return __builtin_clz(x); }
[[maybe_unused]] inline int ClzLzcnt(uint32_t x) {
  uint32_t r;
  __asm__("lzcnt %1, %0" : "=r"(r) : "rm"(x) : "cc");
  return static_cast<int>(r);
}
template <bool kLzcnt>
inline int Clz(uint32_t x) {
  return kLzcnt ? ClzLzcnt(x) : ClzScan(x);
}

}  // namespace

// ---- Denoising ----------------------------------------------------------------------------------------------

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx)
namespace {

// Magnitudes and the reduced, re-signed coefficients of 8 lanes (4 in the MMX form's low half).
struct Reduced {
  __m128i magnitude, coeff;
};
template <bool kSignOp>
inline Reduced Reduce(__m128i c, __m128i offset) {
#if defined(OVX_SIMD_ISA_sse2)
  static_assert(!kSignOp);
  const __m128i sign = _mm_cmpgt_epi16(_mm_setzero_si128(), c);
  const __m128i m = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
  const __m128i r = _mm_subs_epu16(m, offset);
  return {m, _mm_sub_epi16(_mm_xor_si128(r, sign), sign)};
#else
  static_assert(kSignOp);
  const __m128i m = _mm_abs_epi16(c);
  return {m, _mm_sign_epi16(_mm_subs_epu16(m, offset), c)};
#endif
}

inline void AddSums(uint32_t* sum, __m128i m) {
  const __m128i zero = _mm_setzero_si128();
  __m128i* s = reinterpret_cast<__m128i*>(sum);
  _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_unpacklo_epi16(m, zero)));
  _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), _mm_unpackhi_epi16(m, zero)));
}

// Steps of 16 from the end: two 8-lane groups, aligned coefficients and sums.
template <bool kSignOp, bool kAlignedOffset>
void Denoise16(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size) {
  for (int i = size - 16; i >= 0; i -= 16) {
    for (int g = i; g < i + 16; g += 8) {
      const __m128i off = kAlignedOffset ? Load(offset + g) : LoadU(offset + g);
      const Reduced r = Reduce<kSignOp>(Load(dct + g), off);
      _mm_store_si128(reinterpret_cast<__m128i*>(dct + g), r.coeff);
      AddSums(sum + g, r.magnitude);
    }
  }
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_sse2)
// Steps of 8 as two groups of 4, each in the low half of a register; no alignment.
void AvcDenoiseDct_Mmx(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size) {
  for (int i = size - 8; i >= 0; i -= 8) {
    for (int g = i; g < i + 8; g += 4) {
      const Reduced r = Reduce<false>(Load64(dct + g), Load64(offset + g));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dct + g), r.coeff);
      __m128i* s = reinterpret_cast<__m128i*>(sum + g);
      _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_unpacklo_epi16(r.magnitude, _mm_setzero_si128())));
    }
  }
}
void AvcDenoiseDct_Sse2(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size) {
  Denoise16<false, true>(dct, sum, offset, size);
}
#endif
#if defined(OVX_SIMD_ISA_ssse3)
void AvcDenoiseDct_Ssse3(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size) {
  Denoise16<true, true>(dct, sum, offset, size);
}
#endif
#if defined(OVX_SIMD_ISA_avx)
void AvcDenoiseDct_Avx(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size) {
  Denoise16<true, false>(dct, sum, offset, size);
}
#endif
#if defined(OVX_SIMD_ISA_avx2)
// One step in one register; the quarters reordered 0, 2, 1, 3 so that the in-lane interleaves with zero give
// positions 0-7 and 8-15 in order.
void AvcDenoiseDct_Avx2(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size) {
  const __m256i zero = _mm256_setzero_si256();
  for (int i = size - 16; i >= 0; i -= 16) {
    auto* d = reinterpret_cast<__m256i*>(dct + i);
    const __m256i c = _mm256_load_si256(d);
    const __m256i m = _mm256_abs_epi16(c);
    const __m256i off = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset + i));
    _mm256_store_si256(d, _mm256_sign_epi16(_mm256_subs_epu16(m, off), c));
    const __m256i ordered = _mm256_permute4x64_epi64(m, 0xD8);
    auto* s = reinterpret_cast<__m256i*>(sum + i);
    _mm256_store_si256(s, _mm256_add_epi32(_mm256_load_si256(s), _mm256_unpacklo_epi16(ordered, zero)));
    _mm256_store_si256(s + 1, _mm256_add_epi32(_mm256_load_si256(s + 1), _mm256_unpackhi_epi16(ordered, zero)));
  }
  _mm256_zeroupper();
}
#endif

// ---- Decimation scores --------------------------------------------------------------------------------------

namespace {

// The score of at most 16 nonzero bits of levels in -1..1: the low eight positions by the mask table, then
// the run in front of the first level above them, then the remaining (at most seven) positions by the table.
[[maybe_unused]] inline int ScoreMask16(uint32_t n) {
  const uint32_t low = n & 0xFF;
  const int s = AvcMaskScoreTable[low];
  if (n == low) return s;
  const int p = low ? 31 - __builtin_clz(low) : 0;
  n >>= p + 1;
  const int r = __builtin_ctz(n);
  n >>= r + 1;
  return s + AvcRunScoreTable16[r] + AvcMaskScoreTable[n];
}

// The score of 64 nonzero bits, one step per level, ending with 9 once it reaches 6.
[[maybe_unused]] inline int ScoreMask64(uint32_t lo, uint32_t hi) {
  uint64_t n = static_cast<uint64_t>(hi) << 32 | lo;
  int s = 0;
  while (n != 0) {
    const int r = __builtin_ctzll(n);
    s += AvcRunScoreTable64[r];
    if (s >= 6) return 9;
    n = (n >> r) >> 1;
  }
  return s;
}

}  // namespace

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)
namespace {

// Whether any byte of a saturated pack lies outside -1..1.
inline bool AnyLarge(__m128i bytes) {
#if defined(OVX_SIMD_ISA_ssse3)
  const __m128i over = _mm_subs_epu8(_mm_abs_epi8(bytes), _mm_set1_epi8(1));
#else
  const __m128i over = _mm_subs_epu8(_mm_add_epi8(bytes, _mm_set1_epi8(1)), _mm_set1_epi8(2));
#endif
  return ZeroBytes(over) != 0xFFFF;
}

template <bool kSkipFirst>
int Decimate16(const int16_t* dct) {
  const __m128i bytes = _mm_packs_epi16(Load(dct), Load(dct + 8));
  uint32_t n = ~ZeroBytes(bytes) & 0xFFFF;
  if (n == 0) return 0;
  if (AnyLarge(bytes)) return 9;
  if (kSkipFirst) n >>= 1;
  return ScoreMask16(n);
}

int Decimate64(const int16_t* dct) {
  const __m128i b0 = _mm_packs_epi16(Load(dct), Load(dct + 8));
  if (AnyLarge(b0)) return 9;
  const __m128i b1 = _mm_packs_epi16(Load(dct + 16), Load(dct + 24));
  const __m128i b2 = _mm_packs_epi16(Load(dct + 32), Load(dct + 40));
  const __m128i b3 = _mm_packs_epi16(Load(dct + 48), Load(dct + 56));
  if (AnyLarge(b1) || AnyLarge(b2) || AnyLarge(b3)) return 9;
  const uint32_t lo = ~(ZeroBytes(b0) | ZeroBytes(b1) << 16);
  const uint32_t hi = ~(ZeroBytes(b2) | ZeroBytes(b3) << 16);
  return ScoreMask64(lo, hi);
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_sse2)
int AvcDecimateScore15_Sse2(const int16_t* dct) { return Decimate16<true>(dct); }
int AvcDecimateScore16_Sse2(const int16_t* dct) { return Decimate16<false>(dct); }
int AvcDecimateScore64_Sse2(const int16_t* dct) { return Decimate64(dct); }
#endif
#if defined(OVX_SIMD_ISA_ssse3)
int AvcDecimateScore15_Ssse3(const int16_t* dct) { return Decimate16<true>(dct); }
int AvcDecimateScore16_Ssse3(const int16_t* dct) { return Decimate16<false>(dct); }
int AvcDecimateScore64_Ssse3(const int16_t* dct) { return Decimate64(dct); }
#endif

#if defined(OVX_SIMD_ISA_avx2)
// The packs interleave 8-level groups within each lane; swapping the middle quarters restores level order.
// One test of the byte magnitudes against ~1 finds any level outside -1..1.
int AvcDecimateScore64_Avx2(const int16_t* dct) {
  const auto* p = reinterpret_cast<const __m256i*>(dct);
  const __m256i lo = _mm256_permute4x64_epi64(_mm256_packs_epi16(_mm256_load_si256(p), _mm256_load_si256(p + 1)), 0xD8);
  const __m256i hi =
      _mm256_permute4x64_epi64(_mm256_packs_epi16(_mm256_load_si256(p + 2), _mm256_load_si256(p + 3)), 0xD8);
  const __m256i magnitudes = _mm256_or_si256(_mm256_abs_epi8(lo), _mm256_abs_epi8(hi));
  if (!_mm256_testz_si256(magnitudes, _mm256_set1_epi8(~1))) {
    _mm256_zeroupper();
    return 9;
  }
  const __m256i zero = _mm256_setzero_si256();
  const auto n_lo = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
  const auto n_hi = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
  _mm256_zeroupper();
  return ScoreMask64(n_lo, n_hi);
}
#endif

#if defined(OVX_SIMD_ISA_avx512)
namespace {

// Nonzero levels by a word test into a mask register; large ones by an unsigned compare of the magnitudes.
template <bool kSkipFirst>
int Decimate16Masks(const int16_t* dct) {
  const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(dct));
  uint32_t n = _mm256_test_epi16_mask(x, x);
  const uint32_t large = _mm256_cmpgt_epu16_mask(_mm256_abs_epi16(x), _mm256_set1_epi16(1));
  _mm256_zeroupper();
  if (n == 0) return 0;
  if (large != 0) return 9;
  if (kSkipFirst) n >>= 1;
  return ScoreMask16(n);
}

}  // namespace

int AvcDecimateScore15_Avx512(const int16_t* dct) { return Decimate16Masks<true>(dct); }
int AvcDecimateScore16_Avx512(const int16_t* dct) { return Decimate16Masks<false>(dct); }
int AvcDecimateScore64_Avx512(const int16_t* dct) {
  const auto* p = reinterpret_cast<const __m512i*>(dct);
  const __m512i a = _mm512_load_si512(p), b = _mm512_load_si512(p + 1);
  const uint64_t large = _mm512_cmpgt_epu8_mask(_mm512_abs_epi8(_mm512_packs_epi16(a, b)), _mm512_set1_epi8(1));
  const uint32_t n_lo = _mm512_test_epi16_mask(a, a), n_hi = _mm512_test_epi16_mask(b, b);
  _mm256_zeroupper();
  if (large != 0) return 9;
  return ScoreMask64(n_lo, n_hi);
}
#endif

// ---- Level and run extraction -------------------------------------------------------------------------------

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx)
namespace {

// Vector position p holds coefficient p of the block, or p - 1 for the 15-coefficient forms.
template <int N>
inline const int16_t* Start(const int16_t* dct) {
  return N == 15 ? dct - 1 : dct;
}

// The zero bits of the loaded positions: 8-byte loads (4 words each) packed two at a time, or 16-byte loads.
template <int N, LevelRunForm F>
inline uint32_t ZeroPositions(const int16_t* dct) {
  const int16_t* p = Start<N>(dct);
  if constexpr (N == 4) {
    const __m128i v = Load64(p);
    return ZeroBytes(_mm_packs_epi16(v, v)) & 0xF;
  } else if constexpr (F == kWalkMmx) {
    uint32_t z = 0;
    for (int half = 0; 8 * half < N; ++half) {
      const __m128i v = _mm_unpacklo_epi64(Load64(p + 8 * half), Load64(p + 8 * half + 4));
      z |= (ZeroBytes(_mm_packs_epi16(v, v)) & 0xFF) << 8 * half;
    }
    return z;
  } else if constexpr (N == 8) {
    const __m128i v = Load(p);
    return ZeroBytes(_mm_packs_epi16(v, v)) & 0xFF;
  } else {
    return ZeroBytes(_mm_packs_epi16(Load(p), Load(p + 8)));
  }
}

template <int N, LevelRunForm F>
inline uint32_t NonzeroMask(const int16_t* dct) {
  uint32_t z = ZeroPositions<N, F>(dct);
  if (N == 15) z >>= 1;
  return z ^ ((1u << N) - 1);
}

// The highest nonzero position, -1 for an all-zero block (no count is taken of a zero word).
template <int N, bool kLzcnt>
inline int Last(uint32_t mask) {
  return mask == 0 ? -1 : (N - 1) - Clz<kLzcnt>(mask << (32 - N));
}

// One pass per level from `last` down: the leading zeros of what is left of the mask are the run below the
// level just copied. The walk ends at an empty mask, so no count is taken of a zero word; an all-zero block
// has no level at all and reads nothing more.
template <int N, LevelRunForm F, bool kLzcnt>
int Walk(const int16_t* dct, AvcLevelRunRecord* out) {
  const uint32_t mask = NonzeroMask<N, F>(dct);
  out->mask = mask;
  if (mask == 0) {
    out->last = -1;
    return 0;
  }
  const uint32_t top = mask << (32 - N);
  const int c = Clz<kLzcnt>(top);
  int i = (N - 1) - c;
  out->last = i;
  uint32_t w = (top << c) << 1;
  int k = 0;
  for (;;) {
    out->level[k++] = dct[i];
    if (w == 0) return k;
    const int z = Clz<kLzcnt>(w);
    w = (w << z) << 1;
    i -= z + 1;
  }
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx)
namespace {

// The word selector of table entry m: each listed byte offset b as the pair (b, b + 1).
inline __m128i Selector(uint32_t m) {
  const __m128i e = Load64(AvcLevelShuffleTable[m]);
  return _mm_or_si128(_mm_unpacklo_epi8(e, e), _mm_set1_epi16(0x0100));
}

template <int N, bool kLzcnt>
int Shuffle(const int16_t* dct, AvcLevelRunRecord* out) {
  const uint32_t mask = NonzeroMask<N, kShuffle>(dct);
  out->mask = mask;
  out->last = Last<N, kLzcnt>(mask);
  const int16_t* p = Start<N>(dct);
  if constexpr (N == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out->level), _mm_shuffle_epi8(Load64(p), Selector(mask)));
    return AvcBitCountTable[mask];
  } else if constexpr (N == 8) {
    _mm_store_si128(reinterpret_cast<__m128i*>(out->level), _mm_shuffle_epi8(Load(p), Selector(mask)));
    return AvcBitCountTable[mask];
  } else {
    const uint32_t m = N == 15 ? mask << 1 : mask;
    const uint32_t hi = m >> 8, lo = m & 0xFF;
    const int c_hi = AvcBitCountTable[hi];
    _mm_store_si128(reinterpret_cast<__m128i*>(out->level), _mm_shuffle_epi8(Load(p + 8), Selector(hi)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->level + c_hi), _mm_shuffle_epi8(Load(p), Selector(lo)));
    return c_hi + AvcBitCountTable[lo];
  }
}

}  // namespace
#endif

#define H264E_DEFINE_WALK(name, n, form, lzcnt) \
  int name(const int16_t* dct, AvcLevelRunRecord* out) { return Walk<n, form, lzcnt>(dct, out); }
#define H264E_DEFINE_SHUFFLE(name, n, lzcnt) \
  int name(const int16_t* dct, AvcLevelRunRecord* out) { return Shuffle<n, lzcnt>(dct, out); }
#if defined(OVX_SIMD_ISA_sse2)
H264E_DEFINE_WALK(AvcCoeffLevelRun4_Mmx2, 4, kWalkMmx, false)
H264E_DEFINE_WALK(AvcCoeffLevelRun8_Mmx2, 8, kWalkMmx, false)
H264E_DEFINE_WALK(AvcCoeffLevelRun15_Mmx2, 15, kWalkMmx, false)
H264E_DEFINE_WALK(AvcCoeffLevelRun16_Mmx2, 16, kWalkMmx, false)
H264E_DEFINE_WALK(AvcCoeffLevelRun15_Sse2, 15, kWalkSse, false)
H264E_DEFINE_WALK(AvcCoeffLevelRun16_Sse2, 16, kWalkSse, false)
H264E_DEFINE_WALK(AvcCoeffLevelRun4Lzcnt_Mmx2, 4, kWalkMmx, true)
H264E_DEFINE_WALK(AvcCoeffLevelRun8Lzcnt_Mmx2, 8, kWalkMmx, true)
H264E_DEFINE_WALK(AvcCoeffLevelRun15Lzcnt_Sse2, 15, kWalkSse, true)
H264E_DEFINE_WALK(AvcCoeffLevelRun16Lzcnt_Sse2, 16, kWalkSse, true)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun4_Ssse3, 4, false)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun8_Ssse3, 8, false)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun15_Ssse3, 15, false)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun16_Ssse3, 16, false)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun4Lzcnt_Ssse3, 4, true)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun8Lzcnt_Ssse3, 8, true)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun15Lzcnt_Ssse3, 15, true)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun16Lzcnt_Ssse3, 16, true)
#endif
#if defined(OVX_SIMD_ISA_avx)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun15Lzcnt_Avx, 15, true)
H264E_DEFINE_SHUFFLE(AvcCoeffLevelRun16Lzcnt_Avx, 16, true)
#endif
#undef H264E_DEFINE_SHUFFLE
#undef H264E_DEFINE_WALK

}  // namespace ovx_h264e::OVX_SIMD_NS
