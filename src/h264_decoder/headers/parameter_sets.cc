/*
 * Turns the payloads of SPS and PPS NAL units into checked parameter sets and keeps them by id.
 * ParseSps and ParsePps read fields strictly in bitstream order from a shared reader, so a skipped
 * or reordered read shifts everything after it. They build a local copy and hand it out only once
 * every check has passed. The Receive methods wrap them: success stores the set under its id,
 * while an error after the id was read marks the set already held there invalid. Syntax the
 * decoder cannot handle, such as field coding, slice groups and weighted prediction, is refused
 * here, so stored sets never carry it.
 */
#include "h264_decoder/headers/parameter_sets.h"

namespace ovx_h264d {
namespace {}  // namespace

// Accepts only listed level_idc values, so a number that lies between levels, such as 14, is
// refused although it is below the maximum. The value 9 is level 1b as the High profile codes it,
// but it is accepted here whatever the profile.
bool IsKnownLevel(int level_idc) {
  switch (level_idc) {
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 20:
    case 21:
    case 22:
    case 30:
    case 31:
    case 32:
    case 40:
    case 41:
    case 42:
    case 50:
    case 51:
      return true;
    default:
      return false;
  }
}

// Decodes one delta-coded list in stream order, without undoing the zigzag scan. A next value of 0
// ends the coded part, and the remaining entries repeat the last value. For example, deltas 8 and
// -16 give 16, then next becomes 0, so all entries are 16. Returns false for a delta out of range
// or an exhausted reader; the list may then be partly written.
bool ParseScalingList(bitstream& reader, uint8_t* list, int size, bool& use_default) {
  int last = 8;
  int next = 8;
  use_default = false;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int32_t delta = bs_read_se(reader);
      if (delta < -128 || delta > 127) return false;
      // Adding 256 keeps the left operand of % non-negative, since last is at least 1 and delta at
      // least -128. The result wraps into 0..255.
      next = (last + delta + 256) % 256;
      // Set only when the very first delta gives 0, as -8 does from the starting value 8: the
      // default matrix is meant, and the 8s written to the list are mere filler. Once next is 0
      // this branch is not entered again, so the flag survives the rest of the loop.
      use_default = j == 0 && next == 0;
    }
    if (next != 0) last = next;
    list[j] = static_cast<uint8_t>(last);
  }
  return !reader.failed();
}

namespace {

// Reads count lists: indices 0 to 5 are 4x4 and the later ones 8x8, stored from index 0 of their
// own array. An absent list costs one flag bit and leaves its entries untouched, so present[i]
// must be consulted before its contents are used.
bool ParseScalingMatrix(bitstream& reader, int count, ScalingLists& lists) {
  for (int i = 0; i < count; ++i) {
    lists.present[i] = bs_read_flag(reader);
    if (!lists.present[i]) continue;
    const bool ok = i < 6 ? ParseScalingList(reader, lists.list4x4[i], 16, lists.use_default[i])
                          : ParseScalingList(reader, lists.list8x8[i - 6], 64, lists.use_default[i]);
    if (!ok) return false;
  }
  return !reader.failed();
}

// hrd_parameters() of H.264 E.1.2: read past, only its size is checked.
int32_t ParseHrd(bitstream& reader, const Logger& log) {
  // The count is tested before the loop because it sets the number of rounds; a corrupt value
  // could otherwise keep the loop running for billions of reads.
  const uint32_t cpb_cnt_minus1 = bs_read_ue(reader);
  if (cpb_cnt_minus1 > 32) {
    log.Error("cpb_cnt_minus1 exceeds 32!\n");
    return result::kSlice;
  }
  bs_read_bits(reader, 4);  // bit_rate_scale
  bs_read_bits(reader, 4);  // cpb_size_scale
  for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
    bs_read_ue(reader);    // bit_rate_value_minus1
    bs_read_ue(reader);    // cpb_size_value_minus1
    bs_read_flag(reader);  // cbr_flag
  }
  bs_read_bits(reader, 20);  // the initial removal delay, removal delay, output delay and time offset lengths
  return result::kOk;
}

// vui_parameters() of H.264 E.1.1. The decoder uses none of the values; a VUI out of range is logged
// and the SPS stands.
int32_t ParseVui(bitstream& reader, const Logger& log) {
  constexpr uint32_t kExtendedSar = 255;
  // The && is part of the parsing: the 8-bit idc is in the stream only when the flag is set, and
  // the explicit sizes follow only for the extended value.
  if (bs_read_flag(reader) && bs_read_bits(reader, 8) == kExtendedSar) {  // aspect_ratio_info_present_flag, idc
    bs_read_bits(reader, 16);                                             // sar_width
    bs_read_bits(reader, 16);                                             // sar_height
  }
  if (bs_read_flag(reader)) bs_read_flag(reader);        // overscan_appropriate_flag
  if (bs_read_flag(reader)) {                            // video_signal_type_present_flag
    bs_read_bits(reader, 3);                             // video_format
    bs_read_flag(reader);                                // video_full_range_flag
    if (bs_read_flag(reader)) bs_read_bits(reader, 24);  // colour_primaries, transfer and matrix coefficients
  }
  if (bs_read_flag(reader)) {  // chroma_loc_info_present_flag
    bs_read_ue(reader);
    bs_read_ue(reader);
  }
  if (bs_read_flag(reader)) {  // timing_info_present_flag
    bs_read_bits(reader, 32);  // num_units_in_tick
    bs_read_bits(reader, 32);  // time_scale
    bs_read_flag(reader);      // fixed_frame_rate_flag
  }
  const bool nal_hrd = bs_read_flag(reader);
  if (nal_hrd && ParseHrd(reader, log) != 0) return result::kSlice;
  const bool vcl_hrd = bs_read_flag(reader);
  if (vcl_hrd && ParseHrd(reader, log) != 0) return result::kSlice;
  // This flag is coded once, after both HRD blocks, if at least one of them is present.
  if (nal_hrd || vcl_hrd) bs_read_flag(reader);   // low_delay_hrd_flag
  bs_read_flag(reader);                           // pic_struct_present_flag
  if (!bs_read_flag(reader)) return result::kOk;  // bitstream_restriction_flag
  bs_read_flag(reader);                           // motion_vectors_over_pic_boundaries_flag
  // The messages stand in the order in which the five values are coded, since each round of the
  // loop reads the next value and reports it with its own text.
  static constexpr const char* kLimited[] = {
      "max_bytes_per_pic_denom exceeds 16!\n",
      "max_bits_per_mb_denom exceeds 16!\n",
      "log2_max_mv_length_horizontal exceeds 16!\n",
      "log2_max_mv_length_vertical exceeds 16!\n",
      "num_reorder_frames exceeds 16!\n",
  };
  constexpr uint32_t kMaxRestriction = 16;
  for (const char* message : kLimited) {
    if (bs_read_ue(reader) > kMaxRestriction) {
      log.Error("%s", message);
      return result::kSlice;
    }
  }
  bs_read_ue(reader);  // max_dec_frame_buffering
  return result::kOk;
}

}  // namespace

// The id output stays -1 until a valid sps_id has been read. A profile or level error therefore
// returns without naming a set, and ReceiveSps leaves the stored ones alone; later errors identify
// the set to invalidate. The out argument is written only on success.
int32_t ParseSps(bitstream& reader, const Logger& log, Sps& out, int& id, bool read_vui) {
  Sps sps;
  id = -1;
  sps.profile_idc = static_cast<int>(bs_read_bits(reader, 8));
  if (sps.profile_idc != 66 && sps.profile_idc != 77 && sps.profile_idc != 100) {
    log.Error("decode_sps : profile_idc is not 66/77/100!\n");
    return result::kSpsProfile;
  }
  sps.constraint_flags = static_cast<int>(bs_read_bits(reader, 8));
  sps.level_idc = static_cast<int>(bs_read_bits(reader, 8));
  // Values above the highest supported level have their own result code; unlisted values below it
  // fall to the next check and give the general SPS error.
  if (sps.level_idc > 51) {
    log.Error("decode_sps : level_idc exceeds 51!\n");
    return result::kSpsLevel;
  }
  if (!IsKnownLevel(sps.level_idc)) {
    log.Error("decode_sps : level_idc is not the value in h.264 white paper ANEX. A!\n");
    return result::kSps;
  }
  const uint32_t sps_id = bs_read_ue(reader);
  if (sps_id > 31) {
    log.Error("decode_sps : sps_id exceeds 31!\n");
    return result::kSps;
  }
  sps.id = id = static_cast<int>(sps_id);
  // These fields are coded only for the High profile among the three accepted. For the other two,
  // reading them would consume bits that belong to log2_max_frame_num, so the members keep their
  // initial values.
  if (sps.profile_idc == 100) {
    sps.chroma_format_idc = static_cast<int>(bs_read_ue(reader));
    if (sps.chroma_format_idc != 1) {
      log.Error("decode_sps : chroma_format_idc is not 1!\n");
      return result::kSps;
    }
    if (bs_read_ue(reader) != 0) {
      log.Error("decode_sps : bit_depth_luma_minus8 is not 0!\n");
      return result::kSps;
    }
    if (bs_read_ue(reader) != 0) {
      log.Error("decode_sps : bit_depth_chroma_minus8 is not 0!\n");
      return result::kSps;
    }
    if (bs_read_flag(reader)) {
      log.Error("decode_sps : qpprime_y_zero_transform_bypass_flag is not 0!\n");
      return result::kSps;
    }
    sps.scaling_matrix_present = bs_read_flag(reader);
    // With 4:2:0 chroma, the only format let through above, an SPS codes eight lists: six 4x4 and
    // two 8x8.
    if (sps.scaling_matrix_present && !ParseScalingMatrix(reader, 8, sps.scaling)) {
      log.Error("decode_sps : decode Scaling_List error!\n");
      return result::kSps;
    }
  }
  const uint32_t log2_max_frame_num_minus4 = bs_read_ue(reader);
  if (log2_max_frame_num_minus4 > 12) {
    log.Error("decode_sps : log2_max_frame_num_minus4 exceeds 12!\n");
    return result::kSps;
  }
  // The stored exponent is 4 to 16, so frame_num takes at most 16 bits in a slice header.
  sps.log2_max_frame_num = static_cast<int>(log2_max_frame_num_minus4) + 4;
  const uint32_t poc_type = bs_read_ue(reader);
  if (poc_type > 2) {
    log.Error("decode_sps : pic_order_cnt_type exceeds 2!\n");
    return result::kSps;
  }
  sps.poc_type = static_cast<int>(poc_type);
  if (poc_type == 0) {
    const uint32_t log2_lsb_minus4 = bs_read_ue(reader);
    if (log2_lsb_minus4 > 12) {
      log.Error("decode_sps : log2_max_pic_order_cnt_lsb_minus4 exceeds 12!\n");
      return result::kSps;
    }
    sps.log2_max_poc_lsb = static_cast<int>(log2_lsb_minus4) + 4;
  } else if (poc_type == 1) {
    sps.delta_pic_order_always_zero = bs_read_flag(reader);
    sps.offset_for_non_ref_pic = bs_read_se_checked(reader);
    sps.offset_for_top_to_bottom_field = bs_read_se_checked(reader);
    const uint32_t cycle = bs_read_ue(reader);
    if (cycle == 0) {
      log.Error("decode_sps : num_ref_frames_in_pic_order_cnt_cycle can't equal to 0!\n");
      return result::kSlice;
    }
    if (cycle > 255) {
      log.Error("decode_sps : num_ref_frames_in_pic_order_cnt_cycle exceeds 255!\n");
      return result::kSps;
    }
    sps.num_ref_frames_in_poc_cycle = static_cast<int>(cycle);
    for (uint32_t i = 0; i < cycle; ++i) sps.offset_for_ref_frame[i] = bs_read_se_checked(reader);
    // Tested before going on so that a bad or truncated offset is reported as such, rather than as
    // an error in a later field.
    if (reader.failed()) {
      log.Error("decode_sps : offset_for_ref_frame can't be decoded!\n");
      return result::kSps;
    }
  }
  const uint32_t num_ref_frames = bs_read_ue(reader);
  if (num_ref_frames > kMaxRefFrames) {
    log.Error("decode_sps : num_ref_frames exceeds 16!\n");
    return result::kSpsRefFrames;
  }
  sps.num_ref_frames = static_cast<int>(num_ref_frames);
  bs_read_flag(reader);  // gaps_in_frame_num_value_allowed_flag: gaps are never filled, see the slice driver
  sps.gaps_in_frame_num_allowed = false;
  // The coded value is one less than the width. If adding 1 wraps to 0, the lower bound below
  // still refuses it; the height is handled the same way.
  const uint32_t width = bs_read_ue(reader) + 1;
  if (width < 2 || width > kMaxPictureSideMbs) {
    log.Error("decode_sps : pic_width_in_mbs_minus1 exceeds the range!\n");
    return result::kSpsSize;
  }
  const uint32_t height = bs_read_ue(reader) + 1;
  if (height < 2 || height > kMaxPictureSideMbs) {
    log.Error("decode_sps : pic_height_in_map_units_minus1 exceeds the range!\n");
    return result::kSpsSize;
  }
  // Each side may be within its limit while the area is not, so the product is checked separately.
  if (uint64_t{width} * height > kMaxPictureMbs) {
    log.Error("decode_sps : pic_width_in_mbs_minus1 and pic_height_in_map_units_minus1  exceeds the range!\n");
    return result::kSpsSize;
  }
  sps.width_mbs = static_cast<int>(width);
  sps.height_mbs = static_cast<int>(height);
  sps.frame_mbs_only = bs_read_flag(reader);
  // Height was read in map units, which equal macroblock rows only for frame-only streams.
  // Refusing everything else here is what makes the height_mbs stored above correct.
  if (!sps.frame_mbs_only) {
    log.Error("decode_sps : frame_mbs_only_flag indicates field!\n");
    return result::kSpsField;
  }
  sps.direct_8x8_inference = bs_read_flag(reader);
  if (bs_read_flag(reader)) {
    const uint32_t left = bs_read_ue(reader);
    const uint32_t right = bs_read_ue(reader);
    const uint32_t top = bs_read_ue(reader);
    const uint32_t bottom = bs_read_ue(reader);
    // Crop offsets count units of two luma samples, so a side has 8 units per macroblock. With a
    // height of 68 macroblocks there are 544 units, and a bottom crop of 4 leaves 1088 - 8 = 1080
    // rows. The strict comparison keeps at least one unit visible, and the 64-bit sums cannot wrap
    // for huge offsets.
    if (uint64_t{left} + right >= 8 * width || uint64_t{top} + bottom >= 8 * height) {
      log.Error("decode_sps : crop offsets exceeds limits!\n");
      return result::kSps;
    }
    sps.crop_left = static_cast<int>(left);
    sps.crop_right = static_cast<int>(right);
    sps.crop_top = static_cast<int>(top);
    sps.crop_bottom = static_cast<int>(bottom);
  }
  sps.vui_present = bs_read_flag(reader);
  // Covers the reads above that were not checked one by one. It must come before the VUI, whose
  // own truncation is not meant to reject the SPS.
  if (reader.failed()) {
    log.Error("decode_sps : bitstream exhausted!\n");
    return result::kSps;
  }
  // The result is dropped on purpose, and nothing after this point reads from the reader, so it
  // does not matter where a failed VUI leaves it.
  if (sps.vui_present && read_vui) ParseVui(reader, log);
  sps.valid = true;
  out = sps;
  return result::kOk;
}

// Follows the same contract as ParseSps: id is -1 until a valid pps_id is read, and out is written
// only on success. The sps_id is checked for range only, not for whether that SPS has been
// received, so a PPS may arrive before the SPS it names.
int32_t ParsePps(bitstream& reader, const Logger& log, Pps& out, int& id) {
  Pps pps;
  id = -1;
  const uint32_t pps_id = bs_read_ue(reader);
  if (pps_id > 255) {
    log.Error("decode_pps : pps_id exceeds 255!\n");
    return result::kPps;
  }
  id = pps.id = static_cast<int>(pps_id);
  const uint32_t sps_id = bs_read_ue(reader);
  if (sps_id > 31) {
    log.Error("decode_pps : sps_id exceeds 31!\n");
    return result::kPps;
  }
  pps.sps_id = static_cast<int>(sps_id);
  pps.entropy_coding_mode_flag = bs_read_flag(reader);
  pps.bottom_field_pic_order_present = bs_read_flag(reader);
  const uint32_t groups = bs_read_ue(reader);
  if (groups > 7) {
    log.Error("decode_pps : num_slice_groups_minus1 exceeds 7!\n");
    return result::kPps;
  }
  // With a single slice group no map syntax follows in the stream, which is why parsing can go
  // straight on to the reference counts.
  if (groups != 0) {
    log.Error("decode_pps : num_slice_groups_minus1 is not 0!\n");
    return result::kPps;
  }
  const uint32_t l0 = bs_read_ue(reader);
  if (l0 > 31) {
    log.Error("decode_pps : num_ref_idx_l0_active_minus1 exceeds 31!\n");
    return result::kPps;
  }
  const uint32_t l1 = bs_read_ue(reader);
  if (l1 > 31) {
    log.Error("decode_pps : num_ref_idx_l1_active_minus1 exceeds 31!\n");
    return result::kPps;
  }
  pps.num_ref_idx_l0_default_minus1 = static_cast<int>(l0);
  pps.num_ref_idx_l1_default_minus1 = static_cast<int>(l1);
  pps.weighted_pred = bs_read_flag(reader);
  pps.weighted_bipred_idc = static_cast<int>(bs_read_bits(reader, 2));
  if (pps.weighted_pred) {
    log.Error("decode_pps : weighted_pred_flag is not 0!\n");
    return result::kPpsWeighted;
  }
  if (pps.weighted_bipred_idc != 0) {
    log.Error("decode_pps : weighted_bipred_idc is not 0!\n");
    return result::kPpsWeighted;
  }
  const int32_t qp = bs_read_se(reader);
  // The range maps to an initial QP of 0 to 51 once 26 is added below: -26 gives 0 and 25 gives
  // 51.
  if (qp < -26 || qp > 25) {
    log.Error("decode_pps : pic_init_qp_minus26 exceeds range!\n");
    return result::kPps;
  }
  const int32_t qs = bs_read_se(reader);
  if (qs < -26 || qs > 25) {
    log.Error("decode_pps : pic_init_qs_minus26 exceeds range!\n");
    return result::kPps;
  }
  const int32_t chroma_offset = bs_read_se(reader);
  if (chroma_offset < -12 || chroma_offset > 12) {
    log.Error("decode_pps : chroma_qp_index_offset exceeds range!\n");
    return result::kPps;
  }
  pps.pic_init_qp = 26 + qp;
  pps.pic_init_qs = 26 + qs;
  // The second offset starts equal to the first because the optional tail of the PPS may be
  // absent; when the tail is there, its value replaces this one.
  pps.chroma_qp_index_offset = pps.second_chroma_qp_index_offset = chroma_offset;
  pps.deblocking_filter_control_present = bs_read_flag(reader);
  pps.constrained_intra_pred = bs_read_flag(reader);
  pps.redundant_pic_cnt_present = bs_read_flag(reader);
  // No flag announces these trailing fields, so their presence is known only from whether payload
  // data remains before the stop bit.
  if (more_rbsp_data(reader)) {
    pps.transform_8x8_mode_flag = bs_read_flag(reader);
    pps.pic_scaling_matrix_present_flag = bs_read_flag(reader);
    // The 8x8 lists are coded only when the 8x8 transform is on, giving 8 lists instead of 6. The
    // transform flag must therefore be read before this call.
    if (pps.pic_scaling_matrix_present_flag &&
        !ParseScalingMatrix(reader, 6 + 2 * (pps.transform_8x8_mode_flag ? 1 : 0), pps.scaling)) {
      log.Error("decode_pps : decode Scaling_List error!\n");
      return result::kPps;
    }
    const int32_t second = bs_read_se(reader);
    if (second < -12 || second > 12) {
      log.Error("decode_pps : chroma_qp_index_offset2 exceeds range!\n");
      return result::kPps;
    }
    pps.second_chroma_qp_index_offset = second;
  }
  if (reader.failed()) {
    log.Error("decode_pps : bitstream exhausted!\n");
    return result::kPps;
  }
  pps.valid = true;
  out = pps;
  return result::kOk;
}

// On success, stored points into the table itself, so a later SPS with the same id changes what it
// refers to. On failure stored is not written.
int32_t ParameterSets::ReceiveSps(bitstream& reader, const Logger& log, bool read_vui, const Sps*& stored) {
  Sps parsed;
  int id = -1;
  const int32_t r = ParseSps(reader, log, parsed, id, read_vui);
  if (r != 0) {
    // A broken SPS that got as far as its id also retires the earlier set with that id, so slices
    // are not matched with parameters the stream tried to replace.
    if (id >= 0) sps[id].valid = false;
    return r;
  }
  sps[id] = parsed;
  stored = &sps[id];
  return result::kOk;
}

// Works like ReceiveSps but hands back no pointer; the set is found later through its id, 0 to
// 255.
int32_t ParameterSets::ReceivePps(bitstream& reader, const Logger& log) {
  Pps parsed;
  int id = -1;
  const int32_t r = ParsePps(reader, log, parsed, id);
  if (r != 0) {
    if (id >= 0) pps[id].valid = false;
    return r;
  }
  pps[id] = parsed;
  return result::kOk;
}

}  // namespace ovx_h264d
