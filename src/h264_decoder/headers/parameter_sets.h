#pragma once
#include <cstdint>

#include "h264_common/level_limits.h"
#include "h264_decoder/common/bitstream.h"
#include "h264_decoder/common/log.h"

namespace ovx_h264d {

constexpr int kMaxSpsCount = 32;
constexpr int kMaxPpsCount = 256;
// The largest picture of the highest level this decoder takes (5.1): MaxFS macroblocks, and no side
// longer than sqrt(8 * MaxFS) macroblocks (H.264 A.3.1 f), so 2560x1440 and 4096x2304 decode.
constexpr int kMaxPictureMbs = ovx_h264::FindLevelLimits(51)->max_frame_mbs;
constexpr int kMaxPictureSideMbs = 543;
static_assert(kMaxPictureSideMbs * kMaxPictureSideMbs <= 8 * kMaxPictureMbs &&
                  (kMaxPictureSideMbs + 1) * (kMaxPictureSideMbs + 1) > 8 * kMaxPictureMbs,
              "side limit must be the integer square root of 8 * MaxFS");
constexpr int kMaxRefFrames = 16;

// Scaling lists as transmitted (zig-zag order), with the per-list presence and default flags that the
// fall-back rules of H.264 Table 7-2 need.
struct ScalingLists {
  bool present[8] = {};
  bool use_default[8] = {};
  uint8_t list4x4[6][16] = {};
  uint8_t list8x8[2][64] = {};

  bool operator==(const ScalingLists&) const = default;
};

struct Sps {
  bool valid = false;
  int profile_idc = 0;
  int constraint_flags = 0;  // constraint_set0_flag in bit 7 down to the reserved bits
  int level_idc = 0;
  int id = 0;
  int chroma_format_idc = 1;
  int bit_depth_luma_minus8 = 0;
  int bit_depth_chroma_minus8 = 0;
  bool transform_bypass = false;
  bool scaling_matrix_present = false;
  ScalingLists scaling;
  int log2_max_frame_num = 4;
  int poc_type = 0;
  int log2_max_poc_lsb = 4;
  bool delta_pic_order_always_zero = false;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  int num_ref_frames_in_poc_cycle = 0;
  int32_t offset_for_ref_frame[255] = {};
  int num_ref_frames = 0;
  bool gaps_in_frame_num_allowed = false;
  int width_mbs = 0;
  int height_mbs = 0;
  bool frame_mbs_only = true;
  bool direct_8x8_inference = false;
  int crop_left = 0;
  int crop_right = 0;
  int crop_top = 0;
  int crop_bottom = 0;
  bool vui_present = false;

  int cropped_width() const { return 16 * width_mbs - 2 * (crop_left + crop_right); }
  int cropped_height() const { return 16 * height_mbs - 2 * (crop_top + crop_bottom); }
  // Frame stores the picture buffer needs: the references plus the picture being decoded.
  int frame_stores() const { return (num_ref_frames < 1 ? 1 : num_ref_frames) + 1; }

  bool operator==(const Sps&) const = default;
};

struct Pps {
  bool valid = false;
  int id = 0;
  int sps_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_present = false;
  int num_slice_groups_minus1 = 0;
  int num_ref_idx_l0_default_minus1 = 0;
  int num_ref_idx_l1_default_minus1 = 0;
  bool weighted_pred = false;
  int weighted_bipred_idc = 0;
  int pic_init_qp = 26;
  int pic_init_qs = 26;
  int chroma_qp_index_offset = 0;
  int second_chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present = false;
  bool constrained_intra_pred = false;
  bool redundant_pic_cnt_present = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  ScalingLists scaling;
};

// The decoder's readers: they refuse what the decoder cannot decode, log why, and return 0 or a result
// code. `out` is written only on success; the id read is reported through `id` either way (-1 when the
// id itself could not be read).
// Whether level_idc is one of the levels of H.264 Annex A.
bool IsKnownLevel(int level_idc);
// `read_vui` false stops at vui_parameters_present_flag (nothing the decoder keeps follows it).
int32_t ParseSps(bitstream& reader, const Logger& log, Sps& out, int& id, bool read_vui = true);
int32_t ParsePps(bitstream& reader, const Logger& log, Pps& out, int& id);

// scaling_list() of H.264 7.3.2.1.1.1. Returns false when the reader ran out.
bool ParseScalingList(bitstream& reader, uint8_t* list, int size, bool& use_default);

// The parameter sets an instance has received, by id. A refused set is not kept: slices that name it
// are refused until a good one arrives.
struct ParameterSets {
  Sps sps[kMaxSpsCount];
  Pps pps[kMaxPpsCount];

  // Parses one RBSP into the slot of its id and returns the stored set through `stored` (0 or a
  // result code; on refusal the slot of the id read, if any, is emptied).
  int32_t ReceiveSps(bitstream& reader, const Logger& log, bool read_vui, const Sps*& stored);
  int32_t ReceivePps(bitstream& reader, const Logger& log);
};

}  // namespace ovx_h264d
