#pragma once
// One job on a thread of its own, waited for a bounded time. Driver calls that make or reset a device can
// hang; the caller must not. The job works only on what it was given and returns its result by value: when
// the caller has stopped waiting, a late result is dropped on the worker thread (its destructor releases
// what it holds) and can never be taken for the answer to a later job. A job that runs out of memory throws
// std::bad_alloc to the caller that waits for it, as if it had run there.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/platform.h"

namespace ovx_engine {

enum class JobOutcome {
  kDone,        // the job finished in time; its result is the caller's
  kTimedOut,    // the wait ran out; the job goes on alone and its result will be dropped
  kNotStarted,  // no thread could be made
};

// `body` is called once on the new thread and returns the Result; it may own what it works on (it is moved
// to the thread).
template <typename Result, typename Body>
JobOutcome RunBoundedJob(const char* thread_name, std::chrono::milliseconds limit, Body body, Result& result) {
  struct State {
    ovx_engine::Mutex mutex;
    ovx_engine::ConditionVariable done_cv;
    bool done = false;
    bool abandoned = false;
    std::optional<Result> result;
    std::exception_ptr out_of_memory;
  };
  auto state = std::make_shared<State>();
  JoinableThread worker;
  try {
    worker = JoinableThread([state, body = std::move(body), thread_name]() mutable {
      platform::SetCurrentThreadName(thread_name);
      std::optional<Result> r;
      std::exception_ptr failure;
      try {
        r.emplace(body());
      } catch (const std::bad_alloc&) {
        failure = std::current_exception();
      }
      std::unique_lock lock(state->mutex);
      if (state->abandoned) {
        lock.unlock();
        return;  // r goes here, on this thread
      }
      if (r) {
        state->result.emplace(std::move(*r));
      } else {
        state->out_of_memory = failure;
      }
      state->done = true;
      state->done_cv.notify_one();
    });
  } catch (const std::system_error&) {
    return JobOutcome::kNotStarted;
  }
  std::unique_lock lock(state->mutex);
  if (!state->done_cv.wait_for(lock, limit, [&] { return state->done; })) {
    state->abandoned = true;
    lock.unlock();
    worker.detach();
    return JobOutcome::kTimedOut;
  }
  if (state->out_of_memory) {
    lock.unlock();
    worker.join();
    std::rethrow_exception(state->out_of_memory);
  }
  result = std::move(*state->result);
  state->result.reset();
  lock.unlock();
  worker.join();
  return JobOutcome::kDone;
}

}  // namespace ovx_engine
