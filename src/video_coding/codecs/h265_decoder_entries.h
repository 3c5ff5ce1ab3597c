#pragma once
// Entry slots of the built-in H.265 decoder library, filled once a process by the interface layer.
#include <atomic>

#include "ovx/h265_decoder.h"

namespace ovx_engine {

struct H265DecoderEntries {
  decltype(&IKV265D_Create) g_pfnIKV265D_Create = nullptr;
  decltype(&IKV265D_GetVersion) g_pfnIKV265D_GetVersion = nullptr;
  decltype(&IKV265D_DecodeAU) g_pfnIKV265D_DecodeAU = nullptr;
  decltype(&IKV265D_Delete) g_pfnIKV265D_Delete = nullptr;
  std::atomic<bool> g_bH265DecoderBound{false};

  bool usable() const {
    return g_bH265DecoderBound.load() && g_pfnIKV265D_Create && g_pfnIKV265D_DecodeAU && g_pfnIKV265D_Delete;
  }
};

H265DecoderEntries& H265DecoderSlots();

}  // namespace ovx_engine
