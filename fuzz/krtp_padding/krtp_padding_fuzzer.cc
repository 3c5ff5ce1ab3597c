// The KRTP channel's padding-data trailer, both ways. A packet the channel sends must read back, on a
// decoder channel's store, as the slots that were due in it; and whatever bytes arrive as a received packet,
// the store takes them within their bounds, a refused trailer changes nothing, and every change callback
// reports the slot as it stands.
//
// Input: the bytes are the received packet. The same bytes, read from the back, also choose the sender's
// slots, padding switch and key-frame flag, the header and payload of the packet it pads, and the room
// behind it. The sent packet is read first, so that the received one meets a store that holds data.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "video_engine/krtp/krtp_packet.h"

namespace {

using ovx_engine::kPaddingIds;
using ovx_engine::kPaddingMaxBytes;
using ovx_engine::PaddingStore;

struct Slots {
  std::array<std::array<uint8_t, kPaddingMaxBytes>, kPaddingIds> bytes{};
  std::array<uint32_t, kPaddingIds> length{};

  bool operator==(const Slots& other) const {
    for (uint32_t id = 1; id < kPaddingIds; ++id) {
      if (length[id] != other.length[id] || std::memcmp(bytes[id].data(), other.bytes[id].data(), length[id]) != 0) {
        return false;
      }
    }
    return true;
  }
  uint32_t Differences(const Slots& other) const {
    uint32_t n = 0;
    for (uint32_t id = 1; id < kPaddingIds; ++id) {
      n += length[id] != other.length[id] || std::memcmp(bytes[id].data(), other.bytes[id].data(), length[id]) != 0;
    }
    return n;
  }
};

Slots Snapshot(const PaddingStore& store) {
  Slots s;
  for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) {
    std::array<uint8_t, kPaddingMaxBytes> copy{};
    const std::span<const uint8_t> held = store.Get(id, copy);
    s.length[id] = static_cast<uint32_t>(held.size());
    std::memcpy(s.bytes[id].data(), held.data(), held.size());
  }
  return s;
}

// Checks every call against the store it watches: the id and length in range, the bytes those the slot
// now holds.
class Watcher : public ovx_engine::PaddingDataChangeNotifyCallback {
 public:
  explicit Watcher(const PaddingStore& store) : store_(store) {}
  void PaddingDataChangeNotify(int32_t id, const uint8_t* data, uint32_t length) override {
    if (id < 1 || id >= static_cast<int32_t>(kPaddingIds) || length > kPaddingMaxBytes || data == nullptr) {
      __builtin_trap();
    }
    std::array<uint8_t, kPaddingMaxBytes> copy{};
    const std::span<const uint8_t> held = store_.Get(id, copy);
    if (held.size() != length || std::memcmp(held.data(), data, length) != 0) __builtin_trap();
    ++calls;
  }
  uint32_t calls = 0;

 private:
  const PaddingStore& store_;
};

// An RTP header the stack could have written (fixed part, CSRCs, a one-byte extension block), then payload.
std::vector<uint8_t> SentPacket(FuzzedDataProvider& in) {
  const uint8_t csrcs = in.ConsumeIntegralInRange<uint8_t>(0, 15);
  const bool extension = in.ConsumeBool();
  const uint8_t words = extension ? in.ConsumeIntegralInRange<uint8_t>(0, 8) : 0;
  const uint16_t payload = in.ConsumeIntegralInRange<uint16_t>(0, 1500);
  std::vector<uint8_t> p(12 + 4u * csrcs + (extension ? 4u + 4u * words : 0u), 0);
  p[0] = static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | csrcs);
  p[1] = in.ConsumeIntegral<uint8_t>();
  for (size_t i = 2; i < p.size(); ++i) p[i] = in.ConsumeIntegral<uint8_t>();
  if (extension) {
    const size_t block = 12 + 4u * csrcs;
    p[block] = 0xBE;
    p[block + 1] = 0xDE;
    p[block + 2] = 0;
    p[block + 3] = words;
  }
  for (uint16_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(i * 13 + 5));
  // Sometimes padded already (the channel must then leave it alone).
  if (in.ConsumeIntegral<uint8_t>() < 16) {
    const uint8_t padding = in.ConsumeIntegralInRange<uint8_t>(1, 4);
    p.insert(p.end(), padding - 1, 0);
    p.push_back(padding);
    p[0] |= 0x20;
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  PaddingStore sender(1, 0);
  Slots set;
  for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) {
    if (!in.ConsumeBool()) continue;
    const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, kPaddingMaxBytes);
    for (uint32_t i = 0; i < n; ++i) set.bytes[id][i] = in.ConsumeIntegral<uint8_t>();
    set.length[id] = n;
    if (sender.SetPaddingData(id, set.bytes[id].data(), n) != 0) __builtin_trap();
  }
  const bool switch_on = in.ConsumeIntegral<uint8_t>() >= 16;
  sender.SetPaddingSwitch(switch_on ? in.ConsumeIntegralInRange<uint32_t>(1, 255) : in.ConsumeIntegral<uint8_t>() << 8);
  const bool key_frame = in.ConsumeBool();
  // The slots the sent packet should carry: id 1 only in key-frame packets.
  Slots due = set;
  if (!key_frame) due.length[ovx_engine::kPaddingStreamId] = 0;
  uint32_t trailer = 3;
  bool any_due = false;
  for (uint32_t id = 1; id < kPaddingIds; ++id) {
    if (due.length[id] != 0) {
      trailer += 1 + due.length[id];
      any_due = true;
    }
  }

  const std::vector<uint8_t> base = SentPacket(in);
  const uint32_t length = static_cast<uint32_t>(base.size());
  const uint32_t capacity = in.ConsumeBool() ? ovx_engine::kKrtpMaxPacketBytes
                                             : length + in.ConsumeIntegralInRange<uint32_t>(0, 3 + 15 * 16 + 4);
  if (capacity >= length) {
    // Exactly `capacity` bytes, so that a write past the room is caught.
    std::vector<uint8_t> out(capacity);
    std::memcpy(out.data(), base.data(), length);
    const uint32_t sent = sender.AddPaddingData(out.data(), length, capacity, key_frame);
    const bool fits = length + trailer <= capacity;
    if (switch_on && any_due && fits && !(base[0] & 0x20)) {
      if (sent != length + trailer || out[0] != (base[0] | 0x20)) __builtin_trap();
      if (std::memcmp(out.data() + 1, base.data() + 1, length - 1) != 0) __builtin_trap();
      const std::span<const uint8_t> packet(out.data(), sent);
      if (ovx_engine::RtpHeaderBytes(packet) != ovx_engine::RtpHeaderBytes(base)) __builtin_trap();

      // Read back on a decoder channel's store: what was sent is what was due, and each changed slot is
      // reported once; the same packet again changes nothing.
      PaddingStore receiver(2, 1);
      Watcher watcher(receiver);
      for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) receiver.SetChangeCallback(id, &watcher);
      if (!ovx_engine::ParseRTPPadding(packet, receiver)) __builtin_trap();
      if (!(Snapshot(receiver) == due) || watcher.calls != due.Differences(Slots{})) __builtin_trap();
      ovx_engine::ParseRTPPadding(packet, receiver);
      if (watcher.calls != due.Differences(Slots{})) __builtin_trap();
      for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) receiver.SetChangeCallback(id, nullptr);
    } else if (sent != length || std::memcmp(out.data(), base.data(), length) != 0) {
      __builtin_trap();
    }
  }

  // The input as a received packet, on a store that holds the sender's slots.
  PaddingStore receiver(3, 1);
  for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) {
    receiver.SetPaddingData(id, set.bytes[id].data(), set.length[id]);
  }
  Watcher watcher(receiver);
  for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) receiver.SetChangeCallback(id, &watcher);
  const Slots before = Snapshot(receiver);
  const std::span<const uint8_t> packet(data, size);
  const bool read = ovx_engine::ParseRTPPadding(packet, receiver);
  const Slots after = Snapshot(receiver);
  const bool padded = size > 0 && (data[0] & 0x20) != 0;
  // Nothing read: every slot emptied, each change reported once; a refused trailer changes nothing. A trailer
  // may name an id twice, each element stored in turn, so a read reports a slot once per change it went through.
  if (!padded && (!(after == Slots{}) || watcher.calls != before.Differences(after))) __builtin_trap();
  if (padded && !read && (!(after == before) || watcher.calls != 0)) __builtin_trap();
  if (read && watcher.calls < before.Differences(after)) __builtin_trap();
  if (read) {
    // A trailer read lies behind the header, marker first.
    const uint32_t header = ovx_engine::RtpHeaderBytes(packet);
    const uint32_t count = data[size - 1];
    if (!padded || header == 0 || count < 3 || count > size - header) __builtin_trap();
    if (data[size - count] != 0xBE || data[size - count + 1] != 0xDE) __builtin_trap();
  }
  for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) receiver.SetChangeCallback(id, nullptr);
  return 0;
}
