/*
 * Reads the video usability information of a sequence parameter set and the HRD (buffering model)
 * parameters from a bitstream, field by field in coded order. ParseVui clears its output, fills it
 * and hands the reader to ParseHrdParameters when the timing part announces an HRD; that in turn
 * uses ParseSubLayerHrd to step over the per-buffer lists. All three share the reader's position,
 * so one read added, dropped or moved shifts everything after it. On a false result a message has
 * been logged and the output may be partly filled.
 */
#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {
namespace {

constexpr uint32_t kMaxCpbCount = 32;

// Discards every value: the reads matter because they leave the reader at the syntax that follows.
// `sub_pic` must match the coded flag, since it adds two values to each entry: an entry has five
// reads with it and three without.
void ParseSubLayerHrd(H265D_BITSTREAM& reader, uint32_t cpb_count, bool sub_pic) {
  for (uint32_t i = 0; i < cpb_count; ++i) {
    reader.ReadUe();  // bit_rate_value_minus1
    reader.ReadUe();  // cpb_size_value_minus1
    if (sub_pic) {
      reader.ReadUe();  // cpb_size_du_value_minus1
      reader.ReadUe();  // bit_rate_du_value_minus1
    }
    reader.ReadBit();  // cbr_flag
  }
}

}  // namespace

// H.265 E.2.2.
bool ParseHrdParameters(H265D_BITSTREAM& reader, bool common_inf_present, int max_sub_layers_minus1, H265D_HRD& hrd,
                        const ParamLog& log) {
  // Without the common part, the flags that `hrd` already holds decide below whether the NAL and
  // VCL lists are read, so the caller must have set them beforehand.
  if (common_inf_present) {
    hrd.nal_hrd_parameters_present_flag = static_cast<uint8_t>(reader.ReadBit());
    hrd.vcl_hrd_parameters_present_flag = static_cast<uint8_t>(reader.ReadBit());
    if (hrd.nal_hrd_parameters_present_flag || hrd.vcl_hrd_parameters_present_flag) {
      hrd.sub_pic_hrd_params_present_flag = static_cast<uint8_t>(reader.ReadBit());
      if (hrd.sub_pic_hrd_params_present_flag) {
        hrd.tick_divisor_minus2 = static_cast<uint8_t>(reader.ReadBits(8));
        hrd.du_cpb_removal_delay_increment_length_minus1 = static_cast<uint8_t>(reader.ReadBits(5));
        hrd.sub_pic_cpb_params_in_pic_timing_sei_flag = static_cast<uint8_t>(reader.ReadBit());
        hrd.dpb_output_delay_du_length_minus1 = static_cast<uint8_t>(reader.ReadBits(5));
      }
      hrd.bit_rate_scale = static_cast<uint8_t>(reader.ReadBits(4));
      hrd.cpb_size_scale = static_cast<uint8_t>(reader.ReadBits(4));
      // Tested separately from the block above because this scale is coded after the two general
      // ones.
      if (hrd.sub_pic_hrd_params_present_flag) hrd.cpb_size_du_scale = static_cast<uint8_t>(reader.ReadBits(4));
      hrd.initial_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(reader.ReadBits(5));
      hrd.au_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(reader.ReadBits(5));
      hrd.dpb_output_delay_length_minus1 = static_cast<uint8_t>(reader.ReadBits(5));
    }
  }
  // The bound is inclusive: a max_sub_layers_minus1 of 0 still reads one sub-layer, and
  // `hrd.sub_layer` needs max_sub_layers_minus1 + 1 entries.
  for (int i = 0; i <= max_sub_layers_minus1; ++i) {
    H265D_SUB_LAYER_HRD& s = hrd.sub_layer[i];
    s.fixed_pic_rate_general_flag = static_cast<uint8_t>(reader.ReadBit());
    // A set general flag implies this one, which is then not coded; reading a bit here regardless
    // would misalign the rest.
    s.fixed_pic_rate_within_cvs_flag = s.fixed_pic_rate_general_flag ? 1 : static_cast<uint8_t>(reader.ReadBit());
    s.low_delay_hrd_flag = 0;
    if (s.fixed_pic_rate_within_cvs_flag) {
      s.elemental_duration_in_tc_minus1 = reader.ReadUe();
    } else {
      s.low_delay_hrd_flag = static_cast<uint8_t>(reader.ReadBit());
    }
    // A low-delay sub-layer has no coded count, so this zero stands and its lists have one entry
    // each.
    s.cpb_cnt_minus1 = 0;
    if (!s.low_delay_hrd_flag) {
      s.cpb_cnt_minus1 = reader.ReadUe();
      // Checked before the count drives any loop: 31 passes and gives 32 entries per list, 32 is
      // refused.
      if (s.cpb_cnt_minus1 >= kMaxCpbCount) {
        LogMessage(log, kLogError, "IKV265D_Decode : The value of cpb_cnt_minus1[%d] is %u, should be less than 32!", i,
                   s.cpb_cnt_minus1);
        return false;
      }
    }
    // When both flags are set, the NAL list comes first and the VCL list follows with the same
    // entry count.
    if (hrd.nal_hrd_parameters_present_flag)
      ParseSubLayerHrd(reader, s.cpb_cnt_minus1 + 1, hrd.sub_pic_hrd_params_present_flag);
    if (hrd.vcl_hrd_parameters_present_flag)
      ParseSubLayerHrd(reader, s.cpb_cnt_minus1 + 1, hrd.sub_pic_hrd_params_present_flag);
    // Ends the loop at the first sub-layer that overruns the data; the check after it logs once
    // and fails.
    if (reader.failed()) break;
  }
  if (reader.failed()) {
    LogMessage(log, kLogError, "IKV265D_Decode : hrd_parameters runs past the end of the NAL unit!");
    return false;
  }
  return true;
}

// H.265 E.2.1.
bool ParseVui(H265D_BITSTREAM& reader, const H265D_SPS& sps, const H265D_VPS* vps, H265D_VUI& vui,
              const ParamLog& log) {
  // Optional fields that the stream leaves out keep these defaults, and nothing survives from an
  // earlier parse, including the HRD flags.
  vui = H265D_VUI{};
  vui.aspect_ratio_info_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (vui.aspect_ratio_info_present_flag) {
    vui.aspect_ratio_idc = static_cast<uint8_t>(reader.ReadBits(8));
    // For any other value the two sizes are not coded and stay at their defaults.
    if (vui.aspect_ratio_idc == 255) {  // EXTENDED_SAR
      vui.sar_width = static_cast<uint16_t>(reader.ReadBits(16));
      vui.sar_height = static_cast<uint16_t>(reader.ReadBits(16));
    }
  }
  vui.overscan_info_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (vui.overscan_info_present_flag) vui.overscan_appropriate_flag = static_cast<uint8_t>(reader.ReadBit());
  vui.video_signal_type_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (vui.video_signal_type_present_flag) {
    vui.video_format = static_cast<uint8_t>(reader.ReadBits(3));
    vui.video_full_range_flag = static_cast<uint8_t>(reader.ReadBit());
    vui.colour_description_present_flag = static_cast<uint8_t>(reader.ReadBit());
    if (vui.colour_description_present_flag) {
      vui.colour_primaries = static_cast<uint8_t>(reader.ReadBits(8));
      vui.transfer_characteristics = static_cast<uint8_t>(reader.ReadBits(8));
      vui.matrix_coeffs = static_cast<uint8_t>(reader.ReadBits(8));
    }
  }
  vui.chroma_loc_info_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (vui.chroma_loc_info_present_flag) {
    vui.chroma_sample_loc_type_top_field = reader.ReadUe();
    vui.chroma_sample_loc_type_bottom_field = reader.ReadUe();
  }
  vui.neutral_chroma_indication_flag = static_cast<uint8_t>(reader.ReadBit());
  vui.field_seq_flag = static_cast<uint8_t>(reader.ReadBit());
  vui.frame_field_info_present_flag = static_cast<uint8_t>(reader.ReadBit());
  vui.default_display_window_flag = static_cast<uint8_t>(reader.ReadBit());
  if (vui.default_display_window_flag) {
    // Kept as coded, in chroma sample units: for 4:2:0, a left offset of 4 means 8 luma columns.
    vui.def_disp_win_left_offset = reader.ReadUe();
    vui.def_disp_win_right_offset = reader.ReadUe();
    vui.def_disp_win_top_offset = reader.ReadUe();
    vui.def_disp_win_bottom_offset = reader.ReadUe();
  }
  vui.vui_timing_info_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (vui.vui_timing_info_present_flag) {
    // Together these give the clock tick in seconds: 1001 units at a time scale of 30000 make
    // about 33.4 ms.
    vui.vui_num_units_in_tick = reader.ReadBits(32);
    vui.vui_time_scale = reader.ReadBits(32);
    vui.vui_poc_proportional_to_timing_flag = static_cast<uint8_t>(reader.ReadBit());
    if (vui.vui_poc_proportional_to_timing_flag) vui.vui_num_ticks_poc_diff_one_minus1 = reader.ReadUe();
    vui.vui_hrd_parameters_present_flag = static_cast<uint8_t>(reader.ReadBit());
    // The HRD of a VUI carries its common part, hence `true`. A failure there has already been
    // logged.
    if (vui.vui_hrd_parameters_present_flag &&
        !ParseHrdParameters(reader, true, sps.sps_max_sub_layers_minus1, vui.hrd, log))
      return false;
    // A mismatch only warns, and the VUI keeps its own values. The fields are compared one by one,
    // not as a ratio, so 1/25 against 2/50 also warns. `vps` may be null.
    if (vps != nullptr && vps->vps_timing_info_present_flag &&
        (vps->vps_num_units_in_tick != vui.vui_num_units_in_tick || vps->vps_time_scale != vui.vui_time_scale))
      LogMessage(log, kLogWarning, "IKV265D_Decode : The timing information of the VUI differs from its VPS!");
  }
  vui.bitstream_restriction_flag = static_cast<uint8_t>(reader.ReadBit());
  if (vui.bitstream_restriction_flag) {
    vui.tiles_fixed_structure_flag = static_cast<uint8_t>(reader.ReadBit());
    vui.motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(reader.ReadBit());
    vui.restricted_ref_pic_lists_flag = static_cast<uint8_t>(reader.ReadBit());
    vui.min_spatial_segmentation_idc = reader.ReadUe();
    vui.max_bytes_per_pic_denom = reader.ReadUe();
    vui.max_bits_per_min_cu_denom = reader.ReadUe();
    vui.log2_max_mv_length_horizontal = reader.ReadUe();
    vui.log2_max_mv_length_vertical = reader.ReadUe();
  }
  // One check after the last read stands for the whole structure, so it relies on failed() staying
  // set once a read has overrun.
  if (reader.failed()) {
    LogMessage(log, kLogError, "IKV265D_Decode : vui_parameters runs past the end of the NAL unit!");
    return false;
  }
  return true;
}

}  // namespace ovx_h265d
