#pragma once
// A thread owned and joined like std::thread, started the way the engine starts its named threads: with the
// engine's stack reservation, so that on Windows only the pages a thread touches are committed, whatever the
// host program's default stack. Codec workers and other threads that run one body to its end use it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "system_wrappers/platform.h"

namespace ovx_engine {

class JoinableThread {
 public:
  // What each thread reserves for its stack (the thread wrapper's too); committed as it is used.
  static constexpr size_t kStackBytes = 1024 * 1024;

  JoinableThread() = default;
  // Runs `body` on a new thread. Throws std::system_error when the system cannot start one (as std::thread
  // does) and std::bad_alloc when memory is out.
  template <typename Body>
  requires(!std::is_same_v<std::remove_cvref_t<Body>, JoinableThread>) explicit JoinableThread(
      Body&& body, size_t stack_bytes = kStackBytes)
      : JoinableThread(std::unique_ptr<Start>(new StartOf<std::decay_t<Body>>(std::forward<Body>(body))), stack_bytes) {
  }
  JoinableThread(JoinableThread&& other) noexcept = default;
  // As with std::thread, a thread still joinable is never overwritten or destroyed.
  JoinableThread& operator=(JoinableThread&& other) noexcept;
  ~JoinableThread();
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;

  bool joinable() const { return thread_ != nullptr; }
  void join();
  // Lets the thread run on alone; it frees what it holds when its body returns.
  void detach() { thread_.reset(); }
  // True when called on this thread.
  bool is_current() const;

 private:
  // What the new thread runs, owned by it once it runs.
  struct Start {
    virtual ~Start() = default;
    virtual void Run() = 0;
    std::shared_ptr<std::atomic<uint64_t>> id;
    static void Entry(void* arg);
  };
  template <typename Body>
  struct StartOf final : Start {
    explicit StartOf(Body&& b) : body(std::move(b)) {}
    explicit StartOf(const Body& b) : body(b) {}
    void Run() override { body(); }
    Body body;
  };
  JoinableThread(std::unique_ptr<Start> start, size_t stack_bytes);

  platform::NativeThreadPtr thread_;
  std::shared_ptr<const std::atomic<uint64_t>> id_;  // the thread's system id once it runs, else 0
};

}  // namespace ovx_engine
