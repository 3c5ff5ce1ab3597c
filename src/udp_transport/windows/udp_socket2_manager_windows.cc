/*
 * Runs the completion port behind the sockets: worker threads dequeue finished sends and receives
 * and hand each to the socket whose address was registered as the completion key. One manager is
 * shared by reference count, and the first AddRef builds and starts it. The manager counts
 * registered sockets under its lock, and that count decides whether Stop may end the workers and
 * whether the destructor has to wait. Sockets draw their I/O contexts from the manager's pool,
 * which refuses to give out more once the manager is stopped.
 */
#include <mutex>

#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "udp_transport/windows/udp_socket2_windows.h"

namespace ovx_engine {
namespace {

// The longest a worker blocks in one wait when no completion arrives.
constexpr DWORD kCompletionWaitMs = 200;

// Process-wide: managers alive, whether the first one's WSAStartup succeeded, and the next worker number.
std::atomic<int32_t> g_managers_alive{0};
std::atomic<int32_t> g_next_worker{0};

// The instance the transports share. Transports are created and deleted one at a time by their channels.
ovx_engine::Mutex g_instance_mutex;
// Both are read and written only with g_instance_mutex held.
int32_t g_references = 0;
UdpSocket2ManagerWindows* g_instance = nullptr;

}  // namespace

UdpSocket2WorkerWindows::UdpSocket2WorkerWindows(HANDLE port, int32_t number)
    : port_(port),
      number_(number),
      thread_([this] { return Run(); }, kRealtimePriority, "UdpSocket2ManagerWindows_thread") {
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "UdpSocket2WorkerWindows created");
}

// Handles at most one completion per call. A failed operation is still dequeued with its
// OVERLAPPED, so it goes on to the socket with its error code; only a failure without an
// OVERLAPPED means there is nothing to hand over.
bool UdpSocket2WorkerWindows::Run() {
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, kCompletionWaitMs);
  // Read at once, before another call can replace the thread's last error.
  const DWORD error = ok ? 0 : GetLastError();
  if (!ok && !overlapped) return true;  // time-out, or nothing dequeued
  // Key 0 is the packet StopWorkerThreads posts. It cannot be a socket, since AddSocket refuses
  // null.
  if (key == 0) {
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "UdpSocket2WorkerWindows(%d)::Process(), pSocket == 0, end thread",
              number_);
    return true;
  }
  auto* context = reinterpret_cast<IoContext*>(overlapped);  // OVERLAPPED is the context's first member
  // The completion key is the socket given to CreateIoCompletionPort in AddSocketPrv.
  reinterpret_cast<UdpSocket2Windows*>(key)->IOCompleted(context, bytes, error);  // NOLINT(performance-no-int-to-ptr)
  return true;
}

// A request for 0 threads becomes 1, as without a worker no completion would be handled. The
// number is the count of managers alive beforehand, so it can repeat: with 0 and 1 alive, deleting
// 0 makes the next one 1 as well.
UdpSocket2ManagerWindows::UdpSocket2ManagerWindows(int32_t trace_id, uint8_t threads)
    : trace_id_(trace_id), threads_(threads == 0 ? 1 : threads), number_(g_managers_alive++) {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "UdpSocket2ManagerWindows(%d)::UdpSocket2ManagerWindows()", number_);
  WSADATA data;
  wsa_started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// The order matters: sockets leave first, then the workers stop, and only then go the pool and the
// port that the workers use.
UdpSocket2ManagerWindows::~UdpSocket2ManagerWindows() {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "UdpSocket2ManagerWindows(%d)::~UdpSocket2ManagerWindows()", number_);
  if (initialized_) {
    // The count is read under the lock but waited for without it, because RemoveSocket needs the
    // same lock to count down and set the event.
    bool wait;
    {
      CriticalSectionScoped lock(lock_);
      wait = active_sockets_ != 0;
    }
    if (wait && all_removed_.Wait(kEventInfinite) != kEventSignaled) {
      OVX_TRACE(kModuleAll, kLevelWarning, trace_id_, "_event->Wait(INFINITE) failed!");
    }
    StopWorkerThreads();
    workers_.clear();
    pool_.Free();
    CloseHandle(port_);
  }
  --g_managers_alive;
  // Winsock counts its starts, so only a start that succeeded is paired with a cleanup.
  if (wsa_started_) WSACleanup();
}

// The port comes first because each worker is constructed with it. initialized_ is set last, so
// after a failure AddSocket, RemoveSocket and PopIoContext keep refusing.
int32_t UdpSocket2ManagerWindows::Init() {
  if (initialized_) return 0;
  CriticalSectionScoped lock(lock_);
  // INVALID_HANDLE_VALUE makes a new port with no handle attached; the last 0 lets as many threads
  // run at once as there are processors.
  port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!port_) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_,
              "UdpSocket2ManagerWindows(%d)::Init() _ioCompletioHandle == NULL: error:%lu", number_, GetLastError());
    return -1;
  }
  for (int i = 0; i < threads_; ++i) {
    workers_.insert(workers_.begin(), std::make_unique<UdpSocket2WorkerWindows>(port_, g_next_worker++));
  }
  if (pool_.Init() != 0) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_,
              "UdpSocket2ManagerWindows(%d)::Init() error initiating _ioContextPool", number_);
    return -1;
  }
  initialized_ = true;
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_,
            "UdpSocket2ManagerWindows::Init() %d number of work threads created and init", threads_);
  return 0;
}

bool UdpSocket2ManagerWindows::Start() {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "UdpSocket2ManagerWindows(%d)::Start()", number_);
  if (!initialized_ && Init() != 0) return false;
  CriticalSectionScoped lock(lock_);
  stopped_ = false;
  for (auto& worker : workers_) {
    if (!worker->Start()) {
      OVX_TRACE(kModuleAll, kLevelError, trace_id_,
                "UdpSocket2ManagerWindows(%d)::Start() error starting worker threads", number_);
      return false;
    }
  }
  return true;
}

// The stopped mark is set even when the result is false, so no new context is handed out. With
// sockets still registered the workers are left running, and completions still on their way reach
// those sockets.
bool UdpSocket2ManagerWindows::Stop() {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "UdpSocket2ManagerWindows(%d)::Stop()", number_);
  if (!initialized_) return false;
  CriticalSectionScoped lock(lock_);
  stopped_ = true;
  if (active_sockets_ != 0) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocket2ManagerWindows(%d)::Stop() there is still active sockets",
              number_);
    return false;
  }
  return StopWorkerThreads();
}

bool UdpSocket2ManagerWindows::StopWorkerThreads() {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_,
            "UdpSocket2ManagerWindows(%d)::StopWorkerThreads() Worker threadsStoped, numActicve Sockets=%d", number_,
            active_sockets_);
  // Every worker is marked before any is woken or joined, so they wind down side by side rather
  // than one after another.
  for (auto& worker : workers_) worker->SetNotAlive();
  if (port_) {
    // One packet per worker, since a packet releases a single waiting thread. Without them an idle
    // worker would notice the stop only after its wait of up to 200 ms.
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (!PostQueuedCompletionStatus(port_, 0, 0, nullptr)) {
        OVX_TRACE(kModuleAll, kLevelWarning, trace_id_, "PostQueuedCompletionStatus failed!");
      }
    }
  }
  bool ok = true;
  for (auto& worker : workers_) {
    if (!worker->Stop()) {
      OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "failed to stop worker thread");
      ok = false;
    }
  }
  if (!ok) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_,
              "UdpSocket2ManagerWindows(%d)::StopWorkerThreads() error stopping worker threads", number_);
  }
  return ok;
}

// The socket's address becomes its completion key, so the object has to outlive every operation it
// starts. Each success raises the count that RemoveSocket lowers.
bool UdpSocket2ManagerWindows::AddSocket(UdpSocket2Windows* socket) {
  if (!socket) return false;
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "UdpSocket2ManagerWindows(%d)::AddSocketPrv()", number_);
  if (!initialized_) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_,
              "UdpSocket2ManagerWindows(%d)::AddSocketPrv() manager not  initialized", number_);
    return false;
  }
  CriticalSectionScoped lock(lock_);
  if (socket->fd() == 0 || socket->fd() == INVALID_SOCKET) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocket2ManagerWindows(%d)::AddSocketPrv() socket->GetFd() ==%d",
              number_, static_cast<int>(socket->fd()));
    return false;
  }
  // A SOCKET is a kernel handle that Winsock hands out as an integer.
  const auto socket_handle = reinterpret_cast<HANDLE>(socket->fd());  // NOLINT(performance-no-int-to-ptr)
  if (!CreateIoCompletionPort(socket_handle, port_, reinterpret_cast<ULONG_PTR>(socket), 0)) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_,
              "UdpSocket2ManagerWindows(%d)::AddSocketPrv() Error adding to IO completion: %lu", number_,
              GetLastError());
    return false;
  }
  ++active_sockets_;
  return true;
}

// Only counts; the handle leaves the port when it is closed. Call it once per successful
// AddSocket, or the count reaches zero while sockets remain.
bool UdpSocket2ManagerWindows::RemoveSocket(UdpSocket2Windows* socket) {
  if (!socket || !initialized_) return false;
  CriticalSectionScoped lock(lock_);
  if (--active_sockets_ == 0) all_removed_.Set();
  return true;
}

IoContext* UdpSocket2ManagerWindows::PopIoContext() {
  if (!initialized_) return nullptr;
  if (stopped_) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "UdpSocket2ManagerWindows(%d)::PopIoContext() Manager Not started",
              number_);
    return nullptr;
  }
  return pool_.PopIoContext();
}

// threads is the wish on entry and the real number on return. It shapes only a new manager: if the
// first caller got 4, a later one asking for 8 shares that manager and reads back 4.
UdpSocketManager* UdpSocketManager::AddRef(int32_t trace_id, uint8_t& threads) {
  std::lock_guard lock(g_instance_mutex);
  if (g_references > 0 && g_instance) {
    ++g_references;
    threads = g_instance->WorkThreads();
    return g_instance;
  }
  // A manager left stopped by an earlier last release (sockets of another owner were still on it) is replaced.
  // Counted only once it exists: a manager whose making ran out of memory leaves no reference behind.
  auto* manager = new UdpSocket2ManagerWindows(trace_id, threads);
  ++g_references;
  g_instance = manager;
  manager->Start();  // a manager whose Init failed refuses every socket
  threads = manager->WorkThreads();
  return manager;
}

// An extra call with no references left does nothing, and threads is written only while others
// still hold the manager.
void UdpSocketManager::Release(uint8_t& threads) {
  std::lock_guard lock(g_instance_mutex);
  if (g_references == 0) return;
  if (--g_references > 0) {
    if (g_instance) threads = g_instance->WorkThreads();
    return;
  }
  UdpSocket2ManagerWindows* manager = g_instance;
  // Cleared before the stop, so the next AddRef builds a new manager whatever Stop returns.
  g_instance = nullptr;
  if (manager && manager->Stop()) delete manager;
}

}  // namespace ovx_engine
