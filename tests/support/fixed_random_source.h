#pragma once
// The engine draws SSRCs and first sequence numbers from the system's random source; a test that must come out
// the same on every run puts this seeded generator in its place while it lives (the previous source comes back
// at its end; one at namespace scope holds for the whole program). What it draws follows the order of the draws,
// from the seed, on any thread.
#include <atomic>
#include <cstdint>
#include <span>

#include "system_wrappers/random_source.h"

namespace ovx_test {

class FixedRandomSource {
 public:
  explicit FixedRandomSource(uint64_t seed = 1) {
    state().store(seed);
    previous_ = ovx_engine::SetRandomSource(&Draw);
  }
  ~FixedRandomSource() { ovx_engine::SetRandomSource(previous_); }
  FixedRandomSource(const FixedRandomSource&) = delete;
  FixedRandomSource& operator=(const FixedRandomSource&) = delete;

 private:
  static std::atomic<uint64_t>& state() {
    static std::atomic<uint64_t> value{1};
    return value;
  }
  // SplitMix64 over a counter: each word of output takes one step.
  static void Draw(std::span<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); i += 8) {
      uint64_t z = state().fetch_add(0x9E3779B97F4A7C15ULL) + 0x9E3779B97F4A7C15ULL;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      z ^= z >> 31;
      for (size_t j = 0; j < 8 && i + j < bytes.size(); ++j) bytes[i + j] = static_cast<uint8_t>(z >> (8 * j));
    }
  }
  ovx_engine::RandomSource previous_ = nullptr;
};

}  // namespace ovx_test
