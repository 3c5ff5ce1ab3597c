/*
 * Takes received frames through the checks before decoding, hands them to a VideoDecoder and
 * passes the decoded pictures on, keeping rate, error and freeze statistics on the way. Decode
 * restores missing parameter sets, follows the reference chain through canBeDecoded and answers
 * with a key frame request when the stream cannot continue. Before the decoder runs, a timing
 * record is mapped under the frame's timestamp; when the picture comes back, Take pops that
 * record, stops the decode timer and delivers to the sink. InitDecode has to come first, because
 * the codec type it stores selects the checks. UpdateDecodeFrameRate and
 * PeriodCheckFreezeTimeStatInfo are meant to be called repeatedly and do nothing until a second
 * has passed.
 */
#include "video_coding/receive/generic_decoder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "video_coding/codecs/h264_parse.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr int64_t kLogIntervalMs = 1000;
constexpr int64_t kSlowDecodeLogMs = 35;
// A gap must exceed these limits to count: up to 200 ms is no freeze, 201 to 600 ms is a little
// one, and above that it is a middle or long one.
constexpr int64_t kFreezeMs = 200;
constexpr int64_t kMiddleFreezeMs = 600;
// Lower bound for the adjustable long-freeze threshold, which keeps it above the middle limit.
constexpr int64_t kLongFreezeMinMs = 1000;
// Longer gaps are left out of the freeze counters; the periodic check takes them for a sleeping
// process.
constexpr int64_t kMaxMeasuredGapMs = 10000;
constexpr uint32_t kProbeSize = 96;  // pictures of this size are probes and do not count as freezes
constexpr size_t kTextLimit = 512;

// Decode codec types whose streams carry H.264 parameter sets that the cache may restore.
bool CachesParameterSets(uint32_t type) {
  // One of these types, kVideoCodecH265Dec, is also in SkipsChainCheck: its sets are cached, but
  // the verdict on its reference chain is not used.
  return type == kVideoCodecH264Dec || type == kVideoCodecH264DecHard || type == kVideoCodecH264DecHard2 ||
         type == kVideoCodecH264DecHard3 || type == kVideoCodecH265Dec;
}
bool SkipsChainCheck(uint32_t type) {
  // canBeDecoded reads unit types and slice headers in the H.264 layout, so its verdict must not
  // hold back frames of these H.265 types.
  return type == kVideoCodecH265DecHard || type == kVideoCodecH265Dec || type == kVideoCodecH265DecHard2;
}
bool LogsMissingSets(uint32_t type) {
  return type == kVideoCodecH264Dec || type == kVideoCodecH264DecHard || type == kVideoCodecH264DecHard2 ||
         type == kVideoCodecH264DecHard3 || type == kVideoCodecH264DecAlt;
}

// Adds a piece whole or not at all, so that a list never ends in half an entry. With 505
// characters stored, a piece of 6 gives 511 and fits; one of 7 would reach 512 and is dropped.
void AppendBounded(std::string& text, const char* piece) {
  if (text.size() + std::strlen(piece) < kTextLimit) text += piece;
}

}  // namespace

// A missing listener is logged and is not an error: the result is 0 either way. The two notifiers
// below follow the same rule.
int32_t VCMDecoderFreezeCallback::notifyDecoderFreeze(int32_t value) {
  if (notify_ == nullptr) {
    VcmLog(VcmLogLevel::kWarning, -1, "_ViEDecoderFreezeCallback is NULL");
    return 0;
  }
  notify_->OnDecoderFreeze(0, value);
  return 0;
}

int32_t VCMDecodeFrameChangedCallback::notifyDecodeFrameChanged(int32_t width, int32_t height) {
  if (notify_ == nullptr) {
    VcmLog(VcmLogLevel::kWarning, -1, "_ViEDecoderFrameCallback is NULL");
    return 0;
  }
  notify_->OnDecodeFrameChanged(0, width, height);
  return 0;
}

int32_t VCMDecoderPTChangedCallback::notifyDecoderPTChanged(int32_t codec_type, int32_t payload_type) {
  if (notify_ == nullptr) {
    VcmLog(VcmLogLevel::kWarning, -1, "_ViEDecoderPtCallback is NULL");
    return 0;
  }
  notify_->OnDecoderPTChanged(0, codec_type, payload_type);
  return 0;
}

// Counts every call but lets at most one through per second, with the number of calls since the
// last one let through. Starting from last_ms_ 0, calls at 5000, 5300, 5900 and 6100 ms give true
// with 1, false, false, then true with 3. On false, *count is left untouched.
bool RateLimitedLog::Tick(int64_t now_ms, uint32_t* count) {
  ++count_;
  if (last_ms_ != 0 && now_ms - last_ms_ < kLogIntervalMs) return false;
  *count = count_;
  count_ = 0;
  last_ms_ = now_ms;
  return true;
}

// ---- VCMDecodedFrameCallback ----

void VCMDecodedFrameCallback::SetReceiveCallback(VCMReceiveCallback* callback) {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  receive_callback_ = callback;
}

VCMReceiveCallback* VCMDecodedFrameCallback::receive_callback() const {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  return receive_callback_;
}

void VCMDecodedFrameCallback::SetStopFlag(bool stop) {
  // Take holds this same lock while it delivers, so setting the flag waits for a delivery in
  // progress. Once this returns with stop true, Take hands no further picture to the sink until
  // the flag is cleared.
  std::lock_guard<ovx_engine::Mutex> guard(delivery_lock_);
  stop_ = stop;
}

bool VCMDecodedFrameCallback::stop_flag() const {
  std::lock_guard<ovx_engine::Mutex> guard(delivery_lock_);
  return stop_;
}

// Files the record under the frame's timestamp, which is the key Take and Pop use to find it
// again. Returns -1 when the ring does not accept it.
int32_t VCMDecodedFrameCallback::Map(uint32_t time_stamp, VCMFrameInformation* info) {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  return ring_.Insert(time_stamp, info) ? 0 : -1;
}

// Removes the record of a frame that will yield no picture. Failures are counted and logged at
// most once a second, with the number gathered since the last log line.
int32_t VCMDecodedFrameCallback::Pop(uint32_t time_stamp) {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  if (ring_.Pop(time_stamp) != nullptr) return 0;
  ++pop_failures_;
  const int64_t now = clock_.NowMs();
  if (now - last_pop_failure_log_ms_ >= kLogIntervalMs) {
    VcmLog(VcmLogLevel::kWarning, owner_id_, "Pop failed. timestamp: 0x%x, continus times:%u", time_stamp,
           pop_failures_);
    pop_failures_ = 0;
    last_pop_failure_log_ms_ = now;
  }
  return -1;
}

// Runs for each decoded picture. The record is popped even when delivery is stopped, so the ring
// does not fill with frames already decoded. A picture without a record is not delivered and gives
// -1.
int32_t VCMDecodedFrameCallback::Take(RawImage& image, VideoFrame* owner) {
  if (auto* info_callback = info_callback_.load()) {
    info_callback->UpdateDecodedInfo(image.width, image.height, image.time_stamp);
  }
  VCMFrameInformation* info = nullptr;
  VCMReceiveCallback* receive = nullptr;
  {
    // lock_ covers only the ring and the callback pointer and is released before delivery, so Map
    // and Pop need not wait for the sink.
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    VcmLog(VcmLogLevel::kDebug, owner_id_, "Decoded[%u]", image.time_stamp);
    info = ring_.Pop(image.time_stamp);
    receive = receive_callback_;
  }
  if (info == nullptr) {
    VcmLog(VcmLogLevel::kWarning, owner_id_, "frameInfo == NULL");
    return -1;
  }
  // The timer is stopped before the stop flag is looked at, so decode times are recorded for
  // undelivered pictures too. A negative result is returned only after the picture has been
  // delivered.
  const int32_t timer = timing_.StopDecodeTimer(image.time_stamp, info->decode_start_ms, clock_.NowMs());
  bool stopped = false;
  {
    std::lock_guard<ovx_engine::Mutex> guard(delivery_lock_);
    stopped = stop_;
    if (stopped) {
      VcmLog(VcmLogLevel::kInfo, owner_id_, "decode thread stop run! don't need display this frame!");
    } else if (receive != nullptr) {
      // The receive callback serves only as a switch here: with none registered nothing is
      // delivered, but the picture itself goes to the sink.
      if (auto* sink = sink_.load()) {
        sink->Deliver(image, owner, info->render_time_ms);
        ++delivered_;
      }
    }
  }
  if (stopped) return 0;
  if (timer < 0) {
    VcmLog(VcmLogLevel::kError, owner_id_, "StopDecodeTimer failed. error: %d", timer);
    return timer;
  }
  return 0;
}

int32_t VCMDecodedFrameCallback::DecodedRecord(RawImage& image) {
  VcmLog(VcmLogLevel::kDebug, owner_id_, "Decoded[%u]", image.time_stamp);
  // The pointer is copied under lock_ and called with that lock released, so the callback may
  // itself use methods that take it.
  VCMReceiveCallback* receive = receive_callback();
  if (receive != nullptr && !stop_flag()) {
    receive->DecodedRecord(
        VCMDecodedRecord{image.width, image.height, image.time_stamp, image.buffer, image.length, image.size});
  }
  return 0;
}

int32_t VCMDecodedFrameCallback::DecodedSizeChanged(uint32_t width, uint32_t height) {
  VcmLog(VcmLogLevel::kInfo, owner_id_, "DecodedSizeChanged, [%u * %u]", width, height);
  VCMReceiveCallback* receive = receive_callback();
  if (receive != nullptr && !stop_flag()) receive->ReceivedDecodedSizeChange(0, width, height);
  return 0;
}

// ---- VCMGenericDecoder ----

VCMGenericDecoder::VCMGenericDecoder(const Clock& clock, VideoDecoder* decoder, int32_t owner_id, bool external)
    : clock_(clock), owner_id_(owner_id), decoder_(decoder), external_(external) {
  const int64_t now = clock_.NowMs();
  last_rate_ms_ = start_ms_ = now;
  created_ms_ = now;
}

// Starts the rate figures and the two text lists afresh. Clearing key_frame_seen_ also makes a
// decoder set to require a key frame wait for one again. Freeze counters and byte totals are kept;
// ResetFreezeStatistics clears those.
void VCMGenericDecoder::ClearStatistics() {
  frames_since_rate_ = 0;
  frames_since_start_ = 0;
  frame_rate_ = min_rate_ = max_rate_ = 0.0f;
  first_rate_sample_ = true;
  first_decode_ = true;
  decode_errors_ = 0;
  key_frame_seen_ = false;
  std::lock_guard<ovx_engine::Mutex> guard(text_lock_);
  rejected_text_.clear();
  freeze_text_.clear();
}

int32_t VCMGenericDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores, int32_t require_key_frame) {
  if (settings == nullptr || decoder_ == nullptr) return kVcmError;
  require_key_frame_ = require_key_frame != 0;
  // Decode chooses its parameter set and chain checks by this type, so it must match the stream
  // being fed.
  codec_type_ = settings->codecType;
  ClearStatistics();
  count_freeze_ = true;
  last_rate_ms_ = start_ms_ = clock_.NowMs();
  return decoder_->InitDecode(settings, number_of_cores);
}

int32_t VCMGenericDecoder::RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback) {
  // Kept here as well as given to the decoder: Decode maps and pops records through it, while the
  // decoder reports pictures to it.
  callback_ = callback;
  return decoder_ == nullptr ? kVcmError : decoder_->RegisterDecodeCompleteCallback(callback);
}

int32_t VCMGenericDecoder::Release() {
  ClearStatistics();
  count_freeze_ = false;
  return decoder_ == nullptr ? 0 : decoder_->Release();
}

int32_t VCMGenericDecoder::Reset() {
  ClearStatistics();
  count_freeze_ = true;
  return decoder_ == nullptr ? 0 : decoder_->Reset();
}

// Common exit for a frame that breaks the stream. Clearing in_sync_ makes Decode refuse the frames
// that follow until a usable key frame sets it again. The format must take exactly one unsigned
// value, the count from the limiter.
int32_t VCMGenericDecoder::RequestKeyFrameFor(const VCMFrameBuffer& frame, RateLimitedLog& limiter,
                                              const char* format) {
  in_sync_ = false;
  uint32_t count = 0;
  if (limiter.Tick(clock_.NowMs(), &count)) VcmLog(VcmLogLevel::kError, owner_id_, format, count);
  if (callback_ != nullptr) callback_->Pop(frame._timeStamp);
  return kVcmEncoderNotCreated;  // -6: a key frame is needed
}

// Reads the parameter sets out of a key frame and caches them. had_any reports that at least one
// set was found; usable_pair reports that both were, and with require_both_small also that both
// fit the cache.
void VCMGenericDecoder::CacheParameterSets(const VCMFrameBuffer& frame, bool require_both_small, bool* had_any,
                                           bool* usable_pair) {
  ParameterSets sets;
  _Dec_ParseSpsPps({frame._buffer, frame._length}, &sets);
  VcmLog(VcmLogLevel::kDebug, owner_id_, "pucSpsBufTmp %p pucPpsBufTmp %p ucspsLenTmp %zu ucppsLenTmp %zu",
         static_cast<const void*>(sets.sps.data()), static_cast<const void*>(sets.pps.data()), sets.sps.size(),
         sets.pps.size());
  *had_any = !sets.sps.empty() || !sets.pps.empty();
  const bool both = !sets.sps.empty() && !sets.pps.empty();
  const bool small = sets.sps.size() <= kMaxParameterSet && sets.pps.size() <= kMaxParameterSet;
  *usable_pair = both && (small || !require_both_small);
  // A set longer than the cache is never kept.
  if (both && small) {
    // Both sets are replaced together, so the cached pair always stems from one frame; an SPS from
    // one frame is never joined to a PPS from another.
    std::copy(sets.sps.begin(), sets.sps.end(), sps_.begin());
    std::copy(sets.pps.begin(), sets.pps.end(), pps_.begin());
    sps_len_ = static_cast<uint32_t>(sets.sps.size());
    pps_len_ = static_cast<uint32_t>(sets.pps.size());
    VcmLog(VcmLogLevel::kDebug, owner_id_, "_spsLen %u _ppsLen %u", sps_len_, pps_len_);
  }
}

// Puts the cached SPS and PPS in front of the payload. False means the frame's contents are
// unchanged, and unless broken is set the caller goes on with the frame as received.
bool VCMGenericDecoder::RebuildWithCachedSets(VCMFrameBuffer& frame, bool* broken) {
  *broken = false;
  if (sps_len_ == 0 || pps_len_ == 0) return false;
  if (sps_len_ > kMaxParameterSet || pps_len_ > kMaxParameterSet) {
    VcmLog(VcmLogLevel::kError, owner_id_, "sps pps error _spsLen %u _ppsLen %u", sps_len_, pps_len_);
    *broken = true;
    return false;
  }
  const uint32_t payload = frame._length;
  const uint32_t total = sps_len_ + pps_len_ + payload;
  // Growing may move the storage, so frame._buffer has to be read again after this call and not
  // kept from before it.
  if (frame.VerifyAndAllocate(total) != 0) {
    VcmLog(VcmLogLevel::kError, owner_id_, "VerifyAndAllocate failed");
    return false;
  }
  // The payload moves first, or the sets would overwrite its start; memmove is needed because the
  // two ranges can overlap. With an SPS of 20 bytes, a PPS of 6 and a payload of 1000, the payload
  // goes to offset 26, the SPS to 0, the PPS to 20, and the length becomes 1026.
  std::memmove(frame._buffer + sps_len_ + pps_len_, frame._buffer, payload);
  std::memcpy(frame._buffer, sps_.data(), sps_len_);
  std::memcpy(frame._buffer + sps_len_, pps_.data(), pps_len_);
  frame._length = total;
  return true;
}

// Returns the decoder's result, kVcmEncoderNotCreated when a key frame is needed, or 0 for a delta
// frame that was dropped on purpose. A 0 therefore does not prove that a picture was decoded.
// Received frames are counted before any check can refuse them.
int32_t VCMGenericDecoder::Decode(VCMFrameBuffer& frame, DecodedSizeInfo* info, uint8_t decoder_arg,
                                  bool check_decodability) {
  const FrameType type = frame.frame_type();
  ++received_frames_;
  if (frame._frameType == kEncKeyFrame) ++received_key_frames_;
  // A golden frame ends this wait as well as a key frame does. The flag is set only after a
  // successful decode, so a key frame that fails keeps the wait going.
  if (require_key_frame_ && !key_frame_seen_ && type != kVideoFrameKey && type != kVideoFrameGolden) {
    VcmLog(VcmLogLevel::kWarning, owner_id_, "still waiting for IDR!!Failed!");
    return kVcmEncoderNotCreated;
  }

  const bool chain_checked = !CachesParameterSets(codec_type_) && !SkipsChainCheck(codec_type_);
  if (chain_checked) {
    // Keep the reference chain current; completeness alone decides here.
    canBeDecoded(frame);
    // In this branch a key frame with no sets at all gets the cached ones too. A failed rebuild is
    // not fatal here, and the frame goes on as it came.
    if (type == kVideoFrameKey && frame._length > 0) {
      bool had_any = false, usable = false, broken = false;
      CacheParameterSets(frame, false, &had_any, &usable);
      if (!usable) RebuildWithCachedSets(frame, &broken);
    }
    if (frame._completeFrame == 0) {
      return RequestKeyFrameFor(frame, loss_log_,
                                "Dfx_1_Bs_Dec Dfx_1_NotSmth_Dec Dfx_1_Jam_RcvRkt Current frame lost some packets or "
                                "frame not continus, request IDR, continus times:%u!");
    }
    if (type == kVideoFrameKey) in_sync_ = true;
  } else {
    if (CachesParameterSets(codec_type_) && type == kVideoFrameKey && frame._length > 0) {
      bool had_any = false, usable = false, broken = false;
      CacheParameterSets(frame, true, &had_any, &usable);
      // Only a key frame that carries some sets, but not a usable pair, is rebuilt. One without
      // any passes unchanged.
      if (had_any && !usable) {
        RebuildWithCachedSets(frame, &broken);
        if (broken) return kVcmNoMemory;
      }
    }
    if (frame._completeFrame == 0) {
      // No reference moves for a frame of this type: canBeDecoded leaves last_ref_frame_num_ alone
      // for it. Dropping it costs one picture and does not call for a key frame.
      if (type == kVideoFrameDelta) {
        VcmLog(VcmLogLevel::kInfo, owner_id_, "delta frame lost some packets! ignore it!!");
        return 0;
      }
      return RequestKeyFrameFor(frame, loss_log_,
                                "Dfx_1_NotSmth_Net Current frame lost some packets, request IDR, continus times:%u!");
    }
    if (check_decodability) {
      // Called even where the verdict is then ignored, because the call also moves the stored
      // frame numbers forward.
      const int32_t decodable = canBeDecoded(frame);
      if (!SkipsChainCheck(codec_type_) && frame._skipDecodabilityCheck != 1 && decodable == 0) {
        if (type == kVideoFrameDelta) {
          VcmLog(VcmLogLevel::kInfo, owner_id_, "delta frame can not be decoded! ignore it!!");
          return 0;
        }
        return RequestKeyFrameFor(frame, loss_log_,
                                  "Dfx_1_Bs_Dec Dfx_1_NotSmth_Dec Dfx_1_Jam_RcvRkt Current reference frame can not "
                                  "be decoded, request IDR, continus times:%u!");
      }
    }
    // Set ahead of the actual decoding; if the decoder then fails on this frame, the error path
    // clears it again.
    if (type == kVideoFrameKey) in_sync_ = true;
  }

  if (!in_sync_ && frame._frameType != kEncKeyFrame) {
    return RequestKeyFrameFor(frame, idr_missing_log_,
                              "Dfx_1_Bs_Dec Dfx_1_NotSmth_Dec Dfx_1_Jam_RcvRkt IDR frame has not comed, request IDR, "
                              "continus times:%u!");
  }

  const int64_t now = clock_.NowMs();
  VcmLog(VcmLogLevel::kDebug, owner_id_, "[dec_frame]id(%x) ts(%u) framType(%d), frameLen(%u)", owner_id_,
         frame._timeStamp, frame._frameType, frame._length);
  // The records are used in rotation, so this one stays valid until kFrameInfos further frames
  // have been started; a picture returned later than that would find its record overwritten.
  VCMFrameInformation& record = frame_infos_[next_frame_info_];
  record.render_time_ms = frame.render_time_ms;
  record.decode_start_ms = now;
  // Must come before the decoder is called: one that delivers from inside its Decode reaches Take
  // at once, and Take needs the record.
  if (callback_ != nullptr) callback_->Map(frame._timeStamp, &record);
  next_frame_info_ = (next_frame_info_ + 1) % kFrameInfos;

  // About one frame a second carries the current time in _statTime; the others carry 0.
  if (now - last_marker_ms_ >= kLogIntervalMs) {
    frame._statTime = static_cast<uint64_t>(now);
    last_marker_ms_ = now;
  } else {
    frame._statTime = 0;
  }

  FragmentationHeader frag{frame.fragmentation};
  CodecSpecificInfo codec_info{frame.codec_info};
  DecodedSizeInfo local_info;
  // The freeze test below reads the picture size from info, so a caller without interest in it
  // still needs a place for it.
  if (info == nullptr) info = &local_info;
  const int32_t result = decoder_->Decode(frame, info, &frag, &codec_info, frame.render_time_ms, decoder_arg);
  const int64_t after = clock_.NowMs();
  if (after - now > kSlowDecodeLogMs) {
    VcmLog(VcmLogLevel::kWarning, owner_id_, "[Dec_status]id(%x) difftime(%" PRId64 ") ts(%u) ret(%d)", owner_id_,
           after - now, frame._timeStamp, result);
  }
  if (result < 0) {
    // No picture will come to claim the record, so it is taken out here.
    if (callback_ != nullptr) callback_->Pop(frame._timeStamp);
    // A failure on any frame other than a kEncDeltaFrame breaks the stream for its successors, so
    // the next key frame has to be awaited.
    if (frame._frameType != kEncDeltaFrame) in_sync_ = false;
    ++decode_errors_;
    // Large enough for any timestamp: 4294967295 and the semicolon take 11 characters, plus the
    // terminator.
    char piece[16];
    std::snprintf(piece, sizeof(piece), "%u;", frame._timeStamp);
    {
      std::lock_guard<ovx_engine::Mutex> guard(text_lock_);
      AppendBounded(rejected_text_, piece);
    }
    if (result == kCodecNeedsReset) Reset();
    return result;
  }

  // A picture with either side equal to kProbeSize neither counts nor moves the mark, so a gap is
  // measured across it.
  if (count_freeze_ && info->width != kProbeSize && info->height != kProbeSize) {
    if (previous_decode_ms_ != 0) {
      const int64_t gap = after - previous_decode_ms_;
      // A gap over 10000 ms is kept out of the counters but still enters the text list below.
      if (gap < kMaxMeasuredGapMs + 1) UpdateFreezeTimeStatInfo(gap);
      if (gap > kFreezeMs) {
        char piece[48];
        std::snprintf(piece, sizeof(piece), "%u-%u:%u;", previous_time_stamp_, frame._timeStamp,
                      static_cast<uint32_t>(gap));
        std::lock_guard<ovx_engine::Mutex> guard(text_lock_);
        AppendBounded(freeze_text_, piece);
      }
    }
    previous_decode_ms_ = after;
    previous_time_stamp_ = frame._timeStamp;
  } else if (!count_freeze_) {
    // With no mark, the first picture after counting is switched on again is not measured against
    // one from before.
    previous_decode_ms_ = 0;
  }

  if (first_decode_) {
    first_decode_ = false;
    // The average rate runs from the first decoded picture, so the time spent waiting for the
    // stream does not lower it.
    start_ms_ = after;
  }
  ++decoded_frames_;
  if (frame._frameType == kEncKeyFrame) {
    ++key_frames_;
    key_bytes_ += frame._size;
  } else {
    ++delta_frames_;
    delta_bytes_ += frame._size;
  }
  ++frames_since_rate_;
  ++frames_since_start_;
  // Once a key frame has been decoded the stream is joined: the delta frames after it are decodable.
  if (type == kVideoFrameKey || type == kVideoFrameGolden) key_frame_seen_ = true;
  return result;
}

// Returns 1 when the frame continues the reference chain and 0 otherwise, moving the stored
// numbers on success. It must see each frame once and in decode order: a second call for the same
// reference delta would compare its number with itself plus one and normally return 0.
int32_t VCMGenericDecoder::canBeDecoded(const VCMFrameBuffer& frame) {
  if (frame._length == 0) {
    VcmLog(VcmLogLevel::kWarning, owner_id_, "#slice_header# framelength is zero,judge frame length failed!!");
    return 0;
  }
  const std::span<const uint8_t> payload(frame._buffer, frame._length);
  const FrameType type = frame.frame_type();
  int64_t sets_end = 0;
  if (type == kVideoFrameKey) {
    SpsInfo sps;
    if (_Dec_ParseSpsInfo(payload, &sps) != 0) {
      VcmLog(VcmLogLevel::kWarning, owner_id_, "#slice_header# parse SPS header failed!!");
      return 0;
    }
    if (sps.log2_max_frame_num > 0) {
      parameter_sets_seen_ = true;
      log2_max_frame_num_ = sps.log2_max_frame_num;
      profile_ = static_cast<uint16_t>(sps.profile);
      sets_end = sps.first_slice_offset;
      // The first unit after the parameter sets tells whether this is an IDR picture.
      const size_t at = static_cast<size_t>(sets_end);
      size_t header = 0;
      if (at + 4 < payload.size() && payload[at] == 0 && payload[at + 1] == 0 && payload[at + 2] == 0 &&
          payload[at + 3] == 1) {
        header = at + 4;
      } else if (at + 3 < payload.size() && payload[at] == 0 && payload[at + 1] == 0 && payload[at + 2] == 1) {
        header = at + 3;
      }
      // The low five bits of the first byte are the H.264 unit type, and 5 is an IDR slice: 0x65 &
      // 0x1F gives 5. Without a start code at this place, header stays 0 and the frame is not
      // taken for an IDR picture.
      idr_ = header != 0 && (payload[header] & 0x1F) == 5;
      if (idr_) {
        // An IDR picture restarts frame numbering at 0, and the sender's way of numbering
        // non-reference pictures is learnt anew from there.
        last_frame_num_ = 0;
        last_ref_frame_num_ = 0;
        nonref_numbering_ = NonRefNumbering::kUnknown;
      }
    }
    if (static_cast<int64_t>(payload.size()) <= sets_end) {
      VcmLog(VcmLogLevel::kInfo, owner_id_,
             "#slice_header# frame length parse failed!!framelength %u spsppslength %" PRId64, frame._length, sets_end);
      // A payload that ends exactly where the sets do holds no slice to check and passes; one that
      // ends before that point is refused.
      if (static_cast<int64_t>(payload.size()) == sets_end) {
        VcmLog(VcmLogLevel::kInfo, owner_id_, "#slice_header# just have sps/pps:%d", 1);
        return 1;
      }
      return 0;
    }
  }
  // Slice headers cannot be read before an SPS has given the width of the frame number, so frames
  // are refused until a key frame brings one.
  if (!parameter_sets_seen_) {
    uint32_t count = 0;
    if (no_sps_log_.Tick(clock_.NowMs(), &count) && LogsMissingSets(codec_type_)) {
      VcmLog(VcmLogLevel::kError, owner_id_,
             "Dfx_1_Bs_Dec Dfx_1_NotSmth_Dec Dfx_1_Jam_RcvRkt no sps/pps can not be deocde, continus times:%u", count);
    }
    return 0;
  }
  SliceInfo slice;
  if (_DecodeSliceHeader(payload.subspan(static_cast<size_t>(sets_end)), log2_max_frame_num_ - 4, true, &slice) != 0) {
    VcmLog(VcmLogLevel::kWarning, owner_id_, "#slice_header# parse slice header failed!!");
    if (type != kVideoFrameDelta) idr_ = false;
    return 0;
  }
  // A picture starts at macroblock 0; any other value means that its first slice is missing.
  if (slice.first_mb != 0) {
    if (type != kVideoFrameDelta) idr_ = false;
    return 0;
  }
  int32_t decodable = 0;
  if (log2_max_frame_num_ >= 4) {
    // With log2_max_frame_num_ at 4 the largest number is 15, so after reference 15 the next
    // reference is 0, which the second half of the test below accepts.
    const uint32_t max_frame_num = (1u << log2_max_frame_num_) - 1;
    if (type == kVideoFrameRefDelta) {
      decodable =
          slice.frame_num == last_ref_frame_num_ + 1 || (slice.frame_num == 0 && last_ref_frame_num_ == max_frame_num);
    } else if (type == kVideoFrameDelta) {
      // A non-reference picture carries the number after the last reference picture's, as the standard
      // has it; senders of this system before carried that picture's own number. The sender's first
      // non-reference picture after the key frame tells which it writes, so that behind a lost reference
      // picture the one does not pass for the other.
      const bool repeats = slice.frame_num == last_ref_frame_num_;
      const bool follows = slice.frame_num == ((last_ref_frame_num_ + 1) & max_frame_num);
      // Example: after reference 7, a first non-reference number of 7 settles on kRepeats and 8 on
      // kFollows. If reference 8 is then lost, a repeating sender's next non-reference picture
      // carries 8 and is refused, though it would have passed as following 7.
      if (nonref_numbering_ == NonRefNumbering::kUnknown && (repeats || follows))
        nonref_numbering_ = repeats ? NonRefNumbering::kRepeats : NonRefNumbering::kFollows;
      decodable = nonref_numbering_ == NonRefNumbering::kRepeats ? repeats : follows;
    } else {
      decodable = 1;
    }
    // A picture the transport found predicting from an intact long-term reference continues the chain
    // across the frame numbers lost in front of it.
    if (!decodable && frame._skipDecodabilityCheck == 1) decodable = 1;
    // A refused frame leaves both numbers alone, so a loss keeps refusing what comes after it:
    // with 7 stored and 8 lost, references 9 and 10 both fail.
    if (decodable) {
      last_frame_num_ = slice.frame_num;
      if (type == kVideoFrameRefDelta || type == kVideoFrameKey) last_ref_frame_num_ = slice.frame_num;
    }
  } else if (type != kVideoFrameDelta) {
    idr_ = false;
  }
  VcmLog(VcmLogLevel::kDebug, owner_id_,
         "#slice_header# checkCanBeDecode iRet %d TimeStamp %u frametype %d firstMbslice %u frameNum %u tempLastFm %u "
         "LastFm %u MaxFrameNum %d bDecoded %d",
         decodable, frame._timeStamp, type, slice.first_mb, slice.frame_num, last_frame_num_, last_ref_frame_num_,
         log2_max_frame_num_, decodable);
  return decodable;
}

// Sorts one gap into a single class and adds its length there. With the adjustable threshold at or
// below 1000, gaps of 250, 700 and 1500 ms count as little, middle and long; with it at 2000, the
// 1500 ms gap is a middle one.
void VCMGenericDecoder::UpdateFreezeTimeStatInfo(int64_t gap_ms) {
  const int64_t threshold = std::max<int64_t>(kLongFreezeMinMs, long_freeze_threshold_ms_.load());
  if (gap_ms > threshold) {
    ++long_freeze_cnt_;
    long_freeze_ms_ += static_cast<uint64_t>(gap_ms);
  } else if (gap_ms > kMiddleFreezeMs) {
    ++middle_freeze_cnt_;
    middle_freeze_ms_ += static_cast<uint64_t>(gap_ms);
  } else if (gap_ms > kFreezeMs) {
    ++little_freeze_cnt_;
    little_freeze_ms_ += static_cast<uint64_t>(gap_ms);
  }
  if (gap_ms > kFreezeMs) {
    VcmLog(VcmLogLevel::kInfo, owner_id_,
           "[Dec_status]: id(%x)  diftime %" PRId64 ", _uiLittleFreezeCnt %" PRIu64 ", _uiMiddleFreezeCnt %" PRIu64
           ", _uiLongFreezeCnt %" PRIu64,
           owner_id_, gap_ms, little_freeze_cnt_.load(), middle_freeze_cnt_.load(), long_freeze_cnt_.load());
  }
}

// Finds freezes while no picture arrives at all, which Decode cannot notice until the next one is
// decoded. It shares previous_decode_ms_ with Decode.
void VCMGenericDecoder::PeriodCheckFreezeTimeStatInfo() {
  const int64_t now = clock_.NowMs();
  if (!count_freeze_) {
    // Keeps the mark at the present while counting is off, so that this time is not reported as a
    // freeze later.
    previous_decode_ms_ = now;
    return;
  }
  if (last_check_ms_ == 0) {
    last_check_ms_ = now;
    return;
  }
  const int64_t since = now - last_check_ms_;
  if (since < 1000) return;
  if (since > kMaxMeasuredGapMs) {
    // The process slept: nothing to count.
    VcmLog(VcmLogLevel::kInfo, owner_id_, "sleep time:%" PRId64, since);
    Trace::AddReport("LOG_MSG_TAG", "sleep time:%" PRId64, since);
    last_check_ms_ = now;
    // Without a mark, the first picture after the sleep is not measured against one from before
    // it.
    previous_decode_ms_ = 0;
    return;
  }
  last_check_ms_ = now;
  // Before any picture has set the mark, three checks pass without effect. The next one goes on
  // with a gap of 0, which counts nothing, and sets the mark, so that from then on missing
  // pictures are counted.
  if (previous_decode_ms_ == 0 && warm_up_ < 3) {
    ++warm_up_;
    return;
  }
  int64_t gap = 0;
  if (previous_decode_ms_ != 0) {
    gap = now - previous_decode_ms_;
    warm_up_ = 0;
  }
  UpdateFreezeTimeStatInfo(gap);
  // The time up to now has been judged, so the mark moves here and the next picture or check
  // measures only what follows. A long stall is therefore counted in parts, one for each check.
  previous_decode_ms_ = now;
}

void VCMGenericDecoder::SetCountFreezeInfo(bool enable) {
  VcmLog(VcmLogLevel::kInfo, owner_id_, "[OPS]id(%x) SetCountFreezeInfoFlag %d", owner_id_, enable ? 1 : 0);
  count_freeze_ = enable;
}

// Clears the key and delta frame totals along with the freeze counters; the rates and text lists
// are not touched.
void VCMGenericDecoder::ResetFreezeStatistics() {
  little_freeze_cnt_ = middle_freeze_cnt_ = long_freeze_cnt_ = 0;
  little_freeze_ms_ = middle_freeze_ms_ = long_freeze_ms_ = 0;
  key_bytes_ = key_frames_ = delta_bytes_ = delta_frames_ = 0;
}

// Kind 0 gives the latest measured rate, 1 the average since start_ms_, 2 the lowest and 3 the
// highest; any other kind gives 0. A null out is accepted and ignored.
int32_t VCMGenericDecoder::GetDecFrameRate(int32_t kind, float* out) const {
  if (out == nullptr) return 0;
  switch (kind) {
    case 0:
      *out = frame_rate_;
      break;
    case 1: {
      const int64_t elapsed = clock_.NowMs() - start_ms_;
      *out = elapsed <= 0 ? 0.0f : static_cast<float>(frames_since_start_ * 1000.0 / elapsed);
      break;
    }
    case 2:
      *out = min_rate_;
      break;
    case 3:
      *out = max_rate_;
      break;
    default:
      *out = 0.0f;
      break;
  }
  return 0;
}

void VCMGenericDecoder::UpdateDecodeFrameRate() {
  const int64_t now = clock_.NowMs();
  const int64_t elapsed = now - last_rate_ms_;
  if (elapsed < 1000) return;
  // Reading and clearing in one step loses no frame that Decode counts at the same moment.
  const uint32_t frames = frames_since_rate_.exchange(0);
  // Cuts to a whole number after adding 0.2, so only a fraction of about 0.8 or more rounds up: 30
  // frames in 1005 ms give 29.85, then 30.05, then 30, while 28.7 becomes 28.
  frame_rate_ = static_cast<float>(static_cast<int>(frames * 1000.0 / elapsed + 0.2));
  if (first_rate_sample_) {
    first_rate_sample_ = false;
    min_rate_ = max_rate_ = frame_rate_;
  }
  // A minimum of 0 gives way to the present rate, so a second without pictures does not hold it at
  // 0 for good: rates of 0, 25 and 24 leave a minimum of 24.
  if (min_rate_ == 0.0f) min_rate_ = frame_rate_;
  min_rate_ = std::min(min_rate_, frame_rate_);
  max_rate_ = std::max(max_rate_, frame_rate_);
  last_rate_ms_ = now;
}

// Fills stats, which must not be null. The counters are only read and keep running from call to
// call.
void VCMGenericDecoder::GetStatistics(VCMDecoderStatistics* stats) {
  stats->decErrorCnt = decode_errors_.load();
  stats->decFrameCounts = decoded_frames_.load();
  stats->rcvFrameCounts = received_frames_.load();
  stats->rcvKeyFrameCounts = received_key_frames_.load();
  stats->littleFreezeCnt = little_freeze_cnt_.load();
  stats->middleFreezeCnt = middle_freeze_cnt_.load();
  stats->longFreezeCnt = long_freeze_cnt_.load();
  stats->littleFreezeTime = little_freeze_ms_.load();
  stats->middleFreezeTime = middle_freeze_ms_.load();
  stats->longFreezeTime = long_freeze_ms_.load();
  stats->decKeyFrameCnt = key_frames_.load();
  stats->decKeyFrameSize = key_bytes_.load();
  stats->decNonKeyFrameCnt = delta_frames_.load();
  stats->decNonKeyFrameSize = delta_bytes_.load();
  stats->decBytesOut = key_bytes_.load() + delta_bytes_.load();
  // The two lists are handed over once and then cleared under text_lock_, which Decode also takes
  // to append, so each call reports only the entries added since the last. snprintf cuts a list
  // that is longer than its field and still terminates it.
  std::lock_guard<ovx_engine::Mutex> guard(text_lock_);
  std::snprintf(stats->rejectedFrames, sizeof(stats->rejectedFrames), "%s", rejected_text_.c_str());
  std::snprintf(stats->freezeIntervals, sizeof(stats->freezeIntervals), "%s", freeze_text_.c_str());
  rejected_text_.clear();
  freeze_text_.clear();
}

}  // namespace ovx_engine
