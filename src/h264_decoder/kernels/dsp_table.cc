#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {

namespace {

// In install order. Every build has SSE2, so no MMX form is listed: each slot that such a form could
// fill has an SSE2 form here that would overwrite it on every processor the library runs on.
constexpr KernelRow kRows[] = {
    {"AvcdDeblockChroma_Sse2", kCpuSse2, &sse2::InstallDeblockChroma},
    {"AvcdDeblockLuma_Sse2", kCpuSse2, &sse2::InstallDeblockLuma},
    {"AvcdLumaMc16_Sse2", kCpuSse2, &sse2::InstallLumaMc16},
    {"AvcdLumaMc8_Sse2", kCpuSse2, &sse2::InstallLumaMc8},
    {"AvcdLumaMc4_Sse2", kCpuSse2, &sse2::InstallLumaMc4},
    {"AvcdChromaMc_Sse2", kCpuSse2, &sse2::InstallChromaMc},
    {"AvcdChromaMc_Ssse3", kCpuSsse3, &ssse3::InstallChromaMc},
    {"AvcdLumaMc16_Ssse3", kCpuSsse3, &ssse3::InstallLumaMc16},
    {"AvcdLumaMc8_Ssse3", kCpuSsse3, &ssse3::InstallLumaMc8},
    {"AvcdLumaMc4_Ssse3", kCpuSsse3, &ssse3::InstallLumaMc4},
    {"AvcdIdct_Sse2", kCpuSse2, &sse2::InstallIdct},
    {"AvcdIntra_Sse2", kCpuSse2, &sse2::InstallIntra},
    {"AvcdIntra4x4_Sse2", kCpuSse2, &sse2::InstallIntra4x4},
    {"AvcdIntra8x8_Sse2", kCpuSse2, &sse2::InstallIntra8x8},
    {"AvcdIntra8x8_Ssse3", kCpuSsse3, &ssse3::InstallIntra8x8},
};

}  // namespace

std::span<const KernelRow> KernelRows() { return kRows; }

uint32_t CpuFlagsOf(const ovx_engine::CpuInfo& cpu) {
  if (!cpu.mmx) return 0;
  uint32_t flags = kCpuMmx;
  if (cpu.mmx2) flags |= kCpuMmx2;
  if (cpu.amd3dnow) flags |= kCpu3DNow;
  if (cpu.sse) flags |= kCpuSse;
  if (cpu.sse2) flags |= kCpuSse2;
  if (cpu.sse3) flags |= kCpuSse3;
  if (cpu.ssse3) flags |= kCpuSsse3;
  if (cpu.sse41) flags |= kCpuSse4;
  if (cpu.sse42) flags |= kCpuSse42;
  if (cpu.avx) flags |= kCpuAvx;
  return flags;
}

void InstallKernels(DspTable& table, uint32_t cpu_flags) {
  InstallCKernels(table);
  for (const auto& row : kRows)
    if (cpu_flags & row.flag) row.install(table);
}

uint32_t InitDspTable(DspTable& table, const ovx_engine::CpuInfo& cpu) {
  const uint32_t flags = CpuFlagsOf(cpu);
  InstallKernels(table, flags);
  return flags;
}

}  // namespace ovx_h264d
