#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "system_wrappers/clock.h"
#include "video_processing/preprocess/spatial_resampler.h"
#include "video_processing/preprocess/video_decimator.h"

namespace ovx_engine {

class VideoFrame;

// How the send side steers its capture source: the capture modules implement it.
class ControlVideoSourceCallback {
 public:
  virtual ~ControlVideoSourceCallback() = default;
  virtual int32_t CVS_SetResolution(uint16_t requester_id, uint32_t width, uint32_t height) = 0;
  virtual int32_t CVS_SetFrameRate(uint16_t requester_id, uint32_t frame_rate) = 0;
};

// The engine's descriptor of a frame held in a graphics texture.
struct TextureFrame {
  int32_t texture = 0;  // 0: no usable texture
  int32_t handle = 0;   // must not be negative
  int32_t rotation_present = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
  int32_t mirror_x = 0;
  int32_t mirror_y = 0;
};

// The send-side step between the capturer and the encoder: counts each frame, lets the decimator drop it,
// resamples the kept frame to the encoder's size, pads standard sizes to a height that is a multiple of 16
// and optionally mirrors it. No lock: the processing module's lock covers every call.
class VPMFramePreprocessor {
 public:
  explicit VPMFramePreprocessor(int32_t id = 0, const Clock& clock = RealClock());
  ~VPMFramePreprocessor();

  void SetUpResampleCallback(std::function<void()> callback);
  // A null callback tells the old one frame rate 0. 0.
  int32_t RegisterControlVideoSourceCB(ControlVideoSourceCallback* callback);
  void EnableMirrorLeftRight(bool enable);
  void SetResampleFlag(int32_t flag);
  void SetTargetCodecType(int32_t codec_type) { codec_type_ = codec_type; }
  // 0, or -3 for a zero argument, or the resampler's or decimator's refusal.
  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate);
  void SetMaxFrameRate(int32_t max_frame_rate);
  void SetEnable16BitCrop(bool enable) { pad_to_16_ = enable; }
  void EnableTemporalDecimation(bool enable) { decimator_.EnableTemporalDecimation(enable); }
  void SetResamplingMode(int32_t mode) { resampler_.SetResamplingMode(mode); }
  void Reset();

  // 0 with *out set to the processed frame, 1 when the frame is dropped, -3 for a missing or empty frame, or
  // the resampler's failure. The processed frame is the working frame (valid until the next call), or the
  // input itself when it already has the target size and nothing is to change in it (and with the resample
  // flag). Either is handed out read-only: the input is not the preprocessor's to give away, and a caller that
  // stamps or changes the working frame asks for it by WorkingFrame.
  int32_t PreprocessFrame(const VideoFrame* frame, const VideoFrame** out, int32_t scale_mode);
  // The frame PreprocessFrame writes into; the caller's to change until the next call.
  VideoFrame& WorkingFrame() { return *working_; }
  int32_t PreprocessTextureFrame(const TextureFrame* frame, TextureFrame* out);

  uint32_t DecimatedFrameRate() { return decimator_.DecimatedFrameRate(); }
  uint32_t DecimatedWidth() const { return target_width_; }
  uint32_t DecimatedHeight() const { return target_height_; }
  int32_t GetTargetFrameRate() const { return decimator_.GetTargetFrameRate(); }
  // Twelve values that travel to the coding module; nothing fills them.
  const std::array<int32_t, 12>& GetContentMetrics() const { return content_; }
  // How many one-second windows differed from the window before (each is reported on the log).
  uint32_t windows_reported() const { return windows_reported_; }

  // The standard sizes whose encoded height is padded to a multiple of 16, and the index of (w, h) among
  // them (either orientation), or -1.
  static int StandardSizeIndex(uint32_t width, uint32_t height);

 private:
  struct WindowCounts {
    int64_t start_ms = 0;
    int32_t in = 0, kept = 0;
    int32_t last_in = 0, last_kept = 0, last_target = 0;
  };
  // texture: the texture path, which reports on the all log.
  void CountWindow(int64_t now, bool texture);
  bool Decimate(int64_t now, bool texture);
  // Looks the standard-size index up again when the target has changed since the last look-up.
  void RefreshStandardIndex();
  int32_t PadToStandard(const VideoFrame& frame, int32_t scale_mode);
  int32_t I420FrameMirrorProcess(VideoFrame& frame);

  const int32_t id_;
  const Clock& clock_;
  std::array<int32_t, 12> content_{};
  int32_t max_frame_rate_ = 30;
  std::unique_ptr<VideoFrame> working_;
  std::unique_ptr<VideoFrame> mirror_frame_;
  std::unique_ptr<VideoFrame> standard_frame_;
  VPMSimpleSpatialResampler resampler_;
  VPMVideoDecimator decimator_;
  int32_t codec_type_ = 1;
  ControlVideoSourceCallback* control_ = nullptr;
  uint32_t pending_frame_rate_ = 0;
  bool mirror_ = false;
  int32_t resample_flag_ = 0;
  WindowCounts window_;
  uint32_t windows_reported_ = 0;
  int64_t drop_window_start_ms_ = 0;
  uint32_t drops_in_window_ = 0;
  uint32_t target_width_ = 0, target_height_ = 0;
  uint32_t looked_up_width_ = 0, looked_up_height_ = 0;
  int standard_index_ = -1;
  bool pad_to_16_ = true;
};

}  // namespace ovx_engine
