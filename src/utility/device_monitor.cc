#include "utility/device_monitor.h"

#include <algorithm>
#include <cstring>

#include "bounds_check/bounds_check.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {

DeviceMonitorImpl::DeviceMonitorImpl(Clock& clock)
    : clock_(clock),
      last_process_ms_(clock.NowMs()),
      generations_(std::make_unique<std::array<Generation, 2>>()),
      changes_(std::make_unique<std::array<Change, kMaxDevices>>()) {}

DeviceMonitorImpl::~DeviceMonitorImpl() { OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "~DeviceMonitorImpl"); }

int32_t DeviceMonitorImpl::TimeUntilNextProcess() {
  const int64_t left = kPollIntervalMs - (clock_.NowMs() - last_process_ms_);
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, kPollIntervalMs));
}

int32_t DeviceMonitorImpl::Process() {
  last_process_ms_ = clock_.NowMs();
  CriticalSectionScoped lock(lock_);
  if (!callback_ || !devices_) return 0;
  uint32_t arrived = 0, removed = 0;
  CheckDeviceStateChange(arrived, removed);
  // Never more than were recorded.
  const int n = std::min<int>(static_cast<int>(arrived + removed), change_count_);
  for (int i = 0; i < n; ++i) {
    const Change& c = (*changes_)[i];
    DeviceChangeRecord record{};
    ovx_bounds::memcpy_s(record.device_name, sizeof record.device_name, c.device.name, sizeof c.device.name);
    ovx_bounds::memcpy_s(record.unique_id, sizeof record.unique_id, c.device.unique_id, sizeof c.device.unique_id);
    record.state = c.state;
    callback_->OnCapDeviceChangeHandle(record);
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId,
              "OnCapDeviceChangeHandle acCaptureName:%s ID:%s, state:%d i:%d ", MaskTextInBraces(c.device.name).c_str(),
              MaskTextInBraces(c.device.unique_id).c_str(), static_cast<int>(c.state), i);
  }
  return 0;
}

int32_t DeviceMonitorImpl::RegisterDeviceChangeCallback(VideoCaptureDeviceChange* callback) {
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "RegisterDeviceChangeCallback");
  CriticalSectionScoped lock(lock_);
  callback_ = callback;
  baseline_ = true;
  return 0;
}

int32_t DeviceMonitorImpl::DeregisterDeviceChangeCallback() {
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "DeregisterDeviceChangeCallback");
  CriticalSectionScoped lock(lock_);
  callback_ = nullptr;
  baseline_ = false;
  return 0;
}

int32_t DeviceMonitorImpl::SetDeviceInfo(MonitoredDeviceList* devices) {
  CriticalSectionScoped lock(lock_);
  devices_ = devices;
  return 0;
}

bool DeviceMonitorImpl::Contains(const Generation& g, const Device& d) {
  for (int i = 0; i < g.count; ++i) {
    if (std::strcmp(g.devices[i].unique_id, d.unique_id) == 0) return true;
  }
  return false;
}

int32_t DeviceMonitorImpl::CheckDeviceStateChange(uint32_t& arrived, uint32_t& removed) {
  CriticalSectionScoped lock(lock_);
  arrived = removed = 0;
  if (!devices_) return 0;
  previous_ = current_;
  current_ ^= 1;
  Generation& now = (*generations_)[current_];
  const Generation& before = (*generations_)[previous_];
  uint32_t count = devices_->NumberOfDevicesMonitor();
  if (count > kMaxDevices) {
    OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "device number: %u", count);
    count = kMaxDevices;
  }
  now.count = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    Device& d = now.devices[i];
    std::memset(&d, 0, sizeof d);
    // The announced sizes keep one byte for the terminator, whatever the back-end writes.
    const int32_t r = devices_->GetDeviceNameMonitor(i, d.name, sizeof d.name - 1, d.unique_id, 256);
    if (r != 0 || d.name[0] == 0 || d.unique_id[0] == 0) {
      OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "device changing, need retry, num: %u, curName:%s, curGuid:%s",
                i, MaskTextInBraces(d.name).c_str(), MaskTextInBraces(d.unique_id).c_str());
      current_ = previous_;
      return 0;
    }
  }
  if (baseline_) {
    baseline_ = false;
    return 0;
  }
  change_count_ = 0;
  const auto record = [&](const Device& d, DeviceState state) {
    if (change_count_ >= kMaxDevices) return false;
    Change& c = (*changes_)[change_count_++];
    c.device = d;
    c.state = state;
    return true;
  };
  for (int i = 0; i < before.count; ++i) {
    if (!Contains(now, before.devices[i]) && record(before.devices[i], DeviceState::kRemoved)) ++removed;
  }
  for (int i = 0; i < now.count; ++i) {
    if (!Contains(before, now.devices[i]) && record(now.devices[i], DeviceState::kArrived)) ++arrived;
  }
  return 0;
}

}  // namespace ovx_engine
