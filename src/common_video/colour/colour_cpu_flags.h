#pragma once
#include <cstdint>
#include <vector>

#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

// The processor word of the colour conversions and the picture scaler. Its layout is its own: the bits
// that select kernels are Mmx, Sse2, Ssse3 and Sse41; the others describe the processor for the log. The
// rows installed under Mmx work in the low half of SSE2 registers (SSE2 is the floor of every build), so
// they run on every build and need no EMMS.

namespace ovx_engine::colour {

using ColorCpuFlags = uint32_t;

inline constexpr ColorCpuFlags CacheLine32 = 0x1;
inline constexpr ColorCpuFlags CacheLine64 = 0x2;
inline constexpr ColorCpuFlags Mmx = 0x8;  // always there once the word is not 0
inline constexpr ColorCpuFlags Mmx2 = 0x10;
inline constexpr ColorCpuFlags Sse = 0x20;
inline constexpr ColorCpuFlags Sse2 = 0x40;
inline constexpr ColorCpuFlags AmdSse2WithoutSse4a = 0x80;
inline constexpr ColorCpuFlags Ssse3OrSse4a = 0x100;
inline constexpr ColorCpuFlags Sse3 = 0x200;
inline constexpr ColorCpuFlags Ssse3 = 0x400;
inline constexpr ColorCpuFlags Sse41Class = 0x800;
inline constexpr ColorCpuFlags Sse41 = 0x2000;
inline constexpr ColorCpuFlags Sse42 = 0x4000;
inline constexpr ColorCpuFlags MisalignedSse = 0x8000;
inline constexpr ColorCpuFlags Sse4a = 0x10000;
inline constexpr ColorCpuFlags AmdOrModel28 = 0x100000;
inline constexpr ColorCpuFlags Model28 = 0x200000;
inline constexpr ColorCpuFlags Avx = 0x400000;

// What cpuid answers for one leaf.
struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The processor routines the detection runs, answered from a processor description so that the word
// follows the processor a test or a forced tier describes. Leaves 0, 1, 0x80000000, 0x80000001 and
// 0x80000006 carry what the description holds (vendor, family and model, the feature bits, the line size);
// leaf 2 reports no cache descriptors, since the line size is known. The colour library and the scaler
// read them under their own names (below and in scale/resize_kernels.h).
bool CpuIdTest(const CpuInfo& cpu);  // cpuid exists: a description with a vendor or with MMX
CpuidRegs CpuId(const CpuInfo& cpu, uint32_t leaf);
uint64_t CpuXgetbv(const CpuInfo& cpu, uint32_t index);  // XCR0: the register state the OS saves
// Sets the misaligned-SSE mode bit of MXCSR on the calling thread, only where the running processor has
// the mode (elsewhere the bit is reserved and setting it faults).
void CpuMaskMisalignSse();

inline constexpr auto& ColorCpuidSupported = CpuIdTest;
inline constexpr auto& ColorCpuidQuery = CpuId;
inline constexpr auto& ColorXgetbvQuery = CpuXgetbv;
inline constexpr auto& ColorMaskMisalignedSse = CpuMaskMisalignSse;

// Every answer the detection reads: whether cpuid exists, the leaves, the successive answers of leaf 2 (the
// last one repeats) and XCR0.
struct CpuidLeaves {
  bool cpuid = false;
  CpuidRegs leaf0, leaf1, ext0, ext1, ext6;
  std::vector<CpuidRegs> leaf2;
  uint64_t xcr0 = 0;
};
CpuidLeaves ReadCpuidLeaves(const CpuInfo& cpu);

// The word from the answers; 0 (no SIMD path at all) without cpuid, without a basic leaf beyond 0 or without
// MMX. Intel family 6 models 9, 13 and 14 report SSE2 and SSE3 but lose both here: they run them slower than
// the MMX forms.
ColorCpuFlags DetectColorCpuFlags(const CpuidLeaves& leaves);
// The word for a processor description.
inline ColorCpuFlags DetectColorCpuFlags(const CpuInfo& cpu) { return DetectColorCpuFlags(ReadCpuidLeaves(cpu)); }
// The running machine's word. On an AMD processor that reports misaligned SSE it also switches the
// calling thread's SSE unit to accept misaligned memory operands.
ColorCpuFlags DetectColorCpuFlags();

// Whether a kernel row built for `isa` may run under the word: MMX, SSE2, SSSE3 and SSE4.1 rows need their
// bit, plain rows always run, and rows of a set the word does not select never do.
constexpr bool ColorFlagsAllow(ColorCpuFlags flags, ovx::simd::Isa isa) {
  switch (isa) {
    case ovx::simd::Isa::kC:
      return true;
    case ovx::simd::Isa::kMmx:
      return (flags & Mmx) != 0;
    case ovx::simd::Isa::kSse2:
      return (flags & Sse2) != 0;
    case ovx::simd::Isa::kSsse3:
      return (flags & Ssse3) != 0;
    case ovx::simd::Isa::kSse41:
      return (flags & Sse41) != 0;
    default:
      return false;
  }
}

// The description and the word together: what a colour or scaler row needs to be installed.
inline bool ColorRowRuns(const CpuInfo& cpu, ovx::simd::Isa isa) {
  return ovx::simd::Supports(cpu, isa) && ColorFlagsAllow(DetectColorCpuFlags(cpu), isa);
}

}  // namespace ovx_engine::colour
