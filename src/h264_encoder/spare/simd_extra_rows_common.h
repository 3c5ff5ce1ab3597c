#pragma once
// What the lists of variants that no table installs share: the headers their C forms use, the
// instruction sets they are compiled for and the clamp to a sample.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "h264_common/quant_tables.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"
#include "h264_encoder/dsp/simd_kernels.h"

namespace ovx_h264e::extra_c {
inline uint8_t ClipU8(int x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); }
}  // namespace ovx_h264e::extra_c

// Applies M to each instruction set that the extra kernels are compiled for.
#define H264E_FOR_EXTRA_ISAS(M) M(sse2) M(ssse3) M(sse41) M(avx) M(xop) M(avx2) M(avx512)
