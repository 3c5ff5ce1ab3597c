#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"
#include "h265_decoder/picture/picture_state.h"

namespace ovx_h265d {

// TwoVersionsOfCurrDecPicFlag (H.265 7.4.3.3.8): the picture predicts from itself while its filtered
// samples may differ from the unfiltered ones that it predicts from, so it is kept twice.
inline bool TwoVersionsOfCurrentPicture(const Sps& sps, const Pps& pps) {
  return pps.pps_curr_pic_ref_enabled_flag &&
         (sps.sample_adaptive_offset_enabled_flag || !pps.pps_deblocking_filter_disabled_flag ||
          pps.deblocking_filter_override_enabled_flag);
}

// With two versions of the current picture, an 8x8 unit may not predict from two fractional positions
// (8.5.3.2.2, 8.5.3.2.1): that bounds the memory read in the worst case. Two predictions of one picture
// at one position are one prediction and stay. `poc_l0` and `poc_l1` are the pictures the two
// reference indices name.
inline bool KeepsList0Only8x8(const MvField& m, int32_t poc_l0, int32_t poc_l1) {
  if (!m.Uses(0) || !m.Uses(1)) return false;
  const auto fractional = [](const Mv& v) { return (v.x & 3) != 0 || (v.y & 3) != 0; };
  if (!fractional(m.mv[0]) || !fractional(m.mv[1])) return false;
  return poc_l0 != poc_l1 || !(m.mv[0] == m.mv[1]);
}

// Sets a rectangle of `rows` x `cols` motion records, rows `stride` records apart, to `m`. Four records
// make a 48-byte pattern that stays in registers: a row takes 16-byte stores and no row is read back.
// Every width a prediction block can have gets its own copy.
inline void FillMotionRect(MvField* first, size_t stride, int cols, int rows, const MvField& m) {
  static_assert(std::is_trivially_copyable_v<MvField>);
  constexpr size_t kSize = sizeof(MvField);
  unsigned char four[4 * kSize];
  std::memcpy(four, &m, kSize);
  std::memcpy(four + kSize, &m, kSize);
  std::memcpy(four + 2 * kSize, &m, kSize);
  std::memcpy(four + 3 * kSize, &m, kSize);
  const auto fill = [&](auto width) {
    constexpr int kCols = decltype(width)::value;
    for (int r = 0; r < rows; ++r) {
      unsigned char* row = reinterpret_cast<unsigned char*>(first + static_cast<size_t>(r) * stride);
      for (int c = 0; c + 4 <= kCols; c += 4) std::memcpy(row + static_cast<size_t>(c) * kSize, four, sizeof(four));
      if constexpr (kCols % 4 != 0) std::memcpy(row + (kCols & ~3) * kSize, four, (kCols % 4) * kSize);
    }
  };
  switch (cols) {
    case 1:
      return fill(std::integral_constant<int, 1>{});
    case 2:
      return fill(std::integral_constant<int, 2>{});
    case 3:
      return fill(std::integral_constant<int, 3>{});
    case 4:
      return fill(std::integral_constant<int, 4>{});
    case 6:
      return fill(std::integral_constant<int, 6>{});
    case 8:
      return fill(std::integral_constant<int, 8>{});
    case 12:
      return fill(std::integral_constant<int, 12>{});
    case 16:
      return fill(std::integral_constant<int, 16>{});
    default:
      // Blocks cut by the picture's right edge.
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) first[static_cast<size_t>(r) * stride + static_cast<size_t>(c)] = m;
  }
}

}  // namespace ovx_h265d
