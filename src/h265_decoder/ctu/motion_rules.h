#pragma once
#include <cstdint>

#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"
#include "h265_decoder/picture/picture_state.h"

namespace ovx_h265d {

// TwoVersionsOfCurrDecPicFlag (H.265 7.4.3.3.8): the picture predicts from itself while its filtered
// samples may differ from the unfiltered ones that it predicts from, so it is kept twice.
inline bool TwoVersionsOfCurrentPicture(const H265D_SPS& sps, const H265D_PPS& pps) {
  return pps.pps_curr_pic_ref_enabled_flag &&
         (sps.sample_adaptive_offset_enabled_flag || !pps.pps_deblocking_filter_disabled_flag ||
          pps.deblocking_filter_override_enabled_flag);
}

// Whether the two lists of a bi-predicted unit predict the same samples: one picture at one position.
inline bool BiPredIdentical(const H265D_PU_MOTION& m, int32_t poc_l0, int32_t poc_l1) {
  return poc_l0 == poc_l1 && m.mv[0] == m.mv[1];
}

// With two versions of the current picture, an 8x8 unit may not predict from two fractional positions
// (8.5.3.2.2, 8.5.3.2.1): that bounds the memory read in the worst case. Two predictions of one picture
// at one position are one prediction and stay. `poc_l0` and `poc_l1` are the pictures the two
// reference indices name.
inline bool KeepsList0Only8x8(const H265D_PU_MOTION& m, int32_t poc_l0, int32_t poc_l1) {
  if (!m.Uses(0) || !m.Uses(1)) return false;
  const auto fractional = [](const Mv& v) { return (v.x & 3) != 0 || (v.y & 3) != 0; };
  if (!fractional(m.mv[0]) || !fractional(m.mv[1])) return false;
  return !BiPredIdentical(m, poc_l0, poc_l1);
}

// Inside a CTB the z-scan order of 4x4 blocks interleaves the bits of their rows (the higher bit of each
// pair) and columns, so two blocks are ordered by the highest bit in which their rows or columns differ.
// Whether the top set bit of `a` lies above that of `b`.
[[gnu::always_inline]] inline bool TopBitAbove(unsigned a, unsigned b) { return b < a && b < (a ^ b); }

// Whether the below-left neighbour (x - 1, y + h) of the block at (x, y), in the block's own CTB, comes
// before it in z-scan order: it lies left and below, so it does exactly when the columns differ in a
// higher bit than the rows.
[[gnu::always_inline]] inline bool BelowLeftEarlier(int x, int y, int h) {
  return TopBitAbove(static_cast<unsigned>((x >> 2) ^ ((x - 1) >> 2)),
                     static_cast<unsigned>((y >> 2) ^ ((y + h) >> 2)));
}

// Whether the above-right neighbour (x + w, y - 1) of the block at (x, y), in the block's own CTB, comes
// before it: it lies right and above, so it does unless the columns differ in a higher bit than the rows.
[[gnu::always_inline]] inline bool AboveRightEarlier(int x, int y, int w) {
  return !TopBitAbove(static_cast<unsigned>((x >> 2) ^ ((x + w) >> 2)),
                      static_cast<unsigned>((y >> 2) ^ ((y - 1) >> 2)));
}

}  // namespace ovx_h265d
