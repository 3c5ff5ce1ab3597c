/*
 * Enumerates cameras through Media Foundation and keeps the last list of names and symbolic links
 * under devices_lock_. Counting and id checks enumerate again, while name lookups and
 * GetWinDeviceName read the kept list, so a device number is meaningful only against the latest
 * enumeration. To build a capability list, the camera is first checked against a fresh
 * enumeration, then opened, and its native media types are filtered and numbered from 0. COM and
 * Media Foundation are brought up by the constructor and let go by the destructor, with COM shared
 * by all instances through a counter under com_lock.
 */
#include "video_capture/windows/device_info_mf.h"

#include <mferror.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "video_capture/windows/com_util.h"
#include "video_capture/windows/mf_loader.h"

namespace ovx_engine {
namespace {

// Bounds the loop over native types, which goes on past failed indexes: a reader that kept failing
// without reporting the end would otherwise never let it finish.
constexpr DWORD kMaxMediaTypes = 1024;

// COM for the process, made once by the first device information and ended with the last.
ovx_engine::Mutex com_lock;
int com_users = 0;
// The failure value doubles as "COM is not up": the constructor initializes whenever this holds a
// failure, so a failed attempt is tried again by the next instance.
HRESULT com_result = CO_E_NOTINITIALIZED;

// A missing or unreadable attribute gives an empty text. The string is allocated by the callee and
// must be freed here once copied; length does not count the terminator.
std::wstring AttributeText(IMFAttributes* attributes, const GUID& key) {
  wchar_t* text = nullptr;
  UINT32 length = 0;
  if (FAILED(attributes->GetAllocatedString(key, &text, &length)) || text == nullptr) return {};
  std::wstring out(text, length);
  CoTaskMemFree(text);
  return out;
}

// A null buffer means the caller does not want the text, and counts as fitting. The terminator
// needs room too: "cam" takes 4 bytes, so a capacity of 3 fails and leaves the buffer untouched.
bool Fits(const std::string& text, char* buffer, uint32_t capacity) {
  if (buffer == nullptr) return true;
  if (text.size() + 1 > capacity) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// Only the first field of the GUID is compared, because Media Foundation video subtypes carry
// their FOURCC or D3DFORMAT number there and share the remaining fields.
RawVideoType RawVideoTypeFromSubtype(const GUID& subtype) {
  const DWORD code = subtype.Data1;
  struct Entry {
    DWORD code;
    RawVideoType type;
  };
  static const Entry kTable[] = {
      {MAKEFOURCC('I', '4', '2', '0'), RawVideoType::kI420},
      {MAKEFOURCC('Y', 'V', '1', '2'), RawVideoType::kYV12},
      {MAKEFOURCC('Y', 'U', 'Y', '2'), RawVideoType::kYUY2},
      {MAKEFOURCC('d', 'v', 's', 'l'), RawVideoType::kYUY2},
      {MAKEFOURCC('d', 'v', 's', 'd'), RawVideoType::kYUY2},
      {MAKEFOURCC('d', 'v', 'h', 'd'), RawVideoType::kYUY2},
      {MAKEFOURCC('U', 'Y', 'V', 'Y'), RawVideoType::kUYVY},
      {MAKEFOURCC('I', 'Y', 'U', 'V'), RawVideoType::kIYUV},
      {22, RawVideoType::kARGB},   // D3DFMT_X8R8G8B8
      {20, RawVideoType::kRGB24},  // D3DFMT_R8G8B8
      {23, RawVideoType::kRGB565},
      {MAKEFOURCC('N', 'V', '1', '2'), RawVideoType::kNV12},
      {MAKEFOURCC('M', 'J', 'P', 'G'), RawVideoType::kMJPEG},  // decoded in software
  };
  for (const Entry& e : kTable) {
    if (e.code == code) return e.type;
  }
  return RawVideoType::kUnknown;
}

DeviceInfoWindowsMF::DeviceInfoWindowsMF(int32_t id) : DeviceInfoImpl(id) {
  {
    std::lock_guard lock(com_lock);
    if (FAILED(com_result)) {
      com_result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      if (FAILED(com_result)) {
        OVX_TRACE(kModuleAll, kLevelError | kKeyLog, 0, "CoInitializeEx hr 0x%lx ", com_result);
      }
    }
    ++com_users;
  }
  MFManagerSingleton::Instance().CallMFStartupFunc();
}

DeviceInfoWindowsMF::~DeviceInfoWindowsMF() {
  // Media Foundation goes down before COM, the reverse of the constructor's order.
  MFManagerSingleton::Instance().CallMFShutdownFunc();
  std::lock_guard lock(com_lock);
  // The count drops even when COM never came up, but CoUninitialize may only balance a successful
  // CoInitializeEx. Resetting the result makes a later first instance initialize again.
  if (--com_users == 0 && SUCCEEDED(com_result)) {
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "CoUninitialize.");
    CoUninitialize();
    com_result = CO_E_NOTINITIALIZED;
  }
}

// A failure gives the same empty list as a machine without cameras. Takes no lock and leaves
// devices_ alone; storing the result is up to checkVideoDevices.
std::vector<DeviceInfoWindowsMF::Device> DeviceInfoWindowsMF::Enumerate() {
  MFManagerSingleton& mf = MFManagerSingleton::Instance();
  std::vector<Device> found;
  IMFAttributes* attributes = nullptr;
  HRESULT hr = mf.CallMFCreateAttributesFunc(&attributes, 1);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "MFCreateAttributes failed: %ld", hr);
    return found;
  }
  hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  if (SUCCEEDED(hr)) hr = mf.CallMFEnumDeviceSourcesFunc(attributes, &devices, &count);
  Release(attributes);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "MFEnumDeviceSources failed: %ld", hr);
    return found;
  }
  for (UINT32 i = 0; i < count; ++i) {
    // The whole texts, however long: a cut symbolic link names no device.
    found.push_back({AttributeText(devices[i], MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME),
                     AttributeText(devices[i], MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK)});
    // The caller owns both the activation objects and the array holding them, so each object is
    // released before the array is freed.
    devices[i]->Release();
  }
  CoTaskMemFree(devices);
  return found;
}

// Enumeration runs before the lock is taken, so readers of devices_ do not wait for it. The
// comparison covers names, links and order: the same cameras in another order count as a change. A
// first enumeration that finds nothing returns false.
bool DeviceInfoWindowsMF::checkVideoDevices() {
  std::vector<Device> fresh = Enumerate();
  std::lock_guard lock(devices_lock_);
  enumerated_ = true;
  if (fresh == devices_) return false;
  devices_ = std::move(fresh);
  OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "device changed detected!");
  return true;
}

bool DeviceInfoWindowsMF::ListsDevice(const char* device_unique_id) {
  if (device_unique_id == nullptr) return false;
  // Must come before the lock below, since it takes devices_lock_ itself.
  checkVideoDevices();
  const std::wstring link = Wide(device_unique_id);
  std::lock_guard lock(devices_lock_);
  return !link.empty() &&
         std::any_of(devices_.begin(), devices_.end(), [&](const Device& d) { return d.link == link; });
}

uint32_t DeviceInfoWindowsMF::NumberOfDevices() {
  checkVideoDevices();
  std::lock_guard lock(devices_lock_);
  return static_cast<uint32_t>(devices_.size());
}

int32_t DeviceInfoWindowsMF::GetDeviceName(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                                           uint32_t unique_id_length, char*, uint32_t) {
  // The numbers are those of the list the last count came from; callers count, then ask for each name.
  bool enumerated;
  {
    std::lock_guard lock(devices_lock_);
    enumerated = enumerated_;
  }
  // Only the very first lookup enumerates; doing so on each call could renumber the cameras
  // between two names.
  if (!enumerated) checkVideoDevices();
  std::lock_guard lock(devices_lock_);
  if (device_number >= devices_.size()) return -1;
  const std::string utf8_name = Utf8(devices_[device_number].name);
  const std::string utf8_link = Utf8(devices_[device_number].link);
  // The name is copied first, so it may already be written when the link turns out too long and -1
  // is returned.
  if (!Fits(utf8_name, name, name_length) || !Fits(utf8_link, unique_id, unique_id_length)) return -1;
  return 0;
}

// Searches the kept list without enumerating, so before the first enumeration no id is found. Both
// outputs are cleared first and stay empty on failure.
int32_t DeviceInfoWindowsMF::GetWinDeviceName(const char* device_unique_id, std::string& media_foundation_id,
                                              std::string& direct_show_id) {
  media_foundation_id.clear();
  direct_show_id.clear();
  if (device_unique_id == nullptr) return -1;
  std::lock_guard lock(devices_lock_);
  for (size_t i = 0; i < devices_.size(); ++i) {
    std::string link = Utf8(devices_[i].link);
    if (link == device_unique_id) {
      OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "ok, idx:%zu, mfGuid:%s", i, MaskTextInBraces(link).c_str());
      media_foundation_id = std::move(link);
      return 0;
    }
  }
  OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "Fail to get mf and ds guid, uid:%s, devSize:%zu",
            MaskTextInBraces(device_unique_id).c_str(), devices_.size());
  return -1;
}

int32_t DeviceInfoWindowsMF::CreateCapabilityMap(const char* device_unique_id) {
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "CreateCapabilityMap for : %s",
            MaskTextInBraces(device_unique_id).c_str());
  capabilities_.clear();
  MFManagerSingleton& mf = MFManagerSingleton::Instance();
  IMFAttributes* attributes = nullptr;
  IMFMediaSource* source = nullptr;
  IMFSourceReader* reader = nullptr;
  const std::wstring link = Wide(device_unique_id);
  if (!ListsDevice(device_unique_id)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateCapabilityMap: %s is not a listed camera",
              MaskTextInBraces(device_unique_id).c_str());
    return -1;
  }
  HRESULT hr = mf.CallMFCreateAttributesFunc(&attributes, 2);
  // Each step runs only if the one before succeeded, so the loop below never starts without a
  // reader.
  if (SUCCEEDED(hr)) {
    hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  }
  if (SUCCEEDED(hr)) hr = link.empty() ? E_INVALIDARG : S_OK;
  if (SUCCEEDED(hr)) hr = attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
  if (SUCCEEDED(hr)) hr = mf.CallMFCreateDeviceSourceFunc(attributes, &source);
  if (SUCCEEDED(hr)) hr = mf.CallMFCreateSourceReaderFromMediaSourceFunc(source, nullptr, &reader);
  if (FAILED(hr)) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateCapabilityMap failed: %ld", hr);
  for (DWORD index = 0; SUCCEEDED(hr) && index < kMaxMediaTypes; ++index) {
    IMFMediaType* type = nullptr;
    const HRESULT got = reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, index, &type);
    if (got == MF_E_NO_MORE_TYPES) break;
    if (FAILED(got)) continue;
    UINT32 interlace = 0;
    GUID subtype{};
    // The zeros matter: a size or rate that cannot be read stays 0 and is dropped by the range
    // check below.
    UINT64 size = 0, rate = 0;
    const bool progressive =
        SUCCEEDED(type->GetUINT32(MF_MT_INTERLACE_MODE, &interlace)) && interlace == MFVideoInterlace_Progressive;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    type->GetUINT64(MF_MT_FRAME_SIZE, &size);
    type->GetUINT64(MF_MT_FRAME_RATE, &rate);
    type->Release();
    if (!progressive) {
      OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "interlace is not supportted!");
      continue;
    }
    // Both attributes pack two 32-bit numbers, the first in the high half: 0x00000500000002D0 is
    // 1280 by 720.
    const auto width = static_cast<uint32_t>(size >> 32), height = static_cast<uint32_t>(size);
    const auto numerator = static_cast<uint32_t>(rate >> 32), denominator = static_cast<uint32_t>(rate);
    // Also guards the division for maxFps. Sizes that pass must still be multiples of 8 both ways:
    // 1920x1080 stays, 1366x768 goes.
    if (width < 90 || height < 90 || width > 1920 || height > 1200 || denominator == 0) {
      OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "bad camera parameters");
      continue;
    }
    // MJPEG types are never listed: cameras offer the same sizes uncompressed.
    if (width % 8 != 0 || height % 8 != 0 || subtype.Data1 == MAKEFOURCC('M', 'J', 'P', 'G')) continue;
    VideoCaptureCapability capability;
    capability.width = width;
    capability.height = height;
    // Whole frames only: 30000/1001 gives 29, while the exact rate is kept in the two fields
    // below.
    capability.maxFps = numerator / denominator;
    capability.fps_numerator = numerator;
    capability.fps_denominator = denominator;
    capability.rawType = RawVideoTypeFromSubtype(subtype);
    if (capability.rawType == RawVideoType::kUnknown) {
      OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "not support current media type: %lu", subtype.Data1);
      continue;
    }
    // The key is the size before insertion, so numbers have no gaps and can differ from the native
    // index: if type 0 is skipped, type 1 becomes capability 0.
    capabilities_[static_cast<int32_t>(capabilities_.size())] = capability;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "_captureCapabilities.size:%zu", capabilities_.size());
  Release(attributes);
  Release(reader);
  // Whoever creates a media source has to shut it down before dropping the last reference.
  if (source != nullptr) source->Shutdown();
  Release(source);
  // Checked only after the cleanup, so failed and successful runs release the same objects. A
  // camera whose types were all filtered out gives 0, not -1.
  if (FAILED(hr)) return -1;
  last_used_id_ = device_unique_id;
  return static_cast<int32_t>(capabilities_.size());
}

}  // namespace ovx_engine
