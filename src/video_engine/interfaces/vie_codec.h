#pragma once
// Codec interface: send and receive codecs, key frames, adaptation switches, encoder controls, statistics,
// data hooks and decoder events of a channel.
#include <cstdint>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class VideoEngine;

enum CodecError : int32_t {
  kViECodecInvalidArgument = 12100,
  kViECodecObserverAlreadyRegistered = 12101,
  kViECodecObserverNotRegistered = 12102,
  kViECodecInvalidCodec = 12103,      // the codec record fails validation
  kViECodecInvalidChannelId = 12104,  // no channel, or no encoder, under the id
  kViECodecInUse = 12105,             // the send settings differ while another channel shares the encoder
  kViECodecUnknownError = 12106,
};

class ViECodec {
 public:
  static ViECodec* GetInterface(VideoEngine* engine);
  virtual int32_t Release() = 0;

  virtual int32_t IsSupportHardCodec(int32_t ignored) = 0;
  virtual int32_t GetCodec(uint8_t list_number, VideoCodec& codec) = 0;
  virtual int32_t SetSendCodec(int32_t channel_id, const VideoCodec& codec, bool data_channel, int32_t ignored) = 0;
  virtual int32_t GetSendCodec(int32_t channel_id, VideoCodec& codec) = 0;
  virtual int32_t SetReceiveCodec(int32_t channel_id, const VideoCodec& codec) = 0;
  virtual int32_t SendKeyFrame(int32_t channel_id) = 0;
  virtual int32_t ForceIdrRequest(int32_t channel_id) = 0;
  virtual int32_t SetResizeMode(int32_t channel_id, int32_t mode) = 0;
  virtual int32_t SetImageScaleType(int32_t channel_id, int32_t type) = 0;
  virtual int32_t GetDecodedSize(int32_t channel_id, DecodedSizeKind kind, uint32_t& width, uint32_t& height) = 0;

  // Adaptation switches and encoder controls; switches are 0 off, anything else on.
  virtual int32_t EnableH264ComplexityControlQP(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t GetDecFrameRate(int32_t channel_id, uint32_t kind, uint32_t& frame_rate) = 0;
  virtual int32_t GetChrDecoderStatistics(int32_t channel_id, ChrDecoderStatistics& stats) = 0;
  virtual int32_t SetChrDecoderParams(int32_t channel_id, const ChrDecoderParams& params) = 0;
  virtual int32_t SetChrEncoderParams(int32_t channel_id, const ChrEncoderParams& params) = 0;
  virtual int32_t EnableARS(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t EnableMotionDetect(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t EnableEmptyFrame(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t EnableProtectionType(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t EnableARSCtrlSize(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t EnableARSCtrlFps(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t EnableARSCtrlFec(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t EnableComplementVideoARS(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t SetARSFramerateRange(int32_t channel_id, uint32_t max_fps, uint32_t min_fps) = 0;
  virtual int32_t SetARSFramesizeRange(int32_t channel_id, uint32_t count, const uint32_t* widths,
                                       const uint32_t* heights, const uint32_t* min_fps, const uint32_t* max_fps) = 0;
  // Current encoding figures: width, height, frame rate, bit rate and key-frame count, bytes left in the
  // sender and the current codec type.
  struct CurrentEncoderInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frame_rate = 0;
    uint32_t bit_rate_kbps = 0;
    uint32_t interval_ms = 0;  // the period the rates were measured over
    uint32_t key_frames = 0;
    uint32_t bytes_left = 0;
    int32_t codec_type = 23;
  };
  virtual int32_t GetCurEncInfo(int32_t channel_id, int32_t stats_type, CurrentEncoderInfo& info) = 0;
  virtual int32_t GetChrEncoderStatistics(int32_t channel_id, ChrEncoderStatistics& stats) = 0;
  virtual int32_t GetEncodingFpsAndRate(int32_t channel_id, uint32_t& interval_ms, uint32_t& sent_fps,
                                        uint32_t& sent_kbps, uint32_t& ack_key_frames) = 0;
  virtual int32_t SetSessionStarting(int32_t channel_id, int32_t starting) = 0;

  // Encoder-side hooks and notifications.
  virtual int32_t RegisterEncInputDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterEncInputDataHook(int32_t channel_id) = 0;
  virtual int32_t RegisterEncOutputDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterEncOutputDataHook(int32_t channel_id) = 0;
  virtual int32_t SetEncInPreRecord(int32_t channel_id, DataHook* record) = 0;
  virtual int32_t SetEncOutPreRecord(int32_t channel_id, DataHook* record) = 0;
  virtual int32_t SetUpResampleCallback(int32_t channel_id, ViEUpResample* callback) = 0;
  virtual int32_t RegisterHardEncoderErrorCB(uint64_t user_id, int32_t channel_id, HardEncoderErrorFn callback) = 0;
  virtual int32_t RegisterMotionCB(uint64_t user_id, int32_t channel_id, EncoderMotionFn callback) = 0;

  // Decoded-picture hooks of a channel. The RGB and YUY2 hooks take the picture instead of the renderer.
  virtual int32_t RegisterDecodedDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecodedDataHook(int32_t channel_id) = 0;
  virtual int32_t RegisterDecodedDataI420Hook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecodedDataI420Hook(int32_t channel_id) = 0;
  virtual int32_t RegisterDecodedDataRgbaHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecodedDataRgbaHook(int32_t channel_id) = 0;
  virtual int32_t RegisterDecodedDataBgraHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecodedDataBgraHook(int32_t channel_id) = 0;
  virtual int32_t RegisterDecodedRGBDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecodedRGBDataHook(int32_t channel_id) = 0;
  virtual int32_t RegisterDecodedYUY2DataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecodedYUY2DataHook(int32_t channel_id) = 0;
  virtual int32_t RegisterDecodedGLESTextureHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecodedGLESTextureHook(int32_t channel_id) = 0;
  virtual int32_t RegisterDecodingDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecodingDataHook(int32_t channel_id) = 0;
  virtual int32_t RegisterGetBufPtrCallback(int32_t channel_id, GetBufPtrCallback* callback) = 0;
  virtual int32_t DeRegisterGetBufPtrCallback(int32_t channel_id) = 0;
  virtual int32_t RegisterEncryptAfterEncoderDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterEncryptAfterEncoderDataHook(int32_t channel_id) = 0;
  virtual int32_t RegisterDecryptBeforeDecoderDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterDecryptBeforeDecoderDataHook(int32_t channel_id) = 0;
  virtual int32_t SetDecInPreRecord(int32_t channel_id, DataHook* record) = 0;
  virtual int32_t SetDecOutPreRecord(int32_t channel_id, DataHook* record) = 0;

  // Decoder events.
  virtual int32_t RegisterDecoderSizeChg(int32_t channel_id, void* callback) = 0;
  virtual int32_t DeregisterDecoderSizeChg(int32_t channel_id) = 0;
  virtual int32_t RegisterDecoderFreeze(int32_t channel_id, ViEDecoderFreeze* callback) = 0;
  virtual int32_t DeregisterDecoderFreeze(int32_t channel_id) = 0;
  virtual int32_t RegisterDecoderPtChg(int32_t channel_id, ViEDecoderPTChange* callback) = 0;
  virtual int32_t DeregisterDecoderPtChg(int32_t channel_id) = 0;
  virtual int32_t RegisterDecoderIdrRequest(int32_t channel_id, ViEDecoderIDRRequest* callback) = 0;
  virtual int32_t DeregisterDecoderIdrRequest(int32_t channel_id) = 0;

  // Display and post-processing switches of a channel.
  virtual int32_t setNativeWindow(int32_t channel_id, int32_t a, int32_t b) = 0;
  virtual int32_t setDisplayMode(int32_t channel_id, int32_t mode) = 0;
  virtual int32_t SetDevOrientation(int32_t channel_id, int32_t orientation) = 0;
  virtual int32_t setScaleRate(int32_t channel_id, int32_t a, int32_t b, int32_t c) = 0;
  virtual int32_t MirrorRenderStream(int32_t channel_id, int32_t a, int32_t b) = 0;
  virtual int32_t SetDisplayOrientation(int32_t channel_id, int32_t orientation) = 0;
  virtual int32_t SetEnableSuperResolution(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t SetEnableSharpness(int32_t channel_id, int32_t enable) = 0;
  virtual int32_t SetEnableDering(int32_t channel_id, int32_t enable) = 0;

 protected:
  virtual ~ViECodec() = default;
};

}  // namespace ovx_engine
