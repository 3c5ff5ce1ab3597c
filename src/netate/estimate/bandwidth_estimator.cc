/*
 * Estimates the incoming bandwidth in kbit/s from received RTP packets and tells a callback when
 * the figure changes. IncomingPacket parses a packet and feeds one of two receive estimators,
 * media or data; Process, run periodically, merges their new net states, passes the result through
 * the sender estimator and reports the rate that comes out. Packets, settings and rounds take the
 * same lock around the shared state, and Process lets go of it before the callback runs.
 */
#include "netate/bandwidth_estimator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "netate/common.h"
#include "netate/estimate/receiver_bitrate_estimator.h"
#include "netate/estimate/sender_bitrate_estimator.h"
#include "rtp_common/byte_reader.h"
#include "rtp_common/rtp_header.h"
#include "system_wrappers/mutex.h"

namespace ovx_engine {

using ovx_v_netate::NetStateInfo;
using ovx_v_netate::ReceiverBitrateEstimator;
using ovx_v_netate::RecvPacketInfo;
using ovx_v_netate::SenderBitrateEstimator;

namespace {

constexpr int64_t kProcessIntervalMs = 500;
constexpr uint32_t kReductionSpacingMs = 2000;
constexpr int kNetStateLines = 12;
// snprintf cuts a line to 399 characters and a terminator, so twelve lines need at most 4788
// characters and fit in text.
constexpr size_t kLineBytes = 400;

}  // namespace

// The engine's estimate of what arrives over all media channels: the engine's variant of the receive
// estimators, one for the media channels and one for the data channel, and of the sender estimator.
struct OVXBandwidthEstimator::Impl {
  const Clock& clock;
  ovx_v_netate::NetATEEnv env;
  ovx_engine::Mutex lock;
  BWEChangedCallback* callback = nullptr;
  ReceiverBitrateEstimator media, data;
  SenderBitrateEstimator sender{true};
  uint32_t data_status = 0;
  uint32_t cur_kbps = 0;
  uint32_t max_kbps = 5000;
  uint32_t reported_kbps = 0;
  uint32_t data_tmmbr = 0, data_max = 0;
  bool started = false;
  int64_t last_process = 0;
  // Low 32 bits of the clock, compared by unsigned difference so that the wrap does not disturb
  // the spacing.
  uint32_t last_reduction = 0;
  NetStateInfo saved_data;
  NetStateInfo last_state;
  char lines[kNetStateLines][kLineBytes] = {};
  // The slot written next, which once the ring is full is also the oldest line.
  int line_index = 0;
  char text[kNetStateLines * kLineBytes + 1] = {};

  explicit Impl(const Clock& c) : clock(c) {}
  uint32_t Now() const { return env.NetAdaptTimeInMs(); }
  void TmmbrEstimate(NetStateInfo st, uint32_t now, BWEChangedCallback** callback, uint32_t* rate);
  void SaveRecvNetStateData(const NetStateInfo& st);
};

OVXBandwidthEstimator::OVXBandwidthEstimator(const Clock& clock, void (*log)(const char*, int, const char*, int, int,
                                                                             int, const char*, ...))
    : impl_(std::make_unique<Impl>(clock)) {
  Impl& s = *impl_;
  s.env.clock = &clock;
  s.env.log = log;
  s.media.init(&s.env, true);
  s.data.init(&s.env, true);
  s.sender.SetEnv(&s.env);
  s.last_process = clock.NowMs();
  // The spacing counts from here, so a reduction within the first two seconds is suppressed.
  s.last_reduction = s.Now();
  NETATE_LOG(s.env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo,
             "OVXBandwidthEstimator::OVXBandwidthEstimator()");
}

OVXBandwidthEstimator::~OVXBandwidthEstimator() {
  NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo,
             "OVXBandwidthEstimator::~OVXBandwidthEstimator()");
  impl_->media.release();
  impl_->data.release();
}

int64_t OVXBandwidthEstimator::TimeUntilNextProcess() {
  std::lock_guard g(impl_->lock);
  // With the last round at 10000, a call at 10200 gives 300 and one at 10600 gives -100, which is
  // overdue.
  return kProcessIntervalMs - (impl_->clock.NowMs() - impl_->last_process);
}

// One line of the net-state ring, the history handed on with a changed rate.
void OVXBandwidthEstimator::Impl::SaveRecvNetStateData(const NetStateInfo& st) {
  const int64_t wall = clock.NowMs();
  // TmmbrEstimate saves the line before it runs the sender estimator, so the ceilingMaxBitrate and
  // curBitrate columns show the values from before this state was applied.
  std::snprintf(lines[line_index], kLineBytes,
                "%02d:%02d:%02d.%03d netState:%2d, stateType:%d, lostRate:%2d,         longTermLossRate:%2d, "
                "avgdelay:%d, curRecvBR:%4d,         curRecBitrate_data:%4d, maxRecvBR:%5d, sendBR:%4d,         "
                "ceilingMaxBitrate:%4d, curBitrate:%4u\r",
                static_cast<int>(wall / 3600000 % 24), static_cast<int>(wall / 60000 % 60),
                static_cast<int>(wall / 1000 % 60), static_cast<int>(wall % 1000), st.netState, st.stateType,
                st.lostRate, st.longTermLossRate, st.aveDelay, st.curRecvBR, st.curRecBitrate_data, st.maxRecvBR,
                st.sendBR, sender.ceiling(), reported_kbps);
  line_index = (line_index + 1) % kNetStateLines;
}

void OVXBandwidthEstimator::Impl::TmmbrEstimate(NetStateInfo st, uint32_t now, BWEChangedCallback** out_callback,
                                                uint32_t* rate) {
  // Reductions closer than two seconds count as one.
  if (st.netState > 5) {
    // The start of the spacing moves only with a reduction that gets through. After one at 10000,
    // another at 11500 is turned into state 0, and one at 12100 passes because 2100 is no longer
    // under 2000.
    if (now - last_reduction < kReductionSpacingMs) {
      st.netState = 0;
      st.stateType = 0;
    } else {
      last_reduction = now;
    }
  }
  SaveRecvNetStateData(st);
  last_state = st;
  sender.ReceiveNetState(st.netState, st.stateType, st.lostRate, st.longTermLossRate, st.aveDelay, st.curRecvBR,
                         st.curRecBitrate_data, st.maxRecvBR, st.sendBR, st.constrained != 0);
  // A negative rate becomes 0 here; converted to unsigned as it is, it would read as a huge one.
  cur_kbps = static_cast<uint32_t>(std::max(sender.curBitrate(), 0));
  // Leaving now keeps the caller's callback pointer null, which is how Process knows there is
  // nothing to report.
  if (cur_kbps == reported_kbps) return;
  reported_kbps = cur_kbps;
  text[0] = '\0';
  // Starts at line_index so that the text runs from the oldest line to the newest. Slots not yet
  // used are empty strings and add nothing.
  for (int i = 0; i < kNetStateLines; ++i) std::strncat(text, lines[(line_index + i) % kNetStateLines], kLineBytes);
  // While the data channel is on, the media share is set by SetDataChannelTMMBRandmaxBR, which
  // takes off the data rate, so the full estimate must not overwrite it.
  if (data_status == 0) media.SetCurrentBitrate(cur_kbps);
  NETATE_LOG(env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo, "OVX_BWE TMMBR CHANGE :%u", cur_kbps);
  *out_callback = callback;
  *rate = cur_kbps;
}

int32_t OVXBandwidthEstimator::Process() {
  BWEChangedCallback* callback = nullptr;
  uint32_t rate = 0;
  {
    std::lock_guard g(impl_->lock);
    Impl& s = *impl_;
    const uint32_t now = s.Now();
    s.last_process = s.clock.NowMs();
    // Media leads: a new media state is merged with the data channel's while that channel is on,
    // and data is judged alone only when media has nothing new.
    if (s.started && s.media.hasNewState(now)) {
      NetStateInfo m;
      s.media.getCurrentNetState(&m);
      if (s.data_status == 1) {
        NetStateInfo d;
        const bool fresh = s.data.hasNewState(now);
        if (fresh) {
          s.data.getCurrentNetState(&d);
          s.saved_data = d;
        } else {
          d = s.saved_data;
        }
        // The net state and the constraint come only from a fresh data state, so a reduction
        // already acted on is not applied again from the saved copy. The larger netState wins.
        if (fresh) {
          m.netState = std::max(m.netState, d.netState);
          m.constrained = m.constrained || d.constrained ? 1 : 0;
        }
        // Loss and delay are averaged, rates are added: media with loss 10 and rate 800, data with
        // loss 5 and rate 300, give loss 7 (the half is dropped) and rate 1100.
        m.lostRate = static_cast<uint16_t>((m.lostRate + d.lostRate) / 2);
        m.maxRecvBR = static_cast<uint16_t>(m.maxRecvBR + d.maxRecvBR);
        m.sendBR = static_cast<uint16_t>(m.sendBR + d.sendBR);
        m.longTermLossRate = static_cast<uint16_t>((m.longTermLossRate + d.longTermLossRate) / 2);
        m.aveDelay = (m.aveDelay + d.aveDelay) / 2;
        m.curRecBitrate_data = static_cast<uint16_t>(m.curRecBitrate_data + d.curRecBitrate_data);
        m.curRecvBR = static_cast<uint16_t>(m.curRecvBR + d.curRecvBR);
      }
      s.TmmbrEstimate(m, now, &callback, &rate);
    } else if (s.started && s.data.hasNewState(now)) {
      NetStateInfo d;
      s.data.getCurrentNetState(&d);
      s.TmmbrEstimate(d, now, &callback, &rate);
    }
  }
  // Outside the lock: the engine may call back into the estimator.
  if (callback) callback->OnBWEChanged(rate, impl_->text);
  return 0;
}

int32_t OVXBandwidthEstimator::RegisterBWEChangedCallback(BWEChangedCallback* callback) {
  std::lock_guard g(impl_->lock);
  // Null turns the reports off. The pointer is not owned, and Process calls it after letting go of
  // the lock, so the object must outlive a round under way.
  impl_->callback = callback;
  return 0;
}

int32_t OVXBandwidthEstimator::SetParams(const NetATEBweParams& p) {
  std::lock_guard g(impl_->lock);
  Impl& s = *impl_;
  s.sender.SetSendBitrate(static_cast<int32_t>(p.uiBWEBitRate), static_cast<int32_t>(p.uiBWEMinBitRate),
                          static_cast<int32_t>(p.uiBWEMaxBitRate));
  s.sender.qrl = p.bQRLMode;
  s.media.SetMaxBitrate(p.uiBWEMaxBitRate);
  s.max_kbps = p.uiBWEMaxBitRate;
  s.cur_kbps = p.uiBWEBitRate;
  // A nonzero estimate differs from 0, so the next one is reported even when it equals the rate
  // reported before.
  s.reported_kbps = 0;
  NETATE_LOG(s.env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo,
             "pstBEWParams->uiBWEMaxBitRate:%u, pstBEWParams->bQRLMode:%u", p.uiBWEMaxBitRate, p.bQRLMode);
  return 0;
}

int32_t OVXBandwidthEstimator::SetDataChannelStatus(uint32_t on) {
  std::lock_guard g(impl_->lock);
  impl_->data_status = on;
  impl_->sender.SetDataChannel(on ? 1 : 0);
  impl_->data.data_channel_ = on ? 1 : 0;
  NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo, "SetDataChannelStatus:%u", on);
  return 0;
}

int32_t ParseRtpPacket(const uint8_t* packet, uint32_t length, RecvPacketInfo* info, uint8_t skip_id, uint8_t harq_id,
                       bool* harq) {
  *harq = false;
  *info = RecvPacketInfo{};
  if (packet == nullptr) return -1;
  const auto header = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(packet, length));
  if (!header) return -1;
  info->uiSSRC = header->ssrc;
  info->uiSeqNum = header->sequence_number;
  // Takes a 90 kHz RTP clock down to milliseconds: 900000 becomes 10000.
  info->uiSendTime = header->timestamp / 90;
  // The send-information element, when the sender writes one, carries the sender's own clock and numbering;
  // one too short for its fields is not read, and neither is an id that the caller asks to pass over.
  if (harq_id != 0 && harq_id != skip_id) {
    // The 11 bytes are one of flags, two of sequence number, four of send time and four of byte
    // total. With bit 0 of the flags clear, the RTP header's sequence number stays.
    if (auto e = ovx_rtp::FindExtensionElement(*header, harq_id); e && e->data.size() >= 11) {
      *harq = true;
      if (e->data[0] & 1) info->uiSeqNum = ovx_rtp::GetU16(e->data.data() + 1);
      info->uiSendTime = ovx_rtp::GetU32(e->data.data() + 3);
      info->uiByteTotal = ovx_rtp::GetU32(e->data.data() + 7);
    }
  }
  info->usSeqNum = static_cast<uint16_t>(info->uiSeqNum);
  return static_cast<int32_t>(header->header_length);
}

int32_t OVXBandwidthEstimator::IncomingPacket(const uint8_t* packet, uint32_t length, uint8_t skip_id, uint8_t harq_id,
                                              uint32_t data_channel) {
  RecvPacketInfo info;
  bool harq = false;
  const int32_t header_length = ParseRtpPacket(packet, length, &info, skip_id, harq_id, &harq);
  // A packet with nothing after its header measures nothing (padding still counts: it took the link).
  if (header_length < 0 || length <= static_cast<uint32_t>(header_length)) {
    NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelWarning, "Recv_Err NULL Packet");
    return -1;
  }
  std::lock_guard g(impl_->lock);
  Impl& s = *impl_;
  const uint32_t now = s.Now();
  // Until a first packet is accepted, Process leaves both estimators alone.
  s.started = true;
  if (!data_channel) {
    s.media.incomingPacket(now, length, info, false, harq);
  } else if (s.data_status == 1) {
    // Data packets that arrive while the status is not 1 are not measured, yet the call still
    // returns 0.
    s.data.incomingPacket(now, length, info, false, harq);
  }
  return 0;
}

void OVXBandwidthEstimator::SetConnectMode(uint32_t mode) {
  std::lock_guard g(impl_->lock);
  impl_->media.connect_mode_ = impl_->data.connect_mode_ = mode;
  NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo, "eConnectMode:%u", mode);
}

void OVXBandwidthEstimator::GetStatistics(NetATEBweStatistics* st) {
  if (st == nullptr) return;
  std::lock_guard g(impl_->lock);
  // The state as TmmbrEstimate applied it: already merged, and with a suppressed reduction shown
  // as 0.
  const NetStateInfo& n = impl_->last_state;
  st->uiNetState = n.netState;
  st->uiLossRate = n.lostRate;
  st->uiLongTermLossRate = n.longTermLossRate;
  st->uiAverageDelay = static_cast<uint32_t>(n.aveDelay);
  st->uiRecvRate = n.curRecvBR;
}

void OVXBandwidthEstimator::SetDataChannelTMMBRandmaxBR(uint32_t assigned, uint32_t max_bitrate) {
  std::lock_guard g(impl_->lock);
  Impl& s = *impl_;
  s.data_tmmbr = assigned;
  s.data_max = max_bitrate;
  s.data.SetMaxBitrate(max_bitrate);
  s.data.SetCurrentBitrate(assigned);
  // What the data channel takes is no longer the media's (never below nothing).
  s.media.SetCurrentBitrate(s.cur_kbps > assigned ? s.cur_kbps - assigned : 0);
  // With a maximum of 5000, a data limit of 1500 leaves media 3500; one of 6000 leaves 0, where
  // the plain unsigned subtraction would wrap.
  s.media.SetMaxBitrate(s.max_kbps > max_bitrate ? s.max_kbps - max_bitrate : 0);
  NETATE_LOG(s.env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo,
             "_iCurBitrate:%u,tmmbr:%u,_iMaxbitrate:%u,maxbirtate:%u", s.cur_kbps, assigned, s.max_kbps, max_bitrate);
}

}  // namespace ovx_engine
