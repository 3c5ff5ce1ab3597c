#pragma once
// The KRTP mode's state of one channel: its own copy of every stream parameter (so that what is set before
// the channel has a stream reaches the stream when a connection assigns one), the send road of encoded
// frames into the stream and of the stack's packets out to the channel's sender, the padding data, the
// receive road of packets into the connection, frames out of the stream for the decoding thread, and the
// stream's notifications.
//
// Sources by job: krtp_channel.cc (registry, construction, the stream's attachment), krtp_channel_params.cc
// (parameter copies and their hand-over), krtp_channel_send.cc (frames in, packets out, padding, the
// bandwidth burst), krtp_channel_receive.cc (packets in, frames out, stream events), krtp_channel_statistics.cc.
//
// Locks: the parameter lock guards the copies and is taken before the stream lock. The stream lock
// (reader-writer) keeps the stream pointer valid: every call into the stream holds it shared, and the
// connection clears the pointer under it exclusively before it deletes the stream. The send lock serialises
// frame input. SendPackets, which the connection calls under its own stream-map lock, takes none of these:
// what it reads is atomic, and the padding store has its own leaf lock.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "krtp/krtp_interface.h"
#include "netate/netate.h"
#include "system_wrappers/callback_slot.h"
#include "system_wrappers/large_block.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/shared_mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_engine/channel/channel_transport.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/idr_request_receive.h"
#include "video_engine/krtp/krtp_packet.h"
#include "video_engine/krtp/vie_connection.h"

namespace ovx_engine {

class Clock;
class ViEChannel;

// The protection type of the network-adaptation records as the stack's FEC and ARQ.
struct KrtpProtection {
  int32_t fec_type;
  bool arq;
};
KrtpProtection MapProtection(uint32_t protect_type);

// Send input figures, reported with the channel's statistics.
struct KrtpInputStatistics {
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint32_t last_ms = 0;
  uint32_t max_ms = 0;
  uint32_t min_ms = 0;
  uint64_t total_ms = 0;
  uint64_t slow_inputs = 0;
  uint32_t average_ms = 0;
  uint32_t frame_rate = 0;
  int64_t first_ms = -1;  // when the first frame went in
};

class ViEKrtpChannel;

// The KRTP channels of one engine by channel id. Callers hold the lock while they use what they found; a
// channel leaves the registry first thing when it goes, so it waits for them.
class KrtpChannelRegistry {
 public:
  std::unique_lock<ovx_engine::Mutex> Lock() { return std::unique_lock(lock_); }
  // Under the lock.
  ViEKrtpChannel* Find(int32_t channel_id) const;
  void Add(int32_t channel_id, ViEKrtpChannel* channel);
  void Remove(ViEKrtpChannel* channel);

 private:
  mutable ovx_engine::Mutex lock_;
  std::map<int32_t, ViEKrtpChannel*> channels_;
};

class ViEKrtpChannel : public ChannelTransport, public ReceivePacketSink, public PaddingDataChangeNotifyCallback {
 public:
  static constexpr uint32_t kDefaultBandwidthKbps = 2000;
  static constexpr uint32_t kReceiveArqTimeoutMs = 1000;
  static constexpr uint32_t kSendArqTimeoutMs = 1000;
  static constexpr uint32_t kDetectFrameBytes = 51200;
  static constexpr uint32_t kDetectStepMs = 70;
  static constexpr uint32_t kDetectTimestampStep = 70000;
  static constexpr uint32_t kFramesBeforeSentNotice = 5;
  static constexpr int32_t kMsgFramesSent = 301;
  static constexpr uint32_t kMsgStreamIdChange = 411;
  // How far back the pacer's drop rule counts what the stream put in (BacklogAllowance).
  static constexpr int64_t kBacklogHorizonMs = 3000;

  ViEKrtpChannel(ViEChannel& channel, bool decoder, ChannelDataType data_type, const Clock& clock,
                 ConnectionTable& connections, KrtpChannelRegistry& registry);
  ~ViEKrtpChannel() override;

  ViEChannel& channel() { return channel_; }
  bool decoder() const { return decoder_; }
  ChannelDataType data_type() const { return _iDataType; }

  // --- The connection's side (vie_connection.cc).
  // The connection that carries the channel, and the channel's stream inside it; set before the stream.
  void SetConnectionId(uint32_t connection_id, ConnectionType type);
  uint32_t GetConnectionId() const { return connection_id_.load(); }
  void SetStreamId(uint32_t key) { stream_key_.store(key); }
  // Assigns the stream and hands it every parameter copy: the side that carries the media.
  void RegisterKrtpStream(KrtpStream* stream);
  // Only keeps the stream: the other side of the connection.
  void SetKrtpStream(KrtpStream* stream);
  // Clears the stream under the exclusive stream lock, after which no call of this channel reaches it.
  void ClearKrtpStream();
  void RegisterrEventCallback();
  void DeregisterEventCallback();
  uint32_t GetStreamId() const { return stream_key_.load(); }
  KrtpStream* GetKrtpStream() const;
  // Every packet of the stream on its way out: the service-stream-id element for key-frame packets, the
  // padding trailer, then the channel's sender.
  int32_t SendPackets(const uint8_t* data, uint32_t length, bool rtcp, bool key_frame);
  // The paired encoder's frame rate (0 without one), and a request that it drop its next frame.
  uint32_t GetEncoderRate();
  void SetNextDropAnswer();
  // What the pacer's cache may hold beyond its usual share for the bursts the paired encoder's stream put in
  // lately: the bytes a link of the stream's bandwidth would still hold of the frames, their protection and the
  // resends put in over the last kBacklogHorizonMs, had it carried them from the moment each went in (at the
  // bandwidth of that moment; `bandwidth_kbps` since the last frame), where a frame up to twice the stream's
  // share of a frame (the bandwidth over `frame_rate`, a second of it without a frame rate) counts no more than
  // that share. A large frame (a key frame, a new slide) and the frames behind it so wait as long as the link
  // needs for them, and no longer; a stream a little over its share in every frame earns nothing for the
  // backlog that builds, nor do frames coded for a bandwidth that has since fallen.
  uint32_t BacklogAllowance(uint32_t bandwidth_kbps, uint32_t frame_rate);

  // --- Receive road, from the channel's receiver.
  bool Enabled() override { return true; }
  void PayloadTypeChanged(uint8_t payload_type) override {}
  int32_t PutRtp(const uint8_t* packet, uint32_t length, uint32_t arrival_ms) override;
  int32_t PutRtcp(const uint8_t* packet, uint32_t length) override;
  ReceivePacketSink* receive_sink() override { return this; }

  // --- Decode road: the next complete frame of the stream into `buffer`. 1 with a frame (its record
  // filled), 0 without, negative on an error or without a stream.
  // `grow` is asked for room when a frame is larger than the buffer (see KrtpFrameInfo::grow).
  int32_t GetFrame(uint8_t* buffer, uint32_t capacity, KrtpFrameInfo& frame,
                   std::function<uint8_t*(uint32_t)> grow = {});
  // Runs the decrypt-before-decoder hook on a frame; the frame's new length, or its length without a hook.
  uint32_t DecryptFrame(uint8_t* buffer, uint32_t capacity, uint32_t length);

  // --- Send road.
  bool HasSend() const override { return !decoder_; }
  void SetSending(bool sending) override;
  bool Sending() const override { return sending_.load(); }
  void ApplySendCodec(const VideoCodec& codec) override;
  int32_t PutFrame(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame, bool& drop) override;
  bool DropNextFrame() override;
  int32_t SetEncryptHook(DataHook* hook) override;
  int32_t SetDecryptHook(DataHook* hook) override;
  void SetFramesSentNotify(const EngineNotify& notify);
  KrtpInputStatistics input_statistics() const;
  // Whether the bandwidth probe is running: from the key frame that starts it until detection ends.
  bool bandwidth_probe_running() const { return probing_.load(); }

  // --- Padding data.
  PaddingStore& padding() { return padding_; }
  void SetPaddingSwitch(uint32_t value) { padding_.SetPaddingSwitch(value); }
  // Only a decoder channel hears the peer's padding data: an encoder channel keeps no callback. -1 for an id
  // outside 1 to 15.
  int32_t RegisterPaddingDataChangeNotifyCallback(int32_t id, PaddingDataChangeNotifyCallback* callback);
  int32_t DeRegisterPaddingDataChangeNotifyCallback(int32_t id);
  // The peer's stream type (padding id 2) decides the decoder's freeze measurement.
  void PaddingDataChangeNotify(int32_t id, const uint8_t* data, uint32_t length) override;
  uint32_t stream_type() const { return stream_type_.load(); }
  // Whether the decoder measures freeze time: only for a main stream whose sender says it sends.
  bool freeze_calc() const { return freeze_calc_.load(); }
  void SetRemoteStreamStatus(int32_t status);
  void EnableRcvRemoteStream(bool enable);

  // --- Receive side.
  bool HasReceive() const override { return decoder_; }
  int32_t RequestKeyFrameFromPeer(std::optional<uint32_t> picture_ts) override;
  void SetPayloadCodec(uint8_t payload_type, uint32_t codec) override;
  uint32_t CountUnknownPayloadType() const { return unknown_payload_types_.load(); }

  // --- Parameters of the engine interfaces.
  int32_t SetSendParams(const OVX_V_NetATE_SEND_PARAMS_STRU& params) override;
  int32_t GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU& params) override;
  int32_t SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU& params) override;
  int32_t GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU& params) override;
  int32_t SetJBParam(int32_t mode, int32_t timeout_ms) override;
  int32_t EnableRTCP(bool enable) override;
  int32_t SetFlowCtrlBitrate(uint32_t kbps) override;
  int32_t SetStreamIDLastest(uint64_t stream_id) override;
  int32_t SetRTPExtHeadHARQID(int32_t type, int32_t id) override;
  int32_t SetRTPExtHeadStreamID(int32_t type, int32_t id, uint64_t stream_id) override;
  int32_t SetSendRtpSeq(uint16_t sequence) override;
  int32_t SetRtpExtHeader(bool enable) override;
  int32_t SetFirRespondInterval(int32_t interval_ms) override;
  // The encoder's 16-row padding switch: while it is on (the default) the stream sends an H.264 SPS of a padded
  // size with cropping back to the size sent; while it is off the encoder sends its pictures as they are.
  int32_t Set16BitCrop(bool enable) override;
  int32_t SetRecvRTPExtHeadHARQID(int32_t type, int32_t id) override;
  int32_t SetRecvRTPExtHeadStreamID(int32_t type, int32_t id) override;
  int32_t SetRecvTMMBR(int32_t message, uint32_t kbps) override;
  int32_t SetSendNetChrParams(int32_t slow_input_ms) override;
  int32_t RegisterIDRRequestRec(ViEIDRRequestReceive* receiver) override;
  // The stack raises no TMMBR events and never resets a jitter buffer for being full: these registrations
  // (messages 408, 409 and 625) are accepted and kept by nothing, as events the platform never raises are.
  int32_t RecvTmmbrCallback(const EngineNotify&) override { return 0; }
  int32_t SenderTmmbrCallback(const EngineNotify&) override { return 0; }
  int32_t RegisterJBIsFull(ViEJitterBufferIsFull*) override { return 0; }
  // The application's callback for the service stream ids the peer sends (message 411): the channel's
  // stream-id callback, which the other transport mode tells too.
  bool RecvStreamIdChangeCallback(const EngineNotify& notify) override;
  // The function the stream's notification object calls with this channel on a new service stream id, once
  // the stack's input call that found it has returned.
  static void KrtpStreamIdChangeCB(void* channel, uint64_t user_id, uint32_t message, const uint64_t* stream_id);
  void RecvKrtpStreamIdChangeCB(uint64_t user_id, uint32_t message, const uint64_t* stream_id);
  int32_t GetSentRTCPStatistics(RtcpStatistics& stats) override;
  void AddChrSendStatistics(ChrSendStatistics& stats, ViEEncoder* encoder) override;
  void AddChrReceiveStatistics(ChrReceiveStatistics& stats) override;
  int32_t GetSendStatus(int32_t kind, NetStatus& status) override;
  int32_t GetRecvNetStatus(int32_t kind, NetStatus& status) override;

  int32_t SetSendBandwidth(uint32_t kbps);
  void SetLocalSsrc(const KrtpSsrcPair& pair);
  void SetRemoteSsrc(const KrtpSsrcPair& pair);
  int32_t SetLocalSSRC(uint32_t rtp_ssrc, uint32_t rtcp_ssrc) override {
    SetLocalSsrc(KrtpSsrcPair{rtp_ssrc, rtcp_ssrc});
    return 0;
  }
  int32_t SetRemoteSSRC(uint32_t rtp_ssrc, uint32_t rtcp_ssrc) override {
    SetRemoteSsrc(KrtpSsrcPair{rtp_ssrc, rtcp_ssrc});
    return 0;
  }
  KrtpSsrcPair GetLocalSSRC() const;
  KrtpRtpParams rtp_params() const;
  KrtpCodecParams GetCodecParams() const;
  KrtpErrorCorrectionParams error_correction_params() const;

 private:
  // The stream's events. The stack raises the key-frame request and the service stream id inside its input
  // calls, holding its stream and connection locks, on the thread that fed the packet to whichever channel:
  // they are answered there, the application told after the channel's own locks are released.
  class StreamNotifyImpl : public StreamNotifyCallback {
   public:
    explicit StreamNotifyImpl(ViEKrtpChannel& owner) : owner_(owner) {}
    void NotifyIdrRequest(const KrtpPacketIds& ids) override;
    void NotifyLtrEvent(const KrtpPacketIds& ids, const KrtpLtrEvent& event) override;
    void NotifyBitrate(const KrtpPacketIds& ids, uint32_t stream_kbps, uint32_t fec_kbps, uint32_t arq_kbps) override;
    void NotifyServiceStreamIdChanged(const uint64_t* stream_id) override;

    using StreamIdChangeFn = void (*)(void* channel, uint64_t user_id, uint32_t message, const uint64_t* stream_id);
    int32_t RegisterServiceStreamIdCallBack(ViEKrtpChannel* channel);
    bool HasServiceStreamIdCallBack() const;

   private:
    ViEKrtpChannel& owner_;
    // Guards the service-stream-id callback; held only to read or write it.
    mutable ovx_engine::Mutex service_stream_id_lock_;
    StreamIdChangeFn service_stream_id_cb_ = nullptr;
    uint64_t service_stream_id_user_ = 0;
    ViEKrtpChannel* m_vieChannel = nullptr;
  };

  // Runs fn(stream) under the shared stream lock; `without` when there is no stream.
  template <class Fn>
  int32_t WithStream(Fn&& fn, int32_t without = 0) const {
    std::shared_lock lock(stream_lock_);
    return stream_ != nullptr ? fn(*stream_) : without;
  }
  // Hands the copies to the stream; under the parameter lock.
  void PushAllLocked();
  void PushRtpLocked();
  void PushCodecLocked();
  void PushErrorCorrectionLocked();
  void PushJitterBufferLocked();
  void SetKrtpAttr();
  void ConfigE2EEParams();
  void PublishSendFieldsLocked();
  void ApplyProtectionLocked(uint32_t protect_type, bool send_side, uint32_t arq_timeout_ms);
  int32_t InputFrameToKrtp(KrtpFrameInfo& frame);
  int32_t StartBandwidthDetect(const KrtpFrameInfo& frame);
  bool BandwidthProbeStep();
  void FinishBandwidthProbe();
  void StopBandwidthProbe();
  void WakeBandwidthProbe();
  void CountInput(int64_t start_ms, int64_t end_ms, uint32_t length);
  void CountFramesSent();
  void UpdateDecodeFreezeCalcStatus();
  std::shared_ptr<ViEConnection> Connection(ConnectionType type) const;

  ViEChannel& channel_;
  const bool decoder_;
  const ChannelDataType _iDataType;
  const Clock& clock_;
  ConnectionTable& connections_;
  KrtpChannelRegistry& registry_;
  StreamNotifyImpl m_eventCallback{*this};

  mutable ovx_engine::Mutex params_lock_;
  OVX_V_NetATE_SEND_PARAMS_STRU send_params_{};
  OVX_V_NetATE_RECV_PARAMS_STRU recv_params_{};
  bool has_send_params_ = false;
  std::map<uint32_t, uint32_t> payload_codecs_;  // payload type -> codec type
  KrtpRtpParams rtp_{};
  KrtpCodecParams codec_{};
  KrtpJitterBufferParams jitter_{3, 2500};
  KrtpErrorCorrectionParams error_correction_{0, 1, 0, 30, 1, 0};
  KrtpSsrcPair local_ssrc_{0xFFFF, 0xFFFF};
  KrtpSsrcPair remote_ssrc_{0, 0};
  uint32_t bandwidth_kbps_ = kDefaultBandwidthKbps;
  bool crop_16bit_ = true;

  mutable ovx_engine::SharedMutex stream_lock_;
  KrtpStream* stream_ = nullptr;
  std::atomic<uint32_t> stream_key_{0};
  std::atomic<uint32_t> connection_id_{0};
  std::atomic<int32_t> connection_type_{0};
  bool events_registered_ = false;  // under the stream lock
  // The stream as the stream's events see it: set while they are registered.
  std::atomic<KrtpStream*> events_stream_{nullptr};

  // What SendPackets reads.
  std::atomic<bool> stream_id_element_{false};
  std::atomic<uint8_t> stream_id_extension_{0};
  std::atomic<uint64_t> stream_id_value_{0};

  // Send road.
  ovx_engine::Mutex send_lock_;
  std::atomic<bool> sending_{false};
  std::atomic<bool> detect_{false};
  // The bandwidth probe runs on a thread of its own: the encoder's thread hands it the key frame and goes
  // on, so no lock of the encoder or of this channel is held while the link is probed. Between the steps
  // the probe holds no lock at all.
  ovx_engine::Mutex probe_lock_;  // the probe thread's start and stop
  std::unique_ptr<ThreadWrapper> probe_thread_;
  std::atomic<bool> probing_{false};
  std::vector<uint8_t> probe_data_;  // filled before the thread starts, then the thread's alone
  KrtpFrameInfo probe_frame_{};
  ovx_engine::Mutex probe_wait_lock_;
  ovx_engine::ConditionVariable probe_wake_;
  std::atomic<bool> drop_next_{false};
  // The probe's frames run 70000 ticks a step, far ahead of the encoder's clock, and the peer has taken them:
  // the encoder's frames after a probe go on from the probe's last time stamp. The stream's time stamp of a
  // frame is the encoder's plus this offset (the peer's long-term-reference feedback comes back without it).
  std::atomic<uint32_t> timestamp_offset_{0};
  // Under the send lock: the last probe frame put in, for the first frame after the probe.
  bool probe_stamp_pending_ = false;
  uint32_t probe_last_ts_ = 0;
  int64_t probe_last_ms_ = 0;
  // The frames put into the stream lately, a ring: when each went in, the bytes the stream handed its pacer
  // since the frame before it, the frame itself included (headers, FEC, and resends in between), and the
  // stream's bandwidth then.
  struct PutFrameRecord {
    int64_t in_ms = 0;
    uint32_t bytes = 0;
    uint32_t bandwidth_kbps = 0;
  };
  static constexpr size_t kPutFrameRecords = 128;
  ovx_engine::Mutex put_frames_lock_;
  std::array<PutFrameRecord, kPutFrameRecords> put_frames_{};
  size_t put_frames_next_ = 0;
  // Under the send lock: the stream's count of bits handed to its pacer, after the last frame put.
  std::optional<uint64_t> put_total_bits_;
  std::unique_ptr<KrtpFrameAnalysis> analysis_;  // under the send lock
  int32_t analysis_codec_ = -1;
  // Under the send lock. As large as the largest frame: system pages, so that it leaves with the channel and
  // its release does not raise the C library's mapping threshold.
  LargeBlockVector<uint8_t> _pEncryptAfterEncoderBuf;
  // The end-to-end hooks see whole coded frames: any length within the buffer they are lent is taken.
  mutable CallbackSlot<DataHook> encrypt_hook_;
  mutable CallbackSlot<DataHook> decrypt_hook_;
  std::atomic<bool> encrypting_{false};
  std::atomic<bool> decrypting_{false};
  mutable ovx_engine::Mutex statistics_lock_;
  KrtpInputStatistics input_{};
  uint32_t slow_input_ms_ = 0;
  int64_t average_window_start_ms_ = -1;
  uint64_t window_total_ms_ = 0;
  uint64_t window_frames_ = 0;
  uint32_t rate_counter_ = 0;
  int64_t rate_window_start_ms_ = 0;
  ovx_engine::Mutex frames_sent_lock_;
  EngineNotify _krtpFramesSentCallBack;
  uint32_t frames_sent_count_ = 0;

  // Stream events.
  ovx_engine::Mutex key_frame_lock_;
  // Set by the application; until then the interval follows the stream's round trip.
  std::optional<uint32_t> fir_respond_ms_;
  std::atomic<uint32_t> rtt_ms_{0};  // the last report's, 0 until one came
  int64_t last_key_frame_ms_ = 0;
  // The newest key frame handed to the decoder, which answers requests for pictures before it.
  static constexpr int32_t kKeyFrameAnswerSpanTicks = 10 * 90000;
  ovx_engine::Mutex complete_key_lock_;
  std::optional<uint32_t> complete_key_ts_;
  bool key_frame_answered_ = false;
  IDRRequestReceiveImpl idr_receiver_;

  PaddingStore padding_;
  std::atomic<uint32_t> stream_type_{0};
  std::atomic<int32_t> remote_stream_status_{1};
  std::atomic<bool> receive_remote_stream_{true};
  std::atomic<bool> freeze_calc_{false};
  std::atomic<int32_t> last_payload_type_{-1};
  // The newest RTP sequence number heard (-1 before the first); a packet up to kLatePacketSpan behind it is
  // late (reordered or resent), one further behind starts the count anew. A new stream (a new numbering) and
  // a codec the application names start the rule again (ResetLatePacketRuleLocked).
  static constexpr int32_t kLatePacketSpan = 3000;
  static bool IsBehind(uint16_t sequence, int32_t newest);
  void ResetLatePacketRuleLocked(bool keep_codec);
  std::atomic<int32_t> newest_sequence_{-1};
  // Under the parameter lock: the payload type the application named last, and the codec the stream left at
  // its last switch with that codec's newest sequence number.
  int32_t expected_payload_type_ = -1;
  int32_t previous_payload_type_ = -1;
  int32_t previous_newest_sequence_ = -1;
  std::atomic<uint32_t> unknown_payload_types_{0};
};

}  // namespace ovx_engine
