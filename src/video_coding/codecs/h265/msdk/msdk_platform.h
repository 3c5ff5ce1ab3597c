#pragma once
// Everything process-wide of the Media SDK path in one object: the runtime, the sessions and default
// parameters made on it, the system facts the support decision reads (display adapters, operating system),
// the support probe and the decision it feeds. The engine uses Process(); tests make their own over a
// scripted runtime.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/cpu_features.h"
#include "system_wrappers/mutex.h"
#include "video_coding/codecs/h265/msdk/msdk_runtime.h"
#include "video_coding/codecs/h265/msdk/msdk_session.h"
#include "video_coding/codecs/h265/msdk/params_provider.h"

namespace ovx_engine {

class Clock;
class ThreadWrapper;

class MsdkPlatform {
 public:
  using SystemInfoSource = std::function<void(std::string& os_name, DisplayAdapterTable& adapters)>;
  static constexpr int64_t kProbeWaitMs = 1000;

  MsdkPlatform(std::unique_ptr<MsdkRuntime> runtime, const Clock& clock, SystemInfoSource system_info);
  ~MsdkPlatform();
  MsdkPlatform(const MsdkPlatform&) = delete;
  MsdkPlatform& operator=(const MsdkPlatform&) = delete;

  // The system's runtime (none outside Windows) and the system's facts.
  static MsdkPlatform& Process();

  IntelMsdkSessionFactory& sessions() { return sessions_; }
  VidParamsProviderFactory& providers() { return providers_; }
  const Clock& clock() const { return clock_; }

  // Fetched on first use and kept.
  void GetSystemInfo(std::string& os_name, DisplayAdapterTable& adapters);

  // Runs the probe ("JdugeSysMsdkSupportThread") and waits up to a second for it: 1 when the system-memory
  // session and both default providers are good. A late probe's answer never counts for a later call.
  int32_t SupportMsdkEncoder();

  // The support decision of the hardware encoder: 0 not decided, 1 not supported, 2 supported.
  std::atomic<int32_t>& support_state() { return support_state_; }

 private:
  struct Probe;
  static void JdugeSysMsdkSupportThreadFunc(MsdkPlatform& platform, Probe& probe);
  void StopJdugeSysMsdkSupportThread(std::unique_ptr<ThreadWrapper>& slot);

  std::unique_ptr<MsdkRuntime> runtime_;
  const Clock& clock_;
  SystemInfoSource system_info_source_;
  IntelMsdkSessionFactory sessions_;
  VidParamsProviderFactory providers_;  // after the sessions: destroyed first
  ovx_engine::Mutex system_info_lock_;
  bool system_info_fetched_ = false;
  std::string os_name_;
  DisplayAdapterTable adapters_;
  std::atomic<int32_t> support_state_{0};
  ovx_engine::Mutex probes_lock_;
  std::vector<std::unique_ptr<ThreadWrapper>> late_probes_;  // timed out; stopped when the platform goes
};

}  // namespace ovx_engine
