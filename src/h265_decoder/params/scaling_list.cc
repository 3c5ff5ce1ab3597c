/*
 * Fills an H265D_SCALING_LIST with flat values, with the default tables, or from the bitstream.
 * Coefficients stay in coded order, with list4x4 for size 0 and list8x8[size_id - 1] for sizes 1
 * to 3; dc[size_id - 2] exists just for 16x16 and 32x32. The parser builds lists in increasing
 * matrixId because a list may copy an earlier one of its own size, and it falls back on
 * GetDefaultScalingList for single lists.
 */
#include "h265_common/scaling_tables.h"
#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {

void SetFlatScalingList(H265D_SCALING_LIST& list) {
  for (auto& m : list.list4x4) m.fill(16);
  for (auto& size : list.list8x8)
    for (auto& m : size) m.fill(16);
  for (auto& size : list.dc) size.fill(16);
}

// `list` must have room for 16 bytes when size_id is 0, and for 64 otherwise.
void GetDefaultScalingList(int size_id, int matrix_id, uint8_t* list) {
  const int coef_num = size_id == 0 ? 16 : 64;
  for (int i = 0; i < coef_num; ++i) list[i] = ovx_h265::DefaultScalingCoefficient(size_id, matrix_id, i);
}

void SetDefaultScalingList(H265D_SCALING_LIST& list) {
  for (int matrix_id = 0; matrix_id < 6; ++matrix_id)
    GetDefaultScalingList(0, matrix_id, list.list4x4[matrix_id].data());
  for (int size_id = 1; size_id <= 3; ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; ++matrix_id)
      GetDefaultScalingList(size_id, matrix_id, list.list8x8[size_id - 1][matrix_id].data());
  }
  for (auto& size : list.dc) size.fill(16);
}

// H.265 7.3.4 and 7.4.5. For 32x32 only matrixId 0 and 3 are coded (4:2:0); the chroma 32x32 lists, used
// only for 4:4:4, are copied from the 16x16 ones so that every entry is defined.
bool ParseScalingListData(H265D_BITSTREAM& reader, H265D_SCALING_LIST& list, const ParamLog& log) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    // For 32x32 the loop visits matrixId 0 and 3, and the coded delta counts in those steps.
    const int step = size_id == 3 ? 3 : 1;
    const int coef_num = size_id == 0 ? 16 : 64;
    for (int matrix_id = 0; matrix_id < 6; matrix_id += step) {
      uint8_t* coefs = size_id == 0 ? list.list4x4[matrix_id].data() : list.list8x8[size_id - 1][matrix_id].data();
      uint8_t* dc = size_id >= 2 ? &list.dc[size_id - 2][matrix_id] : nullptr;
      const bool pred_mode_flag = reader.ReadFlag();
      if (!pred_mode_flag) {
        const uint32_t delta = reader.ReadUe();
        // This bound keeps `ref` below from going negative. For 32x32 with matrix_id 3 the limit
        // is 3 / 3 = 1, and delta 1 gives ref = 3 - 1 * 3 = 0.
        if (delta > static_cast<uint32_t>(matrix_id / step)) {
          LogMessage(log, kLogError,
                     "IKV265D_Decode : The value of scaling_list_pred_matrix_id_delta is %u, should be in the range "
                     "of 0~%d!",
                     delta, matrix_id / step);
          return false;
        }
        if (delta == 0) {
          GetDefaultScalingList(size_id, matrix_id, coefs);
          if (dc != nullptr) *dc = 16;
        } else {
          const int ref = matrix_id - static_cast<int>(delta) * step;
          const uint8_t* src = size_id == 0 ? list.list4x4[ref].data() : list.list8x8[size_id - 1][ref].data();
          for (int i = 0; i < coef_num; ++i) coefs[i] = src[i];
          // The DC value goes with the copied list, since it is stored apart from the
          // coefficients.
          if (dc != nullptr) *dc = list.dc[size_id - 2][ref];
        }
        continue;
      }
      // Starting value of the running sum when no DC is coded, as for 4x4 and 8x8.
      int next_coef = 8;
      if (dc != nullptr) {
        const int32_t dc_minus8 = reader.ReadSe();
        if (dc_minus8 < -7 || dc_minus8 > 247) {
          LogMessage(log, kLogError,
                     "IKV265D_Decode : The value of scaling_list_dc_coef_minus8 is %d, should be in the range of "
                     "-7~247!",
                     dc_minus8);
          return false;
        }
        // The range check leaves 1 to 255 here, which fits a byte and is not zero. The first
        // coefficient delta is then added to this DC value.
        next_coef = dc_minus8 + 8;
        *dc = static_cast<uint8_t>(next_coef);
      }
      for (int i = 0; i < coef_num; ++i) {
        const int32_t delta = reader.ReadSe();
        if (delta < -128 || delta > 127) {
          LogMessage(log, kLogError,
                     "IKV265D_Decode : The value of scaling_list_delta_coef is %d, should be in the range of "
                     "-128~127!",
                     delta);
          return false;
        }
        // Adding 256 keeps the dividend positive for negative deltas: 8 - 10 + 256 = 254. Sums
        // above 255 wrap: 250 + 10 becomes 4.
        next_coef = (next_coef + delta + 256) % 256;
        if (next_coef == 0) {
          LogMessage(log, kLogError, "IKV265D_Decode : A scaling list entry is 0, it should be bigger than 0!");
          return false;
        }
        coefs[i] = static_cast<uint8_t>(next_coef);
      }
    }
  }
  // Runs after the main loop because the 16x16 lists and their DC values must be final before they
  // are copied.
  for (int matrix_id : {1, 2, 4, 5}) {
    list.list8x8[2][matrix_id] = list.list8x8[1][matrix_id];
    list.dc[1][matrix_id] = list.dc[0][matrix_id];
  }
  // The loops above have fixed bounds, so one overrun test at the end is enough; `list` has been
  // modified by then even when the result is false.
  if (reader.failed()) {
    LogMessage(log, kLogError, "IKV265D_Decode : scaling_list_data runs past the end of the NAL unit!");
    return false;
  }
  return true;
}

}  // namespace ovx_h265d
