#pragma once
#include "h265_decoder/kernels/dsp.h"

namespace ovx_h265d {
namespace sse2 {
void InstallLumaMc(DspTable& table);
void InstallChromaMc(DspTable& table);
void InstallStore(DspTable& table);
void InstallSao(DspTable& table);
void InstallSaoBand(DspTable& table);
void InstallInvDst4x4(DspTable& table);
void InstallInvDct(DspTable& table);
void InstallAddResidual(DspTable& table);
void InstallPlaceLevels(DspTable& table);
void InstallDeblockChroma(DspTable& table);
void InstallPad(DspTable& table);
void InstallCopy(DspTable& table);
}  // namespace sse2
namespace ssse3 {
void InstallLumaMc(DspTable& table);
void InstallChromaMc(DspTable& table);
void InstallSao(DspTable& table);
void InstallSaoBand(DspTable& table);
}  // namespace ssse3
namespace sse41 {
void InstallDeblockLuma(DspTable& table);
void InstallIntra(DspTable& table);
void InstallWeighted(DspTable& table);
}  // namespace sse41
namespace avx2 {
void InstallLumaMc(DspTable& table);
void InstallChromaMc(DspTable& table);
void InstallStore(DspTable& table);
void InstallSao(DspTable& table);
void InstallSaoBand(DspTable& table);
void InstallPad(DspTable& table);
void InstallCopy(DspTable& table);
void InstallDeblockLuma(DspTable& table);
void InstallInvDct(DspTable& table);
}  // namespace avx2
}  // namespace ovx_h265d
