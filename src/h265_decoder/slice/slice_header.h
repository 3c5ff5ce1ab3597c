#pragma once
#include <array>
#include <cstdint>

#include "h265_decoder/bitstream/nal_unit.h"
#include "h265_decoder/params/pps.h"

namespace ovx_h265d {

constexpr int kMaxRefIdx = 15;  // entries of a reference picture list
constexpr int kMaxLongTermPics = 32;
constexpr int kMaxEntryPoints = 440;  // the most tiles or CTB rows of the creation limits

// The weights and offsets of pred_weight_table() by reference index of each list (the chroma ones by
// refIdx and then Cb, Cr), with the defaults where a flag is 0.
struct PredWeightTable {
  using LumaValues = std::array<int16_t, kMaxRefIdx>;
  using ChromaValues = std::array<std::array<int16_t, 2>, kMaxRefIdx>;
  uint32_t luma_log2_weight_denom = 0;
  uint32_t chroma_log2_weight_denom = 0;
  LumaValues asLumaWeightL0{};
  LumaValues asLumaOffsetL0{};
  ChromaValues asChromaWeightL0{};
  ChromaValues asChromaOffsetL0{};
  LumaValues asLumaWeightL1{};
  LumaValues asLumaOffsetL1{};
  ChromaValues asChromaWeightL1{};
  ChromaValues asChromaOffsetL1{};
  // The arrays of list `l`.
  LumaValues& LumaWeight(int l) { return l == 0 ? asLumaWeightL0 : asLumaWeightL1; }
  LumaValues& LumaOffset(int l) { return l == 0 ? asLumaOffsetL0 : asLumaOffsetL1; }
  ChromaValues& ChromaWeight(int l) { return l == 0 ? asChromaWeightL0 : asChromaWeightL1; }
  ChromaValues& ChromaOffset(int l) { return l == 0 ? asChromaOffsetL0 : asChromaOffsetL1; }
  const LumaValues& LumaWeight(int l) const { return l == 0 ? asLumaWeightL0 : asLumaWeightL1; }
  const LumaValues& LumaOffset(int l) const { return l == 0 ? asLumaOffsetL0 : asLumaOffsetL1; }
  const ChromaValues& ChromaWeight(int l) const { return l == 0 ? asChromaWeightL0 : asChromaWeightL1; }
  const ChromaValues& ChromaOffset(int l) const { return l == 0 ? asChromaOffsetL0 : asChromaOffsetL1; }
};

// slice_segment_header() of H.265 7.3.6.1, as coded, with the values inferred for what is absent. The
// state that spans slices (POC, reference pictures, the picture record) is the caller's.
struct H265D_SLICE_HEADER {
  uint8_t first_slice_segment_in_pic_flag = 0;
  uint8_t no_output_of_prior_pics_flag = 0;
  uint32_t slice_pic_parameter_set_id = 0;
  uint8_t dependent_slice_segment_flag = 0;
  uint32_t slice_segment_address = 0;
  uint32_t slice_type = 2;  // 0 B, 1 P, 2 I
  uint8_t pic_output_flag = 1;
  uint32_t slice_pic_order_cnt_lsb = 0;
  uint8_t short_term_ref_pic_set_sps_flag = 0;
  uint32_t short_term_ref_pic_set_idx = 0;
  H265D_ST_RPS st_rps;       // the set in use: the SPS's chosen one or the slice's own
  uint32_t st_rps_bits = 0;  // bits of the slice's own st_ref_pic_set()
  uint32_t num_long_term_sps = 0;
  uint32_t num_long_term_pics = 0;
  std::array<uint32_t, kMaxLongTermPics> poc_lsb_lt{};
  std::array<uint8_t, kMaxLongTermPics> used_by_curr_pic_lt_flag{};
  std::array<uint8_t, kMaxLongTermPics> delta_poc_msb_present_flag{};
  std::array<uint32_t, kMaxLongTermPics> delta_poc_msb_cycle_lt{};  // DeltaPocMsbCycleLt, accumulated
  uint8_t slice_temporal_mvp_enabled_flag = 0;
  uint8_t slice_sao_luma_flag = 0;
  uint8_t slice_sao_chroma_flag = 0;
  uint32_t num_ref_idx_l0_active = 0;
  uint32_t num_ref_idx_l1_active = 0;
  uint32_t num_pic_total_curr = 0;
  uint8_t ref_pic_list_modification_flag_l0 = 0;
  uint8_t ref_pic_list_modification_flag_l1 = 0;
  std::array<uint8_t, kMaxRefIdx> list_entry_l0{};
  std::array<uint8_t, kMaxRefIdx> list_entry_l1{};
  uint8_t mvd_l1_zero_flag = 0;
  uint8_t cabac_init_flag = 0;
  uint8_t collocated_from_l0_flag = 1;
  uint32_t collocated_ref_idx = 0;
  PredWeightTable pwt;
  uint32_t max_num_merge_cand = 5;
  uint8_t use_integer_mv_flag = 0;
  int32_t slice_qp_delta = 0;
  int32_t slice_qp = 26;  // SliceQpY
  int32_t slice_cb_qp_offset = 0;
  int32_t slice_cr_qp_offset = 0;
  uint8_t deblocking_filter_override_flag = 0;
  uint8_t slice_deblocking_filter_disabled_flag = 0;
  int32_t slice_beta_offset = 0;  // times 2
  int32_t slice_tc_offset = 0;
  uint8_t slice_loop_filter_across_slices_enabled_flag = 0;
  uint32_t num_entry_point_offsets = 0;
  uint32_t offset_len = 0;  // offset_len_minus1 + 1: the bits of each entry point offset
  std::array<uint32_t, kMaxEntryPoints> entry_point_offset_minus1{};
  uint32_t header_bits = 0;  // slice data start, in bits from the start of the RBSP after the NAL header

  bool IsIntra() const { return slice_type == 2; }
  bool IsB() const { return slice_type == 0; }
};

// Whether entry `idx` of list `list` is the current picture (current-picture referencing), from the
// list construction of H.265 8.3.4: the temporary list repeats the RPS entries followed by the current
// picture, and without modification the last active entry is forced to the current picture.
bool RefersToCurrentPicture(const H265D_SLICE_HEADER& h, const H265D_PPS& pps, int list, uint32_t idx);

// Parses a slice segment header, whose PPS, its SPS and that SPS's VPS must be valid in their slots.
// `independent` is the header of the slice segment that a dependent one continues (its fields are copied
// first); the reader ends at the start of slice_segment_data().
bool ParseSliceSegmentHeader(H265D_BITSTREAM& reader, const H265D_NAL_HEADER& nal, const ParamLimits& limits,
                             const H265D_VPS* vps_slots, const H265D_SPS* sps_slots, const H265D_PPS* pps_slots,
                             const H265D_SLICE_HEADER* independent, H265D_SLICE_HEADER& h, const ParamLog& log);

// The name the RTP parser knows it by.
using SliceHeader = H265D_SLICE_HEADER;

}  // namespace ovx_h265d
