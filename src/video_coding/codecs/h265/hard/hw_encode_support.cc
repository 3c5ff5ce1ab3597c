// Whether this machine encodes H.265 in hardware, decided once per platform.
#include <exception>
#include <string>
#include <string_view>

#include "video_coding/codecs/h265/hard/h265_hard_encoder.h"
#include "video_coding/codecs/h265/msdk/msdk_log.h"
#include "video_coding/codecs/h265/msdk/msdk_platform.h"

namespace ovx_engine {
namespace {

enum SupportState : int32_t { kNotDecided = 0, kNotSupported = 1, kSupported = 2 };

constexpr std::string_view kIntelAdapter = "Intel(R)";
// Drivers whose encoder produced broken streams, and systems without a usable runtime.
constexpr std::string_view kDriverBlackList[] = {"23.20.16.5017", "25.20.100.6615", "25.20.100.6323"};
constexpr std::string_view kOsBlackList[] = {"Windows 7", "Windows 8"};

bool IsIntel(const std::string& adapter_name) { return adapter_name.find(kIntelAdapter) != std::string::npos; }

}  // namespace

int32_t H265HardEncoder::HasEmbeddedGPU(MsdkPlatform& platform) {
  std::string os_name;
  DisplayAdapterTable adapters;
  platform.GetSystemInfo(os_name, adapters);
  for (const auto& [name, driver] : adapters) {
    if (IsIntel(name)) return 1;
  }
  OVX_MSDK_LOG(kLevelInfo, "embedded GPU not found!");
  Trace::AddReport("ENC_HW_NO_EMBEDDED_GPU_TAG", "embedded GPU not found!");
  return 0;
}

int32_t H265HardEncoder::IsInBlackList(MsdkPlatform& platform) {
  std::string os_name;
  DisplayAdapterTable adapters;
  platform.GetSystemInfo(os_name, adapters);
  for (const auto& [name, driver] : adapters) {
    if (!IsIntel(name)) continue;
    for (std::string_view listed : kDriverBlackList) {
      if (driver != listed) continue;
      OVX_MSDK_LOG(kLevelInfo, "driver version in black list:%s", driver.c_str());
      Trace::AddReport("ENC_HW_BLACK_LIST_TAG", "driver version in black list:%s!", driver.c_str());
      return 1;
    }
  }
  for (std::string_view listed : kOsBlackList) {
    if (os_name.find(listed) == std::string::npos) continue;
    OVX_MSDK_LOG(kLevelInfo, "os version in black list:%s", os_name.c_str());
    Trace::AddReport("ENC_HW_BLACK_LIST_TAG", "os version in black list:%s!", os_name.c_str());
    return 1;
  }
  return 0;
}

bool H265HardEncoder::SupporHwEncode(MsdkPlatform& platform) {
  std::atomic<int32_t>& state = platform.support_state();
  if (state != kNotDecided) return state == kSupported;
  if (HasEmbeddedGPU(platform) == 0 || IsInBlackList(platform) == 1) {
    state = kNotSupported;
    return false;
  }
  int32_t decided = kNotSupported;
  try {
    decided = platform.SupportMsdkEncoder() != 0 ? kSupported : kNotSupported;
  } catch (const std::exception&) {
    OVX_MSDK_LOG(kLevelError, "SupportMsdkEncoder Exception caught");
    Trace::AddReport("ENC_HW_MSDK_API_FAILED_TAG", "SupportMsdkEncoder Exception");
  }
  state = decided;
  if (decided == kNotSupported) {
    OVX_TRACE(kModuleError, kLevelError, kNoTraceId, "H265 hard enc not support.");
  }
  OVX_MSDK_LOG(kLevelInfo, "Hard Enc support status: %d", decided);
  return decided == kSupported;
}

bool H265HardEncoder::SupporHwEncode() { return SupporHwEncode(MsdkPlatform::Process()); }

}  // namespace ovx_engine
