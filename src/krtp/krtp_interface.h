#pragma once
// The records that cross between the engine and its RTP stack. They are plain data, copied on the way in;
// pointers in them (frame bytes) need to stay valid only for the call.
#include <cstdint>

using KrtpLogCallback = void (*)(const char* text, int32_t length);
using KrtpAllocate = void* (*)(uint32_t size);
using KrtpRelease = void (*)(void* block);

struct KrtpGlobalParams {
  KrtpLogCallback logCallback = nullptr;  // null disables logging
  int32_t logLevel = 1;
  KrtpAllocate allocate = nullptr;
  KrtpRelease release = nullptr;  // packet buffers use the pair only when both are set
};

// Connection directions.
enum KrtpDirection : int32_t { kKrtpConfigurable = 0, kKrtpSend = 1, kKrtpReceive = 2 };
// Codec types of the stack.
enum KrtpCodecType : int32_t { kKrtpCodecH264 = 1, kKrtpCodecH265 = 2 };
// FEC schemes.
enum KrtpFecType : int32_t { kKrtpFecSec3 = 1, kKrtpFecRers = 2 };
// Frame types of `KrtpFrameInfo`.
enum KrtpFrameType : int32_t { kKrtpFrameUnknown = 0, kKrtpFrameKey = 1, kKrtpFrameNonRef = 2, kKrtpFrameRef = 3 };

struct KrtpRtpParams {
  uint8_t payloadType = 0;
  int32_t enableCvoExt = 0;
  uint8_t cvoExtId = 0;
  int32_t enableReferenceExt = 0;
  uint8_t referenceExtId = 0;
  int32_t enableBweExt = 0;
  uint8_t bweExtId = 0;
  uint16_t rtpInitSeq = 0;
  uint32_t maxDivideLen = 1350;
  int32_t enableServiceStreamId = 0;
  uint8_t serviceStreamId = 0;
  uint64_t serviceStreamIdVal = 0;
};

struct KrtpSsrcPair {
  uint32_t rtpSsrc = 0;
  uint32_t rtcpSsrc = 0;
};

struct KrtpCodecParams {
  int32_t codecType = 0;
  int32_t enableE2EE = 0;
  uint32_t bitRate = 0;
  int32_t enableLtrf = 0;
};

struct KrtpErrorCorrectionParams {
  int32_t fecType = 0;
  int32_t enableArq = 0;
  uint32_t arqTimeoutThres = 0;
  uint32_t redRate = 0;
  int32_t init = 0;
  int32_t enableMulti = 0;
};

struct KrtpRemoteRecvInfo {
  uint32_t rttDelay = 0;
  uint32_t jitter = 0;
  uint32_t lostRate = 0;
};

// One encoded frame, Annex-B bytes (or an opaque encrypted frame).
struct KrtpFrameInfo {
  uint8_t* data = nullptr;
  uint32_t bufSize = 0;
  uint32_t length = 0;
  uint32_t timestamp = 0;
  uint32_t refFrameTs = 0;
  uint16_t rotation = 0;  // 0, 90, 180 or 270 degrees
  uint8_t engineDescriptor0 = 0;
  uint8_t engineDescriptor1 = 0;
  uint8_t payloadType = 0;
  uint8_t nri = 0;  // layer id 0..3
  int32_t frameType = kKrtpFrameUnknown;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t spedUp = 0;
  uint8_t isLtrfStream = 0;
  uint8_t isMarkLtrf = 0;
  uint32_t ltrfTimestamp = 0;
  uint8_t isUseLtrf = 0;
};

struct KrtpPacketIds {
  uint32_t connectionId = 0;
  uint32_t streamId = 0;
};

struct KrtpOutputPacket {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t length = 0;
  uint32_t direct = 0;
  uint32_t retransmission = 0;
  uint32_t info = 0;
};

struct KrtpJitterBufferParams {
  int32_t checkPolicy = 1;  // 0 frames by callback, 1 packets of complete frames, 2 packets in order, 3 GetFrame
  int32_t threshold = 0;
};

struct KrtpJbStatistics {
  uint32_t fecPercent = 0;
  uint32_t recoverPercent = 0;
  uint32_t packetCount = 0;
  uint32_t notRecvCount = 0;
  uint64_t notRecvTotalMs = 0;
  uint32_t jitter = 0;
  uint32_t okNum = 0;
  uint32_t frameRate = 0;
  uint32_t framesReceived = 0;
  uint32_t framesOutput = 0;
  uint32_t frameCount = 0;
  uint32_t failedBuilds = 0;
  uint32_t forcedJumps = 0;
  uint32_t timeouts = 0;
  uint32_t refErrors[6] = {};
};

// What a receiving stream hands on: built frames (OnFrame) or the packets of frames (OnPacket, whose record
// the receiver then owns and frees with the stack's release function).
class KrtpDataOutputCallback {
 public:
  virtual ~KrtpDataOutputCallback() = default;
  virtual void OnFrame(const KrtpPacketIds& ids, const KrtpFrameInfo& frame) = 0;
  virtual void OnPacket(const KrtpPacketIds& ids, const KrtpOutputPacket& packet) = 0;
};

struct KrtpFrameRefResult {
  int32_t selfPoc = -1;
  int32_t refPoc = -1;
  uint32_t refTs = 0;
  uint8_t layer = 0;
};

// Tells the sender, for each encoded frame, its layer and the time stamp of the frame it references.
class KrtpFrameAnalysis {
 public:
  virtual ~KrtpFrameAnalysis() = default;
  // 0, or -1 when the frame cannot be analysed (the encoder should then make a key frame).
  virtual int32_t Analysis(const KrtpFrameInfo& frame, KrtpFrameRefResult& result) = 0;
};

// A new analyser for codec type 1 (H.264) or 2 (H.265), or null when memory runs out.
KrtpFrameAnalysis* CreateKrtpFrameAnalysis(int32_t codecType);

// Sets the stack's log level, log sink and memory functions. Call once, before any connection exists.
int32_t KrtpGlobalInit(const KrtpGlobalParams& params);

struct KrtpBweParams {
  uint32_t curBw = 0;
  uint32_t minBw = 0;
  uint32_t maxBw = 0;
  int32_t type = 0;  // 2: learned estimation
  uint32_t extId = 0;
};

struct KrtpPacingParams {
  int32_t pacing = 0;
  uint32_t bw = 0;
  uint32_t interval = 20;
};

struct KrtpPacingPriorityParams {
  uint32_t mode = 0;
  float ratio1000 = 1.0f;
  float ratio100 = 1.0f;
  float ratio10 = 1.0f;
  float IDRratio = 1.0f;
};

struct KrtpSendNetInfo {
  uint64_t totalBytesSent = 0;
  uint32_t packetsSent = 0;
  uint32_t sendBitrate = 0;
  uint32_t totalBandwidth = 0;
  uint32_t cachedBytes = 0;
  uint32_t streamCount = 0;
  uint32_t bufferCapacity = 0;
  uint32_t buffersFree = 0;
};

struct KrtpRecvNetInfo {
  uint64_t recvBytes = 0;
  uint32_t recvPackets = 0;
  uint32_t recvBR = 0;
  uint32_t currentBandwidth = 0;
  uint32_t netState = 0;
  uint32_t lostRate = 0;
  uint32_t longTermLostRate = 0;
  uint32_t aveDelay = 0;
  uint32_t jitter = 0;
  uint32_t streamCount = 0;
  uint32_t bufferCapacity = 0;
  uint32_t buffersFree = 0;
};

// Implemented by the engine. The stack never deletes these and calls them on the thread of the operation
// that causes the call.
class ConnectionOutputCallback {
 public:
  virtual ~ConnectionOutputCallback() = default;
  // One packet for the wire; the memory is valid only during the call.
  virtual int32_t SendPacket(const KrtpPacketIds& ids, const KrtpOutputPacket& packet) = 0;
};

class ConnectionNotifyCallback {
 public:
  virtual ~ConnectionNotifyCallback() = default;
  virtual void NotifyBandwidth(uint32_t connectionId, uint32_t bandwidth) = 0;
  virtual void NotifyAppData(uint32_t connectionId, const uint8_t* data, uint32_t length) = 0;
  virtual void NotifyPacingStatus(uint32_t connectionId, const void* status) = 0;
  virtual void NotifyStreamCleared(uint32_t connectionId, const void* record) = 0;
};
