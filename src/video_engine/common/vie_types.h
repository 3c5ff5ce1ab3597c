#pragma once
// Records, enums and callback interfaces that the engine interfaces take and give. The interface layer fills them
// in from the exported records; the engine objects below it read them. Frames, hook descriptors and the hooks
// themselves, and the capture and render notifications, are the lower modules' own.
#include <cstdint>
#include <string>

#include "system_wrappers/video_frame.h"
#include "video_capture/video_capture_defines.h"
#include "video_render/video_render_defines.h"

namespace ovx_v_netate {
struct OVX_V_NetATE_SEND_PARAMS_STRU;
struct OVX_V_NetATE_RECV_PARAMS_STRU;
}  // namespace ovx_v_netate

namespace ovx_engine {

using ovx_v_netate::OVX_V_NetATE_RECV_PARAMS_STRU;
using ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU;
class VideoFrame;
struct VideoCodec;
class Transport;
class PacketTransport;
class VideoCaptureModule;
class VideoRender;
class ProcessThread;
class StreamMemoryRecord;

// Channel data type and start-send data type.
enum class ChannelDataType : int32_t { kRtpAndRtcp = 0, kRtpOnly = 1, kRtcpOnly = 2 };

// The engine's capture record, passed by value between the capture interface, the interface layer and the
// capturer.
struct CaptureCapability {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t texture_param = 0;  // third word of a texture input
  uint32_t max_fps = 0;
  uint32_t data_length = 0;  // bytes of an externally supplied picture
  uint32_t texture_handle = 0;
  int32_t texture_id = 0;
  int32_t raw_type = 0;  // RawVideoType: 0 I420 ... 99 unknown
  int32_t codec_type = 23;
  uint32_t extra1 = 0;
  uint32_t extra2 = 0;
};

// Capture processing parameters (denoising, deflickering, brightening, beauty and background).
struct CaptureProcessParams {
  int32_t denoise = 0;
  int32_t multi_frame_denoise = 0;
  int32_t contrast_enhancement = 0;
  int32_t beauty = 0;
  int32_t brighten = 0;
  int32_t background_mode = 0;        // 0 off, 1 blur, 2 replace
  std::string background_image_path;  // the replacement images' directory, for mode 2
};

// A still picture handed to or from the file interface.
enum class PictureType : int32_t { kI420 = 0, kJpeg = 10, kNone = 99 };
struct ViEPicture {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  PictureType type = PictureType::kNone;
  int32_t empty_frame = 0;  // non-zero: a picture converted into a frame gives a frame of length 0
};

// A notification target the application registers: its function, the handle it is called with and the
// application's user id, which every call carries first.
using EngineNotifyFn = int32_t (*)(void* handle, uint64_t user_id, int32_t message, void* data);
struct EngineNotify {
  EngineNotifyFn fn = nullptr;
  void* handle = nullptr;
  uint64_t user_id = 0;
  int32_t value = 0;
  explicit operator bool() const { return fn != nullptr; }
};

// The decode-buffer callback of a decoder channel: a buffer of at least `bytes` or null.
class GetBufPtrCallback {
 public:
  virtual uint8_t* GetBuffer(uint32_t bytes) = 0;

 protected:
  virtual ~GetBufPtrCallback() = default;
};

// Single-value notifications of the decoding side.
class ViEDecoderFreeze {
 public:
  virtual int32_t OnDecoderFreeze(int32_t value) = 0;

 protected:
  virtual ~ViEDecoderFreeze() = default;
};
class ViEDecoderPTChange {
 public:
  virtual int32_t OnPayloadTypeChange(int32_t payload_type) = 0;

 protected:
  virtual ~ViEDecoderPTChange() = default;
};
class ViEDecoderIDRRequest {
 public:
  virtual int32_t OnIdrRequest() = 0;

 protected:
  virtual ~ViEDecoderIDRRequest() = default;
};
class ViEIDRRequestReceive {
 public:
  virtual int32_t OnIdrRequestReceived() = 0;

 protected:
  virtual ~ViEIDRRequestReceive() = default;
};
class ViEJitterBufferIsFull {
 public:
  virtual int32_t OnJitterBufferFull(int32_t value) = 0;

 protected:
  virtual ~ViEJitterBufferIsFull() = default;
};
class ViEUpResample {
 public:
  virtual int32_t OnUpResample(int32_t value) = 0;

 protected:
  virtual ~ViEUpResample() = default;
};

// Capture side notifications.
class CapFirFrame {
 public:
  virtual void NotifyCapFirFrame() = 0;

 protected:
  virtual ~CapFirFrame() = default;
};
class CaptureObserver {
 public:
  virtual void ReportFrameRate(int32_t capture_id, uint8_t frame_rate) = 0;
  virtual void ReportNoPicture(int32_t capture_id, int32_t alarm) = 0;

 protected:
  virtual ~CaptureObserver() = default;
};
class VideoCaptureDeviceChange;

// Application-side external capture: pictures pushed in by the application.
class ViEExternalCapture {
 public:
  virtual int32_t IncomingFrame(const uint8_t* data, uint32_t length, uint16_t width, uint16_t height, int32_t raw_type,
                                uint64_t capture_time_ms) = 0;

 protected:
  virtual ~ViEExternalCapture() = default;
};

// A pull source: the capturer asks it for pictures at its own pace.
class ExternalPullSource {
 public:
  // Copies the next picture into buffer (capacity bytes) and describes it (width, height, raw type and
  // data length); 0 when one was given, non-zero when none is ready.
  virtual int32_t PullFrame(uint8_t* buffer, uint32_t capacity, CaptureCapability& picture) = 0;

 protected:
  virtual ~ExternalPullSource() = default;
};

// Encoder notifications: the application's message function itself, registered with its user id and
// called with the event (302 hardware-encoder error, 303 motion) and the event's record.
using EncoderMessageFn = int32_t (*)(uint64_t user_id, int32_t event, void* message);
using HardEncoderErrorFn = EncoderMessageFn;
using EncoderMotionFn = EncoderMessageFn;

// Statistics, with named fields. The interface layer copies them into its exported records.
struct ChrEncoderStatistics {
  uint32_t encode_width = 0;
  uint32_t encode_height = 0;
  uint32_t frame_rate = 0;
  uint32_t bit_rate_kbps = 0;
  uint32_t max_bitrate_kbps = 0;
  uint32_t min_bitrate_kbps = 0;
  uint32_t current_bitrate_kbps = 0;
  uint64_t frames_delivered = 0;
  uint16_t preprocess_avg_ms = 0;
  uint16_t preprocess_max_ms = 0;
  uint32_t capture_to_encode_ms = 0;
  uint32_t frames_encoded = 0;
  uint32_t key_frames = 0;
  uint32_t bytes_encoded = 0;
  // The coding module's encode times (ms) and over-time counts.
  uint32_t max_encode_delay_ms = 0;
  uint32_t min_encode_delay_ms = 0;
  uint32_t mean_encode_delay_ms = 0;
  uint32_t current_encode_delay_ms = 0;
  // The bytes waiting in the sender: its byte counter of kind 0, written by the codec interface.
  uint32_t buffer_data = 0;
  uint64_t encode_over_time = 0;
  uint64_t encode_delay_over_time = 0;
  uint64_t frames_after_preprocess = 0;
};

// The statistics' over-time thresholds, in milliseconds: an encode interval or a decoding freeze counted as
// long, and an encode or decode time counted as slow.
struct ChrEncoderParams {
  uint32_t encode_over_time_ms = 0;
  uint32_t encode_delay_over_time_ms = 0;
};
struct ChrDecoderParams {
  uint32_t decode_over_time_ms = 0;
  uint32_t decode_delay_over_time_ms = 0;
};

struct ChrDecoderStatistics {
  uint32_t decode_width = 0;
  uint32_t decode_height = 0;
  uint32_t frame_rate = 0;
  uint64_t frames_decoded = 0;
  uint64_t key_frames_decoded = 0;
  uint64_t frames_received = 0;  // complete frames the transport handed the decoder
  uint64_t key_frames_received = 0;
  uint32_t decode_failures = 0;
  uint32_t frames_rendered = 0;
  // The coding module's decode times (ms), output, freezes and frame sizes.
  uint32_t max_decode_delay_ms = 0;
  uint32_t min_decode_delay_ms = 0;
  uint32_t mean_decode_delay_ms = 0;
  uint32_t current_decode_delay_ms = 0;
  uint32_t no_data_seconds = 0;
  uint64_t bytes_out = 0;
  uint64_t little_freezes = 0;
  uint64_t middle_freezes = 0;
  uint64_t long_freezes = 0;
  uint64_t little_freeze_ms = 0;
  uint64_t middle_freeze_ms = 0;
  uint64_t long_freeze_ms = 0;
  uint64_t decode_delay_over_time = 0;
  uint64_t non_key_frame_bytes = 0;
  uint64_t non_key_frames = 0;
  uint64_t key_frame_bytes = 0;
};

struct ChrSendStatistics {
  uint64_t packets_sent = 0;
  uint64_t bytes_sent = 0;
  uint32_t rtcp_packets_sent = 0;
  uint32_t frames_sent = 0;
  uint32_t sent_frame_rate = 0;
  uint32_t protect_failures = 0;
  uint32_t srtp_index_refusals = 0;  // of them, packets whose SRTP index already went out over other bytes
  uint32_t fir_count = 0;            // key-frame requests this channel sent
  uint64_t send_gaps = 0;            // RTP packets sent more than 100 ms after the one before
  // Where the transport mode has them (KRTP): the frames it took from the encoder, how long each hand-over
  // took (ms), how many took longer than the application's threshold and the rate the frames came at.
  uint64_t input_bytes = 0;
  uint32_t input_max_ms = 0;
  uint32_t input_min_ms = 0;
  uint32_t input_average_ms = 0;
  uint32_t input_last_ms = 0;
  uint64_t slow_inputs = 0;
  uint32_t input_frame_rate = 0;
  // The sending encoder's rates since its first frame, as its coding module counts them.
  uint32_t encoder_frame_rate = 0;
  uint32_t encoder_kbps = 0;
  uint32_t encoder_ack_key_frames = 0;
  // The transport's own send figures: where its rate control keeps them, the picture size it asks the
  // encoder for and the frames it packetised of the upper temporal layers and of the base layer; its
  // estimate of the rate it may send.
  uint32_t rate_control_width = 0;
  uint32_t rate_control_height = 0;
  uint64_t frames_upper_layers = 0;
  uint64_t frames_base_layer = 0;
  uint32_t estimate_kbps = 0;
  uint32_t stream_kbps = 0;
  uint32_t key_frame_requests = 0;
  uint32_t frames_input = 0;
  uint32_t paced_frame_rate = 0;
  uint32_t cached_bytes = 0;
  uint32_t paced_in_media = 0;
  uint32_t paced_in_fec = 0;
  uint32_t paced_in_resent = 0;
  uint32_t paced_out_fec = 0;
  uint32_t paced_out_resent = 0;
  // Where the transport keeps them: the first RTP sequence number, the FEC share of what is sent (percent),
  // and the bytes of the FEC packets and of the resent packets that went out.
  uint32_t first_sequence = 0;
  uint32_t redundancy_pct = 0;
  uint64_t fec_bytes = 0;
  uint64_t resent_bytes = 0;
  // The transport's logs since the last reading: key-frame packets sent, NACKs received, packets resent.
  std::string key_frame_log, nack_log, resend_log;
};

struct ChrReceiveStatistics {
  uint64_t packets_received = 0;
  uint64_t bytes_received = 0;
  uint32_t rtcp_packets_received = 0;
  // The receiver's loss count of every packet it takes, in either mode: the packets that did not come
  // within the reordering allowance, and of them those that never came later either (by a resend).
  uint64_t net_lost_packets = 0;
  uint64_t packets_lost = 0;
  uint32_t packets_refused = 0;
  uint32_t unprotect_failures = 0;
  uint32_t jitter = 0;
  uint32_t span_ms = 0;
  // What a NetATE receive object adds: the first sequence number taken, the packets of a payload type
  // without a codec, the bytes its jitter buffer dropped and the longest run of lost packets since the last
  // reading.
  uint32_t first_sequence = 0;
  uint32_t other_payload_packets = 0;
  uint64_t jitter_buffer_dropped_bytes = 0;
  uint32_t max_lost_run = 0;
  // What either transport adds where it keeps it: the frames its jitter buffer holds now, the key-frame
  // requests of the peer it took, and the NACK lists and key-frame requests it sent for this stream.
  uint32_t jitter_buffer_frames = 0;
  uint32_t key_requests_received = 0;
  uint32_t nack_lists_sent = 0;
  uint32_t key_requests_sent = 0;
  // The NetATE receive object's FEC repair ("channel decoding"): its times in ms (highest, lowest, mean,
  // last), the repairs that took any time at all, and the bytes of FEC packets received.
  uint32_t repair_max_ms = 0;
  uint32_t repair_min_ms = 0;
  uint32_t repair_mean_ms = 0;
  uint32_t repair_last_ms = 0;
  uint64_t slow_repairs = 0;
  uint64_t redundancy_bytes = 0;
  // The KRTP stream's network analysis: the packets it found missing, before any repair. Then its jitter
  // buffer's figures: the redundancy and recovery it saw (percent), the packets it holds,
  // the packets that never came and how long they were waited for, its delay variation, the frame rate
  // and frames it took, the frames it could not build, reference errors, the builds it forced through to a
  // later frame and the frames it gave up waiting for.
  uint32_t lost_packets = 0;
  uint32_t redundancy_pct = 0;
  uint32_t recovery_pct = 0;
  uint32_t jitter_buffer_packets = 0;
  uint32_t not_received_packets = 0;
  uint64_t not_received_ms = 0;
  uint32_t jitter_buffer_jitter_ms = 0;
  uint32_t received_frame_rate = 0;
  uint32_t jitter_buffer_frames_received = 0;
  uint32_t frame_build_failures = 0;
  uint32_t reference_errors = 0;
  uint32_t forced_builds = 0;
  uint32_t frame_time_outs = 0;
  // The KRTP jitter buffer's output stalls (more than 200 ms without a whole frame): their count and total
  // time, the time since the last whole frame, and the result of its last completeness check.
  uint32_t output_stalls = 0;
  uint64_t output_stall_ms = 0;
  uint64_t since_output_ms = 0;
  uint32_t last_check_result = 0;
};

struct ChrCaptureStatistics {
  uint32_t frame_rate = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t preprocess_avg_ms = 0;
  uint16_t preprocess_max_ms = 0;
  uint32_t intake_to_delivery_ms = 0;
  uint32_t frames_delivered = 0;
  // What the capture module counts, for module capturers: frames handed to it, frames that came later than
  // its overtime interval, and its rate over the last whole second.
  uint64_t module_frames_in = 0;
  uint64_t module_late_frames = 0;
  uint32_t module_frame_rate = 0;
};

struct ChrRenderStatistics {
  uint32_t frames_rendered = 0;
  uint32_t frame_rate = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// One SRTP policy as the application gives it.
struct SrtpParams {
  int32_t cipher_type = 0;     // 0 null cipher, 1 AES-128 counter mode
  int32_t cipher_key_len = 0;  // 30 for AES-128 counter mode (key and salt)
  int32_t auth_type = 0;       // 0 none, 3 HMAC-SHA1
  int32_t auth_key_len = 0;
  int32_t auth_tag_len = 0;
  const uint8_t* key = nullptr;  // master key and salt
  bool rtp = true;               // true: the RTP context, false: the RTCP context
  bool sender = true;            // true: the sending direction
  bool allow_repeat = false;
  int32_t replay_window = 0;
};
// Answer of the SRTP enable when the channel refuses a master key it used before with other settings, or whose
// context it no longer keeps: a new context would repeat the indices (or take again the packets) of the old.
constexpr int32_t kViESrtpKeyUsed = -2;

// What a recording of a channel writes into: the recorder's shared record.
struct RecordParams {
  StreamMemoryRecord* record = nullptr;
};
struct QrlParams {
  int32_t frame_build_delay_ms = 0;
};
struct VideoProfile {
  int32_t codec_type = 23;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_rate = 0;
  uint32_t bit_rate_kbps = 0;
  uint16_t profile = 0;  // the decoded stream's profile (H.264 profile_idc: 66, 77, 100, ...)
};
// The bandwidth-estimation record of OVX_V_Engine_SetBWEParam_MCU, field for field. The NetATE mode reads
// the first four, the KRTP mode the last five.
struct BweParams {
  uint32_t qrl_mode = 0;
  uint32_t start_kbps = 0;
  uint32_t min_kbps = 0;
  uint32_t max_kbps = 0;
  uint32_t connection_id = 0;
  uint32_t connection_type = 0;
};
struct NetInfoStatistics {
  // The engine-wide estimate (GetNetInfoStatistics): the newest net state the estimator produced.
  uint32_t net_state = 0;
  uint32_t loss_rate = 0;            // percent
  uint32_t long_term_loss_rate = 0;  // percent
  uint32_t average_delay_ms = 0;
  uint32_t receive_kbps = 0;
  // Per KRTP connection (GetSendNetInfoStatistics, GetRecvNetInfoStatistics). A receive connection also
  // gives its estimator's net state, loss rates and delay in the fields above.
  uint64_t connection_bytes = 0;  // sent or received
  uint32_t connection_packets = 0;
  uint32_t connection_kbps = 0;  // what is sent or received now
  uint32_t bandwidth_kbps = 0;   // all the connection may send, or the receive estimate
  uint32_t cached_bytes = 0;     // waiting in the send pacer
  uint32_t stream_count = 0;
  uint32_t buffer_capacity = 0;  // packet buffers the connection's pool may hold
  uint32_t buffers_free = 0;
};

struct RtcpStatistics {
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;
  uint32_t extended_max_sequence = 0;
  uint32_t jitter = 0;
  uint32_t rtt_ms = 0;
  uint32_t packets_sent = 0;
  uint32_t bytes_sent = 0;
  uint32_t packets_received = 0;
};

struct NetStatus {
  uint32_t bitrate_kbps = 0;
  uint32_t loss_permille = 0;
  uint32_t rtt_ms = 0;
  uint32_t jitter_ms = 0;
  uint32_t packet_rate = 0;     // packets/s
  uint32_t redundancy_pct = 0;  // FEC share of what is sent
  uint32_t codec_type = 0;      // of the stream received: 1 H.264, 2 H.265; 0 when the transport does not say
};

// Which decoded size GetDecodedSize reports.
enum class DecodedSizeKind : int32_t { kLast = 0, kLastToo = 1, kSmallest = 2, kLargest = 3 };

// Error codes of the capture interface, stored as the last error; the input manager gives them too.
enum CaptureError : int32_t {
  kViECaptureDeviceDoesNotExist = 12301,
  kViECaptureDeviceNotConnected = 12302,
  kViECaptureDeviceInvalidChannelId = 12303,
  kViECaptureDeviceAlreadyConnected = 12304,
  kViECaptureDeviceAlreadyStarted = 12305,
  kViECaptureDeviceAlreadyAllocated = 12306,
  kViECaptureDeviceNotStarted = 12307,
  kViECaptureObserverAlreadyRegistered = 12308,
  kViECaptureDeviceObserverNotRegistered = 12309,
  kViECaptureDeviceUnknownError = 12313,
  kViECaptureDeviceInvalidParam = 12315,
  kViECaptureDeviceStartFailed = 12317,
  kViECaptureDeviceCfgFailed = 12318,
  kViECaptureDeviceStopFailed = 12319,
};

}  // namespace ovx_engine
