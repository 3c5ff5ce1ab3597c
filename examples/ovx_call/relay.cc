#include "relay.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace call {

using Clock = std::chrono::steady_clock;

Relay relay;

namespace {

void Enqueue(OVX_V_HANDLE target, int32_t type, const uint8_t* data, uint32_t length) {
  // What an end sends while the call is being set up, before the far end is known, has nowhere to go.
  if (target == nullptr) return;
  std::lock_guard<std::mutex> guard(relay.lock);
  if (relay.loss > 0 && std::uniform_real_distribution<double>(0, 100)(relay.random) < relay.loss) return;
  relay.queue.push_back(Packet{Clock::now() + std::chrono::milliseconds(relay.delay_ms),
                               std::vector<uint8_t>(data, data + length), type == 1, target});
  relay.wake.notify_one();
}

}  // namespace

int32_t OVX_V_CALL OnForwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  Enqueue(relay.forward_target, type, data, length);
  return 0;
}
int32_t OVX_V_CALL OnBackwardPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  Enqueue(relay.backward_target, type, data, length);
  return 0;
}

void RunRelay() {
  std::unique_lock<std::mutex> guard(relay.lock);
  while (!relay.stop) {
    if (relay.queue.empty()) {
      relay.wake.wait_for(guard, std::chrono::milliseconds(20));
      continue;
    }
    Packet& next = relay.queue.front();
    if (Clock::now() < next.due) {
      relay.wake.wait_until(guard, next.due);
      continue;
    }
    Packet packet = std::move(next);
    relay.queue.pop_front();
    guard.unlock();
    // Called from the application's own thread, never from a callback.
    OVX_V_Decoder_InputPacket_MCU(packet.target, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size()),
                                  packet.rtcp ? 1 : 0);
    guard.lock();
  }
}

}  // namespace call
