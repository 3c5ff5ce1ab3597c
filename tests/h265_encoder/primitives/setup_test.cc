// The set-up: what a table of portable kernels holds, how the kernel list replaces entries flag by flag,
// the aliases and per-encoder copies, the feature word, and the one-time fill under concurrent creation.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "h265_encoder/bitstream/coeff_cost.h"
#include "h265_encoder/content/colour_stats_simd.h"
#include "h265_encoder/content/content_class.h"
#include "h265_encoder/content/lowres_simd.h"
#include "h265_encoder/filter/deblock.h"
#include "h265_encoder/filter/filter_kernels.h"
#include "h265_encoder/filter/sao.h"
#include "h265_encoder/lookahead/lookahead.h"
#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/primitives/kernel_rows.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/pred_rows.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/residual/residual_ops.h"
#include "h265_encoder/search/block_hash.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

TEST(PrimitiveSetup, PartitionAndTransformIndexes) {
  EXPECT_EQ(PartitionFromSizes(16, 12), 13);
  EXPECT_EQ(PartitionFromSizes(12, 16), 14);
  EXPECT_EQ(PartitionFromSizes(64, 48), 21);
  EXPECT_EQ(PartitionFromSizes(24, 24), 255);
  EXPECT_EQ(PartitionFromSizes(4, 32), 255);
  EXPECT_EQ(PartitionFromSizes(20, 64), 255);
  for (int i = 0; i < kNumPuSizes; ++i) EXPECT_EQ(PartitionFromSizes(kPuSizes[i].width, kPuSizes[i].height), i);
  for (int w = 0; w <= 64; ++w) {
    const int want = w == 4 ? 0 : w == 8 ? 1 : w == 16 ? 2 : w == 32 ? 3 : w == 64 ? 4 : -1;
    EXPECT_EQ(TransformSizeIndex[w], want) << w;
  }
}

// Every entry a caller reads holds a kernel with the flag word 0; the SIMD-only ones stay empty.
TEST(PrimitiveSetup, PortableTableIsComplete) {
  H265E_Primitives p;
  FillPrimitives(p, 0);
  for (int r = 0; r < kNumMcPuSizes; ++r) {
    const LumaPuPrimitives& l = p.LumaPu[r];
    for (const void* e : {(const void*)l.InterpLumaHorz, (const void*)l.InterpLumaHorzPs, (const void*)l.InterpLumaVert,
                          (const void*)l.InterpLumaVertPs, (const void*)l.InterpLumaVertSp,
                          (const void*)l.InterpLumaVertSs, (const void*)l.InterpLumaHv, (const void*)l.PixelAvg,
                          (const void*)l.AddAvg, (const void*)l.Copy, (const void*)l.PixelToShort})
      EXPECT_NE(e, nullptr) << "luma record " << r;
    const ChromaPuPrimitives& c = p.ChromaPu[r];
    for (const void* e :
         {(const void*)c.InterpChromaVert, (const void*)c.InterpChromaVertPs, (const void*)c.InterpChromaVertSp,
          (const void*)c.InterpChromaVertSs, (const void*)c.InterpChromaHorz, (const void*)c.InterpChromaHorzPs,
          (const void*)c.AddAvg, (const void*)c.Copy})
      EXPECT_NE(e, nullptr) << "chroma record " << r;
    EXPECT_NE(c.PixelToShort, nullptr) << "chroma record " << r;
  }
  EXPECT_NE(p.LumaPu[kPu16x12].Copy, nullptr);
  EXPECT_NE(p.LumaPu[kPu64x48].Copy, nullptr);
  EXPECT_EQ(p.LumaPu[kPu16x12].InterpLumaHorz, nullptr);
  for (int r = 14; r < kNumPuSizes; ++r) EXPECT_EQ(p.LumaPu[r].Copy == nullptr, r != kPu64x48) << r;
  for (int c = 0; c < kCu64x64; ++c) {
    EXPECT_NE(p.LumaCu[c].IntraFilter, nullptr);
    for (IntraPredFn f : p.LumaCu[c].IntraPred) EXPECT_NE(f, nullptr);
  }
  EXPECT_EQ(p.LumaCu[kCu64x64].IntraFilter, nullptr);
  EXPECT_EQ(p.LumaCu[kCu64x64].IntraPred[0], nullptr);
  EXPECT_NE(p.LumaCu[kCu64x64].CountNonzero, nullptr);
  for (const ChromaCuPrimitives& c : p.ChromaCu) EXPECT_EQ(c.CopySs, nullptr);  // SIMD kernels only
  for (int s = 0; s < kNumSizes; ++s) {
    EXPECT_NE(p.Sad[s], nullptr);
    EXPECT_NE(p.Satd[s], nullptr);
    EXPECT_NE(p.SadX3[s], nullptr);
    EXPECT_NE(p.SadX4[s], nullptr);
    EXPECT_NE(p.SatdX3[s], nullptr);
    EXPECT_NE(p.SatdX4[s], nullptr);
    EXPECT_EQ(p.MeanAbsDev[s] != nullptr, s % 3 == 0) << s;
  }
  for (PixelCmpFn f : p.Ssd) EXPECT_NE(f, nullptr);
  EXPECT_EQ(p.Sad[kS16x16], Sad16x16_C);
  EXPECT_EQ(p.Satd[kS8x4], &Satd8x4_C);
  EXPECT_EQ(p.Ssd[0], Ssd64x64_C);
  EXPECT_EQ(p.LumaCu[kCu4x4].IntraPred[34], IntraAngular4x4_C);
  EXPECT_EQ(p.LumaPu[kPu16x16].InterpLumaVert, InterpLumaVert16x16_C);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(p.Dct[i] && p.Idct[i] && p.CountNonzero[i]);
  EXPECT_TRUE(p.Dst4x4 && p.Idst4x4 && p.Quant && p.Dequant && p.QuantNoDeltaU && p.TransformSkip &&
              p.InvTransformSkip && p.MemSet && p.MemCopy);
  EXPECT_EQ(p.QuantAbs, nullptr);  // SIMD kernels only
  // The other jobs' entries: an empty one would switch their path off or crash it.
  for (const void* e : {(const void*)p.DeblockLumaHorEdge,
                        (const void*)p.DeblockLumaVerEdge,
                        (const void*)p.LowresDownscale,
                        (const void*)p.LowresDownscalePlane,
                        (const void*)p.ScanPosLast,
                        (const void*)p.FindPosFirstLast,
                        (const void*)p.CostCoeffNxN,
                        (const void*)p.CostCoeffRemain,
                        (const void*)p.CostC1C2Flag,
                        (const void*)p.LcuEdgeAnalyse64x64,
                        (const void*)p.GradientActivity8x8,
                        (const void*)p.BlockColourCount,
                        (const void*)p.BlockColourStats,
                        (const void*)p.BlockHashKeyEx8x8,
                        (const void*)p.BlockHashKey8x8,
                        (const void*)p.BlockHashKey4x8,
                        (const void*)p.BlockHashKey8x4,
                        (const void*)p.EdgeDirClass,
                        (const void*)p.SubDct4x4,
                        (const void*)p.SubDct8x8,
                        (const void*)p.DecimateScore4x4,
                        (const void*)p.Zigzag4x4,
                        (const void*)p.ZigzagAc4x4,
                        (const void*)p.QuantMf4x4,
                        (const void*)p.QuantMf4x4x4,
                        (const void*)p.DcZeroCheck2x2,
                        (const void*)p.SaoDiff,
                        (const void*)p.SaoDiffW64,
                        (const void*)p.SaoSign,
                        (const void*)p.SaoStatsE3,
                        (const void*)p.SaoStatsE2,
                        (const void*)p.SaoStatsE1,
                        (const void*)p.SaoStatsE0,
                        (const void*)p.SaoStatsBo})
    EXPECT_NE(e, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(p.AddResidual[i] && p.CalcResidual[i]) << i;
  // The CU records copy the PU records' block copies.
  constexpr int kSquare[kNumCuSizes] = {kPu4x4, kPu8x8, kPu16x16, kPu32x32, kPu64x64};
  for (int c = 0; c < kNumCuSizes; ++c) {
    EXPECT_EQ(p.LumaCu[c].Copy, p.LumaPu[kSquare[c]].Copy);
    EXPECT_EQ(p.ChromaCu[c].Copy, p.ChromaPu[kSquare[c]].Copy);
  }
}

// Each entry ends with the last row of the list whose flags are present.
TEST(PrimitiveSetup, RowsReplaceEntriesFlagByFlag) {
  H265E_Primitives p;
  FillPrimitives(p, kFlagMmx2 | kFlagSse2);
  EXPECT_EQ(p.Sad[kS16x8], (&sse2::Sad<16, 8>));
  EXPECT_EQ(p.Dct[1], &sse2::Dct<8>);
  EXPECT_EQ(p.Dct[2], &DctC<16>);  // the SSSE3 row needs SSSE3
  EXPECT_EQ(p.Idct[1], &sse2::Idct<8>);
  EXPECT_EQ(p.Satd[kS4x4], (&sse2::Satd<4, 4>));                        // the MMX2 row, which SSE2 keeps
  EXPECT_EQ(p.LumaPu[kPu16x16].InterpLumaVert, InterpLumaVert16x16_C);  // no baseline form
  EXPECT_EQ(p.LumaCu[kCu8x8].Copy, p.LumaPu[kPu8x8].Copy);
  EXPECT_EQ(p.LumaCu[kCu8x8].Copy, (&sse2::Copy<8, 8>));
  // The other jobs' rows follow the same flag word.
  EXPECT_EQ(p.DeblockLumaVerEdge, &DeblockLumaEdge_C);
  EXPECT_EQ(p.BlockHashKey8x8, &BlockHashKey8x8_Sse2);
  const uint32_t up_to_sse4 = kFlagMmx2 | kFlagSse2 | kFlagSse3 | kFlagSsse3 | kFlagSse4;
  FillPrimitives(p, up_to_sse4);
  EXPECT_EQ(p.DeblockLumaVerEdge, DeblockLumaVerEdge_Sse4);
  EXPECT_EQ(p.SaoStatsE2, SaoStatsE2_Sse4);
  EXPECT_EQ(p.Ssd[0], &sse41::Ssd<64>);  // the SSE4.1 row of the 64x64 entry
  EXPECT_EQ(p.Dct[1], &sse41::Dct<8>);
  EXPECT_EQ(p.LumaPu[kPu16x16].InterpLumaVert, (&ssse3::InterpVertPp<8, 16, 16>));
  FillPrimitives(p, up_to_sse4 | kFlagAvx | kFlagAvx2);
  EXPECT_EQ(p.Ssd[0], &avx2::Ssd<64>);
  EXPECT_EQ(p.LumaPu[kPu16x16].InterpLumaVert, (&avx2::InterpVertPp<8, 16, 16>));
  // An AVX2 kernel is never stored without AVX2.
  FillPrimitives(p, up_to_sse4 | kFlagAvx);
  EXPECT_EQ(p.Ssd[0], &sse41::Ssd<64>);
}

// The flag word's edge cases: what the highest flags leave in the entries whose selection skips a flag.
TEST(PrimitiveSetup, FlagEdgeCases) {
  const uint32_t up_to_sse4 = kFlagMmx2 | kFlagSse2 | kFlagSse3 | kFlagSsse3 | kFlagSse4;
  const uint32_t every = up_to_sse4 | kFlagAvx | kFlagAvx2;
  H265E_Primitives p;
  FillPrimitives(p, kFlagMmx2 | kFlagSse2);
  EXPECT_EQ(p.Sad[kS16x8], (&sse2::Sad<16, 8>));
  EXPECT_EQ(p.SatdX3[kS4x4], (SatdX3C<4, 4>));  // no MMX2 or SSE2 wrapper in the array
  EXPECT_EQ(p.LumaCu[kCu4x4].IntraPred[34], IntraAngular4x4_C);
  EXPECT_EQ(p.LumaCu[kCu8x8].IntraPred[20], &IntraAngularC<8>);
  EXPECT_EQ(p.Ssd[0], Ssd64x64_C);
  EXPECT_EQ(p.LumaPu[kPu4x4].PixelToShort, (&PixelToShortC<4, 4>));
  EXPECT_EQ(p.QuantAbs, nullptr);
  FillPrimitives(p, up_to_sse4);
  EXPECT_EQ(p.Ssd[0], &sse41::Ssd<64>);
  FillPrimitives(p, every);
  EXPECT_EQ(p.Ssd[0], &avx2::Ssd<64>);
  EXPECT_EQ(p.LumaPu[kPu16x16].InterpLumaHorzPs, (&ssse3::InterpHorzPs<8, 16, 16>));  // AVX2 from 32 wide
  EXPECT_EQ(p.LumaPu[kPu64x64].Copy, (&avx::Copy<64, 64>));
  // The 16x16 SAD and its four-candidate form take the SSE2 sums under every flag word with SSE2: no
  // later step replaces them.
  for (uint32_t flags : {kFlagMmx2 | kFlagSse2, up_to_sse4, every}) {
    FillPrimitives(p, flags);
    EXPECT_EQ(p.Sad[kS16x16], (&sse2::Sad<16, 16>)) << flags;
    EXPECT_EQ(p.SadX4[kS16x16], (&sse2::SadX4<16, 16>)) << flags;
  }
  // The pixel record: the MMX2 and SSE2 forms, and no AVX step in its SATD groups.
  EncoderPrimitives e{};
  e.kernel_flags = kFlagMmx2 | kFlagSse2;
  PixelFuncInit(e.pixel, e);
  EXPECT_EQ(e.pixel.Sad[kP16x16], (&sse2::Sad<16, 16>));
  EXPECT_EQ(e.pixel.Sad[kP16x8], (&sse2::Sad<16, 8>));
  EXPECT_EQ(e.pixel.SadFpel[kP16x8], SadFpel16x8_Sse2);
  EXPECT_EQ(e.pixel.Satd[kP4x4], (&sse2::Satd<4, 4>));
  EXPECT_EQ(e.pixel.SatdX3[kP4x4], (&sse2::SatdX3<4, 4>));
  e.kernel_flags = every;
  PixelFuncInit(e.pixel, e);
  EXPECT_EQ(e.pixel.Satd[kP8x8], (&sse41::Satd<8, 8>));
  EXPECT_EQ(e.pixel.SatdX4[kP8x8], (&ssse3::SatdX4<8, 8>));
  EXPECT_EQ(e.pixel.SadX3[kP16x16], (&avx::SadX3<16, 16>));
}

// The set-up steps share the list between them: every entry a row names ends with the last row of the
// list that applies to it, as one pass in list order would leave it, whatever step the row belongs to.
TEST(PrimitiveSetup, StepsStoreEveryRowOfTheList) {
  const uint32_t every = kFlagMmx2 | kFlagSse2 | kFlagSse3 | kFlagSsse3 | kFlagSse4 | kFlagAvx | kFlagAvx2;
  for (uint32_t flags : {kFlagMmx2 | kFlagSse2, kFlagSse2 | kFlagSse3 | kFlagSsse3, every}) {
    SCOPED_TRACE(flags);
    KernelTables t;
    FillKernelTables(t, flags);
    std::map<const void*, const void*> last;  // entry -> the kernel its last applying row names
    const auto note = [&](uint32_t need, const void* entry, const void* kernel) {
      if ((flags & need) == need) last[entry] = kernel;
    };
#define H265E_NOTE_ROW(name, need, entry, w, h, isa, ...) \
  note(need, &t.entry, reinterpret_cast<const void*>(&isa::__VA_ARGS__));
    H265E_SIMD_ROWS(H265E_NOTE_ROW)
#undef H265E_NOTE_ROW
#define H265E_NOTE_JOB_ROW(name, need, entry, isa, ...) \
  note(need, &t.entry, reinterpret_cast<const void*>(__VA_ARGS__));
    H265E_JOB_ROWS(H265E_NOTE_JOB_ROW)
#undef H265E_NOTE_JOB_ROW
    ASSERT_FALSE(last.empty());
    for (const auto& [entry, kernel] : last) EXPECT_EQ(*static_cast<const void* const*>(entry), kernel);
  }
}

// Encoders created at the same time on several threads end with the same tables, filled once; the
// per-encoder copies equal the process-wide arrays.
TEST(PrimitiveSetup, OneFillForConcurrentCreations) {
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  std::vector<EncoderPrimitives> encoders(4);
  std::vector<std::thread> threads;
  for (auto& e : encoders) threads.emplace_back([&e, &cpu] { PrimitivesInit(e, cpu); });
  for (auto& t : threads) t.join();
  H265E_Primitives expected;
  uint32_t flags = CpuDetect(cpu);
  if ((flags & kSimdFlagMask) == 0) flags = 0;
  FillPrimitives(expected, flags);
  EXPECT_EQ(0, std::memcmp(&expected, &g_H265E_Primitives, sizeof expected));
  for (const auto& e : encoders) {
    EXPECT_EQ(e.kernel_flags, flags);
    EXPECT_EQ(0, std::memcmp(e.SatdCopy, g_H265E_Primitives.Satd, sizeof e.SatdCopy));
    EXPECT_EQ(0, std::memcmp(e.SadCopy, g_H265E_Primitives.Sad, sizeof e.SadCopy));
    EXPECT_EQ(0, std::memcmp(e.SsdCopy, g_H265E_Primitives.Ssd, sizeof e.SsdCopy));
    EXPECT_EQ(0, std::memcmp(&e.pixel, &encoders[0].pixel, sizeof e.pixel));
    EXPECT_EQ(e.pixel.SearchCost[kP8x8], e.pixel.Sad[kP8x8]);
    EXPECT_EQ(e.pixel.SatdCopyA[kP8x8], e.pixel.Satd[kP8x8]);
    EXPECT_NE(e.pixel.SatdX3[kP4x4], nullptr);
    EXPECT_NE(e.var.Var[kP16x16], nullptr);
    EXPECT_EQ(e.var.Var[kP16x8], nullptr);
  }
  // A later creation without SIMD changes nothing process-wide, and its own tables follow its own word:
  // every per-encoder entry holds the portable kernel, whatever the process-wide table holds.
  EncoderPrimitives plain;
  PrimitivesInit(plain, cpu, false);
  EXPECT_EQ(plain.kernel_flags, 0u);
  EXPECT_EQ(0, std::memcmp(&expected, &g_H265E_Primitives, sizeof expected));
  H265E_Primitives portable;
  FillPrimitives(portable, 0);
  EXPECT_EQ(0, std::memcmp(plain.SatdCopy, portable.Satd, sizeof plain.SatdCopy));
  EXPECT_EQ(0, std::memcmp(plain.SadCopy, portable.Sad, sizeof plain.SadCopy));
  EXPECT_EQ(0, std::memcmp(plain.SsdCopy, portable.Ssd, sizeof plain.SsdCopy));
  EXPECT_EQ(plain.var.Var[kP16x16], &Var16x16_C);
  EXPECT_EQ(plain.var.Var[kP8x8], &Var8x8_C);
  for (int i = 0; i < kNumSmallSizes; ++i) {
    EXPECT_EQ(plain.pixel.Sad[i], portable.Sad[kS16x16 + i]) << i;
    EXPECT_EQ(plain.pixel.SadX4[i], portable.SadX4[kS16x16 + i]) << i;
    EXPECT_EQ(plain.pixel.SatdX3[i], portable.SatdX3[kS16x16 + i]) << i;
    EXPECT_EQ(plain.pixel.SearchCost[i], portable.Sad[kS16x16 + i]) << i;
  }
  // And the pixel record made again from an instance's word is the one its creation made.
  PixelFuncRecord again;
  PixelFuncInit(again, encoders[0]);
  EXPECT_EQ(0, std::memcmp(&again, &encoders[0].pixel, sizeof again));
}

// The SATD x3/x4 wrappers score each candidate as the single-block kernel does.
TEST(PrimitiveSetup, SatdWrappersScoreEachCandidate) {
  std::mt19937 rng(3);
  std::vector<uint8_t> src(64 * 16), cand(40 * 20);
  for (auto& x : src) x = static_cast<uint8_t>(rng());
  for (auto& x : cand) x = static_cast<uint8_t>(rng());
  EncoderPrimitives e;
  PrimitivesInit(e, ovx_engine::DetectCpu());
  int32_t s[4];
  e.pixel.SatdX4[kP16x16](src.data(), cand.data(), cand.data() + 1, cand.data() + 40, cand.data(), 40, s);
  EXPECT_EQ(s[0], static_cast<int32_t>(SatdC<16, 16>(src.data(), 64, cand.data(), 40)));
  EXPECT_EQ(s[1], static_cast<int32_t>(SatdC<16, 16>(src.data(), 64, cand.data() + 1, 40)));
  EXPECT_EQ(s[2], static_cast<int32_t>(SatdC<16, 16>(src.data(), 64, cand.data() + 40, 40)));
  EXPECT_EQ(s[3], s[0]);
}

}  // namespace
}  // namespace ovx_h265e
