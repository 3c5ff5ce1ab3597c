// The installers of the encoder's older kernel lists. The kernel test holds them against the table's own
// steps; no table fill calls them.
#include "h264_encoder/dsp/simd_kernels.h"
#include "h264_encoder/spare/simd_older_rows.h"

namespace ovx_h264e {

namespace {
bool Applies(uint32_t cpu_flags, uint32_t need, uint32_t avoid) {
  // Every bit of need must be present, but a single avoid bit rejects the row.
  return (cpu_flags & need) == need && (cpu_flags & avoid) == 0;
}
}  // namespace

// Rows run in list order and a later match overwrites an earlier one, so each list must go from
// baseline to preferred kernel. An entry with no matching row keeps its previous value. The
// variadic tail keeps kernels such as Avg<16, 8> whole, since the preprocessor splits at that
// comma.
#define H264E_APPLY_ROW(name, entry, need, avoid, isa, ...) \
  if (Applies(cpu_flags, need, avoid)) t.entry = isa::__VA_ARGS__;

void AvcEncPixelKernelsInitSimd(DspFunctionTable& t, uint32_t cpu_flags) {
  H264E_AVCENC_PIXEL_SIMD_ROWS(H264E_APPLY_ROW)
}
void AvcEncIntraInstall16x16(DspFunctionTable& t, uint32_t cpu_flags) { H264E_AVCENC_INTRA16_ROWS(H264E_APPLY_ROW) }
void AvcEncIntraInstallChroma8x8(DspFunctionTable& t, uint32_t cpu_flags) {
  H264E_AVCENC_INTRA_CHROMA_ROWS(H264E_APPLY_ROW)
}
void AvcEncIntraInstall4x4(DspFunctionTable& t, uint32_t cpu_flags) { H264E_AVCENC_INTRA4_ROWS(H264E_APPLY_ROW) }
void AvcEncIntraInstall8x8(DspFunctionTable& t, uint32_t cpu_flags) { H264E_AVCENC_INTRA8_ROWS(H264E_APPLY_ROW) }
// With all the needed flags and no CPU_SSE2_SLOW, pixelAvg()[0] is stored four times and ends as
// avx2::Avg<16, 16>.
void AvcEncMcKernelsInitSimd(DspFunctionTable& t, uint32_t cpu_flags) { H264E_AVCENC_MC_ROWS(H264E_APPLY_ROW) }

void AvcEncIntraKernelsInitSimd(DspFunctionTable& t, uint32_t cpu_flags) {
  AvcEncIntraInstall16x16(t, cpu_flags);
  AvcEncIntraInstall8x8(t, cpu_flags);
  AvcEncIntraInstallChroma8x8(t, cpu_flags);
  AvcEncIntraInstall4x4(t, cpu_flags);
}

#undef H264E_APPLY_ROW

}  // namespace ovx_h264e
