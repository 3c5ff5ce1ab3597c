#pragma once
// One media flow of a connection: on the send side it cuts frames into RTP packets, adds FEC and keeps
// what it sent for resends; on the receive side it checks and parses datagrams into its jitter buffer and
// hands out whole frames. Both sides read and write RTCP.
//
// Threads: setters on the API thread, InputFrame on the encoder thread, RTP and RTCP input on receive
// threads, the periodic step on the process thread, GetFrame on the decoding thread. The stream lock
// serialises everything but GetFrame and the resend store, so no setter replaces a component another
// thread is using; the jitter buffer and the resend store guard themselves. Lock order: the connection's
// map lock, the stream lock, then the pacer's and the components' own locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "krtp/base/krtp_base.h"
#include "krtp/fec/fec_base.h"
#include "krtp/frame/frame_build.h"
#include "krtp/frame/frame_divide.h"
#include "krtp/jitter/jitter_buffer.h"
#include "krtp/krtp_interface.h"
#include "krtp/rtcp/rtcp_receiver.h"
#include "krtp/rtcp/rtcp_sender.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"
#include "krtp/rtp/rtp_sender.h"
#include "krtp/send/nack_response.h"
#include "krtp/session/components.h"
#include "krtp/session/ltrf_loss_analysis.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"

namespace krtp {

class KrtpStreamImpl;

// What a stream may ask of its connection.
class ConnectionProcessCallback {
 public:
  virtual ~ConnectionProcessCallback() = default;
  virtual void InputPacket(BufferWrapper* packet) = 0;
  virtual void EnqueuePacket(BufferWrapper* packet) = 0;
  virtual void SendPacketDirectly(BufferWrapper* packet) = 0;
  virtual void UpdateStreamMap(KrtpStreamImpl* stream, const KrtpSsrcPair& pair) = 0;
  virtual void SetStreamBandwidth(uint32_t slot, uint32_t kbps) = 0;
  virtual void ClearStreamCache(uint32_t slot, bool clearCache, bool clearStream) = 0;
  virtual void SetStreamPriority(uint32_t slot, int32_t priority, bool isMain) = 0;
  virtual void GetStreamStatistics(uint32_t slot, PacerStreamRates& rates, PacerStreamFrames& frames) = 0;
};

// What a stream is made with.
struct StreamSetup {
  uint32_t slotId = 0;
  KrtpPacketIds ids;
  int32_t direction = kKrtpSend;
  const KrtpStreamConfig* config = nullptr;  // read on a configurable connection only
  BufferPool* pool = nullptr;
  const Clock* clock = nullptr;
  const KrtpComponentFactory* components = nullptr;
};

class KrtpStreamImpl final : public KrtpStream, public PacketDeliverCallback, public JbEventProcessCallback {
 public:
  explicit KrtpStreamImpl(const StreamSetup& setup);
  ~KrtpStreamImpl() override;
  KrtpStreamImpl(const KrtpStreamImpl&) = delete;
  KrtpStreamImpl& operator=(const KrtpStreamImpl&) = delete;

  void SetConnection(ConnectionProcessCallback* connection) { connection_ = connection; }

  // KrtpStream
  int32_t SetAttr(const KrtpStreamAttr& attr) override;
  int32_t SetRtpParams(const KrtpRtpParams& params) override;
  int32_t SetSendSsrc(const KrtpSsrcPair& ssrc) override;
  int32_t SetReceiveSsrc(const KrtpSsrcPair& ssrc) override;
  int32_t SetServiceStreamID(uint64_t serviceStreamId) override;
  int32_t SetCodecParams(const KrtpCodecParams& params) override;
  int32_t SetCropPaddedSize(int32_t enable) override;
  int32_t SetJitterBufferParams(const KrtpJitterBufferParams& params) override;
  int32_t SetErrorCorrectionParams(const KrtpErrorCorrectionParams& params) override;
  void SetSendBandwidth(uint32_t bitrate) override;
  int32_t ClearStreamCache(int32_t clearCache, int32_t clearStream) override;
  void SetRemoteRecvInfo(const KrtpRemoteRecvInfo& info) override;
  int32_t InputFrame(KrtpFrameInfo& frame) override;
  uint32_t RequestKeyFrame() override;
  int32_t RegisterDataOutputCallback(KrtpDataOutputCallback* callback) override;
  void RegisterEventCallback(const KrtpStreamEventMask& mask, StreamNotifyCallback* callback) override;
  int32_t GetSendStatistics(KrtpSendStatistics& statistics) override;
  int32_t GetReceiveStatistics(KrtpReceiveStatistics& statistics) override;
  int32_t GetFrame(KrtpFrameInfo& frame) override;
  int32_t SetLtrfLossAnalysisParam(uint32_t groupSize) override;

  // PacketDeliverCallback
  int32_t DeliverRawPacket(const RawPacket& raw) override;
  int32_t DeliverMediaPacket(BufferWrapper* packet) override;
  int32_t DeliverArqPacket(BufferWrapper* packet) override;
  // JbEventProcessCallback
  void OnJbEvent() override;

  // From the connection.
  int32_t InputRtp(const uint8_t* data, uint32_t length, uint64_t arrivalMs);
  int32_t InputRtcp(const uint8_t* data, uint32_t length);
  void Process();
  void StoreSentPacket(BufferWrapper* packet);
  KrtpSsrcPair receiveSsrc();
  // The receive pair without entering the connection's maps: the connection has done it under its lock.
  void ApplyReceiveSsrc(const KrtpSsrcPair& pair);
  // The bandwidth extension id the connection's estimator reads (0 without one).
  uint32_t bweExtensionId();
  bool isMain();
  uint32_t slotId() const { return slotId_; }
  // Adds what the stream's components hold.
  void GetHoldings(KrtpHoldings& holdings);

 private:
  void UpdateFecEnc(const KrtpErrorCorrectionParams& params);
  void UpdateSendStatistics(const RtpPacket& packet);
  void AllocateBitrate(uint32_t bandwidth, uint32_t lostRate, uint32_t rtt);
  void UpdateJitterBufferRtt();
  void RemoveServiceStreamId(uint8_t* data, uint32_t* length);
  void HandleReport(const RtcpPacketInfo& info);
  void NotifyKeyFrameRequest();
  void TrySendRtcpPacket(uint64_t now);
  void HandleLtrf(const RtcpPacketInfo& info);
  void ProcessRtcpXrLossRle(const RtcpPacketInfo& info);
  bool sendSide() const;
  std::shared_ptr<NackResponse> nackResponse();
  void SetNackResponse(std::shared_ptr<NackResponse> response);

  ovx_engine::RecursiveMutex lock_;
  const Clock& clock_;
  const KrtpComponentFactory& components_;
  const int32_t direction_;
  const KrtpStreamConfig config_;
  const uint32_t slotId_;
  const LogContext context_;
  const KrtpPacketIds ids_;
  BufferPool* const pool_;
  ConnectionProcessCallback* connection_ = nullptr;
  KrtpDataOutputCallback* dataOutput_ = nullptr;
  StreamNotifyCallback* notify_ = nullptr;
  KrtpStreamEventMask eventMask_;

  std::unique_ptr<FrameDivide> divide_;
  bool cropPaddedSize_ = true;  // handed to every packetiser made
  std::unique_ptr<RtpSender> rtpSender_;
  std::unique_ptr<RtcpSender> rtcpSender_;
  std::unique_ptr<RtpReceiver> rtpReceiver_;
  std::unique_ptr<RtcpReceiver> rtcpReceiver_;
  std::unique_ptr<JitterBuffer> jitterBuffer_;
  // Replaced by the setters while the pacer stores sent packets into it from the process thread: the
  // store takes its own copy of the pointer under nackLock_.
  ovx_engine::Mutex nackLock_;
  std::shared_ptr<NackResponse> nackResponse_;
  std::unique_ptr<FecEncBase> fecEnc_;
  std::unique_ptr<FecDecBase> fecDec_;
  std::unique_ptr<NetAnalysisInterface> netAnalysis_;
  std::unique_ptr<FrameBuild> frameBuild_;

  // Send side.
  uint64_t sentPackets_ = 0;
  uint64_t sentBits_ = 0;
  uint64_t sentPayloadBits_ = 0;
  uint32_t sendBitrate_ = 0;
  uint32_t packetRate_ = 0;
  uint32_t fecRate_ = 0;
  uint32_t periodPackets_ = 0;
  uint64_t periodBits_ = 0;
  uint64_t rateTime_ = 0;
  uint32_t keyFrameRequests_ = 0;
  int32_t priority_ = 2;
  int32_t isMain_ = 1;
  int32_t codecType_ = kKrtpCodecH264;
  int32_t fecType_ = 0;
  uint32_t sendBandwidth_ = 0;
  uint32_t smoothedRtt_ = 0;
  bool haveSmoothedRtt_ = false;
  int32_t enableE2EE_ = 0;
  int32_t enableLtrf_ = 0;
  uint32_t maxDivideLen_ = 1350;
  uint64_t serviceStreamId_ = 0;
  uint32_t streamBitrate_ = 0;
  uint32_t redRate_ = 0;
  uint32_t framesInput_ = 0;
  uint32_t nackListsSent_ = 0;
  uint32_t nackReceived_ = 0;
  uint32_t keyNotifications_ = 0;
  uint32_t firReceived_ = 0;
  uint64_t startMs_ = 0;
  bool frameFailed_ = false;   // a packet of the frame in hand could not be made
  uint32_t framePackets_ = 0;  // packets of the frame in hand handed on

  // Receive side.
  uint32_t recvRtpSsrc_ = 0;
  uint32_t recvRtcpSsrc_ = 0;
  bool firstPacket_ = true;
  TimestampSendTime timestampSendTime_;
  uint64_t lastRecvTime_ = 0;
  uint32_t rtt_ = 0;
  uint32_t maxRtt_ = 0;
  uint32_t minRtt_ = 0;
  uint32_t reportRtt_ = 0;
  uint64_t lastReportMs_ = 0;
  uint32_t reportJitterMs_ = 0;
  uint32_t lostRate_ = 0;
  uint32_t remoteReportField1_ = 0;
  uint32_t remoteReportField2_ = 0;
  uint32_t remoteReportField3_ = 0;
  uint32_t recvRtt_ = 0;
  uint32_t keyRequestCount_ = 0;
  std::atomic<uint32_t> keyFramesOut_{0};
  uint64_t lastNackCheckMs_ = 0;
  uint64_t lastRtcpReportMs_ = 0;
  uint64_t lastKeyNotifyMs_ = 0;
  bool keyNotified_ = false;
  // Long-term references: the receiver's loss pattern and the sender's decision.
  uint8_t ltrfStreamFlag_ = 0;
  bool ltrfActive_ = false;
  LtrfLossAnalysis lossAnalysis_{context_};
  uint32_t lastLtrfTs_ = 0;
  uint32_t lastJbLtrfTs_ = 0;
  std::vector<NalInfo> frameNals_;  // the units of the frame being sent, kept between frames
  std::vector<uint16_t> nackScratch_;
  std::vector<uint16_t> nackFiltered_;
  uint8_t scratch_[kRtpPacketBytes] = {};
  uint8_t scratch2_[kRtpPacketBytes] = {};
};

}  // namespace krtp
