#pragma once
// How much a sender may resend: the resends of the last second stay within the bytes it sent for the first
// time in that second. A peer that loses a fifth of the packets asks for about a quarter of them again (some
// resends are lost as well, and some cross on the way), well below that; NACKs that name everything just
// sent, however often they come, get no more.
//
// No lock: the owner calls it under its own.
#include <array>
#include <cstdint>

namespace ovx_rtp {

class ResendBudget {
 public:
  static constexpr uint64_t kWindowMs = 1000;
  static constexpr uint64_t kSlotMs = 100;
  static constexpr uint64_t kSharePercent = 100;
  // A stream that sends little may still resend a few full packets in a window.
  static constexpr uint64_t kFloorBytes = 6000;

  // A packet that left for the first time.
  void NoteSent(uint64_t now_ms, uint32_t bytes) { SlotAt(now_ms).sent += bytes; }

  // True, and counted, when `bytes` more of resends fit in the window; false leaves the window as it was.
  bool TakeResend(uint64_t now_ms, uint32_t bytes) {
    Slot& current = SlotAt(now_ms);
    uint64_t sent = 0, resent = 0;
    for (const Slot& s : slots_) {
      if (s.epoch + kSlots > current.epoch) {
        sent += s.sent;
        resent += s.resent;
      }
    }
    const uint64_t allowed = sent * kSharePercent / 100 > kFloorBytes ? sent * kSharePercent / 100 : kFloorBytes;
    if (resent + bytes > allowed) {
      ++refused_;
      return false;
    }
    current.resent += bytes;
    return true;
  }

  uint32_t refused() const { return refused_; }

 private:
  static constexpr uint64_t kSlots = kWindowMs / kSlotMs;
  struct Slot {
    uint64_t epoch = 0;  // now / kSlotMs of the slot's start
    uint64_t sent = 0, resent = 0;
  };

  // The slot of `now_ms`; slots older than the window, or from a clock that went back, start again empty.
  Slot& SlotAt(uint64_t now_ms) {
    const uint64_t epoch = now_ms / kSlotMs + kSlots;  // kept above kSlots so the window test never wraps
    if (epoch < last_epoch_) slots_.fill(Slot{});
    last_epoch_ = epoch;
    Slot& s = slots_[epoch % kSlots];
    if (s.epoch != epoch) s = Slot{epoch, 0, 0};
    return s;
  }

  std::array<Slot, kSlots> slots_{};
  uint64_t last_epoch_ = 0;
  uint32_t refused_ = 0;
};

}  // namespace ovx_rtp
