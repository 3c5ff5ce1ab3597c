#pragma once
// The values of the video, sequence and picture parameter sets and of the slice header that the encoder
// writes, and the element lists the header builders fill before the writer turns them into NAL units.
// The instance set-up derives the parameter-set records once (and the PPS again when its switches change);
// the slice encoder fills the slice header record for every picture.
#include <cstdint>

namespace ovx_h265e {

inline constexpr int kMaxSubLayers = 3;     // one, or three with hierarchical temporal layers
inline constexpr int kMaxStRps = 64;        // short-term reference picture sets of the SPS
inline constexpr int kMaxRpsPictures = 16;  // pictures of one reference picture set
inline constexpr int kMaxRefIdc = 9;        // ref_idc entries of an inter-predicted set
inline constexpr int kLcuSize = 64;         // CTB size of every picture
inline constexpr int kMaxLcuRows = 272;     // substreams of one slice (pictures up to 17408 lines)
inline constexpr uint8_t kProfileScc = 9;   // general_profile_idc of the screen-content coding extensions
inline constexpr uint8_t kLevelNoneFits = 186;

// profile_tier_level(1, max_sub_layers_minus1): the general part; sub-layers carry no profile or level of
// their own, and every constraint flag is 0.
struct H265E_PROFILE_TIER_LEVEL {
  uint8_t general_profile_idc = kProfileScc;
  uint8_t general_level_idc = kLevelNoneFits;
};

// st_ref_pic_set() as the GOP list derives it.
struct H265E_ST_RPS {
  int32_t iNumberOfPictures = 0;
  int32_t iNumberOfNegativePictures = 0;
  int32_t iNumberOfPositivePictures = 0;
  int32_t aiDeltaPOC[kMaxRpsPictures] = {};  // negative ones first, from -1 downward, then positive ascending
  int32_t abUsed[kMaxRpsPictures] = {};      // used_by_curr_pic flag of each picture
  int32_t bInterRPSPrediction = 0;           // predicted from the set before it (never for the first set)
  int32_t iDeltaRPS = 0;
  int32_t iNumRefIdc = 0;
  int32_t aiRefIdc[kMaxRefIdc] = {};  // 0 not kept, 1 used by the current picture, 2 kept only
};

struct H265E_VPS {
  uint32_t vps_max_sub_layers_minus1 = 0;    // 2 with hierarchical layers
  uint8_t vps_temporal_id_nesting_flag = 1;  // 0 with hierarchical layers
  H265E_PROFILE_TIER_LEVEL stPtl;
  uint32_t vps_max_dec_pic_buffering_minus1 = 8;
  uint32_t vps_max_num_reorder_pics = 2;
  uint32_t vps_max_latency_increase_plus1 = 0;
  uint8_t vps_timing_info_present_flag = 1;
  uint32_t vps_num_units_in_tick = 1000;
  uint32_t vps_time_scale = 30000;
};

struct H265E_SPS {
  uint32_t sps_max_sub_layers_minus1 = 0;  // the VPS's
  uint8_t sps_temporal_id_nesting_flag = 1;
  H265E_PROFILE_TIER_LEVEL stPtl;  // the VPS's
  uint32_t chroma_format_idc = 1;
  uint32_t pic_width_in_luma_samples = 0;  // rounded up to a multiple of 8
  uint32_t pic_height_in_luma_samples = 0;
  uint8_t conformance_window_flag = 1;
  uint32_t conf_win_left_offset = 0;  // in chroma samples
  uint32_t conf_win_right_offset = 0;
  uint32_t conf_win_top_offset = 0;
  uint32_t conf_win_bottom_offset = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 4;
  uint32_t sps_max_dec_pic_buffering_minus1 = 2;
  uint32_t sps_max_num_reorder_pics = 0;
  uint32_t sps_max_latency_increase_plus1 = 0;
  uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size = 3;
  uint32_t log2_min_luma_transform_block_size_minus2 = 0;
  uint32_t log2_diff_max_min_luma_transform_block_size = 3;
  uint32_t max_transform_hierarchy_depth_inter = 1;
  uint32_t max_transform_hierarchy_depth_intra = 0;
  uint8_t sample_adaptive_offset_enabled_flag = 0;
  uint32_t num_short_term_ref_pic_sets = 0;
  H265E_ST_RPS astStRps[kMaxStRps];
  uint8_t sps_temporal_mvp_enabled_flag = 0;
  uint8_t strong_intra_smoothing_enabled_flag = 1;
  uint32_t vui_num_units_in_tick = 1000;
  uint32_t vui_time_scale = 30000;
  uint8_t sps_curr_pic_ref_enabled_flag = 1;
  uint8_t palette_mode_enabled_flag = 1;
  uint32_t palette_max_size = 63;
  uint32_t delta_palette_max_predictor_size = 65;
};

struct H265E_PPS {
  uint8_t sign_data_hiding_enabled_flag = 0;
  uint32_t num_ref_idx_l0_default_active_minus1 = 1;
  uint32_t num_ref_idx_l1_default_active_minus1 = 1;
  int32_t init_qp_minus26 = 0;
  uint8_t transform_skip_enabled_flag = 0;
  uint8_t cu_qp_delta_enabled_flag = 1;
  uint32_t diff_cu_qp_delta_depth = 0;  // 3 in rate-controlled modes
  int32_t pps_cb_qp_offset = 0;
  int32_t pps_cr_qp_offset = 0;
  uint8_t entropy_coding_sync_enabled_flag = 0;
  uint8_t pps_loop_filter_across_slices_enabled_flag = 1;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t deblocking_filter_override_enabled_flag = 1;
  uint8_t pps_deblocking_filter_disabled_flag = 0;
  int32_t pps_beta_offset_div2 = 0;
  int32_t pps_tc_offset_div2 = 0;
  uint8_t pps_range_extension_flag = 0;  // with transform skip
  uint32_t log2_max_transform_skip_block_size_minus2 = 2;
  uint8_t pps_curr_pic_ref_enabled_flag = 1;
};

// Slice types as slice_type codes them.
enum H265E_SLICE_TYPE : uint8_t { H265E_SLICE_B = 0, H265E_SLICE_P = 1, H265E_SLICE_I = 2 };

// One slice per picture: the values the slice encoder decides for its header.
struct H265E_SLICE_HEADER {
  uint8_t nal_unit_type = 19;
  uint8_t nuh_temporal_id_plus1 = 1;
  uint8_t slice_type = H265E_SLICE_P;
  int32_t iSliceQp = 26;
  uint8_t first_slice_segment_in_pic_flag = 1;
  uint32_t slice_segment_address = 0;
  uint32_t slice_pic_order_cnt_lsb = 0;
  uint8_t short_term_ref_pic_set_sps_flag = 1;
  uint32_t short_term_ref_pic_set_idx = 0;
  H265E_ST_RPS stStRps;  // the slice's own set when short_term_ref_pic_set_sps_flag is 0
  uint8_t slice_temporal_mvp_enabled_flag = 0;
  uint8_t slice_sao_luma_flag = 0;
  uint8_t slice_sao_chroma_flag = 0;
  uint32_t uiNumRefIdxL0Active = 1;  // pictures in list 0 (the current picture counts)
  uint32_t uiNumRefIdxL1Active = 0;
  uint8_t mvd_l1_zero_flag = 0;
  uint8_t collocated_from_l0_flag = 1;
  uint32_t collocated_ref_idx = 0;
  uint32_t uiMaxNumMergeCand = 5;
  int32_t slice_qp_delta = 0;
  uint8_t deblocking_filter_override_flag = 1;
  uint8_t slice_deblocking_filter_disabled_flag = 0;
  int32_t slice_beta_offset_div2 = 0;
  int32_t slice_tc_offset_div2 = 0;
  uint8_t slice_loop_filter_across_slices_enabled_flag = 1;
  uint32_t uiSubstreams = 1;  // LCU rows with wavefronts, else 1
  uint32_t offset_len_minus1 = 0;
  uint32_t auiEntryPointOffsetMinus1[kMaxLcuRows] = {};
};

// One element of a parameter-set list.
enum H265E_CODE_KIND : uint32_t { H265E_CODE_U = 0, H265E_CODE_UE = 1, H265E_CODE_SE = 2 };
struct H265E_PS_ELEMENT {
  uint32_t bLast = 0;
  uint32_t uiValue = 0;  // se(v) values are stored as their two's complement
  uint32_t eKind = H265E_CODE_U;
  uint32_t uiBits = 0;  // the width of u(n); the code length of ue and se (not used to write them)
};

// One element of the slice-header list; the code follows from the syntax id (see SliceSyntaxKind).
struct H265E_SH_ELEMENT {
  uint32_t bPresent = 0;
  uint32_t uiReserved = 0;
  uint32_t bLast = 0;
  uint32_t uiValue = 0;
  uint32_t eSyntaxId = 0;
  uint32_t uiBits = 0;
};

inline constexpr int kVpsElements = 500;
inline constexpr int kSpsElements = 800;
inline constexpr int kPpsElements = 1000;
inline constexpr int kSliceElements = 64 + 3 * kMaxRpsPictures + kMaxLcuRows;

// The headers of one picture: the parameter sets of an IDR picture (slice flag 0), then its slice (1).
struct H265E_HEADER_RECORD {
  H265E_PS_ELEMENT astVps[kVpsElements];
  H265E_PS_ELEMENT astSps[kSpsElements];
  H265E_PS_ELEMENT astPps[kPpsElements];
  H265E_SH_ELEMENT astSlice[kSliceElements];
  int32_t iVpsCount = 0;
  int32_t iSpsCount = 0;
  int32_t iPpsCount = 0;
  int32_t iSliceCount = 0;
  uint32_t bSlice = 0;
  uint32_t nuh_temporal_id_plus1 = 1;
  uint32_t nal_unit_type = 19;
};

}  // namespace ovx_h265e
