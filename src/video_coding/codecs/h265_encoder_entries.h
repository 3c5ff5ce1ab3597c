#pragma once
// Entry slots of the built-in H.265 screen-content encoder library, filled once a process by the interface
// layer before any engine object exists. Empty slots mean the library is absent, and the adapter then fails
// its initialisation.
#include <atomic>

#include "h265_encoder/api/h265e.h"

namespace ovx_engine {

struct H265EncoderEntries {
  decltype(&ovx_h265e::H265E_Create) Create = nullptr;
  decltype(&ovx_h265e::H265E_Control) Control = nullptr;
  decltype(&ovx_h265e::H265E_Process) Process = nullptr;
  decltype(&ovx_h265e::H265E_Delete) Delete = nullptr;
  decltype(&ovx_h265e::H265E_GetVersion) GetVersion = nullptr;
  std::atomic<bool> bound{false};

  bool usable() const { return bound.load() && Create && Control && Process && Delete && GetVersion; }
};

H265EncoderEntries& H265EncoderSlots();

}  // namespace ovx_engine
