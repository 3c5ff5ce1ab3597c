#pragma once
// Statistics of one received RTP stream for the receiver reports (RFC 3550 6.4.1, A.3, A.8) and the
// receive-side estimator. A packet counts as received only when it arrives in order: resent and
// reordered packets count as lost, so that the FEC redundancy follows the link and not the repair.
#include <cstdint>

#include "netate/rtcp/rtcp_sender.h"
#include "rtp_common/sequence.h"

namespace ovx_v_netate {

class ReceiveStatistics {
 public:
  void Reset();
  void OnPacket(uint16_t seq, uint32_t rtp_timestamp, uint32_t arrival_ms);
  // The report block of the interval since the last call.
  ReportBlock MakeReport(uint32_t source_ssrc);
  uint32_t jitter_ms() const { return static_cast<uint32_t>(jitter_ / 16 / 90); }
  uint32_t loss_percent_last() const { return last_fraction_ * 100 / 256; }
  uint64_t received() const { return received_; }
  // The highest sequence number received, when any was.
  bool highest_seq(uint16_t* seq) const {
    if (started_) *seq = static_cast<uint16_t>(highest_);
    return started_;
  }

 private:
  ovx_rtp::SequenceUnwrapper unwrap_;
  bool started_ = false;
  int64_t base_ = 0;
  int64_t highest_ = 0;
  uint64_t received_ = 0;  // in order
  int64_t expected_prior_ = 0;
  uint64_t received_prior_ = 0;
  uint32_t jitter_ = 0;  // RTP units x 16
  bool have_transit_ = false;
  int32_t last_transit_ = 0;
  uint32_t last_fraction_ = 0;
};

}  // namespace ovx_v_netate
