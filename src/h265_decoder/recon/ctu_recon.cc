#include "h265_decoder/recon/ctu_recon.h"

#include <algorithm>
#include <cstring>

#include "h265_decoder/kernels/transform.h"
#include "h265_decoder/recon/inter_pred.h"
#include "h265_decoder/recon/intra_pred.h"

namespace ovx_h265d {

UniRead UniReadOf(const Frame& ref, const Frame& cur, bool weighted) {
  if (weighted) return UniRead::kGeneral;
  // The picture being made may be its own reference; its windows may meet the blocks they predict.
  for (size_t c = 0; c < 3; ++c)
    if (ref.planes[c].Row(0) == cur.planes[c].Row(0)) return UniRead::kGeneral;
  return ServesInPlace(ref, cur) ? UniRead::kInPlace : UniRead::kApart;
}

CtuReconstructor::CtuReconstructor(const H265D_PIC_GEOMETRY& sets, const PictureState& pic, Frame& frame,
                                   const H265D_KERNEL_TABLE& dsp)
    : sets_(sets), pic_(pic), frame_(frame), dsp_(dsp) {}

// The neighbouring regions of a block of 1 << kLog2 samples of luma or of the two chroma planes at (x, y)
// in its plane (6.4.1), with the current block's z-scan address worked out once.
template <int kLog2, bool kChroma>
[[gnu::always_inline]] inline IntraNeighbours CtuReconstructor::DeriveIntraNeighbours(int x, int y) const {
  constexpr int kShift = kChroma ? 1 : 0;
  constexpr int kN = 1 << kLog2;
  const int x_l = x << kShift;
  const int y_l = y << kShift;
  const int width = static_cast<int>(sets_.sps.pic_width_in_luma_samples);
  const int height = static_cast<int>(sets_.sps.pic_height_in_luma_samples);
  const int log2_ctb = static_cast<int>(sets_.sps.log2_ctb_size);
  const int32_t zs_cur = GetMinTbAddrZs(sets_, x_l, y_l);
  // `near`: the neighbour lies in the block's own CTB or in one that follows it in decoding order, so that
  // the z-scan test alone decides.
  const auto usable = [&](int xs, int ys, bool near) __attribute__((always_inline)) {
    const int xn = xs << kShift;
    const int yn = ys << kShift;
    // Outside the picture, on either side: a negative position compares as a large unsigned one.
    if (static_cast<unsigned>(xn) >= static_cast<unsigned>(width) ||
        static_cast<unsigned>(yn) >= static_cast<unsigned>(height))
      return false;
    if (GetMinTbAddrZs(sets_, xn, yn) > zs_cur) return false;
    // In the block's own CTB a neighbour that precedes it shares its slice and tile.
    return near || !(((xn ^ x_l) | (yn ^ y_l)) >> log2_ctb) || NeighbourAvailable(sets_, pic_, x_l, y_l, xn, yn);
  };
  // Each of the five neighbouring regions of n samples (below-left, left, corner, above, above-right) is
  // available or not as a whole: it lies in one aligned block of the block's size, which precedes the
  // current block in decoding order entirely or not at all, and in one CTB. Only the picture's bottom and
  // right edges cut the below-left and above-right regions short, keeping their first samples. So
  // 8.4.4.2.2's substitution, which walks up the left column from p[-1][2n-1], through the corner and
  // along the top, copying the last available sample into each unavailable one, comes down to a fill of
  // each unavailable region from the one before it.
  // A left, above or corner neighbour inside the current CTB precedes the block in z-scan order, and
  // shares its slice and tile: it needs no look-up.
  const int ctb_mask = (1 << log2_ctb) - 1;
  const bool inner_x = (x_l & ctb_mask) != 0;
  const bool inner_y = (y_l & ctb_mask) != 0;
  // Away from the CTB's left side the below-left neighbour lies in the block's CTB or in the one below,
  // away from its top the above-right one in the block's CTB or in the one to the right.
  IntraNeighbours n;
  n.left = inner_x || usable(x - 1, y, false);
  n.corner = (inner_x && inner_y) || usable(x - 1, y - 1, false);
  n.above = inner_y || usable(x, y - 1, false);
  n.below_left = usable(x - 1, y + kN, inner_x) ? std::min(kN, (height >> kShift) - y - kN) : 0;
  n.above_right = usable(x + kN, y - 1, inner_y) ? std::min(kN, (width >> kShift) - x - kN) : 0;
  return n;
}

// Intra prediction of one block without constrained intra prediction: its neighbours, its reference
// samples and the prediction, for blocks of 1 << kLog2 samples of luma or of the two chroma planes: sizes and shifts
// are constants, so the gather and fills below compile to fixed moves.
template <int kLog2, bool kChroma>
[[gnu::always_inline]] inline void CtuReconstructor::GatherIntraRefs(const ReconOp& op) {
  constexpr int kN = 1 << kLog2;
  const int x = op.x;
  const int y = op.y;
  const IntraNeighbours neighbours = DeriveIntraNeighbours<kLog2, kChroma>(x, y);
  const bool left = neighbours.left;
  const bool corner = neighbours.corner;
  const bool above = neighbours.above;
  const int below_left = neighbours.below_left;
  const int above_right = neighbours.above_right;
  const H265D_SPS& sps = sets_.sps;
  IntraOptions options;
  options.strong_smoothing = sps.strong_intra_smoothing_enabled_flag != 0;
  options.smoothing_disabled = sps.intra_smoothing_disabled_flag != 0;
  options.boundary_filter_disabled = sps.intra_boundary_filtering_disabled_flag != 0;
  IntraRefs& refs = intra_refs_;
  uint8_t* const r_left = refs.left();
  uint8_t* const r_top = refs.top();
  // A chroma step predicts the Cb and the Cr block: they share position, size, mode and neighbours.
  for (int c = kChroma ? 1 : 0; c <= (kChroma ? 2 : 0); ++c) {
    // The block's origin and stride held in locals: the byte stores below could alias the plane's fields.
    Plane& plane = frame_.planes[static_cast<size_t>(c)];
    const ptrdiff_t stride = plane.stride;
    uint8_t* const origin = plane.At(x, y);
    const uint8_t* const row_above = origin - stride;
    // Four samples a step: n and below_left are multiples of 4, as picture sizes are multiples of the
    // smallest CU (8) and blocks lie on the grid of 4 samples in each plane.
    const auto column4 = [&](int k, const uint8_t* column) __attribute__((always_inline)) {
      r_left[1 + k] = column[0];
      r_left[2 + k] = column[stride];
      r_left[3 + k] = column[2 * stride];
      r_left[4 + k] = column[3 * stride];
    };
    if (left) {
      for (int k = 0; k < kN; k += 4) column4(k, origin - 1 + k * stride);
    }
    if (below_left > 0) {
      for (int k = 0; k < below_left; k += 4) column4(kN + k, origin - 1 + (kN + k) * stride);
    }
    if (corner) r_left[0] = r_top[0] = row_above[-1];
    if (above && above_right == kN) {
      std::memcpy(r_top + 1, row_above, 2 * kN);
    } else if (above && above_right == 0) {
      std::memcpy(r_top + 1, row_above, kN);
    } else if (above) {
      std::memcpy(r_top + 1, row_above, static_cast<size_t>(kN) + static_cast<size_t>(above_right));
    } else if (above_right > 0) {
      std::memcpy(r_top + 1 + kN, row_above + kN, static_cast<size_t>(above_right));
    }
    if (left && corner && above) {
      // The common case: only the far ends may be missing, each filled from the sample before it.
      if (below_left == 0) {
        std::memset(r_left + 1 + kN, r_left[kN], kN);
      } else if (below_left < kN) {
        std::memset(r_left + 1 + kN + below_left, r_left[kN + below_left], static_cast<size_t>(kN - below_left));
      }
      if (above_right == 0) {
        std::memset(r_top + 1 + kN, r_top[kN], kN);
      } else if (above_right < kN) {
        std::memset(r_top + 1 + kN + above_right, r_top[kN + above_right], static_cast<size_t>(kN - above_right));
      }
    } else {
      if (!left && !corner && !above && below_left == 0 && above_right == 0) {
        std::memset(r_left, 128, 2 * kN + 1);
        std::memset(r_top, 128, 2 * kN + 1);
      } else {
        // The first available sample in the walk's order stands for p[-1][2n-1] when that one is not.
        const int lowest = kN + below_left;  // r_left[lowest] is the lowest available one on the left, if any
        const int first = below_left > 0 ? r_left[lowest]
                          : left         ? r_left[kN]
                          : corner       ? r_left[0]
                          : above        ? r_top[1]
                                         : r_top[1 + kN];
        if (below_left == 0) {
          std::memset(r_left + 1 + kN, first, kN);
        } else if (below_left < kN) {
          std::memset(r_left + 1 + lowest, first, static_cast<size_t>(kN - below_left));
        }
        if (!left) std::memset(r_left + 1, r_left[kN + 1], kN);
        if (!corner) r_left[0] = r_left[1];
        r_top[0] = r_left[0];
        if (!above) std::memset(r_top + 1, r_top[0], kN);
        if (above_right == 0) {
          std::memset(r_top + 1 + kN, r_top[kN], kN);
        } else if (above_right < kN) {
          std::memset(r_top + 1 + kN + above_right, r_top[kN + above_right], static_cast<size_t>(kN - above_right));
        }
      }
    }
    PredictIntraTbOf<kLog2, !kChroma>(dsp_, refs, op.mode, options, origin, static_cast<int>(stride));
  }
}

// The same with constrained intra prediction, for every size and component.
namespace {

// 8.4.4.2.2 over the gathered references of a block whose neighbours come by units of `unit` samples:
// `left_ok` and `top_ok` say which of the `units` units of each side were gathered, `corner` whether the
// corner was, and `count` how many of all these were. With none every sample is 128; otherwise the
// first gathered sample, searched from p[-1][2n-1] up to the corner and on along the top, fills what
// comes before it, and every later gap takes its predecessor in that order.
void SubstituteIntraRefsConstrained(IntraRefs& refs, const bool* left_ok, const bool* top_ok, bool corner, int units,
                                    int unit, int count) {
  const int last = units * unit;
  if (count == 0) {
    std::memset(refs.left(), 128, static_cast<size_t>(last) + 1);
    std::memset(refs.top(), 128, static_cast<size_t>(last) + 1);
    return;
  }
  if (count == 2 * units + 1) return;
  int value = -1;
  for (int u = units - 1; u >= 0 && value < 0; --u)
    if (left_ok[u]) value = refs.left()[(u + 1) * unit];
  if (value < 0 && corner) value = refs.left()[0];
  for (int u = 0; u < units && value < 0; ++u)
    if (top_ok[u]) value = refs.top()[1 + u * unit];
  uint8_t below = static_cast<uint8_t>(value);
  for (int u = units - 1; u >= 0; --u) {
    if (!left_ok[u]) std::memset(refs.left() + 1 + u * unit, below, static_cast<size_t>(unit));
    below = refs.left()[1 + u * unit];
  }
  if (!corner) refs.left()[0] = refs.left()[1];
  refs.top()[0] = refs.left()[0];
  for (int u = 0; u < units; ++u)
    if (!top_ok[u]) std::memset(refs.top() + 1 + u * unit, refs.top()[u * unit], static_cast<size_t>(unit));
}

}  // namespace

// 6.4.1 for each reference unit of a block under constrained intra prediction, each unit kept only
// when it is intra coded, with what the units share worked out once: the current block's z-scan
// address, and the slice and tile test, which depends only on the neighbour's CTB (a reference line meets
// at most three).
void CtuReconstructor::RefineNeighboursConstrained(const ReconOp& op, ConstrainedNeighbours& out) const {
  const int c_idx = op.c_idx;
  const int x = op.x;
  const int y = op.y;
  const int shift = c_idx ? 1 : 0;
  const int n = 1 << op.log2Size;
  const int unit = 4 >> shift;  // samples per 4x4 luma block along an edge
  const int x_l = x << shift;
  const int y_l = y << shift;
  const bool constrained = sets_.pps.constrained_intra_pred_flag != 0;
  const int width = static_cast<int>(sets_.sps.pic_width_in_luma_samples);
  const int height = static_cast<int>(sets_.sps.pic_height_in_luma_samples);
  const int log2_ctb = static_cast<int>(sets_.sps.log2_ctb_size);
  const int w_ctb = static_cast<int>(sets_.sps.pic_width_in_ctbs);
  const int32_t zs_cur = GetMinTbAddrZs(sets_, x_l, y_l);
  int cached_ctb = -1;
  bool cached_usable = false;
  const auto usable = [&](int xs, int ys) __attribute__((always_inline)) {
    const int xn = xs << shift;
    const int yn = ys << shift;
    // Outside the picture, on either side: a negative position compares as a large unsigned one.
    if (static_cast<unsigned>(xn) >= static_cast<unsigned>(width) ||
        static_cast<unsigned>(yn) >= static_cast<unsigned>(height))
      return false;
    if (GetMinTbAddrZs(sets_, xn, yn) > zs_cur) return false;
    const size_t unit4 = static_cast<size_t>(yn >> 2) * sets_.width4 + (xn >> 2);
    if (((xn ^ x_l) | (yn ^ y_l)) >> log2_ctb) {  // in another CTB
      const int ctb_n = (yn >> log2_ctb) * w_ctb + (xn >> log2_ctb);
      if (ctb_n != cached_ctb) {
        cached_ctb = ctb_n;
        cached_usable = NeighbourAvailable(sets_, pic_, x_l, y_l, xn, yn);
      }
      if (!cached_usable) return false;
    }
    return !constrained || pic_.IntraModeMap(unit4) != 255;
  };
  // Availability goes by units of one 4x4 luma block: unit u of the left column holds left[1 + u * unit]
  // to left[(u + 1) * unit], likewise along the top.
  const int units = 2 * n / unit;
  out.units = units;
  out.unit = unit;
  int count = 0;
  for (int u = 0; u < units; ++u) {
    const int i = u * unit;
    out.left_ok[u] = usable(x - 1, y + i);
    out.top_ok[u] = usable(x + i, y - 1);
    count += out.left_ok[u] + out.top_ok[u];
  }
  out.corner = usable(x - 1, y - 1);
  out.count = count + out.corner;
}

void CtuReconstructor::GatherIntraRefsConstrained(const ReconOp& op) {
  const int c_idx = op.c_idx;
  const int x = op.x;
  const int y = op.y;
  const int log2_size = op.log2Size;
  ConstrainedNeighbours nb;
  RefineNeighboursConstrained(op, nb);
  const bool* const left_ok = nb.left_ok;
  const bool* const top_ok = nb.top_ok;
  const bool corner = nb.corner;
  const int count = nb.count;
  const int units = nb.units;
  const int unit = nb.unit;
  const H265D_SPS& sps = sets_.sps;
  IntraOptions options;
  options.luma = c_idx == 0;
  options.strong_smoothing = sps.strong_intra_smoothing_enabled_flag != 0;
  options.smoothing_disabled = sps.intra_smoothing_disabled_flag != 0;
  options.boundary_filter_disabled = sps.intra_boundary_filtering_disabled_flag != 0;
  // A chroma step predicts the Cb and the Cr block: they share position, size, mode and neighbours, so
  // availability is worked out once for both.
  const int c_last = c_idx == 1 ? 2 : c_idx;
  IntraRefs& refs = intra_refs_;
  // Availability goes by units of one 4x4 luma block: unit u of the left column holds left[1 + u * unit]
  // to left[(u + 1) * unit], likewise along the top.
  for (int c = c_idx; c <= c_last; ++c) {
    Plane& plane = frame_.planes[static_cast<size_t>(c)];
    for (int u = 0; u < units; ++u) {
      const int i = u * unit;
      if (left_ok[u]) {
        const uint8_t* column = plane.At(x - 1, y + i);
        for (int k = 0; k < unit; ++k) refs.left()[1 + i + k] = column[k * plane.stride];
      }
      if (top_ok[u]) std::memcpy(refs.top() + 1 + i, plane.At(x + i, y - 1), static_cast<size_t>(unit));
    }
    if (corner) refs.left()[0] = refs.top()[0] = plane.At(x - 1, y - 1)[0];
    SubstituteIntraRefsConstrained(refs, left_ok, top_ok, corner, units, unit, count);
    PredictIntraTb(dsp_, refs, log2_size, op.mode, options, plane.At(x, y), plane.stride);
  }
}

namespace {

// Clears a block of kCount levels with 16-byte stores, written out in full. For a memset of 128 bytes or
// more the compiler picks the string store, whose start-up costs more than the whole clear of a small
// block.
template <int kCount>
[[gnu::always_inline]] inline void ClearLevels(int16_t* levels) {
  using Chunk [[gnu::vector_size(16)]] = int16_t;
  static_assert(kCount % 8 == 0);
#pragma GCC unroll 128
  for (int i = 0; i < kCount; i += 8) {
    const Chunk zero = {};
    std::memcpy(levels + i, &zero, sizeof(zero));
  }
}

}  // namespace

// The DST for 4x4 intra luma blocks, the DCT of the block's size otherwise.
[[gnu::always_inline]] inline void CtuReconstructor::InverseTransform(const ReconOp& op, uint8_t* dst, int stride) {
  const H265D_RESIDUAL_JOB& job = op.residual;
  const InverseTransformAddFn transform = job.predMode == PredMode::kIntra && op.c_idx == 0 && op.log2Size == 2
                                              ? dsp_.pfnInvDst4x4
                                              : dsp_.pfnInvDct[op.log2Size - 2];
  transform(coeffs_, dst, stride, job.colExtent, job.rowExtent);
}

// For blocks of 1 << kLog2 samples a side.
template <int kLog2>
void CtuReconstructor::ReconstructTbResidual(const H265D_CTU& ctu, const ReconOp& op) {
  const H265D_RESIDUAL_JOB& job = op.residual;
  // Every position of the list lies in the block: residual coding makes them from the block's own scan.
  const CoeffLevel* levels = ctu.coeffs.data() + job.coeff_begin;
  Plane& plane = frame_.planes[static_cast<size_t>(op.c_idx)];
  uint8_t* dst = plane.At(op.x, op.y);
  ClearLevels<1 << (2 * kLog2)>(coeffs_);
  if ((job.bypass | job.transformSkip) || sets_.sps.scaling_list_enabled_flag) [[unlikely]]
    return ResidualOtherwise(levels, op, dst, plane.stride);
  // The levels are scaled as they are placed, so that only the coded ones are touched.
  dsp_.pfnDequantFlat[kLog2 - 2](levels, job.nCoeff, job.qP, kLog2, coeffs_);
  // The DST for 4x4 intra luma blocks, the DCT of the block's size otherwise.
  const InverseTransformAddFn transform =
      kLog2 == 2 && job.predMode == PredMode::kIntra && op.c_idx == 0 ? dsp_.pfnInvDst4x4 : dsp_.pfnInvDct[kLog2 - 2];
  transform(coeffs_, dst, plane.stride, job.colExtent, job.rowExtent);
}

void CtuReconstructor::ResidualOtherwise(const CoeffLevel* levels, const ReconOp& op, uint8_t* dst, int stride) {
  const H265D_RESIDUAL_JOB& job = op.residual;
  const int log2_size = op.log2Size;
  const int n = 1 << log2_size;
  const uint32_t count = job.nCoeff;
  if (job.bypass) {
    // The levels are the residual.
    for (uint32_t i = 0; i < count; ++i) coeffs_[levels[i].pos] = levels[i].level;
    HevcdAddResidualBypass_C(coeffs_, dst, stride, log2_size);
    return;
  }
  const bool transform_skip = job.transformSkip != 0;
  if (sets_.sps.scaling_list_enabled_flag && !(transform_skip && n > 4)) {
    const size_t matrix = job.matrixId;
    const uint8_t* factors = log2_size == 2   ? sets_.scaling.asScalingFactor4x4[matrix].data()
                             : log2_size == 3 ? sets_.scaling.asScalingFactor8x8[matrix].data()
                             : log2_size == 4 ? sets_.scaling.asScalingFactor16x16[matrix].data()
                                              : sets_.scaling.asScalingFactor32x32[matrix].data();
    dsp_.pfnDequantScaled[log2_size - 2](levels, count, job.qP, factors, coeffs_);
  } else {
    dsp_.pfnDequantFlat[log2_size - 2](levels, count, job.qP, log2_size, coeffs_);
  }
  if (transform_skip) {
    dsp_.pfnTransformSkip(coeffs_, dst, stride, log2_size);
    return;
  }
  InverseTransform(op, dst, stride);
}

void CtuReconstructor::PredictInterPu(const H265D_CTU& ctu, const ReconOp& op) {
  const InterRefs& refs = *ctu.refs;
  const H265D_PU_MOTION& m = op.motion;
  const bool bi = m.Uses(0) && m.Uses(1);
  if (!bi) {
    const auto l = static_cast<size_t>(m.Uses(0) ? 0 : 1);
    const size_t i = static_cast<uint8_t>(m.ref_idx[l]);  // 0 to 15 for a list in use
    const UniRead read = refs.uni[l][i];
    if (read != UniRead::kGeneral) {
      const Mv& mv = m.mv[l];
      PredictUni(dsp_, *refs.frames[l][i], frame_, read == UniRead::kInPlace, op.x, op.y, op.w, op.h, mv.x, mv.y);
      return;
    }
  }
  const H265D_SLICE_HEADER& h = *ctu.header;
  const bool weighted = h.IsB() ? sets_.pps.weighted_bipred_flag != 0 : sets_.pps.weighted_pred_flag != 0;
  const auto ref = [&](int l) -> const Frame& {
    return *refs.frames[static_cast<size_t>(l)][static_cast<size_t>(m.ref_idx[static_cast<size_t>(l)])];
  };
  const auto mv = [&](int l) { return m.mv[static_cast<size_t>(l)]; };
  // Chroma blocks are at most 32 rows: each luma buffer holds two.
  int16_t* const chroma_pred[4] = {pred_[0], pred_[0] + 32 * kPredStride, pred_[1], pred_[1] + 32 * kPredStride};
  if (!weighted) {
    if (bi) {
      McLumaBi(dsp_, ref(0), ref(1), mv(0), mv(1), op.x, op.y, op.w, op.h, pred_[0], frame_);
      McChromaBi(dsp_, ref(0), ref(1), mv(0), mv(1), op.x, op.y, op.w, op.h, chroma_pred[0], chroma_pred[1], frame_);
    } else {
      const int l = m.Uses(0) ? 0 : 1;
      McLumaUni(dsp_, ref(l), frame_, mv(l), op.x, op.y, op.w, op.h);
      McChromaUni(dsp_, ref(l), frame_, mv(l), op.x, op.y, op.w, op.h);
    }
    return;
  }
  int used = 0;
  int lists[2];
  bool offset_form[2] = {false, false};
  for (int l = 0; l < 2; ++l) {
    if (!m.Uses(l)) continue;
    McLumaFirst(dsp_, pred_[used], ref(l), mv(l), op.x, op.y, op.w, op.h, offset_form[used]);
    lists[used++] = l;
  }
  const PredWeightTable& t = h.pwt;
  const auto weight = [&](int l, int c, int& wgt, int& off) {
    const auto i = static_cast<size_t>(m.ref_idx[static_cast<size_t>(l)]);
    wgt = c > 0 ? t.ChromaWeight(l)[i][static_cast<size_t>(c - 1)] : t.LumaWeight(l)[i];
    off = c > 0 ? t.ChromaOffset(l)[i][static_cast<size_t>(c - 1)] : t.LumaOffset(l)[i];
  };
  // Luma, then each chroma plane with its own weights.
  for (int c = 0; c < 3; ++c) {
    const bool chroma = c > 0;
    const int shift = chroma ? 1 : 0;
    const int bw = op.w >> shift;
    const int bh = op.h >> shift;
    Plane& plane = frame_.planes[static_cast<size_t>(c)];
    uint8_t* dst = plane.At(op.x >> shift, op.y >> shift);
    const int denom = static_cast<int>(chroma ? t.chroma_log2_weight_denom : t.luma_log2_weight_denom);
    const int16_t* p0 = chroma ? chroma_pred[c - 1] : pred_[0];
    const int16_t* p1 = chroma ? chroma_pred[c + 1] : pred_[1];
    int w0, o0;
    weight(lists[0], c, w0, o0);
    if (bi) {
      int w1, o1;
      weight(lists[1], c, w1, o1);
      (chroma ? dsp_.pfnWeightedPredBiChroma : dsp_.pfnWeightedPredBiLuma)(
          denom, w0, w1, o0, o1, dst, plane.stride, p0, p1, kPredStride, bw, bh, chroma ? false : offset_form[0],
          chroma ? false : offset_form[1]);
    } else {
      (chroma ? dsp_.pfnWeightedPredUniChroma : dsp_.pfnWeightedPredUniLuma)(
          denom, w0, o0, dst, plane.stride, p0, kPredStride, bw, bh, chroma ? false : offset_form[0]);
    }
    if (c == 0) {
      // The luma predictions are used: the chroma ones take their buffers.
      for (int k = 0; k < used; ++k)
        McChromaFirst(dsp_, chroma_pred[2 * k], chroma_pred[2 * k + 1], ref(lists[k]), mv(lists[k]), op.x, op.y, op.w,
                      op.h);
    }
  }
}

// The prediction of a 4x4 intra luma block. The two 4x4 chroma blocks of a group of four of them (the
// group's 8x8 luma area) come after the fourth as a step of their own, like those of an 8x8 luma block.
[[gnu::always_inline]] inline void CtuReconstructor::ReconstructIntraTb4x4(const ReconOp& op) {
  GatherIntraRefs<2, false>(op);
}

// The prediction of one intra transform block (of luma, or of both chroma planes), into the picture.
[[gnu::always_inline]] inline void CtuReconstructor::ReconstructIntraTb(const ReconOp& op, bool constrained) {
  if (constrained) [[unlikely]] {
    GatherIntraRefsConstrained(op);
    return;
  }
  // Chroma blocks are 4 to 16 samples, luma ones 4 to 32.
  switch ((op.log2Size - 2) * 2 + (op.c_idx != 0)) {
    case 0:
      ReconstructIntraTb4x4(op);
      break;
    case 1:
      GatherIntraRefs<2, true>(op);
      break;
    case 2:
      GatherIntraRefs<3, false>(op);
      break;
    case 3:
      GatherIntraRefs<3, true>(op);
      break;
    case 4:
      GatherIntraRefs<4, false>(op);
      break;
    case 5:
      GatherIntraRefs<4, true>(op);
      break;
    default:
      GatherIntraRefs<5, false>(op);
      break;
  }
}

void CtuReconstructor::ReconstructCtu(const H265D_CTU& ctu) {
  const bool constrained = sets_.pps.constrained_intra_pred_flag != 0;
  for (const ReconOp& op : ctu.ops) {
    switch (op.kind) {
      case ReconKind::kIntra:
        ReconstructIntraTb(op, constrained);
        break;
      case ReconKind::kResidual:
        switch (op.log2Size) {
          case 2:
            ReconstructTbResidual<2>(ctu, op);
            break;
          case 3:
            ReconstructTbResidual<3>(ctu, op);
            break;
          case 4:
            ReconstructTbResidual<4>(ctu, op);
            break;
          default:
            ReconstructTbResidual<5>(ctu, op);
            break;
        }
        break;
      case ReconKind::kInter:
        PredictInterPu(ctu, op);
        break;
    }
  }
}

}  // namespace ovx_h265d
