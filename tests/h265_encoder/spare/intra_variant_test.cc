// The fixed-mode 16x16 angular predictors against the portable angular predictor. The neighbour array a
// kernel gets is a heap block of exactly its corner and above row (indices 0 to 32), so a read of a left
// sample or past the row is caught; the destination is exact too, starts as noise, and must equal the
// portable predictor's bytes, the gaps between rows included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/spare/intra_variants.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

bool Has(uint32_t need) { return (SpareKernelFlags(ovx_engine::DetectCpu()) & need) == need; }

struct Form {
  const char* name;
  uint32_t need;
  IntraPredFn kernel;
  int mode;
};

std::vector<Form> Forms() {
  std::vector<Form> forms;
#define H265E_TEST_INTRA_ROW(name, need, isa, mode) forms.push_back({#name, need, &isa::name, mode});
  H265E_VARIANT_INTRA_ANGULAR_ROWS(H265E_TEST_INTRA_ROW)
#undef H265E_TEST_INTRA_ROW
  return forms;
}

// Neighbour content: random, all 0, all 255, alternating 0 and 255 (the largest differences between the
// two samples of a pair), or a single 255 among zeros.
uint8_t Sample(int kind, int i, std::mt19937& rng) {
  switch (kind) {
    case 1:
      return 0;
    case 2:
      return 255;
    case 3:
      return i & 1 ? 255 : 0;
    case 4:
      return i == 9 ? 255 : 0;
    default:
      return static_cast<uint8_t>(rng());
  }
}

TEST(IntraAngularVariants, FixedModeRowsMatchThePortablePredictor) {
  std::mt19937 rng(1105);
  for (const Form& f : Forms()) {
    if (!Has(f.need)) {
      std::printf("%s skipped: this processor lacks AVX2\n", f.name);
      continue;
    }
    SCOPED_TRACE(f.name);
    for (const ptrdiff_t stride : {ptrdiff_t{16}, ptrdiff_t{19}, ptrdiff_t{-35}})
      for (int kind = 0; kind < 5; ++kind)
        for (int round = 0; round < (kind == 0 ? 40 : 1); ++round) {
          uint8_t full[65];
          for (int i = 0; i < 65; ++i) full[i] = Sample(kind, i, rng);
          // Only the corner and the above row: a read of a left sample leaves the block.
          std::vector<uint8_t> above(full, full + 33);
          // Only mode 25 depends on the corner; the others must give the same block with any corner.
          if (f.mode != 25) above[0] = static_cast<uint8_t>(full[0] ^ 0x5A);
          const size_t span = static_cast<size_t>(15 * std::abs(stride) + 16);
          std::vector<uint8_t> got(span), want(span);
          for (auto& b : got) b = static_cast<uint8_t>(rng());
          want = got;
          const ptrdiff_t top = stride < 0 ? 15 * -stride : 0;
          IntraAngularC<16>(want.data() + top, stride, full, f.mode, 0);
          // The mode and the filter flag are ignored: pass others.
          f.kernel(got.data() + top, stride, above.data(), 2, 1);
          ASSERT_EQ(got, want) << "stride " << stride << " kind " << kind;
          if (kind == 1 || kind == 2) {
            ASSERT_EQ(want[static_cast<size_t>(top)], full[1]);
          }
        }
  }
}

// The portable predictor at rows that the formula fixes by hand, so that the comparison above rests on
// known values: whole-sample rows copy the reference row, and mode 28's last row is the pair mean.
TEST(IntraAngularVariants, PortablePredictorAnchors) {
  uint8_t nb[65];
  std::mt19937 rng(1106);
  for (auto& v : nb) v = static_cast<uint8_t>(rng());
  uint8_t block[256];
  IntraAngularC<16>(block, 16, nb, 25, 0);
  EXPECT_EQ(std::memcmp(block + 15 * 16, nb, 16), 0);
  IntraAngularC<16>(block, 16, nb, 27, 0);
  EXPECT_EQ(std::memcmp(block + 15 * 16, nb + 2, 16), 0);
  IntraAngularC<16>(block, 16, nb, 28, 0);
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(block[15 * 16 + x], (nb[x + 3] + nb[x + 4] + 1) >> 1) << x;
    EXPECT_EQ(block[x], (27 * nb[x + 1] + 5 * nb[x + 2] + 16) >> 5) << x;
  }
}

}  // namespace
}  // namespace ovx_h265e
