#include "common_video/colour/colour_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace ovx_engine::colour {
namespace {

// Widths around every vector step, and the narrow ones that have only a tail.
constexpr int kWidths[] = {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 47, 64, 65, 100, 127};

// Random bytes with the extremes mixed in: every third pattern is all 0 or all 255.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  if (seed % 3 == 1) std::fill(out.begin(), out.end(), 0);
  if (seed % 3 == 2) std::fill(out.begin(), out.end(), 255);
  return out;
}

// Exactly n bytes at a 64-byte boundary, so that an aligned variant may run on them and a kernel that
// touches one byte too many fails under the sanitizer.
class Bytes {
 public:
  explicit Bytes(size_t n, const std::vector<uint8_t>& fill = {})
      : n_(n), p_(static_cast<uint8_t*>(::operator new (std::max<size_t>(n, 1), std::align_val_t{64}))) {
    std::fill(p_.get(), p_.get() + n, uint8_t{0});
    std::copy(fill.begin(), fill.begin() + static_cast<ptrdiff_t>(std::min(n, fill.size())), p_.get());
  }
  uint8_t* data() const { return p_.get(); }
  std::vector<uint8_t> vec() const { return {p_.get(), p_.get() + n_}; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{64}); }
  };
  size_t n_;
  std::unique_ptr<uint8_t, Free> p_;
};

// Calls `call(plain, variant, aligned)` for every variant the processor runs.
template <class Fn, size_t N, class Call>
void ForEachVariant(const KernelRow<Fn> (&rows)[N], Call call) {
  for (size_t i = 1; i < N; ++i) {
    if (!Supports(DetectCpu(), rows[i].isa)) {
      GTEST_LOG_(INFO) << rows[i].name << " skipped: the processor lacks its instruction set";
      continue;
    }
    SCOPED_TRACE(rows[i].name);
    call(rows[0].fn, rows[i].fn, rows[i].aligned);
  }
}

size_t Up16(size_t n) { return (n + 15) & ~size_t{15}; }

template <class Fn, size_t N>
void CheckToY(const KernelRow<Fn> (&rows)[N], int bytes_per_pixel) {
  ForEachVariant(rows, [&](Fn plain, Fn simd, bool) {
    for (int w : kWidths) {
      for (int seed = 0; seed < 6; ++seed) {
        const Bytes src(static_cast<size_t>((w + 1) / 2 * 2) * bytes_per_pixel,
                        Pattern(static_cast<size_t>((w + 1) / 2 * 2) * bytes_per_pixel, seed));
        const Bytes a(w), b(w);
        plain(src.data(), a.data(), w);
        simd(src.data(), b.data(), w);
        ASSERT_EQ(a.vec(), b.vec()) << "width " << w;
      }
    }
  });
}

// Two source rows; an aligned variant gets rows a multiple of 16 bytes apart.
template <class Fn, size_t N>
void CheckToUV(const KernelRow<Fn> (&rows)[N], int bytes_per_pixel) {
  ForEachVariant(rows, [&](Fn plain, Fn simd, bool aligned) {
    for (int w : kWidths) {
      for (int seed = 0; seed < 6; ++seed) {
        const size_t row = static_cast<size_t>((w + 1) / 2 * 2) * bytes_per_pixel;
        const size_t stride = aligned ? Up16(row) : row;
        const Bytes src(stride + row, Pattern(stride + row, seed));
        const size_t cw = static_cast<size_t>(w + 1) / 2;
        const Bytes ua(cw), va(cw), ub(cw), vb(cw);
        plain(src.data(), static_cast<ptrdiff_t>(stride), ua.data(), va.data(), w);
        simd(src.data(), static_cast<ptrdiff_t>(stride), ub.data(), vb.data(), w);
        ASSERT_EQ(ua.vec(), ub.vec()) << "width " << w;
        ASSERT_EQ(va.vec(), vb.vec()) << "width " << w;
      }
    }
  });
}

TEST(ColourKernels, PackedToYMatchesPlain) {
  CheckToY(kYuy2ToYRowRows, 2);
  CheckToY(kUyvyToYRowRows, 2);
}

TEST(ColourKernels, Rgb32ToYMatchesPlain) {
  CheckToY(kBgraToYRowRows, 4);
  CheckToY(kRgbaToYRowRows, 4);
  CheckToY(kAbgrToYRowRows, 4);
}

TEST(ColourKernels, ChromaMatchesPlain) {
  CheckToUV(kYuy2ToUVRowRows, 2);
  CheckToUV(kUyvyToUVRowRows, 2);
  CheckToUV(kBgraToUVRowRows, 4);
  CheckToUV(kRgbaToUVRowRows, 4);
  CheckToUV(kAbgrToUVRowRows, 4);
}

TEST(ColourKernels, I420ToRgb32MatchesPlain) {
  for (const auto* rows : {&kI422ToBgraRowRows, &kI422ToRgbaRowRows, &kI422ToAbgrRowRows}) {
    ForEachVariant(*rows, [&](I420ToRgb32Row plain, I420ToRgb32Row simd, bool) {
      for (int w : kWidths) {
        for (int seed = 0; seed < 9; ++seed) {
          const size_t cw = static_cast<size_t>(w + 1) / 2;
          const auto y = Pattern(w, seed), u = Pattern(cw, seed + 1), v = Pattern(cw, seed * 7 + 2);
          const Bytes a(4 * static_cast<size_t>(w)), b(4 * static_cast<size_t>(w));
          plain(y.data(), u.data(), v.data(), a.data(), w);
          simd(y.data(), u.data(), v.data(), b.data(), w);
          ASSERT_EQ(a.vec(), b.vec()) << "width " << w << " seed " << seed;
        }
      }
    });
  }
}

TEST(ColourKernels, SplitUVMatchesPlain) {
  ForEachVariant(kSplitUVRowRows, [](SplitUVRow plain, SplitUVRow simd, bool) {
    for (int n : kWidths) {
      const auto uv = Pattern(2 * n, n);
      std::vector<uint8_t> ua(n), va(n), ub(n), vb(n);
      plain(uv.data(), ua.data(), va.data(), n);
      simd(uv.data(), ub.data(), vb.data(), n);
      ASSERT_EQ(ua, ub);
      ASSERT_EQ(va, vb);
    }
  });
}

// Whole bottom-up 24-bit pictures, odd sizes and strides wider than the rows included.
TEST(ColourKernels, Rgb24PictureMatchesPlain) {
  ForEachVariant(kRgb24ToI420Rows, [](Rgb24ToI420Picture plain, Rgb24ToI420Picture simd, bool) {
    for (const int w : {1, 2, 3, 16, 17, 33}) {
      for (const int h : {1, 2, 3, 6, 7}) {
        for (const int pad : {0, 5}) {
          const size_t stride = 3 * static_cast<size_t>(w) + static_cast<size_t>(pad);
          const size_t bytes = stride * static_cast<size_t>(h - 1) + 3 * static_cast<size_t>(w);
          const Bytes src(bytes, Pattern(bytes, w * 7 + h));
          const size_t cw = static_cast<size_t>(w + 1) / 2, ch = static_cast<size_t>(h + 1) / 2;
          const Bytes ya(static_cast<size_t>(w) * h), ua(cw * ch), va(cw * ch);
          const Bytes yb(static_cast<size_t>(w) * h), ub(cw * ch), vb(cw * ch);
          plain(src.data(), static_cast<ptrdiff_t>(stride), ya.data(), w, ua.data(), static_cast<ptrdiff_t>(cw),
                va.data(), static_cast<ptrdiff_t>(cw), w, h);
          simd(src.data(), static_cast<ptrdiff_t>(stride), yb.data(), w, ub.data(), static_cast<ptrdiff_t>(cw),
               vb.data(), static_cast<ptrdiff_t>(cw), w, h);
          ASSERT_EQ(ya.vec(), yb.vec()) << w << "x" << h << " pad " << pad;
          ASSERT_EQ(ua.vec(), ub.vec()) << w << "x" << h << " pad " << pad;
          ASSERT_EQ(va.vec(), vb.vec()) << w << "x" << h << " pad " << pad;
        }
      }
    }
  });
}

// The packed 4:2:2 rows come with SSE2, the 32-bit pixel rows with SSSE3 and the bottom-up RGB24 picture
// with MMX; the aligned rows only where the call allows them.
TEST(ColourKernels, SelectionFollowsTheProcessorTier) {
  auto name_of = [](const auto& rows, auto fn) -> std::string {
    for (const auto& row : rows) {
      if (row.fn == fn) return row.name;
    }
    return "none";
  };
  CpuInfo cpu;
  EXPECT_EQ(name_of(kRgb24ToI420Rows, Select(kRgb24ToI420Rows, cpu)), "Rgb24BottomUpToI420_C");
  cpu.mmx = true;
  EXPECT_EQ(name_of(kRgb24ToI420Rows, Select(kRgb24ToI420Rows, cpu)), "Rgb24BottomUpToI420_Mmx");
  cpu.sse = cpu.sse2 = true;
  EXPECT_EQ(name_of(kYuy2ToUVRowRows, Select(kYuy2ToUVRowRows, cpu, true)), "Yuy2ToUVRow_Sse2A");
  EXPECT_EQ(name_of(kUyvyToYRowRows, Select(kUyvyToYRowRows, cpu)), "UyvyToYRow_Sse2");
  EXPECT_EQ(name_of(kBgraToYRowRows, Select(kBgraToYRowRows, cpu, true)), "BgraToYRow_C");
  EXPECT_EQ(name_of(kI422ToAbgrRowRows, Select(kI422ToAbgrRowRows, cpu)), "I422ToAbgrRow_C");
  cpu.sse3 = cpu.ssse3 = true;
  EXPECT_EQ(name_of(kBgraToYRowRows, Select(kBgraToYRowRows, cpu)), "BgraToYRow_Ssse3");
  EXPECT_EQ(name_of(kRgbaToUVRowRows, Select(kRgbaToUVRowRows, cpu, true)), "RgbaToUVRow_Ssse3A");
  EXPECT_EQ(name_of(kI422ToBgraRowRows, Select(kI422ToBgraRowRows, cpu, true)), "I422ToBgraRow_Ssse3A");
  EXPECT_EQ(name_of(kI422ToRgbaRowRows, Select(kI422ToRgbaRowRows, cpu)), "I422ToRgbaRow_Ssse3");
}

// The studio-range reference points of the one arithmetic every tier shares.
TEST(ColourKernels, ReferenceColours) {
  struct Case {
    uint8_t b, g, r;
    uint8_t y, u, v;
  } cases[] = {{0, 0, 255, 82, 90, 240},
               {0, 255, 0, 144, 54, 34},
               {255, 0, 0, 41, 240, 110},
               {255, 255, 255, 235, 128, 128},
               {0, 0, 0, 16, 128, 128}};
  for (const auto& c : cases) {
    const uint8_t px[8] = {c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
    uint8_t y[2], u, v;
    c::BgraToYRow(px, y, 2);
    c::BgraToUVRow(px, 0, &u, &v, 2);
    EXPECT_EQ(y[0], c.y);
    EXPECT_EQ(u, c.u);
    EXPECT_EQ(v, c.v);
  }
  // Y 235 with neutral chroma gives 253 (219 x 74 >> 6): no rounding term, as displays expect.
  const uint8_t luma[2] = {235, 16}, neutral = 128;
  uint8_t out[8];
  c::I422ToBgraRow(luma, &neutral, &neutral, out, 2);
  EXPECT_EQ(out[0], 253);
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(out[4], 0);
}

}  // namespace
}  // namespace ovx_engine::colour
