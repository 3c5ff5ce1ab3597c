// The two-prediction averages against their portable forms: the per-size entries on both of their paths,
// the plain and weighted bodies, and the two-source averages with their dispatchers over every line
// offset. Every buffer is a heap block of exactly the bytes a call may touch (margins only where a form
// reads more, named at the case), so a stray read or write is caught; destinations start as noise and
// must equal the portable form's bytes, gaps between rows included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "h265_encoder/spare/average_variants.h"
#include "h265_encoder/spare/pixel_avg_variants.h"
#include "h265_encoder/spare/spare_kernels.h"

namespace ovx_h265e {
namespace {

bool Has(uint32_t need) { return (SpareKernelFlags(ovx_engine::DetectCpu()) & need) == need; }

struct AlignedFree {
  void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{64}); }
};

// A heap block of exactly `size` bytes, 64-byte aligned.
class Bytes {
 public:
  explicit Bytes(size_t size) : size_(size), buf_(static_cast<uint8_t*>(::operator new (size, std::align_val_t{64}))) {}
  Bytes(const Bytes& o) : Bytes(o.size_) { std::memcpy(data(), o.data(), size_); }
  uint8_t* data() { return buf_.get(); }
  const uint8_t* data() const { return buf_.get(); }
  size_t size() const { return size_; }
  bool operator==(const Bytes& o) const { return size_ == o.size_ && std::memcmp(data(), o.data(), size_) == 0; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t, AlignedFree> buf_;
};

// Pixel content: random, all 0, all 255, or alternating 0 and 255 (kind 3; its partner block takes the
// opposite phase, so sums reach 255 + 255 and 0 + 255).
void Paint(Bytes& b, int kind, bool opposite, std::mt19937& rng) {
  for (size_t i = 0; i < b.size(); ++i) {
    uint8_t v = static_cast<uint8_t>(rng());
    if (kind == 1) v = 0;
    if (kind == 2) v = 255;
    if (kind == 3) v = ((i & 1) != 0) != opposite ? 255 : 0;
    b.data()[i] = v;
  }
}

// A block of `rows` rows of `row` bytes `stride` apart (upwards for a negative stride), placed `offset`
// bytes into its buffer, with `margin` readable bytes after each row's last byte.
struct Block {
  Block(int row, int rows, ptrdiff_t stride, int offset, int margin = 0)
      : bytes(static_cast<size_t>(offset + (rows - 1) * std::abs(stride) + row + margin)),
        stride(stride),
        top(offset + (stride < 0 ? (rows - 1) * -stride : 0)) {}
  uint8_t* at() { return bytes.data() + top; }
  Bytes bytes;
  ptrdiff_t stride;
  ptrdiff_t top;
};

int AlignUp(int x, int a) { return (x + a - 1) / a * a; }

TEST(PixelAvgVariants, PortableFormsAtTheirAnchors) {
  const uint8_t a[6] = {0, 254, 255, 7, 100, 255}, b[6] = {1, 255, 255, 8, 200, 0};
  uint8_t d[6];
  PixelAvgVariantC<6, 1>(d, 6, a, 6, b, 6, 32);
  const uint8_t mean[6] = {1, 255, 255, 8, 150, 128};
  EXPECT_EQ(std::memcmp(d, mean, 6), 0);
  PixelAvgVariantC<6, 1>(d, 6, a, 6, b, 6, 48);
  EXPECT_EQ(d[4], 125);
  PixelAvgVariantC<6, 1>(d, 6, a, 6, b, 6, 0);
  EXPECT_EQ(std::memcmp(d, b, 6), 0);
  PixelAvgVariantC<6, 1>(d, 6, a, 6, b, 6, 64);
  EXPECT_EQ(std::memcmp(d, a, 6), 0);
  PixelAvgVariantC<6, 1>(d, 6, a, 6, b, 6, -16);  // 255 * -16 + 0 * 80 clips to 0
  EXPECT_EQ(d[5], 0);
  PixelAvgCoreVariantC<6>(d, 6, a, 6, b, 6, 1);
  EXPECT_EQ(std::memcmp(d, mean, 6), 0);
}

struct EntryForm {
  std::string name;
  uint32_t need;
  PixelAvgFn kernel, c_form;
  PixelAvgWeightCoreFn weighted;  // null for the AVX2 entry
  int w, h;
  bool aligned_dst;  // destination rows on 16-byte boundaries
};

std::vector<EntryForm> Entries() {
  std::vector<EntryForm> forms;
#define H265E_TEST_PIXEL_AVG(name, need, isa, w, h, aligned, any, weighted) \
  forms.push_back(                                                          \
      {#name, need, &isa::name, &PixelAvgVariantC<w, h>, &isa::weighted, w, h, std::string(#aligned) != #any});
  H265E_VARIANT_PIXEL_AVG_ROWS(H265E_TEST_PIXEL_AVG)
#undef H265E_TEST_PIXEL_AVG
#define H265E_TEST_PIXEL_AVG_AVX2(name, need, isa, w, h) \
  forms.push_back({#name, need, &isa::name, &PixelAvgVariantC<w, h>, nullptr, w, h, true});
  H265E_VARIANT_PIXEL_AVG_AVX2_ROWS(H265E_TEST_PIXEL_AVG_AVX2)
#undef H265E_TEST_PIXEL_AVG_AVX2
  return forms;
}

// Weight 32 on both plain paths (the second prediction on a 16-byte boundary and one byte off it), and
// weights over the whole range every weighted body gives exactly. Only the entries with an aligned body
// need aligned destination rows; the others get odd ones.
TEST(PixelAvgVariants, EntriesMatchTheirPortableForm) {
  std::mt19937 rng(1001);
  const int32_t weights[] = {32, 0, 64, 48, 1, 31, 33, 63, 80, 127, -1, -63};
  int ran = 0;
  for (const EntryForm& f : Entries()) {
    if (!Has(f.need)) {
      std::printf("skipped %s: this processor lacks a set it needs\n", f.name.c_str());
      continue;
    }
    SCOPED_TRACE(f.name);
    ++ran;
    const int w = f.w, h = f.h;
    for (const int32_t weight : weights)
      for (const int src2_offset : {0, 1})
        for (const int kind : {0, 3, 2}) {
          if (src2_offset == 1 && weight != 32 && kind != 0) continue;
          SCOPED_TRACE(testing::Message() << "weight " << weight << " src2 offset " << src2_offset << " kind " << kind);
          const ptrdiff_t ds = f.aligned_dst ? AlignUp(w, 16) + 16 : -(w + 3);
          const ptrdiff_t s2 = src2_offset == 0 ? AlignUp(w, 16) + 32 : w + 5;
          Block a(w, h, -(w + 7), 3), b(w, h, s2, src2_offset), got(w, h, ds, f.aligned_dst ? 0 : 1);
          Paint(a.bytes, kind, false, rng);
          Paint(b.bytes, kind == 2 ? 1 : kind, true, rng);
          Paint(got.bytes, 0, false, rng);
          Bytes want(got.bytes);
          f.c_form(want.data() + got.top, ds, a.at(), a.stride, b.at(), s2, weight);
          f.kernel(got.at(), ds, a.at(), a.stride, b.at(), s2, weight);
          ASSERT_TRUE(got.bytes == want);
        }
    // Weights that equal 32 in their low byte or their low 16 bits are not 32: they take the weighted
    // body, whose bytes for them are its own (those of the Mmx2 and Sse2 groups, which read 16 bits, are
    // no mean for 288). The AVX2 entry's body reads the low byte: the plain mean.
    for (const int32_t weight : {288, 65568, -65504, INT32_MIN + 32, 32 + 256 * 255})
      for (const int src2_offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "weight " << weight << " src2 offset " << src2_offset);
        const ptrdiff_t ds = f.aligned_dst ? AlignUp(w, 16) + 16 : -(w + 3);
        const ptrdiff_t s2 = src2_offset == 0 ? AlignUp(w, 16) + 32 : w + 5;
        Block a(w, h, w + 7, 3), b(w, h, s2, src2_offset), got(w, h, ds, f.aligned_dst ? 0 : 1);
        Paint(a.bytes, 0, false, rng);
        Paint(b.bytes, 0, true, rng);
        Paint(got.bytes, 0, false, rng);
        Bytes want(got.bytes);
        if (f.weighted != nullptr)
          f.weighted(want.data() + got.top, ds, a.at(), a.stride, b.at(), s2, weight, h);
        else
          f.c_form(want.data() + got.top, ds, a.at(), a.stride, b.at(), s2, 32);
        f.kernel(got.at(), ds, a.at(), a.stride, b.at(), s2, weight);
        ASSERT_TRUE(got.bytes == want);
      }
    // The destination over either prediction, at its stride.
    for (const bool over_second : {false, true})
      for (const int32_t weight : {32, 40}) {
        const ptrdiff_t s = AlignUp(w, 16) + 16;
        Block a(w, h, s, 0), b(w, h, s, 0);
        Paint(a.bytes, 0, false, rng);
        Paint(b.bytes, 0, false, rng);
        Bytes& dst = over_second ? b.bytes : a.bytes;
        Bytes want(dst);
        f.c_form(want.data(), s, a.at(), s, b.at(), s, weight);
        f.kernel(dst.data(), s, a.at(), s, b.at(), s, weight);
        ASSERT_TRUE(dst == want) << "in place over the " << (over_second ? "second" : "first") << ", weight " << weight;
      }
  }
  EXPECT_GT(ran, 0);
}

// Only the weight 32 itself, all 32 bits of it, takes the plain path: the sixteen-wide AVX2 entry reads
// the low byte of any other, so 288 gives the plain mean there through its weighted body.
TEST(PixelAvgVariants, SixteenWideAvx2EntryReadsTheLowByteOfOtherWeights) {
  if (!Has(kFlagAvx2)) GTEST_SKIP() << "this processor lacks AVX2";
  std::mt19937 rng(1002);
  Block a(16, 4, 21, 1), b(16, 4, 19, 2), got(16, 4, 32, 0);
  Paint(a.bytes, 0, false, rng);
  Paint(b.bytes, 0, false, rng);
  Paint(got.bytes, 0, false, rng);
  Bytes want(got.bytes);
  PixelAvgVariantC<16, 4>(want.data(), 32, a.at(), 21, b.at(), 19, 32);
  avx2::PixelAvg16x4_Avx2(got.at(), 32, a.at(), 21, b.at(), 19, 288);
  EXPECT_TRUE(got.bytes == want);
}

// The plain bodies on their own, at the heights of one and of three steps. The aligned eight-wide body
// reads 16 bytes of each row of both sources: 8 bytes of margin after each.
TEST(PixelAvgVariants, PlainBodiesAverageExactlyTheirRows) {
  enum Align { Any, Src2, Src2Dst };
  struct Form {
    const char* name;
    uint32_t need;
    PixelAvgCoreFn kernel, c_form;
    int w, reads;
    Align align;
  };
  const Form forms[] = {
#define H265E_TEST_PIXEL_AVG_CORE(name, need, isa, w, reads, align, body) \
  {#name, need, &isa::name, &PixelAvgCoreVariantC<w>, w, reads, align},
      H265E_VARIANT_PIXEL_AVG_CORE_ROWS(H265E_TEST_PIXEL_AVG_CORE)
#undef H265E_TEST_PIXEL_AVG_CORE
  };
  std::mt19937 rng(1003);
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    const int w = f.w, margin = f.reads - f.w;
    for (const int h : {2, 6})
      for (const int kind : {0, 3, 2}) {
        const ptrdiff_t s1 = w + 9, s2 = f.align == Any ? -(w + 1) : AlignUp(f.reads, 16) + 16;
        const ptrdiff_t ds = f.align == Src2Dst ? AlignUp(w, 16) + 16 : w + 3;
        Block a(w, h, s1, 5, margin), b(w, h, s2, f.align == Any ? 3 : 0, margin);
        Block got(w, h, ds, f.align == Src2Dst ? 0 : 1);
        Paint(a.bytes, kind, false, rng);
        Paint(b.bytes, kind, true, rng);
        Paint(got.bytes, 0, false, rng);
        Bytes want(got.bytes);
        f.c_form(want.data() + got.top, ds, a.at(), s1, b.at(), s2, h);
        f.kernel(got.at(), ds, a.at(), s1, b.at(), s2, h);
        ASSERT_TRUE(got.bytes == want) << "height " << h << " kind " << kind;
      }
  }
}

// The AVX2 weighted bodies: the portable blend over the weights where it holds, and beyond them the bytes
// of the SSSE3 bodies, which form the same signed weight pair from the low byte. Destination rows on
// 32-byte boundaries, sources at any alignment.
TEST(PixelAvgVariants, Avx2WeightBodiesMatchTheBlendAndTheSsse3Bodies) {
  if (!Has(kFlagAvx2 | kFlagSsse3)) GTEST_SKIP() << "this processor lacks AVX2";
  struct Form {
    const char* name;
    PixelAvgWeightCoreFn kernel, c_form, ssse3_form;
    int w;
  };
  // The SSSE3 byte-pair body of a width, from its own row list.
  const auto ssse3_body = [](int w) -> PixelAvgWeightCoreFn {
#define H265E_TEST_ROW(name, need, isa, width, kind, ...) \
  if (std::string_view(#isa) == "ssse3" && (width) == w) return &isa::name;
    H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
    return nullptr;
  };
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, isa, width) \
  {#name, &isa::name, &PixelAvgWeightCoreC<width>, ssse3_body(width), width},
      H265E_VARIANT_PIXEL_AVG_WEIGHT_AVX2_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1004);
  // In the blend's range, then out of it: low bytes 65, 128, 200 and 255, and weights whose low byte is
  // 32 or 0.
  const int32_t exact[] = {32, 0, 64, 1, 48, 63, 100, 127, -1, -63};
  const int32_t beyond[] = {65, 128, 200, 255, 288, 256, 1000, -100, -129};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    ASSERT_NE(f.ssse3_form, nullptr) << "no SSSE3 body of this width";
    const int w = f.w;
    for (const int h : {2, 64})
      for (const bool in_range : {true, false})
        for (const int32_t weight : in_range ? std::vector<int32_t>(std::begin(exact), std::end(exact))
                                             : std::vector<int32_t>(std::begin(beyond), std::end(beyond)))
          for (const int kind : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "weight " << weight << " height " << h << " kind " << kind);
            const ptrdiff_t ds = w + 32, s1 = -(w + 3), s2 = w + 13;
            Block a(w, h, s1, 1), b(w, h, s2, 7), got(w, h, ds, 0);
            Paint(a.bytes, kind, false, rng);
            Paint(b.bytes, kind, true, rng);
            Paint(got.bytes, 0, false, rng);
            Bytes want(got.bytes);
            (in_range ? f.c_form : f.ssse3_form)(want.data(), ds, a.at(), s1, b.at(), s2, weight, h);
            f.kernel(got.at(), ds, a.at(), s1, b.at(), s2, weight, h);
            ASSERT_TRUE(got.bytes == want);
          }
    // Only the low byte counts: 288 gives the plain mean and 256 the second source; 65 against 255 and 0
    // limits to 255, and a low byte of 128 makes every pixel 0.
    const uint8_t p1[4] = {255, 10, 0, 200}, p2[4] = {0, 20, 255, 100};
    Block a(w, 2, w, 0), b(w, 2, w, 0), got(w, 2, w, 0);
    for (int i = 0; i < 2 * w; ++i) a.bytes.data()[i] = p1[i % 4], b.bytes.data()[i] = p2[i % 4];
    const struct {
      int32_t weight;
      uint8_t want[4];
    } anchors[] = {{288, {128, 15, 128, 150}}, {256, {0, 20, 255, 100}}, {65, {255, 10, 0, 202}}, {128, {0, 0, 0, 0}}};
    for (const auto& anchor : anchors) {
      f.kernel(got.at(), w, a.at(), w, b.at(), w, anchor.weight, 2);
      for (int i = 0; i < 2 * w; ++i)
        ASSERT_EQ(got.bytes.data()[i], anchor.want[i % 4]) << anchor.weight << " at " << i;
    }
  }
}

struct Avg2Form {
  const char* name;
  uint32_t need;
  PixelAvg2Fn kernel, c_form;
  int w, dst_align;
  bool dispatcher;
};

// The line offsets of the dispatchers' decision, and of the per-alignment loops.
TEST(PixelAvgVariants, CacheDispatchersSplitWhereTheFirstSourceRowLeavesItsLine) {
  const struct {
    int w;
    uintptr_t line, src1, src2;
    bool split;
  } cases[] = {
      {8, 64, 55, 0x1001, false},       {8, 64, 56, 0x2000, false},      {8, 64, 56, 0x2001, true},
      {8, 64, 57, 0x2000, true},        {12, 64, 48, 0x1003, false},     {12, 64, 49, 0x1000, true},
      {16, 32, 15, 0x1001, false},      {16, 32, 16, 0x1008, false},     {16, 32, 16, 0x1004, true},
      {20, 64, 40, 0x1001, false},      {20, 64, 41, 0x1000, true},      {20, 32, 8, 0x1003, false},
      {20, 32, 9, 0x1000, true},        {16, 64, 47, 0x1001, false},     {16, 64, 48, 0x1002, true},
      {16, 64, 64 + 15, 0x1001, false}, {16, 64, 64 + 49, 0x1000, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PixelAvg2CacheSplits(c.w, c.line, 0x4000 + c.src1, c.src2), c.split)
        << "width " << c.w << " line " << c.line << " offset " << c.src1;
}

// Every member and dispatcher against the portable mean: first sources at every offset in a 64-byte
// line (the dispatchers) or a few, second sources in the same plane at small and large distances either
// way or in a buffer of their own at any alignment, strides that keep or change the 16-byte offsets.
// The sixteen-wide SSSE3 form reads the whole aligned 16-byte blocks that hold a row: its source buffers
// end on a 16-byte boundary.
TEST(PixelAvgVariants, TwoSourceAveragesMatchThePlainMeanForEveryPlacement) {
  std::vector<Avg2Form> forms;
#define H265E_TEST_PIXEL_AVG2(name, need, isa, w, dst_align, body) \
  forms.push_back(                                                 \
      {#name, need, &isa::name, &PixelAvg2C<w>, w, dst_align, std::string(#name).find("Cache") != std::string::npos});
  H265E_VARIANT_PIXEL_AVG2_ROWS(H265E_TEST_PIXEL_AVG2)
#undef H265E_TEST_PIXEL_AVG2
  std::mt19937 rng(1101);
  int ran = 0;
  for (const Avg2Form& f : forms) {
    if (!Has(f.need)) {
      std::printf("skipped %s: this processor lacks a set it needs\n", f.name);
      continue;
    }
    SCOPED_TRACE(f.name);
    ++ran;
    const int w = f.w;
    const bool any_height = std::string(f.name) == "PixelAvg2W16Cache64_Ssse3";
    const int block_reads = any_height ? 16 : 1;
    std::vector<int> offsets1 = {0, 1, 5, 8, 13, 31};
    if (f.dispatcher)
      for (int o = 32; o < 64; ++o) offsets1.push_back(o);
    // (same plane, distance or second offset): in the plane, e rows of distance; else own buffer offset.
    const struct {
      bool same_plane;
      int value;
    } seconds[] = {{true, 1},   {true, -1}, {true, 32}, {true, 33}, {true, -31}, {true, 16},
                   {true, 200}, {false, 0}, {false, 1}, {false, 7}, {false, 8},  {false, 15}};
    for (const ptrdiff_t ss : {ptrdiff_t{64}, ptrdiff_t{40}, ptrdiff_t{w + 3}})
      for (const int h : any_height ? std::vector<int>{1, 2, 3} : std::vector<int>{2, 4})
        for (const int off1 : offsets1)
          for (const auto& second : seconds) {
            SCOPED_TRACE(testing::Message() << "stride " << ss << " height " << h << " offset " << off1 << " second "
                                            << (second.same_plane ? "at distance " : "at offset ") << second.value);
            const int rows_span = static_cast<int>((h - 1) * ss + w);
            // Both sources in one plane: the plane holds the lower one at its offset and the other above.
            const int distance = second.same_plane ? second.value : 0;
            const int low = distance < 0 ? -distance : 0;
            const int plane_size = AlignUp(off1 + std::abs(distance) + rows_span, block_reads);
            Bytes plane(static_cast<size_t>(plane_size));
            Paint(plane, 0, false, rng);
            const uint8_t* src1 = plane.data() + off1 + low;
            const uint8_t* src2 = src1 + distance;
            std::unique_ptr<Bytes> own;
            if (!second.same_plane) {
              own = std::make_unique<Bytes>(static_cast<size_t>(AlignUp(second.value + rows_span, block_reads)));
              Paint(*own, 0, false, rng);
              src2 = own->data() + second.value;
            }
            const ptrdiff_t ds = f.dst_align == 1 ? w + 5 : AlignUp(w, f.dst_align) + f.dst_align;
            Block got(w, h, ds, f.dst_align == 1 ? 3 : 0);
            Paint(got.bytes, 0, false, rng);
            Bytes want(got.bytes);
            f.c_form(want.data() + got.top, ds, src1, ss, src2, h);
            f.kernel(got.at(), ds, src1, ss, src2, h);
            ASSERT_TRUE(got.bytes == want);
          }
    // Extremes: 0 and 1, 1 and 2, 254 and 255, 255 and 255.
    const uint8_t p[4] = {0, 1, 254, 255}, q[4] = {1, 2, 255, 255}, mean[4] = {1, 2, 255, 255};
    Block a(w, 2, 32, 0, block_reads > 1 ? 32 - w : 0), b(w, 2, 32, 0, block_reads > 1 ? 32 - w : 0);
    for (size_t i = 0; i < a.bytes.size(); ++i) a.bytes.data()[i] = p[i % 4], b.bytes.data()[i] = q[i % 4];
    Block got(w, 2, 32, 0);
    f.kernel(got.at(), 32, a.at(), 32, b.at(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(got.at()[y * 32 + x], mean[x % 4]);
  }
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace ovx_h265e
