// Known values of the primitives, through the tables of every tier this machine runs: the anchors of the
// distortion measures and transforms, the rounding rules of quantisation, intra prediction and
// interpolation, and the statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/spare/intra_fixed_table.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

using ovx::simd::Isa;

struct Tier {
  Isa isa;
  KernelTables tables;
};

const std::vector<Tier>& Tiers() {
  static const std::vector<Tier> tiers = [] {
    std::vector<Tier> t;
    const auto& machine = ovx_engine::DetectCpu();
    for (Isa isa : {Isa::kC, Isa::kSse2, Isa::kSse3, Isa::kSsse3, Isa::kSse41, Isa::kAvx, Isa::kAvx2}) {
      if (isa != Isa::kC && !ovx::simd::Supports(machine, isa)) continue;
      Tier tier{isa, {}};
      FillKernelTables(tier.tables, CpuDetect(ovx::simd::CpuUpTo(isa, machine)));
      t.push_back(tier);
    }
    return t;
  }();
  return tiers;
}

// The probe instructions agree with the engine's processor description: the vendor text of leaf 0, the
// SSE2 and SSE4.1 bits of leaf 1, the AVX2 bit of leaf 7 and, where the system saves AVX state, XCR0's SSE
// and AVX bits.
TEST(CpuProbe, AgreesWithTheProcessorDescription) {
  const ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  uint32_t a = 0, b = 0, c = 0, d = 0;
  CpuCpuid(0, &a, &b, &c, &d);
  char vendor[13] = {};
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  EXPECT_EQ(std::string(vendor), cpu.vendor);
  const uint32_t highest = a;
  CpuCpuid(1, &a, &b, &c, &d);
  EXPECT_EQ((d >> 26) & 1, cpu.sse2 ? 1u : 0u);
  EXPECT_EQ((c >> 19) & 1, cpu.sse41 ? 1u : 0u);
  if (highest >= 7) {
    // Subleaf 1 reports other features in EBX: the AVX2 bit shows that subleaf 0 was asked.
    CpuCpuid(7, &a, &b, &c, &d);
    EXPECT_EQ(((b >> 5) & 1) != 0 && cpu.avx, cpu.avx2);
    CpuCpuid(1, &a, &b, &c, &d);
  }
  if (cpu.avx) {
    ASSERT_EQ(c & (3u << 27), 3u << 27) << "AVX without OSXSAVE";
    uint32_t lo = 0, hi = 0;
    CpuXgetbv(0, &lo, &hi);
    EXPECT_EQ(lo & 6u, 6u);
  }
}

TEST(PrimitiveValues, DistortionAnchors) {
  std::vector<uint8_t> zero(64 * 64, 0), full(64 * 64, 255);
  for (const Tier& tier : Tiers()) {
    SCOPED_TRACE(std::string(ovx::simd::IsaName(tier.isa)));
    const H265E_Primitives& p = tier.tables.prim;
    EXPECT_EQ(p.Sad[kS64x64](zero.data(), 64, full.data(), 64), 1044480u);
    EXPECT_EQ(p.Satd[kS64x64](zero.data(), 64, full.data(), 64), 522240u);
    EXPECT_EQ(p.Satd[kS8x4](full.data(), 64, zero.data(), 64), 4080u);
    EXPECT_EQ(p.Ssd[0](full.data(), 64, zero.data(), 64), 266342400u);
    // One pixel off by one: every 4x4 coefficient is +-1.
    std::vector<uint8_t> one = zero;
    one[64 + 2] = 1;
    EXPECT_EQ(p.Satd[kS4x4](one.data(), 64, zero.data(), 64), 8u);
    // The largest 4x4 SATD: differences of +-255 in a sign pattern that spreads equally over all 16
    // Hadamard coefficients (x0 y0 + x1 y1 mod 2 of the bits of column x and row y).
    std::vector<uint8_t> a(16), b(16);
    for (int i = 0; i < 16; ++i) {
      const int x = i & 3, y = i >> 2;
      const bool plus = (((x & y & 1) ^ ((x >> 1) & (y >> 1) & 1))) == 0;
      a[i] = plus ? 255 : 0;
      b[i] = plus ? 0 : 255;
    }
    EXPECT_EQ(p.Satd[kS4x4](a.data(), 4, b.data(), 4), 8160u);
    // The same pattern in every 4x4 block of a 16x16 pair: the sums reach the top of the 16-bit lanes that
    // the vector forms keep them in.
    std::vector<uint8_t> big_a(256), big_b(256);
    for (int i = 0; i < 256; ++i) {
      big_a[i] = a[(i >> 4 & 3) * 4 + (i & 3)];
      big_b[i] = b[(i >> 4 & 3) * 4 + (i & 3)];
    }
    EXPECT_EQ(p.Satd[kS16x16](big_a.data(), 16, big_b.data(), 16), 130560u);
    EXPECT_EQ(p.Satd[kS16x8](big_a.data(), 16, big_b.data(), 16), 65280u);
    EXPECT_EQ(p.Satd[kS8x16](big_a.data(), 16, big_b.data(), 16), 65280u);
    EXPECT_EQ(p.Satd[kS8x8](big_a.data(), 16, big_b.data(), 16), 32640u);
    int32_t scores[4];
    p.SadX4[kS16x16](zero.data(), full.data(), zero.data(), full.data() + 1, zero.data() + 3, 64, scores);
    EXPECT_EQ(scores[0], 65280);
    EXPECT_EQ(scores[1], 0);
    EXPECT_EQ(scores[2], 65280);
    EXPECT_EQ(scores[3], 0);
  }
}

TEST(PrimitiveValues, ForwardTransformOfFlatBlocks) {
  for (const Tier& tier : Tiers()) {
    SCOPED_TRACE(std::string(ovx::simd::IsaName(tier.isa)));
    const H265E_Primitives& p = tier.tables.prim;
    for (int i = 0; i < 4; ++i) {
      const int n = 4 << i;
      for (int v : {255, -255}) {
        std::vector<int16_t> res(static_cast<size_t>(n * n), static_cast<int16_t>(v)), co(res.size(), 7);
        p.Dct[i](res.data(), co.data(), n);
        EXPECT_EQ(co[0], v * 128) << n;
        for (size_t k = 1; k < co.size(); ++k) ASSERT_EQ(co[k], 0) << n << " at " << k;
      }
    }
    std::vector<int16_t> res(16, 255), co(16);
    p.Dst4x4(res.data(), co.data(), 4);
    EXPECT_EQ(co, (std::vector<int16_t>{29168, 8919, 4339, 1928, 8919, 2727, 1327, 590, 4339, 1327, 645, 287, 1928, 590,
                                        287, 128}));
  }
}

TEST(PrimitiveValues, HalfPatternOf32x32GivesOddFrequenciesOfRowZero) {
  std::vector<int16_t> res(1024);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) res[y * 32 + x] = x < 16 ? 255 : -255;
  const int16_t expected[16] = {29389, -9817, 5993, -4335, 3379, -2741, 2486, -2295,
                                1976,  -1849, 1658, -1594, 1594, -1530, 1466, -1466};
  for (const Tier& tier : Tiers()) {
    SCOPED_TRACE(std::string(ovx::simd::IsaName(tier.isa)));
    std::vector<int16_t> co(1024, 1);
    tier.tables.prim.Dct[3](res.data(), co.data(), 32);
    for (int k = 0; k < 1024; ++k) {
      const int v = k / 32, h = k % 32;
      const int want = (v == 0 && (h & 1)) ? expected[h / 2] : 0;
      ASSERT_EQ(co[k], want) << "v " << v << " h " << h;
    }
  }
}

TEST(PrimitiveValues, InverseTransforms) {
  for (const Tier& tier : Tiers()) {
    SCOPED_TRACE(std::string(ovx::simd::IsaName(tier.isa)));
    const H265E_Primitives& p = tier.tables.prim;
    for (int i = 0; i < 4; ++i) {
      const int n = 4 << i;
      std::vector<int16_t> co(static_cast<size_t>(n * n), 0), res(co.size(), 9);
      co[0] = 64;
      p.Idct[i](co.data(), res.data(), n);
      for (int16_t r : res) ASSERT_EQ(r, 1) << n;
    }
    std::vector<int16_t> co(16, 0), res(16);
    co[0] = 64;
    p.Idst4x4(co.data(), res.data(), 4);
    EXPECT_EQ(res, (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1}));
    // The first pass clips 44798 to 32767.
    co.assign(16, 0);
    co[0] = co[4] = co[8] = 32767;
    co[12] = -32767;
    p.Idct[0](co.data(), res.data(), 4);
    const int16_t rows[4] = {512, 476, -476, 324};
    for (int r = 0; r < 16; ++r) EXPECT_EQ(res[r], rows[r / 4]) << r;
  }
}

TEST(PrimitiveValues, TransformDispatchAndSkip) {
  FillPrimitives(g_H265E_Primitives, 0);
  std::vector<int16_t> res(16, 255), co(16, 0), back(16);
  ForwardTransform(res.data(), 4, 1, 0, 1, co.data());  // skip wins over the DST
  EXPECT_EQ(co[0], 8160);
  res.assign(16, -255);
  ForwardTransform(res.data(), 4, 0, 0, 1, co.data());
  EXPECT_EQ(co[5], -8160);
  res.assign(16, 1);
  ForwardTransform(res.data(), 4, 0, 0, 1, co.data());
  EXPECT_EQ(co[3], 32);
  std::vector<int16_t> big(1024, 255), big_co(1024);
  ForwardTransform(big.data(), 32, 0, 0, 1, big_co.data());
  EXPECT_EQ(big_co[1023], 1020);
  // Intra luma 4x4 without skip takes the DST; chroma and inter take the DCT.
  res.assign(16, 255);
  ForwardTransform(res.data(), 4, 1, 0, 0, co.data());
  EXPECT_EQ(co[0], 29168);
  ForwardTransform(res.data(), 4, 1, 1, 0, co.data());
  EXPECT_EQ(co[0], 32640);
  ForwardTransform(res.data(), 4, 0, 0, 0, co.data());
  EXPECT_EQ(co[0], 32640);
  // No 64-point transform: nothing is written.
  std::vector<int16_t> huge(4096, 3), huge_out(4096, 5);
  ForwardTransform(huge.data(), 64, 0, 0, 0, huge_out.data());
  InverseTransform(huge.data(), 64, 0, 0, 0, huge_out.data());
  EXPECT_EQ(huge_out, std::vector<int16_t>(4096, 5));

  struct Case {
    int n;
    int16_t in, out;
  };
  const Case inverse[] = {{4, 8160, 255}, {4, -8160, -255}, {4, 15, 0},       {4, 16, 1},
                          {4, -16, 0},    {4, -17, -1},     {8, 32767, 2048}, {8, 32759, 2047}};
  for (const Tier& tier : Tiers()) {
    SCOPED_TRACE(std::string(ovx::simd::IsaName(tier.isa)));
    for (const Case& c : inverse) {
      std::vector<int16_t> in(static_cast<size_t>(c.n * c.n), c.in), out(in.size());
      tier.tables.prim.InvTransformSkip(in.data(), c.n, out.data());
      EXPECT_EQ(out[0], c.out) << c.n << " " << c.in;
      EXPECT_EQ(out.back(), c.out) << c.n << " " << c.in;
    }
  }
}

TEST(PrimitiveValues, QuantisationRounding) {
  FillPrimitives(g_H265E_Primitives, 0);
  struct Case {
    int n, qp;
    bool intra;
    int chroma;
    int16_t coeff, level;
  };
  const Case cases[] = {
      {4, 22, false, 0, 100, 0},        {4, 22, false, 0, 1000, 4},   {4, 22, false, 0, -1000, -4},
      {4, 22, true, 0, 1000, 4},        {32, 22, false, 0, 1000, 31}, {32, 0, true, 0, 32640, 13056},
      {32, 0, true, 0, -32640, -13056}, {4, 30, false, 1, 1000, 1},   {4, 29, false, 0, 1000, 1},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> co(static_cast<size_t>(c.n * c.n), 0), lv(co.size(), 9);
    co[0] = c.coeff;
    uint32_t count = 77;
    QuantBlock(co.data(), c.n, c.qp, 0, c.intra, c.chroma, lv.data(), &count);
    EXPECT_EQ(lv[0], c.level) << c.n << " qp " << c.qp << " " << c.coeff;
    EXPECT_EQ(count, c.level != 0 ? 1u : 0u);
  }
  std::vector<int16_t> zero(64, 0), lv(64, 3);
  uint32_t count = 5;
  QuantBlock(zero.data(), 8, 30, 0, 0, 0, lv.data(), &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(lv, zero);

  std::vector<int16_t> levels(16, 0), co(16);
  levels[0] = 4;
  levels[1] = -4;
  DequantBlock(levels.data(), 4, 0, 22, co.data());
  EXPECT_EQ(co[0], 1024);
  EXPECT_EQ(co[1], -1024);
  std::vector<int16_t> big(1024, 0), big_co(1024);
  big[0] = 13107;
  DequantBlock(big.data(), 32, 0, 0, big_co.data());
  EXPECT_EQ(big_co[0], 32767);
  // Chroma QPs 40 and 57 are used as 36 and 51.
  std::vector<int16_t> one(16, 0), a(16), b(16);
  one[0] = 1;
  DequantBlock(one.data(), 4, 1, 40, a.data());
  DequantBlock(one.data(), 4, 0, 36, b.data());
  EXPECT_EQ(a[0], b[0]);
  DequantBlock(one.data(), 4, 2, 57, a.data());
  DequantBlock(one.data(), 4, 0, 51, b.data());
  EXPECT_EQ(a[0], b[0]);

  std::vector<int16_t> last(4096, 0);
  last[4095] = -1;
  for (const Tier& tier : Tiers()) EXPECT_EQ(tier.tables.prim.LumaCu[kCu64x64].CountNonzero(last.data()), 1u);
}

TEST(PrimitiveValues, ReflectionClipsAndWorksInPlace) {
  const uint8_t a[] = {200, 10, 77, 128, 0, 0, 0, 0}, b[] = {100, 30, 77, 0, 1, 0, 0, 0};
  uint8_t out[8 * 4] = {};
  std::vector<uint8_t> first(8 * 4, 0), second(8 * 4, 0);
  std::memcpy(first.data(), a, 8);
  std::memcpy(second.data(), b, 8);
  const H265E_Primitives& p = Tiers()[0].tables.prim;
  p.Reflect[kS8x4](out, 8, first.data(), 8, second.data(), 8);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{255, 0, 77, 255, 0}));
  p.Reflect[kS8x4](first.data(), 8, first.data(), 8, second.data(), 8);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 5), (std::vector<uint8_t>{255, 0, 77, 255, 0}));
  EXPECT_EQ(p.Reflect[kS4x4], nullptr);
}

TEST(PrimitiveValues, IntraPredictionRules) {
  const H265E_Primitives& p = Tiers()[0].tables.prim;
  // A flat array predicts its value in every mode.
  for (int c = 0; c < 4; ++c) {
    const int n = 4 << c;
    std::vector<uint8_t> nb(static_cast<size_t>(4 * n + 1), 93), smooth(nb.size()), dst(static_cast<size_t>(n * n));
    p.LumaCu[c].IntraFilter(nb.data(), smooth.data());
    EXPECT_EQ(smooth, nb);
    for (int m = 0; m < kNumIntraModes; ++m) {
      for (int f = 0; f < 2; ++f) {
        p.LumaCu[c].IntraPred[m](dst.data(), n, nb.data(), m, f);
        ASSERT_EQ(dst, std::vector<uint8_t>(dst.size(), 93)) << n << " mode " << m;
      }
    }
  }
  // Mode 26's edge filter on 4x4: above[0] 200, corner 100, left 255 and 0.
  uint8_t nb[17];
  std::memset(nb, 0, sizeof nb);
  nb[0] = 100;
  for (int i = 1; i <= 8; ++i) nb[i] = 200;
  for (int j = 0; j < 8; ++j) nb[9 + j] = j % 2 ? 0 : 255;
  uint8_t dst[16];
  p.LumaCu[kCu4x4].IntraPred[26](dst, 4, nb, 26, 1);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[4], 150);
  EXPECT_EQ(dst[1], 200);
  p.LumaCu[kCu4x4].IntraPred[26](dst, 4, nb, 26, 0);
  EXPECT_EQ(dst[4], 200);
  // Mode 34 copies the above row shifted by the row number.
  for (int i = 1; i <= 8; ++i) nb[i] = static_cast<uint8_t>(10 * i);
  p.LumaCu[kCu4x4].IntraPred[34](dst, 4, nb, 34, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[y * 4 + x], nb[1 + y + 1 + x]);
  // Mode 18 at 32x32: every row is the row above shifted right by one, row 1 starting with left[0].
  std::vector<uint8_t> big(129), pred(32 * 32);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  p.LumaCu[kCu32x32].IntraPred[18](pred.data(), 32, big.data(), 18, 0);
  EXPECT_EQ(pred[32], big[65]);
  for (int y = 1; y < 32; ++y)
    for (int x = 1; x < 32; ++x) ASSERT_EQ(pred[y * 32 + x], pred[(y - 1) * 32 + x - 1]);
}

TEST(PrimitiveValues, ThreeModeIntraCosts) {
  // Edge buffer of 32-byte rows: top row 10, left column 30.
  std::vector<uint8_t> edge(32 * 9, 0), src(64 * 8);
  uint8_t* block = edge.data() + 32 + 1;
  for (int x = 0; x < 8; ++x) block[x - 32] = 10;
  for (int y = 0; y < 8; ++y) block[y * 32 - 1] = 30;
  PredIntra8x8Dc(block);
  EXPECT_EQ(block[0], 20);
  EXPECT_EQ(block[7], 10);
  EXPECT_EQ(block[7 * 32], 30);
  EXPECT_EQ(block[7 * 32 + 7], 20);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src[y * 64 + x] = 10;  // equals the vertical prediction
  uint32_t sad[3], satd[3];
  const auto before = edge;
  IntraSadX38x8_C(src.data(), block, sad);
  IntraSatdX38x8_C(src.data(), block, satd);
  EXPECT_EQ(sad[0], 16u * (10 + 0 + 20 + 10));  // against the DC quarters 20, 10, 30, 20
  EXPECT_EQ(sad[2], 0u);
  EXPECT_EQ(satd[2], 0u);
  EXPECT_EQ(sad[1], 64u * 20);
  EXPECT_EQ(edge, before);  // the neighbourhood is only read, the block area included
}

// The fixed table's planar kernels predict what the portable split-reference and neighbour-array planar
// forms predict, on random and extreme references (exact-size arrays).
TEST(PrimitiveValues, FixedTablePlanarKernels) {
  const auto& machine = ovx_engine::DetectCpu();
  std::mt19937 rng(22);
  const IntraPlanarAboveLeftFn c[4] = {&IntraPlanarAboveLeftC<4>, &IntraPlanarAboveLeftC<8>, &IntraPlanarAboveLeftC<16>,
                                       &IntraPlanarAboveLeftC<32>};
  const IntraPredFn neighbour_form[4] = {&IntraPlanarC<4>, &IntraPlanarC<8>, &IntraPlanarC<16>, &IntraPlanarC<32>};
  for (int s = 0; s < 4; ++s) {
    const int n = 4 << s;
    if (!ovx::simd::Supports(machine, s < 2 ? Isa::kSse2 : Isa::kSse41)) continue;
    SCOPED_TRACE(n);
    for (int rep = 0; rep < 12; ++rep) {
      // above[-1] .. above[2n - 1] and left[-1] .. left[2n - 1], the corner shared.
      std::vector<uint8_t> above(2 * n + 1), left(2 * n + 1), nb(4 * n + 1);
      for (size_t i = 0; i < above.size(); ++i) {
        above[i] = static_cast<uint8_t>(rep == 0 ? 255 : rep == 1 ? 0 : rep == 2 ? (i & 1) * 255 : rng());
        left[i] = static_cast<uint8_t>(rep == 0 ? 255 : rep == 1 ? 0 : rep == 2 ? (~i & 1) * 255 : rng());
      }
      left[0] = above[0];
      nb[0] = above[0];
      std::memcpy(nb.data() + 1, above.data() + 1, 2 * n);
      std::memcpy(nb.data() + 2 * n + 1, left.data() + 1, 2 * n);
      std::vector<uint8_t> got(static_cast<size_t>(n * n)), want(got.size()), from_nb(got.size());
      IntraPredFixedTable.planar[s](above.data() + 1, left.data() + 1, n, got.data());
      c[s](above.data() + 1, left.data() + 1, n, want.data());
      neighbour_form[s](from_nb.data(), n, nb.data(), 0, 0);
      ASSERT_EQ(got, want) << "rep " << rep;
      ASSERT_EQ(want, from_nb) << "rep " << rep;
    }
  }
}

// The fixed table's angular kernels predict what the portable split-reference form predicts, for every
// mode, with the edge filter on and off, on random and extreme references (exact-size arrays).
TEST(PrimitiveValues, FixedTableAngularKernels) {
  if (!ovx::simd::Supports(ovx_engine::DetectCpu(), Isa::kSsse3)) GTEST_SKIP() << "no SSSE3";
  std::mt19937 rng(23);
  const IntraAngularAboveLeftFn c[4] = {&IntraAngularAboveLeftC<4>, &IntraAngularAboveLeftC<8>,
                                        &IntraAngularAboveLeftC<16>, &IntraAngularAboveLeftC<32>};
  for (int s = 0; s < 4; ++s) {
    const int n = 4 << s;
    for (int rep = 0; rep < 6; ++rep) {
      std::vector<uint8_t> above(2 * n + 1), left(2 * n + 1);
      for (size_t i = 0; i < above.size(); ++i) {
        above[i] = static_cast<uint8_t>(rep == 0 ? 255 : rep == 1 ? 0 : rep == 2 ? (i & 1) * 255 : rng());
        left[i] = static_cast<uint8_t>(rep == 0 ? 0 : rep == 1 ? 255 : rep == 2 ? (~i & 1) * 255 : rng());
      }
      left[0] = above[0];
      for (int mode = 2; mode <= 34; ++mode) {
        for (int filter_off : {0, 1}) {
          std::vector<uint8_t> got(static_cast<size_t>(n * n)), want(got.size());
          IntraPredFixedTable.angular[s](filter_off, mode, above.data() + 1, left.data() + 1, n, got.data());
          c[s](filter_off, mode, above.data() + 1, left.data() + 1, n, want.data());
          ASSERT_EQ(got, want) << n << "x" << n << " mode " << mode << " filter off " << filter_off << " rep " << rep;
        }
      }
    }
  }
}

// The vector forms of the per-encoder pixel record (the three-mode costs and the record's own SAD forms)
// give the portable results, and the three-mode costs leave the same edge buffer, on random and extreme
// neighbours and sources (exact-size buffers).
TEST(PrimitiveValues, ThreeModeIntraCostsOfEveryTier) {
  std::mt19937 rng(21);
  const auto& machine = ovx_engine::DetectCpu();
  for (Isa isa : {Isa::kSse2, Isa::kSsse3}) {
    if (!ovx::simd::Supports(machine, isa)) continue;
    SCOPED_TRACE(std::string(ovx::simd::IsaName(isa)));
    EncoderPrimitives e{};
    e.kernel_flags = CpuDetect(ovx::simd::CpuUpTo(isa, machine));
    PixelFuncRecord pixel;
    PixelFuncInit(pixel, e);
    ASSERT_NE(pixel.IntraSadX3, &IntraSadX38x8_C);
    ASSERT_NE(pixel.IntraSatdX3, &IntraSatdX38x8_C);
    for (int rep = 0; rep < 40; ++rep) {
      // Edge buffer: the row above and the column to the left of an 8x8 block, rows 32 bytes apart.
      std::vector<uint8_t> edge(32 * 8 + 9), src(64 * 7 + 8);
      const auto value = [&](int i) { return rep < 3 ? (rep == 0 ? 0 : rep == 1 ? 255 : (i & 1) * 255) : rng() & 255; };
      for (size_t i = 0; i < edge.size(); ++i) edge[i] = static_cast<uint8_t>(value(static_cast<int>(i)));
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(value(static_cast<int>(i) + 1));
      for (IntraCostX3Fn kernel : {pixel.IntraSadX3, pixel.IntraSatdX3}) {
        const IntraCostX3Fn c = kernel == pixel.IntraSadX3 ? &IntraSadX38x8_C : &IntraSatdX38x8_C;
        std::vector<uint8_t> ek = edge, ec = edge;
        uint32_t got[3], want[3];
        kernel(src.data(), ek.data() + 33, got);
        c(src.data(), ec.data() + 33, want);
        for (int m = 0; m < 3; ++m) ASSERT_EQ(got[m], want[m]) << "rep " << rep << " mode " << m;
        ASSERT_EQ(ek, edge) << "rep " << rep;
        ASSERT_EQ(ec, edge) << "rep " << rep;
      }
      // The record's own SAD forms, over the same blocks (16-byte aligned rows for the full-sample one).
      alignas(16) uint8_t a[16 * 8], b[16 * 8];
      std::memcpy(a, src.data(), sizeof a);
      std::memcpy(b, edge.data(), sizeof b);
      ASSERT_EQ(pixel.SadFpel[kP16x8](a, 16, b, 16), (SadC<16, 8>(a, 16, b, 16)));
      std::vector<uint8_t> tall(64 * 15 + 8);  // an 8x16 source block at stride 64
      for (size_t i = 0; i < tall.size(); ++i) tall[i] = static_cast<uint8_t>(value(static_cast<int>(i) + 2));
      int32_t got4[4], want4[4];
      pixel.SadX4[kP8x16](tall.data(), edge.data(), edge.data() + 1, edge.data() + 2, edge.data() + 8, 16, got4);
      SadX48x16_C(tall.data(), edge.data(), edge.data() + 1, edge.data() + 2, edge.data() + 8, 16, want4);
      for (int n = 0; n < 4; ++n) ASSERT_EQ(got4[n], want4[n]) << "rep " << rep << " candidate " << n;
    }
  }
}

TEST(PrimitiveValues, InterpolationRules) {
  const H265E_Primitives& p = Tiers()[0].tables.prim;
  // A row of zeros with one 255, half-sample filter.
  std::vector<uint8_t> row(6 * 32, 0);
  uint8_t* r = row.data() + 32 + 8;
  r[4] = 255;
  uint8_t out[4 * 8];
  int16_t ps[4 * 8];
  p.LumaPu[kPu8x4].InterpLumaHorz(r, 32, out, 8, 2);
  p.LumaPu[kPu8x4].InterpLumaHorzPs(r, 32, ps, 8, 2, 0);
  // Output x has the 255 at offset 4 - x.
  const int want_pp[8] = {0, 16, 0, 159, 159, 0, 16, 0};
  const int want_ps[8] = {-8447, -7172, -10997, 2008, 2008, -10997, -7172, -8447};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], want_pp[x]) << x;
  for (int x = 0; x < 8; ++x) EXPECT_EQ(ps[x], want_ps[x]) << x;
  // VertSs rounds towards minus infinity: with the quarter filter, 58 * S(0) - S(-3) makes the column
  // sums -1, 63, -64 and -65.
  const int16_t at0[4] = {0, 1, -1, -1}, at3[4] = {1, -5, 6, 7}, want_ss[4] = {-1, 0, -1, -2};
  std::vector<int16_t> col(11 * 4, 0);
  for (int x = 0; x < 4; ++x) {
    col[3 * 4 + x] = at0[x];
    col[x] = at3[x];
  }
  int16_t ss[16];
  p.LumaPu[kPu4x4].InterpLumaVertSs(col.data() + 3 * 4, 4, ss, 4, 1);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(ss[x], want_ss[x]) << x;
  // Flat sources give the flat value in every form.
  std::vector<uint8_t> flat(24 * 24, 77);
  std::vector<int16_t> flat_ps(24 * 24, (77 << 6) - 8192);
  for (int idx = 1; idx < 4; ++idx) {
    uint8_t o[16 * 16];
    int16_t s[16 * 16];
    p.LumaPu[kPu16x16].InterpLumaVert(flat.data() + 3 * 24 + 3, 24, o, 16, idx);
    EXPECT_EQ(o[255], 77);
    p.LumaPu[kPu16x16].InterpLumaVertSp(flat_ps.data() + 3 * 24 + 3, 24, o, 16, idx);
    EXPECT_EQ(o[100], 77);
    p.LumaPu[kPu16x16].InterpLumaVertPs(flat.data() + 3 * 24 + 3, 24, s, 16, idx);
    EXPECT_EQ(s[17], (77 << 6) - 8192);
  }
  // Row extension: 11 rows of a 4x4 with the flag, the first from source row -3.
  std::vector<uint8_t> rows(16 * 16);
  for (int y = 0; y < 16; ++y) std::memset(rows.data() + y * 16, y * 10, 16);
  int16_t ext[11 * 4];
  p.LumaPu[kPu4x4].InterpLumaHorzPs(rows.data() + 4 * 16 + 4, 16, ext, 4, 1, 1);
  EXPECT_EQ(ext[0], (10 << 6) - 8192);
  EXPECT_EQ(ext[10 * 4], (110 << 6) - 8192);
  // The chroma half-sample impulse.
  uint8_t cout[8 * 4];
  int16_t cps[8 * 4];
  p.ChromaPu[kPu16x8].InterpChromaHorz(r, 32, cout, 8, 4);
  p.ChromaPu[kPu16x8].InterpChromaHorzPs(r, 32, cps, 8, 4, 0);
  EXPECT_EQ(cout[3], 143);
  EXPECT_EQ(cout[4], 143);
  EXPECT_EQ(cout[2], 0);
  EXPECT_EQ(cps[3], 988);
  EXPECT_EQ(cps[2], -9212);
  EXPECT_EQ(cps[0], -8192);
  // InterpLumaHv equals the two passes through a buffer of stride W.
  std::mt19937 rng(3);
  std::vector<uint8_t> src(40 * 40);
  for (auto& x : src) x = static_cast<uint8_t>(rng());
  uint8_t hv[16 * 8], two[16 * 8];
  int16_t buf[16 * 15];
  p.LumaPu[kPu16x8].InterpLumaHv(src.data() + 4 * 40 + 4, 40, hv, 16, 1, 3);
  p.LumaPu[kPu16x8].InterpLumaHorzPs(src.data() + 4 * 40 + 4, 40, buf, 16, 1, 1);
  p.LumaPu[kPu16x8].InterpLumaVertSp(buf + 3 * 16, 16, two, 16, 3);
  EXPECT_EQ(0, std::memcmp(hv, two, sizeof hv));
}

TEST(PrimitiveValues, CopiesAndAverages) {
  for (const Tier& tier : Tiers()) {
    SCOPED_TRACE(std::string(ovx::simd::IsaName(tier.isa)));
    const H265E_Primitives& p = tier.tables.prim;
    const uint8_t px[3] = {0, 128, 255};
    int16_t s[8 * 8];
    uint8_t in[8 * 8];
    for (int i = 0; i < 64; ++i) in[i] = px[i % 3];
    p.LumaPu[kPu8x8].PixelToShort(in, 8, s, 8);
    EXPECT_EQ(s[0], -8192);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 8128);
    // AddAvg of two converted blocks is their rounded mean; it clips.
    uint8_t q[64], avg[64], mean[64];
    for (int i = 0; i < 64; ++i) q[i] = static_cast<uint8_t>(in[i] == 255 ? 254 : in[i] + 1);
    int16_t t[64];
    p.LumaPu[kPu8x8].PixelToShort(q, 8, t, 8);
    p.LumaPu[kPu8x8].AddAvg(s, t, avg, 8, 8, 8);
    p.LumaPu[kPu8x8].PixelAvg(mean, 8, in, 8, q, 8, 16);
    EXPECT_EQ(0, std::memcmp(avg, mean, 64));
    int16_t low[64], high[64];
    for (int i = 0; i < 64; ++i) {
      low[i] = -9000;
      high[i] = 12000;
    }
    p.LumaPu[kPu8x8].AddAvg(low, low, avg, 8, 8, 8);
    EXPECT_EQ(avg[0], 0);
    p.LumaPu[kPu8x8].AddAvg(high, high, avg, 8, 8, 8);
    EXPECT_EQ(avg[63], 255);
    // The chroma conversions exist for every block, the 2x2 one included, in every tier.
    for (int r = 0; r < kNumMcPuSizes; ++r) EXPECT_NE(p.ChromaPu[r].PixelToShort, nullptr) << r;
  }
}

TEST(PrimitiveValues, Statistics) {
  std::vector<uint8_t> full(16 * 16, 255);
  for (const Tier& tier : Tiers()) {
    SCOPED_TRACE(std::string(ovx::simd::IsaName(tier.isa)));
    const uint64_t v = tier.tables.var.Var[kP16x16](full.data(), 16);
    EXPECT_EQ(v & 0xFFFFFFFF, 65280u);
    EXPECT_EQ(v >> 32, 16646400u);
    std::vector<uint8_t> flat(16, 9);
    EXPECT_EQ(tier.tables.var.Var[kP4x4](flat.data(), 4), 16u * 9 + (uint64_t{16 * 81} << 32));
  }
  const H265E_Primitives& p = Tiers()[0].tables.prim;
  std::vector<uint8_t> a(64 * 64), b(64 * 64);
  std::mt19937 rng(5);
  for (auto& x : a) x = static_cast<uint8_t>(rng());
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  std::vector<uint16_t> w256(64 * 64, 256), w512(64 * 64, 512);
  EXPECT_EQ(p.SsdWeighted[kS32x32](a.data(), 64, b.data(), 64, w256.data()),
            256u * p.Ssd[1](a.data(), 64, b.data(), 64));
  std::vector<uint8_t> zero(64 * 64, 0), full64(64 * 64, 255);
  EXPECT_EQ(p.SsdWeighted[kS64x64](zero.data(), 64, full64.data(), 64, w512.data()),
            uint64_t{512} * 255 * 255 * 4096);  // beyond 32 bits
  EXPECT_EQ(p.SsdWeighted[kS8x8](a.data(), 64, a.data(), 64, w512.data()), 0u);
  // Mean absolute deviation, rounded half up.
  std::vector<uint8_t> blk(64, 40);
  EXPECT_EQ(p.MeanAbsDev[kS8x8](blk.data(), 8, 8, 40), 0);
  for (int i = 0; i < 32; ++i) blk[i] = 41;
  EXPECT_EQ(p.MeanAbsDev[kS8x8](blk.data(), 8, 8, 40), 1);
  blk[31] = 40;
  EXPECT_EQ(p.MeanAbsDev[kS8x8](blk.data(), 8, 8, 40), 0);
  // Identical images give exactly one per window.
  ovx::simd::SsimRecord up[6], lo[6];
  for (int i = 0; i < 3; ++i) {
    p.SsimCore4x4x2(a.data() + 8 * i, 64, a.data() + 8 * i, 64, up + 2 * i);
    p.SsimCore4x4x2(a.data() + 256 + 8 * i, 64, a.data() + 256 + 8 * i, 64, lo + 2 * i);
  }
  EXPECT_EQ(p.SsimEnd4(up, lo, 4), 4.0f);
  EXPECT_EQ(p.SsimEnd4(up, lo, 0), 0.0f);
}

}  // namespace
}  // namespace ovx_h265e
