/*
 * Walks one RTCP datagram with RTCPParserV2 and condenses it into flags and values in an
 * RtcpPacketInfo, while keeping peer timing, round trip and key request state from one datagram to
 * the next. IncomingRtcp() dispatches on the current item, and a handler consumes the entries of
 * its packet and stops on the first item that is not its own. A sender report is stored before its
 * report blocks are handled, since the delay variation is computed from its timestamp. The SSRC
 * setters belong before the first datagram, because a zero SSRC turns off parts of the report
 * handling.
 */
#include "krtp/rtcp/rtcp_receiver.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/mutex.h"

namespace krtp {
namespace {

// A key request is flagged only when more than this many milliseconds have passed since the last
// flagged one of its kind: 17 is too soon, 18 passes.
constexpr uint64_t kKeyRequestGapMs = 17;
constexpr uint32_t kMaxTmmbrEntryBytes = 200 * 8;

}  // namespace

// The sender may be null. Send times then read as 0 and no round trip time is computed.
RtcpReceiver::RtcpReceiver(const Clock& clock, LogContext context, const RtcpSender* sender)
    : clock_(clock), context_(context), sender_(sender) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
}
RtcpReceiver::~RtcpReceiver() { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }

// While this is 0, sender reports are treated like receiver reports and their timestamps are not
// kept.
void RtcpReceiver::SetRemoteSSRC(uint32_t ssrc) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter remoteSsrc 0x%x", ssrc);
  remoteSsrc_ = ssrc;
}

// While this is 0, report blocks update lastBlock_ and maxJitter_ but put nothing in the caller's
// info, and extension blocks are ignored.
void RtcpReceiver::SetSSRC(uint32_t ssrc) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter ssrc 0x%x", ssrc);
  localSsrc_ = ssrc;
}

// Both results are the middle 32 bits of a 64-bit NTP time: seconds 0x12345678 and fraction
// 0x9ABCDEF0 give 0x56789ABC. The lock makes the two times belong to the same sender report.
void RtcpReceiver::GetLastSrInfo(uint32_t* lastSr, uint32_t* arrival) {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  *lastSr = peerNtpSeconds_ << 16 | peerNtpFraction_ >> 16;
  *arrival = arrivalNtpSeconds_ << 16 | arrivalNtpFraction_ >> 16;
}

void RtcpPacketInfo::AddApplicationData(const RTCPParserV2& parser, RtcpPacketInfo& info) {
  const RtcpItem& item = parser.Item();
  if (item.appLength > kRtcpMaxAppData) return;
  std::memcpy(info.appData, item.appData, item.appLength);
  info.appLength = item.appLength;
}

// Returns -1 if the start of the datagram is not acceptable, otherwise 0, even when the walk stops
// early at a bad packet. Flags are only added to info, never cleared, so whatever the caller left
// there remains.
int32_t RtcpReceiver::IncomingRtcp(const uint8_t* datagram, uint32_t length, RtcpPacketInfo& info) {
  // The 1 permits reduced-size RTCP, so a datagram may open with feedback instead of a report.
  RTCPParserV2 parser(datagram, length, 1);
  if (!parser.IsValid()) return -1;
  lastRtcpMs_ = NowMs(clock_);
  RtcpItemType type = parser.Begin();
  // Each handler leaves the parser on the first item it did not take.
  for (;;) {
    switch (type) {
      case kRtcpRr:
      case kRtcpSr:
        HandleReport(parser, info);
        break;
      case kRtcpSdes:
        HandleSdes(parser);
        break;
      case kRtcpBye:
        parser.Iterate();
        break;
      case kRtcpNack:
        HandleNack(parser, info);
        break;
      case kRtcpMcuNack:
        HandleMcuNack(parser, info);
        break;
      case kRtcpPli:
        info.flags |= kRtcpInfoPli;
        parser.Iterate();
        break;
      case kRtcpRpsi:
        // Only the first picture id is kept and later entries are drained. The isEntry test stops
        // at the header of a following RPSI packet, which has the same type. If there is no entry,
        // the parser already stands on the next packet.
        if (parser.Iterate() == kRtcpRpsi && parser.Item().isEntry) {
          info.flags |= kRtcpInfoRpsi;
          info.rpsiPictureId = parser.Item().pictureId;
          while (parser.Iterate() == kRtcpRpsi && parser.Item().isEntry) {
          }
        }
        break;
      case kRtcpRpsiAck:
        if (parser.Iterate() == kRtcpRpsiAck && parser.Item().isEntry) {
          info.flags |= kRtcpInfoRpsiAck;
          info.rpsiAckPictureId = parser.Item().pictureId;
          parser.Iterate();
        }
        break;
      case kRtcpSli:
        // With several entries the picture id of the last one remains.
        while (parser.Iterate() == kRtcpSliItem) {
          info.flags |= kRtcpInfoSli;
          info.sliPictureId = parser.Item().sliPictureId;
        }
        KRTP_LOG_CTX(kLogInfo, context_, "SLIPictureId:%d", info.sliPictureId);
        break;
      case kRtcpTmmbr:
      case kRtcpTmmbn: {
        const bool request = type == kRtcpTmmbr;
        // RemainingBytes() is signed, so it is raised to 0 before the cast, which would make a
        // negative value huge. Above 1600 bytes, room for 200 entries, the entries are read past
        // without being used.
        if (static_cast<uint32_t>(std::max(parser.RemainingBytes(), 0)) > kMaxTmmbrEntryBytes) {
          parser.Iterate();
          while (parser.PacketType() == kRtcpTmmbrItem || parser.PacketType() == kRtcpTmmbnItem) parser.Iterate();
          break;
        }
        const RtcpItemType entry = request ? kRtcpTmmbrItem : kRtcpTmmbnItem;
        while (parser.Iterate() == entry) {
          const RtcpItem& item = parser.Item();
          // A TMMBR entry counts only if it names our SSRC, while TMMBN entries are all taken. The
          // last accepted entry sets the rate.
          if (request && item.tmmbrSsrc != localSsrc_) continue;
          info.flags |= request ? kRtcpInfoTmmbr : kRtcpInfoTmmbn;
          (request ? info.tmmbrKbps : info.tmmbnKbps) = item.tmmbrKbps;
        }
        break;
      }
      case kRtcpFir:
        HandleFir(parser, info);
        break;
      case kRtcpXr:
        HandleXr(parser, info);
        break;
      case kRtcpApp:
        info.flags |= kRtcpInfoApp;
        info.appSubType = parser.Item().appSubType;
        info.appName = parser.Item().appName;
        parser.Iterate();
        break;
      case kRtcpAppData:
        RtcpPacketInfo::AddApplicationData(parser, info);
        parser.Iterate();
        break;
      case kRtcpFir2032: {
        // The kind and the received mark are set for every such request. The gap decides only
        // about the flag given to the caller.
        keyRequestKind_ = kRtcpInfoFir2032;
        fir2032Received_ = 1;
        const uint64_t now = NowMs(clock_);
        if (!fir2032Seen_ || now - lastFir2032Ms_ > kKeyRequestGapMs) {
          fir2032Seen_ = true;
          lastFir2032Ms_ = now;
          info.flags |= kRtcpInfoFir2032;
        }
        parser.Iterate();
        break;
      }
      case kRtcpFb205Fmt5:
        parser.Iterate();
        break;
      default:
        // The end, or an entry met where a packet was due.
        if (nackPending_) {
          info.flags |= kRtcpInfoNack;
          nackPending_ = 0;
        }
        return 0;
    }
    type = parser.PacketType();
  }
}

// Values are taken from the item before the first Iterate(), which overwrites it. An SR counts as
// one only if the remote SSRC is set.
void RtcpReceiver::HandleReport(RTCPParserV2& parser, RtcpPacketInfo& info) {
  const RtcpItem& item = parser.Item();
  const bool sr = parser.PacketType() == kRtcpSr;
  const uint32_t reportCount = item.reportCount;
  info.senderSsrc = item.senderSsrc;
  lastReportMs_ = NowMs(clock_);
  if (sr && remoteSsrc_ != 0) {
    info.flags |= kRtcpInfoSr;
    // Guards the peer and arrival times as one group against GetLastSrInfo(). The scope ends
    // before the report blocks are read.
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    peerNtpSeconds_ = item.ntpSeconds;
    peerNtpFraction_ = item.ntpFraction;
    peerRtpTimestamp_ = item.rtpTimestamp;
    peerPacketCount_ = item.packetCount;
    peerOctetCount_ = item.octetCount;
    GetNtpTime(clock_, &arrivalNtpSeconds_, &arrivalNtpFraction_);
  } else {
    info.flags |= kRtcpInfoRr;
  }
  RtcpItemType type = parser.Iterate();
  while (type == kRtcpReportBlock) {
    HandleReportBlock(parser.Item(), reportCount, info);
    type = parser.Iterate();
  }
  while (type == kRtcpExtensionBlock) {
    const RtcpItem::ExtensionBlock& block = parser.Item().extensionBlock;
    if (localSsrc_ != 0 && block.ssrc == localSsrc_) {
      extension_ = block;
      info.extensionReceived = 1;
      info.extensionField8a = block.field8a;
      info.extensionField4 = block.field4;
      info.extensionField12 = block.field12;
      info.extensionField8b = block.field8b;
    }
    type = parser.Iterate();
  }
}

// RTT and the values for the caller come only from a block about our own SSRC. A lone block about
// another stream still updates lastBlock_ and maxJitter_. Among two or more, foreign blocks are
// dropped at once if our SSRC is set.
void RtcpReceiver::HandleReportBlock(const RtcpItem& item, uint32_t reportCount, RtcpPacketInfo& info) {
  const RtcpItem::ReportBlock& block = item.reportBlock;
  if (localSsrc_ != 0 && reportCount >= 2) {
    if (block.ssrc != localSsrc_) return;
    info.reportSsrc = block.ssrc;
  }
  const uint32_t sendTime = sender_ != nullptr ? sender_->GetSrSendTime(block.lastSr) : 0;
  lastBlock_ = block;
  maxJitter_ = std::max(maxJitter_, block.jitter);
  KRTP_LOG_CTX(kLogDebug, context_, "sr %u %u %u %u", block.ssrc, localSsrc_, sendTime, block.lastSr);
  if (localSsrc_ == 0 || localSsrc_ != block.ssrc) return;
  uint32_t seconds = 0, fraction = 0;
  GetNtpTime(clock_, &seconds, &fraction);
  const uint32_t now = NtpToMs(seconds, fraction);
  // The delay is in units of 1/65536 second. 0x00018000 gives 1 * 1000 + (32768 * 1000 >> 16) =
  // 1500 ms. Splitting it keeps both products within 32 bits.
  const uint32_t dlsrMs = (block.delaySinceLastSr >> 16) * 1000 + (((block.delaySinceLastSr & 0xFFFF) * 1000) >> 16);
  uint16_t rtt = 0;
  if (sendTime != 0) {
    // Time now, less the peer's holding time, less our send time: 10000 - 1500 - 8450 = 50 ms. The
    // unsigned subtraction stays right when the millisecond counters wrap.
    int32_t value = static_cast<int32_t>(now - dlsrMs - sendTime);
    KRTP_LOG_CTX(kLogInfo, context_, "recv sr lr %u,time %u d %u,receiveTimeMS %u rtt %d", block.lastSr, sendTime,
                 dlsrMs, now, value);
    // A measured time is kept within 1 to 65535, because 0 stands for no measurement, both in
    // info.rtt and in the test on minRtt_.
    if (value <= 0) value = 1;
    rtt = static_cast<uint16_t>(std::min(value, 0xFFFF));
    maxRtt_ = std::max(maxRtt_, rtt);
    minRtt_ = minRtt_ == 0 ? rtt : std::min(minRtt_, rtt);
    ++rttCount_;
    lastRtt_ = rtt;
  }
  if (info.flags & kRtcpInfoSr) {
    // The offset mixes clock difference and transit time, so only its rise above the smallest one
    // seen is meaningful. With the minimum at 480, an offset of 530 gives a variation of 50, and
    // one of 470 becomes the new minimum and gives 0.
    const int32_t offset = static_cast<int32_t>(now - NtpToMs(peerNtpSeconds_, peerNtpFraction_));
    minClockOffset_ = std::min(minClockOffset_, offset);
    // The peer's clock may step back by any amount: a variation past 16 bits reads as the largest.
    const uint32_t variation = static_cast<uint32_t>(offset) - static_cast<uint32_t>(minClockOffset_);
    delayVariation_ = static_cast<uint16_t>(std::min<uint32_t>(variation, 0xFFFF));
  } else {
    delayVariation_ = 0;
  }
  info.reportBlockReceived = 1;
  info.fractionLost = block.fractionLost;
  info.rtt = rtt;
  info.lastRtt = lastRtt_;
  info.delayVariation = delayVariation_;
  info.extendedHighestSeq = block.extendedHighestSeq;
  info.cumulativeLost = block.cumulativeLost;
  info.jitter = block.jitter;
}

// The last chunk decides the stored name. A chunk without a round trip time reports 0 and leaves
// the earlier peerRtt_ in place.
void RtcpReceiver::HandleSdes(RTCPParserV2& parser) {
  while (parser.Iterate() == kRtcpSdesChunk) {
    const RtcpItem& item = parser.Item();
    std::memcpy(cname_, item.cname, item.cnameLength);
    cname_[item.cnameLength] = '\0';
    cnameLength_ = item.cnameLength;
    if (item.rtt != 0) peerRtt_ = item.rtt;
  }
}

void RtcpReceiver::HandleNack(RTCPParserV2& parser, RtcpPacketInfo& info) {
  // A generic NACK asks for packets of the stream it names: one about another stream than ours is not ours to
  // answer, and leaves what a NACK about ours in the same compound asked.
  if (parser.Item().mediaSsrc != localSsrc_) {
    KRTP_LOG_CTX(kLogInfo, context_, "NACK for ssrc 0x%x, not ours 0x%x", parser.Item().mediaSsrc, localSsrc_);
    while (parser.Iterate() == kRtcpNackItem) {
    }
    return;
  }
  // Each NACK for our stream starts the list afresh, so the last one in the datagram determines
  // it.
  info.nackCount = 0;
  nackPending_ = 0;
  while (parser.Iterate() == kRtcpNackItem) {
    const RtcpItem& item = parser.Item();
    if (info.nackCount < kMaxNackList) info.nackList[info.nackCount++] = item.nackPid;
    for (uint32_t i = 0; i < 16 && info.nackCount < kMaxNackList; ++i) {
      // Bit i asks for the packet i + 1 after the named one: id 100 with mask 0x0005 lists 100,
      // 101 and 103. The cast wraps, so 65535 is followed by 0.
      if (item.nackBlp & (1u << i)) info.nackList[info.nackCount++] = static_cast<uint16_t>(item.nackPid + 1 + i);
    }
  }
  info.flags |= kRtcpInfoNack;
  if (info.nackCount != 0) nackPending_ = 1;
}

// Bit 0 stands for the first sequence number itself, unlike in a generic NACK: first 1000 with
// bitmap 0x5 lists 1000 and 1002. Sequence 0 is left out. A list that is not empty also raises
// kRtcpInfoNack when the walk ends.
void RtcpReceiver::HandleMcuNack(RTCPParserV2& parser, RtcpPacketInfo& info) {
  info.nackCount = 0;
  nackPending_ = 0;
  const RtcpItem& item = parser.Item();
  for (uint32_t k = 1; k <= 32 && info.nackCount < kMaxNackList; ++k) {
    const uint32_t sequence = item.mcuNackFirst + k - 1;
    if ((item.mcuNackBitmap & (1u << (k - 1))) && sequence != 0) {
      info.nackList[info.nackCount++] = static_cast<uint16_t>(sequence);
    }
  }
  info.flags |= kRtcpInfoMcuNack;
  if (info.nackCount != 0) nackPending_ = 1;
  // Comes last, since item refers to the parser's own storage.
  parser.Iterate();
}

void RtcpReceiver::HandleFir(RTCPParserV2& parser, RtcpPacketInfo& info) {
  keyRequestKind_ = kRtcpInfoFir;
  firReceived_ = 1;
  while (parser.Iterate() == kRtcpFirItem) {
    const RtcpItem& item = parser.Item();
    // A repeated sequence number is the same request sent again. lastFirSeq_ changes only when a
    // request is accepted, so one refused for the gap can still pass later: 5 accepted at 100 ms,
    // 6 refused at 110, 6 accepted at 120.
    if (item.firSequence == lastFirSeq_) continue;
    const uint64_t now = NowMs(clock_);
    if (firSeen_ && now - lastFirMs_ <= kKeyRequestGapMs) continue;
    firSeen_ = true;
    lastFirMs_ = now;
    lastFirSeq_ = item.firSequence;
    info.flags |= kRtcpInfoFir;
  }
}

void RtcpReceiver::HandleXr(RTCPParserV2& parser, RtcpPacketInfo& info) {
  // Packet header and block share the type, so isEntry ends the loop at the next XR packet. With
  // several blocks the last one is what the caller gets.
  while (parser.Iterate() == kRtcpXr && parser.Item().isEntry) {
    const RtcpItem& item = parser.Item();
    info.flags |= kRtcpInfoXrLossRle;
    info.xrBeginSeq = item.xrBeginSeq;
    info.xrEndSeq = item.xrEndSeq;
    info.xrChunkLength = item.xrChunkLength;
    std::memcpy(info.xrChunks, item.xrChunks, item.xrChunkLength);
  }
}

}  // namespace krtp
