/*
 * Reads one H.265 sequence parameter set from a bit reader, checks it against decoder limits and
 * the VPS it refers to, and stores it in the caller's table. ParseSps drives the work in bitstream
 * order and hands sections to the static helpers, which fill one local H265D_SPS. Later sections
 * depend on values checked earlier: PCM sizes need the CTB size, and reference picture sets need
 * the DPB size. A helper logs the reason and returns false to refuse the set, and ParseSps passes
 * that straight up. The referenced VPS must already be parsed and marked valid.
 */
#include <algorithm>

#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {
namespace {

// Returning false lets a caller log and refuse in one return statement. The text goes through
// "%s", so a percent sign in it is not taken as a format.
bool Fail(const ParamLog& log, const char* message) {
  LogMessage(log, kLogError, "%s", message);
  return false;
}

// Works in two modes chosen by the flag. When set, the loop visits sub-layers 0 to top and each
// fills its own entry. When clear, it runs once with i equal to top and the inner loop copies the
// values down to sub-layer 0. With top = 2 and the flag clear, one triple of codes is read and
// entries 0, 1 and 2 receive it.
bool ParseSubLayerOrdering(H265D_BITSTREAM& reader, const H265D_VPS& vps, H265D_SPS& s, const ParamLog& log) {
  s.sps_sub_layer_ordering_info_present_flag = static_cast<uint8_t>(reader.ReadBit());
  const int top = s.sps_max_sub_layers_minus1;
  for (int i = s.sps_sub_layer_ordering_info_present_flag ? 0 : top; i <= top; ++i) {
    // The code is widened to 64 bits before adding 1, so 0xFFFFFFFF becomes 4294967296 and fails
    // the limit instead of wrapping to 0. It also means dpb is at least 1, which the dpb - 1 below
    // relies on.
    const uint64_t dpb = static_cast<uint64_t>(reader.ReadUe()) + 1;
    if (reader.failed() || dpb > kMaxDpbSize) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of pstSPS->temporal_layer[%d].sps_max_dec_pic_buffering is %llu, should "
                 "be less than %d!",
                 i, static_cast<unsigned long long>(dpb), kMaxDpbSize + 1);
      return false;
    }
    // The VPS values are a ceiling for the stream, so a sub-layer of the SPS may ask for the same
    // number of pictures or fewer.
    if (dpb > vps.vps_max_dec_pic_buffering[i]) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of pstSPS->temporal_layer[%d].sps_max_dec_pic_buffering is %llu, should "
                 "not be bigger than vps_max_dec_pic_buffering!",
                 i, static_cast<unsigned long long>(dpb));
      return false;
    }
    // Buffer sizes may not shrink from one sub-layer to the next. The comparison reads the entry
    // stored by the previous pass of this loop, so it makes sense only when values are sent per
    // sub-layer.
    if (s.sps_sub_layer_ordering_info_present_flag && i > 0 &&
        dpb < s.temporal_layer[i - 1].sps_max_dec_pic_buffering) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of pstSPS->temporal_layer[%d].sps_max_dec_pic_buffering should not be "
                 "less than The value of pstSPS->temporal_layer[%d].sps_max_dec_pic_buffering!",
                 i, i - 1);
      return false;
    }
    const uint32_t reorder = reader.ReadUe();
    // A picture waiting for output takes a buffer, and one buffer is for the current picture. With
    // dpb = 5, a reorder count of 0 to 4 passes, provided the VPS allows as many.
    if (reorder > dpb - 1 || reorder > vps.vps_num_reorder_pics[i]) {
      LogMessage(
          log, kLogError,
          "IKV265D_Decode : The value of pstSPS->temporal_layer[%d].sps_max_num_reorder_pics is %u, out of range!", i,
          reorder);
      return false;
    }
    if (s.sps_sub_layer_ordering_info_present_flag && i > 0 &&
        reorder < s.temporal_layer[i - 1].sps_max_num_reorder_pics) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of pstSPS->temporal_layer[%d].sps_max_num_reorder_pics is %u should not "
                 "be less than The value of pstSPS->temporal_layer[%d].sps_max_num_reorder_pics!",
                 i, reorder, i - 1);
      return false;
    }
    const uint32_t latency = reader.ReadUe();
    // The latency code may use the full 32-bit range, so there is no upper bound to test here and
    // just the state of the reader tells whether the reads worked.
    if (reader.failed()) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of sps_max_latency_increase_plus1 is %lld, out of the range of "
                 "0~2^32-2!",
                 -1LL);
      return false;
    }
    const uint32_t vps_latency = vps.vps_max_latency_increase_plus1[i];
    // Zero means that no latency limit is set, which is looser than any number. Once the VPS gives
    // a limit, zero is therefore refused along with larger values: a VPS value of 4 admits 1 to 4.
    // A VPS value of 0 puts no restriction on the SPS.
    if (vps_latency != 0 && (latency == 0 || latency > vps_latency)) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : The value of sps_max_latency_increase_plus1 is %lld, it should not be equal to 0!",
                 static_cast<long long>(latency));
      return false;
    }
    // One pass when the values belong to sub-layer i alone; otherwise it spreads the single triple
    // over sub-layers 0 to i, so later readers can index a sub-layer without looking at the flag.
    for (int k = s.sps_sub_layer_ordering_info_present_flag ? i : 0; k <= i; ++k) {
      s.temporal_layer[k].sps_max_dec_pic_buffering = static_cast<uint32_t>(dpb);
      s.temporal_layer[k].sps_max_num_reorder_pics = reorder;
      s.temporal_layer[k].sps_max_latency_increase_plus1 = latency;
    }
  }
  return true;
}

// Derives the coding block, CTB and transform block sizes, each bounded by the ones before it. The
// picture width and height must already be stored and positive. ParsePcm later uses the
// log2_ctb_size and minimum coding block size set here.
bool ParseCodingSizes(H265D_BITSTREAM& reader, H265D_SPS& s, const ParamLog& log) {
  // A code near 2^32 wraps in this sum to 0, 1 or 2, which the lower bound of the next test
  // catches.
  const uint32_t min_cb = reader.ReadUe() + 3;
  s.log2_min_coding_block_size = min_cb;
  if (min_cb < 3 || min_cb > 6) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of log2_min_coding_block_size is %u, should be in the range of 3~6!",
               min_cb);
    return false;
  }
  // The range test above must come first, as it keeps this shift between 8 and 64. The picture
  // must be a whole number of minimum blocks: a height of 1080 passes with 8x8 blocks but not with
  // 16x16, where 8 rows are left over. Such streams code 1088 rows and crop with the conformance
  // window.
  const int32_t min_cb_size = 1 << min_cb;
  if (s.pic_width_in_luma_samples % min_cb_size != 0) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of pic_width_in_luma_samples is %d, should be bigger than 0 and shall be an "
               "integer multiple of MinCbSizeY!",
               s.pic_width_in_luma_samples);
    return false;
  }
  if (s.pic_height_in_luma_samples % min_cb_size != 0) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of pic_height_in_luma_samples is %d, should be bigger than 0 and shall be "
               "an integer multiple of MinCbSizeY!",
               s.pic_height_in_luma_samples);
    return false;
  }
  s.log2_diff_max_min_luma_coding_block_size = reader.ReadUe();
  // As with the coding block size, a wrapped sum gives 0 or 1 and falls below the minimum of 2.
  const uint32_t min_tb = reader.ReadUe() + 2;
  s.log2_min_transform_block_size = min_tb;
  if (min_tb < 2 || min_tb > 5) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of log2_min_transform_block_size is %u, it should be in the range of 2~5!",
               min_tb);
    return false;
  }
  // The smallest transform block must be strictly smaller than the smallest coding block, so 8x8
  // coding blocks leave 4x4 as the one possible minimum.
  if (min_tb >= min_cb) {
    return Fail(log,
                "IKV265D_Decode : the value of log2_min_transform_block_size should less than "
                "log2_min_coding_block_size!");
  }
  // The per-CTB stores are sized for CTBs of 16x16 and up, which is also all that the standard allows.
  if (s.log2_diff_max_min_luma_coding_block_size > 3 || min_cb + s.log2_diff_max_min_luma_coding_block_size > 6 ||
      min_cb + s.log2_diff_max_min_luma_coding_block_size < 4) {
    // The difference may be any 32-bit code at this point. Capping it at 1000 keeps the logged sum
    // from wrapping to a believable size: 6 + 0xFFFFFFFF would print as 5. The test above looks at
    // the difference first, so its own sums are made with 3 at most.
    LogMessage(log, kLogError, "IKV265D_Decode : The value of log2_ctb_size is %u, it should be in the range of 4~6!",
               min_cb + std::min<uint32_t>(s.log2_diff_max_min_luma_coding_block_size, 1000));
    return false;
  }
  s.log2_ctb_size = min_cb + s.log2_diff_max_min_luma_coding_block_size;
  const int32_t ctb = 1 << s.log2_ctb_size;
  // Rounds up, so that a partly covered CTB at the right or bottom edge is counted. With 64x64
  // CTBs, 1920x1080 gives 1983 >> 6 = 30 columns and 1143 >> 6 = 17 rows, the last row holding 56
  // luma lines.
  s.pic_width_in_ctbs = static_cast<uint32_t>((s.pic_width_in_luma_samples + ctb - 1) >> s.log2_ctb_size);
  s.pic_height_in_ctbs = static_cast<uint32_t>((s.pic_height_in_luma_samples + ctb - 1) >> s.log2_ctb_size);
  s.log2_diff_max_min_luma_transform_block_size = reader.ReadUe();
  // Transform blocks stop at 32x32 even in a 64x64 CTB. The subtraction below cannot wrap: min_tb
  // is at most 5 and is smaller than the coding block size, which in turn is no larger than the
  // CTB. For a 16x16 CTB and 4x4 minimum, the difference may be 0 to 2.
  const uint32_t max_tb_bound = std::min<uint32_t>(s.log2_ctb_size, 5);
  if (s.log2_diff_max_min_luma_transform_block_size > max_tb_bound - min_tb)
    return Fail(log, "IKV265D_Decode : the value of iLog2MaxTrafoSize is error!");
  s.log2_max_trafo_size = min_tb + s.log2_diff_max_min_luma_transform_block_size;
  s.max_transform_hierarchy_depth_inter = reader.ReadUe();
  // Four is the widest possible span between a 64x64 CTB and a 4x4 transform block, 6 - 2 in log2
  // terms.
  if (s.max_transform_hierarchy_depth_inter > 4) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of max_transform_hierarchy_depth_inter is %u,it should be less than 5 !",
               s.max_transform_hierarchy_depth_inter);
    return false;
  }
  s.max_transform_hierarchy_depth_intra = reader.ReadUe();
  if (s.max_transform_hierarchy_depth_intra > 4) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of max_transform_hierarchy_depth_intra is %u,it should be less than 5 !",
               s.max_transform_hierarchy_depth_intra);
    return false;
  }
  return true;
}

// Called when pcm_enabled_flag is set, after the sample bit depths and coding block sizes are
// known, since the PCM values are checked against them.
bool ParsePcm(H265D_BITSTREAM& reader, H265D_SPS& s, const ParamLog& log) {
  // Four bits plus one give 1 to 16, so the value still has to be held to the depth of the decoded
  // samples: PCM may be coarser than the picture but not finer.
  s.pcm_bit_depth_luma = reader.ReadBits(4) + 1;
  if (s.pcm_bit_depth_luma > s.bit_depth_luma)
    return Fail(log, "IKV265D_Decode : the value of pcm_bit_depth_luma is error !");
  s.pcm_sample_bit_depth_chroma = reader.ReadBits(4) + 1;
  if (s.pcm_sample_bit_depth_chroma > s.bit_depth_chroma)
    return Fail(log, "IKV265D_Decode : the value of pcm_sample_bit_depth_chroma is error !");
  const uint32_t bound = std::min<uint32_t>(s.log2_ctb_size, 5);
  // With 64x64 coding blocks only, PCM sizes stop at 32x32 and no coding unit can use them; the set is
  // still valid.
  const uint32_t low = std::min<uint32_t>(s.log2_min_coding_block_size, 5);
  // The lower limit is at least 3, so a huge code that wraps to 0, 1 or 2 is refused. With 8x8
  // minimum coding blocks and 64x64 CTBs, the accepted range is 3 to 5.
  s.log2_min_pcm_coding_block_size = reader.ReadUe() + 3;
  if (s.log2_min_pcm_coding_block_size < low || s.log2_min_pcm_coding_block_size > bound)
    return Fail(log, "IKV265D_Decode : the value of log2_min_pcm_coding_block_size is error !");
  // Log2MaxIpcmCbSizeY, not only the difference, is bounded: the PCM copy kernels stop at 32x32.
  s.log2_diff_max_min_pcm_luma_coding_block_size = reader.ReadUe();
  // The minimum has just been held to the bound, so this subtraction cannot wrap. With a bound of
  // 5 and a minimum of 3, the difference may be up to 2, giving PCM blocks from 8x8 to 32x32.
  if (s.log2_diff_max_min_pcm_luma_coding_block_size > bound - s.log2_min_pcm_coding_block_size)
    return Fail(log, "IKV265D_Decode : the value of log2_diff_max_min_pcm_luma_coding_block_size is error !");
  s.pcm_loop_filter_disabled_flag = static_cast<uint8_t>(reader.ReadBit());
  return true;
}

// Reads the long-term reference candidates stored in the SPS. When the flag is clear nothing else
// is present in the bitstream and the list keeps the contents it was created with.
bool ParseLongTerm(H265D_BITSTREAM& reader, H265D_SPS& s, const ParamLog& log) {
  s.long_term_ref_pics_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (!s.long_term_ref_pics_present_flag) return true;
  s.num_long_term_ref_pics_sps = reader.ReadUe();
  // The count comes from the stream and drives writes into the two arrays below, so it is bounded
  // before the loop starts.
  if (s.num_long_term_ref_pics_sps > kMaxLongTermSps) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of num_long_term_ref_pics_sps is %u,it should be in the range of 0~32 !",
               s.num_long_term_ref_pics_sps);
    return false;
  }
  // The POC field has no fixed width: it takes log2_max_pic_order_cnt_lsb bits, which ParseSps has
  // limited to 4 to 16. That must be set before this call, and it is why the value fits in
  // uint16_t. Reads past the end are caught by the final reader check in ParseSps.
  for (uint32_t i = 0; i < s.num_long_term_ref_pics_sps; ++i) {
    s.lt_ref_pic_poc_lsb_sps[i] =
        static_cast<uint16_t>(reader.ReadBits(static_cast<int>(s.log2_max_pic_order_cnt_lsb)));
    s.used_by_curr_pic_lt_sps_flag[i] = static_cast<uint8_t>(reader.ReadBit());
  }
  return true;
}

bool ParseRangeExtension(H265D_BITSTREAM& reader, H265D_SPS& s, const ParamLog& log) {
  // The nine flags are read in full before a decision is made, so the reader stands at the end of
  // the extension when the set is accepted. Two of them, intra_smoothing_disabled_flag and
  // high_precision_offsets_enabled_flag, are stored without causing a refusal.
  s.transform_skip_rotation_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.transform_skip_context_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.implicit_rdpcm_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.explicit_rdpcm_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.extended_precision_processing_flag = static_cast<uint8_t>(reader.ReadBit());
  s.intra_smoothing_disabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.high_precision_offsets_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.persistent_rice_adaptation_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.cabac_bypass_alignment_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  // These tools change the residual syntax or its reconstruction, and this decoder does not implement them:
  // decoding past them would give garbage pictures, so the set is refused.
  if (s.transform_skip_rotation_enabled_flag || s.transform_skip_context_enabled_flag ||
      s.implicit_rdpcm_enabled_flag || s.explicit_rdpcm_enabled_flag || s.extended_precision_processing_flag ||
      s.persistent_rice_adaptation_enabled_flag || s.cabac_bypass_alignment_enabled_flag)
    return Fail(log, "IKV265D_Decode : The SPS enables range extension tools that are not supported!");
  return true;
}

// Reads the screen content extension. The palette part is present just when its flag is set; the
// motion vector and intra boundary fields at the end are read in both cases.
bool ParseSccExtension(H265D_BITSTREAM& reader, H265D_SPS& s, const ParamLog& log) {
  s.sps_curr_pic_ref_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.palette_mode_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  if (s.palette_mode_enabled_flag) {
    s.palette_max_size = reader.ReadUe();
    if (s.palette_max_size > kMaxPaletteSize) {
      LogMessage(log, kLogError, "IKV265D_Decode : the value of palette_max_size is %u,should not be bigger than 64 !",
                 s.palette_max_size);
      return false;
    }
    s.delta_palette_max_predictor_size = reader.ReadUe();
    if (s.delta_palette_max_predictor_size > kMaxPalettePredictor) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : the value of delta_palette_max_predictor_size is %u,should not be bigger than 128 !",
                 s.delta_palette_max_predictor_size);
      return false;
    }
    // The two fields can each be within their limit while the size derived from them is not, so
    // the derived value gets its own test. It also bounds the initializer count below.
    if (s.PaletteMaxPredictorSize() > kMaxPalettePredictor) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : the value of PaletteMaxPredictorSize is %u,should not be bigger than 128 !",
                 s.PaletteMaxPredictorSize());
      return false;
    }
    s.sps_palette_predictor_initializers_present_flag = static_cast<uint8_t>(reader.ReadBit());
    if (s.sps_palette_predictor_initializers_present_flag) {
      s.sps_num_palette_predictor_initializers_minus1 = reader.ReadUe();
      // A code of 0xFFFFFFFF makes count wrap to 0, which would pass the comparison with the
      // predictor size. The test on the minus1 value itself refuses that case. Since count is
      // otherwise at least 1, a predictor size of 0 admits no initializers.
      const uint32_t count = s.sps_num_palette_predictor_initializers_minus1 + 1;
      if (s.sps_num_palette_predictor_initializers_minus1 >= kMaxPalettePredictor ||
          count > s.PaletteMaxPredictorSize()) {
        LogMessage(log, kLogError,
                   "IKV265D_Decode : the value of sps_num_palette_predictor_initializer_minus1 + 1 is %u,should not "
                   "be larger than PaletteMaxPredictorSize %u !",
                   count, s.PaletteMaxPredictorSize());
        return false;
      }
      // Stored by component, with the whole list of one component before the next. Eight bits per
      // entry and three components match the 8-bit 4:2:0 format that ParseSps insists on.
      for (int comp = 0; comp < 3; ++comp) {
        for (uint32_t i = 0; i < count; ++i)
          s.sps_palette_predictor_initializer[comp][i] = static_cast<uint8_t>(reader.ReadBits(8));
      }
    }
  }
  s.motion_vector_resolution_control_idc = static_cast<uint8_t>(reader.ReadBits(2));
  s.intra_boundary_filtering_disabled_flag = static_cast<uint8_t>(reader.ReadBit());
  return true;
}

// Reads the extension flags and the extensions this decoder knows. They follow each other in the
// stream without lengths, so one that is skipped wrongly would shift the fields after it.
bool ParseExtensions(H265D_BITSTREAM& reader, H265D_SPS& s, const ParamLog& log) {
  s.sps_extension_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (!s.sps_extension_present_flag) return true;
  // Main, Main 10 and Main Still Picture streams carry no extension that a decoder of those profiles may
  // read: whatever follows is extension data to be ignored.
  const uint8_t profile = s.ptl.general_profile_idc;
  // Leaves before the individual extension flags are read, so for these profiles they keep their
  // initial values and the remaining bits stay unread.
  if (profile >= 1 && profile <= 3) return true;
  s.sps_range_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  s.sps_multilayer_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  s.sps_3d_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  s.sps_scc_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  s.sps_extension_4bits = static_cast<uint8_t>(reader.ReadBits(4));
  // The 3D data would lie between the multilayer and the screen content data. As it is not parsed
  // here, the position of what follows would be unknown, so the set is refused before any
  // extension is read.
  if (s.sps_3d_extension_flag)
    return Fail(log, "IKV265D_Decode : The SPS carries a 3D extension, which is not supported!");
  // The calls keep the order of the bitstream: range, multilayer, then screen content.
  if (s.sps_range_extension_flag && !ParseRangeExtension(reader, s, log)) return false;
  if (s.sps_multilayer_extension_flag) reader.SkipBits(1);  // inter_view_mv_vert_constraint_flag
  if (s.sps_scc_extension_flag && !ParseSccExtension(reader, s, log)) return false;
  return true;  // sps_extension_data_flag bits are ignored
}

}  // namespace

// H.265 7.3.2.2.
bool ParseSps(H265D_BITSTREAM& reader, int nuh_layer_id, const ParamLimits& limits, const H265D_VPS* vps,
              H265D_SPS* sps, const ParamLog& log) {
  if (nuh_layer_id > 0) return Fail(log, "IKV265D_Decode : An SPS of a layer above the base layer is not supported!");
  const uint32_t vps_id = reader.ReadBits(4);
  // The id is used as an index into the caller's table on the next step, so it is checked against
  // the configured table size first.
  if (vps_id > static_cast<uint32_t>(limits.max_vps - 1)) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of sps_video_parameter_set_id is %u, which should be in the range of "
               "0~MaxVpsNum-1!",
               vps_id);
    return false;
  }
  // A reference into the caller's table, not a copy. It serves as the ceiling for the sub-layer
  // limits and is also handed to the VUI parser, so the entry must stay unchanged during this
  // call.
  const H265D_VPS& v = vps[vps_id];
  if (!v.valid) {
    LogMessage(log, kLogError, "IKV265D_Decode : The ID of VPS that current SPS refered is %u, which is not exist!",
               vps_id);
    return false;
  }
  // Fields are gathered in a local set and copied to the table in one step at the end, so a
  // half-read set is never stored there.
  H265D_SPS s;
  s.sps_video_parameter_set_id = static_cast<uint8_t>(vps_id);
  s.sps_max_sub_layers_minus1 = static_cast<uint8_t>(reader.ReadBits(3));
  // Three bits can hold 7, but H.265 allows at most seven sub-layers, hence 0 to 6. The value is
  // used as an index into the per-layer arrays later.
  if (s.sps_max_sub_layers_minus1 > 6) {
    LogMessage(log, kLogError, "IKV265D_Decode : The value of sps_max_sub_layers_minus1 is %d, should be less than 7 !",
               s.sps_max_sub_layers_minus1);
    return false;
  }
  s.sps_temporal_id_nesting_flag = static_cast<uint8_t>(reader.ReadBit());
  // A mismatch is logged and parsing goes on with the value as it was read.
  if ((s.sps_max_sub_layers_minus1 == 0 || v.vps_temporal_id_nesting_flag) && s.sps_temporal_id_nesting_flag != 1) {
    LogMessage(log, kLogWarning,
               "IKV265D_Decode : when sps_max_sub_layers_minus1 is equal to 0 or vps_temporal_id_nesting_flag is "
               "equal to 1,The value of sps_temporal_id_nesting_flag should be equal to 1, but now it is %d!",
               s.sps_temporal_id_nesting_flag);
  }
  if (!ParseProfileTierLevel(reader, true, s.sps_max_sub_layers_minus1, s.ptl, log)) return false;
  const uint32_t id = reader.ReadUe();
  // Two separate limits apply: 16 is the range the standard gives to SPS ids, while the next test
  // uses the table size the decoder was set up with. Both must pass before the id is used as an
  // index.
  if (id > 15) {
    LogMessage(log, kLogError, "IKV265D_Decode : The value of sps_seq_parameter_set_id is %u, should be less than 16!",
               id);
    return false;
  }
  if (id > static_cast<uint32_t>(limits.max_sps - 1)) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of sps_seq_parameter_set_id is %u, which is more than the value of "
               "iMaxSPSNumMinus1,Please enlarge the parameter of iMaxSPSNum !",
               id);
    return false;
  }
  // From here on a refusal leaves the slot empty: its old contents are gone.
  sps[id] = H265D_SPS{};
  s.sps_seq_parameter_set_id = static_cast<uint8_t>(id);

  // Clamped before narrowing to 8 bits, since a code of 257 would otherwise turn into 1 and be
  // accepted as 4:2:0. Format 3 would be followed by one more flag, which need not be read because
  // that format is refused.
  s.chroma_format_idc = static_cast<uint8_t>(std::min<uint32_t>(reader.ReadUe(), 255));
  if (s.chroma_format_idc != 1) {
    LogMessage(log, kLogError, "IKV265D_Decode : The value of chroma_format_idc is %d, should be equal to 1!",
               s.chroma_format_idc);
    return false;
  }
  // Codes above 2^31 - 1 turn negative in the signed type, 0xFFFFFFFF becoming -1, and the test
  // for zero or less refuses them together with an empty picture.
  s.pic_width_in_luma_samples = static_cast<int32_t>(reader.ReadUe());
  if (s.pic_width_in_luma_samples <= 0 || s.pic_width_in_luma_samples > limits.max_width) {
    LogMessage(log, kLogError, "IKV265D_Decode : The value of pic_width_in_luma_samples is %d, should be within(0-%d]!",
               s.pic_width_in_luma_samples, limits.max_width);
    return false;
  }
  s.pic_height_in_luma_samples = static_cast<int32_t>(reader.ReadUe());
  if (s.pic_height_in_luma_samples <= 0 || s.pic_height_in_luma_samples > limits.max_height) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of pic_height_in_luma_samples is %d, should be within(0-%d]!",
               s.pic_height_in_luma_samples, limits.max_height);
    return false;
  }
  s.conformance_window_flag = static_cast<uint8_t>(reader.ReadBit());
  if (s.conformance_window_flag) {
    // Cropping example: a coded height of 1088 with a bottom offset of 4 drops 8 luma rows and
    // leaves 1080. Here half_h is 544, so the top and bottom offsets may add up to 543.
    s.conf_win_left_offset = reader.ReadUe();
    s.conf_win_right_offset = reader.ReadUe();
    s.conf_win_top_offset = reader.ReadUe();
    s.conf_win_bottom_offset = reader.ReadUe();
    // Offsets are in chroma units (2 luma samples): the window keeps at least one chroma column and row.
    const uint64_t half_w = static_cast<uint64_t>(s.pic_width_in_luma_samples / 2);
    const uint64_t half_h = static_cast<uint64_t>(s.pic_height_in_luma_samples / 2);
    if (s.conf_win_left_offset >= half_w || s.conf_win_right_offset >= half_w || s.conf_win_top_offset >= half_h ||
        s.conf_win_bottom_offset >= half_h)
      return Fail(log, "IKV265D_Decode : The value of conf_win_left_offset or conf_win_right_offset is error!");
    // Two offsets that pass one by one can still meet. For a width of 1920, half_w is 960: left
    // 500 with right 460 is refused, while 500 with 459 keeps one chroma column.
    if (uint64_t{s.conf_win_left_offset} + s.conf_win_right_offset >= half_w)
      return Fail(log, "IKV265D_Decode : The value of conf_win_left_offset and conf_win_right_offset is error!");
    if (uint64_t{s.conf_win_top_offset} + s.conf_win_bottom_offset >= half_h)
      return Fail(log, "IKV265D_Decode : The value of conf_win_top_offset and conf_win_bottom_offset is error!");
  }
  // The cap keeps the logged depth meaningful, as 0xFFFFFFFF + 8 would wrap and be reported as 7.
  // Just a code of 0, meaning 8 bits, gets through.
  s.bit_depth_luma = std::min<uint32_t>(reader.ReadUe(), 1000) + 8;
  if (s.bit_depth_luma != 8) {
    LogMessage(log, kLogError, "IKV265D_Decode : The value of bit_depth_luma is %u, should be equal to 8!",
               s.bit_depth_luma);
    return false;
  }
  s.bit_depth_chroma = std::min<uint32_t>(reader.ReadUe(), 1000) + 8;
  if (s.bit_depth_chroma != 8) {
    LogMessage(log, kLogError, "IKV265D_Decode : The value of bit_depth_chroma is %u, should be equal to 8!",
               s.bit_depth_chroma);
    return false;
  }
  // Tested before 4 is added, so the sum cannot wrap. The stored width is 4 to 16 bits.
  const uint32_t lsb_minus4 = reader.ReadUe();
  if (lsb_minus4 > 12) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of log2_max_pic_order_cnt_lsb is %u, should be less than 17!",
               std::min<uint32_t>(lsb_minus4, 1000) + 4);
    return false;
  }
  s.log2_max_pic_order_cnt_lsb = lsb_minus4 + 4;
  // Has to run before the short-term sets are read: ParseStRefPicSet takes its picture limit from
  // the highest sub-layer filled in here.
  if (!ParseSubLayerOrdering(reader, v, s, log)) return false;
  if (!ParseCodingSizes(reader, s, log)) return false;

  s.scaling_list_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  // The scaling list is filled on both paths. Flat values stand in when scaling is off; otherwise
  // the defaults are loaded first and explicit data, if present, is parsed over them.
  if (!s.scaling_list_enabled_flag) {
    SetFlatScalingList(s.scaling_list);
  } else {
    SetDefaultScalingList(s.scaling_list);
    s.sps_scaling_list_data_present_flag = static_cast<uint8_t>(reader.ReadBit());
    if (s.sps_scaling_list_data_present_flag && !ParseScalingListData(reader, s.scaling_list, log)) return false;
  }
  s.amp_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.sample_adaptive_offset_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.pcm_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  if (s.pcm_enabled_flag && !ParsePcm(reader, s, log)) return false;

  s.num_short_term_ref_pic_sets = reader.ReadUe();
  // Bounded before the loop, since the count decides how many entries of st_rps are written.
  if (s.num_short_term_ref_pic_sets > kMaxStRps) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of num_short_term_ref_pic_sets is %u,it should be less than 65 !",
               s.num_short_term_ref_pic_sets);
    return false;
  }
  // The sets must be parsed in rising order, because set i may be predicted from set i - 1 in the
  // same array. The count is already stored in s, which ParseStRefPicSet compares with the index.
  for (uint32_t i = 0; i < s.num_short_term_ref_pic_sets; ++i)
    if (!ParseStRefPicSet(reader, s, i, s.st_rps[i], log)) return false;
  if (!ParseLongTerm(reader, s, log)) return false;
  s.sps_temporal_mvp_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.strong_intra_smoothing_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  s.vui_parameters_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (s.vui_parameters_present_flag && !ParseVui(reader, s, &v, s.vui, log)) return false;
  if (!ParseExtensions(reader, s, log)) return false;
  // Many of the reads above are not checked one by one, so this test decides whether the values
  // gathered from them really came from the NAL unit.
  if (reader.failed()) return Fail(log, "IKV265D_Decode : The SPS runs past the end of the NAL unit!");
  // Marked valid as the last step before the copy, so an entry in the table has this flag set
  // after a complete parse.
  s.valid = true;
  sps[id] = s;
  return true;
}

}  // namespace ovx_h265d
