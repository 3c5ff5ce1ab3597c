#pragma once
// The send side of one channel id: takes captured pictures, has them pre-processed and encoded by its coding
// module and hands the encoded frames to its channel's transport state. Several channel ids may share one
// encoder (a channel made from an original channel); the channel manager deletes it with the last of them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/large_block.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_coding/encoded_image.h"
#include "video_coding/media_opt/select_resolution.h"
#include "video_coding/video_codec.h"
#include "video_engine/capture/frame_provider.h"
#include "video_engine/channel/channel_transport.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/vie_types.h"
#include "video_engine/encoder/motion_analysis.h"
#include "video_processing/video_processing_module.h"

namespace ovx_engine {

class Clock;
class ViEChannel;
class VideoCodingModule;
class StreamMemoryRecord;

// The send side of the coding module as the encoder drives it.
class EncoderCoding {
 public:
  virtual ~EncoderCoding() = default;
  // Encodes one pre-processed I420 picture (its 90 kHz time stamp set); the coded frames come back through
  // the encoder's SendData.
  virtual int32_t Encode(const VideoFrame& picture) = 0;
  // A texture picture, and a frame its source coded; -1 where the coder takes none.
  virtual int32_t EncodeTexture(const VideoTextureFrame& frame) { return -1; }
  virtual int32_t EncodeCoded(const EncodedImage& frame) { return -1; }
  virtual int32_t RequestKeyFrame() = 0;
  // A key frame after coded frames were lost on this side, which no earlier key frame can stand for.
  virtual int32_t RequestResyncKeyFrame() { return RequestKeyFrame(); }
  virtual int32_t StopEncoding() = 0;
  // Sets up the encoder for the codec; the record may be changed (a codec that cannot be made falls back).
  virtual int32_t RegisterSendCodec(VideoCodec& codec) { return -1; }
  // The codec in use; -7 while no encoder exists.
  virtual int32_t SendCodec(VideoCodec& codec) { return -7; }
  // The coding module itself, for the settings that pass straight to it; null for a coder without one.
  virtual VideoCodingModule* module() { return nullptr; }
};

// Recording states of an encoder.
enum class RecordState : int32_t { kRecording = 1, kPaused = 2, kStopped = 3 };

// The encoder rate for a network rate: the packet headers (12 bytes each, 28 with the header extension) of
// `packet_rate` packets a second are deducted, at most a fifth of the rate, and the result is at least 16 kbit/s.
// Without RTP (send mode RTCP only) nothing is deducted.
uint32_t EncoderRateAfterOverhead(uint32_t bitrate_kbps, uint32_t packet_rate, bool header_extension,
                                  ChannelDataType send_mode);

class ViEEncoder : public ViEFrameCallback {
 public:
  ViEEncoder(int32_t engine_id, int32_t channel_id, int32_t number_of_cores, Clock& clock, ViEChannel* channel);
  ~ViEEncoder() override;
  ViEEncoder(const ViEEncoder&) = delete;
  ViEEncoder& operator=(const ViEEncoder&) = delete;

  int32_t channel_id() const { return channel_id_; }
  int32_t TraceId() const;

  // The application's start and stop of the encoder's session. A stopped encoder does no work for its
  // capturer's pictures (neither processing nor coding) until it is started again; the capturer goes on for
  // its other sinks, a preview among them. An encoder never started takes pictures as before.
  void SetSessionStarting(bool starting) { stopped_.store(!starting); }
  void Pause();
  void Restart();
  bool paused() const { return paused_.load(); }

  // The channel and transport state the encoded frames go to. A shared encoder is detached from a deleted
  // original channel, and keeps no pointer into it.
  void AttachChannel(ViEChannel* channel, ChannelTransport* transport);
  void DetachChannel(const ViEChannel* channel);
  ViEChannel* channel() const;

  void SetSendMode(ChannelDataType mode) { send_mode_.store(static_cast<uint8_t>(mode)); }
  void SetRtpExtensionFlag(bool enable) { rtp_extension_.store(enable); }

  // Hooks on the pictures going in and the coded frames coming out.
  HookSlot& input_hook() { return input_hook_; }
  HookSlot& input_pre_record() { return input_pre_record_; }
  HookSlot& output_hook() { return output_hook_; }
  HookSlot& output_pre_record() { return output_pre_record_; }

  // Recording of the coded stream: every frame goes into the recorder's shared record from the first key
  // frame after StartRecord on. Null detaches the record, after a hand-over in progress.
  void InitRecordParams(StreamMemoryRecord* record);
  int32_t StartRecord(bool external_source);
  void PauseRecord();
  void StopRecord();

  // A captured picture: the processing module decimates, resamples and mirrors it, the input hooks see the
  // result, then the coding module encodes it unless paused.
  void DeliverFrame(int32_t provider_id, const VideoFrame& picture, int32_t* motion_slot) override;
  uint64_t frames_delivered() const { return frames_delivered_.load(); }
  // The send codec's input data type, or none before a codec is set.
  std::optional<uint32_t> SendDataType() const;
  // Where the processing module sends the target size and rate: the capture module of a source that codes
  // itself, or none. Forgotten when the source goes.
  void RegisterControlVideoSourceCB(ControlVideoSourceCallback* callback);
  void ProviderDestroyed(int32_t provider_id) override;
  // The send codec's size and frame rate, which the source should deliver; -1 before a codec is set.
  int32_t GetPreferedFrameSettings(uint32_t& width, uint32_t& height, uint32_t& frame_rate) override;
  // Texture pictures go to the coding module when the send codec takes textures, coded frames when it takes
  // the source's coding; the processing module only decimates and sizes texture pictures.
  void DeliverTextureFrame(int32_t provider_id, const CaptureTextureFrame& frame, int32_t* motion_slot) override;
  void DeliverCodedFrame(int32_t provider_id, const CodedFrameHolder& frame) override;

  // The processing module's resampling mode, passed with every picture (2 at construction).
  // Hands the resampling mode to the processing module; 0.
  int32_t SetImageScaleType(int32_t mode);
  void SetResizeMode(int32_t mode) { resize_mode_.store(mode); }
  // Told once when the processing module first scales a picture up; none removes it, after a running call.
  void SetUpResampleCallback(ViEUpResample* callback);
  // Whether the processing module pads pictures to sizes of whole macroblocks.
  void SetEnable16BitCrop(bool enable);
  // Pre-processing time per picture, in milliseconds.
  struct PreprocessTiming {
    uint16_t average_ms = 0;
    uint16_t maximum_ms = 0;
    uint64_t count = 0;
  };
  PreprocessTiming preprocess_timing() const;
  // The encoder's statistics: encode size and rates from the coding module, intake and pre-processing counts
  // of its own.
  void GetChrEncoderStatistics(ChrEncoderStatistics& stats);
  // The codec type of the last encoded picture: 7 for the hardware encoder, 6 for any other, 23 (unknown)
  // before the first.
  int32_t GetCurCodecType();
  // Milliseconds from intake at the capturer to the hand-over to the coding module, of the newest stamped picture.
  int32_t capture_to_encode_ms() const { return capture_to_encode_ms_.load(); }

  // Runs fn on the coding module under the coding lock; `without` when there is none.
  template <class Fn>
  int32_t WithModule(Fn&& fn, int32_t without) {
    std::lock_guard lock(coding_lock_);
    VideoCodingModule* module = coding_ ? coding_->module() : nullptr;
    return module != nullptr ? fn(*module) : without;
  }

  // The coding module's encode-interval and encode-time thresholds; the module applies them to the encoder
  // it has or configures next.
  void SetChrEncoderParams(const ChrEncoderParams& params);

  // The send codec. Without an encoder yet GetEncoder answers 0 and leaves the record alone.
  int32_t SetEncoder(const VideoCodec& codec);
  int32_t GetEncoder(VideoCodec& codec);

  // The transport's answer to the network: a new bit rate (kbit/s), frame rate and size for the running
  // encoder, taken up with the next picture. The bit rate is what the network carries: the packet headers of
  // `packet_rate` packets a second are deducted first. -1 while no send codec is set.
  int32_t SetEncoderCb(uint32_t bitrate_kbps, uint32_t frame_rate, uint32_t width, uint32_t height,
                       uint32_t packet_rate);
  // The send codec as last set, for callers that must not wait for the encoding side.
  bool CachedCodec(VideoCodec& codec) const;

  // The KRTP mode sizes the picture itself: SetScope loads the bit-rate ladder of the send parameters
  // (their size and up to eleven entries), and SetBitrate, the stream's rate notice, picks the entry for a
  // rate and hands rate, size and frame rate to the running encoder. A rate of 0 stops encoding until the
  // next non-zero rate, which asks for a key frame. SetBitrate answers as SetEncoderCb.
  void SetScope(const OVX_V_NetATE_SEND_PARAMS_STRU& params);
  // Tells the selector whether the send codec is an H.265 encoder (types 6 to 8) and switches its step-down
  // pass off.
  void SetSelectorCodec(uint32_t codec_type);
  // The selector's H.265 flag and step-down switch.
  std::pair<bool, uint32_t> selector_flags();
  int32_t SetBitrate(uint32_t bitrate_kbps, uint32_t packet_rate);
  // The frame rate of the last entry SetBitrate picked; 0 before.
  uint32_t selected_frame_rate() const { return selected_frame_rate_.load(); }
  bool need_to_encode() const { return need_to_encode_.load(); }

  // Asks the coding module for a key frame; -1 without one.
  int32_t SendKeyFrame();
  // Coded frames were lost on this side after the encoder had coded them: the next picture is coded as a key
  // frame even when the last one is less than a second old, since the peer has nothing the pictures after the
  // lost ones could refer to.
  void SendResyncKeyFrame() { resync_requested_.store(true); }

  // Repeat mode: the first picture that arrives afterwards is kept and encoded again every 50 ms, its render
  // time one millisecond later each time, until StopEncoding; later pictures are pre-processed and dropped.
  // 0 also when it runs already; -1 when the thread cannot be started.
  int32_t StartDeliverLastFrame();
  bool repeat_mode() const { return repeat_mode_.load(); }
  // The coding module that encodes this encoder's pictures.
  void SetCodingModule(std::unique_ptr<EncoderCoding> coding);
  EncoderCoding* coding() const { return coding_.get(); }
  int32_t StopEncoding();

  // Motion grading of each sent picture, for the transport's motion statistics; off at construction.
  void EnableMotionDetect(bool enable) { motion_detect_.store(enable); }
  MotionAnalyzer& motion() { return motion_; }
  // The coding module's hardware-error and motion-change events, for the application.
  EncoderNotifications& notifications() { return notifications_; }

  // Whether the transport asks that the next picture be skipped (traffic shaping).
  bool GetDropNextFrame();
  // Whether the transport's data-conference rate control drops the picture due now.
  bool DropFrameByBitrate(uint32_t now_ms, uint32_t frame_interval_ms);

  // Hands one coded frame to the channel's transport; the output hooks see it first. `drop_next`, when given,
  // receives whether the transport asks that the next picture be skipped (its rate is exceeded).
  int32_t SendData(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame, bool* drop_next = nullptr);
  // Hands one coded frame, as the hooks left it, to the recorder and the transport.
  int32_t SendToTransport(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame,
                          bool* drop_next = nullptr);
  // Hands one coded frame to the recorder while recording; 0 also when the frame is not wanted.
  int32_t RecordEncodedData(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame);
  uint64_t frames_sent() const { return frames_sent_.load(); }

 private:
  // Hands one picture to the coding module; under the coding lock.
  void EncodeProcessed(const VideoFrame& picture);
  // Hands a pending key-frame request to the coder; under the coding lock.
  void RequestPendingKeyFrame();
  // One pass of the repeat thread.
  bool RepeatDeliverLastFrameProcess();
  void StopRepeatThread();
  void CountPreprocessTime(int64_t elapsed_ms);
  // Grades the picture unless another sink of this delivery did, and adds the grade to the motion statistics.
  void AddMotion(const VideoFrame& picture, int32_t* motion_slot);

  const int32_t engine_id_;
  const int32_t channel_id_;
  Clock& clock_;

  std::atomic<bool> paused_{false};
  std::atomic<uint8_t> send_mode_{0};
  std::atomic<bool> rtp_extension_{false};

  mutable ovx_engine::Mutex channel_lock_;
  // Changed under the lock, read without it by channel(): the channel's own threads ask for it while they hold
  // locks that the encoding thread takes under this one.
  std::atomic<ViEChannel*> channel_{nullptr};
  ChannelTransport* transport_ = nullptr;

  HookSlot input_hook_;
  HookSlot input_pre_record_;
  HookSlot output_hook_;
  HookSlot output_pre_record_;
  // Kept stores for the output hooks' copies of coded frames; one is in use per frame being sent. A store
  // grows with the largest frame, on whichever thread hands it in: a key frame's store comes from the system.
  static constexpr size_t kKeptHookStores = 2;
  ovx_engine::Mutex hooked_stores_lock_;
  std::vector<LargeBlockVector<uint8_t>> hooked_stores_;

  mutable ovx_engine::Mutex record_lock_;
  StreamMemoryRecord* record_ = nullptr;
  RecordState record_state_ = RecordState::kStopped;
  bool record_external_ = false;
  bool wait_for_key_frame_ = false;

  std::atomic<uint64_t> frames_sent_{0};
  std::atomic<uint64_t> frames_delivered_{0};
  struct PendingSettings {
    uint32_t bitrate_kbps, frame_rate, width, height;
    uint64_t generation;  // of the codec and ladder it was chosen for
  };
  // A stream that may send nothing stops the encoding; the first picture afterwards must be a key frame.
  void JudgeNeedToDeliverFrameToEncode(uint32_t bitrate_kbps);
  int32_t SetPendingSettings(uint32_t bitrate_kbps, uint32_t frame_rate, uint32_t width, uint32_t height,
                             uint32_t packet_rate, uint64_t generation);
  void ApplyPendingSettings();
  // Counts new send codecs and new ladders.
  std::atomic<uint64_t> choice_generation_{0};

  std::atomic<bool> key_frame_requested_{false};
  // A coded frame was dropped while paused: the receiver's references are broken until a key frame.
  std::atomic<bool> resync_requested_{false};
  std::atomic<bool> stopped_{false};
  // The KRTP mode's ladder; SetScope and SetBitrate come from different threads.
  ovx_engine::Mutex selector_lock_;
  SelectResolution selector_;
  std::atomic<uint32_t> selected_frame_rate_{0};
  // The frame rate of the codec as set: a ladder's frame rates never raise the encoder above it.
  std::atomic<uint32_t> codec_frame_rate_{0};
  std::atomic<bool> need_to_encode_{true};
  mutable ovx_engine::Mutex settings_lock_;
  std::optional<VideoCodec> cached_codec_;
  std::optional<PendingSettings> pending_settings_;
  ovx_engine::Mutex coding_lock_;
  std::unique_ptr<EncoderCoding> coding_;
  // The send-side processing module (decimation, resampling, mirroring); under the coding lock.
  std::unique_ptr<VideoProcessingModule> processing_;
  std::atomic<int32_t> resize_mode_{2};  // handed to the processing module with every picture
  bool external_resample_ = false;
  VideoFrame passed_;  // a picture the processing module passes through, stamped for the coding module
  mutable ovx_engine::Mutex timing_lock_;
  PreprocessTiming timing_;
  uint64_t preprocess_sum_ms_ = 0;
  std::atomic<int32_t> capture_to_encode_ms_{0};

  // Repeat mode. The stored picture is written only while no picture is stored and read only after.
  ovx_engine::Mutex repeat_lock_;  // the thread's start and stop
  std::unique_ptr<ThreadWrapper> repeat_thread_;
  EventWrapper repeat_wake_;
  std::atomic<bool> repeat_mode_{false};
  std::atomic<bool> frame_stored_{false};
  VideoFrame stored_;
  VideoFrame hooked_;
  PictureScratch hook_scratch_;

  std::atomic<bool> motion_detect_{false};
  MotionAnalyzer motion_;
  EncoderNotifications notifications_;
};

}  // namespace ovx_engine
