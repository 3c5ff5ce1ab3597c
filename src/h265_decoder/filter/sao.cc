#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {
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
    // Samples of lossless and unfiltered PCM blocks keep their values; most CTBs have none.
    bool any_kept = false;
    for (int yl = y0 << shift; may_keep_ && yl < (y1 << shift) && !any_kept; yl += 4)
      for (int xl = x0 << shift; xl < (x1 << shift); xl += 4) any_kept |= Skip(xl, yl);
    if (sao.type_idx[static_cast<size_t>(c)] == 1) {
      const int band = sao.band_position[static_cast<size_t>(c)];
      for (int y = y0; y < y1; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = dst.Row(y);
        if (!any_kept) {
          dsp_.sao_band_row(s + x0, d + x0, x1 - x0, band, offsets.data());
          continue;
        }
        for (int x = x0; x < x1; ++x)
          if (!Skip(x << shift, y << shift)) dsp_.sao_band_row(s + x, d + x, 1, band, offsets.data());
      }
      return;
    }
    // Which of the eight surrounding CTBs the edge classes may look into.
    bool allowed[3][3];
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = rx + dx;
        const int ny = ry + dy;
        bool ok = nx >= 0 && ny >= 0 && nx < w_ctb_ && ny < static_cast<int>(sets_.sps.pic_height_in_ctbs);
        if (ok && (dx || dy)) ok = !Blocked(rx << log2_ctb_, ry << log2_ctb_, nx << log2_ctb_, ny << log2_ctb_);
        allowed[dy + 1][dx + 1] = ok;
      }
    }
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
    for (int y = y0; y < y1; ++y) {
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
      const auto checked = [&](int x) {
        const int sxa = side(x + ax, x0, std::min(xe, src.width));
        const int sxb = side(x + bx, x0, std::min(xe, src.width));
        if ((sxa != 1 || sya != 1) && !allowed[sya][sxa]) return;
        if ((sxb != 1 || syb != 1) && !allowed[syb][sxb]) return;
        if (any_kept && Skip(x << shift, y << shift)) return;
        sample(x);
      };
      // The first and last columns may look into the neighbouring CTBs; the ones between only up or down.
      checked(x0);
      const bool rows_ok = (sya == 1 || allowed[sya][1]) && (syb == 1 || allowed[syb][1]);
      if (rows_ok && !any_kept) {
        if (x1 - 1 > x0 + 1)
          dsp_.sao_edge_row(row + x0 + 1, row_a + x0 + 1 + ax, row_b + x0 + 1 + bx, d + x0 + 1, x1 - x0 - 2, lut);
      } else {
        for (int x = x0 + 1; x < x1 - 1; ++x) checked(x);
      }
      if (x1 - 1 > x0) checked(x1 - 1);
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
  const DspTable& dsp_;
  int width_ = 0;
  int height_ = 0;
  int log2_ctb_ = 0;
  int w_ctb_ = 0;
  bool may_keep_ = true;
};

}  // namespace

PictureFilter::PictureFilter(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame,
                             Frame& scratch, bool threaded)
    : sets_(sets),
      pic_(pic),
      dsp_(dsp),
      frame_(frame),
      scratch_(scratch),
      log2_ctb_(static_cast<int>(sets.sps.log2_ctb_size)),
      rows_(static_cast<int>(sets.sps.pic_height_in_ctbs)),
      columns_(static_cast<int>(sets.sps.pic_width_in_ctbs)),
      sao_on_(sets.sps.sample_adaptive_offset_enabled_flag != 0),
      threaded_(threaded) {
  if (sao_on_ && (scratch.width() != frame.width() || scratch.height() != frame.height()))
    scratch.Allocate(frame.width(), frame.height());
}

void PictureFilter::CopyLines(int c, int y0, int y1) {
  const Plane& from = frame_.planes[static_cast<size_t>(c)];
  Plane& to = scratch_.planes[static_cast<size_t>(c)];
  for (int y = std::max(y0, 0); y < std::min(y1, from.height); ++y)
    std::copy(from.Row(y), from.Row(y) + from.width, to.Row(y));
}

// SAO of one CTB row, whose boundaries with the rows above and below are in the copy already: its
// other lines, which no other row reads, are copied and filtered while they are in the cache.
void PictureFilter::SaoRow(int ry) {
  const SaoPicture sao(sets_, pic_, dsp_);
  for (int c = 0; c < 3; ++c) {
    const bool last = ry + 1 == rows_;
    const int y1 = last ? frame_.planes[static_cast<size_t>(c)].height : FirstLine(c, ry + 1) - 1;
    CopyLines(c, FirstLine(c, ry) + (ry > 0 ? 1 : 0), y1);
  }
  for (int rx = 0; rx < columns_; ++rx)
    for (int c = 0; c < 3; ++c)
      sao.Ctb(rx, ry, c, scratch_.planes[static_cast<size_t>(c)], frame_.planes[static_cast<size_t>(c)]);
}

void PictureFilter::Reach(int r, int stage) {
  if (!threaded_) return;
  {
    std::lock_guard lock(mutex_);
    done_[static_cast<size_t>(r)] = static_cast<uint8_t>(stage);
  }
  changed_.notify_all();
}

void PictureFilter::Await(int r, int stage) {
  if (!threaded_) return;  // rows run one after another
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_[static_cast<size_t>(r)] >= stage; });
}

void PictureFilter::Row(int r) {
  if (rows_ > kMaxRows) return;  // beyond any picture that the parameter-set limits let through
  const int ctb = 1 << log2_ctb_;
  DeblockRows(sets_, pic_, dsp_, frame_, true, r * ctb, (r + 1) * ctb);
  Reach(r, 1);
  // The horizontal edge on top of the row reads four lines of the row above.
  if (r > 0) Await(r - 1, 1);
  DeblockRows(sets_, pic_, dsp_, frame_, false, r * ctb, (r + 1) * ctb);
  // Both sides of the upper boundary are final now: the row above's SAO and this row's read them.
  if (sao_on_ && r > 0)
    for (int c = 0; c < 3; ++c) CopyLines(c, FirstLine(c, r) - 1, FirstLine(c, r) + 1);
  Reach(r, 2);
  if (r == 0) return;
  // The row above may still be filtering its own horizontal edges, with or without SAO to follow.
  Await(r - 1, 2);
  if (sao_on_) SaoRow(r - 1);
  // The row above is final now: its horizontal edges and this row's are done, and so is its SAO.
  ExtendSides(dsp_, frame_, (r - 1) * ctb, r * ctb);
}

void PictureFilter::Finish() {
  if (rows_ > kMaxRows) {
    ExtendBorders(dsp_, frame_, false);
    return;
  }
  if (sao_on_ && rows_ > 0) SaoRow(rows_ - 1);
  if (rows_ > 0) ExtendSides(dsp_, frame_, (rows_ - 1) << log2_ctb_, rows_ << log2_ctb_);
  ExtendBorders(dsp_, frame_, true);
}

void FilterPicture(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, Frame& scratch,
                   WorkerPool* pool) {
  PictureFilter filter(sets, pic, dsp, frame, scratch, pool != nullptr);
  const int rows = filter.rows();
  if (pool) {
    pool->Run(rows, [&](int r) {
      filter.Row(r);
      return true;
    });
  } else {
    for (int r = 0; r < rows; ++r) filter.Row(r);
  }
  filter.Finish();
}

}  // namespace ovx_h265d
