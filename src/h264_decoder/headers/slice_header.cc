/*
 * Turns the bits of a slice header into a SliceHeader, refusing what the decoder does not handle,
 * and tells whether two consecutive slices belong to different pictures. ParseSliceHeader reads
 * the fields in bitstream order, since the PPS id met early selects the sets whose values decide
 * the width and presence of later fields. ParseReordering and ParseMarking take over for the two
 * command lists and fill fixed-size arrays in the same header. StartsNewPicture compares two
 * parsed headers, and no state is kept here between calls.
 */
#include "h264_decoder/headers/slice_header.h"

namespace ovx_h264d {
namespace {

bool ParseReordering(bitstream& reader, SliceHeader& sh, uint32_t max_frame_num) {
  sh.reorder_l0 = bs_read_flag(reader);
  if (!sh.reorder_l0) return true;
  // At most one command per list entry, then the closing 3; a list cut off before its 3 is refused.
  for (int i = 0;; ++i) {
    const uint32_t idc = bs_read_ue(reader);
    if (reader.failed() || idc > 3) return false;
    if (idc == 3) break;
    // i equals the number of commands already stored. With two active references, two commands and
    // the closing 3 pass, while a third command is refused before it is written. ParseSliceHeader
    // caps num_ref_idx_active at 16, which keeps i inside the array of 17.
    if (i >= sh.num_ref_idx_active) return false;
    const uint32_t value = bs_read_ue(reader);
    // Picture number differences (0 and 1) must stay below max_frame_num: with log2_max_frame_num
    // 4 the largest value taken is 15. A long-term number (2) is stored as read.
    if (idc < 2 && value > max_frame_num - 1) return false;
    sh.reorder[i] = ReorderCommand{static_cast<uint8_t>(idc), value};
    sh.reorder_count = i + 1;
  }
  // A set flag promises at least one command.
  return !reader.failed() && sh.reorder_count > 0;
}

bool ParseMarking(bitstream& reader, SliceHeader& sh) {
  if (sh.idr()) {
    sh.no_output_of_prior_pics = bs_read_flag(reader);
    sh.long_term_reference = bs_read_flag(reader);
    return !reader.failed();
  }
  sh.adaptive_marking = bs_read_flag(reader);
  if (!sh.adaptive_marking) return true;
  for (int i = 0;; ++i) {
    const uint32_t op = bs_read_ue(reader);
    if (reader.failed() || op > 6) return false;
    if (op == 0) break;
    // Tested after the closing 0, so 66 commands followed by 0 pass and a 67th is refused before
    // it could land outside mmco.
    if (i >= kMaxMmcoCommands) return false;
    MmcoCommand& c = sh.mmco[i];
    // Clears the operands first, so those that this op does not carry read as 0. Op 3 has two
    // operands and the reads below must keep their order; op 5 has none.
    c = MmcoCommand{static_cast<uint8_t>(op), 0, 0, 0, 0};
    if (op == 1 || op == 3) c.difference_of_pic_nums_minus1 = bs_read_ue(reader);
    if (op == 2) c.long_term_pic_num = bs_read_ue(reader);
    if (op == 3 || op == 6) c.long_term_frame_idx = bs_read_ue(reader);
    if (op == 4) c.max_long_term_frame_idx_plus1 = bs_read_ue(reader);
    sh.mmco_count = i + 1;
  }
  return !reader.failed();
}

}  // namespace

bool StartsNewPicture(const SliceHeader& prev, const SliceHeader& next, const Sps& sps) {
  if (next.frame_num != prev.frame_num || next.pps_id != prev.pps_id) return true;
  // Only the change between reference and non-reference counts: nal_ref_idc 2 after 3 stays in the
  // picture, 0 after 2 starts a new one.
  if ((next.nal_ref_idc == 0) != (prev.nal_ref_idc == 0)) return true;
  if (next.idr() != prev.idr() || (next.idr() && next.idr_pic_id != prev.idr_pic_id)) return true;
  if (sps.poc_type == 0) return next.poc_lsb != prev.poc_lsb || next.delta_poc_bottom != prev.delta_poc_bottom;
  if (sps.poc_type == 1) return next.delta_poc[0] != prev.delta_poc[0] || next.delta_poc[1] != prev.delta_poc[1];
  return false;
}

int32_t decode_sei_rbsp(bitstream& reader, int32_t& value) {
  value = static_cast<int32_t>(bs_read_ue(reader));
  return result::kOk;
}

int32_t ParseSliceHeader(bitstream& reader, const Logger& log, int nal_unit_type, int nal_ref_idc, const Sps* sps_list,
                         const Pps* pps_list, SliceHeader& out) {
  SliceHeader sh;
  sh.nal_unit_type = nal_unit_type;
  sh.nal_ref_idc = nal_ref_idc;
  sh.first_mb = bs_read_ue(reader);
  uint32_t slice_type = bs_read_ue(reader);
  // Types 5 to 9 code the same slices as 0 to 4, so 7 becomes 2 (I) and 5 becomes 0 (P).
  if (slice_type > 4 && slice_type <= 9) slice_type -= 5;
  if (slice_type != 0 && slice_type != 2) {
    log.Error("decode_slice_header : slice_type is not i or p slice!\n");
    return result::kSlice;
  }
  sh.slice_type = static_cast<SliceType>(slice_type);
  if (sh.idr() && sh.slice_type != SliceType::kI) {
    log.Error("decode_slice_header : idr slice is not i slice!\n");
    return result::kSlice;
  }
  const uint32_t pps_id = bs_read_ue(reader);
  if (pps_id > 255 || !pps_list[pps_id].valid) {
    log.Error("decode_slice_header : pps_id exceeds 255 or pps_list is null!\n");
    return result::kNoPps;
  }
  sh.pps_id = static_cast<int>(pps_id);
  const Pps& pps = pps_list[pps_id];
  const Sps& sps = sps_list[pps.sps_id];
  if (!sps.valid) {
    log.Error("decode_slice_header : sps_list is null!\n");
    return result::kNoSps;
  }
  const uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
  sh.frame_num = bs_read_bits(reader, sps.log2_max_frame_num);
  if (sh.idr()) {
    if (sh.frame_num != 0) {
      log.Error("decode_slice_header : frame_num must be 0 when idr slice!\n");
      return result::kSlice;
    }
    sh.idr_pic_id = bs_read_ue(reader);
  }
  if (sps.poc_type == 0) {
    sh.poc_lsb = bs_read_bits(reader, sps.log2_max_poc_lsb);
    if (pps.bottom_field_pic_order_present) sh.delta_poc_bottom = bs_read_se_checked(reader);
  } else if (sps.poc_type == 1 && !sps.delta_pic_order_always_zero) {
    sh.delta_poc[0] = bs_read_se_checked(reader);
    if (pps.bottom_field_pic_order_present) sh.delta_poc[1] = bs_read_se_checked(reader);
  }
  // The element must be consumed whenever the PPS announces it, or every later field would be read
  // from the wrong bit.
  if (pps.redundant_pic_cnt_present && bs_read_ue(reader) != 0) {
    log.Error("decode_slice_header : don't support redundant slice!\n");
    return result::kSlice;
  }
  const bool p_slice = sh.slice_type == SliceType::kP;
  if (p_slice) {
    int active_minus1 = pps.num_ref_idx_l0_default_minus1;
    if (bs_read_flag(reader)) {
      const uint32_t value = bs_read_ue(reader);
      // Values above 31 become 32 before the cast, so a huge one cannot turn negative and slip
      // under the limit of 15 tested next.
      active_minus1 = value > 31 ? 32 : static_cast<int>(value);
    }
    if (active_minus1 > kMaxRefListSize - 1) {
      log.Error("decode_slice_header : num_ref_idx_l0_active_minus1 exceeds 15!\n");
      return result::kSlice;
    }
    sh.num_ref_idx_active = active_minus1 + 1;
  }
  // The list sizes are checked for every slice, also where the slice uses no list.
  if ((!p_slice && pps.num_ref_idx_l0_default_minus1 > kMaxRefListSize - 1) ||
      pps.num_ref_idx_l1_default_minus1 > kMaxRefListSize - 1) {
    log.Error("decode_slice_header : num_ref_idx_l0/l1_active_minus1 exceeds 15!\n");
    return result::kSlice;
  }
  if (p_slice && !ParseReordering(reader, sh, max_frame_num)) {
    log.Error("decode_slice_header : ref_pic_list_reordering failed!\n");
    return result::kSlice;
  }
  if (nal_ref_idc != 0 && !ParseMarking(reader, sh)) {
    log.Error("decode_slice_header : dec_ref_pic_marking failed!\n");
    return result::kSlice;
  }
  if (pps.entropy_coding_mode_flag && p_slice) {
    const uint32_t idc = bs_read_ue(reader);
    if (idc > 2) {
      log.Error("decode_slice_header : cabac_init_idc exceeds 2!\n");
      return result::kSlice;
    }
    sh.cabac_init_idc = static_cast<int>(idc);
  }
  // The 64-bit sum cannot overflow for an extreme delta. With pic_init_qp 26, a delta of -26 gives
  // 0 and -27 is refused.
  const int64_t qp = int64_t{pps.pic_init_qp} + bs_read_se(reader);
  if (qp < 0 || qp > 51) {
    log.Error("decode_slice_header : slice_qp is exceeds range [0,51]!\n");
    return result::kSlice;
  }
  sh.slice_qp = static_cast<int>(qp);
  if (pps.deblocking_filter_control_present) {
    const uint32_t idc = bs_read_ue(reader);
    if (idc > 2) {
      log.Error("decode_slice_header : disable_deblocking_filter_idc exceeds 2 !\n");
      return result::kSlice;
    }
    sh.disable_deblocking_filter_idc = static_cast<int>(idc);
    if (idc != 1) {
      const int32_t alpha = bs_read_se(reader);
      if (alpha < -6 || alpha > 6) {
        log.Error("decode_slice_header : slice_alpha_c0_offset_div2 exceeds range [-6,6]!\n");
        return result::kSlice;
      }
      const int32_t beta = bs_read_se(reader);
      if (beta < -6 || beta > 6) {
        log.Error("decode_slice_header : slice_beta_offset_div_2 exceeds range [-6,6]!\n");
        return result::kSlice;
      }
      sh.filter_offset_a = 2 * alpha;
      sh.filter_offset_b = 2 * beta;
    }
  }
  // For 120 x 68 macroblocks the count is 8160, so 8159 is the last start accepted.
  if (sh.first_mb >= static_cast<uint32_t>(sps.width_mbs * sps.height_mbs)) {
    log.Error("decode_slice_header : first_mb_in_slice exceeds pic_mb_count!\n");
    return result::kSlice;
  }
  // One check covers the reads above that were not tested one by one; out is still untouched if it
  // fails.
  if (reader.failed()) {
    log.Error("decode_slice_header : bitstream exhausted!\n");
    return result::kSlice;
  }
  out = sh;
  return result::kOk;
}

}  // namespace ovx_h264d
