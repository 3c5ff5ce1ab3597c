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
  BsLagRow.reserve(static_cast<size_t>(rows));
  sao_done_.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows));
}

void LoopFilter::Start(const H265D_PIC_GEOMETRY& sets, const PictureState& pic, const H265D_KERNEL_TABLE& dsp,
                       const Frame& recon, Frame& target, Frame& sao_copy, bool sides_by_rows) {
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
  BsLagRow.assign(static_cast<size_t>(rows_), -1);
  sao_done_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0);
}

void LoopFilter::CopyRecon(int rx, int ry) {
  const int x0 = rx << log2_ctb_;
  const int y0 = ry << log2_ctb_;
  const Plane& luma = recon_->planes[0];
  const int w = std::min(ctb_, luma.width - x0);
  const int h = std::min(ctb_, luma.height - y0);
  if (w <= 0 || h <= 0) return;
  Plane& to = target_->planes[0];
  dsp_->pfnCopyCtuLuma(luma.At(x0, y0), luma.stride, to.At(x0, y0), to.stride, w, h);
  // 4:2:0: the chroma planes share their strides, and picture sizes are even.
  const Plane& cb = recon_->planes[1];
  const Plane& cr = recon_->planes[2];
  Plane& to_cb = target_->planes[1];
  Plane& to_cr = target_->planes[2];
  dsp_->pfnCopyCtuChroma(cb.At(x0 / 2, y0 / 2), cr.At(x0 / 2, y0 / 2), cb.stride, to_cb.At(x0 / 2, y0 / 2),
                         to_cr.At(x0 / 2, y0 / 2), to_cb.stride, w / 2, h / 2);
}

// SAO waits until every sample that it reads around a CTB has been deblocked for good: one CTU row
// and one CTU column, caught up at the ends of the rows and of the picture. The side margins of a
// CTB row are filled once the SAO of the row below can no longer reach it.
void LoopFilter::LoopFilterCtu(int rx, int ry) {
  CopyRecon(rx, ry);
  DeblockCtu(rx, ry);
  const bool last_column = rx == columns_ - 1;
  const bool last_row = ry == rows_ - 1;
  if (ry > 0) {
    if (rx > 0) SaoCtu(rx - 1, ry - 1);
    if (last_column) {
      SaoCtu(rx, ry - 1);
      if (sides_by_rows_ && ry >= 2) PadCtuRows(*dsp_, *target_, (ry - 2) << log2_ctb_, (ry - 1) << log2_ctb_);
    }
  }
  if (rx > 0 && last_row) SaoCtu(rx - 1, ry);
  if (last_column && last_row) {
    SaoCtu(rx, ry);
    if (sides_by_rows_ && ry >= 1) PadCtuRows(*dsp_, *target_, (ry - 1) << log2_ctb_, ry << log2_ctb_);
  }
}

void LoopFilter::Finish() {
  if (sides_by_rows_) {
    PadCtuRows(*dsp_, *target_, (rows_ - 1) << log2_ctb_, rows_ << log2_ctb_);
    ExtendPictureBorders(*dsp_, *target_, true);
  } else {
    ExtendPictureBorders(*dsp_, *target_, false);
  }
}

}  // namespace ovx_h265d
