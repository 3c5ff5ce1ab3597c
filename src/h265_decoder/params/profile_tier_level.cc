/*
 * Reads a profile, tier and level structure into an H265D_PTL strictly in bitstream order: general
 * profile, general level, the presence flags of the sub-layers, then the sub-layer data those
 * flags announce. Values are stored unchecked, and one failed() test at the end catches an
 * overrun, so `ptl` may be partly written when the result is false.
 */
#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {

// H.265 7.3.3.
bool ParseProfileTierLevel(H265D_BITSTREAM& reader, bool profile_present, int max_sub_layers_minus1, H265D_PTL& ptl,
                           const ParamLog& log) {
  // Without `profile_present` these 88 bits are not in the stream, and the general profile fields
  // keep what the caller left in `ptl`.
  if (profile_present) {
    ptl.general_profile_space = static_cast<uint8_t>(reader.ReadBits(2));
    ptl.general_tier_flag = static_cast<uint8_t>(reader.ReadBit());
    ptl.general_profile_idc = static_cast<uint8_t>(reader.ReadBits(5));
    ptl.general_profile_compatibility_flags = reader.ReadBits(32);
    ptl.general_progressive_source_flag = static_cast<uint8_t>(reader.ReadBit());
    ptl.general_interlaced_source_flag = static_cast<uint8_t>(reader.ReadBit());
    ptl.general_non_packed_constraint_flag = static_cast<uint8_t>(reader.ReadBit());
    ptl.general_frame_only_constraint_flag = static_cast<uint8_t>(reader.ReadBit());
    reader.SkipBits(43);  // the constraint flags of the range and SCC profiles, not used for decoding
    reader.SkipBits(1);   // general_inbld_flag or reserved
  }
  ptl.general_level_idc = static_cast<uint8_t>(reader.ReadBits(8));
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    ptl.sub_layer_profile_present_flag[i] = static_cast<uint8_t>(reader.ReadBit());
    ptl.sub_layer_level_present_flag[i] = static_cast<uint8_t>(reader.ReadBit());
  }
  // The flag pairs are padded to eight: with max_sub_layers_minus1 = 2, two pairs were read and 2
  // * (8 - 2) = 12 bits are skipped. With 0 there is no padding.
  if (max_sub_layers_minus1 > 0) reader.SkipBits(2 * (8 - max_sub_layers_minus1));  // reserved_zero_2bits
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    if (ptl.sub_layer_profile_present_flag[i]) {
      reader.SkipBits(3);
      ptl.sub_layer_profile_idc[i] = static_cast<uint8_t>(reader.ReadBits(5));
      // Completes the 88 bits of a sub-layer profile: 3 + 5 + 80.
      reader.SkipBits(32 + 4 + 43 + 1);
    }
    if (ptl.sub_layer_level_present_flag[i]) ptl.sub_layer_level_idc[i] = static_cast<uint8_t>(reader.ReadBits(8));
  }
  if (reader.failed()) {
    LogMessage(log, kLogError, "IKV265D_Decode : profile_tier_level runs past the end of the NAL unit!");
    return false;
  }
  return true;
}

}  // namespace ovx_h265d
