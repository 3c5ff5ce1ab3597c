#pragma once
// Pictures travel inside the engine as I420 VideoFrames: tightly packed planes (Y, then U and V of half size
// each) with the picture's time fields. These helpers keep the frame's description and its bytes in step.
#include <algorithm>
#include <cstdint>

#include "system_wrappers/video_frame.h"

namespace ovx_engine {

// Makes room for a width x height I420 picture and describes it so (the buffer only grows, so a stage that
// keeps one picture allocates once); false for an empty or impossibly large size.
bool ResizeI420(VideoFrame& frame, uint32_t width, uint32_t height);
// Whether ResizeI420 takes the size: when it does and still fails, what it lacked was memory.
bool FitsI420(uint32_t width, uint32_t height);
// Copies the picture and its description; an empty source leaves an empty copy.
void CopyPicture(VideoFrame& to, const VideoFrame& from);

inline uint32_t PictureWidth(const VideoFrame& frame) { return static_cast<uint32_t>(std::max(0, frame.Width())); }
inline uint32_t PictureHeight(const VideoFrame& frame) { return static_cast<uint32_t>(std::max(0, frame.Height())); }

}  // namespace ovx_engine
