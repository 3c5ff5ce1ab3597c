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
// A row further ahead has filed LCUs right of that area, and their positions come first in its chains. The
// lookup never walks them: every position it reads counts toward its 200. It steps over the positions of
// one such LCU at a time (the row keeps where each LCU's positions begin, and each position how far back the
// first of its key in its LCU lies), so what it reads past the 200 is one position for each LCU of a row it may
// not see yet. Counting those toward the 200 instead would make what a lookup finds, and so the stream,
// depend on how far the other rows had got.
//
// Threads: a row's store is written only by the worker coding that row. Rows below read it without a lock:
// a position, and where its LCU begins, are written before the key's chain head that publishes it
// (release/acquire on the head), and neither is changed within a picture. Stores are emptied by bumping the
// picture generation that every chain head and LCU start carries, so a new picture clears nothing.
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

  // The most LCU columns of a picture (8192 pixels).
  static constexpr int kMaxColumns = 128;

  struct Entry {
    HashPos pos;
    // How many entries back the first of its key in its LCU lies << kFirstShift | (index of the next older + 1),
    // 0: none.
    uint32_t link;
  };
  struct Row {
    uint32_t* head = nullptr;  // per key: generation << kGenerationShift | (index of the newest + 1)
    Entry* entry = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;       // of the row's generation; only the row's worker touches it
    uint32_t generation = 0;  // of the picture the row last filed in
    int lcu_column = -1;      // the LCU filing now, and the row's count when it began
    uint32_t lcu_first = 0;
    // Per LCU column: generation << kGenerationShift | the index its positions begin at. Set for every
    // column up to the one filing, before its first position; columns not reached yet hold an older generation.
    uint32_t column_start[kMaxColumns] = {};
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
  // LCUs that filed them, at most kHashBucketSlots of them; `visit` returns true to stop. Returns how many
  // positions it read, the ones it stepped over included.
  template <typename F>
  uint32_t Scan(int row, int column, int key, F visit) const;

  int rows() const { return rows_; }
  uint32_t Count(int row) const { return row_[row].generation == generation_ ? row_[row].count : 0; }

 private:
  static constexpr int kGenerationShift = 20;
  static constexpr int kFirstShift = 20;  // 12 bits: an LCU files at most kLcuBlocks positions
  static constexpr uint32_t kIndexMask = (1u << 20) - 1;
  static constexpr uint32_t kGenerations = 1u << (32 - kGenerationShift);
  static_assert(kLcuBlocks <= 1u << (32 - kFirstShift));

  // The index the positions of LCUs right of `last_column` begin at in `store`, or none while it has none.
  uint32_t EndOfColumn(const Row& store, int last_column) const;

  Row* row_ = nullptr;
  int rows_ = 0;
  int keys_ = 0;
  uint32_t lcu_capacity_ = kLcuBlocks;
  uint32_t generation_ = 0;
};

inline uint32_t BlockHashRows::EndOfColumn(const Row& store, int last_column) const {
  if (last_column + 1 >= kMaxColumns) return kIndexMask + 1;
  // Written by the row's worker only; the view here is read-only.
  auto& word = const_cast<uint32_t&>(store.column_start[last_column + 1]);
  const uint32_t start = std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
  return (start >> kGenerationShift) == generation_ ? (start & kIndexMask) : kIndexMask + 1;
}

template <typename F>
uint32_t BlockHashRows::Scan(int row, int column, int key, F visit) const {
  int seen = 0;
  uint32_t read = 0;
  for (int r = row; r >= 0; --r) {
    // Left of the LCU in its own row; k rows up, up to k columns to its right.
    const int last_column = r == row ? column - 1 : column + (row - r);
    if (last_column < 0) continue;
    const Row& store = row_[r];
    const uint32_t head = std::atomic_ref<uint32_t>(store.head[key]).load(std::memory_order_acquire);
    if ((head >> kGenerationShift) != generation_) continue;
    uint32_t i = head & kIndexMask;
    // The LCUs right of the area, newest first: one step over each one's positions of the key.
    for (const uint32_t end = EndOfColumn(store, last_column); i > end;) {
      const uint32_t newest = i - 1;
      const uint32_t first = newest - (store.entry[newest].link >> kFirstShift);
      i = store.entry[first].link & kIndexMask;
      read += first == newest ? 1 : 2;
    }
    for (; i != 0; i = store.entry[i - 1].link & kIndexMask) {
      ++read;
      if (visit(store.entry[i - 1].pos)) return read;
      if (++seen >= kHashBucketSlots) return read;
    }
  }
  return read;
}

}  // namespace ovx_h265e
