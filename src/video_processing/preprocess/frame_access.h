#pragma once
// The one place that touches the shared frame holder's members, so the processing code reads as what it
// does with a frame.
#include <cstdint>

#include "system_wrappers/video_frame.h"

namespace ovx_engine::frame {

inline uint8_t* Data(VideoFrame& f) { return f.Buffer(); }
inline const uint8_t* Data(const VideoFrame& f) { return f.Buffer(); }
inline uint32_t Capacity(const VideoFrame& f) { return f.Size(); }
inline uint32_t Length(const VideoFrame& f) { return f.Length(); }
inline uint32_t Width(const VideoFrame& f) { return f.Width(); }
inline uint32_t Height(const VideoFrame& f) { return f.Height(); }
inline uint32_t TimeStamp(const VideoFrame& f) { return f.TimeStamp(); }

inline void SetSize(VideoFrame& f, uint32_t width, uint32_t height) {
  f.SetWidth(width);
  f.SetHeight(height);
}
inline void SetTimeStamp(VideoFrame& f, uint32_t time_stamp) { f.SetTimeStamp(time_stamp); }
// Size, time stamp and render time, without the picture.
inline void CopyDescription(VideoFrame& to, const VideoFrame& from) {
  to.SetWidth(from.Width());
  to.SetHeight(from.Height());
  to.SetTimeStamp(from.TimeStamp());
  to.SetRenderTime(from.RenderTimeMs());
}
inline int32_t SetLength(VideoFrame& f, uint32_t length) { return f.SetLength(length); }
inline int32_t Reserve(VideoFrame& f, uint32_t bytes) { return f.VerifyAndAllocate(bytes); }
inline int32_t Copy(VideoFrame& to, const VideoFrame& from) { return to.CopyFrame(from); }
inline void Swap(VideoFrame& a, VideoFrame& b) { a.SwapFrame(b); }

// Width x height x 3 / 2, the bytes of a tightly packed I420 picture, formed in 64 bits; a size beyond 32
// bits gives the largest value, which no buffer holds, so the callers' checks refuse it.
inline uint32_t I420Bytes(uint32_t width, uint32_t height) {
  const uint64_t bytes = uint64_t{width} * height * 3 / 2;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

}  // namespace ovx_engine::frame
