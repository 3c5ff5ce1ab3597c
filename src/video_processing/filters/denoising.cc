/*
 * Smooths I420 frames over time by averaging each one with the unfiltered frame before it.
 * ProcessFrame stores the incoming picture in a two-slot ring, then the kernel picked at
 * construction reads only the ring and writes the result over the caller's frame. FilterBlocks is
 * the plain kernel and also finishes the columns left over by the vector one, so both must give
 * the same results.
 */
#include "video_processing/filters/denoising.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "system_wrappers/trace.h"

namespace ovx_engine {

namespace denoise {

void FilterBlocks(const Frame& f, uint32_t y, uint32_t from, uint32_t to) {
  const size_t luma = size_t{f.width} * f.height;
  const size_t chroma = size_t{f.width / 2} * (f.height / 2);
  const uint32_t cw = f.width / 2;
  const uint32_t top = kHistoryFrames * 16;
  for (uint32_t x = from; x < to; ++x) {
    const size_t pos[4] = {size_t{2 * y} * f.width + 2 * x, size_t{2 * y} * f.width + 2 * x + 1,
                           size_t{2 * y + 1} * f.width + 2 * x, size_t{2 * y + 1} * f.width + 2 * x + 1};
    const size_t c = size_t{y} * cw + x;
    int32_t wsum[4] = {}, ssum[4] = {}, su = 0, sv = 0;
    for (int k = 0; k < kHistoryFrames; ++k) {
      const uint8_t* slot = f.slots[k];
      const int du = f.current[luma + c] - slot[luma + c];
      const int dv = f.current[luma + chroma + c] - slot[luma + chroma + c];
      // Shared by the block's four luma pixels, so a colour change alone also lowers their
      // weights.
      const uint32_t ce = static_cast<uint32_t>(du * du + dv * dv);
      int32_t w00 = 0;
      for (int p = 0; p < 4; ++p) {
        const int dy = f.current[pos[p]] - slot[pos[p]];
        const int32_t w = Weight(static_cast<uint32_t>(dy * dy) + ce);
        if (p == 0) w00 = w;
        wsum[p] += w;
        ssum[p] += w * slot[pos[p]];
      }
      su += w00 * slot[luma + c];
      sv += w00 * slot[luma + chroma + c];
    }
    // Multiplies by a reciprocal instead of dividing, rounding down. Current 100 and old 108 with
    // equal chroma weigh 16 and 14: 3112 * 2184 >> 16 = 103. The current frame is itself a slot
    // and weighs 16, so the sum is never 0.
    auto divide = [&](int32_t sum, int32_t weighted) {
      const uint64_t r = f.reciprocals[std::min<uint32_t>(static_cast<uint32_t>(sum), top)];
      return static_cast<uint8_t>(std::min<uint64_t>((r * static_cast<uint64_t>(weighted)) >> 16, 255));
    };
    for (int p = 0; p < 4; ++p) f.out[pos[p]] = divide(wsum[p], ssum[p]);
    f.out[luma + c] = divide(wsum[0], su);
    f.out[luma + chroma + c] = divide(wsum[0], sv);
  }
}

namespace c {
void FilterFrame(const Frame& f) {
  for (uint32_t y = 0; y < f.height / 2; ++y) FilterBlocks(f, y, 0, f.width / 2);
}
}  // namespace c

FilterFrame Select(const CpuInfo& cpu) {
  FilterFrame chosen = c::FilterFrame;
  // The last supported row wins, so the table must run from the plainest kernel to the most
  // preferred.
  for (const KernelRow& row : kFilterRows) {
    if (ovx::simd::Supports(cpu, row.isa)) chosen = row.fn;
  }
  return chosen;
}

}  // namespace denoise

VPMDenoising::VPMDenoising(const CpuInfo& cpu) : filters_(cpu.sse41), filter_(denoise::Select(cpu)) { Reset(); }

// Frees the history; the next ProcessFrame call initialises and allocates again.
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
  reciprocals_[0] = 0;
  // The vector kernel narrows entries to 16 bits, where 65536 / 1 would turn into 0.
  reciprocals_[1] = reciprocals_[2] = 32767;
  for (uint32_t k = 3; k < reciprocals_.size(); ++k) reciprocals_[k] = 65536 / k;
  OVX_TRACE(kModuleAll, kLevelInfo, 0, "denoising initialize");
  initialised_ = true;
  return true;
}

int32_t VPMDenoising::ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height) {
  if (frame == nullptr || width == 0 || height == 0) return 0;
  if (!initialised_) InitializeDenoising();
  const size_t frame_size = size_t{width} * height * 3 / 2;
  if (history_.size() != kHistoryFrames * frame_size) {
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "allocate memory for denoise, new: %d, org: %d",
              static_cast<int>(kHistoryFrames * frame_size), static_cast<int>(history_.size()));
    try {
      history_.assign(kHistoryFrames * frame_size, 0);
    } catch (const std::bad_alloc&) {
      // An empty history differs from the needed size, so the next call tries the allocation
      // again.
      history_.clear();
      return -2;
    }
  }
  if (!filters_) return 0;
  if (first_frame_) {
    // The first frame passes unchanged; the second overwrites slot 1 and is averaged with the
    // first, still in slot 0.
    for (int k = 0; k < kHistoryFrames; ++k) std::memcpy(history_.data() + k * frame_size, frame, frame_size);
    first_frame_ = false;
    write_index_ = 1;
    return 0;
  }
  uint8_t* current = history_.data() + static_cast<size_t>(write_index_) * frame_size;
  // Must come before filtering, which overwrites frame while still needing the unfiltered pixels.
  std::memcpy(current, frame, frame_size);

  denoise::Frame f{frame, current, {}, reciprocals_.data(), width, height};
  for (int k = 0; k < kHistoryFrames; ++k) f.slots[k] = history_.data() + static_cast<size_t>(k) * frame_size;
  filter_(f);
  write_index_ = (write_index_ + 1) % kHistoryFrames;
  return 0;
}

}  // namespace ovx_engine
