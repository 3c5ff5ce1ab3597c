#pragma once
// Base interface: engine initialisation, channel life cycle, sending, receiving and decoding, recording,
// network-adaptation parameters and the engine-side callbacks of a channel.
#include <cstdint>

#include "netate/bandwidth_estimator.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

// SetNetATESendRtpSeq refused: SRTP has sent under that sequence number (or ahead of it) already.
constexpr int32_t kViESrtpSequenceUsed = -2;

class VideoEngine;
// Error codes of the base interface, stored as the last error.
enum BaseError : int32_t {
  kViENotInitialized = 12000,
  kViEBaseChannelCreationFailed = 12001,
  kViEBaseInvalidChannelId = 12002,
  kViEAPIDoesNotExist = 12003,
  kViEBaseAlreadyReceiving = 12006,
  kViEBaseObserverNotRegistered = 12007,
  kViEBaseUnknownError = 12008,
};

class ViEBase {
 public:
  static ViEBase* GetInterface(VideoEngine* engine);
  // Gives one reference back; the remaining count, or -1 when released too often.
  virtual int32_t Release() = 0;

  virtual int32_t Init() = 0;
  // Returns the reason of the last failure and clears it.
  virtual int32_t LastError() = 0;

  // Channels. A channel id names the channel and, for an encoding channel, its encoder.
  virtual int32_t CreateChannel(int32_t& channel_id, ChannelDataType data_type) = 0;
  // A channel that sends the original channel's encoder output.
  virtual int32_t CreateChannelFromOriginal(int32_t& channel_id, int32_t original_channel_id) = 0;
  virtual int32_t DeleteChannel(int32_t channel_id) = 0;
  virtual int32_t CreateDecChannel(int32_t& channel_id, ChannelDataType data_type) = 0;
  virtual int32_t DeleteDecChannel(int32_t channel_id) = 0;
  virtual int32_t ConnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel) = 0;
  virtual int32_t DisconnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel) = 0;
  virtual int32_t GetChannelNum(int32_t* encoder_channels, int32_t* decoder_channels) = 0;

  virtual int32_t StartSend(int32_t channel_id, ChannelDataType data_type) = 0;
  virtual int32_t StopSend(int32_t channel_id) = 0;
  virtual int32_t StartReceive(int32_t channel_id) = 0;
  virtual int32_t StopReceive(int32_t channel_id) = 0;
  virtual int32_t StartSocketReceive(int32_t channel_id) = 0;
  virtual int32_t StopSocketReceive(int32_t channel_id) = 0;
  virtual int32_t StartDecode(int32_t channel_id) = 0;
  virtual int32_t StopDecode(int32_t channel_id) = 0;
  virtual int32_t IsDecodeThreadAlive(int32_t channel_id) = 0;

  // KRTP connections: (type 0 send / 1 receive, id); the NetATE mode answers -1.
  virtual int32_t CreateConnection(int32_t type, uint32_t& connection_id) = 0;
  virtual int32_t DeleteConnection(int32_t type, uint32_t connection_id) = 0;
  virtual int32_t AddConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                      uint32_t connection_id) = 0;
  virtual int32_t RemoveConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                         uint32_t connection_id) = 0;

  // Recording of the encoded (is_encoder true) or decoded side of a channel.
  virtual int32_t InitRecordParams(int32_t channel_id, RecordParams* params, bool is_encoder) = 0;
  virtual int32_t StartRecord(int32_t channel_id, bool is_encoder, bool external_source) = 0;
  virtual int32_t PauseRecord(int32_t channel_id, bool is_encoder) = 0;
  virtual int32_t StopRecord(int32_t channel_id, bool is_encoder) = 0;

  // Jitter buffer and frame building.
  virtual int32_t SetJBParam(int32_t channel_id, int32_t min_depth, int32_t max_depth) = 0;
  virtual int32_t SetQRLParam(int32_t channel_id, const QrlParams& params) = 0;
  virtual int32_t GetVideoProfile(int32_t channel_id, VideoProfile& profile) = 0;
  virtual void SetEnable16BitCrop(int32_t channel_id, bool enable) = 0;
  virtual int32_t UpdateRtpStreamTypePadding(int32_t channel_id, int32_t stream_type) = 0;

  // Network-adaptation parameters, passed to the channel's transport.
  virtual int32_t SetNetATESendParam(int32_t channel_id, const OVX_V_NetATE_SEND_PARAMS_STRU& params) = 0;
  virtual int32_t GetNetATESendParam(int32_t channel_id, OVX_V_NetATE_SEND_PARAMS_STRU& params) = 0;
  virtual int32_t SetNetATERecvParam(int32_t channel_id, const OVX_V_NetATE_RECV_PARAMS_STRU& params) = 0;
  virtual int32_t GetNetATERecvParam(int32_t channel_id, OVX_V_NetATE_RECV_PARAMS_STRU& params) = 0;
  virtual int32_t SetQRLConnectModeParam(int32_t channel_id, int32_t local, int32_t remote) = 0;
  virtual int32_t EnableRTCP(int32_t channel_id, bool enable) = 0;
  virtual int32_t SetNetATESendBitrateRange(int32_t channel_id, uint32_t min_kbps, uint32_t max_kbps) = 0;
  virtual int32_t SetNetATEFlowCtrlBitrate(int32_t channel_id, uint32_t kbps) = 0;
  virtual int32_t SetOverAdjRate(int32_t channel_id, float rate) = 0;
  virtual int32_t SetNetATEWIFIInfo(int32_t channel_id, int32_t rssi, int32_t link_speed, int32_t frequency,
                                    const char* bssid) = 0;
  virtual int32_t SetAssignedTMMBR(int32_t channel_id, uint32_t kbps, uint32_t reserved) = 0;
  virtual int32_t GetAssignedTMMBR(int32_t channel_id, uint32_t& kbps) = 0;
  virtual int32_t SetStreamIDLastest(int32_t channel_id, uint64_t stream_id, int32_t reserved) = 0;
  virtual int32_t SetRecvNetChrParams(int32_t channel_id, int32_t value) = 0;
  virtual int32_t SetSendNetChrParams(int32_t channel_id, int32_t value) = 0;
  virtual int32_t SetNetATERTPExtHeadHARQID(int32_t channel_id, int32_t type, int32_t id) = 0;
  virtual int32_t SetNetATERTPExtHeadStreamID(int32_t channel_id, int32_t type, int32_t id, uint64_t stream_id,
                                              int32_t service) = 0;
  // kViESrtpSequenceUsed, and nothing changes, when the channel's SRTP has sent under that number already; -1
  // when the channel's transport takes no sequence number (a decoder's channel); 0 for a missing channel.
  virtual int32_t SetNetATESendRtpSeq(int32_t channel_id, uint16_t sequence) = 0;
  virtual int32_t SetNetATERecvCVOID(int32_t channel_id, int32_t id) = 0;
  virtual int32_t SetNetATERtpExtHeader(int32_t channel_id, bool enable) = 0;
  virtual int32_t SetNetATEFirRespondInterval(int32_t channel_id, int32_t interval_ms) = 0;
  virtual int32_t SetNETATERecvRTPExtHeadHARQID(int32_t channel_id, int32_t type, int32_t id) = 0;
  virtual int32_t SetNETATERecvRTPExtHeadStreamID(int32_t channel_id, int32_t type, int32_t id) = 0;
  virtual int32_t SetNETATERecvTMMBR(int32_t channel_id, int32_t message, uint32_t kbps) = 0;
  virtual int32_t SetInitFirSeq(int32_t channel_id, int32_t sequence) = 0;
  virtual int32_t SetPaddingSwitch(int32_t channel_id, int32_t value) = 0;
  virtual int32_t SetReservedParam(int32_t channel_id, int32_t a, int32_t b) = 0;
  virtual void SetReservedValue(int32_t value) = 0;

  // Engine-side notifications of a channel.
  virtual int32_t RecvTmmbrCallback(int32_t channel_id, const EngineNotify& notify) = 0;
  virtual int32_t SenderTmmbrCallback(int32_t channel_id, const EngineNotify& notify) = 0;
  virtual int32_t RecvStreamIdChangeCallback(int32_t channel_id, const EngineNotify& notify) = 0;
  virtual int32_t RecvDecoderFrameChgCallback(int32_t channel_id, const EngineNotify& notify) = 0;
  virtual int32_t RecvStreamChangeCallback(int32_t channel_id, const EngineNotify& notify) = 0;
  virtual int32_t RegisterForceKeyFrameCallback(int32_t channel_id, const EngineNotify& notify) = 0;
  virtual int32_t SetNoStreamFramesSentCB(int32_t channel_id, const EngineNotify& notify) = 0;
  virtual int32_t RegisterConnectionBandwidthNotifyCallback(uint32_t connection_id, const EngineNotify& notify) = 0;
  virtual int32_t UpdateRemoteStreamStatus(int32_t channel_id, int32_t status) = 0;

  // Engine-wide bandwidth estimation.
  virtual int32_t SetBweParams(const BweParams& params) = 0;
  virtual int32_t SetDataChannelStatus(int32_t status) = 0;
  virtual int32_t RegisterBWEChangedCallback(BWEChangedCallback* callback) = 0;
  virtual int32_t GetNetInfoStatistics(NetInfoStatistics& stats) = 0;
  virtual int32_t GetSendNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) = 0;
  virtual int32_t GetRecvNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) = 0;

 protected:
  virtual ~ViEBase() = default;
};

}  // namespace ovx_engine
