/*
 * Picks the kernels the decoder calls from one ordered list of named rows. KernelTableInit clears
 * the table, has InstallCKernels fill it with C forms, turns the CPU description into a flag word
 * with HevcdCpuDetect and runs a setter for each family but the palette one. The setters all go
 * through KernelTableSetFamily, which walks the list from the top and lets each selected row write
 * its slots. List order is therefore priority: a later row for the same slot wins, so moving rows
 * can change the kernel that runs without any compile error.
 */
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
    {"HevcdIntraVer4x4_C", 0, F::kIntra, &c::InstallIntraVer<2>},
    {"HevcdIntraVer8x8_C", 0, F::kIntra, &c::InstallIntraVer<3>},
    {"HevcdIntraVer16x16_C", 0, F::kIntra, &c::InstallIntraVer<4>},
    {"HevcdIntraVer32x32_C", 0, F::kIntra, &c::InstallIntraVer<5>},
    {"HevcdIntraHor4x4_C", 0, F::kIntra, &c::InstallIntraHor<2>},
    {"HevcdIntraHor8x8_C", 0, F::kIntra, &c::InstallIntraHor<3>},
    {"HevcdIntraHor16x16_C", 0, F::kIntra, &c::InstallIntraHor<4>},
    {"HevcdIntraHor32x32_C", 0, F::kIntra, &c::InstallIntraHor<5>},
    {"HevcdIntraDiagBelowLeft4x4_C", 0, F::kIntra, &c::InstallIntraDiagBelowLeft<2>},
    {"HevcdIntraDiagBelowLeft8x8_C", 0, F::kIntra, &c::InstallIntraDiagBelowLeft<3>},
    {"HevcdIntraDiagBelowLeft16x16_C", 0, F::kIntra, &c::InstallIntraDiagBelowLeft<4>},
    {"HevcdIntraDiagBelowLeft32x32_C", 0, F::kIntra, &c::InstallIntraDiagBelowLeft<5>},
    {"HevcdIntraDiagAboveLeft4x4_C", 0, F::kIntra, &c::InstallIntraDiagAboveLeft<2>},
    {"HevcdIntraDiagAboveLeft8x8_C", 0, F::kIntra, &c::InstallIntraDiagAboveLeft<3>},
    {"HevcdIntraDiagAboveLeft16x16_C", 0, F::kIntra, &c::InstallIntraDiagAboveLeft<4>},
    {"HevcdIntraDiagAboveLeft32x32_C", 0, F::kIntra, &c::InstallIntraDiagAboveLeft<5>},
    {"HevcdIntraDiagAboveRight4x4_C", 0, F::kIntra, &c::InstallIntraDiagAboveRight<2>},
    {"HevcdIntraDiagAboveRight8x8_C", 0, F::kIntra, &c::InstallIntraDiagAboveRight<3>},
    {"HevcdIntraDiagAboveRight16x16_C", 0, F::kIntra, &c::InstallIntraDiagAboveRight<4>},
    {"HevcdIntraDiagAboveRight32x32_C", 0, F::kIntra, &c::InstallIntraDiagAboveRight<5>},
    {"HevcdIntraFilterRef8x8_C", 0, F::kIntra, &c::InstallIntraFilterRef8x8},
    {"HevcdIntraFilterRef16x16_C", 0, F::kIntra, &c::InstallIntraFilterRef16x16},
    {"HevcdIntraFilterRef32x32_C", 0, F::kIntra, &c::InstallIntraFilterRef32x32},
    {"HevcdCopyUni_C", 0, F::kMc, &c::InstallLumaUni<0>},
    {"HevcdLumaUni01_C", 0, F::kMc, &c::InstallLumaUni<1>},
    {"HevcdLumaUni02_C", 0, F::kMc, &c::InstallLumaUni<2>},
    {"HevcdLumaUni03_C", 0, F::kMc, &c::InstallLumaUni<3>},
    {"HevcdLumaUni10_C", 0, F::kMc, &c::InstallLumaUni<4>},
    {"HevcdLumaUni11_C", 0, F::kMc, &c::InstallLumaUni<5>},
    {"HevcdLumaUni12_C", 0, F::kMc, &c::InstallLumaUni<6>},
    {"HevcdLumaUni13_C", 0, F::kMc, &c::InstallLumaUni<7>},
    {"HevcdLumaUni20_C", 0, F::kMc, &c::InstallLumaUni<8>},
    {"HevcdLumaUni21_C", 0, F::kMc, &c::InstallLumaUni<9>},
    {"HevcdLumaUni22_C", 0, F::kMc, &c::InstallLumaUni<10>},
    {"HevcdLumaUni23_C", 0, F::kMc, &c::InstallLumaUni<11>},
    {"HevcdLumaUni30_C", 0, F::kMc, &c::InstallLumaUni<12>},
    {"HevcdLumaUni31_C", 0, F::kMc, &c::InstallLumaUni<13>},
    {"HevcdLumaUni32_C", 0, F::kMc, &c::InstallLumaUni<14>},
    {"HevcdLumaUni33_C", 0, F::kMc, &c::InstallLumaUni<15>},
    {"HevcdChromaUniH_C", 0, F::kMc, &c::InstallChromaUni<kMcHorizontal>},
    {"HevcdChromaUniV_C", 0, F::kMc, &c::InstallChromaUni<kMcVertical>},
    {"HevcdChromaUniHv_C", 0, F::kMc, &c::InstallChromaUni<kMcBoth>},
    {"HevcdCopyFirst_C", 0, F::kMc, &c::InstallLumaFirst<0>},
    {"HevcdLumaFirst01_C", 0, F::kMc, &c::InstallLumaFirst<1>},
    {"HevcdLumaFirst02_C", 0, F::kMc, &c::InstallLumaFirst<2>},
    {"HevcdLumaFirst03_C", 0, F::kMc, &c::InstallLumaFirst<3>},
    {"HevcdLumaFirst10_C", 0, F::kMc, &c::InstallLumaFirst<4>},
    {"HevcdLumaFirst11_C", 0, F::kMc, &c::InstallLumaFirst<5>},
    {"HevcdLumaFirst12_C", 0, F::kMc, &c::InstallLumaFirst<6>},
    {"HevcdLumaFirst13_C", 0, F::kMc, &c::InstallLumaFirst<7>},
    {"HevcdLumaFirst20_C", 0, F::kMc, &c::InstallLumaFirst<8>},
    {"HevcdLumaFirst21_C", 0, F::kMc, &c::InstallLumaFirst<9>},
    {"HevcdLumaFirst22_C", 0, F::kMc, &c::InstallLumaFirst<10>},
    {"HevcdLumaFirst23_C", 0, F::kMc, &c::InstallLumaFirst<11>},
    {"HevcdLumaFirst30_C", 0, F::kMc, &c::InstallLumaFirst<12>},
    {"HevcdLumaFirst31_C", 0, F::kMc, &c::InstallLumaFirst<13>},
    {"HevcdLumaFirst32_C", 0, F::kMc, &c::InstallLumaFirst<14>},
    {"HevcdLumaFirst33_C", 0, F::kMc, &c::InstallLumaFirst<15>},
    {"HevcdChromaFirstH_C", 0, F::kMc, &c::InstallChromaFirst<kMcHorizontal>},
    {"HevcdChromaFirstV_C", 0, F::kMc, &c::InstallChromaFirst<kMcVertical>},
    {"HevcdChromaFirstHv_C", 0, F::kMc, &c::InstallChromaFirst<kMcBoth>},
    {"HevcdLumaBiAvg00_C", 0, F::kMc, &c::InstallLumaBiAvg<0>},
    {"HevcdLumaBiAvg01_C", 0, F::kMc, &c::InstallLumaBiAvg<1>},
    {"HevcdLumaBiAvg02_C", 0, F::kMc, &c::InstallLumaBiAvg<2>},
    {"HevcdLumaBiAvg03_C", 0, F::kMc, &c::InstallLumaBiAvg<3>},
    {"HevcdLumaBiAvg10_C", 0, F::kMc, &c::InstallLumaBiAvg<4>},
    {"HevcdLumaBiAvg11_C", 0, F::kMc, &c::InstallLumaBiAvg<5>},
    {"HevcdLumaBiAvg12_C", 0, F::kMc, &c::InstallLumaBiAvg<6>},
    {"HevcdLumaBiAvg13_C", 0, F::kMc, &c::InstallLumaBiAvg<7>},
    {"HevcdLumaBiAvg20_C", 0, F::kMc, &c::InstallLumaBiAvg<8>},
    {"HevcdLumaBiAvg21_C", 0, F::kMc, &c::InstallLumaBiAvg<9>},
    {"HevcdLumaBiAvg22_C", 0, F::kMc, &c::InstallLumaBiAvg<10>},
    {"HevcdLumaBiAvg23_C", 0, F::kMc, &c::InstallLumaBiAvg<11>},
    {"HevcdLumaBiAvg30_C", 0, F::kMc, &c::InstallLumaBiAvg<12>},
    {"HevcdLumaBiAvg31_C", 0, F::kMc, &c::InstallLumaBiAvg<13>},
    {"HevcdLumaBiAvg32_C", 0, F::kMc, &c::InstallLumaBiAvg<14>},
    {"HevcdLumaBiAvg33_C", 0, F::kMc, &c::InstallLumaBiAvg<15>},
    {"HevcdChromaBiAvgCopy_C", 0, F::kMc, &c::InstallChromaBiAvg<kMcCopy>},
    {"HevcdChromaBiAvgH_C", 0, F::kMc, &c::InstallChromaBiAvg<kMcHorizontal>},
    {"HevcdChromaBiAvgV_C", 0, F::kMc, &c::InstallChromaBiAvg<kMcVertical>},
    {"HevcdChromaBiAvgHv_C", 0, F::kMc, &c::InstallChromaBiAvg<kMcBoth>},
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
    {"HevcdPaletteRecon8x8_C", 0, F::kPalette, &c::InstallPaletteRecon8x8},
    {"HevcdPaletteRecon16x16_C", 0, F::kPalette, &c::InstallPaletteRecon16x16},
    {"HevcdPaletteRecon32x32_C", 0, F::kPalette, &c::InstallPaletteRecon32x32},

    // Deblocking: chroma edges in SSE2, luma edges in SSE4.1.
    {"HevcdDeblockChromaVer_Sse2", kCpuSse2, F::kDeblock, &sse2::InstallDeblockChromaVer},
    {"HevcdDeblockChromaHor_Sse2", kCpuSse2, F::kDeblock, &sse2::InstallDeblockChromaHor},
    {"HevcdDeblockLumaVer_Sse4", kCpuSse41, F::kDeblock, &sse41::InstallDeblockLumaVer},
    {"HevcdDeblockLumaHor_Sse4", kCpuSse41, F::kDeblock, &sse41::InstallDeblockLumaHor},

    // Sample adaptive offset: edge and band offsets by byte shuffle.
    {"HevcdSaoBand_Sse4", kCpuSse41, F::kSao, &sse41::InstallSaoBand},
    {"HevcdSaoEdge_Sse4", kCpuSse41, F::kSao, &sse41::InstallSaoEdge},

    // Levels and inverse transforms: the flat dequantisation scales each coded level as it is placed in the
    // block.
    {"HevcdDequantFlat4x4_Sse4", kCpuSse41, F::kTransform, &sse41::InstallDequantFlat4x4},
    {"HevcdDequantFlat8x8_Sse4", kCpuSse41, F::kTransform, &sse41::InstallDequantFlat8x8},
    {"HevcdDequantFlat16x16_Sse4", kCpuSse41, F::kTransform, &sse41::InstallDequantFlat16x16},
    {"HevcdDequantFlat32x32_Sse4", kCpuSse41, F::kTransform, &sse41::InstallDequantFlat32x32},
    {"HevcdInvDst4x4_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDst4x4},
    {"HevcdInvDct4x4_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDct4x4},
    {"HevcdInvDct8x8_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDct8x8},
    {"HevcdInvDct16x16_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDct16x16},
    {"HevcdInvDct32x32_Sse4", kCpuSse41, F::kTransform, &sse41::InstallInvDct32x32},

    // Intra prediction: every SSE4.1 form, DC at 32x32 only.
    {"HevcdIntraPlanar4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraPlanar4x4},
    {"HevcdIntraPlanar8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraPlanar8x8},
    {"HevcdIntraPlanar16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraPlanar16x16},
    {"HevcdIntraPlanar32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraPlanar32x32},
    {"HevcdIntraDc32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDc32x32},
    {"HevcdIntraAngular4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraAngular4x4},
    {"HevcdIntraAngular8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraAngular8x8},
    {"HevcdIntraAngular16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraAngular16x16},
    {"HevcdIntraAngular32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraAngular32x32},
    {"HevcdIntraVer4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraVer<2>},
    {"HevcdIntraVer8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraVer<3>},
    {"HevcdIntraVer16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraVer<4>},
    {"HevcdIntraVer32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraVer<5>},
    {"HevcdIntraHor4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraHor<2>},
    {"HevcdIntraHor8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraHor<3>},
    {"HevcdIntraHor16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraHor<4>},
    {"HevcdIntraHor32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraHor<5>},
    {"HevcdIntraDiagBelowLeft4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagBelowLeft<2>},
    {"HevcdIntraDiagBelowLeft8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagBelowLeft<3>},
    {"HevcdIntraDiagBelowLeft16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagBelowLeft<4>},
    {"HevcdIntraDiagBelowLeft32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagBelowLeft<5>},
    {"HevcdIntraDiagAboveLeft4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagAboveLeft<2>},
    {"HevcdIntraDiagAboveLeft8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagAboveLeft<3>},
    {"HevcdIntraDiagAboveLeft16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagAboveLeft<4>},
    {"HevcdIntraDiagAboveLeft32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagAboveLeft<5>},
    {"HevcdIntraDiagAboveRight4x4_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagAboveRight<2>},
    {"HevcdIntraDiagAboveRight8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagAboveRight<3>},
    {"HevcdIntraDiagAboveRight16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagAboveRight<4>},
    {"HevcdIntraDiagAboveRight32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraDiagAboveRight<5>},
    {"HevcdIntraFilterRef8x8_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraFilterRef8x8},
    {"HevcdIntraFilterRef16x16_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraFilterRef16x16},
    {"HevcdIntraFilterRef32x32_Sse4", kCpuSse41, F::kIntra, &sse41::InstallIntraFilterRef32x32},

    // Motion compensation: every position of both components as one group under SSE4.1 (the averaging
    // needs it; the filters need SSSE3 and the copies SSE2), with explicit weighted prediction in SSE2.
    {"HevcdLumaUni00_Sse2", kCpuSse41, F::kMc, &sse2::InstallLumaUni<0>},
    {"HevcdLumaUni01_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<1>},
    {"HevcdLumaUni02_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<2>},
    {"HevcdLumaUni03_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<3>},
    {"HevcdLumaUni10_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<4>},
    {"HevcdLumaUni11_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<5>},
    {"HevcdLumaUni12_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<6>},
    {"HevcdLumaUni13_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<7>},
    {"HevcdLumaUni20_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<8>},
    {"HevcdLumaUni21_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<9>},
    {"HevcdLumaUni22_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<10>},
    {"HevcdLumaUni23_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<11>},
    {"HevcdLumaUni30_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<12>},
    {"HevcdLumaUni31_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<13>},
    {"HevcdLumaUni32_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<14>},
    {"HevcdLumaUni33_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaUni<15>},
    {"HevcdCopyFirst_Sse2", kCpuSse41, F::kMc, &sse2::InstallLumaFirst<0>},
    {"HevcdLumaFirst01_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<1>},
    {"HevcdLumaFirst02_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<2>},
    {"HevcdLumaFirst03_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<3>},
    {"HevcdLumaFirst10_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<4>},
    {"HevcdLumaFirst11_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<5>},
    {"HevcdLumaFirst12_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<6>},
    {"HevcdLumaFirst13_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<7>},
    {"HevcdLumaFirst20_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<8>},
    {"HevcdLumaFirst21_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<9>},
    {"HevcdLumaFirst22_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<10>},
    {"HevcdLumaFirst23_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<11>},
    {"HevcdLumaFirst30_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<12>},
    {"HevcdLumaFirst31_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<13>},
    {"HevcdLumaFirst32_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<14>},
    {"HevcdLumaFirst33_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallLumaFirst<15>},
    {"HevcdLumaBiAvg00_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<0>},
    {"HevcdLumaBiAvg01_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<1>},
    {"HevcdLumaBiAvg02_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<2>},
    {"HevcdLumaBiAvg03_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<3>},
    {"HevcdLumaBiAvg10_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<4>},
    {"HevcdLumaBiAvg11_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<5>},
    {"HevcdLumaBiAvg12_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<6>},
    {"HevcdLumaBiAvg13_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<7>},
    {"HevcdLumaBiAvg20_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<8>},
    {"HevcdLumaBiAvg21_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<9>},
    {"HevcdLumaBiAvg22_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<10>},
    {"HevcdLumaBiAvg23_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<11>},
    {"HevcdLumaBiAvg30_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<12>},
    {"HevcdLumaBiAvg31_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<13>},
    {"HevcdLumaBiAvg32_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<14>},
    {"HevcdLumaBiAvg33_Sse4", kCpuSse41, F::kMc, &sse41::InstallLumaBiAvg<15>},
    {"HevcdChromaUniCopy_Sse2", kCpuSse41, F::kMc, &sse2::InstallChromaUni<kMcCopy>},
    {"HevcdChromaUniH_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallChromaUni<kMcHorizontal>},
    {"HevcdChromaUniV_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallChromaUni<kMcVertical>},
    {"HevcdChromaUniHv_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallChromaUni<kMcBoth>},
    {"HevcdChromaFirstH_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallChromaFirst<kMcHorizontal>},
    {"HevcdChromaFirstV_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallChromaFirst<kMcVertical>},
    {"HevcdChromaFirstHv_Ssse3", kCpuSse41, F::kMc, &ssse3::InstallChromaFirst<kMcBoth>},
    {"HevcdChromaBiAvgCopy_Sse4", kCpuSse41, F::kMc, &sse41::InstallChromaBiAvg<kMcCopy>},
    {"HevcdChromaBiAvgH_Sse4", kCpuSse41, F::kMc, &sse41::InstallChromaBiAvg<kMcHorizontal>},
    {"HevcdChromaBiAvgV_Sse4", kCpuSse41, F::kMc, &sse41::InstallChromaBiAvg<kMcVertical>},
    {"HevcdChromaBiAvgHv_Sse4", kCpuSse41, F::kMc, &sse41::InstallChromaBiAvg<kMcBoth>},
    {"HevcdWeightedUni_Sse2", kCpuSse41, F::kMc, &sse2::InstallWeightedUni},
    {"HevcdWeightedBi_Sse2", kCpuSse41, F::kMc, &sse2::InstallWeightedBi},

    // Block copies and border extension: 16-byte and then 32-byte vectors. The CTU copies into the filters'
    // planes keep their C forms.
    {"HevcdBlockCopy_Sse2", kCpuSse2, F::kCopy, &sse2::InstallCopy},
    {"HevcdBlockCopyAny_Sse2", kCpuSse2, F::kCopy, &sse2::InstallCopyAny},
    {"HevcdBlockCopy_Avx", kCpuAvx, F::kCopy, &avx::InstallCopy},
    {"HevcdPadPicture_Sse2", kCpuSse2, F::kPad, &sse2::InstallPad},
    {"HevcdPadPicture_Avx", kCpuAvx, F::kPad, &avx::InstallPad},
};

// Intel family 6 models whose SSE2 forms of these kernels lose to the C forms.
constexpr int kSlowSse2Models[] = {9, 13, 14};

}  // namespace

// The span views the constant array itself, which has static storage, so it stays valid for the
// whole run and nothing is copied. It holds the C rows (flag 0) as well as the SIMD rows, and it
// is not filtered by CPU: a caller that installs rows from it must compare each row's flag with
// the machine's flag word first.
std::span<const KernelRow> KernelRows() { return kRows; }

// Works only from the description passed in and does not query the processor itself, so a made-up
// CpuInfo gives the flag word of any machine one wants to imitate. The result is what the
// KernelTableSet functions expect as `flags`.
uint32_t HevcdCpuDetect(const ovx_engine::CpuInfo& cpu) {
  // Without MMX nothing is used; without CMOV none of the SIMD forms.
  if (!cpu.mmx || !cpu.cmov) return 0;
  // Each bit below is added on its own, and no feature implies a lower one. A description with
  // only AVX set, besides MMX and CMOV, yields 0x400, which selects the AVX rows for block copy
  // and padding and none of the SSE2 or SSE4.1 rows.
  uint32_t flags = 0;
  // This bit alone brings in the chroma deblocking rows, the two SSE2 block copies and the SSE2
  // padding. Other kernels from the sse2 namespace, such as the weighted prediction, are listed
  // under kCpuSse41 and do not follow it.
  if (cpu.sse2) flags |= kCpuSse2;
  // The flag word has no SSSE3 bit, so this one also gates the motion compensation rows from the
  // ssse3 namespace. A machine with SSSE3 but no SSE4.1 keeps the C forms for all of motion
  // compensation.
  if (cpu.sse41) flags |= kCpuSse41;
  // CpuInfo::avx already requires the operating system to save the YMM state.
  if (cpu.avx) flags |= kCpuAvx;
  // Runs after the bits are set, because it takes one away again. Both tests are needed: model
  // numbers mean something only within a vendor and family, so model 13 of another family or
  // vendor keeps its SSE2 bit. Only kCpuSse2 is cleared, and other bits stay: 0x10 becomes 0,
  // while 0x90 would become 0x80. With the bit gone, the rows listed under kCpuSse2 are skipped
  // and chroma deblocking, block copies and padding stay in C.
  if (cpu.vendor == "GenuineIntel" && cpu.family == 6)
    for (int model : kSlowSse2Models)
      if (cpu.model == model) flags &= ~static_cast<uint32_t>(kCpuSse2);
  // A CPU with SSE2, SSE4.1 and AVX that is not on the slow list gives 0x10 + 0x80 + 0x400 =
  // 0x490. A result of 0 is valid and means that no SIMD row will be chosen.
  return flags;
}

// Only overwrites slots and never restores them. Slots that no selected row fills keep what they
// held, so the C forms must be in the table beforehand, and a second call with fewer flags does
// not take back a wider kernel installed earlier. To go down to a narrower set, start again from
// InstallCKernels or KernelTableInit.
void KernelTableSetFamily(H265D_KERNEL_TABLE& table, KernelFamily family, uint32_t flags) {
  // The test for a non-zero flag is what skips the C rows: with flag 0 the mask comparison would
  // hold for any `flags` and put C forms back into the slots. The comparison asks for every bit of
  // the row's flag, so it would still be right for a row that needs several features. For kCopy
  // with 0x490, the SSE2 block copy is installed first and the AVX one further down the list then
  // replaces it; with 0x90 the AVX row fails and the SSE2 form remains.
  for (const KernelRow& row : kRows)
    if (row.family == family && row.flag != 0 && (row.flag & flags) == row.flag) row.install(table);
}

// The family splits by flag: with 0x10 only the chroma edges change to SSE2, and the luma edges
// need 0x80 as well. The SSE4.1 luma installers set just the plain luma slots, so the masked luma
// slots are not touched by them. The motion test has only a C row and stays as it was.
void KernelTableSetDeblock(H265D_KERNEL_TABLE& table, uint32_t flags) {
  // F is the short alias for KernelFamily that the rows use too, so a row and its setter name the
  // family in the same way. A row tagged with the wrong family would be installed by another
  // setter, or by none.
  KernelTableSetFamily(table, F::kDeblock, flags);
}
// Both SAO rows need kCpuSse41, so this call changes nothing on a machine that has only SSE2.
void KernelTableSetSao(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kSao, flags); }
// Covers the inverse transforms and the flat dequantisation, all under kCpuSse41. Scaling-list
// dequantisation and transform skip have only C rows, so they run in C whatever the flags are.
void KernelTableSetTransform(H265D_KERNEL_TABLE& table, uint32_t flags) {
  KernelTableSetFamily(table, F::kTransform, flags);
}
// All SIMD rows here need kCpuSse41. DC prediction has one for 32x32 blocks only, so the three
// smaller DC sizes keep their C kernels beside SIMD forms of the other modes.
void KernelTableSetIntra(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kIntra, flags); }
// The group is taken or left as a whole, since all its SIMD rows carry kCpuSse41. First-list and
// averaging kernels therefore change over together and are not mixed between C and SIMD by the CPU
// flags.
void KernelTableSetMc(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kMc, flags); }
// The one family besides padding with an AVX row. BlockCopyAny has its own SSE2 row but no AVX
// row, so with 0x490 it stays at 16-byte vectors while the plain block copy moves on to 32-byte
// ones. The PCM copies have only C rows.
void KernelTableSetCopy(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kCopy, flags); }
// Two rows compete for the same job, SSE2 and then AVX, and the AVX one is left when both flags
// are set.
void KernelTableSetPad(H265D_KERNEL_TABLE& table, uint32_t flags) { KernelTableSetFamily(table, F::kPad, flags); }

// Meant to run before any thread decodes with the table: it rewrites the slots in several passes
// without a lock, and for part of that time they are null.
uint32_t KernelTableInit(H265D_KERNEL_TABLE& table, const ovx_engine::CpuInfo& cpu, bool use_simd) {
  // Sets every slot to null first, so nothing survives from an earlier set-up. A slot that no
  // installer fills then stays null instead of pointing at an old kernel.
  table = H265D_KERNEL_TABLE{};
  // Must come before the family setters, which skip the C rows and rely on these forms for every
  // slot that has no SIMD version or whose flag is missing. Called after them, it would undo their
  // choice.
  InstallCKernels(table);
  // Leaves a complete C table, and the CPU description is not looked at. The caller cannot tell
  // this 0 from that of a CPU without usable features, but the table is the same in both cases.
  if (!use_simd) return 0;
  // Detected once and passed to all the setters, so the families are chosen from the same flag
  // word and the caller gets back exactly the value that was used.
  const uint32_t flags = HevcdCpuDetect(cpu);
  // From here each family is laid over the C forms. A new family needs its own call in this
  // sequence, or its SIMD rows are never installed however the list is written.
  KernelTableSetDeblock(table, flags);
  KernelTableSetSao(table, flags);
  KernelTableSetTransform(table, flags);
  KernelTableSetIntra(table, flags);
  KernelTableSetMc(table, flags);
  KernelTableSetCopy(table, flags);
  // The last family with SIMD rows. kPalette has no setter and no call here because its rows all
  // have flag 0, which KernelTableSetFamily would skip; the palette slots keep their C kernels.
  KernelTableSetPad(table, flags);
  // The word says which features were allowed, not which kernels were installed: a set bit still
  // leaves the C form in any slot without a matching row.
  return flags;
}

}  // namespace ovx_h265d
