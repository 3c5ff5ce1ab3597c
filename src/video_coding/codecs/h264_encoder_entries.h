#pragma once
// Entry slots of the built-in H.264 encoder library. The codec adapters never call a library by name: the
// interface layer fills the slots once a process, before any engine object exists. Empty slots mean the
// library is absent, and the adapter then fails its initialisation.
#include <atomic>

#include "h264_encoder/api/ikv264e.h"

namespace ovx_engine {

struct H264EncoderEntries {
  decltype(&IKV264E_Create) Create = nullptr;
  decltype(&IKV264E_GetVersion) GetVersion = nullptr;
  decltype(&IKV264E_Control) Control = nullptr;
  decltype(&IKV264E_Encode) Encode = nullptr;
  decltype(&IKV264E_Delete) Delete = nullptr;
  decltype(&IKV264_PreAnalyse) PreAnalyse = nullptr;
  decltype(&IKV264PreA_Create) PreACreate = nullptr;
  decltype(&IKV264PreA_Delete) PreADelete = nullptr;
  std::atomic<bool> bound{false};

  bool usable() const { return bound.load() && Create && Control && Encode && Delete; }
};

H264EncoderEntries& H264EncoderSlots();

}  // namespace ovx_engine
