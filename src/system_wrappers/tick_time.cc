#include "system_wrappers/tick_time.h"

#include <new>

#include "system_wrappers/platform.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {

int64_t WrapExtender::Extend(uint32_t raw) {
  int64_t last = last_.load();
  for (;;) {
    // The reading nearest to the last one with these low 32 bits: a step forward across 2^32 is a wrap, a
    // reading a little older than the last (from another thread) is only older.
    const int64_t value = last == kNone ? raw : last + static_cast<int32_t>(raw - static_cast<uint32_t>(last));
    if (last != kNone && value <= last) return value;
    if (last_.compare_exchange_weak(last, value)) return value;
  }
}

namespace {

WrapExtender& TickExtender() {
  static WrapExtender extender;
  return extender;
}

OversleepReporter& Oversleeps() {
  static OversleepReporter reporter;
  return reporter;
}

class TickClock final : public Clock {
 public:
  int64_t NowMs() const override { return TickTime::MillisecondTimestamp(); }
  int64_t NowUs() const override {
    if (!platform::RawTickWraps()) return platform::MonotonicUs();
    // The millisecond tick and the fine counter start at different moments: line them up once.
    static const int64_t offset_us = TickTime::MillisecondTimestamp() * 1000 - platform::MonotonicUs();
    return platform::MonotonicUs() + offset_us;
  }
};

}  // namespace

int64_t TickTime::MillisecondTimestamp() {
  if (!platform::RawTickWraps()) return platform::MonotonicMs();
  return TickExtender().Extend(platform::RawTickMs());
}

void TickTime::SleepMS(int32_t ms) {
  const TickTime t0 = Now();
  platform::SleepMs(ms);
  Oversleeps().Overslept(ms, Now() - t0);
}

bool OversleepReporter::Overslept(int32_t ms, int64_t elapsed_ms) {
  if (elapsed_ms <= static_cast<int64_t>(ms) + 10) return false;
  const bool report = count_++ % 200 == 0;
  if (report) {
    OVX_TRACE(kModuleError, kLevelError, kNoTraceId, "SleepMs Exception, Need sleep time :%d but Real Sleep time :%lld",
              ms, static_cast<long long>(elapsed_ms));
    Trace::AddReport("SEND_PROCESS_TAG", "SleepMs Exception, Need sleep time :%d, but Real Sleep ms: %lld", ms,
                     static_cast<long long>(elapsed_ms));
  }
  return report;
}

Clock& TickTime::AsClock() {
  // Made once and never destroyed: engine threads that an application leaves running when it calls exit()
  // read the clock while the process's statics are torn down.
  alignas(TickClock) static unsigned char storage[sizeof(TickClock)];
  static TickClock* const clock = new (storage) TickClock;
  return *clock;
}

}  // namespace ovx_engine
