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
#include "h265_encoder/spare/pixel_avg_variants.h"
#include "simd/average.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)

namespace {

namespace v = ovx::simd::OVX_SIMD_NS;
using v::AverageByLine;

// Two rows a pass; the first pass runs before any test, so the height is even and at least 2. Pieces of
// 8 bytes (Mmx2Pairs) or 16 with aligned stores (Sse2Pairs), then 8 and 4 for the rest of the row.
template <int W>
void Mmx2Pairs(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t ss, const uint8_t* b, int32_t height) {
  v::AverageCore<W, 8>(dst, ds, a, ss, b, ss, height);
}
template <int W>
void Sse2Pairs(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t ss, const uint8_t* b, int32_t height) {
  v::AverageCore<W, 16, true>(dst, ds, a, ss, b, ss, height);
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

// A row of the two-source list defines its kernel in the object of the row's own instruction set. Each
// stays out of line, so that a dispatcher runs its plain kernel's own code rather than a copy of it.
#define H265E_DEFINE_PIXEL_AVG2(name, need, isa, w, dst_align, body)                                       \
  H265E_AVG_ONLY(isa)                                                                                      \
  ([[gnu::noinline]] void name(uint8_t* d, ptrdiff_t ds, const uint8_t* a, ptrdiff_t ss, const uint8_t* b, \
                               int32_t h) { body(d, ds, a, ss, b, h); })

#if defined(OVX_SIMD_ISA_sse2)

// The row-at-a-time bodies of the cache-line dispatchers. That of the width-12 dispatchers writes exactly
// the 12 bytes a row that their plain kernel writes.
#define H265E_DEFINE_SPLIT_ROWS(name, w)                                                                        \
  void name(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride, const uint8_t* src2, \
            int32_t height) {                                                                                   \
    SingleRows<w>(dst, dst_stride, src1, src_stride, src2, height);                                             \
  }
H265E_DEFINE_SPLIT_ROWS(PixelAvg2W8CacheSplit_Mmx2, 8)
H265E_DEFINE_SPLIT_ROWS(PixelAvg2W16CacheSplit_Mmx2, 16)
H265E_DEFINE_SPLIT_ROWS(PixelAvg2W20CacheSplit_Mmx2, 20)
namespace {
H265E_DEFINE_SPLIT_ROWS(PixelAvg2W12CacheSplitRows, 12)
}  // namespace
#undef H265E_DEFINE_SPLIT_ROWS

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

// A loop is chosen by the offsets of the two sources within their 16-byte blocks, which every row keeps
// when the stride is a multiple of 16. Any other pair of offsets, or stride, is averaged from unaligned
// loads, so every pair of sources gives the plain mean.
void RealignDispatch(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride, const uint8_t* src2,
                     int32_t height) {
  const auto offset1 = static_cast<int>(reinterpret_cast<uintptr_t>(src1) & 15);
  const auto offset2 = static_cast<int>(reinterpret_cast<uintptr_t>(src2) & 15);
  if ((src_stride & 15) == 0 && (offset2 == offset1 || offset2 == ((offset1 + 1) & 15))) {
    const int k = 2 * offset1 + (offset2 != offset1 ? 1 : 0);
    return kAlignLoops.loop[k](dst, dst_stride, src1 - offset1, src_stride, src2 - offset2, height);
  }
  SingleRows<16, 16, true>(dst, dst_stride, src1, src_stride, src2, height);
}

}  // namespace

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

void Avx2Pairs32(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride, const uint8_t* src2,
                 int32_t height) {
  ovx::simd::OVX_SIMD_NS::AverageRowPairs32(dst, dst_stride, src1, src_stride, src2, height);
  _mm256_zeroupper();
}

}  // namespace

// Four rows, each source with its own stride: the plain mean at the weight 32, the weighted one at any
// other, from the encoder's sixteen-wide bodies.
void PixelAvg16x4_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                       const uint8_t* src2, ptrdiff_t src2_stride, int32_t weight) {
  PixelAvgW16<4>(dst, dst_stride, src1, src1_stride, src2, src2_stride, weight);
}

#endif

H265E_VARIANT_PIXEL_AVG2_ROWS(H265E_DEFINE_PIXEL_AVG2)
#undef H265E_DEFINE_PIXEL_AVG2

}  // namespace ovx_h265e::OVX_SIMD_NS
