// Every kernel variant against its portable form, on random and extreme blocks in buffers of exactly the
// bytes the block spans, with packed, padded, unequal and upward strides and unaligned pointers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string_view>
#include <type_traits>
#include <vector>

#include "h265_encoder/threads/sync.h"
#include "h265_encoder/variants/variant_rows.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

struct SadRow {
  const char* name;
  uint32_t need;
  PixelCmpFn kernel, c_form;
  int w, h;
};

// A block of h rows of w pixels, |stride| bytes apart (upwards for a negative stride), in a heap buffer
// that ends at the last pixel of the block and starts `offset` bytes before its first row. Bytes between
// the rows are noise that no kernel may count.
class Block {
 public:
  Block(int w, int h, ptrdiff_t stride, int offset)
      : stride_(stride),
        size_(static_cast<size_t>(offset) + static_cast<size_t>((h - 1) * std::abs(stride) + w)),
        buf_(new uint8_t[size_]),
        w_(w),
        h_(h) {
    top_ = buf_.get() + offset + (stride < 0 ? (h - 1) * -stride : 0);
  }
  // fill: 0 random, 1 all 0, 2 all 255, 3 alternating 0 / 255; the gaps are always random.
  void Fill(int fill, std::mt19937& rng) {
    for (size_t i = 0; i < size_; ++i) buf_[i] = static_cast<uint8_t>(rng());
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        uint8_t& p = top_[y * stride_ + x];
        if (fill == 1) p = 0;
        if (fill == 2) p = 255;
        if (fill == 3) p = static_cast<uint8_t>((x + y) & 1 ? 255 : 0);
      }
  }
  const uint8_t* top() const { return top_; }
  ptrdiff_t stride() const { return stride_; }

 private:
  ptrdiff_t stride_;
  size_t size_;
  std::unique_ptr<uint8_t[]> buf_;
  int w_, h_;
  uint8_t* top_;
};

std::vector<SadRow> SadRows() {
  std::vector<SadRow> rows;
#define H265E_TEST_SAD_ROW(name, need, c_form, w, h) rows.push_back({#name, need, &name, c_form, w, h});
  H265E_VARIANT_SAD_ROWS(H265E_TEST_SAD_ROW)
#undef H265E_TEST_SAD_ROW
  return rows;
}

TEST(VariantKernels, SadRowsGiveTheirPortableSums) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::mt19937 rng(39);
  int run = 0, skipped = 0;
  for (const SadRow& r : SadRows()) {
    if ((machine & r.need) != r.need) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE(r.name);
    const int w = r.w, h = r.h;
    // (stride1, stride2, offset1, offset2): packed, padded and unequal, upward, unaligned.
    const struct {
      ptrdiff_t s1, s2;
      int o1, o2;
    } layouts[] = {
        {w, w, 0, 0}, {w + 13, 2 * w + 5, 1, 7}, {-(w + 3), w + 1, 3, 0}, {w + 32, -(w + 64), 0, 5}, {-w, -w, 31, 17},
    };
    // (fill1, fill2): random pairs, the largest sum in both orders, equal extremes, alternating.
    const int fills[][2] = {{0, 0}, {0, 0}, {0, 0}, {1, 2}, {2, 1}, {2, 2}, {3, 0}, {3, 1}};
    for (const auto& l : layouts) {
      Block a(w, h, l.s1, l.o1), b(w, h, l.s2, l.o2);
      for (const auto& f : fills) {
        a.Fill(f[0], rng);
        b.Fill(f[1], rng);
        const uint32_t want = r.c_form(a.top(), a.stride(), b.top(), b.stride());
        ASSERT_EQ(r.kernel(a.top(), a.stride(), b.top(), b.stride()), want) << "strides " << l.s1 << ", " << l.s2;
        ASSERT_EQ(r.kernel(b.top(), b.stride(), a.top(), a.stride()), want) << "exchanged";
        if (f[0] * f[1] == 2) {
          ASSERT_EQ(want, 255u * static_cast<uint32_t>(w * h));
        }
        if (f[0] == f[1] && f[0] != 0) {
          ASSERT_EQ(want, 0u);
        }
      }
      // One block against itself.
      ASSERT_EQ(r.kernel(a.top(), a.stride(), a.top(), a.stride()), 0u);
    }
    ++run;
  }
  if (skipped) std::printf("%d SAD variants skipped: this machine lacks their instruction sets\n", skipped);
  ASSERT_GT(run + skipped, 0);
  if (run == 0) GTEST_SKIP() << "this machine has none of the SAD variants' instruction sets";
}

struct SadXRow {
  const char* name;
  uint32_t need;
  PixelCmpX3Fn x3, x3_c;
  PixelCmpX4Fn x4, x4_c;
  int w, h;
  bool aligned_source;
};

std::vector<SadXRow> SadXRows() {
  std::vector<SadXRow> rows;
  const auto add = [&rows](const char* name, uint32_t need, auto kernel, auto c_form, int w, int h) {
    const bool sse3 = std::string_view(name).ends_with("_Sse3");
    if constexpr (std::is_same_v<decltype(kernel), PixelCmpX3Fn>)
      rows.push_back({name, need, kernel, c_form, nullptr, nullptr, w, h, sse3});
    else
      rows.push_back({name, need, nullptr, nullptr, kernel, c_form, w, h, sse3});
  };
#define H265E_TEST_SADX_ROW(name, need, c_form, w, h, n) \
  add(#name, need, static_cast<PixelCmpX##n##Fn>(&name), static_cast<PixelCmpX##n##Fn>(c_form), w, h);
  H265E_VARIANT_SADX_ROWS(H265E_TEST_SADX_ROW)
#undef H265E_TEST_SADX_ROW
  return rows;
}

// Three or four candidates of one shared stride against a source block with rows 64 bytes apart, in a
// buffer that ends at its last pixel. Each form writes exactly its results: a three-candidate form leaves
// the fourth element alone.
TEST(VariantKernels, MultiCandidateSadRowsGiveTheirPortableSums) {
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  std::mt19937 rng(3939);
  int run = 0, skipped = 0;
  for (const SadXRow& r : SadXRows()) {
    if ((machine & r.need) != r.need) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE(r.name);
    const int w = r.w, h = r.h, n = r.x3 ? 3 : 4;
    const size_t src_size = static_cast<size_t>(kSourceStride * (h - 1) + w);
    // 16 leading bytes: the source starts on a 16-byte boundary or, where allowed, one byte after it.
    const auto free_aligned = [](uint8_t* p) { ::operator delete (p, std::align_val_t{16}); };
    const std::unique_ptr<uint8_t, decltype(free_aligned)> src_buf(
        static_cast<uint8_t*>(::operator new (src_size + 16, std::align_val_t{16})), free_aligned);
    for (const int src_off : {16, 1}) {
      if (r.aligned_source && src_off != 16) continue;
      uint8_t* src = src_buf.get() + src_off;
      for (const ptrdiff_t stride : {ptrdiff_t{w}, ptrdiff_t{w + 13}, ptrdiff_t{-(w + 3)}, ptrdiff_t{0}}) {
        std::vector<std::unique_ptr<Block>> cand;
        for (int k = 0; k < n; ++k) cand.push_back(std::make_unique<Block>(w, h, stride, k * 5 % 7));
        const int fills[][2] = {{0, 0}, {0, 0}, {1, 2}, {2, 1}, {3, 0}};
        for (const auto& f : fills) {
          for (size_t i = 0; i < src_size; ++i)
            src[i] = static_cast<uint8_t>(f[0] == 0 ? rng() : f[0] == 1 ? 0 : f[0] == 2 ? 255 : i & 1 ? 255 : 0);
          for (int k = 0; k < n; ++k) cand[static_cast<size_t>(k)]->Fill(k == 1 ? f[0] : f[1], rng);
          int32_t want[4] = {}, got[4] = {0, 0, 0, 0x5a5a5a5a};
          if (n == 3) {
            r.x3_c(src, cand[0]->top(), cand[1]->top(), cand[2]->top(), stride, want);
            r.x3(src, cand[0]->top(), cand[1]->top(), cand[2]->top(), stride, got);
            ASSERT_EQ(got[3], 0x5a5a5a5a) << "a fourth result written";
          } else {
            r.x4_c(src, cand[0]->top(), cand[1]->top(), cand[2]->top(), cand[3]->top(), stride, want);
            r.x4(src, cand[0]->top(), cand[1]->top(), cand[2]->top(), cand[3]->top(), stride, got);
          }
          for (int k = 0; k < n; ++k) ASSERT_EQ(got[k], want[k]) << "candidate " << k << ", stride " << stride;
          if (f[0] * f[1] == 2) {
            ASSERT_EQ(want[0], 255 * w * h);
          }
        }
      }
    }
    ++run;
  }
  if (skipped) std::printf("%d multi-candidate SAD variants skipped: this machine lacks their sets\n", skipped);
  ASSERT_GT(run + skipped, 0);
  if (run == 0) GTEST_SKIP() << "this machine has none of the multi-candidate variants' instruction sets";
}

}  // namespace
}  // namespace ovx_h265e
