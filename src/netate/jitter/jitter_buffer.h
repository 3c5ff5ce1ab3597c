#pragma once
// The jitter buffer of a receive object. Received packets wait in the pool's filled list in sequence
// order; every RTP time stamp seen has a frame record in a time-stamp-ordered frame list. The decoding
// thread's size query judges the oldest unassembled frame (complete? does it continue the last one?),
// assembles it into Annex-B, or decides to wait, skip it, flush to the next complete key frame, force it
// out after the build delay, or start again; frames then leave in order at a pace set by the measured
// frame rate. The sending thread reads the NACK list and the report counters from here.
//
// Files: packet_store.cc (input and frame records), completeness.cc (the judge), assembly.cc
// (depacketising), build_decisions.cc (the policy), handout.cc (pacing, hand-out, NACK list, report).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>

#include "netate/common.h"
#include "netate/fec/error_correct.h"
#include "netate/nack_schedule.h"
#include "netate/packet/packet_info.h"
#include "netate/pool/packet_pool.h"
#include "netate/stats_text.h"
#include "rtp_common/sequence.h"
#include "system_wrappers/recursive_mutex.h"

namespace ovx_v_netate {

constexpr int kNackHistoryLength = 450;
constexpr uint32_t kJbFrameRecords = 300;
constexpr uint32_t kJbDefaultFrames = 60;  // 300 in QRL mode
constexpr int kJbFecGroupsPerFrame = 49;
constexpr size_t kJbTextBytes = 512;
constexpr uint32_t kMaxBuiltFrameBytes = 1920 * 1080 * 2;
constexpr uint32_t kParamSetCacheBytes = 1500;
// The round trip a buffer assumes until the reports have measured one.
constexpr uint32_t kAssumedRttMs = 200;
// Packets asked for in front of the first packet held, while the stream's first frame lacks its start.
constexpr uint16_t kLeadingPacketsAsked = 3;
// A loss is first asked for once it is older than the network's jitter, counted up to this much.
constexpr uint32_t kNackJitterCapMs = 300;

struct JbFecGroup {
  uint32_t bValid = 0;
  uint16_t usFirstSN = 0;
  uint16_t usLastSN = 0;
  uint32_t uiNeedNum = 0;
  uint32_t uiParityNum = 0;  // carried along for recovery
  uint32_t uiGroupCounter = 0;
};

struct NetATEJbFrame {
  uint8_t* pBuf = nullptr;
  uint32_t uiBufSize = 0;      // the assembled frame's size
  uint32_t uiBufCapacity = 0;  // what pBuf holds, which may be more
  JbFecGroup stFecGroup[kJbFecGroupsPerFrame];
  uint16_t firSeq = 0;
  uint16_t endSeq = 0;
  uint32_t recvnum = 0;
  uint32_t uiFrameLen = 0;
  uint32_t uiTs = 0;
  uint32_t uiTime = 0;
  uint32_t buildTime = 0;
  bool isFrameOk = false;
  bool bBuilt = false;
  bool bOnlyParamSet = false;
  uint16_t usRotation = 0xFFFF;
  uint8_t ucCamera = 0xFF, ucFlip = 0xFF;
  int32_t iFrameNum = -1;
  bool bLongTerm = false;      // H.264: a long-term reference picture, which later pictures may predict from
  bool bFromLongTerm = false;  // H.264: predicts from an intact long-term reference, across any loss before it
  uint8_t fecgroupnum = 0;
  bool bInUse = false;
  uint8_t ucPayloadType = 0;
  uint32_t eFrameType = 0;
  NetATEJbFrame* pNext = nullptr;
  NetATEJbFrame* pPrev = nullptr;
};

// The frame records, in blocks made as the cycle of records handed out first reaches them: a stream of
// the default 60-frame list commits three of the fifteen blocks, and only QRL mode's 300 frames all of them.
// The blocks come from the owner's allocator, as the object around them did, and never move, so records may
// point at each other.
class JbFrameRecords {
 public:
  static constexpr uint32_t kBlockRecords = 20;
  static constexpr uint32_t kBlocks = kJbFrameRecords / kBlockRecords;
  static_assert(kBlocks * kBlockRecords == kJbFrameRecords);
  static_assert(std::is_trivially_destructible_v<NetATEJbFrame>);

  JbFrameRecords() = default;
  ~JbFrameRecords() { Free(); }
  JbFrameRecords(const JbFrameRecords&) = delete;
  JbFrameRecords& operator=(const JbFrameRecords&) = delete;

  void SetEnv(const NetATEEnv* env) { env_ = env; }
  // The record at `index` (below kJbFrameRecords); null when its block cannot be made.
  NetATEJbFrame* At(uint32_t index) {
    NetATEJbFrame*& block = blocks_[index / kBlockRecords];
    if (block == nullptr) {
      void* memory = env_->Alloc(sizeof(NetATEJbFrame) * kBlockRecords);
      if (memory == nullptr) return nullptr;
      block = static_cast<NetATEJbFrame*>(memory);
      for (uint32_t i = 0; i < kBlockRecords; ++i) new (&block[i]) NetATEJbFrame{};
    }
    return &block[index % kBlockRecords];
  }
  // Calls `visit` with every record of the blocks made so far.
  template <class Visit>
  void ForEachMade(Visit visit) {
    for (NetATEJbFrame* block : blocks_) {
      if (block == nullptr) continue;
      for (uint32_t i = 0; i < kBlockRecords; ++i) visit(block[i]);
    }
  }
  uint32_t blocks_made() const {
    return static_cast<uint32_t>(std::count_if(blocks_.begin(), blocks_.end(), [](auto* b) { return b != nullptr; }));
  }
  void Free() {
    for (NetATEJbFrame*& block : blocks_) {
      if (block != nullptr) env_->Free(block);
      block = nullptr;
    }
  }

 private:
  const NetATEEnv* env_ = nullptr;
  std::array<NetATEJbFrame*, kBlocks> blocks_{};
};

struct JbFrameList {
  NetATEJbFrame* pHead = nullptr;  // oldest time stamp
  NetATEJbFrame* pTail = nullptr;
  NetATEJbFrame* pOut[3] = {};  // the recent-output chain, oldest first
  uint32_t uiOutNum = 0;
  uint32_t uiNum = 0;
  uint32_t uiOkNum = 0;
  uint32_t uibuildNum = 0;
  uint32_t uiMaxNum = kJbDefaultFrames;
  uint32_t uiNextIndex = 0;
};

// A 512-byte text of "%u;" and "%u-%u;" items.
struct JbText {
  char text[kJbTextBytes] = {};
  void AddOne(uint32_t value) { AppendRange(text, value, value); }
  void AddRange(uint32_t first, uint32_t last) { AppendRange(text, first, last); }
  void Clear() { text[0] = '\0'; }
};

// The receive estimator's view of a lost sequence number, for the NACK list: -1 not recorded; else 1 when
// it is to be asked for now (its NACK count and time are then advanced), 0 when not yet.
using LostMapLookup = std::function<int(uint16_t seq, uint32_t now_ms, uint32_t jitter_ms)>;

class OVXVNetATEJitterBuffer {
 public:
  OVXVNetATEJitterBuffer() = default;
  ~OVXVNetATEJitterBuffer();
  OVXVNetATEJitterBuffer(const OVXVNetATEJitterBuffer&) = delete;
  OVXVNetATEJitterBuffer& operator=(const OVXVNetATEJitterBuffer&) = delete;

  // `grower` adds slot blocks when the pool runs dry; may be null.
  void Init(const NetATEEnv* env, NetATEPacketPool* pool, PoolGrower* grower = nullptr);
  void DeInit();
  void SetParams(uint32_t jb_option, uint32_t protect_type, uint32_t codec_type, uint32_t stream_mode,
                 uint32_t data_channel);
  void SetCVOID(uint8_t id) { cvoId = id; }
  // The codec a payload type carries (1 H.264, 2 H.265). Across a codec switch the buffer holds packets of
  // both codecs, late and resent ones of the old among the first of the new: each packet is read, and each
  // frame judged, by the codec of its own payload type, not by the one the stream last turned to.
  void SetPayloadCodec(uint8_t payload_type, uint32_t codec_type);
  void SetBuildDelay(uint32_t ms) { uiBuildDelay = ms; }
  // The round trip the reports measured; 0 while unknown.
  void SetRoundTrip(uint32_t ms) { rtt_ms_ = ms; }
  // Whether a key frame later than the picture of `ts` has been received complete, which answers a request
  // for a key frame made for that picture.
  bool CompleteKeyFrameAfter(uint32_t ts) {
    std::lock_guard lock(mutex_);
    return complete_key_ts_ && ovx_rtp::TimeDiff(*complete_key_ts_, ts) > 0;
  }
  void SetQrlMode(bool on);
  void RegisterJBIsFull(NetATEJBIsFull* callback) { _jitterBufferIsFull = callback; }

  // Takes one RTP packet (header checked by the caller). 0 accepted or dropped without harm, -1 late by
  // more than 5 s (the buffer started again) or a frame's FEC group table is full, 3 no free frame record
  // (the packet is dropped, counted with the dropped bytes) or packet slot, 7 an FEC group spans more than
  // three frames. `fec` is filled in for media packets of a known group; its bCanRecover tells that the
  // group can now be rebuilt.
  int32_t Recv_PutPacket(const uint8_t* packet, uint32_t length, uint32_t arrival_ms, FecInfo* fec,
                         uint32_t header_length, uint32_t ref_mark, bool* key, bool* new_frame,
                         uint32_t jitter_delay_ms);
  void AddRecoverFrame(uint32_t count);
  // Starts again for a new stream (the channel starts receiving, the sender's SSRC changed).
  void ReInit();

  // Size of the frame that may be handed out now, 0 when none. A buffer that runs behind hands frames out
  // closer together until it has caught up; it never hands one out only to be dropped.
  uint32_t GetFrameSize(int32_t log2_max_frame_num, bool* fir_needed);
  // Hands out the oldest frame. `*size` is the buffer's capacity in and the frame's length out (0 with
  // OK 0 when the frame does not fit or holds parameter sets only); an empty list gives size 0.
  void GetFrame(uint8_t* buffer, uint32_t* size, NetATEFrameOut* out, uint32_t channel_id);

  // The NACK list into `list` (up to 450 numbers); -1 when too many are missing for one list.
  int CreateNackList(uint16_t* list, const LostMapLookup& lost_map, uint32_t jitter_ms);

  // What the extended application block tells the peer: the largest jump of sequence numbers, the most
  // packets of two and of three consecutive frames, and the received rate in kbit/s since the last read.
  // False when read twice in one millisecond.
  struct ReportRecord {
    uint16_t zero = 0, lost_num = 0, in_2_frames = 0, in_3_frames = 0;
    uint32_t received = 0;  // bytes, counted in 32 bits; kbit/s when handed out
  };
  bool GetReportBlockInfo(ReportRecord* out, uint32_t now_ms);

  ovx_engine::RecursiveMutex& lock() { return mutex_; }
  NetATEPacketPool* pool() { return pool_; }

  // Statistics (read by the receive object).
  struct Statistics {
    uint64_t dropped_bytes = 0;
    uint64_t forced_reinits = 0;
    uint64_t complete_frames[2] = {};  // found complete, by whether a low-importance PACSI led them
    uint32_t frames = 0, recv_frame_rate = 0, announced = 0, not_ok_out = 0;
  };
  Statistics statistics() const;
  // The texts of expired packets, lost ranges and key frames handed out; cleared with the not-OK count.
  void TakeTexts(char (*texts)[kStatisticsTextBytes], uint32_t* not_ok);
  uint64_t frames_complete() const { return complete_frames_[0] + complete_frames_[1]; }
  // Blocks of frame records made so far (JbFrameRecords::kBlockRecords records each).
  uint32_t frame_record_blocks() const { return _JbFrame.blocks_made(); }
  uint32_t reinit_generation() const { return reinit_generation_; }

 private:
  // packet_store.cc
  void ResetState(bool construction);
  NetATEJbFrame* TakeFreeFrame();
  void InsertFrame(NetATEJbFrame* frame);
  NetATEJbFrame* TakeOldestFrame();
  void PushRecent(NetATEJbFrame* frame);
  NetATEJbFrame* FindFrame(uint32_t ts);
  void FixParamSetTimestamp(uint8_t* packet, uint32_t length, uint32_t header_length);
  int32_t InputPacket(const uint8_t* packet, uint32_t length, uint32_t arrival, uint32_t ts, const FecInfo& fec,
                      uint32_t header_length, uint32_t ref_mark, bool* key, bool* repeat, uint32_t* frame_class,
                      int32_t* frame_num, NetATEPack** stored);
  // Takes a packet refused for want of a frame record back out of the packet list, counted as dropped.
  void DropRefusedPacket(NetATEPack* slot);
  int32_t PutPacketInfo(uint16_t seq, uint32_t ts, uint32_t length, FecInfo* fec, bool* new_frame, bool repeat);
  void UpdateStatus(uint32_t now);
  void GetCVOInfo(const NetATEPack* packet, NetATEJbFrame* frame);
  uint32_t Kind(const NetATEPack* p) const;
  bool IsGapsAllowed(uint32_t ts) const;

  // completeness.cc
  // What a picture that predicts from a long-term reference can count on.
  enum class LongTermRef { kNone, kIntact, kLost };
  struct CheckResult {
    bool ok = false;
    LongTermRef long_term = LongTermRef::kNone;
    bool fec_seen = false;
    uint32_t size = 0;
    bool only_param_set = false;
    bool need_param_set = false;
  };
  NetATEPack* FindFrameStart(bool* picture_start_seen, int32_t* frame_num);
  CheckResult IsH264FrameOK(bool force);
  CheckResult IsH265FrameOK(bool force);
  CheckResult CheckFrame(bool force) {
    NoteFrameCodec();
    return h265() ? IsH265FrameOK(force) : IsH264FrameOK(force);
  }
  bool IsH264ContinueAndCompleteFrame(const NetATEPack* packet, bool picture_start_seen, int32_t span, int32_t n,
                                      uint32_t w, uint16_t first, uint32_t ts, int32_t count, int32_t max_minus1,
                                      bool stap_mark, LongTermRef long_term) const;
  // The long-term reference a picture start names: intact when that picture was handed out good (or is
  // built good and waiting).
  LongTermRef LongTermRefOf(const NetATEPack* picture_start) const;
  void NoteHandedOut(const NetATEJbFrame* frame);
  bool IsH265ContinueAndCompleteFrame(const NetATEPack* packet, bool picture_start_seen, int32_t span, int32_t n,
                                      uint16_t first, int32_t count) const;
  bool IsNextH264FrameComplete(uint32_t ts, uint32_t frame_class, int32_t last_frame_num);
  bool IsNextH265FrameComplete(uint32_t ts, uint32_t frame_type, int32_t last_frame_num);
  bool IsNextFrameComplete(uint32_t ts, uint32_t type, int32_t last) {
    return h265() ? IsNextH265FrameComplete(ts, type, last) : IsNextH264FrameComplete(ts, type, last);
  }
  int32_t H265FrameNumDiff(int32_t a, int32_t b) const;
  // The H.265 frame numbers' modulus, 65536 while the parameter sets give none.
  uint32_t H265FrameNumModulus() const;
  static bool FrameNumContinues(int32_t n, int32_t w, int32_t r, int32_t M);
  // H.264 non-reference pictures: which numbering the sender writes, learnt from a complete one that
  // follows the last frame out, whole, with no packet between; the number such a picture must carry and the
  // number the reference chain continues from, given the last frame's `l`; and, once a frame is
  // assembled, the number of the last reference picture.
  void LearnNonRefNumbering(uint32_t frame_class, bool picture_start_seen, int32_t n, uint16_t first, bool complete);
  int32_t NonRefFrameNum(int32_t l) const;
  int32_t RefChainFrameNum(int32_t l) const;
  void NoteAssembledFrameNum(const NetATEJbFrame* frame);
  bool FollowsLastOut(uint16_t first) const;
  int32_t MaxFrameNumMinus1() const;

  // assembly.cc
  // False, with a warning, when there is no frame to write into or no packet to build from.
  bool CanBuild(const NetATEJbFrame* frame) const;
  void BuildH264Frame(NetATEJbFrame* frame, bool only_param_set, bool need_param_set);
  void BuildH265Frame(NetATEJbFrame* frame);
  void FinishBuild(NetATEJbFrame* frame, NetATEPack* last, uint32_t ts, uint32_t length);
  void NoteLostRange(uint16_t before, uint16_t after, uint32_t ts, bool to_text);

  // build_decisions.cc
  void ReadyForBuildFrame(bool* fir_needed);
  NetATEJbFrame* BuildFrame(const CheckResult& check);
  // Gives the frame a buffer of at least `size` bytes; false when none can be had.
  bool ReserveFrameBuffer(NetATEJbFrame* f, uint32_t size);
  // Keeps the buffer of a frame handed out for the next one, or frees it.
  void KeepFrameBuffer(NetATEJbFrame* f);
  void ClearKeyWait();
  void OkIfKeyStart(NetATEJbFrame* frame, const CheckResult& check);
  void AfterSkip(NetATEJbFrame* frame, bool ok);
  void ForcedReinit(uint32_t now);
  // Starts again inside a running stream (full, stalled or out of slots), whose start is long gone.
  void RestartMidStream();
  void ReleaseHeldPackets();
  NetATEPack* SearchStart();
  bool FindKeyFrame(int* count);
  bool FindRefFrame(int* count);
  bool TrySkipNonReference(bool* handed_ok, bool* last_ok, bool* repair_pending);
  bool TemporalForceOut();
  bool KeyFrameSearch(const CheckResult& check, bool* handed_ok, bool* last_ok);
  // With resending on, whether the frame waiting to be built may still be repaired in time.
  bool RepairMayStillCome();
  uint32_t LossSeenMs(const NetATEJbFrame* f) const;
  void ForceOldest(bool from_head, bool* handed_ok, bool* last_ok);
  bool IsParamSetHead() const;
  // With retransmission, how long a lost packet takes to be asked for and resent: one and a half round
  // trips and the NACK interval; 0 without.
  uint32_t RttOrAssumedMs() const;
  uint32_t RepairTimeMs() const;
  // What a frame waiting on a lost packet allows: the repair, and a second resend for one lost too.
  uint32_t RepairWindowMs() const;
  // The first packet held belongs to a key frame whose start (its first parameter set) is missing.
  bool IsKeyFrameTailHead() const;

  // The codec of the frame being judged (that of its first packet held), and of one packet.
  bool h265() const { return frame_codec_ == 2; }
  uint32_t CodecOf(const uint8_t* rtp) const;
  bool IsH265Packet(const uint8_t* rtp) const { return CodecOf(rtp) == 2; }
  // Takes the codec of the oldest frame not yet assembled as the one its checks read it by.
  void NoteFrameCodec();
  uint32_t NetAdaptTimeInMs() const { return env_->NetAdaptTimeInMs(); }

  const NetATEEnv* env_ = nullptr;
  NetATEPacketPool* pool_ = nullptr;
  PoolGrower* grower_ = nullptr;
  ovx_engine::RecursiveMutex mutex_;

  JbFrameRecords _JbFrame;
  JbFrameList _JbFrameList;
  // Buffers of frames handed out lately, the largest kept: frames are assembled into them, not into new ones.
  // Under loss more than one frame waits at a time, so a single spare would leave every other frame to take
  // (and free) a buffer of its own.
  static constexpr int kSpareFrameBuffers = 3;
  struct SpareBuffer {
    uint8_t* buf = nullptr;
    uint32_t capacity = 0;
  };
  SpareBuffer spare_[kSpareFrameBuffers];
  void FreeSpareBuffers();

  // Decoder-facing state.
  bool _bNeedFir = true;
  bool _bJbFullReinit = false;
  bool _bFindKeyFrame = true;
  bool _bFrameBuilt = false;
  bool stream_start_ = true;                 // the buffer began with the stream, not inside it
  std::optional<uint32_t> complete_key_ts_;  // the newest key frame built complete
  bool _bExistInCompleteIFrame = false;
  bool bRefLost = false;
  // Time stamps of the long-term reference pictures handed out good since the last key frame.
  static constexpr int kLongTermKept = 20;
  uint32_t long_term_out_[kLongTermKept] = {};
  int long_term_next_ = 0;
  uint32_t _uiLastOutTime = 0, _uiLastPaceTime = 0;
  uint32_t _uiLastDecTime = 0;
  uint32_t _uiLastOutTs = 0;
  uint32_t recvFramerate = 0, renderFrameRate = 0;
  uint32_t _uiFrameNum = 0;
  uint32_t uiFrameCount = 0;
  int32_t _iCurrentDelay = 0;
  int32_t _iTargetDelay = 0;
  int32_t _lastOutSeqNum = -1;
  int32_t _GetFrameLastSn = -1;
  uint32_t _GetFrameLastTs = 0;
  uint32_t _lastOutTimeStamp = 0;
  uint32_t _uiMulFrameNum = 1;
  uint32_t uiMulFrameAge = 0;
  uint32_t _eProtectType = 0, eCodecType = 1, eStreamMode = 0, bDataChannel = 0, uiJbOption = 0;
  std::array<uint8_t, 128> payload_codec_{};  // 0: not told, the stream's codec applies
  uint32_t frame_codec_ = 1;
  NetATEPack* _pGetFramePack = nullptr;
  uint32_t _uiFrameType = 0;
  uint32_t _uiLastFrameType = 0;
  uint32_t _H265IpPmode = 0;
  bool bStapParamSet = false;
  int32_t _ilog2_max_frame_num = -1;
  int32_t _ilastFrameNum = -1;
  int32_t iFoundFrameNum = -1;
  uint32_t found_frame_class_ = 0;  // of the frame the last H.264 check found
  bool found_frame_ok_ = false;     // and whether it was whole and continuing
  bool last_assembled_ok_ = false;  // the last frame assembled was whole, continuing, of a known number
  // The frame number of the last assembled H.264 key or reference picture, -1 unknown, and how the sender
  // numbers its non-reference pictures: that picture's number (senders of this system before) or the next
  // one, as the standard has it. Learnt again behind every key frame.
  int32_t last_ref_frame_num_ = -1;
  enum class NonRefNumbering : uint8_t { kUnknown, kRepeats, kFollows };
  NonRefNumbering nonref_numbering_ = NonRefNumbering::kUnknown;
  uint32_t _uiCurDeltaFrameTS = 0;
  uint32_t _uiJitterDelay = 0;
  uint32_t uiLastAcceptTime = 0;
  NetATEJBIsFull* _jitterBufferIsFull = nullptr;
  uint8_t cvoId = 0xFF;
  std::atomic<uint32_t> uiBuildDelay{500};   // set by the application's threads, read on the receive thread
  std::atomic<int32_t> last_nack_count_{0};  // of the last list made, which sets the sender's pace
  std::atomic<uint32_t> rtt_ms_{0};          // set by the receive thread, read by the decoding thread
  uint32_t uiBuildTimeCap = 500, uiBuildTimeMin = 0;
  bool bQrlMode = false;
  int32_t uiHighestSeq = -1;
  bool bLowPacsi = false;

  // Codec information of arriving packets.
  H264ParamTables h264_tables_;
  H265ParamWords h265_words_;

  // Frame rates: the current window and a ring of ten.
  uint32_t window_start_ = 0;
  bool window_started_ = false;
  uint32_t window_in_ = 0, window_out_ = 0;
  uint32_t ring_in_[10] = {}, ring_out_[10] = {}, ring_elapsed_[10] = {};
  uint32_t ring_index_ = 0;

  // Build-time statistics.
  double _fMaxbuildTime = 0.0;
  double _fAvgbuildTime = 0.0;
  uint32_t uiNoRaiseCount = 0;

  // NACK list and its work tables.
  uint16_t nack_list_[kNackHistoryLength] = {};
  uint16_t received_table_[1000] = {};

  // Report counters.
  ReportRecord report_;
  uint32_t report_time_ = 0;

  // Statistics.
  uint64_t dropped_bytes_ = 0;
  uint64_t forced_reinits_ = 0;
  uint64_t complete_frames_[2] = {};
  uint32_t not_ok_out_ = 0;
  JbText expired_text_, lost_text_, key_text_;
  uint32_t reinit_generation_ = 0;

  // The Annex-B bytes of the last H.264 parameter-set group assembled.
  uint8_t paramSetCache[kParamSetCacheBytes] = {};
  uint16_t usParamSetLen = 0;

  ovx_rtp::SequenceUnwrapper unwrap_;
};

}  // namespace ovx_v_netate
