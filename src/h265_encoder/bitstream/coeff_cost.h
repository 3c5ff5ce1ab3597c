#pragma once
// Rate estimates of the residual coding of 4x4 coefficient groups, without the CABAC coder: each bin is
// priced from its context's probability state with a fixed table of fractional costs (1/32768 bit) and the
// state advances as the coder's would. These are the plain forms of five entries of the primitive table;
// instruction-set forms must give the same results bit for bit.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

// By (state ^ bin): low 24 bits the cost in 1/32768 bit (the rate estimator's entropy table), high 8 bits
// the next state without its valMps bit.
extern const std::array<uint32_t, 128> g_CabacStateCost;

// The scan position of the last significant coefficient; fills, per 16-coefficient group in coding order,
// the signs (bit k = the k-th significant coefficient is negative), the significance flags (first
// coefficient in the most significant used bit) and the count.
int32_t ScanPosLast_C(const uint16_t* scan, const int16_t* coeffs, uint16_t* sign_masks, uint16_t* sig_masks,
                      uint8_t* counts, int32_t num_nonzero);
// last << 8 | first non-zero scan position of a 4x4 group (16 and -1 when none), with the parity of the sum of
// the coefficients from first to last in bit 31.
uint32_t FindPosFirstLast_C(const int16_t* coeffs, ptrdiff_t stride, const uint16_t* scan);
// The sig_coeff_flag cost of a group from scan position last_pos down, its states updated in place; writes
// the absolute values of the significant coefficients in coding order (the implied last one included).
uint32_t CostCoeffNxN4x4_C(const uint16_t* scan, const int16_t* coeffs, ptrdiff_t stride, uint16_t* magnitudes,
                           const uint8_t* sig_table_row, uint32_t sig_mask, uint8_t* sig_contexts, uint32_t ctx_offset,
                           uint32_t last_pos, uint32_t group_pos);
// Whole bits of the coeff_abs_level_remaining codes of magnitudes[first..count).
int32_t CostCoeffRemain4x4_C(const uint16_t* magnitudes, int32_t count, int32_t first);
// The greater1 flags of `count` (at most 8) magnitudes on contexts[c1] and the greater2 flag on
// contexts[greater2_distance]: ((c1 + 4 * first index above 1) << 26) + cost (24 bits).
uint32_t CostC1C2Flag4x4_C(const uint16_t* magnitudes, int32_t count, uint8_t* contexts, int32_t greater2_distance);

// Stores the plain forms into a primitive table with the entries ScanPosLast, FindPosFirstLast,
// CostCoeffNxN, CostCoeffRemain and CostC1C2Flag.
template <typename Table>
void CoeffCostFuncInit(Table& table) {
  table.ScanPosLast = ScanPosLast_C;
  table.FindPosFirstLast = FindPosFirstLast_C;
  table.CostCoeffNxN = CostCoeffNxN4x4_C;
  table.CostCoeffRemain = CostCoeffRemain4x4_C;
  table.CostC1C2Flag = CostC1C2Flag4x4_C;
}

}  // namespace ovx_h265e
