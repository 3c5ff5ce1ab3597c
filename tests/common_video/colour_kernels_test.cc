#include "common_video/colour/colour_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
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

// The bytes of one source row of w pixels: a packed 4:2:2 row holds whole pixel pairs of four bytes, a 32-bit
// row exactly its pixels.
size_t RowBytes(int w, int bytes_per_pixel) {
  const size_t pixels = bytes_per_pixel == 2 ? static_cast<size_t>(w + 1) / 2 * 2 : static_cast<size_t>(w);
  return pixels * static_cast<size_t>(bytes_per_pixel);
}

// How far a vector row may stray from the plain one: [below, above].
struct Drift {
  int below, above;
};
void ExpectDrift(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& simd, Drift d) {
  ASSERT_EQ(plain.size(), simd.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const int diff = simd[i] - plain[i];
    ASSERT_TRUE(diff >= -d.below && diff <= d.above)
        << "at " << i << ": " << int(simd[i]) << " against " << int(plain[i]);
  }
}

// Every row against the list's plain row, within `drift`.
template <class Fn, size_t N>
void CheckToY(const KernelRow<Fn> (&rows)[N], int bytes_per_pixel, Drift drift) {
  ForEachVariant(rows, [&](Fn plain, Fn simd, bool) {
    for (int w : kWidths) {
      for (int seed = 0; seed < 6; ++seed) {
        const Bytes src(RowBytes(w, bytes_per_pixel), Pattern(RowBytes(w, bytes_per_pixel), seed));
        const Bytes a(w), b(w);
        plain(src.data(), a.data(), w);
        simd(src.data(), b.data(), w);
        SCOPED_TRACE(testing::Message() << "width " << w << " seed " << seed);
        ExpectDrift(a.vec(), b.vec(), drift);
      }
    }
  });
}

// Two source rows; an aligned variant gets rows a multiple of 16 bytes apart.
template <class Fn, size_t N>
void CheckToUV(const KernelRow<Fn> (&rows)[N], int bytes_per_pixel, Drift drift) {
  ForEachVariant(rows, [&](Fn plain, Fn simd, bool aligned) {
    for (int w : kWidths) {
      for (int seed = 0; seed < 6; ++seed) {
        const size_t row = RowBytes(w, bytes_per_pixel);
        const size_t stride = aligned ? Up16(row) : row;
        const Bytes src(stride + row, Pattern(stride + row, seed));
        const size_t cw = static_cast<size_t>(w + 1) / 2;
        const Bytes ua(cw), va(cw), ub(cw), vb(cw);
        plain(src.data(), static_cast<ptrdiff_t>(stride), ua.data(), va.data(), w);
        simd(src.data(), static_cast<ptrdiff_t>(stride), ub.data(), vb.data(), w);
        SCOPED_TRACE(testing::Message() << "width " << w << " seed " << seed);
        ExpectDrift(ua.vec(), ub.vec(), drift);
        ExpectDrift(va.vec(), vb.vec(), drift);
      }
    }
  });
}

// The packed 4:2:2 rows give the plain bytes. The 32-bit pixel rows weigh with 7-bit luma coefficients and
// average each block in two rounded steps, as their picture entries allow. Luma loses a step or gains two
// (white is 237, not 235): the bound over every colour. Chroma is at most one below: the two rounded
// averages lift each channel's mean by 0 to 3/4, which moves the weighted sum by less than a third of a
// step, and the vector rows floor where the plain ones round.
constexpr Drift kExact{0, 0}, kLumaDrift{1, 2}, kChromaDrift{1, 0};

TEST(ColourKernels, ToYAgainstPlain) {
  CheckToY(kYuy2ToYRowRows, 2, kExact);
  CheckToY(kUyvyToYRowRows, 2, kExact);
  CheckToY(kBgraToYRowRows, 4, kLumaDrift);
  CheckToY(kRgbaToYRowRows, 4, kLumaDrift);
  CheckToY(kAbgrToYRowRows, 4, kLumaDrift);
}

TEST(ColourKernels, ToUVAgainstPlain) {
  CheckToUV(kYuy2ToUVRowRows, 2, kExact);
  CheckToUV(kUyvyToUVRowRows, 2, kExact);
  CheckToUV(kBgraToUVRowRows, 4, kChromaDrift);
  CheckToUV(kRgbaToUVRowRows, 4, kChromaDrift);
  CheckToUV(kAbgrToUVRowRows, 4, kChromaDrift);
}

// The vector rows give the plain bytes for every input, luma below 16 and chroma at both ends included.
TEST(ColourKernels, I420ToRgb32MatchesPlain) {
  for (const auto* rows : {&kI422ToBgraRowRows, &kI422ToRgbaRowRows, &kI422ToAbgrRowRows}) {
    ForEachVariant(*rows, [&](I420ToRgb32Row plain, I420ToRgb32Row simd, bool) {
      for (int w : kWidths) {
        for (int seed = 0; seed < 9; ++seed) {
          const size_t cw = static_cast<size_t>(w + 1) / 2;
          const Bytes y(w, Pattern(w, seed)), u(cw, Pattern(cw, seed + 1)), v(cw, Pattern(cw, seed * 7 + 2));
          const Bytes a(4 * static_cast<size_t>(w)), b(4 * static_cast<size_t>(w));
          plain(y.data(), u.data(), v.data(), a.data(), w);
          simd(y.data(), u.data(), v.data(), b.data(), w);
          ASSERT_EQ(a.vec(), b.vec()) << "width " << w << " seed " << seed;
        }
      }
      // Every luma value against the chroma corners and the middle, where the 16-bit sums are at their ends.
      for (const uint8_t cu : {0, 128, 255}) {
        for (const uint8_t cv : {0, 128, 255}) {
          std::vector<uint8_t> luma(256), uu(128, cu), vv(128, cv);
          for (int i = 0; i < 256; ++i) luma[i] = static_cast<uint8_t>(i);
          const Bytes a(4 * 256), b(4 * 256);
          plain(luma.data(), uu.data(), vv.data(), a.data(), 256);
          simd(luma.data(), uu.data(), vv.data(), b.data(), 256);
          ASSERT_EQ(a.vec(), b.vec()) << "U " << int(cu) << " V " << int(cv);
        }
      }
    });
  }
}

// The any-width rows each run their kernel over whole steps only, so every pixel of a vector row comes from
// the kernel: a luma row equals the kernel's bytes over the whole row (the overlapping second call rewrites
// the same values), whatever the width.
TEST(ColourKernels, AnyWidthLumaRowsEqualTheirKernel) {
  const struct {
    Rgb32ToYRow any, kernel;
    int bytes_per_pixel;
    Isa isa;
  } cases[] = {{ssse3::ARGBToYRow_AnySsse3, ssse3::BgraToYRow, 4, Isa::kSsse3},
               {ssse3::RGBAToYRow_AnySsse3, ssse3::RgbaToYRow, 4, Isa::kSsse3},
               {ssse3::ABGRToYRow_AnySsse3, ssse3::AbgrToYRow, 4, Isa::kSsse3},
               {sse2::YUY2ToYRow_AnySse2, sse2::Yuy2ToYRow, 2, Isa::kSse2},
               {sse2::UYVYToYRow_AnySse2, sse2::UyvyToYRow, 2, Isa::kSse2}};
  for (const auto& c : cases) {
    if (!Supports(DetectCpu(), c.isa)) continue;
    for (int w : kWidths) {
      const size_t bytes = static_cast<size_t>(w) * c.bytes_per_pixel;
      const Bytes src(bytes, Pattern(bytes, w)), a(w), b(w);
      c.kernel(src.data(), a.data(), w);
      c.any(src.data(), b.data(), w);
      ASSERT_EQ(a.vec(), b.vec()) << "width " << w;
    }
  }
}

// The single-pixel chroma rows read the first pixel of each pair alone; the any-width rows give the
// kernel's block means over whole steps of 16 pixels and the single-pixel chroma after them.
TEST(ColourKernels, AnyWidthChromaRowsEndWithTheSinglePixelRow) {
  // B, G, R = 0, 0, 255 then 255, 255, 255: red alone is U 90, V 240; white and black are 128.
  const uint8_t pair[8] = {0, 0, 255, 255, 255, 255, 255, 255};
  uint8_t u = 0, v = 0;
  c::ARGBToUVRow_C(pair, 0, &u, &v, 2);
  EXPECT_EQ(u, 90);
  EXPECT_EQ(v, 240);
  const uint8_t rgba[8] = {255, 255, 255, 0, 0, 0, 0, 0};
  c::RGBAToUVRow_C(rgba, 0, &u, &v, 3);  // an odd last pixel makes no chroma
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  const uint8_t abgr[8] = {9, 0, 0, 0, 9, 255, 0, 0};
  c::ABGRToUVRow_C(abgr, 0, &u, &v, 2);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);

  const struct {
    const KernelRow<Rgb32ToUVRow> (&rows)[2];
    Rgb32ToUVRow kernel;
  } families[] = {{kARGBToUVRowAnyRows, ssse3::BgraToUVRow},
                  {kRGBAToUVRowAnyRows, ssse3::RgbaToUVRow},
                  {kABGRToUVRowAnyRows, ssse3::AbgrToUVRow}};
  for (const auto& f : families) {
    ForEachVariant(f.rows, [&](Rgb32ToUVRow single, Rgb32ToUVRow any, bool) {
      for (int w : kWidths) {
        const size_t row = 4 * static_cast<size_t>(w), cw = static_cast<size_t>(w + 1) / 2;
        const Bytes src(2 * row, Pattern(2 * row, w + 3));
        const int body = w & ~15;
        std::vector<uint8_t> eu(cw, 7), ev(cw, 7);
        if (body > 0) f.kernel(src.data(), static_cast<ptrdiff_t>(row), eu.data(), ev.data(), body);
        single(src.data() + 4 * body, static_cast<ptrdiff_t>(row), eu.data() + body / 2, ev.data() + body / 2,
               w - body);
        Bytes gu(cw, std::vector<uint8_t>(cw, 7)), gv(cw, std::vector<uint8_t>(cw, 7));
        any(src.data(), static_cast<ptrdiff_t>(row), gu.data(), gv.data(), w);
        ASSERT_EQ(gu.vec(), eu) << "width " << w;
        ASSERT_EQ(gv.vec(), ev) << "width " << w;
      }
    });
  }
}

// Bottom-up 24-bit row pairs: picture row 0 from the given row, the next picture row 3 x width bytes lower,
// chroma the floored mean of the four pixels' own chroma.
TEST(ColourKernels, Rgb24TopRowsReadUpwards) {
  constexpr int kW = 5;  // an odd last column is not converted
  std::vector<uint8_t> src(3 * kW * 2, 0);
  uint8_t* top = src.data() + 3 * kW;                // the top picture row is the second in memory
  for (int i = 0; i < 4; ++i) top[3 * i + 2] = 255;  // red above black
  uint8_t y[2 * kW], u[2], v[2];
  std::fill(std::begin(y), std::end(y), uint8_t{7});
  EXPECT_EQ(c::RGB24ToI420TopRows_C(kW, 2, top, y, u, v), 2 * 2 * 3);
  EXPECT_EQ(std::vector<uint8_t>(y, y + 2 * kW), (std::vector<uint8_t>{82, 82, 82, 82, 7, 16, 16, 16, 16, 7}));
  // Red's own chroma is U 90, V 240, black's 128, 128: means of 109 and 184.
  EXPECT_EQ(u[0], 109);
  EXPECT_EQ(v[0], 184);
  EXPECT_EQ(u[1], 109);
  EXPECT_EQ(c::RGB24ToI420TopRows_C(kW, 1, top, y, u, v), 2 * 3);
  EXPECT_EQ(c::RGB24ToI420TopRows_C(0, 2, top, y, u, v), -1);
  EXPECT_EQ(c::RGB24ToI420TopRows_C(kW, 0, top, y, u, v), -1);
}

// Planar chroma halved to I420, against the formulas themselves: rows one stride apart, upwards (a bottom-up
// source) or the same row (an odd last row). The plain rows round once; the vector 4:2:2 row gives their
// bytes, the vector 4:4:4 row rounds the row average and then the column average at every width, tails
// included, so it may be one above.
TEST(ColourKernels, PlanarChromaRowsRoundUpLikeThePlainRows) {
  struct Family {
    const KernelRow<PlanarChromaRow> (&rows)[2];
    bool blocks;
  };
  const auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  for (const Family& family : {Family{kI422ToI420RowRows, false}, Family{kI444ToI420RowRows, true}}) {
    ForEachVariant(family.rows, [&](PlanarChromaRow plain, PlanarChromaRow simd, bool) {
      for (int w : kWidths) {
        for (int seed = 0; seed < 6; ++seed) {
          const size_t row = static_cast<size_t>(w);
          const Bytes src(2 * row, Pattern(2 * row, seed * 131 + w));
          const size_t out = family.blocks ? (row + 1) / 2 : row;
          for (const int direction : {1, -1, 0}) {
            SCOPED_TRACE(testing::Message() << "width " << w << " seed " << seed << " direction " << direction);
            const uint8_t* first = direction < 0 ? src.data() + row : src.data();
            const ptrdiff_t stride = direction * static_cast<ptrdiff_t>(row);
            std::vector<uint8_t> once(out), twice(out);
            for (size_t x = 0; x < out; ++x) {
              const uint8_t* a = first;
              const uint8_t* b = first + stride;
              if (!family.blocks) {
                once[x] = twice[x] = static_cast<uint8_t>(avg(a[x], b[x]));
              } else {
                const size_t x0 = 2 * x, x1 = std::min(2 * x + 1, row - 1);
                once[x] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
                twice[x] = static_cast<uint8_t>(avg(avg(a[x0], b[x0]), avg(a[x1], b[x1])));
              }
            }
            const Bytes a(out), b(out);
            plain(first, stride, a.data(), w);
            simd(first, stride, b.data(), w);
            ASSERT_EQ(a.vec(), once);
            ASSERT_EQ(b.vec(), twice);
            ExpectDrift(a.vec(), b.vec(), Drift{0, family.blocks ? 1 : 0});
          }
        }
      }
    });
  }
  // Blocks that tell the orders apart, repeated along rows whose last outputs fall to the vector row's tail
  // (38 samples: 16 outputs in the vector step and 3 after it; 31: an odd row that is all tail, its last
  // column counted twice). Upper 0, 0 over lower 1, 3: the rows first give 1 and 2, then 2; the columns
  // first 0 and 2, then 1; the single rounding 6 / 4, that is 1.
  const struct {
    uint8_t upper[2], lower[2];
    int once, twice;
  } blocks[] = {{{0, 0}, {1, 3}, 1, 2}, {{0, 0}, {0, 1}, 0, 1}, {{0, 1}, {1, 1}, 1, 1}, {{3, 1}, {0, 0}, 1, 2}};
  ForEachVariant(kI444ToI420RowRows, [&](PlanarChromaRow plain, PlanarChromaRow simd, bool) {
    for (const auto& block : blocks) {
      for (const int w : {38, 31}) {
        SCOPED_TRACE(testing::Message() << "width " << w << " block " << int(block.upper[0]) << ","
                                        << int(block.upper[1]) << " over " << int(block.lower[0]) << ","
                                        << int(block.lower[1]));
        const size_t row = static_cast<size_t>(w), out = (row + 1) / 2;
        std::vector<uint8_t> rows(2 * row);
        for (size_t i = 0; i < row; ++i) {
          rows[i] = block.upper[i % 2];
          rows[row + i] = block.lower[i % 2];
        }
        const Bytes src(2 * row, rows), a(out), b(out);
        plain(src.data(), static_cast<ptrdiff_t>(row), a.data(), w);
        simd(src.data(), static_cast<ptrdiff_t>(row), b.data(), w);
        for (size_t x = 0; x < row / 2; ++x) {
          ASSERT_EQ(a.data()[x], block.once) << "output " << x;
          ASSERT_EQ(b.data()[x], block.twice) << "output " << x;
        }
        if (w % 2 != 0) {  // the last column alone, twice: the two rows' rounded average either way
          const int last = avg(block.upper[0], block.lower[0]);
          EXPECT_EQ(a.data()[out - 1], last);
          EXPECT_EQ(b.data()[out - 1], last);
        }
      }
    }
  });
}

// Whole bottom-up 24-bit pictures, odd sizes and strides wider than the rows included. The vector form
// leaves any partial block to the plain rows and truncates elsewhere.
TEST(ColourKernels, Rgb24PictureFollowsTheVectorArithmetic) {
  ForEachVariant(kRgb24ToI420Rows, [](Rgb24ToI420Picture plain, Rgb24ToI420Picture simd, bool) {
    for (const int w : {1, 2, 3, 16, 17, 33}) {
      for (const int h : {1, 2, 3, 4, 6, 7}) {
        for (const int pad : {0, 5}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " pad " << pad);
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
          auto my = ya.vec(), mu = ua.vec(), mv = va.vec();
          for (int r = 0; r + 1 < h; r += 2) {
            for (int x = 0; x + 1 < w; x += 2) {
              int sb = 0, sg = 0, sr = 0;
              for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                  const uint8_t* p = src.data() + static_cast<size_t>(h - 1 - r - dy) * stride + 3 * (x + dx);
                  my[static_cast<size_t>(r + dy) * w + x + dx] =
                      static_cast<uint8_t>(((25 * p[0] + 129 * p[1] + 66 * p[2]) >> 8) + 16);
                  sb += p[0];
                  sg += p[1];
                  sr += p[2];
                }
              }
              const size_t c = static_cast<size_t>(r / 2) * cw + x / 2;
              mu[c] = static_cast<uint8_t>(((112 * sb - 74 * sg - 38 * sr) >> 10) + 128);
              mv[c] = static_cast<uint8_t>(((112 * sr - 94 * sg - 18 * sb) >> 10) + 128);
            }
          }
          ASSERT_EQ(yb.vec(), my);
          ASSERT_EQ(ub.vec(), mu);
          ASSERT_EQ(vb.vec(), mv);
          ExpectDrift(ya.vec(), yb.vec(), {1, 0});  // truncation instead of rounding
          // The plain chroma floors the mean of four rounded pixel values, the kernel the block's sum once.
          ExpectDrift(ua.vec(), ub.vec(), {1, 1});
          ExpectDrift(va.vec(), vb.vec(), {1, 1});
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
  EXPECT_EQ(name_of(kI422ToI420RowRows, Select(kI422ToI420RowRows, cpu)), "I422ToI420Row_Sse2");
  EXPECT_EQ(name_of(kI444ToI420RowRows, Select(kI444ToI420RowRows, cpu)), "I444ToI420Row_Sse2");
  EXPECT_EQ(name_of(kBgraToYRowRows, Select(kBgraToYRowRows, cpu, true)), "BgraToYRow_C");
  EXPECT_EQ(name_of(kI422ToAbgrRowRows, Select(kI422ToAbgrRowRows, cpu)), "I422ToAbgrRow_C");
  cpu.sse3 = cpu.ssse3 = true;
  EXPECT_EQ(name_of(kBgraToYRowRows, Select(kBgraToYRowRows, cpu)), "BgraToYRow_Ssse3");
  EXPECT_EQ(name_of(kRgbaToUVRowRows, Select(kRgbaToUVRowRows, cpu, true)), "RgbaToUVRow_Ssse3A");
  EXPECT_EQ(name_of(kI422ToBgraRowRows, Select(kI422ToBgraRowRows, cpu, true)), "I422ToBgraRow_Ssse3A");
  EXPECT_EQ(name_of(kI422ToRgbaRowRows, Select(kI422ToRgbaRowRows, cpu)), "I422ToRgbaRow_Ssse3");
  // Widths off the kernel's step take the any-width rows; the 32-bit chroma keeps its kernel.
  EXPECT_EQ(name_of(kI422ToRgbaRowRows, SelectAnyWidth(kI422ToRgbaRowRows, cpu)), "I420ToRGBARow_AnySsse3");
  EXPECT_EQ(name_of(kYuy2ToUVRowRows, SelectAnyWidth(kYuy2ToUVRowRows, cpu)), "YUY2ToUVRow_AnySse2");
  EXPECT_EQ(name_of(kAbgrToYRowRows, SelectAnyWidth(kAbgrToYRowRows, cpu)), "ABGRToYRow_AnySsse3");
  EXPECT_EQ(name_of(kRgbaToUVRowRows, SelectAnyWidth(kRgbaToUVRowRows, cpu)), "RgbaToUVRow_Ssse3");
  // The colour word selects no set beyond SSE4.1.
  cpu.sse41 = cpu.sse42 = cpu.avx = cpu.avx2 = true;
  EXPECT_EQ(name_of(kYuy2ToYRowRows, Select(kYuy2ToYRowRows, cpu)), "Yuy2ToYRow_Sse2");
  EXPECT_EQ(name_of(kI444ToI420RowRows, Select(kI444ToI420RowRows, cpu)), "I444ToI420Row_Sse2");
  EXPECT_FALSE(ColorFlagsAllow(~ColorCpuFlags{0}, Isa::kAvx2));
  EXPECT_TRUE(ColorFlagsAllow(0, Isa::kC));
}

// The studio-range reference points of the plain and the vector arithmetic.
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
  // The vector rows' own points: red is Y81 U90 V239, white Y237, and a block of one full blue pixel has
  // the mean 64 (63.75 exactly) and U 156.
  if (Supports(DetectCpu(), Isa::kSsse3)) {
    uint8_t px[64] = {};
    for (int i = 0; i < 16; ++i) {
      px[4 * i + 2] = 255;
      px[4 * i + 3] = 255;
    }
    uint8_t y[16], u[8], v[8];
    ssse3::BgraToYRow(px, y, 16);
    ssse3::BgraToUVRow(px, 0, u, v, 16);
    EXPECT_EQ(y[0], 81);
    EXPECT_EQ(u[0], 90);
    EXPECT_EQ(v[0], 239);
    std::fill(std::begin(px), std::end(px), uint8_t{255});
    ssse3::BgraToYRow(px, y, 16);
    EXPECT_EQ(y[15], 237);
    uint8_t rows[128] = {};
    rows[64 + 0] = 255;  // the second row's first pixel is blue
    ssse3::BgraToUVRow(rows, 64, u, v, 16);
    EXPECT_EQ(u[0], 156);
  }
  // Y 235 with neutral chroma gives 253 (219 x 74 >> 6): no rounding term, as displays expect.
  const uint8_t luma[2] = {235, 16}, neutral = 128;
  uint8_t out[8];
  c::I422ToBgraRow(luma, &neutral, &neutral, out, 2);
  EXPECT_EQ(out[0], 253);
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(out[4], 0);
}

// The colour word from processor descriptions: vendor and model rules, then what it lets the lists install.
TEST(ColourCpuFlags, VendorAndModelRules) {
  auto cpu = [](const char* vendor, int model, bool sse4a = false) {
    CpuInfo c;
    c.vendor = vendor;
    c.family = 6;
    c.model = model;
    c.mmx = c.mmx2 = c.sse = c.sse2 = c.sse3 = true;
    c.sse4a = sse4a;
    return c;
  };
  const ColorCpuFlags base = Mmx | Mmx2 | Sse | Sse2 | Sse3;
  struct Case {
    const char* what;
    CpuInfo cpu;
    ColorCpuFlags flags;
  };
  CpuInfo no_mmx = cpu("GenuineIntel", 15);
  no_mmx.mmx = false;
  CpuInfo atom_sse41 = cpu("GenuineIntel", 28);
  atom_sse41.ssse3 = atom_sse41.sse41 = true;
  CpuInfo sse42 = cpu("GenuineIntel", 60);
  sse42.ssse3 = sse42.sse41 = sse42.sse42 = true;
  CpuInfo line32 = cpu("GenuineIntel", 15);
  line32.cache_line_bytes = 32;
  CpuInfo amd_misaligned = cpu("AuthenticAMD", 2, true);
  amd_misaligned.misaligned_sse = true;
  CpuInfo avx = cpu("GenuineIntel", 15);
  avx.avx = true;
  const Case cases[] = {
      {"no MMX", no_mmx, 0},
      {"Intel model 13", cpu("GenuineIntel", 13), Mmx | Mmx2 | Sse | CacheLine64},
      {"Intel model 9", cpu("GenuineIntel", 9), Mmx | Mmx2 | Sse | CacheLine64},
      {"Intel model 15", cpu("GenuineIntel", 15), base | CacheLine64},
      {"Intel model 23", cpu("GenuineIntel", 23), base | Sse41Class | CacheLine64},
      {"Intel model 28", cpu("GenuineIntel", 28), base | AmdOrModel28 | Model28 | CacheLine64},
      {"Intel model 28, SSE4.1", atom_sse41,
       base | Ssse3 | Ssse3OrSse4a | Sse41 | Sse41Class | AmdOrModel28 | Model28 | CacheLine64},
      {"Intel with SSE4.2: no line size", sse42, base | Ssse3 | Ssse3OrSse4a | Sse41 | Sse41Class | Sse42},
      {"Intel, 32-byte lines", line32, base | CacheLine32},
      {"Intel with AVX", avx, base | Avx | CacheLine64},
      {"AMD with SSE4A", cpu("AuthenticAMD", 2, true), base | Sse4a | Sse41Class | Ssse3OrSse4a},
      {"AMD without SSE4A", cpu("AuthenticAMD", 2), base | AmdSse2WithoutSse4a | AmdOrModel28},
      {"AMD, misaligned SSE", amd_misaligned, base | Sse4a | Sse41Class | Ssse3OrSse4a | MisalignedSse},
      {"other vendor", cpu("SomeVendor", 13), base},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectColorCpuFlags(c.cpu), c.flags) << c.what;
  }
  // The rows follow the word: the slow-SSE2 models keep the plain packed rows and the MMX picture.
  const CpuInfo slow = cpu("GenuineIntel", 13);
  EXPECT_EQ(Select(kUyvyToYRowRows, slow), kUyvyToYRowRows[0].fn);
  EXPECT_EQ(Select(kRgb24ToI420Rows, slow), kRgb24ToI420Rows[1].fn);
  EXPECT_EQ(Select(kUyvyToYRowRows, cpu("GenuineIntel", 15)), sse2::UyvyToYRow);
  // The running machine's word is the word of its description.
  EXPECT_EQ(DetectColorCpuFlags(), DetectColorCpuFlags(DetectCpu()));
}

// The word from raw cpuid answers: the steps a description cannot reach (no leaf beyond 0, the operating
// system's register state, the extended-leaf bound, the cache descriptors of leaf 2).
TEST(ColourCpuFlags, RawAnswers) {
  auto leaves = [](const char* vendor) {
    CpuidLeaves q;
    q.cpuid = true;
    q.leaf0.eax = 2;
    std::memcpy(&q.leaf0.ebx, vendor, 4);
    std::memcpy(&q.leaf0.edx, vendor + 4, 4);
    std::memcpy(&q.leaf0.ecx, vendor + 8, 4);
    q.leaf1.eax = 0x000206A7;                      // family 6, model 42
    q.leaf1.edx = 1u << 23 | 1u << 25 | 1u << 26;  // MMX, SSE, SSE2
    q.ext0.eax = 0x80000008u;
    return q;
  };
  const ColorCpuFlags sse2 = Mmx | Mmx2 | Sse | Sse2 | Sse41Class;  // model 42 is of the SSE4.1 class
  struct Case {
    const char* what;
    CpuidLeaves q;
    ColorCpuFlags flags;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, CpuidLeaves q, ColorCpuFlags flags) { cases.push_back({what, q, flags}); };
  CpuidLeaves q = leaves("GenuineIntel");
  q.cpuid = false;
  add("no cpuid", q, 0);
  q = leaves("GenuineIntel");
  q.leaf0.eax = 0;
  add("no leaf beyond 0", q, 0);
  q = leaves("GenuineIntel");
  q.ext6.ecx = 64;
  add("line size from leaf 0x80000006", q, sse2 | CacheLine64);
  q.ext0.eax = 0x80000004u;
  add("leaf 0x80000006 beyond the highest extended leaf", q, sse2);
  q = leaves("GenuineIntel");
  q.leaf1.ecx = 1u << 27 | 1u << 28;
  q.xcr0 = 0x2;
  add("AVX without the YMM state", q, sse2);
  q.xcr0 = 0x7;
  add("AVX with the YMM state", q, sse2 | Avx);
  q = leaves("GenuineIntel");
  q.leaf1.eax = 0x00000F4A;  // family 15 + 0, model 4: no family 6 rule
  add("family 15", q, Mmx | Mmx2 | Sse | Sse2);
  q.leaf1.eax = 0x000106D0;  // family 6, extended model 1, model 13: model 29, not the slow model 13
  add("extended model", q, sse2);
  // Leaf 2: the count byte (0x01, a 32-byte descriptor's value) is no descriptor; a register with bit 31 set
  // holds none; a later byte overrides an earlier one.
  q = leaves("GenuineIntel");
  q.leaf2 = {{0x00000A01, 0, 0, 0}};
  add("descriptor 0x0A after the count", q, sse2 | CacheLine32);
  q.leaf2 = {{0x00000001, 0x80002C00, 0, 0}};
  add("register with bit 31", q, sse2);
  q.leaf2 = {{0x00000001, 0x00002C0A, 0, 0}};
  add("later descriptor overrides", q, sse2 | CacheLine64);
  q.leaf2 = {{0x0000000A, 0, 0, 0}};
  add("count byte alone", q, sse2);
  q.leaf2 = {{0x00000002, 0, 0, 0}, {0x00000002, 0, 0, 0x0A}};
  add("second query of two", q, sse2 | CacheLine32);
  q = leaves("CyrixInstead");
  q.leaf2 = {{0x00000001, 0, 0x29, 0}};
  add("Cyrix takes the line size too", q, Mmx | Mmx2 | Sse | Sse2 | CacheLine64);
  q = leaves("AuthenticAMD");
  q.ext0.eax = 0x80000000u;
  q.ext1.ecx = 1u << 6;
  add("AMD without leaf 0x80000001", q, Mmx | Mmx2 | Sse | Sse2);
  for (const auto& c : cases) EXPECT_EQ(DetectColorCpuFlags(c.q), c.flags) << c.what;

  // A description's answers carry its family and model as the processor encodes them.
  CpuInfo cpu;
  cpu.vendor = "AuthenticAMD";
  cpu.mmx = true;
  cpu.family = 23;
  cpu.model = 0x71;
  EXPECT_EQ(CpuId(cpu, 1).eax, 0x00870F10u);
  EXPECT_TRUE(CpuIdTest(cpu));
  EXPECT_FALSE(CpuIdTest(CpuInfo::Baseline()));
  EXPECT_EQ(DetectColorCpuFlags(CpuInfo::Baseline()), 0u);
}

}  // namespace
}  // namespace ovx_engine::colour
