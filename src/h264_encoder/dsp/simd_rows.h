#pragma once
// The SIMD selection list: one row per variant, in storing order, so that where several rows of one entry
// apply the last one wins. A row names the entry, the flags it needs, the flags that rule it out, and the
// kernel. The list drives SimdFuncInit, the table test against the C kernels and the benchmark.
//
//   H264E_SIMD_ROW(Sad[kB16x16], CPU_MMXEXT, 0, mmx2::Sad<16, 16>)
//
// A row must name the bit its instruction set needs (an extended-MMX kernel needs CPU_MMXEXT, not
// CPU_MMX). Rows are added with their kernels; until then every entry keeps its C kernel.
#define H264E_SIMD_ROWS(H264E_SIMD_ROW)
