// Every SIMD variant of the kernel list against the C kernels, on random and extreme blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace {

class KernelRowTest : public ::testing::TestWithParam<KernelRow> {
 protected:
  void SetUp() override {
    if (!(avcd_cpu_detect(ovx_engine::DetectCpu()) & GetParam().flag))
      GTEST_SKIP() << "this processor lacks the row's set";
    InstallCKernels(c_);
    InstallCKernels(simd_);
    GetParam().install(simd_);
  }
  // Samples: random, or all at one extreme, or alternating extremes, or smooth (3, and 6 with a step raising
  // some 4x4 tiles, so that the lines across an edge pass and fail its tests in groups).
  void Fill(std::vector<uint8_t>& v, int pattern) {
    const uint32_t salt = static_cast<uint32_t>(rng_());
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
        case 6: {
          const uint32_t tile = static_cast<uint32_t>(i / 64 / 4 * 16 + i % 64 / 4);
          const bool raised = (((tile + salt) * 2654435761u) >> 28) & 1;
          v[i] = static_cast<uint8_t>(100 + rng_() % 9 + (raised ? 60 : 0));
          break;
        }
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

// A rectangle of a 64-wide plane in a buffer of exactly its size: `cols` columns from `left` samples left of
// (x, y) and `rows` rows from `top` rows above it, the last row `tail` samples short, so that a read past what a
// kernel may touch leaves the allocation. The destinations end with their block's last sample.
struct Window {
  std::vector<uint8_t> v;
  int stride = 0;
  size_t origin = 0;  // (x, y)
  uint8_t* at() { return v.data() + origin; }
};
Window CutWindow(const std::vector<uint8_t>& plane, int x, int y, int left, int top, int cols, int rows, int tail = 0) {
  Window w;
  w.stride = cols;
  w.v.resize(static_cast<size_t>(cols) * rows - tail);
  w.origin = static_cast<size_t>(top) * cols + left;
  for (size_t i = 0; i < w.v.size(); ++i)
    w.v[i] = plane[(y - top + static_cast<int>(i) / cols) * kStride + x - left + static_cast<int>(i) % cols];
  return w;
}
std::vector<uint8_t> Destination(int width, int stride, int rows) {
  return std::vector<uint8_t>(static_cast<size_t>(rows - 1) * stride + width, 7);
}

TEST_P(KernelRowTest, MotionCompensationMatches) {
  // Luma reads rows y - 2 to y + h + 2 and, with the loads the primitives may make past the six-tap
  // footprint, columns x - 2 to x + kFurthest; chroma rows y to y + h and columns x to x + kChromaFurthest.
  constexpr int kWidth[4] = {16, 8, 4, 2}, kFurthest[4] = {29, 21, 9, 4};
  constexpr int kChromaWidth[3] = {8, 4, 2}, kChromaFurthest[3] = {8, 4, 3};
  std::vector<uint8_t> plane(kStride * 48);
  for (int pattern = 0; pattern < 6; ++pattern) {
    Fill(plane, pattern);
    for (int w = 0; w < 4; ++w) {
      const int ds = kWidth[w] + 8;
      for (int frac = 0; frac < 16; ++frac) {
        if (c_.luma_mc[w][frac] == simd_.luma_mc[w][frac]) continue;
        for (int h : {4, 8, 16}) {
          Window src = CutWindow(plane, 16, 16, 2, 2, kFurthest[w] + 3, h + 5);
          std::vector<uint8_t> a = Destination(kWidth[w], ds, h), b = a;
          c_.luma_mc[w][frac](a.data(), ds, src.at(), src.stride, h);
          simd_.luma_mc[w][frac](b.data(), ds, src.at(), src.stride, h);
          ASSERT_EQ(a, b) << "width class " << w << " frac " << frac << " height " << h << " pattern " << pattern;
        }
      }
    }
    for (int w = 0; w < 3; ++w) {
      if (c_.chroma_mc[w] == simd_.chroma_mc[w]) continue;
      const int ds = kChromaWidth[w] + 8;
      for (int h : {2, 4, 8}) {
        Window src = CutWindow(plane, 16, 16, 0, 0, kChromaFurthest[w] + 1, h + 1);
        for (int dx = 0; dx < 8; ++dx) {
          for (int dy = 0; dy < 8; ++dy) {
            std::vector<uint8_t> a = Destination(kChromaWidth[w], ds, h), b = a;
            c_.chroma_mc[w](a.data(), ds, src.at(), src.stride, h, dx, dy);
            simd_.chroma_mc[w](b.data(), ds, src.at(), src.stride, h, dx, dy);
            ASSERT_EQ(a, b) << "chroma class " << w << " " << dx << "," << dy << " height " << h;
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
  // Blocks with every coefficient, and blocks holding only a DC value.
  const Slot slots[] = {{&DspTable::idct4x4_add, 4, 2048, false},
                        {&DspTable::idct4x4_add, 4, 8192, true},
                        {&DspTable::idct8x8_add, 8, 512, false},
                        {&DspTable::idct8x8_add, 8, 8192, true}};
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

// The samples a deblocking kernel may touch around an edge of `plane` at `at`, in a buffer of exactly that
// size: `across` samples on each side of the edge (p3 .. q3 for luma, p1 .. q1 for chroma) on `along` lines.
struct EdgeBuffer {
  std::vector<uint8_t> samples;
  int stride = 0;
  size_t edge = 0;  // q0 of the first line
  uint8_t* pix() { return samples.data() + edge; }
};
EdgeBuffer Cut(const std::vector<uint8_t>& plane, size_t at, bool vertical, bool luma) {
  const int across = luma ? 4 : 2, along = luma ? 16 : 8;
  EdgeBuffer b;
  b.stride = vertical ? 2 * across : along;
  b.samples.resize(static_cast<size_t>(2 * across * along));
  b.edge = vertical ? across : static_cast<size_t>(across * b.stride);
  for (int line = 0; line < along; ++line) {
    for (int k = -across; k < across; ++k) {
      const ptrdiff_t from = vertical ? line * kStride + k : k * kStride + line;
      const ptrdiff_t to = vertical ? line * b.stride + k : k * b.stride + line;
      b.samples[b.edge + to] = plane[at + from];
    }
  }
  return b;
}

TEST_P(KernelRowTest, DeblockingMatches) {
  struct Slot {
    bool vertical, luma;
  };
  const std::pair<DeblockFn AvcDecDeblockKernelTable::*, Slot> normal[] = {
      {&AvcDecDeblockKernelTable::luma_ver, {true, true}},
      {&AvcDecDeblockKernelTable::luma_hor, {false, true}},
      {&AvcDecDeblockKernelTable::chroma_ver, {true, false}},
      {&AvcDecDeblockKernelTable::chroma_hor, {false, false}}};
  const std::pair<DeblockIntraFn AvcDecDeblockKernelTable::*, Slot> intra[] = {
      {&AvcDecDeblockKernelTable::luma_intra_ver, {true, true}},
      {&AvcDecDeblockKernelTable::luma_intra_hor, {false, true}},
      {&AvcDecDeblockKernelTable::chroma_intra_ver, {true, false}},
      {&AvcDecDeblockKernelTable::chroma_intra_hor, {false, false}}};
  // Edges at (16, 16) of the plane.
  constexpr size_t kAt = 16 * kStride + 16;
  constexpr int kPatterns[] = {0, 1, 2, 3, 6};
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<uint8_t> pixels(kStride * 40);
    Fill(pixels, kPatterns[trial % 5]);
    const int alpha = trial % 7 == 0 ? 255 : static_cast<int>(rng_() % 256);
    const int beta = trial % 7 == 0 ? 18 : static_cast<int>(rng_() % 19);
    int8_t tc0[4];
    for (auto& t : tc0) t = static_cast<int8_t>(static_cast<int>(rng_() % 27) - 1);
    for (const auto& [fn, slot] : normal) {
      if (c_.deblock.*fn == simd_.deblock.*fn) continue;
      EdgeBuffer a = Cut(pixels, kAt, slot.vertical, slot.luma), b = a;
      (c_.deblock.*fn)(a.pix(), a.stride, alpha, beta, tc0);
      (simd_.deblock.*fn)(b.pix(), b.stride, alpha, beta, tc0);
      ASSERT_EQ(a.samples, b.samples) << "normal filter, trial " << trial;
    }
    for (const auto& [fn, slot] : intra) {
      if (c_.deblock.*fn == simd_.deblock.*fn) continue;
      EdgeBuffer a = Cut(pixels, kAt, slot.vertical, slot.luma), b = a;
      (c_.deblock.*fn)(a.pix(), a.stride, alpha, beta);
      (simd_.deblock.*fn)(b.pix(), b.stride, alpha, beta);
      ASSERT_EQ(a.samples, b.samples) << "intra filter, trial " << trial;
    }
  }
}

TEST_P(KernelRowTest, IntraPredictionMatches) {
  // Each block with the samples it may read: the row above (for 8x8 with the eight samples left and right of
  // it, for 4x4 with the four right of it), the column left and the corner. 8x8 runs with each top-left and
  // top-right argument, 4x4 with every availability word.
  std::vector<uint8_t> plane(kStride * 40);
  for (int trial = 0; trial < 64; ++trial) {
    Fill(plane, trial % 4);
    auto check = [&](auto c, auto simd, Window block, const char* group, int slot, int arg) {
      Window a = block, b = block;
      c(a);
      simd(b);
      ASSERT_EQ(a.v, b.v) << group << " slot " << slot << " argument " << arg << " trial " << trial;
    };
    const Window block16 = CutWindow(plane, 16, 16, 1, 1, 17, 17);
    const Window block8 = CutWindow(plane, 16, 16, 8, 1, 24, 9, 8);
    const Window block4 = CutWindow(plane, 16, 16, 1, 1, 9, 5, 4);
    const Window cb = CutWindow(plane, 16, 16, 1, 1, 9, 9), cr = CutWindow(plane, 40, 24, 1, 1, 9, 9);
    for (int slot = 0; slot < kIntra16Slots; ++slot) {
      // Slot 2 is never called: the SIMD rows put the two-sided DC there, the C fill the 128 fill.
      const auto c = c_.intra16x16[slot == 2 ? kIntra16Dc : slot], s = simd_.intra16x16[slot];
      if (simd_.intra16x16[slot] != c_.intra16x16[slot])
        check([&](Window& w) { c(w.at(), w.stride); }, [&](Window& w) { s(w.at(), w.stride); }, block16, "16x16", slot,
              0);
      const auto cc = c_.intra_chroma[slot], sc = simd_.intra_chroma[slot];
      if (cc != sc) {
        Window a[2] = {cb, cr}, b[2] = {cb, cr};
        cc(a[0].at(), a[1].at(), a[0].stride);
        sc(b[0].at(), b[1].at(), b[0].stride);
        ASSERT_EQ(a[0].v, b[0].v) << "chroma slot " << slot << ", Cb, trial " << trial;
        ASSERT_EQ(a[1].v, b[1].v) << "chroma slot " << slot << ", Cr, trial " << trial;
      }
    }
    for (int slot = 0; slot < kIntra8x8Slots; ++slot) {
      const auto c = c_.intra8x8[slot], s = simd_.intra8x8[slot];
      if (c == s) continue;
      for (int arg = 0; arg < 4; ++arg) {
        const int tl = arg & 1 ? 8 : 0, tr = arg & 2 ? 4 : 0;
        check([&](Window& w) { c(w.at(), tl, tr, w.stride); }, [&](Window& w) { s(w.at(), tl, tr, w.stride); }, block8,
              "8x8", slot, arg);
      }
    }
    for (int slot = 0; slot < kIntra4x4Slots; ++slot) {
      const auto c = c_.intra4x4[slot], s = simd_.intra4x4[slot];
      if (c == s) continue;
      for (int avail = 0; avail < 16; ++avail)
        check([&](Window& w) { c(w.at(), w.stride, avail); }, [&](Window& w) { s(w.at(), w.stride, avail); }, block4,
              "4x4", slot, avail);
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
      {"AMD extended MMX with 3DNow!, which the word does not carry", cpu([](auto& c) {
         c.mmx2 = c.amd3dnow = true;
         c.vendor = "AuthenticAMD";
       }),
       AVCD_CPU_MMX | AVCD_CPU_MMX2},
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
  EXPECT_EQ(init_dsp_fxns(t, 0, cases[6].cpu), 0u);
  InstallKernels(c, 0);
  EXPECT_EQ(std::memcmp(&t, &c, sizeof(t)), 0);
}

}  // namespace
}  // namespace ovx_h264d

namespace ovx_h264d {
namespace {

// The motion-compensation primitives, each against the C helpers of its operation, in buffers of exactly
// the size the primitive may touch: the source spans the filter footprint (plus the reads the primitive is
// allowed past it) and ends with the block's last row, the destination ends with the block's last sample,
// and the eight samples right of each destination row must stay as they were.
class McPrimitiveTest : public ::testing::TestWithParam<McPrimitiveRow> {
 protected:
  void SetUp() override {
    if (!(avcd_cpu_detect(ovx_engine::DetectCpu()) & GetParam().flag))
      GTEST_SKIP() << "this processor lacks the row's set";
  }

  // A reference area of `rows` x `width` block samples with `left`, `right`, `top` and `bottom` extra.
  struct Plane {
    std::vector<uint8_t> v;
    int stride, left, top;
    const uint8_t* at() const { return v.data() + top * stride + left; }
  };
  Plane Source(int width, int rows, int left, int right, int top, int bottom, int pattern) {
    Plane p{{}, left + width + right, left, top};
    p.v.resize(static_cast<size_t>(p.stride) * (top + rows + bottom));
    for (int r = 0; r < top + rows + bottom; ++r) {
      for (int c = 0; c < p.stride; ++c) {
        uint8_t s = static_cast<uint8_t>(rng_());
        if (pattern == 1) s = 255;
        if (pattern == 2) s = (r ^ c) & 1 ? 255 : 0;
        if (pattern >= 3) {
          // 6x6 tiles that drive every centre sample at a multiple of 6 from the block's corner to the
          // limit of the intermediate sum: +33150 (pattern 3) or -33150 (pattern 4).
          const int tr = (r - top + 2 + 600) % 6, tc = (c - left + 2 + 600) % 6;
          const bool a = tr == 0 || tr == 2 || tr == 3 || tr == 5, b = tc == 0 || tc == 2 || tc == 3 || tc == 5;
          const bool high = (a && b) || (!a && !b);
          s = high == (pattern == 3) ? 255 : 0;
        }
        p.v[static_cast<size_t>(r) * p.stride + c] = s;
      }
    }
    return p;
  }
  // A destination of `rows` rows of `width` samples, eight more between rows.
  static std::vector<uint8_t> Dest(int width, int rows) {
    return std::vector<uint8_t>(static_cast<size_t>(rows - 1) * (width + 8) + width, 7);
  }
  // The C helpers over a block of any size in 8x8 (or 4x4) tiles.
  static void RefH(uint8_t* d, const uint8_t* s, int ds, int ss, int w, int rows) {
    for (int y = 0; y < rows; y += (w == 4 ? 4 : 8))
      for (int x = 0; x < w; x += 8) (w == 4 ? AvcdQpelH4x4_C : AvcdQpelH8x8_C)(d + y * ds + x, s + y * ss + x, ds, ss);
  }
  static void RefV(uint8_t* d, const uint8_t* s, int ds, int ss, int w, int rows) {
    for (int y = 0; y < rows; y += (w == 4 ? 4 : 8))
      for (int x = 0; x < w; x += 8) (w == 4 ? AvcdQpelV4x4_C : AvcdQpelV8x8_C)(d + y * ds + x, s + y * ss + x, ds, ss);
  }
  static void RefHv(uint8_t* d, const uint8_t* s, int ds, int ss, int w) {
    int16_t scratch[21 * 16];
    if (w == 16) {
      AvcdQpelHv16x16_C(d, scratch, s, ds, 16, ss);
    } else {
      (w == 4 ? AvcdQpelHv4x4_C : AvcdQpelHv8x8_C)(d, scratch, s, ds, w, ss);
    }
  }
  static void RefAvg(uint8_t* d, const uint8_t* a, const uint8_t* b, int ds, int as, int bs, int w, int rows) {
    if (w == 4) {
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 4; ++x) d[y * ds + x] = static_cast<uint8_t>((a[y * as + x] + b[y * bs + x] + 1) >> 1);
      return;
    }
    for (int x = 0; x < w; x += 8) AvcdPixelsAvg8xN_C(d + x, a + x, b + x, ds, as, bs, rows);
  }
  std::vector<uint8_t> Other(int width, int pitch, int rows) {
    std::vector<uint8_t> o(static_cast<size_t>(rows - 1) * pitch + width);
    for (auto& s : o) s = static_cast<uint8_t>(rng_());
    return o;
  }
  static bool Ssse3(const McPrimitiveRow& row) { return row.flag == AVCD_CPU_SSSE3; }
  // The columns right of the block that a first centre pass (or a centre filter built on one) reads: the
  // extended-MMX strips of four load four bytes, reaching x + W + 5, the SSE2 strips of eight (which the
  // SSSE3 centre filters share) 16 bytes, reaching x + W + 13.
  static int Pass1Right(const McPrimitiveRow& row) { return row.flag == AVCD_CPU_MMX2 ? 6 : 14; }

  std::mt19937 rng_{99};
};

TEST_P(McPrimitiveTest, MatchesTheCHelpers) {
  const McPrimitiveRow& row = GetParam();
  const int w = row.width;
  for (int pattern = 0; pattern < 5; ++pattern) {
    SCOPED_TRACE(testing::Message() << "pattern " << pattern);
    switch (row.op) {
      case McOp::kCopy:
        for (const int n : {4, 8, 16}) {
          const Plane p = Source(w, n, 0, 0, 0, 0, pattern);
          auto a = Dest(w, n), b = a;
          for (int y = 0; y < n; ++y) std::memcpy(a.data() + y * (w + 8), p.at() + y * p.stride, w);
          row.copy(b.data(), p.at(), w + 8, p.stride, n);
          ASSERT_EQ(a, b) << "rows " << n;
        }
        break;
      case McOp::kHalfH:
      case McOp::kHalfHAvg: {
        // The byte-aligned SSSE3 form loads 16 bytes from x - 2 of each 8-wide quarter.
        const Plane p = Source(w, w, 2, Ssse3(row) ? 6 : 3, 0, 0, pattern);
        auto a = Dest(w, w), b = a;
        if (row.op == McOp::kHalfH) {
          RefH(a.data(), p.at(), w + 8, p.stride, w, w);
          row.half(b.data(), p.at(), w + 8, p.stride);
        } else {
          const int pitch = w + 3;
          const auto other = Other(w, pitch, w);
          std::vector<uint8_t> t(static_cast<size_t>(w) * w);
          RefH(t.data(), p.at(), w, p.stride, w, w);
          RefAvg(a.data(), t.data(), other.data(), w + 8, w, pitch, w, w);
          row.half_avg(b.data(), p.at(), other.data(), w + 8, p.stride, pitch);
        }
        ASSERT_EQ(a, b);
        break;
      }
      case McOp::kHalfV:
      case McOp::kHalfVN:
        for (const int n : {16, 8, 4, 0}) {
          if (row.op == McOp::kHalfV && n != w) continue;
          const int rows = row.op == McOp::kHalfV ? w : n == 16 ? 16 : 8;
          const Plane p = Source(w, rows, 0, 0, 2, 3, pattern);
          auto a = Dest(w, rows), b = a;
          RefV(a.data(), p.at(), w + 8, p.stride, w, rows);
          if (row.op == McOp::kHalfV) {
            row.half(b.data(), p.at(), w + 8, p.stride);
          } else {
            row.half_vn(b.data(), p.at(), w + 8, p.stride, n);
          }
          ASSERT_EQ(a, b) << "N " << n;
        }
        break;
      case McOp::kCentre: {
        const Plane p = Source(w, w, 2, Pass1Right(row), 2, 3, pattern);
        std::vector<int16_t> mid(static_cast<size_t>(w) * row.other_pitch);
        auto a = Dest(w, w), b = a;
        RefHv(a.data(), p.at(), w + 8, p.stride, w);
        row.centre(b.data(), mid.data(), p.at(), w + 8, p.stride);
        ASSERT_EQ(a, b);
        break;
      }
      case McOp::kPass1:
      case McOp::kPass2:
        // Every first pass with every second pass of the machine: together they are the centre filter.
        for (const McPrimitiveRow& other : McPrimitiveRows()) {
          const bool pairs = row.op == McOp::kPass1 ? other.op == McOp::kPass2 : other.op == McOp::kPass1;
          if (!pairs || !(avcd_cpu_detect(ovx_engine::DetectCpu()) & other.flag)) continue;
          const McPass1Fn pass1 = row.op == McOp::kPass1 ? row.pass1 : other.pass1;
          const McPass2Fn pass2 = row.op == McOp::kPass2 ? row.pass2 : other.pass2;
          const int right = Pass1Right(row.op == McOp::kPass1 ? row : other);
          for (const int n : {8, 16}) {
            const Plane p = Source(n, n, 2, right, 2, 3, pattern);
            std::vector<int16_t> mid(static_cast<size_t>(n) * kMidPitch);
            auto a = Dest(n, n), b = a;
            RefHv(a.data(), p.at(), n + 8, p.stride, n);
            pass1(mid.data(), p.at(), p.stride, n);
            pass2(b.data(), mid.data(), n + 8, n);
            ASSERT_EQ(a, b) << "with " << other.name << ", N " << n;
          }
        }
        break;
      case McOp::kMidAvg: {
        // The intermediates of the centre filter of the same block, from index 2 (h) or 3 (m).
        const int rows = w == 4 ? 4 : 16;
        const int n = w == 4 ? 4 : 16;
        const Plane p = Source(n, n, 2, 6, 2, 3, pattern);
        std::vector<int16_t> mid(static_cast<size_t>(n) * row.other_pitch);
        std::vector<uint8_t> j(static_cast<size_t>(n) * n);
        if (w == 4) {
          for (const McPrimitiveRow& r : McPrimitiveRows())
            if (r.op == McOp::kCentre && r.width == 4) r.centre(j.data(), mid.data(), p.at(), n, p.stride);
        } else {
          for (const McPrimitiveRow& r : McPrimitiveRows())
            if (r.op == McOp::kPass1 && r.flag == AVCD_CPU_MMX2) r.pass1(mid.data(), p.at(), p.stride, n);
        }
        for (const int first : {2, 3}) {
          for (const int count : {rows, rows / 2, 2}) {
            if (w == 4 && count != 4) continue;
            const auto other = Other(w, w, count);
            // The helpers work in 4- or 8-row tiles.
            std::vector<uint8_t> h(static_cast<size_t>(w) * (count < 8 ? 8 : count));
            RefV(h.data(), p.at() + first - 2, w, p.stride, w, count < 8 && w > 4 ? 8 : count < 4 ? 4 : count);
            auto a = Dest(w, count), b = a;
            RefAvg(a.data(), h.data(), other.data(), w + 8, w, w, w, count);
            row.mid_avg(b.data(), mid.data() + first, other.data(), w + 8, w, count);
            ASSERT_EQ(a, b) << "index " << first << ", rows " << count;
          }
        }
        break;
      }
      case McOp::kAvg:
        for (const int n : {1, 3, 4, 8, 16}) {
          const Plane p = Source(w, n, 0, 0, 0, 0, pattern);
          const auto other = Other(w, row.other_pitch, n);
          auto a = Dest(w, n), b = a;
          RefAvg(a.data(), p.at(), other.data(), w + 8, p.stride, row.other_pitch, w, n);
          row.avg(b.data(), p.at(), other.data(), w + 8, p.stride, n);
          ASSERT_EQ(a, b) << "rows " << n;
        }
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(List, McPrimitiveTest, ::testing::ValuesIn(McPrimitiveRows().begin(), McPrimitiveRows().end()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(McPrimitives, RowsAreNamedOnceWithTheirTierWord) {
  std::set<std::string> names;
  for (const McPrimitiveRow& row : McPrimitiveRows()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    const std::string suffix = row.flag == AVCD_CPU_MMX     ? "_Mmx"
                               : row.flag == AVCD_CPU_MMX2  ? "_Mmx2"
                               : row.flag == AVCD_CPU_SSE2  ? "_Sse2"
                               : row.flag == AVCD_CPU_SSSE3 ? "_Ssse3"
                                                            : "?";
    const std::string name = row.name;
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix) << name;
  }
  EXPECT_EQ(names.size(), 40u);
}

}  // namespace
}  // namespace ovx_h264d
