#pragma once
// What a connection holds at one moment, store by store: every list and map that traffic fills. The
// connection fills its own part and asks its pacer and streams for theirs, so that a long call can be
// watched for growth without reaching into any of them.
#include <cstdint>

namespace krtp {

struct KrtpHoldings {
  // The pool of packet records: in existence, on the free list, the cap.
  uint32_t poolAllocated = 0;
  uint32_t poolFree = 0;
  uint32_t poolCapacity = 0;
  // The streams and the SSRC maps that lead to them.
  uint32_t streams = 0;
  uint32_t rtpMapEntries = 0;
  uint32_t rtcpMapEntries = 0;
  // Packets queued in the pacer, and the bytes it counts as cached.
  uint32_t pacerPackets = 0;
  uint32_t pacerCachedBytes = 0;
  // The rest is summed over the streams. Packets kept for resends:
  uint32_t sentStorePackets = 0;
  // The jitter buffer's packet and frame lists and its release-interval samples.
  uint32_t jitterPackets = 0;
  uint32_t jitterFrames = 0;
  uint32_t jitterIntervalSamples = 0;
  // The reference analysis: frames remembered, frames known complete, frames with a logged error.
  uint32_t refHistory = 0;
  uint32_t refCompleteFrames = 0;
  uint32_t refErrorEntries = 0;
  // Gaps the network analysis tracks.
  uint32_t lossEntries = 0;

  uint32_t poolHandedOut() const { return poolAllocated - poolFree; }
};

}  // namespace krtp
