#pragma once
// Byte-layout moves that no table of the encoder installs: streaming plane copies, the interleave and
// split of planar and interleaved chroma, aligned buffer copies and clears, and the four-plane half-size
// downscale on 64-bit vectors. Each has a portable form below that defines its result.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"
#include "simd/kernel_rows.h"

namespace ovx_h265e {

// Streaming copy of `height` rows of `width` bytes (a multiple of 16, at least 64).
using PlaneCopyStreamFn = void (*)(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t src_pitch,
                                   int32_t width, int32_t height);
// U and V rows into U V pairs. Every destination row is written up to its pitch: the pairs of the width
// rounded up to 16 (R), then the fill, which repeats a group of the last step's pairs in 32-byte blocks.
using PlaneInterleaveUvFn = void (*)(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, ptrdiff_t u_pitch,
                                     const uint8_t* v, ptrdiff_t v_pitch, int32_t width, int32_t height);
// U V pairs into U and V rows; each row is split for the width rounded up to 16.
using PlaneDeinterleaveUvFn = void (*)(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                                       ptrdiff_t src_pitch, int32_t width, int32_t height);
// 8x8-style chroma blocks: U and V rows 32 bytes apart into 16-byte interleaved rows, and interleaved rows
// into a block buffer of rows 32 or 64 bytes apart (see the layouts at the portable forms). Heights are even.
using ChromaBlockInterleaveFn = void (*)(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, const uint8_t* v,
                                         int32_t height);
using ChromaBlockDeinterleaveFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height);
using BufferCopyFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t size);
using BufferClearFn = void (*)(uint8_t* dst, int32_t size);

namespace sse2 {
OVX_DECLARE_KERNEL(PlaneCopyStream_Mmx2, PlaneCopyStreamFn)
OVX_DECLARE_KERNEL(PlaneInterleaveUv_Mmx2, PlaneInterleaveUvFn)
OVX_DECLARE_KERNEL(PlaneInterleaveUv_Sse2, PlaneInterleaveUvFn)
OVX_DECLARE_KERNEL(PlaneDeinterleaveUv_Mmx, PlaneDeinterleaveUvFn)
OVX_DECLARE_KERNEL(PlaneDeinterleaveUv_Sse2, PlaneDeinterleaveUvFn)
OVX_DECLARE_KERNEL(ChromaBlockInterleave_Mmx, ChromaBlockInterleaveFn)
OVX_DECLARE_KERNEL(ChromaBlockInterleave_Sse2, ChromaBlockInterleaveFn)
OVX_DECLARE_KERNEL(ChromaBlockDeinterleavePitch32_Mmx, ChromaBlockDeinterleaveFn)
OVX_DECLARE_KERNEL(ChromaBlockDeinterleavePitch32_Sse2, ChromaBlockDeinterleaveFn)
OVX_DECLARE_KERNEL(ChromaBlockDeinterleavePitch64_Mmx, ChromaBlockDeinterleaveFn)
OVX_DECLARE_KERNEL(ChromaBlockDeinterleaveAdjacentPitch64_Sse2, ChromaBlockDeinterleaveFn)
OVX_DECLARE_KERNEL(BufferCopyAligned_Mmx, BufferCopyFn)
OVX_DECLARE_KERNEL(BufferCopyAligned_Sse, BufferCopyFn)
OVX_DECLARE_KERNEL(BufferClearAligned_Mmx, BufferClearFn)
OVX_DECLARE_KERNEL(BufferClearAligned_Sse, BufferClearFn)
OVX_DECLARE_KERNEL(LowresDownscale_Mmx2, LowresDownscaleFn)
OVX_DECLARE_KERNEL(LowresDownscaleShift_Mmx2, LowresDownscaleFn)
}  // namespace sse2
namespace ssse3 {
OVX_DECLARE_KERNEL(ChromaBlockDeinterleavePitch32_Ssse3, ChromaBlockDeinterleaveFn)
OVX_DECLARE_KERNEL(ChromaBlockDeinterleaveAdjacentPitch64_Ssse3, ChromaBlockDeinterleaveFn)
OVX_DECLARE_KERNEL(PlaneDeinterleaveUv_Ssse3, PlaneDeinterleaveUvFn)
}  // namespace ssse3
namespace avx {
OVX_DECLARE_KERNEL(BufferClearAligned_Avx, BufferClearFn)
}  // namespace avx
using avx::BufferClearAligned_Avx;
using sse2::BufferClearAligned_Mmx;
using sse2::BufferClearAligned_Sse;
using sse2::BufferCopyAligned_Mmx;
using sse2::BufferCopyAligned_Sse;
using sse2::ChromaBlockDeinterleaveAdjacentPitch64_Sse2;
using sse2::ChromaBlockDeinterleavePitch32_Mmx;
using sse2::ChromaBlockDeinterleavePitch32_Sse2;
using sse2::ChromaBlockDeinterleavePitch64_Mmx;
using sse2::ChromaBlockInterleave_Mmx;
using sse2::ChromaBlockInterleave_Sse2;
using sse2::LowresDownscale_Mmx2;
using sse2::LowresDownscaleShift_Mmx2;
using sse2::PlaneCopyStream_Mmx2;
using sse2::PlaneDeinterleaveUv_Mmx;
using sse2::PlaneDeinterleaveUv_Sse2;
using sse2::PlaneInterleaveUv_Mmx2;
using sse2::PlaneInterleaveUv_Sse2;
using ssse3::ChromaBlockDeinterleaveAdjacentPitch64_Ssse3;
using ssse3::ChromaBlockDeinterleavePitch32_Ssse3;
using ssse3::PlaneDeinterleaveUv_Ssse3;

// The rows of each family, against their portable forms; the table test and the benchmark iterate
// these lists. The forms named Mmx and Mmx2 run on the low half of SSE2 registers.
// clang-format off
// Streaming plane copies: name, flags, portable form.
#define H265E_VARIANT_PLANE_COPY_ROWS(ROW) \
  ROW(PlaneCopyStream_Mmx2, kFlagMmx2 | kFlagSse2, PlaneCopyC)
// UV interleaves: name, flags, portable form (with the fill group of the row).
#define H265E_VARIANT_PLANE_INTERLEAVE_ROWS(ROW) \
  ROW(PlaneInterleaveUv_Mmx2, kFlagMmx2 | kFlagSse2, PlaneInterleaveUvC<8>) \
  ROW(PlaneInterleaveUv_Sse2, kFlagSse2, PlaneInterleaveUvC<16>)
// UV deinterleaves: name, flags, portable form.
#define H265E_VARIANT_PLANE_DEINTERLEAVE_ROWS(ROW) \
  ROW(PlaneDeinterleaveUv_Mmx, kFlagMmx2 | kFlagSse2, PlaneDeinterleaveUvC) \
  ROW(PlaneDeinterleaveUv_Sse2, kFlagSse2, PlaneDeinterleaveUvC) \
  ROW(PlaneDeinterleaveUv_Ssse3, kFlagSsse3, PlaneDeinterleaveUvC)
// Chroma block interleaves: name, flags, portable form, bytes read of each V row.
#define H265E_VARIANT_CHROMA_BLOCK_INTERLEAVE_ROWS(ROW) \
  ROW(ChromaBlockInterleave_Mmx, kFlagMmx2 | kFlagSse2, ChromaBlockInterleaveC, 8) \
  ROW(ChromaBlockInterleave_Sse2, kFlagSse2, ChromaBlockInterleaveC, 16)
// Chroma block splits: name, flags, portable form, block row pitch, V offset in a block row.
#define H265E_VARIANT_CHROMA_BLOCK_DEINTERLEAVE_ROWS(ROW) \
  ROW(ChromaBlockDeinterleavePitch32_Mmx, kFlagMmx2 | kFlagSse2, (ChromaBlockDeinterleaveC<32, 16>), 32, 16) \
  ROW(ChromaBlockDeinterleavePitch32_Sse2, kFlagSse2, (ChromaBlockDeinterleaveC<32, 16>), 32, 16) \
  ROW(ChromaBlockDeinterleavePitch32_Ssse3, kFlagSsse3, (ChromaBlockDeinterleaveC<32, 16>), 32, 16) \
  ROW(ChromaBlockDeinterleavePitch64_Mmx, kFlagMmx2 | kFlagSse2, (ChromaBlockDeinterleaveC<64, 32>), 64, 32) \
  ROW(ChromaBlockDeinterleaveAdjacentPitch64_Sse2, kFlagSse2, (ChromaBlockDeinterleaveC<64, 8>), 64, 8) \
  ROW(ChromaBlockDeinterleaveAdjacentPitch64_Ssse3, kFlagSsse3, (ChromaBlockDeinterleaveC<64, 8>), 64, 8)
// Aligned buffer copies: name, flags, portable form.
#define H265E_VARIANT_BUFFER_COPY_ROWS(ROW) \
  ROW(BufferCopyAligned_Mmx, kFlagMmx2 | kFlagSse2, BufferCopyC) \
  ROW(BufferCopyAligned_Sse, kFlagSse2, BufferCopyC)
// Aligned buffer clears: name, flags, portable form, bytes a step.
#define H265E_VARIANT_BUFFER_CLEAR_ROWS(ROW) \
  ROW(BufferClearAligned_Mmx, kFlagMmx2 | kFlagSse2, BufferClearC, 64) \
  ROW(BufferClearAligned_Sse, kFlagSse2, BufferClearC, 128) \
  ROW(BufferClearAligned_Avx, kFlagAvx, BufferClearC, 128)
// Four-plane downscales: name, flags, portable form, source columns read past twice the width.
#define H265E_VARIANT_LOWRES_DOWNSCALE_ROWS(ROW) \
  ROW(LowresDownscale_Mmx2, kFlagMmx2 | kFlagSse2, LowresDownscaleExactC, 1) \
  ROW(LowresDownscaleShift_Mmx2, kFlagMmx2 | kFlagSse2, LowresDownscaleExactC, 8)
// clang-format on

// Portable forms.
void PlaneCopyC(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t src_pitch, int32_t width,
                int32_t height);
// kFill is the group of the last step that the fill repeats: 8 bytes (pairs) or 16.
template <int kFill>
void PlaneInterleaveUvC(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, ptrdiff_t u_pitch, const uint8_t* v,
                        ptrdiff_t v_pitch, int32_t width, int32_t height);
void PlaneDeinterleaveUvC(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                          ptrdiff_t src_pitch, int32_t width, int32_t height);
void ChromaBlockInterleaveC(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, const uint8_t* v, int32_t height);
// Block rows kRowPitch bytes apart, U at row byte 0 and V at row byte kVOffset: (32, 16), (64, 32) or (64, 8).
template <int kRowPitch, int kVOffset>
void ChromaBlockDeinterleaveC(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height);
void BufferCopyC(uint8_t* dst, const uint8_t* src, int32_t size);
void BufferClearC(uint8_t* dst, int32_t size);
// Four half-size planes of exactly `width` samples per row: vertical pairs averaged first, then horizontal.
void LowresDownscaleExactC(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                           ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height);

}  // namespace ovx_h265e
