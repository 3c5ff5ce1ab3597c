/*
 * Parses picture parameter sets into a table of slots and later fits one to the SPS that a picture
 * uses. ParsePps checks only what the PPS and the configured limits can tell, because the SPS may
 * not be known yet; extension errors are recorded, not refused. ActivatePps then settles the
 * extensions, checks the fields that depend on the SPS, and builds the tile boundaries and CTB
 * address tables. EffectivePps gives a view with the ignored extensions reset while the stored PPS
 * stays as it was. TileTables::Reserve sets aside room for the largest picture that the limits
 * allow.
 */
#include "h265_decoder/params/pps.h"

#include <algorithm>

namespace ovx_h265d {
namespace {

// Passes the text as an argument, not as the format, so a percent sign in it prints as it stands.
// The result is false so that a caller can log and refuse in one return statement.
bool Fail(const ParamLog& log, const char* message) {
  LogMessage(log, kLogError, "%s", message);
  return false;
}

// Both ends are inclusive. The value travels as 64 bits, so unsigned and signed 32-bit fields both
// arrive unchanged: 4294967295 stays large instead of turning into -1. The format must hold
// exactly one %lld, which the cast to long long matches on platforms where int64_t is a plain
// long.
bool InRange(const ParamLog& log, const char* format, int64_t value, int64_t low, int64_t high) {
  if (value >= low && value <= high) return true;
  LogMessage(log, kLogError, format, static_cast<long long>(value));
  return false;
}

// Reads the tile grid. The picture size is unknown here, so the counts are held against the
// configured limits, and BuildTileTables checks the real fit later.
bool ParseTiles(H265D_BITSTREAM& reader, const ParamLimits& limits, H265D_PPS& p, const ParamLog& log) {
  // The smallest CTB is 16 samples wide, so a maximum width of 8192 allows at most 512 columns;
  // kMaxTileColumns caps that further.
  const int64_t max_columns = std::min<int64_t>(kMaxTileColumns, (limits.max_width + 15) / 16);
  const int64_t max_rows = std::min<int64_t>(kMaxTileRows, (limits.max_height + 15) / 16);
  // Widening comes before the addition: a coded 4294967295 becomes 4294967296 and is refused,
  // where 32-bit arithmetic would wrap to 0.
  const int64_t columns = int64_t{reader.ReadUe()} + 1;
  if (!InRange(log,
               "IKV265D_Decode : the value of num_tile_columns is %lld,it should not be bigger than iPicWidthInCtbsY!",
               columns, 1, max_columns))
    return false;
  const int64_t rows = int64_t{reader.ReadUe()} + 1;
  if (!InRange(log,
               "IKV265D_Decode : the value of num_tile_rows is %lld,it should not be bigger than iPicHeightInCtbsY!",
               rows, 1, max_rows))
    return false;
  // H.265 does not allow the tiles flag to be set for a grid of a single tile.
  if (columns == 1 && rows == 1)
    return Fail(log, "IKV265D_Decode : num_tile_columns and num_tile_rows should not be both equal to 1!");
  p.num_tile_columns = static_cast<uint32_t>(columns);
  p.num_tile_rows = static_cast<uint32_t>(rows);
  p.uniform_spacing_flag = static_cast<uint8_t>(reader.ReadBit());
  // Uniform spacing carries no sizes in the stream; BuildTileTables computes them from the
  // picture.
  if (!p.uniform_spacing_flag) {
    // The last column is never coded, since it takes what is left: four columns carry three
    // widths. The rows below work the same way.
    for (int64_t i = 0; i + 1 < columns; ++i) {
      const uint32_t w = reader.ReadUe();
      if (w + int64_t{1} >= max_columns)
        return Fail(log, "IKV265D_Decode : column_width_minus1 of tile is out of range!");
      p.column_width_minus1[i] = static_cast<uint16_t>(w);
    }
    for (int64_t j = 0; j + 1 < rows; ++j) {
      const uint32_t h = reader.ReadUe();
      if (h + int64_t{1} >= max_rows) return Fail(log, "IKV265D_Decode : row_height_minus1 of tile is out of range!");
      p.row_height_minus1[j] = static_cast<uint16_t>(h);
    }
  }
  p.loop_filter_across_tiles_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  return true;
}

bool ParseRangeExtension(H265D_BITSTREAM& reader, H265D_PPS& p, const ParamLog& log) {
  // The size is present only when transform skip is on; reading it otherwise would shift the
  // fields after it.
  if (p.transform_skip_enabled_flag) {
    p.log2_max_transform_skip_block_size_minus2 = reader.ReadUe();
    // The largest accepted value, 3, means blocks of 1 << (3 + 2) = 32 samples a side.
    if (p.log2_max_transform_skip_block_size_minus2 > 3)
      return Fail(log, "IKV265D_Decode : the value of log2_max_transform_skip_block_size_minus2 is out of range!");
  }
  const bool cross_component = reader.ReadFlag();
  const bool chroma_qp_offset_list = reader.ReadFlag();
  // Cross-component prediction is for 4:4:4 only, and the 8-bit SAO offset scales are 0; the chroma QP
  // offset lists are a tool this decoder does not apply. Refusing beats decoding garbage.
  if (cross_component || chroma_qp_offset_list)
    return Fail(log, "IKV265D_Decode : The PPS enables range extension tools that are not supported!");
  // With the chroma QP offset list off, its depth and table are absent and the SAO scales come
  // next. Accepting that list would mean parsing its fields before this line.
  const uint32_t sao_luma = reader.ReadUe();
  const uint32_t sao_chroma = reader.ReadUe();
  if (sao_luma != 0 || sao_chroma != 0)
    return Fail(log, "IKV265D_Decode : log2_sao_offset_scale should be 0 for 8-bit samples!");
  return true;
}

// Stores nothing. The fields are read only to move the reader on to the screen content extension,
// which may follow in the same PPS.
bool ParseMultilayerExtension(H265D_BITSTREAM& reader, const ParamLog& log) {
  reader.ReadBit();                           // poc_reset_info_present_flag
  if (reader.ReadFlag()) reader.SkipBits(6);  // pps_infer_scaling_list_flag, pps_scaling_list_ref_layer_id
  const uint32_t offsets = reader.ReadUe();
  if (offsets > 63) return Fail(log, "IKV265D_Decode : the value of num_ref_loc_offsets is out of range!");
  // Stops early once the reader has failed, as further rounds would yield nothing of use.
  for (uint32_t i = 0; i < offsets && !reader.failed(); ++i) {
    reader.SkipBits(6);  // ref_loc_offset_layer_id
    // Three optional groups of four values follow: two of signed offsets, then one of unsigned
    // phases. The signed and unsigned calls are not interchangeable in meaning, though the values
    // are dropped here.
    if (reader.ReadFlag())
      for (int k = 0; k < 4; ++k) reader.ReadSe();
    if (reader.ReadFlag())
      for (int k = 0; k < 4; ++k) reader.ReadSe();
    if (reader.ReadFlag())
      for (int k = 0; k < 4; ++k) reader.ReadUe();
  }
  // A colour mapping table would stand between this flag and the next extension. It is not parsed,
  // so the start of anything after it could not be found.
  if (reader.ReadFlag()) return Fail(log, "IKV265D_Decode : colour_mapping_enabled_flag is not supported!");
  return true;
}

// Reads the screen content fields. The adaptive colour transform is refused as soon as its flag is
// seen, so its QP offsets are never read and keep their defaults.
bool ParseSccExtension(H265D_BITSTREAM& reader, H265D_PPS& p, const ParamLog& log) {
  p.pps_curr_pic_ref_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  p.residual_adaptive_colour_transform_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  if (p.residual_adaptive_colour_transform_enabled_flag) {
    // The adaptive colour transform is for 4:4:4 only.
    return Fail(log, "IKV265D_Decode : residual_adaptive_colour_transform_enabled_flag should be 0 for 4:2:0!");
  }
  p.pps_palette_predictor_initializers_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (p.pps_palette_predictor_initializers_present_flag) {
    p.pps_num_palette_predictor_initializers = reader.ReadUe();
    // Keeps the loop below inside its arrays, with 127 as the last index. The tighter bound from
    // the SPS is not known at this point.
    if (p.pps_num_palette_predictor_initializers > kMaxPalettePredictor) {
      LogMessage(log, kLogError,
                 "IKV265D_Decode : the value of pps_num_palette_predictor_initializer is %u,it should not be bigger "
                 "than PaletteMaxPredictorSize 128!",
                 p.pps_num_palette_predictor_initializers);
      return false;
    }
    // A count of zero is accepted, and then neither the monochrome flag nor the bit depths are in
    // the stream.
    if (p.pps_num_palette_predictor_initializers > 0) {
      p.monochrome_palette_flag = static_cast<uint8_t>(reader.ReadBit());
      p.luma_bit_depth_entry_minus8 = reader.ReadUe();
      if (!p.monochrome_palette_flag) p.chroma_bit_depth_entry_minus8 = reader.ReadUe();
      if (p.luma_bit_depth_entry_minus8 != 0 || p.chroma_bit_depth_entry_minus8 != 0)
        return Fail(log, "IKV265D_Decode : palette entries should be 8 bits!");
      // A monochrome palette fills component 0 only; the other two keep their defaults.
      const int components = p.monochrome_palette_flag ? 1 : 3;
      for (int comp = 0; comp < components; ++comp) {
        // The depth check above guarantees 8-bit entries, so the read width is fixed and the cast
        // loses nothing.
        for (uint32_t i = 0; i < p.pps_num_palette_predictor_initializers; ++i)
          p.pps_palette_predictor_initializer[comp][i] = static_cast<uint8_t>(reader.ReadBits(8));
      }
    }
  }
  return true;
}

// The flags of the extensions all come first, followed by the bodies in the same order. A body has
// no length field, so each parser must consume exactly its own bits for the next one to start in
// the right place.
bool ParseExtensions(H265D_BITSTREAM& reader, H265D_PPS& p, const ParamLog& log) {
  p.pps_extension_present_flag = static_cast<uint8_t>(reader.ReadBit());
  // Without extensions the result is true, which leaves extensions_valid at 1 for an ordinary PPS.
  if (!p.pps_extension_present_flag) return true;
  p.pps_range_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  p.pps_multilayer_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  p.pps_3d_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  p.pps_scc_extension_flag = static_cast<uint8_t>(reader.ReadBit());
  p.pps_extension_4bits = static_cast<uint8_t>(reader.ReadBits(4));
  if (p.pps_range_extension_flag && !ParseRangeExtension(reader, p, log)) return false;
  if (p.pps_multilayer_extension_flag && !ParseMultilayerExtension(reader, log)) return false;
  // Refused before the screen content body is tried, because that body would begin after 3D data
  // that is not parsed.
  if (p.pps_3d_extension_flag)
    return Fail(log, "IKV265D_Decode : The PPS carries a 3D extension, which is not supported!");
  if (p.pps_scc_extension_flag && !ParseSccExtension(reader, p, log)) return false;
  return true;  // pps_extension_data_flag bits are ignored
}

}  // namespace

// Parses into a local record and copies it to its slot only at the end, so a half-read PPS never
// appears in the table. An id out of range leaves the table untouched, while a later refusal
// leaves the slot for that id invalid.
bool ParsePps(H265D_BITSTREAM& reader, const ParamLimits& limits, H265D_PPS* pps, const ParamLog& log) {
  const uint32_t id = reader.ReadUe();
  if (id > 63) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of pps_pic_parameter_set_id is %u, it should be less than 64 !", id);
    return false;
  }
  // The table may be smaller than the 64 ids that H.265 allows: with max_pps at 16, id 16 passes
  // the first check and is refused here, before it is used as an index.
  if (id > static_cast<uint32_t>(limits.max_pps - 1)) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : The value of pps_pic_parameter_set_id is %u, which is more than the value of "
               "iMaxPPSNumMinus1,Please enlarge the parameter of iMaxPPSNum !",
               id);
    return false;
  }
  // Done before any further parsing, so that a broken replacement does not leave the old PPS in
  // use under the same id.
  pps[id].valid = false;
  H265D_PPS p;
  p.pps_pic_parameter_set_id = static_cast<uint8_t>(id);
  const uint32_t sps_id = reader.ReadUe();
  // Only the range of the id is checked, not whether that SPS has arrived, so a PPS may come
  // before its SPS.
  if (sps_id > static_cast<uint32_t>(limits.max_sps - 1)) {
    LogMessage(
        log, kLogError,
        "IKV265D_Decode : the value of pps_seq_parameter_set_id is %u, it should be in the range of 0~iMaxSPSNum "
        "- 1!",
        sps_id);
    return false;
  }
  p.pps_seq_parameter_set_id = static_cast<uint8_t>(sps_id);
  p.dependent_slice_segments_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  p.output_flag_present_flag = static_cast<uint8_t>(reader.ReadBit());
  p.num_extra_slice_header_bits = static_cast<uint8_t>(reader.ReadBits(3));
  p.sign_data_hiding_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  p.cabac_init_present_flag = static_cast<uint8_t>(reader.ReadBit());
  p.num_ref_idx_l0_default_active_minus1 = reader.ReadUe();
  if (!InRange(log,
               "IKV265D_Decode : the value of num_ref_idx_l0_default_active_minus1 is %lld, it should be less than 15!",
               p.num_ref_idx_l0_default_active_minus1, 0, 14))
    return false;
  p.num_ref_idx_l1_default_active_minus1 = reader.ReadUe();
  if (!InRange(log,
               "IKV265D_Decode : the value of num_ref_idx_l1_default_active_minus1 is %lld, it should be less than 15!",
               p.num_ref_idx_l1_default_active_minus1, 0, 14))
    return false;
  // The base QP is 26 plus this value, so the accepted range gives an initial QP from 0 to 51, the
  // full range for 8-bit video.
  p.init_qp_minus26 = reader.ReadSe();
  if (!InRange(log, "IKV265D_Decode : the value of init_qp_minus26 is %lld, it should be in the range of -26 to 25!",
               p.init_qp_minus26, -26, 25))
    return false;
  p.constrained_intra_pred_flag = static_cast<uint8_t>(reader.ReadBit());
  p.transform_skip_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  p.cu_qp_delta_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  if (p.cu_qp_delta_enabled_flag) {
    p.diff_cu_qp_delta_depth = reader.ReadUe();
    // Three is the most splits possible, from a 64x64 CTB to 8x8 blocks. ActivatePps narrows the
    // bound to the SPS in use.
    if (!InRange(log,
                 "IKV265D_Decode : the value of diff_cu_qp_delta_depth is %lld, it should be in the range of 0 to 3!",
                 p.diff_cu_qp_delta_depth, 0, 3))
      return false;
  }
  p.pps_cb_qp_offset = reader.ReadSe();
  if (!InRange(log, "IKV265D_Decode : the value of pps_cb_qp_offset is %lld, it should be in the range of -12 to 12!",
               p.pps_cb_qp_offset, -12, 12))
    return false;
  p.pps_cr_qp_offset = reader.ReadSe();
  if (!InRange(log, "IKV265D_Decode : the value of pps_cr_qp_offset is %lld, it should be in the range of -12 to 12!",
               p.pps_cr_qp_offset, -12, 12))
    return false;
  p.pps_slice_chroma_qp_offsets_present_flag = static_cast<uint8_t>(reader.ReadBit());
  p.weighted_pred_flag = static_cast<uint8_t>(reader.ReadBit());
  p.weighted_bipred_flag = static_cast<uint8_t>(reader.ReadBit());
  p.transquant_bypass_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  p.tiles_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  p.entropy_coding_sync_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  if (p.tiles_enabled_flag && p.entropy_coding_sync_enabled_flag)
    return Fail(log, "IKV265D_Decode : tile and wpp can not be both open!");
  if (p.tiles_enabled_flag && !ParseTiles(reader, limits, p, log)) return false;
  p.pps_loop_filter_across_slices_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
  p.deblocking_filter_control_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (p.deblocking_filter_control_present_flag) {
    p.deblocking_filter_override_enabled_flag = static_cast<uint8_t>(reader.ReadBit());
    p.pps_deblocking_filter_disabled_flag = static_cast<uint8_t>(reader.ReadBit());
    // When the filter is disabled, the two offsets are not coded and keep their defaults.
    if (!p.pps_deblocking_filter_disabled_flag) {
      // The stream carries half the offset: a coded -6 to 6 becomes -12 to 12. Widening before
      // doubling keeps extreme coded values from overflowing before the check, and the log shows
      // the doubled value.
      const int64_t beta = int64_t{reader.ReadSe()} * 2;
      if (!InRange(log, "IKV265D_Decode : the value of pps_beta_offset is %lld,it should be in the range of -12~12!",
                   beta, -12, 12))
        return false;
      const int64_t tc = int64_t{reader.ReadSe()} * 2;
      if (!InRange(log, "IKV265D_Decode : the value of pps_tc_offset is %lld,it should be in the range of -12~12!", tc,
                   -12, 12))
        return false;
      p.pps_beta_offset = static_cast<int32_t>(beta);
      p.pps_tc_offset = static_cast<int32_t>(tc);
    }
  }
  p.pps_scaling_list_data_present_flag = static_cast<uint8_t>(reader.ReadBit());
  if (p.pps_scaling_list_data_present_flag) {
    // The defaults go in before the coded data so that the list is never left at its initial
    // zeros.
    SetDefaultScalingList(p.scaling_list);
    if (!ParseScalingListData(reader, p.scaling_list, log)) return false;
  }
  p.lists_modification_present_flag = static_cast<uint8_t>(reader.ReadBit());
  const uint32_t merge_minus2 = reader.ReadUe();
  // The sum is made in 64 bits, so a huge coded value cannot wrap into the range. Level 6 means
  // 64x64, the largest CTB; a smaller CTB in the SPS is taken into account at activation. After
  // this check the 32-bit addition below cannot wrap.
  if (!InRange(
          log,
          "IKV265D_Decode : the value of log2_parallel_merge_level is %lld,it should not be bigger than CtbLog2SizeY!",
          int64_t{merge_minus2} + 2, 2, 6))
    return false;
  p.log2_parallel_merge_level = merge_minus2 + 2;
  p.slice_segment_header_extension_present_flag = static_cast<uint8_t>(reader.ReadBit());
  // Only a warning: parsing goes on and the flag stays set in the record.
  if (p.slice_segment_header_extension_present_flag) {
    LogMessage(log, kLogWarning,
               "IKV265D_Decode : The value of slice_segment_header_extension_present_flag is %d, it should be equal "
               "to 0!",
               1);
  }
  // The reads above are not checked one by one, so this covers them together. It has to come
  // before the extensions: a cut in the main part refuses the PPS, while a cut inside the
  // extensions only clears extensions_valid.
  if (reader.failed()) return Fail(log, "IKV265D_Decode : The PPS runs past the end of the NAL unit!");
  // Whether the extensions count depends on the profile of the SPS that a picture activates with the PPS:
  // they are read now and judged then.
  p.extensions_valid = static_cast<uint8_t>(ParseExtensions(reader, p, log) && !reader.failed());
  // Set on the local record, so the slot turns valid in the same copy that fills it.
  p.valid = true;
  pps[id] = p;
  return true;
}

// Reserves for the worst case, 16x16 CTBs at the largest picture: 8192x4320 gives 512 * 270 =
// 138240 addresses. Within these limits the assign calls made for each activation reuse the memory
// instead of allocating again.
void TileTables::Reserve(const ParamLimits& limits) {
  const size_t columns = static_cast<size_t>((limits.max_width + 15) / 16);
  const size_t rows = static_cast<size_t>((limits.max_height + 15) / 16);
  // One more than the columns, because the boundaries include both the left edge and the right
  // edge of the picture.
  col_bd.reserve(columns + 1);
  row_bd.reserve(rows + 1);
  ctb_addr_rs_to_ts.reserve(columns * rows);
  ctb_addr_ts_to_rs.reserve(columns * rows);
  tile_id.reserve(columns * rows);
}

// Profiles 1 to 3 are Main, Main 10 and Main Still Picture, whose decoders ignore extension data
// in a PPS. Any other value, 0 included, makes the extensions count.
bool PpsExtensionsApply(const H265D_SPS& sps) {
  const uint8_t profile = sps.ptl.general_profile_idc;
  return profile < 1 || profile > 3;
}

// Puts every extension field back to its default, as if the PPS had carried none. A field newly
// read by one of the extension parsers must be added here too, or its value would leak into
// streams of profiles 1 to 3.
void IgnorePpsExtensions(H265D_PPS& p) {
  // A freshly made record supplies the defaults, so they are written down once, in the type
  // itself.
  const H265D_PPS none;
  p.pps_range_extension_flag = none.pps_range_extension_flag;
  p.pps_multilayer_extension_flag = none.pps_multilayer_extension_flag;
  p.pps_3d_extension_flag = none.pps_3d_extension_flag;
  p.pps_scc_extension_flag = none.pps_scc_extension_flag;
  p.pps_extension_4bits = none.pps_extension_4bits;
  p.log2_max_transform_skip_block_size_minus2 = none.log2_max_transform_skip_block_size_minus2;
  p.pps_curr_pic_ref_enabled_flag = none.pps_curr_pic_ref_enabled_flag;
  p.residual_adaptive_colour_transform_enabled_flag = none.residual_adaptive_colour_transform_enabled_flag;
  p.pps_slice_act_qp_offsets_present_flag = none.pps_slice_act_qp_offsets_present_flag;
  p.pps_act_y_qp_offset_plus5 = none.pps_act_y_qp_offset_plus5;
  p.pps_act_cb_qp_offset_plus5 = none.pps_act_cb_qp_offset_plus5;
  p.pps_act_cr_qp_offset_plus3 = none.pps_act_cr_qp_offset_plus3;
  p.pps_palette_predictor_initializers_present_flag = none.pps_palette_predictor_initializers_present_flag;
  p.pps_num_palette_predictor_initializers = none.pps_num_palette_predictor_initializers;
  p.monochrome_palette_flag = none.monochrome_palette_flag;
  p.luma_bit_depth_entry_minus8 = none.luma_bit_depth_entry_minus8;
  p.chroma_bit_depth_entry_minus8 = none.chroma_bit_depth_entry_minus8;
  p.pps_palette_predictor_initializer = none.pps_palette_predictor_initializer;
  // An extension that failed to parse no longer matters once it is ignored.
  // pps_extension_present_flag keeps its parsed value, so a later activation comes to the same
  // decision again.
  p.extensions_valid = 1;
}

// Returns either the PPS passed in or a changed copy held in scratch, so the reference lasts only
// as long as both and until scratch is assigned again. It does not look at extensions_valid;
// ActivatePps makes that check.
const H265D_PPS& EffectivePps(const H265D_PPS& p, const H265D_SPS& sps, std::optional<H265D_PPS>& scratch) {
  if (!p.pps_extension_present_flag || PpsExtensionsApply(sps)) return p;
  scratch = p;
  IgnorePpsExtensions(*scratch);
  return *scratch;
}

namespace {

// H.265 (6-5) to (6-7): the CTB addresses in tile scan and raster scan, and the tile of each.
void BuildCtbAddrTables(int32_t w, int32_t h, int32_t columns, int32_t rows, TileTables& t) {
  const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The tables are resized to this picture and cleared, so nothing remains from an earlier
  // activation.
  t.ctb_addr_rs_to_ts.assign(size, 0);
  t.ctb_addr_ts_to_rs.assign(size, 0);
  t.tile_id.assign(size, 0);
  int32_t tile_x = 0;
  int32_t tile_y = 0;
  // For a picture of 4 by 2 CTBs with two columns of width 2, raster address 2 lies in the second
  // tile: 2 * 2 = 4 CTBs come before it, so its tile scan address is 4. Raster address 4 starts
  // the second line of the first tile and gets 1 * 2 + 0 = 2.
  for (int32_t rs = 0; rs < w * h; ++rs) {
    const int32_t tb_x = rs % w;
    const int32_t tb_y = rs / w;
    // Moves right while the CTB is at or past the next boundary. Testing tile_x + 1 against the
    // count stops the search at the last column.
    tile_x = 0;
    while (tile_x + 1 < columns && tb_x >= t.col_bd[tile_x + 1]) ++tile_x;
    tile_y = 0;
    while (tile_y + 1 < rows && tb_y >= t.row_bd[tile_y + 1]) ++tile_y;
    const int32_t tile_h = t.row_bd[tile_y + 1] - t.row_bd[tile_y];
    // Counts the CTBs in earlier tiles: full picture lines above this row of tiles, plus the tiles
    // to the left, which share its height.
    int32_t ts = t.row_bd[tile_y] * w + t.col_bd[tile_x] * tile_h;
    // Adds the raster position within the tile, using the tile's own width as the line length.
    ts += (tb_y - t.row_bd[tile_y]) * (t.col_bd[tile_x + 1] - t.col_bd[tile_x]) + tb_x - t.col_bd[tile_x];
    t.ctb_addr_rs_to_ts[rs] = ts;
    t.ctb_addr_ts_to_rs[ts] = rs;
    // Indexed by tile scan address, not raster address; a caller with a raster address has to go
    // through ctb_addr_rs_to_ts first.
    t.tile_id[ts] = tile_y * columns + tile_x;
  }
}

// The tile boundaries of the PPS in CTBs (H.265 (6-3) and (6-4)), checked against the picture, and the
// address tables over them.
bool BuildTileTables(const H265D_PPS& p, const H265D_SPS& s, TileTables& t, const ParamLog& log) {
  const int32_t w = static_cast<int32_t>(s.pic_width_in_ctbs);
  const int32_t h = static_cast<int32_t>(s.pic_height_in_ctbs);
  const int32_t columns = static_cast<int32_t>(p.num_tile_columns);
  const int32_t rows = static_cast<int32_t>(p.num_tile_rows);
  const int32_t ctb = 1 << s.log2_ctb_size;
  t.col_bd.assign(static_cast<size_t>(columns) + 1, 0);
  t.row_bd.assign(static_cast<size_t>(rows) + 1, 0);
  // Explicit sizes leave the rest of the picture to the last column or row.
  for (int32_t i = 0; i < columns; ++i) {
    int32_t width;
    if (p.uniform_spacing_flag) {
      // Differences of rounded-down products spread the remainder, and their sum is exactly the
      // picture width: 10 CTBs in 3 columns give 3, 3 and 4.
      width = static_cast<int32_t>(((int64_t{i} + 1) * w) / columns - (int64_t{i} * w) / columns);
    } else if (i + 1 < columns) {
      width = p.column_width_minus1[i] + 1;
    } else {
      // If the coded widths already use up the picture, this is 0 or less and the next check
      // refuses it.
      width = w - t.col_bd[i];
    }
    // Explicit widths were checked only against the limits until now. Each boundary must advance
    // and stay within the picture, or the address tables would be indexed out of range.
    if (width <= 0 || t.col_bd[i] + width > w) {
      LogMessage(log, kLogError, "IKV265D_Decode : column_width[%d] of tile is %d, it should be bigger than 0!", i,
                 width);
      return false;
    }
    // Narrow tiles are reported but still decoded; three columns of 64x64 CTBs make 192 samples
    // and trigger the warning.
    if (width * ctb < 256) {
      LogMessage(log, kLogWarning, "IKV265D_Decode : column_width[%d] of tile is %d, it should be bigger than 256!", i,
                 width * ctb);
    }
    t.col_bd[i + 1] = t.col_bd[i] + width;
  }
  for (int32_t j = 0; j < rows; ++j) {
    int32_t height;
    if (p.uniform_spacing_flag) {
      // The same split as for columns: 17 CTB lines in 2 rows give 8 and 9.
      height = static_cast<int32_t>(((int64_t{j} + 1) * h) / rows - (int64_t{j} * h) / rows);
    } else if (j + 1 < rows) {
      height = p.row_height_minus1[j] + 1;
    } else {
      height = h - t.row_bd[j];
    }
    if (height <= 0 || t.row_bd[j] + height > h) {
      LogMessage(log, kLogError, "IKV265D_Decode : row_height[%d] of tile is %d, it should be bigger than 64!", j,
                 height * ctb);
      return false;
    }
    if (height * ctb < 64) {
      LogMessage(log, kLogWarning, "IKV265D_Decode : row_height[%d] of tile is %d, it should be bigger than 64!", j,
                 height * ctb);
    }
    t.row_bd[j + 1] = t.row_bd[j] + height;
  }
  // Needs both boundary arrays complete, ending at the picture's width and height, so that each
  // tile scan address is hit exactly once.
  BuildCtbAddrTables(w, h, columns, rows, t);
  return true;
}

}  // namespace

// Fits a parsed PPS to its SPS and fills the tile tables, changing p in place when its extensions
// are to be ignored. On false the tables may be partly rewritten and should not be used.
bool ActivatePps(H265D_PPS& p, const H265D_SPS& s, TileTables& t, const ParamLog& log) {
  // Comes first because ignoring the extensions resets the transform skip size that is checked
  // further down. A broken extension refuses the PPS only if the profile makes it count.
  if (p.pps_extension_present_flag) {
    if (!PpsExtensionsApply(s)) {
      IgnorePpsExtensions(p);
    } else if (!p.extensions_valid) {
      return Fail(log, "IKV265D_Decode : The PPS extensions are not supported or do not parse!");
    }
  }
  const int32_t w = static_cast<int32_t>(s.pic_width_in_ctbs);
  const int32_t h = static_cast<int32_t>(s.pic_height_in_ctbs);
  if (p.diff_cu_qp_delta_depth > s.log2_diff_max_min_luma_coding_block_size) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of diff_cu_qp_delta_depth is %u, it should be in the range of 0 to %u!",
               p.diff_cu_qp_delta_depth, s.log2_diff_max_min_luma_coding_block_size);
    return false;
  }
  // ParsePps accepts levels up to 6, but a 16x16 CTB has a log2 size of 4, so a level of 5 is
  // first refused here.
  if (p.log2_parallel_merge_level > s.log2_ctb_size) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of log2_parallel_merge_level is %u,it should not be bigger than "
               "CtbLog2SizeY!",
               p.log2_parallel_merge_level);
    return false;
  }
  if (p.pps_scaling_list_data_present_flag && !s.scaling_list_enabled_flag) {
    return Fail(log,
                "IKV265D_Decode : the value of pps_scaling_list_data_present_flag is 1,it should be equal to 0 "
                "when scaling_list_enabled_flag is equal to 0!");
  }
  // Compares log2 sizes: a coded 3 means 32x32 blocks and needs log2_max_trafo_size to be at least
  // 5.
  if (p.log2_max_transform_skip_block_size_minus2 + 2 > s.log2_max_trafo_size)
    return Fail(log, "IKV265D_Decode : the value of log2_max_transform_skip_block_size_minus2 is out of range!");
  const int32_t columns = static_cast<int32_t>(p.num_tile_columns);
  const int32_t rows = static_cast<int32_t>(p.num_tile_rows);
  // With no more columns than CTBs across, uniform spacing gives each column at least one CTB. The
  // row check below does the same for the height.
  if (columns > w) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of num_tile_columns is %d,it should not be bigger than iPicWidthInCtbsY!",
               columns);
    return false;
  }
  if (rows > h) {
    LogMessage(log, kLogError,
               "IKV265D_Decode : the value of num_tile_rows is %d,it should not be bigger than iPicHeightInCtbsY!",
               rows);
    return false;
  }
  return BuildTileTables(p, s, t, log);
}

}  // namespace ovx_h265d
