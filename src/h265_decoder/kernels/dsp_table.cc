#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace {

using F = KernelFamily;

// The rows, by family: C forms, then SIMD forms by rising flag. Rows of one family that fill the same
// slot are in the order their flags rise, so the widest form the machine runs is the one left.
constexpr KernelRow kRows[] = {
    // C forms.
    {"HevcdDeblockLumaVer_C", 0, F::kDeblock, &c::InstallDeblockLumaVer},
    {"HevcdDeblockLumaHor_C", 0, F::kDeblock, &c::InstallDeblockLumaHor},
    {"HevcdDeblockChromaVer_C", 0, F::kDeblock, &c::InstallDeblockChromaVer},
    {"HevcdDeblockChromaHor_C", 0, F::kDeblock, &c::InstallDeblockChromaHor},
    {"HevcdMotionDiffers_C", 0, F::kDeblock, &c::InstallMotionDiffers},
    {"HevcdSaoBand_C", 0, F::kSao, &c::InstallSaoBand},
    {"HevcdSaoEdge_C", 0, F::kSao, &c::InstallSaoEdge},
    {"HevcdDequantFlat4x4_C", 0, F::kTransform, &c::InstallDequantFlat4x4},
    {"HevcdDequantFlat8x8_C", 0, F::kTransform, &c::InstallDequantFlat8x8},
    {"HevcdDequantFlat16x16_C", 0, F::kTransform, &c::InstallDequantFlat16x16},
    {"HevcdDequantFlat32x32_C", 0, F::kTransform, &c::InstallDequantFlat32x32},
    {"HevcdDequantScaled4x4_C", 0, F::kTransform, &c::InstallDequantScaled4x4},
    {"HevcdDequantScaled8x8_C", 0, F::kTransform, &c::InstallDequantScaled8x8},
    {"HevcdDequantScaled16x16_C", 0, F::kTransform, &c::InstallDequantScaled16x16},
    {"HevcdDequantScaled32x32_C", 0, F::kTransform, &c::InstallDequantScaled32x32},
    {"HevcdTransformSkip_C", 0, F::kTransform, &c::InstallTransformSkip},
    {"HevcdInvDst4x4_C", 0, F::kTransform, &c::InstallInvDst4x4},
    {"HevcdInvDct4x4_C", 0, F::kTransform, &c::InstallInvDct4x4},
    {"HevcdInvDct8x8_C", 0, F::kTransform, &c::InstallInvDct8x8},
    {"HevcdInvDct16x16_C", 0, F::kTransform, &c::InstallInvDct16x16},
    {"HevcdInvDct32x32_C", 0, F::kTransform, &c::InstallInvDct32x32},
    {"HevcdAddResidual_C", 0, F::kTransform, &c::InstallAddResidual},
    {"HevcdIntraPlanar4x4_C", 0, F::kIntra, &c::InstallIntraPlanar4x4},
    {"HevcdIntraPlanar8x8_C", 0, F::kIntra, &c::InstallIntraPlanar8x8},
    {"HevcdIntraPlanar16x16_C", 0, F::kIntra, &c::InstallIntraPlanar16x16},
    {"HevcdIntraPlanar32x32_C", 0, F::kIntra, &c::InstallIntraPlanar32x32},
    {"HevcdIntraDc4x4_C", 0, F::kIntra, &c::InstallIntraDc4x4},
    {"HevcdIntraDc8x8_C", 0, F::kIntra, &c::InstallIntraDc8x8},
    {"HevcdIntraDc16x16_C", 0, F::kIntra, &c::InstallIntraDc16x16},
    {"HevcdIntraDc32x32_C", 0, F::kIntra, &c::InstallIntraDc32x32},
    {"HevcdIntraAngular4x4_C", 0, F::kIntra, &c::InstallIntraAngular4x4},
    {"HevcdIntraAngular8x8_C", 0, F::kIntra, &c::InstallIntraAngular8x8},
    {"HevcdIntraAngular16x16_C", 0, F::kIntra, &c::InstallIntraAngular16x16},
    {"HevcdIntraAngular32x32_C", 0, F::kIntra, &c::InstallIntraAngular32x32},
    {"HevcdIntraFilterRef8x8_C", 0, F::kIntra, &c::InstallIntraFilterRef8x8},
    {"HevcdIntraFilterRef16x16_C", 0, F::kIntra, &c::InstallIntraFilterRef16x16},
    {"HevcdIntraFilterRef32x32_C", 0, F::kIntra, &c::InstallIntraFilterRef32x32},
    {"HevcdWeightedUni_C", 0, F::kMc, &c::InstallWeightedUni},
    {"HevcdWeightedBi_C", 0, F::kMc, &c::InstallWeightedBi},
    {"HevcdBlockCopy_C", 0, F::kCopy, &c::InstallCopy},
    {"HevcdCopyCtuLuma_C", 0, F::kCopy, &c::InstallCopyCtuLuma},
    {"HevcdCopyCtuChroma_C", 0, F::kCopy, &c::InstallCopyCtuChroma},
    {"HevcdPcmCopy4x4_C", 0, F::kCopy, &c::InstallPcmCopy4x4},
    {"HevcdPcmCopy8x8_C", 0, F::kCopy, &c::InstallPcmCopy8x8},
    {"HevcdPcmCopy16x16_C", 0, F::kCopy, &c::InstallPcmCopy16x16},
    {"HevcdPcmCopy32x32_C", 0, F::kCopy, &c::InstallPcmCopy32x32},
    {"HevcdPadPicture_C", 0, F::kPad, &c::InstallPad},

    // Deblocking: chroma edges in SSE2, luma edges in SSE4.1, pairs of luma pieces in AVX2.
    {"HevcdDeblockChromaVer_Sse2", kCpuSse2, F::kDeblock, &sse2::InstallDeblockChromaVer},
    {"HevcdDeblockChromaHor_Sse2", kCpuSse2, F::kDeblock, &sse2::InstallDeblockChromaHor},
    {"HevcdDeblockLumaVer_Sse4", kCpuSse41, F::kDeblock, &sse41::InstallDeblockLumaVer},
    {"HevcdDeblockLumaHor_Sse4", kCpuSse41, F::kDeblock, &sse41::InstallDeblockLumaHor},
    {"HevcdDeblockLumaVer_Avx2", kCpuAvx2, F::kDeblock, &avx2::InstallDeblockLumaVer},
    {"HevcdDeblockLumaHor_Avx2", kCpuAvx2, F::kDeblock, &avx2::InstallDeblockLumaHor},

    // Sample adaptive offset: byte lookups in SSE2, byte shuffles from SSSE3, 32 samples a step in AVX2.
    {"HevcdSaoBand_Sse2", kCpuSse2, F::kSao, &sse2::InstallSaoBand},
    {"HevcdSaoEdge_Sse2", kCpuSse2, F::kSao, &sse2::InstallSaoEdge},
    {"HevcdSaoBand_Ssse3", kCpuSsse3, F::kSao, &ssse3::InstallSaoBand},
    {"HevcdSaoEdge_Ssse3", kCpuSsse3, F::kSao, &ssse3::InstallSaoEdge},
    {"HevcdSaoBand_Sse4", kCpuSse41, F::kSao, &sse41::InstallSaoBand},
    {"HevcdSaoEdge_Sse4", kCpuSse41, F::kSao, &sse41::InstallSaoEdge},
    {"HevcdSaoBand_Avx2", kCpuAvx2, F::kSao, &avx2::InstallSaoBand},
    {"HevcdSaoEdge_Avx2", kCpuAvx2, F::kSao, &avx2::InstallSaoEdge},

    // Levels, inverse transforms and residual adds. The flat dequantisation scales each coded level as it
    // is placed in the block.
    {"HevcdDequantFlat4x4_Sse2", kCpuSse2, F::kTransform, &sse2::InstallDequantFlat4x4},
    {"HevcdDequantFlat8x8_Sse2", kCpuSse2, F::kTransform, &sse2::InstallDequantFlat8x8},
    {"HevcdDequantFlat16x16_Sse2", kCpuSse2, F::kTransform, &sse2::InstallDequantFlat16x16},
    {"HevcdDequantFlat32x32_Sse2", kCpuSse2, F::kTransform, &sse2::InstallDequantFlat32x32},
    {"HevcdInvDst4x4_Sse2", kCpuSse2, F::kTransform, &sse2::InstallInvDst4x4},
    {"HevcdInvDct4x4_Sse2", kCpuSse2, F::kTransform, &sse2::InstallInvDct4x4},
    {"HevcdInvDct8x8_Sse2", kCpuSse2, F::kTransform, &sse2::InstallInvDct8x8},
    {"HevcdInvDct16x16_Sse2", kCpuSse2, F::kTransform, &sse2::InstallInvDct16x16},
    {"HevcdInvDct32x32_Sse2", kCpuSse2, F::kTransform, &sse2::InstallInvDct32x32},
    {"HevcdAddResidual_Sse2", kCpuSse2, F::kTransform, &sse2::InstallAddResidual},
    {"HevcdDequantFlat4x4_Sse4", kCpuSse41, F::kTransform, &sse41::InstallDequantFlat4x4},
    {"HevcdDequantFlat8x8_Sse4", kCpuSse41, F::kTransform, &sse41::InstallDequantFlat8x8},
    {"HevcdDequantFlat16x16_Sse4", kCpuSse41, F::kTransform, &sse41::InstallDequantFlat16x16},
    {"HevcdDequantFlat32x32_Sse4", kCpuSse41, F::kTransform, &sse41::InstallDequantFlat32x32},
    {"HevcdInvDst4x4_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDst4x4},
    {"HevcdInvDct4x4_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDct4x4},
    {"HevcdInvDct8x8_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDct8x8},
    {"HevcdInvDct16x16_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDct16x16},
    {"HevcdInvDct32x32_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDct32x32},
    {"HevcdInvDct8x8_Avx2", kCpuAvx2, F::kTransform, &avx2::InstallInvDct8x8},
    {"HevcdInvDct16x16_Avx2", kCpuAvx2, F::kTransform, &avx2::InstallInvDct16x16},
    {"HevcdInvDct32x32_Avx2", kCpuAvx2, F::kTransform, &avx2::InstallInvDct32x32},

    // Intra prediction.
    {"HevcdIntraPlanar4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraPlanar4x4},
    {"HevcdIntraPlanar8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraPlanar8x8},
    {"HevcdIntraPlanar16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraPlanar16x16},
    {"HevcdIntraPlanar32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraPlanar32x32},
    {"HevcdIntraDc4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDc4x4},
    {"HevcdIntraDc8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDc8x8},
    {"HevcdIntraDc16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDc16x16},
    {"HevcdIntraDc32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDc32x32},
    {"HevcdIntraAngular4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraAngular4x4},
    {"HevcdIntraAngular8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraAngular8x8},
    {"HevcdIntraAngular16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraAngular16x16},
    {"HevcdIntraAngular32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraAngular32x32},
    {"HevcdIntraFilterRef8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraFilterRef8x8},
    {"HevcdIntraFilterRef16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraFilterRef16x16},
    {"HevcdIntraFilterRef32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraFilterRef32x32},

    // Motion compensation: the interpolation forms and default stores of the design, then explicit
    // weighted prediction, whose SSE2 forms the table takes with SSE4.1.
    {"H265dLumaMc_Sse2", kCpuSse2, F::kMc, &sse2::InstallLumaMc},
    {"H265dChromaMc_Sse2", kCpuSse2, F::kMc, &sse2::InstallChromaMc},
    {"H265dStore_Sse2", kCpuSse2, F::kMc, &sse2::InstallStore},
    {"H265dLumaMc_Ssse3", kCpuSsse3, F::kMc, &ssse3::InstallLumaMc},
    {"H265dChromaMc_Ssse3", kCpuSsse3, F::kMc, &ssse3::InstallChromaMc},
    {"HevcdWeightedUni_Sse2", kCpuSse41, F::kMc, &sse2::InstallWeightedUni},
    {"HevcdWeightedBi_Sse2", kCpuSse41, F::kMc, &sse2::InstallWeightedBi},
    {"H265dLumaMc_Avx2", kCpuAvx2, F::kMc, &avx2::InstallLumaMc},
    {"H265dChromaMc_Avx2", kCpuAvx2, F::kMc, &avx2::InstallChromaMc},
    {"H265dStore_Avx2", kCpuAvx2, F::kMc, &avx2::InstallStore},

    // Block copies (of any block, and of a CTU into the filters' planes) and border extension: 16-byte and
    // then 32-byte vectors. The table names no vector forms of the CTU copies; these are the block copy's.
    {"HevcdBlockCopy_Sse2", kCpuSse2, F::kCopy, &sse2::InstallCopy},
    {"HevcdBlockCopy_Avx", kCpuAvx, F::kCopy, &avx::InstallCopy},
    {"HevcdCopyCtuLuma_Sse2", kCpuSse2, F::kCopy, &sse2::InstallCopyCtuLuma},
    {"HevcdCopyCtuChroma_Sse2", kCpuSse2, F::kCopy, &sse2::InstallCopyCtuChroma},
    {"HevcdCopyCtuLuma_Avx", kCpuAvx, F::kCopy, &avx::InstallCopyCtuLuma},
    {"HevcdCopyCtuChroma_Avx", kCpuAvx, F::kCopy, &avx::InstallCopyCtuChroma},
    {"HevcdPadPicture_Sse2", kCpuSse2, F::kPad, &sse2::InstallPad},
    {"HevcdPadPicture_Avx", kCpuAvx, F::kPad, &avx::InstallPad},
};

// Intel family 6 models whose SSE2 forms of these kernels lose to the C forms.
constexpr int kSlowSse2Models[] = {9, 13, 14};

}  // namespace

std::span<const KernelRow> KernelRows() { return kRows; }

uint32_t HevcdCpuDetect(const ovx_engine::CpuInfo& cpu) {
  // Without MMX nothing is used; without CMOV none of the SIMD forms.
  if (!cpu.mmx || !cpu.cmov) return 0;
  uint32_t flags = 0;
  if (cpu.sse2) flags |= kCpuSse2;
  if (cpu.ssse3) flags |= kCpuSsse3;
  if (cpu.sse41) flags |= kCpuSse41;
  // CpuInfo::avx already requires the operating system to save the YMM state.
  if (cpu.avx) flags |= kCpuAvx;
  if (cpu.avx && cpu.avx2) flags |= kCpuAvx2;
  if (cpu.vendor == "GenuineIntel" && cpu.family == 6)
    for (int model : kSlowSse2Models)
      if (cpu.model == model) flags &= ~static_cast<uint32_t>(kCpuSse2);
  return flags;
}

void KernelTableSetFamily(H265D_KERNEL_TABLE& table, KernelFamily family, uint32_t flags) {
  for (const KernelRow& row : kRows)
    if (row.family == family && row.flag != 0 && (row.flag & flags) == row.flag) row.install(table);
}

void KernelTableSetDeblock(H265D_KERNEL_TABLE& table, uint32_t flags) {
  KernelTableSetFamily(table, F::kDeblock, flags);
}
void KernelTableSetSao(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kSao, flags); }
void KernelTableSetTransform(H265D_KERNEL_TABLE& table, uint32_t flags) {
  KernelTableSetFamily(table, F::kTransform, flags);
}
void KernelTableSetIntra(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kIntra, flags); }
void KernelTableSetMc(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kMc, flags); }
void KernelTableSetCopy(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kCopy, flags); }
void KernelTableSetPad(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kPad, flags); }

uint32_t KernelTableInit(H265D_KERNEL_TABLE& table, const ovx_engine::CpuInfo& cpu, bool use_simd) {
  table = H265D_KERNEL_TABLE{};
  InstallCKernels(table);
  if (!use_simd) return 0;
  const uint32_t flags = HevcdCpuDetect(cpu);
  KernelTableSetDeblock(table, flags);
  KernelTableSetSao(table, flags);
  KernelTableSetTransform(table, flags);
  KernelTableSetIntra(table, flags);
  KernelTableSetMc(table, flags);
  KernelTableSetCopy(table, flags);
  KernelTableSetPad(table, flags);
  return flags;
}

}  // namespace ovx_h265d
