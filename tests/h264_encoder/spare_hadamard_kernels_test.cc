// The spare Hadamard rows against their C forms on exact-size blocks at any pitch, on random content and on
// the patterns that reach each metric's largest sums; the C forms against worked values, including the
// blocks at which 16-bit lane totals would cap the 16x16 SA8D and Hadamard AC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "h264_encoder/spare/spare_hadamard_kernels.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

// Rows of `width` samples at `stride` (negative: row 0 at the highest address) in exactly the bytes they span.
class Plane {
 public:
  Plane(int rows, int width, int stride, size_t offset)
      : size_((rows - 1) * static_cast<size_t>(std::abs(stride)) + width),
        raw_(static_cast<uint8_t*>(::operator new (size_ + offset, std::align_val_t{64}))),
        row0(raw_ + offset + (stride < 0 ? (rows - 1) * static_cast<size_t>(-stride) : 0)),
        stride(stride) {}
  ~Plane() { ::operator delete (raw_, std::align_val_t{64}); }
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  uint8_t& at(int x, int y) { return row0[y * stride + x]; }

 private:
  size_t size_;
  uint8_t* raw_;

 public:
  uint8_t* row0;
  int stride;
};

int H(int k, int i) { return __builtin_popcount(static_cast<unsigned>(k & i)) % 2 ? -1 : 1; }

// Sample (x, y) of pattern p for the first (second = false) or second block.
uint8_t Pattern(int p, int x, int y, bool second, std::mt19937& rng) {
  switch (p) {
    case 0:
      return static_cast<uint8_t>(rng());
    case 1:
      return second ? 0 : 255;
    case 2:  // 255 * H4 as a difference
      return static_cast<uint8_t>((H(y % 4, x % 4) > 0) != second ? 255 : 0);
    case 3:  // 255 * H8 as a difference
      return static_cast<uint8_t>((H(y % 8, x % 8) > 0) != second ? 255 : 0);
    case 4:  // the 16x16 SA8D cap of 16-bit lanes
      return static_cast<uint8_t>((x % 8 == 7) == second ? 255 : 0);
    case 5:  // the 16x16 Hadamard AC caps of 16-bit lanes
      return static_cast<uint8_t>(((y % 2 == 0) != (x % 8 == 7)) ? 255 : 0);
    case 6:
      return static_cast<uint8_t>(x % 8 >= 5 ? 255 : 0);
    case 7:  // checkerboard
      return static_cast<uint8_t>((x + y) % 2 ? 255 : 0);
    default:
      return static_cast<uint8_t>(128 + static_cast<int>(rng() % 5) - 2);
  }
}
constexpr int kPatterns = 9;

bool Runs(std::string_view isa) {
  using ovx::simd::Isa;
  const Isa set = isa == "avx512" ? Isa::kAvx512 : isa == "avx" ? Isa::kAvx : isa == "ssse3" ? Isa::kSsse3 : Isa::kSse2;
  return ovx::simd::SupportsBuild(ovx_engine::DetectCpu(), set);
}

struct Row {
  std::string_view name, isa;
  std::function<void(std::string_view)> run;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

int Stride(std::mt19937& rng, int w, int t) {
  const int s = w + static_cast<int>(rng() % 20);
  return t % 3 == 2 ? -s : s;
}

void CheckCost(std::string_view name, HadamardCostFn simd, HadamardCostFn c, int w, int h) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 41u + w * h);
  for (int t = 0; t < 300; ++t) {
    Plane a(h, w, Stride(rng, w, t), rng() % 16), b(h, w, Stride(rng, w, t + 1), rng() % 16);
    const int p = t % kPatterns;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a.at(x, y) = Pattern(p, x, y, false, rng), b.at(x, y) = Pattern(p, x, y, true, rng);
    ASSERT_EQ(simd(a.row0, a.stride, b.row0, b.stride), c(a.row0, a.stride, b.row0, b.stride))
        << name << " pattern " << p << " try " << t;
  }
}

void CheckAc(std::string_view name, HadamardAcFn simd, HadamardAcFn c, int w, int h) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 43u + w * h);
  for (int t = 0; t < 300; ++t) {
    Plane a(h, w, Stride(rng, w, t), rng() % 16);
    const int p = t % kPatterns;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a.at(x, y) = Pattern(p, x, y, t % 2 == 1, rng);
    ASSERT_EQ(simd(a.row0, a.stride), c(a.row0, a.stride)) << name << " pattern " << p << " try " << t;
  }
}

#define H264E_TEST_SATD(name, w, h, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckCost(s, &isa::name, &AvcSatd_C<w, h>, w, h); }},
#define H264E_TEST_SA8D(name, w, h, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckCost(s, &isa::name, &AvcSa8d_C<w, h>, w, h); }},
#define H264E_TEST_AC(name, w, h, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckAc(s, &isa::name, &AvcHadamardAc_C<w, h>, w, h); }},
const Row kRows[] = {H264E_SPARE_SATD_ROWS(H264E_TEST_SATD) H264E_SPARE_SA8D_ROWS(H264E_TEST_SA8D)
                         H264E_SPARE_HADAMARD_AC_ROWS(H264E_TEST_AC)};
#undef H264E_TEST_AC
#undef H264E_TEST_SA8D
#undef H264E_TEST_SATD

class H264eSpareHadamardRow : public testing::TestWithParam<Row> {};

TEST_P(H264eSpareHadamardRow, MatchesItsCForm) {
  const Row& row = GetParam();
  if (!Runs(row.isa)) GTEST_SKIP() << row.name << ": this processor lacks " << row.isa;
  row.run(row.name);
}

INSTANTIATE_TEST_SUITE_P(HadamardRows, H264eSpareHadamardRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// 16x16 blocks of a pattern at pitch 16.
struct Block16 {
  uint8_t a[256], b[256];
  explicit Block16(int p) {
    std::mt19937 rng(1);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        a[16 * y + x] = Pattern(p, x, y, false, rng), b[16 * y + x] = Pattern(p, x, y, true, rng);
  }
};

TEST(H264eSpareHadamard, CostsOfWorkedBlocks) {
  const Block16 flat(1), h4(2), h8(3), cap(4);
  EXPECT_EQ((AvcSatd_C<16, 16>(flat.a, 16, flat.b, 16)), 32640);
  EXPECT_EQ((AvcSatd_C<4, 16>(flat.a, 16, flat.b, 16)), 8160);
  EXPECT_EQ((AvcSatd_C<16, 16>(h4.a, 16, h4.b, 16)), 130560);
  EXPECT_EQ((AvcSatd_C<8, 4>(h4.a, 16, h4.b, 16)), 16320);
  EXPECT_EQ((AvcSa8d_C<8, 8>(flat.a, 16, flat.b, 16)), 4080);
  EXPECT_EQ((AvcSa8d_C<16, 16>(flat.a, 16, flat.b, 16)), 16320);
  EXPECT_EQ((AvcSa8d_C<16, 16>(h8.a, 16, h8.b, 16)), 130560);
  // 16-bit lane totals would cap this block at 32768.
  EXPECT_EQ((AvcSa8d_C<16, 16>(cap.a, 16, cap.b, 16)), 40800);
  if (Runs("ssse3")) {
    EXPECT_EQ(ssse3::AvcSa8d16x16Unpack_Ssse3(cap.a, 16, cap.b, 16), 40800);
  }
  uint8_t one[256] = {}, zero[256] = {};
  one[16 * 5 + 9] = 1;
  EXPECT_EQ((AvcSatd_C<16, 16>(one, 16, zero, 16)), 8);
  EXPECT_EQ((AvcSa8d_C<16, 16>(one, 16, zero, 16)), 16);
  EXPECT_EQ((AvcSa8d_C<8, 8>(zero, 16, zero, 16)), 0);
}

TEST(H264eSpareHadamard, AcOfWorkedBlocks) {
  const auto ac = [](uint64_t v) { return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(v), v >> 32); };
  const Block16 rows(5), columns(6), checker(7);
  // Blocks at which 16-bit lane totals cap the 8x8 value at 16383: the exact values.
  EXPECT_EQ(ac(AvcHadamardAc_C<16, 16>(rows.a, 16)), std::make_pair(24480u, 20400u));
  EXPECT_EQ(ac(AvcHadamardAc_C<16, 16>(columns.a, 16)), std::make_pair(12240u, 18360u));
  EXPECT_EQ(ac(sse2::AvcHadamardAc16x16_Sse2(rows.a, 16)), std::make_pair(24480u, 20400u));
  EXPECT_EQ(ac(AvcHadamardAc_C<8, 8>(checker.a, 16)), std::make_pair(4080u, 2040u));
  EXPECT_EQ(ac(AvcHadamardAc_C<16, 16>(checker.a, 16)), std::make_pair(16320u, 8160u));
  uint8_t one[256] = {}, flat[256];
  one[16 * 3 + 2] = 1;
  std::fill(flat, flat + 256, 77);
  EXPECT_EQ(ac(AvcHadamardAc_C<16, 16>(one, 16)), std::make_pair(7u, 15u));
  EXPECT_EQ(ac(AvcHadamardAc_C<8, 16>(one, 16)), std::make_pair(7u, 15u));
  EXPECT_EQ((AvcHadamardAc_C<16, 8>(flat, 16)), 0u);
  // The pattern that caps the AVX grouping at 16383: exact as well.
  uint8_t avx_cap[256] = {};
  const uint8_t kOnes[4] = {0x3F, 0xC3, 0xC0, 0x3C};  // columns of 255 in rows 0-3 (and 4-7) of each quadrant
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) avx_cap[16 * y + x] = kOnes[y % 4] >> (x % 8) & 1 ? 255 : 0;
  EXPECT_EQ(ac(AvcHadamardAc_C<16, 16>(avx_cap, 16)), std::make_pair(24480u, 20400u));
  EXPECT_EQ(ac(AvcHadamardAc_C<8, 16>(avx_cap, 16)), std::make_pair(12240u, 10200u));
  if (Runs("avx")) {
    EXPECT_EQ(ac(avx::AvcHadamardAc16x16_Avx(avx_cap, 16)), std::make_pair(24480u, 20400u));
  }
}

}  // namespace
}  // namespace ovx_h264e
