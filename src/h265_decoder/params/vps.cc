/*
 * Reads one H.265 video parameter set, checks its ranges and stores it in the caller's table under
 * its id. The sub-layer buffer limits kept here are what ParseSps later compares its own values
 * with, so a VPS has to be parsed before an SPS that refers to it. Parts the base layer does not
 * need are still stepped over bit by bit, because the fields after them have no other marker. The
 * table is written once, after the last check.
 */
#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {

// H.265 7.3.2.1. The extension is not parsed: this decoder decodes the base layer only.
bool ParseVps(H265D_BITSTREAM& reader, int temporal_id, const ParamLimits& limits, H265D_VPS* vps,
              const ParamLog& log) {
  const uint32_t id = reader.ReadBits(4);
  // The id becomes the table index at the end, so it is checked against the configured size before
  // anything else is read.
  if (id > static_cast<uint32_t>(limits.max_vps - 1)) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of vps_video_parameter_set_id is %u, which is more than the value of "
               "iMaxVPSNumMinus1,Please enlarge the parameter of iMaxVPSNum !",
               id);
    return false;
  }
  H265D_VPS v;
  v.vps_video_parameter_set_id = static_cast<uint8_t>(id);
  reader.SkipBits(2);  // vps_base_layer_internal_flag, vps_base_layer_available_flag
  v.vps_max_layers_minus1 = static_cast<uint8_t>(reader.ReadBits(6));
  v.vps_max_sub_layers_minus1 = static_cast<uint8_t>(reader.ReadBits(3));
  if (v.vps_max_sub_layers_minus1 > 6) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of vps_max_sub_layers_minus1 is %d, which should be in the range of 0~6!",
               v.vps_max_sub_layers_minus1);
    return false;
  }
  // The temporal id comes from the caller and must lie within the sub-layers that the set
  // declares.
  if (temporal_id > v.vps_max_sub_layers_minus1) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of iNalTemporalID is %d, which should not be bigger than "
               "vps_max_sub_layers_minus1",
               temporal_id);
    return false;
  }
  v.vps_temporal_id_nesting_flag = static_cast<uint8_t>(reader.ReadBit());
  // Unlike the similar test in ParseSps, which goes on after its warning, this one ends the parse.
  if (v.vps_max_sub_layers_minus1 == 0 && v.vps_temporal_id_nesting_flag != 1) {
    LogMessage(log, kLogWarning,
               "IKV265D_Decode : when vps_max_sub_layers_minus1 is equal to 0,The value of "
               "vps_temporal_id_nesting_flag should be equal to 1, but now it is %d!",
               v.vps_temporal_id_nesting_flag);
    return false;
  }
  reader.SkipBits(16);  // vps_reserved_0xffff_16bits
  if (!ParseProfileTierLevel(reader, true, v.vps_max_sub_layers_minus1, v.ptl, log)) return false;
  v.vps_sub_layer_ordering_info_present_flag = static_cast<uint8_t>(reader.ReadBit());
  // With the flag clear, a single triple is coded for the highest sub-layer, and the inner loop
  // below copies it to the lower ones.
  const int first = v.vps_sub_layer_ordering_info_present_flag ? 0 : v.vps_max_sub_layers_minus1;
  for (int i = first; i <= v.vps_max_sub_layers_minus1; ++i) {
    // Widened before adding 1, so the largest code cannot wrap to 0 and pass the limit.
    const uint64_t dpb = static_cast<uint64_t>(reader.ReadUe()) + 1;
    if (reader.failed() || dpb > kMaxDpbSize) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of vps_max_dec_pic_buffering[%d] is %llu, should be in the range of 1 ~ "
                 "%d!",
                 i, static_cast<unsigned long long>(dpb), kMaxDpbSize + 1);
      return false;
    }
    const uint32_t reorder = reader.ReadUe();
    // With room for 4 pictures, up to 3 may wait for reordering.
    if (reorder > dpb - 1) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of vps_num_reorder_pics[%d] is bigger than  "
                 "vps_max_dec_pic_buffering[%d]-1!",
                 i, i);
      return false;
    }
    const uint32_t latency = reader.ReadUe();
    if (reader.failed()) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of vps_max_latency_increase_plus1[%d] is out of the range of "
                 "0~2^32-1!",
                 i);
      return false;
    }
    for (int k = v.vps_sub_layer_ordering_info_present_flag ? i : 0; k <= i; ++k) {
      v.vps_max_dec_pic_buffering[k] = static_cast<uint32_t>(dpb);
      v.vps_num_reorder_pics[k] = reorder;
      v.vps_max_latency_increase_plus1[k] = latency;
    }
  }
  v.vps_max_layer_id = static_cast<uint8_t>(reader.ReadBits(6));
  v.vps_num_layer_sets_minus1 = reader.ReadUe();
  if (v.vps_num_layer_sets_minus1 > 1023) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of vps_num_layer_sets_minus1 is %u,  it should be in the range of 0~1023!",
               v.vps_num_layer_sets_minus1);
    return false;
  }
  // Steps over the layer membership flags. Set 0 has none, so counting starts at 1, and each
  // further set takes one bit per layer id from 0 to vps_max_layer_id. A maximum id of 5 with 2
  // further sets skips 12 bits.
  for (uint32_t i = 1; i <= v.vps_num_layer_sets_minus1; ++i) reader.SkipBits(v.vps_max_layer_id + 1u);
  v.vps_timing_info_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (v.vps_timing_info_present_flag) {
    v.vps_num_units_in_tick = reader.ReadBits(32);
    // A zero tick or time scale is reported but does not refuse the set.
    if (v.vps_num_units_in_tick == 0) {
      LogMessage(log, kLogWarning,
                 "IKV265D_Decode : The value of vps_num_units_in_tick is %d, should be bigger than 0!", 0);
    }
    v.vps_time_scale = reader.ReadBits(32);
    if (v.vps_time_scale == 0)
      LogMessage(log, kLogWarning, "IKV265D_Decode : The value of vps_time_scale is %d, should be bigger than 0!", 0);
    v.vps_poc_proportional_to_timing_flag = static_cast<uint8_t>(reader.ReadBit());
    if (v.vps_poc_proportional_to_timing_flag) v.vps_num_ticks_poc_diff_one_minus1 = reader.ReadUe();
    v.vps_num_hrd_parameters = reader.ReadUe();
    // The layer set count was limited to 1024 above, so the sum cannot wrap and the loop below
    // stays short.
    if (v.vps_num_hrd_parameters > v.vps_num_layer_sets_minus1 + 1) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of vps_num_hrd_parameters is %u, should not be bigger than %u!",
                 v.vps_num_hrd_parameters, v.vps_num_layer_sets_minus1 + 1);
      return false;
    }
    for (uint32_t i = 0; i < v.vps_num_hrd_parameters; ++i) {
      reader.ReadUe();  // hrd_layer_set_idx
      // The first entry has no flag for common information: it is taken as present, and the short
      // circuit avoids reading a bit that is not there.
      const bool common = i == 0 || reader.ReadFlag();
      H265D_HRD scratch;
      // Just the first HRD set is kept. Later ones go to a scratch object because they must be
      // parsed to find where they end.
      if (!ParseHrdParameters(reader, common, v.vps_max_sub_layers_minus1, i == 0 ? v.hrd : scratch, log)) return false;
    }
  }
  v.vps_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  // Covers the reads above that had no check of their own.
  if (reader.failed()) {
    LogMessage(log, kLogError, "IKV265D_Decode : The VPS runs past the end of the NAL unit!");
    return false;
  }
  v.valid = true;
  // A refusal earlier on leaves the previous VPS with this id in place, whereas ParseSps clears
  // its slot as soon as the SPS id is accepted.
  vps[id] = v;
  return true;
}

}  // namespace ovx_h265d
