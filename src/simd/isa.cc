#include "simd/isa.h"

namespace ovx::simd {

ovx_engine::CpuInfo CpuUpTo(Isa top, const ovx_engine::CpuInfo& machine) {
  ovx_engine::CpuInfo cpu = ovx_engine::CpuInfo::Baseline();
  cpu.cache_line_bytes = machine.cache_line_bytes;
  cpu.logical_processors = machine.logical_processors;
  cpu.physical_cores = machine.physical_cores;
  cpu.vendor = machine.vendor;
  cpu.brand = machine.brand;
  const auto at_least = [top](Isa isa) { return static_cast<int>(top) >= static_cast<int>(isa); };
  if (top == Isa::kC) return cpu;
  cpu.cmov = machine.cmov;
  cpu.mmx = machine.mmx && at_least(Isa::kMmx);
  cpu.mmx2 = machine.mmx2 && at_least(Isa::kMmx2);
  cpu.sse = machine.sse && at_least(Isa::kSse);
  cpu.sse2 = machine.sse2 && at_least(Isa::kSse2);
  cpu.sse3 = machine.sse3 && at_least(Isa::kSse3);
  cpu.ssse3 = machine.ssse3 && at_least(Isa::kSsse3);
  cpu.sse41 = machine.sse41 && at_least(Isa::kSse41);
  cpu.sse42 = machine.sse42 && at_least(Isa::kSse42);
  cpu.popcnt = cpu.sse42 && machine.popcnt;
  cpu.avx = machine.avx && at_least(Isa::kAvx);
  cpu.avx2 = machine.avx2 && at_least(Isa::kAvx2);
  cpu.fma3 = cpu.avx2 && machine.fma3;
  cpu.bmi1 = cpu.avx2 && machine.bmi1;
  cpu.bmi2 = cpu.avx2 && machine.bmi2;
  cpu.lzcnt = cpu.avx2 && machine.lzcnt;
  const bool avx512 = at_least(Isa::kAvx512) && top != Isa::kXop && top != Isa::kFma4;
  cpu.avx512f = machine.avx512f && avx512;
  cpu.avx512bw = machine.avx512bw && avx512;
  cpu.avx512dq = machine.avx512dq && avx512;
  cpu.avx512vl = machine.avx512vl && avx512;
  return cpu;
}

}  // namespace ovx::simd
