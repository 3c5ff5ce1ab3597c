#include <algorithm>

#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {
namespace {

constexpr int kEdgeOffsets[4][2][2] = {{{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};

int Sign(int v) { return (v > 0) - (v < 0); }

class SaoPicture {
 public:
  SaoPicture(const ActiveSets& sets, const PictureState& pic) : sets_(sets), pic_(pic) {
    width_ = sets.sps.pic_width_in_luma_samples;
    height_ = sets.sps.pic_height_in_luma_samples;
    log2_ctb_ = static_cast<int>(sets.sps.log2_ctb_size);
    w_ctb_ = static_cast<int>(sets.sps.pic_width_in_ctbs);
  }

  void Ctb(int rx, int ry, int c, const Plane& src, Plane& dst) const {
    const int rs = ry * w_ctb_ + rx;
    const SaoParams& sao = pic_.sao[static_cast<size_t>(rs)];
    const CtbSliceInfo& slice = pic_.ctb[static_cast<size_t>(rs)];
    if (slice.slice_addr_rs < 0 || sao.type_idx[static_cast<size_t>(c)] == 0) return;
    if (!(c == 0 ? slice.sao_luma : slice.sao_chroma)) return;
    const int shift = c ? 1 : 0;
    const int size = (1 << log2_ctb_) >> shift;
    const int x0 = (rx << log2_ctb_) >> shift;
    const int y0 = (ry << log2_ctb_) >> shift;
    const int x1 = std::min(x0 + size, src.width);
    const int y1 = std::min(y0 + size, src.height);
    const auto& offsets = sao.offset[static_cast<size_t>(c)];
    if (sao.type_idx[static_cast<size_t>(c)] == 1) {
      int table[32] = {};
      for (int k = 0; k < 4; ++k)
        table[(k + sao.band_position[static_cast<size_t>(c)]) & 31] = offsets[static_cast<size_t>(k)];
      for (int y = y0; y < y1; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = dst.Row(y);
        for (int x = x0; x < x1; ++x) {
          if (Skip(x << shift, y << shift)) continue;
          d[x] = static_cast<uint8_t>(std::clamp(s[x] + table[s[x] >> 3], 0, 255));
        }
      }
      return;
    }
    const int eo = sao.eo_class[static_cast<size_t>(c)];
    const int ax = kEdgeOffsets[eo][0][0], ay = kEdgeOffsets[eo][0][1];
    const int bx = kEdgeOffsets[eo][1][0], by = kEdgeOffsets[eo][1][1];
    // edgeIdx 0..4 of (8-...) remapped so that 0 leaves the sample alone.
    static constexpr int kRemap[5] = {1, 2, 0, 3, 4};
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const int xa = x + ax, ya = y + ay, xb = x + bx, yb = y + by;
        if (xa < 0 || ya < 0 || xb < 0 || yb < 0 || xa >= src.width || xb >= src.width || ya >= src.height ||
            yb >= src.height)
          continue;
        if (Skip(x << shift, y << shift)) continue;
        const bool inner = xa >= x0 && xb >= x0 && ya >= y0 && yb >= y0 && xa < x0 + size && xb < x0 + size &&
                           ya < y0 + size && yb < y0 + size;
        if (!inner && (Blocked(x << shift, y << shift, xa << shift, ya << shift) ||
                       Blocked(x << shift, y << shift, xb << shift, yb << shift)))
          continue;
        const int v = src.Row(y)[x];
        const int edge = 2 + Sign(v - src.Row(ya)[xa]) + Sign(v - src.Row(yb)[xb]);
        const int k = kRemap[edge];
        if (k == 0) continue;
        dst.Row(y)[x] = static_cast<uint8_t>(std::clamp(v + offsets[static_cast<size_t>(k - 1)], 0, 255));
      }
    }
  }

 private:
  bool Skip(int xl, int yl) const {
    return pic_.blocks[static_cast<size_t>(yl >> 2) * sets_.width4 + (xl >> 2)].no_filter != 0;
  }

  // Whether the sample at (xn, yn) (luma coordinates) may not be used for the one at (x, y): across a
  // slice edge that the later slice closes, or a tile edge with filtering across tiles off.
  bool Blocked(int x, int y, int xn, int yn) const {
    const int ctb_c = (y >> log2_ctb_) * w_ctb_ + (x >> log2_ctb_);
    const int ctb_n = (yn >> log2_ctb_) * w_ctb_ + (xn >> log2_ctb_);
    if (ctb_c == ctb_n) return false;
    const CtbSliceInfo& sc = pic_.ctb[static_cast<size_t>(ctb_c)];
    const CtbSliceInfo& sn = pic_.ctb[static_cast<size_t>(ctb_n)];
    if (sn.slice_addr_rs < 0) return true;
    if (sc.slice_addr_rs != sn.slice_addr_rs) {
      const auto& zs = sets_.min_tb_addr_zs;
      const int zc = zs[static_cast<size_t>(y >> 2) * sets_.width4 + (x >> 2)];
      const int zn = zs[static_cast<size_t>(yn >> 2) * sets_.width4 + (xn >> 2)];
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
  int width_ = 0;
  int height_ = 0;
  int log2_ctb_ = 0;
  int w_ctb_ = 0;
};

}  // namespace

void ApplySao(const ActiveSets& sets, const PictureState& pic, Frame& frame, Frame& scratch) {
  if (!sets.sps.sample_adaptive_offset_enabled_flag) return;
  if (scratch.width() != frame.width() || scratch.height() != frame.height())
    scratch.Allocate(frame.width(), frame.height());
  for (int c = 0; c < 3; ++c) {
    const Plane& from = frame.planes[static_cast<size_t>(c)];
    Plane& to = scratch.planes[static_cast<size_t>(c)];
    for (int y = 0; y < from.height; ++y) std::copy(from.Row(y), from.Row(y) + from.width, to.Row(y));
  }
  const SaoPicture sao(sets, pic);
  for (int ry = 0; ry < static_cast<int>(sets.sps.pic_height_in_ctbs); ++ry)
    for (int rx = 0; rx < static_cast<int>(sets.sps.pic_width_in_ctbs); ++rx)
      for (int c = 0; c < 3; ++c)
        sao.Ctb(rx, ry, c, scratch.planes[static_cast<size_t>(c)], frame.planes[static_cast<size_t>(c)]);
}

}  // namespace ovx_h265d
