#pragma once
// The log lines of a UdpTransportImpl, under its trace id. Included only by the transport's own sources.
#include "system_wrappers/trace.h"

#define UDP_LOG(level, ...) OVX_TRACE(::ovx_engine::kModuleAll, (level), trace_id_, __VA_ARGS__)
// Configuration operations announce themselves in the log.
#define UDP_ENTRY() UDP_LOG(kLevelInfo, "%s", "")
