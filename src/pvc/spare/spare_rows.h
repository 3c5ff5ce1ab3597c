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

// Three- and four-candidate SAD against a source block at a 16-byte pitch: the variant, block size, candidate
// count, set and form. All sum on the shared multi-candidate family; the form is how the results leave.
// kMmxGroups, kSseRows, kSse3Rows: exactly the three or four results, at any alignment. kPackedRows,
// kPackedPairs, kPackedWide: one aligned 16-byte store of four values, three candidates repeating the third.
#define PVC_SPARE_SADX_ROWS(ROW) \
  ROW(PvcSadX316x16_Mmx2, 16, 16, 3, sse2, kMmxGroups) \
  ROW(PvcSadX316x8_Mmx2, 16, 8, 3, sse2, kMmxGroups) \
  ROW(PvcSadX38x16_Mmx2, 8, 16, 3, sse2, kMmxGroups) \
  ROW(PvcSadX38x8_Mmx2, 8, 8, 3, sse2, kMmxGroups) \
  ROW(PvcSadX38x4_Mmx2, 8, 4, 3, sse2, kMmxGroups) \
  ROW(PvcSadX34x8_Mmx2, 4, 8, 3, sse2, kMmxGroups) \
  ROW(PvcSadX34x4_Mmx2, 4, 4, 3, sse2, kMmxGroups) \
  ROW(PvcSadX416x16_Mmx2, 16, 16, 4, sse2, kMmxGroups) \
  ROW(PvcSadX416x8_Mmx2, 16, 8, 4, sse2, kMmxGroups) \
  ROW(PvcSadX48x16_Mmx2, 8, 16, 4, sse2, kMmxGroups) \
  ROW(PvcSadX48x8_Mmx2, 8, 8, 4, sse2, kMmxGroups) \
  ROW(PvcSadX48x4_Mmx2, 8, 4, 4, sse2, kMmxGroups) \
  ROW(PvcSadX44x8_Mmx2, 4, 8, 4, sse2, kMmxGroups) \
  ROW(PvcSadX44x4_Mmx2, 4, 4, 4, sse2, kMmxGroups) \
  ROW(PvcSadX316x16_Sse2, 16, 16, 3, sse2, kSseRows) \
  ROW(PvcSadX316x8_Sse2, 16, 8, 3, sse2, kSseRows) \
  ROW(PvcSadX38x16_Sse2, 8, 16, 3, sse2, kSseRows) \
  ROW(PvcSadX38x4_Sse2, 8, 4, 3, sse2, kSseRows) \
  ROW(PvcSadX416x16_Sse2, 16, 16, 4, sse2, kSseRows) \
  ROW(PvcSadX416x8_Sse2, 16, 8, 4, sse2, kSseRows) \
  ROW(PvcSadX48x16_Sse2, 8, 16, 4, sse2, kSseRows) \
  ROW(PvcSadX48x8_Sse2, 8, 8, 4, sse2, kSseRows) \
  ROW(PvcSadX48x4_Sse2, 8, 4, 4, sse2, kSseRows) \
  ROW(PvcSadX316x16_Sse3, 16, 16, 3, sse3, kSse3Rows) \
  ROW(PvcSadX316x8_Sse3, 16, 8, 3, sse3, kSse3Rows) \
  ROW(PvcSadX416x16_Sse3, 16, 16, 4, sse3, kSse3Rows) \
  ROW(PvcSadX416x8_Sse3, 16, 8, 4, sse3, kSse3Rows) \
  ROW(PvcSadX48x16_Sse3, 8, 16, 4, sse3, kPackedPairs) \
  ROW(PvcSadX316x16_Ssse3, 16, 16, 3, ssse3, kPackedRows) \
  ROW(PvcSadX316x8_Ssse3, 16, 8, 3, ssse3, kPackedRows) \
  ROW(PvcSadX416x16_Ssse3, 16, 16, 4, ssse3, kPackedRows) \
  ROW(PvcSadX416x8_Ssse3, 16, 8, 4, ssse3, kPackedRows) \
  ROW(PvcSadX48x4_Sse3, 8, 4, 4, sse3, kPackedPairs) \
  ROW(PvcSadX316x16_Avx, 16, 16, 3, avx, kPackedRows) \
  ROW(PvcSadX316x8_Avx, 16, 8, 3, avx, kPackedRows) \
  ROW(PvcSadX416x16_Avx, 16, 16, 4, avx, kPackedRows) \
  ROW(PvcSadX416x8_Avx, 16, 8, 4, avx, kPackedRows) \
  ROW(PvcSadX416x8_Avx2, 16, 8, 4, avx2, kPackedWide)

// Three-mode intra scores: the variant, its C form, the set and where its neighbours come from
// (kReconNeighbours: a reconstruction at a 32-byte pitch; kEdgeArray: the 8x8 luma edge array).
#define PVC_SPARE_INTRA_ROWS(ROW) \
  ROW(PvcIntraSadX34x4_Mmx2, PvcIntraSadX34x4_C, 4, sse2, kReconNeighbours) \
  ROW(PvcIntraSadX38x8_Mmx2, PvcIntraSadX38x8_C, 8, sse2, kEdgeArray) \
  ROW(PvcIntraSadX3Chroma8x8_Mmx2, PvcIntraSad8x8_C, 8, sse2, kReconNeighbours)

// Cache-line-split SAD: a candidate whose first row would make an 8-byte load straddle a line of the given size
// is rebuilt from aligned loads (kMmxSplit: 8-byte words joined by 64-bit shifts; kSseSplit: 16-byte blocks
// joined by byte shifts; kSsse3Split: by byte alignment); any other goes to the plain kernel named last. The
// split path reads from the row's first byte rounded down to 8 (16) bytes up to the next such boundary past it;
// the 16-wide SSE forms need aligned source rows and a candidate pitch that is a multiple of 16.
#define PVC_SPARE_SAD_CACHE_ROWS(ROW) \
  ROW(PvcSad16x16Cache32_Mmx2, 16, 16, 32, sse2, kMmxSplit, (sse2::Sad<16, 16>)) \
  ROW(PvcSad16x8Cache32_Mmx2, 16, 8, 32, sse2, kMmxSplit, (sse2::Sad<16, 8>)) \
  ROW(PvcSad8x16Cache32_Mmx2, 8, 16, 32, sse2, kMmxSplit, (sse2::Sad<8, 16>)) \
  ROW(PvcSad8x8Cache32_Mmx2, 8, 8, 32, sse2, kMmxSplit, (sse2::Sad<8, 8>)) \
  ROW(PvcSad8x4Cache32_Mmx2, 8, 4, 32, sse2, kMmxSplit, (sse2::Sad<8, 4>)) \
  ROW(PvcSad16x16Cache64_Mmx2, 16, 16, 64, sse2, kMmxSplit, (sse2::Sad<16, 16>)) \
  ROW(PvcSad16x8Cache64_Mmx2, 16, 8, 64, sse2, kMmxSplit, (sse2::Sad<16, 8>)) \
  ROW(PvcSad8x16Cache64_Mmx2, 8, 16, 64, sse2, kMmxSplit, (sse2::Sad<8, 16>)) \
  ROW(PvcSad8x8Cache64_Mmx2, 8, 8, 64, sse2, kMmxSplit, (sse2::Sad<8, 8>)) \
  ROW(PvcSad8x4Cache64_Mmx2, 8, 4, 64, sse2, kMmxSplit, (sse2::Sad<8, 4>)) \
  ROW(PvcSad16x16Cache64_Sse2, 16, 16, 64, sse2, kSseSplit, (sse2::Sad<16, 16>)) \
  ROW(PvcSad16x8Cache64_Sse2, 16, 8, 64, sse2, kSseSplit, sse2::PvcSad16x8_Sse2) \
  ROW(PvcSad16x16Cache64_Ssse3, 16, 16, 64, ssse3, kSsse3Split, (sse2::Sad<16, 16>)) \
  ROW(PvcSad16x8Cache64_Ssse3, 16, 8, 64, ssse3, kSsse3Split, sse2::PvcSad16x8_Sse2)

// Their three- and four-candidate wrappers (source pitch 16): the plain multi-candidate kernel named last when
// no candidate crosses, else the one-candidate split kernel named before it for each candidate.
#define PVC_SPARE_SADX_CACHE_ROWS(ROW) \
  ROW(PvcSadX316x16Cache32_Mmx2, 16, 16, 3, 32, sse2, PvcSad16x16Cache32_Mmx2, PvcSadX316x16_Mmx2) \
  ROW(PvcSadX416x16Cache32_Mmx2, 16, 16, 4, 32, sse2, PvcSad16x16Cache32_Mmx2, PvcSadX416x16_Mmx2) \
  ROW(PvcSadX316x8Cache32_Mmx2, 16, 8, 3, 32, sse2, PvcSad16x8Cache32_Mmx2, PvcSadX316x8_Mmx2) \
  ROW(PvcSadX416x8Cache32_Mmx2, 16, 8, 4, 32, sse2, PvcSad16x8Cache32_Mmx2, PvcSadX416x8_Mmx2) \
  ROW(PvcSadX38x16Cache32_Mmx2, 8, 16, 3, 32, sse2, PvcSad8x16Cache32_Mmx2, PvcSadX38x16_Mmx2) \
  ROW(PvcSadX48x16Cache32_Mmx2, 8, 16, 4, 32, sse2, PvcSad8x16Cache32_Mmx2, PvcSadX48x16_Mmx2) \
  ROW(PvcSadX38x8Cache32_Mmx2, 8, 8, 3, 32, sse2, PvcSad8x8Cache32_Mmx2, PvcSadX38x8_Mmx2) \
  ROW(PvcSadX48x8Cache32_Mmx2, 8, 8, 4, 32, sse2, PvcSad8x8Cache32_Mmx2, PvcSadX48x8_Mmx2) \
  ROW(PvcSadX316x16Cache64_Mmx2, 16, 16, 3, 64, sse2, PvcSad16x16Cache64_Mmx2, PvcSadX316x16_Mmx2) \
  ROW(PvcSadX416x16Cache64_Mmx2, 16, 16, 4, 64, sse2, PvcSad16x16Cache64_Mmx2, PvcSadX416x16_Mmx2) \
  ROW(PvcSadX316x8Cache64_Mmx2, 16, 8, 3, 64, sse2, PvcSad16x8Cache64_Mmx2, PvcSadX316x8_Mmx2) \
  ROW(PvcSadX416x8Cache64_Mmx2, 16, 8, 4, 64, sse2, PvcSad16x8Cache64_Mmx2, PvcSadX416x8_Mmx2) \
  ROW(PvcSadX38x16Cache64_Mmx2, 8, 16, 3, 64, sse2, PvcSad8x16Cache64_Mmx2, PvcSadX38x16_Mmx2) \
  ROW(PvcSadX48x16Cache64_Mmx2, 8, 16, 4, 64, sse2, PvcSad8x16Cache64_Mmx2, PvcSadX48x16_Mmx2) \
  ROW(PvcSadX38x8Cache64_Mmx2, 8, 8, 3, 64, sse2, PvcSad8x8Cache64_Mmx2, PvcSadX38x8_Mmx2) \
  ROW(PvcSadX48x8Cache64_Mmx2, 8, 8, 4, 64, sse2, PvcSad8x8Cache64_Mmx2, PvcSadX48x8_Mmx2) \
  ROW(PvcSadX316x16Cache64_Sse2, 16, 16, 3, 64, sse2, PvcSad16x16Cache64_Sse2, PvcSadX316x16_Sse2) \
  ROW(PvcSadX416x16Cache64_Sse2, 16, 16, 4, 64, sse2, PvcSad16x16Cache64_Sse2, PvcSadX416x16_Sse2) \
  ROW(PvcSadX316x8Cache64_Sse2, 16, 8, 3, 64, sse2, PvcSad16x8Cache64_Sse2, PvcSadX316x8_Sse2) \
  ROW(PvcSadX416x8Cache64_Sse2, 16, 8, 4, 64, sse2, PvcSad16x8Cache64_Sse2, PvcSadX416x8_Sse2) \
  ROW(PvcSadX38x16Cache64_Sse2, 8, 16, 3, 64, sse2, PvcSad8x16Cache64_Mmx2, PvcSadX38x16_Sse2) \
  ROW(PvcSadX48x16Cache64_Sse2, 8, 16, 4, 64, sse2, PvcSad8x16Cache64_Mmx2, PvcSadX48x16_Sse2) \
  ROW(PvcSadX316x16Cache64_Ssse3, 16, 16, 3, 64, ssse3, PvcSad16x16Cache64_Ssse3, sse2::PvcSadX316x16_Sse2) \
  ROW(PvcSadX416x16Cache64_Ssse3, 16, 16, 4, 64, ssse3, PvcSad16x16Cache64_Ssse3, sse2::PvcSadX416x16_Sse2) \
  ROW(PvcSadX316x8Cache64_Ssse3, 16, 8, 3, 64, ssse3, PvcSad16x8Cache64_Ssse3, sse2::PvcSadX316x8_Sse2) \
  ROW(PvcSadX416x8Cache64_Ssse3, 16, 8, 4, 64, ssse3, PvcSad16x8Cache64_Ssse3, sse2::PvcSadX416x8_Sse2)
// The AVX-512 forms of the three- and four-candidate SAD, in the columns of PVC_SPARE_SADX_ROWS. kPackedOpen:
// the shared multi-candidate family, one aligned 16-byte store of four words, the fourth of no defined value
// in the three-candidate forms.
#define PVC_SPARE_SADX_AVX512_ROWS(ROW) \
  ROW(PvcSadX316x16_Avx512, 16, 16, 3, avx512, kPackedOpen) \
  ROW(PvcSadX316x8_Avx512, 16, 8, 3, avx512, kPackedOpen) \
  ROW(PvcSadX38x16_Avx512, 8, 16, 3, avx512, kPackedOpen) \
  ROW(PvcSadX38x8_Avx512, 8, 8, 3, avx512, kPackedOpen) \
  ROW(PvcSadX38x4_Avx512, 8, 4, 3, avx512, kPackedOpen) \
  ROW(PvcSadX34x8_Avx512, 4, 8, 3, avx512, kPackedOpen) \
  ROW(PvcSadX34x4_Avx512, 4, 4, 3, avx512, kPackedOpen) \
  ROW(PvcSadX416x16_Avx512, 16, 16, 4, avx512, kPackedOpen) \
  ROW(PvcSadX416x8_Avx512, 16, 8, 4, avx512, kPackedOpen) \
  ROW(PvcSadX48x16_Avx512, 8, 16, 4, avx512, kPackedOpen) \
  ROW(PvcSadX48x8_Avx512, 8, 8, 4, avx512, kPackedOpen) \
  ROW(PvcSadX48x4_Avx512, 8, 4, 4, avx512, kPackedOpen) \
  ROW(PvcSadX44x8_Avx512, 4, 8, 4, avx512, kPackedOpen) \
  ROW(PvcSadX44x4_Avx512, 4, 4, 4, avx512, kPackedOpen)
// clang-format on
