#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace {

using ovx::simd::Isa;

constexpr KernelRow kRows[] = {
    {"H265dLumaMc_Sse2", Isa::kSse2, &sse2::InstallLumaMc},
    {"H265dChromaMc_Sse2", Isa::kSse2, &sse2::InstallChromaMc},
    {"H265dLumaMc_Ssse3", Isa::kSsse3, &ssse3::InstallLumaMc},
    {"H265dChromaMc_Ssse3", Isa::kSsse3, &ssse3::InstallChromaMc},
    {"H265dLumaMc_Avx2", Isa::kAvx2, &avx2::InstallLumaMc},
    {"H265dChromaMc_Avx2", Isa::kAvx2, &avx2::InstallChromaMc},
    {"H265dStore_Sse2", Isa::kSse2, &sse2::InstallStore},
    {"H265dStore_Avx2", Isa::kAvx2, &avx2::InstallStore},
    {"H265dSaoEdge_Sse2", Isa::kSse2, &sse2::InstallSao},
    {"H265dSaoEdge_Ssse3", Isa::kSsse3, &ssse3::InstallSao},
    {"H265dSaoEdge_Avx2", Isa::kAvx2, &avx2::InstallSao},
    {"H265dSaoBand_Sse2", Isa::kSse2, &sse2::InstallSaoBand},
    {"H265dSaoBand_Ssse3", Isa::kSsse3, &ssse3::InstallSaoBand},
    {"H265dSaoBand_Avx2", Isa::kAvx2, &avx2::InstallSaoBand},
    {"HevcdInvDst4x4_Sse2", Isa::kSse2, &sse2::InstallInvDst4x4},
    {"HevcdInvDct_Sse2", Isa::kSse2, &sse2::InstallInvDct},
    {"HevcdInvDct_Avx2", Isa::kAvx2, &avx2::InstallInvDct},
    {"HevcdAddResidual_Sse2", Isa::kSse2, &sse2::InstallAddResidual},
    {"HevcdPlaceLevels_Sse2", Isa::kSse2, &sse2::InstallPlaceLevels},
    {"HevcdDeblockChroma_Sse2", Isa::kSse2, &sse2::InstallDeblockChroma},
    {"HevcdDeblockLuma_Sse4", Isa::kSse41, &sse41::InstallDeblockLuma},
    {"HevcdDeblockLuma_Avx2", Isa::kAvx2, &avx2::InstallDeblockLuma},
    {"HevcdIntra_Sse4", Isa::kSse41, &sse41::InstallIntra},
    {"HevcdWeightedPred_Sse4", Isa::kSse41, &sse41::InstallWeighted},
    {"HevcdPadPicture_Sse2", Isa::kSse2, &sse2::InstallPad},
    {"HevcdPadPicture_Avx2", Isa::kAvx2, &avx2::InstallPad},
    {"HevcdBlockCopy_Sse2", Isa::kSse2, &sse2::InstallCopy},
    {"HevcdBlockCopy_Avx2", Isa::kAvx2, &avx2::InstallCopy},
};

}  // namespace

std::span<const KernelRow> KernelRows() { return kRows; }

void InitDspTable(DspTable& table, const ovx_engine::CpuInfo& cpu) {
  InstallCKernels(table);
  for (const auto& row : kRows)
    if (ovx::simd::Supports(cpu, row.isa)) row.install(table);
}

}  // namespace ovx_h265d
