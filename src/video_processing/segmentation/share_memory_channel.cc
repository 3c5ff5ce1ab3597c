/*
 * Carries typed packets between processes through a ring in named shared memory. A ring's creator
 * sets its size and resets it; a peer opens the same names with capacity 0 and writes into it.
 * Writers take the write mutex and readers the read mutex, each moving its own position. An end
 * mark tells the reader where to jump back to the start after a wrap. Words found in shared memory
 * are checked against the mapping before they are used as offsets.
 */
#include "video_processing/segmentation/share_memory_channel.h"

#include <cstring>

namespace ovx_engine {
namespace {
// Byte offsets of four 32-bit words at the front of the mapping; the positions they hold count
// from the end of that header.
constexpr uint32_t kReadPos = 0, kWritePos = 4, kEndMark = 8, kCapacity = 12;
// Four bytes of payload length, then one byte of type.
constexpr uint32_t kRecordHeader = 5;
}  // namespace

ShareMemoryChannel::ShareMemoryChannel(std::string suffix, uint32_t capacity) : suffix_(std::move(suffix)) {
  Open(capacity);
}

ShareMemoryChannel::~ShareMemoryChannel() { Close(); }

// Capacity 0 makes one try at an existing ring; another value creates one, pausing 10 ms after
// each failure. Close leaves attempts_ alone, so the limit covers the reopenings by WritePacket as
// well.
void ShareMemoryChannel::Open(uint32_t capacity) {
  // A creating open retries while the name is still held by a ring of an earlier helper run.
  while (attempts_ < kMaxOpenAttempts) {
    ++attempts_;
    const std::string name = MappingName(suffix_);
    bool created = false;
    if (capacity == 0) {
      memory_ = seg::SharedMemory::Open(name);
      if (memory_ == nullptr) return;
    } else {
      memory_ = seg::SharedMemory::Create(name, size_t{capacity} + kHeaderBytes);
      if (memory_ == nullptr) {
        seg::SleepMs(10);
        continue;
      }
      created = true;
    }
    read_mutex_ = seg::NamedMutex::OpenOrCreate("ZuRER_ShareMemory_Read" + suffix_);
    write_mutex_ = seg::NamedMutex::OpenOrCreate("ZuRER_ShareMemory_Write" + suffix_);
    // A ring without both locks or a full header is unusable, so everything is released again.
    if (read_mutex_ == nullptr || write_mutex_ == nullptr || memory_->size() < kHeaderBytes) {
      Close();
      return;
    }
    // Only the creator resets; an opener doing so would wipe packets still waiting.
    if (created) ResetRing(capacity);
    return;
  }
}

void ShareMemoryChannel::Close() {
  memory_.reset();
  read_mutex_.reset();
  write_mutex_.reset();
}

uint32_t ShareMemoryChannel::Load(uint32_t offset) const {
  uint32_t v;
  std::memcpy(&v, memory_->data() + offset, 4);
  return v;
}
void ShareMemoryChannel::Store(uint32_t offset, uint32_t value) { std::memcpy(memory_->data() + offset, &value, 4); }

void ShareMemoryChannel::ResetRing(uint32_t capacity) {
  Store(kReadPos, 0);
  Store(kWritePos, 0);
  Store(kEndMark, capacity);
  Store(kCapacity, capacity);
}

bool ShareMemoryChannel::WritePacket(uint8_t type, std::span<const uint8_t> payload) {
  // Bounds the payload so that its length plus 5 still fits in 32 bits. Empty payloads are
  // refused.
  if (payload.empty() || payload.size() > 0xFFFFFFFFu - kRecordHeader) return false;
  if (!is_open()) {
    Close();
    Open(0);
    if (!is_open()) return false;
  }
  const uint32_t length = static_cast<uint32_t>(payload.size());
  const uint64_t record = uint64_t{length} + kRecordHeader;
  seg::MutexGuard guard(*write_mutex_);
  const uint32_t head = Load(kReadPos), tail = Load(kWritePos), capacity = Load(kCapacity);
  // The header is the other process's word: it must describe this mapping before anything is written.
  if (uint64_t{capacity} + kHeaderBytes > memory_->size() || head > capacity || tail > capacity) return false;
  // A record must be smaller than the ring, as a completely filled ring would look empty.
  if (record >= capacity) return false;
  const uint32_t r = static_cast<uint32_t>(record);
  uint32_t at = tail, new_tail = 0;
  bool set_end = false;
  uint32_t end = 0;
  if (tail >= head) {
    // The record does not fit behind the tail, so it goes to the start. With capacity 100, head
    // 50, tail 90 and a 15-byte payload, r is 20: the end mark becomes 90 and the new tail 20. Had
    // r reached head, the ring would be refused as full.
    if (uint64_t{tail} + r > capacity) {
      if (r >= head) return false;  // full
      set_end = true;
      end = tail;
      at = 0;
      new_tail = r;
    } else if (tail + r == capacity) {
      if (head == 0) return false;  // the tail would land on the head
      new_tail = 0;
      set_end = true;
      end = capacity;
    } else {
      new_tail = tail + r;
    }
  } else {
    // After a wrap the free space ends at the head. Equality is refused too, because equal
    // positions mean empty.
    if (uint64_t{tail} + r >= head) return false;
    new_tail = tail + r;
  }
  uint8_t* data = memory_->data() + kHeaderBytes + at;
  std::memcpy(data, &length, 4);
  data[4] = type;
  std::memcpy(data + kRecordHeader, payload.data(), payload.size());
  // Moved only after the record is in place, since a reader does not hold the write mutex.
  Store(kWritePos, new_tail);
  if (set_end) Store(kEndMark, end);
  return true;
}

bool ShareMemoryChannel::ReadPacket(uint8_t& type, SharedDataPacket& payload) {
  if (!is_open()) return false;
  seg::MutexGuard guard(*read_mutex_);
  const uint32_t head = Load(kReadPos), tail = Load(kWritePos), end = Load(kEndMark), capacity = Load(kCapacity);
  const uint32_t mapped = static_cast<uint32_t>(memory_->size() - kHeaderBytes);
  // Drops whatever is queued and starts the ring afresh. The write mutex is taken while the read
  // mutex is held; WritePacket takes only the former, so the two cannot deadlock.
  auto reset = [&] {
    seg::MutexGuard writer(*write_mutex_);
    ResetRing(mapped);
    return false;
  };
  // This ring's size is ours; positions and lengths from the writer are checked against it.
  if (capacity != mapped || tail > capacity || end > capacity) return reset();
  if (head == tail) return false;
  // The end mark is set at or beyond the read position and restored once reached: a read position past it
  // would otherwise hold the ring shut for good.
  if (head > end) return reset();
  // The reader stands at the wrap point: it returns to 0 and reports nothing, and a packet waiting
  // there comes with the next call.
  if (head == end) {
    Store(kEndMark, capacity);
    Store(kReadPos, 0);
    return false;
  }
  if (uint64_t{head} + kRecordHeader > end) return reset();
  uint32_t length;
  std::memcpy(&length, memory_->data() + kHeaderBytes + head, 4);
  if (length > capacity) return reset();
  uint64_t next = uint64_t{head} + kRecordHeader + length;
  bool restore_end = false;
  // Unwrapped, the record must end by the tail; wrapped, by the end mark. With head 70, tail 20
  // and end 90, a length of 15 gives next 90, which fits, and the head then returns to 0.
  if ((head < tail && next > tail) || (head >= tail && next > end)) return reset();
  if (head >= tail && next == end) {
    next = 0;
    restore_end = true;
  }
  const uint8_t* record = memory_->data() + kHeaderBytes + head;
  type = record[4];
  // Copied out before the read position moves, because the writer may reuse the space from then
  // on.
  payload.assign(record + kRecordHeader, record + kRecordHeader + length);
  Store(kReadPos, static_cast<uint32_t>(next));
  if (restore_end) Store(kEndMark, capacity);
  return true;
}

bool ShareMemoryChannel::SendToPeer(const std::string& peer_suffix, uint8_t type, std::span<const uint8_t> payload) {
  // Opened for this one packet and closed on return.
  ShareMemoryChannel peer(peer_suffix, 0);
  return peer.is_open() && peer.WritePacket(type, payload);
}

// Clears the ring and both mutex names; a ring still using them would lose its names, so call it
// only once the former holder is gone.
void ShareMemoryChannel::RemoveStale(const std::string& suffix) {
  seg::SharedMemory::RemoveStale(MappingName(suffix));
  seg::SharedMemory::RemoveStale("ZuRER_ShareMemory_Read" + suffix);
  seg::SharedMemory::RemoveStale("ZuRER_ShareMemory_Write" + suffix);
}

bool ShareMemoryChannel::PeerExists(const std::string& peer_suffix) {
  return ShareMemoryChannel(peer_suffix, 0).is_open();
}

}  // namespace ovx_engine
