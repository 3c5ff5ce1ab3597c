#pragma once
// Line-split guards of the three- and four-candidate SAD entries. On processors whose cache line size
// decides between kernel forms, a guard looks at where each candidate starts and either hands the call on
// to the multi-candidate kernel or takes every sum from the single-candidate kernel of that line size
// (simd/line_split.h). The rows give each guard its mask and bound: 0x17, 0x10 and 0x1F, 0x18 for 16- and
// 8-wide blocks on 32-byte lines, 0x37, 0x30 and 0x3F, 0x38 on 64-byte lines.
#include "h264_encoder/dsp/dsp_table.h"
#include "simd/line_split.h"

namespace ovx_h264e::line_guard {

// The source is the macroblock buffer, at the wrappers' default source pitch.
static_assert(kEncStride == 16);
using ovx::simd::line_split::SadX3;
using ovx::simd::line_split::SadX4;

}  // namespace ovx_h264e::line_guard
