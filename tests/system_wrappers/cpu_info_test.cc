#include "system_wrappers/cpu_info.h"

#include <gtest/gtest.h>

namespace ovx_engine {
namespace {

TEST(CpuInfo, FeaturesFormAChain) {
  const CpuInfo& cpu = DetectCpu();
  // SSE2 is the floor of every build.
  EXPECT_TRUE(cpu.sse2);
  // A set is only reported with the sets it extends.
  EXPECT_TRUE(!cpu.ssse3 || cpu.sse3);
  EXPECT_TRUE(!cpu.sse41 || cpu.ssse3);
  EXPECT_TRUE(!cpu.avx2 || cpu.avx);
  EXPECT_TRUE(!cpu.avx512bw || cpu.avx512f);
  EXPECT_GE(cpu.logical_processors, 1);
  EXPECT_GE(cpu.physical_cores, 1);  // this system says how many cores it has
  EXPECT_FALSE(cpu.vendor.empty());
  EXPECT_EQ(&cpu, &DetectCpu());
}

TEST(CpuInfo, BaselineHasNoSimd) {
  const CpuInfo c = CpuInfo::Baseline();
  EXPECT_FALSE(c.sse2);
  EXPECT_FALSE(c.avx2);
}

}  // namespace
}  // namespace ovx_engine
