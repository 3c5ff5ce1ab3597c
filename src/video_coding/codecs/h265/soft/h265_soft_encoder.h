#pragma once
// The H.265 software encoder adapter over the built-in screen-content encoder. Only the newest picture handed
// in waits; a thread of its own ("H265EncodingThread") encodes it, rebuilds the library instance when the
// picture size changes and hands every access unit to the registered callback as one EncodedImage.
// Threads: the caller (Encode, setters) and the encoding thread. Lock order: codec lock, then picture lock.
#include <cstdint>
#include <memory>

#include "video_coding/codecs/h265/h265_encoder_faces.h"

namespace ovx_engine {

class Clock;

class H265SoftEncoder final : public H265SoftEncoderFace {
 public:
  // An encode slower than this is reported in the send log.
  static constexpr int64_t kSlowEncodeMs = 35;

  H265SoftEncoder(const Clock& clock, int32_t id);
  ~H265SoftEncoder() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size,
                     uint32_t reserved) override;
  int32_t Encode(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t GetEncoderStatistics(EncoderStatistics* stats) override;
  int32_t Release() override;
  int32_t Reset() override;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) override;
  int32_t SetEncodeTimeThreshold(const uint32_t* threshold_ms) override;
  int32_t GetEncoderState() override;

  // Encode with the window information of this picture; a non-zero `idr` asks for a key frame.
  int32_t EncodeWithPlayerWindow(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type,
                                 int32_t extra, const EncoderWindowInfo* window, int32_t idr) override;
  // The picture size the instance encodes now.
  int32_t GetCodecResolution(uint32_t* width, uint32_t* height) override;
  // Encode times go to `callback` instead of the own statistics once it is set.
  void SetEncodeChrCallback(EncodeChrCallback* callback) override;

  // True when the header byte after the first start code has either of the bits 0x60 set.
  static bool IsReferenceFrame(const uint8_t* data, uint32_t length);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovx_engine
