#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>

namespace ovx_rtp {

// Never answer key-frame requests more often than this, however short the round trip.
constexpr uint32_t kMinKeyFrameAnswerIntervalMs = 200;

// How long a sender lets pass after answering a key-frame request before it answers another. A key frame
// serves every request that crossed it on its way, which is a round trip's worth; a request that comes
// later means that it was lost too. An interval the application set holds over the round trip.
constexpr uint32_t KeyFrameAnswerIntervalMs(std::optional<uint32_t> set_ms, uint32_t rtt_ms) {
  return set_ms.value_or(std::max(2 * rtt_ms, kMinKeyFrameAnswerIntervalMs));
}

}  // namespace ovx_rtp
