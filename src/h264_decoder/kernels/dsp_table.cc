#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {

namespace {

using ovx::simd::Isa;

constexpr KernelRow kRows[] = {
    {"AvcdLumaMc16_Sse2", Isa::kSse2, &sse2::InstallLumaMc16},
    {"AvcdLumaMc8_Sse2", Isa::kSse2, &sse2::InstallLumaMc8},
    {"AvcdLumaMc4_Sse2", Isa::kSse2, &sse2::InstallLumaMc4},
    {"AvcdChromaMc_Sse2", Isa::kSse2, &sse2::InstallChromaMc},
    {"AvcdIdct_Sse2", Isa::kSse2, &sse2::InstallIdct},
    {"AvcdDeblockLuma_Sse2", Isa::kSse2, &sse2::InstallDeblockLuma},
    {"AvcdDeblockChroma_Sse2", Isa::kSse2, &sse2::InstallDeblockChroma},
    {"AvcdIntra_Sse2", Isa::kSse2, &sse2::InstallIntra},
    {"AvcdChromaMc_Ssse3", Isa::kSsse3, &ssse3::InstallChromaMc},
    {"AvcdLumaMc16_Ssse3", Isa::kSsse3, &ssse3::InstallLumaMc16},
    {"AvcdLumaMc8_Ssse3", Isa::kSsse3, &ssse3::InstallLumaMc8},
    {"AvcdLumaMc4_Ssse3", Isa::kSsse3, &ssse3::InstallLumaMc4},
};

}  // namespace

std::span<const KernelRow> KernelRows() { return kRows; }

void InstallKernels(DspTable& table, const ovx_engine::CpuInfo& cpu) {
  InstallCKernels(table);
  for (const auto& row : kRows)
    if (ovx::simd::Supports(cpu, row.isa)) row.install(table);
}

void InitDspTable(DspTable& table, const ovx_engine::CpuInfo& cpu) { InstallKernels(table, cpu); }

}  // namespace ovx_h264d
