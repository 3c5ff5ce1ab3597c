#pragma once
// Kernel variants of the H.264 encoder that no kernel table installs. They live in a kernels-only library that
// only the kernel tests and benchmarks link; spare_rows.h lists them beside the C form each must match.
#include <cstdint>

#include "h264_encoder/spare/spare_rows.h"
#include "simd/kernel_rows.h"

namespace ovx_h264e {

// Fixed point with 8 fraction bits, the high byte first: q / 256 for the signed 16-bit q. Packing truncates
// v * 256 toward zero and saturates to 16 bits (a value that is not a number gives -32768); unpacking is
// exact. Exactly `count` elements are read and written.
using PackQ8Fn = void (*)(uint8_t* dst, const float* src, int count);
using UnpackQ8Fn = void (*)(float* dst, const uint8_t* src, int count);
void AvcEncPackQ8Be_C(uint8_t* dst, const float* src, int count);
void AvcEncUnpackQ8Be_C(float* dst, const uint8_t* src, int count);

// The weight record of the weighted prediction kernels. For the multiply kind: asFactor the weight w,
// asAddend o * 2^d + 2^(d - 1) (o when d is 0), iLog2Denom d. For the rounding-multiply kind: asFactor
// w * 2^(8 - d), asAddend o. For the offset-only kernels asFactor holds the offset's magnitude in each of its
// 16 bytes. Every lane holds the same value.
struct AvcEncWeightRecord {
  alignas(16) int16_t asFactor[8];
  int16_t asAddend[8];
  int32_t iLog2Denom;
};
enum WeightKind { kWeightMul, kWeightRound };
enum WeightLanes { kLanes4, kLanes8, kRowPairs };
using WeightFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                          const AvcEncWeightRecord* weight, int height);
// A block of `W` columns and an even height weighted as the kind reads its record.
template <int W, WeightKind K>
void AvcEncMcWeight_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                      const AvcEncWeightRecord* weight, int height);
template <int W, bool kAdd>
void AvcEncMcOffset_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                      const AvcEncWeightRecord* weight, int height);

#define H264E_DECLARE_SPARE_WEIGHT(name, w, kind, lanes, isa) OVX_DECLARE_ISA_KERNEL(isa, name, WeightFn)
H264E_SPARE_WEIGHT_ROWS(H264E_DECLARE_SPARE_WEIGHT)
#undef H264E_DECLARE_SPARE_WEIGHT
#define H264E_DECLARE_SPARE_OFFSET(name, w, add, lanes, isa) OVX_DECLARE_ISA_KERNEL(isa, name, WeightFn)
H264E_SPARE_OFFSET_ROWS(H264E_DECLARE_SPARE_OFFSET)
#undef H264E_DECLARE_SPARE_OFFSET

// (a + b + 1) >> 1 of two predictions at one source stride, `height` rows of the kernel's width.
enum PairAvgForm { kPlain8, kPlain16, kPlain32, kLineSplit, kRealign };
using PairAvgFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2,
                           int height);
template <int W>
void AvcEncPairAvg_C(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2,
                     int height);

#define H264E_DECLARE_SPARE_PAIR_AVG(name, w, form, isa) OVX_DECLARE_ISA_KERNEL(isa, name, PairAvgFn)
H264E_SPARE_PAIR_AVG_ROWS(H264E_DECLARE_SPARE_PAIR_AVG)
#undef H264E_DECLARE_SPARE_PAIR_AVG
#define H264E_DECLARE_SPARE_PAIR_AVG_LINE(name, w, line, split, isa) OVX_DECLARE_ISA_KERNEL(isa, name, PairAvgFn)
H264E_SPARE_PAIR_AVG_LINE_ROWS(H264E_DECLARE_SPARE_PAIR_AVG_LINE)
#undef H264E_DECLARE_SPARE_PAIR_AVG_LINE

// What each of `len` blocks passes on: (incoming + intra * scale * f) * (intra - min(inter & 0x3FFF, intra)) /
// intra, rounded in the current mode and saturated to 16 bits; 0 for an intra cost of 0. The C form
// divides, in the order of the AVX-512 form; the reciprocal forms may differ from it by one.
using PropagateFn = void (*)(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                             const uint16_t* scale, const float* factor, int len);
void AvcEncPropagateAmount_C(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                             const uint16_t* scale, const float* factor, int len);
#define H264E_DECLARE_SPARE_PROPAGATE(name, n, isa, flags) OVX_DECLARE_ISA_KERNEL(isa, name, PropagateFn)
H264E_SPARE_PROPAGATE_ROWS(H264E_DECLARE_SPARE_PROPAGATE)
#undef H264E_DECLARE_SPARE_PROPAGATE

// The split of eight consecutive blocks' amounts: for block k of the group the target (x, y), the shares of
// the target and its right neighbour, and the shares of the blocks below them.
struct AvcEncPropagateSplitGroup {
  int16_t position[8][2];
  int16_t upper[8][2];
  int16_t lower[8][2];
};
// Per block i: the amount, scaled by w / 64 (rounded) when both list flags of its cost word are set; target
// x = i + (mvx >> 5), y = row + (mvy >> 5); shares (a * W + 512) >> 10 for the bilinear weights of the
// fraction (mv & 31), exact also for a whole-block vector. Only the entries of blocks below len are written.
using PropagateSplitFn = void (*)(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                                  AvcEncPropagateSplitGroup* out, int w, int row, int len);
void AvcEncPropagateSplit_C(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                            AvcEncPropagateSplitGroup* out, int w, int row, int len);
#define H264E_DECLARE_SPARE_SPLIT(name, isa) OVX_DECLARE_ISA_KERNEL(isa, name, PropagateSplitFn)
H264E_SPARE_SPLIT_ROWS(H264E_DECLARE_SPARE_SPLIT)
#undef H264E_DECLARE_SPARE_SPLIT

// The portable form is the encoder's own (McChroma of its motion-compensation table).
enum ChromaUvForm { kChromaMmx2, kChromaSse2, kChromaShuffle, kChromaAlign8, kChromaWide };
using ChromaUvFn = void (*)(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                            int mvy, int width, int height);
// Row k of the shuffle adjustment of the aligned-load form: the source's offset in its 8 bytes, 2k.
extern const uint8_t AvcEncMcChromaUvAdjTab[4][8];
#define H264E_DECLARE_SPARE_CHROMA(name, form, isa) OVX_DECLARE_ISA_KERNEL(isa, name, ChromaUvFn)
H264E_SPARE_CHROMA_ROWS(H264E_DECLARE_SPARE_CHROMA)
#undef H264E_DECLARE_SPARE_CHROMA

// Six-tap luma half-sample filters: clip((F + 16) >> 5) per output, output column x between source columns x
// and x + 1 (horizontal) or output row y between rows y and y + 1 (vertical). The fixed-width forms take no
// width; the others take the width of the encoder's half-sample slots.
enum HpelForm { kHpelVert, kHpelHorz, kHpelHorzPlusOne };
using HpelFixedFn = void (*)(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int height);
using HpelSpareFn = void (*)(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height);
extern const uint8_t HpelShufInner[16];
extern const uint8_t HpelShufOuter[16];
extern const int8_t HpelTapsOuter[16];
extern const int8_t HpelTapsInner[16];
extern const int8_t HpelTapsVertical[4][16];
extern const int8_t HpelTapsExtraCol[16];
#define H264E_DECLARE_SPARE_HPEL_FIXED(name, vertical, w, isa) OVX_DECLARE_ISA_KERNEL(isa, name, HpelFixedFn)
H264E_SPARE_HPEL_FIXED_ROWS(H264E_DECLARE_SPARE_HPEL_FIXED)
#undef H264E_DECLARE_SPARE_HPEL_FIXED
#define H264E_DECLARE_SPARE_HPEL(name, form, isa) OVX_DECLARE_ISA_KERNEL(isa, name, HpelSpareFn)
H264E_SPARE_HPEL_ROWS(H264E_DECLARE_SPARE_HPEL)
#undef H264E_DECLARE_SPARE_HPEL

// The centre filter in two passes. A first pass writes rows = H + 5 intermediate rows of unrounded horizontal
// sums (row r from source row r - 2; 16-bit, 16-byte aligned rows, `inter_stride` bytes apart, or packed 4
// values a row); a second pass combines six of them per output into clip((S + 512) >> 10).
enum CentreForm {
  kCentrePass1W8Left,
  kCentrePass1W4,
  kCentrePass1W8,
  kCentrePass1PlusOne,
  kCentrePass2W4,
  kCentrePass2W5,
  kCentrePass2
};
namespace sse2 {
// Takes the source 2 samples left of the block.
void AvcEncHpelCentrePass1W8_Sse2(const uint8_t* src, int src_stride, int16_t* inter, int inter_stride, int rows);
void AvcEncHpelCentrePass2W4_Sse2(const int16_t* inter, uint8_t* dst, int dst_stride, int height);
void AvcEncHpelCentrePass2W5_Sse2(const int16_t* inter, int inter_stride, uint8_t* dst, int dst_stride, int height);
}  // namespace sse2
namespace ssse3 {
void AvcEncHpelCentrePass1W4_Ssse3(const uint8_t* src, int src_stride, int16_t* inter, int rows);
void AvcEncHpelCentrePass1W8_Ssse3(const uint8_t* src, int src_stride, int16_t* inter, int inter_stride, int rows);
void AvcEncHpelCentrePass1PlusOne_Ssse3(const uint8_t* src, int src_stride, int16_t* inter, int inter_stride, int width,
                                        int rows);
void AvcEncHpelCentrePass2_Ssse3(const int16_t* inter, int inter_stride, uint8_t* dst, int dst_stride, int width,
                                 int height);
}  // namespace ssse3

namespace ssse3 {
OVX_DECLARE_KERNEL(AvcEncPackQ8Be_Ssse3, PackQ8Fn)
OVX_DECLARE_KERNEL(AvcEncUnpackQ8Be_Ssse3, UnpackQ8Fn)
}  // namespace ssse3
namespace avx2 {
OVX_DECLARE_KERNEL(AvcEncPackQ8Be_Avx2, PackQ8Fn)
OVX_DECLARE_KERNEL(AvcEncUnpackQ8Be_Avx2, UnpackQ8Fn)
}  // namespace avx2

}  // namespace ovx_h264e
