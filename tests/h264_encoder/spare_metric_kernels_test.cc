// The spare block-metric rows against their C forms on exact-size buffers, and the C forms against worked
// values: SSIM of equal and of opposite images, sum differences past 16 rows, elimination at its thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "h264_encoder/spare/spare_metric_kernels.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

// `bytes` bytes starting `offset` past a 64-byte boundary, ending at the end of the allocation.
class Bytes {
 public:
  Bytes(size_t bytes, size_t offset)
      : raw_(static_cast<uint8_t*>(::operator new (bytes + offset, std::align_val_t{64}))), data(raw_ + offset) {}
  ~Bytes() { ::operator delete (raw_, std::align_val_t{64}); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

 private:
  uint8_t* raw_;

 public:
  uint8_t* data;
};

// Rows of `width` samples at `stride` (negative: row 0 at the highest address) in exactly the bytes they span.
struct Plane {
  Plane(int rows, int width, int stride, size_t offset)
      : size((rows - 1) * static_cast<size_t>(std::abs(stride)) + width),
        bytes(size, offset),
        row0(stride < 0 ? bytes.data + (rows - 1) * static_cast<size_t>(-stride) : bytes.data),
        stride(stride) {}
  // Random samples, or one value throughout when `flat` is 0 to 255.
  void Fill(std::mt19937& rng, int flat) {
    for (size_t i = 0; i < size; ++i) bytes.data[i] = static_cast<uint8_t>(flat >= 0 ? flat : rng());
  }
  size_t size;
  Bytes bytes;
  uint8_t* row0;
  int stride;
};

bool Runs(std::string_view isa) {
  using ovx::simd::Isa;
  const Isa set = isa == "avx2" ? Isa::kAvx2 : isa == "avx" ? Isa::kAvx : isa == "ssse3" ? Isa::kSsse3 : Isa::kSse2;
  return ovx::simd::SupportsBuild(ovx_engine::DetectCpu(), set);
}

struct Row {
  std::string_view name, isa;
  std::function<void(std::string_view)> run;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

int Stride(std::mt19937& rng, int width, int t) {
  const int s = width + static_cast<int>(rng() % 24);
  return t % 3 == 2 ? -s : s;
}

void CheckSsimCore(std::string_view name, SsimCoreFn simd) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 23u);
  for (int t = 0; t < 500; ++t) {
    Plane a(4, 8, Stride(rng, 8, t), rng() % 16), b(4, 8, Stride(rng, 8, t + 1), rng() % 16);
    a.Fill(rng, t % 5 == 0 ? 255 : -1);
    b.Fill(rng, t % 5 == 0 ? 0 : t % 7 == 0 ? 255 : -1);
    alignas(16) SsimRecord got[2], want[2];
    simd(a.row0, a.stride, b.row0, b.stride, got);
    AvcSsimCore4x4x2_C(a.row0, a.stride, b.row0, b.stride, want);
    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << name << " try " << t;
  }
}

// Two rows of five records from real 4x4 blocks, the lower row unaligned where the row allows it; records
// that only windows past the width read hold values no image gives. Widths -1 and 5 lie outside the range
// and are held to it.
void CheckSsimEnd(std::string_view name, SsimEndFn simd, bool aligned_lower) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 29u);
  for (int t = 0; t < 600; ++t) {
    const int width = t % 7 - 1;
    Bytes upper_bytes(80, 0), lower_bytes(80, aligned_lower ? 0 : 4);
    auto* upper = reinterpret_cast<SsimRecord*>(upper_bytes.data);
    auto* lower = reinterpret_cast<SsimRecord*>(lower_bytes.data);
    uint8_t a[4 * 40], b[4 * 40];
    const int mode = t % 4;
    for (int i = 0; i < 160; ++i) {
      a[i] = static_cast<uint8_t>(mode == 1 ? 0 : rng());
      b[i] = static_cast<uint8_t>(mode == 1 ? 255 : mode == 2 ? a[i] : rng());
    }
    for (int k = 0; k < 5; k += 2) {
      alignas(16) SsimRecord sums[2];
      AvcSsimCore4x4x2_C(a + 4 * k, 40, b + 4 * k, 40, sums);
      std::memcpy(&upper[k], sums, k < 4 ? 32 : 16);
      AvcSsimCore4x4x2_C(b + 4 * k, 40, a + 4 * k, 40, sums);
      std::memcpy(&lower[k], sums, k < 4 ? 32 : 16);
    }
    for (int k = width + 1; k < 5 && width > 0; ++k) upper[k].sumSq = INT_MAX / 4, lower[k].sum2 = -7;
    const float got = simd(upper, lower, width), want = AvcSsimEnd4_C(upper, lower, width);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << name << " try " << t << ": " << got << " vs " << want;
  }
}

void CheckAsd(std::string_view name, AsdFn simd) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 31u);
  for (int t = 0; t < 400; ++t) {
    const int height = 4 * (1 + t % 10);
    Plane a(height, 8, Stride(rng, 8, t), rng() % 16), b(height, 8, Stride(rng, 8, t + 1), rng() % 16);
    a.Fill(rng, t % 6 == 0 ? 255 : -1);
    b.Fill(rng, t % 6 == 0 ? 0 : -1);
    ASSERT_EQ(simd(a.row0, a.stride, b.row0, b.stride, height), AvcAsd8_C(a.row0, a.stride, b.row0, b.stride, height))
        << name << " height " << height << " try " << t;
  }
}

// Widths whose remainder mod 8 the scans accept, thresholds across the whole 16-bit range and past it, sums
// both within the range of real block sums and anywhere in 16 bits.
void CheckAds(std::string_view name, AdsFn simd, int n_sums, int group, int align) {
  const AdsFn c = n_sums == 4 ? &AvcAds_C<4> : n_sums == 2 ? &AvcAds_C<2> : &AvcAds_C<1>;
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 37u + n_sums);
  static const int kWidths[] = {4, 5, 6, 7, 8, 12, 13, 15, 16, 20, 24, 28, 31, 36, 44, 64, 100};
  static const int kThresholds[] = {0, 1, 65536, 65537, 65535, 32768, 40000, 100, 2000, 9000};
  for (int t = 0; t < 1500; ++t) {
    const int width = kWidths[t % std::size(kWidths)];
    const int padded = std::max(group, (width + group - 1) / group * group);
    const int delta = (t % 2 ? 1 : -1) * (padded + 8 + static_cast<int>(rng() % 8));
    const int lowest = std::min(0, n_sums == 1 ? 0 : delta), highest = n_sums == 4   ? std::max(8, delta + 8)
                                                                       : n_sums == 2 ? std::max(0, delta)
                                                                                     : 0;
    Bytes sums_bytes(2 * (highest - lowest + padded), 2 * (rng() % 8)), costs_bytes(2 * padded, 2 * (rng() % 8));
    auto* plane = reinterpret_cast<uint16_t*>(sums_bytes.data);
    auto* costs = reinterpret_cast<uint16_t*>(costs_bytes.data);
    const bool small = t % 3 != 0;
    for (int i = 0; i < highest - lowest + padded; ++i) plane[i] = static_cast<uint16_t>(small ? rng() % 16321 : rng());
    for (int i = 0; i < padded; ++i)
      costs[i] = static_cast<uint16_t>(t % 5 == 0 ? 65535 - rng() % 3 : rng() % (small ? 3000 : 65536));
    alignas(16) int32_t encoded[4];
    for (int32_t& e : encoded) e = small ? static_cast<int32_t>(rng() % 16321) : static_cast<int32_t>(rng());
    if (t % 11 == 0) encoded[0] = 65541;
    const int threshold = t % 4 == 0 ? kThresholds[rng() % std::size(kThresholds)] : static_cast<int>(rng() % 70000);
    // The list's buffer: its index area or the end of the mask bytes, whichever lies further.
    const size_t list_offset = 2 * (rng() % 32);
    const size_t mask_start = (list_offset + width + align - 1) / align * align - list_offset;
    const int index_bytes = name.find("Mmx2") != std::string_view::npos || name.find("Sse2") != std::string_view::npos
                                ? 2 * (width + 1)
                                : 16 * ((width + 7) / 8);
    const size_t list_bytes = std::max<size_t>(index_bytes, mask_start + std::max(padded, width + 4));
    Bytes got_list(list_bytes, list_offset);
    std::vector<uint16_t> want_list(width);
    const uint16_t* sums = plane - lowest;
    const int got = simd(encoded, sums, delta, costs, reinterpret_cast<uint16_t*>(got_list.data), width, threshold);
    const int want = c(encoded, sums, delta, costs, want_list.data(), width, threshold);
    ASSERT_EQ(got, want) << name << " width " << width << " threshold " << threshold << " try " << t;
    ASSERT_EQ(std::memcmp(got_list.data, want_list.data(), 2 * want), 0) << name << " width " << width << " try " << t;
  }
}

#define H264E_TEST_SSIM_CORE(name, isa) Row{#name, #isa, [](std::string_view s) { CheckSsimCore(s, &isa::name); }},
#define H264E_TEST_SSIM_END(name, aligned_lower, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckSsimEnd(s, &isa::name, aligned_lower); }},
#define H264E_TEST_ASD(name, isa) Row{#name, #isa, [](std::string_view s) { CheckAsd(s, &isa::name); }},
#define H264E_TEST_ADS(name, n_sums, group, align, builder, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckAds(s, &isa::name, n_sums, group, align); }},
const Row kRows[] = {H264E_SPARE_SSIM_CORE_ROWS(H264E_TEST_SSIM_CORE) H264E_SPARE_SSIM_END_ROWS(H264E_TEST_SSIM_END)
                         H264E_SPARE_ASD_ROWS(H264E_TEST_ASD) H264E_SPARE_ADS_ROWS(H264E_TEST_ADS)};
#undef H264E_TEST_ADS
#undef H264E_TEST_ASD
#undef H264E_TEST_SSIM_END
#undef H264E_TEST_SSIM_CORE

class H264eSpareMetricRow : public testing::TestWithParam<Row> {};

TEST_P(H264eSpareMetricRow, MatchesItsCForm) {
  const Row& row = GetParam();
  if (!Runs(row.isa)) GTEST_SKIP() << row.name << ": this processor lacks " << row.isa;
  row.run(row.name);
}

INSTANTIATE_TEST_SUITE_P(MetricRows, H264eSpareMetricRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Equal images score exactly 1 a window; a black against a white image 416 * 235963 / (266342816 * 235963).
TEST(H264eSpareSsim, EndStageOfEqualAndOppositeImages) {
  uint8_t black[4 * 24] = {}, white[4 * 24], mid[4 * 24];
  std::memset(white, 255, sizeof white);
  for (int i = 0; i < 96; ++i) mid[i] = static_cast<uint8_t>(i * 37);
  alignas(16) SsimRecord same[6], opposite[6];
  for (int k = 0; k < 6; k += 2) {
    AvcSsimCore4x4x2_C(mid + 4 * k, 24, mid + 4 * k, 24, &same[k]);
    AvcSsimCore4x4x2_C(black + 4 * k, 24, white + 4 * k, 24, &opposite[k]);
  }
  for (int width = 0; width <= 4; ++width) EXPECT_EQ(AvcSsimEnd4_C(same, same, width), static_cast<float>(width));
  EXPECT_EQ(AvcSsimEnd4_C(same, same, -2), 0.0f);
  EXPECT_EQ(AvcSsimEnd4_C(same, same, 9), 4.0f);
  EXPECT_FLOAT_EQ(AvcSsimEnd4_C(opposite, opposite, 1), 416.0f / 266342816.0f);
}

// The difference of 32 rows of 255 against 0 is 65280, where a 16-bit sum would wrap to 256.
TEST(H264eSpareAsd, TallBlocksDoNotWrap) {
  uint8_t white[8 * 32], black[8 * 32] = {};
  std::memset(white, 255, sizeof white);
  const struct { int height, want; } cases[] = {{8, 16320}, {16, 32640}, {32, 65280}};
  for (const auto& k : cases) {
    EXPECT_EQ(AvcAsd8_C(white, 8, black, 8, k.height), k.want);
    EXPECT_EQ(AvcAsd8_C(black, 8, white, 8, k.height), k.want);
    EXPECT_EQ(sse2::AvcAsd8_Sse2(black, 8, white, 8, k.height), k.want);
    if (Runs("ssse3")) {
      EXPECT_EQ(ssse3::AvcAsd8_Ssse3(white, 8, black, 8, k.height), k.want);
    }
  }
}

// Totals against the threshold's low 16 bits: strictly below passes, a saturated total never does.
TEST(H264eSpareAds, ThresholdIsStrictAndSixteenBits) {
  const uint16_t sums[16] = {100, 0, 65535, 5, 50, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint16_t costs[16] = {0, 0, 2, 0, 65000, 0, 0, 0};
  const int32_t encoded[1] = {65541};  // behaves as 5
  uint16_t list[8];
  // |d|: 95, 5, 65530 as -6 -> 6, then + 2 = 8; 0; 45 + 65000; 5; 5; 5.
  EXPECT_EQ(AvcAds_C<1>(encoded, sums, 0, costs, list, 8, 0), 0);
  EXPECT_EQ(AvcAds_C<1>(encoded, sums, 0, costs, list, 8, 65536), 0);
  ASSERT_EQ(AvcAds_C<1>(encoded, sums, 0, costs, list, 8, 65537), 1);
  EXPECT_EQ(list[0], 3);
  ASSERT_EQ(AvcAds_C<1>(encoded, sums, 0, costs, list, 8, 8), 5);
  const uint16_t want[5] = {1, 3, 5, 6, 7};
  EXPECT_EQ(std::memcmp(list, want, sizeof want), 0);
  const int32_t low[1] = {32768};
  const uint16_t zero[8] = {};
  EXPECT_EQ(AvcAds_C<1>(low, zero, 0, zero, list, 8, 32768), 0);  // |0 - 32768| = 32768 is not below
  EXPECT_EQ(AvcAds_C<1>(low, zero, 0, zero, list, 8, 32769), 8);
}

}  // namespace
}  // namespace ovx_h264e
