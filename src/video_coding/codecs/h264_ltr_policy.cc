/*
 * Decides, picture by picture, when to mark a long-term reference and which one to predict from.
 * Marked frames sit in ltr_, newest first: MarkOrUseLtrf chooses before a picture is encoded,
 * UpdateLtrfList records a marked one afterwards, and SetLtrfInfo turns feedback into
 * m_currentRefPoc. That POC and the round trip steer the next choice. FindRefPoc looks the POC up
 * in the list before using it, as a later mark may have pushed it out.
 */
#include "video_coding/codecs/h264_ltr_policy.h"

#include <algorithm>

#include "system_wrappers/clock.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {
constexpr int64_t kFirstMarkMs = 200;
}  // namespace

LtrPolicy::LtrPolicy(const Clock& clock, int32_t id) : clock_(clock), id_(id) {}

// 1920x1080 is 120 * 68 = 8160 macroblocks, so 22 frames, cut to 16; one short-term reference
// leaves 15, clamped to 14. 3840x2160 is 32400 macroblocks, so 5 frames, which leaves 4.
int32_t LtrPolicy::EntriesForSize(int32_t width, int32_t height, int32_t short_refs) {
  constexpr int32_t kLevel51MaxDpbMbs = 184320;
  constexpr int32_t kMaxFrames = 16;
  const int64_t mbs = std::max<int64_t>(1, int64_t{(width + 15) / 16} * ((height + 15) / 16));
  const int32_t frames = static_cast<int32_t>(std::min<int64_t>(kLevel51MaxDpbMbs / mbs, kMaxFrames));
  return std::clamp(frames - short_refs, 1, kEntries);
}

void LtrPolicy::SetEntries(int32_t entries) {
  entries_ = std::clamp(entries, 1, kEntries);
  for (int i = entries_; i < kEntries; ++i) {
    // A dropped picture cannot stay the current reference; with -1, marking goes back to the
    // kFirstMarkMs pace.
    if (ltr_[i].poc >= 0 && ltr_[i].poc == m_currentRefPoc) m_currentRefPoc = -1;
    ltr_[i] = Entry{};
  }
}

void LtrPolicy::ResetLtr() {
  const int64_t now = clock_.NowMs();
  m_currentRefPoc = -1;
  m_newMarkLtrfPoc = -1;
  m_lastMarkLtrfTime = 0;
  m_recvRpsiTime = 0;
  last_ltr_use_ms_ = now;
  ltr_.fill(Entry{});
  last_used_interval_ = 0;
  last_idr_request_ms_ = now;
  m_useLtrf = 1;
  first_ltr_call_ = true;
  idr_requested_before_ = false;
}

void LtrPolicy::StartPicture(bool key_requested, int64_t now) {
  if (key_requested) {
    last_idr_request_ms_ = now;
    m_frameNum = 0;
  } else {
    ++m_frameNum;
  }
}

bool LtrPolicy::IsBaseLayer(int32_t temporal_layers) const {
  // One temporal layer makes pictures 0, 2 and 4 base pictures; zero layers makes every picture
  // one.
  return m_frameNum % static_cast<uint32_t>(temporal_layers + 1) == 0;
}

void LtrPolicy::CalMarkInterval(int64_t now) {
  const uint32_t not_acked =
      static_cast<uint32_t>(std::count_if(ltr_.begin(), ltr_.end(), [](const Entry& e) { return e.acked == 0; }));
  if (m_rtt < 33) m_rtt = 33;
  // The thresholds count from a full list: one entry short of full, four short, six short.
  const uint32_t full = static_cast<uint32_t>(entries_);
  uint32_t interval = 2 * m_rtt < 854 ? 60 : 2 * m_rtt / full;
  if (not_acked + 1 >= full) {
    // Holds marking back while the list is nearly full: the interval is at least the time already
    // elapsed, so only the caps below let a mark through.
    interval = last_used_interval_ + static_cast<uint32_t>(now - m_lastMarkLtrfTime);
  } else if (not_acked + 4 >= full) {
    interval += m_rtt;
    if (interval < 100) interval *= 3;
  } else if (not_acked + 6 >= full) {
    interval += m_rtt / 2;
    if (interval < 60) interval *= 2;
  }
  // With a 33 ms round trip and 10 of 14 entries unacknowledged, 60 + 33 = 93 is tripled to 279
  // and capped here at 5 * 33 = 165.
  m_markInterval = std::min({interval, 5 * m_rtt, 12000u});
  VcmLog(VcmLogLevel::kDebug, id_, "LTRF h264 markNotAckNum %u, markInterval %u, m_rtt:%u", not_acked, m_markInterval,
         m_rtt);
}

void LtrPolicy::EnableMarkOrUseLtr(int64_t now, int32_t temporal_layers, Choice& c) {
  if (now - m_lastMarkLtrfTime > m_markInterval && m_useLtrNum != 0 && m_currentRefPoc >= 0 &&
      IsBaseLayer(temporal_layers)) {
    c.mark = true;
    c.poc = -1;
    last_used_interval_ = m_markInterval;
    m_lastMarkLtrfTime = now;
  } else if (m_currentRefPoc < 0 && now - m_lastMarkLtrfTime > kFirstMarkMs && IsBaseLayer(temporal_layers)) {
    c.mark = true;
    c.poc = -1;
    m_lastMarkLtrfTime = now;
  }
  // With m_useLtrf at zero, a reference is still allowed once the last feedback is 301 ms old.
  c.use = m_useLtrf != 0 || (m_recvRpsiTime != 0 && now - m_recvRpsiTime >= 301);
}

void LtrPolicy::FindRefPoc(int64_t now, Choice& c, bool& found, std::atomic<bool>& need_idr) {
  if (!c.use) return;
  const auto end = ltr_.begin() + entries_;
  const bool listed = m_currentRefPoc >= 0 && std::any_of(ltr_.begin(), end, [&](const Entry& e) {
                        return e.poc >= 0 && e.poc == m_currentRefPoc;
                      });
  if (listed) {
    found = true;
    c.poc = static_cast<int32_t>(m_currentRefPoc);
  } else if (!c.mark && m_newMarkLtrfPoc != -1) {
    c.poc = m_newMarkLtrfPoc;
  } else {
    const int64_t d = now - last_idr_request_ms_;
    const bool stale = last_ltr_use_ms_ != 0 && now - last_ltr_use_ms_ > 5000;
    // The first request needs over 5 s since the last key request and over 5 s without a reference
    // used; after one request, 2 s will do. A 3000 ms round trip stretches these waits to 6 s and
    // 9 s.
    if ((d > 2 * static_cast<int64_t>(m_rtt) && d > 5000 && stale) ||
        (d > 3 * static_cast<int64_t>(m_rtt) && d > 2000 && idr_requested_before_)) {
      need_idr = true;
      idr_requested_before_ = true;
      last_idr_request_ms_ = now;
      VcmLog(VcmLogLevel::kInfo, id_, "_needIdr:%d", 1);
    }
    c.poc = -1;
    c.use = false;
  }
}

LtrPolicy::Choice LtrPolicy::MarkOrUseLtrf(bool force_idr, int32_t temporal_layers, std::atomic<bool>& need_idr) {
  const int64_t now = clock_.NowMs();
  Choice c;
  bool found = false;
  // The first call only starts the mark clock: c.use is still false, so FindRefPoc returns at
  // once.
  if (first_ltr_call_) {
    first_ltr_call_ = false;
    m_lastMarkLtrfTime = now;
  } else {
    CalMarkInterval(now);
    EnableMarkOrUseLtr(now, temporal_layers, c);
  }
  FindRefPoc(now, c, found, need_idr);
  if (!force_idr && !need_idr) {
    // Before any feedback the picture falls back on POC 0, the number UpdateLtrfList gives a key
    // frame.
    if (m_recvRpsiTime == 0 && m_useLtrf && c.poc == -1) {
      c.use = true;
      c.poc = 0;
      found = true;
    }
  } else {
    // need_idr is not cleared here, so every picture takes this path until the caller clears it.
    c.mark = true;
    c.poc = -1;
    m_frameNum = 0;
    last_idr_request_ms_ = now;
    m_lastMarkLtrfTime = now;
    m_recvRpsiTime = 0;
  }
  if (c.mark) {
    m_lastMarkLtrfTime = now;
    m_useLtrNum = 0;
  }
  if (c.use && c.poc >= 0) last_ltr_use_ms_ = now;
  VcmLog(VcmLogLevel::kDebug, id_, "LTRF useLtrf:%d, markLtrf:%d, pocTemp:%d, _needIdr:%d, isForceIdr:%d, found:%d",
         c.use ? 1 : 0, c.mark ? 1 : 0, c.poc, need_idr ? 1 : 0, force_idr ? 1 : 0, found ? 1 : 0);
  return c;
}

void LtrPolicy::UpdateLtrfList(bool marked, int32_t poc, uint32_t frame_ts, bool key) {
  if (!marked) return;
  if (key) {
    ltr_.fill(Entry{});
    ltr_[0] = {0, frame_ts, 0};
    m_newMarkLtrfPoc = 0;
    m_recvRpsiTime = 0;
    m_currentRefPoc = -1;
  } else {
    // The oldest entry in use falls off, as the encoder reuses its slot.
    std::copy_backward(ltr_.begin(), ltr_.begin() + entries_ - 1, ltr_.begin() + entries_);
    ltr_[0] = {0, frame_ts, poc};
    m_newMarkLtrfPoc = poc;
  }
}

uint32_t LtrPolicy::SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use) {
  const int64_t now = clock_.NowMs();
  int newly = -1;
  for (int i = 0; i < entries_; ++i) {
    Entry& e = ltr_[i];
    // Empty entries carry time stamp 0, which real feedback could match.
    if (e.acked < 0 || e.time_stamp != time_stamp) continue;
    if (e.acked == 0) {
      e.acked = 1;
      newly = i;
    } else if (m_recvRpsiTime - m_recvDifRpsiTime < 1000) {
      // Repeats extend the feedback time only for a while: after a first one at 5000, repeats at
      // 5600 and 6200 count, later ones do not.
      m_recvRpsiTime = now;
    }
  }
  const uint32_t interval = m_markInterval;
  m_rtt = rtt_ms;
  m_useLtrf = use;
  if (newly >= 0) {
    m_recvRpsiTime = m_recvDifRpsiTime = now;
    m_currentRefPoc = ltr_[newly].poc;
    // What the receiver has, it has in order: older marked frames arrived too.
    for (int i = newly + 1; i < entries_; ++i) {
      // This also keeps late feedback for an older frame from moving m_currentRefPoc back.
      if (ltr_[i].poc >= 0) ltr_[i].acked = 1;
    }
  }
  return interval;
}

}  // namespace ovx_engine
