#pragma once
// Small rules the jitter buffer's files share: sequence and time stamp order, and its timing constants.
#include <cstdint>

#include "krtp/rtp/raw_packet.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp::jb {

inline constexpr uint64_t kProcessPeriodMs = 2;
inline constexpr uint64_t kNotReceivedGapMs = 200;
inline constexpr uint32_t kMinHistoryFrames = 3;
// A peer's FEC records can claim any span; the history kept for them is held to this many frames.
inline constexpr uint32_t kMaxGroupSpan = 16;
inline constexpr uint64_t kStatisticsPeriodMs = 1000;

inline bool IsNextSeq(uint16_t a, uint16_t b) { return b == static_cast<uint16_t>(a + 1); }
inline bool SeqNewer16(uint16_t a, uint16_t b) { return SeqDiff16(a, b) > 0; }
inline bool TsNewer(uint32_t a, uint32_t b) { return SeqDiff32(a, b) > 0; }
inline bool InSeqRange(uint16_t s, uint16_t first, uint16_t last) {
  return SeqDiff16(s, first) >= 0 && SeqDiff16(last, s) >= 0;
}
inline bool IsFecClass(const RtpPacket& packet) { return packet.isFec != 0 || packet.nalType == kNalSei; }

inline int32_t LimitIntervalByOkNum(int32_t interval, uint32_t okNum) {
  if (okNum == 0) return interval;
  const int32_t q = static_cast<int32_t>(1000 / okNum);
  return interval > 150 && q >= 1 && q <= 150 ? q : interval;
}

}  // namespace krtp::jb
