#pragma once
// The H.264 encoder's kernel variants that no table installs, one row each: the variant, its C form and the
// instruction set its source is compiled for (which the processor must have to run it).

// Arrays of single-precision values to and from big-endian 8.8 fixed point: the variant, its C form, the
// elements of one vector pass and whether the row packs.
// clang-format off
#define H264E_SPARE_Q8_ROWS(ROW) \
  ROW(AvcEncPackQ8Be_Ssse3, AvcEncPackQ8Be_C, 8, ssse3, true) \
  ROW(AvcEncPackQ8Be_Avx2, AvcEncPackQ8Be_C, 16, avx2, true) \
  ROW(AvcEncUnpackQ8Be_Ssse3, AvcEncUnpackQ8Be_C, 8, ssse3, false) \
  ROW(AvcEncUnpackQ8Be_Avx2, AvcEncUnpackQ8Be_C, 16, avx2, false)
// clang-format on
