#pragma once
// What both FEC schemes share: the redundancy rate chosen from the measured network, the per-frame plan
// that tells the packetiser how to cut each unit, the grouping of media packets, and the decoder base.
// Media packets are never delayed or changed: the encoder only adds FEC packets.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "krtp/krtp_interface.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/raw_packet.h"

namespace krtp {

constexpr uint32_t kMaxGroupPackets = 24;  // media packets a frame group holds before it is split
constexpr uint32_t kMaxSec3Fec = 12;

struct FecNetworkStatus {
  uint32_t bitrate = 0;   // kbit/s
  uint32_t lossRate = 0;  // percent
  uint32_t rtt = 0;       // ms
  uint64_t nowMs = 0;
};

// What a decoder learns from one FEC packet.
struct FecGroupInfo {
  uint32_t isFec = 0;
  uint32_t infoValid = 0;
  uint16_t firstSn = 0;
  uint16_t lastSn = 0;
  uint32_t mediaCount = 0;
  uint32_t groupSeq = 0;
  uint32_t fecCount = 0;
  uint32_t parityCount = 0;
  uint8_t reinitWindow = 0;
  uint8_t prevM = 0;
  uint8_t prevK = 0;
  uint32_t lastDecodedTs = 0;
  uint8_t groupIndex = 0;
  uint32_t needDecode = 0;  // set by the jitter buffer: the group holds enough packets to decode now
};

class FecEncBase {
 public:
  static std::unique_ptr<FecEncBase> Create(int32_t fecType, uint32_t streamSlot, LogContext context,
                                            const Clock& clock);
  virtual ~FecEncBase();

  void SetPacketDeliverCallback(PacketDeliverCallback* callback) { deliverCallback_ = callback; }
  void SetBufferPool(BufferPool* pool) { bufferPool_ = pool; }
  void SetCodecType(uint32_t codecType);
  void SetFecType(uint32_t fecType, uint32_t enableArq);
  void SetFecInfo(uint32_t redRate, bool isInit, uint32_t enableMulti, uint32_t protectRef);
  void SetMaxDivideLength(uint32_t bytes);
  void SetPacketSource(uint32_t source);

  int32_t CalcFecInfo(const KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, FecInfo& plan, bool ltrf);
  void UpdateNetworkStatus(const FecNetworkStatus& status, uint32_t* redRate);
  void InputPacket(BufferWrapper* packet);
  // Ends the open group: its FEC goes out now, in the current codec's framing and on the current payload
  // type, and the next group starts a window of its own. Called before the codec or the payload type
  // changes, so that no FEC packet protects packets of two codecs: the peer would rebuild a lost one under
  // the other's payload type, into the other's decoder.
  void EndGroup();

  uint32_t redRate() const { return redRate_; }
  uint32_t pktNum() const { return pktNum_; }
  uint32_t fecNum() const { return fecNum_; }
  uint32_t groupCount() const { return groupCount_; }

 protected:
  FecEncBase(uint32_t fecType, uint32_t streamSlot, LogContext context, const Clock& clock);
  // Builds and delivers the FEC packets of one complete group.
  virtual void InputFrame(PacketList& packets, uint32_t priority, uint32_t groupIndex) = 0;
  // Takes an FEC packet from the pool, stamped from the group's last media packet.
  PacketRef NewFecPacket(const RtpPacket& last);
  void Deliver(PacketList& fecPackets);

  PacketDeliverCallback* deliverCallback_ = nullptr;
  BufferPool* bufferPool_ = nullptr;
  uint32_t streamSlot_;
  LogContext context_;
  const Clock& clock_;
  uint32_t enableMulti_ = 0;
  uint32_t fecNum_ = 0;
  uint32_t pktNum_ = 0;
  uint32_t remaining_ = 0;
  uint32_t count_ = 0;
  uint32_t pktLen_ = 0;
  float adjLoss_ = 0;
  uint8_t historyDepth_ = 0;
  uint32_t codecType_ = kKrtpCodecH265;
  PacketList packets_;
  float lossHistory_[11] = {};
  uint32_t redRate_ = 0;
  uint32_t heldRate_ = 0;
  uint64_t heldRateTimeMs_ = 0;
  uint32_t calRedRate_ = 0;
  uint32_t heldCalRate_ = 0;
  uint64_t heldCalRateTimeMs_ = 0;
  uint32_t maxDivideLen_ = 1350;
  uint32_t multiState_ = 0;
  uint32_t multiPending_ = 0;
  FecNetworkStatus networkStatus_;
  uint32_t fecType_;
  uint32_t enableArq_ = 0;
  uint32_t protectRef_ = 0;
  uint16_t lossCount_ = 0;
  uint8_t groupCount_ = 0;
  uint8_t groupIndex_ = 0;
  uint32_t avgFrameLength_ = 0;
  uint32_t packetSource_ = 0;
  uint32_t rtt_ = 0;
  bool restartWindow_ = false;  // the next group may not build on those before it

 private:
  void CalcRsRedRate(uint32_t rtt, uint32_t lossPct);
  void CalcRersRedRate(float lossEst, uint32_t rtt, uint16_t bitrate);
  void SmoothRedRate(uint32_t rtt, uint64_t nowMs);
  int32_t CalcPktLen(const std::vector<NalInfo>& nals, uint32_t* maxPayload, uint32_t* counts, uint32_t target,
                     uint32_t* total, uint32_t* maxNal);
  int32_t CalcRsInfo(const KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, FecInfo& plan, bool ltrf,
                     uint32_t* total);
  int32_t CalcRersInfo(const KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, FecInfo& plan, uint32_t* total);
  void CalcMultiFrameInfo(const KrtpFrameInfo& frame, uint32_t total, FecInfo& plan);
  void CalcFullGroup(FecInfo& plan);
  void CloseGroup(uint32_t priority, uint32_t groupIndex);
};

class FecDecBase {
 public:
  static std::unique_ptr<FecDecBase> Create(int32_t fecType, uint32_t streamSlot);
  virtual ~FecDecBase();

  // Rebuilds what it can of a group's lost packets into `recovered`; 0, -1, or -10 when the output must be
  // dropped.
  virtual int32_t Process(PacketList& received, PacketList& recovered, FecGroupInfo& info) = 0;
  // Classifies a received packet: fills `info` for an FEC packet of this scheme. -1 for a packet that
  // claims to be one but is malformed: it takes no part in recovery. The jitter buffer classifies a packet
  // before it knows whether it keeps it (a refused or too-old packet is classified too), so this keeps no
  // state of the decoder; it may rewrite only the packet itself.
  virtual int32_t UpdateFecInfo(uint8_t* bytes, uint32_t* length, RtpPacket& packet, FecGroupInfo& info) = 0;
  // Whether the next group, with 24 - `present` media packets missing and `parity` FEC packets received,
  // could be rebuilt with the window held.
  virtual uint8_t CanRecover(int32_t present, int32_t parity) = 0;

  void SetBufferPool(BufferPool* pool) { bufferPool_ = pool; }
  void SetCodecType(uint32_t codecType);
  void SetFecInfo(uint32_t protectRefTs);

 protected:
  explicit FecDecBase(uint32_t streamSlot) : streamSlot_(streamSlot) {}

  BufferPool* bufferPool_ = nullptr;
  uint32_t codecType_ = kKrtpCodecH264;
  uint32_t protectRefTs_ = 0;
  uint32_t streamSlot_;
};

// The packet whose header a rebuilt media packet of `timestamp` copies: a held media packet of the same
// frame, whose header extension (reference, long-term reference flags, layer, orientation) is the lost
// packet's own, else `fallback`. A header taken from another frame would name that frame's reference,
// and the rebuilt frame would wait for a reference it does not have.
const RtpPacket& HeaderModel(const PacketList& held, uint32_t timestamp, const RtpPacket& fallback);

// A rebuilt FEC packet: the copied header and a short SEI of the stream's codec that is no FEC unit, so the
// frame sees its sequence number filled.
void WriteFecStub(RtpPacket& packet, uint32_t headerLength, uint32_t codecType);

}  // namespace krtp
