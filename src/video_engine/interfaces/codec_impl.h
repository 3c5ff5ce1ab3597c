#pragma once
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_codec.h"

namespace ovx_engine {

class ViEChannel;
class ViEEncoder;

class ViECodecImpl : public RefCountedImpl<ViECodec> {
 public:
  explicit ViECodecImpl(ViESharedData& shared);
  ~ViECodecImpl() override;

  int32_t IsSupportHardCodec(int32_t ignored) override;
  int32_t GetCodec(uint8_t list_number, VideoCodec& codec) override;
  int32_t SetSendCodec(int32_t channel_id, const VideoCodec& codec, bool data_channel, int32_t ignored) override;
  int32_t GetSendCodec(int32_t channel_id, VideoCodec& codec) override;
  int32_t SetReceiveCodec(int32_t channel_id, const VideoCodec& codec) override;
  int32_t SendKeyFrame(int32_t channel_id) override;
  int32_t ForceIdrRequest(int32_t channel_id) override;
  int32_t SetResizeMode(int32_t channel_id, int32_t mode) override;
  int32_t SetImageScaleType(int32_t channel_id, int32_t type) override;
  int32_t GetDecodedSize(int32_t channel_id, DecodedSizeKind kind, uint32_t& width, uint32_t& height) override;
  int32_t EnableH264ComplexityControlQP(int32_t channel_id, int32_t enable) override;
  int32_t GetDecFrameRate(int32_t channel_id, uint32_t kind, uint32_t& frame_rate) override;
  int32_t GetChrDecoderStatistics(int32_t channel_id, ChrDecoderStatistics& stats) override;
  int32_t SetChrDecoderParams(int32_t channel_id, const ChrDecoderParams& params) override;
  int32_t SetChrEncoderParams(int32_t channel_id, const ChrEncoderParams& params) override;
  int32_t EnableARS(int32_t channel_id, int32_t enable) override;
  int32_t EnableMotionDetect(int32_t channel_id, int32_t enable) override;
  int32_t EnableEmptyFrame(int32_t channel_id, int32_t enable) override;
  int32_t EnableProtectionType(int32_t channel_id, int32_t enable) override;
  int32_t EnableARSCtrlSize(int32_t channel_id, int32_t enable) override;
  int32_t EnableARSCtrlFps(int32_t channel_id, int32_t enable) override;
  int32_t EnableARSCtrlFec(int32_t channel_id, int32_t enable) override;
  int32_t EnableComplementVideoARS(int32_t channel_id, int32_t enable) override;
  int32_t SetARSFramerateRange(int32_t channel_id, uint32_t max_fps, uint32_t min_fps) override;
  int32_t SetARSFramesizeRange(int32_t channel_id, uint32_t count, const uint32_t* widths, const uint32_t* heights,
                               const uint32_t* min_fps, const uint32_t* max_fps) override;
  int32_t GetCurEncInfo(int32_t channel_id, int32_t stats_type, CurrentEncoderInfo& info) override;
  int32_t GetChrEncoderStatistics(int32_t channel_id, ChrEncoderStatistics& stats) override;
  int32_t GetEncodingFpsAndRate(int32_t channel_id, uint32_t& interval_ms, uint32_t& sent_fps, uint32_t& sent_kbps,
                                uint32_t& ack_key_frames) override;
  int32_t SetSessionStarting(int32_t channel_id, int32_t starting) override;

  int32_t RegisterEncInputDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterEncInputDataHook(int32_t channel_id) override;
  int32_t RegisterEncOutputDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterEncOutputDataHook(int32_t channel_id) override;
  int32_t SetEncInPreRecord(int32_t channel_id, DataHook* record) override;
  int32_t SetEncOutPreRecord(int32_t channel_id, DataHook* record) override;
  int32_t SetUpResampleCallback(int32_t channel_id, ViEUpResample* callback) override;
  int32_t RegisterHardEncoderErrorCB(uint64_t user_id, int32_t channel_id, HardEncoderErrorFn callback) override;
  int32_t RegisterMotionCB(uint64_t user_id, int32_t channel_id, EncoderMotionFn callback) override;

  int32_t RegisterDecodedDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecodedDataHook(int32_t channel_id) override;
  int32_t RegisterDecodedDataI420Hook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecodedDataI420Hook(int32_t channel_id) override;
  int32_t RegisterDecodedDataRgbaHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecodedDataRgbaHook(int32_t channel_id) override;
  int32_t RegisterDecodedDataBgraHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecodedDataBgraHook(int32_t channel_id) override;
  int32_t RegisterDecodedRGBDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecodedRGBDataHook(int32_t channel_id) override;
  int32_t RegisterDecodedYUY2DataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecodedYUY2DataHook(int32_t channel_id) override;
  int32_t RegisterDecodedGLESTextureHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecodedGLESTextureHook(int32_t channel_id) override;
  int32_t RegisterDecodingDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecodingDataHook(int32_t channel_id) override;
  int32_t RegisterGetBufPtrCallback(int32_t channel_id, GetBufPtrCallback* callback) override;
  int32_t DeRegisterGetBufPtrCallback(int32_t channel_id) override;
  int32_t RegisterEncryptAfterEncoderDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterEncryptAfterEncoderDataHook(int32_t channel_id) override;
  int32_t RegisterDecryptBeforeDecoderDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterDecryptBeforeDecoderDataHook(int32_t channel_id) override;
  int32_t SetDecInPreRecord(int32_t channel_id, DataHook* record) override;
  int32_t SetDecOutPreRecord(int32_t channel_id, DataHook* record) override;

  int32_t RegisterDecoderSizeChg(int32_t channel_id, void* callback) override;
  int32_t DeregisterDecoderSizeChg(int32_t channel_id) override;
  int32_t RegisterDecoderFreeze(int32_t channel_id, ViEDecoderFreeze* callback) override;
  int32_t DeregisterDecoderFreeze(int32_t channel_id) override;
  int32_t RegisterDecoderPtChg(int32_t channel_id, ViEDecoderPTChange* callback) override;
  int32_t DeregisterDecoderPtChg(int32_t channel_id) override;
  int32_t RegisterDecoderIdrRequest(int32_t channel_id, ViEDecoderIDRRequest* callback) override;
  int32_t DeregisterDecoderIdrRequest(int32_t channel_id) override;

  int32_t setNativeWindow(int32_t channel_id, int32_t a, int32_t b) override;
  int32_t setDisplayMode(int32_t channel_id, int32_t mode) override;
  int32_t SetDevOrientation(int32_t channel_id, int32_t orientation) override;
  int32_t setScaleRate(int32_t channel_id, int32_t a, int32_t b, int32_t c) override;
  int32_t MirrorRenderStream(int32_t channel_id, int32_t a, int32_t b) override;
  int32_t SetDisplayOrientation(int32_t channel_id, int32_t orientation) override;
  int32_t SetEnableSuperResolution(int32_t channel_id, int32_t enable) override;
  int32_t SetEnableSharpness(int32_t channel_id, int32_t enable) override;
  int32_t SetEnableDering(int32_t channel_id, int32_t enable) override;

 private:
  template <class Fn>
  int32_t OnChannel(int32_t channel_id, Fn&& fn);
  // `missing` is the operation's line for an id without an encoder.
  template <class Fn>
  int32_t OnEncoder(int32_t channel_id, Fn&& fn, const char* missing = "No encoder for channel %d");
};

}  // namespace ovx_engine
