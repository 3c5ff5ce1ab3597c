#pragma once
// Owns the channels and encoders of one engine by channel id (0 to 57), hands out ids, pairs encoder channels
// with decoder channels and forwards per-channel settings. Every per-channel engine operation reaches its
// channel through ViEChannelManagerScoped, which holds the manager lock shared for the whole operation, so no
// channel or encoder is deleted under it: deletion takes the manager lock exclusively.
//
// Locks: the manager lock, then the map lock (shared around each lookup, exclusive while ids or maps change).
// Neither is recursive. Objects are destroyed after both are released.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "netate/bandwidth_estimator.h"
#include "system_wrappers/shared_mutex.h"
#include "video_engine/channel/channel_transport.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/common/vie_types.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/network/socket_transport.h"

namespace ovx_engine {

class Clock;
class ViEChannel;
class ViEEncoder;
class ViEChannelManagerScoped;
class EncoderCoding;
class FrameDecoder;

constexpr int kMaxChannels = 58;

// What a transport mode adds to a channel: its send or receive state, and the pairing of an encoder
// channel's send state with a decoder channel's receive state. The NetATE and KRTP managers give one.
class ChannelTransportFactory {
 public:
  virtual ~ChannelTransportFactory() = default;
  // Null fails the creation.
  virtual std::unique_ptr<ChannelTransport> CreateSend(ViEChannel& channel, ChannelDataType data_type) = 0;
  virtual std::unique_ptr<ChannelTransport> CreateReceive(ViEChannel& channel, ChannelDataType data_type) = 0;
  virtual void Pair(ChannelTransport& send, ChannelTransport& receive) = 0;
  virtual void Unpair(ChannelTransport& send, ChannelTransport& receive) = 0;
  // The engine's module thread, handed over once right after the engine is built; the mode runs its
  // periodic work there and deregisters it before the mode goes.
  virtual void SetModuleProcessThread(ProcessThread* thread) {}
  // Packets that the application received itself, for a channel already found; the channel's own answer.
  // non_primary is set when the channel's data type is not RTP and RTCP.
  virtual int32_t ReceivedRTPPacket(ViEChannel& channel, const uint8_t* data, int32_t length);
  virtual int32_t ReceivedRTCPPacket(ViEChannel& channel, const uint8_t* data, int32_t length, bool non_primary);
  // Every received RTP packet of the engine, for the mode's engine-wide estimator.
  virtual void IncomingPacket(const uint8_t* packet, int32_t length, int32_t skip_extension_id,
                              int32_t bandwidth_extension_id, bool data_channel) {}
  // Told after a channel's send parameters were set, with their connect mode, whether or not the channel
  // exists; and of the TMMBR and maximum rate assigned to the data channel.
  virtual void SetConnectMode(uint32_t mode) {}
  // Told after the send parameters of a channel with an encoder were set: a mode that chooses the encode
  // size from the parameters' ladder gives it to the encoder.
  virtual void SendParamsSet(ViEEncoder& encoder, const OVX_V_NetATE_SEND_PARAMS_STRU& params) {}
  virtual void SetDataChannelTMMBRandmaxBR(uint32_t tmmbr_kbps, uint32_t max_kbps) {}
  // The coding module of a new encoder, and the decoder of a new decoder channel; null leaves them without.
  virtual std::unique_ptr<EncoderCoding> CreateEncoderCoding(ViEEncoder& encoder, int32_t number_of_cores) {
    return nullptr;
  }
  virtual std::unique_ptr<FrameDecoder> CreateFrameDecoder(ViEChannel& channel, ChannelTransport& transport,
                                                           int32_t number_of_cores) {
    return nullptr;
  }
  // The RTP stream type and padding of an encoder channel; only the KRTP mode has them (-1 here).
  virtual int32_t UpdateRtpStreamTypePadding(int32_t channel_id, int32_t stream_type) { return -1; }

  // Connections, padding, the remote stream's status and the per-connection statistics belong to the KRTP
  // mode; bandwidth estimation and the data channel to the mode's own rate control. The answers here are
  // those of a mode without them.
  virtual int32_t CreateConnection(int32_t type, uint32_t& connection_id) { return -1; }
  virtual int32_t DeleteConnection(int32_t type, uint32_t connection_id) { return -1; }
  virtual int32_t AddConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                      uint32_t connection_id) {
    return -1;
  }
  virtual int32_t RemoveConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                         uint32_t connection_id) {
    return -1;
  }
  virtual int32_t RegisterConnectionBandwidthNotifyCallback(uint32_t connection_id, const EngineNotify& notify) {
    return -1;
  }
  virtual int32_t UpdateRemoteStreamStatus(int32_t channel_id, int32_t status) { return 0; }
  virtual int32_t SetNoStreamFramesSentCB(int32_t channel_id, const EngineNotify& notify) { return 0; }
  virtual void SetPaddingSwitch(int32_t channel_id, bool on) {}
  virtual int32_t SetBweParams(const BweParams& params) { return 0; }
  virtual int32_t SetDataChannelStatus(int32_t status) { return 0; }
  virtual int32_t RegisterBWEChangedCallback(BWEChangedCallback* callback) { return 0; }
  // Leave the record as it is when the mode keeps no such figures.
  virtual void GetNetInfoStatistics(NetInfoStatistics& stats) {}
  virtual void GetSendNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) {}
  virtual void GetRecvNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) {}
};

class ViEChannelManager {
 public:
  // Without a transport mode (engines built for the capture and render paths alone) every channel creation
  // is refused.
  ViEChannelManager(int32_t engine_id, int32_t number_of_cores, Clock& clock,
                    std::unique_ptr<ChannelTransportFactory> transport, SocketTransportFactory sockets);
  virtual ~ViEChannelManager();
  ViEChannelManager(const ViEChannelManager&) = delete;
  ViEChannelManager& operator=(const ViEChannelManager&) = delete;

  // Stores the engine's module thread and hands it to the transport mode; once, before any channel exists.
  void SetModuleProcessThread(ProcessThread* thread);
  ProcessThread* module_process_thread() const { return process_thread_; }

  int32_t CreateChannel(int32_t& channel_id, ChannelDataType data_type);
  int32_t UpdateRtpStreamTypePadding(int32_t channel_id, int32_t stream_type) {
    return transport_->UpdateRtpStreamTypePadding(channel_id, stream_type);
  }
  // The transport mode, for the operations that only it answers.
  ChannelTransportFactory& transport_mode() { return *transport_; }
  int32_t CreateChannelFromOriginal(int32_t& channel_id, int32_t original_channel_id);
  int32_t CreateDecChannel(int32_t& channel_id, ChannelDataType data_type);
  // Refuses a channel that owns an encoder (DeleteDecChannel) or one that has no encoder and carries media
  // (DeleteChannel) before anything changes.
  int32_t DeleteChannel(int32_t channel_id);
  int32_t DeleteDecChannel(int32_t channel_id);
  int32_t ConnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel);
  int32_t DisconnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel);
  void GetChannelNum(int32_t* encoder_channels, int32_t* decoder_channels);

  int32_t engine_id() const { return engine_id_; }
  int32_t reserved_value() const { return reserved_value_; }
  void SetReservedValue(int32_t value) { reserved_value_ = value; }

  // Runs fn(channel) under the map lock shared; -1 when the channel does not exist.
  template <class Fn>
  int32_t WithChannel(int32_t channel_id, Fn&& fn);

 private:
  friend class ViEChannelManagerScoped;
  struct Pairing {
    int32_t encoder_channel;
  };

  int32_t TraceIdOf(int32_t channel_id) const;
  ViEChannel* ViEChannelPtr(int32_t channel_id) const;
  ViEEncoder* ViEEncoderPtr(int32_t channel_id) const;
  bool ChannelUsingEncoder(int32_t channel_id) const;
  bool GetFreeChannelId(int32_t& channel_id);
  void ReturnChannelId(int32_t channel_id);
  void UnpairLocked(int32_t encoder_channel, int32_t decoder_channel);
  // Takes the channel (and its encoder when no other id uses it) out of the maps; the caller destroys them
  // after the locks are released.
  struct Removed {
    std::unique_ptr<ViEChannel> channel;
    std::shared_ptr<ViEEncoder> encoder;
    bool decoder = false;
  };
  Removed RemoveLocked(int32_t channel_id);
  void Destroy(Removed removed);
  // The send channel's making once its id is taken, under the map lock.
  int32_t CreateSendChannelLocked(int32_t channel_id, ChannelDataType data_type);
  std::unique_ptr<ViEChannel> NewChannel(int32_t channel_id, bool decoder, ChannelDataType data_type);

  const int32_t engine_id_;
  const int32_t number_of_cores_;
  Clock& clock_;
  std::unique_ptr<ChannelTransportFactory> transport_;
  SocketTransportFactory sockets_;
  ProcessThread* process_thread_ = nullptr;

  mutable ovx_engine::SharedMutex manager_lock_;
  mutable ovx_engine::SharedMutex map_lock_;
  std::array<bool, kMaxChannels> id_free_;
  std::map<int32_t, std::unique_ptr<ViEChannel>> channels_;
  // Several ids may map to one encoder: a channel made from an original channel shares its encoder.
  std::map<int32_t, std::shared_ptr<ViEEncoder>> encoders_;
  std::map<int32_t, Pairing> pairings_;  // decoder channel -> encoder channel
  int32_t reserved_value_ = 0;
};

// Scoped access to channels and encoders by id: the manager lock is held shared while the scope lives, so
// the pointers it hands out stay valid until it ends.
class ViEChannelManagerScoped {
 public:
  explicit ViEChannelManagerScoped(const ViEChannelManager& manager);
  ~ViEChannelManagerScoped();
  ViEChannelManagerScoped(const ViEChannelManagerScoped&) = delete;
  ViEChannelManagerScoped& operator=(const ViEChannelManagerScoped&) = delete;

  ViEChannel* Channel(int32_t channel_id) const;
  ViEEncoder* Encoder(int32_t channel_id) const;
  bool ChannelUsingViEEncoder(int32_t channel_id) const;

 private:
  const ViEChannelManager& manager_;
};

template <class Fn>
int32_t ViEChannelManager::WithChannel(int32_t channel_id, Fn&& fn) {
  std::shared_lock lock(map_lock_);
  ViEChannel* channel = ViEChannelPtr(channel_id);
  if (channel == nullptr) return -1;
  return fn(*channel);
}

}  // namespace ovx_engine
