#pragma once
// The scans and the coefficient-cost forms that residual bit estimation uses.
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
// Fills the per-group masks and counts up to the group of the last nonzero coefficient (64 groups cleared)
// and returns the scan position of that coefficient. `num_sig` is at least 1.
int ScanPosLastOf(const uint16_t* scan, const int16_t* coeff, uint16_t* sign_masks, uint16_t* sig_masks,
                  uint8_t* counts, int num_sig);
// The sig_coeff_flag bins of one group from scan position p0 down to 0 (contexts updated in place); appends
// the magnitudes of the group's coefficients to the buffer; the fractional cost, 24 bits.
uint32_t CostCoeffNxN(const uint16_t* scan4x4, const int16_t* coeff, int stride, uint16_t* magnitude,
                      const uint8_t* table_row, uint32_t sig_mask, uint8_t* sig_ctx, int ctx_offset, int p0,
                      int group16);
// Greater1 flags of n (1..8) magnitudes and one greater2 flag: (first greater2 index, or 8) << 28 | c1 << 26 |
// fractional cost (24 bits).
uint32_t CostC1C2Flag(const uint16_t* magnitude, int n, uint8_t* greater1_ctx, int greater2_distance);
// Whole bits of the coeff_abs_level_remaining codes from index `first` on.
uint32_t CostCoeffRemain(const uint16_t* magnitude, int n, int first);

}  // namespace ovx_h265e
