// Every SIMD row of the encoder's kernel list against the C kernel of its entry, on exact-size buffers
// (so that the sanitizer sees any read past a block), with random and extreme content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"
#include "h264_encoder/dsp/simd_kernels.h"
#include "h264_encoder/dsp/simd_rows.h"
#include "h264_encoder/spare/simd_extra_rows.h"
#include "h264_encoder/spare/simd_older_rows.h"
#include "support/line_bytes.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

struct Block {
  int w = 0, h = 0;
};

// The block size of a table slot, from the array it lies in.
Block BlockOf(const DspFunctionTable& t, const void* slot) {
  const auto in = [slot](const auto& array, int& index) {
    const auto* p = static_cast<const void*>(&array[0]);
    const auto n = sizeof(array) / sizeof(array[0]);
    for (size_t i = 0; i < n; ++i) {
      if (static_cast<const void*>(&array[i]) == slot) {
        index = static_cast<int>(i);
        return true;
      }
    }
    (void)p;
    return false;
  };
  int i = 0;
  if (in(t.Sad, i) || in(t.SadAligned, i) || in(t.Satd, i) || in(t.Ssd, i) || in(t.SadX3, i) || in(t.SadX4, i) ||
      in(t.SatdX3, i) || in(t.SatdX4, i))
    return {kBlockWidth[i], kBlockHeight[i]};
  if (in(t.Sa8d, i)) return {i == 2 ? 8 : 16 - 8 * (i == 3), i == 1 ? 8 : 16 - 8 * (i == 3)};
  return {};
}

// Sample patterns: random, flat extremes, the largest-coefficient checkers and random 0/255; then the
// largest 8x8 Hadamard checker and two blocks of +-255 differences whose 8x8 coefficients pile up in one
// 16-bit lane of a vector form (16x16 SA8D 40800 each, where lane sums would saturate at 32768).
enum Pattern {
  kRandom,
  kZeroVsMax,
  kMaxVsZero,
  kChecker,
  kColumns,
  kBinary,
  kChecker8,
  kLastColumn,
  kLaneCorner,
  kPatterns
};

std::vector<uint8_t> Fill(Pattern p, bool second, int w, int h, int stride, std::mt19937& rng) {
  std::vector<uint8_t> v(static_cast<size_t>((h - 1) * stride + w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t s = 0;
      switch (p) {
        case kRandom:
          s = static_cast<uint8_t>(rng());
          break;
        case kZeroVsMax:
          s = second ? 255 : 0;
          break;
        case kMaxVsZero:
          s = second ? 0 : 255;
          break;
        case kChecker: {
          const bool on = (__builtin_popcount((x & 3) & (y & 3)) & 1) == 0;
          s = (on != second) ? 255 : 0;
          break;
        }
        case kColumns:
          s = ((x & 3) == 0) != second ? 255 : 0;
          break;
        case kBinary:
          s = (rng() & 1) ? 255 : 0;
          break;
        case kChecker8:
          s = ((__builtin_popcount((x & 7) & (y & 7)) & 1) == 0) != second ? 255 : 0;
          break;
        case kLastColumn:
          s = ((x & 7) != 7) != second ? 255 : 0;
          break;
        case kLaneCorner:
          s = !((x & 2) && (y & 3) == 3) != second ? 255 : 0;
          break;
        default:
          break;
      }
      v[static_cast<size_t>(y) * stride + x] = s;
    }
  }
  return v;
}

// Bytes that start at a given offset within a 64-byte line and end their allocation; under the sanitizer
// the allocation's bytes in front of them are unreadable too.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(int offset, const std::vector<uint8_t>& bytes) : mem_(static_cast<size_t>(offset), bytes.size()) {
    std::memcpy(mem_.data(), bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return mem_.data(); }
  uint8_t* data() { return mem_.data(); }

 private:
  ovx_test::LineBytes mem_;
};

class RowChecker {
 public:
  explicit RowChecker(const DspFunctionTable& c) : c_(c) {}

  void Check(PixelCmpFn simd, const void* slot) {
    const Block b = BlockOf(c_, slot);
    ASSERT_GT(b.w, 0);
    const PixelCmpFn ref = *static_cast<const PixelCmpFn*>(slot);
    for (int stride : {kEncStride, b.w, b.w + 3, 64}) {
      for (int p = 0; p < kPatterns; ++p) {
        for (int round = 0; round < (p == kRandom || p == kBinary ? 20 : 1); ++round) {
          const auto a = Fill(static_cast<Pattern>(p), false, b.w, b.h, kEncStride, rng_);
          const auto r = Fill(static_cast<Pattern>(p), true, b.w, b.h, stride, rng_);
          ASSERT_EQ(simd(a.data(), kEncStride, r.data(), stride), ref(a.data(), kEncStride, r.data(), stride))
              << "pattern " << p << " stride " << stride;
          // The metrics are symmetric in their blocks; the kernels must be too.
          ASSERT_EQ(simd(r.data(), stride, a.data(), kEncStride), ref(r.data(), stride, a.data(), kEncStride));
        }
      }
    }
    // The candidate at every offset within a 64-byte line, in a buffer of its rows alone: the cache-line
    // forms of these entries load the rows where they lie, whatever line they cross.
    for (int offset = 0; offset < 64; ++offset) {
      const auto a = Fill(kRandom, false, b.w, b.h, kEncStride, rng_);
      const LineBuffer r(offset, Fill(kRandom, true, b.w, b.h, 64, rng_));
      ASSERT_EQ(simd(a.data(), kEncStride, r.data(), 64), ref(a.data(), kEncStride, r.data(), 64))
          << "line offset " << offset;
    }
  }

  template <int N, class Fn>
  void CheckCandidates(Fn simd, Fn ref, Block b) {
    for (int stride : {b.w, 64 + 5}) {
      for (int p = 0; p < kPatterns; ++p) {
        for (int round = 0; round < (p == kRandom || p == kBinary ? 20 : 1); ++round) {
          const auto enc = Fill(static_cast<Pattern>(p), false, b.w, b.h, kEncStride, rng_);
          std::vector<uint8_t> refs[4];
          for (int i = 0; i < N; ++i)
            refs[i] = Fill(static_cast<Pattern>(i == 1 ? kRandom : p), true, b.w, b.h, stride, rng_);
          int32_t got[4] = {-1, -1, -1, -1}, want[4] = {-2, -2, -2, -2};
          if constexpr (N == 3) {
            simd(enc.data(), refs[0].data(), refs[1].data(), refs[2].data(), stride, got);
            ref(enc.data(), refs[0].data(), refs[1].data(), refs[2].data(), stride, want);
          } else {
            simd(enc.data(), refs[0].data(), refs[1].data(), refs[2].data(), refs[3].data(), stride, got);
            ref(enc.data(), refs[0].data(), refs[1].data(), refs[2].data(), refs[3].data(), stride, want);
          }
          for (int i = 0; i < N; ++i) ASSERT_EQ(got[i], want[i]) << "candidate " << i << " pattern " << p;
          // Three-candidate forms and their guards leave the caller's fourth entry alone.
          if (N == 3) {
            ASSERT_EQ(got[3], -1) << "pattern " << p;
          }
        }
      }
    }
    // Candidates at every offset within a 64-byte line, each ending its own buffer: the line-split
    // guards choose their path by the offset. Either all candidates share it, or only the last one has
    // it and the others start on a line.
    for (int stride : {64, 128}) {
      for (int offset = 0; offset < 64; ++offset) {
        for (bool only_last : {false, true}) {
          const auto enc = Fill(kRandom, false, b.w, b.h, kEncStride, rng_);
          LineBuffer refs[4];
          for (int i = 0; i < N; ++i) {
            const int o = only_last && i < N - 1 ? 0 : offset;
            refs[i] = LineBuffer(o, Fill(kRandom, true, b.w, b.h, stride, rng_));
          }
          int32_t got[4] = {-1, -1, -1, -1}, want[4] = {-2, -2, -2, -2};
          if constexpr (N == 3) {
            simd(enc.data(), refs[0].data(), refs[1].data(), refs[2].data(), stride, got);
            ref(enc.data(), refs[0].data(), refs[1].data(), refs[2].data(), stride, want);
          } else {
            simd(enc.data(), refs[0].data(), refs[1].data(), refs[2].data(), refs[3].data(), stride, got);
            ref(enc.data(), refs[0].data(), refs[1].data(), refs[2].data(), refs[3].data(), stride, want);
          }
          for (int i = 0; i < N; ++i) ASSERT_EQ(got[i], want[i]) << "candidate " << i << " offset " << offset;
          if (N == 3) {
            ASSERT_EQ(got[3], -1) << "offset " << offset;
          }
        }
      }
    }
  }
  void Check(CmpX3Fn simd, const void* slot) {
    CheckCandidates<3>(simd, *static_cast<const CmpX3Fn*>(slot), BlockOf(c_, slot));
  }
  void Check(CmpX4Fn simd, const void* slot) {
    CheckCandidates<4>(simd, *static_cast<const CmpX4Fn*>(slot), BlockOf(c_, slot));
  }

  void Check(AvgFn simd, const void* slot) {
    constexpr int kW[10] = {16, 16, 8, 8, 8, 4, 4, 4, 2, 2}, kH[10] = {16, 8, 16, 8, 4, 8, 4, 2, 4, 2};
    const int i = static_cast<int>(static_cast<const AvgFn*>(slot) - c_.Avg);
    const AvgFn ref = *static_cast<const AvgFn*>(slot);
    const int w = kW[i], h = kH[i];
    for (int weight : {32, 16, 48, 0, 64, -10, 80, 127, -64, 1}) {
      for (int p = 0; p < kPatterns; ++p) {
        const auto a = Fill(static_cast<Pattern>(p), false, w, h, w + 1, rng_);
        const auto b = Fill(static_cast<Pattern>(p == kRandom ? kRandom : kMaxVsZero), true, w, h, 64, rng_);
        auto d1 = Fill(kRandom, false, w, h, 32, rng_);
        auto d2 = d1;
        simd(d1.data(), 32, a.data(), w + 1, b.data(), 64, weight);
        ref(d2.data(), 32, a.data(), w + 1, b.data(), 64, weight);
        ASSERT_EQ(d1, d2) << "weight " << weight << " pattern " << p;
      }
    }
  }

  // Quantiser inputs within the encoder's range: |c| + bias never exceeds 16 bits and a zero coefficient
  // stays zero (bias * mf < 65536).
  void QuantInputs(int16_t* c, uint16_t* mf, uint16_t* bias, int n) {
    for (int i = 0; i < n; ++i) {
      mf[i] = static_cast<uint16_t>(16 + rng_() % 65520);
      bias[i] = static_cast<uint16_t>(rng_() % (65536 / mf[i]));
      const int kind = rng_() % 8;
      c[i] = kind == 0 ? 0 : kind == 1 ? 32767 : kind == 2 ? -32768 : static_cast<int16_t>(rng_() % 2001 - 1000);
      if (kind == 3) c[i] = static_cast<int16_t>(static_cast<int>(rng_() % 65536) - 32768);
    }
  }
  template <int N, class Fn>
  void CheckQuant(Fn simd, Fn ref) {
    for (int round = 0; round < 500; ++round) {
      std::vector<int16_t> c(N), d(N);
      std::vector<uint16_t> mf(N), bias(N);
      QuantInputs(c.data(), mf.data(), bias.data(), N);
      if (round % 5 == 0) std::fill(c.begin(), c.end(), 0);
      d = c;
      int got, want;
      if constexpr (std::is_same_v<Fn, QuantFn>) {
        got = simd(c.data(), mf.data(), bias.data());
        want = ref(d.data(), mf.data(), bias.data());
      } else {
        // Quant4x4x4 uses the first 16 factors for all four blocks.
        got = simd(reinterpret_cast<int16_t(*)[16]>(c.data()), mf.data(), bias.data());
        want = ref(reinterpret_cast<int16_t(*)[16]>(d.data()), mf.data(), bias.data());
      }
      ASSERT_EQ(got, want);
      ASSERT_EQ(c, d);
    }
  }
  void Check(QuantFn simd, const void* slot) {
    const QuantFn ref = *static_cast<const QuantFn*>(slot);
    if (slot == &c_.Quant8x8) return CheckQuant<64>(simd, ref);
    for (int round = 0; round < 1000; ++round) {
      int16_t c[16], d[16];
      uint16_t mf[16], bias[16];
      QuantInputs(c, mf, bias, 16);
      if (round % 5 == 0) std::memset(c, 0, sizeof c);
      std::memcpy(d, c, sizeof c);
      ASSERT_EQ(simd(c, mf, bias), ref(d, mf, bias));
      ASSERT_EQ(std::memcmp(c, d, sizeof c), 0);
    }
  }
  void Check(Quant4x4x4Fn simd, const void* slot) { CheckQuant<64>(simd, *static_cast<const Quant4x4x4Fn*>(slot)); }
  void Check(QuantDcFn simd, const void* slot) {
    const QuantDcFn ref = *static_cast<const QuantDcFn*>(slot);
    const int n = slot == &c_.Quant2x2Dc ? 4 : 16;
    for (int round = 0; round < 1000; ++round) {
      std::vector<int16_t> c(static_cast<size_t>(n)), d;
      std::vector<uint16_t> mf(static_cast<size_t>(n)), bias(static_cast<size_t>(n));
      QuantInputs(c.data(), mf.data(), bias.data(), n);
      if (round % 5 == 0) std::fill(c.begin(), c.end(), 0);
      d = c;
      ASSERT_EQ(simd(c.data(), mf[0], bias[0]), ref(d.data(), mf[0], bias[0]));
      ASSERT_EQ(c, d);
    }
  }

  // The forward transforms on a whole macroblock's buffers (the smaller ones use their top-left part).
  template <class Fn, int kCoeffs>
  void CheckDct(Fn simd, Fn ref, int size) {
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom ? 50 : 1); ++round) {
        const auto enc = Fill(static_cast<Pattern>(p), false, size, size, kEncStride, rng_);
        const auto rec = Fill(static_cast<Pattern>(p), true, size, size, kRecStride, rng_);
        std::vector<int16_t> a(kCoeffs, 7), b(kCoeffs, 7);
        simd(reinterpret_cast<decltype(FirstArg(simd))>(a.data()), enc.data(), rec.data());
        ref(reinterpret_cast<decltype(FirstArg(simd))>(b.data()), enc.data(), rec.data());
        ASSERT_EQ(a, b) << "pattern " << p;
      }
    }
  }
  template <class A, class... R>
  static A FirstArg(void (*)(A, R...));
  // The 4x4 and 8x8 forms, and the 8x8 DC sums, share a pointer type.
  void Check(Sub4x4DctFn simd, const void* slot) {
    if (slot == &c_.Sub8x8DctDc) return CheckSubDc(simd);
    if (slot == &c_.Sub8x8Dct8) return CheckDct<Sub4x4DctFn, 64>(simd, c_.Sub8x8Dct8, 8);
    CheckDct<Sub4x4DctFn, 16>(simd, c_.Sub4x4Dct, 4);
  }
  void Check(Sub16x16Dct8Fn simd, const void*) { CheckDct<Sub16x16Dct8Fn, 256>(simd, c_.Sub16x16Dct8, 16); }
  // The 8x8 and 16x16 forms have one pointer type (their coefficient arrays decay alike).
  void Check(Sub8x8DctFn simd, const void* slot) {
    if (slot == &c_.Sub8x8Dct) return CheckDct<Sub8x8DctFn, 64>(simd, c_.Sub8x8Dct, 8);
    CheckDct<Sub8x8DctFn, 256>(simd, c_.Sub16x16Dct, 16);
  }

  // Inverse transforms: coefficients whose transform stays within 16 bits, as a conforming stream's do.
  template <class Fn, int kCoeffs>
  void CheckIdct(Fn simd, Fn ref, int size, int limit = 2600) {
    for (int round = 0; round < 300; ++round) {
      std::vector<int16_t> a(kCoeffs), b;
      const int kind = round % 4;
      for (auto& x : a) {
        x = static_cast<int16_t>(kind == 0   ? limit
                                 : kind == 1 ? -limit
                                             : static_cast<int>(rng_() % (2 * limit + 1)) - limit);
      }
      if (kind == 3)
        for (auto& x : a) x = static_cast<int16_t>(rng_() % 4 ? 0 : static_cast<int>(rng_() % 129) - 64);
      b = a;
      // The prediction also all 0, all 255 and alternating, where the clip of every sum decides.
      constexpr Pattern kPredictions[4] = {kRandom, kZeroVsMax, kMaxVsZero, kChecker};
      auto r1 = Fill(kPredictions[(round / 4) % 4], false, size, size, kRecStride, rng_);
      auto r2 = r1;
      simd(r1.data(), reinterpret_cast<decltype(SecondArg(simd))>(a.data()));
      ref(r2.data(), reinterpret_cast<decltype(SecondArg(simd))>(b.data()));
      ASSERT_EQ(r1, r2) << "kind " << kind;
      ASSERT_EQ(a, b) << "kind " << kind;
    }
  }
  template <class A, class B>
  static B SecondArg(void (*)(A, B));
  // The 4x4 and 8x8 forms share a pointer type. The 8x8 transform grows a dense block more, so its
  // coefficients are smaller.
  void Check(Add4x4IdctFn simd, const void* slot) {
    if (slot == &c_.Add8x8Idct8) return CheckIdct<Add4x4IdctFn, 64>(simd, c_.Add8x8Idct8, 8, 500);
    CheckIdct<Add4x4IdctFn, 16>(simd, c_.Add4x4Idct, 4);
  }
  void Check(Add16x16Idct8Fn simd, const void*) { CheckIdct<Add16x16Idct8Fn, 256>(simd, c_.Add16x16Idct8, 16, 500); }
  void Check(Add8x8IdctFn simd, const void* slot) {
    if (slot == &c_.Add8x8Idct) return CheckIdct<Add8x8IdctFn, 64>(simd, c_.Add8x8Idct, 8);
    CheckIdct<Add8x8IdctFn, 256>(simd, c_.Add16x16Idct, 16);
  }

  // In-place DC transforms, on every 16-bit input: the forward form's 17-bit sums and the inverse's
  // wrap-around must both match.
  void Check(DcTransformFn simd, const void* slot) {
    const DcTransformFn ref = *static_cast<const DcTransformFn*>(slot);
    const size_t n = slot == &c_.Hadamard2x2Dc ? 4 : 16;
    for (int round = 0; round < 300; ++round) {
      std::vector<int16_t> a(n);
      for (size_t i = 0; i < n; ++i) {
        const int pick = round < 100 ? static_cast<int>(rng_() % 3) : 3;
        a[i] = static_cast<int16_t>(pick == 0 ? 32767 : pick == 1 ? -32768 : pick == 2 ? rng_() : rng_() % 8161 - 4080);
      }
      auto b = a;
      simd(a.data());
      ref(b.data());
      ASSERT_EQ(a, b) << "round " << round;
    }
  }

  void Check(ScanFn simd, const void* slot) {
    const ScanFn ref = *static_cast<const ScanFn*>(slot);
    const size_t n = slot == &c_.Zigzag8x8 ? 64 : 16;
    for (int round = 0; round < 100; ++round) {
      std::vector<int16_t> in(n), a(n, 1), b(n, 1);
      for (auto& x : in) x = static_cast<int16_t>(rng_());
      simd(a.data(), in.data());
      ref(b.data(), in.data());
      ASSERT_EQ(a, b);
    }
  }

  void Check(McChromaFn simd, const void* slot) {
    for (int w : {8, 4, 2}) {
      for (int h : {8, 4, 2}) {
        for (int round = 0; round < 64; ++round) {
          const int mvx = static_cast<int>(rng_() % 33) - 16, mvy = static_cast<int>(rng_() % 33) - 16;
          // Exactly the samples the filter reads: rows y0 .. y0 + h, interleaved columns x0 .. x0 + 2w + 1.
          const int x0 = 2 * (mvx >> 3), y0 = mvy >> 3, ss = 2 * w + 2 + 5;
          // Random, random 0/255, and every 16 rounds all 255, all 0 and the 0/255 checker, where the
          // bilinear sums are largest.
          constexpr Pattern kSources[4] = {kMaxVsZero, kZeroVsMax, kChecker, kChecker8};
          const Pattern source = round % 16 < 4 ? kSources[round % 16] : round % 3 ? kRandom : kBinary;
          const auto plane = Fill(source, false, 2 * w + 2, h + 1, ss, rng_);
          const uint8_t* src = plane.data() - y0 * ss - x0;
          auto u1 = Fill(kRandom, false, w, h, 16, rng_), v1 = u1, u2 = u1, v2 = u1;
          simd(u1.data(), v1.data(), 16, src, ss, mvx, mvy, w, h);
          c_.McChroma(u2.data(), v2.data(), 16, src, ss, mvx, mvy, w, h);
          ASSERT_EQ(u1, u2) << w << "x" << h << " mv " << mvx << "," << mvy;
          ASSERT_EQ(v1, v2) << w << "x" << h << " mv " << mvx << "," << mvy;
        }
      }
    }
  }

  // Half-sample planes, on random and extreme sources and on the period-3 stripes of 0 and 255 in both
  // directions, whose centre sums leave 16 bits in a careless order.
  void Check(HpelFilterFn simd, const void* slot) {
    constexpr int kStripes = kPatterns;
    for (int w : {48, 64, 37, 16}) {
      for (int p : {int{kRandom}, int{kBinary}, int{kColumns}, int{kZeroVsMax}, kStripes}) {
        const int h = 5, stride = w + 5;
        auto plane = Fill(p == kStripes ? kRandom : static_cast<Pattern>(p), false, stride, h + 5, stride, rng_);
        if (p == kStripes) {
          for (size_t i = 0; i < plane.size(); ++i) {
            const int y = static_cast<int>(i) / stride, x = static_cast<int>(i) % stride;
            plane[i] = ((y % 3 == 1) != (x % 3 == 1)) ? 255 : 0;
          }
        }
        const uint8_t* src = plane.data() + 2 * stride + 2;
        std::vector<uint8_t> out[2][3];
        for (int k = 0; k < 2; ++k) {
          for (auto& o : out[k]) o.assign(static_cast<size_t>(h) * stride, 0x5A);
          std::vector<int16_t> buf(static_cast<size_t>(w + 5));
          (k ? c_.HpelFilter : simd)(out[k][0].data() + 2, out[k][1].data() + 2, out[k][2].data() + 2, src, stride, w,
                                     h, buf.data());
        }
        for (int i = 0; i < 3; ++i) ASSERT_EQ(out[0][i], out[1][i]) << "plane " << i << " width " << w;
      }
    }
  }

  // Edge filters: the exact footprint of each edge (luma columns or rows -4..3 across the edge, chroma
  // -4..3 bytes of the interleaved pairs or rows -2..1), content near the thresholds.
  struct EdgeShape {
    bool vertical;
    int before, after, along;
  };
  EdgeShape ShapeOf(const void* slot) const {
    if (slot == &c_.DeblockLumaVerEdge || slot == &c_.DeblockLumaVerEdgeIntra) return {true, 4, 4, 16};
    if (slot == &c_.DeblockLumaHorEdge || slot == &c_.DeblockLumaHorEdgeIntra) return {false, 4, 4, 16};
    if (slot == &c_.DeblockChromaVerEdge || slot == &c_.DeblockChromaVerEdgeIntra) return {true, 4, 4, 8};
    return {false, 2, 2, 16};
  }
  std::vector<uint8_t> EdgePlane(const EdgeShape& e, int stride, int round) {
    const int rows = e.vertical ? e.along : e.before + e.after, cols = e.vertical ? e.before + e.after : e.along;
    std::vector<uint8_t> v(static_cast<size_t>((rows - 1) * stride + cols));
    const int base = static_cast<int>(rng_() % 256), step = static_cast<int>(rng_() % 40) - 20;
    const int noise = 1 + static_cast<int>(rng_() % (round % 4 == 0 ? 255 : 12));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        const bool q_side = e.vertical ? x >= e.before : y >= e.before;
        int s = base + (q_side ? step : 0) + static_cast<int>(rng_() % noise) - noise / 2;
        if (round % 9 == 1) s = (rng_() & 1) ? 255 : 0;
        v[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
      }
    }
    return v;
  }
  template <class Fn, class Call>
  void CheckEdge(const void* slot, Call call) {
    const EdgeShape e = ShapeOf(slot);
    const bool chroma = e.along == 8 || e.before == 2;
    for (int round = 0; round < 3000; ++round) {
      const int stride = (e.vertical ? e.before + e.after : e.along) + static_cast<int>(rng_() % 3);
      auto a = EdgePlane(e, stride, round);
      auto b = a;
      const int offset = e.vertical ? e.before : e.before * stride;
      const int alpha = 1 + static_cast<int>(rng_() % (round % 3 ? 40 : 255));
      const int beta = 1 + static_cast<int>(rng_() % (round % 3 ? 12 : 18));
      int8_t tc[4];
      for (auto& t : tc) t = static_cast<int8_t>(static_cast<int>(rng_() % 27) - (chroma ? 0 : 1));
      call(a.data() + offset, b.data() + offset, stride, alpha, beta, tc);
      ASSERT_EQ(a, b) << "alpha " << alpha << " beta " << beta << " tc " << int{tc[0]} << "," << int{tc[1]} << ","
                      << int{tc[2]} << "," << int{tc[3]};
    }
  }
  void Check(DeblockFn simd, const void* slot) {
    const DeblockFn ref = *static_cast<const DeblockFn*>(slot);
    CheckEdge<DeblockFn>(slot, [&](uint8_t* a, uint8_t* b, int stride, int alpha, int beta, const int8_t* tc) {
      simd(a, stride, alpha, beta, tc);
      ref(b, stride, alpha, beta, tc);
    });
  }
  void Check(DeblockIntraFn simd, const void* slot) {
    const DeblockIntraFn ref = *static_cast<const DeblockIntraFn*>(slot);
    CheckEdge<DeblockIntraFn>(slot, [&](uint8_t* a, uint8_t* b, int stride, int alpha, int beta, const int8_t*) {
      simd(a, stride, alpha, beta);
      ref(b, stride, alpha, beta);
    });
  }

  // Dequantisation of levels within the encoder's range, scales up to those of the steepest matrix.
  template <int N, class Fn>
  void CheckDequant(Fn simd, Fn ref) {
    std::vector<int32_t> table(6 * N);
    for (auto& m : table) m = 1 + static_cast<int>(rng_() % 6375);
    for (int qp = 0; qp <= 51; ++qp) {
      for (int round = 0; round < 20; ++round) {
        std::vector<int16_t> a(N);
        for (auto& x : a) x = static_cast<int16_t>(rng_() % 3 ? 0 : static_cast<int>(rng_() % 8193) - 4096);
        auto b = a;
        simd(a.data(), reinterpret_cast<const int32_t(*)[N]>(table.data()), qp);
        ref(b.data(), reinterpret_cast<const int32_t(*)[N]>(table.data()), qp);
        ASSERT_EQ(a, b) << "qp " << qp;
      }
    }
  }
  void Check(Dequant4x4Fn simd, const void* slot) { CheckDequant<16>(simd, *static_cast<const Dequant4x4Fn*>(slot)); }
  void Check(Dequant8x8Fn simd, const void* slot) { CheckDequant<64>(simd, *static_cast<const Dequant8x8Fn*>(slot)); }

  void Check(StoreInterleaveChromaFn simd, const void* slot) {
    for (int height : {8, 4, 2}) {
      const auto u = Fill(kRandom, false, 8, height, kRecStride, rng_),
                 v = Fill(kRandom, false, 8, height, kRecStride, rng_);
      auto a = Fill(kRandom, false, 16, height, 40, rng_), b = a;
      simd(a.data(), 40, u.data(), v.data(), height);
      c_.StoreInterleaveChroma(b.data(), 40, u.data(), v.data(), height);
      ASSERT_EQ(a, b) << "height " << height;
    }
  }
  void Check(LoadDeinterleaveChromaFn simd, const void* slot) {
    const LoadDeinterleaveChromaFn ref = *static_cast<const LoadDeinterleaveChromaFn*>(slot);
    const int out_stride = slot == &c_.LoadDeinterleaveChromaRec ? kRecStride : kEncStride;
    const auto uv = Fill(kRandom, false, 16, 8, 44, rng_);
    auto a = Fill(kRandom, false, out_stride / 2 + 8, 8, out_stride, rng_), b = a;
    simd(a.data(), uv.data(), 44);
    ref(b.data(), uv.data(), 44);
    ASSERT_EQ(a, b);
  }
  // Sources random, all 0, all 255 and alternating in both directions, where the two rounding steps of
  // the mean of means differ from one rounding of the sum.
  void Check(DownscaleFn simd, const void* slot) {
    for (int w : {8, 13, 64, 88}) {
      for (int h : {1, 3}) {
        for (Pattern p : {kRandom, kBinary, kZeroVsMax, kMaxVsZero, kChecker, kColumns}) {
          const auto src = Fill(p, false, 2 * w, 2 * h, 2 * w + 3, rng_);
          auto a = Fill(kRandom, false, w, h, w + 1, rng_), b = a;
          simd(src.data(), a.data(), 2 * w + 3, w + 1, w, h);
          c_.DownscaleHalf(src.data(), b.data(), 2 * w + 3, w + 1, w, h);
          ASSERT_EQ(a, b) << w << "x" << h << " pattern " << p;
        }
      }
    }
  }

  // Intra predictors: the block and its neighbours (row above from the corner on, column to the left)
  // in an exact-size reconstruction buffer.
  void Check(IntraPredFn simd, const void* slot) {
    const IntraPredFn ref = *static_cast<const IntraPredFn*>(slot);
    const auto* p = static_cast<const IntraPredFn*>(slot);
    const int n = (p >= c_.IntraPred16x16 && p < c_.IntraPred16x16 + Intra16x16Mode::kModes)      ? 16
                  : (p >= c_.IntraPredChroma && p < c_.IntraPredChroma + IntraChromaMode::kModes) ? 8
                                                                                                  : 4;
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom || p == kBinary ? 50 : 1); ++round) {
        auto a = Fill(static_cast<Pattern>(p), round & 1, n + 1, n + 1, kRecStride, rng_);
        auto b = a;
        simd(a.data() + kRecStride + 1);
        ref(b.data() + kRecStride + 1);
        ASSERT_EQ(a, b) << "pattern " << p;
      }
    }
  }

  // 8x8 luma predictors read only the edge array: random, constant and single-spike edges, with every
  // byte set (bytes that a mode does not use may hold anything and must not reach the output).
  void Check(IntraPred8x8Fn simd, const void* slot) {
    const IntraPred8x8Fn ref = *static_cast<const IntraPred8x8Fn*>(slot);
    for (int round = 0; round < 200; ++round) {
      IntraEdge8x8 e;
      for (auto& b : e.b) b = static_cast<uint8_t>(rng_());
      if (round < 2) std::memset(e.b, round ? 255 : 0, sizeof e.b);
      if (round >= 2 && round < 2 + 26) {
        std::memset(e.b, 0, sizeof e.b);
        e.b[7 + round - 2] = 255;
      }
      e.b[32] = e.b[31];
      auto a = Fill(kRandom, false, 8, 8, kRecStride, rng_), b = a;
      simd(a.data(), &e);
      ref(b.data(), &e);
      ASSERT_EQ(a, b) << "round " << round;
    }
  }

  // Three-mode intra costs: the same three results as the C composer, which predicts into the buffer;
  // the SIMD forms leave the reconstruction as it was.
  void Check(IntraCostX3Fn simd, const void* slot) {
    const IntraCostX3Fn ref = *static_cast<const IntraCostX3Fn*>(slot);
    const int n = slot == &c_.IntraSadX3_16x16 || slot == &c_.IntraSatdX3_16x16 ? 16
                  : slot == &c_.IntraSadX3_4x4 || slot == &c_.IntraSatdX3_4x4   ? 4
                                                                                : 8;
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom || p == kBinary ? 50 : 2); ++round) {
        const auto enc = Fill(static_cast<Pattern>(p), round & 1, n, n, kEncStride, rng_);
        auto rec = Fill(static_cast<Pattern>(p), !(round & 1), n + 1, n + 1, kRecStride, rng_), ref_rec = rec;
        const auto before = rec;
        int32_t a[3], b[3];
        simd(enc.data(), rec.data() + kRecStride + 1, a);
        ref(enc.data(), ref_rec.data() + kRecStride + 1, b);
        ASSERT_EQ(std::vector<int32_t>(a, a + 3), std::vector<int32_t>(b, b + 3)) << "pattern " << p;
        ASSERT_EQ(rec, before);
      }
    }
  }
  // Nine-mode 4x4 decisions against the C predictors and metric, on exact-size buffers (the row above
  // with its four top-right samples, the left column). Bit costs keep every total below 8192, the
  // range of the kernels; flat content makes all totals tie, and a costly mode 0 must lose.
  void Check(IntraX9Fn simd, const void* slot) {
    const bool satd = slot == &c_.IntraSatdX9_4x4;
    const IntraX9Fn ref = satd ? IntraSatdX9_4x4_C : IntraSadX9_4x4_C;
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom || p == kBinary ? 200 : 4); ++round) {
        const auto enc = Fill(static_cast<Pattern>(p), round & 1, 4, 4, kEncStride, rng_);
        auto rec = Fill(static_cast<Pattern>(p), !(round & 1), 9, 5, kRecStride, rng_);
        if (round % 4 == 3 && p == kRandom) {  // source and neighbours all equal
          std::fill(rec.begin(), rec.end(), enc[0]);
          std::fill(rec.begin() + kRecStride + 1, rec.begin() + kRecStride + 4, 9);
        }
        auto ref_rec = rec;
        uint16_t cost[9];
        for (auto& c : cost) c = round % 3 == 0 ? 0 : static_cast<uint16_t>(rng_() % 32);
        if (!satd && round % 4 == 1) cost[0] = 4000;
        const int a = simd(enc.data(), rec.data() + kRecStride + 1, cost);
        const int b = ref(enc.data(), ref_rec.data() + kRecStride + 1, cost);
        ASSERT_EQ(a >> 16, b >> 16) << "pattern " << p << " round " << round;
        ASSERT_EQ(a & 0xFFFF, b & 0xFFFF) << "pattern " << p << " round " << round;
        ASSERT_EQ(rec, ref_rec) << "pattern " << p << " round " << round;
      }
    }
  }
  void Check(IntraCostX3_8x8Fn simd, const void* slot) {
    const IntraCostX3_8x8Fn ref = *static_cast<const IntraCostX3_8x8Fn*>(slot);
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom || p == kBinary ? 50 : 2); ++round) {
        const auto enc = Fill(static_cast<Pattern>(p), round & 1, 8, 8, kEncStride, rng_);
        const auto edge_bytes = Fill(static_cast<Pattern>(p), !(round & 1), 36, 1, 36, rng_);
        IntraEdge8x8 e;
        std::memcpy(e.b, edge_bytes.data(), sizeof e.b);
        int32_t a[3], b[3];
        simd(enc.data(), &e, a);
        ref(enc.data(), &e, b);
        ASSERT_EQ(std::vector<int32_t>(a, a + 3), std::vector<int32_t>(b, b + 3)) << "pattern " << p;
      }
    }
  }

  // DC-only reconstruction, on every 16-bit DC (extremes included) over random and saturated blocks.
  void Check(AddIdctDcFn simd, const void* slot) {
    const AddIdctDcFn ref = *static_cast<const AddIdctDcFn*>(slot);
    const int n = slot == &c_.Add16x16IdctDc ? 16 : 8;
    for (int round = 0; round < 300; ++round) {
      std::vector<int16_t> dc(static_cast<size_t>(n * n / 16));
      for (auto& d : dc) {
        const int pick = static_cast<int>(rng_() % 4);
        d = static_cast<int16_t>(pick == 0 ? 32767 : pick == 1 ? -32768 : pick == 2 ? rng_() : rng_() % 96 - 48);
      }
      auto a = Fill(round % 3 ? kRandom : round % 2 ? kZeroVsMax : kMaxVsZero, false, n, n, kRecStride, rng_), b = a;
      simd(a.data(), dc.data());
      ref(b.data(), dc.data());
      ASSERT_EQ(a, b) << "round " << round;
    }
  }
  void CheckSubDc(Sub8x8DctDcFn simd) {
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom || p == kBinary ? 50 : 2); ++round) {
        const auto enc = Fill(static_cast<Pattern>(p), round & 1, 8, 8, kEncStride, rng_);
        const auto rec = Fill(static_cast<Pattern>(p), !(round & 1), 8, 8, kRecStride, rng_);
        int16_t a[4], b[4];
        simd(a, enc.data(), rec.data());
        c_.Sub8x8DctDc(b, enc.data(), rec.data());
        ASSERT_EQ(std::vector<int16_t>(a, a + 4), std::vector<int16_t>(b, b + 4)) << "pattern " << p;
      }
    }
  }
  // Both chroma planes: U at +0 and V at +8 of the 16-byte source rows, at +0 and +16 of the
  // reconstruction rows.
  void Check(SsdChromaVarFn simd, const void* slot) {
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom || p == kBinary ? 50 : 2); ++round) {
        const auto enc = Fill(static_cast<Pattern>(p), round & 1, 16, 8, kEncStride, rng_);
        const auto rec = Fill(static_cast<Pattern>(p), !(round & 1), 24, 8, kRecStride, rng_);
        int32_t a[2], b[2];
        const int32_t ra = simd(enc.data(), rec.data(), a), rb = c_.SsdChromaVar8x8(enc.data(), rec.data(), b);
        ASSERT_EQ(ra, rb) << "pattern " << p;
        ASSERT_EQ(std::vector<int32_t>(a, a + 2), std::vector<int32_t>(b, b + 2)) << "pattern " << p;
      }
    }
  }
  void Check(VarFn simd, const void* slot) {
    const VarFn ref = *static_cast<const VarFn*>(slot);
    const int n = slot == &c_.Var16x16 ? 16 : 8;
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom || p == kBinary ? 20 : 2); ++round) {
        const auto a = Fill(static_cast<Pattern>(p), round & 1, n, n, n + 5, rng_);
        ASSERT_EQ(simd(a.data(), n + 5), ref(a.data(), n + 5)) << "pattern " << p;
      }
    }
  }

  // Copies, between exact-size buffers, with the destination's surroundings checked untouched.
  void Check(CopyFn simd, const void* slot) {
    const CopyFn ref = *static_cast<const CopyFn*>(slot);
    const int w = slot == &c_.Copy16 ? 16 : slot == &c_.Copy8 ? 8 : 4;
    for (int rows : {4, 8, 16}) {
      if (w == 4 && rows == 16) continue;
      const auto src = Fill(kRandom, false, w, rows, 37, rng_);
      auto a = Fill(kRandom, false, w + 3, rows, 41, rng_), b = a;
      simd(a.data() + 1, 41, src.data(), 37, rows);
      ref(b.data() + 1, 41, src.data(), 37, rows);
      ASSERT_EQ(a, b) << w << "x" << rows;
    }
  }

  // The 8x8 edge filter, for every neighbour and part selection, on the block's neighbours in an
  // exact-size buffer: the bytes that the C filter builds must agree, except the corner without its
  // sample, where the SIMD filters take (3 L[0] + T[0] + 2) >> 2. Parts not selected stay as they were.
  void Check(IntraEdgeFilterFn simd, const void* slot) {
    // The SSSE3 form also builds the top-right part with the top one.
    const bool ssse3_form = simd == &ssse3::EdgeFilter8x8<true>;
    for (int p = 0; p < kPatterns; ++p) {
      for (int round = 0; round < (p == kRandom || p == kBinary ? 20 : 1); ++round) {
        for (int neighbours : {0, 4, 8, 12}) {
          for (int parts = 0; parts < 8; ++parts) {
            const auto buf = Fill(static_cast<Pattern>(p), round & 1, 17, 9, kRecStride, rng_);
            const uint8_t* rec = buf.data() + kRecStride + 1;
            IntraEdge8x8 a, b;
            for (auto& x : a.b) x = static_cast<uint8_t>(rng_());
            b = a;
            const IntraEdge8x8 before = a;
            simd(rec, &a, neighbours, parts);
            c_.IntraEdgeFilter8x8(rec, &b, neighbours, parts);
            SCOPED_TRACE(testing::Message() << "pattern " << p << " neighbours " << neighbours << " parts " << parts);
            const bool left = parts & 1, top = parts & 2, top_right = top && (parts & 4);
            for (int i = 0; i < 36; ++i) {
              const bool built_left = left && i >= 6 && i <= 15, built_top = top && i >= 16 && i <= 23;
              const bool built_right = (top_right || (top && ssse3_form)) && i >= 24;
              if (left && i == 15 && !(neighbours & 8)) {
                ASSERT_EQ(a.b[i], (3 * rec[-1] + rec[-kRecStride] + 2) >> 2);
              } else if ((left && i >= 7 && i <= 15) || built_top || (top_right && i >= 24 && i <= 32)) {
                ASSERT_EQ(a.b[i], b.b[i]) << "byte " << i;
              } else if (built_left) {
                ASSERT_EQ(a.b[6], a.b[7]);
              } else if (built_right) {
                if (i >= 33) {
                  ASSERT_EQ(a.b[i], 0) << "byte " << i;
                }
              } else {
                ASSERT_EQ(a.b[i], before.b[i]) << "byte " << i;
              }
            }
          }
        }
      }
    }
  }

  // Aligned copies and clears on 64-byte aligned buffers with margins on both sides that must stay
  // untouched: copies of multiples of 16 bytes (of 4 for the AVX-512 form), clears of multiples of 128.
  void Check(MemcpyFn simd, const void*) {
    std::vector<int> sizes = {16, 32, 48, 64, 112, 128, 144, 192, 240, 448, 512};
    if (simd == &avx512::MemcpyAligned) sizes.insert(sizes.end(), {4, 20, 60, 68, 100, 508});
    for (int n : sizes) {
      std::vector<uint8_t> init(static_cast<size_t>(n + 128)), from(static_cast<size_t>(n));
      for (auto& x : init) x = static_cast<uint8_t>(rng_());
      for (auto& x : from) x = static_cast<uint8_t>(rng_());
      LineBuffer dst(0, init), src(0, from);
      ASSERT_EQ(simd(dst.data() + 64, src.data(), n), dst.data() + 64) << n;
      std::vector<uint8_t> want = init;
      std::copy(from.begin(), from.end(), want.begin() + 64);
      ASSERT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + n + 128), want) << n << " bytes";
    }
  }
  void Check(MemzeroFn simd, const void*) {
    for (int n : {128, 256, 384, 512}) {
      std::vector<uint8_t> init(static_cast<size_t>(n + 128));
      for (auto& x : init) x = static_cast<uint8_t>(rng_() | 1);
      LineBuffer dst(0, init);
      simd(dst.data() + 64, n);
      std::vector<uint8_t> want = init;
      std::fill(want.begin() + 64, want.begin() + 64 + n, 0);
      ASSERT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + n + 128), want) << n << " bytes";
    }
  }

  // Last non-zero level of a block of its category's size, in an exact-size buffer: empty blocks (the coder
  // codes their flag from the -1), every single level (256 and -256 have a zero low byte) and sparse blocks.
  void Check(LastCoeffFn simd, const void* slot) {
    const LastCoeffFn ref = *static_cast<const LastCoeffFn*>(slot);
    constexpr int kLevels[6] = {16, 15, 16, 4, 15, 64};
    const size_t n = static_cast<size_t>(kLevels[static_cast<const LastCoeffFn*>(slot) - c_.LastCoeffByCat]);
    std::vector<int16_t> l(n);
    ASSERT_EQ(simd(l.data()), -1);
    ASSERT_EQ(ref(l.data()), -1);
    for (size_t i = 0; i < n; ++i) {
      for (int16_t s : {1, -1, 256, -256, 32767, -32768}) {
        std::fill(l.begin(), l.end(), 0);
        l[i] = s;
        ASSERT_EQ(simd(l.data()), static_cast<int>(i)) << "level " << i << " = " << s;
      }
    }
    for (int round = 0; round < 300; ++round) {
      for (auto& x : l) x = rng_() % (round % 3 ? 4 : 16) ? 0 : static_cast<int16_t>(rng_());
      ASSERT_EQ(simd(l.data()), ref(l.data()));
    }
  }

  // Chroma DC trimming within the encoder's range (dmf up to 2048, levels whose reconstruction fits in
  // 16 bits), the documented cases first, then random ones; levels and result must agree.
  void Check(OptimizeChromaDcFn simd, const void*) {
    struct Case {
      std::vector<int16_t> levels;
      int dmf;
    };
    std::vector<Case> cases = {{{0, 0, 0, 0}, 1000}, {{1, 0, 0, 0}, 1000},  {{3, 0, 0, 0}, 1024},
                               {{1, 1, 0, 0}, 1024}, {{-3, 0, 0, 0}, 1024}, {{127, -127, 127, -127}, 2048}};
    for (int round = 0; round < 3000; ++round) {
      const int dmf = 16 + static_cast<int>(rng_() % 2033);
      const int span = round % 2 ? 4 : 127;
      Case c{{0, 0, 0, 0}, dmf};
      for (auto& l : c.levels) l = static_cast<int16_t>(static_cast<int>(rng_() % (2 * span + 1)) - span);
      cases.push_back(c);
    }
    for (const Case& c : cases) {
      auto a = c.levels, b = c.levels;
      const int ra = simd(a.data(), c.dmf), rb = c_.OptimizeChromaDc(b.data(), c.dmf);
      ASSERT_EQ(ra, rb) << c.levels[0] << " " << c.levels[1] << " " << c.levels[2] << " " << c.levels[3] << " dmf "
                        << c.dmf;
      ASSERT_EQ(a, b) << c.levels[0] << " " << c.levels[1] << " " << c.levels[2] << " " << c.levels[3] << " dmf "
                      << c.dmf;
    }
  }

  // Half-sample block filters for the sizes their callers ask for, and for narrower, wider and taller
  // blocks than those, on exact-size sources (two samples before and three after every tap window) and
  // destinations with a margin that must stay untouched. The period-3 stripes are the source whose
  // centre sums would leave 16 bits in a careless order.
  void Check(HpelBlockFn simd, const void* slot) {
    const HpelBlockFn ref = *static_cast<const HpelBlockFn*>(slot);
    const bool vertical = slot == &c_.HpelFilterV;
    const bool centre = slot == &c_.HpelFilterC;
    std::vector<int> widths = vertical ? std::vector<int>{4, 8, 16} : std::vector<int>{5, 9, 17};
    widths.insert(widths.end(), {1, 3, 6, 25, 33, 70});
    for (int w : widths) {
      for (int h : {1, 2, 4, 5, 8, 9, 16, 17, 23, 40}) {
        for (int pattern = 0; pattern < 4; ++pattern) {
          const int rows_before = vertical || centre ? 2 : 0, rows_after = vertical || centre ? 3 : 0;
          const int cols_before = vertical ? 0 : 2, cols_after = vertical ? 0 : 3;
          const int sw = w + cols_before + cols_after, sh = h + rows_before + rows_after, ss = sw + 3;
          std::vector<uint8_t> src(static_cast<size_t>((sh - 1) * ss + sw));
          for (int y = 0; y < sh; ++y) {
            for (int x = 0; x < sw; ++x) {
              const bool stripe = ((y % 3 == 1) != (x % 3 == 1));
              src[static_cast<size_t>(y) * ss + x] = static_cast<uint8_t>(pattern == 0   ? rng_()
                                                                          : pattern == 1 ? (stripe ? 255 : 0)
                                                                          : pattern == 2 ? 128
                                                                                         : (rng_() & 1) * 255);
            }
          }
          const uint8_t* s0 = src.data() + rows_before * ss + cols_before;
          const int ds = w + 5;
          auto a = Fill(kRandom, false, ds, h + 2, ds, rng_), b = a;
          simd(s0, ss, a.data() + ds + 2, ds, w, h);
          ref(s0, ss, b.data() + ds + 2, ds, w, h);
          ASSERT_EQ(a, b) << w << "x" << h << " pattern " << pattern;
        }
      }
    }
  }

 private:
  const DspFunctionTable& c_;
  std::mt19937 rng_{20261228};
};

TEST(H264eKernelTable, EveryRowMatchesItsCKernel) {
  DspFunctionTable c;
  InitDspTable(c, 0);
  const uint32_t machine = CpuFlagsFrom(ovx_engine::DetectCpu());
  RowChecker checker(c);
  int run = 0, skipped = 0;
  std::map<std::string, int> per_set;  // rows checked, by the set their source is compiled for
#define H264E_CHECK_ROW(name, entry, need, avoid, isa, ...)                                              \
  if ((machine & (need) & ~kCpuTuningBits) == ((need) & ~kCpuTuningBits)) {                              \
    SCOPED_TRACE(#name " in " #entry);                                                                   \
    checker.Check(static_cast<std::remove_reference_t<decltype(c.entry)>>(&isa::__VA_ARGS__), &c.entry); \
    ++run;                                                                                               \
    ++per_set[#isa];                                                                                     \
  } else {                                                                                               \
    std::printf("skipped %s: this processor lacks a flag it needs (0x%x)\n", #name, (need));             \
    ++skipped;                                                                                           \
  }                                                                                                      \
  if (HasFatalFailure()) return;
  H264E_SIMD_ROWS(H264E_CHECK_ROW)
#undef H264E_CHECK_ROW
  std::printf("%d rows checked, %d skipped\n", run, skipped);
  for (const auto& [set, n] : per_set) std::printf("  %s: %d\n", set.c_str(), n);
}

// The AVX-512 forms, which no table installs, against the same C kernels.
TEST(H264eKernelTable, EveryAvx512RowMatchesItsCKernel) {
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  if (!(cpu.avx512f && cpu.avx512bw && cpu.avx512dq && cpu.avx512vl))
    GTEST_SKIP() << "this processor lacks AVX-512 (F, BW, DQ and VL)";
  DspFunctionTable c;
  InitDspTable(c, 0);
  RowChecker checker(c);
  int run = 0;
#define H264E_CHECK_ROW(name, entry, need, avoid, isa, ...)                                              \
  {                                                                                                      \
    SCOPED_TRACE(#name " in " #entry);                                                                   \
    checker.Check(static_cast<std::remove_reference_t<decltype(c.entry)>>(&isa::__VA_ARGS__), &c.entry); \
    ++run;                                                                                               \
  }                                                                                                      \
  if (HasFatalFailure()) return;
  H264E_SIMD_AVX512_ROWS(H264E_CHECK_ROW)
#undef H264E_CHECK_ROW
  std::printf("%d rows checked\n", run);
}

// The rows of the older kernel lists share the code of table rows under their own names; each is checked
// against the C form of its own list: the intra predictors, the Hadamard costs and the whole-plane
// half-sample filter by those lists' names, the other entries by the table's C kernels.
TEST(H264eKernelTable, EveryOlderListRowMatchesItsOwnCForm) {
  DspFunctionTable c;
  InitDspTable(c, 0);
  AvcEncIntraKernelsInitC(c);
  AvcEncPixelKernelsInitC(c);
  c.HpelFilter = AvcEncHpelFilter_C;
  const uint32_t machine = CpuFlagsFrom(ovx_engine::DetectCpu());
  RowChecker checker(c);
  int run = 0, skipped = 0;
#define H264E_CHECK_ROW(name, entry, need, avoid, isa, ...)                                              \
  if ((machine & (need) & ~kCpuTuningBits) == ((need) & ~kCpuTuningBits)) {                              \
    SCOPED_TRACE(#name " in " #entry);                                                                   \
    checker.Check(static_cast<std::remove_reference_t<decltype(c.entry)>>(&isa::__VA_ARGS__), &c.entry); \
    ++run;                                                                                               \
  } else {                                                                                               \
    std::printf("skipped %s: this processor lacks a flag it needs (0x%x)\n", #name, (need));             \
    ++skipped;                                                                                           \
  }                                                                                                      \
  if (HasFatalFailure()) return;
  H264E_SIMD_SHARED_ROWS(H264E_CHECK_ROW)
  H264E_AVCENC_PIXEL_SIMD_ROWS(H264E_CHECK_ROW)
#undef H264E_CHECK_ROW
  std::printf("%d rows checked, %d skipped\n", run, skipped);
}

// The older lists' intra installers store, for every flag word, the kernels that the table's intra steps
// store, and their pixel-comparison installer the table's Hadamard kernels; the whole-plane half-sample
// filter stays the C form in the table whatever the flags.
TEST(H264eKernelTable, OlderInstallersAgreeWithTheTableSteps) {
  constexpr uint32_t kMmx2 = CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_SSE2;
  constexpr uint32_t kSsse3 = kMmx2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE2_FAST;
  constexpr uint32_t kAvx2 = kSsse3 | CPU_SSE41 | CPU_SSE42 | CPU_AVX | CPU_AVX2;
  const uint32_t words[] = {0,
                            CPU_MMX,
                            CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_LINE64,
                            kMmx2,
                            kMmx2 | CPU_SSE2_SLOW,
                            kSsse3,
                            kSsse3 | CPU_LINE64,
                            kSsse3 | CPU_PSHUFB_SLOW | CPU_PALIGNR_SLOW,
                            kSsse3 | CPU_SSE2_SLOW,
                            kSsse3 | CPU_ATOM | CPU_SHUFFLE_SLOW,
                            kAvx2 & ~static_cast<uint32_t>(CPU_AVX2),
                            kAvx2,
                            kAvx2 | CPU_XOP | CPU_LINE32,
                            CpuFlagsFrom(ovx_engine::DetectCpu())};
  DspFunctionTable c;
  InitDspTable(c, 0);
  for (uint32_t flags : words) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
    DspFunctionTable t, old = c;
    InitDspTable(t, flags);
    AvcEncIntraKernelsInitSimd(old, flags);
    AvcEncMcKernelsInitSimd(old, flags);
    for (int m = 0; m < Intra16x16Mode::kModes; ++m)
      EXPECT_EQ(old.IntraPred16x16[m], t.IntraPred16x16[m]) << "16x16 mode " << m;
    for (int m = 0; m < Intra4x4Mode::kModes; ++m)
      EXPECT_EQ(old.IntraPred4x4[m], t.IntraPred4x4[m]) << "4x4 mode " << m;
    for (int m = 0; m < Intra4x4Mode::kModes; ++m)
      EXPECT_EQ(old.IntraPred8x8[m], t.IntraPred8x8[m]) << "8x8 mode " << m;
    for (int m = 0; m < IntraChromaMode::kModes; ++m)
      EXPECT_EQ(old.IntraPredChroma[m], t.IntraPredChroma[m]) << "chroma mode " << m;
    EXPECT_EQ(old.IntraEdgeFilter8x8, t.IntraEdgeFilter8x8);
    for (int i = 0; i < kAvgSizes; ++i) EXPECT_EQ(old.Avg[i], t.Avg[i]) << "average " << i;
    EXPECT_EQ(old.Copy16, t.Copy16);
    EXPECT_EQ(old.Copy8, t.Copy8);
    EXPECT_EQ(old.Copy4, t.Copy4);
    EXPECT_EQ(old.McChroma, t.McChroma);
    EXPECT_EQ(old.DownscaleHalf, t.DownscaleHalf);
    EXPECT_EQ(old.StoreInterleaveChroma, t.StoreInterleaveChroma);
    EXPECT_EQ(old.LoadDeinterleaveChromaRec, t.LoadDeinterleaveChromaRec);
    EXPECT_EQ(old.MemcpyAligned, t.MemcpyAligned);
    EXPECT_EQ(old.MemzeroAligned, t.MemzeroAligned);
    // The two C fills differ in the names of their Hadamard kernels only, so SIMD rows are compared.
    DspFunctionTable pix_c = c;
    AvcEncPixelKernelsInitC(pix_c);
    DspFunctionTable pix = pix_c;
    AvcEncPixelKernelsInitSimd(pix, flags);
    auto simd = [](auto fn, auto c_fn) { return fn == c_fn ? decltype(fn){} : fn; };
    for (int i = 0; i < kBlockSizes; ++i) {
      EXPECT_EQ(simd(pix.Satd[i], pix_c.Satd[i]), simd(t.Satd[i], c.Satd[i])) << "SATD " << i;
      EXPECT_EQ(simd(pix.SatdX3[i], pix_c.SatdX3[i]), simd(t.SatdX3[i], c.SatdX3[i])) << "SATD x3 " << i;
      EXPECT_EQ(simd(pix.SatdX4[i], pix_c.SatdX4[i]), simd(t.SatdX4[i], c.SatdX4[i])) << "SATD x4 " << i;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(simd(pix.Sa8d[i], pix_c.Sa8d[i]), simd(t.Sa8d[i], c.Sa8d[i])) << i;
    EXPECT_EQ(simd(pix.IntraSatdX3_4x4, pix_c.IntraSatdX3_4x4), simd(t.IntraSatdX3_4x4, c.IntraSatdX3_4x4));
    EXPECT_EQ(simd(pix.IntraSa8dX3_8x8, pix_c.IntraSa8dX3_8x8), simd(t.IntraSa8dX3_8x8, c.IntraSa8dX3_8x8));
    EXPECT_EQ(pix.IntraSatdX9_4x4, t.IntraSatdX9_4x4);
  }
}

// The motion-compensation entries by flag word: which set's form each one ends up with, and the entries
// that keep their C kernels whatever the flags say.
TEST(H264eKernelTable, MotionCompensationSelectionFollowsTheFlagWord) {
  constexpr uint32_t kSse2 = CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_SSE2;
  constexpr uint32_t kSsse3 = kSse2 | CPU_SSE3 | CPU_SSSE3;
  constexpr uint32_t kAvx2 = kSsse3 | CPU_SSE41 | CPU_SSE42 | CPU_AVX | CPU_AVX2;
  struct Case {
    uint32_t flags;
    AvgFn avg16x16, avg8x16, avg4x2;
    HpelBlockFn hpel_h;
    DownscaleFn downscale;
    MemcpyFn memcpy_aligned;
    LoadDeinterleaveChromaFn load_rec;
  } cases[] = {
      // Without SSE2 the averages take their extended-MMX forms.
      {CPU_MMX | CPU_MMXEXT | CPU_SSE, sse2::Avg<16, 16>, sse2::Avg<8, 16>, sse2::Avg<4, 2>, AvcHpelFilterH_C,
       LowresDownscalePlane_C, sse2::MemcpyAligned, AvcLoadDeinterleaveChromaRec_C},
      {kSse2, sse2::Avg<16, 16>, sse2::Avg<8, 16>, sse2::Avg<4, 2>, sse2::HpelFilterH, LowresDownscalePlane_C,
       sse2::MemcpyAligned, sse2::LoadDeinterleaveChromaRec},
      {kSsse3 | CPU_SSE2_SLOW, ssse3::Avg<16, 16>, ssse3::Avg<8, 16>, ssse3::Avg<4, 2>, sse2::HpelFilterH,
       LowresDownscalePlane_C, sse2::MemcpyAligned, ssse3::LoadDeinterleaveChromaRec},
      {kSsse3 | CPU_PSHUFB_SLOW, ssse3::Avg<16, 16>, ssse3::Avg<8, 16>, ssse3::Avg<4, 2>, sse2::HpelFilterH,
       LowresDownscalePlane_C, sse2::MemcpyAligned, sse2::LoadDeinterleaveChromaRec},
      // AVX2 without SSE4.1 reaches neither the AVX nor the AVX2 forms.
      {kSsse3 | CPU_AVX | CPU_AVX2, ssse3::Avg<16, 16>, ssse3::Avg<8, 16>, ssse3::Avg<4, 2>, sse2::HpelFilterH,
       LowresDownscalePlane_C, sse2::MemcpyAligned, ssse3::LoadDeinterleaveChromaRec},
      {kAvx2, avx2::Avg<16, 16>, ssse3::Avg<8, 16>, ssse3::Avg<4, 2>, avx2::HpelFilterH, avx::DownscaleHalf,
       avx::MemcpyAligned, ssse3::LoadDeinterleaveChromaRec},
  };
  for (const Case& k : cases) {
    DspFunctionTable t;
    InitDspTable(t, k.flags);
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << k.flags);
    EXPECT_EQ(t.Avg[Avg16x16], k.avg16x16);
    EXPECT_EQ(t.Avg[Avg8x16], k.avg8x16);
    EXPECT_EQ(t.Avg[Avg4x2], k.avg4x2);
    EXPECT_EQ(t.HpelFilterH, k.hpel_h);
    EXPECT_EQ(t.DownscaleHalf, k.downscale);
    EXPECT_EQ(t.MemcpyAligned, k.memcpy_aligned);
    EXPECT_EQ(t.LoadDeinterleaveChromaRec, k.load_rec);
    EXPECT_EQ(t.Avg[Avg2x4], AvcAvg2x4_C);
    EXPECT_EQ(t.Avg[Avg2x2], AvcAvg2x2_C);
    EXPECT_EQ(t.Copy16Unaligned, AvcCopy16_C);
    EXPECT_EQ(t.LoadDeinterleaveChromaEnc, AvcLoadDeinterleaveChromaEnc_C);
  }
}

// The intra entries by flag word. MMX alone gives only the chroma vertical form. Where SSE2 is slow the 16x16 family
// stops after its SSE2 DC form, the chroma family does not look at that bit, and a slow byte alignment keeps two 8x8
// forms at SSE2.
TEST(H264eKernelTable, IntraSelectionFollowsTheFlagWord) {
  constexpr uint32_t kSlow =
      CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE2_SLOW | CPU_PALIGNR_SLOW;
  constexpr uint32_t kAvx2 =
      CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE41 | CPU_SSE42 | CPU_AVX | CPU_AVX2;
  DspFunctionTable c, t;
  InitDspTable(c, 0);
  InitDspTable(t, CPU_MMX);
  EXPECT_EQ(t.IntraPredChroma[IntraChromaMode::V], sse2::IntraChromaVer8x8);
  EXPECT_EQ(t.IntraPredChroma[IntraChromaMode::H], c.IntraPredChroma[IntraChromaMode::H]);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::V], c.IntraPred16x16[Intra16x16Mode::V]);
  EXPECT_EQ(t.IntraPred4x4[Intra4x4Mode::DC], c.IntraPred4x4[Intra4x4Mode::DC]);
  EXPECT_EQ(t.IntraEdgeFilter8x8, c.IntraEdgeFilter8x8);

  InitDspTable(t, kSlow);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::V], sse2::IntraVer16x16);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::H], sse2::IntraHor16x16);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::DC], sse2::IntraDc16x16);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::Plane], sse2::IntraPlane16x16);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::DCTop], AvcIntraLumaDcTop16x16_C);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::DCLeft], AvcIntraLumaDcLeft16x16_C);
  EXPECT_EQ(t.IntraPred8x8[Intra4x4Mode::DDL], sse2::IntraDiagDownLeft8x8);
  EXPECT_EQ(t.IntraPred8x8[Intra4x4Mode::VR], sse2::IntraVerRight8x8);
  EXPECT_EQ(t.IntraPred8x8[Intra4x4Mode::HU], ssse3::IntraHorUp8x8);
  EXPECT_EQ(t.IntraEdgeFilter8x8, ssse3::EdgeFilter8x8<true>);
  EXPECT_EQ(t.IntraPredChroma[IntraChromaMode::Plane], sse2::IntraChromaPlane8x8);
  EXPECT_EQ(t.IntraPredChroma[IntraChromaMode::H], ssse3::IntraChromaHor8x8);
  EXPECT_EQ(t.IntraPred4x4[Intra4x4Mode::VR], ssse3::IntraVerRight4x4);

  InitDspTable(t, kAvx2);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::Plane], avx2::IntraPlane16x16);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::DC], avx2::IntraDc16x16);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::H], ssse3::IntraHor16x16);
  EXPECT_EQ(t.IntraPred8x8[Intra4x4Mode::HD], avx::IntraHorDown8x8);
  EXPECT_EQ(t.IntraPred8x8[Intra4x4Mode::HU], ssse3::IntraHorUp8x8);
  EXPECT_EQ(t.IntraPredChroma[IntraChromaMode::Plane], avx2::IntraChromaPlane8x8);
  InitDspTable(t, kAvx2 & ~static_cast<uint32_t>(CPU_AVX2));
  EXPECT_EQ(t.IntraPredChroma[IntraChromaMode::Plane], avx::IntraChromaPlane8x8);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::DC], sse2::IntraDc16x16);

  // The SSSE3 4x4 forms ask for extended MMX and SSSE3 only.
  InitDspTable(t, CPU_MMX | CPU_MMXEXT | CPU_SSSE3);
  EXPECT_EQ(t.IntraPred4x4[Intra4x4Mode::DDR], ssse3::IntraDiagDownRight4x4);
  EXPECT_EQ(t.IntraPred4x4[Intra4x4Mode::VR], ssse3::IntraVerRight4x4);
  EXPECT_EQ(t.IntraPred4x4[Intra4x4Mode::HD], ssse3::IntraHorDown4x4);
  EXPECT_EQ(t.IntraPred4x4[Intra4x4Mode::DDL], sse2::IntraDiagDownLeft4x4);
}

// SA8D of the patterns above, from the C kernels and from the forms this machine installs: the +-255
// blocks are summed in 32 bits, so the transform-size choice cannot depend on the processor.
TEST(H264eKernelTable, Sa8dKeepsLargeSumsExact) {
  DspFunctionTable c, t;
  InitDspTable(c, 0);
  InitDspTable(t, CpuFlagsFrom(ovx_engine::DetectCpu()));
  std::mt19937 rng(1);
  struct Case {
    Pattern pattern;
    int n, want;
  } cases[] = {{kChecker8, 8, 32640},
               {kChecker8, 16, 130560},
               {kLastColumn, 16, 40800},
               {kLaneCorner, 16, 40800},
               {kMaxVsZero, 16, 16320}};
  for (const Case& k : cases) {
    for (const DspFunctionTable* table : {&c, &t}) {
      const auto a = Fill(k.pattern, false, k.n, k.n, kEncStride, rng);
      const auto b = Fill(k.pattern, true, k.n, k.n, kRecStride, rng);
      const PixelCmpFn f = table->Sa8d[k.n == 16 ? 0 : 3];
      EXPECT_EQ(f(a.data(), kEncStride, b.data(), kRecStride), k.want) << "pattern " << k.pattern << " size " << k.n;
    }
  }
}

// The flag of an instruction set, by the set's word in a variant's name (its last part) or by the
// namespace its source is compiled in. The whole library is built for SSE2, so the SSE2 sources add
// nothing to that.
uint32_t SetBit(std::string_view set) {
  constexpr std::pair<std::string_view, uint32_t> kSets[] = {
      {"Mmx2", CPU_MMXEXT}, {"Mmx", CPU_MMX}, {"Sse2", CPU_SSE2},     {"Sse3", CPU_SSE3},   {"Ssse3", CPU_SSSE3},
      {"Sse4", CPU_SSE41},  {"Sse", CPU_SSE}, {"Avx512", CPU_AVX512}, {"Avx2", CPU_AVX2},   {"Avx", CPU_AVX},
      {"Xop", CPU_XOP},     {"sse2", 0},      {"ssse3", CPU_SSSE3},   {"sse41", CPU_SSE41}, {"avx512", CPU_AVX512},
      {"avx2", CPU_AVX2},   {"avx", CPU_AVX}, {"xop", CPU_XOP},       {"line_guard", 0}};
  for (const auto& [word, bit] : kSets)
    if (set.substr(0, word.size()) == word) return bit;
  ADD_FAILURE() << "no set in " << set;
  return 0;
}
// The sets that a flag word promises: each set bit and every set from SSE2 up below it, and MMX with the
// extended MMX. The SSE2 registers are always there (every build needs them), so no row is asked for
// CPU_SSE2 for its registers: the MMX forms run in their low half and name only CPU_MMX or CPU_MMXEXT.
// The bit is asked of the SSE2 forms by their name alone, and it stands for no extended MMX: an MMX2
// form must name CPU_MMXEXT.
uint32_t Implied(uint32_t flags) {
  constexpr std::pair<uint32_t, uint32_t> kBelow[] = {
      {CPU_AVX512, CPU_AVX2}, {CPU_AVX2, CPU_AVX},    {CPU_XOP, CPU_AVX},     {CPU_FMA4, CPU_AVX},
      {CPU_AVX, CPU_SSE42},   {CPU_SSE42, CPU_SSE41}, {CPU_SSE41, CPU_SSSE3}, {CPU_SSSE3, CPU_SSE3},
      {CPU_SSE3, CPU_SSE2},   {CPU_MMXEXT, CPU_MMX}};
  for (const auto& [set, below] : kBelow)
    if (flags & set) flags |= below;
  return flags;
}
// What a row must promise: the set of its name (a Cache64Ssse3 form is an SSSE3 one), the set of its
// source, the count's own bit where the kernel counts leading zeros, and the extended MMX where an MMX
// form's instructions go beyond its name.
uint32_t BitsNeeded(std::string_view name, std::string_view isa, std::string_view kernel) {
  std::string_view set = name.substr(name.rfind('_') + 1);
  if (set.substr(0, 7) == "Cache64") set.remove_prefix(7);
  uint32_t bits = SetBit(set) | SetBit(isa);
  if (name.find("Lzcnt") != std::string_view::npos || kernel.find("Lzcnt") != std::string_view::npos) bits |= CPU_LZCNT;
  if (name == "H264eSubDc8x8_Mmx") bits |= CPU_MMXEXT;  // sums of absolute differences, word shuffles
  return bits;
}

// An MMX2 form installed under the MMX bit alone, or a leading-zero count without its bit, would run on
// processors that lack the instructions.
TEST(H264eKernelTable, EveryRowNeedsTheSetsItsCodeUses) {
  int rows = 0;
#define H264E_ROW_BITS(name, entry, need, avoid, isa, ...)                                                \
  EXPECT_EQ(Implied(need) & BitsNeeded(#name, #isa, #__VA_ARGS__), BitsNeeded(#name, #isa, #__VA_ARGS__)) \
      << #name << " needs 0x" << std::hex << (need);                                                      \
  ++rows;
#define H264E_EXTRA_ROW_BITS(name, ref, need, isa, ...) H264E_ROW_BITS(name, ref, need, 0, isa, __VA_ARGS__)
  H264E_SIMD_ROWS(H264E_ROW_BITS)
  H264E_SIMD_SHARED_ROWS(H264E_ROW_BITS)
  H264E_SIMD_AVX512_ROWS(H264E_ROW_BITS)
  H264E_SIMD_EXTRA_ROWS(H264E_EXTRA_ROW_BITS)
#undef H264E_EXTRA_ROW_BITS
#undef H264E_ROW_BITS
  std::printf("%d rows' flags checked\n", rows);
}

// Intel family 6 models 9, 13 and 14 lose SSE2 and SSE3 in the flag word because those units are slow
// there, not missing: they take every MMX and extended-MMX form (and the SSE ones) and no SSE2 or later
// form, rather than the C kernels.
TEST(H264eKernelTable, SlowSse2ModelsTakeTheMmxForms) {
  ovx_engine::CpuInfo cpu;
  cpu.vendor = "GenuineIntel";
  cpu.family = 6;
  cpu.model = 13;
  cpu.mmx = cpu.sse = cpu.sse2 = true;
  cpu.cache_line_bytes = 64;
  const uint32_t word = CpuFlagsFrom(cpu);
  ASSERT_EQ(word, uint32_t{CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_LINE64});
  DspFunctionTable c, t;
  InitDspTable(c, 0);
  InitDspTable(t, word);
  int installed = 0;
#define H264E_SLOW_SSE2_ROW(name, entry, need, avoid, isa, ...)                                          \
  if ((word & (need)) == (need) && (word & (avoid)) == 0) {                                              \
    const std::string_view set = std::string_view(#name).substr(std::string_view(#name).rfind('_') + 1); \
    EXPECT_TRUE(set.substr(0, 3) == "Mmx" || set == "Sse") << #name << " is stored without SSE2";        \
    EXPECT_NE(t.entry, c.entry) << #name << " is not installed";                                         \
    ++installed;                                                                                         \
  }
  H264E_SIMD_ROWS(H264E_SLOW_SSE2_ROW)
#undef H264E_SLOW_SSE2_ROW
  std::printf("%d rows apply to flag word 0x%x\n", installed, word);
  EXPECT_GT(installed, 100);
  EXPECT_EQ(t.Sad.Sad16x16, (&sse2::Sad<16, 16>));
  EXPECT_EQ(t.Satd.Satd16x16, (&sse2::Satd<16, 16>));
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::V], sse2::IntraVer16x16);
  EXPECT_EQ(t.IntraPred16x16[Intra16x16Mode::DC], c.IntraPred16x16[Intra16x16Mode::DC]);
}

TEST(H264eKernelTable, FlagWordsSelectOnlyWhatTheyAllow) {
  DspFunctionTable c, t;
  InitDspTable(c, 0);
  // AVX-512 is cleared before the rows are applied.
  DspFunctionTable u;
  InitDspTable(t, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_AVX2);
  InitDspTable(u, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_AVX2 | CPU_AVX512);
  EXPECT_EQ(std::memcmp(&t, &u, sizeof t), 0);
  // A slow-SSE2 processor keeps the extended-MMX SATD forms; the SA8D forms don't look at the bit.
  InitDspTable(t, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSE2_SLOW);
  EXPECT_EQ(t.Satd.Satd16x16, (&sse2::Satd<16, 16>));
  EXPECT_NE(t.Sa8d.Sa8d16x16, c.Sa8d[0]);
  EXPECT_EQ(t.Sa8d.Sa8d16x8, c.Sa8d[1]);
  // The half-sample planes keep the 8-column tier on a slow-SSE2 processor and, with a slow byte-align, on
  // an SSSE3 one; SSE4.1 and AVX together take the AVX tier whatever those bits say.
  EXPECT_EQ(t.HpelFilter, &sse2::HpelFilter8);
  InitDspTable(t, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSE2_SLOW | CPU_SSE3 | CPU_SSSE3 | CPU_PALIGNR_SLOW);
  EXPECT_EQ(t.HpelFilter, &sse2::HpelFilter8);
  InitDspTable(t, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_PALIGNR_SLOW);
  EXPECT_EQ(t.HpelFilter, &sse2::HpelFilter);
  InitDspTable(t, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSE2_SLOW | CPU_SSE3 | CPU_SSSE3 | CPU_PALIGNR_SLOW |
                      CPU_SSE41 | CPU_AVX);
  EXPECT_EQ(t.HpelFilter, &avx::HpelFilter);
  // Line sizes put guards in the four larger candidate entries; the fast-SSE2 8-wide forms replace the
  // 32-byte ones, and with 64-byte lines the SSSE3 guards keep the SSE2 multi-candidate kernels.
  constexpr uint32_t kMmx2 = CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_SSE2;
  InitDspTable(t, kMmx2 | CPU_SSE2_SLOW | CPU_LINE32);
  EXPECT_EQ(t.SadX3.SadX3_8x8, (&line_guard::SadX3<0x1F, 0x18, &sse2::SadX3<8, 8>, &sse2::Sad<8, 8>>));
  EXPECT_EQ(t.SadX4.SadX4_16x16, (&line_guard::SadX4<0x17, 0x10, &sse2::SadX4<16, 16>, &sse2::Sad<16, 16>>));
  EXPECT_EQ(t.SadX4.SadX4_8x4, (&sse2::SadX4<8, 4>));
  InitDspTable(t, kMmx2 | CPU_SSE2_FAST | CPU_LINE32);
  EXPECT_EQ(t.SadX3.SadX3_8x8, (&sse2::SadX3<8, 8>));
  EXPECT_EQ(t.SadX4.SadX4_16x16, (&sse2::SadX4<16, 16>));
  InitDspTable(t, kMmx2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE2_FAST | CPU_LINE64);
  EXPECT_EQ(t.SadX4.SadX4_16x8, (&line_guard::SadX4<0x37, 0x30, &sse2::SadX4<16, 8>, &ssse3::Sad<16, 8>>));
  EXPECT_EQ(t.SadX4.SadX4_8x16, (&line_guard::SadX4<0x3F, 0x38, &sse2::SadX4<8, 16>, &sse2::Sad<8, 16>>));
  // AVX2 without SSE4.1 reaches no AVX or AVX2 form of the averages, the half-sample planes or the
  // downscale: those steps are nested in the SSE4.1 one.
  InitDspTable(t, kMmx2 | CPU_SSE3 | CPU_SSSE3 | CPU_AVX | CPU_AVX2);
  EXPECT_EQ(t.Avg[0], (&ssse3::Avg<16, 16>));
  EXPECT_EQ(t.HpelFilter, &ssse3::HpelFilter);
  EXPECT_EQ(t.DownscaleHalf, c.DownscaleHalf);
  // Bit 22 keeps the chroma horizontal and intra edge filters at their earlier forms; the vertical
  // normal one still moves on.
  InitDspTable(t, kMmx2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX | CPU_BIT22);
  EXPECT_EQ(t.DeblockChromaVerEdge, &avx::DeblockChromaVer);
  EXPECT_EQ(t.DeblockChromaHorEdge, &sse2::DeblockChromaHor);
  EXPECT_EQ(t.DeblockChromaVerEdgeIntra, &sse2::DeblockChromaVerIntra);
  EXPECT_EQ(t.DeblockChromaHorEdgeIntra, &sse2::DeblockChromaHorIntra);
  EXPECT_EQ(t.DeblockLumaHorEdge, &avx::DeblockLumaHor);
}

}  // namespace
}  // namespace ovx_h264e
