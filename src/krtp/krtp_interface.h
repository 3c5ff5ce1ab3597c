#pragma once
// The records that cross between the engine and its RTP stack. They are plain data, copied on the way in;
// pointers in them (frame bytes) need to stay valid only for the call.
#include <cstdint>
#include <functional>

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
  // Out: the payload type of the frame's packets. In: the one to send them with; 0 keeps the stream's.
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
  // In, optional: asked for room when the frame is larger than bufSize. Returns a buffer of at least the size
  // asked for (and the caller sets bufSize), or null to drop the frame.
  std::function<uint8_t*(uint32_t size)> grow;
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
  int32_t checkPolicy = 1;        // 0 frames by callback, 1 packets of complete frames, 2 packets in order, 3 GetFrame
  uint32_t timeoutThreshold = 0;  // ms, the engine's; the jitter buffer does not use it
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
  // Output stalls: gaps of more than 200 ms between whole frames handed out, their sum, the time since the
  // last one was handed out, and the result of the last completeness check of the frame being built.
  uint64_t gapTotalMs = 0;
  uint32_t gapCount = 0;
  uint64_t sinceLastOkOutputMs = 0;
  uint32_t lastCheckResult = 0;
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

// Which components a stream of a configurable connection makes; non-zero makes one.
struct KrtpStreamConfig {
  int32_t jb = 0;
  int32_t fecDec = 0;
  int32_t arqRequest = 0;
  int32_t frameBuild = 0;
  int32_t frameDivide = 0;
  int32_t fecEnc = 0;
  int32_t arqResponse = 0;
  int32_t rtcpBuild = 0;
  int32_t rtcpParse = 0;
  int32_t rtpBuild = 0;
  int32_t rtpParse = 0;
};

struct KrtpStreamAttr {
  int32_t priority = 2;  // the pacer's class: 1 data, 2 video
  int32_t isMain = 1;
};

struct KrtpEventMask {
  int32_t bandwidthNotify = 0;
  int32_t appNotify = 0;
  int32_t pacingNotify = 0;
};

struct KrtpStreamEventMask {
  int32_t idrNotify = 0;
  int32_t ltrNotify = 0;
  int32_t unused = 0;
  int32_t bitrateNotify = 0;
  int32_t serviceStreamIdNotify = 0;
};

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

// One received datagram.
struct KrtpInputPacket {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t reserved = 0;
  uint32_t isRtcp = 0;
};

struct KrtpLtrEvent {
  uint32_t frameTs = 0;
  uint32_t useLtrf = 0;
  uint32_t rtt = 0;
};

struct KrtpSendStatistics {
  uint64_t totalBits = 0;
  uint32_t totalPacketNum = 0;
  uint32_t sendBitrate = 0;
  uint32_t packetRate = 0;
  uint32_t fecRate = 0;
  uint32_t rtt = 0;
  uint32_t remoteJitter = 0;
  uint32_t remoteLostRate = 0;
  uint32_t keyFrameRequests = 0;
  uint32_t remoteReportField1 = 0;
  uint32_t remoteReportField2 = 0;
  uint32_t remoteReportField3 = 0;
  uint32_t pacedFrameRate = 0;
  uint32_t sendBandwidth = 0;
  uint32_t streamBitrate = 0;
  uint32_t redRate = 0;
  uint32_t framesInput = 0;
  uint32_t pacedTotalFrames = 0;
  uint32_t pacedKeyFrames = 0;
  uint32_t pacedLayer1Frames = 0;
  uint32_t pacedLayer0Frames = 0;
  uint32_t pacedInNormal = 0;
  uint32_t pacedInFec = 0;
  uint32_t pacedInRetransmit = 0;
  uint32_t pacedOutNormal = 0;
  uint32_t pacedOutFec = 0;
  uint32_t pacedOutRetransmitted = 0;
  uint32_t pacedCachedBytes = 0;
  uint64_t pacedMaxDelay = 0;
  uint64_t pacedAvgDelay = 0;
  uint32_t firReceived = 0;
  uint32_t nackReceived = 0;
  uint32_t resendCount = 0;
  uint32_t notFoundCount = 0;
  uint32_t staleCount = 0;
  uint32_t tooSoonCount = 0;
  uint32_t timeoutCount = 0;
  uint32_t tooManyCount = 0;
};

struct KrtpReceiveStatistics {
  uint64_t totalBits = 0;
  uint32_t totalPacketNum = 0;
  uint32_t recvBitrate = 0;
  uint32_t lostRate = 0;
  uint32_t jitter = 0;
  uint32_t rtt = 0;
  uint32_t keyRequestCount = 0;
  uint32_t keyFramesOut = 0;
  uint32_t eStatCodecType = 0;
  uint32_t totalLost = 0;
  uint32_t maxGapInSecond = 0;
  uint32_t fecPercent = 0;
  uint32_t recoveryPercent = 0;
  uint32_t jbPacketCount = 0;
  uint32_t notRecvCount = 0;
  uint64_t notRecvTotal = 0;
  uint32_t nackRequests = 0;
  uint32_t idrRequests = 0;
  uint32_t jbJitter = 0;
  uint32_t okNum = 0;
  uint32_t frameRate = 0;
  uint32_t framesReceived = 0;
  uint32_t framesReceivedLayer32 = 0;
  uint32_t framesReceivedLayer1 = 0;
  uint32_t framesReceivedLayer0 = 0;
  uint32_t framesOutput = 0;
  uint32_t framesOutputLayer32 = 0;
  uint32_t framesOutputLayer1 = 0;
  uint32_t framesOutputLayer0 = 0;
  uint32_t frameCount = 0;
  uint32_t failedBuilds = 0;
  uint64_t gapTotal = 0;
  uint32_t gapCount = 0;
  uint32_t refErrorTotal = 0;
  uint32_t invalidPocCount = 0;
  uint32_t lostKeyCount = 0;
  uint32_t largeDiffCount = 0;
  uint32_t refNotExistCount = 0;
  uint32_t otherErrorCount = 0;
  uint32_t forcedJumps = 0;
  uint32_t timeouts = 0;
  uint64_t sinceLastOkOutput = 0;
  uint32_t lastCheckResult = 0;
  uint64_t outputDelayAvg = 0;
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
  virtual void NotifyStreamCacheCleared(uint32_t connectionId, const void* record) = 0;
};

class StreamNotifyCallback {
 public:
  virtual ~StreamNotifyCallback() = default;
  // The peer asked for a key frame; at most once per 200 ms.
  virtual void NotifyIdrRequest(const KrtpPacketIds& ids) = 0;
  virtual void NotifyLtrEvent(const KrtpPacketIds& ids, const KrtpLtrEvent& event) = 0;
  virtual void NotifyBitrate(const KrtpPacketIds& ids, uint32_t streamBitrate, uint32_t fecBitrate,
                             uint32_t arqBitrate) = 0;
  virtual void NotifyServiceStreamIdChanged(const uint64_t* serviceStreamId) = 0;
};

// One media flow: an encoder channel on the send side or a decoder channel on the receive side. Streams
// belong to their connection and are deleted through it.
class KrtpStream {
 public:
  virtual int32_t SetAttr(const KrtpStreamAttr& attr) = 0;
  virtual int32_t SetRtpParams(const KrtpRtpParams& params) = 0;
  virtual int32_t SetSendSsrc(const KrtpSsrcPair& ssrc) = 0;
  virtual int32_t SetReceiveSsrc(const KrtpSsrcPair& ssrc) = 0;
  virtual int32_t SetServiceStreamID(uint64_t serviceStreamId) = 0;
  virtual int32_t SetCodecParams(const KrtpCodecParams& params) = 0;
  // Send side, H.264: whether an SPS of a size padded to whole macroblocks goes out with cropping back to the
  // size sent (1, the default) or as it is (0). Kept across codec changes.
  virtual int32_t SetCropPaddedSize(int32_t enable) = 0;
  virtual int32_t SetJitterBufferParams(const KrtpJitterBufferParams& params) = 0;
  virtual int32_t SetErrorCorrectionParams(const KrtpErrorCorrectionParams& params) = 0;
  virtual void SetSendBandwidth(uint32_t bitrate) = 0;
  virtual int32_t ClearStreamCache(int32_t clearCache, int32_t clearStream) = 0;
  virtual void SetRemoteRecvInfo(const KrtpRemoteRecvInfo& info) = 0;
  virtual int32_t InputFrame(KrtpFrameInfo& frame) = 0;
  virtual int32_t Unsupported(int32_t) { return -1; }
  virtual uint32_t RequestKeyFrame() = 0;
  virtual int32_t RegisterDataOutputCallback(KrtpDataOutputCallback* callback) = 0;
  virtual void RegisterEventCallback(const KrtpStreamEventMask& mask, StreamNotifyCallback* callback) = 0;
  virtual int32_t GetSendStatistics(KrtpSendStatistics& statistics) = 0;
  virtual int32_t GetReceiveStatistics(KrtpReceiveStatistics& statistics) = 0;
  // 1 a frame was written, 0 none is ready, -1 no jitter buffer or one that does not hand frames out here,
  // -2 the frame could not be built.
  virtual int32_t GetFrame(KrtpFrameInfo& frame) = 0;
  virtual int32_t SetLtrfLossAnalysisParam(uint32_t groupSize) = 0;

 protected:
  virtual ~KrtpStream() = default;
};

// One transport towards the peer with up to 64 streams.
class KrtpConnection {
 public:
  virtual ~KrtpConnection() = default;
  virtual int32_t SetBweParams(const KrtpBweParams& params) = 0;
  virtual int32_t InputBweRlData(const uint8_t* data, uint32_t length) = 0;
  virtual int32_t SetRlModel(const uint8_t* model, uint32_t length) = 0;
  virtual int32_t SetPacingParams(const KrtpPacingParams& params) = 0;
  virtual int32_t SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& params) = 0;
  // Null when all 64 slots are taken.
  virtual KrtpStream* CreateStream(uint32_t streamId, const KrtpStreamConfig& config) = 0;
  virtual KrtpStream* CreateDefaultStream(uint32_t streamId) = 0;
  virtual int32_t DeleteStream(KrtpStream* stream) = 0;
  // `stream` may be null: the datagram finds its stream by SSRC.
  virtual int32_t InputRtpPacket(KrtpStream* stream, const KrtpInputPacket& packet) = 0;
  virtual int32_t RegisterOutputCallback(ConnectionOutputCallback* callback) = 0;
  virtual void RegisterEventCallback(const KrtpEventMask& mask, ConnectionNotifyCallback* callback) = 0;
  // Periodic work, about once a millisecond; a null stream means every stream.
  virtual void ProcessInternalEvent(KrtpStream* stream, uint32_t mask) = 0;
  virtual int32_t GetSendNetInfoStatistics(KrtpSendNetInfo& info) = 0;
  virtual int32_t GetRecvNetInfoStatistics(KrtpRecvNetInfo& info) = 0;
};

// A connection of direction 1 (send), 2 (receive) or 0 (streams choose their components); null when
// memory runs out. The caller owns it.
KrtpConnection* CreateKrtpConnection(uint32_t connectionId, int32_t direction);

// A new analyser for codec type 1 (H.264) or 2 (H.265), or null when memory runs out.
KrtpFrameAnalysis* CreateKrtpFrameAnalysis(int32_t codecType);

// Sets the stack's log level, log sink and memory functions. Call once, before any connection exists.
int32_t KrtpGlobalInit(const KrtpGlobalParams& params);
