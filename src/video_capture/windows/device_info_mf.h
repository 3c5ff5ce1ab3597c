#pragma once
// The cameras Media Foundation lists, and the capability list of one of them built from the native media types
// of its source reader. The symbolic link is the device's unique id.
#include <windows.h>

#include <string>
#include <vector>

#include "system_wrappers/mutex.h"
#include "video_capture/device_info_impl.h"

namespace ovx_engine {

class DeviceInfoWindowsMF final : public DeviceInfoImpl {
 public:
  explicit DeviceInfoWindowsMF(int32_t id);
  ~DeviceInfoWindowsMF() override;

  int32_t Init() override { return 0; }
  uint32_t NumberOfDevices() override;
  // -1 for a number beyond the list or a name or id that does not fit its buffer.
  int32_t GetDeviceName(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                        uint32_t unique_id_length, char* product_id, uint32_t product_id_length) override;
  int32_t ShowCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override { return 0; }
  // Every camera of this list is known to Media Foundation only: its id there is its unique id, and it has no
  // DirectShow id. -1 for a camera not in the list.
  int32_t GetWinDeviceName(const char* device_unique_id, std::string& media_foundation_id,
                           std::string& direct_show_id) override;

  // Enumerates again; true when the list changed.
  bool checkVideoDevices();
  // Enumerates again; true when a camera of the list has exactly this unique id. Only listed cameras are
  // opened: asking Media Foundation for the source of a device it does not have may never return.
  bool ListsDevice(const char* device_unique_id);

 protected:
  int32_t CreateCapabilityMap(const char* device_unique_id) override;

 private:
  struct Device {
    std::wstring name;
    std::wstring link;
    bool operator==(const Device&) const = default;
  };
  std::vector<Device> Enumerate();

  ovx_engine::Mutex devices_lock_;
  std::vector<Device> devices_;
  bool enumerated_ = false;  // devices_ holds a list Media Foundation gave
};

// The raw video type of a Media Foundation subtype, or kUnknown for one the engine does not take.
RawVideoType RawVideoTypeFromSubtype(const GUID& subtype);

}  // namespace ovx_engine
