/*
 * Parses a slice segment header from the bitstream into an H265D_SLICE_HEADER, checking values
 * against the parameter sets as they are read. ParseSliceSegmentHeader finds the PPS, SPS and VPS,
 * takes the slice fields either from the preceding independent segment or from
 * ParseIndependentFields, and then reads the entry points, extension and alignment. The helpers
 * share one reader and one header: whether a field is present depends on flags and counts stored
 * earlier, so the order of the reads is part of the format. A false return leaves the header
 * partly filled.
 */
#include "h265_decoder/slice/slice_header.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace ovx_h265d {
namespace {

// Bits needed to code a value in 0..v-1. Subtracting 1 first keeps an exact power of two from
// costing an extra bit: v = 8 gives 32 - countl_zero(7) = 3, while v = 9 gives 4. The early return
// covers 0, where v - 1 would wrap.
int CeilLog2(uint32_t v) { return v <= 1 ? 0 : 32 - std::countl_zero(v - 1); }

// The message goes through "%s", so a percent sign in it is not taken as a conversion. The
// constant false lets a caller log and leave in one statement.
bool Fail(const ParamLog& log, const char* message) {
  LogMessage(log, kLogError, "%s", message);
  return false;
}

// Both bounds are inclusive. The value is widened to 64 bits so that unsigned fields and sums
// compare without wrapping, and `format` must hold exactly one %lld for it.
bool InRange(const ParamLog& log, const char* format, int64_t value, int64_t low, int64_t high) {
  if (value >= low && value <= high) return true;
  LogMessage(log, kLogError, format, static_cast<long long>(value));
  return false;
}

// Fills the long-term arrays in two groups: entries below num_long_term_sps are picked from the
// SPS candidates, the rest are coded in the slice. h.st_rps must already be set, because its
// pictures count towards the DPB limit.
bool ParseLongTerm(H265D_BITSTREAM& reader, const H265D_SPS& sps, H265D_SLICE_HEADER& h, const ParamLog& log) {
  if (sps.num_long_term_ref_pics_sps > 0) {
    h.num_long_term_sps = reader.ReadUe();
    if (!InRange(log, "IKV265D_Decode : the value of num_long_term_sps is %lld, out of range!", h.num_long_term_sps, 0,
                 sps.num_long_term_ref_pics_sps))
      return false;
  }
  h.num_long_term_pics = reader.ReadUe();
  const int64_t dpb = sps.temporal_layer[sps.sps_max_sub_layers_minus1].sps_max_dec_pic_buffering;
  // Summed in 64 bits because num_long_term_pics is still an unchecked 32-bit value here. This
  // test is also what bounds the loop below. One buffer is left for the current picture: with a
  // DPB of 5, two short-term and two long-term pictures pass, and one more fails.
  const int64_t total = int64_t{h.num_long_term_sps} + h.num_long_term_pics + h.st_rps.num_delta_pocs();
  if (!InRange(log, "IKV265D_Decode : the reference picture set holds %lld pictures, more than the DPB allows!", total,
               0, dpb - 1))
    return false;
  const int lsb_bits = static_cast<int>(sps.log2_max_pic_order_cnt_lsb);
  const uint32_t count = h.num_long_term_sps + h.num_long_term_pics;
  for (uint32_t i = 0; i < count; ++i) {
    if (i < h.num_long_term_sps) {
      // An index is coded only when there is a choice; a lone candidate takes no bits. Five
      // candidates take 3 bits, which can also hold 5 to 7, so the index is checked before it is
      // used as a subscript.
      const uint32_t idx =
          sps.num_long_term_ref_pics_sps > 1 ? reader.ReadBits(CeilLog2(sps.num_long_term_ref_pics_sps)) : 0;
      if (!InRange(log, "IKV265D_Decode : the value of lt_idx_sps is %lld, out of range!", idx, 0,
                   int64_t{sps.num_long_term_ref_pics_sps} - 1))
        return false;
      h.poc_lsb_lt[i] = sps.lt_ref_pic_poc_lsb_sps[idx];
      h.used_by_curr_pic_lt_flag[i] = sps.used_by_curr_pic_lt_sps_flag[idx];
    } else {
      h.poc_lsb_lt[i] = reader.ReadBits(lsb_bits);
      h.used_by_curr_pic_lt_flag[i] = static_cast<uint8_t>(reader.ReadBit());
    }
    h.delta_poc_msb_present_flag[i] = static_cast<uint8_t>(reader.ReadBit());
    uint32_t cycle = h.delta_poc_msb_present_flag[i] ? reader.ReadUe() : 0;
    // The limit keeps the running total below from wrapping: 32 entries of at most 2^24 add up to
    // no more than 2^29.
    if (cycle > (1u << 24)) return Fail(log, "IKV265D_Decode : the value of delta_poc_msb_cycle_lt is out of range!");
    // H.265 (7-52): the cycles of each group after its first accumulate.
    if (i != 0 && i != h.num_long_term_sps) cycle += h.delta_poc_msb_cycle_lt[i - 1];
    // An entry without a coded cycle still takes over the total before it. Coded cycles of 1, 0
    // and 2 within one group are stored as 1, 1 and 3, and the total starts afresh at the first
    // entry coded in the slice.
    h.delta_poc_msb_cycle_lt[i] = cycle;
  }
  return true;
}

// Reads the explicit list orders, each entry being an index into the num_pic_total_curr
// candidates. The active counts must be final by now, since they set how many entries are read.
bool ParseListModification(H265D_BITSTREAM& reader, H265D_SLICE_HEADER& h, const ParamLog& log) {
  const int bits = CeilLog2(h.num_pic_total_curr);
  h.ref_pic_list_modification_flag_l0 = static_cast<uint8_t>(reader.ReadBit());
  if (h.ref_pic_list_modification_flag_l0) {
    for (uint32_t i = 0; i < h.num_ref_idx_l0_active; ++i)
      h.list_entry_l0[i] = static_cast<uint8_t>(reader.ReadBits(bits));
  }
  if (h.IsB()) {
    h.ref_pic_list_modification_flag_l1 = static_cast<uint8_t>(reader.ReadBit());
    if (h.ref_pic_list_modification_flag_l1) {
      for (uint32_t i = 0; i < h.num_ref_idx_l1_active; ++i)
        h.list_entry_l1[i] = static_cast<uint8_t>(reader.ReadBits(bits));
    }
  }
  // The whole arrays can be tested, not just the active part: entries that were not read are still
  // 0 from the reset, and 0 is below the non-zero candidate count. With 5 candidates the 3-bit
  // entries can come out as 5 to 7, which are refused here.
  for (uint32_t i = 0; i < kMaxRefIdx; ++i) {
    if (h.list_entry_l0[i] >= h.num_pic_total_curr || h.list_entry_l1[i] >= h.num_pic_total_curr)
      return Fail(log, "IKV265D_Decode : the value of list_entry is out of range!");
  }
  return true;
}

// H.265 7.3.6.3 and 7.4.7.3 for 8-bit samples (the high-precision offsets change nothing at 8 bits).
bool ParsePredWeightTable(H265D_BITSTREAM& reader, const H265D_PPS& pps, H265D_SLICE_HEADER& h, const ParamLog& log) {
  PredWeightTable& t = h.pwt;
  t.luma_log2_weight_denom = reader.ReadUe();
  if (!InRange(log, "IKV265D_Decode : the value of luma_log2_weight_denom is %lld, it should be in the range of 0~7!",
               t.luma_log2_weight_denom, 0, 7))
    return false;
  // The chroma denominator is coded as a difference from the luma one: luma 6 with a coded -1
  // gives 5. The 64-bit sum cannot overflow whatever the difference is.
  const int64_t chroma_denom = int64_t{t.luma_log2_weight_denom} + reader.ReadSe();
  if (!InRange(log, "IKV265D_Decode : the value of ChromaLog2WeightDenom is %lld, it should be in the range of 0~7!",
               chroma_denom, 0, 7))
    return false;
  t.chroma_log2_weight_denom = static_cast<uint32_t>(chroma_denom);
  // Half the range of an 8-bit sample, so offsets run from -128 to 127.
  constexpr int32_t kHalfRange = 128;
  // A P slice has a table for list 0 only; the list 1 arrays then keep the zeros of the reset.
  for (int list = 0; list < (h.IsB() ? 2 : 1); ++list) {
    const uint32_t count = list == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
    // All luma flags of a list are coded first, then all its chroma flags, and only then the
    // weights, so the flags have to be held until the third loop.
    uint8_t luma_flag[kMaxRefIdx] = {};
    uint8_t chroma_flag[kMaxRefIdx] = {};
    // No weights are coded for an entry that is the current picture itself.
    for (uint32_t i = 0; i < count; ++i)
      if (!RefersToCurrentPicture(h, pps, list, i)) luma_flag[i] = static_cast<uint8_t>(reader.ReadBit());
    for (uint32_t i = 0; i < count; ++i)
      if (!RefersToCurrentPicture(h, pps, list, i)) chroma_flag[i] = static_cast<uint8_t>(reader.ReadBit());
    for (uint32_t i = 0; i < count; ++i) {
      int16_t& luma_weight = t.LumaWeight(list)[i];
      int16_t& luma_offset = t.LumaOffset(list)[i];
      std::array<int16_t, 2>& chroma_weight = t.ChromaWeight(list)[i];
      std::array<int16_t, 2>& chroma_offset = t.ChromaOffset(list)[i];
      // The default weight is 1.0 in fixed point, for example 64 with a denominator of 6. A coded
      // delta is added to it, so weights reach from 1 - 128 = -127 to 128 + 127 = 255 and need
      // more than 8 bits.
      luma_weight = static_cast<int16_t>(1 << t.luma_log2_weight_denom);
      luma_offset = 0;
      if (luma_flag[i]) {
        const int32_t delta = reader.ReadSe();
        if (!InRange(log,
                     "IKV265D_Decode : the value of delta_luma_weight is %lld, it should be in the range of -128~127!",
                     delta, -128, 127))
          return false;
        const int32_t offset = reader.ReadSe();
        if (!InRange(log, "IKV265D_Decode : the value of luma_offset is %lld, it should be in the range of -128~127!",
                     offset, -kHalfRange, kHalfRange - 1))
          return false;
        luma_weight = static_cast<int16_t>(luma_weight + delta);
        luma_offset = static_cast<int16_t>(offset);
      }
      for (int c = 0; c < 2; ++c) {
        // One chroma flag covers both Cb and Cr. The defaults are stored before it is tested, so
        // skipping leaves a weight of 1.0 and no offset.
        chroma_weight[c] = static_cast<int16_t>(1 << t.chroma_log2_weight_denom);
        chroma_offset[c] = 0;
        if (!chroma_flag[i]) continue;
        const int32_t delta = reader.ReadSe();
        if (!InRange(
                log,
                "IKV265D_Decode : the value of delta_chroma_weight is %lld, it should be in the range of -128~127!",
                delta, -128, 127))
          return false;
        const int32_t delta_offset = reader.ReadSe();
        if (!InRange(log,
                     "IKV265D_Decode : the value of delta_chroma_offset is %lld, it should be in the range of "
                     "-512~511!",
                     delta_offset, -4 * kHalfRange, 4 * kHalfRange - 1))
          return false;
        const int32_t weight = (1 << t.chroma_log2_weight_denom) + delta;
        // The offset is coded against a prediction that keeps mid-grey (128) in place under the
        // new weight. With a denominator of 6 and a delta of 16 the weight is 80, 128 * 80 >> 6 is
        // 160 and the prediction is -32; a coded 10 then gives -22. The sum can leave the 8-bit
        // range, hence the clamp.
        const int32_t offset =
            (kHalfRange - ((kHalfRange * weight) >> t.chroma_log2_weight_denom)) + delta_offset;  // (7-56)
        chroma_weight[c] = static_cast<int16_t>(weight);
        chroma_offset[c] = static_cast<int16_t>(std::clamp(offset, -kHalfRange, kHalfRange - 1));
      }
    }
  }
  // Asked here as well as at the end of the header, so that the log names the table when the data
  // ends inside it.
  if (reader.failed()) return Fail(log, "IKV265D_Decode : pred_weight_table runs past the end of the NAL unit!");
  return true;
}

// Counts the pictures that the current one may refer to by summing the used flags; pictures held
// only for later ones add nothing. Two used negative pictures, one used long-term picture and
// current-picture referencing give 4. The short-term and long-term sets must be parsed first.
uint32_t CountPocTotalCurr(const H265D_SLICE_HEADER& h, const H265D_PPS& pps) {
  uint32_t n = 0;
  for (int i = 0; i < h.st_rps.num_negative_pics; ++i) n += h.st_rps.used_by_curr_pic_s0[i];
  for (int i = 0; i < h.st_rps.num_positive_pics; ++i) n += h.st_rps.used_by_curr_pic_s1[i];
  for (uint32_t i = 0; i < h.num_long_term_sps + h.num_long_term_pics; ++i) n += h.used_by_curr_pic_lt_flag[i];
  return n + (pps.pps_curr_pic_ref_enabled_flag ? 1 : 0);
}

// Reads the fields that only P and B slices carry. The caller must have loaded the PPS default
// active counts, because they are replaced here only when the override flag is set.
bool ParseInterFields(H265D_BITSTREAM& reader, const H265D_SPS& sps, const H265D_PPS& pps, H265D_SLICE_HEADER& h,
                      const ParamLog& log) {
  h.num_pic_total_curr = CountPocTotalCurr(h, pps);
  // A P or B slice needs at least one candidate to build a list from. ParseListModification also
  // relies on a non-zero count when it checks the entries it did not read.
  if (h.num_pic_total_curr == 0)
    return Fail(log, "IKV265D_Decode : the value of NumPocTotalCurr is 0, it should be greater than or equal to 1!");
  if (reader.ReadFlag()) {  // num_ref_idx_active_override_flag
    const uint32_t l0 = reader.ReadUe();
    if (!InRange(log, "IKV265D_Decode : the value of num_ref_idx_l0_active_minus1 is %lld, it should be less than 15!",
                 l0, 0, kMaxRefIdx - 1))
      return false;
    // The coded 0 to 14 becomes 1 to 15 entries, the capacity of the list arrays.
    h.num_ref_idx_l0_active = l0 + 1;
    if (h.IsB()) {
      const uint32_t l1 = reader.ReadUe();
      if (!InRange(log,
                   "IKV265D_Decode : the value of num_ref_idx_l1_active_minus1 is %lld, it should be less than 15!", l1,
                   0, kMaxRefIdx - 1))
        return false;
      h.num_ref_idx_l1_active = l1 + 1;
    }
  }
  // The PPS default was loaded for both lists, so a P slice has to drop the one for list 1.
  if (!h.IsB()) h.num_ref_idx_l1_active = 0;
  // With a single candidate each order gives the same list, so no modification is coded.
  if (pps.lists_modification_present_flag && h.num_pic_total_curr > 1 && !ParseListModification(reader, h, log))
    return false;
  if (h.IsB()) h.mvd_l1_zero_flag = static_cast<uint8_t>(reader.ReadBit());
  if (pps.cabac_init_present_flag) h.cabac_init_flag = static_cast<uint8_t>(reader.ReadBit());
  if (h.slice_temporal_mvp_enabled_flag) {
    // A P slice keeps the preset 1, which makes the count below that of list 0.
    if (h.IsB()) h.collocated_from_l0_flag = static_cast<uint8_t>(reader.ReadBit());
    const uint32_t active = h.collocated_from_l0_flag ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
    // With one active entry the index is not coded and stays 0.
    if (active > 1) {
      h.collocated_ref_idx = reader.ReadUe();
      if (!InRange(log, "IKV265D_Decode : the value of collocated_ref_idx is %lld, out of range!", h.collocated_ref_idx,
                   0, int64_t{active} - 1))
        return false;
    }
  }
  // Each slice type has its own PPS flag. When the table is absent, h.pwt keeps the zeros of the
  // reset, not weights of 1.0.
  if ((pps.weighted_pred_flag && h.slice_type == 1) || (pps.weighted_bipred_flag && h.IsB()))
    if (!ParsePredWeightTable(reader, pps, h, log)) return false;
  const uint32_t five_minus = reader.ReadUe();
  if (!InRange(log,
               "IKV265D_Decode : the value of five_minus_max_num_merge_cand is %lld, it should be in the range of 0~4!",
               five_minus, 0, 4))
    return false;
  // Coded values 0 to 4 become 5 to 1 merge candidates.
  h.max_num_merge_cand = 5 - five_minus;
  // A value of 2 leaves the choice to each slice; otherwise the SPS settles it and no bit is read.
  if (sps.motion_vector_resolution_control_idc == 2) {
    h.use_integer_mv_flag = static_cast<uint8_t>(reader.ReadBit());
  } else {
    h.use_integer_mv_flag = sps.motion_vector_resolution_control_idc == 1 ? 1 : 0;
  }
  return true;
}

// Reads the sizes of the substreams within the slice data. Dependent segments come here too, with
// a header copied from another segment, so the count is cleared before the early return; the
// copied one would otherwise remain.
bool ParseEntryPoints(H265D_BITSTREAM& reader, const H265D_SPS& sps, const H265D_PPS& pps, H265D_SLICE_HEADER& h,
                      const ParamLog& log) {
  h.num_entry_point_offsets = 0;
  if (!pps.tiles_enabled_flag && !pps.entropy_coding_sync_enabled_flag) return true;
  const uint32_t n = reader.ReadUe();
  const int64_t bound = pps.tiles_enabled_flag ? int64_t{pps.num_tile_columns} * pps.num_tile_rows - 1
                                               : int64_t{sps.pic_height_in_ctbs} - 1;
  // The second limit is the capacity of entry_point_offset_minus1, and the log reports whichever
  // limit is smaller.
  if (n > bound || n > kMaxEntryPoints) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of num_entry_point_offsets is %u, it should not be bigger than %lld!", n,
               static_cast<long long>(std::min<int64_t>(bound, kMaxEntryPoints)));
    return false;
  }
  h.num_entry_point_offsets = n;
  if (n == 0) return true;
  // Widened before adding 1, so that the largest 32-bit value cannot wrap to 0.
  const int64_t offset_len = int64_t{reader.ReadUe()} + 1;
  if (!InRange(log, "IKV265D_Decode : the value of offset_len is %lld, it should be in the range of 1~32!", offset_len,
               1, 32))
    return false;
  h.offset_len = static_cast<uint32_t>(offset_len);
  for (uint32_t i = 0; i < n; ++i) h.entry_point_offset_minus1[i] = reader.ReadBits(static_cast<int>(h.offset_len));
  return true;
}

// Reads the fields that a dependent segment would inherit. `h` must be freshly reset, because a
// field that is not coded keeps the value given there, such as pic_output_flag = 1.
bool ParseIndependentFields(H265D_BITSTREAM& reader, const H265D_NAL_HEADER& nal, const H265D_SPS& sps,
                            const H265D_PPS& pps, H265D_SLICE_HEADER& h, const ParamLog& log) {
  reader.SkipBits(pps.num_extra_slice_header_bits);
  h.slice_type = reader.ReadUe();
  if (!InRange(log, "IKV265D_Decode : the value of slice_type is %lld, it should be in the range of 0~2!", h.slice_type,
               0, 2))
    return false;
  // An IRAP picture refers to nothing but itself, and neither does a picture of a sub-layer whose
  // buffer holds no picture but the current one.
  const int tid = std::clamp(nal.temporal_id(), 0, static_cast<int>(sps.temporal_layer.size()) - 1);
  const bool intra_only = ovx_h265::IsIrap(nal.nal_unit_type) ||
                          sps.temporal_layer[static_cast<size_t>(tid)].sps_max_dec_pic_buffering == 1;
  // With current-picture referencing on, such a picture may still hold P or B slices that predict
  // from itself, so the test applies only without it.
  if (nal.nuh_layer_id == 0 && intra_only && !pps.pps_curr_pic_ref_enabled_flag && h.slice_type != 2) {
    LogMessage(log, kLogError, "IKV265D_Decode : the value of slice_type is %u, it should be equal to 2!",
               h.slice_type);
    return false;
  }
  if (pps.output_flag_present_flag) h.pic_output_flag = static_cast<uint8_t>(reader.ReadBit());
  // An IDR picture codes no POC bits and no reference picture sets, so these fields and the
  // temporal motion vector flag stay as the reset left them.
  if (!ovx_h265::IsIdr(nal.nal_unit_type)) {
    h.slice_pic_order_cnt_lsb = reader.ReadBits(static_cast<int>(sps.log2_max_pic_order_cnt_lsb));
    h.short_term_ref_pic_set_sps_flag = static_cast<uint8_t>(reader.ReadBit());
    if (!h.short_term_ref_pic_set_sps_flag) {
      // The two positions give the size of the set alone, without the flag before it. st_rps_bits
      // stays 0 when the set comes from the SPS.
      const size_t start = reader.BitPosition();
      // An index equal to the number of SPS sets denotes the set coded in the slice header itself.
      if (!ParseStRefPicSet(reader, sps, sps.num_short_term_ref_pic_sets, h.st_rps, log)) return false;
      h.st_rps_bits = static_cast<uint32_t>(reader.BitPosition() - start);
    } else {
      if (sps.num_short_term_ref_pic_sets == 0)
        return Fail(log, "IKV265D_Decode : short_term_ref_pic_set_sps_flag is 1 but the SPS has no short-term sets!");
      // A lone set needs no index. With 5 sets the index takes 3 bits and may read as 5 to 7, so
      // it is checked before st_rps is subscripted.
      if (sps.num_short_term_ref_pic_sets > 1)
        h.short_term_ref_pic_set_idx = reader.ReadBits(CeilLog2(sps.num_short_term_ref_pic_sets));
      if (!InRange(log, "IKV265D_Decode : the value of short_term_ref_pic_set_idx is %lld, out of range!",
                   h.short_term_ref_pic_set_idx, 0, int64_t{sps.num_short_term_ref_pic_sets} - 1))
        return false;
      h.st_rps = sps.st_rps[h.short_term_ref_pic_set_idx];
    }
    if (sps.long_term_ref_pics_present_flag && !ParseLongTerm(reader, sps, h, log)) return false;
    if (sps.sps_temporal_mvp_enabled_flag) h.slice_temporal_mvp_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  }
  if (sps.sample_adaptive_offset_enabled_flag) {
    h.slice_sao_luma_flag = static_cast<uint8_t>(reader.ReadBit());
    h.slice_sao_chroma_flag = static_cast<uint8_t>(reader.ReadBit());
  }
  // Loaded before ParseInterFields, which may override them; an intra slice sets both back to 0.
  h.num_ref_idx_l0_active = pps.num_ref_idx_l0_default_active_minus1 + 1;
  h.num_ref_idx_l1_active = pps.num_ref_idx_l1_default_active_minus1 + 1;
  if (!h.IsIntra()) {
    // An IRAP picture should predict from no picture but itself; a slice that lists others still decodes.
    if (nal.nal_unit_type >= 16 && nal.nal_unit_type <= 21 &&
        CountPocTotalCurr(h, pps) > (pps.pps_curr_pic_ref_enabled_flag ? 1u : 0u)) {
      LogMessage(log, kLogWarning,
                 "IKV265D_Decode : The NALU Type is %d, the variable NumPocTotalCurr should be equal to 0!",
                 nal.nal_unit_type);
    }
    if (!ParseInterFields(reader, sps, pps, h, log)) return false;
  } else {
    h.num_ref_idx_l0_active = 0;
    h.num_ref_idx_l1_active = 0;
  }
  h.slice_qp_delta = reader.ReadSe();
  // An init_qp_minus26 of 4 with a slice delta of -3 gives 27. The sum is checked in 64 bits
  // before it is narrowed.
  const int64_t qp = 26 + int64_t{pps.init_qp_minus26} + h.slice_qp_delta;
  if (!InRange(log, "IKV265D_Decode : the value of slice_qp is %lld, it should be in the range of 0~51!", qp, 0, 51))
    return false;
  h.slice_qp = static_cast<int32_t>(qp);
  // The slice offset has to fit by itself and also together with the PPS one: 8 from the PPS and 6
  // from the slice are each in range, but their sum of 14 is refused.
  if (pps.pps_slice_chroma_qp_offsets_present_flag) {
    h.slice_cb_qp_offset = reader.ReadSe();
    if (!InRange(log, "IKV265D_Decode : the value of slice_cb_qp_offset is %lld, it should be in the range of -12~12!",
                 h.slice_cb_qp_offset, -12, 12))
      return false;
    h.slice_cr_qp_offset = reader.ReadSe();
    if (!InRange(log, "IKV265D_Decode : the value of slice_cr_qp_offset is %lld, it should be in the range of -12~12!",
                 h.slice_cr_qp_offset, -12, 12))
      return false;
    if (!InRange(log, "IKV265D_Decode : pps_cb_qp_offset + slice_cb_qp_offset is %lld, out of the range -12~12!",
                 int64_t{pps.pps_cb_qp_offset} + h.slice_cb_qp_offset, -12, 12) ||
        !InRange(log, "IKV265D_Decode : pps_cr_qp_offset + slice_cr_qp_offset is %lld, out of the range -12~12!",
                 int64_t{pps.pps_cr_qp_offset} + h.slice_cr_qp_offset, -12, 12))
      return false;
  }
  // The PPS values stand unless the slice overrides them. A slice that turns the filter off keeps
  // the PPS offsets, as none are coded for it.
  h.slice_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
  h.slice_beta_offset = pps.pps_beta_offset;
  h.slice_tc_offset = pps.pps_tc_offset;
  if (pps.deblocking_filter_override_enabled_flag)
    h.deblocking_filter_override_flag = static_cast<uint8_t>(reader.ReadBit());
  if (h.deblocking_filter_override_flag) {
    h.slice_deblocking_filter_disabled_flag = static_cast<uint8_t>(reader.ReadBit());
    if (!h.slice_deblocking_filter_disabled_flag) {
      // Offsets are coded in halves and stored doubled, so a coded -6 to 6 becomes -12 to 12. Both
      // are checked before either is stored.
      const int64_t beta = int64_t{reader.ReadSe()} * 2;
      if (!InRange(log, "IKV265D_Decode : the value of slice_beta_offset is %lld, it should be in the range of -12~12!",
                   beta, -12, 12))
        return false;
      const int64_t tc = int64_t{reader.ReadSe()} * 2;
      if (!InRange(log, "IKV265D_Decode : the value of slice_tc_offset is %lld, it should be in the range of -12~12!",
                   tc, -12, 12))
        return false;
      h.slice_beta_offset = static_cast<int32_t>(beta);
      h.slice_tc_offset = static_cast<int32_t>(tc);
    }
  }
  h.slice_loop_filter_across_slices_enabled_flag = pps.pps_loop_filter_across_slices_enabled_flag;
  // The bit is coded only if the PPS allows filtering across slices and SAO or deblocking is
  // active in this slice, so it can be read only after those fields are settled. Otherwise the PPS
  // value holds.
  if (pps.pps_loop_filter_across_slices_enabled_flag &&
      (h.slice_sao_luma_flag || h.slice_sao_chroma_flag || !h.slice_deblocking_filter_disabled_flag))
    h.slice_loop_filter_across_slices_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  return true;
}

}  // namespace

// Depends on num_pic_total_curr, the active counts and the list modification fields, so
// ParsePredWeightTable can call it in mid-parse only because those are read before the weights.
bool RefersToCurrentPicture(const H265D_SLICE_HEADER& h, const H265D_PPS& pps, int list, uint32_t idx) {
  if (!pps.pps_curr_pic_ref_enabled_flag || h.num_pic_total_curr == 0) return false;
  const uint32_t active = list == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
  const bool modified = list == 0 ? h.ref_pic_list_modification_flag_l0 : h.ref_pic_list_modification_flag_l1;
  // With 3 candidates and 2 active entries the temporary list has 3 places, so index 1 is taken as
  // the current picture although its own place in the list is not the last.
  const uint32_t temp_size = std::max(active, h.num_pic_total_curr);
  // Without modification, a list 0 shorter than its temporary list ends in the current picture.
  if (list == 0 && !modified && temp_size > active && idx == active - 1) return true;
  // The candidates repeat in cycles with the current picture last in each: with 3 of them, places
  // 2 and 5 both leave the remainder 2.
  const uint32_t entry = modified ? (list == 0 ? h.list_entry_l0[idx] : h.list_entry_l1[idx]) : idx;
  return entry % h.num_pic_total_curr == h.num_pic_total_curr - 1;
}

// `h` is cleared before `independent` is read, so the two must be different objects. `independent`
// may be null as long as the segment is not a dependent one.
bool ParseSliceSegmentHeader(H265D_BITSTREAM& reader, const H265D_NAL_HEADER& nal, const ParamLimits& limits,
                             const H265D_VPS* vps_slots, const H265D_SPS* sps_slots, const H265D_PPS* pps_slots,
                             const H265D_SLICE_HEADER* independent, H265D_SLICE_HEADER& h, const ParamLog& log) {
  h = H265D_SLICE_HEADER{};
  const uint8_t first = static_cast<uint8_t>(reader.ReadBit());
  const uint8_t no_output = ovx_h265::IsIrap(nal.nal_unit_type) ? static_cast<uint8_t>(reader.ReadBit()) : 0;
  const uint32_t pps_id = reader.ReadUe();
  // Checked before the id is used as a subscript into the PPS slots.
  if (pps_id > static_cast<uint32_t>(limits.max_pps - 1)) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of slice_pic_parameter_set_id is %u, it should be in the range of "
               "0~(iMaxPPSNum - 1)!",
               pps_id);
    return false;
  }
  const H265D_PPS& slot = pps_slots[pps_id];
  if (!slot.valid) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The ID of PPS that current H265D_SLICE_HEADER refered is %u, which is not exist!",
               pps_id);
    return false;
  }
  const H265D_SPS& sps = sps_slots[slot.pps_seq_parameter_set_id];
  if (!sps.valid) {
    LogMessage(log, kLogError, "IKV265D_Decode : The ID of SPS that current Slice refered is %d, which is not exist!",
               slot.pps_seq_parameter_set_id);
    return false;
  }
  // Declared at function level because `pps` may refer to it until the header is complete.
  std::optional<H265D_PPS> scratch;
  const H265D_PPS& pps = EffectivePps(slot, sps, scratch);
  if (!vps_slots[sps.sps_video_parameter_set_id].valid) {
    LogMessage(log, kLogError, "IKV265D_Decode : The ID of VPS that current Slice refered is %d, which is not exist!",
               sps.sps_video_parameter_set_id);
    return false;
  }
  // The first segment of a picture starts at CTB 0 and cannot be dependent, so neither field is
  // coded for it.
  uint8_t dependent = 0;
  uint32_t address = 0;
  if (!first) {
    if (pps.dependent_slice_segments_enabled_flag) dependent = static_cast<uint8_t>(reader.ReadBit());
    const uint32_t ctbs = sps.pic_width_in_ctbs * sps.pic_height_in_ctbs;
    // A picture of 30 by 17 CTBs has 510 addresses in 9 bits, which leaves 510 and 511 to be
    // refused below.
    address = reader.ReadBits(CeilLog2(ctbs));
    if (address >= ctbs) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : the value of slice_segment_address is %u, it should be less than %u!", address,
                 ctbs);
      return false;
    }
  }
  if (dependent) {
    // The copied fields were parsed under the flags of their own PPS, so the continuing segment
    // must name the same one.
    if (independent == nullptr || independent->slice_pic_parameter_set_id != pps_id)
      return Fail(log, "IKV265D_Decode : a dependent slice segment has no slice segment to continue!");
    h = *independent;
  }
  // Stored after the copy, which would otherwise overwrite them with the values of the independent
  // segment.
  h.first_slice_segment_in_pic_flag = first;
  h.no_output_of_prior_pics_flag = no_output;
  h.slice_pic_parameter_set_id = pps_id;
  h.dependent_slice_segment_flag = dependent;
  h.slice_segment_address = address;
  if (!dependent && !ParseIndependentFields(reader, nal, sps, pps, h, log)) return false;
  if (!ParseEntryPoints(reader, sps, pps, h, log)) return false;
  if (pps.slice_segment_header_extension_present_flag) {
    const uint32_t length = reader.ReadUe();
    if (length > 256) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : the value of slice_segment_header_extension_length is %u, it should be in the range "
                 "of 0~256!",
                 length);
      return false;
    }
    // The length is in bytes; the extension is passed over without being interpreted.
    reader.SkipBits(size_t{length} * 8);
  }
  // byte_alignment(): a one bit, then zeros up to the byte boundary.
  if (reader.ReadBit() != 1)
    return Fail(log, "IKV265D_Decode : the slice header does not end in alignment_bit_equal_to_one!");
  reader.ByteAlign();
  // Most reads above do not test for the end of the data themselves, so it is asked here, before
  // header_bits is set.
  if (reader.failed()) return Fail(log, "IKV265D_Decode : The slice header runs past the end of the NAL unit!");
  h.header_bits = static_cast<uint32_t>(reader.BitPosition());
  return true;
}

}  // namespace ovx_h265d
