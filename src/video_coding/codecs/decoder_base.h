#pragma once
// What the built-in decoder adapters share: the decoded picture they own, the decode-complete callback,
// decode-time statistics and the copy of a decoder's output planes into one I420 buffer.
#include <cstdint>
#include <memory>

#include "system_wrappers/video_frame.h"
#include "video_coding/codec_interface.h"
#include "video_coding/codecs/codec_time_stats.h"

namespace ovx_engine {

class Clock;

class BuiltInDecoder : public VideoDecoder {
 public:
  static constexpr uint16_t kNoOrientation = 0xFFFF;
  static constexpr uint32_t kIncompleteState = 2;

  BuiltInDecoder(const Clock& clock, int32_t id) : clock_(clock), id_(id) {}

  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t GetDecoderStatistics(DecoderAdapterStatistics* stats) override;
  int32_t SetDecodeTimeThreshold(const uint32_t* threshold_ms) override {
    if (threshold_ms != nullptr) slow_threshold_ms_ = *threshold_ms;
    return 0;
  }
  const RawImage* GetLastDecodedImage() const override { return &_decodedImage; }
  // Frees the picture and deletes the library instance; -3 when the library keeps it.
  int32_t Release() final;
  // Rebuilds the library instance with the stored settings. When that fails the settings stay, and Decode
  // answers kCodecNeedsReset until a reset succeeds. A run of failed resets is logged (and reported) once, by
  // the first of them and the first input after it, not once for every frame until the memory is back.
  int32_t Reset() final;

 protected:
  struct Plane {
    const uint8_t* data;
    uint32_t stride;
  };
  // Makes the picture buffer hold width x height x 3 / 2 bytes; false when memory runs out.
  bool EnsureBuffer(uint32_t width, uint32_t height);
  // Copies the three planes; false for a missing plane or rows that would run past the buffer.
  bool CopyPlanes(uint32_t width, uint32_t height, Plane y, Plane u, Plane v);
  // Hands the picture to the callback, which may keep its buffer and leave another in its place.
  int32_t HandOver();
  // The checks every input passes before it reaches a library; 0 or the adapter result.
  int32_t CheckInput(const EncodedImage& input, int64_t render_time_ms, const char* where) const;
  // The orientation of this input: the one attached to it, else the last one seen.
  uint16_t TakeOrientation(const EncodedImage& input);
  // The frame state of this input: incomplete frames and the delta frames after them carry state 2.
  void TakeFrameState(const EncodedImage& input);
  void FillSizeInfo(DecodedSizeInfo* info) const;
  void FinishFrame() {
    previous_state_ = current_state_;
    current_state_ = 0;
  }
  void FreeBuffer();
  // Keeps the settings for Reset and marks the adapter ready once its library instance exists.
  int32_t CompleteInit(const VideoCodec& settings, int32_t number_of_cores);
  // False while resets keep failing after the first: the lines (and the report) of a failed rebuild are then
  // written already.
  bool LogsRebuild() const { return failed_resets_ == 0; }
  // The library instance, for Release.
  virtual bool HasInstance() const = 0;
  virtual int32_t DeleteInstance() = 0;
  virtual const char* LibraryName() const = 0;

  const Clock& clock_;
  int32_t id_;
  RawImage _decodedImage;
  DecodedImageCallback* callback_ = nullptr;
  bool inited_ = false;
  std::unique_ptr<VideoCodec> settings_;
  int32_t number_of_cores_ = 0;
  uint32_t last_time_stamp_ = 0;
  uint32_t current_state_ = 0;
  uint32_t previous_state_ = 0;
  uint16_t last_orientation_ = 0;
  CodecTimeStatistics times_;
  uint32_t slow_threshold_ms_ = 0;

 private:
  // Resets in a row whose rebuild failed; 0 once an instance exists again.
  uint32_t failed_resets_ = 0;
  // Owns _decodedImage.buffer: the receiving side swaps it for a buffer of its own rather than copying it.
  VideoFrame picture_;
};

}  // namespace ovx_engine
