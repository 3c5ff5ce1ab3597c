#pragma once
// What the receiving end measures: pictures, their quality against the sent ones, latency and freezes, and the
// bytes the sending end sends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "ovx/video_engine.h"

namespace call {

using Clock = std::chrono::steady_clock;

// What the receiving end measures.
struct Receiver {
  std::mutex lock;
  uint32_t width = 0, height = 0;
  uint32_t half_width = 0, half_height = 0;  // the second size of a call that changes its size; 0: none
  // The luma of the recent sent pictures, a ring of two seconds and twice the one-way delay, indexed by picture
  // number; its buffers are reused. Only luma is compared, and a later picture is counted but not compared.
  struct Sent {
    uint32_t number = UINT32_MAX;
    uint32_t width = 0;
    Clock::time_point time;
    std::vector<uint8_t> picture;
  };
  std::vector<Sent> sent;
  const Sent* FindSent(uint32_t number) const {
    if (sent.empty()) return nullptr;
    const Sent& slot = sent[number % sent.size()];
    return slot.number == number ? &slot : nullptr;
  }
  uint32_t received = 0;
  uint32_t smaller = 0;  // of them, pictures the sender scaled down
  uint32_t received_this_second = 0;
  double psnr_sum = 0;
  uint32_t psnr_count = 0;
  std::vector<double> latencies_ms;
  uint32_t freezes = 0;
  Clock::time_point last_picture{};
  // The longest time without a picture once the call's first second is over, the wait for the first
  // picture and the time after the last one included.
  Clock::time_point steady_from{};
  double longest_gap_ms = 0;
  void NoteGap(Clock::time_point now) {
    if (steady_from == Clock::time_point{} || now < steady_from) return;
    const Clock::time_point since = std::max(last_picture, steady_from);
    longest_gap_ms = std::max(longest_gap_ms, std::chrono::duration<double, std::milli>(now - since).count());
  }
  // A gap longer than freeze_ms counts as a freeze: between two pictures, from the call's first second to its first
  // picture, and from the last picture to the end of sending (a stall that lasts to the end).
  bool Frozen(Clock::time_point now, double freeze_ms) const {
    const Clock::time_point since = last_picture != Clock::time_point{} ? last_picture : steady_from;
    return since != Clock::time_point{} && now > since &&
           std::chrono::duration<double, std::milli>(now - since).count() > freeze_ms;
  }
  // A picture came at `now`.
  void NotePicture(Clock::time_point now, double freeze_ms) {
    if (Frozen(now, freeze_ms)) ++freezes;
    NoteGap(now);
    last_picture = now;
  }
  // The end of sending.
  void NoteEnd(Clock::time_point now, double freeze_ms) {
    if (Frozen(now, freeze_ms)) ++freezes;
    NoteGap(now);
  }
  std::FILE* output = nullptr;
  bool keep_last = false;
  std::vector<uint8_t> last;  // the newest received picture, for the snapshot
};
extern Receiver receiver;

// A gap between two received pictures longer than this counts as a freeze.
extern double freeze_gap_ms;

// Hook point 5 shows every packet the sending end sends, whichever road it takes.
extern std::atomic<uint64_t> sent_bytes;
// Hook point 3 shows every picture the sending encoder codes: sent pictures that never get there were dropped
// before the encoder (while it is made anew, say), not on the road.
extern std::atomic<uint32_t> coded_pictures;

// The hook of the receiving decoder's output pictures.
int32_t OVX_V_CALL OnDecoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data);
// The hook of the sending encoder's packets.
int32_t OVX_V_CALL OnSent(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data);
// The hook of the sending encoder's coded pictures.
int32_t OVX_V_CALL OnCoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data);

// The value below which p percent of the values lie; 0 for none.
double Percentile(std::vector<double> values, double p);

}  // namespace call
