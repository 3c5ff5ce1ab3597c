#pragma once
// The window in the foreground of the desktop: its class name and its rectangle in screen coordinates. The
// H.265 adapter reads it once a picture to tell a media player from other screen content. Windows asks the
// window manager; other systems have no desktop and answer an empty name.
#include <cstdint>
#include <memory>
#include <string>

#include "video_coding/codecs/h265/h265_encoder_faces.h"

namespace ovx_engine {

struct ForegroundWindow {
  std::string class_name;  // in the system's ANSI code page
  H265WindowRect rect;
};

class ForegroundWindowQuery {
 public:
  virtual ~ForegroundWindowQuery() = default;
  // 0, or -3 when the class name could not be converted for want of memory.
  virtual int32_t Query(ForegroundWindow* window) = 0;
};

// The system's own query.
std::unique_ptr<ForegroundWindowQuery> CreateSystemForegroundWindowQuery();

}  // namespace ovx_engine
