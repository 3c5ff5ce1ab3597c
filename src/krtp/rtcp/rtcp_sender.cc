/*
 * Collects RTCP requests as pending flags with their values and serialises them into one compound
 * packet. The setters only store and raise a flag; BuildRtcp then calls the Write functions in a
 * fixed order, each appending at the shared offset pos and returning 0 or kFull. Requests that
 * find no room keep their flag for the next build. Sent report times are kept so that
 * GetSrSendTime can match a peer's echo later. Nothing here takes a lock, so callers must
 * serialise their use of one sender.
 */
#include "krtp/rtcp/rtcp_sender.h"

#include <algorithm>
#include <cstring>

namespace krtp {
namespace {

constexpr uint8_t kPtSr = 200;
constexpr uint8_t kPtRr = 201;
constexpr uint8_t kPtSdes = 202;
constexpr uint8_t kPtRtpFb = 205;
constexpr uint8_t kPtPsFb = 206;
constexpr uint8_t kPtXr = 207;
constexpr uint32_t kFirMinRequestGapMs = 100;
constexpr uint32_t kFirRepeatMs = 3;  // a FIR built again within this is not written
constexpr uint32_t kFirNewSequenceMs = 17;

// Room each packet needs before it is written; a compound stops short of 1500 bytes.
constexpr uint32_t kSrRoom = 60, kRrRoom = 40, kSdesRoom = 12, kFirRoom = 20, kTmmbnRoom = 20, kRpsiRoom = 24,
                   kRpsiAckRoom = 16, kNackRoom = 16, kNackEntryRoom = 4;

// Writers call this before changing anything, so a kFull at that point leaves the buffer, the
// report history and the FIR sequence number as they were.
bool Fits(uint32_t pos, uint32_t size) { return pos + size < kRtpPacketBytes; }

}  // namespace

RtcpSender::RtcpSender(const Clock& clock, LogContext context) : clock_(clock), context_(context) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
}
RtcpSender::~RtcpSender() { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }

void RtcpSender::SetLocalSsrc(uint32_t ssrc) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter ssrc 0x%x", ssrc);
  localSsrc_ = ssrc;
}

void RtcpSender::SetRemoteSsrc(uint32_t ssrc) {
  KRTP_LOG_CTX(kLogInfo, context_, "remoteSsrc 0x%x", ssrc);
  remoteSsrc_ = ssrc;
}

// hasReportBlock_ is separate from sendRr_ because BuildRtcp also raises sendRr_ by itself, and
// that filler report must go out without a block.
void RtcpSender::SendRrBlockInfo(const ReportBlockInfo& info) {
  reportBlock_ = info;
  sendRr_ = 1;
  hasReportBlock_ = 1;
}

void RtcpSender::SetNackList(const std::vector<uint16_t>& list) {
  nackList_.assign(list.begin(), list.end());
  sendNack_ = 1;
}

// Dropped requests do not move lastFirRequestMs_, so a steady stream still gets through: of
// requests at 0, 60 and 120 ms the first and last count. firRequested_ lets the very first one
// pass whatever the clock reads.
void RtcpSender::RequestFir() {
  const uint64_t now = NowMs(clock_);
  if (firRequested_ && now - lastFirRequestMs_ <= kFirMinRequestGapMs) return;
  firRequested_ = true;
  lastFirRequestMs_ = now;
  sendFir_ = 1;
}

void RtcpSender::SetTmmbn(uint32_t kbps) {
  tmmbnKbps_ = kbps;
  sendTmmbn_ = 1;
}

// Zero stands for no picture, as BuildRtcp also assumes. Repeating the current id changes nothing,
// so it does not restart an acknowledged request.
void RtcpSender::SetRpsi(uint32_t pictureId) {
  if (pictureId == 0 || pictureId == rpsiPictureId_) return;
  rpsiPictureId_ = pictureId;
  sendRpsi_ = 1;
}

void RtcpSender::SendRpsiAck(uint32_t pictureId) {
  rpsiAckPictureId_ = pictureId;
  sendRpsiAck_ = 1;
}

void RtcpSender::SetPktBitList(uint16_t beginSeq, uint16_t endSeq, const uint8_t (&bits)[kXrBitListBytes]) {
  // Both ends are included and the mask handles wrap-around: 65530 to 5 is 12 packets.
  const uint32_t count = static_cast<uint32_t>(SeqDiff16(endSeq, beginSeq) + 1) & 0xFFFF;
  // Fifteen packets to a 16-bit chunk.
  const uint32_t rest = count % 15;
  // 20 packets need one full chunk and a rest of 5, so 3 bytes, which WriteXr rounds up to 4. The
  // cap below keeps its reads inside bitList_.
  uint32_t bytes = 2 * (count / 15) + (rest == 0 ? 0 : rest <= 6 ? 1 : 2);
  bytes = std::min(bytes, kXrBitListBytes);
  xrChunkBytes_ = static_cast<uint16_t>(bytes);
  xrBeginSeq_ = beginSeq;
  xrEndSeq_ = endSeq;
  std::memcpy(bitList_, bits, kXrBitListBytes);
  sendXr_ = 1;
}

// An unacknowledged RPSI is not counted: its repeats ride along with other requests but never
// cause a packet themselves.
bool RtcpSender::HasPendingRtcp() const {
  return sendSr_ || sendRr_ || sendNack_ || sendFir_ || sendTmmbn_ || sendRpsi_ || sendRpsiAck_ || sendXr_;
}

uint32_t RtcpSender::GetSrSendTime(uint32_t lsr) const {
  if (lsr == 0 || srKey_[0] == 0) return 0;
  // Newest first; a report pushed out by kSrHistory later ones is no longer found.
  for (uint32_t i = 0; i < kSrHistory; ++i) {
    if (srKey_[i] == lsr) return srTimeMs_[i];
  }
  return 0;
}

void RtcpSender::WriteReportBlock(uint8_t* d, uint32_t& pos) {
  uint8_t* b = d + pos;
  PutU32(b, remoteSsrc_);
  b[4] = reportBlock_.fractionLost;
  PutU24(b + 5, reportBlock_.cumulativeLost & 0xFFFFFF);
  PutU32(b + 8, reportBlock_.extendedHighestSeq);
  // Milliseconds become 90 kHz timestamp units: 5 ms is 450.
  PutU32(b + 12, reportBlock_.jitterMs * 90);
  PutU32(b + 16, reportBlock_.lastSr);
  PutU32(b + 20, reportBlock_.delaySinceLastSr);
  pos += 24;
}

int32_t RtcpSender::WriteSr(uint8_t* d, uint32_t& pos) {
  if (!Fits(pos, kSrRoom)) return kFull;
  uint32_t seconds = 0, fraction = 0;
  GetNtpTime(clock_, &seconds, &fraction);
  // Shifts both histories one place to free index 0. The ranges overlap, so the copy has to run
  // from the back, and both arrays must move together to keep key and time paired.
  std::copy_backward(srKey_.begin(), srKey_.end() - 1, srKey_.end());
  std::copy_backward(srTimeMs_.begin(), srTimeMs_.end() - 1, srTimeMs_.end());
  // The middle 32 bits of the NTP time, which the peer returns as LSR: seconds 0x12345678 and
  // fraction 0x9ABCDEF0 give 0x56789ABC.
  srKey_[0] = seconds << 16 | fraction >> 16;
  srTimeMs_[0] = NtpToMs(seconds, fraction);
  const uint32_t start = pos;
  uint8_t* p = d + pos;
  p[0] = 0x80;
  p[1] = kPtSr;
  PutU32(p + 4, localSsrc_);
  PutU32(p + 8, seconds);
  PutU32(p + 12, fraction);
  // The same instant on a 90 kHz clock. The fraction is turned into tenths of a millisecond, so
  // half a second gives 5000, times 9 is 45000; overflow wraps like any RTP timestamp.
  PutU32(p + 16, 9 * (seconds * 10000 + fraction / 429496));
  PutU32(p + 20, packetCount_);
  PutU32(p + 24, octetCount_);
  pos += 28;
  KRTP_LOG_CTX(kLogDebug, context_, "m_lastSendRepor %u ntpSec %u NtpFrac %u", srKey_[0], seconds, fraction);
  if (remoteSsrc_ != 0) {
    WriteReportBlock(d, pos);
    // The report count sits in the low five bits of the first byte.
    p[0] += 1;
  }
  // RTCP length is in 32-bit words minus one: 52 bytes with a block give 12.
  PutU16(p + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
  return 0;
}

int32_t RtcpSender::WriteRr(uint8_t* d, uint32_t& pos, bool withBlock) {
  if (!Fits(pos, kRrRoom)) return kFull;
  const uint32_t start = pos;
  uint8_t* p = d + pos;
  p[0] = 0x80;
  p[1] = kPtRr;
  PutU32(p + 4, localSsrc_);
  pos += 8;
  if (withBlock) {
    WriteReportBlock(d, pos);
    p[0] += 1;
  }
  PutU16(p + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
  return 0;
}

int32_t RtcpSender::WriteSdes(uint8_t* d, uint32_t& pos) {
  const uint32_t cnameLength = static_cast<uint32_t>(std::strlen(cname_));
  if (!Fits(pos, kSdesRoom + cnameLength)) return kFull;
  uint8_t* p = d + pos;
  p[0] = 0x81;
  p[1] = kPtSdes;
  PutU32(p + 4, localSsrc_);
  p[8] = 1;
  p[9] = static_cast<uint8_t>(cnameLength);
  std::memcpy(p + 10, cname_, cnameLength);
  // One zero item ends the chunk, and zeros pad it to 32 bits.
  const uint32_t used = 10 + cnameLength;
  // Gives 1 to 4, never 0, so the end item is present even when the text ends on a word boundary.
  // A 3-character name uses 13 bytes, gets 3 zeros and fills 16.
  const uint32_t zeros = 4 - used % 4;
  std::memset(p + used, 0, zeros);
  const uint32_t total = used + zeros;
  PutU16(p + 2, static_cast<uint16_t>(total / 4 - 1));
  pos += total;
  return 0;
}

int32_t RtcpSender::WriteFir(uint8_t* d, uint32_t& pos) {
  const uint32_t now = static_cast<uint32_t>(NowMs(clock_));
  const uint32_t elapsed = now - lastFirSeqTimeMs_;
  // Returning 0 here also lets BuildRtcp drop the request, since the FIR just written serves it.
  if (elapsed < kFirRepeatMs) return 0;
  if (!Fits(pos, kFirRoom)) return kFull;
  // Only a new number moves the time, so repeats are measured from its first use: builds at 0, 10
  // and 20 ms carry n, n and n+1. The peer can thus tell a repeat from a new request.
  if (elapsed >= kFirNewSequenceMs) {
    ++firSeqNr_;
    lastFirSeqTimeMs_ = now;
  }
  uint8_t* p = d + pos;
  p[0] = 0x84;
  p[1] = kPtPsFb;
  PutU16(p + 2, 4);
  PutU32(p + 4, localSsrc_);
  PutU32(p + 8, 0);
  PutU32(p + 12, remoteSsrc_);
  p[16] = firSeqNr_;
  p[17] = p[18] = p[19] = 0;
  pos += 20;
  return 0;
}

int32_t RtcpSender::WriteTmmbn(uint8_t* d, uint32_t& pos) {
  if (!Fits(pos, kTmmbnRoom)) return kFull;
  // The value echoes the peer's request, so its bit rate can be far past 32 bits.
  const uint64_t bitrate = uint64_t{tmmbnKbps_} * 1000;
  // Finds the smallest shift that brings the rate into 17 bits. 2000 kbps is 2000000, which needs
  // exponent 4 and leaves mantissa 125000; bits shifted out round the rate down.
  uint32_t exponent = 0;
  while (exponent < 32 && bitrate > (0x1FFFFull << exponent)) ++exponent;
  const auto mantissa = static_cast<uint32_t>(bitrate >> exponent);
  uint8_t* p = d + pos;
  p[0] = 0x84;
  p[1] = kPtRtpFb;
  PutU16(p + 2, 4);
  PutU32(p + 4, localSsrc_);
  PutU32(p + 8, 0);
  PutU32(p + 12, remoteSsrc_);
  // Six exponent bits, then the mantissa split 2, 8 and 7; the remaining nine bits, the overhead,
  // stay zero.
  p[16] = static_cast<uint8_t>(exponent << 2 | ((mantissa >> 15) & 3));
  p[17] = static_cast<uint8_t>(mantissa >> 7);
  p[18] = static_cast<uint8_t>((mantissa & 0x7F) << 1);
  p[19] = 0;
  pos += 20;
  KRTP_LOG_CTX(kLogInfo, context_, "Send TMMBN %d", static_cast<int>(tmmbnKbps_));
  return 0;
}

int32_t RtcpSender::WriteRpsi(uint8_t* d, uint32_t& pos, uint8_t format, uint32_t pictureId) {
  if (!Fits(pos, format == 3 ? kRpsiRoom : kRpsiAckRoom)) return kFull;
  uint8_t* p = d + pos;
  p[0] = static_cast<uint8_t>(0x80 | format);
  p[1] = kPtPsFb;
  PutU16(p + 2, 3);
  PutU32(p + 4, localSsrc_);
  PutU32(p + 8, remoteSsrc_);
  PutU32(p + 12, pictureId);
  pos += 16;
  return 0;
}

int32_t RtcpSender::WriteXr(uint8_t* d, uint32_t& pos) {
  // Rounded up to whole words, at most 300, so the pairwise reads below stay within bitList_.
  const uint32_t chunkBytes = (xrChunkBytes_ + 3u) & ~3u;
  const uint32_t size = 8 + 12 + chunkBytes;
  if (!Fits(pos, size)) return kFull;
  uint8_t* p = d + pos;
  p[0] = 0x80;
  p[1] = kPtXr;
  PutU16(p + 2, static_cast<uint16_t>(size / 4 - 1));
  PutU32(p + 4, localSsrc_);
  p[8] = 1;
  p[9] = 0;
  PutU16(p + 10, static_cast<uint16_t>((12 + chunkBytes) / 4 - 1));
  PutU32(p + 12, remoteSsrc_);
  PutU16(p + 16, xrBeginSeq_);
  PutU16(p + 18, xrEndSeq_);
  for (uint32_t i = 0; i < chunkBytes; i += 2) {
    // The top bit marks a bit vector chunk, so it carries no packet; the stored bits must use the
    // lower 15.
    const uint16_t chunk = static_cast<uint16_t>(bitList_[i] << 8 | bitList_[i + 1]) | 0x8000;
    PutU16(p + 20 + i, chunk);
  }
  pos += size;
  return 0;
}

// Packs the list into pairs of a first lost number and a mask of those following it: 100, 101, 105
// become 100 with mask 0x11. Entries past kMaxNackEntries are left out.
int32_t RtcpSender::WriteNack(uint8_t* d, uint32_t& pos) {
  if (!Fits(pos, kNackRoom)) return kFull;
  const size_t count = std::min<size_t>(nackList_.size(), kMaxNackEntries);
  uint8_t* p = d + pos;
  p[0] = 0x81;
  p[1] = kPtRtpFb;
  p[2] = 0;
  PutU32(p + 4, localSsrc_);
  PutU32(p + 8, remoteSsrc_);
  uint32_t at = 12;
  uint32_t runs = 0;
  size_t i = 0;
  while (i < count && runs < kMaxNackRuns) {
    // The first entry is already covered by kNackRoom.
    if (runs > 0 && !Fits(pos + at, kNackEntryRoom)) break;  // close the packet at its last whole entry
    const uint16_t pid = nackList_[i++];
    uint16_t blp = 0;
    const uint16_t limit = static_cast<uint16_t>(pid + 16);
    while (i < count) {
      const uint16_t entry = nackList_[i];
      if (SeqDiff16(limit, entry) <= 0) break;
      if (limit > 0xFF00 && entry < 0xFFF) break;
      const int32_t bit = SeqDiff16(entry, pid) - 1;
      if (bit < 0) break;  // not ascending: starts a run of its own
      blp = static_cast<uint16_t>(blp | 1u << bit);
      ++i;
    }
    PutU16(p + at, pid);
    PutU16(p + at + 2, blp);
    at += 4;
    ++runs;
  }
  // With 253 runs this reaches 255, the most that one length byte holds.
  p[3] = static_cast<uint8_t>(2 + runs);
  pos += at;
  // Even on kFull pos has advanced, so the entries written go out, and the next build starts the
  // list again from its beginning.
  return i >= count || runs == kMaxNackRuns ? 0 : kFull;
}

int32_t RtcpSender::BuildRtcp(uint32_t packetCount, uint32_t octetCount, RtpPacket& packet) {
  if (!HasPendingRtcp()) return -1;
  packetCount_ = packetCount;
  octetCount_ = octetCount;
  uint8_t* d = packet.data;
  std::memset(d, 0, kRtpPacketBytes);
  uint32_t pos = 0;
  if (!sendSr_ && !sendRr_) sendRr_ = 1;
  // A step that finds no room ends the compound; its request stays pending for the next one.
  int32_t result = 0;
  // Once one step fails, later ones return at once with their flags untouched.
  auto step = [&](uint32_t& flag, auto write) {
    if (result != 0 || !flag) return;
    flag = 0;
    result = write();
    if (result == kFull) flag = 1;
  };
  // A sender report leaves a pending receiver report and its block flag alone, so those go out
  // with the next build.
  if (sendSr_) {
    step(sendSr_, [&] { return WriteSr(d, pos); });
  } else {
    const bool withBlock = hasReportBlock_ != 0;
    step(sendRr_, [&] { return WriteRr(d, pos, withBlock); });
    if (result == 0) hasReportBlock_ = 0;
  }
  if (result == 0) result = WriteSdes(d, pos);
  // While a FIR is pending, TMMBN is passed over and waits for a later build.
  if (sendFir_) {
    step(sendFir_, [&] { return WriteFir(d, pos); });
    if (result == 0) ++firCount_;
  } else if (result == 0 && sendTmmbn_) {
    // A TMMBN that finds no room waits, and the rest is still written.
    sendTmmbn_ = 0;
    if (WriteTmmbn(d, pos) == kFull) sendTmmbn_ = 1;
  }
  if (sendRpsi_) {
    step(sendRpsi_, [&] { return WriteRpsi(d, pos, 3, rpsiPictureId_); });
    // A newly written picture id starts unacknowledged, which turns on the repeats in the branch
    // below until OnRpsiAcked.
    if (result == 0) rpsiAcked_ = 0;
  } else if (result == 0 && !rpsiAcked_ && rpsiPictureId_ != 0) {
    result = WriteRpsi(d, pos, 3, rpsiPictureId_);  // repeated until acknowledged
  }
  if (sendRpsiAck_ && result == 0) {
    KRTP_LOG_CTX(kLogDebug, context_, "send RPSIACK,pictureID:%d", static_cast<int>(rpsiAckPictureId_));
  }
  step(sendRpsiAck_, [&] { return WriteRpsi(d, pos, 6, rpsiAckPictureId_); });
  step(sendXr_, [&] { return WriteXr(d, pos); });
  // Last because its length varies: it fills whatever room is left.
  step(sendNack_, [&] { return WriteNack(d, pos); });
  // A kFull from a later step is not reported, as the parts already written form a valid compound.
  if (pos == 0) return -1;
  packet.length = pos;
  packet.payload = d;
  packet.payloadLength = pos;
  return 0;
}

}  // namespace krtp
