// The encoder's edge filters, compiled once per instruction set, on the shared filter core.
#include "h264_encoder/dsp/simd_kernels.h"

#include "h264_encoder/dsp/simd_deblock_edges.h"
#include "h264_encoder/dsp/simd_kernel_keep.h"
#include "simd/deblock.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;
using namespace deblock_edges;

// The lambda captures lo, hi and the thresholds by reference, so they have to outlive the edge
// call; the helper must run the filter before it returns, not store it. Bounds comes first because
// the filter reads what it writes.
void DeblockLumaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  v::V128 lo, hi;
  Bounds(tc, lo, hi);
  LumaVerEdge(pix, stride, [&](v::EdgeRows& r) { return v::LumaNormal(r, alpha, beta, lo, hi); });
}
void DeblockLumaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  v::V128 lo, hi;
  Bounds(tc, lo, hi);
  // In H.264 the normal luma filter reads three samples on each side of the edge and changes at
  // most two, which the 3 and the 2 match; 16 is the luma edge length.
  HorEdge<3, 16, 2>(pix, stride, [&](v::EdgeRows& r) { return v::LumaNormal(r, alpha, beta, lo, hi); });
}
// The strong filter has no tc clipping, so there are no bounds to prepare.
void DeblockLumaVerIntra(uint8_t* pix, int stride, int alpha, int beta) {
  LumaVerEdge<true>(pix, stride, [&](v::EdgeRows& r) { return v::LumaStrong(r, alpha, beta); });
}
void DeblockLumaHorIntra(uint8_t* pix, int stride, int alpha, int beta) {
  // Strong luma filtering reads four samples a side and can change three, hence wider arguments
  // than the normal filter's 3 and 2.
  HorEdge<4, 16, 3>(pix, stride, [&](v::EdgeRows& r) { return v::LumaStrong(r, alpha, beta); });
}
void DeblockChromaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  v::V128 lo, hi;
  Bounds(tc, lo, hi);
  ChromaVerEdge(pix, stride, [&](v::EdgeRows& r) { return v::ChromaNormal(r, alpha, beta, lo, hi); });
}
void DeblockChromaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  v::V128 lo, hi;
  Bounds(tc, lo, hi);
  // Chroma filtering reads two samples a side and changes only the nearest one, in both the normal
  // and the strong form, so DeblockChromaHorIntra uses the same arguments.
  HorEdge<2, 16, 1>(pix, stride, [&](v::EdgeRows& r) { return v::ChromaNormal(r, alpha, beta, lo, hi); });
}
void DeblockChromaVerIntra(uint8_t* pix, int stride, int alpha, int beta) {
  ChromaVerEdge(pix, stride, [&](v::EdgeRows& r) { return v::ChromaStrong(r, alpha, beta); });
}
void DeblockChromaHorIntra(uint8_t* pix, int stride, int alpha, int beta) {
  HorEdge<2, 16, 1>(pix, stride, [&](v::EdgeRows& r) { return v::ChromaStrong(r, alpha, beta); });
}

}  // namespace ovx_h264e::OVX_SIMD_NS

// Expanded at global scope, after the set's namespace is closed and its kernels are defined.
H264E_KEEP_ROW_KERNELS(kDeblockRowKernels)
