#pragma once
// Media Foundation is not linked: its three libraries are loaded once, and it counts as usable only when all
// nine entry points the engine needs are there. Every call goes through a slot, so a missing entry is a logged
// failure rather than a crash, and tests can put scripted functions in the slots.
#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace ovx_engine {

struct MediaFoundationSlots {
  decltype(&MFEnumDeviceSources) enum_device_sources = nullptr;
  decltype(&MFCreateDeviceSource) create_device_source = nullptr;
  decltype(&MFCreateAttributes) create_attributes = nullptr;
  decltype(&MFStartup) startup = nullptr;
  decltype(&MFShutdown) shutdown = nullptr;
  decltype(&MFCreateMediaType) create_media_type = nullptr;
  decltype(&MFCreateMemoryBuffer) create_memory_buffer = nullptr;
  decltype(&MFTEnumEx) tenum_ex = nullptr;
  decltype(&MFCreateSourceReaderFromMediaSource) create_source_reader = nullptr;
};

class MFManagerSingleton {
 public:
  // The process's loader; the libraries load on first use and stay until the process ends.
  static MFManagerSingleton& Instance();

  bool Usable() const { return usable_; }
  // Replaces the slots (tests); usable when every slot is filled.
  void SetSlots(const MediaFoundationSlots& slots);
  const MediaFoundationSlots& Slots() const { return slots_; }

  HRESULT CallMFStartupFunc();
  HRESULT CallMFShutdownFunc();
  HRESULT CallMFEnumDeviceSourcesFunc(IMFAttributes* attributes, IMFActivate*** devices, UINT32* count);
  HRESULT CallMFCreateAttributesFunc(IMFAttributes** attributes, UINT32 size);
  HRESULT CallMFCreateDeviceSourceFunc(IMFAttributes* attributes, IMFMediaSource** source);
  HRESULT CallMFCreateSourceReaderFromMediaSourceFunc(IMFMediaSource* source, IMFAttributes* attributes,
                                                      IMFSourceReader** reader);
  HRESULT CallMFCreateMediaTypeFunc(IMFMediaType** type);

 private:
  MFManagerSingleton();
  // Loads the three libraries and fills the slots; they stay loaded only when every entry is there.
  void LoadLibraries();
  MediaFoundationSlots slots_;
  bool usable_ = false;
};

}  // namespace ovx_engine
