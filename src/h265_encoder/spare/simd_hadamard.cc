// SA8D and SATD variants on the butterflies of simd/hadamard.h. A transform body returns eight 16-bit lanes
// whose total is half the absolute coefficient sum of what it transformed (no lane exceeds 20400 for an 8x8
// tile, 8160 for the 4x4 blocks of an 8x8 strip); the entries widen the lanes to 32 bits before they add the
// lanes of two bodies, so every cost is exact. Each body reads its rows from the two cursors and leaves them
// on the rows below, so the tiles of a column follow one another without positions computed again.
#include <immintrin.h>

#include "h265_encoder/spare/hadamard_variants.h"
#include "simd/hadamard.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

namespace vs = ovx::simd::OVX_SIMD_NS;
using vs::V128;

using Cursor = const uint8_t*;
using Sa8dCore = V128 (*)(Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2);

// The sum of eight 16-bit lanes of at most 32767 each, in 32 bits.
[[maybe_unused]] inline V128 Widen(V128 lanes) { return vs::Madd16(lanes, vs::Splat16(lanes, vs::WordOnes)); }

// The 8x8 transform in the row-lane layout: the rows are widened and subtracted, transformed down the
// columns, transposed and transformed along the rows; the last horizontal stage is a pair maximum, so each
// lane holds the eight coefficients of one vertical index.
[[maybe_unused]] inline V128 RowLanes(Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) {
  V128 r[8];
  for (int i = 0; i < 8; ++i) r[i] = vs::LoadDiff(V128{}, p1 + i * s1, p2 + i * s2);
  p1 += 8 * s1;
  p2 += 8 * s2;
  return vs::Hadamard8x8HalfAbs(r);
}

// The SA8D of W x H rounded per 8x8 tile, for the 8x8, 8x16 and 16x8 entries.
template <int W, int H, Sa8dCore kCore>
uint32_t Sa8dTiles(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  uint32_t cost = 0;
  for (int x = 0; x < W; x += 8) {
    Cursor p1 = pix1 + x, p2 = pix2 + x;
    for (int y = 0; y < H; y += 8)
      cost += (static_cast<uint32_t>(vs::HSum32(Widen(kCore(p1, stride1, p2, stride2)))) + 1) >> 1;
  }
  return cost;
}

// The SA8D of W x H rounded per 16x16 group: each group's four tiles in 32-bit lanes, one rounding.
template <int W, int H, Sa8dCore kCore>
uint32_t Sa8dGroups(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  uint32_t cost = 0;
  for (int gy = 0; gy < H; gy += 16)
    for (int gx = 0; gx < W; gx += 16) {
      V128 acc = vs::Zero128();
      for (int x = 0; x < 16; x += 8) {
        Cursor p1 = pix1 + gy * stride1 + gx + x, p2 = pix2 + gy * stride2 + gx + x;
        acc = vs::Add32(acc, Widen(kCore(p1, stride1, p2, stride2)));
        acc = vs::Add32(acc, Widen(kCore(p1, stride1, p2, stride2)));
      }
      cost += (static_cast<uint32_t>(vs::HSum32(acc)) + 1) >> 1;
    }
  return cost;
}

template <int W, int H, Sa8dCore kSmall, Sa8dCore kTile>
uint32_t Sa8dEntry(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  if constexpr (W == 8 && H == 8)
    return Sa8dTiles<8, 8, kSmall>(pix1, stride1, pix2, stride2);
  else if constexpr (W == 16 && H == 16)
    return Sa8dGroups<16, 16, kSmall>(pix1, stride1, pix2, stride2);
  else if constexpr (W == 8 || H == 8)
    return Sa8dTiles<W, H, kTile>(pix1, stride1, pix2, stride2);
  else
    return Sa8dGroups<W, H, kTile>(pix1, stride1, pix2, stride2);
}

#if defined(__SSSE3__)
// The distance-4 horizontal stage of the pair-lane transform. After the multiply-add a row holds the four
// pair sums s0..s3 in words 0-3 and the four pair differences d0..d3 in words 4-7; s0 meets s2 and s1
// meets s3 (the 32-bit units 0 and 1 exchanged), the sums stay in the even units, the differences go to
// the odd ones.
inline V128 PairStage4(V128 x) {
  const __m128i y = _mm_shuffle_epi32(x.v, 0xB1);
  const __m128i sum = _mm_add_epi16(x.v, y), diff = _mm_sub_epi16(y, x.v);
#if defined(__SSE4_1__)
  return {_mm_blend_epi16(sum, diff, 0xCC)};
#else
  const __m128i odd = _mm_set_epi32(-1, 0, -1, 0);
  return {_mm_or_si128(_mm_andnot_si128(odd, sum), _mm_and_si128(odd, diff))};
#endif
}

// The 8x8 transform in the pair-lane layout: the multiply-add of each row against the pair multipliers
// takes the first horizontal stage with the load, the three vertical stages follow, then the distance-4
// stage, and the distance-2 stage is the pair maximum of neighbouring words.
[[maybe_unused]] inline V128 PairLanes(Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) {
  const __m128i signs = vs::SatdSigns(vs::AvcEncConstSignPairs8);
  V128 r[8];
  for (int i = 0; i < 8; ++i) r[i] = vs::SatdRowMadd8(p1 + i * s1, p2 + i * s2, signs);
  p1 += 8 * s1;
  p2 += 8 * s2;
  for (int s = 1; s < 8; s <<= 1)
    for (int i = 0; i < 8; i += 2 * s)
      for (int j = i; j < i + s; ++j) vs::Butterfly(r[j], r[j + s]);
  V128 m[4];
  for (int k = 0; k < 4; ++k)
    m[k] = vs::SatdPairMax(vs::Abs16(PairStage4(r[2 * k])), vs::Abs16(PairStage4(r[2 * k + 1])));
  return vs::Add16(vs::Add16(m[0], m[1]), vs::Add16(m[2], m[3]));
}
#endif

// SATD: one pass of four rows of an 8-column strip, both 4x4 blocks; lanes of at most 4080.
[[maybe_unused]] inline V128 SatdPass(Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) {
  V128 r[4];
  for (int i = 0; i < 4; ++i) r[i] = vs::LoadDiff(V128{}, p1 + i * s1, p2 + i * s2);
  p1 += 4 * s1;
  p2 += 4 * s2;
  return vs::Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3]);
}

// The pass's lanes zero-extended and added to four 32-bit lanes.
[[maybe_unused]] inline V128 AddWidened(V128 acc, V128 lanes) {
  const V128 zero = vs::Zero128();
  return vs::Add32(acc, vs::Add32(vs::UnpackLo16(lanes, zero), vs::UnpackHi16(lanes, zero)));
}

// The 4x8 block: rows r and r + 4 side by side, the top 4x4 block in lanes 0-3 and the bottom one in 4-7.
// Without the second group of rows (4x4) the high lanes are zero in both blocks.
template <int H>
[[maybe_unused]] uint32_t SatdNarrow(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  V128 r[4];
  for (int i = 0; i < 4; ++i) {
    V128 a = vs::Load32(pix1 + i * stride1), b = vs::Load32(pix2 + i * stride2);
    if constexpr (H == 8) {
      a = vs::UnpackLo32(a, vs::Load32(pix1 + (i + 4) * stride1));
      b = vs::UnpackLo32(b, vs::Load32(pix2 + (i + 4) * stride2));
    }
    r[i] = vs::Sub16(vs::WidenLoU8(a), vs::WidenLoU8(b));
  }
  return static_cast<uint32_t>(vs::HSum32(Widen(vs::Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3]))));
}

#define H265E_SA8D_DEFINE(NAME, W, H, SMALL, TILE)                                                \
  uint32_t NAME(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) { \
    return Sa8dEntry<W, H, &SMALL, &TILE>(pix1, stride1, pix2, stride2);                          \
  }

// The SATD entries of one form, on its three bodies: an 8x8 tile into 16-bit lanes, an 8x4 strip into
// 32-bit lanes, and an 8x8 tile into 32-bit lanes, which is one pass followed by the 8x4 body.
using SatdBody = V128 (*)(V128 acc, Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2);

template <int W, int H, SatdBody kAcc16, SatdBody k8x4, SatdBody kAcc32>
uint32_t SatdEntry(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  if constexpr (W == 4) {
    return SatdNarrow<H>(pix1, stride1, pix2, stride2);
  } else if constexpr (H == 4) {
    Cursor p1 = pix1, p2 = pix2;
    return static_cast<uint32_t>(vs::HSum32(k8x4(vs::Zero128(), p1, stride1, p2, stride2)));
  } else if constexpr (W == 8 && H == 8) {
    Cursor p1 = pix1, p2 = pix2;
    return static_cast<uint32_t>(vs::HSum32(Widen(kAcc16(vs::Zero128(), p1, stride1, p2, stride2))));
  } else {
    V128 acc = vs::Zero128();
    for (int x = 0; x < W; x += 8) {
      Cursor p1 = pix1 + x, p2 = pix2 + x;
      for (int y = 0; y < H; y += 8) acc = kAcc32(acc, p1, stride1, p2, stride2);
    }
    return static_cast<uint32_t>(vs::HSum32(acc));
  }
}

[[maybe_unused]] inline V128 SatdAcc16(V128 acc, Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) {
  acc = vs::Add16(acc, SatdPass(p1, s1, p2, s2));
  return vs::Add16(acc, SatdPass(p1, s1, p2, s2));
}

[[maybe_unused]] inline V128 SatdAcc8x4(V128 acc, Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) {
  return AddWidened(acc, SatdPass(p1, s1, p2, s2));
}

}  // namespace

#define H265E_SATD_DEFINE(NAME, W, H, ACC16, STRIP, ACC32)                                        \
  uint32_t NAME(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) { \
    return SatdEntry<W, H, &ACC16, &STRIP, &ACC32>(pix1, stride1, pix2, stride2);                 \
  }

// The named bodies of each form. The SSE2 and the unpacking SSSE3 forms widen and subtract; the SSSE3 form
// takes its 8x8 and 16x16 entries on the pair-lane body and the other sizes on the row-lane one.
#define H265E_SA8D_BODY(NAME, IMPL)                                                              \
  namespace {                                                                                    \
  V128 NAME(Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) { return IMPL(p1, s1, p2, s2); } \
  }

// The three named SATD bodies of a form that widens and subtracts.
#define H265E_SATD_BODIES(ACC16, STRIP, ACC32)                                                                         \
  namespace {                                                                                                          \
  V128 ACC16(V128 acc, Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) { return SatdAcc16(acc, p1, s1, p2, s2); }  \
  V128 STRIP(V128 acc, Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) { return SatdAcc8x4(acc, p1, s1, p2, s2); } \
  V128 ACC32(V128 acc, Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) {                                           \
    return STRIP(AddWidened(acc, SatdPass(p1, s1, p2, s2)), p1, s1, p2, s2);                                           \
  }                                                                                                                    \
  }

#if defined(OVX_SIMD_ISA_sse2)
H265E_SA8D_BODY(Sa8dCore8x8_Sse2, RowLanes)
H265E_SA8D_BODY(Sa8dCore8x8Tile_Sse2, RowLanes)
H265E_SA8D_SSE2_LIST(H265E_SA8D_DEFINE, Sa8dCore8x8_Sse2, Sa8dCore8x8Tile_Sse2)
#endif

#if defined(OVX_SIMD_ISA_ssse3)
H265E_SA8D_BODY(Sa8dCore8x8_Ssse3Unpack, RowLanes)
H265E_SA8D_BODY(Sa8dCore8x8Tile_Ssse3Unpack, RowLanes)
H265E_SA8D_BODY(Sa8dCore8x8_Ssse3, PairLanes)
H265E_SA8D_BODY(Sa8dCore8x8Tile_Ssse3, RowLanes)
H265E_SA8D_SSSE3_UNPACK_LIST(H265E_SA8D_DEFINE, Sa8dCore8x8_Ssse3Unpack, Sa8dCore8x8Tile_Ssse3Unpack)
H265E_SA8D_SSSE3_LIST(H265E_SA8D_DEFINE, Sa8dCore8x8_Ssse3, Sa8dCore8x8Tile_Ssse3)
H265E_SATD_BODIES(SatdCore8x8Acc16_Ssse3Unpack, SatdCore8x4_Ssse3Unpack, SatdCore8x8Acc32_Ssse3Unpack)
H265E_SATD_SSSE3_UNPACK_LIST(H265E_SATD_DEFINE, SatdCore8x8Acc16_Ssse3Unpack, SatdCore8x4_Ssse3Unpack,
                             SatdCore8x8Acc32_Ssse3Unpack)
#endif

#if defined(OVX_SIMD_ISA_sse41)
H265E_SA8D_BODY(Sa8dCore8x8PairLanes_Sse4, PairLanes)
H265E_SA8D_BODY(Sa8dCore8x8RowLanes_Sse4, RowLanes)
H265E_SA8D_SSE4_LIST(H265E_SA8D_DEFINE, Sa8dCore8x8PairLanes_Sse4, Sa8dCore8x8RowLanes_Sse4)
#endif

#if defined(OVX_SIMD_ISA_avx)
H265E_SA8D_BODY(Sa8dCore8x8PairLanes_Avx, PairLanes)
H265E_SA8D_BODY(Sa8dCore8x8RowLanes_Avx, RowLanes)
H265E_SA8D_AVX_LIST(H265E_SA8D_DEFINE, Sa8dCore8x8PairLanes_Avx, Sa8dCore8x8RowLanes_Avx)
#endif

#if defined(OVX_SIMD_ISA_xop)
H265E_SA8D_BODY(Sa8dCore8x8PairLanes_Xop, PairLanes)
H265E_SA8D_BODY(Sa8dCore8x8RowLanes_Xop, RowLanes)
H265E_SA8D_XOP_LIST(H265E_SA8D_DEFINE, Sa8dCore8x8PairLanes_Xop, Sa8dCore8x8RowLanes_Xop)
H265E_SATD_BODIES(SatdCore8x8Acc16_Xop, SatdCore8x4_Xop, SatdCore8x8Acc32_Xop)
H265E_SATD_XOP_LIST(H265E_SATD_DEFINE, SatdCore8x8Acc16_Xop, SatdCore8x4_Xop, SatdCore8x8Acc32_Xop)
#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

// Rows r and r + 4 of a block, each 8-sample row in both quadwords of its half: after the multiply-add the
// low half holds row r's first horizontal stage and the high half row r + 4's.
inline __m256i RowPairMadd(const uint8_t* a, ptrdiff_t s4, __m256i signs) {
  const auto dup = [](const uint8_t* p) {
    return _mm_castpd_si128(_mm_movedup_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))));
  };
  const __m256i ra = _mm256_inserti128_si256(_mm256_castsi128_si256(dup(a)), dup(a + s4), 1);
  return _mm256_maddubs_epi16(ra, signs);
}

inline void Butterfly256(__m256i& a, __m256i& b) {
  const __m256i s = _mm256_add_epi16(a, b);
  b = _mm256_sub_epi16(a, b);
  a = s;
}

// The pair-lane 8x8 transform with rows r and r + 4 in the two halves of one vector: two vertical stages
// between the four vectors, the third between the halves, then the horizontal stages as in the 128-bit
// body; the two halves' lanes are added at the end.
V128 Sa8dCore8x8PairLanes_Avx2(Cursor& p1, ptrdiff_t s1, Cursor& p2, ptrdiff_t s2) {
  const __m256i signs = _mm256_load_si256(reinterpret_cast<const __m256i*>(vs::AvcEncConstSignPairs8));
  __m256i r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = _mm256_sub_epi16(RowPairMadd(p1 + i * s1, 4 * s1, signs), RowPairMadd(p2 + i * s2, 4 * s2, signs));
  p1 += 8 * s1;
  p2 += 8 * s2;
  Butterfly256(r[0], r[1]);
  Butterfly256(r[2], r[3]);
  Butterfly256(r[0], r[2]);
  Butterfly256(r[1], r[3]);
  __m256i m = _mm256_setzero_si256();
  for (int k = 0; k < 4; k += 2) {
    __m256i x[2];
    for (int j = 0; j < 2; ++j) {
      // Rows r and r + 4: their sum in the low half, their difference in the high half.
      const __m256i swapped = _mm256_permute4x64_epi64(r[k + j], 0x4E);
      const __m256i v =
          _mm256_blend_epi32(_mm256_add_epi16(r[k + j], swapped), _mm256_sub_epi16(swapped, r[k + j]), 0xF0);
      const __m256i y = _mm256_shuffle_epi32(v, 0xB1);
      x[j] = _mm256_abs_epi16(_mm256_blend_epi16(_mm256_add_epi16(v, y), _mm256_sub_epi16(y, v), 0xCC));
    }
    const __m256i even = _mm256_blend_epi16(x[0], x[1], 0xAA);
    const __m256i swapped = _mm256_or_si256(_mm256_srli_epi32(x[0], 16), _mm256_slli_epi32(x[1], 16));
    m = _mm256_add_epi16(m, _mm256_max_epi16(even, swapped));
  }
  return {_mm_add_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1))};
}

}  // namespace

uint32_t Sa8d8x8_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  return Sa8dTiles<8, 8, &Sa8dCore8x8PairLanes_Avx2>(pix1, stride1, pix2, stride2);
}

// The four tiles in the order top-left, top-right, bottom-right, bottom-left, their lanes widened to 32 bits.
uint32_t Sa8dCore16x16_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  Cursor p1 = pix1, p2 = pix2;
  V128 acc = Widen(Sa8dCore8x8PairLanes_Avx2(p1, stride1, p2, stride2));
  Cursor q1 = pix1 + 8, q2 = pix2 + 8;
  acc = vs::Add32(acc, Widen(Sa8dCore8x8PairLanes_Avx2(q1, stride1, q2, stride2)));
  acc = vs::Add32(acc, Widen(Sa8dCore8x8PairLanes_Avx2(q1, stride1, q2, stride2)));
  acc = vs::Add32(acc, Widen(Sa8dCore8x8PairLanes_Avx2(p1, stride1, p2, stride2)));
  return (static_cast<uint32_t>(vs::HSum32(acc)) + 1) >> 1;
}

uint32_t Sa8d16x16_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  return Sa8dCore16x16_Avx2(pix1, stride1, pix2, stride2);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
