#pragma once
// What the KRTP channel adds to the packets the stack writes, and reads back from received ones: the
// service-stream-id element of key-frame packets (RFC 8285, one-byte form) and the padding-data trailer, a
// short list of id/value elements carried as RTP padding (RFC 3550 5.1) behind the payload.
//
// Trailer: 0xBE 0xDE, then per element one byte id * 16 + n and the n data bytes (id 1 to 15, n 1 to 15;
// the low nibble is the length itself), then the padding count, which counts every trailer byte.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/mutex.h"

namespace ovx_engine {

inline constexpr uint32_t kKrtpMaxPacketBytes = 1500;
inline constexpr uint32_t kPaddingIds = 16;  // ids 1 to 15; 0 is not used
inline constexpr uint32_t kPaddingMaxBytes = 15;
// The element that carries the service stream id: one header byte declaring 11 data bytes, the 64-bit id
// most significant byte first, then three zero bytes.
inline constexpr uint32_t kStreamIdElementBytes = 12;
inline constexpr uint8_t kStreamIdElementLength = 10;  // the element's length field: eleven bytes follow
// Padding ids in use: the service stream id in key-frame packets, and the one-byte stream type.
inline constexpr int32_t kPaddingStreamId = 1;
inline constexpr int32_t kPaddingStreamType = 2;

// The byte length of the fixed header, CSRCs and header-extension block of an RTP packet; 0 when the
// packet is too short for what its header declares.
uint32_t RtpHeaderBytes(std::span<const uint8_t> packet);

// Writes `packet` into `out` with the service-stream-id element added to its one-byte extension block (a
// block is made when the packet has none). Answers the new length, or 0 when the packet cannot take the
// element: another extension profile, a malformed header, or a result over `out`'s size.
uint32_t InsertStreamIdElement(std::span<const uint8_t> packet, uint8_t extension_id, uint64_t stream_id,
                               std::span<uint8_t> out);

// Told when the padding data of an id changes: the id, the slot's bytes and their length (0 when the slot was
// emptied; the bytes then read zero).
class PaddingDataChangeNotifyCallback {
 public:
  virtual void PaddingDataChangeNotify(int32_t id, const uint8_t* data, uint32_t length) = 0;

 protected:
  virtual ~PaddingDataChangeNotifyCallback() = default;
};

// The padding slots of a channel, under their own lock. A change callback of an id runs after the slot
// changed, outside the lock; removing it waits for a call that is running.
class PaddingStore {
 public:
  // `trace_id` and `channel_type` (0 encoder, 1 decoder channel) name the channel in the log.
  explicit PaddingStore(int32_t trace_id = -1, int32_t channel_type = 0)
      : trace_id_(trace_id), channel_type_(channel_type) {}

  // 0, or -1 for an id outside 1 to 15, a length over 15 or missing data. Setting what a slot holds already
  // changes nothing and calls no callback; length 0 empties the slot.
  int32_t SetPaddingData(int32_t id, const uint8_t* data, uint32_t length);
  std::span<const uint8_t> Get(int32_t id, std::array<uint8_t, kPaddingMaxBytes>& copy) const;
  // The trailer goes out only while the switch is on (its low byte nonzero).
  void SetPaddingSwitch(uint32_t value);
  bool switch_on() const;
  // Ids 1 to 15 only (-1 otherwise); null removes the callback.
  int32_t SetChangeCallback(int32_t id, PaddingDataChangeNotifyCallback* callback);

  // Appends the trailer to packet[0, length) when the switch is on and some slot is due (id 1 only in
  // key-frame packets); answers the new length. A packet that already has padding, or whose trailer would
  // not fit `capacity`, is left as it is.
  uint32_t AddPaddingData(uint8_t* packet, uint32_t length, uint32_t capacity, bool key_frame) const;

  int32_t trace_id() const { return trace_id_; }

 private:
  struct Slot {
    std::array<uint8_t, kPaddingMaxBytes> bytes{};
    uint32_t length = 0;
  };
  const int32_t trace_id_;
  const int32_t channel_type_;
  mutable ovx_engine::Mutex lock_;
  std::array<Slot, kPaddingIds> slots_{};
  std::array<CallbackSlot<PaddingDataChangeNotifyCallback>, kPaddingIds> callbacks_;
  uint8_t switch_ = 0;
};

// Reads the padding trailer of a received RTP packet into `store`: every id it carries is set, every other
// id cleared. A trailer that does not fit the payload, or lacks its marker, is logged and changes nothing.
// Answers whether a trailer was read.
bool ParseRTPPadding(std::span<const uint8_t> packet, PaddingStore& store);

}  // namespace ovx_engine
