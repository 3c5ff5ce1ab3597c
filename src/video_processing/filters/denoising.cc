#include "video_processing/filters/denoising.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ovx_engine {

VPMDenoising::VPMDenoising(const CpuInfo& cpu) : filters_(cpu.sse41) { Reset(); }

void VPMDenoising::Reset() {
  initialised_ = false;
  history_.clear();
  history_.shrink_to_fit();
}

bool VPMDenoising::InitializeDenoising() {
  passes_ = 1;
  reserved_ = 0;
  first_frame_ = true;
  write_index_ = 0;
  // Weights fall from 16 at no difference by one every 32 units of difference energy.
  for (size_t i = 0; i + 1 < weights_.size(); ++i)
    weights_[i] = 16 - std::min<int32_t>(static_cast<int32_t>(i) >> kWeightShift, 16);
  weights_.back() = 0;
  reciprocals_[0] = 0;
  reciprocals_[1] = reciprocals_[2] = 32767;
  for (uint32_t k = 3; k < reciprocals_.size(); ++k) reciprocals_[k] = 65536 / k;
  initialised_ = true;
  return true;
}

int32_t VPMDenoising::ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height) {
  if (frame == nullptr || width == 0 || height == 0) return 0;
  if (!initialised_) InitializeDenoising();
  const size_t frame_size = size_t{width} * height * 3 / 2;
  if (history_.size() != kHistoryFrames * frame_size) {
    try {
      history_.assign(kHistoryFrames * frame_size, 0);
    } catch (const std::bad_alloc&) {
      history_.clear();
      return -2;
    }
  }
  if (!filters_) return 0;
  if (first_frame_) {
    for (int k = 0; k < kHistoryFrames; ++k) std::memcpy(history_.data() + k * frame_size, frame, frame_size);
    first_frame_ = false;
    write_index_ = 1;
    return 0;
  }
  uint8_t* current = history_.data() + static_cast<size_t>(write_index_) * frame_size;
  std::memcpy(current, frame, frame_size);

  const size_t luma = size_t{width} * height;
  const size_t chroma = size_t{width / 2} * (height / 2);
  const uint32_t cw = width / 2;
  auto weight = [&](uint32_t e) { return e > 511 ? 0 : weights_[e]; };
  auto reciprocal = [&](int32_t k) { return reciprocals_[static_cast<size_t>(std::min(k, 129))]; };
  for (uint32_t y = 0; y < height / 2; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      const size_t pos[4] = {size_t{2 * y} * width + 2 * x, size_t{2 * y} * width + 2 * x + 1,
                             size_t{2 * y + 1} * width + 2 * x, size_t{2 * y + 1} * width + 2 * x + 1};
      const size_t c = size_t{y} * cw + x;
      int32_t wsum[4] = {}, ssum[4] = {}, su = 0, sv = 0;
      for (int k = 0; k < kHistoryFrames; ++k) {
        const uint8_t* slot = history_.data() + static_cast<size_t>(k) * frame_size;
        const int du = current[luma + c] - slot[luma + c];
        const int dv = current[luma + chroma + c] - slot[luma + chroma + c];
        const uint32_t ce = static_cast<uint32_t>(du * du + dv * dv);
        int32_t w00 = 0;
        for (int p = 0; p < 4; ++p) {
          const int dy = current[pos[p]] - slot[pos[p]];
          const int32_t w = weight(static_cast<uint32_t>(dy * dy) + ce);
          if (p == 0) w00 = w;
          wsum[p] += w;
          ssum[p] += w * slot[pos[p]];
        }
        su += w00 * slot[luma + c];
        sv += w00 * slot[luma + chroma + c];
      }
      for (int p = 0; p < 4; ++p) {
        frame[pos[p]] = static_cast<uint8_t>(std::min<uint64_t>((uint64_t{reciprocal(wsum[p])} * ssum[p]) >> 16, 255));
      }
      frame[luma + c] = static_cast<uint8_t>(std::min<uint64_t>((uint64_t{reciprocal(wsum[0])} * su) >> 16, 255));
      frame[luma + chroma + c] =
          static_cast<uint8_t>(std::min<uint64_t>((uint64_t{reciprocal(wsum[0])} * sv) >> 16, 255));
    }
  }
  write_index_ = (write_index_ + 1) % kHistoryFrames;
  return 0;
}

}  // namespace ovx_engine
