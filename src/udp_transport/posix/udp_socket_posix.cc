// Linux sockets: non-blocking UDP sockets whose reads one epoll worker thread runs, and sends on the caller's
// thread. Marking is the ToS byte only; the system has no QoS reservation or traffic control to ask.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "system_wrappers/trace.h"
#include "udp_transport/sockaddr_conversion.h"
#include "udp_transport/udp_socket_wrapper.h"
#include "udp_transport/udp_transport.h"

namespace ovx_engine {
namespace {

class UdpSocketPosix;

constexpr int kEpollWaitMs = 200;
// Datagrams read from one socket before the worker looks at the others.
constexpr int kReadsPerWakeup = 64;

class UdpSocketManagerPosix final : public UdpSocketManager {
 public:
  UdpSocketManagerPosix(int32_t trace_id, uint8_t threads) : trace_id_(trace_id), threads_(threads) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
      OVX_TRACE(kModuleAll, kLevelError, trace_id_, "epoll_create1 failed: %d", errno);
      return;
    }
    // Written to when the worker must end, so that it need not wait out its poll.
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (wake_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    worker_ = std::make_unique<ThreadWrapper>([this] { return Run(); }, kRealtimePriority, "UdpSocketManager");
    if (!worker_->Start()) worker_.reset();
  }
  ~UdpSocketManagerPosix() override {
    if (worker_) {
      worker_->SetNotAlive();
      const uint64_t one = 1;
      if (wake_ >= 0 && write(wake_, &one, sizeof one) < 0) {
        // The worker then ends at its next poll time-out.
      }
      worker_->Stop();
    }
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
  }
  uint8_t WorkThreads() const override { return threads_; }

  bool AddSocket(UdpSocketPosix* socket, int fd);
  // Returns once the worker is no longer inside a delivery for this socket, and never enters one again.
  void RemoveSocket(UdpSocketPosix* socket, int fd);
  bool Idle() {
    std::lock_guard lock(dispatch_);
    return sockets_.empty();
  }

 private:
  bool Run();

  const int32_t trace_id_;
  const uint8_t threads_;
  int epoll_ = -1;
  int wake_ = -1;
  ovx_engine::Mutex dispatch_;  // held by the worker while it delivers; guards sockets_
  std::unordered_set<UdpSocketPosix*> sockets_;
  std::unique_ptr<ThreadWrapper> worker_;
};

class UdpSocketPosix final : public UdpSocketWrapper {
 public:
  UdpSocketPosix(int32_t trace_id, UdpSocketManagerPosix* manager, bool ipv6)
      : trace_id_(trace_id), manager_(manager), ipv6_(ipv6) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd_ < 0) {
      OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocketPosix: socket() failed, errno: %d", errno);
      return;
    }
    // No address reuse: with it, any later socket that asked for reuse too, of any user, could bind the port
    // beside ours and take the datagrams meant for the call. A UDP port is free again as soon as it is closed.
  }
  ~UdpSocketPosix() override { CloseBlocking(); }

  bool Register(void* object, IncomingSocketCallback callback) {
    object_ = object;
    _incomingCb = callback;
    if (fd_ < 0 || !manager_->AddSocket(this, fd_)) return false;
    registered_ = true;
    return true;
  }

  bool Bind(const SocketAddress& local) override {
    if (fd_ < 0) return false;
    sockaddr_storage s;
    const auto n = static_cast<socklen_t>(ToSockaddr(local, s));
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&s), n) != 0) {
      OVX_TRACE(kModuleAll, kLevelWarning, trace_id_, "UdpSocketPosix::Bind() errno: %d", errno);
      return false;
    }
    return true;
  }

  bool StartReceiving(uint32_t receive_buffers) override {
    if (receive_buffers > receive_buffers_) {
      receive_buffers_ = receive_buffers;
      SizeReceiveBuffer(receive_buffers);
    }
    wants_incoming_ = true;
    return fd_ >= 0;
  }
  bool StopReceiving() override {
    wants_incoming_ = false;
    return true;
  }
  uint32_t ReceiveBuffers() const override { return receive_buffers_; }
  bool ValidHandle() const override { return fd_ >= 0; }

  bool SetMulticastTtl(int32_t ttl) override {
    return fd_ >= 0 && setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
  }
  bool JoinMulticastGroup(const SocketAddress& group) override {
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr, group.ip.data(), 4);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return fd_ >= 0 && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
  }
  bool SetTosByte(int32_t tos) override {
    if (fd_ < 0) return false;
    const int ok = ipv6_ ? setsockopt(fd_, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos)
                         : setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    if (ok != 0) OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocketPosix::SetTosByte() errno:%d", errno);
    return ok == 0;
  }
  // Without traffic control, DSCP marking is the ToS byte.
  int32_t SetTOS(int32_t dscp) override { return SetTosByte(dscp << 2) ? 0 : -1; }
  int32_t SetPCP(int32_t) override { return -1; }
  bool SetQos(const QosParameters&, const SocketAddress&, int32_t) override {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocketPosix::SetQos(), socket not capable of QOS");
    return false;
  }

  int32_t SendTo(const uint8_t* data, size_t length, const SocketAddress& to) override {
    if (length > kMaxUdpDatagramBytes) {
      OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocketPosix::SendTo(), len= %zu > buffer_size = %zu", length,
                kMaxUdpDatagramBytes);
      return -1;
    }
    std::shared_lock lock(handle_lock_);
    if (fd_ < 0) return -1;
    sockaddr_storage s;
    const auto n = static_cast<socklen_t>(ToSockaddr(to, s));
    const ssize_t sent = sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s), n);
    return sent < 0 ? -1 : static_cast<int32_t>(sent);
  }

  void CloseBlocking() override {
    wants_incoming_ = false;
    if (registered_) {
      manager_->RemoveSocket(this, fd_);
      registered_ = false;
    }
    std::unique_lock lock(handle_lock_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Where the Windows socket keeps that many receives posted, this one has the system hold that many
  // datagrams: a key frame arrives as a burst of a hundred packets or more, faster than one worker reads
  // it, and the default buffer holds a fraction of that. The system counts its own bookkeeping against the
  // size, so it doubles what is asked for; a smaller buffer is never asked for.
  void SizeReceiveBuffer(uint32_t datagrams) {
    if (fd_ < 0) return;
    const int wanted = static_cast<int>(std::min<uint64_t>(uint64_t{datagrams} * kMaxUdpDatagramBytes, INT32_MAX / 2));
    int held = 0;
    socklen_t n = sizeof held;
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &held, &n) == 0 && held / 2 >= wanted) return;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0) {
      OVX_TRACE(kModuleAll, kLevelWarning, trace_id_, "setsockopt(SO_RCVBUF, %d) failed, errno: %d", wanted, errno);
      return;
    }
    n = sizeof held;
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &held, &n) == 0 && held / 2 < wanted) {
      // The limit is the system's, the same for every socket of the process: one warning says it.
      static std::atomic<bool> warned{false};
      if (warned.exchange(true)) return;
      OVX_TRACE(kModuleAll, kLevelWarning, trace_id_,
                "receive buffer of %d bytes asked for %u datagrams, the system gave %d: its limit "
                "(net.core.rmem_max) drops the tail of large key frames; raise it to %d or more",
                wanted, datagrams, held / 2, wanted);
    }
  }

  // On the worker: reads what is waiting, a batch per system call, up to a budget.
  void ReadReady() {
    if (batch_.empty()) batch_.resize(kBatch);
    for (int round = 0; round < kReadsPerWakeup / kBatch; ++round) {
      mmsghdr messages[kBatch];
      iovec io[kBatch];
      for (int i = 0; i < kBatch; ++i) {
        io[i] = {batch_[i].data, sizeof batch_[i].data};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &io[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &batch_[i].from;
        messages[i].msg_hdr.msg_namelen = sizeof batch_[i].from;
      }
      const int n = recvmmsg(fd_, messages, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) return;  // drained (EAGAIN), or an error the next datagram will clear
      for (int i = 0; i < n; ++i) {
        const size_t length = messages[i].msg_len;
        // Longer than our buffer: the system cut it, and a cut datagram is dropped, not delivered.
        if (length == 0 || (messages[i].msg_hdr.msg_flags & MSG_TRUNC) || length > kMaxUdpDatagramBytes) continue;
        if (wants_incoming_ && _incomingCb) _incomingCb(object_, batch_[i].data, length, FromSockaddr(batch_[i].from));
      }
      if (n < kBatch) return;  // nothing more waiting
    }
  }

 private:
  const int32_t trace_id_;
  UdpSocketManagerPosix* const manager_;
  const bool ipv6_;
  int fd_ = -1;
  std::shared_mutex handle_lock_;  // shared for sends, exclusive to close
  void* object_ = nullptr;
  IncomingSocketCallback _incomingCb = nullptr;
  bool registered_ = false;
  std::atomic<bool> wants_incoming_{false};
  std::atomic<uint32_t> receive_buffers_{0};
  struct Slot {
    uint8_t data[kMaxUdpDatagramBytes + 1];
    sockaddr_storage from;
  };
  static constexpr int kBatch = 16;
  std::vector<Slot> batch_;  // used by the worker only
};

bool UdpSocketManagerPosix::AddSocket(UdpSocketPosix* socket, int fd) {
  if (epoll_ < 0 || !worker_) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocketManager::AddSocket() manager not initialized");
    return false;
  }
  std::lock_guard lock(dispatch_);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = socket;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocketManager::AddSocket() epoll_ctl: %d", errno);
    return false;
  }
  sockets_.insert(socket);
  return true;
}

void UdpSocketManagerPosix::RemoveSocket(UdpSocketPosix* socket, int fd) {
  std::lock_guard lock(dispatch_);
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  sockets_.erase(socket);
}

bool UdpSocketManagerPosix::Run() {
  epoll_event events[32];
  const int n = epoll_wait(epoll_, events, 32, kEpollWaitMs);
  if (n <= 0) return true;
  std::lock_guard lock(dispatch_);
  for (int i = 0; i < n; ++i) {
    auto* socket = static_cast<UdpSocketPosix*>(events[i].data.ptr);
    if (!socket) return true;  // the wake-up: the manager is ending
    // Removed after epoll_wait returned: its event is stale and the socket may be gone.
    if (sockets_.count(socket)) socket->ReadReady();
  }
  return true;
}

// The process-wide manager: transports are created and deleted one at a time by their channels.
ovx_engine::Mutex g_manager_mutex;
int g_manager_refs = 0;
UdpSocketManagerPosix* g_manager = nullptr;

}  // namespace

UdpSocketManager* UdpSocketManager::AddRef(int32_t trace_id, uint8_t& threads) {
  std::lock_guard lock(g_manager_mutex);
  // Counted only once it exists: a manager whose making ran out of memory leaves no reference behind.
  if (!g_manager) g_manager = new UdpSocketManagerPosix(trace_id, threads);
  ++g_manager_refs;
  threads = g_manager->WorkThreads();
  return g_manager;
}

void UdpSocketManager::Release(uint8_t& threads) {
  std::lock_guard lock(g_manager_mutex);
  if (g_manager_refs == 0) return;
  if (--g_manager_refs > 0) {
    threads = g_manager->WorkThreads();
    return;
  }
  // A socket of another owner still registered keeps the manager alive.
  if (g_manager && g_manager->Idle()) {
    delete g_manager;
    g_manager = nullptr;
  }
}

std::unique_ptr<UdpSocketWrapper> UdpSocketWrapper::CreateSocket(int32_t trace_id, UdpSocketManager* manager,
                                                                 void* object, IncomingSocketCallback callback,
                                                                 bool ipv6, bool /*disable_qos*/) {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id, "UdpSocketWrapper::CreateSocket");
  if (!manager) return nullptr;
  auto socket = std::make_unique<UdpSocketPosix>(trace_id, static_cast<UdpSocketManagerPosix*>(manager), ipv6);
  if (!socket->Register(object, callback)) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id, "UdpSocketWrapper::CreateSocket failed to set callback");
    return nullptr;
  }
  return socket;
}

}  // namespace ovx_engine
