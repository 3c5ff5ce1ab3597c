#include "system_wrappers/random_source.h"

#include <atomic>

#include "system_wrappers/platform.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

std::atomic<RandomSource> replacement{nullptr};

// Where the system refuses (it does not once it has started), the bytes still differ between calls, threads and
// processes: the monotonic clock, the thread and a counter mixed by the SplitMix64 finaliser. That is not
// unpredictable, and the error line says so.
void FallbackBytes(std::span<uint8_t> bytes) {
  static std::atomic<uint64_t> counter{0};
  for (size_t i = 0; i < bytes.size(); i += 8) {
    uint64_t z = static_cast<uint64_t>(platform::MonotonicUs()) ^ (platform::CurrentThreadId() << 32) ^
                 (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (size_t j = 0; j < 8 && i + j < bytes.size(); ++j) bytes[i + j] = static_cast<uint8_t>(z >> (8 * j));
  }
}

}  // namespace

void RandomBytes(std::span<uint8_t> bytes) {
  if (const RandomSource source = replacement.load(std::memory_order_acquire); source != nullptr) {
    source(bytes);
    return;
  }
  if (platform::SystemRandomBytes(bytes.data(), bytes.size())) return;
  OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "the system's random source refused %zu bytes: values of the clock",
            bytes.size());
  FallbackBytes(bytes);
}

uint32_t RandomWord() {
  uint8_t b[4];
  RandomBytes(b);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

RandomSource SetRandomSource(RandomSource source) { return replacement.exchange(source, std::memory_order_acq_rel); }

}  // namespace ovx_engine
