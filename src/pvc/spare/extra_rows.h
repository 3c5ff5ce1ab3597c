#pragma once
// The variants of the installed kernel source that no table installs (other block sizes, other copy forms):
// compiled from that source once more in the spare library (simd_extra_kernels.cc), tested against their C
// forms and timed, never installed. Each row names the C form it must match where the installed list names an
// entry.
#include "pvc/kernels/simd_rows.h"

// clang-format off
#define PVC_EXTRA_ROWS(ROW) \
  ROW(PvcSad16x16_Mmx2, (PvcSad_C<16, 16>), kPvcMmx2 | kPvcSse2, sse2, Sad<16, 16>) \
  ROW(PvcSad16x8_Mmx2, (PvcSad_C<16, 8>), kPvcMmx2 | kPvcSse2, sse2, Sad<16, 8>) \
  ROW(PvcSad8x16_Mmx2, (PvcSad_C<8, 16>), kPvcMmx2 | kPvcSse2, sse2, Sad<8, 16>) \
  ROW(PvcSad8x4_Mmx2, (PvcSad_C<8, 4>), kPvcMmx2 | kPvcSse2, sse2, Sad<8, 4>) \
  ROW(PvcSad4x16_Mmx2, (PvcSad_C<4, 16>), kPvcMmx2 | kPvcSse2, sse2, Sad<4, 16>) \
  ROW(PvcSad4x8_Mmx2, (PvcSad_C<4, 8>), kPvcMmx2 | kPvcSse2, sse2, Sad<4, 8>) \
  ROW(PvcSad4x4_Mmx2, (PvcSad_C<4, 4>), kPvcMmx2 | kPvcSse2, sse2, Sad<4, 4>) \
  ROW(PvcIntraSadX316x16_Mmx2, PvcIntraSad16x16_C, kPvcMmx2 | kPvcSse2, sse2, IntraSadX316x16) \
  ROW(PvcIntraSadX316x16_Sse2, PvcIntraSad16x16_C, kPvcSse2, sse2, IntraSadX316x16) \
  ROW(PvcSadX316x8_Avx2, (PvcSadX3_C<16, 8>), kPvcAvx2, avx2, SadX3<16, 8>) \
  ROW(PvcCopyW16_Sse, PvcCopy16_C, kPvcSse2, sse2, Copy<16>) \
  ROW(PvcCopyW16Aligned_Sse, PvcCopy16_C, kPvcSse2, sse2, CopyAligned16)
// clang-format on
