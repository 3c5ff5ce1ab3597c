#pragma once
// The NetATE transport mode of a channel: the send object of an encoder channel or the receive object of a
// decoder channel, with the lock NetATE hands out beside it. Every call into the object holds that lock.
#include <cstdint>
#include <memory>

#include "netate/bandwidth_estimator.h"
#include "netate/netate.h"
#include "system_wrappers/callback_slot.h"
#include "utility/module.h"
#include "utility/process_thread.h"
#include "video_engine/channel/channel_transport.h"
#include "video_engine/common/idr_request_receive.h"
#include "video_engine/managers/channel_manager.h"
#include "video_engine/managers/netate_notify_table.h"

namespace ovx_engine {

class ViEChannel;

class NetateChannelTransport : public ChannelTransport, public SendPacketSource, public ReceivePacketSink {
 public:
  // Null when NetATE cannot make the object.
  static std::unique_ptr<NetateChannelTransport> Create(ViEChannel& channel, bool receive, ChannelDataType data_type,
                                                        const Clock& clock);
  ~NetateChannelTransport() override;

  ovx_v_netate::OVXVideoSendNetATE* GetSendNetATE() const override { return send_; }
  ovx_v_netate::OVXVideoRecvNetATE* GetRecvNetATE() const override { return recv_; }
  ovx_v_netate::NetATELock* lock() const { return lock_; }

  SendPacketSource* send_source() override { return send_ ? this : nullptr; }
  ReceivePacketSink* receive_sink() override { return recv_ ? this : nullptr; }
  bool HasSend() const override { return send_ != nullptr; }
  bool HasReceive() const override { return recv_ != nullptr; }

  // SendPacketSource.
  bool Enabled() override;
  ChannelDataType data_type() override { return data_type_; }
  uint32_t NextRtcp(uint8_t* buffer, uint32_t capacity) override;
  uint32_t NextRtp(uint8_t* buffer, uint32_t capacity) override;
  uint32_t RtcpDueInMs() override;
  uint32_t BuildFir(uint8_t* buffer, uint32_t capacity) override;
  uint32_t RtcpSsrc() override;
  void SetUnsentPacketCount(int32_t count) override;
  void SelectDivisibleValue(std::span<const int16_t> values, uint32_t divisor) override;

  // ReceivePacketSink.
  void PayloadTypeChanged(uint8_t payload_type) override;
  int32_t PutRtp(const uint8_t* packet, uint32_t length, uint32_t arrival_ms) override;
  int32_t PutRtcp(const uint8_t* packet, uint32_t length) override;
  std::optional<LocalSsrcs> AnsweringStream() override;

  // ChannelTransport.
  void SetSending(bool sending) override;
  void ApplySendBitrates(uint32_t start_kbps, uint32_t max_kbps, uint32_t min_kbps) override;
  void SetCName(const char* cname) override;
  int32_t PutFrame(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame, bool& drop) override;
  bool DropNextFrame() override;
  bool DropFrameByBitrate(uint32_t now_ms, uint32_t frame_interval_ms) override;
  void AddMotionValue(uint32_t grade) override;
  int32_t RequestKeyFrameFromPeer(std::optional<uint32_t> picture_ts) override;
  void ReInitJitterBuffer() override;
  void SetPayloadCodec(uint8_t payload_type, uint32_t codec) override;
  int32_t SetSendParams(const OVX_V_NetATE_SEND_PARAMS_STRU& params) override;
  int32_t GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU& params) override;
  int32_t SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU& params) override;
  int32_t GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU& params) override;
  int32_t SetQRLConnectModeParam(int32_t local, int32_t remote) override;
  int32_t SetQRLParam(int32_t frame_build_delay_ms) override;
  int32_t SetJBParam(int32_t first, int32_t second) override;
  int32_t EnableRTCP(bool enable) override;
  int32_t SetBitrateRange(uint32_t min_kbps, uint32_t max_kbps) override;
  int32_t SetFlowCtrlBitrate(uint32_t kbps) override;
  int32_t SetOverAdjRate(float rate) override;
  int32_t SetWIFIInfo(int32_t rssi, int32_t link_speed, int32_t frequency, const char* bssid) override;
  int32_t SetAssignedTMMBR(uint32_t kbps) override;
  int32_t SetStreamIDLastest(uint64_t stream_id) override;
  int32_t SetRTPExtHeadHARQID(int32_t type, int32_t id) override;
  int32_t SetRTPExtHeadStreamID(int32_t type, int32_t id, uint64_t stream_id) override;
  int32_t SetSendRtpSeq(uint16_t sequence) override;
  int32_t SetRecvCVOID(int32_t id) override;
  int32_t SetRtpExtHeader(bool enable) override;
  int32_t SetFirRespondInterval(int32_t interval_ms) override;
  int32_t SetRecvRTPExtHeadHARQID(int32_t type, int32_t id) override;
  int32_t SetRecvRTPExtHeadStreamID(int32_t type, int32_t id) override;
  int32_t SetRecvTMMBR(int32_t message, uint32_t kbps) override;
  int32_t InitFirSeq(int32_t sequence) override;
  int32_t Set16BitCrop(bool enable) override;
  int32_t RecvTmmbrCallback(const EngineNotify& notify) override;
  int32_t SenderTmmbrCallback(const EngineNotify& notify) override;
  int32_t RegisterForceKeyFrameCallback(const EngineNotify& notify) override;
  int32_t RegisterIDRRequestRec(ViEIDRRequestReceive* receiver) override;
  int32_t RegisterJBIsFull(ViEJitterBufferIsFull* callback) override;
  int32_t GetSentRTCPStatistics(RtcpStatistics& stats) override;
  void AddChrSendStatistics(ChrSendStatistics& stats, ViEEncoder* encoder) override;
  void AddChrReceiveStatistics(ChrReceiveStatistics& stats) override;
  int32_t GetSendStatus(int32_t kind, NetStatus& status) override;
  int32_t GetRecvNetStatus(int32_t kind, NetStatus& status) override;

  // Pairing of a send object with a receive object.
  static void Pair(NetateChannelTransport& send, NetateChannelTransport& receive);
  static void Unpair(NetateChannelTransport& send, NetateChannelTransport& receive);

 private:
  NetateChannelTransport(void* object, ovx_v_netate::NetATELock* lock, bool receive, ChannelDataType data_type);

  // The peer's IDR requests and the jitter buffer's forced resets reach the application through these,
  // registered with the receive object for its whole life.
  struct IdrRequestRelay : ovx_v_netate::NetATEIDRReqReceive {
    void IDRRequestReceived() override { user.IDRRequestRec(); }
    IDRRequestReceiveImpl user;
  };
  struct JitterFullRelay : ovx_v_netate::NetATEJBIsFull {
    void JBIsFull(uint32_t count) override;
    CallbackSlot<ViEJitterBufferIsFull> user;
  };
  IdrRequestRelay idr_relay_;
  JitterFullRelay jitter_relay_;
  // The payload type the packets last came with (-1 before the first); guarded by the NetATE lock.
  int32_t wire_payload_type_ = -1;

  const uint64_t notify_key_ = NetateNotifyTable::Add();
  ovx_v_netate::OVXVideoSendNetATE* send_ = nullptr;
  ovx_v_netate::OVXVideoRecvNetATE* recv_ = nullptr;
  ovx_v_netate::NetATELock* lock_ = nullptr;
  const ChannelDataType data_type_;
};

// The channel-transport factory of the NetATE mode. It also owns the mode's engine-wide bandwidth
// estimator, which measures every received RTP packet of the engine and runs on the module thread every
// 500 ms once the engine hands that thread over.
class VieNetateChannelManager : public ChannelTransportFactory {
 public:
  explicit VieNetateChannelManager(const Clock& clock);
  ~VieNetateChannelManager() override;
  std::unique_ptr<ChannelTransport> CreateSend(ViEChannel& channel, ChannelDataType data_type) override;
  std::unique_ptr<ChannelTransport> CreateReceive(ViEChannel& channel, ChannelDataType data_type) override;
  void Pair(ChannelTransport& send, ChannelTransport& receive) override;
  void Unpair(ChannelTransport& send, ChannelTransport& receive) override;

  void SetModuleProcessThread(ProcessThread* thread) override;
  int32_t SetBweParams(const BweParams& params) override;
  int32_t SetDataChannelStatus(int32_t status) override;
  // Clearing or replacing the callback waits for a report in progress.
  int32_t RegisterBWEChangedCallback(BWEChangedCallback* callback) override;
  void IncomingPacket(const uint8_t* packet, int32_t length, int32_t skip_extension_id, int32_t bandwidth_extension_id,
                      bool data_channel) override;
  void GetNetInfoStatistics(NetInfoStatistics& stats) override;
  void SetConnectMode(uint32_t mode) override;
  void SetDataChannelTMMBRandmaxBR(uint32_t tmmbr_kbps, uint32_t max_kbps) override;

 private:
  // The estimator as a module of the process thread.
  class EstimatorModule : public Module {
   public:
    explicit EstimatorModule(OVXBandwidthEstimator& estimator) : estimator_(estimator) {}
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override { return estimator_.Process(); }

   private:
    OVXBandwidthEstimator& estimator_;
  };
  // Stays registered with the estimator for its whole life, so the application's callback can be cleared
  // safely while a report runs on the module thread.
  class ChangeRelay : public BWEChangedCallback {
   public:
    void OnBWEChanged(uint32_t tmmbr_kbps, const char* net_states) override;
    CallbackSlot<BWEChangedCallback> user;
  };

  const Clock& clock_;
  ChangeRelay relay_;
  OVXBandwidthEstimator estimator_;
  EstimatorModule module_{estimator_};
  ProcessThread* module_thread_ = nullptr;
};

}  // namespace ovx_engine
