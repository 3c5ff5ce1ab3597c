#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "video_coding/codec_interface.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {

void* CodecAllocCallback(uint32_t, uint32_t, uint32_t size) { return size == 0 ? nullptr : std::malloc(size); }

void CodecFreeCallback(uint32_t, uint32_t, void* block) { std::free(block); }

void CodecLogCallback(uint32_t, uint32_t, int32_t level, const char* format, ...) {
  // Only the libraries' error level reaches the engine's log.
  if (level != 0 || format == nullptr) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  VcmLog(VcmLogLevel::kError, -1, "%s", text);
}

}  // namespace ovx_engine
