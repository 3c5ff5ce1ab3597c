// Every SIMD row of the encoder's kernel list against the C kernel of its entry, on exact-size buffers
// (so that the sanitizer sees any read past a block), with random and extreme content.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/simd_kernels.h"
#include "h264_encoder/dsp/simd_rows.h"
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
    for (size_t i = 0; i < n; ++i)
      if (static_cast<const void*>(&array[i]) == slot) {
        index = static_cast<int>(i);
        return true;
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

// Sample patterns: random, flat extremes, the largest-coefficient checkers and random 0/255.
enum Pattern { kRandom, kZeroVsMax, kMaxVsZero, kChecker, kColumns, kBinary, kPatterns };

std::vector<uint8_t> Fill(Pattern p, bool second, int w, int h, int stride, std::mt19937& rng) {
  std::vector<uint8_t> v(static_cast<size_t>((h - 1) * stride + w));
  for (int y = 0; y < h; ++y)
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
        default:
          break;
      }
      v[static_cast<size_t>(y * stride + x)] = s;
    }
  return v;
}

class RowChecker {
 public:
  explicit RowChecker(const DspFunctionTable& c) : c_(c) {}

  void Check(PixelCmpFn simd, const void* slot) {
    const Block b = BlockOf(c_, slot);
    ASSERT_GT(b.w, 0);
    const PixelCmpFn ref = *static_cast<const PixelCmpFn*>(slot);
    for (int stride : {kEncStride, b.w, b.w + 3, 64})
      for (int p = 0; p < kPatterns; ++p)
        for (int round = 0; round < (p == kRandom || p == kBinary ? 20 : 1); ++round) {
          const auto a = Fill(static_cast<Pattern>(p), false, b.w, b.h, kEncStride, rng_);
          const auto r = Fill(static_cast<Pattern>(p), true, b.w, b.h, stride, rng_);
          ASSERT_EQ(simd(a.data(), kEncStride, r.data(), stride), ref(a.data(), kEncStride, r.data(), stride))
              << "pattern " << p << " stride " << stride;
          // The metrics are symmetric in their blocks; the kernels must be too.
          ASSERT_EQ(simd(r.data(), stride, a.data(), kEncStride), ref(r.data(), stride, a.data(), kEncStride));
        }
  }

  template <int N, class Fn>
  void CheckCandidates(Fn simd, Fn ref, Block b) {
    for (int stride : {b.w, 64 + 5})
      for (int p = 0; p < kPatterns; ++p)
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
        }
  }
  void Check(CmpX3Fn simd, const void* slot) {
    CheckCandidates<3>(simd, *static_cast<const CmpX3Fn*>(slot), BlockOf(c_, slot));
  }
  void Check(CmpX4Fn simd, const void* slot) {
    CheckCandidates<4>(simd, *static_cast<const CmpX4Fn*>(slot), BlockOf(c_, slot));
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
#define H264E_CHECK_ROW(name, entry, need, avoid, isa, ...)                                  \
  if ((machine & (need)) == static_cast<uint32_t>(need)) {                                   \
    SCOPED_TRACE(#name " in " #entry);                                                       \
    checker.Check(isa::__VA_ARGS__, &c.entry);                                               \
    ++run;                                                                                   \
  } else {                                                                                   \
    std::printf("skipped %s: this processor lacks a flag it needs (0x%x)\n", #name, (need)); \
    ++skipped;                                                                               \
  }                                                                                          \
  if (HasFatalFailure()) return;
  H264E_SIMD_ROWS(H264E_CHECK_ROW)
#undef H264E_CHECK_ROW
  std::printf("%d rows checked, %d skipped\n", run, skipped);
}

TEST(H264eKernelTable, FlagWordsSelectOnlyWhatTheyAllow) {
  DspFunctionTable c, t;
  InitDspTable(c, 0);
  // MMX alone selects nothing: its rows also need extended MMX and SSE2 registers.
  InitDspTable(t, CPU_MMX);
  EXPECT_EQ(t.Sad[kB16x16], c.Sad[kB16x16]);
  EXPECT_EQ(t.Satd[kB4x4], c.Satd[kB4x4]);
  // AVX-512 is cleared before the rows are applied.
  DspFunctionTable u;
  InitDspTable(t, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_AVX2);
  InitDspTable(u, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_AVX2 | CPU_AVX512);
  EXPECT_EQ(std::memcmp(&t, &u, sizeof t), 0);
  // A slow-SSE2 processor keeps the extended-MMX SATD forms; the SA8D forms don't look at the bit.
  InitDspTable(t, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSE2_SLOW);
  EXPECT_EQ(t.Satd[kB16x16], (&sse2::Satd<16, 16>));
  EXPECT_NE(t.Sa8d[0], c.Sa8d[0]);
  EXPECT_EQ(t.Sa8d[1], c.Sa8d[1]);
}

}  // namespace
}  // namespace ovx_h264e
