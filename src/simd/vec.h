#pragma once
// The thin vector layer that every kernel family is written on. A kernel source includes this header
// and is compiled once per instruction set (ovx_simd_sources), so every function here lives in the
// set's own namespace ovx::simd::OVX_SIMD_NS and is inlined with that set's flags only.
//
// V128 holds 16 bytes; V256 (AVX2 builds only) holds 32 and offers the same operations, acting on its
// two 128-bit halves independently where the hardware does (unpacks, byte shifts, pair sums). A family
// template written over `class V` therefore runs on either width, with the wider one simply processing
// two neighbouring blocks at once.
//
// MMX forms use the low half of a V128.
#ifndef OVX_SIMD_NS
#error "vec.h is for kernel sources compiled by ovx_simd_sources"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Fixed-size loops of the kernel families are unrolled completely, so that per-candidate and per-row
// values stay in registers.
#define OVX_SIMD_UNROLL _Pragma("GCC unroll 16")

namespace ovx::simd::OVX_SIMD_NS {

#if defined(__AVX2__)
constexpr bool kHasV256 = true;
#else
constexpr bool kHasV256 = false;
#endif

struct V128 {
  __m128i v;
  static constexpr int kBytes = 16;
};

// Loads and stores. Load64/Load32 fill the low bytes and clear the rest.
inline V128 Load128(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
inline V128 Load128Aligned(const void* p) { return {_mm_load_si128(static_cast<const __m128i*>(p))}; }
inline V128 Load64(const void* p) { return {_mm_loadl_epi64(static_cast<const __m128i*>(p))}; }
inline V128 Load32(const void* p) {
  int32_t x;
  std::memcpy(&x, p, 4);
  return {_mm_cvtsi32_si128(x)};
}
// Two 8-byte rows, the first in the low half.
inline V128 Load64x2(const void* lo, const void* hi) {
  return {_mm_unpacklo_epi64(_mm_loadl_epi64(static_cast<const __m128i*>(lo)),
                             _mm_loadl_epi64(static_cast<const __m128i*>(hi)))};
}
// Four 4-byte rows, the first in the lowest word.
inline V128 Load32x4(const uint8_t* p, ptrdiff_t stride) {
  const __m128i a = _mm_unpacklo_epi32(Load32(p).v, Load32(p + stride).v);
  const __m128i b = _mm_unpacklo_epi32(Load32(p + 2 * stride).v, Load32(p + 3 * stride).v);
  return {_mm_unpacklo_epi64(a, b)};
}
inline void Store128(void* p, V128 a) { _mm_storeu_si128(static_cast<__m128i*>(p), a.v); }
inline void Store128Aligned(void* p, V128 a) { _mm_store_si128(static_cast<__m128i*>(p), a.v); }
inline void Store64(void* p, V128 a) { _mm_storel_epi64(static_cast<__m128i*>(p), a.v); }
inline void Store32(void* p, V128 a) {
  const int32_t x = _mm_cvtsi128_si32(a.v);
  std::memcpy(p, &x, 4);
}
inline void Store16(void* p, V128 a) {
  const uint16_t x = static_cast<uint16_t>(_mm_cvtsi128_si32(a.v));
  std::memcpy(p, &x, 2);
}
// The first n (0..16) bytes of a and nothing past them, in pieces of 8, 4, 2 and 1.
inline void StoreFirst(void* p, V128 a, int n) {
  auto* d = static_cast<uint8_t*>(p);
  if (n >= 16) return Store128(d, a);
  __m128i v = a.v;
  if (n & 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    v = _mm_srli_si128(v, 8);
    d += 8;
  }
  if (n & 4) {
    Store32(d, {v});
    v = _mm_srli_si128(v, 4);
    d += 4;
  }
  if (n & 2) {
    Store16(d, {v});
    v = _mm_srli_si128(v, 2);
    d += 2;
  }
  if (n & 1) *d = static_cast<uint8_t>(_mm_cvtsi128_si32(v));
}

// A register value the optimiser may not look through (an empty barrier), for kernels whose stores
// it would otherwise turn into a call of the library's fill or copy.
template <class T>
inline T Opaque(T x) {
  __asm__("" : "+x"(x));
  return x;
}

inline V128 Zero128() { return {_mm_setzero_si128()}; }
inline V128 Splat8(int x) { return {_mm_set1_epi8(static_cast<char>(x))}; }
inline V128 Splat16(V128, int x) { return {_mm_set1_epi16(static_cast<int16_t>(x))}; }
inline V128 Splat32(V128, int x) { return {_mm_set1_epi32(x)}; }

// 16-bit lane arithmetic.
inline V128 Add16(V128 a, V128 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline V128 Sub16(V128 a, V128 b) { return {_mm_sub_epi16(a.v, b.v)}; }
inline V128 AddSat16(V128 a, V128 b) { return {_mm_adds_epi16(a.v, b.v)}; }
inline V128 AddSatU16(V128 a, V128 b) { return {_mm_adds_epu16(a.v, b.v)}; }
inline V128 Max16(V128 a, V128 b) { return {_mm_max_epi16(a.v, b.v)}; }
inline V128 Min16(V128 a, V128 b) { return {_mm_min_epi16(a.v, b.v)}; }
inline V128 MulLo16(V128 a, V128 b) { return {_mm_mullo_epi16(a.v, b.v)}; }
inline V128 MulHiU16(V128 a, V128 b) { return {_mm_mulhi_epu16(a.v, b.v)}; }
inline V128 Sra16(V128 a, int n) { return {_mm_srai_epi16(a.v, n)}; }
inline V128 Srl16(V128 a, int n) { return {_mm_srli_epi16(a.v, n)}; }
inline V128 Sll16(V128 a, int n) { return {_mm_slli_epi16(a.v, n)}; }
inline V128 Abs16(V128 a) {
#if defined(__SSSE3__)
  return {_mm_abs_epi16(a.v)};
#else
  return {_mm_max_epi16(a.v, _mm_sub_epi16(_mm_setzero_si128(), a.v))};
#endif
}
// a with the sign of s (s == 0 gives 0).
inline V128 Sign16(V128 a, V128 s) {
#if defined(__SSSE3__)
  return {_mm_sign_epi16(a.v, s.v)};
#else
  const __m128i neg = _mm_srai_epi16(s.v, 15);
  const __m128i nz = _mm_cmpeq_epi16(s.v, _mm_setzero_si128());
  return {_mm_andnot_si128(nz, _mm_sub_epi16(_mm_xor_si128(a.v, neg), neg))};
#endif
}
inline V128 CmpEq16(V128 a, V128 b) { return {_mm_cmpeq_epi16(a.v, b.v)}; }
inline V128 CmpGt16(V128 a, V128 b) { return {_mm_cmpgt_epi16(a.v, b.v)}; }
// b where mask is set, a elsewhere.
inline V128 Select(V128 mask, V128 a, V128 b) {
  return {_mm_or_si128(_mm_and_si128(mask.v, b.v), _mm_andnot_si128(mask.v, a.v))};
}
// Adjacent 16-bit products summed into 32-bit lanes.
inline V128 Madd16(V128 a, V128 b) { return {_mm_madd_epi16(a.v, b.v)}; }

// 32-bit lanes.
inline V128 Add32(V128 a, V128 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V128 Sub32(V128 a, V128 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline V128 Sra32(V128 a, int n) { return {_mm_srai_epi32(a.v, n)}; }
inline V128 Sll32(V128 a, int n) { return {_mm_slli_epi32(a.v, n)}; }
inline V128 Add64(V128 a, V128 b) { return {_mm_add_epi64(a.v, b.v)}; }

// Bytes.
inline V128 AvgU8(V128 a, V128 b) { return {_mm_avg_epu8(a.v, b.v)}; }
inline V128 SadU8(V128 a, V128 b) { return {_mm_sad_epu8(a.v, b.v)}; }
// acc plus the two 64-bit lane SADs of a and b.
inline V128 AddSad(V128 acc, V128 a, V128 b) { return {_mm_add_epi32(acc.v, _mm_sad_epu8(a.v, b.v))}; }
inline V128 PackU8(V128 a, V128 b) { return {_mm_packus_epi16(a.v, b.v)}; }
inline V128 PackS16(V128 a, V128 b) { return {_mm_packs_epi32(a.v, b.v)}; }
inline V128 Or(V128 a, V128 b) { return {_mm_or_si128(a.v, b.v)}; }
inline V128 SubsU8(V128 a, V128 b) { return {_mm_subs_epu8(a.v, b.v)}; }  // unsigned, saturating at 0
// sign(a - b) of unsigned bytes, as -1, 0 or +1 in each byte: the two are compared as signed bytes with
// their top bits flipped.
inline V128 SignDiffU8(V128 a, V128 b) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i sa = _mm_xor_si128(a.v, flip), sb = _mm_xor_si128(b.v, flip);
  return {_mm_sub_epi8(_mm_cmpgt_epi8(sb, sa), _mm_cmpgt_epi8(sa, sb))};
}
inline V128 And(V128 a, V128 b) { return {_mm_and_si128(a.v, b.v)}; }
// b without the bits of a.
inline V128 AndNot(V128 a, V128 b) { return {_mm_andnot_si128(a.v, b.v)}; }
// Whether any lane of a compare result is set.
inline bool AnySet(V128 mask) { return _mm_movemask_epi8(mask.v) != 0; }
// Select for compare results (each lane all ones or all zeros): one blend from SSE4.1.
inline V128 SelectLanes(V128 mask, V128 a, V128 b) {
#if defined(__SSE4_1__)
  return {_mm_blendv_epi8(a.v, b.v, mask.v)};
#else
  return Select(mask, a, b);
#endif
}
// Each group of four 16-bit lanes filled with its lane kLane (0 to 3).
template <int kLane>
inline V128 Spread16In4(V128 a) {
  constexpr int kImm = kLane * 0x55;
  return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(a.v, kImm), kImm)};
}
inline bool AllZero(V128 a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a.v, _mm_setzero_si128())) == 0xFFFF; }
// 16-bit lanes of a sign-extended to 32 bits.
inline V128 WidenLoS16(V128 a) { return {_mm_srai_epi32(_mm_unpacklo_epi16(a.v, a.v), 16)}; }
inline V128 WidenHiS16(V128 a) { return {_mm_srai_epi32(_mm_unpackhi_epi16(a.v, a.v), 16)}; }

// Interleaves, within each 128-bit half.
inline V128 UnpackLo8(V128 a, V128 b) { return {_mm_unpacklo_epi8(a.v, b.v)}; }
inline V128 UnpackHi8(V128 a, V128 b) { return {_mm_unpackhi_epi8(a.v, b.v)}; }
inline V128 UnpackLo16(V128 a, V128 b) { return {_mm_unpacklo_epi16(a.v, b.v)}; }
inline V128 UnpackHi16(V128 a, V128 b) { return {_mm_unpackhi_epi16(a.v, b.v)}; }
inline V128 UnpackLo32(V128 a, V128 b) { return {_mm_unpacklo_epi32(a.v, b.v)}; }
inline V128 UnpackHi32(V128 a, V128 b) { return {_mm_unpackhi_epi32(a.v, b.v)}; }
inline V128 UnpackLo64(V128 a, V128 b) { return {_mm_unpacklo_epi64(a.v, b.v)}; }
inline V128 UnpackHi64(V128 a, V128 b) { return {_mm_unpackhi_epi64(a.v, b.v)}; }

// Unsigned bytes widened to 16-bit lanes: the low 8 bytes of a V128.
inline V128 WidenLoU8(V128 a) { return {_mm_unpacklo_epi8(a.v, _mm_setzero_si128())}; }
inline V128 WidenHiU8(V128 a) { return {_mm_unpackhi_epi8(a.v, _mm_setzero_si128())}; }

// Sum of all 32-bit lanes.
inline int32_t HSum32(V128 a) {
  const __m128i s = _mm_add_epi32(a.v, _mm_shuffle_epi32(a.v, 0x4E));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1)));
}
// Sum of the two 64-bit lanes that SadU8 leaves (each below 2^31).
inline int32_t HSumSad(V128 a) { return _mm_cvtsi128_si32(_mm_add_epi32(a.v, _mm_unpackhi_epi64(a.v, a.v))); }
// Sum of signed 16-bit lanes, in 32 bits.
inline int32_t HSum16(V128 a) { return HSum32(Madd16(a, {_mm_set1_epi16(1)})); }

// `n` pixel-rows of 8 samples widened to 16 bits: one row per V128.
inline V128 LoadRowU8x16(V128, const uint8_t* p) { return WidenLoU8(Load64(p)); }
// A row of V128::kBytes / 2 samples difference a - b, in 16-bit lanes.
inline V128 LoadDiff(V128 tag, const uint8_t* a, const uint8_t* b) {
  return Sub16(LoadRowU8x16(tag, a), LoadRowU8x16(tag, b));
}

#if defined(__AVX2__)
struct V256 {
  __m256i v;
  static constexpr int kBytes = 32;
};

inline V256 Load256(const void* p) { return {_mm256_loadu_si256(static_cast<const __m256i*>(p))}; }
// Two 16-byte rows, the first in the low half.
inline V256 Load128x2(const void* lo, const void* hi) {
  return {_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo))),
                                  _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1)};
}
inline void Store256(void* p, V256 a) { _mm256_storeu_si256(static_cast<__m256i*>(p), a.v); }
inline void Store256Aligned(void* p, V256 a) { _mm256_store_si256(static_cast<__m256i*>(p), a.v); }
inline V128 Lo128(V256 a) { return {_mm256_castsi256_si128(a.v)}; }
inline V128 Hi128(V256 a) { return {_mm256_extracti128_si256(a.v, 1)}; }

inline V256 Zero256() { return {_mm256_setzero_si256()}; }
inline V256 Splat16(V256, int x) { return {_mm256_set1_epi16(static_cast<int16_t>(x))}; }
inline V256 Splat32(V256, int x) { return {_mm256_set1_epi32(x)}; }
inline V256 Add16(V256 a, V256 b) { return {_mm256_add_epi16(a.v, b.v)}; }
inline V256 Sub16(V256 a, V256 b) { return {_mm256_sub_epi16(a.v, b.v)}; }
inline V256 AddSat16(V256 a, V256 b) { return {_mm256_adds_epi16(a.v, b.v)}; }
inline V256 AddSatU16(V256 a, V256 b) { return {_mm256_adds_epu16(a.v, b.v)}; }
inline V256 Max16(V256 a, V256 b) { return {_mm256_max_epi16(a.v, b.v)}; }
inline V256 Min16(V256 a, V256 b) { return {_mm256_min_epi16(a.v, b.v)}; }
inline V256 MulLo16(V256 a, V256 b) { return {_mm256_mullo_epi16(a.v, b.v)}; }
inline V256 MulHiU16(V256 a, V256 b) { return {_mm256_mulhi_epu16(a.v, b.v)}; }
inline V256 Sra16(V256 a, int n) { return {_mm256_srai_epi16(a.v, n)}; }
inline V256 Srl16(V256 a, int n) { return {_mm256_srli_epi16(a.v, n)}; }
inline V256 Sll16(V256 a, int n) { return {_mm256_slli_epi16(a.v, n)}; }
inline V256 Abs16(V256 a) { return {_mm256_abs_epi16(a.v)}; }
inline V256 Sign16(V256 a, V256 s) { return {_mm256_sign_epi16(a.v, s.v)}; }
inline V256 CmpEq16(V256 a, V256 b) { return {_mm256_cmpeq_epi16(a.v, b.v)}; }
inline V256 CmpGt16(V256 a, V256 b) { return {_mm256_cmpgt_epi16(a.v, b.v)}; }
inline V256 Select(V256 mask, V256 a, V256 b) { return {_mm256_blendv_epi8(a.v, b.v, mask.v)}; }
inline V256 Madd16(V256 a, V256 b) { return {_mm256_madd_epi16(a.v, b.v)}; }
inline V256 Add32(V256 a, V256 b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline V256 Sub32(V256 a, V256 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline V256 Sra32(V256 a, int n) { return {_mm256_srai_epi32(a.v, n)}; }
inline V256 Sll32(V256 a, int n) { return {_mm256_slli_epi32(a.v, n)}; }
inline V256 Add64(V256 a, V256 b) { return {_mm256_add_epi64(a.v, b.v)}; }
inline V256 AvgU8(V256 a, V256 b) { return {_mm256_avg_epu8(a.v, b.v)}; }
inline V256 SadU8(V256 a, V256 b) { return {_mm256_sad_epu8(a.v, b.v)}; }
inline V256 PackU8(V256 a, V256 b) { return {_mm256_packus_epi16(a.v, b.v)}; }
inline V256 PackS16(V256 a, V256 b) { return {_mm256_packs_epi32(a.v, b.v)}; }
inline V256 Or(V256 a, V256 b) { return {_mm256_or_si256(a.v, b.v)}; }
inline V256 SubsU8(V256 a, V256 b) { return {_mm256_subs_epu8(a.v, b.v)}; }
inline V256 And(V256 a, V256 b) { return {_mm256_and_si256(a.v, b.v)}; }
inline V256 AndNot(V256 a, V256 b) { return {_mm256_andnot_si256(a.v, b.v)}; }
inline bool AnySet(V256 mask) { return _mm256_movemask_epi8(mask.v) != 0; }
inline V256 SelectLanes(V256 mask, V256 a, V256 b) { return Select(mask, a, b); }
template <int kLane>
inline V256 Spread16In4(V256 a) {
  constexpr int kImm = kLane * 0x55;
  return {_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a.v, kImm), kImm)};
}
inline bool AllZero(V256 a) { return _mm256_testz_si256(a.v, a.v) != 0; }
inline V256 WidenLoS16(V256 a) { return {_mm256_srai_epi32(_mm256_unpacklo_epi16(a.v, a.v), 16)}; }
inline V256 WidenHiS16(V256 a) { return {_mm256_srai_epi32(_mm256_unpackhi_epi16(a.v, a.v), 16)}; }
inline V256 UnpackLo8(V256 a, V256 b) { return {_mm256_unpacklo_epi8(a.v, b.v)}; }
inline V256 UnpackHi8(V256 a, V256 b) { return {_mm256_unpackhi_epi8(a.v, b.v)}; }
inline V256 UnpackLo16(V256 a, V256 b) { return {_mm256_unpacklo_epi16(a.v, b.v)}; }
inline V256 UnpackHi16(V256 a, V256 b) { return {_mm256_unpackhi_epi16(a.v, b.v)}; }
inline V256 UnpackLo32(V256 a, V256 b) { return {_mm256_unpacklo_epi32(a.v, b.v)}; }
inline V256 UnpackHi32(V256 a, V256 b) { return {_mm256_unpackhi_epi32(a.v, b.v)}; }
inline V256 UnpackLo64(V256 a, V256 b) { return {_mm256_unpacklo_epi64(a.v, b.v)}; }
inline V256 UnpackHi64(V256 a, V256 b) { return {_mm256_unpackhi_epi64(a.v, b.v)}; }
inline V256 WidenLoU8(V256 a) { return {_mm256_unpacklo_epi8(a.v, _mm256_setzero_si256())}; }
inline V256 WidenHiU8(V256 a) { return {_mm256_unpackhi_epi8(a.v, _mm256_setzero_si256())}; }
inline int32_t HSum32(V256 a) { return HSum32(V128{_mm_add_epi32(Lo128(a).v, Hi128(a).v)}); }
inline int32_t HSumSad(V256 a) { return HSumSad(V128{_mm_add_epi32(Lo128(a).v, Hi128(a).v)}); }
inline int32_t HSum16(V256 a) { return HSum32(Madd16(a, {_mm256_set1_epi16(1)})); }
// A row of 16 samples widened to 16 bits: samples 0-7 in the low half, 8-15 in the high half.
inline V256 LoadRowU8x16(V256, const uint8_t* p) {
  return {_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))};
}
inline V256 LoadDiff(V256 tag, const uint8_t* a, const uint8_t* b) {
  return Sub16(LoadRowU8x16(tag, a), LoadRowU8x16(tag, b));
}
// Two rows of 8 samples widened to 16 bits, the first in the low half.
inline V256 LoadRowPairU8x8(const uint8_t* lo, const uint8_t* hi) { return {_mm256_cvtepu8_epi16(Load64x2(lo, hi).v)}; }
#endif

// Transposes an 8x8 block of 16-bit values held as eight row vectors (within each 128-bit half).
template <class V>
inline void Transpose8x8Words(V r[8]) {
  const V t0 = UnpackLo16(r[0], r[1]), t1 = UnpackHi16(r[0], r[1]), t2 = UnpackLo16(r[2], r[3]),
          t3 = UnpackHi16(r[2], r[3]), t4 = UnpackLo16(r[4], r[5]), t5 = UnpackHi16(r[4], r[5]),
          t6 = UnpackLo16(r[6], r[7]), t7 = UnpackHi16(r[6], r[7]);
  const V u0 = UnpackLo32(t0, t2), u1 = UnpackHi32(t0, t2), u2 = UnpackLo32(t1, t3), u3 = UnpackHi32(t1, t3),
          u4 = UnpackLo32(t4, t6), u5 = UnpackHi32(t4, t6), u6 = UnpackLo32(t5, t7), u7 = UnpackHi32(t5, t7);
  r[0] = UnpackLo64(u0, u4);
  r[1] = UnpackHi64(u0, u4);
  r[2] = UnpackLo64(u1, u5);
  r[3] = UnpackHi64(u1, u5);
  r[4] = UnpackLo64(u2, u6);
  r[5] = UnpackHi64(u2, u6);
  r[6] = UnpackLo64(u3, u7);
  r[7] = UnpackHi64(u3, u7);
}

// Transposes the 4x4 blocks of 16-bit values held in the low and in the high 64 bits of four row vectors
// (of each 128-bit half), each block in place.
template <class V>
inline void Transpose4x4Words(V& r0, V& r1, V& r2, V& r3) {
  const V p0 = UnpackLo16(r0, r1), p1 = UnpackHi16(r0, r1), p2 = UnpackLo16(r2, r3), p3 = UnpackHi16(r2, r3);
  const V a01 = UnpackLo32(p0, p2), a23 = UnpackHi32(p0, p2), b01 = UnpackLo32(p1, p3), b23 = UnpackHi32(p1, p3);
  r0 = UnpackLo64(a01, b01);
  r1 = UnpackHi64(a01, b01);
  r2 = UnpackLo64(a23, b23);
  r3 = UnpackHi64(a23, b23);
}
// The same on bare registers.
inline void Transpose4x4Words(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  V128 a{r0}, b{r1}, c{r2}, d{r3};
  Transpose4x4Words(a, b, c, d);
  r0 = a.v;
  r1 = b.v;
  r2 = c.v;
  r3 = d.v;
}

// Samples per row that LoadDiff reads for a vector type.
template <class V>
constexpr int kDiffWidth = V::kBytes / 2;

}  // namespace ovx::simd::OVX_SIMD_NS
