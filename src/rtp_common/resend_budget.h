#pragma once
// How much a sender may resend: a share of the bytes it first sent over the last second, set by what the
// peer's receiver reports say about our stream. Their fraction lost follows the link, not the repair (a
// packet that only arrived when resent still counts as lost), and a peer at a fifth lost asks for about a
// quarter again (some resends are lost as well, and some cross on the way); while reports come, the share is
// three times the highest recent loss plus a margin, and never below half, so even a peer that counts
// repaired packets as received keeps its repair. In the first seconds of a stream (its first key frame,
// before the reports come) all of it may go again. After that, NACKs from someone who sends no report about
// our stream, or whose reports stopped, get nothing, however often they come and whatever they name. An
// MCU's own NACK comes without a report about our stream (its receiver report may be empty): it is held to the
// share of the start, all of what was first sent, whatever the reports say.
//
// No lock: the owner calls it under its own.
#include <algorithm>
#include <array>
#include <cstdint>

namespace ovx_rtp {

class ResendBudget {
 public:
  // Who asks: a peer whose reports about our stream set its share, or an MCU through its own NACK.
  enum class Asker { kPeer, kMcu };

  static constexpr uint64_t kWindowMs = 1000;
  static constexpr uint64_t kSlotMs = 100;
  // While reports come, resends may reach this many times the reported loss plus the margin, in percent of
  // the first sends, and never less than kReportedPercent.
  static constexpr uint64_t kLossFactor = 3;
  static constexpr uint64_t kMarginPercent = 10;
  static constexpr uint64_t kReportedPercent = 50;
  // The loss counted is the highest of the reports of this long.
  static constexpr uint64_t kLossMemoryMs = 4000;
  // Reports older than this no longer open the budget.
  static constexpr uint64_t kReportFreshMs = 5000;
  // The start of a stream: this long from the first send.
  static constexpr uint64_t kStartMs = 4000;
  static constexpr uint64_t kStartPercent = 100;
  // While reports come (or at the start), a stream that sends little may still resend a few full packets.
  static constexpr uint64_t kFloorBytes = 6000;

  // A stream that sent nothing for this long starts again when it resumes: the peer may have stopped
  // reporting on it meanwhile, and its first key frame needs repair before the next report comes.
  static constexpr uint64_t kResumeGapMs = kReportFreshMs;

  // A packet that left for the first time.
  void NoteSent(uint64_t now_ms, uint32_t bytes) {
    // So does a stream whose clock went back: until the next report, nothing else would open the budget.
    if (!started_ || now_ms < last_sent_ms_ || now_ms - last_sent_ms_ >= kResumeGapMs) start_ms_ = now_ms;
    started_ = true;
    last_sent_ms_ = now_ms;
    SlotAt(now_ms).sent += bytes;
  }

  // A receiver report block about our stream: its fraction lost (0 to 255).
  void NoteReport(uint64_t now_ms, uint8_t fraction_lost) {
    if (!have_report_ || fraction_lost >= held_fraction_ || now_ms < held_since_ms_ ||
        now_ms - held_since_ms_ > kLossMemoryMs) {
      held_fraction_ = fraction_lost;
      held_since_ms_ = now_ms;
    }
    have_report_ = true;
    last_report_ms_ = now_ms;
  }

  // How many bytes of resends the window around `now_ms` allows.
  uint64_t Allowed(uint64_t now_ms, Asker asker = Asker::kPeer) {
    const Slot& current = SlotAt(now_ms);
    uint64_t sent = 0;
    for (const Slot& s : slots_)
      if (s.epoch + kSlots > current.epoch) sent += s.sent;
    // A clock that went back ends the start until the next send starts it again (a 32-bit millisecond clock
    // wraps after 49 days).
    const bool start = !started_ || (now_ms >= start_ms_ && now_ms - start_ms_ <= kStartMs);
    const bool reports = have_report_ && now_ms >= last_report_ms_ && now_ms - last_report_ms_ <= kReportFreshMs;
    if (asker == Asker::kMcu) return std::max(sent * kStartPercent / 100, kFloorBytes);
    if (!start && !reports) return 0;
    uint64_t percent = start ? kStartPercent : 0;
    if (reports) {
      const uint64_t by_loss = kLossFactor * held_fraction_ * 100 / 255 + kMarginPercent;
      percent = std::max(percent, std::clamp<uint64_t>(by_loss, kReportedPercent, 100));
    }
    return std::max(sent * percent / 100, kFloorBytes);
  }

  // True when `bytes` more of resends fit in the window; nothing is taken, but a request without room
  // counts as refused.
  bool HasRoom(uint64_t now_ms, uint32_t bytes, Asker asker = Asker::kPeer) {
    if (Resent(now_ms) + bytes <= Allowed(now_ms, asker)) return true;
    ++refused_;
    return false;
  }

  // True, and counted, when `bytes` more of resends fit in the window; false leaves the window as it was.
  bool TakeResend(uint64_t now_ms, uint32_t bytes, Asker asker = Asker::kPeer) {
    if (!HasRoom(now_ms, bytes, asker)) return false;
    SlotAt(now_ms).resent += bytes;
    return true;
  }

  uint32_t refused() const { return refused_; }

 private:
  static constexpr uint64_t kSlots = kWindowMs / kSlotMs;
  struct Slot {
    uint64_t epoch = 0;  // now / kSlotMs of the slot's start
    uint64_t sent = 0, resent = 0;
  };

  uint64_t Resent(uint64_t now_ms) {
    const Slot& current = SlotAt(now_ms);
    uint64_t resent = 0;
    for (const Slot& s : slots_)
      if (s.epoch + kSlots > current.epoch) resent += s.resent;
    return resent;
  }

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
  bool started_ = false, have_report_ = false;
  uint64_t start_ms_ = 0, last_sent_ms_ = 0, last_report_ms_ = 0, held_since_ms_ = 0;
  uint8_t held_fraction_ = 0;
};

}  // namespace ovx_rtp
