// The nine-mode 8x8 intra row against its C form on exact-size buffers, and the C form's predictions and
// choices on worked inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>

#include "h264_encoder/spare/spare_intra_kernels.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

// `bytes` bytes on a 64-byte boundary (plus `offset`), ending at the end of the allocation.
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

constexpr size_t kEdgeBytes = 33, kSourceBytes = 16 * 7 + 8, kReconBytes = 32 * 7 + 8;

struct Call {
  uint32_t result;
  uint16_t costs[9];
  uint8_t rec[kReconBytes];
};

// One call on exact-size buffers; the reconstruction starts as 0xA5 so that stray writes show.
Call CallOn(IntraSadX9Fn f, const uint8_t* edge, const uint8_t* src, const uint16_t* bits, size_t bits_offset) {
  Bytes e(kEdgeBytes, 0), s(kSourceBytes, 3), r(kReconBytes, 5), b(18, bits_offset), c(18, 0);
  std::memcpy(e.data, edge, kEdgeBytes);
  std::memcpy(s.data, src, kSourceBytes);
  std::memcpy(b.data, bits, 18);
  std::memset(r.data, 0xA5, kReconBytes);
  Call out;
  out.result =
      f(s.data, r.data, e.data, reinterpret_cast<const uint16_t*>(b.data), reinterpret_cast<uint16_t*>(c.data));
  std::memcpy(out.costs, c.data, 18);
  std::memcpy(out.rec, r.data, kReconBytes);
  return out;
}

// Edges with the standard's end copies, and with arbitrary ends; sources random, flat, and equal to a mode.
TEST(H264eSpareIntraX9, AvxRowMatchesItsCForm) {
  if (!ovx::simd::Supports(ovx_engine::DetectCpu(), ovx::simd::Isa::kAvx))
    GTEST_SKIP() << "AvcIntraSadX98x8_Avx: this processor lacks avx";
  std::mt19937 rng(88);
  for (int t = 0; t < 3000; ++t) {
    uint8_t edge[kEdgeBytes], src[kSourceBytes];
    const int kind = t % 5;
    for (auto& v : edge) v = static_cast<uint8_t>(kind == 1 ? 200 : kind == 2 ? rng() % 4 + 126 : rng());
    if (t % 3 != 0) edge[6] = edge[7], edge[32] = edge[31];
    for (auto& v : src) v = static_cast<uint8_t>(kind == 1 ? 200 : kind == 3 ? 255 : rng());
    uint16_t bits[9];
    for (auto& b : bits) b = static_cast<uint16_t>(t % 4 == 0 ? 9 : t % 4 == 1 ? rng() % 16448 : rng() % 4);
    const Call want = CallOn(&AvcIntraSadX98x8_C, edge, src, bits, 0);
    if (kind == 4) {  // the source becomes the winner's prediction: its SAD is then 0
      for (int y = 0; y < 8; ++y) std::memcpy(src + 16 * y, want.rec + 32 * y, 8);
    }
    const Call c = kind == 4 ? CallOn(&AvcIntraSadX98x8_C, edge, src, bits, 0) : want;
    const Call got = CallOn(&avx::AvcIntraSadX98x8_Avx, edge, src, bits, 2 * (t % 2));
    ASSERT_EQ(got.result, c.result) << "try " << t;
    ASSERT_EQ(std::memcmp(got.costs, c.costs, 18), 0) << "try " << t;
    ASSERT_EQ(std::memcmp(got.rec, c.rec, kReconBytes), 0) << "try " << t;
  }
}

// A flat block on a flat edge: every SAD 0, so the bit costs choose, the lowest mode among equals.
TEST(H264eSpareIntraX9, FlatBlocksAreChosenByBitCost) {
  uint8_t edge[kEdgeBytes], src[kSourceBytes];
  std::memset(edge, 90, sizeof edge);
  std::memset(src, 90, sizeof src);
  const struct {
    uint16_t bits[9];
    uint32_t want;
  } cases[] = {
      {{9, 9, 9, 9, 9, 9, 9, 9, 9}, 0u << 16 | 9},
      {{9, 9, 9, 2, 9, 9, 9, 2, 9}, 3u << 16 | 2},
      {{3, 9, 9, 9, 9, 9, 9, 9, 3}, 0u << 16 | 3},
      {{9, 9, 9, 9, 9, 9, 9, 9, 2}, 8u << 16 | 2},
  };
  for (const auto& k : cases) {
    const Call c = CallOn(&AvcIntraSadX98x8_C, edge, src, k.bits, 0);
    EXPECT_EQ(c.result, k.want);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(c.rec[32 * y + 3], 90);
    EXPECT_EQ(c.rec[32 + 8], 0xA5);  // only the block is written
  }
  std::memset(edge, 0, sizeof edge);
  std::memset(src, 255, sizeof src);
  const uint16_t zero[9] = {};
  const Call c = CallOn(&AvcIntraSadX98x8_C, edge, src, zero, 0);
  EXPECT_EQ(c.result, 16320u);
  for (uint16_t cost : c.costs) EXPECT_EQ(cost, 16320);
}

// The ends of the edge enter one sample each: e[32] the last diagonal down-left sample, e[6] the four
// horizontal-up samples with x + 2y = 13.
TEST(H264eSpareIntraX9, EdgeEndsReachOnlyTheirSamples) {
  std::mt19937 rng(5);
  uint8_t edge[kEdgeBytes], src[kSourceBytes] = {};
  for (auto& v : edge) v = static_cast<uint8_t>(rng());
  const auto prediction = [&](int mode, const uint8_t* e) {
    uint16_t bits[9];
    for (int m = 0; m < 9; ++m) bits[m] = m == mode ? 0 : 16000;
    // A source equal to the mode's prediction would do; a zero source with the others priced out suffices.
    return CallOn(&AvcIntraSadX98x8_C, e, src, bits, 0);
  };
  uint8_t changed[kEdgeBytes];
  std::memcpy(changed, edge, sizeof edge);
  changed[32] = static_cast<uint8_t>(edge[32] + 100);
  changed[6] = static_cast<uint8_t>(edge[6] + 100);
  changed[3] = static_cast<uint8_t>(edge[3] + 1);
  int checked = 0;
  for (int mode = 0; mode < 9; ++mode) {
    const Call a = prediction(mode, edge), b = prediction(mode, changed);
    if ((a.result >> 16) != static_cast<uint32_t>(mode)) continue;  // the zero source chose another mode
    ++checked;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool reached = (mode == 3 && x == 7 && y == 7) || (mode == 8 && x + 2 * y == 13);
        EXPECT_EQ(a.rec[32 * y + x] != b.rec[32 * y + x], reached) << "mode " << mode << " x " << x << " y " << y;
      }
    }
  }
  EXPECT_EQ(checked, 9);
}

}  // namespace
}  // namespace ovx_h264e
