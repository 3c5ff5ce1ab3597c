#pragma once
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_base.h"

namespace ovx_engine {

class ChannelTransport;

class ViEBaseImpl : public RefCountedImpl<ViEBase> {
 public:
  explicit ViEBaseImpl(ViESharedData& shared);
  ~ViEBaseImpl() override;

  int32_t Init() override;
  int32_t LastError() override;

  int32_t CreateChannel(int32_t& channel_id, ChannelDataType data_type) override;
  int32_t CreateChannelFromOriginal(int32_t& channel_id, int32_t original_channel_id) override;
  int32_t DeleteChannel(int32_t channel_id) override;
  int32_t CreateDecChannel(int32_t& channel_id, ChannelDataType data_type) override;
  int32_t DeleteDecChannel(int32_t channel_id) override;
  int32_t ConnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel) override;
  int32_t DisconnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel) override;
  int32_t GetChannelNum(int32_t* encoder_channels, int32_t* decoder_channels) override;

  int32_t StartSend(int32_t channel_id, ChannelDataType data_type) override;
  int32_t StopSend(int32_t channel_id) override;
  int32_t StartReceive(int32_t channel_id) override;
  int32_t StopReceive(int32_t channel_id) override;
  int32_t StartSocketReceive(int32_t channel_id) override;
  int32_t StopSocketReceive(int32_t channel_id) override;
  int32_t StartDecode(int32_t channel_id) override;
  int32_t StopDecode(int32_t channel_id) override;
  int32_t IsDecodeThreadAlive(int32_t channel_id) override;

  int32_t CreateConnection(int32_t type, uint32_t& connection_id) override;
  int32_t DeleteConnection(int32_t type, uint32_t connection_id) override;
  int32_t AddConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                              uint32_t connection_id) override;
  int32_t RemoveConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                 uint32_t connection_id) override;

  int32_t InitRecordParams(int32_t channel_id, RecordParams* params, bool is_encoder) override;
  int32_t StartRecord(int32_t channel_id, bool is_encoder, bool external_source) override;
  int32_t PauseRecord(int32_t channel_id, bool is_encoder) override;
  int32_t StopRecord(int32_t channel_id, bool is_encoder) override;

  int32_t SetJBParam(int32_t channel_id, int32_t min_depth, int32_t max_depth) override;
  int32_t SetQRLParam(int32_t channel_id, const QrlParams& params) override;
  int32_t GetVideoProfile(int32_t channel_id, VideoProfile& profile) override;
  void SetEnable16BitCrop(int32_t channel_id, bool enable) override;
  int32_t UpdateRtpStreamTypePadding(int32_t channel_id, int32_t stream_type) override;

  int32_t SetNetATESendParam(int32_t channel_id, const OVX_V_NetATE_SEND_PARAMS_STRU& params) override;
  int32_t GetNetATESendParam(int32_t channel_id, OVX_V_NetATE_SEND_PARAMS_STRU& params) override;
  int32_t SetNetATERecvParam(int32_t channel_id, const OVX_V_NetATE_RECV_PARAMS_STRU& params) override;
  int32_t GetNetATERecvParam(int32_t channel_id, OVX_V_NetATE_RECV_PARAMS_STRU& params) override;
  int32_t SetQRLConnectModeParam(int32_t channel_id, int32_t local, int32_t remote) override;
  int32_t EnableRTCP(int32_t channel_id, bool enable) override;
  int32_t SetNetATESendBitrateRange(int32_t channel_id, uint32_t min_kbps, uint32_t max_kbps) override;
  int32_t SetNetATEFlowCtrlBitrate(int32_t channel_id, uint32_t kbps) override;
  int32_t SetOverAdjRate(int32_t channel_id, float rate) override;
  int32_t SetNetATEWIFIInfo(int32_t channel_id, int32_t rssi, int32_t link_speed, int32_t frequency,
                            const char* bssid) override;
  int32_t SetAssignedTMMBR(int32_t channel_id, uint32_t kbps, uint32_t reserved) override;
  int32_t GetAssignedTMMBR(int32_t channel_id, uint32_t& kbps) override;
  int32_t SetStreamIDLastest(int32_t channel_id, uint64_t stream_id, int32_t reserved) override;
  int32_t SetRecvNetChrParams(int32_t channel_id, int32_t value) override;
  int32_t SetSendNetChrParams(int32_t channel_id, int32_t value) override;
  int32_t SetNetATERTPExtHeadHARQID(int32_t channel_id, int32_t type, int32_t id) override;
  int32_t SetNetATERTPExtHeadStreamID(int32_t channel_id, int32_t type, int32_t id, uint64_t stream_id,
                                      int32_t service) override;
  int32_t SetNetATESendRtpSeq(int32_t channel_id, uint16_t sequence) override;
  int32_t SetNetATERecvCVOID(int32_t channel_id, int32_t id) override;
  int32_t SetNetATERtpExtHeader(int32_t channel_id, bool enable) override;
  int32_t SetNetATEFirRespondInterval(int32_t channel_id, int32_t interval_ms) override;
  int32_t SetNETATERecvRTPExtHeadHARQID(int32_t channel_id, int32_t type, int32_t id) override;
  int32_t SetNETATERecvRTPExtHeadStreamID(int32_t channel_id, int32_t type, int32_t id) override;
  int32_t SetNETATERecvTMMBR(int32_t channel_id, int32_t message, uint32_t kbps) override;
  int32_t SetInitFirSeq(int32_t channel_id, int32_t sequence) override;
  int32_t SetPaddingSwitch(int32_t channel_id, int32_t value) override;
  int32_t SetReservedParam(int32_t channel_id, int32_t a, int32_t b) override;
  void SetReservedValue(int32_t value) override;

  int32_t RecvTmmbrCallback(int32_t channel_id, const EngineNotify& notify) override;
  int32_t SenderTmmbrCallback(int32_t channel_id, const EngineNotify& notify) override;
  int32_t RecvStreamIdChangeCallback(int32_t channel_id, const EngineNotify& notify) override;
  int32_t RecvDecoderFrameChgCallback(int32_t channel_id, const EngineNotify& notify) override;
  int32_t RecvStreamChangeCallback(int32_t channel_id, const EngineNotify& notify) override;
  int32_t RegisterForceKeyFrameCallback(int32_t channel_id, const EngineNotify& notify) override;
  int32_t SetNoStreamFramesSentCB(int32_t channel_id, const EngineNotify& notify) override;
  int32_t RegisterConnectionBandwidthNotifyCallback(uint32_t connection_id, const EngineNotify& notify) override;
  int32_t UpdateRemoteStreamStatus(int32_t channel_id, int32_t status) override;

  int32_t SetBweParams(const BweParams& params) override;
  int32_t SetDataChannelStatus(int32_t status) override;
  int32_t RegisterBWEChangedCallback(BWEChangedCallback* callback) override;
  int32_t GetNetInfoStatistics(NetInfoStatistics& stats) override;
  int32_t GetSendNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) override;
  int32_t GetRecvNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) override;

 private:
  // The common end of the creation operations: the channel id, or -1 and the creation error.
  int32_t Created(int32_t result, int32_t& channel_id);
  // One row of the network-adaptation settings: a begin line, the channel looked up under the map lock, the
  // operation, an end line. Rows answer nothing (0), or the operation's result with `missing` when the
  // channel does not exist.
  enum class Answer { kNone, kResult };
  // "begin, channelId: %d", "begin, channelId:%d", or the row's own line.
  enum class BeginLine { kSpaced, kCompact, kOwn };
  template <class Fn>
  int32_t ToChannelRow(int32_t channel_id, Answer answer, int32_t missing, BeginLine begin, Fn&& fn);
  // The same for operations of the channel's transport state (-1 without one).
  template <class Fn>
  int32_t ToTransport(int32_t channel_id, Fn&& fn, Answer answer = Answer::kNone, int32_t missing = 0,
                      BeginLine begin = BeginLine::kSpaced);
  // A row whose answer is the channel's result, or `missing`.
  template <class Fn>
  int32_t ToChannelOr(int32_t channel_id, int32_t missing, Fn&& fn) {
    return ToChannelRow(channel_id, Answer::kResult, missing, BeginLine::kSpaced, std::forward<Fn>(fn));
  }
  template <class OnEncoder, class OnChannel>
  int32_t Recording(int32_t channel_id, bool is_encoder, OnEncoder&& on_encoder, OnChannel&& on_channel);
};

}  // namespace ovx_engine
