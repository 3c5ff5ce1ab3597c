#pragma once
// The brightening pass over a run of pixels in memory order: each pixel gets p + p/2 minus the eighths
// of its four neighbours (taken from the plane of eighths of the original picture), kept when it moves
// by more than one level, then the tone curve.
#include <cstdint>

#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_engine::brighten {

// luma[0..count) is rewritten; eighth points at the eighths of the same pixels, whose rows above and below
// lie `width` bytes away.
using BrightenRun = void (*)(uint8_t* luma, const uint8_t* eighth, int width, int count);

namespace c {
void BrightenRun(uint8_t* luma, const uint8_t* eighth, int width, int count);
}
namespace sse2 {
void BrightenRun(uint8_t* luma, const uint8_t* eighth, int width, int count);
}
namespace avx2 {
void BrightenRun(uint8_t* luma, const uint8_t* eighth, int width, int count);
}

struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  BrightenRun fn;
};
inline constexpr KernelRow kBrightenRows[] = {
    {"BrightenRun_C", ovx::simd::Isa::kC, c::BrightenRun},
    {"BrightenRun_Sse2", ovx::simd::Isa::kSse2, sse2::BrightenRun},
    {"BrightenRun_Avx2", ovx::simd::Isa::kAvx2, avx2::BrightenRun},
};

BrightenRun Select(const CpuInfo& cpu);

}  // namespace ovx_engine::brighten
