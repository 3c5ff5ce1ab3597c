// Frame dropping: whether the encoder should skip its next frame, from the backlog and the data
// channel's byte budget.
#include <algorithm>
#include <cmath>

#include "netate/objects.h"

namespace ovx_v_netate {

// Counts timestamp changes from last_sent onward, so the frame that packet belongs to is not
// included: timestamps 10, 10, 20, 20, 30 give 2. Code that needs both locks must take queue_lock
// first, as here, or the two could deadlock.
uint32_t OVXVideoSendNetATE::GetUnsentFrameCount() {
  auto& s = *impl_;
  std::lock_guard queue(s.queue_lock);
  std::lock_guard pool(s.pool->lock);
  if (s.last_sent == nullptr) return 0;
  uint32_t frames = 0;
  uint32_t ts = s.last_sent->rtpTimestamp();
  for (NetATEPack* p = s.last_sent; p != nullptr; p = p->next) {
    if (p->rtpTimestamp() != ts) {
      ++frames;
      ts = p->rtpTimestamp();
    }
  }
  return frames;
}

void OVXVideoSendNetATE::WhetherDropNextFrame() {
  auto& s = *impl_;
  const uint32_t frames = GetUnsentFrameCount();
  // On the data channel a second waiting frame is enough to drop, or a fourth under
  // bBandWidthRiseCtrl; otherwise it takes eight.
  const bool drop = s.params.bDataChannel ? frames > (s.params.bBandWidthRiseCtrl ? 3u : 1u) : frames >= 8;
  if (drop) {
    NETATE_LOG(s.env, kLogTmmbr, kLevelWarning, " traffic need drop next frame -iCurBitrate:%4d,uiFrameNum:%4u ",
               s.cur_bitrate.load(), frames);
  }
  s.need_drop = drop ? 1 : 0;
}

// Returns the verdict of the last WhetherDropNextFrame call without counting again.
uint32_t OVXVideoSendNetATE::NeedDropNextFrame() const { return impl_->need_drop; }
uint32_t OVXVideoSendNetATE::TrafficShapingEnabled() const { return impl_->params.bEnableARS; }

// Turns what earlier windows left unused into credit, in bits, for the next one. It walks back
// from the newest of the four entries before the index, since adding 4 modulo 5 steps back by one:
// index 2 reads 1, 0, 4, 3. An entry of 0 cancels the credit, unless the cap was passed before
// reaching it.
void OVXVideoSendNetATE::Impl::UpdateOvershootBiteDataConf() {
  const double cur = cur_bitrate.load();
  const double f = cur <= 768 ? 1.2 : 1.0;
  const double c = _fOvershootCoefficientDC.load();
  int64_t sum = 0;
  uint32_t at = _dwTrafficMaintenanceIndex;
  for (int n = 0; n < 4; ++n) {
    at = (at + 4) % 5;
    const int32_t entry = overshoot_history[at];
    if (entry == 0) {
      _dwMaintenanceOvershootBite = 0;
      break;
    }
    sum = std::max<int64_t>(sum + entry, 0);
    // kbit/s times 1000 ms gives bits: at 500 kbit/s and a coefficient of 1 the cap is 600000.
    const int64_t cap = static_cast<int64_t>(f * c * cur * 1000);
    if (cur > 384 && sum > cap) {
      NETATE_LOG(env, kLogTmmbr, kLevelDebug,
                 "There are a large numher of maintenance bandwidth. uiOvershootBiteSum = %lld",
                 static_cast<long long>(sum));
      _dwMaintenanceOvershootBite = static_cast<int32_t>(std::min<int64_t>(cap, INT32_MAX));
      break;
    }
    _dwMaintenanceOvershootBite = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  }
  NETATE_LOG(env, kLogTmmbr, kLevelDebug,
             "CAsFrameDropper::UpdateOvershootBite, m_dwMaintenanceOvershootBite =%d , uiOvershootBiteSum =%lld ",
             _dwMaintenanceOvershootBite, static_cast<long long>(sum));
}

// Returns 1 to drop the frame and 0 to send it. Two byte counters, each with its own start time,
// are tested in turn, the longer window first.
int32_t OVXVideoSendNetATE::DropFramebyBitRateDataConf(uint32_t now, uint32_t interval) {
  auto& s = *impl_;
  const double cur = s.cur_bitrate.load();
  const double c = s._fOvershootCoefficientDC.load();
  // Second level: what a second of the rate allows, with the credit of earlier windows.
  const uint32_t d1 = now - s._dwLastShappingTime;
  const uint64_t b1 = uint64_t{s._dwShappingSendByte.load()} * 8;
  // At 1000 kbit/s, coefficient 1 and no credit, 500 ms allow 500000 bits, or 62500 bytes.
  if (static_cast<double>(b1) >= d1 * cur * c + s._dwMaintenanceOvershootBite) {
    s.overshoot_history[s._dwTrafficMaintenanceIndex] = 0;
    s._dwTrafficMaintenanceIndex = (s._dwTrafficMaintenanceIndex + 1) % 5;
    if (d1 < 1000) {
      NETATE_LOG(s.env, kLogTmmbr, kLevelDebug,
                 "second level drop 1, _dwTrafficMaintenanceIndex =%u , _dwShappingSendByte =%u Bytes",
                 s._dwTrafficMaintenanceIndex, s._dwShappingSendByte.load());
      return 1;
    }
    NETATE_LOG(s.env, kLogTmmbr, kLevelDebug,
               "second level drop 2, _dwTrafficMaintenanceIndex =%u, _dwShappingSendByte =%u Bytes",
               s._dwTrafficMaintenanceIndex, s._dwShappingSendByte.load());
    // The window moves by exactly one second and the excess is carried over as bytes: 1200000 bits
    // against 1000000 leave 25000 bytes. The old credit is subtracted before the update below
    // replaces it.
    s._dwLastShappingTime += 1000;
    const int64_t excess =
        static_cast<int64_t>(b1) - static_cast<int64_t>(c * 1000 * cur) - s._dwMaintenanceOvershootBite;
    s._dwShappingSendByte = static_cast<uint32_t>(std::max<int64_t>(excess, 0) / 8);
    s.UpdateOvershootBiteDataConf();
    return 1;
  }
  const int64_t allowed = static_cast<int64_t>(cur * c * 1000);
  // Rewritten on each call that passes the test above, measured against a full second; the value
  // becomes final when the index moves on.
  s.overshoot_history[s._dwTrafficMaintenanceIndex] =
      allowed >= static_cast<int64_t>(b1) ? static_cast<int32_t>(std::min<int64_t>(allowed - b1, INT32_MAX)) : 0;
  // At 384 kbit/s or less a window may close after 333 ms. Closing it lets the frame through
  // without the frame-level test.
  if (d1 > 1000 || (cur <= 384 && d1 > 333)) {
    s._dwTrafficMaintenanceIndex = (s._dwTrafficMaintenanceIndex + 1) % 5;
    NETATE_LOG(s.env, kLogTmmbr, kLevelDebug,
               "has sended, _dwTrafficMaintenanceIndex =%u, _dwShappingSendByte =%u Bytes",
               s._dwTrafficMaintenanceIndex, s._dwShappingSendByte.load());
    s._dwShappingSendByte = 0;
    s._dwLastShappingTime = now;
    s.UpdateOvershootBiteDataConf();
    return 0;
  }
  // Frame level: a frame interval's share, generous while the rate sits at the maximum.
  const double k = cur >= s.params.uiMaxBandWidth ? 5.0 : 1.0;
  const uint32_t d2 = now - s._dwLastTrafficTime;
  // With 40 ms elapsed at 1000 kbit/s and coefficient 1 this is 40000 bits, or five times that at
  // the maximum rate.
  const int64_t allowance = static_cast<int64_t>(cur * c * k * 1.0 * d2);
  const uint64_t b2 = uint64_t{s._dwTrafficSendByte.load()} * 8;
  if (static_cast<int64_t>(b2) >= allowance) {
    if (d2 < interval) {
      NETATE_LOG(s.env, kLogTmmbr, kLevelDebug, "frame level drop 1, _dwTrafficSendByte =%u Bytes, diffTrafficTime =%u",
                 s._dwTrafficSendByte.load(), d2);
      return 1;
    }
    NETATE_LOG(s.env, kLogTmmbr, kLevelDebug, "frame level drop 2, _dwTrafficSendByte =%u Bytes, diffTrafficTime =%u",
               s._dwTrafficSendByte.load(), d2);
    // Pays off one interval at the plain rate, without the coefficient or the factor k, and keeps
    // the rest: 60000 bits less 40 ms at 1000 kbit/s leave 2500 bytes.
    const int64_t rest = static_cast<int64_t>(b2) - static_cast<int64_t>(cur * interval);
    s._dwTrafficSendByte = static_cast<uint32_t>(std::max<int64_t>(rest, 0) / 8);
    s._dwLastTrafficTime += interval;
    return 1;
  }
  // Within the interval the bytes keep adding up, so several small sends are judged together.
  if (d2 > interval) {
    s._dwTrafficSendByte = 0;
    s._dwLastTrafficTime = now;
  }
  return 0;
}

}  // namespace ovx_v_netate
