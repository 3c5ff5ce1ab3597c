/*
 * Puts scripted cameras into the DirectShow device list of this process, backed by real COM
 * objects. TestCameras redirects HKEY_CLASSES_ROOT to a private key, Add collects a script for
 * each camera, and Register writes the listing and registers a class factory. The factory makes a
 * Filter with one output Pin; both take their behaviour from the CameraScript and write counters
 * back to it. While the filter runs, a thread pushes samples into the connected input. COM must be
 * initialised before Register, and filters must be gone before TestCameras, which owns the scripts
 * they refer to.
 */
#include "video_capture/windows/direct_show_test_camera.h"

#include <dvdmedia.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace ovx_test {
namespace {

// One key per process: two test programs running at once must not share, or delete, each other's classes.
std::wstring PrivateClasses() { return L"Software\\OVX\\test classes " + std::to_wstring(GetCurrentProcessId()); }
// What the system device enumerator and the capture graph need of the classes while the private copy stands
// in for them: the enumerator, the filter graph with its mapper, clock and allocator, the capture graph
// builder and the sample grabber.
constexpr CLSID kSampleGrabberClass = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
// The TestCameras constructor copies these keys. A class left out is not found under the
// redirected HKEY_CLASSES_ROOT, so a test that needs another registered class has to add it here.
const CLSID* const kNeededClasses[] = {&CLSID_SystemDeviceEnum, &CLSID_FilterGraph,     &CLSID_FilterMapper2,
                                       &CLSID_SystemClock,      &CLSID_MemoryAllocator, &CLSID_CaptureGraphBuilder2,
                                       &kSampleGrabberClass};
const int kJoinWaitMs = static_cast<int>(ovx_test::kHangGuard.count() * 1000);  // a hang guard

// Gives a path relative to a classes root, so it fits both the real one and the private copy. The
// GUID text with braces has 38 characters and a terminator, which fits the 40.
std::wstring ClassKey(const CLSID& clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return std::wstring(L"CLSID\\") + text;
}

// Makes a deep copy whose format block belongs to the caller, to be freed with FreeType. pUnk is
// dropped instead of being copied without a reference.
AM_MEDIA_TYPE CopyType(const AM_MEDIA_TYPE& type) {
  AM_MEDIA_TYPE copy = type;
  copy.pUnk = nullptr;
  if (type.cbFormat != 0 && type.pbFormat != nullptr) {
    copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.cbFormat));
    std::memcpy(copy.pbFormat, type.pbFormat, type.cbFormat);
  } else {
    // Size and pointer are cleared together, so a copy never claims a size without having a block.
    copy.cbFormat = 0;
    copy.pbFormat = nullptr;
  }
  return copy;
}

// Frees the format block but not the structure itself, which may be a member or a local. The
// fields are cleared, so a second call does nothing.
void FreeType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
}

// FOURCC subtypes share one fixed tail and differ in the first field, so the code for "MJPG" gives
// MEDIASUBTYPE_MJPG.
GUID FourccGuid(uint32_t fourcc) { return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}; }

// The shared reference counting of the test's COM objects.
template <typename Self>
class RefCounted {
 protected:
  // live_objects rises here and falls in the destructor, which lets a test detect a leaked
  // reference. The script is held by reference and has to outlive the object.
  explicit RefCounted(CameraScript& script) : script_(script) { ++script_.live_objects; }
  // Virtual because ReleaseImpl deletes through this base, and the derived destructor has to run
  // as well.
  virtual ~RefCounted() { --script_.live_objects; }
  ULONG AddRefImpl() { return ++refs_; }
  ULONG ReleaseImpl() {
    // The new count is kept in a local, since refs_ no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  CameraScript& script_;

 private:
  // The count starts at one, which is the creator's own reference. Whoever calls new has to
  // release it once.
  std::atomic<ULONG> refs_{1};
};

// One pushed frame.
class MediaSample final : public IMediaSample {
 public:
  // Takes over the bytes and counts its own references. Samples are not part of live_objects.
  explicit MediaSample(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IMediaSample)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The pointer leads into the sample's own vector, so it is valid only while the caller holds a
  // reference.
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
    *buffer = bytes_.data();
    return S_OK;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return static_cast<LONG>(bytes_.size()); }
  // Samples carry no time stamps, and this code tells the receiver so.
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return static_cast<LONG>(bytes_.size()); }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return E_NOTIMPL; }
  // S_FALSE with a null type means that the format is still the one agreed on at connection.
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

 private:
  // Private, so that the object can end only through Release.
  ~MediaSample() = default;
  std::atomic<ULONG> refs_{1};
  std::vector<uint8_t> bytes_;
};

// The allocator the pin offers downstream; its samples are made by the push thread, not from it.
class Allocator final : public IMemAllocator {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IMemAllocator)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IMemAllocator*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Any request is granted unchanged, so the properties reported back are the ones that were asked
  // for.
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* wanted, ALLOCATOR_PROPERTIES* actual) override {
    properties_ = *wanted;
    *actual = properties_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    *properties = properties_;
    return S_OK;
  }
  // Commit and Decommit have nothing to do, as there is no pool: GetBuffer makes a new sample at
  // each call.
  HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Decommit() override { return S_OK; }
  // The caller receives the sample's only reference. At least one byte is allocated, even if the
  // agreed buffer size is zero or negative.
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    *sample = new MediaSample(std::vector<uint8_t>(static_cast<size_t>(std::max<LONG>(properties_.cbBuffer, 1))));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return S_OK; }

 private:
  ~Allocator() = default;
  std::atomic<ULONG> refs_{1};
  // One buffer of one byte, alignment one and no prefix, until SetProperties replaces them.
  ALLOCATOR_PROPERTIES properties_{1, 1, 1, 0};
};

// The camera's only pin, an output. One reference count serves its three interfaces.
class Pin final : public RefCounted<Pin>, public IPin, public IAMStreamConfig, public IKsPropertySet {
 public:
  Pin(CameraScript& script, IBaseFilter* filter) : RefCounted(script), filter_(filter) {}
  ~Pin() override {
    // Releases the receiver and its input if they are still connected, and does nothing otherwise.
    Disconnect();
    if (has_format_) FreeType(format_);
  }

  // The downstream input, referenced, or null.
  IMemInputPin* Downstream() {
    // The reference is taken under the lock, so a Disconnect on another thread cannot release the
    // input between the check and the AddRef.
    std::lock_guard lock(lock_);
    if (input_ != nullptr) input_->AddRef();
    return input_;
  }
  // The sample size of the latest connection, or zero before the first one. Disconnect does not
  // reset it.
  size_t SampleSize() {
    std::lock_guard lock(lock_);
    return connected_size_;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // IUnknown is inherited through several bases, and COM compares objects by that pointer. It is
    // therefore always given out through IPin.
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

  // IPin: connects with the format last set, else the first stream capability.
  HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE*) override {
    if (receiver == nullptr) return E_POINTER;
    if (script_.refuse_connection) return VFW_E_NO_ACCEPTABLE_TYPES;
    {
      // The lock covers just this check. It must not be held during the calls to the receiver
      // below, since a receiver that asks this pin about the connection would block on the same
      // non-recursive mutex.
      std::lock_guard lock(lock_);
      if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    }
    AM_MEDIA_TYPE type{};
    if (has_format_) {
      type = CopyType(format_);
    } else {
      AM_MEDIA_TYPE* first = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps{};
      if (GetStreamCaps(0, &first, reinterpret_cast<BYTE*>(&caps)) != S_OK) return VFW_E_NO_ACCEPTABLE_TYPES;
      // The structure is copied with its pointer, so the format block now belongs to type. Only
      // the outer allocation is freed on the next line.
      type = *first;
      CoTaskMemFree(first);
    }
    // Three steps follow one another, each tried only if the one before succeeded: the receiver
    // accepts the format, gives its memory input, and is told the allocator.
    HRESULT hr = receiver->ReceiveConnection(static_cast<IPin*>(this), &type);
    IMemInputPin* input = nullptr;
    if (SUCCEEDED(hr)) hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (SUCCEEDED(hr)) {
      auto* allocator = new Allocator();
      hr = input->NotifyAllocator(allocator, FALSE);
      // Drops the creator's reference. From here the allocator lives only as long as the receiver
      // keeps it.
      allocator->Release();
    }
    // A failure at any of the steps undoes them all: the input reference, the receiver's side of
    // the connection and the copied format. The pin's own members have not been touched yet.
    if (FAILED(hr)) {
      if (input != nullptr) input->Release();
      receiver->Disconnect();
      FreeType(type);
      return hr;
    }
    // The whole connection is stored under one lock, so other threads see all of it or nothing.
    // The peer gets its own reference, input_ keeps the one from QueryInterface, and connected_
    // takes over the format block.
    std::lock_guard lock(lock_);
    receiver->AddRef();
    peer_ = receiver;
    input_ = input;
    connected_ = type;
    connected_size_ = type.lSampleSize;
    ++script_.connects;
    return S_OK;
  }
  // An output pin starts connections and does not accept them.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    std::lock_guard lock(lock_);
    // S_FALSE reports that there was nothing to disconnect, so the destructor can call this
    // without checking.
    if (peer_ == nullptr) return S_FALSE;
    input_->Release();
    peer_->Release();
    input_ = nullptr;
    peer_ = nullptr;
    FreeType(connected_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    std::lock_guard lock(lock_);
    *pin = peer_;
    if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
    std::lock_guard lock(lock_);
    if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
    *type = CopyType(connected_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    info->pFilter = filter_;
    // PIN_INFO hands out a counted filter pointer, which the caller has to release.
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
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  // Formats are offered through IAMStreamConfig and not through a media type enumerator.
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IAMStreamConfig
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    {
      std::lock_guard lock(lock_);
      // The format cannot change under a live connection, so the graph has to disconnect the pin
      // first.
      if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    }
    if (has_format_) FreeType(format_);
    // The type is copied because the caller keeps and frees its own. The next Connect uses this
    // copy instead of the first capability.
    format_ = CopyType(*type);
    has_format_ = true;
    CameraScript::Format set;
    set.subtype = type->subtype;
    if (type->cbFormat >= sizeof(VIDEOINFOHEADER) && type->pbFormat != nullptr) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
      set.width = info->bmiHeader.biWidth;
      set.height = info->bmiHeader.biHeight;
      set.frame_duration = info->AvgTimePerFrame;
    }
    // This is the script's lock and not the pin's. It guards the record that a test may read while
    // the graph works on another thread.
    std::lock_guard lock(script_.format_lock);
    script_.last_format = set;
    ++script_.formats_set;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
    *count = static_cast<int>(script_.caps.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** out, BYTE* caps) override {
    // S_FALSE is a success code that marks the end of the list, which is why Connect compares with
    // S_OK.
    if (index < 0 || index >= static_cast<int>(script_.caps.size())) return S_FALSE;
    const StreamCap& cap = script_.caps[static_cast<size_t>(index)];
    // The structure and its format block are two separate task allocations. The caller owns and
    // frees both.
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    std::memset(type, 0, sizeof(*type));
    type->majortype = cap.major;
    // A scripted subtype goes before the FOURCC, which allows types without such a code, for
    // example RGB24.
    type->subtype = cap.subtype != nullptr ? *cap.subtype : FourccGuid(cap.fourcc);
    type->bFixedSizeSamples = TRUE;
    // Two bytes a pixel whatever the subtype, so 640 by 480 gives 614400. Push makes its default
    // frames of this size.
    type->lSampleSize = static_cast<ULONG>(cap.width) * static_cast<ULONG>(cap.height) * 2;
    type->formattype = cap.format;
    const bool two = IsEqualGUID(cap.format, FORMAT_VideoInfo2);
    const ULONG size = two ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    // A short block claims eight bytes less than its header needs, while the full size is still
    // allocated below. The header can then be filled without writing past the memory.
    type->cbFormat = cap.short_format ? size - 8 : size;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    std::memset(type->pbFormat, 0, size);
    BITMAPINFOHEADER* header;
    // The bitmap header lies at a different offset in the two structures, so its address is taken
    // separately in each branch.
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
    // The ranges are left at zero. A reader has to take size and frame duration from the media
    // type.
    std::memset(caps, 0, sizeof(VIDEO_STREAM_CONFIG_CAPS));
    *out = type;
    return S_OK;
  }

  // IKsPropertySet: the pin category.
  HRESULT STDMETHODCALLTYPE Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD size, DWORD* returned) override {
    // The category is the one property known here. It lets the capture graph builder recognise
    // this output as a capture pin.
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
  bool has_format_ = false;
  AM_MEDIA_TYPE format_{};
  std::mutex lock_;  // the connection
  IPin* peer_ = nullptr;
  IMemInputPin* input_ = nullptr;
  // Holds a format block only while peer_ is set.
  AM_MEDIA_TYPE connected_{};
  size_t connected_size_ = 0;
};

// Lists the one pin of the filter. It holds a reference to the pin, released in the destructor.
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
    // The pin is handed out once, with a reference for the caller, and later calls yield nothing
    // until Reset.
    if (count > 0 && next_ == 0) {
      pins[0] = pin_;
      pin_->AddRef();
      n = 1;
      next_ = 1;
    }
    if (fetched != nullptr) *fetched = n;
    // S_OK requires the full number asked for. A request for two pins delivers one and returns
    // S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // The position may run past the end: a first Skip of one gives 1 and S_OK, a second gives 2
    // and S_FALSE.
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

// The camera itself: one pin, a state and the thread that streams. What it offers and how it fails
// comes from the script.
class Filter final : public RefCounted<Filter>, public IBaseFilter, public IAMVideoControl {
 public:
  Filter(CameraScript& script, const CLSID& clsid) : RefCounted(script), clsid_(clsid), pin_(new Pin(script, this)) {}
  ~Filter() override {
    // The thread uses the pin and the script, so it has to be stopped before the pin is released.
    StopPushing();
    pin_->Release();
  }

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
  HRESULT STDMETHODCALLTYPE Stop() override {
    StopPushing();
    state_ = State_Stopped;
    return S_OK;
  }
  // A camera that cannot be opened says so when the graph pauses it on its way to running.
  HRESULT STDMETHODCALLTYPE Pause() override {
    // Returns before the state changes, so GetState keeps reporting the state from before the
    // failed call.
    if (FAILED(script_.run_result)) return script_.run_result;
    StopPushing();
    state_ = State_Paused;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override {
    // Counted before the failure check, so attempts that fail are included.
    ++script_.runs;
    if (FAILED(script_.run_result)) return script_.run_result;
    StartPushing();
    state_ = State_Running;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    *state = state_;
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
    info->pGraph = graph_;
    // FILTER_INFO carries a counted graph pointer, which the caller has to release.
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
    graph_ = graph;  // the graph holds the filter, not the other way round
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IAMVideoControl: only the frame-rate maximum is scripted.
  HRESULT STDMETHODCALLTYPE GetCaps(IPin*, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMode(IPin*, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMode(IPin*, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentActualFrameRate(IPin*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE, LONGLONG* duration) override {
    // Both sides are compared as IPin, since the pin has several base interfaces at different
    // addresses.
    if (pin != static_cast<IPin*>(pin_)) return E_INVALIDARG;
    const auto it = script_.max_frame_duration.find(index);
    // An index without a script entry fails, while a scripted zero succeeds and still gives no
    // rate. Callers have to handle the two differently.
    if (it == script_.max_frame_duration.end()) return E_NOTIMPL;
    *duration = it->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrameRateList(IPin*, LONG, SIZE, LONG*, LONGLONG**) override { return E_NOTIMPL; }

 private:
  void StartPushing() {
    // An earlier thread has to be gone first, because assigning to a std::thread that is still
    // joinable ends the program.
    StopPushing();
    IMemInputPin* input = pin_->Downstream();
    // Without a connection no thread starts, and Run succeeds all the same.
    if (input == nullptr) return;
    // Both flags are reset before the thread exists. If that came later, the thread could see the
    // old stop and end at once.
    stop_ = false;
    finished_ = false;
    // The reference from Downstream passes to the thread, so the input stays alive during Receive
    // even if the pin is disconnected meanwhile.
    pusher_ = std::thread([this, input] {
      Push(*input);
      input->Release();
      // Set last, after the input has been released, so a waiter that sees it knows the streaming
      // work is over.
      finished_ = true;
    });
  }

  // The streaming thread: one sample a pause until stopped. A stop from inside Receive (the graph stopped
  // from a frame callback) leaves the thread to end by itself once Receive returns.
  void Push(IMemInputPin& input) {
    while (!stop_) {
      // The clock moves before the sample is delivered, so a frame callback already sees the new
      // time.
      if (script_.clock != nullptr) script_.clock->AdvanceUs(script_.frame_interval_us);
      std::vector<uint8_t> bytes;
      if (!script_.frames.empty()) {
        // The scripted frames repeat in order: with three frames the fifth sample has a count of 4
        // and uses index 1.
        bytes = script_.frames[static_cast<size_t>(script_.pushed.load()) % script_.frames.size()];
      } else {
        // With no scripted frames the sample takes the connection's size, and at least one byte if
        // that is zero.
        bytes.assign(std::max<size_t>(pin_->SampleSize(), 1), 0x80);
      }
      auto* sample = new MediaSample(std::move(bytes));
      // The result is ignored, so a receiver that refuses samples does not end the stream.
      input.Receive(sample);
      sample->Release();
      // Counted once Receive has returned, so a test that waits for this number knows those frames
      // were handled.
      ++script_.pushed;
      if (script_.pause_ms > 0) Sleep(static_cast<DWORD>(script_.pause_ms));
    }
  }

  void StopPushing() {
    // Set before the checks, so the loop is told to end on each path below, including a call from
    // the streaming thread itself.
    stop_ = true;
    if (!pusher_.joinable()) return;
    if (pusher_.get_id() == std::this_thread::get_id()) {
      // A real source filter waits here for its streaming thread, which is this very one: it would hang.
      script_.stuck = true;
      pusher_.detach();
      return;
    }
    ++script_.stops_waiting;
    // join has no time limit, so the flag is awaited first. Once it is set the thread is about to
    // return and join ends quickly.
    if (WaitFor([&] { return finished_.load(); }, kJoinWaitMs)) {
      pusher_.join();
    } else {
      script_.stuck = true;  // the test fails on it; the thread is left as it is
      pusher_.detach();
    }
  }

  // The camera's own class id, reported by GetClassID, from which CameraOf finds the script.
  const CLSID clsid_;
  Pin* pin_;
  IFilterGraph* graph_ = nullptr;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::thread pusher_;
  // The starting values of both flags describe a filter without a streaming thread.
  std::atomic<bool> stop_{true};
  std::atomic<bool> finished_{true};
};

}  // namespace

// One camera's script together with the class factory that makes its filters. A cookie of zero
// means that the class is not registered yet.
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
    // No reference is counted for the pointer given out, as AddRef and Release return constants.
    return S_OK;
  }
  // Owned by TestCameras, which revokes it before freeing it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // The new filter starts with the creator's reference and QueryInterface adds the caller's.
    // Releasing the first leaves the caller as owner, or deletes the filter if the interface was
    // refused.
    auto* filter = new Filter(script, clsid);
    const HRESULT hr = filter->QueryInterface(iid, out);
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TestCameras::TestCameras() {
  const std::wstring private_classes = PrivateClasses();
  // Process ids are reused, so a key left by a run that ended early may already exist under this
  // name.
  RegDeleteTreeW(HKEY_CURRENT_USER, private_classes.c_str());
  RegCreateKeyExW(HKEY_CURRENT_USER, private_classes.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes_,
                  nullptr);
  // The copying has to come before the override below, while HKEY_CLASSES_ROOT still leads to the
  // real classes.
  for (const CLSID* clsid : kNeededClasses) {
    const std::wstring key = ClassKey(*clsid);
    HKEY source = nullptr, copy = nullptr;
    // A class that is not installed on the machine is skipped without failing.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &source) == ERROR_SUCCESS &&
        RegCreateKeyExW(classes_, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &copy, nullptr) ==
            ERROR_SUCCESS) {
      RegCopyTreeW(source, nullptr, copy);
    }
    if (copy != nullptr) RegCloseKey(copy);
    if (source != nullptr) RegCloseKey(source);
  }
  // The override applies to the whole process, so two TestCameras must not exist at the same time.
  RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_);
}

TestCameras::~TestCameras() {
  for (auto& entry : entries_) {
    // COM has to give up its pointers to the entries before entries_ is destroyed.
    if (entry->cookie != 0) CoRevokeClassObject(entry->cookie);
  }
  // A null key restores the real classes root. This comes before the private key is closed and
  // deleted.
  RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  RegCloseKey(classes_);
  RegDeleteTreeW(HKEY_CURRENT_USER, PrivateClasses().c_str());
}

// Only collects the camera. Nothing is visible to the enumerator until Register, so the script can
// still be completed through the returned reference.
CameraScript& TestCameras::Add(const std::wstring& key, const std::wstring& friendly_name,
                               const std::wstring& device_path) {
  auto entry = std::make_unique<Entry>();
  entry->script.key = key;
  entry->script.friendly_name = friendly_name;
  entry->script.device_path = device_path;
  // A fresh class id for each camera keeps filters apart even if their names are equal.
  CoCreateGuid(&entry->clsid);
  entries_.push_back(std::move(entry));
  // The entry is held by pointer, so the reference survives when the vector grows.
  return entries_.back()->script;
}

namespace {

// Cameras are listed under the Instance key of the video input category. An empty name gives that
// base with its trailing backslash, to which Register appends the camera's key.
std::wstring InstanceKey(const std::wstring& name) {
  return ClassKey(CLSID_VideoInputDeviceCategory) + L"\\Instance\\" + name;
}

}  // namespace

// Removes the listing, as if the camera were unplugged, while the class object stays registered
// and existing filters live on. The cookie remains set, so a later Register does not list the
// camera again.
void TestCameras::Unlist(const CameraScript& camera) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, InstanceKey(camera.key).c_str());
}

void TestCameras::Register() {
  const std::wstring base = InstanceKey(L"");
  for (auto& entry : entries_) {
    // Cameras that are already registered are skipped, so more can be added and Register called
    // again.
    if (entry->cookie != 0) continue;
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, (base + entry->script.key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    auto set = [&](const wchar_t* name, const std::wstring& value) {
      // An empty text leaves the value out altogether. That is how a camera without a device path
      // or description is made.
      if (value.empty()) return;
      // The size is in bytes and includes the terminator, so "Camera" takes 14.
      const size_t bytes = (value.size() + 1) * sizeof(wchar_t);
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(bytes));
    };
    wchar_t clsid[40] = {};
    StringFromGUID2(entry->clsid, clsid, 40);
    set(L"CLSID", clsid);
    set(L"FriendlyName", entry->script.friendly_name);
    set(L"Description", entry->script.description);
    set(L"DevicePath", entry->script.device_path);
    RegCloseKey(key);
    // With the class object registered in the process, COM creates the filter through this factory
    // and the registry needs no server path. Multiple use lets the same factory serve repeated
    // creations.
    CoRegisterClassObject(entry->clsid, static_cast<IClassFactory*>(entry.get()), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &entry->cookie);
  }
}

// Identifies a filter by its class id and needs no cast to the test's own type. Null comes back
// for a null filter and for one that no script here made.
const CameraScript* TestCameras::CameraOf(IBaseFilter* filter) const {
  CLSID clsid{};
  if (filter == nullptr || FAILED(filter->GetClassID(&clsid))) return nullptr;
  for (const auto& entry : entries_) {
    if (IsEqualGUID(entry->clsid, clsid)) return &entry->script;
  }
  return nullptr;
}

}  // namespace ovx_test
