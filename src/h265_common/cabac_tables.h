#pragma once
#include <cstdint>

#include "h264_common/cabac_tables.h"

namespace ovx_h265 {

// The arithmetic decoding engine is the one H.264 has: its range table (H.265 Table 9-52) and state transitions
// (Table 9-53) are the same tables.
inline constexpr const uint8_t (&kRangeTabLps)[64][4] = ovx_h264::kCabacRangeLps;
inline constexpr const uint8_t (&kTransIdxLps)[64] = ovx_h264::kCabacTransIdxLps;
inline constexpr const uint8_t (&kTransIdxMps)[64] = ovx_h264::kCabacTransIdxMps;

// The state of one context variable in one byte: (pStateIdx << 1) | valMps.
struct ContextState {
  uint8_t state = 0;

  static constexpr ContextState Of(int p_state_idx, int val_mps) {
    return ContextState{static_cast<uint8_t>((p_state_idx << 1) | val_mps)};
  }
  constexpr int p_state_idx() const { return state >> 1; }
  constexpr int val_mps() const { return state & 1; }
};

// H.265 9.3.2.2: the state of one context variable for initValue at SliceQpY.
constexpr ContextState InitContext(int init_value, int slice_qp) {
  const int slope_idx = init_value >> 4;
  const int offset_idx = init_value & 15;
  const int m = slope_idx * 5 - 45;
  const int n = (offset_idx << 3) - 16;
  const int qp = slice_qp < 0 ? 0 : (slice_qp > 51 ? 51 : slice_qp);
  int pre = ((m * qp) >> 4) + n;
  pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
  const int val_mps = pre <= 63 ? 0 : 1;
  return ContextState::Of(val_mps ? pre - 64 : 63 - pre, val_mps);
}

}  // namespace ovx_h265
