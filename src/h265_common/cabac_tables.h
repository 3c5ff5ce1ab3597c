#pragma once
#include <cstdint>

namespace ovx_h265 {

// H.265 Table 9-52: rangeTabLps[pStateIdx][qRangeIdx].
extern const uint8_t kRangeTabLps[64][4];
// H.265 Table 9-53: the state transitions after an LPS and after an MPS.
extern const uint8_t kTransIdxLps[64];
extern const uint8_t kTransIdxMps[64];

// H.265 9.3.2.2: the state of one context variable for initValue at SliceQpY.
struct ContextState {
  uint8_t p_state_idx = 0;
  uint8_t val_mps = 0;
};

constexpr ContextState InitContext(int init_value, int slice_qp) {
  const int slope_idx = init_value >> 4;
  const int offset_idx = init_value & 15;
  const int m = slope_idx * 5 - 45;
  const int n = (offset_idx << 3) - 16;
  const int qp = slice_qp < 0 ? 0 : (slice_qp > 51 ? 51 : slice_qp);
  int pre = ((m * qp) >> 4) + n;
  pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
  ContextState s;
  s.val_mps = pre <= 63 ? 0 : 1;
  s.p_state_idx = static_cast<uint8_t>(s.val_mps ? pre - 64 : 63 - pre);
  return s;
}

}  // namespace ovx_h265
