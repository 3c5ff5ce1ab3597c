// Every kernel variant against its portable form, on random and extreme blocks in buffers of exactly the
// bytes the block spans, with packed, padded, unequal and upward strides and unaligned pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string_view>
#include <type_traits>
#include <vector>

#include "h265_encoder/spare/variant_rows.h"
#include "h265_encoder/threads/sync.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

struct SadRow {
  const char* name;
  uint32_t need;
  PixelCmpFn kernel, c_form;
  int w, h;
};

// A block of h rows of w pixels, |stride| bytes apart (upwards for a negative stride), in a heap buffer
// that ends at the last pixel of the block and starts `offset` bytes before its first row. Bytes between
// the rows are noise that no kernel may count.
class Block {
 public:
  Block(int w, int h, ptrdiff_t stride, int offset)
      : stride_(stride),
        size_(static_cast<size_t>(offset) + static_cast<size_t>((h - 1) * std::abs(stride) + w)),
        buf_(new uint8_t[size_]),
        w_(w),
        h_(h) {
    top_ = buf_.get() + offset + (stride < 0 ? (h - 1) * -stride : 0);
  }
  // fill: 0 random, 1 all 0, 2 all 255, 3 alternating 0 / 255; the gaps are always random.
  void Fill(int fill, std::mt19937& rng) {
    for (size_t i = 0; i < size_; ++i) buf_[i] = static_cast<uint8_t>(rng());
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        uint8_t& p = top_[y * stride_ + x];
        if (fill == 1) p = 0;
        if (fill == 2) p = 255;
        if (fill == 3) p = static_cast<uint8_t>((x + y) & 1 ? 255 : 0);
      }
  }
  // A pattern of the block's own rows and columns for one block; the gaps stay as they are.
  template <class F>
  void Paint(F pixel) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) top_[y * stride_ + x] = static_cast<uint8_t>(pixel(y, x));
  }
  void CopyFrom(const Block& other) { std::copy(other.buf_.get(), other.buf_.get() + size_, buf_.get()); }
  bool SameBytes(const Block& other) const { return std::equal(buf_.get(), buf_.get() + size_, other.buf_.get()); }
  const uint8_t* top() const { return top_; }
  uint8_t* top() { return top_; }
  ptrdiff_t stride() const { return stride_; }

 private:
  ptrdiff_t stride_;
  size_t size_;
  std::unique_ptr<uint8_t[]> buf_;
  int w_, h_;
  uint8_t* top_;
};

std::vector<SadRow> SadRows() {
  std::vector<SadRow> rows;
#define H265E_TEST_SAD_ROW(name, need, c_form, w, h) rows.push_back({#name, need, &name, c_form, w, h});
  H265E_VARIANT_SAD_ROWS(H265E_TEST_SAD_ROW)
#undef H265E_TEST_SAD_ROW
  return rows;
}

TEST(VariantKernels, SadRowsGiveTheirPortableSums) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::mt19937 rng(39);
  int run = 0, skipped = 0;
  for (const SadRow& r : SadRows()) {
    if ((machine & r.need) != r.need) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE(r.name);
    const int w = r.w, h = r.h;
    // (stride1, stride2, offset1, offset2): packed, padded and unequal, upward, unaligned.
    const struct {
      ptrdiff_t s1, s2;
      int o1, o2;
    } layouts[] = {
        {w, w, 0, 0}, {w + 13, 2 * w + 5, 1, 7}, {-(w + 3), w + 1, 3, 0}, {w + 32, -(w + 64), 0, 5}, {-w, -w, 31, 17},
    };
    // (fill1, fill2): random pairs, the largest sum in both orders, equal extremes, alternating.
    const int fills[][2] = {{0, 0}, {0, 0}, {0, 0}, {1, 2}, {2, 1}, {2, 2}, {3, 0}, {3, 1}};
    for (const auto& l : layouts) {
      Block a(w, h, l.s1, l.o1), b(w, h, l.s2, l.o2);
      for (const auto& f : fills) {
        a.Fill(f[0], rng);
        b.Fill(f[1], rng);
        const uint32_t want = r.c_form(a.top(), a.stride(), b.top(), b.stride());
        ASSERT_EQ(r.kernel(a.top(), a.stride(), b.top(), b.stride()), want) << "strides " << l.s1 << ", " << l.s2;
        ASSERT_EQ(r.kernel(b.top(), b.stride(), a.top(), a.stride()), want) << "exchanged";
        if (f[0] * f[1] == 2) {
          ASSERT_EQ(want, 255u * static_cast<uint32_t>(w * h));
        }
        if (f[0] == f[1] && f[0] != 0) {
          ASSERT_EQ(want, 0u);
        }
      }
      // One block against itself.
      ASSERT_EQ(r.kernel(a.top(), a.stride(), a.top(), a.stride()), 0u);
    }
    ++run;
  }
  if (skipped) std::printf("%d SAD variants skipped: this machine lacks their instruction sets\n", skipped);
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
}

struct SadXRow {
  const char* name;
  uint32_t need;
  PixelCmpX3Fn x3, x3_c;
  PixelCmpX4Fn x4, x4_c;
  int w, h;
  bool aligned_source;
};

std::vector<SadXRow> SadXRows() {
  std::vector<SadXRow> rows;
  const auto add = [&rows](const char* name, uint32_t need, auto kernel, auto c_form, int w, int h) {
    const bool sse3 = std::string_view(name).ends_with("_Sse3");
    if constexpr (std::is_same_v<decltype(kernel), PixelCmpX3Fn>)
      rows.push_back({name, need, kernel, c_form, nullptr, nullptr, w, h, sse3});
    else
      rows.push_back({name, need, nullptr, nullptr, kernel, c_form, w, h, sse3});
  };
#define H265E_TEST_SADX_ROW(name, need, c_form, w, h, n) \
  add(#name, need, static_cast<PixelCmpX##n##Fn>(&name), static_cast<PixelCmpX##n##Fn>(c_form), w, h);
  H265E_VARIANT_SADX_ROWS(H265E_TEST_SADX_ROW)
#undef H265E_TEST_SADX_ROW
  return rows;
}

// Three or four candidates of one shared stride against a source block with rows 64 bytes apart, in a
// buffer that ends at its last pixel. Each form writes exactly its results: a three-candidate form leaves
// the fourth element alone.
TEST(VariantKernels, MultiCandidateSadRowsGiveTheirPortableSums) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::mt19937 rng(3939);
  int run = 0, skipped = 0;
  for (const SadXRow& r : SadXRows()) {
    if ((machine & r.need) != r.need) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE(r.name);
    const int w = r.w, h = r.h, n = r.x3 ? 3 : 4;
    const size_t src_size = static_cast<size_t>(kSourceStride * (h - 1) + w);
    // 16 leading bytes: the source starts on a 16-byte boundary or, where allowed, one byte after it.
    const auto free_aligned = [](uint8_t* p) { ::operator delete (p, std::align_val_t{16}); };
    const std::unique_ptr<uint8_t, decltype(free_aligned)> src_buf(
        static_cast<uint8_t*>(::operator new (src_size + 16, std::align_val_t{16})), free_aligned);
    for (const int src_off : {16, 1}) {
      if (r.aligned_source && src_off != 16) continue;
      uint8_t* src = src_buf.get() + src_off;
      for (const ptrdiff_t stride : {ptrdiff_t{w}, ptrdiff_t{w + 13}, ptrdiff_t{-(w + 3)}, ptrdiff_t{0}}) {
        std::vector<std::unique_ptr<Block>> cand;
        for (int k = 0; k < n; ++k) cand.push_back(std::make_unique<Block>(w, h, stride, k * 5 % 7));
        const int fills[][2] = {{0, 0}, {0, 0}, {1, 2}, {2, 1}, {3, 0}};
        for (const auto& f : fills) {
          for (size_t i = 0; i < src_size; ++i)
            src[i] = static_cast<uint8_t>(f[0] == 0 ? rng() : f[0] == 1 ? 0 : f[0] == 2 ? 255 : i & 1 ? 255 : 0);
          for (int k = 0; k < n; ++k) cand[static_cast<size_t>(k)]->Fill(k == 1 ? f[0] : f[1], rng);
          int32_t want[4] = {}, got[4] = {0, 0, 0, 0x5a5a5a5a};
          if (n == 3) {
            r.x3_c(src, cand[0]->top(), cand[1]->top(), cand[2]->top(), stride, want);
            r.x3(src, cand[0]->top(), cand[1]->top(), cand[2]->top(), stride, got);
            ASSERT_EQ(got[3], 0x5a5a5a5a) << "a fourth result written";
          } else {
            r.x4_c(src, cand[0]->top(), cand[1]->top(), cand[2]->top(), cand[3]->top(), stride, want);
            r.x4(src, cand[0]->top(), cand[1]->top(), cand[2]->top(), cand[3]->top(), stride, got);
          }
          for (int k = 0; k < n; ++k) ASSERT_EQ(got[k], want[k]) << "candidate " << k << ", stride " << stride;
          if (f[0] * f[1] == 2) {
            ASSERT_EQ(want[0], 255 * w * h);
          }
        }
      }
    }
    ++run;
  }
  if (skipped) std::printf("%d multi-candidate SAD variants skipped: this machine lacks their sets\n", skipped);
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
}

// The Hadamard cost rows against their portable forms. Besides random and flat blocks, three patterns of
// full contrast (each against its complement) put the largest values in one lane of a transform: columns
// 0-6 against column 7 fill the lane of vertical index 0, the pattern of rows 3 mod 4 and columns 2-3 mod 4
// fills one lane of the pair-lane layout, and the popcount pattern gives every coefficient of every tile
// its largest magnitude. Four tiles of the first two add up past 16 bits in one lane of a 16x16 group.
TEST(VariantKernels, HadamardRowsGiveTheirExactCosts) {
  const uint32_t machine = SpareKernelFlags(ovx_engine::DetectCpu());
  std::mt19937 rng(1939);
  int run = 0, skipped = 0;
  for (const SadRow& r : [] {
         std::vector<SadRow> rows;
#define H265E_TEST_COST_ROW(name, need, c_form, w, h) rows.push_back({#name, need, &name, c_form, w, h});
         H265E_VARIANT_HADAMARD_ROWS(H265E_TEST_COST_ROW)
#undef H265E_TEST_COST_ROW
         return rows;
       }()) {
    if ((machine & r.need) != r.need) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE(r.name);
    const int w = r.w, h = r.h;
    const bool sa8d = std::string_view(r.name).starts_with("Sa8d");
    const uint32_t tiles = static_cast<uint32_t>(w * h / (sa8d ? 64 : 16));
    const auto column7 = [](int, int x) { return x % 8 == 7 ? 0 : 255; };
    const auto mixed = [](int y, int x) { return y % 4 == 3 && x % 4 >= 2 ? 0 : 255; };
    const auto densest = [](int y, int x) { return std::popcount(static_cast<unsigned>(y & x & 7)) % 2 ? 0 : 255; };
    const struct {
      ptrdiff_t s1, s2;
      int o1, o2;
    } layouts[] = {{w, w, 0, 0}, {w + 13, 2 * w + 5, 1, 7}, {-(w + 3), w + 1, 3, 0}, {-w, -w, 31, 17}};
    for (const auto& l : layouts) {
      Block a(w, h, l.s1, l.o1), b(w, h, l.s2, l.o2);
      // 0-3: fills of Block::Fill; 4-6: a pattern against its complement.
      for (const int fill : {0, 0, 0, 1, 3, 4, 5, 6}) {
        if (fill < 4) {
          a.Fill(fill == 1 ? 2 : fill, rng);
          b.Fill(fill == 1 ? 1 : fill == 3 ? 0 : fill, rng);
        } else {
          a.Fill(0, rng);
          b.Fill(0, rng);
          const auto paint = [&](auto f) {
            a.Paint(f);
            b.Paint([&](int y, int x) { return 255 - f(y, x); });
          };
          if (fill == 4) paint(column7);
          if (fill == 5) paint(mixed);
          if (fill == 6) paint(densest);
        }
        const uint32_t want = r.c_form(a.top(), a.stride(), b.top(), b.stride());
        ASSERT_EQ(r.kernel(a.top(), a.stride(), b.top(), b.stride()), want) << "fill " << fill << ", strides " << l.s1;
        ASSERT_EQ(r.kernel(b.top(), b.stride(), a.top(), a.stride()), want) << "exchanged";
        // The portable forms' own figures: 255 against 0 is one coefficient per transform.
        if (fill == 1) {
          ASSERT_EQ(want, (sa8d ? 4080u : 2040u) * tiles);
        }
        if (sa8d && (fill == 4 || fill == 5)) {
          ASSERT_EQ(want, 10200u * tiles);
        }
        if (sa8d && fill == 6) {
          ASSERT_EQ(want, 32640u * tiles);
        }
      }
      ASSERT_EQ(r.kernel(a.top(), a.stride(), a.top(), a.stride()), 0u);
    }
    ++run;
  }
  if (skipped) std::printf("%d Hadamard cost variants skipped: this machine lacks their sets (XOP, ...)\n", skipped);
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
}

// Coefficient blocks: random in the range of real residuals, random over all of 16 bits, and the extremes
// that drive the sums of the butterflies past 16 bits. The DC-only cases check the portable form's own
// rounding, halving and saturation.
std::vector<std::vector<int16_t>> CoefficientCases(int n, std::mt19937& rng) {
  std::vector<std::vector<int16_t>> cases;
  std::uniform_int_distribution<int> small(-600, 600), any(-32768, 32767);
  for (int k = 0; k < 6; ++k) {
    std::vector<int16_t> c(static_cast<size_t>(n));
    for (auto& v : c) v = static_cast<int16_t>(k < 3 ? small(rng) : any(rng));
    cases.push_back(c);
  }
  for (const int16_t v : {int16_t{32767}, int16_t{-32768}}) {
    cases.emplace_back(static_cast<size_t>(n), v);
    std::vector<int16_t> alt(static_cast<size_t>(n));
    for (size_t i = 0; i < alt.size(); ++i) alt[i] = static_cast<int16_t>(i % 3 ? v : -v - 1);
    cases.push_back(alt);
  }
  return cases;
}

struct IdctRow {
  const char* name;
  uint32_t need;
  AddIdctFn kernel, c_form;
  AddIdctInPlaceFn in_place, in_place_c;
  int w, coeffs;
};

// Every inverse row against its portable form, into a destination that the row and the portable form
// start from with the same bytes: the results must agree on the whole buffer, so a write outside the
// block shows. The in-place rows run on a copy of the prediction.
TEST(VariantKernels, InverseTransformRowsSaturateAsTheirPortableForms) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::vector<IdctRow> rows;
#define H265E_TEST_IDCT_ROW(name, need, c_form, w, n) \
  rows.push_back({#name, need, &name, c_form, nullptr, nullptr, w, n});
  H265E_VARIANT_ADDIDCT_ROWS(H265E_TEST_IDCT_ROW)
#undef H265E_TEST_IDCT_ROW
#define H265E_TEST_IDCT_IP_ROW(name, need, c_form, w, n) \
  rows.push_back({#name, need, nullptr, nullptr, &name, c_form, w, n});
  H265E_VARIANT_ADDIDCT_INPLACE_ROWS(H265E_TEST_IDCT_IP_ROW)
#undef H265E_TEST_IDCT_IP_ROW
  std::mt19937 rng(739);
  int run = 0;
  for (const IdctRow& r : rows) {
    if ((machine & r.need) != r.need) continue;
    SCOPED_TRACE(r.name);
    const int w = r.w;
    for (const auto& [ds, ps] : {std::pair<ptrdiff_t, ptrdiff_t>{w, w}, {w + 9, 3 * w + 1}, {-(w + 5), w}}) {
      Block pred(w, w, ps, 3), dst(w, w, ds, 1), dst_c(w, w, ds, 1);
      for (const auto& coeffs : CoefficientCases(r.coeffs, rng)) {
        for (const int fill : {0, 1, 2}) {
          pred.Fill(fill, rng);
          dst.Fill(0, rng);
          if (r.kernel) {
            dst_c.CopyFrom(dst);
            r.kernel(dst.top(), dst.stride(), pred.top(), pred.stride(), coeffs.data());
            r.c_form(dst_c.top(), dst_c.stride(), pred.top(), pred.stride(), coeffs.data());
          } else {
            dst.Paint([&](int y, int x) { return pred.top()[y * pred.stride() + x]; });
            dst_c.CopyFrom(dst);
            r.in_place(dst.top(), dst.stride(), coeffs.data());
            r.in_place_c(dst_c.top(), dst_c.stride(), coeffs.data());
          }
          ASSERT_TRUE(dst.SameBytes(dst_c)) << "coefficients from " << coeffs[0] << ", fill " << fill;
        }
      }
    }
    ++run;
  }
  if (run == 0) std::printf("no inverse transform row ran: this machine lacks their sets\n");
  // The portable form: DC 31, 32, -32, -33 and 32767 alone on a prediction of 128, and the halving of -65.
  Block pred(4, 4, 4, 0), dst(4, 4, 4, 0);
  pred.Paint([](int, int) { return 128; });
  for (const auto& [dc, sample] : {std::pair<int16_t, int>{31, 128}, {32, 129}, {-32, 128}, {-33, 127}, {32767, 255}}) {
    int16_t c[16] = {dc};
    AddIdctSat4x4_C(dst.top(), 4, pred.top(), 4, c);
    EXPECT_EQ(dst.top()[15], sample) << "DC " << dc;
  }
  int16_t c[16] = {0, -65};
  AddIdctSat4x4_C(dst.top(), 4, pred.top(), 4, c);
  EXPECT_EQ(std::vector<int>(dst.top(), dst.top() + 4), (std::vector<int>{127, 127, 129, 129}));
}

// The inverse transform with unbounded integers: the butterfly over the rows, then over the columns, the
// rounding (h + 32) >> 6 toward minus infinity, and the sum with the prediction clipped to 0..255. It
// also reports the largest magnitude met on the way, so a caller can tell that 16 bits hold every value.
struct ExactIdct {
  int64_t r[16];
  int64_t largest = 0;
};
ExactIdct ExactInverse4x4(const int16_t* coeffs) {
  ExactIdct out;
  int64_t t[16];
  for (int i = 0; i < 16; ++i) t[i] = coeffs[i];
  const auto note = [&](int64_t v) { out.largest = std::max(out.largest, v < 0 ? -v : v); };
  const auto butterfly = [&](int64_t& a, int64_t& b, int64_t& c, int64_t& d) {
    const int64_t e0 = a + c, e1 = a - c, e2 = (b >> 1) - d, e3 = b + (d >> 1);
    for (const int64_t v : {e0, e1, e2, e3}) note(v);
    a = e0 + e3, b = e1 + e2, c = e1 - e2, d = e0 - e3;
    for (const int64_t v : {a, b, c, d}) note(v);
  };
  for (int i = 0; i < 4; ++i) butterfly(t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3]);
  for (int j = 0; j < 4; ++j) butterfly(t[j], t[4 + j], t[8 + j], t[12 + j]);
  for (int k = 0; k < 16; ++k) {
    note(t[k] + 32);
    out.r[k] = (t[k] + 32) >> 6;
  }
  return out;
}

// Blocks of residual coefficients at three amplitudes whose transform stays within 16 bits (each pass
// grows a value by at most 3.5 times), dense and sparse, plus blocks with a known picture: a DC of 640
// with a first horizontal or vertical frequency of 128 falls by 140, 139, 137, 136 along its axis.
TEST(VariantKernels, InverseTransformRowsAndPortableFormsEqualTheExactTransform) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::vector<IdctRow> rows;
#define H265E_TEST_IDCT_ROW(name, need, c_form, w, n) \
  rows.push_back({#name, need, &name, c_form, nullptr, nullptr, w, n});
  H265E_VARIANT_ADDIDCT_ROWS(H265E_TEST_IDCT_ROW)
#undef H265E_TEST_IDCT_ROW
#define H265E_TEST_IDCT_IP_ROW(name, need, c_form, w, n) \
  rows.push_back({#name, need, nullptr, nullptr, &name, c_form, w, n});
  H265E_VARIANT_ADDIDCT_INPLACE_ROWS(H265E_TEST_IDCT_IP_ROW)
#undef H265E_TEST_IDCT_IP_ROW
  std::mt19937 rng(740);
  std::vector<std::vector<int16_t>> blocks;
  for (const int amplitude : {40, 600, 2600})
    for (int k = 0; k < 8; ++k) {
      std::uniform_int_distribution<int> v(-amplitude, amplitude), pick(0, 3);
      std::vector<int16_t> b(64);
      for (auto& c : b) c = static_cast<int16_t>(k % 2 && pick(rng) ? 0 : v(rng));
      blocks.push_back(b);
    }
  for (const int at : {1, 4}) {
    std::vector<int16_t> b(64, 0);
    for (int q = 0; q < 4; ++q) b[16 * q] = 640, b[16 * q + at] = 128;
    blocks.push_back(b);
  }
  for (const IdctRow& r : rows) {
    const bool dc_only = r.w == 16;
    SCOPED_TRACE(r.name);
    const int w = r.w;
    for (const auto& block : blocks) {
      alignas(32) int16_t coeffs[64];
      std::copy(block.begin(), block.end(), coeffs);
      // The residual of each sample: its 4x4 block's exact inverse (a DC-only block when the row takes
      // one DC per 4x4 block).
      std::vector<int64_t> residual(static_cast<size_t>(w * w));
      for (int by = 0; by < w / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
          int16_t one[16] = {};
          if (dc_only) {
            one[0] = coeffs[4 * by + bx];
          } else {
            std::copy(coeffs + 16 * (2 * by + bx), coeffs + 16 * (2 * by + bx) + 16, one);
          }
          const ExactIdct e = ExactInverse4x4(one);
          ASSERT_LE(e.largest, 32767) << "a case outside the 16-bit range";
          for (int k = 0; k < 16; ++k) residual[(4 * by + k / 4) * w + 4 * bx + k % 4] = e.r[k];
        }
      for (const int fill : {0, 1, 2}) {
        Block pred(w, w, w + 3, 1);
        pred.Fill(fill, rng);  // random, all 0, all 255
        const auto expect_exact = [&](const Block& got, const char* form) {
          for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x) {
              const int64_t want = std::clamp<int64_t>(pred.top()[y * pred.stride() + x] + residual[y * w + x], 0, 255);
              ASSERT_EQ(got.top()[y * got.stride() + x], want)
                  << form << " at " << y << "," << x << ", coefficients from " << coeffs[0] << ", fill " << fill;
            }
        };
        for (const bool portable : {true, false}) {
          if (!portable && (machine & r.need) != r.need) continue;
          Block dst(w, w, -(w + 5), 2);
          dst.Fill(0, rng);
          if (r.kernel) {
            (portable ? r.c_form : r.kernel)(dst.top(), dst.stride(), pred.top(), pred.stride(), coeffs);
          } else {
            dst.Paint([&](int y, int x) { return pred.top()[y * pred.stride() + x]; });
            (portable ? r.in_place_c : r.in_place)(dst.top(), dst.stride(), coeffs);
          }
          expect_exact(dst, portable ? "portable form" : "row");
        }
      }
    }
  }
  // The picture of the known blocks, read off the exact transform itself.
  for (const int at : {1, 4}) {
    int16_t c[16] = {640};
    c[at] = 128;
    const ExactIdct e = ExactInverse4x4(c);
    const int64_t falling[4] = {140, 139, 137, 136};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(128 + e.r[k], falling[at == 1 ? k % 4 : k / 4]) << at << " at " << k;
  }
}

struct SubDctRow {
  const char* name;
  uint32_t need;
  SubDctFn kernel, c_form;
  int w, coeffs;
};

TEST(VariantKernels, ForwardTransformRowsGiveTheirPortableCoefficients) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::vector<SubDctRow> rows;
#define H265E_TEST_SUBDCT_ROW(name, need, c_form, w, n) rows.push_back({#name, need, &name, c_form, w, n});
  H265E_VARIANT_SUBDCT_ROWS(H265E_TEST_SUBDCT_ROW)
#undef H265E_TEST_SUBDCT_ROW
  std::mt19937 rng(5739);
  int run = 0;
  for (const SubDctRow& r : rows) {
    if ((machine & r.need) != r.need) continue;
    SCOPED_TRACE(r.name);
    const int w = r.w;
    Block a(w, w, w + 7, 1), b(w, w, -(w + 2), 0);
    for (const int fill : {0, 0, 1, 2, 3, 4}) {
      a.Fill(fill == 4 ? 0 : fill, rng);
      b.Fill(fill == 1 ? 2 : fill == 4 ? 0 : fill == 3 ? 0 : fill, rng);
      // The largest coefficient: 255 * s[y] * s[x] with the signs (+, +, -, -).
      if (fill == 4) {
        const auto plus = [](int y, int x) { return (y % 4 < 2) == (x % 4 < 2); };
        a.Paint([&](int y, int x) { return plus(y, x) ? 255 : 0; });
        b.Paint([&](int y, int x) { return plus(y, x) ? 0 : 255; });
      }
      const std::unique_ptr<int16_t[]> got(new int16_t[static_cast<size_t>(r.coeffs)]);
      std::vector<int16_t> want(static_cast<size_t>(r.coeffs));
      r.kernel(got.get(), a.top(), a.stride(), b.top(), b.stride());
      r.c_form(want.data(), a.top(), a.stride(), b.top(), b.stride());
      ASSERT_EQ(std::vector<int16_t>(got.get(), got.get() + r.coeffs), want) << "fill " << fill;
      if (fill == 4) {
        ASSERT_EQ(want[5], 9180);
      }
    }
    ++run;
  }
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
}

// Every transpose against its portable form: from packed, padded and upward sources into an exact N x N
// destination that starts with the same noise for both, and in place for the sizes that allow it. A second
// transpose gives the source back.
TEST(VariantKernels, TransposeRowsGiveTheirPortableBlocks) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::mt19937 rng(3039);
  int run = 0;
  const struct {
    const char* name;
    uint32_t need;
    TransposeFn kernel, c_form;
    int n;
  } rows[] = {
#define H265E_TEST_TRANSPOSE_ROW(name, need, c_form, n) {#name, need, &name, &c_form, n},
      H265E_VARIANT_TRANSPOSE_ROWS(H265E_TEST_TRANSPOSE_ROW)
#undef H265E_TEST_TRANSPOSE_ROW
  };
  for (const auto& r : rows) {
    if ((machine & r.need) != r.need) continue;
    SCOPED_TRACE(r.name);
    const int n = r.n;
    const size_t size = static_cast<size_t>(n * n);
    for (const ptrdiff_t stride : {ptrdiff_t{n}, ptrdiff_t{n + 13}, ptrdiff_t{-(n + 3)}}) {
      Block src(n, n, stride, 5);
      for (const int fill : {0, 0, 3}) {
        src.Fill(fill, rng);
        const std::unique_ptr<uint8_t[]> got(new uint8_t[size]), want(new uint8_t[size]), back(new uint8_t[size]);
        for (size_t i = 0; i < size; ++i) got[i] = want[i] = static_cast<uint8_t>(rng());
        r.kernel(got.get(), src.top(), src.stride());
        r.c_form(want.get(), src.top(), src.stride());
        ASSERT_TRUE(std::equal(got.get(), got.get() + size, want.get())) << "stride " << stride;
        r.kernel(back.get(), got.get(), n);
        for (int y = 0; y < n; ++y)
          ASSERT_TRUE(std::equal(back.get() + y * n, back.get() + (y + 1) * n, src.top() + y * src.stride()));
      }
    }
    if (n <= 8) {
      const std::unique_ptr<uint8_t[]> block(new uint8_t[size]), want(new uint8_t[size]);
      for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(rng());
      r.c_form(want.get(), block.get(), n);
      r.kernel(block.get(), block.get(), n);
      ASSERT_TRUE(std::equal(block.get(), block.get() + size, want.get())) << "in place";
    }
    ++run;
  }
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
}

}  // namespace
}  // namespace ovx_h265e
