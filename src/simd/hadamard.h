#pragma once
// Hadamard costs of the difference of two blocks, on one butterfly: SATD (4x4 transforms, the sum of
// absolute coefficients halved) and SA8D (8x8 transforms, the sum of absolute coefficients).
//
// The last butterfly stage is never formed: |a + b| + |a - b| = 2 max(|a|, |b|), so the pair maximum
// gives half the absolute sum of that pair exactly. Lanes stay in 16 bits inside one transform (at most
// 2040 for 4x4, 8160 for 8x8) and are widened to 32 bits after each one, so any block size is exact.
#include <type_traits>

#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

// The 16-bit ones of the multiply-add that folds each pair of 16-bit partial sums into a 32-bit lane.
inline constexpr int WordOnes = 1;

template <class V>
inline void Butterfly(V& a, V& b) {
  const V s = Add16(a, b);
  b = Sub16(a, b);
  a = s;
}

// Rows r0..r3 of differences, each vector holding side-by-side 4-sample groups (two 4x4 blocks per 128
// bits). Returns, per 16-bit lane, partial sums whose total is half the absolute coefficient sum.
template <class V>
inline V Hadamard4x4HalfAbs(V r0, V r1, V r2, V r3) {
  Butterfly(r0, r1);
  Butterfly(r2, r3);
  Butterfly(r0, r2);
  Butterfly(r1, r3);
  const V t0 = UnpackLo16(r0, r1), t1 = UnpackLo16(r2, r3), t2 = UnpackHi16(r0, r1), t3 = UnpackHi16(r2, r3);
  const V a = UnpackLo32(t0, t1), b = UnpackHi32(t0, t1), c = UnpackLo32(t2, t3), d = UnpackHi32(t2, t3);
  V x0 = UnpackLo64(a, c), x1 = UnpackHi64(a, c), x2 = UnpackLo64(b, d), x3 = UnpackHi64(b, d);
  Butterfly(x0, x1);
  Butterfly(x2, x3);
  return Add16(Max16(Abs16(x0), Abs16(x2)), Max16(Abs16(x1), Abs16(x3)));
}

// 8x8 rows of differences (one 8x8 block per 128 bits). Returns per-lane partial sums whose total is
// half the absolute coefficient sum of each block.
template <class V>
inline V Hadamard8x8HalfAbs(V r[8]) {
  OVX_SIMD_UNROLL
  for (int s = 1; s < 8; s <<= 1) {
    OVX_SIMD_UNROLL
    for (int i = 0; i < 8; i += 2 * s) OVX_SIMD_UNROLL
    for (int j = i; j < i + s; ++j) Butterfly(r[j], r[j + s]);
  }
  Transpose8x8Words(r);
  V* c = r;
  OVX_SIMD_UNROLL
  for (int s = 1; s < 4; s <<= 1) {
    OVX_SIMD_UNROLL
    for (int i = 0; i < 8; i += 2 * s) OVX_SIMD_UNROLL
    for (int j = i; j < i + s; ++j) Butterfly(c[j], c[j + s]);
  }
  return Add16(Add16(Max16(Abs16(c[0]), Abs16(c[4])), Max16(Abs16(c[1]), Abs16(c[5]))),
               Add16(Max16(Abs16(c[2]), Abs16(c[6])), Max16(Abs16(c[3]), Abs16(c[7]))));
}

#if defined(__SSSE3__)
// With SSSE3 the first horizontal butterfly is taken with the load: a row of 8 samples in both halves of
// a vector, multiplied by these signs and added in pairs, gives p0 + p1, p2 + p3, p4 + p5, p6 + p7 in
// the low four lanes and p0 - p1, ..., p6 - p7 in the high four. By linearity the difference of the two
// blocks' vectors is the butterfly of the differences (at most 510 before the subtraction, so the pair
// sums never saturate). The tables go by the names of the H.264 encoder's kernel lists, which use them first.
alignas(32) inline constexpr int8_t AvcEncConstSignPairs8[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1,
                                                                 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1};
// The same for two 4-sample rows, each held twice (units 0-1 and 2-3): p0 + p1, p2 + p3, p0 - p1, p2 - p3.
alignas(32) inline constexpr int8_t AvcEncConstSignPairs4[32] = {1, 1, 1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1, -1, 1, -1,
                                                                 1, 1, 1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1, -1, 1, -1};
// The odd 16-bit words (each 32-bit word 0xFFFF0000), for pairing words without the SSE4.1 blend.
alignas(16) inline constexpr uint16_t AvcEncConstUpperWordMask[8] = {0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF};

inline __m128i SatdSigns(const int8_t (&table)[32]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(table)); }

// After the multiply-add the inputs of the last horizontal butterfly are neighbouring words. Two vectors
// of absolute values become one of pair maxima: X's pair k at word 2k, Y's pair k at word 2k + 1.
inline V128 SatdPairMax(V128 x, V128 y) {
#if defined(__SSE4_1__)
  const __m128i even = _mm_blend_epi16(x.v, y.v, 0xAA);
#else
  const __m128i odd = _mm_load_si128(reinterpret_cast<const __m128i*>(AvcEncConstUpperWordMask));
  const __m128i even = _mm_or_si128(_mm_andnot_si128(odd, x.v), _mm_and_si128(odd, y.v));
#endif
  const __m128i swapped = _mm_or_si128(_mm_srli_epi32(x.v, 16), _mm_slli_epi32(y.v, 16));
  return {_mm_max_epi16(even, swapped)};
}

// One 8-sample row of each block, both halves: the first horizontal butterfly of the difference.
inline V128 SatdRowMadd8(const uint8_t* a, const uint8_t* b, __m128i signs) {
  const __m128i ra =
      _mm_castpd_si128(_mm_movedup_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)))));
  const __m128i rb = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  return {_mm_sub_epi16(_mm_maddubs_epi16(ra, signs), _mm_maddubs_epi16(rb, signs))};
}

// Two 4-sample rows, each held twice: lo in units 0 and 1, hi in units 2 and 3.
inline __m128i SatdDupRowPair4(const uint8_t* lo, const uint8_t* hi) {
  const __m128i x = _mm_unpacklo_epi64(Load32(lo).v, Load32(hi).v);
#if defined(__SSE4_1__)
  return _mm_shuffle_epi32(x, 0xA0);
#else
  return _mm_castps_si128(_mm_moveldup_ps(_mm_castsi128_ps(x)));
#endif
}

// Two 4-sample rows of each block (lo in units 0-1, hi in units 2-3): their first horizontal butterflies.
inline V128 SatdRowPairMadd4(const uint8_t* a_lo, const uint8_t* a_hi, const uint8_t* b_lo, const uint8_t* b_hi,
                             __m128i signs) {
  return {_mm_sub_epi16(_mm_maddubs_epi16(SatdDupRowPair4(a_lo, a_hi), signs),
                        _mm_maddubs_epi16(SatdDupRowPair4(b_lo, b_hi), signs))};
}

// Rows r0..r3 after the first horizontal butterfly: both vertical stages, then the pair maxima. Per
// 16-bit lane, half-sums whose total is the SATD of the 4x4 blocks the rows hold (each at most 4,080).
inline V128 SatdMaddFinish(V128 r0, V128 r1, V128 r2, V128 r3) {
  Butterfly(r0, r1);
  Butterfly(r2, r3);
  Butterfly(r0, r2);
  Butterfly(r1, r3);
  return Add16(SatdPairMax(Abs16(r0), Abs16(r1)), SatdPairMax(Abs16(r2), Abs16(r3)));
}

// The two 4x4 blocks of columns 0..7 of four rows.
inline V128 SatdMaddPiece8x4(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb) {
  const __m128i signs = SatdSigns(AvcEncConstSignPairs8);
  return SatdMaddFinish(SatdRowMadd8(a, b, signs), SatdRowMadd8(a + sa, b + sb, signs),
                        SatdRowMadd8(a + 2 * sa, b + 2 * sb, signs), SatdRowMadd8(a + 3 * sa, b + 3 * sb, signs));
}

// The two 4x4 blocks of a 4x8 block, rows r and r + 4 side by side.
inline V128 SatdMaddPiece4x8(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb) {
  const __m128i signs = SatdSigns(AvcEncConstSignPairs4);
  V128 r[4];
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i)
    r[i] = SatdRowPairMadd4(a + i * sa, a + (i + 4) * sa, b + i * sb, b + (i + 4) * sb, signs);
  return SatdMaddFinish(r[0], r[1], r[2], r[3]);
}

// One 4x4 block: rows 0 and 1 in one vector, 2 and 3 in the other; the second vertical stage runs
// between the halves.
inline V128 SatdMaddPiece4x4(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb) {
  const __m128i signs = SatdSigns(AvcEncConstSignPairs4);
  V128 r01 = SatdRowPairMadd4(a, a + sa, b, b + sb, signs);
  V128 r23 = SatdRowPairMadd4(a + 2 * sa, a + 3 * sa, b + 2 * sb, b + 3 * sb, signs);
  Butterfly(r01, r23);  // (r0 + r2 | r1 + r3), (r0 - r2 | r1 - r3)
  V128 lo = UnpackLo64(r01, r23), hi = UnpackHi64(r01, r23);
  Butterfly(lo, hi);
  return SatdPairMax(Abs16(lo), Abs16(hi));
}
#endif

// The vector a row of W samples is best taken in.
template <int W>
struct RowVector {
#if defined(__AVX2__)
  using type = std::conditional_t<(W % 16 == 0), V256, V128>;
#else
  using type = V128;
#endif
};

// Half the absolute 4x4 Hadamard coefficient sum over a W x H block (W 4 or a multiple of 8, H a
// multiple of 4): the SATD.
template <int W, int H>
inline int32_t Satd(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb) {
  static_assert(H % 4 == 0 && (W == 4 || W % 8 == 0), "block size");
#if defined(__SSSE3__)
  if constexpr (W == 4) {
    V128 acc = Zero128();
    if constexpr (H == 4) {
      acc = Madd16(SatdMaddPiece4x4(a, sa, b, sb), Splat16(acc, WordOnes));
    } else {
      static_assert(H % 8 == 0, "block size");
      OVX_SIMD_UNROLL
      for (int y = 0; y < H; y += 8)
        acc = Add32(acc, Madd16(SatdMaddPiece4x8(a + y * sa, sa, b + y * sb, sb), Splat16(acc, WordOnes)));
    }
    return HSum32(acc);
  }
#endif
  if constexpr (W == 4) {
    // Rows r and r + 4 side by side; a 4x4 block alone leaves the high group zero.
    V128 acc = Zero128();
    OVX_SIMD_UNROLL
    for (int y = 0; y < H; y += 8) {
      V128 r[4];
      OVX_SIMD_UNROLL
      for (int i = 0; i < 4; ++i) {
        const uint8_t* pa = a + (y + i) * sa;
        const uint8_t* pb = b + (y + i) * sb;
        V128 va = Load32(pa), vb = Load32(pb);
        if (y + 4 < H) {
          va = UnpackLo32(va, Load32(pa + 4 * sa));
          vb = UnpackLo32(vb, Load32(pb + 4 * sb));
        }
        r[i] = Sub16(WidenLoU8(va), WidenLoU8(vb));
      }
      acc = Add32(acc, Madd16(Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3]), Splat16(acc, WordOnes)));
    }
    return HSum32(acc);
#if defined(__AVX2__)
  } else if constexpr (W == 8 && H % 8 == 0) {
    // Rows r and r + 4 share a register, so one transform takes both 8x4 strips of an 8x8 block.
    V256 acc{};
    OVX_SIMD_UNROLL
    for (int y = 0; y < H; y += 8) {
      V256 r[4];
      OVX_SIMD_UNROLL
      for (int i = 0; i < 4; ++i) {
        const uint8_t* pa = a + (y + i) * sa;
        const uint8_t* pb = b + (y + i) * sb;
        r[i] = Sub16(LoadRowPairU8x8(pa, pa + 4 * sa), LoadRowPairU8x8(pb, pb + 4 * sb));
      }
      acc = Add32(acc, Madd16(Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3]), Splat16(acc, WordOnes)));
    }
    return HSum32(acc);
#endif
  } else {
    using V = typename RowVector<W>::type;
    constexpr int kStep = kDiffWidth<V>;
    V acc{};
#if defined(__SSSE3__)
    if constexpr (std::is_same_v<V, V128>) {
      OVX_SIMD_UNROLL
      for (int y = 0; y < H; y += 4) {
        OVX_SIMD_UNROLL
        for (int x = 0; x < W; x += 8) {
          const V128 half = SatdMaddPiece8x4(a + y * sa + x, sa, b + y * sb + x, sb);
          acc = Add32(acc, Madd16(half, Splat16(acc, WordOnes)));
        }
      }
      return HSum32(acc);
    }
#endif
    OVX_SIMD_UNROLL
    for (int y = 0; y < H; y += 4) {
      OVX_SIMD_UNROLL
      for (int x = 0; x < W; x += kStep) {
        const V r0 = LoadDiff(acc, a + y * sa + x, b + y * sb + x);
        const V r1 = LoadDiff(acc, a + (y + 1) * sa + x, b + (y + 1) * sb + x);
        const V r2 = LoadDiff(acc, a + (y + 2) * sa + x, b + (y + 2) * sb + x);
        const V r3 = LoadDiff(acc, a + (y + 3) * sa + x, b + (y + 3) * sb + x);
        acc = Add32(acc, Madd16(Hadamard4x4HalfAbs(r0, r1, r2, r3), Splat16(acc, WordOnes)));
      }
    }
    return HSum32(acc);
  }
}

// Half the absolute 8x8 Hadamard coefficient sum over a W x H block (both multiples of 8).
template <int W, int H>
inline int32_t Sa8dHalf(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb) {
  static_assert(W % 8 == 0 && H % 8 == 0, "block size");
  using V = typename RowVector<W>::type;
  constexpr int kStep = kDiffWidth<V>;
  V acc{};
  OVX_SIMD_UNROLL
  for (int y = 0; y < H; y += 8) {
    OVX_SIMD_UNROLL
    for (int x = 0; x < W; x += kStep) {
      V r[8];
      OVX_SIMD_UNROLL
      for (int i = 0; i < 8; ++i) r[i] = LoadDiff(acc, a + (y + i) * sa + x, b + (y + i) * sb + x);
      acc = Add32(acc, Madd16(Hadamard8x8HalfAbs(r), Splat16(acc, WordOnes)));
    }
  }
  return HSum32(acc);
}

}  // namespace ovx::simd::OVX_SIMD_NS
