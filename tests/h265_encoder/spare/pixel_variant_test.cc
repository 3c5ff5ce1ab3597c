// The pixel-level variants against their portable forms. Every buffer is a heap block of exactly the bytes
// a call may touch (reads that a form makes past its range are the margins named at each case), so that a
// read or write past it is caught; destinations start as noise and must equal the portable form's bytes,
// gaps between rows included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/spare/average_variants.h"
#include "h265_encoder/spare/pixel_variants.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "simd/block_costs_c.h"

namespace ovx_h265e {
namespace {

bool Has(uint32_t need) { return (SpareKernelFlags(ovx_engine::DetectCpu()) & need) == need; }

struct AlignedFree {
  void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{32}); }
};

// A heap block of exactly `size` bytes, 32-byte aligned.
class Bytes {
 public:
  explicit Bytes(size_t size) : size_(size), buf_(static_cast<uint8_t*>(::operator new (size, std::align_val_t{32}))) {}
  Bytes(const Bytes& o) : Bytes(o.size_) { std::memcpy(data(), o.data(), size_); }
  void Noise(std::mt19937& rng) {
    for (size_t i = 0; i < size_; ++i) buf_.get()[i] = static_cast<uint8_t>(rng());
  }
  uint8_t* data() { return buf_.get(); }
  const uint8_t* data() const { return buf_.get(); }
  size_t size() const { return size_; }
  bool operator==(const Bytes& o) const { return size_ == o.size_ && std::memcmp(data(), o.data(), size_) == 0; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t, AlignedFree> buf_;
};

// `rows` rows of `row` bytes, |stride| apart (upwards for a negative stride): the block's size and the
// offset of its first row.
size_t Span(int row, int rows, ptrdiff_t stride) { return static_cast<size_t>((rows - 1) * std::abs(stride) + row); }
ptrdiff_t Top(int rows, ptrdiff_t stride) { return stride < 0 ? (rows - 1) * -stride : 0; }

// Pixel content: random, all 0, all 255, alternating 0 and 255, or a few close values (equal neighbours
// are common, which the SAO categories need).
uint8_t Pixel(int kind, size_t i, std::mt19937& rng) {
  switch (kind) {
    case 1:
      return 0;
    case 2:
      return 255;
    case 3:
      return i & 1 ? 255 : 0;
    case 4:
      return static_cast<uint8_t>(100 + rng() % 3);
    default:
      return static_cast<uint8_t>(rng());
  }
}
void Paint(Bytes& b, int kind, std::mt19937& rng) {
  for (size_t i = 0; i < b.size(); ++i) b.data()[i] = Pixel(kind, i, rng);
}

struct WeightCase {
  int32_t weight, rounding, shift, offset;
};

TEST(PixelVariants, WeightPixelRowsMatchTheWeighting) {
  struct Form {
    const char* name;
    uint32_t need;
    WeightPixelFn kernel;
  };
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, isa) {#name, need, isa::name},
      H265E_VARIANT_WEIGHT_PIXEL_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  // Identity, a zero weight under every shift, saturation both ways, shifts of 32 and -1 with a negative
  // rounding term, a negative offset wrap, and random parameters.
  std::vector<WeightCase> cases = {{1, 32, 6, 0},    {0, 0, 0, 77},      {0, 0, 31, 77},
                                   {511, 0, 6, 0},   {1, 32, 6, -300},   {3, -200, 32, 5},
                                   {3, -200, -1, 5}, {7, 0x12345, 9, 0}, {511, 32767, 0, -1000000}};
  std::mt19937 rng(1301);
  for (int i = 0; i < 12; ++i)
    cases.push_back({static_cast<int32_t>(rng() % 512), static_cast<int32_t>(rng()) >> 15,
                     static_cast<int32_t>(rng() % 16), static_cast<int32_t>(rng() % 301) - 150});
  // The portable form itself: the identity gives the pixels back.
  {
    uint8_t p[16], d[16];
    for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>(17 * i);
    WeightPixelC(p, d, 16, 16, 1, 1, 32, 6, 0);
    ASSERT_EQ(std::memcmp(p, d, 16), 0);
  }
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int w : {16, 48})
      for (const ptrdiff_t stride : {ptrdiff_t{w}, ptrdiff_t{w + 7}, ptrdiff_t{-(w + 3)}})
        for (const int kind : {0, 2, 3})
          for (const WeightCase& c : cases) {
            SCOPED_TRACE(testing::Message() << w << " stride " << stride << " weight " << c.weight << " shift "
                                            << c.shift << " offset " << c.offset);
            const int h = 3;
            Bytes src(Span(w, h, stride)), got(src.size());
            Paint(src, kind, rng);
            got.Noise(rng);
            Bytes want(got);
            const ptrdiff_t top = Top(h, stride);
            WeightPixelC(src.data() + top, want.data() + top, stride, w, h, c.weight, c.rounding, c.shift, c.offset);
            f.kernel(src.data() + top, got.data() + top, stride, w, h, c.weight, c.rounding, c.shift, c.offset);
            ASSERT_TRUE(got == want);
            // In place.
            f.kernel(src.data() + top, src.data() + top, stride, w, h, c.weight, c.rounding, c.shift, c.offset);
            for (int y = 0; y < h; ++y)
              ASSERT_EQ(std::memcmp(src.data() + top + y * stride, want.data() + top + y * stride, w), 0);
          }
  }
}

TEST(PixelVariants, WeightShortMatchesThePixelFormAndKeepsHighSamples) {
  struct Form {
    const char* name;
    uint32_t need;
    WeightShortFn kernel;
  };
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, isa) {#name, need, isa::name},
      H265E_VARIANT_WEIGHT_SHORT_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1302);
  // The sample's offset comes off in 32 bits: 24576 and 32767 are large positive values, not negative ones.
  const int16_t high[2] = {24576, 32767};
  {
    uint8_t d[2];
    WeightShortC(high, d, 2, 2, 2, 1, -1, 0, 8, 0);
    EXPECT_EQ(d[0], 0);
  }
  const WeightCase cases[] = {{1, 32, 6, 0},      {-1, 0, 6, 255},     {-1, 0, 8, 0},
                              {0, 0, 3, 77},      {300, 1000, 12, -9}, {-32768, 0, 20, 5},
                              {32767, -5, 31, 0}, {5, -7, 40, 3},      {0x10002, 0x18000, 7, 1}};
  int run = 0;
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    ++run;
    SCOPED_TRACE(f.name);
    uint8_t d[2];
    f.kernel(high, d, 2, 2, 2, 1, 1, 32, 6, 0);
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 255);
    f.kernel(high, d, 2, 2, 2, 1, 1, 0, 10, 0);
    EXPECT_EQ(d[0], 32);  // 32768 >> 10
    EXPECT_EQ(d[1], 39);  // 40959 >> 10
    for (const int w : {2, 4, 6, 8, 10, 12, 14, 24})
      for (const int kind : {0, 1, 2})
        for (const WeightCase& c : cases) {
          SCOPED_TRACE(testing::Message() << "width " << w << " weight " << c.weight << " kind " << kind);
          const int h = 3;
          const ptrdiff_t ss = w + 3, ds = -(w + 5);
          std::vector<int16_t> src(Span(w, h, ss));
          for (auto& s : src) s = kind == 0 ? static_cast<int16_t>(rng()) : kind == 1 ? int16_t{-8192} : int16_t{32767};
          Bytes got(Span(w, h, ds));
          got.Noise(rng);
          Bytes want(got);
          WeightShortC(src.data(), want.data() + Top(h, ds), ss, ds, w, h, c.weight, c.rounding, c.shift, c.offset);
          f.kernel(src.data(), got.data() + Top(h, ds), ss, ds, w, h, c.weight, c.rounding, c.shift, c.offset);
          ASSERT_TRUE(got == want);
        }
  }
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
  // On samples p * 64 - 8192 the short form writes what the pixel form writes on p, for weights 0..511.
  if (Has(kFlagSse4)) {
    uint8_t pix[16], a[16], b[16];
    int16_t s[16];
    for (int i = 0; i < 16; ++i) {
      pix[i] = static_cast<uint8_t>(rng());
      s[i] = static_cast<int16_t>(pix[i] * 64 - 8192);
    }
    for (const int32_t weight : {0, 1, 100, 511}) {
      sse41::WeightPixel_Sse4(pix, a, 16, 16, 1, weight, 32, 6, 3);
      sse41::WeightShort_Sse4(s, b, 16, 16, 16, 1, weight, 32, 6, 3);
      ASSERT_EQ(std::memcmp(a, b, 16), 0) << weight;
    }
  }
}

// Five records of each block row, 16-byte aligned; the lower row optionally 4 bytes past a boundary.
struct Records {
  explicit Records(bool shift_lower) : upper(80), lower(shift_lower ? 84 : 80), lower_at(shift_lower ? 4 : 0) {}
  const ovx::simd::SsimRecord* u() const { return reinterpret_cast<const ovx::simd::SsimRecord*>(upper.data()); }
  const ovx::simd::SsimRecord* l() const {
    return reinterpret_cast<const ovx::simd::SsimRecord*>(lower.data() + lower_at);
  }
  ovx::simd::SsimRecord* record(int row, int k) {
    return reinterpret_cast<ovx::simd::SsimRecord*>((row ? lower.data() + lower_at : upper.data()) + 16 * k);
  }
  Bytes upper, lower;
  int lower_at;
};

TEST(PixelVariants, SsimAltFormsMatchTheirPortableForms) {
  struct Core {
    const char* name;
    uint32_t need;
    SsimCoreFn kernel;
  };
  const Core cores[] = {
#define H265E_TEST_ROW(name, need, isa) {#name, need, isa::name},
      H265E_VARIANT_SSIM_CORE_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  struct End {
    const char* name;
    uint32_t need;
    SsimEndFn kernel;
    bool lower_unaligned;
  };
  const End ends[] = {
#define H265E_TEST_ROW(name, need, isa, lower_unaligned) {#name, need, isa::name, lower_unaligned},
      H265E_VARIANT_SSIM_END_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1303);
  // The portable end of an all-0 picture against an all-255 one: 416 * 235963 / ((266342400 + 416) * 235963)
  // per window in single precision.
  {
    Records r(false);
    for (int row = 0; row < 2; ++row)
      for (int k = 0; k < 5; ++k) {
        *r.record(row, k) = {.sum1 = 0, .sum2 = 4080, .sumSq = 1040400, .sumProd = 0};
      }
    EXPECT_EQ(SsimEnd4Paired_C(r.u(), r.l(), 1), 1.56189685e-6f);
    EXPECT_EQ(SsimEnd4Paired_C(r.u(), r.l(), 4), 6.24758741e-6f);
  }
  for (const Core& f : cores) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const ptrdiff_t s1 : {ptrdiff_t{8}, ptrdiff_t{-13}})
      for (const int kind : {0, 1, 2, 3, 4}) {
        // Two 8x4 areas; the sums of both forms and of the portable core.
        const ptrdiff_t s2 = 21;
        Bytes a(Span(8, 4, s1)), b(Span(8, 4, s2));
        Paint(a, kind, rng);
        Paint(b, kind == 1 ? 2 : kind, rng);
        ovx::simd::SsimRecord got[2], want[2];
        std::memset(got, 0x5a, sizeof got);
        SsimCore4x4x2_C(a.data() + Top(4, s1), s1, b.data(), s2, want);
        f.kernel(a.data() + Top(4, s1), s1, b.data(), s2, got);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "kind " << kind;
        if (kind == 2) {
          ASSERT_EQ(want[1].sumSq, 2080800);
        }
      }
  }
  for (const End& f : ends) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (int trial = 0; trial < 40; ++trial) {
      // Records of two 8-bit block rows, the sums of random 4x4 blocks (identical pictures every fifth).
      Records r(f.lower_unaligned);
      const bool same = trial % 5 == 0;
      for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 5; k += 2) {
          uint8_t a[4 * 8], b[4 * 8];
          for (int i = 0; i < 32; ++i) a[i] = Pixel(trial % 4, i, rng);
          for (int i = 0; i < 32; ++i) b[i] = same ? a[i] : Pixel((trial + 1) % 5, i, rng);
          ovx::simd::SsimRecord sums[2];
          SsimCore4x4x2_C(a, 8, b, 8, sums);
          *r.record(row, k) = sums[0];
          if (k < 4) *r.record(row, k + 1) = sums[1];
        }
      for (const int count : {-3, 0, 1, 2, 3, 4, 9}) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " count " << count);
        const float got = f.kernel(r.u(), r.l(), count), want = SsimEnd4Paired_C(r.u(), r.l(), count);
        ASSERT_EQ(got, want);
        // The sequential sum of the portable end differs from the paired sum in the last bits only.
        const int kept = std::clamp(count, 0, 4);
        const float sequential = SsimEnd4_C(r.u(), r.l(), kept);
        ASSERT_LE(std::fabs(got - sequential), 2 * FLT_EPSILON * 4);
        if (same) {
          ASSERT_EQ(got, static_cast<float>(kept));
        }
      }
      // Garbage past the positions counted (here: quotients of 0 / 0 and overflowing products) is masked.
      const float two = f.kernel(r.u(), r.l(), 2);
      for (int row = 0; row < 2; ++row)
        for (int k = 3; k < 5; ++k) {
          *r.record(row, k) = {.sum1 = 0x7fff, .sum2 = -0x8000, .sumSq = INT32_MIN, .sumProd = INT32_MAX};
        }
      ASSERT_EQ(f.kernel(r.u(), r.l(), 2), two);
    }
  }
}

TEST(PixelVariants, DownscalesGiveExactMeans) {
  std::mt19937 rng(1304);
  struct RowForm {
    const char* name;
    uint32_t need;
    DownscaleRowFn kernel;
  };
  const RowForm rows[] = {
#define H265E_TEST_ROW(name, need, isa) {#name, need, isa::name},
      H265E_VARIANT_DOWNSCALE_ROW_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  for (const RowForm& f : rows) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int kind : {0, 1, 2, 3, 4}) {
      Bytes src(256), got(128);
      Paint(src, kind, rng);
      src.data()[0] = 0, src.data()[1] = 1, src.data()[254] = 254, src.data()[255] = 255;
      got.Noise(rng);
      Bytes want(got);
      DownscaleRow256x1C(want.data(), src.data());
      f.kernel(got.data(), src.data());
      ASSERT_TRUE(got == want) << kind;
      ASSERT_EQ(want.data()[0], 1);
      ASSERT_EQ(want.data()[127], 255);
    }
  }
  struct BlockForm {
    const char* name;
    uint32_t need;
    DownscaleBlockFn kernel;
  };
  const BlockForm blocks[] = {
#define H265E_TEST_ROW(name, need, isa) {#name, need, isa::name},
      H265E_VARIANT_DOWNSCALE_BLOCK_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  // Groups (a b / c d) where a mean of rounded means is one too high, and the top of the range.
  const uint8_t groups[][4] = {{0, 1, 0, 0}, {0, 1, 2, 2},         {0, 1, 1, 0},
                               {1, 1, 1, 0}, {255, 255, 255, 255}, {255, 255, 255, 254}};
  for (const BlockForm& f : blocks) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const ptrdiff_t stride : {ptrdiff_t{64}, ptrdiff_t{75}, ptrdiff_t{-64}})
      for (int trial = 0; trial < 12; ++trial) {
        Bytes src(Span(64, 64, stride)), got(1024);
        Paint(src, trial < 8 ? 0 : trial - 7, rng);
        uint8_t* top = src.data() + Top(64, stride);
        for (int g = 0; g < 6; ++g) {
          uint8_t* p = top + 2 * g * stride + 2 * g;
          p[0] = groups[g][0], p[1] = groups[g][1], p[stride] = groups[g][2], p[stride + 1] = groups[g][3];
        }
        got.Noise(rng);
        Bytes want(got);
        DownscaleBlock64x64C(want.data(), top, stride);
        f.kernel(got.data(), top, stride);
        ASSERT_TRUE(got == want) << "stride " << stride << " trial " << trial;
        const uint8_t expect[6] = {0, 1, 1, 1, 255, 255};
        for (int g = 0; g < 6; ++g) ASSERT_EQ(want.data()[33 * g], expect[g]) << g;
      }
  }
}

TEST(PixelVariants, PixelDiffRowsMatchTheResidual) {
  struct Form {
    const char* name;
    uint32_t need;
    PixelDiffFn kernel, c_form;
    int w, h;
  };
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, isa, w, h) {#name, need, isa::name, PixelDiffC<w, h>, w, h},
      H265E_VARIANT_PIXEL_DIFF_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1305);
  // The portable form against the residual of the same size: the same values in the other argument order.
  {
    uint8_t a[64], b[64];
    int16_t d1[64], d2[64];
    for (int i = 0; i < 64; ++i) a[i] = static_cast<uint8_t>(rng()), b[i] = static_cast<uint8_t>(rng());
    PixelDiffC<8, 8>(d1, 8, a, b, 8, 8);
    CalcResidual8x8_C(a, b, d2, 8, 8, 8);
    ASSERT_EQ(std::memcmp(d1, d2, sizeof d1), 0);
  }
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    const int w = f.w, h = f.h;
    const struct { ptrdiff_t ds, as, bs; } layouts[] = {{w, w, w}, {w + 5, w + 13, -(w + 1)}, {-(w + 3), -w, w + 31}};
    const int fills[][2] = {{0, 0}, {2, 1}, {1, 2}, {3, 0}, {0, 0}};
    for (const auto& l : layouts)
      for (const auto& fill : fills) {
        Bytes a(Span(w, h, l.as) + 1), b(Span(w, h, l.bs)), got(2 * Span(w, h, l.ds));
        Paint(a, fill[0], rng);
        Paint(b, fill[1], rng);
        got.Noise(rng);
        Bytes want(got);
        // The first source starts at an odd address.
        const uint8_t* pa = a.data() + 1 + Top(h, l.as);
        const uint8_t* pb = b.data() + Top(h, l.bs);
        auto* gd = reinterpret_cast<int16_t*>(got.data()) + Top(h, l.ds);
        auto* wd = reinterpret_cast<int16_t*>(want.data()) + Top(h, l.ds);
        f.c_form(wd, l.ds, pa, pb, l.as, l.bs);
        f.kernel(gd, l.ds, pa, pb, l.as, l.bs);
        ASSERT_TRUE(got == want) << "strides " << l.ds << " " << l.as << " " << l.bs;
        if (fill[0] == 2 && fill[1] == 1) {
          ASSERT_EQ(wd[(h - 1) * l.ds + w - 1], 255);
        }
        if (fill[0] == 1 && fill[1] == 2) {
          ASSERT_EQ(wd[0], -255);
        }
      }
  }
}

TEST(PixelVariants, VarRowsGiveExactSums) {
  struct Form {
    const char* name;
    uint32_t need;
    VarFn kernel, c_form;
    int n;
  };
  using ovx::simd::VarC;
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, isa, n) {#name, need, isa::name, VarC<n, n>, n},
      H265E_VARIANT_VAR_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1306);
  int skipped = 0;
  for (const Form& f : forms) {
    if (!Has(f.need)) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE(f.name);
    const int n = f.n;
    for (const ptrdiff_t stride : {ptrdiff_t{n}, ptrdiff_t{n + 3}, ptrdiff_t{-(n + 1)}})
      for (const int kind : {0, 1, 2, 3, 4, 5}) {
        Bytes b(Span(n, n, stride));
        Paint(b, kind == 5 ? 1 : kind, rng);
        const uint8_t* top = b.data() + Top(n, stride);
        if (kind == 5) b.data()[Top(n, stride) + (n - 1) * stride + n - 2] = 255;  // one pixel
        const uint64_t want = f.c_form(top, stride);
        ASSERT_EQ(f.kernel(top, stride), want) << "stride " << stride << " kind " << kind;
        if (kind == 2) {
          ASSERT_EQ(want, 255u * n * n | uint64_t{65025u} * n * n << 32);
        }
        if (kind == 5) {
          ASSERT_EQ(want, 255u | uint64_t{65025} << 32);
        }
      }
  }
  if (skipped) std::printf("%d variance variants skipped: this machine lacks XOP\n", skipped);
}

// An edge table with offsets in all of -128..127 (entry 2 zero on odd trials) and a band table.
void Table(int8_t* t, int n, int trial, std::mt19937& rng) {
  for (int i = 0; i < n; ++i) t[i] = static_cast<int8_t>(rng());
  if (n == 16 && trial % 2) t[2] = 0;
  if (trial == 0) t[0] = -128, t[4] = 127;
}
void Signs(Bytes& b, std::mt19937& rng) {
  for (size_t i = 0; i < b.size(); ++i) b.data()[i] = static_cast<uint8_t>(static_cast<int>(rng() % 3) - 1);
}
int8_t* S(Bytes& b, ptrdiff_t at = 0) { return reinterpret_cast<int8_t*>(b.data() + at); }

TEST(PixelVariants, SaoPortableFormsFollowTheCategories) {
  // Entries: below both 0, below one and equal to the other 1, flat or between 2, above one and equal 3,
  // above both 4; clipping at both ends.
  const int8_t table[16] = {-10, 20, 0, -128, 10};
  uint8_t px[3][16] = {};
  int8_t signs[16] = {};
  // Row 0 against the row above (sign row) and the row below.
  const struct {
    uint8_t p, below;
    int8_t sign_above;
    uint8_t want;
  } cases[] = {{5, 6, -1, 0}, {5, 5, -1, 25}, {5, 5, 0, 5}, {255, 254, 0, 127}, {250, 249, 1, 255}, {7, 8, 1, 7}};
  for (int i = 0; i < 6; ++i) px[0][i] = cases[i].p, px[1][i] = cases[i].below, signs[i] = cases[i].sign_above;
  SaoApplyE1C(px[0], signs, table, 16, 16);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(px[0][i], cases[i].want) << i;
    EXPECT_EQ(signs[i], cases[i].below > cases[i].p ? 1 : cases[i].below < cases[i].p ? -1 : 0) << i;
  }
  // Bands: 7 takes entry 0, 8 entry 1, 127 entry 15, 128 entry 16, 255 entry 31.
  int8_t bands[32];
  for (int i = 0; i < 32; ++i) bands[i] = static_cast<int8_t>(i + 1);
  uint8_t bo[16] = {7, 8, 127, 128, 255};
  SaoApplyBoC(bo, bands, 16, 1, 16);
  const uint8_t bo_want[5] = {8, 10, 143, 145, 255};
  EXPECT_EQ(std::memcmp(bo, bo_want, 5), 0);
  // Horizontal: the first pixel takes the passed left sign, pixel 1 the entry values of pixels 0 and 2.
  uint8_t h[2][17] = {{9, 9, 9}, {9, 9, 9}};
  const int8_t left[2] = {1, -1};
  SaoApplyE0TwoRowsC(h[0], table, 16, left, 17);
  EXPECT_EQ(h[0][0], 0);       // above the left (sign 1), equal to the right: entry 3, -128, clipped
  EXPECT_EQ(h[1][0], 9 + 20);  // below the left, equal to the right: entry 1
  EXPECT_EQ(h[0][1], 9);
}

TEST(PixelVariants, SaoEdgeRowsMatchAndWriteOnlyTheirRange) {
  std::mt19937 rng(1307);
  int8_t table[16];
  constexpr int kSaoReadPast = 8;  // how far a diagonal form's last block may read past its range
  // Horizontal: two rows of `width` and their right neighbours.
  struct E0 {
    const char* name;
    uint32_t need;
    SaoE0Fn kernel;
  };
  const E0 e0s[] = {
#define H265E_TEST_ROW(name, need, isa) {#name, need, isa::name},
      H265E_VARIANT_SAO_E0_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  for (const E0& f : e0s) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int w : {16, 48})
      for (int trial = 0; trial < 10; ++trial) {
        const ptrdiff_t stride = trial % 2 ? w + 1 : w + 9;
        Bytes got(Span(w + 1, 2, stride));
        Paint(got, trial % 5, rng);
        Bytes want(got);
        Table(table, 16, trial, rng);
        const int8_t left[2] = {static_cast<int8_t>(trial % 3 - 1), static_cast<int8_t>((trial / 3) % 3 - 1)};
        SaoApplyE0TwoRowsC(want.data(), table, w, left, stride);
        f.kernel(got.data(), table, w, left, stride);
        ASSERT_TRUE(got == want) << w << " trial " << trial;
      }
  }
  // Vertical: one or two rows, the row below, and the sign row; widths past whole blocks stay untouched.
  struct E1 {
    const char* name;
    uint32_t need;
    SaoE1Fn kernel, c_form;
    int rows;
  };
  const E1 e1s[] = {
#define H265E_TEST_ROW(name, need, isa, c_form, rows) {#name, need, isa::name, c_form, rows},
      H265E_VARIANT_SAO_E1_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  for (const E1& f : e1s) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int w : {16, 24, 48})
      for (int trial = 0; trial < 10; ++trial) {
        const ptrdiff_t stride = trial % 2 ? w : -(w + 7);
        Bytes got(Span(w, f.rows + 1, stride)), gs(static_cast<size_t>(w));
        Paint(got, trial % 5, rng);
        Signs(gs, rng);
        Bytes want(got), ws(gs);
        Table(table, 16, trial, rng);
        const ptrdiff_t top = Top(f.rows + 1, stride);
        f.c_form(want.data() + top, S(ws), table, stride, w);
        f.kernel(got.data() + top, S(gs), table, stride, w);
        ASSERT_TRUE(got == want) << w << " trial " << trial;
        ASSERT_TRUE(gs == ws) << w << " trial " << trial;
      }
  }
  // 135 degrees: the row, the row below and two sign rows. A form takes the widths whose last block ends at
  // most 8 columns past the range (for 32-pixel steps a multiple of 32, or 24 to 31 past one); that read
  // is the buffers' only margin, and writes stop at the range.
  struct E2 {
    const char* name;
    uint32_t need;
    SaoE2Fn kernel;
    int step, widest;  // widest: 0 for any width
  };
  const E2 e2s[] = {
#define H265E_TEST_ROW(name, need, isa, step, widest) {#name, need, isa::name, step, widest},
      H265E_VARIANT_SAO_E2_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  for (const E2& f : e2s) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    // Whole and partial last blocks, one block and several.
    for (const int w : {8, 11, 16, 24, 30, 32, 40, 56, 57, 64, 88})
      for (int trial = 0; trial < 8; ++trial) {
        if (f.widest != 0 && w > f.widest) continue;
        const int reach = (w + f.step - 1) / f.step * f.step;  // the end of the last block
        if (reach - w > kSaoReadPast) continue;
        const ptrdiff_t stride = reach + 1 + trial % 3;
        Bytes got(static_cast<size_t>(stride + reach + 1)), cur(static_cast<size_t>(reach)),
            gn(static_cast<size_t>(w + 1));
        Paint(got, trial % 5, rng);
        Signs(cur, rng);
        gn.Noise(rng);
        Bytes want(got), wn(gn);
        Table(table, 16, trial, rng);
        SaoApplyE2C(want.data(), S(wn), S(cur), table, w, stride);
        f.kernel(got.data(), S(gn), S(cur), table, w, stride);
        ASSERT_TRUE(got == want) << w << " trial " << trial;
        ASSERT_TRUE(gn == wn) << w << " trial " << trial;
      }
  }
  // 45 degrees: columns first + 1 to end - 1; sign entry end - 1 and pixel end keep their values.
  struct E3 {
    const char* name;
    uint32_t need;
    SaoE3Fn kernel;
    int step;
  };
  const E3 e3s[] = {
#define H265E_TEST_ROW(name, need, isa, step) {#name, need, isa::name, step},
      H265E_VARIANT_SAO_E3_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  const std::pair<int, int> ranges[] = {{0, 64}, {1, 63}, {0, 16}, {3, 12}, {5, 30}, {2, 27}, {4, 34}, {0, 90}};
  for (const E3& f : e3s) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const auto& [first, end] : ranges)
      for (int trial = 0; trial < 8; ++trial) {
        const int count = end - first - 1;
        const int reach = first + 1 + (count + f.step - 1) / f.step * f.step;  // the end of the last block
        if (reach - end > kSaoReadPast) continue;
        const ptrdiff_t stride = reach + 1 + trial % 3;
        // The row below holds the lower-left neighbours from column first on.
        Bytes got(static_cast<size_t>(stride + reach - 1)), gs(static_cast<size_t>(reach));
        Paint(got, trial % 5, rng);
        Signs(gs, rng);
        Bytes want(got), ws(gs);
        Table(table, 16, trial, rng);
        SaoApplyE3C(want.data(), S(ws), table, stride - 1, first, end);
        f.kernel(got.data(), S(gs), table, stride - 1, first, end);
        ASSERT_TRUE(got == want) << first << ".." << end << " trial " << trial;
        ASSERT_TRUE(gs == ws) << first << ".." << end << " trial " << trial;
      }
  }
}

TEST(PixelVariants, SaoBandRowsMatch) {
  struct Form {
    const char* name;
    uint32_t need;
    SaoBoFn kernel;
    int min_height;
  };
  std::mt19937 rng(1308);
  int8_t table[32];
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, isa, min_height) {#name, need, isa::name, min_height},
      H265E_VARIANT_SAO_BO_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int w : {16, 48})
      for (const int h : {1, 2, 3, 6})
        for (int trial = 0; trial < 6; ++trial) {
          if (h < f.min_height) continue;
          const ptrdiff_t stride = trial % 2 ? w : -(w + 5);
          Bytes got(Span(w, h, stride));
          Paint(got, trial % 4, rng);
          Bytes want(got);
          Table(table, 32, trial, rng);
          SaoApplyBoC(want.data() + Top(h, stride), table, w, h, stride);
          f.kernel(got.data() + Top(h, stride), table, w, h, stride);
          ASSERT_TRUE(got == want) << w << "x" << h << " trial " << trial;
        }
  }
}

TEST(AverageVariants, AddAvgRowsMatchThePortableAverage) {
  struct Form {
    const char* name;
    uint32_t need;
    AddAvgFn kernel, c_form;
    int w, h;
  };
  std::vector<Form> forms;
#define H265E_TEST_ADDAVG_ROW(name, need, isa, w, h) forms.push_back({#name, need, &isa::name, &AddAvgC<w, h>, w, h});
  H265E_VARIANT_ADDAVG_ROWS(H265E_TEST_ADDAVG_ROW)
#undef H265E_TEST_ADDAVG_ROW
  std::mt19937 rng(1309);
  // Pairs at the output thresholds and past the 16-bit range of the sum, where a wrapping sum would give
  // the opposite extreme.
  const int16_t pairs[][2] = {{16192, 0},     {16191, 0},       {-16320, 0}, {-16321, 0},
                              {0, 0},         {-64, 0},         {-65, 0},    {20000, 20000},
                              {16384, 16384}, {-20000, -20000}, {32767, 0},  {-32768, -32768}};
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    const int w = f.w, h = f.h;
    const struct { ptrdiff_t as, bs, ds; } layouts[] = {{w, w, w}, {64, w + 3, w + 5}, {-(w + 1), 32 + w, -(w + 2)}};
    for (const auto& l : layouts)
      for (int kind = 0; kind < 4; ++kind) {
        std::vector<int16_t> a(Span(w, h, l.as)), b(Span(w, h, l.bs));
        for (size_t i = 0; i < a.size(); ++i) {
          const auto& pr = pairs[(i + rng() % 3) % 12];
          const int full = static_cast<int>(rng() % 256) * 64 - 8192;
          a[i] = kind == 0 ? static_cast<int16_t>(rng()) : kind == 1 ? pr[0] : kind == 2 ? full : int16_t{-8192};
        }
        for (size_t i = 0; i < b.size(); ++i) {
          const int full = static_cast<int>(rng() % 256) * 64 - 8192;
          b[i] = kind == 0 ? static_cast<int16_t>(rng()) : kind == 1 ? int16_t{0} : kind == 2 ? full : int16_t{8128};
        }
        if (kind == 1)  // every pair once at the block's first samples
          for (int i = 0; i < std::min(w * h, 12); ++i) {
            const ptrdiff_t ya = Top(h, l.as) + (i / w) * l.as + i % w, yb = Top(h, l.bs) + (i / w) * l.bs + i % w;
            a[static_cast<size_t>(ya)] = pairs[i][0];
            b[static_cast<size_t>(yb)] = pairs[i][1];
          }
        Bytes got(Span(w, h, l.ds) + 1);
        got.Noise(rng);
        Bytes want(got);
        // The destination starts at an odd address.
        uint8_t* gd = got.data() + 1 + Top(h, l.ds);
        uint8_t* wd = want.data() + 1 + Top(h, l.ds);
        f.c_form(a.data() + Top(h, l.as), b.data() + Top(h, l.bs), wd, l.as, l.bs, l.ds);
        f.kernel(a.data() + Top(h, l.as), b.data() + Top(h, l.bs), gd, l.as, l.bs, l.ds);
        ASSERT_TRUE(got == want) << "kind " << kind << " strides " << l.as << " " << l.bs << " " << l.ds;
        if (kind == 3) {
          ASSERT_EQ(wd[0], 128);
        }
      }
  }
  // The portable average at the thresholds: 255 from 16192, 0 at -16321 and below, 128 from -64 to 0.
  {
    int16_t a[12], b[12];
    uint8_t d[12];
    for (int i = 0; i < 12; ++i) a[i] = pairs[i][0], b[i] = pairs[i][1];
    AddAvgC<12, 1>(a, b, d, 12, 12, 12);
    const uint8_t want[12] = {255, 254, 1, 0, 128, 128, 127, 255, 255, 0, 255, 0};
    ASSERT_EQ(std::memcmp(d, want, 12), 0);
  }
}

TEST(AverageVariants, LargeChromaHorizontalFiltersMatchThePortableFilters) {
  std::mt19937 rng(1310);
  struct Form {
    const char* name;
    uint32_t need;
    InterpPsExtFn ps, ps_c;
    InterpPpFn pp, pp_c;
    int w, h;
  };
  std::vector<Form> forms;
#define H265E_TEST_CHROMA_Ps(name, need, isa, w, h) \
  forms.push_back({#name, need, &isa::name, &InterpHorzPsC<4, w, h>, nullptr, nullptr, w, h});
#define H265E_TEST_CHROMA_Pp(name, need, isa, w, h) \
  forms.push_back({#name, need, nullptr, nullptr, &isa::name, &InterpHorzPpC<4, w, h>, w, h});
#define H265E_TEST_CHROMA_ROW(name, need, isa, w, h, form) H265E_TEST_CHROMA_##form(name, need, isa, w, h)
  H265E_VARIANT_CHROMA_HORZ_ROWS(H265E_TEST_CHROMA_ROW)
#undef H265E_TEST_CHROMA_ROW
#undef H265E_TEST_CHROMA_Pp
#undef H265E_TEST_CHROMA_Ps
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    const int w = f.w, h = f.h;
    for (const int idx : {0, 1, 3, 4, 5, 7})
      for (const int kind : {0, 1, 2, 3})
        for (const int ext : {0, 1}) {
          if (ext && !f.ps) continue;
          // Source columns -1 to W + 1 of rows -1 to H + 1 (the rows past the block only with the extension).
          const int rows = h + (ext ? 3 : 0);
          const ptrdiff_t ss = w + 3 + (kind & 1) * 9;
          Bytes src(Span(w + 3, rows, ss));
          Paint(src, kind, rng);
          const uint8_t* block = src.data() + 1 + (ext ? ss : 0);
          SCOPED_TRACE(testing::Message() << "fraction " << idx << " kind " << kind << " ext " << ext);
          if (f.ps) {
            const ptrdiff_t ds = w + 5;
            std::vector<int16_t> got(Span(w, rows, ds)), want(got.size());
            for (auto& v : got) v = static_cast<int16_t>(rng());
            want = got;
            f.ps_c(block, ss, want.data(), ds, idx, ext);
            f.ps(block, ss, got.data(), ds, idx, ext);
            ASSERT_EQ(got, want);
            if (kind == 2) {
              ASSERT_EQ(want[0], 8128);
            }
          } else {
            const ptrdiff_t ds = -(w + 7);
            Bytes got(Span(w, h, ds));
            got.Noise(rng);
            Bytes want(got);
            f.pp_c(block, ss, want.data() + Top(h, ds), ds, idx);
            f.pp(block, ss, got.data() + Top(h, ds), ds, idx);
            ASSERT_TRUE(got == want);
            if (idx == 0) {
              ASSERT_EQ(want.data()[Top(h, ds)], block[0]);
            }
          }
        }
  }
}

TEST(AverageVariants, WeightCoresBlendExactlyTheirWidth) {
  struct Form {
    const char* name;
    uint32_t need;
    PixelAvgWeightCoreFn kernel, c_form;
    int w;
  };
  std::vector<Form> forms;
#define H265E_TEST_WEIGHT_CORE(name, need, isa, w, body, step) \
  forms.push_back({#name, need, &isa::name, &PixelAvgWeightCoreC<w>, w});
  H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(H265E_TEST_WEIGHT_CORE)
#undef H265E_TEST_WEIGHT_CORE
  // The portable blend at its anchors: 48 of 17 and 33 is 21; 80 of 255 and 0 clips to 255.
  {
    const uint8_t a[4] = {17, 255, 0, 200}, b[4] = {33, 0, 255, 100};
    uint8_t d[4];
    PixelAvgWeightCoreC<1>(d, 1, a, 1, b, 1, 48, 1);
    EXPECT_EQ(d[0], 21);
    PixelAvgWeightCoreC<4>(d, 4, a, 4, b, 4, 80, 1);
    EXPECT_EQ(d[1], 255);
    EXPECT_EQ(d[2], 0);
    PixelAvgWeightCoreC<4>(d, 4, a, 4, b, 4, 32, 1);
    EXPECT_EQ(d[3], 150);
  }
  std::mt19937 rng(1311);
  // The domain's ends and middle, and weights out to where the byte-pair forms stay exact.
  const int32_t weights[] = {0, 64, 32, 1, 48, 63, 80, 127, -1, -63, 100};
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    const int w = f.w;
    for (const int h : {2, 6})
      for (const int32_t weight : weights)
        for (const int kind : {0, 3}) {
          SCOPED_TRACE(testing::Message() << "weight " << weight << " height " << h);
          const ptrdiff_t ds = weight % 2 ? w + 3 : -(w + 1), s0 = w + 7, s1 = -(w + 5);
          Bytes a(Span(w, h, s0)), b(Span(w, h, s1)), got(Span(w, h, ds));
          Paint(a, kind, rng);
          Paint(b, kind == 3 ? 0 : kind, rng);
          got.Noise(rng);
          Bytes want(got);
          uint8_t* pa = a.data() + Top(h, s0);
          uint8_t* pb = b.data() + Top(h, s1);
          f.c_form(want.data() + Top(h, ds), ds, pa, s0, pb, s1, weight, h);
          f.kernel(got.data() + Top(h, ds), ds, pa, s0, pb, s1, weight, h);
          ASSERT_TRUE(got == want);
          // In place over the first source.
          Bytes in_place(a);
          f.c_form(want.data() + Top(h, ds), ds, pa, s0, pb, s1, weight, h);
          f.kernel(in_place.data() + Top(h, s0), s0, in_place.data() + Top(h, s0), s0, pb, s1, weight, h);
          for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(in_place.data() + Top(h, s0) + y * s0, want.data() + Top(h, ds) + y * ds, w), 0);
        }
  }
}

}  // namespace
}  // namespace ovx_h265e
