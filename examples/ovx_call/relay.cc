#include "relay.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace call {

using Clock = std::chrono::steady_clock;

Relay relay;

namespace {

// A packet's fate is drawn from its place in its direction's order sent; a lost one takes no room on the link.
void Enqueue(Direction& direction, int32_t type, const uint8_t* data, uint32_t length) {
  // What an end sends while the call is being set up, before the far end is known, has nowhere to go.
  if (direction.target == nullptr) return;
  std::lock_guard<std::mutex> guard(relay.lock);
  const uint64_t place = direction.sent++;
  if (ovx_link::DrawLoss(relay.seed, direction.number, place, relay.loss)) return;
  const Clock::time_point now = Clock::now();
  Clock::time_point left = now;
  if (direction.bottleneck.limited()) {
    const int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(now - relay.origin).count();
    const int64_t left_us = direction.bottleneck.Admit(now_us, length);
    if (left_us < 0) return;
    left = relay.origin + std::chrono::microseconds(left_us);
    if (type != 1) direction.media_waits_ms.push_back(std::chrono::duration<double, std::milli>(left - now).count());
  }
  relay.queue.push(Packet{left + std::chrono::milliseconds(relay.delay_ms), relay.order++,
                          std::vector<uint8_t>(data, data + length), type == 1, direction.target});
  relay.wake.notify_one();
}

}  // namespace

int32_t OVX_V_CALL OnForwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  Enqueue(relay.forward, type, data, length);
  return 0;
}
int32_t OVX_V_CALL OnBackwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  Enqueue(relay.backward, type, data, length);
  return 0;
}

void RunRelay() {
  std::unique_lock<std::mutex> guard(relay.lock);
  while (!relay.stop) {
    if (relay.queue.empty()) {
      relay.wake.wait_for(guard, std::chrono::milliseconds(20));
      continue;
    }
    const Clock::time_point due = relay.queue.top().due;
    if (Clock::now() < due) {
      relay.wake.wait_until(guard, due);
      continue;
    }
    Packet packet = std::move(const_cast<Packet&>(relay.queue.top()));
    relay.queue.pop();
    guard.unlock();
    // Called from the application's own thread, never from a callback.
    OVX_V_Decoder_InputPacket_MCU(packet.target, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size()),
                                  packet.rtcp ? 1 : 0);
    guard.lock();
  }
}

}  // namespace call
