#pragma once
// The records that carry one picture through the engine: an encoded frame (EncodedImage) and an
// uncompressed I420 picture (RawImage), with the two frame-type numberings and the fixed conversion
// between them. Neither record owns its buffer.
#include <cstdint>

#include "common_video/video_types.h"
#include "video_coding/video_codec.h"

namespace ovx_engine {

// Frame types of the coding module, media optimisation and the packetisation callback.
enum FrameType : int32_t {
  kFrameEmpty = 0,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,     // a non-reference delta frame where reference delta frames exist
  kVideoFrameGolden = 5,    // handled like a key frame by the frame dropper
  kVideoFrameRefDelta = 6,  // a delta frame that later frames predict from
  kVideoFrameMarked = 8,
};

// Frame types as encoders write them into EncodedImage::_frameType.
enum EncoderFrameType : int32_t {
  kEncKeyFrame = 0,
  kEncDeltaFrame = 1,
  kEncGoldenFrame = 2,
  kEncRefDeltaFrame = 3,
  kEncSkipFrame = 4,  // nothing encoded
  kEncMarkedFrame = 5,
};

constexpr FrameType ToFrameType(int32_t encoder_type) {
  switch (encoder_type) {
    case kEncKeyFrame:
      return kVideoFrameKey;
    case kEncDeltaFrame:
      return kVideoFrameDelta;
    case kEncGoldenFrame:
      return kVideoFrameGolden;
    case kEncRefDeltaFrame:
      return kVideoFrameRefDelta;
    case kEncMarkedFrame:
      return kVideoFrameMarked;
    default:
      return kFrameEmpty;
  }
}

constexpr EncoderFrameType ToEncoderFrameType(int32_t frame_type) {
  switch (frame_type) {
    case kVideoFrameKey:
      return kEncKeyFrame;
    case kVideoFrameDelta:
      return kEncDeltaFrame;
    case kVideoFrameGolden:
      return kEncGoldenFrame;
    case kVideoFrameRefDelta:
      return kEncRefDeltaFrame;
    default:
      return kEncSkipFrame;
  }
}

// One encoded frame. Copied by value; `_buffer` belongs to whoever built the record.
struct EncodedImage {
  EncodedImage() = default;
  EncodedImage(uint8_t* buffer, uint32_t length, uint32_t size) : _buffer(buffer), _length(length), _size(size) {}

  uint32_t _width = 0;
  uint32_t _height = 0;
  uint32_t _timeStamp = 0;
  int32_t _frameType = kEncDeltaFrame;  // encoder numbering
  uint8_t* _buffer = nullptr;
  uint32_t _length = 0;         // bytes in use
  uint32_t _size = 0;           // capacity of _buffer
  uint32_t _completeFrame = 0;  // decoders refuse 0
  uint32_t _extensionFlag = 0;  // asks the packetiser for one more RTP header extension
  uint16_t _orientation = 0;
  uint8_t _orientationAux1 = 0;
  uint32_t _skipDecodabilityCheck = 0;  // 1 exempts the frame from the reference-chain check
  uint8_t _orientationAux2 = 0;
  uint8_t _payloadType = 0;
  uint32_t _isMarkLtrf = 0;
  uint32_t _isUseLtrf = 0;
  uint32_t _codecType = kVideoCodecUnknown;
  uint32_t _codecVariant = 0;  // non-zero for a frame of the hardware H.265 path
  uint64_t _statTime = 0;      // receive side: set for at most one frame a second
};

// The texture input of an encoder: words 3 and 4 are the picture size, word 10 the time stamp.
struct VideoTextureFrame {
  uint32_t handle = 0;
  uint32_t sharedHandle = 0;
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t subresource = 0;
  uint32_t reserved[4] = {};
  uint32_t timeStamp = 0;
  uint32_t reserved2 = 0;
};

}  // namespace ovx_engine
