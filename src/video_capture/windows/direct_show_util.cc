#include "video_capture/windows/direct_show_util.h"

namespace ovx_engine {
namespace {

bool HasCategory(IPin* pin, const GUID& category) {
  IKsPropertySet* properties = nullptr;
  if (FAILED(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties)))) return false;
  GUID got{};
  DWORD returned = 0;
  const HRESULT hr =
      properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &got, sizeof(got), &returned);
  properties->Release();
  return SUCCEEDED(hr) && returned == sizeof(got) && IsEqualGUID(got, category);
}

}  // namespace

IPin* GetOutputPin(IBaseFilter* filter, const GUID* category) {
  if (filter == nullptr) return nullptr;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
  IPin* found = nullptr;
  pins->Reset();
  IPin* pin = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction{};
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
        (category == nullptr || HasCategory(pin, *category))) {
      found = pin;
    } else {
      pin->Release();
    }
    pin = nullptr;
  }
  pins->Release();
  return found;
}

IPin* FindUnconnectedInputPin(IBaseFilter* filter) {
  if (filter == nullptr) return nullptr;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
  IPin* found = nullptr;
  if (SUCCEEDED(pins->Reset())) {
    IPin* pin = nullptr;
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION direction{};
      IPin* peer = nullptr;
      const bool input = SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT;
      if (input && FAILED(pin->ConnectedTo(&peer))) {
        found = pin;
      } else {
        if (peer != nullptr) peer->Release();
        pin->Release();
      }
      pin = nullptr;
    }
  }
  pins->Release();
  return found;
}

void RouteCrossbar(IAMCrossbar& crossbar) {
  long outputs = 0, inputs = 0;
  if (FAILED(crossbar.get_PinCounts(&outputs, &inputs))) return;
  auto first_of = [&](BOOL input_side, long count, long wanted) {
    for (long i = 0; i < count; ++i) {
      long related = 0, type = 0;
      if (SUCCEEDED(crossbar.get_CrossbarPinInfo(input_side, i, &related, &type)) && type == wanted) return i;
    }
    return 0L;
  };
  const long input = first_of(TRUE, inputs, PhysConn_Video_Composite);
  const long output = first_of(FALSE, outputs, PhysConn_Video_VideoDecoder);
  if (crossbar.CanRoute(output, input) == S_OK) crossbar.Route(output, input);
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.cbFormat != 0) CoTaskMemFree(type.pbFormat);
  type.cbFormat = 0;
  type.pbFormat = nullptr;
  if (type.pUnk != nullptr) type.pUnk->Release();
  type.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

}  // namespace ovx_engine
