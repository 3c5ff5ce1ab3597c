#include "h264_encoder/slice/slice_coder.h"

#include <algorithm>
#include <cstring>

#include "h264_encoder/nal/nal_output.h"
#include "h264_encoder/preanalysis/pre_analysis.h"
#include "h264_encoder/rate/rate_control.h"
#include "h264_encoder/residual/quant_tables.h"

namespace ovx_h264e {

SliceCoder::SliceCoder(Encoder& enc, SliceContext& ctx) : enc_(enc), ctx_(ctx), dsp_(enc.dsp), cur_(enc.current) {
  p_slice_ = enc.frame_type != IKV264E_FRAME_IDR;
}

// Worst case of one macroblock in CAVLC: 384 levels of at most 28 bits plus headers.
constexpr size_t kMacroblockWorstBytes = 2048;

size_t SliceCoder::SliceBytes() const {
  if (!enc_.pps.cabac) return ctx_.bw.bytes();
  return static_cast<size_t>(cabac_->current - ctx_.bw.start()) + static_cast<size_t>(cabac_->outstanding);
}

bool SliceCoder::SliceFull() const {
  if (mbs_in_slice_ == 0) return false;
  const size_t room = enc_.pps.cabac ? static_cast<size_t>(cabac_->end - cabac_->current) : ctx_.bw.room();
  return room < kMacroblockWorstBytes + 64;
}

// Whether the slice, closed now, would exceed the caller's slice size: the Annex B unit adds its start
// code and header, the skip run and trailing bits, and emulation prevention bytes (allowed for at one
// in 128 bytes, with the exact size checked when the unit is made).
bool SliceCoder::OverSliceLimit() const {
  // The last slice a picture may have runs on to the band's end (or until its buffer is full).
  if (enc_.slice_bytes_limit >= 2147483647 || ctx_.slice_number >= kMaxSlicesPerPicture - 1) return false;
  const int64_t rbsp = static_cast<int64_t>(SliceBytes()) + 8;
  return rbsp + rbsp / 128 + 5 > enc_.slice_bytes_limit;
}

void SliceCoder::EncodeSlices() {
  const Geometry& g = enc_.geo;
  const int first_mb = ctx_.first_row * g.mb_width;
  const int end_mb = ctx_.end_row * g.mb_width;
  ctx_.qp = enc_.picture_qp;
  if (first_mb >= end_mb) return;
  // Screen content may code the band once more at a coarser QP when it came out far above the rate.
  const bool may_recode = enc_.ctrl.iDesktopShare == 1 && enc_.ctrl.iSliceBytes == 0;
  const RateControlState saved_rc = *ctx_.rc;
  bool recoded = false;
  while (true) {
    ctx_.slice_number = 0;
    // The prefix unit of the slice was delivered by the first attempt.
    CodeSlices(first_mb, end_mb, !recoded);
    if (!may_recode || recoded || !RecodeAtCoarserQp(saved_rc)) break;
    recoded = true;
  }
  EndSlice(end_mb - 1);
}

bool SliceCoder::RecodeAtCoarserQp(const RateControlState& saved_rc) {
  // Units already delivered after a split cannot be taken back.
  if (ctx_.slice_number != 0) return false;
  const int64_t bits = (static_cast<int64_t>(SliceBytes()) + 1) * 8;
  const int peak = static_cast<int>(std::min(static_cast<double>(enc_.ctrl.fPeakRatio), kRatePeakRatioCeiling));
  int64_t limit = std::max<int64_t>(enc_.bitrate_bps, 160000) * peak * 11 / 10;
  if (bits <= limit) return false;
  const int lo = static_cast<int>(ctx_.rc->qp_min), hi = static_cast<int>(ctx_.rc->qp_max);
  int qp = ctx_.qp;
  while (qp < hi && qp > lo) {
    limit = limit * 9 / 8;
    ++qp;
    if (bits <= limit) break;
  }
  qp = std::clamp(qp, lo, hi);
  // A band kept as coded keeps its accounting; only one coded again starts from the saved record.
  if (qp <= ctx_.qp) return false;
  *ctx_.rc = saved_rc;
  for (int r = ctx_.first_row; r < ctx_.end_row; ++r) ctx_.rc->cur_rows.bits[r] = 0;
  ctx_.qp = qp;
  ctx_.rc->picture_qp = qp;
  ctx_.rc->row_qp = static_cast<float>(qp);
  return true;
}

void SliceCoder::CodeSlices(int first_mb, int end_mb, bool prefix) {
  const Geometry& g = enc_.geo;
  StartSlice(first_mb, prefix);
  const bool cabac = enc_.pps.cabac;
  // The search vectors of the rows above the band are never read; clear them so that every run reads
  // the same values.
  for (MotionVector* row : ctx_.search_mv)
    std::fill(row, row + static_cast<size_t>(g.mb_width) * kMaxReferences, MotionVector{});
  auto bits_so_far = [&] { return cabac ? CabacBitCount(*cabac_) : static_cast<int64_t>(ctx_.bw.bits()); };
  for (int addr = first_mb; addr < end_mb; ++addr) {
    if (SliceFull()) {
      EndSlice(addr);
      ++ctx_.slice_number;
      StartSlice(addr, true);
    }
    const int mbx = addr % g.mb_width, mby = addr / g.mb_width;
    const int qp = RateControlMbQp(*ctx_.rc, 0.0f, &ctx_.qp, enc_.reference_picture);
    // A macroblock that would take the slice past its size is taken back and coded again as the first
    // of a new slice, whose neighbours differ.
    const BitWriter saved_bw = ctx_.bw;
    const int saved_skip_run = skip_run_;
    const int saved_qp = last_qp_;
    const bool saved_dqp = prev_dqp_nonzero_;
    int64_t bits_before = 0;
    if (cabac) saved_cabac_ = *cabac_;
    // A carry may still reach the byte before the coder's position; keep it to undo that too.
    const uint8_t saved_last_byte = cabac && cabac_->current > cabac_->start ? cabac_->current[-1] : 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      LoadMacroblock(mbx, mby, qp);
      AnalyseMacroblock();
      EncodeMb();
      bits_before = bits_so_far();
      WriteMacroblock();
      if (attempt == 1 || mbs_in_slice_ == 0 || !OverSliceLimit()) break;
      ctx_.bw = saved_bw;
      skip_run_ = saved_skip_run;
      last_qp_ = saved_qp;
      prev_dqp_nonzero_ = saved_dqp;
      if (cabac) {
        *cabac_ = saved_cabac_;
        if (cabac_->current > cabac_->start) cabac_->current[-1] = saved_last_byte;
      }
      EndSlice(addr);
      ++ctx_.slice_number;
      StartSlice(addr, true);
    }
    RateControlRow(ctx_, *ctx_.rc, bits_so_far() - bits_before, mbx, mby);
    StoreMacroblock();
    ++mbs_in_slice_;
    if (mbx == g.mb_width - 1) SwapRowBuffers();
  }
}

void WritePrefixNal(BitWriter& bw, bool idr, int temporal_id, int nal_ref_idc) {
  bw.PutBit(1);  // svc_extension_flag
  bw.PutBit(idr ? 1 : 0);
  bw.BitstreamPutBits(6, 0);  // priority_id
  bw.PutBit(1);               // no_inter_layer_pred_flag
  bw.BitstreamPutBits(3, 0);  // dependency_id
  bw.BitstreamPutBits(4, 0);  // quality_id
  bw.BitstreamPutBits(3, static_cast<uint32_t>(temporal_id));
  bw.PutBit(0);  // use_ref_base_pic_flag
  bw.PutBit(0);  // discardable_flag
  bw.PutBit(1);  // output_flag
  bw.BitstreamPutBits(2, 3);
  if (nal_ref_idc != 0) {
    bw.PutBit(0);  // store_ref_base_pic_flag
    bw.PutBit(0);  // additional_prefix_nal_unit_extension_flag
  }
  bw.PutTrailingBits();
}

void SliceCoder::AnalyseMacroblock() {
  // A picture that the pre-analysis found to be nearly all new content is coded intra throughout, and
  // every intra_refresh-th macroblock of a P picture, from the picture's phase on.
  const bool refresh = enc_.intra_refresh > 0 && mb_.addr % enc_.intra_refresh == enc_.intra_refresh_phase;
  if (p_slice_ && !enc_.pa->all_intra && !refresh) {
    CommitMbDecision(AnalyseMbP());
  } else {
    AnalyseMbIntra();
  }
}

void SliceCoder::StartSlice(int first_mb, bool prefix) {
  slice_id_ = SliceTag(ctx_.index, ctx_.slice_number);
  ResetMbNeighbours(first_mb, ctx_.qp);
  skip_run_ = 0;
  mbs_in_slice_ = 0;
  if (enc_.ctrl.svc_extension_flag && prefix) {
    NalBegin(ctx_, 14, enc_.nal_ref_idc);
    WritePrefixNal(ctx_.bw, enc_.frame_type == IKV264E_FRAME_IDR, enc_.temporal_id, enc_.nal_ref_idc);
    ctx_.bits += NalEnd(ctx_, ctx_.slice_number == 0, ctx_.slice_number == 0, first_mb == enc_.geo.mb_count - 1);
  }
  NalBegin(ctx_, enc_.frame_type == IKV264E_FRAME_IDR ? 5 : 1, enc_.nal_ref_idc);
  WriteSliceHeader(first_mb);
  if (enc_.pps.cabac) {
    ctx_.bw.AlignWithOnes();  // cabac_alignment_one_bit
    CabacInitEngine(*cabac_, ctx_.bw.current(), ctx_.bw.end());
    CabacInitContexts(*cabac_, p_slice_ ? 1 : 0, ctx_.qp);
  }
}

// The neighbour state of a slice's first macroblock: no neighbour before `first_mb` is available, and
// mb_qp_delta counts from the slice QP.
void SliceCoder::ResetMbNeighbours(int first_mb, int qp) {
  slice_first_mb_ = first_mb;
  last_qp_ = qp;
  prev_dqp_nonzero_ = false;
}

void SliceCoder::WriteSliceHeader(int first_mb) {
  BitWriter& bw = ctx_.bw;
  const bool idr = enc_.frame_type == IKV264E_FRAME_IDR;
  bw.BitstreamPutUe(static_cast<uint32_t>(first_mb));
  bw.BitstreamPutUe(p_slice_ ? 5 : 7);
  bw.BitstreamPutUe(0);  // pic_parameter_set_id
  bw.BitstreamPutBits(enc_.sps.log2_max_frame_num, static_cast<uint32_t>(enc_.frame_num));
  if (idr) bw.BitstreamPutUe(static_cast<uint32_t>(enc_.idr_counter));
  bw.BitstreamPutBits(16, static_cast<uint32_t>(enc_.poc) & 0xFFFF);
  if (p_slice_) {
    bw.PutBit(1);  // num_ref_idx_active_override_flag
    bw.BitstreamPutUe(static_cast<uint32_t>(enc_.ref_count > 0 ? enc_.ref_count - 1 : 0));
    const bool modify = enc_.use_ltr || enc_.short_list_reordered;
    bw.PutBit(modify ? 1 : 0);
    if (modify) WriteRefPicListModification();
  }
  if (enc_.nal_ref_idc != 0) {
    if (idr) {
      // Pictures are shown as they are decoded (max_num_reorder_frames 0): none waits to be output, and
      // a decoder that must drop its buffer at a new picture size infers the flag itself.
      bw.PutBit(0);                                         // no_output_of_prior_pics_flag
      bw.PutBit(enc_.init.iLongTermRefFrmCnt > 0 ? 1 : 0);  // long_term_reference_flag
    } else if (!enc_.mark_ltr) {
      bw.PutBit(0);  // sliding window
    } else {
      bw.PutBit(1);  // adaptive_ref_pic_marking_mode_flag
      WriteDecRefPicMarking();
    }
  }
  if (enc_.pps.cabac && p_slice_) bw.BitstreamPutUe(0);  // cabac_init_idc
  bw.BitstreamPutSe(ctx_.qp - 26);
  bw.BitstreamPutUe(0);  // disable_deblocking_filter_idc
  bw.BitstreamPutSe(0);
  bw.BitstreamPutSe(0);
}

void SliceCoder::WriteRefPicListModification() {
  BitWriter& bw = ctx_.bw;
  for (int i = 0; i < enc_.ref_count; ++i) {
    const FrameRecord* r = enc_.refs[i];
    if (r->iMarking == kLongTerm) {
      bw.BitstreamPutUe(2);
      bw.BitstreamPutUe(static_cast<uint32_t>(r->iLongTermIdx));
    } else {
      // Short-term entries in list order: the difference to the previous predicted picture number.
      const int prev = i == 0 ? enc_.frame_num : enc_.refs[i - 1]->iFrameNum;
      int diff = prev - r->iFrameNum;
      const int wrap = 1 << enc_.sps.log2_max_frame_num;
      if (diff <= 0) diff += wrap;
      bw.BitstreamPutUe(0);
      bw.BitstreamPutUe(static_cast<uint32_t>(diff - 1));
    }
  }
  bw.BitstreamPutUe(3);
}

void SliceCoder::WriteDecRefPicMarking() {
  BitWriter& bw = ctx_.bw;
  if (enc_.unmark_short) {
    const int wrap = 1 << enc_.sps.log2_max_frame_num;
    const int diff = (enc_.frame_num - enc_.unmark_short->iFrameNum + wrap) % wrap;
    bw.BitstreamPutUe(1);
    bw.BitstreamPutUe(static_cast<uint32_t>(diff - 1));
  }
  if (enc_.raise_max_long_term_frame_idx) {
    bw.BitstreamPutUe(4);
    bw.BitstreamPutUe(static_cast<uint32_t>(enc_.refs_in_use.long_term));  // max_long_term_frame_idx_plus1
  }
  bw.BitstreamPutUe(6);
  bw.BitstreamPutUe(static_cast<uint32_t>(enc_.current->iLongTermIdx));
  bw.BitstreamPutUe(0);
}

// `current_mb` is the macroblock being coded when the slice closes: the band's last one, or the one that
// no longer fits and opens the next slice. Only a unit finished at the picture's last macroblock is its
// last part.
void SliceCoder::EndSlice(int current_mb) {
  if (enc_.pps.cabac) {
    CabacEncodeTerminate(*cabac_, 1);  // end_of_slice_flag; the flush carries the stop bit
    CabacFlush(*cabac_);
    ctx_.bw.SetCurrent(cabac_->current);
  } else {
    if (skip_run_ > 0) WriteSkipRun();
    ctx_.bw.PutTrailingBits();
  }
  const bool last = current_mb == enc_.geo.mb_count - 1;
  ctx_.bits += NalEnd(ctx_, ctx_.slice_number == 0, ctx_.slice_number == 0, last);
}

void SliceCoder::LoadMacroblock(int mbx, int mby, int qp) {
  const Geometry& g = enc_.geo;
  mb_.mbx = mbx;
  mb_.mby = mby;
  mb_.addr = mby * g.mb_width + mbx;
  mb_.qp = qp;
  mb_.qpc = ChromaQp(mb_.qp, enc_.pps.chroma_qp_index_offset);
  mb_.lambda = Lambda(mb_.qp);
  mb_.transform_8x8 = false;
  mb_.dc_flags = 0;
  mb_.cbp_luma = mb_.cbp_chroma = 0;
  mb_.nz_luma = 0;
  const int ss = enc_.src_stride;
  dsp_.Copy16(mb_.enc, kEncStride, enc_.src_y + mby * 16 * ss + mbx * 16, ss, 16);
  const int cs = ss / 2;
  dsp_.Copy8(mb_.enc + kEncU, kEncStride, enc_.src_u + mby * 8 * cs + mbx * 8, cs, 8);
  dsp_.Copy8(mb_.enc + kEncV, kEncStride, enc_.src_v + mby * 8 * cs + mbx * 8, cs, 8);
  LoadNeighbours();
  LoadIntraNeighbours();
}

void SliceCoder::LoadNeighbours() {
  const Geometry& g = enc_.geo;
  const int addr = mb_.addr;
  Neighbours& nb = mb_.nb;
  const RowRecord* m = cur_->mb;
  // A slice is a run of macroblocks in raster order coded by this context, so a neighbour belongs to it
  // exactly when it is not before the slice's first macroblock; neighbours of other bands are never read.
  const auto in_slice = [&](int n) { return n >= slice_first_mb_; };
  nb.left = (mb_.mbx > 0 && in_slice(addr - 1)) ? &m[addr - 1] : nullptr;
  nb.top = (mb_.mby > 0 && in_slice(addr - g.mb_width)) ? &m[addr - g.mb_width] : nullptr;
  nb.top_right = (mb_.mby > 0 && mb_.mbx + 1 < g.mb_width && in_slice(addr - g.mb_width + 1))
                     ? &m[addr - g.mb_width + 1]
                     : nullptr;
  nb.top_left = (mb_.mby > 0 && mb_.mbx > 0 && in_slice(addr - g.mb_width - 1)) ? &m[addr - g.mb_width - 1] : nullptr;
}

// Reconstructed neighbours of the current picture (not yet deblocked) into the buffer.
void SliceCoder::LoadIntraNeighbours() {
  const Geometry& g = enc_.geo;
  const Neighbours& nb = mb_.nb;
  const int ls = g.luma_stride;
  const uint8_t* y0 = cur_->luma[0] + mb_.mby * 16 * ls + mb_.mbx * 16;
  uint8_t* r = mb_.rec_luma();
  if (nb.top) {
    std::memcpy(r - kRecStride, y0 - ls, 16);
    // Eight samples right of the row above: the 8x8 predictors read them all, the 4x4 ones four.
    if (nb.top_right) {
      std::memcpy(r - kRecStride + 16, y0 - ls + 16, 8);
    } else {
      std::memset(r - kRecStride + 16, y0[-ls + 15], 8);
    }
  }
  if (nb.top_left) r[-kRecStride - 1] = y0[-ls - 1];
  if (nb.left)
    for (int y = 0; y < 16; ++y) r[y * kRecStride - 1] = y0[y * ls - 1];
  const int cs = g.chroma_stride;
  const uint8_t* c0 = cur_->chroma + mb_.mby * 8 * cs + mb_.mbx * 16;
  uint8_t* u = mb_.rec_u();
  uint8_t* v = mb_.rec_v();
  if (nb.top) {
    for (int k = 0; k < 8; ++k) {
      u[k - kRecStride] = c0[2 * k - cs];
      v[k - kRecStride] = c0[2 * k + 1 - cs];
    }
  }
  if (nb.top_left) {
    u[-kRecStride - 1] = c0[-cs - 2];
    v[-kRecStride - 1] = c0[-cs - 1];
  }
  if (nb.left) {
    for (int y = 0; y < 8; ++y) {
      u[y * kRecStride - 1] = c0[y * cs - 2];
      v[y * kRecStride - 1] = c0[y * cs - 1];
    }
  }
}

void SliceCoder::StoreMacroblock() {
  const Geometry& g = enc_.geo;
  uint8_t* y0 = cur_->luma[0] + mb_.mby * 16 * g.luma_stride + mb_.mbx * 16;
  dsp_.Copy16(y0, g.luma_stride, mb_.rec_luma(), kRecStride, 16);
  uint8_t* c0 = cur_->chroma + mb_.mby * 8 * g.chroma_stride + mb_.mbx * 16;
  dsp_.StoreInterleaveChroma(c0, g.chroma_stride, mb_.rec_u(), mb_.rec_v(), 8);
  RowRecord& info = cur_->mb[mb_.addr];
  info.type = mb_.type;
  info.qp = static_cast<int8_t>(mb_.qp);
  info.ref = static_cast<int8_t>(IsIntra(mb_.type) ? -1 : mb_.ref);
  info.transform_8x8 = mb_.transform_8x8 ? 1 : 0;
  info.slice = slice_id_;
  info.nz_luma = mb_.nz_luma;
  info.mv = IsIntra(mb_.type) ? MotionVector{} : mb_.mv;
  std::memcpy(info.total_coeff, mb_.total_coeff, sizeof info.total_coeff);
  info.cbp = mb_.type == kMbPSkip ? 0 : static_cast<uint8_t>(mb_.cbp_luma | (mb_.cbp_chroma << 4));
  info.dc_flags = mb_.type == kMbPSkip ? 0 : mb_.dc_flags;
  info.chroma_mode = IsIntra(mb_.type) ? static_cast<int8_t>(mb_.chroma_mode) : static_cast<int8_t>(0);
  info.mvd = mb_.type == kMbP16x16
                 ? MotionVector{static_cast<int16_t>(mb_.mv.x - mb_.mvp.x), static_cast<int16_t>(mb_.mv.y - mb_.mvp.y)}
                 : MotionVector{};
  const bool nxn = mb_.type == kMbI4x4 || mb_.type == kMbI8x8;
  if (nxn) {
    std::memcpy(info.intra4x4, mb_.i4_modes, sizeof info.intra4x4);
  } else {
    std::memset(info.intra4x4, 2, sizeof info.intra4x4);  // DC, as 8.3.1.1 takes a neighbour without NxN modes
  }
  if (mb_.type != kMbPSkip) last_qp_ = mb_.qp;
}

}  // namespace ovx_h264e
