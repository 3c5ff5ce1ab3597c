// The spare coefficient rows against their C forms on exact-size, exactly aligned blocks (the sanitizer sees
// any access past them), and the C forms against hand-worked scores and level lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "h264_encoder/spare/spare_coeff_kernels.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

// `count` elements starting `offset` bytes past an `align`-byte boundary, ending at the end of the allocation.
template <class T>
class Buffer {
 public:
  Buffer(size_t count, size_t offset)
      : raw_(static_cast<uint8_t*>(::operator new (count * sizeof(T) + offset, std::align_val_t{64}))),
        data(reinterpret_cast<T*>(raw_ + offset)) {}
  ~Buffer() { ::operator delete (raw_, std::align_val_t{64}); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

 private:
  uint8_t* raw_;

 public:
  T* data;
};

bool Runs(std::string_view isa, bool lzcnt = false) {
  using ovx::simd::Isa;
  const ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  const Isa set = isa == "avx512"  ? Isa::kAvx512
                  : isa == "avx2"  ? Isa::kAvx2
                  : isa == "avx"   ? Isa::kAvx
                  : isa == "ssse3" ? Isa::kSsse3
                                   : Isa::kSse2;
  return ovx::simd::SupportsBuild(cpu, set) && (!lzcnt || cpu.lzcnt);
}

struct Row {
  std::string_view name, isa;
  bool lzcnt;
  std::function<void(std::string_view)> run;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Coefficients from every class the kernels treat apart: zero, small of both signs, the 16-bit ends and
// values whose low byte is zero.
int16_t Coefficient(std::mt19937& rng, int zeros_in_8) {
  static const int16_t kSpecial[] = {-32768, 32767, 256, -256, 512, -512, 128, -128, 127, -129, 1, -1, 2, -2};
  if (static_cast<int>(rng() % 8) < zeros_in_8) return 0;
  if (rng() % 3 == 0) return kSpecial[rng() % std::size(kSpecial)];
  return static_cast<int16_t>(rng());
}

void CheckDenoise(std::string_view name, DenoiseDctFn simd, int step, std::string_view isa) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 13u + step);
  // The MMX form needs no alignment, the AVX form none for its offsets, the AVX2 form 32 bytes for the rest.
  const size_t coeff_offset = step == 8 ? 2 : 0, offset_offset = step == 8 || isa == "avx" || isa == "avx2" ? 2 : 0;
  for (int size = step; size <= 4 * step; size += step) {
    for (int t = 0; t < 40; ++t) {
      Buffer<int16_t> got(size, coeff_offset), want(size, coeff_offset);
      Buffer<uint32_t> got_sum(size, step == 8 ? 4 : 0), want_sum(size, step == 8 ? 4 : 0);
      Buffer<uint16_t> offset(size, offset_offset);
      for (int i = 0; i < size; ++i) {
        got.data[i] = want.data[i] = Coefficient(rng, t % 4);
        got_sum.data[i] = want_sum.data[i] = rng() % 4 == 0 ? 0xFFFFFFFFu - (rng() % 3) : rng();
        const uint16_t special[] = {0, 1, 65535, 32768};
        offset.data[i] = rng() % 3 == 0 ? special[rng() % 4] : static_cast<uint16_t>(rng() % (t % 2 ? 64 : 65536));
      }
      simd(got.data, got_sum.data, offset.data, size);
      AvcDenoiseDct_C(want.data, want_sum.data, offset.data, size);
      ASSERT_EQ(std::memcmp(got.data, want.data, 2 * size), 0) << name << " size " << size << " try " << t;
      ASSERT_EQ(std::memcmp(got_sum.data, want_sum.data, 4 * size), 0) << name << " size " << size << " try " << t;
    }
  }
}

// Blocks mostly of -1, 0 and 1 at densities that reach every run length, a few with one larger level.
void CheckDecimate(std::string_view name, DecimateScoreFn simd, DecimateScoreFn c) {
  const int n = c == &AvcDecimateScore64_C ? 64 : 16;
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 17u + n);
  for (int t = 0; t < 4000; ++t) {
    Buffer<int16_t> block(n, 0);  // on a 64-byte boundary, as the widest row needs
    const int density = 1 + t % (n == 64 ? 40 : 12);
    for (int i = 0; i < n; ++i) {
      const bool nonzero = static_cast<int>(rng() % (n == 64 ? 64 : 16)) < (n == 64 ? 64 : 16) / density;
      block.data[i] = nonzero ? static_cast<int16_t>(rng() % 2 ? 1 : -1) : 0;
    }
    if (t % 7 == 0) {
      static const int16_t kLarge[] = {2, -2, 32767, -32768, 256, -256, 128, -129};
      block.data[rng() % n] = kLarge[rng() % std::size(kLarge)];
    }
    if (c == &AvcDecimateScore15_C && (block.data[0] < -1 || block.data[0] > 1)) block.data[0] = 1;
    ASSERT_EQ(simd(block.data), c(block.data)) << name << " try " << t;
  }
}

// Every row against the C form of its size: count, last, mask and the listed levels; the walk forms write no
// entry past the count, and no form writes the 8 bytes between the mask and the levels.
void CheckLevelRun(std::string_view name, CoeffLevelRunFn simd, int n, LevelRunForm form) {
  const CoeffLevelRunFn c = n == 4    ? &AvcCoeffLevelRun_C<4>
                            : n == 8  ? &AvcCoeffLevelRun_C<8>
                            : n == 15 ? &AvcCoeffLevelRun_C<15>
                                      : &AvcCoeffLevelRun_C<16>;
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 19u + n);
  // 16-byte loads need the block (for 15 coefficients the word before it) on a 16-byte boundary.
  const size_t offset = form == kWalkMmx || n == 4 ? 6 : 0;
  const size_t words = n == 15 ? 16 : n;
  for (int t = 0; t < 3000; ++t) {
    Buffer<int16_t> block(words, offset);
    int16_t* dct = n == 15 ? block.data + 1 : block.data;
    if (n == 15) block.data[0] = static_cast<int16_t>(t % 2 ? rng() : 0);
    const int zeros = t % 9;
    for (int i = 0; i < n; ++i) dct[i] = Coefficient(rng, zeros);
    if (t % 5 == 1 && n > 8) {  // nonzero levels only in the low or only in the high group of eight
      for (int i = t % 2 ? 0 : 8; i < (t % 2 ? 8 : n); ++i) dct[i] = 0;
    }
    // An all-zero block (outside what callers pass) every 50th try: no level, last -1, nothing read past the
    // block. Other tries get at least one level.
    if (t % 50 == 7) {
      for (int i = 0; i < n; ++i) dct[i] = 0;
    } else {
      bool any = false;
      for (int i = 0; i < n; ++i) any |= dct[i] != 0;
      if (!any) dct[rng() % n] = -32768;
    }
    AvcLevelRunRecord got, want;
    std::memset(&got, 0xA5, sizeof got);
    std::memset(&want, 0xA5, sizeof want);
    const int got_count = simd(dct, &got);
    const int want_count = c(dct, &want);
    ASSERT_EQ(got_count, want_count) << name << " try " << t;
    ASSERT_EQ(got.last, want.last) << name << " try " << t;
    ASSERT_EQ(got.mask, want.mask) << name << " try " << t;
    ASSERT_EQ(std::memcmp(got.level, want.level, 2 * want_count), 0) << name << " try " << t;
    if (t % 50 == 7) {
      ASSERT_EQ(want_count, 0);
      ASSERT_EQ(want.last, -1);
    }
    for (uint8_t b : got.reserved) ASSERT_EQ(b, 0xA5) << name << " wrote between the mask and the levels";
    if (form != kShuffle) {
      for (int k = want_count; k < 16; ++k) ASSERT_EQ(got.level[k], static_cast<int16_t>(0xA5A5)) << name << " " << k;
    }
  }
}

#define H264E_TEST_DENOISE(name, step, isa) \
  Row{#name, #isa, false, [](std::string_view s) { CheckDenoise(s, &isa::name, step, #isa); }},
#define H264E_TEST_DECIMATE(name, ref, align, isa) \
  Row{#name, #isa, false, [](std::string_view s) { CheckDecimate(s, &isa::name, &ref); }},
#define H264E_TEST_LEVEL_RUN(name, n, form, lzcnt, isa) \
  Row{#name, #isa, lzcnt, [](std::string_view s) { CheckLevelRun(s, &isa::name, n, form); }},
const Row kRows[] = {H264E_SPARE_DENOISE_ROWS(H264E_TEST_DENOISE) H264E_SPARE_DECIMATE_ROWS(H264E_TEST_DECIMATE)
                         H264E_SPARE_LEVEL_RUN_ROWS(H264E_TEST_LEVEL_RUN)};
#undef H264E_TEST_LEVEL_RUN
#undef H264E_TEST_DECIMATE
#undef H264E_TEST_DENOISE

class H264eSpareCoeffRow : public testing::TestWithParam<Row> {};

TEST_P(H264eSpareCoeffRow, MatchesItsCForm) {
  const Row& row = GetParam();
  if (!Runs(row.isa, row.lzcnt))
    GTEST_SKIP() << row.name << ": this processor lacks " << row.isa << (row.lzcnt ? " with lzcnt" : "");
  row.run(row.name);
}

INSTANTIATE_TEST_SUITE_P(CoeffRows, H264eSpareCoeffRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(H264eSpareDenoise, ReducesMagnitudesAndSumsThemBeforeTheOffset) {
  const struct {
    int16_t c;
    uint16_t offset;
    uint32_t sum;
    int16_t want_c;
    uint32_t want_sum;
  } cases[] = {
      {-5, 2, 10, -3, 15},           {5, 2, 0, 3, 5},         {0, 0, 7, 0, 7},           {-32768, 0, 0, -32768, 32768},
      {-32768, 1, 0, -32767, 32768}, {100, 65535, 1, 0, 101}, {1, 0, 0xFFFFFFFFu, 1, 0}, {-7, 7, 0, 0, 7},
  };
  int16_t dct[8];
  uint32_t sum[8];
  uint16_t offset[8];
  for (size_t i = 0; i < 8; ++i) dct[i] = cases[i].c, sum[i] = cases[i].sum, offset[i] = cases[i].offset;
  AvcDenoiseDct_C(dct, sum, offset, 8);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(dct[i], cases[i].want_c) << i;
    EXPECT_EQ(sum[i], cases[i].want_sum) << i;
  }
}

// Levels (position, value) in an otherwise zero block and the score each form gives them.
TEST(H264eSpareDecimate, ScoresRunsAndLargeLevels) {
  struct Case {
    int n;
    std::initializer_list<std::pair<int, int16_t>> levels;
    int want;
  };
  const Case cases[] = {
      {16, {}, 0},
      {16, {{0, 1}}, 3},
      {16, {{5, -1}}, 1},
      {16, {{6, 1}}, 0},
      {16, {{0, 1}, {6, 1}}, 4},
      {16, {{0, 1}, {1, -1}, {2, 1}}, 9},
      {16, {{3, 2}}, 9},
      {16, {{3, -32768}}, 9},
      {15, {{0, 1}}, 0},
      {15, {{1, -1}}, 3},
      {15, {{7, 1}}, 0},
      {64, {{0, 1}, {1, 1}}, 9},
      {64, {{0, 1}, {12, 1}}, 5},
      {64, {{0, 1}, {13, 1}}, 4},
      {64, {{23, 1}, {24, 1}}, 4},
      {64, {{40, 1}, {41, -1}}, 3},
      {64, {{31, 1}, {63, 1}}, 0},
      {64, {{31, 1}, {32, 1}}, 3},
      {64, {{50, 32767}}, 9},
  };
  for (const Case& k : cases) {
    alignas(64) int16_t block[64] = {};
    for (const auto& [pos, v] : k.levels) block[pos] = v;
    const int got = k.n == 64   ? AvcDecimateScore64_C(block)
                    : k.n == 16 ? AvcDecimateScore16_C(block)
                                : AvcDecimateScore15_C(block);
    EXPECT_EQ(got, k.want) << "form " << k.n << " first level at " << (k.levels.size() ? k.levels.begin()->first : -1);
  }
  alignas(16) int16_t all[16];
  for (int i = 0; i < 16; ++i) all[i] = i % 3 ? 1 : -1;
  EXPECT_EQ(AvcDecimateScore16_C(all), 48);
  EXPECT_EQ(AvcDecimateScore15_C(all), 45);
  std::memset(all + 8, 0, 16);
  EXPECT_EQ(AvcDecimateScore16_C(all), 24);
  EXPECT_EQ(AvcMaskScoreTable[255], 24);
  const uint8_t first16[16] = {0, 3, 2, 6, 2, 5, 5, 9, 1, 5, 4, 8, 5, 8, 8, 12};
  EXPECT_EQ(std::memcmp(AvcMaskScoreTable, first16, 16), 0);
}

TEST(H264eSpareLevelRun, ListsLevelsFromTheLastDown) {
  alignas(16) const int16_t block[16] = {7, 0, 0, -256, 0, 0, 0, 0, 0, 32767, 0, 0, 0, 0, 0, -32768};
  AvcLevelRunRecord out;
  ASSERT_EQ(AvcCoeffLevelRun_C<16>(block, &out), 4);
  EXPECT_EQ(out.last, 15);
  EXPECT_EQ(out.mask, 0x8209u);
  const int16_t want[4] = {-32768, 32767, -256, 7};
  EXPECT_EQ(std::memcmp(out.level, want, sizeof want), 0);
  const uint8_t e55[8] = {12, 8, 4, 0, 0, 0, 0, 0}, e90[8] = {14, 8, 8, 8, 8, 8, 8, 8};
  EXPECT_EQ(std::memcmp(AvcLevelShuffleTable[0x55], e55, 8), 0);
  EXPECT_EQ(std::memcmp(AvcLevelShuffleTable[0x90], e90, 8), 0);
  EXPECT_EQ(AvcBitCountTable[0xB7], 6);
}

}  // namespace
}  // namespace ovx_h264e
