#include "video_coding/codecs/h264_ltr_policy.h"

#include <algorithm>

#include "system_wrappers/clock.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {
constexpr int64_t kFirstMarkMs = 200;
}  // namespace

LtrPolicy::LtrPolicy(const Clock& clock, int32_t id) : clock_(clock), id_(id) {}

void LtrPolicy::ResetLtr() {
  const int64_t now = clock_.NowMs();
  current_ref_poc_ = -1;
  new_mark_poc_ = -1;
  last_mark_ms_ = 0;
  recv_rpsi_ms_ = 0;
  last_ltr_use_ms_ = now;
  ltr_.fill(Entry{});
  last_used_interval_ = 0;
  last_idr_request_ms_ = now;
  use_ltrf_ = 1;
  first_ltr_call_ = true;
  idr_requested_before_ = false;
}

void LtrPolicy::StartPicture(bool key_requested, int64_t now) {
  if (key_requested) {
    last_idr_request_ms_ = now;
    frame_num_ = 0;
  } else {
    ++frame_num_;
  }
}

bool LtrPolicy::IsBaseLayer(int32_t temporal_layers) const {
  return frame_num_ % static_cast<uint32_t>(temporal_layers + 1) == 0;
}

void LtrPolicy::CalMarkInterval(int64_t now) {
  const uint32_t not_acked =
      static_cast<uint32_t>(std::count_if(ltr_.begin(), ltr_.end(), [](const Entry& e) { return e.acked == 0; }));
  if (rtt_ms_ < 33) rtt_ms_ = 33;
  uint32_t interval = 2 * rtt_ms_ < 854 ? 60 : 2 * rtt_ms_ / kEntries;
  if (not_acked >= 13) {
    interval = last_used_interval_ + static_cast<uint32_t>(now - last_mark_ms_);
  } else if (not_acked >= 10) {
    interval += rtt_ms_;
    if (interval < 100) interval *= 3;
  } else if (not_acked >= 8) {
    interval += rtt_ms_ / 2;
    if (interval < 60) interval *= 2;
  }
  mark_interval_ms_ = std::min({interval, 5 * rtt_ms_, 12000u});
  VcmLog(VcmLogLevel::kDebug, id_, "LTRF h264 markNotAckNum %u, markInterval %u, m_rtt:%u", not_acked,
         mark_interval_ms_, rtt_ms_);
}

LtrPolicy::Choice LtrPolicy::MarkOrUseLtrf(bool force_idr, int32_t temporal_layers, std::atomic<bool>& need_idr) {
  const int64_t now = clock_.NowMs();
  Choice c;
  bool found = false;
  if (first_ltr_call_) {
    first_ltr_call_ = false;
    last_mark_ms_ = now;
  } else {
    CalMarkInterval(now);
    if (now - last_mark_ms_ > mark_interval_ms_ && use_ltr_num_ != 0 && current_ref_poc_ >= 0 &&
        IsBaseLayer(temporal_layers)) {
      c.mark = true;
      c.poc = -1;
      last_used_interval_ = mark_interval_ms_;
      last_mark_ms_ = now;
    } else if (current_ref_poc_ < 0 && now - last_mark_ms_ > kFirstMarkMs && IsBaseLayer(temporal_layers)) {
      c.mark = true;
      c.poc = -1;
      last_mark_ms_ = now;
    }
    c.use = use_ltrf_ != 0 || (recv_rpsi_ms_ != 0 && now - recv_rpsi_ms_ >= 301);
  }
  if (c.use) {
    const bool listed = current_ref_poc_ >= 0 && std::any_of(ltr_.begin(), ltr_.end(), [&](const Entry& e) {
                          return e.poc >= 0 && e.poc == current_ref_poc_;
                        });
    if (listed) {
      found = true;
      c.poc = static_cast<int32_t>(current_ref_poc_);
    } else if (!c.mark && new_mark_poc_ != -1) {
      c.poc = new_mark_poc_;
    } else {
      const int64_t d = now - last_idr_request_ms_;
      const bool stale = last_ltr_use_ms_ != 0 && now - last_ltr_use_ms_ > 5000;
      if ((d > 2 * static_cast<int64_t>(rtt_ms_) && d > 5000 && stale) ||
          (d > 3 * static_cast<int64_t>(rtt_ms_) && d > 2000 && idr_requested_before_)) {
        need_idr = true;
        idr_requested_before_ = true;
        last_idr_request_ms_ = now;
        VcmLog(VcmLogLevel::kInfo, id_, "_needIdr:%d", 1);
      }
      c.poc = -1;
      c.use = false;
    }
  }
  if (!force_idr && !need_idr) {
    if (recv_rpsi_ms_ == 0 && use_ltrf_ && c.poc == -1) {
      c.use = true;
      c.poc = 0;
      found = true;
    }
  } else {
    c.mark = true;
    c.poc = -1;
    frame_num_ = 0;
    last_idr_request_ms_ = now;
    last_mark_ms_ = now;
    recv_rpsi_ms_ = 0;
  }
  if (c.mark) {
    last_mark_ms_ = now;
    use_ltr_num_ = 0;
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
    new_mark_poc_ = 0;
    recv_rpsi_ms_ = 0;
    current_ref_poc_ = -1;
  } else {
    std::copy_backward(ltr_.begin(), ltr_.end() - 1, ltr_.end());
    ltr_[0] = {0, frame_ts, poc};
    new_mark_poc_ = poc;
  }
}

uint32_t LtrPolicy::SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use) {
  const int64_t now = clock_.NowMs();
  int newly = -1;
  for (int i = 0; i < kEntries; ++i) {
    Entry& e = ltr_[i];
    if (e.acked < 0 || e.time_stamp != time_stamp) continue;
    if (e.acked == 0) {
      e.acked = 1;
      newly = i;
    } else if (recv_rpsi_ms_ - recv_dif_rpsi_ms_ < 1000) {
      recv_rpsi_ms_ = now;
    }
  }
  const uint32_t interval = mark_interval_ms_;
  rtt_ms_ = rtt_ms;
  use_ltrf_ = use;
  if (newly >= 0) {
    recv_rpsi_ms_ = recv_dif_rpsi_ms_ = now;
    current_ref_poc_ = ltr_[newly].poc;
    // What the receiver has, it has in order: older marked frames arrived too.
    for (int i = newly + 1; i < kEntries; ++i) {
      if (ltr_[i].poc >= 0) ltr_[i].acked = 1;
    }
  }
  return interval;
}

}  // namespace ovx_engine
