#pragma once
#include "system_wrappers/video_frame.h"
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_file.h"

namespace ovx_engine {

class ViEFileImpl : public RefCountedImpl<ViEFile> {
 public:
  explicit ViEFileImpl(ViESharedData& shared);
  ~ViEFileImpl() override;

  int32_t GetRenderSnapshot(uint32_t stream_id, void* window, ViEPicture& picture) override;
  int32_t GetCaptureDeviceSnapshot(int32_t capture_id, ViEPicture& picture) override;
  int32_t FreePicture(ViEPicture& picture) override;
  int32_t SetCaptureDeviceImage(int32_t capture_id, const ViEPicture& picture) override;
  int32_t SetRenderStartImage(void* window, const ViEPicture& picture) override;
  int32_t SetRenderTimeoutImage(void* window, const ViEPicture& picture, uint32_t timeout_ms) override;
  int32_t DisplayImage(void* window, const uint8_t* argb, uint32_t width, uint32_t height) override;
  int32_t DisplayYuvImage(void* window, const uint8_t* i420, uint32_t width, uint32_t height) override;
  int32_t DecodeJpgFile(const ViEPicture& jpeg, ViEPicture& output) override;

 private:
  // The frame as the application's picture (I420 or JPEG); the caller frees it with FreePicture.
  int32_t TakePicture(const VideoFrame& taken, ViEPicture& picture);
  // An application's I420 picture (sides multiples of 8) or JPEG as a frame.
  int32_t PictureToFrame(const ViEPicture& picture, VideoFrame& frame);
  int32_t JpegToFrame(const ViEPicture& jpeg, VideoFrame& frame);
  // Runs fn on the module and renderer of the window under the render manager's lock; -1 (and
  // `missing_error` when not 0) for a window nothing draws into.
  template <class Fn>
  int32_t OnWindow(void* window, int32_t missing_error, Fn&& fn);
};

}  // namespace ovx_engine
