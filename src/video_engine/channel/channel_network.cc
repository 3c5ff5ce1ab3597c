// The channel's sockets, the application's transport that can take their place, and the SRTP contexts.
#include "video_engine/channel/vie_channel.h"

#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
constexpr uint32_t kReceiveBuffers = 500;
}  // namespace

// Takes callback_lock_ itself, so the methods below call it before they take that lock, or read
// external_transport_ directly while holding it.
bool ViEChannel::ExternalTransportRegistered() const {
  std::lock_guard lock(callback_lock_);
  return external_transport_ != nullptr;
}

// Returns from the calling method with -1 when an application transport has taken the place of the
// sockets or the channel has none. After it a method may use _socketTransport without a null
// check. It fits only methods whose failure value is -1.
#define VIE_SOCKETS_OR_FAIL(line)                           \
  if (ExternalTransportRegistered() || !_socketTransport) { \
    VIE_LOG(kError, TraceId(), line);                       \
    return -1;                                              \
  }

int32_t ViEChannel::SetLocalReceiver(uint16_t rtp_port, uint16_t rtcp_port, const char* ip) {
  VIE_SOCKETS_OR_FAIL("external transport registered");
  // The receive sockets cannot be set up again under a running receive; it has to be stopped
  // first.
  if (_socketTransport->Receiving()) {
    VIE_LOG(kError, TraceId(), "already receiving");
    return -1;
  }
  if (_socketTransport->InitializeReceiveSockets(receiver_, rtp_port, ip, rtcp_port) != 0) {
    VIE_LOG(kError, TraceId(), "could not initialize receive sockets. Socket error: %d", _socketTransport->LastError());
    return -1;
  }
  return 0;
}

int32_t ViEChannel::GetLocalReceiver(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  VIE_SOCKETS_OR_FAIL("external transport registered");
  if (!_socketTransport->ReceiveSocketsInitialized()) {
    VIE_LOG(kError, TraceId(), "receive sockets not initialized");
    return -1;
  }
  if (_socketTransport->ReceiveSocketInformation(ip, rtp_port, rtcp_port) != 0) {
    VIE_LOG(kError, TraceId(), "could not get receive socket information. Socket error: %d",
            _socketTransport->LastError());
    return -1;
  }
  return 0;
}

int32_t ViEChannel::SetSendDestination(const char* ip, const char* source_ip, uint16_t rtp_port, uint16_t rtcp_port,
                                       uint16_t source_rtp_port, uint16_t source_rtcp_port) {
  VIE_SOCKETS_OR_FAIL("external transport registered");
  const bool ipv6 = _socketTransport->IpV6Enabled();
  if (ipv6) VIE_LOG(kInfo, TraceId(), "IPv6 is enabled ! ");
  // Checked before anything is changed, and against the address family in use: with IPv6 enabled
  // the address is validated as an IPv6 one.
  if (ip == nullptr || !_socketTransport->IsIpAddressValid(ip, ipv6)) return -1;
  // Source ports first: setting them up again resets the destination, which is therefore set last.
  if (source_rtp_port != 0) {
    // A source RTP port of 0 skips this block and leaves the ports as they are. Otherwise the
    // local RTP port decides: with 5000 in use, asking for 5000 sets up nothing, while asking for
    // 6000 initializes the source ports anew.
    uint16_t local_rtp = 0, local_rtcp = 0;
    if (_socketTransport->ReceiveSocketInformation(nullptr, local_rtp, local_rtcp) != 0) {
      VIE_LOG(kError, TraceId(), "could not get receive port information. Socket error: %d",
              _socketTransport->LastError());
      return -1;
    }
    if (source_rtp_port != local_rtp &&
        _socketTransport->InitializeSourcePorts(source_ip, source_rtp_port, source_rtcp_port) != 0) {
      VIE_LOG(kError, TraceId(), "could not set source ports. Socket error: %d", _socketTransport->LastError());
      return -1;
    }
  }
  if (_socketTransport->InitializeSendSockets(ip, rtp_port, rtcp_port) != 0) {
    VIE_LOG(kError, TraceId(), "could not initialize send socket. Socket error: %d", _socketTransport->LastError());
    return -1;
  }
  // The first destination that succeeds connects the sender to the sockets; later calls only
  // change the destination and leave the sender's transport registered.
  if (!sender_.HasTransport()) sender_.RegisterSendTransport(_socketTransport.get());
  return 0;
}

int32_t ViEChannel::GetSourceInfo(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  VIE_SOCKETS_OR_FAIL("external transport registered");
  return _socketTransport->RemoteSocketInformation(ip, rtp_port, rtcp_port);
}

int32_t ViEChannel::StartSocketReceive() {
  std::lock_guard lock(callback_lock_);
  // Not an error: with a nonzero receive type or an application transport, packets do not come
  // through these sockets, so there is nothing to start. Sockets that already receive also give 0,
  // since only kFailed becomes -1.
  if (receive_type_.load() != 0 || external_transport_ != nullptr) return 0;
  return StartSocketsLocked() == SocketStart::kFailed ? -1 : 0;
}

// StartSocketReceive() calls this with callback_lock_ held, so no application transport can be
// registered between its check and the start. The three results let a caller tell a start of its
// own from sockets that were already running.
ViEChannel::SocketStart ViEChannel::StartSocketsLocked() {
  if (!_socketTransport) return SocketStart::kFailed;
  if (_socketTransport->Receiving()) {
    VIE_LOG(kWarning, TraceId(), "already receiving");
    return SocketStart::kAlreadyReceiving;
  }
  if (!_socketTransport->ReceiveSocketsInitialized()) {
    VIE_LOG(kError, TraceId(), "receive sockets not initialized");
    return SocketStart::kFailed;
  }
  if (_socketTransport->StartReceiving(kReceiveBuffers) != 0) {
    VIE_LOG(kError, TraceId(), "could not get receive socket information. Socket error:%d",
            _socketTransport->LastError());
    return SocketStart::kFailed;
  }
  return SocketStart::kStarted;
}

int32_t ViEChannel::StopSocketReceive() {
  std::lock_guard lock(callback_lock_);
  // Uses the same condition on the receive type as the start: with a nonzero type the sockets are
  // left alone and the call still succeeds.
  if (receive_type_.load() == 0 && _socketTransport) _socketTransport->StopReceiving();
  return 0;
}

int32_t ViEChannel::CloseDestSender() {
  // Releases only the send sockets; receiving goes on. It works with an application transport
  // registered too, as it does not go through the macro.
  if (_socketTransport) _socketTransport->ReleaseSendSockets();
  return 0;
}

int32_t ViEChannel::EnableIPv6() {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (_socketTransport->IpV6Enabled()) {
    // Enabling twice is an error, whereas DisableIPv6() accepts a repeated call and returns 0.
    VIE_LOG(kWarning, TraceId(), "IPv6 already enabled");
    return -1;
  }
  return _socketTransport->EnableIpV6();
}

int32_t ViEChannel::DisableIPv6() {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (!_socketTransport->IpV6Enabled()) {
    VIE_LOG(kWarning, TraceId(), " IPv6 already disabled");
    return 0;
  }
  _socketTransport->DisableIpV6();
  return 0;
}

bool ViEChannel::IsIPv6Enabled() {
  // Written out instead of using the macro, whose -1 would convert to true in a bool method.
  if (ExternalTransportRegistered() || !_socketTransport) return false;
  return _socketTransport->IpV6Enabled();
}

int32_t ViEChannel::SetSourceFilter(uint16_t rtp_port, uint16_t rtcp_port, const char* ip, bool enable) {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (_socketTransport->EnableFilter(enable) != 0) return -1;
  // When switching the filter off, the address and ports are not looked at, so callers may pass
  // anything for them.
  if (!enable) return 0;
  if (_socketTransport->SetFilterIP(ip) != 0) return -1;
  if (_socketTransport->SetFilterPorts(rtp_port, rtcp_port) != 0) return -1;
  return 0;
}

int32_t ViEChannel::GetSourceFilter(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (_socketTransport->FilterIP(ip) != 0) return -1;
  if (_socketTransport->FilterPorts(rtp_port, rtcp_port) != 0) return -1;
  return 0;
}

int32_t ViEChannel::SetToS(int32_t dscp, bool use_set_sock_opt) {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (_socketTransport->SetToS(dscp, use_set_sock_opt) != 0) {
    VIE_LOG(kError, TraceId(), "Socket error: %d", _socketTransport->LastError());
    return -1;
  }
  return 0;
}

int32_t ViEChannel::GetToS(int32_t& dscp, bool& use_set_sock_opt) {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  return _socketTransport->ToS(dscp, use_set_sock_opt);
}

#undef VIE_SOCKETS_OR_FAIL

int32_t ViEChannel::SetReceiveType(int32_t receive_type) {
  // Starts and stops nothing. Type 0 means the channel's own sockets; any other value makes
  // IsSocketReceiving() answer from external_receiving_ and StartSocketReceive() do nothing.
  receive_type_.store(receive_type);
  return 0;
}

bool ViEChannel::IsSocketReceiving() {
  if (receive_type_.load() != 0) return external_receiving_.load();
  return _socketTransport && _socketTransport->Receiving();
}

int32_t ViEChannel::RegisterSendTransport(PacketTransport& transport) {
  // The counterpart of the macro's check: sockets and an application transport exclude each other.
  // Once send or receive sockets are initialized, an application transport is refused.
  if (_socketTransport &&
      (_socketTransport->SendSocketsInitialized() || _socketTransport->ReceiveSocketsInitialized())) {
    VIE_LOG(kError, TraceId(), "socket transport already initialized");
    return -1;
  }
  std::lock_guard lock(callback_lock_);
  if (external_transport_ != nullptr) {
    VIE_LOG(kError, TraceId(), "transport already registered");
    return -1;
  }
  // The sender goes first, so that its refusal leaves external_transport_ null and the socket
  // methods usable. Only the transport's address is kept here, so the object must live until
  // DeregisterSendTransport() has returned.
  if (sender_.RegisterSendTransport(&transport) != 0) return -1;
  external_transport_ = &transport;
  return 0;
}

int32_t ViEChannel::DeregisterSendTransport() {
  // The lock stays held during the wait below, so a transport's send function must not call
  // channel methods that take callback_lock_, such as GetToS() through the macro.
  std::lock_guard lock(callback_lock_);
  if (external_transport_ == nullptr) {
    VIE_LOG(kWarning, TraceId(), "no transport registered");
    return -1;
  }
  // Waits for a packet the sending thread is handing to it.
  sender_.DeregisterSendTransport();
  external_transport_ = nullptr;
  return 0;
}

// ---- SRTP

int32_t ViEChannel::EnableSRTP(const SrtpParams& params) {
  VIE_LOG(kInfo, TraceId(), "srtp_version_new:%s!", SrtpLibraryVersion());
  int32_t error = 0;
  // Building the session touches nothing on the channel. After that, `sender` and `rtp` choose
  // where it goes: for example, sender false with rtp false registers it for incoming RTCP.
  std::unique_ptr<SrtpSession> session = SrtpSession::Create(params, error);
  if (!session) {
    VIE_LOG(kError, TraceId(), "srtp_create failed with error code:%d!", error);
    return -1;
  }
  // An active context is replaced only once the new one exists, so a failure leaves the channel as it was.
  const SrtpKeyHistory::Outcome outcome = params.sender ? sender_.SetSrtpSession(params.rtp, std::move(session))
                                          : params.rtp  ? receiver_.SetSrtpSession(std::move(session))
                                                        : receiver_.RegisterSrtcpSession(std::move(session));
  // A refusal has its own code, so that the caller can tell a key that cannot be used again from a
  // session that could not be created, which gives -1.
  if (outcome == SrtpKeyHistory::Outcome::kRefused) {
    VIE_LOG(kError, TraceId(), "SRTP key refused: used on this channel with other settings, or its context is gone");
    return kViESrtpKeyUsed;
  }
  if (outcome == SrtpKeyHistory::Outcome::kResumed)
    VIE_LOG(kInfo, TraceId(), "SRTP goes on with the context of the same key");
  return 0;
}

int32_t ViEChannel::DisableSRTP(bool rtp, bool sender) {
  if (sender) {
    // A null session takes the context out for the chosen kind of packet, RTP or RTCP; the other
    // kind keeps its own. The method returns 0 in every case.
    sender_.SetSrtpSession(rtp, nullptr);
    VIE_LOG(kInfo, TraceId(), "SRTP Disabled for sending");
  } else {
    if (rtp) {
      receiver_.SetSrtpSession(nullptr);
    } else {
      receiver_.DeregisterSrtcpSession();
    }
    VIE_LOG(kInfo, TraceId(), "SRTP Disabled for receiving");
  }
  return 0;
}

int32_t ViEChannel::EnableSRTPMKI(bool rtp, std::span<const uint8_t> mki, bool sender) {
  // The sender and the receiver keep separate MKIs for RTP and RTCP, so a full setup takes one
  // call per direction and kind. -1 means that the value was not stored.
  const bool stored = sender ? (rtp ? sender_.SetSRTPMKI(mki) : sender_.SetSRTCPMKI(mki))
                             : (rtp ? receiver_.SetSRTPMKI(mki) : receiver_.SetSRTCPMKI(mki));
  return stored ? 0 : -1;
}

int32_t ViEChannel::DisableSRTPMKI(bool rtp, bool sender) {
  VIE_LOG(kInfo, TraceId(), "bIsSrtp %d, isSender %d", rtp ? 1 : 0, sender ? 1 : 0);
  // An MKI of length 0 is off, its bytes cleared.
  return EnableSRTPMKI(rtp, {}, sender);
}

}  // namespace ovx_engine
