#pragma once
// Image-process interface: denoising and deflickering of a capturer's pictures.
#include <cstdint>

namespace ovx_engine {

class VideoEngine;

enum ImageProcessError : int32_t {
  kViEImageProcessInvalidCaptureIdDeflicker = 12800,
  kViEImageProcessInvalidCaptureIdDenoise = 12801,
  kViEImageProcessAlreadyEnabled = 12802,
  kViEImageProcessAlreadyDisabled = 12803,
};

class ViEImageProcess {
 public:
  static ViEImageProcess* GetInterface(VideoEngine* engine);
  virtual int32_t Release() = 0;

  virtual int32_t EnableDeflickering(int32_t capture_id, bool enable) = 0;
  virtual int32_t EnableDenoising(int32_t capture_id, bool enable) = 0;

 protected:
  virtual ~ViEImageProcess() = default;
};

}  // namespace ovx_engine
