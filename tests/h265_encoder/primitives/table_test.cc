// Every row of the kernel list against the portable kernel of its entry, on random and extreme blocks in
// buffers of exactly the size the kernel may touch (so that the address sanitizer sees any stray access).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "h265_common/qp_tables.h"
#include "h265_common/transform_tables.h"
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/primitives/intra_split_ref.h"
#include "h265_encoder/primitives/kernel_rows.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/pred_c.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/primitives/simd_mode_kernels.h"
#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/spare/pred_spare_rows.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "h265_encoder/spare/unstored_rows.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

const KernelTables& CTables() {
  static const KernelTables t = [] {
    KernelTables k;
    FillKernelTables(k, 0);
    AddReferenceForms(k);
    return k;
  }();
  return t;
}

// The block contents every kernel sees: noise, the two extremes, and a checkerboard of them.
enum class Fill { kRandom, kZero, kMax, kAlternate, kComplement };
constexpr Fill kFills[] = {Fill::kRandom, Fill::kZero, Fill::kMax, Fill::kAlternate, Fill::kComplement};

std::vector<uint8_t> Pixels(size_t n, Fill fill, std::mt19937& rng, int width = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (fill) {
      case Fill::kRandom:
        v[i] = static_cast<uint8_t>(rng());
        break;
      case Fill::kZero:
        v[i] = 0;
        break;
      case Fill::kMax:
        v[i] = 255;
        break;
      case Fill::kAlternate:
        v[i] = ((i % static_cast<size_t>(width)) + i / static_cast<size_t>(width)) & 1 ? 255 : 0;
        break;
      case Fill::kComplement:
        v[i] = ((i % static_cast<size_t>(width)) + i / static_cast<size_t>(width)) & 1 ? 0 : 255;
        break;
    }
  }
  return v;
}

// Bytes a block of w x h at `stride` covers.
size_t Span(int w, int h, ptrdiff_t stride) { return static_cast<size_t>((h - 1) * stride + w); }

// One row's check, by the entry's kernel type.
struct Row {
  const char* name;
  uint32_t need;
  int w, h;
  bool chroma;    // a chroma record: four taps, filter indices 1 to 7
  bool inverse;   // forward and inverse transforms share their kernel type
  int mode = -1;  // an intra entry's mode, where the row's name does not give it (kernels of two modes)
};

// The mode of an IntraPred[m] entry, or -1.
int EntryModeOf(std::string_view entry) {
  const size_t at = entry.find("IntraPred[");
  return at == std::string_view::npos ? -1 : std::stoi(std::string(entry.substr(at + 10)));
}

void Check(const Row& r, PixelCmpFn k, PixelCmpFn c) {
  std::mt19937 rng(1);
  for (ptrdiff_t sa : {ptrdiff_t{r.w}, ptrdiff_t{r.w + 13}}) {
    for (Fill fa : kFills) {
      for (Fill fb : {Fill::kRandom, Fill::kZero, Fill::kMax, Fill::kComplement}) {
        const auto a = Pixels(Span(r.w, r.h, sa), fa, rng, static_cast<int>(sa));
        const auto b = Pixels(Span(r.w, r.h, 64), fb, rng, 64);
        ASSERT_EQ(k(a.data(), sa, b.data(), 64), c(a.data(), sa, b.data(), 64)) << r.name;
      }
    }
  }
}

template <class Fn, int kN>
void CheckMulti(const Row& r, Fn k, Fn c) {
  std::mt19937 rng(2);
  for (ptrdiff_t cs : {ptrdiff_t{r.w}, ptrdiff_t{r.w + 7}}) {
    for (Fill fa : kFills) {
      const auto src = Pixels(Span(r.w, r.h, kSourceStride), fa, rng, 64);
      std::vector<std::vector<uint8_t>> cand;
      for (int i = 0; i < kN; ++i) {
        cand.push_back(
            Pixels(Span(r.w, r.h, cs), i == 0 ? Fill::kRandom : kFills[(i + 1) % 5], rng, static_cast<int>(cs)));
      }
      // The fourth word is room the caller gives: three-candidate rows leave it alone or, where the row
      // stores one aligned block, copy the third result into it.
      constexpr int32_t kUnwritten = 0x5A5A5A5A;
      alignas(16) int32_t sk[4] = {-1, -1, -1, kUnwritten};
      alignas(16) int32_t sc[4] = {-2, -2, -2, -2};
      if constexpr (kN == 3) {
        k(src.data(), cand[0].data(), cand[1].data(), cand[2].data(), cs, sk);
        c(src.data(), cand[0].data(), cand[1].data(), cand[2].data(), cs, sc);
      } else {
        k(src.data(), cand[0].data(), cand[1].data(), cand[2].data(), cand[3].data(), cs, sk);
        c(src.data(), cand[0].data(), cand[1].data(), cand[2].data(), cand[3].data(), cs, sc);
      }
      for (int i = 0; i < kN; ++i) ASSERT_EQ(sk[i], sc[i]) << r.name << " candidate " << i;
      if constexpr (kN == 3) {
        const std::string_view name(r.name);
        const bool blockStore = name.substr(0, 5) == "SadX3" && name.ends_with("_Avx2");
        if (blockStore) {
          ASSERT_TRUE(sk[3] == kUnwritten || sk[3] == sk[2]) << r.name << " fourth word " << sk[3];
        } else {
          ASSERT_EQ(sk[3], kUnwritten) << r.name << " wrote a fourth word";
        }
      }
    }
  }
}
void Check(const Row& r, PixelCmpX3Fn k, PixelCmpX3Fn c) { CheckMulti<PixelCmpX3Fn, 3>(r, k, c); }
void Check(const Row& r, PixelCmpX4Fn k, PixelCmpX4Fn c) { CheckMulti<PixelCmpX4Fn, 4>(r, k, c); }

void Check(const Row& r, VarFn k, VarFn c) {
  std::mt19937 rng(3);
  for (Fill f : kFills) {
    const auto a = Pixels(Span(r.w, r.h, 40), f, rng, 40);
    ASSERT_EQ(k(a.data(), 40), c(a.data(), 40)) << r.name;
  }
}

// Destinations prefilled alike, so that a write between rows shows as a difference.
template <class T, class Call>
void CompareOutputs(const Row& r, size_t n, Call call) {
  std::vector<T> dk(n, static_cast<T>(0x5A)), dc(n, static_cast<T>(0x5A));
  call(dk.data(), true);
  call(dc.data(), false);
  ASSERT_EQ(dk, dc) << r.name;
}

void Check(const Row& r, CopyPpFn k, CopyPpFn c) {
  std::mt19937 rng(4);
  const auto src = Pixels(Span(r.w, r.h, r.w + 3), Fill::kRandom, rng);
  const ptrdiff_t ds = r.w + 5;
  CompareOutputs<uint8_t>(r, Span(r.w, r.h, ds),
                          [&](uint8_t* d, bool simd) { (simd ? k : c)(d, ds, src.data(), r.w + 3); });
}

void Check(const Row& r, CopySsFn k, CopySsFn c) {
  std::mt19937 rng(5);
  std::vector<int16_t> src(Span(r.w, r.h, r.w + 3));
  for (auto& x : src) x = static_cast<int16_t>(rng());
  const ptrdiff_t ds = r.w + 5;
  CompareOutputs<int16_t>(r, Span(r.w, r.h, ds),
                          [&](int16_t* d, bool simd) { (simd ? k : c)(d, ds, src.data(), r.w + 3); });
}

void Check(const Row& r, PixelToShortFn k, PixelToShortFn c) {
  std::mt19937 rng(6);
  for (Fill f : kFills) {
    const auto src = Pixels(Span(r.w, r.h, r.w + 1), f, rng, r.w + 1);
    CompareOutputs<int16_t>(r, Span(r.w, r.h, r.w + 2),
                            [&](int16_t* d, bool simd) { (simd ? k : c)(src.data(), r.w + 1, d, r.w + 2); });
  }
}

// The weighted mean of the rows that honour the weight, from the low byte of the weight as a signed byte:
// (a * w + b * (64 - w) + 32) >> 6, clipped.
void WeightedMeanReference(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb,
                           int w, int h, int32_t weight) {
  const int w0 = static_cast<int8_t>(weight & 0xFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      dst[y * ds + x] =
          static_cast<uint8_t>(std::clamp((a[y * sa + x] * w0 + b[y * sb + x] * (64 - w0) + 32) >> 6, 0, 255));
}

void Check(const Row& r, PixelAvgFn k, PixelAvgFn c) {
  std::mt19937 rng(7);
  const bool weighted =
      std::string_view(r.name).starts_with("PixelAvg16x") && std::string_view(r.name).ends_with("_Avx2");
  for (Fill f : kFills) {
    for (int weight : {32, 16, 0, 64, 96, -32, -63, 127, 288}) {
      if (!weighted && weight != 32 && weight != 16) continue;
      const auto a = Pixels(Span(r.w, r.h, r.w), f, rng, r.w);
      const auto b =
          Pixels(Span(r.w, r.h, r.w + 4), f == Fill::kAlternate ? Fill::kComplement : Fill::kRandom, rng, r.w + 4);
      CompareOutputs<uint8_t>(r, Span(r.w, r.h, r.w + 1), [&](uint8_t* d, bool simd) {
        if (simd)
          k(d, r.w + 1, a.data(), r.w, b.data(), r.w + 4, weight);
        else if (weighted && weight != 32)
          WeightedMeanReference(d, r.w + 1, a.data(), r.w, b.data(), r.w + 4, r.w, r.h, weight);
        else
          c(d, r.w + 1, a.data(), r.w, b.data(), r.w + 4, weight);
      });
    }
  }
}

// Intermediates over the whole 16-bit range as well as the range interpolation gives.
void Check(const Row& r, AddAvgFn k, AddAvgFn c) {
  std::mt19937 rng(8);
  for (int round = 0; round < 4; ++round) {
    std::vector<int16_t> a(Span(r.w, r.h, r.w)), b(Span(r.w, r.h, r.w + 2));
    for (auto& x : a) x = static_cast<int16_t>(round == 0 ? rng() : round == 1 ? 32767 : -8192 + rng() % 22528);
    for (auto& x : b) x = static_cast<int16_t>(round == 0 ? rng() : round == 1 ? 32767 : -8192 + rng() % 22528);
    CompareOutputs<uint8_t>(r, Span(r.w, r.h, r.w + 3), [&](uint8_t* d, bool simd) {
      (simd ? k : c)(a.data(), b.data(), d, r.w, r.w + 2, r.w + 3);
    });
  }
}

void CheckDecimateScore(const Row& r, DecimateScoreFn k, DecimateScoreFn c);

void Check(const Row& r, CountNonzeroFn k, CountNonzeroFn c) {
  if (std::string_view(r.name).starts_with("DecimateScore")) return CheckDecimateScore(r, k, c);
  std::mt19937 rng(9);
  for (int density : {0, 1, 50, 100}) {
    std::vector<int16_t> v(static_cast<size_t>(r.w * r.h));
    // Values whose low byte is zero (256, -256, -32768) count like any other.
    constexpr int16_t kLowByteZero[] = {256, -256, -32768};
    for (auto& x : v)
      x = static_cast<int16_t>(
          static_cast<int>(rng() % 100) < density ? (rng() % 4 ? rng() | 1 : kLowByteZero[rng() % 3]) : 0);
    ASSERT_EQ(k(v.data()), c(v.data())) << r.name << " density " << density;
  }
}

// Residual blocks of 8-bit samples: noise, both extremes, empty and nearly empty blocks, and +-255 in the
// sign pattern of two matrix rows, which drives one coefficient and the first pass to their extremes.
std::vector<std::vector<int16_t>> Residuals(int n, std::mt19937& rng) {
  std::vector<std::vector<int16_t>> blocks;
  const size_t size = static_cast<size_t>(n * n);
  for (int i = 0; i < 4; ++i) {
    std::vector<int16_t> b(size);
    for (auto& x : b) x = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    blocks.push_back(b);
  }
  blocks.emplace_back(size, int16_t{255});
  blocks.emplace_back(size, int16_t{-255});
  // No residual at all, and one sample at either end of the block: the empty block's shortcut must see it.
  blocks.emplace_back(size, int16_t{0});
  for (const size_t at : {size_t{0}, size - 1}) {
    std::vector<int16_t> b(size, int16_t{0});
    b[at] = -1;
    blocks.push_back(b);
  }
  for (int kv = 0; kv < n; kv += (n > 8 ? 3 : 1)) {
    for (int kh = 0; kh < n; kh += (n > 8 ? 5 : 1)) {
      std::vector<int16_t> b(size);
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          const bool pv = ovx_h265::kTransMatrix[kv * (32 / n)][y] >= 0;
          const bool ph = ovx_h265::kTransMatrix[kh * (32 / n)][x] >= 0;
          b[static_cast<size_t>(y * n + x)] = static_cast<int16_t>(pv == ph ? 255 : -255);
        }
      }
      blocks.push_back(b);
    }
  }
  return blocks;
}

void CheckForward(const Row& r, TransformFn k, TransformFn c) {
  std::mt19937 rng(10);
  const int n = r.w;
  for (const auto& res : Residuals(n, rng)) {
    // The blocks start one sample past an aligned address: no kernel may count on more than its samples.
    std::vector<int16_t> in(res.size() + 1), ok(res.size() + 1), oc(res.size() + 1);
    std::copy(res.begin(), res.end(), in.begin() + 1);
    k(in.data() + 1, ok.data() + 1, n);
    c(in.data() + 1, oc.data() + 1, n);
    ASSERT_EQ(ok, oc) << r.name;
  }
}

void CheckInverse(const Row& r, InvTransformFn k, InvTransformFn c) {
  std::mt19937 rng(11);
  const size_t size = static_cast<size_t>(r.w * r.w);
  for (int round = 0; round < 8; ++round) {
    std::vector<int16_t> in(size);
    for (auto& x : in) {
      switch (round % 4) {
        case 0:
          x = static_cast<int16_t>(rng());
          break;
        case 1:
          x = rng() & 1 ? 32767 : -32768;
          break;
        case 2:
          x = static_cast<int16_t>(rng() % 16 == 0 ? rng() : 0);
          break;
        default:
          x = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
      }
    }
    std::vector<int16_t> shifted(size + 1), ok(size + 1), oc(size + 1);
    std::copy(in.begin(), in.end(), shifted.begin() + 1);
    k(shifted.data() + 1, ok.data() + 1, r.w);
    c(shifted.data() + 1, oc.data() + 1, r.w);
    ASSERT_EQ(ok, oc) << r.name << " round " << round;
  }
}

// Transform skip serves every block size through the one entry.
void CheckSkip(const Row& r, TransformSkipFn k, TransformSkipFn c) {
  std::mt19937 rng(12);
  for (int n : {4, 8, 16, 32}) {
    const size_t size = static_cast<size_t>(n * n);
    std::vector<int16_t> in(size), ok(size), oc(size);
    for (auto& x : in) x = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    k(in.data(), n, ok.data());
    c(in.data(), n, oc.data());
    ASSERT_EQ(ok, oc) << r.name << " " << n;
  }
}
void CheckInverseSkip(const Row& r, InvTransformSkipFn k, InvTransformSkipFn c) {
  std::mt19937 rng(13);
  for (int n : {4, 8, 16, 32}) {
    const size_t size = static_cast<size_t>(n * n);
    std::vector<int16_t> in(size), ok(size), oc(size);
    for (size_t i = 0; i < size; ++i) in[i] = static_cast<int16_t>(i < 8 ? 32767 - static_cast<int>(i) : rng());
    k(in.data(), n, ok.data());
    c(in.data(), n, oc.data());
    ASSERT_EQ(ok, oc) << r.name << " " << n;
  }
}

void Check(const Row& r, TransformFn k, TransformFn c) { r.inverse ? CheckInverse(r, k, c) : CheckForward(r, k, c); }
void Check(const Row& r, TransformSkipFn k, TransformSkipFn c) {
  r.inverse ? CheckInverseSkip(r, k, c) : CheckSkip(r, k, c);
}

// Quantisation at every QP remainder and the shifts of the block sizes, on transform outputs and on the
// whole 16-bit range: the levels, the unrounded products and the count.
void Check(const Row& r, QuantFn k, QuantFn c) {
  std::mt19937 rng(15);
  const int count = r.w * r.h;
  for (int qp = 0; qp <= 51; qp += 5) {
    for (int size_code = 0; size_code < 4; ++size_code) {
      for (int intra = 0; intra < 2; ++intra) {
        const int qbits = 19 + qp / 6 - size_code;
        const int add = (intra ? 171 : 85) << (qbits - 9);
        std::vector<int16_t> co(static_cast<size_t>(count)), lk(co.size()), lc(co.size());
        for (size_t i = 0; i < co.size(); ++i)
          co[i] = static_cast<int16_t>(i < 4 ? (i & 1 ? -32768 : 32767) : qp & 1 ? rng() : rng() % 65281 - 32640);
        std::vector<int32_t> pk(co.size(), -1), pc(co.size(), -2);
        const uint32_t nk = k(co.data(), g_H265E_QuantScale.row[qp % 6], pk.data(), lk.data(), qbits, add, count);
        const uint32_t nc = c(co.data(), g_H265E_QuantScale.row[qp % 6], pc.data(), lc.data(), qbits, add, count);
        ASSERT_EQ(nk, nc) << r.name << " qp " << qp;
        ASSERT_EQ(lk, lc) << r.name << " qp " << qp;
        ASSERT_EQ(pk, pc) << r.name << " qp " << qp;
      }
    }
  }
}

void CheckQuantNoDeltaU(const Row& r, QuantNoDeltaUFn k, QuantNoDeltaUFn c);

// (The magnitude quantisers share their kernel type with the dequantisers, and hand their rows on.)
void Check(const Row& r, DequantFn k, DequantFn c) {
  if (std::string_view(r.name).starts_with("QuantNoDeltaU")) return CheckQuantNoDeltaU(r, k, c);
  std::mt19937 rng(16);
  const int count = r.w * r.h;
  for (int qp = 0; qp <= 51; qp += 3) {
    for (int size_code = 0; size_code < 4; ++size_code) {
      int32_t scale[32];
      for (int32_t& s : scale) s = ovx_h265::kLevelScale[qp % 6] << (qp / 6);
      std::vector<int16_t> lv(static_cast<size_t>(count)), ok(lv.size()), oc(lv.size());
      for (size_t i = 0; i < lv.size(); ++i)
        lv[i] = static_cast<int16_t>(i < 2 ? (i ? -32768 : 32767) : rng() % 3 ? rng() % 64 - 32 : rng());
      const int32_t nk = k(lv.data(), scale, ok.data(), size_code + 1, 1 << size_code, count);
      const int32_t nc = c(lv.data(), scale, oc.data(), size_code + 1, 1 << size_code, count);
      ASSERT_EQ(nk, nc) << r.name << " qp " << qp;
      ASSERT_EQ(ok, oc) << r.name << " qp " << qp;
    }
    // The same kernel type also quantises (level magnitudes): the forward scale, its shifts and offsets.
    for (int log2 = 2; log2 <= 5; ++log2) {
      const int32_t qbits = 14 + qp / 6 + (15 - 8 - log2);
      int32_t scale[32];
      for (int32_t& s : scale) s = kQuantScale[qp % 6];
      std::vector<int16_t> co(static_cast<size_t>(count)), ok(co.size()), oc(co.size());
      for (size_t i = 0; i < co.size(); ++i)
        co[i] = static_cast<int16_t>(i < 2 ? (i ? -32768 : 32767) : rng() % 4 ? rng() % 2001 - 1000 : rng());
      for (int32_t add : {(1 << qbits) / 3, (1 << qbits) / 6}) {
        const int32_t nk = k(co.data(), scale, ok.data(), qbits, add, count);
        const int32_t nc = c(co.data(), scale, oc.data(), qbits, add, count);
        ASSERT_EQ(nk, nc) << r.name << " qp " << qp << " qbits " << qbits;
        ASSERT_EQ(ok, oc) << r.name << " qp " << qp << " qbits " << qbits;
      }
    }
  }
}

// Coefficient blocks as the aligned kernels need them, allocated at exactly their size. Over-aligned, so
// that new takes its aligned form everywhere (32-bit Windows allocates on 8-byte boundaries otherwise).
template <size_t N>
struct alignas(32) Coeffs {
  int16_t v[N];
};
template <size_t N>
std::unique_ptr<Coeffs<N>> CoeffBlock(const int16_t* from) {
  auto b = std::make_unique<Coeffs<N>>();
  std::memcpy(b->v, from, sizeof b->v);
  return b;
}

// Difference and 4x4 core transform: source at a wide stride, prediction at the block's width, every pair
// of fills (the extremes give the largest coefficients).
void Check(const Row& r, SubDctFn k, SubDctFn c) {
  std::mt19937 rng(17);
  const int n = r.w;
  const ptrdiff_t src_stride = 64;
  for (Fill fs : kFills) {
    for (Fill fp : kFills) {
      const std::vector<uint8_t> src = Pixels(Span(n, n, src_stride), fs, rng, static_cast<int>(src_stride));
      const std::vector<uint8_t> pred = Pixels(Span(n, n, n), fp, rng, n);
      auto ok = std::make_unique<Coeffs<64>>(), oc = std::make_unique<Coeffs<64>>();
      std::memset(ok->v, 0x55, sizeof ok->v);
      std::memset(oc->v, 0x55, sizeof oc->v);
      k(ok->v, src.data(), src_stride, pred.data(), n);
      c(oc->v, src.data(), src_stride, pred.data(), n);
      ASSERT_EQ(0, std::memcmp(ok->v, oc->v, sizeof ok->v)) << r.name;
    }
  }
}

// Sparse and dense random blocks and the extremes: the scanned block and the count.
template <class Fn>
void CheckZigzag(const Row& r, Fn k, Fn c) {
  std::mt19937 rng(18);
  for (int density : {0, 10, 50, 100}) {
    for (int rep = 0; rep < 20; ++rep) {
      int16_t in[16];
      for (int16_t& x : in)
        x = static_cast<int16_t>(static_cast<int>(rng() % 100) < density ? (rep & 1 ? rng() : rng() % 7 - 3) : 0);
      auto src = CoeffBlock<16>(in);
      auto ok = std::make_unique<Coeffs<16>>(), oc = std::make_unique<Coeffs<16>>();
      const auto nk = k(ok->v, src->v), nc = c(oc->v, src->v);
      ASSERT_EQ(nk, nc) << r.name << " density " << density;
      ASSERT_EQ(0, std::memcmp(ok->v, oc->v, sizeof ok->v)) << r.name << " density " << density;
    }
  }
}
void Check(const Row& r, ZigzagFn k, ZigzagFn c) { CheckZigzag(r, k, c); }
void Check(const Row& r, ZigzagAcFn k, ZigzagAcFn c) { CheckZigzag(r, k, c); }

// Every pattern of non-zero positions, with values that packing could lose (the extremes, 256, -1).
// (The decimation score shares its kernel type with the non-zero counters, which hand their rows here.)
void CheckDecimateScore(const Row& r, DecimateScoreFn k, DecimateScoreFn c) {
  constexpr int16_t kValues[] = {1, -5, 300, 256, -1, -32768, 32767};
  for (uint32_t m = 0; m < 65536; ++m) {
    int16_t levels[16];
    for (int p = 0; p < 16; ++p) levels[p] = m >> p & 1 ? kValues[(m + static_cast<uint32_t>(p)) % 7] : 0;
    auto b = CoeffBlock<16>(levels);
    ASSERT_EQ(k(b->v), c(b->v)) << r.name << " pattern " << m;
  }
}

// Bias and multiplier rows as the quantisers read them: eight entries at an odd address, ending with their
// allocation.
struct QuantRows {
  std::vector<uint16_t> mf = std::vector<uint16_t>(9), bias = std::vector<uint16_t>(9);
  const uint16_t* Mf() const { return mf.data() + 1; }
  const uint16_t* Bias() const { return bias.data() + 1; }
};

// Tables and coefficients: the encoder's range (bias below 800, multiplier below 32768, any coefficient),
// where the portable 4x4 forms are the reference; with `full`, any bias and multiplier, which the
// saturating portable forms also cover.
QuantRows RandomRows(std::mt19937& rng, bool full) {
  QuantRows t;
  for (int i = 1; i < 9; ++i) {
    t.mf[static_cast<size_t>(i)] = static_cast<uint16_t>(full ? rng() : rng() % 32768);
    t.bias[static_cast<size_t>(i)] = static_cast<uint16_t>(full ? rng() : rng() % 800);
  }
  if (full && rng() % 2) t.mf[1] = t.bias[1] = 65535;
  return t;
}
int16_t RandomCoeff(std::mt19937& rng, int i) {
  if (i < 3) return static_cast<int16_t>(i == 0 ? -32768 : i == 1 ? 32767 : 0);
  return static_cast<int16_t>(rng() % 3 ? static_cast<int>(rng() % 18361) - 9180 : static_cast<int>(rng()));
}

void Check(const Row& r, QuantMfFn k, QuantMfFn c) {
  std::mt19937 rng(19);
  const bool full = r.w == 8;  // the 8x8 reference saturates as the kernels do
  for (int rep = 0; rep < 200; ++rep) {
    const QuantRows t = RandomRows(rng, full && rep % 2);
    int16_t in[64];
    for (int i = 0; i < 64; ++i) in[i] = rep < 10 ? 0 : RandomCoeff(rng, (i + rep) % 64);
    if (r.w == 4) {
      auto bk = CoeffBlock<16>(in), bc = CoeffBlock<16>(in);
      ASSERT_EQ(k(bk->v, t.Mf(), t.Bias()), c(bc->v, t.Mf(), t.Bias())) << r.name;
      ASSERT_EQ(0, std::memcmp(bk->v, bc->v, sizeof bk->v)) << r.name << " rep " << rep;
    } else {
      auto bk = CoeffBlock<64>(in), bc = CoeffBlock<64>(in);
      ASSERT_EQ(k(bk->v, t.Mf(), t.Bias()), c(bc->v, t.Mf(), t.Bias())) << r.name;
      ASSERT_EQ(0, std::memcmp(bk->v, bc->v, sizeof bk->v)) << r.name << " rep " << rep;
    }
  }
}

void Check(const Row& r, QuantMfDcFn k, QuantMfDcFn c) {
  // The formula's corners, then random blocks and factors whose upper bits must be ignored.
  struct Case {
    int16_t c;
    int32_t mf, bias;
    int16_t level;
  };
  constexpr Case kCases[] = {{-32768, 65535, 0, -32767},
                             {32767, 65535, 65535, -2},
                             {0, 1000, 100, 1},
                             {0, 600, 100, 0},
                             {-7, 0x10000 | 32768, 1, -4}};
  for (const Case& e : kCases) {
    int16_t in[16];
    for (int16_t& x : in) x = e.c;
    auto bk = CoeffBlock<16>(in), bc = CoeffBlock<16>(in);
    k(bk->v, e.mf, e.bias);
    c(bc->v, e.mf, e.bias);
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(bk->v[i], e.level) << r.name << " c " << e.c;
      ASSERT_EQ(bc->v[i], e.level) << "portable, c " << e.c;
    }
  }
  std::mt19937 rng(20);
  for (int rep = 0; rep < 200; ++rep) {
    int16_t in[16];
    for (int i = 0; i < 16; ++i) in[i] = RandomCoeff(rng, (i + rep) % 20);
    const int32_t mf = static_cast<int32_t>(rng()), bias = static_cast<int32_t>(rng() % 2 ? rng() % 800 : rng());
    auto bk = CoeffBlock<16>(in), bc = CoeffBlock<16>(in);
    ASSERT_EQ(k(bk->v, mf, bias), c(bc->v, mf, bias)) << r.name;
    ASSERT_EQ(0, std::memcmp(bk->v, bc->v, sizeof bk->v)) << r.name << " rep " << rep;
  }
}

// Four blocks in the encoder's range: levels, maxima and the largest; all-zero blocks give zero maxima.
void Check(const Row& r, QuantMf4x4x4Fn k, QuantMf4x4x4Fn c) {
  std::mt19937 rng(21);
  for (int rep = 0; rep < 200; ++rep) {
    const QuantRows t = RandomRows(rng, false);
    int16_t in[64];
    for (int i = 0; i < 64; ++i)
      in[i] = rep < 10 || (rep % 3 == 0 && i / 16 == rep % 4) ? 0 : RandomCoeff(rng, (i + rep) % 64);
    auto bk = CoeffBlock<64>(in), bc = CoeffBlock<64>(in);
    auto mk = std::make_unique<uint32_t[]>(4), mc = std::make_unique<uint32_t[]>(4);
    const uint32_t lk = k(reinterpret_cast<int16_t(*)[16]>(bk->v), t.Mf(), t.Bias(), mk.get());
    const uint32_t lc = c(reinterpret_cast<int16_t(*)[16]>(bc->v), t.Mf(), t.Bias(), mc.get());
    ASSERT_EQ(lk, lc) << r.name << " rep " << rep;
    ASSERT_EQ(0, std::memcmp(bk->v, bc->v, sizeof bk->v)) << r.name << " rep " << rep;
    for (int b = 0; b < 4; ++b) ASSERT_EQ(mk[b], mc[b]) << r.name << " rep " << rep << " block " << b;
  }
}

// Interpolation: the source covers exactly the rows and columns the filter reads around the block (the
// filter support in both directions), at a stride that leaves no slack after the support.
struct InterpSource {
  int taps, before;
  ptrdiff_t stride;
  size_t size;
  InterpSource(const Row& r, int extra_rows = 0)
      : taps(r.chroma ? 4 : 8),
        before(taps / 2 - 1),
        stride(r.w + taps - 1),
        size(Span(r.w + taps - 1, r.h + taps - 1 + extra_rows, stride)) {}
  int LastIdx() const { return taps == 4 ? 7 : 3; }
  ptrdiff_t Origin() const { return before * stride + before; }
};

// Intermediates: what the filters give from 8-bit pixels (the luma or chroma range), and for the filters
// to pixels, which are exact on every input, any 16-bit value.
std::vector<int16_t> Intermediates(size_t n, const Row& r, int round, std::mt19937& rng) {
  const int lo = r.chroma ? -10742 : -14312, hi = r.chroma ? 10678 : 14248;
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (round) {
      case 0:
        v[i] = static_cast<int16_t>(lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)));
        break;
      case 1:
        v[i] = static_cast<int16_t>(i % 2 ? lo : hi);
        break;
      case 2:
        v[i] = static_cast<int16_t>(i % 2 ? hi : lo);
        break;
      default:
        v[i] = static_cast<int16_t>(rng());
        break;
    }
  }
  return v;
}

// The bounds of every form: a source that holds `high` under each positive tap of filter `idx` and `low`
// under the others, or the reverse. The pattern repeats along the diagonals, so that every row and every
// column holds windows aligned with the taps, horizontally and vertically.
template <class T>
std::vector<T> TapWindows(const InterpSource& s, int idx, bool reverse, T high, T low) {
  const int8_t* c = s.taps == 8 ? g_LumaInterpCoeff[idx] : g_ChromaInterpCoeff[idx];
  std::vector<T> v(s.size);
  for (size_t i = 0; i < s.size; ++i) {
    const auto x = static_cast<int>(i % static_cast<size_t>(s.stride)),
               y = static_cast<int>(i / static_cast<size_t>(s.stride));
    v[i] = (c[(x + y) % s.taps] > 0) != reverse ? high : low;
  }
  return v;
}

// Pixel sources of each fill, and the two tap-window extremes.
template <class Use>
void ForPixelSources(const InterpSource& s, int idx, std::mt19937& rng, Use use) {
  for (Fill f : kFills) use(Pixels(s.size, f, rng, static_cast<int>(s.stride)));
  for (bool reverse : {false, true}) use(TapWindows<uint8_t>(s, idx, reverse, 255, 0));
}

void Check(const Row& r, InterpPpFn k, InterpPpFn c) {
  std::mt19937 rng(14);
  const InterpSource s(r);
  for (int idx = 0; idx <= s.LastIdx(); ++idx) {
    ForPixelSources(s, idx, rng, [&](const std::vector<uint8_t>& src) {
      const uint8_t* origin = src.data() + s.Origin();
      CompareOutputs<uint8_t>(r, Span(r.w, r.h, r.w + 1),
                              [&](uint8_t* d, bool simd) { (simd ? k : c)(origin, s.stride, d, r.w + 1, idx); });
    });
  }
}

void Check(const Row& r, InterpPsFn k, InterpPsFn c) {
  std::mt19937 rng(15);
  const InterpSource s(r);
  for (int idx = 0; idx <= s.LastIdx(); ++idx) {
    ForPixelSources(s, idx, rng, [&](const std::vector<uint8_t>& src) {
      const uint8_t* origin = src.data() + s.Origin();
      CompareOutputs<int16_t>(r, Span(r.w, r.h, r.w + 3),
                              [&](int16_t* d, bool simd) { (simd ? k : c)(origin, s.stride, d, r.w + 3, idx); });
    });
  }
}

// Both row extensions; with it the destination holds H + taps - 1 rows.
void Check(const Row& r, InterpPsExtFn k, InterpPsExtFn c) {
  std::mt19937 rng(16);
  const InterpSource s(r);
  for (int idx = 0; idx <= s.LastIdx(); ++idx) {
    ForPixelSources(s, idx, rng, [&](const std::vector<uint8_t>& src) {
      const uint8_t* origin = src.data() + s.Origin();
      for (int ext : {0, 1}) {
        const int rows = ext ? r.h + s.taps - 1 : r.h;
        CompareOutputs<int16_t>(r, Span(r.w, rows, r.w + 2),
                                [&](int16_t* d, bool simd) { (simd ? k : c)(origin, s.stride, d, r.w + 2, idx, ext); });
      }
    });
  }
}

template <class Out, class Fn>
void CheckFromIntermediates(const Row& r, Fn k, Fn c, int rounds) {
  std::mt19937 rng(17);
  const InterpSource s(r);
  const auto lo = static_cast<int16_t>(r.chroma ? -10742 : -14312), hi = static_cast<int16_t>(r.chroma ? 10678 : 14248);
  for (int round = 0; round < rounds + 2; ++round) {
    for (int idx = 0; idx <= s.LastIdx(); ++idx) {
      // The last two rounds: the producible extremes under the taps of each sign.
      const auto src =
          round < rounds ? Intermediates(s.size, r, round, rng) : TapWindows(s, idx, round > rounds, hi, lo);
      const int16_t* origin = src.data() + s.Origin();
      CompareOutputs<Out>(r, Span(r.w, r.h, r.w + 1),
                          [&](Out* d, bool simd) { (simd ? k : c)(origin, s.stride, d, r.w + 1, idx); });
    }
  }
}
void Check(const Row& r, InterpSpFn k, InterpSpFn c) { CheckFromIntermediates<uint8_t>(r, k, c, 4); }
// Between intermediates only on what the filters produce: the vector kernels saturate where C wraps.
void Check(const Row& r, InterpSsFn k, InterpSsFn c) { CheckFromIntermediates<int16_t>(r, k, c, 3); }

void Check(const Row& r, InterpHvFn k, InterpHvFn c) {
  std::mt19937 rng(18);
  const InterpSource s(r);
  for (Fill f : kFills) {
    for (int ix = 0; ix <= 3; ++ix) {
      for (int iy = 0; iy <= 3; ++iy) {
        const auto src = Pixels(s.size, f, rng, static_cast<int>(s.stride));
        const uint8_t* origin = src.data() + s.Origin();
        CompareOutputs<uint8_t>(r, Span(r.w, r.h, r.w + 1),
                                [&](uint8_t* d, bool simd) { (simd ? k : c)(origin, s.stride, d, r.w + 1, ix, iy); });
      }
    }
  }
}

// SAO differences: exactly the block of the source (stride n) and of the bordered copy (stride n + 10), every
// pair of fills; the difference buffer has the encoder's stride of 64 and keeps what lies outside the block.
void Check(const Row& r, SaoDiffFn k, SaoDiffFn c) {
  std::mt19937 rng(22);
  const int n = r.w;
  const ptrdiff_t rs = n + 10;
  for (Fill fs : kFills) {
    for (Fill fr : kFills) {
      const auto src = Pixels(Span(n, n, n), fs, rng, n);
      const auto rec = Pixels(Span(n, n, rs), fr, rng, static_cast<int>(rs));
      CompareOutputs<int16_t>(r, Span(n, n, 64),
                              [&](int16_t* d, bool simd) { (simd ? k : c)(d, 64, src.data(), rec.data(), n, rs); });
    }
  }
}

// SAO signs at every count the encoder passes (0 to 64), on samples around the top bit and the extremes:
// the rows and the line cover the count rounded up to a vector of 32 bytes, and the bytes of the line past
// the count keep their values.
void Check(const Row& r, SaoSignFn k, SaoSignFn c) {
  std::mt19937 rng(23);
  constexpr uint8_t kNear[] = {0, 1, 126, 127, 128, 129, 254, 255};
  for (int count = 0; count <= r.w; ++count) {
    const size_t span = static_cast<size_t>((count + 31) / 32 * 32);
    for (int rep = 0; rep < 4; ++rep) {
      std::vector<uint8_t> a(span), b(span);
      for (size_t i = 0; i < span; ++i) {
        a[i] = rep == 0 ? static_cast<uint8_t>(rng()) : kNear[rng() % 8];
        b[i] = rep == 3 ? a[i] : rep == 0 ? static_cast<uint8_t>(rng()) : kNear[rng() % 8];
      }
      std::vector<int8_t> sk(span), sc(span);
      for (size_t i = 0; i < span; ++i) sk[i] = sc[i] = static_cast<int8_t>(rng() % 3 ? 0x33 : -1);
      k(sk.data(), a.data(), b.data(), count);
      c(sc.data(), a.data(), b.data(), count);
      ASSERT_EQ(sk, sc) << r.name << " count " << count;
    }
  }
}

// Residual formation at strides of their own (the residual's prefilled, so that a write between rows
// shows), on every pair of fills.
void Check(const Row& r, CalcResidualFn k, CalcResidualFn c) {
  std::mt19937 rng(24);
  const ptrdiff_t sa = r.w + 3, sb = r.w + 5, sr = r.w + 7;
  for (Fill fa : kFills) {
    for (Fill fb : kFills) {
      const auto a = Pixels(Span(r.w, r.h, sa), fa, rng, static_cast<int>(sa));
      const auto b = Pixels(Span(r.w, r.h, sb), fb, rng, static_cast<int>(sb));
      CompareOutputs<int16_t>(r, Span(r.w, r.h, sr),
                              [&](int16_t* d, bool simd) { (simd ? k : c)(a.data(), b.data(), d, sa, sb, sr); });
    }
  }
}

// Reconstruction on residuals of the transforms' range, of the whole 16-bit range and at the top of it
// (a sum above 32767 must still clip to 255), against every fill of the prediction.
void Check(const Row& r, AddResidualFn k, AddResidualFn c) {
  std::mt19937 rng(25);
  const ptrdiff_t ps = r.w + 1, rs = 2 * r.w, ds = r.w + 5;
  for (int round = 0; round < 5; ++round) {
    for (Fill fp : kFills) {
      const auto pred = Pixels(Span(r.w, r.h, ps), fp, rng, static_cast<int>(ps));
      std::vector<int16_t> res(Span(r.w, r.h, rs));
      for (auto& x : res) {
        switch (round) {
          case 0:
            x = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
            break;
          case 1:
            x = static_cast<int16_t>(rng());
            break;
          case 2:
            x = static_cast<int16_t>(rng() & 1 ? 32767 - static_cast<int>(rng() % 300) : -32768);
            break;
          case 3:
            x = static_cast<int16_t>(rng() & 1 ? 256 - static_cast<int>(rng() % 3)
                                               : -256 + static_cast<int>(rng() % 3));
            break;
          default:
            x = 0;
        }
      }
      CompareOutputs<uint8_t>(r, Span(r.w, r.h, ds),
                              [&](uint8_t* d, bool simd) { (simd ? k : c)(d, ds, pred.data(), res.data(), ps, rs); });
    }
  }
}

// Magnitudes without products, within the quantisers' bounds (one scale in the row, add below 2^qbits),
// at every count the residual coder uses, on transform outputs and on the whole 16-bit range.
void CheckQuantNoDeltaU(const Row& r, QuantNoDeltaUFn k, QuantNoDeltaUFn c) {
  std::mt19937 rng(26);
  for (int count : {16, 64, 256, 1024}) {
    for (int qp = 0; qp <= 51; qp += 7) {
      const int qbits = 19 + qp / 6 - (count == 1024 ? 3 : count == 256 ? 2 : count == 64 ? 1 : 0);
      for (int add : {0, 85 << (qbits - 9), (1 << qbits) - 1}) {
        std::vector<int16_t> co(static_cast<size_t>(count)), mk(co.size(), 7), mc(co.size(), 9);
        for (size_t i = 0; i < co.size(); ++i)
          co[i] = static_cast<int16_t>(i < 4 ? (i & 1 ? -32768 : 32767) : qp & 1 ? rng() : rng() % 65281 - 32640);
        const int32_t nk = k(co.data(), g_H265E_QuantScale.row[qp % 6], mk.data(), qbits, add, count);
        const int32_t nc = c(co.data(), g_H265E_QuantScale.row[qp % 6], mc.data(), qbits, add, count);
        ASSERT_EQ(nk, nc) << r.name << " qp " << qp << " count " << count;
        ASSERT_EQ(mk, mc) << r.name << " qp " << qp << " count " << count;
      }
    }
  }
  // Saturation: scale 4, no shift, 32767 and -32767 give 32767 and the pattern 0x8000.
  const int32_t four[8] = {4, 4, 4, 4, 4, 4, 4, 4};
  std::vector<int16_t> co(16), m(16);
  co[0] = 32767, co[1] = -32767;
  ASSERT_EQ(k(co.data(), four, m.data(), 0, 0, 16), 2) << r.name;
  EXPECT_EQ(m[0], 32767) << r.name;
  EXPECT_EQ(static_cast<uint16_t>(m[1]), 0x8000) << r.name;
}

// SSIM partial sums of two 4x4 blocks, on every pair of fills, at strides of their own.
void Check(const Row& r, SsimCoreFn k, SsimCoreFn c) {
  std::mt19937 rng(27);
  for (Fill fa : kFills) {
    for (Fill fb : kFills) {
      const auto a = Pixels(Span(8, 4, 11), fa, rng, 11), b = Pixels(Span(8, 4, 13), fb, rng, 13);
      ovx::simd::SsimRecord sk[2], sc[2];
      std::memset(sk, 0x55, sizeof sk);
      std::memset(sc, 0x55, sizeof sc);
      k(a.data(), 11, b.data(), 13, sk);
      c(a.data(), 11, b.data(), 13, sc);
      ASSERT_EQ(0, std::memcmp(sk, sc, sizeof sk)) << r.name;
    }
  }
}

// The SSIM end step on the records of real blocks (the vector forms read five records of each row, 16-byte
// aligned): exact for up to two windows, within a few units in the last place for three and four (the
// windows are added in another order); identical images give exactly one per window.
void Check(const Row& r, SsimEndFn k, SsimEndFn c) {
  std::mt19937 rng(28);
  const SsimCoreFn core = CTables().prim.SsimCore4x4x2;
  struct alignas(16) Records {
    ovx::simd::SsimRecord v[5];
  };
  for (int rep = 0; rep < 60; ++rep) {
    const int fa = rep % 5, fb = rep % 3 == 0 ? fa : (rep / 5) % 5;
    const auto a = Pixels(Span(20, 8, 20), kFills[fa], rng, 20);
    const auto b = Pixels(Span(20, 8, 20), rep % 7 == 0 ? kFills[fa] : kFills[fb], rng, 20);
    auto up = std::make_unique<Records>(), low = std::make_unique<Records>();
    for (int i = 0; i < 5; i += 2) {
      ovx::simd::SsimRecord s[2];
      for (int row = 0; row < 2; ++row) {
        const int x = std::min(4 * i, 12);
        core(a.data() + row * 4 * 20 + x, 20, b.data() + row * 4 * 20 + x, 20, s);
        Records& dst = row == 0 ? *up : *low;
        std::memcpy(&dst.v[x / 4], s, sizeof s);
      }
    }
    for (int count = 0; count <= 4; ++count) {
      const float fk = k(up->v, low->v, count), fc = c(up->v, low->v, count);
      if (count <= 2)
        ASSERT_EQ(fk, fc) << r.name << " count " << count;
      else
        ASSERT_NEAR(fk, fc, 4 * std::numeric_limits<float>::epsilon() * 4) << r.name << " count " << count;
    }
  }
  // Identical images: every window is exactly 1.
  const auto a = Pixels(Span(20, 8, 20), Fill::kRandom, rng, 20);
  auto up = std::make_unique<Records>(), low = std::make_unique<Records>();
  for (int x = 0; x < 20; x += 8) {
    ovx::simd::SsimRecord s[2];
    for (int row = 0; row < 2; ++row) {
      core(a.data() + row * 80 + std::min(x, 12), 20, a.data() + row * 80 + std::min(x, 12), 20, s);
      std::memcpy(&(row == 0 ? *up : *low).v[std::min(x, 12) / 4], s, sizeof s);
    }
  }
  ASSERT_EQ(k(up->v, low->v, 4), 4.0f) << r.name;
}

// Intra prediction: neighbour arrays of exactly 4N + 1 samples (noise, flat, and one side at each
// extreme), the boundary filter on and off, into a block at a wider stride whose gaps must keep their
// bytes. The mode is the entry's: planar, DC or the number in the row's name.
int IntraModeOf(std::string_view name) {
  if (name.starts_with("IntraPlanar")) return 0;
  if (name.starts_with("IntraDc")) return 1;
  return std::stoi(std::string(name.substr(name.find("Mode") + 4)));
}

std::vector<std::vector<uint8_t>> IntraNeighbours(int n, std::mt19937& rng) {
  const size_t size = static_cast<size_t>(4 * n + 1);
  std::vector<std::vector<uint8_t>> arrays;
  for (int i = 0; i < 4; ++i) arrays.push_back(Pixels(size, Fill::kRandom, rng));
  arrays.push_back(Pixels(size, Fill::kZero, rng));
  arrays.push_back(Pixels(size, Fill::kMax, rng));
  for (int above_max : {0, 1}) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = (i >= 1 && i <= static_cast<size_t>(2 * n)) == (above_max == 1) ? 255 : 0;
    arrays.push_back(v);
  }
  return arrays;
}

void CheckIntraMode(const Row& r, IntraPredFn k, IntraPredFn c, int mode) {
  std::mt19937 rng(19);
  const int n = r.w;
  const ptrdiff_t ds = n + 5;
  for (const auto& nb : IntraNeighbours(n, rng)) {
    for (int filter : {0, 1}) {
      CompareOutputs<uint8_t>(r, Span(n, n, ds),
                              [&](uint8_t* d, bool simd) { (simd ? k : c)(d, ds, nb.data(), mode, filter); });
    }
  }
}

// A kernel reads only the low byte of the mode (a kernel of two modes tells them apart by it; one of a
// single mode ignores it): a mode with higher bits set gives the entry's block all the same.
thread_local IntraPredFn g_tagged_kernel = nullptr;
void TaggedMode(uint8_t* d, ptrdiff_t s, const uint8_t* nb, int32_t m, int32_t f) {
  g_tagged_kernel(d, s, nb, m | 0x100, f);
}

void Check(const Row& r, IntraPredFn k, IntraPredFn c) {
  const int mode = r.mode >= 0 ? r.mode : IntraModeOf(r.name);
  CheckIntraMode(r, k, c, mode);
  g_tagged_kernel = k;
  CheckIntraMode(r, TaggedMode, c, mode);
}

// The four lowres planes over the columns a kernel writes (width rounded up to 16), against the portable
// form given that width, on a source with the border the lookahead pads: widths with and without a
// partial group, one and several rows; the bytes right of those columns keep their values.
void Check(const Row& r, LowresDownscaleFn k, LowresDownscaleFn c) {
  std::mt19937 rng(23);
  for (Fill f : kFills) {
    for (int32_t width : {1, 16, 20, 33, 64}) {
      for (int32_t height : {1, 3}) {
        const int32_t w16 = (width + 15) & ~15;
        const ptrdiff_t ss = 2 * w16 + 32, ds = w16 + 16;
        const auto src = Pixels(static_cast<size_t>((2 * height + 1) * ss), f, rng, static_cast<int>(ss));
        std::vector<uint8_t> got[4], want[4];
        for (int p = 0; p < 4; ++p) {
          got[p].assign(static_cast<size_t>(height * ds), 0x5A);
          want[p] = got[p];
        }
        k(src.data(), got[0].data(), got[1].data(), got[2].data(), got[3].data(), ss, ds, width, height);
        c(src.data(), want[0].data(), want[1].data(), want[2].data(), want[3].data(), ss, ds, w16, height);
        for (int p = 0; p < 4; ++p)
          ASSERT_EQ(got[p], want[p]) << r.name << " plane " << p << " width " << width << " height " << height;
      }
    }
  }
}

void Check(const Row& r, IntraFilterFn k, IntraFilterFn c) {
  std::mt19937 rng(20);
  for (const auto& nb : IntraNeighbours(r.w, rng)) {
    CompareOutputs<uint8_t>(r, nb.size(), [&](uint8_t* d, bool simd) { (simd ? k : c)(nb.data(), d); });
    // The lowres estimate smooths into the bytes right after the source.
    std::vector<uint8_t> joined(nb), want(nb.size());
    joined.resize(2 * nb.size());
    k(joined.data(), joined.data() + nb.size());
    c(nb.data(), want.data());
    ASSERT_TRUE(std::equal(nb.begin(), nb.end(), joined.begin())) << r.name << ": the source changed";
    ASSERT_TRUE(std::equal(want.begin(), want.end(), joined.begin() + nb.size())) << r.name << ": output after source";
  }
}

// Cost propagation: random rows (the scale up to 2^20 wraps some products) with zero bases (INT32_MIN),
// second costs with their flag bits and above the base, every count from 1 to 21 (exact-size arrays).
void Check(const Row& r, PropagateCostFn k, PropagateCostFn c) {
  std::mt19937 rng(24);
  {
    const uint16_t a = 0, second = 0xC019;
    const int32_t b = 100, s = 256;
    const double f = 1.0;
    int32_t d = 0;
    c(&d, &a, &b, &second, &s, &f, 1);
    ASSERT_EQ(d, 75) << "the portable form";
  }
  for (double f : {1.0, 0.73, -2.5, 1e9}) {
    for (int32_t count = 1; count <= 21; ++count) {
      std::vector<uint16_t> a(count), second(count);
      std::vector<int32_t> b(count), s(count), want(count), got(count);
      for (int32_t i = 0; i < count; ++i) {
        a[i] = static_cast<uint16_t>(rng());
        second[i] = static_cast<uint16_t>(rng());
        b[i] = rng() % 7 == 0 ? 0 : static_cast<int32_t>(rng() % (i % 2 ? 20000 : 1 << 24));
        s[i] = static_cast<int32_t>(rng() % (1 << 20));
      }
      c(want.data(), a.data(), b.data(), second.data(), s.data(), &f, count);
      k(got.data(), a.data(), b.data(), second.data(), s.data(), &f, count);
      ASSERT_EQ(got, want) << r.name << " count " << count << " factor " << f;
    }
  }
}

// Residual coding costs. Level blocks of every size and scan with the encoder's sparsity, the extremes
// (-32768 among them) and single levels; the group summaries are compared in full.
int16_t Level(std::mt19937& rng, int density) {
  constexpr int16_t kExtremes[] = {1, -1, 2, -2, 3, -3, 32767, -32767, -32768, 255, -256};
  if (static_cast<int>(rng() % 100) >= density) return 0;
  if (rng() % 4 == 0) return kExtremes[rng() % std::size(kExtremes)];
  return static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
}

// The 4x4 group scans (up-right diagonal, horizontal, vertical), positions 4 * row + column.
constexpr uint16_t kGroupScans[3][16] = {{0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15},
                                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                         {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}};

// Block scans in raster order and in a shuffled order: the kernels take any order of the positions.
void Check(const Row& r, ScanPosLastFn k, ScanPosLastFn c) {
  std::mt19937 rng(40);
  for (int log2n = 2; log2n <= 5; ++log2n) {
    const int n = 1 << log2n;
    for (int type = 0; type < 2; ++type) {
      std::vector<uint16_t> order(static_cast<size_t>(n * n));
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint16_t>(i);
      if (type == 1) std::shuffle(order.begin(), order.end(), rng);
      const uint16_t* scan = order.data();
      for (int rep = 0; rep < 40; ++rep) {
        std::vector<int16_t> levels(static_cast<size_t>(n * n));
        if (rep < 2) {
          levels[scan[rep == 0 ? 0 : n * n - 1]] = static_cast<int16_t>(rep == 0 ? -32768 : 7);
        } else {
          const int density = rep % 4 == 0 ? 100 : 3 + rep;
          for (auto& v : levels) v = Level(rng, density);
          if (std::count(levels.begin(), levels.end(), 0) == n * n) levels[scan[rng() % (n * n)]] = -1;
        }
        const auto nonzero = static_cast<int32_t>(n * n - std::count(levels.begin(), levels.end(), 0));
        uint16_t signs[2][64], sig[2][64];
        uint8_t counts[2][64];
        for (int i = 0; i < 2; ++i) {
          std::memset(signs[i], 0x5A, sizeof signs[i]);
          std::memset(sig[i], 0x5A, sizeof sig[i]);
          std::memset(counts[i], 0x5A, sizeof counts[i]);
        }
        const int32_t pk = k(scan, levels.data(), signs[0], sig[0], counts[0], nonzero);
        const int32_t pc = c(scan, levels.data(), signs[1], sig[1], counts[1], nonzero);
        ASSERT_EQ(pk, pc) << r.name << " n " << n << " type " << type << " rep " << rep;
        ASSERT_EQ(0, std::memcmp(signs[0], signs[1], sizeof signs[0])) << r.name << " signs, rep " << rep;
        ASSERT_EQ(0, std::memcmp(sig[0], sig[1], sizeof sig[0])) << r.name << " significance, rep " << rep;
        ASSERT_EQ(0, std::memcmp(counts[0], counts[1], sizeof counts[0])) << r.name << " counts, rep " << rep;
      }
    }
  }
}

// 8.8 conversions: values inside and far outside the range, not a number, and every count to 40.
void Check(const Row& r, DoubleToFixed88Fn k, DoubleToFixed88Fn c) {
  std::mt19937 rng(25);
  const double specials[] = {200.0, -200.0, 1.5, -1.5, -0.001, 127.99, -128.0, 1e12, -1e12, std::nan("")};
  for (int32_t count = 0; count <= 40; ++count) {
    std::vector<double> src(count);
    for (int32_t i = 0; i < count; ++i) {
      src[i] = rng() % 3 == 0 ? specials[rng() % 10] : (static_cast<double>(rng() % 80000) - 40000) / 256 * 1.37;
    }
    std::vector<int16_t> want(count), got(count);
    c(want.data(), src.data(), count);
    k(got.data(), src.data(), count);
    ASSERT_EQ(got, want) << r.name << " count " << count;
  }
}
void Check(const Row& r, Fixed88ToDoubleFn k, Fixed88ToDoubleFn c) {
  std::mt19937 rng(26);
  for (int32_t count = 0; count <= 40; ++count) {
    std::vector<int16_t> src(count);
    for (int32_t i = 0; i < count; ++i) src[i] = static_cast<int16_t>(i == 0 ? -32768 : rng());
    std::vector<double> want(count), got(count);
    c(want.data(), src.data(), count);
    k(got.data(), src.data(), count);
    ASSERT_EQ(got, want) << r.name << " count " << count;
  }
}

// The portable 8.8 forms: every element saturates, also past the last whole group of a vector form.
TEST(PrimitiveValues, Fixed88Conversions) {
  const std::vector<double> src(10, 200.0);
  std::vector<int16_t> fixed(10);
  DoubleToFixed88C(fixed.data(), src.data(), 10);
  EXPECT_EQ(fixed, std::vector<int16_t>(10, 32767));
  const double small[] = {-0.001, 1.5, -1.5};
  DoubleToFixed88C(fixed.data(), small, 3);
  EXPECT_EQ(fixed[0], 0);
  EXPECT_EQ(fixed[1], 384);
  EXPECT_EQ(fixed[2], -384);
  const int16_t back[] = {-32768, 1};
  double d[2];
  Fixed88ToDoubleC(d, back, 2);
  EXPECT_EQ(d[0], -128.0);
  EXPECT_EQ(d[1], 0.00390625);
}

// One 4x4 group at the block's row stride, read in exactly its four rows; every first position, the
// groups of the DC coefficient and others, contexts in every state and the significance the levels give.
void Check(const Row& r, CostCoeffNxNFn k, CostCoeffNxNFn c) {
  std::mt19937 rng(41);
  for (int stride : {4, 8, 32}) {
    for (int type = 0; type < 3; ++type) {
      const uint16_t* scan = kGroupScans[type];
      for (int rep = 0; rep < 60; ++rep) {
        std::vector<int16_t> levels(Span(4, 4, stride));
        const int density = rep % 3 == 0 ? 100 : 10 + rep;
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) levels[static_cast<size_t>(y * stride + x)] = Level(rng, density);
        if (rep % 5 == 1) {  // only position 0: inferred in a group before the last
          std::fill(levels.begin(), levels.end(), int16_t{0});
          levels[static_cast<size_t>(scan[0] / 4 * stride + scan[0] % 4)] = -32768;
        }
        const auto at = [&](int pos) { return levels[static_cast<size_t>(scan[pos] / 4 * stride + scan[pos] % 4)]; };
        uint8_t increments[16];
        for (auto& v : increments) v = static_cast<uint8_t>(rng() % 9);
        const uint32_t offset = rng() % 28;
        for (int s0 = 0; s0 <= 15; ++s0) {
          for (uint32_t base : {0u, 16u, 48u}) {
            uint32_t mask = 0;
            for (int j = 0; j <= s0; ++j) mask |= static_cast<uint32_t>(at(s0 - j) != 0) << j;
            std::vector<uint8_t> ctx[2];
            ctx[0].resize(offset + 9);
            for (auto& v : ctx[0]) v = static_cast<uint8_t>(rng() % 126);
            ctx[1] = ctx[0];
            uint16_t mags[2][16] = {};
            const uint32_t ck = k(scan, levels.data(), stride, mags[0], increments, mask, ctx[0].data(), offset,
                                  static_cast<uint32_t>(s0), base);
            const uint32_t cc = c(scan, levels.data(), stride, mags[1], increments, mask, ctx[1].data(), offset,
                                  static_cast<uint32_t>(s0), base);
            const int bins = std::popcount(mask);
            const bool inferred = s0 == 15 && (mask & 0x7FFF) == 0 && base != 0;
            const int listed = bins - ((mask >> s0) & 1) + (inferred ? 1 : static_cast<int>((mask >> s0) & 1));
            ASSERT_EQ(ck, cc) << r.name << " stride " << stride << " type " << type << " rep " << rep << " s0 " << s0;
            ASSERT_EQ(ctx[0], ctx[1]) << r.name << " contexts, rep " << rep << " s0 " << s0;
            ASSERT_EQ(0, std::memcmp(mags[0], mags[1], sizeof(uint16_t) * static_cast<size_t>(listed)))
                << r.name << " magnitudes, rep " << rep << " s0 " << s0;
          }
        }
      }
    }
  }
}

// Remainder bits from every first index, over magnitudes at the flag bases, the Rice steps and the top.
void Check(const Row& r, CostCoeffRemainFn k, CostCoeffRemainFn c) {
  std::mt19937 rng(42);
  constexpr uint16_t kNear[] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 24, 25, 48, 49, 100, 1000, 32767, 32768, 65535};
  for (int count = 1; count <= 16; ++count) {
    for (int first = 0; first < count; ++first) {
      for (int rep = 0; rep < 8; ++rep) {
        std::vector<uint16_t> m(static_cast<size_t>(count));
        for (auto& v : m) v = rep < 4 ? kNear[rng() % std::size(kNear)] : static_cast<uint16_t>(rng() % (8 << rep));
        ASSERT_EQ(k(m.data(), count, first), c(m.data(), count, first))
            << r.name << " count " << count << " first " << first << " rep " << rep;
      }
    }
  }
}

// The flags of one to eight magnitudes from an aligned list of eight, on the context sets and
// greater-than-2 distances the encoder uses.
void Check(const Row& r, CostC1C2FlagFn k, CostC1C2FlagFn c) {
  std::mt19937 rng(43);
  constexpr uint16_t kNear[] = {0, 1, 2, 3, 4, 255, 256, 257, 32767, 32768, 65535};
  for (int32_t distance : {24, 21, 18, 15, 12, 9}) {
    for (int count = 1; count <= 8; ++count) {
      for (int rep = 0; rep < 64; ++rep) {
        alignas(16) uint16_t m[8];
        for (auto& v : m)
          v = rep % 2 ? kNear[rng() % std::size(kNear)] : static_cast<uint16_t>(1 + rng() % (rep % 8 + 1));
        std::vector<uint8_t> ctx[2];
        ctx[0].resize(static_cast<size_t>(distance + 1));
        for (auto& v : ctx[0]) v = static_cast<uint8_t>(rng() % 126);
        ctx[1] = ctx[0];
        const uint32_t rk = k(m, count, ctx[0].data(), distance);
        const uint32_t rc = c(m, count, ctx[1].data(), distance);
        ASSERT_EQ(rk, rc) << r.name << " distance " << distance << " count " << count << " rep " << rep;
        ASSERT_EQ(ctx[0], ctx[1]) << r.name << " contexts, count " << count << " rep " << rep;
      }
    }
  }
}

// The gradient activity of an 8x8 block at several first units and strides: the result and all three
// maps of the LCU record.
void Check(const Row& r, CuActivityFn k, CuActivityFn c) {
  std::mt19937 rng(7);
  for (ptrdiff_t stride : {ptrdiff_t{8}, ptrdiff_t{21}, ptrdiff_t{64}}) {
    for (Fill fill : kFills) {
      for (int z : {0, 4, 60, 252}) {
        const auto src = Pixels(Span(8, 8, stride), fill, rng, fill == Fill::kRandom ? 1 : 3);
        auto lk = std::make_unique<LcuAnalysis>(), lc = std::make_unique<LcuAnalysis>();
        CuRecord ck, cc;
        for (CuRecord* cu : {&ck, &cc}) {
          cu->z = z;
          cu->pu[0].src[0] = src.data();
          cu->src_stride[0] = static_cast<int>(stride);
        }
        ck.lcu = lk.get();
        cc.lcu = lc.get();
        ASSERT_EQ(k(ck), c(cc)) << r.name << " stride " << stride << " z " << z;
        ASSERT_EQ(lk->grad_vertical, lc->grad_vertical) << r.name;
        ASSERT_EQ(lk->grad_horizontal, lc->grad_horizontal) << r.name;
        ASSERT_EQ(lk->grad_activity, lc->grad_activity) << r.name;
      }
    }
  }
}

// Fills and copies of every count up to 70 into destinations of exactly that size. The Mul8 forms match
// the portable kernel on the count rounded down to a multiple of 8 (and so write nothing below 8).
size_t PortableCount(const Row& r, size_t count) {
  return std::string_view(r.name).find("Mul8") != std::string_view::npos ? count & ~size_t{7} : count;
}

void Check(const Row& r, MemSetFn k, MemSetFn c) {
  std::mt19937 rng(3);
  for (size_t count = 1; count <= 70; ++count) {
    for (int32_t value : {0, 255, 0x1a5, -1, static_cast<int32_t>(rng() & 0xff)}) {
      auto got = Pixels(count, Fill::kRandom, rng), want = got;
      ASSERT_EQ(k(got.data(), count, value, count), 0) << r.name;
      c(want.data(), count, value, PortableCount(r, count));
      ASSERT_EQ(got, want) << r.name << " count " << count << " value " << value;
    }
  }
}

void Check(const Row& r, MemCopyFn k, MemCopyFn c) {
  std::mt19937 rng(4);
  for (size_t count = 1; count <= 70; ++count) {
    for (Fill fill : kFills) {
      const auto src = Pixels(count, fill, rng, 5);
      auto got = Pixels(count, Fill::kRandom, rng), want = got;
      ASSERT_EQ(k(got.data(), count, src.data(), count), 0) << r.name;
      c(want.data(), count, src.data(), PortableCount(r, count));
      ASSERT_EQ(got, want) << r.name << " count " << count;
    }
  }
}

template <class T>
void RunRow(const Row& r, T kernel, T c) {
  ASSERT_NE(c, nullptr) << r.name << ": its entry has no portable kernel";
  Check(r, kernel, c);
}

struct RowCase {
  Row row;
  std::function<void(const Row&)> run;
};

std::vector<RowCase> AllRows() {
  std::vector<RowCase> rows;
#define H265E_TEST_ROW(name, need, entry, w, h, isa, ...)                                                \
  rows.push_back({{#name, need, w, h, std::string_view(#entry).find("Chroma") != std::string_view::npos, \
                   std::string_view(#entry).find(".I") != std::string_view::npos, EntryModeOf(#entry)},  \
                  [](const Row& r) { RunRow(r, isa::__VA_ARGS__, CTables().entry); }});
  H265E_SIMD_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  return rows;
}

TEST(PrimitiveTable, EveryRowGivesItsPortableResult) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  int run = 0, skipped = 0;
  for (const RowCase& c : AllRows()) {
    if ((machine & c.row.need) != c.row.need) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE(c.row.name);
    c.run(c.row);
    if (HasFatalFailure()) return;
    ++run;
  }
  if (skipped) std::printf("%d rows skipped: this machine lacks their sets\n", skipped);
  EXPECT_GT(run, 0);
}

// The vector rows are tested against the portable table: it holds the named portable forms in every
// entry they serve (a mismatch here is a form filed under the wrong size or family).
TEST(PrimitiveTable, PortableEntriesHoldTheNamedForms) {
  const KernelTables& c = CTables();
#define H265E_CHECK_C_ROW(name, entry) EXPECT_EQ(c.entry, name) << #name;
  H265E_PRED_C_ROWS(H265E_CHECK_C_ROW)
#undef H265E_CHECK_C_ROW
  constexpr IntraPredFn kAngular[] = {IntraAngular4x4_C, IntraAngular8x8_C, IntraAngular16x16_C, IntraAngular32x32_C};
  for (int size = kCu4x4; size <= kCu32x32; ++size) {
    for (int m = 2; m < kNumIntraModes; ++m) EXPECT_EQ(c.prim.LumaCu[size].IntraPred[m], kAngular[size]) << m;
  }
}

// The kernels-only rows (averages of the block sizes no record holds, the forms no entry receives),
// against their portable forms.
TEST(PrimitiveTable, KernelsOnlyRowsGiveTheirPortableResult) {
  const uint32_t machine = SpareKernelFlags(ovx_engine::DetectCpu());
  int run = 0;
#define H265E_TEST_SPARE_ROW(name, need, portable, w, h, isa, ...)                                         \
  if ((machine & (need)) == (need)) {                                                                      \
    SCOPED_TRACE(#name);                                                                                   \
    Check(Row{#name, need, w, h, std::string_view(#name).find("Chroma") != std::string_view::npos, false}, \
          &isa::__VA_ARGS__, portable);                                                                    \
    if (HasFatalFailure()) return;                                                                         \
    ++run;                                                                                                 \
  }
  H265E_PRED_SPARE_ROWS(H265E_TEST_SPARE_ROW)
#undef H265E_TEST_SPARE_ROW
  if (run == 0) GTEST_SKIP() << "this machine lacks AVX2";
}

// The three-phase vertical luma filters (kept, never stored) against the filter sums written out: rows -3
// to +4 around each output row, phase p's eight taps, (sum + 2048) >> 12 clipped to a byte.
void InterpVert3PhaseRef(int w, const int16_t* src, ptrdiff_t src_stride, uint8_t* const dst[3], ptrdiff_t dst_stride,
                         int height) {
  static constexpr int kTaps[3][8] = {
      {-1, 4, -10, 58, 17, -5, 1, 0}, {-1, 4, -11, 40, 40, -11, 4, -1}, {0, 1, -5, 17, 58, -10, 4, -1}};
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < w; ++x) {
        int32_t sum = 0;
        for (int t = 0; t < 8; ++t) sum += kTaps[p][t] * src[(y + t - 3) * src_stride + x];
        dst[p][y * dst_stride + x] = static_cast<uint8_t>(std::clamp((sum + 2048) >> 12, 0, 255));
      }
}

TEST(PrimitiveTable, ThreePhaseVerticalFiltersFollowTheTaps) {
  if (!ovx_engine::DetectCpu().sse41) GTEST_SKIP() << "this machine lacks SSE4.1";
  const struct {
    const char* name;
    int w;
    InterpVert3PhaseFn kernel;
  } kRows[] = {{"InterpLumaVert3Phase8xN", 8, &sse41::InterpLumaVert3Phase8xN},
               {"InterpLumaVert3Phase4xN", 4, &sse41::InterpLumaVert3Phase4xN}};
  std::mt19937 rng(11);
  // Intermediates of pixels (0 to 255 << 6), the full 16-bit range, and its two extremes in stripes.
  const auto value = [&rng](int kind, size_t i) -> int16_t {
    switch (kind) {
      case 0:
        return static_cast<int16_t>((rng() & 255) << 6);
      case 1:
        return static_cast<int16_t>(rng());
      default:
        return static_cast<int16_t>(((i / 3) & 1) ? 32767 : -32768);
    }
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    for (int height : {1, 4, 8, 17}) {
      for (ptrdiff_t src_stride : {ptrdiff_t{row.w}, ptrdiff_t{row.w + 5}}) {
        for (int kind = 0; kind < 3; ++kind) {
          const ptrdiff_t dst_stride = row.w + 3;
          std::vector<int16_t> src(Span(row.w, height + 7, src_stride));
          for (size_t i = 0; i < src.size(); ++i) src[i] = value(kind, i);
          std::vector<uint8_t> got[3], want[3];
          for (int p = 0; p < 3; ++p) {
            got[p] = Pixels(Span(row.w, height, dst_stride), Fill::kRandom, rng);
            want[p] = got[p];
          }
          uint8_t* const w[3] = {want[0].data(), want[1].data(), want[2].data()};
          InterpVert3PhaseRef(row.w, src.data() + 3 * src_stride, src_stride, w, dst_stride, height);
          row.kernel(src.data() + 3 * src_stride, src_stride, got[0].data(), got[1].data(), got[2].data(), dst_stride,
                     height);
          for (int p = 0; p < 3; ++p)
            ASSERT_EQ(got[p], want[p]) << "phase " << p + 1 << " height " << height << " kind " << kind;
        }
      }
    }
  }
}

// The variants of the table's sources that no entry holds, against their portable forms.
TEST(PrimitiveTable, UnstoredVariantsGiveTheirPortableResult) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  int run = 0;
#define H265E_TEST_UNSTORED_ROW(name, need, portable, w, h, isa, ...)         \
  if ((machine & (need)) == (need)) {                                         \
    SCOPED_TRACE(#name);                                                      \
    Check(Row{#name, need, w, h, false, false}, &isa::__VA_ARGS__, portable); \
    if (HasFatalFailure()) return;                                            \
    ++run;                                                                    \
  }
  H265E_UNSTORED_ROWS(H265E_TEST_UNSTORED_ROW)
#undef H265E_TEST_UNSTORED_ROW
  if (run == 0) GTEST_SKIP() << "this machine lacks SSE2";
}

// The standard never filters a 32x32 DC block: asked to, the portable and the best kernels of both tables
// still fill it with the mean (above 0, left 200: a filtered first row or column would differ).
TEST(PrimitiveTable, Dc32x32NeverFilters) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::vector<uint8_t> nb(4 * 32 + 1, 0), above(2 * 32 + 1, 0), left(2 * 32 + 1, 200);
  std::fill(nb.begin() + 2 * 32 + 1, nb.end(), 200);
  nb[0] = above[0] = left[0] = 100;
  const std::vector<uint8_t> flat(32 * 32, 100);
  for (uint32_t flags : {0u, machine}) {
    KernelTables t;
    FillKernelTables(t, flags);
    IntraSplitRefTable split;
    if (flags == 0) {
      IntraSplitRefInitC(split);
    } else {
      IntraSplitRefInit(split, flags);
    }
    std::vector<uint8_t> got(32 * 32);
    t.prim.LumaCu[3].IntraPred[1](got.data(), 32, nb.data(), 1, 1);
    EXPECT_EQ(got, flat) << "flags " << flags;
    if (split.entry[4 * 1 + 3] == nullptr) continue;
    split.entry[4 * 1 + 3](got.data(), 32, left.data(), above.data(), 1, 1);
    EXPECT_EQ(got, flat) << "split references, flags " << flags;
  }
}

// The split-reference table: each vector entry against the portable one, on left and above arrays of
// exactly 2N + 1 samples, with one corner and with two different ones (each kernel reads its own copy);
// the entries of two modes with each of them, the vector ones told the mode with higher bits set. SSSE3
// alone brings only the diagonal modes.
TEST(IntraSplitRef, EveryEntryGivesThePortableResult) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  if ((machine & (kFlagSsse3 | kFlagSse4)) != (kFlagSsse3 | kFlagSse4)) GTEST_SKIP() << "no SSSE3 and SSE4.1";
  IntraSplitRefTable k, c, diagonal;
  IntraSplitRefInit(k, machine);
  IntraSplitRefInitC(c);
  IntraSplitRefInit(diagonal, kFlagSse2 | kFlagSse3 | kFlagSsse3);
  std::mt19937 rng(22);
  const Row row{"split reference", 0, 0, 0, false, false};
  for (int e = 0; e < kNumSplitRefEntries; ++e) {
    const int mode = e / 4, n = 4 << (e % 4);
    ASSERT_NE(k.entry[e], nullptr) << "mode " << mode << " size " << n;
    EXPECT_EQ(diagonal.entry[e] != nullptr, mode == 2 || mode == 34) << "mode " << mode;
    for (const auto& nb : IntraNeighbours(n, rng)) {
      std::vector<uint8_t> above(nb.begin(), nb.begin() + 2 * n + 1), left(static_cast<size_t>(2 * n + 1));
      left[0] = nb[0];
      std::copy(nb.begin() + 2 * n + 1, nb.end(), left.begin() + 1);
      for (int corners : {1, 2}) {
        if (corners == 2) left[0] = static_cast<uint8_t>(left[0] ^ 0x5A);
        for (int filter : {0, 1}) {
          const ptrdiff_t ds = n + 3;
          SCOPED_TRACE("mode " + std::to_string(mode) + " size " + std::to_string(n) + " corners " +
                       std::to_string(corners));
          CompareOutputs<uint8_t>(row, Span(n, n, ds), [&](uint8_t* d, bool simd) {
            (simd ? k : c)
                .entry[e](d, static_cast<int32_t>(ds), left.data(), above.data(), simd ? mode | 0x100 : mode, filter);
          });
        }
      }
    }
  }
}

// Worked blocks of the split-reference rule, from the portable table and, where the machine has them, the
// vector one: the edge filters with their clipping and the corner each takes, mode 18's diagonal, and the
// two-mode kernels, whose arrays exchanged with the partner mode give the transposed block.
class SplitRefBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    IntraSplitRefInitC(tables_[0]);
    const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
    IntraSplitRefInit(tables_[1], machine);
  }
  static int Entry(int mode, int n) { return 4 * mode + std::countr_zero(static_cast<unsigned>(n)) - 2; }
  // Runs entry (mode, n) of every filled table on exact-size arrays; all tables must agree. A mode argument
  // other than the entry's goes to the vector kernels only (the portable entries serve their own mode);
  // without them the block is empty.
  std::vector<uint8_t> Predict(int mode, int n, const std::vector<uint8_t>& left, const std::vector<uint8_t>& above,
                               int filter, int32_t mode_argument = -1) {
    std::vector<uint8_t> first;
    for (const IntraSplitRefTable& t : tables_) {
      const IntraSplitRefFn f = t.entry[Entry(mode, n)];
      if (f == nullptr || (mode_argument >= 0 && &t == &tables_[0])) continue;
      std::vector<uint8_t> block(static_cast<size_t>(n * n));
      f(block.data(), n, left.data(), above.data(), mode_argument < 0 ? mode : mode_argument, filter);
      if (first.empty()) {
        first = block;
      } else {
        EXPECT_EQ(block, first) << "mode " << mode << " size " << n;
      }
    }
    return first;
  }
  static std::vector<uint8_t> Array(int n, uint8_t corner, uint8_t value) {
    std::vector<uint8_t> a(static_cast<size_t>(2 * n + 1), value);
    a[0] = corner;
    return a;
  }
  IntraSplitRefTable tables_[2]{};
};

TEST_F(SplitRefBlocks, EdgeFiltersClipAndTakeTheSideCorner) {
  for (int n : {4, 8, 16, 32}) {
    SCOPED_TRACE(n);
    // Mode 10: row 0 is left[1] + ((above[1 + x] - above[0]) >> 1), clipped; the corner is above[0]'s.
    const struct {
      uint8_t left1, corner, above;
      int row0;
    } kCases[] = {{0, 255, 0, 0}, {200, 0, 255, 255}, {100, 51, 50, 99}};
    for (const auto& c : kCases) {
      std::vector<uint8_t> left = Array(n, 77, 9), above = Array(n, c.corner, c.above);
      left[1] = c.left1;
      const std::vector<uint8_t> plain = Predict(10, n, left, above, 0), filtered = Predict(10, n, left, above, 1);
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          const int want = y == 0 && n < 32 ? c.row0 : (y == 0 ? c.left1 : 9);
          ASSERT_EQ(filtered[y * n + x], want) << "mode 10 (" << x << ", " << y << ")";
          ASSERT_EQ(plain[y * n + x], y == 0 ? c.left1 : 9) << "mode 10 unfiltered";
        }
      }
      // Mode 26 is its transpose, with the corner of the left array.
      const std::vector<uint8_t> vertical = Predict(26, n, above, left, 1);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) ASSERT_EQ(vertical[y * n + x], filtered[x * n + y]) << "mode 26";
    }
  }
}

TEST_F(SplitRefBlocks, Mode18Diagonal) {
  // 4x4 with the corner in left[0] (the above array's copy differs and must not matter).
  std::vector<uint8_t> left = {10, 11, 12, 13, 0, 0, 0, 0, 0}, above = {99, 20, 21, 22, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> want = {10, 20, 21, 22, 11, 10, 20, 21, 12, 11, 10, 20, 13, 12, 11, 10};
  EXPECT_EQ(Predict(18, 4, left, above, 0), want);
  // From 16x16 on the corner is the above array's: the diagonal holds above[0] whatever left[0] is.
  for (int n : {16, 32}) {
    std::vector<uint8_t> l = Array(n, 1, 60), a = Array(n, 200, 90);
    const std::vector<uint8_t> block = Predict(18, n, l, a, 1);
    for (int r = 0; r < n; ++r) EXPECT_EQ(block[r * n + r], 200) << n << " row " << r;
  }
}

TEST_F(SplitRefBlocks, PairKernelsTransposeWithTheirPartner) {
  std::mt19937 rng(35);
  for (int n : {4, 8}) {
    std::vector<uint8_t> left(static_cast<size_t>(2 * n + 1)), above(left.size());
    for (uint8_t& v : left) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : above) v = static_cast<uint8_t>(rng());
    above[0] = left[0];
    for (int m = 3; m <= 17; ++m) {
      if (m == 10) continue;
      SCOPED_TRACE("mode " + std::to_string(m) + " size " + std::to_string(n));
      const std::vector<uint8_t> horizontal = Predict(m, n, left, above, 0);
      const std::vector<uint8_t> swapped = Predict(36 - m, n, above, left, 0);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) ASSERT_EQ(swapped[y * n + x], horizontal[x * n + y]);
      // The entry of m, told its partner, predicts the partner; any other low byte gives mode m.
      if (tables_[1].entry[Entry(m, n)] == nullptr) continue;
      EXPECT_EQ(Predict(m, n, above, left, 0, 36 - m), swapped);
      EXPECT_EQ(Predict(36 - m, n, left, above, 0, 0), horizontal);
    }
  }
  // The diagonal kernels: 34 + 256 reads the above array, anything else the left one.
  for (int n : {4, 8, 16, 32}) {
    if (tables_[1].entry[Entry(34, n)] == nullptr) continue;
    std::vector<uint8_t> left = Array(n, 0, 0), above = Array(n, 0, 0);
    for (int i = 1; i <= 2 * n; ++i) {
      left[i] = static_cast<uint8_t>(i);
      above[i] = static_cast<uint8_t>(100 + i);
    }
    const std::vector<uint8_t> up = Predict(34, n, left, above, 0, 34 + 256);
    const std::vector<uint8_t> side = Predict(34, n, left, above, 0, 0);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        ASSERT_EQ(up[y * n + x], 100 + x + y + 2) << n;
        ASSERT_EQ(side[y * n + x], x + y + 2) << n;
      }
    }
  }
}

}  // namespace
}  // namespace ovx_h265e
