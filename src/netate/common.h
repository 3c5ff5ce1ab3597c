#pragma once
// What every NetATE part is given by its owner: the clock, the log function and the slot allocator.
#include <cstdint>

#include "netate/netate.h"
#include "system_wrappers/large_block.h"

namespace ovx_v_netate {

// Log types of the NetATE lines.
enum LogType : int { kLogError = 2, kLogGeneral = 4, kLogRecv = 6, kLogSend = 7, kLogTmmbr = 8 };
enum LogLevel : int { kLevelError = 0, kLevelWarning = 1, kLevelInfo = 2, kLevelDebug = 3 };

struct NetATEEnv {
  const ovx_engine::Clock* clock = nullptr;
  NetATELogFxn log = nullptr;
  OVX_V_NetATE_ALLOC_STRU alloc{};

  // NetATE's millisecond clock: the low 32 bits of the engine's count, compared as unsigned differences, so that
  // every timer of NetATE runs across the wrap. The engine's tick counts the wraps of the platform's 32-bit
  // timer as it is read, whoever reads it.
  uint32_t NetAdaptTimeInMs() const { return clock ? static_cast<uint32_t>(clock->NowMs()) : 0; }
  // Without an owner's allocator, the objects, their slot blocks and frame buffers come from the large-block
  // allocator: a channel is made on one application thread and deleted on another, and its blocks of several
  // hundred kilobytes would otherwise stay in the arena of the thread that made them.
  void* Alloc(size_t bytes) const {
    return alloc.fxnAlloc ? alloc.fxnAlloc(alloc.pvContext, bytes)
                          : ovx_engine::LargeBlockAlloc(bytes != 0 ? bytes : 1);
  }
  void Free(void* block) const {
    if (block == nullptr) return;
    if (alloc.fxnFree) {
      alloc.fxnFree(alloc.pvContext, block);
    } else {
      ovx_engine::LargeBlockFree(block);
    }
  }
};

// Compiles the format against its arguments; never called.
[[gnu::format(printf, 1, 2)]] inline void CheckLogFormat(const char*, ...) {}

#define NETATE_LOG(env, type, level, ...)                                                \
  do {                                                                                   \
    if (false) ::ovx_v_netate::CheckLogFormat(__VA_ARGS__);                              \
    if ((env).log) (env).log(__FILE__, __LINE__, __func__, type, level, 0, __VA_ARGS__); \
  } while (0)

}  // namespace ovx_v_netate
