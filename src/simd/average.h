#pragma once
// Averages of two predictions: the rounded mean, and the weighted mean (a * w + b * (64 - w) + 32) >> 6
// clipped to 0..255, exact for every 16-bit weight. Widths 4, 8 and multiples of 16; in AVX2 builds
// 16-wide blocks of even height take two rows a step. Then the row-pair cores over a run-time height, the
// plain and both weighted forms, for any width that is a multiple of 4; the mean of two intermediate
// predictions; and the line-split, realigning and 32-byte forms of the rounded mean of two sources that
// share one stride.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simd/average_split.h"
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

// Weighted means of the samples that WidenLoU8 (low) or WidenHiU8 (high) takes, as 16-bit lanes.
template <bool kHigh, class V>
inline V WeightedHalf(V p, V q, V weights, V round) {
  const V a = kHigh ? WidenHiU8(p) : WidenLoU8(p);
  const V b = kHigh ? WidenHiU8(q) : WidenLoU8(q);
  const V lo = Sra32(Add32(Madd16(UnpackLo16(a, b), weights), round), 6);
  const V hi = Sra32(Add32(Madd16(UnpackHi16(a, b), weights), round), 6);
  return PackS16(lo, hi);
}

template <class V>
inline V AverageVector(V p, V q, int weight, V weights, V round) {
  if (weight == 32) return AvgU8(p, q);
  return PackU8(WeightedHalf<false>(p, q, weights, round), WeightedHalf<true>(p, q, weights, round));
}

// Row walks shared by the cores below. A piece is kBytes (4, 8, 16 or 32; 32 only in AVX2 builds) at the same
// columns of the two source rows: `op(PieceBytes<kBytes>{}, p, q)` of the loaded vectors is stored at the
// destination row's columns. kAlignedDst stores the 16- and 32-byte pieces aligned; kAlignedB also reads the
// second source's 16-byte pieces aligned. Both sources' bytes are loaded before the piece is stored, so a
// destination that is one of the sources at its own stride gives the same block.
template <int kBytes>
using PieceBytes = std::integral_constant<int, kBytes>;

template <int kBytes, bool kAlignedDst, bool kAlignedB, class Op>
inline void AveragePiece(uint8_t* d, const uint8_t* p, const uint8_t* q, const Op& op) {
  constexpr PieceBytes<kBytes> bytes{};
  if constexpr (kBytes == 32) {
#if defined(__AVX2__)
    const V256 r = op(bytes, Load256(p), Load256(q));
    if constexpr (kAlignedDst) {
      Store256Aligned(d, r);
    } else {
      Store256(d, r);
    }
#else
    static_assert(kBytes != 32, "32-byte pieces are the AVX2 builds'");
#endif
  } else if constexpr (kBytes == 16) {
    const V128 r = op(bytes, Load128(p), kAlignedB ? Load128Aligned(q) : Load128(q));
    if constexpr (kAlignedDst) {
      Store128Aligned(d, r);
    } else {
      Store128(d, r);
    }
  } else if constexpr (kBytes == 8) {
    Store64(d, op(bytes, Load64(p), Load64(q)));
  } else {
    static_assert(kBytes == 4, "piece");
    Store32(d, op(bytes, Load32(p), Load32(q)));
  }
}

// One row of W bytes (a multiple of 4): pieces of kPiece bytes while they fit, then one piece of each smaller
// size that the rest still needs, so that every row is read and written for exactly its width.
template <int W, int kPiece, bool kAlignedDst = false, bool kAlignedB = false, class Op>
inline void PieceRow(uint8_t* d, const uint8_t* p, const uint8_t* q, const Op& op) {
  static_assert(W % 4 == 0 && (kPiece == 4 || kPiece == 8 || kPiece == 16 || kPiece == 32), "piece");
  constexpr int kWide = W / kPiece * kPiece;
  OVX_SIMD_UNROLL
  for (int x = 0; x < kWide; x += kPiece) AveragePiece<kPiece, kAlignedDst, kAlignedB>(d + x, p + x, q + x, op);
  if constexpr (W > kWide) PieceRow<W - kWide, kPiece / 2, kAlignedDst, kAlignedB>(d + kWide, p + kWide, q + kWide, op);
}

// Two rows a step over a height given at run time (every height is even; the first step always runs):
// `rows(d, ds, p, sa, q, sb)` does rows r and r + 1.
template <class Rows>
inline void ForRowPairs(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                        int height, const Rows& rows) {
  do {
    rows(dst, ds, a, sa, b, sb);
    dst += 2 * ds, a += 2 * sa, b += 2 * sb;
    height -= 2;
  } while (height > 0);
}

// The same with `row(d, p, q)` on row r, then on row r + 1.
template <class Row>
inline void ForEachRowInPairs(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b,
                              ptrdiff_t sb, int height, const Row& row) {
  ForRowPairs(dst, ds, a, sa, b, sb, height,
              [&](uint8_t* d, ptrdiff_t e, const uint8_t* p, ptrdiff_t s, const uint8_t* q, ptrdiff_t t) {
                row(d, p, q);
                row(d + e, p + s, q + t);
              });
}

template <int W, int H>
inline void Average(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                    int weight) {
  const int pair = (weight & 0xFFFF) | static_cast<int>((64u - static_cast<uint32_t>(weight)) << 16);
#if defined(__AVX2__)
  if constexpr (W == 16 && H % 2 == 0) {
    const V256 wv = Splat32(V256{}, pair), round = Splat32(V256{}, 32);
    OVX_SIMD_UNROLL
    for (int y = 0; y < H; y += 2, dst += 2 * ds, a += 2 * sa, b += 2 * sb) {
      const V256 r = AverageVector(Load128x2(a, a + sa), Load128x2(b, b + sb), weight, wv, round);
      Store128(dst, Lo128(r));
      Store128(dst + ds, Hi128(r));
    }
    return;
  }
#endif
  static_assert(W == 4 || W == 8 || W % 16 == 0, "width");
  const V128 wv = Splat32(V128{}, pair), round = Splat32(V128{}, 32);
  const auto op = [&](auto, V128 x, V128 y) { return AverageVector(x, y, weight, wv, round); };
  OVX_SIMD_UNROLL
  for (int y = 0; y < H; ++y, dst += ds, a += sa, b += sb) PieceRow<W, 16>(dst, a, b, op);
}

// Row-loop cores over a height given at run time, two rows a step (every height is even; the first step
// always runs). kPiece is the bytes one load takes while the row has them: 4 or 8 for the forms that work
// in 64-bit halves, 16 or 32 otherwise; the rest of a row takes the smaller pieces it needs.
//
// The rounded mean (a + b + 1) >> 1 of a piece.
struct MeanOp {
  template <class N, class V>
  V operator()(N, V p, V q) const {
    return AvgU8(p, q);
  }
};

// One row of the rounded mean. kAlignedDst stores the 16- and 32-byte pieces aligned; kAlignedB also reads
// the second source's 16-byte pieces aligned.
template <int W, int kPiece, bool kAlignedDst = false, bool kAlignedB = false>
inline void AverageRow(uint8_t* d, const uint8_t* p, const uint8_t* q) {
  static_assert(kPiece >= 16 || !(kAlignedDst || kAlignedB), "aligned pieces are 16 or 32 bytes");
  static_assert(kPiece != 32 || (W % 32 == 0 && !kAlignedB), "32-byte pieces fill the row");
  PieceRow<W, kPiece, kAlignedDst, kAlignedB>(d, p, q, MeanOp{});
}

// Plain core: the rounded mean (a + b + 1) >> 1, whatever the weight.
template <int W, int kPiece, bool kAlignedDst = false, bool kAlignedB = false>
inline void AverageCore(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                        int height) {
  ForEachRowInPairs(dst, ds, a, sa, b, sb, height, [](uint8_t* d, const uint8_t* p, const uint8_t* q) {
    AverageRow<W, kPiece, kAlignedDst, kAlignedB>(d, p, q);
  });
}

// Weighted multiply form: zero-extended samples times w and 64 - w in 16-bit lanes (the low 16 bits of
// the weight, the complement wrapping at 16 bits), plus 32, shifted right by 6 and clipped to 0..255. The
// products and their sum stay within 16 bits for weights -64..128, where the form is exact. A piece of 16
// bytes takes both halves of its register, a piece of 8 or 4 the low half alone.
struct WeightedMulOp {
  V128 w, w2, round;
  explicit WeightedMulOp(int weight)
      : w(Splat16(V128{}, weight)), w2(Sub16(Splat16(V128{}, 64), w)), round(Splat16(V128{}, 32)) {}
  V128 Half(V128 x, V128 y) const { return Sra16(Add16(Add16(MulLo16(x, w), MulLo16(y, w2)), round), 6); }
  template <int kBytes>
  V128 operator()(PieceBytes<kBytes>, V128 p, V128 q) const {
    static_assert(kBytes <= 16, "the multiply form works in 128-bit registers");
    const V128 lo = Half(WidenLoU8(p), WidenLoU8(q));
    if constexpr (kBytes == 16) {
      return PackU8(lo, Half(WidenHiU8(p), WidenHiU8(q)));
    } else {
      return PackU8(lo, lo);
    }
  }
};

// The weighted core of the multiply form: pieces of kPiece (4, 8 or 16) bytes, any width that is a multiple
// of 4.
template <int W, int kPiece>
inline void WeightedCoreMul(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                            int weight, int height) {
  static_assert(kPiece == 4 || kPiece == 8 || kPiece == 16, "piece");
  const WeightedMulOp op(weight);
  ForEachRowInPairs(dst, ds, a, sa, b, sb, height,
                    [&](uint8_t* d, const uint8_t* p, const uint8_t* q) { PieceRow<W, kPiece>(d, p, q, op); });
}

#if defined(__SSSE3__)
// Weighted multiply-add form: the byte pairs (a, b) against the signed bytes (w, 64 - w), then a rounding
// high multiply by 512, which is (x + 32) >> 6 for every 16-bit x, and a clip to 0..255. Both weight bytes
// are signed, so the form holds for weights -63..127; no pair sum saturates there.
template <class V>
inline V WeightedMaddHalf(V pairs, V weights, V mul) {
  if constexpr (sizeof(V) == 16) {
    return V{_mm_mulhrs_epi16(_mm_maddubs_epi16(pairs.v, weights.v), mul.v)};
  }
#if defined(__AVX2__)
  else {
    return V{_mm256_mulhrs_epi16(_mm256_maddubs_epi16(pairs.v, weights.v), mul.v)};
  }
#endif
}

template <class V>
inline V WeightedMaddVector(V p, V q, V weights, V mul) {
  return PackU8(WeightedMaddHalf(UnpackLo8(p, q), weights, mul), WeightedMaddHalf(UnpackHi8(p, q), weights, mul));
}

// The weight pair (low byte of the weight, 64 minus it modulo 256) in every 16-bit lane. A piece of 16 or 32
// bytes takes both halves of its register, a piece of 8 or 4 the low half alone.
struct WeightedMaddOp {
  V128 weights, mul;
#if defined(__AVX2__)
  V256 weights256, mul256;
#endif
  explicit WeightedMaddOp(int weight)
      : weights(Splat16(V128{}, Pair(weight))),
        mul(Splat16(V128{}, 512))
#if defined(__AVX2__)
        ,
        weights256(Splat16(V256{}, Pair(weight))),
        mul256(Splat16(V256{}, 512))
#endif
  {
  }
  static int Pair(int weight) {
    return static_cast<int>((weight & 0xFF) | ((64u - static_cast<uint32_t>(weight)) & 0xFF) << 8);
  }
  template <int kBytes, class V>
  V operator()(PieceBytes<kBytes>, V p, V q) const {
    if constexpr (kBytes == 32) {
#if defined(__AVX2__)
      return WeightedMaddVector(p, q, weights256, mul256);
#else
      static_assert(kBytes != 32, "32-byte pieces are the AVX2 builds'");
#endif
    } else if constexpr (kBytes == 16) {
      return WeightedMaddVector(p, q, weights, mul);
    } else {
      const V r = WeightedMaddHalf(UnpackLo8(p, q), weights, mul);
      return PackU8(r, r);
    }
  }
};

// The widest piece of the multiply-add form for a row of W bytes: 32 only in AVX2 builds.
constexpr int WeightedMaddPiece(int w) {
#if defined(__AVX2__)
  if (w >= 32) return 32;
#endif
  return w >= 16 ? 16 : w >= 8 ? 8 : 4;
}

// The weighted core of the multiply-add form: pieces of kPiece bytes, any width that is a multiple of 4. In
// AVX2 builds a 16-wide row pair in 16-byte pieces shares one 256-bit register. kAlignedDst stores the 16- and
// 32-byte pieces aligned.
template <int W, bool kAlignedDst = false, int kPiece = WeightedMaddPiece(W)>
inline void WeightedCoreMadd(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                             int weight, int height) {
  const WeightedMaddOp op(weight);
#if defined(__AVX2__)
  if constexpr (W == 16 && kPiece == 16) {
    // Row 0 in the low 128-bit lane, row 1 in the high one.
    return ForRowPairs(dst, ds, a, sa, b, sb, height,
                       [&](uint8_t* d, ptrdiff_t e, const uint8_t* p, ptrdiff_t s, const uint8_t* q, ptrdiff_t t) {
                         const V256 r =
                             WeightedMaddVector(Load128x2(p, p + s), Load128x2(q, q + t), op.weights256, op.mul256);
                         Store128(d, Lo128(r));
                         Store128(d + e, Hi128(r));
                       });
  }
#endif
  ForEachRowInPairs(dst, ds, a, sa, b, sb, height, [&](uint8_t* d, const uint8_t* p, const uint8_t* q) {
    PieceRow<W, kPiece, kAlignedDst>(d, p, q, op);
  });
}
#endif

// The mean of two intermediate predictions (14-bit samples with the offset -8192 each) as pixels:
// (a + b + 16448) >> 7, clipped, with the sum formed in 32 bits (a pair multiply-add with ones), so that no
// pair of 16-bit inputs wraps. Widths 2, 4, 8 and multiples of 16.
template <int W, int H>
inline void AverageIntermediates(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* a, ptrdiff_t a_stride,
                                 const int16_t* b, ptrdiff_t b_stride) {
  const __m128i ones = _mm_set1_epi16(1), round = _mm_set1_epi32(2 * 8192 + 64);
  // Eight sums of x and y as 16-bit results of the shift (they fit: at most 65534 + 16448 >> 7).
  const auto eight = [&](__m128i x, __m128i y) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, y), ones), round), 7);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, y), ones), round), 7);
    return _mm_packs_epi32(lo, hi);
  };
  const auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  OVX_SIMD_UNROLL
  for (int y = 0; y < H; ++y) {
    const int16_t* p = a + y * a_stride;
    const int16_t* q = b + y * b_stride;
    uint8_t* d = dst + y * dst_stride;
    if constexpr (W % 16 == 0) {
      OVX_SIMD_UNROLL
      for (int x = 0; x < W; x += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_packus_epi16(eight(load(p + x), load(q + x)), eight(load(p + x + 8), load(q + x + 8))));
      }
    } else if constexpr (W == 8) {
      const __m128i r = eight(load(p), load(q));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(r, r));
    } else {
      // Rows of four or two samples: loads of exactly the row.
      __m128i x, z;
      if constexpr (W == 4) {
        x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        z = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
      } else {
        x = Load32(p).v;
        z = Load32(q).v;
      }
      const __m128i r = eight(x, z);
      const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
      std::memcpy(d, &out, W);
    }
  }
}

// Averages of two sources that share one row stride, beside the plain row-pair core above. The rule that
// chooses between the plain core and the line-split body is AverageLineSplits (average_split.h).
using ovx::simd::AverageLineSplits;

// A dispatcher for lines of kLine bytes: the line-split body kSplit where AverageLineSplits says so, the
// plain kernel kPlain otherwise. Either encoder's kernel type: the strides are what its kernels take.
template <int W, uintptr_t kLine, auto kPlain, auto kSplit, class Stride>
inline void AverageByLine(uint8_t* dst, Stride ds, const uint8_t* a, Stride ss, const uint8_t* b, int height) {
  if (AverageLineSplits(W, kLine, reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b)))
    return kSplit(dst, ds, a, ss, b, height);
  kPlain(dst, ds, a, ss, b, height);
}

// The line-split body: each source row read only as aligned 8-byte words q0, q1 and rebuilt as
// (q0 >> s) | (q1 << (64 - s)), s = 8 (address mod 8), so that no load straddles a line. The shifts are set
// by the first row (a stride that is a multiple of 8 keeps them right and the loads aligned); one row a
// pass, any height of 1 or more. Width 12 reads as width 16 and writes its 12 bytes.
template <int W>
inline void AverageLineSplit(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t ss, const uint8_t* b, int height) {
  static_assert(W == 8 || W == 12 || W == 16 || W == 20, "width");
  const auto ua = reinterpret_cast<uintptr_t>(a), ub = reinterpret_cast<uintptr_t>(b);
  const __m128i sa = _mm_cvtsi32_si128(static_cast<int>(8 * (ua & 7)));
  const __m128i sb = _mm_cvtsi32_si128(static_cast<int>(8 * (ub & 7)));
  const __m128i bits = _mm_cvtsi32_si128(64);
  const __m128i ca = _mm_sub_epi64(bits, sa), cb = _mm_sub_epi64(bits, sb);
  const uint8_t* wa = a - (ua & 7);
  const ptrdiff_t distance = (b - (ub & 7)) - wa;
  const auto rebuild = [](const uint8_t* p, __m128i s, __m128i c) {
    return V128{_mm_or_si128(_mm_srl_epi64(Load64(p).v, s), _mm_sll_epi64(Load64(p + 8).v, c))};
  };
  do {
    OVX_SIMD_UNROLL
    for (int x = 0; x < W; x += 8) {
      const V128 r = AvgU8(rebuild(wa + x, sa, ca), rebuild(wa + distance + x, sb, cb));
      if (W - x >= 8)
        Store64(dst + x, r);
      else
        Store32(dst + x, r);
    }
    wa += ss;
    dst += ds;
  } while (--height > 0);
}

#if defined(__SSSE3__)
// One realign loop: 16 bytes a row from the sources' aligned 16-byte blocks, the first taken kShiftA bytes
// in and the second kShiftB bytes in (a byte-align by a constant, so each pair of shifts is a loop of its
// own); aligned stores, one row a pass, any height of 1 or more. The stride keeps the shifts for every row
// when it is a multiple of 16.
template <int kShiftA, int kShiftB>
inline void AverageRealignRows(uint8_t* dst, ptrdiff_t ds, const uint8_t* block_a, ptrdiff_t ss, const uint8_t* block_b,
                               int height) {
  const auto row = [](const uint8_t* p, auto shift) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (decltype(shift)::value == 0)
      return lo;
    else
      return _mm_alignr_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + 16)), lo, decltype(shift)::value);
  };
  const ptrdiff_t distance = block_b - block_a;
  do {
    const __m128i x = row(block_a, std::integral_constant<int, kShiftA>{});
    const __m128i y = row(block_a + distance, std::integral_constant<int, kShiftB>{});
    _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_avg_epu8(x, y));
    block_a += ss;
    dst += ds;
  } while (--height > 0);
}
#endif

#if defined(__AVX2__)
// Rows of 32 bytes in pairs: unaligned 32-byte loads, aligned stores (destination rows on 32-byte
// boundaries); the height is even and the first pair always runs. The plain core in its 32-byte pieces.
inline void AverageRowPairs32(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t ss, const uint8_t* b,
                              int height) {
  AverageCore<32, 32, true>(dst, ds, a, ss, b, ss, height);
}
#endif

}  // namespace ovx::simd::OVX_SIMD_NS
