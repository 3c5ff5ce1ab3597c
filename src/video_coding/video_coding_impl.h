#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media_file/stream_memory_record.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/video_frame.h"
#include "video_coding/codec_database.h"
#include "video_coding/media_opt/media_opt_util.h"
#include "video_coding/media_opt/media_optimization.h"
#include "video_coding/media_opt/qm_select.h"
#include "video_coding/receive/generic_decoder.h"
#include "video_coding/receive/timing.h"
#include "video_coding/send/generic_encoder.h"
#include "video_coding/video_coding.h"

namespace ovx_engine {

class VideoCodingModuleImpl final : public VideoCodingModule,
                                    public VCMEncoderSettingCallback,
                                    public AsyncDecodedDataInfoCallback,
                                    public DecodedFrameSink {
 public:
  static constexpr int64_t kStatusPeriodMs = 1000;
  static constexpr int64_t kStatisticsPeriodMs = 1500;
  static constexpr int64_t kDecodeTimeoutMs = 1500;
  static constexpr int64_t kFreezeGapMs = 200;

  VideoCodingModuleImpl(int32_t id, VcmChannelType channel_type, const Clock& clock);
  ~VideoCodingModuleImpl() override;

  int64_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // Send side.
  int32_t InitializeSender() override;
  int32_t ResetEncoder() override;
  int32_t RegisterSendCodec(VideoCodec* codec, uint32_t number_of_cores, uint32_t max_payload_size) override;
  uint32_t SendCodec() const override;
  int32_t SendCodec(VideoCodec* out) const override;
  uint32_t Bitrate() const override;
  int32_t RegisterTransportCallback(VCMPacketizationCallback* callback) override;
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) override;
  int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) override;
  int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) override;
  int32_t RegisterHardEncoderErrorCallback(VCMHardEncoderErrorNotify* notify) override;
  int32_t RegisterMotionCallback(VCMEncoderMotionNotify* notify) override;
  int32_t SetFecType(int32_t fec_type) override;
  int32_t EnableMultiFrameSEC(int32_t enable) override;
  int32_t SetVideoProtection(int32_t method, int32_t enable) override;
  int32_t SetInitFecFactor(uint8_t key, uint8_t delta, uint8_t nrd) override;
  int32_t SetFECLossRate(int32_t fec_type, float loss_percent, int32_t frame_size) override;
  int32_t AddVideoFrame(const VideoFrame& frame, const CodecSpecificInfo* info) override;
  int32_t AddVideoTextureFrame(const VideoTextureFrame& frame, const CodecSpecificInfo* info) override;
  int32_t AddVideoCodedFrame(const EncodedImage& frame, const CodecSpecificInfo* info) override;
  int32_t FrameTypeRequest(FrameType frame_type) override;
  int32_t ResyncKeyFrameRequest() override;
  int32_t GetChrEncoderStatistics(EncoderStatistics* stats) override;
  int32_t SetChrEncoderParams(const VCMChrEncoderParams* params) override;
  int32_t EnableEmptyFrame(int32_t enable) override;
  int32_t EnableProtectionType(int32_t enable) override;
  int32_t EnableARSCtrlFec(int32_t) override { return 0; }
  int32_t SetARSFramerateRange(uint32_t max_fps, uint32_t min_fps) override;
  int32_t SetARSFramesizeRange(uint32_t count, const uint32_t* widths, const uint32_t* heights,
                               const uint32_t* min_frame_rates, const uint32_t* max_frame_rates) override;
  int32_t EnableARSCtrlFrameSize(int32_t enable) override;
  int32_t EnableARSCtrlFrameRate(int32_t enable) override;
  int32_t EnableComplementVideoARS(int32_t enable) override;
  int32_t GetCurrentSendRates(int32_t kind, int32_t* frame_rate, int32_t* bitrate_kbps, int32_t* interval_ms) override;
  int32_t GetInputFrameSize(int32_t* width, int32_t* height) const override;
  int32_t GetLastEncodedCodecType(int32_t* codec_type) const override;
  int32_t GetEncoderBitrate(int32_t* bitrate_kbps) const override;
  int32_t GetEncResizeResolution(uint32_t width, uint32_t height, uint8_t resize_times, uint32_t* out_width,
                                 uint32_t* out_height) override;
  int32_t GetEncoderMotionInfo(double* a, double* b) override;
  int32_t GetEncodingFpsAndRate(uint32_t interval_ms, uint8_t* fps, uint16_t* rate_kbps) override;
  int32_t SetSessionStarting(int32_t starting) override;
  int32_t SetSendCodec(const VideoCodec* codec) override;
  int32_t EnableH264ComplexityControlQP(int32_t value) override;
  int32_t SetDataConfFlag(int32_t flag) override;
  int32_t ReleaseEncoder() override;
  int32_t SetEncoderOption(int32_t value) override;
  int32_t ResetEncoderOption() override;
  int32_t SetExternalStreamCtrl(int32_t flag) override;
  int32_t SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use, uint16_t* mark_interval) override;

  // The encoder-setting hooks of the low-bit-rate strategy.
  int32_t SetKeyFramePeriodAtLowBitrate(int32_t enable) override;
  int32_t SetCodecHighQuality(int32_t enable) override;

  // Receive side.
  int32_t InitializeReceiver() override;
  int32_t RegisterReceiveCodec(const VideoCodec* codec, int32_t number_of_cores, int32_t require_key_frame) override;
  int32_t RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type, int32_t internal_render_timing) override;
  int32_t RegisterReceiveCallback(VCMReceiveCallback* callback) override;
  int32_t SetThreadStopFlag(int32_t stop) override;
  int32_t GetThreadStopFlag() const override { return decoding_.load(); }
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) override;
  int32_t Decode(int32_t have_frame, const EncodedImage* image, int32_t* need_key_frame) override;
  int32_t Decode(uint32_t max_wait_ms) override;
  int32_t GetDecFrameRate(int32_t kind, float* out) override;
  int32_t ResetDecoder() override;
  int32_t SetRenderDelay(uint32_t delay_ms) override;
  int32_t GetChrDecoderStatistics(VCMDecoderStatistics* stats) override;
  int32_t SetChrDecoderParams(const VCMChrDecoderParams* params) override;
  int32_t RegisterDecodingDataHook(VCMDecodingDataHook* hook) override;
  int32_t DeregisterDecodingDataHook() override;
  int32_t SetDecInPreRecord(VCMDecInPreRecord* hook) override;
  int32_t InitRecordParams(StreamMemoryRecord* record) override;
  int32_t StartRecord(int32_t raw_mode) override;
  int32_t PauseRecord() override;
  int32_t StopRecord() override;
  int32_t GetDecodeRawImage() override;
  int32_t FreeDecodeRawImage() override;
  // A copy of the raw picture holder, for inspection.
  std::optional<RawImage> decode_raw_image() const;
  int32_t RegisterDecoderIDRRequest(VCMDecoderIDRRequest* callback) override;
  int32_t DeregisterDecoderIDRReq() override;
  int32_t ForceIdrRequest() override;
  int32_t SetRecvNetATE(ovx_v_netate::OVXVideoRecvNetATE* recv, void* companion) override;
  int32_t GetVideoProfile(uint16_t* profile) override;
  int32_t GetDecodedSize(int32_t* width, int32_t* height) override;
  int32_t SetCaculateFreezeTimeFlag(int32_t flag) override;
  int32_t RegisterDecodeFrameChangedCallback(DecodedFrameChangedCallback* callback) override;
  int32_t DeregisterDecodeFrameChangedCallback() override;
  int32_t RegisterDecoderFreezeCallback(DecoderFreezeCallback* callback) override;
  int32_t DeregisterDecoderFreezeCallback() override;
  int32_t RegisterDecoderPTChangedCallback(DecoderPTChangedCallback* callback) override;
  int32_t DeregisterDecoderPTChangedCallback() override;
  uint32_t ReceiveCodecType() override;

  int32_t UpdateDecodedInfo(uint32_t width, uint32_t height, uint32_t time_stamp) override;
  int32_t Deliver(RawImage& image, VideoFrame* owner, int64_t render_time_ms) override;

  VCMCodecDataBase& codec_database() { return database_; }
  VCMMediaOptimization& media_optimization() { return media_; }
  // The frame decode shared by both transport modes.
  int32_t DecodeFrame(VCMFrameBuffer& frame, uint8_t decoder_arg, bool check_decodability);

 private:
  struct Timer {
    int64_t period_ms;
    int64_t last_ms;
    int64_t Remaining(int64_t now) const { return std::max<int64_t>(0, period_ms - (now - last_ms)); }
  };
  struct QueuedFrame {
    int64_t due_ms;
    std::unique_ptr<VCMFrameBuffer> frame;
  };

  int32_t ConfigEncoder(VideoCodec* codec);
  int32_t AddFrame(uint32_t width, uint32_t height, bool texture, const auto& encode);
  int32_t RequestKeyFrame();
  void UpdatePerSecondWindow(int64_t now);
  // The tail that both decoding rounds share: a frame buffer for the next frame (a spare one when there is
  // one; null when memory is out), the decode of a frame whose buffer is then kept for a later one, and the
  // round's answer.
  std::unique_ptr<VCMFrameBuffer> TakeFrameBuffer();
  int32_t DecodeAndKeep(std::unique_ptr<VCMFrameBuffer> frame, uint8_t decoder_arg, bool check_decodability);
  int32_t EndDecodeRound(bool frame_came, int32_t result);
  void ProcessSendStatus();
  void ProcessReceiveStatus(int64_t now);
  bool NetAteReady() const;
  void RecordCodedFrame(const VCMFrameBuffer& frame, const VideoCodec& codec);
  void ReleaseRecordSlot();
  // Whether a raw recording waits for the picture being decoded, which it copies from the decoder.
  bool RawRecordingWaits();
  // Whether the record waits for the picture of the frame just decoded.
  bool RecordWaitsForPicture();
  void RecordDecodedPicture();
  void GiveBackRecord();

  const Clock& clock_;
  const int32_t id_;
  const VcmChannelType channel_type_;

  // Receive side.
  mutable RecursiveMutex receive_lock_;
  VCMTiming timing_;
  VCMTiming second_timing_;
  VCMDecodedFrameCallback decoded_callback_;
  VCMFrameTypeCallback* frame_type_callback_ = nullptr;
  VCMGenericDecoder* decoder_ = nullptr;
  std::atomic<int32_t> decoding_{0};
  VCMDecodingDataHook* decoding_hook_ = nullptr;
  VCMDecInPreRecord* pre_record_hook_ = nullptr;
  std::atomic<uint32_t> reported_width_{0};
  std::atomic<uint32_t> reported_height_{0};
  mutable ovx_engine::Mutex record_lock_;
  uint64_t decoded_bytes_this_second_ = 0;
  uint64_t decoded_bytes_last_second_ = 0;
  uint32_t decoded_frames_this_second_ = 0;
  uint32_t decoded_frames_last_second_ = 0;
  std::atomic<uint32_t> decoded_width_{0};
  std::atomic<uint32_t> decoded_height_{0};
  StreamMemoryRecord* record_ = nullptr;
  bool record_writing_ = false;   // the record is taken for the frame being decoded
  RecordFrameInfo record_frame_;  // what the frame being decoded puts into it
  int32_t record_state_ = 3;      // 3 stopped, 1 started, 2 paused
  VideoCodec receive_codec_;
  bool has_receive_codec_ = false;
  int32_t raw_mode_ = 0;
  bool record_needs_key_frame_ = false;
  std::optional<RawImage> raw_image_;  // the raw picture holder, under the record lock
  VCMDecoderIDRRequest* idr_request_ = nullptr;
  int64_t last_decode_ms_ = 0;
  int64_t window_start_ms_ = 0;
  bool first_decode_call_ = true;
  std::atomic<uint32_t> empty_status_seconds_{0};  // counted by the process thread, read by statistics
  int64_t last_empty_check_ms_ = 0;
  ovx_v_netate::OVXVideoRecvNetATE* net_ate_ = nullptr;
  void* net_ate_companion_ = nullptr;
  uint16_t video_profile_ = 0;
  std::unique_ptr<VCMDecodeFrameChangedCallback> frame_changed_callback_;
  std::unique_ptr<VCMDecoderPTChangedCallback> pt_changed_callback_;
  std::unique_ptr<VCMDecoderFreezeCallback> freeze_callback_;
  VCMChrDecoderParams chr_decoder_params_;
  VCMChrDecoderParams chr_decoder_applied_{0xFFFFFFFF, 0xFFFFFFFF};
  int64_t previous_decode_done_ms_ = 0;
  // Frames received and not yet decoded (rarely more than one); a vector keeps its store between frames.
  std::vector<QueuedFrame> decode_queue_;
  // Decoded frames kept for the next ones received, with their buffers; only the decoding work uses them.
  static constexpr size_t kSpareFrames = 2;
  std::vector<std::unique_ptr<VCMFrameBuffer>> spare_frames_;
  uint32_t net_ate_hint_ = 0xFFFFFFFF;
  VideoFrame render_frame_;

  // Send side. Lock order: send lock, encoder-configuration lock, frame-type lock; media optimisation's own
  // lock comes last.
  mutable RecursiveMutex send_lock_;
  RecursiveMutex config_lock_;
  ovx_engine::Mutex frame_type_lock_;
  VCMMediaOptimization media_;
  VCMEncodedFrameCallback encoded_callback_;
  VCMGenericEncoder* encoder_ = nullptr;
  FrameType next_frame_type_ = kVideoFrameDelta;
  std::atomic<uint32_t> send_codec_type_{kVideoCodecUnknown};
  VCMSendStatisticsCallback* send_statistics_ = nullptr;
  VCMHardEncoderErrorCallback hard_error_callback_;
  VCMEncoderMotionCallback motion_callback_;
  std::atomic<int32_t> external_stream_ctrl_{0};
  VCMCodecDataBase database_;
  Timer status_timer_;
  Timer statistics_timer_;
  std::atomic<int32_t> empty_frame_{0};
  std::atomic<uint32_t> last_width_{0};
  std::atomic<uint32_t> last_height_{0};
  VCMQmResolutionNew resolution_scope_;
  VCMChrEncoderParams chr_encoder_params_;
  VCMChrEncoderParams chr_encoder_applied_{0xFFFFFFFF, 0xFFFFFFFF};
  uint64_t frames_added_ = 0;
  std::atomic<int32_t> data_conf_flag_{0};
  std::atomic<int32_t> started_{0};
  int32_t complexity_qp_ = 0;
  int64_t last_data_conf_drop_ms_ = 0;
  uint32_t traffic_shaping_drops_ = 0;
  int64_t input_window_start_ms_ = 0;
  uint32_t input_frame_rate_ = 0;
  uint16_t input_frame_count_ = 0;
  uint32_t encoded_total_at_status_ = 0;
  std::atomic<uint32_t> frames_last_second_{0};
};

}  // namespace ovx_engine
