// Every spare encoder row against its C form, on exact-size buffers (the sanitizer sees any access past the
// count), across counts that reach the vector body, the scalar tail or both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "h264_encoder/dsp/spare_kernels.h"
#include "h264_encoder/dsp/spare_rows.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

// `size` bytes starting `offset` past a 64-byte boundary, ending at the end of the allocation.
class Block {
 public:
  Block(size_t size, size_t offset)
      : raw_(static_cast<uint8_t*>(::operator new (size + offset, std::align_val_t{64}))), data(raw_ + offset) {}
  ~Block() { ::operator delete (raw_, std::align_val_t{64}); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

 private:
  uint8_t* raw_;

 public:
  uint8_t* data;
};

float Value(std::mt19937& rng, int pattern) {
  const float special[] = {1.5f,
                           -1.0f / 256,
                           -0.001f,
                           -128.0f,
                           127.99609375f,
                           200.0f,
                           -200.0f,
                           128.0f,
                           1e10f,
                           -1e10f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  if (pattern == 1) return special[rng() % std::size(special)];
  return std::uniform_real_distribution<float>(pattern == 2 ? -300.0f : -128.0f, pattern == 2 ? 300.0f : 128.0f)(rng);
}

void Check(std::string_view name, PackQ8Fn simd, int group) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 7u + group);
  const size_t src_offset = group == 16 ? 4 : 0;  // the wide form reads without alignment
  for (int count = 0; count <= 3 * group + 3; ++count) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      Block src(4 * count, src_offset), got(2 * count, 0), want(2 * count, 0);
      auto* f = reinterpret_cast<float*>(src.data);
      for (int i = 0; i < count; ++i) f[i] = Value(rng, pattern);
      simd(got.data, f, count);
      AvcEncPackQ8Be_C(want.data, f, count);
      ASSERT_EQ(std::memcmp(got.data, want.data, 2 * count), 0) << name << " count " << count << " pattern " << pattern;
    }
  }
}

void Check(std::string_view name, UnpackQ8Fn simd, int group) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 11u + group);
  for (int count = 0; count <= 3 * group + 3; ++count) {
    Block src(2 * count, 0), got(4 * count, 0), want(4 * count, 0);
    for (int i = 0; i < 2 * count; ++i) src.data[i] = static_cast<uint8_t>(rng());
    if (count > 1) {
      src.data[0] = 0x80, src.data[1] = 0x00;  // -128
      src.data[2] = 0xFF, src.data[3] = 0xFF;  // -1/256
    }
    simd(reinterpret_cast<float*>(got.data), src.data, count);
    AvcEncUnpackQ8Be_C(reinterpret_cast<float*>(want.data), src.data, count);
    ASSERT_EQ(std::memcmp(got.data, want.data, 4 * count), 0) << name << " count " << count;
  }
}

constexpr ovx::simd::Isa IsaOf(std::string_view isa) {
  return isa == "avx2" ? ovx::simd::Isa::kAvx2 : ovx::simd::Isa::kSsse3;
}

struct Row {
  const char* name;
  const char* isa;
  void (*run)(std::string_view name);
};

#define H264E_TEST_Q8(name, ref, group, isa, pack) \
  Row{#name, #isa, [](std::string_view s) { Check(s, &isa::name, group); }},
const Row kRows[] = {H264E_SPARE_Q8_ROWS(H264E_TEST_Q8)};
#undef H264E_TEST_Q8

class H264eSpareRow : public testing::TestWithParam<Row> {};

TEST_P(H264eSpareRow, MatchesItsCForm) {
  const Row& row = GetParam();
  if (!ovx::simd::Supports(ovx_engine::DetectCpu(), IsaOf(row.isa)))
    GTEST_SKIP() << row.name << ": this processor has no " << row.isa;
  row.run(row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, H264eSpareRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Truncation toward zero, the high byte first, and saturation of values past the range, NaN included.
TEST(H264eSpareQ8, PackTruncatesAndSaturates) {
  const struct {
    float v;
    uint8_t hi, lo;
  } cases[] = {{1.5f, 0x01, 0x80},    {-1.0f / 256, 0xFF, 0xFF},   {-0.001f, 0x00, 0x00},
               {-128.0f, 0x80, 0x00}, {127.99609375f, 0x7F, 0xFF}, {200.0f, 0x7F, 0xFF},
               {-200.0f, 0x80, 0x00}, {std::nanf(""), 0x80, 0x00}};
  for (const auto& k : cases) {
    uint8_t out[2];
    AvcEncPackQ8Be_C(out, &k.v, 1);
    EXPECT_EQ(out[0], k.hi) << k.v;
    EXPECT_EQ(out[1], k.lo) << k.v;
    float back;
    AvcEncUnpackQ8Be_C(&back, out, 1);
    if (std::fabs(k.v) < 128) {
      EXPECT_EQ(back, std::trunc(k.v * 256) / 256) << k.v;
    }
  }
}

}  // namespace
}  // namespace ovx_h264e
