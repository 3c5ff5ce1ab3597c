#pragma once
// The H.265 encoder the codec database makes for codec types 6, 7 and 8. Type 6 feeds every picture to the
// software screen-content encoder; type 7 to the hardware encoder with a QP of the pre-analysis library's rate
// control; type 8 has both and routes each picture by its content: video (a media player in the foreground
// covering most of the picture, or the pre-analysis finding natural video) goes to the hardware encoder,
// everything else to the software encoder. The route never changes twice within 500 ms, and each change asks the
// new encoder for a key frame. The encoded images of both encoders come back through this adapter, which lets
// only those of the current route through, in order.
//
// Threads: the coding module's encode path (InitEncode, Encode, SetRates, Reset, Release) and each encoder's own
// thread (Encoded, ChrCallback). Lock order: delivery lock, then PVC lock, then motion-callback lock. The type 6
// road takes no lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "ovx/pvc.h"
#include "system_wrappers/mutex.h"
#include "video_coding/codecs/codec_time_stats.h"
#include "video_coding/codecs/h265/adapter/foreground_window.h"
#include "video_coding/codecs/h265/h265_encoder_faces.h"

namespace ovx_engine {

class Clock;

// How the adapter makes its encoders and reads the desktop; tests hand in fakes.
struct H265EncoderMakers {
  std::function<std::unique_ptr<H265SoftEncoderFace>()> soft;
  std::function<std::unique_ptr<H265HardEncoderFace>()> hard;
  std::function<std::unique_ptr<ForegroundWindowQuery>()> window;
};

// The engine's own: the built-in software encoder, the hardware encoder and the system's window query.
H265EncoderMakers DefaultH265EncoderMakers(const Clock& clock, int32_t id);

class H265EncoderAdapter final : public VideoEncoder, public EncodedImageCallback, public EncodeChrCallback {
 public:
  // The content scenes that the pre-analysis rate control knows.
  static constexpr int32_t kSceneScreen = 1;
  static constexpr int32_t kSceneVideo = 2;
  // Neither the route nor the tracked scene changes again sooner than this.
  static constexpr int64_t kRouteHoldMs = 500;
  // The QP the hardware encoder gets when it runs its own rate control.
  static constexpr int32_t kHardwareOwnRateQp = 30;
  // A player window covering less of the picture than this, in percent, is not taken for video.
  static constexpr uint32_t kPlayerAreaPercent = 70;

  H265EncoderAdapter(const Clock& clock, int32_t id, H265EncoderMakers makers);
  ~H265EncoderAdapter() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size,
                     uint32_t reserved) override;
  int32_t Encode(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t RegisterHardEncoderErrorCallback(HardEncoderErrorCallback* callback) override;
  int32_t RegisterMotionCallback(EncoderMotionCallback* callback) override;
  int32_t GetEncoderStatistics(EncoderStatistics* stats) override;
  int32_t Release() override;
  int32_t Reset() override;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) override;
  int32_t SetEncodeTimeThreshold(const uint32_t* threshold_ms) override;
  // Whether the last routed picture was judged video.
  int32_t GetEncoderState() override;

  // From either encoder, on its own thread.
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const FragmentationHeader* frag) override;
  void OnInputPicture(uint32_t value) override;
  int32_t KeyFrameQuery() override;
  void ChrCallback(uint32_t hardware, int64_t before_ms, int64_t after_ms) override;

  // The classification of the last picture, for the log and for tests.
  const EncoderWindowInfo& window_info() const { return window_; }
  int32_t route() const { return _route; }

 private:
  int32_t CreateEncoder(uint32_t codec_type);
  int32_t CreatePvc(uint32_t max_width, uint32_t max_height);
  int32_t DeletePvc();
  int32_t CheckWndType(uint32_t width, uint32_t height);
  static bool IsWndAreaTooSmall(uint32_t width, uint32_t height, const H265WindowRect* rect);
  int32_t EncodeAnalysed(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra,
                         uint32_t type, bool hierarchy, bool hardware_rate_control);
  int32_t Deliver(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra,
                  int32_t key_frame_request, int32_t qp, bool route_changed);
  int32_t ReleaseEncoders();

  const Clock& clock_;
  const int32_t id_;
  H265EncoderMakers makers_;
  std::unique_ptr<ForegroundWindowQuery> window_query_;

  bool initialised_ = false;
  std::unique_ptr<H265SoftEncoderFace> _softEncoder;
  std::unique_ptr<H265HardEncoderFace> _hardEncoder;
  PVC_HANDLE pvc_ = nullptr;
  uint32_t pvc_max_width_ = 0;
  uint32_t pvc_max_height_ = 0;
  VideoCodec settings_;
  bool has_settings_ = false;

  int32_t _route = 0;  // 0 software, 1 hardware
  int64_t change_time_ms_ = 0;
  int32_t tracked_scene_ = kSceneScreen;
  bool player_window_ = false;
  EncoderWindowInfo window_;
  int32_t video_content_ = 0;
  int32_t pending_key_frame_ = 0;
  int64_t last_delivered_request_ms_ = 0;
  uint32_t delivered_width_ = 0;
  uint32_t delivered_height_ = 0;

  std::atomic<EncodedImageCallback*> callback_{nullptr};
  HardEncoderErrorCallback* error_callback_ = nullptr;
  EncoderMotionCallback* motion_callback_ = nullptr;

  ovx_engine::Mutex statistics_lock_;
  ovx_engine::Mutex delivery_lock_;
  ovx_engine::Mutex pvc_lock_;
  ovx_engine::Mutex error_lock_;
  ovx_engine::Mutex motion_lock_;
  CodecTimeStatistics times_;
  EncodedFrameCounts counts_;  // what this adapter delivered
};

}  // namespace ovx_engine
