// The SIMD variants that no table installs, each against its C form on exact-size buffers, with random
// and extreme content. Variants whose sets the processor lacks are skipped with a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "h264_encoder/spare/simd_extra_rows.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

using HadamardAcCoreFn = int (*)(const uint8_t* pix, ptrdiff_t stride);

uint32_t MachineFlags() {
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  uint32_t f = CpuFlagsFrom(cpu);
  if (cpu.avx512f && cpu.avx512bw && cpu.avx512dq && cpu.avx512vl) f |= CPU_AVX512;
  return f;
}

// The row-loop cores of the averages share their type with the plane interleaves.
bool IsAvgCore(AvgCoreFn ref) {
  return ref == &extra_c::AvgCore<4> || ref == &extra_c::AvgCore<8> || ref == &extra_c::AvgCore<16> ||
         ref == &extra_c::AvgWeightCore<4> || ref == &extra_c::AvgWeightCore<8> || ref == &extra_c::AvgWeightCore<16>;
}

std::vector<uint8_t> Samples(size_t n, int pattern, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (auto& x : v)
    x = static_cast<uint8_t>(pattern == 0 ? rng() : pattern == 1 ? (rng() & 1) * 255 : 255 * (pattern - 2));
  return v;
}

// Bytes on a 64-byte boundary in an allocation of exactly their size (the stream stores need alignment,
// the sanitizer sees any access past the end).
class AlignedBytes {
 public:
  AlignedBytes(size_t n, std::mt19937& rng)
      : n_(n), p_(static_cast<uint8_t*>(::operator new (n, std::align_val_t{64}))) {
    for (size_t i = 0; i < n; ++i) p_.get()[i] = static_cast<uint8_t>(rng());
  }
  uint8_t* data() { return p_.get(); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(p_.get(), p_.get() + n_); }
  void CopyFrom(const AlignedBytes& o) { std::memcpy(p_.get(), o.p_.get(), n_); }

 private:
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{64}); }
  };
  size_t n_;
  std::unique_ptr<uint8_t, Free> p_;
};

// Entries on a 64-byte boundary, for the forms that read their buffer with aligned loads.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <class U>
  explicit AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64})); }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{64}); }
  bool operator==(const AlignedAllocator&) const { return true; }
};

class Checker {
 public:
  // Block costs: the 4x16 forms and the Hadamard cores, sized by their reference, in exact-size buffers.
  void Check(PixelCmpFn simd, PixelCmpFn ref) {
    struct Size {
      PixelCmpFn ref;
      int w, h;
    };
    const Size sizes[] = {{&extra_c::Satd<8, 4>, 8, 4},   {&extra_c::Satd<8, 8>, 8, 8}, {&extra_c::Satd<16, 4>, 16, 4},
                          {&extra_c::Satd<16, 8>, 16, 8}, {&extra_c::Satd<4, 8>, 4, 8}, {&extra_c::Sa8dHalf8x8, 8, 8}};
    int w = 4, h = 16;
    for (const Size& s : sizes) {
      if (s.ref == ref) w = s.w, h = s.h;
    }
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto a = Samples((h - 1) * 16 + w, pattern, rng_);
        const auto b = Samples((h - 1) * 40 + w, pattern == 3 ? 2 : pattern, rng_);
        ASSERT_EQ(simd(a.data(), 16, b.data(), 40), ref(a.data(), 16, b.data(), 40)) << "pattern " << pattern;
      }
    }
  }
  void Check(VsadFn simd, VsadFn ref) {
    for (int height = 2; height <= 32; height += 2) {
      for (int pattern = 0; pattern < 2; ++pattern) {
        const auto p = Samples((height - 1) * 32 + 16, pattern, rng_);
        ASSERT_EQ(simd(p.data(), 32, height), ref(p.data(), 32, height)) << "height " << height;
      }
    }
  }
  void Check(CopyFn simd, CopyFn ref) {
    for (int rows : {4, 8, 16}) {
      alignas(16) uint8_t src[16 * 48], a[32 * 16], b[32 * 16];
      for (auto& x : src) x = static_cast<uint8_t>(rng_());
      for (size_t i = 0; i < sizeof a; ++i) a[i] = b[i] = static_cast<uint8_t>(rng_());
      simd(a, 32, src, 48, rows);
      ref(b, 32, src, 48, rows);
      ASSERT_EQ(std::vector<uint8_t>(a, a + sizeof a), std::vector<uint8_t>(b, b + sizeof b)) << rows;
    }
  }
  // An 8x8 or 8x16 predictor with its neighbours, in an exact-size reconstruction buffer.
  void Check(IntraPredFn simd, IntraPredFn ref) {
    const bool tall = ref == &extra_c::IntraChromaVer8x16 || ref == &extra_c::IntraChromaHor8x16 ||
                      ref == &extra_c::IntraChromaDc8x16 || ref == &extra_c::IntraChromaDcTop8x16;
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 10; ++round) {
        auto a = Samples((tall ? 16 : 8) * 32 + 9, pattern, rng_), b = a;
        simd(a.data() + 33);
        ref(b.data() + 33);
        ASSERT_EQ(a, b) << "pattern " << pattern;
      }
    }
  }
  // Widths in pairs (multiples of 8), heights from one row; saturated regions give the largest sums.
  void Check(SsdNv12Fn simd, SsdNv12Fn ref) {
    for (int width : {8, 16, 24, 64}) {
      for (int height : {1, 3, 16}) {
        for (int pattern = 0; pattern < 4; ++pattern) {
          const int s = 2 * width + 16;
          const auto a = Samples((height - 1) * s + 2 * width, pattern, rng_);
          const auto b = Samples((height - 1) * s + 2 * width, pattern == 3 ? 2 : pattern, rng_);
          uint64_t u[2], v[2];
          simd(a.data(), s, b.data(), s, width, height, &u[0], &v[0]);
          ref(a.data(), s, b.data(), s, width, height, &u[1], &v[1]);
          ASSERT_EQ(u[0], u[1]) << width << "x" << height << " pattern " << pattern;
          ASSERT_EQ(v[0], v[1]) << width << "x" << height << " pattern " << pattern;
        }
      }
    }
  }
  // Block sums and Hadamard AC energies share a pointer type; the reference names the block size.
  void Check(VarFn simd, VarFn ref) {
    const bool w16 =
        ref == &extra_c::Var<16, 16> || ref == &extra_c::HadamardAc<16, 16> || ref == &extra_c::HadamardAc<16, 8>;
    const bool h8 =
        ref == &extra_c::Var<8, 8> || ref == &extra_c::HadamardAc<16, 8> || ref == &extra_c::HadamardAc<8, 8>;
    const int w = w16 ? 16 : 8, h = h8 ? 8 : 16;
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 10; ++round) {
        const auto p = Samples((h - 1) * (w + 3) + w, pattern, rng_);
        ASSERT_EQ(simd(p.data(), w + 3), ref(p.data(), w + 3)) << "pattern " << pattern;
      }
    }
  }
  // The two-mode SATD core: random predictions and sources, and the extreme differences.
  void Check(extra_c::IntraSatdX9CoreFn simd, extra_c::IntraSatdX9CoreFn ref) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto enc = Samples(3 * 16 + 4, pattern, rng_);
        const auto a = Samples(16, pattern == 3 ? 2 : pattern, rng_), b = Samples(16, pattern, rng_);
        int32_t got[2], want[2];
        simd(a.data(), b.data(), enc.data(), got);
        ref(a.data(), b.data(), enc.data(), want);
        ASSERT_EQ(got[0], want[0]) << "pattern " << pattern;
        ASSERT_EQ(got[1], want[1]) << "pattern " << pattern;
      }
    }
  }
  // Prefetches over a source macroblock group and a reference block in exact-size planes: nothing changes.
  void Check(PrefetchSourceFn simd, PrefetchSourceFn) {
    constexpr int kStride = 128;
    const auto luma = Samples(16 * kStride, 0, rng_), chroma = Samples(10 * kStride, 0, rng_);
    const auto luma_before = luma, chroma_before = chroma;
    for (int mb_x = 0; mb_x < 8; ++mb_x) simd(luma.data(), kStride, chroma.data(), kStride, mb_x);
    EXPECT_EQ(luma, luma_before);
    EXPECT_EQ(chroma, chroma_before);
  }
  void Check(PrefetchRefFn simd, PrefetchRefFn) {
    constexpr int kStride = 128;
    const auto plane = Samples(16 * kStride, 0, rng_), before = plane;
    for (int parity = 0; parity < 2; ++parity) simd(plane.data(), kStride, parity);
    EXPECT_EQ(plane, before);
  }
  // The end of that core on differences: random, alternating extremes, and all +255 or all -255.
  void Check(extra_c::IntraSatdX9FinishFn simd, extra_c::IntraSatdX9FinishFn ref) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        int16_t diff[32];
        for (int16_t& d : diff) {
          const int r = static_cast<int>(rng_() % 511) - 255;
          d = static_cast<int16_t>(pattern == 0   ? r
                                   : pattern == 1 ? (rng_() & 1 ? 255 : -255)
                                   : pattern == 2 ? 255
                                                  : -255);
        }
        int32_t got[2], want[2];
        simd(diff, got);
        ref(diff, want);
        ASSERT_EQ(got[0], want[0]) << "pattern " << pattern;
        ASSERT_EQ(got[1], want[1]) << "pattern " << pattern;
      }
    }
  }
  // The source transform on exact-size blocks: every coefficient and its place, up to the +-4080 extremes.
  void Check(extra_c::SourceHadamard4x4Fn simd, extra_c::SourceHadamard4x4Fn ref) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto enc = Samples(3 * 16 + 4, pattern, rng_);
        int16_t got[16], want[16];
        simd(enc.data(), got);
        ref(enc.data(), want);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(got[i], want[i]) << "pattern " << pattern << " coefficient " << i;
      }
    }
  }
  // The 4x4 AC core on random, flat and extreme blocks.
  void Check(HadamardAcCoreFn simd, HadamardAcCoreFn ref) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto p = Samples(3 * 7 + 4, pattern, rng_);
        ASSERT_EQ(simd(p.data(), 7), ref(p.data(), 7)) << "pattern " << pattern;
      }
    }
  }
  // The 8x8 combining step over four exact-size 4x4 transforms: random coefficients, and the +-4080
  // extremes of an 8-bit block's transform in every sign pattern of the quarters, at each row.
  void Check(HadamardAcCombineRowFn simd, HadamardAcCombineRowFn ref) {
    for (int round = 0; round < 80; ++round) {
      const auto q = std::make_unique<int16_t[][16]>(4);
      for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 16; ++i) {
          const bool extreme = round >= 16;
          const int sign = ((round >> k) & 1) ? -1 : 1;
          q[k][i] = static_cast<int16_t>(extreme ? sign * 4080 : static_cast<int>(rng_() % 8161) - 4080);
        }
      }
      for (int row = 0; row < 4; ++row)
        ASSERT_EQ(simd(q.get(), row), ref(q.get(), row)) << "round " << round << " row " << row;
    }
  }
  // Subtract-and-scan on exact-size source and prediction blocks: random blocks, a prediction equal to
  // the source, the extreme differences, a single difference at each sample and sparse ones.
  template <class Fn>
  void CheckSubScan(Fn simd, Fn ref) {
    for (int round = 0; round < 200; ++round) {
      const int kind = round % 5;
      auto enc = Samples(3 * kEncStride + 4, kind == 2 ? 4 : kind == 3 ? 2 : 0, rng_);
      auto rec1 = Samples(3 * kRecStride + 4, kind == 2 ? 2 : kind == 3 ? 4 : 0, rng_);
      if (kind == 1 || kind == 4)
        for (int y = 0; y < 4; ++y) std::memcpy(rec1.data() + kRecStride * y, enc.data() + kEncStride * y, 4);
      if (kind == 4) {
        const int at = (round / 5) % 16;
        rec1[static_cast<size_t>(at >> 2) * kRecStride + (at & 3)] ^= static_cast<uint8_t>(1 + rng_() % 255);
      }
      auto rec2 = rec1;
      alignas(16) int16_t got[16], want[16];
      int16_t dc_got = 7, dc_want = 7;
      int r_got, r_want;
      if constexpr (std::is_same_v<Fn, SubScanAcFn>) {
        r_got = simd(got, enc.data(), rec1.data(), &dc_got);
        r_want = ref(want, enc.data(), rec2.data(), &dc_want);
      } else {
        r_got = simd(got, enc.data(), rec1.data());
        r_want = ref(want, enc.data(), rec2.data());
      }
      ASSERT_EQ(r_got, r_want) << "kind " << kind;
      ASSERT_EQ(dc_got, dc_want) << "kind " << kind;
      ASSERT_EQ(std::vector<int16_t>(got, got + 16), std::vector<int16_t>(want, want + 16)) << "kind " << kind;
      ASSERT_EQ(rec1, rec2) << "kind " << kind;
    }
  }
  void Check(SubScanFn simd, SubScanFn ref) { CheckSubScan(simd, ref); }
  void Check(SubScanAcFn simd, SubScanAcFn ref) { CheckSubScan(simd, ref); }
  // The split of empty blocks, of each single level (the flag bytes around the four stay as they were)
  // and of random sparse blocks.
  void Check(CavlcSplitFn simd, CavlcSplitFn ref) {
    std::vector<int16_t> in(64);
    const auto run = [&](const char* what) {
      std::vector<int16_t> a(64, 5), b(64, 5);
      std::vector<uint8_t> fa(10, 0xAA), fb(10, 0xAA);
      simd(a.data(), in.data(), fa.data());
      ref(b.data(), in.data(), fb.data());
      ASSERT_EQ(a, b) << what;
      ASSERT_EQ(fa, fb) << what;
    };
    run("empty");
    for (int i = 0; i < 64; ++i) {
      for (int16_t level : {1, -1, 256, -32768}) {
        std::fill(in.begin(), in.end(), 0);
        in[static_cast<size_t>(i)] = level;
        run("single");
        if (testing::Test::HasFatalFailure()) return;
      }
    }
    for (int round = 0; round < 200; ++round) {
      for (auto& x : in) x = rng_() % 6 ? 0 : static_cast<int16_t>(rng_());
      run("sparse");
      if (testing::Test::HasFatalFailure()) return;
    }
  }

  // Integral image steps on strides that every member's step divides, random running sums (so sums
  // wrap) and random, flat 255 and flat 0 pixels. Buffers end where the members' reads end: a row step
  // reads 16 samples past the row, a 4-block step 8 entries past row 8.
  std::vector<uint16_t> Sums(size_t n) {
    std::vector<uint16_t> v(n);
    for (auto& x : v) x = static_cast<uint16_t>(rng_());
    return v;
  }
  void Check(IntegralRowFn simd, IntegralRowFn ref) {
    for (int stride : {32, 64, 96, 1280}) {
      for (int pattern : {0, 3, 2}) {
        const auto pix = Samples(stride + 16, pattern, rng_);
        auto a = Sums(2 * stride), b = a;
        simd(a.data() + stride, pix.data(), stride);
        ref(b.data() + stride, pix.data(), stride);
        ASSERT_EQ(a, b) << "stride " << stride << " pattern " << pattern;
      }
    }
  }
  void Check(IntegralBlocks8Fn simd, IntegralBlocks8Fn ref) {
    for (int stride : {32, 64, 96, 1280}) {
      auto a = Sums(9 * stride), b = a;
      simd(a.data(), stride);
      ref(b.data(), stride);
      ASSERT_EQ(a, b) << "stride " << stride;
    }
  }
  void Check(IntegralBlocks4Fn simd, IntegralBlocks4Fn ref) {
    for (int stride : {32, 64, 96, 1280}) {
      auto a = Sums(9 * stride + 8), b = a;
      auto a4 = Sums(static_cast<size_t>(stride)), b4 = a4;
      simd(a.data(), a4.data(), stride);
      ref(b.data(), b4.data(), stride);
      ASSERT_EQ(a, b) << "stride " << stride;
      ASSERT_EQ(a4, b4) << "stride " << stride;
    }
  }

  // Strengths from grids with few distinct values (so references and vectors often agree), vectors
  // near the thresholds, far beyond them and at the ends of the 16-bit range, every limit and one or
  // two lists; list 1 lies outside the buffers when only one list is compared. Output bytes the kernel
  // must not write stay as they were.
  void Check(DeblockStrengthFn simd, DeblockStrengthFn ref) {
    for (int round = 0; round < 400; ++round) {
      const int last_list = round & 1, lists = last_list + 1;
      const int limit = std::vector<int>{1, 2, 4, 7, 64, 128, 200, 256}[static_cast<size_t>(round / 2 % 8)];
      std::vector<uint8_t> nnz(40);
      std::vector<int8_t> refs(static_cast<size_t>(40 * lists));
      std::vector<int16_t> mv(static_cast<size_t>(80 * lists));
      for (auto& x : nnz) x = rng_() % 5 == 0 ? static_cast<uint8_t>(1 + rng_() % 3) : 0;
      for (auto& x : refs) x = static_cast<int8_t>(rng_() % 8 == 0);
      const int base = static_cast<int>(rng_() % 16001) - 8000;
      for (auto& x : mv) {
        const int kind = static_cast<int>(rng_() % 8);
        x = static_cast<int16_t>(kind == 0   ? static_cast<int>(rng_() % 16001) - 8000
                                 : kind == 1 ? base + (rng_() % 2 ? limit : -limit)
                                 : kind == 2 ? (rng_() % 2 ? 32767 : -32768)
                                             : base + static_cast<int>(rng_() % 9) - 4);
      }
      std::vector<uint8_t> a(64, 0xAA), b(64, 0xAA);
      simd(nnz.data(), refs.data(), mv.data(), a.data(), limit, last_list);
      ref(nnz.data(), refs.data(), mv.data(), b.data(), limit, last_list);
      ASSERT_EQ(a, b) << "limit " << limit << " lists " << lists;
    }
  }

  // Nine-mode 8x8 decisions on edges as the SIMD edge filters leave them (byte 6 repeating byte 7, byte
  // 32 repeating byte 31); the block is written, the nine totals stored, nothing else touched.
  void Check(IntraX9_8x8Fn simd, IntraX9_8x8Fn ref) {
    for (int round = 0; round < 300; ++round) {
      const int pattern = round % 4;
      const auto enc = Samples(7 * kEncStride + 8, pattern, rng_);
      IntraEdge8x8 edge;
      const auto bytes = Samples(sizeof edge.b, pattern == 3 ? 2 : pattern, rng_);
      std::memcpy(edge.b, bytes.data(), sizeof edge.b);
      edge.b[6] = edge.b[7];
      edge.b[32] = edge.b[31];
      uint16_t cost[9];
      for (auto& c : cost) c = round % 3 == 0 ? 0 : static_cast<uint16_t>(rng_() % 64);
      if (round % 5 == 1) cost[0] = 3000;
      auto rec = Samples(7 * 32 + 8, 0, rng_), ref_rec = rec;
      std::vector<uint16_t> totals(9, 1), ref_totals(9, 2);
      const int a = simd(enc.data(), rec.data(), &edge, cost, totals.data());
      const int b = ref(enc.data(), ref_rec.data(), &edge, cost, ref_totals.data());
      ASSERT_EQ(a, b) << "round " << round;
      ASSERT_EQ(totals, ref_totals) << "round " << round;
      ASSERT_EQ(rec, ref_rec) << "round " << round;
    }
  }

  // Scans of random and sparse blocks in exact-size buffers; the input stays as it was.
  void Check(ScanFn simd, ScanFn ref) {
    const size_t n = ref == &extra_c::Scan<16> ? 16 : 64;
    for (int round = 0; round < 100; ++round) {
      std::vector<int16_t> in(n);
      for (auto& x : in)
        x = round % 2 ? static_cast<int16_t>(rng_()) : static_cast<int16_t>(rng_() % 3 ? 0 : rng_() % 9);
      const auto before = in;
      std::vector<int16_t> a(n, 1), b(n, 2);
      simd(a.data(), in.data());
      ref(b.data(), in.data());
      ASSERT_EQ(a, b) << "round " << round;
      ASSERT_EQ(in, before);
    }
  }

  // Dequantisation for every QP, on levels whose results fit 16 bits (random tables of scales below
  // 32768 for the table forms), zero blocks among them. The 4x4 type also carries the in-place 4:2:2
  // DC form, which works on eight levels.
  std::vector<int16_t> Levels(size_t n, int span, int round) {
    std::vector<int16_t> l(n);
    for (auto& x : l) x = round % 7 == 0 ? 0 : static_cast<int16_t>(static_cast<int>(rng_() % (2 * span + 1)) - span);
    return l;
  }
  template <int N, class Table>
  void Scales(Table& t) {
    for (auto& row : t)
      for (auto& m : row) m = static_cast<int32_t>(16 * (10 + rng_() % 60));
  }
  void Check(Dequant4x4Fn simd, Dequant4x4Fn ref) {
    const bool dc = ref == &extra_c::IdctDequant2x4DcInPlace;
    int32_t table[6][16];
    for (int qp = 0; qp <= 51; ++qp) {
      for (int round = 0; round < 20; ++round) {
        Scales<16>(table);
        auto a = Levels(dc ? 8 : 16, dc ? 40 : 60, round), b = a;
        simd(a.data(), table, qp);
        ref(b.data(), table, qp);
        ASSERT_EQ(a, b) << "qp " << qp;
      }
    }
  }
  void Check(Dequant8x8Fn simd, Dequant8x8Fn ref) {
    static int32_t table[6][64];
    for (int qp = 0; qp <= 51; ++qp) {
      for (int round = 0; round < 10; ++round) {
        Scales<64>(table);
        auto a = Levels(64, 30, round), b = a;
        simd(a.data(), table, qp);
        ref(b.data(), table, qp);
        ASSERT_EQ(a, b) << "qp " << qp;
      }
    }
  }
  void Check(DequantFlatFn simd, DequantFlatFn ref) {
    const size_t n = ref == &extra_c::DequantFlat<16> ? 16 : 64;
    for (int qp = 0; qp <= 51; ++qp) {
      for (int round = 0; round < 20; ++round) {
        auto a = Levels(n, 20, round), b = a;
        simd(a.data(), qp);
        ref(b.data(), qp);
        ASSERT_EQ(a, b) << "qp " << qp;
      }
    }
  }
  void Check(IdctDequant2x4DcFn simd, IdctDequant2x4DcFn ref) {
    int32_t table[6][16];
    for (int qp = 0; qp <= 51; ++qp) {
      for (int round = 0; round < 20; ++round) {
        Scales<16>(table);
        const auto levels = Levels(8, 40, round);
        auto a = Levels(8 * 16 - 15, 1000, 1), b = a;
        simd(levels.data(), a.data(), table, qp);
        ref(levels.data(), b.data(), table, qp);
        ASSERT_EQ(a, b) << "qp " << qp;
      }
    }
  }

  // 4x16 averages for the weights the motion search uses and extreme ones, into a destination whose
  // surroundings must stay as they were.
  void Check(AvgFn simd, AvgFn ref) {
    for (int weight : {32, 16, 48, 0, 64, -10, 80}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        const auto a = Samples(15 * 20 + 4, pattern, rng_), b = Samples(15 * 24 + 4, pattern == 3 ? 2 : pattern, rng_);
        auto d1 = Samples(15 * 32 + 6, 0, rng_), d2 = d1;
        simd(d1.data() + 1, 32, a.data(), 20, b.data(), 24, weight);
        ref(d2.data() + 1, 32, a.data(), 20, b.data(), 24, weight);
        ASSERT_EQ(d1, d2) << "weight " << weight << " pattern " << pattern;
      }
    }
  }
  // The row-loop cores of the averages: every even height of the table's blocks, the weights at the ends
  // of the range both weighted forms hold (-63..127) and the rounding cases, and strides apart for the
  // three blocks. The plain cores must ignore the weight.
  void CheckAvgCore(AvgCoreFn simd, AvgCoreFn ref) {
    for (int height : {2, 4, 8, 16}) {
      for (int weight : {32, 0, 64, 16, -10, 100, 127, -63}) {
        for (int pattern = 0; pattern < 4; ++pattern) {
          const auto a = Samples((height - 1) * 24 + 16, pattern, rng_);
          const auto b = Samples((height - 1) * 40 + 16, pattern == 3 ? 2 : pattern, rng_);
          auto d1 = Samples((height - 1) * 32 + 16, 0, rng_), d2 = d1;
          simd(d1.data(), 32, a.data(), 24, b.data(), 40, weight, height);
          ref(d2.data(), 32, a.data(), 24, b.data(), 40, weight, height);
          ASSERT_EQ(d1, d2) << "height " << height << " weight " << weight << " pattern " << pattern;
        }
      }
    }
  }
  // Transform pieces on residuals of the whole range (random, alternating extremes, flat +-255). The
  // 8-point passes take their input from residuals (forward) or from coefficients within +-2048
  // (inverse, the range its 16-bit lanes hold); the sum pieces write exactly their outputs.
  void Check(Pass8x4Fn simd, Pass8x4Fn ref) {
    const bool inverse = ref == &extra_c::Pass8x4<true>;
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        std::vector<int16_t> a(32);
        for (auto& x : a) {
          const int r = pattern == 0   ? static_cast<int>(rng_() % 511) - 255
                        : pattern == 1 ? ((rng_() & 1) ? 255 : -255)
                                       : (pattern == 2 ? 255 : -255);
          x = static_cast<int16_t>(inverse ? r * 8 : r);
        }
        auto b = a;
        simd(a.data());
        ref(b.data());
        ASSERT_EQ(a, b) << "pattern " << pattern;
      }
    }
  }
  // The residual pieces share their type with the 4:2:2 DC sums.
  void CheckResidualPiece(Sub4x4DctFn simd, Sub4x4DctFn ref) {
    const size_t n = ref == &extra_c::LoadDiff4x8 ? 32 : 64;
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto enc = Samples(7 * kEncStride + 8, pattern, rng_);
        const auto rec = Samples(7 * kRecStride + 8, pattern == 3 ? 2 : pattern, rng_);
        std::vector<int16_t> a(n, 0x5A5A), b = a;
        simd(a.data(), enc.data(), rec.data());
        ref(b.data(), enc.data(), rec.data());
        ASSERT_EQ(a, b) << "pattern " << pattern;
      }
    }
  }
  void Check(SubDctStripFn simd, SubDctStripFn ref) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto enc = Samples(3 * kEncStride + 16, pattern, rng_);
        const auto rec = Samples(3 * kRecStride + 16, pattern == 3 ? 2 : pattern, rng_);
        alignas(16) int16_t a[4][16], b[4][16];
        std::memset(a, 0x5A, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        simd(a, a + 2, enc.data(), rec.data());
        ref(b, b + 2, enc.data(), rec.data());
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "pattern " << pattern;
      }
    }
  }
  // Eight rows of DC-only additions, with DCs over the whole 16-bit range and the rounding edges.
  void Check(AddIdctDcFn simd, AddIdctDcFn ref) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        int16_t dc[8];
        for (auto& d : dc) {
          d = static_cast<int16_t>(round < 10 ? static_cast<int>(rng_() % 65536) - 32768
                                              : 64 * (static_cast<int>(rng_() % 11) - 5) + (rng_() & 1 ? 32 : 31));
        }
        auto a = Samples(7 * kRecStride + 16, pattern, rng_), b = a;
        simd(a.data(), dc);
        ref(b.data(), dc);
        ASSERT_EQ(a, b) << "pattern " << pattern;
      }
    }
  }
  // One plane's difference sums over 8 and 16 rows, the extremes included (all +255, all -255).
  // SSIM statistics on random, alternating and flat extreme samples, the strides apart.
  void Check(Ssim4x4x2Fn simd, Ssim4x4x2Fn ref) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto a = Samples(3 * 24 + 8, pattern, rng_), b = Samples(3 * 40 + 8, pattern == 3 ? 2 : pattern, rng_);
        ovx::simd::SsimRecord x[2], y[2];
        std::memset(x, 0x5A, sizeof x);
        std::memset(y, 0x5A, sizeof y);
        simd(a.data(), 24, b.data(), 40, x);
        ref(a.data(), 24, b.data(), 40, y);
        ASSERT_EQ(0, std::memcmp(x, y, sizeof x)) << "pattern " << pattern;
      }
    }
  }
  void Check(ChromaDiffSumsFn simd, ChromaDiffSumsFn ref) {
    constexpr int kPatterns[4][2] = {{0, 0}, {1, 1}, {3, 2}, {2, 3}};  // random, 0/255, +255, -255
    for (int rows : {8, 16}) {
      for (const auto& pattern : kPatterns) {
        for (int round = 0; round < 4; ++round) {
          const auto enc = Samples((rows - 1) * 16 + 8, pattern[0], rng_);
          const auto rec = Samples((rows - 1) * 32 + 8, pattern[1], rng_);
          int32_t a[2], b[2];
          simd(enc.data(), rec.data(), rows, a);
          ref(enc.data(), rec.data(), rows, b);
          ASSERT_EQ(a[0], b[0]) << "rows " << rows << " pattern " << pattern[0];
          ASSERT_EQ(a[1], b[1]) << "rows " << rows << " pattern " << pattern[0];
        }
      }
    }
  }
  // Chroma difference variance of 16-row U and V blocks in the encode and reconstruction layouts.
  void Check(SsdChromaVarFn simd, SsdChromaVarFn ref) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto enc = Samples(15 * 16 + 16, pattern, rng_);
        const auto rec = Samples(15 * 32 + 24, pattern == 3 ? 2 : pattern, rng_);
        int32_t a[2], b[2];
        ASSERT_EQ(simd(enc.data(), rec.data(), a), ref(enc.data(), rec.data(), b)) << "pattern " << pattern;
        ASSERT_EQ(a[0], b[0]);
        ASSERT_EQ(a[1], b[1]);
      }
    }
  }

  // Half-sample row kernels on widths that every step divides: sources with two rows (columns) before
  // and three after the taps, period-3 stripes and extremes among them; the scratch row the vertical
  // kernel leaves is compared too, and the centre kernel reads one with 2 entries before and 3 after.
  std::vector<uint8_t> HpelSource(size_t n, int pattern) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
      v[i] = static_cast<uint8_t>(pattern == 0   ? rng_()
                                  : pattern == 1 ? (i % 3 == 1 ? 255 : 0)
                                  : pattern == 2 ? 255
                                                 : 0);
    }
    return v;
  }
  void Check(HpelRowVFn simd, HpelRowVFn ref) {
    for (int w : {32, 64, 1312}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        const int stride = w + 32;
        const auto src = HpelSource(5 * stride + w, pattern);
        std::vector<uint8_t> a(static_cast<size_t>(w)), b(a.size());
        std::vector<int16_t> sa(static_cast<size_t>(w)), sb(sa.size());
        simd(a.data(), src.data() + 2 * stride, sa.data(), stride, w);
        ref(b.data(), src.data() + 2 * stride, sb.data(), stride, w);
        ASSERT_EQ(a, b) << w << " pattern " << pattern;
        ASSERT_EQ(sa, sb) << w << " pattern " << pattern;
      }
    }
  }
  void Check(HpelRowCFn simd, HpelRowCFn ref) {
    for (int w : {32, 64, 1312}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        std::vector<int16_t> s(static_cast<size_t>(w + 5));
        for (size_t i = 0; i < s.size(); ++i) {
          s[i] = static_cast<int16_t>(pattern == 0   ? static_cast<int>(rng_() % 13261) - 2550
                                      : pattern == 1 ? (i % 3 == 1 ? 10710 : -2550)
                                      : pattern == 2 ? 10710
                                                     : -2550);
        }
        std::vector<uint8_t> a(static_cast<size_t>(w)), b(a.size());
        simd(a.data(), s.data() + 2, w);
        ref(b.data(), s.data() + 2, w);
        ASSERT_EQ(a, b) << w << " pattern " << pattern;
      }
    }
  }
  // The horizontal row kernel shares its pointer type with the chroma deinterleave.
  void CheckHpelRowH(HpelRowHFn simd, HpelRowHFn ref) {
    for (int w : {32, 64, 1312}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        const auto src = HpelSource(w + 5, pattern);
        std::vector<uint8_t> a(static_cast<size_t>(w)), b(a.size());
        simd(a.data(), src.data() + 2, w);
        ref(b.data(), src.data() + 2, w);
        ASSERT_EQ(a, b) << w << " pattern " << pattern;
      }
    }
  }

  // DC transforms of 4:2:2 chroma areas: random and extreme residuals in exact-size blocks, and the DCs
  // of eight coefficient blocks, which must come out cleared.
  void Check(Sub8x16DctDcFn simd, Sub8x16DctDcFn ref) {
    if (ref == &extra_c::LoadDiff4x8 || ref == &extra_c::SubDct8x8) return CheckResidualPiece(simd, ref);
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int round = 0; round < 20; ++round) {
        const auto enc = Samples(15 * 16 + 8, pattern, rng_);
        const auto rec = Samples(15 * 32 + 8, pattern == 3 ? 2 : pattern == 2 ? 3 : pattern, rng_);
        int16_t a[8], b[8];
        simd(a, enc.data(), rec.data());
        ref(b, enc.data(), rec.data());
        ASSERT_EQ(std::vector<int16_t>(a, a + 8), std::vector<int16_t>(b, b + 8)) << "pattern " << pattern;
      }
    }
  }
  void Check(DcHadamard2x4Fn simd, DcHadamard2x4Fn ref) {
    for (int round = 0; round < 100; ++round) {
      std::vector<int16_t> blocks(128);
      for (auto& x : blocks) x = static_cast<int16_t>(static_cast<int>(rng_() % 4001) - 2000);
      auto other = blocks;
      int16_t a[8], b[8];
      simd(a, blocks.data());
      ref(b, other.data());
      ASSERT_EQ(std::vector<int16_t>(a, a + 8), std::vector<int16_t>(b, b + 8));
      ASSERT_EQ(blocks, other);
    }
  }

  // Eight interleaved rows into the encode buffer's layout.
  void Check(LoadDeinterleaveChromaFn simd, LoadDeinterleaveChromaFn ref) {
    if (ref == &extra_c::HpelRowH) return CheckHpelRowH(simd, ref);
    for (int ss : {16, 48, 1344}) {
      const auto src = Samples(7 * ss + 16, 0, rng_);
      std::vector<uint8_t> a(128, 7), b(128, 9);
      simd(a.data(), src.data(), ss);
      ref(b.data(), src.data(), ss);
      ASSERT_EQ(a, b) << "stride " << ss;
    }
  }
  // Plane copies on aligned destinations, for the widths each form takes (at least one long step
  // without the pair swap, a multiple of its short step), one and several rows.
  void Check(PlaneCopyFn simd, PlaneCopyFn ref) {
    const bool swap = ref == &extra_c::PlaneCopySwap;
    const bool wide = simd == &avx::PlaneCopy || simd == &avx2::PlaneCopySwap;
    std::vector<int> widths =
        swap ? (wide ? std::vector<int>{16, 48, 64, 80, 640} : std::vector<int>{8, 24, 32, 40, 640})
             : (wide ? std::vector<int>{128, 160, 288, 1280} : std::vector<int>{64, 80, 144, 1280});
    for (int w : widths) {
      for (int h : {1, 3}) {
        const int bytes = swap ? 2 * w : w, ds = bytes + 32, ss = bytes + 5;
        const auto src = Samples((h - 1) * ss + bytes, 0, rng_);
        AlignedBytes a(static_cast<size_t>((h - 1) * ds + bytes), rng_),
            b(static_cast<size_t>((h - 1) * ds + bytes), rng_);
        b.CopyFrom(a);
        simd(a.data(), ds, src.data(), ss, w, h);
        ref(b.data(), ds, src.data(), ss, w, h);
        ASSERT_EQ(a.bytes(), b.bytes()) << w << "x" << h;
      }
    }
  }
  // U and V into one plane, each row extended by its last pair up to the stride.
  void Check(PlaneInterleaveFn simd, PlaneInterleaveFn ref) {
    if (IsAvgCore(ref)) return CheckAvgCore(simd, ref);
    const bool plain_stores = simd == &sse2::PlaneInterleave8;
    for (int w : {16, 48, 640}) {
      for (int extra : {0, 16, 48, 8, 24}) {
        for (int h : {1, 4}) {
          if (extra % 16 && !plain_stores) continue;
          const int ds = 2 * w + extra, su = w + 3, sv = w + 7;
          const auto u = Samples((h - 1) * su + w, 0, rng_);
          const auto v = Samples((h - 1) * sv + w, 0, rng_);
          AlignedBytes a(static_cast<size_t>(h * ds), rng_), b(static_cast<size_t>(h * ds), rng_);
          simd(a.data(), ds, u.data(), su, v.data(), sv, w, h);
          ref(b.data(), ds, u.data(), su, v.data(), sv, w, h);
          ASSERT_EQ(a.bytes(), b.bytes()) << w << "x" << h << " stride " << ds;
        }
      }
    }
  }
  void Check(PlaneDeinterleaveFn simd, PlaneDeinterleaveFn ref) {
    for (int w : {32, 64, 640}) {
      for (int h : {1, 3}) {
        const int ss = 2 * w + 5, su = w + 3, sv = w + 1;
        const auto src = Samples((h - 1) * ss + 2 * w, 0, rng_);
        auto u1 = Samples((h - 1) * su + w, 0, rng_), u2 = u1;
        auto v1 = Samples((h - 1) * sv + w, 0, rng_), v2 = v1;
        simd(u1.data(), su, v1.data(), sv, src.data(), ss, w, h);
        ref(u2.data(), su, v2.data(), sv, src.data(), ss, w, h);
        ASSERT_EQ(u1, u2) << w << "x" << h;
        ASSERT_EQ(v1, v2) << w << "x" << h;
      }
    }
  }
  // 4-byte pixels drop their fourth byte; any other size reads 3-byte pixels.
  void Check(PlaneDeinterleavePackedFn simd, PlaneDeinterleavePackedFn ref) {
    for (int bpp : {4, 3, 5}) {
      for (int w : {16, 32, 48, 640}) {
        for (int h : {1, 3}) {
          const int size = bpp == 4 ? 4 : 3, ss = size * w + 7;
          const auto src = Samples((h - 1) * ss + size * w, 0, rng_);
          std::vector<uint8_t> got[3], want[3];
          for (int k = 0; k < 3; ++k) {
            got[k] = Samples((h - 1) * (w + k) + w, 0, rng_);
            want[k] = got[k];
          }
          simd(got[0].data(), w, got[1].data(), w + 1, got[2].data(), w + 2, src.data(), ss, bpp, w, h);
          ref(want[0].data(), w, want[1].data(), w + 1, want[2].data(), w + 2, src.data(), ss, bpp, w, h);
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(got[k], want[k]) << "plane " << k << " bpp " << bpp << " " << w << "x" << h;
        }
      }
    }
  }

  // Empty blocks, each single level (256 and -256 among them: their low bytes are 0) and random sparse
  // blocks, in buffers of exactly the levels searched.
  void Check(LastCoeffFn simd, LastCoeffFn ref) {
    const int n = ref == &extra_c::LastCoeff<4>    ? 4
                  : ref == &extra_c::LastCoeff<8>  ? 8
                  : ref == &extra_c::LastCoeff<15> ? 15
                  : ref == &extra_c::LastCoeff<16> ? 16
                                                   : 64;
    const int16_t singles[] = {1, -1, 256, -256, 32767, -32768};
    std::vector<int16_t> l(static_cast<size_t>(n));
    ASSERT_EQ(simd(l.data()), ref(l.data()));
    for (int i = 0; i < n; ++i) {
      for (int16_t s : singles) {
        std::fill(l.begin(), l.end(), 0);
        l[static_cast<size_t>(i)] = s;
        ASSERT_EQ(simd(l.data()), i) << "level " << i << " = " << s;
      }
    }
    for (int round = 0; round < 200; ++round) {
      for (auto& x : l) x = rng_() % 4 ? 0 : static_cast<int16_t>(rng_());
      ASSERT_EQ(simd(l.data()), ref(l.data()));
    }
  }

  // Row pairs against a reference K bytes into aligned vectors: both buffers aligned and of exact size
  // (the last reference row ends with the second aligned vector it reads).
  void Check(SadShiftFn simd, SadShiftFn ref) {
    for (int pairs : {4, 8}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        const int es = 32, rs = 48, rows = 2 * pairs;
        AlignedBytes enc(static_cast<size_t>((rows - 1) * es + 16), rng_),
            pix(static_cast<size_t>((rows - 1) * rs + 32), rng_);
        if (pattern) {
          const auto a = Samples((rows - 1) * es + 16, pattern, rng_),
                     b = Samples((rows - 1) * rs + 32, pattern == 3 ? 2 : pattern, rng_);
          std::memcpy(enc.data(), a.data(), a.size());
          std::memcpy(pix.data(), b.data(), b.size());
        }
        ASSERT_EQ(simd(enc.data(), es, pix.data(), rs, pairs, 7), ref(enc.data(), es, pix.data(), rs, pairs, 7))
            << pairs << " pairs, pattern " << pattern;
      }
    }
  }
  // Half-resolution planes on exact-size sources (two rows of 2 * width samples for every output row)
  // and destinations, for widths of whole, half and partial steps.
  void Check(DownscaleFn simd, DownscaleFn ref) {
    for (int w : {16, 8, 24, 40, 13, 64}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        const int h = 3, ss = 2 * w + 16, ds = w + 8;
        const auto src = Samples((2 * h - 1) * ss + 2 * w, pattern, rng_);
        std::vector<uint8_t> a(static_cast<size_t>((h - 1) * ds + w), 0x5A), b(a);
        simd(src.data(), a.data(), ss, ds, w, h);
        ref(src.data(), b.data(), ss, ds, w, h);
        ASSERT_EQ(a, b) << "width " << w << " pattern " << pattern;
      }
    }
  }
  // The pieces of the half-sample block kernels on the widths their callers give, heights from the
  // smallest to 17, random and extreme sources (the period-3 stripes drive the centre sums furthest).
  std::vector<uint8_t> HpelPlane(size_t n, int stride, int pattern) {
    if (pattern < 4) return Samples(n, pattern, rng_);
    std::vector<uint8_t> plane(n);
    for (size_t i = 0; i < n; ++i) {
      const int r = static_cast<int>(i) / stride, c = static_cast<int>(i) % stride;
      plane[i] = ((r % 3 == 1) != (c % 3 == 1)) ? 255 : 0;
    }
    return plane;
  }
  void Check(HpelBlockFn simd, HpelBlockFn ref) {
    const std::vector<int> widths = ref == &extra_c::HpelH<17>  ? std::vector<int>{9, 17}
                                    : ref == &extra_c::HpelH<5> ? std::vector<int>{5}
                                    : ref == &extra_c::HpelV<8> ? std::vector<int>{8, 16}
                                                                : std::vector<int>{4, 8, 16};
    for (int w : widths) {
      for (int h : {2, 3, 9, 17}) {
        for (int pattern = 0; pattern < 5; ++pattern) {
          const int ss = 24, ds = 20;
          const auto src = HpelPlane((h + 5) * ss, ss, pattern);
          std::vector<uint8_t> a(static_cast<size_t>((h - 1) * ds + 17), 0x5A), b(a);
          simd(src.data() + 2 * ss + 2, ss, a.data(), ds, w, h);
          ref(src.data() + 2 * ss + 2, ss, b.data(), ds, w, h);
          ASSERT_EQ(a, b) << w << "x" << h << " pattern " << pattern;
        }
      }
    }
  }
  void Check(HpelRowSumsFn simd, HpelRowSumsFn ref) {
    for (int w : {9, 17, 5}) {
      for (int rows : {7, 22}) {
        for (int pattern = 0; pattern < 5; ++pattern) {
          const int ss = 24, bs = 24;
          const auto src = HpelPlane((rows + 2) * ss, ss, pattern);
          std::vector<int16_t> a(static_cast<size_t>((rows - 1) * bs + 17), 99), b(a);
          simd(src.data() + 2 * ss + 2, ss, a.data(), bs, w, rows);
          ref(src.data() + 2 * ss + 2, ss, b.data(), bs, w, rows);
          ASSERT_EQ(a, b) << w << " wide, " << rows << " rows, pattern " << pattern;
        }
      }
    }
  }
  // Column passes on sums across the raw range and at its ends, from an aligned buffer (offset 0) and,
  // for the unaligned forms, from every offset.
  void Check(HpelCentreFn simd, HpelCentreFn ref) {
    const bool four = ref == &extra_c::HpelCentre<4>, any = ref == &extra_c::HpelCentre<1>;
    const bool aligned = simd == &sse2::HpelCentreStrips<8, true> || simd == &sse2::HpelCentreStrips<4, true>;
    for (int w : four ? std::vector<int>{4} : any ? std::vector<int>{16, 17} : std::vector<int>{8, 16}) {
      for (int h : {2, 17}) {
        for (int offset = 0; offset < (aligned ? 1 : 8); ++offset) {
          for (int pattern = 0; pattern < 3; ++pattern) {
            const int bs = 24, ds = 20;
            std::vector<int16_t, AlignedAllocator<int16_t>> sums(static_cast<size_t>((h + 4) * bs + offset + w));
            for (size_t i = 0; i < sums.size(); ++i) {
              sums[i] = static_cast<int16_t>(pattern == 0   ? static_cast<int>(rng_() % 13261) - 2550
                                             : pattern == 1 ? ((i / bs) % 3 == 1 ? 10710 : -2550)
                                                            : ((i / bs) % 3 == 1 ? -2550 : 10710));
            }
            std::vector<uint8_t> a(static_cast<size_t>((h - 1) * ds + w), 0x5A), b(a);
            simd(sums.data() + offset, bs, a.data(), ds, w, h);
            ref(sums.data() + offset, bs, b.data(), ds, w, h);
            ASSERT_EQ(a, b) << w << "x" << h << " offset " << offset << " pattern " << pattern;
          }
        }
      }
    }
  }
  // The centre passes on fixed buffer layouts (5, 9 or 17 columns), buffers of exact size: the row sums
  // over the rows a height of 17 needs, the column passes for the heights their callers give.
  static int FixedColumns(const void* ref) {
    return ref == reinterpret_cast<const void*>(&extra_c::HpelRowSumsFixed<5>) ||
                   ref == reinterpret_cast<const void*>(&extra_c::HpelCentreFixed<5>)
               ? 5
           : ref == reinterpret_cast<const void*>(&extra_c::HpelRowSumsFixed<9>) ||
                   ref == reinterpret_cast<const void*>(&extra_c::HpelCentreFixed<9>)
               ? 9
               : 17;
  }
  void Check(HpelRowSumsFixedFn simd, HpelRowSumsFixedFn ref) {
    const int columns = FixedColumns(reinterpret_cast<const void*>(ref));
    const int stride = columns == 5 ? 8 : columns == 9 ? 16 : 32, sums = columns == 5 ? 8 : columns == 9 ? 16 : 17;
    for (int rows : {10, 13, 14, 22}) {
      for (int pattern = 0; pattern < 5; ++pattern) {
        const int ss = 40;
        const auto src = HpelPlane(rows * ss, ss, pattern);
        std::vector<int16_t> a(static_cast<size_t>((rows - 1) * stride + sums), 99), b(a);
        simd(src.data() + 2 * ss + 2, ss, a.data(), rows);
        ref(src.data() + 2 * ss + 2, ss, b.data(), rows);
        ASSERT_EQ(a, b) << rows << " rows, pattern " << pattern;
      }
    }
  }
  void Check(HpelCentreFixedFn simd, HpelCentreFixedFn ref) {
    const int columns = FixedColumns(reinterpret_cast<const void*>(ref)), stride = columns == 5 ? 8 : 16;
    for (int h : columns == 5 ? std::vector<int>{4, 5, 9} : std::vector<int>{5, 9, 17}) {
      for (int pattern = 0; pattern < 3; ++pattern) {
        const int rows = (columns == 5 ? (h <= 5 ? 5 : 9) : h) + 5, ds = 20;
        std::vector<int16_t> sums(static_cast<size_t>(rows * stride));
        for (size_t i = 0; i < sums.size(); ++i) {
          sums[i] = static_cast<int16_t>(pattern == 0   ? static_cast<int>(rng_() % 13261) - 2550
                                         : pattern == 1 ? ((i / stride) % 3 == 1 ? 10710 : -2550)
                                                        : ((i / stride) % 3 == 1 ? -2550 : 10710));
        }
        std::vector<uint8_t> a(static_cast<size_t>((rows - 6) * ds + columns), 0x5A), b(a);
        simd(sums.data(), a.data(), ds, h);
        ref(sums.data(), b.data(), ds, h);
        ASSERT_EQ(a, b) << columns << " columns, height " << h << " pattern " << pattern;
      }
    }
  }
  // Plane cores (whose pointer type is that of the intra edge filters) on the parameters that 8-bit neighbours give (H
  // and V up to 2550 either way), the extremes among them; the whole 16-row area is compared, so an 8-row core must
  // leave rows 8..15.
  void CheckPlaneCore(ChromaPlaneCoreFn simd, ChromaPlaneCoreFn ref) {
    for (int round = 0; round < 400; ++round) {
      const auto pick = [&] {
        const int k = static_cast<int>(rng_() % 8);
        return k == 0 ? 2550 : k == 1 ? -2550 : static_cast<int>(rng_() % 5101) - 2550;
      };
      // The 16x16 block's gradients reach 9180 and scale by 5/64, the chroma ones 2550 by 17/32.
      const bool luma = ref == &extra_c::PlaneCore16<16>;
      const auto scale = [&](int g) { return luma ? (5 * (g * 18 / 5) + 32) >> 6 : (17 * g + 16) >> 5; };
      const int b = scale(pick()), c = scale(pick());
      const int corner_sum = round % 5 == 0 ? 510 * (round % 2) : static_cast<int>(rng_() % 511);
      const int start = 16 * (corner_sum + 1) - (luma ? 7 : 3) * (b + c);
      auto x = Samples(15 * 32 + (luma ? 16 : 8), 0, rng_), y = x;
      simd(x.data(), start, b, c);
      ref(y.data(), start, b, c);
      ASSERT_EQ(x, y) << "start " << start << " b " << b << " c " << c;
    }
  }
  // Edge filters on their own shapes: a plane (24 rows of 32 bytes, the edge's q0 at row 4, byte 8) that
  // is smooth within each side and steps across both a horizontal and a vertical edge there, so that
  // every threshold is met and missed; random and 0/255 planes as well. The whole plane is compared, so
  // a write outside the edge's footprint shows too.
  std::vector<uint8_t> EdgePlane(int kind, int alpha, int beta) {
    std::vector<uint8_t> plane(24 * 32);
    const int base = static_cast<int>(rng_() % 256), sv = static_cast<int>(rng_() % (2 * alpha + 3)) - alpha - 1,
              sh = static_cast<int>(rng_() % (2 * alpha + 3)) - alpha - 1,
              noise = 1 + static_cast<int>(rng_() % (beta + 2));
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 32; ++x) {
        int v = base + (y >= 4 ? sv : 0) + (x >= 8 ? sh : 0) + static_cast<int>(rng_() % (2 * noise + 1)) - noise;
        if (kind == 1) v = static_cast<int>(rng_());
        if (kind == 2) v = (rng_() & 1) * 255;
        plane[static_cast<size_t>(y) * 32 + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
    return plane;
  }
  template <class Run>
  void CheckEdges(Run run) {
    for (int round = 0; round < 600; ++round) {
      const int kind = round % 8 == 7 ? 1 + (round / 8) % 2 : 0;
      const int alpha = 1 + static_cast<int>(rng_() % 255), beta = 1 + static_cast<int>(rng_() % 18);
      int8_t tc[4];
      for (auto& t : tc) t = static_cast<int8_t>(static_cast<int>(rng_() % 27) - 1);
      auto a = EdgePlane(kind, alpha, beta), b = a;
      run(a.data() + 4 * 32 + 8, b.data() + 4 * 32 + 8, alpha, beta, tc);
      ASSERT_EQ(a, b) << "alpha " << alpha << " beta " << beta << " tc " << int{tc[0]} << " " << int{tc[1]} << " "
                      << int{tc[2]} << " " << int{tc[3]};
    }
  }
  void Check(DeblockFn simd, DeblockFn ref) {
    CheckEdges([&](uint8_t* a, uint8_t* b, int alpha, int beta, const int8_t* tc) {
      simd(a, 32, alpha, beta, tc);
      ref(b, 32, alpha, beta, tc);
    });
  }
  void Check(DeblockIntraFn simd, DeblockIntraFn ref) {
    if (ref == &extra_c::ChromaPlaneCore<8> || ref == &extra_c::ChromaPlaneCore<16> || ref == &extra_c::PlaneCore16<16>)
      return CheckPlaneCore(simd, ref);
    CheckEdges([&](uint8_t* a, uint8_t* b, int alpha, int beta, const int8_t*) {
      simd(a, 32, alpha, beta);
      ref(b, 32, alpha, beta);
    });
  }
  // The cores take the rows p1, p0, q0 and q1 of a vertical cut through such a plane; the output rows
  // start equal, so positions past a core's lanes must stay as they were.
  template <class Run>
  void CheckCores(Run run) {
    CheckEdges([&](uint8_t* a, uint8_t*, int alpha, int beta, const int8_t* tc) {
      uint8_t rows[4][16], out[2][2][16];
      for (int i = 0; i < 4; ++i) std::memcpy(rows[i], a + (i - 2) * 32, 16);
      std::memset(out, 0x5A, sizeof out);
      run(out[0], out[1], rows, alpha, beta, tc);
      for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(std::vector<uint8_t>(out[0][k], out[0][k] + 16), std::vector<uint8_t>(out[1][k], out[1][k] + 16))
            << (k ? "q0" : "p0");
      }
    });
  }
  void Check(ChromaCoreFn simd, ChromaCoreFn ref) {
    const auto run = [&](uint8_t(*a)[16], uint8_t(*b)[16], const uint8_t(*rows)[16], int alpha, int beta,
                         const int8_t* tc) {
      simd(a, rows, alpha, beta, tc);
      ref(b, rows, alpha, beta, tc);
    };
    CheckCores(run);
  }
  void Check(ChromaIntraCoreFn simd, ChromaIntraCoreFn ref) {
    const auto run = [&](uint8_t(*a)[16], uint8_t(*b)[16], const uint8_t(*rows)[16], int alpha, int beta,
                         const int8_t*) {
      simd(a, rows, alpha, beta);
      ref(b, rows, alpha, beta);
    };
    CheckCores(run);
  }

 private:
  std::mt19937 rng_{20261229};
};

TEST(H264eExtraKernels, EveryRowMatchesItsCForm) {
  const uint32_t machine = MachineFlags();
  Checker checker;
  int run = 0, skipped = 0;
  std::map<std::string, int> per_set;  // rows checked, by the set their source is compiled for
#define H264E_CHECK_EXTRA(name, ref, need, isa, ...)                                         \
  if ((machine & (need)) == (need)) {                                                        \
    SCOPED_TRACE(#name);                                                                     \
    checker.Check(static_cast<decltype(&ref)>(&isa::__VA_ARGS__), &ref);                     \
    ++run;                                                                                   \
    ++per_set[#isa];                                                                         \
  } else {                                                                                   \
    std::printf("skipped %s: this processor lacks a flag it needs (0x%x)\n", #name, (need)); \
    ++skipped;                                                                               \
  }                                                                                          \
  if (testing::Test::HasFatalFailure()) return;
  H264E_SIMD_EXTRA_ROWS(H264E_CHECK_EXTRA)
#undef H264E_CHECK_EXTRA
  std::printf("%d rows checked, %d skipped\n", run, skipped);
  for (const auto& [set, n] : per_set) std::printf("  %s: %d\n", set.c_str(), n);
}

}  // namespace
}  // namespace ovx_h264e
