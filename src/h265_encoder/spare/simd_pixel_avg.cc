// Bi-prediction averages of two 8-bit predictions. The plain bodies form the rounded mean with the byte
// average, two rows a step (both rows of a piece are loaded before either is stored, so a destination
// that is one of the sources at its own stride gives the same block): the Mmx2 bodies in 8-byte pieces
// on the low half of an SSE2 register (a 4-byte piece ends the widths 4 and 12), the Sse2 bodies in
// 16-byte pieces with the second prediction as an aligned operand and aligned stores. The per-size
// entries choose the body: the weighted one for any weight but 32, else the aligned plain body when the
// second prediction lies on a 16-byte boundary and the entry has one. The AVX2 weighted bodies multiply
// the interleaved byte pairs by the signed weight pair and round with a multiply-high by 512.
#include <immintrin.h>

#include <string_view>

#include "h265_encoder/spare/pixel_avg_variants.h"
#include "simd/average.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2)

namespace {

namespace v = ovx::simd::OVX_SIMD_NS;

// Pieces of 8 bytes at any alignment, and one of 4 where the width ends in one.
template <int W>
void MmxBody(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
             int32_t height) {
  v::AverageCore<W, 8>(dst, ds, a, sa, b, sb, height);
}

// Pieces of 16 bytes: the second prediction read as an aligned operand, aligned stores.
template <int W>
void Sse2Body(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
              int32_t height) {
  v::AverageCore<W, 16, true, true>(dst, ds, a, sa, b, sb, height);
}

// Rows r and r + 1 in the two halves of one register.
void RowHalves8(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                int32_t height) {
  v::ForRowPairs(dst, ds, a, sa, b, sb, height,
                 [](uint8_t* d, ptrdiff_t e, const uint8_t* p, ptrdiff_t sp, const uint8_t* q, ptrdiff_t sq) {
                   const v::V128 r = v::AvgU8(v::Load64x2(p, p + sp), v::Load64x2(q, q + sq));
                   v::Store64(d, r);
                   v::Store64(d + e, v::UnpackHi64(r, r));
                 });
}

// One 16-byte piece a row, the second prediction as an aligned operand; the first 8 results are stored.
void AlignedPieces8(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                    int32_t height) {
  v::ForRowPairs(dst, ds, a, sa, b, sb, height,
                 [](uint8_t* d, ptrdiff_t e, const uint8_t* p, ptrdiff_t sp, const uint8_t* q, ptrdiff_t sq) {
                   const v::V128 r0 = v::AvgU8(v::Load128(p), v::Load128Aligned(q));
                   const v::V128 r1 = v::AvgU8(v::Load128(p + sp), v::Load128Aligned(q + sq));
                   v::Store64(d, r0);
                   v::Store64(d + e, r1);
                 });
}

}  // namespace

#define H265E_DEFINE_PIXEL_AVG_CORE(name, need, isa, w, reads, align, body)                                      \
  void name(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride, const uint8_t* src2, \
            ptrdiff_t src2_stride, int32_t height) {                                                             \
    body(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);                                         \
  }
H265E_VARIANT_PIXEL_AVG_CORE_ROWS(H265E_DEFINE_PIXEL_AVG_CORE)
#undef H265E_DEFINE_PIXEL_AVG_CORE

#endif

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)

namespace {

// An entry: the weighted body for any weight but 32 (all 32 bits compared), else the aligned plain body
// when the entry has one and the second prediction lies on a 16-byte boundary, else the other.
template <int H, bool kChooses, PixelAvgCoreFn kAligned, PixelAvgCoreFn kAny, PixelAvgWeightCoreFn kWeighted>
inline void Entry(uint8_t* dst, ptrdiff_t ds, const uint8_t* src1, ptrdiff_t s1, const uint8_t* src2, ptrdiff_t s2,
                  int32_t weight) {
  if (weight != 32) return kWeighted(dst, ds, src1, s1, src2, s2, weight, H);
  if constexpr (kChooses) {
    if ((reinterpret_cast<uintptr_t>(src2) & 15) == 0) return kAligned(dst, ds, src1, s1, src2, s2, H);
  }
  kAny(dst, ds, src1, s1, src2, s2, H);
}

}  // namespace

#define H265E_DEFINE_PIXEL_AVG(name, need, isa, w, h, aligned, any, weighted)                                     \
  H265E_AVG_ONLY(isa)                                                                                             \
  (void name(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride, const uint8_t* src2, \
             ptrdiff_t src2_stride, int32_t weight) {                                                             \
    Entry<h, std::string_view(#aligned) != #any, &sse2::aligned, &sse2::any, &isa::weighted>(                     \
        dst, dst_stride, src1, src1_stride, src2, src2_stride, weight);                                           \
  })
H265E_VARIANT_PIXEL_AVG_ROWS(H265E_DEFINE_PIXEL_AVG)
#undef H265E_DEFINE_PIXEL_AVG

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

// The weight pair (low byte of the weight, 64 minus it modulo 256) against the interleaved byte pairs,
// rounded with a multiply-high by 512; 32 bytes a load and aligned stores.
template <int W>
void WeightAvx2(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                int32_t weight, int32_t height) {
  ovx::simd::OVX_SIMD_NS::WeightedCoreMadd<W, true>(dst, ds, a, sa, b, sb, weight, height);
  _mm256_zeroupper();
}

}  // namespace

void PixelAvgWeightCoreW32_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                                const uint8_t* src2, ptrdiff_t src2_stride, int32_t weight, int32_t height) {
  WeightAvx2<32>(dst, dst_stride, src1, src1_stride, src2, src2_stride, weight, height);
}
void PixelAvgWeightCoreW64_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                                const uint8_t* src2, ptrdiff_t src2_stride, int32_t weight, int32_t height) {
  WeightAvx2<64>(dst, dst_stride, src1, src1_stride, src2, src2_stride, weight, height);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
