#include "video_engine/capture/capture_denoiser.h"

#include <cstring>
#include <new>

#include "video_engine/common/hook_frame.h"
#include "video_engine/common/i420_frame.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {

void CaptureDenoiser::SetSize(uint32_t width, uint32_t height) {
  std::lock_guard lock(lock_);
  if (width == width_ && height == height_) return;
  filter_.reset();
  width_ = height_ = 0;
  auto filter = std::make_unique<TemporalDenoiseContext>();
  if (filter->Init(static_cast<int32_t>(width), static_cast<int32_t>(height)) == 0) {
    filter_ = std::move(filter);
    width_ = width;
    height_ = height;
  }
}

void CaptureDenoiser::Process(VideoFrame& picture, int32_t trace_id) {
  // The copy is bounded by the largest picture the denoiser is meant for, 1920 x 1088.
  constexpr uint64_t kCopyLimit = 1920 * 1088 * 3 / 2;
  std::lock_guard lock(lock_);
  if (!filter_) return;
  const uint32_t w = PictureWidth(picture), h = PictureHeight(picture);
  // The filter reads w / 2 x h / 2 chroma planes, which only even-size pictures are sure to have.
  if (w % 2 != 0 || h % 2 != 0 || picture.Buffer() == nullptr || picture.Length() < I420Bytes(w, h)) return;
  // A picture of another size than the capture parameters' is not denoised (and not copied for it).
  if (w != width_ || h != height_) return;
  const size_t luma = size_t{w} * h, size = luma * 3 / 2;
  if (size > kCopyLimit) {
    VIE_LOG(kError, trace_id, "failed to alloc memory for denoise buffer!");
    return;
  }
  if (copy_.size() != size) {
    try {
      copy_.assign(size, 0);
    } catch (const std::bad_alloc&) {
      copy_.clear();
      VIE_LOG(kError, trace_id, "Fail to alloc memory(size:%d) for denoise!", static_cast<int>(size));
      return;
    }
  }
  std::memcpy(copy_.data(), picture.Buffer(), size);
  uint8_t* const copy = copy_.data();
  uint8_t* const y = picture.Buffer();
  const TemporalDenoisePicture src{copy, copy + luma, copy + luma * 5 / 4, static_cast<int32_t>(w),
                                   static_cast<int32_t>(h)};
  TemporalDenoisePicture dst{y, y + luma, y + luma * 5 / 4, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  filter_->Process(src, dst);
}

}  // namespace ovx_engine
