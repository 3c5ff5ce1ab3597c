// The weighting, offset, width-copy and prefetch leaves against their portable forms. Every block is a
// heap block of exactly the bytes the call may touch, so a read or write past it is caught under ASan;
// destinations start as noise and must equal the portable form's block byte for byte, gaps included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/spare/mc_variants.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

bool Has(uint32_t need) { return (CpuDetect(ovx_engine::DetectCpu()) & need) == need; }

// `rows` rows of `row` bytes `pitch` apart, the first `lead` bytes into a block that ends with the last row.
class Block {
 public:
  Block(int row, int rows, ptrdiff_t pitch, int lead = 0)
      : size_(static_cast<size_t>(lead + (rows - 1) * pitch + row)),
        buf_(new uint8_t[size_]),
        lead_(lead),
        pitch_(pitch) {}
  void Noise(std::mt19937& rng) {
    for (size_t i = 0; i < size_; ++i) buf_[i] = static_cast<uint8_t>(rng());
  }
  void Fill(uint8_t v) { std::memset(buf_.get(), v, size_); }
  void CopyFrom(const Block& o) { std::memcpy(buf_.get(), o.buf_.get(), size_); }
  bool Same(const Block& o) const { return std::memcmp(buf_.get(), o.buf_.get(), size_) == 0; }
  uint8_t* top() { return buf_.get() + lead_; }
  ptrdiff_t pitch() const { return pitch_; }
  size_t size() const { return size_; }
  uint8_t* all() { return buf_.get(); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> buf_;
  int lead_;
  ptrdiff_t pitch_;
};

struct WeightRow {
  const char* name;
  uint32_t need;
  McWeightFn row, c_form;
  int w;
};

const std::vector<WeightRow>& ShiftRows() {
  static const std::vector<WeightRow> rows = {
#define H265E_TEST_ROW(name, need, w, lanes) {#name, need, name, McWeightShiftC<w, lanes>, w},
      H265E_VARIANT_MC_WEIGHT_SHIFT_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  return rows;
}
const std::vector<WeightRow>& RoundRows() {
  static const std::vector<WeightRow> rows = {
#define H265E_TEST_ROW(name, need, w, lanes) {#name, need, name, McWeightRoundC<w, lanes>, w},
      H265E_VARIANT_MC_WEIGHT_ROUND_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  return rows;
}
const std::vector<WeightRow>& OffsetRows() {
  static const std::vector<WeightRow> rows = {
#define H265E_TEST_ROW(name, need, w, lanes, sub) {#name, need, name, McOffsetC<w, lanes, sub>, w},
      H265E_VARIANT_MC_OFFSET_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  return rows;
}

McWeightRecord Uniform(int mul, int add, uint32_t shift) {
  McWeightRecord r{};
  for (int i = 0; i < 8; ++i) {
    r.mul[i] = static_cast<int16_t>(mul);
    r.add[i] = static_cast<int16_t>(add);
  }
  r.shift = shift;
  return r;
}

// Random records: full-range lanes, lanes near the path limits of the rounding form, shifts past 15 and
// with the top bit set, and H.264-style uniform records.
McWeightRecord RandomRecord(std::mt19937& rng, int kind) {
  McWeightRecord r{};
  for (int i = 0; i < 8; ++i) {
    if (kind == 0) {
      r.mul[i] = static_cast<int16_t>(rng());
      r.add[i] = static_cast<int16_t>(rng());
    } else if (kind == 1) {
      r.mul[i] = static_cast<int16_t>(static_cast<int>(rng() % 1024) - 512);
      r.add[i] = static_cast<int16_t>(static_cast<int>(rng() % 1024) - 512);
    } else {
      r.mul[i] = static_cast<int16_t>(i % 2 ? 32767 : -32768);
      r.add[i] = static_cast<int16_t>(i % 2 ? 32767 : -32768);
    }
  }
  if (kind == 1 && rng() % 2) r.mul[0] = static_cast<int16_t>(rng() % 256);  // lane 0 in 0..255
  static const uint32_t kShifts[] = {0, 1, 6, 7, 8, 15, 16, 31, 0x80000001u};
  r.shift = kShifts[rng() % std::size(kShifts)];
  return r;
}

void CheckWeightRows(const std::vector<WeightRow>& rows, bool offsets) {
  std::mt19937 rng(1003);
  int run = 0;
  for (const WeightRow& r : rows) {
    if (!Has(r.need)) continue;
    ++run;
    SCOPED_TRACE(r.name);
    for (int trial = 0; trial < 60; ++trial) {
      const int h = 1 + static_cast<int>(rng() % 9);
      const ptrdiff_t ss = r.w + static_cast<int>(rng() % 5), ds = r.w + static_cast<int>(rng() % 5);
      Block src(r.w, h, ss), got(r.w, h, ds), want(r.w, h, ds);
      const int content = trial % 4;
      if (content == 0)
        src.Fill(0);
      else if (content == 1)
        src.Fill(255);
      else
        src.Noise(rng);
      got.Noise(rng);
      want.CopyFrom(got);
      McWeightRecord rec = RandomRecord(rng, trial % 3);
      if (offsets && trial % 5 == 0) rec = Uniform(trial % 2 ? 0 : -1, 0, 0);
      r.c_form(want.top(), ds, src.top(), ss, &rec, h);
      r.row(got.top(), ds, src.top(), ss, &rec, h);
      ASSERT_TRUE(got.Same(want)) << "trial " << trial << " height " << h;
      // In place: the source block, weighted over itself.
      Block in_place(r.w, h, ss);
      in_place.CopyFrom(src);
      r.row(in_place.top(), ss, in_place.top(), ss, &rec, h);
      Block in_want(r.w, h, ss);
      in_want.CopyFrom(src);
      r.c_form(in_want.top(), ss, src.top(), ss, &rec, h);
      ASSERT_TRUE(in_place.Same(in_want)) << "in place, trial " << trial;
    }
  }
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
}

// A block of bytes aligned to 16, for the rows that need aligned rows.
struct AlignedFree {
  void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{16}); }
};
std::unique_ptr<uint8_t[], AlignedFree> AlignedBytes(size_t n) {
  return std::unique_ptr<uint8_t[], AlignedFree>(static_cast<uint8_t*>(::operator new[](n, std::align_val_t{16})));
}

TEST(McVariants, WeightRowsGiveTheirPortableBlocks) {
  CheckWeightRows(ShiftRows(), false);
  CheckWeightRows(RoundRows(), false);
}

TEST(McVariants, OffsetRowsGiveTheirPortableBlocks) { CheckWeightRows(OffsetRows(), true); }

// Uniform records through every weighting row: the exact saturating value, where a 16-bit wrap of the
// product, of the multiplier or of the sum would give another.
TEST(McVariants, WeightRowsSaturateInPlaceOfWrapping) {
  struct Case {
    bool round;
    int mul, add;
    uint32_t shift;
    uint8_t pixel, out;
  } const kCases[] = {
      {false, 1, 0, 0, 77, 77},
      {false, 3, 5, 1, 100, 152},
      {false, 3, 5, 1, 255, 255},
      {false, 129, 0, 0, 255, 255},  // 32895 would wrap to a negative product
      {false, 300, 0, 6, 200, 255},  // 60000 saturates, it does not wrap to -5536
      {false, 128, 200, 7, 255, 255},
      {false, -1, 255, 0, 5, 250},
      {false, 5, 0, 0x80000000u, 200, 0},
      {true, 256, 0, 0, 201, 201},
      {true, 128, 0, 0, 3, 2},
      {true, 255, 0, 0, 129, 128},
      {true, -1, 10, 0, 129, 9},
      {true, -256, 255, 0, 40, 215},
      {true, 32767, 200, 0, 255, 255},  // 32639 + 200 saturates, it does not wrap to -32697
      {true, 300, 0, 0, 255, 255},      // a multiplier beyond 255 is not taken modulo 512
  };
  int run = 0;
  for (const Case& c : kCases)
    for (const WeightRow& r : c.round ? RoundRows() : ShiftRows()) {
      if (!Has(r.need)) continue;
      ++run;
      SCOPED_TRACE(testing::Message() << r.name << " mul " << c.mul << " add " << c.add << " pixel " << +c.pixel);
      const McWeightRecord rec = Uniform(c.mul, c.add, c.shift);
      Block src(r.w, 2, r.w), dst(r.w, 2, r.w);
      src.Fill(c.pixel);
      dst.Fill(0x5A);
      r.row(dst.top(), r.w, src.top(), r.w, &rec, 2);
      for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst.all()[i], c.out) << "byte " << i;
    }
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
}

// The domain the callers use: H.264 explicit weighting of one list, every pixel value, every weight,
// a spread of offsets and every denominator, through the widest row of each form.
TEST(McVariants, WeightRowsGiveTheWeightedSampleOnTheCallersDomain) {
  Block src(16, 16, 16), dst(16, 16, 16);
  for (int i = 0; i < 256; ++i) src.all()[i] = static_cast<uint8_t>(i);
  const auto expect = [](int p, int w, int o, int s) {
    const int v = s == 0 ? p * w + o : ((p * w + (1 << (s - 1))) >> s) + o;
    return std::clamp(v, 0, 255);
  };
  bool any = false;
  for (const bool round : {false, true}) {
    const McWeightFn row = round ? McWeightW16_Ssse3 : McWeightW16_Sse2;
    if (!Has(round ? kFlagSsse3 : kFlagSse2)) continue;
    any = true;
    for (int s = 0; s <= (round ? 8 : 7); ++s)
      for (int w = -128; w <= (round && s == 0 ? 127 : 128); ++w)
        for (const int o : {-128, -37, 0, 1, 64, 127}) {
          const McWeightRecord rec =
              round ? Uniform(w * (1 << (8 - s)), o, 0) : Uniform(w, o * (1 << s) + (s ? 1 << (s - 1) : 0), s);
          row(dst.top(), 16, src.top(), 16, &rec, 16);
          for (int p = 0; p < 256; ++p)
            ASSERT_EQ(dst.all()[p], expect(p, w, o, s))
                << (round ? "rounding" : "shift") << " form, p " << p << " w " << w << " o " << o << " s " << s;
        }
  }
  if (!any) GTEST_SKIP() << "no SSE2";
}

TEST(McVariants, OffsetRowsApplyTheirLanesColumnByColumn) {
  if (!Has(kFlagSse2)) GTEST_SKIP() << "no SSE2";
  McWeightRecord rec{};
  auto* bytes = reinterpret_cast<uint8_t*>(rec.mul);
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 16; ++i) rec.add[i % 8] = 99;  // not read
  struct Case {
    McWeightFn row;
    int w, lanes;
  } const kCases[] = {{McOffsetAddW16_Mmx, 16, 8}, {McOffsetAddW16_Sse2, 16, 16}, {McOffsetAddW12_Mmx, 12, 8},
                      {McOffsetAddW20_Mmx, 20, 8}, {McOffsetAddW20_Sse2, 20, 16}, {McOffsetAddW4_Sse2, 4, 16}};
  for (const Case& c : kCases) {
    Block src(c.w, 2, c.w), dst(c.w, 2, c.w);
    src.Fill(100);
    c.row(dst.top(), c.w, src.top(), c.w, &rec, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < c.w; ++x) ASSERT_EQ(dst.top()[y * c.w + x], 101 + x % c.lanes) << c.w << " x " << x;
  }
}

TEST(McVariants, WidthCopiesCopyExactlyTheirRows) {
  struct Row {
    const char* name;
    uint32_t need;
    CopyWidthFn row, c_form;
    int w;
    bool aligned;
  } const kRows[] = {
#define H265E_TEST_ROW(name, need, w, aligned) {#name, need, name, CopyWidthC<w>, w, aligned},
      H265E_VARIANT_COPY_WIDTH_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1104);
  int run = 0;
  for (const Row& r : kRows) {
    if (!Has(r.need)) continue;
    ++run;
    for (const int h : {1, 2, 3, 4, 5, 8, 12, 16}) {
      SCOPED_TRACE(testing::Message() << r.name << " height " << h);
      // An odd source address unless the row needs alignment; the destination rows follow its needs.
      // Source and destination end with their last row's last byte, so a read or write past the block
      // is caught; the whole destination, gaps included, must equal the portable form's.
      const int lead = r.aligned ? 0 : 1;
      const ptrdiff_t ss = r.aligned ? 32 : r.w + 3, ds = r.aligned ? 48 : r.w + 1;
      const auto s_size = static_cast<size_t>(lead + ss * (h - 1) + r.w);
      const auto d_size = static_cast<size_t>(lead + ds * (h - 1) + r.w);
      const auto s_mem = AlignedBytes(s_size), d_mem = AlignedBytes(d_size);
      std::vector<uint8_t> want(d_size);
      for (size_t i = 0; i < s_size; ++i) s_mem[i] = static_cast<uint8_t>(rng());
      for (size_t i = 0; i < d_size; ++i) want[i] = d_mem[i] = static_cast<uint8_t>(rng());
      r.c_form(want.data() + lead, ds, s_mem.get() + lead, ss, h);
      r.row(d_mem.get() + lead, ds, s_mem.get() + lead, ss, h);
      ASSERT_EQ(std::memcmp(d_mem.get(), want.data(), d_size), 0);
    }
  }
  if (run == 0) GTEST_SKIP() << "this machine lacks the sets of every row";
}

TEST(McVariants, FencPrefetchesNameTheirRowsAndWriteNothing) {
  const uint8_t* at[8];
  struct Case {
    bool yuv422;
    int column;
    int luma_first, chroma_first;
  } const kCases[] = {{false, 5, 4, 2}, {false, 3, 12, 6}, {false, 0, 0, 0}, {true, 3, 12, 12}, {true, 1, 4, 4}};
  alignas(16) static uint8_t luma[64 * 16 + 64], chroma[32 * 16 + 64];
  for (const Case& c : kCases) {
    const int n = c.yuv422 ? PrefetchFencAddresses<4>(luma, 64, chroma, 32, c.column, at)
                           : PrefetchFencAddresses<2>(luma, 64, chroma, 32, c.column, at);
    ASSERT_EQ(n, c.yuv422 ? 8 : 6);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(at[r], luma + (c.luma_first + r) * 64 + 64);
    for (int r = 0; r < n - 4; ++r) EXPECT_EQ(at[4 + r], chroma + (c.chroma_first + r) * 32 + 64);
  }
  for (const int parity : {0, 1}) {
    ASSERT_EQ(PrefetchRefAddresses(luma, 64, parity, at), 8);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(at[r], luma + (8 * (1 - parity) + r) * 64 + 64) << parity;
  }
  // Every prefetch row and its portable form over all four columns and both parities: memory is unchanged,
  // and a hint may name any byte without a fault.
  std::vector<uint8_t> before(luma, luma + sizeof luma), chroma_before(chroma, chroma + sizeof chroma);
  int run = 0;
  const auto fenc = [&](const char* name, uint32_t need, PrefetchFencFn row, PrefetchFencFn c_form) {
    if (!Has(need)) return;
    ++run;
    SCOPED_TRACE(name);
    for (const PrefetchFencFn f : {row, c_form})
      for (int col = 0; col < 8; ++col) {
        f(luma, 64, chroma, 32, col);
        f(nullptr, -4096, nullptr, 1 << 20, col);
      }
  };
  const auto ref = [&](const char* name, uint32_t need, PrefetchRefFn row, PrefetchRefFn c_form) {
    if (!Has(need)) return;
    ++run;
    SCOPED_TRACE(name);
    for (const PrefetchRefFn f : {row, c_form})
      for (const int parity : {0, 1}) {
        f(luma, 64, parity);
        f(nullptr, -(1 << 20), parity);
      }
  };
#define H265E_TEST_FENC_ROW(name, need, c_form) fenc(#name, need, name, c_form);
#define H265E_TEST_REF_ROW(name, need, c_form) ref(#name, need, name, c_form);
  H265E_VARIANT_PREFETCH_FENC_ROWS(H265E_TEST_FENC_ROW)
  H265E_VARIANT_PREFETCH_REF_ROWS(H265E_TEST_REF_ROW)
#undef H265E_TEST_REF_ROW
#undef H265E_TEST_FENC_ROW
  EXPECT_TRUE(std::equal(before.begin(), before.end(), luma));
  EXPECT_TRUE(std::equal(chroma_before.begin(), chroma_before.end(), chroma));
  if (run == 0) GTEST_SKIP() << "no MMX2";
}

}  // namespace
}  // namespace ovx_h265e
