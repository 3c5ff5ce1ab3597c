#pragma once
#include "h265_decoder/kernels/dsp.h"

namespace ovx_h265d {

// The installers that the rows refer to, one set for each instruction set a kernel source is compiled
// for (each in that set's namespace; a set defines those its sources build).
#define OVX_H265D_DECLARE_ISA(ns)               \
  namespace ns {                                \
  void InstallLumaMc(DspTable& t);              \
  void InstallChromaMc(DspTable& t);            \
  void InstallStore(DspTable& t);               \
  void InstallSaoEdge(DspTable& t);             \
  void InstallSaoBand(DspTable& t);             \
  void InstallInvDst4x4(DspTable& t);           \
  void InstallInvDct4x4(DspTable& t);           \
  void InstallInvDct8x8(DspTable& t);           \
  void InstallInvDct16x16(DspTable& t);         \
  void InstallInvDct32x32(DspTable& t);         \
  void InstallAddResidual(DspTable& t);         \
  void InstallDequantFlat4x4(DspTable& t);      \
  void InstallDequantFlat8x8(DspTable& t);      \
  void InstallDequantFlat16x16(DspTable& t);    \
  void InstallDequantFlat32x32(DspTable& t);    \
  void InstallDequantScaled4x4(DspTable& t);    \
  void InstallDequantScaled8x8(DspTable& t);    \
  void InstallDequantScaled16x16(DspTable& t);  \
  void InstallDequantScaled32x32(DspTable& t);  \
  void InstallTransformSkip(DspTable& t);       \
  void InstallMotionDiffers(DspTable& t);       \
  void InstallPcmCopy4x4(DspTable& t);          \
  void InstallPcmCopy8x8(DspTable& t);          \
  void InstallPcmCopy16x16(DspTable& t);        \
  void InstallPcmCopy32x32(DspTable& t);        \
  void InstallCopyCtuLuma(DspTable& t);         \
  void InstallCopyCtuChroma(DspTable& t);       \
  void InstallDeblockChromaVer(DspTable& t);    \
  void InstallDeblockChromaHor(DspTable& t);    \
  void InstallDeblockLumaVer(DspTable& t);      \
  void InstallDeblockLumaHor(DspTable& t);      \
  void InstallIntraPlanar4x4(DspTable& t);      \
  void InstallIntraPlanar8x8(DspTable& t);      \
  void InstallIntraPlanar16x16(DspTable& t);    \
  void InstallIntraPlanar32x32(DspTable& t);    \
  void InstallIntraDc4x4(DspTable& t);          \
  void InstallIntraDc8x8(DspTable& t);          \
  void InstallIntraDc16x16(DspTable& t);        \
  void InstallIntraDc32x32(DspTable& t);        \
  void InstallIntraAngular4x4(DspTable& t);     \
  void InstallIntraAngular8x8(DspTable& t);     \
  void InstallIntraAngular16x16(DspTable& t);   \
  void InstallIntraAngular32x32(DspTable& t);   \
  void InstallIntraFilterRef8x8(DspTable& t);   \
  void InstallIntraFilterRef16x16(DspTable& t); \
  void InstallIntraFilterRef32x32(DspTable& t); \
  void InstallWeightedUni(DspTable& t);         \
  void InstallWeightedBi(DspTable& t);          \
  void InstallPad(DspTable& t);                 \
  void InstallCopy(DspTable& t);                \
  }
OVX_H265D_DECLARE_ISA(c)
OVX_H265D_DECLARE_ISA(sse2)
OVX_H265D_DECLARE_ISA(ssse3)
OVX_H265D_DECLARE_ISA(sse41)
OVX_H265D_DECLARE_ISA(avx)
OVX_H265D_DECLARE_ISA(avx2)
#undef OVX_H265D_DECLARE_ISA

}  // namespace ovx_h265d
