/*
 * Gathers facts about the processor and system on first use and answers later queries from memory.
 * The instruction set mask is cached in an atomic word, with a reserved value meaning not yet
 * computed. Core count, system name and display adapters live in function-local statics instead.
 */
#include "system_wrappers/cpu_features.h"

#include <atomic>
#include <mutex>

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

// A real mask equal to this value would be recomputed and logged on every call.
constexpr uint32_t kNotDetected = 0xFFFFFFFF;
std::atomic<uint32_t> g_feature_word{kNotDetected};

struct SystemFacts {
  std::string os_name;
  DisplayAdapterTable adapters;
};
// Both accessors at the end share this one query; concurrent first callers wait until it finishes.
const SystemFacts& Facts() {
  static const SystemFacts facts = [] {
    SystemFacts f;
    SysInfoGetWindows::GetSysInfo(f.os_name, f.adapters);
    return f;
  }();
  return facts;
}

}  // namespace

uint32_t CPUFeatures::FeatureWord(const CpuInfo& cpu) {
  return (cpu.sse ? kFeatureSse : 0) | (cpu.sse2 ? kFeatureSse2 : 0) | (cpu.avx ? kFeatureAvx : 0) |
         (cpu.avx2 ? kFeatureAvx2 : 0);
}

uint32_t CPUFeatures::CheckSIMDSupport() {
  // Threads racing through the first call may each build and log the mask, as no lock is held.
  uint32_t word = g_feature_word.load();
  if (word != kNotDetected) return word;
  const CpuInfo& cpu = DetectCpu();
  if (cpu.vendor == "GenuineIntel") OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "CPU platform: Intel");
  if (cpu.vendor == "AuthenticAMD") OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "CPU platform: AMD");
  if (!cpu.brand.empty()) OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "CPU specification:%s", cpu.brand.c_str());
  word = FeatureWord(cpu);
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "support instruction set mask:%u", word);
  g_feature_word = word;
  return word;
}

std::string CPUFeatures::GetCpuBrand() { return DetectCpu().brand; }

int32_t CpuWrapper::DetectNumberOfCores() {
  static const int32_t cores = [] {
    // A count of zero or below becomes 1.
    const int32_t n = DetectCpu().logical_processors > 0 ? DetectCpu().logical_processors : 1;
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "Available number of cores:%d", n);
    return n;
  }();
  return cores;
}

const std::string& OperatingSystemName() { return Facts().os_name; }
const DisplayAdapterTable& DisplayAdapters() { return Facts().adapters; }

}  // namespace ovx_engine
