#pragma once
// The camera list the engine sees on Windows: the cameras of the DirectShow and the Media Foundation device
// informations merged into one list, in which a camera that both see is listed once with both ids. It builds
// a camera's capability list from both back-ends' capabilities and decides, per camera and request, which
// back-end captures it (the camera mode), with one switch to the other back-end on request.
//
// Locks: the list lock guards the merged list and the mode records; it is taken after the capability list's
// lock (held by the base while CreateCapabilityMap runs) and before the back-ends' own locks. Back-ends are
// enumerated outside it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "system_wrappers/mutex.h"
#include "video_capture/device_info_impl.h"

namespace ovx_engine {

// One camera of the merged list; empty texts where a back-end does not see it.
struct CAMERA_DEVICE_INFO {
  std::string key;  // the id of the back-end that contributed the entry first, its GUIDs replaced by "uuid"
  std::string mfName;
  std::string dsName;
  std::string mfGuid;  // the Media Foundation symbolic link
  std::string dsGuid;  // the DirectShow device path
};

// Which back-ends can capture a camera, and which one it uses.
enum class CameraMode : int32_t { kMediaFoundation = 0, kDirectShow = 1, kBoth = 2 };

struct CAMERA_MODE_INFO {
  std::string dsGuid;
  std::string mfGuid;
  CameraMode supportMode = CameraMode::kMediaFoundation;
  CameraMode curMode = CameraMode::kMediaFoundation;  // kBoth: not chosen yet
  bool switched = false;                              // the one switch happened; the mode stays
};

class DeviceInfoWindowsGroup final : public DeviceInfoImpl {
 public:
  // Either back-end may be missing. windows7: the system is Windows 7, whose Media Foundation cameras fall
  // short where DirectShow serves.
  DeviceInfoWindowsGroup(int32_t id, std::unique_ptr<VideoCaptureModule::DeviceInfo> direct_show,
                         std::unique_ptr<VideoCaptureModule::DeviceInfo> media_foundation, bool windows7);

  // -1 when neither back-end exists; else builds the list.
  int32_t Init() override;
  // The size of the list as last built; without DirectShow, both back-ends are enumerated again.
  uint32_t NumberOfDevices() override;
  // What the device monitor polls: the list is built again when DirectShow sees the USB devices change, and
  // on the four polls after (a camera can take that long to show up in both back-ends).
  uint32_t NumberOfDevicesMonitor() override;
  // A camera seen by both is named as DirectShow names it. -1 for a number beyond the list, a missing buffer
  // or a name or id that does not fit.
  int32_t GetDeviceName(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                        uint32_t unique_id_length, char* product_id, uint32_t product_id_length) override;
  int32_t GetDeviceNameMonitor(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                               uint32_t unique_id_length, char* product_id, uint32_t product_id_length) override {
    return GetDeviceName(device_number, name, name_length, unique_id, unique_id_length, product_id, product_id_length);
  }
  int32_t GetWinDeviceName(const char* device_unique_id, std::string& media_foundation_id,
                           std::string& direct_show_id) override;
  // 0 Media Foundation, 1 DirectShow, -1 for a camera not in the list.
  int32_t GetCameraMode(const VideoCaptureCapability& capability, const char* device_unique_id) override;
  void RequestSwitchCameraMode(const char* device_unique_id) override;
  int32_t ShowCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override { return 0; }

  // The id with every lower-case GUID text replaced by "uuid": the two back-ends' ids of one camera differ
  // only there.
  static std::string GetDeviceKey(const std::string& id);
  // Merges the Media Foundation list into the DirectShow one: DirectShow cameras in their order, each with
  // its Media Foundation side where exactly one entry matches, then the cameras only Media Foundation sees.
  // Ambiguous Media Foundation entries are dropped.
  static void MergeDeviceLists(std::vector<CAMERA_DEVICE_INFO>& direct_show,
                               std::vector<CAMERA_DEVICE_INFO> media_foundation);

 protected:
  int32_t CreateCapabilityMap(const char* device_unique_id) override;

 private:
  // One back-end's capabilities of a camera, one per size: the fastest, the first of equal rates.
  using SideMap = std::map<std::pair<uint32_t, uint32_t>, VideoCaptureCapability>;
  struct CameraSides;

  // monitor: DirectShow is counted with its monitor form, which keeps its enumerators between polls. Its
  // names always come from the monitor form, which reads the enumeration the count made.
  std::vector<CAMERA_DEVICE_INFO> BackendList(VideoCaptureModule::DeviceInfo* info, bool media_foundation,
                                              bool monitor);
  uint32_t UpdateDeviceList(bool monitor);
  uint32_t ListSize();
  void ListDevices();
  SideMap SideMapOf(VideoCaptureModule::DeviceInfo* info, const std::string& id) const;
  // The camera's ids and capabilities; false for a camera not in the list. Takes the list lock.
  bool Sides(const char* device_unique_id, CameraSides& sides);
  // Under the list lock.
  const CAMERA_DEVICE_INFO* FindDevice(const std::string& id) const;
  CAMERA_MODE_INFO* FindCameraMode(const std::string& id);
  // The camera's mode record, made from its own capabilities when it has none; null when no back-end can
  // open it. A new record of an unusual camera leaves the text to report in `report`, which the caller
  // sends once the list lock is left.
  CAMERA_MODE_INFO* UpdateCameraMode(const std::string& id, const CameraSides& sides, std::string& report);
  int32_t ChooseCameraMode(const VideoCaptureCapability& capability, const char* device_unique_id,
                           const CameraSides& sides, std::string& report);
  // Reports go to the application's callback: never under the list lock.
  static void SendReport(const std::string& report);

  const std::unique_ptr<VideoCaptureModule::DeviceInfo> direct_show_;
  const std::unique_ptr<VideoCaptureModule::DeviceInfo> media_foundation_;
  const bool windows7_;

  ovx_engine::Mutex list_lock_;
  std::vector<CAMERA_DEVICE_INFO> devices_;
  std::vector<CAMERA_MODE_INFO> modes_;  // kept for the life of the object
  bool list_changed_ = false;            // since the list was last logged
  int32_t refresh_polls_left_ = 0;       // polls after a USB change that still rebuild the list
};

}  // namespace ovx_engine
