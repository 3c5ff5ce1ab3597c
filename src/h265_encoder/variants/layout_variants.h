#pragma once
// Byte-layout moves that no table of the encoder installs: streaming plane copies, the interleave and
// split of planar and interleaved chroma, aligned buffer copies and clears, and the four-plane half-size
// downscale on 64-bit vectors. Each has a portable form below that defines its result.
#include <cstddef>
#include <cstdint>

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
void PlaneCopyStream_Mmx2(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t src_pitch, int32_t width,
                          int32_t height);
void PlaneInterleaveUv_Mmx2(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, ptrdiff_t u_pitch, const uint8_t* v,
                            ptrdiff_t v_pitch, int32_t width, int32_t height);
void PlaneInterleaveUv_Sse2(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, ptrdiff_t u_pitch, const uint8_t* v,
                            ptrdiff_t v_pitch, int32_t width, int32_t height);
void PlaneDeinterleaveUv_Mmx(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                             ptrdiff_t src_pitch, int32_t width, int32_t height);
void PlaneDeinterleaveUv_Sse2(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                              ptrdiff_t src_pitch, int32_t width, int32_t height);
void ChromaBlockInterleave_Mmx(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, const uint8_t* v, int32_t height);
void ChromaBlockInterleave_Sse2(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, const uint8_t* v, int32_t height);
void ChromaBlockDeinterleavePitch32_Mmx(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height);
void ChromaBlockDeinterleavePitch32_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height);
void ChromaBlockDeinterleavePitch64_Mmx(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height);
void ChromaBlockDeinterleaveAdjacentPitch64_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height);
void BufferCopyAligned_Mmx(uint8_t* dst, const uint8_t* src, int32_t size);
void BufferCopyAligned_Sse(uint8_t* dst, const uint8_t* src, int32_t size);
void BufferClearAligned_Mmx(uint8_t* dst, int32_t size);
void BufferClearAligned_Sse(uint8_t* dst, int32_t size);
void LowresDownscale_Mmx2(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                          ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height);
void LowresDownscaleShift_Mmx2(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                               ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height);
}  // namespace sse2
namespace ssse3 {
void ChromaBlockDeinterleavePitch32_Ssse3(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height);
void ChromaBlockDeinterleaveAdjacentPitch64_Ssse3(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch,
                                                  int32_t height);
void PlaneDeinterleaveUv_Ssse3(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                               ptrdiff_t src_pitch, int32_t width, int32_t height);
}  // namespace ssse3
namespace avx {
void BufferClearAligned_Avx(uint8_t* dst, int32_t size);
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
