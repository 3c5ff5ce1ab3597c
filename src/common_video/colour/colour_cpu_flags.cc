#include "common_video/colour/colour_cpu_flags.h"

#include <xmmintrin.h>

namespace ovx_engine::colour {
namespace {

constexpr unsigned kMxcsrMisalignedSse = 0x20000;

// Intel family 6 models whose SSE2 and SSE3 run slower than their MMX forms.
constexpr bool SlowSse2Model(int model) { return model == 9 || model == 13 || model == 14; }
constexpr int kAtomModel = 28;
constexpr int kFirstSse41ClassModel = 23;

}  // namespace

ColorCpuFlags DetectColorCpuFlags(const CpuInfo& cpu) {
  if (!cpu.mmx) return 0;
  ColorCpuFlags f = Mmx;
  if (cpu.sse) f |= Mmx2 | Sse;
  if (cpu.sse2) f |= Sse2;
  if (cpu.sse3) f |= Sse3;
  if (cpu.ssse3) f |= Ssse3 | Ssse3OrSse4a;
  if (cpu.sse41) f |= Sse41 | Sse41Class;
  if (cpu.sse42) f |= Sse42;
  if (cpu.avx) f |= Avx;  // the description has AVX only where the operating system saves the YMM state

  // Every AMD processor with MMX has the extended leaves that these bits come from.
  if (cpu.vendor == "AuthenticAMD") {
    f |= AmdOrModel28;
    if (cpu.mmx2) f |= Mmx2;
    if (f & Sse2) {
      if (cpu.sse4a) {
        f = (f & ~AmdOrModel28) | Sse4a | Sse41Class | Ssse3OrSse4a;
      } else {
        f |= AmdSse2WithoutSse4a;
      }
      if (cpu.misaligned_sse) f |= MisalignedSse;
    }
  }
  if (cpu.vendor == "GenuineIntel" && cpu.family == 6) {
    if (SlowSse2Model(cpu.model)) {
      f &= ~(Sse2 | Sse3);
    } else if (cpu.model == kAtomModel) {
      f |= AmdOrModel28 | Model28;
    } else if (cpu.model >= kFirstSse41ClassModel) {
      f |= Sse41Class;
    }
  }
  // The line size the processor reports for cache flushing (64 bytes where it reports none).
  if ((cpu.vendor == "GenuineIntel" || cpu.vendor == "CyrixInstead") && !(f & Sse42)) {
    if (cpu.cache_line_bytes == 32) f |= CacheLine32;
    if (cpu.cache_line_bytes == 64) f |= CacheLine64;
  }
  return f;
}

ColorCpuFlags DetectColorCpuFlags() {
  const ColorCpuFlags f = DetectColorCpuFlags(DetectCpu());
  if (f & MisalignedSse) ColorMaskMisalignedSse();
  return f;
}

void ColorMaskMisalignedSse() {
  if (DetectCpu().misaligned_sse) _mm_setcsr(_mm_getcsr() | kMxcsrMisalignedSse);
}

}  // namespace ovx_engine::colour
