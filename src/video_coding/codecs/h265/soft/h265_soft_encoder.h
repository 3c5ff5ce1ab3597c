#pragma once
// The H.265 software encoder adapter over the built-in screen-content encoder. Only the newest picture handed
// in waits; a thread of its own ("H265EncodingThread") encodes it, rebuilds the library instance when the
// picture size changes and hands every access unit to the registered callback as one EncodedImage.
// Threads: the caller (Encode, setters) and the encoding thread. Lock order: codec lock, then picture lock.
#include <cstdint>
#include <memory>

#include "video_coding/codec_interface.h"

namespace ovx_engine {

class Clock;

struct H265WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// What the caller knows of the shared screen for one picture.
struct H265WindowInfo {
  int32_t player_window_index = 0;  // -1 none, 0 the whole picture is video, 1..10 a player window
  H265WindowRect player_window;
  H265WindowRect foreground_window;
  int32_t foreground_window_moving = 0;
};

class H265SoftEncoder final : public VideoEncoder {
 public:
  // The two picture copies are made for 1920 x 1080 and grow for larger pictures.
  static constexpr uint32_t kPictureBytes = 1920 * 1080 * 3 / 2;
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
  int32_t EncodeWithPlayerInfo(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra,
                               const H265WindowInfo* window, int32_t idr);
  // The picture size the instance encodes now.
  int32_t GetCodecResolution(uint32_t* width, uint32_t* height);
  // Encode times go to `callback` instead of the own statistics once it is set.
  void SetEncodeChrCallback(EncodeChrCallback* callback);

  // True when the header byte after the first start code has either of the bits 0x60 set.
  static bool IsReferenceFrame(const uint8_t* data, uint32_t length);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovx_engine
