#pragma once
// The PVC variants that no kernel table installs, one row each: the variant, the C form it must match, the
// instruction set its source is compiled for (which the processor must have to run it) and how its blocks
// must be laid out. Block layouts: kAnyRows (no alignment), kAlignedA (block 1 rows on 16-byte boundaries),
// kAlignedAB (both blocks' rows on 16-byte boundaries), kPitch16A (aligned block 1 rows, except that a block 1
// kept at a 16-byte pitch may start anywhere).

// clang-format off
#define PVC_SPARE_SAD_ROWS(ROW) \
  ROW(PvcSad16x8_Sse2, (PvcSad_C<16, 8>), sse2, kAlignedA) \
  ROW(PvcSad16x16_Sse3, (PvcSad_C<16, 16>), sse3, kAlignedA) \
  ROW(PvcSad16x8_Sse3, (PvcSad_C<16, 8>), sse3, kAlignedA) \
  ROW(PvcSadAligned16x16_Sse2, (PvcSad_C<16, 16>), sse2, kAlignedAB) \
  ROW(PvcSadAligned16x8_Sse2, (PvcSad_C<16, 8>), sse2, kAlignedAB) \
  ROW(PvcSad8x16_Sse2, (PvcSad_C<8, 16>), sse2, kAnyRows) \
  ROW(PvcSad4x4_Avx512, (PvcSad_C<4, 4>), avx512, kAnyRows) \
  ROW(PvcSad4x8_Avx512, (PvcSad_C<4, 8>), avx512, kAnyRows) \
  ROW(PvcSad4x16_Avx512, (PvcSad_C<4, 16>), avx512, kAnyRows) \
  ROW(PvcSad8x4_Avx512, (PvcSad_C<8, 4>), avx512, kAnyRows) \
  ROW(PvcSad8x8_Avx512, (PvcSad_C<8, 8>), avx512, kAnyRows) \
  ROW(PvcSad8x16_Avx512, (PvcSad_C<8, 16>), avx512, kAnyRows) \
  ROW(PvcSad16x8_Avx2, (PvcSad_C<16, 8>), avx2, kPitch16A) \
  ROW(PvcSad16x16_Avx512, (PvcSad_C<16, 16>), avx512, kPitch16A)
// clang-format on
