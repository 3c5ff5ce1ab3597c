#pragma once
// Flat-matrix quantisation tables of each QP, the dequantisation rows of the standard's LevelScale, the
// chroma QP mapping and the mode-decision lambda.
#include <cstdint>

#include "h264_common/quant_tables.h"

namespace ovx_h264e {

struct Encoder;

// Fills the handle's multiplier, bias and dequantisation tables (intra rounding 21/64 of a step, inter
// 11/64).
void InitQuantTables(Encoder& enc);
// QPc of H.264 Table 8-15 for a luma QP and chroma_qp_index_offset.
inline int ChromaQp(int qp, int offset) {
  const int q = qp + offset;
  return ovx_h264::kChromaQp[q < 0 ? 0 : (q > ovx_h264::kMaxQp ? ovx_h264::kMaxQp : q)];
}
// max(1, round(2^((qp - 12) / 6))), from a table made once.
int Lambda(int qp);
// The residual threshold of the skip probe and of the chroma early end: 256 x 0.9 x 2^((qp - 12) / 3).
int32_t SkipThreshold(int qp);

}  // namespace ovx_h264e
