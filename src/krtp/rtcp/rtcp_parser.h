#pragma once
// Walks one received RTCP compound packet and hands out its content an item at a time: a packet header
// item followed by the items of that packet (RFC 3550, 4585, 5104, 3611, and the peer's NACK block that
// begins with 0x01 "ARQ"). Every read is bounded by the packet it belongs to.
#include <cstdint>

namespace krtp {

enum RtcpItemType : uint32_t {
  kRtcpNotValid = 0,  // the end of the data
  kRtcpRr = 1,
  kRtcpSr = 2,
  kRtcpReportBlock = 3,
  kRtcpExtensionBlock = 4,
  kRtcpSdes = 5,
  kRtcpSdesChunk = 6,
  kRtcpBye = 7,
  kRtcpNack = 8,
  kRtcpNackItem = 9,
  kRtcpMcuNack = 10,
  kRtcpPli = 11,
  kRtcpRpsi = 12,
  kRtcpRpsiAck = 13,
  kRtcpSli = 14,
  kRtcpSliItem = 15,
  kRtcpTmmbr = 16,
  kRtcpTmmbrItem = 17,
  kRtcpTmmbn = 18,
  kRtcpTmmbnItem = 19,
  kRtcpFir = 20,
  kRtcpFirItem = 21,
  kRtcpFb205Fmt5 = 22,
  kRtcpXr = 24,
  kRtcpApp = 25,
  kRtcpAppData = 26,
  kRtcpFir2032 = 27,
};

constexpr uint32_t kRtcpMaxAppData = 1500;
constexpr uint32_t kRtcpMaxXrChunk = 1492;
constexpr uint32_t kRtcpMaxCname = 256;
constexpr uint32_t kMcuNackBytes = 84;

struct RtcpItem {
  // RPSI, its acknowledgement and XR share one type for the packet and its entries: this tells them apart.
  bool isEntry = false;
  // SR, RR
  uint32_t senderSsrc = 0;
  uint32_t reportCount = 0;
  uint32_t ntpSeconds = 0;
  uint32_t ntpFraction = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
  uint32_t firstBlockSsrc = 0;
  // report block
  struct ReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    uint32_t cumulativeLost = 0;
    uint32_t extendedHighestSeq = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;
    uint32_t delaySinceLastSr = 0;
  } reportBlock;
  struct ExtensionBlock {
    uint32_t ssrc = 0;
    uint8_t field8a = 0;
    uint8_t field4 = 0;
    uint16_t field12 = 0;
    uint8_t field8b = 0;
  } extensionBlock;
  // SDES chunk
  uint32_t cnameSsrc = 0;
  char cname[kRtcpMaxCname + 1] = {};
  uint32_t cnameLength = 0;
  uint32_t rtt = 0;
  // BYE
  uint32_t byeSsrc = 0;
  // feedback
  uint32_t mediaSsrc = 0;
  uint16_t nackPid = 0;
  uint16_t nackBlp = 0;
  uint32_t mcuNackFirst = 0;
  uint32_t mcuNackBitmap = 0;
  uint32_t pictureId = 0;  // RPSI and its acknowledgement
  uint16_t sliFirst = 0;
  uint16_t sliNumber = 0;
  uint8_t sliPictureId = 0;
  uint32_t tmmbrSsrc = 0;
  uint32_t tmmbrKbps = 0;
  uint32_t tmmbrOverhead = 0;
  uint32_t firSsrc = 0;
  uint8_t firSequence = 0;
  // XR Loss RLE
  uint32_t xrSsrc = 0;
  uint16_t xrBeginSeq = 0;
  uint16_t xrEndSeq = 0;
  uint16_t xrChunkLength = 0;
  uint8_t xrChunks[kRtcpMaxXrChunk] = {};
  // APP
  uint8_t appSubType = 0;
  uint32_t appName = 0;
  uint8_t appData[kRtcpMaxAppData] = {};
  uint16_t appLength = 0;
};

struct RtcpCommonHeader {
  uint8_t version = 0;
  bool padding = false;
  uint8_t count = 0;  // RC, SC or FMT
  uint8_t packetType = 0;
  uint32_t lengthInOctets = 0;
};

// 1 when a packet header at `position` is acceptable: it fits before `end`, names a known type and its
// padding lies inside it.
int RTCPParseCommonHeader(const uint8_t* position, const uint8_t* end, uint16_t* paddingLength, uint32_t datagramLength,
                          RtcpCommonHeader* header);

class RTCPParserV2 {
 public:
  RTCPParserV2(const uint8_t* data, uint32_t length, int reducedSize);

  bool IsValid() const { return valid_; }
  RtcpItemType Begin();
  RtcpItemType Iterate();
  RtcpItemType PacketType() const { return type_; }
  const RtcpItem& Item() const { return item_; }
  uint32_t ReportCount() const { return count_; }
  int32_t RemainingBytes() const;

 private:
  enum class State {
    kTopLevel,
    kReportBlock,
    kSdesChunk,
    kNackItem,
    kTmmbrItem,
    kTmmbnItem,
    kSliItem,
    kRpsiItem,
    kRpsiAckItem,
    kFirItem,
    kXrItem,
    kAppItem,
    kEnd,
  };

  bool Validate();
  void IterateTopLevel();
  void IterateReportBlock();
  void IterateSdesChunk();
  void IterateXrItem();
  void IterateAppItem();
  // Reads fixed-size entries of a feedback packet; false when none is left.
  bool NextEntry(uint32_t bytes);
  void EndPacket();  // on to the next packet
  void EndWalk();
  uint32_t PacketLeft() const;  // bytes of the current packet before its padding

  const uint8_t* start_;
  const uint8_t* end_;
  int reducedSize_;
  bool valid_ = false;
  const uint8_t* pos_;
  const uint8_t* blockEnd_ = nullptr;
  State state_ = State::kTopLevel;
  uint32_t count_ = 0;
  uint32_t reportBlocksLeft_ = 0;
  uint32_t extensionBlocksLeft_ = 0;
  uint16_t padding_ = 0;
  uint32_t datagramLength_;
  RtcpItemType type_ = kRtcpNotValid;
  RtcpItem item_;
};

}  // namespace krtp
