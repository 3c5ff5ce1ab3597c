#pragma once
#include <cstdint>

#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {

// Instruction-set flags of the encoder's primitive tables.
enum H265E_CPU_FLAG : uint32_t {
  H265E_CPU_CMOV = 0x1,
  H265E_CPU_MMX = 0x2,
  H265E_CPU_MMX2 = 0x4,
  H265E_CPU_SSE = 0x8,
  H265E_CPU_SSE2 = 0x10,
  H265E_CPU_SSE3 = 0x20,
  H265E_CPU_SSSE3 = 0x40,
  H265E_CPU_SSE41 = 0x80,
  H265E_CPU_SSE42 = 0x100,
  H265E_CPU_AVX = 0x800,
  H265E_CPU_AVX2 = 0x4000,
  H265E_CPU_FMA3 = 0x8000,
  H265E_CPU_BMI1 = 0x10000,
  H265E_CPU_BMI2 = 0x20000,
  H265E_CPU_POPCNT = 0x40000,
};
// The flags of a processor description; 0 without MMX. AVX counts only where the system saves its
// registers, AVX2 and FMA3 only with AVX, BMI2 only with BMI1.
uint32_t CpuDetect(const ovx_engine::CpuInfo& cpu);

}  // namespace ovx_h265e
