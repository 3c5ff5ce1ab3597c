#pragma once
#include <atomic>
#include <cstdint>

#include "udp_transport/udp_transport.h"
#include "udp_transport/windows/winsock.h"

namespace ovx_engine {

enum class IoOperation : int32_t { kRead = 0, kWrite = 1 };

// One overlapped operation. The OVERLAPPED record comes first, so that a completion's OVERLAPPED pointer
// leads back to its context; its Internal word is the operation's status (STATUS_PENDING while it runs).
struct IoContext {
  OVERLAPPED overlapped;
  char buffer[kMaxUdpDatagramBytes];
  WSABUF wsabuf;
  IoOperation operation;
  SOCKADDR_STORAGE from;
  int from_length;
  bool issued_by_worker;  // a receive posted again by the worker, not by an application thread
};

// Contexts recycled through the system's lock-free list. Fewer than half of all contexts are kept idle; the
// rest are freed as they come back, except one whose operation is still pending.
class IoContextPool {
 public:
  IoContextPool() = default;
  ~IoContextPool();
  IoContextPool(const IoContextPool&) = delete;
  IoContextPool& operator=(const IoContextPool&) = delete;

  int32_t Init();
  IoContext* PopIoContext();
  // 0, or -1 when more contexts came back than went out.
  int32_t PushIoContext(IoContext* context);
  int32_t Free();
  int32_t size() const { return size_.load(); }
  int32_t in_use() const { return in_use_.load(); }

 private:
  struct alignas(MEMORY_ALLOCATION_ALIGNMENT) Item {
    SLIST_ENTRY entry;
    IoContext context;
  };
  static Item* ItemOf(IoContext* context);
  static void FreeItem(Item* item);

  SLIST_HEADER* head_ = nullptr;
  std::atomic<int32_t> size_{0};    // allocated and not freed
  std::atomic<int32_t> in_use_{0};  // handed out and not returned
};

}  // namespace ovx_engine
