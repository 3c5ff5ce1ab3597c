// Frame input: an encoded frame becomes RTP packets in the send queue.
#include <algorithm>
#include <cstring>

#include "netate/objects.h"
#include "netate/rate/sec5_plan.h"

namespace ovx_v_netate {
namespace {

// Lists the protection types that may carry a redundancy rate; for every other type Send_PutFrame
// forces the rate to zero before it plans the frame.
bool FecProtection(uint32_t p) { return p == 12 || p == 30 || p == 31 || p == 32 || p == 33 || p == 34; }

}  // namespace

int32_t OVXVideoSendNetATE::Send_PutFrame(const uint8_t* data, uint32_t length, const NetATEFrameInfo& frame,
                                          uint32_t flag_element, uint32_t* drop_flag) {
  auto& s = *impl_;
  if (length == 0) return kNetATEOk;
  if (!s.initialised || s.pool == nullptr || (s.params.eCodecType != 1 && s.params.eCodecType != 2))
    return kNetATEBadCodec;
  const uint32_t now = s.env.NetAdaptTimeInMs();
  NETATE_LOG(s.env, kLogSend, kLevelDebug, "ssrc(%u) type(%u) len(%u) W(%u) H(%u) ts(%u)", s.divide.ssrc(),
             frame.uiFrameType, length, frame.uiWidth, frame.uiHeight, frame.uiTimeStamp);
  const bool key = frame.uiFrameType == 3;
  if (key) {
    // The exchange reads and clears the time in one step, so a key-frame request is timed once, by
    // the first key frame after it. Zero stands for no request waiting.
    if (const uint32_t asked = s.fir_received_ms.exchange(0); asked != 0) {
      NETATE_LOG(s.env, kLogSend, kLevelInfo, "[RecvFir->EncodeI] ssrc(%u) time(%u)", s.divide.ssrc(), now - asked);
    }
  }
  uint32_t recv_red = 0;
  // Read before queue_lock is taken, because the pair lock goes outside a queue lock. With nothing
  // paired the rate stays 0.
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) { recv_red = r.l_red_rate; });

  std::unique_lock lock(s.queue_lock);
  if (s.fec.params().eProtectType == 0) s.fec.red_rate_ = 0;
  // The TMMBR-driven rate counts up to 100, then the larger of the two wins: 130 against 40 gives
  // 100, and 20 against 40 gives 40.
  uint32_t red = static_cast<uint32_t>(std::max(std::min(s.fec.tmmbr_red_rate_, 100), s.fec.red_rate_));
  if (!FecProtection(s.params.eProtectType)) red = 0;
  FrameProtection plan;
  plan.frame_type = frame.uiFrameType;
  plan.red_rate = red;
  plan.loss_rate = static_cast<uint32_t>(std::max(0, s.fec.loss_rate_));
  plan.height = frame.uiHeight;
  plan.rtt_ms = s.rtt_ms;
  plan.recv_red_rate = s.params.eCodecType == 1 ? recv_red : 0;
  if (s.params.eProtectType == static_cast<uint32_t>(Protection::kSec5)) {
    // A plan made for two frames serves the next frame as well.
    if (s.sec5_reuse) {
      plan.plan_flag = 1;
      // The stored plan is used up here, so the frame after this one computes a fresh plan.
      s.sec5_reuse = false;
    } else {
      s.sec5_plan = CalcCodelength(length, s.params.uiMaxPktLen ? s.params.uiMaxPktLen : 1200, s.sec5_loss_mean / 100.0,
                                   s.params.eProtectType, s.rtt_ms, s.params.bMultiFrm != 0);
      s.sec5_reuse = s.sec5_plan.two_frames;
      plan.plan_flag = s.sec5_plan.two_frames ? 1 : 0;
    }
    plan.source_hint = s.sec5_plan.media;
    plan.repair_hint = s.sec5_plan.repair;
  }
  uint32_t mask = kExtNone;
  if (s.ext_switch) {
    mask |= kExtHarq;
    if (s.stream_tag_switch) mask |= kExtStreamTag;
    if (flag_element) mask |= kExtFlag;
    // The stream id goes out with key frames only, and only when a nonzero id was set.
    if (key && s.stream_id_switch && s.divide.stream_id_ != 0) mask |= kExtStreamId;
  }
  ++s.frames_put;
  s.bytes_put += length;
  s.RecordPut(now, length, red);
  // Taken before packetising so that the frame's range can be logged: first 100 and next 105
  // afterwards means 100 to 104.
  const uint16_t first_seq = s.divide.next_seq();
  FrameDesc desc{frame.uiFrameType, frame.uiTimeStamp, frame.uiWidth, frame.uiHeight,
                 frame.usRotation,  frame.ucCamera,    frame.ucFlip};
  uint32_t nri = 0;
  const int32_t result = s.params.eCodecType == 2
                             ? s.divide.InputH265Frame(s.pool, data, length, plan, desc, mask)
                             : s.divide.InputH264Frame(s.pool, data, length, plan, desc, mask, &nri);
  if (result != 0) NETATE_LOG(s.env, kLogSend, kLevelError, "InputFrame err ret %d", result);
  if (key && result == 0) {
    std::lock_guard log(s.log_lock);
    // The cast keeps the range right across the wrap: a next number of 0 gives a last number of
    // 65535.
    AppendRange(s.key_frame_log, first_seq, static_cast<uint16_t>(s.divide.next_seq() - 1));
  }
  const uint32_t took = s.env.NetAdaptTimeInMs() - now;
  s.put_ms_last = took;
  s.put_ms_max = std::max(s.put_ms_max, took);
  s.put_ms_min = std::min(s.put_ms_min, took);
  if (s.slow_put_threshold_ms && took > s.slow_put_threshold_ms) ++s.slow_puts;
  s.RecordPutEnd(now, took, result == 0, nri);
  if (drop_flag) *drop_flag = s.params.bEnableARS == 1 ? s.need_drop.load() : 0;
  // The lock is dropped before WithPaired, so the callback does not run under it and the pair lock
  // is not requested while a queue lock is held.
  lock.unlock();
  if (result != 0) {
    // The refused frame never reaches the peer, and the next frames may refer to it: start again from a key
    // frame.
    s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
      if (r.callbacks.fxnKeyFrameRequest) r.callbacks.fxnKeyFrameRequest(r.context);
    });
  }
  return result;
}

void OVXVideoSendNetATE::Impl::RecordPut(uint32_t now, uint32_t length, uint32_t red) {
  std::lock_guard stats(stats_lock);
  red_rate_stat.Record(red);
  ++send_window_frames;
  if (!put_rate_started) {
    put_rate_started = true;
    put_rate_start = put_mean_start = now;
  }
  put_rate_bytes += length;
  if (const uint32_t elapsed = now - put_rate_start; elapsed > 1000) {
    // Bytes times 8000 over milliseconds gives bits per second: 250000 bytes in 1250 ms are
    // 1600000.
    put_rate_bps.Record(static_cast<uint32_t>(put_rate_bytes * 8000 / elapsed));
    put_rate_bytes = 0;
    put_rate_start = now;
  }
  // Frames per second over at least a second of the engine's tick.
  const uint64_t tick = static_cast<uint64_t>(env.clock ? env.clock->NowMs() : now);
  if (input_rate_start == 0) input_rate_start = tick;
  ++input_frames;
  if (tick - input_rate_start >= 1000) {
    frame_input_rate = static_cast<uint32_t>(input_frames * 1000 / (tick - input_rate_start));
    input_frames = 0;
    input_rate_start = tick;
  }
}

// The mean covers the frames since the start, not just the last window, and is refreshed about
// once a second. A refused frame adds its time but raises neither NRI count.
void OVXVideoSendNetATE::Impl::RecordPutEnd(uint32_t now, uint32_t took, bool accepted, uint32_t nri) {
  std::lock_guard stats(stats_lock);
  put_ms_sum += took;
  if (now - put_mean_start > 1000 && frames_put != 0) {
    // Adding 0.5 rounds to the nearest millisecond: 25 ms over 10 frames gives 3.
    put_ms_mean = static_cast<uint32_t>(static_cast<double>(put_ms_sum) / static_cast<double>(frames_put) + 0.5);
    put_mean_start = now;
  }
  if (accepted) ++(nri >= 2 ? frames_high_nri : frames_low_nri);
}

}  // namespace ovx_v_netate
