#pragma once
// Entry slots of the built-in H.264 decoder library, filled once a process by the interface layer.
#include <atomic>

#include "h264_decoder/h264_decoder_api.h"

namespace ovx_engine {

struct H264DecoderEntries {
  decltype(&IKV264D_Create) g_pfnIKV264D_Create = nullptr;
  decltype(&IKV264D_GetVersion) g_pfnIKV264D_GetVersion = nullptr;
  decltype(&IKV264D_Decode) g_pfnIKV264D_Decode = nullptr;
  decltype(&IKV264D_Delete) g_pfnIKV264D_Delete = nullptr;
  decltype(&IKV264D_DecodeSliceHeader) g_pfnIKV264D_DecodeSliceHeader = nullptr;
  decltype(&IKV264D_DecodeSpsPps) g_pfnIKV264D_DecodeSpsPps = nullptr;
  std::atomic<bool> g_bH264DecoderBound{false};

  bool usable() const {
    return g_bH264DecoderBound.load() && g_pfnIKV264D_Create && g_pfnIKV264D_Decode && g_pfnIKV264D_Delete;
  }
};

H264DecoderEntries& H264DecoderSlots();

}  // namespace ovx_engine
