#pragma once
// Entry slots of the built-in H.264 encoder library. The codec adapters never call a library by name: the
// interface layer fills the slots once a process, before any engine object exists. Empty slots mean the
// library is absent, and the adapter then fails its initialisation.
#include <atomic>

#include "h264_encoder/ikv264e.h"

namespace ovx_engine {

struct H264EncoderEntries {
  decltype(&IKV264E_Create) g_pfnIKV264E_Create = nullptr;
  decltype(&IKV264E_GetVersion) g_pfnIKV264E_GetVersion = nullptr;
  decltype(&IKV264E_Control) g_pfnIKV264E_Control = nullptr;
  decltype(&IKV264E_Encode) g_pfnIKV264E_Encode = nullptr;
  decltype(&IKV264E_Delete) g_pfnIKV264E_Delete = nullptr;
  decltype(&IKV264_PreAnalyse) g_pfnIKV264_PreAnalyse = nullptr;
  decltype(&IKV264PreA_Create) g_pfnIKV264PreA_Create = nullptr;
  decltype(&IKV264PreA_Delete) g_pfnIKV264PreA_Delete = nullptr;
  std::atomic<bool> g_bH264EncoderBound{false};

  bool usable() const {
    return g_bH264EncoderBound.load() && g_pfnIKV264E_Create && g_pfnIKV264E_Control && g_pfnIKV264E_Encode &&
           g_pfnIKV264E_Delete;
  }
};

H264EncoderEntries& H264EncoderSlots();

}  // namespace ovx_engine
