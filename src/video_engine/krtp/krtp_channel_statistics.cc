#include "video_engine/krtp/krtp_channel.h"

#include <algorithm>

#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {

int32_t KrtpChannelTransport::GetSentRTCPStatistics(RtcpStatistics& stats) {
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

void KrtpChannelTransport::AddChrSendStatistics(ChrSendStatistics& stats) {
  // The sender counts the packets; frames are counted where they enter the stream.
  const KrtpInputStatistics input = input_statistics();
  stats.frames_sent = static_cast<uint32_t>(input.frames);
  stats.sent_frame_rate = input.frame_rate;
}

void KrtpChannelTransport::AddChrReceiveStatistics(ChrReceiveStatistics& stats) {
  // Packets of a payload type without a codec never reach the stream.
  stats.packets_refused += unknown_payload_types_.load();
  WithStream([&](KrtpStream& stream) {
    KrtpReceiveStatistics receive;
    if (stream.GetReceiveStatistics(receive) != 0) return 0;
    stats.packets_received = receive.totalPacketNum;
    stats.bytes_received = receive.totalBits / 8;
    stats.packets_lost = receive.totalLost;
    stats.jitter = receive.jitter;
    return 0;
  });
}

int32_t KrtpChannelTransport::GetSendNetStatus(int32_t, NetStatus& status) {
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

int32_t KrtpChannelTransport::GetRecvNetStatus(int32_t, NetStatus& status) {
  return WithStream([&](KrtpStream& stream) {
    KrtpReceiveStatistics receive;
    if (stream.GetReceiveStatistics(receive) != 0) return 0;
    status.bitrate_kbps = receive.recvBitrate;
    status.loss_permille = receive.lostRate * 10;
    status.rtt_ms = receive.rtt;
    status.jitter_ms = receive.jitter;
    return 0;
  });
}

}  // namespace ovx_engine
