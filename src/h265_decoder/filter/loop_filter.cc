#include <algorithm>
#include <cstring>

#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {
namespace {

constexpr int kMinCtbSize = 16;

}  // namespace

void LoopFilter::Reserve(int max_width, int max_height) {
  const int columns = (max_width + kMinCtbSize - 1) / kMinCtbSize;
  const int rows = (max_height + kMinCtbSize - 1) / kMinCtbSize;
  filtered_to_.reserve(static_cast<size_t>(rows));
  sao_done_.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows));
}

void LoopFilter::Start(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, const Frame& recon,
                       Frame& target, Frame& sao_copy, bool sides_by_rows) {
  sets_ = &sets;
  pic_ = &pic;
  dsp_ = &dsp;
  recon_ = &recon;
  target_ = &target;
  sao_copy_ = &sao_copy;
  sides_by_rows_ = sides_by_rows;
  sao_on_ = sets.sps.sample_adaptive_offset_enabled_flag != 0;
  keeps_ = sets.pps.transquant_bypass_enabled_flag || sets.sps.pcm_loop_filter_disabled_flag ||
           sets.sps.palette_mode_enabled_flag;
  log2_ctb_ = static_cast<int>(sets.sps.log2_ctb_size);
  ctb_ = 1 << log2_ctb_;
  columns_ = static_cast<int>(sets.sps.pic_width_in_ctbs);
  rows_ = static_cast<int>(sets.sps.pic_height_in_ctbs);
  width_ = static_cast<int>(sets.sps.pic_width_in_luma_samples);
  height_ = static_cast<int>(sets.sps.pic_height_in_luma_samples);
  filtered_to_.assign(static_cast<size_t>(rows_), -1);
  sao_done_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0);
}

void LoopFilter::CopyRecon(int rx, int ry) {
  for (size_t c = 0; c < 3; ++c) {
    const Plane& from = recon_->planes[c];
    Plane& to = target_->planes[c];
    const int shift = c ? 1 : 0;
    const int x0 = (rx << log2_ctb_) >> shift;
    const int y0 = (ry << log2_ctb_) >> shift;
    const int x1 = std::min(x0 + (ctb_ >> shift), from.width);
    const int y1 = std::min(y0 + (ctb_ >> shift), from.height);
    if (x1 > x0 && y1 > y0) dsp_->copy_block(from.At(x0, y0), from.stride, to.At(x0, y0), to.stride, x1 - x0, y1 - y0);
  }
}

// SAO waits until every sample that it reads around a CTB has been deblocked for good: one CTU row
// and one CTU column, caught up at the ends of the rows and of the picture. The side margins of a
// CTB row are filled once the SAO of the row below can no longer reach it.
void LoopFilter::Ctu(int rx, int ry) {
  CopyRecon(rx, ry);
  DeblockCtu(rx, ry);
  const bool last_column = rx == columns_ - 1;
  const bool last_row = ry == rows_ - 1;
  if (ry > 0) {
    if (rx > 0) SaoCtu(rx - 1, ry - 1);
    if (last_column) {
      SaoCtu(rx, ry - 1);
      if (sides_by_rows_ && ry >= 2) ExtendSides(*dsp_, *target_, (ry - 2) << log2_ctb_, (ry - 1) << log2_ctb_);
    }
  }
  if (rx > 0 && last_row) SaoCtu(rx - 1, ry);
  if (last_column && last_row) {
    SaoCtu(rx, ry);
    if (sides_by_rows_ && ry >= 1) ExtendSides(*dsp_, *target_, (ry - 1) << log2_ctb_, ry << log2_ctb_);
  }
}

void LoopFilter::Finish() {
  if (sides_by_rows_) {
    ExtendSides(*dsp_, *target_, (rows_ - 1) << log2_ctb_, rows_ << log2_ctb_);
    ExtendBorders(*dsp_, *target_, true);
  } else {
    ExtendBorders(*dsp_, *target_, false);
  }
}

}  // namespace ovx_h265d
