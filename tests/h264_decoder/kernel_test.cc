// Every SIMD variant of the kernel list against the C kernels, on random and extreme blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace {

class KernelRowTest : public ::testing::TestWithParam<KernelRow> {
 protected:
  void SetUp() override {
    if (!(avcd_cpu_detect(ovx_engine::DetectCpu()) & GetParam().flag))
      GTEST_SKIP() << "this machine lacks the row's set";
    InstallCKernels(c_);
    InstallCKernels(simd_);
    GetParam().install(simd_);
  }
  // Samples: random, or all at one extreme, or alternating extremes.
  void Fill(std::vector<uint8_t>& v, int pattern) {
    for (size_t i = 0; i < v.size(); ++i) {
      switch (pattern) {
        case 0:
          v[i] = static_cast<uint8_t>(rng_());
          break;
        case 1:
          v[i] = 255;
          break;
        case 2:
          v[i] = (i ^ (i / 64)) & 1 ? 255 : 0;
          break;
        case 3:
          v[i] = static_cast<uint8_t>(128 + static_cast<int>(rng_() % 9) - 4);
          break;
        default: {
          // Tiles of 6x6 whose centre sample at (16, 16) of a 64-wide plane drives the centre filter's
          // intermediate sum to its limit: +33150 (pattern 4) or -33150 (pattern 5).
          const int r = static_cast<int>(i / 64 + 4) % 6, c = static_cast<int>(i % 64 + 4) % 6;
          auto in = [](int k, std::initializer_list<int> set) {
            return std::find(set.begin(), set.end(), k) != set.end();
          };
          const bool high = (in(r, {0, 2, 3, 5}) && in(c, {0, 2, 3, 5})) || (in(r, {1, 4}) && in(c, {1, 4}));
          v[i] = high == (pattern == 4) ? 255 : 0;
          break;
        }
      }
    }
  }
  DspTable c_, simd_;
  std::mt19937 rng_{1234};
};

constexpr int kStride = 64;

TEST_P(KernelRowTest, MotionCompensationMatches) {
  // Source rows with room for the six-tap filter and eight-sample loads around a block at (16, 16).
  std::vector<uint8_t> src(kStride * 48);
  for (int pattern = 0; pattern < 6; ++pattern) {
    Fill(src, pattern);
    for (int w = 0; w < 4; ++w) {
      for (int frac = 0; frac < 16; ++frac) {
        for (int h : {4, 8, 16}) {
          if (c_.luma_mc[w][frac] == simd_.luma_mc[w][frac]) continue;
          std::vector<uint8_t> a(kStride * 16, 7), b(kStride * 16, 7);
          c_.luma_mc[w][frac](a.data(), kStride, src.data() + 16 * kStride + 16, kStride, h);
          simd_.luma_mc[w][frac](b.data(), kStride, src.data() + 16 * kStride + 16, kStride, h);
          ASSERT_EQ(a, b) << "width class " << w << " frac " << frac << " height " << h << " pattern " << pattern;
        }
      }
    }
    for (int w = 0; w < 3; ++w) {
      if (c_.chroma_mc[w] == simd_.chroma_mc[w]) continue;
      for (int dx = 0; dx < 8; ++dx) {
        for (int dy = 0; dy < 8; ++dy) {
          for (int h : {2, 4, 8}) {
            std::vector<uint8_t> a(kStride * 8, 7), b(kStride * 8, 7);
            c_.chroma_mc[w](a.data(), kStride, src.data() + 16 * kStride + 16, kStride, h, dx, dy);
            simd_.chroma_mc[w](b.data(), kStride, src.data() + 16 * kStride + 16, kStride, h, dx, dy);
            ASSERT_EQ(a, b) << "chroma class " << w << " " << dx << "," << dy;
          }
        }
      }
    }
  }
}

TEST_P(KernelRowTest, InverseTransformsMatch) {
  struct Slot {
    IdctAddFn DspTable::*fn;
    int size;
    int limit;  // coefficient magnitudes that keep a conforming transform inside 16 bits
    bool dc_only;
  };
  const Slot slots[] = {{&DspTable::idct4x4_add, 4, 2048, false},
                        {&DspTable::idct4x4_dc_add, 4, 8192, true},
                        {&DspTable::idct8x8_add, 8, 512, false},
                        {&DspTable::idct8x8_dc_add, 8, 8192, true}};
  for (const auto& slot : slots) {
    if (c_.*slot.fn == simd_.*slot.fn) continue;
    // Conforming magnitudes, then anything 16 bits hold: every kernel gives one answer for both.
    for (const int limit : {slot.limit, 32768}) {
      for (int trial = 0; trial < 400; ++trial) {
        std::vector<uint8_t> pixels(kStride * 8);
        Fill(pixels, trial % 4);
        std::vector<uint8_t> a = pixels, b = pixels;
        alignas(16) int16_t ca[64] = {}, cb[64] = {};
        const int n = slot.size * slot.size;
        for (int i = 0; i < (slot.dc_only ? 1 : n); ++i) {
          int v = static_cast<int>(rng_() % (2 * limit)) - limit;
          if (trial % 5 == 0) v = i & 1 ? limit - 1 : -limit;
          if (trial % 5 == 1) v = (trial / 5) & 1 ? limit - 1 : -limit;
          if (trial % 5 == 2 && (rng_() & 3) != 0) v = 0;  // sparse blocks, mostly small
          ca[i] = cb[i] = static_cast<int16_t>(v);
        }
        (c_.*slot.fn)(a.data(), kStride, ca);
        (simd_.*slot.fn)(b.data(), kStride, cb);
        ASSERT_EQ(a, b) << "transform size " << slot.size << " limit " << limit << " trial " << trial;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(cb[i], 0) << "coefficients must be cleared";
      }
    }
  }
}

TEST(InverseTransforms, DcFormsEqualTheFullTransformsOfDcBlocks) {
  DspTable t;
  InstallCKernels(t);
  for (const int dc : {-32768, -32767, -1000, -33, -32, -31, -1, 0, 1, 31, 32, 1000, 32735, 32736, 32767}) {
    for (const bool eight : {false, true}) {
      std::vector<uint8_t> a(kStride * 8, 100), b = a;
      alignas(16) int16_t ca[64] = {}, cb[64] = {};
      ca[0] = cb[0] = static_cast<int16_t>(dc);
      (eight ? t.idct8x8_add : t.idct4x4_add)(a.data(), kStride, ca);
      (eight ? t.idct8x8_dc_add : t.idct4x4_dc_add)(b.data(), kStride, cb);
      ASSERT_EQ(a, b) << "DC " << dc << (eight ? " 8x8" : " 4x4");
    }
  }
}

TEST_P(KernelRowTest, DeblockingMatches) {
  const std::pair<DeblockFn DspTable::*, bool> normal[] = {{&DspTable::deblock_luma_ver, true},
                                                           {&DspTable::deblock_luma_hor, false},
                                                           {&DspTable::deblock_chroma_ver, true},
                                                           {&DspTable::deblock_chroma_hor, false}};
  const std::pair<DeblockIntraFn DspTable::*, bool> intra[] = {{&DspTable::deblock_luma_intra_ver, true},
                                                               {&DspTable::deblock_luma_intra_hor, false},
                                                               {&DspTable::deblock_chroma_intra_ver, true},
                                                               {&DspTable::deblock_chroma_intra_hor, false}};
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<uint8_t> pixels(kStride * 32);
    Fill(pixels, trial % 4);
    const int alpha = trial % 7 == 0 ? 255 : static_cast<int>(rng_() % 256);
    const int beta = trial % 7 == 0 ? 18 : static_cast<int>(rng_() % 19);
    int8_t tc0[4];
    for (auto& t : tc0) t = static_cast<int8_t>(static_cast<int>(rng_() % 27) - 1);
    for (const auto& [fn, vertical] : normal) {
      if (c_.*fn == simd_.*fn) continue;
      std::vector<uint8_t> a = pixels, b = pixels;
      const size_t edge = vertical ? 8 * kStride + 16 : 16 * kStride + 8;
      (c_.*fn)(a.data() + edge, kStride, alpha, beta, tc0);
      (simd_.*fn)(b.data() + edge, kStride, alpha, beta, tc0);
      ASSERT_EQ(a, b) << "normal filter, trial " << trial;
    }
    for (const auto& [fn, vertical] : intra) {
      if (c_.*fn == simd_.*fn) continue;
      std::vector<uint8_t> a = pixels, b = pixels;
      const size_t edge = vertical ? 8 * kStride + 16 : 16 * kStride + 8;
      (c_.*fn)(a.data() + edge, kStride, alpha, beta);
      (simd_.*fn)(b.data() + edge, kStride, alpha, beta);
      ASSERT_EQ(a, b) << "intra filter, trial " << trial;
    }
    // Both chroma planes in one pass: Cb at the edge above, Cr at one 16 rows below it.
    for (const bool vertical : {true, false}) {
      const size_t cb = vertical ? 4 * kStride + 16 : 4 * kStride + 8, cr = cb + 16 * kStride;
      const auto pair = vertical ? &DspTable::deblock_chroma_pair_ver : &DspTable::deblock_chroma_pair_hor;
      if (c_.*pair != simd_.*pair) {
        std::vector<uint8_t> a = pixels, b = pixels;
        (c_.*pair)(a.data() + cb, a.data() + cr, kStride, alpha, beta, tc0);
        (simd_.*pair)(b.data() + cb, b.data() + cr, kStride, alpha, beta, tc0);
        ASSERT_EQ(a, b) << "two-plane normal filter, trial " << trial;
      }
      const auto pair_intra =
          vertical ? &DspTable::deblock_chroma_pair_intra_ver : &DspTable::deblock_chroma_pair_intra_hor;
      if (c_.*pair_intra != simd_.*pair_intra) {
        std::vector<uint8_t> a = pixels, b = pixels;
        (c_.*pair_intra)(a.data() + cb, a.data() + cr, kStride, alpha, beta);
        (simd_.*pair_intra)(b.data() + cb, b.data() + cr, kStride, alpha, beta);
        ASSERT_EQ(a, b) << "two-plane intra filter, trial " << trial;
      }
    }
  }
}

TEST_P(KernelRowTest, IntraPredictionMatches) {
  // Blocks at (16, 16) of a 64-wide plane; every slot reads only the row above (with the samples right of
  // it) and the column left. 8x8 runs with each top-left and top-right argument, 4x4 with every
  // availability word.
  std::vector<uint8_t> pixels(kStride * 40);
  uint8_t* const at = pixels.data() + 16 * kStride + 16;
  const size_t offset = at - pixels.data();
  for (int trial = 0; trial < 64; ++trial) {
    Fill(pixels, trial % 4);
    auto check = [&](auto c, auto simd, const char* group, int slot, int arg) {
      std::vector<uint8_t> a = pixels, b = pixels;
      c(a.data() + offset);
      simd(b.data() + offset);
      ASSERT_EQ(a, b) << group << " slot " << slot << " argument " << arg << " trial " << trial;
    };
    for (int slot = 0; slot < kIntra16Slots; ++slot) {
      // Slot 2 is never called: the SIMD rows put the two-sided DC there, the C fill the 128 fill.
      const auto c = c_.intra16x16[slot == 2 ? kIntra16Dc : slot], s = simd_.intra16x16[slot];
      if (simd_.intra16x16[slot] != c_.intra16x16[slot])
        check([&](uint8_t* p) { c(p, kStride); }, [&](uint8_t* p) { s(p, kStride); }, "16x16", slot, 0);
      const auto cc = c_.intra_chroma[slot], sc = simd_.intra_chroma[slot];
      if (cc != sc) {
        check([&](uint8_t* p) { cc(p - 8 * kStride - 8, p + 8 * kStride + 16, kStride); },
              [&](uint8_t* p) { sc(p - 8 * kStride - 8, p + 8 * kStride + 16, kStride); }, "chroma", slot, 0);
      }
    }
    for (int slot = 0; slot < kIntra8x8Slots; ++slot) {
      const auto c = c_.intra8x8[slot], s = simd_.intra8x8[slot];
      if (c == s) continue;
      for (int arg = 0; arg < 4; ++arg) {
        const int tl = arg & 1 ? 8 : 0, tr = arg & 2 ? 4 : 0;
        check([&](uint8_t* p) { c(p, tl, tr, kStride); }, [&](uint8_t* p) { s(p, tl, tr, kStride); }, "8x8", slot, arg);
      }
    }
    for (int slot = 0; slot < kIntra4x4Slots; ++slot) {
      const auto c = c_.intra4x4[slot], s = simd_.intra4x4[slot];
      if (c == s) continue;
      for (int avail = 0; avail < 16; ++avail)
        check([&](uint8_t* p) { c(p, kStride, avail); }, [&](uint8_t* p) { s(p, kStride, avail); }, "4x4", slot, avail);
    }
  }
}

std::vector<KernelRow> SimdRows() {
  std::vector<KernelRow> rows;
  for (const KernelRow& row : KernelRows())
    if (row.flag != 0) rows.push_back(row);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(List, KernelRowTest, ::testing::ValuesIn(SimdRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixed slots 0..116 of a table as raw pointers.
std::vector<const void*> FixedSlots(const DspTable& t) {
  std::vector<const void*> slots(kFixedSlots);
  std::memcpy(slots.data(), &t, kFixedSlots * sizeof(void*));
  return slots;
}

std::set<int> Range(int first, int last) {
  std::set<int> s;
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}
std::set<int> Union(std::initializer_list<std::set<int>> parts) {
  std::set<int> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

// Each flag on its own writes exactly its column of the install table, and nothing beyond.
TEST(KernelList, EachFlagWritesItsSlots) {
  const std::pair<uint32_t, std::set<int>> columns[] = {
      {AVCD_CPU_MMX, {0, 16, 32, 65, 75, 76, 79, 80, 82, 110, 111}},
      {AVCD_CPU_MMX2, Union({Range(67, 74),
                             Range(1, 15),
                             Range(17, 47),
                             {64, 66, 81, 82, 85, 87, 88},
                             Range(90, 93),
                             {95, 98, 99},
                             Range(102, 108),
                             {112, 113, 115}})},
      {AVCD_CPU_SSE2,
       {67, 69, 71, 73, 0, 6, 9, 10, 11, 14, 17, 19, 21, 22, 23, 25, 26, 27, 29, 30, 31, 79, 81, 82, 85, 112}},
      {AVCD_CPU_SSSE3,
       Union({Range(1, 15), Range(17, 31), {64, 65, 80, 81, 82, 85, 87, 88}, Range(90, 95), {98, 99, 112}})},
  };
  DspTable c;
  InstallKernels(c, 0);
  const auto base = FixedSlots(c);
  EXPECT_EQ(base[89], nullptr);
  for (int i = 0; i < kFixedSlots; ++i) {
    if (i != 89) {
      EXPECT_NE(base[i], nullptr) << "slot " << i;
    }
  }
  for (const auto& [flag, expected] : columns) {
    DspTable t;
    InstallKernels(t, flag);
    const auto slots = FixedSlots(t);
    std::set<int> written;
    for (int i = 0; i < kFixedSlots; ++i)
      if (slots[i] != base[i]) written.insert(i);
    EXPECT_EQ(written, expected) << "flag " << std::hex << flag;
  }
  // A later flag wins: with every flag, slot 0 holds the SSE2 copy, 16 the MMX copy, 32 the MMX2 copy.
  DspTable all, mmx, mmx2, sse2;
  InstallKernels(all, AVCD_CPU_MMX | AVCD_CPU_MMX2 | AVCD_CPU_SSE2 | AVCD_CPU_SSSE3);
  InstallKernels(mmx, AVCD_CPU_MMX);
  InstallKernels(mmx2, AVCD_CPU_MMX2);
  InstallKernels(sse2, AVCD_CPU_SSE2);
  EXPECT_EQ(all.luma_mc[kMc16][0], sse2.luma_mc[kMc16][0]);
  EXPECT_EQ(all.luma_mc[kMc8][0], mmx.luma_mc[kMc8][0]);
  EXPECT_EQ(all.luma_mc[kMc4][0], mmx2.luma_mc[kMc4][0]);
  EXPECT_EQ(all.chroma_mc[kChroma2], mmx2.chroma_mc[kChroma2]);
}

// Every row has its own name, and every SIMD row puts a kernel of its own into the table.
TEST(KernelList, RowsAreNamedAndInstallTheirOwnKernels) {
  std::set<std::string> names;
  DspTable c;
  InstallCKernels(c);
  for (const KernelRow& row : KernelRows()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    const std::string suffix = row.flag == AVCD_CPU_MMX     ? "_Mmx"
                               : row.flag == AVCD_CPU_MMX2  ? "_Mmx2"
                               : row.flag == AVCD_CPU_SSE2  ? "_Sse2"
                               : row.flag == AVCD_CPU_SSSE3 ? "_Ssse3"
                                                            : "_C";
    const std::string name = row.name;
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix) << name;
    if (row.flag == 0) continue;
    DspTable t = c;
    row.install(t);
    EXPECT_NE(std::memcmp(&t, &c, sizeof(t)), 0) << name << " changes no slot";
  }
}

TEST(CpuDetect, FlagWordFollowsTheProcessor) {
  auto cpu = [](auto&& set) {
    ovx_engine::CpuInfo c;
    c.mmx = true;
    set(c);
    return c;
  };
  const struct {
    const char* what;
    ovx_engine::CpuInfo cpu;
    uint32_t flags;
  } cases[] = {
      {"no MMX", ovx_engine::CpuInfo{}, 0},
      {"MMX only", cpu([](auto&) {}), AVCD_CPU_MMX},
      {"AMD extended MMX without SSE", cpu([](auto& c) {
         c.mmx2 = true;
         c.vendor = "AuthenticAMD";
       }),
       0x18},
      {"SSE", cpu([](auto& c) { c.sse = c.mmx2 = true; }), AVCD_CPU_MMX | AVCD_CPU_MMX2 | AVCD_CPU_SSE},
      {"Intel family 6 model 13 loses SSE2 and SSE3", cpu([](auto& c) {
         c.sse = c.mmx2 = c.sse2 = c.sse3 = true;
         c.vendor = "GenuineIntel";
         c.family = 6;
         c.model = 13;
       }),
       AVCD_CPU_MMX | AVCD_CPU_MMX2 | AVCD_CPU_SSE},
      {"Intel family 6 model 15 keeps them", cpu([](auto& c) {
         c.sse = c.mmx2 = c.sse2 = c.sse3 = c.ssse3 = true;
         c.vendor = "GenuineIntel";
         c.family = 6;
         c.model = 15;
       }),
       AVCD_CPU_MMX | AVCD_CPU_MMX2 | AVCD_CPU_SSE | AVCD_CPU_SSE2 | AVCD_CPU_SSE3 | AVCD_CPU_SSSE3},
      {"AMD family 6 model 13 keeps them", cpu([](auto& c) {
         c.sse = c.mmx2 = c.sse2 = c.sse3 = true;
         c.vendor = "AuthenticAMD";
         c.family = 6;
         c.model = 13;
       }),
       AVCD_CPU_MMX | AVCD_CPU_MMX2 | AVCD_CPU_SSE | AVCD_CPU_SSE2 | AVCD_CPU_SSE3},
      {"the wider sets",
       cpu([](auto& c) { c.sse = c.mmx2 = c.sse2 = c.sse3 = c.ssse3 = c.sse41 = c.sse42 = c.avx = true; }),
       0x8 | 0x10 | 0x20 | 0x40 | 0x200 | 0x400 | 0x2000 | 0x4000 | 0x400000},
  };
  for (const auto& k : cases) EXPECT_EQ(avcd_cpu_detect(k.cpu), k.flags) << k.what;
  // Without SIMD the word is 0 and the table holds the C kernels only.
  DspTable t, c;
  EXPECT_EQ(init_dsp_fxns(t, 0, cases[5].cpu), 0u);
  InstallKernels(c, 0);
  EXPECT_EQ(std::memcmp(&t, &c, sizeof(t)), 0);
}

}  // namespace
}  // namespace ovx_h264d
