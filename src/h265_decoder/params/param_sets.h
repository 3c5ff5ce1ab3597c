/*
 * Holds the decoded fields of H.265 video and sequence parameter sets, with the profile, HRD, VUI,
 * scaling list and reference picture set records nested in them, and declares the parsers that
 * fill them. The parsers take their bits from a reader passed by reference, so calls have to
 * follow the order of the syntax. ParseVps and ParseSps fill slots in tables indexed by id, and
 * activating a PPS later reads the profile, block sizes and picture size in CTBs from an SPS.
 * Member defaults stand until a parser overwrites them.
 */
#pragma once
#include <array>
#include <cstdint>

#include "h265_decoder/bitstream/rbsp_reader.h"
#include "h265_decoder/params/param_log.h"

namespace ovx_h265d {

// Sizes each per-sub-layer array here, so a max_sub_layers_minus1 used as the last index may be at
// most 6.
constexpr int kMaxSubLayers = 7;
constexpr int kMaxDpbSize = 18;  // pictures, the current one included
constexpr int kMaxStRps = 64;    // short-term sets of an SPS; one more slot holds the slice's own
constexpr int kMaxLongTermSps = 32;
constexpr int kMaxPaletteSize = 64;  // palette_max_size: 64 entries, and the escape index 64
// ParsePps compares the coded number of palette predictor initializers with this bound before it
// writes any entry.
constexpr int kMaxPalettePredictor = 128;

// The profile, tier and level of a stream. general_profile_idc does more than describe it:
// PpsExtensionsApply uses it to decide whether the extension fields of a PPS count or are ignored.
struct H265D_PTL {
  uint8_t general_profile_space = 0;
  uint8_t general_tier_flag = 0;
  uint8_t general_profile_idc = 0;
  uint32_t general_profile_compatibility_flags = 0;
  uint8_t general_progressive_source_flag = 0;
  uint8_t general_interlaced_source_flag = 0;
  uint8_t general_non_packed_constraint_flag = 0;
  uint8_t general_frame_only_constraint_flag = 0;
  uint8_t general_level_idc = 0;
  std::array<uint8_t, kMaxSubLayers> sub_layer_profile_present_flag{};
  std::array<uint8_t, kMaxSubLayers> sub_layer_level_present_flag{};
  std::array<uint8_t, kMaxSubLayers> sub_layer_profile_idc{};
  std::array<uint8_t, kMaxSubLayers> sub_layer_level_idc{};

  // Compares member by member, so a new field takes part without further work. H265D_SPS nests
  // this record, and its own defaulted comparison would be deleted if a nested record had none.
  bool operator==(const H265D_PTL&) const = default;
};

struct H265D_SUB_LAYER_HRD {
  uint8_t fixed_pic_rate_general_flag = 0;
  uint8_t fixed_pic_rate_within_cvs_flag = 0;
  uint32_t elemental_duration_in_tc_minus1 = 0;
  uint8_t low_delay_hrd_flag = 0;
  uint32_t cpb_cnt_minus1 = 0;

  bool operator==(const H265D_SUB_LAYER_HRD&) const = default;
};

struct H265D_HRD {
  uint8_t nal_hrd_parameters_present_flag = 0;
  uint8_t vcl_hrd_parameters_present_flag = 0;
  uint8_t sub_pic_hrd_params_present_flag = 0;
  uint8_t tick_divisor_minus2 = 0;
  uint8_t du_cpb_removal_delay_increment_length_minus1 = 0;
  uint8_t sub_pic_cpb_params_in_pic_timing_sei_flag = 0;
  uint8_t dpb_output_delay_du_length_minus1 = 0;
  uint8_t bit_rate_scale = 0;
  uint8_t cpb_size_scale = 0;
  uint8_t cpb_size_du_scale = 0;
  // A length in minus1 form: 23 stands for a field of 24 bits, the length H.265 assumes when the
  // stream does not code one. The next two defaults follow the same rule.
  uint8_t initial_cpb_removal_delay_length_minus1 = 23;
  uint8_t au_cpb_removal_delay_length_minus1 = 23;
  uint8_t dpb_output_delay_length_minus1 = 23;
  std::array<H265D_SUB_LAYER_HRD, kMaxSubLayers> sub_layer{};

  bool operator==(const H265D_HRD&) const = default;
};

struct H265D_VUI {
  uint8_t aspect_ratio_info_present_flag = 0;
  uint8_t aspect_ratio_idc = 0;
  uint16_t sar_width = 0;
  uint16_t sar_height = 0;
  uint8_t overscan_info_present_flag = 0;
  uint8_t overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0;
  // A nonzero default in this record is the value H.265 infers for an absent element. Here 5 means
  // an unspecified video format, and the 2 in each of the three colour fields below also means
  // unspecified.
  uint8_t video_format = 5;
  uint8_t video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0;
  uint8_t colour_primaries = 2;
  uint8_t transfer_characteristics = 2;
  uint8_t matrix_coeffs = 2;
  uint8_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint8_t neutral_chroma_indication_flag = 0;
  uint8_t field_seq_flag = 0;
  uint8_t frame_field_info_present_flag = 0;
  uint8_t default_display_window_flag = 0;
  uint32_t def_disp_win_left_offset = 0;
  uint32_t def_disp_win_right_offset = 0;
  uint32_t def_disp_win_top_offset = 0;
  uint32_t def_disp_win_bottom_offset = 0;
  uint8_t vui_timing_info_present_flag = 0;
  uint32_t vui_num_units_in_tick = 0;
  uint32_t vui_time_scale = 0;
  uint8_t vui_poc_proportional_to_timing_flag = 0;
  uint32_t vui_num_ticks_poc_diff_one_minus1 = 0;
  uint8_t vui_hrd_parameters_present_flag = 0;
  H265D_HRD hrd;
  uint8_t bitstream_restriction_flag = 0;
  uint8_t tiles_fixed_structure_flag = 0;
  // Absent bitstream restrictions do not mean zero: vectors may then point outside the picture,
  // and the denominators and vector lengths below take the inferred values 2, 1 and 15. Clearing
  // this record to zero bytes would state restrictions that the stream never made.
  uint8_t motion_vectors_over_pic_boundaries_flag = 1;
  uint8_t restricted_ref_pic_lists_flag = 0;
  uint32_t min_spatial_segmentation_idc = 0;
  uint32_t max_bytes_per_pic_denom = 2;
  uint32_t max_bits_per_min_cu_denom = 1;
  uint32_t log2_max_mv_length_horizontal = 15;
  uint32_t log2_max_mv_length_vertical = 15;

  bool operator==(const H265D_VUI&) const = default;
};

// One slot of the VPS table. It has no comparison operator, unlike H265D_SPS, so two of them
// cannot be compared with ==.
struct H265D_VPS {
  bool valid = false;
  uint8_t vps_video_parameter_set_id = 0;
  uint8_t vps_max_layers_minus1 = 0;
  uint8_t vps_max_sub_layers_minus1 = 0;
  uint8_t vps_temporal_id_nesting_flag = 0;
  H265D_PTL ptl;
  uint8_t vps_sub_layer_ordering_info_present_flag = 0;
  std::array<uint32_t, kMaxSubLayers> vps_max_dec_pic_buffering{};
  std::array<uint32_t, kMaxSubLayers> vps_num_reorder_pics{};
  std::array<uint32_t, kMaxSubLayers> vps_max_latency_increase_plus1{};
  uint8_t vps_max_layer_id = 0;
  uint32_t vps_num_layer_sets_minus1 = 0;
  uint8_t vps_timing_info_present_flag = 0;
  // Time scale units per tick; with the scale of 60000 below, the default tick lasts 1001 / 60000
  // of a second, about 16.7 ms.
  uint32_t vps_num_units_in_tick = 1001;
  uint32_t vps_time_scale = 60000;
  uint8_t vps_poc_proportional_to_timing_flag = 0;
  uint32_t vps_num_ticks_poc_diff_one_minus1 = 0;
  uint32_t vps_num_hrd_parameters = 0;
  H265D_HRD hrd;  // the first hrd_parameters() the VPS carries
  uint8_t vps_extension_flag = 0;
};

// ScalingFactor source lists: sizeId 0 (4x4, 16 entries) and 1 to 3 (8x8 coded, 64 entries), each in
// up-right diagonal order as coded; DC values for sizeId 2 and 3.
struct H265D_SCALING_LIST {
  // The outer index of the two larger arrays is shifted because small sizes have no entry in them.
  // For 32x32 blocks, sizeId 3, and matrixId 1, the coefficients are list8x8[2][1] and the DC
  // value is dc[1][1]; for 16x16 they are list8x8[1][1] and dc[0][1]. A new record is all zeros,
  // not a usable flat list, so one of the Set functions or a parse has to fill it.
  std::array<std::array<uint8_t, 16>, 6> list4x4{};
  std::array<std::array<std::array<uint8_t, 64>, 6>, 3> list8x8{};  // [sizeId - 1][matrixId]
  std::array<std::array<uint8_t, 6>, 2> dc{};                       // [sizeId - 2][matrixId]

  bool operator==(const H265D_SCALING_LIST&) const = default;
};

// A short-term reference picture set as POC distances from the current picture: S0 for pictures
// before it, S1 for those after it. Only the first num_negative_pics entries of the S0 arrays and
// the first num_positive_pics of the S1 arrays have a meaning. Neither count may pass kMaxDpbSize,
// the length of the arrays.
struct H265D_ST_RPS {
  uint8_t inter_ref_pic_set_prediction_flag = 0;
  uint8_t num_negative_pics = 0;
  uint8_t num_positive_pics = 0;
  // The sum is formed as int and narrowed again; with both counts at the array length it is 18 +
  // 18 = 36, well within eight bits.
  uint8_t num_delta_pocs() const { return static_cast<uint8_t>(num_negative_pics + num_positive_pics); }
  std::array<int32_t, kMaxDpbSize> delta_poc_s0{};
  std::array<int32_t, kMaxDpbSize> delta_poc_s1{};
  std::array<uint8_t, kMaxDpbSize> used_by_curr_pic_s0{};
  std::array<uint8_t, kMaxDpbSize> used_by_curr_pic_s1{};

  bool operator==(const H265D_ST_RPS&) const = default;
};

// Buffering needs for one temporal sub-layer. The buffer size starts at the largest that the
// decoder's arrays provide for, not at zero.
struct SubLayerOrdering {
  uint32_t sps_max_dec_pic_buffering = kMaxDpbSize;
  uint32_t sps_max_num_reorder_pics = 0;
  uint32_t sps_max_latency_increase_plus1 = 0;

  bool operator==(const SubLayerOrdering&) const = default;
};

// One slot of the SPS table, holding coded fields first and derived ones last. It is a large
// record, with 65 reference picture sets and three palette tables inline, so passing it by
// reference matters.
struct H265D_SPS {
  bool valid = false;
  uint8_t sps_video_parameter_set_id = 0;
  uint8_t sps_max_sub_layers_minus1 = 0;
  uint8_t sps_temporal_id_nesting_flag = 0;
  H265D_PTL ptl;
  uint8_t sps_seq_parameter_set_id = 0;
  uint8_t chroma_format_idc = 0;
  uint8_t separate_colour_plane_flag = 0;
  int32_t pic_width_in_luma_samples = 0;
  int32_t pic_height_in_luma_samples = 0;
  uint8_t conformance_window_flag = 0;
  uint32_t conf_win_left_offset = 0;
  uint32_t conf_win_right_offset = 0;
  uint32_t conf_win_top_offset = 0;
  uint32_t conf_win_bottom_offset = 0;
  uint32_t bit_depth_luma = 0;
  uint32_t bit_depth_chroma = 0;
  uint32_t log2_max_pic_order_cnt_lsb = 0;
  uint8_t sps_sub_layer_ordering_info_present_flag = 0;
  std::array<SubLayerOrdering, kMaxSubLayers> temporal_layer{};
  uint32_t log2_min_coding_block_size = 0;
  // The number of quadtree splits from the CTB down to the smallest coding block. With 64x64 CTBs
  // and 8x8 blocks it is 6 - 3 = 3. ActivatePps takes it as the upper bound of
  // diff_cu_qp_delta_depth.
  uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  uint32_t log2_min_transform_block_size = 0;
  uint32_t log2_diff_max_min_luma_transform_block_size = 0;
  uint32_t max_transform_hierarchy_depth_inter = 0;
  uint32_t max_transform_hierarchy_depth_intra = 0;
  // While this is 0, ActivatePps refuses a PPS that carries scaling list data of its own.
  uint8_t scaling_list_enabled_flag = 0;
  uint8_t sps_scaling_list_data_present_flag = 0;
  H265D_SCALING_LIST scaling_list;
  uint8_t amp_enabled_flag = 0;
  uint8_t sample_adaptive_offset_enabled_flag = 0;
  uint8_t pcm_enabled_flag = 0;
  uint32_t pcm_bit_depth_luma = 0;
  uint32_t pcm_sample_bit_depth_chroma = 0;
  uint32_t log2_min_pcm_coding_block_size = 0;
  uint32_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  uint8_t pcm_loop_filter_disabled_flag = 0;
  uint32_t num_short_term_ref_pic_sets = 0;
  std::array<H265D_ST_RPS, kMaxStRps + 1> st_rps{};
  uint8_t long_term_ref_pics_present_flag = 0;
  uint32_t num_long_term_ref_pics_sps = 0;
  std::array<uint16_t, kMaxLongTermSps> lt_ref_pic_poc_lsb_sps{};
  std::array<uint8_t, kMaxLongTermSps> used_by_curr_pic_lt_sps_flag{};
  uint8_t sps_temporal_mvp_enabled_flag = 0;
  uint8_t strong_intra_smoothing_enabled_flag = 0;
  uint8_t vui_parameters_present_flag = 0;
  H265D_VUI vui;
  uint8_t sps_extension_present_flag = 0;
  uint8_t sps_range_extension_flag = 0;
  uint8_t sps_multilayer_extension_flag = 0;
  uint8_t sps_3d_extension_flag = 0;
  uint8_t sps_scc_extension_flag = 0;
  uint8_t sps_extension_4bits = 0;
  // Range extension.
  uint8_t transform_skip_rotation_enabled_flag = 0;
  uint8_t transform_skip_context_enabled_flag = 0;
  uint8_t implicit_rdpcm_enabled_flag = 0;
  uint8_t explicit_rdpcm_enabled_flag = 0;
  uint8_t extended_precision_processing_flag = 0;
  uint8_t intra_smoothing_disabled_flag = 0;
  uint8_t high_precision_offsets_enabled_flag = 0;
  uint8_t persistent_rice_adaptation_enabled_flag = 0;
  uint8_t cabac_bypass_alignment_enabled_flag = 0;
  // Screen content extension.
  uint8_t sps_curr_pic_ref_enabled_flag = 0;
  uint8_t palette_mode_enabled_flag = 0;
  uint32_t palette_max_size = 0;
  uint32_t delta_palette_max_predictor_size = 0;
  uint8_t sps_palette_predictor_initializers_present_flag = 0;
  uint32_t sps_num_palette_predictor_initializers_minus1 = 0;
  // Indexed [component][entry]; entries are bytes, so they can hold palette colours of at most 8
  // bits.
  std::array<std::array<uint8_t, kMaxPalettePredictor>, 3> sps_palette_predictor_initializer{};
  uint8_t motion_vector_resolution_control_idc = 0;
  uint8_t intra_boundary_filtering_disabled_flag = 0;
  // Derived.
  uint32_t log2_ctb_size = 0;
  uint32_t pic_width_in_ctbs = 0;
  uint32_t pic_height_in_ctbs = 0;
  // Caps the transform skip block size: ActivatePps refuses a PPS whose log2 size is greater.
  uint32_t log2_max_trafo_size = 0;
  // The predictor size is coded as a difference from the palette size, so 64 with a delta of 64
  // gives 128.
  uint32_t PaletteMaxPredictorSize() const { return palette_max_size + delta_palette_max_predictor_size; }

  // Takes in the valid flag and the derived fields too, so a parsed SPS differs from one with the
  // same syntax whose derived fields are not yet filled.
  bool operator==(const H265D_SPS&) const = default;
};

// Each parser reads one syntax structure of ITU-T H.265 and returns false after logging a refusal at
// level 0. The reader stands after the NAL unit header (or at the structure's first bit).
bool ParseProfileTierLevel(H265D_BITSTREAM& reader, bool profile_present, int max_sub_layers_minus1, H265D_PTL& ptl,
                           const ParamLog& log);
bool ParseHrdParameters(H265D_BITSTREAM& reader, bool common_inf_present, int max_sub_layers_minus1, H265D_HRD& hrd,
                        const ParamLog& log);
bool ParseVui(H265D_BITSTREAM& reader, const H265D_SPS& sps, const H265D_VPS* vps, H265D_VUI& vui, const ParamLog& log);
void SetFlatScalingList(H265D_SCALING_LIST& list);
// The default list of H.265 Tables 7-5 and 7-6 for sizeId and matrixId (16 or 64 entries, in coding order).
void GetDefaultScalingList(int size_id, int matrix_id, uint8_t* list);
// ParsePps calls this just before ParseScalingListData, so the list holds usable values before any
// coded ones are read into it.
void SetDefaultScalingList(H265D_SCALING_LIST& list);
bool ParseScalingListData(H265D_BITSTREAM& reader, H265D_SCALING_LIST& list, const ParamLog& log);
// Parses st_ref_pic_set(idx) of `sps` into `out`; sets 0 to idx - 1 of the SPS are the prediction sources.
bool ParseStRefPicSet(H265D_BITSTREAM& reader, const H265D_SPS& sps, uint32_t idx, H265D_ST_RPS& out,
                      const ParamLog& log);

// VPS and SPS NAL units: `vps` / `sps` point at the slot tables of `limits.max_vps` / `limits.max_sps`
// entries. The slot is written only when the id is in range.
bool ParseVps(H265D_BITSTREAM& reader, int temporal_id, const ParamLimits& limits, H265D_VPS* vps, const ParamLog& log);
bool ParseSps(H265D_BITSTREAM& reader, int nuh_layer_id, const ParamLimits& limits, const H265D_VPS* vps,
              H265D_SPS* sps, const ParamLog& log);

// The names the RTP parser and the parameter-set rewriter know these records by.
using Vps = H265D_VPS;
using Sps = H265D_SPS;
using StRps = H265D_ST_RPS;

}  // namespace ovx_h265d
