#pragma once
// The H.264 encoder adapter. Pictures are copied into a two-entry pool and encoded on the adapter's own
// thread; the coded slices come back as one EncodedImage through the registered callback. With long-term
// references on, it marks frames at an interval derived from the round trip, learns from the receiver which
// marked frames arrived and predicts from an acknowledged one instead of asking for a key frame.
#include <memory>

#include "video_coding/codec_interface.h"

namespace ovx_engine {

class Clock;

class H264Encoder final : public VideoEncoder {
 public:
  static constexpr int kPoolEntries = 2;
  static constexpr int kLtrEntries = 14;

  H264Encoder(const Clock& clock, int32_t id);
  ~H264Encoder() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size,
                     uint32_t reserved) override;
  int32_t Encode(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t GetEncoderStatistics(EncoderStatistics* stats) override;
  int32_t Release() override;
  int32_t Reset() override;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) override;
  int32_t EnableH264ComplexityControlQP(uint32_t enable) override;
  void GetMotionInfo(double* a, double* b) override;
  int32_t SetKeyFramePeriod(int32_t period) override;
  int32_t SetCodecQuality(int32_t quality) override;
  int32_t SetEncodeTimeThreshold(const uint32_t* threshold_ms) override;
  void SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use, uint16_t* mark_interval) override;

  // True when the NAL unit after the first start code is a reference.
  static bool IsReferenceFrame(const uint8_t* data, uint32_t length);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovx_engine
