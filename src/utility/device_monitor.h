#pragma once
// Polls the capture devices once a second on the process thread and reports cameras that appeared or went
// away, comparing unique ids between two consecutive successful polls.
#include <array>
#include <cstdint>
#include <memory>

#include "system_wrappers/clock.h"
#include "system_wrappers/critical_section_wrapper.h"
#include "utility/module.h"

namespace ovx_engine {

enum class DeviceState : int32_t { kArrived = 1, kRemoved = 2 };

// One change, as the application is told of it.
struct DeviceChangeRecord {
  char device_name[512];
  char unique_id[1024];
  DeviceState state;
};

// Implemented by the interface layer.
class VideoCaptureDeviceChange {
 public:
  virtual void OnCapDeviceChange() = 0;
  virtual void OnCapDeviceChangeHandle(const DeviceChangeRecord& record) = 0;
  virtual ~VideoCaptureDeviceChange() = default;
};

// What the monitor needs of the capture back-end's device information.
class MonitoredDeviceList {
 public:
  virtual ~MonitoredDeviceList() = default;
  virtual uint32_t NumberOfDevicesMonitor() = 0;
  // 0 on success; name and unique id NUL-terminated within their sizes.
  virtual int32_t GetDeviceNameMonitor(uint32_t index, char* name, uint32_t name_size, char* unique_id,
                                       uint32_t unique_id_size) = 0;
};

// The channel, input and render managers report how many of their slots are used and free.
class ChannelNumGet {
 public:
  virtual int32_t GetChannelNum(int32_t& used, int32_t& free) = 0;
  virtual ~ChannelNumGet() = default;
};

class DeviceMonitorModule : public Module {
 public:
  virtual int32_t RegisterDeviceChangeCallback(VideoCaptureDeviceChange* callback) = 0;
  virtual int32_t DeregisterDeviceChangeCallback() = 0;
  virtual int32_t SetDeviceInfo(MonitoredDeviceList* devices) = 0;
  // One poll; the counts of the changes recorded.
  virtual int32_t CheckDeviceStateChange(uint32_t& arrived, uint32_t& removed) = 0;
};

class DeviceMonitorImpl final : public DeviceMonitorModule {
 public:
  static constexpr int kMaxDevices = 30;
  static constexpr int64_t kPollIntervalMs = 1000;

  explicit DeviceMonitorImpl(Clock& clock);
  ~DeviceMonitorImpl() override;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;
  int32_t RegisterDeviceChangeCallback(VideoCaptureDeviceChange* callback) override;
  int32_t DeregisterDeviceChangeCallback() override;
  int32_t SetDeviceInfo(MonitoredDeviceList* devices) override;
  int32_t CheckDeviceStateChange(uint32_t& arrived, uint32_t& removed) override;

 private:
  struct Device {
    char name[256];
    char unique_id[1024];
  };
  struct Generation {
    int32_t count = 0;
    std::array<Device, kMaxDevices> devices;
  };
  struct Change {
    Device device;
    DeviceState state;
  };
  static bool Contains(const Generation& g, const Device& d);

  Clock& clock_;
  CriticalSectionWrapper lock_;
  VideoCaptureDeviceChange* callback_ = nullptr;
  MonitoredDeviceList* devices_ = nullptr;
  int64_t last_process_ms_;
  std::unique_ptr<std::array<Generation, 2>> generations_;
  bool baseline_ = true;
  int previous_ = 0;
  int current_ = 1;
  std::unique_ptr<std::array<Change, kMaxDevices>> changes_;
  int change_count_ = 0;
};

}  // namespace ovx_engine
