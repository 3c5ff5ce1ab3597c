// Inter coding units of the slice decoder: prediction unit syntax, motion vector prediction (merge,
// AMVP and temporal candidates of H.265 8.5.3.2) and motion compensation.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "h265_common/cabac_contexts.h"
#include "h265_decoder/ctu/block_fill.h"
#include "h265_decoder/ctu/motion_rules.h"
#include "h265_decoder/ctu/slice_decoder.h"
#include "h265_decoder/recon/inter_pred.h"

namespace ovx_h265d {
namespace {

using namespace ovx_h265;  // NOLINT: context offsets

enum PartMode { k2Nx2N, k2NxN, kNx2N, kNxN, k2NxnU, k2NxnD, knLx2N, knRx2N };

struct Rect {
  int x, y, w, h;
};

// The prediction blocks of each partitioning of a coding block of size s (Table 7-10).
int Partitions(int mode, int s, Rect* out) {
  const int h = s / 2;
  const int q = s / 4;
  switch (mode) {
    case k2NxN:
      out[0] = {0, 0, s, h};
      out[1] = {0, h, s, h};
      return 2;
    case kNx2N:
      out[0] = {0, 0, h, s};
      out[1] = {h, 0, h, s};
      return 2;
    case kNxN:
      out[0] = {0, 0, h, h};
      out[1] = {h, 0, h, h};
      out[2] = {0, h, h, h};
      out[3] = {h, h, h, h};
      return 4;
    case k2NxnU:
      out[0] = {0, 0, s, q};
      out[1] = {0, q, s, s - q};
      return 2;
    case k2NxnD:
      out[0] = {0, 0, s, s - q};
      out[1] = {0, s - q, s, q};
      return 2;
    case knLx2N:
      out[0] = {0, 0, q, s};
      out[1] = {q, 0, s - q, s};
      return 2;
    case knRx2N:
      out[0] = {0, 0, s - q, s};
      out[1] = {s - q, 0, q, s};
      return 2;
    default:
      out[0] = {0, 0, s, s};
      return 1;
  }
}

[[gnu::always_inline]] inline bool MotionEqual(const H265D_PU_MOTION& a, const H265D_PU_MOTION& b) {
  for (int l = 0; l < 2; ++l) {
    if (a.ref_idx[static_cast<size_t>(l)] != b.ref_idx[static_cast<size_t>(l)]) return false;
    if (a.Uses(l) && !(a.mv[static_cast<size_t>(l)] == b.mv[static_cast<size_t>(l)])) return false;
  }
  return true;
}

// (8-179) to (8-183): a vector scaled by the ratio of two POC distances.
Mv ScaleNeighbourMv(Mv mv, int32_t tb_raw, int32_t td_raw) {
  const int td = std::clamp(td_raw, -128, 127);
  const int tb = std::clamp(tb_raw, -128, 127);
  if (td == 0) return mv;
  const int tx = (16384 + (std::abs(td) >> 1)) / td;
  const int scale = std::clamp((tb * tx + 32) >> 6, -4096, 4095);
  const auto one = [&](int v) {
    const int prod = scale * v;
    const int mag = (std::abs(prod) + 127) >> 8;
    return static_cast<int16_t>(std::clamp(prod < 0 ? -mag : mag, -32768, 32767));
  };
  return Mv{one(mv.x), one(mv.y)};
}

// The prediction unit builds its record as 32-bit words: two vectors, then the indices and pictures.
static_assert(sizeof(H265D_PU_MOTION) == 12 && offsetof(H265D_PU_MOTION, ref_idx) == 8 &&
              offsetof(H265D_PU_MOTION, ref_pic) == 10);
static_assert(std::endian::native == std::endian::little);

}  // namespace

bool SliceDecoder::InterCodingUnit(int x0, int y0, int log2_size, bool skip) {
  const int size = 1 << log2_size;
  cu_.intra = false;
  cu_.IntraSplitFlag = false;
  BlockInfo record;
  record.pred_mode = PredMode::kInter;
  record.intra_mode = 1;
  record.qp_y = static_cast<int8_t>(qp_y_);
  record.CtDepthMap = static_cast<uint8_t>(iCtDepth);
  record.SkipFlagMap = skip;
  record.no_filter = cu_.cu_transquant_bypass_flag;
  // The records of the block's area inside the picture (all of it, for a coding unit of a valid stream).
  const int n4 = size >> 2;
  FillRecordRect(&Block(x0, y0), stride4_, x0 + size > width_ ? (width_ - x0 + 3) >> 2 : n4,
                 y0 + size > height_ ? (height_ - y0 + 3) >> 2 : n4, record);
  DeblockBsBlock(x0, y0, size, size, kEdgeTu);
  int part_mode = k2Nx2N;
  if (!skip) {
    // part_mode (9.3.3.7) for inter coding units, its bins on a local engine.
    H265D_CABAC::Local engine = cabac_.Open();
    if (!engine.CabacDecodeBin(aucCtxState[kCtxPartMode])) {
      if (log2_size == min_cb_log2_) {
        if (engine.CabacDecodeBin(aucCtxState[kCtxPartMode + 1])) {
          part_mode = k2NxN;
        } else if (log2_size == 3) {
          part_mode = kNx2N;
        } else {
          part_mode = engine.CabacDecodeBin(aucCtxState[kCtxPartMode + 2]) ? kNx2N : kNxN;
        }
      } else if (!sps_.amp_enabled_flag) {
        part_mode = engine.CabacDecodeBin(aucCtxState[kCtxPartMode + 1]) ? k2NxN : kNx2N;
      } else {
        const bool horizontal = engine.CabacDecodeBin(aucCtxState[kCtxPartMode + 1]) != 0;
        if (engine.CabacDecodeBin(aucCtxState[kCtxPartMode + 3])) {
          part_mode = horizontal ? k2NxN : kNx2N;
        } else if (horizontal) {
          part_mode = engine.CabacDecodeBypass() ? k2NxnD : k2NxnU;
        } else {
          part_mode = engine.CabacDecodeBypass() ? knRx2N : knLx2N;
        }
      }
    }
    cabac_.Close(engine);
  }
  Rect parts[4];
  const int count = Partitions(part_mode, size, parts);
  // Only the first partition's merge_flag decides whether rqt_root_cbf is coded.
  bool merge = false;
  if (!DecodePredictionUnit(H265D_PU{x0, y0, parts[0].w, parts[0].h, 0, part_mode}, skip, merge)) return false;
  for (int i = 1; i < count; ++i) {
    bool pu_merge = false;
    const H265D_PU pu{x0 + parts[i].x, y0 + parts[i].y, parts[i].w, parts[i].h, i, part_mode};
    if (!DecodePredictionUnit(pu, skip, pu_merge)) return false;
    DeblockBsInterBlock(pu);
  }
  if (skip) return true;
  const bool root_cbf = (part_mode == k2Nx2N && merge) ? true : Bin(kCtxRqtRootCbf) != 0;
  if (!root_cbf) return true;
  cu_.MaxTrafoDepth = static_cast<int>(sps_.max_transform_hierarchy_depth_inter);
  cu_.interSplitFlag = sps_.max_transform_hierarchy_depth_inter == 0 && part_mode != k2Nx2N;
  const bool ok = DecodeTransformTree(x0, y0, log2_size, 0, 0);
  cu_.interSplitFlag = false;
  return ok;
}

bool SliceDecoder::DecodePredictionUnit(const H265D_PU& pu, bool skip, bool& merge) {
  const int x = pu.x;
  const int y = pu.y;
  const int w = pu.w;
  const int h = pu.h;
  const int max_merge = static_cast<int>(h_->max_num_merge_cand);
  const auto merge_index = [&]() {
    int idx = 0;
    if (max_merge > 1) {
      if (Bin(kCtxMergeIdx)) {
        idx = 1;
        while (idx < max_merge - 1 && Bypass()) ++idx;
      }
    }
    return idx;
  };
  H265D_PU_MOTION m;
  // The unit's vectors as 32-bit words and its reference indices, for the records: kept in registers,
  // not read back from `m`, whose fields were just written one by one.
  uint32_t mv_word[2] = {0, 0};
  int ref[2] = {-1, -1};
  merge = skip || Bin(kCtxMergeFlag);
  // Only the current picture has the current POC in a reference list.
  const auto current_picture = [&](int list, int ref_idx) { return RefPoc(list, ref_idx) == pic_.poc; };
  const auto floor4 = [](int16_t v) { return static_cast<int16_t>(v & ~3); };
  if (merge) {
    // Most merged units take the first candidate, and that is A1 whenever A1 may be one and holds
    // motion: that case needs no list. The second candidate is B1 when A1 and B1 may both be ones,
    // both hold motion and differ.
    const int idx = merge_index();
    constexpr unsigned kVertical = (1u << kNx2N) | (1u << knLx2N) | (1u << knRx2N);
    constexpr unsigned kHorizontal = (1u << k2NxN) | (1u << k2NxnU) | (1u << k2NxnD);
    const H265D_PU_MOTION* pick = nullptr;
    const bool second_of_vertical = pu.part_idx == 1 && ((kVertical >> pu.part_mode) & 1);
    if (idx == 0) {
      if (pps_.log2_parallel_merge_level <= 2 && !second_of_vertical)
        pick = EarlierNeighbourMotion(x - 1, y + h - 1, LeftAvailable(x));
    } else if (idx == 1 && pps_.log2_parallel_merge_level <= 2 && !second_of_vertical &&
               !(pu.part_idx == 1 && ((kHorizontal >> pu.part_mode) & 1))) {
      const H265D_PU_MOTION* a1 = EarlierNeighbourMotion(x - 1, y + h - 1, LeftAvailable(x));
      const H265D_PU_MOTION* b1 = a1 ? EarlierNeighbourMotion(x + w - 1, y - 1, UpAvailable(y)) : nullptr;
      if (b1 && !MotionEqual(*a1, *b1)) pick = b1;
    }
    m = pick ? *pick : DeriveMergeMotion(pu, idx);
    // 8x4 and 4x8 blocks predict from one list only.
    if (m.Uses(0) && m.Uses(1) && w + h == 12) m.ref_idx[1] = -1;
    if (two_versions_ && w == 8 && h == 8 && DropsSecondList8x8(m)) m.ref_idx[1] = -1;
    // Every candidate of a decoded block uses a list. One without comes from a block whose own unit
    // failed to parse (a later segment of the slice may still see it): nothing predicts from it.
    if (!m.Uses(0) && !m.Uses(1)) return false;
    // A merged vector of a slice with use_integer_mv_flag, or one into the current picture, is taken at
    // the whole sample at or before it.
    for (int l = 0; floor_merged_mv_ && l < 2; ++l) {
      const int r = m.ref_idx[static_cast<size_t>(l)];  // NOLINT(bugprone-signed-char-misuse): -1 is "unused"
      if (r < 0 || r >= refs_->refs.count[static_cast<size_t>(l)]) continue;
      if (!h_->use_integer_mv_flag && !current_picture(l, r)) continue;
      Mv& v = m.mv[static_cast<size_t>(l)];
      v = Mv{floor4(v.x), floor4(v.y)};
    }
    std::memcpy(&mv_word[0], &m.mv[0], 4);
    std::memcpy(&mv_word[1], &m.mv[1], 4);
    ref[0] = m.ref_idx[0];
    ref[1] = m.ref_idx[1];
  } else {
    // The unit's syntax decodes on a local engine, which stays in registers across its bins; it goes
    // back into the slice's engine before anything else decodes.
    H265D_CABAC::Local engine = cabac_.Open();
    const auto bin = [&](int ctx) __attribute__((always_inline)) { return engine.CabacDecodeBin(aucCtxState[ctx]); };
    int pred_idc = 0;  // 0 L0, 1 L1, 2 bi
    if (h_->IsB()) {
      if (w + h != 12 && bin(kCtxInterPredIdc + iCtDepth)) {
        pred_idc = 2;
      } else {
        pred_idc = bin(kCtxInterPredIdc + 4);
      }
    }
    std::array<Mv, 2> mvd{};
    std::array<int, 2> ref_idx{-1, -1};
    std::array<int, 2> mvp{};
    // mvd_coding (7.3.8.9).
    const auto DecodeMvd = [&]() __attribute__((always_inline)) {
      const int g0x = bin(kCtxAbsMvdGreater0Flag);
      const int g0y = bin(kCtxAbsMvdGreater0Flag);
      const int g1x = g0x ? bin(kCtxAbsMvdGreater1Flag) : 0;
      const int g1y = g0y ? bin(kCtxAbsMvdGreater1Flag) : 0;
      // A component of magnitude 2 or more (abs_mvd_greater1_flag set). abs_mvd_minus2 is first-order
      // Exp-Golomb: a prefix of p ones and a zero, then p + 1 suffix bins, so |mvd| = (2 << p) + suffix.
      // Up to three ones (|mvd| below 32, most differences) the prefix takes one division and the
      // suffix with the sign bin another.
      const auto beyond_one = [&]() __attribute__((always_inline)) {
        if (uint32_t ones; engine.DecodeShortRice(0, ones)) {
          const uint32_t bins = engine.DecodeBypassShortRun(static_cast<int>(ones) + 2);
          // DecodeShortRice succeeds only with at most three ones, so the shift is in range.
          // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
          const int magnitude = static_cast<int>((2u << ones) + (bins >> 1));
          return (bins & 1) ? -magnitude : magnitude;
        }
        // ExpGolombBypass bounds its prefix, so the value stays well inside an int. Rare: it runs on
        // the slice's engine.
        cabac_.Close(engine);
        int v = 2 + static_cast<int>(ExpGolombBypass(1));
        if (Bypass()) v = -v;
        engine = cabac_.Open();
        // A difference is a 16-bit value: one beyond that is a corrupt stream, and the unit fails.
        if (v < -32768 || v > 32767) mvd_corrupt_ = true;
        return v;
      };
      const int dx = g0x ? (g1x ? beyond_one() : (engine.CabacDecodeBypass() ? -1 : 1)) : 0;
      const int dy = g0y ? (g1y ? beyond_one() : (engine.CabacDecodeBypass() ? -1 : 1)) : 0;
      return Mv{static_cast<int16_t>(dx), static_cast<int16_t>(dy)};
    };
    // The lists the unit predicts from: list 0 unless PRED_L1, list 1 unless PRED_L0.
    const int first_list = pred_idc == 1 ? 1 : 0;
    const int last_list = pred_idc == 0 ? 0 : 1;
    for (int l = first_list; l <= last_list; ++l) {
      const int active = static_cast<int>(l == 0 ? h_->num_ref_idx_l0_active : h_->num_ref_idx_l1_active);
      int r = 0;
      if (active > 1) {
        while (r < active - 1 && (r < 2 ? bin(kCtxRefIdx + r) : engine.CabacDecodeBypass())) ++r;
      }
      ref_idx[static_cast<size_t>(l)] = r;
      if (l == 1 && h_->mvd_l1_zero_flag && pred_idc == 2) {
        mvd[1] = Mv{};
      } else {
        mvd[static_cast<size_t>(l)] = DecodeMvd();
      }
      mvp[static_cast<size_t>(l)] = bin(kCtxMvpFlag);
    }
    cabac_.Close(engine);
    if (mvd_corrupt_) {
      mvd_corrupt_ = false;
      return false;
    }
    for (int l = first_list; l <= last_list; ++l) {
      const int r = ref_idx[static_cast<size_t>(l)];
      if (r >= refs_->refs.count[static_cast<size_t>(l)]) return false;
      Mv pred = DeriveAmvpPredictor(x, y, w, h, l, r, mvp[static_cast<size_t>(l)]);
      int scale = 1;
      // With use_integer_mv_flag, and for a block vector into the current picture, the differences are in
      // whole samples and the predictor is rounded down to one; otherwise both are in quarter samples.
      if (h_->use_integer_mv_flag || current_picture(l, r)) {
        pred = Mv{floor4(pred.x), floor4(pred.y)};
        scale = 4;
      }
      // (8-272) to (8-275): the sums wrap to 16 bits.
      const Mv mv{static_cast<int16_t>(static_cast<uint16_t>(pred.x + scale * mvd[static_cast<size_t>(l)].x)),
                  static_cast<int16_t>(static_cast<uint16_t>(pred.y + scale * mvd[static_cast<size_t>(l)].y))};
      // A block vector into the current picture must be whole-sample valued: a stream that breaks that
      // is not decodable.
      if (current_picture(l, r) && ((mv.x | mv.y) & 3) != 0) return false;
      m.mv[static_cast<size_t>(l)] = mv;
      m.ref_idx[static_cast<size_t>(l)] = static_cast<int8_t>(r);
      mv_word[l] = static_cast<uint16_t>(mv.x) | (static_cast<uint32_t>(static_cast<uint16_t>(mv.y)) << 16);
      ref[l] = r;
    }
    if (two_versions_ && w == 8 && h == 8 && DropsSecondList8x8(m)) ref[1] = -1;
  }
  // An index from -1 (unused) up to the list's last entry; one compare covers both ends.
  const unsigned at0 = static_cast<unsigned>(ref[0] + 1);
  const unsigned at1 = static_cast<unsigned>(ref[1] + 1);
  if (at0 > static_cast<unsigned>(ref_count_[0]) || at1 > static_cast<unsigned>(ref_count_[1])) return false;
  // ref_idx and ref_pic, both lists, as the record's last word.
  const uint32_t tail = static_cast<uint8_t>(ref[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(ref[1])) << 8) |
                        (static_cast<uint32_t>(static_cast<uint8_t>(ref_pic_[0][at0])) << 16) |
                        (static_cast<uint32_t>(static_cast<uint8_t>(ref_pic_[1][at1])) << 24);
  const RecordWords<H265D_PU_MOTION> rec{{mv_word[0], mv_word[1], tail}};
  {
    // The records of the block's area inside the picture (all of it, for a unit of a valid stream).
    int cols = (w + 3) >> 2;
    int rows = (h + 3) >> 2;
    if (x + w > width_) cols = (width_ - x + 3) >> 2;
    if (y + h > height_) rows = (height_ - y + 3) >> 2;
    FillRecordRect(pic_.motion.data() + static_cast<size_t>(y >> 2) * stride4_ + static_cast<size_t>(x >> 2), stride4_,
                   cols, rows, rec);
  }
  MotionCompensate(x, y, w, h, rec.Value());
  return true;
}

// 6.4.2 over 6.4.1 for the two neighbours that can come after the block in z-scan order. A block lies
// in one CTB, so its below-left neighbour A0 lies in that CTB, the one to its left or a CTB row below
// (never decoded yet), and its above-right neighbour B0 in that CTB, the one above, the one above and
// to the right or the one to the right (never decoded yet). Inside the block's own CTB the z-scan
// order decides. The only such neighbours that can lie in the block's coding block are A0 of the
// top-right quarter of an NxN split (the bottom-left one, after it in z-scan order) and B0 of the
// bottom-left quarter (the top-right one, before it), so the z-scan order alone gives the answer there
// too.
template <SliceDecoder::LateNeighbour kNeighbour>
[[gnu::always_inline]] inline bool SliceDecoder::PredBlockAvailable(int x, int y, int w, int h) const {
  if constexpr (kNeighbour == LateNeighbour::kBelowLeft) {
    const int y_n = y + h;
    // Below the picture, or in the CTB row below; left of the picture the left CTB is unavailable.
    if (y_n >= height_ || (y_n & ctb_mask_) == 0) return false;
    return (x & ctb_mask_) == 0 ? ctb_near_[3] : BelowLeftEarlier(x, y, h);
  } else {
    const int x_n = x + w;
    if (x_n >= width_) return false;
    const bool next_ctb = (x_n & ctb_mask_) == 0;
    // The CTB row above (none above the picture): the CTB above, or the one above and to the right.
    if ((y & ctb_mask_) == 0) return ctb_near_[next_ctb ? 2 : 1];
    return !next_ctb && AboveRightEarlier(x, y, w);
  }
}

[[gnu::always_inline]] inline const H265D_PU_MOTION* SliceDecoder::BelowLeftMotion(int x, int y, int h) const {
  if (!PredBlockAvailable<LateNeighbour::kBelowLeft>(x, y, 0, h)) return nullptr;
  const size_t at = static_cast<size_t>((y + h) >> 2) * stride4_ + static_cast<size_t>((x - 1) >> 2);
  return pic_.blocks[at].pred_mode == PredMode::kInter ? &pic_.motion[at] : nullptr;
}

[[gnu::always_inline]] inline const H265D_PU_MOTION* SliceDecoder::AboveRightMotion(int x, int y, int w) const {
  if (!PredBlockAvailable<LateNeighbour::kAboveRight>(x, y, w, 0)) return nullptr;
  const size_t at = static_cast<size_t>((y - 1) >> 2) * stride4_ + static_cast<size_t>((x + w) >> 2);
  return pic_.blocks[at].pred_mode == PredMode::kInter ? &pic_.motion[at] : nullptr;
}

inline const H265D_PU_MOTION* SliceDecoder::EarlierNeighbourMotion(int x_n, int y_n, bool available) const {
  if (!available) return nullptr;
  const size_t at = static_cast<size_t>(y_n >> 2) * stride4_ + static_cast<size_t>(x_n >> 2);
  return pic_.blocks[at].pred_mode == PredMode::kInter ? &pic_.motion[at] : nullptr;
}

H265D_PU_MOTION SliceDecoder::DeriveMergeMotion(const H265D_PU& pu, int merge_idx) {
  const bool whole_cb = (pps_.log2_parallel_merge_level > 2) & (cu_.log2CbSize == 3);
  // One merge list for the whole 8x8 coding unit, as for its first partition.
  if (whole_cb) return BuildMergeCandidate(cu_.x0, cu_.y0, 8, 8, 0, pu.part_mode, merge_idx);
  return BuildMergeCandidate(pu.x, pu.y, pu.w, pu.h, pu.part_idx, pu.part_mode, merge_idx);
}

H265D_PU_MOTION SliceDecoder::BuildMergeCandidate(int x, int y, int w, int h, int part_idx, int part_mode,
                                                  int merge_idx) {
  const int par_mrg = static_cast<int>(pps_.log2_parallel_merge_level);
  // The spatial neighbours, with the merge-region and second-partition exclusions.
  // Regions of 4x4 never hold a neighbour: the blocks are 4-aligned.
  const bool regions = par_mrg > 2;
  const auto in_region = [&](int xn, int yn) {
    return regions && (x >> par_mrg) == (xn >> par_mrg) && (y >> par_mrg) == (yn >> par_mrg);
  };
  const auto earlier = [&](int xn, int yn, bool available) {
    return in_region(xn, yn) ? nullptr : EarlierNeighbourMotion(xn, yn, available);
  };
  // The candidates point at the neighbours' records, which nothing changes while the list is in use.
  const H265D_PU_MOTION* list[5];
  int count = 0;
  // The second partition of a vertical split never merges with the first (A1), that of a horizontal
  // split never with the one above it (B1): tested as masks of partitionings, without branches.
  constexpr unsigned kVertical = (1u << kNx2N) | (1u << knLx2N) | (1u << knRx2N);
  constexpr unsigned kHorizontal = (1u << k2NxN) | (1u << k2NxnU) | (1u << k2NxnD);
  const unsigned second = part_idx == 1 ? 1u << part_mode : 0u;
  const bool vertical_second = (second & kVertical) != 0;
  const bool horizontal_second = (second & kHorizontal) != 0;
  // The list is built in order, and a candidate depends only on those before it: once it holds entry
  // merge_idx, the neighbours after it cannot change the choice and are not looked at.
  [&] {
    const H265D_PU_MOTION* a1 = vertical_second ? nullptr : earlier(x - 1, y + h - 1, LeftAvailable(x));
    if (a1) {
      list[count++] = a1;
      if (count > merge_idx) return;
    }
    const H265D_PU_MOTION* b1 = horizontal_second ? nullptr : earlier(x + w - 1, y - 1, UpAvailable(y));
    if (b1 && !(a1 && MotionEqual(*a1, *b1))) {
      list[count++] = b1;
      if (count > merge_idx) return;
    }
    // B0 and A0 are compared with B1 and A1 whenever those are available, taken or not.
    if (const H265D_PU_MOTION* b0 = in_region(x + w, y - 1) ? nullptr : AboveRightMotion(x, y, w);
        b0 && !(b1 && MotionEqual(*b1, *b0))) {
      list[count++] = b0;
      if (count > merge_idx) return;
    }
    if (const H265D_PU_MOTION* a0 = in_region(x - 1, y + h) ? nullptr : BelowLeftMotion(x, y, h);
        a0 && !(a1 && MotionEqual(*a1, *a0))) {
      list[count++] = a0;
      if (count > merge_idx) return;
    }
    if (count < 4) {
      if (const H265D_PU_MOTION* b2 = earlier(x - 1, y - 1, UpLeftAvailable(x, y));
          b2 && !(a1 && MotionEqual(*a1, *b2)) && !(b1 && MotionEqual(*b1, *b2)))
        list[count++] = b2;
    }
  }();
  H265D_PU_MOTION result;
  if (merge_idx < count) {
    result = *list[merge_idx];
  } else {
    H265D_PU_MOTION candidates[6];
    int total = 0;
    for (int i = 0; i < count; ++i) candidates[total++] = *list[i];
    const int max_merge = static_cast<int>(h_->max_num_merge_cand);
    // Temporal candidate (8.5.3.2.8) with reference index 0.
    if (h_->slice_temporal_mvp_enabled_flag && total < max_merge) {
      H265D_PU_MOTION t;
      bool any = false;
      for (int l = 0; l < (h_->IsB() ? 2 : 1); ++l) {
        Mv mv;
        if (DeriveTemporalMvp(x, y, w, h, l, 0, mv)) {
          t.mv[static_cast<size_t>(l)] = mv;
          t.ref_idx[static_cast<size_t>(l)] = 0;
          any = true;
        }
      }
      if (any) candidates[total++] = t;
    }
    // Combined bi-predictive candidates (8.5.3.2.4).
    if (h_->IsB() && total > 1 && total < max_merge) {
      static constexpr int kL0[12] = {0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3};
      static constexpr int kL1[12] = {1, 0, 2, 0, 2, 1, 3, 0, 3, 1, 3, 2};
      const int orig = total;
      for (int c = 0; c < orig * (orig - 1) && total < max_merge && total <= merge_idx; ++c) {
        const H265D_PU_MOTION& l0 = candidates[kL0[c]];
        const H265D_PU_MOTION& l1 = candidates[kL1[c]];
        if (!l0.Uses(0) || !l1.Uses(1)) continue;
        const bool same_pic = refs_->refs.list[0][static_cast<size_t>(l0.ref_idx[0])].id ==
                              refs_->refs.list[1][static_cast<size_t>(l1.ref_idx[1])].id;
        if (same_pic && l0.mv[0] == l1.mv[1]) continue;
        H265D_PU_MOTION comb;
        comb.mv[0] = l0.mv[0];
        comb.ref_idx[0] = l0.ref_idx[0];
        comb.mv[1] = l1.mv[1];
        comb.ref_idx[1] = l1.ref_idx[1];
        candidates[total++] = comb;
      }
    }
    // Zero candidates (8.5.3.2.5).
    const int num_ref = h_->IsB() ? static_cast<int>(std::min(h_->num_ref_idx_l0_active, h_->num_ref_idx_l1_active))
                                  : static_cast<int>(h_->num_ref_idx_l0_active);
    int zero_idx = 0;
    while (total <= merge_idx && total < 6) {
      H265D_PU_MOTION z;
      const int r = zero_idx < num_ref ? zero_idx : 0;
      z.ref_idx[0] = static_cast<int8_t>(r);
      if (h_->IsB()) z.ref_idx[1] = static_cast<int8_t>(r);
      candidates[total++] = z;
      ++zero_idx;
    }
    result = candidates[std::min(merge_idx, total - 1)];
  }
  return result;
}

bool SliceDecoder::DropsSecondList8x8(const H265D_PU_MOTION& m) const {
  if (!two_versions_ || !m.Uses(0) || !m.Uses(1)) return false;
  for (int l = 0; l < 2; ++l)
    if (m.ref_idx[static_cast<size_t>(l)] >= refs_->refs.count[static_cast<size_t>(l)]) return false;
  return KeepsList0Only8x8(m, RefPoc(0, m.ref_idx[0]), RefPoc(1, m.ref_idx[1]));
}

[[gnu::always_inline]] inline Mv SliceDecoder::DeriveAmvpPredictor(int x, int y, int w, int h, int list, int ref_idx,
                                                                   int mvp_flag) {
  const int other = 1 - list;
  const int32_t target_poc = RefPoc(list, ref_idx);
  const int8_t target_id = refs_->refs.list[static_cast<size_t>(list)][static_cast<size_t>(ref_idx)].id;
  const bool target_long = RefLong(list, ref_idx);
  const int32_t cur_poc = pic_.poc;
  // A candidate that points at the target picture itself, from either list.
  const auto AmvpTakeSamePoc = [&](const H265D_PU_MOTION& n, Mv& out) {
    if (n.Uses(list) &&
        refs_->refs.list[static_cast<size_t>(list)][static_cast<size_t>(n.ref_idx[static_cast<size_t>(list)])].id ==
            target_id) {
      out = n.mv[static_cast<size_t>(list)];
      return true;
    }
    if (n.Uses(other) &&
        refs_->refs.list[static_cast<size_t>(other)][static_cast<size_t>(n.ref_idx[static_cast<size_t>(other)])].id ==
            target_id) {
      out = n.mv[static_cast<size_t>(other)];
      return true;
    }
    return false;
  };
  // Otherwise one that points at another picture of the same kind, scaled by the POC distances.
  const auto AmvpTakeScaled = [&](const H265D_PU_MOTION& n, Mv& out) {
    for (int l : {list, other}) {
      if (!n.Uses(l)) continue;
      const RefPicInfo& ref =
          refs_->refs.list[static_cast<size_t>(l)][static_cast<size_t>(n.ref_idx[static_cast<size_t>(l)])];
      if (ref.long_term != target_long) continue;
      out = n.mv[static_cast<size_t>(l)];
      if (!ref.long_term) out = ScaleNeighbourMv(out, cur_poc - target_poc, cur_poc - ref.poc);
      return true;
    }
    return false;
  };
  const H265D_PU_MOTION* a[2] = {BelowLeftMotion(x, y, h), EarlierNeighbourMotion(x - 1, y + h - 1, LeftAvailable(x))};
  const bool is_scaled = a[0] || a[1];
  bool found_a = false;
  Mv mv_a;
  for (int k = 0; k < 2 && !found_a; ++k)
    if (a[k]) found_a = AmvpTakeSamePoc(*a[k], mv_a);
  for (int k = 0; k < 2 && !found_a; ++k)
    if (a[k]) found_a = AmvpTakeScaled(*a[k], mv_a);
  // A candidate from the left is the first of the list, whatever the neighbours above give.
  if (found_a && mvp_flag == 0) return mv_a;
  const H265D_PU_MOTION* b[3] = {AboveRightMotion(x, y, w), EarlierNeighbourMotion(x + w - 1, y - 1, UpAvailable(y)),
                                 EarlierNeighbourMotion(x - 1, y - 1, UpLeftAvailable(x, y))};
  bool found_b = false;
  Mv mv_b;
  for (int k = 0; k < 3 && !found_b; ++k)
    if (b[k]) found_b = AmvpTakeSamePoc(*b[k], mv_b);
  if (!is_scaled && found_b) {
    found_a = true;
    mv_a = mv_b;
  }
  if (!is_scaled) {
    found_b = false;
    for (int k = 0; k < 3 && !found_b; ++k)
      if (b[k]) found_b = AmvpTakeScaled(*b[k], mv_b);
  }
  Mv cands[3];
  int count = 0;
  if (found_a) cands[count++] = mv_a;
  if (found_b && !(found_a && mv_a == mv_b)) cands[count++] = mv_b;
  if (count < 2 && h_->slice_temporal_mvp_enabled_flag) {
    Mv t;
    if (DeriveTemporalMvp(x, y, w, h, list, ref_idx, t)) cands[count++] = t;
  }
  while (count < 2) cands[count++] = Mv{};
  return cands[mvp_flag];
}

bool SliceDecoder::DeriveTemporalMvp(int x, int y, int w, int h, int list, int ref_idx, Mv& mv) const {
  if (!refs_->collocated) return false;
  const int xb = x + w;
  const int yb = y + h;
  if ((y >> log2_ctb_) == (yb >> log2_ctb_) && yb < height_ && xb < width_ &&
      DeriveCollocatedMv((xb >> 4) << 4, (yb >> 4) << 4, list, ref_idx, mv))
    return true;
  return DeriveCollocatedMv(((x + (w >> 1)) >> 4) << 4, ((y + (h >> 1)) >> 4) << 4, list, ref_idx, mv);
}

bool SliceDecoder::DeriveCollocatedMv(int x, int y, int list, int ref_idx, Mv& mv) const {
  const H265D_COL_MOTION& col = *refs_->collocated;
  const ColMotion* c = col.At(x, y);
  if (!c) return false;
  int col_list;
  if (!c->pred_flag[0]) {
    col_list = 1;
  } else if (!c->pred_flag[1]) {
    col_list = 0;
  } else {
    col_list = refs_->no_backward_pred ? list : (h_->collocated_from_l0_flag ? 1 : 0);
  }
  const size_t l = static_cast<size_t>(col_list);
  if (!c->pred_flag[l]) return false;
  const bool target_long = RefLong(list, ref_idx);
  if ((c->long_term[l] != 0) != target_long) return false;
  mv = c->mv[l];
  const int32_t col_diff = col.poc - c->poc[l];
  const int32_t cur_diff = pic_.poc - RefPoc(list, ref_idx);
  if (!target_long && col_diff != cur_diff) mv = ScaleNeighbourMv(mv, cur_diff, col_diff);
  return true;
}

}  // namespace ovx_h265d
