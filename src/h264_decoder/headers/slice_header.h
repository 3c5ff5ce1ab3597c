#pragma once
#include <cstdint>

#include "h264_decoder/common/bitstream.h"
#include "h264_decoder/common/log.h"
#include "h264_decoder/headers/parameter_sets.h"

namespace ovx_h264d {

enum class SliceType : uint8_t { kP = 0, kI = 2 };

constexpr int kMaxRefListSize = 16;  // num_ref_idx_l0_active_minus1 is at most 15 for frames
constexpr int kMaxReorderCommands = kMaxRefListSize + 1;
constexpr int kMaxMmcoCommands = 66;

struct ReorderCommand {
  uint8_t idc;     // modification_of_pic_nums_idc: 0 subtract, 1 add, 2 long-term
  uint32_t value;  // abs_diff_pic_num_minus1 or long_term_pic_num
};

struct MmcoCommand {
  uint8_t op;  // 1 to 6
  uint32_t difference_of_pic_nums_minus1;
  uint32_t long_term_pic_num;
  uint32_t long_term_frame_idx;
  uint32_t max_long_term_frame_idx_plus1;
};

struct SliceHeader {
  int nal_unit_type = 0;
  int nal_ref_idc = 0;
  bool idr() const { return nal_unit_type == 5; }

  uint32_t first_mb = 0;
  SliceType slice_type = SliceType::kI;
  int pps_id = 0;
  uint32_t frame_num = 0;
  uint32_t idr_pic_id = 0;
  uint32_t poc_lsb = 0;
  int32_t delta_poc_bottom = 0;
  int32_t delta_poc[2] = {};
  int num_ref_idx_active = 0;  // list 0 size for P slices

  bool reorder_l0 = false;
  int reorder_count = 0;
  ReorderCommand reorder[kMaxReorderCommands] = {};

  bool no_output_of_prior_pics = false;
  bool long_term_reference = false;
  bool adaptive_marking = false;
  int mmco_count = 0;
  MmcoCommand mmco[kMaxMmcoCommands] = {};

  int cabac_init_idc = 0;
  int slice_qp = 26;
  int disable_deblocking_filter_idc = 0;
  int filter_offset_a = 0;  // 2 * slice_alpha_c0_offset_div2
  int filter_offset_b = 0;  // 2 * slice_beta_offset_div2
  bool has_mmco5() const {
    for (int i = 0; i < mmco_count; ++i)
      if (mmco[i].op == 5) return true;
    return false;
  }
};

// Whether `next` belongs to another picture than `prev`, the slice before it (H.264 7.4.1.2.4 for
// frames). `sps` is the set that `next` selects.
bool StartsNewPicture(const SliceHeader& prev, const SliceHeader& next, const Sps& sps);

// Parses a slice header against the received parameter sets. Returns 0, kNoPps / kNoSps when the
// slice names a set that is missing or was refused, or kSlice for everything the decoder refuses.
// `reader` is left at the start of the slice data.
// sei_rbsp(): only the first ue(v) of the payload is kept, in `value`. Returns 0.
int32_t decode_sei_rbsp(bitstream& reader, int32_t& value);
int32_t ParseSliceHeader(bitstream& reader, const Logger& log, int nal_unit_type, int nal_ref_idc, const Sps* sps_list,
                         const Pps* pps_list, SliceHeader& out);

}  // namespace ovx_h264d
