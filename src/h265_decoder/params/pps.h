#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <vector>

#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {

// The largest tile grid that any picture of the creation limits may carry: one tile per 16x16 CTB.
constexpr int kMaxTileColumns = 8192 / 16;
constexpr int kMaxTileRows = 4352 / 16;

// A picture parameter set as coded. Everything that depends on its SPS (tile tables, scaling factors, the
// checks against CTB sizes) is derived when a picture activates the pair, so a PPS may arrive before its
// SPS and stays right when that SPS is replaced.
struct H265D_PPS {
  bool valid = false;
  uint8_t pps_pic_parameter_set_id = 0;
  uint8_t pps_seq_parameter_set_id = 0;
  uint8_t dependent_slice_segments_enabled_flag = 0;
  uint8_t output_flag_present_flag = 0;
  uint8_t num_extra_slice_header_bits = 0;
  uint8_t sign_data_hiding_enabled_flag = 0;
  uint8_t cabac_init_present_flag = 0;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  int32_t init_qp_minus26 = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t transform_skip_enabled_flag = 0;
  uint8_t cu_qp_delta_enabled_flag = 0;
  uint32_t diff_cu_qp_delta_depth = 0;
  int32_t pps_cb_qp_offset = 0;
  int32_t pps_cr_qp_offset = 0;
  uint8_t pps_slice_chroma_qp_offsets_present_flag = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_flag = 0;
  uint8_t transquant_bypass_enabled_flag = 0;
  uint8_t tiles_enabled_flag = 0;
  uint8_t entropy_coding_sync_enabled_flag = 0;
  uint32_t num_tile_columns = 1;
  uint32_t num_tile_rows = 1;
  uint8_t uniform_spacing_flag = 1;
  std::array<uint16_t, kMaxTileColumns> column_width_minus1{};  // entries 0 to num_tile_columns - 2
  std::array<uint16_t, kMaxTileRows> row_height_minus1{};       // entries 0 to num_tile_rows - 2
  uint8_t loop_filter_across_tiles_enabled_flag = 1;
  uint8_t pps_loop_filter_across_slices_enabled_flag = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t deblocking_filter_override_enabled_flag = 0;
  uint8_t pps_deblocking_filter_disabled_flag = 0;
  int32_t pps_beta_offset = 0;  // pps_beta_offset_div2 * 2
  int32_t pps_tc_offset = 0;    // pps_tc_offset_div2 * 2
  uint8_t pps_scaling_list_data_present_flag = 0;
  H265D_SCALING_LIST scaling_list;
  uint8_t lists_modification_present_flag = 0;
  uint32_t log2_parallel_merge_level = 2;
  uint8_t slice_segment_header_extension_present_flag = 0;
  uint8_t pps_extension_present_flag = 0;
  uint8_t pps_range_extension_flag = 0;
  uint8_t pps_multilayer_extension_flag = 0;
  uint8_t pps_3d_extension_flag = 0;
  uint8_t pps_scc_extension_flag = 0;
  uint8_t pps_extension_4bits = 0;
  // Range extension.
  uint32_t log2_max_transform_skip_block_size_minus2 = 0;
  // Screen content extension.
  uint8_t pps_curr_pic_ref_enabled_flag = 0;
  uint8_t residual_adaptive_colour_transform_enabled_flag = 0;
  uint8_t pps_slice_act_qp_offsets_present_flag = 0;
  int32_t pps_act_y_qp_offset_plus5 = 0;
  int32_t pps_act_cb_qp_offset_plus5 = 0;
  int32_t pps_act_cr_qp_offset_plus3 = 0;
  uint8_t pps_palette_predictor_initializers_present_flag = 0;
  uint32_t pps_num_palette_predictor_initializers = 0;
  uint8_t monochrome_palette_flag = 0;
  uint32_t luma_bit_depth_entry_minus8 = 0;
  uint32_t chroma_bit_depth_entry_minus8 = 0;
  std::array<std::array<uint8_t, kMaxPalettePredictor>, 3> pps_palette_predictor_initializer{};
  uint8_t extensions_valid = 1;  // the extensions parsed and name only decoded tools

  bool operator==(const H265D_PPS&) const = default;
};

// H.265 6.5.1 for one picture: tile boundaries in CTBs and the CTB address conversions.
struct TileTables {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  TileTables() = default;
  explicit TileTables(const allocator_type& alloc)
      : col_bd(alloc), row_bd(alloc), ctb_addr_rs_to_ts(alloc), ctb_addr_ts_to_rs(alloc), tile_id(alloc) {}

  std::pmr::vector<int32_t> col_bd;             // num_tile_columns + 1 entries
  std::pmr::vector<int32_t> row_bd;             // num_tile_rows + 1 entries
  std::pmr::vector<int32_t> ctb_addr_rs_to_ts;  // PicSizeInCtbsY entries
  std::pmr::vector<int32_t> ctb_addr_ts_to_rs;
  std::pmr::vector<int32_t> tile_id;  // by tile-scan address
  // Sizes every table for the largest picture of `limits`, so that activation never allocates.
  void Reserve(const ParamLimits& limits);
};

// pic_parameter_set_rbsp() of H.265 7.3.2.3 into the slot of its id (`pps` has `limits.max_pps` slots).
// The extensions are read whatever the profile; `extensions_valid` says whether they parsed and name only
// tools that are decoded. A PPS is refused for them only when activated with an SPS whose profile reads
// them.
bool ParsePps(H265D_BITSTREAM& reader, const ParamLimits& limits, H265D_PPS* pps, const ParamLog& log);

// Whether a PPS's extensions apply with `sps`: decoders of the Main, Main 10 and Main Still Picture
// profiles ignore them.
bool PpsExtensionsApply(const H265D_SPS& sps);
// Resets the extension fields of `pps` to their values without extensions.
void IgnorePpsExtensions(H265D_PPS& pps);
// `pps` as a picture of `sps` reads it: itself, or a copy in `scratch` with the extensions ignored.
const H265D_PPS& EffectivePps(const H265D_PPS& pps, const H265D_SPS& sps, std::optional<H265D_PPS>& scratch);

// The lists a picture dequantises with (H.265 7.4.3.3): the PPS's own when it carries them, else the SPS's
// (flat when scaling lists are off).
inline const H265D_SCALING_LIST& ActiveScalingList(const H265D_PPS& pps, const H265D_SPS& sps) {
  return pps.pps_scaling_list_data_present_flag ? pps.scaling_list : sps.scaling_list;
}

// Checks a PPS against the SPS that a picture activates with it and derives its tile tables; the
// extensions of a PPS are cleared when the SPS's profile ignores them.
bool ActivatePps(H265D_PPS& pps, const H265D_SPS& sps, TileTables& tiles, const ParamLog& log);

// The name the RTP parser and the parameter-set rewriter know it by.
using Pps = H265D_PPS;

}  // namespace ovx_h265d
