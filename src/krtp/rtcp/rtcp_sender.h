#pragma once
// The per-stream RTCP writer: requests are recorded as they come and written together into one compound
// packet, which always begins with a sender or receiver report.
#include <array>
#include <cstdint>
#include <vector>

#include "krtp/base/krtp_base.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

struct ReportBlockInfo {
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0;
  uint32_t extendedHighestSeq = 0;
  uint32_t jitterMs = 0;
  uint32_t lastSr = 0;
  uint32_t delaySinceLastSr = 0;  // 1/65536 s
};

constexpr uint32_t kXrBitListBytes = 300;
constexpr uint32_t kSrHistory = 60;
constexpr uint32_t kMaxNackEntries = 450;
constexpr uint32_t kMaxNackRuns = 253;

class RtcpSender {
 public:
  RtcpSender(const Clock& clock, LogContext context);
  ~RtcpSender();

  void SetLocalSsrc(uint32_t ssrc);
  void SetRemoteSsrc(uint32_t ssrc);
  void RequestSenderReport() { sendSr_ = 1; }
  void SendRrBlockInfo(const ReportBlockInfo& info);
  void SetNackList(const std::vector<uint16_t>& list);
  void RequestFir();
  uint32_t GetFirCount() const { return firCount_; }
  void SetTmmbn(uint32_t kbps);
  void SetRpsi(uint32_t pictureId);
  void OnRpsiAcked() { rpsiAcked_ = 1; }
  void SendRpsiAck(uint32_t pictureId);
  void SetPktBitList(uint16_t beginSeq, uint16_t endSeq, const uint8_t (&bits)[kXrBitListBytes]);
  bool HasPendingRtcp() const;
  // The NTP time in milliseconds of the sender report whose middle 32 bits are `lsr`, or 0.
  uint32_t GetSrSendTime(uint32_t lsr) const;
  // Builds one compound packet; -1 when nothing is pending or nothing could be written.
  int32_t BuildRtcp(uint32_t packetCount, uint32_t octetCount, RtpPacket& packet);

 private:
  enum : int32_t { kFull = -2 };
  int32_t WriteSr(uint8_t* d, uint32_t& pos);
  int32_t WriteRr(uint8_t* d, uint32_t& pos, bool withBlock);
  void WriteReportBlock(uint8_t* d, uint32_t& pos);
  int32_t WriteSdes(uint8_t* d, uint32_t& pos);
  int32_t WriteFir(uint8_t* d, uint32_t& pos);
  int32_t WriteTmmbn(uint8_t* d, uint32_t& pos);
  int32_t WriteRpsi(uint8_t* d, uint32_t& pos, uint8_t format, uint32_t pictureId);
  int32_t WriteXr(uint8_t* d, uint32_t& pos);
  int32_t WriteNack(uint8_t* d, uint32_t& pos);

  const Clock& clock_;
  LogContext context_;
  uint32_t localSsrc_ = 0;
  uint32_t remoteSsrc_ = 0;
  uint32_t sendSr_ = 0, sendRr_ = 0, sendNack_ = 0, sendFir_ = 0, sendTmmbn_ = 0, sendRpsi_ = 0, sendRpsiAck_ = 0,
           sendXr_ = 0, rpsiAcked_ = 0;
  std::vector<uint16_t> nackList_;
  uint32_t tmmbnKbps_ = 0;
  uint32_t rpsiPictureId_ = 0;
  uint32_t rpsiAckPictureId_ = 0;
  uint8_t bitList_[kXrBitListBytes] = {};
  uint16_t xrBeginSeq_ = 0;
  uint16_t xrEndSeq_ = 0;
  uint16_t xrChunkBytes_ = 0;
  ReportBlockInfo reportBlock_;
  uint32_t hasReportBlock_ = 0;
  const char* cname_ = "OVX";
  uint8_t firSeqNr_ = 0;
  uint32_t lastFirSeqTimeMs_ = 0;
  uint64_t lastFirRequestMs_ = 0;
  bool firRequested_ = false;
  uint32_t firCount_ = 0;
  std::array<uint32_t, kSrHistory> srKey_{};
  std::array<uint32_t, kSrHistory> srTimeMs_{};
  uint32_t packetCount_ = 0;
  uint32_t octetCount_ = 0;
};

}  // namespace krtp
