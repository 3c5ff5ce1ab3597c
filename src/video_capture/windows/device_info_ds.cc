#include "video_capture/windows/device_info_ds.h"

#include <dvdmedia.h>
#include <ole2.h>
#include <olectl.h>
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "video_capture/windows/com_util.h"
#include "video_capture/windows/direct_show_util.h"

namespace ovx_engine {
namespace {

constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr size_t kMaxIdLength = 1024;
constexpr size_t kMaxProductIdLength = 128;
constexpr int64_t kChangeHoldMs = 5000;
constexpr int32_t kSnapshotEntries = 100;

// COM for the process, made by the first device information and ended with the last one.
ovx_engine::Mutex com_lock;
int com_users = 0;
HRESULT _bComInitializeHres = CO_E_NOTINITIALIZED;

// A FOURCC media subtype.
constexpr GUID FourccSubtype(char a, char b, char c, char d) {
  return {
      static_cast<unsigned long>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b) << 8 |
                                 static_cast<uint8_t>(c) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24),
      0x0000,
      0x0010,
      {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// Copies text with its terminator; false when it does not fit.
bool CopyOut(const std::string& text, char* buffer, uint32_t capacity) {
  if (buffer == nullptr || text.size() + 1 > capacity) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// A text property of a device; false when the device has none.
bool ReadText(IPropertyBag* bag, const wchar_t* name, std::wstring& out) {
  VARIANT value;
  VariantInit(&value);
  const bool ok = SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr;
  if (ok) out.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return ok;
}

IPropertyBag* PropertyBagOf(IMoniker* moniker) {
  IPropertyBag* bag = nullptr;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
    return nullptr;
  return bag;
}

int64_t PerformanceCounter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

RawVideoType RawTypeOf(const GUID& subtype, int32_t width, int32_t height) {
  struct Entry {
    GUID subtype;
    RawVideoType type;
  };
  static const Entry kTable[] = {
      {FourccSubtype('I', '4', '2', '0'), RawVideoType::kI420},
      {MEDIASUBTYPE_IYUV, RawVideoType::kIYUV},
      {MEDIASUBTYPE_RGB24, RawVideoType::kRGB24},
      {MEDIASUBTYPE_YUY2, RawVideoType::kYUY2},
      {MEDIASUBTYPE_RGB565, RawVideoType::kRGB565},
      {MEDIASUBTYPE_MJPG, RawVideoType::kMJPEG},
      {FourccSubtype('d', 'v', 's', 'l'), RawVideoType::kYUY2},
      {FourccSubtype('d', 'v', 's', 'd'), RawVideoType::kYUY2},
      {FourccSubtype('d', 'v', 'h', 'd'), RawVideoType::kYUY2},
      {MEDIASUBTYPE_UYVY, RawVideoType::kUYVY},
  };
  for (const Entry& e : kTable) {
    if (IsEqualGUID(e.subtype, subtype)) return e.type;
  }
  if (IsEqualGUID(subtype, FourccSubtype('H', 'D', 'Y', 'C'))) {
    OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "Device support HDYC.");
    return RawVideoType::kUYVY;
  }
  wchar_t text[40] = {};
  StringFromGUID2(subtype, text, 40);
  OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "Device support unknown media type %ls, width %d, height %d", text,
            width, height);
  return RawVideoType::kUnknown;
}

// The bitmap header and frame duration of a video format block; false for a block too short for its type.
bool ReadVideoFormat(const AM_MEDIA_TYPE& type, BITMAPINFOHEADER& header, int64_t& duration, DWORD& interlace) {
  interlace = 0;
  if (type.pbFormat == nullptr) return false;
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2)) {
    if (type.cbFormat < sizeof(VIDEOINFOHEADER2)) return false;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    header = info->bmiHeader;
    duration = info->AvgTimePerFrame;
    interlace = info->dwInterlaceFlags;
    return true;
  }
  if (type.cbFormat < sizeof(VIDEOINFOHEADER)) return false;
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
  header = info->bmiHeader;
  duration = info->AvgTimePerFrame;
  return true;
}

}  // namespace

// What a name query asks for; buffers may be null with length 0.
struct DeviceInfoWindows::Query {
  uint32_t index = 0;
  char* name = nullptr;
  uint32_t name_length = 0;
  char* unique_id = nullptr;
  uint32_t unique_id_length = 0;
  char* product_id = nullptr;
  uint32_t product_id_length = 0;
};

bool DeviceInfoWindows::InitCom() {
  std::lock_guard lock(com_lock);
  if (SUCCEEDED(_bComInitializeHres)) return true;
  _bComInitializeHres = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(_bComInitializeHres)) return true;
  if (_bComInitializeHres == RPC_E_CHANGED_MODE) {
    // The thread already runs COM in another model: usable, and not ours to end.
    OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId,
              "CoInitializeEx(NULL, COINIT_MULTITHREADED) => RPC_E_CHANGED_MODE, error 0x%lx", _bComInitializeHres);
    return true;
  }
  OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "CoInitializeEx hr 0x%lx ", _bComInitializeHres);
  return false;
}

DeviceInfoWindows::DeviceInfoWindows(int32_t id) : DeviceInfoImpl(id) {
  InitCom();
  std::lock_guard lock(com_lock);
  ++com_users;
}

DeviceInfoWindows::~DeviceInfoWindows() {
  Release(_dsMonikerDevEnum);
  Release(_dsDevEnum);
  std::lock_guard lock(com_lock);
  if (--com_users == 0 && SUCCEEDED(_bComInitializeHres)) {
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "CoUninitialize.");
    CoUninitialize();
    _bComInitializeHres = CO_E_NOTINITIALIZED;
  }
}

int64_t DeviceInfoWindows::MsSinceSnapshot() const {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart <= 0) return 0;
  return (PerformanceCounter() - snapshot_time_) * 1000 / frequency.QuadPart;
}

// Makes the system device enumerator and the video input class enumerator anew. False when the device
// enumerator cannot be made; a category without devices leaves the class enumerator null.
bool DeviceInfoWindows::RecreateEnumerators(const char* log) {
  OVX_TRACE(
      kModuleAll, kLevelInfo, id(), "_dsDevEnum:%p, _dsMonikerDevEnum:%p, _bCapDeviceMonitor:%d, _bCapDeviceChange:%d ",
      static_cast<void*>(_dsDevEnum), static_cast<void*>(_dsMonikerDevEnum), _bCapDeviceMonitor, _bCapDeviceChange);
  Release(_dsDevEnum);
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&_dsDevEnum));
  if (hr == CO_E_NOTINITIALIZED) {
    {
      std::lock_guard lock(com_lock);
      _bComInitializeHres = hr;
    }
    OVX_TRACE(kModuleAll, kLevelInfo, id(), " re CoInitializeEx");
    if (!InitCom()) {
      OVX_TRACE(kModuleAll, kLevelError, id(), "CoInitializeEx hr 0x%lx, lasterror 0x%lx,", hr, GetLastError());
      return false;
    }
    hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                          reinterpret_cast<void**>(&_dsDevEnum));
  }
  if (FAILED(hr) || _dsDevEnum == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "Failed to create CLSID_SystemDeviceEnum, error 0x%lx", hr);
    _dsDevEnum = nullptr;
    return false;
  }
  Release(_dsMonikerDevEnum);
  OVX_TRACE(kModuleAll, kLevelInfo, id(), log, static_cast<void*>(_dsDevEnum), static_cast<void*>(_dsMonikerDevEnum));
  hr = _dsDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &_dsMonikerDevEnum, 0);
  if (hr != S_OK) {
    // S_FALSE only says the category is empty: a machine without a camera is no error, so that line is a warning;
    // a failing enumerator keeps its error.
    OVX_TRACE(kModuleAll, FAILED(hr) ? kLevelError : kLevelWarning, id(),
              "Failed to enumerate CLSID_SystemDeviceEnum, hr 0x%lx, lasterror 0x%lx. No webcam exist?", hr,
              GetLastError());
    Release(_dsMonikerDevEnum);
  }
  return true;
}

bool DeviceInfoWindows::IsExcludedName(const std::wstring& name) {
  if (name.find(L"VFW") != std::wstring::npos) return true;
  constexpr size_t kPrefix = 21;
  return (name.size() >= kPrefix && (_wcsnicmp(name.c_str(), L"Google Camera Adapter", kPrefix) == 0 ||
                                     _wcsnicmp(name.c_str(), L"Citrix HDX Web Camera", kPrefix) == 0));
}

int32_t DeviceInfoWindows::GetDeviceInfo(const Query& query) {
  if (!InitCom()) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "FAILED(_bComInitializeHres)");
    return -1;
  }
  // The device monitor's polls keep the enumerators until a USB change is pending; other calls make them anew.
  if (!(_bCapDeviceMonitor && _bCapDeviceChange != 1) || _dsDevEnum == nullptr) {
    if (!RecreateEnumerators("try, _dsDevEnum:%p, _dsMonikerDevEnum:%p ")) return -1;
    if (_dsMonikerDevEnum == nullptr) {
      if (last_device_count_ != 0 || MsSinceSnapshot() > kChangeHoldMs) {
        last_device_count_ = 0;
        _bCapDeviceChange = 0;
      }
      return 0;
    }
  }
  if (_dsMonikerDevEnum == nullptr) return 0;
  HRESULT hr = _dsMonikerDevEnum->Reset();
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "Failed to reset DevEnum: 0x%lx, lasterror 0x%lx", hr, GetLastError());
    return 0;
  }
  int32_t count = 0;
  int32_t result = 0;
  IMoniker* moniker = nullptr;
  while (_dsMonikerDevEnum->Next(1, &moniker, nullptr) == S_OK) {
    IPropertyBag* bag = PropertyBagOf(moniker);
    std::wstring name;
    if (bag != nullptr && (ReadText(bag, L"Description", name) || ReadText(bag, L"FriendlyName", name)) &&
        !IsExcludedName(name)) {
      if (count == static_cast<int32_t>(query.index) && result == 0) {
        const std::string utf8_name = Utf8(name);
        if (query.name_length != 0 && !CopyOut(utf8_name, query.name, query.name_length)) result = -1;
        if (result == 0 && query.unique_id_length != 0) {
          // Without a path the name is the device's id.
          std::wstring path;
          const bool has_path = ReadText(bag, L"DevicePath", path);
          const std::string utf8_id = has_path ? Utf8(path) : utf8_name;
          if (!CopyOut(utf8_id, query.unique_id, query.unique_id_length)) {
            result = -1;
          } else if (has_path && query.product_id != nullptr && query.product_id_length != 0) {
            GetProductId(utf8_id.c_str(), query.product_id, query.product_id_length);
          }
        }
      }
      ++count;
    }
    Release(bag);
    Release(moniker);
  }
  if (result < 0) return -1;
  if (_bCapDeviceChange == 1 && (count != last_device_count_ || MsSinceSnapshot() > kChangeHoldMs)) {
    _bCapDeviceChange = 0;
  }
  last_device_count_ = count;
  return count;
}

uint32_t DeviceInfoWindows::NumberOfDevices() {
  std::lock_guard lock(enum_lock_);
  _bCapDeviceMonitor = 0;
  return static_cast<uint32_t>(std::max(GetDeviceInfo(Query{}), 0));
}

uint32_t DeviceInfoWindows::NumberOfDevicesMonitor() {
  std::lock_guard lock(enum_lock_);
  if (PollUsbChange() != 0) _bCapDeviceChange = 1;
  _bCapDeviceMonitor = 1;
  return static_cast<uint32_t>(std::max(GetDeviceInfo(Query{}), 0));
}

int32_t DeviceInfoWindows::NameQuery(bool monitor, const Query& query) {
  std::lock_guard lock(enum_lock_);
  _bCapDeviceMonitor = monitor ? 1 : 0;
  const int32_t count = GetDeviceInfo(query);
  return count > static_cast<int64_t>(query.index) ? 0 : -1;
}

int32_t DeviceInfoWindows::GetDeviceName(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                                         uint32_t unique_id_length, char* product_id, uint32_t product_id_length) {
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "GetDeviceName");
  return NameQuery(false,
                   {device_number, name, name_length, unique_id, unique_id_length, product_id, product_id_length});
}

int32_t DeviceInfoWindows::GetDeviceNameMonitor(uint32_t device_number, char* name, uint32_t name_length,
                                                char* unique_id, uint32_t unique_id_length, char* product_id,
                                                uint32_t product_id_length) {
  return NameQuery(true,
                   {device_number, name, name_length, unique_id, unique_id_length, product_id, product_id_length});
}

int32_t DeviceInfoWindows::USBDeviceChange() {
  std::lock_guard lock(enum_lock_);
  return PollUsbChange();
}

int32_t DeviceInfoWindows::PollUsbChange() {
  const bool changed = UsbDeviceChangeLocked() != 0;
  const bool unreported = std::exchange(unreported_usb_change_, false);
  return changed || unreported ? 1 : 0;
}

int32_t DeviceInfoWindows::UsbDeviceChangeLocked() {
  HDEVINFO set = SetupDiGetClassDevsW(&kUsbDeviceInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    OVX_TRACE(kModuleAll, kLevelWarning, id(), "Failed to SetupDiGetClassDevs");
    return 1;
  }
  // The snapshot holds the first entries only; devices past them are not compared.
  bool changed = false;
  int32_t index = 0;
  for (;; ++index) {
    if (index == kSnapshotEntries) {
      changed = usb_snapshot_count_ != kSnapshotEntries;
      break;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(set, static_cast<DWORD>(index), &device)) {
      changed = index != usb_snapshot_count_;
      break;
    }
    if (index >= usb_snapshot_count_ || !IsEqualGUID(device.ClassGuid, usb_snapshot_[index])) {
      changed = true;
      break;
    }
  }
  if (changed) {
    snapshot_time_ = PerformanceCounter();
    usb_snapshot_count_ = 0;
    for (int32_t i = 0; i < kSnapshotEntries; ++i) {
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof(device);
      if (!SetupDiEnumDeviceInfo(set, static_cast<DWORD>(i), &device)) break;
      usb_snapshot_[i] = device.ClassGuid;
      usb_snapshot_count_ = i + 1;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return changed ? 1 : 0;
}

void DeviceInfoWindows::GetProductId(const char* device_path, char* product_id, uint32_t product_id_length) {
  if (product_id == nullptr || product_id_length == 0) return;
  std::memset(product_id, 0, product_id_length);
  if (device_path == nullptr) return;
  const char* start = std::strstr(device_path, "\\\\?\\");
  const char* first = start != nullptr ? std::strchr(start + 4, '&') : nullptr;
  const char* second = first != nullptr ? std::strchr(first + 1, '&') : nullptr;
  const size_t length = second != nullptr ? static_cast<size_t>(second - (start + 4)) : 0;
  if (second == nullptr || length > kMaxProductIdLength || length >= product_id_length) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Failed to get the product Id");
    return;
  }
  std::memcpy(product_id, start + 4, length);
}

IBaseFilter* DeviceInfoWindows::GetDeviceFilter(const char* device_unique_id, char* product_id,
                                                uint32_t product_id_length) {
  const size_t id_length = device_unique_id != nullptr ? std::strlen(device_unique_id) : 0;
  if (id_length == 0 || id_length > kMaxIdLength) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "Device name length is wrong : %zu", id_length);
    return nullptr;
  }
  if (!InitCom()) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "FAILED(_bComInitializeHres)");
    return nullptr;
  }
  std::lock_guard lock(enum_lock_);
  const int32_t changed = UsbDeviceChangeLocked();
  // The lookup took the new snapshot, but the device monitor has yet to hear of the change.
  if (changed != 0) unreported_usb_change_ = true;
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "changed:%d, _dsDevEnum:%p, _dsMonikerDevEnum:%p", changed,
            static_cast<void*>(_dsDevEnum), static_cast<void*>(_dsMonikerDevEnum));
  // A count that found no device leaves no class enumerator: look again rather than give up.
  if (changed != 0 || _dsDevEnum == nullptr || _dsMonikerDevEnum == nullptr) {
    if (!RecreateEnumerators("filter try, _dsDevEnum:%p, _dsMonikerDevEnum:%p ") || _dsMonikerDevEnum == nullptr) {
      return nullptr;
    }
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "_dsMonikerDevEnum Reset");
  if (FAILED(_dsMonikerDevEnum->Reset())) return nullptr;
  // An exact id wins; else the first device whose id starts with it.
  IMoniker* exact = nullptr;
  IMoniker* prefix = nullptr;
  IMoniker* moniker = nullptr;
  while (exact == nullptr && _dsMonikerDevEnum->Next(1, &moniker, nullptr) == S_OK) {
    IPropertyBag* bag = PropertyBagOf(moniker);
    std::wstring text;
    if (bag != nullptr && (ReadText(bag, L"DevicePath", text) || ReadText(bag, L"Description", text) ||
                           ReadText(bag, L"FriendlyName", text))) {
      const std::string utf8 = Utf8(text);
      if (utf8 == device_unique_id) {
        exact = moniker;
        moniker = nullptr;
      } else if (prefix == nullptr && utf8.compare(0, id_length, device_unique_id) == 0) {
        prefix = moniker;
        moniker = nullptr;
      }
    }
    Release(bag);
    Release(moniker);
  }
  IMoniker* chosen = exact != nullptr ? exact : prefix;
  IBaseFilter* filter = nullptr;
  if (chosen != nullptr) {
    const HRESULT hr = chosen->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) {
      OVX_TRACE(kModuleAll, kLevelError, id(), "Failed to bind to the selected capture device %ld", hr);
      filter = nullptr;
    } else if (product_id != nullptr && product_id_length != 0) {
      GetProductId(device_unique_id, product_id, product_id_length);
    }
  }
  Release(exact);
  Release(prefix);
  return filter;
}

int32_t DeviceInfoWindows::CreateCapabilityMap(const char* device_unique_id) {
  const size_t id_length = device_unique_id != nullptr ? std::strlen(device_unique_id) : 0;
  if (id_length == 0 || id_length > kMaxIdLength) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "Device name too long");
    return -1;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "CreateCapabilityMap called for device %s",
            MaskTextInBraces(device_unique_id).c_str());
  IBaseFilter* filter = GetDeviceFilter(device_unique_id);
  if (filter == nullptr) return -1;
  IPin* pin = GetOutputPin(filter, nullptr);
  IAMStreamConfig* config = nullptr;
  IAMVideoControl* control = nullptr;
  auto release_all = [&] {
    Release(control);
    Release(config);
    Release(pin);
    Release(filter);
  };
  if (pin == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "Failed to get capture device output pin");
    release_all();
    return -1;
  }
  IAMExtDevice* external = nullptr;
  if (SUCCEEDED(filter->QueryInterface(IID_IAMExtDevice, reinterpret_cast<void**>(&external)))) {
    OVX_TRACE(kModuleAll, kLevelInfo, id(), "This is an external device");
    Release(external);
  }
  if (FAILED(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)))) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "Failed to get IID_IAMStreamConfig interface from capture device");
    config = nullptr;
    release_all();
    return -1;
  }
  if (FAILED(filter->QueryInterface(IID_IAMVideoControl, reinterpret_cast<void**>(&control)))) {
    OVX_TRACE(kModuleAll, kLevelWarning, id(), "IID_IAMVideoControl Interface NOT SUPPORTED");
    control = nullptr;
  }
  int count = 0, size = 0;
  if (FAILED(config->GetNumberOfCapabilities(&count, &size))) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "Failed to GetNumberOfCapabilities");
    release_all();
    return -1;
  }
  capabilities_.clear();
  windows_capabilities_.clear();
  // The caps structure is VIDEO_STREAM_CONFIG_CAPS for video; a device may report a larger one.
  std::vector<uint8_t> caps(std::max<size_t>(static_cast<size_t>(std::max(size, 0)), sizeof(VIDEO_STREAM_CONFIG_CAPS)));

  // VideoInfo is preferred unless only VideoInfo2 describes interlaced pictures.
  bool has_info = false, has_info2 = false, info2_interlaced = false;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(config->GetStreamCaps(i, &type, caps.data())) || type == nullptr) continue;
    if (IsEqualGUID(type->majortype, MEDIATYPE_Video)) {
      if (IsEqualGUID(type->formattype, FORMAT_VideoInfo2)) {
        has_info2 = true;
        if (type->pbFormat != nullptr && type->cbFormat >= sizeof(VIDEOINFOHEADER2) &&
            (reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->dwInterlaceFlags & AMINTERLACE_IsInterlaced)) {
          info2_interlaced = true;
        }
      } else if (IsEqualGUID(type->formattype, FORMAT_VideoInfo)) {
        has_info = true;
      }
    }
    DeleteMediaType(type);
  }
  const GUID preferred = has_info2 && !(has_info && !info2_interlaced) ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;

  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(config->GetStreamCaps(i, &type, caps.data())) || type == nullptr) {
      OVX_TRACE(kModuleAll, kLevelError, id(), "Failed to GetStreamCaps");
      release_all();
      return -1;
    }
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video) || !IsEqualGUID(type->formattype, preferred)) {
      DeleteMediaType(type);
      continue;
    }
    VideoCaptureCapabilityWindows capability;
    capability.directShowCapabilityIndex = i;
    BITMAPINFOHEADER header{};
    int64_t duration = 0;
    DWORD interlace = 0;
    if (!ReadVideoFormat(*type, header, duration, interlace)) {
      OVX_TRACE(kModuleAll, kLevelError, id(), "VIDEOINFOHEADER* h = null");
      DeleteMediaType(type);
      continue;
    }
    capability.width = static_cast<uint32_t>(header.biWidth);
    capability.height = static_cast<uint32_t>(header.biHeight);
    if (IsEqualGUID(preferred, FORMAT_VideoInfo2))
      capability.interlaced = (interlace & AMINTERLACE_IsInterlaced) ? 1 : 0;

    int64_t rate = 0;
    bool from_duration = true;
    if (control != nullptr) {
      LONGLONG max_duration = 0;
      const HRESULT hr =
          control->GetMaxAvailableFrameRate(pin, i, SIZE{header.biWidth, header.biHeight}, &max_duration);
      if (SUCCEEDED(hr)) {
        from_duration = false;
        capability.fps_known = true;
        const int64_t shortest = std::min<int64_t>(max_duration, duration);
        if (shortest > 0) {
          rate = 10000000 / shortest;
        } else if (duration > 0) {
          rate = 10000000 / duration;
        }
        if (rate > 0) capability.supportFrameRateControl = 1;
      } else {
        OVX_TRACE(kModuleAll, kLevelError, id(), "GetMaxAvailableFrameRate NOT SUPPORTED");
      }
    }
    if (from_duration && duration > 0) {
      rate = 10000000 / duration;
      capability.fps_known = true;
    }
    if (rate <= 0) {
      OVX_TRACE(kModuleAll, kLevelWarning, id(), "Device support TimePerFrame < 0");
      DeleteMediaType(type);
      continue;
    }
    capability.maxFps = static_cast<uint32_t>(rate);
    capability.fps_second = static_cast<uint32_t>(rate);
    capability.rawType = RawTypeOf(type->subtype, header.biWidth, header.biHeight);
    const bool size_ok =
        capability.width >= 90 && capability.width <= 1920 && capability.height >= 90 && capability.height <= 1200;
    const bool aligned =
        capability.rawType != RawVideoType::kMJPEG || (capability.width % 8 == 0 && capability.height % 8 == 0);
    if (capability.rawType != RawVideoType::kUnknown && size_ok && aligned) {
      capability.mediaType.majortype = type->majortype;
      capability.mediaType.subtype = type->subtype;
      capability.mediaType.bFixedSizeSamples = type->bFixedSizeSamples;
      capability.mediaType.bTemporalCompression = type->bTemporalCompression;
      capability.mediaType.lSampleSize = type->lSampleSize;
      capability.mediaType.formattype = type->formattype;
      const auto number = static_cast<int32_t>(capabilities_.size());
      capabilities_[number] = capability;
      windows_capabilities_[number] = capability;
    }
    DeleteMediaType(type);
  }
  release_all();
  last_used_id_ = device_unique_id;
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "CreateCapabilityMap %zu", capabilities_.size());
  return static_cast<int32_t>(capabilities_.size());
}

int32_t DeviceInfoWindows::GetWindowsCapability(int32_t capability_number, VideoCaptureCapabilityWindows& capability) {
  std::shared_lock lock(capability_lock());
  if (capability_number < 0 || capability_number >= static_cast<int32_t>(capabilities_.size())) return -1;
  // The base empties capabilities_ when a rebuild fails; the details are valid only while it holds the number.
  const auto it = windows_capabilities_.find(capability_number);
  if (it == windows_capabilities_.end()) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "capPointer is NULL");
    return -1;
  }
  capability = it->second;
  return 0;
}

int32_t DeviceInfoWindows::ShowCaptureSettingsDialogBox(const char* device_unique_id, const char* title,
                                                        void* parent_window, uint32_t x, uint32_t y) {
  std::shared_lock lock(capability_lock());
  IBaseFilter* filter = GetDeviceFilter(device_unique_id);
  if (filter == nullptr) return -1;
  ISpecifyPropertyPages* pages = nullptr;
  if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)))) {
    Release(filter);
    return -1;
  }
  CAUUID list{};
  if (FAILED(pages->GetPages(&list))) {
    Release(pages);
    Release(filter);
    return -1;
  }
  wchar_t wide_title[256] = {};
  if (title != nullptr) MultiByteToWideChar(CP_UTF8, 0, title, -1, wide_title, 255);
  IUnknown* object = filter;
  OleCreatePropertyFrame(static_cast<HWND>(parent_window), x, y, wide_title, 1, &object, list.cElems, list.pElems,
                         LOCALE_USER_DEFAULT, 0, nullptr);
  CoTaskMemFree(list.pElems);
  Release(pages);
  Release(filter);
  return 0;
}

}  // namespace ovx_engine
