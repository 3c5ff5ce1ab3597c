#include "system_wrappers/cpu_features.h"

#include <gtest/gtest.h>

namespace {

using namespace ovx_engine;

TEST(CPUFeatures, WordFollowsTheDescription) {
  CpuInfo cpu = CpuInfo::Baseline();
  EXPECT_EQ(CPUFeatures::FeatureWord(cpu), 0u);
  cpu.sse = cpu.sse2 = true;
  EXPECT_EQ(CPUFeatures::FeatureWord(cpu), kFeatureSse | kFeatureSse2);
  cpu.avx2 = true;  // without avx: the OS may not save YMM for one but not the other; each bit stands alone
  EXPECT_EQ(CPUFeatures::FeatureWord(cpu), 11u);
  EXPECT_EQ(CPUFeatures::CheckSIMDSupport(), CPUFeatures::FeatureWord(DetectCpu()));
  EXPECT_TRUE(CPUFeatures::HasFeature2());  // SSE2 is the floor of every build
  EXPECT_EQ(CPUFeatures::HasAvx2(), DetectCpu().avx2);
  EXPECT_EQ(CPUFeatures::GetCpuBrand(), DetectCpu().brand);
}

TEST(CpuWrapper, CountsAreConsistent) {
  EXPECT_GE(CpuWrapper::DetectNumberOfCores(), 1);
  uint32_t physical = 0, logical = 0;
  if (CpuWrapper::GetProcessorCounts(physical, logical)) {
    EXPECT_GE(physical, 1u);
    EXPECT_GE(logical, physical);
  }
  // Asked again, the same answer.
  uint32_t physical2 = 0, logical2 = 0;
  if (CpuWrapper::GetProcessorCounts(physical2, logical2)) {
    EXPECT_EQ(logical2, logical);
  }
}

}  // namespace
