/*
 * Turns an inter or block-copy CU's prediction into levels, reconstruction and coded-block flags,
 * and prices the result. The caller must have filled the prediction buffers first. The tree coder
 * picks the transform layout and codes each unit, while the shortcut takes the prediction over
 * with no residual. Pricing runs after coding, since it measures the reconstruction and estimates
 * bits from the flags and levels just stored.
 */
#include "h265_encoder/analysis/inter_residual.h"

#include <algorithm>
#include <utility>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/rdcost/rd_estimate.h"
#include "h265_encoder/residual/residual_ops.h"
#include "h265_encoder/search/ibc_picture.h"

namespace ovx_h265e {

namespace {

// Exchanges pointers and strides, not samples, so a second call on the same component would undo
// the first.
void PredictionAsReconstruction(CuRecord& cu, int c) {
  std::swap(cu.recon[c], cu.pred[c]);
  std::swap(cu.recon_stride[c], cu.pred_stride[c]);
}

// One transform unit of component c at (x, y) of the CU (in the component's samples); true when it has
// nonzero levels. The reconstruction is written either way: a component left without levels exchanges its
// buffers, and the copy then stands as the prediction when the chosen CU is coded once more.
bool CodeTu(CuRecord& cu, int c, int x, int y, int size, int16_t* coeff, int qp) {
  const LcuAnalysis& lcu = *cu.lcu;
  const ptrdiff_t src_stride = c == 0 ? 64 : 32;
  const uint8_t* src = lcu.src[c] + (c == 0 ? ZscanToLumaOffset[cu.z] : ZscanToChromaOffset[cu.z]) + y * src_stride + x;
  const uint8_t* pred = cu.pred[c] + y * cu.pred_stride[c] + x;
  uint8_t* rec = cu.recon[c] + y * cu.recon_stride[c] + x;
  alignas(32) int16_t residual[32 * 32];
  alignas(32) int16_t recon_residual[32 * 32];
  CalcResidualDispatch(residual, size, src, src_stride, pred, cu.pred_stride[c], size, size);
  // Rounding goes by the picture's type: block-copy CUs of an intra picture round as its intra CUs do.
  const bool i_picture = lcu.ibc_picture != nullptr && lcu.ibc_picture->intra_picture;
  if (TransformQuantRecon(residual, size, coeff, recon_residual, qp, false, i_picture, c, cu)) {
    AddResidualDispatch(rec, cu.recon_stride[c], pred, cu.pred_stride[c], recon_residual, size, size);
    return true;
  }
  CopyPredBlock(rec, cu.recon_stride[c], pred, cu.pred_stride[c], size, size);
  return false;
}

void CodeResidualTree(CuRecord& cu) {
  const LcuAnalysis& lcu = *cu.lcu;
  const int qp = lcu.qp[cu.z];
  const int s = cu.Size();
  // A 64x64 CU must split because CodeTu's residual arrays hold at most 32x32; partitions other
  // than 2Nx2N split too.
  const bool split = cu.depth == 0 || cu.part_mode != PartMode::k2Nx2N;
  cu.cbf = {};
  cu.tu_depth = split ? 1 : 0;
  bool any[3] = {};
  if (!split) {
    for (int c = 0; c < 3; ++c) {
      any[c] = CodeTu(cu, c, 0, 0, c == 0 ? s : s / 2, cu.coeff[c], qp);
      cu.cbf[0][static_cast<size_t>(c)] = any[c] ? 1 : 0;
    }
  } else {
    bool own[4][3] = {};
    const int quarter = cu.Units() / 4;
    for (int k = 0; k < 4; ++k) {
      const int zr = k * quarter;
      // The z-order offset is relative to the CU, so the tables give positions inside it: in a
      // 32x32 CU, k = 3 gives zr = 48 and (16, 16), with luma levels starting at 48 * 16 = 768,
      // after three 16x16 blocks.
      const int x = ZscanToPelX[static_cast<size_t>(zr)], y = ZscanToPelY[static_cast<size_t>(zr)];
      own[k][0] = CodeTu(cu, 0, x, y, s / 2, cu.coeff[0] + zr * 16, qp);
      if (s > 8)
        for (int c = 1; c < 3; ++c) own[k][c] = CodeTu(cu, c, x / 2, y / 2, s / 4, cu.coeff[c] + zr * 4, qp);
    }
    if (s == 8)  // 4x4 chroma: one transform unit covers the CU and stands for all four
      for (int c = 1; c < 3; ++c) {
        const bool coded = CodeTu(cu, c, 0, 0, 4, cu.coeff[c], qp);
        for (auto& o : own) o[c] = coded;
      }
    for (int c = 0; c < 3; ++c) any[c] = own[0][c] || own[1][c] || own[2][c] || own[3][c];
    // Bit 1 marks the quarter's own levels, bit 0 levels anywhere in the component: if only
    // quarter 2 has luma levels, its luma flag is 3 and the other three are 1.
    for (size_t k = 0; k < 4; ++k)
      for (size_t c = 0; c < 3; ++c) cu.cbf[k][c] = static_cast<uint8_t>((own[k][c] ? 2 : 0) | (any[c] ? 1 : 0));
  }
  if (cu.part_mode == PartMode::k2Nx2N && cu.mergeFlag[0]) cu.skip = !(any[0] || any[1] || any[2]);
  for (int c = 0; c < 3; ++c)
    if (!any[c]) PredictionAsReconstruction(cu, c);
}

void Shortcut(CuRecord& cu) {
  for (int c = 0; c < 3; ++c) PredictionAsReconstruction(cu, c);
  cu.cbf = {};
  cu.tu_depth = 0;
}

}  // namespace

void CodeInterResidual(CuRecord& cu) {
  if (cu.lcu->is_static || cu.static_skip) {
    Shortcut(cu);
    return;
  }
  CodeResidualTree(cu);
}

void CodeInterResidualFinal(CuRecord& cu) {
  if (cu.lcu->is_static) {
    Shortcut(cu);
    return;
  }
  CodeResidualTree(cu);
}

bool HasCodedResidual(const CuRecord& cu) {
  return std::any_of(cu.cbf.begin(), cu.cbf.end(),
                     [](const std::array<uint8_t, 3>& f) { return (f[0] | f[1] | f[2]) != 0; });
}

void TurnIntoSkip(CuRecord& cu) {
  cu.cbf = {};
  cu.tu_depth = 0;
  // Without a merged 2Nx2N the CU is no skip CU and keeps its earlier cost.
  cu.skip = cu.part_mode == PartMode::k2Nx2N && cu.mergeFlag[0] != 0 ? 1 : 0;
  for (int c = 0; c < 3; ++c) PredictionAsReconstruction(cu, c);
  if (cu.skip) cu.rd_cost = 0;
}

void InterCuRdCost(CuRecord& cu, RdStateRecord& rd, uint32_t chroma_weight) {
  CodeInterResidual(cu);
  const LcuAnalysis& lcu = *cu.lcu;
  // Cost, distortion, bits and the CABAC slots stay untouched on this path.
  if (lcu.is_static || cu.static_skip) return;
  const H265E_Primitives& k = g_H265E_Primitives;
  const auto zl = ZscanToLumaOffset[cu.z];
  const auto zc = ZscanToChromaOffset[cu.z];
  const uint64_t luma = k.Ssd[cu.depth](lcu.src[0] + zl, 64, cu.recon[0], cu.recon_stride[0]);
  uint64_t chroma = 0;
  for (int c = 1; c < 3; ++c) {
    // Chroma is half as wide, hence the next depth's SSD function: a 32x32 CU at depth 1 compares
    // 16x16 chroma with entry 2.
    const uint64_t ssd = k.Ssd[cu.depth + 1](lcu.src[c] + zc, 32, cu.recon[c], cu.recon_stride[c]);
    chroma += (ssd * chroma_weight + 0x8000) >> 16;
  }
  auto& slots = rd.slots[cu.depth];
  // Slot 0 is only read, so the depth's next candidate can start from the same state.
  CopyRdCabacState(rd.working, slots[0]);
  const uint32_t bits = EstimateInterCuBits(rd.working, cu);
  CopyRdCabacState(slots[2], rd.working);
  const uint64_t distortion = luma + chroma;
  const uint64_t cost = distortion + ((lcu.rd_lambda * bits + 0x8000) >> 16);
  // Clamping keeps a cost beyond 32 bits from wrapping round to a small, winning one.
  cu.rd_cost = static_cast<uint32_t>(std::min<uint64_t>(cost, 0xFFFFFFFEu));
  cu.distortion = static_cast<uint32_t>(std::min<uint64_t>(distortion, 0xFFFFFFFFu));
  cu.rate_bits = bits;
  // The inner minimum stops unsigned wrap-around: 40 bits with 12 header bits leave 28, but 10
  // with 12 leave 0.
  cu.coeff_bits = bits - std::min(bits, cu.header_bits);
}

}  // namespace ovx_h265e
