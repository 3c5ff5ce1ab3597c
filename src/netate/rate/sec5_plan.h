#pragma once
// How SEC5 splits a frame or a bit rate between media and FEC packets: of the code lengths the loss
// allows, the one that leaves the largest share of useful bytes, two frames to a group when one frame
// alone would waste too much on headers and repair.
#include <cstdint>
#include <functional>

namespace ovx_v_netate {

// The loss that FEC must still repair once the resends that fit the round trip have been counted.
double Sec5LossAfterRetransmission(double loss, uint32_t protect_type, uint32_t rtt_ms);

struct Sec5FramePlan {
  uint32_t media = 0;       // media packets, of each frame when two frames share the group
  uint32_t repair = 0;      // FEC packets of the group
  bool two_frames = false;  // the next frame reuses this plan
};
// Plans one frame of `frame_bytes` at loss fraction `loss`.
Sec5FramePlan CalcCodelength(uint32_t frame_bytes, uint32_t max_packet, double loss, uint32_t protect_type,
                             uint32_t rtt_ms, bool multi_frame);

// The media bit rate left of `rate_kbps` at loss fractions `loss` and `loss2`; `frame_bytes_at` gives the
// frame size a media rate yields. The redundancy in percent goes to `redundancy`, except at a loss too
// small for FEC.
uint32_t CalcPayloadRate(uint32_t rate_kbps, double loss, double loss2, uint32_t protect_type, uint32_t rtt_ms,
                         uint32_t max_packet, const std::function<uint32_t(uint32_t)>& frame_bytes_at,
                         int32_t* redundancy);

}  // namespace ovx_v_netate
