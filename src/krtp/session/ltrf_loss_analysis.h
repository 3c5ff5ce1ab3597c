#pragma once
// Whether the sender should lean on long-term reference frames. The receiver marks, window by window,
// which packets arrived; the sender reads the pattern its peer reports, measures how the losses bunch
// together, and switches the references on when plain resends would not keep up.
#include <array>
#include <cstdint>

#include "krtp/base/krtp_base.h"

namespace krtp {

constexpr uint32_t kLossBitmapBytes = 300;
using LossBitmap = std::array<uint8_t, kLossBitmapBytes>;

// Packet k of a window is bit (6 - k % 15) of byte 2 (k / 15) for k % 15 < 7, else bit (14 - k % 15) of
// the byte after it; a set bit means received.
void MarkReceived(LossBitmap& bitmap, uint32_t offset);
bool IsMarkedReceived(const uint8_t* bitmap, uint32_t offset);

class LtrfLossAnalysis {
 public:
  static constexpr uint32_t kWindowPackets = 2249;
  static constexpr uint32_t kHistory = 120;

  explicit LtrfLossAnalysis(LogContext context) : context_(context) { Clear(); }

  // Receiver: the first packet, or the first after an SSRC change.
  void Start(uint16_t seq, uint32_t sendTime, uint64_t now);
  void Stop() { started_ = false; }
  bool started() const { return started_; }
  // `lateMs` is how long after its window a late packet still counts.
  void TrackPacket(uint16_t seq, uint32_t sendTime, uint64_t now, uint32_t lateMs);
  // The last closed window, once per 200 ms.
  bool TakeWindow(uint64_t now, uint16_t* begin, uint16_t* end, LossBitmap* bitmap);

  // Sender: the peer's pattern of one window. True when the decision changed.
  bool OnLossPattern(uint16_t begin, uint16_t end, const uint8_t* chunks, uint32_t length, uint64_t now,
                     uint32_t smoothedRtt, bool recentReport, uint32_t streamBitrate);
  void SetGroupSize(uint32_t groupSize) { groupSize_ = groupSize; }
  uint32_t useLtrf() const { return useLtrf_; }
  uint64_t useLtrfSetMs() const { return useLtrfSetMs_; }
  float avgLossRate() const { return avgLossRate_; }
  // The loss rate without long bursts, while it is fresh (2000 ms); negative when not.
  double adjustedLossRate(uint64_t now) const;

 private:
  void Clear();
  // Counts the windows whose bursts are long for their loss rate.
  uint32_t AnalyzeLostDistribution(uint16_t begin, uint16_t end, const uint8_t* bitmap, uint64_t now);
  void CalAvgLossRate(const uint8_t* received, uint32_t count, uint32_t longestRun);

  LogContext context_;
  bool started_ = false;
  uint16_t baseSeq_ = 0;
  uint16_t lastSeq_ = 0;
  uint64_t windowStartMs_ = 0;
  uint32_t lastSendTime_ = 0;
  LossBitmap curBitmap_{};
  LossBitmap prevBitmap_{};
  bool prevReady_ = false;
  uint16_t previousBase_ = 0;
  uint16_t previousLast_ = 0;
  uint64_t lastWindowTakenMs_ = 0;

  uint32_t groupSize_ = 0;
  std::array<uint16_t, kHistory> lost_{};
  std::array<uint16_t, kHistory> total_{};
  std::array<uint16_t, kHistory> longestRun_{};
  std::array<uint16_t, kHistory> worstLoss_{};
  float avgLossRate_ = 0;
  double adjustedLossRate_ = 0;
  uint64_t adjustedLossMs_ = 0;
  bool havePattern_ = false;
  uint16_t lastBegin_ = 0;
  uint16_t lastEnd_ = 0;
  uint32_t useLtrf_ = 0;
  uint64_t useLtrfSetMs_ = 0;
};

}  // namespace krtp
