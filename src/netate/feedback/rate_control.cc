// The receive object turns what it learns about the link (TMMBR values, reports, the peer's net-state
// blocks) into settings for the paired encoder: from a link rate it takes off the FEC redundancy, picks
// resolution and frame rate from the ladder and hands the result to the engine.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "netate/objects.h"

namespace ovx_v_netate {
namespace {

// Milliseconds without newly applied settings after which the TMMBR steps let the ladder choose by
// force. ReportStep also takes it as the gap between two handled reports that counts as long.
constexpr uint32_t kSettingsForceMs = 6000;

// Zero stands for no maximum wherever a rate is clamped against this value, so a clamp has to test
// for zero first.
uint32_t MaxOf(const OVXVideoSendNetATE::Impl& s) { return s.params.uiMaxBandWidth; }
uint32_t MinOf(const OVXVideoSendNetATE::Impl& s) { return s.params.uiMinBandWidth; }
// Wider than H265RiseControl, as it leaves bBandWidthRiseCtrl out. The steps driven by reports and
// link state use it to keep their rate from being pushed to the engine.
bool DataH265(const OVXVideoSendNetATE::Impl& s) { return s.params.bDataChannel == 1 && s.params.eCodecType == 2; }

// 80 % of a rate the peer may have asked for, up to 2^32 - 1 kbit/s.
uint32_t FourFifths(uint32_t kbps) { return static_cast<uint32_t>(uint64_t{kbps} * 8 / 10); }

// The redundancy that covers the rise from the held rate to the one the peer asked for, on top of r.
// The peer's jump can be nearly 2^32 kbit/s, so the percentage is worked out in 64 bits and kept in the
// signed 32-bit range of the FEC coder's value.
int32_t RiseRedundancy(uint32_t asked, uint32_t held, uint32_t encoder_kbps, int32_t r) {
  // The subtraction runs in 32 bits before it is widened, so `asked` must exceed `held`, and
  // `encoder_kbps` must not be zero. Both callers test this first. With 2000 asked, 1500 held,
  // 1200 for the encoder and r = 25, this gives 500 * 100 / 1200 = 41, plus 25, so 66 percent.
  const int64_t v = static_cast<int64_t>(uint64_t{asked - held} * 100 / encoder_kbps) + r;
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

}  // namespace

bool OVXVideoRecvNetATE::Impl::H265RiseControl(const OVXVideoSendNetATE::Impl& s) const {
  return s.params.eCodecType == 2 && s.params.bDataChannel == 1 && s.params.bBandWidthRiseCtrl == 1;
}

// Storing the value is what lets ReportStep notice a change later. Steps that call
// paired->GetRedRate() directly leave last_red_rate alone, so a change they see still counts as
// one at the next report.
int32_t OVXVideoRecvNetATE::Impl::RedRate() {
  last_red_rate = paired->GetRedRate();
  return last_red_rate;
}

// The rate is held to INT32_MAX because the setter takes a signed value; a larger request would
// otherwise turn negative.
void OVXVideoRecvNetATE::Impl::SetSenderRate(uint32_t kbps) {
  paired->SetCurBitrate(static_cast<int32_t>(std::min<uint32_t>(kbps, INT32_MAX)));
}

// Takes the redundancy off a rate as e * 100 / (100 + percent). When r lies below the base layer's
// redundancy, the mean of the two is used, with the base layer's part held to 100. For e = 1200, r
// = 20 and a base layer at 60, the divisor is 140 and the result 857; with r = 25 and a base layer
// at 0 it is 960.
uint32_t OVXVideoRecvNetATE::Impl::BaseLayerDivide(uint32_t e, int32_t r) const {
  const int32_t b = static_cast<int32_t>(l_red_rate.load());
  if (r < b) return static_cast<uint32_t>(uint64_t{e} * 100 / static_cast<uint32_t>((std::min(b, 100) + r) / 2 + 100));
  return static_cast<uint32_t>(uint64_t{e} * 100 / static_cast<uint32_t>(std::max(r, 0) + 100));
}

// Takes off another 15 percent, at most 100 kbit/s, for protection type 33 once redundancy reaches
// 50 percent: 400 becomes 340, while 1000 becomes 900 and not 850.
uint32_t OVXVideoRecvNetATE::Impl::SecReduce(OVXVideoSendNetATE::Impl& s, uint32_t e, int32_t r) const {
  if (r >= 50 && s.params.eProtectType == 33) e -= std::min<uint32_t>(static_cast<uint32_t>(e * 0.15), 100);
  return e;
}

uint32_t OVXVideoRecvNetATE::Impl::ReduceByReportLoss(uint32_t e) const {
  // Only where retransmission cannot repair in time does the reported loss lower the encoder rate.
  if (200 / (avg_rtt_ms + 60) >= 1) {
    // The loss is the smoothed percentage that ReportStep stored. Beyond 30 it counts as 30, so
    // this step takes at most three tenths: 1000 becomes 700 at a loss of 50.
    const int32_t pct = std::clamp(report_loss_percent, 0, 30);
    e = static_cast<uint32_t>(uint64_t{e} * static_cast<uint32_t>(100 - pct) / 100);
  }
  return e;
}

// Holds back a rise by one request. With 1500 asked before and 2000 now, the capped rate is 1500;
// a second request for 2000 passes in full. The comparison needs the previous raw_tmmbr, so
// callers must store the new one after this call. A capped rate that reaches the maximum is
// returned at four fifths.
uint32_t OVXVideoRecvNetATE::Impl::CapH265DataChannelRate(OVXVideoSendNetATE::Impl& s, uint32_t t) {
  if (!H265RiseControl(s)) return t;
  {
    std::lock_guard queue(s.queue_lock);
    // Cleared on each request, so redundancy from an earlier rise does not outlive it. The callers
    // set it again if this request turns out to be a held rise.
    s.fec.tmmbr_red_rate_ = 0;
  }
  capped_tmmbr = (raw_tmmbr != 0 && raw_tmmbr < t) ? raw_tmmbr : t;
  return capped_tmmbr >= MaxOf(s) ? FourFifths(capped_tmmbr) : capped_tmmbr;
}

// The common last step of the rate rules: it fits picture size and frame rate to bit rate e, then
// stores the result, hands it to the engine, or both, as the flags say. It takes queue_lock
// itself, so callers must have left their own queue_lock scope. The settings come back even when
// they were not pushed, which the callers use for logging.
NetATEEncoderSettings OVXVideoRecvNetATE::Impl::SettingsStep(OVXVideoSendNetATE::Impl& s, uint32_t e, bool force,
                                                             bool storing, bool call, bool halving,
                                                             bool encoder_rate_zero,
                                                             const NetATEEncoderSettings* special) {
  s.last_encoder_bitrate = encoder_rate_zero ? 0 : e;
  NetATEEncoderSettings settings{};
  // The engine's present picture is the starting point for the ladder. Without this callback,
  // width, height and frame rate start from zero.
  if (callbacks.fxnGetEncoderSettings) callbacks.fxnGetEncoderSettings(context, &settings);
  uint32_t width = settings.uiWidth, height = settings.uiHeight;
  uint8_t frame_rate = static_cast<uint8_t>(std::min<uint32_t>(settings.uiFrameRate, 255));
  {
    // Without a ladder the encoder keeps its picture size and frame rate.
    std::lock_guard queue(s.queue_lock);
    // The ladder takes a 16-bit rate, so anything above 65535 selects as 65535. The settings built
    // below still carry the full e.
    s.ladder.SelectResolution(static_cast<uint16_t>(std::min<uint32_t>(e, 0xFFFF)), &width, &height, &frame_rate,
                              force);
  }
  // The members are filled by position: bit rate, frame rate, height, width. Height comes before
  // width here, unlike in the ladder call above.
  settings = NetATEEncoderSettings{e, frame_rate, height, width};
  // Only bit rate and frame rate come from the special settings; their zero height and width are
  // replaced by the picture size found above.
  if (special) settings = NetATEEncoderSettings{special->uiBitRate, special->uiFrameRate, height, width};
  // AbrStep and ApplyLinkRate compare against last_settings. Callers that pass false here, such as
  // ReportStep, leave that reference as it was.
  if (storing) last_settings = settings;
  if (call && callbacks.fxnSetEncoderSettings) callbacks.fxnSetEncoderSettings(context, settings, s.packet_rate);
  // Below 230400 pixels the base layer's redundancy is halved after the settings went out, so it
  // bears on later rates and not on this one. 40 becomes 20, and a value above 100 drops straight
  // to 50. A 640 by 360 picture has exactly 230400 pixels and is left alone.
  if (halving && uint64_t{width} * height < 230400) {
    const uint32_t b = l_red_rate;
    l_red_rate = b > 100 ? 50 : static_cast<uint32_t>(b * 0.5);
  }
  return settings;
}

// Handles a rate request from the peer: hold back a rise, clamp to the send limits, queue the
// TMMBN answer, then take loss and redundancy off to get the encoder's rate. A request of zero is
// raised to the minimum here, unlike in SetRecvTmmbrLocked.
void OVXVideoRecvNetATE::Impl::TmmbrStep(OVXVideoSendNetATE::Impl& s, uint32_t t, uint32_t now) {
  // Zero means no settings were applied so far. Starting the clock now keeps the first request
  // from counting as a long gap and forcing the ladder.
  if (last_settings_ms == 0) last_settings_ms = now;
  tmmbr_seen = true;
  uint32_t v = CapH265DataChannelRate(s, t);
  raw_tmmbr = t;
  NETATE_LOG(env, kLogTmmbr, kLevelInfo, " Recv TMMBR bitrate %u,set bitrate max %u", t, MaxOf(s));
  // Decided before last_tmmbr_derived is overwritten. With 1000 before and an ABR rate of 1200, a
  // value of 900 or 1300 is pushed to the engine, while 1100 is not. With no ABR rate set, every
  // value passes.
  const bool push = v < last_tmmbr_derived || v >= abr_rate;
  last_tmmbr_derived = v;
  // The callback is given the value before the clamp below, through a pointer to a local that is
  // valid only during the call.
  if (tmmbr_callback) tmmbr_callback(user_id, 408, &v);
  last_recv_tmmbr = t;
  if (MaxOf(s) != 0 && v > MaxOf(s)) {
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR bitrate biger max %u,set bitrate max %u", v, MaxOf(s));
    v = MaxOf(s);
  } else if (v < MinOf(s)) {
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR bitrate Small min %u,set bitrate min %u", v, MinOf(s));
    v = MinOf(s);
  }
  {
    std::lock_guard lock(s.rtcp_lock);
    // The answer names the clamped rate and not the requested one, so the peer learns what was
    // accepted.
    s.rtcp.tmmbn_kbps_ = v;
    s.rtcp.tmmbn_pending_ = true;
  }
  // Under rise control the sender gets the full requested rate while the encoder works from the
  // held one. The redundancy set below fills the gap between the two.
  SetSenderRate(H265RiseControl(s) ? t : v);
  const int32_t r = RedRate();
  uint32_t e = ReduceByReportLoss(v);
  e = static_cast<uint32_t>(uint64_t{e} * 100 / static_cast<uint32_t>(r + 100));
  if (H265RiseControl(s) && capped_tmmbr < t && e != 0) {
    std::lock_guard queue(s.queue_lock);
    s.fec.tmmbr_red_rate_ = RiseRedundancy(t, capped_tmmbr, e, r);
  }
  e = SecReduce(s, e, r);
  NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR %u, iRedRate %d, iEncBitrate %u", t, r, e);
  // In stream mode 1 a request for zero still drives the encoder, at 10 kbit/s and one frame a
  // second. This case is pushed even if e is zero.
  const bool special_case = s.params.eStreamMode == 1 && t == 0;
  const NetATEEncoderSettings special{10, 1, 0, 0};
  SettingsStep(s, e, now - last_settings_ms > kSettingsForceMs, true,
               s.params.bEnableARS == 1 && push && (special_case || e != 0), false, false,
               special_case ? &special : nullptr);
  last_settings_ms = now;
  tmmbr_ms = now;
  // The loss sums start afresh, so losses counted under the old rate do not weigh on the new one.
  expected_sum = lost_sum = 0;
}

// Like TmmbrStep, but it lets the sender go up to three times the maximum, keeps a request for
// zero at zero, and asks for a key frame when the rate comes back from zero. It takes queue_lock
// and rtcp_lock itself, one after the other and not nested.
void OVXVideoRecvNetATE::Impl::SetRecvTmmbrLocked(OVXVideoSendNetATE::Impl& s, uint32_t t, uint32_t now) {
  const uint32_t max = MaxOf(s), min = MinOf(s);
  tmmbr_assigned = true;
  tmmbr_seen = true;
  if (last_settings_ms == 0) last_settings_ms = now;
  // Must be read before last_tmmbr_derived changes: it is true for the first non-zero request
  // after a zero one, or after the start.
  const bool key_frame = last_tmmbr_derived == 0 && t != 0;
  uint32_t v = CapH265DataChannelRate(s, t);
  raw_tmmbr = t;
  s.recv_assigned_tmmbr = t;
  const bool push = v < last_tmmbr_derived || v >= abr_rate;
  last_tmmbr_derived = v;
  if (tmmbr_callback) tmmbr_callback(user_id, 408, &v);
  last_recv_tmmbr = t;
  // Tells PeriodicTmmbrStep that a zero rate was asked for, so that it does not replace it with
  // the starting bandwidth or lift it to the ABR rate.
  tmmbr_was_zero = t == 0;
  // With a maximum of 1000, a value of 3500 is cut to 3000. This limits the sender's rate; the
  // encoder's share is held to the plain maximum further down.
  if (max != 0 && v > 3 * max) {
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR bitrate %u biger than max * 3,  set bitrate %u * 3", v, max);
    v = 3 * max;
  } else if (v < min && t != 0) {
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR bitrate %u Smaller than min ,set bitrate min %u", v, min);
    v = min;
  }
  // TMMBN is queued only when both the receive and the send object are in stream mode 0.
  if (params.eStreamMode == 0 && s.params.eStreamMode == 0) {
    std::lock_guard lock(s.rtcp_lock);
    s.rtcp.tmmbn_kbps_ = v;
    s.rtcp.tmmbn_pending_ = true;
  }
  SetSenderRate(H265RiseControl(s) ? raw_tmmbr : v);
  const int32_t r = RedRate();
  uint32_t e = ReduceByReportLoss(v);
  CalcBaseLayerRedRate(e, max, rtt_ms, now);
  e = BaseLayerDivide(e, r);
  if (H265RiseControl(s) && capped_tmmbr < t && e != 0) {
    std::lock_guard queue(s.queue_lock);
    s.fec.tmmbr_red_rate_ = RiseRedundancy(t, capped_tmmbr, e, r);
  }
  e = SecReduce(s, e, r);
  if (max != 0 && e > max) {
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR bitrate is biger ,set iEncBitrate %u", max);
    e = max;
  }
  NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR %u, iRedRate %d, iEncBitrate %u, bDataChannel: %u", t, r, e,
             s.params.bDataChannel);
  const bool special_case = s.params.eStreamMode != 0 && t == 0;
  const NetATEEncoderSettings special{10, 1, 0, 0};
  SettingsStep(s, e, now - last_settings_ms > kSettingsForceMs, true,
               s.params.bEnableARS == 1 && push && (special_case || e != 0), true, false,
               special_case ? &special : nullptr);
  last_settings_ms = now;
  tmmbr_ms = now;
  expected_sum = lost_sum = 0;
  // Requested last, after the settings step has given the engine the new rate.
  if (key_frame) {
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "tmmbr 0->%u, send key frame", t);
    if (callbacks.fxnKeyFrameRequest) callbacks.fxnKeyFrameRequest(context);
  }
}

// Applies the current rate again between requests. The rate comes from the last request, from the
// starting bandwidth, or from upward probing if no request was seen; it is then clamped, lifted to
// the ABR rate and divided into media and redundancy. The ladder is always forced here.
void OVXVideoRecvNetATE::Impl::PeriodicTmmbrStep(OVXVideoSendNetATE::Impl& s, uint32_t now) {
  const uint32_t max = MaxOf(s), min = MinOf(s);
  const bool mode2 = params.eStreamMode == 2 || s.params.eStreamMode == 2;
  uint32_t c = last_recv_tmmbr;
  // No rate so far, and none of zero asked for: begin with the configured current bandwidth.
  if (c == 0 && !tmmbr_was_zero) {
    c = s.params.uiCurBandWidth;
    last_recv_tmmbr = c;
  } else if (tmmbr_seen && H265RiseControl(s)) {
    // A rise is held for at most five seconds after the last request. Then the raw rate takes over
    // and the extra redundancy is dropped, since there is no gap left to fill.
    if (now - tmmbr_ms > 5000) {
      c = raw_tmmbr;
      std::lock_guard queue(s.queue_lock);
      s.fec.tmmbr_red_rate_ = 0;
    } else {
      c = capped_tmmbr;
    }
  }
  if (!tmmbr_seen) {
    // Nothing heard from the peer yet: probe upwards by a tenth a second.
    c = static_cast<uint32_t>(uint64_t{last_recv_tmmbr} * 110 / 100);
    if (mode2 && max != 0) c = std::min(c, max);
    // Stored so that the next call builds on it: 1000, 1100, 1210. Whole-number division leaves a
    // rate below 10 where it is.
    last_recv_tmmbr = c;
  }
  const float k = mode2 ? 3.0f : 1.0f;
  if (max != 0 && static_cast<float>(c) > static_cast<float>(max) * k) {
    NETATE_LOG(env, kLogTmmbr, kLevelDebug, "current bitrate %u, set bitrate max(%u) * rate(%f) \n", c, max,
               static_cast<double>(k));
    c = static_cast<uint32_t>(static_cast<float>(max) * k);
  } else if (c < min && c != 0) {
    NETATE_LOG(env, kLogTmmbr, kLevelDebug, "current bitrate %u,set bitrate min %u\n", c, min);
    c = min;
  }
  // A rate that AbrStep has climbed to is kept as a floor, unless the peer asked for zero.
  if (c < abr_rate && !tmmbr_was_zero) c = abr_rate;
  SetSenderRate(tmmbr_seen && H265RiseControl(s) ? raw_tmmbr : c);
  const int32_t r = paired->GetRedRate();
  uint32_t e = (H265RiseControl(s) && c >= max) ? FourFifths(c) : c;
  e = ReduceByReportLoss(e);
  CalcBaseLayerRedRate(e, max, rtt_ms, now);
  e = BaseLayerDivide(e, r);
  e = SecReduce(s, e, r);
  // In mode 2 the sender may reach three times the maximum, but the encoder stays within one.
  if (mode2 && max != 0) e = std::min(e, max);
  NETATE_LOG(env, kLogTmmbr, kLevelInfo, "bEnableTMMBR=TRUE, iCurBitrate %u, iRedRate %d, iEncBitrate %u", c, r, e);
  const bool special_case = s.params.eStreamMode == 1 && c == 0;
  const NetATEEncoderSettings special{10, 1, 0, 0};
  SettingsStep(s, e, true, true, s.params.bEnableARS == 1 && (special_case || e != 0), true, false,
               special_case ? &special : nullptr);
  // The clamped rate becomes the starting point of the next call, so probing cannot run on past
  // the limit.
  last_recv_tmmbr = c;
  last_settings_ms = now;
}

// Compares what is really sent with the current rate and climbs when the sender has stayed well
// below it. At a rate of 1000, sending 150 adds 2 to the count, 300 adds 1, 600 takes 1 off and
// 900 resets it. A current rate of zero falls into the resetting branch.
void OVXVideoRecvNetATE::Impl::AbrStep(OVXVideoSendNetATE::Impl& s, uint32_t now) {
  const uint32_t max = MaxOf(s);
  const uint32_t sent = s.send_kbps;
  uint32_t b = static_cast<uint32_t>(std::max(0, s.cur_bitrate.load()));
  if (max != 0) b = std::min(b, max);
  // A sender far below its rate is limited by its content, not the link: after a while it may climb.
  if (sent < 2 * b / 10) {
    abr_rise_count += 2;
  } else if (sent < 4 * b / 10) {
    abr_rise_count += 1;
  } else if (sent < 8 * b / 10) {
    abr_rise_count -= 1;
  } else {
    abr_rise_count = 0;
    // The sender uses its rate again, so a climb made earlier is taken back: the encoder returns
    // to the current rate less redundancy, and abr_rate 0 ends the floor in PeriodicTmmbrStep.
    if (abr_rate > 0) {
      const int32_t r = paired->GetRedRate();
      const uint32_t e = static_cast<uint32_t>(uint64_t{b} * 100 / static_cast<uint32_t>(r + 100));
      SettingsStep(s, e, true, true, true, false, true);
      last_settings_ms = now;
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "ABR reduce EncBitrate curbitrate is %u ", e);
    }
    abr_rate = 0;
  }
  NETATE_LOG(env, kLogTmmbr, kLevelDebug, "ABR rise EncBitrate _abr_rise_count is %d ", abr_rise_count);
  // A climb needs both a full count and 30 seconds since the last one. The count restarts at 20,
  // so another 40 must be gathered for the next.
  if (abr_rise_count >= 60 && now - abr_rise_ms > 30000) {
    abr_rise_ms = now;
    abr_rise_count = 20;
    const uint32_t x = last_settings.uiBitRate;
    // The step is a fifth above the larger of the ABR rate and the last stored encoder rate: from
    // 1000 to 1200, then to 1440, up to the maximum.
    uint32_t target = abr_rate < x ? x * 12 / 10 : abr_rate * 12 / 10;
    if (max != 0) target = std::min(target, max);
    abr_rate = target;
    abr_last_target = target;
    if (target > x && s.params.bEnableARS == 1) {
      SettingsStep(s, target, true, true, true, false, true);
      last_settings_ms = now;
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "ABR rise EncBitrate curbitrate is %u ", target);
    }
  }
}

// Handles one report block from the peer. With TMMBR on, the report changes only the redundancy,
// and the encoder's rate follows if that moved. With TMMBR off, the report feeds the sender's own
// bandwidth estimate for the peer versions and protection types tested below.
void OVXVideoRecvNetATE::Impl::ReportStep(OVXVideoSendNetATE::Impl& s, const ReportBlock& block, uint32_t now) {
  const bool long_gap = now - last_report_ms > kSettingsForceMs;
  int32_t r = 0;
  // Kept before RedRate overwrites last_red_rate; the comparison below depends on it.
  const int32_t previous = last_red_rate;
  if (s.params.bEnableTMMBR == 1) {
    // The fraction is scaled from 0..255 to percent, so 51 becomes 20.
    const float loss = block.fraction_lost * 100.0f / 255.0f;
    report_loss_percent = s.UpdateRedRate(avg_rtt_ms, 13, long_gap, loss);
    r = RedRate();
    NETATE_LOG(env, kLogTmmbr, kLevelDebug, "bEnableTMMBR=True, iRedRate %2d, LossRate %2f", r,
               static_cast<double>(loss));
    // A previous value of -1 does not count as a change, so the settings stay untouched for such a
    // report.
    if (s.params.bEnableARS == 1 && last_recv_tmmbr != 0 && previous != -1 && r != previous) {
      // Once a request was seen on an H.265 data channel, the sender's rate is left to the TMMBR
      // steps, which may have set it above the held encoder rate.
      if (!(tmmbr_seen && s.params.eCodecType == 2 && s.params.bDataChannel != 0)) SetSenderRate(last_recv_tmmbr);
      const uint32_t max = MaxOf(s);
      CalcBaseLayerRedRate(last_recv_tmmbr, max, rtt_ms, now);
      uint32_t e = BaseLayerDivide(last_recv_tmmbr, r);
      if (max != 0) e = std::min(e, max);
      const NetATEEncoderSettings st =
          SettingsStep(s, e, now - last_settings_ms > kSettingsForceMs, false, e != 0, true);
      NETATE_LOG(env, kLogTmmbr, kLevelInfo,
                 "iRedrate change,_iLastRedRate %3d,_uiLastRecvTmmbr %4u,height %4u,width %4u,frameRate %2u", previous,
                 last_recv_tmmbr, st.uiHeight, st.uiWidth, st.uiFrameRate);
      last_settings_ms = now;
    }
  } else if (ver == 1 || (ver == 0 && (s.params.eProtectType == 12 || s.params.eProtectType == 30 ||
                                       s.params.eProtectType == 31 || s.params.eProtectType == 33))) {
    // Without TMMBR the sender decides its own rate from the peer's reports.
    s.bwm.OnReceiverReport(static_cast<uint16_t>(block.extended_highest_seq), block.cumulative_lost,
                           static_cast<uint8_t>(std::min<uint32_t>(block.fraction_lost, 255)), block.jitter_ms * 90,
                           rtcp_stats_reset, s.send_kbps * 1000);
    // However often reports arrive, the jitter check is armed at most once a second.
    if (now - bwm_mark_ms >= 1000) {
      s.bwm.jitter_check_armed = 1;
      bwm_mark_ms = now;
    }
    // The reset is passed to the estimator with a single report and then cleared.
    rtcp_stats_reset = false;
    // Each report has fed the estimator above, but a rate is decided at most once a second.
    // Returning here leaves last_report_ms alone, so the second is measured from the last report
    // that got through.
    if (now - last_report_ms <= 1000) return;
    uint32_t bitrate = 0;
    uint8_t loss_out = 0;
    uint16_t delay_level = 0;
    ExtendedReportSummary extended;
    bool decided = false;
    const int32_t result = s.bwm.UpdateBitrate(&bitrate, &loss_out, &delay_level, &extended, &decided);
    r = RedRate();
    // Undecided (still gathering packets): no rate was written and the rate stays. Estimation off (-1) or a
    // change too soon (-2) hands back the current rate, which is applied as a decision is; it comes without a
    // loss figure, so the redundancy's loss history takes no sample for it (a 0 would pull the redundancy down).
    if ((result < 0 || decided) && s.params.bEnableARS == 1) {
      // The redundancy follows the loss in whole percent, rounded up.
      // NOLINTNEXTLINE(bugprone-integer-division)
      if (s.params.bECAutoCtrl == 1 && result == 0)
        s.UpdateRedRate(avg_rtt_ms, 13, long_gap, (loss_out * 100 + 254) / 255);
      // Read again, because UpdateRedRate may just have changed the redundancy.
      r = RedRate();
      SetSenderRate(bitrate / 1000);
      // The estimate is in bit/s and the encoder's rate in kbit/s: 1500000 with 20 percent
      // redundancy gives 1250, which the mask below rounds down to 1248, a multiple of 8.
      uint32_t e = static_cast<uint32_t>(uint64_t{bitrate} * 100 / static_cast<uint32_t>(r + 100) / 1000);
      if (e != 0 && !DataH265(s)) {
        e &= ~7u;
        const NetATEEncoderSettings st = SettingsStep(s, e, long_gap, false, true, false);
        NETATE_LOG(env, kLogTmmbr, kLevelInfo,
                   "_eVer=%u,bMCUMode=%d, iRedRate %3d,newBitrate %4u,LossOutPut %2u,height %4u,width %4u,"
                   "frameRate %2u",
                   ver, 0, r, bitrate, unsigned{loss_out}, st.uiHeight, st.uiWidth, st.uiFrameRate);
      }
    }
  } else {
    r = RedRate();
  }
  last_report_ms = now;
  last_red_rate = r;
}

// The block's length selects its layout: four 16-bit fields in 8 bytes, or eight in 16. Any other
// length is dropped without touching the version. The version set here also decides which kind of
// block BuildRateFeedback sends back.
void OVXVideoRecvNetATE::Impl::ProcessNetAPPData(OVXVideoSendNetATE::Impl& s, const uint8_t* d, uint32_t length) {
  // The fields are little-endian: bytes 44 and 1 give 300. There is no bounds check inside, so the
  // length must be tested before a field is read.
  auto field = [&](int i) { return static_cast<uint16_t>(d[2 * i] | d[2 * i + 1] << 8); };
  if (length == 8) {
    if (ver != 2) NETATE_LOG(env, kLogTmmbr, kLevelInfo, "set _eVer = OVX_V_V2R5");
    ver = 2;
    const uint16_t state = field(0), lost = field(1), recv = field(2), max_recv = field(3);
    s.recv_bitrate = recv;
    int32_t c;
    {
      std::lock_guard lock(s.rtcp_lock);
      s.estimator.ReceiveNetState(state, lost, recv, max_recv,
                                  static_cast<uint16_t>(std::min(s.send_kbps.load(), 0xFFFFu)));
      // Copied out under rtcp_lock, so the steps below, which take queue_lock, can run after it is
      // released.
      c = s.estimator.curBitrate();
    }
    SetSenderRate(static_cast<uint32_t>(std::max(c, 0)));
    if (s.params.bECAutoCtrl == 1) s.UpdateRedRate(avg_rtt_ms, 13, false, lost);
    const int32_t r = RedRate();
    const uint32_t e = static_cast<uint32_t>(uint64_t(std::max(c, 0)) * 100 / static_cast<uint32_t>(r + 100));
    const NetATEEncoderSettings st = SettingsStep(s, e, false, true, e != 0, false);
    NETATE_LOG(env, kLogTmmbr, kLevelInfo,
               "OVX_V_V2R5, iCurBitrate %4d,iRedRate %3d,iEncBitrate %4u,height %4u,width %4u,frameRate %2u", c, r, e,
               st.uiHeight, st.uiWidth, st.uiFrameRate);
    return;
  }
  if (length != 16) return;
  if (ver != 3) NETATE_LOG(env, kLogTmmbr, kLevelInfo, "set _eVer = OVX_V_V2R5_NETATE");
  ver = 3;
  NetStateInfo& n = received_net_state;
  n.netState = field(0);
  n.stateType = field(1);
  n.lostRate = field(2);
  n.curRecvBR = field(3);
  n.maxRecvBR = field(4);
  n.longTermLossRate = field(5);
  n.lostTimes = field(6);
  n.lostSize = field(7);
  // Without ARS the report is only stored, together with the version; no rate is changed.
  if (s.params.bEnableARS != 1) return;
  int32_t c;
  {
    std::lock_guard lock(s.rtcp_lock);
    s.estimator.ReceiveNetState(n.netState, n.stateType, n.lostRate, n.longTermLossRate, 0, n.curRecvBR, 0, n.maxRecvBR,
                                static_cast<uint16_t>(std::min(s.send_kbps.load(), 0xFFFFu)), false);
    c = s.estimator.curBitrate();
  }
  s.recv_bitrate = n.curRecvBR;
  SetSenderRate(static_cast<uint32_t>(std::max(c, 0)));
  uint32_t e = 0;
  int32_t r = 0;
  if (s.params.bECAutoCtrl == 1) {
    const uint32_t p = s.params.eProtectType;
    const uint32_t cu = static_cast<uint32_t>(std::max(c, 0));
    if (p == 30 || p == 31 || p == 33) {
      {
        std::lock_guard queue(s.queue_lock);
        s.fec.UpdateRedRateEx(n.lostTimes, n.lostSize, n.lostRate, avg_rtt_ms);
      }
      // Read after the coder has worked out its new rate from the loss figures. With 1200 kbit/s,
      // 20 percent redundancy and a long-term loss of 10, the media share is 1000, scaled by 93
      // percent to 930.
      r = paired->GetRedRate();
      // The media share of the rate is taken in whole kbps before the loss scales it.
      // NOLINTNEXTLINE(bugprone-integer-division)
      e = static_cast<uint32_t>((uint64_t{cu} * 100 / static_cast<uint32_t>(r + 100)) *
                                (100 - n.longTermLossRate * 0.7) / 100);
    } else if (p == static_cast<uint32_t>(Protection::kSec5)) {
      // SEC5 sizes its groups by the loss: the media rate is what the chosen code leaves.
      const int32_t mean = s.UpdateRedRate(avg_rtt_ms, n.lostTimes, false, n.lostRate);
      // Taken after UpdateRedRate, which locks the queue itself, and released at the end of this
      // branch, before SettingsStep locks it again. It covers the ladder lookups made by the
      // lambda and the new red_rate_.
      std::lock_guard queue(s.queue_lock);
      e = CalcPayloadRate(
          static_cast<uint16_t>(cu), mean / 100.0, n.lostRate / 100.0, p, avg_rtt_ms,
          s.params.uiMaxPktLen ? s.params.uiMaxPktLen : 1200,
          [&](uint32_t kbps) { return s.ladder.GetFrameSizeByBitrate(kbps); }, &r);
      s.fec.red_rate_ = r;
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "SEC5 lostrate %f,iCurBitrate,%d,bitratetmp %d,iEncBitrate %u",
                 n.lostRate / 100.0, c, mean, e);
    } else {
      s.UpdateRedRate(avg_rtt_ms, 13, false, n.lostRate);
      r = paired->GetRedRate();
      e = static_cast<uint32_t>(uint64_t{cu} * 100 / static_cast<uint32_t>(r + 100));
    }
  }
  const NetATEEncoderSettings st = SettingsStep(s, e, false, true, e != 0 && !DataH265(s), false);
  NETATE_LOG(env, kLogTmmbr, kLevelInfo,
             "OVX_V_V2R5_NETATE, iCurBitrate %4d,iRedRate %3d,iEncBitrate %4u,height %4u,width %4u,frameRate %2u", c, r,
             e, st.uiHeight, st.uiWidth, st.uiFrameRate);
}

// Last step for the backlog and Wi-Fi rules: c is the whole link rate, and the encoder gets what
// the redundancy leaves. Settings go through only when that differs from the last stored rate, so
// calling it repeatedly with the same rate does not disturb the engine.
void OVXVideoRecvNetATE::Impl::ApplyLinkRate(OVXVideoSendNetATE::Impl& s, uint32_t c, uint32_t now, bool wifi) {
  SetSenderRate(c);
  const int32_t r = RedRate();
  const uint32_t e = static_cast<uint32_t>(uint64_t{c} * 100 / static_cast<uint32_t>(r + 100));
  s.last_encoder_bitrate = e;
  if (e != last_settings.uiBitRate) {
    if (wifi) {
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR %u, iRedRate %d, iEncBitrate %u", last_recv_tmmbr, r, e);
    } else {
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR %u, wifirate:%u, iRedRate %d, iEncBitrate %u", last_recv_tmmbr,
                 c, r, e);
    }
    SettingsStep(s, e, false, true, e != 0 && s.params.bEnableARS == 1 && !DataH265(s), false);
  }
  // Moved even when nothing changed, so steady calls keep the TMMBR steps from seeing a long gap.
  last_settings_ms = now;
}

// Adjusts the rate to the number of packets still unsent: cut while they pile up, climb in small
// steps once the queue is short again. It does nothing until a rate from the peer is known.
void OVXVideoRecvNetATE::Impl::SetRateByUnsentPktCount(OVXVideoSendNetATE::Impl& s, uint32_t now) {
  if (last_recv_tmmbr == 0) return;
  if (backlog_rate == 0) backlog_rate = last_recv_tmmbr;
  const uint32_t cur = static_cast<uint32_t>(std::max(0, s.cur_bitrate.load()));
  const uint32_t min = MinOf(s), max = MaxOf(s);
  uint32_t c = cur;
  const int32_t u = s.unsent_pkt_count, p = s.prev_unsent_pkt_count;
  // A backlog counts if it grew from a non-zero value or exceeds 5 packets: going from 2 to 3
  // qualifies, going from 0 to 3 does not.
  if ((u > p && p != 0) || u > 5) {
    // Packets pile up in the socket: the link takes less than we send.
    if (now - backlog_check_ms > 500) {
      // The cut grows with the backlog. From 1200, a steady backlog of 45 packets leads to 800,
      // one of 25 to 960 and one of 8 to 1080.
      if (u >= 41 || u > p + 20) {
        c -= c / 3;
      } else if (u >= 21 || u > p + 10) {
        c -= c / 5;
      } else {
        c -= c / 10;
      }
      if (c < min) {
        NETATE_LOG(env, kLogTmmbr, kLevelInfo, "_pSendNetATE->_stSendParams.uiMinBandWidth %u ", min);
        c = min;
      }
      backlog_rate = c;
      backlog_ms = now;
      // The next cut is spaced from this one: measured from the Wi-Fi rule's time, which may lie far back or
      // never move, a standing backlog would cut the rate again on every call.
      backlog_check_ms = now;
    }
    // Applies even when no cut is due yet, so during a backlog the rate does not stay above the
    // peer's grant.
    c = std::min(c, last_recv_tmmbr);
    NETATE_LOG(env, kLogTmmbr, kLevelDebug, "_iUnsentPktCount %d iCurBitrate %u, _uiLastRecvTmmbr %u", u, c,
               last_recv_tmmbr);
  } else if (now - backlog_ms > 2000 && u < 5) {
    // The climb is larger at higher rates, 40 at 300 and 100 from 2000 on. It is limited to 110
    // percent of the grant and to the maximum, and that limit can also lower the rate: 1000 with a
    // grant of 500 becomes 550.
    const uint32_t step = c < 256 ? 20 : c < 512 ? 40 : c < 1024 ? 60 : c < 2000 ? 80 : 100;
    c = std::min<uint32_t>(
        {c + step, static_cast<uint32_t>(uint64_t{last_recv_tmmbr} * 11 / 10), max ? max : c + step});
    NETATE_LOG(env, kLogTmmbr, kLevelDebug, "rise after block iCurBitrate %u, _uiLastRecvTmmbr %u", c, last_recv_tmmbr);
    backlog_rate = c;
    backlog_ms = now;
  }
  // A cut, a rise or the limit of the peer's grant changed the rate.
  if (c == cur) return;
  c = std::max(c, min);
  {
    std::lock_guard lock(s.rtcp_lock);
    s.rtcp.tmmbn_kbps_ = c;
    s.rtcp.tmmbn_pending_ = true;
  }
  ApplyLinkRate(s, c, now, false);
}

// Adjusts the rate by unsent socket bytes and signal strength. wifi_rate is the rate this rule
// holds, and wifi_ceiling is how far it may climb back. With little unsent data and a signal above
// -75 it returns without changing the sender.
void OVXVideoRecvNetATE::Impl::SetWiFiRate(OVXVideoSendNetATE::Impl& s, uint32_t now) {
  if (last_recv_tmmbr == 0) return;
  if (wifi_rate == 0) wifi_rate = wifi_ceiling = last_recv_tmmbr;
  const uint32_t min = MinOf(s), max = MaxOf(s);
  const int32_t d = s.socket_unsent_bytes;
  const int32_t q = s.wifi_rssi;
  uint32_t c = 0;
  if (d <= 10000) {
    // Equal values mean the rule is not holding the rate down, so both follow the latest grant.
    if (wifi_rate == wifi_ceiling) wifi_rate = wifi_ceiling = last_recv_tmmbr;
    if (q > -75) return;
    // A weak signal: climb back slowly towards what the peer grants.
    const uint32_t level = q >= -54 ? 1 : q >= -64 ? 2 : q >= -74 ? 3 : 4;
    if (now - wifi_ms > level * 2000) {
      // One step is a tenth of the ceiling: from 600 under a ceiling of 1000 the rate goes to 700.
      // The ceiling and the maximum, if there is one, limit it.
      wifi_rate = std::min<uint32_t>({wifi_ceiling, wifi_rate + wifi_ceiling / 10, max ? max : UINT32_MAX});
      NETATE_LOG(env, kLogTmmbr, kLevelDebug, "rise after block signallevel %u iCurBitrate %u, _uiLastRecvTmmbr %u",
                 level, wifi_rate, last_recv_tmmbr);
      wifi_ms = now;
    }
    c = wifi_rate;
    // A grant below the held rate takes effect at once and becomes the new ceiling as well.
    if (last_recv_tmmbr < wifi_rate) {
      wifi_rate = wifi_ceiling = last_recv_tmmbr;
      wifi_ms = now;
      c = last_recv_tmmbr;
    }
  } else {
    // While data is piling up the ceiling can only fall, so a raised grant is not followed until
    // the socket has drained.
    wifi_ceiling = std::min(wifi_ceiling, last_recv_tmmbr);
    const uint32_t cur = static_cast<uint32_t>(std::max(0, s.cur_bitrate.load()));
    // The sender's current rate is adopted when it is already below the held one, or when the held
    // one is five seconds old. Otherwise the held rate stays in force.
    if (cur < wifi_rate || now - wifi_ms >= 5000) {
      c = cur;
      if (c < min) {
        NETATE_LOG(env, kLogTmmbr, kLevelInfo, "_pSendNetATE->_stSendParams.uiMinBandWidth %u ", min);
        c = min;
      }
      wifi_rate = c;
      wifi_ms = now;
    } else {
      c = wifi_rate;
    }
    NETATE_LOG(env, kLogTmmbr, kLevelDebug,
               "_iSocketUnsentDataLen %d iCurBitrate %u, _uiLastRecvTmmbr %u, congestionindex %d", d, c,
               last_recv_tmmbr, (d - 10000) / 2000 + 2);
  }
  // At -75 or weaker the link is held to 1000 kbit/s, or to the maximum if that is smaller,
  // whatever the branches above chose.
  if (q < -74) {
    const uint32_t cap = std::min<uint32_t>(max ? max : 1000, 1000);
    if (c > cap) {
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "iWiFiRSSI:%d <= -75 Change curBitRate:%u to %u", q, c, cap);
      c = cap;
      wifi_rate = cap;
      wifi_ms = now;
    }
    // Where protection is on, redundancy is raised to at least 30 percent before ApplyLinkRate
    // divides the rate. The lock ends with this block because SettingsStep, reached from there,
    // takes it again.
    std::lock_guard queue(s.queue_lock);
    if (s.fec.params().eProtectType != 0) s.fec.red_rate_ = std::max(s.fec.red_rate_, 30);
  }
  ApplyLinkRate(s, c, now, true);
}

// Any such block marks the peer as version 1, even one whose length is then rejected. The
// estimator's answer is in bit/s and is turned into kbit/s after the redundancy is taken off.
void OVXVideoRecvNetATE::Impl::ProcessJitterAPPData(OVXVideoSendNetATE::Impl& s, const uint8_t* d, uint32_t length) {
  if (ver != 1) NETATE_LOG(env, kLogTmmbr, kLevelInfo, "ProcessJitterAPPData, set _eVer = OVX_V_V1R1");
  ver = 1;
  if (length != 8) return;
  // These blocks are big-endian, unlike the net-state blocks: bytes 1 and 44 give 300.
  const uint16_t jitter = static_cast<uint16_t>(d[2] << 8 | d[3]);
  uint32_t n = 0;
  s.bwm.InputJitterReport(d[1], jitter, static_cast<uint16_t>(d[4] << 8 | d[5]),
                          static_cast<uint16_t>(d[6] << 8 | d[7]), &n);
  const int32_t r = RedRate();
  const uint32_t e = static_cast<uint32_t>(uint64_t{n} * 100 / static_cast<uint32_t>(r + 100) / 1000);
  if (e != 0 && s.params.bEnableARS == 1 && !DataH265(s)) SettingsStep(s, e & ~7u, false, false, true, false);
  NETATE_LOG(env, kLogTmmbr, kLevelInfo, "OVX_V_V1R1, iRedRate %3d,newBitrate %4u,jitter %4u", r, n, unsigned{jitter});
}

void OVXVideoRecvNetATE::Impl::ProcessExtendAPPData(OVXVideoSendNetATE::Impl& s, const uint8_t* d, uint32_t length,
                                                    uint32_t now) {
  if (ver != 1) NETATE_LOG(env, kLogTmmbr, kLevelInfo, "ProcessExtendAPPData, set _eVer = OVX_V_V1R1");
  ver = 1;
  if (length != 8) return;
  // Sent in kbit/s and turned into bit/s here, the unit that the send history below is given too.
  const uint32_t remote = uint32_t(d[6] << 8 | d[7]) * 1000;
  NETATE_LOG(env, kLogTmmbr, kLevelDebug,
             "OVX_V_V1R1,#RTP extention# Handle app report extend RTCP!lostNum %d lostNumIn2Frm %d lostNumIn3Frm %d "
             "RemoteReceivedBitrate %u",
             d[3], d[4], d[5], remote);
  // At most one block a second reaches the estimator. The flag lets the first one through whatever
  // the clock says.
  if (extend_seen_once && now - extend_ms < 1000) return;
  extend_seen_once = true;
  extend_ms = now;
  s.bwm.jitter_check_armed = 1;
  s.bwm.extended_seen = true;
  s.bwm.UpdateSendBitrateHistory(s.send_kbps * 1000);
  s.bwm.InputExtendReport(d[1], d[2], d[3], d[4], d[5], remote);
}

// ---- Send side: what the RTCP asks of the peer ----

int32_t OVXVideoSendNetATE::Impl::UpdateRedRate(uint32_t rtt, uint32_t count, bool force, float sample) {
  // The deviation is measured against the mean from before this sample, over the nine samples that
  // stay in the window. If the window holds zeros and one sample of 10, the old mean is 1 and the
  // spread 81 + 8 = 89, so the deviation is about 2.98.
  const float m = loss_mean;
  float spread = 0;
  for (int i = 0; i < 9; ++i) spread += (loss_history[i] - m) * (loss_history[i] - m);
  // Runs from the end towards the front, so each value is moved before its place is overwritten.
  for (int i = 9; i > 0; --i) loss_history[i] = loss_history[i - 1];
  loss_history[0] = sample;
  float sum = 0;
  for (float h : loss_history) sum += h;
  loss_mean = sum / 10;
  loss_dev = std::sqrt(spread / 10);
  // Type 30 with TMMBR plans for the mean loss plus its deviation; the others follow the newest
  // sample directly.
  const float given = params.eProtectType == 30 && params.bEnableTMMBR == 1 ? loss_mean + loss_dev : sample;
  NETATE_LOG(env, kLogSend, kLevelDebug, "rtt %u,lost %f,_uiDev %f", rtt, static_cast<double>(loss_mean),
             static_cast<double>(loss_dev));
  // Fewer than 13 losses clear the mean after `given` was formed, so the coder's update is not
  // affected, but the stored SEC5 mean and the returned value are. Callers without a count pass 13
  // to keep the mean.
  if (count < 13) loss_mean = 0;
  {
    std::lock_guard queue(queue_lock);
    fec.UpdateRedRate(given, rtt, force);
    sec5_loss_mean = loss_mean;
  }
  return static_cast<int32_t>(loss_mean);
}

int32_t OVXVideoSendNetATE::Impl::UpdateSenderEstimate(const NetStateInfo& st) {
  estimator.ReceiveNetState(st.netState, st.stateType, st.lostRate, st.longTermLossRate, st.aveDelay, st.curRecvBR,
                            st.curRecBitrate_data, st.maxRecvBR, st.sendBR, st.constrained != 0);
  recv_bitrate = st.curRecvBR;
  return estimator.curBitrate();
}

// Chooses what to ask of the peer: a fixed TMMBR from the configuration or the engine, a TMMBR
// estimated from our own reception, or, without TMMBR, a net-state block in the layout for the
// peer's version. Values are queued in `rtcp` and bits are only added to `flags`, so the caller's
// other bits stay.
void OVXVideoSendNetATE::Impl::BuildRateFeedback(OVXVideoRecvNetATE::Impl& r, uint32_t now, bool report_due,
                                                 uint32_t* flags) {
  const uint32_t mode = params.eStreamMode, recv_mode = r.params.eStreamMode;
  const bool tmmbr = params.bEnableTMMBR == 1 &&
                     ((mode == 0 && recv_mode == 0) || recv_mode == 1 || recv_mode == 3 || params.bDataChannel == 1);
  if (tmmbr) {
    if (recv_mode == 3 || (params.bDataChannel == 1 && recv_mode == 2)) {
      // A fixed request: what the receive parameters or the engine ask for.
      if (first_tmmbr) {
        get_bitrate = static_cast<int32_t>(r.params.uiCurBitRate);
        first_tmmbr = false;
      }
      // Comes after the starting value, so a rate assigned by the engine wins over it. Each
      // assignment is used once.
      if (assigned_pending) {
        get_bitrate = assigned_tmmbr;
        assigned_pending = false;
      }
      // Zero is exempt from the minimum, so a fixed request can still ask the peer for no
      // bandwidth.
      if (get_bitrate < static_cast<int32_t>(r.params.uiMinBitRate) && get_bitrate != 0)
        get_bitrate = static_cast<int32_t>(r.params.uiMinBitRate);
      if (r.params.uiMaxBitRate != 0 && get_bitrate > static_cast<int32_t>(r.params.uiMaxBitRate))
        get_bitrate = static_cast<int32_t>(r.params.uiMaxBitRate);
      // Sent when the value changed or no TMMBN has come back, at most every 500 ms. A change made
      // sooner is not lost: it still differs from last_send_tmmbr on a later call.
      if ((get_bitrate != last_send_tmmbr || !tmmbn_received) && now - last_tmmbr_ms > 500) {
        rtcp.tmmbr_kbps_ = static_cast<uint32_t>(std::max(get_bitrate, 0));
        rtcp.tmmbr_pending_ = true;
        *flags |= kRtcpTmmbr;
        last_tmmbr_ms = now;
        last_send_tmmbr = get_bitrate;
        tmmbn_received = false;
        r.last_recv_tmmbr = static_cast<uint32_t>(std::max(get_bitrate, 0));
        NETATE_LOG(env, kLogTmmbr, kLevelInfo, "bEnableTMMBR=TRUE, Send TMMBR, _iGetBitrate:%d", get_bitrate);
      }
      return;
    }
    if (!r.estimator.hasNewState(now) || !((mode == 0 && recv_mode == 0) || recv_mode == 1)) return;
    r.estimator.getCurrentNetState(&net_state);
    // A rate announced by the peer is adopted if it is below 120 percent of our last request: 1100
    // is taken after a request for 1000, 1300 is not and stays waiting.
    if (tmmbn_adjust && tmmbn_value < get_bitrate * 12 / 10) {
      estimator.SetSendBitrate(tmmbn_value);
      tmmbn_adjust = false;
    }
    // Applied after the peer's value, so an assigned rate overrides it.
    if (assigned_pending) {
      estimator.SetSendBitrate(assigned_tmmbr);
      get_bitrate = assigned_tmmbr;
      assigned_pending = false;
    }
    get_bitrate = std::max(UpdateSenderEstimate(net_state), static_cast<int32_t>(r.params.uiMinBitRate));
    if (get_bitrate != last_send_tmmbr || !tmmbn_received) {
      rtcp.tmmbr_kbps_ = static_cast<uint32_t>(std::max(get_bitrate, 0));
      rtcp.tmmbr_pending_ = true;
      *flags |= kRtcpTmmbr;
      last_tmmbr_ms = now;
      if (get_bitrate != last_send_tmmbr) {
        // Only changed requests enter this ring of 20, so repeats do not push out older values
        // that OnReceivedTMMBN must still recognise.
        sent_tmmbr_history[sent_tmmbr_index] = static_cast<uint32_t>(std::max(get_bitrate, 0));
        sent_tmmbr_index = (sent_tmmbr_index + 1) % 20;
        r.estimator.SetCurrentBitrate(static_cast<uint32_t>(std::max(get_bitrate, 0)));
      }
      last_send_tmmbr = get_bitrate;
      tmmbn_received = false;
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "bEnableTMMBR=TRUE, Send TMMBR, rtcpSSRC:0x%x, _iGetBitrate:%d",
                 params.uiLocalRtcpSSRC, get_bitrate);
      if (tmmbr_callback) {
        uint32_t value = static_cast<uint32_t>(std::max(get_bitrate, 0));
        tmmbr_callback(tmmbr_user_low, tmmbr_user_high, 409, &value);
      }
    }
    return;
  }
  if (mode != 0 || recv_mode != 0) return;
  // Without TMMBR the peer's sender estimates for itself from our net state.
  if (r.ver == 1) {
    // Older peers take the congestion index of our network analysis as a jitter block.
    if (r.net.congestion_flag) {
      // The congestion flag is cleared with the block, so one detection is reported once. It also
      // takes precedence over the extended report, which then waits for a later call.
      rtcp.PutJitterAppBlock(static_cast<uint16_t>(r.net.congestion_index));
      r.net.congestion_flag = false;
      *flags |= kRtcpApp;
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "OVX_V_V1R1, Send JitterAPPBlock");
    } else if (report_due) {
      OVXVNetATEJitterBuffer::ReportRecord record;
      if (r.jitter.GetReportBlockInfo(&record, now)) {
        rtcp.PutExtendAppBlock(record.lost_num, record.in_2_frames, record.in_3_frames, record.received);
        *flags |= kRtcpApp;
        NETATE_LOG(env, kLogTmmbr, kLevelInfo, "OVX_V_V1R1, Send ExtendAPPBlock");
      }
    }
    return;
  }
  if (!r.estimator.hasNewState(now)) return;
  r.estimator.getCurrentNetState(&net_state);
  if (r.ver == 2) {
    // The order must match the 8-byte reading in ProcessNetAPPData: state, loss, current and
    // maximum received rate.
    const uint16_t fields[4] = {net_state.netState, net_state.lostRate, net_state.curRecvBR, net_state.maxRecvBR};
    rtcp.PutNetAppBlock(fields);
  } else {
    // The order must match the 16-byte reading in ProcessNetAPPData; the loss comes third here,
    // after the state type.
    const uint16_t fields[8] = {net_state.netState,  net_state.stateType, net_state.lostRate,
                                net_state.curRecvBR, net_state.maxRecvBR, net_state.longTermLossRate,
                                net_state.lostTimes, net_state.lostSize};
    rtcp.PutNetAppBlock(fields);
  }
  *flags |= kRtcpApp;
  NETATE_LOG(env, kLogTmmbr, kLevelInfo,
             "_eVer = %u, netState:%u stateType:%u lostRate:%u longtermLossRate:%u curRecvBR:%u", r.ver,
             unsigned{net_state.netState}, unsigned{net_state.stateType}, unsigned{net_state.lostRate},
             unsigned{net_state.longTermLossRate}, unsigned{net_state.curRecvBR});
}

// Takes the peer's answer to our rate request. Any answer stops the repeats that wait for one, and
// a rate we did not ask for is kept for BuildRateFeedback to start its estimate from.
void OVXVideoSendNetATE::Impl::OnReceivedTMMBN(uint32_t kbps) {
  std::lock_guard lock(rtcp_lock);
  tmmbn_received = true;
  const uint32_t asked = rtcp.tmmbr_kbps_;
  // An answer from 75 to 105 percent of the request settles it: for 1000 that is 750 to 1050.
  if (kbps >= static_cast<uint32_t>(asked * 0.75) && kbps <= static_cast<uint32_t>(asked * 1.05))
    rtcp.tmmbr_pending_ = false;
  bool known = false;
  // Matches within 4 kbit/s either way, so 996 to 1004 belong to a request for 1000. The signed
  // 64-bit arithmetic keeps an entry below 5 from wrapping around.
  for (uint32_t h : sent_tmmbr_history)
    if (static_cast<int64_t>(h) - 5 < kbps && kbps < int64_t{h} + 5) known = true;
  if (!known && kbps >= params.uiMinBandWidth) {
    tmmbn_value = static_cast<int32_t>(std::min<uint32_t>(kbps, INT32_MAX));
    tmmbn_adjust = true;
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "recv TMMBN need set to current bite rate:TMMBN= %u,_uiLastSendTmmbr= %d",
               kbps, last_send_tmmbr);
  }
}

}  // namespace ovx_v_netate
