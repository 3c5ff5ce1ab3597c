/*
 * Carries small values alongside RTP media in two ways: a stream id element in the header
 * extension, and a trailer of id-tagged entries written as RTP padding. A store of slots, guarded
 * by one lock, feeds both ends of the trailer: the sender appends the filled slots to outgoing
 * packets, and the parser writes what it reads from incoming ones back into a store, whose
 * callbacks report changes. On the send path the extension is inserted first and the trailer
 * appended last, since its count has to be the packet's final byte.
 */
#include "video_engine/krtp/krtp_packet.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "rtp_common/rtp_header.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kExtensionBit = 0x10;
// These two bytes serve twice: as the one-byte-header extension profile and as the start mark of
// the padding trailer.
constexpr uint8_t kMarker0 = 0xBE;
constexpr uint8_t kMarker1 = 0xDE;
// Marker and count: the smallest trailer.
constexpr uint32_t kTrailerOverhead = 3;
}  // namespace

// Zero stands for a packet that does not parse; no valid RTP header has that length, so callers
// can test for it.
uint32_t RtpHeaderBytes(std::span<const uint8_t> packet) {
  const std::optional<ovx_rtp::RtpHeader> header = ovx_rtp::ParseRtpHeader(packet);
  return header ? static_cast<uint32_t>(header->header_length) : 0;
}

// Returns the new packet length, or 0 if the packet is left unrewritten. The input and output
// buffers must not overlap, because the payload is copied from the input after the output has been
// written.
uint32_t InsertStreamIdElement(std::span<const uint8_t> packet, uint8_t extension_id, uint64_t stream_id,
                               std::span<uint8_t> out) {
  const std::optional<ovx_rtp::RtpHeader> parsed = ovx_rtp::ParseRtpHeader(packet);
  // In the one-byte form id 0 means padding and 15 is reserved, so 1 to 14 are usable.
  if (!parsed || extension_id == 0 || extension_id > 14) return 0;
  const bool has_block = parsed->has_extension;
  if (has_block && parsed->extension_profile != ovx_rtp::kOneByteExtensionProfile) return 0;
  const uint32_t fixed = static_cast<uint32_t>(ovx_rtp::kRtpFixedHeaderBytes) + 4u * parsed->csrc_count;
  const uint32_t header = static_cast<uint32_t>(parsed->header_length);
  // A packet without an extension block also needs the block's own four bytes, profile and word
  // count. With no CSRCs the element then starts at byte 16 and the payload at byte 28.
  const uint32_t added = kStreamIdElementBytes + (has_block ? 0 : 4);
  const uint32_t length = static_cast<uint32_t>(packet.size()) + added;
  if (length > out.size()) return 0;
  const uint32_t block_words = static_cast<uint32_t>(parsed->extension.size() / 4);
  const uint32_t new_words = block_words + kStreamIdElementBytes / 4;
  if (new_words > 0xFFFF) return 0;

  // Header and the old block as they are, the element at the block's end (RFC 8285 lets the zero padding of
  // the old elements stand between them), then the payload.
  std::memcpy(out.data(), packet.data(), header);
  uint8_t* at = out.data() + header;
  if (!has_block) {
    out[0] |= kExtensionBit;
    at[0] = kMarker0;
    at[1] = kMarker1;
    at += 4;
  }
  // The word count sits behind the fixed header and CSRCs whether the block is old or new, and
  // excludes the block's first four bytes: a one-word block becomes four words.
  out[fixed + 2] = static_cast<uint8_t>(new_words >> 8);
  out[fixed + 3] = static_cast<uint8_t>(new_words);
  at[0] = static_cast<uint8_t>(extension_id << 4 | kStreamIdElementLength);
  for (int i = 0; i < 8; ++i) at[1 + i] = static_cast<uint8_t>(stream_id >> (56 - 8 * i));
  // Three zero bytes bring the id byte and the eight value bytes to twelve, as extension blocks
  // are counted in whole 32-bit words.
  at[9] = at[10] = at[11] = 0;
  at += kStreamIdElementBytes;
  std::memcpy(at, packet.data() + header, packet.size() - header);
  return length;
}

// Length 0 empties the slot, and only then may the data be null. Storing the value a slot already
// holds returns early, so the callback runs on changes only.
int32_t PaddingStore::SetPaddingData(int32_t id, const uint8_t* data, uint32_t length) {
  if (id < 1 || id >= static_cast<int32_t>(kPaddingIds)) {
    VIE_LOG(kError, trace_id_, "padding id invalid");
    return -1;
  }
  if (length > kPaddingMaxBytes) {
    VIE_LOG(kError, trace_id_, "padding length invalid");
    return -1;
  }
  if (data == nullptr && length != 0) {
    VIE_LOG(kError, trace_id_, "padding data is NULL, length:%u", length);
    return -1;
  }
  // The callback gets this snapshot after the lock is released, so it can call back into the store
  // without deadlocking.
  std::array<uint8_t, kPaddingMaxBytes> copy{};
  {
    std::lock_guard lock(lock_);
    Slot& slot = slots_[id];
    if (slot.length == length && (length == 0 || std::memcmp(slot.bytes.data(), data, length) == 0)) return 0;
    slot.bytes.fill(0);
    if (length != 0) std::memcpy(slot.bytes.data(), data, length);
    slot.length = length;
    copy = slot.bytes;
  }
  if (length == 0) {
    VIE_LOG(kInfo, trace_id_, "padding id:%d length:0 reset channel type:%d", id, channel_type_);
  } else {
    VIE_LOG(kInfo, trace_id_, "padding id:%d length:%u last data:0x%02x channel type:%d", id, length, copy[length - 1],
            channel_type_);
  }
  // An emptied slot still shows its first byte (zero) to the callback.
  callbacks_[id].Invoke(
      [&](PaddingDataChangeNotifyCallback& callback) { callback.PaddingDataChangeNotify(id, copy.data(), length); });
  return 0;
}

// The returned span points into the caller's array, so it stays valid after the lock is gone but
// no longer than that array.
std::span<const uint8_t> PaddingStore::Get(int32_t id, std::array<uint8_t, kPaddingMaxBytes>& copy) const {
  if (id < 1 || id >= static_cast<int32_t>(kPaddingIds)) return {};
  std::lock_guard lock(lock_);
  copy = slots_[id].bytes;
  return std::span<const uint8_t>(copy.data(), slots_[id].length);
}

void PaddingStore::SetPaddingSwitch(uint32_t value) {
  std::lock_guard lock(lock_);
  switch_ = static_cast<uint8_t>(value);
}

bool PaddingStore::switch_on() const {
  std::lock_guard lock(lock_);
  return switch_ != 0;
}

int32_t PaddingStore::SetChangeCallback(int32_t id, PaddingDataChangeNotifyCallback* callback) {
  if (id < 1 || id >= static_cast<int32_t>(kPaddingIds)) return -1;
  callbacks_[id].Set(callback);
  return 0;
}

// Returns the packet's new length, unchanged if nothing was added. A packet already padded is left
// alone, since its last byte is its own padding count.
uint32_t PaddingStore::AddPaddingData(uint8_t* packet, uint32_t length, uint32_t capacity, bool key_frame) const {
  if (length < ovx_rtp::kRtpFixedHeaderBytes || (packet[0] & kPaddingBit)) return length;
  std::lock_guard lock(lock_);
  if (switch_ == 0) return length;
  // Starts with the two markers; the count byte is added later. A lone 8-byte stream id on a key
  // frame gives 2 + 9 = 11, so the packet grows by 12 and its last byte is 12.
  uint32_t total = 2;
  for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) {
    const Slot& slot = slots_[id];
    if (slot.length != 0 && (id != kPaddingStreamId || key_frame)) total += 1 + slot.length;
  }
  // Nothing due, or no room for all of it: the packet goes without a trailer.
  if (total == 2 || length + total + 1 > capacity) return length;
  uint8_t* at = packet + length;
  *at++ = kMarker0;
  *at++ = kMarker1;
  // Must choose the same slots as the sizing pass; the lock held over both keeps the lengths from
  // changing in between.
  for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) {
    const Slot& slot = slots_[id];
    if (slot.length == 0 || (id == kPaddingStreamId && !key_frame)) continue;
    *at++ = static_cast<uint8_t>(id << 4 | slot.length);
    std::memcpy(at, slot.bytes.data(), slot.length);
    at += slot.length;
  }
  *at = static_cast<uint8_t>(total + 1);
  packet[0] |= kPaddingBit;
  return length + total + 1;
}

// A malformed trailer returns false and leaves the store untouched, whereas a packet with no
// padding bit also returns false but empties the slots.
bool ParseRTPPadding(std::span<const uint8_t> packet, PaddingStore& store) {
  std::array<bool, kPaddingIds> seen{};
  bool read = false;
  if (!packet.empty() && (packet[0] & kPaddingBit)) {
    // The trailer lies inside the payload: it never reaches into the header.
    const uint32_t header = RtpHeaderBytes(packet);
    const uint32_t count = packet.back();
    if (header == 0 || count < kTrailerOverhead || count > packet.size() - header) {
      VIE_LOG(kError, store.trace_id(), "packet length invalid");
      return false;
    }
    const uint8_t* trailer = packet.data() + packet.size() - count;
    if (trailer[0] != kMarker0 || trailer[1] != kMarker1) {
      VIE_LOG(kError, store.trace_id(), "padding start flag invalid");
      return false;
    }
    const uint8_t* at = trailer + 2;
    uint32_t remaining = count - kTrailerOverhead;
    while (remaining > 0) {
      const int32_t id = at[0] >> 4;
      const uint32_t n = at[0] & 0x0F;
      // An entry running past the trailer ends the walk; entries before it stay stored and the
      // trailer still counts as read.
      if (remaining < n + 1) break;
      if (id != 0 && n != 0) {
        store.SetPaddingData(id, at + 1, n);
        seen[id] = true;
      }
      at += n + 1;
      remaining -= n + 1;
    }
    read = true;
  }
  // Each trailer is the full current state, so an id it did not carry is reset.
  for (int32_t id = 1; id < static_cast<int32_t>(kPaddingIds); ++id) {
    if (!seen[id]) store.SetPaddingData(id, nullptr, 0);
  }
  return read;
}

}  // namespace ovx_engine
