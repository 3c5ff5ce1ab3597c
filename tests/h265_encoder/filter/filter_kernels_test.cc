// The vector kernels of the in-loop filters give the plain kernels' results.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "h265_encoder/filter/deblock.h"
#include "h265_encoder/filter/filter_kernels.h"
#include "h265_encoder/filter/sao.h"

namespace ovx_h265e {
namespace {

// Feeds the plain and the SSE4.1 kernels the same seeded random input and demands equal output.
// The luma edge kernels filter two copies of one block, which are then compared whole. The SAO
// kernels gather sums, counts and sign rows from a random sample block, and these are compared
// kernel by kernel. Both tests skip themselves when the processor lacks the instructions.
bool HasSse41() { return __builtin_cpu_supports("sse4.1") != 0; }

TEST(FilterKernels, LumaEdgeSse4EqualsThePlainKernel) {
  if (!HasSse41()) GTEST_SKIP() << "no SSE4.1 on this processor";
  std::mt19937 rng(3);
  for (int trial = 0; trial < 40000; ++trial) {
    const bool vertical = trial & 1;
    std::array<uint8_t, 16 * 16> a{};
    // Most trials use a spread of 1 to 8 levels, since the edge filter acts on nearly flat sides
    // and leaves strong texture alone.
    const int base = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % (trial % 4 == 0 ? 255 : 8));
    for (auto& v : a)
      v = static_cast<uint8_t>(std::clamp(base - spread / 2 + static_cast<int>(rng() % spread), 0, 255));
    // The whole 16x16 copy is compared later, so a write beside the edge shows up too.
    auto b = a;
    const ptrdiff_t stride = 16;
    const ptrdiff_t across = vertical ? 1 : stride, along = vertical ? stride : 1;
    // The first Q sample: column 8 from row 4 for a vertical edge, row 4 from column 4 for a
    // horizontal one. Four samples stay free on the P side.
    uint8_t* qa = vertical ? &a[4 * 16 + 8] : &a[4 * 16 + 4];
    uint8_t* qb = vertical ? &b[4 * 16 + 8] : &b[4 * 16 + 4];
    uint8_t bs0 = static_cast<uint8_t>(rng() % 3), bs1 = static_cast<uint8_t>(rng() % 3);
    if (bs0 == 0 && bs1 == 0) bs1 = 1;
    const auto qp_p = static_cast<int8_t>(rng() % 52), qp_q = static_cast<int8_t>(rng() % 52);
    const int beta = static_cast<int>(rng() % 13) - 6, tc = static_cast<int>(rng() % 13) - 6;
    const int prot = static_cast<int>(rng() % 3);
    DeblockLumaEdge_C(qa - across, qa, bs0, bs1, qp_p, qp_q, across, along, beta, tc, prot == 1, prot == 2);
    (vertical ? sse41::DeblockLumaVerEdge : sse41::DeblockLumaHorEdge)(qb - across, qb, bs0, bs1, qp_p, qp_q, across,
                                                                       along, beta, tc, prot == 1, prot == 2);
    ASSERT_EQ(a, b) << "trial " << trial;
  }
}

TEST(FilterKernels, SaoStatisticsSse4EqualThePlainKernels) {
  if (!HasSse41()) GTEST_SKIP() << "no SSE4.1 on this processor";
  std::mt19937 rng(8);
  // Both tables must keep one order, because the checks below pick out E1 and E2 by their index, 1
  // and 2.
  const SaoStatsKernel plain[5] = {SaoStatsE0_C, SaoStatsE1_C, SaoStatsE2_C, SaoStatsE3_C, SaoStatsBo_C};
  const SaoStatsKernel vec[5] = {sse41::SaoStatsE0, sse41::SaoStatsE1, sse41::SaoStatsE2, sse41::SaoStatsE3,
                                 sse41::SaoStatsBo};
  constexpr int kStride = 74;
  for (int trial = 0; trial < 3000; ++trial) {
    // A deblocked copy with its margin and the tail the vector kernels may read.
    std::vector<uint8_t> copy(kStride * kStride + 16);
    const int levels = 1 + static_cast<int>(rng() % (trial % 3 == 0 ? 3 : 256));
    // Spreads the levels over the byte range: three levels give 0, 127 and 254. Few levels make
    // equal neighbours common, and max keeps one level from dividing by zero.
    for (auto& v : copy) v = static_cast<uint8_t>(rng() % levels * (255 / std::max(1, levels - 1)));
    std::vector<int16_t> diff(64 * 64);
    for (auto& d : diff) d = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    // The caller starts a class one column or one row in at the picture's left or top edge, with the width or
    // height one less; the difference block stays exactly 64 x 64.
    const int left = static_cast<int>(rng() % 2), top = static_cast<int>(rng() % 2);
    // Zero is a possible size, so empty blocks are covered as well.
    const int width = static_cast<int>(rng() % (64 - left)), height = static_cast<int>(rng() % (64 - top));
    const uint8_t* rec = copy.data() + (10 + top) * kStride + 10 + left;
    const int16_t* d = diff.data() + top * 64 + left;
    for (int k = 0; k < 5; ++k) {
      std::array<int32_t, 33> sums_a{}, sums_b{}, counts_a{}, counts_b{};
      // The kernels receive up + 1, which keeps entry -1 of the sign row inside the array.
      alignas(16) int8_t up_a[96], up_b[96], spare_a[96], spare_b[96];
      for (int i = 0; i < 96; ++i) up_a[i] = up_b[i] = static_cast<int8_t>(static_cast<int>(rng() % 3) - 1);
      for (int i = 0; i < 96; ++i) spare_a[i] = spare_b[i] = 0;
      plain[k](d, rec, kStride, up_a + 1, spare_a, width, height, sums_a.data(), counts_a.data());
      vec[k](d, rec, kStride, up_b + 1, spare_b, width, height, sums_b.data(), counts_b.data());
      ASSERT_EQ(sums_a, sums_b) << "kernel " << k << " trial " << trial;
      ASSERT_EQ(counts_a, counts_b) << "kernel " << k << " trial " << trial;
      // Every sign entry the plain kernel leaves is left alike (the E1 vector kernel may write past the width).
      const int n = k == 1 ? width : 96 - 2;
      for (int i = 0; i < n; ++i) ASSERT_EQ(up_a[i], up_b[i]) << "kernel " << k << " entry " << i;
      // The second sign buffer is compared for E2 alone.
      for (int i = 0; i < (k == 2 ? 96 : 0); ++i) ASSERT_EQ(spare_a[i], spare_b[i]) << "kernel " << k << " entry " << i;
    }
  }
}

}  // namespace
}  // namespace ovx_h265e
