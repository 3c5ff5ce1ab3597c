// Pixel kernels of the encoder on the shared families, compiled once per instruction set: SAD against one,
// three or four candidates and SATD with the source block at its fixed stride of 64, SSD, block sums,
// copies and averages.
#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/primitives/simd_var_core.h"
#include "simd/average.h"
#include "simd/chroma_x3.h"
#include "simd/copy.h"
#include "simd/hadamard.h"
#include "simd/sad.h"
#include "simd/ssd.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

template <int W, int H>
uint32_t Sad(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  return static_cast<uint32_t>(v::Sad<W, H>(a, a_stride, b, b_stride));
}

template <int W, int H>
void SadX3(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, ptrdiff_t c_stride,
           int32_t scores[3]) {
  const uint8_t* const refs[3] = {c0, c1, c2};
  v::SadN<W, H, 3>(src, kSourceStride, refs, c_stride, scores);
}

template <int W, int H>
void SadX4(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3,
           ptrdiff_t c_stride, int32_t scores[4]) {
  const uint8_t* const refs[4] = {c0, c1, c2, c3};
  v::SadN<W, H, 4>(src, kSourceStride, refs, c_stride, scores);
}

// The SATD bodies of the 128-bit sets, each named after the set it is built for. They work on the
// cursors of their size kernel (the current row of each block and its stride) and move them down.
#if defined(OVX_SIMD_ISA_sse2)
#define H265E_SATD_CORE_8X4 SatdCore8x4_Sse2
#define H265E_SATD_CORE_ACC32 SatdCore8x8Acc32_Sse2
#define H265E_SATD_CORE_ACC16 SatdCore8x8Acc16_Sse2
#elif defined(OVX_SIMD_ISA_ssse3)
#define H265E_SATD_CORE_8X4 SatdCore8x4_Ssse3
#define H265E_SATD_CORE_ACC32 SatdCore8x8Acc32_Ssse3
#define H265E_SATD_CORE_ACC16 SatdCore8x8Acc16_Ssse3
#elif defined(OVX_SIMD_ISA_sse41)
#define H265E_SATD_CORE_8X4 SatdCore8x4_Sse4
#define H265E_SATD_CORE_ACC32 SatdCore8x8Acc32_Sse4
#define H265E_SATD_CORE_ACC16 SatdCore8x8Acc16_Sse4
#elif defined(OVX_SIMD_ISA_avx)
#define H265E_SATD_CORE_8X4 SatdCore8x4_Avx
#define H265E_SATD_CORE_ACC32 SatdCore8x8Acc32_Avx
#define H265E_SATD_CORE_ACC16 SatdCore8x8Acc16_Avx
#endif

namespace {
// The current row of each block of a SATD and its stride.
struct SatdCursors {
  const uint8_t* a;
  ptrdiff_t sa;
  const uint8_t* b;
  ptrdiff_t sb;
};
}  // namespace

#if defined(H265E_SATD_CORE_8X4)
namespace {

// The two 4x4 blocks of columns 0..7 of the next four rows: per 16-bit lane, half-sums whose total is their
// SATD (each lane at most 4,080). The cursors move 4 rows down.
[[gnu::always_inline]] inline v::V128 SatdPiece8x4(SatdCursors& c) {
#if defined(__SSSE3__)
  // The byte-pair multiply-add takes the first horizontal butterfly with the load.
  const v::V128 half = v::SatdMaddPiece8x4(c.a, c.sa, c.b, c.sb);
  c.a += 4 * c.sa;
  c.b += 4 * c.sb;
  return half;
#else
  const v::V128 tag{};
  const v::V128 r0 = v::LoadDiff(tag, c.a, c.b);
  const v::V128 r1 = v::LoadDiff(tag, c.a + c.sa, c.b + c.sb);
  const v::V128 r2 = v::LoadDiff(tag, c.a + 2 * c.sa, c.b + 2 * c.sb);
  const v::V128 r3 = v::LoadDiff(tag, c.a + 3 * c.sa, c.b + 3 * c.sb);
  c.a += 4 * c.sa;
  c.b += 4 * c.sb;
  return v::Hadamard4x4HalfAbs(r0, r1, r2, r3);
#endif
}

// One 8x4 piece added into the four 32-bit lanes.
[[gnu::always_inline]] inline v::V128 H265E_SATD_CORE_8X4(SatdCursors& c, v::V128 acc) {
  return v::Add32(acc, v::Madd16(SatdPiece8x4(c), v::Splat16(acc, v::WordOnes)));
}
// The 8x8 block of the next eight rows into the 32-bit lanes: its first four rows, then the 8x4 body.
[[gnu::always_inline]] inline v::V128 H265E_SATD_CORE_ACC32(SatdCursors& c, v::V128 acc) {
  acc = H265E_SATD_CORE_8X4(c, acc);
  return H265E_SATD_CORE_8X4(c, acc);
}
// The same 8x8 block into eight 16-bit lanes (at most 8,160 each).
[[gnu::always_inline]] inline v::V128 H265E_SATD_CORE_ACC16(SatdCursors& c, v::V128 acc) {
  acc = v::Add16(acc, SatdPiece8x4(c));
  return v::Add16(acc, SatdPiece8x4(c));
}
}  // namespace
#endif

#if defined(OVX_SIMD_ISA_sse2)
// The MMX2 slot's bodies, in SSE2 registers: 16-bit lanes throughout (at most 32,640 a lane, the whole
// 16x16 block), walked in 16x4 stripes or 8x8 steps that end 4 rows down.
namespace {
// The four 4x4 blocks of columns 0..15 of the current four rows; the cursors stay.
[[gnu::always_inline]] inline v::V128 SatdCore16x4_Mmx2(const SatdCursors& c, v::V128 acc) {
  SatdCursors left = c;
  SatdCursors right{c.a + 8, c.sa, c.b + 8, c.sb};
  acc = v::Add16(acc, SatdPiece8x4(left));
  return v::Add16(acc, SatdPiece8x4(right));
}
// The two 4x4 blocks of columns 0..7 of the current four rows; the cursors stay.
[[gnu::always_inline]] inline v::V128 SatdCore8x4_Mmx2(const SatdCursors& c, v::V128 acc) {
  SatdCursors rows = c;
  return v::Add16(acc, SatdPiece8x4(rows));
}
// Eight rows: four, the cursors 4 rows down, then the four there through the 8x4 body.
[[gnu::always_inline]] inline v::V128 SatdCore8x8_Mmx2(SatdCursors& c, v::V128 acc) {
  acc = SatdCore8x4_Mmx2(c, acc);
  c.a += 4 * c.sa;
  c.b += 4 * c.sb;
  return SatdCore8x4_Mmx2(c, acc);
}
}  // namespace

template <int W, int H>
int32_t SatdBlockMmx2(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  if constexpr (W == 4) {
    return v::Satd<W, H>(a, a_stride, b, b_stride);
  } else {
    static_assert((W == 16 && H % 4 == 0) || (W == 8 && H <= 16), "block size");
    const v::V128 zero = v::Zero128();
    SatdCursors c{a, a_stride, b, b_stride};
    v::V128 acc = zero;
    if constexpr (W == 16) {
      for (int y = 0; y < H; y += 4) {
        acc = SatdCore16x4_Mmx2(c, acc);
        c.a += 4 * c.sa;
        c.b += 4 * c.sb;
      }
    } else if constexpr (H == 4) {
      acc = SatdCore8x4_Mmx2(c, acc);
    } else {
      for (int y = 0; y < H; y += 8) {
        acc = SatdCore8x8_Mmx2(c, acc);
        c.a += 4 * c.sa;
        c.b += 4 * c.sb;
      }
    }
    // Lanes widened without sign.
    return v::HSum32(v::Add32(v::UnpackLo16(acc, zero), v::UnpackHi16(acc, zero)));
  }
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
namespace {
// The AVX2 SATD bodies fill both 128-bit halves with different work: an 8-sample row r in the low half and
// row r + 4 in the high one, or one 16-sample row in both, its pair sums formed in the low half and its
// pair differences in the high one. After the two vertical stages, each adjacent lane pair (a, b) holds the
// inputs of the last horizontal butterfly, whose two absolute outputs add up to 2 max(|a|, |b|): the sum
// of the pair maxima is the SATD. Sixteen 16-bit lanes, each gaining two maxima (at most 4,080) per four
// rows of a call; they work on the cursors of their size kernel and move them eight rows down.
// Signed bytes: for 8-sample rows, (+1 eight times, then +1, -1 four times) in each half; for 16-sample
// rows, +1 sixteen times in the low half and +1, -1 eight times in the high one.
alignas(32) constexpr int8_t kSatdPairs8[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1,
                                                1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1};
alignas(32) constexpr int8_t kSatdPairs16[32] = {1, 1,  1, 1,  1, 1,  1, 1,  1, 1,  1, 1,  1, 1,  1, 1,
                                                 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1};

// The vertical stages of four first-stage rows and the pair maxima of the four results, added into acc.
[[gnu::always_inline]] inline __m256i SatdGroupAvx2(const __m256i r[4], __m256i acc) {
  const __m256i s01 = _mm256_add_epi16(r[0], r[1]), d01 = _mm256_sub_epi16(r[1], r[0]);
  const __m256i s23 = _mm256_add_epi16(r[2], r[3]), d23 = _mm256_sub_epi16(r[3], r[2]);
  const __m256i v1 = _mm256_abs_epi16(_mm256_add_epi16(s01, s23)), v2 = _mm256_abs_epi16(_mm256_sub_epi16(s23, s01));
  const __m256i v3 = _mm256_abs_epi16(_mm256_add_epi16(d01, d23)), v4 = _mm256_abs_epi16(_mm256_sub_epi16(d23, d01));
  // The maxima of v1 and v3 in the even lanes, of v2 and v4 in the odd ones.
  const auto maxima = [](__m256i even, __m256i odd) {
    return _mm256_blend_epi16(_mm256_max_epi16(even, _mm256_srli_epi32(even, 16)),
                              _mm256_max_epi16(odd, _mm256_slli_epi32(odd, 16)), 0xAA);
  };
  return _mm256_add_epi16(acc, _mm256_add_epi16(maxima(v1, v2), maxima(v3, v4)));
}

// An 8x8 area: rows 0-3 in the low halves, rows 4-7 in the high ones.
[[gnu::always_inline, maybe_unused]] inline __m256i SatdCore8x8Acc16_Avx2(SatdCursors& c, __m256i pairs, __m256i acc) {
  const auto row = [&pairs](const uint8_t* p, ptrdiff_t s) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * s));
    const __m256i both =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(lo, lo)), _mm_unpacklo_epi64(hi, hi), 1);
    return _mm256_maddubs_epi16(both, pairs);
  };
  __m256i r[4];
  for (int y = 0; y < 4; ++y) r[y] = _mm256_sub_epi16(row(c.a + y * c.sa, c.sa), row(c.b + y * c.sb, c.sb));
  c.a += 8 * c.sa;
  c.b += 8 * c.sb;
  return SatdGroupAvx2(r, acc);
}

// A 16x8 area: each 16-sample row in both halves, rows 0-3 and then rows 4-7.
[[gnu::always_inline, maybe_unused]] inline __m256i SatdCore16x8Acc16_Avx2(SatdCursors& c, __m256i pairs, __m256i acc) {
  const auto row = [&pairs](const uint8_t* p) {
    return _mm256_maddubs_epi16(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                pairs);
  };
  for (int g = 0; g < 2; ++g) {
    __m256i r[4];
    for (int y = 0; y < 4; ++y) r[y] = _mm256_sub_epi16(row(c.a + y * c.sa), row(c.b + y * c.sb));
    acc = SatdGroupAvx2(r, acc);
    c.a += 4 * c.sa;
    c.b += 4 * c.sb;
  }
  return acc;
}

// 8x8 and 8x16 on the 8x8 body, 16x8 and 16x16 on the 16x8 body. A lane ends with at most sixteen maxima
// (32,640) once the halves are joined, so the signed multiply-add with ones reads it exactly.
template <int W, int H>
int32_t SatdBlockAvx2(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  static_assert((W == 8 || W == 16) && (H == 8 || H == 16));
  SatdCursors c{a, a_stride, b, b_stride};
  const __m256i pairs = _mm256_load_si256(reinterpret_cast<const __m256i*>(W == 8 ? kSatdPairs8 : kSatdPairs16));
  __m256i acc = _mm256_setzero_si256();
  for (int y = 0; y < H; y += 8)
    acc = W == 8 ? SatdCore8x8Acc16_Avx2(c, pairs, acc) : SatdCore16x8Acc16_Avx2(c, pairs, acc);
  const __m128i joined = _mm_add_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return v::HSum32(v::V128{_mm_madd_epi16(joined, _mm_set1_epi16(1))});
}
}  // namespace
#endif

// 8-wide and wider blocks in the 128-bit sets: the 8x4 body alone for 8x4, the 16-bit 8x8 body for 8x8,
// and above that 8-column strips from left to right, each in 8x8 steps of the 32-bit body from top to
// bottom. 4-wide blocks and the other AVX2 sizes take the shared transform directly.
template <int W, int H>
int32_t SatdBlock(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
#if defined(OVX_SIMD_ISA_avx2)
  if constexpr ((W == 8 || W == 16) && (H == 8 || H == 16)) return SatdBlockAvx2<W, H>(a, a_stride, b, b_stride);
#endif
#if defined(H265E_SATD_CORE_8X4)
  if constexpr (W % 8 == 0) {
    static_assert(H == 4 ? W == 8 : H % 8 == 0, "block size");
    const v::V128 zero = v::Zero128();
    SatdCursors c{a, a_stride, b, b_stride};
    if constexpr (W == 8 && H == 4) {
      return v::HSum32(H265E_SATD_CORE_8X4(c, zero));
    } else if constexpr (W == 8 && H == 8) {
      return v::HSum32(v::Madd16(H265E_SATD_CORE_ACC16(c, zero), v::Splat16(zero, v::WordOnes)));
    } else {
      v::V128 acc = zero;
      for (int x = 0; x < W; x += 8) {
        c.a = a + x;
        c.b = b + x;
        for (int y = 0; y < H; y += 8) acc = H265E_SATD_CORE_ACC32(c, acc);
      }
      return v::HSum32(acc);
    }
  }
#endif
  return v::Satd<W, H>(a, a_stride, b, b_stride);
}

template <int W, int H>
uint32_t Satd(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  return static_cast<uint32_t>(SatdBlock<W, H>(a, a_stride, b, b_stride));
}

// The SATD of the source at stride 64 against each candidate in turn.
template <int W, int H, auto Block>
void SatdX3Of(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, ptrdiff_t c_stride,
              int32_t scores[3]) {
  const ptrdiff_t s = c_stride;
  scores[0] = Block(src, kSourceStride, c0, s);
  scores[1] = Block(src, kSourceStride, c1, s);
  scores[2] = Block(src, kSourceStride, c2, s);
}

template <int W, int H, auto Block>
void SatdX4Of(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3,
              ptrdiff_t c_stride, int32_t scores[4]) {
  const ptrdiff_t s = c_stride;
  scores[0] = Block(src, kSourceStride, c0, s);
  scores[1] = Block(src, kSourceStride, c1, s);
  scores[2] = Block(src, kSourceStride, c2, s);
  scores[3] = Block(src, kSourceStride, c3, s);
}

template <int W, int H>
void SatdX3(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, ptrdiff_t c_stride,
            int32_t scores[3]) {
  SatdX3Of<W, H, SatdBlock<W, H>>(src, c0, c1, c2, c_stride, scores);
}
template <int W, int H>
void SatdX4(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3,
            ptrdiff_t c_stride, int32_t scores[4]) {
  SatdX4Of<W, H, SatdBlock<W, H>>(src, c0, c1, c2, c3, c_stride, scores);
}

#if defined(OVX_SIMD_ISA_sse2)
template <int W, int H>
uint32_t SatdMmx2(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  return static_cast<uint32_t>(SatdBlockMmx2<W, H>(a, a_stride, b, b_stride));
}
template <int W, int H>
void SatdX3Mmx2(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, ptrdiff_t c_stride,
                int32_t scores[3]) {
  SatdX3Of<W, H, SatdBlockMmx2<W, H>>(src, c0, c1, c2, c_stride, scores);
}
template <int W, int H>
void SatdX4Mmx2(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3,
                ptrdiff_t c_stride, int32_t scores[4]) {
  SatdX4Of<W, H, SatdBlockMmx2<W, H>>(src, c0, c1, c2, c3, c_stride, scores);
}
#endif

#if defined(OVX_SIMD_ISA_sse41)
namespace {
// One 16x16 tile of the SSE4.1 64x64 form into the four 32-bit square lanes: the low eight samples of each
// row zero-extended, the high eight interleaved with zero, the second block's values subtracted.
[[gnu::always_inline]] inline __m128i SsdCore16x16_Sse4(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                                                        __m128i acc) {
  const __m128i zero = _mm_setzero_si128();
  // Four rows a step: unrolled further, the adds are regrouped into more partial sums than registers.
#pragma GCC unroll 4
  for (int y = 0; y < 16; ++y) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * sa));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y * sb));
    const __m128i lo = _mm_sub_epi16(_mm_cvtepu8_epi16(p), _mm_cvtepu8_epi16(q));
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  return acc;
}
}  // namespace
#endif

// kEvenOdd: the differences from the even and odd samples of each load (the SSE2 forms).
template <int N, bool kEvenOdd>
uint32_t Ssd(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
#if defined(OVX_SIMD_ISA_sse41)
  if constexpr (N == 64) {
    // Column strips of 16 from left to right, each tile top to bottom.
    __m128i acc = _mm_setzero_si128();
    for (int x = 0; x < N; x += 16) {
      for (int y = 0; y < N; y += 16)
        acc = SsdCore16x16_Sse4(a + y * a_stride + x, a_stride, b + y * b_stride + x, b_stride, acc);
    }
    return static_cast<uint32_t>(v::HSum32(v::V128{acc}));
  }
#endif
  return static_cast<uint32_t>(v::Ssd<N, N, kEvenOdd>(a, a_stride, b, b_stride));
}

// Sum and sum of squares: blocks of 16 and up in 16x16 tiles through the shared tile body, the sums in
// 16-bit lanes widened per strip where a lane could pass 32,767; narrower blocks a row a step, the sums
// in the 64-bit halves of a byte SAD.
template <int N>
uint64_t Var(const uint8_t* pixels, ptrdiff_t stride) {
  if constexpr (N >= 16) {
    return VarTiles<N>(pixels, stride);
  } else {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, sqr = zero;
    for (int y = 0; y < N; ++y) {
      const uint8_t* p = pixels + y * stride;
      const __m128i r = N == 8 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)) : v::Load32(p).v;
      sum = _mm_add_epi64(sum, _mm_sad_epu8(r, zero));
      const __m128i lo = _mm_unpacklo_epi8(r, zero);
      sqr = _mm_add_epi32(sqr, _mm_madd_epi16(lo, lo));
    }
    const uint32_t s = static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    const uint32_t q = static_cast<uint32_t>(v::HSum32(v::V128{sqr}));
    return s + (static_cast<uint64_t>(q) << 32);
  }
}

// The spare kernels compile this source again for the rows no table installs (H265E_SPARE_KERNELS_ONLY):
// the 32x32 and 64x64 variances, which no table stores, run on the same body there; what else is named here by
// hand is this source's alone.
#if defined(H265E_SPARE_KERNELS_ONLY) && defined(OVX_SIMD_ISA_sse2)
template uint64_t Var<32>(const uint8_t*, ptrdiff_t);
template uint64_t Var<64>(const uint8_t*, ptrdiff_t);
#endif
#if !defined(H265E_SPARE_KERNELS_ONLY)

// The three-mode 8x8 intra costs on the shared family; the edge buffer is only read.
void IntraSadX38x8(const uint8_t* src, uint8_t* edge, uint32_t costs[3]) {
  int32_t c[3];
  v::ChromaSadX3<kSourceStride>(src, edge, c);
  for (int m = 0; m < 3; ++m) costs[m] = static_cast<uint32_t>(c[m]);
}
void IntraSatdX38x8(const uint8_t* src, uint8_t* edge, uint32_t costs[3]) {
  int32_t c[3];
  v::ChromaSatdX3<kSourceStride>(src, edge, c);
  for (int m = 0; m < 3; ++m) costs[m] = static_cast<uint32_t>(c[m]);
}
#endif

template <int W, int H>
void Copy(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < H; ++y) v::CopyRow<W>(dst + y * dst_stride, src + y * src_stride);
}

template <int W, int H>
void CopySs(int16_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < H; ++y) {
    v::CopyRow<2 * W>(reinterpret_cast<uint8_t*>(dst + y * dst_stride),
                      reinterpret_cast<const uint8_t*>(src + y * src_stride));
  }
}

// The rounded mean, whatever the weight (the portable kernels' rule).
template <int W, int H>
void PixelAvg(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
              ptrdiff_t b_stride, int32_t /*weight*/) {
  v::Average<W, H>(dst, dst_stride, a, a_stride, b, b_stride, 32);
}

template <int N>
uint32_t CountNonzero(const int16_t* coeffs) {
  const __m128i zero = _mm_setzero_si128();
  __m128i zeros = zero;  // counts -1 for every zero value
  OVX_SIMD_UNROLL
  for (int i = 0; i < N * N; i += 8)
    zeros = _mm_add_epi16(zeros, _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i)), zero));
  // Each lane holds at most N * N / 8 = 512 in magnitude.
  const int32_t zero_count = -v::HSum32(v::Madd16(v::V128{zeros}, v::V128{_mm_set1_epi16(1)}));
  return static_cast<uint32_t>(N * N - zero_count);
}

#if !defined(H265E_SPARE_KERNELS_ONLY)
// The pixel record's four-candidate 8x16 SAD, which no row names.
template void SadX4<8, 16>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t,
                           int32_t*);
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kPixelKernels)
