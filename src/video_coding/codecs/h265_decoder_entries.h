#pragma once
// Entry slots of the built-in H.265 decoder library, filled once a process by the interface layer.
#include <atomic>

#include "ovx/h265_decoder.h"

namespace ovx_engine {

struct H265DecoderEntries {
  decltype(&IKV265D_Create) Create = nullptr;
  decltype(&IKV265D_GetVersion) GetVersion = nullptr;
  decltype(&IKV265D_DecodeAU) DecodeAU = nullptr;
  decltype(&IKV265D_Delete) Delete = nullptr;
  std::atomic<bool> bound{false};

  bool usable() const { return bound.load() && Create && DecodeAU && Delete; }
};

H265DecoderEntries& H265DecoderSlots();

}  // namespace ovx_engine
