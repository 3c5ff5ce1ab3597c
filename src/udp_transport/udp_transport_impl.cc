/*
 * Carries one channel's RTP and RTCP over UDP sockets: it opens and binds them, keeps the
 * destination, sends, and passes received datagrams through a filter to the registered receiver. A
 * packet leaves through the send socket of its kind if there is one, otherwise through the receive
 * socket, so source ports are optional. A received datagram enters on the manager's worker thread
 * at a static callback, passes the address and port filter in Incoming, reaches the receiver, and
 * if taken becomes the remembered sender. lock_ covers configuration and sending, filter_lock_ the
 * filter and last sender, receiver_lock_ the receiver pointer. Closing a socket waits for a
 * running callback, so receiver_lock_ and filter_lock_ must not be held while sockets are
 * released.
 */
#include "udp_transport/udp_transport_impl.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "bounds_check/bounds_check.h"
#include "system_wrappers/trace.h"
#include "udp_transport/udp_transport_log.h"

namespace ovx_engine {
namespace {

constexpr size_t kIpv4TextBytes = 16;
constexpr char kAnyIpv4[] = "0.0.0.0";
// Eight groups of four digits and seven colons make 39 characters, so IPv6 text needs the
// kIpTextBytes buffers rather than the 16-byte ones.
constexpr char kAnyIpv6[] = "0000:0000:0000:0000:0000:0000:0000:0000";

uint16_t NextPort(uint16_t port) { return static_cast<uint16_t>(port + 1); }  // 65535 + 1 wraps to 0

bool IsMulticastIpv4(const SocketAddress& a) {
  return a.family == AddressFamily::kIpv4 && a.ip[0] >= 224 && a.ip[0] <= 239;
}

// Copies text into a caller's buffer of `size` bytes, cut and terminated.
void CopyText(const std::string& text, char* out, size_t size) {
  // A null buffer is allowed, which is how callers of the information operations skip an address
  // they do not want.
  if (!out || size == 0) return;
  // One byte is kept for the terminator: with size 16, at most 15 characters are copied and
  // out[15] can still be written.
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

std::unique_ptr<UdpTransport> UdpTransport::Create(int32_t trace_id, uint8_t& socket_threads) {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id, "Create(numSocketThreads:%d)", socket_threads);
  return std::make_unique<UdpTransportImpl>(trace_id, socket_threads);
}

bool UdpTransport::IsIpAddressValid(const char* ip, bool ipv6) {
  if (ip && ParseIpAddress(ip, ipv6 ? AddressFamily::kIpv6 : AddressFamily::kIpv4)) return true;
  if (ipv6) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "IPV6 IP address is invalid");
  } else {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "IPV4 IP address:%s is invalid", ip ? ip : "(null)");
  }
  return false;
}

int32_t UdpTransport::InetPresentationToNumeric(AddressFamily family, const char* ip, uint8_t* out) {
  // The caller must provide 4 bytes in `out` for IPv4 and 16 for IPv6; nothing is written there
  // when the answer is -1.
  if (!ip || !out || (family != AddressFamily::kIpv4 && family != AddressFamily::kIpv6)) return -1;
  const auto parsed = ParseIpAddress(ip, family);
  if (!parsed) return -1;
  std::memcpy(out, parsed->ip.data(), family == AddressFamily::kIpv4 ? 4 : 16);
  return 0;
}

int32_t UdpTransport::IPAddress(const SocketAddress& address, char* ip, uint32_t& ip_size, uint16_t& port) {
  const auto text = FormatIpAddress(address);
  if (!text || !ip || ip_size == 0) {
    OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "returnvalue == -1");
    return -1;
  }
  CopyText(*text, ip, ip_size);
  ip_size = static_cast<uint32_t>(strlen(ip));
  // A one-byte buffer has room for the terminator alone, which ends here as a failure and leaves
  // `port` untouched.
  if (ip_size == 0) {
    OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "ipSize == 0");
    return -1;
  }
  port = address.port;
  return 0;
}

UdpTransportImpl::UdpTransportImpl(int32_t trace_id, uint8_t& socket_threads, SocketFactory factory)
    : trace_id_(trace_id), make_socket_(std::move(factory)) {
  manager_ = UdpSocketManager::AddRef(trace_id, socket_threads);
  // The manager is asked for a second time if the first try gives none. If it is still null the
  // object exists all the same, and InitializeReceiveSockets and InitializeSourcePorts answer -1.
  if (!manager_) manager_ = UdpSocketManager::AddRef(trace_id, socket_threads);
  UDP_LOG(kLevelInfo, "created");
}

UdpTransportImpl::~UdpTransportImpl() {
  // The sockets go before the manager reference: they are registered with the manager, and giving
  // back the last reference may delete it. Closing them also waits for callbacks on the worker
  // thread, which hold a raw pointer to this object.
  ReleaseSendSockets();
  ReleaseReceiveSockets();
  if (manager_) {
    uint8_t threads = 0;
    UdpSocketManager::Release(threads);
  }
  UDP_LOG(kLevelInfo, "deleted");
}

std::string UdpTransportImpl::AnyAddress() const { return ipv6_ ? kAnyIpv6 : kAnyIpv4; }

// Copies at most 16 bytes in IPv4 mode or 64 in IPv6 mode. `ip` must not be null, so callers
// validate it first.
std::string UdpTransportImpl::Bounded(const char* ip) const {
  return std::string(ip, strnlen(ip, ipv6_ ? kIpTextBytes : kIpv4TextBytes));
}

// `this` is passed as the callback object, so the socket must be closed before this object goes
// away. The two kinds differ in the static function they deliver to, which is how Incoming learns
// the kind.
std::unique_ptr<UdpSocketWrapper> UdpTransportImpl::MakeReceiveSocket(Kind kind, bool disable_qos) {
  return make_socket_(trace_id_, manager_, this, kind == Kind::kRtp ? &IncomingRtp : &IncomingRtcp, ipv6_, disable_qos);
}

int32_t UdpTransportImpl::InitializeReceiveSockets(UdpTransportData* receiver, uint16_t rtp_port, const char* ip,
                                                   const char* multicast_ip, uint16_t rtcp_port) {
  UDP_ENTRY();
  {
    // The lock has its own scope because ReleaseReceiveSockets below waits for a running callback,
    // and that callback may itself be waiting for receiver_lock_. Holding it across the release
    // would deadlock the two threads.
    CriticalSectionScoped lock(receiver_lock_);
    receiver_ = receiver;
  }
  // A null receiver detaches delivery and returns before any socket is touched; Incoming then
  // drops datagrams at its receiver check.
  if (!receiver) {
    UDP_LOG(kLevelWarning, "Closing down receive sockets");
    return 0;
  }
  CriticalSectionScoped lock(lock_);
  // The old sockets are closed before new ones are bound, since they may occupy the very ports
  // asked for. From here on a failure leaves the channel without receive sockets.
  ReleaseReceiveSockets();
  // Port 0 means "same as the destination": after InitializeSendSockets with port 5004, a call
  // with 0 receives on 5004 and, with no RTCP port given, RTCP on 5005. Without a destination port
  // either, the call fails with kPortZero.
  if (rtp_port == 0) rtp_port = dest_rtp_port_;
  if (rtp_port == 0) {
    UDP_LOG(kLevelError, "InitializeReceiveSockets port 0 not allowed");
    last_error_ = kPortZero;
    return -1;
  }
  local_rtp_port_ = rtp_port;
  if (rtcp_port == 0) {
    local_rtcp_port_ = NextPort(rtp_port);
    UDP_LOG(kLevelInfo, "InitializeReceiveSockets RTCP port not configured using RTP port+1= %u", local_rtcp_port_);
  } else {
    local_rtcp_port_ = rtcp_port;
  }
  if (!ip) {
    _localIP = AnyAddress();
  } else {
    if (!IsIpAddressValid(ip, ipv6_)) {
      UDP_LOG(kLevelError, "InitializeReceiveSockets invalid IP address");
      last_error_ = kIpAddressInvalid;
      return -1;
    }
    _localIP = Bounded(ip);
  }
  // A multicast group is taken in IPv4 mode; in IPv6 mode the argument is ignored without an
  // error.
  if (multicast_ip && !ipv6_) {
    if (!IsIpAddressValid(multicast_ip, false)) {
      UDP_LOG(kLevelError, "InitializeReceiveSockets invalid IP address");
      last_error_ = kIpAddressInvalid;
      return -1;
    }
    _localMulticastIP = std::string(multicast_ip, strnlen(multicast_ip, kIpTextBytes));
  }
  if (!manager_) {
    UDP_LOG(kLevelError, "InitializeReceiveSockets no socket manager");
    return -1;
  }
  // The marking settings describe the sockets just closed. The new ones start unmarked, so the
  // caller has to apply ToS or PCP again.
  use_setsockopt_ = false;
  tos_ = 0;
  pcp_ = 0;
  rtp_socket_ = MakeReceiveSocket(Kind::kRtp);
  rtcp_socket_ = MakeReceiveSocket(Kind::kRtcp);
  // A socket that could not be created shows up here too, as kSocketInvalid from the bind step.
  // Failure of either socket releases both, so the pair is opened together or not at all.
  if (const int32_t r = BindLocalRTPSocket(); r != kNoSocketError) {
    last_error_ = r;
    UDP_LOG(kLevelError, "InitializeReceiveSockets faild to bind RTP socket");
    ReleaseReceiveSockets();
    return -1;
  }
  if (const int32_t r = BindLocalRTCPSocket(); r != kNoSocketError) {
    last_error_ = r;
    UDP_LOG(kLevelError, "InitializeReceiveSockets faild to bind RTCP socket");
    ReleaseReceiveSockets();
    return -1;
  }
  return 0;
}

// Binds the receive socket of this kind to _localIP and its local port, then joins the multicast
// group if one is set. Both must be stored before the call. Returns an error value for the caller
// to put in last_error_ and does not release the socket itself.
int32_t UdpTransportImpl::BindLocalSocket(Kind kind) {
  UdpSocketWrapper* socket = (kind == Kind::kRtp ? rtp_socket_ : rtcp_socket_).get();
  const uint16_t port = kind == Kind::kRtp ? local_rtp_port_ : local_rtcp_port_;
  if (!socket) {
    UDP_LOG(kLevelWarning, kind == Kind::kRtp ? "_ptrRtpSocket == NULL" : "_ptrRtcpSocket == NULL");
    return kSocketInvalid;
  }
  SocketAddress local = ParseIpAddress(_localIP, Family()).value_or(SocketAddress{});
  local.family = Family();
  local.port = port;
  // The parsed address is tried first; the resolver's form of the same address is tried when that
  // bind fails, and kBindFailed means both were refused.
  if (!socket->Bind(local) && !BindResolved(kind, *socket, port)) return kBindFailed;
  if (!_localMulticastIP.empty()) {
    SocketAddress group = ParseIpAddress(_localMulticastIP, AddressFamily::kIpv4).value_or(SocketAddress{});
    // A failed join is logged but does not fail the bind: the socket is kept and still receives
    // datagrams sent to its own address.
    if (socket->JoinMulticastGroup(group)) {
      UDP_LOG(kLevelInfo, "multicast group successfully joined");
    } else {
      UDP_LOG(kLevelError, "setsockopt() for multicast failed, not closing socket");
    }
  }
  return kNoSocketError;
}

// Second bind attempt, through the system resolver. It returns false both when the address cannot
// be resolved and when the resolved address is refused.
bool UdpTransportImpl::BindResolved(Kind kind, UdpSocketWrapper& socket, uint16_t port) {
  const bool rtp = kind == Kind::kRtp;
  if (!rtp) {
    UDP_LOG(kLevelWarning, "Failed to bind to port:%u", port);
  } else if (!ipv6_) {
    UDP_LOG(kLevelWarning, "Failed to bind to port:%u , just try again", port);
  }
  const auto resolved = ResolveLocalAddress(_localIP, port);
  if (!resolved) {
    UDP_LOG(kLevelError,
            rtp ? "Failed to bind to port:%u , getaddrinfo failed" : "Failed to bind to port:%u, getaddrinfo failed",
            port);
    return false;
  }
  if (!socket.BindResolved(*resolved)) {
    UDP_LOG(kLevelError, rtp ? "Failed to bind to port:%u " : "Failed to bind to port:%u", port);
    return false;
  }
  return true;
}

// Derives the ready-to-use destination of one kind from dest_ip_, the port and the current IP
// mode. Sending uses this result and not the text, so it must run for both kinds after a change to
// dest_ip_ or a destination port.
void UdpTransportImpl::BuildRemoteAddr(Kind kind) {
  SocketAddress& remote = kind == Kind::kRtp ? remote_rtp_ : remote_rtcp_;
  const SocketAddress old = remote;
  remote = ParseIpAddress(dest_ip_, Family()).value_or(SocketAddress{});
  // An IPv6 text that does not parse leaves the address as it was.
  if (ipv6_ && !ParseIpAddress(dest_ip_, AddressFamily::kIpv6)) remote.ip = old.ip;
  remote.family = Family();
  remote.port = kind == Kind::kRtp ? dest_rtp_port_ : dest_rtcp_port_;
}

int32_t UdpTransportImpl::InitializeSendSockets(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) {
  UDP_ENTRY();
  {
    CriticalSectionScoped lock(lock_);
    dest_rtp_port_ = rtp_port;
    // An RTP port of 5004 gives RTCP 5005. With 65535 the RTCP port becomes 0, which
    // SendToDestination refuses.
    dest_rtcp_port_ = rtcp_port == 0 ? NextPort(rtp_port) : rtcp_port;
    bool valid;
    // A null `ip` keeps the destination address set earlier, for instance by SetSendIP, but checks
    // it again because the IP mode may have changed since.
    if (!ip) {
      valid = IsIpAddressValid(dest_ip_.c_str(), ipv6_);
      if (!valid) UDP_LOG(kLevelError, "_destIP:%s is not valid in InitializeSendSockets!", dest_ip_.c_str());
    } else {
      valid = IsIpAddressValid(ip, ipv6_);
      if (valid) {
        dest_ip_ = Bounded(ip);
      } else {
        UDP_LOG(kLevelError, "ipaddr:%s is not valid in InitializeSendSockets!", ip);
      }
    }
    if (!valid) {
      last_error_ = kIpAddressInvalid;
      // With the ports at 0, SendToDestination refuses to send until a valid destination is set.
      // The earlier dest_ip_ text stays.
      dest_rtp_port_ = dest_rtcp_port_ = 0;
      return -1;
    }
    BuildRemoteRTPAddr();
    BuildRemoteRTCPAddr();
  }
  if (ipv6_) {
    if (qos_) UDP_LOG(kLevelWarning, "QOS is enabled but will be ignored since IPv6 is enabled");
    return 0;
  }
  // A multicast destination needs its sockets to exist already, because the time-to-live is set on
  // them here. Call InitializeReceiveSockets or InitializeSourcePorts first; a unicast destination
  // has no such order, as SendToDestination can open a socket later.
  if (IsMulticastIpv4(remote_rtp_)) {
    CriticalSectionScoped lock(lock_);
    UdpSocketWrapper* rtp = send_rtp_socket_ ? send_rtp_socket_.get() : rtp_socket_.get();
    UdpSocketWrapper* rtcp = send_rtcp_socket_ ? send_rtcp_socket_.get() : rtcp_socket_.get();
    if (!rtp || !rtcp || !rtp->ValidHandle() || !rtcp->ValidHandle()) {
      last_error_ = kSocketInvalid;
      UDP_LOG(kLevelError, "_lastError %d == kSocketInvalid", kSocketInvalid);
      return -1;
    }
    // A failure is reported and the sockets are kept: the one that refused may be a send socket, and the
    // receive sockets still receive.
    if (!rtp->SetMulticastTtl(64)) {
      UDP_LOG(kLevelError, "setsockopt for multicast error on RTP socket");
      last_error_ = kMulticastSetupFailed;
      return -1;
    }
    if (!rtcp->SetMulticastTtl(64)) {
      UDP_LOG(kLevelError, "setsockopt for multicast error on RTCP socket");
      last_error_ = kMulticastSetupFailed;
      return -1;
    }
  }
  return 0;
}

int32_t UdpTransportImpl::InitializeSourcePorts(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) {
  UDP_ENTRY();
  if (rtp_port == 0) {
    UDP_LOG(kLevelError, "InitializeSourcePorts port 0 not allowed");
    last_error_ = kPortZero;
    return -1;
  }
  CriticalSectionScoped lock(lock_);
  // Releasing existing send sockets also clears the RTP destination port, so a repeated call must
  // be followed by InitializeSendSockets or SetSendPorts. On a first call there is nothing to
  // release and the destination survives.
  ReleaseSendSockets();
  if (!manager_) {
    UDP_LOG(kLevelError, "_mgr == NULL");
    return -1;
  }
  src_rtp_port_ = rtp_port;
  src_rtcp_port_ = rtcp_port == 0 ? NextPort(rtp_port) : rtcp_port;
  use_setsockopt_ = false;
  tos_ = 0;
  pcp_ = 0;
  bool valid = true;
  // Null reuses the stored source address after checking it, an empty string keeps it without a
  // check, and other text replaces it if valid for the current IP mode.
  if (!ip) {
    valid = IsIpAddressValid(src_local_ip_.c_str(), ipv6_);
    if (!valid) UDP_LOG(kLevelError, "_srcLocalIP:%s is not valid in InitializeSendSockets!", src_local_ip_.c_str());
  } else if (ip[0] != 0) {
    valid = IsIpAddressValid(ip, ipv6_);
    if (valid) src_local_ip_ = Bounded(ip);
  }
  if (!valid) {
    last_error_ = kIpAddressInvalid;
    src_rtp_port_ = src_rtcp_port_ = 0;
    return -1;
  }
  // No object and no callback: these sockets only send, and replies arrive on the receive sockets.
  send_rtp_socket_ = make_socket_(trace_id_, manager_, nullptr, nullptr, ipv6_, false);
  if (!send_rtp_socket_) {
    last_error_ = kSocketInvalid;
    UDP_LOG(kLevelError, "_ptrSendRtpSocket == NULL");
    return -1;
  }
  send_rtcp_socket_ = make_socket_(trace_id_, manager_, nullptr, nullptr, ipv6_, false);
  if (!send_rtcp_socket_) {
    last_error_ = kSocketInvalid;
    UDP_LOG(kLevelError, "_ptrSendRtcpSocket == NULL");
    return -1;
  }
  // RTCP is bound only after RTP succeeded, so the first failure is the one reported in
  // last_error_.
  int32_t r = BindRTPSendSocket();
  if (r == kNoSocketError) r = BindRTCPSendSocket();
  if (r != kNoSocketError) {
    last_error_ = r;
    UDP_LOG(kLevelError, "retVal:%d != kNoSocketError", r);
    return -1;
  }
  return 0;
}

int32_t UdpTransportImpl::BindSendSocket(Kind kind) {
  UdpSocketWrapper* socket = (kind == Kind::kRtp ? send_rtp_socket_ : send_rtcp_socket_).get();
  if (!socket) {
    UDP_LOG(kLevelWarning, kind == Kind::kRtp ? "_ptrSendRtpSocket == NULL" : "_ptrSendRtcpSocket == NULL");
    return kSocketInvalid;
  }
  if (kind == Kind::kRtp && !socket->ValidHandle()) {
    UDP_LOG(kLevelWarning, "_ptrSendRtpSocket->ValidHandle() == NULL");
    return kIpAddressInvalid;
  }
  SocketAddress local;
  // The stored source address is used for IPv4. In IPv6 mode the address keeps its default, and
  // just the family and port are chosen.
  if (!ipv6_) local = ParseIpAddress(src_local_ip_, AddressFamily::kIpv4).value_or(SocketAddress{});
  local.family = Family();
  local.port = kind == Kind::kRtp ? src_rtp_port_ : src_rtcp_port_;
  if (!socket->Bind(local)) {
    UDP_LOG(ipv6_ ? kLevelError : kLevelWarning, "Failed to bind to port:%u ", local.port);
    return kBindFailed;
  }
  return kNoSocketError;
}

// Closes both receive sockets, skipping those that do not exist, so it may be called repeatedly.
// Clearing receiving_ matters for what follows: StartReceiving returns early while it is set and
// would leave new sockets idle.
void UdpTransportImpl::ReleaseReceiveSockets() {
  CriticalSectionScoped lock(receive_socket_lock_);
  for (auto* socket : {&rtp_socket_, &rtcp_socket_}) {
    // CloseBlocking must come before the reset: it returns once no delivery is running, and until
    // then the worker thread may be using the socket and this object.
    if (*socket) (*socket)->CloseBlocking();
    socket->reset();
  }
  receiving_ = false;
}

void UdpTransportImpl::ReleaseSendSockets() {
  CriticalSectionScoped lock(lock_);
  for (auto* socket : {&send_rtp_socket_, &send_rtcp_socket_}) {
    if (!*socket) continue;
    (*socket)->CloseBlocking();
    socket->reset();
    dest_rtp_port_ = 0;  // SendPacket refuses until a destination is set again
  }
}

// Replaces the receiver without touching the sockets. Null is refused here; detaching a receiver
// goes through InitializeReceiveSockets with null.
int32_t UdpTransportImpl::RegisterTranportCallBack(UdpTransportData* receiver) {
  if (!receiver) {
    UDP_LOG(kLevelWarning, "Closing down receive sockets");
    return -1;
  }
  CriticalSectionScoped lock(receiver_lock_);
  receiver_ = receiver;
  return 0;
}

int32_t UdpTransportImpl::SetSendIP(const char* ip) {
  UDP_ENTRY();
  if (!IsIpAddressValid(ip, ipv6_)) {
    UDP_LOG(kLevelError, "ipaddr %s is kIpAddressInvalid", ip ? ip : "(null)");
    // This operation answers the error value itself rather than -1, and leaves last_error_ and the
    // previous destination unchanged.
    return kIpAddressInvalid;
  }
  CriticalSectionScoped lock(lock_);
  dest_ip_ = std::string(ip, strnlen(ip, kIpTextBytes));
  // Both remote addresses are rebuilt because they share dest_ip_; the ports set earlier are kept.
  BuildRemoteRTPAddr();
  BuildRemoteRTCPAddr();
  return 0;
}

int32_t UdpTransportImpl::SetSendPorts(uint16_t rtp_port, uint16_t rtcp_port) {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  dest_rtp_port_ = rtp_port;
  dest_rtcp_port_ = rtcp_port == 0 ? NextPort(rtp_port) : rtcp_port;
  BuildRemoteRTPAddr();
  BuildRemoteRTCPAddr();
  return 0;
}

int32_t UdpTransportImpl::ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port,
                                                   char* multicast_ip) const {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  rtp_port = local_rtp_port_;
  rtcp_port = local_rtcp_port_;
  // In IPv4 mode at most 16 bytes are written, terminator included; in IPv6 mode up to 64.
  const size_t room = ipv6_ ? kIpTextBytes : kIpv4TextBytes;
  CopyText(_localIP, ip, room);
  CopyText(_localMulticastIP, multicast_ip, room);
  return 0;
}

int32_t UdpTransportImpl::RemoteSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) const {
  UDP_ENTRY();
  // Incoming updates the last sender under filter_lock_, so this read takes the same lock and not
  // lock_.
  CriticalSectionScoped filter(filter_lock_);
  rtp_port = last_rtp_port_;
  rtcp_port = last_rtcp_port_;
  CopyText(last_ip_, ip, ipv6_ ? kIpTextBytes : kIpv4TextBytes);
  return 0;
}

int32_t UdpTransportImpl::EffectiveSourcePorts(uint16_t& rtp_port, uint16_t& rtcp_port) const {
  CriticalSectionScoped lock(lock_);
  // 0 means that no source port was configured, and each port falls back separately: with source
  // port 0 and local port 5004 the answer is 5004.
  rtp_port = src_rtp_port_ != 0 ? src_rtp_port_ : local_rtp_port_;
  rtcp_port = src_rtcp_port_ != 0 ? src_rtcp_port_ : local_rtcp_port_;
  return 0;
}

bool UdpTransportImpl::SendSocketsInitialized() const {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  // A destination port alone is enough, because SendToDestination opens a socket by itself when
  // none exists.
  if (send_rtp_socket_ || dest_rtp_port_ != 0) return true;
  UDP_LOG(kLevelWarning, "_ptrSendRtpSocket == NULL and _destPort == 0");
  return false;
}

bool UdpTransportImpl::ReceiveSocketsInitialized() const {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  if (rtp_socket_) return true;
  UDP_LOG(kLevelWarning, "_ptrRtpSocket == NULL");
  return false;
}

bool UdpTransportImpl::SourcePortsInitialized() const {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  if (send_rtp_socket_) return true;
  UDP_LOG(kLevelWarning, "_ptrSendRtpSocket == NULL");
  return false;
}

int32_t UdpTransportImpl::EnableIpV6() {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  // Just the mode changes; open sockets and stored addresses keep their family. Set the mode
  // before initializing sockets, destination or filter, which read it when they are called.
  ipv6_ = true;
  return 0;
}

int32_t UdpTransportImpl::DisableIpV6() {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  ipv6_ = false;
  return 0;
}

bool UdpTransportImpl::IpV6Enabled() const {
  UDP_LOG(kLevelInfo, "_ipV6Enabled:%d", ipv6_ ? 1 : 0);
  return ipv6_;
}

int32_t UdpTransportImpl::EnableFilter(bool enable) {
  UDP_LOG(kLevelInfo, "EnableFilter:%d ", enable ? 1 : 0);
  filter_enabled_ = enable;
  return 0;
}

int32_t UdpTransportImpl::SetFilterIP(const char* ip) {
  UDP_ENTRY();
  CriticalSectionScoped lock(filter_lock_);
  if (!ip) {
    filter_address_ = SocketAddress{};
    UDP_LOG(kLevelInfo, "Filter IP reset");
    return 0;
  }
  // The filter takes its family from the IP mode at the time of this call, so the mode has to be
  // chosen first.
  filter_address_.family = Family();
  if (InetPresentationToNumeric(Family(), ip, filter_address_.ip.data()) != 0) {
    UDP_LOG(kLevelError, ipv6_ ? "Failed to set filter IP for IPv6" : "Failed to set filter IP for IPv4");
    last_error_ = kFilterAddressInvalid;
    return -1;
  }
  UDP_LOG(kLevelInfo, "Filter IP set");
  return 0;
}

int32_t UdpTransportImpl::FilterIP(char* ip) const {
  UDP_ENTRY();
  if (!ip) {
    UDP_LOG(kLevelError, "FilterIP: Invalid argument");
    return -1;
  }
  CriticalSectionScoped lock(filter_lock_);
  // The family doubles as the "is set" mark: kNone, as left by SetFilterIP with null, means there
  // is no address to report.
  if (filter_address_.family == AddressFamily::kNone) {
    UDP_LOG(kLevelError, "No Filter configured");
    return -1;
  }
  uint32_t size = kIpTextBytes;
  uint16_t port = 0;
  return IPAddress(filter_address_, ip, size, port);
}

int32_t UdpTransportImpl::SetFilterPorts(uint16_t rtp_port, uint16_t rtcp_port) {
  UDP_ENTRY();
  CriticalSectionScoped lock(filter_lock_);
  filter_rtp_port_ = rtp_port;
  filter_rtcp_port_ = rtcp_port;
  return 0;
}

int32_t UdpTransportImpl::FilterPorts(uint16_t& rtp_port, uint16_t& rtcp_port) const {
  UDP_ENTRY();
  CriticalSectionScoped lock(filter_lock_);
  rtp_port = filter_rtp_port_;
  rtcp_port = filter_rtcp_port_;
  return 0;
}

// --- Sending ---

UdpSocketWrapper* UdpTransportImpl::SocketFor(Kind kind) const {
  if (kind == Kind::kRtp) return send_rtp_socket_ ? send_rtp_socket_.get() : rtp_socket_.get();
  return send_rtcp_socket_ ? send_rtcp_socket_.get() : rtcp_socket_.get();
}

// Sends to the stored destination on behalf of SendPacket and SendRTCPPacket. Unlike SendOn it
// insists on a destination address and port, and opens a socket on demand. The lock is held
// through the send, so the destination cannot be changed halfway by the setters.
int32_t UdpTransportImpl::SendToDestination(Kind kind, const void* data, size_t length) {
  const bool rtp = kind == Kind::kRtp;
  CriticalSectionScoped lock(lock_);
  if (dest_ip_.empty()) {
    UDP_LOG(kLevelError, "_destIP[0] == 0");
    return -1;
  }
  if ((rtp ? dest_rtp_port_ : dest_rtcp_port_) == 0) {
    UDP_LOG(kLevelError, "_destPort == 0");
    return -1;
  }
  auto& receive_socket = rtp ? rtp_socket_ : rtcp_socket_;
  if (!(rtp ? send_rtp_socket_ : send_rtcp_socket_) && !receive_socket) {
    UDP_LOG(kLevelInfo, rtp ? "Creating RTP socket since no receive or source socket is configured"
                            : "Creating RTCP socket since no receive or source socket is configured");
    // The on-demand socket is bound to any local address and to the destination's own port number:
    // sending to port 5004 also sends from 5004. It is stored as the receive socket, so later
    // packets reuse it, but it delivers nothing until StartReceiving is called.
    receive_socket = MakeReceiveSocket(kind);
    _localIP = AnyAddress();
    (rtp ? local_rtp_port_ : local_rtcp_port_) = rtp ? dest_rtp_port_ : dest_rtcp_port_;
    if (const int32_t r = rtp ? BindLocalRTPSocket() : BindLocalRTCPSocket(); r != kNoSocketError) {
      UDP_LOG(kLevelError,
              rtp ? "SendPacket() failed to bind RTP socket" : "SendRTCPPacket() failed to bind RTCP socket");
      last_error_ = r;
      // This releases both receive sockets, not just the one that failed to bind; the next packet
      // tries again from the start.
      ReleaseReceiveSockets();
      return -1;
    }
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  const SocketAddress& remote = rtp ? remote_rtp_ : remote_rtcp_;
  if (UdpSocketWrapper* send = (rtp ? send_rtp_socket_ : send_rtcp_socket_).get()) {
    const int32_t sent = send->SendTo(bytes, length, remote);
    if (sent == -1) {
      UDP_LOG(kLevelWarning,
              rtp ? "ret[%d], _ptrSendRtpSocket->GetErr()[%d]" : "ret[%d], _ptrSendRtcpSocket->GetErr()[%d]", sent, 0);
    }
    return sent;
  }
  if (receive_socket) return receive_socket->SendTo(bytes, length, remote);
  UDP_LOG(kLevelError, rtp ? "SendPacket Error" : "SendRTCPPacket Error");
  return -1;
}

int32_t UdpTransportImpl::SendPacket(int32_t, const void* data, size_t length, int32_t, uint32_t, int32_t) {
  return SendToDestination(Kind::kRtp, data, length);
}

int32_t UdpTransportImpl::SendRTCPPacket(int32_t, const void* data, size_t length) {
  UDP_LOG(kLevelInfo, "length:%zu", length);
  return SendToDestination(Kind::kRtcp, data, length);
}

// Common end of the raw and explicit-address sends. It never creates a socket, so one must have
// been initialized, or opened by SendToDestination, beforehand.
int32_t UdpTransportImpl::SendOn(Kind kind, const uint8_t* data, size_t length, const SocketAddress& to) {
  CriticalSectionScoped lock(lock_);
  UdpSocketWrapper* socket = SocketFor(kind);
  if (!socket) {
    UDP_LOG(kLevelError, kind == Kind::kRtp ? "_ptrSendRtpSocket == NULL and _ptrRtpSocket == NULL"
                                            : "_ptrSendRtcpSocket == NULL and _ptrRtcpSocket == NULL");
    return -1;
  }
  return socket->SendTo(data, length, to);
}

int32_t UdpTransportImpl::SendRaw(const uint8_t* data, size_t length, bool rtcp) {
  // SendOn takes lock_ again on the same thread, so lock_ has to be re-entrant. The outer hold is
  // needed because the stored remote address is passed by reference and must not change before it
  // is used.
  CriticalSectionScoped lock(lock_);
  return rtcp ? SendOn(Kind::kRtcp, data, length, remote_rtcp_) : SendOn(Kind::kRtp, data, length, remote_rtp_);
}

int32_t UdpTransportImpl::SendRTPPacketTo(const uint8_t* data, size_t length, const SocketAddress& to) {
  return SendOn(Kind::kRtp, data, length, to);
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const uint8_t* data, size_t length, const SocketAddress& to) {
  return SendOn(Kind::kRtcp, data, length, to);
}

int32_t UdpTransportImpl::SendToPort(Kind kind, const uint8_t* data, size_t length, uint16_t port) {
  CriticalSectionScoped lock(lock_);
  // Works on a copy, so sending to another port leaves the stored destination as it was.
  SocketAddress to = kind == Kind::kRtp ? remote_rtp_ : remote_rtcp_;
  to.port = port;
  return SendOn(kind, data, length, to);
}

int32_t UdpTransportImpl::SendRTPPacketTo(const uint8_t* data, size_t length, uint16_t port) {
  UDP_LOG(kLevelInfo, "length:%zu", length);  // traced under this name, not the helper's
  return SendToPort(Kind::kRtp, data, length, port);
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const uint8_t* data, size_t length, uint16_t port) {
  UDP_LOG(kLevelInfo, "length:%zu", length);  // traced under this name, not the helper's
  return SendToPort(Kind::kRtcp, data, length, port);
}

// --- Receiving ---

int32_t UdpTransportImpl::StartReceiving(uint32_t receive_buffers) {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  // A repeated call does nothing, and its buffer count is ignored; to change the count, call
  // StopReceiving first.
  if (receiving_) return 0;
  // `receive_buffers` applies to the RTP socket; the RTCP socket uses the default of 8. Having one
  // of the two sockets is enough to start.
  if (rtp_socket_) rtp_socket_->StartReceiving(receive_buffers);
  if (rtcp_socket_) rtcp_socket_->StartReceiving();
  if (!rtp_socket_ && !rtcp_socket_) {
    UDP_LOG(kLevelError, "Failed to StartReceiving, no socket initialized");
    last_error_ = kNoReceiveSocket;
    return -1;
  }
  receiving_ = true;
  return 0;
}

int32_t UdpTransportImpl::StopReceiving() {
  UDP_ENTRY();
  CriticalSectionScoped lock(lock_);
  receiving_ = false;
  if (rtp_socket_) rtp_socket_->StopReceiving();
  if (rtcp_socket_) rtcp_socket_->StopReceiving();
  return 0;
}

void UdpTransportImpl::IncomingRtp(void* self, const uint8_t* data, size_t length, const SocketAddress& from) {
  // `self` is the pointer MakeReceiveSocket registered. Empty datagrams, which UDP permits, are
  // dropped here, so Incoming can count on at least one byte.
  if (data && length > 0) static_cast<UdpTransportImpl*>(self)->Incoming(Kind::kRtp, data, length, from);
}

void UdpTransportImpl::IncomingRtcp(void* self, const uint8_t* data, size_t length, const SocketAddress& from) {
  if (data && length > 0) static_cast<UdpTransportImpl*>(self)->Incoming(Kind::kRtcp, data, length, from);
}

// Handles one datagram on the worker thread in three steps, each under its own short lock: filter
// and name the sender, deliver, remember the sender. filter_lock_ is not held during delivery, so
// a slow receiver does not block filter changes or RemoteSocketInformation.
void UdpTransportImpl::Incoming(Kind kind, const uint8_t* data, size_t length, const SocketAddress& from) {
  const bool rtp = kind == Kind::kRtp;
  char ip[kIpTextBytes] = {};
  uint16_t port = 0;
  bool named = false;
  {
    CriticalSectionScoped lock(filter_lock_);
    if (filter_enabled_ && !FilterIPAddress(from)) {
      UDP_LOG(kLevelInfo,
              rtp ? "Incoming RTP packet blocked by IP filter" : "Incoming RTCP packet blocked by IP filter");
      return;
    }
    uint32_t ip_size = sizeof ip;
    // RTP, the frequent kind, uses the cached text of its last sender. RTCP is converted each time
    // and so does not push the RTP sender out of the cache.
    const int32_t converted = rtp ? IPAddressCached(from, ip, ip_size, port) : IPAddress(from, ip, ip_size, port);
    if (converted != 0) {
      UDP_LOG(kLevelError, rtp ? "UdpTransportImpl::IncomingRTPFunction - Cannot get sender information"
                               : "UdpTransportImpl::IncomingRTCPFunction - Cannot get sender information");
      // An unnamed sender is not dropped by itself: the receiver gets an empty address and port 0.
      // With a port filter enabled, port 0 matches no allowed port and the datagram stops below.
      ip[0] = 0;
      port = 0;
    } else {
      named = true;
    }
    // Checked after the conversion because that is what fills `port`. With 5004 allowed, a
    // datagram from 5006 is dropped; an allowed port of 0 accepts both.
    const uint16_t allowed = rtp ? filter_rtp_port_ : filter_rtcp_port_;
    if (filter_enabled_ && allowed != 0 && allowed != port) {
      UDP_LOG(kLevelInfo, "Incoming %s packet blocked by filter incoming from port:%u allowed port:%u",
              rtp ? "RTP" : "RTCP", port, allowed);
      return;
    }
  }
  bool taken = false;
  {
    // The lock is held through the receiver's call, so another thread that replaces or detaches
    // the receiver waits until the call has returned, and may then delete the old one.
    CriticalSectionScoped lock(receiver_lock_);
    if (!receiver_) return;
    if (rtp) {
      UDP_LOG(kLevelInfo, "Incoming RTP packet from ip:%s port:%u pktLen:%zu", ip, port, length);
      taken = receiver_->IncomingRTPPacket(data, length, ip, sizeof ip, port);
    } else {
      UDP_LOG(kLevelInfo, "Incoming RTCP packet");
      taken = receiver_->IncomingRTCPPacket(data, length, ip, sizeof ip, port);
    }
  }
  // The remote end is whoever sent what the receiver took: a datagram it refused (one that failed SRTP, say)
  // names no one.
  if (!taken) return;
  CriticalSectionScoped lock(filter_lock_);
  // When the sender could not be converted, the last known address stays instead of being
  // overwritten with empty text.
  if (named) last_ip_ = ip;
  (rtp ? last_rtp_port_ : last_rtcp_port_) = port;
}

bool UdpTransportImpl::FilterIPAddress(const SocketAddress& from) const {
  const bool ipv4 = from.family == AddressFamily::kIpv4;
  // Runs when the filter is enabled. An address that is neither IPv4 nor IPv6 is refused, since
  // there is nothing to compare.
  if (!ipv4 && from.family != AddressFamily::kIpv6) {
    UDP_LOG(kLevelError, "UdpTransportImpl::FilterIPAddress() unknown address family");
    return false;
  }
  // A filter of the other family lets the sender through.
  if (filter_address_.family != from.family || FilterAdmits(filter_address_, from)) return true;
  UDP_LOG(kLevelError, ipv4 ? "IP is stored in sin_addr" : "IP is stored in sin_6addr");
  return false;
}

// Does the work of IPAddress but remembers the last result, since successive RTP packets mostly
// come from one sender. A hit needs just a shared lock; a miss formats the address and replaces
// the single entry.
int32_t UdpTransportImpl::IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ip_size, uint16_t& port) {
  // Copies the entry out and must run with cache_lock_ held, shared or exclusive. The text is cut
  // to leave room for the terminator: with a 64-byte buffer and 12 characters, n is 12 and ip[12]
  // ends the text.
  const auto give = [&] {
    if (!ip || ip_size == 0) return;
    const size_t n = std::min<size_t>(ip_size - 1, cached_ip_.size());
    if (ovx_bounds::memcpy_s(ip, ip_size, cached_ip_.data(), n) != ovx_bounds::kOk) {
      OVX_TRACE(kModuleError, kLevelError, kNoTraceId, "[ERR] memcpy_s failed!");
      return;
    }
    ip[n] = 0;
    ip_size = static_cast<uint32_t>(n);
    port = cached_port_;
  };
  {
    std::shared_lock lock(cache_lock_);
    // An empty text marks a cache that has not been filled, so a default address cannot match by
    // accident before the first conversion.
    if (!cached_ip_.empty() && cached_address_ == address) {
      give();
      return 0;
    }
  }
  // The shared lock has been given up by now; a shared_mutex cannot be upgraded, and asking for
  // the exclusive lock while holding the shared one would block forever. If two threads miss
  // together both convert, which costs time but not correctness.
  std::unique_lock lock(cache_lock_);
  char text[kIpTextBytes] = {};
  uint32_t size = sizeof text;
  uint16_t text_port = 0;
  // The conversion goes into local buffers first, so a failure leaves the previous entry whole.
  if (IPAddress(address, text, size, text_port) != 0) {
    UDP_LOG(kLevelError, "IPAddress return != 0");
    return -1;
  }
  // `size` now holds the text length, no longer the buffer size. Text, port and address are
  // replaced under one exclusive lock, so a reader cannot see a new address with old text.
  cached_ip_.assign(text, size);
  cached_port_ = text_port;
  cached_address_ = address;
  give();
  return 0;
}

}  // namespace ovx_engine
