#pragma once
// The scans that residual bit estimation uses.
#include <cstdint>

#include "h265_encoder/analysis/lcu_records.h"

namespace ovx_h265e {

// Scans as raster positions y * n + x: whole blocks (by log2 size - 2 and scan type), the group scans of
// those blocks, and the 4x4 scans inside a group (position 4 * row + column).
struct ResidualScans {
  static const uint16_t* const* Block();   // [(log2n - 2) * 3 + type]
  static const uint16_t* const* Groups();  // [(log2n - 2) * 3 + type]
  static const uint16_t* Inner(int type);
};

struct ResidualScanParams {
  const uint16_t* scan = nullptr;
  const uint16_t* group_scan = nullptr;
  int type = 0;  // 0 diagonal, 1 horizontal, 2 vertical
  int first_sig_ctx = 0;
};
// The scan of a block of an intra or inter CU: horizontal for intra modes 22..30, vertical for 6..14, in
// intra 4x4 and 8x8 luma blocks and 4x4 chroma blocks; diagonal otherwise.
ResidualScanParams SelectResidualScan(const CuRecord& cu, int unit, int log2n, bool luma);

int CountNonzeroCoeffs(const int16_t* coeff, int count);

}  // namespace ovx_h265e
