/*
 * Plain C forms of plane-wide kernels, the declarations of their vector counterparts in the
 * instruction-set namespaces, and a row list that pairs the two. Each ROW gives an entry name, the
 * C form, the CPU flags, the namespace and the kernel, so a C form and the kernels in its rows
 * must agree in signature and result. Most functions are independent of each other and keep no
 * state. The integral image steps are the exception: IntegralRow accumulates rows from the top
 * down, and a block step then turns those running sums into block sums in place.
 */
#pragma once
// Whole-plane variants that no table installs: the half-resolution plane, integral images, 16-wide
// copies, chroma into the encode buffer's layout and plane-wide copies, interleaves and splits.
#include "h264_encoder/spare/simd_extra_rows_common.h"

namespace ovx_h264e {

// Integral image steps over sum rows of 16-bit entries, stride entries apart (see the kernels).
using IntegralRowFn = void (*)(uint16_t* sum, const uint8_t* pix, int stride);
using IntegralBlocks8Fn = void (*)(uint16_t* sum8, int stride);
using IntegralBlocks4Fn = void (*)(uint16_t* sum8, uint16_t* sum4, int stride);
// Plane copies: width in bytes (in byte pairs for the pair-swapping form).
using PlaneCopyFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width, int height);
using PlaneDeinterleavePackedFn = void (*)(uint8_t* dst_a, int stride_a, uint8_t* dst_b, int stride_b, uint8_t* dst_c,
                                           int stride_c, const uint8_t* src, int src_stride, int bytes_per_pixel,
                                           int width, int height);
// Prefetches of the next source macroblock (4 luma rows and 2 or 4 chroma rows, by the macroblock column)
// and of 8 reference rows (rows 0-7 for parity 1, 8-15 for parity 0), all 64 bytes right of the pointers.
using PrefetchSourceFn = void (*)(const uint8_t* luma, int luma_stride, const uint8_t* chroma, int chroma_stride,
                                  int mb_x);
using PrefetchRefFn = void (*)(const uint8_t* plane, int stride, int parity);

namespace extra_c {
// A prefetch only warms the cache: its C form does nothing, and every form must leave memory as it was.
inline void PrefetchSource(const uint8_t*, int, const uint8_t*, int, int) {}
inline void PrefetchRef(const uint8_t*, int, int) {}
// Accepts pointers of any alignment, while the two kernels paired with it use aligned stores, and
// one of them aligned loads too. Their callers must therefore keep dst, and for the second also
// src, on 16-byte boundaries in every row, strides included. Zero rows copy nothing.
inline void Copy16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * ds, src + y * ss, 16);
}
// The integral image steps over the first stride columns.
template <int kWindow>
void IntegralRow(uint16_t* sum, const uint8_t* pix, int stride) {
  // The last column still takes a full window, so pix must be readable for kWindow - 1 bytes past
  // stride: with a stride of 64 and a window of 8, up to pix[70].
  for (int x = 0; x < stride; ++x) {
    int window = 0;
    for (int k = 0; k < kWindow; ++k) window += pix[x + k];
    // The entry above must already hold its running sum, so rows are built top down and the first
    // one needs an initialised row before it. The total may wrap at 16 bits without harm, since
    // the block steps only take differences modulo 65536 and an 8x8 sum is at most 64 * 255 =
    // 16320.
    sum[x] = static_cast<uint16_t>(sum[x - stride] + window);
  }
}
// Subtracting two running sums eight rows apart leaves the windows of the eight rows added after
// this one, which with IntegralRow<8> is an 8x8 block sum. The result replaces the upper running
// sum, so rows must be converted from the top down: row 8 has to be still unconverted when row 0
// reads it.
inline void IntegralBlocks8(uint16_t* sum8, int stride) {
  for (int x = 0; x < stride; ++x) sum8[x] = static_cast<uint16_t>(sum8[x + 8 * stride] - sum8[x]);
}
// Works on the 4-wide windows of IntegralRow<4> and yields both block sizes in one pass: 4x4 sums
// into sum4 and 8x8 sums over the running sums in sum8. As with IntegralBlocks8, rows go from the
// top down, because rows 4 and 8 must still hold running sums.
inline void IntegralBlocks4(uint16_t* sum8, uint16_t* sum4, int stride) {
  for (int x = 0; x < stride; ++x) {
    const uint16_t* r0 = sum8;
    const uint16_t* r4 = sum8 + 4 * stride;
    const uint16_t* r8 = sum8 + 8 * stride;
    // Taken before sum8[x] is overwritten below, as r0 is the same row as sum8.
    sum4[x] = static_cast<uint16_t>(r4[x] - r0[x]);
    // Two 4-wide columns of eight rows, at x and x + 4, make up the 8x8 sum. Ascending x matters,
    // since r0[x + 4] must be read before its own turn replaces it. The last four columns read up
    // to four entries past the end of their rows, so that memory must be readable after row 8 as
    // well.
    sum8[x] = static_cast<uint16_t>(r8[x] + r8[x + 4] - r0[x] - r0[x + 4]);
  }
}
// Splits an 8x8 block of U/V pairs into rows of 16 bytes, U in bytes 0 to 7 and V in bytes 8 to
// 15. For k = 3, source bytes 6 and 7 of a row go to destination bytes 3 and 11.
inline void LoadDeinterleaveEnc(uint8_t* dst, const uint8_t* suv, int ss) {
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      dst[16 * r + k] = suv[r * ss + 2 * k];
      dst[16 * r + 8 + k] = suv[r * ss + 2 * k + 1];
    }
  }
}
inline void PlaneCopy(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  // Only width bytes of a row are written, so stride padding keeps its contents. Source and
  // destination must not overlap, and width must not be negative, as the cast would turn it into a
  // huge size.
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * ds, src + y * ss, static_cast<size_t>(width));
}
// Here width counts byte pairs, so each row reads and writes 2 * width bytes. It can't run in
// place: with dst equal to src, the pair 10, 20 would become 20, 20, because the first store
// destroys the byte that the second one reads.
inline void PlaneCopySwap(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      dst[y * ds + 2 * x] = src[y * ss + 2 * x + 1];
      dst[y * ds + 2 * x + 1] = src[y * ss + 2 * x];
    }
  }
}
// Interleaves each row, then repeats its last pair up to the destination stride.
inline void PlaneInterleave(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* v, int sv, int width,
                            int height) {
  for (int y = 0; y < height; ++y, duv += ds, u += su, v += sv) {
    for (int x = 0; x < width; ++x) {
      duv[2 * x] = u[x];
      duv[2 * x + 1] = v[x];
    }
    // With width 3 and ds 8, bytes 6 and 7 repeat bytes 4 and 5. The fill reads two bytes back, so
    // width must be at least 1 when there is padding, and the destination's padding can't hold
    // other data.
    for (int x = 2 * width; x < ds; ++x) duv[x] = duv[x - 2];
  }
}
// The inverse of PlaneInterleave over the first width pairs of each row, reading 2 * width source
// bytes. Unlike that function it leaves the padding of both destinations untouched.
inline void PlaneDeinterleave(uint8_t* du, int su, uint8_t* dv, int sv, const uint8_t* suv, int ss, int width,
                              int height) {
  for (int y = 0; y < height; ++y, du += su, dv += sv, suv += ss) {
    for (int x = 0; x < width; ++x) {
      du[x] = suv[2 * x];
      dv[x] = suv[2 * x + 1];
    }
  }
}
inline void PlaneDeinterleavePacked(uint8_t* da, int sa, uint8_t* db, int sb, uint8_t* dc, int sc, const uint8_t* src,
                                    int ss, int bytes_per_pixel, int width, int height) {
  // Any value other than 4 is treated as 3. With 4, the last byte of each pixel is skipped: pixel
  // 5 starts at byte 20, bytes 20 to 22 go to the three planes and byte 23 is dropped.
  const int bpp = bytes_per_pixel == 4 ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = src + y * ss + bpp * x;
      da[y * sa + x] = p[0];
      db[y * sb + x] = p[1];
      dc[y * sc + x] = p[2];
    }
  }
}
// The half-resolution plane: the rounded mean of the rounded vertical means of each 2x2 group.
inline void DownscaleHalf(const uint8_t* src, uint8_t* dst, int ss, int ds, int w, int h) {
  // w and h are the size of the output, so the source must supply 2 * w columns and 2 * h rows.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = src + 2 * y * ss + 2 * x;
      // The order of the roundings is part of the result. For the rows 1, 1 and 2, 0, the vertical
      // means are 2 and 1, giving 2, whereas averaging horizontally first, or rounding the sum of
      // four once, gives 1. A vector form must keep the vertical step first to match.
      dst[y * ds + x] = static_cast<uint8_t>((((s[0] + s[ss] + 1) >> 1) + ((s[1] + s[ss + 1] + 1) >> 1) + 1) >> 1);
    }
  }
}
}  // namespace extra_c

// Several kernels may share one C form: PlaneInterleave and PlaneInterleave8 are both paired with
// extra_c::PlaneInterleave, and both PrefetchSource instances with the empty function. The
// templates are only declared here, so each instance named in a row needs a definition that the
// linker can find.
#define H264E_DECLARE_EXTRA_LOWRES_KERNELS(isa)                                                                        \
  namespace isa {                                                                                                      \
  void CopyAlignedStore16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows);                                 \
  void CopyAligned16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows);                                      \
  void LoadDeinterleaveChromaEnc(uint8_t* dst, const uint8_t* src_uv, int src_stride);                                 \
  template <int kWindow>                                                                                               \
  void IntegralRow(uint16_t* sum, const uint8_t* pix, int stride);                                                     \
  template <int kStep>                                                                                                 \
  void IntegralBlocks8(uint16_t* sum8, int stride);                                                                    \
  template <int kStep>                                                                                                 \
  void IntegralBlocks4(uint16_t* sum8, uint16_t* sum4, int stride);                                                    \
  void PlaneCopy(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height);                             \
  void PlaneCopySwap(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height);                         \
  void PlaneInterleave(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* v, int sv, int width,            \
                       int height);                                                                                    \
  void PlaneInterleave8(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* v, int sv, int width,           \
                        int height);                                                                                   \
  void PlaneDeinterleave(uint8_t* du, int su, uint8_t* dv, int sv, const uint8_t* suv, int ss, int width, int height); \
  void PlaneDeinterleavePacked(uint8_t* da, int sa, uint8_t* db, int sb, uint8_t* dc, int sc, const uint8_t* src,      \
                               int ss, int bytes_per_pixel, int width, int height);                                    \
  void DownscaleHalfShift(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width, int height);    \
  template <int kChromaRows>                                                                                           \
  void PrefetchSource(const uint8_t* luma, int luma_stride, const uint8_t* chroma, int chroma_stride, int mb_x);       \
  void PrefetchRef(const uint8_t* plane, int stride, int parity);                                                      \
  }

// Expanded inside ovx_h264e so that the instruction-set namespaces nest in it, next to extra_c.
H264E_FOR_EXTRA_ISAS(H264E_DECLARE_EXTRA_LOWRES_KERNELS)

}  // namespace ovx_h264e

// clang-format off
#define H264E_SIMD_EXTRA_LOWRES_ROWS(ROW) \
  /* 16-wide copies with aligned stores, and with aligned loads and stores. */ \
  ROW(AvcEncMcCopyW16_Sse, extra_c::Copy16, CPU_SSE, sse2, CopyAlignedStore16) \
  ROW(AvcEncMcCopyW16Aligned_Sse, extra_c::Copy16, CPU_SSE, sse2, CopyAligned16) \
  /* Integral image row and block steps. */ \
  ROW(AvcEncIntegralRow4_Sse4, extra_c::IntegralRow<4>, CPU_SSSE3 | CPU_SSE41, sse41, IntegralRow<4>) \
  ROW(AvcEncIntegralRow4_Avx2, extra_c::IntegralRow<4>, CPU_AVX2, avx2, IntegralRow<4>) \
  ROW(AvcEncIntegralRow8_Sse4, extra_c::IntegralRow<8>, CPU_SSSE3 | CPU_SSE41, sse41, IntegralRow<8>) \
  ROW(AvcEncIntegralRow8_Avx, extra_c::IntegralRow<8>, CPU_AVX, avx, IntegralRow<8>) \
  ROW(AvcEncIntegralRow8_Avx2, extra_c::IntegralRow<8>, CPU_AVX2, avx2, IntegralRow<8>) \
  ROW(AvcEncIntegralBlocks8_Mmx, extra_c::IntegralBlocks8, CPU_MMX, sse2, IntegralBlocks8<8>) \
  ROW(AvcEncIntegralBlocks8_Sse2, extra_c::IntegralBlocks8, CPU_SSE2, sse2, IntegralBlocks8<16>) \
  ROW(AvcEncIntegralBlocks8_Avx2, extra_c::IntegralBlocks8, CPU_AVX2, avx2, IntegralBlocks8<32>) \
  ROW(AvcEncIntegralBlocks4_Mmx, extra_c::IntegralBlocks4, CPU_MMX, sse2, IntegralBlocks4<4>) \
  ROW(AvcEncIntegralBlocks4_Sse2, extra_c::IntegralBlocks4, CPU_SSE2, sse2, IntegralBlocks4<8>) \
  ROW(AvcEncIntegralBlocks4_Ssse3, extra_c::IntegralBlocks4, CPU_SSSE3, ssse3, IntegralBlocks4<8>) \
  ROW(AvcEncIntegralBlocks4_Avx2, extra_c::IntegralBlocks4, CPU_AVX2, avx2, IntegralBlocks4<16>) \
  /* The half-resolution plane with shifts in place of the byte align. */ \
  ROW(AvcEncLowresDownscalePlane_AvxShift, extra_c::DownscaleHalf, CPU_AVX, avx, DownscaleHalfShift) \
  /* Chroma into the encode buffer's layout, and plane-wide copies, interleaves and splits. */ \
  ROW(AvcEncLoadDeinterleaveChromaEnc_Ssse3, extra_c::LoadDeinterleaveEnc, CPU_SSSE3, ssse3, LoadDeinterleaveChromaEnc) \
  ROW(AvcEncLoadDeinterleaveChromaEnc_Avx2, extra_c::LoadDeinterleaveEnc, CPU_AVX2, avx2, LoadDeinterleaveChromaEnc) \
  ROW(AvcEncPlaneCopy_Sse, extra_c::PlaneCopy, CPU_SSE | CPU_SSE2, sse2, PlaneCopy) \
  ROW(AvcEncPlaneCopy_Avx, extra_c::PlaneCopy, CPU_AVX, avx, PlaneCopy) \
  ROW(AvcEncPlaneCopySwap_Ssse3, extra_c::PlaneCopySwap, CPU_SSSE3, ssse3, PlaneCopySwap) \
  ROW(AvcEncPlaneCopySwap_Avx2, extra_c::PlaneCopySwap, CPU_AVX2, avx2, PlaneCopySwap) \
  ROW(AvcEncPlaneCopyInterleave_Mmx2, extra_c::PlaneInterleave, CPU_MMXEXT, sse2, PlaneInterleave8) \
  ROW(AvcEncPlaneCopyInterleave_Sse2, extra_c::PlaneInterleave, CPU_SSE2, sse2, PlaneInterleave) \
  ROW(AvcEncPlaneCopyDeinterleave_Sse2, extra_c::PlaneDeinterleave, CPU_SSE2, sse2, PlaneDeinterleave) \
  ROW(AvcEncPlaneCopyDeinterleave_Ssse3, extra_c::PlaneDeinterleave, CPU_SSSE3, ssse3, PlaneDeinterleave) \
  ROW(AvcEncPlaneCopyDeinterleave_Avx2, extra_c::PlaneDeinterleave, CPU_AVX2, avx2, PlaneDeinterleave) \
  ROW(AvcEncPlaneCopyDeinterleavePacked_Sse2, extra_c::PlaneDeinterleavePacked, CPU_SSE2, sse2, PlaneDeinterleavePacked) \
  ROW(AvcEncPlaneCopyDeinterleavePacked_Ssse3, extra_c::PlaneDeinterleavePacked, CPU_SSSE3, ssse3, PlaneDeinterleavePacked) \
  ROW(AvcEncPlaneCopyDeinterleavePacked_Avx2, extra_c::PlaneDeinterleavePacked, CPU_AVX2, avx2, PlaneDeinterleavePacked) \
  /* Cache prefetches of the next source macroblock (4:2:0 and 4:2:2 chroma) and of reference rows. */ \
  ROW(AvcEncPrefetchSource420_Mmx2, extra_c::PrefetchSource, CPU_MMXEXT, sse2, PrefetchSource<2>) \
  ROW(AvcEncPrefetchSource422_Mmx2, extra_c::PrefetchSource, CPU_MMXEXT, sse2, PrefetchSource<4>) \
  ROW(AvcEncPrefetchRef_Mmx2, extra_c::PrefetchRef, CPU_MMXEXT, sse2, PrefetchRef)
// clang-format on
