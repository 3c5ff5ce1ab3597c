#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"
#include "h265_common/cabac_contexts.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/param_writer.h"

// A writer of small inter-predicted streams: 8-bit 4:2:0 pictures in CTBs of 32 with coding blocks
// of 8 to 32, made of PCM blocks and of prediction units without residual, no in-loop filters.
namespace ovx_h265d::test {

using ovx_bitstream::BitWriter;

constexpr int kInterCtbLog2 = 5;

enum InterPartMode { kPart2Nx2N, kPart2NxN, kPartNx2N, kPartNxN, kPart2NxnU, kPart2NxnD, kPartnLx2N, kPartnRx2N };

// The motion a prediction unit predicts with: a reference index per list (-1 unused) and vectors in
// quarter luma samples.
struct Motion {
  std::array<int, 2> ref{-1, -1};
  std::array<std::array<int, 2>, 2> mv{};
  bool Uses(int l) const { return ref[static_cast<size_t>(l)] >= 0; }
};

inline Motion Uni(int list, int ref, int mvx, int mvy) {
  Motion m;
  m.ref[static_cast<size_t>(list)] = ref;
  m.mv[static_cast<size_t>(list)] = {mvx, mvy};
  return m;
}

inline Motion Bi(int ref0, int mvx0, int mvy0, int ref1, int mvx1, int mvy1) {
  Motion m;
  m.ref = {ref0, ref1};
  m.mv = {{{mvx0, mvy0}, {mvx1, mvy1}}};
  return m;
}

struct PuSyntax {
  bool merge = false;
  int merge_idx = 0;
  // Without merge: the motion is coded as `expect` minus `pred`, the predictor that `mvp` selects.
  std::array<std::array<int, 2>, 2> pred{};
  std::array<int, 2> mvp{0, 0};
  Motion expect;                 // the motion the unit is expected to predict with
  bool expect_temporal = false;  // that of the temporal merge candidate, which the test works out
  bool drops_l1 = false;         // the coded motion is bi-predictive, the unit predicts from list 0 only
  std::optional<Motion> coded;   // then the coded motion
};

struct CuSyntax {
  enum class Kind { kSkip, kInter, kPcm };
  int x = 0;
  int y = 0;
  int log2 = kInterCtbLog2;
  Kind kind = Kind::kPcm;
  int part_mode = kPart2Nx2N;
  std::vector<PuSyntax> pus;
  std::array<std::vector<uint8_t>, 3> pcm;  // samples of each plane in raster order of the block
  // An inter block of 16 with a residual: its transform tree splits once, and each 8x8 luma block in
  // z-order holds this DC level (-3 to 3; 0 for none). No chroma residual.
  std::vector<int> luma_dc;
  bool bypass = false;  // cu_transquant_bypass_flag
};

struct LongTermEntry {
  bool from_sps = false;
  int lt_idx_sps = 0;  // from_sps
  int poc_lsb = 0;     // otherwise
  bool used = true;
  bool msb_present = false;
  int msb_cycle = 0;  // delta_poc_msb_cycle_lt as coded
};

struct WeightEntry {
  bool luma = false;
  int delta_luma_weight = 0;
  int luma_offset = 0;
  bool chroma = false;
  std::array<int, 2> delta_chroma_weight{};
  std::array<int, 2> delta_chroma_offset{};
};

struct WeightTable {
  int luma_log2_denom = 0;
  int delta_chroma_log2_denom = 0;
  std::array<std::vector<WeightEntry>, 2> entries;  // per list, one per active reference
};

struct SeqSyntax {
  int width = 64;
  int height = 64;
  bool amp = false;
  std::vector<std::array<int, 2>> lt_sps;  // lt_ref_pic_poc_lsb_sps, used_by_curr_pic_lt_sps_flag
  bool long_term = false;                  // long_term_ref_pics_present_flag
  bool weighted_pred = false;
  bool weighted_bipred = false;
  int log2_parallel_merge_level = 2;
  int log2_min_cb = 3;  // 3 or 4; PCM blocks take the same smallest size
  // Current picture referencing (the screen content profile) with a deblocking override that the
  // slices leave off: the picture is then kept in two versions.
  bool curr_pic_ref = false;
  bool lists_modification = false;  // lists_modification_present_flag
  // Deblocking, off unless `deblocking`; with `deblocking_override` slices may change it.
  bool deblocking = false;
  int beta_offset_div2 = 0;
  int tc_offset_div2 = 0;
  bool deblocking_override = false;
  bool pcm_loop_filter_disabled = false;
  bool transquant_bypass = false;     // transquant_bypass_enabled_flag
  int max_transform_depth_inter = 1;  // 0: a partitioned block's transform tree splits once by itself
  int cb_qp_offset = 0;               // pps_cb_qp_offset
  int cr_qp_offset = 0;
};

struct DeblockingOverride {
  bool disabled = false;
  int beta_offset_div2 = 0;
  int tc_offset_div2 = 0;
};

struct SliceSyntax {
  int nal_type = 1;
  int slice_type = 2;  // 0 B, 1 P, 2 I
  int poc_lsb = 0;
  std::vector<std::array<int, 2>> short_term;  // POC delta (no 0), used_by_curr_pic; negatives first, nearest first
  int num_lt_sps = 0;                          // the first entries of `long_term` are from the SPS
  std::vector<LongTermEntry> long_term;
  bool tmvp = false;
  std::array<int, 2> num_ref{1, 1};
  bool mvd_l1_zero = false;
  bool col_from_l0 = true;
  int col_ref_idx = 0;
  WeightTable weights;
  int max_merge = 5;
  int first_ctb = 0;  // slice_segment_address
  int num_ctbs = 0;   // 0: to the end of the picture
  // With lists_modification_present_flag: list_entry_lX, or none for an unmodified list.
  std::array<std::vector<int>, 2> list_entry;
  std::optional<DeblockingOverride> deblocking;  // with deblocking_override: the slice's own choice
  std::vector<CuSyntax> cus;                     // in decoding order
};

inline void AppendInterNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

inline int CeilLog2(int v) {
  int n = 0;
  while ((1 << n) < v) ++n;
  return n;
}

inline std::vector<uint8_t> MakeInterSps(const SeqSyntax& s) {
  BitWriter w;
  w.PutBits(0, 4);
  w.PutBits(0, 3);
  w.PutBit(true);
  WritePtl(w, s.curr_pic_ref ? 9 : 1);
  w.PutUe(0);
  w.PutUe(1);  // 4:2:0
  w.PutUe(static_cast<uint32_t>(s.width));
  w.PutUe(static_cast<uint32_t>(s.height));
  w.PutBit(false);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(4);  // log2_max_pic_order_cnt_lsb 8
  w.PutBit(true);
  w.PutUe(4);  // dpb 5
  w.PutUe(2);
  w.PutUe(0);
  w.PutUe(static_cast<uint32_t>(s.log2_min_cb - 3));              // coding blocks ..
  w.PutUe(static_cast<uint32_t>(kInterCtbLog2 - s.log2_min_cb));  // .. to 32
  w.PutUe(0);                                                     // transform blocks 4 ..
  w.PutUe(3);                                                     // .. 32
  w.PutUe(static_cast<uint32_t>(s.max_transform_depth_inter));
  w.PutUe(1);
  w.PutBit(false);  // scaling_list_enabled_flag
  w.PutBit(s.amp);
  w.PutBit(false);  // sample_adaptive_offset_enabled_flag
  w.PutBit(true);   // pcm_enabled_flag
  w.PutBits(7, 4);
  w.PutBits(7, 4);
  w.PutUe(static_cast<uint32_t>(s.log2_min_cb - 3));              // PCM blocks ..
  w.PutUe(static_cast<uint32_t>(kInterCtbLog2 - s.log2_min_cb));  // .. to 32
  w.PutBit(s.pcm_loop_filter_disabled);
  w.PutUe(0);  // every slice writes its own short-term set
  w.PutBit(s.long_term);
  if (s.long_term) {
    w.PutUe(static_cast<uint32_t>(s.lt_sps.size()));
    for (const auto& e : s.lt_sps) {
      w.PutBits(static_cast<uint32_t>(e[0]), 8);
      w.PutBit(e[1] != 0);
    }
  }
  w.PutBit(true);   // sps_temporal_mvp_enabled_flag
  w.PutBit(false);  // strong_intra_smoothing_enabled_flag
  w.PutBit(false);  // no VUI
  w.PutBit(s.curr_pic_ref);
  if (s.curr_pic_ref) {
    w.PutBits(1, 4);  // the screen content extension only
    w.PutBits(0, 4);
    w.PutBit(true);  // sps_curr_pic_ref_enabled_flag
    w.PutBit(false);
    w.PutBits(0, 2);
    w.PutBit(false);
  }
  w.PutTrailingBits();
  return {w.bytes().begin(), w.bytes().end()};
}

inline std::vector<uint8_t> MakeInterPps(const SeqSyntax& s) {
  BitWriter w;
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(false);
  w.PutBit(false);
  w.PutBits(0, 5);  // num_extra_slice_header_bits .. cabac_init_present_flag
  w.PutUe(0);
  w.PutUe(0);
  w.PutSe(0);
  w.PutBits(0, 3);
  w.PutSe(s.cb_qp_offset);
  w.PutSe(s.cr_qp_offset);
  w.PutBit(false);  // pps_slice_chroma_qp_offsets_present_flag
  w.PutBit(s.weighted_pred);
  w.PutBit(s.weighted_bipred);
  w.PutBit(s.transquant_bypass);
  w.PutBits(0, 2);  // tiles, wavefronts
  w.PutBit(true);   // pps_loop_filter_across_slices_enabled_flag
  w.PutBit(true);   // deblocking control
  w.PutBit(s.curr_pic_ref || s.deblocking_override);
  w.PutBit(!s.deblocking);  // pps_deblocking_filter_disabled_flag
  if (s.deblocking) {
    w.PutSe(s.beta_offset_div2);
    w.PutSe(s.tc_offset_div2);
  }
  w.PutBit(false);
  w.PutBit(s.lists_modification);
  w.PutUe(static_cast<uint32_t>(s.log2_parallel_merge_level - 2));
  w.PutBit(false);
  w.PutBit(s.curr_pic_ref);
  if (s.curr_pic_ref) {
    w.PutBits(1, 4);
    w.PutBits(0, 4);
    w.PutBit(true);  // pps_curr_pic_ref_enabled_flag
    w.PutBit(false);
    w.PutBit(false);
  }
  w.PutTrailingBits();
  return {w.bytes().begin(), w.bytes().end()};
}

inline void WriteWeights(BitWriter& h, const SliceSyntax& s) {
  const WeightTable& t = s.weights;
  h.PutUe(static_cast<uint32_t>(t.luma_log2_denom));
  h.PutSe(t.delta_chroma_log2_denom);
  for (int l = 0; l < (s.slice_type == 0 ? 2 : 1); ++l) {
    const auto& e = t.entries[static_cast<size_t>(l)];
    for (const WeightEntry& x : e) h.PutBit(x.luma);
    for (const WeightEntry& x : e) h.PutBit(x.chroma);
    for (const WeightEntry& x : e) {
      if (x.luma) {
        h.PutSe(x.delta_luma_weight);
        h.PutSe(x.luma_offset);
      }
      if (x.chroma)
        for (int c = 0; c < 2; ++c) {
          h.PutSe(x.delta_chroma_weight[static_cast<size_t>(c)]);
          h.PutSe(x.delta_chroma_offset[static_cast<size_t>(c)]);
        }
    }
  }
}

inline void WriteSliceHeader(BitWriter& h, const SeqSyntax& seq, const SliceSyntax& s) {
  const bool irap = s.nal_type >= 16 && s.nal_type <= 23;
  const bool idr = s.nal_type == 19 || s.nal_type == 20;
  h.PutBit(s.first_ctb == 0);
  if (irap) h.PutBit(false);
  h.PutUe(0);
  if (s.first_ctb != 0) {
    const int ctbs = ((seq.width + 31) / 32) * ((seq.height + 31) / 32);
    h.PutBits(static_cast<uint32_t>(s.first_ctb), CeilLog2(ctbs));
  }
  h.PutUe(static_cast<uint32_t>(s.slice_type));
  if (!idr) {
    h.PutBits(static_cast<uint32_t>(s.poc_lsb), 8);
    h.PutBit(false);  // short_term_ref_pic_set_sps_flag
    int negatives = 0;
    for (const auto& e : s.short_term) negatives += e[0] < 0;
    h.PutUe(static_cast<uint32_t>(negatives));
    h.PutUe(static_cast<uint32_t>(static_cast<int>(s.short_term.size()) - negatives));
    int previous = 0;
    for (const auto& e : s.short_term) {
      if (e[0] > 0 && previous < 0) previous = 0;
      h.PutUe(static_cast<uint32_t>(std::abs(e[0] - previous) - 1));
      h.PutBit(e[1] != 0);
      previous = e[0];
    }
    if (seq.long_term) {
      if (!seq.lt_sps.empty()) h.PutUe(static_cast<uint32_t>(s.num_lt_sps));
      h.PutUe(static_cast<uint32_t>(static_cast<int>(s.long_term.size()) - s.num_lt_sps));
      for (const LongTermEntry& e : s.long_term) {
        if (e.from_sps) {
          if (seq.lt_sps.size() > 1)
            h.PutBits(static_cast<uint32_t>(e.lt_idx_sps), CeilLog2(static_cast<int>(seq.lt_sps.size())));
        } else {
          h.PutBits(static_cast<uint32_t>(e.poc_lsb), 8);
          h.PutBit(e.used);
        }
        h.PutBit(e.msb_present);
        if (e.msb_present) h.PutUe(static_cast<uint32_t>(e.msb_cycle));
      }
    }
    h.PutBit(s.tmvp);
  }
  if (s.slice_type != 2) {
    h.PutBit(true);  // num_ref_idx_active_override_flag
    h.PutUe(static_cast<uint32_t>(s.num_ref[0] - 1));
    if (s.slice_type == 0) h.PutUe(static_cast<uint32_t>(s.num_ref[1] - 1));
    int total_curr = 0;
    for (const auto& e : s.short_term) total_curr += e[1] != 0;
    for (const LongTermEntry& e : s.long_term)
      total_curr += e.from_sps ? seq.lt_sps.at(static_cast<size_t>(e.lt_idx_sps))[1] != 0 : e.used;
    if (seq.curr_pic_ref) ++total_curr;
    if (seq.lists_modification && total_curr > 1)
      for (int l = 0; l < (s.slice_type == 0 ? 2 : 1); ++l) {
        const auto& entries = s.list_entry[static_cast<size_t>(l)];
        h.PutBit(!entries.empty());
        for (const int e : entries) h.PutBits(static_cast<uint32_t>(e), CeilLog2(total_curr));
      }
    if (s.slice_type == 0) h.PutBit(s.mvd_l1_zero);
    if (s.tmvp) {
      if (s.slice_type == 0) h.PutBit(s.col_from_l0);
      const bool from_l0 = s.slice_type != 0 || s.col_from_l0;
      if (s.num_ref[from_l0 ? 0 : 1] > 1) h.PutUe(static_cast<uint32_t>(s.col_ref_idx));
    }
    if ((seq.weighted_pred && s.slice_type == 1) || (seq.weighted_bipred && s.slice_type == 0)) WriteWeights(h, s);
    h.PutUe(static_cast<uint32_t>(5 - s.max_merge));
  }
  h.PutSe(0);
  bool deblocked = seq.deblocking;
  if (seq.curr_pic_ref || seq.deblocking_override) {
    h.PutBit(s.deblocking.has_value());  // deblocking_filter_override_flag
    if (s.deblocking) {
      deblocked = !s.deblocking->disabled;
      h.PutBit(s.deblocking->disabled);
      if (deblocked) {
        h.PutSe(s.deblocking->beta_offset_div2);
        h.PutSe(s.deblocking->tc_offset_div2);
      }
    }
  }
  if (deblocked) h.PutBit(true);  // slice_loop_filter_across_slices_enabled_flag
  h.PutBit(true);
  h.ByteAlignZero();
}

// The size of prediction unit `i` of a coding block of size s.
inline void PuSize(int mode, int s, int i, int& w, int& h) {
  const int q = s / 4;
  w = h = s;
  switch (mode) {
    case kPart2NxN:
      h = s / 2;
      break;
    case kPartNx2N:
      w = s / 2;
      break;
    case kPartNxN:
      w = h = s / 2;
      break;
    case kPart2NxnU:
      h = i == 0 ? q : s - q;
      break;
    case kPart2NxnD:
      h = i == 0 ? s - q : q;
      break;
    case kPartnLx2N:
      w = i == 0 ? q : s - q;
      break;
    case kPartnRx2N:
      w = i == 0 ? s - q : q;
      break;
    default:
      break;
  }
}

// Its offset in the coding block.
inline void PuOffset(int mode, int s, int i, int& x, int& y) {
  int w = 0;
  int h = 0;
  PuSize(mode, s, 0, w, h);
  x = y = 0;
  if (i == 0) return;
  if (mode == kPartNxN) {
    x = (i & 1) * s / 2;
    y = (i >> 1) * s / 2;
  } else if (w < s) {
    x = w;
  } else {
    y = h;
  }
}

// The slice data, with the context selections that depend on the neighbouring blocks.
class SliceDataWriter {
 public:
  SliceDataWriter(const SeqSyntax& seq, const SliceSyntax& s) : seq_(seq), s_(s) {
    w8_ = seq.width / 8;
    depth_.assign(static_cast<size_t>(w8_ * (seq.height / 8)), 0);
    skip_.assign(depth_.size(), 0);
    const int init_type = ovx_h265::ContextInitType(s.slice_type, false);
    ovx_h265::InitContexts(init_type, 26, cx_.data());
  }

  std::vector<uint8_t> Write() {
    const int ctbs_x = (seq_.width + 31) / 32;
    const int ctbs = ctbs_x * ((seq_.height + 31) / 32);
    const int end = s_.num_ctbs ? s_.first_ctb + s_.num_ctbs : ctbs;
    // The maps of depths and skips start empty in each slice: blocks of earlier slices are not
    // available for the context choices.
    for (int ctb = s_.first_ctb; ctb < end; ++ctb) {
      Quadtree(ctb % ctbs_x * 32, ctb / ctbs_x * 32, kInterCtbLog2);
      enc_.Terminate(ctb == end - 1);
    }
    enc_.writer().ByteAlignZero();
    return {enc_.writer().bytes().begin(), enc_.writer().bytes().end()};
  }

 private:
  const CuSyntax* Find(int x, int y, int log2) const {
    for (const CuSyntax& c : s_.cus)
      if (c.x == x && c.y == y && c.log2 == log2) return &c;
    return nullptr;
  }
  size_t At(int x, int y) const { return static_cast<size_t>((y >> 3) * w8_ + (x >> 3)); }
  void Bin(int ctx, int bin) { enc_.Bin(cx_[static_cast<size_t>(ctx)], bin); }

  void Quadtree(int x, int y, int log2) {
    const CuSyntax* cu = Find(x, y, log2);
    const int depth = kInterCtbLog2 - log2;
    if (log2 > seq_.log2_min_cb) {
      int inc = 0;
      if (x > 0 && depth_[At(x - 1, y)] > depth) ++inc;
      if (y > 0 && depth_[At(x, y - 1)] > depth) ++inc;
      Bin(ovx_h265::kCtxSplitCuFlag + inc, cu ? 0 : 1);
    }
    if (!cu) {
      if (log2 == seq_.log2_min_cb) std::abort();  // the test left a block undescribed
      const int half = 1 << (log2 - 1);
      for (int i = 0; i < 4; ++i) Quadtree(x + (i & 1) * half, y + (i >> 1) * half, log2 - 1);
      return;
    }
    const int size = 1 << log2;
    for (int yy = y; yy < y + size; yy += 8)
      for (int xx = x; xx < x + size; xx += 8) {
        depth_[At(xx, yy)] = static_cast<uint8_t>(depth);
        skip_[At(xx, yy)] = cu->kind == CuSyntax::Kind::kSkip;
      }
    CodingUnit(*cu, depth);
  }

  void CodingUnit(const CuSyntax& cu, int depth) {
    const bool inter_slice = s_.slice_type != 2;
    if (seq_.transquant_bypass) Bin(ovx_h265::kCtxCuTransquantBypassFlag, cu.bypass);
    if (inter_slice) {
      int inc = 0;
      if (cu.x > 0 && skip_[At(cu.x - 1, cu.y)]) ++inc;
      if (cu.y > 0 && skip_[At(cu.x, cu.y - 1)]) ++inc;
      Bin(ovx_h265::kCtxCuSkipFlag + inc, cu.kind == CuSyntax::Kind::kSkip);
      if (cu.kind == CuSyntax::Kind::kSkip) {
        MergeIdx(cu.pus.at(0).merge_idx);
        return;
      }
      Bin(ovx_h265::kCtxPredModeFlag, cu.kind == CuSyntax::Kind::kPcm);
    }
    if (cu.kind == CuSyntax::Kind::kPcm) {
      if (cu.log2 == seq_.log2_min_cb) Bin(ovx_h265::kCtxPartMode, 1);
      enc_.Terminate(1);
      enc_.writer().ByteAlignZero();
      for (const auto& plane : cu.pcm)
        for (const uint8_t v : plane) enc_.writer().PutBits(v, 8);
      enc_.Restart();
      return;
    }
    PartMode(cu.part_mode, cu.log2);
    const int s = 1 << cu.log2;
    for (size_t i = 0; i < cu.pus.size(); ++i) {
      const PuSyntax& pu = cu.pus[i];
      int w = s;
      int h = s;
      PuSize(cu.part_mode, s, static_cast<int>(i), w, h);
      Bin(ovx_h265::kCtxMergeFlag, pu.merge);
      if (pu.merge) {
        MergeIdx(pu.merge_idx);
        continue;
      }
      const Motion& m = pu.coded ? *pu.coded : pu.expect;
      if (s_.slice_type == 0) {
        const int idc = m.Uses(0) && m.Uses(1) ? 2 : m.Uses(1) ? 1 : 0;
        if (w + h != 12) Bin(ovx_h265::kCtxInterPredIdc + depth, idc == 2);
        if (idc != 2) Bin(ovx_h265::kCtxInterPredIdc + 4, idc);
      }
      for (int l = 0; l < 2; ++l) {
        if (!m.Uses(l)) continue;
        const size_t ul = static_cast<size_t>(l);
        RefIdx(m.ref[ul], s_.num_ref[ul]);
        if (!(l == 1 && s_.mvd_l1_zero && m.Uses(0))) {
          int dx = m.mv[ul][0] - pu.pred[ul][0];
          int dy = m.mv[ul][1] - pu.pred[ul][1];
          // A vector into the picture itself (the last entry of list 0) differs from its predictor, rounded
          // down to a whole sample, in whole samples.
          if (seq_.curr_pic_ref && l == 0 && m.ref[ul] == s_.num_ref[0] - 1) {
            dx = (m.mv[ul][0] - (pu.pred[ul][0] & ~3)) / 4;
            dy = (m.mv[ul][1] - (pu.pred[ul][1] & ~3)) / 4;
          }
          Mvd(dx, dy);
        }
        Bin(ovx_h265::kCtxMvpFlag, pu.mvp[ul]);
      }
    }
    // rqt_root_cbf: a merged 2Nx2N block that is not skipped has a residual.
    if (cu.part_mode == kPart2Nx2N && cu.pus.at(0).merge) {
      if (cu.luma_dc.empty()) std::abort();
    } else {
      Bin(ovx_h265::kCtxRqtRootCbf, !cu.luma_dc.empty());
    }
    if (!cu.luma_dc.empty()) DecodeTransformTree(cu);
  }

  void DecodeTransformTree(const CuSyntax& cu) {
    using namespace ovx_h265;  // NOLINT: context offsets
    if (cu.log2 != 4 || cu.luma_dc.size() != 4) std::abort();
    // Without inter depth a partitioned block splits implicitly; a 2Nx2N one cannot split at all.
    if (seq_.max_transform_depth_inter > 0)
      Bin(kCtxSplitTransformFlag + 5 - 4, 1);
    else if (cu.part_mode == kPart2Nx2N)
      std::abort();
    Bin(kCtxCbfChroma, 0);  // cbf_cb and cbf_cr at depth 0
    Bin(kCtxCbfChroma, 0);
    // Four 8x8 units at depth 1: no split flag (maximum inter depth 1), cbf_luma then the residual.
    for (const int level : cu.luma_dc) {
      Bin(kCtxCbfLuma, level != 0);
      if (level == 0) continue;
      if (std::abs(level) > 3) std::abort();
      // residual_coding of an 8x8 luma block whose last (and only) coefficient is the DC one.
      Bin(kCtxLastSigCoeffXPrefix + 3, 0);
      Bin(kCtxLastSigCoeffYPrefix + 3, 0);
      Bin(kCtxCoeffAbsLevelGreater1Flag + 1, std::abs(level) > 1);
      if (std::abs(level) > 1) Bin(kCtxCoeffAbsLevelGreater2Flag, std::abs(level) > 2);
      enc_.Bypass(level < 0);
      if (std::abs(level) > 2) enc_.Bypass(0);  // coeff_abs_level_remaining 0
    }
  }

  void PartMode(int mode, int log2) {
    using ovx_h265::kCtxPartMode;
    if (mode == kPart2Nx2N) {
      Bin(kCtxPartMode, 1);
      return;
    }
    Bin(kCtxPartMode, 0);
    const bool horizontal = mode == kPart2NxN || mode == kPart2NxnU || mode == kPart2NxnD;
    if (log2 == seq_.log2_min_cb) {
      Bin(kCtxPartMode + 1, horizontal);
      if (!horizontal && log2 > 3) Bin(kCtxPartMode + 2, mode == kPartNx2N);
      return;
    }
    if (!seq_.amp) {
      Bin(kCtxPartMode + 1, horizontal);
      return;
    }
    Bin(kCtxPartMode + 1, horizontal);
    const bool symmetric = mode == kPart2NxN || mode == kPartNx2N;
    Bin(kCtxPartMode + 3, symmetric);
    if (!symmetric) enc_.Bypass(mode == kPart2NxnD || mode == kPartnRx2N);
  }

  void MergeIdx(int idx) {
    if (s_.max_merge <= 1) return;
    Bin(ovx_h265::kCtxMergeIdx, idx > 0);
    for (int i = 1; i < s_.max_merge - 1 && i <= idx; ++i) enc_.Bypass(i < idx);
  }

  void RefIdx(int r, int active) {
    if (active <= 1) return;
    for (int i = 0; i < active - 1; ++i) {
      const int bin = i < r;
      if (i < 2)
        Bin(ovx_h265::kCtxRefIdx + i, bin);
      else
        enc_.Bypass(bin);
      if (!bin) break;
    }
  }

  void Mvd(int dx, int dy) {
    Bin(ovx_h265::kCtxAbsMvdGreater0Flag, dx != 0);
    Bin(ovx_h265::kCtxAbsMvdGreater0Flag, dy != 0);
    if (dx != 0) Bin(ovx_h265::kCtxAbsMvdGreater1Flag, std::abs(dx) > 1);
    if (dy != 0) Bin(ovx_h265::kCtxAbsMvdGreater1Flag, std::abs(dy) > 1);
    for (const int d : {dx, dy}) {
      if (d == 0) continue;
      if (std::abs(d) > 1) {
        uint32_t v = static_cast<uint32_t>(std::abs(d) - 2);
        int k = 1;
        while (v >= (1u << k)) {
          enc_.Bypass(1);
          v -= 1u << k;
          ++k;
        }
        enc_.Bypass(0);
        for (int i = k - 1; i >= 0; --i) enc_.Bypass((v >> i) & 1);
      }
      enc_.Bypass(d < 0);
    }
  }

  const SeqSyntax& seq_;
  const SliceSyntax& s_;
  int w8_ = 0;
  std::vector<uint8_t> depth_;
  std::vector<uint8_t> skip_;
  std::array<ovx_h265::ContextState, ovx_h265::kNumContexts> cx_{};
  TestEncoder enc_;
};

// The slice as a NAL unit's payload.
inline std::vector<uint8_t> WriteInterSlice(const SeqSyntax& seq, const SliceSyntax& s) {
  BitWriter h;
  WriteSliceHeader(h, seq, s);
  std::vector<uint8_t> rbsp(h.bytes().begin(), h.bytes().end());
  const std::vector<uint8_t> data = SliceDataWriter(seq, s).Write();
  rbsp.insert(rbsp.end(), data.begin(), data.end());
  return rbsp;
}

}  // namespace ovx_h265d::test
