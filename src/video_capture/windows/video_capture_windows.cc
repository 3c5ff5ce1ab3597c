// The capture modules of Windows. The desktop is captured with GDI; cameras are opened through DirectShow or
// Media Foundation, and listed through both.
#include <windows.h>

#include <string_view>

#include "system_wrappers/trace.h"
#include "video_capture/device_info_group.h"
#include "video_capture/device_info_impl.h"
#include "video_capture/windows/device_info_ds.h"
#include "video_capture/windows/device_info_mf.h"
#include "video_capture/windows/mf_loader.h"
#include "video_capture/windows/video_capture_ds.h"
#include "video_capture/windows/video_capture_mf.h"
#include "video_capture/windows/video_capture_screen.h"

namespace ovx_engine {
namespace {

constexpr char kScreenDevice[] = "screen_capture";

// Windows 7 is NT 6.1, which GetVersionExW reports as it is (later systems may be reported as 6.2). It decides
// the cameras' back-end choice and whether a camera that stays silent after a restart switches back-end.
bool IsWindows7() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 6 && version.dwMinorVersion == 1;
}

}  // namespace

std::unique_ptr<VideoCaptureModule> VideoCaptureFactory::Create(int32_t id, const char* device_unique_id,
                                                                int32_t backend) {
  OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, id, "Create %s, mode: %d",
            device_unique_id != nullptr ? MaskTextInBraces(device_unique_id).c_str() : "(null)", backend);
  if (device_unique_id == nullptr) return nullptr;
  if (std::string_view(device_unique_id) == kScreenDevice) return CreateScreen(id);
  // The default asks for DirectShow, which sees every camera Windows knows.
  if (backend == kDefault || backend == kDirectShow) {
    auto camera = std::make_unique<VideoCaptureDS>(id);
    camera->SetIsWindows7(IsWindows7());
    if (camera->Init(id, device_unique_id) != 0) return nullptr;
    return camera;
  }
  if (!MFManagerSingleton::Instance().Usable()) {
    OVX_TRACE(kModuleAll, kLevelError, id, "no camera back-end: Media Foundation is not usable");
    return nullptr;
  }
  // Init opens only a camera that Media Foundation lists.
  auto camera = std::make_unique<VideoCaptureMF>(id);
  camera->SetIsWindows7(IsWindows7());
  if (camera->Init(id, device_unique_id) != 0) return nullptr;
  return camera;
}

std::unique_ptr<VideoCaptureModule> VideoCaptureFactory::CreateScreen(int32_t id) {
  auto screen = std::make_unique<VideoCaptureScreen>(id);
  if (screen->Init() != 0) return nullptr;
  return screen;
}

std::unique_ptr<VideoCaptureModule::DeviceInfo> VideoCaptureFactory::CreateDeviceInfo(int32_t id) {
  // The engine sees the cameras of both back-ends as one list; without Media Foundation DirectShow serves alone.
  std::unique_ptr<VideoCaptureModule::DeviceInfo> media_foundation;
  if (MFManagerSingleton::Instance().Usable()) media_foundation = std::make_unique<DeviceInfoWindowsMF>(id);
  return std::make_unique<DeviceInfoWindowsGroup>(id, std::make_unique<DeviceInfoWindows>(id),
                                                  std::move(media_foundation), IsWindows7());
}

}  // namespace ovx_engine
