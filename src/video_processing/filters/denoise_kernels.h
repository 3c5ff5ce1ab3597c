#pragma once
// The temporal denoiser's weighted average over 2 x 2 luma blocks and their chroma samples.
#include <cstdint>

#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_engine::denoise {

constexpr int kHistoryFrames = 2;

// Everything one frame's filtering reads: the unfiltered current frame, the history slots (the current one
// among them), the reciprocals of weight sums (65536 / k, 32767 for 1 and 2, 0 for 0) and the frame size.
struct Frame {
  uint8_t* out;
  const uint8_t* current;
  const uint8_t* slots[kHistoryFrames];
  const uint32_t* reciprocals;  // at least 16 x kHistoryFrames + 1 entries
  uint32_t width, height;
};

// Weight of a difference energy: 16 at none, one less every 32 units, nothing from 511 on.
constexpr int32_t Weight(uint32_t energy) { return energy >= 511 ? 0 : 16 - static_cast<int32_t>(energy >> 5); }

// Filters chroma columns [from, to) of chroma row y (the luma rows 2y and 2y + 1).
void FilterBlocks(const Frame& f, uint32_t y, uint32_t from, uint32_t to);

using FilterFrame = void (*)(const Frame& f);
namespace c {
void FilterFrame(const Frame& f);
}
namespace sse2 {
void FilterFrame(const Frame& f);
}

struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  FilterFrame fn;
};
inline constexpr KernelRow kFilterRows[] = {
    {"DenoiseFrame_C", ovx::simd::Isa::kC, c::FilterFrame},
    {"DenoiseFrame_Sse2", ovx::simd::Isa::kSse2, sse2::FilterFrame},
};
FilterFrame Select(const CpuInfo& cpu);

}  // namespace ovx_engine::denoise
