#include "h265_decoder/ctu/slice_decoder.h"

#include <algorithm>

#include "h265_common/qp_tables.h"
#include "h265_decoder/ctu/block_fill.h"
#include "h265_decoder/kernels/transform.h"

namespace ovx_h265d {
namespace {

using namespace ovx_h265;  // NOLINT: the context offsets read as the standard's syntax element names

constexpr int kPlanar = 0;
constexpr int kDc = 1;
constexpr int kVertical = 26;
constexpr int kHorizontal = 10;

// (8-283) for 8-bit samples: a predicted QP (0 to 51) plus a delta (-26 to 25) wraps into 0 to 51.
int WrapQp(int qp) {
  qp += qp < 0 ? 52 : 0;
  return qp >= 52 ? qp - 52 : qp;
}

}  // namespace

void SliceDecoder::DecodeSaoSyntax(int rx, int ry, int ctb_addr_rs) {
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  const auto& tiles = sets_.tiles;
  const int slice_addr = pic_.ctb[static_cast<size_t>(ctb_addr_rs)].slice_addr_rs;
  const auto tile_of = [&](int rs) {
    return tiles.tile_id[static_cast<size_t>(tiles.ctb_addr_rs_to_ts[static_cast<size_t>(rs)])];
  };
  SaoParams& sao = pic_.SaoParamMap[static_cast<size_t>(ctb_addr_rs)];
  // The left and upper CTBs count only inside the same slice and tile.
  if (rx > 0) {
    const bool in_slice = ctb_addr_rs > slice_addr;
    if (in_slice && tile_of(ctb_addr_rs - 1) == tile_of(ctb_addr_rs) && Bin(kCtxSaoMergeFlag)) {
      sao = pic_.SaoParamMap[static_cast<size_t>(ctb_addr_rs - 1)];
      return;
    }
  }
  if (ry > 0) {
    const int up = ctb_addr_rs - w_ctb;
    const bool in_slice = up >= slice_addr;
    if (in_slice && tile_of(up) == tile_of(ctb_addr_rs) && Bin(kCtxSaoMergeFlag)) {
      sao = pic_.SaoParamMap[static_cast<size_t>(up)];
      return;
    }
  }
  sao = SaoParams{};
  for (int c = 0; c < 3; ++c) {
    if (!(c == 0 ? h_->slice_sao_luma_flag : h_->slice_sao_chroma_flag)) continue;
    if (c == 2) {
      sao.type_idx[2] = sao.type_idx[1];
      sao.eo_class[2] = sao.eo_class[1];
    } else {
      int type = 0;
      if (Bin(kCtxSaoTypeIdx)) type = Bypass() ? 2 : 1;
      sao.type_idx[c] = static_cast<uint8_t>(type);
    }
    if (sao.type_idx[c] == 0) continue;
    int abs_values[4];
    for (int& v : abs_values) {
      v = 0;
      while (v < 7 && Bypass()) ++v;  // TR with cMax (1 << (Min(bitDepth, 10) - 5)) - 1
    }
    if (sao.type_idx[c] == 1) {
      for (int i = 0; i < 4; ++i)
        if (abs_values[i] && Bypass()) abs_values[i] = -abs_values[i];
      sao.band_position[c] = static_cast<uint8_t>(BypassBits(5));
    } else {
      abs_values[2] = -abs_values[2];
      abs_values[3] = -abs_values[3];
      if (c == 0) sao.eo_class[0] = static_cast<uint8_t>(BypassBits(2));
      if (c == 1) sao.eo_class[1] = static_cast<uint8_t>(BypassBits(2));
    }
    for (int i = 0; i < 4; ++i) sao.offset[c][i] = static_cast<int8_t>(abs_values[i]);
  }
}

void SliceDecoder::DeriveQpPred(int x0, int y0) {
  iIsCuQpDeltaCoded = false;
  iCuQpDeltaVal = 0;
  // 8.6.1: the left and upper neighbours count only inside the current CTB.
  const int mask = (1 << log2_ctb_) - 1;
  const int qp_a = (x0 & mask) ? Block(x0 - 1, y0).qp_y : qp_y_prev_;
  const int qp_b = (y0 & mask) ? Block(x0, y0 - 1).qp_y : qp_y_prev_;
  qp_y_pred_ = (qp_a + qp_b + 1) >> 1;
}

[[gnu::always_inline]] inline void SliceDecoder::DeriveQpY(int cu_qp_delta_val) {
  SetQp(WrapQp(qp_y_pred_ + cu_qp_delta_val));
}

// The chroma offsets are fixed per slice.
void SliceDecoder::DeriveCuQps(int qp_y) {
  qp_chroma_of_ = qp_y;
  const auto chroma = [&](int offset) {
    const int qpi = std::clamp(qp_y + offset, 0, 57);
    return ChromaQp420(qpi);
  };
  qp_cb_ = chroma(pps_.pps_cb_qp_offset + h_->slice_cb_qp_offset);
  qp_cr_ = chroma(pps_.pps_cr_qp_offset + h_->slice_cr_qp_offset);
}

void SliceDecoder::SetBlocksQp(int x0, int y0, int size) {
  const int x_end = std::min(x0 + size, width_);
  const int y_end = std::min(y0 + size, height_);
  const int cols = (x_end - x0 + 3) >> 2;
  BlockInfo* row = &Block(x0, y0);
  for (int y = y0; y < y_end; y += 4, row += stride4_)
    for (int c = 0; c < cols; ++c) row[c].qp_y = static_cast<int8_t>(qp_y_);
}

bool SliceDecoder::DecodeCodingQuadtree(int x0, int y0, int log2_size, int depth) {
  const int size = 1 << log2_size;
  // A block of the smallest size is a coding unit; a larger one that crosses the picture's edge splits.
  bool split = false;
  if (log2_size > min_cb_log2_) {
    if (x0 + size <= width_ && y0 + size <= height_) {
      // Without branches: an unavailable neighbour reads the block's own record, and counts for nothing.
      const bool left = LeftAvailable(x0);
      const bool up = UpAvailable(y0);
      const BlockInfo* const cur = &Block(x0, y0);
      const int ctx_inc = static_cast<int>(left & (cur[-static_cast<ptrdiff_t>(left)].CtDepthMap > depth)) +
                          static_cast<int>(up & (cur[-static_cast<ptrdiff_t>(up * stride4_)].CtDepthMap > depth));
      split = Bin(kCtxSplitCuFlag + ctx_inc) != 0;
    } else {
      split = true;
    }
  }
  if (log2_size >= log2_min_cu_qp_delta_) DeriveQpPred(x0, y0);
  if (split) {
    // The four quarters in z-order, each only if its corner lies in the picture.
    const int x1 = x0 + (size >> 1);
    const int y1 = y0 + (size >> 1);
    const bool left_in = x0 < width_;
    const bool top_in = y0 < height_;
    const bool right_in = x1 < width_;
    const bool bottom_in = y1 < height_;
    const int log2_half = log2_size - 1;
    if (left_in && top_in && !DecodeCodingQuadtree(x0, y0, log2_half, depth + 1)) return false;
    if (right_in && top_in && !DecodeCodingQuadtree(x1, y0, log2_half, depth + 1)) return false;
    if (left_in && bottom_in && !DecodeCodingQuadtree(x0, y1, log2_half, depth + 1)) return false;
    return !(right_in && bottom_in) || DecodeCodingQuadtree(x1, y1, log2_half, depth + 1);
  }
  // CtDepth of this coding unit, for the split contexts of the blocks that follow: written with the rest
  // of the unit's block records.
  iCtDepth = depth;
  return DecodeCodingUnit(x0, y0, log2_size);
}

[[gnu::always_inline]] inline bool SliceDecoder::DecodeCodingUnit(int x0, int y0, int log2_size) {
  const int size = 1 << log2_size;
  cu_.x0 = x0;
  cu_.y0 = y0;
  cu_.log2CbSize = log2_size;
  cu_.cu_transquant_bypass_flag = pps_.transquant_bypass_enabled_flag && Bin(kCtxCuTransquantBypassFlag);
  // (8-283): a delta coded earlier in the quantization group applies to this unit too, wrapping.
  DeriveQpY(iCuQpDeltaVal);
  if (!h_->IsIntra()) {
    const bool left = LeftAvailable(x0);
    const bool up = UpAvailable(y0);
    const BlockInfo* const cur = &Block(x0, y0);
    const int ctx_inc = (left & cur[-static_cast<ptrdiff_t>(left)].SkipFlagMap) +
                        (up & cur[-static_cast<ptrdiff_t>(up * stride4_)].SkipFlagMap);
    const bool skip = Bin(kCtxCuSkipFlag + ctx_inc) != 0;
    if (skip || !Bin(kCtxPredModeFlag)) {
      CountCu(skip ? kCuCountSkipOrPalette : kCuCountInter, log2_size);
      const int qp_before = qp_y_;
      const bool ok = InterCodingUnit(x0, y0, log2_size, skip);
      if (qp_y_ != qp_before) SetBlocksQp(x0, y0, size);
      qp_y_prev_ = qp_y_;
      return ok;
    }
  }
  cu_.intra = true;
  cu_.interSplitFlag = false;
  int part_nxn = 0;
  const bool palette = sps_.palette_mode_enabled_flag && log2_size <= max_tb_log2_ && Bin(kCtxPaletteModeFlag);
  if (!palette && log2_size == min_cb_log2_) part_nxn = Bin(kCtxPartMode) ? 0 : 1;
  BlockInfo record;
  record.pred_mode = PredMode::kIntra;
  record.intra_mode = 1;  // what later units see of a palette or PCM unit; intra modes overwrite it
  record.qp_y = static_cast<int8_t>(qp_y_);
  record.CtDepthMap = static_cast<uint8_t>(iCtDepth);
  record.no_filter = cu_.cu_transquant_bypass_flag;
  record.palette = palette;
  const int qp_before = qp_y_;
  const auto fill_records = [&]() __attribute__((always_inline)) {
    // The decoded part of the CU, for the neighbours that look at it: all of it, for a coding unit of
    // a valid stream.
    const int n4 = size >> 2;
    const int cols = x0 + size > width_ ? (width_ - x0 + 3) >> 2 : n4;
    const int rows = y0 + size > height_ ? (height_ - y0 + 3) >> 2 : n4;
    FillRecordRect(&Block(x0, y0), stride4_, cols, rows, record);
  };
  MarkEdgeSides(x0, y0, size, size, 0);
  if (palette) {
    fill_records();
    CountCu(kCuCountSkipOrPalette, log2_size);
    DeblockBsBlock(x0, y0, size, size, kEdgeTu);
    const bool ok = PaletteCodingUnit(x0, y0, log2_size);
    if (qp_y_ != qp_before) SetBlocksQp(x0, y0, size);
    qp_y_prev_ = qp_y_;
    return ok;
  }
  bool pcm = false;
  if (!part_nxn && sps_.pcm_enabled_flag && log2_size >= static_cast<int>(sps_.log2_min_pcm_coding_block_size) &&
      log2_size <=
          static_cast<int>(sps_.log2_min_pcm_coding_block_size + sps_.log2_diff_max_min_pcm_luma_coding_block_size))
    pcm = cabac_.CabacDecodeTerminate() != 0;
  DeblockBsBlock(x0, y0, size, size, kEdgeTu);
  if (pcm) {
    CountCu(kCuCountPcm, log2_size);
  } else if (part_nxn) {
    pic_.cu_count[kCuCountIntraNxN] += 4;
  } else {
    CountCu(kCuCountIntra, log2_size);
  }
  bool ok = true;
  if (pcm) {
    fill_records();
    ok = DecodePcmSamples(x0, y0, log2_size);
  } else {
    // The records take the unit's one mode with the rest (its candidates lie outside it); the four
    // parts of an NxN unit read each other's, so they write theirs into the records one by one.
    if (part_nxn) fill_records();
    const int mode = DeriveIntraLumaMode(x0, y0, log2_size, part_nxn ? 4 : 1);
    if (!part_nxn) {
      record.intra_mode = static_cast<uint8_t>(mode);
      fill_records();
    }
    cu_.IntraSplitFlag = part_nxn != 0;
    cu_.MaxTrafoDepth = static_cast<int>(sps_.max_transform_hierarchy_depth_intra) + (cu_.IntraSplitFlag ? 1 : 0);
    ok = DecodeTransformTree(x0, y0, log2_size, 0, 0);
  }
  if (qp_y_ != qp_before) SetBlocksQp(x0, y0, size);
  qp_y_prev_ = qp_y_;
  return ok;
}

bool SliceDecoder::DecodePcmSamples(int x0, int y0, int log2_size) {
  const size_t start = engine_base_ + cabac_.BytePositionAfterTerminate();
  const int n = 1 << log2_size;
  const int bits_y = static_cast<int>(sps_.pcm_bit_depth_luma);
  const int bits_c = static_cast<int>(sps_.pcm_sample_bit_depth_chroma);
  const size_t total_bits = static_cast<size_t>(n * n) * bits_y + static_cast<size_t>(n * n / 2) * bits_c;
  const size_t bytes = (total_bits + 7) / 8;
  if (start > data_.size() || data_.size() - start < bytes) return false;
  H265D_BITSTREAM reader(data_.subspan(start, bytes));
  // The samples of each plane in raster order, scaled to 8 bits, then written by the block's kernel.
  int16_t samples[32 * 32];
  const auto plane = [&](int c, int size, int log2, int bits) {
    for (int i = 0; i < size * size; ++i) samples[i] = static_cast<int16_t>(reader.ReadBits(bits) << (8 - bits));
    const int shift = c ? 1 : 0;
    Plane& p = frame_.planes[static_cast<size_t>(c)];
    dsp_.pfnPcmCopy[log2 - 2](samples, p.At(x0 >> shift, y0 >> shift), p.stride);
  };
  plane(0, n, log2_size, bits_y);
  plane(1, n / 2, log2_size - 1, bits_c);
  plane(2, n / 2, log2_size - 1, bits_c);
  if (sps_.pcm_loop_filter_disabled_flag) {
    for (int y = y0; y < y0 + n; y += 4)
      for (int x = x0; x < x0 + n; x += 4) Block(x, y).no_filter = 1;
  }
  engine_base_ = start + bytes;
  return cabac_.CabacInitAt(data_.subspan(engine_base_));
}

int SliceDecoder::DeriveIntraLumaMode(int x0, int y0, int log2_size, int parts) {
  const int pb = parts == 4 ? (1 << (log2_size - 1)) : (1 << log2_size);
  int prev_flag[4];
  for (int i = 0; i < parts; ++i) prev_flag[i] = Bin(kCtxPrevIntraLumaPredFlag);
  for (int i = 0; i < parts; ++i) {
    const int x = x0 + (i & 1) * pb;
    const int y = y0 + (i >> 1) * pb;
    // 8.4.2: candidates from the left and upper blocks; the upper one only inside this CTB row, where
    // it is always available. PCM units keep the DC mode of their coding unit's record.
    const auto candidate = [](const BlockInfo& n) {
      return n.pred_mode != PredMode::kIntra ? kDc : static_cast<int>(n.intra_mode);
    };
    const int a = LeftAvailable(x) ? candidate(Block(x - 1, y)) : kDc;
    const int b = (y & ctb_mask_) != 0 ? candidate(Block(x, y - 1)) : kDc;
    int cand[3];
    if (a == b) {
      if (a < 2) {
        cand[0] = kPlanar;
        cand[1] = kDc;
        cand[2] = kVertical;
      } else {
        cand[0] = a;
        cand[1] = 2 + ((a + 29) % 32);
        cand[2] = 2 + ((a - 2 + 1) % 32);
      }
    } else {
      cand[0] = a;
      cand[1] = b;
      cand[2] = (a != kPlanar && b != kPlanar) ? kPlanar : (a != kDc && b != kDc) ? kDc : kVertical;
    }
    int mode;
    if (prev_flag[i]) {
      const int mpm_idx = Bypass() ? (Bypass() ? 2 : 1) : 0;
      mode = cand[mpm_idx];
    } else {
      mode = static_cast<int>(BypassBits(5));
      // The candidates in increasing order, each lifting the modes from it up by one.
      const int lo = std::min(cand[0], cand[1]);
      const int hi = std::max(cand[0], cand[1]);
      const int first = std::min(lo, cand[2]);
      const int last = std::max(hi, cand[2]);
      const int middle = std::max(lo, std::min(hi, cand[2]));
      mode += mode >= first;
      mode += mode >= middle;
      mode += mode >= last;
    }
    cu_.IntraPredModeY[static_cast<size_t>(i)] = mode;
    if (parts == 4 && pb == 4) {
      // One record: the part of an 8x8 unit, the usual NxN case.
      if (x < width_ && y < height_) Block(x, y).intra_mode = static_cast<uint8_t>(mode);
    } else if (parts == 4) {
      const int cols = (std::min(x + pb, width_) - x + 3) >> 2;
      const int rows = (std::min(y + pb, height_) - y + 3) >> 2;
      BlockInfo* row = &Block(x, y);
      for (int r = 0; r < rows; ++r, row += sets_.width4)
        for (int c = 0; c < cols; ++c) row[c].intra_mode = static_cast<uint8_t>(mode);
    }
  }
  int chroma = 4;
  if (Bin(kCtxIntraChromaPredMode)) chroma = static_cast<int>(BypassBits(2));
  const int luma = cu_.IntraPredModeY[0];
  static constexpr int kChromaModes[4] = {kPlanar, kVertical, kHorizontal, kDc};
  if (chroma == 4) {
    cu_.IntraPredModeC = luma;
  } else {
    cu_.IntraPredModeC = kChromaModes[chroma] == luma ? 34 : kChromaModes[chroma];
  }
  return luma;
}

bool SliceDecoder::DecodeCuQpDeltaAbs() {
  int value = 0;
  while (value < 5 && Bin(kCtxCuQpDeltaAbs + (value == 0 ? 0 : 1))) ++value;
  if (value == 5) value += static_cast<int>(std::min<uint32_t>(ExpGolombBypass(0), 64));
  if (value && Bypass()) value = -value;
  if (value < -26 || value > 25) return false;
  iIsCuQpDeltaCoded = true;
  iCuQpDeltaVal = value;
  DeriveQpY(value);
  return true;
}

}  // namespace ovx_h265d
