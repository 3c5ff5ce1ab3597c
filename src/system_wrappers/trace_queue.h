#pragma once
// The trace's double-buffered line queue: producers fill one half while the writer drains the other.
// Internal to the trace; visible for its tests.
#include <array>
#include <cstdint>
#include <memory>

#include "system_wrappers/large_block.h"

#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {

class TraceQueue {
 public:
  static constexpr int kEntries = 1000;

  struct Entry {
    int module;
    int level;
    uint16_t length;  // newline included
    char text[kTraceLineBytes];
  };

  TraceQueue() : halves_(2) {}

  // Queues a line. A full half drops new lines while they have somewhere to go (`has_sink`); without a sink
  // it keeps its newest quarter and goes on. The last slot of a half holds a warning that lines were lost.
  void Push(int module, int level, const char* line, int length, bool has_sink);

  // Switches halves and hands every entry of the one that was active to `deliver`, oldest first.
  template <typename Deliver>
  void Drain(Deliver&& deliver, CriticalSectionWrapper& delivery_lock) {
    Half* half;
    uint16_t n;
    {
      CriticalSectionScoped lock(lock_);
      half = &halves_[active_];
      n = half->count;
      half->count = 0;
      active_ ^= 1;
    }
    if (n == 0) return;
    CriticalSectionScoped lock(delivery_lock);
    for (uint16_t i = 0; i < n; ++i) deliver(half->entries[i]);
  }

 private:
  struct Half {
    uint16_t count = 0;
    std::array<Entry, kEntries> entries;
  };

  CriticalSectionWrapper lock_;
  // System pages, given back whole when the trace ends: a block this size freed to the C library would raise
  // its threshold for mapping blocks, and every thread's arena would keep blocks up to that size from then on.
  LargeBlockVector<Half> halves_;
  int active_ = 0;
};

}  // namespace ovx_engine
