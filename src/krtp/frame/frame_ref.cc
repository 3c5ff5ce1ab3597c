/*
 * Decides whether the picture a frame refers to has arrived whole, and tells a sender which
 * earlier frame a new one refers to. A codec parser reads picture order counts (POC) from the
 * stream, and a bounded history ties each POC to a time stamp and a completeness flag. A frame may
 * be asked about again as its data comes in: the first analysis that succeeds adds its entry,
 * later calls work on that entry. A second path leaves the parser out and compares time stamps
 * alone. Parser state carries over between pictures, so the order of analysis matters.
 */
#include "krtp/frame/frame_ref.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "h264_decoder/h264_decoder_api.h"
#include "krtp/base/krtp_base.h"
#include "krtp/frame/frame_divide.h"
#include "krtp/h265_parser/h265_ref_parser.h"
#include "krtp/rtp/rtp_packet.h"
#include "system_wrappers/large_block.h"

namespace krtp {
namespace {

// The one non-zero parser result that AvcFrameRef::AnalysisPoc lets pass; any other ends the
// analysis of the frame.
constexpr uint32_t kH264NotFirstSlice = 0xF0204011;
// Upper bound of the copy Analysis makes: a 20000-byte frame is analysed from its first 1500
// bytes, so the headers the parser needs have to lie within them.
constexpr uint32_t kAnalysisBytes = 1500;

// The parsers' tables (H.264 130 KB, H.265 440 KB) live as long as a stream's frame builder, made and freed on
// the threads of the streams.
void* ParserMalloc264(uint32_t, uint32_t, uint32_t size) { return ovx_engine::LargeBlockAlloc(size); }
void ParserFree264(uint32_t, uint32_t, void* block) { ovx_engine::LargeBlockFree(block); }
// The parser's own messages are dropped; its failures reach the log through the return codes that
// the callers of AnalysisPoc print.
void ParserLog264(uint32_t, uint32_t, int32_t, const char*, ...) {}
void* ParserMalloc265(void*, uint32_t size) { return ovx_engine::LargeBlockAlloc(size); }
void ParserFree265(void*, void* block) { ovx_engine::LargeBlockFree(block); }
void ParserLog265(void*, int32_t, const char*, ...) {}

// Bytes of the start code at the front of the data, 0 when there is none.
uint32_t LeadingStartCode(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return 0;
  // The two forms exclude each other: 00 00 00 01 has a zero as third byte, so the three-byte test
  // cannot take it for its own. The length is tested first, which keeps the reads inside the data.
  if (length > 3 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
  if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
  return 0;
}

// The layer id of the first NAL unit, read by the codec's own header rule.
uint8_t FirstNalLayerId(const uint8_t* data, uint32_t length, uint8_t (*layerOf)(const uint8_t*, uint32_t)) {
  const uint32_t start = LeadingStartCode(data, length);
  if (start == 0) {
    KRTP_LOG(kLogError, "No nalHeader");
    return 0;
  }
  return layerOf(data + start, length - start);
}

}  // namespace

std::unique_ptr<FrameRefBase> FrameRefBase::Create(bool enableE2EE, int32_t type) {
  KRTP_LOG(kLogInfo, "enableE2EE: %d, type: %d", enableE2EE, type);
  if (enableE2EE) return std::make_unique<EncryptFrameRef>();
  if (type == kKrtpCodecH264) return std::make_unique<AvcFrameRef>();
  if (type == kKrtpCodecH265) return std::make_unique<HevcFrameRef>();
  return nullptr;
}

FrameRefBase::~FrameRefBase() {
  KRTP_LOG(kLogInfo, "enter");
  Reset();
}

// Adds to the counts instead of setting them, so one record can sum up several objects; the caller
// has to start it from zero.
void FrameRefBase::GetHoldings(KrtpHoldings& holdings) const {
  holdings.refHistory += static_cast<uint32_t>(history_.size());
  holdings.refCompleteFrames += static_cast<uint32_t>(completeMap_.size());
  holdings.refErrorEntries += static_cast<uint32_t>(errorLog_.size());
}

void FrameRefBase::Reset() {
  KRTP_LOG(kLogInfo, "enter");
  history_.clear();
  completeMap_.clear();
  errorLog_.clear();
  keyPending_ = false;
  statistics_ = FrameRefStatistics{};
  ForgetParserStates();
}

FrameRefBase::Entry* FrameRefBase::FindByPoc(int32_t poc) {
  for (Entry& entry : history_) {
    if (entry.selfPoc == poc) return &entry;
  }
  return nullptr;
}

FrameRefBase::Entry* FrameRefBase::FindByTimestamp(uint32_t timestamp) {
  for (Entry& entry : history_) {
    if (entry.timestamp == timestamp) return &entry;
  }
  return nullptr;
}

// Drops the entry that was added first, which need not be the one with the oldest time stamp.
// Adding can move the entries, so a pointer from FindByPoc or FindByTimestamp must not be used
// after this call.
void FrameRefBase::Append(const Entry& entry) {
  if (history_.size() >= kMaxHistory) history_.erase(history_.begin());
  history_.push_back(entry);
}

// Time stamps wrap, so the entry dropped for room is the one furthest behind the new key.
template <typename Map, typename Value>
void FrameRefBase::BoundedInsert(Map& map, uint32_t key, const Value& value) {
  // Overwriting a key that is already there needs no room, so nothing is dropped for it.
  if (map.size() >= kMaxHistory && map.find(key) == map.end()) {
    auto oldest = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (SeqDiff32(key, it->first) > SeqDiff32(key, oldest->first)) oldest = it;
    }
    map.erase(oldest);
  }
  map[key] = value;
}

// Keeps the smallest forward distance seen: distances of 4, 2 and 6 leave a step of 2. A picture
// that names itself or a later POC has no forward distance and changes nothing.
void FrameRefBase::UpdatePocStep(int32_t selfPoc, int32_t refPoc) {
  if (selfPoc <= refPoc) return;
  const uint32_t d = static_cast<uint32_t>(selfPoc - refPoc);
  if (pocStep_ == 0 || d < pocStep_) pocStep_ = d;
}

// The sender's side: each frame is taken as whole, and the result is written only on success. A
// reference that is not in the history gives -1, and the frame is then not added, so frames that
// refer to it will fail as well.
int32_t FrameRefBase::SendRefAnalysis(FrameRefInfo& info, KrtpFrameRefResult& result) {
  int32_t selfPoc = -1;
  int32_t refPoc = -1;
  const uint32_t r = AnalysisPoc(info, selfPoc, refPoc);
  if (r != 0) {
    KRTP_LOG(kLogError, "analysis failed, ret 0x%x, ts %u", r, info.timestamp);
    return -1;
  }
  uint32_t refTs = info.timestamp;
  // POC 0 starts a new picture group. The counts begin again there, so an entry of the old group
  // left in the history could be found for a POC of the new one.
  if (selfPoc == 0) {
    history_.clear();
  } else if (refPoc != selfPoc) {
    const Entry* ref = FindByPoc(refPoc);
    if (ref == nullptr) {
      KRTP_LOG(kLogError, "can not find refed frame, ts %u, selfPoc %d, refPoc %d", info.timestamp, selfPoc, refPoc);
      return -1;
    }
    refTs = ref->timestamp;
  }
  KRTP_LOG(kLogDebug, "Success ts %u selfPoc %d refPoc %d refTs %u", info.timestamp, selfPoc, refPoc, refTs);
  Append(Entry{info.timestamp, 0, 1, selfPoc, refPoc, 1});
  result.selfPoc = selfPoc;
  result.refPoc = refPoc;
  result.refTs = refTs;
  return 0;
}

bool FrameRefBase::RefedFrameExist(FrameRefInfo& info) {
  return info.key ? RefedFrameExistForKey(info) : RefedFrameExistForNoneKey(info);
}

bool FrameRefBase::RefedFrameExistForKey(FrameRefInfo& info) {
  // A key frame starts a new history and, in the parser, a new picture model: analysed while its packets still
  // come, it would take them from the frames in front of it, and a frame lost and resent meanwhile would find its
  // reference gone. Until it is whole it cannot be decoded anyway; it is analysed once it is, and until then the
  // frames behind it are refused (the oldest such key holds).
  if (info.complete == 0) {
    // With keys at 100 and 200 both unfinished, 100 is the one kept, whichever was asked about
    // first, so frames behind either are refused.
    if (!keyPending_ || SeqDiff32(info.timestamp, pendingKeyTs_) < 0) pendingKeyTs_ = info.timestamp;
    keyPending_ = true;
    return false;
  }
  // A whole key at or behind the pending one ends the wait: with 100 pending, a whole key at 200
  // opens a new group that does not need 100. A whole key at 50 leaves 100 pending.
  if (keyPending_ && SeqDiff32(info.timestamp, pendingKeyTs_) >= 0) keyPending_ = false;
  history_.clear();
  errorLog_.clear();
  int32_t selfPoc = -1;
  int32_t refPoc = -1;
  const uint32_t r = AnalysisPoc(info, selfPoc, refPoc);
  if (r != 0) {
    KRTP_LOG(kLogError, "key analysis failed, ret 0x%x, ts %u", r, info.timestamp);
    // The log was emptied above, so this entry needs no bound.
    errorLog_[info.timestamp] = r;
    return false;
  }
  KRTP_LOG(kLogDebug, "key success ts %u selfPoc %d refPoc %d", info.timestamp, selfPoc, refPoc);
  Append(Entry{info.timestamp, info.refFrameTs, info.complete, selfPoc, refPoc, info.complete});
  return info.complete != 0;
}

bool FrameRefBase::RefedFrameExistForNoneKey(FrameRefInfo& info) {
  // Behind a key frame not yet whole, the history is the previous picture group's: a POC found there is not the
  // picture this frame refers to.
  if (keyPending_ && SeqDiff32(info.timestamp, pendingKeyTs_) > 0) return false;
  // An entry means the POCs are known from an earlier call, so the parser is not run on the frame
  // again. Without one, because the frame is new or its earlier analysis failed, it is analysed
  // now.
  Entry* entry = FindByTimestamp(info.timestamp);
  if (entry == nullptr) return FrameRefAnalysis(info);
  if (info.complete == 0) return false;
  if (entry->refComplete) return true;
  entry->complete = info.complete;
  if (entry->refPoc == entry->selfPoc) {
    entry->refComplete = info.complete;
    return true;
  }
  const Entry* ref = FindByPoc(entry->refPoc);
  if (ref == nullptr) {
    KRTP_LOG(kLogError, "info exist, but refed not exist, refPoc %d, ts %u", entry->refPoc, info.timestamp);
    return false;
  }
  // refComplete stands for the whole chain: it is set only when the reference's own flag is. That
  // flag changes only in a call for the reference itself, so if A was unfinished when B was first
  // asked about, A has to be asked about again before B can succeed.
  entry->refComplete = ref->refComplete;
  return entry->refComplete != 0;
}

bool FrameRefBase::FrameRefAnalysis(FrameRefInfo& info) {
  int32_t selfPoc = -1;
  int32_t refPoc = -1;
  // The checks below run from cause to cause, and the first code set is the one reported. The
  // lookups after it are skipped, so a POC the parser did not deliver is never searched for.
  uint32_t code = AnalysisPoc(info, selfPoc, refPoc);
  const Entry* ref = nullptr;
  if (code == 0 && (selfPoc < 0 || refPoc < 0)) code = kRefInvalidPoc;
  if (code == 0) {
    // A POC already held by another time stamp means the counting has begun again, which happens
    // at a key frame this history did not see.
    const Entry* same = FindByPoc(selfPoc);
    if (same != nullptr && same->timestamp != info.timestamp) code = kRefLostKey;
  }
  if (code == 0) {
    UpdatePocStep(selfPoc, refPoc);
    if (pocStep_ != 0 && selfPoc > refPoc) {
      const uint32_t d = static_cast<uint32_t>(selfPoc - refPoc);
      // With a step of 2, a distance above 8 is refused for any frame, and one above min(4, 4) = 4
      // for a frame of nri 0. So a distance of 6 passes with nri 1 and fails with nri 0. A large
      // distance hints that the frames between were lost.
      if (d > 4 * pocStep_ || (d > std::min(2 * pocStep_, 4u) && info.nri == 0)) code = kRefLargeDiff;
    }
  }
  const bool standalone = refPoc == selfPoc;
  if (code == 0 && !standalone) {
    ref = FindByPoc(refPoc);
    if (ref == nullptr) code = kRefNotExist;
  }
  if (code != 0) {
    Log4AnalysisError(info, code, selfPoc, refPoc);
    return false;
  }
  // The order of the test matters: a standalone picture has a null ref, which is then not read.
  // The result is taken before Append, which may move the entry ref points to.
  const uint8_t refComplete = (standalone || ref->refComplete) && info.complete;
  KRTP_LOG(kLogDebug, "success ts %u selfPoc %d refPoc %d refTs %u", info.timestamp, selfPoc, refPoc,
           standalone ? info.timestamp : ref->timestamp);
  // An unfinished frame is entered too, with refComplete 0, so that a later call finds its POCs
  // and only has to settle completeness.
  Append(Entry{info.timestamp, info.refFrameTs, info.complete, selfPoc, refPoc, refComplete});
  return refComplete != 0;
}

void FrameRefBase::Log4AnalysisError(const FrameRefInfo& info, uint32_t code, int32_t selfPoc, int32_t refPoc) {
  // A frame is asked about again and again while it waits, so the same code for the same time
  // stamp counts once. A different code replaces the old one and counts as a new error.
  const auto logged = errorLog_.find(info.timestamp);
  if (logged != errorLog_.end() && logged->second == code) return;
  BoundedInsert(errorLog_, info.timestamp, code);
  ++statistics_.refErrorTotal;
  switch (code) {
    case kRefInvalidPoc:
      ++statistics_.invalidPocCount;
      KRTP_LOG(kLogError, "invalid poc: selfPoc %d, refedPoc %d, ts %u", selfPoc, refPoc, info.timestamp);
      break;
    case kRefLostKey:
      ++statistics_.lostKeyCount;
      KRTP_LOG(kLogError, "There may be lost key frame, ts %u", info.timestamp);
      break;
    case kRefLargeDiff:
      ++statistics_.largeDiffCount;
      KRTP_LOG(kLogError, "Large diff, self %d, refed %d, ts %u, nri %u diff %d", selfPoc, refPoc, info.timestamp,
               info.nri, static_cast<int32_t>(pocStep_));
      break;
    case kRefNotExist:
      ++statistics_.refNotExistCount;
      KRTP_LOG(kLogError, "refed not exist, refPoc %d, ts %u, selfPoc %d", refPoc, info.timestamp, selfPoc);
      break;
    default:
      ++statistics_.otherErrorCount;
      KRTP_LOG(kLogError, "analysis failed, ret 0x%x, ts %u", code, info.timestamp);
      break;
  }
}

// Works on time stamps alone and reads no payload. Only whole frames whose reference is in the map
// are entered, so presence there means the chain back to the key, or to a frame that names itself,
// was whole.
bool FrameRefBase::RefedFrameComplete(const FrameRefInfo& info) {
  if (info.complete == 0) return false;
  const Entry entry{info.timestamp, info.refFrameTs, info.complete, -1, -1, info.complete};
  if (info.key) {
    KRTP_LOG(kLogInfo, "New key frame %u", info.timestamp);
    completeMap_.clear();
    completeMap_[info.timestamp] = entry;
    return true;
  }
  // A frame that names itself needs no other.
  if (info.refFrameTs != info.timestamp && completeMap_.find(info.refFrameTs) == completeMap_.end()) {
    KRTP_LOG(kLogError, "The ref(%u) of frame(%u) is not complete.", info.refFrameTs, info.timestamp);
    return false;
  }
  BoundedInsert(completeMap_, info.timestamp, entry);
  return true;
}

AvcFrameRef::AvcFrameRef() {
  IH264DRef_INIT_PARAM param{};
  param.MallocFxn = ParserMalloc264;
  param.FreeFxn = ParserFree264;
  param.LogFxn = ParserLog264;
  // A failed creation leaves the object usable: AnalysisPoc then returns an error for each frame.
  if (IKV264DRef_Create(&parser_, &param) != 0) parser_ = nullptr;
}

AvcFrameRef::~AvcFrameRef() {
  if (parser_ != nullptr) IKV264DRef_Delete(parser_);
}

uint8_t AvcFrameRef::AnalysisLayerId(const uint8_t* data, uint32_t length) {
  return FirstNalLayerId(data, length, H264LayerId);
}

uint32_t AvcFrameRef::AnalysisPoc(FrameRefInfo& info, int32_t& selfPoc, int32_t& refPoc) {
  std::vector<uint32_t>& starts = starts_;
  starts.clear();
  uint32_t pos = 0;
  // At least five bytes must remain, so p[3] can be read and a four-byte start code has a byte of
  // its unit behind it.
  while (info.data != nullptr && pos + 4 < info.length) {
    const uint8_t* p = info.data + pos;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
      starts.push_back(pos);
      pos += 4;
    } else if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
      starts.push_back(pos);
      pos += 3;
    } else {
      ++pos;
    }
  }
  if (starts.empty()) {
    KRTP_LOG(kLogError, "nals size is 0, stream is illegal");
    return static_cast<uint32_t>(-1);
  }
  if (parser_ == nullptr) return static_cast<uint32_t>(-1);
  // A key frame can open with parameter sets, so all its units go through the parser in order; for
  // other frames the first unit is enough. The POCs of the last unit read are the ones that stay.
  const size_t count = info.key ? starts.size() : 1;
  int32_t frameNum = -1;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t end = i + 1 < starts.size() ? starts[i + 1] : info.length;
    IH264D_INARGS in{};
    in.pStream = info.data + starts[i];
    in.iStreamSize = static_cast<int32_t>(end - starts[i]);
    in.bSingleNal = 1;
    IH264DRef_OUTARGS out{};
    const uint32_t r = static_cast<uint32_t>(IKV264DRef_Decode(parser_, &in, &out));
    if (r != 0 && r != kH264NotFirstSlice) return r;
    selfPoc = out.iPoc;
    refPoc = out.iRefPoc[0];
    frameNum = out.iFrameNum;
  }
  // Frame number 7 at POC 14 followed by 8 at POC 16 gives a step of 2. After a gap, or when the
  // frame number wraps to 0, the old step is kept.
  if (prevFrameNum_ != -1 && frameNum == prevFrameNum_ + 1) pocStep_ = static_cast<uint32_t>(selfPoc - prevPoc_);
  prevFrameNum_ = frameNum;
  prevPoc_ = selfPoc;
  return 0;
}

// The step comes from consecutive frame numbers; the POC distances only seed it.
void AvcFrameRef::UpdatePocStep(int32_t selfPoc, int32_t refPoc) {
  if (pocStep_ == 0) FrameRefBase::UpdatePocStep(selfPoc, refPoc);
}

HevcFrameRef::HevcFrameRef() {
  IH265D_INIT_PARAM param{};
  param.iMaxWidth = 4096;
  param.iMaxHeight = 2304;
  param.iMaxRefNum = 15;
  param.iMaxVPSNum = 16;
  param.iMaxSPSNum = 16;
  param.iMaxPPSNum = 64;
  param.iBitDepth = 8;
  param.MallocFxn = ParserMalloc265;
  param.FreeFxn = ParserFree265;
  param.LogFxn = ParserLog265;
  if (IKV265DRef_Create(&parser_, &param) != 0) parser_ = nullptr;
  // The slots are made once and only reused later, so pointers into this list stay valid.
  states_.resize(kParserStates);
}

HevcFrameRef::~HevcFrameRef() {
  if (parser_ != nullptr) IKV265DRef_Delete(parser_);
}

uint8_t HevcFrameRef::AnalysisLayerId(const uint8_t* data, uint32_t length) {
  return FirstNalLayerId(data, length, H265LayerId);
}

uint32_t HevcFrameRef::AnalysisPoc(FrameRefInfo& info, int32_t& selfPoc, int32_t& refPoc) {
  if (parser_ == nullptr || info.data == nullptr || info.length == 0) return IH265D_ERR_NULL;
  // Must come before the decode, since frames can arrive out of order and the parser derives a POC
  // from the pictures read before. The state is kept only after a successful decode.
  RestoreStateBefore(info.timestamp);
  IH265D_INARGS in{};
  in.pStream = info.data;
  in.iStreamSize = static_cast<int32_t>(info.length);
  in.uiTimeStampLow = info.timestamp;
  IH265DRef_OUTARGS out{};
  const uint32_t r = IKV265DRef_Decode(parser_, &in, &out);
  if (r != 0) return r;
  KeepState(info.timestamp);
  selfPoc = out.iPoc;
  // A picture without references (an intra picture that is no IDR) stands on its own: it names itself, not the
  // key frame of POC 0, which may be long gone and far behind.
  refPoc = out.iRefCount > 0 ? out.aiRefPoc[0] : selfPoc;
  return 0;
}

void HevcFrameRef::RestoreStateBefore(uint32_t timestamp) {
  const ParserState* before = nullptr;
  for (const ParserState& s : states_) {
    // A state saved for this same time stamp is passed over, so a repeated analysis starts from
    // the frame before it. With states at 100, 200 and 300, a frame at 250 loads the one of 200.
    if (!s.used || SeqDiff32(timestamp, s.timestamp) <= 0) continue;
    if (before == nullptr || SeqDiff32(s.timestamp, before->timestamp) > 0) before = &s;
  }
  // Without a frame before it (the stream's first, or one older than every state kept) the frame follows
  // whatever the parser read last.
  if (before != nullptr) IKV265DRef_LoadPictureState(parser_, &before->state);
}

void HevcFrameRef::KeepState(uint32_t timestamp) {
  ParserState* slot = nullptr;
  for (ParserState& s : states_) {
    if (s.used && s.timestamp == timestamp) {
      slot = &s;
      break;
    }
    if (!s.used && slot == nullptr) slot = &s;
  }
  if (slot == nullptr) {
    // All in use: the oldest goes, unless this frame is older still.
    slot = &states_.front();
    for (ParserState& s : states_) {
      if (SeqDiff32(slot->timestamp, s.timestamp) > 0) slot = &s;
    }
    // With 100, 200 and 300 filling the slots, a frame at 250 replaces 100, while one at 50 is not
    // kept.
    if (SeqDiff32(slot->timestamp, timestamp) > 0) return;
  }
  if (IKV265DRef_SavePictureState(parser_, &slot->state) != 0) return;
  slot->used = true;
  slot->timestamp = timestamp;
}

// Only the marks are cleared; the slots stay allocated and are filled again by KeepState.
void HevcFrameRef::ForgetParserStates() {
  for (ParserState& s : states_) s.used = false;
}

bool EncryptFrameRef::RefedFrameExist(FrameRefInfo&) {
  KRTP_LOG(kLogError, "It's not supported for encrypted data.");
  return false;
}

uint8_t EncryptFrameRef::AnalysisLayerId(const uint8_t*, uint32_t) {
  KRTP_LOG(kLogError, "It's not supported for encrypted data.");
  return 0;
}

// For a codec that Create does not know the pointer stays null, and Analysis answers -1.
KrtpFrameAnalysisImpl::KrtpFrameAnalysisImpl(int32_t codecType) : m_frameRef(FrameRefBase::Create(false, codecType)) {
  KRTP_LOG(kLogInfo, "enter");
}

KrtpFrameAnalysisImpl::~KrtpFrameAnalysisImpl() { KRTP_LOG(kLogInfo, "enter"); }

// Two calls on one object must not overlap: they share the copy buffer, the parser and the
// history.
int32_t KrtpFrameAnalysisImpl::Analysis(const KrtpFrameInfo& frame, KrtpFrameRefResult& result) {
  if (frame.data == nullptr || frame.length == 0) {
    KRTP_LOG(kLogError, "frameInfo.data %p frameInfo.length %u", static_cast<const void*>(frame.data), frame.length);
    return -1;
  }
  if (!m_frameRef) {
    KRTP_LOG(kLogError, "m_frameRef is null");
    return -1;
  }
  // The parsers unescape their input in place.
  const uint32_t n = std::min(frame.length, kAnalysisBytes);
  std::vector<uint8_t>& copy = copy_;
  copy.assign(frame.data, frame.data + n);
  // Read before the parser may change the copy, and set even when the analysis after it fails.
  result.layer = m_frameRef->AnalysisLayerId(copy.data(), n);
  FrameRefInfo info;
  info.data = copy.data();
  info.length = n;
  info.timestamp = frame.timestamp;
  info.refFrameTs = frame.refFrameTs;
  info.complete = 1;
  info.key = frame.frameType == kKrtpFrameKey;
  return m_frameRef->SendRefAnalysis(info, result);
}

}  // namespace krtp

KrtpFrameAnalysis* CreateKrtpFrameAnalysis(int32_t codecType) {
  // Null is returned when the object itself cannot be allocated; an unknown codec still gives an
  // object.
  return new (std::nothrow) krtp::KrtpFrameAnalysisImpl(codecType);
}
