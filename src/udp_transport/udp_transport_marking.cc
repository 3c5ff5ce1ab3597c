// Marking of the transport's packets: the DSCP (type of service) byte, the 802.1p priority, and QoS flows,
// which exclude the other two.
#include "udp_transport/udp_transport_impl.h"
#include "udp_transport/udp_transport_log.h"

namespace ovx_engine {

int32_t UdpTransportImpl::SetToS(int32_t dscp, bool use_setsockopt) {
  UDP_ENTRY();
  if (qos_) {
    UDP_LOG(kLevelError, "QoS already enabled");
    last_error_ = kQosFailure;
    return -1;
  }
  if (static_cast<uint32_t>(dscp) > 63) {
    UDP_LOG(kLevelError, "Invalid DSCP");
    last_error_ = kTosRejected;
    return -1;
  }
  if (tos_ != 0 && use_setsockopt != use_setsockopt_) {
    UDP_LOG(kLevelError, "Can't switch SetSockOpt method without disabling TOS first");
    last_error_ = kTosRejected;
    return -1;
  }
  CriticalSectionScoped lock(lock_);
  UdpSocketWrapper* rtp = SocketFor(Kind::kRtp);
  UdpSocketWrapper* rtcp = SocketFor(Kind::kRtcp);
  if (!rtp || !rtp->ValidHandle()) {
    last_error_ = kSocketInvalid;
    UDP_LOG(kLevelError, !rtp ? "rtpSock == NULL" : "rtpSock->ValidHandle() is NULL");
    return -1;
  }
  if (!rtcp || !rtcp->ValidHandle()) {
    last_error_ = kSocketInvalid;
    UDP_LOG(kLevelError, !rtcp ? "rtcpSock == NULL" : "rtcpSock->ValidHandle() is NULL");
    return -1;
  }
  if (!use_setsockopt) {
    UDP_LOG(kLevelInfo, "Setting TOS NOT using SetSockopt");
    if (rtp->SetTOS(dscp) != 0) {
      UDP_LOG(kLevelError, "Could not set tos value on RTP socket");
      last_error_ = kTosNotApplied;
      return -1;
    }
    if (rtcp->SetTOS(dscp) != 0) {
      UDP_LOG(kLevelError, "Could not set tos value on RTCP socket");
      last_error_ = kTosNotApplied;
      return -1;
    }
  } else {
    UDP_LOG(kLevelInfo, "Setting TOS using SetSockopt");
    // The DSCP is the upper six bits of the ToS byte.
    if (!rtp->SetTosByte(dscp << 2)) {
      UDP_LOG(kLevelError, "Could not SetSockopt tos value on RTP socket");
      last_error_ = kTosRejected;
      return -1;
    }
    if (!rtcp->SetTosByte(dscp << 2)) {
      UDP_LOG(kLevelError, "Could not sSetSockopt tos value on RTCP socket");
      last_error_ = kTosRejected;
      return -1;
    }
  }
  use_setsockopt_ = use_setsockopt;
  tos_ = dscp;
  return 0;
}

int32_t UdpTransportImpl::ToS(int32_t& dscp, bool& use_setsockopt) const {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  dscp = tos_;
  use_setsockopt = use_setsockopt_;
  return 0;
}

// The PCP is accepted and not applied: 802.1p marking would need a traffic-control flow per socket.
int32_t UdpTransportImpl::SetPCP(int32_t) {
  UDP_ENTRY();
  return 0;
}

int32_t UdpTransportImpl::PCP(int32_t& pcp) const {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  pcp = pcp_;
  return 0;
}

bool UdpTransportImpl::QosSockets(UdpSocketWrapper*& rtp, UdpSocketWrapper*& rtcp) const {
  rtp = SocketFor(Kind::kRtp);
  rtcp = SocketFor(Kind::kRtcp);
  if (!rtp || !rtp->ValidHandle()) {
    UDP_LOG(kLevelError, "QOS is enabled but not started since we have not yet created the RTP socket");
    return false;
  }
  if (!rtcp || !rtcp->ValidHandle()) {
    UDP_LOG(kLevelError, "QOS is enabled but not started since we have not yet created the RTCP socket");
    return false;
  }
  return true;
}

int32_t UdpTransportImpl::SetQoS(bool enable, int32_t service_type, uint32_t max_bitrate_kbps, int32_t override_dscp,
                                 bool) {
  UDP_ENTRY();
  if (!enable) {
    if (!qos_) {
      UDP_LOG(kLevelInfo, "_qos is already false.");
      return 0;
    }
    CriticalSectionScoped lock(lock_);
    UdpSocketWrapper* rtp = nullptr;
    UdpSocketWrapper* rtcp = nullptr;
    if (!QosSockets(rtp, rtcp)) return -1;
    QosParameters off;
    if (!rtp->SetQos(off, remote_rtp_, override_dscp_)) {
      last_error_ = kQosFailure;
      return -1;
    }
    if (!rtcp->SetQos(off, remote_rtcp_, override_dscp_)) last_error_ = kQosFailure;
    qos_ = false;
    return 0;
  }
  if (ipv6_) {
    UDP_LOG(kLevelError, "QOS is enabled but will be ignored since IPv6 is enabled");
    last_error_ = kQosFailure;
    return -1;
  }
  if (tos_ != 0) {
    UDP_LOG(kLevelError, "TOS already enabled, can't use TOS and QoS at the same time");
    last_error_ = kQosFailure;
    return -1;
  }
  if (pcp_ != 0) {
    UDP_LOG(kLevelError, "PCP already enabled, can't use PCP and QoS at the same time");
    last_error_ = kQosFailure;
    return -1;
  }
  if (dest_rtp_port_ == 0) {
    UDP_LOG(kLevelError, "QOS is enabled but not started since we have not yet configured the send destination");
    return -1;
  }
  if (qos_ && override_dscp_ == 0 && override_dscp != 0) {
    UDP_LOG(kLevelError, "QOS is already enabled and overrideDSCP differs, not allowed");
    return -1;
  }
  CriticalSectionScoped lock(lock_);
  UdpSocketWrapper* rtp = nullptr;
  UdpSocketWrapper* rtcp = nullptr;
  if (!QosSockets(rtp, rtcp)) return -1;
  QosParameters video;
  video.service_type = service_type;
  if (max_bitrate_kbps == 0) {
    UDP_LOG(kLevelInfo, "Enable QOS for video with default max bitrate");
    video.token_rate = 1'280'000;
    video.token_bucket = 32'000;
    video.peak_bandwidth = 256'000;
  } else {
    UDP_LOG(kLevelInfo, "Enable QOS for video with max bitrate:%u", max_bitrate_kbps);
    video.token_rate = static_cast<int32_t>(250 * max_bitrate_kbps);
    video.token_bucket = static_cast<int32_t>(31 * max_bitrate_kbps);
    video.peak_bandwidth = static_cast<int32_t>(125 * max_bitrate_kbps);
  }
  video.min_policed_size = 12;
  video.max_sdu_size = 1500;
  if (!rtp->SetQos(video, remote_rtp_, override_dscp)) {
    UDP_LOG(kLevelError, "QOS failed on the RTP socket");
    last_error_ = kQosFailure;
    return -1;
  }
  const QosParameters control{service_type, 5000, 100, 10000, 12, 1500};
  if (!rtcp->SetQos(control, remote_rtcp_, override_dscp_)) {
    UDP_LOG(kLevelWarning, "QOS failed on the RTCP socket");
    last_error_ = kQosFailure;
  }
  max_bitrate_ = max_bitrate_kbps;
  service_type_ = service_type;
  qos_ = true;
  override_dscp_ = override_dscp;
  return 0;
}

int32_t UdpTransportImpl::QoS(bool& enabled, int32_t& service_type, int32_t& override_dscp) const {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  enabled = qos_;
  service_type = service_type_;
  override_dscp = override_dscp_;
  return 0;
}

}  // namespace ovx_engine
