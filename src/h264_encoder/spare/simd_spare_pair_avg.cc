// The encoder's spare averages of two predictions at one source stride: plain, line-split and realigning forms.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "h264_encoder/spare/spare_kernels.h"
#include "simd/average.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace simd = ovx::simd::OVX_SIMD_NS;

#if defined(OVX_SIMD_ISA_sse2)
namespace {

// The shared row-pair core: pieces of kPiece bytes (8: the MMX register width, 16: SSE2), and a 4-byte piece
// for the last four columns where the width leaves them.
template <int W, int kPiece>
void PairAvgPlain(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2, int height) {
  // The core takes a stride for each source; both get src_stride, because the kernels of this
  // family carry a single source stride.
  simd::AverageCore<W, kPiece>(dst, dst_stride, src1, src_stride, src2, src_stride, height);
}

// The width-12 dispatchers' split body: the width-16 body's reads, but only the block's 12 bytes a row written.
void PairAvgW12LineSplit(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2,
                         int height) {
  // This has the same signature as the other split kernels, so it can serve as the split argument
  // of the two width-12 line dispatchers below.
  simd::AverageLineSplit<12>(dst, dst_stride, src1, src_stride, src2, height);
}

// The family's kernels of one width and form.
template <int W, PairAvgForm F>
void AvcEncPairAvg(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2, int height) {
  // Line-split kernels ignore the piece size. Otherwise kPlain16 selects 16-byte pieces, and the
  // remaining forms use 4 bytes at width 4 and 8 elsewhere: width 12 in an 8-byte form is one
  // piece of 8 and a tail of 4.
  if constexpr (F == kLineSplit)
    simd::AverageLineSplit<W>(dst, dst_stride, src1, src_stride, src2, height);
  else
    PairAvgPlain<W, F == kPlain16 ? 16 : W == 4 ? 4 : 8>(dst, dst_stride, src1, src_stride, src2, height);
}

}  // namespace

// The family's rows of this set; those of the others are defined in their sets' objects below.
#define H264E_DEFINE_PAIR_AVG_sse2(name, w, form)                                                                 \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2, int height) { \
    AvcEncPairAvg<w, form>(dst, dst_stride, src1, src_stride, src2, height);                                      \
  }
// Rows tagged ssse3 or avx2 expand to nothing, so the complete row list can be walked here without
// defining those kernels in the SSE2 object.
#define H264E_DEFINE_PAIR_AVG_ssse3(name, w, form)
#define H264E_DEFINE_PAIR_AVG_avx2(name, w, form)
// The isa tag is pasted onto the macro name, so it must be spelled exactly sse2, ssse3 or avx2. A
// row with a new tag needs its own H264E_DEFINE_PAIR_AVG_ macro, even an empty one.
#define H264E_DEFINE_PAIR_AVG(name, w, form, isa) H264E_DEFINE_PAIR_AVG_##isa(name, w, form)
// Each sse2 row of the list becomes one externally visible function wrapping AvcEncPairAvg, and
// the line dispatchers that follow take such functions as their plain and split arguments.
H264E_SPARE_PAIR_AVG_ROWS(H264E_DEFINE_PAIR_AVG)
#undef H264E_DEFINE_PAIR_AVG
#undef H264E_DEFINE_PAIR_AVG_sse2
#undef H264E_DEFINE_PAIR_AVG_ssse3
#undef H264E_DEFINE_PAIR_AVG_avx2

#define H264E_DEFINE_PAIR_AVG_LINE(name, w, line, plain, split)                                                   \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2, int height) { \
    simd::AverageByLine<w, line, &plain, &split>(dst, dst_stride, src1, src_stride, src2, height);                \
  }
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW8Line64_Mmx2, 8, 64, AvcEncPairAvgW8_Mmx2, AvcEncPairAvgW8LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW12Line64_Mmx2, 12, 64, AvcEncPairAvgW12_Mmx2, PairAvgW12LineSplit)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW16Line64_Mmx2, 16, 64, AvcEncPairAvgW16_Mmx2, AvcEncPairAvgW16LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW20Line64_Mmx2, 20, 64, AvcEncPairAvgW20_Mmx2, AvcEncPairAvgW20LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW8Line32_Mmx2, 8, 32, AvcEncPairAvgW8_Mmx2, AvcEncPairAvgW8LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW12Line32_Mmx2, 12, 32, AvcEncPairAvgW12_Mmx2, PairAvgW12LineSplit)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW16Line32_Mmx2, 16, 32, AvcEncPairAvgW16_Mmx2, AvcEncPairAvgW16LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW20Line32_Mmx2, 20, 32, AvcEncPairAvgW20_Mmx2, AvcEncPairAvgW20LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW16Line64_Sse2, 16, 64, AvcEncPairAvgW16_Sse2, AvcEncPairAvgW16LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW20Line64_Sse2, 20, 64, AvcEncPairAvgW20_Sse2, AvcEncPairAvgW20LineSplit_Mmx2)
#undef H264E_DEFINE_PAIR_AVG_LINE
#endif

#if defined(OVX_SIMD_ISA_ssse3)
namespace {

// Loop k of the realign form: the first source's row at byte a of its aligned 32 bytes, the second's at b.
template <int A, int B>
void RealignRows(uint8_t* dst, int dst_stride, const uint8_t* block1, int src_stride, const uint8_t* block2,
                 int height) {
  // A and B are template arguments, so the byte offsets are constants inside the loop and hold for
  // every row. The source stride must therefore be a multiple of 16, or the rows after the first
  // would sit at other offsets.
  simd::AverageRealignRows<A, B>(dst, dst_stride, block1, src_stride, block2, height);
}

// The 32 loops, entered with both sources rounded down to 16 bytes.
void AvcEncPairAvgW16RealignEntry0_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  // Entry k serves A = k / 2 and B = (k + 1) / 2, with B taken modulo 16. Even entries have both
  // sources at the same offset, and odd entries have the second source one byte further on.
  RealignRows<0, 0>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry1_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<0, 1>(d, ds, a, ss, b, h);
}
// Sum 2 means both sources at offset 1. Offsets 0 and 2 would give the same sum, but that pair has
// no loop, since the offsets may differ by at most one.
void AvcEncPairAvgW16RealignEntry2_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<1, 1>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry3_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<1, 2>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry4_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<2, 2>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry5_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<2, 3>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry6_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<3, 3>(d, ds, a, ss, b, h);
}
// An odd sum splits as 7 = 3 + 4, the smaller offset belonging to the first source. Swapping the
// sources keeps the sum but not the offsets, so the argument order matters.
void AvcEncPairAvgW16RealignEntry7_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<3, 4>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry8_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<4, 4>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry9_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<4, 5>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry10_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<5, 5>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry11_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<5, 6>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry12_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<6, 6>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry13_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<6, 7>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry14_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<7, 7>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry15_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<7, 8>(d, ds, a, ss, b, h);
}
// Offsets 8 and 8 add up to 16, which is why the sum is reduced modulo 32: modulo 16 this case
// would fall onto entry 0.
void AvcEncPairAvgW16RealignEntry16_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<8, 8>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry17_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<8, 9>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry18_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<9, 9>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry19_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<9, 10>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry20_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<10, 10>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry21_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<10, 11>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry22_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<11, 11>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry23_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<11, 12>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry24_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<12, 12>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry25_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<12, 13>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry26_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<13, 13>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry27_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<13, 14>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry28_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<14, 14>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry29_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<14, 15>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry30_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<15, 15>(d, ds, a, ss, b, h);
}
// Here the first source is at offset 15 and the second one byte further, at the next 16-byte
// boundary. Its offset is therefore 0, not 16, and rounding down leaves its pointer where it is.
void AvcEncPairAvgW16RealignEntry31_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<15, 0>(d, ds, a, ss, b, h);
}

// The position in this table is the address sum modulo 32, so the order is part of the contract:
// moving an entry would run a loop with the wrong offsets.
constexpr PairAvgFn kRealignEntries[32] = {
    AvcEncPairAvgW16RealignEntry0_Ssse3,  AvcEncPairAvgW16RealignEntry1_Ssse3,  AvcEncPairAvgW16RealignEntry2_Ssse3,
    AvcEncPairAvgW16RealignEntry3_Ssse3,  AvcEncPairAvgW16RealignEntry4_Ssse3,  AvcEncPairAvgW16RealignEntry5_Ssse3,
    AvcEncPairAvgW16RealignEntry6_Ssse3,  AvcEncPairAvgW16RealignEntry7_Ssse3,  AvcEncPairAvgW16RealignEntry8_Ssse3,
    AvcEncPairAvgW16RealignEntry9_Ssse3,  AvcEncPairAvgW16RealignEntry10_Ssse3, AvcEncPairAvgW16RealignEntry11_Ssse3,
    AvcEncPairAvgW16RealignEntry12_Ssse3, AvcEncPairAvgW16RealignEntry13_Ssse3, AvcEncPairAvgW16RealignEntry14_Ssse3,
    AvcEncPairAvgW16RealignEntry15_Ssse3, AvcEncPairAvgW16RealignEntry16_Ssse3, AvcEncPairAvgW16RealignEntry17_Ssse3,
    AvcEncPairAvgW16RealignEntry18_Ssse3, AvcEncPairAvgW16RealignEntry19_Ssse3, AvcEncPairAvgW16RealignEntry20_Ssse3,
    AvcEncPairAvgW16RealignEntry21_Ssse3, AvcEncPairAvgW16RealignEntry22_Ssse3, AvcEncPairAvgW16RealignEntry23_Ssse3,
    AvcEncPairAvgW16RealignEntry24_Ssse3, AvcEncPairAvgW16RealignEntry25_Ssse3, AvcEncPairAvgW16RealignEntry26_Ssse3,
    AvcEncPairAvgW16RealignEntry27_Ssse3, AvcEncPairAvgW16RealignEntry28_Ssse3, AvcEncPairAvgW16RealignEntry29_Ssse3,
    AvcEncPairAvgW16RealignEntry30_Ssse3, AvcEncPairAvgW16RealignEntry31_Ssse3};

}  // namespace

// The alignment is resolved once per block, by a table call, and not per row. The lookup is valid
// only if src2 - src1 is 0 or 1 modulo 32; then the sum is 2 * src1 or 2 * src1 + 1, which
// determines both offsets.
void AvcEncPairAvgW16Realign_Ssse3(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride,
                                   const uint8_t* src2, int height) {
  const auto a1 = reinterpret_cast<uintptr_t>(src1), a2 = reinterpret_cast<uintptr_t>(src2);
  // Wrapping in the addition and the cut to 32 bits do no harm, because 32 divides both word sizes
  // and the low five bits survive.
  const unsigned k = static_cast<uint32_t>(a1 + a2) % 32;
  // Both pointers are rounded down, and the chosen loop puts the offsets back. With src1 ending in
  // 0x05 and src2 in 0x06 the sum is 11, entry 11 is RealignRows<5, 6>, and the pointers passed
  // end in 0x00.
  kRealignEntries[k](dst, dst_stride, src1 - (a1 & 15), src_stride, src2 - (a2 & 15), height);
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
// This kernel is written out by hand, since the row macro for avx2 is empty and its expansion sits
// in the SSE2 section.
void AvcEncPairAvgW32_Avx2(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2,
                           int height) {
  simd::AverageRowPairs32(dst, dst_stride, src1, src_stride, src2, height);
  // Clearing the upper halves of the YMM registers spares later legacy SSE code the transition
  // penalty, so it has to come after the last 256-bit operation.
  _mm256_zeroupper();
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
