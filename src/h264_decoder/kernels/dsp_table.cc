#include "h264_decoder/kernels/dsp.h"

namespace ovx_h264d {

void InitDspTable(DspTable& table, const ovx_engine::CpuInfo& cpu) {
  InstallCKernels(table);
  (void)cpu;
}

}  // namespace ovx_h264d
