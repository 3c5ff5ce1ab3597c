#include "video_engine/krtp/krtp_channel.h"

#include <algorithm>
#include <cstdint>

#include "system_wrappers/clock.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/encoder/vie_encoder.h"

namespace ovx_engine {

int32_t ViEKrtpChannel::GetSentRTCPStatistics(RtcpStatistics& stats) {
  return WithStream([&](KrtpStream& stream) {
    KrtpSendStatistics send;
    if (stream.GetSendStatistics(send) != 0) return 0;
    stats.fraction_lost = static_cast<uint8_t>(std::min<uint32_t>(send.remoteLostRate, 255));
    // The stack keeps the last report's extended highest sequence number, delay variation and cumulative
    // loss beside the loss fraction.
    stats.cumulative_lost = send.remoteReportField3;
    stats.extended_max_sequence = send.remoteReportField1;
    // Already in units of the 90 kHz video clock.
    stats.jitter = send.remoteJitter;
    stats.rtt_ms = send.rtt;
    stats.packets_sent = send.totalPacketNum;
    return 0;
  });
}

void ViEKrtpChannel::AddChrSendStatistics(ChrSendStatistics& stats, ViEEncoder* encoder) {
  // The sender counts the packets; frames are counted where they enter the stream.
  const KrtpInputStatistics input = input_statistics();
  stats.frames_sent = static_cast<uint32_t>(input.frames);
  stats.sent_frame_rate = input.frame_rate;
  stats.input_bytes = input.bytes;
  stats.input_max_ms = input.max_ms;
  stats.input_min_ms = input.min_ms;
  stats.input_average_ms = input.average_ms;
  stats.input_last_ms = input.last_ms;
  stats.slow_inputs = input.slow_inputs;
  stats.input_frame_rate = input.frame_rate;
  // The coding module counts what it encoded since it began: its rates are over the time since the first
  // frame came in. No key frame is ever acknowledged by the far end on this road.
  const int64_t since_ms = input.first_ms < 0 ? 0 : clock_.NowMs() - input.first_ms;
  if (encoder != nullptr && since_ms > 0) {
    encoder->WithModule(
        [&](VideoCodingModule& module) {
          uint8_t fps = 0;
          uint16_t kbps = 0;
          const int32_t result =
              module.GetEncodingFpsAndRate(static_cast<uint32_t>(std::min<int64_t>(since_ms, UINT32_MAX)), &fps, &kbps);
          stats.encoder_frame_rate = fps;
          stats.encoder_kbps = kbps;
          return result;
        },
        0);
  }
  stats.encoder_ack_key_frames = 0;
  WithStream([&](KrtpStream& stream) {
    KrtpSendStatistics send;
    if (stream.GetSendStatistics(send) != 0) return 0;
    stats.estimate_kbps = send.sendBandwidth;
    stats.stream_kbps = send.streamBitrate;
    stats.key_frame_requests = send.keyFrameRequests;
    // The redundancy the FEC encoder chose for the link; the stack counts its FEC packets, not their bytes.
    stats.redundancy_pct = send.fecRate;
    stats.frames_input = send.framesInput;
    stats.paced_frame_rate = send.pacedFrameRate;
    stats.cached_bytes = send.pacedCachedBytes;
    stats.paced_in_media = send.pacedInNormal;
    stats.paced_in_fec = send.pacedInFec;
    stats.paced_in_resent = send.pacedInRetransmit;
    stats.paced_out_fec = send.pacedOutFec;
    stats.paced_out_resent = send.pacedOutRetransmitted;
    return 0;
  });
}

void ViEKrtpChannel::AddChrReceiveStatistics(ChrReceiveStatistics& stats) {
  // Packets of a payload type without a codec never reach the stream.
  stats.packets_refused += unknown_payload_types_.load();
  WithStream([&](KrtpStream& stream) {
    KrtpReceiveStatistics receive;
    if (stream.GetReceiveStatistics(receive) != 0) {
      // A stream that only sends keeps no receive figures: the decoder that takes the peer's reports for it
      // counts the peer's key-frame requests with the stream's send figures.
      KrtpSendStatistics send;
      if (stream.GetSendStatistics(send) == 0) stats.key_requests_received = send.firReceived;
      return 0;
    }
    stats.packets_received = receive.totalPacketNum;
    stats.bytes_received = receive.totalBits / 8;
    stats.jitter = receive.jitter;
    // The network analysis counts what the network lost, before FEC or resending repaired any of it; the
    // receiver's own loss counts stay beside it.
    stats.lost_packets = receive.totalLost;
    stats.max_lost_run = receive.maxGapInSecond;
    stats.key_requests_received = receive.keyRequestCount;
    stats.nack_lists_sent = receive.nackRequests;
    stats.key_requests_sent = receive.idrRequests;
    stats.jitter_buffer_frames = receive.frameCount;
    stats.jitter_buffer_packets = receive.jbPacketCount;
    stats.redundancy_pct = receive.fecPercent;
    stats.recovery_pct = receive.recoveryPercent;
    stats.not_received_packets = receive.notRecvCount;
    stats.not_received_ms = receive.notRecvTotal;
    stats.jitter_buffer_jitter_ms = receive.jbJitter;
    stats.received_frame_rate = receive.frameRate;
    stats.jitter_buffer_frames_received = receive.framesReceived;
    stats.frame_build_failures = receive.failedBuilds;
    stats.reference_errors = receive.refErrorTotal;
    stats.forced_builds = receive.forcedJumps;
    stats.frame_time_outs = receive.timeouts;
    stats.output_stalls = receive.gapCount;
    stats.output_stall_ms = receive.gapTotal;
    stats.since_output_ms = receive.sinceLastOkOutput;
    stats.last_check_result = receive.lastCheckResult;
    return 0;
  });
}

int32_t ViEKrtpChannel::GetSendStatus(int32_t, NetStatus& status) {
  return WithStream([&](KrtpStream& stream) {
    KrtpSendStatistics send;
    if (stream.GetSendStatistics(send) != 0) return 0;
    status.bitrate_kbps = send.sendBitrate;
    status.packet_rate = send.packetRate;
    // The redundancy the FEC encoder chose for the link as last reported, not the configured ceiling.
    status.redundancy_pct = send.fecRate;
    status.loss_permille = send.remoteLostRate * 1000 / 255;
    status.rtt_ms = send.rtt;
    // One redundancy figure stands for each kind of frame.
    const double redundancy = status.redundancy_pct;
    VIE_LOG(kDebug, channel_.TraceId(), "GetSendNetStatus: %u, %u, %f, %f, %f ", status.packet_rate,
            status.bitrate_kbps, redundancy, redundancy, redundancy);
    return 0;
  });
}

int32_t ViEKrtpChannel::GetRecvNetStatus(int32_t, NetStatus& status) {
  return WithStream([&](KrtpStream& stream) {
    KrtpReceiveStatistics receive;
    if (stream.GetReceiveStatistics(receive) != 0) return 0;
    status.bitrate_kbps = receive.recvBitrate;
    status.loss_permille = receive.lostRate * 10;
    status.rtt_ms = receive.rtt;
    status.jitter_ms = receive.jitter;
    // The codec of the packets that arrive, which follows the sender's switches.
    status.codec_type = receive.eStatCodecType;
    return 0;
  });
}

}  // namespace ovx_engine
