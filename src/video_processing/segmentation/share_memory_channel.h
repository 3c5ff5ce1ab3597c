#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "video_processing/segmentation/ipc.h"

namespace ovx_engine {

// The reader's receiving buffer: the payload of one record, grown to fit.
using SharedDataPacket = std::vector<uint8_t>;

// One direction of the segmentation helper exchange: a ring of records in named shared memory, guarded
// by a read mutex and a write mutex. The reader creates the ring, the writer opens it. Layout, all 32-bit
// little-endian: read position, write position, end mark (where data stops before a wrap; the capacity
// while none is pending), capacity, then the data area. A record is a 4-byte payload length, a type byte
// and the payload, packed without alignment.
class ShareMemoryChannel {
 public:
  static constexpr uint32_t kHeaderBytes = 16;
  static constexpr int kMaxOpenAttempts = 11;

  // capacity 0 opens an existing ring; otherwise a new ring with that data area is created.
  ShareMemoryChannel(std::string suffix, uint32_t capacity);
  ~ShareMemoryChannel();
  ShareMemoryChannel(const ShareMemoryChannel&) = delete;
  ShareMemoryChannel& operator=(const ShareMemoryChannel&) = delete;

  bool is_open() const { return memory_ != nullptr; }
  int open_attempts() const { return attempts_; }

  // Appends one record; false when the ring is full, the record could never fit, or the ring is unusable.
  bool WritePacket(uint8_t type, std::span<const uint8_t> payload);

  // Takes the next record: its type, and the payload in `payload` (resized). False when there is none. A
  // read that meets the end mark only moves back to the start of the ring and also returns false. A ring
  // whose positions or lengths are impossible is emptied.
  bool ReadPacket(uint8_t& type, SharedDataPacket& payload);

  // Opens the peer's ring for one message, as the protocol does for every message.
  static bool SendToPeer(const std::string& peer_suffix, uint8_t type, std::span<const uint8_t> payload);
  static bool PeerExists(const std::string& peer_suffix);

  // Clears the names of a ring whose creator died without closing it.
  static void RemoveStale(const std::string& suffix);

  static std::string MappingName(const std::string& suffix) { return "ZuRER_ShareMemory" + suffix; }

 private:
  void Open(uint32_t capacity);
  void Close();
  uint32_t Load(uint32_t offset) const;
  void Store(uint32_t offset, uint32_t value);
  void ResetRing(uint32_t capacity);

  std::string suffix_;
  std::unique_ptr<seg::SharedMemory> memory_;
  std::unique_ptr<seg::NamedMutex> read_mutex_;
  std::unique_ptr<seg::NamedMutex> write_mutex_;
  int attempts_ = 0;
};

}  // namespace ovx_engine
