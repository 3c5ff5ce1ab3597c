#include <algorithm>
#include <array>
#include <cstring>

#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {
namespace {

constexpr int kEdgeOffsets[4][2][2] = {{{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};

int Sign(int v) { return (v > 0) - (v < 0); }

class SaoPicture {
 public:
  SaoPicture(const H265D_PIC_GEOMETRY& sets, const PictureState& pic, const H265D_KERNEL_TABLE& dsp)
      : sets_(sets), pic_(pic), dsp_(dsp) {
    width_ = sets.sps.pic_width_in_luma_samples;
    height_ = sets.sps.pic_height_in_luma_samples;
    log2_ctb_ = static_cast<int>(sets.sps.log2_ctb_size);
    w_ctb_ = static_cast<int>(sets.sps.pic_width_in_ctbs);
    // Only lossless units and PCM units with unfiltered samples keep their samples, and only these sets
    // allow them.
    may_keep_ = sets.pps.transquant_bypass_enabled_flag || sets.sps.pcm_loop_filter_disabled_flag;
  }

  // Whether component c of the CTB is offset at all: a decoded CTB whose slice enables SAO for it.
  bool Applies(int rx, int ry, int c) const {
    const int rs = ry * w_ctb_ + rx;
    const CtbSliceInfo& slice = pic_.ctb[static_cast<size_t>(rs)];
    if (slice.slice_addr_rs < 0 || pic_.SaoParamMap[static_cast<size_t>(rs)].type_idx[static_cast<size_t>(c)] == 0)
      return false;
    return (c == 0 ? slice.sao_luma : slice.sao_chroma) != 0;
  }
  bool EdgeOffset(int rx, int ry, int c) const {
    return pic_.SaoParamMap[static_cast<size_t>(ry) * w_ctb_ + rx].type_idx[static_cast<size_t>(c)] == 2;
  }

  // Which of the eight CTBs around the CTB (and the CTB itself, at [1][1]) the edge classes may look
  // into: those in the picture that no slice or tile edge closes to it. The same for every component.
  struct Reach {
    bool allowed[3][3];
  };
  Reach SaoNeighbours(int rx, int ry) const {
    Reach r{};
    const int h_ctb = static_cast<int>(sets_.sps.pic_height_in_ctbs);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = rx + dx;
        const int ny = ry + dy;
        bool ok = nx >= 0 && ny >= 0 && nx < w_ctb_ && ny < h_ctb;
        if (ok && (dx || dy)) ok = !Blocked(rx, ry, nx, ny);
        r.allowed[dy + 1][dx + 1] = ok;
      }
    }
    return r;
  }

  // Offsets component c of the CTB from the deblocked samples in `src` into `dst`. `src` must hold
  // them for the CTB and, for edge offsets, for the ring of samples around it; `reach` is the CTB's
  // SaoNeighbours, needed for edge offsets only.
  void Ctb(int rx, int ry, int c, const Reach& reach, const Plane& src, Plane& dst) const {
    if (!Applies(rx, ry, c)) return;
    Offset(rx, ry, c, reach, src, dst);
    if (may_keep_) SaoRestoreLossless(rx, ry, c, src, dst);
  }

 private:
  // The offsets of component c of the CTB, as if none of its samples were kept.
  void Offset(int rx, int ry, int c, const Reach& reach, const Plane& src, Plane& dst) const {
    const int rs = ry * w_ctb_ + rx;
    const SaoParams& sao = pic_.SaoParamMap[static_cast<size_t>(rs)];
    const int shift = c ? 1 : 0;
    const int size = (1 << log2_ctb_) >> shift;
    const int x0 = (rx << log2_ctb_) >> shift;
    const int y0 = (ry << log2_ctb_) >> shift;
    const int x1 = std::min(x0 + size, src.width);
    const int y1 = std::min(y0 + size, src.height);
    const auto& offsets = sao.offset[static_cast<size_t>(c)];
    if (sao.type_idx[static_cast<size_t>(c)] == 1) {
      const int band = sao.band_position[static_cast<size_t>(c)];
      dsp_.pfnSaoBand(src.Row(y0) + x0, src.stride, dst.Row(y0) + x0, dst.stride, x1 - x0, y1 - y0, band,
                      offsets.data());
      return;
    }
    const auto& allowed = reach.allowed;
    const int eo = sao.eo_class[static_cast<size_t>(c)];
    const int ax = kEdgeOffsets[eo][0][0], ay = kEdgeOffsets[eo][0][1];
    const int bx = kEdgeOffsets[eo][1][0], by = kEdgeOffsets[eo][1][1];
    // edgeIdx 0 to 4 remapped so that 0 leaves the sample alone, 1 to 4 pick SaoOffsetVal.
    static constexpr int kRemap[5] = {1, 2, 0, 3, 4};
    int8_t lut[5];
    for (int e = 0; e < 5; ++e) lut[e] = kRemap[e] ? offsets[static_cast<size_t>(kRemap[e] - 1)] : int8_t{0};
    const auto side = [](int v, int lo, int hi) { return v < lo ? 0 : (v >= hi ? 2 : 1); };
    const int xe = x0 + size;
    const int ye = y0 + size;
    int row_band = -1;
    bool whole_row = false;
    int row_begin = x0;
    int row_end = x1;
    const ptrdiff_t src_stride = src.stride;
    for (int y = y0; y < y1; ++y) {
      // Between the first and the last row both neighbours lie in the CTB's rows: once one such row
      // has settled what a row may reach, the others up to the last go straight to the kernel, which
      // then takes the last row on the general path.
      if (row_band == 4 && whole_row && y > y0 && y + 1 < y1) {
        if (row_end > row_begin) {
          const int n = row_end - row_begin;
          const ptrdiff_t to_a = ay * src_stride + ax;
          const ptrdiff_t to_b = by * src_stride + bx;
          dsp_.pfnSaoEdge(src.Row(y) + row_begin, src_stride, to_a, to_b, dst.Row(y) + row_begin, dst.stride, n,
                          y1 - 1 - y, lut);
        }
        y = y1 - 2;
        continue;
      }
      const int sya = side(y + ay, y0, std::min(ye, src.height));
      const int syb = side(y + by, y0, std::min(ye, src.height));
      if ((sya != 1 && (y + ay < 0 || y + ay >= src.height)) || (syb != 1 && (y + by < 0 || y + by >= src.height)))
        continue;
      const uint8_t* row = src.Row(y);
      const uint8_t* row_a = src.Row(y + ay);
      const uint8_t* row_b = src.Row(y + by);
      uint8_t* d = dst.Row(y);
      const auto sample = [&](int x) {
        const int v = row[x];
        const int edge = 2 + Sign(v - row_a[x + ax]) + Sign(v - row_b[x + bx]);
        d[x] = static_cast<uint8_t>(std::clamp(v + lut[edge], 0, 255));
      };
      // Whether the neighbours of the sample in column x lie where the sample may look.
      const auto reachable = [&](int x) {
        const int sxa = side(x + ax, x0, std::min(xe, src.width));
        const int sxb = side(x + bx, x0, std::min(xe, src.width));
        if ((sxa != 1 || sya != 1) && !allowed[sya][sxa]) return false;
        return (sxb == 1 && syb == 1) || allowed[syb][sxb];
      };
      const auto checked = [&](int x) {
        if (reachable(x)) sample(x);
      };
      if (x1 - x0 == 1) {
        checked(x0);
        continue;
      }
      // The first and last columns may look into the neighbouring CTBs; the ones between only up or down.
      // Where the whole row may be offset, one kernel call takes it with the columns at its ends. What a
      // row may reach depends on the rows its neighbours lie in only, the same for all rows but the
      // first and the last.
      if (const int band = sya * 3 + syb; band != row_band) {
        row_band = band;
        const bool rows_ok = (sya == 1 || allowed[sya][1]) && (syb == 1 || allowed[syb][1]);
        whole_row = rows_ok;
        if (whole_row) {
          row_begin = reachable(x0) ? x0 : x0 + 1;
          row_end = reachable(x1 - 1) ? x1 : x1 - 1;
        }
      }
      if (whole_row) {
        if (row_end > row_begin) {
          dsp_.pfnSaoEdge(row + row_begin, src_stride, (row_a + ax) - row, (row_b + bx) - row, d + row_begin,
                          dst.stride, row_end - row_begin, 1, lut);
        }
        continue;
      }
      for (int x = x0; x < x1; ++x) checked(x);
    }
  }

  // Lossless and unfiltered PCM blocks keep their deblocked samples: they are put back from `src` over the
  // offsets. Coding units are 8x8 luma samples at the least, and pictures a whole number of them, so each
  // 8x8 cell of the CTB is kept or not as a whole; most CTBs have none.
  void SaoRestoreLossless(int rx, int ry, int c, const Plane& src, Plane& dst) const {
    const int shift = c ? 1 : 0;
    const int cell = 8 >> shift;
    const int x_end = std::min((rx + 1) << log2_ctb_, width_);
    const int y_end = std::min((ry + 1) << log2_ctb_, height_);
    for (int yl = ry << log2_ctb_; yl < y_end; yl += 8) {
      for (int xl = rx << log2_ctb_; xl < x_end; xl += 8) {
        if (!pic_.PcmBypassMap(static_cast<size_t>(yl >> 2) * sets_.width4 + (xl >> 2))) continue;
        const int x = xl >> shift;
        const int y = yl >> shift;
        dsp_.pfnBlockCopy(src.At(x, y), src.stride, dst.At(x, y), dst.stride, cell, cell);
      }
    }
  }

  // Whether the samples of the neighbouring CTB (nx, ny) may not be used for those of the CTB (rx, ry):
  // across a slice edge that the later slice closes, or a tile edge with filtering across tiles off.
  bool Blocked(int rx, int ry, int nx, int ny) const {
    const int ctb_c = ry * w_ctb_ + rx;
    const int ctb_n = ny * w_ctb_ + nx;
    const auto c = static_cast<size_t>(ctb_c);
    const auto n = static_cast<size_t>(ctb_n);
    if (pic_.CtbSliceAddrMap(n) < 0) return true;
    if (pic_.CtbSliceAddrMap(c) != pic_.CtbSliceAddrMap(n)) {
      // Which of the two is decoded later: the CTBs' first 4x4 blocks in z-scan order.
      const int zc = GetMinTbAddrZs(sets_, rx << log2_ctb_, ry << log2_ctb_);
      const int zn = GetMinTbAddrZs(sets_, nx << log2_ctb_, ny << log2_ctb_);
      if (zn < zc && !pic_.CtbFilterAcrossSlicesMap(c)) return true;
      if (zc < zn && !pic_.CtbFilterAcrossSlicesMap(n)) return true;
    }
    const auto& t = sets_.tiles;
    if (!sets_.pps.loop_filter_across_tiles_enabled_flag &&
        t.tile_id[static_cast<size_t>(t.ctb_addr_rs_to_ts[static_cast<size_t>(ctb_c)])] !=
            t.tile_id[static_cast<size_t>(t.ctb_addr_rs_to_ts[static_cast<size_t>(ctb_n)])])
      return true;
    return false;
  }

  const H265D_PIC_GEOMETRY& sets_;
  const PictureState& pic_;
  const H265D_KERNEL_TABLE& dsp_;
  int width_ = 0;
  int height_ = 0;
  int log2_ctb_ = 0;
  int w_ctb_ = 0;
  bool may_keep_ = true;
};

}  // namespace

// Copies component c of the CTB, and with `with_ring` the ring of samples around it, from the target
// into the SAO copy, except where the copy holds them already: the samples of a CTB whose offsets are
// applied were copied before they changed, and are copied again by no one.
void LoopFilter::CopyToSao(int c, int rx, int ry, bool with_ring) {
  const Plane& from = target_->planes[static_cast<size_t>(c)];
  Plane& to = sao_copy_->planes[static_cast<size_t>(c)];
  const int shift = c ? 1 : 0;
  const int size = ctb_ >> shift;
  const int x0 = (rx << log2_ctb_) >> shift;
  const int y0 = (ry << log2_ctb_) >> shift;
  const auto copy = [&](int xa, int xb, int ya, int yb) {
    xa = std::max(xa, 0);
    ya = std::max(ya, 0);
    xb = std::min(xb, from.width);
    yb = std::min(yb, from.height);
    if (xb > xa && yb > ya)
      dsp_->pfnBlockCopyAny(from.At(xa, ya), from.stride, to.At(xa, ya), to.stride, xb - xa, yb - ya);
  };
  // The CTB itself, in the picture: whole vector rows.
  const auto copy_ctb = [&] {
    const int w = std::min(size, from.width - x0);
    const int h = std::min(size, from.height - y0);
    if (w > 0 && h > 0) dsp_->pfnBlockCopy(from.At(x0, y0), from.stride, to.At(x0, y0), to.stride, w, h);
  };
  const uint8_t bit = static_cast<uint8_t>(1u << c);
  // Whether the neighbour at (dx, dy) lies in the picture and its samples there are still deblocked.
  const auto unchanged = [&](int dx, int dy) {
    const int nx = rx + dx;
    const int ny = ry + dy;
    if (nx < 0 || ny < 0 || nx >= columns_ || ny >= rows_) return false;
    return (sao_done_[static_cast<size_t>(ny) * columns_ + nx] & bit) == 0;
  };
  copy_ctb();
  if (!with_ring) return;
  // The columns beside the CTB's rows apart, so that the rows keep the CTB's width.
  if (unchanged(-1, 0)) copy(x0 - 1, x0, y0, y0 + size);
  if (unchanged(1, 0)) copy(x0 + size, x0 + size + 1, y0, y0 + size);
  for (const int dy : {-1, 1}) {
    const int y = dy < 0 ? y0 - 1 : y0 + size;
    const int left = unchanged(-1, dy) ? 1 : 0;
    const int right = unchanged(1, dy) ? 1 : 0;
    if (unchanged(0, dy)) {
      copy(x0 - left, x0 + size + right, y, y + 1);
    } else {
      if (left) copy(x0 - 1, x0, y, y + 1);
      if (right) copy(x0 + size, x0 + size + 1, y, y + 1);
    }
  }
}

// SAO in place on the target: the CTB's deblocked samples (and those around it that the edge classes
// compare against) go to the copy first, since its neighbours still read them.
void LoopFilter::SaoCtu(int rx, int ry) {
  if (!sao_on_) return;
  const SaoPicture sao(*sets_, *pic_, *dsp_);
  SaoPicture::Reach reach{};
  bool reach_known = false;
  for (int c = 0; c < 3; ++c) {
    if (!sao.Applies(rx, ry, c)) continue;
    const bool edge = sao.EdgeOffset(rx, ry, c);
    if (edge && !reach_known) {
      reach = sao.SaoNeighbours(rx, ry);
      reach_known = true;
    }
    CopyToSao(c, rx, ry, edge);
    sao.Ctb(rx, ry, c, reach, sao_copy_->planes[static_cast<size_t>(c)], target_->planes[static_cast<size_t>(c)]);
    sao_done_[static_cast<size_t>(ry) * columns_ + rx] |= static_cast<uint8_t>(1u << c);
  }
}

}  // namespace ovx_h265d
