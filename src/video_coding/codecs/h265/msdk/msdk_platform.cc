/*
 * Finds out whether the Media SDK hardware path works by trying it on a separate thread, so that a
 * slow or hanging driver call does not block the caller without limit. SupportMsdkEncoder starts
 * the probe, which opens the system-memory session and builds the default encoder and VPP
 * providers, then waits on the Probe state they share. A thread that answers in time is stopped at
 * once, while a late one is parked in late_probes_ until the destructor. What a probe builds stays
 * in the platform's factories, so later calls find it ready.
 */
#include "video_coding/codecs/h265/msdk/msdk_platform.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_coding/codecs/h265/msdk/msdk_log.h"

namespace ovx_engine {

// The state one call shares with its probe thread; a probe that outlives its caller writes only its own.
struct MsdkPlatform::Probe {
  ovx_engine::Mutex lock;
  ovx_engine::ConditionVariable done_changed;
  bool done = false;
  int32_t result = 0;
};

// Keeps only a reference to the clock, which must outlive the platform. The runtime may be null,
// in which case no session can be made and the probe answers 0. sessions_ borrows the raw runtime
// pointer, which relies on runtime_ being declared first.
MsdkPlatform::MsdkPlatform(std::unique_ptr<MsdkRuntime> runtime, const Clock& clock, SystemInfoSource system_info)
    : runtime_(std::move(runtime)),
      clock_(clock),
      system_info_source_(std::move(system_info)),
      sessions_(runtime_.get()),
      providers_(sessions_) {}

MsdkPlatform::~MsdkPlatform() {
  std::lock_guard lock(probes_lock_);
  // Late probes still reach sessions_ and providers_ through their platform reference, so they
  // must end here, before the members are destroyed.
  for (auto& thread : late_probes_) thread->Stop();
  late_probes_.clear();
}

MsdkPlatform& MsdkPlatform::Process() {
  // Never deleted, so the destructor does not run at process exit.
  static MsdkPlatform* platform =
      new MsdkPlatform(LoadMsdkRuntime(), RealClock(), [](std::string& os_name, DisplayAdapterTable& adapters) {
        os_name = OperatingSystemName();
        adapters = DisplayAdapters();
      });
  return *platform;
}

void MsdkPlatform::GetSystemInfo(std::string& os_name, DisplayAdapterTable& adapters) {
  std::lock_guard lock(system_info_lock_);
  if (!system_info_fetched_ && system_info_source_) system_info_source_(os_name_, adapters_);
  // Set even when there is no source; the caller then gets an empty name and table.
  system_info_fetched_ = true;
  os_name = os_name_;
  adapters = adapters_;
}

void MsdkPlatform::JdugeSysMsdkSupportThreadFunc(MsdkPlatform& platform, Probe& probe) {
  IntelMsdkSession* session = platform.sessions().Instance(SYSTEM_MEMORY);
  EncParamsProvider* encode = platform.providers().GetDefaultEncProvider(SYSTEM_MEMORY);
  VppParamsProvider* vpp = platform.providers().GetDefaultVppProvider(SYSTEM_MEMORY);
  int32_t result = 0;
  if (session == nullptr || encode == nullptr || vpp == nullptr) {
    OVX_MSDK_LOG(kLevelWarning, "Get sysMsdkSession or sysEncProvider or sysVppProvider failed");
  } else if (session->Support() && encode->IsSuccess() && vpp->IsSuccess()) {
    OVX_MSDK_LOG(kLevelInfo, "support sysMsdk");
    result = 1;
  } else {
    OVX_MSDK_LOG(kLevelWarning, "Not support msdk encoder");
  }
  {
    std::lock_guard lock(probe.lock);
    probe.result = result;
    probe.done = true;
  }
  probe.done_changed.notify_all();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void MsdkPlatform::StopJdugeSysMsdkSupportThread(std::unique_ptr<ThreadWrapper>& slot) {
  if (slot == nullptr) return;
  slot->SetNotAlive();
  if (slot->Stop()) {
    OVX_MSDK_LOG(kLevelInfo | kKeyLog, "Stop JdugeSysMsdkSupportThread success.");
    slot.reset();
  } else {
    // Destroying the wrapper of a thread that may still run is avoided by giving up ownership
    // instead.
    OVX_MSDK_LOG(kLevelError | kKeyLog, "Stop JdugeSysMsdkSupportThread failed, leaking!");
    (void)slot.release();
  }
}

int32_t MsdkPlatform::SupportMsdkEncoder() {
  // Shared with the thread's lambda, so the state outlives this call when the wait times out.
  auto probe = std::make_shared<Probe>();
  auto thread = std::make_unique<ThreadWrapper>(
      [this, probe] {
        JdugeSysMsdkSupportThreadFunc(*this, *probe);
        return false;
      },
      kHighestPriority, "JdugeSysMsdkSupportThread");
  uint32_t thread_id = 0;
  if (!thread->Start(thread_id)) {
    OVX_MSDK_LOG(kLevelError | kKeyLog, "JdugeSysMsdkSupportThread create(%p) failed or start(%u) failed.",
                 static_cast<void*>(thread.get()), thread_id);
    return 0;
  }
  OVX_MSDK_LOG(kLevelInfo | kKeyLog, "JdugeSysMsdkSupportThread started:%u", thread_id);
  std::unique_lock lock(probe->lock);
  // The predicate is checked under the lock, so an answer published before the wait begins is not
  // missed.
  if (probe->done_changed.wait_for(lock, std::chrono::milliseconds(kProbeWaitMs), [&] { return probe->done; })) {
    const int32_t result = probe->result;
    lock.unlock();
    StopJdugeSysMsdkSupportThread(thread);
    OVX_MSDK_LOG(kLevelInfo, "SupportMsdkEncoder end");
    return result;
  }
  lock.unlock();
  OVX_MSDK_LOG(kLevelError | kKeyLog, "Timeout! Judge supportHardEncode timeout.");
  Trace::AddReport("ENC_HW_MSDK_API_FAILED_TAG", "Call SysMsdk Timeout");
  // The probe runs on to its end; it is stopped (waited for) only when the platform goes.
  std::lock_guard probes(probes_lock_);
  // With a wait of 1000 ms, a probe that needs 1200 ms gives 0 here even if it succeeds.
  late_probes_.push_back(std::move(thread));
  return 0;
}

}  // namespace ovx_engine
