#pragma once
// What a transport mode keeps for one channel: the send object of an encoder channel or the receive object
// of a decoder channel, seen through the operations the channel, its sender and receiver, its encoder and its
// coding module use. The channel owns it and destroys it after its threads have stopped.
#include <cstdint>
#include <optional>

#include "video_coding/video_codec.h"
#include "video_engine/common/vie_types.h"
#include "video_engine/network/packet_io.h"

namespace ovx_v_netate {
class OVXVideoSendNetATE;
class OVXVideoRecvNetATE;
}  // namespace ovx_v_netate

namespace ovx_engine {

class DataHook;
class ViEEncoder;

// One encoded frame for packetising.
inline constexpr uint32_t kEncodedKeyFrame = 3;
inline constexpr uint32_t kEncodedDeltaFrame = 4;

struct EncodedFrameInfo {
  uint32_t frame_type = 0;  // kEncodedKeyFrame or kEncodedDeltaFrame
  uint32_t time_stamp = 0;  // 90 kHz
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t rotation = 0;
  uint8_t camera = 0;
  uint8_t flip = 0;
  // The encoder marks this frame as a long-term reference, or predicts it from one.
  bool mark_ltrf = false;
  bool use_ltrf = false;
};

class ChannelTransport {
 public:
  virtual ~ChannelTransport() = default;
  virtual SendPacketSource* send_source() { return nullptr; }
  // The network-adaptation objects of the NetATE mode; null in any other.
  virtual ovx_v_netate::OVXVideoSendNetATE* GetSendNetATE() const { return nullptr; }
  virtual ovx_v_netate::OVXVideoRecvNetATE* GetRecvNetATE() const { return nullptr; }
  virtual ReceivePacketSink* receive_sink() { return nullptr; }

  // Send side.
  virtual bool HasSend() const { return false; }
  virtual void SetSending(bool sending) {}
  virtual bool Sending() const { return false; }
  virtual void ApplySendBitrates(uint32_t start_kbps, uint32_t max_kbps, uint32_t min_kbps) {}
  // The send codec the encoder now codes with; a transport that cuts frames by codec takes it from here.
  virtual void ApplySendCodec(const VideoCodec& codec) {
    ApplySendBitrates(codec.startBitrate, codec.maxBitrate, codec.minBitrate);
  }
  virtual void SetCName(const char* cname) {}
  // Packetises one encoded frame; 0 or the transport's code. *drop set asks the encoder to skip the next.
  virtual int32_t PutFrame(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame, bool& drop) {
    return -1;
  }
  virtual bool DropNextFrame() { return false; }
  // Whether data-conference rate control drops the picture due now (clock and interval in milliseconds).
  virtual bool DropFrameByBitrate(uint32_t now_ms, uint32_t frame_interval_ms) { return false; }
  // One sent picture's motion grade (0 to 4) for the transport's statistics.
  virtual void AddMotionValue(uint32_t grade) {}

  // Receive side.
  virtual bool HasReceive() const { return false; }
  // `picture_ts`: the picture the request is for, when known (a key frame received after it answers it).
  virtual int32_t RequestKeyFrameFromPeer(std::optional<uint32_t> picture_ts) { return -1; }
  virtual void ReInitJitterBuffer() {}
  // The codec (1 H.264, 2 H.265) that packets of a payload type carry, from the decoder's receive codecs.
  virtual void SetPayloadCodec(uint8_t payload_type, uint32_t codec) {}

  // Network-adaptation parameters of the base interface; -1 where the mode has no such setting.
  virtual int32_t SetSendParams(const OVX_V_NetATE_SEND_PARAMS_STRU& params) { return -1; }
  virtual int32_t GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU& params) { return -1; }
  virtual int32_t SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU& params) { return -1; }
  virtual int32_t GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU& params) { return -1; }
  virtual int32_t SetQRLConnectModeParam(int32_t local, int32_t remote) { return -1; }
  virtual int32_t SetQRLParam(int32_t frame_build_delay_ms) { return -1; }
  virtual int32_t SetJBParam(int32_t first, int32_t second) { return -1; }
  virtual int32_t EnableRTCP(bool enable) { return -1; }
  virtual int32_t SetBitrateRange(uint32_t min_kbps, uint32_t max_kbps) { return -1; }
  virtual int32_t SetFlowCtrlBitrate(uint32_t kbps) { return -1; }
  virtual int32_t SetOverAdjRate(float rate) { return -1; }
  virtual int32_t SetWIFIInfo(int32_t rssi, int32_t link_speed, int32_t frequency, const char* bssid) { return -1; }
  virtual int32_t SetAssignedTMMBR(uint32_t kbps) { return -1; }
  virtual int32_t GetAssignedTMMBR(uint32_t& kbps) { return -1; }
  virtual int32_t SetStreamIDLastest(uint64_t stream_id) { return -1; }
  virtual int32_t SetRecvNetChrParams(int32_t value) { return -1; }
  virtual int32_t SetSendNetChrParams(int32_t value) { return -1; }
  virtual int32_t SetRTPExtHeadHARQID(int32_t type, int32_t id) { return -1; }
  virtual int32_t SetRTPExtHeadStreamID(int32_t type, int32_t id, uint64_t stream_id) { return -1; }
  virtual int32_t SetSendRtpSeq(uint16_t sequence) { return -1; }
  // The stream's own and its peer's SSRCs; modes that choose them themselves accept and ignore them.
  virtual int32_t SetLocalSSRC(uint32_t rtp_ssrc, uint32_t rtcp_ssrc) { return 0; }
  virtual int32_t SetRemoteSSRC(uint32_t rtp_ssrc, uint32_t rtcp_ssrc) { return 0; }
  virtual int32_t SetRecvCVOID(int32_t id) { return -1; }
  virtual int32_t SetRtpExtHeader(bool enable) { return -1; }
  virtual int32_t SetFirRespondInterval(int32_t interval_ms) { return -1; }
  virtual int32_t SetRecvRTPExtHeadHARQID(int32_t type, int32_t id) { return -1; }
  virtual int32_t SetRecvRTPExtHeadStreamID(int32_t type, int32_t id) { return -1; }
  virtual int32_t SetRecvTMMBR(int32_t message, uint32_t kbps) { return -1; }
  virtual int32_t InitFirSeq(int32_t sequence) { return -1; }
  virtual int32_t Set16BitCrop(bool enable) { return -1; }
  virtual int32_t RecvTmmbrCallback(const EngineNotify& notify) { return -1; }
  virtual int32_t SenderTmmbrCallback(const EngineNotify& notify) { return -1; }
  virtual int32_t RegisterForceKeyFrameCallback(const EngineNotify& notify) { return -1; }
  virtual int32_t RegisterIDRRequestRec(ViEIDRRequestReceive* receiver) { return -1; }
  // Keeps the application's callback for the stream ids the peer sends where the mode reports them itself;
  // false where the channel's events keep it.
  virtual bool RecvStreamIdChangeCallback(const EngineNotify& notify) { return false; }
  virtual int32_t RegisterJBIsFull(ViEJitterBufferIsFull* callback) { return -1; }
  virtual int32_t GetSentRTCPStatistics(RtcpStatistics& stats) { return -1; }
  virtual int32_t GetSendStatus(int32_t kind, NetStatus& status) { return -1; }
  virtual int32_t GetRecvNetStatus(int32_t kind, NetStatus& status) { return -1; }
  // The mode's own figures, laid over those of the channel's sender and receiver; `encoder` is the one that
  // sends on the channel, or null.
  virtual void AddChrSendStatistics(ChrSendStatistics& stats, ViEEncoder* encoder) {}
  virtual void AddChrReceiveStatistics(ChrReceiveStatistics& stats) {}
  // End-to-end encryption of whole coded frames (null removes the hook); -1 where the mode has none.
  virtual int32_t SetEncryptHook(DataHook* hook) { return -1; }
  virtual int32_t SetDecryptHook(DataHook* hook) { return -1; }
};

}  // namespace ovx_engine
