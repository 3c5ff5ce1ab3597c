/*
 * Declares both halves of RTCP reception. RtcpPacketInfo carries the outcome of one IncomingRtcp
 * call to the caller, while RtcpReceiver's members hold what must last until the next call. The
 * private handlers are handed the same kind of parser by reference, so they can advance it through
 * the packet. The RtcpSender pointer is const: sent reports can be looked up through it, but no
 * request can be queued.
 */
#pragma once
// The per-stream RTCP reader: walks each received compound packet, keeps what spans packets (the peer's
// last sender report, report values, round trip, key-frame request history), and says in a
// RtcpPacketInfo what this packet asked for or reported.
#include <cstdint>
#include <mutex>

#include "krtp/base/krtp_base.h"
#include "krtp/rtcp/rtcp_parser.h"
#include "krtp/rtcp/rtcp_sender.h"
#include "system_wrappers/mutex.h"

namespace krtp {

// Each value is a single bit, so one compound packet can raise several: a sender report with a
// NACK is 0x2 | 0x20 = 0x22. A new kind needs a bit not used here.
enum RtcpInfoFlag : uint32_t {
  kRtcpInfoSr = 0x2,
  kRtcpInfoRr = 0x4,
  kRtcpInfoPli = 0x10,
  kRtcpInfoNack = 0x20,
  kRtcpInfoFir = 0x40,
  kRtcpInfoTmmbr = 0x80,
  kRtcpInfoTmmbn = 0x100,
  kRtcpInfoApp = 0x800,
  kRtcpInfoSli = 0x4000,
  kRtcpInfoRpsi = 0x8000,
  kRtcpInfoFir2032 = 0x10000,
  kRtcpInfoMcuNack = 0x20000,
  kRtcpInfoRpsiAck = 0x40000,
  kRtcpInfoXrLossRle = 0x100000,
};

constexpr uint32_t kMaxNackList = 256;

// All fields start at zero, which is also a possible reading for values such as fractionLost, so a
// zero alone does not show that anything was reported.
struct RtcpPacketInfo {
  uint32_t flags = 0;
  uint32_t senderSsrc = 0;
  uint32_t reportSsrc = 0;
  uint16_t nackList[kMaxNackList] = {};
  uint16_t nackCount = 0;
  uint8_t appSubType = 0;
  uint32_t appName = 0;
  uint8_t appData[kRtcpMaxAppData] = {};
  uint16_t appLength = 0;
  uint32_t reportBlockReceived = 0;
  uint8_t fractionLost = 0;
  uint16_t lastRtt = 0;
  uint16_t delayVariation = 0;
  uint16_t rtt = 0;
  uint32_t extendedHighestSeq = 0;
  uint32_t cumulativeLost = 0;
  uint32_t jitter = 0;
  uint32_t extensionReceived = 0;
  uint8_t extensionField8a = 0;
  uint8_t extensionField4 = 0;
  uint16_t extensionField12 = 0;
  uint8_t extensionField8b = 0;
  uint8_t sliPictureId = 0;
  uint32_t rpsiPictureId = 0;
  uint32_t rpsiAckPictureId = 0;
  uint32_t tmmbrKbps = 0;
  uint32_t tmmbnKbps = 0;
  uint16_t xrBeginSeq = 0;
  uint16_t xrEndSeq = 0;
  uint16_t xrChunkLength = 0;
  uint8_t xrChunks[kRtcpMaxAppData] = {};

  static void AddApplicationData(const RTCPParserV2& parser, RtcpPacketInfo& info);
};

class RtcpReceiver {
 public:
  RtcpReceiver(const Clock& clock, LogContext context, const RtcpSender* sender);
  ~RtcpReceiver();

  int32_t IncomingRtcp(const uint8_t* datagram, uint32_t length, RtcpPacketInfo& info);
  void SetRemoteSSRC(uint32_t ssrc);
  void SetSSRC(uint32_t ssrc);
  // The LSR of the next report block and the middle 32 bits of the local NTP time at which it arrived.
  void GetLastSrInfo(uint32_t* lastSr, uint32_t* arrival);
  uint32_t GetKeyRequestKind() const { return keyRequestKind_; }
  // Resets the counts and the kind only. lastFirSeq_, the seen marks and the times stay, so the
  // history of earlier requests survives the clearing.
  void ClearKeyRequests() {
    firReceived_ = 0;
    fir2032Received_ = 0;
    keyRequestKind_ = 0;
  }
  uint32_t firReceived() const { return firReceived_; }
  uint16_t lastRtt() const { return lastRtt_; }
  uint32_t peerRtt() const { return peerRtt_; }

 private:
  void HandleReport(RTCPParserV2& parser, RtcpPacketInfo& info);
  void HandleReportBlock(const RtcpItem& item, uint32_t reportCount, RtcpPacketInfo& info);
  // Gets no RtcpPacketInfo, so its findings can stay only in the receiver itself.
  void HandleSdes(RTCPParserV2& parser);
  void HandleNack(RTCPParserV2& parser, RtcpPacketInfo& info);
  void HandleMcuNack(RTCPParserV2& parser, RtcpPacketInfo& info);
  void HandleFir(RTCPParserV2& parser, RtcpPacketInfo& info);
  void HandleXr(RTCPParserV2& parser, RtcpPacketInfo& info);

  // Held by reference, so the Clock must outlive the receiver.
  const Clock& clock_;
  LogContext context_;
  const RtcpSender* sender_;
  ovx_engine::Mutex lock_;
  uint32_t remoteSsrc_ = 0;
  uint32_t localSsrc_ = 0;
  uint64_t lastRtcpMs_ = 0;
  uint64_t lastReportMs_ = 0;
  // A FIR sequence number has 8 bits, so this start value equals none of them, not even 0.
  uint32_t lastFirSeq_ = 0xFFFFFFFF;
  uint64_t lastFirMs_ = 0;
  uint64_t lastFir2032Ms_ = 0;
  bool firSeen_ = false;
  bool fir2032Seen_ = false;
  RtcpItem::ReportBlock lastBlock_;
  uint32_t maxJitter_ = 0;
  uint16_t lastRtt_ = 0, minRtt_ = 0, maxRtt_ = 0;
  uint32_t rttCount_ = 0;
  uint16_t delayVariation_ = 0;
  // Starts at the largest int32_t, so that a first measured offset can lower it.
  int32_t minClockOffset_ = 0x7FFFFFFF;
  RtcpItem::ExtensionBlock extension_;
  // The extra byte leaves room for a terminating zero after a CNAME of full length.
  char cname_[kRtcpMaxCname + 1] = {};
  uint32_t cnameLength_ = 0;
  uint32_t peerRtt_ = 0;
  uint32_t peerNtpSeconds_ = 0, peerNtpFraction_ = 0, peerRtpTimestamp_ = 0, peerPacketCount_ = 0, peerOctetCount_ = 0;
  uint32_t arrivalNtpSeconds_ = 0, arrivalNtpFraction_ = 0;
  uint32_t firReceived_ = 0;
  uint32_t fir2032Received_ = 0;
  uint32_t keyRequestKind_ = 0;
  uint32_t nackPending_ = 0;
};

}  // namespace krtp
