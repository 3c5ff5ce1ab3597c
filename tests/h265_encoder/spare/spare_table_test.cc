// Every spare kernel against its portable form, on random and extreme inputs in buffers of exactly the
// size the kernel may touch, at the alignment it requires and no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "h265_encoder/spare/spare_rows.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

struct Row {
  const char* name;
  int w, h;
};

// An array of exactly n values on a 16-byte boundary (the sanitizer sees any access past its end).
template <class T>
struct Aligned {
  explicit Aligned(size_t count)
      : n(count), p(static_cast<T*>(::operator new (sizeof(T) * count, std::align_val_t{16}))) {}
  ~Aligned() { ::operator delete (p, std::align_val_t{16}); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  std::vector<T> Values() const { return std::vector<T>(p, p + n); }
  size_t n;
  T* p;
};

// Coefficients: dense noise over the whole 16-bit range, sparse small values, the extremes, all zero.
std::vector<std::vector<int16_t>> CoeffSets(size_t n, std::mt19937& rng) {
  std::vector<std::vector<int16_t>> sets;
  for (int kind = 0; kind < 7; ++kind) {
    for (int rep = 0; rep < (kind < 2 ? 40 : 1); ++rep) {
      std::vector<int16_t> v(n);
      for (size_t i = 0; i < n; ++i) {
        switch (kind) {
          case 0:
            v[i] = static_cast<int16_t>(rng());
            break;
          case 1:
            v[i] = static_cast<int16_t>(rng() % 4 == 0 ? static_cast<int>(rng() % 2001) - 1000 : 0);
            break;
          case 2:
            v[i] = 32767;
            break;
          case 3:
            v[i] = -32768;
            break;
          case 4:
            v[i] = i & 1 ? -32768 : 32767;
            break;
          case 5:
            v[i] = static_cast<int16_t>(i % 3 == 0 ? -1 : 256);
            break;
          default:
            v[i] = 0;
        }
      }
      sets.push_back(v);
    }
  }
  return sets;
}

std::vector<uint8_t> Pixels(size_t n, int fill, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = fill == 0 ? static_cast<uint8_t>(rng()) : fill == 1 ? 0 : fill == 2 ? 255 : (i & 1) * 255;
  return v;
}
size_t Span(int w, int h, ptrdiff_t stride) { return static_cast<size_t>((h - 1) * stride + w); }

void Check(const Row& r, CountNonzeroFn k, CountNonzeroFn c) {
  std::mt19937 rng(1);
  for (const auto& set : CoeffSets(16, rng)) {
    Aligned<int16_t> b(16);
    std::memcpy(b.p, set.data(), 32);
    ASSERT_EQ(k(b.p), c(b.p)) << r.name;
  }
}

// The 4x4 difference transform writes with 8-byte stores: its output starts off the 16-byte grid.
void Check(const Row& r, SubDctFn k, SubDctFn c) {
  std::mt19937 rng(2);
  for (int fs = 0; fs < 4; ++fs) {
    for (int fp = 0; fp < 4; ++fp) {
      const auto src = Pixels(Span(4, 4, 64), fs, rng), pred = Pixels(Span(4, 4, 4), 3 - fp, rng);
      std::vector<int16_t> ok(17, 0x55), oc(17, 0x55);
      k(ok.data() + 1, src.data(), 64, pred.data(), 4);
      c(oc.data() + 1, src.data(), 64, pred.data(), 4);
      ASSERT_EQ(ok, oc) << r.name;
    }
  }
}

// Inverse transforms added to predictions: random and extreme coefficients against every fill, the
// destination at a stride of its own, prefilled so that a stray write shows.
void Check(const Row& r, AddIdctFn k, AddIdctFn c) {
  std::mt19937 rng(3);
  const int n = r.w;
  const ptrdiff_t ps = n + 3, ds = n + 5;
  for (const auto& set : CoeffSets(static_cast<size_t>(n * n), rng)) {
    for (int fill = 0; fill < 4; ++fill) {
      Aligned<int16_t> coeffs(set.size());
      std::memcpy(coeffs.p, set.data(), set.size() * 2);
      const auto pred = Pixels(Span(n, n, ps), fill, rng);
      std::vector<uint8_t> dk(Span(n, n, ds), 0x5A), dc(dk);
      k(dk.data(), ds, pred.data(), ps, coeffs.p);
      c(dc.data(), ds, pred.data(), ps, coeffs.p);
      ASSERT_EQ(dk, dc) << r.name << " fill " << fill;
      ASSERT_EQ(coeffs.Values(), set) << r.name << ": coefficients are read only";
    }
  }
}

void Check(const Row& r, AddIdctInPlaceFn k, AddIdctInPlaceFn c) {
  std::mt19937 rng(4);
  for (const auto& set : CoeffSets(16, rng)) {
    for (int fill = 0; fill < 4; ++fill) {
      Aligned<int16_t> coeffs(16);
      std::memcpy(coeffs.p, set.data(), 32);
      auto dk = Pixels(Span(4, 4, 9), fill, rng), dc = dk;
      k(dk.data(), 9, coeffs.p);
      c(dc.data(), 9, coeffs.p);
      ASSERT_EQ(dk, dc) << r.name << " fill " << fill;
    }
  }
}

// Factors over the whole range, the upper 16 bits set in some, which the kernels must ignore.
struct Factors {
  int32_t bias, mf;
};
std::vector<Factors> QuantFactors(std::mt19937& rng) {
  std::vector<Factors> f = {{0, 65535}, {65535, 65535}, {0x10000 | 300, 0x7FFF0000 | 8066}, {400, 0}, {1, 1}};
  for (int i = 0; i < 30; ++i)
    f.push_back({static_cast<int32_t>(i % 2 ? rng() % 800 : rng()), static_cast<int32_t>(rng())});
  return f;
}

void Check(const Row& r, QuantDc2x2Fn k, QuantDc2x2Fn c) {
  std::mt19937 rng(5);
  for (const auto& set : CoeffSets(64, rng)) {
    for (const Factors& f : QuantFactors(rng)) {
      Aligned<int16_t> bk(64), bc(64);
      std::memcpy(bk.p, set.data(), 128);
      std::memcpy(bc.p, set.data(), 128);
      std::vector<int16_t> o1k(4, 7), o2k(4, 7), o1c(4, 9), o2c(4, 9);
      ASSERT_EQ(k(bk.p, f.bias, f.mf, o1k.data(), o2k.data()), c(bc.p, f.bias, f.mf, o1c.data(), o2c.data())) << r.name;
      ASSERT_EQ(o1k, o1c) << r.name;
      ASSERT_EQ(o2k, o2c) << r.name;
      ASSERT_EQ(bk.Values(), bc.Values()) << r.name;
    }
  }
}

void Check(const Row& r, QuantDcCount2x2Fn k, QuantDcCount2x2Fn c) {
  std::mt19937 rng(6);
  for (const auto& set : CoeffSets(64, rng)) {
    for (const Factors& f : QuantFactors(rng)) {
      Aligned<int16_t> b(64);
      std::memcpy(b.p, set.data(), 128);
      ASSERT_EQ(k(b.p, f.bias, f.mf), c(b.p, f.bias, f.mf)) << r.name;
    }
  }
}

void Check(const Row& r, CoeffMulFn k, CoeffMulFn c) {
  std::mt19937 rng(7);
  const size_t n = static_cast<size_t>(r.w * r.h);
  for (const auto& set : CoeffSets(n, rng)) {
    std::vector<uint16_t> table(9);
    for (auto& t : table) t = static_cast<uint16_t>(rng());
    Aligned<int16_t> bk(n), bc(n);
    std::memcpy(bk.p, set.data(), n * 2);
    std::memcpy(bc.p, set.data(), n * 2);
    k(bk.p, table.data() + 1);
    c(bc.p, table.data() + 1);
    ASSERT_EQ(bk.Values(), bc.Values()) << r.name;
  }
}

void Check(const Row& r, DcHadamardFn k, DcHadamardFn c) {
  std::mt19937 rng(8);
  for (const auto& set : CoeffSets(16, rng)) {
    for (int32_t m : {1, -1, 16, 0x10000 | 3, static_cast<int32_t>(rng())}) {
      Aligned<int16_t> bk(16), bc(16);
      std::memcpy(bk.p, set.data(), 32);
      std::memcpy(bc.p, set.data(), 32);
      k(bk.p, m);
      c(bc.p, m);
      ASSERT_EQ(bk.Values(), bc.Values()) << r.name << " m " << m;
    }
  }
}

// Counts that are and are not multiples of the kernel's step (the tail stays untouched), offsets of every
// size, sums that wrap.
void Check(const Row& r, DenoiseDctFn k, DenoiseDctFn c) {
  std::mt19937 rng(9);
  for (int count : {64, 61, 32, 16, 15, 8, 7, 0}) {
    for (const auto& full : CoeffSets(64, rng)) {
      const size_t n = static_cast<size_t>(count);
      Aligned<int16_t> bk(n), bc(n);
      std::memcpy(bk.p, full.data(), n * 2);
      std::memcpy(bc.p, full.data(), n * 2);
      std::vector<uint16_t> offsets(n);
      for (auto& o : offsets) o = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 64);
      std::vector<uint32_t> sk(n), sc;
      for (auto& s : sk) s = static_cast<uint32_t>(rng() % 2 ? rng() : 0xFFFFFFF0u);
      sc = sk;
      k(bk.p, sk.data(), offsets.data(), count);
      c(bc.p, sc.data(), offsets.data(), count);
      ASSERT_EQ(bk.Values(), bc.Values()) << r.name << " count " << count;
      ASSERT_EQ(sk, sc) << r.name << " count " << count;
    }
  }
}

// Weights of both bodies, those whose byte pair saturates the 16-bit sums among them; the destination
// rows on the 16-byte grid.
void Check(const Row& r, PixelAvgFn k, PixelAvgFn c) {
  std::mt19937 rng(10);
  constexpr ptrdiff_t kDs = 32;
  for (int fill = 0; fill < 4; ++fill) {
    for (int weight : {32, 16, 0, 64, 96, -32, -63, 127, -128, 200, 288, 0x7FFFFF20}) {
      const auto a = Pixels(Span(16, r.h, 16), fill, rng), b = Pixels(Span(16, r.h, 19), fill == 3 ? 3 : 0, rng);
      Aligned<uint8_t> dk(Span(16, r.h, kDs)), dc(Span(16, r.h, kDs));
      std::memset(dk.p, 0x5A, dk.n);
      std::memset(dc.p, 0x5A, dc.n);
      k(dk.p, kDs, a.data(), 16, b.data(), 19, weight);
      c(dc.p, kDs, a.data(), 16, b.data(), 19, weight);
      ASSERT_EQ(dk.Values(), dc.Values()) << r.name << " weight " << weight << " fill " << fill;
    }
  }
}

// The tall reconstructions on residuals up to the top of the 16-bit range, at strides of their own.
void Check(const Row& r, AddResidualFn k, AddResidualFn c) {
  std::mt19937 rng(11);
  const ptrdiff_t ps = r.w + 1, rs = r.w + 2, ds = r.w + 5;
  for (int round = 0; round < 4; ++round) {
    for (int fill = 0; fill < 4; ++fill) {
      const auto pred = Pixels(Span(r.w, r.h, ps), fill, rng);
      std::vector<int16_t> res(Span(r.w, r.h, rs));
      for (auto& x : res)
        x = static_cast<int16_t>(round == 0   ? static_cast<int>(rng() % 511) - 255
                                 : round == 1 ? static_cast<int>(rng())
                                 : round == 2 ? (rng() & 1 ? 32767 : -32768)
                                              : 0);
      std::vector<uint8_t> dk(Span(r.w, r.h, ds), 0x5A), dc(dk);
      k(dk.data(), ds, pred.data(), res.data(), ps, rs);
      c(dc.data(), ds, pred.data(), res.data(), ps, rs);
      ASSERT_EQ(dk, dc) << r.name << " round " << round;
    }
  }
}

// Quantisers with products within their callers' bounds (one scale in the row, add below 2^qbits), at
// every count the residual coder uses; the extremes of the 16-bit range among the coefficients.
void Check(const Row& r, QuantFn k, QuantFn c) {
  std::mt19937 rng(12);
  for (int count : {16, 64, 256, 1024}) {
    for (int qp = 0; qp <= 51; qp += 5) {
      const int qbits = 19 + qp / 6 - (count == 1024 ? 3 : count == 256 ? 2 : count == 64 ? 1 : 0);
      for (int add : {0, 171 << (qbits - 9), (1 << qbits) - 1}) {
        const size_t n = static_cast<size_t>(count);
        std::vector<int16_t> co(n), lk(n, 7), lc(n, 9);
        for (size_t i = 0; i < n; ++i)
          co[i] = static_cast<int16_t>(i < 4 ? (i & 1 ? -32768 : 32767) : qp & 1 ? rng() : rng() % 2001 - 1000);
        std::vector<int32_t> pk(n, -1), pc(n, -2);
        const uint32_t nk = k(co.data(), g_H265E_QuantScale.row[qp % 6], pk.data(), lk.data(), qbits, add, count);
        const uint32_t nc = c(co.data(), g_H265E_QuantScale.row[qp % 6], pc.data(), lc.data(), qbits, add, count);
        ASSERT_EQ(nk, nc) << r.name << " qp " << qp << " count " << count;
        ASSERT_EQ(lk, lc) << r.name << " qp " << qp << " count " << count;
        ASSERT_EQ(pk, pc) << r.name << " qp " << qp << " count " << count;
      }
    }
  }
}

// Dequantisation over the whole level range, with scales and shifts at their limits; the output on the
// 16-byte grid, at exactly its count.
void Check(const Row& r, DequantShiftFn k, DequantShiftFn c) {
  std::mt19937 rng(13);
  for (int count : {16, 32, 64, 1024}) {
    for (int32_t scale : {0, 1, 16, 181, 32767}) {
      for (int32_t shift : {1, 4, 15}) {
        const size_t n = static_cast<size_t>(count);
        std::vector<int16_t> in(n);
        for (size_t i = 0; i < n; ++i) in[i] = static_cast<int16_t>(i < 2 ? (i ? -32768 : 32767) : rng());
        Aligned<int16_t> ok(n), oc(n);
        k(in.data(), ok.p, count, scale, shift);
        c(in.data(), oc.p, count, scale, shift);
        ASSERT_EQ(ok.Values(), oc.Values()) << r.name << " scale " << scale << " shift " << shift;
      }
    }
  }
  // Scale 1 and shift 1 map 1, -1, -2 to 1, 0, -1.
  int16_t in[16] = {1, -1, -2};
  Aligned<int16_t> out(16);
  k(in, out.p, 16, 1, 1);
  EXPECT_EQ(out.p[0], 1);
  EXPECT_EQ(out.p[1], 0);
  EXPECT_EQ(out.p[2], -1);
}

// Variance sums on every fill, at a stride that is no multiple of 16 and at the block's own width, in a
// buffer that ends with the block; a lone 255 in the last sample.
void Check(const Row& r, VarFn k, VarFn c) {
  std::mt19937 rng(14);
  for (ptrdiff_t stride : {ptrdiff_t{r.w}, ptrdiff_t{r.w + 13}}) {
    for (int fill = 0; fill < 4; ++fill) {
      const auto p = Pixels(Span(r.w, r.h, stride), fill, rng);
      ASSERT_EQ(k(p.data(), stride), c(p.data(), stride)) << r.name << " fill " << fill;
    }
    std::vector<uint8_t> lone(Span(r.w, r.h, stride), 0);
    lone.back() = 255;
    ASSERT_EQ(k(lone.data(), stride), 255 + (uint64_t{65025} << 32)) << r.name;
  }
}

// 8-bit copies: the source at an odd address and an odd stride (a whole-sample vector into a reference
// plane) or packed, the destination at a wider stride, prefilled so that a stray write shows; both
// buffers end with their blocks.
void Check(const Row& r, CopyPpFn k, CopyPpFn c) {
  std::mt19937 rng(14);
  for (ptrdiff_t ss : {ptrdiff_t{r.w}, ptrdiff_t{2 * r.w + 7}}) {
    const auto src = Pixels(Span(r.w, r.h, ss) + 1, 0, rng);
    const ptrdiff_t ds = r.w + 5;
    std::vector<uint8_t> dk(Span(r.w, r.h, ds), 0x5A), dc(dk);
    k(dk.data(), ds, src.data() + 1, ss);
    c(dc.data(), ds, src.data() + 1, ss);
    ASSERT_EQ(dk, dc) << r.name << " source stride " << ss;
  }
}

// 16-bit copies between strides of their own, in buffers that end with their blocks, with values that a
// signed or saturating move would change.
void Check(const Row& r, CopySsFn k, CopySsFn c) {
  std::mt19937 rng(15);
  for (ptrdiff_t ss : {ptrdiff_t{r.w}, ptrdiff_t{64}}) {
    std::vector<int16_t> src(Span(r.w, r.h, ss));
    for (auto& x : src) x = static_cast<int16_t>(rng() % 3 ? rng() : rng() & 1 ? 0x8000 : 0xFFFF);
    const ptrdiff_t ds = r.w + 5;
    std::vector<int16_t> dk(Span(r.w, r.h, ds), 0x5A5A), dc(dk);
    k(dk.data(), ds, src.data(), ss);
    c(dc.data(), ds, src.data(), ss);
    ASSERT_EQ(dk, dc) << r.name << " source stride " << ss;
  }
}

// SSD at strides of their own, in buffers that end with their blocks, on every pair of fills.
void Check(const Row& r, PixelCmpFn k, PixelCmpFn c) {
  std::mt19937 rng(16);
  for (int fa = 0; fa < 4; ++fa) {
    for (int fb = 0; fb < 4; ++fb) {
      const auto a = Pixels(Span(r.w, r.h, r.w + 3), fa, rng), b = Pixels(Span(r.w, r.h, 64), fb, rng);
      ASSERT_EQ(k(a.data(), r.w + 3, b.data(), 64), c(a.data(), r.w + 3, b.data(), 64)) << r.name;
    }
  }
}

// 4x4 transforms: the inverse ones over the whole 16-bit range, the forward ones on residuals of 8-bit video;
// blocks one element past an aligned address.
void Check(const Row& r, TransformFn k, TransformFn c) {
  std::mt19937 rng(17);
  const bool inverse = r.name[0] == 'I';
  for (int rep = 0; rep < 200; ++rep) {
    std::vector<int16_t> in(17), ok(17, 5), oc(17, 5);
    for (size_t i = 1; i < 17; ++i) {
      const int extreme = rep % 4 == 1 ? (rng() & 1 ? 32767 : -32768) : rep % 4 == 2 ? 255 : -255;
      in[i] = static_cast<int16_t>(inverse ? (rep % 4 == 0 ? static_cast<int>(rng()) : extreme)
                                           : (rep % 4 == 0 ? static_cast<int>(rng() % 511) - 255 : extreme % 256));
    }
    k(in.data() + 1, ok.data() + 1, 4);
    c(in.data() + 1, oc.data() + 1, 4);
    ASSERT_EQ(ok, oc) << r.name << " rep " << rep;
  }
}

// Three-mode intra costs: the neighbourhood holds exactly the row above and the column to the left
// (stride 32; the edge-array form its 24 bytes), the source block ends at its last sample, and neither
// may change.
void Check(const Row& r, IntraCostX3Fn k, IntraCostX3Fn c) {
  std::mt19937 rng(18);
  const int n = r.w;
  const bool edge_array = std::string_view(r.name).find("Edge") != std::string_view::npos;
  const size_t edge_size = edge_array ? 24 : static_cast<size_t>(32 * n + 1);
  const ptrdiff_t origin = edge_array ? 0 : 33;
  for (int fs = 0; fs < 4; ++fs) {
    for (int fe = 0; fe < 4; ++fe) {
      for (int rep = 0; rep < (fs == 0 || fe == 0 ? 20 : 1); ++rep) {
        const auto src = Pixels(Span(n, n, 64), fs, rng);
        auto edge = Pixels(edge_size, fe, rng);
        const auto before = edge;
        uint32_t got[3], want[3];
        k(src.data(), edge.data() + origin, got);
        c(src.data(), edge.data() + origin, want);
        for (int m = 0; m < 3; ++m) ASSERT_EQ(got[m], want[m]) << r.name << " fills " << fs << fe << " mode " << m;
        ASSERT_EQ(edge, before) << r.name;
      }
    }
  }
}

// The source transform of the three-mode SATD: a 4x4 block at stride 64 that ends with its last sample,
// random and extreme (alternating 0 and 255 reaches the largest coefficients), into exactly 16 values.
void Check(const Row& r, IntraSatdCoreFn k, IntraSatdCoreFn c) {
  std::mt19937 rng(19);
  for (int fill = 0; fill < 4; ++fill) {
    for (int rep = 0; rep < (fill == 0 ? 50 : 1); ++rep) {
      auto src = Pixels(Span(4, 4, 64), fill, rng);
      if (fill == 3)
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) src[static_cast<size_t>(y * 64 + x)] = ((x ^ y) & 1) * 255;
      std::vector<int16_t> got(16), want(16);
      k(src.data(), got.data());
      c(src.data(), want.data());
      ASSERT_EQ(got, want) << r.name << " fill " << fill;
    }
  }
}

template <class T>
void RunRow(const Row& r, T kernel, std::type_identity_t<T> c) {
  Check(r, kernel, c);
}

struct RowCase {
  Row row;
  uint32_t need;
  std::function<void(const Row&)> run;
};

TEST(SpareKernels, EveryRowGivesItsPortableResult) {
  std::vector<RowCase> rows;
#define H265E_TEST_SPARE_ROW(name, need, c_form, w, h, isa, ...) \
  rows.push_back({{#name, w, h}, need, [](const Row& r) { RunRow(r, &isa::__VA_ARGS__, c_form); }});
  H265E_SPARE_ROWS(H265E_TEST_SPARE_ROW)
#undef H265E_TEST_SPARE_ROW
  const uint32_t machine = SpareKernelFlags(ovx_engine::DetectCpu());
  int run = 0, skipped = 0;
  for (const RowCase& c : rows) {
    if ((machine & c.need) != c.need) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE(c.row.name);
    c.run(c.row);
    if (HasFatalFailure()) return;
    ++run;
  }
  if (skipped)
    std::printf("%d spare rows skipped: this machine lacks their sets (XOP among them where it lacks XOP)\n", skipped);
  EXPECT_GT(run, 0);
}

// The formulas' corners, on the portable forms the rows are held to.
TEST(SpareKernels, PortableFormsFollowTheirFormulas) {
  {
    // Three-mode intra costs: a white block against black neighbours is the largest sum of each mode;
    // the single DC value rounds the mean of the 2N neighbours.
    std::vector<uint8_t> src(64 * 15 + 16, 255), edge(32 * 16 + 1, 0);
    uint32_t res[3];
    IntraSadX316x16_C(src.data(), edge.data() + 33, res);
    EXPECT_EQ(res[0], 65280u);
    EXPECT_EQ(res[2], 65280u);
    for (int i = 0; i < 16; ++i) edge[static_cast<size_t>(33 + i - 32)] = 1;  // DC (16 + 16) >> 5 = 1
    std::fill(src.begin(), src.end(), uint8_t{1});
    IntraSadX316x16_C(src.data(), edge.data() + 33, res);
    EXPECT_EQ(res[0], 0u);
    EXPECT_EQ(res[1], 256u);
    EXPECT_EQ(res[2], 0u);
    uint8_t e[24] = {};
    for (int i = 16; i < 24; ++i) e[i] = 200;  // above 200, left 0: DC (1600 + 8) >> 4 = 100
    IntraSadX3Edge8x8_C(src.data(), e, res);
    EXPECT_EQ(res[0], 64u * 199);
    EXPECT_EQ(res[1], 64u * 1);
    EXPECT_EQ(res[2], 64u * 99);
  }
  // A lone DC of 64 * 64: every sample gains 64; above 255 and below 0 the sum clips.
  alignas(16) int16_t dc[16] = {64 * 64};
  uint8_t pred[16] = {0, 100, 200, 250}, dst[16];
  AddIdct4x4_C(dst, 4, pred, 4, dc);
  EXPECT_EQ(dst[0], 64);
  EXPECT_EQ(dst[1], 164);
  EXPECT_EQ(dst[2], 255);
  EXPECT_EQ(dst[5], 64);

  // The 2x2 transform (a + b + c + d, (a + c) - (b + d), (a - c) + (b - d), (a - c) - (b - d)) under an
  // identity-like quantiser (bias 0, mf 65535 gives |x| - 1 for |x| > 0), the DCs cleared.
  alignas(16) int16_t four[64] = {};
  four[0] = 10, four[16] = 3, four[32] = 2, four[48] = -1;
  int16_t o1[4], o2[4];
  EXPECT_EQ(QuantDc2x2_C(four, 0, 65535, o1, o2), 4u);
  const int16_t want[4] = {13, 9, 11, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o1[i], want[i]);
    EXPECT_EQ(o2[i], want[i]);
    EXPECT_EQ(four[16 * i], 0);
  }

  // The Hadamard transform of a lone DC spreads it to all 16 positions, scaled.
  alignas(16) int16_t h[16] = {5};
  DcHadamard4x4_C(h, 3);
  for (int16_t v : h) EXPECT_EQ(v, 15);

  // Denoising: 10 - 4 = 6 with the sign kept; an offset above |c| clears; -32768 with a zero offset clears.
  alignas(16) int16_t d[8] = {-10, 3, -32768, 0, 7, 7, 7, 7};
  const uint16_t off[8] = {4, 5, 0, 0, 0, 0, 0, 0};
  uint32_t sums[8] = {};
  DenoiseDctC<8>(d, sums, off, 8);
  EXPECT_EQ(d[0], -6);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(sums[0], 10u);
  EXPECT_EQ(sums[2], 32768u);
}

}  // namespace
}  // namespace ovx_h265e
