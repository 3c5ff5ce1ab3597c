/*
 * Parses the CTUs of a slice segment in tile scan and passes each one's recorded steps to a
 * CtuSink. DecodeSliceData drives the loop: CabacStartCtu settles the contexts,
 * DecodeCodingTreeUnit reads the syntax into the record from the sink's Begin, CompressMotionField
 * keeps motion for later pictures, and CabacEndCtu fills the wavefront store. Contexts, palette
 * predictor and QP predictor live on in the object between calls, so the segments of a picture
 * must go through one decoder in decoding order. Any failure returns kCorrupt with the CTUs before
 * it already marked decoded.
 */
#include "h265_decoder/ctu/slice_decoder.h"

#include <algorithm>

#include "h265_decoder/ctu/motion_rules.h"
#include "h265_decoder/kernels/transform.h"

namespace ovx_h265d {

SliceDecoder::SliceDecoder(const H265D_PIC_GEOMETRY& sets, PictureState& pic, H265D_COL_MOTION& col_motion,
                           Frame& frame, const H265D_KERNEL_TABLE& dsp, CtuSink& sink, const ParamLog& log)
    : sets_(sets),
      sps_(sets.sps),
      pps_(sets.pps),
      pic_(pic),
      col_motion_(col_motion),
      frame_(frame),
      dsp_(dsp),
      sink_(sink),
      log_(log) {
  width_ = sps_.pic_width_in_luma_samples;
  height_ = sps_.pic_height_in_luma_samples;
  stride4_ = static_cast<size_t>(sets_.width4);
  log2_ctb_ = static_cast<int>(sps_.log2_ctb_size);
  min_cb_log2_ = static_cast<int>(sps_.log2_min_coding_block_size);
  min_tb_log2_ = static_cast<int>(sps_.log2_min_transform_block_size);
  max_tb_log2_ = static_cast<int>(sps_.log2_max_trafo_size);
  // Size of a quantization group: 64x64 CTBs (6) with a depth of 2 give 4, so groups of 16x16 luma
  // samples.
  log2_min_cu_qp_delta_ = log2_ctb_ - static_cast<int>(pps_.diff_cu_qp_delta_depth);
  ctb_mask_ = (1 << log2_ctb_) - 1;
  two_versions_ = TwoVersionsOfCurrentPicture(sps_, pps_);
}

// The offset counts from where the engine last started, not from the start of data_, so the bases
// add up: base 100 and offset 40 restart at byte 140. The bound is checked first because subspan
// past the end is undefined.
bool SliceDecoder::CabacRestartAtByte(size_t offset) {
  const size_t at = engine_base_ + offset;
  if (at > data_.size()) return false;
  engine_base_ = at;
  return cabac_.CabacInitAt(data_.subspan(at));
}

SliceResult SliceDecoder::DecodeSliceData(const H265D_SLICE_HEADER& h, uint16_t slice_index,
                                          std::span<const uint8_t> data, const InterRefs& refs) {
  // Only pointers are kept, and every CTU record gets them too, so the header and the references
  // must stay in place until the sink has finished with those CTUs.
  h_ = &h;
  refs_ = &refs;
  floor_merged_mv_ = h.use_integer_mv_flag != 0;
  for (size_t l = 0; l < 2; ++l) {
    // The lists hold kMaxRefIdx entries at most; the table is sized for that many.
    ref_count_[l] = std::clamp(refs.refs.count[l], 0, kMaxRefIdx);
    ref_pic_[l].fill(-1);
    for (int i = 0; i < ref_count_[l]; ++i) {
      floor_merged_mv_ = floor_merged_mv_ || refs.refs.list[l][static_cast<size_t>(i)].poc == pic_.poc;
      // Shifted by one so that reference index -1 can be looked up without a branch: it reads
      // entry 0, which stays -1, while index 0 reads entry 1.
      ref_pic_[l][static_cast<size_t>(i) + 1] = refs.refs.list[l][static_cast<size_t>(i)].id;
    }
  }
  // No QpY of 0 or more matches -1, so the first SetQp of the slice derives the chroma QPs anew
  // instead of keeping those of the slice before.
  qp_chroma_of_ = -1;
  iResetQpPrev = !h.dependent_slice_segment_flag;
  slice_index_ = slice_index;
  data_ = data;
  engine_base_ = 0;
  const int ctbs = static_cast<int>(sps_.pic_width_in_ctbs * sps_.pic_height_in_ctbs);
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  // Must come before the scan tables are indexed with the address.
  if (static_cast<int>(h.slice_segment_address) >= ctbs) return SliceResult::kCorrupt;
  if (!cabac_.CabacInitAt(data)) return SliceResult::kCorrupt;
  const auto& tiles = sets_.tiles;
  int iCtbAddrTs = tiles.ctb_addr_rs_to_ts[h.slice_segment_address];
  const int init_type = ovx_h265::ContextInitType(static_cast<int>(h.slice_type), h.cabac_init_flag != 0);
  const bool wpp = pps_.entropy_coding_sync_enabled_flag != 0;
  // SliceAddrRs: a dependent segment belongs to the slice of the CTB before it in tile scan.
  int32_t slice_addr = static_cast<int32_t>(h.slice_segment_address);
  if (h.dependent_slice_segment_flag) {
    // The first CTB in tile scan has no predecessor to take a slice address from.
    if (iCtbAddrTs == 0) return SliceResult::kCorrupt;
    slice_addr =
        pic_.ctb[static_cast<size_t>(tiles.ctb_addr_ts_to_rs[static_cast<size_t>(iCtbAddrTs - 1)])].slice_addr_rs;
    if (slice_addr < 0) return SliceResult::kCorrupt;
  }
  bool first = true;
  for (;;) {
    const int rs = tiles.ctb_addr_ts_to_rs[static_cast<size_t>(iCtbAddrTs)];
    if (pic_.ctb_decoded[static_cast<size_t>(rs)]) return SliceResult::kCorrupt;  // CTBs decoded twice
    const bool tile_start = iCtbAddrTs == 0 || tiles.tile_id[static_cast<size_t>(iCtbAddrTs)] !=
                                                   tiles.tile_id[static_cast<size_t>(iCtbAddrTs - 1)];
    const bool row_start = wpp && rs % w_ctb == 0;
    iCtbAddrRs = rs;
    auto& info = pic_.ctb[static_cast<size_t>(rs)];
    // Filled in before parsing, since DecodeCodingTreeUnit reads deblocking_disabled back from
    // this record and a later dependent segment reads slice_addr_rs.
    info.slice_addr_rs = slice_addr;
    info.slice_index = slice_index;
    info.sao_luma = h.slice_sao_luma_flag;
    info.sao_chroma = h.slice_sao_chroma_flag;
    info.deblocking_disabled = h.slice_deblocking_filter_disabled_flag;
    info.loop_filter_across_slices = h.slice_loop_filter_across_slices_enabled_flag;
    info.beta_offset = static_cast<int8_t>(h.slice_beta_offset);
    info.tc_offset = static_cast<int8_t>(h.slice_tc_offset);

    if (!CabacStartCtu(rs, first, tile_start, row_start, init_type)) return SliceResult::kCorrupt;
    first = false;

    ops_ = &sink_.Begin(rs);
    ops_->header = h_;
    ops_->refs = refs_;
    if (!DecodeCodingTreeUnit(rs)) return SliceResult::kCorrupt;
    // Set only after the whole CTU parsed: the caller counts these marks to learn where the next
    // segment must begin and when the picture is complete.
    pic_.ctb_decoded[static_cast<size_t>(rs)] = 1;
    CompressMotionField(rs);
    sink_.End(rs);
    CabacEndCtu(rs);
    const bool end_of_slice_segment = cabac_.CabacDecodeTerminate() != 0;
    // Looked at once per CTU, by which time the CTU has already gone to the sink; the caller
    // abandons the picture on this result.
    if (cabac_.overrun()) return SliceResult::kCorrupt;
    ++iCtbAddrTs;
    if (end_of_slice_segment) {
      // Taken after the last CTU of every segment, as the next one may turn out to be dependent.
      if (pps_.dependent_slice_segments_enabled_flag) {
        dependent_ctx_ = aucCtxState;
        dependent_palette_ = palette_;
        dependent_ctx_valid_ = true;
      }
      return SliceResult::kOk;
    }
    if (iCtbAddrTs >= ctbs) return SliceResult::kCorrupt;
    const int next_rs = tiles.ctb_addr_ts_to_rs[static_cast<size_t>(iCtbAddrTs)];
    // iCtbAddrTs has already moved on, so this compares the CTB to come with the one just decoded.
    if ((pps_.tiles_enabled_flag &&
         tiles.tile_id[static_cast<size_t>(iCtbAddrTs)] != tiles.tile_id[static_cast<size_t>(iCtbAddrTs - 1)]) ||
        (wpp && next_rs % w_ctb == 0)) {
      // The next substream is found from where the engine stopped, not from entry points in the
      // header.
      if (!cabac_.CabacDecodeTerminate()) return SliceResult::kCorrupt;  // end_of_subset_one_bit
      if (!CabacRestartAtByte(cabac_.BytePositionAfterTerminate())) return SliceResult::kCorrupt;
    }
  }
}

// Context variables (9.3.1): fresh at a slice or tile start, taken over from the CTB above and to the
// right at a wavefront row start, carried on from the previous segment by a dependent segment.
bool SliceDecoder::CabacStartCtu(int rs, bool first, bool tile_start, bool row_start, int init_type) {
  if (!first && !tile_start && !row_start) return true;
  const H265D_SLICE_HEADER& h = *h_;
  const int slice_qp = h.slice_qp;
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  const int x_ctb = (rs % w_ctb) << log2_ctb_;
  const int y_ctb = (rs / w_ctb) << log2_ctb_;
  // A tile start comes first: even a dependent segment gets fresh contexts there. Likewise, one
  // that begins a wavefront row takes the row store below, not dependent_ctx_.
  if (tile_start || (first && !h.dependent_slice_segment_flag)) {
    InitContexts(init_type, slice_qp, aucCtxState.data());
    InitPalettePredictor();
  } else if (row_start) {
    // With 64x64 CTBs, the row starting at (0, 128) asks for the CTB at (64, 64), the one after
    // which CabacEndCtu saved.
    if (Available(x_ctb, y_ctb, x_ctb + (1 << log2_ctb_), y_ctb - (1 << log2_ctb_))) {
      aucCtxState = wpp_ctx_;
      palette_.size = SavedPredictorPaletteSize;
      palette_.entries = SavedPredictorPaletteEntries;
    } else {
      InitContexts(init_type, slice_qp, aucCtxState.data());
      InitPalettePredictor();
    }
  } else {
    if (!dependent_ctx_valid_) return false;  // its predecessor is missing
    aucCtxState = dependent_ctx_;
    palette_ = dependent_palette_;
  }
  // The first quantization group of a slice, a tile or a wavefront row predicts from SliceQpY.
  if (tile_start || row_start || iResetQpPrev || !first) qp_y_prev_ = slice_qp;
  // In the remaining case, a dependent segment starting elsewhere, qp_y_prev_ still holds the
  // value from the segment before.
  return true;
}

// The wavefront store takes the contexts and the palette predictor after the second CTB of a row.
void SliceDecoder::CabacEndCtu(int rs) {
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  // A picture one CTB wide has no second CTB, so nothing is stored; its rows find no CTB above
  // right and initialise instead.
  if (pps_.entropy_coding_sync_enabled_flag && (w_ctb == 1 ? false : rs % w_ctb == 1)) {
    wpp_ctx_ = aucCtxState;
    SavedPredictorPaletteSize = palette_.size;
    SavedPredictorPaletteEntries = palette_.entries;
  }
}

void SliceDecoder::SetupCtuNeighbours(int rx, int ry) {
  ctb_col_ = rx;
  ctb_row_ = ry;
  const int s = 1 << log2_ctb_;
  const int x = rx << log2_ctb_;
  const int y = ry << log2_ctb_;
  // The CTB to the right and those below come later in tile scan, or lie in another tile.
  ctb_near_.fill(false);
  // Lets UpLeftAvailable look up corners inside the CTU as well: a corner off both CTB edges gives
  // 3 + 1 = 4, one on the left edge only gives 3, the left CTB.
  ctb_near_[4] = true;
  ctb_near_[0] = Available(x, y, x - s, y - s);
  ctb_near_[1] = Available(x, y, x, y - s);
  ctb_near_[2] = Available(x, y, x + s, y - s);
  ctb_near_[3] = Available(x, y, x - s, y);
}

bool SliceDecoder::DecodeCodingTreeUnit(int ctb_addr_rs) {
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  const int rx = ctb_addr_rs % w_ctb;
  const int ry = ctb_addr_rs / w_ctb;
  SetupCtuNeighbours(rx, ry);
  ctu_deblocking_off_ = pic_.ctb[static_cast<size_t>(ctb_addr_rs)].deblocking_disabled;
  if (h_->slice_sao_luma_flag || h_->slice_sao_chroma_flag) DecodeSaoSyntax(rx, ry, ctb_addr_rs);
  return DecodeCodingQuadtree(rx << log2_ctb_, ry << log2_ctb_, log2_ctb_, 0);
}

// Each 16x16 block is represented by its top-left 4x4 record: the one at (80, 48) reads column 20
// of row 12 and writes unit 5 of row 3.
void SliceDecoder::CompressMotionField(int ctb_addr_rs) {
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  const int x0 = (ctb_addr_rs % w_ctb) << log2_ctb_;
  const int y0 = (ctb_addr_rs / w_ctb) << log2_ctb_;
  const int x1 = std::min(x0 + (1 << log2_ctb_), width_);
  // Cuts off what overhangs the picture: at height 1080 a 64x64 CTB starting at 1024 keeps the
  // rows at 1024, 1040, 1056 and 1072.
  const int y1 = std::min(y0 + (1 << log2_ctb_), height_);
  const size_t stride16 = static_cast<size_t>(col_motion_.width16);
  for (int y = y0; y < y1; y += 16) {
    for (int x = x0; x < x1; x += 16) {
      const size_t at4 = static_cast<size_t>(y >> 2) * stride4_ + static_cast<size_t>(x >> 2);
      ColMotion& c = col_motion_.units[static_cast<size_t>(y >> 4) * stride16 + static_cast<size_t>(x >> 4)];
      // Reset first, so a block that is not inter predicted, or a list it does not use, keeps
      // nothing from an earlier picture.
      c = ColMotion{};
      if (pic_.blocks[at4].pred_mode != PredMode::kInter) continue;
      const H265D_PU_MOTION& m = pic_.motion[at4];
      for (size_t l = 0; l < 2; ++l) {
        if (!m.Uses(static_cast<int>(l))) continue;
        // The POC and long-term mark are stored instead of the index, which means something only
        // within this slice's lists.
        const RefPicInfo& ref = refs_->refs.list[l][static_cast<size_t>(m.ref_idx[l])];
        c.mv[l] = m.mv[l];
        c.pred_flag[l] = 1;
        c.poc[l] = ref.poc;
        c.long_term[l] = ref.long_term ? 1 : 0;
      }
    }
  }
}

}  // namespace ovx_h265d
