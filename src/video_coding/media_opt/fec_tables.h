#pragma once
// The FEC tables of the loss protection methods. They are computed once from a binomial loss model: a group
// of k media packets with m repair packets survives when at most m of its k + m packets are lost, and the
// table gives the smallest m whose residual loss stays below a target that tightens with the burst length to
// protect. A handful of entries that peers have long been tuned against are pinned to their known values.
#include <cstdint>

namespace ovx_engine {

struct FecEntry {
  uint8_t media_packets = 0;  // target media packet count of the group
  uint8_t factor = 0;         // protection factor, 1/255 units
  uint8_t third = 0;          // residual loss byte, or frames per group in the multi-frame tables
};

constexpr int kFecMaxLossByte = 128;
constexpr int kFec0MinFrameKbit = 1;
constexpr int kFec0MaxFrameKbit = 70;
constexpr int kFec1Classes = 66;  // frame size 3..198 kbit in steps of 3
constexpr int kMinContilos = 2;
constexpr int kMaxContilos = 5;
constexpr int kNackFecRows = 50;

// Family 0: [contilos 2..5][frame size 1..70 kbit][loss byte 0..128].
FecEntry Fec0Entry(int contilos, int frame_kbit, int loss_byte);
// Family 1: [frame-size class 0..65][contilos 2..5][loss byte / 3]; frames 1 (one-frame), 2 or 3 per group.
FecEntry Fec1Entry(int frames_per_group, int size_class, int contilos, int loss_index);
// NACK and FEC: [kbit-per-frame class 0..49][loss byte 0..128] -> protection factor.
uint8_t NackFecFactor(int row, int loss_byte);
// Round-trip scale for 0..99 ms, in 1/4096 units.
uint16_t RttScale(uint32_t rtt_ms);

}  // namespace ovx_engine
