#include "netate/bandwidth_estimator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "netate/common.h"
#include "netate/estimate/receive_statistics.h"
#include "netate/rate/rate_controller.h"
#include "rtp_common/byte_reader.h"
#include "rtp_common/rtp_header.h"

namespace ovx_engine {

using ovx_v_netate::RateController;
using ovx_v_netate::ReceiveStatistics;

namespace {

constexpr int64_t kProcessIntervalMs = 500;
constexpr int kNetStateLines = 12;
constexpr size_t kLineBytes = 400;

}  // namespace

// The engine's estimate of what arrives over all media channels: the same delay-based controller the
// receive objects use, one for the media channels and one for the data channel.
struct OVXBandwidthEstimator::Impl {
  const Clock& clock;
  ovx_v_netate::NetATEEnv env;
  std::mutex lock;
  BWEChangedCallback* callback = nullptr;
  RateController media, data;
  ReceiveStatistics media_stats, data_stats;
  uint32_t data_status = 0;
  uint32_t connect_mode = 0;
  uint32_t max_kbps = 5000;
  uint32_t reported_kbps = 0;
  bool started = false;
  int64_t last_process = 0;
  char lines[kNetStateLines][kLineBytes] = {};
  int line_index = 0;
  char text[kNetStateLines * kLineBytes + 1] = {};

  explicit Impl(const Clock& c) : clock(c) {}
  uint32_t Now() const { return static_cast<uint32_t>(clock.NowMs()); }
};

OVXBandwidthEstimator::OVXBandwidthEstimator(const Clock& clock, void (*log)(const char*, int, const char*, int, int,
                                                                             int, const char*, ...))
    : impl_(std::make_unique<Impl>(clock)) {
  impl_->env.clock = &clock;
  impl_->env.log = log;
  impl_->last_process = clock.NowMs();
  impl_->media.Configure(impl_->max_kbps, 64, impl_->max_kbps);
  impl_->data.Configure(impl_->max_kbps, 64, impl_->max_kbps);
  NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo,
             "OVXBandwidthEstimator::OVXBandwidthEstimator()");
}

OVXBandwidthEstimator::~OVXBandwidthEstimator() {
  NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo,
             "OVXBandwidthEstimator::~OVXBandwidthEstimator()");
}

int64_t OVXBandwidthEstimator::TimeUntilNextProcess() {
  std::lock_guard g(impl_->lock);
  return kProcessIntervalMs - (impl_->clock.NowMs() - impl_->last_process);
}

int32_t OVXBandwidthEstimator::Process() {
  BWEChangedCallback* callback = nullptr;
  uint32_t rate = 0;
  {
    std::lock_guard g(impl_->lock);
    Impl& s = *impl_;
    const uint32_t now = s.Now();
    s.last_process = s.clock.NowMs();
    if (!s.started) return 0;
    const bool media_changed = s.media.Process(now);
    const bool data_changed = s.data_status == 1 && s.data.Process(now);
    if (!media_changed && !data_changed) return 0;
    rate = std::min(s.max_kbps, s.media.rate_kbps() + (s.data_status == 1 ? s.data.rate_kbps() : 0));
    std::snprintf(s.lines[s.line_index], kLineBytes, "netState recvBR:%u queue:%u ms lostRate:%u curBitrate:%u\r",
                  s.media.recv_kbps(), s.media.queue_ms(), s.media_stats.loss_percent_last(), rate);
    s.line_index = (s.line_index + 1) % kNetStateLines;
    if (rate == s.reported_kbps) return 0;
    s.reported_kbps = rate;
    s.text[0] = '\0';
    for (int i = 0; i < kNetStateLines; ++i)
      std::strncat(s.text, s.lines[(s.line_index + i) % kNetStateLines], kLineBytes);
    NETATE_LOG(s.env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo, "OVX_BWE TMMBR CHANGE :%u", rate);
    callback = s.callback;
  }
  // Outside the lock: the engine may call back into the estimator.
  if (callback) callback->OnBWEChanged(rate, impl_->text);
  return 0;
}

int32_t OVXBandwidthEstimator::RegisterBWEChangedCallback(BWEChangedCallback* callback) {
  std::lock_guard g(impl_->lock);
  impl_->callback = callback;
  return 0;
}

int32_t OVXBandwidthEstimator::SetParams(const NetATEBweParams& p) {
  std::lock_guard g(impl_->lock);
  impl_->max_kbps = p.uiBWEMaxBitRate ? p.uiBWEMaxBitRate : impl_->max_kbps;
  impl_->media.Configure(p.uiBWEBitRate, p.uiBWEMinBitRate, impl_->max_kbps);
  impl_->reported_kbps = 0;
  NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo,
             "pstBEWParams->uiBWEMaxBitRate:%u, pstBEWParams->bQRLMode:%u", p.uiBWEMaxBitRate, p.bQRLMode);
  return 0;
}

int32_t OVXBandwidthEstimator::SetDataChannelStatus(uint32_t on) {
  std::lock_guard g(impl_->lock);
  impl_->data_status = on ? 1 : 0;
  NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo, "SetDataChannelStatus:%u", on);
  return 0;
}

int32_t OVXBandwidthEstimator::IncomingPacket(const uint8_t* packet, uint32_t length, uint8_t skip_id, uint8_t harq_id,
                                              uint32_t data_channel) {
  if (packet == nullptr) return -1;
  auto header = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(packet, length));
  if (!header || header->payload.empty()) {
    NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelWarning, "Recv_Err NULL Packet");
    return -1;
  }
  uint32_t send_ms = header->timestamp / 90;
  if (harq_id != 0 && harq_id != skip_id) {
    if (auto e = ovx_rtp::FindExtensionElement(*header, harq_id); e && e->data.size() >= 11)
      send_ms = ovx_rtp::GetU32(e->data.data() + 3);
  }
  std::lock_guard g(impl_->lock);
  Impl& s = *impl_;
  const uint32_t now = s.Now();
  s.started = true;
  if (!data_channel) {
    s.media.OnPacket(now, send_ms, length);
    s.media_stats.OnPacket(header->sequence_number, header->timestamp, now);
  } else if (s.data_status == 1) {
    s.data.OnPacket(now, send_ms, length);
    s.data_stats.OnPacket(header->sequence_number, header->timestamp, now);
  }
  return 0;
}

void OVXBandwidthEstimator::SetConnectMode(uint32_t mode) {
  std::lock_guard g(impl_->lock);
  impl_->connect_mode = mode;
  NETATE_LOG(impl_->env, ovx_v_netate::kLogTmmbr, ovx_v_netate::kLevelInfo, "eConnectMode:%u", mode);
}

void OVXBandwidthEstimator::GetStatistics(NetATEBweStatistics* st) {
  if (st == nullptr) return;
  std::lock_guard g(impl_->lock);
  st->uiNetState = impl_->media.queue_ms() > 150 ? 8 : 0;
  st->uiLossRate = impl_->media_stats.loss_percent_last();
  st->uiLongTermLossRate = st->uiLossRate;
  st->uiAverageDelay = impl_->media.queue_ms();
  st->uiRecvRate = impl_->media.recv_kbps();
}

void OVXBandwidthEstimator::SetDataChannelTMMBRandmaxBR(uint32_t assigned, uint32_t max_bitrate) {
  std::lock_guard g(impl_->lock);
  impl_->data.Configure(assigned, 64, max_bitrate);
  const uint32_t media_max = impl_->max_kbps > max_bitrate ? impl_->max_kbps - max_bitrate : 64;
  impl_->media.Configure(impl_->media.rate_kbps() > assigned ? impl_->media.rate_kbps() - assigned : 64, 64, media_max);
}

}  // namespace ovx_engine
