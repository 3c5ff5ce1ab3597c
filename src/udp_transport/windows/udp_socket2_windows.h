#pragma once
// Overlapped UDP sockets on one I/O completion port. Receives are posted ahead and complete on the manager's
// worker thread, which delivers the datagram and posts the same context again; sends are overlapped too and
// their contexts come back through the port. A socket closes only when every operation it started is done.
#include <atomic>
#include <memory>
#include <vector>

#include "system_wrappers/condition_variable_wrapper.h"
#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/rw_lock_wrapper.h"
#include "system_wrappers/thread_wrapper.h"
#include "udp_transport/udp_socket_wrapper.h"
#include "udp_transport/windows/io_context_pool.h"
#include "udp_transport/windows/traffic_control_windows.h"
#include "udp_transport/windows/winsock.h"

namespace ovx_engine {

class UdpSocket2Windows;

class UdpSocket2WorkerWindows {
 public:
  UdpSocket2WorkerWindows(HANDLE port, int32_t number);
  bool Start() { return thread_.Start(); }
  bool Stop() { return thread_.Stop(); }
  void SetNotAlive() { thread_.SetNotAlive(); }

 private:
  bool Run();
  HANDLE port_;
  const int32_t number_;
  ThreadWrapper thread_;
};

class UdpSocket2ManagerWindows final : public UdpSocketManager {
 public:
  UdpSocket2ManagerWindows(int32_t trace_id, uint8_t threads);
  ~UdpSocket2ManagerWindows() override;

  uint8_t WorkThreads() const override { return threads_; }
  bool Start();
  // Refused while sockets are registered; the manager then hands out no more contexts.
  bool Stop();
  bool AddSocket(UdpSocket2Windows* socket);
  bool RemoveSocket(UdpSocket2Windows* socket);
  IoContext* PopIoContext();
  int32_t PushIoContext(IoContext* context) { return pool_.PushIoContext(context); }

 private:
  int32_t Init();
  bool StopWorkerThreads();

  const int32_t trace_id_;
  const uint8_t threads_;
  const int32_t number_;
  CriticalSectionWrapper lock_;
  bool stopped_ = false;
  bool initialized_ = false;
  int32_t active_sockets_ = 0;
  std::vector<std::unique_ptr<UdpSocket2WorkerWindows>> workers_;
  EventWrapper all_removed_;
  HANDLE port_ = nullptr;
  IoContextPool pool_;
  bool wsa_started_ = false;
};

class UdpSocket2Windows final : public UdpSocketWrapper {
 public:
  UdpSocket2Windows(int32_t trace_id, UdpSocket2ManagerWindows* manager, bool ipv6, bool disable_qos);
  ~UdpSocket2Windows() override;

  int32_t Init();
  bool SetCallback(void* object, IncomingSocketCallback callback);

  bool Bind(const SocketAddress& local) override;
  bool BindResolved(const SocketAddress& resolved) override;
  bool StartReceiving(uint32_t receive_buffers) override;
  bool StopReceiving() override;
  uint32_t ReceiveBuffers() const override { return static_cast<uint32_t>(std::max(receive_buffers_.load(), 0)); }
  bool ValidHandle() const override { return socket_ != INVALID_SOCKET; }
  bool SetMulticastTtl(int32_t ttl) override;
  bool JoinMulticastGroup(const SocketAddress& group) override;
  bool SetTosByte(int32_t tos) override;
  int32_t SetTOS(int32_t dscp) override;
  int32_t SetPCP(int32_t pcp) override;
  bool SetQos(const QosParameters& qos, const SocketAddress& remote, int32_t override_dscp) override;
  int32_t SendTo(const uint8_t* data, size_t length, const SocketAddress& to) override;
  void CloseBlocking() override;

  // On a worker: one finished operation of this socket.
  void IOCompleted(IoContext* context, uint32_t bytes, uint32_t error);
  SOCKET fd() const { return socket_; }

 private:
  bool BindTo(const SocketAddress& local, bool resolved);
  bool SetSockopt(int level, int option, const void* value, int length);
  int32_t PostRecv(IoContext* context);
  int32_t PostRecvNew();
  bool NewOutstandingCall();
  void OutstandingCallCompleted();
  void InvalidateSocket();
  void RemoveSocketFromManager();
  void WaitUntilSafeToDelete();
  SOCKADDR_STORAGE LocalAddress();

  const int32_t trace_id_;
  UdpSocket2ManagerWindows* const manager_;
  const bool ipv6_;
  const bool disable_qos_;
  RWLockWrapper callback_lock_;
  void* object_ = nullptr;
  IncomingSocketCallback _incomingCb = nullptr;
  std::atomic<bool> wants_incoming_{false};
  bool qos_capable_ = true;
  SOCKET socket_ = INVALID_SOCKET;
  int32_t qos_family_ = 0;

  std::atomic<int32_t> outstanding_{0};
  std::atomic<int32_t> completions_in_progress_{0};
  std::atomic<bool> terminate_{false};
  bool added_to_manager_ = false;
  CriticalSectionWrapper delete_lock_;
  ConditionVariableWrapper delete_condition_;
  bool safe_to_delete_ = false;
  RWLockWrapper outstanding_lock_;
  std::atomic<bool> outstanding_disabled_{false};
  RWLockWrapper socket_lock_;  // shared for every use of the handle, exclusive to close it
  std::atomic<int32_t> receive_buffers_{0};
  TrafficControlState traffic_;
};

}  // namespace ovx_engine
