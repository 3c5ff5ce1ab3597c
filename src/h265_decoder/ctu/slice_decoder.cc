#include "h265_decoder/ctu/slice_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bitstream/bit_reader.h"
#include "h265_common/qp_tables.h"
#include "h265_common/scan_tables.h"
#include "h265_decoder/ctu/block_fill.h"
#include "h265_decoder/ctu/motion_rules.h"
#include "h265_decoder/recon/transform.h"

namespace ovx_h265d {
namespace {

using namespace ovx_h265;  // NOLINT: the context offsets read as the standard's syntax element names

constexpr int kPlanar = 0;
constexpr int kDc = 1;
constexpr int kVertical = 26;
constexpr int kHorizontal = 10;

const ScanPos* SubBlockScan(int log2_sb, int scan_idx) {
  switch (log2_sb) {
    case 0:  // a 1x1 scan: only entry 0 of the 2x2 one is used
    case 1:
      return kScan2x2[scan_idx].data();
    case 2:
      return kScan4x4[scan_idx].data();
    default:
      return kScan8x8[scan_idx].data();
  }
}

// sig_coeff_flag contexts (9.3.4.2.5) by scan position within a 4x4 sub-block, for each scanIdx: the 4x4
// transform block's own map, and for larger blocks the pattern of the coded sub-blocks to the right
// (bit 0) and below (bit 1).
struct SigContextTables {
  uint8_t block4x4[3][16];
  uint8_t pattern[3][4][16];
};
constexpr SigContextTables MakeSigContextTables() {
  constexpr uint8_t kCtxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
  SigContextTables t{};
  for (int scan = 0; scan < 3; ++scan) {
    for (int p = 0; p < 16; ++p) {
      const int xp = kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(p)].x;
      const int yp = kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(p)].y;
      t.block4x4[scan][p] = kCtxIdxMap[(yp << 2) + xp];
      t.pattern[scan][0][p] = static_cast<uint8_t>((xp + yp == 0) ? 2 : (xp + yp < 3) ? 1 : 0);
      t.pattern[scan][1][p] = static_cast<uint8_t>(yp == 0 ? 2 : (yp == 1 ? 1 : 0));
      t.pattern[scan][2][p] = static_cast<uint8_t>(xp == 0 ? 2 : (xp == 1 ? 1 : 0));
      t.pattern[scan][3][p] = 2;
    }
  }
  return t;
}
constexpr SigContextTables kSigContexts = MakeSigContextTables();

// Where each position lies in each scan: [scanIdx][y * size + x] for the 2x2, 4x4 and 8x8 scans.
struct InverseScans {
  uint8_t s2x2[3][4];
  uint8_t s4x4[3][16];
  uint8_t s8x8[3][64];
  // The 4x4 scan by the last position as decoded, before the vertical scan exchanges x and y.
  uint8_t last4x4[3][16];
};
constexpr InverseScans MakeInverseScans() {
  InverseScans t{};
  for (int scan = 0; scan < 3; ++scan) {
    for (int i = 0; i < 4; ++i) {
      const ScanPos p = kScan2x2[static_cast<size_t>(scan)][static_cast<size_t>(i)];
      t.s2x2[scan][p.y * 2 + p.x] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 16; ++i) {
      const ScanPos p = kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(i)];
      t.s4x4[scan][p.y * 4 + p.x] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 64; ++i) {
      const ScanPos p = kScan8x8[static_cast<size_t>(scan)][static_cast<size_t>(i)];
      t.s8x8[scan][p.y * 8 + p.x] = static_cast<uint8_t>(i);
    }
  }
  for (int scan = 0; scan < 3; ++scan) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x)
        t.last4x4[scan][y * 4 + x] = t.s4x4[scan][scan == kScanVertical ? x * 4 + y : y * 4 + x];
    }
  }
  return t;
}
constexpr InverseScans kInverseScans = MakeInverseScans();

// Where each scan position of a 4x4 sub-block lies, by [log2_sb][scanIdx]: its offset from the
// sub-block's first sample in a block of 4 << log2_sb samples a side (bits 16 and up), the bit of its
// column (bits 0 to 3) and the bit of its row (bits 4 to 7) within the sub-block.
struct SubBlockPositions {
  uint32_t at[4][3][16];
};
constexpr SubBlockPositions MakeSubBlockPositions() {
  SubBlockPositions t{};
  for (int scan = 0; scan < 3; ++scan) {
    for (int p = 0; p < 16; ++p) {
      const ScanPos pos = kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(p)];
      for (int log2_sb = 0; log2_sb < 4; ++log2_sb) {
        t.at[log2_sb][scan][p] =
            (static_cast<uint32_t>((pos.y << (log2_sb + 2)) + pos.x) << 16) | (1u << pos.x) | (0x10u << pos.y);
      }
    }
  }
  return t;
}
constexpr SubBlockPositions kSubBlockPositions = MakeSubBlockPositions();

// (8-283) for 8-bit samples: a predicted QP (0 to 51) plus a delta (-26 to 25) wraps into 0 to 51.
int WrapQp(int qp) {
  qp += qp < 0 ? 52 : 0;
  return qp >= 52 ? qp - 52 : qp;
}

// The scan position of sub-block (x, y) in a block of (1 << log2_sb) sub-blocks a side.
int SubBlockScanPos(int log2_sb, int scan_idx, int x, int y) {
  switch (log2_sb) {
    case 0:
      return 0;
    case 1:
      return kInverseScans.s2x2[scan_idx][y * 2 + x];
    case 2:
      return kInverseScans.s4x4[scan_idx][y * 4 + x];
    default:
      return kInverseScans.s8x8[scan_idx][y * 8 + x];
  }
}

}  // namespace

SliceDecoder::SliceDecoder(const ActiveSets& sets, PictureState& pic, Frame& frame, const DspTable& dsp, CtuSink& sink)
    : sets_(sets), sps_(sets.sps), pps_(sets.pps), pic_(pic), frame_(frame), dsp_(dsp), sink_(sink) {
  width_ = sps_.pic_width_in_luma_samples;
  height_ = sps_.pic_height_in_luma_samples;
  stride4_ = static_cast<size_t>(sets_.width4);
  log2_ctb_ = static_cast<int>(sps_.log2_ctb_size);
  min_cb_log2_ = static_cast<int>(sps_.log2_min_coding_block_size);
  min_tb_log2_ = static_cast<int>(sps_.log2_min_transform_block_size);
  max_tb_log2_ = static_cast<int>(sps_.log2_max_trafo_size);
  log2_min_cu_qp_delta_ = log2_ctb_ - static_cast<int>(pps_.diff_cu_qp_delta_depth);
  ctb_mask_ = (1 << log2_ctb_) - 1;
  two_versions_ = TwoVersionsOfCurrentPicture(sps_, pps_);
}

uint32_t SliceDecoder::ExpGolombBypass(int k) {
  uint32_t value = 0;
  // A prefix that long cannot come from a valid value; stop there so that garbage stays bounded.
  while (k < 24 && Bypass()) {
    value += 1u << k;
    ++k;
  }
  return value + BypassBits(k);
}

bool SliceDecoder::RestartEngine(size_t offset) {
  const size_t at = engine_base_ + offset;
  if (at > data_.size()) return false;
  engine_base_ = at;
  return cabac_.Start(data_.subspan(at));
}

SliceResult SliceDecoder::Decode(const SliceHeader& h, uint16_t slice_index, std::span<const uint8_t> data,
                                 const InterRefs& refs) {
  h_ = &h;
  refs_ = &refs;
  floor_merged_mv_ = h.use_integer_mv_flag != 0;
  for (size_t l = 0; l < 2; ++l) {
    // The lists hold kMaxRefIdx entries at most; the table is sized for that many.
    ref_count_[l] = std::clamp(refs.refs.count[l], 0, kMaxRefIdx);
    ref_pic_[l].fill(-1);
    for (int i = 0; i < ref_count_[l]; ++i) {
      floor_merged_mv_ = floor_merged_mv_ || refs.refs.list[l][static_cast<size_t>(i)].poc == pic_.poc;
      ref_pic_[l][static_cast<size_t>(i) + 1] = refs.refs.list[l][static_cast<size_t>(i)].id;
    }
  }
  qp_chroma_of_ = -1;
  if (pic_.slice_refs.size() <= slice_index) pic_.slice_refs.resize(static_cast<size_t>(slice_index) + 1);
  pic_.slice_refs[slice_index] = refs.refs;
  slice_index_ = slice_index;
  data_ = data;
  engine_base_ = 0;
  const int ctbs = static_cast<int>(sps_.pic_width_in_ctbs * sps_.pic_height_in_ctbs);
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  if (static_cast<int>(h.slice_segment_address) >= ctbs) return SliceResult::kCorrupt;
  if (!cabac_.Start(data)) return SliceResult::kCorrupt;
  const auto& tiles = sets_.tiles;
  int ts = tiles.ctb_addr_rs_to_ts[h.slice_segment_address];
  const int init_type = ContextInitType(static_cast<int>(h.slice_type), h.cabac_init_flag != 0);
  const int slice_qp = h.slice_qp;
  const bool wpp = pps_.entropy_coding_sync_enabled_flag != 0;
  // SliceAddrRs: a dependent segment belongs to the slice of the CTB before it in tile scan.
  int32_t slice_addr = static_cast<int32_t>(h.slice_segment_address);
  if (h.dependent_slice_segment_flag) {
    if (ts == 0) return SliceResult::kCorrupt;
    slice_addr = pic_.ctb[static_cast<size_t>(tiles.ctb_addr_ts_to_rs[static_cast<size_t>(ts - 1)])].slice_addr_rs;
    if (slice_addr < 0) return SliceResult::kCorrupt;
  }
  bool first = true;
  for (;;) {
    const int rs = tiles.ctb_addr_ts_to_rs[static_cast<size_t>(ts)];
    if (pic_.ctb_decoded[static_cast<size_t>(rs)]) return SliceResult::kCorrupt;  // CTBs decoded twice
    const bool tile_start =
        ts == 0 || tiles.tile_id[static_cast<size_t>(ts)] != tiles.tile_id[static_cast<size_t>(ts - 1)];
    const bool row_start = wpp && rs % w_ctb == 0;
    ctb_addr_rs_ = rs;
    auto& info = pic_.ctb[static_cast<size_t>(rs)];
    info.slice_addr_rs = slice_addr;
    info.slice_index = slice_index;
    info.sao_luma = h.slice_sao_luma_flag;
    info.sao_chroma = h.slice_sao_chroma_flag;
    info.deblocking_disabled = h.slice_deblocking_filter_disabled_flag;
    info.loop_filter_across_slices = h.slice_loop_filter_across_slices_enabled_flag;
    info.beta_offset = static_cast<int8_t>(h.slice_beta_offset);
    info.tc_offset = static_cast<int8_t>(h.slice_tc_offset);

    // Context variables (9.3.1): fresh at a slice or tile start, taken over from the CTB above and to the
    // right at a wavefront row start, carried on from the previous segment by a dependent segment.
    if (first || tile_start || row_start) {
      const int x_ctb = (rs % w_ctb) << log2_ctb_;
      const int y_ctb = (rs / w_ctb) << log2_ctb_;
      if (tile_start || (first && !h.dependent_slice_segment_flag)) {
        InitContexts(init_type, slice_qp, ctx_.data());
        InitPalettePredictor();
      } else if (row_start) {
        if (Available(x_ctb, y_ctb, x_ctb + (1 << log2_ctb_), y_ctb - (1 << log2_ctb_))) {
          ctx_ = wpp_ctx_;
          palette_ = wpp_palette_;
        } else {
          InitContexts(init_type, slice_qp, ctx_.data());
          InitPalettePredictor();
        }
      } else {
        if (!dependent_ctx_valid_) return SliceResult::kCorrupt;  // its predecessor is missing
        ctx_ = dependent_ctx_;
        palette_ = dependent_palette_;
      }
      // The first quantization group of a slice, a tile or a wavefront row predicts from SliceQpY.
      if (tile_start || row_start || !h.dependent_slice_segment_flag || !first) qp_y_prev_ = slice_qp;
    }
    first = false;

    ops_ = &sink_.Begin(rs);
    ops_->header = h_;
    ops_->refs = refs_;
    if (!DecodeCtu(rs)) return SliceResult::kCorrupt;
    pic_.ctb_decoded[static_cast<size_t>(rs)] = 1;
    sink_.End(rs);
    if (wpp && (w_ctb == 1 ? false : rs % w_ctb == 1)) {
      wpp_ctx_ = ctx_;
      wpp_palette_ = palette_;
    }
    const bool end_of_slice_segment = cabac_.DecodeTerminate() != 0;
    if (cabac_.overrun()) return SliceResult::kCorrupt;
    ++ts;
    if (end_of_slice_segment) {
      if (pps_.dependent_slice_segments_enabled_flag) {
        dependent_ctx_ = ctx_;
        dependent_palette_ = palette_;
        dependent_ctx_valid_ = true;
      }
      return SliceResult::kOk;
    }
    if (ts >= ctbs) return SliceResult::kCorrupt;
    const int next_rs = tiles.ctb_addr_ts_to_rs[static_cast<size_t>(ts)];
    if ((pps_.tiles_enabled_flag &&
         tiles.tile_id[static_cast<size_t>(ts)] != tiles.tile_id[static_cast<size_t>(ts - 1)]) ||
        (wpp && next_rs % w_ctb == 0)) {
      if (!cabac_.DecodeTerminate()) return SliceResult::kCorrupt;  // end_of_subset_one_bit
      if (!RestartEngine(cabac_.BytePositionAfterTerminate())) return SliceResult::kCorrupt;
    }
  }
}

void SliceDecoder::FindNearCtbs(int rx, int ry) {
  ctb_col_ = rx;
  ctb_row_ = ry;
  const int s = 1 << log2_ctb_;
  const int x = rx << log2_ctb_;
  const int y = ry << log2_ctb_;
  // The CTB to the right and those below come later in tile scan, or lie in another tile.
  ctb_near_.fill(false);
  ctb_near_[4] = true;
  ctb_near_[0] = Available(x, y, x - s, y - s);
  ctb_near_[1] = Available(x, y, x, y - s);
  ctb_near_[2] = Available(x, y, x + s, y - s);
  ctb_near_[3] = Available(x, y, x - s, y);
}

bool SliceDecoder::DecodeCtu(int ctb_addr_rs) {
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  const int rx = ctb_addr_rs % w_ctb;
  const int ry = ctb_addr_rs / w_ctb;
  FindNearCtbs(rx, ry);
  ctu_deblocking_off_ = pic_.ctb[static_cast<size_t>(ctb_addr_rs)].deblocking_disabled;
  if (h_->slice_sao_luma_flag || h_->slice_sao_chroma_flag) ParseSao(rx, ry, ctb_addr_rs);
  return CodingQuadtree(rx << log2_ctb_, ry << log2_ctb_, log2_ctb_, 0);
}

void SliceDecoder::ParseSao(int rx, int ry, int ctb_addr_rs) {
  const int w_ctb = static_cast<int>(sps_.pic_width_in_ctbs);
  const auto& tiles = sets_.tiles;
  const int slice_addr = pic_.ctb[static_cast<size_t>(ctb_addr_rs)].slice_addr_rs;
  const auto tile_of = [&](int rs) {
    return tiles.tile_id[static_cast<size_t>(tiles.ctb_addr_rs_to_ts[static_cast<size_t>(rs)])];
  };
  SaoParams& sao = pic_.sao[static_cast<size_t>(ctb_addr_rs)];
  // The left and upper CTBs count only inside the same slice and tile.
  if (rx > 0) {
    const bool in_slice = ctb_addr_rs > slice_addr;
    if (in_slice && tile_of(ctb_addr_rs - 1) == tile_of(ctb_addr_rs) && Bin(kCtxSaoMergeFlag)) {
      sao = pic_.sao[static_cast<size_t>(ctb_addr_rs - 1)];
      return;
    }
  }
  if (ry > 0) {
    const int up = ctb_addr_rs - w_ctb;
    const bool in_slice = up >= slice_addr;
    if (in_slice && tile_of(up) == tile_of(ctb_addr_rs) && Bin(kCtxSaoMergeFlag)) {
      sao = pic_.sao[static_cast<size_t>(up)];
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

void SliceDecoder::StartQuantGroup(int x0, int y0) {
  is_cu_qp_delta_coded_ = false;
  cu_qp_delta_val_ = 0;
  // 8.6.1: the left and upper neighbours count only inside the current CTB.
  const int mask = (1 << log2_ctb_) - 1;
  const int qp_a = (x0 & mask) ? Block(x0 - 1, y0).qp_y : qp_y_prev_;
  const int qp_b = (y0 & mask) ? Block(x0, y0 - 1).qp_y : qp_y_prev_;
  qp_y_pred_ = (qp_a + qp_b + 1) >> 1;
}

// The chroma offsets are fixed per slice.
void SliceDecoder::SetChromaQp(int qp_y) {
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

bool SliceDecoder::CodingQuadtree(int x0, int y0, int log2_size, int depth) {
  const int size = 1 << log2_size;
  // A block of the smallest size is a coding unit; a larger one that crosses the picture's edge splits.
  bool split = false;
  if (log2_size > min_cb_log2_) {
    if (x0 + size <= width_ && y0 + size <= height_) {
      // Without branches: an unavailable neighbour reads the block's own record, and counts for nothing.
      const bool left = LeftAvailable(x0);
      const bool up = UpAvailable(y0);
      const BlockInfo* const cur = &Block(x0, y0);
      const int ctx_inc = static_cast<int>(left & (cur[-static_cast<ptrdiff_t>(left)].ct_depth > depth)) +
                          static_cast<int>(up & (cur[-static_cast<ptrdiff_t>(up * stride4_)].ct_depth > depth));
      split = Bin(kCtxSplitCuFlag + ctx_inc) != 0;
    } else {
      split = true;
    }
  }
  if (log2_size >= log2_min_cu_qp_delta_) StartQuantGroup(x0, y0);
  if (split) {
    // The four quarters in z-order, each only if its corner lies in the picture.
    const int x1 = x0 + (size >> 1);
    const int y1 = y0 + (size >> 1);
    const bool left_in = x0 < width_;
    const bool top_in = y0 < height_;
    const bool right_in = x1 < width_;
    const bool bottom_in = y1 < height_;
    const int log2_half = log2_size - 1;
    if (left_in && top_in && !CodingQuadtree(x0, y0, log2_half, depth + 1)) return false;
    if (right_in && top_in && !CodingQuadtree(x1, y0, log2_half, depth + 1)) return false;
    if (left_in && bottom_in && !CodingQuadtree(x0, y1, log2_half, depth + 1)) return false;
    return !(right_in && bottom_in) || CodingQuadtree(x1, y1, log2_half, depth + 1);
  }
  // CtDepth of this coding unit, for the split contexts of the blocks that follow: written with the rest
  // of the unit's block records.
  cu_depth_ = depth;
  return CodingUnit(x0, y0, log2_size);
}

[[gnu::always_inline]] inline bool SliceDecoder::CodingUnit(int x0, int y0, int log2_size) {
  const int size = 1 << log2_size;
  cu_x_ = x0;
  cu_y_ = y0;
  cu_log2_ = log2_size;
  cu_bypass_ = pps_.transquant_bypass_enabled_flag && Bin(kCtxCuTransquantBypassFlag);
  // (8-283): a delta coded earlier in the quantization group applies to this unit too, wrapping.
  SetQp(WrapQp(qp_y_pred_ + cu_qp_delta_val_));
  if (!h_->IsIntra()) {
    const bool left = LeftAvailable(x0);
    const bool up = UpAvailable(y0);
    const BlockInfo* const cur = &Block(x0, y0);
    const int ctx_inc =
        (left & cur[-static_cast<ptrdiff_t>(left)].skip) + (up & cur[-static_cast<ptrdiff_t>(up * stride4_)].skip);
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
  cu_intra_ = true;
  inter_split_ = false;
  int part_nxn = 0;
  const bool palette = sps_.palette_mode_enabled_flag && log2_size <= max_tb_log2_ && Bin(kCtxPaletteModeFlag);
  if (!palette && log2_size == min_cb_log2_) part_nxn = Bin(kCtxPartMode) ? 0 : 1;
  BlockInfo record;
  record.pred_mode = PredMode::kIntra;
  record.intra_mode = 1;  // what later units see of a palette or PCM unit; intra modes overwrite it
  record.qp_y = static_cast<int8_t>(qp_y_);
  record.ct_depth = static_cast<uint8_t>(cu_depth_);
  record.no_filter = cu_bypass_;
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
    MarkEdges(x0, y0, size, size, kEdgeTu);
    const bool ok = PaletteCodingUnit(x0, y0, log2_size);
    if (qp_y_ != qp_before) SetBlocksQp(x0, y0, size);
    qp_y_prev_ = qp_y_;
    return ok;
  }
  bool pcm = false;
  if (!part_nxn && sps_.pcm_enabled_flag && log2_size >= static_cast<int>(sps_.log2_min_pcm_coding_block_size) &&
      log2_size <=
          static_cast<int>(sps_.log2_min_pcm_coding_block_size + sps_.log2_diff_max_min_pcm_luma_coding_block_size))
    pcm = cabac_.DecodeTerminate() != 0;
  MarkEdges(x0, y0, size, size, kEdgeTu);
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
    ok = PcmSample(x0, y0, log2_size);
  } else {
    // The records take the unit's one mode with the rest (its candidates lie outside it); the four
    // parts of an NxN unit read each other's, so they write theirs into the records one by one.
    if (part_nxn) fill_records();
    const int mode = IntraModes(x0, y0, log2_size, part_nxn ? 4 : 1);
    if (!part_nxn) {
      record.intra_mode = static_cast<uint8_t>(mode);
      fill_records();
    }
    intra_split_ = part_nxn != 0;
    max_trafo_depth_ = static_cast<int>(sps_.max_transform_hierarchy_depth_intra) + (intra_split_ ? 1 : 0);
    ok = TransformTree(x0, y0, log2_size, 0, 0);
  }
  if (qp_y_ != qp_before) SetBlocksQp(x0, y0, size);
  qp_y_prev_ = qp_y_;
  return ok;
}

bool SliceDecoder::PcmSample(int x0, int y0, int log2_size) {
  const size_t start = engine_base_ + cabac_.BytePositionAfterTerminate();
  const int n = 1 << log2_size;
  const int bits_y = static_cast<int>(sps_.pcm_bit_depth_luma);
  const int bits_c = static_cast<int>(sps_.pcm_sample_bit_depth_chroma);
  const size_t total_bits = static_cast<size_t>(n * n) * bits_y + static_cast<size_t>(n * n / 2) * bits_c;
  const size_t bytes = (total_bits + 7) / 8;
  if (start > data_.size() || data_.size() - start < bytes) return false;
  ovx_bitstream::BitReader reader(data_.subspan(start, bytes));
  for (int y = 0; y < n; ++y) {
    uint8_t* row = frame_.planes[0].At(x0, y0 + y);
    for (int x = 0; x < n; ++x) row[x] = static_cast<uint8_t>(reader.ReadBits(bits_y) << (8 - bits_y));
  }
  for (int c = 1; c < 3; ++c) {
    for (int y = 0; y < n / 2; ++y) {
      uint8_t* row = frame_.planes[static_cast<size_t>(c)].At(x0 / 2, y0 / 2 + y);
      for (int x = 0; x < n / 2; ++x) row[x] = static_cast<uint8_t>(reader.ReadBits(bits_c) << (8 - bits_c));
    }
  }
  if (sps_.pcm_loop_filter_disabled_flag) {
    for (int y = y0; y < y0 + n; y += 4)
      for (int x = x0; x < x0 + n; x += 4) Block(x, y).no_filter = 1;
  }
  engine_base_ = start + bytes;
  return cabac_.Start(data_.subspan(engine_base_));
}

int SliceDecoder::IntraModes(int x0, int y0, int log2_size, int parts) {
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
    intra_mode_luma_[static_cast<size_t>(i)] = mode;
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
  const int luma = intra_mode_luma_[0];
  static constexpr int kChromaModes[4] = {kPlanar, kVertical, kHorizontal, kDc};
  if (chroma == 4) {
    intra_mode_chroma_ = luma;
  } else {
    intra_mode_chroma_ = kChromaModes[chroma] == luma ? 34 : kChromaModes[chroma];
  }
  return luma;
}

bool SliceDecoder::TransformTree(int x0, int y0, int log2_size, int depth, int parent_cbf) {
  const bool parent_cbf_cb = (parent_cbf & 1) != 0;
  const bool parent_cbf_cr = (parent_cbf & 2) != 0;
  // The flags up to the transform unit's are decoded on a local engine (in registers between them);
  // it is closed before anything else decodes.
  CabacEngine::Local engine = cabac_.Open();
  bool split;
  if (log2_size <= max_tb_log2_ && log2_size > min_tb_log2_ && depth < max_trafo_depth_ &&
      !(intra_split_ && depth == 0)) {
    split = engine.DecodeBin(ctx_[kCtxSplitTransformFlag + 5 - log2_size]) != 0;
  } else {
    split = log2_size > max_tb_log2_ || (intra_split_ && depth == 0) || (inter_split_ && depth == 0);
  }
  bool cbf_cb = parent_cbf_cb;
  bool cbf_cr = parent_cbf_cr;
  if (log2_size > 2) {
    cbf_cb = (depth == 0 || parent_cbf_cb) && engine.DecodeBin(ctx_[kCtxCbfChroma + depth]);
    cbf_cr = (depth == 0 || parent_cbf_cr) && engine.DecodeBin(ctx_[kCtxCbfChroma + depth]);
  }
  if (split) {
    cabac_.Close(engine);
    const int half = 1 << (log2_size - 1);
    if (log2_size == 3) {
      // The quarters are 4x4 leaves: nothing splits them (4 is the smallest transform, and the forced
      // splits act at depth 0 only), they inherit both chroma flags, and their luma flag is always coded
      // (they lie below depth 0). Taken here in a loop rather than four calls of the whole tree.
      for (int i = 0; i < 4; ++i) {
        const bool cbf_luma = Bin(kCtxCbfLuma) != 0;
        if (!TransformUnit(x0 + (i & 1) * 4, y0 + (i >> 1) * 4, x0, y0, 2, depth + 1, i, cbf_luma, cbf_cb, cbf_cr))
          return false;
      }
      return true;
    }
    for (int i = 0; i < 4; ++i) {
      if (!TransformTree(x0 + (i & 1) * half, y0 + (i >> 1) * half, log2_size - 1, depth + 1,
                         (cbf_cb ? 1 : 0) | (cbf_cr ? 2 : 0)))
        return false;
    }
    return true;
  }
  const bool cbf_luma = (cu_intra_ || depth != 0 || cbf_cb || cbf_cr)
                            ? engine.DecodeBin(ctx_[kCtxCbfLuma + (depth == 0 ? 1 : 0)]) != 0
                            : true;
  cabac_.Close(engine);
  // At 8x8 and above a leaf is its own base and holds its chroma.
  return TransformUnit(x0, y0, x0, y0, log2_size, depth, 0, cbf_luma, cbf_cb, cbf_cr);
}

bool SliceDecoder::CuQpDelta() {
  int value = 0;
  while (value < 5 && Bin(kCtxCuQpDeltaAbs + (value == 0 ? 0 : 1))) ++value;
  if (value == 5) value += static_cast<int>(std::min<uint32_t>(ExpGolombBypass(0), 64));
  if (value && Bypass()) value = -value;
  if (value < -26 || value > 25) return false;
  is_cu_qp_delta_coded_ = true;
  cu_qp_delta_val_ = value;
  SetQp(WrapQp(qp_y_pred_ + value));
  return true;
}

[[gnu::always_inline]] inline bool SliceDecoder::TransformUnit(int x0, int y0, int x_base, int y_base, int log2_size,
                                                               int depth, int blk_idx, bool cbf_luma, bool cbf_cb,
                                                               bool cbf_cr) {
  (void)depth;
  const int n = 1 << log2_size;
  const bool chroma_here = log2_size > 2 || blk_idx == 3;
  if (cbf_luma || cbf_cb || cbf_cr) {
    if (pps_.cu_qp_delta_enabled_flag && !is_cu_qp_delta_coded_ && !CuQpDelta()) return false;
  }
  MarkEdges(x0, y0, n, n, kEdgeTu);
  // Inside an intra coding block, its transform blocks' sides are intra; coefficients count only outside.
  if (cu_intra_ || cbf_luma) MarkEdgeSides(x0, y0, n, n, cu_intra_ ? 0 : 1);
  // The block records carry the coded flag only along the CTU's right and bottom sides, for the
  // strengths of the next CTUs' first edges; inside the CTU the masks hold it.
  const int ctb_mask = (1 << log2_ctb_) - 1;
  if (cbf_luma && (((x0 + n) | (y0 + n)) & ctb_mask) == 0) {
    BlockInfo* row = &Block(x0, y0);
    for (int r = 0; r < n / 4; ++r, row += sets_.width4)
      for (int c = 0; c < n / 4; ++c) row[c].coded_luma = 1;
  } else if (cbf_luma && ((x0 + n) & ctb_mask) == 0) {
    BlockInfo* col = &Block(x0 + n - 4, y0);
    for (int r = 0; r < n / 4; ++r, col += sets_.width4) col->coded_luma = 1;
  } else if (cbf_luma && ((y0 + n) & ctb_mask) == 0) {
    BlockInfo* row = &Block(x0, y0 + n - 4);
    for (int c = 0; c < n / 4; ++c) row[c].coded_luma = 1;
  }
  if (cu_intra_) PredictIntraBlock(0, x0, y0, log2_size, Block(x0, y0).intra_mode);
  ResidualBlock(0, x0, y0, log2_size, cbf_luma);
  if (!chroma_here) return true;
  // Positions are never negative: a shift halves them.
  const int xc = (log2_size > 2 ? x0 : x_base) >> 1;
  const int yc = (log2_size > 2 ? y0 : y_base) >> 1;
  const int log2_c = log2_size > 2 ? log2_size - 1 : 2;
  if (cu_intra_) PredictIntraBlock(1, xc, yc, log2_c, intra_mode_chroma_);  // Cb and Cr
  ResidualBlock(1, xc, yc, log2_c, cbf_cb);
  ResidualBlock(2, xc, yc, log2_c, cbf_cr);
  return true;
}

[[gnu::always_inline]] inline void SliceDecoder::ResidualBlock(int c_idx, int x, int y, int log2_size, bool coded) {
  if (!coded) return;
  int scan_idx = kScanDiagonal;
  if (cu_intra_ && (log2_size == 2 || (log2_size == 3 && c_idx == 0))) {
    const int mode = c_idx == 0 ? Block(x, y).intra_mode : intra_mode_chroma_;
    if (mode >= 6 && mode <= 14) {
      scan_idx = kScanVertical;
    } else if (mode >= 22 && mode <= 30) {
      scan_idx = kScanHorizontal;
    }
  }
  const uint32_t begin = ops_->coeff_count;
  const auto most = static_cast<uint32_t>(1 << (2 * log2_size));
  // At most a CTB of luma and two of chroma a quarter its size: sized once per CTU record.
  if (ops_->coeffs.size() < begin + most) ops_->coeffs.resize(std::max(begin + most, 3u << (2 * log2_ctb_ - 1)));
  ResidualCoding(log2_size, c_idx, scan_idx);
  ReconOp& op = ops_->ops.emplace_back();
  op.kind = ReconKind::kResidual;
  op.c_idx = static_cast<uint8_t>(c_idx);
  op.log2_size = static_cast<uint8_t>(log2_size);
  op.flags = static_cast<uint8_t>((cu_intra_ ? kReconIntraCu : 0) | (cu_bypass_ ? kReconBypass : 0) |
                                  (transform_skip_ ? kReconTransformSkip : 0));
  op.qp = static_cast<uint8_t>(c_idx == 0 ? qp_y_ : (c_idx == 1 ? qp_cb_ : qp_cr_));
  op.max_x = static_cast<uint8_t>(coeff_max_x_);
  op.max_y = static_cast<uint8_t>(coeff_max_y_);
  op.x = x;
  op.y = y;
  op.coeff_begin = begin;
  op.coeff_count = ops_->coeff_count - begin;
}

[[gnu::always_inline]] inline void SliceDecoder::ResidualCoding(int log2_size, int c_idx, int scan_idx) {
  // One body per block size and plane kind, so that the size-dependent contexts, scans and sub-block
  // tests fold away.
  if (c_idx == 0) {
    switch (log2_size) {
      case 2:
        return ResidualCodingOf<2, false>(scan_idx);
      case 3:
        return ResidualCodingOf<3, false>(scan_idx);
      case 4:
        return ResidualCodingOf<4, false>(scan_idx);
      default:
        return ResidualCodingOf<5, false>(scan_idx);
    }
  }
  switch (log2_size) {
    case 2:
      return ResidualCodingOf<2, true>(scan_idx);
    case 3:
      return ResidualCodingOf<3, true>(scan_idx);
    case 4:
      return ResidualCodingOf<4, true>(scan_idx);
    default:
      return ResidualCodingOf<5, true>(scan_idx);
  }
}

template <int kLog2Size, bool kChroma>
void SliceDecoder::ResidualCodingOf(int scan_idx) {
  constexpr int log2_size = kLog2Size;
  // Only whether the block is chroma matters below.
  constexpr int c_idx = kChroma ? 1 : 0;
  // The engine and the contexts are worked on through locals: stores to the one-byte context states could
  // otherwise alias the engine's fields and force them through memory at every bin. No closure may hold
  // the engine's address (the helpers below are given it), or it could not live in registers.
  CabacEngine::Local cabac = cabac_.Open();
  Ctx* const ctx = ctx_.data();
  // Room for every level of the block was made by the caller.
  CoeffLevel* levels = ops_->coeffs.data() + ops_->coeff_count;
  transform_skip_ = false;
  if (log2_size <= transform_skip_max_log2_ && !cu_bypass_)
    transform_skip_ = cabac.DecodeBin(ctx[kCtxTransformSkipFlag + (c_idx ? 1 : 0)]) != 0;
  // last_sig_coeff_{x,y}_prefix and suffix.
  int ctx_offset;
  int ctx_shift;
  if (c_idx == 0) {
    ctx_offset = 3 * (log2_size - 2) + ((log2_size - 1) >> 2);
    ctx_shift = (log2_size + 1) >> 2;
  } else {
    ctx_offset = 15;
    ctx_shift = log2_size - 2;
  }
  const int max_prefix = (log2_size << 1) - 1;
  // At most nine bins each, with contexts fixed by the bin's index: unrolled, each bin reads its context
  // at a constant place.
  int prefix_x = 0;
#pragma GCC unroll 9
  for (int bin = 0; bin < max_prefix; ++bin) {
    if (!cabac.DecodeBin(ctx[kCtxLastSigCoeffXPrefix + ctx_offset + (bin >> ctx_shift)])) break;
    ++prefix_x;
  }
  int prefix_y = 0;
#pragma GCC unroll 9
  for (int bin = 0; bin < max_prefix; ++bin) {
    if (!cabac.DecodeBin(ctx[kCtxLastSigCoeffYPrefix + ctx_offset + (bin >> ctx_shift)])) break;
    ++prefix_y;
  }
  const auto last_pos = [](CabacEngine::Local& engine, int prefix) {
    if (prefix <= 3) return prefix;
    const int bits = (prefix >> 1) - 1;
    return (1 << bits) * (2 + (prefix & 1)) + static_cast<int>(engine.DecodeBypassBits(bits));
  };
  int last_x = last_pos(cabac, prefix_x);
  int last_y = last_pos(cabac, prefix_y);
  // A 4x4 block looks its last position up as decoded.
  if (kLog2Size > 2 && scan_idx == kScanVertical) std::swap(last_x, last_y);

  const int log2_sb = log2_size - 2;
  const ScanPos* sb_scan = SubBlockScan(log2_sb, scan_idx);
  const uint32_t* positions = kSubBlockPositions.at[log2_sb][scan_idx];
  // One register for the table's row: otherwise the compiler keeps the table's address and the row's
  // offset apart, and adds them again at every level stored.
  __asm__("" : "+r"(positions));
  // Locate the last coefficient in scan order.
  // A 4x4 block is one sub-block: the loop below runs once, at (0, 0).
  const int last_sb = kLog2Size == 2 ? 0 : SubBlockScanPos(log2_sb, scan_idx, last_x >> 2, last_y >> 2);
  const int last_pos_in_sb = kLog2Size == 2 ? kInverseScans.last4x4[scan_idx][last_y * 4 + last_x]
                                            : kInverseScans.s4x4[scan_idx][(last_y & 3) * 4 + (last_x & 3)];

  // One column and one row beyond the block, never set: the right and lower neighbours read without
  // a test.
  uint8_t coded_sb[(1 << (kLog2Size - 2)) + 1][(1 << (kLog2Size - 2)) + 1] = {};
  bool last_had_one = false;  // whether the last sub-block with levels had a greater-than-one flag of one
  bool first_sb = true;
  int max_x = 0;
  int max_y = 0;
  for (int i = last_sb; i >= 0; --i) {
    const int xs = kLog2Size == 2 ? 0 : sb_scan[i].x;
    const int ys = kLog2Size == 2 ? 0 : sb_scan[i].y;
    bool infer_dc = false;
    // The right and lower neighbours' flags, read once for both of their uses.
    const int right = coded_sb[xs + 1][ys];
    const int below = coded_sb[xs][ys + 1];
    if (i < last_sb && i > 0) {
      const int coded = cabac.DecodeBin(ctx[kCtxCodedSubBlockFlag + (right | below) + (c_idx ? 2 : 0)]);
      coded_sb[xs][ys] = static_cast<uint8_t>(coded);
      if (!coded) continue;
      infer_dc = true;
    } else {
      coded_sb[xs][ys] = 1;
    }
    const int prev_csbf = right | (below << 1);
    int sig_pos[16];
    int num_sig = 0;
    int start = 15;
    if (i == last_sb) {
      start = last_pos_in_sb - 1;
      sig_pos[num_sig++] = last_pos_in_sb;
    }
    // The context of each scan position of this sub-block (9.3.4.2.5).
    const int ctx_base = kCtxSigCoeffFlag + (c_idx ? 27 : 0);
    const uint8_t* sig_table;
    int sig_offset;
    if (log2_size == 2) {
      sig_table = kSigContexts.block4x4[scan_idx];
      sig_offset = ctx_base;
    } else {
      sig_table = kSigContexts.pattern[scan_idx][prev_csbf];
      if (c_idx == 0) {
        sig_offset = ctx_base + (i > 0 ? 3 : 0) + (log2_size == 3 ? (scan_idx == 0 ? 9 : 15) : 21);
      } else {
        sig_offset = ctx_base + (log2_size == 3 ? 9 : 12);
      }
    }
    // Positions 15..1 take their contexts from the table; position 0 is inferred when the sub-block was
    // signalled coded and nothing else in it is, and in the block's first sub-block has a context of
    // its own.
    Ctx* const sig_ctx = ctx + sig_offset;
    int* next_sig = sig_pos + num_sig;
    // A word-wide count: its decrement sets the flags that end the loop.
    for (intptr_t p = start; p > 0; --p) {
      *next_sig = static_cast<int>(p);
      next_sig += cabac.DecodeBin(sig_ctx[sig_table[p]]);
    }
    num_sig = static_cast<int>(next_sig - sig_pos);
    if (start >= 0) {
      if (infer_dc && num_sig == 0) {
        sig_pos[num_sig++] = 0;
      } else {
        sig_pos[num_sig] = 0;
        num_sig += cabac.DecodeBin(log2_size > 2 && i == 0 ? ctx[ctx_base] : sig_ctx[sig_table[0]]);
      }
    }
    if (num_sig == 0) continue;
    // The absolute levels in scan order, built in three steps: 1 + the greater-than-one flag for the
    // first eight (1 beyond them), the greater-than-two flag of the first of those that is one, and the
    // remainders. `escape` marks the levels with a remainder: all beyond the eighth, and those whose
    // flags reached their maximum.
    int ctx_set = (i == 0 || c_idx > 0) ? 0 : 2;
    if (!first_sb && last_had_one) ++ctx_set;
    first_sb = false;
    Ctx* const g1_ctx = ctx + kCtxCoeffAbsLevelGreater1Flag + ctx_set * 4 + (c_idx ? 16 : 0);
    // The first min(n, 8) are written by the greater-than-one flags below.
    int abs_level[16];
    if (num_sig > 8)
      for (int k = 8; k < 16; ++k) abs_level[k] = 1;
    uint32_t escape = num_sig > 8 ? ((1u << num_sig) - 1) & ~0xFFu : 0;
    uint32_t ones = 0;
    // At most eight, written out so that each flag's place is a constant. greater1Ctx is 0 once a flag
    // was one, and otherwise counts the flags so far up from 1 to 3, a constant here too.
    const auto greater1 = [&](CabacEngine::Local & engine, int k) __attribute__((always_inline)) {
      Ctx* const g1 = ones != 0 ? g1_ctx : g1_ctx + std::min(k + 1, 3);  // a conditional move
      const int flag = engine.DecodeBin(*g1);
      ones |= static_cast<uint32_t>(flag) << k;
      abs_level[k] = 1 + flag;
      return k + 1 < num_sig;
    };
    [&]<int... kK>(CabacEngine::Local & engine, std::integer_sequence<int, kK...>) __attribute__((always_inline)) {
      (greater1(engine, kK) && ...);
    }
    (cabac, std::make_integer_sequence<int, 8>{});
    last_had_one = ones != 0;
    // Every flag after the first one is at its maximum; the first one is, unless greater-than-two is 0.
    escape |= ones & (ones - 1);
    // The sum of the absolute levels so far, for the hidden sign's parity.
    int sum_abs = num_sig + __builtin_parity(ones);
    if (ones && cabac.DecodeBin(ctx[kCtxCoeffAbsLevelGreater2Flag + ctx_set + (c_idx ? 4 : 0)])) {
      const int first_one = __builtin_ctz(ones);
      abs_level[first_one] = 3;
      escape |= 1u << first_one;
      ++sum_abs;
    }
    // The two flags are read here rather than kept across the loops, where they would take a register.
    const bool sign_hidden = sig_pos[0] - sig_pos[num_sig - 1] > 3 && sign_hiding_ && !cu_bypass_;
    const int sign_count = sign_hidden ? num_sig - 1 : num_sig;
    const uint32_t signs_coded = cabac.DecodeBypassShortRun(sign_count);
    // Left-aligned; with a hidden sign the last level finds a zero here, set below once the parity is known.
    uint32_t signs = sign_count ? signs_coded << (32 - sign_count) : 0;
    // The levels that reach 32768 with a positive sign: they go over the 16-bit levels by one.
    uint32_t excess = 0;
    int rice = 0;
    // coeff_abs_level_remaining (9.3.3.11), in scan order (the Rice parameter carries over): a Rice
    // prefix, then Exp-Golomb beyond four. Most prefixes are short and come out in one step; a long one
    // is read again bin by bin.
    while (escape) {
      const int k = __builtin_ctz(escape);
      escape &= escape - 1;
      uint32_t short_value;
      int value;
      if (cabac.DecodeShortRice(rice, short_value)) {
        value = static_cast<int>(short_value);
      } else {
        int prefix = 0;
        while (prefix < 32 && cabac.DecodeBypass()) ++prefix;
        if (prefix <= 20) {
          value = (((1 << (prefix - 3)) + 3 - 1) << rice) + static_cast<int>(cabac.DecodeBypassBits(prefix - 3 + rice));
        } else {
          value = 32768;  // beyond any 16-bit level: the data are corrupt, keep the block bounded
        }
      }
      const int level = std::min(abs_level[k] + value, 32768);
      sum_abs += level - abs_level[k];
      abs_level[k] = level;
      if (level > 3 * (1 << rice)) rice = std::min(rice + 1, 4);
      excess |= static_cast<uint32_t>(level == 32768 && ((signs << k) & 0x80000000u) == 0) << k;
    }
    // The hidden sign is that of the parity: set in the sign word by a mask rather than a branch (the
    // parity is a coin toss). Its level is then negative, and -32768 fits.
    const uint32_t hidden_minus = static_cast<uint32_t>(sign_hidden) & static_cast<uint32_t>(sum_abs);
    signs |= hidden_minus << (32 - num_sig);
    excess &= ~(hidden_minus << (num_sig - 1));
    // The stores need nothing of the engine: the levels with their signs at their raster positions.
    const int sb_origin = (ys << (log2_size + 2)) + (xs << 2);
    uint32_t occupied = 0;  // the columns (bits 0 to 3) and rows (bits 4 to 7) of the sub-block's levels
    CoeffLevel* const sb_levels = levels;
    for (int k = 0; k < num_sig; ++k) {
      const int level = abs_level[k];
      const int coeff = (signs & 0x80000000u) ? -level : level;
      signs <<= 1;
      const uint32_t at = positions[sig_pos[k]];
      occupied |= at;
      *levels++ = {static_cast<uint16_t>(sb_origin + static_cast<int>(at >> 16)), static_cast<int16_t>(coeff)};
    }
    // A positive 32768 is kept as 32767 (never in a valid stream).
    while (excess) [[unlikely]] {
        sb_levels[__builtin_ctz(excess)].level = 32767;
        excess &= excess - 1;
      }
    // The largest column and row of the sub-block that hold a level.
    // The highest set bit as 31 ^ clz (the same as 31 - clz, and one instruction on x86).
    max_x = std::max(max_x, (xs << 2) + (31 ^ __builtin_clz(occupied & 0xF)));
    max_y = std::max(max_y, (ys << 2) + ((31 ^ __builtin_clz(occupied & 0xF0)) - 4));
  }
  coeff_max_x_ = max_x;
  coeff_max_y_ = max_y;
  ops_->coeff_count = static_cast<uint32_t>(levels - ops_->coeffs.data());
  cabac_.Close(cabac);
}

}  // namespace ovx_h265d
