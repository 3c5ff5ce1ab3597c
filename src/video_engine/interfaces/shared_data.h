#pragma once
// The state shared by the nine interface implementations of one engine.
#include <atomic>
#include <cstdint>
#include <memory>

#include "utility/device_monitor.h"
#include "video_engine/managers/input_manager.h"
#include "video_engine/managers/render_manager.h"

namespace ovx_engine {

class Clock;
class ViEChannelManager;
class ViEInputManager;
class ViERenderManager;
class ProcessThread;
class CaptureProcessor;
using CaptureProcessorFactory = std::unique_ptr<CaptureProcessor> (*)(int32_t trace_id);

class ViESharedData {
 public:
  ViESharedData(int32_t instance_id, Clock& clock, std::unique_ptr<ViEChannelManager> channel_manager,
                CaptureProcessorFactory processors, std::unique_ptr<ProcessThread> process_thread,
                RenderModuleFactory render_modules = {}, CaptureModuleFactory capture_modules = {});
  ~ViESharedData();
  ViESharedData(const ViESharedData&) = delete;
  ViESharedData& operator=(const ViESharedData&) = delete;

  int32_t instance_id() const { return instance_id_; }
  Clock& clock() const { return clock_; }
  bool initialized() const { return initialized_.load(); }
  bool SetInitialized() { return !initialized_.exchange(true); }

  void SetLastError(int32_t error) { last_error_.store(error); }
  int32_t TakeLastError() { return last_error_.exchange(0); }

  ViEChannelManager& channel_manager() const { return *channel_manager_; }
  ViEInputManager& input_manager() const { return *input_manager_; }
  ViERenderManager& render_manager() const { return *render_manager_; }
  // Polls the input manager's camera list on the module thread and reports arrivals and removals.
  DeviceMonitorModule& device_monitor() const { return *device_monitor_; }

  int32_t TraceId(int32_t id = -1) const;

 private:
  const int32_t instance_id_;
  Clock& clock_;
  std::atomic<bool> initialized_{false};
  std::atomic<int32_t> last_error_{0};
  // Torn down capturers first, then channels, then renderers, each manager stopping its threads before what
  // they use goes away.
  // Outlives the managers: the modules they registered are gone before it stops.
  std::unique_ptr<ProcessThread> process_thread_;
  std::unique_ptr<ViEChannelManager> channel_manager_;
  std::unique_ptr<ViEInputManager> input_manager_;
  std::unique_ptr<ViERenderManager> render_manager_;
  // Deregistered from the module thread before the camera list it reads goes with the input manager.
  std::unique_ptr<MonitoredDeviceList> monitored_devices_;
  std::unique_ptr<DeviceMonitorImpl> device_monitor_;
};

}  // namespace ovx_engine
