#include "simd/isa.h"

#include <gtest/gtest.h>

namespace ovx::simd {
namespace {

TEST(Isa, TiersAreCumulativeAndBoundedByTheMachine) {
  ovx_engine::CpuInfo machine;
  machine.mmx = machine.mmx2 = machine.sse = machine.sse2 = machine.sse3 = machine.ssse3 = true;
  machine.sse41 = machine.sse42 = machine.popcnt = machine.avx = true;  // no AVX2
  machine.xop = true;

  const auto c = CpuUpTo(Isa::kC, machine);
  EXPECT_FALSE(Supports(c, Isa::kSse2));
  EXPECT_TRUE(Supports(c, Isa::kC));

  const auto ssse3 = CpuUpTo(Isa::kSsse3, machine);
  EXPECT_TRUE(Supports(ssse3, Isa::kSse2));
  EXPECT_TRUE(Supports(ssse3, Isa::kSsse3));
  EXPECT_FALSE(Supports(ssse3, Isa::kSse41));
  EXPECT_FALSE(Supports(ssse3, Isa::kXop));

  const auto top = CpuUpTo(Isa::kAvx512, machine);
  EXPECT_TRUE(Supports(top, Isa::kAvx));
  EXPECT_FALSE(Supports(top, Isa::kAvx2));  // the machine lacks it
  EXPECT_FALSE(Supports(top, Isa::kAvx512));
}

TEST(Isa, NamesAreDistinct) {
  EXPECT_EQ(IsaName(Isa::kSse41), "sse4.1");
  EXPECT_NE(IsaName(Isa::kMmx), IsaName(Isa::kMmx2));
}

}  // namespace
}  // namespace ovx::simd
