#pragma once
// The receive side's jitter buffer. Packets are kept in sequence order and one record per frame in time
// stamp order; every packet is classified by the depacketiser and fed to the FEC decoder, whose rebuilt
// packets go in like received ones. A frame is complete when its packets run from its first packet to the
// marker and its reference is available; complete frames leave at a pace set by the frame rate and the
// network and build-interval jitter. When too much is missing the buffer jumps ahead to a complete key or
// long-term-reference frame, or over up to two broken frames, and asks for a key frame when it overflows or
// when a whole frame waits for a reference that nothing on the wire can bring.
//
// Threads: InputPacket on receive threads, ProcessEvent on the process thread, GetFrame on the decoding
// thread. Lock order: the frame lock before the packet lock. OnFrame and the event callback run with no
// buffer lock held; OnPacket runs under the packet lock. A packet is parsed and classified (FEC included)
// before it enters the list; once listed, its record is only read.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "krtp/base/holdings.h"
#include "krtp/base/krtp_base.h"
#include "krtp/fec/fec_base.h"
#include "krtp/frame/frame_build.h"
#include "krtp/jitter/jitter_estimate.h"
#include "krtp/krtp_interface.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"

namespace krtp {

class JbEventProcessCallback {
 public:
  virtual ~JbEventProcessCallback() = default;
  // The buffer cannot go on without a key frame.
  virtual void OnJbEvent() = 0;
};

struct JbFecGroup {
  FecGroupInfo info;
  uint16_t received = 0;
};

struct JbFrame {
  std::vector<uint8_t> data;  // the built frame, policy 0
  uint32_t length = 0;
  uint32_t timestamp = 0;
  uint8_t payloadType = 0;
  int32_t frameType = 0;
  uint32_t spedUp = 0;
  uint8_t isMarkLtrf = 0;
  uint32_t ltrfTimestamp = 0;
  uint8_t isUseLtrf = 0;
  std::vector<JbFecGroup> fecGroups;  // at most kMaxFecGroups
  size_t currentGroup = 0;
  uint16_t minSeq = 0;
  uint16_t maxSeq = 0;
  uint32_t packetCount = 0;
  uint32_t ok = 0;
  uint32_t built = 0;
  uint64_t buildTime = 0;
  uint32_t output = 0;
  uint32_t paramSetsOnly = 0;
  uint8_t layerId = 0;
};

class JitterBuffer {
 public:
  static constexpr uint32_t kMaxFrames = 100;
  static constexpr size_t kMaxFecGroups = 49;
  static constexpr uint32_t kMaxDelayMs = 2000;
  static constexpr size_t kMaxNackEntries = 1000;
  static constexpr size_t kMaxIntervalSamples = 256;
  // How often the receiving stream takes the NACK list: the time a loss waits to be asked for.
  static constexpr uint64_t kNackListIntervalMs = 11;
  // The round trip assumed until the reports have measured one.
  static constexpr uint32_t kAssumedRttMs = 200;

  JitterBuffer(LogContext context, const Clock& clock);
  ~JitterBuffer();
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  void RegisterFec(FecDecBase* decoder);
  void RegisterRtpReceiver(RtpReceiver* receiver);
  void RegisterDataOutputCallback(KrtpDataOutputCallback* callback);
  void RegisterJbEventCallback(JbEventProcessCallback* callback);
  int32_t SetParams(const KrtpJitterBufferParams& params);
  int32_t SetCodecParams(const KrtpCodecParams& params);
  int32_t SetErrorCorrectionParams(const KrtpErrorCorrectionParams& params);
  void SetDataChannel(bool dataChannel);
  void EnableReferenceExt(bool enable);
  void LtrEnableRefExt(bool enable);
  // The round trip the stream's reports measured, ms; with resending on, a loss waits that long for repair.
  void SetRtt(uint32_t rttMs) { rttMs_.store(rttMs); }

  // Takes a reference of its own on the packet. 0 when the packet was taken or dropped as too old.
  int32_t InputPacket(const PacketRef& packet);
  void ProcessEvent();
  // 1 a frame was written, 0 none is ready, -1 wrong policy, -2 the frame could not be built whole.
  int32_t GetFrame(KrtpFrameInfo& frame);
  // The sequence numbers missing between the held packets worth repairing. -1 when the span is too long.
  int32_t GetLostPacketSn(std::vector<uint16_t>& lost);
  void GetStatistics(KrtpJbStatistics& statistics);
  // Adds what the lists, the interval samples and the reference analysis hold.
  void GetHoldings(KrtpHoldings& holdings);
  uint32_t GetLastLtrfTimestamp() const { return lastMarkedLtrTs_; }
  void Reset();

  // What the receiving stream and the tests look at.
  size_t packetCount();
  size_t frameCount();
  int32_t networkJitterTarget() const { return jitterTarget_; }
  int32_t buildIntervalTarget() const { return buildIntervalTarget_; }
  // How often the sender's numbering was found started again.
  uint32_t numberingRestarts() {
    CriticalSectionScoped frames(&frameLock_);
    return numberingRestarts_;
  }

 private:
  struct Range {
    size_t begin = 0;
    size_t end = 0;  // one past the last
  };

  // Follows the sender's numbering. A packet behind the newest in sequence number but ahead of every time stamp
  // heard comes from a numbering started again (a sender that stops and starts numbers from its initial
  // sequence number, on the same SSRC): the buffer starts again with it, as for a new stream. For a while
  // after that the old numbering's packets (resends, late ones) are refused. False: refuse the packet.
  bool TakeNumbering(const RtpPacket& packet);
  // A packet taken (or dropped as too old) moves the numbering on; one the depacketiser refused does not.
  void NoteNumbering(const RtpPacket& packet);
  int32_t UpdateJBList(const PacketRef& packet, bool recovered);
  int32_t UpdatePacketList(const PacketRef& packet, bool recovered);
  int32_t UpdateFrameList(const PacketRef& packet);
  static void UpdateFramePacketInfo(JbFrame& frame, uint16_t seq);
  void UpdateFrameRate(uint8_t layerId);
  void CalcJitterValue(const RtpPacket& packet);
  void CalcBuildInterval(int32_t expectedMs);

  // Packet-list helpers; the packet lock is held.
  Range FrameRange(size_t index) const;
  size_t FindFrameStart(uint32_t timestamp) const;
  bool GetBuildFrameStart(size_t* index);
  bool IsFrameComplete(const Range& range, bool checkReferences);
  bool IsFrameTimeout(const Range& range);
  // How long a frame may go without a new packet of its own, and whether it has.
  double FrameWaitMs() const;
  bool FramePacketsStopped(const Range& range) const;
  // The range's packets in place; valid until the packet list changes, so only under the packet lock.
  PacketSpan Slice(const Range& range) const;

  bool BuildFrame(bool forced, uint32_t timestamp);
  bool BuildPass();
  bool ForceBuildTo(uint32_t target);
  bool FrameForceOut4KeyOrUseLtrf();
  bool FrameForceOut4Structure();
  void UpdateFrameInfoAfterBuild(bool ok, JbFrame& frame);
  JbFrame* FindFrame(uint32_t timestamp);

  void CleanInvalidPacket();
  void DeleteHistoryFrame();
  // Releases frames; the returned one is ok, or null. Sets *taken when any frame left.
  JbFrame* FrameContinuousOutput(bool* taken);
  int32_t TakeFrame(KrtpFrameInfo& frame);
  void RaiseKeyFrameWanted();
  JbFrame* GetOutputFrame();
  bool CanFrameOut(JbFrame*& frame);
  int32_t CalcNormalInterval(uint32_t protect, uint32_t timestamp);
  int32_t CalcQuickInterval(bool* speedUp);
  struct SpeedLimits {
    int32_t fast = 1;    // frames per second while catching up
    int32_t faster = 1;  // when the interval asks for more than that
    bool speedUp = false;
  };
  SpeedLimits CalcSpeedLimits(int32_t frameRate, int32_t okNum) const;
  int32_t SmoothInterval(int32_t interval);
  bool IsOutputDue(int32_t frameType, int32_t interval, bool speedUp);
  void OutputFrame(JbFrame& frame);
  static void CopyFrameFacts(const JbFrame& frame, KrtpFrameInfo& info);
  void OutputFramePackets(const JbFrame& frame);
  void OutputPackets(const Range& range);
  void PacketContinuousOutput();
  void CheckCompleteKeyFrame();
  void UpdateFrameInfoAfterOutput(JbFrame& frame);
  int32_t Jitter() const;
  size_t GetNackStart() const;
  void RecordStatistics(uint64_t now);

  // One decision of the RERS gate: the group to decode next, or wait.
  struct RersQuery {
    uint16_t firstSn = 0;
    uint16_t lastSn = 0;
    uint16_t k = 0;
    uint16_t m = 0;
    uint16_t groupSeq = 0;
    uint8_t reinitWindow = 0;
    uint8_t groupIndex = 0;
    uint8_t prevK = 0;
    uint8_t prevM = 0;
    bool wait = true;
  };
  // Packets of the list in [first, last].
  struct RersPacketCount {
    uint16_t media = 0;
    uint16_t fec = 0;
  };

  // Runs the FEC decoder's classification of a packet no other thread can see yet. False without a
  // decoder or for a malformed FEC packet, which then takes no part in recovery.
  bool ClassifyFec(RtpPacket& packet, FecGroupInfo& record);
  // Records a classified packet in the FEC groups of its frames and decodes what became decodable.
  void FecDecProcess(FecGroupInfo& record, uint16_t seq, uint32_t timestamp);
  bool DecodeGroup(FecGroupInfo& record);
  void RersCheck(FecGroupInfo& record);
  bool RersWaitStart();
  // Where a decision looks for the group to decode: the expected group, or the newest key frame.
  static constexpr int32_t kRersModeExpected = 0;
  static constexpr int32_t kRersModeKeyFrame = 1;
  // `skip`: a group that stays missing or undecodable with too many groups behind it is given up.
  RersQuery RersQueryCompleteFrame(int32_t mode, bool skip);
  // The frame to judge, and the place of the group to judge among the frame's records.
  const JbFrame* RersFindStartFrame(int32_t mode, size_t* index) const;
  static bool RersFindGroupEntry(const JbFrame& frame, uint16_t groupSeq, size_t* index);
  RersQuery RersJudgeGroup(const JbFrame& frame, size_t index, bool skip);
  RersQuery RersJudgeFrame(const JbFrame& frame, size_t index, bool skip);
  RersQuery RersFillMissingGroup(const JbFrame& frame, size_t index, bool skip);
  // Whether the frame starts right after the last packet out.
  bool RersFollowsOutput(const JbFrame& frame);
  bool RersCurrentFrame(const JbFrame& frame, RersQuery& query);
  void RersNoteOutput();
  bool RersQueryNextCompleteFrame(const JbFrame& frame, size_t index, RersPacketCount counts);
  RersPacketCount RersCountPackets(uint16_t first, uint16_t last);
  uint32_t RersCountGroups() const;
  void UpdateFrameFecInfo(FecGroupInfo& record, uint16_t seq, uint32_t timestamp);
  static bool FindFrameFecGroup(FecGroupInfo& record, JbFrame& frame, uint16_t seq);
  bool AddNewFrameFecInfo(const FecGroupInfo& record, JbFrame& frame, bool* overlaps);
  uint32_t HistoryDepth() const;
  bool Newer(const JbFrame& frame, uint32_t timestamp, uint16_t seq) const;
  // The depacketiser of a packet's payload type: frames of the codec before a switch are still cut and
  // built as that codec.
  FrameBuild& BuilderFor(uint8_t payloadType) const;
  // How long a lost packet takes to be asked for and resent: 0 without resending.
  uint32_t RepairTimeMs() const;
  // The delay the buffer keeps for the network's jitter and a repair before it catches up.
  double HeldDelayMs() const;
  // With resending on, whether the frame at the build start may still be repaired in time, so that no
  // complete key frame behind it is jumped to yet.
  bool RepairMayStillCome(uint32_t target);
  // A whole frame lost just in front of the frame at `range`, whose resend may still come.
  bool LostFrameMayStillCome(const Range& range) const;
  // Whether a broken frame's repair can no longer come, so that only a key frame lets the frames behind it go
  // on (the packet lock is held).
  bool RepairWaitOver(const Range& range) const;

  LogContext context_;
  KrtpPacketIds ids_;
  const Clock& clock_;
  FecDecBase* fec_ = nullptr;
  RtpReceiver* rtpReceiver_ = nullptr;
  KrtpDataOutputCallback* output_ = nullptr;
  JbEventProcessCallback* event_ = nullptr;
  std::unique_ptr<FrameBuild> frameBuild_;
  // The codec before the last switch, kept while frames of its payload type may still be listed.
  std::unique_ptr<FrameBuild> previousBuild_;
  int32_t previousPayloadType_ = -1;
  std::unique_ptr<JitterEstimate> jitterEstimate_;
  std::unique_ptr<BuildIntervalEstimate> buildIntervalEstimate_;

  CriticalSection frameLock_;
  CriticalSection packetLock_;
  PacketList packets_;
  static constexpr size_t kMaxRecoveredPackets = 256;
  PacketList recoveredStore_;  // the store of DecodeGroup's list between groups; under the packet lock
  // In time stamp order; room for kMaxFrames is made up front, so that frames coming and going take no memory.
  std::vector<JbFrame> frames_;
  // The FEC group lists of deleted frames, given to new ones, so that a protected stream's frames coming and
  // going take no memory either; a few at most.
  static constexpr size_t kSpareFecGroupLists = 4;
  static constexpr size_t kFecGroupsReserved = 8;
  std::vector<std::vector<JbFecGroup>> spareFecGroups_;

  // Set by the application's thread while the decoding thread reads it.
  std::atomic<int32_t> policy_{1};
  bool dataChannel_ = false;
  int32_t fecType_ = 0;
  std::atomic<bool> enableArq_{false};
  std::atomic<uint32_t> rttMs_{0};  // 0 until measured
  int32_t codecType_ = -1;
  int32_t enableE2EE_ = -1;
  bool enableReferenceExt_ = false;
  bool ltrRefExt_ = false;

  // The numbering heard: the newest sequence number and the newest time stamp (under the frame lock).
  bool haveNumbering_ = false;
  uint16_t newestSeq_ = 0;
  uint32_t newestTs_ = 0;
  // After the numbering started again: the newest time stamp of the numbering before, and the first of the
  // new one heard. The old numbering's packets arrive for as long as the sender resends them.
  static constexpr uint64_t kOldNumberingMs = 10000;
  bool oldNumberingGuard_ = false;
  uint32_t oldNumberingTs_ = 0;
  uint32_t restartTs_ = 0;
  uint64_t restartMs_ = 0;
  uint32_t numberingRestarts_ = 0;

  bool haveOutput_ = false;
  uint32_t lastOutputTs_ = 0;
  uint16_t lastOutputSeq_ = 0;
  bool haveBuild_ = false;
  uint32_t lastBuildTs_ = 0;
  uint16_t lastBuildSeq_ = 0;
  uint32_t buildStartTs_ = 0;
  bool prevBuildOk_ = false;
  uint32_t prevOkTs_ = 0;
  bool firstPacketSeen_ = false;
  uint32_t firstPacketTs_ = 0;
  uint64_t firstPacketMs_ = 0;
  uint64_t lastRecvMs_ = 0;
  bool haveRecv_ = false;
  uint64_t lastOutputMs_ = 0;
  uint64_t lastPacedOutputMs_ = 0;
  uint64_t lastOkOutputMs_ = 0;
  uint64_t lastProcessMs_ = 0;
  bool canOutCalled_ = false;
  bool spedUp_ = false;
  bool firstOutput_ = false;
  uint16_t outputSeq_ = 0;
  // The frame OutputFrame released in policy 0, for ProcessEvent to hand on outside the frame lock.
  KrtpFrameInfo outputFrame_;
  std::vector<uint8_t> outputBytes_;

  uint32_t okNum_ = 0;
  uint32_t buildNum_ = 0;
  uint32_t frameRate_ = 0;
  uint32_t frameRateAvg10s_ = 0;
  uint64_t frameRateSum_ = 0;
  uint32_t frameRateSamples_ = 0;
  uint64_t frameRatePeriodStart_ = 0;
  std::deque<uint32_t> windowFrames_;
  std::deque<uint32_t> windowLengths_;
  uint64_t windowStart_ = 0;
  uint32_t windowCount_ = 0;
  uint32_t recvFrames_[4] = {};
  uint32_t recvFramesTotal_ = 0;
  uint32_t outFrames_[4] = {};
  uint32_t outFramesTotal_ = 0;
  uint32_t packetsReceived_ = 0;
  uint32_t packetsRecovered_ = 0;
  uint32_t packetsMedia_ = 0;
  uint32_t packetsFec_ = 0;
  uint64_t gapSums_[4] = {};
  uint64_t gapTotal_ = 0;
  uint32_t gapCount_ = 0;
  uint64_t notRecvTotal_ = 0;
  uint32_t notRecvCount_ = 0;
  uint32_t failedBuilds_ = 0;
  uint32_t forcedJumps_ = 0;
  uint32_t timeouts_ = 0;
  uint64_t outputDelaySum_ = 0;
  uint32_t outputDelayCount_ = 0;
  int32_t lastCheckResult_ = 1;
  uint32_t lastMarkedLtrTs_ = 0;

  uint32_t lastSendTime_ = 0;
  uint64_t lastArrival_ = 0;
  int32_t accumulatedDelay_ = 0;
  std::atomic<int32_t> jitterTarget_{0};  // written by the receive thread
  uint64_t lastCompleteBuildMs_ = 0;
  int32_t buildIntervalTarget_ = 0;
  struct IntervalSample {
    uint64_t timeMs;
    int32_t interval;
  };
  // The last half second of release intervals, oldest first from intervalHead_, in a ring of fixed room.
  std::array<IntervalSample, kMaxIntervalSamples> intervalRing_{};
  size_t intervalHead_ = 0;
  size_t intervalCount_ = 0;

  uint64_t lastStatisticsMs_ = 0;
  uint64_t gapTimerMs_ = 0;
  uint64_t outputDelayAvg_ = 0;
  uint32_t fecPercent_ = 0;
  uint32_t recoverPercent_ = 0;
  uint32_t largestGroupSpan_ = 0;
  uint64_t lastTooManyWarningMs_ = 0;

  // The RERS gate decodes groups in the order of their 12-bit numbers, starting at a key frame.
  uint16_t rersExpected_ = 1;
  uint16_t rersLast_ = 0xFFFF;
  bool rersWaiting_ = true;
  bool rersStarted_ = false;
  uint32_t rersLastDecodedTs_ = 0;
  // The frame whose group went to the decoder last.
  uint32_t rersTakenTs_ = 0;
  bool rersKeyRequest_ = false;
  // A frame whose reference cannot come: the key-frame request follows outside the buffer's locks, once in
  // a while as long as the stream waits (the request or its answer may be lost too).
  static constexpr uint64_t kReferenceKeyRequestGapMs = 500;
  // Asks the stream for a key frame, at most once in the gap above.
  void RequestReferenceKey(uint32_t timestamp);
  bool keyFrameWanted_ = false;
  uint64_t referenceKeyRequestMs_ = 0;
  uint64_t rersKeyRequestMs_ = 0;
};

}  // namespace krtp
