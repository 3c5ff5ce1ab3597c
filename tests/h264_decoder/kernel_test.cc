// Every SIMD variant of the kernel list against the C kernels, on random and extreme blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace {

class KernelRowTest : public ::testing::TestWithParam<KernelRow> {
 protected:
  void SetUp() override {
    if (!(CpuFlagsOf(ovx_engine::DetectCpu()) & GetParam().flag)) GTEST_SKIP() << "this machine lacks the row's set";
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
        default:
          v[i] = static_cast<uint8_t>(128 + static_cast<int>(rng_() % 9) - 4);
          break;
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
  for (int pattern = 0; pattern < 4; ++pattern) {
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
      const auto c = c_.intra16x16[slot], s = simd_.intra16x16[slot];
      if (c != s) check([&](uint8_t* p) { c(p, kStride); }, [&](uint8_t* p) { s(p, kStride); }, "16x16", slot, 0);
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

INSTANTIATE_TEST_SUITE_P(List, KernelRowTest, ::testing::ValuesIn(KernelRows().begin(), KernelRows().end()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovx_h264d
