// Every spare decoder row against its C form, on exact-size buffers (the sanitizer sees any access past what a
// kernel may touch), with random and extreme content.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "h264_decoder/kernels/spare_kernels.h"
#include "h264_decoder/kernels/spare_rows.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264d {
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

bool Runs(std::string_view isa) {
  const ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  return cpu.sse2 && (isa != "amd3dnow" || cpu.amd3dnow);
}

// A block of `rows` rows of `width` bytes at `stride` (negative: row 0 at the highest address) in a buffer
// that holds exactly those bytes.
struct Rows {
  Rows(int rows, int width, int stride, size_t offset)
      : size((rows - 1) * static_cast<size_t>(std::abs(stride)) + width),
        block(size, offset),
        row0(stride < 0 ? block.data + (rows - 1) * static_cast<size_t>(-stride) : block.data) {}
  size_t size;
  Block block;
  uint8_t* row0;
};

// Source bytes a row and source rows that a width reads for a fraction pair and height.
int SourceWidth(int w, int x) { return w == 8 ? (x != 0 ? 9 : 8) : w == 4 ? 5 : 4; }
int SourceRows(int w, int h, int y) { return w == 8 && y == 0 ? h : h + 1; }

void CheckChromaAvg(std::string_view name, ChromaAvgFn simd, ChromaAvgFn c, int w) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 7919u + w);
  const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const std::vector<int> heights = w == 8   ? std::vector<int>{1, 2, 3, 4, 8, 16}
                                   : w == 4 ? std::vector<int>{2, 4, 8}
                                            : std::vector<int>{1, 2, 3, 8};
  int trial = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int h : heights) {
        if (w == 8 && x == 0 && y == 0 && h % 4 != 0) continue;
        ++trial;
        const int pattern = trial % 4;
        const int dw = w == 2 ? 4 : w;
        const int magnitude = SourceWidth(w, x) + below(24);
        const int stride = trial % 3 == 0 ? -magnitude : magnitude;
        Rows src(SourceRows(w, h, y), SourceWidth(w, x), stride, below(16));
        Rows got(h, dw, stride, below(16)), want(h, dw, stride, 0);
        for (size_t i = 0; i < src.size; ++i)
          src.block.data[i] = pattern == 1   ? 255
                              : pattern == 2 ? static_cast<uint8_t>((rng() & 1) * 255)
                                             : static_cast<uint8_t>(rng());
        for (size_t i = 0; i < got.size; ++i)
          got.block.data[i] = pattern == 1 ? 0 : pattern == 3 ? 255 : static_cast<uint8_t>(rng());
        std::memcpy(want.block.data, got.block.data, got.size);
        simd(got.row0, src.row0, stride, h, x, y);
        c(want.row0, src.row0, stride, h, x, y);
        ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0)
            << name << " x " << x << " y " << y << " h " << h << " stride " << stride;
      }
    }
  }
}

// An exact-size buffer of 32-byte rows: the row above the block, 15 full rows, then the 16 bytes of the last.
// Top takes no argument.
void Call(void (*f)(uint8_t*), uint8_t* dst, int32_t) { f(dst); }
void Call(void (*f)(uint8_t*, int32_t), uint8_t* dst, int32_t arg) { f(dst, arg); }

void CheckDcFill(std::string_view name, void (*run)(uint8_t*, int32_t), DcFillOp op, bool aligned) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 104729u);
  constexpr size_t kSize = 16 * kDcFillStride + 16;
  const int32_t args[] = {0, 16, 128, 255, 300, -1, 4096, 65552, 65535, 65664, -32768, 0x7FFF};
  for (int t = 0; t < 60; ++t) {
    Block got(kSize, aligned ? 16 * (t % 4) : t % 16), want(kSize, 0);
    const int pattern = t % 3;
    for (size_t i = 0; i < kSize; ++i)
      got.data[i] = pattern == 0 ? 255 : pattern == 1 ? static_cast<uint8_t>(rng() & 7) : static_cast<uint8_t>(rng());
    std::memcpy(want.data, got.data, kSize);
    const int32_t arg = t < 24 ? args[t % 12] : static_cast<int32_t>(rng());
    run(got.data + kDcFillStride, arg);
    uint8_t* const ref = want.data + kDcFillStride;
    if (op == kDcCore) AvcDecIntraDcCore16x16_C(ref, arg);
    if (op == kDcTop) AvcDecIntraDcTop16x16_C(ref);
    if (op == kDcFill) AvcDecIntraDcFill16x16_C(ref, arg);
    ASSERT_EQ(std::memcmp(got.data, want.data, kSize), 0) << name << " argument " << arg << " trial " << t;
  }
}

struct Row {
  const char* name;
  const char* isa;
  void (*run)(std::string_view name);
};

#define H264D_TEST_CHROMA_AVG(name, ref, w, isa) \
  Row{#name, #isa, [](std::string_view n) { CheckChromaAvg(n, &isa::name, &ref, w); }},
#define H264D_TEST_DC_FILL(name, op, isa, aligned)                                  \
  Row{#name, #isa, [](std::string_view n) {                                         \
        CheckDcFill(                                                                \
            n, [](uint8_t* d, int32_t a) { Call(&isa::name, d, a); }, op, aligned); \
      }},
const Row kRows[] = {H264D_SPARE_CHROMA_AVG_ROWS(H264D_TEST_CHROMA_AVG) H264D_SPARE_DC_FILL_ROWS(H264D_TEST_DC_FILL)};
#undef H264D_TEST_CHROMA_AVG
#undef H264D_TEST_DC_FILL

class H264dSpareRow : public testing::TestWithParam<Row> {};

TEST_P(H264dSpareRow, MatchesItsCForm) {
  const Row& row = GetParam();
  if (!Runs(row.isa)) GTEST_SKIP() << row.name << ": this processor has no " << row.isa;
  row.run(row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, H264dSpareRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The rounding flavours on the examples that tell them apart, through the C forms the rows are held to.
TEST(H264dSpareChromaAvg, FlavoursRoundAsTheirBiasesSay) {
  struct Case {
    ChromaAvgFn f;
    int x, y;
    uint8_t s0, s1, d0, want;
  };
  // The standard flavour would give 1 in the second, third and fourth cases.
  const Case cases[] = {
      {&AvcDecMcChromaAvg_C<8, kChromaRoundStd>, 1, 0, 0, 4, 0, 1},  // P = (7 * 0 + 4 + 1 * 4) >> 3
      {&AvcDecMcChromaAvg_C<8, kChromaRoundLow>, 1, 0, 0, 4, 0, 0},  // P = (7 * 0 + 3 + 1 * 4) >> 3
      {&AvcDecMcChromaAvg_C<8, kChromaRoundTab>, 2, 0, 0, 2, 0, 0},  // bias 16: (16 * 2 + 16) >> 6
      {&AvcDecMcChromaAvg_C<8, kChromaRoundTab>, 1, 1, 0, 5, 0, 0},  // bias 0: (7 * 5) >> 6
      {&AvcDecMcChromaAvg_C<8, kChromaRoundStd>, 0, 0, 1, 0, 0, 1},  // the average rounds up
      {&AvcDecMcChromaAvg_C<4, kChromaRoundStd>, 0, 0, 200, 0, 100, 150},
  };
  for (const Case& k : cases) {
    uint8_t src[2 * 16] = {k.s0, k.s1};
    uint8_t dst[16] = {k.d0};
    k.f(dst, src, 16, 1, k.x, k.y);
    EXPECT_EQ(dst[0], k.want) << "x " << k.x << " y " << k.y;
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(AvcDecChromaRndTab1D[i][0], AvcDecChromaRndTab2D[i][0] / 8) << i;
}

}  // namespace
}  // namespace ovx_h264d
