#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "system_wrappers/large_block.h"
#include "video_coding/codec_interface.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {

// The codec libraries take their instance memory here when they are made or meet a new picture size: picture
// stores and tables that live as long as the instance, made and freed on whichever thread reconfigures it.
void* CodecAllocCallback(uint32_t, uint32_t, uint32_t size) { return LargeBlockAlloc(size); }

void CodecFreeCallback(uint32_t, uint32_t, void* block) { LargeBlockFree(block); }

void CodecLogMessage(int32_t level, int32_t highest_level, const char* format, va_list args) {
  if (level < 0 || level > highest_level || format == nullptr) return;
  char text[2048] = {};
  if (std::vsnprintf(text, sizeof(text), format, args) < 0) {
    VcmLog(VcmLogLevel::kError, -1, "vsprintf_s error");
    return;
  }
  VcmLog(static_cast<VcmLogLevel>(level), -1, "%s", text);
}

void CodecLogCallback(uint32_t, uint32_t, int32_t level, const char* format, ...) {
  // Only the libraries' error level reaches the engine's log.
  va_list args;
  va_start(args, format);
  CodecLogMessage(level, 0, format, args);
  va_end(args);
}

}  // namespace ovx_engine
