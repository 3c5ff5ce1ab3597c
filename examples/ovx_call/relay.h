#pragma once
// The relay of external send: packets of the sending end reach the receiving end after the delay, less the
// lost ones, on a thread of the application.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

#include "ovx/video_engine.h"

namespace call {

struct Packet {
  std::chrono::steady_clock::time_point due;
  std::vector<uint8_t> bytes;
  bool rtcp;
  OVX_V_HANDLE target;
};
struct Relay {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Packet> queue;
  std::mt19937 random;
  double loss = 0;
  uint32_t delay_ms = 0;
  bool stop = false;
  OVX_V_HANDLE forward_target = nullptr;   // the decoder of the receiving end
  OVX_V_HANDLE backward_target = nullptr;  // the decoder of the sending end (RTCP feedback)
};
extern Relay relay;

// The packet callbacks of the two directions: each queues its packet for the other end.
int32_t OVX_V_CALL OnForwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t);
int32_t OVX_V_CALL OnBackwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t);

// The relay's thread: hands every queued packet to its target when it is due, until relay.stop.
void RunRelay();

}  // namespace call
