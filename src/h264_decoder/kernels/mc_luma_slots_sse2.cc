// The luma slot kernels of the MMX, extended-MMX and SSE2 tiers, composed of the copies, averages and
// half-sample filters of their tier (H.264 8.4.2.2.1). The 4x4 group exists at the extended-MMX tier only.
#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/mc_simd.h"
#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

using mc::LumaMc;
using mc::Mmx2Tier;
using mc::Sse2Tier;

// A 4x4 luma position, block by block down the partition, from the 4x4 forms of the extended-MMX tier.
template <int Frac>
void LumaMc4x4Composed(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  // Frac is the slot index, 4 * yf + xf in quarter samples: slot 7 gives xf = 3 and yf = 1, the
  // row named Pos31. Both parts are compile-time constants, so each instantiation keeps a single
  // branch of the chain below and has no position test at run time.
  constexpr int xf = Frac & 3, yf = Frac >> 2;
  // The height is taken in whole blocks: h = 8 runs two, and an h that is not a multiple of 4
  // would write past the partition, 8 rows for h = 6. Zero writes nothing.
  for (int y0 = 0; y0 < h; y0 += 4, dst += 4 * ds, src += 4 * ss) {
    // Packed 4x4 block of the intermediate prediction, which is why the calls that write or read
    // it pass 4 as its stride.
    alignas(16) uint8_t t[16];
    // Four rows of twelve sums, for columns x - 2 to x + 9. Rows lie 24 bytes apart, so only every
    // other one is 16-byte aligned; the 4x4 primitives use 8-byte loads and stores, which need no
    // alignment.
    alignas(16) int16_t mid[4 * kMidPitch4];
    // One row down, for the positions with yf = 3, which lie nearer to the next row of samples
    // than to this one.
    const uint8_t* below = src + ss;
    // The order of the tests matters, since later conditions rely on earlier ones having taken
    // their cases. A bare yf == 0 further down means xf is 1 or 3, and the final else is left with
    // both parts odd: 5, 7, 13 and 15.
    if constexpr (Frac == 0) {
      // This instantiation serves both the MMX and the extended-MMX row of slot 0.
      mc::Copy<4, 4>(dst, src, ds, ss, 4);
    } else if constexpr (yf == 0 && xf == 2) {
      // The six taps reach from two samples left of the block to three right of it, so columns -2
      // to 6 are read.
      mc::HalfH4(dst, src, ds, ss);
    } else if constexpr (yf == 0) {  // a, c
      // The half sample is averaged with its nearer full sample, the one at x for xf = 1 and at x
      // + 1 for xf = 3. That block lies in the reference itself, hence ss is passed for both
      // strides.
      mc::HalfHAvg4(dst, src, src + (xf == 3 ? 1 : 0), ds, ss, ss);
    } else if constexpr (xf == 0 && yf == 2) {
      // Rows -2 to 6 of the reference are read, so the two rows above and three below the block
      // must be readable.
      mc::HalfV4(dst, src, ds, ss);
    } else if constexpr (xf == 0) {  // d, n
      // The vertical half sample goes to t first because HalfV4 has no averaging form.
      mc::HalfV4(t, src, 4, ss);
      // The full sample comes from this row for yf = 1 and from the next for yf = 3; the average
      // rounds up, so 10 and 13 give 12.
      mc::Avg4(dst, yf == 3 ? below : src, t, ds, ss, 4, 4);
    } else if constexpr (xf == 2 && yf == 2) {
      // The first stage fills mid with vertical sums, and the second filters those across at full
      // precision. Rounding to bytes in between would change the result.
      mc::Centre4x4(dst, mid, src, ds, ss);
    } else if constexpr (yf == 2) {  // i, k
      // One call yields two results used next: the finished centre samples in t and the vertical
      // sums left behind in mid.
      mc::Centre4x4(t, mid, src, 4, ss);
      // Index 2 of a mid row is the block's own first column and index 3 the column to its right,
      // so xf picks the nearer vertical half sample without a second filter run. The sums already
      // hold the bias 16, so the shift by 5 inside MidAvg4 rounds.
      mc::MidAvg4(dst, mid + (xf == 1 ? 2 : 3), t, ds, 4, 4);
    } else if constexpr (xf == 2) {  // f, q
      // Here mid is only working space; what the next call needs is t.
      mc::Centre4x4(t, mid, src, 4, ss);
      // The centre sample is averaged with the horizontal half sample of this row for yf = 1, or
      // of the next row for yf = 3.
      mc::HalfHAvg4(dst, yf == 3 ? below : src, t, ds, ss, 4);
    } else {  // e, g, p, r
      // Diagonal positions average one vertical and one horizontal half sample, each taken from
      // the nearer side. Slot 13 has xf = 1 and yf = 3, so it uses the vertical one at column x
      // and the horizontal one of the row below; slot 7 uses column x + 1 and the current row.
      mc::HalfV4(t, src + (xf == 3 ? 1 : 0), 4, ss);
      // t must be complete before this call, which filters the reference and averages with t in
      // the same step.
      mc::HalfHAvg4(dst, yf == 3 ? below : src, t, ds, ss, 4);
    }
  }
}

// The rows in rising flag order. Where an SSE2 row calls only extended-MMX primitives it is the same
// instantiation as the extended-MMX row of its slot.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdLumaMc16x16Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc16][0], (&LumaMc<16, 0, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc8][0], (&LumaMc<8, 0, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc4x4Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc4][0], &LumaMc4x4Composed<0>),
    AVCD_ROW(AvcdLumaMc16x16Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][1], (&LumaMc<16, 1, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][2], (&LumaMc<16, 2, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][3], (&LumaMc<16, 3, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][4], (&LumaMc<16, 4, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][5], (&LumaMc<16, 5, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][7], (&LumaMc<16, 7, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][8], (&LumaMc<16, 8, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][12], (&LumaMc<16, 12, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][13], (&LumaMc<16, 13, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][15], (&LumaMc<16, 15, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][2], (&LumaMc<8, 2, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][4], (&LumaMc<8, 4, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][8], (&LumaMc<8, 8, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][12], (&LumaMc<8, 12, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc4x4Pos00_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][0], &LumaMc4x4Composed<0>),
    AVCD_ROW(AvcdLumaMc4x4Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][1], &LumaMc4x4Composed<1>),
    AVCD_ROW(AvcdLumaMc4x4Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][2], &LumaMc4x4Composed<2>),
    AVCD_ROW(AvcdLumaMc4x4Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][3], &LumaMc4x4Composed<3>),
    AVCD_ROW(AvcdLumaMc4x4Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][4], &LumaMc4x4Composed<4>),
    AVCD_ROW(AvcdLumaMc4x4Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][5], &LumaMc4x4Composed<5>),
    AVCD_ROW(AvcdLumaMc4x4Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][6], &LumaMc4x4Composed<6>),
    AVCD_ROW(AvcdLumaMc4x4Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][7], &LumaMc4x4Composed<7>),
    AVCD_ROW(AvcdLumaMc4x4Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][8], &LumaMc4x4Composed<8>),
    AVCD_ROW(AvcdLumaMc4x4Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][9], &LumaMc4x4Composed<9>),
    AVCD_ROW(AvcdLumaMc4x4Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][10], &LumaMc4x4Composed<10>),
    AVCD_ROW(AvcdLumaMc4x4Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][11], &LumaMc4x4Composed<11>),
    AVCD_ROW(AvcdLumaMc4x4Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][12], &LumaMc4x4Composed<12>),
    AVCD_ROW(AvcdLumaMc4x4Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][13], &LumaMc4x4Composed<13>),
    AVCD_ROW(AvcdLumaMc4x4Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][14], &LumaMc4x4Composed<14>),
    AVCD_ROW(AvcdLumaMc4x4Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][15], &LumaMc4x4Composed<15>),
    AVCD_ROW(AvcdLumaMc16x16Pos00_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][0], (&LumaMc<16, 0, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, Mmx2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, Mmx2Tier>)),
};

}  // namespace

// The count is of rows, not of distinct slots: luma_mc[kMc16][6] has an extended-MMX row and an
// SSE2 row. Nor does each tier fill each slot; luma_mc[kMc16][1], for one, has no SSE2 row here.
// The count pointer is written unconditionally and must not be null.
const KernelRow* LumaMcRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  // The table has static storage, so the pointer stays valid and the caller must not free it.
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
