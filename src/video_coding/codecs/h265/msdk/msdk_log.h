#pragma once
// Log lines of the Media SDK support code and the hardware encoder: the general module, no trace id.
#include "system_wrappers/trace.h"

#define OVX_MSDK_LOG(level, ...) OVX_TRACE(::ovx_engine::kModuleAll, (level), ::ovx_engine::kNoTraceId, __VA_ARGS__)
// A failed SDK call: logged as an error and handed to the application's report callback.
#define OVX_MSDK_REPORT(...)                                                   \
  do {                                                                         \
    OVX_MSDK_LOG(::ovx_engine::kLevelError, __VA_ARGS__);                      \
    ::ovx_engine::Trace::AddReport("ENC_HW_MSDK_API_FAILED_TAG", __VA_ARGS__); \
  } while (0)
