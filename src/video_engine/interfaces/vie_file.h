#pragma once
// File and image interface: snapshots, device, start and time-out images, shown images and JPEG decoding.
#include <cstdint>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class VideoEngine;

enum FileError : int32_t {
  kViEFileInvalidArgument = 12400,
  kViEFileInvalidFile = 12401,
  kViEFileSetStartImageError = 12402,
  kViEFileSetRenderTimeoutError = 12403,
  kViEFileInvalidCaptureId = 12404,
  kViEFileSetRenderImageError = 12405,
};

class ViEFile {
 public:
  static ViEFile* GetInterface(VideoEngine* engine);
  virtual int32_t Release() = 0;

  // Snapshots are allocated by the engine and given back with FreePicture.
  virtual int32_t GetRenderSnapshot(uint32_t stream_id, void* window, ViEPicture& picture) = 0;
  virtual int32_t GetCaptureDeviceSnapshot(int32_t capture_id, ViEPicture& picture) = 0;
  virtual int32_t FreePicture(ViEPicture& picture) = 0;
  virtual int32_t SetCaptureDeviceImage(int32_t capture_id, const ViEPicture& picture) = 0;
  virtual int32_t SetRenderStartImage(void* window, const ViEPicture& picture) = 0;
  virtual int32_t SetRenderTimeoutImage(void* window, const ViEPicture& picture, uint32_t timeout_ms) = 0;
  virtual int32_t DisplayImage(void* window, const uint8_t* argb, uint32_t width, uint32_t height) = 0;
  virtual int32_t DisplayYuvImage(void* window, const uint8_t* i420, uint32_t width, uint32_t height) = 0;
  // Decodes into the caller's buffer (output.data, output.size bytes); fails when the picture does not fit.
  virtual int32_t DecodeJpgFile(const ViEPicture& jpeg, ViEPicture& output) = 0;

 protected:
  virtual ~ViEFile() = default;
};

}  // namespace ovx_engine
