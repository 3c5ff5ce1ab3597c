#pragma once
// The engine's processor facts: processor counts and a small feature word for the image-processing kernels
// and the hardware-encoder decision. The word is mapped from the one CpuInfo detector.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "system_wrappers/cpu_info.h"

namespace ovx_engine {

inline constexpr uint32_t kFeatureSse = 1, kFeatureSse2 = 2, kFeatureAvx = 4, kFeatureAvx2 = 8;

class CPUFeatures {
 public:
  // The feature word of a CPU description (sets the OS does not save the registers of are already absent).
  static uint32_t FeatureWord(const CpuInfo& cpu);
  // Detects once and logs the platform, the brand and the word; later calls answer from the cache.
  static uint32_t CheckSIMDSupport();
  static bool HasFeature1() { return CheckSIMDSupport() & kFeatureSse; }
  static bool HasFeature2() { return CheckSIMDSupport() & kFeatureSse2; }
  static bool HasAvx() { return CheckSIMDSupport() & kFeatureAvx; }
  static bool HasAvx2() { return CheckSIMDSupport() & kFeatureAvx2; }
  static std::string GetCpuBrand();
};

class CpuWrapper {
 public:
  static int32_t DetectNumberOfCores();
  // False (outputs untouched) when the system does not say.
  static bool GetProcessorCounts(uint32_t& physical_cores, uint32_t& logical_processors);
};

using DisplayAdapterTable = std::unordered_map<std::string, std::string>;  // adapter name -> driver version

class SysInfoGetWindows {
 public:
  // Fills the operating-system name and the display adapters from the system's management interface;
  // both stay empty where there is none.
  static void GetSysInfo(std::string& os_name, DisplayAdapterTable& adapters);
};

// Collected on first use and kept: nothing is asked of the system while the library loads.
const std::string& OperatingSystemName();
const DisplayAdapterTable& DisplayAdapters();

}  // namespace ovx_engine
