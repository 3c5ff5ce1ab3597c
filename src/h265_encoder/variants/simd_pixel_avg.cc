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

#include "h265_encoder/variants/pixel_avg_variants.h"
#include "simd/average.h"
#include "simd/vec.h"

// Keeps a row's definition in the object of its own instruction set.
#define H265E_PAVG_GLUE_(a, b, c) a##b##_##c
#define H265E_PAVG_GLUE(a, b, c) H265E_PAVG_GLUE_(a, b, c)
#define H265E_PAVG_ONLY(isa) H265E_PAVG_GLUE(H265E_PAVG_ONLY_, OVX_SIMD_NS, isa)
#define H265E_PAVG_ONLY_sse2_sse2(...) __VA_ARGS__
#define H265E_PAVG_ONLY_sse2_ssse3(...)
#define H265E_PAVG_ONLY_sse2_avx2(...)
#define H265E_PAVG_ONLY_ssse3_sse2(...)
#define H265E_PAVG_ONLY_ssse3_ssse3(...) __VA_ARGS__
#define H265E_PAVG_ONLY_ssse3_avx2(...)
#define H265E_PAVG_ONLY_avx2_sse2(...)
#define H265E_PAVG_ONLY_avx2_ssse3(...)
#define H265E_PAVG_ONLY_avx2_avx2(...) __VA_ARGS__

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2)

namespace {

namespace v = ovx::simd::OVX_SIMD_NS;

// The rows r and r + 1 of a body: `piece` averages and stores one piece of both rows at column x.
template <class Piece>
inline void RowPairs(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                     int32_t height, Piece piece) {
  do {
    piece(dst, ds, a, sa, b, sb);
    dst += 2 * ds, a += 2 * sa, b += 2 * sb;
    height -= 2;
  } while (height > 0);
}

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

}  // namespace

void PixelAvgCoreW4_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                         const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<4>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW8_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                         const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<8>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW12_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<12>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW16_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<16>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW24_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<24>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW32_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<32>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW48_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<48>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW64_Mmx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  MmxBody<64>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}

// Rows r and r + 1 in the two halves of one register.
void PixelAvgCoreW8_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                         const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  RowPairs(dst, dst_stride, src1, src1_stride, src2, src2_stride, height,
           [](uint8_t* d, ptrdiff_t ds, const uint8_t* p, ptrdiff_t sp, const uint8_t* q, ptrdiff_t sq) {
             const v::V128 r = v::AvgU8(v::Load64x2(p, p + sp), v::Load64x2(q, q + sq));
             v::Store64(d, r);
             v::Store64(d + ds, v::UnpackHi64(r, r));
           });
}

// One 16-byte piece a row, the second prediction as an aligned operand; the first 8 results are stored.
void PixelAvgCoreW8Aligned_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                                const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  RowPairs(dst, dst_stride, src1, src1_stride, src2, src2_stride, height,
           [](uint8_t* d, ptrdiff_t ds, const uint8_t* p, ptrdiff_t sp, const uint8_t* q, ptrdiff_t sq) {
             const v::V128 r0 = v::AvgU8(v::Load128(p), v::Load128Aligned(q));
             const v::V128 r1 = v::AvgU8(v::Load128(p + sp), v::Load128Aligned(q + sq));
             v::Store64(d, r0);
             v::Store64(d + ds, r1);
           });
}

void PixelAvgCoreW16_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  Sse2Body<16>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW32_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  Sse2Body<32>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW48_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  Sse2Body<48>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}
void PixelAvgCoreW64_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  Sse2Body<64>(dst, dst_stride, src1, src1_stride, src2, src2_stride, height);
}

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
  H265E_PAVG_ONLY(isa)                                                                                            \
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
