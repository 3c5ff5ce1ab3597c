#include "video_engine/interfaces/shared_data.h"

#include "utility/process_thread.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/managers/channel_manager.h"
#include "video_engine/managers/input_manager.h"
#include "video_engine/managers/render_manager.h"

namespace ovx_engine {
namespace {

// The device monitor's view of the camera list.
class CameraList final : public MonitoredDeviceList {
 public:
  explicit CameraList(VideoCaptureModule::DeviceInfo* devices) : devices_(devices) {}
  uint32_t NumberOfDevicesMonitor() override { return devices_ ? devices_->NumberOfDevicesMonitor() : 0; }
  int32_t GetDeviceNameMonitor(uint32_t index, char* name, uint32_t name_size, char* unique_id,
                               uint32_t unique_id_size) override {
    return devices_ ? devices_->GetDeviceNameMonitor(index, name, name_size, unique_id, unique_id_size) : -1;
  }

 private:
  VideoCaptureModule::DeviceInfo* const devices_;
};

}  // namespace

ViESharedData::ViESharedData(int32_t instance_id, Clock& clock, std::unique_ptr<ViEChannelManager> channel_manager,
                             CaptureProcessorFactory processors, std::unique_ptr<ProcessThread> process_thread,
                             RenderModuleFactory render_modules, CaptureModuleFactory capture_modules)
    : instance_id_(instance_id),
      clock_(clock),
      process_thread_(std::move(process_thread)),
      channel_manager_(std::move(channel_manager)),
      input_manager_(std::make_unique<ViEInputManager>(instance_id, clock, processors, process_thread_.get(),
                                                       std::move(capture_modules))),
      render_manager_(std::make_unique<ViERenderManager>(instance_id, clock, std::move(render_modules))) {
  channel_manager_->SetModuleProcessThread(process_thread_.get());
  if (process_thread_ && process_thread_->Start() != 0) VIE_LOG(kError, TraceId(), "module thread did not start");
  device_monitor_ = std::make_unique<DeviceMonitorImpl>(clock);
  // Without a camera list the monitor has nothing to poll.
  if (input_manager_->devices() != nullptr) {
    monitored_devices_ = std::make_unique<CameraList>(input_manager_->devices());
    device_monitor_->SetDeviceInfo(monitored_devices_.get());
  }
  if (process_thread_ && process_thread_->RegisterModule(device_monitor_.get()) != 0) {
    VIE_LOG(kError, TraceId(), "_moduleProcessThreadPtr->RegisterModule(_deviceMonitor) has some wrong!");
  }
  VIE_LOG(kInfo, TraceId(), "ViESharedData");
}

ViESharedData::~ViESharedData() {
  VIE_LOG(kInfo, TraceId(), "~ViESharedData");
  if (process_thread_) process_thread_->DeRegisterModule(device_monitor_.get());
  device_monitor_.reset();
  // Capturers stop delivering to encoders before the channels go; renderers go last.
  input_manager_.reset();
  channel_manager_.reset();
  render_manager_.reset();
  if (process_thread_) process_thread_->Stop();
}

int32_t ViESharedData::TraceId(int32_t id) const { return ViETraceId(instance_id_, id); }

}  // namespace ovx_engine
