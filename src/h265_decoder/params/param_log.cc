#include "h265_decoder/params/param_log.h"

namespace ovx_h265d {

// Starts the variadic argument list and hands it to the log's callback; without one, nothing
// happens.
void LogMessage(const ParamLog& log, int level, const char* format, ...) {
  if (log.write == nullptr) return;
  va_list args;
  va_start(args, format);
  log.write(log.context, level, format, args);
  va_end(args);
}

}  // namespace ovx_h265d
