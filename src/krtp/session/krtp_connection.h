#pragma once
// One transport towards the peer: up to 64 streams, routing of received datagrams to them by SSRC, the
// pacer their packets leave through, the receive-side bandwidth estimator and the learned bandwidth step,
// and the pool of packet records they all share.
//
// Threads: the process thread (ProcessInternalEvent, and through the pacer EnqueueNackPacket), receive
// threads (InputRtpPacket), encoder and decoding threads through the streams, the API thread for the
// setters and for creating and deleting streams. The map lock (reader-writer) keeps a stream alive while
// a shared holder works on it; it comes before any stream lock, and is never held exclusively while a
// stream lock is taken. Creating, deleting and re-addressing streams is serialised by the slot lock, so
// the pacer and a stream can be told of a change after the map lock is released.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "krtp/krtp_interface.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/session/components.h"
#include "krtp/session/krtp_stream.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/shared_mutex.h"

namespace krtp {

class KrtpConnectionImpl final : public KrtpConnection,
                                 public ConnectionProcessCallback,
                                 public NackPacketEnqueueCallback,
                                 public BweChangedCallback {
 public:
  KrtpConnectionImpl(uint32_t connectionId, int32_t direction, const Clock& clock,
                     const KrtpComponentFactory& components);
  ~KrtpConnectionImpl() override;
  KrtpConnectionImpl(const KrtpConnectionImpl&) = delete;
  KrtpConnectionImpl& operator=(const KrtpConnectionImpl&) = delete;

  // KrtpConnection
  int32_t SetBweParams(const KrtpBweParams& params) override;
  int32_t InputBweRlData(const uint8_t* data, uint32_t length) override;
  int32_t SetRlModel(const uint8_t* model, uint32_t length) override;
  int32_t SetPacingParams(const KrtpPacingParams& params) override;
  int32_t SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& params) override;
  KrtpStream* CreateStream(uint32_t streamId, const KrtpStreamConfig& config) override;
  KrtpStream* CreateDefaultStream(uint32_t streamId) override;
  int32_t DeleteStream(KrtpStream* stream) override;
  int32_t InputRtpPacket(KrtpStream* stream, const KrtpInputPacket& packet) override;
  int32_t RegisterOutputCallback(ConnectionOutputCallback* callback) override;
  void RegisterEventCallback(const KrtpEventMask& mask, ConnectionNotifyCallback* callback) override;
  void ProcessInternalEvent(KrtpStream* stream, uint32_t mask) override;
  int32_t GetSendNetInfoStatistics(KrtpSendNetInfo& info) override;
  int32_t GetRecvNetInfoStatistics(KrtpRecvNetInfo& info) override;
  // Every store the connection and its streams fill, for watching a long call.
  void GetHoldings(KrtpHoldings& holdings);

  // ConnectionProcessCallback
  void InputPacket(BufferWrapper* packet) override;
  void EnqueuePacket(BufferWrapper* packet) override;
  void SendPacketDirectly(BufferWrapper* packet) override;
  void UpdateStreamMap(KrtpStreamImpl* stream, const KrtpSsrcPair& pair) override;
  void SetStreamBandwidth(uint32_t slot, uint32_t kbps) override;
  void ClearStreamCache(uint32_t slot, bool clearCache, bool clearStream) override;
  void SetStreamPriority(uint32_t slot, int32_t priority, bool isMain) override;
  void GetStreamStatistics(uint32_t slot, PacerStreamRates& rates, PacerStreamFrames& frames) override;
  // NackPacketEnqueueCallback
  void EnqueueNackPacket(BufferWrapper* packet) override;
  // BweChangedCallback
  void OnBweChanged(uint32_t bandwidth) override;
  void OnRlBweParamPrepared(const uint8_t* block) override;

 private:
  KrtpStream* CreateStreamWith(uint32_t streamId, const KrtpStreamConfig* config);
  KrtpStreamImpl* FindTarget(KrtpStream* given, const std::map<uint32_t, KrtpStreamImpl*>& map, uint32_t key) const;
  bool Holds(const KrtpStreamImpl* stream) const;
  // The stream a caller's handle names, found by comparing addresses only.
  KrtpStreamImpl* Find(const KrtpStream* handle) const;
  void EraseFromMaps(const KrtpStreamImpl* stream);
  // Without a pacer a packet goes out the moment it is handed over.
  void SendNow(BufferWrapper* packet, bool direct, bool retransmission);
  void LearnSsrc(KrtpStreamImpl* stream, uint32_t ssrc);

  const uint32_t connectionId_;
  const int32_t direction_;
  const Clock& clock_;
  const KrtpComponentFactory& components_;
  const LogContext context_;
  int32_t pacing_ = 0;

  BufferPool pool_;  // destroyed last: every component's packets go back to it
  ovx_engine::Mutex slotLock_;
  mutable ovx_engine::SharedMutex mapLock_;
  std::map<uint32_t, KrtpStreamImpl*> rtpMap_;
  std::map<uint32_t, KrtpStreamImpl*> rtcpMap_;
  std::vector<KrtpStreamImpl*> streams_;
  std::unique_ptr<KrtpStreamImpl> slots_[kMaxStreams];
  // The streams by slot for storing sent packets. Its lock is held only around that store, which takes
  // no other lock but the store's own, so the pacer may call in while holding its lock, and a stream may
  // send while holding its own.
  ovx_engine::Mutex sentStoreLock_;
  KrtpStreamImpl* sentStore_[kMaxStreams] = {};

  std::unique_ptr<PacingSenderInterface> pacer_;
  std::unique_ptr<BandwidthEstimatorInterface> estimator_;
  std::unique_ptr<RlInferInterface> rlInfer_;
  bool rlEnabled_ = false;
  ovx_engine::Mutex outputLock_;
  ConnectionOutputCallback* output_ = nullptr;
  ConnectionNotifyCallback* notify_ = nullptr;
  KrtpEventMask eventMask_;
  std::atomic<uint64_t> recvBytes_{0};
  std::atomic<uint32_t> recvPackets_{0};
};

}  // namespace krtp
