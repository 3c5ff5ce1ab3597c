// Every SIMD row of the PVC kernel list against the C form of its entry, on exact-size buffers (so that the
// sanitizer sees any read or write past a block) with random and extreme content; and the table set-up from a
// processor description.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pvc/kernels/kernel_table.h"
#include "pvc/kernels/simd_kernels.h"
#include "pvc/kernels/simd_rows.h"
#include "pvc/spare/extra_rows.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_pvc {
namespace {

// Exactly `size` bytes on a 16-byte boundary.
struct Bytes {
  // Leaves the memory uninitialised, so a buffer must be filled before a kernel reads it. The size
  // is not rounded up, since spare bytes at the end would hide an access past the block.
  explicit Bytes(size_t n) : size(n), data(static_cast<uint8_t*>(::operator new (n, std::align_val_t{16}))) {}
  // Memory from the aligned form of operator new must go back through the matching aligned delete,
  // with the same alignment.
  ~Bytes() { ::operator delete (data, std::align_val_t{16}); }
  // The struct owns `data` through a raw pointer; a copy would release it a second time.
  // Containers therefore hold it by unique_ptr.
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  size_t size;
  uint8_t* data;
};

// kPatterns is the number of patterns, not one of them. Trials take their number modulo it, so a
// new pattern must go before it.
enum Pattern { kRandom, kZeros, kMaxes, kBinary, kFewValues, kPatterns };

// Gives repeatable content: the sequence of std::mt19937 is fixed by the standard, so a seed gives
// the same buffers on each run and a failure can be reproduced.
class Filler {
 public:
  explicit Filler(uint32_t seed) : rng_(seed) {}
  // Fills with the pattern; `second` picks the opposite extreme for the reference of a pair.
  void Fill(Bytes& b, Pattern p, bool second) {
    // Between 2 and 13 entries are used, which stays inside the 16 of the palette. Entries may
    // coincide, so the number of distinct samples can be lower still.
    const int values = 2 + static_cast<int>(rng_() % 12);
    uint8_t palette[16];
    for (auto& v : palette) v = static_cast<uint8_t>(rng_());
    for (size_t i = 0; i < b.size; ++i) {
      switch (p) {
        case kRandom:
          b.data[i] = static_cast<uint8_t>(rng_());
          break;
        case kZeros:
          // With the pair at opposite extremes each sample differs by 255. A 16x16 block then sums
          // to 256 * 255 = 65280, which is past the range of a signed 16-bit sum; kMaxes gives the
          // same total with the sign of the differences reversed.
          b.data[i] = second ? 255 : 0;
          break;
        case kMaxes:
          b.data[i] = second ? 0 : 255;
          break;
        case kBinary:
          b.data[i] = (rng_() & 1) ? 255 : 0;
          break;
        default:
          b.data[i] = palette[rng_() % values];
      }
    }
  }
  // Gives 0 to n - 1, so `n` must be positive: zero would divide by zero.
  int Below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

 private:
  std::mt19937 rng_;
};

struct BlockSize {
  int w, h;
};

// The block size of a SAD C form.
BlockSize SizeOf(PvcSadFn f) {
  // A function pointer carries no block size, so the C form is looked up by its address. A SAD
  // entry that points to a new C form needs a line here, or its row fails.
  const struct {
    PvcSadFn f;
    BlockSize s;
  } sizes[] = {{&PvcSad16x16_C, {16, 16}},  {&PvcSad8x8_C, {8, 8}},      {&PvcSad_C<16, 16>, {16, 16}},
               {&PvcSad_C<16, 8>, {16, 8}}, {&PvcSad_C<8, 16>, {8, 16}}, {&PvcSad_C<8, 8>, {8, 8}},
               {&PvcSad_C<8, 4>, {8, 4}},   {&PvcSad_C<4, 16>, {4, 16}}, {&PvcSad_C<4, 8>, {4, 8}},
               {&PvcSad_C<4, 4>, {4, 4}}};
  for (const auto& s : sizes)
    if (s.f == f) return s.s;
  // ADD_FAILURE rather than a fatal assertion, because those return without a value and can only
  // be used in functions returning void.
  ADD_FAILURE() << "no size for a SAD form";
  return {0, 0};
}
BlockSize SizeOf(PvcSadX3Fn f) {
  if (f == &PvcSadX3_16x16_C || f == &PvcSadX3_C<16, 16>) return {16, 16};
  if (f == &PvcSadX3_C<16, 8>) return {16, 8};
  if (f == &PvcSadX3_8x8_C || f == &PvcSadX3_C<8, 8>) return {8, 8};
  ADD_FAILURE() << "no size for a three-candidate form";
  return {0, 0};
}
BlockSize SizeOf(PvcSadX4Fn f) {
  if (f == &PvcSadX4_16x16_C) return {16, 16};
  if (f == &PvcSadX4_8x8_C) return {8, 8};
  ADD_FAILURE() << "no size for a four-candidate form";
  return {0, 0};
}
// Any form other than the 8x8 one is taken as 16x16 without a failure, unlike the lookups above,
// so a further size has to be added by hand.
BlockSize SizeOf(PvcIntraSadFn f) { return f == &PvcIntraSad8x8_C ? BlockSize{8, 8} : BlockSize{16, 16}; }
// The height is 0 because copy forms receive it as an argument; only the width is used.
BlockSize SizeOf(PvcCopyFn f) { return f == &PvcCopy8_C ? BlockSize{8, 0} : BlockSize{16, 0}; }

// Divisible by the five patterns, so each gets 12 trials.
constexpr int kTrials = 60;

// Overloads of Check pick the test from the type of the kernel, so one macro can serve rows of
// every kind. The C form is the reference and also tells the block size.
class Checker {
 public:
  // The seed depends on the length of the name only: rows with names of equal length start from
  // the same sequence, and a rerun repeats it.
  explicit Checker(std::string_view name) : name_(name), fill_(static_cast<uint32_t>(name.size()) * 7919u) {}

  void Check(PvcSadFn simd, PvcSadFn c) {
    const BlockSize s = SizeOf(c);
    for (int t = 0; t < kTrials; ++t) {
      const Pattern p = static_cast<Pattern>(t % kPatterns);
      // The first block keeps its rows on 16-byte boundaries with strides of 16, 32 or 48, while
      // the second may have any stride from the width up, so its later rows fall on odd addresses
      // too.
      const int sa = 16 * (1 + fill_.Below(3)), sb = s.w + fill_.Below(40);
      // The last row ends with the block and has no stride padding: 8x4 at stride 16 takes 3 * 16
      // + 8 = 56 bytes.
      Bytes a((s.h - 1) * sa + s.w), b((s.h - 1) * sb + s.w);
      fill_.Fill(a, p, false);
      fill_.Fill(b, p, true);
      ASSERT_EQ(simd(a.data, sa, b.data, sb), c(a.data, sa, b.data, sb)) << name_ << " pattern " << p;
    }
  }

  template <class Fn>
  void CheckMulti(Fn simd, Fn c, int n) {
    const BlockSize s = SizeOf(c);
    for (int t = 0; t < kTrials; ++t) {
      const Pattern p = static_cast<Pattern>(t % kPatterns);
      const int stride = s.w + fill_.Below(50);
      Bytes enc((s.h - 1) * kPvcBlockStride + s.w);
      fill_.Fill(enc, p, false);
      std::vector<std::unique_ptr<Bytes>> refs;
      for (int i = 0; i < 4; ++i) {
        refs.push_back(std::make_unique<Bytes>((s.h - 1) * stride + s.w));
        // Candidate 1 is random in every pattern. Under kZeros the others are all 255 and cost the
        // same, so without it results stored in the wrong order could pass.
        fill_.Fill(*refs.back(), i == 1 ? kRandom : p, true);
      }
      // Aligned: the forms that store four words at once may demand it.
      alignas(16) int32_t got[4] = {-1, -1, -1, -1};
      // A SAD is never negative, so -1 marks a word that was not written.
      alignas(16) int32_t want[4] = {-1, -1, -1, -1};
      // The two kinds take different numbers of references; `if constexpr` keeps the call with the
      // wrong count from being compiled.
      if constexpr (std::is_same_v<Fn, PvcSadX3Fn>) {
        simd(enc.data, refs[0]->data, refs[1]->data, refs[2]->data, stride, got);
        c(enc.data, refs[0]->data, refs[1]->data, refs[2]->data, stride, want);
      } else {
        simd(enc.data, refs[0]->data, refs[1]->data, refs[2]->data, refs[3]->data, stride, got);
        c(enc.data, refs[0]->data, refs[1]->data, refs[2]->data, refs[3]->data, stride, want);
      }
      for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << name_ << " candidate " << i << " pattern " << p;
      // The 256-bit three-candidate forms store a fourth word, a copy of the third; the others leave it alone.
      if (n == 3) {
        // Goes by the suffix of the row's name, so renaming a 256-bit row changes what is expected
        // of it.
        ASSERT_EQ(got[3], name_.ends_with("_Avx2") ? got[2] : -1) << name_;
      }
    }
  }
  void Check(PvcSadX3Fn simd, PvcSadX3Fn c) { CheckMulti(simd, c, 3); }
  void Check(PvcSadX4Fn simd, PvcSadX4Fn c) { CheckMulti(simd, c, 4); }

  void Check(PvcIntraSadFn simd, PvcIntraSadFn c) {
    const int n = SizeOf(c).w;
    for (int t = 0; t < kTrials; ++t) {
      const Pattern p = static_cast<Pattern>(t % kPatterns);
      // The edge buffer has one more row and column than the block. For n = 8 its last sample is
      // at 8 * stride + 8, which makes 8 * stride + 9 bytes.
      Bytes enc((n - 1) * kPvcBlockStride + n), edge(kPvcEdgeStride * n + n + 1);
      fill_.Fill(enc, p, false);
      fill_.Fill(edge, p, true);
      // Skips the first row and column, so the samples above, to the left and at the corner are
      // reached with negative offsets from `block`.
      const uint8_t* block = edge.data + kPvcEdgeStride + 1;
      int32_t got[3], want[3];
      simd(enc.data, block, got);
      c(enc.data, block, want);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i], want[i]) << name_ << " mode " << i << " pattern " << p;
    }
  }

  void Check(PvcCopyFn simd, PvcCopyFn c) {
    const int w = SizeOf(c).w;
    // The forms with SSE stores need rows on 16-byte boundaries.
    const bool aligned = name_.find("_Sse") != std::string_view::npos;
    for (int t = 0; t < kTrials; ++t) {
      const int height = 4 * (1 + fill_.Below(4));
      const int ss = aligned ? 16 * (1 + fill_.Below(3)) : w + fill_.Below(30);
      const int ds = aligned ? 16 * (1 + fill_.Below(3)) : w + fill_.Below(30);
      Bytes src((height - 1) * ss + w), got((height - 1) * ds + w), want((height - 1) * ds + w);
      fill_.Fill(src, kRandom, false);
      fill_.Fill(got, kRandom, false);
      // Both destinations start with the same random bytes and are compared whole, so a store that
      // spills into the gap between rows is seen as well as a wrong copy.
      std::memcpy(want.data, got.data, want.size);
      simd(got.data, ds, src.data, ss, height);
      c(want.data, ds, src.data, ss, height);
      ASSERT_EQ(std::memcmp(got.data, want.data, got.size), 0) << name_ << " height " << height;
    }
  }

  void Check(PvcDownscaleFn simd, PvcDownscaleFn c) {
    // Widths lie below, at and just past 16, to reach the leftover columns as well as full
    // vectors. There are 12 of them against 5 patterns, and since these share no factor, the 60
    // trials meet every pairing once.
    const int widths[] = {1, 3, 4, 7, 15, 16, 17, 31, 36, 64, 200, 481};
    for (int t = 0; t < kTrials; ++t) {
      const int w = widths[t % std::size(widths)], h = 1 + fill_.Below(5);
      const int ss = 4 * w + fill_.Below(9), ds = w + fill_.Below(5);
      // Each output sample stands for 4x4 source samples: width 17 and height 1 need three strides
      // and a last row of 68 bytes.
      Bytes src((4 * h - 1) * ss + 4 * w), got((h - 1) * ds + w), want((h - 1) * ds + w);
      fill_.Fill(src, static_cast<Pattern>(t % kPatterns), false);
      fill_.Fill(got, kRandom, false);
      std::memcpy(want.data, got.data, want.size);
      simd(src.data, ss, got.data, ds, w, h);
      c(src.data, ss, want.data, ds, w, h);
      ASSERT_EQ(std::memcmp(got.data, want.data, got.size), 0) << name_ << " " << w << "x" << h;
    }
  }

  void Check(PvcBlockStatsFn simd, PvcBlockStatsFn c) {
    for (int t = 0; t < 4 * kTrials; ++t) {
      const int stride = 8 + fill_.Below(9);
      Bytes src(7 * stride + 8);
      fill_.Fill(src, static_cast<Pattern>(t % kPatterns), false);
      // This and the ramp below replace the pattern on some trials. The periods 7 and 11 share no
      // factor with 5, so they don't keep displacing the same pattern; where both apply, as at
      // trial 76, the ramp wins.
      if (t % 7 == 6) std::memset(src.data, fill_.Below(2) * 255, src.size);  // one value: 0 or 255
      if (t % 11 == 10) {
        // A ramp: many distinct values, a step in each row.
        for (size_t i = 0; i < src.size; ++i) src.data[i] = static_cast<uint8_t>(i * 3 + (i % stride > 4) * 70);
      }
      PvcBlockStats got, want;
      std::memset(&got, 0, sizeof got);
      std::memset(&want, 0, sizeof want);
      simd(src.data, stride, &got);
      c(src.data, stride, &want);
      // Both records were cleared first, padding included, and the kernels write fields only.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << name_ << " trial " << t << ": n " << got.distinct << "/" << want.distinct << " F " << got.frequent << "/"
          << want.frequent << " edges " << got.edges << "/" << want.edges << " repeats " << got.repeats << "/"
          << want.repeats;
    }
  }

 private:
  std::string_view name_;
  Filler fill_;
};

// Built once, on first use, and shared by all rows. Its entries are the C forms that SizeOf
// recognises by address, so it must not be filled with SIMD ones.
const PvcKernelTable& CTable() {
  static const PvcKernelTable t = [] {
    PvcKernelTable c;
    PvcInitCKernels(c);
    return c;
  }();
  return t;
}

// The instruction set a row's kernel is compiled for, which the machine must have to run it.
constexpr ovx::simd::Isa IsaOf(std::string_view isa) {
  // Any name other than the two listed counts as SSE2. A row for a higher instruction set needs
  // its own case here, or it would run on processors that lack it.
  return isa == "avx2" ? ovx::simd::Isa::kAvx2 : isa == "ssse3" ? ovx::simd::Isa::kSsse3 : ovx::simd::Isa::kSse2;
}

// Kernels have different signatures, so a row holds a plain function that hides the type. The
// lambdas in the macros convert to it because they capture nothing.
struct Row {
  const char* name;
  const char* isa;
  void (*run)(std::string_view name);
};

// `isa` serves twice, as text for the skip test and as the namespace of the kernel. The kernel
// comes last, as variadic arguments, because a template form such as Sad<8, 8> contains a comma
// that would split it in two.
#define PVC_TEST_ROW(name, entry, need, isa, ...) \
  Row{#name, #isa, [](std::string_view n) { Checker(n).Check(&isa::__VA_ARGS__, CTable().entry); }},
// These rows name their C form directly instead of an entry of the table.
#define PVC_TEST_EXTRA_ROW(name, ref, need, isa, ...) \
  Row{#name, #isa, [](std::string_view n) { Checker(n).Check(&isa::__VA_ARGS__, &ref); }},
const Row kRows[] = {PVC_SIMD_ROWS(PVC_TEST_ROW) PVC_EXTRA_ROWS(PVC_TEST_EXTRA_ROW)};
#undef PVC_TEST_ROW
#undef PVC_TEST_EXTRA_ROW

class PvcKernelRow : public testing::TestWithParam<Row> {};

TEST_P(PvcKernelRow, MatchesItsCForm) {
  const Row& row = GetParam();
  // Has to come before the kernel is called: an instruction the processor lacks would end the
  // whole test program, not just this row.
  if (!ovx::simd::SupportsBuild(ovx_engine::DetectCpu(), IsaOf(row.isa)))
    GTEST_SKIP() << row.name << ": this processor lacks " << row.isa;
  // The name does more than label failures: it seeds the content, and its parts decide the
  // alignment of copies and the expected fourth word.
  row.run(row.name);
}

// Names each test after its row, so a failing kernel can be picked by filter. GoogleTest demands
// unique names, so no two rows may share one.
INSTANTIATE_TEST_SUITE_P(Rows, PvcKernelRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(PvcKernelTable, FeatureWordChoosesTheRows) {
  ovx_engine::CpuInfo cpu;
  EXPECT_EQ(PvcDetectCpuFeatures(cpu), 0u) << "no MMX: no word at all";
  cpu.mmx = cpu.sse = cpu.sse2 = cpu.sse3 = cpu.ssse3 = true;
  cpu.vendor = "GenuineIntel";
  cpu.family = 6;
  cpu.model = 0x3A;
  const uint32_t ssse3_word = PvcDetectCpuFeatures(cpu);
  EXPECT_EQ(ssse3_word & (kPvcMmx2 | kPvcSsse3 | kPvcAvx2), kPvcMmx2 | kPvcSsse3);
  PvcKernelTable t;
  PvcInitKernelTable(t, ssse3_word);
  EXPECT_EQ(t.PvcIntraSadX3Chroma8x8, &ssse3::IntraSadX3Chroma8x8);
  EXPECT_EQ(t.PvcSad[kPvc8x8], (&sse2::Sad<8, 8>));
  // No SSSE3 or lower row replaces this entry, so the C form from the initial fill must still be
  // there.
  EXPECT_EQ(t.PvcSadX4[kPvc16x16], &PvcSadX4_16x16_C);

  cpu.sse41 = cpu.sse42 = cpu.avx = cpu.avx2 = true;
  cpu.avx512f = cpu.avx512bw = cpu.avx512dq = cpu.avx512vl = true;
  const uint32_t word = PvcDetectCpuFeatures(cpu);
  EXPECT_TRUE(word & kPvcAvx512);
  PvcKernelTable with, without;
  PvcInitKernelTable(with, word);
  // Clears just the one bit, so any difference between the two tables could come from nothing
  // else.
  PvcInitKernelTable(without, word & ~static_cast<uint32_t>(kPvcAvx512));
  EXPECT_EQ(std::memcmp(&with, &without, sizeof with), 0) << "the AVX-512 bit selects nothing";
  EXPECT_EQ(with.PvcIntraSadX3Chroma8x8, &avx2::IntraSadX3Chroma8x8);

  // These processors report SSE2 and SSE3 but run the MMX forms faster.
  cpu = {};
  // `mmx` has to be set here: without it the word is 0, as checked at the start, and the last
  // expectation would hold whatever the model.
  cpu.mmx = cpu.sse = cpu.sse2 = cpu.sse3 = true;
  cpu.vendor = "GenuineIntel";
  cpu.family = 6;
  cpu.model = 13;
  EXPECT_EQ(PvcDetectCpuFeatures(cpu) & (kPvcSse2 | kPvcSse3), 0u);
}

}  // namespace
}  // namespace ovx_pvc
