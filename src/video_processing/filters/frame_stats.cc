/*
 * Gathers the luma histogram, sum and mean that deflickering relies on, visiting fewer rows and
 * columns as the frame grows.
 */
#include "video_processing/filters/frame_stats.h"

#include "system_wrappers/trace.h"

namespace ovx_engine {

int32_t GetFrameStats(FrameStats& stats, const uint8_t* luma, uint32_t width, uint32_t height) {
  if (luma == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Null frame pointer");
    return -3;
  }
  if (width == 0 || height == 0) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Invalid frame size");
    return -3;
  }
  stats = FrameStats{};
  const uint64_t area = uint64_t{width} * height;
  // A 640 x 480 plane has area 307200 and gets shift 3: every eighth pixel of every eighth row, 80
  // * 60 = 4800 samples.
  const uint8_t shift = area >= 307200 ? 3 : area >= 101376 ? 2 : area >= 25344 ? 1 : 0;
  stats.sub_sampling_width = stats.sub_sampling_height = shift;
  for (uint32_t i = 0; i < height; i += 1u << shift) {
    const uint8_t* row = luma + uint64_t{i} * width;
    for (uint32_t k = 0; k < width; k += 1u << shift) {
      ++stats.hist[row[k]];
      stats.sum += row[k];
    }
  }
  stats.num_pixels = static_cast<uint32_t>(area / ((uint64_t{1} << shift) * (uint64_t{1} << shift)));
  // Drops the fraction; PreDetection divides sum itself to keep four fractional bits.
  stats.mean = stats.num_pixels < 2 ? stats.sum : stats.sum / stats.num_pixels;
  return 0;
}

}  // namespace ovx_engine
