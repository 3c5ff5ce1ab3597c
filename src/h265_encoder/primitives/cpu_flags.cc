#include "h265_encoder/primitives/cpu_flags.h"

namespace ovx_h265e {

uint32_t CpuDetect(const ovx_engine::CpuInfo& cpu) {
  if (!cpu.mmx) return 0;
  uint32_t flags = H265E_CPU_MMX;
  if (cpu.sse) flags |= H265E_CPU_MMX2 | H265E_CPU_SSE;
  if (!cpu.cmov) return flags;
  flags |= H265E_CPU_CMOV;
  if (cpu.sse2) flags |= H265E_CPU_SSE2;
  if (cpu.sse3) flags |= H265E_CPU_SSE3;
  if (cpu.ssse3) flags |= H265E_CPU_SSSE3;
  if (cpu.sse41) flags |= H265E_CPU_SSE41;
  if (cpu.sse42) flags |= H265E_CPU_SSE42;
  if (cpu.popcnt) flags |= H265E_CPU_POPCNT;
  if (cpu.avx) {
    flags |= H265E_CPU_AVX;
    if (cpu.fma3) flags |= H265E_CPU_FMA3;
    if (cpu.avx2) flags |= H265E_CPU_AVX2;
  }
  if (cpu.bmi1) {
    flags |= H265E_CPU_BMI1;
    if (cpu.bmi2) flags |= H265E_CPU_BMI2;
  }
  return flags;
}

}  // namespace ovx_h265e
