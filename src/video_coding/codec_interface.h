#pragma once
// The interfaces every codec adapter implements (VideoEncoder, VideoDecoder) and the callbacks through which
// adapters hand encoded and decoded pictures back to the coding module.
#include <cstdarg>
#include <cstdint>

#include "system_wrappers/trace.h"
#include "video_coding/encoded_image.h"
#include "video_coding/video_codec.h"

namespace ovx_engine {

class VideoFrame;

// Results of the codec adapters.
enum CodecResult : int32_t {
  kCodecOk = 0,
  kCodecError = -1,     // a codec-library call failed
  kCodecNoMemory = -3,  // also: the library refused to delete its handle
  kCodecBadArgument = -4,
  kCodecUninitialized = -7,
  kCodecNeedsReset = -15,     // the decoder asks to be reset
  kCodecNeedsKeyFrame = -30,  // the decoder cannot continue before a key frame
};

// Per-frame information that a codec may attach; the built-in adapters carry none.
struct CodecSpecificInfo {
  uint32_t reserved = 0;
};
struct FragmentationHeader {
  uint32_t reserved = 0;
};

// Encoder statistics, filled by the adapter and completed by the coding module.
struct EncoderStatistics {
  uint32_t imageWidth = 0;
  uint32_t imageHeight = 0;
  uint32_t encMaxBitRateSet = 0;  // kbit/s
  uint32_t encMinBitRateSet = 0;
  uint32_t encCurrentBitRateSet = 0;
  uint32_t maxEncodeDelay = 0;  // ms
  uint32_t minEncodeDelay = 0;
  uint32_t meanEncodeDelay = 0;
  uint32_t currentEncodeDelay = 0;
  uint64_t bufferData = 0;        // bytes this encoder delivered
  uint32_t sndFirFrameCount = 0;  // key frames encoded
  uint32_t zeroWord = 0;
  uint64_t encFrameCounts = 0;
  uint64_t encOverTimeCnt = 0;       // encode took longer than the threshold
  uint64_t encDelayOverTimeCnt = 0;  // interval between encodes longer than the threshold
  uint64_t framesAdded = 0;
  uint32_t trafficShapingDrops = 0;
  uint32_t inputFrameRate = 0;
  uint32_t currentBitRate = 0;          // kbit/s of the last rate setting
  uint32_t configuredBitRate = 0;       // kbit/s
  uint32_t encodeDelayFromCapture = 0;  // ms from capture to the start of the last encode
};

// Decoder adapter statistics: decode times in ms.
struct DecoderAdapterStatistics {
  uint32_t maxDecodeTime = 0;
  uint32_t minDecodeTime = 0;
  uint32_t avgDecodeTime = 0;
  uint32_t currentAvgDecodeTime = 0;  // over the last second
  uint64_t slowDecodeCount = 0;
};

// What a decoder reports of the picture it decoded (width and height swapped for a picture turned by 90 or
// 270 degrees).
struct DecodedSizeInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t reserved[2] = {};
  uint32_t length = 0;
};

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;
  virtual int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const FragmentationHeader* frag) = 0;
  virtual void OnInputPicture(uint32_t /*value*/) {}
  virtual int32_t KeyFrameQuery() { return 0; }
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;
  // A second delivery form: a record of the image's size, time stamp and buffer.
  virtual int32_t DecodedRecord(RawImage& /*image*/) { return -1; }
  virtual int32_t Decoded(RawImage& image) = 0;
  // As Decoded, for a picture whose buffer `owner` holds. A receiver that passes the picture on may take the
  // buffer with owner.SwapFrame, leaving one of its own (of any size, or none) for the decoder's next picture.
  virtual int32_t DecodedOwned(RawImage& image, VideoFrame& /*owner*/) { return Decoded(image); }
  virtual int32_t DecodedSizeChanged(uint32_t /*width*/, uint32_t /*height*/) { return -1; }
};

// Times of each encode (hardware flag 0 for the software encoder).
class EncodeChrCallback {
 public:
  virtual ~EncodeChrCallback() = default;
  virtual void ChrCallback(uint32_t hardware, int64_t before_ms, int64_t after_ms) = 0;
};

class HardEncoderErrorCallback {
 public:
  virtual ~HardEncoderErrorCallback() = default;
  virtual void Notify(int32_t error_code) = 0;
};

class EncoderMotionCallback {
 public:
  virtual ~EncoderMotionCallback() = default;
  virtual void Notify(int32_t motion_type, uint32_t width, uint32_t height) = 0;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size,
                             uint32_t reserved) = 0;
  virtual int32_t EncodeCodedFrame(const EncodedImage& /*frame*/, const CodecSpecificInfo* /*info*/,
                                   int32_t* /*frame_type*/) {
    return kCodecError;
  }
  virtual int32_t EncodeTextureFrame(const VideoTextureFrame& /*frame*/, const CodecSpecificInfo* /*info*/,
                                     int32_t* /*frame_type*/, int32_t /*extra*/) {
    return kCodecError;
  }
  // frame_type is in the encoder numbering; the adapter may change it.
  virtual int32_t Encode(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type, int32_t extra) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t RegisterHardEncoderErrorCallback(HardEncoderErrorCallback* /*callback*/) { return 0; }
  virtual int32_t RegisterMotionCallback(EncoderMotionCallback* /*callback*/) { return 0; }
  virtual int32_t GetEncoderStatistics(EncoderStatistics* /*stats*/) { return 0; }
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) = 0;
  virtual int32_t EnableH264ComplexityControlQP(uint32_t /*enable*/) { return kCodecError; }
  virtual int32_t SetEncoderOption(int32_t /*value*/) { return 0; }
  virtual int32_t ResetEncoderOption() { return 0; }
  virtual void GetMotionInfo(double* /*a*/, double* /*b*/) {}
  static constexpr int32_t kRestoreDefault = 0xFFFF;
  virtual int32_t SetKeyFramePeriod(int32_t /*period*/) { return kCodecError; }
  virtual int32_t SetCodecQuality(int32_t /*quality*/) { return kCodecError; }
  virtual int32_t GetResizeResolution(uint32_t width, uint32_t height, uint8_t divisor, uint32_t* out_width,
                                      uint32_t* out_height) {
    if (divisor == 0) return kCodecBadArgument;
    *out_width = width / divisor;
    *out_height = height / divisor;
    return 0;
  }
  virtual int32_t SetEncodeTimeThreshold(const uint32_t* /*threshold_ms*/) { return 0; }
  virtual int32_t GetEncoderState() { return 1; }
  virtual void SetLtrfInfo(uint32_t /*time_stamp*/, uint32_t /*rtt_ms*/, uint8_t /*use*/, uint16_t* /*mark_interval*/) {
  }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  virtual int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) = 0;
  virtual int32_t Decode(const EncodedImage& image, DecodedSizeInfo* decoded, const FragmentationHeader* frag,
                         const CodecSpecificInfo* info, int64_t render_time_ms, uint8_t decoder_arg) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t GetDecoderStatistics(DecoderAdapterStatistics* /*stats*/) { return 0; }
  virtual int32_t SetDecodeTimeThreshold(const uint32_t* /*threshold_ms*/) { return 0; }
  virtual const RawImage* GetLastDecodedImage() const = 0;
};

// Memory and log callbacks handed to the codec libraries (two user words first).
void* CodecAllocCallback(uint32_t user0, uint32_t user1, uint32_t size);
void CodecFreeCallback(uint32_t user0, uint32_t user1, void* block);
void CodecLogCallback(uint32_t user0, uint32_t user1, int32_t level, const char* format, ...) OVX_PRINTF_FORMAT(4, 5);
// What every codec library's log callback does with a message: levels up to `highest_level` (0 error to
// 3 debug) reach the engine's log, cut at 2048 bytes.
void CodecLogMessage(int32_t level, int32_t highest_level, const char* format, va_list args);

}  // namespace ovx_engine
