#pragma once
// Records and callback interfaces shared by the capture modules, their back-ends and the engine's capturer.
#include <cstdint>

#include "system_wrappers/video_frame.h"

namespace ovx_engine {

// The engine's numbering of raw picture formats, as cameras and applications describe their pictures.
enum class RawVideoType : int32_t {
  kI420 = 0,
  kYV12 = 1,
  kYUY2 = 2,
  kUYVY = 3,
  kIYUV = 4,
  kARGB = 5,
  kRGB24 = 6,
  kRGB565 = 7,
  kARGB4444 = 8,
  kARGB1555 = 9,
  kMJPEG = 10,
  kNV12 = 11,
  kNV21 = 12,
  kReserved13 = 13,
  kPassThrough = 14,
  kRGBA = 15,
  kReserved16 = 16,
  kUnknown = 99,
};

// Codec type of a raw (not coded) picture.
inline constexpr int32_t kCodecTypeRaw = 23;

// The capability of a capture device, and the description of each picture it hands in. Copied whole.
struct VideoCaptureCapability {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxFps = 0;
  uint32_t fps_numerator = 0;    // Media Foundation frame-rate numerator
  uint32_t fps_denominator = 0;  // and denominator
  uint32_t fps_second = 0;       // DirectShow keeps the frame rate here as well
  bool fps_known = false;        // the back-end read maxFps from the device
  RawVideoType rawType = RawVideoType::kUnknown;
  int32_t codecType = kCodecTypeRaw;
  int32_t interlaced = 0;
};

// The conversion functions' picture type of a raw video type; unknown (0) for anything without one.
int32_t RawVideoTypeToVideoType(RawVideoType raw_type);

// Statistics a capture module reports (the first word is also read back as the late-frame interval, ms).
struct CaptureModuleStatistics {
  uint64_t frames_in = 0;    // frames handed to the module
  uint64_t late_frames = 0;  // frames that came more than the overtime interval after the previous one
  uint32_t reserved = 0;
  uint32_t measured_rate = 0;  // frames in the last completed second
};

// A picture held in a graphics texture, passed through without copies.
struct CaptureTextureFrame {
  int32_t words[6] = {};
  int32_t reserved[2] = {};
  int64_t render_time_ms = 0;
  int32_t flags = 0;
};

// Where captured frames leave the module.
class VideoCaptureDataCallback {
 public:
  virtual void OnIncomingCapturedFrame(int32_t id, VideoFrame& frame, int32_t codec_type) = 0;
  virtual void OnIncomingCapturedTextureFrame(int32_t /*id*/, const CaptureTextureFrame& /*frame*/) {}
  // The receiver takes the frame by swapping it with a holder of its own (SwapCodedFrameHolder); what it
  // leaves in `frame` is the module's to reuse.
  virtual void OnIncomingCapturedCodedFrame(int32_t /*id*/, CodedFrameHolder& /*frame*/) {}
  // The largest picture the consumers want; 0 when unknown.
  virtual int32_t QueryConsumerMaximum(int32_t* value) {
    *value = 0;
    return 0;
  }

 protected:
  virtual ~VideoCaptureDataCallback() = default;
};

// Frame-rate reports and the no-picture alarm (0 raised, 1 cleared).
class VideoCaptureFeedBack {
 public:
  virtual void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) = 0;
  virtual void OnNoPictureAlarm(int32_t id, int32_t alarm) = 0;

 protected:
  virtual ~VideoCaptureFeedBack() = default;
};

// Why a camera could not be used.
enum class CaptureFailReason : int32_t { kNoPermission = 0, kDeviceBusy = 1, kOpenFailed = 3 };

// Told when a camera cannot be used. The engine turns it into the application's capture-failure event.
class CaptureFailNotify {
 public:
  virtual void OnCaptureFail(int32_t capture_id, int32_t reason) = 0;
  int32_t capture_id = -1;

 protected:
  virtual ~CaptureFailNotify() = default;
};

// Asked to restart the camera, or to open it in its other mode, when frames stop coming.
class RestartCaptureCallback {
 public:
  virtual void RestartCamera() = 0;
  virtual void SwitchCameraMode() = 0;

 protected:
  virtual ~RestartCaptureCallback() = default;
};

// How a back-end's grab thread hands pictures to its module.
class VideoCaptureExternal {
 public:
  virtual int32_t IncomingFrame(const uint8_t* data, int32_t length, const VideoCaptureCapability& frame_info,
                                int32_t deinterleave, int64_t captureTime) = 0;
  virtual int32_t IncomingFrameTexture(const int32_t (&words)[6]) = 0;
  virtual int32_t IncomingFrameCoded(const uint8_t* data, int32_t length, const VideoCaptureCapability& frame_info,
                                     int32_t flag) = 0;
  virtual int32_t QueryConsumerMaximum(int32_t* value) = 0;
  virtual int32_t CheckDropFrame() = 0;
  virtual int32_t RequestCameraModeSwitch() = 0;

 protected:
  virtual ~VideoCaptureExternal() = default;
};

}  // namespace ovx_engine
