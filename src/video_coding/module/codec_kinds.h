#pragma once
// Codec-type groups that the module's send and receive paths treat alike.
#include <cstdint>

#include "video_coding/video_codec.h"

namespace ovx_engine {

// The built-in H.264 and H.265 encoders time themselves against the module's encode-time threshold.
inline bool SelfTimedType(uint32_t type) { return type == kVideoCodecH264 || IsH265Type(type); }

}  // namespace ovx_engine
