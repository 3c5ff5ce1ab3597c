/*
 * Settles the final QPs of an analysed LCU by walking its coding tree in z-order and filling two
 * per-unit maps. A leaf goes to the skip, palette or coded case, which chooses between the QP
 * already in the map and the predicted one. A shared writer then stores both values and moves the
 * row's previous QP on, so later predictions depend on earlier CUs being finished first.
 */
#include "h265_encoder/analysis/cu_qp.h"

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/palette/palette.h"

namespace ovx_h265e {
namespace {

// qPY_PRED of H.265 8.6.1 for the CU whose first unit is z, with the LCU as the neighbourhood.
int8_t PredictedQp(const CoreRowState& row, int z) {
  const LcuAnalysis& lcu = row.lcu;
  const int ux = ZscanToPelX[static_cast<size_t>(z)] >> 2, uy = ZscanToPelY[static_cast<size_t>(z)] >> 2;
  // A side without a neighbour in the LCU keeps prev_qp. Halves round up: 30 and 33 give 64 / 2 =
  // 32.
  int a = row.prev_qp, b = row.prev_qp;
  if (z != 0 && ux > 0) a = lcu.qp[RasterToZscan[static_cast<size_t>(uy * kUnitsPerRow + ux - 1)]];
  if (z != 0 && uy > 0) b = lcu.qp[RasterToZscan[static_cast<size_t>((uy - 1) * kUnitsPerRow + ux)]];
  return static_cast<int8_t>((a + b + 1) / 2);
}

// Overwrites the map and prev_qp that PredictedQp reads, so the prediction must be taken before
// this call.
void SetCuQp(CoreRowState& row, int depth, int z, int8_t qp, int8_t pred) {
  LcuAnalysis& lcu = row.lcu;
  const int n = kLcuUnits >> (2 * depth);
  for (int u = z; u < z + n; ++u) {
    lcu.qp[static_cast<size_t>(u)] = qp;
    lcu.pred_qp[static_cast<size_t>(u)] = pred;
  }
  row.prev_qp = qp;
}

}  // namespace

void SetCuQpCoded(CoreRowState& row, int depth, int z) {
  const LcuAnalysis& lcu = row.lcu;
  const auto zi = static_cast<size_t>(z);
  const int8_t pred = PredictedQp(row, z);
  // Any coded block of the CU (at whatever transform depth) makes the syntax code its QP delta.
  bool coded = false;
  for (int u = z; u < z + (kLcuUnits >> (2 * depth)) && !coded; ++u) {
    const auto ui = static_cast<size_t>(u);
    coded = (lcu.cbf[0][ui] | lcu.cbf[1][ui] | lcu.cbf[2][ui]) != 0;
  }
  // The map still holds the CU's coding QP here; it is read as an argument before the fill
  // replaces it.
  SetCuQp(row, depth, z, coded ? lcu.qp[zi] : pred, pred);
}

void SetCuQpPalette(CoreRowState& row, int depth, int z, bool cu_qp_delta_enabled) {
  const LcuAnalysis& lcu = row.lcu;
  const auto zi = static_cast<size_t>(z);
  const int8_t pred = PredictedQp(row, z);
  const bool escapes = UnpackPaletteInfo(lcu.palette_info[zi]).escape_flag != 0;
  SetCuQp(row, depth, z, escapes && cu_qp_delta_enabled ? lcu.qp[zi] : pred, pred);
}

void SetCuQpSkip(CoreRowState& row, int depth, int z) {
  SetCuQp(row, depth, z, PredictedQp(row, z), PredictedQp(row, z));
}

void DeriveCuQpNode(CodingCore& core, CoreRowState& row, int depth, int z) {
  const CorePicture& pic = core.picture;
  const LcuAnalysis& lcu = row.lcu;
  const auto zi = static_cast<size_t>(z);
  const int size = kLcuSize >> depth;
  const int x = lcu.pel_x + ZscanToPelX[zi], y = lcu.pel_y + ZscanToPelY[zi];
  // With a height of 1080, the 64x64 node at y = 1024 ends at 1087 and must split whatever depth
  // is stored.
  const bool crosses_edge = x + size - 1 >= pic.width || y + size - 1 >= pic.height;
  if (depth < kMaxCuDepth && (crosses_edge || (lcu.depth[zi] > depth && lcu.depth[zi] <= kMaxCuDepth))) {
    const int quarter = (kLcuUnits >> (2 * depth)) / 4;
    for (int c = 0; c < 4; ++c) {
      const int zc = z + c * quarter;
      const auto zci = static_cast<size_t>(zc);
      // Quarters starting outside the picture hold no CU, so their map entries and prev_qp stay
      // untouched.
      if (lcu.pel_x + ZscanToPelX[zci] >= pic.width || lcu.pel_y + ZscanToPelY[zci] >= pic.height) continue;
      DeriveCuQpNode(core, row, depth + 1, zc);
    }
    return;
  }
  const bool palette = pic.syntax.bPalette != 0 && depth >= 1 && lcu.palette_flag[zi] != 0;
  // Skip is tested first, so a skipped CU takes the prediction even if its palette flag is set.
  if (lcu.skip[zi] != 0) {
    SetCuQpSkip(row, depth, z);
  } else if (palette) {
    SetCuQpPalette(row, depth, z, pic.facts.cu_qp_delta_enabled);
  } else {
    SetCuQpCoded(row, depth, z);
  }
}

void DeriveLcuQp(CodingCore& core, CoreRowState& row) { DeriveCuQpNode(core, row, 0, 0); }

}  // namespace ovx_h265e
