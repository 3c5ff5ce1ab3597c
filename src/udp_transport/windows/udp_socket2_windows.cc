/*
 * Implements a UDP socket on overlapped Winsock calls whose results arrive on the manager's worker
 * threads. Each send or receive takes a context from the manager's pool, is counted as
 * outstanding, and is finished in IOCompleted, which returns the context or posts the receive
 * again. The handle is used under a shared lock and closed under the exclusive one, so no call
 * runs on a handle that has been closed. Closing refuses new operations, lets the pending ones
 * complete and waits for the last before the object may go. Marking goes through traffic control
 * or the system's QoS request.
 */
#include "udp_transport/windows/udp_socket2_windows.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "bounds_check/bounds_check.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "udp_transport/sockaddr_conversion.h"
#include "udp_transport/udp_transport.h"

#define SOCK_LOG(level, ...) OVX_TRACE(::ovx_engine::kModuleAll, (level), trace_id_, __VA_ARGS__)

namespace ovx_engine {
namespace {

// Upper limit for posting one receive; the tries follow each other without a pause.
constexpr int kPostAttempts = 10;
constexpr DWORD kOperationAborted = ERROR_OPERATION_ABORTED;  // 995: cancelled by closing the handle
constexpr int kSelfId = 0;

// A label for log lines: the low 31 bits of the address, which never print as negative. Two
// objects can share a label in a 64-bit process, so it must not serve as a key.
int Identity(const void* socket) { return static_cast<int>(reinterpret_cast<uintptr_t>(socket) & 0x7FFFFFFF); }

}  // namespace

UdpSocket2Windows::UdpSocket2Windows(int32_t trace_id, UdpSocket2ManagerWindows* manager, bool ipv6, bool disable_qos)
    : trace_id_(trace_id), manager_(manager), ipv6_(ipv6), disable_qos_(disable_qos) {
  SOCK_LOG(kLevelInfo, "UdpSocket2Windows::UdpSocket2Windows()");
}

// Closing comes first, so no completion is still running in this object when its marking and
// members go.
UdpSocket2Windows::~UdpSocket2Windows() {
  SOCK_LOG(kLevelInfo, "UdpSocket2Windows::~UdpSocket2Windows()");
  CloseBlocking();
  ReleaseTrafficControl(traffic_);
}

// Prefers a provider that offers QoS and falls back to a plain UDP socket when none is found or
// its socket cannot be created. qos_capable_ is cleared on the fallback, which makes SetQos refuse
// later.
int32_t UdpSocket2Windows::Init() {
  const int family = ipv6_ ? AF_INET6 : AF_INET;
  if (!disable_qos_) {
    // A provider that supports QoS lets SetQos reserve for the flow.
    DWORD bytes = 0;
    // This call has no buffer and only reports the size needed; a size still at 0 means the list
    // cannot be read.
    WSAEnumProtocolsW(nullptr, nullptr, &bytes);
    if (bytes == 0) return -1;
    std::vector<uint8_t> table(bytes);
    auto* protocols = reinterpret_cast<WSAPROTOCOL_INFOW*>(table.data());
    // On failure n is -1, so the loop below does not run and the plain socket is used.
    const int n = WSAEnumProtocolsW(nullptr, protocols, &bytes);
    qos_family_ = family;
    const WSAPROTOCOL_INFOW* found = nullptr;
    for (int i = 0; i < n; ++i) {
      if (protocols[i].iAddressFamily == family && protocols[i].iProtocol == IPPROTO_UDP &&
          (protocols[i].dwServiceFlags1 & XP1_QOS_SUPPORTED)) {
        found = &protocols[i];
        break;
      }
    }
    if (found) {
      // The three FROM_PROTOCOL_INFO values take family, type and protocol from the entry. That
      // entry lies inside table, so the socket has to be made while table exists.
      socket_ = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                           const_cast<WSAPROTOCOL_INFOW*>(found), 0, WSA_FLAG_OVERLAPPED);
      if (socket_ == INVALID_SOCKET) {
        SOCK_LOG(kLevelWarning, "UdpSocket2Windows::UdpSocket2Windows(), SOCKET_ERROR_NO_QOS");
        qos_capable_ = false;
      }
    } else {
      SOCK_LOG(kLevelWarning, "UdpSocket2Windows::UdpSocket2Windows(), SOCKET_ERROR_NO_QOS,!bProtocolFound");
      qos_capable_ = false;
    }
  } else {
    SOCK_LOG(kLevelWarning, "UdpSocket2Windows::UdpSocket2Windows(), SOCKET_ERROR_NO_QOS,!bProtocolFound");
    qos_capable_ = false;
  }
  if (socket_ == INVALID_SOCKET) {
    socket_ = WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (socket_ == INVALID_SOCKET) {
      SOCK_LOG(kLevelError, "UdpSocket2Windows::UdpSocket2Windows(), INVALID_SOCKET,WSAerror: %d", WSAGetLastError());
      return -1;
    }
    // Sends then go out of our context buffer, which stays ours until the send completes.
    const int zero = 0;
    // A failure here is only logged and the socket is kept. A socket made from a QoS provider's
    // entry does not come this way and keeps its default send buffer.
    if (setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&zero), sizeof zero) != 0) {
      SOCK_LOG(kLevelError, "UdpSocket2Windows::setsockopt(SO_SNDBUF, 0) = SOCKET_ERROR, WSAerror: %d",
               WSAGetLastError());
    }
  }
  // The port is ours alone while we hold it: without this, any later socket that asks for address reuse takes
  // it over, with no privilege, and receives the call's datagrams. A socket that cannot have it is not kept,
  // so that it never binds as a shared one: without a handle it cannot be registered and is never handed out.
  const BOOL one = TRUE;
  // This has to precede bind, as the option has no effect on a socket that is already bound.
  if (setsockopt(socket_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows::setsockopt(SO_EXCLUSIVEADDRUSE, 1) = SOCKET_ERROR, WSAerror: %d",
             WSAGetLastError());
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return -1;
  }
  return 0;
}

// Registers the socket with the manager on the first successful call. Later calls still replace
// the object and callback but return false, so false does not mean that the old callback is in
// place.
bool UdpSocket2Windows::SetCallback(void* object, IncomingSocketCallback callback) {
  {
    // Waits for callbacks that are running, as IOCompleted holds this lock shared while calling.
    // Once this block is left, the previous object is no longer called.
    std::unique_lock lock(callback_lock_);
    object_ = object;
    _incomingCb = callback;
  }
  SOCK_LOG(kLevelInfo, "UdpSocket2Windows(%d)::SetCallback ", Identity(this));
  if (added_to_manager_) {
    SOCK_LOG(kLevelInfo, "UdpSocket2Windows(%d)::SetCallback alreadey added", Identity(this));
    return false;
  }
  if (manager_->AddSocket(this)) {
    SOCK_LOG(kLevelInfo, "UdpSocket2Windows(%d)::SetCallback socket added to manager", Identity(this));
    added_to_manager_ = true;
    return true;
  }
  SOCK_LOG(kLevelInfo, "UdpSocket2Windows(%d)::SetCallback error adding me to mgr", Identity(this));
  return false;
}

// The flag resolved only selects the log level; both tries bind in the same way.
bool UdpSocket2Windows::BindTo(const SocketAddress& local, bool resolved) {
  // Shared, so calls on the handle may overlap, while InvalidateSocket has to wait until they are
  // done.
  std::shared_lock lock(socket_lock_);
  if (socket_ == INVALID_SOCKET) return false;
  SOCKADDR_STORAGE s;
  const int n = ToSockaddr(local, s);
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&s), n) != 0) {
    // The first try may still be mended by the resolved address; the second is the last.
    if (resolved) {
      SOCK_LOG(kLevelError, "UdpSocket2Windows::Bind() WSAerror: %d", WSAGetLastError());
    } else {
      SOCK_LOG(kLevelWarning, "Old UdpSocket2Windows::Bind() WSAerror: %d", WSAGetLastError());
    }
    return false;
  }
  return true;
}

bool UdpSocket2Windows::Bind(const SocketAddress& local) { return BindTo(local, false); }

bool UdpSocket2Windows::BindResolved(const SocketAddress& resolved) { return BindTo(resolved, true); }

bool UdpSocket2Windows::SetSockopt(int level, int option, const void* value, int length) {
  std::shared_lock lock(socket_lock_);
  if (socket_ == INVALID_SOCKET) return false;
  if (setsockopt(socket_, level, option, static_cast<const char*>(value), length) != 0) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows::SetSockopt(), WSAerror:%d", WSAGetLastError());
    return false;
  }
  return true;
}

bool UdpSocket2Windows::SetMulticastTtl(int32_t ttl) {
  const DWORD value = static_cast<DWORD>(ttl);
  return SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value);
}

// IPv4 only: the first four bytes of the group are copied unchanged, so they must already be in
// network order. INADDR_ANY leaves the choice of interface to the system.
bool UdpSocket2Windows::JoinMulticastGroup(const SocketAddress& group) {
  ip_mreq request{};
  std::memcpy(&request.imr_multiaddr, group.ip.data(), 4);
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  return SetSockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
}

// Takes the whole byte, whose upper six bits are the DSCP: DSCP 46 is passed here as 184, while
// SetTOS takes 46 itself.
bool UdpSocket2Windows::SetTosByte(int32_t tos) {
  const DWORD value = static_cast<DWORD>(tos);
  return ipv6_ ? SetSockopt(IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value)
               : SetSockopt(IPPROTO_IP, IP_TOS, &value, sizeof value);
}

// Returns an all-zero address when the socket is closed or getsockname fails, as it does before a
// bind; callers get no other sign of it.
SOCKADDR_STORAGE UdpSocket2Windows::LocalAddress() {
  SOCKADDR_STORAGE local{};
  std::shared_lock lock(socket_lock_);
  if (socket_ != INVALID_SOCKET) {
    int length = sizeof local;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      SOCK_LOG(kLevelWarning, "getsockname failed with err code %d", WSAGetLastError());
    }
  }
  return local;
}

// Passes -1 for the PCP; SetPCP does the reverse and passes -1 for the DSCP, so that the current
// one is kept.
int32_t UdpSocket2Windows::SetTOS(int32_t dscp) {
  return SetTrafficControl(traffic_, trace_id_, dscp, -1, LocalAddress(), nullptr, nullptr);
}

int32_t UdpSocket2Windows::SetPCP(int32_t pcp) {
  return SetTrafficControl(traffic_, trace_id_, -1, pcp, LocalAddress(), nullptr, nullptr);
}

// Asks for the token rate and service type by one of two routes: traffic control when a DSCP is
// forced, otherwise the socket's own QoS request. All other flow values are left unspecified.
bool UdpSocket2Windows::SetQos(const QosParameters& q, const SocketAddress& remote, int32_t override_dscp) {
  if (!qos_capable_) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows::SetQos(), socket not capable of QOS");
    return false;
  }
  FLOWSPEC send;
  send.TokenRate = static_cast<ULONG>(q.token_rate);
  send.TokenBucketSize = send.PeakBandwidth = send.Latency = send.DelayVariation = QOS_NOT_SPECIFIED;
  send.ServiceType = static_cast<SERVICETYPE>(q.service_type);
  send.MaxSduSize = send.MinimumPolicedSize = QOS_NOT_SPECIFIED;
  if (override_dscp != 0) {
    // With an overriding DSCP the marking goes through traffic control.
    return SetTrafficControl(traffic_, trace_id_, q.service_type == 0 ? 0 : override_dscp, -1, LocalAddress(), &send,
                             &send) == 0;
  }
  QOS qos{};
  qos.SendingFlowspec = send;
  FLOWSPEC& receive = qos.ReceivingFlowspec;
  receive.TokenRate = receive.TokenBucketSize = receive.PeakBandwidth = receive.Latency = QOS_NOT_SPECIFIED;
  receive.DelayVariation = receive.MaxSduSize = receive.MinimumPolicedSize = QOS_NOT_SPECIFIED;
  receive.ServiceType = static_cast<SERVICETYPE>(q.service_type);
  (void)remote;  // the destination object is needed only by systems before version 6, which we do not run on
  std::shared_lock lock(socket_lock_);
  // With the socket closed nothing is requested, and the result is still true.
  if (socket_ == INVALID_SOCKET) return true;
  DWORD bytes = 0;
  if (WSAIoctl(socket_, SIO_SET_QOS, &qos, sizeof qos, nullptr, 0, &bytes, nullptr, nullptr) != 0) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows::SetQos() WSAerror : %d", WSAGetLastError());
    return false;
  }
  return true;
}

// Tops up to the wanted number of posted receives: with 3 posted, a request for 8 posts 5 more,
// and a request for 2 posts none and withdraws none.
bool UdpSocket2Windows::StartReceiving(uint32_t receive_buffers) {
  SOCK_LOG(kLevelInfo, "UdpSocket2Windows(%d)::StartReceiving(%u)", Identity(this), receive_buffers);
  const int32_t missing = static_cast<int32_t>(receive_buffers) - receive_buffers_;
  for (int32_t i = 0; i < missing; ++i) {
    if (PostRecvNew() != 0) {
      SOCK_LOG(kLevelError, "UdpSocket2Windows::StartReceiving() i=%d", i);
      return false;
    }
    ++receive_buffers_;
  }
  // Set only after posting succeeded; a datagram that completes earlier is dropped in IOCompleted
  // and its buffer posted again.
  wants_incoming_ = true;
  SOCK_LOG(kLevelInfo, "Socket receiving using:%d number of buffers", receive_buffers_.load());
  return true;
}

bool UdpSocket2Windows::StopReceiving() {
  SOCK_LOG(kLevelInfo, "UdpSocket2Windows::StopReceiving()");
  // Ends delivery only. The receives stay posted and are renewed, so arriving datagrams are read
  // and discarded, and a later StartReceiving needs no new buffers.
  wants_incoming_ = false;
  return true;
}

int32_t UdpSocket2Windows::PostRecvNew() {
  IoContext* context = manager_->PopIoContext();
  if (!context) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows(%d)::PostRecv(), pPerIoContext == 0", Identity(this));
    return -1;
  }
  // Marks a receive that was not renewed by a worker; IOCompleted looks at this when the operation
  // is cancelled.
  context->issued_by_worker = false;
  return PostRecv(context);
}

// Takes over the context. On 0 it belongs to the pending receive until IOCompleted gets it; on -1
// a non-null context is already back in the pool and must not be touched by the caller.
int32_t UdpSocket2Windows::PostRecv(IoContext* context) {
  if (!context) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows(%d)::PostRecv(?), pPerIoContext==0", Identity(this));
    return -1;
  }
  // A reused context still carries the previous operation's state. from_length is also reset,
  // because the call overwrites it with the size of the sender's address.
  std::memset(&context->overlapped, 0, sizeof context->overlapped);
  context->wsabuf.len = sizeof context->buffer;
  context->wsabuf.buf = context->buffer;
  context->from_length = sizeof context->from;
  context->operation = IoOperation::kRead;
  bool posted = false;
  {
    std::shared_lock lock(socket_lock_);
    // The call is counted before it is posted, since a worker may complete it before WSARecvFrom
    // returns. When either test fails nothing has been counted, so this exit has nothing to undo.
    if (socket_ == INVALID_SOCKET || !NewOutstandingCall()) {
      manager_->PushIoContext(context);
      return -1;
    }
    for (int attempt = 0; attempt < kPostAttempts && !posted; ++attempt) {
      DWORD bytes = 0, flags = 0;
      const int r =
          WSARecvFrom(socket_, &context->wsabuf, 1, &bytes, &flags, reinterpret_cast<sockaddr*>(&context->from),
                      &context->from_length, &context->overlapped, nullptr);
      const int error = r == 0 ? 0 : WSAGetLastError();
      // An immediate success also queues a completion to the port, so both cases leave the context
      // to IOCompleted.
      if (r == 0 || error == WSA_IO_PENDING) {
        posted = true;
      } else {
        SOCK_LOG(kLevelWarning, "UdpSocket2Windows(%d)::PostRecv(?), WSAerror:%d when posting new receive,trie:%d",
                 Identity(this), error, attempt);
      }
    }
  }
  if (posted) return 0;
  if (--receive_buffers_ < 0) SOCK_LOG(kLevelError, "remainingReceiveBuffers :%d < 0", receive_buffers_.load());
  if (manager_->PushIoContext(context) != 0) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows(%d)::PostRecv(?), error:%d when PushIoContext", Identity(this), -1);
  }
  // Takes back the count made above, as no completion will come for a receive that was never
  // posted.
  OutstandingCallCompleted();
  return -1;
}

// Copies the datagram into a pooled context, so the caller's data is free again on return. The
// result is the length accepted for sending; a failure that arises later is not reported to the
// caller.
int32_t UdpSocket2Windows::SendTo(const uint8_t* data, size_t length, const SocketAddress& to) {
  // A datagram longer than the buffer would go out cut while reported sent: refuse it.
  if (length > kMaxUdpDatagramBytes) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows(%d)::SendTo(), len= %zu > buffer_size = %zu", Identity(this), length,
             kMaxUdpDatagramBytes);
    return -1;
  }
  IoContext* context = manager_->PopIoContext();
  if (!context) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows(%d)::SendTo(), pPerIoContext==0", Identity(this));
    return -1;
  }
  // An empty datagram skips the copy, so data may be null when length is 0, and is sent with no
  // payload.
  if (length > 0 && ovx_bounds::memcpy_s(context->buffer, sizeof context->buffer, data, length) != ovx_bounds::kOk) {
    OVX_TRACE(kModuleError, kLevelError, kNoTraceId, "[ERR] memcpy_s failed!");
    manager_->PushIoContext(context);
    return -1;
  }
  std::memset(&context->overlapped, 0, sizeof context->overlapped);
  context->wsabuf.len = static_cast<ULONG>(length);
  context->wsabuf.buf = context->buffer;
  context->operation = IoOperation::kWrite;
  SOCKADDR_STORAGE address;
  const int address_length = ToSockaddr(to, address);
  int r, error = 0;
  {
    std::shared_lock lock(socket_lock_);
    if (socket_ == INVALID_SOCKET || !NewOutstandingCall()) {
      manager_->PushIoContext(context);
      return -1;
    }
    DWORD bytes = 0;
    r = WSASendTo(socket_, &context->wsabuf, 1, &bytes, 0, reinterpret_cast<const sockaddr*>(&address), address_length,
                  &context->overlapped, nullptr);
    // Read before the lock is released, so that no other call can change the error first.
    if (r != 0) error = WSAGetLastError();
  }
  // The context stays with the pending send and returns to the pool in IOCompleted, even if the
  // send finished at once.
  if (r == 0 || error == WSA_IO_PENDING) return static_cast<int32_t>(length);
  SOCK_LOG(kLevelError, "UdpSocket2Windows::SendTo() WSAerror: %d", error);
  if (manager_->PushIoContext(context) != 0) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows(%d)::SendTo(), error:%d pushing ioContext", Identity(this), -1);
  }
  OutstandingCallCompleted();
  return -1;
}

// Runs on a worker thread and ends exactly one outstanding call on every path. Cancelled
// operations and sends give their context back; a receive delivers its data and is posted again
// with the same context.
void UdpSocket2Windows::IOCompleted(IoContext* context, uint32_t bytes, uint32_t error) {
  if (!context) {
    SOCK_LOG(kLevelError, "UdpSocket2Windows::IOCompleted(%d,%u,%u), %d", kSelfId, bytes, error, -1);
    OutstandingCallCompleted();
    return;
  }
  const bool read = context->operation == IoOperation::kRead;
  const bool aborted =
      error == kOperationAborted && !(read && !context->issued_by_worker && outstanding_disabled_.load());
  if (aborted) {
    SOCK_LOG(kLevelInfo, "UdpSocket2Windows::IOCompleted() Operation aborted");
    // Only receives are counted as posted; an aborted send leaves the count alone.
    if (read && --receive_buffers_ < 0) {
      SOCK_LOG(kLevelError, "remainingReceiveBuffers :%d < 0", receive_buffers_.load());
    }
    if (manager_->PushIoContext(context) != 0) {
      SOCK_LOG(kLevelError, "UdpSocket2Windows::IOCompleted(), err = %d, when pushing ioContext after error", -1);
    }
    OutstandingCallCompleted();
    return;
  }
  if (!read) {
    // A send's error is not looked at: failed or not, its context goes back.
    manager_->PushIoContext(context);
    OutstandingCallCompleted();
    return;
  }
  if (error == 0 && bytes != 0) {
    // Held during the callback, so a callback that calls SetCallback on its own socket would wait
    // for itself. Empty datagrams are not delivered.
    std::shared_lock lock(callback_lock_);
    if (wants_incoming_ && _incomingCb) {
      // The data pointer is good only during this call, as the buffer is posted again right
      // afterwards.
      _incomingCb(object_, reinterpret_cast<const uint8_t*>(context->buffer), bytes, FromSockaddr(context->from));
    }
  }
  // Whatever the error (a reset the system reports for an earlier send, a datagram too long for the buffer),
  // the receive is posted again.
  if (PostRecv(context) == 0) context->issued_by_worker = true;
  // Ends the receive that just completed, after its successor was counted. With one receive
  // pending the count goes 1, 2, 1 and never touches zero between them; while closing, the
  // successor is refused and it goes from 1 to 0.
  OutstandingCallCompleted();
}

bool UdpSocket2Windows::NewOutstandingCall() {
  // Test and increment share one hold of the lock. The closer sets the flag under the exclusive
  // lock, so no operation can be counted after it has taken its total.
  std::shared_lock lock(outstanding_lock_);
  if (outstanding_disabled_) {
    SOCK_LOG(kLevelInfo, "_outstandingCallsDisabled.Value() != 0");
    return false;
  }
  ++outstanding_;
  return true;
}

void UdpSocket2Windows::OutstandingCallCompleted() {
  // The whole hand-over runs under the shared lock, and the closer takes it exclusively once it has seen
  // safe-to-delete: so the last completion has left this object before its owner may delete it.
  std::shared_lock lock(outstanding_lock_);
  ++completions_in_progress_;
  // With two calls left at closing, the first brings the count to 1 and the second to 0, which
  // sets terminate_. If both overlap, whichever leaves last wakes the closer, as terminate_ is set
  // before its setter leaves.
  if (--outstanding_ == 0 && outstanding_disabled_) terminate_ = true;
  if (--completions_in_progress_ == 0 && terminate_) {
    CriticalSectionScoped guard(delete_lock_);
    safe_to_delete_ = true;
    delete_condition_.Wake();
  }
}

// The exclusive lock waits for calls that are using the handle. Windows may give a closed handle's
// value to a new socket, so a late call could otherwise act on that one.
void UdpSocket2Windows::InvalidateSocket() {
  std::unique_lock lock(socket_lock_);
  if (socket_ != INVALID_SOCKET) {
    if (closesocket(socket_) != 0) {
      SOCK_LOG(kLevelError, "UdpSocket2Windows(%d)::InvalidateSocket() WSAerror: %d", Identity(this),
               WSAGetLastError());
    }
    socket_ = INVALID_SOCKET;
  }
}

// Refuses new operations from here on and notes how many are pending. A second call returns at
// once, so the manager's count is lowered only once.
void UdpSocket2Windows::RemoveSocketFromManager() {
  int32_t outstanding;
  {
    std::unique_lock lock(outstanding_lock_);
    if (outstanding_disabled_) return;
    outstanding_disabled_ = true;
    // Under the exclusive lock no completion is halfway through: each has either been subtracted
    // already or will see the flag when it finishes.
    outstanding = outstanding_;
  }
  if (added_to_manager_) {
    SOCK_LOG(kLevelInfo, "calling UdpSocketManager::RemoveSocket()");
    if (manager_->RemoveSocket(this)) added_to_manager_ = false;
  }
  // With nothing pending no completion will come to give the signal, so it is given here;
  // otherwise the last completion does it.
  if (outstanding == 0) {
    CriticalSectionScoped lock(delete_lock_);
    safe_to_delete_ = true;
    delete_condition_.Wake();
  }
}

void UdpSocket2Windows::WaitUntilSafeToDelete() {
  {
    // The flag is set under this same lock, so a wake-up that comes before the wait is not lost.
    CriticalSectionScoped lock(delete_lock_);
    while (!safe_to_delete_) delete_condition_.SleepCS(delete_lock_, kEventInfinite);
  }
  std::unique_lock last_completion_left(outstanding_lock_);
}

// Must not be called from this socket's own callback: that receive still counts as outstanding, so
// the wait would never end. The manager's workers have to be running to deliver the cancelled
// operations. Calling it again does no harm, since the socket is already invalid and
// safe_to_delete_ stays true.
void UdpSocket2Windows::CloseBlocking() {
  {
    std::shared_lock lock(socket_lock_);
    if (socket_ != INVALID_SOCKET) {
      const linger abortive{1, 0};
      if (setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive) != 0) {
        SOCK_LOG(kLevelWarning, "UdpSocket2Windows::SetSockopt(), WSAerror:%d", WSAGetLastError());
      }
    }
  }
  wants_incoming_ = false;
  InvalidateSocket();  // pending operations now complete with 995
  RemoveSocketFromManager();
  WaitUntilSafeToDelete();
}

// Returns a socket that is registered with the manager and has its callback, or null. The manager
// must be a UdpSocket2ManagerWindows, because the cast below does not check it.
std::unique_ptr<UdpSocketWrapper> UdpSocketWrapper::CreateSocket(int32_t trace_id, UdpSocketManager* manager,
                                                                 void* object, IncomingSocketCallback callback,
                                                                 bool ipv6, bool disable_qos) {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id, "UdpSocketWrapper::CreateSocket");
  // Winsock is started once per process and stays up to its end; a start that failed is tried again by the next
  // socket.
  static ovx_engine::Mutex wsa_lock;
  static bool wsa_started = false;
  {
    std::lock_guard lock(wsa_lock);
    if (!wsa_started) {
      WSADATA data;
      if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
        OVX_TRACE(kModuleAll, kLevelError, trace_id,
                  "UdpSocketWrapper::CreateSocket failed to initialize sockets                WSAStartup error:%d",
                  error);
        return nullptr;
      }
      wsa_started = true;
    }
  }
  if (!manager) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id, "UdpSocketWrapper::CreateSocket failed to initialize sockets");
    return nullptr;
  }
  auto socket =
      std::make_unique<UdpSocket2Windows>(trace_id, static_cast<UdpSocket2ManagerWindows*>(manager), ipv6, disable_qos);
  // The result is not needed here: a failed Init leaves no valid handle, AddSocket refuses that,
  // and SetCallback then returns false.
  socket->Init();
  if (!socket->SetCallback(object, callback)) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id, "UdpSocketWrapper::CreateSocket failed to set callback");
    // Nothing has been posted yet, so this does not block; the destructor runs the same close
    // again without effect.
    socket->CloseBlocking();
    return nullptr;
  }
  return socket;
}

}  // namespace ovx_engine
