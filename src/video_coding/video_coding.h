#pragma once
// The per-channel video coding module: the object between the engine's channel and encoder objects and the
// codecs. An encoder object owns one with channel type 2 (send) and feeds it captured frames; a channel owns
// one with channel type 1 (receive) whose decoding thread pulls frames through it. The callback interfaces
// below are implemented by the engine objects; the module never owns them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "system_wrappers/large_block.h"
#include "video_coding/codec_interface.h"
#include "video_coding/encoded_image.h"
#include "video_coding/video_codec.h"

namespace ovx_v_netate {
class OVXVideoRecvNetATE;
}

namespace ovx_engine {

class Clock;
class StreamMemoryRecord;
class VideoFrame;
struct DataHookFrameInfo;

// Results of the coding module.
enum VcmResult : int32_t {
  kVcmOk = 0,
  kVcmError = -1,
  kVcmNoMemory = -3,
  kVcmBadArgument = -4,  // also: no NetATE receive object
  kVcmEncoderNotCreated = -6,
  kVcmUninitialized = -7,    // no encoder yet
  kVcmNoFrameTimeout = -13,  // nothing decoded for more than 1500 ms
  kVcmTooManyFrames = -14,   // more than 2 frames decoded in the last second
};

enum VcmChannelType : int32_t { kVcmReceiveChannel = 1, kVcmSendChannel = 2 };

// Protection methods of SetVideoProtection.
enum VcmVideoProtection : int32_t {
  kProtectionNackAll = 0,  // sender and receiver NACK
  kProtectionNackSender = 1,
  kProtectionNackReceiver = 2,
  kProtectionFec = 4,
  kProtectionNackFec = 5,
};

// Answers of the packetiser (the engine's encoder object).
class VCMPacketizationCallback {
 public:
  // Traffic shaping: sets *drop to ask that this frame be dropped.
  virtual void TrafficShapingDrop(uint32_t* drop) = 0;
  // Data-conference drop question with the low 32 bits of the clock and the interval since the last drop.
  virtual int32_t DataConfDrop(uint32_t now_ms, uint32_t interval_ms) = 0;
  // One encoded frame. May set *drop_request to ask the module to drop the next frame. Negative on failure.
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t time_stamp, uint32_t extension_flag,
                           uint32_t mark_ltrf, uint32_t use_ltrf, const uint8_t* payload, uint16_t orientation,
                           uint8_t orientation_aux1, uint8_t orientation_aux2, uint32_t length, uint32_t size_class,
                           uint32_t reserved, uint32_t* drop_request, uint32_t buffer_size, uint32_t width,
                           uint32_t height) = 0;

 protected:
  ~VCMPacketizationCallback() = default;
};

class VCMSendStatisticsCallback {
 public:
  virtual int32_t SendStatistics(uint32_t bitrate_kbps, uint32_t frame_rate) = 0;

 protected:
  ~VCMSendStatisticsCallback() = default;
};

class VCMQMSettingsCallback {
 public:
  virtual int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) = 0;

 protected:
  ~VCMQMSettingsCallback() = default;
};

// FEC factors in 1/255 units.
class VCMProtectionCallback {
 public:
  virtual int32_t ProtectionRequest(uint8_t delta_fec, uint8_t nrd_fec, uint8_t key_fec, uint32_t nack) = 0;

 protected:
  ~VCMProtectionCallback() = default;
};

class VCMHardEncoderErrorNotify {
 public:
  virtual void HardEncoderErrorNotify(int32_t error_code) = 0;

 protected:
  ~VCMHardEncoderErrorNotify() = default;
};

class VCMEncoderMotionNotify {
 public:
  virtual void MotionChangedNotify(int32_t motion_type, uint32_t width, uint32_t height) = 0;

 protected:
  ~VCMEncoderMotionNotify() = default;
};

// A decoded picture described by value (the channel's second delivery form).
struct VCMDecodedRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t timeStamp = 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t size = 0;
};

// The channel's receive side.
class VCMReceiveCallback {
 public:
  virtual int32_t DecodedRecord(const VCMDecodedRecord& /*record*/) { return 0; }
  // The frame stays the module's; the callee swaps or copies what it keeps.
  virtual int32_t FrameToRender(VideoFrame& frame) = 0;
  virtual int32_t ReceivedDecodedSizeChange(int32_t /*zero*/, uint32_t /*width*/, uint32_t /*height*/) { return 0; }

 protected:
  ~VCMReceiveCallback() = default;
};

// Asks the channel for a key frame (called with kVideoFrameKey).
class VCMFrameTypeCallback {
 public:
  virtual int32_t RequestKeyFrame(FrameType frame_type) = 0;

 protected:
  ~VCMFrameTypeCallback() = default;
};

// Asks the sending side for an IDR. `picture_ts` is the RTP time stamp of the picture that cannot be
// decoded, when there is one: a key frame received complete after it has already answered the request.
class VCMDecoderIDRRequest {
 public:
  virtual int32_t RequestIdr(std::optional<uint32_t> picture_ts) = 0;

 protected:
  ~VCMDecoderIDRRequest() = default;
};

// The channel's notification objects; the first argument is always 0.
class DecoderFreezeCallback {
 public:
  virtual int32_t OnDecoderFreeze(int32_t zero, int32_t freeze_ms) = 0;

 protected:
  ~DecoderFreezeCallback() = default;
};
class DecodedFrameChangedCallback {
 public:
  virtual int32_t OnDecodeFrameChanged(int32_t zero, int32_t width, int32_t height) = 0;

 protected:
  ~DecodedFrameChangedCallback() = default;
};
class DecoderPTChangedCallback {
 public:
  virtual int32_t OnDecoderPTChanged(int32_t zero, int32_t codec_type, int32_t payload_type) = 0;

 protected:
  ~DecoderPTChangedCallback() = default;
};

// The coded data about to be decoded; a hook may shorten `length`.
struct VCMDecodingData {
  uint32_t codecType = kVideoCodecUnknown;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t length = 0;
  VideoCodec codec;
};
class VCMDecodingDataHook {
 public:
  virtual int32_t OnDecodingData(VCMDecodingData* data) = 0;

 protected:
  ~VCMDecodingDataHook() = default;
};
// The decoder-input dump point.
class VCMDecInPreRecord {
 public:
  virtual int32_t OnDecoderInput(const uint8_t* buffer, uint32_t size, uint32_t length) = 0;

 protected:
  ~VCMDecInPreRecord() = default;
};

struct VCMChrEncoderParams {
  uint32_t encodeOverTimeMs = 0;       // interval between encodes counted as long
  uint32_t encodeDelayOverTimeMs = 0;  // encode time counted as slow
};
struct VCMChrDecoderParams {
  uint32_t longFreezeMs = 0;
  uint32_t decoderWord = 0;  // for the H.264 decoder adapter
};

struct VCMDecoderStatistics {
  uint32_t maxDecodeDelay = 0;
  uint32_t minDecodeDelay = 0;
  uint32_t meanDecodeDelay = 0;
  uint32_t currentDecodeDelay = 0;
  uint32_t decErrorCnt = 0;
  uint32_t noDecDataCnt = 0;  // status seconds without decoded data
  uint64_t decFrameCounts = 0;
  uint64_t rcvFrameCounts = 0;     // frames taken from the transport for decoding
  uint64_t rcvKeyFrameCounts = 0;  // of them, key frames
  uint64_t decBytesOut = 0;
  uint64_t littleFreezeCnt = 0;
  uint64_t middleFreezeCnt = 0;
  uint64_t longFreezeCnt = 0;
  uint64_t littleFreezeTime = 0;
  uint64_t middleFreezeTime = 0;
  uint64_t longFreezeTime = 0;
  uint64_t decDelayOverTimeCnt = 0;
  uint64_t decNonKeyFrameSize = 0;
  uint64_t decNonKeyFrameCnt = 0;
  uint64_t decKeyFrameCnt = 0;
  uint64_t decKeyFrameSize = 0;
  char rejectedFrames[512] = {};   // "%u;" per rejected time stamp
  char freezeIntervals[512] = {};  // "%u-%u:%u;" per freeze
};

// Resolution ladder of adaptive control: at most kMaxScopeEntries entries.
constexpr int kMaxScopeEntries = 11;

class VideoCodingModule {
 public:
  static std::unique_ptr<VideoCodingModule> Create(int32_t id, VcmChannelType channel_type, const Clock& clock);
  virtual ~VideoCodingModule() = default;

  // Periodic work, driven by the module process thread.
  virtual int64_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;

  // Send side.
  virtual int32_t InitializeSender() = 0;
  virtual int32_t ResetEncoder() = 0;
  // The record's codecType may be changed (a hardware encoder that cannot be created becomes software).
  virtual int32_t RegisterSendCodec(VideoCodec* codec, uint32_t number_of_cores, uint32_t max_payload_size) = 0;
  virtual uint32_t SendCodec() const = 0;
  virtual int32_t SendCodec(VideoCodec* out) const = 0;
  virtual uint32_t Bitrate() const = 0;
  virtual int32_t RegisterTransportCallback(VCMPacketizationCallback* callback) = 0;
  virtual int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) = 0;
  virtual int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) = 0;
  virtual int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) = 0;
  virtual int32_t RegisterHardEncoderErrorCallback(VCMHardEncoderErrorNotify* notify) = 0;
  virtual int32_t RegisterMotionCallback(VCMEncoderMotionNotify* notify) = 0;
  virtual int32_t SetFecType(int32_t fec_type) = 0;
  virtual int32_t EnableMultiFrameSEC(int32_t enable) = 0;
  virtual int32_t SetVideoProtection(int32_t method, int32_t enable) = 0;
  virtual int32_t SetInitFecFactor(uint8_t key, uint8_t delta, uint8_t nrd) = 0;
  virtual int32_t SetFECLossRate(int32_t fec_type, float loss_percent, int32_t frame_size) = 0;
  virtual int32_t AddVideoFrame(const VideoFrame& frame, const CodecSpecificInfo* info = nullptr) = 0;
  virtual int32_t AddVideoTextureFrame(const VideoTextureFrame& frame, const CodecSpecificInfo* info = nullptr) = 0;
  virtual int32_t AddVideoCodedFrame(const EncodedImage& frame, const CodecSpecificInfo* info = nullptr) = 0;
  virtual int32_t FrameTypeRequest(FrameType frame_type) = 0;
  // A key frame for a receiver that lost coded frames on this side: it is made even within a second of the
  // last one.
  virtual int32_t ResyncKeyFrameRequest() = 0;
  virtual int32_t GetChrEncoderStatistics(EncoderStatistics* stats) = 0;
  virtual int32_t SetChrEncoderParams(const VCMChrEncoderParams* params) = 0;
  virtual int32_t EnableEmptyFrame(int32_t enable) = 0;
  virtual int32_t EnableProtectionType(int32_t enable) = 0;
  virtual int32_t EnableARSCtrlFec(int32_t enable) = 0;
  virtual int32_t SetARSFramerateRange(uint32_t max_fps, uint32_t min_fps) = 0;
  virtual int32_t SetARSFramesizeRange(uint32_t count, const uint32_t* widths, const uint32_t* heights,
                                       const uint32_t* min_frame_rates, const uint32_t* max_frame_rates) = 0;
  virtual int32_t EnableARSCtrlFrameSize(int32_t enable) = 0;
  virtual int32_t EnableARSCtrlFrameRate(int32_t enable) = 0;
  virtual int32_t EnableComplementVideoARS(int32_t enable) = 0;
  virtual int32_t GetCurrentSendRates(int32_t kind, int32_t* frame_rate, int32_t* bitrate_kbps,
                                      int32_t* interval_ms) = 0;
  virtual int32_t GetInputFrameSize(int32_t* width, int32_t* height) const = 0;
  virtual int32_t GetLastEncodedCodecType(int32_t* codec_type) const = 0;
  virtual int32_t GetEncoderBitrate(int32_t* bitrate_kbps) const = 0;
  virtual int32_t GetEncResizeResolution(uint32_t width, uint32_t height, uint8_t resize_times, uint32_t* out_width,
                                         uint32_t* out_height) = 0;
  virtual int32_t GetEncoderMotionInfo(double* a, double* b) = 0;
  virtual int32_t GetEncodingFpsAndRate(uint32_t interval_ms, uint8_t* fps, uint16_t* rate_kbps) = 0;
  virtual int32_t SetSessionStarting(int32_t starting) = 0;
  virtual int32_t SetSendCodec(const VideoCodec* codec) = 0;
  virtual int32_t EnableH264ComplexityControlQP(int32_t value) = 0;
  virtual int32_t SetDataConfFlag(int32_t flag) = 0;
  virtual int32_t ReleaseEncoder() = 0;
  virtual int32_t SetEncoderOption(int32_t value) = 0;
  virtual int32_t ResetEncoderOption() = 0;
  virtual int32_t SetExternalStreamCtrl(int32_t flag) = 0;
  virtual int32_t SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use, uint16_t* mark_interval) = 0;

  // Receive side.
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t RegisterReceiveCodec(const VideoCodec* codec, int32_t number_of_cores, int32_t require_key_frame) = 0;
  virtual int32_t RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                          int32_t internal_render_timing) = 0;
  virtual int32_t RegisterReceiveCallback(VCMReceiveCallback* callback) = 0;
  virtual int32_t SetThreadStopFlag(int32_t stop) = 0;
  // 1 while a decode is in progress.
  virtual int32_t GetThreadStopFlag() const = 0;
  virtual int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) = 0;
  // Frame-taking form of the KRTP transport mode.
  virtual int32_t Decode(int32_t have_frame, const EncodedImage* image, int32_t* need_key_frame) = 0;
  // Frame-pulling form of the NetATE transport mode; decodes at most one frame a call.
  virtual int32_t Decode(uint32_t max_wait_ms) = 0;
  virtual int32_t GetDecFrameRate(int32_t kind, float* out) = 0;
  virtual int32_t ResetDecoder() = 0;
  virtual int32_t SetRenderDelay(uint32_t delay_ms) = 0;
  virtual int32_t GetChrDecoderStatistics(VCMDecoderStatistics* stats) = 0;
  virtual int32_t SetChrDecoderParams(const VCMChrDecoderParams* params) = 0;
  virtual int32_t RegisterDecodingDataHook(VCMDecodingDataHook* hook) = 0;
  virtual int32_t DeregisterDecodingDataHook() = 0;
  virtual int32_t SetDecInPreRecord(VCMDecInPreRecord* hook) = 0;
  // The recorder's shared record, which the module fills in place with each coded frame it decodes (or, in
  // raw mode, with the decoded picture); null lets go of it.
  virtual int32_t InitRecordParams(StreamMemoryRecord* record) = 0;
  virtual int32_t StartRecord(int32_t raw_mode) = 0;
  virtual int32_t PauseRecord() = 0;
  virtual int32_t StopRecord() = 0;
  // Takes the decoder's last picture into the module's raw picture holder: its size, time stamp and, while the
  // decoder still holds the picture, its bytes as a whole I420 picture; -1 (the holder empty) without a decoder
  // or a picture. The holder points into the decoder's buffer, which the next decode writes: the decoding
  // thread takes it between decodes and lets go of it with FreeDecodeRawImage. Either may come again at any
  // time.
  virtual int32_t GetDecodeRawImage() = 0;
  virtual int32_t FreeDecodeRawImage() = 0;
  virtual int32_t RegisterDecoderIDRRequest(VCMDecoderIDRRequest* callback) = 0;
  virtual int32_t DeregisterDecoderIDRReq() = 0;
  virtual int32_t ForceIdrRequest() = 0;
  virtual int32_t SetRecvNetATE(ovx_v_netate::OVXVideoRecvNetATE* recv, void* companion) = 0;
  virtual int32_t GetVideoProfile(uint16_t* profile) = 0;
  virtual int32_t GetDecodedSize(int32_t* width, int32_t* height) = 0;
  virtual int32_t SetCaculateFreezeTimeFlag(int32_t flag) = 0;
  virtual int32_t RegisterDecodeFrameChangedCallback(DecodedFrameChangedCallback* callback) = 0;
  virtual int32_t DeregisterDecodeFrameChangedCallback() = 0;
  virtual int32_t RegisterDecoderFreezeCallback(DecoderFreezeCallback* callback) = 0;
  virtual int32_t DeregisterDecoderFreezeCallback() = 0;
  virtual int32_t RegisterDecoderPTChangedCallback(DecoderPTChangedCallback* callback) = 0;
  virtual int32_t DeregisterDecoderPTChangedCallback() = 0;
  virtual uint32_t ReceiveCodecType() = 0;
};

}  // namespace ovx_engine
