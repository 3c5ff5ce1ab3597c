#pragma once
// The cameras DirectShow lists (the video input category of the system device enumerator), and the capability
// list of one of them built from the stream capabilities of its capture filter's output pin. The device path is
// the unique id; a device without one is known by its name.
#include <windows.h>

#include <dshow.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "system_wrappers/mutex.h"
#include "video_capture/device_info_impl.h"

namespace ovx_engine {

// A capability with what DirectShow needs to set it again.
struct VideoCaptureCapabilityWindows : VideoCaptureCapability {
  int32_t directShowCapabilityIndex = 0;  // the GetStreamCaps index it came from
  int32_t supportFrameRateControl = 0;    // the rate came from the device's video control
  // The fixed part of the media type; the format block and interface are not kept.
  AM_MEDIA_TYPE mediaType{};
};

class DeviceInfoWindows final : public DeviceInfoImpl {
 public:
  explicit DeviceInfoWindows(int32_t id);
  ~DeviceInfoWindows() override;

  int32_t Init() override { return 0; }
  // 0 also when COM or the system device enumerator cannot be set up.
  uint32_t NumberOfDevices() override;
  // The count the device monitor polls: enumerators are kept between polls unless the USB devices changed.
  uint32_t NumberOfDevicesMonitor() override;
  // -1 for a number beyond the list or a text that does not fit its buffer.
  int32_t GetDeviceName(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                        uint32_t unique_id_length, char* product_id = nullptr, uint32_t product_id_length = 0) override;
  int32_t GetDeviceNameMonitor(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                               uint32_t unique_id_length, char* product_id = nullptr,
                               uint32_t product_id_length = 0) override;
  int32_t ShowCaptureSettingsDialogBox(const char* device_unique_id, const char* title, void* parent_window, uint32_t x,
                                       uint32_t y) override;

  // A referenced capture filter of the device (the caller releases it), or null. The device whose path equals
  // the id wins over one whose path merely starts with it.
  IBaseFilter* GetDeviceFilter(const char* device_unique_id, char* product_id = nullptr,
                               uint32_t product_id_length = 0);
  // The capability of the list built last, with its DirectShow details; -1 for a number not in the list.
  int32_t GetWindowsCapability(int32_t capability_number, VideoCaptureCapabilityWindows& capability);
  // 1 when the set of USB devices changed since the last such check (or cannot be read), else 0. A change
  // that a filter lookup came upon in between counts too.
  int32_t USBDeviceChange() override;

  // The product id of a device path: the text after "\\?\" up to the second '&' after it; empty when the path
  // has no such part or it is longer than 128 characters or the buffer.
  static void GetProductId(const char* device_path, char* product_id, uint32_t product_id_length);
  // Whether enumeration leaves a device of this name out.
  static bool IsExcludedName(const std::wstring& name);
  // True when COM can be used on the calling thread.
  static bool InitCom();

 protected:
  int32_t CreateCapabilityMap(const char* device_unique_id) override;

 private:
  struct Query;
  // Under enum_lock_.
  int32_t GetDeviceInfo(const Query& query);
  int32_t NameQuery(bool monitor, const Query& query);
  bool RecreateEnumerators(const char* log);
  // Compares the USB devices with the snapshot, taking a new one on a change.
  int32_t UsbDeviceChangeLocked();
  // What the change checks of the device monitor see: also a change that a filter lookup saw first.
  int32_t PollUsbChange();
  int64_t MsSinceSnapshot() const;

  // The DirectShow details of capabilities_, under the same numbers and lock.
  std::map<int32_t, VideoCaptureCapabilityWindows> windows_capabilities_;

  ovx_engine::Mutex enum_lock_;  // the enumerators, flags and USB snapshot
  ICreateDevEnum* _dsDevEnum = nullptr;
  IEnumMoniker* _dsMonikerDevEnum = nullptr;
  GUID usb_snapshot_[100] = {};
  int32_t usb_snapshot_count_ = 0;
  int32_t last_device_count_ = -1;
  int32_t _bCapDeviceChange = 0;
  int32_t _bCapDeviceMonitor = 0;
  int64_t snapshot_time_ = 0;
  bool unreported_usb_change_ = false;
};

}  // namespace ovx_engine
