/*
 * Starts a thread by passing a heap-allocated Start to the platform's entry point, and shares an
 * atomic thread id with it for is_current.
 */
#include "system_wrappers/joinable_thread.h"

#include <atomic>
#include <exception>
#include <system_error>

namespace ovx_engine {

void JoinableThread::Start::Entry(void* arg) {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  start->id->store(platform::CurrentThreadId());
  start->Run();
}

JoinableThread::JoinableThread(std::unique_ptr<Start> start, size_t stack_bytes) {
  // Held here as well, because the new thread may have finished and deleted its Start before
  // StartThread returns.
  auto id = std::make_shared<std::atomic<uint64_t>>(0);
  start->id = id;
  thread_ = platform::StartThread(&Start::Entry, start.get(), stack_bytes);
  if (!thread_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  // Released only after a successful start; on the throw above, the unique_ptr still frees it.
  static_cast<void>(start.release());  // the new thread owns it now
  id_ = std::move(id);
}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
  if (joinable()) std::terminate();
  thread_ = std::move(other.thread_);
  id_ = std::move(other.id_);
  return *this;
}

JoinableThread::~JoinableThread() {
  if (joinable()) std::terminate();
}

void JoinableThread::join() {
  if (!thread_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  // A thread that joined itself would wait forever.
  if (is_current()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  platform::JoinThread(*thread_);
  thread_.reset();
}

bool JoinableThread::is_current() const { return id_ != nullptr && id_->load() == platform::CurrentThreadId(); }

}  // namespace ovx_engine
