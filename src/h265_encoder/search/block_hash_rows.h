#pragma once
// The block-hash table of one block shape while rows of LCUs are coded side by side.
//
// Each LCU row files its blocks in a store of its own: per key, a chain of positions, newest first. A lookup
// made while LCU (row, col) is coded reads only the LCUs that the wavefront order has finished before that
// LCU started: the LCUs left of it in its own row and, k rows up, the columns up to col + k. That is exactly
// the area a block vector may point into, so a lookup visits the usable positions in the order a single
// worker's raster-order table would give them, whichever rows happen to be further ahead; and, as with a
// single worker's ring of 200, it looks at no more than the 200 newest positions it may see.
//
// Threads: a row's store is written only by the worker coding that row. Rows below read it without a lock:
// a position is written before the key's chain head that publishes it (release/acquire on the head), and
// positions are never changed within a picture. Stores are emptied by bumping the picture generation that
// every chain head carries, so a new picture clears nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

inline constexpr int kHashBucketSlots = 200;  // positions a lookup looks at, at most

struct HashPos {
  int16_t x;
  int16_t y;
  friend bool operator==(HashPos, HashPos) = default;
};

class BlockHashRows {
 public:
  // The most blocks an LCU can file in one table: an 8x8 block at every position of the LCU.
  static constexpr uint32_t kLcuBlocks = 64 * 64;

  struct Entry {
    HashPos pos;
    uint32_t link;  // column of the LCU that filed it << kColumnShift | (index of the next older + 1), 0: none
  };
  struct Row {
    uint32_t* head = nullptr;  // per key: generation << kGenerationShift | (index of the newest + 1)
    Entry* entry = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;       // of the row's generation; only the row's worker touches it
    uint32_t generation = 0;  // of the picture the row last filed in
    int lcu_column = -1;      // the LCU filing now, and the row's count when it began
    uint32_t lcu_first = 0;
  };

  // Bytes of the store of `rows` rows of `columns` LCUs and `keys` keys, when a row may hold
  // `entries_per_row` positions (see EntriesPerRow).
  static size_t BytesFor(int rows, int keys, uint32_t entries_per_row);
  // Positions a row keeps: every block of its LCUs, unless the whole store would pass `max_entries`. A row
  // that has used up its share files no more blocks in that picture, the same on every run.
  static uint32_t EntriesPerRow(int rows, int columns, size_t max_entries);
  // Positions one LCU may file: its part of the row's share, so that the rightmost LCUs of a large picture
  // file blocks too. Every block of the LCU whenever the row holds every block of its LCUs.
  static uint32_t EntriesPerLcu(uint32_t entries_per_row, int columns);
  // Lays the store out in `memory` (BytesFor bytes, zero-filled, aligned for 32-bit words).
  void Bind(void* memory, int rows, int keys, uint32_t entries_per_row, uint32_t entries_per_lcu = kLcuBlocks);

  // Starts a picture: every row is empty again.
  void NewPicture();
  // Files `pos` under `key` for the LCU at (row, column); called by the row's worker only.
  void Insert(int row, int column, int key, HashPos pos);
  // Visits the positions of `key` that the LCU at (row, column) may see, newest first in raster order of the
  // LCUs that filed them, at most kHashBucketSlots of them; `visit` returns true to stop.
  template <typename F>
  void Scan(int row, int column, int key, F visit) const;

  int rows() const { return rows_; }
  uint32_t Count(int row) const { return row_[row].generation == generation_ ? row_[row].count : 0; }

 private:
  static constexpr int kGenerationShift = 20;
  static constexpr int kColumnShift = 20;
  static constexpr uint32_t kIndexMask = (1u << 20) - 1;
  static constexpr uint32_t kGenerations = 1u << (32 - kGenerationShift);

  Row* row_ = nullptr;
  int rows_ = 0;
  int keys_ = 0;
  uint32_t lcu_capacity_ = kLcuBlocks;
  uint32_t generation_ = 0;
};

template <typename F>
void BlockHashRows::Scan(int row, int column, int key, F visit) const {
  int seen = 0;
  for (int r = row; r >= 0; --r) {
    // Left of the LCU in its own row; k rows up, up to k columns to its right.
    const int last_column = r == row ? column - 1 : column + (row - r);
    if (last_column < 0) continue;
    const Row& store = row_[r];
    const uint32_t head = std::atomic_ref<uint32_t>(store.head[key]).load(std::memory_order_acquire);
    if ((head >> kGenerationShift) != generation_) continue;
    for (uint32_t i = head & kIndexMask; i != 0;) {
      const Entry& e = store.entry[i - 1];
      if (static_cast<int>(e.link >> kColumnShift) <= last_column) {
        if (visit(e.pos)) return;
        if (++seen >= kHashBucketSlots) return;
      }
      i = e.link & kIndexMask;
    }
  }
}

}  // namespace ovx_h265e
