#pragma once
// The send-side wrapper around an encoder adapter (key-frame guard, rates, statistics) and the coding
// module's encoded-image callback, which hands every encoded frame to the packetiser and to media
// optimisation.
#include <atomic>
#include <cstdint>

#include "video_coding/codec_interface.h"
#include "video_coding/video_coding.h"

namespace ovx_engine {

class Clock;
class VCMMediaOptimization;

// Intervals between encodes above this count as long (0: not counted). The coding module sets it from its
// encoder parameters; it is shared by every encoder of the process.
void SetEncodeIntervalThreshold(uint32_t threshold_ms);
uint32_t EncodeIntervalThreshold();

// 0 for frames wider than 360 or taller than 480, 1 for small frames, 2 for small frames 144 wide.
uint32_t FrameSizeClass(uint32_t width, uint32_t height);

class VCMEncodedFrameCallback : public EncodedImageCallback {
 public:
  VCMEncodedFrameCallback(int32_t owner_id, VCMMediaOptimization* media) : owner_id_(owner_id), media_(media) {}

  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const FragmentationHeader* frag) override;

  void SetTransport(VCMPacketizationCallback* transport) { transport_.store(transport); }
  VCMPacketizationCallback* transport() const { return transport_.load(); }
  void SetPayloadType(uint8_t payload_type) { payload_type_.store(payload_type); }
  void SetCodecType(uint32_t codec_type) { codec_type_.store(codec_type); }
  void SetDropCheck(bool check) { drop_check_.store(check); }
  uint32_t last_length() const { return last_length_.load(); }

 private:
  int32_t owner_id_;
  std::atomic<VCMPacketizationCallback*> transport_{nullptr};
  VCMMediaOptimization* media_;
  std::atomic<uint32_t> last_length_{0};
  std::atomic<uint8_t> payload_type_{0};
  std::atomic<uint32_t> codec_type_{kVideoCodecH264};
  std::atomic<bool> drop_check_{false};
};

// Forward hardware-encoder errors and motion changes to the engine's encoder object, when one is registered.
class VCMHardEncoderErrorCallback : public HardEncoderErrorCallback {
 public:
  void SetNotify(VCMHardEncoderErrorNotify* notify) { notify_.store(notify); }
  void Notify(int32_t error_code) override {
    if (auto* notify = notify_.load()) notify->HardEncoderErrorNotify(error_code);
  }

 private:
  std::atomic<VCMHardEncoderErrorNotify*> notify_{nullptr};
};

class VCMEncoderMotionCallback : public EncoderMotionCallback {
 public:
  void SetNotify(VCMEncoderMotionNotify* notify) { notify_.store(notify); }
  void Notify(int32_t motion_type, uint32_t width, uint32_t height) override {
    if (auto* notify = notify_.load()) notify->MotionChangedNotify(motion_type, width, height);
  }

 private:
  std::atomic<VCMEncoderMotionNotify*> notify_{nullptr};
};

// Key frames on demand are rationed to one a second: a second request within it is mostly served by the key
// frame already on its way. A request the rationing holds back is not lost, though: the first picture that
// the rationing allows is the key frame, since the receiver that asked may still be waiting for one.
class KeyFrameRationing {
 public:
  static constexpr int64_t kMinSpacingMs = 1000;

  // The type of the picture encoded at `now_ms`: a key frame asked for too soon becomes a delta frame (true
  // is returned), and one held back before becomes a key frame once the spacing allows it.
  bool Ration(FrameType* type, int64_t now_ms) {
    const bool requested = *type == kVideoFrameKey;
    bool held_now = false;
    if ((requested || held_) && last_key_ms_ > 0 && now_ms - last_key_ms_ < kMinSpacingMs) {
      held_now = requested;
      held_ = true;
      *type = kVideoFrameDelta;
    } else if (held_) {
      *type = kVideoFrameKey;
    }
    // The periodic interval counts from the first picture.
    if (last_key_ms_ == 0) last_key_ms_ = now_ms;
    return held_now;
  }
  void KeyFrameEncoded(int64_t now_ms) {
    last_key_ms_ = now_ms;
    held_ = false;
  }
  // The next request is served at once.
  void Forget() { last_key_ms_ = 0; }
  int64_t last_key_ms() const { return last_key_ms_; }
  bool holding() const { return held_; }

 private:
  int64_t last_key_ms_ = 0;
  bool held_ = false;
};

class VCMGenericEncoder {
 public:
  static constexpr int64_t kMinKeyFrameSpacingMs = KeyFrameRationing::kMinSpacingMs;

  VCMGenericEncoder(const Clock& clock, VideoEncoder* encoder, int32_t owner_id, bool drop_check = false);

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size);
  // `frame_type` is in the FrameType numbering and may be changed by the guard.
  int32_t Encode(const RawImage& frame, const CodecSpecificInfo* info, FrameType* frame_type, int32_t extra);
  int32_t EncodeTexture(const VideoTextureFrame& frame, const CodecSpecificInfo* info, FrameType* frame_type,
                        int32_t extra);
  int32_t EncodeCoded(const EncodedImage& frame, const CodecSpecificInfo* info, FrameType* frame_type);
  int32_t RequestFrame(FrameType frame_type);
  // The last key frame never reached the receiver (its output was dropped, or frames after it were): the
  // next key-frame request is not served by it.
  void ForgetLastKeyFrame() { rationing_.Forget(); }
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t frame_rate);
  int32_t GetResizeResolution(uint32_t width, uint32_t height, uint8_t resize_times, uint32_t* out_width,
                              uint32_t* out_height);
  int32_t RegisterEncodeCallback(VCMEncodedFrameCallback* callback);
  int32_t Reset();
  int32_t Release();
  int32_t GetEncoderStatistics(EncoderStatistics* stats);

  VideoEncoder* encoder() const { return encoder_; }
  void ClearEncoder() { encoder_ = nullptr; }
  bool InternalSource() const { return false; }
  uint32_t BitRate() const { return bit_rate_; }
  uint32_t FrameRate() const { return frame_rate_; }
  uint32_t codec_type() const { return codec_type_; }
  uint32_t encoded_frames() const { return frames_since_reset_; }
  uint32_t key_frames() const { return key_frames_since_reset_; }

 private:
  template <typename Call>
  int32_t EncodeWith(FrameType* frame_type, int64_t capture_time_ms, Call&& call);
  void ClearResettable();

  const Clock& clock_;
  int32_t owner_id_;
  VideoEncoder* encoder_;
  uint32_t codec_type_ = kVideoCodecUnknown;
  VCMEncodedFrameCallback* callback_ = nullptr;
  uint32_t bit_rate_ = 0;
  uint32_t frame_rate_ = 0;
  bool drop_check_;
  uint32_t key_frame_interval_ms_ = 0;
  KeyFrameRationing rationing_;
  int64_t last_encode_ms_ = 0;
  uint64_t long_interval_count_ = 0;
  uint32_t max_encode_ms_ = 0;
  uint32_t min_encode_ms_ = 100000;
  uint32_t avg_encode_ms_ = 0;
  uint32_t last_encode_duration_ms_ = 0;
  uint64_t total_encode_ms_ = 0;
  uint32_t encode_calls_ = 0;
  uint32_t key_frames_ = 0;
  uint32_t frames_since_reset_ = 0;
  uint32_t frames_since_reset2_ = 0;
  uint32_t key_frames_since_reset_ = 0;
  uint32_t max_bitrate_ = 0;
  uint32_t min_bitrate_ = 0;
  uint32_t last_set_bitrate_ = 0;
  uint32_t encode_delay_ms_ = 0;
};

}  // namespace ovx_engine
