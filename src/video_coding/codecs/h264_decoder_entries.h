#pragma once
// Entry slots of the built-in H.264 decoder library, filled once a process by the interface layer.
#include <atomic>

#include "h264_decoder/h264_decoder_api.h"

namespace ovx_engine {

struct H264DecoderEntries {
  decltype(&IKV264D_Create) Create = nullptr;
  decltype(&IKV264D_GetVersion) GetVersion = nullptr;
  decltype(&IKV264D_Decode) Decode = nullptr;
  decltype(&IKV264D_Delete) Delete = nullptr;
  decltype(&IKV264D_DecodeSliceHeader) DecodeSliceHeader = nullptr;
  decltype(&IKV264D_DecodeSpsPps) DecodeSpsPps = nullptr;
  std::atomic<bool> bound{false};

  bool usable() const { return bound.load() && Create && Decode && Delete; }
};

H264DecoderEntries& H264DecoderSlots();

}  // namespace ovx_engine
