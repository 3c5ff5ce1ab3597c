#pragma once
// The relay of external send: packets of the sending end reach the receiving end after the delay, less the
// lost ones, on a thread of the application. Each direction may pass a bottleneck first: a link of a capacity
// that changes at given seconds of the call, behind a drop-tail queue.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <vector>

#include "link_model.h"
#include "ovx/video_engine.h"

namespace call {

struct Packet {
  std::chrono::steady_clock::time_point due;
  uint64_t order;  // ties of one due time leave in the order they came
  std::vector<uint8_t> bytes;
  bool rtcp;
  OVX_V_HANDLE target;
  bool operator>(const Packet& o) const { return due != o.due ? due > o.due : order > o.order; }
};
// One direction of the relay.
struct Direction {
  uint32_t number = 0;  // 0 forward (the media), 1 backward (the feedback): each draws its losses apart
  uint64_t sent = 0;    // the packets the direction was handed so far: the place of the next one
  ovx_link::Bottleneck bottleneck;
  std::vector<double> media_waits_ms;  // the time each media packet spent in the bottleneck's queue
  OVX_V_HANDLE target = nullptr;
};
struct Relay {
  std::mutex lock;
  std::condition_variable wake;
  std::priority_queue<Packet, std::vector<Packet>, std::greater<Packet>> queue;
  uint64_t order = 0;
  uint32_t seed = 0;
  double loss = 0;
  uint32_t delay_ms = 0;
  bool stop = false;
  // The time the call's capacity changes count from; set when the relay is made, and again as the first picture
  // is sent.
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  Direction forward{0};   // to the decoder of the receiving end
  Direction backward{1};  // to the decoder of the sending end (RTCP feedback)
};
extern Relay relay;

// The packet callbacks of the two directions: each queues its packet for the other end.
int32_t OVX_V_CALL OnForwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t);
int32_t OVX_V_CALL OnBackwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t);

// The relay's thread: hands every queued packet to its target when it is due, until relay.stop.
void RunRelay();

}  // namespace call
