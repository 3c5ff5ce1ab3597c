#pragma once
#include <cstdint>
#include <string_view>

#include "system_wrappers/cpu_info.h"

namespace ovx::simd {

// The instruction sets a kernel variant can be built for. A variant is installed only when the running
// machine has every set its row names.
enum class Isa : uint8_t {
  kC,
  kMmx,
  kMmx2,
  kSse,
  kSse2,
  kSse3,
  kSsse3,
  kSse41,
  kSse42,
  kAvx,
  kAvx2,
  kAvx512,  // F, BW, DQ and VL
  kXop,
  kFma4,
  kLzcnt,
  kBmi2,
  kPopcnt,
};

constexpr bool Supports(const ovx_engine::CpuInfo& cpu, Isa isa) {
  switch (isa) {
    case Isa::kC:
      return true;
    case Isa::kMmx:
      return cpu.mmx;
    case Isa::kMmx2:
      return cpu.mmx2;
    case Isa::kSse:
      return cpu.sse;
    case Isa::kSse2:
      return cpu.sse2;
    case Isa::kSse3:
      return cpu.sse3;
    case Isa::kSsse3:
      return cpu.ssse3;
    case Isa::kSse41:
      return cpu.sse41;
    case Isa::kSse42:
      return cpu.sse42;
    case Isa::kAvx:
      return cpu.avx;
    case Isa::kAvx2:
      return cpu.avx2;
    case Isa::kAvx512:
      return cpu.avx512f && cpu.avx512bw && cpu.avx512dq && cpu.avx512vl;
    case Isa::kXop:
      return cpu.xop;
    case Isa::kFma4:
      return cpu.fma4;
    case Isa::kLzcnt:
      return cpu.lzcnt;
    case Isa::kBmi2:
      return cpu.bmi2;
    case Isa::kPopcnt:
      return cpu.popcnt;
  }
  return false;
}

// Whether the processor runs code compiled for `isa`. Some builds let the compiler use more than the set
// itself anywhere in the code: POPCNT beside SSE4.2, BMI1, BMI2 and LZCNT beside AVX2 and AVX-512, and AVX2
// beside AVX-512.
constexpr bool SupportsBuild(const ovx_engine::CpuInfo& cpu, Isa isa) {
  if (!Supports(cpu, isa)) return false;
  switch (isa) {
    case Isa::kSse42:
      return cpu.popcnt;
    case Isa::kAvx2:
      return cpu.bmi1 && cpu.bmi2 && cpu.lzcnt;
    case Isa::kAvx512:
      return cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.lzcnt;
    default:
      return true;
  }
}

constexpr std::string_view IsaName(Isa isa) {
  switch (isa) {
    case Isa::kC:
      return "c";
    case Isa::kMmx:
      return "mmx";
    case Isa::kMmx2:
      return "mmx2";
    case Isa::kSse:
      return "sse";
    case Isa::kSse2:
      return "sse2";
    case Isa::kSse3:
      return "sse3";
    case Isa::kSsse3:
      return "ssse3";
    case Isa::kSse41:
      return "sse4.1";
    case Isa::kSse42:
      return "sse4.2";
    case Isa::kAvx:
      return "avx";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512:
      return "avx512";
    case Isa::kXop:
      return "xop";
    case Isa::kFma4:
      return "fma4";
    case Isa::kLzcnt:
      return "lzcnt";
    case Isa::kBmi2:
      return "bmi2";
    case Isa::kPopcnt:
      return "popcnt";
  }
  return "?";
}

// A CpuInfo that has exactly the sets up to and including `top` of the usual x86 ladder, for running a
// codec on each tier in turn. Sets off the ladder (XOP, FMA4) are never included.
ovx_engine::CpuInfo CpuUpTo(Isa top, const ovx_engine::CpuInfo& machine);

}  // namespace ovx::simd
