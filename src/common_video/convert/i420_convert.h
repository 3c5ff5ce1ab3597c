#pragma once
#include <cstddef>
#include <cstdint>

#include "common_video/video_types.h"
#include "system_wrappers/cpu_info.h"

// Every raw picture that enters the engine becomes tightly packed I420 here: the Y plane of w x h bytes,
// then U and V of (w / 2) x (h / 2) each.

namespace ovx_engine {

// Converts a picture of the given type to I420 in destination, rotating planar and semi-planar pictures by
// 90 (clockwise), -90 or 180 degrees (after a quarter turn the picture is height wide and width high).
//
// source_length is the real number of source bytes: a source shorter than its type and size need (or, for
// MJPEG, a JPEG that decodes to another size) fails. destination_size, when non-zero, is the capacity of
// destination; a result that would not fit fails. Packed and RGB pictures of odd size are converted over
// their even part (the last column or row is dropped).
//
// Returns the I420 bytes written, 0 for the types that pass through (nothing written), or -1.
int32_t ConvertToI420(VideoType type, const uint8_t* source, size_t source_length, uint32_t width, uint32_t height,
                      uint8_t* destination, int32_t interlaced, int32_t rotation, uint32_t destination_size,
                      const CpuInfo& cpu = DetectCpu());

// The converters behind it; sizes must be non-zero. Results are the bytes written, or -1.
int32_t I420FromYV12(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
int32_t I420FromNV12(const uint8_t* source_y, const uint8_t* source_uv, uint8_t* destination, uint32_t width,
                     uint32_t height, const CpuInfo& cpu = DetectCpu());
int32_t I420FromNV21(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                     const CpuInfo& cpu = DetectCpu());
// Semi-planar rotations; swap_uv selects NV21. The named entries are its six rotations.
int32_t I420FromSemiPlanarRotated(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                                  bool swap_uv, int32_t rotation);
int32_t I420FromNV12Rotated90(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
int32_t I420FromNV12RotatedMinus90(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
int32_t I420FromNV12Rotated180(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
int32_t I420FromNV21Rotated90(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
int32_t I420FromNV21RotatedMinus90(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
int32_t I420FromNV21Rotated180(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
// I420 (planar_type kI420) or YV12 (kYV12) rotated; destination_width and height are the rotated size.
int32_t RotatePlanar180(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                        VideoType planar_type);
int32_t RotatePlanar90(const uint8_t* source, uint32_t source_width, uint32_t source_height, uint8_t* destination,
                       uint32_t destination_width, uint32_t destination_height, VideoType planar_type);
int32_t RotatePlanarMinus90(const uint8_t* source, uint32_t source_width, uint32_t source_height, uint8_t* destination,
                            uint32_t destination_width, uint32_t destination_height, VideoType planar_type);
// Keeps the first field of an interlaced YUY2 or UYVY picture: even rows are taken, odd output rows are the
// rounded-down average of the even rows around them (the last one a copy).
int32_t I420FromYUY2Deinterlaced(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination);
int32_t I420FromUYVYDeinterlaced(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination);
int32_t I420FromRGB565(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination);
// R, G, B pixels, top row first (the background replacement picture). Sizes must be even.
int32_t I420FromRGB(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
// One JPEG of source_length bytes that must decode to width x height.
int32_t I420FromMJPEG(uint32_t width, uint32_t height, const uint8_t* source, size_t source_length,
                      uint8_t* destination);

// Out of I420: packed Y0 U Y1 V. Returns w x h x 2, or -1 for a zero size.
int32_t ConvertI420ToYUY2(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
// Mirrors; source and destination may be the same buffer. 0, or -1 for a zero size.
int32_t MirrorI420LeftRight(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
int32_t MirrorI420UpDown(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);

}  // namespace ovx_engine
