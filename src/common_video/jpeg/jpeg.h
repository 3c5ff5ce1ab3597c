#pragma once
#include <cstdint>
#include <span>

#include "common_video/video_types.h"

// JPEG in memory over the codec library's raw-data interface: I420 planes go in and come out without any
// colour conversion inside the library. Library errors come back as results, never as an exit.

namespace ovx_engine {

class JpegEncoder {
 public:
  JpegEncoder() = default;
  // Compresses the I420 picture in image.buffer (capacity image.size) and leaves the JPEG in the same
  // buffer with its byte count in image.size. Returns -1, leaving the picture as it was, when the JPEG
  // would be larger than the picture it replaces or the library fails.
  int32_t Encode(RawImage& image);
};

class JpegDecoder {
 public:
  // Decodes one JPEG into I420 of its size rounded up to even. output.buffer, when present, must come from
  // JpegAlignedMalloc with output.size bytes; a buffer too small is replaced by a fresh one. Returns 0, -2
  // for a JPEG the decoder does not take (progressive, grey, four components, sampling other than 4:2:0,
  // 4:2:2, 4:4:0 and 4:4:4, or a picture over kMaxSide) and -1 for a corrupt or truncated one.
  // expected_width and expected_height, when given, refuse (-2) a picture whose size rounded up to even
  // differs from theirs, before anything is allocated for it.
  int32_t Decode(std::span<const uint8_t> jpeg, uint32_t time_stamp, RawImage& output, uint32_t expected_width = 0,
                 uint32_t expected_height = 0);

  static constexpr uint32_t kMaxSide = 8192;
};

}  // namespace ovx_engine
