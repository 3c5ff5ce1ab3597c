// Platforms without camera or desktop capture here: the device list is empty and creation fails.
#include "system_wrappers/trace.h"
#include "video_capture/device_info_impl.h"

namespace ovx_engine {
namespace {

// Fills in what the base leaves abstract: no devices to count, and -1 wherever a real device would
// be needed.
class DeviceInfoNone final : public DeviceInfoImpl {
 public:
  using DeviceInfoImpl::DeviceInfoImpl;
  int32_t Init() override { return 0; }
  uint32_t NumberOfDevices() override { return 0; }
  int32_t GetDeviceName(uint32_t, char*, uint32_t, char*, uint32_t, char*, uint32_t) override { return -1; }
  int32_t ShowCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override { return -1; }

 protected:
  // Called with the list locked by the base. The list is emptied, so no capability outlives the
  // failure that -1 reports.
  int32_t CreateCapabilityMap(const char*) override {
    capabilities_.clear();
    return -1;
  }
};

}  // namespace

// Callers must expect null; the id serves only the trace.
std::unique_ptr<VideoCaptureModule> VideoCaptureFactory::Create(int32_t id, const char*, int32_t) {
  OVX_TRACE(kModuleAll, kLevelError, id, "no camera on this platform");
  return nullptr;
}

std::unique_ptr<VideoCaptureModule> VideoCaptureFactory::CreateScreen(int32_t id) {
  OVX_TRACE(kModuleAll, kLevelError, id, "no desktop capture on this platform");
  return nullptr;
}

// Unlike the two creators above, this returns an object, so callers can ask for the device count
// in the usual way.
std::unique_ptr<VideoCaptureModule::DeviceInfo> VideoCaptureFactory::CreateDeviceInfo(int32_t id) {
  return std::make_unique<DeviceInfoNone>(id);
}

}  // namespace ovx_engine
