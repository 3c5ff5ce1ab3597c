#pragma once
// Entry slots of the built-in H.265 screen-content encoder library, filled once a process by the interface
// layer before any engine object exists. Empty slots mean the library is absent, and the adapter then fails
// its initialisation.
#include <atomic>

#include "h265_encoder/api/h265e.h"

namespace ovx_engine {

struct H265EncoderEntries {
  decltype(&ovx_h265e::H265E_Create) g_pfnH265E_Create = nullptr;
  decltype(&ovx_h265e::H265E_Control) g_pfnH265E_Control = nullptr;
  decltype(&ovx_h265e::H265E_Process) g_pfnH265E_Process = nullptr;
  decltype(&ovx_h265e::H265E_Delete) g_pfnH265E_Delete = nullptr;
  decltype(&ovx_h265e::H265E_GetVersion) g_pfnH265E_GetVersion = nullptr;
  std::atomic<bool> g_bH265EncoderBound{false};

  bool usable() const {
    return g_bH265EncoderBound.load() && g_pfnH265E_Create && g_pfnH265E_Control && g_pfnH265E_Process &&
           g_pfnH265E_Delete && g_pfnH265E_GetVersion;
  }
};

H265EncoderEntries& H265EncoderSlots();

}  // namespace ovx_engine
