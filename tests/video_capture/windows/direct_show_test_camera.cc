#include "video_capture/windows/direct_show_test_camera.h"

#include <dvdmedia.h>

#include <cstring>

namespace ovx_test {
namespace {

constexpr wchar_t kPrivateClasses[] = L"Software\\OVX\\test classes";
// What the system device enumerator needs of the classes while the private copy stands in for them.
constexpr wchar_t kDeviceEnumeratorClass[] = L"CLSID\\{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}";

GUID FourccGuid(uint32_t fourcc) { return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}; }

// The shared reference counting of the test's COM objects.
template <typename Self>
class RefCounted {
 protected:
  explicit RefCounted(CameraScript& script) : script_(script) { ++script_.live_objects; }
  virtual ~RefCounted() { --script_.live_objects; }
  ULONG AddRefImpl() { return ++refs_; }
  ULONG ReleaseImpl() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  CameraScript& script_;

 private:
  std::atomic<ULONG> refs_{1};
};

class Pin final : public RefCounted<Pin>, public IPin, public IAMStreamConfig, public IKsPropertySet {
 public:
  Pin(CameraScript& script, IBaseFilter* filter) : RefCounted(script), filter_(filter) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
      *out = static_cast<IPin*>(this);
    } else if (IsEqualIID(iid, IID_IAMStreamConfig)) {
      *out = static_cast<IAMStreamConfig*>(this);
    } else if (IsEqualIID(iid, IID_IKsPropertySet)) {
      *out = static_cast<IKsPropertySet*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

  // IPin: a capture pin that takes no connection here.
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    *pin = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = PINDIR_OUTPUT;
    wcscpy(info->achName, L"Capture");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IAMStreamConfig
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
    *count = static_cast<int>(script_.caps.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** out, BYTE* caps) override {
    if (index < 0 || index >= static_cast<int>(script_.caps.size())) return S_FALSE;
    const StreamCap& cap = script_.caps[static_cast<size_t>(index)];
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    std::memset(type, 0, sizeof(*type));
    type->majortype = cap.major;
    type->subtype = cap.subtype != nullptr ? *cap.subtype : FourccGuid(cap.fourcc);
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = static_cast<ULONG>(cap.width * cap.height * 2);
    type->formattype = cap.format;
    const bool two = IsEqualGUID(cap.format, FORMAT_VideoInfo2);
    const ULONG size = two ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    type->cbFormat = cap.short_format ? size - 8 : size;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    std::memset(type->pbFormat, 0, size);
    BITMAPINFOHEADER* header;
    if (two) {
      auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(type->pbFormat);
      info->AvgTimePerFrame = cap.frame_duration;
      info->dwInterlaceFlags = cap.interlace_flags;
      header = &info->bmiHeader;
    } else {
      auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
      info->AvgTimePerFrame = cap.frame_duration;
      header = &info->bmiHeader;
    }
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = cap.width;
    header->biHeight = cap.height;
    header->biCompression = type->subtype.Data1;
    std::memset(caps, 0, sizeof(VIDEO_STREAM_CONFIG_CAPS));
    *out = type;
    return S_OK;
  }

  // IKsPropertySet: the pin category.
  HRESULT STDMETHODCALLTYPE Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD size, DWORD* returned) override {
    if (!IsEqualGUID(set, AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (size < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
    if (returned != nullptr) *returned = sizeof(GUID);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (!IsEqualGUID(set, AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

 private:
  IBaseFilter* filter_;  // not referenced: the filter owns the pin
};

class PinEnum final : public RefCounted<PinEnum>, public IEnumPins {
 public:
  PinEnum(CameraScript& script, IPin* pin) : RefCounted(script), pin_(pin) { pin_->AddRef(); }
  ~PinEnum() override { pin_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IEnumPins)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
    ULONG n = 0;
    if (count > 0 && next_ == 0) {
      pins[0] = pin_;
      pin_->AddRef();
      n = 1;
      next_ = 1;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    next_ += count;
    return next_ <= 1 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins**) override { return E_NOTIMPL; }

 private:
  IPin* pin_;
  ULONG next_ = 0;
};

class Filter final : public RefCounted<Filter>, public IBaseFilter, public IAMVideoControl {
 public:
  Filter(CameraScript& script, const CLSID& clsid) : RefCounted(script), clsid_(clsid), pin_(new Pin(script, this)) {}
  ~Filter() override { pin_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) ||
        IsEqualIID(iid, IID_IPersist)) {
      *out = static_cast<IBaseFilter*>(this);
    } else if (IsEqualIID(iid, IID_IAMVideoControl) && script_.video_control) {
      *out = static_cast<IAMVideoControl*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    *clsid = clsid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    *state = State_Stopped;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    *clock = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
    *pins = new PinEnum(script_, pin_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return VFW_E_NOT_FOUND; }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    wcscpy(info->achName, L"Test camera");
    info->pGraph = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IAMVideoControl: only the frame-rate maximum is scripted.
  HRESULT STDMETHODCALLTYPE GetCaps(IPin*, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMode(IPin*, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMode(IPin*, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentActualFrameRate(IPin*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE, LONGLONG* duration) override {
    if (pin != static_cast<IPin*>(pin_)) return E_INVALIDARG;
    const auto it = script_.max_frame_duration.find(index);
    if (it == script_.max_frame_duration.end()) return E_NOTIMPL;
    *duration = it->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrameRateList(IPin*, LONG, SIZE, LONG*, LONGLONG**) override { return E_NOTIMPL; }

 private:
  const CLSID clsid_;
  Pin* pin_;
};

}  // namespace

struct TestCameras::Entry final : IClassFactory {
  CameraScript script;
  CLSID clsid{};
  DWORD cookie = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Owned by TestCameras, which revokes it before freeing it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* filter = new Filter(script, clsid);
    const HRESULT hr = filter->QueryInterface(iid, out);
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TestCameras::TestCameras() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kPrivateClasses);
  RegCreateKeyExW(HKEY_CURRENT_USER, kPrivateClasses, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes_, nullptr);
  HKEY source = nullptr, copy = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kDeviceEnumeratorClass, 0, KEY_READ, &source) == ERROR_SUCCESS &&
      RegCreateKeyExW(classes_, kDeviceEnumeratorClass, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &copy, nullptr) ==
          ERROR_SUCCESS) {
    RegCopyTreeW(source, nullptr, copy);
  }
  if (copy != nullptr) RegCloseKey(copy);
  if (source != nullptr) RegCloseKey(source);
  RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_);
}

TestCameras::~TestCameras() {
  for (auto& entry : entries_) {
    if (entry->cookie != 0) CoRevokeClassObject(entry->cookie);
  }
  RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  RegCloseKey(classes_);
  RegDeleteTreeW(HKEY_CURRENT_USER, kPrivateClasses);
}

CameraScript& TestCameras::Add(const std::wstring& key, const std::wstring& friendly_name,
                               const std::wstring& device_path) {
  auto entry = std::make_unique<Entry>();
  entry->script.key = key;
  entry->script.friendly_name = friendly_name;
  entry->script.device_path = device_path;
  CoCreateGuid(&entry->clsid);
  entries_.push_back(std::move(entry));
  return entries_.back()->script;
}

void TestCameras::Register() {
  wchar_t category[40] = {};
  StringFromGUID2(CLSID_VideoInputDeviceCategory, category, 40);
  const std::wstring base = std::wstring(L"CLSID\\") + category + L"\\Instance\\";
  for (auto& entry : entries_) {
    if (entry->cookie != 0) continue;
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, (base + entry->script.key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    auto set = [&](const wchar_t* name, const std::wstring& value) {
      if (value.empty()) return;
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    wchar_t clsid[40] = {};
    StringFromGUID2(entry->clsid, clsid, 40);
    set(L"CLSID", clsid);
    set(L"FriendlyName", entry->script.friendly_name);
    set(L"Description", entry->script.description);
    set(L"DevicePath", entry->script.device_path);
    RegCloseKey(key);
    CoRegisterClassObject(entry->clsid, static_cast<IClassFactory*>(entry.get()), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &entry->cookie);
  }
}

const CameraScript* TestCameras::CameraOf(IBaseFilter* filter) const {
  CLSID clsid{};
  if (filter == nullptr || FAILED(filter->GetClassID(&clsid))) return nullptr;
  for (const auto& entry : entries_) {
    if (IsEqualGUID(entry->clsid, clsid)) return &entry->script;
  }
  return nullptr;
}

}  // namespace ovx_test
