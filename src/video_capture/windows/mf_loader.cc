#include "video_capture/windows/mf_loader.h"

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

template <typename T>
void Resolve(HMODULE module, const char* name, T& slot) {
  slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool AllFilled(const MediaFoundationSlots& s) {
  return s.enum_device_sources && s.create_device_source && s.create_attributes && s.startup && s.shutdown &&
         s.create_media_type && s.create_memory_buffer && s.tenum_ex && s.create_source_reader;
}

HRESULT Missing(const char* text) {
  OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "%s", text);
  return E_NOTIMPL;
}

}  // namespace

MFManagerSingleton& MFManagerSingleton::Instance() {
  static MFManagerSingleton instance;
  return instance;
}

MFManagerSingleton::MFManagerSingleton() { LoadLibraries(); }

void MFManagerSingleton::LoadLibraries() {
  HMODULE mf = LoadLibraryW(L"mf.dll");
  HMODULE plat = LoadLibraryW(L"mfplat.dll");
  HMODULE readwrite = LoadLibraryW(L"mfreadwrite.dll");
  if (mf != nullptr && plat != nullptr && readwrite != nullptr) {
    MediaFoundationSlots s;
    Resolve(mf, "MFEnumDeviceSources", s.enum_device_sources);
    Resolve(mf, "MFCreateDeviceSource", s.create_device_source);
    Resolve(plat, "MFCreateAttributes", s.create_attributes);
    Resolve(plat, "MFStartup", s.startup);
    Resolve(plat, "MFShutdown", s.shutdown);
    Resolve(plat, "MFCreateMediaType", s.create_media_type);
    Resolve(plat, "MFCreateMemoryBuffer", s.create_memory_buffer);
    Resolve(plat, "MFTEnumEx", s.tenum_ex);
    Resolve(readwrite, "MFCreateSourceReaderFromMediaSource", s.create_source_reader);
    if (AllFilled(s)) {
      slots_ = s;
      usable_ = true;
      return;  // the libraries stay loaded for the life of the process
    }
  }
  for (HMODULE module : {mf, plat, readwrite}) {
    if (module != nullptr) FreeLibrary(module);
  }
}

void MFManagerSingleton::SetSlots(const MediaFoundationSlots& slots) {
  slots_ = slots;
  usable_ = AllFilled(slots);
}

HRESULT MFManagerSingleton::CallMFStartupFunc() {
  return slots_.startup ? slots_.startup(MF_VERSION, MFSTARTUP_FULL) : Missing("g_pfnMMFStartupFunc is null.");
}
HRESULT MFManagerSingleton::CallMFShutdownFunc() {
  return slots_.shutdown ? slots_.shutdown() : Missing("g_pfnMFShutdownFunc is null.");
}
HRESULT MFManagerSingleton::CallMFEnumDeviceSourcesFunc(IMFAttributes* attributes, IMFActivate*** devices,
                                                        UINT32* count) {
  return slots_.enum_device_sources ? slots_.enum_device_sources(attributes, devices, count)
                                    : Missing("g_pfnMFEnumDeviceSources is null.");
}
HRESULT MFManagerSingleton::CallMFCreateAttributesFunc(IMFAttributes** attributes, UINT32 size) {
  return slots_.create_attributes ? slots_.create_attributes(attributes, size)
                                  : Missing("g_pfnMFCreateAttributes is null.");
}
HRESULT MFManagerSingleton::CallMFCreateDeviceSourceFunc(IMFAttributes* attributes, IMFMediaSource** source) {
  return slots_.create_device_source ? slots_.create_device_source(attributes, source)
                                     : Missing("g_pfnMFCreateDeviceSourceFunc is null.");
}
HRESULT MFManagerSingleton::CallMFCreateSourceReaderFromMediaSourceFunc(IMFMediaSource* source,
                                                                        IMFAttributes* attributes,
                                                                        IMFSourceReader** reader) {
  return slots_.create_source_reader ? slots_.create_source_reader(source, attributes, reader)
                                     : Missing("g_pfnMFCreateSourceReaderFromMediaSourceFunc is null.");
}
HRESULT MFManagerSingleton::CallMFCreateMediaTypeFunc(IMFMediaType** type) {
  return slots_.create_media_type ? slots_.create_media_type(type) : Missing("g_pfnMFMFCreateMediaTypeFunc is null.");
}

}  // namespace ovx_engine
