// Two-source averages over one shared source stride: the rounded mean of each byte pair, two rows a pass
// with straight-line rows (8-byte pieces on the low half of an SSE2 register, 16- and 32-byte pieces with
// aligned stores, a 4-byte piece ending the widths 4, 12 and 20). Each source row is read for exactly
// its width. The cache-line dispatchers keep the plain kernel where its first-source row stays in one
// line or both sources sit on 8-byte boundaries, and take a row-at-a-time body otherwise. The sixteen-wide
// SSSE3 form realigns both sources from their 16-byte blocks with a byte-align by an immediate, one loop
// per offset pair.
#include <immintrin.h>

#include <utility>

#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/variants/pixel_avg_variants.h"
#include "simd/average.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)

namespace {

namespace v = ovx::simd::OVX_SIMD_NS;

// Two rows a pass; the first pass runs before any test, so the height is even and at least 2. Pieces of
// kPiece bytes (16: aligned stores), then 8 and 4 for the rest of the row.
template <int W, int kPiece>
void RowPairs(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t ss, const uint8_t* b, int32_t height) {
  v::AverageCore<W, kPiece, kPiece == 16>(dst, ds, a, ss, b, ss, height);
}

// One row a pass, unaligned loads, any height of 1 or more; pieces of kPiece bytes (16: aligned stores if
// kAlignedDst).
template <int W, int kPiece = 8, bool kAlignedDst = false>
void SingleRows(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t ss, const uint8_t* b, int32_t height) {
  do {
    v::AverageRow<W, kPiece, kAlignedDst>(dst, a, b);
    dst += ds, a += ss, b += ss;
  } while (--height > 0);
}

}  // namespace

#endif

#if defined(OVX_SIMD_ISA_sse2)

void PixelAvg2W4_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                      const uint8_t* src2, int32_t height) {
  RowPairs<4, 4>(dst, dst_stride, src1, src_stride, src2, height);
}
void PixelAvg2W8_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                      const uint8_t* src2, int32_t height) {
  RowPairs<8, 8>(dst, dst_stride, src1, src_stride, src2, height);
}
void PixelAvg2W12_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                       const uint8_t* src2, int32_t height) {
  RowPairs<12, 8>(dst, dst_stride, src1, src_stride, src2, height);
}
void PixelAvg2W16_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                       const uint8_t* src2, int32_t height) {
  RowPairs<16, 8>(dst, dst_stride, src1, src_stride, src2, height);
}
void PixelAvg2W20_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                       const uint8_t* src2, int32_t height) {
  RowPairs<20, 8>(dst, dst_stride, src1, src_stride, src2, height);
}
void PixelAvg2W16_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                       const uint8_t* src2, int32_t height) {
  RowPairs<16, 16>(dst, dst_stride, src1, src_stride, src2, height);
}
void PixelAvg2W20_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                       const uint8_t* src2, int32_t height) {
  RowPairs<20, 16>(dst, dst_stride, src1, src_stride, src2, height);
}

void PixelAvg2W8CacheSplit_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                                const uint8_t* src2, int32_t height) {
  SingleRows<8>(dst, dst_stride, src1, src_stride, src2, height);
}
void PixelAvg2W16CacheSplit_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                                 const uint8_t* src2, int32_t height) {
  SingleRows<16>(dst, dst_stride, src1, src_stride, src2, height);
}
void PixelAvg2W20CacheSplit_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                                 const uint8_t* src2, int32_t height) {
  SingleRows<20>(dst, dst_stride, src1, src_stride, src2, height);
}

namespace {

// The width-12 dispatchers share the sixteen-wide split loop, cut to a 12-byte row: they write exactly
// the 12 bytes their plain kernel writes.
void PixelAvg2W12CacheSplitRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                                const uint8_t* src2, int32_t height) {
  SingleRows<12>(dst, dst_stride, src1, src_stride, src2, height);
}

template <int W, uintptr_t kLine, PixelAvg2Fn kPlain, PixelAvg2Fn kSplit>
inline void CacheDispatch(uint8_t* dst, ptrdiff_t ds, const uint8_t* src1, ptrdiff_t ss, const uint8_t* src2,
                          int32_t height) {
  if (PixelAvg2CacheSplits(W, kLine, reinterpret_cast<uintptr_t>(src1), reinterpret_cast<uintptr_t>(src2)))
    return kSplit(dst, ds, src1, ss, src2, height);
  kPlain(dst, ds, src1, ss, src2, height);
}

}  // namespace

#define H265E_DEFINE_CACHE_DISPATCH(name, w, line, plain, split)                                                \
  void name(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride, const uint8_t* src2, \
            int32_t height) {                                                                                   \
    CacheDispatch<w, line, &plain, &split>(dst, dst_stride, src1, src_stride, src2, height);                    \
  }
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W8Cache64_Mmx2, 8, 64, PixelAvg2W8_Mmx2, PixelAvg2W8CacheSplit_Mmx2)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W12Cache64_Mmx2, 12, 64, PixelAvg2W12_Mmx2, PixelAvg2W12CacheSplitRows)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W16Cache64_Mmx2, 16, 64, PixelAvg2W16_Mmx2, PixelAvg2W16CacheSplit_Mmx2)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W20Cache64_Mmx2, 20, 64, PixelAvg2W20_Mmx2, PixelAvg2W20CacheSplit_Mmx2)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W8Cache32_Mmx2, 8, 32, PixelAvg2W8_Mmx2, PixelAvg2W8CacheSplit_Mmx2)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W12Cache32_Mmx2, 12, 32, PixelAvg2W12_Mmx2, PixelAvg2W12CacheSplitRows)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W16Cache32_Mmx2, 16, 32, PixelAvg2W16_Mmx2, PixelAvg2W16CacheSplit_Mmx2)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W20Cache32_Mmx2, 20, 32, PixelAvg2W20_Mmx2, PixelAvg2W20CacheSplit_Mmx2)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W16Cache64_Sse2, 16, 64, PixelAvg2W16_Sse2, PixelAvg2W16CacheSplit_Mmx2)
H265E_DEFINE_CACHE_DISPATCH(PixelAvg2W20Cache64_Sse2, 20, 64, PixelAvg2W20_Sse2, PixelAvg2W20CacheSplit_Mmx2)
#undef H265E_DEFINE_CACHE_DISPATCH

#endif

#if defined(OVX_SIMD_ISA_ssse3)

namespace {

// One row a pass from the two sources' aligned 16-byte blocks, realigned by kShift1 and kShift2: the shared
// realign loop.
template <int kShift1, int kShift2>
void AlignLoop(uint8_t* dst, ptrdiff_t ds, const uint8_t* block1, ptrdiff_t ss, const uint8_t* block2, int32_t height) {
  v::AverageRealignRows<kShift1, kShift2>(dst, ds, block1, ss, block2, height);
}

}  // namespace

void PixelAvg2W16AlignLoop_Ssse3(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1_block, ptrdiff_t src_stride,
                                 const uint8_t* src2_block, int32_t height) {
  AlignLoop<0, 0>(dst, dst_stride, src1_block, src_stride, src2_block, height);
}

namespace {

// Loop k serves the offset pair (k / 2, (k + 1) / 2 mod 16): the pairs (j, j) and (j, j + 1), and (15, 0).
// A plain array in a record of this file's own: a library container's accessors would be emitted in this
// object, compiled for a wider set, where other code could bind to them.
struct AlignLoops {
  PixelAvg2Fn loop[32];
};
template <size_t... k>
constexpr AlignLoops MakeAlignLoops(std::index_sequence<k...>) {
  return {{(k == 0 ? &PixelAvg2W16AlignLoop_Ssse3 : &AlignLoop<k / 2, (k + 1) / 2 % 16>)...}};
}
constexpr AlignLoops kAlignLoops = MakeAlignLoops(std::make_index_sequence<32>{});

}  // namespace

// A loop is chosen by the offsets of the two sources within their 16-byte blocks, which every row keeps
// when the stride is a multiple of 16. Any other pair of offsets, or stride, is averaged from unaligned
// loads, so every pair of sources gives the plain mean.
void PixelAvg2W16Cache64_Ssse3(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                               const uint8_t* src2, int32_t height) {
  const auto offset1 = static_cast<int>(reinterpret_cast<uintptr_t>(src1) & 15);
  const auto offset2 = static_cast<int>(reinterpret_cast<uintptr_t>(src2) & 15);
  if ((src_stride & 15) == 0 && (offset2 == offset1 || offset2 == ((offset1 + 1) & 15))) {
    const int k = 2 * offset1 + (offset2 != offset1 ? 1 : 0);
    return kAlignLoops.loop[k](dst, dst_stride, src1 - offset1, src_stride, src2 - offset2, height);
  }
  SingleRows<16, 16, true>(dst, dst_stride, src1, src_stride, src2, height);
}

#endif

#if defined(OVX_SIMD_ISA_avx2)

void PixelAvg2W32_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                       const uint8_t* src2, int32_t height) {
  ovx::simd::OVX_SIMD_NS::AverageRowPairs32(dst, dst_stride, src1, src_stride, src2, height);
  _mm256_zeroupper();
}

// Four rows, each source with its own stride: the plain mean at the weight 32, the weighted one at any
// other, from the encoder's sixteen-wide bodies.
void PixelAvg16x4_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                       const uint8_t* src2, ptrdiff_t src2_stride, int32_t weight) {
  PixelAvgW16<4>(dst, dst_stride, src1, src1_stride, src2, src2_stride, weight);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
