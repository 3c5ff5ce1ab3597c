/*
 * Sets up block-copy and reference-fetch functions and turns a picture's luma into four
 * half-resolution planes. LowresInit extends the luma by one column and row, runs the downscale in
 * bands, then has ExpandLowresBorder repeat the edge samples outwards. That order matters, because
 * the border is copied from finished planes. McGetRef_C then reads such a set of four planes,
 * whose one-sample shifts in the source serve as half-sample positions, and averages two of them
 * for the finer phases. PadPictureToMultiple works on the full-size planes instead.
 */
#include "h265_encoder/content/plane_helpers.h"

#include <algorithm>
#include <cstring>

#include "h265_encoder/content/content_ctx.h"
#include "h265_encoder/content/lowres_simd.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/threads/thread_pool.h"

namespace ovx_h265e {
namespace {

template <int W>
void PlaneCopy_C(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride, int32_t iRows) {
  for (int32_t y = 0; y < iRows; ++y) std::memcpy(pucDst + y * iDstStride, pucSrc + y * iSrcStride, W);
}

// The average of two pairs of averages, as the half-resolution planes are built.
inline uint8_t Avg4(int32_t a, int32_t b, int32_t c, int32_t d) {
  // Rounding up happens in both stages, so the pairing of the arguments matters: (0, 1) and (2, 1)
  // give 1 and 2, then 2, while (0, 2) and (1, 1) would give 1 and 1, then 1.
  return static_cast<uint8_t>((((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1);
}

// Which plane holds each quarter-sample phase (mvx & 3) + 4 (mvy & 3), and the second plane of the averaged
// phases: 0 full-sample, 1 horizontal, 2 vertical, 3 diagonal half-sample planes.
constexpr uint8_t kPlane0[16] = {0, 1, 1, 1, 0, 1, 1, 1, 2, 3, 3, 3, 0, 1, 1, 1};
// Phases 0, 2, 8 and 10 never read this table, since McGetRef_C returns their plane directly.
// Phase 5, a quarter sample both ways, averages planes 1 and 2.
constexpr uint8_t kPlane1[16] = {0, 0, 0, 0, 2, 2, 3, 2, 2, 2, 3, 2, 2, 2, 3, 2};

}  // namespace

void PlaneFuncInit(H265E_PLANE_FUNCS* pstFuncs, uint32_t uiCpuFlags) {
  pstFuncs->PlaneCopy64Wide = PlaneCopy_C<64>;
  pstFuncs->PlaneCopy32Wide = PlaneCopy_C<32>;
// The width is pasted into the member name, so a row can only name a width that has a
// PlaneCopy..Wide member.
#define H265E_PLANE_COPY_STORE(name, flag, width, kernel) \
  if ((uiCpuFlags & (flag)) != 0) pstFuncs->PlaneCopy##width##Wide = kernel;
  // This must follow the C defaults, which it overwrites. With flags 0x810 the SSE2 kernels are
  // stored first and then replaced by the AVX ones; with 0x10 the SSE2 ones stay.
  H265E_PLANE_COPY_ROWS(H265E_PLANE_COPY_STORE)
#undef H265E_PLANE_COPY_STORE
  pstFuncs->PlaneCopy16Wide = PlaneCopy_C<16>;
  pstFuncs->PlaneCopy8Wide = PlaneCopy_C<8>;
  pstFuncs->PlaneCopy4Wide = PlaneCopy_C<4>;
  pstFuncs->McGetRef = McGetRef_C;
}

// On entry *piDstStride is the stride of pucDst. When no averaging is needed it is overwritten
// with the plane stride, so the caller has to read through the returned pointer with the updated
// stride and not assume that pucDst was filled.
const uint8_t* McGetRef_C(uint8_t* pucDst, ptrdiff_t* piDstStride, uint8_t* const apucPlanes[4], ptrdiff_t iStride,
                          int32_t iMvx, int32_t iMvy, int32_t iWidth, int32_t iHeight) {
  const int32_t q = (iMvx & 3) + 4 * (iMvy & 3);
  // The shift rounds down and the mask stays non-negative, so negative vectors work too: -3 gives
  // whole sample -1 and phase 1, which is -4 + 1 quarters.
  const ptrdiff_t iBase = (iMvy >> 2) * iStride + (iMvx >> 2);
  // Phase 3 lies between the half sample and the next whole one. For a vertical phase of 3 alone,
  // the full-sample plane one row down is averaged with the vertical half-sample plane, giving
  // 0.75.
  const uint8_t* pucSrc0 = apucPlanes[kPlane0[q]] + iBase + ((iMvy & 3) == 3 ? iStride : 0);
  // Bits 0 and 2 are the odd parts of the two phases; with both clear the position is a whole or
  // half sample that one plane already holds.
  if ((q & 5) == 0) {
    *piDstStride = iStride;
    return pucSrc0;
  }
  const uint8_t* pucSrc1 = apucPlanes[kPlane1[q]] + iBase + ((iMvx & 3) == 3 ? 1 : 0);
  for (int32_t y = 0; y < iHeight; ++y) {
    for (int32_t x = 0; x < iWidth; ++x) {
      pucDst[y * *piDstStride + x] =
          static_cast<uint8_t>((pucSrc0[y * iStride + x] + pucSrc1[y * iStride + x] + 1) >> 1);
    }
  }
  return pucDst;
}

// Each output is a 2x2 average; d1, d2 and d3 start one source sample to the right, below, or
// both. The source therefore needs 2 * iWidth + 1 columns and 2 * iHeight + 1 rows: at x = 3 the
// shifted planes read column 8.
void LowresDownscale_C(const uint8_t* s, uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, ptrdiff_t iSrcStride,
                       ptrdiff_t iDstStride, int32_t iWidth, int32_t iHeight) {
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* r0 = s + 2 * y * iSrcStride;
    const uint8_t* r1 = r0 + iSrcStride;
    const uint8_t* r2 = r1 + iSrcStride;
    for (int32_t x = 0; x < iWidth; ++x) {
      const int32_t i = 2 * x;
      d0[y * iDstStride + x] = Avg4(r0[i], r1[i], r0[i + 1], r1[i + 1]);
      d1[y * iDstStride + x] = Avg4(r0[i + 1], r1[i + 1], r0[i + 2], r1[i + 2]);
      d2[y * iDstStride + x] = Avg4(r1[i], r2[i], r1[i + 1], r2[i + 1]);
      d3[y * iDstStride + x] = Avg4(r1[i + 1], r2[i + 1], r1[i + 2], r2[i + 2]);
    }
  }
}

void LowresDownscalePlane_C(const uint8_t* s, uint8_t* d, ptrdiff_t iSrcStride, ptrdiff_t iDstStride, int32_t iWidth,
                            int32_t iHeight) {
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* r0 = s + 2 * y * iSrcStride;
    const uint8_t* r1 = r0 + iSrcStride;
    for (int32_t x = 0; x < iWidth; ++x)
      d[y * iDstStride + x] = Avg4(r0[2 * x], r1[2 * x], r0[2 * x + 1], r1[2 * x + 1]);
  }
}

void PadPictureToMultiple(H265E_CONTENT_CTX* pstCtx, H265E_FRAME* pstFrame, int32_t iBlock) {
  const int32_t iW = pstCtx->iPicWidth;
  const int32_t iH = pstCtx->iPicHeight;
  // A height of 1080 with blocks of 64 becomes 17 * 64 = 1088, so 8 luma rows and 4 chroma rows
  // are added below.
  const int32_t iPadW = (iW + iBlock - 1) / iBlock * iBlock;
  const int32_t iPadH = (iH + iBlock - 1) / iBlock * iBlock;
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t s = p > 0 ? 1 : 0;
    const int32_t iWidth = iW >> s;
    const int32_t iHeight = iH >> s;
    const int32_t iRight = (iPadW - iW) >> s;
    const int32_t iBottom = (iPadH - iH) >> s;
    const ptrdiff_t iStride = pstFrame->aiStride[p];
    uint8_t* pucPlane = pstFrame->apucPlane[p];
    for (int32_t y = 0; y < iHeight; ++y) {
      uint8_t* row = pucPlane + y * iStride;
      std::memset(row + iWidth, row[iWidth - 1], static_cast<size_t>(iRight));
    }
    // The last row is copied after its right side was filled, so the bottom-right corner gets
    // valid samples as well.
    const uint8_t* pucLast = pucPlane + (iHeight - 1) * iStride;
    for (int32_t y = 0; y < iBottom; ++y) {
      std::memcpy(pucPlane + (iHeight + y) * iStride, pucLast,
                  static_cast<size_t>(iWidth) + static_cast<size_t>(iRight));
    }
  }
}

// Every half-resolution plane gets the border: the searches read the shifted planes around the block as
// far as the full-sample one, past the picture's width and height.
void ExpandLowresBorder(H265E_FRAME* pstFrame) {
  const ptrdiff_t iStride = pstFrame->iLowresStride;
  const int32_t iW = pstFrame->iLowresWidth;
  const int32_t iH = pstFrame->iLowresHeight;
  const size_t uiRowBytes = static_cast<size_t>(iW) + 2 * kLowresPad;
  for (uint8_t* pucPlane : pstFrame->apucLowres) {
    for (int32_t y = 0; y < iH; ++y) {
      uint8_t* row = pucPlane + y * iStride;
      std::memset(row - kLowresPad, row[0], kLowresPad);
      std::memset(row + iW, row[iW - 1], kLowresPad);
    }
    // The first and last rows are taken with their side borders already in place, which fills the
    // four corners without a separate step.
    const uint8_t* pucFirst = pucPlane - kLowresPad;
    const uint8_t* pucLast = pucPlane + (iH - 1) * iStride - kLowresPad;
    for (int32_t y = 1; y <= kLowresPad; ++y) {
      std::memcpy(pucPlane - y * iStride - kLowresPad, pucFirst, uiRowBytes);
      std::memcpy(pucPlane + (iH - 1 + y) * iStride - kLowresPad, pucLast, uiRowBytes);
    }
  }
}

void LowresInit(H265E_CONTENT_CTX* pstCtx, H265E_FRAME* pstFrame) {
  // These are the sizes rounded up to 8, such as 1368 for a picture 1366 wide, so the columns and
  // rows past the picture must already hold samples.
  const int32_t iW = 2 * pstFrame->iLowresWidth;
  const int32_t iH = 2 * pstFrame->iLowresHeight;
  const ptrdiff_t iStride = pstFrame->aiStride[0];
  uint8_t* pucLuma = pstFrame->apucPlane[0];
  // One more column and row, so that the shifted planes have their right and bottom neighbours.
  for (int32_t y = 0; y < iH; ++y) pucLuma[y * iStride + iW] = pucLuma[y * iStride + iW - 1];
  std::memcpy(pucLuma + iH * iStride, pucLuma + (iH - 1) * iStride, static_cast<size_t>(iW) + 1);
  // Each half-resolution row reads its own source rows only: bands of rows run on the row workers.
  struct Bands {
    H265E_FRAME* f;
    int32_t iBands;
  } run{pstFrame, std::min(pstFrame->iLowresHeight, kPictureBands)};
  // The bands use a struct on this stack, and the border step reads their output, so they all have
  // to be finished when this call returns.
  ThreadPoolRunBands(
      pstCtx->pstPool2Wpp, run.iBands,
      [](void* arg, int32_t iBand) {
        const auto& r = *static_cast<const Bands*>(arg);
        H265E_FRAME* f = r.f;
        const int32_t y0 = BandFirstRow(f->iLowresHeight, iBand, r.iBands);
        const int32_t y1 = BandFirstRow(f->iLowresHeight, iBand + 1, r.iBands);
        const ptrdiff_t o = y0 * f->iLowresStride;
        // One output row advances two source rows, hence 2 * y0 for the source but y0 for the
        // destinations.
        g_H265E_Primitives.LowresDownscale(f->apucPlane[0] + 2 * y0 * f->aiStride[0], f->apucLowres[0] + o,
                                           f->apucLowres[1] + o, f->apucLowres[2] + o, f->apucLowres[3] + o,
                                           f->aiStride[0], f->iLowresStride, f->iLowresWidth, y1 - y0);
      },
      &run);
  ExpandLowresBorder(pstFrame);
  std::memset(pstFrame->aiLowresCost, 0xFF, sizeof(pstFrame->aiLowresCost));
  for (auto& apList : pstFrame->apLowresMv) {
    for (H265E_LOWRES_MV* pstMv : apList) {
      // Only the first vector of a list is marked; the others keep their old values. Lists for
      // distances beyond iBframes + 1 are not allocated, hence the null test.
      if (pstMv != nullptr) pstMv[0].x = 32767;
    }
  }
  std::memset(pstFrame->aucLookaheadMark, 0, sizeof(pstFrame->aucLookaheadMark));
}

}  // namespace ovx_h265e
