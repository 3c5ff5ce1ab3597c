/*
 * Lays out the per-row position stores in one piece of memory and appends positions to per-key
 * chains without locks. The sizing functions and Bind must agree on the layout: row records, then
 * all chain heads, then all entries, each part rounded up alike. NewPicture has to run between
 * Bind and the first Insert, and never alongside an Insert or Scan, because the generation they
 * compare with is a plain field.
 */
#include "h265_encoder/search/block_hash_rows.h"

#include <algorithm>
#include <cstring>

namespace ovx_h265e {
namespace {

size_t RoundUp(size_t bytes) { return (bytes + 31) & ~size_t{31}; }

}  // namespace

size_t BlockHashRows::BytesFor(int rows, int keys, uint32_t entries_per_row) {
  const size_t r = static_cast<size_t>(rows);
  return RoundUp(r * sizeof(Row)) + r * RoundUp(static_cast<size_t>(keys) * sizeof(uint32_t)) +
         r * RoundUp(size_t{entries_per_row} * sizeof(Entry));
}

uint32_t BlockHashRows::EntriesPerRow(int rows, int columns, size_t max_entries) {
  const size_t full = static_cast<size_t>(columns) * kLcuBlocks;
  const size_t share = max_entries / static_cast<size_t>(std::max(rows, 1));
  // Heads and links hold index + 1 in 20 bits, hence the last limit. With 17 rows, 30 columns and
  // max_entries 1000000 the result is min(122880, 58823) = 58823, from which EntriesPerLcu gives
  // 1960.
  return static_cast<uint32_t>(std::min({full, share, size_t{kIndexMask}}));
}

uint32_t BlockHashRows::EntriesPerLcu(uint32_t entries_per_row, int columns) {
  return std::clamp<uint32_t>(entries_per_row / static_cast<uint32_t>(std::max(columns, 1)), 1, kLcuBlocks);
}

void BlockHashRows::Bind(void* memory, int rows, int keys, uint32_t entries_per_row, uint32_t entries_per_lcu) {
  auto* p = static_cast<uint8_t*>(memory);
  rows_ = rows;
  keys_ = keys;
  lcu_capacity_ = entries_per_lcu;
  row_ = reinterpret_cast<Row*>(p);
  p += RoundUp(static_cast<size_t>(rows) * sizeof(Row));
  for (int r = 0; r < rows; ++r) {
    row_[r] = Row{};
    row_[r].head = reinterpret_cast<uint32_t*>(p);
    p += RoundUp(static_cast<size_t>(keys) * sizeof(uint32_t));
  }
  for (int r = 0; r < rows; ++r) {
    row_[r].entry = reinterpret_cast<Entry*>(p);
    row_[r].capacity = entries_per_row;
    p += RoundUp(size_t{entries_per_row} * sizeof(Entry));
  }
  // Zeroed words carry generation 0, which no picture uses, since NewPicture counts from 1 to
  // 4095.
  generation_ = 0;
}

void BlockHashRows::NewPicture() {
  if (++generation_ == kGenerations) {
    // The generations have come round: heads of long-gone pictures could pass for current ones.
    for (int r = 0; r < rows_; ++r) {
      std::memset(row_[r].head, 0, static_cast<size_t>(keys_) * sizeof(uint32_t));
      std::memset(row_[r].column_start, 0, sizeof row_[r].column_start);
      row_[r].generation = 0;
    }
    generation_ = 1;
  }
}

void BlockHashRows::Insert(int row, int column, int key, HashPos pos) {
  Row& store = row_[row];
  if (store.generation != generation_) {
    store.generation = generation_;
    store.count = 0;
    store.lcu_column = -1;
  }
  if (column >= kMaxColumns) return;
  // Columns of a row must arrive in ascending order. Going from column 2 to 5 with 40 entries
  // stored marks 3, 4 and 5 as beginning at 40.
  if (column != store.lcu_column) {
    // Every column passed since the last one that filed begins here (those LCUs filed nothing).
    for (int c = store.lcu_column + 1; c <= column; ++c) {
      std::atomic_ref<uint32_t>(store.column_start[c])
          .store(generation_ << kGenerationShift | store.count, std::memory_order_release);
    }
    store.lcu_column = column;
    store.lcu_first = store.count;
  }
  // A full store drops the new position, because overwriting an old one would change entries that
  // other rows may be reading.
  if (store.count == store.capacity || store.count - store.lcu_first == lcu_capacity_) return;
  std::atomic_ref<uint32_t> head(store.head[key]);
  const uint32_t old = head.load(std::memory_order_relaxed);
  const uint32_t next = (old >> kGenerationShift) == generation_ ? (old & kIndexMask) : 0;
  // How far back the first position of this key in this LCU lies: the LCU's positions are one run.
  uint32_t back = 0;
  // With lcu_first = 10 and the key filed at entries 10 and 12, entry 15 gets 3 + 2 = 5, which
  // leads straight back to 10.
  if (next != 0 && next - 1 >= store.lcu_first)
    back = store.count - (next - 1) + (store.entry[next - 1].link >> kFirstShift);
  store.entry[store.count] = {pos, back << kFirstShift | next};
  ++store.count;
  // Stored last, so a reader that acquires this head also sees the finished entry and its column
  // start.
  head.store(generation_ << kGenerationShift | store.count, std::memory_order_release);
}

}  // namespace ovx_h265e
