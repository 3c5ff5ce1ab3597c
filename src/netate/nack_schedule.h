#pragma once
// Which protection kinds resend lost packets, and the pace of their repair: how often the sender takes the
// receiver's NACK list, and how soon it sends a packet again. The receiving jitter buffer reads the same
// rules to judge how long a repair takes.
#include <algorithm>
#include <cstdint>

#include "netate/netate.h"
#include "rtp_common/ceil_div.h"

namespace ovx_v_netate {

constexpr Protection kRetransmittingKinds[] = {Protection::kNack,     Protection::kNackInApp,
                                               Protection::kSec3Nack, Protection::kSec3NackInApp,
                                               Protection::kSec5,     Protection::kSec3Nack33};

constexpr bool Retransmits(uint32_t protect_type) {
  for (Protection kind : kRetransmittingKinds)
    if (static_cast<uint32_t>(kind) == protect_type) return true;
  return false;
}

// The NACK list is looked at every step; the kinds that also carry FEC take it only once enough credit has
// gathered, less often while the lists are long (FEC repairs the rest) and at long round trips.
constexpr uint32_t kNackFetchStepMs = 10;

constexpr bool FetchesLessWhenLong(uint32_t protect_type) {
  return protect_type == static_cast<uint32_t>(Protection::kSec3Nack) ||
         protect_type == static_cast<uint32_t>(Protection::kSec3NackInApp) ||
         protect_type == static_cast<uint32_t>(Protection::kSec5);
}
constexpr int32_t NackFetchCredit(uint32_t rtt_ms) { return rtt_ms < 450 ? 2 : 1; }
constexpr int32_t NackFetchThreshold(int32_t last_list_length) {
  return last_list_length >= 100 ? 20 : last_list_length >= 30 ? 10 : 2;
}

// How long after one NACK list the sender takes the next.
constexpr uint32_t NackFetchIntervalMs(uint32_t protect_type, int32_t last_list_length, uint32_t rtt_ms) {
  if (!FetchesLessWhenLong(protect_type)) return kNackFetchStepMs;
  return kNackFetchStepMs * ovx_rtp::CeilDiv(static_cast<uint32_t>(NackFetchThreshold(last_list_length)),
                                             static_cast<uint32_t>(NackFetchCredit(rtt_ms)));
}

// A packet is sent again no sooner than a round trip and a tenth after its last resend: a NACK that crossed
// the resend on its way asks for nothing new.
constexpr uint32_t ResendAgainAfterMs(uint32_t rtt_ms) { return rtt_ms + rtt_ms / 10; }

// The round trip the sender paces its resends by: a measured one kept within 15 to 400 ms, so that a near
// link does not resend at every step and a far one still resends within a few frames. The receiver that
// waits for a resend times it by the same round trip.
constexpr uint32_t kResendRttMinMs = 15;
constexpr uint32_t kResendRttMaxMs = 400;
constexpr uint32_t ResendRttMs(uint32_t rtt_ms) { return std::clamp(rtt_ms, kResendRttMinMs, kResendRttMaxMs); }

}  // namespace ovx_v_netate
