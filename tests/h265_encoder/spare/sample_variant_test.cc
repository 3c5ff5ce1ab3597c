// The all-angle intra predictions, the pixel statistics and the 16-bit sample moves against their portable
// forms. Every block lives in a heap buffer of exactly the elements its rows span (upwards for a negative
// stride), so that a read or write past it is caught; destinations start as noise, and a kernel's buffer
// must equal its portable form's, gaps between rows included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "h265_encoder/spare/intra_all_variants.h"
#include "h265_encoder/spare/sample_copy_variants.h"
#include "h265_encoder/spare/sea_variants.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "h265_encoder/spare/stats_variants.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

uint32_t Machine() { return SpareKernelFlags(ovx_engine::DetectCpu()); }

// Counts the rows a machine cannot run and says so once per test.
class Skips {
 public:
  bool Lacks(uint32_t need) {
    if ((Machine() & need) == need) return false;
    ++skipped_;
    return true;
  }
  ~Skips() {
    if (skipped_) std::printf("%d rows skipped: this machine lacks their instruction sets\n", skipped_);
  }

 private:
  int skipped_ = 0;
};

// h rows of w elements, |stride| elements apart, in a buffer that ends at the block's last element.
template <class T>
class Block {
 public:
  Block(int w, int h, ptrdiff_t stride)
      : stride_(stride), size_(static_cast<size_t>((std::max(h, 1) - 1) * std::abs(stride) + w)), buf_(new T[size_]) {
    top_ = buf_.get() + (stride < 0 ? (std::max(h, 1) - 1) * -stride : 0);
  }
  Block(const Block& o) : stride_(o.stride_), size_(o.size_), buf_(new T[size_]) {
    top_ = buf_.get() + (o.top_ - o.buf_.get());
    CopyFrom(o);
  }
  template <class F>
  void Fill(F value) {
    for (size_t i = 0; i < size_; ++i) buf_[i] = static_cast<T>(value());
  }
  void CopyFrom(const Block& o) { std::copy(o.buf_.get(), o.buf_.get() + size_, buf_.get()); }
  bool Same(const Block& o) const { return std::equal(buf_.get(), buf_.get() + size_, o.buf_.get()); }
  T* top() { return top_; }
  T& at(int y, int x) { return top_[y * stride_ + x]; }
  ptrdiff_t stride() const { return stride_; }

 private:
  ptrdiff_t stride_;
  size_t size_;
  std::unique_ptr<T[]> buf_;
  T* top_;
};

// Strides for a row of w elements: packed, padded, upwards.
std::vector<ptrdiff_t> Strides(int w) { return {w, w + 7, -(w + 3)}; }

// Pixel content: random, all 0, all 255, alternating 0 and 255.
auto Pixels(int kind, std::mt19937& rng) {
  return [kind, &rng, i = 0]() mutable -> int {
    ++i;
    return kind == 0 ? static_cast<int>(rng() & 255) : kind == 1 ? 0 : kind == 2 ? 255 : (i & 1) * 255;
  };
}

// ---- All-angle intra prediction ----

// Four neighbour arrays of 2N + 1 samples; each pair shares its corner.
struct Neighbours {
  explicit Neighbours(int n) : n(n) {
    for (auto& a : arrays) a.reset(new uint8_t[2 * n + 1]);
  }
  template <class F>
  void Fill(F value) {
    for (auto& a : arrays)
      for (int i = 0; i <= 2 * n; ++i) a[i] = static_cast<uint8_t>(value());
    arrays[1][0] = arrays[0][0];
    arrays[3][0] = arrays[2][0];
  }
  int n;
  std::unique_ptr<uint8_t[]> arrays[4];  // above, left, filtered above, filtered left
};

// The sixth argument of the forms that take one has no effect: each call passes 0 and then -77.
template <class Fn>
void CheckIntraAll(Fn kernel, std::type_identity_t<Fn> c_form, int n, std::mt19937& rng) {
  Neighbours nb(n);
  const size_t bytes = static_cast<size_t>(kIntraAllAngularModes) * n * n;
  std::unique_ptr<uint8_t[]> got(new uint8_t[bytes]), want(new uint8_t[bytes]);
  const auto call = [&nb](Fn f, uint8_t* out, int32_t sixth) {
    if constexpr (std::is_same_v<Fn, IntraAllAngularFn>) {
      f(out, nb.arrays[0].get(), nb.arrays[1].get(), nb.arrays[2].get(), nb.arrays[3].get(), sixth);
    } else {
      f(out, nb.arrays[0].get(), nb.arrays[1].get(), nb.arrays[2].get(), nb.arrays[3].get());
    }
  };
  for (const int32_t sixth : {0, -77}) {
    if (sixth && !std::is_same_v<Fn, IntraAllAngularFn>) break;
    for (int kind = 0; kind < 6; ++kind) {
      if (kind < 4)
        nb.Fill(Pixels(kind, rng));
      else  // the corner against the rest, both ways, which the smoothing clips
        nb.Fill([&, i = 0]() mutable { return (i++ % (2 * n + 1) == 0) == (kind == 4) ? 255 : 0; });
      for (size_t i = 0; i < bytes; ++i) got[i] = want[i] = static_cast<uint8_t>(rng());
      call(c_form, want.get(), sixth);
      call(kernel, got.get(), sixth);
      ASSERT_TRUE(std::equal(got.get(), got.get() + bytes, want.get())) << "content " << kind << " sixth " << sixth;
    }
  }
}

TEST(SampleVariants, IntraAllAngularGivesEveryModeOfThePortableForm) {
  Skips skips;
  std::mt19937 rng(4101);
#define H265E_TEST_INTRA_ALL_ROW(name, ns, need, c_form, n) \
  if (!skips.Lacks(need)) {                                 \
    SCOPED_TRACE(#name);                                    \
    CheckIntraAll(&ns::name, c_form, n, rng);               \
  }
  H265E_VARIANT_INTRA_ALL_ROWS(H265E_TEST_INTRA_ALL_ROW)
#undef H265E_TEST_INTRA_ALL_ROW
  if (!skips.Lacks(kFlagSse4)) {
    // Of the unsmoothed arrays the 32x32 form reads only samples 1 to 32: they may end there.
    Neighbours nb(32);
    nb.Fill([&] { return rng(); });
    std::unique_ptr<uint8_t[]> above(new uint8_t[33]), left(new uint8_t[33]);
    std::copy(nb.arrays[0].get(), nb.arrays[0].get() + 33, above.get());
    std::copy(nb.arrays[1].get(), nb.arrays[1].get() + 33, left.get());
    std::vector<uint8_t> got(33 * 1024), want(33 * 1024);
    IntraAllAngles32x32_C(want.data(), nb.arrays[0].get(), nb.arrays[1].get(), nb.arrays[2].get(), nb.arrays[3].get());
    IntraAllAngles32x32_Sse4(got.data(), above.get(), left.get(), nb.arrays[2].get(), nb.arrays[3].get());
    EXPECT_EQ(got, want);
  }
}

// The portable form against values worked out from the H.265 process.
TEST(SampleVariants, IntraAllAngularPortableFormRoundsAndSmooths) {
  Neighbours nb(4);
  uint8_t out[33 * 16];
  const auto run = [&] {
    IntraAllAngularC<4>(out, nb.arrays[0].get(), nb.arrays[1].get(), nb.arrays[2].get(), nb.arrays[3].get(), 0);
  };
  // Mode 3, stored row 0 weights left samples 1 and 2 by 6 and 26.
  for (const auto& [l1, l2, want] : {std::tuple{0, 1, 1}, {1, 0, 0}, {100, 200, 181}}) {
    nb.Fill([] { return 0; });
    nb.arrays[1][1] = static_cast<uint8_t>(l1);
    nb.arrays[1][2] = static_cast<uint8_t>(l2);
    run();
    EXPECT_EQ(out[(3 - 2) * 16], want) << l1 << ", " << l2;
  }
  // Mode 10 smooths its first stored column against the above row, rounding the half downwards.
  nb.Fill([] { return 0; });
  nb.arrays[0][0] = nb.arrays[1][0] = 255;
  nb.arrays[1][1] = 200;
  run();
  for (int r = 0; r < 4; ++r) EXPECT_EQ(out[(10 - 2) * 16 + r * 4], 72);
  // Stored row r of mode 2 is left samples r + 2 onwards.
  nb.Fill([i = 0]() mutable { return i++; });
  run();
  for (int r = 0; r < 4; ++r) EXPECT_EQ(out[r * 4], nb.arrays[1][r + 2]);
}

// ---- Pixel statistics ----

TEST(SampleVariants, PixelSumDiffW8SumsExactlyTheRowsAsked) {
  Skips skips;
  std::mt19937 rng(4103);
  struct Row {
    const char* name;
    uint32_t need;
    PixelSumDiffW8Fn kernel;
  };
#define H265E_TEST_PSD_ROW(name, ns, need, c_form, w, h) {#name, need, &ns::name},
  const Row rows[] = {H265E_VARIANT_PIXEL_SUM_DIFF_ROWS(H265E_TEST_PSD_ROW)};
#undef H265E_TEST_PSD_ROW
  for (const Row& r : rows) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    for (const int height : {1, 2, 3, 5, 6, 16, 32, 64})
      for (const ptrdiff_t stride : Strides(8))
        for (int kind = 0; kind < 4; ++kind) {
          Block<uint8_t> a(8, height, stride), b(8, height, 13);
          a.Fill(Pixels(kind, rng));
          b.Fill(Pixels(kind == 2 ? 1 : 0, rng));
          const uint32_t want = PixelSumDiffW8C(a.top(), a.stride(), b.top(), b.stride(), height);
          ASSERT_EQ(r.kernel(a.top(), a.stride(), b.top(), b.stride(), height), want) << height << " rows";
          ASSERT_EQ(r.kernel(b.top(), b.stride(), a.top(), a.stride(), height), want) << "exchanged";
          if (kind == 2 && height == 16) {
            ASSERT_EQ(want, 32640u);
          }
          if (kind == 2 && height == 32) {
            ASSERT_EQ(want, 65280u);  // exact: 16-bit sums would wrap to 256
          }
        }
    // 8 x 32 pixels of 128 against 0: a difference of exactly 32768; no row for heights below 1.
    Block<uint8_t> a(8, 32, 8), b(8, 32, 8);
    a.Fill([] { return 128; });
    b.Fill([] { return 0; });
    EXPECT_EQ(r.kernel(a.top(), 8, b.top(), 8, 32), 32768u);
    EXPECT_EQ(r.kernel(b.top(), 8, a.top(), 8, 32), 32768u);
    EXPECT_EQ(r.kernel(a.top(), 8, b.top(), 8, 0), 0u);
    EXPECT_EQ(r.kernel(a.top(), 8, b.top(), 8, -4), 0u);
  }
}

TEST(SampleVariants, DiffVarGivesThePortableSumAndVariance) {
  Skips skips;
  std::mt19937 rng(4104);
  struct Row {
    const char* name;
    uint32_t need;
    DiffVarFn kernel, c_form;
    int h;
  };
  std::vector<Row> rows;
#define H265E_TEST_DIFF_VAR_ROW(name, ns, need, c_form, w, h) rows.push_back({#name, need, &ns::name, c_form, h});
  H265E_VARIANT_DIFF_VAR_ROWS(H265E_TEST_DIFF_VAR_ROW)
#undef H265E_TEST_DIFF_VAR_ROW
  for (const Row& r : rows) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    for (const ptrdiff_t stride : Strides(8))
      for (const auto& [ka, kb] : {std::pair{0, 0}, {0, 0}, {2, 1}, {1, 2}, {3, 0}, {3, 2}}) {
        Block<uint8_t> a(8, r.h, stride), b(8, r.h, -(8 + 11));
        a.Fill(Pixels(ka, rng));
        b.Fill(Pixels(kb, rng));
        uint32_t got_ssd = 1, want_ssd = 2;
        const uint32_t want = r.c_form(a.top(), a.stride(), b.top(), b.stride(), &want_ssd);
        ASSERT_EQ(r.kernel(a.top(), a.stride(), b.top(), b.stride(), &got_ssd), want);
        ASSERT_EQ(got_ssd, want_ssd);
        ASSERT_EQ(r.kernel(b.top(), b.stride(), a.top(), a.stride(), &got_ssd), want) << "exchanged";
      }
    // A single pixel 12 apart: Q = 144, less 144 >> 6 or >> 7.
    Block<uint8_t> a(8, r.h, 8), b(8, r.h, 8);
    a.Fill([] { return 50; });
    b.Fill([] { return 50; });
    b.at(r.h - 1, 7) = 62;
    uint32_t ssd = 0;
    EXPECT_EQ(r.kernel(a.top(), 8, b.top(), 8, &ssd), r.h == 8 ? 142u : 143u);
    EXPECT_EQ(ssd, 144u);
  }
}

TEST(SampleVariants, VarLoopGivesThePortableSums) {
  Skips skips;
  std::mt19937 rng(4105);
  struct Row {
    const char* name;
    uint32_t need;
    VarLoopFn kernel, c_form;
    int w, h;
  };
  std::vector<Row> rows;
#define H265E_TEST_VAR_LOOP_ROW(name, ns, need, c_form, w, h) rows.push_back({#name, need, &ns::name, c_form, w, h});
  H265E_VARIANT_VAR_LOOP_ROWS(H265E_TEST_VAR_LOOP_ROW)
#undef H265E_TEST_VAR_LOOP_ROW
  for (const Row& r : rows) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    for (const ptrdiff_t stride : {ptrdiff_t{r.w}, ptrdiff_t{48}, ptrdiff_t{-32}})
      for (int kind = 0; kind < 4; ++kind) {
        Block<uint8_t> p(r.w, r.h, stride);
        p.Fill(Pixels(kind, rng));
        ASSERT_EQ(r.kernel(p.top(), p.stride()), r.c_form(p.top(), p.stride())) << "content " << kind;
        if (kind == 2) {
          const uint64_t n = static_cast<uint64_t>(r.w) * r.h;
          ASSERT_EQ(r.kernel(p.top(), p.stride()), n * 255 | (n * 255 * 255) << 32);
        }
      }
  }
}

TEST(SampleVariants, SsdInterleavedUvAccumulatesBothChannelsIn64Bits) {
  Skips skips;
  std::mt19937 rng(4106);
  struct Row {
    const char* name;
    uint32_t need;
    SsdInterleavedUvFn kernel;
    int unit;
  };
  std::vector<Row> rows;
#define H265E_TEST_SSD_UV_ROW(name, ns, need, c_form, unit, h) rows.push_back({#name, need, &ns::name, unit});
  H265E_VARIANT_SSD_UV_ROWS(H265E_TEST_SSD_UV_ROW)
#undef H265E_TEST_SSD_UV_ROW
  for (const Row& r : rows) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    for (const int width : {r.unit, 2 * r.unit, 3 * r.unit, 5 * r.unit})
      for (const int height : {1, 3})
        for (int kind = 0; kind < 4; ++kind) {
          Block<uint8_t> a(2 * width, height, 2 * width + 16), b(2 * width, height, -(2 * width + 5));
          a.Fill(Pixels(kind, rng));
          b.Fill(Pixels(kind == 2 ? 1 : 0, rng));
          uint64_t want[2], got[2] = {7, 7};
          SsdInterleavedUvC(a.top(), a.stride(), b.top(), b.stride(), width, height, &want[0], &want[1]);
          r.kernel(a.top(), a.stride(), b.top(), b.stride(), width, height, &got[0], &got[1]);
          ASSERT_EQ(got[0], want[0]) << width << "x" << height;
          ASSERT_EQ(got[1], want[1]) << width << "x" << height;
        }
    // 512 x 130 pairs of 255 against 0: each channel's sum passes 2^32.
    Block<uint8_t> a(1024, 130, 1024), b(1024, 130, 1024);
    a.Fill([] { return 255; });
    b.Fill([] { return 0; });
    uint64_t u = 0, v = 0;
    r.kernel(a.top(), 1024, b.top(), 1024, 512, 130, &u, &v);
    EXPECT_EQ(u, 65025ull * 512 * 130);
    EXPECT_EQ(v, u);
  }
}

// ---- Successive-elimination screens ----

struct SeaRow {
  const char* name;
  uint32_t need;
  SeaFilterFn kernel, c_form;
  int sums, margin;
};

std::vector<SeaRow> SeaRows() {
  std::vector<SeaRow> rows;
#define H265E_TEST_SEA_ROW(name, ns, need, c_form, sums, margin) \
  rows.push_back({#name, need, &ns::name, c_form, sums, margin});
  H265E_VARIANT_SEA_ROWS(H265E_TEST_SEA_ROW)
#undef H265E_TEST_SEA_ROW
  return rows;
}

// The list buffer of one screen: the 2 x width + margin bytes a form may write, between guards that no
// form may touch, the whole of it filled with a sentinel before the call. The list starts `offset` bytes
// (even) after a 64-byte boundary, which moves where the form's aligned scratch area falls.
class SeaList {
 public:
  static constexpr int kGuard = 64;
  static constexpr uint8_t kSentinel = 0xA5;
  static constexpr int16_t kSentinelEntry = static_cast<int16_t>(0xA5A5);

  SeaList(int width, int margin, int offset)
      : bytes_(2 * width + margin), size_(bytes_ + 2 * kGuard + 128), store_(new uint8_t[size_]) {
    std::fill(store_.get(), store_.get() + size_, kSentinel);
    const auto base = (reinterpret_cast<uintptr_t>(store_.get()) + 63) & ~uintptr_t{63};
    begin_ = reinterpret_cast<uint8_t*>(base) + kGuard + offset;
  }
  int16_t* list() { return reinterpret_cast<int16_t*>(begin_); }
  int16_t entry(int i) const {
    int16_t v;
    std::memcpy(&v, begin_ + 2 * i, 2);
    return v;
  }
  // The first byte outside the form's part of the buffer that was written, or -1.
  ptrdiff_t FirstWriteOutside() const {
    for (const uint8_t* p = store_.get(); p < store_.get() + size_; ++p) {
      if (p >= begin_ && p < begin_ + bytes_) continue;
      if (*p != kSentinel) return p - begin_;
    }
    return -1;
  }

 private:
  int bytes_;
  size_t size_;
  std::unique_ptr<uint8_t[]> store_;
  uint8_t* begin_;
};

// Runs the row and its portable form; both must list `want` (when given) or the same candidates, the form
// may write only within its list buffer and the portable form only the entries it returns.
void CheckSea(const SeaRow& r, const int32_t* block, const uint16_t* sums, int32_t delta, const uint16_t* costs,
              int width, int32_t threshold, int offset, const std::vector<int16_t>* expected = nullptr) {
  std::vector<int16_t> want(static_cast<size_t>(width) + 8, SeaList::kSentinelEntry);
  const int32_t n = r.c_form(block, sums, delta, costs, want.data(), width, threshold);
  for (size_t i = static_cast<size_t>(n); i < want.size(); ++i)
    ASSERT_EQ(want[i], SeaList::kSentinelEntry) << "portable form wrote entry " << i << " past its count " << n;
  want.resize(static_cast<size_t>(n));
  if (expected) {
    ASSERT_EQ(want, *expected) << "portable form";
  }
  SeaList got(width, r.margin, offset);
  ASSERT_EQ(r.kernel(block, sums, delta, costs, got.list(), width, threshold), n) << "list offset " << offset;
  for (int i = 0; i < n; ++i) ASSERT_EQ(got.entry(i), want[static_cast<size_t>(i)]) << "entry " << i;
  ASSERT_EQ(got.FirstWriteOutside(), -1) << "byte written outside the list buffer, list offset " << offset;
}

TEST(SampleVariants, SeaFilterListsThePortableFormsCandidates) {
  Skips skips;
  std::mt19937 rng(4102);
  for (const SeaRow& r : SeaRows()) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    for (const int width : {4, 8, 12, 16, 20, 36, 64})
      for (int kind = 0; kind < 6; ++kind) {
        const int delta = width + 11;
        const int entries = r.sums == 4 ? delta + width + 8 : r.sums == 2 ? delta + width : width;
        std::unique_ptr<uint16_t[]> sums(new uint16_t[entries]), costs(new uint16_t[width]);
        // Block sums with noise in their high halves, which must not count.
        int32_t block[4];
        for (int32_t& b : block) b = static_cast<int32_t>(rng() % 16321) | static_cast<int32_t>(rng() << 16);
        for (int i = 0; i < entries; ++i) sums[i] = static_cast<uint16_t>(rng() % 16321);
        for (int i = 0; i < width; ++i) costs[i] = static_cast<uint16_t>(kind == 3 ? 65535 : rng() % 4000);
        if (kind == 4)  // far sums: distances of 32768 and beyond
          for (int i = 0; i < entries; ++i) sums[i] = static_cast<uint16_t>(rng());
        // Thresholds: around the middle, 0, one that passes everything but the saturated, high bits set.
        const int32_t threshold = kind == 1 ? 0 : kind == 2 || kind == 3 ? 65535 : kind == 5 ? 0x10000 + 9000 : 20000;
        const std::vector<int16_t> none;
        for (const int offset : {0, 2, 14, 30, 62})
          ASSERT_NO_FATAL_FAILURE(CheckSea(r, block, sums.get(), delta, costs.get(), width, threshold, offset,
                                           kind == 1 || kind == 3 ? &none : nullptr));
      }
  }
}

// Every candidate's sums lie k from the block's, so its total is the form's number of sums times |k|
// (modulo 65536) plus its cost; the costs put the totals of candidates 3j, 3j + 1 and 3j + 2 at T - 1, T and
// T + 1. Only the first of each three passes: a total equal to the threshold is rejected.
TEST(SampleVariants, SeaFilterRejectsATotalEqualToTheThreshold) {
  Skips skips;
  struct Case {
    int k;
    int32_t threshold;
  };
  // A small distance; a negative one under a threshold with high bits set; no distance at all against the
  // smallest threshold that passes anything; the largest threshold, where T + 1 saturates back to T;
  // distances of 32768 and 20000, whose four-sum totals wrap to 0 and 14464.
  static constexpr Case kCases[] = {{100, 20000}, {-3000, 0x50000 + 30000}, {0, 1},
                                    {1, 65535},   {32768, 40000},           {20000, 50000}};
  for (const SeaRow& r : SeaRows()) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    for (const Case& c : kCases)
      for (const int width : {4, 12, 16, 36}) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " threshold " << c.threshold << " width " << width);
        const int delta = width + 5;
        const int entries = r.sums == 4 ? delta + width + 8 : r.sums == 2 ? delta + width : width;
        const int32_t e = 7000;
        const int32_t block[4] = {e | 0x70000, e | 0x10000, e, e | static_cast<int32_t>(0x80000000u)};
        std::unique_ptr<uint16_t[]> sums(new uint16_t[entries]), costs(new uint16_t[width]);
        for (int i = 0; i < entries; ++i) sums[i] = static_cast<uint16_t>(e + c.k);
        const int ads = (r.sums * std::abs(c.k)) & 0xFFFF;
        const int t = c.threshold & 0xFFFF;
        std::vector<int16_t> expected;
        for (int i = 0; i < width; ++i) {
          const int cost = t + i % 3 - 1 - ads;
          ASSERT_TRUE(cost >= 0 && cost <= 65535) << "case outside the costs' range";
          costs[i] = static_cast<uint16_t>(cost);
          if (i % 3 == 0) expected.push_back(static_cast<int16_t>(i));
        }
        for (const int offset : {0, 6, 30})
          ASSERT_NO_FATAL_FAILURE(
              CheckSea(r, block, sums.get(), delta, costs.get(), width, c.threshold, offset, &expected));
      }
  }
}

// The acceptance rule of the portable form on single candidates.
TEST(SampleVariants, SeaFilterPortableFormRule) {
  int16_t list[8];
  const int32_t block[4] = {100, 0, 0, 0};
  uint16_t sums[4 + 8 + 4] = {};
  uint16_t costs[4] = {0, 65535, 65535, 65535};  // a saturated cost never passes
  sums[0] = 150;                                 // distance 50: a threshold of 50 rejects, 51 accepts
  EXPECT_EQ(SeaFilterC<1>(block, sums, 0, costs, list, 4, 50), 0);
  EXPECT_EQ(SeaFilterC<1>(block, sums, 0, costs, list, 4, 51), 1);
  EXPECT_EQ(list[0], 0);
  sums[0] = static_cast<uint16_t>(100 + 32768);  // 32768 apart; 40000 apart gives 25536
  EXPECT_EQ(SeaFilterC<1>(block, sums, 0, costs, list, 4, 32769), 1);
  EXPECT_EQ(SeaFilterC<1>(block, sums, 0, costs, list, 4, 32768), 0);
  sums[0] = static_cast<uint16_t>(100 + 40000);
  EXPECT_EQ(SeaFilterC<1>(block, sums, 0, costs, list, 4, 25537), 1);
  EXPECT_EQ(SeaFilterC<1>(block, sums, 0, costs, list, 4, 25536), 0);
  // Four distances of 20000 wrap to 14464.
  const int32_t zero[4] = {0, 0, 0, 0};
  for (uint16_t& s : sums) s = 20000;
  for (uint16_t& c : costs) c = 0;
  EXPECT_EQ(SeaFilterC<4>(zero, sums, 4, costs, list, 4, 14465), 4);
  EXPECT_EQ(SeaFilterC<4>(zero, sums, 4, costs, list, 4, 14464), 0);
}

// ---- 16-bit sample moves ----

// Samples that probe the edges of the shifts, the clamp and the count, then random ones.
auto Samples(int kind, std::mt19937& rng) {
  static constexpr int16_t kEdges[] = {0,    1,    -1,    2,     3,      -3,     4,     -4,    12,     -12, 255, 256,
                                       -256, 1000, 16383, 16384, -16384, -16385, 32766, 32767, -32768, 127, 128, -129};
  return [kind, &rng, i = 0]() mutable -> int {
    ++i;
    if (kind == 0) return kEdges[i % std::size(kEdges)];
    if (kind == 1) return rng() % 3 == 0 ? 0 : static_cast<int16_t>(rng());
    if (kind == 2) return 0;
    return static_cast<int>(rng() % 300) - 20;
  };
}

TEST(SampleVariants, ShiftedCopiesGiveThePortableForm) {
  Skips skips;
  std::mt19937 rng(4107);
  struct Row {
    const char* name;
    uint32_t need;
    ShiftCopyFn kernel, c_form;
    int w;
  };
  std::vector<Row> rows;
#define H265E_TEST_SHIFT_ROW(name, ns, need, c_form, w, h) rows.push_back({#name, need, &ns::name, c_form, w});
  H265E_VARIANT_SHIFT_COPY_ROWS(H265E_TEST_SHIFT_ROW)
#undef H265E_TEST_SHIFT_ROW
  for (const Row& r : rows) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    const bool to_array = std::string_view(r.name).starts_with("CopyBlockToArray");
    for (const ptrdiff_t stride : Strides(r.w))
      for (const int32_t shift : {0, 1, 3, 7, 15, 16, 31, 255, -1})
        for (int kind = 0; kind < 4; ++kind) {
          Block<int16_t> block(r.w, r.w, stride), array(r.w * r.w, 1, r.w * r.w);
          Block<int16_t>& src = to_array ? block : array;
          Block<int16_t>& dst = to_array ? array : block;
          src.Fill(Samples(kind, rng));
          dst.Fill([&] { return rng(); });
          Block<int16_t> want(dst);
          r.c_form(want.top(), src.top(), stride, shift);
          r.kernel(dst.top(), src.top(), stride, shift);
          ASSERT_TRUE(dst.Same(want)) << "stride " << stride << " shift " << shift << " content " << kind;
        }
  }
}

TEST(SampleVariants, RoundedShiftNeverWrapsAndShiftZeroIsTheIdentity) {
  for (const auto& [x, s, want] :
       {std::tuple{3, 1u, 2}, {1, 1u, 1},         {-1, 1u, 0},          {-3, 1u, -1},     {32766, 1u, 16383},
        {32767, 1u, 16384},   {4, 3u, 1},         {-4, 3u, 0},          {12, 3u, 2},      {-12, 3u, -1},
        {16383, 15u, 0},      {16384, 15u, 1},    {32767, 15u, 1},      {-16384, 15u, 0}, {-16385, 15u, -1},
        {-32768, 15u, -1},    {32767, 0u, 32767}, {-32768, 0u, -32768}, {5, 16u, 0},      {-5, 255u, -1}})
    EXPECT_EQ(RoundedShiftRight(static_cast<int16_t>(x), s), want) << x << " >> " << s;
  EXPECT_EQ(ShiftLeft16(16384, 1), -32768);
  EXPECT_EQ(ShiftLeft16(-16385, 1), 32766);
  EXPECT_EQ(ShiftLeft16(3, 15), -32768);
  EXPECT_EQ(ShiftLeft16(-1, 4), -16);
  EXPECT_EQ(ShiftLeft16(-1, 16), 0);
}

TEST(SampleVariants, CopyCountNonzeroCopiesAndCounts) {
  Skips skips;
  std::mt19937 rng(4108);
  struct Row {
    const char* name;
    uint32_t need;
    CopyCountNonzeroFn kernel, c_form;
    int w;
  };
  std::vector<Row> rows;
#define H265E_TEST_COUNT_ROW(name, ns, need, c_form, w, h) rows.push_back({#name, need, &ns::name, c_form, w});
  H265E_VARIANT_COUNT_COPY_ROWS(H265E_TEST_COUNT_ROW)
#undef H265E_TEST_COUNT_ROW
  for (const Row& r : rows) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    for (const ptrdiff_t stride : Strides(r.w))
      for (int kind = 0; kind < 5; ++kind) {
        Block<int16_t> src(r.w, r.w, stride), got(r.w * r.w, 1, r.w * r.w), want(r.w * r.w, 1, r.w * r.w);
        if (kind == 4)  // no zero at all: the full count
          src.Fill([&] { return (rng() & 1) ? 256 : -32768; });
        else
          src.Fill(Samples(kind, rng));
        got.Fill([&] { return rng(); });
        want.CopyFrom(got);
        const uint32_t count = r.c_form(want.top(), src.top(), stride);
        ASSERT_EQ(r.kernel(got.top(), src.top(), stride), count) << "content " << kind;
        ASSERT_TRUE(got.Same(want));
        if (kind == 4) {
          ASSERT_EQ(count, static_cast<uint32_t>(r.w * r.w));
        }
        if (kind == 2) {
          ASSERT_EQ(count, 0u);
        }
      }
  }
}

// Narrowing, widening and plain copies: destination blocks compared whole, gaps included.
template <class D, class S, class Fn>
void CheckMove(Fn kernel, Fn c_form, int w, int h, std::mt19937& rng, int kinds) {
  for (const ptrdiff_t ds : Strides(w))
    for (const ptrdiff_t ss : {ptrdiff_t{w}, ptrdiff_t{w + 9}, ptrdiff_t{-(w + 1)}})
      for (int kind = 0; kind < kinds; ++kind) {
        Block<S> src(w, h, ss);
        Block<D> got(w, h, ds), want(w, h, ds);
        if constexpr (sizeof(S) == 1)
          src.Fill(Pixels(kind, rng));
        else
          src.Fill(Samples(kind, rng));
        got.Fill([&] { return rng(); });
        want.CopyFrom(got);
        c_form(want.top(), ds, src.top(), ss);
        kernel(got.top(), ds, src.top(), ss);
        ASSERT_TRUE(got.Same(want)) << "strides " << ds << ", " << ss << " content " << kind;
      }
}

TEST(SampleVariants, NarrowWidenAndPlainCopiesGiveThePortableForm) {
  Skips skips;
  std::mt19937 rng(4109);
#define H265E_TEST_NARROW_ROW(name, ns, need, c_form, w, h)                     \
  if (!skips.Lacks(need)) {                                                     \
    SCOPED_TRACE(#name);                                                        \
    CheckMove<uint8_t, int16_t, NarrowCopyFn>(&ns::name, c_form, w, h, rng, 4); \
  }
  H265E_VARIANT_NARROW_ROWS(H265E_TEST_NARROW_ROW)
#undef H265E_TEST_NARROW_ROW
#define H265E_TEST_WIDEN_ROW(name, ns, need, c_form, w, h)                     \
  if (!skips.Lacks(need)) {                                                    \
    SCOPED_TRACE(#name);                                                       \
    CheckMove<int16_t, uint8_t, WidenCopyFn>(&ns::name, c_form, w, h, rng, 4); \
  }
  H265E_VARIANT_WIDEN_ROWS(H265E_TEST_WIDEN_ROW)
#undef H265E_TEST_WIDEN_ROW
#define H265E_TEST_COPY_SS_ROW(name, ns, need, c_form, w, h)                \
  if (!skips.Lacks(need)) {                                                 \
    SCOPED_TRACE(#name);                                                    \
    CheckMove<int16_t, int16_t, CopySsFn>(&ns::name, c_form, w, h, rng, 2); \
  }
  H265E_VARIANT_COPY_SS_ROWS(H265E_TEST_COPY_SS_ROW)
#undef H265E_TEST_COPY_SS_ROW
  // The clamp of the portable form itself.
  const int16_t kSamples[8] = {-32768, -1, 0, 1, 254, 255, 256, 32767};
  int16_t samples[8 * 2];
  uint8_t pixels[8 * 2];
  for (int i = 0; i < 16; ++i) samples[i] = kSamples[i % 8];
  NarrowCopyC<8, 2>(pixels, 8, samples, 8);
  EXPECT_EQ(std::vector<int>(pixels + 8, pixels + 16), (std::vector<int>{0, 0, 0, 1, 254, 255, 255, 255}));
}

TEST(SampleVariants, FillSamplesWritesTheLow16BitsOverTheBlock) {
  Skips skips;
  std::mt19937 rng(4111);
  struct Row {
    const char* name;
    uint32_t need;
    FillSamplesFn kernel, c_form;
    int w;
  };
  std::vector<Row> rows;
#define H265E_TEST_FILL_ROW(name, ns, need, c_form, w, h) rows.push_back({#name, need, &ns::name, c_form, w});
  H265E_VARIANT_FILL_ROWS(H265E_TEST_FILL_ROW)
#undef H265E_TEST_FILL_ROW
  for (const Row& r : rows) {
    if (skips.Lacks(r.need)) continue;
    SCOPED_TRACE(r.name);
    for (const ptrdiff_t stride : Strides(r.w))
      for (const int32_t value : {0, 0xFFFF, 0x12345, -2}) {
        Block<int16_t> got(r.w, r.w, stride), want(r.w, r.w, stride);
        got.Fill([&] { return rng(); });
        want.CopyFrom(got);
        r.c_form(want.top(), stride, value);
        r.kernel(got.top(), stride, value);
        ASSERT_TRUE(got.Same(want)) << "stride " << stride << " value " << value;
        ASSERT_EQ(got.at(r.w - 1, r.w - 1), static_cast<int16_t>(value));
      }
  }
}

}  // namespace
}  // namespace ovx_h265e
