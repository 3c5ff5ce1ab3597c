#include "h264_encoder/dsp/dsp_table.h"

#include "h264_encoder/dsp/simd_kernels.h"
#include "h264_encoder/dsp/simd_rows.h"

namespace ovx_h264e {

H264eCpuFlags CpuFlagsFrom(const ovx_engine::CpuInfo& cpu) {
  if (!cpu.mmx) return 0;
  uint32_t f = CPU_MMX;
  if (cpu.sse) f |= CPU_SSE | CPU_MMXEXT;
  if (cpu.mmx2) f |= CPU_MMXEXT;
  if (cpu.sse2) f |= CPU_SSE2;
  if (cpu.sse3) f |= CPU_SSE3;
  if (cpu.ssse3) f |= CPU_SSSE3 | CPU_SSE2_FAST;
  if (cpu.sse41) f |= CPU_SSE41;
  if (cpu.sse42) f |= CPU_SSE42;
  if (cpu.lzcnt) f |= CPU_LZCNT;
  if (cpu.avx) f |= CPU_AVX;
  if (cpu.fma3) f |= CPU_FMA3;
  if (cpu.avx && cpu.xop) f |= CPU_XOP;
  if (cpu.avx && cpu.fma4) f |= CPU_FMA4;
  if (cpu.bmi1) f |= CPU_BMI1;
  if (cpu.bmi2) f |= CPU_BMI2;
  if (cpu.avx2) f |= CPU_AVX2;
  // SSE4a marks the processors whose SSE2 units are fast, except the low-power families.
  if (cpu.sse4a) {
    f |= CPU_SSE2_FAST;
    if (cpu.family == 0x14) f = (f & ~static_cast<uint32_t>(CPU_SSE2_FAST)) | CPU_SSE2_SLOW | CPU_PALIGNR_SLOW;
    if (cpu.family == 0x16) f |= CPU_PSHUFB_SLOW;
  }
  if (cpu.vendor == "AuthenticAMD" && (f & CPU_SSE2) && !(f & CPU_SSE2_FAST)) f |= CPU_SSE2_SLOW;
  if (cpu.vendor == "GenuineIntel" && cpu.family == 6) {
    if (cpu.model == 9 || cpu.model == 13 || cpu.model == 14) {
      // These report SSE2 and SSE3 but run them slower than the MMX forms, which they keep (see Applies).
      f &= ~static_cast<uint32_t>(CPU_SSE2 | CPU_SSE3);
    } else if (cpu.model == 28) {
      f |= CPU_ATOM | CPU_PSHUFB_SLOW;
    } else if (cpu.model < 23 && (f & CPU_SSSE3) && !(f & CPU_SSE41)) {
      f |= CPU_SHUFFLE_SLOW;
    }
  }
  // The line-size forms only matter on the older processors that report it this way.
  if ((cpu.vendor == "GenuineIntel" || cpu.vendor == "CyrixInstead") && !(f & CPU_SSE42)) {
    if (cpu.cache_line_bytes == 32) f |= CPU_LINE32;
    if (cpu.cache_line_bytes == 64) f |= CPU_LINE64;
  }
  return f;  // AVX-512 is never reported: its kernels are not selected
}

H264eCpuFlags DetectCpuFlags() { return CpuFlagsFrom(ovx_engine::DetectCpu()); }

int AlignmentFor(uint32_t cpu_flags) {
  if (cpu_flags & CPU_LINE64) return 64;
  if (cpu_flags & CPU_LINE32) return 32;
  return 16;
}

namespace {
// The word names the sets a row may use beyond what every build has. SSE2 is that floor, and the MMX
// forms run in the low half of its registers, so an MMX row asks for CPU_MMX or CPU_MMXEXT alone: the
// processors whose CPU_SSE2 the detection clears are steered to the MMX forms, not to the C kernels.
bool Applies(uint32_t cpu_flags, uint32_t need, uint32_t avoid) {
  return (cpu_flags & need) == need && (cpu_flags & avoid) == 0;
}
}  // namespace

#define H264E_APPLY_ROW(name, entry, need, avoid, isa, ...) \
  if (Applies(cpu_flags, need, avoid)) t.entry = isa::__VA_ARGS__;

void TransformFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_TRANSFORM_SIMD_ROWS(H264E_APPLY_ROW) }
void ScanFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_SCAN_SIMD_ROWS(H264E_APPLY_ROW) }
void DeblockFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_DEBLOCK_SIMD_ROWS(H264E_APPLY_ROW) }
void PixelMetricFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_PIXEL_METRIC_SIMD_ROWS(H264E_APPLY_ROW) }
void QuantFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_QUANT_SIMD_ROWS(H264E_APPLY_ROW) }

void SimdFuncInit(DspFunctionTable& t, uint32_t cpu_flags) {
  TransformFuncInitSimd(t, cpu_flags);
  ScanFuncInitSimd(t, cpu_flags);
  DeblockFuncInitSimd(t, cpu_flags);
  PixelMetricFuncInitSimd(t, cpu_flags);
  IntraPredFuncInitSimd(t, cpu_flags);
  QuantFuncInitSimd(t, cpu_flags);
  McFuncInitSimd(t, cpu_flags);
}

void IntraPred16x16FuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_INTRA16_SIMD_ROWS(H264E_APPLY_ROW) }
void IntraPred8x8FuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_INTRA8_SIMD_ROWS(H264E_APPLY_ROW) }
void IntraPredChromaFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) {
  H264E_INTRA_CHROMA_SIMD_ROWS(H264E_APPLY_ROW)
}
void IntraPred4x4FuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_INTRA4_SIMD_ROWS(H264E_APPLY_ROW) }

void IntraPredFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) {
  IntraPred16x16FuncInitSimd(t, cpu_flags);
  IntraPred8x8FuncInitSimd(t, cpu_flags);
  IntraPredChromaFuncInitSimd(t, cpu_flags);
  IntraPred4x4FuncInitSimd(t, cpu_flags);
}

void McFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_MC_SIMD_ROWS(H264E_APPLY_ROW) }

#undef H264E_APPLY_ROW

void AvcEncCreateKernelTable(AvcEncKernelTable& t, uint32_t cpu_flags) {
  t = DspFunctionTable{};
  IntraPredFuncInit(t);
  PixelMetricFuncInit(t);
  TransformFuncInit(t);
  ScanFuncInit(t);
  QuantFuncInit(t);
  DeblockFuncInit(t);
  McFuncInit(t);
  SimdFuncInit(t, cpu_flags & ~static_cast<uint32_t>(CPU_AVX512));
}

void InitDspTable(DspFunctionTable& t, uint32_t cpu_flags) {
  AvcEncCreateKernelTable(t, cpu_flags);
  SetComparisonEntries(t, false);
}

}  // namespace ovx_h264e
