/*
 * Feeds hand-set CpuInfo flags to two separate questions: which tiers remain once CpuUpTo cuts a
 * machine down to a ceiling, and whether SupportsBuild finds the extensions that code compiled for
 * a tier may use. The second test turns flags on in steps, so its checks depend on their order.
 */
#include "simd/isa.h"

#include <gtest/gtest.h>

namespace ovx::simd {
namespace {

TEST(Isa, TiersAreCumulativeAndBoundedByTheMachine) {
  ovx_engine::CpuInfo machine;
  machine.mmx = machine.mmx2 = machine.sse = machine.sse2 = machine.sse3 = machine.ssse3 = true;
  machine.sse41 = machine.sse42 = machine.popcnt = machine.avx = true;  // no AVX2
  // Set so that the missing XOP at the SSSE3 ceiling below comes from the cut, not from the
  // machine.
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

TEST(Isa, ABuildNeedsWhatItsCompilerMayUse) {
  ovx_engine::CpuInfo cpu;
  cpu.mmx = cpu.mmx2 = cpu.sse = cpu.sse2 = cpu.sse3 = cpu.ssse3 = cpu.sse41 = cpu.sse42 = true;
  cpu.avx = cpu.avx2 = true;  // no POPCNT, BMI1, BMI2 or LZCNT
  EXPECT_TRUE(SupportsBuild(cpu, Isa::kAvx));
  // Fails though the higher AVX tier just passed: build needs do not simply accumulate from tier
  // to tier.
  EXPECT_FALSE(SupportsBuild(cpu, Isa::kSse42));
  EXPECT_FALSE(SupportsBuild(cpu, Isa::kAvx2));
  cpu.popcnt = cpu.bmi1 = cpu.bmi2 = true;
  EXPECT_TRUE(SupportsBuild(cpu, Isa::kSse42));
  EXPECT_FALSE(SupportsBuild(cpu, Isa::kAvx2));  // still no LZCNT
  cpu.lzcnt = true;
  EXPECT_TRUE(SupportsBuild(cpu, Isa::kAvx2));
  EXPECT_FALSE(SupportsBuild(cpu, Isa::kAvx512));
  // AVX-512 code may use AVX2 anywhere (256-bit inserts and extractions beside the 512-bit body).
  cpu.avx512f = cpu.avx512bw = cpu.avx512dq = cpu.avx512vl = true;
  EXPECT_TRUE(SupportsBuild(cpu, Isa::kAvx512));
  // The AVX-512 flags stay set, so this one alone decides.
  cpu.avx2 = false;
  EXPECT_FALSE(SupportsBuild(cpu, Isa::kAvx512));
}

TEST(Isa, NamesAreDistinct) {
  EXPECT_EQ(IsaName(Isa::kSse41), "sse4.1");
  EXPECT_NE(IsaName(Isa::kMmx), IsaName(Isa::kMmx2));
}

}  // namespace
}  // namespace ovx::simd
