#pragma once
// The receive-side wrapper around a decoder adapter: decodability checks on the H.264 reference chain, the
// parameter-set cache, key-frame requests (result -6), freeze statistics; and the decoded-frame callback that
// matches decoded pictures with their frame information and hands them to the channel.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "system_wrappers/mutex.h"
#include "video_coding/codec_interface.h"
#include "video_coding/receive/frame_buffer.h"
#include "video_coding/receive/timing.h"
#include "video_coding/video_coding.h"

namespace ovx_engine {

class Clock;

// Forwarders to the channel's notification objects.
class VCMDecoderFreezeCallback {
 public:
  explicit VCMDecoderFreezeCallback(DecoderFreezeCallback* notify) : notify_(notify) {}
  int32_t notifyDecoderFreeze(int32_t value);

 private:
  DecoderFreezeCallback* notify_;
};
class VCMDecodeFrameChangedCallback {
 public:
  explicit VCMDecodeFrameChangedCallback(DecodedFrameChangedCallback* notify) : notify_(notify) {}
  int32_t notifyDecodeFrameChanged(int32_t width, int32_t height);

 private:
  DecodedFrameChangedCallback* notify_;
};
class VCMDecoderPTChangedCallback {
 public:
  explicit VCMDecoderPTChangedCallback(DecoderPTChangedCallback* notify) : notify_(notify) {}
  int32_t notifyDecoderPTChanged(int32_t codec_type, int32_t payload_type);

 private:
  DecoderPTChangedCallback* notify_;
};

// Told of every decoded picture before it is delivered.
class AsyncDecodedDataInfoCallback {
 public:
  virtual int32_t UpdateDecodedInfo(uint32_t width, uint32_t height, uint32_t time_stamp) = 0;

 protected:
  ~AsyncDecodedDataInfoCallback() = default;
};

struct VCMFrameInformation {
  int64_t render_time_ms = 0;
  int64_t decode_start_ms = 0;
};

// Builds the frame handed to the channel from a decoded picture.
class DecodedFrameSink {
 public:
  // Hands the picture to the receive callback in the sink's frame. With the frame that owns the picture's
  // buffer the sink may swap the buffer into its frame instead of copying it.
  virtual int32_t Deliver(RawImage& image, VideoFrame* owner, int64_t render_time_ms) = 0;

 protected:
  ~DecodedFrameSink() = default;
};

class VCMDecodedFrameCallback : public DecodedImageCallback {
 public:
  static constexpr int kRingSize = 15;

  VCMDecodedFrameCallback(const Clock& clock, VCMTiming& timing, int32_t owner_id)
      : clock_(clock), timing_(timing), owner_id_(owner_id) {}

  int32_t Decoded(RawImage& image) override { return Take(image, nullptr); }
  int32_t DecodedOwned(RawImage& image, VideoFrame& owner) override { return Take(image, &owner); }
  int32_t DecodedRecord(RawImage& image) override;
  int32_t DecodedSizeChanged(uint32_t width, uint32_t height) override;

  // 0, or -1 when the ring was full and its oldest entry was given up.
  int32_t Map(uint32_t time_stamp, VCMFrameInformation* info);
  int32_t Pop(uint32_t time_stamp);

  void SetReceiveCallback(VCMReceiveCallback* callback);
  VCMReceiveCallback* receive_callback() const;
  void SetFrameSink(DecodedFrameSink* sink) { sink_.store(sink); }
  void SetInfoCallback(AsyncDecodedDataInfoCallback* callback) { info_callback_.store(callback); }
  void SetStopFlag(bool stop);
  bool stop_flag() const;
  uint64_t delivered() const { return delivered_.load(); }

 private:
  int32_t Take(RawImage& image, VideoFrame* owner);

  const Clock& clock_;
  VCMTiming& timing_;
  int32_t owner_id_;
  mutable ovx_engine::Mutex lock_;
  DecodeInfoRing<VCMFrameInformation, kRingSize> ring_;
  VCMReceiveCallback* receive_callback_ = nullptr;
  std::atomic<DecodedFrameSink*> sink_{nullptr};
  std::atomic<AsyncDecodedDataInfoCallback*> info_callback_{nullptr};
  mutable ovx_engine::Mutex delivery_lock_;
  bool stop_ = false;
  std::atomic<uint64_t> delivered_{0};
  int64_t last_pop_failure_log_ms_ = 0;
  uint32_t pop_failures_ = 0;
};

// Logs at most once a second with the count of events since.
class RateLimitedLog {
 public:
  // True when the caller should log now; `count` is the events since the last log, this one included.
  bool Tick(int64_t now_ms, uint32_t* count);

 private:
  int64_t last_ms_ = 0;
  uint32_t count_ = 0;
};

class VCMGenericDecoder {
 public:
  static constexpr int kMaxParameterSet = 256;
  static constexpr int kFrameInfos = 15;

  VCMGenericDecoder(const Clock& clock, VideoDecoder* decoder, int32_t owner_id, bool external);

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores, int32_t require_key_frame);
  int32_t Decode(VCMFrameBuffer& frame, DecodedSizeInfo* info, uint8_t decoder_arg, bool check_decodability);
  int32_t RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback);
  int32_t Release();
  int32_t Reset();
  int32_t GetDecFrameRate(int32_t kind, float* out) const;
  void UpdateDecodeFrameRate();
  void ResetFreezeStatistics();
  void PeriodCheckFreezeTimeStatInfo();
  void SetLongFreezeThreshold(uint32_t ms) { long_freeze_threshold_ms_.store(ms); }
  void SetCountFreezeInfo(bool enable);
  void GetStatistics(VCMDecoderStatistics* stats);

  // 1 when the frame continues the H.264 reference chain.
  int32_t canBeDecoded(const VCMFrameBuffer& frame);

  VideoDecoder* decoder() const { return decoder_; }
  bool External() const { return external_; }
  uint32_t codec_type() const { return codec_type_; }
  uint16_t video_profile() const { return profile_.load(); }
  // What NetATE's frame hand-out is told: the frame-number width of the last key frame's SPS, -1 before one.
  int32_t log2_max_frame_num() const { return log2_max_frame_num_ > 0 ? log2_max_frame_num_ : -1; }

 private:
  void UpdateFreezeTimeStatInfo(int64_t gap_ms);
  int32_t RequestKeyFrameFor(const VCMFrameBuffer& frame, RateLimitedLog& limiter, const char* format);
  bool RebuildWithCachedSets(VCMFrameBuffer& frame, bool* broken);
  void CacheParameterSets(const VCMFrameBuffer& frame, bool require_both_small, bool* had_any, bool* usable_pair);
  void ClearStatistics();

  const Clock& clock_;
  int32_t owner_id_;
  VCMDecodedFrameCallback* callback_ = nullptr;
  std::array<VCMFrameInformation, kFrameInfos> frame_infos_{};
  int next_frame_info_ = 0;
  VideoDecoder* decoder_;
  uint32_t codec_type_ = kVideoCodecUnknown;
  bool external_;
  bool require_key_frame_ = false;
  bool key_frame_seen_ = false;

  // Frame rate.
  int64_t last_rate_ms_ = 0;
  // Counted on the decoding thread; the process thread takes the count for the rate, and the application
  // reads the rate since the start.
  std::atomic<int64_t> start_ms_{0};
  std::atomic<uint32_t> frames_since_rate_{0};
  std::atomic<uint32_t> frames_since_start_{0};
  float frame_rate_ = 0.0f;
  float min_rate_ = 0.0f;
  float max_rate_ = 0.0f;
  bool first_rate_sample_ = true;
  bool first_decode_ = true;

  bool in_sync_ = false;
  uint32_t last_frame_num_ = 0;
  uint32_t last_ref_frame_num_ = 0;
  // How the sender numbers its non-reference pictures: the last reference picture's number, or the next.
  enum class NonRefNumbering : uint8_t { kUnknown, kRepeats, kFollows };
  NonRefNumbering nonref_numbering_ = NonRefNumbering::kUnknown;
  int32_t log2_max_frame_num_ = 0;
  bool idr_ = false;
  bool parameter_sets_seen_ = false;
  std::atomic<uint16_t> profile_{0};  // of the last SPS decoded; read by the profile query

  RateLimitedLog no_sps_log_;
  RateLimitedLog loss_log_;
  RateLimitedLog idr_missing_log_;

  int64_t previous_decode_ms_ = 0;
  uint32_t previous_time_stamp_ = 0;

  // Freeze statistics, read by the statistics getters of other threads.
  std::atomic<bool> count_freeze_{true};
  uint32_t warm_up_ = 0;
  int64_t last_check_ms_ = 0;
  std::atomic<uint64_t> little_freeze_cnt_{0}, middle_freeze_cnt_{0}, long_freeze_cnt_{0};
  std::atomic<uint64_t> little_freeze_ms_{0}, middle_freeze_ms_{0}, long_freeze_ms_{0};
  std::atomic<uint32_t> long_freeze_threshold_ms_{0};
  std::atomic<uint64_t> key_bytes_{0}, key_frames_{0}, delta_bytes_{0}, delta_frames_{0};
  std::atomic<uint64_t> decoded_frames_{0};
  std::atomic<uint32_t> decode_errors_{0};
  // Frames taken from the transport for decoding, decodable or not, and of them key frames.
  std::atomic<uint64_t> received_frames_{0}, received_key_frames_{0};
  ovx_engine::Mutex text_lock_;
  std::string rejected_text_;
  std::string freeze_text_;

  std::array<uint8_t, kMaxParameterSet> sps_{};
  std::array<uint8_t, kMaxParameterSet> pps_{};
  uint32_t sps_len_ = 0;
  uint32_t pps_len_ = 0;

  int64_t created_ms_ = 0;
  int64_t last_marker_ms_ = 0;
};

}  // namespace ovx_engine
