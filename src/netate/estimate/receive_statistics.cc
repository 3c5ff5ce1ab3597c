/*
 * Builds RTCP report blocks from the sequence numbers, timestamps and arrival times of one stream.
 * OnPacket extends the highest number, counts packets that advance it and smooths the jitter.
 * MakeReport compares those totals with the ones saved by its previous call, so each call once
 * packets have arrived ends an interval.
 */
#include "netate/estimate/receive_statistics.h"

#include <algorithm>
#include <cstdlib>

namespace ovx_v_netate {

void ReceiveStatistics::Reset() { *this = ReceiveStatistics{}; }

void ReceiveStatistics::OnPacket(uint16_t seq, uint32_t rtp_timestamp, uint32_t arrival_ms) {
  const int64_t u = unwrap_.Peek(seq);
  if (!started_) {
    started_ = true;
    base_ = highest_ = u;
    unwrap_.Unwrap(seq);
    received_ = 1;
  } else if (u > highest_) {
    highest_ = u;
    unwrap_.Unwrap(seq);
    ++received_;
  }
  // Interarrival jitter in RTP units, kept scaled by 16 as RFC 3550 A.8 does.
  const int32_t transit = static_cast<int32_t>(arrival_ms * 90 - rtp_timestamp);
  if (have_transit_) {
    // Transit times wrap with the clocks: their difference is taken as a wrapped 32-bit value.
    const int64_t d = std::abs(static_cast<int64_t>(
        static_cast<int32_t>(static_cast<uint32_t>(transit) - static_cast<uint32_t>(last_transit_))));
    // With jitter_ at 160 and d at 26, 160 + 26 - 10 gives 176, that is 11 units. Jumps of 10 s or
    // more are ignored.
    if (d < 90 * 10000) jitter_ += static_cast<uint32_t>(d) - ((jitter_ + 8) >> 4);
  }
  have_transit_ = true;
  last_transit_ = transit;
}

ReportBlock ReceiveStatistics::MakeReport(uint32_t source_ssrc) {
  ReportBlock b;
  b.source_ssrc = source_ssrc;
  if (!started_) return b;
  const int64_t expected = highest_ - base_ + 1;
  // Capped at the largest positive value of the signed 24-bit RTCP field.
  const int64_t lost = std::clamp<int64_t>(expected - static_cast<int64_t>(received_), 0, 0x7FFFFF);
  const int64_t expected_interval = expected - expected_prior_;
  const int64_t received_interval = static_cast<int64_t>(received_ - received_prior_);
  expected_prior_ = expected;
  received_prior_ = received_;
  const int64_t lost_interval = expected_interval - received_interval;
  // Five lost of 50 expected give 1280 / 50 = 25; a fully lost interval would give 256, hence the
  // cap.
  last_fraction_ = (expected_interval <= 0 || lost_interval <= 0)
                       ? 0
                       : static_cast<uint32_t>(std::min<int64_t>((lost_interval << 8) / expected_interval, 255));
  b.fraction_lost = static_cast<uint8_t>(last_fraction_);
  b.cumulative_lost = static_cast<uint32_t>(lost);
  b.extended_highest_seq = static_cast<uint32_t>(highest_);
  b.jitter_ms = jitter_ms();
  return b;
}

}  // namespace ovx_v_netate
