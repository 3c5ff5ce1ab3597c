#pragma once
// The rows of the encoder's older kernel lists and their installers. No table the encoder fills calls
// them: they name the installed kernels again, so that the kernel test can hold the older lists against
// the table's own steps, and the benchmark can time them by their older names.
#include <cstdint>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/simd_rows.h"

namespace ovx_h264e {

// The older lists' pixel-comparison installer: the Hadamard costs and the nine-mode intra decisions
// (H264E_AVCENC_PIXEL_SIMD_ROWS, rows the table stores as well).
void AvcEncPixelKernelsInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
// AvcEncIntraInstall16x16, ...8x8, ...Chroma8x8 and ...4x4, in this order.
void AvcEncIntraKernelsInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void AvcEncIntraInstall16x16(DspFunctionTable& t, uint32_t cpu_flags);
void AvcEncIntraInstallChroma8x8(DspFunctionTable& t, uint32_t cpu_flags);
void AvcEncIntraInstall4x4(DspFunctionTable& t, uint32_t cpu_flags);
void AvcEncIntraInstall8x8(DspFunctionTable& t, uint32_t cpu_flags);
void AvcEncMcKernelsInitSimd(DspFunctionTable& t, uint32_t cpu_flags);

}  // namespace ovx_h264e

// Variants that share the code of an installed row (dsp/simd_rows.h) under the names of the encoder's
// older kernel lists. The table never stores them (its own rows hold the same kernels under the same
// conditions); the installers below store them, and each row is checked against its C form and timed
// like the table's rows.
// clang-format off
#define H264E_AVCENC_INTRA16_ROWS(ROW) \
  /* Intra predictors. */ \
  ROW(AvcEncIntraVer16x16_Mmx2, intraPred16x16()[Intra16x16Mode::V], CPU_MMXEXT, 0, sse2, IntraVer16x16) \
  ROW(AvcEncIntraVer16x16_Sse, intraPred16x16()[Intra16x16Mode::V], CPU_MMXEXT | CPU_SSE, 0, sse2, IntraVer16x16) \
  ROW(AvcEncIntraHor16x16_Mmx2, intraPred16x16()[Intra16x16Mode::H], CPU_MMXEXT, 0, sse2, IntraHor16x16) \
  ROW(AvcEncIntraDc16x16_Sse2, intraPred16x16()[Intra16x16Mode::DC], CPU_MMXEXT | CPU_SSE | CPU_SSE2, 0, sse2, IntraDc16x16) \
  ROW(AvcEncIntraDc16x16_Avx2, intraPred16x16()[Intra16x16Mode::DC], CPU_MMXEXT | CPU_SSE | CPU_SSE2 | CPU_SSSE3 | CPU_AVX | CPU_AVX2, CPU_SSE2_SLOW, avx2, IntraDc16x16) \
  ROW(AvcEncIntraDcLeft16x16_Sse2, intraPred16x16()[Intra16x16Mode::DCLeft], CPU_MMXEXT | CPU_SSE | CPU_SSE2, CPU_SSE2_SLOW, sse2, IntraDcLeft16x16) \
  ROW(AvcEncIntraDcLeft16x16_Avx2, intraPred16x16()[Intra16x16Mode::DCLeft], CPU_MMXEXT | CPU_SSE | CPU_SSE2 | CPU_SSSE3 | CPU_AVX | CPU_AVX2, CPU_SSE2_SLOW, avx2, IntraDcLeft16x16) \
  ROW(AvcEncIntraDcTop16x16_Sse2, intraPred16x16()[Intra16x16Mode::DCTop], CPU_MMXEXT | CPU_SSE | CPU_SSE2, CPU_SSE2_SLOW, sse2, IntraDcTop16x16) \
  ROW(AvcEncIntraDcTop16x16_Avx2, intraPred16x16()[Intra16x16Mode::DCTop], CPU_MMXEXT | CPU_SSE | CPU_SSE2 | CPU_SSSE3 | CPU_AVX | CPU_AVX2, CPU_SSE2_SLOW, avx2, IntraDcTop16x16) \
  ROW(AvcEncIntraHor16x16_Ssse3, intraPred16x16()[Intra16x16Mode::H], CPU_MMXEXT | CPU_SSE | CPU_SSE2 | CPU_SSSE3, CPU_SSE2_SLOW | CPU_PSHUFB_SLOW, ssse3, IntraHor16x16) \
  ROW(AvcEncIntraPlane16x16_Mmx2, intraPred16x16()[Intra16x16Mode::Plane], CPU_MMXEXT, 0, sse2, IntraPlane16x16) \
  ROW(AvcEncIntraPlane16x16_Sse2, intraPred16x16()[Intra16x16Mode::Plane], CPU_MMXEXT | CPU_SSE | CPU_SSE2, CPU_SSE2_SLOW, sse2, IntraPlane16x16) \
  ROW(AvcEncIntraPlane16x16_Avx, intraPred16x16()[Intra16x16Mode::Plane], CPU_MMXEXT | CPU_SSE | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, CPU_SSE2_SLOW, avx, IntraPlane16x16) \
  ROW(AvcEncIntraPlane16x16_Avx2, intraPred16x16()[Intra16x16Mode::Plane], CPU_MMXEXT | CPU_SSE | CPU_SSE2 | CPU_SSSE3 | CPU_AVX | CPU_AVX2, CPU_SSE2_SLOW, avx2, IntraPlane16x16)
#define H264E_AVCENC_INTRA8_ROWS(ROW) \
  /* 8x8 luma edge filters: the SSSE3 form builds the top-right part whenever it builds the top. */ \
  ROW(AvcEncIntraEdgeFilter8x8_Mmx2, intraEdgeFilter8x8(), CPU_MMXEXT, 0, sse2, EdgeFilter8x8<false>) \
  ROW(AvcEncIntraEdgeFilter8x8_Ssse3, intraEdgeFilter8x8(), CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, EdgeFilter8x8<true>) \
  /* 8x8 luma intra predictors. */ \
  ROW(AvcEncIntraVer8x8_Mmx2, intraPred8x8()[Intra4x4Mode::V], CPU_MMXEXT, 0, sse2, IntraVer8x8) \
  ROW(AvcEncIntraHor8x8_Mmx2, intraPred8x8()[Intra4x4Mode::H], CPU_MMXEXT, 0, sse2, IntraHor8x8) \
  ROW(AvcEncIntraDc8x8_Mmx2, intraPred8x8()[Intra4x4Mode::DC], CPU_MMXEXT, 0, sse2, IntraDc8x8) \
  ROW(AvcEncIntraDiagDownLeft8x8_Mmx2, intraPred8x8()[Intra4x4Mode::DDL], CPU_MMXEXT, 0, sse2, IntraDiagDownLeft8x8) \
  ROW(AvcEncIntraDiagDownRight8x8_Mmx2, intraPred8x8()[Intra4x4Mode::DDR], CPU_MMXEXT, 0, sse2, IntraDiagDownRight8x8) \
  ROW(AvcEncIntraVerRight8x8_Mmx2, intraPred8x8()[Intra4x4Mode::VR], CPU_MMXEXT, 0, sse2, IntraVerRight8x8) \
  ROW(AvcEncIntraHorDown8x8_Mmx2, intraPred8x8()[Intra4x4Mode::HD], CPU_MMXEXT, 0, sse2, IntraHorDown8x8) \
  ROW(AvcEncIntraVerLeft8x8_Mmx2, intraPred8x8()[Intra4x4Mode::VL], CPU_MMXEXT, 0, sse2, IntraVerLeft8x8) \
  ROW(AvcEncIntraHorUp8x8_Mmx2, intraPred8x8()[Intra4x4Mode::HU], CPU_MMXEXT, 0, sse2, IntraHorUp8x8) \
  ROW(AvcEncIntraDcLeft8x8_Mmx2, intraPred8x8()[Intra4x4Mode::DCLeft], CPU_MMXEXT, 0, sse2, IntraDcLeft8x8) \
  ROW(AvcEncIntraDcTop8x8_Mmx2, intraPred8x8()[Intra4x4Mode::DCTop], CPU_MMXEXT, 0, sse2, IntraDcTop8x8) \
  ROW(AvcEncIntraDiagDownLeft8x8_Sse2, intraPred8x8()[Intra4x4Mode::DDL], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraDiagDownLeft8x8) \
  ROW(AvcEncIntraDiagDownRight8x8_Sse2, intraPred8x8()[Intra4x4Mode::DDR], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraDiagDownRight8x8) \
  ROW(AvcEncIntraVerRight8x8_Sse2, intraPred8x8()[Intra4x4Mode::VR], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraVerRight8x8) \
  ROW(AvcEncIntraHorDown8x8_Sse2, intraPred8x8()[Intra4x4Mode::HD], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraHorDown8x8) \
  ROW(AvcEncIntraVerLeft8x8_Sse2, intraPred8x8()[Intra4x4Mode::VL], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraVerLeft8x8) \
  ROW(AvcEncIntraHorUp8x8_Sse2, intraPred8x8()[Intra4x4Mode::HU], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraHorUp8x8) \
  ROW(AvcEncIntraDiagDownLeft8x8_Ssse3, intraPred8x8()[Intra4x4Mode::DDL], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, CPU_PALIGNR_SLOW, ssse3, IntraDiagDownLeft8x8) \
  ROW(AvcEncIntraVerRight8x8_Ssse3, intraPred8x8()[Intra4x4Mode::VR], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, CPU_PALIGNR_SLOW, ssse3, IntraVerRight8x8) \
  ROW(AvcEncIntraHorUp8x8_Ssse3, intraPred8x8()[Intra4x4Mode::HU], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, IntraHorUp8x8) \
  ROW(AvcEncIntraDiagDownLeft8x8_Avx, intraPred8x8()[Intra4x4Mode::DDL], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraDiagDownLeft8x8) \
  ROW(AvcEncIntraDiagDownRight8x8_Avx, intraPred8x8()[Intra4x4Mode::DDR], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraDiagDownRight8x8) \
  ROW(AvcEncIntraVerRight8x8_Avx, intraPred8x8()[Intra4x4Mode::VR], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraVerRight8x8) \
  ROW(AvcEncIntraHorDown8x8_Avx, intraPred8x8()[Intra4x4Mode::HD], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraHorDown8x8) \
  ROW(AvcEncIntraVerLeft8x8_Avx, intraPred8x8()[Intra4x4Mode::VL], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraVerLeft8x8)
#define H264E_AVCENC_MC_ROWS(ROW) \
  /* Prediction averages (weight 32 the rounded mean). */ \
  ROW(AvcEncPixelAvg16x16_Mmx2, pixelAvg()[0], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<16, 16>) \
  ROW(AvcEncPixelAvg16x8_Mmx2, pixelAvg()[1], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<16, 8>) \
  ROW(AvcEncPixelAvg8x16_Mmx2, pixelAvg()[2], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<8, 16>) \
  ROW(AvcEncPixelAvg8x8_Mmx2, pixelAvg()[3], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<8, 8>) \
  ROW(AvcEncPixelAvg8x4_Mmx2, pixelAvg()[4], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<8, 4>) \
  ROW(AvcEncPixelAvg4x8_Mmx2, pixelAvg()[5], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<4, 8>) \
  ROW(AvcEncPixelAvg4x4_Mmx2, pixelAvg()[6], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<4, 4>) \
  ROW(AvcEncPixelAvg4x2_Mmx2, pixelAvg()[7], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<4, 2>) \
  ROW(AvcEncPixelAvg16x16_Sse2, pixelAvg()[0], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<16, 16>) \
  ROW(AvcEncPixelAvg16x8_Sse2, pixelAvg()[1], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<16, 8>) \
  ROW(AvcEncPixelAvg8x16_Sse2, pixelAvg()[2], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<8, 16>) \
  ROW(AvcEncPixelAvg8x8_Sse2, pixelAvg()[3], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<8, 8>) \
  ROW(AvcEncPixelAvg8x4_Sse2, pixelAvg()[4], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<8, 4>) \
  ROW(AvcEncPixelAvg16x16_Ssse3, pixelAvg()[0], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<16, 16>) \
  ROW(AvcEncPixelAvg16x8_Ssse3, pixelAvg()[1], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<16, 8>) \
  ROW(AvcEncPixelAvg8x16_Ssse3, pixelAvg()[2], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<8, 16>) \
  ROW(AvcEncPixelAvg8x8_Ssse3, pixelAvg()[3], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<8, 8>) \
  ROW(AvcEncPixelAvg8x4_Ssse3, pixelAvg()[4], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<8, 4>) \
  ROW(AvcEncPixelAvg4x8_Ssse3, pixelAvg()[5], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<4, 8>) \
  ROW(AvcEncPixelAvg4x4_Ssse3, pixelAvg()[6], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<4, 4>) \
  ROW(AvcEncPixelAvg4x2_Ssse3, pixelAvg()[7], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<4, 2>) \
  ROW(AvcEncPixelAvg16x16_Avx2, pixelAvg()[0], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX | CPU_AVX2, 0, avx2, Avg<16, 16>) \
  ROW(AvcEncPixelAvg16x8_Avx2, pixelAvg()[1], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX | CPU_AVX2, 0, avx2, Avg<16, 8>) \
  /* Chroma interpolation. */ \
  ROW(AvcEncMcChroma_Mmx2, mcChroma(), CPU_MMX | CPU_MMXEXT, 0, sse2, McChroma) \
  /* Copies, chroma moves and the half-resolution plane. */ \
  ROW(AvcEncStoreInterleaveChroma_Mmx2, storeInterleaveChroma(), CPU_MMX | CPU_MMXEXT, 0, sse2, StoreInterleaveChroma) \
  ROW(AvcEncStoreInterleaveChroma_Sse2, storeInterleaveChroma(), CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSE2_FAST, CPU_SSE2_SLOW, sse2, StoreInterleaveChroma) \
  ROW(AvcEncLoadDeinterleaveChromaRecon_Sse2, loadDeinterleaveChromaRecon(), CPU_MMX | CPU_MMXEXT | CPU_SSE2, 0, sse2, LoadDeinterleaveChromaRec) \
  ROW(AvcEncLoadDeinterleaveChromaRecon_Ssse3, loadDeinterleaveChromaRecon(), CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, CPU_PSHUFB_SLOW, ssse3, LoadDeinterleaveChromaRec) \
  ROW(AvcEncLowresDownscalePlane_Avx, lowresDownscalePlane(), CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX, 0, avx, DownscaleHalf) \
  /* Aligned copies and clears of working memory; the AVX forms need 32-byte alignment. */ \
  ROW(AvcEncMemcpyAligned_Sse, memcpyAligned(), CPU_MMX | CPU_MMXEXT | CPU_SSE, 0, sse2, MemcpyAligned) \
  ROW(AvcEncMemzeroAligned_Sse, memzeroAligned(), CPU_MMX | CPU_MMXEXT | CPU_SSE, 0, sse2, MemzeroAligned) \
  ROW(AvcEncMemcpyAligned_Avx, memcpyAligned(), CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX, 0, avx, MemcpyAligned) \
  ROW(AvcEncMemzeroAligned_Avx, memzeroAligned(), CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX, 0, avx, MemzeroAligned) \
  /* Block copies (the second 16-wide entry keeps its C kernel). */ \
  ROW(AvcEncMcCopyW16_Mmx, copyW16(), CPU_MMX, 0, sse2, Copy<16>) \
  ROW(AvcEncMcCopyW8_Mmx, copyW8(), CPU_MMX, 0, sse2, Copy<8>) \
  ROW(AvcEncMcCopyW4_Mmx, copyW4(), CPU_MMX, 0, sse2, Copy<4>)
// clang-format on
#define H264E_OLDER_CHROMA_ROW(ROW, older, name, mode, ...) ROW(older, intraPredChroma8x8()[mode], __VA_ARGS__)
#define H264E_OLDER_INTRA4_ROW(ROW, older, name, mode, ...) ROW(older, intraPred4x4()[mode], __VA_ARGS__)
#define H264E_AVCENC_INTRA_CHROMA_ROWS(ROW) H264E_INTRA_CHROMA_PAIRS(H264E_OLDER_CHROMA_ROW, ROW)
#define H264E_AVCENC_INTRA4_ROWS(ROW) H264E_INTRA4_PAIRS(H264E_OLDER_INTRA4_ROW, ROW)

// The bodies of the installed transform entries, which the entries run: the table stores the entries, and
// the bodies are checked and timed in the same entries by themselves.
// clang-format off
#define H264E_SIMD_BODY_ROWS(ROW) \
  ROW(H264eSubDct4t4x4_MmxBody, Sub4x4Dct, CPU_MMX, 0, sse2, Sub4x4DctBody) \
  ROW(H264eSubDct4t8x8_MmxBody, Sub8x8Dct, CPU_MMX, 0, sse2, Sub8x8DctBy4x4) \
  ROW(H264eSubDct4t8x8_Sse2Body, Sub8x8Dct, CPU_SSE2, CPU_SSE2_SLOW, sse2, Sub8x8DctBody) \
  ROW(H264eSubDct4t8x8_Ssse3Body, Sub8x8Dct, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM, ssse3, Sub8x8DctBody) \
  ROW(H264eSubDct4t8x8_AvxBody, Sub8x8Dct, CPU_AVX, 0, avx, Sub8x8DctBody) \
  ROW(H264eSubDct4t8x8_XopBody, Sub8x8Dct, CPU_XOP, 0, xop, Sub8x8DctBody) \
  ROW(H264eSubDct8t8x8_MmxBody, Sub8x8Dct8, CPU_MMX, 0, sse2, Sub8x8Dct8Body) \
  ROW(H264eSubDct8t8x8_Sse2Body, Sub8x8Dct8, CPU_SSE2, 0, sse2, Sub8x8Dct8Body) \
  ROW(H264eSubDct8t8x8_Ssse3Body, Sub8x8Dct8, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM, ssse3, Sub8x8Dct8Body) \
  ROW(H264eSubDct8t8x8_AvxBody, Sub8x8Dct8, CPU_AVX, 0, avx, Sub8x8Dct8Body) \
  ROW(H264eAddIdct4t4x4_MmxBody, Add4x4Idct, CPU_MMX, 0, sse2, Add4x4IdctBody) \
  ROW(H264eAddIdct4t8x8_MmxBody, Add8x8Idct, CPU_MMX, 0, sse2, Add8x8IdctBy4x4) \
  ROW(H264eAddIdct4t8x8_Sse2Body, Add8x8Idct, CPU_SSE2, CPU_SSE2_SLOW, sse2, Add8x8IdctBody) \
  ROW(H264eAddIdct4t8x8_AvxBody, Add8x8Idct, CPU_AVX, 0, avx, Add8x8IdctBody) \
  ROW(H264eAddIdct4t8x8_Avx2Body, Add8x8Idct, CPU_AVX2, 0, avx2, Add8x8IdctBody) \
  ROW(H264eAddIdct8t8x8_MmxBody, Add8x8Idct8, CPU_MMX, 0, sse2, Add8x8Idct8Body) \
  ROW(H264eAddIdct8t8x8_Sse2Body, Add8x8Idct8, CPU_SSE2, 0, sse2, Add8x8Idct8Body) \
  ROW(H264eAddIdct8t8x8_AvxBody, Add8x8Idct8, CPU_AVX, 0, avx, Add8x8Idct8Body)
// clang-format on

// Every row that names an installed kernel without being installed: the older lists and the transform
// bodies that the installed entries run.
#define H264E_AVCENC_INTRA_ROWS(ROW) \
  H264E_AVCENC_INTRA16_ROWS(ROW)     \
  H264E_AVCENC_INTRA_CHROMA_ROWS(ROW) H264E_AVCENC_INTRA4_ROWS(ROW) H264E_AVCENC_INTRA8_ROWS(ROW)
#define H264E_SIMD_SHARED_ROWS(ROW) H264E_AVCENC_INTRA_ROWS(ROW) H264E_AVCENC_MC_ROWS(ROW) H264E_SIMD_BODY_ROWS(ROW)
