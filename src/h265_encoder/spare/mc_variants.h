#pragma once
// Motion-compensation leaves that no table of the encoder installs: explicit weighting of one prediction
// from a parameter record (a multiply-and-shift form and a rounding-multiply form), per-column offsets
// added or subtracted with saturation, width copies and cache prefetches of the picture being encoded.
//
// Both weighting forms compute exactly and saturate once: the product and the addend are summed in 32 bits
// and narrowed to 16 bits with saturation, so no record value wraps. On the H.264 weighting domain the
// callers use (weight -128..128, offset -128..127, log2 denominator 0..7 for the shift form and 0..8 for
// the rounding form, record filled as at the portable forms) nothing saturates and every row gives the
// weighted sample exactly.
#include <cstddef>
#include <cstdint>

#include "simd/kernel_rows.h"

namespace ovx_h265e {

// Parameter record of the weighting and offset leaves. The offset leaves read `mul` as 16 unsigned
// bytes (byte i applies to the columns i modulo their lane count).
struct alignas(16) McWeightRecord {
  int16_t mul[8];  // multiplier lanes; pixel x uses lane x modulo the leaf's lane count
  int16_t add[8];  // addend lanes, same lane rule
  uint32_t shift;  // right shift of the multiply-and-shift form; 15 or more leaves only the sign
};

// Rows come in pairs: `height` is even and at least 2.
using McWeightFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                            const McWeightRecord* rec, int32_t height);
// `height` rows of a fixed width.
using CopyWidthFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                             int32_t height);
// Prefetch of one group of rows of the picture being encoded; only the low two bits of `column` count.
using PrefetchFencFn = void (*)(const uint8_t* luma, ptrdiff_t luma_stride, const uint8_t* chroma,
                                ptrdiff_t chroma_stride, int32_t column);
// Prefetch of 8 rows of a reference plane: rows 0-7 for parity 1, rows 8-15 for parity 0.
using PrefetchRefFn = void (*)(const uint8_t* plane, ptrdiff_t stride, int32_t parity);

#define H265E_MC_WEIGHT_DECL(name) OVX_DECLARE_KERNEL(name, McWeightFn)
#define H265E_COPY_WIDTH_DECL(name) OVX_DECLARE_KERNEL(name, CopyWidthFn)

// The forms named after MMX work on the low half of 128-bit registers and need no EMMS.
namespace sse2 {
H265E_MC_WEIGHT_DECL(McWeightW4_Mmx)
H265E_MC_WEIGHT_DECL(McWeightW8_Mmx)
H265E_MC_WEIGHT_DECL(McWeightW12_Mmx)
H265E_MC_WEIGHT_DECL(McWeightW16_Mmx)
H265E_MC_WEIGHT_DECL(McWeightW20_Mmx)
H265E_MC_WEIGHT_DECL(McWeightW8_Sse2)
H265E_MC_WEIGHT_DECL(McWeightW16_Sse2)
H265E_MC_WEIGHT_DECL(McWeightW20_Sse2)
H265E_MC_WEIGHT_DECL(McOffsetAddW4_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetSubW4_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetAddW8_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetSubW8_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetAddW12_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetSubW12_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetAddW16_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetSubW16_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetAddW20_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetSubW20_Mmx)
H265E_MC_WEIGHT_DECL(McOffsetAddW4_Sse2)
H265E_MC_WEIGHT_DECL(McOffsetSubW4_Sse2)
H265E_MC_WEIGHT_DECL(McOffsetAddW16_Sse2)
H265E_MC_WEIGHT_DECL(McOffsetSubW16_Sse2)
H265E_MC_WEIGHT_DECL(McOffsetAddW20_Sse2)
H265E_MC_WEIGHT_DECL(McOffsetSubW20_Sse2)
H265E_COPY_WIDTH_DECL(CopyW4_Mmx)
H265E_COPY_WIDTH_DECL(CopyW8_Mmx)
H265E_COPY_WIDTH_DECL(CopyW16_Mmx)
H265E_COPY_WIDTH_DECL(CopyW16_Sse)
H265E_COPY_WIDTH_DECL(CopyW16Aligned_Sse)
OVX_DECLARE_KERNEL(PrefetchFenc420_Mmx2, PrefetchFencFn)
OVX_DECLARE_KERNEL(PrefetchFenc422_Mmx2, PrefetchFencFn)
OVX_DECLARE_KERNEL(PrefetchRef_Mmx2, PrefetchRefFn)
}  // namespace sse2
namespace ssse3 {
H265E_MC_WEIGHT_DECL(McWeightW4_Ssse3)
H265E_MC_WEIGHT_DECL(McWeightW8_Ssse3)
H265E_MC_WEIGHT_DECL(McWeightW16_Ssse3)
H265E_MC_WEIGHT_DECL(McWeightW20_Ssse3)
}  // namespace ssse3
namespace avx2 {
H265E_MC_WEIGHT_DECL(McWeightW8_Avx2)
H265E_MC_WEIGHT_DECL(McWeightW16_Avx2)
H265E_MC_WEIGHT_DECL(McWeightW20_Avx2)
}  // namespace avx2
using avx2::McWeightW16_Avx2;
using avx2::McWeightW20_Avx2;
using avx2::McWeightW8_Avx2;
using sse2::CopyW16_Mmx;
using sse2::CopyW16_Sse;
using sse2::CopyW16Aligned_Sse;
using sse2::CopyW4_Mmx;
using sse2::CopyW8_Mmx;
using sse2::McOffsetAddW12_Mmx;
using sse2::McOffsetAddW16_Mmx;
using sse2::McOffsetAddW16_Sse2;
using sse2::McOffsetAddW20_Mmx;
using sse2::McOffsetAddW20_Sse2;
using sse2::McOffsetAddW4_Mmx;
using sse2::McOffsetAddW4_Sse2;
using sse2::McOffsetAddW8_Mmx;
using sse2::McOffsetSubW12_Mmx;
using sse2::McOffsetSubW16_Mmx;
using sse2::McOffsetSubW16_Sse2;
using sse2::McOffsetSubW20_Mmx;
using sse2::McOffsetSubW20_Sse2;
using sse2::McOffsetSubW4_Mmx;
using sse2::McOffsetSubW4_Sse2;
using sse2::McOffsetSubW8_Mmx;
using sse2::McWeightW12_Mmx;
using sse2::McWeightW16_Mmx;
using sse2::McWeightW16_Sse2;
using sse2::McWeightW20_Mmx;
using sse2::McWeightW20_Sse2;
using sse2::McWeightW4_Mmx;
using sse2::McWeightW8_Mmx;
using sse2::McWeightW8_Sse2;
using sse2::PrefetchFenc420_Mmx2;
using sse2::PrefetchFenc422_Mmx2;
using sse2::PrefetchRef_Mmx2;
using ssse3::McWeightW16_Ssse3;
using ssse3::McWeightW20_Ssse3;
using ssse3::McWeightW4_Ssse3;
using ssse3::McWeightW8_Ssse3;
#undef H265E_MC_WEIGHT_DECL
#undef H265E_COPY_WIDTH_DECL

// Portable forms. kLanes is the number of record lanes the leaf applies along a row (4 or 8 multiplier
// lanes, 8 or 16 offset bytes).
// clamp(sat16(p * mul + add) >> min(shift, 15), 0, 255), the shift with sign.
template <int kW, int kLanes>
void McWeightShiftC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    const McWeightRecord* rec, int32_t height);
// clamp(sat16(((p * mul + 128) >> 8) + add), 0, 255), the shift flooring. For H.264 weighting with weight
// w, offset o and log2 denominator s the multiplier lanes hold w << (8 - s) and the addend lanes o.
template <int kW, int kLanes>
void McWeightRoundC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    const McWeightRecord* rec, int32_t height);
// min(255, p + byte) or max(0, p - byte), byte = offset byte x modulo kLanes.
template <int kW, int kLanes, bool kSub>
void McOffsetC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, const McWeightRecord* rec,
               int32_t height);
template <int kW>
void CopyWidthC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int32_t height);
// The bytes the prefetches name: luma + (4g + r) * luma_stride + 64 for r = 0..3, then chroma +
// (kChromaRows * g + r) * chroma_stride + 64 for r < kChromaRows, g = column & 3 (2 chroma rows a group for
// 4:2:0, 4 for 4:2:2, so that four successive columns cover 16 luma rows and their chroma rows once). The
// prefetch leaves name exactly these bytes; returns how many were written to `out` (4 + kChromaRows).
template <int kChromaRows>
int PrefetchFencAddresses(const uint8_t* luma, ptrdiff_t luma_stride, const uint8_t* chroma, ptrdiff_t chroma_stride,
                          int32_t column, const uint8_t** out);
// The bytes the reference prefetch names: plane + (8 * (1 - parity) + r) * stride + 64 for r = 0..7, so
// parity 1 covers rows 0-7 and parity 0 rows 8-15. Returns 8.
int PrefetchRefAddresses(const uint8_t* plane, ptrdiff_t stride, int32_t parity, const uint8_t** out);
void PrefetchRefC(const uint8_t* plane, ptrdiff_t stride, int32_t parity);
// Portable prefetch: the same bytes through the compiler's prefetch hint.
template <int kChromaRows>
void PrefetchFencC(const uint8_t* luma, ptrdiff_t luma_stride, const uint8_t* chroma, ptrdiff_t chroma_stride,
                   int32_t column);

// The rows of each family; the table test and the benchmark iterate these lists.
// clang-format off
// Weighting, multiply-and-shift and rounding-multiply forms: name, flags, width, multiplier lanes.
#define H265E_VARIANT_MC_WEIGHT_SHIFT_ROWS(ROW) \
  ROW(McWeightW4_Mmx, kFlagMmx2 | kFlagSse2, 4, 4) \
  ROW(McWeightW8_Mmx, kFlagMmx2 | kFlagSse2, 8, 4) \
  ROW(McWeightW12_Mmx, kFlagMmx2 | kFlagSse2, 12, 4) \
  ROW(McWeightW16_Mmx, kFlagMmx2 | kFlagSse2, 16, 4) \
  ROW(McWeightW20_Mmx, kFlagMmx2 | kFlagSse2, 20, 4) \
  ROW(McWeightW8_Sse2, kFlagSse2, 8, 8) \
  ROW(McWeightW16_Sse2, kFlagSse2, 16, 8) \
  ROW(McWeightW20_Sse2, kFlagSse2, 20, 8)
#define H265E_VARIANT_MC_WEIGHT_ROUND_ROWS(ROW) \
  ROW(McWeightW4_Ssse3, kFlagSsse3, 4, 8) \
  ROW(McWeightW8_Ssse3, kFlagSsse3, 8, 8) \
  ROW(McWeightW16_Ssse3, kFlagSsse3, 16, 8) \
  ROW(McWeightW20_Ssse3, kFlagSsse3, 20, 8) \
  ROW(McWeightW8_Avx2, kFlagAvx2, 8, 8) \
  ROW(McWeightW16_Avx2, kFlagAvx2, 16, 8) \
  ROW(McWeightW20_Avx2, kFlagAvx2, 20, 8)
// Offsets: name, flags, width, offset bytes, whether they are subtracted.
#define H265E_VARIANT_MC_OFFSET_ROWS(ROW) \
  ROW(McOffsetAddW4_Mmx, kFlagMmx2 | kFlagSse2, 4, 8, false) \
  ROW(McOffsetSubW4_Mmx, kFlagMmx2 | kFlagSse2, 4, 8, true) \
  ROW(McOffsetAddW8_Mmx, kFlagMmx2 | kFlagSse2, 8, 8, false) \
  ROW(McOffsetSubW8_Mmx, kFlagMmx2 | kFlagSse2, 8, 8, true) \
  ROW(McOffsetAddW12_Mmx, kFlagMmx2 | kFlagSse2, 12, 8, false) \
  ROW(McOffsetSubW12_Mmx, kFlagMmx2 | kFlagSse2, 12, 8, true) \
  ROW(McOffsetAddW16_Mmx, kFlagMmx2 | kFlagSse2, 16, 8, false) \
  ROW(McOffsetSubW16_Mmx, kFlagMmx2 | kFlagSse2, 16, 8, true) \
  ROW(McOffsetAddW20_Mmx, kFlagMmx2 | kFlagSse2, 20, 8, false) \
  ROW(McOffsetSubW20_Mmx, kFlagMmx2 | kFlagSse2, 20, 8, true) \
  ROW(McOffsetAddW4_Sse2, kFlagSse2, 4, 16, false) \
  ROW(McOffsetSubW4_Sse2, kFlagSse2, 4, 16, true) \
  ROW(McOffsetAddW16_Sse2, kFlagSse2, 16, 16, false) \
  ROW(McOffsetSubW16_Sse2, kFlagSse2, 16, 16, true) \
  ROW(McOffsetAddW20_Sse2, kFlagSse2, 20, 16, false) \
  ROW(McOffsetSubW20_Sse2, kFlagSse2, 20, 16, true)
// Width copies: name, flags, width, whether source and destination rows must lie on 16-byte boundaries.
#define H265E_VARIANT_COPY_WIDTH_ROWS(ROW) \
  ROW(CopyW4_Mmx, kFlagMmx2 | kFlagSse2, 4, false) \
  ROW(CopyW8_Mmx, kFlagMmx2 | kFlagSse2, 8, false) \
  ROW(CopyW16_Mmx, kFlagMmx2 | kFlagSse2, 16, false) \
  ROW(CopyW16_Sse, kFlagSse2, 16, false) \
  ROW(CopyW16Aligned_Sse, kFlagSse2, 16, true)
// Prefetches: name, flags, portable form. They change no memory, so the test compares memory and the
// bytes named, and the benchmark times them against the portable hints.
#define H265E_VARIANT_PREFETCH_FENC_ROWS(ROW) \
  ROW(PrefetchFenc420_Mmx2, kFlagMmx2 | kFlagSse2, PrefetchFencC<2>) \
  ROW(PrefetchFenc422_Mmx2, kFlagMmx2 | kFlagSse2, PrefetchFencC<4>)
#define H265E_VARIANT_PREFETCH_REF_ROWS(ROW) \
  ROW(PrefetchRef_Mmx2, kFlagMmx2 | kFlagSse2, PrefetchRefC)
// clang-format on

}  // namespace ovx_h265e
