#pragma once
// Block metrics that no table installs: 4x16 SAD, SATD and SSD, the row-to-row SAD, block sums,
// AC energies, the 4:2:2 chroma difference variance, interleaved-chroma SSD and the row-pair SAD loops on
// shifted references.
#include "h264_encoder/spare/simd_extra_rows_common.h"
#include "simd/block_costs_c.h"

namespace ovx_h264e {

using VsadFn = int32_t (*)(const uint8_t* pix, int stride, int height);
// SAD of 2 * pairs 16-wide rows (enc aligned) against the reference rows that start K bytes past the
// aligned `ref`, added to acc.
using SadShiftFn = int32_t (*)(const uint8_t* enc, int enc_stride, const uint8_t* ref, int ref_stride, int pairs,
                               int32_t acc);
using SsdNv12Fn = void (*)(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int width, int height,
                           uint64_t* ssd_u, uint64_t* ssd_v);

// Sum and sum of squares of the differences of one chroma plane of 8 or 16 rows (source stride 16,
// reconstruction stride 32): sums[0] the sum, sums[1] the squares.
using ChromaDiffSumsFn = void (*)(const uint8_t* enc, const uint8_t* rec, int rows, int32_t sums[2]);

// SSIM statistics of the two 4x4 blocks at columns 0 and 4 of two pictures: for block z, Σa, Σb,
// Σ(a² + b²) and Σab over its sixteen sample pairs.
using Ssim4x4x2Fn = void (*)(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b,
                             ovx::simd::SsimRecord sums[2]);

// One row of the 8x8 AC energy from the four 4x4 Hadamard transforms of an 8x8 block (quarters top-left,
// top-right, bottom-left, bottom-right, each four rows of four coefficients within +-4080): the two
// butterfly stages across the quarters, the last one as |a + b| + |a - b| = 2 max(|a|, |b|), and the
// maxima of the row's eight coefficients summed.
using HadamardAcCombineRowFn = int32_t (*)(const int16_t quarters[4][16], int row);
// Eight 16-bit ones: the multiply-add that sums pairs of 16-bit lanes into 32 bits.
alignas(16) inline constexpr int16_t AvcEncConstWordOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};

namespace extra_c {
inline int32_t HadamardAcCombineRow8x8(const int16_t q[4][16], int row) {
  int32_t sum = 0;
  for (int i = 4 * row; i < 4 * row + 4; ++i) {
    const int a = q[0][i] + q[2][i], b = q[0][i] - q[2][i], c = q[1][i] + q[3][i], d = q[1][i] - q[3][i];
    sum += std::max(std::abs(a), std::abs(c)) + std::max(std::abs(b), std::abs(d));
  }
  return sum;
}
// The C block costs at the sizes without an entry.
template <int W, int H>
int32_t Sad(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return static_cast<int32_t>(ovx::simd::SadC<W, H>(a, sa, b, sb));
}
template <int W, int H>
int32_t Ssd(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return static_cast<int32_t>(ovx::simd::SsdC<W, H>(a, sa, b, sb));
}
inline void Ssim4x4x2(const uint8_t* a, int sa, const uint8_t* b, int sb, ovx::simd::SsimRecord sums[2]) {
  ovx::simd::SsimCore4x4x2_C(a, sa, b, sb, sums);
}
inline void ChromaDiffSums(const uint8_t* enc, const uint8_t* rec, int rows, int32_t sums[2]) {
  int32_t sum = 0, sqr = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int d = enc[y * 16 + x] - rec[y * 32 + x];
      sum += d;
      sqr += d * d;
    }
  }
  sums[0] = sum;
  sums[1] = sqr;
}
// Chroma difference variance of 8-wide U and V blocks of kRows rows: the sum over both planes of the
// SSD less the squared difference sum over the sample count; the two SSDs stored.
template <int kRows>
int32_t ChromaDiffVar(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  int32_t total = 0;
  for (int plane = 0; plane < 2; ++plane) {
    int sum = 0, sqr = 0;
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int d = enc[y * 16 + 8 * plane + x] - rec[y * 32 + 16 * plane + x];
        sum += d;
        sqr += d * d;
      }
    }
    ssd[plane] = sqr;
    total += sqr - ((sum * sum) >> (kRows == 8 ? 6 : 7));
  }
  return total;
}
inline int32_t Satd4x16(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return static_cast<int32_t>(ovx::simd::SatdC<4, 16>(a, sa, b, sb));
}
inline int32_t Vsad(const uint8_t* pix, int stride, int height) {
  int32_t s = 0;
  for (int y = 0; y + 1 < height; ++y)
    for (int x = 0; x < 16; ++x) s += std::abs(pix[y * stride + x] - pix[(y + 1) * stride + x]);
  return s;
}
template <int W, int H>
uint64_t Var(const uint8_t* p, ptrdiff_t stride) {
  return ovx::simd::VarC<W, H>(p, stride);
}
// AC energy of a block: over its 8x8 sub-blocks, the absolute 4x4 Hadamard coefficients less each
// 4x4 DC (low word, halved) and the absolute 8x8 Hadamard coefficients less the 8x8 DC (high word,
// quartered).
template <int N>
int HadamardAbsAc(const uint8_t* p, ptrdiff_t stride) {
  const auto sign = [](int u, int x) { return (__builtin_popcount(u & x) & 1) ? -1 : 1; };
  int sum = 0, dc = 0;
  for (int u = 0; u < N; ++u) {
    for (int v = 0; v < N; ++v) {
      int c = 0;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) c += sign(u, y) * sign(v, x) * p[y * stride + x];
      if (u == 0 && v == 0) {
        dc = c;
      } else {
        sum += std::abs(c);
      }
    }
  }
  (void)dc;
  return sum;
}
template <int W, int H>
uint64_t HadamardAc(const uint8_t* p, ptrdiff_t stride) {
  uint32_t ac4 = 0, ac8 = 0;
  for (int y = 0; y < H; y += 8) {
    for (int x = 0; x < W; x += 8) {
      const uint8_t* b = p + y * stride + x;
      for (int k = 0; k < 4; ++k) ac4 += HadamardAbsAc<4>(b + (k >> 1) * 4 * stride + (k & 1) * 4, stride);
      ac8 += HadamardAbsAc<8>(b, stride);
    }
  }
  return (ac4 >> 1) + (static_cast<uint64_t>(ac8 >> 2) << 32);
}
// The Hadamard cores' own results: the SATD of a W x H area (the pair maxima of its 4x4 transforms), half
// the absolute 8x8 Hadamard coefficient sum of the difference of one 8x8 block, and the absolute AC sum
// of one 4x4 block's Hadamard transform.
template <int W, int H>
int32_t Satd(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  uint32_t sum = 0;
  for (int y = 0; y < H; y += 4) {
    for (int x = 0; x < W; x += W == 4 ? 4 : 8) {
      const uint8_t *p = a + y * sa + x, *q = b + y * sb + x;
      sum += W == 4 ? ovx::simd::Satd4x4_C(p, sa, q, sb) : ovx::simd::Satd8x4_C(p, sa, q, sb);
    }
  }
  return static_cast<int32_t>(sum);
}
inline int32_t Sa8dHalf8x8(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  const auto sign = [](int u, int x) { return (__builtin_popcount(u & x) & 1) ? -1 : 1; };
  int sum = 0;
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      int c = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) c += sign(u, y) * sign(v, x) * (a[y * sa + x] - b[y * sb + x]);
      sum += std::abs(c);
    }
  }
  return sum / 2;
}
inline int HadamardAcCore4x4(const uint8_t* p, ptrdiff_t stride) { return HadamardAbsAc<4>(p, stride); }
// SSD of two interleaved U/V regions of width pairs, per channel, modulo 2^32.
inline void SsdNv12(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height, uint64_t* u,
                    uint64_t* v) {
  uint32_t su = 0, sv = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int du = a[y * sa + 2 * x] - b[y * sb + 2 * x], dv = a[y * sa + 2 * x + 1] - b[y * sb + 2 * x + 1];
      su += static_cast<uint32_t>(du * du);
      sv += static_cast<uint32_t>(dv * dv);
    }
  }
  *u = su;
  *v = sv;
}
template <int K>
int32_t SadRowPairsShift(const uint8_t* enc, int es, const uint8_t* ref, int rs, int pairs, int32_t acc) {
  for (int y = 0; y < 2 * pairs; ++y)
    for (int x = 0; x < 16; ++x) acc += std::abs(enc[y * es + x] - ref[y * rs + K + x]);
  return acc;
}
}  // namespace extra_c

#define H264E_DECLARE_EXTRA_SAD_KERNELS(isa)                                                                         \
  namespace isa {                                                                                                    \
  int32_t Vsad(const uint8_t* pix, int stride, int height);                                                          \
  void ChromaDiffSums(const uint8_t* enc, const uint8_t* rec, int rows, int32_t sums[2]);                            \
  void Ssim4x4x2(const uint8_t* a, int sa, const uint8_t* b, int sb, ovx::simd::SsimRecord sums[2]);                 \
  template <int W, int H>                                                                                            \
  uint64_t VarBlock(const uint8_t* p, ptrdiff_t stride);                                                             \
  template <int W, int H>                                                                                            \
  uint64_t HadamardAc(const uint8_t* pix, ptrdiff_t stride);                                                         \
  void SsdNv12(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height, uint64_t* u, uint64_t* v); \
  int32_t Sa8dCore8x8(const uint8_t* a, int sa, const uint8_t* b, int sb);                                           \
  int HadamardAcCore4x4(const uint8_t* pix, ptrdiff_t stride);                                                       \
  int32_t HadamardAcCombineRow8x8(const int16_t quarters[4][16], int row);                                           \
  template <int K>                                                                                                   \
  int32_t SadRowPairsShift(const uint8_t* enc, int enc_stride, const uint8_t* ref, int ref_stride, int pairs,        \
                           int32_t acc);                                                                             \
  int32_t SsdChromaVar8x16(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]);                                  \
  }

H264E_FOR_EXTRA_ISAS(H264E_DECLARE_EXTRA_SAD_KERNELS)

}  // namespace ovx_h264e

// clang-format off
#define H264E_SIMD_EXTRA_SAD_ROWS(ROW) \
  /* The Hadamard cores that the SATD, SA8D and AC-energy kernels are built from, each on its own area. */ \
  ROW(AvcEncSatdCore8x4_Mmx2, (extra_c::Satd<8, 4>), CPU_MMXEXT, sse2, Satd<8, 4>) \
  ROW(AvcEncSatdCore8x8_Mmx2, (extra_c::Satd<8, 8>), CPU_MMXEXT, sse2, Satd<8, 8>) \
  ROW(AvcEncSatdCore16x4_Mmx2, (extra_c::Satd<16, 4>), CPU_MMXEXT, sse2, Satd<16, 4>) \
  ROW(AvcEncSatdCore8x4_Sse2, (extra_c::Satd<8, 4>), CPU_SSE2, sse2, Satd<8, 4>) \
  ROW(AvcEncSatdCore8x8_Sse2, (extra_c::Satd<8, 8>), CPU_SSE2, sse2, Satd<8, 8>) \
  ROW(AvcEncSatdCore8x4_Ssse3, (extra_c::Satd<8, 4>), CPU_SSSE3, ssse3, Satd<8, 4>) \
  ROW(AvcEncSatdCore8x8_Ssse3, (extra_c::Satd<8, 8>), CPU_SSSE3, ssse3, Satd<8, 8>) \
  ROW(AvcEncSatdCore8x4_Sse4, (extra_c::Satd<8, 4>), CPU_SSE41, sse41, Satd<8, 4>) \
  ROW(AvcEncSatdCore8x8_Sse4, (extra_c::Satd<8, 8>), CPU_SSE41, sse41, Satd<8, 8>) \
  ROW(AvcEncSatdCore8x4_Avx, (extra_c::Satd<8, 4>), CPU_AVX, avx, Satd<8, 4>) \
  ROW(AvcEncSatdCore8x8_Avx, (extra_c::Satd<8, 8>), CPU_AVX, avx, Satd<8, 8>) \
  ROW(AvcEncSatdCore8x4_Xop, (extra_c::Satd<8, 4>), CPU_XOP, xop, Satd<8, 4>) \
  ROW(AvcEncSatdCore8x8_Xop, (extra_c::Satd<8, 8>), CPU_XOP, xop, Satd<8, 8>) \
  ROW(AvcEncSatdCore8x8_Avx2, (extra_c::Satd<8, 8>), CPU_AVX2, avx2, Satd<8, 8>) \
  ROW(AvcEncSatdCore16x8_Avx2, (extra_c::Satd<16, 8>), CPU_AVX2, avx2, Satd<16, 8>) \
  ROW(AvcEncSatdCore8x8_Avx512, (extra_c::Satd<8, 8>), CPU_AVX512, avx512, Satd<8, 8>) \
  ROW(AvcEncSatdCore16x8_Avx512, (extra_c::Satd<16, 8>), CPU_AVX512, avx512, Satd<16, 8>) \
  ROW(AvcEncSatdCore4x8_Avx512, (extra_c::Satd<4, 8>), CPU_AVX512, avx512, Satd<4, 8>) \
  /* The AVX-512 4x8 core past its constants, and the transform its 8x4 and 4x8 users share, on their areas. */ \
  ROW(AvcEncSatdCore4x8Load_Avx512, (extra_c::Satd<4, 8>), CPU_AVX512, avx512, Satd<4, 8>) \
  ROW(AvcEncSatdCoreTransform_Avx512, (extra_c::Satd<8, 4>), CPU_AVX512, avx512, Satd<8, 4>) \
  ROW(AvcEncSa8dCore8x8_Mmx2, extra_c::Sa8dHalf8x8, CPU_MMXEXT, sse2, Sa8dCore8x8) \
  ROW(AvcEncSa8dCore8x8_Sse2, extra_c::Sa8dHalf8x8, CPU_SSE2, sse2, Sa8dCore8x8) \
  ROW(AvcEncSa8dCore8x8_Ssse3, extra_c::Sa8dHalf8x8, CPU_SSSE3, ssse3, Sa8dCore8x8) \
  ROW(AvcEncSa8dCore8x8_Sse4, extra_c::Sa8dHalf8x8, CPU_SSE41, sse41, Sa8dCore8x8) \
  ROW(AvcEncSa8dCore8x8_Avx, extra_c::Sa8dHalf8x8, CPU_AVX, avx, Sa8dCore8x8) \
  ROW(AvcEncSa8dCore8x8_Xop, extra_c::Sa8dHalf8x8, CPU_XOP, xop, Sa8dCore8x8) \
  ROW(AvcEncSa8dCore8x8_Avx2, extra_c::Sa8dHalf8x8, CPU_AVX2, avx2, Sa8dCore8x8) \
  ROW(AvcEncHadamardAcCore4x4_Mmx2, extra_c::HadamardAcCore4x4, CPU_MMXEXT, sse2, HadamardAcCore4x4) \
  ROW(AvcEncHadamardAcCombineRow8x8_Mmx2, extra_c::HadamardAcCombineRow8x8, CPU_MMXEXT, sse2, HadamardAcCombineRow8x8) \
  ROW(AvcEncHadamardAcCore8x8_Mmx2, (extra_c::HadamardAc<8, 8>), CPU_MMXEXT, sse2, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAcCore8x8_Ssse3, (extra_c::HadamardAc<8, 8>), CPU_SSSE3, ssse3, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAcCore8x8_Sse4, (extra_c::HadamardAc<8, 8>), CPU_SSE41, sse41, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAcCore8x8_Xop, (extra_c::HadamardAc<8, 8>), CPU_XOP, xop, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAcCore16x8_Avx2, (extra_c::HadamardAc<16, 8>), CPU_AVX2, avx2, HadamardAc<16, 8>) \
  /* 4x16 SAD and SATD, and the row-to-row SAD. */ \
  ROW(H264eSad4x16_Mmx2, (extra_c::Sad<4, 16>), CPU_MMXEXT, sse2, Sad<4, 16>) \
  ROW(H264eSad4x16_Avx512, (extra_c::Sad<4, 16>), CPU_AVX512, avx512, Sad<4, 16>) \
  ROW(H264eVsad_Mmx2, extra_c::Vsad, CPU_MMXEXT, sse2, Vsad) \
  ROW(H264eVsad_Sse2, extra_c::Vsad, CPU_SSE2, sse2, Vsad) \
  ROW(AvcEncSatd4x16_Mmx2, extra_c::Satd4x16, CPU_MMXEXT, sse2, Satd<4, 16>) \
  ROW(AvcEncSatd4x16_Sse2, extra_c::Satd4x16, CPU_SSE2, sse2, Satd<4, 16>) \
  ROW(AvcEncSatd4x16_Ssse3, extra_c::Satd4x16, CPU_SSSE3, ssse3, Satd<4, 16>) \
  ROW(AvcEncSatd4x16_Sse4, extra_c::Satd4x16, CPU_SSE41, sse41, Satd<4, 16>) \
  ROW(AvcEncSatd4x16_Avx, extra_c::Satd4x16, CPU_AVX, avx, Satd<4, 16>) \
  ROW(AvcEncSatd4x16_Xop, extra_c::Satd4x16, CPU_XOP, xop, Satd<4, 16>) \
  ROW(AvcEncSatd4x16_Avx512, extra_c::Satd4x16, CPU_AVX512, avx512, Satd<4, 16>) \
  /* 4x16 SSD. */ \
  ROW(H264eSsd4x16_Mmx, (extra_c::Ssd<4, 16>), CPU_MMX, sse2, Ssd<4, 16>) \
  ROW(H264eSsd4x16_Ssse3, (extra_c::Ssd<4, 16>), CPU_SSSE3, ssse3, Ssd<4, 16>) \
  /* The chroma difference variance of 4:2:2 blocks, and 8x16 block sums. */ \
  ROW(AvcEncSsim4x4x2Core_Mmx2, extra_c::Ssim4x4x2, CPU_MMXEXT, sse2, Ssim4x4x2) \
  ROW(H264eChromaDiffSums_Ssse3, extra_c::ChromaDiffSums, CPU_SSSE3, ssse3, ChromaDiffSums) \
  ROW(H264eChromaDiffVar8x16_Sse2, extra_c::ChromaDiffVar<16>, CPU_SSE2, sse2, SsdChromaVar8x16) \
  ROW(H264eChromaDiffVar8x16_Ssse3, extra_c::ChromaDiffVar<16>, CPU_SSSE3, ssse3, SsdChromaVar8x16) \
  ROW(H264eChromaDiffVar8x16_Avx2, extra_c::ChromaDiffVar<16>, CPU_AVX2, avx2, SsdChromaVar8x16) \
  ROW(H264eChromaDiffVar8x16_Avx512, extra_c::ChromaDiffVar<16>, CPU_AVX512, avx512, SsdChromaVar8x16) \
  ROW(H264eVar8x16_Avx, (extra_c::Var<8, 16>), CPU_AVX, avx, VarBlock<8, 16>) \
  /* Block sums. */ \
  ROW(H264eVar8x16_Sse2, (extra_c::Var<8, 16>), CPU_SSE2, sse2, VarBlock<8, 16>) \
  ROW(H264eVar8x16_Avx512, (extra_c::Var<8, 16>), CPU_AVX512, avx512, VarBlock<8, 16>) \
  /* AC energy of a block from its 4x4 and 8x8 Hadamard transforms. */ \
  ROW(AvcEncHadamardAc16x16_Mmx2, (extra_c::HadamardAc<16, 16>), CPU_MMXEXT, sse2, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Mmx2, (extra_c::HadamardAc<16, 8>), CPU_MMXEXT, sse2, HadamardAc<16, 8>) \
  ROW(AvcEncHadamardAc8x16_Mmx2, (extra_c::HadamardAc<8, 16>), CPU_MMXEXT, sse2, HadamardAc<8, 16>) \
  ROW(AvcEncHadamardAc8x8_Mmx2, (extra_c::HadamardAc<8, 8>), CPU_MMXEXT, sse2, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAc16x16_Ssse3, (extra_c::HadamardAc<16, 16>), CPU_SSSE3, ssse3, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Ssse3, (extra_c::HadamardAc<16, 8>), CPU_SSSE3, ssse3, HadamardAc<16, 8>) \
  ROW(AvcEncHadamardAc8x16_Ssse3, (extra_c::HadamardAc<8, 16>), CPU_SSSE3, ssse3, HadamardAc<8, 16>) \
  ROW(AvcEncHadamardAc8x8_Ssse3, (extra_c::HadamardAc<8, 8>), CPU_SSSE3, ssse3, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAc16x16_Sse4, (extra_c::HadamardAc<16, 16>), CPU_SSE41, sse41, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Sse4, (extra_c::HadamardAc<16, 8>), CPU_SSE41, sse41, HadamardAc<16, 8>) \
  ROW(AvcEncHadamardAc8x16_Sse4, (extra_c::HadamardAc<8, 16>), CPU_SSE41, sse41, HadamardAc<8, 16>) \
  ROW(AvcEncHadamardAc8x8_Sse4, (extra_c::HadamardAc<8, 8>), CPU_SSE41, sse41, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAc16x16_Xop, (extra_c::HadamardAc<16, 16>), CPU_XOP, xop, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Xop, (extra_c::HadamardAc<16, 8>), CPU_XOP, xop, HadamardAc<16, 8>) \
  ROW(AvcEncHadamardAc8x16_Xop, (extra_c::HadamardAc<8, 16>), CPU_XOP, xop, HadamardAc<8, 16>) \
  ROW(AvcEncHadamardAc8x8_Xop, (extra_c::HadamardAc<8, 8>), CPU_XOP, xop, HadamardAc<8, 8>) \
  ROW(AvcEncHadamardAc16x16_Avx2, (extra_c::HadamardAc<16, 16>), CPU_AVX2, avx2, HadamardAc<16, 16>) \
  ROW(AvcEncHadamardAc16x8_Avx2, (extra_c::HadamardAc<16, 8>), CPU_AVX2, avx2, HadamardAc<16, 8>) \
  /* Interleaved-chroma SSD, U and V apart. */ \
  ROW(H264eSsdNv12_Sse2, extra_c::SsdNv12, CPU_SSE2, sse2, SsdNv12) \
  ROW(H264eSsdNv12_Avx, extra_c::SsdNv12, CPU_AVX, avx, SsdNv12) \
  ROW(H264eSsdNv12_Xop, extra_c::SsdNv12, CPU_XOP, xop, SsdNv12) \
  ROW(H264eSsdNv12_Avx2, extra_c::SsdNv12, CPU_AVX2, avx2, SsdNv12) \
  /* Row-pair SAD loops on a reference K bytes into an aligned vector, one for each K. */ \
  ROW(H264eSad16RowPairsShift1_Sse2, extra_c::SadRowPairsShift<1>, CPU_SSE2, sse2, SadRowPairsShift<1>) \
  ROW(H264eSad16RowPairsShift2_Sse2, extra_c::SadRowPairsShift<2>, CPU_SSE2, sse2, SadRowPairsShift<2>) \
  ROW(H264eSad16RowPairsShift3_Sse2, extra_c::SadRowPairsShift<3>, CPU_SSE2, sse2, SadRowPairsShift<3>) \
  ROW(H264eSad16RowPairsShift4_Sse2, extra_c::SadRowPairsShift<4>, CPU_SSE2, sse2, SadRowPairsShift<4>) \
  ROW(H264eSad16RowPairsShift5_Sse2, extra_c::SadRowPairsShift<5>, CPU_SSE2, sse2, SadRowPairsShift<5>) \
  ROW(H264eSad16RowPairsShift6_Sse2, extra_c::SadRowPairsShift<6>, CPU_SSE2, sse2, SadRowPairsShift<6>) \
  ROW(H264eSad16RowPairsShift7_Sse2, extra_c::SadRowPairsShift<7>, CPU_SSE2, sse2, SadRowPairsShift<7>) \
  ROW(H264eSad16RowPairsShift8_Sse2, extra_c::SadRowPairsShift<8>, CPU_SSE2, sse2, SadRowPairsShift<8>) \
  ROW(H264eSad16RowPairsShift9_Sse2, extra_c::SadRowPairsShift<9>, CPU_SSE2, sse2, SadRowPairsShift<9>) \
  ROW(H264eSad16RowPairsShift10_Sse2, extra_c::SadRowPairsShift<10>, CPU_SSE2, sse2, SadRowPairsShift<10>) \
  ROW(H264eSad16RowPairsShift11_Sse2, extra_c::SadRowPairsShift<11>, CPU_SSE2, sse2, SadRowPairsShift<11>) \
  ROW(H264eSad16RowPairsShift12_Sse2, extra_c::SadRowPairsShift<12>, CPU_SSE2, sse2, SadRowPairsShift<12>) \
  ROW(H264eSad16RowPairsShift13_Sse2, extra_c::SadRowPairsShift<13>, CPU_SSE2, sse2, SadRowPairsShift<13>) \
  ROW(H264eSad16RowPairsShift14_Sse2, extra_c::SadRowPairsShift<14>, CPU_SSE2, sse2, SadRowPairsShift<14>) \
  ROW(H264eSad16RowPairsShift15_Sse2, extra_c::SadRowPairsShift<15>, CPU_SSE2, sse2, SadRowPairsShift<15>) \
  ROW(H264eSad16RowPairsShift1_Ssse3, extra_c::SadRowPairsShift<1>, CPU_SSSE3, ssse3, SadRowPairsShift<1>) \
  ROW(H264eSad16RowPairsShift2_Ssse3, extra_c::SadRowPairsShift<2>, CPU_SSSE3, ssse3, SadRowPairsShift<2>) \
  ROW(H264eSad16RowPairsShift3_Ssse3, extra_c::SadRowPairsShift<3>, CPU_SSSE3, ssse3, SadRowPairsShift<3>) \
  ROW(H264eSad16RowPairsShift4_Ssse3, extra_c::SadRowPairsShift<4>, CPU_SSSE3, ssse3, SadRowPairsShift<4>) \
  ROW(H264eSad16RowPairsShift5_Ssse3, extra_c::SadRowPairsShift<5>, CPU_SSSE3, ssse3, SadRowPairsShift<5>) \
  ROW(H264eSad16RowPairsShift6_Ssse3, extra_c::SadRowPairsShift<6>, CPU_SSSE3, ssse3, SadRowPairsShift<6>) \
  ROW(H264eSad16RowPairsShift7_Ssse3, extra_c::SadRowPairsShift<7>, CPU_SSSE3, ssse3, SadRowPairsShift<7>) \
  ROW(H264eSad16RowPairsShift8_Ssse3, extra_c::SadRowPairsShift<8>, CPU_SSSE3, ssse3, SadRowPairsShift<8>) \
  ROW(H264eSad16RowPairsShift9_Ssse3, extra_c::SadRowPairsShift<9>, CPU_SSSE3, ssse3, SadRowPairsShift<9>) \
  ROW(H264eSad16RowPairsShift10_Ssse3, extra_c::SadRowPairsShift<10>, CPU_SSSE3, ssse3, SadRowPairsShift<10>) \
  ROW(H264eSad16RowPairsShift11_Ssse3, extra_c::SadRowPairsShift<11>, CPU_SSSE3, ssse3, SadRowPairsShift<11>) \
  ROW(H264eSad16RowPairsShift12_Ssse3, extra_c::SadRowPairsShift<12>, CPU_SSSE3, ssse3, SadRowPairsShift<12>) \
  ROW(H264eSad16RowPairsShift13_Ssse3, extra_c::SadRowPairsShift<13>, CPU_SSSE3, ssse3, SadRowPairsShift<13>) \
  ROW(H264eSad16RowPairsShift14_Ssse3, extra_c::SadRowPairsShift<14>, CPU_SSSE3, ssse3, SadRowPairsShift<14>) \
  ROW(H264eSad16RowPairsShift15_Ssse3, extra_c::SadRowPairsShift<15>, CPU_SSSE3, ssse3, SadRowPairsShift<15>)
// clang-format on
