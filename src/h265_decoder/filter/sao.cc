#include <algorithm>
#include <array>
#include <cstring>

#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {

// The deblocked samples that the offsets of one CTB component are computed from: the CTB and the ring
// of samples around it, as far as the picture reaches, in a small buffer that stays in the cache. `At`
// takes picture coordinates; `width` and `height` are the plane's.
struct LoopFilter::SaoWindow {
  static constexpr int kLead = 16;  // columns before the CTB's first, so that its rows start aligned
  static constexpr int kStride = kLead + 64 + 16;
  static constexpr int kRows = 64 + 2;
  alignas(32) uint8_t samples[kStride * kRows];
  int x0 = 0;  // the CTB's first column and row in the plane
  int y0 = 0;
  int width = 0;
  int height = 0;
  static constexpr ptrdiff_t stride = kStride;
  uint8_t* At(int x, int y) { return samples + (y - y0 + 1) * kStride + (x - x0 + kLead); }
  const uint8_t* At(int x, int y) const { return samples + (y - y0 + 1) * kStride + (x - x0 + kLead); }
};

namespace {

constexpr int kEdgeOffsets[4][2][2] = {{{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};

int Sign(int v) { return (v > 0) - (v < 0); }

class SaoPicture {
 public:
  SaoPicture(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp) : sets_(sets), pic_(pic), dsp_(dsp) {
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
    if (slice.slice_addr_rs < 0 || pic_.sao[static_cast<size_t>(rs)].type_idx[static_cast<size_t>(c)] == 0)
      return false;
    return (c == 0 ? slice.sao_luma : slice.sao_chroma) != 0;
  }
  bool EdgeOffset(int rx, int ry, int c) const {
    return pic_.sao[static_cast<size_t>(ry) * w_ctb_ + rx].type_idx[static_cast<size_t>(c)] == 2;
  }

  // Which of the eight CTBs around the CTB (and the CTB itself, at [1][1]) the edge classes may look
  // into: those in the picture that no slice or tile edge closes to it. The same for every component.
  struct Reach {
    bool allowed[3][3];
  };
  Reach ReachOf(int rx, int ry) const {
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
  // ReachOf, needed for edge offsets only.
  void Ctb(int rx, int ry, int c, const Reach& reach, const LoopFilter::SaoWindow& src, Plane& dst) const {
    if (!Applies(rx, ry, c)) return;
    const int rs = ry * w_ctb_ + rx;
    const SaoParams& sao = pic_.sao[static_cast<size_t>(rs)];
    const int shift = c ? 1 : 0;
    const int size = (1 << log2_ctb_) >> shift;
    const int x0 = (rx << log2_ctb_) >> shift;
    const int y0 = (ry << log2_ctb_) >> shift;
    const int x1 = std::min(x0 + size, src.width);
    const int y1 = std::min(y0 + size, src.height);
    const auto& offsets = sao.offset[static_cast<size_t>(c)];
    // Samples of lossless and unfiltered PCM blocks keep their values; most CTBs have none.
    bool any_kept = false;
    for (int yl = y0 << shift; may_keep_ && yl < (y1 << shift) && !any_kept; yl += 4)
      for (int xl = x0 << shift; xl < (x1 << shift); xl += 4) any_kept |= Skip(xl, yl);
    if (sao.type_idx[static_cast<size_t>(c)] == 1) {
      const int band = sao.band_position[static_cast<size_t>(c)];
      if (!any_kept) {
        dsp_.sao_band_block(src.At(x0, y0), src.stride, dst.Row(y0) + x0, dst.stride, x1 - x0, y1 - y0, band,
                            offsets.data());
        return;
      }
      for (int y = y0; y < y1; ++y) {
        const uint8_t* s = src.At(x0, y);
        uint8_t* d = dst.Row(y);
        for (int x = x0; x < x1; ++x)
          if (!Skip(x << shift, y << shift)) dsp_.sao_band_block(s + (x - x0), 0, d + x, 0, 1, 1, band, offsets.data());
      }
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
          dsp_.sao_edge_block(src.At(row_begin, y), src_stride, to_a, to_b, dst.Row(y) + row_begin, dst.stride, n,
                              y1 - 1 - y, lut);
        }
        y = y1 - 2;
        continue;
      }
      const int sya = side(y + ay, y0, std::min(ye, src.height));
      const int syb = side(y + by, y0, std::min(ye, src.height));
      if ((sya != 1 && (y + ay < 0 || y + ay >= src.height)) || (syb != 1 && (y + by < 0 || y + by >= src.height)))
        continue;
      // Indexed from the CTB's first column.
      const uint8_t* row = src.At(x0, y);
      const uint8_t* row_a = src.At(x0, y + ay);
      const uint8_t* row_b = src.At(x0, y + by);
      uint8_t* d = dst.Row(y);
      const auto sample = [&](int x) {
        const int v = row[x - x0];
        const int edge = 2 + Sign(v - row_a[x - x0 + ax]) + Sign(v - row_b[x - x0 + bx]);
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
        if (reachable(x) && !(any_kept && Skip(x << shift, y << shift))) sample(x);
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
        whole_row = rows_ok && !any_kept;
        if (whole_row) {
          row_begin = reachable(x0) ? x0 : x0 + 1;
          row_end = reachable(x1 - 1) ? x1 : x1 - 1;
        }
      }
      if (whole_row) {
        if (row_end > row_begin) {
          const int i = row_begin - x0;
          dsp_.sao_edge_row(row + i, row_a + i + ax, row_b + i + bx, d + row_begin,
                            row_end - row_begin, lut);
        }
        continue;
      }
      for (int x = x0; x < x1; ++x) checked(x);
    }
  }

 private:
  bool Skip(int xl, int yl) const {
    return pic_.blocks[static_cast<size_t>(yl >> 2) * sets_.width4 + (xl >> 2)].no_filter != 0;
  }

  // Whether the samples of the neighbouring CTB (nx, ny) may not be used for those of the CTB (rx, ry):
  // across a slice edge that the later slice closes, or a tile edge with filtering across tiles off.
  bool Blocked(int rx, int ry, int nx, int ny) const {
    const int ctb_c = ry * w_ctb_ + rx;
    const int ctb_n = ny * w_ctb_ + nx;
    const CtbSliceInfo& sc = pic_.ctb[static_cast<size_t>(ctb_c)];
    const CtbSliceInfo& sn = pic_.ctb[static_cast<size_t>(ctb_n)];
    if (sn.slice_addr_rs < 0) return true;
    if (sc.slice_addr_rs != sn.slice_addr_rs) {
      // Which of the two is decoded later: the CTBs' first 4x4 blocks in z-scan order.
      const auto& zs = sets_.min_tb_addr_zs;
      const int shift = log2_ctb_ - 2;
      const int zc = zs[(static_cast<size_t>(ry) << shift) * sets_.width4 + (static_cast<size_t>(rx) << shift)];
      const int zn = zs[(static_cast<size_t>(ny) << shift) * sets_.width4 + (static_cast<size_t>(nx) << shift)];
      if (zn < zc && !sc.loop_filter_across_slices) return true;
      if (zc < zn && !sn.loop_filter_across_slices) return true;
    }
    const auto& t = sets_.tiles;
    if (!sets_.pps.loop_filter_across_tiles_enabled_flag &&
        t.tile_id[static_cast<size_t>(t.ctb_addr_rs_to_ts[static_cast<size_t>(ctb_c)])] !=
            t.tile_id[static_cast<size_t>(t.ctb_addr_rs_to_ts[static_cast<size_t>(ctb_n)])])
      return true;
    return false;
  }

  const ActiveSets& sets_;
  const PictureState& pic_;
  const DspTable& dsp_;
  int width_ = 0;
  int height_ = 0;
  int log2_ctb_ = 0;
  int w_ctb_ = 0;
  bool may_keep_ = true;
};

}  // namespace

// Gathers component c of the CTB's deblocked samples, and with `with_ring` the ring of samples around
// it, into `win`, and keeps the CTB's last row (in the SAO copy, at its place) and last column (by CTB
// row) for the neighbours that read them once its offsets are applied. Offsets are applied row by row,
// left to right, one CTB row behind the deblocking, and in the last CTB row one CTB behind the row
// above; so of the neighbours only those above, the one to the left and the one below it can be done
// already: their samples come from what they kept, all others from the target.
void LoopFilter::GatherForSao(int c, int rx, int ry, bool with_ring, SaoWindow& win) {
  const Plane& from = target_->planes[static_cast<size_t>(c)];
  Plane& kept_rows = sao_copy_->planes[static_cast<size_t>(c)];
  uint8_t* kept_column = &kept_columns_[(static_cast<size_t>(ry) * 3 + static_cast<size_t>(c)) * kMaxCtbSize];
  const int shift = c ? 1 : 0;
  const int size = ctb_ >> shift;
  const int x0 = (rx << log2_ctb_) >> shift;
  const int y0 = (ry << log2_ctb_) >> shift;
  const int w = std::min(size, from.width - x0);
  const int h = std::min(size, from.height - y0);
  win.x0 = x0;
  win.y0 = y0;
  win.width = from.width;
  win.height = from.height;
  if (w <= 0 || h <= 0) return;
  // Columns [xa, xb) of row y, clipped to the plane, from the target or from the kept rows.
  const auto row_from = [&](const Plane& p, int xa, int xb, int y) {
    xa = std::max(xa, 0);
    xb = std::min(xb, p.width);
    if (xb > xa) dsp_->copy_block(p.At(xa, y), p.stride, win.At(xa, y), SaoWindow::stride, xb - xa, 1);
  };
  const uint8_t bit = static_cast<uint8_t>(1u << c);
  const auto done = [&](int dx, int dy) {
    const int nx = rx + dx;
    const int ny = ry + dy;
    if (nx < 0 || ny < 0 || nx >= columns_ || ny >= rows_) return false;
    return (sao_done_[static_cast<size_t>(ny) * columns_ + nx] & bit) != 0;
  };
  dsp_->copy_block(from.At(x0, y0), from.stride, win.At(x0, y0), SaoWindow::stride, w, h);
  if (with_ring) {
    if (x0 > 0) {
      if (done(-1, 0)) {
        dsp_->copy_block(kept_column, 1, win.At(x0 - 1, y0), SaoWindow::stride, 1, h);
      } else {
        dsp_->copy_block(from.At(x0 - 1, y0), from.stride, win.At(x0 - 1, y0), SaoWindow::stride, 1, h);
      }
    }
    if (x0 + w < from.width)
      dsp_->copy_block(from.At(x0 + w, y0), from.stride, win.At(x0 + w, y0), SaoWindow::stride, 1, h);
    if (y0 > 0) {
      row_from(done(-1, -1) ? kept_rows : from, x0 - 1, x0, y0 - 1);
      row_from(done(0, -1) ? kept_rows : from, x0, x0 + w, y0 - 1);
      row_from(done(1, -1) ? kept_rows : from, x0 + w, x0 + w + 1, y0 - 1);
    }
    if (y0 + h < from.height) {
      if (x0 > 0) {
        if (done(-1, 1)) {
          *win.At(x0 - 1, y0 + h) = kept_columns_[(static_cast<size_t>(ry + 1) * 3 + static_cast<size_t>(c)) * kMaxCtbSize];
        } else {
          *win.At(x0 - 1, y0 + h) = *from.At(x0 - 1, y0 + h);
        }
      }
      row_from(from, x0, x0 + w + 1, y0 + h);
    }
  }
  dsp_->copy_block(win.At(x0, y0 + h - 1), SaoWindow::stride, kept_rows.At(x0, y0 + h - 1), kept_rows.stride, w, 1);
  dsp_->copy_block(win.At(x0 + w - 1, y0), SaoWindow::stride, kept_column, 1, 1, h);
}

// SAO in place on the target: the CTB's deblocked samples (and those around it that the edge classes
// compare against) are gathered first, and its last row and column kept, since its neighbours still
// read them.
void LoopFilter::SaoCtu(int rx, int ry) {
  if (!sao_on_) return;
  const SaoPicture sao(*sets_, *pic_, *dsp_);
  SaoPicture::Reach reach{};
  bool reach_known = false;
  SaoWindow window;
  for (int c = 0; c < 3; ++c) {
    if (!sao.Applies(rx, ry, c)) continue;
    const bool edge = sao.EdgeOffset(rx, ry, c);
    if (edge && !reach_known) {
      reach = sao.ReachOf(rx, ry);
      reach_known = true;
    }
    GatherForSao(c, rx, ry, edge, window);
    sao.Ctb(rx, ry, c, reach, window, target_->planes[static_cast<size_t>(c)]);
    sao_done_[static_cast<size_t>(ry) * columns_ + rx] |= static_cast<uint8_t>(1u << c);
  }
}

}  // namespace ovx_h265d
